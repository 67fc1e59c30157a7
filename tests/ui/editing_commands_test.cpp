// The window's editing commands on the disk's records and on an account's server folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTest>

#include "window_commands.h"

namespace tessra::test {
namespace {

// Runs the window's new folder, rename, delete, re-upload and pop-up commands and compares rows,
// tree nodes, disk records, server files and prompts afterwards. DiskEditing works on the disk's
// own folders, ServerEditing on the folder of the account bob. A command that edits a name in
// place is followed by EndEdit, which types the text and ends the edit. Answers to questions are
// queued in Prompts() before the command that asks them, and the questions and warnings are read
// back from there. Forget is called where a later step must not see the prompts of an earlier one.
class DiskEditing : public WindowCommands {};

// What Qt warned about while one lived.
class QtWarnings {
  public:
    // The message handler is one for the whole process. The earlier one is kept and put back by
    // the destructor, so instances must end in the reverse order of their making.
    QtWarnings() { previous_ = qInstallMessageHandler(&Note); }
    ~QtWarnings() { qInstallMessageHandler(previous_); }
    // Qt takes a plain function as handler, with no object to pass along, so the texts are kept in
    // a static list. It outlives each instance, which is why the test clears it before use.
    static QStringList& Noted() {
        static QStringList noted;
        return noted;
    }

  private:
    // Takes messages of every type and does not hand them on, so nothing reaches the earlier
    // handler while an instance lives.
    static void Note(QtMsgType, const QMessageLogContext&, const QString& text) { Noted() << text; }
    QtMessageHandler previous_;
};

TEST_F(DiskEditing, NewFoldersWithoutANameAreNumberedAndEscapeDropsTheNewRow) {
    const QtWarnings warnings;
    QtWarnings::Noted().clear();
    for (int i = 0; i < 2; ++i) {
        window.NewDir();
        // An empty name asks for a numbered one: the two rounds give 새폴더1 and 새폴더2.
        EndEdit("");
    }
    window.NewDir();
    EndEdit("mine");
    window.NewDir();
    EndEdit("ignored", Qt::Key_Escape);
    EXPECT_EQ(Captions(), QStringList({"새폴더1", "새폴더2", "mine"}));
    DIRECTORY* root = window.Disk().Root();
    // The list, the disk and the tree must agree on three folders. The count is asserted because
    // Children[2] is read next.
    ASSERT_EQ(root->ChildCount(), 3);
    EXPECT_EQ(root->Children[2]->Name, "mine");
    EXPECT_EQ(window.Browser().RootNode()->childCount(), 3);
    // Qt logs this phrase when a view is handed an editor it does not own. Filtering keeps
    // unrelated messages from failing the test.
    EXPECT_EQ(QtWarnings::Noted().filter("does not belong to this view"), QStringList());
}

// A file whose type text holds "폴더" stays a file when the types are applied again.
TEST_F(DiskEditing, AFileStaysAFileWhateverItsTypeIsCalled) {
    window.Disk().NewUniteFile("메모.폴더", "", 3, "", window.Disk().Root());
    window.RefreshList();
    // Without the word in the type column the test would prove nothing, so this is checked before
    // the types are applied again.
    ASSERT_TRUE(window.ZibListView()->Text(0, ZibList::KindColumn).contains("폴더"));
    window.NewDir();
    EndEdit("new");  // types every row again
    EXPECT_EQ(Captions(), QStringList({"메모.폴더", "new"}));
    EXPECT_EQ(window.ZibListView()->ImageIndex(0), 0);  // the document image
    EXPECT_EQ(window.ZibListView()->ImageIndex(1), 1);  // the folder image
}

TEST_F(DiskEditing, RenamesPassTheNameRulesAndFindCp949Names) {
    window.Disk().NewDirectory("folder", window.Disk().Root());
    window.Disk().NewDirectory("\xC7\xD1\xB1\xDB", window.Disk().Root());  // "한글" in CP949
    window.Disk().NewUniteFile("file.txt", "", 3, "", window.Disk().Root());
    window.RefreshList();

    const struct {
        const char* row;
        const char* typed;
        const char* warning;  // empty when the rename is done
    } cases[] = {
        {"folder", "file.txt", "file.txt: 이미 있는 이름입니다."},
        {"folder", "a/b", "a/b: 쓸 수 없는 이름입니다."},
        {"file.txt", "file.txt", ""},
        {"한글", "새이름", ""},
        {"file.txt", "notes.txt", ""},
    };
    // The cases share one disk and run in order. "folder" keeps its name through two refusals,
    // file.txt may be given its own name again, and only the last case takes that name away.
    for (const auto& c : cases) {
        Prompts().Forget();
        SelectRows({QString::fromUtf8(c.row)});
        window.Rename();
        EndEdit(QString::fromUtf8(c.typed));
        EXPECT_EQ(Prompts().warnings.join(""), QString::fromUtf8(c.warning)) << c.typed;
    }
    EXPECT_EQ(Captions(), QStringList({"notes.txt", "folder", "새이름"}));
    EXPECT_TRUE(EntryAt(window.Disk(), "새이름").Folder);
    // The tree holds folders alone, so child 1 is the second folder, although the list shows it
    // third, after notes.txt.
    EXPECT_EQ(window.Browser().RootNode()->child(1)->text(0), "새이름");
    EXPECT_TRUE(DiskFile("notes.txt"));
}

TEST_F(DiskEditing, F2RenamesAndDeleteDeletesTheRowsSelectedInTheFocusedList) {
    window.Disk().NewUniteFile("file.txt", "", 3, "", window.Disk().Root());
    window.Disk().NewDirectory("folder", window.Disk().Root());
    window.show();
    window.activateWindow();
    // Keys and focus reach the list dependably only in the active window, and activation comes
    // from the window system some time after it is requested.
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == &window; }));
    window.Browser().SelectNode(window.Browser().RootNode());
    QAbstractItemView& list = *window.ZibListView()->ReportView();
    list.setFocus();
    auto press = [&](Qt::Key key) { QTest::keyClick(&list, key); };

    SelectRows({"file.txt"});
    press(Qt::Key_F2);
    EndEdit("renamed.txt");
    EXPECT_EQ(Captions(), QStringList({"renamed.txt", "folder"}));

    // The rename put the focus into its editor, so the list takes it back before the next key.
    list.setFocus();
    SelectRows({"folder"});
    Prompts().answers = {true};
    press(Qt::Key_Delete);
    EXPECT_EQ(Prompts().questions.size(), 1);
    EXPECT_EQ(Captions(), QStringList({"renamed.txt"}));
}

