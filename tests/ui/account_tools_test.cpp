// The account tools, real widgets against the scripted FTP server.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <ctime>
#include <filesystem>

#include "support/ftp_servers.h"
#include "support/test_files.h"
#include "ui/forms.h"
#include "ui/main_form.h"
#include "ui/zib_about_form.h"
#include "ui/zib_check_form.h"
#include "ui/zib_cleaner_form.h"
#include "ui/zib_edit_form.h"
#include "ui/zibs_about_form.h"
#include "ui_support.h"

namespace tessra::test {
namespace {

// Three accounts live on one scripted server, in the order alice 0, bob 1, carol 2, and the tests
// use those numbers directly as disk indexes and list rows. The members are built before the
// constructor body, so the server has its address by the time AddAccount asks for it.
class AccountTools : public ::testing::Test {
  protected:
    AccountTools() {
        // Prompts() is shared by the tests, so the messages and scripted answers of an earlier one
        // are dropped before this one counts its own.
        Prompts().Forget();
        for (const char* user : {"alice", "bob", "carol"}) AddAccount(server.Host(), user, "pw");
        Main().FormActivate();
    }

    // Writes the record straight into the disk, past the editor and its check for duplicates,
    // which is how the cleaner test gets a second record of alice's account. A form that is
    // already filled does not learn of it until its next FormActivate.
    ZIB& AddAccount(const std::string& host, const std::string& user, const std::string& pw) {
        ZIB& zib = *Disk().AddZib();
        zib.Host = host;
        zib.User = user;
        zib.Password = pw;
        return zib;
    }
    TMainForm& Main() { return *forms->MainForm; }
    ZIBDISK& Disk() { return Main().Disk(); }

    // A wrong password for bob gets the reply the controller knows.
    ScriptedFtpServer server{
        {AccountSpec{.user = "alice", .password = "pw", .listDots = true},
         AccountSpec{.user = "bob", .password = "pw", .loginFailureReply = "Login incorrect."},
         AccountSpec{.user = "carol", .password = "pw"}}};
    // Declared after the server, so the windows are destroyed first and the server outlives
    // whatever they still have connected to it.
    std::unique_ptr<Forms> forms = CreateForms(Prompts());
};

class AccountEditor : public AccountTools {
  protected:
    // The base constructor has added the three accounts by now, so activating the editor here
    // lists them in disk order.
    AccountEditor() { editor.FormActivate(); }

    void Type(const QString& host, const QString& user, const QString& quota, int unit) {
        editor.HostEdit->setText(host);
        editor.UserEdit->setText(user);
        editor.PasswordEdit->setText("secret");
        editor.PasswordAgainEdit->setText("secret");
        editor.QuotaEdit->setText(quota);
        editor.UnitSelect->setCurrentIndex(unit);
        editor.FolderEdit->setText("/");  // given: Add asks no server to choose one
    }
    void Select(int row) { editor.ZibList->setCurrentItem(editor.ZibList->topLevelItem(row)); }

