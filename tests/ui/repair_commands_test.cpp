// "복구" in the window against the scripted FTP server: files stored again at the disk's
// redundancy while the window stays free.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "storage/pieces.h"
#include "ui/repair_form.h"
#include "window_commands.h"

namespace tessra::test {
namespace {

class RepairCommands : public WindowCommands {
  protected:
    RepairCommands()
        : WindowCommands({AccountSpec{"alice", "pw1"}, AccountSpec{"bob", "pw2"},
                          AccountSpec{"carol", "pw2"}, AccountSpec{"dave", "pw2"}}) {
        AddAccount("carol");
        AddAccount("dave");
    }

    std::string UserOf(int32_t index) { return window.Disk().GetZib(index)->User; }
    void DeletePieces(const UNITEFILE& file) {
        for (const auto& piece : file.Zibs)
            fs::remove(server.Home(UserOf(piece->ZibIndex)) / piece->Name);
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
    ASSERT_FALSE(DiskFile("a.bin")->Parity.empty());
    ASSERT_TRUE(DiskFile("older.bin")->Parity.empty());

    // A piece of a.bin gone (parity covers it), every piece of lost.bin gone (nothing does).
    const ZIBFILE& first = *DiskFile("a.bin")->Zibs.front();
    fs::remove(server.Home(UserOf(first.ZibIndex)) / first.Name);
    DeletePieces(*DiskFile("lost.bin"));
    EXPECT_FALSE(Whole("a.bin"));

    window.ZibListView()->Selection()->clearSelection();
    Trigger("MainMenuRepair");
    TRepairForm& form = window.RepairForm();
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
    EXPECT_FALSE(DiskFile("older.bin")->Parity.empty()) << "stored again with parity";
    EXPECT_TRUE(window.IsModified());
    EXPECT_EQ(Downloaded("a.bin"), big);
    EXPECT_EQ(Downloaded("older.bin"), older);
    EXPECT_TRUE(Prompts().warnings.isEmpty()) << Prompts().warnings.join("\n").toStdString();

    // The repaired file now survives the loss of another account.
    const ZIBFILE& again = *DiskFile("a.bin")->Zibs.back();
    fs::remove(server.Home(UserOf(again.ZibIndex)) / again.Name);
    EXPECT_EQ(Downloaded("a.bin"), big);
}

}  // namespace
}  // namespace tessra::test