TEST_F(DiskEditing, DeletingRemovesPiecesButRefusesWhatAJobUsesAndStaleRows) {
    WriteFile(local.Path() / "a.bin", Bytes(5000));
    WriteFile(local.Path() / "tree" / "b.bin", Bytes(700));
    Upload(local.Path(), {"a.bin", "tree"});
    // The paths are gathered before anything is deleted, because the piece records go with their
    // files. The checks below take index 0 as a.bin and index 1 as tree/b.bin, which holds as long
    // as a.bin is stored as one piece.
    std::vector<fs::path> pieces;
    for (const char* path : {"a.bin", "tree/b.bin"})
        for (const auto& piece : DiskFile(path)->Zibs)
            pieces.push_back(server.Home(window.Disk().GetZib(piece->ZibIndex)->User) /
                             piece->Name().str());

    // The question says what is lost; No keeps everything.
    SelectRows({"a.bin", "tree"});
    Prompts().answers = {false};
    Trigger("SubTool2_Del");
    ASSERT_EQ(Prompts().questions.size(), 1);
    EXPECT_TRUE(Prompts().questions.front().contains(QStringLiteral("영구히")));
    EXPECT_EQ(Captions(), QStringList({"a.bin", "tree"}));
    EXPECT_TRUE(fs::exists(pieces[0]) && fs::exists(pieces[1]));

    window.Disk().Hold(DiskFile("a.bin"));  // as an upload job does
    SelectRows({"a.bin", "tree"});
    QStringList warnedBeforeAsked;
    // Copies the warnings while the question is open. Comparing that copy shows that the refusal
    // of a.bin is told before the user decides about the rest.
    Prompts().whileAsked = [&] { warnedBeforeAsked = Prompts().warnings; };
    Trigger("SubTool2_Del");
    EXPECT_EQ(warnedBeforeAsked, QStringList({"a.bin: 다른 작업이 쓰고 있습니다."}));
    EXPECT_EQ(Prompts().warnings, QStringList({"a.bin: 다른 작업이 쓰고 있습니다."}));
    EXPECT_EQ(Captions(), QStringList({"a.bin"}));
    EXPECT_FALSE(fs::exists(pieces[1]));
    EXPECT_TRUE(fs::exists(pieces[0]));

    window.Disk().Release(DiskFile("a.bin"));
    // The record is gone but its row still stands, so Delete finds no file behind the selection
    // and asks for a refresh.
    DeleteUniteFile(window.Disk(), "a.bin", window.Disk().Root());  // behind the list's back
    SelectRows({"a.bin"});
    window.Delete();
    EXPECT_EQ(Prompts().informations, QStringList({"정보: 재갱신 해주세요"}));
    EXPECT_EQ(window.StatusText(1), "");
}