    TZibEdit& editor = *forms->ZibEdit;
};

TEST_F(AccountEditor, QuotasAreStoredInBytesAndShownInTheLargestWholeUnit) {
    // The stored column is the number shifted by its unit: "100" in MB is 100 times 1048576, or
    // 104857600. The last row is the greatest 4-byte number in MB; it is widened to 64 bits before
    // the shift, because the product no longer fits into 32. Zero and a negative number are
    // accepted as well.
    const struct {
        const char* text;
        int unit;  // 0 Byte, 1 KB, 2 MB
        int64_t stored;
        const char* shown;
        const char* shownUnit;
    } quotas[] = {
        {"100", 2, 104857600, "100", "MB"},
        {"1536", 1, 1572864, "1572864", "Byte"},
        {"2048", 0, 2048, "2", "KB"},
        {"1000", 0, 1000, "1000", "Byte"},
        {"0", 2, 0, "0", "Byte"},
        {"-5", 0, -5, "-5", "Byte"},
        {"2147483647", 2, int64_t{2147483647} << 20, "2147483647", "MB"},
    };
    for (const auto& q : quotas) {
        SCOPED_TRACE(q.text);
        // The new account is appended, so the count before the click is its index after it. The
        // same number goes into the host name, which keeps one round from being refused as a
        // duplicate of another.
        const int row = Disk().ServerCount();
        Type("host" + QString::number(row), "me", q.text, q.unit);
        editor.AddButton->click();
        // Stops the test when nothing was added, since the record read next would not be there.
        ASSERT_EQ(Disk().ServerCount(), row + 1);
        const ZIB& zib = *Disk().GetZib(row);
        EXPECT_EQ(zib.Quota, q.stored);
        EXPECT_EQ(zib.Host, "host" + std::to_string(row));
        EXPECT_EQ(zib.Password, "secret");
        EXPECT_TRUE(editor.PasswordEdit->text().isEmpty());
        editor.CancelButtonClick();
        Select(row);
        EXPECT_EQ(editor.QuotaEdit->text(), q.shown);
        EXPECT_EQ(editor.UnitSelect->currentText(), q.shownUnit);
        EXPECT_EQ(editor.PasswordEdit->text(), "secret");
    }
    // Zero and -5 went through the same conversion without an error, so a number is refused for
    // its form or its range and not for its sign.
    EXPECT_TRUE(Prompts().errors.isEmpty());

    // Text that is no 4-byte whole number adds and changes nothing.
    for (const char* text : {"abc", "", "1.5", "2147483648"}) {
        const int count = Disk().ServerCount();
        // The change button needs a selected row. With alice selected, both buttons get as far as
        // reading the quota, and each reports the bad text once: four texts and two buttons give
        // the eight errors expected below. 2147483648 is one more than a 4-byte number can hold.
        Select(0);
        Type("other", "x", text, 0);
        editor.AddButton->click();
        editor.EditButton->click();
        EXPECT_EQ(Disk().ServerCount(), count);
        EXPECT_EQ(Disk().GetZib(0)->User, "alice");
    }
    EXPECT_EQ(
        Prompts().errors,
        QStringList({"'abc' is not a valid integer value", "'abc' is not a valid integer value",
                     "'' is not a valid integer value", "'' is not a valid integer value",
                     "'1.5' is not a valid integer value", "'1.5' is not a valid integer value",
                     "'2147483648' is not a valid integer value",
                     "'2147483648' is not a valid integer value"}));
}

// FileZilla's site list: what can be an account is added at the quota typed, after a preview
// that also names what is left out and why; the password comes out of its base64, and an
// imported account logs in.
TEST_F(AccountEditor, ImportsFileZillaSitesAfterAPreview) {
    ASSERT_EQ(Disk().DeleteZib(2), 0);  // carol comes back from the file
    editor.FormActivate();
    const int port = server.Port();
    TempDir files;
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<FileZilla3 version="3.63.1" platform="*nix">
  <Servers>
    <Server><Host>127.0.0.1</Host><Port>)" +
                            std::to_string(port) + R"(</Port><Protocol>0</Protocol>
      <Type>0</Type><User>carol</User><Pass encoding="base64">cHc=</Pass><Logontype>1</Logontype>
      <Name>캐롤</Name></Server>
    <Folder expanded="1">work
      <Server><Host>127.0.0.1</Host><Port>)" +
                            std::to_string(port) + R"(</Port><Protocol>0</Protocol>
        <User>alice</User><Pass encoding="base64">cHc=</Pass><Logontype>1</Logontype>
        <Name>same as alice</Name></Server>
      <Folder>deep
        <Server><Host>files.example.org</Host><Port>990</Port><Protocol>4</Protocol>
          <User>tls</User><Pass>plain words</Pass><Logontype>1</Logontype><Name>tls</Name></Server>
        <Server><Host>sftp.example.org</Host><Port>22</Port><Protocol>1</Protocol>
          <User>s</User><Pass encoding="base64">eA==</Pass><Logontype>1</Logontype><Name>sftp</Name></Server>
        <Server><Host>ask.example.org</Host><Port>21</Port><Protocol>0</Protocol>
          <User>asked</User><Logontype>3</Logontype><Name>asks</Name></Server>
      </Folder>
    </Folder>
  </Servers>
</FileZilla3>
)";
    WriteFile(files.Path() / "sitemanager.xml", xml);
    WriteFile(files.Path() / "broken.xml", "<FileZilla3><Servers>");

    editor.QuotaEdit->setText("3");
    editor.UnitSelect->setCurrentIndex(2);  // MB
    Prompts().openFiles = {QString::fromStdString((files.Path() / "broken.xml").string())};
    editor.ImportButton->click();
    ASSERT_EQ(Prompts().warnings.size(), 1);
    EXPECT_TRUE(Prompts().warnings[0].startsWith("가져올 수 없습니다: "));
    EXPECT_EQ(Disk().ServerCount(), 2);

    // Declined at the preview: nothing is added.
    const QString host = QString::fromStdString(server.Host());
    Prompts().Forget();
    Prompts().openFiles = {QString::fromStdString((files.Path() / "sitemanager.xml").string())};
    Prompts().answers = {false};
    editor.ImportButton->click();
    ASSERT_EQ(Prompts().questions.size(), 1);
    EXPECT_EQ(Prompts().questions[0],
              "가져오기: 추가할 계정 2개 (할당용량 3072KB, 조각 폴더 /):\n"
              "  캐롤 - carol@" +
                  host +
                  "\n"
                  "  work/deep/tls - tls@ftpes://files.example.org:990\n\n"
                  "추가하지 않는 사이트:\n"
                  "  work/same as alice - alice@" +
                  host +
                  " (이미 등록됨)\n"
                  "  work/deep/sftp - s@sftp.example.org:22 (FTP가 아닌 프로토콜)\n"
                  "  work/deep/asks - asked@ask.example.org (저장된 암호 없음)");
    EXPECT_EQ(Disk().ServerCount(), 2);

    Prompts().Forget();
    Prompts().openFiles = {QString::fromStdString((files.Path() / "sitemanager.xml").string())};
    editor.ImportButton->click();
    ASSERT_EQ(Disk().ServerCount(), 4);
    const ZIB& carol = *Disk().GetZib(2);
    EXPECT_EQ(carol.Host, server.Host());
    EXPECT_EQ(carol.User, "carol");
    EXPECT_EQ(carol.Password, "pw");
    EXPECT_EQ(carol.Quota, 3 * 1024 * 1024);
    EXPECT_EQ(Disk().GetZib(3)->Password, "plain words");
    EXPECT_EQ(editor.ZibList->topLevelItemCount(), 4);
    Prompts().Forget();
    TestAccount(&editor, Disk(), carol, Prompts());
    EXPECT_EQ(Prompts().informations.size(), 1);
    EXPECT_TRUE(Prompts().informations.value(0).startsWith("계정편집: 정상"))
        << Prompts().warnings.join("\n").toStdString();
}

