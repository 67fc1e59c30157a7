// "복구" and "계정 비우기" in the window against the scripted FTP server: files stored again at
// the disk's redundancy while the window stays free, and an account emptied of pieces.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "model/disk_tools.h"
#include "storage/pieces.h"
#include "ui/repair_form.h"
#include "window_commands.h"

namespace tessra::test {
namespace {

class RepairCommands : public WindowCommands {
  protected:
    // rate: bytes per second of each data connection, -1 for no limit.
    explicit RepairCommands(int64_t rate = -1)
        : WindowCommands({AccountSpec{.user = "alice", .password = "pw1", .rateLimit = rate},
                          AccountSpec{.user = "bob", .password = "pw2", .rateLimit = rate},
                          AccountSpec{.user = "carol", .password = "pw2", .rateLimit = rate},
                          AccountSpec{.user = "dave", .password = "pw2", .rateLimit = rate}}) {
        AddAccount("carol");
        AddAccount("dave");
    }

    std::string UserOf(int32_t index) { return window.Disk().GetZib(index)->User; }
    void DeletePieces(const UNITEFILE& file) {
        for (const auto& piece : file.Zibs)
            fs::remove(server.Home(UserOf(piece->ZibIndex)) / piece->Name().str());
    }
    static std::vector<std::string> PieceNames(const UNITEFILE& file) {
        std::vector<std::string> names;
        for (const auto& piece : file.Zibs) names.push_back(piece->Name());
        return names;
    }
    bool RepairEnded() {
        return WaitUntil([&] { return !window.RepairForm().Running(); }, 60000);
    }
    bool Whole(const std::string& path) {
        return CheckRedundancy(window.Disk(), *DiskFile(path)).Verdict.Whole;
    }
    // Downloads the file through the window into a fresh local folder; its bytes.
    std::string Downloaded(const std::string& name) {
        const fs::path down = local.Path() / ("down-" + std::to_string(downloads_++));
        fs::create_directories(down);
        window.Browser().SelectNode(window.Browser().RootNode());
        window.RefreshList();
        SelectLocal(down, {});
        SelectRows({QString::fromStdString(name)});
        Trigger("MainMenuDownload");
        EXPECT_TRUE(JobsEnded());
        return ReadFile(down / name);
    }
    int downloads_ = 0;
};

TEST_F(RepairCommands, RepairRebuildsALostPieceAddsParityAndListsWhatCannotBeRead) {
    const std::string older = Bytes(200 * 1024), lost = Bytes(30 * 1024), big = Bytes(900 * 1024);
    WriteFile(local.Path() / "up" / "older.bin", older);
    WriteFile(local.Path() / "up" / "lost.bin", lost);
    WriteFile(local.Path() / "up" / "a.bin", big);
    Upload(local.Path() / "up", {"older.bin", "lost.bin"});
    window.Disk().Redundancy = 1;
    Upload(local.Path() / "up", {"a.bin"});
    ASSERT_FALSE(DiskFile("a.bin")->Parity().empty());
    ASSERT_TRUE(DiskFile("older.bin")->Parity().empty());

    // A piece of a.bin gone (parity covers it), every piece of lost.bin gone (nothing does).
    const ZIBFILE& first = *DiskFile("a.bin")->Zibs.front();
    fs::remove(server.Home(UserOf(first.ZibIndex)) / first.Name().str());
    DeletePieces(*DiskFile("lost.bin"));
    EXPECT_FALSE(Whole("a.bin"));

    // The rows selected alone, then every file.
    SelectRows({"older.bin"});
    Trigger("MainMenuRepair");
    TRepairForm& form = window.RepairForm();
    ASSERT_TRUE(RepairEnded());
    EXPECT_TRUE(form.Status->text().startsWith("1 / 1 파일 - 정상 1개"))
        << form.Status->text().toStdString();
    EXPECT_FALSE(Whole("a.bin"));

    // Nothing selected: the whole disk, only once the user agrees to its count and size.
    window.ZibListView()->Selection()->clearSelection();
    form.hide();
    Prompts().Forget();
    Prompts().choices = {2};  // 취소
    Trigger("MainMenuRepair");
    EXPECT_FALSE(form.isVisible());
    EXPECT_FALSE(Whole("a.bin"));
    EXPECT_EQ(Prompts().questions,
              QStringList({"복구: 선택한 항목이 없어 디스크의 모든 파일 3개(1.1 MB)를 검사해 "
                           "복구합니다.\n조각의 크기만 검사할까요, 내용까지 읽어 검사할까요?"}));
    Trigger("MainMenuRepair");  // agreed, sizes only
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.CancelButton->text(), "취소");
    ASSERT_TRUE(RepairEnded());
    EXPECT_EQ(form.CancelButton->text(), "닫기");
    EXPECT_TRUE(form.Status->text().startsWith("3 / 3 파일 - 정상 2개"))
        << form.Status->text().toStdString();
    ASSERT_EQ(form.Results->topLevelItemCount(), 1);
    EXPECT_TRUE(form.Results->topLevelItem(0)->text(0).endsWith("lost.bin"));
    EXPECT_TRUE(form.Results->topLevelItem(0)->text(1).startsWith("손실"));