TEST_F(DiskEditing, ReUploadContinuesFromTheSameSourceAndAsksBeforeStoringAWholeFileAgain) {
    WriteFile(local.Path() / "a.bin", Bytes(4000));
    Upload(local.Path(), {"a.bin"});
    const std::string source = (local.Path() / "a.bin").string();

    // The source the disk file names is shown before it is read; No leaves the file.
    SelectRows({"a.bin"});
    Prompts().answers = {false};
    window.ReUpload();
    EXPECT_EQ(window.TransmitManager().Count(), 0);
    ASSERT_EQ(Prompts().questions.size(), 1);
    EXPECT_NE(Prompts().questions[0].indexOf(QString::fromStdString(source)), -1);

    // A finished file: stored whole again after asking, and only then replaced.
    WriteFile(local.Path() / "a.bin", Bytes(6000));
    // The first answer lets the named source be read, the second agrees to store the whole file
    // again.
    Prompts().answers = {true, true};
    window.ReUpload();
    ASSERT_TRUE(JobsEnded());
    // Looked up after the jobs have ended, since the stored file was replaced. The steps below go
    // on with this pointer.
    UNITEFILE* file = DiskFile("a.bin");
    EXPECT_EQ(file->Size, 6000);
    EXPECT_EQ(window.Disk().UploadedSize(file), 6000);

    // An unfinished file continues from its unchanged source, and from a changed one only
    // after asking whether to store it whole again.
    DeleteZibFile(window.Disk(), file, file->Zibs.back().get());
    Prompts().Forget();
    Prompts().answers = {true};
    window.ReUpload();
    ASSERT_TRUE(JobsEnded());
    EXPECT_EQ(Prompts().questions.size(), 1);
    EXPECT_EQ(window.Disk().UploadedSize(file), 6000);
    DeleteZibFile(window.Disk(), file, file->Zibs.back().get());
    // The source now has 100 bytes where the disk file records 6000, so a second question follows
    // the first, and its No starts no job.
    WriteFile(local.Path() / "a.bin", Bytes(100));
    Prompts().Forget();
    Prompts().answers = {true, false};
    window.ReUpload();
    EXPECT_EQ(Prompts().questions.size(), 2);
    EXPECT_EQ(window.TransmitManager().Count(), 0);

    // A source that went away is chosen anew; a cancelled choice ends the command.
    fs::remove(local.Path() / "a.bin");
    Prompts().Forget();
    // The source can no longer be read and no other is chosen, so no job starts and the file keeps
    // the source name it had.
    window.ReUpload();
    EXPECT_EQ(window.TransmitManager().Count(), 0);
    EXPECT_EQ(file->SourceFile, source);
}

// A file whose pieces do not hold all of it says so in the list; a few bytes are 1KB.
TEST_F(DiskEditing, TheListMarksUnfinishedFilesAndShowsSizesAsPeopleReadThem) {
    ZIBDISK& disk = window.Disk();
    // Sizes are divided by 1024 and cut to one decimal place: 4,000,000 + 4,598,272 bytes are 8.2
    // MB of 25.6 MB, and 3000 bytes are 2.9 KB. A file is unfinished when its pieces add up to
    // less than its size, so zero.txt is whole with no pieces.
    const struct {
        const char* name;
        int64_t size;
        std::vector<int64_t> pieces;
        const char* shown;
        bool unfinished;
    } files[] = {
        {"cut.bin", 26'843'546, {4'000'000, 4'598'272}, "8.2 / 25.6 MB", true},
        {"empty-so-far.bin", 3000, {}, "0.0 / 2.9 KB", true},
        {"whole.bin", 3000, {1000, 2000}, "2.9 KB", false},
        {"tiny.txt", 13, {13}, "13 B", false},
        {"zero.txt", 0, {}, "0 B", false},
    };
    for (const auto& f : files) {
        UNITEFILE* file = disk.NewUniteFile(f.name, "", f.size, "", disk.Root());
        for (size_t i = 0; i < f.pieces.size(); ++i)
            disk.NewZibFile(file, static_cast<int32_t>(i % 2), f.name + std::to_string(i),
                            f.pieces[i]);
    }
    window.RefreshList();
    ZibList& list = *window.ZibListView();
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        // Rows are found by caption, since the list need not keep the order of the table. indexOf
        // gives -1 for a caption it lacks, which the next line catches.
        const int row = static_cast<int>(Captions().indexOf(f.name));
        ASSERT_GE(row, 0);
        EXPECT_EQ(list.Text(row, ZibList::SizeColumn), f.shown);
        const QString tip = list.ReportView()
                                ->model()
                                ->index(row, ZibList::NameColumn)
                                .data(Qt::ToolTipRole)
                                .toString();
        EXPECT_EQ(tip.contains("재업로드"), f.unfinished) << tip.toStdString();
    }
}

