// The disk file commands and the access rights, driven through the window and its dialogs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QSysInfo>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <optional>

#include "model/access.h"
#include "model/disk_file_lock.h"
#include "storage/recovery.h"
#include "support/ftp_servers.h"
#include "support/test_files.h"
#include "ui/disk_files.h"
#include "ui/forms.h"
#include "ui/login_form.h"
#include "ui/main_form.h"
#include "ui/new_zib_disk_form.h"
#include "ui/recover_form.h"
#include "ui/save_as_form.h"
#include "ui/shell_pane.h"
#include "ui/zib_disk_about_form.h"
#include "ui/zib_edit_form.h"
#include "ui/zib_list.h"
#include "ui_support.h"
#include "window_commands.h"

namespace tessra::test {
namespace {

namespace fs = std::filesystem;

// Where the lock of diskFile lies, asked of LockFileOf so that the tests look in the same place as
// the window. One test uses it to see a lock come and go, and to plant a lock of its own.
QString LockOf(const QString& diskFile) {
    return QString::fromStdString(LockFileOf(diskFile.toStdString()));
}

// Runs act on the dialog from inside its modal loop, once it shows.
template <class Dialog>
void WhenShown(Dialog* dialog, std::function<void(Dialog&)> act) {
    // Arm this before the step that opens the dialog: that step blocks in the modal loop, and only
    // a timer still runs there. If the dialog does not show, the timer stays armed and acts on its
    // next showing, however much later in the test. As a child of the dialog it ends with it.
    auto* timer = new QTimer(dialog);
    QObject::connect(timer, &QTimer::timeout, dialog, [dialog, timer, act] {
        if (!dialog->isVisible()) return;
        // Stopped before act runs, since act may itself run an event loop, in which another
        // timeout would start act a second time. deleteLater, because the timer is still emitting
        // the signal that led here.
        timer->stop();
        timer->deleteLater();
        act(*dialog);
    });
    timer->start(5);
}

// Types each password in turn into the login dialog and presses OK; closes it if it stays.
void LogInWith(TLogIn* login, QStringList passwords) {
    // The list is captured by value: the lambda runs after LogInWith has returned.
    WhenShown<TLogIn>(login, [passwords](TLogIn& dialog) {
        for (const QString& password : passwords) {
            // An accepted password closes the dialog, and so does the wrong one that reaches the
            // limit; the passwords left in the list are then not typed.
            if (!dialog.isVisible()) return;
            dialog.Password->setText(password);
            dialog.OkButton->click();
        }
        // Without this a dialog that still waits for a password would keep its modal loop, and the
        // test, running forever. With an empty list it is the only step, so the login is simply
        // cancelled.
        if (dialog.isVisible()) dialog.CancelButton->click();
    });
}

// One window with its dialogs and a folder of its own for each test. Questions and file dialogs go
// to Prompts(), which records them and replies from what the test queued: answers for yes or no,
// choices for the index of an offered button, openFiles and saveFiles for paths. Queue the replies
// before the step that asks.
class DiskCommands : public ::testing::Test {
  protected:
    // Prompts() outlives the fixture, so texts and unused replies of an earlier test are dropped
    // here.
    DiskCommands() { Prompts().Forget(); }

    TMainForm& Main() { return *forms->MainForm; }
    ZIBDISK& Disk() { return Main().Disk(); }
    QString PathOf(const std::string& name) const {
        return QString::fromStdString((dir.Path() / name).string());
    }
    std::string Bytes(const QString& path) { return ReadFile(path.toStdString()); }
    QAction* Action(const char* name) { return Main().findChild<QAction*>(QLatin1String(name)); }
    // A disk file with the given passwords and one folder.
    QString MakeDisk(const std::string& name, int32_t kind, const std::string& master,
                     const std::string& write, const std::string& read) {
        // Built apart from the window's own disk, so what a test later finds in the window has
        // come through the file.
        ZIBDISK disk;
        disk.Kind = kind;
        disk.Label = name;
        disk.MasterPassword = master;
        disk.WritePassword = write;
        disk.ReadPassword = read;
        disk.NewDirectory("folder", disk.Root());
        const QString path = PathOf(name + ".TSD");
        disk.Save(path.toStdString());
        return path;
    }
    // Opens a disk file, logging in with the passwords when it asks.
    bool Open(const QString& path, QStringList passwords = {}) {
        // Armed before the file is opened, because the login runs inside OpenDiskFile. A disk that
        // asks for no login leaves the timer waiting for the dialog's next showing. Without
        // passwords, a login that does show is cancelled.
        LogInWith(forms->LogIn, passwords);
        return Main().OpenDiskFile(path);
    }
    // Closes the window as its close box does; whether it closed.
    bool CloseWindow() { return Main().close(); }