    EXPECT_TRUE(Whole("a.bin"));
    EXPECT_TRUE(Whole("older.bin"));
    EXPECT_FALSE(DiskFile("older.bin")->Parity().empty()) << "stored again with parity";
    EXPECT_TRUE(window.IsModified());
    EXPECT_EQ(Downloaded("a.bin"), big);
    EXPECT_EQ(Downloaded("older.bin"), older);
    EXPECT_TRUE(Prompts().warnings.isEmpty()) << Prompts().warnings.join("\n").toStdString();

    // A byte changed in a piece: sizes alone do not see it, reading the pieces does.
    const ZIBFILE& changed = *DiskFile("a.bin")->Zibs.front();
    const fs::path stored = server.Home(UserOf(changed.ZibIndex)) / changed.Name().str();
    std::string bytes = ReadFile(stored);
    bytes[bytes.size() / 2] ^= 1;
    WriteFile(stored, bytes);
    const std::vector<std::string> changedNames = PieceNames(*DiskFile("a.bin"));
    SelectRows({"a.bin"});
    form.hide();
    Trigger("MainMenuRepair");  // sizes only: nothing to do
    ASSERT_TRUE(RepairEnded());
    EXPECT_EQ(PieceNames(*DiskFile("a.bin")), changedNames);
    Prompts().choices = {1};  // 내용까지 검사
    Trigger("MainMenuRepair");
    ASSERT_TRUE(RepairEnded());
    EXPECT_NE(PieceNames(*DiskFile("a.bin")), changedNames) << "stored again";
    EXPECT_EQ(Downloaded("a.bin"), big);