TEST_F(AccountEditor, AddRefusesTheSameHostAndIdAndSumsUpTheQuotas) {
    const QString host = QString::fromStdString(server.Host());
    Type(" " + host + " ", "bob ", "1", 2);  // blanks around are trimmed
    editor.AddButton->click();
    EXPECT_EQ(Prompts().informations, QStringList({"계정편집: 동일한 서버가 이미 등록되었습니다"}));
    EXPECT_EQ(Disk().ServerCount(), 3);

    Type(host, "dave", "100", 2);
    editor.AddButton->click();
    Type("Example.org", "bob", "100", 2);
    editor.AddButton->click();
    // One server account however its host is written: case, the default port.
    Prompts().Forget();
    Type("example.org:21", "bob", "100", 2);
    editor.AddButton->click();
    EXPECT_EQ(Prompts().informations, QStringList({"계정편집: 동일한 서버가 이미 등록되었습니다"}));
    Type("example.org", "eve", "100", 2);
    editor.AddButton->click();
    EXPECT_EQ(Disk().ServerCount(), 6);
    EXPECT_EQ(Column(*editor.ZibList, 1),
              QStringList({"alice", "bob", "carol", "dave", "bob", "eve"}));
    // Nor may a change make two records of one server account.
    Select(5);
    Type("EXAMPLE.ORG", "bob", "100", 2);
    editor.EditButton->click();
    EXPECT_EQ(Prompts().informations.size(), 2);
    EXPECT_EQ(Disk().GetZib(5)->User, "eve");
    EXPECT_EQ(editor.AboutLabel->text(), "서버수:6   총용량:300.0 MB (314572800Byte)   ");

    editor.ZibList->clearSelection();
    editor.EditButton->click();
    EXPECT_EQ(Prompts().informations.last(), "계정편집: 서버를 선택하지 않았습니다");

    Select(5);
    Type("example.net", "eve", "3", 1);
    editor.TrustSelect->setCurrentIndex(3);
    editor.EditButton->click();
    EXPECT_EQ(Disk().GetZib(5)->Host, "example.net");
    EXPECT_EQ(Disk().GetZib(5)->User, "eve");
    EXPECT_EQ(Disk().GetZib(5)->Quota, 3072);
    EXPECT_EQ(Disk().GetZib(5)->Trust, 3);
    EXPECT_EQ(editor.ZibList->topLevelItem(5)->text(3), "못믿음");

    for (int i = 0; i < 6; ++i) {
        Select(0);
        editor.DelButton->click();
    }
    EXPECT_EQ(Disk().ServerCount(), 0);
    EXPECT_EQ(editor.AboutLabel->text(), "서버수:0   총용량:0 B (0Byte)   ");

    // "Cancel" empties the form; "닫기" closes the editor.
    EXPECT_EQ(editor.CloseButton->text(), "닫기");
    editor.show();
    editor.CloseButton->click();
    EXPECT_FALSE(editor.isVisible());
}

TEST_F(AccountEditor, DeleteKeepsPiecesOnTheirAccountsAndRefusesAccountsInUse) {
    // The file's two pieces lie on accounts 1 and 2, bob and carol. Alice holds none, so hers is
    // the account that may be deleted.
    UNITEFILE* file = Disk().NewUniteFile("f", "", 2, "");
    Disk().NewZibFile(file, 1, "f10.ZIB", 1);
    Disk().NewZibFile(file, 2, "f20.ZIB", 1);

    Select(0);
    Prompts().answers = {false};  // the user thinks better of it
    editor.DelButton->click();
    EXPECT_EQ(Disk().ServerCount(), 3);
    // The one scripted answer was used up by the first click, so this question is agreed to.
    editor.DelButton->click();
    EXPECT_EQ(
        Prompts().questions.last(),
        QString::fromStdString("계정삭제: " + server.Host() + "-alice 계정을 삭제하시겠습니까?"));
    EXPECT_EQ(Column(*editor.ZibList, 1), QStringList({"bob", "carol"}));
    // Pieces name their account by index. With alice gone, bob moves from 1 to 0 and carol from 2
    // to 1, and the pieces' indexes have to move with them, or the first piece would now point at
    // carol.
    EXPECT_EQ(Disk().GetZib(file->Zibs[0]->ZibIndex)->User, "bob");
    EXPECT_EQ(Disk().GetZib(file->Zibs[1]->ZibIndex)->User, "carol");

    // Row 0 is bob now, whose account holds a piece.
    Select(0);
    const qsizetype asked = Prompts().questions.size();
    editor.DelButton->click();
    EXPECT_EQ(Prompts().warnings, QStringList({"사용중인계정이라 삭제할수 없습니다"}));
    EXPECT_EQ(Prompts().questions.size(), asked);  // refused before any question
    EXPECT_EQ(Column(*editor.ZibList, 1), QStringList({"bob", "carol"}));

    // A running job holds its account: it is neither changed nor deleted under it.
    ZIB& held = AddAccount("held.example", "job", "pw");
    // The held account was added past the editor; activating again lists it as row 2, after bob
    // and carol.
    editor.FormActivate();
    // Marks the account as used by a job until the Release at the end. It holds no piece, so the
    // refusals below come from the hold alone.
    Disk().Hold(&held);
    Select(2);
    Type("moved.example", "job", "1", 0);
    editor.EditButton->click();
    editor.DelButton->click();
    EXPECT_EQ(Prompts().questions.size(), asked);
    EXPECT_EQ(held.Host, "held.example");
    EXPECT_EQ(Disk().ServerCount(), 3);
    // The first warning belongs to bob's refusal above and is skipped. The change and the deletion
    // each add one, with different words.
    EXPECT_EQ(Prompts().warnings.mid(1), QStringList({"작업중인계정이라 바꿀수 없습니다",
                                                      "사용중인계정이라 삭제할수 없습니다"}));
    Disk().Release(&held);
}

