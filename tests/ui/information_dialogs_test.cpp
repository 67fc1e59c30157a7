// The information dialogs and the file find, real widgets against the scripted FTP server.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include "model/sha256.h"
#include "support/ftp_servers.h"
#include "support/test_files.h"
#include "ui/directory_about_form.h"
#include "ui/file_about_form.h"
#include "ui/file_find_form.h"
#include "ui/forms.h"
#include "ui/main_form.h"
#include "ui/server_call.h"
#include "ui/zib_directory_about_form.h"
#include "ui/zib_list.h"
#include "ui_support.h"

namespace tessra::test {
namespace {

// Fills the property dialogs of files, folders and server entries and the file find with real
// data, and checks what their widgets show and what they write back. The fixture puts alice, bob
// and carol on the disk as accounts 0, 1 and 2, all on one scripted FTP server. A test points a
// dialog at its entry through public fields, loads it with FormActivate or Fill, and then checks,
// edits or accepts. Properties reaches the dialogs through the window's own actions instead, and
// FileFind searches a small folder tree and follows the hits into the main window.
class InformationDialogs : public ::testing::Test {
  protected:
    InformationDialogs() {
        // The prompts are shared between tests, so what an earlier one left behind is dropped
        // first.
        Prompts().Forget();
        for (const char* user : {"alice", "bob", "carol"}) {
            ZIB* zib = Disk().AddZib();
            zib->Host = server.Host();
            zib->User = user;
            zib->Password = "pw";
        }
        // The window is activated only after the accounts are on the disk. The server and the
        // forms exist by now, since members are built before the constructor's body runs.
        Main().FormActivate();
    }

    TMainForm& Main() { return *forms->MainForm; }
    ZIBDISK& Disk() { return Main().Disk(); }

    // A piece of bytes on the account at index, stored on its server unless missing.
    void AddPiece(UNITEFILE* file, int32_t account, int64_t bytes, bool stored = true) {
        // ZibCount is read before the piece is added, so the first piece of f.bin is named
        // f.bin.0.ZIB and the second f.bin.1.ZIB.
        const std::string name = file->Name + "." + std::to_string(file->ZibCount()) + ".ZIB";
        Disk().NewZibFile(file, account, name, bytes);
        const ZIB* zib = Disk().GetZib(account);
        // The record is made in any case, but bytes are stored only for a known account on this
        // test's server. An index without an account, or an account on another host, leaves a
        // record with nothing behind it.
        if (stored && zib && zib->Host == server.Host())
            WriteFile(server.Home(zib->User) / name, Bytes(static_cast<size_t>(bytes)));
    }