    // Declared before forms and so destroyed after it: the folder is still there while the window
    // and its disk go.
    TempDir dir;
    std::unique_ptr<Forms> forms = CreateForms(Prompts());
};

// Walks every level through every kind of disk and compares the controls with a table. The level
// itself is the index into the four letters: "nnyy" gives 'n' for Guest and Read, 'y' for Write
// and Admin.
TEST_F(DiskCommands, EachLevelAndKindEnablesItsPartOfTheWindow) {
    // Guest, Read, Write, Admin.
    const std::pair<const char*, const char*> rows[] = {
        {"MainMenuNewZibDisk", "yyyy"},     {"MainMenuLoadZibDisk", "yyyy"},
        {"MainMenuExit", "yyyy"},           {"MainMenuAbout", "yyyy"},
        {"MainMenuFile", "nyyy"},           {"MainMenuUpload", "nnyy"},
        {"SubTool2_Upload", "nnyy"},        {"MainMenuDownload", "nyyy"},
        {"SubTool2_Download", "nyyy"},      {"MainMenuSaveZibDisk", "nnyy"},
        {"MainMenuCutSaveZibDisk", "nnny"}, {"MainMenuSet", "nnny"},
        {"MainMenuServer", "nnny"},         {"SubTool2_NewDir", "nnyy"},
        {"SubTool2_Del", "nnyy"},           {"ZibListPopupReUpload", "nnyy"},
        {"SubTool2_About", "nyyy"},
    };
    // logIn tells whether logging in again is offered. For a copy that hangs on the one password
    // its kind uses: a read-only copy with only a write password offers none, nor does a writable
    // copy with only a read password. A normal disk offers it even with both of these empty.
    struct {
        int32_t kind;
        const char* read;
        const char* write;
        bool logIn;
    } kinds[] = {
        {NormalDisk, "", "", true},     {ReadOnlyCopy, "r", "", true},
        {ReadOnlyCopy, "", "w", false}, {WritableCopy, "", "w", true},
        {WritableCopy, "r", "", false},
    };
    for (const auto& k : kinds) {
        // Kind and passwords are set straight on the disk, which tells the window nothing; the
        // ApplyRights below brings the controls in line with them and with the level.
        Disk().Kind = k.kind;
        Disk().ReadPassword = k.read;
        Disk().WritePassword = k.write;
        for (int32_t level : {Guest, Read, Write, Admin}) {
            const std::string what = "kind " + std::to_string(k.kind) + " at " + LevelName(level);
            Main().SetLevel(level);
            Main().ApplyRights();
            for (const auto& [name, enabled] : rows)
                EXPECT_EQ(Action(name)->isEnabled(), enabled[level] == 'y') << name << ", " << what;
            EXPECT_EQ(Action("Log")->isEnabled(), k.logIn) << what;
            EXPECT_EQ(Main().ZibTree()->isEnabled(), level >= Read) << what;
            EXPECT_EQ(Main().ZibListView()->isEnabled(), level >= Read) << what;
            EXPECT_EQ(Main().StatusText(0), QString::fromStdString(LevelName(level)));

            // The tree refuses "계정" below Admin, and everything for a guest.
            Main().Browser().SelectNode(Main().Browser().AccountsNode());
            // A refused selection shows only in the current node, so each try is followed by a
            // look at it.
            EXPECT_EQ(Main().Browser().CurrentNode() == Main().Browser().AccountsNode(),
                      level == Admin)
                << what;
            Main().Browser().SelectNode(Main().Browser().RootNode());
            // From the second kind on, the round before ended as Admin with the root selected. The
            // guest's round therefore also checks that losing the rights takes that selection
            // away.
            EXPECT_EQ(Main().Browser().CurrentNode() == Main().Browser().RootNode(), level >= Read)
                << what;
        }
    }

    // A handler refuses what its level may not do, whatever enabled its control.
    Disk().Kind = NormalDisk;
    Main().SetLevel(Write);
    Main().ApplyRights();
    bool shown = false;
    // Armed once for both triggers below. The first must open nothing, so the timer is still
    // waiting when the second opens the dialog. Should the first open it after all, reject() ends
    // the modal loop and the test fails instead of hanging.
    WhenShown<TZibDiskAbout>(forms->ZibDiskAbout, [&](TZibDiskAbout& d) {
        shown = true;
        d.reject();
    });
    // trigger() does nothing on a disabled action, so without this the handler would not be
    // reached and the check would prove nothing.
    Action("MainMenuSet")->setEnabled(true);
    Action("MainMenuSet")->trigger();
    EXPECT_FALSE(shown);
    // No ApplyRights is needed here: the action is still enabled by hand, and the handler looks at
    // the level itself.
    Main().SetLevel(Admin);
    Action("MainMenuSet")->trigger();
    EXPECT_TRUE(shown);
}

// Follows one window through a normal disk, a read-only copy and a disk with a Korean password;
// each login sets Permission anew from the password typed.
TEST_F(DiskCommands, LogInGivesTheLevelOfThePasswordAndStartsEmptyEachTime) {
    const QString normal = MakeDisk("normal", NormalDisk, "master", "writer", "reader");
    ASSERT_TRUE(Open(normal, {"writer"}));
    EXPECT_EQ(Disk().Permission, Write);
    EXPECT_EQ(Main().StatusText(0), "쓰기가능");
    EXPECT_TRUE(Prompts().warnings.isEmpty());

    // Shown again: the field is empty, the label says the level, OK alone gives a guest.
    QString label;
    // The label is copied out and compared after the dialog has closed; the other checks run while
    // it is open.
    WhenShown<TLogIn>(forms->LogIn, [&](TLogIn& d) {
        label = d.Permission->text();
        EXPECT_EQ(d.windowTitle(), "LogIn - normal (" + QFileInfo(normal).fileName() + ")");
        EXPECT_TRUE(d.Password->text().isEmpty());
        EXPECT_EQ(d.Password->echoMode(), QLineEdit::Password);
        // Nothing else is pressed, so OK on an empty field must close the dialog as well, or
        // trigger() below would not return. It counts as one wrong password, and the Write level
        // held before is lost.
        d.OkButton->click();
    });
    Action("Log")->trigger();
    EXPECT_EQ(label, "현재권한 : 쓰기가능");
    EXPECT_EQ(Disk().Permission, Guest);
    EXPECT_EQ(Prompts().warnings, QStringList({"잘못된 비밀번호 입니다."}));

    // A read-only copy: its password gives Read, the master password nothing.
    const QString copy = MakeDisk("copy", ReadOnlyCopy, "", "", "reader");
    // Drops the warning of the empty login, so that the count below is of this copy alone.
    Prompts().Forget();
    // "master" opened nothing here, as the copy holds only a read password: one warning, then
    // "reader" is accepted in the same showing.
    ASSERT_TRUE(Open(copy, {"master", "reader"}));
    EXPECT_EQ(Disk().Permission, Read);
    EXPECT_EQ(Prompts().warnings.size(), 1);
    WhenShown<TLogIn>(forms->LogIn, [&](TLogIn& d) {
        label = d.Permission->text();
        d.reject();
    });
    Action("Log")->trigger();
    EXPECT_EQ(label, "읽기전용Disk : 읽기가능");
    EXPECT_EQ(Disk().Permission, Read) << "cancel keeps the level";

    // A Korean password set on the original program, typed here.
    ZIBDISK old;
    // The disk holds four bytes, two for each syllable, while the same text typed below would be
    // six bytes in UTF-8. A login that compared UTF-8 bytes with the stored ones would refuse it.
    old.MasterPassword = "\xc7\xd1\xb1\xdb";  // 한글 in CP949
    old.Save(PathOf("old.TSD").toStdString());
    ASSERT_TRUE(Open(PathOf("old.TSD"), {"한글"}));
    EXPECT_EQ(Disk().Permission, Admin);
}

// The limit is five wrong passwords within one showing of the dialog. The disk is then closed and
// an empty one takes its place.
TEST_F(DiskCommands, FiveWrongPasswordsCloseTheDiskAndTheCountRestarts) {
    const QString path = MakeDisk("locked", NormalDisk, "master", "writer", "reader");
    // Four wrong, then the right one; the next showing counts from 0 again.
    ASSERT_TRUE(Open(path, {"1", "2", "3", "4", "master"}));
    EXPECT_EQ(Disk().Permission, Admin);
    // Four wrong ones again, then cancel. Had the four of the first login still counted, the first
    // of these would be the fifth and close the disk; its name and label below show that it stayed
    // open.
    LogInWith(forms->LogIn, {"1", "2", "3", "4"});
    Action("Log")->trigger();
    EXPECT_EQ(Main().DiskFileName(), path);
    EXPECT_EQ(Disk().Label, "locked");

    // A wrong password is cleared, so that the next one typed is not added to it.
    WhenShown<TLogIn>(forms->LogIn, [](TLogIn& dialog) {
        // LogInWith cannot notice a field left full, since setText replaces what is there. Hence
        // this direct look at the field after a wrong password.
        dialog.Password->setText("wrong");
        dialog.OkButton->click();
        EXPECT_TRUE(dialog.Password->text().isEmpty()) << dialog.Password->text().toStdString();
        dialog.CancelButton->click();
    });
    Action("Log")->trigger();

    // The disk that replaces the closed one takes its label from this form, so a label of our own
    // shows below where it came from.
    forms->NewZibDiskForm->Label->setText("next");
    Prompts().Forget();
    LogInWith(forms->LogIn, {"1", "2", "3", "4", "5"});
    Action("Log")->trigger();
    // Five for the wrong passwords and one more to say that the disk is being closed.
    EXPECT_EQ(Prompts().warnings.size(), 6);
    EXPECT_EQ(Prompts().warnings.last(), "5번연속으로 잘못된 비밀번호 입력하여 디스크를 닫습니다");
    EXPECT_TRUE(Main().DiskFileName().isEmpty());
    EXPECT_EQ(Disk().Label, "next");
    EXPECT_EQ(Disk().About, "About");
    // The new disk has no master password that could hold anyone back, so the rights go from those
    // of a failed login to Admin.
    EXPECT_EQ(Disk().Permission, Admin);
    EXPECT_FALSE(forms->LogIn->isVisible());
}

TEST_F(DiskCommands, ChangeChecksTheOldMasterPasswordAndConfirmsAnEmptyOne) {
    const QString path = MakeDisk("pw", NormalDisk, "master", "", "");
    ASSERT_TRUE(Open(path, {"master"}));
    TZibDiskAbout& about = *forms->ZibDiskAbout;
    // Fills in the password page and presses its button once, in a fresh showing each time. Leave
    // out again to repeat master correctly; it is optional instead of an empty string, so that an
    // empty second typing could be told from none given.
    auto change = [&](const QString& old, const QString& master, const QString& write,
                      std::optional<QString> again = std::nullopt) {
        WhenShown<TZibDiskAbout>(&about, [=](TZibDiskAbout& d) {
            // Each showing must start with the old password empty, also after a change that went
            // through or was refused.
            EXPECT_TRUE(d.OkButton->isEnabled());
            EXPECT_TRUE(d.OldPassword->text().isEmpty());
            d.OldPassword->setText(old);
            d.MasterPassword->setText(master);
            d.MasterPasswordAgain->setText(again.value_or(master));
            d.WritePassword->setText(write);
            d.ReadPassword->setText("r");
            d.ChangeButton->click();
            // A refused change may leave the dialog open, and its modal loop has to end before
            // trigger() can return.
            if (d.isVisible()) d.reject();
        });
        Action("MainMenuSet")->trigger();
    };
    // A wrong old password stops the change before anything is set, although the new one is typed
    // the same twice.
    change("wrong", "new", "w");
    EXPECT_EQ(Prompts().warnings, QStringList({"잘못된 비밀번호 입니다."}));
    EXPECT_EQ(Disk().MasterPassword, "master");

    change("master", "new", "w", "nwe");  // a slip in the second typing
    EXPECT_EQ(Prompts().warnings.last(), "새관리자암호와 그 확인이 서로 다릅니다.");
    EXPECT_EQ(Disk().MasterPassword, "master");

    change("master", "new", "w");
    EXPECT_EQ(Disk().MasterPassword, "new");
    EXPECT_EQ(Disk().WritePassword, "w");
    EXPECT_EQ(Disk().ReadPassword, "r");
    EXPECT_EQ(Prompts().informations, QStringList({"정보: 암호를 바꾸었습니다."}));

    // Removing the master password needs a yes. The No keeps "new", which is why the next call
    // still gives "new" as the old password.
    Prompts().answers = {false};
    change("new", "", "w");
    EXPECT_EQ(Prompts().questions.size(), 1);
    EXPECT_EQ(Disk().MasterPassword, "new");
    // No reply is queued this time, and an unanswered question counts as Yes.
    change("new", "", "w");  // answered Yes
    EXPECT_EQ(Disk().MasterPassword, "");

    // Saved without a master password, the disk opens as Admin without a login.
    Main().SaveDisk();
    // No login is expected. If one showed, it would be cancelled and the checks below would fail
    // instead of the test hanging.
    LogInWith(forms->LogIn, {});
    ASSERT_TRUE(Main().OpenDiskFile(path));
    EXPECT_EQ(Disk().Permission, Admin);
}

// The title follows the disk's revision; closing compares the disk with its file, so that a
// change of a record that no code announced is still offered for saving.
TEST_F(DiskCommands, ClosingOffersToSaveEvenAChangeNobodyAnnounced) {
    ASSERT_TRUE(Open(MakeDisk("quiet", NormalDisk, "", "", "")));
    // Written straight into the record without Touch(), so the disk's revision does not move. Only
    // comparing the disk with its file can find it.
    Disk().Root()->About = "edited in place";
    Main().show();
    // The index into the buttons checked below: 0 saves, 1 drops the changes, 2 cancels.
    Prompts().choices = {1};
    EXPECT_TRUE(CloseWindow());
    EXPECT_EQ(Prompts().offered, QStringList({"저장", "저장안함", "취소"}));
}

// "중복 보관" is kept in the side file: a change the disk file's image does not show still
// marks the disk changed, is saved with it, and only the administrator may make it.
TEST_F(DiskCommands, TheRedundancySettingIsSavedWithTheDiskAndOnlyAnAdminChangesIt) {
    const QString path = MakeDisk("kept", NormalDisk, "master", "writer", "");
    ASSERT_TRUE(Open(path, {"master"}));
    ASSERT_FALSE(Main().IsModified());
    // Picks an entry in the dialog, presses OK and returns whether the box was enabled. The index
    // of an entry is the number of accounts that may be lost.
    auto choose = [&](int accounts) {
        bool enabled = false;
        WhenShown<TZibDiskAbout>(forms->ZibDiskAbout, [&](TZibDiskAbout& d) {
            enabled = d.Redundancy->isEnabled();
            // One more than the maximum, because 0 accounts is an entry too.
            EXPECT_EQ(d.Redundancy->count(), kMostRedundancy + 1);
            // setCurrentIndex works on a disabled box as well, so for a writer this puts a changed
            // value before OK, which must then ignore it.
            d.Redundancy->setCurrentIndex(accounts);
            d.OkButton->click();
            if (d.isVisible()) d.reject();
        });
        Main().findChild<QAction*>("MainMenuSet")->setEnabled(true);
        // Opened directly instead of through the menu, whose handler turns a writer away before
        // the dialog shows. Here the dialog's own refusal is under test.
        forms->ZibDiskAbout->exec();
        return enabled;
    };
    EXPECT_TRUE(choose(2));
    EXPECT_EQ(Disk().Redundancy, 2);
    EXPECT_TRUE(Main().IsModified());
    ASSERT_TRUE(Main().SaveDisk());
    EXPECT_FALSE(Main().IsModified());

    // Opened again so that the 2 below is read from what was saved, not left over in memory.
    ASSERT_TRUE(Open(path, {"master"}));
    EXPECT_EQ(Disk().Redundancy, 2);
    int shown = -1;
    WhenShown<TZibDiskAbout>(forms->ZibDiskAbout, [&](TZibDiskAbout& d) {
        shown = d.Redundancy->currentIndex();
        EXPECT_TRUE(d.Redundancy->currentText().contains("계정 2개를 잃어도"));
        d.reject();
    });
    forms->ZibDiskAbout->exec();
    EXPECT_EQ(shown, 2);

    // A writer sees the setting but cannot change it.
    ASSERT_TRUE(Open(path, {"writer"}));
    ASSERT_EQ(Disk().Permission, Write);
    // False is the disabled box. The 0 chosen all the same must change neither the setting nor the
    // modified state.
    EXPECT_FALSE(choose(0));
    EXPECT_EQ(Disk().Redundancy, 2);
    EXPECT_FALSE(Main().IsModified());
}

// One window goes through cancel, discard and save in turn, and each step starts from the disk the
// step before left. The replies are indexes into 저장, 저장안함, 취소.
TEST_F(DiskCommands, UnsavedChangesAreSavedDroppedOrKeptAsAnswered) {
    const QString path = MakeDisk("work", NormalDisk, "", "", "");
    const QString other = MakeDisk("other", NormalDisk, "", "", "");
    ASSERT_TRUE(Open(path));
    EXPECT_FALSE(Main().IsModified());
    // Kept to show further down that dropping the changes did not touch the file.
    const std::string before = Bytes(path);
    Disk().NewDirectory("added", Disk().Root());
    EXPECT_TRUE(Main().IsModified());
    QTimer::singleShot(0, [] {});
    // Waited for, as the star may come only once the event loop runs; IsModified() above answers
    // at once.
    ASSERT_TRUE(WaitUntil([&] { return Main().windowTitle().endsWith(" *"); }, 3000));
    EXPECT_TRUE(Main().windowTitle().contains("work.TSD"));

    // Open: cancel keeps the disk, unsaved.
    Prompts().choices = {2};
    Prompts().openFiles = {other};
    Main().OpenDisk();
    EXPECT_EQ(Prompts().offered, QStringList({"저장", "저장안함", "취소"}));
    EXPECT_EQ(Main().DiskFileName(), path);
    EXPECT_TRUE(Main().IsModified());
    EXPECT_EQ(Prompts().filters, QStringList({"Tessra 가상디스크파일 (*.TSD *.tsd)"}));

    // New: discard drops the changes and leaves the file as it was.
    Prompts().choices = {1};
    forms->NewZibDiskForm->Label->setText("fresh");
    Action("MainMenuNewZibDisk")->setEnabled(true);
    WhenShown<TNewZibDiskForm>(forms->NewZibDiskForm,
                               [](TNewZibDiskForm& d) { d.OkButtonClick(); });
    Action("MainMenuNewZibDisk")->trigger();
    EXPECT_EQ(Disk().Label, "fresh");
    // The added folder was in memory only, so the file still has the bytes read before it was
    // added.
    EXPECT_EQ(Bytes(path), before);
    EXPECT_TRUE(Main().IsModified()) << "a new disk has no file yet";

    // Exit: save asks for a name, adds ".TSD", and the window closes.
    Prompts().choices = {0};
    // Given without an ending; the file looked for below is "named.TSD", and that is also the name
    // the window keeps.
    Prompts().saveFiles = {PathOf("named")};
    Main().show();
    EXPECT_TRUE(CloseWindow());
    ZIBDISK saved;
    saved.Load(PathOf("named.TSD").toStdString());
    EXPECT_EQ(saved.Label, "fresh");
    EXPECT_EQ(Main().DiskFileName(), PathOf("named.TSD"));

    // Saving to the same file later asks nothing.
    Disk().Label = "again";
    Prompts().Forget();
    ASSERT_TRUE(Main().SaveDisk());
    // The filters are recorded for each file dialog, so an empty list means that none was opened.
    EXPECT_TRUE(Prompts().filters.isEmpty());
    saved.Load(PathOf("named.TSD").toStdString());
    EXPECT_EQ(saved.Label, "again");

    // Exit with changes and Cancel, or a save dialog cancelled: the window stays.
    Disk().Label = "changed";
    Main().show();
    Prompts().choices = {2};
    EXPECT_FALSE(CloseWindow());
    EXPECT_TRUE(Main().isVisible());
    Prompts().choices = {1};
    EXPECT_TRUE(CloseWindow());
}

// A folder that has been removed makes saving fail, first for a disk that already has a name and
// then for one that has none. In both cases the disk must stay open and count as unsaved.
TEST_F(DiskCommands, AFailedSaveWarnsAndKeepsTheWindowAndTheName) {
    TempDir gone;
    const QString path = QString::fromStdString((gone.Path() / "disk.TSD").string());
    Prompts().saveFiles = {path};
    // This save works and gives the disk its name, so the later failure is that of a plain save
    // without a file dialog.
    ASSERT_TRUE(Main().SaveDisk());
    fs::remove_all(gone.Path());
    Disk().Label = "changed";
    Disk().Touch();  // as the window's editors do
    Main().show();
    // Save is chosen, the writing fails, and closing must therefore be given up, or the changes
    // would be lost.
    Prompts().choices = {0};
    EXPECT_FALSE(CloseWindow());
    EXPECT_TRUE(Main().isVisible());
    ASSERT_EQ(Prompts().warnings.size(), 1);
    EXPECT_TRUE(Prompts().warnings[0].startsWith("디스크를 저장하지 못했습니다."));
    EXPECT_EQ(Main().DiskFileName(), path);
    EXPECT_TRUE(Main().IsModified());

    // A first save that fails leaves the disk without a name.
    Prompts().Forget();
    // Drops "changed" when the next line starts a new disk, which has no file name.
    Prompts().choices = {1};
    forms->NewZibDiskForm->OkButtonClick();
    Prompts().saveFiles = {path};
    EXPECT_FALSE(Main().SaveDisk());
    EXPECT_TRUE(Main().DiskFileName().isEmpty());
    // Its reason is the system's, not a window that holds the file.
    ASSERT_EQ(Prompts().warnings.size(), 1);
    EXPECT_TRUE(Prompts().warnings[0].startsWith("디스크를 저장하지 못했습니다."))
        << Prompts().warnings[0].toStdString();
    EXPECT_TRUE(Prompts().warnings[0].endsWith("No such file or directory"))
        << Prompts().warnings[0].toStdString();
    Prompts().choices = {1};
    EXPECT_TRUE(CloseWindow());
}

// Makes copies of both kinds from one open disk and checks each by loading it apart from the
// window. The open disk is compared at the end, in memory and on file, with what it was at the
// start.
TEST_F(DiskCommands, DistributionCopiesHoldOnlyTheirPasswordAndLeaveTheOpenDiskAlone) {
    const QString path = MakeDisk("master", NormalDisk, "m", "w", "r");
    ASSERT_TRUE(Open(path, {"m"}));
    const std::string image = Disk().FileImage();
    const std::string file = Bytes(path);
    TSaveAs& saveAs = *forms->SaveAs;
    // Fills in the dialog and presses OK; leave out again to repeat the password correctly.
    auto makeCopy = [&](bool writable, const QString& password, const QString& again = {}) {
        WhenShown<TSaveAs>(&saveAs, [=](TSaveAs& d) {
            (writable ? d.WriteOnly : d.ReadOnly)->setChecked(true);
            d.LabeledEdit1->setText(password);
            // A null string means that again was left out, while an empty one that is not null
            // would be typed as it stands.
            d.PasswordAgain->setText(again.isNull() ? password : again);
            d.OkButtonClick();
            if (d.isVisible()) d.reject();
        });
        Action("MainMenuCutSaveZibDisk")->trigger();
    };

    // The password is typed twice; a slip writes nothing.
    Prompts().saveFiles = {PathOf("reader")};
    makeCopy(false, "given", "givne");
    EXPECT_EQ(Prompts().warnings, QStringList({"비밀번호와 그 확인이 서로 다릅니다."}));
    EXPECT_FALSE(QFile::exists(PathOf("reader.TSD")));
    Prompts().warnings.clear();
    makeCopy(false, "given");
    ZIBDISK copy;
    copy.Load(PathOf("reader.TSD").toStdString());
    EXPECT_EQ(copy.Kind, ReadOnlyCopy);
    EXPECT_EQ(copy.ReadPassword, "given");
    // Joined, so that one comparison shows both to be empty.
    EXPECT_EQ(copy.MasterPassword + copy.WritePassword, "");

    // A writable copy without a password asks first.
    Prompts().answers = {false};
    makeCopy(true, "");
    EXPECT_FALSE(QFile::exists(PathOf("writer.TSD")));
    Prompts().answers = {true};
    Prompts().saveFiles = {PathOf("writer.TSD")};
    makeCopy(true, "");
    copy.Load(PathOf("writer.TSD").toStdString());
    EXPECT_EQ(copy.Kind, WritableCopy);
    // copy was last loaded from the reader's file, so this also shows that Load leaves nothing of
    // its password "given" behind.
    EXPECT_EQ(copy.MasterPassword + copy.WritePassword + copy.ReadPassword, "");

    // The open disk's own file is refused; a write that fails is warned about.
    Prompts().Forget();
    // One path for each call below: the first is the open disk's own file, the second lies in a
    // folder that does not exist.
    Prompts().saveFiles = {path, PathOf("missing/copy.TSD")};
    makeCopy(false, "x");
    makeCopy(false, "x");
    ASSERT_EQ(Prompts().warnings.size(), 2);
    EXPECT_TRUE(Prompts().warnings[0].startsWith("열려 있는 디스크파일에는"));
    EXPECT_TRUE(Prompts().warnings[1].startsWith("배포판을 쓰지 못했습니다."));
    EXPECT_EQ(Bytes(path), file);
    EXPECT_EQ(Disk().FileImage(), image);
    EXPECT_FALSE(Main().IsModified());

    // Copies open at their level in the window.
    ASSERT_TRUE(Open(PathOf("reader.TSD"), {"m", "given"}));
    EXPECT_EQ(Disk().Permission, Read);
    ASSERT_TRUE(Open(PathOf("writer.TSD")));
    // A writable copy without a password needs no login and goes straight to Write, with nothing
    // left to log in for.
    EXPECT_EQ(Disk().Permission, Write);
    EXPECT_FALSE(Action("Log")->isEnabled());
}

// Prompts().folders records the folder each file dialog was told to start in, in the order they
// were asked.
TEST_F(DiskCommands, FileDialogsOpenInTheDiskFilesFolderElseInTheLastOneChosen) {
    fs::create_directories(dir.Path() / "copies");
    fs::create_directories(dir.Path() / "saved");
    const QString disk = MakeDisk("here", NormalDisk, "", "", "");
    ASSERT_TRUE(Open(disk));
    Prompts().saveFiles = {PathOf("copies/copy.TSD")};
    forms->SaveAs->LabeledEdit1->setText("x");
    forms->SaveAs->PasswordAgain->setText("x");
    forms->SaveAs->OkButtonClick();
    ASSERT_TRUE(QFile::exists(PathOf("copies/copy.TSD")));
    Main().OpenDisk();  // cancelled
    const QString here = QString::fromStdString(dir.Path().string());
    // One for the copy's dialog and one for OpenDisk. The second is still the disk's folder,
    // although a file was chosen in "copies" in between.
    EXPECT_EQ(Prompts().folders, QStringList({here, here}));

    // A new disk has no file: the folder last chosen in, then its own once saved.
    forms->NewZibDiskForm->OkButtonClick();
    ASSERT_TRUE(Main().DiskFileName().isEmpty());
    Prompts().Forget();
    Main().OpenDisk();
    Prompts().saveFiles = {PathOf("saved/new.TSD")};
    ASSERT_TRUE(Main().SaveDisk());
    Main().OpenDisk();
    // The first OpenDisk and the save both start in "copies", where a file was last chosen. Once
    // the disk is saved in "saved", the second OpenDisk starts there.
    EXPECT_EQ(Prompts().folders,
              QStringList({PathOf("copies"), PathOf("copies"), PathOf("saved")}));
}

// Where a new password is set it is typed twice: a mismatch keeps the dialog and sets nothing.
TEST_F(DiskCommands, NewPasswordsAreTypedTwice) {
    TNewZibDiskForm& form = *forms->NewZibDiskForm;
    bool stayed = false;
    WhenShown<TNewZibDiskForm>(&form, [&stayed](TNewZibDiskForm& d) {
        d.Label->setText("typed");
        d.MasterPassword->setText("one");
        d.MasterPasswordAgain->setText("two");
        d.OkButtonClick();
        // Noted between the two presses of OK: the first must keep the dialog open, and the
        // second, with matching passwords, closes it.
        stayed = d.isVisible();
        d.MasterPasswordAgain->setText("one");
        d.OkButtonClick();
        if (d.isVisible()) d.reject();
    });
    Action("MainMenuNewZibDisk")->trigger();
    EXPECT_TRUE(stayed);
    EXPECT_EQ(Prompts().warnings, QStringList({"관리자 암호와 그 확인이 서로 다릅니다."}));
    EXPECT_EQ(Disk().Label, "typed");
    EXPECT_EQ(Disk().MasterPassword, "one");

    TZibEdit& editor = *forms->ZibEdit;
    editor.FormActivate();
    const auto type = [&editor](const QString& password, const QString& again) {
        editor.PasswordEdit->setText(password);
        editor.PasswordAgainEdit->setText(again);
    };
    editor.HostEdit->setText("host.example");
    editor.UserEdit->setText("me");
    editor.QuotaEdit->setText("1");
    editor.FolderEdit->setText("/");  // no server asked
    Prompts().Forget();
    // Differs in case alone, which must be enough to refuse it.
    type("pw", "pW");
    editor.AddButton->click();
    EXPECT_EQ(Disk().ServerCount(), 0);
    type("pw", "pw");
    editor.AddButton->click();
    ASSERT_EQ(Disk().ServerCount(), 1);
    EXPECT_EQ(Disk().GetZib(0)->Password, "pw");

    // Selecting the account fills in both password fields, so it can be edited without typing its
    // password again.
    editor.ZibList->setCurrentItem(editor.ZibList->topLevelItem(0));
    EXPECT_EQ(editor.PasswordAgainEdit->text(), "pw") << "a stored password is its own match";
    // Only the first field changes; the second still holds "pw", so the edit is refused until it
    // too says "new".
    editor.PasswordEdit->setText("new");
    editor.EditButton->click();
    EXPECT_EQ(Disk().GetZib(0)->Password, "pw");
    editor.PasswordAgainEdit->setText("new");
    editor.EditButton->click();
    EXPECT_EQ(Disk().GetZib(0)->Password, "new");
    // Two copies of one text: one from adding the account, one from editing it.
    EXPECT_EQ(Prompts().warnings, QStringList(2, "패스워드와 그 확인이 서로 다릅니다."));
}

TEST_F(DiskCommands, ASecondWindowOnTheFileMayOpenItForReadingOnly) {
    const QString path = MakeDisk("shared", NormalDisk, "", "", "");
    ASSERT_TRUE(Open(path));
    EXPECT_TRUE(QFile::exists(LockOf(path)));

    // A second window in the same process. The lock must keep it out just the same, although the
    // holder is this very process.
    std::unique_ptr<Forms> second = CreateForms(Prompts());
    // No: the file is not opened at all. With Yes, further down, it is opened with reading rights
    // only.
    Prompts().answers = {false};
    EXPECT_FALSE(second->MainForm->OpenDiskFile(path));
    EXPECT_EQ(Prompts().questions.size(), 1);
    Prompts().answers = {true};
    ASSERT_TRUE(second->MainForm->OpenDiskFile(path));
    EXPECT_TRUE(second->MainForm->OpenedReadOnly());
    EXPECT_EQ(second->MainForm->Disk().Permission, Read) << "no master password, yet only Read";
    EXPECT_FALSE(second->MainForm->findChild<QAction*>("MainMenuSaveZibDisk")->isEnabled());

    // Closing the first window frees the file; a lock left by an ended process is taken over.
    Main().show();
    EXPECT_TRUE(CloseWindow());
    EXPECT_FALSE(QFile::exists(LockOf(path)));
    const QString stale = MakeDisk("stale", NormalDisk, "", "", "");
    QFile lock(LockOf(stale));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    // The lock names this program and this machine, so that the process it speaks of is one that
    // can be looked for here.
    lock.write(QByteArray::number(2147483) + "\n" + QCoreApplication::applicationName().toUtf8() +
               "\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    lock.close();
    Prompts().Forget();
    // The same window that was reading only now holds a file of its own, so that state must end
    // with the file it was for.
    ASSERT_TRUE(second->MainForm->OpenDiskFile(stale));
    EXPECT_TRUE(Prompts().questions.isEmpty());
    EXPECT_FALSE(second->MainForm->OpenedReadOnly());
    EXPECT_EQ(second->MainForm->Disk().Permission, Admin);
}

// first is opened twice and must be listed once, moved to the top: first, second, first gives
// first, second.
TEST_F(DiskCommands, TheRecentDisksMenuListsOpenedAndSavedFilesNewestFirst) {
    const QString first = MakeDisk("first", NormalDisk, "", "", "");
    const QString second = MakeDisk("second", NormalDisk, "", "", "");
    ASSERT_TRUE(Open(first));
    ASSERT_TRUE(Open(second));
    ASSERT_TRUE(Open(first));
    auto* menu = Main().findChild<QMenu*>("MainMenuRecent");
    ASSERT_NE(menu, nullptr);
    // Emitted by hand, as the menu is not popped up here and its entries must be up to date before
    // they are read.
    emit menu->aboutToShow();
    QStringList items;
    for (QAction* item : menu->actions()) items << item->text();
    ASSERT_GE(items.size(), 2);
    // Only the two newest are compared, since the menu may hold further entries.
    EXPECT_EQ(items.mid(0, 2), QStringList({first, second}));
    menu->actions()[1]->trigger();
    EXPECT_EQ(Main().DiskFileName(), second);
    EXPECT_EQ(Disk().Label, "second");
}

// The texts of the waiting boxes shown, in order.
class WaitBoxSpy : public QObject {
  public:
    // A filter on the application sees the events of all its objects, so the box need not exist
    // yet. It goes with the spy, which therefore records only during its own lifetime.
    WaitBoxSpy() { qApp->installEventFilter(this); }
    QStringList shown;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The text is taken as the box shows; a later change of its label is not recorded.
        if (event->type() == QEvent::Show && watched->objectName() == "ServerWait")
            if (auto* box = qobject_cast<QProgressDialog*>(watched)) shown << box->labelText();
        // The spy only watches: false lets the event go on to its object.
        return false;
    }
};

// A window with two accounts on a server that delays its replies, so that an upload is still under
// way when the test steps in.
class UploadRunning : public WindowCommands {
  protected:
    UploadRunning()
        : WindowCommands({AccountSpec{.user = "alice", .password = "pw1", .replyDelay = 0.05},
                          AccountSpec{.user = "bob", .password = "pw2", .replyDelay = 0.05}}) {}
};

TEST_F(UploadRunning, ExitAsksCancelsWaitsAndSavesThePiecesTheJobsLeft) {
    WriteFile(local.Path() / "big.bin", Bytes(6 * 1024 * 1024));
    SelectLocal(local.Path(), {"big.bin"});
    // Returns while the job is still running; the test then watches it from outside.
    window.UploadFiles();
    const auto jobs = window.TransmitManager().Running();
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The job changes the disk while the test reads it, so each look takes the disk's
            // lock.
            auto lock = window.Disk().Lock();
            UNITEFILE* file = DiskFile("big.bin");
            return file && file->ZibCount() > 0;
        },
        20000));
    jobs[0]->Pause();  // held between two chunks of its piece until the exit cancels it
    window.show();
    // The first attempt to close is answered with No, and the one job must still be there
    // afterwards.
    Prompts().answers = {false};
    EXPECT_FALSE(window.close()) << "the transfers go on";
    EXPECT_EQ(window.TransmitManager().Count(), 1);

    const std::string path = (local.Path() / "disk.TSD").string();
    // The replies for the second attempt: Yes to ending the transfers, then save, then the name of
    // the file.
    Prompts().answers = {true};
    Prompts().choices = {0};
    Prompts().saveFiles = {QString::fromStdString(path)};
    // Made just before the second attempt, so the list holds only boxes that this closing shows.
    const WaitBoxSpy boxes;
    EXPECT_TRUE(window.close());
    EXPECT_EQ(boxes.shown, QStringList({"전송중인 작업을 취소하고 있습니다..."}));
    // The box must be gone altogether, not merely hidden.
    EXPECT_EQ(window.findChild<QProgressDialog*>("ServerWait"), nullptr);
    EXPECT_EQ(window.TransmitManager().Count(), 0);
    EXPECT_EQ(window.TransmitAbout()->topLevelItemCount(), 0);
    ZIBDISK saved;
    saved.Load(path);
    // Saving has to come after the jobs have ended: a piece recorded later would be in the
    // window's disk but not in the file.
    EXPECT_EQ(saved.FileImage(), window.Disk().FileImage()) << "every piece the jobs left";
    // Each piece the saved disk lists must lie whole on its account's server, so a piece cut off
    // by the cancelling may not be listed.
    for (int32_t i = 0; i < saved.FileCount(); ++i) {
        for (const auto& piece : saved.GetUniteFile(i)->Zibs) {
            const fs::path stored =
                server.Home(piece->ZibIndex == 0 ? "alice" : "bob") / piece->Name().str();
            ASSERT_TRUE(fs::exists(stored)) << piece->Name();
            EXPECT_EQ(static_cast<int64_t>(fs::file_size(stored)), piece->Size) << piece->Name();
        }
    }
}