TEST_F(AccountEditor, TheTestButtonLogsInWithWhatTheEditsHold) {
    const QString host = QString::fromStdString(server.Host());
    for (const char* password : {"pw", "wrong"}) {
        Type(host, "bob", "1", 2);
        editor.PasswordEdit->setText(password);
        editor.TestButton->click();
    }
    // It says what it proved, and the room and entries tessra-cli account-check prints.
    EXPECT_EQ(Prompts().informations,
              QStringList({"계정편집: 정상\n확인한 것: 로그인, 조각 폴더, 쓰기, 용량\n"
                           "조각 폴더: /\n남은 용량: 1.0 MB\n항목: 0/100000"}))
        << Prompts().informations.join("|").toStdString();
    EXPECT_EQ(Prompts().warnings, QStringList({"Password가 잘못되었습니다"}));
    EXPECT_EQ(Disk().ServerCount(), 3);
}

// The host field is written "host" or "host:port"; the editor shows the two apart and joins
// them on save, 21 written by leaving it out and IPv6 addresses in brackets.
TEST_F(AccountEditor, ThePortHasAFieldOfItsOwn) {
    const struct {
        const char* host;
        int port;
        const char* stored;
        const char* shownHost;  // when selected again
        int shownPort;
    } places[] = {
        {"ftp.example.org", 2121, "ftp.example.org:2121", "ftp.example.org", 2121},
        {"plain.example.org", 21, "plain.example.org", "plain.example.org", 21},
        {"typed.example.org:990", 21, "typed.example.org:990", "typed.example.org", 990},
        {"::1", 2121, "[::1]:2121", "::1", 2121},
        {"[fe80::1]", 21, "fe80::1", "fe80::1", 21},
        {"ftpes://tls.example.org", 8021, "ftpes://tls.example.org:8021", "ftpes://tls.example.org",
         8021},
    };
    for (const auto& p : places) {
        SCOPED_TRACE(p.host);
        const int row = Disk().ServerCount();
        Type(p.host, "me", "1", 2);
        editor.PortEdit->setValue(p.port);
        editor.AddButton->click();
        ASSERT_EQ(Disk().ServerCount(), row + 1);
        EXPECT_EQ(Disk().GetZib(row)->Host, p.stored);
        editor.CancelButtonClick();
        EXPECT_EQ(editor.PortEdit->value(), 21);
        Select(row);
        EXPECT_EQ(editor.HostEdit->text(), p.shownHost);
        EXPECT_EQ(editor.PortEdit->value(), p.shownPort);
    }
    // A change of the port alone is a change of the account; the same port again is the
    // account already there.
    Select(3);
    editor.PortEdit->setValue(2200);
    editor.EditButton->click();
    EXPECT_EQ(Disk().GetZib(3)->Host, "ftp.example.org:2200");
    Type("ftp.example.org", "me", "1", 2);
    editor.PortEdit->setValue(2200);
    editor.AddButton->click();
    EXPECT_EQ(Prompts().informations.last(), "계정편집: 동일한 서버가 이미 등록되었습니다");
    // A host that cannot be read is refused before anything is stored or asked.
    const int count = Disk().ServerCount();
    Type("[::1", "me", "1", 2);
    editor.AddButton->click();
    EXPECT_EQ(Disk().ServerCount(), count);
    EXPECT_EQ(Prompts().warnings, QStringList({"서버 주소를 읽을 수 없습니다: [::1"}));

    // The test logs in at the port the field holds.
    const ServerPlace served = SplitServerPlace(server.Host()).value();
    Type(QString::fromStdString(served.Host), "alice", "1", 2);
    editor.PasswordEdit->setText("pw");
    editor.PasswordAgainEdit->setText("pw");
    editor.PortEdit->setValue(served.Port);
    editor.TestButton->click();
    EXPECT_TRUE(Prompts().informations.last().startsWith("계정편집: 정상\n"))
        << Prompts().informations.last().toStdString();
}

