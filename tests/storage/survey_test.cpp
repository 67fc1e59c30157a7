// The account survey: what each account holds, measured on its server.
#include "storage/survey.h"

#include <gtest/gtest.h>

#include <chrono>

#include "ftp/connection_pool.h"
#include "support/ftp_servers.h"
#include "support/test_files.h"

namespace tessra {
namespace {

using namespace std::chrono_literals;
using test::AccountSpec;

// Dot files count though a plain LIST hides them; an account whose folders nest without end
// is left out instead of walked for ever.
TEST(Survey, CountsDotFilesAndLeavesOutAccountsPastTheWalkCaps) {
    test::ScriptedFtpServer server({AccountSpec{.user = "u", .password = "p", .hideDots = true}});
    test::WriteFile(server.Home("u") / ".hidden", test::Bytes(5000));
    test::WriteFile(server.Home("u") / "sub" / ".deep", test::Bytes(3000));
    test::WriteFile(server.Home("u") / "plain", test::Bytes(2000));
    test::HostileFtpServer nested({"--nested"});
    ZIBDISK disk;
    for (const std::string& host : {nested.Host(), server.Host()}) {
        ZIB* zib = disk.AddZib();
        zib->Host = host;
        zib->User = "u";
        zib->Password = "p";
        zib->Quota = 100'000;
    }
    ConnectionPool connections;
    connections.Timeout = 2s;
    RecordHolds holds(disk);
    const Survey survey = SurveyAccounts(disk, connections, holds);
    ASSERT_EQ(survey.Eligible.size(), 1u);
    EXPECT_EQ(survey.Eligible[0].Account.Host, server.Host());
    EXPECT_EQ(survey.Eligible[0].Room, 100'000 - 10'000);
    connections.DisConnectAll();
}

// An account with a piece folder is measured there: what lies beside the folder is not its.
TEST(Survey, MeasuresAnAccountsPieceFolderAlone) {
    test::ScriptedFtpServer server({AccountSpec{.user = "u", .password = "p"}});
    test::WriteFile(server.Home("u") / "www" / "piece.ZIB", test::Bytes(4000));
    test::WriteFile(server.Home("u") / "www" / "deep" / "more.ZIB", test::Bytes(1000));
    test::WriteFile(server.Home("u") / "mail" / "inbox", test::Bytes(20000));
    ZIBDISK disk;
    ZIB* zib = disk.AddZib();
    zib->Host = server.Host();
    zib->User = "u";
    zib->Password = "p";
    zib->Quota = 100'000;
    zib->Folder = "/www";
    ConnectionPool connections;
    RecordHolds holds(disk);
    const Survey survey = SurveyAccounts(disk, connections, holds);
    ASSERT_EQ(survey.Eligible.size(), 1u) << survey.FirstFailure;
    EXPECT_EQ(survey.Eligible[0].Room, 100'000 - 5000);
    connections.DisConnectAll();
}

// The accounts are measured at once, over slow links too, and still reported in their order:
// an account that cannot log in is left out.
TEST(Survey, MeasuresTheAccountsAtOnceAndKeepsTheirOrder) {
    std::vector<AccountSpec> slowAccounts;
    for (const char* user : {"a", "x", "b", "c", "d"})
        slowAccounts.push_back(AccountSpec{.user = user, .password = "p", .replyDelay = 0.2});
    test::ScriptedFtpServer server(slowAccounts);
    for (const char* user : {"a", "b", "c", "d"})
        test::WriteFile(server.Home(user) / "piece.ZIB", test::Bytes(1000));
    const auto survey = [&server](const std::vector<std::string>& users) {
        ZIBDISK disk;
        for (const std::string& user : users) {
            ZIB* zib = disk.AddZib();
            zib->Host = server.Host();
            zib->User = user;
            zib->Password = user == "x" ? "wrong" : "p";
            zib->Quota = 100'000;
        }
        ConnectionPool connections;
        RecordHolds holds(disk);
        const auto start = std::chrono::steady_clock::now();
        Survey result = SurveyAccounts(disk, connections, holds);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        connections.DisConnectAll();
        return std::pair{result, took.count()};
    };
    const auto [one, alone] = survey({"a"});
    ASSERT_EQ(one.Eligible.size(), 1u) << one.FirstFailure;
    const auto [four, together] = survey({"a", "x", "b", "c", "d"});
    ASSERT_EQ(four.Eligible.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(four.Eligible[k].Account.User, std::string(1, "abcd"[k]));
        EXPECT_EQ(four.Eligible[k].Room, 100'000 - 1000);
    }
    EXPECT_FALSE(four.FirstFailure.empty());
    EXPECT_LT(together, 2 * alone) << "one account alone took " << alone << " s, five " << together;
}

}  // namespace
}  // namespace tessra
