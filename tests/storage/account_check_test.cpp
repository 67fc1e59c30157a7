// Which folder of an account its pieces go to, and what an account check proves.
#include "storage/account_check.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ftp/ftp_controler.h"
#include "support/ftp_servers.h"
#include "support/test_files.h"

namespace tessra {
namespace {

using test::AccountSpec;

// Runs the choice of a piece folder and the account check against a scripted FTP server, then
// looks at what they report and at what is left in the server's folders. AccountOn builds the
// account record that both calls read from the controller, so each case is set up by replacing or
// changing ftp.Account before the next call. The folder choice is tested first, then a check that
// passes, then one that fails at the folder and one that fails at the log-in.
ZIB AccountOn(const test::ScriptedFtpServer& server, const std::string& user,
              const std::string& folder = "") {
    ZIB zib;
    zib.Host = server.Host();
    zib.User = user;
    zib.Password = "p";
    zib.Quota = 100'000;
    zib.Folder = folder;
    return zib;
}

// "/" stays wherever it is the account's own, also when the log-in lands elsewhere; a check
// proves the folder it is given and measures only what lies below it.
TEST(AccountFolder, SlashStaysWhereItWorksAndTheCheckMeasuresTheFolderAlone) {
    test::ScriptedFtpServer server(
        {AccountSpec{.user = "plain", .password = "p"},
         AccountSpec{.user = "landed", .password = "p", .loginFolder = "sub/dir"}});
    test::WriteFile(server.Home("landed") / "pieces" / "a.ZIB", test::Bytes(3000));
    test::WriteFile(server.Home("landed") / "site" / "index.html", test::Bytes(5000));
    for (const auto& [user, login] : {std::pair{"plain", "/"}, std::pair{"landed", "/sub/dir"}}) {
        SCOPED_TRACE(user);
        FTPCONTROLER ftp;
        ftp.Account = AccountOn(server, user);
        // The account's folder is empty here, and an empty choice.Folder means it stays so, even
        // for the user whose log-in lands in /sub/dir.
        const FolderChoice choice = ChoosePieceFolder(ftp);
        EXPECT_TRUE(choice.Reached);
        EXPECT_EQ(choice.LoginFolder, login);
        EXPECT_EQ(choice.Folder, "");
        EXPECT_EQ(choice.Cause, FolderCause::RootIsOwn);
    }

    FTPCONTROLER ftp;
    ftp.Account = AccountOn(server, "landed", "/pieces");
    const AccountCheck check = CheckAccount(ftp);
    EXPECT_TRUE(check.Passed) << CheckText(check);
    EXPECT_EQ(CheckText(check), "정상");
    EXPECT_EQ(check.Folder, "/pieces");
    // The quota of 100,000 less the 3,000 bytes in /pieces leaves 97,000; counting the 5,000 bytes
    // in site as well would give 92,000.
    EXPECT_EQ(check.Room, 100'000 - 3000);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(server.Home("landed") / "pieces"),
                            std::filesystem::directory_iterator()),
              1)
        << "the probe is gone";

    ftp.Account = AccountOn(server, "landed", "/missing");
    const AccountCheck missing = CheckAccount(ftp);
    EXPECT_FALSE(missing.Passed);
    EXPECT_EQ(missing.Failed, CheckStep::Folder);
    ftp.Account = AccountOn(server, "plain");
    ftp.Account.Password = "wrong";
    const AccountCheck refused = CheckAccount(ftp);
    EXPECT_EQ(refused.Failed, CheckStep::LogIn);
    EXPECT_EQ(CheckText(refused), "Password가 잘못되었습니다");
}

}  // namespace
}  // namespace tessra
