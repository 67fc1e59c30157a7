// The main window started as the program starts it, browsing a real disk model.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <stdexcept>

#include "ui/file_find_form.h"
#include "ui/forms.h"
#include "ui/login_form.h"
#include "ui/main_form.h"
#include "ui/shell_pane.h"
#include "ui/zib_list.h"
#include "ui_support.h"

namespace tessra::test {
namespace {

// Runs the main window and its dialogs as the program creates them, and checks captions, browsing,
// sorting, history, file kinds, disk files and the saved layout. Most tests put folders and files
// straight into the window's ZIBDISK and then select a tree node, which fills the list from the
// disk; the helpers here read that list back by caption. Opening goes through the list's
// selection, as it does for a user. Prompts() is shared by the tests and both supplies answers and
// records messages, so it is cleared before its contents are counted.
QStringList Captions(const ZibList& list) {
    QStringList captions;
    for (int row = 0; row < list.RowCount(); ++row) captions << list.Text(row, ZibList::NameColumn);
    return captions;
}

// Gives the first row with the caption, or -1 when no row has it, so callers check the result
// before using it as an index.
int RowOf(const ZibList& list, const QString& caption) {
    return static_cast<int>(Captions(list).indexOf(caption));
}

// Each test gets its own window with a fresh disk, already activated but not shown. Tests that
// need real geometry show it themselves.
class MainWindow : public ::testing::Test {
  protected:
    MainWindow() {
        Prompts().Forget();
        window.FormActivate();  // what showing the window does at start
    }