// Where "/" is the machine's whole file system, an empty folder becomes the one the log-in
// lands in; an account that holds pieces keeps its folder, where they are.
TEST_F(AccountEditor, AnEmptyFolderIsChosenOnTheServerAndAnAccountInUseKeepsItsFolder) {
    VsftpdServer system("", VsftpdLayout::NotChrooted);
    const QString home = QString::fromStdString(system.Home().string());
    Type(QString::fromStdString(system.Host()), QString::fromStdString(system.User()), "10", 2);
    editor.PasswordEdit->setText(QString::fromStdString(system.Password()));
    editor.PasswordAgainEdit->setText(editor.PasswordEdit->text());
    editor.FolderEdit->clear();
    editor.AddButton->click();
    ASSERT_EQ(Disk().ServerCount(), 4);
    EXPECT_EQ(Disk().GetZib(3)->Folder, home.toStdString());
    EXPECT_EQ(Prompts().informations, QStringList({"계정편집: 조각 폴더: " + home +
                                                   " (\"/\"는 서버 시스템의 루트입니다)"}));
    Select(3);
    EXPECT_EQ(editor.FolderEdit->text(), home);
    editor.TestButton->click();
    EXPECT_TRUE(Prompts().informations.last().startsWith(
        "계정편집: 정상\n확인한 것: 로그인, 조각 폴더, 쓰기, 용량\n조각 폴더: " + home +
        "\n남은 용량: 10.0 MB\n항목: "))
        << Prompts().informations.last().toStdString();
    editor.FolderEdit->setText("/");
    editor.TestButton->click();
    // A failed step names what the steps before it proved.
    EXPECT_TRUE(Prompts().warnings.last().startsWith("조각 폴더에 쓸 수 없습니다"))
        << Prompts().warnings.last().toStdString();
    EXPECT_TRUE(Prompts().warnings.last().endsWith("\n확인한 것: 로그인, 조각 폴더"))
        << Prompts().warnings.last().toStdString();

    UNITEFILE* file = Disk().NewUniteFile("f", "", 1, "");
    Disk().NewZibFile(file, 3, "f00.ZIB", 1);
    editor.EditButton->click();
    EXPECT_EQ(Prompts().warnings.last(), "조각이 있는 계정의 조각 폴더는 바꿀 수 없습니다");
    EXPECT_EQ(Disk().GetZib(3)->Folder, home.toStdString());
    Select(0);
    editor.FolderEdit->setText("/www/");
    editor.EditButton->click();
    EXPECT_EQ(Disk().GetZib(0)->Folder, "/www") << "an account without pieces takes a new one";
}

TEST_F(AccountEditor, ClosingRebuildsTheAccountBranchFromItsTopNode) {
    Main().Browser().SelectNode(Main().Browser().AccountsNode());
    // The current node is one of the children that the rebuild replaces, so closing the editor has
    // to move the selection up to the branch itself.
    Main().Browser().SelectNode(Main().Browser().AccountsNode()->child(1));
    Type("new.example", "zed", "1", 2);
    editor.AddButton->click();
    editor.reject();
    EXPECT_EQ(Main().Browser().CurrentNode(), Main().Browser().AccountsNode());
    // Three accounts of the fixture and the new one, which comes last as it does on the disk. The
    // child is checked by index next, so a wrong count stops the test here.
    ASSERT_EQ(Main().Browser().AccountsNode()->childCount(), 4);
    EXPECT_EQ(Main().Browser().AccountsNode()->child(3)->text(0), "new.example-zed");
    EXPECT_TRUE(editor.HostEdit->text().isEmpty());
    EXPECT_TRUE(editor.QuotaEdit->text().isEmpty());
    EXPECT_EQ(editor.UnitSelect->currentText(), "MB");
}

// Every text the label showed while work ran, each change once.
class LabelTrail {
  public:
    // The label is sampled and not hooked: a timer of zero fires whenever the event loop turns.
    // The first text is noted at once, before any work. A text that is replaced before the loop
    // runs again is not seen, so the work has to process events after each change.
    explicit LabelTrail(const QLabel& label) : label_(label) {
        Note();
        QObject::connect(&timer_, &QTimer::timeout, [this] { Note(); });
        timer_.start(0);
    }
    // Notes once more before answering, because the last text may have been set after the timer's
    // last turn.
    QStringList Texts() {
        Note();
        return texts_;
    }

  private:
    void Note() {
        if (texts_.isEmpty() || texts_.last() != label_.text()) texts_ << label_.text();
    }
    // A reference, so the label must outlive the trail.
    const QLabel& label_;
    QTimer timer_;
    QStringList texts_;
};

