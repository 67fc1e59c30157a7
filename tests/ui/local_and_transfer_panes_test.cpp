// The local folder panes on a private folder, and the transfer list fed from a job thread.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QTreeView>
#include <QTreeWidget>
#include <filesystem>
#include <thread>

#include "ui/main_form.h"
#include "ui/shell_pane.h"
#include "ui/styled_view.h"
#include "ui/transfer_list.h"
#include "ui_support.h"

namespace tessra::test {
namespace {

namespace fs = std::filesystem;

// Drives the local folder pane of a real main window over a temporary folder, and a TransferList
// over a bare tree widget. The pane tests act through Shell() and then compare three views of the
// result: the folder the pane reports, the item current in its tree, and the questions and
// warnings collected by the shared Prompts(). The transfer tests write rows through shared
// pointers, partly from another thread, and the widget changes only when the list paints, either
// by a direct Paint() or by its timer. Prompts() outlives a single test, so leftovers have to be
// forgotten before counts mean anything.
class LocalPane : public ::testing::Test {
  protected:
    LocalPane() {
        Prompts().Forget();
        // The folders exist before FormActivate() starts the pane, so the first listing can
        // already find them.
        for (const char* name : {"a", "b", "c", ".hidden"}) QDir(dir.path()).mkdir(name);
        window.FormActivate();
    }

