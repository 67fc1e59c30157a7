// "취소" in the wait box of every kind of server call, while the call is under way on a slow
// server: the window goes on, the abandoned workers end soon and nothing they still use goes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <functional>

#include "model/sha256.h"
#include "support/ftp_servers.h"
#include "support/test_files.h"
#include "ui/disk_browser.h"
#include "ui/file_about_form.h"
#include "ui/forms.h"
#include "ui/main_form.h"
#include "ui/server_call.h"
#include "ui/zib_about_form.h"
#include "ui/zib_check_form.h"
#include "ui/zib_cleaner_form.h"
#include "ui/zib_edit_form.h"
#include "ui/zibs_about_form.h"
#include "ui_support.h"

namespace tessra::test {
namespace {

constexpr int64_t kPiece = 300 * 1024;  // three seconds at the servers' rate

class CancelledCalls : public ::testing::Test {
  protected:
    CancelledCalls() {
        Prompts().Forget();
        for (const char* user : {"alice", "bob"}) {
            ZIB* zib = Disk().AddZib();
            zib->Host = server.Host();
            zib->User = user;
            zib->Password = "pw";
        }
        Main().FormActivate();
        file = Disk().NewUniteFile("big.bin", "", 2 * kPiece, "");
        for (int32_t account : {0, 1}) {
            const std::string name = "big.bin." + std::to_string(account) + ".ZIB";
            const std::string bytes = Bytes(static_cast<size_t>(kPiece));
            Disk().NewZibFile(file, account, name, kPiece);
            file->Zibs.back()->SetSha256(Sha256Of(bytes));
            WriteFile(server.Home(Disk().GetZib(account)->User) / name, bytes);
        }
        FileAbout().UniteFile = file;
        silent.Freeze();
    }
    ~CancelledCalls() override {
        silent.Kill();  // lets the workers that wait on it end
        FinishAbandonedServerCalls();
    }

    TMainForm& Main() { return *forms->MainForm; }
    ZIBDISK& Disk() { return Main().Disk(); }
    TFileAbout& FileAbout() { return *forms->FileAbout; }

    // Presses "취소" in the next wait box afterMs after it shows.
    void CancelMidway(int afterMs) {
        auto* poll = new QTimer(&Main());
        QObject::connect(poll, &QTimer::timeout, [poll, afterMs, seen = QElapsedTimer()]() mutable {
            QProgressDialog* box = nullptr;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (!box) box = top->findChild<QProgressDialog*>("ServerWait");
            if (!box || !box->isVisible()) return;
            if (!seen.isValid()) seen.start();
            if (seen.elapsed() < afterMs) return;
            poll->stop();
            poll->deleteLater();
            box->findChild<QPushButton*>()->click();
        });
        poll->start(20);
    }

    ScriptedFtpServer server{
        {AccountSpec{.user = "alice", .password = "pw", .replyDelay = 0.3, .rateLimit = 100000},
         AccountSpec{.user = "bob", .password = "pw", .replyDelay = 0.3, .rateLimit = 100000}}};
    // Log-ins alone are quick on the slow server: this one does not answer at all.
    ScriptedFtpServer silent{{AccountSpec{"carol", "pw"}}};
    std::unique_ptr<Forms> forms = CreateForms(Prompts());
    UNITEFILE* file = nullptr;
};

TEST_F(CancelledCalls, CancellingAnyServerCallMidwayLeavesTheWindowWhole) {
    ZIB& alice = *Disk().GetZib(0);
    ZIB& carol = *Disk().AddZib();
    carol.Host = silent.Host();
    carol.User = "carol";
    carol.Password = "pw";
    const struct {
        const char* what;
        std::function<void()> start;
        const QLabel* status;  // says so, when the call has a status line
        int cancelAfterMs = 100;
    } calls[] = {
        {"piece check",
         [&] {
             FileAbout().FormActivate();
             FileAbout().Retry();
         },
         FileAbout().Status},
        {"content check",
         [&] {
             FileAbout().FormActivate();
             FileAbout().CheckContents();
         },
         FileAbout().Status, 1500},  // while the pieces are read
        {"hashes as found",
         [&] {
             FileAbout().FormActivate();
             FileAbout().RecordHashes();
         },
         FileAbout().Status, 1500},
        {"account information",
         [&] {
             forms->ZibAbout->Account = &alice;
             forms->ZibAbout->FormActivate();
         },
         nullptr},
        {"space of all accounts", [&] { forms->ZibsAbout->FormActivate(); },
         forms->ZibsAbout->Status},
        {"account check", [&] { forms->ZibCheck->CheckButton->click(); }, nullptr},
        {"cleaner's measure", [&] { forms->ZibCleaner->FormActivate(); }, nullptr},
        {"log-in test", [&] { TestAccount(forms->ZibEdit, Disk(), carol, Prompts()); }, nullptr},
        {"server folder",
         [&] {
             Main().Browser().SelectNode(Main().Browser().AccountsNode());
             Main().Browser().SelectNode(Main().Browser().AccountsNode()->child(0));
         },
         nullptr},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.what);
        CancelMidway(call.cancelAfterMs);
        QElapsedTimer clock;
        clock.start();
        call.start();
        // Back soon after "취소", long before the call's end.
        EXPECT_LT(clock.elapsed(), call.cancelAfterMs + 1500);
        EXPECT_FALSE(InServerCall());
        if (call.status) {
            EXPECT_EQ(call.status->text(), "취소되었습니다");
        }
        // The background log-outs run while the abandoned workers may still be reading.
        WaitUntil([] { return false; }, 400);
    }
    EXPECT_TRUE(Prompts().errors.isEmpty());
    EXPECT_FALSE(Column(*FileAbout().PieceList, 1).contains(".."));

    // The file's pieces read whole after all that.
    FileAbout().FormActivate();
    FileAbout().CheckContents();
    EXPECT_EQ(Column(*FileAbout().PieceList, 6), QStringList({"정상", "정상"}));
    EXPECT_EQ(FileAbout().Status->text(), "정상");
    silent.Kill();
    QElapsedTimer clock;
    clock.start();
    FinishAbandonedServerCalls();
    EXPECT_LT(clock.elapsed(), 10000);  // stopped, not read to their ends
}

// Pieces on different accounts are read at once: two pieces of three seconds each take
// about three seconds, and the rows keep their numbers beside the marks.
TEST_F(CancelledCalls, TheContentCheckReadsTheAccountsAtOnce) {
    FileAbout().FormActivate();
    QElapsedTimer clock;
    clock.start();
    FileAbout().CheckContents();
    EXPECT_LT(clock.elapsed(), 5500);
    EXPECT_EQ(Column(*FileAbout().PieceList, 0), QStringList({"0", "1"}));
    EXPECT_EQ(Column(*FileAbout().PieceList, 1), QStringList({"O", "O"}));
    EXPECT_EQ(FileAbout().Status->text(), "정상");
}

}  // namespace
}  // namespace tessra::test