TEST_F(AccountTools, TheCheckLogsInToEachAccountInTurn) {
    TZibCheck& check = *forms->ZibCheck;
    Disk().GetZib(1)->Password = "wrong";
    check.FormActivate();
    EXPECT_EQ(Column(*check.ServerList, 6), QStringList({"UnKnown", "UnKnown", "UnKnown"}));
    EXPECT_EQ(check.Status->text(), "대기중..");

    LabelTrail trail(*check.Status);
    check.CheckButton->click();
    EXPECT_EQ(Column(*check.ServerList, 1), QStringList({"alice", "bob", "carol"}));
    EXPECT_EQ(Column(*check.ServerList, 6),
              QStringList({"정상", "Password가 잘못되었습니다", "정상"}));
    EXPECT_EQ(trail.Texts(),
              QStringList({"대기중..", "0번째 서버체크중....", "1번째 서버체크중....",
                           "2번째 서버체크중....", "검사종료"}));
    EXPECT_TRUE(check.isEnabled());
    // Not only logged in: a probe was stored, sized and deleted in the piece folder.
    const std::vector<std::string> verbs = server.Commands("carol");
    for (const char* verb : {"CWD", "STOR", "SIZE", "DELE", "MLSD"})
        EXPECT_NE(std::find(verbs.begin(), verbs.end(), verb), verbs.end()) << verb;
    EXPECT_TRUE(std::filesystem::is_empty(server.Home("carol")));
}

// "정상" only for an account that took the probe: a read-only "/" fails at that step, and a
// machine's "/" gives the account the folder its log-in lands in.
TEST_F(AccountTools, TheCheckProvesEachAccountCanStoreAndChoosesAFreshAccountsFolder) {
    VsftpdServer system("", VsftpdLayout::NotChrooted);
    VsftpdServer readOnly("", VsftpdLayout::ReadOnlyHome);
    for (const VsftpdServer* server : {&system, &readOnly})
        AddAccount(server->Host(), server->User(), server->Password()).Quota = 1 << 20;
    TZibCheck& check = *forms->ZibCheck;
    check.FormActivate();
    check.CheckButton->click();
    const QStringList states = Column(*check.ServerList, 6);
    ASSERT_EQ(states.size(), 5);
    EXPECT_EQ(states[3], "정상");
    EXPECT_TRUE(states[4].startsWith("조각 폴더에 쓸 수 없습니다 (")) << states[4].toStdString();
    // Beside each state, what was proved, and the folder, room and entries as tessra-cli
    // account-check prints them.
    EXPECT_EQ(Column(*check.ServerList, 2),
              QStringList({"로그인, 조각 폴더, 쓰기, 용량", "로그인, 조각 폴더, 쓰기, 용량",
                           "로그인, 조각 폴더, 쓰기, 용량", "로그인, 조각 폴더, 쓰기, 용량",
                           "로그인, 조각 폴더"}));
    EXPECT_EQ(Column(*check.ServerList, 3).at(3), QString::fromStdString(system.Home().string()));
    EXPECT_EQ(Column(*check.ServerList, 4), QStringList({"0 B", "0 B", "0 B", "1.0 MB", ""}));
    EXPECT_EQ(Column(*check.ServerList, 5),
              QStringList({"0/100000", "0/100000", "0/100000", "0/100000", ""}));
    EXPECT_EQ(Disk().GetZib(3)->Folder, system.Home().string());
    EXPECT_EQ(Disk().GetZib(4)->Folder, "") << "its log-in lands in \"/\"";
    EXPECT_EQ(Disk().GetZib(0)->Folder, "");
}

TEST_F(AccountTools, AccountInformationMeasuresTheAccountAndLetsTheAdminChangeItsPassword) {
    WriteFile(server.Home("bob") / "docs" / "a.txt", "abc");
    WriteFile(server.Home("bob") / "docs" / "deep" / "b.txt", "de");
    WriteFile(server.Home("bob") / "top.bin", "0123456789");
    ZIB& bob = *Disk().GetZib(1);
    bob.Quota = 1048576;
    bob.Trust = 2;
    TZibAbout& about = *forms->ZibAbout;
    about.Account = &bob;
    about.FormActivate();
    EXPECT_EQ(about.Server->text().toStdString(), server.Host());
    EXPECT_EQ(about.User->text(), "bob");
    EXPECT_EQ(about.Password->text(), "pw");
    EXPECT_EQ(about.Trust->text(), "잘모르겠다");
    EXPECT_EQ(about.DirectoryCount->text(), "2");
    EXPECT_EQ(about.FileCount->text(), "3");
    EXPECT_EQ(about.MaxSize->text(), "1024KB(1048576byte)");
    EXPECT_EQ(about.UseSize->text(), "0KB(15byte)");
    EXPECT_EQ(about.Surveyed->text(), "-") << "no job has listed its piece folder yet";
    EXPECT_FALSE(about.System->text().isEmpty());
    EXPECT_EQ(about.Status->text(), "정상");
    EXPECT_TRUE(about.OkButton->isEnabled());

    // A typed password is tried on a connection of its own before OK stores it: the one
    // the measure left logged in would not try it.
    for (const char* password : {"wrong", "pw"}) {
        about.Password->setText(password);
        about.TestButton->click();
    }
    EXPECT_EQ(Prompts().warnings, QStringList({"Password가 잘못되었습니다"}));
    EXPECT_EQ(Prompts().informations,
              QStringList({"계정정보: 정상\n확인한 것: 로그인, 조각 폴더, 쓰기, 용량\n"
                           "조각 폴더: /\n남은 용량: 1.0 MB\n항목: 5/100000"}))
        << Prompts().informations.join("|").toStdString();
    EXPECT_EQ(bob.Password, "pw");

    about.Password->setText("new");
    about.accept();
    EXPECT_EQ(bob.Password, "new");

    // A failed log-in shows its reason and nothing measured, and still when the room was.
    std::tm surveyed{};
    surveyed.tm_year = 126;
    surveyed.tm_mon = 4;
    surveyed.tm_mday = 1;
    surveyed.tm_hour = 15;
    surveyed.tm_min = 4;
    surveyed.tm_isdst = -1;
    bob.Surveyed.At = std::mktime(&surveyed);
    about.FormActivate();
    EXPECT_EQ(about.Surveyed->text(), "2026-05-01 오후 3:04:00");
    EXPECT_EQ(about.Status->text(), "Password가 잘못되었습니다");
    EXPECT_EQ(about.FileCount->text(), "0");
    EXPECT_EQ(about.UseSize->text(), "0KB(0byte)");

    Disk().Permission = Write;
    about.Account = Disk().GetZib(0);
    about.FormActivate();
    EXPECT_FALSE(about.OkButton->isEnabled());
    about.Password->setText("changed");
    about.accept();
    EXPECT_EQ(Disk().GetZib(0)->Password, "pw");
}