    // Declared before the forms and so destroyed after them: the windows never outlive the server
    // they talk to.
    ScriptedFtpServer server{
        {AccountSpec{"alice", "pw"}, AccountSpec{"bob", "pw"}, AccountSpec{"carol", "pw"}}};
    std::unique_ptr<Forms> forms = CreateForms(Prompts());
};

TEST_F(InformationDialogs, FilePropertiesShowTheFileAndItsPieces) {
    // Totals are cut to whole kilobytes, so 1000 bytes read as 0KB with the exact count in
    // brackets. The size comes from the file's record and the real size from its pieces: 3072
    // against 1024 for the stopped upload.
    const struct {
        int64_t size;
        std::vector<int64_t> pieces;
        const char* sizeText;
        const char* realSize;
        const char* zibAbout;
        QStringList pieceSizes;
    } files[] = {
        {0, {}, "0KB(0byte)", "0KB(0byte)", "총 0개", {}},
        {1000, {1000}, "0KB(1000byte)", "0KB(1000byte)", "총 1개", {"1000 B"}},
        // the upload stopped
        {3072, {1024}, "3KB(3072byte)", "1KB(1024byte)", "총 1개", {"1.0 KB"}},
        {4096, {2048, 2048}, "4KB(4096byte)", "4KB(4096byte)", "총 2개", {"2.0 KB", "2.0 KB"}},
    };
    TFileAbout& dialog = *forms->FileAbout;
    for (const auto& f : files) {
        UNITEFILE* file = Disk().NewUniteFile("f" + std::to_string(f.size) + ".bin",
                                              "/home/me/src.bin", f.size, "line 1\r\nline 2");
        // Every piece goes to account 1, which is why each row below must name bob.
        for (int64_t piece : f.pieces) AddPiece(file, 1, piece);
        dialog.UniteFile = file;
        dialog.FormActivate();
        EXPECT_EQ(dialog.FileName->text().toStdString(), file->Name);
        EXPECT_EQ(dialog.Path->text(), "Root\\");
        EXPECT_EQ(dialog.SourceFile->text(), "/home/me/src.bin");
        EXPECT_EQ(dialog.Size->text(), f.sizeText);
        EXPECT_EQ(dialog.RealSize->text(), f.realSize);
        EXPECT_EQ(dialog.ZibCount->text(), QString::number(f.pieces.size()));
        EXPECT_EQ(dialog.ZibAbout->text(), f.zibAbout);
        // The memo is stored with CRLF between its lines and shown with a plain line feed.
        EXPECT_EQ(dialog.About->toPlainText(), "line 1\nline 2");
        // Filling the dialog checks nothing, so the status still says that it waits.
        EXPECT_EQ(dialog.Status->text(), "대기중..");
        ASSERT_EQ(dialog.PieceList->topLevelItemCount(), static_cast<int>(f.pieces.size()));
        for (int row = 0; row < dialog.PieceList->topLevelItemCount(); ++row) {
            const QTreeWidgetItem& item = *dialog.PieceList->topLevelItem(row);
            EXPECT_EQ(item.text(0), QString::number(row));
            EXPECT_EQ(item.text(2).toStdString(), server.Host());
            EXPECT_EQ(item.text(3), "bob");
            EXPECT_EQ(item.text(5), f.pieceSizes[row]);
        }
    }
}

TEST_F(InformationDialogs, ThePieceCheckMarksEachPieceWithItsReason) {
    ZIB* down = Disk().AddZib();  // index 3: nothing listens there
    down->Host = "127.0.0.1:" + std::to_string(FreeLoopbackPort());
    down->User = "dave";
    // Marks run over the data pieces first and then the parity shards. An empty reason with an X
    // means that the text is left open and only has to differ from 정상 and from nothing.
    const struct {
        const char* what;
        std::vector<std::pair<int32_t, bool>> pieces;  // account, stored on its server
        QStringList marks;
        QString reason;  // of the failed piece
        const char* status;
        std::vector<std::pair<int32_t, bool>> parity = {};  // account, stored on its server
        int32_t redundancy = 0;
    } cases[] = {
        {"all present", {{0, true}, {1, true}, {2, true}}, {"O", "O", "O"}, "", "정상"},
        {"one missing",
         {{0, true}, {1, false}, {2, true}},
         {"O", "X", "O"},
         "서버에 없음",
         "에러발생..."},
        {"one account down", {{0, true}, {3, true}, {2, true}}, {"O", "X", "O"}, "", "에러발생..."},
        {"unknown account", {{0, true}, {9, true}}, {"O", "X"}, "계정없음", "에러발생..."},
        {"no pieces", {}, {}, "", "정상"},
        // With parity the verdict is the file's standing, as verify tells it.
        {"parity kept", {{0, true}, {1, true}}, {"O", "O", "O"}, "", "정상", {{2, true}}, 1},
        {"a piece lost, parity stands in",
         {{0, true}, {1, false}},
         {"O", "X", "O"},
         "서버에 없음",
         "중복 부족 (1번 조각: 서버에 없음, 패리티 0/1)",
         {{2, true}},
         1},
        {"parity lost",
         {{0, true}, {1, true}},
         {"O", "O", "X"},
         "서버에 없음",
         "중복 부족",
         {{2, false}},
         1},
        {"stored before redundancy", {{0, true}}, {"O"}, "", "중복 부족 (패리티 0/1)", {}, 1},
        {"two lost",
         {{0, false}, {1, false}},
         {"X", "X", "O"},
         "서버에 없음",
         "손실",
         {{2, true}},
         1},
    };
    TFileAbout& dialog = *forms->FileAbout;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The size starts at 0 and grows by 500 with each data piece, so it equals the sum of the
        // pieces and a half upload cannot be what makes a case fail. Three pieces make 1500, and
        // parity adds nothing.
        UNITEFILE* file = Disk().NewUniteFile(std::string(c.what) + ".bin", "", 0, "");
        for (const auto& [account, stored] : c.pieces) {
            AddPiece(file, account, 500, stored);
            file->Size += 500;
        }
        std::vector<ParityPiece> parity;
        for (const auto& [account, stored] : c.parity) {
            const std::string name = file->Name + ".P" + std::to_string(parity.size());
            // The shard number is the count of shards before this one is added, so the first is 0
            // and matches the .P0 in its name.
            parity.push_back({account, name, 500, static_cast<int32_t>(parity.size()), {}});
            if (stored) WriteFile(server.Home(Disk().GetZib(account)->User) / name, Bytes(500));
        }
        file->SetParity(parity);
        // Set for each case, because all of them share one disk. With one parity shard a single
        // lost piece can still be rebuilt and reads as 중복 부족, while two lost pieces read as 손실.
        Disk().Redundancy = c.redundancy;
        dialog.UniteFile = file;
        dialog.FormActivate();
        // Checks the rows that FormActivate has just filled, so the fill has to come first.
        dialog.Retry();
        // The rows keep their piece numbers and parity shards beside the marks.
        QStringList numbers;
        for (size_t i = 0; i < c.pieces.size(); ++i) numbers << QString::number(i);
        for (size_t p = 0; p < c.parity.size(); ++p) numbers << QStringLiteral("P%1").arg(p);
        EXPECT_EQ(Column(*dialog.PieceList, 0), numbers);
        EXPECT_EQ(Column(*dialog.PieceList, 1), c.marks);
        // Only the start is compared, since the status may go on with details after the verdict.
        EXPECT_TRUE(dialog.Status->text().startsWith(QString::fromUtf8(c.status)))
            << dialog.Status->text().toStdString();
        for (int row = 0; row < c.marks.size(); ++row) {
            const QString status = dialog.PieceList->topLevelItem(row)->text(6);
            if (c.marks[row].endsWith("O"))
                EXPECT_EQ(status, "정상");
            else if (c.reason.isEmpty())
                EXPECT_FALSE(status.isEmpty() || status == "정상") << status.toStdString();
            else
                EXPECT_EQ(status, c.reason);
        }
    }
    // A server that cannot be reached is reported in its row and the status, not in an error box.
    EXPECT_TRUE(Prompts().errors.isEmpty());
}

TEST_F(InformationDialogs, TheContentCheckReadsEveryPieceAndNamesAChangedOne) {
    UNITEFILE* file = Disk().NewUniteFile("hashed.bin", "", 1500, "");
    for (int32_t account : {0, 1, 2}) AddPiece(file, account, 500);
    TFileAbout& dialog = *forms->FileAbout;
    dialog.UniteFile = file;
    dialog.FormActivate();
    EXPECT_EQ(dialog.Sha256->text(), "해시 없음");
    dialog.CheckContents();
    // The pieces are on the server, but with no recorded hash there is nothing to compare them
    // with, so none of them counts as 정상.
    EXPECT_EQ(Column(*dialog.PieceList, 6), QStringList({"해시 없음", "해시 없음", "해시 없음"}));
    EXPECT_TRUE(dialog.Status->text().startsWith("해시 없음"));

    // Stored before hashes were kept: taken as found, and the disk counts as changed.
    ASSERT_TRUE(dialog.HashButton->isEnabled());
    dialog.RecordHashes();
    // The file's hash is taken over the contents of all its pieces in order, 1500 bytes here, and
    // not over the hashes of the pieces.
    EXPECT_EQ(file->Sha256, Sha256Of(Bytes(500) + Bytes(500) + Bytes(500)));
    EXPECT_EQ(file->Zibs[1]->Sha256(), Sha256Of(Bytes(500)));
    EXPECT_EQ(dialog.Sha256->text().toStdString(), HexOf(file->Sha256));
    EXPECT_FALSE(dialog.HashButton->isEnabled());
    EXPECT_TRUE(forms->MainForm->IsModified());
    dialog.CheckContents();
    // A second check marks the rows already there and adds none.
    EXPECT_EQ(Column(*dialog.PieceList, 0), QStringList({"0", "1", "2"}));
    EXPECT_EQ(Column(*dialog.PieceList, 1), QStringList({"O", "O", "O"}));
    EXPECT_EQ(dialog.Status->text(), "정상");

    std::string changed = Bytes(500);
    // One byte is inverted and the length stays 500, so a look at the piece's size alone could not
    // tell the difference.
    changed[250] = static_cast<char>(~changed[250]);
    WriteFile(server.Home("bob") / file->Zibs[1]->Name().str(), changed);
    // Gives the three pieces three different outcomes: piece 0 matches, piece 1 differs and piece
    // 2 has no hash.
    file->Zibs[2]->SetSha256("");
    dialog.FormActivate();
    dialog.CheckContents();
    EXPECT_EQ(Column(*dialog.PieceList, 6), QStringList({"정상", "내용 다름", "해시 없음"}));
    // The changed piece decides the status, ahead of the piece without a hash. Pieces count from
    // 0, so 1번 is bob's.
    EXPECT_EQ(dialog.Status->text(), "에러 - 조각 내용이 다릅니다 (1번 조각)");
    EXPECT_FALSE(dialog.Progress->isVisible());
}

TEST_F(InformationDialogs, TheCheckUsesThePiecesOfTheFillAndAHalfUploadIsNoSuccess) {
    UNITEFILE* file = Disk().NewUniteFile("half.bin", "", 2000, "");
    AddPiece(file, 0, 1000);
    TFileAbout& dialog = *forms->FileAbout;
    dialog.UniteFile = file;
    dialog.FormActivate();
    // This piece is not on its server, so if the check took it in, a second row with an X would
    // appear. The file stays at 1000 of 2000 bytes as filled, which is why a single O is still no
    // success.
    AddPiece(file, 1, 1000, false);  // an upload adds a piece after the fill
    dialog.Retry();
    EXPECT_EQ(Column(*dialog.PieceList, 1), QStringList({"O"}));
    EXPECT_TRUE(dialog.Status->text().startsWith("에러발생..."))
        << dialog.Status->text().toStdString();
}

TEST_F(InformationDialogs, ThePiecePageAndOkFollowTheAccessLevel) {
    UNITEFILE* file = Disk().NewUniteFile("a.bin", "", 1, "");
    TFileAbout& dialog = *forms->FileAbout;
    dialog.UniteFile = file;
    // One dialog goes through the levels upwards, so the piece page hidden for Read also has to
    // come back for Write.
    for (const auto& [level, allowed] : {std::pair{Read, false}, {Write, true}, {Admin, true}}) {
        Disk().Permission = level;
        dialog.FormActivate();
        EXPECT_EQ(dialog.Pages->isTabVisible(1), allowed) << level;
        EXPECT_EQ(dialog.Pages->tabText(1), "조각파일");
        EXPECT_EQ(dialog.OkButton->isEnabled(), allowed) << level;
    }
}

TEST_F(InformationDialogs, OkRenamesByTheNameRulesAndJoinsMemoLinesWithCrLf) {
    // The name is stored in CP949, while the dialog shows and takes it as Unicode text.
    const std::string cp949Name = "\xba\xb8\xb0\xed\xbc\xad.txt";  // 보고서.txt
    UNITEFILE* file = Disk().NewUniteFile(cp949Name, "", 1, "");
    Disk().NewUniteFile("taken.txt", "", 1, "");
    TFileAbout& dialog = *forms->FileAbout;
    dialog.UniteFile = file;
    // The cases follow each other on one file. The first four must leave the stored name byte for
    // byte, and only the last one changes it.
    const struct {
        const char* typed;
        std::string name;
    } renames[] = {
        {"taken.txt", cp949Name},  // taken: the old name stays
        {"", cp949Name},           {"a/b", cp949Name},
        {"보고서.txt", cp949Name},  // unchanged: the stored bytes stay
        {"new.txt", "new.txt"},
    };
    for (const auto& r : renames) {
        // Loads the stored name again, so text refused in the round before is not carried into
        // this one.
        dialog.FormActivate();
        dialog.FileName->setText(QString::fromUtf8(r.typed));
        dialog.About->setPlainText("one\ntwo");
        dialog.accept();
        EXPECT_EQ(file->Name, r.name) << r.typed;
        // Checked in every round: the memo is saved even when the name is refused, with its line
        // feed turned into CRLF.
        EXPECT_EQ(file->About(), "one\r\ntwo");
    }
}

TEST_F(InformationDialogs, FolderPropertiesCountEveryLevelAndRenameByTheNameRules) {
    DIRECTORY* root = Disk().Root();
    DIRECTORY* folder = Disk().NewDirectory("a", root);
    Disk().NewDirectory("taken", root);
    DIRECTORY* sub = Disk().NewDirectory("b", folder);
    Disk().NewUniteFile("x.bin", "", 2048, "", sub);
    // Shows the root's folders in the tree, whose nodes are looked up by NodeOfFolder after each
    // rename.
    Main().Browser().SelectNode(Main().Browser().RootNode());
    TDirectoryAbout& dialog = *forms->DirectoryAbout;
    dialog.Directory = folder;
    dialog.FormActivate();
    EXPECT_EQ(dialog.DirectoryNameEdit->text(), "a");
    EXPECT_EQ(dialog.Path->text(), "Root\\");
    // Child and File count what lies directly in a: the folder b and no file. The two counts after
    // them go through every level, so x.bin inside b is found there, and its 2048 bytes make 2KB.
    EXPECT_EQ(dialog.Child->text(), "1");
    EXPECT_EQ(dialog.File->text(), "0");
    EXPECT_EQ(dialog.ChildDirectoryCount->text(), "1");
    EXPECT_EQ(dialog.UniteFileCount->text(), "1");
    EXPECT_EQ(dialog.Size->text(), "2KB");
    EXPECT_EQ(dialog.MakeDate->text().toStdString(), folder->MakeDate.DisplayText());

    const struct {
        DIRECTORY* folder;
        const char* typed;
        const char* name;
    } renames[] = {
        {folder, "taken", "a"},
        {folder, "", "a"},
        {folder, "c", "c"},
        {root, "taken", "taken"},  // the root has no siblings
    };
    for (const auto& r : renames) {
        dialog.Directory = r.folder;
        dialog.FormActivate();
        dialog.DirectoryNameEdit->setText(QString::fromUtf8(r.typed));
        dialog.AboutEditBox->setPlainText("one\ntwo");
        dialog.accept();
        EXPECT_EQ(r.folder->Name, r.name) << r.typed;
        EXPECT_EQ(r.folder->About, "one\r\ntwo");
        EXPECT_EQ(Main().Browser().NodeOfFolder(r.folder)->text(0), r.name);
    }

    Disk().Permission = Read;
    dialog.FormActivate();
    EXPECT_FALSE(dialog.OkBtn->isEnabled());
    EXPECT_TRUE(dialog.CancelBtn->isEnabled());
}

TEST_F(InformationDialogs, ServerEntriesShowTheirListingLine) {
    WriteFile(server.Home("bob") / "docs" / "a.txt", "x");
    WriteFile(server.Home("bob") / "top.bin", Bytes(3000));
    TZibDirectoryAbout& dialog = *forms->ZibDirectoryAbout;
    // Account 1 is bob. The dialog gets a copy of the account, not a pointer into the disk.
    dialog.Account = *Disk().GetZib(1);
    // Sizes are cut to whole kilobytes: 3000 bytes give 2KB and a single byte gives 0KB. The first
    // character of the rights tells a folder, d, from a file.
    const struct {
        const char* folder;
        const char* name;
        const char* rightsStart;
        const char* size;
    } entries[] = {
        {"/", "docs", "d", "4KB"},
        {"/", "top.bin", "-", "2KB"},
        {"/docs/", "a.txt", "-", "0KB"},
        {"/", "gone.txt", "", ""},  // no line names it: the fields stay empty
    };
    for (const auto& e : entries) {
        dialog.Folder = e.folder;
        dialog.EntryName = e.name;
        dialog.Fill();
        EXPECT_EQ(dialog.Name->text(), e.name);
        EXPECT_EQ(dialog.Path->text(), e.folder);
        EXPECT_EQ(dialog.Permission->text().left(1), e.rightsStart) << e.name;
        EXPECT_EQ(dialog.Size->text(), e.size) << e.name;
        // *e.size is the first character of the expected text, 0 when that text is empty. So the
        // field must be empty for gone.txt and filled for the others.
        EXPECT_EQ(dialog.User->text().isEmpty(), *e.size == 0) << e.name;
        EXPECT_EQ(dialog.Group->text().isEmpty(), *e.size == 0) << e.name;
        EXPECT_EQ(dialog.DateTime->text().isEmpty(), *e.size == 0) << e.name;
    }
    EXPECT_TRUE(Prompts().warnings.isEmpty());

    // An entry that the listing lacks only leaves the fields empty, but a folder that cannot be
    // listed gives a warning as well.
    dialog.Folder = "/nowhere";
    dialog.EntryName = "x";
    dialog.Fill();
    EXPECT_TRUE(dialog.Permission->text().isEmpty());
    EXPECT_EQ(Prompts().warnings.size(), 1);
}

// The name of the modal dialog that trigger opened, closed again as soon as it waits for
// the user; empty when none opened.
QString Opened(const std::function<void()>& trigger) {
    QString opened;
    QTimer closer;
    // A modal dialog keeps trigger from returning until it is closed, but its own event loop still
    // runs timers. The tick closes it from there.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // While a server call runs, the dialog is still being filled. It is left open until a
        // later tick, so that tests can read its fields after Opened returns.
        if (!dialog || InServerCall()) return;
        opened = dialog->objectName();
        dialog->reject();
    });
    // Started before the trigger, since nothing after that call runs while the dialog is open. The
    // timer repeats, so a dialog that takes longer to open or fill is still caught.
    closer.start(10);
    trigger();
    return opened;
}

