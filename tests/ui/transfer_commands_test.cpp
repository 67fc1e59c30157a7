// The window's transfer commands against the scripted FTP server: uploads and downloads by
// the buttons and menus, the overwrite questions, and the transfer list's pop-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTest>
#include <QTreeWidget>

#include "model/unsaved_changes.h"
#include "ui/transfer_list.h"
#include "window_commands.h"

namespace tessra::test {
namespace {

class TransferCommands : public WindowCommands {};

// The keys of a file manager in both lists: Enter opens a folder or sends a file, as a double
// click does; Backspace and Alt+Up go up; Alt+Left and Alt+Right go back and forward.
TEST_F(TransferCommands, KeysOpenGoUpBackAndForwardInBothLists) {
    ZIBDISK& disk = window.Disk();
    disk.NewDirectory("A", disk.Root());
    window.RefreshList();
    WriteFile(local.Path() / "x" / "b.bin", Bytes(5000));
    QAbstractItemView& diskView = *window.ZibListView()->ShownView();
    const auto key = [](QAbstractItemView& view, Qt::Key key, Qt::KeyboardModifiers with = {}) {
        QTest::keyClick(&view, key, with);
    };
    const auto shownFolder = [&] { return window.Browser().CurrentNode()->text(0).toStdString(); };
    SelectRows({"A"});
    diskView.setCurrentIndex(RowIndex("A"));
    key(diskView, Qt::Key_Return);
    EXPECT_EQ(shownFolder(), "A");
    key(diskView, Qt::Key_Backspace);
    EXPECT_EQ(shownFolder(), "Root");
    key(diskView, Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(shownFolder(), "ZibDisk");
    key(diskView, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(shownFolder(), "Root");
    key(diskView, Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(shownFolder(), "ZibDisk");

    QAbstractItemView& localView = *window.Shell()->ShellList()->ShownView();
    const QString top = QString::fromStdString(local.Path().string());
    const QString x = QString::fromStdString((local.Path() / "x").string());
    SelectLocal(local.Path(), {"x"});
    localView.setCurrentIndex(localView.selectionModel()->selectedIndexes().front());
    key(localView, Qt::Key_Return);
    EXPECT_EQ(window.Shell()->Folder(), x);
    key(localView, Qt::Key_Backspace);
    EXPECT_EQ(window.Shell()->Folder(), top);
    key(localView, Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(window.Shell()->Folder(), x);
    key(localView, Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(window.Shell()->Folder(), top);
    key(localView, Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(window.Shell()->Folder(),
              QString::fromStdString(local.Path().parent_path().string()));

    // A file: Enter on the local one sends it into the disk folder shown, Enter on the disk one
    // brings it into the local folder shown.
    SelectLocal(local.Path() / "x", {"b.bin"});
    localView.setCurrentIndex(localView.selectionModel()->selectedIndexes().front());
    key(localView, Qt::Key_Return);
    ASSERT_TRUE(JobsEnded());
    ASSERT_TRUE(DiskFile("b.bin"));
    window.Browser().SelectNode(window.Browser().RootNode());
    SelectLocal(local.Path(), {});
    SelectRows({"b.bin"});
    diskView.setCurrentIndex(RowIndex("b.bin"));
    key(diskView, Qt::Key_Return);
    ASSERT_TRUE(JobsEnded());
    EXPECT_TRUE(ReadFile(local.Path() / "b.bin") == Bytes(5000));
}

TEST_F(TransferCommands, UploadByButtonAndDownloadByMenuGiveBackTheSameBytes) {
    const std::string big = Bytes(300 * 1024);
    const std::string other = Bytes(70 * 1024) + "c";
    WriteFile(local.Path() / "up" / "a.bin", big);
    WriteFile(local.Path() / "up" / "c.bin", other);
    WriteFile(local.Path() / "up" / "tree" / "sub" / "b.txt", "inside");
    ASSERT_EQ(mkfifo((local.Path() / "up" / "pipe").c_str(), 0600), 0);

    SelectLocal(local.Path() / "up", {"a.bin", "c.bin", "tree", "pipe"});
    Trigger("SubTool2_Upload");
    // The files chosen together move in one job, the folder in another (each needs a log-in
    // and more before it can end).
    EXPECT_EQ(window.TransmitManager().Count(), 2);
    // The rows stand at once; the pipe would block a job and is left out.
    QStringList shown = Captions();
    shown.sort();
    EXPECT_EQ(shown, QStringList({"a.bin", "c.bin", "tree"}));
    ASSERT_TRUE(JobsEnded());
    UNITEFILE* file = DiskFile("a.bin");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Size, static_cast<int64_t>(big.size()));
    EXPECT_FALSE(file->Zibs.empty());
    for (const auto& piece : file->Zibs) {
        const fs::path stored =
            server.Home(window.Disk().GetZib(piece->ZibIndex)->User) / piece->Name().str();
        EXPECT_EQ(fs::file_size(stored), static_cast<uintmax_t>(piece->Size)) << stored;
    }
    EXPECT_NE(DiskFile("tree/sub/b.txt"), nullptr);
    EXPECT_FALSE(EntryAt(window.Disk(), "pipe"));
    EXPECT_TRUE(Prompts().warnings.isEmpty()) << Prompts().warnings.join("\n").toStdString();
    // Once the uploads end, their rows show the records without a refresh.
    EXPECT_TRUE(WaitUntil([&] {
        const QModelIndex row = RowIndex("a.bin");
        return row.isValid() &&
               window.ZibListView()->Text(row.row(), ZibList::SizeColumn) == "300.0 KB";
    })) << window.ZibListView()->Text(RowIndex("a.bin").row(), ZibList::SizeColumn).toStdString();

    fs::create_directories(local.Path() / "down");
    SelectLocal(local.Path() / "down", {});
    SelectRows({"a.bin", "c.bin", "tree"});
    Trigger("MainMenuDownload");
    EXPECT_EQ(window.TransmitManager().Count(), 2);
    ASSERT_TRUE(JobsEnded());
    EXPECT_EQ(ReadFile(local.Path() / "down" / "a.bin"), big);
    EXPECT_EQ(ReadFile(local.Path() / "down" / "c.bin"), other);
    EXPECT_EQ(ReadFile(local.Path() / "down" / "tree" / "sub" / "b.txt"), "inside");
}

TEST_F(TransferCommands, PiecesStoredBeforeACrashAreOfferedWhenTheDiskIsNextOpened) {
    const std::string disk = (local.Path() / "work.TSD").string();
    Prompts().saveFiles = {QString::fromStdString(disk)};
    ASSERT_TRUE(window.SaveDisk());
    const std::string saved = ReadFile(disk);
    WriteFile(local.Path() / "up" / "a.bin", Bytes(5000));
    Upload(local.Path() / "up", {"a.bin"});

    // Not saved, yet kept beside the disk file: a crash now loses no stored piece.
    EXPECT_EQ(ReadFile(disk), saved);
    const std::string kept = UnsavedChanges::PathOf(disk);
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(UnsavedChanges::LeftBehind(disk));

    // Opened again as after a crash: declined, the kept changes go; taken, the file is there.
    Prompts().answers = {false};
    ASSERT_TRUE(window.OpenDiskFile(QString::fromStdString(disk)));
    EXPECT_EQ(DiskFile("a.bin"), nullptr);
    EXPECT_FALSE(fs::exists(kept));
    Upload(local.Path() / "up", {"a.bin"});
    Prompts().Forget();
    Prompts().answers = {true};
    ASSERT_TRUE(window.OpenDiskFile(QString::fromStdString(disk)));
    EXPECT_EQ(Prompts().questions.size(), 1);
    ASSERT_NE(DiskFile("a.bin"), nullptr);
    EXPECT_TRUE(window.IsModified());
    // Saving makes them the disk file's own.
    ASSERT_TRUE(window.SaveDisk());
    EXPECT_FALSE(fs::exists(kept));
}

TEST_F(TransferCommands, AFileAskedAboutCannotBeReplacedUnderItsDownload) {
    const std::string original = Bytes(4000);
    WriteFile(local.Path() / "up" / "a.bin", original);
    Upload(local.Path() / "up", {"a.bin"});
    WriteFile(local.Path() / "down" / "a.bin", "older local copy");
    WriteFile(local.Path() / "next" / "a.bin", Bytes(3000));

    // While the overwrite question waits, an upload tries to replace the file.
    std::shared_ptr<TRANSMIT> replacing;
    Prompts().whileAsked = [&] {
        replacing = window.TransmitManager().Add(FileUpload{
            (local.Path() / "next" / "a.bin").string(), window.Disk().Root(), "a.bin", true});
        replacing->Resume();
        ASSERT_TRUE(
            WaitUntil([&] { return replacing->Result().outcome != JobResult::Running; }, 20000));
    };
    SelectLocal(local.Path() / "down", {});
    SelectRows({"a.bin"});
    Trigger("MainMenuDownload");
    ASSERT_TRUE(JobsEnded());
    ASSERT_NE(replacing, nullptr);
    EXPECT_EQ(replacing->Result().outcome, JobResult::Failed);
    EXPECT_EQ(ReadFile(local.Path() / "down" / "a.bin"), original);
}

TEST_F(TransferCommands, NothingSelectedWarnsAndStartsNothing) {
    SelectLocal(local.Path(), {});
    window.UploadFiles();
    window.DownloadFiles();
    EXPECT_EQ(Prompts().warnings, QStringList(2, "파일 목록에서 파일이 선택되지 않았습니다."));
    EXPECT_EQ(window.TransmitManager().Count(), 0);
}

TEST_F(TransferCommands, ReplacingAsksOnceAFileAndOffersAnswersForAllWhenSeveralAreAsked) {
    WriteFile(local.Path() / "v1" / "a.bin", "old a");
    WriteFile(local.Path() / "v1" / "b.bin", "old b");
    Upload(local.Path() / "v1", {"a.bin", "b.bin"});
    WriteFile(local.Path() / "v2" / "a.bin", "new a!");
    WriteFile(local.Path() / "v2" / "b.bin", "new b!");
    WriteFile(local.Path() / "v2" / "c.bin", "new c!");

    // One file: yes or no, or the file's own answers; no ends the command.
    Prompts().choices = {1};
    Upload(local.Path() / "v2", {"a.bin"});
    ASSERT_EQ(Prompts().questions.size(), 1);
    EXPECT_TRUE(
        Prompts().questions[0].startsWith("경고: a.bin가 이미존재합니다. 덮어쓰시겠습니까? "));
    EXPECT_EQ(Prompts().offered,
              QStringList({"예", "아니오", "새 파일이면 덮어쓰기", "이름 바꾸기"}));
    EXPECT_EQ(DiskFile("a.bin")->Size, 5);

    // Several: skip the first, the rest go; then yes for all replaces without asking again.
    const struct {
        std::deque<int> choices;
        int64_t a, b;
        int asked;
    } cases[] = {{{4, 4}, 5, 5, 2}, {{1}, 5, 5, 1}, {{2}, 6, 6, 1}};
    for (const auto& c : cases) {
        Prompts().Forget();
        Prompts().choices = c.choices;
        Upload(local.Path() / "v2", {"a.bin", "b.bin", "c.bin"});
        EXPECT_EQ(Prompts().questions.size(), c.asked);
        EXPECT_EQ(Prompts().offered,
                  QStringList({"예", "아니오", "모두 예", "모두 아니오", "건너뛰기",
                               "새 파일이면 덮어쓰기", "이름 바꾸기"}));
        EXPECT_EQ(DiskFile("a.bin")->Size, c.a);
        EXPECT_EQ(DiskFile("b.bin")->Size, c.b);
    }
    EXPECT_NE(DiskFile("c.bin"), nullptr);

    // A folder whose upload would replace files is asked about once.
    WriteFile(local.Path() / "v1" / "tree" / "x" / "y.bin", "y");
    WriteFile(local.Path() / "v1" / "tree" / "z.bin", "z");
    Upload(local.Path() / "v1", {"tree"});
    Prompts().Forget();
    Prompts().answers = {false};
    Upload(local.Path() / "v1", {"tree"});
    EXPECT_EQ(Prompts().questions,
              QStringList({"경고: tree가 이미존재합니다. 덮어쓰시겠습니까? "}));

    // Downloads ask about the local file they would replace.
    Prompts().Forget();
    SelectLocal(local.Path() / "v1", {});
    SelectRows({"a.bin"});
    Prompts().choices = {1};
    window.DownloadFiles();
    EXPECT_EQ(Prompts().questions.size(), 1);
    EXPECT_EQ(window.TransmitManager().Count(), 0);
    EXPECT_EQ(ReadFile(local.Path() / "v1" / "a.bin"), "old a");
}

TEST_F(TransferCommands, AServerFileAndFolderComeDownIntoTheLocalFolder) {
    WriteFile(server.Home("bob") / "docs" / "2024" / "report.txt", "report");
    WriteFile(server.Home("bob") / "top.bin", "top");
    window.Browser().SelectNode(window.Browser().AccountsNode());
    window.Browser().SelectNode(window.Browser().AccountsNode()->child(1));
    SelectLocal(local.Path(), {});
    SelectRows({"docs", "top.bin"});
    Trigger("SubTool2_Download");
    ASSERT_TRUE(JobsEnded());
    EXPECT_EQ(ReadFile(local.Path() / "top.bin"), "top");
    EXPECT_EQ(ReadFile(local.Path() / "docs" / "2024" / "report.txt"), "report");
}

class SlowTransfers : public WindowCommands {
  protected:
    SlowTransfers()
        : WindowCommands({AccountSpec{.user = "alice", .password = "pw1", .replyDelay = 0.05},
                          AccountSpec{.user = "bob", .password = "pw2", .replyDelay = 0.05}}) {}
    QTreeWidget& Transfers() { return *window.TransmitAbout(); }
    void SelectTransfer(int index) {
        Transfers().clearSelection();
        Transfers().topLevelItem(index)->setSelected(true);
    }
};

TEST_F(SlowTransfers, ThePopUpActsOnTheSelectedRowsOwnJobWhileAnotherFinishes) {
    WriteFile(local.Path() / "first.bin", Bytes(8 * 1024 * 1024));
    // Sixteen seconds of sending: the first file is never through before it is cancelled,
    // however loaded the machine (a pause holds it only at its next piece).
    window.TransmitManager().Bandwidth.Up.SetRate(512 * 1024);
    WriteFile(local.Path() / "second.bin", Bytes(1000));
    for (const char* name : {"first.bin", "second.bin"}) {
        SelectLocal(local.Path(), {name});
        window.UploadFiles();
    }
    const auto jobs = window.TransmitManager().Running();
    ASSERT_EQ(jobs.size(), 2u);
    // An upload of a name another job is uploading into the same folder is refused.
    SelectLocal(local.Path(), {"second.bin"});
    window.UploadFiles();
    EXPECT_EQ(Prompts().warnings.size(), 1);
    EXPECT_EQ(window.TransmitManager().Count(), 2);

    ASSERT_TRUE(WaitUntil([&] { return Transfers().topLevelItemCount() == 2; }));
    SelectTransfer(0);
    window.TransmitPause();
    ASSERT_TRUE(WaitUntil([&] { return jobs[1]->Result().outcome == JobResult::Done; }, 20000));
    EXPECT_EQ(jobs[0]->Result().outcome, JobResult::Running);
    // It went on to its next gate without its row saying anything else.
    EXPECT_TRUE(WaitUntil([&] { return Transfers().topLevelItem(0)->text(2) == "일시정지"; }));
    SelectTransfer(0);
    window.TransmitStart();
    window.TransmitCancle();
    ASSERT_TRUE(JobsEnded());
    EXPECT_EQ(jobs[0]->Result().outcome, JobResult::Cancelled) << jobs[0]->Result().text;
    ASSERT_TRUE(WaitUntil([&] { return Transfers().topLevelItemCount() == 1; }));

    // A finished row is not restarted; cancelling it clears it.
    SelectTransfer(0);
    window.TransmitStart();
    EXPECT_EQ(Transfers().topLevelItem(0)->text(2), "작업완료");
    EXPECT_EQ(Transfers().topLevelItem(0)->text(TransferList::kCompletionColumn), "100%");
    window.TransmitCancle();
    EXPECT_EQ(Transfers().topLevelItemCount(), 0);
}

// "완료된 항목 지우기" takes every ended row away, selected or not, and leaves running ones.
TEST_F(SlowTransfers, ClearingFinishedRowsKeepsTheRunningOnes) {
    WriteFile(local.Path() / "big.bin", Bytes(2 * 1024 * 1024));
    WriteFile(local.Path() / "small.bin", Bytes(1000));
    for (const char* name : {"big.bin", "small.bin"}) {
        SelectLocal(local.Path(), {name});
        window.UploadFiles();
    }
    const auto jobs = window.TransmitManager().Running();
    ASSERT_EQ(jobs.size(), 2u);
    ASSERT_TRUE(WaitUntil([&] { return Transfers().topLevelItemCount() == 2; }));
    SelectTransfer(0);
    window.TransmitPause();
    ASSERT_TRUE(WaitUntil([&] { return window.TransmitManager().Running().size() == 1; }, 20000));
    ASSERT_EQ(jobs[1]->Result().outcome, JobResult::Done);
    SelectTransfer(0);  // the running row: the selection does not matter
    window.findChild<QAction*>("TransmitClearFinished")->trigger();
    ASSERT_EQ(Transfers().topLevelItemCount(), 1);
    EXPECT_TRUE(Transfers().topLevelItem(0)->text(0).endsWith("big.bin"))
        << Transfers().topLevelItem(0)->text(0).toStdString();
    jobs[0]->Cancel();
    ASSERT_TRUE(JobsEnded());
}

// Opening another disk asks about running jobs first; the earlier disk's ended rows go.
TEST_F(SlowTransfers, AnotherDiskTakesTheEndedRowsOfTheEarlierOne) {
    WriteFile(local.Path() / "big.bin", Bytes(2 * 1024 * 1024));
    WriteFile(local.Path() / "small.bin", Bytes(1000));
    Upload(local.Path(), {"small.bin"});
    SelectLocal(local.Path(), {"big.bin"});
    window.UploadFiles();
    const auto jobs = window.TransmitManager().Running();
    ASSERT_EQ(jobs.size(), 1u);
    jobs[0]->Pause();
    ASSERT_TRUE(WaitUntil([&] { return Transfers().topLevelItemCount() == 2; }));
    ZIBDISK other;
    other.Label = "other";
    const std::string otherFile = (local.Path() / "other.TSD").string();
    other.Save(otherFile);

    Prompts().answers = {false};
    window.OpenDisk(QString::fromStdString(otherFile));
    EXPECT_EQ(Prompts().questions.size(), 1);
    EXPECT_EQ(Transfers().topLevelItemCount(), 2) << "the disk stayed, and its rows";
    EXPECT_NE(window.Disk().Label, "other");

    jobs[0]->Cancel();
    ASSERT_TRUE(JobsEnded());
    ASSERT_TRUE(WaitUntil([&] { return Transfers().topLevelItemCount() == 1; }));
    Prompts().Forget();
    Prompts().choices = {1};  // the changes of the earlier disk are dropped
    window.OpenDisk(QString::fromStdString(otherFile));
    EXPECT_EQ(window.Disk().Label, "other");
    EXPECT_EQ(Prompts().questions, QStringList({"경고: 디스크가 바뀌었습니다. 저장할까요?"}));
    EXPECT_EQ(Transfers().topLevelItemCount(), 0);
}

}  // namespace
}  // namespace tessra::test
