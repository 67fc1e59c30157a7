// What a user of other FTP clients looks for in the window: the servers' message log, and
// the queue's tabs, totals and retry of failed rows.
#include <gtest/gtest.h>
#include <utime.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSpinBox>
#include <QTabBar>
#include <ctime>

#include "ui/message_log_pane.h"
#include "ui/transfer_list.h"
#include "ui/transfer_settings_form.h"
#include "window_commands.h"

namespace tessra::test {
namespace {

class MessageLogAndQueue : public WindowCommands {
  protected:
    void SetPasswords(const std::string& alice, const std::string& bob) {
        window.Disk().GetZib(0)->Password = alice;
        window.Disk().GetZib(1)->Password = bob;
    }
    void ShowTab(QueueFilter filter) {
        window.findChild<QTabBar*>(QStringLiteral("TransmitTabs"))
            ->setCurrentIndex(static_cast<int>(filter));
    }
    QStringList ShownCaptions() const {
        QStringList shown;
        QTreeWidget& list = *window.TransmitAbout();
        for (int row = 0; row < list.topLevelItemCount(); ++row)
            if (!list.topLevelItem(row)->isHidden())  // the caption is the local path
                shown << QFileInfo(list.topLevelItem(row)->text(0)).fileName();
        return shown;
    }
};

// A log-in refused: the hidden pane, shown from the view menu, names the account and the
// server's reply, and blanks the password sent.
TEST_F(MessageLogAndQueue, FailedLogInShowsTheServersReplyAndNoPassword) {
    MessageLogPane& pane = *window.MessageLog();
    EXPECT_TRUE(pane.isHidden());
    SetPasswords("wrong-secret", "pw2");
    WriteFile(local.Path() / "a.bin", Bytes(3000));
    Upload(local.Path(), {"a.bin"});
    Trigger("MainMenuMessageLog");
    EXPECT_FALSE(pane.isHidden());
    const auto text = [&] { return pane.View().toPlainText(); };
    const QString alice = QString::fromStdString("alice@" + server.Host());
    ASSERT_TRUE(WaitUntil([&] { return text().contains(QStringLiteral(" 530 ")); }))
        << text().toStdString();
    QString refused;
    for (const QString& line : text().split(u'\n'))
        if (line.contains(QStringLiteral("응답: 530"))) refused = line;
    EXPECT_TRUE(refused.contains(alice)) << refused.toStdString();
    EXPECT_TRUE(text().contains(alice + QStringLiteral("  명령: PASS ****")));
    EXPECT_TRUE(text().contains(QStringLiteral("명령: STOR ")));  // bob's took the piece
    EXPECT_FALSE(text().contains(QStringLiteral("wrong-secret")));
    EXPECT_FALSE(text().contains(QStringLiteral("pw2")));
}

// Rows that failed wait in their tab; once the passwords are mended they go again in new
// rows, which end in the finished tab, and the file arrives whole.
TEST_F(MessageLogAndQueue, FailedRowsGoAgainAndTheTabsSortThem) {
    WriteFile(local.Path() / "ok.bin", Bytes(2000));
    Upload(local.Path(), {"ok.bin"});
    SetPasswords("bad1", "bad2");
    WriteFile(local.Path() / "b.bin", Bytes(40000));
    Upload(local.Path(), {"b.bin"});
    ASSERT_TRUE(WaitUntil([&] { return ShownCaptions().size() == 2; }));
    ASSERT_EQ(DiskFile("b.bin"), nullptr);

    ShowTab(QueueFilter::Failed);
    EXPECT_EQ(ShownCaptions(), QStringList({"b.bin"}));
    ShowTab(QueueFilter::Finished);
    EXPECT_EQ(ShownCaptions(), QStringList({"ok.bin"}));
    ShowTab(QueueFilter::Queued);
    EXPECT_TRUE(ShownCaptions().isEmpty());

    SetPasswords("pw1", "pw2");
    Trigger("TransmitRetryFailed");
    ShowTab(QueueFilter::All);
    ASSERT_TRUE(JobsEnded());
    ASSERT_NE(DiskFile("b.bin"), nullptr);
    EXPECT_EQ(DiskFile("b.bin")->Size, 40000);
    ShowTab(QueueFilter::Finished);
    ASSERT_TRUE(WaitUntil([&] { return ShownCaptions().size() == 2; }));
    ShowTab(QueueFilter::Failed);
    EXPECT_TRUE(ShownCaptions().isEmpty());
    // Nothing failed is left to send again, and nothing it named stays held.
    Trigger("TransmitRetryFailed");
    EXPECT_EQ(window.TransmitManager().Count(), 0);
    EXPECT_FALSE(window.Disk().AnyHeld());
}

// The overwrite question shows both files and can keep the newer one or send the file under
// another name, both ways.
TEST_F(MessageLogAndQueue, OverwriteAnswersKeepTheNewerOrRename) {
    const std::time_t now = std::time(nullptr);
    const auto writeAt = [](const fs::path& path, const std::string& bytes, std::time_t at) {
        WriteFile(path, bytes);
        const utimbuf times{at, at};
        ASSERT_EQ(utime(path.c_str(), &times), 0);
    };
    writeAt(local.Path() / "disk" / "a.bin", "disk", now - 1000);
    writeAt(local.Path() / "disk" / "b.bin", "disk", now - 1000);
    Upload(local.Path() / "disk", {"a.bin", "b.bin"});
    writeAt(local.Path() / "older" / "a.bin", "older!", now - 5000);
    writeAt(local.Path() / "older" / "b.bin", "older!", now - 5000);
    writeAt(local.Path() / "newer" / "a.bin", "newer!!", now);

    const struct {
        const char* folder;
        std::vector<std::string> names;
        std::deque<int> choices;
        int64_t a, b;  // sizes afterwards
    } cases[] = {
        {"older", {"a.bin"}, {2}, 4, 4},           // not newer: kept
        {"newer", {"a.bin"}, {2}, 7, 4},           // newer: replaced
        {"older", {"a.bin", "b.bin"}, {5}, 7, 4},  // for all the rest: asked once, none newer
    };
    for (const auto& c : cases) {
        Prompts().Forget();
        Prompts().choices = c.choices;
        Upload(local.Path() / c.folder, c.names);
        ASSERT_EQ(Prompts().questions.size(), 1) << c.folder;
        EXPECT_EQ(DiskFile("a.bin")->Size, c.a) << c.folder;
        EXPECT_EQ(DiskFile("b.bin")->Size, c.b) << c.folder;
    }
    EXPECT_TRUE(Prompts().questions[0].contains("있는 파일: 7 B, "))
        << Prompts().questions[0].toStdString();
    EXPECT_TRUE(Prompts().questions[0].contains("새 파일: 6 B, "));

    // Renamed on the way up, and on the way down: both files stay.
    Prompts().Forget();
    Prompts().choices = {3};
    Prompts().texts = {"a2.bin"};
    Upload(local.Path() / "older", {"a.bin"});
    ASSERT_NE(DiskFile("a2.bin"), nullptr);
    EXPECT_EQ(DiskFile("a2.bin")->Size, 6);
    EXPECT_EQ(DiskFile("a.bin")->Size, 7);
    Prompts().Forget();
    Prompts().choices = {3};
    Prompts().texts = {"copy.bin"};
    SelectLocal(local.Path() / "older", {});
    SelectRows({"a.bin"});
    window.DownloadFiles();
    ASSERT_TRUE(JobsEnded());
    EXPECT_EQ(ReadFile(local.Path() / "older" / "copy.bin"), "newer!!");
    EXPECT_EQ(ReadFile(local.Path() / "older" / "a.bin"), "older!");
}

// The settings dialog keeps the numbers in Tessra.conf and the window's transfers follow them;
// a folder's files grow from the count set unless "자동" is off, which fixes them there.
TEST_F(MessageLogAndQueue, TransferSettingsAreKeptAndApplied) {
    TRANSMITMANAGER& manager = window.TransmitManager();
    TransferSettingsForm form(manager, &window);
    EXPECT_EQ(form.MaxRunning->value(), TRANSMITMANAGER::kDefaultMaxRunning);
    EXPECT_TRUE(form.GrowFilesAtOnce->isChecked());
    form.MaxRunning->setValue(5);
    form.ParallelPieces->setValue(2);
    form.FilesAtOnce->setValue(3);
    form.accept();
    EXPECT_EQ(manager.MaxRunning(), 5);
    EXPECT_EQ(manager.ParallelPieces, 2);
    EXPECT_EQ(manager.FilesAtOnce, 3);
    EXPECT_EQ(manager.MostFilesAtOnce, TRANSMITMANAGER::kDefaultMostFilesAtOnce);

    form.GrowFilesAtOnce->setChecked(false);
    form.accept();
    EXPECT_EQ(manager.FilesAtOnce, 3);
    EXPECT_EQ(manager.MostFilesAtOnce, 3);
    {
        TMainForm next{Prompts()};
        EXPECT_EQ(next.TransmitManager().MaxRunning(), 5);
        EXPECT_EQ(next.TransmitManager().MostFilesAtOnce, 3);
        TransferSettingsForm again(next.TransmitManager(), &next);
        EXPECT_EQ(again.FilesAtOnce->value(), 3);
        EXPECT_FALSE(again.GrowFilesAtOnce->isChecked());
        again.GrowFilesAtOnce->setChecked(true);
        again.accept();
        EXPECT_EQ(next.TransmitManager().MostFilesAtOnce, TRANSMITMANAGER::kDefaultMostFilesAtOnce);
    }
    QSettings().remove(QStringLiteral("transfers"));
    ApplyTransferSettings(manager);
    EXPECT_EQ(manager.MostFilesAtOnce, TRANSMITMANAGER::kDefaultMostFilesAtOnce);
}

// The bandwidth fields read sizes as tessra-cli's --bwlimit does, are kept beside the numbers
// and cap the window's transfers; a rate that is no size keeps the dialog open.
TEST_F(MessageLogAndQueue, TheBandwidthFieldsCapTheWindowsTransfers) {
    TransferSettingsForm form(window.TransmitManager(), &window);
    EXPECT_EQ(form.UpRate->text(), "0");
    form.show();
    form.UpRate->setText("fast");
    form.accept();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.Problem->isVisibleTo(&form));
    EXPECT_TRUE(form.Problem->text().startsWith("'fast'")) << form.Problem->text().toStdString();
    EXPECT_EQ(window.TransmitManager().Bandwidth.Up.Rate(), 0);

