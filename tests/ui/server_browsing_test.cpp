// Browsing the accounts' servers live through the window's own connection, against the
// scripted FTP server.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHeaderView>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "support/ftp_servers.h"
#include "ui/main_form.h"
#include "ui/server_call.h"
#include "ui/shell_pane.h"
#include "ui/zib_list.h"
#include "ui_support.h"

namespace tessra::test {
namespace {

namespace fs = std::filesystem;

// Tests that drive the main window's tree and list as a user would and compare rows, node counts,
// status texts and warnings with folders created on disk under a test server's home directories.
// The fixture fills two home directories, adds the matching accounts to the window's disk and
// activates the window. Account nodes come into being when the accounts branch is selected, so a
// test selects that branch first, then an account, then folders below it. Selecting a node returns
// once its listing has ended, so results are checked straight after. Later tests use a server that
// lists in DOS style, one that answers slowly and one that is frozen.
void Touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the ten bytes are on disk before
    // a server can list them. The DOS listing test counts on that size when it expects "10 B".
    std::ofstream(path) << "0123456789";
}

class ServerBrowsing : public ::testing::Test {
  protected:
    ServerBrowsing() {
        // Drops what was recorded before, so that tests counting warnings start from zero.
        Prompts().Forget();
        Touch(server.Home("alice") / "only-alice.txt");
        Touch(server.Home("bob") / "docs" / "2024" / "report.txt");
        fs::create_directories(server.Home("bob") / "docs" / "2024" / "old");
        Touch(server.Home("bob") / "my docs" / "note.txt");
        Touch(server.Home("bob") / "top.bin");
        // The order matters: alice becomes account 0 and bob account 1, and tests use those
        // numbers with GetZib, DeleteZib and child.
        AddAccount("alice", "pw1");
        AddAccount("bob", "pw2");
        window.FormActivate();
    }

    // An empty host means the fixture's own server. Tests also pass a wrong password or another
    // address here to get an account that cannot be listed. The quota of 5 * 1024 * 1024 bytes is
    // what the accounts list shows as "5.0 MB".
    ZIB* AddAccount(const std::string& user, const std::string& password, std::string host = "") {
        ZIB* zib = window.Disk().AddZib();
        zib->Host = host.empty() ? server.Host() : host;
        zib->User = user;
        zib->Password = password;
        zib->Quota = 5 * 1024 * 1024;
        return zib;
    }

    QStringList Captions() {
        QStringList captions;
        for (int row = 0; row < List().RowCount(); ++row)
            captions << List().Text(row, ZibList::NameColumn);
        // Sorted, so that expectations do not depend on the order in which rows are shown.
        captions.sort();
        return captions;
    }
    QString Kind(const QString& caption) {
        for (int row = 0; row < List().RowCount(); ++row)
            if (List().Text(row, ZibList::NameColumn) == caption)
                return List().Text(row, ZibList::KindColumn);
        // A caption that is not listed gives a text no expected kind equals, so the comparison
        // fails with a readable value.
        return "(none)";
    }
    QTreeWidgetItem* Child(QTreeWidgetItem* node, const QString& text) {
        for (int i = 0; i < node->childCount(); ++i)
            if (node->child(i)->text(0) == text) return node->child(i);
        // ADD_FAILURE marks the test failed without leaving the function, which a function
        // returning a value needs. Handing back the parent keeps callers from using a null node
        // while the rest of the test runs.
        ADD_FAILURE() << "no node " << text.toStdString() << " under "
                      << node->text(0).toStdString();
        return node;
    }
    QTreeWidgetItem* AccountNode(const std::string& user) {
        // Selecting the branch creates the account nodes looked up next. It also makes the branch
        // current, so the accounts list is what the window shows when this returns.
        window.Browser().SelectNode(window.Browser().AccountsNode());
        return Child(window.Browser().AccountsNode(),
                     QString::fromStdString(server.Host() + "-" + user));
    }
    ZibList& List() { return *window.ZibListView(); }