TEST_F(AccountTools, TheSummaryAddsUpTheAccountsThatAnswer) {
    for (const char* user : {"alice", "carol"}) WriteFile(server.Home(user) / "x.bin", Bytes(2048));
    const int32_t trusts[] = {0, 4, 2};
    for (int32_t i = 0; i < 3; ++i) {
        Disk().GetZib(i)->Quota = 1048576;
        Disk().GetZib(i)->Trust = trusts[i];
    }
    Disk().GetZib(1)->Password = "wrong";
    TZibsAbout& about = *forms->ZibsAbout;
    LabelTrail trail(*about.Status);
    about.FormActivate();
    const QString host = QString::fromStdString(server.Host());
    EXPECT_EQ(trail.Texts().mid(1),
              QStringList({host + "-alice확인중", host + "-bob확인중", host + "-carol확인중",
                           "1개의 서버에서 에러가 발생했습니다. 서버를 "
                           "검사 해주세요"}));
    EXPECT_EQ(about.ServerCount->text(), "3");
    EXPECT_EQ(about.ServerSpace->text(), "2048KB(2097152byte)");
    EXPECT_EQ(about.UseSpace->text(), "4KB(4096byte)");
    QStringList counts;
    for (QLabel* label : about.Servers) counts << label->text();
    EXPECT_EQ(counts, QStringList({"1", "0", "1", "0", "0"}));
    auto bar = [&](int row) {
        return qobject_cast<QProgressBar*>(
            about.SpaceList->itemWidget(about.SpaceList->topLevelItem(row), 1));
    };
    EXPECT_EQ(bar(0)->text(), "2.0 KB / 1.0 MB");
    EXPECT_EQ(bar(1)->text(), "에러");

    Disk().GetZib(1)->Password = "pw";
    about.FormActivate();
    EXPECT_EQ(about.Status->text(), "정상");
    EXPECT_EQ(about.Servers[4]->text(), "1");

    while (Disk().ServerCount() > 0) Disk().DeleteZib(0);
    about.FormActivate();
    EXPECT_EQ(Prompts().informations, QStringList({"계정정보: 등록된 서버가 없습니다."}));
    EXPECT_EQ(about.ServerCount->text(), "3");
}

TEST_F(AccountTools, TheAccountListsWidenColumnsTheirTextWouldOverflow) {
    Disk().GetZib(0)->Quota = int64_t{1} << 40;  // "1099511627776" bytes, "1073741824KB"
    forms->ZibEdit->FormActivate();
    forms->ZibCleaner->FormActivate();
    for (const QTreeWidget* list : {forms->ZibEdit->ZibList, forms->ZibCleaner->ServerList}) {
        const QAbstractItemView& view = *list;
        for (int column = 0; column + 1 < list->columnCount(); ++column)
            EXPECT_GE(list->columnWidth(column), view.sizeHintForColumn(column))
                << list->objectName().toStdString() << " " << column;
    }
}