TEST_F(DiskEditing, ThePopUpOffersWhatTheLevelAllowsAndSaysWhenTheListIsStale) {
    window.Disk().NewUniteFile("gone.bin", "", 1, "", window.Disk().Root());
    window.RefreshList();
    DeleteUniteFile(window.Disk(), "gone.bin", window.Disk().Root());
    SelectRows({"gone.bin"});
    const struct {
        int32_t level;
        QStringList enabled;
    } cases[] = {
        {Admin, {"열기", "새폴더", "삭제", "이름바꾸기", "등록정보", "재업로드"}},
        {Read, {"열기", "등록정보"}},
    };
    auto* menu = window.findChild<QMenu*>("ZibListPopupMenu");
    for (const auto& c : cases) {
        Prompts().Forget();
        window.Disk().Permission = c.level;
        window.ZibListPopupMenuPopup();
        QStringList enabled;
        for (QAction* action : menu->actions())
            if (!action->isSeparator() && action->isEnabled()) enabled << action->text();
        EXPECT_EQ(enabled, c.enabled) << c.level;
        // The selected row has no file behind it, so each opening of the menu says so, whatever
        // the level.
        EXPECT_EQ(Prompts().informations, QStringList({"정보: 재갱신 해주세요"}));
    }
}

class ServerEditing : public WindowCommands {
  protected:
    // The files are written before bob's node is shown, because the rows come from the listing
    // taken then. The accounts node is selected first, and bob is its child 1.
    ServerEditing() {
        WriteFile(server.Home("bob") / "docs" / "a.txt", "a");
        WriteFile(server.Home("bob") / "top.bin", "top");
        window.Browser().SelectNode(window.Browser().AccountsNode());
        window.Browser().SelectNode(window.Browser().AccountsNode()->child(1));
    }
};

TEST_F(ServerEditing, NewFolderRenameAndDeleteActInTheFolderShown) {
    window.NewDir();
    EndEdit("");
    EXPECT_TRUE(fs::is_directory(server.Home("bob") / "NewDir1"));
    EXPECT_TRUE(DiskBrowser::ChildNamed(window.Browser().CurrentNode(), "NewDir1"));

    SelectRows({"docs"});
    window.Rename();
    EndEdit("papers");
    EXPECT_TRUE(fs::exists(server.Home("bob") / "papers" / "a.txt"));
    EXPECT_TRUE(DiskBrowser::ChildNamed(window.Browser().CurrentNode(), "papers"));

    // Asked first, naming what goes; No keeps everything.
    SelectRows({"papers", "top.bin"});
    Prompts().answers = {false};
    window.Delete();
    ASSERT_EQ(Prompts().questions.size(), 1);
    // The question counts the two selected entries, one file and one folder. The a.txt inside
    // papers is not counted, though it is deleted too.
    EXPECT_NE(Prompts().questions[0].indexOf("파일 1개와 폴더 1개"), -1);
    EXPECT_TRUE(fs::exists(server.Home("bob") / "papers" / "a.txt"));
    Prompts().answers = {true};
    window.Delete();
    EXPECT_FALSE(fs::exists(server.Home("bob") / "papers"));
    EXPECT_FALSE(fs::exists(server.Home("bob") / "top.bin"));
    EXPECT_EQ(Captions(), QStringList({"NewDir1"}));
    EXPECT_TRUE(Prompts().warnings.isEmpty()) << Prompts().warnings.join("\n").toStdString();
}

TEST_F(ServerEditing, ARefusedFolderWarnsWithTheServersWordsAndAddsNoRow) {
    // The listing was taken before this file existed, so the window cannot know that the name is
    // taken and the refusal has to come from the server.
    WriteFile(server.Home("bob") / "late", "a file made after the listing");
    window.NewDir();
    EndEdit("late");
    EXPECT_EQ(Prompts().warnings.size(), 1);
    EXPECT_EQ(Captions(), QStringList({"docs", "top.bin"}));
}

TEST_F(ServerEditing, ChangingAnEntryThatAPieceOfTheDiskNamesAsksFirst) {
    ZIBDISK& disk = window.Disk();
    UNITEFILE* file = disk.NewUniteFile("kept.bin", "", 3, "", disk.Root());
    // Account 1 is bob, so this record makes top.bin a piece of kept.bin. Deleting it then takes a
    // second question, and the No to that one keeps the file.
    disk.NewZibFile(file, 1, "top.bin", 3);
    SelectRows({"top.bin"});
    Prompts().answers = {true, false};
    window.Delete();
    EXPECT_EQ(Prompts().questions.size(), 2);
    EXPECT_TRUE(fs::exists(server.Home("bob") / "top.bin"));
}

}  // namespace
}  // namespace tessra::test