    form.UpRate->setText("100K");
    form.DownRate->setText(" 1.5MiB ");
    form.accept();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(window.TransmitManager().Bandwidth.Up.Rate(), 100 * 1024);
    EXPECT_EQ(window.TransmitManager().Bandwidth.Down.Rate(), 1536 * 1024);
    {
        TMainForm next{Prompts()};
        EXPECT_EQ(next.TransmitManager().Bandwidth.Down.Rate(), 1536 * 1024);
        TransferSettingsForm again(next.TransmitManager(), &next);
        EXPECT_EQ(again.DownRate->text(), "1.5MiB");
    }

    // 300 KB at 100 KB a second: close to three seconds, however many connections.
    WriteFile(local.Path() / "slow.bin", Bytes(300 * 1024));
    QElapsedTimer clock;
    clock.start();
    Upload(local.Path(), {"slow.bin"});
    ASSERT_TRUE(JobsEnded());
    EXPECT_GE(clock.elapsed(), 2500);
    QSettings().remove(QStringLiteral("transfers"));
    ApplyTransferSettings(window.TransmitManager());
    EXPECT_EQ(window.TransmitManager().Bandwidth.Up.Rate(), 0);
}

// Both accounts refuse to store names beginning "no", as a server's filter would.
class RefusedFiles : public WindowCommands {
  protected:
    RefusedFiles()
        : WindowCommands({AccountSpec{.user = "alice", .password = "pw1", .refuseStore = {"no"}},
                          AccountSpec{.user = "bob", .password = "pw2", .refuseStore = {"no"}}}) {}
};

// A folder job that stored some of its files opens onto a line for each other one, saying why,
// and its status counts them; a job of one file says its failure in its own row alone.
TEST_F(RefusedFiles, AFolderRowNamesEachFileNotStoredAndWhy) {
    const fs::path tree = local.Path() / "tree";
    for (const char* name : {"ok1.txt", "no2.txt", "ok3.txt", "no4.txt", "no5.txt"})
        WriteFile(tree / name, Bytes(500));
    WriteFile(local.Path() / "no6.txt", Bytes(500));
    Upload(local.Path(), {"no6.txt"});
    Upload(local.Path(), {"tree"});
    EXPECT_NE(DiskFile("tree/ok1.txt"), nullptr);
    EXPECT_NE(DiskFile("tree/ok3.txt"), nullptr);
    EXPECT_EQ(DiskFile("tree/no2.txt"), nullptr);
    QTreeWidget& list = *window.TransmitAbout();
    ASSERT_TRUE(WaitUntil([&] { return list.topLevelItemCount() == 2; }));
    const QTreeWidgetItem& single = *list.topLevelItem(0);
    QTreeWidgetItem& row = *list.topLevelItem(1);
    ASSERT_TRUE(WaitUntil([&] { return row.childCount() == 3; })) << row.childCount();
    EXPECT_TRUE(row.isExpanded());
    EXPECT_TRUE(row.text(TransferRow::Status + 1).endsWith(QStringLiteral("(실패 3개)")))
        << row.text(TransferRow::Status + 1).toStdString();
    QStringList failed;
    for (int i = 0; i < row.childCount(); ++i) {
        const QTreeWidgetItem& file = *row.child(i);
        failed << QFileInfo(file.text(0)).fileName();
        EXPECT_TRUE(file.text(TransferRow::Status + 1).contains(QStringLiteral("553")))
            << file.text(TransferRow::Status + 1).toStdString();
    }
    failed.sort();
    EXPECT_EQ(failed, QStringList({"no2.txt", "no4.txt", "no5.txt"}));
    EXPECT_EQ(single.childCount(), 0);
    EXPECT_TRUE(single.text(TransferRow::Status + 1).contains(QStringLiteral("553")));
    EXPECT_FALSE(single.text(TransferRow::Status + 1).contains(QStringLiteral("실패 ")));
}

// The status bar adds up what waits or moves: rows, bytes, pace and time left.
TEST(QueueTotals, TextOfWhatWaits) {
    EXPECT_EQ(QueueTotalsText({}), QString());
    EXPECT_EQ(QueueTotalsText({.Rows = 2, .Bytes = {0, 0}}), QStringLiteral("대기열 2개"));
    const QString moving = QueueTotalsText(
        {.Rows = 3, .Bytes = {1024 * 1024, 3 * 1024 * 1024}, .BytesPerSecond = 1024 * 1024});
    EXPECT_EQ(moving, QStringLiteral("대기열 3개  1.0 MB / 3.0 MB  1.0 MB/s  0:02 남음"))
        << moving.toStdString();
}

}  // namespace
}  // namespace tessra::test
