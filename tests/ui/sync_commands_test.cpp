// "동기화" in the window against the scripted FTP server: the preview lists what the core
// planned, a row unchecked is left alone, and the run leaves the two folders in step, both ways.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTreeWidget>
#include <set>

#include "transfer/sync_plan.h"
#include "ui/sync_form.h"
#include "window_commands.h"

namespace tessra::test {
namespace {

class SyncCommands : public WindowCommands {
  protected:
    // "what path size" of each row, in any order.
    std::multiset<std::string> Shown() {
        std::multiset<std::string> rows;
        QTreeWidget& list = *window.SyncForm().Rows;
        for (int i = 0; i < list.topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = list.topLevelItem(i);
            rows.insert((row->text(0) + " " + row->text(1) + " " + row->text(2)).toStdString());
        }
        return rows;
    }
    void Uncheck(const QString& path) {
        QTreeWidget& list = *window.SyncForm().Rows;
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            if (list.topLevelItem(i)->text(1) == path)
                list.topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    }
    // Presses "동기화" and waits for the job and what follows it.
    bool Run() {
        window.SyncForm().RunButton->click();
        return WaitUntil([&] { return !window.SyncForm().Following(); }, 20000) && JobsEnded();
    }
    std::vector<FileDifference> Differences(const fs::path& folder) {
        ExcludeRules none;
        return CompareTrees(folder.string(), ScanLocal(folder.string(), none),
                            ScanDisk(window.Disk(), *window.Disk().Root(), none));
    }
    // Server files that no record of the disk names.
    size_t Unrecorded() {
        std::set<std::string> recorded;
        for (int32_t i = 0; i < window.Disk().FileCount(); ++i)
            for (const auto& piece : window.Disk().GetUniteFile(i)->Zibs)
                recorded.insert(window.Disk().GetZib(piece->ZibIndex)->User + "/" +
                                piece->Name().str());
        size_t strays = 0;
        for (const char* user : {"alice", "bob"})
            for (const auto& entry : fs::directory_iterator(server.Home(user)))
                strays += !recorded.contains(user + ("/" + entry.path().filename().string()));
        return strays;
    }
};

TEST_F(SyncCommands, PreviewThenRunBothWays) {
    const fs::path photos = local.Path() / "photos";
    WriteFile(photos / "a.jpg", Bytes(3000));
    WriteFile(photos / "b.jpg", Bytes(2048));
    WriteFile(photos / "sub" / "c.jpg", Bytes(100));
    SelectLocal(photos, {});
    TSyncForm& form = window.SyncForm();

    // To the disk's Root: everything is new; the unchecked row is not sent.
    Trigger("MainMenuSync");
    ASSERT_TRUE(form.isVisible());
    EXPECT_EQ(Shown(), (std::multiset<std::string>{"보내기 a.jpg 2.9 KB", "보내기 b.jpg 2.0 KB",
                                                   "보내기 sub/c.jpg 100 B"}));
    Uncheck("b.jpg");
    const size_t rowsBefore = window.TransmitAbout()->topLevelItemCount();
    ASSERT_TRUE(Run());
    // Rows are painted from a timer.
    EXPECT_TRUE(WaitUntil(
        [&] { return window.TransmitAbout()->topLevelItemCount() == int(rowsBefore) + 1; }));
    EXPECT_TRUE(WaitUntil([&] {
        return window.TransmitAbout()->topLevelItem(0)->text(0) ==
               QString::fromStdString("동기화 " + photos.string() +
                                      " (보내기 2, 바꾸기 0, 옮기기 0, 지우기 0)");
    })) << window.TransmitAbout()->topLevelItem(0)->text(0).toStdString();
    EXPECT_EQ(window.TransmitAbout()->topLevelItem(0)->text(4), "3.0 KB / 3.0 KB");
    EXPECT_NE(DiskFile("a.jpg"), nullptr);
    EXPECT_NE(DiskFile("sub/c.jpg"), nullptr);
    EXPECT_EQ(DiskFile("b.jpg"), nullptr) << "unchecked";

    // Changed, new and gone: replaced, sent and, with the box checked, deleted.
    WriteFile(photos / "a.jpg", Bytes(5000));
    fs::remove(photos / "sub" / "c.jpg");
    Trigger("MainMenuSync");
    EXPECT_EQ(Shown(), (std::multiset<std::string>{"바꾸기 a.jpg 4.9 KB", "보내기 b.jpg 2.0 KB"}));
    form.Delete->setChecked(true);
    EXPECT_EQ(Shown(), (std::multiset<std::string>{"바꾸기 a.jpg 4.9 KB", "보내기 b.jpg 2.0 KB",
                                                   "지우기 sub/c.jpg 100 B"}));
    ASSERT_TRUE(Run());
    EXPECT_TRUE(Differences(photos).empty());
    EXPECT_EQ(Unrecorded(), 0u) << "the old and the deleted pieces went";

    // Back into an empty folder: every file fetched, the bytes those stored.
    const fs::path restored = local.Path() / "restored";
    fs::create_directories(restored);
    SelectLocal(restored, {});
    Trigger("MainMenuSync");
    form.Way->setCurrentIndex(1);
    form.Delete->setChecked(false);
    EXPECT_EQ(Shown(), (std::multiset<std::string>{"보내기 a.jpg 4.9 KB", "보내기 b.jpg 2.0 KB"}));
    ASSERT_TRUE(Run());
    EXPECT_TRUE(Differences(restored).empty());
    EXPECT_EQ(ReadFile(restored / "a.jpg"), ReadFile(photos / "a.jpg"));
}

}  // namespace
}  // namespace tessra::test