class Properties : public InformationDialogs {
  protected:
    Properties() {
        WriteFile(server.Home("bob") / "docs" / "2024" / "report.txt", "x");
        WriteFile(server.Home("bob") / "top.bin", "0123456789");
    }

    // The popup item or tool button on the row of that caption.
    QString ListAbout(const QString& caption, const char* action = "ZibListPopupAbout") {
        ZibList& list = *Main().ZibListView();
        // An earlier selection is dropped first, so the action sees the rows of this caption only,
        // or none when no row has it.
        list.Selection()->clearSelection();
        for (int row = 0; row < list.RowCount(); ++row)
            if (list.Text(row, ZibList::NameColumn) == caption)
                list.Selection()->select(list.ReportView()->model()->index(row, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
        return Opened([&] { Main().findChild<QAction*>(action)->trigger(); });
    }
    QString TreeAbout(QTreeWidgetItem* node) {
        Main().Browser().SelectNode(node);
        return Opened([&] { Main().findChild<QAction*>("ZibTreePopupAbout")->trigger(); });
    }
    QTreeWidgetItem* Child(QTreeWidgetItem* node, const QString& text) {
        for (int i = 0; i < node->childCount(); ++i)
            if (node->child(i)->text(0) == text) return node->child(i);
        // Records the failure and gives back the node it was asked about, so the caller goes on
        // with a valid pointer and the test still fails.
        ADD_FAILURE() << "no node " << text.toStdString();
        return node;
    }
    // Asks the connection the window browses with for its working folder, so that a test can
    // compare it before and after a dialog. The result is dereferenced at once, so the call has to
    // succeed.
    std::string BrowsingFolder() {
        std::shared_ptr<ServerBrowser>& server = Main().BrowseFtp();
        return *CallServer<std::string>(
            &Main(), "", server, server->Account(),
            [](ServerBrowser& server) { return server.WorkingFolder(); });
    }
};

TEST_F(Properties, OpenTheDialogThatFitsTheTopLevelAndTheDisk) {
    DIRECTORY* folder = Disk().NewDirectory("a", Disk().Root());
    UNITEFILE* file = Disk().NewUniteFile("x.txt", "", 1, "", Disk().Root());

    EXPECT_EQ(ListAbout("Root"), "DirectoryAbout");
    EXPECT_EQ(forms->DirectoryAbout->Directory, Disk().Root());
    EXPECT_EQ(ListAbout("계정"), "ZibsAbout");
    EXPECT_EQ(ListAbout("none"), "");
    EXPECT_EQ(TreeAbout(Main().Browser().TopNode()), "ZibDiskAbout");
    EXPECT_EQ(TreeAbout(Main().Browser().AccountsNode()), "ZibsAbout");
    EXPECT_EQ(TreeAbout(Main().Browser().AccountsNode()->child(1)), "ZibAbout");

    Main().Browser().SelectNode(Main().Browser().RootNode());
    // The tool button must lead to the same dialog as the menu item used above.
    EXPECT_EQ(ListAbout("x.txt", "SubTool2_About"), "FileAbout");
    EXPECT_EQ(forms->FileAbout->UniteFile, file);
    EXPECT_EQ(ListAbout("a"), "DirectoryAbout");
    EXPECT_EQ(forms->DirectoryAbout->Directory, folder);
    EXPECT_EQ(TreeAbout(Child(Main().Browser().RootNode(), "a")), "DirectoryAbout");
    EXPECT_EQ(forms->DirectoryAbout->Directory, folder);

    Disk().Permission = Guest;
    // The same row opened its dialog as Admin; a guest gets none.
    EXPECT_EQ(ListAbout("x.txt"), "");
}

TEST_F(Properties, ServerEntriesAreAskedOnTheirOwnConnection) {
    Main().Browser().SelectNode(Main().Browser().AccountsNode());
    QTreeWidgetItem* bob = Main().Browser().AccountsNode()->child(1);
    Main().Browser().SelectNode(bob);
    TZibDirectoryAbout& dialog = *forms->ZibDirectoryAbout;
    const struct {
        const char* row;
        const char* caption;
        const char* rights;
    } rows[] = {{"docs", "서버폴더정보", "d"}, {"top.bin", "서버파일정보", "-"}};
    for (const auto& r : rows) {
        EXPECT_EQ(ListAbout(r.row), "ZibDirectoryAbout");
        EXPECT_EQ(dialog.windowTitle(), r.caption);
        EXPECT_EQ(dialog.Folder, "/");
        EXPECT_EQ(dialog.EntryName, r.row);
        EXPECT_EQ(dialog.Account.User, "bob");
        EXPECT_EQ(dialog.Permission->text().left(1), r.rights);
    }

    Main().Browser().SelectNode(Child(bob, "docs"));
    QTreeWidgetItem* year = Child(Main().Browser().CurrentNode(), "2024");
    Main().Browser().SelectNode(year);
    const std::string browsing = BrowsingFolder();
    // The entry is looked up in the listing of the folder above it, hence /docs/ as the folder and
    // 2024 as the name, although the tree stands on 2024 itself.
    EXPECT_EQ(TreeAbout(year), "ZibDirectoryAbout");
    EXPECT_EQ(dialog.windowTitle(), "서버폴더정보");
    EXPECT_EQ(dialog.Folder, "/docs/");
    EXPECT_EQ(dialog.EntryName, "2024");
    EXPECT_EQ(dialog.Permission->text().left(1), "d");
    // Filling the dialog listed /docs/, yet the browsing connection is still in the folder it was
    // in, so the question went over another connection.
    EXPECT_EQ(BrowsingFolder(), browsing);
    EXPECT_EQ(Main().Browser().CurrentNode(), year);
    EXPECT_TRUE(Prompts().warnings.isEmpty()) << Prompts().warnings.join('\n').toStdString();
}

class FileFind : public InformationDialogs {
  protected:
    FileFind() {
        DIRECTORY* a = Disk().NewDirectory("a", Disk().Root());
        b = Disk().NewDirectory("b", a);
        Disk().NewUniteFile("report.txt", "", 3000, "", Disk().Root());
        Disk().NewUniteFile("REPORT.DOC", "", 10, "", a);
        Disk().NewUniteFile("\xba\xb8\xb0\xed\xbc\xad.hwp", "", 10, "", b);  // CP949
        // Two files are called deep.txt, one in b and one in a. Only the one in b is kept here, to
        // be moved and detached later.
        deep = Disk().NewUniteFile("deep.txt", "", 10, "", b);
        Disk().NewUniteFile("deep.txt", "", 10, "", a);
    }

    void Search(const QString& text) {
        dialog.Edit1->setText(text);
        dialog.SearchButton->click();
    }
    // Double-clicks the row.
    void Choose(int row) {
        // The row is made current and the handler called directly, with no mouse event. A row past
        // the end gives a null item and so leaves no current row.
        dialog.UniteFileList->setCurrentItem(dialog.UniteFileList->topLevelItem(row));
        dialog.UniteFileListDblClick();
    }
    QStringList SelectedInList() {
        ZibList& list = *Main().ZibListView();
        QStringList names;
        for (int row : list.SelectedRowNumbers()) names << list.Text(row, ZibList::NameColumn);
        return names;
    }

    TFileFind& dialog = *forms->FileFind;
    DIRECTORY* b = nullptr;
    UNITEFILE* deep = nullptr;
};

TEST_F(FileFind, ListsTheFilesWhoseNameHoldsTheText) {
    // "Report" matches without regard to case, an empty text finds nothing rather than everything,
    // and Korean text finds a name stored in CP949.
    const struct {
        const char* text;
        QStringList names;
        QStringList places;
        const char* status;
    } finds[] = {
        {"Report", {"report.txt", "REPORT.DOC"}, {"Root\\", "Root\\a\\"}, "2개가 발견됨"},
        {"", {}, {}, "0개가 발견됨"},
        {"보고서", {"보고서.hwp"}, {"Root\\a\\b\\"}, "1개가 발견됨"},
    };
    for (const auto& f : finds) {
        Search(QString::fromUtf8(f.text));
        EXPECT_EQ(Column(*dialog.UniteFileList, 0), f.names) << f.text;
        EXPECT_EQ(Column(*dialog.UniteFileList, 1), f.places) << f.text;
        EXPECT_EQ(dialog.Status->text(), f.status);
    }
    dialog.Edit1->setText("report");
    // Enter in the text field has to search just as the button does. The 3000 bytes of report.txt
    // are shown as 2.9 KB.
    emit dialog.Edit1->returnPressed();
    EXPECT_EQ(Column(*dialog.UniteFileList, 2), QStringList({"2.9 KB", "10 B"}));

    Disk().Permission = Guest;
    Search("deep");
    EXPECT_EQ(dialog.UniteFileList->topLevelItemCount(), 2) << "the last search stays";
    Disk().Permission = Admin;

    Main().findChild<QAction*>("N4")->trigger();
    EXPECT_TRUE(dialog.isVisible());
    // The find does not block the main window, which has to stay usable to show the folder of a
    // hit.
    EXPECT_FALSE(dialog.isModal());
    dialog.close();
}

TEST_F(FileFind, DoubleClickShowsTheFolderThatHoldsTheFileNow) {
    Search("deep");
    ASSERT_EQ(Column(*dialog.UniteFileList, 1), QStringList({"Root\\a\\b\\", "Root\\a\\"}));
    // The tree has no folder nodes yet, so choosing a hit has to open the way down to b by itself.
    ASSERT_EQ(Main().Browser().RootNode()->childCount(), 0);  // Root was never shown
    Choose(0);
    EXPECT_EQ(Main().Browser().FolderOfNode(Main().Browser().CurrentNode()), b);
    EXPECT_EQ(SelectedInList(), QStringList({"deep.txt"}));

    DIRECTORY* moved = Disk().NewDirectory("moved", Disk().Root());
    // The file moves after the search. The double click follows the file to the folder that holds
    // it now, while the row keeps the place found by the search.
    Disk().MoveUniteFile(deep, moved);
    Choose(0);
    EXPECT_EQ(Main().Browser().FolderOfNode(Main().Browser().CurrentNode()), moved);
    EXPECT_EQ(SelectedInList(), QStringList({"deep.txt"}));
    EXPECT_EQ(dialog.UniteFileList->topLevelItem(0)->text(1), "Root\\a\\b\\");

    // Coming back to the window from the find keeps the folder in view.
    QTreeWidgetItem* shown = Main().Browser().CurrentNode();
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&dialog, &activate);
    // Activating the main window could show its starting level again, as it does when first shown,
    // and lose the folder the find has just opened.
    QApplication::sendEvent(&Main(), &activate);
    EXPECT_EQ(Main().Browser().CurrentNode(), shown);

    Disk().DetachUniteFile(deep);  // fewer hits than the row: nothing happens
    Choose(1);
    EXPECT_EQ(Main().Browser().FolderOfNode(Main().Browser().CurrentNode()), moved);
}

TEST_F(FileFind, ForgetsItsHitsWhenAnotherDiskIsOpened) {
    Search("deep");
    QTemporaryDir dir;
    const QString path = dir.filePath("other.TSD");
    Disk().Save(path.toStdString());
    ASSERT_TRUE(Main().OpenDiskFile(path));
    // The hits belong to the disk that was open before, so opening another one has to empty the
    // list and the status.
    EXPECT_EQ(dialog.UniteFileList->topLevelItemCount(), 0);
    EXPECT_TRUE(dialog.Status->text().isEmpty());
    // The list is empty, so there is no row to choose and the double click has to leave the tree
    // on the top node.
    Choose(0);
    EXPECT_EQ(Main().Browser().CurrentNode(), Main().Browser().TopNode());
}

}  // namespace
}  // namespace tessra::test