TEST_F(AccountTools, TheCleanerShowsWhatItWouldDeleteAndDeletesOnlyThatOnceAgreed) {
    const auto alice = server.Home("alice");
    UNITEFILE* file = Disk().NewUniteFile("f", "", 2, "");
    Disk().NewZibFile(file, 0, "a.ZIB", 1);
    // A second registration of alice's account: its pieces are alice's too.
    AddAccount(server.Host(), "alice", "pw");
    Disk().NewZibFile(file, 3, "twin.ZIB", 1);
    for (const char* name : {"a.ZIB", "twin.ZIB", "b.ZIB", "c.txt", "d/e.txt", "d/f.txt"})
        WriteFile(alice / name, "x");
    WriteFile(server.Home("bob") / "stray.bin", "x");
    WriteFile(server.Home("carol") / "stray.bin", "x");
    Disk().GetZib(1)->Password = "wrong";
    Disk().GetZib(0)->Quota = 104857600;

    TZibCleaner& cleaner = *forms->ZibCleaner;
    LabelTrail trail(*cleaner.Status);
    cleaner.FormActivate();
    EXPECT_EQ(trail.Texts(),
              QStringList({"", "0번 서버 정보 얻는중...", "1번 서버 정보 얻는중...",
                           "2번 서버 정보 얻는중...", "3번 서버 정보 얻는중...", "작업대기중.."}));
    EXPECT_EQ(Column(*cleaner.ServerList, 2), QStringList({"100.0 MB", "0 B", "0 B", "0 B"}));
    EXPECT_EQ(Column(*cleaner.ServerList, 3).at(1), "서버에 이상이 있습니다");

    // With no account selected it says so and lists nothing.
    cleaner.CleanButton->click();
    EXPECT_EQ(Prompts().informations,
              QStringList({"계정청소기: 청소할 계정을 선택하지 않았습니다"}));
    EXPECT_EQ(cleaner.StrayList->topLevelItemCount(), 0);
    EXPECT_TRUE(Prompts().questions.isEmpty());

    for (int row : {0, 1}) cleaner.ServerList->topLevelItem(row)->setSelected(true);
    Prompts().answers = {false};
    cleaner.CleanButton->click();
    QStringList strays;
    for (int row = 0; row < cleaner.StrayList->topLevelItemCount(); ++row) {
        const QTreeWidgetItem& item = *cleaner.StrayList->topLevelItem(row);
        strays << item.text(1) + " " + item.text(2) + " " + item.text(3);
    }
    strays.sort();
    EXPECT_EQ(strays, QStringList({"b.ZIB 파일 다른 디스크의 조각일 수 있음", "c.txt 파일 ",
                                   "d 폴더 (2개 항목) "}));
    EXPECT_EQ(Prompts().questions,
              QStringList({"계정청소기: 1개 계정에서 폴더 1개와 파일 2개(.ZIB 파일 1개)를 "
                           "지웁니다. 계속하시겠습니까?"}));
    EXPECT_TRUE(std::filesystem::exists(alice / "c.txt"));
    EXPECT_EQ(cleaner.Status->text(), "작업대기중..");

    cleaner.CleanButton->click();  // agreed
    for (const char* name : {"a.ZIB", "twin.ZIB"})
        EXPECT_TRUE(std::filesystem::exists(alice / name));
    for (const char* name : {"b.ZIB", "c.txt", "d"})
        EXPECT_FALSE(std::filesystem::exists(alice / name));
    EXPECT_TRUE(std::filesystem::exists(server.Home("bob") / "stray.bin"));
    EXPECT_TRUE(std::filesystem::exists(server.Home("carol") / "stray.bin"));
    EXPECT_EQ(Column(*cleaner.ServerList, 4),
              QStringList({"삭제 3개", "건너뜀: Password가 잘못되었습니다", "", ""}));
    EXPECT_EQ(cleaner.ProgressBar->maximum(), 2);
    EXPECT_EQ(cleaner.Status->text(), "청소하지 못한 것이 있습니다");

    cleaner.ServerList->clearSelection();
    cleaner.ServerList->topLevelItem(3)->setSelected(true);  // alice again: nothing left
    cleaner.CleanButton->click();
    EXPECT_EQ(cleaner.StrayList->topLevelItemCount(), 0);
    EXPECT_EQ(cleaner.Status->text(), "청소완료");
    EXPECT_EQ(Prompts().questions.size(), 2);
    // The bar ends full, not busy.
    EXPECT_GT(cleaner.ProgressBar->maximum(), 0);
    EXPECT_EQ(cleaner.ProgressBar->value(), cleaner.ProgressBar->maximum());
}

// The list is all checked at first; an entry unchecked before the next "Clean" stays, and the
// question counts only what goes.
TEST_F(AccountTools, TheCleanerLeavesTheEntriesTheUserUnchecks) {
    const auto carol = server.Home("carol");
    for (const char* name : {"index.html", "old.ZIB", "public_html/a.php"})
        WriteFile(carol / name, "x");
    TZibCleaner& cleaner = *forms->ZibCleaner;
    cleaner.FormActivate();
    cleaner.ServerList->topLevelItem(2)->setSelected(true);
    Prompts().answers = {false};
    cleaner.CleanButton->click();
    ASSERT_EQ(cleaner.StrayList->topLevelItemCount(), 3);
    for (int row = 0; row < 3; ++row) {
        QTreeWidgetItem& item = *cleaner.StrayList->topLevelItem(row);
        EXPECT_EQ(item.checkState(0), Qt::Checked);
        if (item.text(1) != "old.ZIB") item.setCheckState(0, Qt::Unchecked);
    }
    Prompts().answers = {true};
    cleaner.CleanButton->click();
    ASSERT_EQ(Prompts().questions.size(), 2);
    EXPECT_EQ(Prompts().questions[1],
              "계정청소기: 1개 계정에서 폴더 0개와 파일 1개(.ZIB 파일 1개)를 지웁니다. "
              "계속하시겠습니까?");
    EXPECT_FALSE(std::filesystem::exists(carol / "old.ZIB"));
    for (const char* name : {"index.html", "public_html/a.php"})
        EXPECT_TRUE(std::filesystem::exists(carol / name)) << name;
    EXPECT_EQ(Column(*cleaner.ServerList, 4).at(2), "삭제 1개");
    EXPECT_EQ(cleaner.Status->text(), "청소완료");
}

}  // namespace
}  // namespace tessra::test