// The page "복구 암호" sets the passphrase and saves; the copies then run beside the window,
// which tells in its status bar how they went, a failure too, and never in a box.
TEST_F(DiskCommands, TheRecoveryPageStartsCopiesThatLeaveTheWindowFree) {
    // This holds for the whole process, so it is taken back at the end of the test.
    setenv("TESSRA_RECOVERY_COST", "minimal", 1);
    ScriptedFtpServer server({AccountSpec{.user = "a", .password = "pw"}});
    ZIBDISK made;
    *made.AddZib() = Account(server.Host(), "a", "pw");
    const QString path = PathOf("kept.TSD");
    made.Save(path.toStdString());
    ASSERT_TRUE(Open(path));
    const fs::path copy = server.Home("a") / kCopyName;
    // Types the passphrase twice and presses the page's own button. That button does the work at
    // once, so the dialog can then be closed with reject().
    const auto setPassphrase = [&](const QString& passphrase, const QString& again) {
        WhenShown<TZibDiskAbout>(forms->ZibDiskAbout, [=](TZibDiskAbout& d) {
            EXPECT_EQ(d.Pages->tabText(2), "복구 암호");
            d.RecoveryPassphrase->setText(passphrase);
            d.RecoveryAgain->setText(again);
            d.RecoveryButton->click();
            d.reject();
        });
        Action("MainMenuSet")->trigger();
    };
    auto* panel = Main().statusBar()->findChild<QLabel*>(QStringLiteral("RecoveryPanel"));
    ASSERT_NE(panel, nullptr);

    // A mismatch sets no passphrase, and its warning is the only one this test may raise.
    setPassphrase("heron-1", "heron-2");
    EXPECT_EQ(Prompts().warnings, QStringList{"두 복구 암호가 다릅니다."});
    EXPECT_FALSE(Disk().Recovery.Set());

    setPassphrase("heron-1", "heron-1");
    // The copy is made in the background; generation 1 on one account is what the panel shows when
    // it is done.
    ASSERT_TRUE(WaitUntil([&] { return panel->text().contains("1세대: 계정 1곳"); }))
        << panel->text().toStdString();
    // Reads the copy back without the window, with just the account and the passphrase, and
    // compares it below with the file on disk byte for byte.
    const MapFiles map =
        RecoverNewest(Account(server.Host(), "a", "pw"), "heron-1", path.toStdString() + ".new");
    EXPECT_EQ(map.DiskFile, ReadFile(path.toStdString()));
    EXPECT_EQ(map.Generation, 1);

    // "디스크 복구" writes the disk anew from the copy, then opens it.
    const QString recovered = PathOf("recovered.TSD");
    Prompts().saveFiles << recovered;
    auto* filler = new QTimer(&Main());
    // WhenShown needs the dialog beforehand, and this form is not at hand before the menu opens
    // it. So the timer looks for whichever modal widget is active and waits until it is a
    // TRecoverForm.
    QObject::connect(filler, &QTimer::timeout, filler, [&server, filler] {
        auto* form = dynamic_cast<TRecoverForm*>(QApplication::activeModalWidget());
        if (!form) return;
        filler->stop();
        filler->deleteLater();
        form->Host->setText(QString::fromStdString(server.Host()));
        form->User->setText("a");
        form->Password->setText("pw");
        form->Passphrase->setText("heron-1");
        form->accept();
    });
    filler->start(5);
    Action("MainMenuRecover")->trigger();
    EXPECT_EQ(Main().DiskFileName(), recovered);
    EXPECT_EQ(ReadFile(recovered.toStdString()), map.DiskFile);
    ASSERT_EQ(Prompts().informations.size(), 1);
    EXPECT_TRUE(Prompts().informations[0].contains("1세대"))
        << Prompts().informations[0].toStdString();
    EXPECT_TRUE(Disk().Recovery.Set()) << "the key came back with the side file";

    // The server is down, yet saving the disk must still succeed; only the copy fails, and that
    // shows in the panel alone.
    server.Kill();
    Disk().NewDirectory("later", Disk().Root());
    ASSERT_TRUE(Main().SaveDisk());
    ASSERT_TRUE(WaitUntil([&] { return panel->text().contains("에러"); }))
        << panel->text().toStdString();
    // That one is the warning about the two different passphrases from the start of the test.
    EXPECT_EQ(Prompts().warnings.size(), 1) << "the failure is not a message box";

    // Up again, because turning recovery off has to reach the server to delete the copy there.
    server.Restart();
    WhenShown<TZibDiskAbout>(forms->ZibDiskAbout, [](TZibDiskAbout& d) {
        d.RecoveryOffButton->click();
        d.reject();
    });
    Action("MainMenuSet")->trigger();
    EXPECT_FALSE(Disk().Recovery.Set());
    // Checked without waiting: unlike the copying, the deletion must be finished when the dialog
    // has closed.
    EXPECT_FALSE(fs::exists(copy));
    unsetenv("TESSRA_RECOVERY_COST");
}

}  // namespace
}  // namespace tessra::test