    QString Path(const QString& name) const { return dir.path() + "/" + name; }
    // Reads the path from the tree's current item rather than from Folder(), so a test can tell
    // whether the tree really followed a navigation.
    QString Shown() const {
        return Shell()
            .ShellTree()
            ->model()
            ->data(Shell().ShellTree()->currentIndex(), QFileSystemModel::FilePathRole)
            .toString();
    }
    ShellPane& Shell() const { return *window.Shell(); }
    // Waits for the list to show the entry, then makes it the only selected one.
    void SelectInList(const QString& name) {
        // The cast is unchecked: it holds only while the list view sits directly on a
        // QFileSystemModel, with no proxy model between.
        auto* model = static_cast<QFileSystemModel*>(Shell().ShellList()->ReportView()->model());
        // QFileSystemModel reads folders in the background. A valid index alone does not prove
        // that the folder was listed, so the row count is awaited too. A failed assertion leaves
        // only this helper, and the calling test runs on.
        ASSERT_TRUE(WaitUntil([&] {
            return model->index(Path(name)).isValid() &&
                   model->rowCount(model->index(dir.path())) > 0;
        }));
        Shell().ShellList()->Selection()->select(
            model->index(Path(name)),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // Declared before the window, so it is destroyed after it and the folder stays on disk as long
    // as the window's models look at it.
    QTemporaryDir dir;
    TMainForm window{Prompts()};
};

TEST_F(LocalPane, BackGoesBetweenTheLastTwoFoldersAndForwardReturnsToTheOneBackLeft) {
    for (const char* name : {"a", "b"}) ASSERT_TRUE(Shell().SelectFolder(Path(name)));
    EXPECT_EQ(Shell().Folder(), Path("b"));

    // The three Backs swap between the last two folders: from b to a, to b, and to a again. The
    // third one leaves b, and that is the folder Forward still goes to below, even after c was
    // selected.
    Shell().Back();
    EXPECT_EQ(Shown(), Path("a"));
    Shell().Back();
    EXPECT_EQ(Shown(), Path("b"));
    Shell().Back();
    EXPECT_EQ(Shell().Folder(), Path("a"));
    // After the first change since the disk tree was built, navigation no longer clears Forward.
    Shell().SelectFolder(Path("c"));
    Shell().Forward();
    EXPECT_EQ(Shown(), Path("b"));

    Shell().Up();
    EXPECT_EQ(Shown(), dir.path());
    Shell().SelectFolder("/");
    Shell().Up();  // the top item has no parent to go to
    EXPECT_EQ(Shown(), "/");

    window.BuildDiskTree();  // a new disk clears the local history too
    Shell().Back();
    EXPECT_EQ(Shown(), "/");
}

TEST_F(LocalPane, HiddenItemsAreShownNewFoldersAreMadeAndDeletingAsksFirst) {
    Shell().SelectFolder(dir.path());
    SelectInList(".hidden");
    EXPECT_EQ(Shell().SelectedPaths(), QStringList({Path(".hidden")}));

    // The second call finds the plain name taken and must number its folder instead of failing or
    // reusing the first.
    Shell().NewFolder();
    Shell().NewFolder();
    EXPECT_TRUE(QDir(Path("새 폴더")).exists());
    EXPECT_TRUE(QDir(Path("새 폴더 (2)")).exists());

    SelectInList("a");
    // Answers are set ahead because the prompt is asked inside the call: false must leave the
    // folder alone, true must remove it.
    Prompts().answers = {false};
    Shell().DeleteSelected();
    EXPECT_TRUE(QDir(Path("a")).exists());
    Prompts().answers = {true};
    Shell().DeleteSelected();
    // The count covers both calls, so each deletion asked exactly once.
    EXPECT_EQ(Prompts().questions.size(), 2);
    EXPECT_FALSE(QDir(Path("a")).exists());
    EXPECT_TRUE(Prompts().warnings.isEmpty()) << Prompts().warnings.join("\n").toStdString();
    // Deleting moves the folder to the desktop trash, which lies under XDG_DATA_HOME, so the entry
    // must turn up there and not merely vanish.
    const fs::path trash =
        fs::path(qEnvironmentVariable("XDG_DATA_HOME").toStdString()) / "Trash" / "files";
    EXPECT_TRUE(fs::exists(trash / "a")) << trash;

    SelectInList("b");
    Shell().ShowProperties();
    ASSERT_EQ(Prompts().informations.size(), 1);
    EXPECT_TRUE(Prompts().informations.front().contains("이름: b"));
}

// Enter in the path box goes to the folder typed, absolute or under the one shown.
TEST_F(LocalPane, ThePathBoxShowsTheFolderAndGoesToATypedOne) {
    QLineEdit& box = *Shell().PathBox();
    ASSERT_TRUE(Shell().SelectFolder(Path("a")));
    EXPECT_EQ(box.text(), Path("a"));
    const auto enter = [&box](const QString& text) {
        box.setText(text);
        QTest::keyClick(&box, Qt::Key_Return);
    };
    enter(Path("b"));
    EXPECT_EQ(Shell().Folder(), Path("b"));
    EXPECT_EQ(Shown(), Path("b"));
    // A relative path is resolved against the folder shown: from b, "../c/" becomes c, with the
    // dots and the closing slash gone from Folder().
    enter("../c/");
    EXPECT_EQ(Shell().Folder(), Path("c"));
    EXPECT_TRUE(Prompts().warnings.isEmpty()) << Prompts().warnings.join("\n").toStdString();

    // The second path only leads nowhere once its dots are resolved, yet the warning must quote it
    // as it was typed. Each failure leaves the folder unchanged and puts its path back in the box.
    for (const QString& wrong : {Path("missing"), Path("c/../nowhere")}) {
        // Forgetting inside the loop lets each pass expect exactly one warning.
        Prompts().Forget();
        enter(wrong);
        ASSERT_EQ(Prompts().warnings.size(), 1) << wrong.toStdString();
        EXPECT_EQ(Prompts().warnings[0], "'" + wrong + "' 폴더를 찾을 수 없습니다.");
        EXPECT_EQ(Shell().Folder(), Path("c"));
        EXPECT_EQ(box.text(), Path("c"));
    }
    // An existing path is not enough: a plain file is refused with a warning just as a missing
    // folder is.
    QFile file(Path("plain.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    Prompts().Forget();
    enter(Path("plain.txt"));
    EXPECT_EQ(Prompts().warnings.size(), 1) << "a file is no folder";
    EXPECT_EQ(Shell().Folder(), Path("c"));
}

TEST(TransferList, RowsWrittenFromAJobThreadArePaintedOnTheGuiThread) {
    QTreeWidget view;
    view.setColumnCount(5);
    TransferList list(view);
    std::shared_ptr<TransferRow> first, second;
    std::thread job([&] {
        first = list.AddRow();
        second = list.AddRow();
        first->SetCaption("C:\\data\\큰파일.bin");
        first->SetColumn(TransferRow::Status, "업로드중");
        second->SetColumn(TransferRow::Status, "계정추출중");
    });
    // Joining first makes the two pointers written by the thread readable here without a lock.
    job.join();
    EXPECT_EQ(view.topLevelItemCount(), 0);  // nothing touches the widget until it is painted

    list.Paint();
    ASSERT_EQ(view.topLevelItemCount(), 2);
    EXPECT_EQ(view.topLevelItem(0)->text(0), "C:\\data\\큰파일.bin");
    // The caption takes column 0 of the widget, so a value of the row appears one column further
    // right than its own index.
    EXPECT_EQ(view.topLevelItem(0)->text(2), "업로드중");
    EXPECT_EQ(
        std::static_pointer_cast<StoredTransferRow>(first)->Snapshot().columns[TransferRow::Status],
        "업로드중");

    // No Paint() follows this time. The deletion and the new status must reach the widget through
    // the timer while WaitUntil waits, and the second row then moves up to index 0.
    std::thread([&] {
        first->Delete();
        second->SetColumn(TransferRow::Status, "작업완료");
    }).join();
    EXPECT_TRUE(
        WaitUntil([&] { return view.topLevelItemCount() == 1; }, 2000));  // the timer paints
    EXPECT_EQ(view.topLevelItem(0)->text(2), "작업완료");
}

// A cell whose text is cut off shows the whole of it on hovering; one that fits shows none.
TEST(TransferList, ACutOffCellShowsItsWholeTextAsTooltip) {
    QTreeWidget view;
    view.setColumnCount(6);
    TransferList list(view);
    const std::string reason =
        "에러 - 디스크공간부족: /home/someone/내려받기/아주 긴 이름의 파일.bin";
    std::shared_ptr<TransferRow> row = list.AddRow();
    row->SetColumn(TransferRow::Status, reason);
    row->SetColumn(TransferRow::Rate, "1KB/s");
    list.Paint();
    view.resize(900, 200);
    // Narrow enough to cut the long reason off, while the short rate in the next column still
    // fits.
    view.setColumnWidth(2, 60);
    view.show();
    // Sends the viewport the same help event that hovering would, five pixels inside the column
    // and at the middle of the row. The old tooltip is hidden first so that it is not read as the
    // answer.
    const auto tipAt = [&view](int column) {
        QToolTip::hideText();
        const QRect cell = view.visualItemRect(view.topLevelItem(0));
        const QPoint at(view.header()->sectionViewportPosition(column) + 5, cell.center().y());
        QHelpEvent help(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
        QApplication::sendEvent(view.viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tipAt(3), QString());  // first: a tooltip shown lingers a moment once hidden
    EXPECT_EQ(tipAt(2), QString::fromStdString(reason));
}

TEST(TransferList, TheCompletionColumnShowsTheShareDoneAndTheTimeLeftAtTheRecentPace) {
    const struct {
        int64_t done, total;
        std::optional<double> pace;
        const char* text;
    } cases[] = {
        {250, 1000, 10.0, "25%  1:15 남음"}, {1, 10'000'001, 1000.0, "0%  2:46:40 남음"},
        {500, 1000, std::nullopt, "50%"},  // no pace known yet
        {1000, 1000, 50.0, "100%"},          {1200, 1000, 50.0, "100%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompletionText({c.done, c.total}, c.pace), QString::fromUtf8(c.text)) << c.text;

    QTreeWidget view;
    view.setColumnCount(TransferList::kCompletionColumn + 1);
    TransferList list(view);
    std::shared_ptr<TransferRow> row = list.AddRow();
    // As the core's meter tells a row: the numbers, then their words.
    const auto progress = [&row](int64_t done, int64_t total) {
        row->SetAmounts({done, total});
        row->SetColumn(TransferRow::Progress, ProgressText(done, total));
    };
    progress(0, 4000);
    list.Paint();
    EXPECT_EQ(view.topLevelItem(0)->text(TransferList::kCompletionColumn), "0%");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    progress(1000, 4000);
    list.Paint();
    EXPECT_TRUE(QRegularExpression("^25%  0:0[0-9] 남음$")
                    .match(view.topLevelItem(0)->text(TransferList::kCompletionColumn))
                    .hasMatch())
        << view.topLevelItem(0)->text(TransferList::kCompletionColumn).toStdString();

    // The amounts as people read them, the rate at the recent pace.
    EXPECT_EQ(view.topLevelItem(0)->text(TransferRow::Progress + 1), "1000 B / 3.9 KB");
    EXPECT_TRUE(view.topLevelItem(0)->text(TransferRow::Rate + 1).endsWith(" KB/s"))
        << view.topLevelItem(0)->text(TransferRow::Rate + 1).toStdString();

    // A paused or failed row moves nothing: no time left, no rate.
    for (const TransferRow::State state :
         {TransferRow::State::Paused, TransferRow::State::Failed}) {
        row->SetState(state);
        list.Paint();
        EXPECT_EQ(view.topLevelItem(0)->text(TransferList::kCompletionColumn), "25%");
        EXPECT_EQ(view.topLevelItem(0)->text(TransferRow::Rate + 1), "");
    }
    row->SetState(TransferRow::State::Moving);
    list.Paint();
    EXPECT_FALSE(view.topLevelItem(0)->text(TransferRow::Rate + 1).isEmpty());

    // Moving, but no byte for a while (a server slow to confirm the end): no time left is
    // promised, where "0:01 남음" once stayed for half a minute.
    EXPECT_TRUE(WaitUntil(
        [&] { return view.topLevelItem(0)->text(TransferList::kCompletionColumn) == "25%"; },
        8000));

    // Every byte handed over, the server's word not yet in: the bar holds below the end until
    // the row is done.
    progress(4000, 4000);
    list.Paint();
    EXPECT_EQ(view.topLevelItem(0)->text(TransferList::kCompletionColumn), "99%");
    row->SetState(TransferRow::State::Done);
    list.Paint();
    EXPECT_EQ(view.topLevelItem(0)->text(TransferList::kCompletionColumn), "100%");
}

}  // namespace
}  // namespace tessra::test