    // Declared before the window, so the server is running when the window is built and outlives
    // it when the fixture is torn down.
    ScriptedFtpServer server{{AccountSpec{"alice", "pw1"}, AccountSpec{"bob", "pw2"}}};
    TMainForm window{Prompts()};
};

TEST_F(ServerBrowsing, TheAccountsBranchListsEveryAccount) {
    // Date and time, the longest text of the list.
    window.Disk().GetZib(1)->RegisterDate = TDateTime::FromParts(2026, 12, 31, 23, 59);
    window.Browser().SelectNode(window.Browser().AccountsNode());
    EXPECT_EQ(window.Browser().AccountsNode()->childCount(), 2);
    ASSERT_EQ(List().RowCount(), 2);
    EXPECT_EQ(List().Header(0), "서버");
    EXPECT_EQ(List().Text(1, 0), QString::fromStdString(server.Host()));
    EXPECT_EQ(List().Text(1, 1), "bob");
    EXPECT_EQ(List().Text(1, 2), "5.0 MB");
    EXPECT_EQ(List().Text(1, 3), "완전히믿음");
    // The registration dates show whole.
    const QAbstractItemView& report = *List().ReportView();
    // Called through the QAbstractItemView reference because QTreeView makes its own
    // sizeHintForColumn protected.
    EXPECT_GE(List().ReportView()->columnWidth(4), report.sizeHintForColumn(4));
    EXPECT_EQ(List().ImageIndex(1), 4);
    // The trailing blanks are part of the status text, so the comparison has to carry them.
    EXPECT_EQ(window.StatusText(2), "계정          ");

    window.FormActivate();  // back from a dialog: at the top, the account nodes gone
    EXPECT_EQ(window.Browser().CurrentNode(), window.Browser().TopNode());
    EXPECT_EQ(window.Browser().AccountsNode()->childCount(), 0);
}

TEST_F(ServerBrowsing, AFolderTwoLevelsDownOnTheSecondAccountIsListedAsThatAccount) {
    QTreeWidgetItem* bob = AccountNode("bob");
    window.Browser().SelectNode(bob);
    EXPECT_EQ(Captions(), QStringList({"docs", "my docs", "top.bin"}));
    EXPECT_EQ(Kind("docs"), "일반 폴더");
    EXPECT_EQ(window.StatusText(1), "연결완료");
    EXPECT_EQ(window.StatusText(2), QString::fromStdString(server.Host()) + "-bob                ");
    // Each folder node shows at once whether it holds folders.
    EXPECT_EQ(Child(bob, "docs")->childCount(), 1);
    // "my docs" holds a file and no folder, so it gets no child, while "docs" already has its
    // "2024" node before being selected.
    EXPECT_EQ(Child(bob, "my docs")->childCount(), 0);

    window.Browser().SelectNode(Child(bob, "docs"));
    // Looked up from the current node, which the line before has just made "docs".
    window.Browser().SelectNode(Child(window.Browser().CurrentNode(), "2024"));
    // The server path has forward slashes and one at each end; the status text below shows the
    // same folder with backslashes and no leading one.
    EXPECT_EQ(window.Browser().ServerPathOf(window.Browser().CurrentNode()), "/docs/2024/");
    // Bob is the second account, so a connection that simply took the first one would show alice
    // here.
    EXPECT_EQ(window.BrowseFtp()->Account().User, "bob");
    EXPECT_EQ(Captions(), QStringList({"old", "report.txt"}));
    EXPECT_EQ(window.StatusText(2),
              QString::fromStdString(server.Host()) + "-bob    docs\\2024\\            ");
    // Folders count as entries too: "old" and "report.txt" make two.
    EXPECT_EQ(window.ServerListing().size(), 2u);
}

TEST_F(ServerBrowsing, AFolderNameWithBlanksIsKeptWholeAndOpens) {
    QTreeWidgetItem* bob = AccountNode("bob");
    window.Browser().SelectNode(bob);
    QTreeWidgetItem* myDocs = Child(bob, "my docs");
    EXPECT_EQ(myDocs->text(0), "my docs");

    window.Browser().Open();  // nothing selected: nothing happens
    EXPECT_EQ(window.Browser().CurrentNode(), bob);
    for (int row = 0; row < List().RowCount(); ++row)
        if (List().Text(row, 0) == "my docs")
            List().Selection()->select(List().ReportView()->model()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window.Browser().Open();
    // Opening a row moves to the tree's existing node for that folder, so the pointer taken
    // earlier must compare equal.
    EXPECT_EQ(window.Browser().CurrentNode(), myDocs);
    EXPECT_EQ(Captions(), QStringList({"note.txt"}));
}

TEST_F(ServerBrowsing, AFailedListingWarnsAndLeavesTheListEmpty) {
    QTreeWidgetItem* bob = AccountNode("bob");
    window.Browser().SelectNode(bob);
    QTreeWidgetItem* docs = Child(bob, "docs");
    // The folder goes after its node was made, so the tree now holds a node for something the
    // server no longer has.
    fs::remove_all(server.Home("bob") / "docs");
    // A second account for the same user gives two nodes with the same caption, which is why the
    // cases below pick nodes by position: 2 for this one, 3 for the next.
    AddAccount("alice", "wrong");
    AddAccount("nobody", "pw", "127.0.0.1:" + std::to_string(FreeLoopbackPort()));

    const struct {
        const char* what;
        // A function rather than a node, because the nodes of the two accounts just added do not
        // exist until the second case selects the branch again. The third case relies on that, so
        // the order of the cases matters.
        std::function<QTreeWidgetItem*()> node;
    } cases[] = {
        {"a folder gone from the server", [&] { return docs; }},
        {"a wrong password",
         [&] {
             window.Browser().SelectNode(window.Browser().AccountsNode());
             return window.Browser().AccountsNode()->child(2);
         }},
        {"no server at the address", [&] { return window.Browser().AccountsNode()->child(3); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each case, so that exactly one warning is expected from this listing alone.
        Prompts().Forget();
        QTreeWidgetItem* node = c.node();
        // For "docs" this is 1, its "2024" node, which must survive the failed listing.
        const int children = node->childCount();
        window.Browser().SelectNode(node);
        EXPECT_EQ(window.Browser().CurrentNode(), node);
        // Fatal, because the next line reads the first warning and needs one to be there.
        ASSERT_EQ(Prompts().warnings.size(), 1);
        EXPECT_FALSE(Prompts().warnings.front().isEmpty());
        EXPECT_EQ(window.StatusText(1), "연결되어있지 않음");
        EXPECT_EQ(List().RowCount(), 0);
        EXPECT_EQ(node->childCount(), children);  // the tree keeps its nodes
        EXPECT_FALSE(window.BrowseFtp()->IsConnected());
    }
}

// The rows of the accounts list, sorted by a column, open their own accounts.
TEST_F(ServerBrowsing, ASortedAccountRowOpensItsOwnAccount) {
    QTreeWidgetItem* bob = AccountNode("bob");
    QHeaderView* header = List().ReportView()->header();
    // The first click sorts A to Z, the second Z to A. Bob is then in row 0 while alice is still
    // account 0, so taking the row number for the account number would open alice's files.
    for (int click = 0; click < 2; ++click) emit header->sectionClicked(1);  // by user, Z to A
    ASSERT_EQ(List().Text(0, 1), "bob");
    List().Selection()->select(List().ReportView()->model()->index(0, 0),
                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window.Browser().Open();
    EXPECT_EQ(window.Browser().CurrentNode(), bob);
    EXPECT_EQ(Captions(), QStringList({"docs", "my docs", "top.bin"}));
}

// A node stays on its own account when others go, and lists nothing once its own is gone.
TEST_F(ServerBrowsing, ANodeGoesByItsAccountNotItsPlace) {
    QTreeWidgetItem* bob = AccountNode("bob");
    window.Browser().SelectNode(bob);
    ASSERT_EQ(Captions(), QStringList({"docs", "my docs", "top.bin"}));

    // Removing alice moves bob from place 1 to place 0. A node that remembered its place would now
    // point past the last account.
    ASSERT_EQ(window.Disk().DeleteZib(0), 0);  // alice, above bob
    window.RefreshList();
    EXPECT_EQ(Captions(), QStringList({"docs", "my docs", "top.bin"}));
    EXPECT_EQ(window.BrowseFtp()->Account().User, "bob");

    ASSERT_EQ(window.Disk().DeleteZib(0), 0);  // bob
    window.RefreshList();
    EXPECT_EQ(List().RowCount(), 0);
    EXPECT_EQ(window.StatusText(1), "연결되어있지 않음");
    // An account that has been removed counts as nothing to list, not as a failed listing, so no
    // warning is given.
    EXPECT_TRUE(Prompts().warnings.isEmpty());
}

TEST(DosServer, ADosStyleListingShowsTheSameEntries) {
    ScriptedFtpServer server{{AccountSpec{.user = "dos", .password = "pw", .dosListing = true}}};
    Touch(server.Home("dos") / "my docs" / "inner" / "x.txt");
    Touch(server.Home("dos") / "a.txt");
    Prompts().Forget();
    TMainForm window{Prompts()};
    ZIB* zib = window.Disk().AddZib();
    zib->Host = server.Host();
    zib->User = "dos";
    zib->Password = "pw";
    window.FormActivate();
    window.Browser().SelectNode(window.Browser().AccountsNode());
    window.Browser().SelectNode(window.Browser().AccountsNode()->child(0));

    ZibList& list = *window.ZibListView();
    ASSERT_EQ(list.RowCount(), 2);
    // Finds which of the two rows is the folder, without assuming an order; the file is then row 1
    // - folder.
    const int folder = list.Text(0, ZibList::NameColumn) == "my docs" ? 0 : 1;
    EXPECT_EQ(list.Text(folder, ZibList::NameColumn), "my docs");
    EXPECT_EQ(list.Text(folder, ZibList::KindColumn), "일반 폴더");
    EXPECT_EQ(list.Text(1 - folder, ZibList::NameColumn), "a.txt");
    EXPECT_EQ(list.Text(1 - folder, ZibList::SizeColumn), "10 B");
    // The file "a.txt" gets no node, so the folder is the sole child. Fatal, because the next line
    // uses child 0.
    ASSERT_EQ(window.Browser().CurrentNode()->childCount(), 1);
    EXPECT_EQ(window.Browser().CurrentNode()->child(0)->childCount(), 1);  // "inner"
}

TEST(SlowServer, TheWindowKeepsRunningWhileAServerIsSlowToAnswer) {
    ScriptedFtpServer server{{AccountSpec{.user = "slow", .password = "pw", .replyDelay = 0.15}}};
    std::filesystem::create_directories(server.Home("slow") / "folder");
    Prompts().Forget();
    TMainForm window{Prompts()};
    ZIB* zib = window.Disk().AddZib();
    zib->Host = server.Host();
    zib->User = "slow";
    zib->Password = "pw";
    window.FormActivate();
    window.Browser().SelectNode(window.Browser().AccountsNode());

    int ticks = 0;
    QTimer timer;
    // Qt delivers timeouts from the event loop, so ticks grow during the selection below only if
    // the loop runs while it waits. A blocking call would leave the count at 0.
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    window.Browser().SelectNode(window.Browser().AccountsNode()->child(0));
    EXPECT_EQ(window.StatusText(1), "연결완료");
    EXPECT_EQ(window.ZibListView()->RowCount(), 1);
    // Five ticks at 20 ms need about 100 ms, less than a single delayed reply, so a busy machine
    // still has plenty of room.
    EXPECT_GE(ticks, 5);  // about a second of replies, each one waited for with the loop running
}

// A server that stops answering: the window keeps working while its call waits, and the
// wait ends at once, either by "취소" or by going elsewhere.
class SilentServer : public ServerBrowsing {
  protected:
    SilentServer() {
        // The base constructor has already activated the window, so carol's node appears the next
        // time the accounts branch is selected, as CarolNode does.
        AddAccount("carol", "pw3", silent.Host());
        silent.Freeze();
    }
    ~SilentServer() override {
        // Runs before the members and the base fixture's window are destroyed, so the worker is
        // released while they still exist.
        silent.Kill();  // lets the abandoned call's worker end
    }

    // Runs during the next wait for a server, once its box shows.
    void WhileWaiting(std::function<void()> step) {
        // Owned by the window, because this function returns long before the timer fires: the wait
        // starts later, when the test selects a node.
        auto* poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, [this, poll, step = std::move(step)] {
            auto* box = window.findChild<QProgressDialog*>("ServerWait");
            // The box may be absent or not shown yet; the timer then simply tries again at its
            // next tick.
            if (!box || !box->isVisible()) return;
            poll->deleteLater();
            // Stopped before the step runs, since the step may itself wait with the event loop
            // running and would otherwise be started a second time. Deletion is deferred because
            // the running lambda belongs to this timer's connection.
            poll->stop();
            EXPECT_TRUE(InServerCall());
            step();
        });
        poll->start(20);
    }
    QTreeWidgetItem* CarolNode() {
        window.Browser().SelectNode(window.Browser().AccountsNode());
        return Child(window.Browser().AccountsNode(),
                     QString::fromStdString(silent.Host() + "-carol"));
    }

    ScriptedFtpServer silent{{AccountSpec{"carol", "pw3"}}};
};

TEST_F(SilentServer, CancelEndsTheWaitAtOnceAndTheOtherPanesWorkMeanwhile) {
    QTreeWidgetItem* carol = CarolNode();
    const QString home = QString::fromStdString(server.Home("alice").string());
    // Started inside the step and read after the selection returns, so it measures from the click
    // to the end of the wait.
    QElapsedTimer cancelled;
    WhileWaiting([&] {
        EXPECT_TRUE(window.Shell()->SelectFolder(home));  // the local pane moves on
        EXPECT_EQ(window.StatusText(1), "Ftp서버에 연결중");
        auto* box = window.findChild<QProgressDialog*>("ServerWait");
        auto* cancel = box->findChild<QPushButton*>();
        ASSERT_TRUE(cancel);
        EXPECT_EQ(cancel->text(), "취소");
        cancelled.start();
        cancel->click();
    });
    QElapsedTimer waited;
    waited.start();
    // Does not return until the step above has pressed the button; the step runs inside this call.
    window.Browser().SelectNode(carol);
    EXPECT_LT(cancelled.elapsed(), 1000);
    EXPECT_LT(waited.elapsed(), 10000);  // far below the connection's time-out
    EXPECT_FALSE(InServerCall());
    EXPECT_EQ(window.Shell()->Folder(), home);
    EXPECT_EQ(window.Browser().CurrentNode(), carol);
    EXPECT_EQ(window.StatusText(1), "취소되었습니다");
    EXPECT_EQ(List().RowCount(), 0);
    // Cancelling is the user's own choice, so it changes the status text but raises no warning.
    EXPECT_TRUE(Prompts().warnings.isEmpty());
    EXPECT_EQ(window.findChild<QProgressDialog*>("ServerWait"), nullptr);

    // The connection the cancelled call still holds is not the window's any more.
    QTreeWidgetItem* bob = AccountNode("bob");
    // The silent server is still frozen here, so this listing succeeds only if it does not wait
    // for the abandoned call.
    window.Browser().SelectNode(bob);
    EXPECT_EQ(Captions(), QStringList({"docs", "my docs", "top.bin"}));
    EXPECT_EQ(window.StatusText(1), "연결완료");
}

TEST_F(SilentServer, OneThatStaysSilentEndsInATimeOutToldInKorean) {
    QTreeWidgetItem* carol = CarolNode();
    // Shortens the wait to half a second. No step is scheduled, so the time-out is what ends the
    // call.
    window.BrowseFtp()->SetTimeout(std::chrono::milliseconds(500));
    window.Browser().SelectNode(carol);
    ASSERT_EQ(Prompts().warnings.size(), 1);
    EXPECT_TRUE(Prompts().warnings.front().startsWith("서버가 응답하지 않습니다 (시간 초과): "))
        << Prompts().warnings.front().toStdString();
    EXPECT_EQ(window.StatusText(1), "연결되어있지 않음");
}

TEST_F(SilentServer, GoingToAnotherNodeEndsTheWaitAndShowsThatNode) {
    QTreeWidgetItem* carol = CarolNode();
    QTreeWidgetItem* bob = nullptr;
    WhileWaiting([&] {
        // Looks the node up directly instead of through AccountNode, which would select the
        // accounts branch first and so end the wait before bob is chosen.
        bob =
            Child(window.Browser().AccountsNode(), QString::fromStdString(server.Host() + "-bob"));
        // This selection runs nested inside the one for carol that is still waiting.
        window.Browser().SelectNode(bob);
    });
    QElapsedTimer waited;
    waited.start();
    window.Browser().SelectNode(carol);
    EXPECT_LT(waited.elapsed(), 10000);
    EXPECT_FALSE(InServerCall());
    // The outer selection of carol finishes last, yet it must not put its own node, list or status
    // back over bob's.
    EXPECT_EQ(window.Browser().CurrentNode(), bob);
    EXPECT_EQ(Captions(), QStringList({"docs", "my docs", "top.bin"}));
    EXPECT_EQ(window.StatusText(1), "연결완료");
    EXPECT_TRUE(Prompts().warnings.isEmpty());
}

}  // namespace
}  // namespace tessra::test