    ZibList& List() { return *window.ZibListView(); }
    ZIBDISK& Disk() { return window.Disk(); }
    QTreeWidgetItem* Child(QTreeWidgetItem* node, const QString& text) {
        for (int i = 0; i < node->childCount(); ++i)
            if (node->child(i)->text(0) == text) return node->child(i);
        return nullptr;
    }
    // Selects a row of the list and opens it, as a double click does.
    void OpenRow(const QString& caption) {
        // A missing caption ends only this helper, not the test that called it, so later
        // expectations still run and may fail as well.
        const int row = RowOf(List(), caption);
        ASSERT_GE(row, 0) << caption.toStdString();
        // Open() takes no row and works on the selection, so anything selected earlier has to go
        // first.
        List().Selection()->clearSelection();
        List().Selection()->select(List().ReportView()->model()->index(row, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
        window.Browser().Open();
    }

    TMainForm window{Prompts()};
};

TEST(StartUp, CreatesTheWindowAndEveryDialogOnceWithTheirCaptions) {
    std::unique_ptr<Forms> forms = CreateForms(Prompts());
    TMainForm& main = *forms->MainForm;
    EXPECT_EQ(QApplication::applicationName(), "Tessra");
    EXPECT_EQ(main.windowTitle(), "Tessra!   -   ver  1.1");
    // Most of the screen amid it, never below the old fixed size.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize screen = available.size();
    EXPECT_EQ(main.size(),
              QSize(std::max(695, screen.width() * 4 / 5), std::max(586, screen.height() * 4 / 5)));
    EXPECT_LE((main.geometry().center() - available.center()).manhattanLength(), 2);
    QStringList captions;
    for (QWidget* dialog : forms->Dialogs()) captions << dialog->windowTitle();
    EXPECT_EQ(captions,
              QStringList({"계정편집", "New ZibDisk", "파일정보", "디렉토리정보", "계정정보",
                           "서버 폴더&파일정보", "ZibDiskAbout", "계정정보", "계정검사", "FileFind",
                           "LogIn", "계정청소기", "배포판 저장", "About"}));
    for (QWidget* dialog : forms->Dialogs()) EXPECT_FALSE(dialog->isVisible());

    const std::pair<const char*, const char*> items[] = {
        {"MainMenuZibDisk", "ZibDisk"},
        {"Log", "로그인"},
        {"MainMenuNewZibDisk", "새로운 ZibDisk"},
        {"MainMenuLoadZibDisk", "ZibDisk 읽기"},
        {"MainMenuSaveZibDisk", "ZibDisk 저장"},
        {"MainMenuCutSaveZibDisk", "배포용Disk만들기"},
        {"MainMenuSet", "설정"},
        {"MainMenuExit", "종료"},
        {"MainMenuServer", "계정"},
        {"MainMenuServerEdit", "계정편집"},
        {"MainMenuServerCheck", "계정검사"},
        {"N7", "계정청소"},
        {"MainMenuFile", "파일"},
        {"MainMenuUpload", "파일올리기"},
        {"MainMenuDownload", "파일내려받기"},
        {"N4", "파일찾기"},
        {"MainMenuAbout", "정보"},
        {"N5", "이프로그램에 관하여..."}};
    for (const auto& [name, caption] : items) {
        auto* action = main.findChild<QAction*>(name);
        ASSERT_NE(action, nullptr) << name;
        EXPECT_EQ(WithoutMnemonic(action->text()), QString::fromUtf8(caption)) << name;
    }
    // Every item of the menu bar and of its menus has a letter of its own for Alt.
    const auto mnemonics = [](const QList<QAction*>& actions) {
        QStringList letters;
        for (const QAction* action : actions) {
            if (action->isSeparator()) continue;
            const QKeySequence key = QKeySequence::mnemonic(action->text());
            EXPECT_FALSE(key.isEmpty()) << action->text().toStdString();
            letters << key.toString();
        }
        return letters;
    };
    const QStringList bar = mnemonics(main.menuBar()->actions());
    EXPECT_EQ(QSet<QString>(bar.begin(), bar.end()).size(), bar.size())
        << bar.join(' ').toStdString();
    for (const QAction* top : main.menuBar()->actions()) {
        const QStringList letters = mnemonics(top->menu()->actions());
        EXPECT_EQ(QSet<QString>(letters.begin(), letters.end()).size(), letters.size())
            << letters.join(' ').toStdString();
    }
    QTreeWidget& transfers = *main.TransmitAbout();
    EXPECT_EQ(transfers.columnCount(), 6);
    EXPECT_EQ(transfers.headerItem()->text(2), "상태");
}

// The find box takes the typing at once; the log-in box opens amid the screen before the
// window is up, and over it afterwards; a download of the accounts row says why not.
TEST(StartUp, DialogsOpenWhereTheUserLooksAndADownloadOfNoFileSaysWhy) {
    Prompts().Forget();
    std::unique_ptr<Forms> forms = CreateForms(Prompts());
    TMainForm& main = *forms->MainForm;
    forms->FileFind->show();
    EXPECT_EQ(forms->FileFind->focusWidget(), forms->FileFind->Edit1);
    forms->FileFind->hide();

    const QRect screen = forms->LogIn->screen()->availableGeometry();
    forms->LogIn->show();
    EXPECT_LE((forms->LogIn->geometry().center() - screen.center()).manhattanLength(), 2);
    forms->LogIn->hide();
    main.move(screen.topLeft() + QPoint(10, 10));
    main.show();
    forms->LogIn->show();
    EXPECT_LE(
        (forms->LogIn->frameGeometry().center() - main.frameGeometry().center()).manhattanLength(),
        4);
    forms->LogIn->hide();

    // The trees start at a fifth of the window; maximized, they widen with the lists.
    const int tree = main.ZibTree()->width();
    EXPECT_GE(tree, main.width() / 5 - 10);
    main.resize(main.width() + 500, main.height());
    QCoreApplication::processEvents();
    EXPECT_GE(main.ZibTree()->width(), tree + 80);

    main.FormActivate();
    main.Browser().SelectNode(main.Browser().TopNode());
    ZibList& list = *main.ZibListView();
    for (int row = 0; row < list.RowCount(); ++row)
        if (list.Kind(row) == RowKind::Accounts)
            list.Selection()->select(list.ReportView()->model()->index(row, 0),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    main.DownloadFiles();
    EXPECT_EQ(Prompts().warnings,
              QStringList({"내려받을 파일이 아닙니다. 디스크(Root)나 계정을 열어 그 안의 파일을 "
                           "고르세요."}));
}

TEST_F(MainWindow, AnEmptyDiskShowsRootAndAccountsAndAnEmptyRoot) {
    EXPECT_EQ(window.StatusText(0), "관리자");
    // At the start the top node is current, so the list shows its two children rather than the
    // contents of a folder.
    EXPECT_EQ(Captions(List()), QStringList({"Root", "계정"}));
    EXPECT_EQ(List().ImageIndex(0), 1);
    EXPECT_EQ(List().ImageIndex(1), 3);
    EXPECT_EQ(window.StatusText(2), "ZibDisk          ");

    OpenRow("Root");
    EXPECT_EQ(window.Browser().CurrentNode(), window.Browser().RootNode());
    EXPECT_EQ(List().RowCount(), 0);
    EXPECT_EQ(window.StatusText(2), "Root\\            ");
    EXPECT_EQ(List().Header(3), "수정된날짜");
}

TEST_F(MainWindow, ADiskFolderListsItsFilesBeforeItsFoldersAndOpensThem) {
    DIRECTORY* root = Disk().Root();
    Disk().NewDirectory("a", root);
    UNITEFILE* x = Disk().NewUniteFile("x.txt", "/tmp/x.txt", 3000, "about x", root);
    Disk().NewZibFile(x, 0, "x.ZIB", 3000);  // stored whole
    DIRECTORY* b = Disk().NewDirectory("b", root);
    Disk().NewUniteFile("y.bin", "/tmp/y.bin", 10, "", root);
    Disk().NewDirectory("c", b);

    window.Browser().SelectNode(window.Browser().RootNode());
    EXPECT_EQ(Captions(List()), QStringList({"x.txt", "y.bin", "a", "b"}));
    EXPECT_EQ(List().Text(0, ZibList::SizeColumn), "2.9 KB");
    EXPECT_EQ(List().Text(0, 5), "about x");
    EXPECT_EQ(List().Text(2, ZibList::KindColumn), "ZibDisk 폴더");
    ASSERT_EQ(window.Browser().RootNode()->childCount(), 2);
    EXPECT_EQ(window.Browser().RootNode()->child(1)->child(0)->text(0), "c");  // the whole sub-tree

    OpenRow("b");
    EXPECT_EQ(window.Browser().CurrentNode()->text(0), "b");
    EXPECT_EQ(Disk().Current, b);
    EXPECT_EQ(Captions(List()), QStringList({"c"}));
    EXPECT_EQ(window.StatusText(2), "Root\\b\\            ");
    EXPECT_EQ(window.Browser().FolderOfNode(window.Browser().CurrentNode()), b);
    EXPECT_EQ(window.Browser().NodeOfFolder(b->Children[0].get()),
              window.Browser().CurrentNode()->child(0));

    window.Browser().Up();
    EXPECT_EQ(window.Browser().CurrentNode(), window.Browser().RootNode());
    OpenRow("x.txt");  // a file opens nothing
    EXPECT_EQ(window.Browser().CurrentNode(), window.Browser().RootNode());
}

// A sealed file's description is marked and it shows its own size, whole once its pieces hold
// its sealed bytes; a file in the clear has no mark.
TEST_F(MainWindow, SealedFilesAreMarkedInTheList) {
    DIRECTORY* root = Disk().Root();
    UNITEFILE* sealed = Disk().NewUniteFile("sealed.txt", "", 100'000, "", root);
    UNITEFILE* noted = Disk().NewUniteFile("noted.txt", "", 10, "a note", root);
    noted->SetSealId(std::string(24, 'n'));
    Disk().NewZibFile(noted, 0, "w41kd9a0.ZIB", SealedSize(10));
    sealed->SetSealId(std::string(24, 'k'));
    Disk().NewZibFile(sealed, 0, "q7mz0c2x.ZIB", SealedSize(100'000));
    UNITEFILE* plain = Disk().NewUniteFile("plain.txt", "", 100'000, "", root);
    Disk().NewZibFile(plain, 0, "plain.txt00.ZIB", 100'000);
    window.Browser().SelectNode(window.Browser().RootNode());
    ASSERT_EQ(Captions(List()), QStringList({"sealed.txt", "noted.txt", "plain.txt"}));
    EXPECT_EQ(List().Text(0, 5), "봉인");
    EXPECT_EQ(List().Text(1, 5), "봉인 - a note");
    EXPECT_EQ(List().Text(2, 5), "");
    EXPECT_EQ(List().Text(0, ZibList::SizeColumn), List().Text(2, ZibList::SizeColumn));
    EXPECT_EQ(List().Text(1, ZibList::SizeColumn), "10 B");
}

TEST_F(MainWindow, AHeaderClickSortsFilesAndThenFoldersByThatColumnAndTheNextTurnsItRound) {
    DIRECTORY* root = Disk().Root();
    for (const char* name : {"m", "Z"}) Disk().NewDirectory(name, root);
    Disk().NewUniteFile("b.txt", "", 300'000, "", root);
    Disk().NewUniteFile("A.txt", "", 9'000, "", root);
    Disk().NewUniteFile("c.txt", "", 20'000, "", root);
    window.show();  // the header needs its geometry
    QCoreApplication::processEvents();
    window.Browser().SelectNode(window.Browser().RootNode());
    QHeaderView& header = *List().ReportView()->header();
    // Sends press and release to the header's viewport, since a section counts as clicked only
    // after both. The point lies just inside the section, which is why the window had to be shown
    // first.
    auto click = [&](int column) {
        const QPoint at(header.sectionViewportPosition(column) + 5, header.height() / 2);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, header.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(header.viewport(), &event);
        }
    };

    click(ZibList::NameColumn);
    // Case is ignored: by character codes "Z" would come before "m".
    EXPECT_EQ(Captions(List()), QStringList({"A.txt", "b.txt", "c.txt", "m", "Z"}));
    click(ZibList::NameColumn);
    // The second click reverses each group on its own, so the folders stay below the files.
    EXPECT_EQ(Captions(List()), QStringList({"c.txt", "b.txt", "A.txt", "Z", "m"}));
    click(ZibList::SizeColumn);  // by the bytes, not by the texts
    // Shown as 8KB, 19KB and 292KB, the sizes would sort as text to 19, 292, 8. The folders tie,
    // having no size, and keep the order Z, m left by the previous sort.
    EXPECT_EQ(Captions(List()), QStringList({"A.txt", "c.txt", "b.txt", "Z", "m"}));
    window.RefreshList();  // a refill keeps the sort; the folders have no size, so come as stored
    EXPECT_EQ(Captions(List()), QStringList({"A.txt", "c.txt", "b.txt", "m", "Z"}));
}

TEST_F(MainWindow, BackAndForwardFollowTheNodesShown) {
    QTreeWidgetItem* root = window.Browser().RootNode();
    QTreeWidgetItem* accounts = window.Browser().AccountsNode();
    // Two selections give the history one step to go back over: the accounts node is shown and
    // root was shown before it.
    window.Browser().SelectNode(root);
    window.Browser().SelectNode(accounts);

    window.Browser().Back();
    EXPECT_EQ(window.Browser().CurrentNode(), root);
    window.Browser().Back();  // two Backs return to where the first one started
    EXPECT_EQ(window.Browser().CurrentNode(), accounts);
    window.Browser().Forward();  // to the node the last Back left
    EXPECT_EQ(window.Browser().CurrentNode(), root);
    window.Browser().Forward();  // used up
    EXPECT_EQ(window.Browser().CurrentNode(), root);

    // Back leaves the accounts node for Forward to return to, so the selection after it has
    // something to clear. Were it not cleared, Forward would land on the accounts node.
    window.Browser().SelectNode(accounts);
    window.Browser().Back();
    window.Browser().SelectNode(window.Browser().TopNode());  // any other selection clears Forward
    window.Browser().Forward();
    EXPECT_EQ(window.Browser().CurrentNode(), window.Browser().TopNode());

    window.BuildDiskTree();  // a new tree forgets the history
    window.Browser().Back();
    // The node is asked for again because root and accounts above point into the tree before the
    // rebuild.
    EXPECT_EQ(window.Browser().CurrentNode(), window.Browser().TopNode());
}

TEST_F(MainWindow, FileTypesComeFromTheMimeDatabaseOncePerExtension) {
    DIRECTORY* root = Disk().Root();
    // One name for each case: no extension, a program, one extension in both cases of letters, an
    // unknown extension, and below a folder whose name merely looks like a text file.
    for (const char* name : {"README", "SETUP.EXE", "a.txt", "b.TXT", "data.zzqq"})
        Disk().NewUniteFile(name, "", 1, "", root);
    Disk().NewDirectory("docs.txt", root);
    // The description depends on the system's language and database, so the expected text is
    // looked up instead of written out.
    const QString textKind = QMimeDatabase().mimeTypeForName("text/plain").comment();

    // The second pass meets the same extensions again and must reuse what the first one found. The
    // image count would grow beyond eight if b.TXT or a refill added another icon.
    for (int pass = 0; pass < 2; ++pass) {
        window.RefreshList();
        window.Browser().SelectNode(window.Browser().RootNode());
        const struct {
            const char* name;
            QString kind;
            int image;
        } expected[] = {
            {"README", "파일", 0},         {"SETUP.EXE", "응용 프로그램", 6},
            {"a.txt", textKind, 7},        {"b.TXT", textKind, 7},
            {"data.zzqq", ".ZZQQ파일", 0}, {"docs.txt", "ZibDisk 폴더", 1},
        };
        for (const auto& row : expected) {
            // Rows are found by name so that the test does not depend on the list's order.
            const int at = RowOf(List(), row.name);
            ASSERT_GE(at, 0) << row.name;
            EXPECT_EQ(List().Text(at, ZibList::KindColumn), row.kind) << row.name;
            EXPECT_EQ(List().ImageIndex(at), row.image) << row.name;
        }
        EXPECT_EQ(List().ImageCount(), 8) << "pass " << pass;  // seven fixed, one found
        // Leaving the folder makes the next pass fill its list anew.
        window.Browser().SelectNode(window.Browser().TopNode());
    }
}

TEST_F(MainWindow, OpensADiskFileAndRefusesOneThatIsNoDisk) {
    QTemporaryDir dir;
    const QString good = dir.filePath("good.TSD");
    const QString bad = dir.filePath("bad.TSD");
    {
        ZIBDISK saved;
        saved.Label = "여행 사진";
        saved.NewDirectory("2024", saved.Root());
        saved.Save(good.toStdString());
    }
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("no disk");
    file.close();

    ASSERT_TRUE(window.OpenDiskFile(good));
    EXPECT_EQ(window.DiskFileName(), good);
    EXPECT_EQ(window.Browser().TopNode()->text(0), "여행 사진");
    EXPECT_EQ(window.StatusText(0), "관리자");  // no master password
    EXPECT_EQ(window.Browser().CurrentNode(), window.Browser().TopNode());
    window.Browser().SelectNode(window.Browser().RootNode());
    EXPECT_EQ(Captions(List()), QStringList({"2024"}));

    // A failed open must be complete before anything is replaced: file name and disk both stay
    // those of the good file. The single warning also shows that opening the good file gave none.
    EXPECT_FALSE(window.OpenDiskFile(bad));
    EXPECT_EQ(Prompts().warnings.size(), 1);
    EXPECT_EQ(window.DiskFileName(), good);
    EXPECT_EQ(Disk().Label, "여행 사진");

    // A damaged side file: the disk opens without its extras only when the user says so.
    const QString hashed = dir.filePath("hashed.TSD");
    {
        ZIBDISK saved;
        saved.Label = "해시";
        UNITEFILE* file = saved.NewUniteFile("a.bin", "", 1, "", saved.Root());
        // A SHA-256 digest is 32 raw bytes. The hash is one of the extras that the disk loses when
        // its side file cannot be read, as the last check shows.
        file->Sha256 = std::string(32, 'x');
        // The account has to exist first, because the piece below refers to it by index 0.
        saved.AddZib();
        saved.NewZibFile(file, 0, "a.bin00.ZIB", 1);
        saved.Save(hashed.toStdString());
    }
    // WriteOnly truncates, so nothing of the side file's former contents survives the damage.
    QFile side(dir.filePath("hashed.TSX"));
    ASSERT_TRUE(side.open(QIODevice::WriteOnly));
    side.write("damaged");
    side.close();
    Prompts().Forget();
    // The first attempt is answered no and must leave the current disk alone; the second is
    // answered yes and opens without the hash.
    Prompts().answers = {false, true};
    EXPECT_FALSE(window.OpenDiskFile(hashed));
    ASSERT_EQ(Prompts().questions.size(), 1);
    EXPECT_TRUE(Prompts().questions[0].contains("hashed.TSX"))
        << Prompts().questions[0].toStdString();
    EXPECT_EQ(window.DiskFileName(), good);
    EXPECT_EQ(Disk().Label, "여행 사진") << "the disk in the window stays as it was";
    EXPECT_TRUE(window.OpenDiskFile(hashed));
    EXPECT_EQ(Disk().Label, "해시");
    EXPECT_EQ(Disk().GetUniteFile(0)->Sha256, "");
}

TEST(Application, ShowsAnExceptionThatReachesTheEventLoopAndGoesOn) {
    // sendEvent() delivers at once through the application's notify(), so the throw takes the path
    // of a real event without a running loop. The application must catch it there, report the
    // event as not handled and record the message as an error.
    struct Throwing : QObject {
        bool event(QEvent*) override { throw std::runtime_error("잘못된 값"); }
    } receiver;
    Prompts().Forget();
    QEvent event(QEvent::User);
    EXPECT_FALSE(QCoreApplication::sendEvent(&receiver, &event));
    EXPECT_EQ(Prompts().errors, QStringList({"잘못된 값"}));
}

// A window that was shown leaves its dividers, columns and local folder to the next one.
TEST(Layout, TheNextWindowOpensAsTheLastWasLeft) {
    Prompts().Forget();
    // The expected values and the folder are declared outside the block because they must outlive
    // the first window.
    QList<int> dividers;
    int nameWidth = 0;
    QTemporaryDir local;
    {
        TMainForm first(Prompts());
        first.show();
        ASSERT_TRUE(first.Shell()->SelectFolder(local.path()));
        auto* splitter = first.findChild<QSplitter*>("PTSplitter4");
        // The two sizes and the handle add up to the full width, so the splitter has no spare
        // space to share out.
        splitter->setSizes({120, splitter->width() - 120 - splitter->handleWidth()});
        // Read back rather than assumed, since minimum sizes may keep the splitter from taking
        // exactly 120.
        dividers = splitter->sizes();
        first.ZibListView()->ReportView()->setColumnWidth(ZibList::NameColumn, 233);
        nameWidth = first.ZibListView()->ReportView()->columnWidth(ZibList::NameColumn);
        // The first window is closed and then destroyed at the end of the block, so its layout is
        // stored before the second one is built.
        ASSERT_TRUE(first.close());
    }
    TMainForm second(Prompts());
    second.show();
    EXPECT_EQ(second.findChild<QSplitter*>("PTSplitter4")->sizes(), dividers);
    EXPECT_EQ(second.ZibListView()->ReportView()->columnWidth(ZibList::NameColumn), nameWidth);
    EXPECT_EQ(second.Shell()->Folder(), local.path());
    // The path box is checked as well as Folder(), since the restored folder must also reach what
    // the user sees.
    EXPECT_EQ(second.Shell()->PathBox()->text(), local.path());
    // Closed before the settings are removed, so that anything stored on closing is removed with
    // them.
    second.close();
    QSettings().remove("window");  // the other tests start from the fixed layout
}

}  // namespace
}  // namespace tessra::test