    // The repaired file now survives the loss of another account.
    const ZIBFILE& again = *DiskFile("a.bin")->Zibs.back();
    fs::remove(server.Home(UserOf(again.ZibIndex)) / again.Name().str());
    EXPECT_EQ(Downloaded("a.bin"), big);
}

class SlowRepairCommands : public RepairCommands {
  protected:
    SlowRepairCommands() : RepairCommands(256 * 1024) {}
};

// "취소" stops the job under way and the files after it; the file being stored again keeps its
// old pieces, and the window took input all along.
TEST_F(SlowRepairCommands, CancelStopsTheRunAndTheFileStaysAsItWas) {
    window.Disk().Redundancy = 1;
    const std::string a = Bytes(1024 * 1024), b = Bytes(100 * 1024);
    WriteFile(local.Path() / "up" / "a.bin", a);
    WriteFile(local.Path() / "up" / "b.bin", b);
    Upload(local.Path() / "up", {"a.bin", "b.bin"});
    for (const char* name : {"a.bin", "b.bin"}) {
        const ZIBFILE& piece = *DiskFile(name)->Zibs.front();
        fs::remove(server.Home(UserOf(piece.ZibIndex)) / piece.Name().str());
    }
    const std::vector<std::string> before = PieceNames(*DiskFile("a.bin"));

    window.ZibListView()->Selection()->clearSelection();
    Trigger("MainMenuRepair");
    TRepairForm& form = window.RepairForm();
    ASSERT_TRUE(WaitUntil([&] { return window.TransmitManager().Count() > 0; }, 20000));
    form.CancelButton->click();
    ASSERT_TRUE(RepairEnded());
    EXPECT_TRUE(form.Status->text().contains("취소되었습니다"))
        << form.Status->text().toStdString();
    ASSERT_GE(form.Results->topLevelItemCount(), 1);
    EXPECT_EQ(form.Results->topLevelItem(0)->text(1), "복구 실패");
    EXPECT_EQ(PieceNames(*DiskFile("a.bin")), before);
    EXPECT_FALSE(Whole("b.bin")) << "no file starts after the cancel";
    EXPECT_EQ(Downloaded("a.bin"), a);
}

// Another disk opened while a repair runs: asked, the repair is cancelled and its worker
// waited for before the disk goes.
TEST_F(SlowRepairCommands, OpeningAnotherDiskCancelsTheRepairFirst) {
    window.Disk().Redundancy = 1;
    WriteFile(local.Path() / "up" / "a.bin", Bytes(1024 * 1024));
    Upload(local.Path() / "up", {"a.bin"});
    const ZIBFILE& piece = *DiskFile("a.bin")->Zibs.front();
    fs::remove(server.Home(UserOf(piece.ZibIndex)) / piece.Name().str());
    const std::string other = (local.Path() / "other.TSD").string();
    ZIBDISK().Save(other);

    Trigger("MainMenuRepair");  // the whole disk, agreed
    ASSERT_TRUE(WaitUntil([&] { return window.TransmitManager().Count() > 0; }, 20000));
    Prompts().Forget();
    Prompts().answers = {true};  // cancel the transfers
    Prompts().choices = {1};     // and do not save
    window.OpenDisk(QString::fromStdString(other));
    EXPECT_TRUE(Prompts().questions.value(0).contains("전송중인 작업이 있습니다"));
    EXPECT_FALSE(window.RepairForm().Running());
    EXPECT_EQ(window.TransmitManager().Count(), 0);
    EXPECT_EQ(window.DiskFileName().toStdString(), other);
    EXPECT_EQ(window.Disk().FileCount(), 0);
}

// A live account and one whose pieces are gone (rebuilt from parity) are emptied in turn; the
// window asks first, and afterwards nothing of the disk names the account.
TEST_F(RepairCommands, DrainMovesEveryPieceOffTheAccountOfTheNode) {
    window.Disk().Redundancy = 1;
    const std::string a = Bytes(700 * 1024), b = Bytes(300 * 1024);
    WriteFile(local.Path() / "up" / "a.bin", a);
    WriteFile(local.Path() / "up" / "b.bin", b);
    Upload(local.Path() / "up", {"a.bin", "b.bin"});

    for (const bool gone : {false, true}) {
        const std::string what = gone ? "pieces gone" : "live";
        const int32_t index = DiskFile("a.bin")->Zibs.front()->ZibIndex;
        ASSERT_TRUE(AccountInUse(window.Disk(), index)) << what;
        if (gone)
            for (const auto& entry : fs::directory_iterator(server.Home(UserOf(index))))
                fs::remove_all(entry.path());
        window.Browser().SelectNode(window.Browser().AccountsNode());
        window.Browser().SelectNode(window.Browser().AccountsNode()->child(index));
        Prompts().Forget();
        Trigger("ZibTreePopupDrain");
        ASSERT_EQ(Prompts().questions.size(), 1) << what;
        EXPECT_TRUE(Prompts().questions[0].startsWith("계정 비우기")) << what;
        ASSERT_TRUE(RepairEnded()) << what;
        EXPECT_FALSE(AccountInUse(window.Disk(), index)) << what;
        EXPECT_EQ(window.Disk().GetZib(index)->Quota, 0) << what;
        ASSERT_EQ(Prompts().informations.size(), 1) << what;
        EXPECT_TRUE(Prompts().informations[0].contains("남은 조각이 없습니다")) << what;
        EXPECT_EQ(window.RepairForm().Results->topLevelItemCount(), 0) << what;
        EXPECT_TRUE(fs::is_empty(server.Home(UserOf(index)))) << what;
        EXPECT_EQ(Downloaded("a.bin"), a) << what;
        EXPECT_EQ(Downloaded("b.bin"), b) << what;
    }
}

// Declined, nothing changes; a writer cannot drain.
TEST_F(RepairCommands, DrainAsksFirstAndNeedsTheAdministrator) {
    WriteFile(local.Path() / "up" / "a.bin", Bytes(50 * 1024));
    Upload(local.Path() / "up", {"a.bin"});
    const int32_t index = DiskFile("a.bin")->Zibs.front()->ZibIndex;
    window.Browser().SelectNode(window.Browser().AccountsNode());
    window.Browser().SelectNode(window.Browser().AccountsNode()->child(index));
    Prompts().answers = {false};
    Trigger("ZibTreePopupDrain");
    EXPECT_FALSE(window.RepairForm().Running());
    EXPECT_EQ(window.Disk().GetZib(index)->Quota, 5 * 1024 * 1024);

    window.SetLevel(Write);
    Prompts().Forget();
    Trigger("ZibTreePopupDrain");
    EXPECT_TRUE(Prompts().questions.isEmpty());
    EXPECT_TRUE(AccountInUse(window.Disk(), index));
}

}  // namespace
}  // namespace tessra::test
