// tessra-cli end to end: the real program against the scripted FTP server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "model/disk.h"
#include "model/disk_file_lock.h"
#include "model/disk_paths.h"
#include "model/side_file.h"
#include "storage/recovery.h"
#include "support/cli_process.h"
#include "support/ftp_servers.h"
#include "support/recording_view.h"
#include "support/test_files.h"
#include "transfer/local_path.h"
#include "transfer/transmit.h"

namespace tessra::test {
namespace {

namespace fs = std::filesystem;

// One finished run of a program. exit is the exit code, or -1 when the program was ended by a
// signal, so a crash matches none of the codes the tests expect. out and err hold the whole text
// of the two streams; a run whose stdout is not captured leaves out empty.
struct Result {
    int exit;
    std::string out;
    std::string err;
};

// Reads fd to its end, then closes it, so the caller gives the descriptor away. End of file comes
// only once every write end of the pipe is closed, which is why callers close their own copy of it
// before they drain. A read error ends the loop just as end of file does, with the text read so
// far returned.
std::string Drain(int fd) {
    std::string text;
    char buffer[4096];
    // The byte count goes to append, so output that holds zero bytes is kept whole instead of
    // being cut at the first one.
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(fd);
    return text;
}

// Starts tessra-cli in the background, its output thrown away.
pid_t SpawnCli(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    // Returns at once with the process id. The caller owns the process and has to waitpid it; the
    // tests that kill it do so before they read the disk file, so that nothing is still writing
    // there.
    return StartProgram(TESSRA_CLI, args, env);
}

// Runs program to its end; input, when given, is its standard input (a few lines).
Result RunProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {},
                  const std::optional<std::string>& input = std::nullopt) {
    // Close-on-exec, so that programs other threads start meanwhile hold no end of them.
    int out[2], err[2], in[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Without input in[0] stays -1 and is handed to StartProgram as it is. With input even an
    // empty string makes a pipe, so the program then meets an end of input at once.
    if (input) {
        if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        // The whole input is written before the program that reads it exists, so it has to fit in
        // the pipe's buffer. A longer text would block here for good, as nobody is reading yet;
        // hence the few lines that callers may give.
        if (write(in[1], input->data(), input->size()) != static_cast<ssize_t>(input->size()))
            throw std::runtime_error("write");
        // Closed before the start, so that the program sees the end of its input right after the
        // text. A reader that takes everything up to the end, such as Python's json.load, would
        // otherwise never return.
        close(in[1]);
    }
    const pid_t pid = StartProgram(program, args, env, out[1], err[1], in[0]);
    if (input) close(in[0]);
    // This process has to let go of its write ends once the program has its own. While they were
    // open, Drain would wait for an end of file that could not come, even after the program had
    // ended.
    close(out[1]);
    close(err[1]);
    std::string errText;
    // Both streams are read at the same time, stderr on a thread of its own. Read one after the
    // other, a program that filled the pipe not yet being read would block on its write while this
    // side waited for the other pipe to end.
    std::thread errReader([&] { errText = Drain(err[0]); });
    std::string outText = Drain(out[0]);
    errReader.join();
    int status = 0;
    // Waited for only after both pipes ran dry: waiting first could hang on a program that is
    // itself blocked writing into a full pipe.
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, outText, errText};
}

// Runs tessra-cli to its end. Each call is a process of its own, so whatever one command leaves
// for the next has to be in the disk file, in its side file or on a server. env takes NAME=value
// entries, which is how the tests hand over passwords and waiting times.
Result Cli(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
           const std::optional<std::string>& input = std::nullopt) {
    return RunProgram(TESSRA_CLI, args, env, input);
}

// Splits at line feeds and counts finished lines only: "a\nb\n" gives two lines, "a\nb" gives just
// "a", and empty text gives none. Callers that take front(), back() or an index rely on the
// command having printed at least that many full lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Splits at tabs and keeps empty fields, also the last one: "0\t정상\t" gives three fields, the
// third empty, and an empty line gives one empty field. Given a command's whole output instead of
// one line, the line feeds stay inside the fields around them, which does not disturb the fields
// before.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t end; (end = line.find('\t', start)) != std::string::npos; start = end + 1)
        fields.push_back(line.substr(start, end - start));
    fields.push_back(line.substr(start));
    return fields;
}

// Gives each test a scratch folder of its own with an empty "out" folder for downloads, and a path
// for its disk file. The side file test.TSX comes to lie beside that disk file, and tests remove,
// damage or rename it by that name.
class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only the folder is made here. The disk file is just named: a test creates it with the
        // new command, or saves a ZIBDISK there when it needs passwords or contents that are set
        // more directly.
        fs::create_directories(dir_ / "out");
        disk_ = (dir_ / "test.TSD").string();
    }

    // A new disk file with the server's accounts (password "pw"), trust 0, 10 MB each.
    void NewDiskOn(const ScriptedFtpServer& server, const std::vector<std::string>& users) {
        // The accounts get indexes in the order of users, starting at 0, and tests use those
        // numbers in later commands. An ASSERT that fails in here ends only this helper; the test
        // that called it goes on and fails at its next steps.
        ASSERT_EQ(Cli({"new", disk_}).exit, 0);
        for (const std::string& user : users)
            ASSERT_EQ(Cli({"account-add", disk_, server.Host(), user, "10MB", "0"},
                          {"TESSRA_FTP_PASSWORD=pw"})
                          .exit,
                      0);
    }

    // Has to stay declared before dir_, which is a reference to the path inside it: members are
    // initialised in the order of their declaration. Its lifetime also bounds that of the files
    // the tests make below it.
    TempDir scratch_;
    const fs::path& dir_ = scratch_.Path();
    std::string disk_;
};

// -v -v: every server's commands and replies on stderr, named by account, the password
// blanked; a log-in refused shows the server's reply. Once -v alone says nothing more.
TEST_F(CliTest, TwiceVerboseShowsEveryServersMessages) {
    // The session runs three commands against one server: the account is added with a given
    // folder, then checked once with a single -v and once with two. Only the last run may show
    // server lines, so the account's name "u@" must be missing from the one before.
    ScriptedFtpServer server({AccountSpec{"u", "secret-pw"}});
    ASSERT_EQ(Cli({"new", disk_}).exit, 0);
    ASSERT_EQ(Cli({"account-add", disk_, server.Host(), "u", "1MB", "0", "--folder", "/"},
                  {"TESSRA_FTP_PASSWORD=secret-pw"})
                  .exit,
              0);
    const Result quiet = Cli({"-v", "account-check", disk_});
    EXPECT_EQ(quiet.err.find("u@"), std::string::npos) << quiet.err;
    const Result checked = Cli({"-v", "-v", "account-check", disk_});
    EXPECT_EQ(checked.exit, 0) << checked.err;
    const std::string who = "u@" + server.Host();
    EXPECT_NE(checked.err.find(who + " > USER u\n"), std::string::npos) << checked.err;
    EXPECT_NE(checked.err.find(who + " > PASS ****\n"), std::string::npos) << checked.err;
    EXPECT_NE(checked.err.find(who + " < 230 "), std::string::npos) << checked.err;
    // The password is looked for in the whole of stderr, not just in the PASS line, so that no
    // other message may carry it either.
    EXPECT_EQ(checked.err.find("secret-pw"), std::string::npos) << checked.err;
    EXPECT_EQ(checked.out.find(" > "), std::string::npos) << "stdout stays the records'";
}

// Takes one file through the whole life of a disk: put, list, get, damage, remove. The accounts
// are made so that the file has to be split, and each later step relies on exactly that split and
// on the names the pieces got.
TEST_F(CliTest, PutListAndGetAMultiPieceFile) {
    // The disk is told that "small" has 1 MB, while the server keeps only 3000 bytes there. Of the
    // 10000 bytes put, 3000 therefore stay on "small" as report.bin00.ZIB and the other 7000 go to
    // "big" as report.bin10.ZIB.
    ScriptedFtpServer server({{"small", "pw", 3000, QuotaMode::KeepWhatFits}, {"big", "pw"}});
    ASSERT_EQ(Cli({"new", disk_, "--label", "데모", "--about", "a test"}).exit, 0);
    EXPECT_EQ(Cli({"new", disk_}).exit, 1) << "never overwrites";
    const std::vector<std::string> password{"TESSRA_FTP_PASSWORD=pw"};
    ASSERT_EQ(Cli({"account-add", disk_, server.Host(), "small", "1MB", "0"}, password).exit, 0);
    ASSERT_EQ(Cli({"account-add", disk_, server.Host(), "big", "1048576", "3"}, password).exit, 0);
    // The same server and user with another quota is still the same account, so it is refused.
    EXPECT_EQ(Cli({"account-add", disk_, server.Host(), "big", "1KB", "3"}, password).exit, 1);
    // The columns are index, host, user, quota in bytes, trust level, folder, the date of the room
    // figure and the bandwidth cap. A dash stands for a figure not taken yet or a cap not set, and
    // 1MB given as a word equals 1048576 given as a number.
    EXPECT_EQ(Cli({"accounts", disk_}).out,
              "0\t" + server.Host() + "\tsmall\t1048576\t완전히믿음\t/\t-\t-\n1\t" + server.Host() +
                  "\tbig\t1048576\t못믿음\t/\t-\t-\n");
    ASSERT_EQ(Cli({"account-check", disk_}).exit, 0);

    // A fixed seed gives the same bytes in every run, and the bytes take all values, zero and line
    // feed among them, so that a transfer which treated them as text would not pass.
    std::mt19937 gen(1);
    std::string data(10000, '\0');
    for (char& c : data) c = static_cast<char>(gen());
    std::ofstream(dir_ / "report.bin", std::ios::binary) << data;
    ASSERT_EQ(Cli({"mkdir", disk_, "docs"}).exit, 0);
    Result put = Cli({"put", disk_, (dir_ / "report.bin").string(), "docs"});
    ASSERT_EQ(put.exit, 0) << put.err;
    EXPECT_EQ(Cli({"put", disk_, (dir_ / "report.bin").string(), "docs"}).exit, 1)
        << "the name is taken";

    auto ls = Lines(Cli({"ls", disk_, "docs"}).out);
    ASSERT_EQ(ls.size(), 1u);
    auto row = Fields(ls[0]);
    ASSERT_EQ(row.size(), 6u);
    EXPECT_EQ(row[0], "report.bin");
    EXPECT_EQ(row[1], "10000");
    EXPECT_EQ(row[2], ".BIN파일");
    // The dates are printed with a Korean morning or afternoon mark and an hour of one or two
    // digits. Only the form is checked, as the values depend on when the test runs.
    const std::regex listDate(R"(\d{4}-\d{2}-\d{2} (오전|오후) \d{1,2}:\d{2})");
    EXPECT_TRUE(std::regex_match(row[3], listDate)) << row[3];
    EXPECT_TRUE(std::regex_match(row[4], listDate)) << row[4];
    // The put listed both piece folders, and dated their room figures; the small account's
    // server then ran out of room, which leaves its figure to be measured again.
    const auto accounts = Lines(Cli({"accounts", disk_}).out);
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(Fields(accounts[0])[6], "-");
    EXPECT_TRUE(std::regex_match(Fields(accounts[1])[6], listDate)) << accounts[1];
    EXPECT_EQ(Cli({"ls", disk_}).out.substr(0, 5), "docs\t");
    // A folder's row has an empty size field, which shows as two tabs in a row before the kind.
    EXPECT_NE(Cli({"ls", disk_}).out.find("\t\tZibDisk 폴더\t"), std::string::npos);

    EXPECT_EQ(Cli({"pieces", disk_, "docs/report.bin"}).out,
              "0\t" + server.Host() + "\tsmall\treport.bin00.ZIB\t3000\n1\t" + server.Host() +
                  "\tbig\treport.bin10.ZIB\t7000\n");
    auto info = Cli({"info", disk_}).out;
    // TotalQuota adds up what the disk was told, 2 times 1048576 = 2097152, and not the 3000 bytes
    // that "small" really takes.
    for (const std::string line : {"Label\t데모\n", "Kind\tNormalDisk\n", "Folders\t1\n",
                                   "Files\t1\n", "Accounts\t2\n", "TotalQuota\t2097152\n"})
        EXPECT_NE(info.find(line), std::string::npos) << line;
    // The search ignores case, as REPORT finds report.bin. The folder is printed as a path from
    // Root with backslashes, unlike the slashes that commands take.
    EXPECT_EQ(Cli({"find", disk_, "REPORT"}).out, "report.bin\tRoot\\docs\\\t10000\n");
    EXPECT_EQ(Cli({"verify", disk_, "docs/report.bin"}).exit, 0);

    Result get = Cli({"get", disk_, "docs/report.bin", (dir_ / "out").string()});
    ASSERT_EQ(get.exit, 0) << get.err;
    EXPECT_EQ(ReadFile(dir_ / "out" / "report.bin"), data);
    // EPRT and PORT are the commands with which a client asks the server to connect back to it, so
    // their number tells active from passive mode. "small" is looked at because it holds a piece
    // of the file, and each real download has to visit it.
    const auto activeCommands = [&] {
        const auto commands = server.Commands("small");
        return std::count(commands.begin(), commands.end(), "EPRT") +
               std::count(commands.begin(), commands.end(), "PORT");
    };
    EXPECT_EQ(activeCommands(), 0) << "passive by default";
    // The folder goes to out/docs, where no copy lies yet. That makes this a real transfer, and
    // the PORT or EPRT it must send can be counted.
    ASSERT_EQ(Cli({"--active", "get", disk_, "docs", (dir_ / "out").string()}).exit, 0);
    EXPECT_EQ(ReadFile(dir_ / "out" / "docs" / "report.bin"), data);
    EXPECT_GT(activeCommands(), 0);

    // An account that still holds a recorded piece cannot be deleted. The same command is run
    // again at the end, after rm has taken the file off the disk, and then it works.
    EXPECT_EQ(Cli({"account-del", disk_, "0"}).exit, 1) << "a piece uses it";
    // One byte is taken off the second piece behind the disk's back. verify compares the size on
    // the server with the recorded one and reports 6999/7000 for piece 1, while piece 0 stays in
    // order.
    fs::resize_file(server.Home("big") / "report.bin10.ZIB", 6999);
    Result verify = Cli({"verify", disk_, "docs/report.bin"});
    EXPECT_EQ(verify.exit, 1);
    const auto pieces = Lines(verify.out);
    ASSERT_GE(pieces.size(), 2u) << verify.out;
    EXPECT_EQ(pieces[0], "0\t정상\t");
    EXPECT_EQ(pieces[1], "1\tX\t크기 다름 6999/7000");
    // A local copy that holds the recorded content would be kept: this get has to fetch.
    fs::remove(dir_ / "out" / "report.bin");
    Result broken = Cli({"get", disk_, "docs/report.bin", (dir_ / "out").string()});
    EXPECT_EQ(broken.exit, 1);
    EXPECT_NE(broken.err.find("에러 - 업로드된 파일이 잘못되었습니다."), std::string::npos);

    ASSERT_EQ(Cli({"rm", disk_, "docs"}).exit, 0);
    // Removing the folder has to reach the servers as well: the piece itself is gone, not just the
    // record of it.
    EXPECT_FALSE(fs::exists(server.Home("small") / "report.bin00.ZIB"));
    EXPECT_EQ(Cli({"ls", disk_}).out, "");
    EXPECT_EQ(Cli({"account-del", disk_, "0"}).exit, 0);
}

// As sha256sum prints it, straight from OpenSSL.
std::string Sha256Hex(const std::string& data) {
    // Computes the hash without any of the program's own code, so that the sum command is held
    // against an independent result. The 32 bytes become 64 lower-case hex digits.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    // Room for two digits and the terminating zero that snprintf writes.
    char two[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// A server that hands back a piece of the right size with bytes changed: nothing is delivered,
// the piece is named; the side file keeps the hashes, and without it sizes alone are checked.
TEST_F(CliTest, AChangedPieceIsRefusedAndNamed) {
    // "small" cuts the first piece at its real quota: its hash covers only the kept bytes.
    ScriptedFtpServer server({{"small", "pw", 3000, QuotaMode::KeepWhatFits}, {"big", "pw"}});
    // The file is split into 3000 and 7000 bytes as the quota of "small" forces it, and the second
    // piece is then changed on the server without a change of size. Sizes cannot show that, so
    // each answer afterwards tells whether the hashes were looked at.
    ASSERT_EQ(Cli({"new", disk_}).exit, 0);
    const std::vector<std::string> password{"TESSRA_FTP_PASSWORD=pw"};
    ASSERT_EQ(Cli({"account-add", disk_, server.Host(), "small", "1MB", "0"}, password).exit, 0);
    ASSERT_EQ(Cli({"account-add", disk_, server.Host(), "big", "1MB", "3"}, password).exit, 0);
    std::mt19937 gen(2);
    std::string data(10000, '\0');
    for (char& c : data) c = static_cast<char>(gen());
    std::ofstream(dir_ / "report.bin", std::ios::binary) << data;
    ASSERT_EQ(Cli({"mkdir", disk_, "docs"}).exit, 0);
    ASSERT_EQ(Cli({"put", disk_, (dir_ / "report.bin").string(), "docs"}).exit, 0);
    ASSERT_EQ(Lines(Cli({"pieces", disk_, "docs/report.bin"}).out).size(), 2u);

    // The file's hash is that of its whole content, although it is stored in two pieces and the
    // first of them was cut short while it was being sent.
    EXPECT_EQ(Cli({"sum", disk_, "docs/report.bin"}).out, Sha256Hex(data) + "  report.bin\n");
    Result deep = Cli({"verify", "--deep", disk_, "docs/report.bin"});
    EXPECT_EQ(deep.exit, 0) << deep.out;
    EXPECT_EQ(deep.out, "0\t정상\t\n1\t정상\t\n정상\n");

    const fs::path piece = server.Home("big") / "report.bin10.ZIB";
    const std::string original = ReadFile(piece);
    std::string changed = original;
    ASSERT_EQ(changed.size(), 7000u);
    // Inverting a byte changes it whatever its value was. The three places are near the start, in
    // the middle and at the very last byte, index 6999 of 7000, so a check that stops early would
    // be noticed.
    for (size_t at : {10u, 3500u, 6999u}) changed[at] = static_cast<char>(~changed[at]);
    WriteFile(piece, changed);
    // A file of the same name is already in the target folder. The refused download has to leave
    // it as it is, which the comparison with "older" shows afterwards.
    WriteFile(dir_ / "out" / "report.bin", "older");
    const std::string changedStatus = "에러 - 조각 내용이 다릅니다 (1번 조각)";
    // Both ways of fetching are tried, the file alone and the folder it lies in, since each has to
    // refuse the piece and name it.
    for (const std::string path : {"docs/report.bin", "docs"}) {
        Result get = Cli({"get", disk_, path, (dir_ / "out").string()});
        EXPECT_EQ(get.exit, 1) << path;
        EXPECT_NE(get.err.find(changedStatus), std::string::npos) << path << ": " << get.err;
    }
    EXPECT_EQ(ReadFile(dir_ / "out" / "report.bin"), "older");
    EXPECT_FALSE(fs::exists(dir_ / "out" / "docs" / "report.bin"));
    // Counts the regular files anywhere below out. Just the old report.bin may be there, so a
    // temporary file left behind by either failed download would raise the number to two.
    size_t entries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "out"))
        entries += entry.is_regular_file();
    EXPECT_EQ(entries, 1u) << "no part file stays";

    deep = Cli({"verify", "--deep", disk_, "docs/report.bin"});
    EXPECT_EQ(deep.exit, 1);
    EXPECT_EQ(deep.out, "0\t정상\t\n1\t내용 다름\t\n" + changedStatus + "\n");
    // Without --deep only the sizes are compared, and those still match, so the exit is 0. The
    // last line then has to say that the contents were not checked, so that nobody takes the
    // result for more.
    Result plain = Cli({"verify", disk_, "docs/report.bin"});
    EXPECT_EQ(plain.exit, 0) << "the sizes hold";
    EXPECT_EQ(Lines(plain.out).back(), "내용은 검사하지 않았습니다 (verify --deep)");

    const fs::path side = dir_ / "test.TSX";
    ASSERT_TRUE(fs::exists(side));
    // A side file that cannot be read does not stop the disk from being used: the listing works
    // and the damage is told as a warning on stderr.
    WriteFile(side, "garbage, not a database");
    Result damaged = Cli({"ls", disk_, "docs"});
    EXPECT_EQ(damaged.exit, 0);
    EXPECT_NE(damaged.err.find("warning: the side file"), std::string::npos) << damaged.err;
    // With the side file gone there are no hashes to compare with. The changed piece then passes
    // by its size, but it is reported as having no hash, and the closing verdict says the same
    // instead of calling the file good.
    fs::remove(side);
    deep = Cli({"verify", "--deep", disk_, "docs/report.bin"});
    EXPECT_EQ(deep.exit, 0);
    EXPECT_EQ(Lines(deep.out)[1], "1\t해시 없음\t");
    // rfind with position 0 finds the text only at the very start, so this tests for a prefix; the
    // rest of the line may say more.
    EXPECT_EQ(Lines(deep.out).back().rfind("해시 없음", 0), 0u) << "never 정상";
    Result sum = Cli({"sum", disk_, "docs/report.bin"});
    EXPECT_EQ(sum.exit, 1);
    EXPECT_NE(sum.err.find("해시 없음"), std::string::npos);

    // Hashes taken again as the servers hold the pieces: trusted from then on.
    WriteFile(piece, original);
    // hash reads the pieces back from the servers and records what it finds there. The original
    // piece therefore has to be in place before, or the changed bytes would become the ones that
    // count as right.
    Result hash = Cli({"hash", disk_});
    EXPECT_EQ(hash.exit, 0) << hash.err;
    EXPECT_EQ(hash.out, "Root\\docs\\report.bin\t해시 기록 - 서버에 있는 내용을 그대로 믿습니다\n");
    EXPECT_EQ(Cli({"sum", disk_, "docs/report.bin"}).out, Sha256Hex(data) + "  report.bin\n");
    EXPECT_EQ(Cli({"verify", "--deep", disk_, "docs/report.bin"}).out,
              "0\t정상\t\n1\t정상\t\n정상\n");
    EXPECT_EQ(Cli({"hash", disk_, "docs"}).out, "") << "hashed files are left as they are";
}

// An account is told by the server and the user, and the server by what its address means instead
// of how it is written. One account is registered, then the same one is offered again under
// several spellings, and each has to be refused as already there.
TEST_F(CliTest, AccountAddRefusesEverySpellingOfARegisteredAccount) {
    ASSERT_EQ(Cli({"new", disk_}).exit, 0);
    const std::vector<std::string> password{"TESSRA_FTP_PASSWORD=pw"};
    ASSERT_EQ(Cli({"account-add", disk_, "127.0.0.1:2121", "me", "1MB", "0"}, password).exit, 0);
    for (const char* spelling : {"[::ffff:127.0.0.1]:2121", "[::FFFF:7f00:1]:2121",
                                 "LOCALHOST:2121", "127.1:2121", "ftpes://127.0.0.1:2121"}) {
        const Result added = Cli({"account-add", disk_, spelling, "me", "1MB", "0"}, password);
        EXPECT_EQ(added.exit, 1) << spelling;
        EXPECT_NE(added.err.find("동일한 서버가 이미 등록되었습니다"), std::string::npos)
            << spelling;
    }
    EXPECT_EQ(
        Cli({"account-add", disk_, "[::ffff:127.0.0.1]:2121", "you", "1MB", "0"}, password).exit, 0)
        << "another user of the server is another account";
    EXPECT_EQ(Lines(Cli({"accounts", disk_}).out).size(), 2u);
}

// A disk file on the account of a vsftpd server, with its password in env.
std::vector<std::string> NewDiskOnVsftpd(const std::string& disk, const VsftpdServer& server) {
    // Returns the environment with the password for commands that need it again. Callers may
    // ignore it, since account-add has stored the password in the disk file. The checks are EXPECT
    // because an ASSERT cannot be used in a function that returns a value.
    const std::vector<std::string> env{"TESSRA_FTP_PASSWORD=" + server.Password()};
    EXPECT_EQ(Cli({"new", disk}).exit, 0);
    EXPECT_EQ(Cli({"account-add", disk, server.Host(), server.User(), "10MB", "0"}, env).exit, 0);
    return env;
}

// vsftpd with hide_file lists none of the pieces: disks sharing the account never store over
// each other's, whether the disk could tell the server hides them (it records pieces there
// that the listing leaves out) or not yet (it records none there, and the first piece it
// stores does not show either).
TEST_F(CliTest, PiecesHiddenFromTheListingAreNeverStoredOver) {
    // The extra line of configuration makes vsftpd leave out the pieces when it lists the folder,
    // although they are there. The listing alone can therefore not tell a disk which names are
    // taken by another one that shares the account.
    VsftpdServer server("", VsftpdLayout::Chrooted, "hide_file={*.ZIB}\n");
    const std::string first = (dir_ / "first.TSD").string();
    const std::string second = (dir_ / "second.TSD").string();
    const std::string third = (dir_ / "third.TSD").string();
    for (const std::string& disk : {first, second, third}) NewDiskOnVsftpd(disk, server);
    // The files go one after the other, in the order given.
    const auto put = [&](const std::string& disk, const std::vector<std::string>& names,
                         size_t seed) {
        // With one connection the files are stored strictly one after the other. The third disk
        // needs this: its 0.bin has to be stored before its a.bin.
        std::vector<std::string> args = {"--connections", "1", "put", disk};
        for (const std::string& name : names) {
            // Each call writes its sources to a folder named after seed, so several files called
            // a.bin can differ. Their size, 5000 + seed, differs too: 5001 for the first disk,
            // 5003 and 5004 for the a.bin of the others. The content returned is what a later
            // download is compared with.
            const fs::path local = dir_ / ("local-" + std::to_string(seed)) / name;
            WriteFile(local, Bytes(5000 + seed));
            args.push_back(local.string());
        }
        args.push_back("/");
        const Result r = Cli(args);
        EXPECT_EQ(r.exit, 0) << r.err;
        return Bytes(5000 + seed);
    };
    const std::string a1 = put(first, {"a.bin"}, 1);
    put(second, {"b.bin"}, 2);
    const std::string a2 = put(second, {"a.bin"}, 3);  // the disk records b.bin's piece there
    const std::string a3 = put(third, {"0.bin", "a.bin"}, 4);  // it records nothing there
    // Reads the server's folder directly, past vsftpd and its hiding. Five files were put, three
    // of them named a.bin, so five names prove that none was stored over another.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(server.Home()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names.size(), 5u) << ::testing::PrintToString(names);
    const struct {
        const std::string& disk;
        const std::string& data;
    } disks[] = {{first, a1}, {second, a2}, {third, a3}};
    // Each disk then has to get its own a.bin back. If two disks had met in one piece, the size in
    // verify or the bytes of the download would give it away.
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Cli({"verify", disks[i].disk, "a.bin"}).exit, 0);
        const fs::path out = dir_ / ("out-" + std::to_string(i));
        fs::create_directories(out);
        const Result got = Cli({"get", disks[i].disk, "a.bin", out.string()});
        ASSERT_EQ(got.exit, 0) << got.err;
        EXPECT_TRUE(ReadFile(out / "a.bin") == disks[i].data);
    }
}

// Names up to the longest a file system takes: piece names are cut to fit and stay apart, the
// disk keeps the whole name, and the download's temporary name fits too.
TEST_F(CliTest, FilesWithTheLongestNamesArePutAndGotOnVsftpd) {
    // The names are put and fetched through a real server on a real file system, so that both
    // limits on the length of a name apply: that of the piece on the server and that of the local
    // file with its temporary name.
    VsftpdServer server;
    NewDiskOnVsftpd(disk_, server);
    std::string korean;
    // The syllable takes three bytes in UTF-8, so 85 of them make 255 bytes. A cut at a fixed
    // number of bytes could fall inside one.
    for (int i = 0; i < 85; ++i) korean += "가";  // 255 bytes of UTF-8
    // The first two names differ only in their last byte, so names cut to the same length would
    // fall together. The third has 249 bytes, and with the six of "00.ZIB" it fills 255 exactly:
    // it needs no cut and has to keep the usual pattern.
    const std::vector<std::string> names = {std::string(255, 'x'), std::string(254, 'x') + "y",
                                            std::string(247, 'x') + ".b", korean};
    std::vector<std::string> paths;
    for (size_t i = 0; i < names.size(); ++i) {
        WriteFile(dir_ / "local" / names[i], Bytes(3000 + i));
        paths.push_back((dir_ / "local" / names[i]).string());
    }
    std::vector<std::string> put = {"put", disk_};
    put.insert(put.end(), paths.begin(), paths.end());
    put.push_back("/");
    const Result stored = Cli(put);
    ASSERT_EQ(stored.exit, 0) << stored.err;
    std::set<std::string> pieces;
    for (const auto& entry : fs::directory_iterator(server.Home())) {
        const std::string piece = entry.path().filename().string();
        EXPECT_LE(piece.size(), 255u);
        EXPECT_TRUE(piece.ends_with(".ZIB")) << piece;
        pieces.insert(piece);
    }
    // A set drops duplicates, so an equal number means that the four files got four different
    // piece names.
    EXPECT_EQ(pieces.size(), names.size());
    EXPECT_TRUE(pieces.count(std::string(247, 'x') + ".b00.ZIB")) << "the pattern where it fits";
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        const Result got = Cli({"get", disk_, names[i], (dir_ / "out").string()});
        ASSERT_EQ(got.exit, 0) << got.err;
        EXPECT_TRUE(ReadFile(dir_ / "out" / names[i]) == Bytes(3000 + i));
    }
}

// The cleaner is tried in steps that go from refusing through listing to deleting. One account
// holds a stray piece and a folder with a file; the other is registered with a wrong password, so
// that a log-in fails while the rest of the work goes on.
TEST_F(CliTest, CleanListsBeforeItDeletesAndNeedsItsAccountsNamed) {
    ScriptedFtpServer server({{"me", "pw"}, {"locked", "pw"}});
    ASSERT_EQ(Cli({"new", disk_}).exit, 0);
    ASSERT_EQ(
        Cli({"account-add", disk_, server.Host(), "me", "1MB", "0"}, {"TESSRA_FTP_PASSWORD=pw"})
            .exit,
        0);
    ASSERT_EQ(Cli({"account-add", disk_, server.Host(), "locked", "1MB", "0"},
                  {"TESSRA_FTP_PASSWORD=wrong"})
                  .exit,
              0);
    WriteFile(server.Home("me") / "old.ZIB", "x");
    WriteFile(server.Home("me") / "d" / "e.txt", "x");

    // Naming no account and naming one together with --all are both mistakes of usage, exit 2. A
    // command that deletes does not guess which accounts are meant.
    EXPECT_EQ(Cli({"clean", disk_}).exit, 2);
    EXPECT_EQ(Cli({"clean", disk_, "0", "--all"}).exit, 2);
    const std::string heading = server.Host() + "-me 지울 항목:\n";
    // By default only what looks like a piece is listed. With --everything the folder d is listed
    // too, with the number of entries it holds.
    EXPECT_EQ(Cli({"clean", disk_, "0", "--dry-run"}).out, heading + "old.ZIB\tfile\t\t.ZIB\n");
    Result dry = Cli({"clean", disk_, "0", "--dry-run", "--everything"});
    EXPECT_EQ(dry.exit, 0) << dry.err;
    auto lines = Lines(dry.out);
    ASSERT_EQ(lines.size(), 3u) << dry.out;
    // The heading stays first while the rest is sorted, since the order in which a server lists a
    // folder is not fixed.
    std::sort(lines.begin() + 1, lines.end());
    EXPECT_EQ(lines[1], "d\tfolder\t1");
    EXPECT_EQ(lines[2], "old.ZIB\tfile\t\t.ZIB");
    EXPECT_TRUE(fs::exists(server.Home("me") / "old.ZIB"));

    // Without a terminal to ask on, only --yes deletes; what would go is printed first.
    Result unasked = Cli({"clean", disk_, "0"});
    EXPECT_EQ(unasked.exit, 2);
    EXPECT_EQ(unasked.out, heading + "old.ZIB\tfile\t\t.ZIB\n");
    EXPECT_NE(unasked.err.find("--yes"), std::string::npos) << unasked.err;
    EXPECT_TRUE(fs::exists(server.Home("me") / "old.ZIB"));

    // --all goes on past the account it cannot log in to: the stray piece on the other one is
    // deleted, yet the exit is 1 and the word for completion is not printed. The folder d stays,
    // as --everything was not given.
    Result all = Cli({"clean", disk_, "--all", "--yes"});
    EXPECT_EQ(all.exit, 1) << "the locked account was skipped";
    EXPECT_EQ(all.out.find("청소완료"), std::string::npos);
    EXPECT_FALSE(fs::exists(server.Home("me") / "old.ZIB"));
    EXPECT_TRUE(fs::exists(server.Home("me") / "d"));
    EXPECT_EQ(Cli({"clean", disk_, "0", "--everything", "--yes"}).exit, 0);
    EXPECT_FALSE(fs::exists(server.Home("me") / "d"));
    // With nothing left to delete there is nothing to confirm, so the command ends well without
    // --yes.
    EXPECT_EQ(Cli({"clean", disk_, "0"}).out, heading + "청소완료\n") << "nothing to ask about";
}

// An account shared with a web site: the clean takes only what this program left there.
TEST_F(CliTest, CleanLeavesASiteOnTheAccountAlone) {
    // The account holds three kinds of files at once: a piece that the disk records, files of a
    // web site, and leftovers under names that the program uses. The clean may take only the last
    // kind.
    ScriptedFtpServer server({AccountSpec{"site", "pw"}});
    NewDiskOn(server, {"site"});
    const fs::path home = server.Home("site");
    WriteFile(dir_ / "local" / "kept.bin", Bytes(4000));
    ASSERT_EQ(Cli({"put", disk_, (dir_ / "local" / "kept.bin").string()}).exit, 0);
    const std::vector<std::string> site = {"index.html", "public_html/index.php",
                                           "public_html/img/logo.png", ".htaccess"};
    // gone00.ZIB has the form of a piece, but no record names it. The two map names count as
    // leftovers here because recovery copies were not set up for this disk; on a disk that keeps
    // copies the cleaner leaves the map alone.
    const std::vector<std::string> left = {"gone00.ZIB", "tessra-map.bin.new", "tessra-map.bin"};
    for (const std::string& name : site) WriteFile(home / name, "site");
    for (const std::string& name : left) WriteFile(home / name, "left");

    Result cleaned = Cli({"clean", disk_, "--all", "--yes"});
    EXPECT_EQ(cleaned.exit, 0) << cleaned.err;
    for (const std::string& name : left) {
        EXPECT_FALSE(fs::exists(home / name)) << name;
        EXPECT_NE(cleaned.out.find(name + "\tfile"), std::string::npos) << cleaned.out;
    }
    for (const std::string& name : site) EXPECT_TRUE(fs::exists(home / name)) << name;
    EXPECT_TRUE(fs::exists(home / "kept.bin00.ZIB"));
    // The download proves more than the file's presence does: the recorded piece was not touched
    // by the clean.
    EXPECT_EQ(Cli({"get", disk_, "kept.bin", (dir_ / "out").string()}).exit, 0);
}

// Passwords are set directly in the model and saved, then the commands are run under each of them.
// What a command may do depends on which password was given, and a refusal is exit 3, apart from
// the 1 of failed work and the 2 of wrong usage.
TEST_F(CliTest, AccessLevelsAreReachedAsTheLoginReachesThem) {
    ZIBDISK disk;
    disk.MasterPassword = "master";
    disk.WritePassword = "writer";
    disk.ReadPassword = "reader";
    disk.Save(disk_);
    // The reader may list but not change, the writer may change but not see the accounts, and the
    // master may do both. No password and a wrong one end alike, with nothing shown.
    struct Case {
        std::vector<std::string> command;
        std::string password;
        int exit;
    } cases[] = {
        {{"ls", disk_}, "", 3},
        {{"ls", disk_}, "wrong", 3},
        {{"ls", disk_}, "reader", 0},
        {{"mkdir", disk_, "x"}, "reader", 3},
        {{"mkdir", disk_, "x"}, "writer", 0},
        {{"accounts", disk_}, "writer", 3},
        {{"accounts", disk_}, "master", 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> env;
        if (!c.password.empty()) env.push_back("TESSRA_PASSWORD=" + c.password);
        Result r = Cli(c.command, env);
        EXPECT_EQ(r.exit, c.exit) << c.command[0] << " with '" << c.password << "': " << r.err;
    }
    EXPECT_NE(Cli({"ls", disk_}).err.find("손님"), std::string::npos);

    // A read-only distribution copy without a password opens for reading, and no more.
    ZIBDISK copy;
    copy.Kind = ReadOnlyCopy;
    copy.Save(disk_);
    std::ofstream(dir_ / "a.txt") << "a";
    // The copy has no password, so it opens for reading whatever is given, and a password does not
    // raise that level: the put is refused and names the level it was refused at.
    Result put = Cli({"put", disk_, (dir_ / "a.txt").string()}, {"TESSRA_PASSWORD=anything"});
    EXPECT_EQ(put.exit, 3);
    EXPECT_NE(put.err.find("읽기가능"), std::string::npos);
    EXPECT_EQ(Cli({"ls", disk_}).exit, 0);

    // A writable copy as the window writes it: its password gives Write, the master nothing.
    disk.SaveCopy(disk_, WritableCopy, "한글");
    EXPECT_EQ(Cli({"mkdir", disk_, "y"}, {"TESSRA_PASSWORD=한글"}).exit, 0);
    EXPECT_EQ(Cli({"accounts", disk_}, {"TESSRA_PASSWORD=한글"}).exit, 3);
    EXPECT_EQ(Cli({"ls", disk_}, {"TESSRA_PASSWORD=master"}).exit, 3);
}

// Runs a table of mistakes and checks the exit and a part of the message for each. Exit 2 means
// that the command line itself was wrong, exit 1 that a well-formed command could not be carried
// out.
TEST_F(CliTest, BadInputGetsAClearMessage) {
    {
        ZIBDISK disk;
        // The model takes this name without complaint, so it does end up in the disk file. The get
        // of ".." below has to refuse it, as a file of that name would reach out of the target
        // folder.
        disk.NewUniteFile("..", "", 0, "");  // as a damaged or hostile disk file may hold
        disk.Save(disk_);
    }
    std::ofstream(dir_ / "notes.txt") << "just some notes";
    // Opening a FIFO for reading waits until somebody writes to it, so put has to look at the kind
    // of file before it opens it.
    ASSERT_EQ(mkfifo((dir_ / "pipe").c_str(), 0600), 0);  // would block a job holding the lock
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string message;
    } cases[] = {
        {{}, 2, "usage"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"lss", disk_}, 2, "unknown command 'lss'; did you mean 'ls'?"},
        {{"ls"}, 2, "wrong number of arguments"},
        {{"ls", disk_, "a", "b"}, 2, "wrong number of arguments"},
        {{"new", (dir_ / "n.TSD").string(), "--colour", "red"}, 2, "unknown option"},
        {{"account-add", disk_, "h", "u", "10", "9"}, 2, "TRUST"},
        {{"account-add", disk_, "h", "u", "ten", "1"}, 2, "bad quota"},
        {{"account-add", disk_, "h", "u", "-5", "1"}, 2, "cannot be negative"},
        {{"account-add", disk_, "h", "u", "-1KB", "1"}, 2, "cannot be negative"},
        {{"account-add", disk_, "h", "u", "9999999999999GB", "1"}, 2, "too large"},
        {{"account-add", disk_, "h", "u", "12XB", "1"}, 2, "bad quota"},
        {{"ls", (dir_ / "missing.TSD").string()}, 1, "cannot open"},
        {{"ls", (dir_ / "notes.txt").string()}, 1, "not a Tessra disk file"},
        {{"ls", disk_, "nowhere"}, 1, "no folder 'nowhere'"},
        {{"get", disk_, "nothing.bin", dir_.string()}, 1, "no file or folder"},
        {{"get", disk_, "..", (dir_ / "out").string()}, 1, "허용되지 않는 이름입니다 (..)"},
        {{"--jobs", "0", "ls", disk_}, 2, "at least 1"},
        {{"--jobs"}, 2, "needs a number"},
        {{"--pieces", "0", "ls", disk_}, 2, "at least 1"},
        {{"--jobs", "2", "--pieces", "many", "ls", disk_}, 2, "--pieces"},
        {{"put", disk_, (dir_ / "pipe").string()}, 1, "neither a regular file nor a folder"},
        {{"reupload", disk_, "x.bin"}, 2, "wrong number of arguments"},
        {{"redundancy", disk_, "4"}, 2, "redundancy is 0 to 3"},
        {{"redundancy", disk_, "-1"}, 2, "redundancy is 0 to 3"},
        {{"redundancy", disk_, "one"}, 2, "bad redundancy"},
    };
    // Taken once the disk file is made and compared after the whole table. Nearly all the rows
    // give this disk, so a single command that saved something before it failed would show here.
    const std::string before = ReadFile(disk_);
    for (const auto& c : cases) {
        Result r = Cli(c.args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadFile(disk_), before) << "nothing was added or changed";

    const std::vector<std::string> password{"TESSRA_FTP_PASSWORD=pw"};
    // A folder given is taken as it is, without a log-in.
    EXPECT_EQ(Cli({"account-add", disk_, "h", "kb", "1KB", "1", "--folder", "/"}, password).exit,
              0);
    EXPECT_EQ(
        Cli({"account-add", disk_, "h", "mb", "3MB", "1", "--folder", "/www/"}, password).exit, 0);
    // The folder has to start with a slash. A relative one is a mistake of usage and adds nothing,
    // so the listing below still has two accounts.
    EXPECT_EQ(Cli({"account-add", disk_, "h", "x", "3MB", "1", "--folder", "www"}, password).exit,
              2);
    // The slash at the end of "/www/" is dropped before it is stored, and 3MB is 3 times 1048576 =
    // 3145728.
    EXPECT_EQ(Cli({"accounts", disk_}).out,
              "0\th\tkb\t1024\t믿음\t/\t-\t-\n1\th\tmb\t3145728\t믿음\t/www\t-\t-\n");

    Result version = Cli({"--version"});
    EXPECT_EQ(version.exit, 0);
    EXPECT_TRUE(version.out.starts_with("tessra-cli ")) << version.out;

    Result help = Cli({"put", "--help"});
    EXPECT_EQ(help.exit, 0);
    EXPECT_NE(help.out.find("usage: tessra-cli put DISK LOCAL [FOLDER]"), std::string::npos);
}

// Every command's help has its options and an example; options go anywhere, "--" ends them.
TEST_F(CliTest, HelpAndOptionsAnywhere) {
    // Four ways of asking for the same help: before or after other arguments, with the short
    // option, and through the help command. It wins over arguments that would be wrong by
    // themselves, such as a put without a source.
    for (const std::vector<std::string>& asked : {std::vector<std::string>{"put", "--help"},
                                                  {"put", disk_, "-h"},
                                                  {"help", "put"},
                                                  {"--jobs", "2", "put", "x", "--help"}}) {
        Result help = Cli(asked);
        EXPECT_EQ(help.exit, 0) << asked[0];
        for (const char* part : {"usage: tessra-cli put DISK LOCAL", "--exclude-from FILE",
                                 "--dry-run", "Example:\n  tessra-cli put ", "Exit codes: 0"})
            EXPECT_NE(help.out.find(part), std::string::npos) << part << "\n" << help.out;
    }
    Result usage = Cli({"--help"});
    EXPECT_NE(usage.out.find("--connections N"), std::string::npos);
    EXPECT_NE(usage.out.find("Exit codes: 0"), std::string::npos);
    // Each command of the list has a paragraph of its own.
    const std::string commands = usage.out.substr(usage.out.find("\nCommands:\n") + 11);
    // The list starts after the 11 characters of "\nCommands:\n" and ends at the first blank line.
    // The + 1 keeps the line feed of its last entry, which Lines would otherwise drop as
    // unfinished.
    for (const std::string& line : Lines(commands.substr(0, commands.find("\n\n") + 1))) {
        // An entry is indented by two spaces, and the name runs from there to the next space.
        // Taking the names from the list means that a new command is checked without a change
        // here.
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        Result one = Cli({name, "--help"});
        EXPECT_EQ(one.exit, 0) << name;
        EXPECT_NE(one.out.find("Example:\n  "), std::string::npos) << name;
    }

    ASSERT_EQ(Cli({"new", disk_}).exit, 0);
    // After "--" a name that begins with a dash is taken as a name. Without it the same word is
    // read as an option and refused with exit 2.
    EXPECT_EQ(Cli({"mkdir", disk_, "--", "-odd"}).exit, 0);
    EXPECT_EQ(Cli({"mkdir", disk_, "plain", "--jobs", "3"}).exit, 0) << "a global option after";
    EXPECT_EQ(Cli({"ls", disk_, "-odd"}).exit, 2) << "an option unless after --";
    Result listed = Cli({"ls", "--", disk_});
    EXPECT_EQ(listed.exit, 0);
    EXPECT_EQ(Lines(listed.out).size(), 2u);
    EXPECT_TRUE(listed.out.starts_with("-odd\t")) << listed.out;
    Result dry = Cli({"rm", "--dry-run", disk_, "plain"});
    EXPECT_EQ(dry.exit, 0) << dry.err;
    // A plan's line is the action, the size and the path. A folder has no size, hence the two
    // tabs.
    EXPECT_EQ(dry.out, "rmdir\t\tplain\n");
}

// The bash completion as the shell runs it: commands, options, local paths, and the disk's
// own paths read from the disk file.
// The same table through bash's and zsh's completion functions, each run as its shell runs
// it: bash with COMP_* set, zsh with words and CURRENT and its compadd and _files standing in.
TEST_F(CliTest, ShellCompletion) {
    ASSERT_EQ(Cli({"new", disk_}).exit, 0);
    for (const char* folder : {"photos", "phone", "music", "photos/2024", "photos/2025"})
        ASSERT_EQ(Cli({"mkdir", disk_, folder}).exit, 0);
    fs::create_directories(dir_ / "local" / "pictures");
    std::ofstream(dir_ / "local" / "pics.txt") << "x";
    // The scripts are read from the source tree, whose place comes from the environment; started
    // without it, the test ends here with a plain failure instead of passing a null pointer on.
    const char* source = std::getenv("TESSRA_SOURCE_DIR");  // set by ctest
    ASSERT_NE(source, nullptr);
    const fs::path scripts = fs::path(source) / "completion";
    // Sets up what bash gives a completion function: the line, the cursor at its end, the words
    // and the index of the last one, with word 0 replaced by the built program. The line is split
    // at blanks by the shell. Sorting makes the order of the answers irrelevant, and no answer
    // prints as one empty line.
    auto bash = [&](const std::string& line) {
        const std::string program = "source '" + (scripts / "tessra-cli.bash").string() +
                                    "'; COMP_LINE=\"$1\"; COMP_POINT=${#COMP_LINE}; "
                                    "COMP_WORDS=($1); COMP_WORDS[0]='" TESSRA_CLI
                                    "'; "
                                    "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tessra_cli; "
                                    "printf '%s\\n' \"${COMPREPLY[@]}\" | sort";
        return RunProgram("/bin/bash", {"-c", program, "bash", line}).out;
    };
    // Local paths are zsh's own _files: the stand-in says where it would be called.
    auto zsh = [&](const std::string& line) {
        const std::string program =
            "compadd() { while [[ $1 != -- ]]; do [[ $1 == -S ]] && shift; shift; done; shift; "
            "print -l -- \"$@\"; }; _files() { print -- @files; }; "
            "words=(${(z)1}); words[1]='" TESSRA_CLI "'; CURRENT=${#words}; { source '" +
            (scripts / "_tessra-cli").string() + "'; print; } | sort -u | sed '/^$/d'";
        return RunProgram("/usr/bin/zsh", {"-f", "-c", program, "zsh", line}).out;
    };
    // Ends in the middle of a name, so that it matches both pics.txt and the folder pictures. The
    // expected answers are this prefix with the rest of each name added.
    const std::string local = (dir_ / "local" / "pic").string();
    struct Case {
        std::string line;
        std::string expected;
        std::string zshExpected = "";  // where zsh is given other words than bash
    } cases[] = {
        {"tessra-cli pu", "put\n"},
        {"tessra-cli --jobs 2 ver", "verify\n"},
        {"tessra-cli put " + disk_ + " x --exclude-f", "--exclude-from\n"},
        {"tessra-cli ls " + disk_ + " ph", "phone/\nphotos/\n"},
        {"tessra-cli --jobs 2 rm " + disk_ + " photos/", "photos/2024/\nphotos/2025/\n"},
        {"tessra-cli ls " + disk_ + " nothing", "\n"},
        // bash splits the word at ':', zsh replaces it whole.
        {"tessra-cli sync " + disk_ + " /tmp :photos/202", "photos/2024/\nphotos/2025/\n",
         ":photos/2024/\n:photos/2025/\n"},
        {"tessra-cli put " + disk_ + " " + local, local + "s.txt\n" + local + "tures\n"},
        {"tessra-cli put --exclude-from " + local, local + "s.txt\n" + local + "tures\n"},
        {"tessra-cli info " + disk_ + " x", "\n"},
        {"tessra-cli --log-file " + local, local + "s.txt\n" + local + "tures\n"},
        {"tessra-cli account-set " + disk_ + " 0 --bw", "--bwlimit\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bash(c.line), c.expected) << c.line;
        // zsh lists local paths itself; the rest it is given.
        const bool localPaths = c.expected.starts_with(local);
        // Turns what bash should answer into what zsh should: a word of its own where the case has
        // one, the marker where local paths are wanted, nothing where bash prints an empty line,
        // and otherwise the same text.
        const std::string zshExpected = !c.zshExpected.empty() ? c.zshExpected
                                        : localPaths           ? "@files\n"
                                        : c.expected == "\n"   ? ""
                                                               : c.expected;
        EXPECT_EQ(zsh(c.line), zshExpected) << c.line;
    }
}

// Quotas as people write them; passwords from a file or a command's first line, which the
// server then takes; account-passwd changes one.
TEST_F(CliTest, SizesAndPasswordSources) {
    // Each good size is stored, read back through the model and removed again; each bad one has to
    // be refused as wrong usage. Later the sources of a password are tried against the server,
    // which shows whether the right text arrived.
    ScriptedFtpServer server({AccountSpec{"u", "pw"}, AccountSpec{"v", "pw"}});
    ASSERT_EQ(Cli({"new", disk_}).exit, 0);
    std::ofstream(dir_ / "secret") << "pw\nnot this line\n";
    // The units count in steps of 1024, with or without the iB: 1.5GB is 1.5 times 1073741824 =
    // 1610612736, 500MiB is 524288000, and 0.5k is 512. A -1 marks a text that has to be refused,
    // such as one with a blank, two points or an exponent.
    struct Case {
        std::string quota;
        int64_t bytes;
    } sizes[] = {{"1.5GB", 1610612736},
                 {"500MiB", 524288000},
                 {"2T", 2199023255552},
                 {"0.5k", 512},
                 {"7", 7},
                 {"3 MB", -1},
                 {"1.5.5G", -1},
                 {"2TBB", -1},
                 {"1e3", -1}};
    int32_t accounts = 0;
    for (const Case& c : sizes) {
        // The password file has a second line, and the stored password is compared below, so only
        // its first line may be used.
        Result added = Cli({"--password-file", (dir_ / "secret").string(), "account-add", disk_,
                            server.Host(), "u", c.quota, "0", "--folder", "/q" + c.quota});
        if (c.bytes < 0) {
            EXPECT_EQ(added.exit, 2) << c.quota;
            EXPECT_NE(added.err.find("bad quota"), std::string::npos) << added.err;
            continue;
        }
        ASSERT_EQ(added.exit, 0) << c.quota << added.err;
        ZIBDISK disk;
        disk.Load(disk_);
        // The account is deleted at the end of each round and the count goes back with it, so the
        // index looked up here is that of the account just added.
        EXPECT_EQ(disk.GetZib(accounts)->Quota, c.bytes) << c.quota;
        EXPECT_EQ(disk.GetZib(accounts++)->Password, "pw");
        ASSERT_EQ(Cli({"account-del", disk_, "0"}).exit, 0);
        --accounts;
    }
    // The command runs through a shell and prints two lines without a final line feed; its first
    // line is the password. The check that follows logs in with it.
    Result added = Cli({"account-add", disk_, server.Host(), "v", "1MB", "0", "--password-command",
                        "printf 'pw\\nmore'"});
    ASSERT_EQ(added.exit, 0) << added.err;
    EXPECT_EQ(Cli({"account-check", disk_}).exit, 0) << "the server took the password";

    // A password command that fails makes the change fail, whatever it printed.
    EXPECT_EQ(Cli({"account-passwd", disk_, "0", "--password-command", "exit 3"}).exit, 1);
    ASSERT_EQ(Cli({"account-passwd", disk_, "0", "--password-command", "echo wrong"}).exit, 0);
    ZIBDISK disk;
    disk.Load(disk_);
    EXPECT_EQ(disk.GetZib(0)->Password, "wrong");
    // The check logs in with the stored password, so its failure shows that account-passwd really
    // replaced it; the next change, from the environment, puts it right again.
    EXPECT_EQ(Cli({"account-check", disk_}).exit, 1) << "the server refuses the new one";
    EXPECT_EQ(Cli({"account-passwd", disk_, "0"}, {"TESSRA_FTP_PASSWORD=pw"}).exit, 0);
    EXPECT_EQ(Cli({"account-check", disk_}).exit, 0);
}

// A tree's links and FIFOs are named as left out, and a disk file whose local source became
// one is not deleted by a sync.
TEST_F(CliTest, WhatATreeLeavesOutIsListed) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}});
    NewDiskOn(server, {"u"});
    const fs::path tree = dir_ / "tree";
    fs::create_directories(tree / "sub");
    std::ofstream(tree / "a.txt") << "a";
    std::ofstream(tree / "sub" / "b.txt") << "b";
    // The link points to a file that exists and can be read. If links were followed, its content
    // would go to a server, so the listing below has to show a.txt and sub and nothing else.
    fs::create_symlink("/etc/passwd", tree / "link");
    ASSERT_EQ(mkfifo((tree / "sub" / "pipe").c_str(), 0600), 0);
    Result put = Cli({"put", disk_, tree.string(), "/"});
    ASSERT_EQ(put.exit, 0) << put.err;
    EXPECT_NE(put.err.find("skipped tree/link: a symbolic link, not followed"), std::string::npos)
        << put.err;
    EXPECT_NE(put.err.find("skipped tree/sub/pipe: not a regular file"), std::string::npos)
        << put.err;
    EXPECT_EQ(Lines(Cli({"ls", disk_, "tree"}).out).size(), 2u) << "a.txt and sub";

    // The regular file becomes a link, so the disk now has a file for which the local tree holds
    // no regular one. To a sync with --delete that looks almost like a file that was removed; the
    // plan must not hold a deletion, and the link has to be named as skipped.
    fs::remove(tree / "a.txt");
    fs::create_symlink("/etc/hostname", tree / "a.txt");
    Result sync = Cli({"sync", disk_, tree.string(), ":tree", "--delete", "--dry-run"});
    EXPECT_EQ(sync.exit, 0) << sync.err;
    EXPECT_EQ(sync.out.find("delete\t"), std::string::npos) << sync.out;
    EXPECT_NE(sync.err.find("skipped a.txt: a symbolic link"), std::string::npos) << sync.err;
}

// --json: one document a command, as a JSON reader takes it: English keys, numbers as
// numbers, times in ISO 8601 with their offset.
TEST_F(CliTest, JsonRecords) {
    ASSERT_EQ(Cli({"new", disk_}).exit, 0);
    // The name has quotes, blanks and Hangul, which have to be escaped or encoded so that a reader
    // gets back exactly this text.
    ASSERT_EQ(Cli({"mkdir", disk_, "a \"quoted\" 이름"}).exit, 0);
    fs::create_directories(dir_ / "tree");
    std::ofstream(dir_ / "tree" / "f.txt") << "abc";
    ASSERT_EQ(Cli({"account-add", disk_, "h", "u", "1.5GB", "2", "--folder", "/x"},
                  {"TESSRA_FTP_PASSWORD=pw"})
                  .exit,
              0);
    // fields is a Python expression on the parsed document d and is unpacked into print, so it has
    // to be a sequence: one value alone needs the comma of a tuple, as in "(len(d),)". Numbers
    // print without quotes and null as None, which tells them apart from empty text or 0.
    struct Case {
        std::vector<std::string> args;
        std::string fields;  // in Python, of the document d
        std::string expected;
    } cases[] = {
        {{"ls", disk_, "--json"},
         "d[0]['name'], d[0]['type'], d[0]['size']",
         "a \"quoted\" 이름 folder None"},
        {{"--json", "info", disk_},
         "d['accounts'], d['total_quota'], d['kind'], d['folders']",
         "1 1610612736 normal 1"},
        {{"accounts", "--json", disk_},
         "d[0]['quota'], d[0]['trust'], d[0]['trust_level'], d[0]['folder'], d[0]['surveyed']",
         "1610612736 unsure 2 /x None"},
        {{"find", disk_, "x", "--json"}, "(len(d),)", "0"},
        {{"sync", disk_, (dir_ / "tree").string(), ":", "--dry-run", "--json"},
         "len(d), d[0]['action'], d[0]['size'], d[0]['path']",
         "1 send 3 f.txt"},
        {{"ls", disk_, "--json"},
         "(bool(__import__('re').fullmatch(r'\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]"
         "\\d\\d:\\d\\d', d[0]['created'])),)",
         "True"},
    };
    for (const Case& c : cases) {
        Result r = Cli(c.args);
        ASSERT_EQ(r.exit, 0) << r.err;
        // json.load takes the whole of its input as one document. Anything else on stdout, such as
        // a notice or a second document, would make Python fail and the comparison with it.
        Result read = RunProgram(
            "/usr/bin/python3",
            {"-c", "import json, sys; d = json.load(sys.stdin); print(*(" + c.fields + "))"}, {},
            r.out);
        EXPECT_EQ(read.out, c.expected + "\n") << r.out << read.err;
    }
}

// On a terminal narrower than a transfer's line each painting is cut to its width, so that
// moving back over it leaves no wrapped rest behind. Off a terminal each job's last line is
// all; with -q not even that, unless it failed.
TEST_F(CliTest, ProgressOnATerminalAndOff) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}});
    NewDiskOn(server, {"u"});
    // One MiB under a long name, so that the line that shows the transfer is wider than the 30
    // columns set below and has to be cut.
    WriteFile(dir_ / "a-file-with-a-long-name.bin", std::string(1 << 20, 'x'));
    // script runs the command on a pseudo-terminal, so that the program believes a person is
    // watching; its -e passes on the command's own exit code. stty sets the width from inside that
    // terminal.
    const std::string command = "stty cols 30; '" TESSRA_CLI "' put '" + disk_ + "' '" +
                                (dir_ / "a-file-with-a-long-name.bin").string() + "'";
    Result r = RunProgram("/usr/bin/script", {"-qec", command, "/dev/null"});
    ASSERT_EQ(r.exit, 0) << r.out;
    // Columns as a terminal shows them: Hangul takes two.
    auto columns = [](const std::string& text) {
        size_t n = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            // Bytes of the form 10xxxxxx continue a character and are not counted. A first byte
            // from 0xE0 up begins a sequence of three or more bytes, which counts as two columns,
            // and a shorter one as one column: "가" is three bytes and gives 2.
            if ((c & 0xC0) == 0x80) continue;
            n += c >= 0xE0 ? 2 : 1;
        }
        return n;
    };
    size_t painted = 0;
    // Each painting begins with the sequence that clears the rest of the line, three bytes long,
    // and is taken to run up to the next carriage return or line feed. The counter rises once for
    // each one that was measured.
    for (size_t at = 0; (at = r.out.find("\033[K", at)) != std::string::npos; ++painted) {
        at += 3;
        const std::string line = r.out.substr(at, r.out.find_first_of("\r\n", at) - at);
        // 29 is one less than the width of 30: the last column stays free, since a line that fills
        // it may wrap on some terminals.
        EXPECT_LE(columns(line), 29u) << line;
    }
    // Without a single painting the loop above would have checked nothing and the test would still
    // have passed.
    EXPECT_GT(painted, 0u) << r.out;

    WriteFile(dir_ / "b.bin", "b");
    WriteFile(dir_ / "c.bin", "c");
    Result plain = Cli({"put", disk_, (dir_ / "b.bin").string()});
    EXPECT_EQ(plain.exit, 0);
    EXPECT_EQ(Lines(plain.err).size(), 1u) << plain.err;
    EXPECT_EQ(plain.err.find("\033"), std::string::npos) << "no painting off a terminal";
    Result quiet = Cli({"put", disk_, (dir_ / "c.bin").string(), "-q"});
    EXPECT_EQ(quiet.exit, 0);
    EXPECT_EQ(quiet.err, "");
    // With the server gone, even -q has to print one line for the failure. The short timeout
    // bounds the wait for a server that does not answer.
    server.Kill();
    Result failed =
        Cli({"get", disk_, "c.bin", (dir_ / "out").string(), "-q"}, {"TESSRA_FTP_TIMEOUT=2"});
    EXPECT_EQ(failed.exit, 1);
    EXPECT_EQ(Lines(failed.err).size(), 1u) << failed.err;
}

// The output for people on a terminal: a folder's progress with its share, bytes, rate, time
// left and file count, each file as it ends (-v), then the command's totals. Piped, the same
// command prints each job's last line and nothing else, but -v's file lines.
TEST_F(CliTest, FolderProgressAndTotalsOnATerminalAndOff) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}});
    NewDiskOn(server, {"u"});
    // Three files of 200000 bytes are 195.3 KB each and 585.9 KB together, the figures that the
    // patterns below expect. At 300K a second they take about two seconds, long enough for a
    // painting while files are still on the way.
    for (int i = 0; i < 3; ++i)
        WriteFile(dir_ / "tree" / ("f" + std::to_string(i) + ".bin"), std::string(200000, 'a' + i));
    // The cap keeps the bytes moving at a pace for a few seconds.
    const std::string command = "stty cols 200; '" TESSRA_CLI "' put '" + disk_ + "' '" +
                                (dir_ / "tree").string() + "' -v --bwlimit 300K";
    const Result painted = RunProgram("/usr/bin/script", {"-qec", command, "/dev/null"});
    ASSERT_EQ(painted.exit, 0) << painted.out;
    // A painting while the files move, and the totals once they did.
    const std::regex moving(
        R"(\d+%  [\d.]+ (K|M)?B / 585\.9 KB  [\d.]+ (K|M)?B/s  0:\d\d left  [0-2]/3 files)");
    EXPECT_TRUE(std::regex_search(painted.out, moving)) << painted.out;
    // A terminal turns each line feed into a carriage return and a line feed, so the pattern takes
    // both forms.
    const std::regex totals(R"(tessra-cli put: 3 files, 585\.9 KB in 0:0\d \([\d.]+ KB/s\)\r?\n)");
    EXPECT_TRUE(std::regex_search(painted.out, totals)) << painted.out;
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(painted.out.find("stored " +
                                   (dir_ / "tree" / ("f" + std::to_string(i) + ".bin")).string() +
                                   " (195.3 KB)"),
                  std::string::npos)
            << painted.out;

    // The folder has to go first, so that the second put stores all three files anew under names
    // that are free.
    ASSERT_EQ(Cli({"rm", disk_, "tree"}).exit, 0);
    const Result piped = Cli({"put", disk_, (dir_ / "tree").string(), "-v"});
    ASSERT_EQ(piped.exit, 0) << piped.err;
    const auto lines = Lines(piped.err);
    // Three lines for the files and the job's own last line. The files may end in any order, so
    // their lines are counted by how they begin.
    ASSERT_EQ(lines.size(), 4u) << piped.err;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("stored "); }),
              3);
    EXPECT_NE(lines.back().find("작업완료  585.9 KB in 0:0"), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("3/3 files"), std::string::npos) << lines.back();
    EXPECT_EQ(piped.err.find("\033"), std::string::npos);
    EXPECT_EQ(piped.err.find("tessra-cli put: "), std::string::npos) << "no totals off a terminal";
}

// --log-file gets what -v -v shows, and the errors, each stamped, whatever -q says; never a
// password.
TEST_F(CliTest, TheLogFileKeepsServersFilesAndErrorsWithoutPasswords) {
    ScriptedFtpServer server({AccountSpec{"u", "secret-pw"}});
    ASSERT_EQ(Cli({"new", disk_}).exit, 0);
    ASSERT_EQ(Cli({"account-add", disk_, server.Host(), "u", "10MB", "0"},
                  {"TESSRA_FTP_PASSWORD=secret-pw"})
                  .exit,
              0);
    WriteFile(dir_ / "tree" / "a.txt", "aaa");
    WriteFile(dir_ / "tree" / "b.txt", "bbb");
    const std::string log = (dir_ / "tessra.log").string();
    // -q silences the terminal but not the log, which has to hold the server's messages and the
    // stored files of this very run.
    const Result put = Cli({"-q", "put", disk_, (dir_ / "tree").string(), "--log-file", log});
    ASSERT_EQ(put.exit, 0) << put.err;
    EXPECT_EQ(put.err, "") << "-q still shows nothing";
    // The second command writes to the same log, and the lines of both are looked for afterwards,
    // so the log has to be added to and not begun anew.
    const Result failed =
        Cli({"get", disk_, "nothing", (dir_ / "out").string(), "--log-file", log});
    EXPECT_EQ(failed.exit, 1);
    // One file fetched alone is named by its local path, as a folder's files are.
    const Result one = Cli({"-v", "get", disk_, "tree/a.txt", (dir_ / "out").string()});
    ASSERT_EQ(one.exit, 0) << one.err;
    EXPECT_EQ(Lines(one.err).front(), "fetched " + (dir_ / "out" / "a.txt").string() + " (3 B)")
        << one.err;
    const std::string text = ReadFile(log);
    // A stamp is a time in UTC with milliseconds, ending in Z and a blank.
    const std::string stamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )";
    const std::string who = "u@" + server.Host();
    // Each line is looked for from its beginning to its end, with the brackets and stars escaped
    // because they would mean something else in a pattern. The password's place in the PASS line
    // is taken by four stars.
    for (const std::string& line :
         {stamp + who + " > PASS \\*\\*\\*\\*", stamp + who + " < 230 .*",
          stamp + "stored " + (dir_ / "tree" / "a.txt").string() + " \\(3 B\\)",
          stamp + "stored " + (dir_ / "tree" / "b.txt").string() + " \\(3 B\\)",
          stamp + "tessra-cli get: .*nothing.*"})
        EXPECT_TRUE(std::regex_search(text, std::regex("(^|\n)" + line + "\n"))) << line << "\n"
                                                                                 << text;
    EXPECT_EQ(text.find("secret-pw"), std::string::npos) << text;
    // No line may lack a stamp, so a message that spans several lines would have to be stamped on
    // each of them.
    for (const std::string& line : Lines(text))
        EXPECT_TRUE(std::regex_search(line, std::regex("^" + stamp))) << line;
}

// A folder job of which the server refuses some files says how many it moved and names each
// other one with why; verify --json tells a whole file from a broken one.
TEST_F(CliTest, AJobOfSeveralFilesNamesEachFileItDidNotMove) {
    // Of the 30 files, 10 have names that begin with "ok" and 20 have names that begin with "no",
    // which the server will not store. The job has to go on past each refusal, so that the ten
    // good files are stored whatever order they are sent in.
    ScriptedFtpServer server({{.user = "u", .password = "pw", .refuseStore = {"no"}}});
    NewDiskOn(server, {"u"});
    const fs::path tree = dir_ / "tree";
    for (int i = 0; i < 30; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%s%02d.txt", i < 10 ? "ok" : "no", i);
        WriteFile(tree / name, std::string(100 + i, 'x'));
    }
    // Collects the lines that name a file which was not moved, with the word for the direction:
    // "stored" for put and sync, "fetched" for get.
    auto notMoved = [](const Result& r, const std::string& word) {
        std::vector<std::string> named;
        for (const std::string& line : Lines(r.err))
            if (line.find(": not " + word + ": ") != std::string::npos) named.push_back(line);
        return named;
    };
    const Result put = Cli({"put", disk_, tree.string()});
    EXPECT_EQ(put.exit, 1);
    EXPECT_NE(put.err.find("tessra-cli put: stored 10 of 30 files\n"), std::string::npos)
        << put.err;
    const auto refused = notMoved(put, "stored");
    ASSERT_EQ(refused.size(), 20u) << put.err;
    // The reason given first is the general kind of the failure, followed by the server's own
    // reply, so that a reader sees both.
    EXPECT_EQ(refused.front(), "tessra-cli put: not stored: " + (tree / "no10.txt").string() +
                                   ": refused by the server: FTP Exception: STOR command failed: "
                                   "553 Could not create file.");
    // The sync finds the ten stored files unchanged and tries just the twenty missing ones, hence
    // "0 of 20" and not of 30.
    const Result sync = Cli({"sync", disk_, tree.string(), ":tree"});
    EXPECT_EQ(sync.exit, 1);
    EXPECT_NE(sync.err.find("tessra-cli sync: stored 0 of 20 files\n"), std::string::npos)
        << sync.err;
    EXPECT_EQ(notMoved(sync, "stored").size(), 20u) << sync.err;

    // Three of the stored files lose their pieces. The fetch stops at the first of them: the
    // files fetched by then, and each other one named, are the ten.
    for (const char* gone : {"ok01", "ok04", "ok07"})
        for (const auto& entry : fs::directory_iterator(server.Home("u")))
            if (entry.path().filename().string().starts_with(gone)) fs::remove(entry.path());
    const Result get = Cli({"get", disk_, "tree", (dir_ / "out").string()});
    EXPECT_EQ(get.exit, 1);
    std::smatch fetched;
    // How many files had arrived when the job stopped depends on timing, so the number is read
    // from the message instead of being expected. Together with the files named as not fetched it
    // has to make ten, so that none goes unmentioned.
    ASSERT_TRUE(std::regex_search(get.err, fetched,
                                  std::regex("tessra-cli get: fetched (\\d) of 10 files\n")))
        << get.err;
    const auto lost = notMoved(get, "fetched");
    EXPECT_EQ(lost.size() + std::stoul(fetched[1]), 10u) << get.err;
    // A file whose pieces are gone is told by its kind, not in the window's words.
    EXPECT_TRUE(std::any_of(lost.begin(), lost.end(), [](const std::string& line) {
        return line.find(".txt: a piece is missing or damaged: ") != std::string::npos;
    })) << get.err;
    // Each file that lost its piece has to be named exactly once, by its local path.
    for (const char* gone : {"ok01", "ok04", "ok07"})
        EXPECT_EQ(std::count_if(lost.begin(), lost.end(),
                                [&](const std::string& line) {
                                    return line.find("/out/tree/" + std::string(gone) + ".txt: ") !=
                                           std::string::npos;
                                }),
                  1)
            << gone << "\n"
            << get.err;
    EXPECT_EQ(ReadFile(dir_ / "out" / "tree" / "ok02.txt"), std::string(102, 'x'));

    // Three answers of verify --json: a good file by its sizes, the same file with its contents
    // read, and one whose piece was removed. contents_checked is true only for the deep run, so
    // that a script can tell how far the word ok reaches.
    struct Case {
        std::vector<std::string> args;  // after the disk
        std::string fields;             // in Python, of the document d
        std::string expected;
        int exit;
    } cases[] = {
        {{"tree/ok02.txt"},
         "d['path'], d['size'], d['whole'], d['contents_checked'], d['verdict'], "
         "d['pieces'][0]['state']",
         "tree/ok02.txt 102 True False ok ok",
         0},
        {{"tree/ok02.txt", "--deep"},
         "d['whole'], d['contents_checked'], d['verdict'], d['text']",
         "True True ok 정상",
         0},
        {{"tree/ok04.txt"},
         "d['whole'], d['verdict'], d['text'][:4], d['pieces'][0]['kind'], "
         "d['pieces'][0]['piece'], "
         "d['pieces'][0]['state']",
         "False bad 에러 - data 0 bad",
         1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"verify", disk_, "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result verify = Cli(args);
        EXPECT_EQ(verify.exit, c.exit) << verify.err;
        // json.tool fails on anything that is not one well-formed document, which is checked apart
        // from the values.
        EXPECT_EQ(RunProgram("/usr/bin/python3", {"-m", "json.tool"}, {}, verify.out).exit, 0)
            << verify.out;
        const Result read = RunProgram(
            "/usr/bin/python3",
            {"-c", "import json, sys; d = json.load(sys.stdin); print(*(" + c.fields + "))"}, {},
            verify.out);
        EXPECT_EQ(read.out, c.expected + "\n") << verify.out << read.err;
    }
}

// An account's own cap slows the transfers to it alone, and stays in the side file.
TEST_F(CliTest, AnAccountsBandwidthLimitSlowsThatAccountOnly) {
    ScriptedFtpServer server({AccountSpec{"near", "pw"}, AccountSpec{"far", "pw"}});
    ASSERT_EQ(Cli({"new", disk_}).exit, 0);
    // The lower trust number is filled first, so the puts below go to "near", which has index 0,
    // and "far" stays idle.
    for (const auto& [user, trust] : {std::pair{"near", "0"}, std::pair{"far", "1"}})
        ASSERT_EQ(Cli({"account-add", disk_, server.Host(), user, "10MB", trust},
                      {"TESSRA_FTP_PASSWORD=pw"})
                      .exit,
                  0);
    std::mt19937 gen(5);
    std::string data(1 << 20, '\0');
    for (char& c : data) c = static_cast<char>(gen());
    // One MiB at 512K a second takes about two seconds. When the cap is on the account in use, the
    // put has to take at least 1.7 seconds; when it is on the other one, less than 1.2. The gap
    // between the two leaves room for a slow machine.
    struct Case {
        std::string limited;  // the index of the account capped at 512K, the other at none
        bool slow;            // the put, which goes to "near", waits for the cap
        std::string shown;    // accounts' last column for both
    } cases[] = {{"0", true, "512K -"}, {"1", false, "- 512K:1M"}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string other = c.limited == "0" ? "1" : "0";
        // A 0 takes a cap away. The other account's cap is cleared first in each round, so that
        // the cap of the first round does not slow the second.
        ASSERT_EQ(Cli({"account-set", disk_, other, "--bwlimit", "0"}).exit, 0);
        ASSERT_EQ(
            Cli({"account-set", disk_, c.limited, "--bwlimit", c.slow ? "512K" : "512K:1M"}).exit,
            0);
        const auto accounts = Lines(Cli({"accounts", disk_}).out);
        ASSERT_EQ(accounts.size(), 2u);
        EXPECT_EQ(Fields(accounts[0]).back() + " " + Fields(accounts[1]).back(), c.shown);
        const std::string name = "f" + std::to_string(n++) + ".bin";
        WriteFile(dir_ / name, data);
        const auto start = std::chrono::steady_clock::now();
        const Result put = Cli({"put", disk_, (dir_ / name).string()});
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(put.exit, 0) << put.err;
        if (c.slow)
            EXPECT_GE(took, 1.7) << c.limited;
        else
            EXPECT_LT(took, 1.2) << c.limited;
    }
    const Result json = Cli({"accounts", disk_, "--json"});
    const Result read = RunProgram("/usr/bin/python3",
                                   {"-c",
                                    "import json, sys; d = json.load(sys.stdin); "
                                    "print(d[0]['up_rate'], d[1]['up_rate'], d[1]['down_rate'])"},
                                   {}, json.out);
    // The two halves of 512K:1M come back as numbers of bytes, upwards 524288 and downwards
    // 1048576, and 0 means that there is no cap.
    EXPECT_EQ(read.out, "0 524288 1048576\n") << json.out;
    // An index without an account is a failure of the work, exit 1, while a command that names
    // nothing to set is wrong usage, exit 2.
    EXPECT_EQ(Cli({"account-set", disk_, "5", "--bwlimit", "1M"}).exit, 1);
    EXPECT_EQ(Cli({"account-set", disk_, "0"}).exit, 2);
}

// Several LOCALs or PATHs are queued together, --jobs at once.
TEST_F(CliTest, SeveralFilesInOneCommand) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}});
    NewDiskOn(server, {"u"});
    ASSERT_EQ(Cli({"mkdir", disk_, "docs"}).exit, 0);
    // The last argument is the folder on the disk and all before it are local files. One job at a
    // time makes the files wait in the queue for each other.
    std::vector<std::string> put{"--jobs", "1", "put", disk_};
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        std::ofstream(dir_ / name) << "text of " << name;
        put.push_back((dir_ / name).string());
    }
    put.push_back("docs");
    Result up = Cli(put);
    ASSERT_EQ(up.exit, 0) << up.err;
    // Two of the three files are asked for, with more jobs allowed than there are files and one
    // piece at a time for each. The one not asked for must not appear.
    Result down = Cli({"--active", "--jobs", "3", "--pieces", "1", "get", disk_, "docs/a.txt",
                       "docs/c.txt", (dir_ / "out").string()});
    ASSERT_EQ(down.exit, 0) << down.err;
    EXPECT_EQ(ReadFile(dir_ / "out" / "a.txt"), "text of a.txt");
    EXPECT_EQ(ReadFile(dir_ / "out" / "c.txt"), "text of c.txt");
    EXPECT_FALSE(fs::exists(dir_ / "out" / "b.txt"));
    EXPECT_EQ(Lines(Cli({"ls", disk_, "docs"}).out).size(), 3u);
}

// While a window holds the disk file, tessra-cli reads it but writes nothing to it.
TEST_F(CliTest, ADiskFileAnotherProgramHoldsIsNotWritten) {
    ASSERT_EQ(Cli({"new", disk_}).exit, 0);
    ASSERT_EQ(Cli({"mkdir", disk_, "docs"}).exit, 0);
    std::ofstream(dir_ / "a.txt") << "text";
    const std::string before = ReadFile(disk_);
    {
        // This process takes the lock in place of a window and holds it to the end of the block.
        // The commands started inside are other processes, so they meet it just as they would meet
        // another program's.
        DiskFileLock window(disk_);
        ASSERT_TRUE(window.Locked());
        struct stat lock {};
        ASSERT_EQ(stat(LockFileOf(disk_).c_str(), &lock), 0);
        EXPECT_EQ(lock.st_mode & 0777, 0600u) << "the lock is its owner's alone";
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"mkdir", disk_, "more"},
              {"put", disk_, (dir_ / "a.txt").string(), "docs"},
              {"rm", disk_, "docs"},
              {"copy", disk_, disk_}}) {
            // The short wait keeps each refusal quick; the default may be longer. All four
            // commands would write, among them a copy onto the disk file itself, and each has to
            // end with exit 3.
            Result r = Cli(args, {"TESSRA_LOCK_WAIT=0.2"});
            EXPECT_EQ(r.exit, 3) << args[0];
            EXPECT_NE(r.err.find("is open in another program"), std::string::npos) << r.err;
        }
        // Reading needs no lock, so the listing still works while another program holds the file.
        EXPECT_EQ(Cli({"ls", disk_}).out.substr(0, 5), "docs\t");
        EXPECT_EQ(ReadFile(disk_), before);
    }
    EXPECT_EQ(Cli({"mkdir", disk_, "more"}).exit, 0);
    // A command that has ended leaves no lock file behind.
    EXPECT_FALSE(fs::exists(LockFileOf(disk_)));

    // In a folder that cannot be written, the lock cannot be made: said at once as it is.
    const fs::path readOnly = dir_ / "ro";
    fs::create_directories(readOnly);
    // Root may write into a folder whatever its permission bits say, so a file system mounted
    // read-only is what makes writing impossible here. It is mounted writable first, so that the
    // disk file can be copied in, and then remounted.
    ASSERT_EQ(mount("tessra-test", readOnly.c_str(), "tmpfs", 0, "size=1m"), 0) << "needs root";
    fs::copy_file(disk_, readOnly / "d.TSD");
    ASSERT_EQ(mount(nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    const auto started = std::chrono::steady_clock::now();
    Result r = Cli({"mkdir", (readOnly / "d.TSD").string(), "x"});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("the folder cannot be written"), std::string::npos) << r.err;
    // A lock that cannot be made will not become free by waiting, so the command has to fail well
    // before any waiting time would be over.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Taken off again before the scratch folder goes, which could not be removed while something
    // is mounted inside it.
    EXPECT_EQ(umount(readOnly.c_str()), 0);
}

// Eight commands add one folder each to the same disk file at the same moment. Each has to read
// the file only once it holds the lock: one that read earlier would save an old state over the
// folder another had just added.
TEST_F(CliTest, CommandsThatWriteADiskAtOnceLoseNoChange) {
    {
        ZIBDISK big;  // slow enough to read that the commands overlap
        for (int i = 0; i < 20000; ++i)
            big.NewUniteFile("file" + std::to_string(i), "", i, "", big.Root());
        big.Save(disk_);
    }
    constexpr int kCommands = 8;
    std::vector<std::thread> commands;
    // Each thread writes to an element of its own, so no lock is needed, and the vector has its
    // full size before the first thread starts.
    std::vector<int> exits(kCommands);
    for (int i = 0; i < kCommands; ++i)
        commands.emplace_back([&, i] {
            exits[i] =
                Cli({"mkdir", disk_, "folder" + std::to_string(i)}, {"TESSRA_LOCK_WAIT=60"}).exit;
        });
    // All the threads are joined before the exits are read and the disk file is loaded, as both
    // are complete only then.
    for (auto& command : commands) command.join();
    ZIBDISK disk;
    disk.Load(disk_);
    for (int i = 0; i < kCommands; ++i) {
        EXPECT_EQ(exits[i], 0) << i;
        EXPECT_NE(disk.FindDirectory("folder" + std::to_string(i), disk.Root()), nullptr) << i;
    }
    // The files that were there from the start have to survive all eight saves as well.
    EXPECT_EQ(disk.FileCount(), 20000);
}

// Polls the disk file for up to 20 seconds until what it holds satisfies done.
bool WaitForDisk(const std::string& path, const std::function<bool(const ZIBDISK&)>& done) {
    // Returns true as soon as done accepts a state that was loaded, and false once the time is
    // over. A load that fails is simply tried again 20 ms later, since another process may be at
    // work on the file. A fresh ZIBDISK each time keeps one attempt from colouring the next.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        ZIBDISK disk;
        try {
            disk.Load(path);
            if (done(disk)) return true;
        } catch (const DiskFileError&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Counts the files whose stored bytes add up to their full size. Files of size 0 are left out, as
// their 0 of 0 bytes would count as whole before anything had been stored.
int32_t WholeFiles(const ZIBDISK& disk) {
    int32_t whole = 0;
    for (int32_t i = 0; i < disk.FileCount(); ++i) {
        const UNITEFILE* file = disk.GetUniteFile(i);
        whole += file->Size > 0 && disk.UploadedSize(file) == file->Size;
    }
    return whole;
}

// Files fI.bin of sizes 100 KB apart, so that files moving all at once still end one after
// another.
size_t SizeApart(int i) {
    // f0 has 100000 bytes, f1 has 200000, and f7 has 800000.
    return 100000 * static_cast<size_t>(i + 1);
}
void WriteSizesApart(const fs::path& tree, int count) {
    // Each file is filled with a letter of its own, so that the content of one can never pass for
    // that of another.
    for (int i = 0; i < count; ++i)
        WriteFile(tree / ("f" + std::to_string(i) + ".bin"),
                  std::string(SizeApart(i), static_cast<char>('a' + i)));
}

// Kills a put with a signal it cannot catch, at a moment when some files are done and others are
// not, and then looks at the three things that have to agree: the disk file, the servers, and what
// reupload can make of the rest.
TEST_F(CliTest, AKilledPutKeepsWhatItStoredAndReuploadGoesOn) {
    ScriptedFtpServer server({{.user = "a", .password = "pw", .rateLimit = 400000},
                              {.user = "b", .password = "pw", .rateLimit = 400000}});
    NewDiskOn(server, {"a", "b"});
    const fs::path tree = dir_ / "tree";
    WriteSizesApart(tree, 8);
    const pid_t put = SpawnCli({"put", disk_, tree.string()});
    // Killed once some files are recorded, while the others are on their way.
    ASSERT_TRUE(WaitForDisk(disk_, [](const ZIBDISK& disk) { return WholeFiles(disk) >= 2; }));
    kill(put, SIGKILL);
    // Once this returns the process is gone, so neither the disk file nor a connection is still
    // being worked on when they are read below.
    waitpid(put, nullptr, 0);

    ZIBDISK disk;
    disk.Load(disk_);
    std::set<std::string> recorded, onServers;
    for (int32_t i = 0; i < disk.FileCount(); ++i)
        for (const auto& piece : disk.GetUniteFile(i)->Zibs) recorded.insert(piece->Name());
    for (const char* user : {"a", "b"})
        for (const auto& entry : fs::directory_iterator(server.Home(user)))
            onServers.insert(entry.path().filename().string());
    // A piece may only be recorded once the server has it. A record without its piece would be a
    // file that the disk promises and cannot deliver.
    for (const std::string& name : recorded) EXPECT_TRUE(onServers.count(name)) << name;
    // Unrecorded pieces are those of files the disk file does not hold whole, one a file (each
    // moves over one account): those in flight and those stored since the last save, which
    // comes at most once per ten times what the previous one took.
    EXPECT_LE(onServers.size(), recorded.size() + (8 - WholeFiles(disk)));

    // Every recorded file is whole or continues from its own source.
    for (int32_t i = 0; i < disk.FileCount(); ++i) {
        const UNITEFILE* file = disk.GetUniteFile(i);
        const std::string path = "tree/" + file->Name;
        // A file that was cut off goes on from its source with reupload, and then has to verify
        // like those that were whole from the start.
        if (disk.UploadedSize(file) < file->Size) {
            EXPECT_EQ(Cli({"reupload", disk_, path, (tree / file->Name.str()).string()}).exit, 0)
                << path;
        }
        EXPECT_EQ(Cli({"verify", disk_, path}).exit, 0) << path;
    }
    EXPECT_EQ(Cli({"reupload", disk_, "tree/f0.bin"}).exit, 2) << "the source is never read "
                                                                  "from the disk file";
}

// Ctrl-C mid-put: the jobs stop, the disk is saved with every file stored whole, no server
// holds a piece that no record names, stderr names each file that was not stored, and the
// exit is 130. A second Ctrl-C, while the first waits for a silent server, ends it at once.
TEST_F(CliTest, ACtrlCStopsAPutCleanlyAndASecondEndsItAtOnce) {
    ScriptedFtpServer server({{.user = "a", .password = "pw", .rateLimit = 300000},
                              {.user = "b", .password = "pw", .rateLimit = 300000}});
    NewDiskOn(server, {"a", "b"});
    const fs::path tree = dir_ / "tree";
    WriteSizesApart(tree, 12);
    // Like RunProgram, but signal gets the process id while the program runs, and the wait comes
    // after it. stderr is read on a thread meanwhile, so that the program never blocks on it. The
    // exit is -1 for a program killed by the signal, so 130 proves that it caught the signal and
    // ended by itself.
    auto interrupted = [&](const std::vector<std::string>& args,
                           const std::function<void(pid_t)>& signal) {
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const pid_t put = StartProgram(TESSRA_CLI, args, {}, -1, err[1]);
        close(err[1]);
        std::string text;
        std::thread reader([&] { text = Drain(err[0]); });
        signal(put);
        int status = 0;
        waitpid(put, &status, 0);
        reader.join();
        return Result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", text};
    };
    // Told by the servers, not by the disk file: how often that is written depends on what a
    // write costs, which a loaded machine's syncs make long.
    auto wholeOnServers = [&] {
        // Adds up the bytes of each file over both accounts, since a file may lie in pieces on
        // both. The key is the part before ".bin", so f3.bin00.ZIB counts for f3. The error codes
        // are there because the server is changing its folders while they are read, and a missing
        // file counts as 0.
        std::map<std::string, uintmax_t> held;
        std::error_code ec;
        for (const std::string user : {"a", "b"})
            for (const auto& entry : fs::directory_iterator(server.Home(user), ec)) {
                const std::string name = entry.path().filename().string();
                held[name.substr(0, name.find(".bin"))] += entry.file_size(ec);
            }
        int whole = 0;
        for (int i = 0; i < 12; ++i) whole += held["f" + std::to_string(i)] == SizeApart(i);
        return whole;
    };
    // Sends the signal once two files have fully arrived, or after 20 seconds at the latest, so
    // that a put which does not get on ends in a failed check and not in an endless wait.
    const Result put = interrupted({"put", disk_, tree.string()}, [&](pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (wholeOnServers() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(pid, SIGINT);
    });
    EXPECT_EQ(put.exit, 130) << put.err;

    ZIBDISK disk;
    disk.Load(disk_);
    std::set<std::string> recorded, onServers, whole;
    for (int32_t i = 0; i < disk.FileCount(); ++i) {
        const UNITEFILE* file = disk.GetUniteFile(i);
        if (disk.UploadedSize(file) == file->Size) whole.insert(file->Name.str());
        // The user is put in front of the name, since pieces of the same name may lie on different
        // accounts and have to stay apart in the comparison.
        for (const auto& piece : file->Zibs)
            recorded.insert(disk.GetZib(piece->ZibIndex)->User + "/" + piece->Name());
    }
    for (const std::string user : {"a", "b"})
        for (const auto& entry : fs::directory_iterator(server.Home(user)))
            onServers.insert(user + "/" + entry.path().filename().string());
    // Equality goes both ways: what was being sent when the signal came has been deleted from the
    // servers, and nothing that the disk records was deleted with it.
    EXPECT_EQ(onServers, recorded) << "no stray piece, none missing";
    EXPECT_LT(whole.size(), 12u) << "stopped mid-way";
    EXPECT_NE(
        put.err.find("put: interrupted: " + std::to_string(whole.size()) + " of 12 files done"),
        std::string::npos)
        << put.err;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        const bool named =
            put.err.find("stored: " + (tree / name).string() + "\n") != std::string::npos;
        // Exactly one of the two has to hold for each file: it was stored whole, or stderr names
        // it as not stored. A file with both or with neither would fail here.
        EXPECT_NE(whole.count(name) > 0, named) << name << "\n" << put.err;
        if (whole.count(name)) {
            EXPECT_EQ(Cli({"verify", disk_, "tree/" + name}).exit, 0) << name;
        }
    }

    // The first signal waits for a silent server's answer to the cancel; the second does not.
    WriteFile(dir_ / "big.bin", std::string(3 << 20, 'z'));
    const Result again = interrupted({"put", disk_, (dir_ / "big.bin").string()}, [&](pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // True once 300000 bytes of the file have reached one of the accounts, so the upload is
        // surely under way when the server falls silent.
        auto sending = [&] {
            std::error_code ec;
            for (const std::string user : {"a", "b"})
                for (const auto& entry : fs::directory_iterator(server.Home(user), ec))
                    if (entry.path().filename().string().starts_with("big.bin") &&
                        entry.file_size(ec) >= 300000)
                        return true;
            return false;
        };
        while (!sending() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Silent from now on: the connections stay open but get no answer, so the cancel that the
        // first signal starts has something to wait for.
        server.Freeze();
        kill(pid, SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // With WNOHANG a 0 means that the process is still running half a second after the first
        // signal.
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "still ending the transfer";
        const auto sent = std::chrono::steady_clock::now();
        kill(pid, SIGINT);
        const auto ended = [pid] {
            siginfo_t info{};
            // WNOWAIT looks at the ended process without collecting it, so that the waitpid in
            // interrupted can still fetch its status. info starts zeroed, and si_pid stays 0 as
            // long as nothing has ended, which is why the id is compared as well.
            return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == pid;
        };
        while (!ended() && std::chrono::steady_clock::now() - sent < std::chrono::seconds(3))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(ended()) << "a second Ctrl-C ends at once";
    });
    EXPECT_EQ(again.exit, 130) << again.err;
    EXPECT_NE(again.err.find("interrupted again: ending at once"), std::string::npos) << again.err;
}

// --bwlimit caps all the connections of a command together, each direction on its own: 2 MiB
// moving four files at once take about two seconds at 1 MiB a second.
TEST_F(CliTest, BwlimitCapsEveryTransferOfACommand) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}});
    NewDiskOn(server, {"u"});
    std::mt19937 gen(3);
    for (int i = 0; i < 4; ++i) {
        std::string data(512 << 10, '\0');
        for (char& c : data) c = static_cast<char>(gen());
        WriteFile(dir_ / "tree" / ("f" + std::to_string(i) + ".bin"), data);
    }
    auto timed = [](const std::vector<std::string>& args) {
        const auto start = std::chrono::steady_clock::now();
        const Result result = Cli(args);
        EXPECT_EQ(result.exit, 0) << result.err;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // Four files of 512 KiB make 2 MiB, about two seconds at 1M for all of them together. If each
    // connection had the cap to itself, they would take about half a second and miss the lower
    // bound.
    const double put = timed({"--bwlimit", "1M", "put", disk_, (dir_ / "tree").string()});
    EXPECT_GE(put, 1.5);
    EXPECT_LE(put, 4.0);
    // The part before the colon is for sending and the one after it for fetching. Taken the wrong
    // way round, 2 MiB at 8M a second would take a quarter of a second and fail the lower bound.
    const double get = timed({"get", disk_, "tree", (dir_ / "out").string(), "--bwlimit", "8M:1M"});
    EXPECT_GE(get, 1.5);
    EXPECT_LE(get, 4.0);
    for (int i = 0; i < 4; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        EXPECT_EQ(ReadFile(dir_ / "out" / "tree" / name), ReadFile(dir_ / "tree" / name)) << name;
    }
    const Result bad = Cli({"--bwlimit", "1Q", "ls", disk_});
    EXPECT_EQ(bad.exit, 2);
    EXPECT_NE(bad.err.find("bad --bwlimit: 1Q"), std::string::npos) << bad.err;
}

// An account that falls silent mid-put is left out: the other holds the file, and the put
// succeeds naming it.
TEST_F(CliTest, APutNamesTheAccountItLeftOut) {
    ScriptedFtpServer silent({{.user = "a", .password = "pw", .rateLimit = 4 << 20}});
    ScriptedFtpServer other({{.user = "b", .password = "pw", .rateLimit = 4 << 20}});
    NewDiskOn(silent, {"a"});
    // The file has 16 MiB, more than the 10 MB that the first account was given, and this one has
    // room for all of it. It can therefore take over whatever the silent account was to hold.
    ASSERT_EQ(
        Cli({"account-add", disk_, other.Host(), "b", "1GB", "0"}, {"TESSRA_FTP_PASSWORD=pw"}).exit,
        0);
    std::mt19937 gen(7);
    std::string data(16 << 20, '\0');
    for (char& c : data) c = static_cast<char>(gen());
    WriteFile(dir_ / "big.bin", data);
    // Runs beside the put and freezes the first server once a file there has reached 1 MiB, so
    // that the account drops out in the middle of a transfer and not before it. It gives up after
    // ten seconds, so the join below always returns.
    std::thread freezer([&] {
        // Once the first account holds some of its share.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(silent.Home("a"), ec))
                if (entry.file_size(ec) >= (1 << 20)) return silent.Freeze();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The short timeout decides how long the put waits for the silent server before it goes on
    // without it.
    const Result put = Cli({"put", disk_, (dir_ / "big.bin").string()}, {"TESSRA_FTP_TIMEOUT=2"});
    freezer.join();
    EXPECT_EQ(put.exit, 0) << put.out << put.err;
    EXPECT_NE(put.err.find("작업완료 (" + silent.Host() + "-a: 응답 없음)"), std::string::npos)
        << put.err;
    // A frozen server would also hold up anything asked of it later, so it is ended and started
    // again before the download.
    silent.Kill();
    silent.Restart();
    ASSERT_EQ(Cli({"get", disk_, "big.bin", (dir_ / "out").string()}).exit, 0);
    EXPECT_TRUE(ReadFile(dir_ / "out" / "big.bin") == data);
}

// rm has to save the disk file before it deletes a single piece. With the server frozen the
// deletion cannot get on, so a disk file that no longer has the file proves the order. Cut off in
// between, this order leaves stray pieces at worst, and never a record whose pieces are gone.
TEST_F(CliTest, RmForgetsTheFileBeforeItsPiecesGo) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}});
    NewDiskOn(server, {"u"});
    WriteFile(dir_ / "a.bin", std::string(5000, 'a'));
    ASSERT_EQ(Cli({"put", disk_, (dir_ / "a.bin").string()}).exit, 0);
    // The server stops answering: the deletion hangs, and is killed there.
    server.Freeze();
    const pid_t rm = SpawnCli({"rm", disk_, "a.bin"});
    EXPECT_TRUE(WaitForDisk(disk_, [](const ZIBDISK& disk) { return disk.FileCount() == 0; }))
        << "the disk file still names a file whose pieces are being deleted";
    kill(rm, SIGKILL);
    waitpid(rm, nullptr, 0);
}

// A table of changes that the folder tree cannot hold: names with a backslash, which separates
// folders in the paths the disk prints, the name "..", names already taken, and moves of a folder
// into itself. Each has to fail with exit 1 and a message of its own kind.
TEST_F(CliTest, MkdirAndMvRefuseWhatTheTreeCannotTake) {
    ASSERT_EQ(Cli({"new", disk_}).exit, 0);
    ASSERT_EQ(Cli({"mkdir", disk_, "a"}).exit, 0);
    ASSERT_EQ(Cli({"mkdir", disk_, "a/b"}).exit, 0);
    // The listings and the bytes of the disk file are taken before the table and compared after
    // it, so that a refused command has changed nothing, not even in a way the listings would not
    // show.
    const std::string root = Cli({"ls", disk_}).out;
    const std::string inA = Cli({"ls", disk_, "a"}).out;
    const std::string bytes = ReadFile(disk_);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"mkdir", disk_, "a\\b"}, "not a name the disk can take"},
        {{"mkdir", disk_, "a/b\\c"}, "not a name the disk can take"},
        {{"mkdir", disk_, ".."}, "not a name the disk can take"},
        {{"mkdir", disk_, "a/.."}, "not a name the disk can take"},
        {{"mkdir", disk_, "a/b"}, "already exists"},
        {{"mv", disk_, "a", "a/b"}, "cannot move into itself"},
        {{"mv", disk_, "a", "a"}, "cannot move into itself"},
        {{"mv", disk_, "a/b", "a"}, "already exists"},
    };
    for (const auto& c : cases) {
        Result r = Cli(c.args);
        EXPECT_EQ(r.exit, 1) << c.args[0] << " " << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(Cli({"ls", disk_}).out, root);
    EXPECT_EQ(Cli({"ls", disk_, "a"}).out, inA);
    EXPECT_EQ(ReadFile(disk_), bytes);

    // Down into another folder's sub-folder is fine.
    ASSERT_EQ(Cli({"mkdir", disk_, "c"}).exit, 0);
    // This move also goes into a sub-folder, but one that does not belong to the folder being
    // moved. Afterwards the root's listing is as it was before c was made.
    EXPECT_EQ(Cli({"mv", disk_, "c", "a/b"}).exit, 0);
    EXPECT_EQ(Cli({"ls", disk_}).out, root);
    EXPECT_EQ(Cli({"ls", disk_, "a/b"}).out.substr(0, 2), "c\t");
}

// A session with distinctive passwords, one of them quoted back by the server when it refuses
// it: no line tessra-cli prints and no text of a transfer row holds any of them.
TEST_F(CliTest, PasswordsNeverShow) {
    // Lower case: pyftpdlib capitalises its replies, which lowers the rest of the text.
    const std::string good = "kestrel-4821-pw", refused = "heron-7395-pw", disk = "osprey-1604-pw";
    // Its real password is good, while the disk will be given the refused one. The server's answer
    // to the failed log-in quotes that password, so a message that passed the answer on would show
    // it.
    AccountSpec quoter{.user = "quoter", .password = good};
    quoter.loginFailureReply = "no such pair: quoter " + refused;
    ScriptedFtpServer server({{"keeper", good}, quoter, {"piped", good}});
    std::vector<std::string> printed;
    // Keeps the text of every run, stdout first and then stderr. After a call printed.back() is
    // therefore its stderr, and end()[-2] its stdout.
    const auto run = [&](const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {},
                         const std::optional<std::string>& input = std::nullopt) {
        Result r = Cli(args, env, input);
        printed.push_back(r.out);
        printed.push_back(r.err);
        return r.exit;
    };
    const std::string local = (dir_ / "local.bin").string();
    WriteFile(local, Bytes(5000));

    ASSERT_EQ(run({"new", disk_}), 0);
    ASSERT_EQ(run({"account-add", disk_, server.Host(), "keeper", "1MB", "0"},
                  {"TESSRA_FTP_PASSWORD=" + good}),
              0);
    ASSERT_EQ(run({"account-add", disk_, server.Host(), "quoter", "1MB", "4"},
                  {"TESSRA_FTP_PASSWORD=" + refused}),
              0);
    // A password piped in is one line; nothing piped is no password, never an empty one.
    const std::vector<std::string> piped = {"account-add", disk_, server.Host(),
                                            "piped",       "1MB", "4"};
    EXPECT_EQ(run(piped), 1);
    EXPECT_NE(printed.back().find("no FTP password given"), std::string::npos) << printed.back();
    ASSERT_EQ(run(piped, {}, good + "\n"), 0);
    // One account of the three fails, so the exit is 1, but the others are still checked and
    // shown.
    EXPECT_EQ(run({"account-check", disk_}), 1);
    EXPECT_NE(printed.end()[-2].find("piped\t정상"), std::string::npos) << printed.end()[-2];
    // Any 530 to the log-in is the wrong-password text, whatever the server quoted.
    EXPECT_NE(printed.end()[-2].find("quoter\tPassword가 잘못되었습니다"), std::string::npos)
        << printed.end()[-2];
    ASSERT_EQ(run({"put", disk_, local}), 0);
    ASSERT_EQ(run({"get", disk_, "local.bin", (dir_ / "out").string()}), 0);
    for (const char* command : {"accounts", "info"}) EXPECT_EQ(run({command, disk_}), 0);
    EXPECT_EQ(run({"pieces", disk_, "local.bin"}), 0);
    EXPECT_EQ(run({"verify", disk_, "local.bin"}), 0);
    EXPECT_EQ(run({"copy", disk_, (dir_ / "copy.TSD").string()}), 0);

    ZIBDISK loaded;
    loaded.Load(disk_);
    // The master password is set through the model, since no command has been given it so far. The
    // accounts are then opened once with a wrong password and once with the right one, and the
    // output of both is kept as well.
    loaded.MasterPassword = disk;
    loaded.Save(disk_);
    EXPECT_EQ(run({"accounts", disk_}, {"TESSRA_PASSWORD=" + refused}), 3);
    EXPECT_EQ(run({"accounts", disk_}, {"TESSRA_PASSWORD=" + disk}), 0);

    // The same through the transfer engine: a download and an upload, and a server file
    // download from the account whose log-in fails.
    RecordingView view;
    {
        // The manager lives in a block of its own and is gone before the rows are read, so that no
        // transfer can still be changing them. view and loaded are declared outside because the
        // manager works on both.
        TRANSMITMANAGER manager(loaded, view);
        manager
            .Add(DiskFileDownload{loaded.FindUniteFile("local.bin", loaded.Root()),
                                  (dir_ / "out" / "again.bin").string()})
            ->Resume();
        manager.Add(FileUpload{local, loaded.Root(), "second.bin"})->Resume();
        manager.Add(ServerFileDownload{*loaded.GetZib(1), "/", "x", (dir_ / "x").string()})
            ->Resume();
        manager.WaitAll();
    }
    EXPECT_EQ(ReadFile(dir_ / "out" / "again.bin"), Bytes(5000));
    std::vector<std::string> rowTexts;
    // The rows stand in the order in which the jobs were added: the download, the upload and the
    // server file. Each row's past statuses are taken too, as a password might have shown for just
    // a moment.
    for (size_t i = 0; i < 3; ++i) {
        const auto row = view.Row(i);
        const auto statuses = row->Statuses();
        rowTexts.insert(rowTexts.end(), statuses.begin(), statuses.end());
        rowTexts.push_back(row->Caption());
        for (auto column : {TransferRow::Destination, TransferRow::Status, TransferRow::Rate,
                            TransferRow::Progress})
            rowTexts.push_back(row->Text(column));
    }
    EXPECT_EQ(view.Row(2)->Image(), ImageError) << "its log-in was refused";

    // All the texts are searched for all three passwords: the accepted one, the one the server
    // quoted and that of the disk itself.
    for (const std::string& password : {good, refused, disk}) {
        for (const std::string& text : printed)
            EXPECT_EQ(text.find(password), std::string::npos) << text;
        for (const std::string& text : rowTexts)
            EXPECT_EQ(text.find(password), std::string::npos) << text;
    }
}

// ---- Encrypted copies of the disk on its accounts, and recover ----

// What every tessra-cli call of a recovery test gets: the passphrase, a key cost that keeps
// tests fast, and the certificate of a TLS server.
std::vector<std::string> RecoveryEnv(const std::string& passphrase,
                                     const std::vector<std::string>& more = {}) {
    std::vector<std::string> env = {"TESSRA_RECOVERY_COST=minimal",
                                    "TESSRA_RECOVERY_PASSPHRASE=" + passphrase};
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

fs::path CopyOn(const fs::path& home) {
    return home / "tessra-map.bin";
}

// The contents of every file below the folders.
std::vector<std::string> ContentsUnder(const std::vector<fs::path>& folders) {
    std::vector<std::string> contents;
    for (const fs::path& folder : folders)
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) contents.push_back(ReadFile(entry.path()));
    return contents;
}

// Builds a disk over four accounts, loses the local files and rebuilds them from each account that
// holds a copy, given nothing but that account's log-in and the passphrase. At the end all that
// the servers hold is searched for what should be readable only with the passphrase.
TEST_F(CliTest, RecoverRebuildsTheDiskFromEachAccountThatHoldsACopy) {
    const std::string passphrase = "grebe-5120-passphrase";
    ScriptedFtpServer server({{"a", "pw-a-8841"}, {"b", "pw-b-2297"}, {"d", "pw-d-6603"}});
    VsftpdServer tls("127.0.0.1");
    const auto env = RecoveryEnv(passphrase, {"TESSRA_CA_FILE=" + tls.Certificate().string()});
    struct Account {
        std::string host, user, password;
        const char* trust;
        fs::path home;
    };
    // The three most trusted hold the copies; ftpes:// is one of them.
    const std::vector<Account> accounts = {
        {server.Host(), "a", "pw-a-8841", "0", server.Home("a")},
        {"ftpes://" + tls.Host(), tls.User(), tls.Password(), "1", tls.Home()},
        {server.Host(), "b", "pw-b-2297", "2", server.Home("b")},
        {server.Host(), "d", "pw-d-6603", "3", server.Home("d")},
    };
    // The common environment with one more variable, which is the password of whichever account
    // the command is about.
    const auto with = [&env](const std::string& variable) {
        std::vector<std::string> all = env;
        all.push_back(variable);
        return all;
    };
    ASSERT_EQ(Cli({"new", disk_}).exit, 0);
    for (const Account& a : accounts)
        ASSERT_EQ(Cli({"account-add", disk_, a.host, a.user, "1MB", a.trust},
                      with("TESSRA_FTP_PASSWORD=" + a.password))
                      .exit,
                  0);
    const std::string folder = "hidden-folder-9052";
    // The report is larger than the 1 MB that any account was given, so it has to be spread, and a
    // recovered disk has to know several accounts to bring it back.
    const std::map<std::string, std::string> files = {{"private-report-7731.bin", Bytes(1500000)},
                                                      {"ledger-4410.txt", "balance 12"}};
    for (const auto& [name, data] : files) WriteFile(dir_ / "local" / name, data);
    Result set = Cli({"recovery", disk_}, env);
    ASSERT_EQ(set.exit, 0) << set.err;
    ASSERT_EQ(Cli({"mkdir", disk_, folder}, env).exit, 0);
    Result put = Cli({"put", disk_, (dir_ / "local" / "private-report-7731.bin").string(),
                      (dir_ / "local" / "ledger-4410.txt").string(), folder},
                     env);
    ASSERT_EQ(put.exit, 0) << put.err;
    // The copies go by trust: the accounts with 0, 1 and 2 have one, and d with 3 has none.
    for (const Account& a : accounts)
        EXPECT_EQ(fs::exists(CopyOn(a.home)), a.user != "d") << a.user;
    EXPECT_EQ(Cli({"clean", disk_, "--all", "--dry-run"}, env).out.find("tessra-map"),
              std::string::npos)
        << "the cleaner keeps the copy";

    // Both local files go, so nothing but the servers is left to rebuild from.
    fs::remove(disk_);
    fs::remove(dir_ / "test.TSX");
    for (size_t i = 0; i < 3; ++i) {
        const Account& a = accounts[i];
        SCOPED_TRACE(a.host);
        const std::string recovered = (dir_ / ("from-" + std::to_string(i) + ".TSD")).string();
        Result r =
            Cli({"recover", recovered, a.host, a.user}, with("TESSRA_FTP_PASSWORD=" + a.password));
        ASSERT_EQ(r.exit, 0) << r.err;
        // Set, mkdir, and the saves of the put: the newest of them.
        EXPECT_TRUE(std::regex_search(r.out, std::regex("^generation\t[3-9]\ntime\t20"))) << r.out;
        EXPECT_TRUE(fs::exists(dir_ / ("from-" + std::to_string(i) + ".TSX")));
        const fs::path out = dir_ / ("out-" + std::to_string(i));
        fs::create_directories(out);
        Result get = Cli({"get", recovered, folder, out.string()}, env);
        ASSERT_EQ(get.exit, 0) << get.err;
        for (const auto& [name, data] : files) EXPECT_EQ(ReadFile(out / folder / name), data);
    }
    // The decrypted files were read beside the target, and nothing of them is left there.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().find("tessra-recover"), std::string::npos)
            << entry.path();

    std::vector<fs::path> homes;
    for (const Account& a : accounts) homes.push_back(a.home);
    std::vector<std::string> secrets = {passphrase, folder};
    for (const Account& a : accounts) secrets.push_back(a.password);
    for (const auto& [name, data] : files) secrets.push_back(name);
    // Compared with the contents of the files on the servers and not with their names, since a
    // piece of an unsealed disk carries its file's name. The passwords of all four accounts are in
    // the map, so a copy stored in the clear would show here.
    for (const std::string& content : ContentsUnder(homes))
        for (const std::string& secret : secrets)
            EXPECT_EQ(content.find(secret), std::string::npos) << secret;
}

// Plays with the copy on account a while b keeps a good one. First an older copy is put there, and
// the newer one has to win; then damaged ones, where the command has to stop with a reason and
// make no file.
TEST_F(CliTest, RecoverTakesTheNewestCopyAndRefusesADamagedOne) {
    ScriptedFtpServer server({{"a", "pw"}, {"b", "pw"}});
    NewDiskOn(server, {"a", "b"});
    const auto env = RecoveryEnv("dipper-3318");
    // Always logs in to account a, the only one it is told of. That b is asked too comes from the
    // copy found on a, so a copy there that cannot be opened ends the attempt.
    const auto recover = [&](const std::string& path, const std::string& passphrase) {
        return Cli({"recover", path, server.Host(), "a"},
                   RecoveryEnv(passphrase, {"TESSRA_FTP_PASSWORD=pw"}));
    };
    EXPECT_NE(Cli({"info", disk_}).out.find("Recovery\toff: no passphrase, no copies\n"),
              std::string::npos);
    ASSERT_EQ(Cli({"recovery", disk_}, env).exit, 0);
    EXPECT_NE(Cli({"info", disk_}).out.find("Recovery\tcopies on up to 3 accounts, generation 1\n"),
              std::string::npos);
    ASSERT_EQ(Cli({"mkdir", disk_, "first"}, env).exit, 0);
    // Generation 2, after the first folder; the copy read after the second folder is generation 3.
    const std::string older = ReadFile(CopyOn(server.Home("a")));
    ASSERT_EQ(Cli({"mkdir", disk_, "second"}, env).exit, 0);
    const std::string newest = ReadFile(CopyOn(server.Home("a")));

    // Account a is given back its older copy: b's newer one wins.
    WriteFile(CopyOn(server.Home("a")), older);
    const std::string recovered = (dir_ / "new.TSD").string();
    Result r = recover(recovered, "dipper-3318");
    ASSERT_EQ(r.exit, 0) << r.err;
    // The first 13 characters are "generation", a tab, the digit and the line feed.
    EXPECT_EQ(r.out.substr(0, 13), "generation\t3\n");
    EXPECT_EQ(Cli({"ls", recovered}).out.find("first"), 0u);
    EXPECT_NE(Cli({"ls", recovered}).out.find("second"), std::string::npos);

    // Changes a single bit of the newest copy at the given place, the smallest damage there can
    // be.
    const auto flipped = [&newest](size_t at) {
        std::string copy = newest;
        copy[at] = static_cast<char>(copy[at] ^ 0x01);
        return copy;
    };
    struct Case {
        const char* name;
        std::string copy;
        std::string passphrase;
        const char* error;
    };
    // The reasons differ by what can still be read. Twenty bytes end inside the header and count
    // as cut short; half a copy has its header, but its sealed part no longer opens, which is told
    // like a wrong passphrase. The generation at offset 44 can be read without the passphrase, yet
    // a change to it is noticed.
    const std::vector<Case> cases = {
        {"wrong passphrase", newest, "dipper-3319", "wrong passphrase"},
        {"truncated", newest.substr(0, newest.size() / 2), "dipper-3318", "wrong passphrase"},
        {"cut inside the header", newest.substr(0, 20), "dipper-3318", "cut short"},
        {"a byte of the sealed part changed", flipped(newest.size() - 100), "dipper-3318",
         "the copy was changed"},
        {"the generation in the header changed", flipped(8 + 4 + 16 + 16), "dipper-3318",
         "the copy was changed"},
        {"another file under the name", "just some notes, not a copy", "dipper-3318", "not a copy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(CopyOn(server.Home("a")), c.copy);
        const std::string target = (dir_ / "refused.TSD").string();
        Result refused = recover(target, c.passphrase);
        EXPECT_EQ(refused.exit, 1);
        EXPECT_NE(refused.err.find(c.error), std::string::npos) << refused.err;
        // A refused copy leaves neither a disk file nor a side file, so that no half-made disk can
        // be taken for a recovered one.
        EXPECT_FALSE(fs::exists(target));
        EXPECT_FALSE(fs::exists(dir_ / "refused.TSX"));
    }

    WriteFile(CopyOn(server.Home("a")), newest);
    const std::string before = ReadFile(disk_);
    // The copy and the passphrase are right this time, and the target alone is the reason for
    // refusing: recover does not write over a file that exists.
    Result existing = recover(disk_, "dipper-3318");
    EXPECT_EQ(existing.exit, 1);
    EXPECT_NE(existing.err.find("already exists"), std::string::npos) << existing.err;
    EXPECT_EQ(ReadFile(disk_), before);
}

// Four accounts with trust 0 to 3, of which three get a copy. The most trusted one is on a server
// of its own, so that it can be taken down while the others go on.
TEST_F(CliTest, ASaveWhileAnAccountIsDownCopiesToTheOthersAndOffDeletesThem) {
    ScriptedFtpServer down({AccountSpec{.user = "a", .password = "pw"}});
    ScriptedFtpServer up({{"b", "pw"}, {"c", "pw"}, {"d", "pw"}});
    const auto env = RecoveryEnv("shag-2047", {"TESSRA_FTP_PASSWORD=pw"});
    ASSERT_EQ(Cli({"new", disk_}).exit, 0);
    const std::vector<std::pair<const ScriptedFtpServer*, std::string>> accounts = {
        {&down, "a"}, {&up, "b"}, {&up, "c"}, {&up, "d"}};
    for (size_t i = 0; i < accounts.size(); ++i)
        ASSERT_EQ(Cli({"account-add", disk_, accounts[i].first->Host(), accounts[i].second, "1MB",
                       std::to_string(i)},
                      env)
                      .exit,
                  0);
    ASSERT_EQ(Cli({"recovery", disk_}, env).exit, 0);
    EXPECT_FALSE(fs::exists(CopyOn(up.Home("d"))));

    down.Kill();
    // The local save counts: the command ends with 0 although one copy could not be made, and
    // names the account on stderr.
    Result saved = Cli({"mkdir", disk_, "while-down"}, env);
    EXPECT_EQ(saved.exit, 0) << saved.err;
    EXPECT_NE(saved.err.find("no recovery copy on " + down.Host() + " a"), std::string::npos)
        << saved.err;
    EXPECT_TRUE(fs::exists(CopyOn(up.Home("d")))) << "the next account takes a's place";
    const std::string recovered = (dir_ / "new.TSD").string();
    // Recovering through d proves that its copy is the state saved while a was down, generation 2,
    // and not just a file of that name.
    Result r = Cli({"recover", recovered, up.Host(), "d"}, env);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 13), "generation\t2\n");
    EXPECT_EQ(Cli({"ls", recovered}).out.find("while-down"), 0u);

    // Brought back before recovery is turned off, since a copy can be deleted only on a server
    // that answers. Account a still has the copy from before the failure.
    down.Restart();
    Result off = Cli({"recovery", disk_, "--off"}, env);
    EXPECT_EQ(off.exit, 0) << off.err;
    // One more save after the off, still with the passphrase in the environment: it must not bring
    // any copy back.
    ASSERT_EQ(Cli({"mkdir", disk_, "after"}, env).exit, 0);
    for (const auto& [server, user] : accounts)
        EXPECT_FALSE(fs::exists(CopyOn(server->Home(user)))) << user;
}

// Sealing is the administrator's setting. Its disk key is made once and lives in the side file
// (0600), never in the disk file; under a passphrase the side file holds it only wrapped, and a
// wrong passphrase is refused with a clear text, the disk left as it was.
TEST_F(CliTest, SealIsAnAdministratorsSettingItsKeyUnderAPassphrase) {
    // Follows the disk key from its making through its wrapping under a passphrase to the moment
    // sealing is turned off. The files are looked into directly, since the commands print only the
    // setting.
    ZIBDISK disk;
    disk.MasterPassword = "master";
    disk.WritePassword = "writer";
    disk.Save(disk_);
    const std::vector<std::string> master = {"TESSRA_PASSWORD=master",
                                             "TESSRA_RECOVERY_COST=minimal"};
    auto with = [&](const std::string& more) {
        std::vector<std::string> env = master;
        env.push_back(more);
        return env;
    };
    EXPECT_EQ(Cli({"seal", disk_}, master).out, "off\n");
    EXPECT_EQ(Cli({"seal", disk_, "on"}, {"TESSRA_PASSWORD=writer"}).exit, 3);
    EXPECT_EQ(Cli({"seal", disk_, "maybe"}, master).exit, 2);
    ASSERT_EQ(Cli({"seal", disk_, "on"}, master).exit, 0);
    EXPECT_EQ(Cli({"seal", disk_}, master).out, "on\n");
    struct stat info {};
    ASSERT_EQ(stat(SideFilePath(disk_).c_str(), &info), 0);
    // Only the owner may read the side file, because until a passphrase is given it holds the key
    // as it is.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ZIBDISK loaded;
    loaded.Load(disk_);
    // The key is read through the model while it has no passphrase yet, to be searched for as raw
    // bytes in the files below.
    const std::string key = loaded.SealKey.Bytes;
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(ReadFile(disk_).find(key), std::string::npos);

    // The passphrase wraps the key that is already there. The old key's bytes may then no longer
    // be found in the side file, and nothing sealed with it has to be stored again.
    ASSERT_EQ(Cli({"seal", disk_, "on", "--passphrase"}, with("TESSRA_SEAL_PASSPHRASE=good")).exit,
              0);
    EXPECT_EQ(Cli({"seal", disk_}, master).out, "on (disk key under a passphrase)\n");
    EXPECT_EQ(ReadFile(SideFilePath(disk_)).find(key), std::string::npos) << "only wrapped";
    const std::string side = ReadFile(SideFilePath(disk_));
    Result wrong = Cli({"seal", disk_, "on", "--passphrase"}, with("TESSRA_SEAL_PASSPHRASE=bad"));
    EXPECT_EQ(wrong.exit, 1);
    EXPECT_NE(wrong.err.find("wrong passphrase for the disk key"), std::string::npos) << wrong.err;
    // Byte for byte the same side file: a wrong passphrase must not wrap the key anew, as it could
    // then be opened with neither.
    EXPECT_EQ(ReadFile(SideFilePath(disk_)), side);
    // Off keeps the key: files sealed under it still need it.
    ASSERT_EQ(Cli({"seal", disk_, "off"}, master).exit, 0);
    EXPECT_EQ(Cli({"seal", disk_}, master).out, "off (disk key under a passphrase)\n");
}

// Every 16-byte string of data.
std::set<std::string_view> Windows16(const std::string& data) {
    // The views point into data, so it has to outlive the set and stay unchanged; a temporary
    // string must not be passed. Content shorter than 16 bytes gives an empty set, and 40 bytes
    // give 25 windows.
    std::set<std::string_view> windows;
    for (size_t i = 0; i + 16 <= data.size(); ++i)
        windows.insert(std::string_view(data).substr(i, 16));
    return windows;
}

// A sealed disk over four accounts at redundancy 1, its key under a passphrase: what the
// servers hold names nothing of the files and holds no 16 bytes of them, in pieces or in the
// map's copies; every file comes back whole, with one account lost too, and from a
// distribution copy by its read password; a wrong passphrase is refused and fetches nothing.
TEST_F(CliTest, ASealedDiskRoundTripsAndItsServersHoldNothingOfItsFiles) {
    const std::vector<std::string> users = {"a", "b", "c", "d"};
    ScriptedFtpServer server({{"a", "pw"}, {"b", "pw"}, {"c", "pw"}, {"d", "pw"}});
    NewDiskOn(server, users);
    const std::vector<std::string> key = {"TESSRA_RECOVERY_COST=minimal",
                                          "TESSRA_SEAL_PASSPHRASE=open sesame"};
    // Redundancy, sealing and recovery are all set before the first put, so that each file is
    // stored with parity and sealed, and the copies of the map are made along the way.
    ASSERT_EQ(Cli({"redundancy", disk_, "1"}).exit, 0);
    ASSERT_EQ(Cli({"seal", disk_, "on", "--passphrase"}, key).exit, 0);
    ASSERT_EQ(Cli({"recovery", disk_},
                  {"TESSRA_RECOVERY_COST=minimal", "TESSRA_RECOVERY_PASSPHRASE=copies"})
                  .exit,
              0);
    std::mt19937 gen(44);
    std::map<std::string, std::string> files;  // by name: sizes around the chunks and pieces
    // The 65536 bytes fill one sealed chunk exactly, 900000 need several chunks, 40 fill a small
    // part of one, and the empty file has to be stored and come back as well.
    for (const auto& [name, size] :
         std::vector<std::pair<std::string, size_t>>{{"confidential-report.txt", 900'000},
                                                     {"holiday.jpeg", 65536},
                                                     {"tiny.md", 40},
                                                     {"empty.log", 0}}) {
        std::string data(size, '\0');
        for (char& c : data) c = static_cast<char>(gen());
        WriteFile(dir_ / name, data);
        files[name] = data;
        Result put = Cli({"put", disk_, (dir_ / name).string()}, key);
        ASSERT_EQ(put.exit, 0) << name << ": " << put.err;
    }
    // Each name's parts, its folder (the root) aside.
    const std::vector<std::string> nameParts = {
        "confidential", "report", "txt", "holiday", "jpeg", "tiny", "md", "empty", "log"};
    size_t held = 0;
    for (const std::string& user : users)
        for (const auto& entry : fs::recursive_directory_iterator(server.Home(user))) {
            const std::string name = entry.path().filename().string();
            for (const std::string& part : nameParts)
                EXPECT_EQ(name.find(part), std::string::npos) << user << ": " << name;
            const std::string bytes = ReadFile(entry.path());
            for (const auto& [file, data] : files) {
                const std::set<std::string_view> windows = Windows16(data);
                // Slides over each file on the servers byte by byte, so that a piece of plain
                // content is found at any offset. For random data 16 equal bytes are far beyond
                // chance, so a single hit means that content was stored unsealed.
                for (size_t i = 0; i + 16 <= bytes.size(); ++i)
                    if (windows.count(std::string_view(bytes).substr(i, 16))) {
                        ADD_FAILURE() << user << ": " << name << " holds 16 bytes of " << file;
                        break;
                    }
            }
            ++held;
        }
    // Guards the search above, which would also pass if there had been nothing to look at.
    EXPECT_GT(held, 8u) << "pieces, parity and copies";

    auto everyFileComesBack = [&](const std::string& when, const std::string& disk,
                                  const std::vector<std::string>& env) {
        // The target is emptied first, since a local file that already has the right content would
        // be kept and nothing would be fetched.
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        for (const auto& [name, data] : files) {
            Result get = Cli({"get", disk, name, (dir_ / "out").string()}, env);
            EXPECT_EQ(get.exit, 0) << when << ": " << name << " " << get.err;
            EXPECT_TRUE(ReadFile(dir_ / "out" / name) == data) << when << ": " << name;
        }
    };
    everyFileComesBack("all accounts there", disk_, key);
    // Needs no passphrase: the hash of the plain content was recorded when the file was stored,
    // and is not computed from the pieces now.
    Result sum = Cli({"sum", disk_, "confidential-report.txt"});
    EXPECT_NE(sum.out.find(Sha256Hex(files["confidential-report.txt"])), std::string::npos)
        << "the file's own hash is its plain content's: " << sum.out << sum.err;

    // With the local copy gone, the get has to fetch the file and so needs the key, which the
    // wrong passphrase does not open. The missing target afterwards shows that nothing was
    // delivered.
    fs::remove(dir_ / "out" / "tiny.md");
    Result wrong = Cli({"get", disk_, "tiny.md", (dir_ / "out").string()},
                       {"TESSRA_RECOVERY_COST=minimal", "TESSRA_SEAL_PASSPHRASE=open barley"});
    EXPECT_NE(wrong.exit, 0);
    EXPECT_NE(wrong.err.find("wrong passphrase"), std::string::npos) << wrong.err;
    EXPECT_FALSE(fs::exists(dir_ / "out" / "tiny.md"));

    // All that account b holds is deleted and not restored, so the later steps with the
    // distribution copy and the recovered disk also work with one account lost. Redundancy 1
    // covers just that one.
    for (const auto& entry : fs::directory_iterator(server.Home("b"))) fs::remove_all(entry.path());
    everyFileComesBack("one account lost", disk_, key);

    // The distribution copy is made from the loaded disk, with another kind and a read password.
    // Its readers need both that password, to open the disk, and the passphrase, to open the key.
    ZIBDISK copy;
    copy.Load(disk_);
    copy.Kind = ReadOnlyCopy;
    copy.ReadPassword = "reader";
    const std::string copyPath = (dir_ / "copy.TSD").string();
    copy.Save(copyPath);
    std::vector<std::string> reader = key;
    reader.push_back("TESSRA_PASSWORD=reader");
    everyFileComesBack("from a distribution copy", copyPath, reader);

    // The map's copies carry the side file, and with it the disk key: a recovered disk reads.
    const std::string recovered = (dir_ / "recovered.TSD").string();
    Result r = Cli({"recover", recovered, server.Host(), "a"},
                   {"TESSRA_RECOVERY_COST=minimal", "TESSRA_RECOVERY_PASSPHRASE=copies",
                    "TESSRA_FTP_PASSWORD=pw"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Cli({"seal", recovered}).out, "on (disk key under a passphrase)\n");
    everyFileComesBack("recovered", recovered, key);
}

// A sealed file sent over several lanes at once gets its plain content's hash, its chunks held
// against a read of the source beside the lanes, and comes back whole.
TEST_F(CliTest, ASealedFileSpreadOverLanesKeepsItsPlainHash) {
    ScriptedFtpServer server(std::vector<AccountSpec>{{"a", "pw"}, {"b", "pw"}});
    NewDiskOn(server, {"a", "b"});
    ASSERT_EQ(Cli({"seal", disk_, "on"}).exit, 0);
    std::mt19937 gen(47);
    std::string data(6'000'000, '\0');
    for (char& c : data) c = static_cast<char>(gen());
    WriteFile(dir_ / "spread.bin", data);
    ASSERT_EQ(Cli({"put", disk_, (dir_ / "spread.bin").string()}).exit, 0);
    // More than one piece shows that the file really was spread; with a single one the test would
    // say nothing about lanes sending side by side.
    EXPECT_GT(Lines(Cli({"pieces", disk_, "spread.bin"}).out).size(), 1u);
    // The pieces hold sealed bytes and are sent at the same time, so the hash of the plain content
    // cannot come from any one of them. It still has to be that of the source read from start to
    // end.
    EXPECT_EQ(Cli({"sum", disk_, "spread.bin"}).out, Sha256Hex(data) + "  spread.bin\n");
    fs::create_directories(dir_ / "out");
    ASSERT_EQ(Cli({"get", disk_, "spread.bin", (dir_ / "out").string()}).exit, 0);
    EXPECT_TRUE(ReadFile(dir_ / "out" / "spread.bin") == data);
}

// reseal stores again the files stored before the seal setting changed, as it now says: a
// plain file becomes sealed and the server then holds nothing of it, and back; each reads back.
TEST_F(CliTest, ResealStoresFilesAsTheSettingNowSays) {
    ScriptedFtpServer server(std::vector<AccountSpec>{{"a", "pw"}, {"b", "pw"}});
    NewDiskOn(server, {"a", "b"});
    std::mt19937 gen(46);
    std::string data(200'000, '\0');
    for (char& c : data) c = static_cast<char>(gen());
    WriteFile(dir_ / "plain-notes.bin", data);
    ASSERT_EQ(Cli({"put", disk_, (dir_ / "plain-notes.bin").string()}).exit, 0);
    // The file was stored plain and sealing is off, so there is nothing to do yet.
    EXPECT_EQ(Cli({"reseal", disk_, "--dry-run"}).out, "");
    ASSERT_EQ(Cli({"seal", disk_, "on"}).exit, 0);
    // The views point into data, which stays unchanged to the end of the test.
    const std::set<std::string_view> windows = Windows16(data);
    // True if a server has a file with "notes" in its name or any 16 consecutive bytes of the
    // content. Sealing has to remove both traces, so either one is enough; once something is found
    // the search does no more comparing.
    auto serversHoldOfIt = [&] {
        bool held = false;
        for (const char* user : {"a", "b"})
            for (const auto& entry : fs::recursive_directory_iterator(server.Home(user))) {
                const std::string name = entry.path().filename().string();
                const std::string bytes = ReadFile(entry.path());
                held = held || name.find("notes") != std::string::npos;
                for (size_t i = 0; !held && i + 16 <= bytes.size(); ++i)
                    held = windows.count(std::string_view(bytes).substr(i, 16)) > 0;
            }
        return held;
    };
    auto readsBack = [&] {
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        return Cli({"get", disk_, "plain-notes.bin", (dir_ / "out").string()}).exit == 0 &&
               ReadFile(dir_ / "out" / "plain-notes.bin") == data;
    };
    EXPECT_TRUE(serversHoldOfIt());
    // The setting alone moves nothing. The plan names the file as one to be sealed, with its size
    // and path.
    EXPECT_EQ(Cli({"reseal", disk_, "--dry-run"}).out, "seal\t200000\tplain-notes.bin\n");
    EXPECT_TRUE(serversHoldOfIt()) << "a dry run changes nothing";
    Result sealed = Cli({"reseal", disk_});
    ASSERT_EQ(sealed.exit, 0) << sealed.out << sealed.err;
    EXPECT_FALSE(serversHoldOfIt());
    EXPECT_TRUE(readsBack());
    // A second run finds nothing left to do, so reseal can be repeated after an interruption
    // without storing files twice.
    EXPECT_EQ(Cli({"reseal", disk_, "--dry-run"}).out, "");

    ASSERT_EQ(Cli({"seal", disk_, "off"}).exit, 0);
    // With sealing off again the same file is due the other way. The command after this one is
    // given the path, which limits it to that file.
    EXPECT_EQ(Cli({"reseal", disk_, "--dry-run"}).out, "unseal\t200000\tplain-notes.bin\n");
    ASSERT_EQ(Cli({"reseal", disk_, "plain-notes.bin"}).exit, 0);
    EXPECT_TRUE(serversHoldOfIt());
    EXPECT_TRUE(readsBack());
}

// A sealed piece changed, swapped with another sealed file's, cut short or with two chunks
// in each other's place is refused with its reason, and nothing is delivered; so is every
// sealed file to a reader without the side file (the original program's view).
TEST_F(CliTest, ADamagedSealedPieceIsRefusedWithItsReason) {
    ScriptedFtpServer server(std::vector<AccountSpec>{{"a", "pw"}});
    NewDiskOn(server, {"a"});
    ASSERT_EQ(Cli({"seal", disk_, "on"}).exit, 0);
    std::mt19937 gen(45);
    // Both files have 300000 bytes, so their sealed pieces are equally long and can be swapped
    // without a change in size.
    for (const char* name : {"one.bin", "two.bin"}) {
        std::string data(300'000, '\0');
        for (char& c : data) c = static_cast<char>(gen());
        WriteFile(dir_ / name, data);
        ASSERT_EQ(Cli({"put", disk_, (dir_ / name).string()}).exit, 0);
    }
    // A sealed piece does not carry its file's name, so its name on the server is read from the
    // pieces command, in the fourth field. There has to be one piece only, as the damages below
    // work on the whole of it.
    auto pieceOf = [&](const std::string& file) {
        const std::vector<std::string> lines = Lines(Cli({"pieces", disk_, file}).out);
        EXPECT_EQ(lines.size(), 1u) << Cli({"pieces", disk_, file}).out;
        return server.Home("a") / Fields(lines.at(0)).at(3);
    };
    const fs::path one = pieceOf("one.bin"), two = pieceOf("two.bin");
    const std::string sealedOne = ReadFile(one), sealedTwo = ReadFile(two);
    ASSERT_EQ(sealedOne.size(), static_cast<size_t>(SealedSize(300'000)));
    // The pieces' hashes cover the sealed bytes: a deep check needs no key.
    EXPECT_EQ(Cli({"verify", "--deep", disk_, "one.bin"}).out, "0\t정상\t\n정상\n");
    const std::string changed = "에러 - 조각 내용이 다릅니다 (0번 조각)";
    struct Damage {
        const char* what;
        std::function<void()> make;
        std::string reason;
    } damages[] = {
        {"a byte changed",
         [&] {
             std::string bytes = sealedOne;
             // A chunk takes 65552 bytes on the server, so byte 70000 lies in the second one: the
             // damage comes after a chunk that is still good, and nothing of that one may be
             // delivered either.
             bytes[70'000] ^= 1;
             WriteFile(one, bytes);
         },
         changed},
        {"swapped with another sealed file's",
         [&] {
             WriteFile(one, sealedTwo);
             WriteFile(two, sealedOne);
         },
         changed},
        {"cut short", [&] { WriteFile(one, sealedOne.substr(0, sealedOne.size() - 100)); },
         "에러 - 업로드된 파일이 잘못되었습니다."},
        {"two chunks in each other's place",
         [&] {
             // A chunk is 65536 bytes of content and 16 more. The first two change places and the
             // rest follows from byte 131104 on, so each chunk is whole in itself and the size
             // stays right; only the order is wrong.
             const size_t chunk = 65536 + 16;
             WriteFile(one, sealedOne.substr(chunk, chunk) + sealedOne.substr(0, chunk) +
                                sealedOne.substr(2 * chunk));
         },
         changed},
        {"read without the side file", [&] { fs::rename(dir_ / "test.TSX", dir_ / "side"); },
         "에러 - 업로드된 파일이 잘못되었습니다."},
    };
    // Each round does its damage, tries the download and then restores both pieces and the side
    // file, so that the damages do not add up and their order does not matter.
    for (const Damage& damage : damages) {
        damage.make();
        Result get = Cli({"get", disk_, "one.bin", (dir_ / "out").string()});
        EXPECT_EQ(get.exit, 1) << damage.what;
        EXPECT_NE(get.err.find(damage.reason), std::string::npos) << damage.what << ": " << get.err;
        // Also no temporary file may stay, as the folder has to be quite empty.
        EXPECT_TRUE(fs::is_empty(dir_ / "out")) << damage.what;
        WriteFile(one, sealedOne);
        WriteFile(two, sealedTwo);
        if (fs::exists(dir_ / "side")) fs::rename(dir_ / "side", dir_ / "test.TSX");
    }
    // Once everything is restored the same download works, so the refusals above came from the
    // damage and not from the set-up.
    Result get = Cli({"get", disk_, "one.bin", (dir_ / "out").string()});
    EXPECT_EQ(get.exit, 0) << get.err;
    EXPECT_TRUE(ReadFile(dir_ / "out" / "one.bin") == ReadFile(dir_ / "one.bin"));
}

// The setting lives in the side file; a file stored where too few accounts have room gets what
// they allow, and verify says so, naming the pieces, until too many are gone.
TEST_F(CliTest, RedundancyTooFewAccountsAndWhatVerifySays) {
    ScriptedFtpServer server({{"a", "pw"}, {"b", "pw"}});
    // Redundancy 2 wants two parity pieces on accounts other than the data's. With two accounts in
    // all, one holds the data piece and the other the single parity piece, which is what verify
    // reports as 1 of 2.
    NewDiskOn(server, {"a", "b"});
    EXPECT_EQ(Cli({"redundancy", disk_}).out, "0\n");
    ASSERT_EQ(Cli({"redundancy", disk_, "2"}).exit, 0);
    EXPECT_EQ(Cli({"redundancy", disk_}).out, "2\n");
    std::mt19937 gen(7);
    std::string data(300'000, '\0');
    for (char& c : data) c = static_cast<char>(gen());
    WriteFile(dir_ / "f.bin", data);
    Result put = Cli({"put", disk_, (dir_ / "f.bin").string()});
    ASSERT_EQ(put.exit, 0) << put.err;

    // The changes add up from step to step: nothing, then the data piece gone, then the parity
    // piece too. Short of its redundancy the file can still be fetched, but the exit is already 1;
    // it is lost only when both are gone. The pieces are moved aside and not deleted, as one is
    // needed again.
    struct Step {
        const char* what;
        std::function<void()> change;
        int exit;
        const char* verdict;
        const char* code;  // the verdict in verify --json
    } steps[] = {
        {"two accounts give one copy", [] {}, 1, "중복 부족 (패리티 1/2)", "degraded"},
        {"the data piece gone", [&] { fs::rename(server.Home("a") / "f.bin00.ZIB", dir_ / "a"); },
         1, "중복 부족 (0번 조각: 서버에 없음, 패리티 0/2)", "degraded"},
        {"its copy gone too", [&] { fs::rename(server.Home("b") / "f.bin10.ZIB", dir_ / "b"); }, 1,
         "손실 (0번 조각: 서버에 없음, 0번 패리티: 서버에 없음)", "lost"},
    };
    for (const Step& step : steps) {
        step.change();
        Result verify = Cli({"verify", disk_, "f.bin"});
        EXPECT_EQ(verify.exit, step.exit) << step.what;
        ASSERT_FALSE(Lines(verify.out).empty()) << step.what;
        EXPECT_EQ(Lines(verify.out).back(), step.verdict) << step.what << "\n" << verify.out;
        const Result json = Cli({"verify", disk_, "f.bin", "--json"});
        // The verdict has to come out twice in the JSON: as a fixed word for scripts and as the
        // same text that the plain command prints last.
        const Result read = RunProgram(
            "/usr/bin/python3",
            {"-c", "import json, sys; d = json.load(sys.stdin); print(d['verdict'], d['text'])"},
            {}, json.out);
        EXPECT_EQ(read.out, std::string(step.code) + " " + step.verdict + "\n") << json.out;
    }
    // With its data piece back and its copy gone, the file still comes back whole.
    fs::rename(dir_ / "a", server.Home("a") / "f.bin00.ZIB");
    Result get = Cli({"get", disk_, "f.bin", (dir_ / "out").string()});
    EXPECT_EQ(get.exit, 0) << get.err;
    EXPECT_TRUE(ReadFile(dir_ / "out" / "f.bin") == data);

    // Without its side file it is a plain disk: the data pieces alone make the file.
    fs::remove(dir_ / "test.TSX");
    fs::remove(dir_ / "out" / "f.bin");
    EXPECT_EQ(Cli({"redundancy", disk_}).out, "0\n");
    EXPECT_EQ(Cli({"get", disk_, "f.bin", (dir_ / "out").string()}).exit, 0);
    EXPECT_TRUE(ReadFile(dir_ / "out" / "f.bin") == data);
}

// Four accounts at redundancy 1: the busiest one emptied, every file still comes back; repair
// brings every file (one stored before the setting too) back to redundancy 1, so that a second
// account emptied is survived as well; drain then empties an account for account-del.
TEST_F(CliTest, RepairRestoresRedundancyAndDrainEmptiesAnAccount) {
    const std::vector<std::string> users = {"a", "b", "c", "d"};
    ScriptedFtpServer server({{"a", "pw"}, {"b", "pw"}, {"c", "pw"}, {"d", "pw"}});
    NewDiskOn(server, users);
    std::map<std::string, std::string> files;
    std::mt19937 gen(11);
    // Stores random content under name and keeps it in files for the later comparisons. The ASSERT
    // leaves just this lambda, not the test.
    auto put = [&](const std::string& name, size_t size) {
        std::string data(size, '\0');
        for (char& c : data) c = static_cast<char>(gen());
        WriteFile(dir_ / name, data);
        files[name] = data;
        Result r = Cli({"put", disk_, (dir_ / name).string()});
        ASSERT_EQ(r.exit, 0) << r.err;
    };
    put("before.bin", 200'000);  // stored without parity
    ASSERT_EQ(Cli({"redundancy", disk_, "1"}).exit, 0);
    put("big.bin", 900'000);
    put("small.bin", 3000);
    // The setting does not reach back: the file stored before it has none of the one parity piece
    // now wanted.
    EXPECT_EQ(Lines(Cli({"verify", disk_, "before.bin"}).out).back(), "중복 부족 (패리티 0/1)");

    // Empties the target first, so that each file has to be fetched from what the servers hold at
    // that moment, then compares all of them.
    auto everyFileComesBack = [&](const std::string& when) {
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        for (const auto& [name, data] : files) {
            Result get = Cli({"get", disk_, name, (dir_ / "out").string()});
            EXPECT_EQ(get.exit, 0) << when << ": " << name << " " << get.err;
            EXPECT_TRUE(ReadFile(dir_ / "out" / name) == data) << when << ": " << name;
        }
    };
    auto repairLeavesEveryFileWhole = [&](const std::string& when) {
        Result repair = Cli({"repair", disk_});
        EXPECT_EQ(repair.exit, 0) << when << "\n" << repair.out << repair.err;
        for (const auto& [name, data] : files)
            EXPECT_EQ(Lines(Cli({"verify", disk_, name}).out).back(), "정상")
                << when << ": " << name;
    };
    // Deletes all that lies on the account with the most entries, which makes the loss as large as
    // losing one account can be. On a tie the first in order is taken. Starting from -1 means that
    // an account is chosen even if all were empty.
    auto emptyTheBusiestAccount = [&] {
        std::string busiest;
        std::ptrdiff_t most = -1;
        for (const std::string& user : users) {
            const auto count =
                std::distance(fs::directory_iterator(server.Home(user)), fs::directory_iterator());
            if (count > most) {
                most = count;
                busiest = user;
            }
        }
        for (const auto& entry : fs::directory_iterator(server.Home(busiest)))
            fs::remove_all(entry.path());
    };

    // A dry run names the file with its standing and leaves both the disk and its servers.
    const std::string before = ReadFile(disk_);
    // A dry run that finds something to repair ends with 1, so that a script can ask whether a
    // repair is due without starting one.
    Result dry = Cli({"repair", disk_, "--dry-run"});
    EXPECT_EQ(dry.exit, 1) << dry.err;
    EXPECT_EQ(dry.out, "replace\t200000\tbefore.bin\t중복 부족 (패리티 0/1)\n");
    EXPECT_EQ(ReadFile(disk_), before);
    EXPECT_EQ(Lines(Cli({"verify", disk_, "before.bin"}).out).back(), "중복 부족 (패리티 0/1)");
    repairLeavesEveryFileWhole("parity added to the file stored before");

    // verify --deep reads the parity pieces too: one changed in place, its size kept, leaves
    // the file short of its redundancy, which the sizes alone do not show.
    EXPECT_EQ(Lines(Cli({"verify", "--deep", disk_, "big.bin"}).out).back(), "정상");
    // A parity piece is listed with a P in front of its number. Of its fields the third is the
    // user and the fourth the piece's name, from which its place on the server is put together.
    std::vector<std::string> parity;
    for (const std::string& line : Lines(Cli({"pieces", disk_, "big.bin"}).out))
        if (line.starts_with("P")) parity = Fields(line);
    ASSERT_EQ(parity.size(), 5u) << "a parity piece is listed";
    const fs::path stored = server.Home(parity[2]) / parity[3];
    std::string bytes = ReadFile(stored);
    // Flips one bit in the middle. The same step is done again further down, which puts the
    // original byte back before the next part begins.
    bytes[bytes.size() / 2] ^= 1;
    WriteFile(stored, bytes);
    Result deep = Cli({"verify", "--deep", disk_, "big.bin"});
    EXPECT_EQ(deep.exit, 1);
    EXPECT_EQ(Lines(deep.out).back(), "중복 부족 (0번 패리티 내용 다름, 패리티 0/1)") << deep.out;
    // The sizes are unchanged, so the check without --deep still finds nothing wrong; only the
    // contents show the damage.
    EXPECT_EQ(Lines(Cli({"verify", disk_, "big.bin"}).out).back(), "정상");
    bytes[bytes.size() / 2] ^= 1;
    WriteFile(stored, bytes);
    emptyTheBusiestAccount();
    everyFileComesBack("one account emptied");
    repairLeavesEveryFileWhole("after the first loss");
    // The repair has put the lost pieces back on the servers, so the files can again bear the loss
    // of one account. Without it, two losses in a row would be one more than redundancy 1 covers.
    emptyTheBusiestAccount();
    everyFileComesBack("a second account emptied after repair");

    // drain moves what account 0 holds to the others. account-del refuses an account that a record
    // still names, so its success shows that none does any longer.
    Result drain = Cli({"drain", disk_, "0"});
    EXPECT_EQ(drain.exit, 0) << drain.out << drain.err;
    EXPECT_EQ(Cli({"account-del", disk_, "0"}).exit, 0);
    everyFileComesBack("after drain");
}

// What the servers hold is what the disk records, piece for piece, beside the recovery copies
// of the map: a drain leaves neither a piece nor a copy on the account it empties, and the
// copies stay three, on the accounts that remain. Also where each account takes no log-in
// beyond those the job holds (the old pieces go over the job's own connections).
class DrainTest : public CliTest, public ::testing::WithParamInterface<int64_t> {};

// Compares names on the servers with the names in the disk file, before and after a drain. It runs
// with two limits on the log-ins an account takes at once; with 1, a job that opened a second
// connection to an account it already uses would be turned away.
TEST_P(DrainTest, LeavesNothingOnTheServersButWhatIsRecorded) {
    const std::vector<std::string> users = {"a", "b", "c", "d"};
    std::vector<AccountSpec> accounts;
    for (const std::string& user : users) {
        accounts.push_back({user, "pw"});
        accounts.back().maxLogins = GetParam();
    }
    ScriptedFtpServer server(accounts);
    NewDiskOn(server, users);
    const std::vector<std::string> env = {"TESSRA_RECOVERY_COST=minimal",
                                          "TESSRA_RECOVERY_PASSPHRASE=p"};
    ASSERT_EQ(Cli({"redundancy", disk_, "1"}).exit, 0);
    ASSERT_EQ(Cli({"recovery", disk_}, env).exit, 0);
    std::mt19937 gen(5);
    // Four files of 3 MiB, 12 MiB before any parity, are more than one account of 10 MB can hold,
    // so several accounts get pieces.
    for (int i = 0; i < 4; ++i) {
        std::string data(3 << 20, '\0');
        for (char& c : data) c = static_cast<char>(gen());
        WriteFile(dir_ / "tree" / ("f" + std::to_string(i) + ".bin"), data);
    }
    ASSERT_EQ(Cli({"put", disk_, (dir_ / "tree").string()}, env).exit, 0);

    // Each server file that no record names, as "user/name".
    auto unrecorded = [&] {
        ZIBDISK disk;
        disk.Load(disk_);
        std::set<std::string> recorded, stored;
        for (int32_t i = 0; i < disk.FileCount(); ++i) {
            const UNITEFILE& file = *disk.GetUniteFile(i);
            for (const auto& piece : file.Zibs)
                recorded.insert(disk.GetZib(piece->ZibIndex)->User + "/" + piece->Name());
            for (const ParityPiece& piece : file.Parity())
                recorded.insert(disk.GetZib(piece.ZibIndex)->User + "/" + piece.Name);
        }
        for (const std::string& user : users)
            for (const auto& entry : fs::directory_iterator(server.Home(user)))
                stored.insert(user + "/" + entry.path().filename().string());
        std::vector<std::string> strays;
        std::set_difference(stored.begin(), stored.end(), recorded.begin(), recorded.end(),
                            std::back_inserter(strays));
        return strays;
    };
    const std::string copy = kCopyName;
    // All four accounts have the same trust, and the first three hold the copies. Nothing else on
    // the servers lacks a record, so storing left no strays.
    ASSERT_EQ(unrecorded(), (std::vector<std::string>{"a/" + copy, "b/" + copy, "c/" + copy}));
    Result drain = Cli({"drain", disk_, "0"}, env);
    ASSERT_EQ(drain.exit, 0) << drain.out << drain.err;
    EXPECT_TRUE(fs::is_empty(server.Home("a")));
    // The copy that lay on a has moved to d, so there are three again.
    EXPECT_EQ(unrecorded(), (std::vector<std::string>{"b/" + copy, "c/" + copy, "d/" + copy}));
    EXPECT_EQ(Cli({"account-del", disk_, "0"}).exit, 0);
}

// Runs the test twice, with -1 and with 1 as the greatest number of log-ins for each account.
INSTANTIATE_TEST_SUITE_P(LogInsAtOnce, DrainTest, ::testing::Values(-1, 1));

// Damage of every kind on data and parity pieces, at redundancy 1 and 2: verify --deep gives
// the verdict, repair --deep mends what the parity allows and says so by its exit, and the
// file comes back; one piece lost beyond the redundancy is told, exit 1.
class DamageTest : public CliTest, public ::testing::WithParamInterface<int> {};

// Damages one piece of a file in one way, lets verify find it and repair mend it, and goes on to
// the next way. At the end it does one damage more than the parity can bear, which has to be
// reported as a loss.
TEST_P(DamageTest, RepairDeepMendsWhatVerifyDeepFinds) {
    const int redundancy = GetParam();
    const std::vector<std::string> users = {"a", "b", "c", "d", "e"};
    ScriptedFtpServer server({{"a", "pw"}, {"b", "pw"}, {"c", "pw"}, {"d", "pw"}, {"e", "pw"}});
    NewDiskOn(server, users);
    ASSERT_EQ(Cli({"redundancy", disk_, std::to_string(redundancy)}).exit, 0);
    std::mt19937 gen(5);
    std::map<std::string, std::string> data;
    for (const char* name : {"x.bin", "y.bin"}) {
        // The reference stays valid while the second file is added, since a map does not move its
        // elements.
        std::string& bytes = data[name];
        bytes.resize(900'000);
        for (char& c : bytes) c = static_cast<char>(gen());
        WriteFile(dir_ / name, bytes);
        ASSERT_EQ(Cli({"put", disk_, (dir_ / name).string()}).exit, 0);
    }
    // Where each piece of a file lies: "0", "1", ... and "P0", ...
    auto pieces = [&](const std::string& file) {
        // Maps a piece's label to its path on the server. The labels are numbers for data and P
        // with a number for parity, so the loop below can ask for either in the same way.
        std::map<std::string, fs::path> where;
        for (const std::string& line : Lines(Cli({"pieces", disk_, file}).out)) {
            const std::vector<std::string> f = Fields(line);
            if (f.size() >= 4) where[f[0]] = server.Home(f[2]) / f[3];
        }
        return where;
    };
    auto flip = [](const fs::path& piece) {
        std::string bytes = ReadFile(piece);
        // The exclusive or changes the byte whatever its value is, and the size stays the same.
        bytes[bytes.size() / 3] ^= 0x40;
        WriteFile(piece, bytes);
    };
    // Each way of damage says what the verdict has to name: missing, other size, or other content.
    // The last way needs a piece of the same number from the other file, which has the same length
    // because both files have 900000 bytes.
    struct Kind {
        const char* what;
        std::function<void(const fs::path& piece, const fs::path& other)> damage;
        const char* found;  // in the verdict of verify --deep
    } kinds[] = {
        {"deleted", [](const fs::path& p, const fs::path&) { fs::remove(p); }, "서버에 없음"},
        {"cut short",
         [](const fs::path& p, const fs::path&) { fs::resize_file(p, fs::file_size(p) - 1); },
         "크기 다름"},
        {"a byte flipped", [&](const fs::path& p, const fs::path&) { flip(p); }, "내용 다름"},
        {"another file's piece of the same size",
         [](const fs::path& p, const fs::path& other) { WriteFile(p, ReadFile(other)); },
         "내용 다름"},
    };
    for (const char* target : {"0", "P0"}) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(target) + " " + kind.what);
            // Looked up again in each round, because the repair of the round before may have
            // stored the piece under another name or on another account.
            const auto x = pieces("x.bin");
            const auto y = pieces("y.bin");
            ASSERT_TRUE(x.contains(target) && y.contains(target));
            kind.damage(x.at(target), y.at(target));
            Result found = Cli({"verify", "--deep", disk_, "x.bin"});
            EXPECT_EQ(found.exit, 1);
            EXPECT_TRUE(Lines(found.out).back().starts_with("중복 부족 (")) << found.out;
            EXPECT_NE(Lines(found.out).back().find(kind.found), std::string::npos) << found.out;
            // A successful repair also sets up the next round, which starts from a file that is
            // whole again.
            Result repair = Cli({"repair", "--deep", disk_});
            EXPECT_EQ(repair.exit, 0) << repair.out << repair.err;
            EXPECT_EQ(Lines(Cli({"verify", "--deep", disk_, "x.bin"}).out).back(), "정상");
            // A local copy with the right content would be kept, so it has to go for the get to
            // read the repaired pieces.
            fs::remove(dir_ / "out" / "x.bin");
            EXPECT_EQ(Cli({"get", disk_, "x.bin", (dir_ / "out").string()}).exit, 0);
            EXPECT_TRUE(ReadFile(dir_ / "out" / "x.bin") == data["x.bin"]);
        }
    }
    // Two data pieces swapped, and as many more pieces changed as the parity can stand in for:
    // one too many.
    auto x = pieces("x.bin");
    const std::string first = ReadFile(x.at("0"));
    // Both swapped pieces are wrong, and with them redundancy - 1 parity pieces: 2 bad pieces at
    // redundancy 1, and 3 at redundancy 2. That is one more than can be rebuilt.
    WriteFile(x.at("0"), ReadFile(x.at("1")));
    WriteFile(x.at("1"), first);
    for (int p = 1; p < redundancy; ++p) flip(x.at("P" + std::to_string(p)));
    Result lost = Cli({"repair", "--deep", disk_});
    EXPECT_EQ(lost.exit, 1) << lost.out;
    EXPECT_NE(lost.out.find("x.bin\t손실"), std::string::npos) << lost.out;
    // A file that is lost must not keep the others on the disk from being fetched.
    EXPECT_EQ(Cli({"get", disk_, "y.bin", (dir_ / "out").string()}).exit, 0) << "the other stays";
}

// Once for each of the two redundancies; the loop over the parity pieces near the end of the test
// does something only for 2.
INSTANTIATE_TEST_SUITE_P(Redundancy, DamageTest, ::testing::Values(1, 2));

// ---- Where an account's pieces go ----

// The names of the files and folders right in folder.
std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// vsftpd as Debian ships it: the log-in lands in the home, "/" is the machine's whole file
// system. Pieces, map copies, the survey and the cleaner all stay in the home.
TEST_F(CliTest, AnAccountThatIsNotChrootedKeepsEverythingInItsHome) {
    // Without a chroot the log-in starts in the home, but a path that begins with "/" reaches the
    // whole machine. A folder taken as "/" by default would put the pieces, and the cleaner,
    // outside the home.
    VsftpdServer server("", VsftpdLayout::NotChrooted);
    const auto env =
        RecoveryEnv("wren-4471-passphrase", {"TESSRA_FTP_PASSWORD=" + server.Password()});
    const std::string home = server.Home().string();
    ASSERT_EQ(Cli({"new", disk_}).exit, 0);
    Result added = Cli({"account-add", disk_, server.Host(), server.User(), "10MB", "0"}, env);
    ASSERT_EQ(added.exit, 0) << added.err;
    // No folder is given, so account-add logs in to find out where it lands and records that
    // folder. It is printed, and the accounts listing shows the same one.
    EXPECT_NE(added.err.find("조각 폴더: " + home), std::string::npos) << added.err;
    EXPECT_EQ(Fields(Cli({"accounts", disk_}).out)[5], home);
    Result check = Cli({"account-check", disk_});
    ASSERT_EQ(check.exit, 0) << check.out;
    // A good check prints seven fields: index, host, user, the word for in order, the folder, the
    // quota of 10 times 1048576 = 10485760 bytes, and how many entries the folder has of those a
    // listing may have.
    EXPECT_EQ(Fields(Lines(check.out).at(0)),
              (std::vector<std::string>{"0", server.Host(), server.User(), "정상", home,
                                        std::to_string(10 << 20), "0/100000"}));
    // The check tries out writing with a file of its own and has to remove it again, so the home
    // is empty as before.
    EXPECT_EQ(NamesIn(server.Home()), std::set<std::string>{}) << "the probe is gone";

    ASSERT_EQ(Cli({"recovery", disk_}, env).exit, 0);
    const std::string data = Bytes(300000);
    WriteFile(dir_ / "local" / "notes.bin", data);
    Result put = Cli({"put", disk_, (dir_ / "local" / "notes.bin").string()}, env);
    ASSERT_EQ(put.exit, 0) << put.err;
    const std::string piece = Fields(Lines(Cli({"pieces", disk_, "notes.bin"}).out).at(0))[3];
    // The home holds one piece and one copy of the map and nothing more, so neither an upload nor
    // the recovery left a temporary name.
    EXPECT_EQ(NamesIn(server.Home()), (std::set<std::string>{piece, "tessra-map.bin"}));
    EXPECT_EQ(Cli({"verify", disk_, "notes.bin"}).exit, 0);
    EXPECT_EQ(Cli({"verify", "--deep", disk_, "notes.bin"}).exit, 0);
    ASSERT_EQ(Cli({"get", disk_, "notes.bin", (dir_ / "out").string()}).exit, 0);
    EXPECT_EQ(ReadFile(dir_ / "out" / "notes.bin"), data);

    WriteFile(server.Home() / "left.ZIB", "x");
    Result dry = Cli({"clean", disk_, "--all", "--dry-run"});
    EXPECT_EQ(dry.exit, 0) << dry.err;
    const auto strays = Lines(dry.out);
    // A heading and the one stray file. The recorded piece and the map copy are not offered, and
    // nothing from above the home is.
    ASSERT_EQ(strays.size(), 2u) << "nothing of the system is offered: " << dry.out;
    EXPECT_TRUE(strays[1].starts_with("left.ZIB\t")) << strays[1];

    // The map copy is found with the log-in alone, in the folder the log-in lands in.
    fs::remove(disk_);
    fs::remove(dir_ / "test.TSX");
    const std::string recovered = (dir_ / "again.TSD").string();
    // recover is told no folder, so it has to look where the log-in lands. The recovered disk then
    // records that folder for the account, and the download finds the piece there.
    Result r = Cli({"recover", recovered, server.Host(), server.User()}, env);
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(Fields(Cli({"accounts", recovered}).out)[5], home);
    fs::remove(dir_ / "out" / "notes.bin");
    ASSERT_EQ(Cli({"get", recovered, "notes.bin", (dir_ / "out").string()}).exit, 0);
    EXPECT_EQ(ReadFile(dir_ / "out" / "notes.bin"), data);
}

// A hosting layout where "/" cannot be written but its folder "htdocs" can: the check says the
// probe could not be stored (a read-only account is never "정상") until the account is given
// that folder.
TEST_F(CliTest, AnAccountWhoseRootIsReadOnlyFailsItsCheckUntilGivenAFolder) {
    // The root of the log-in cannot be written, yet a folder inside it can. Logging in and listing
    // work, so only an attempt to write shows the difference, which is what account-check makes.
    VsftpdServer server("", VsftpdLayout::ReadOnlyHome);
    const std::vector<std::string> env = {"TESSRA_FTP_PASSWORD=" + server.Password()};
    ASSERT_EQ(Cli({"new", disk_}).exit, 0);
    ASSERT_EQ(Cli({"account-add", disk_, server.Host(), server.User(), "10MB", "0"}, env).exit, 0);
    Result check = Cli({"account-check", disk_});
    EXPECT_EQ(check.exit, 1);
    const auto refused = Fields(Lines(check.out).at(0));
    // A failed check has five fields instead of seven: the reason stands in the fourth and the
    // folder that was tried in the last.
    ASSERT_EQ(refused.size(), 5u) << check.out;
    EXPECT_TRUE(refused[3].starts_with("조각 폴더에 쓸 수 없습니다 (")) << refused[3];
    EXPECT_EQ(refused[4], "/");

    // A second disk file takes the same account with its folder given, so the first one's failure
    // stays as a contrast.
    const std::string own = (dir_ / "own.TSD").string();
    ASSERT_EQ(Cli({"new", own}).exit, 0);
    ASSERT_EQ(
        Cli({"account-add", own, server.Host(), server.User(), "10MB", "0", "--folder", "/htdocs/"},
            env)
            .exit,
        0);
    check = Cli({"account-check", own});
    EXPECT_EQ(check.exit, 0) << check.out;
    EXPECT_EQ(Fields(Lines(check.out).at(0))[3], "정상");
    const std::string data = Bytes(200000);
    WriteFile(dir_ / "local" / "page.bin", data);
    Result put = Cli({"put", own, (dir_ / "local" / "page.bin").string()});
    ASSERT_EQ(put.exit, 0) << put.err;
    const std::string piece = Fields(Lines(Cli({"pieces", own, "page.bin"}).out).at(0))[3];
    // The piece lies in the folder of the account and not at the root, and the later commands all
    // have to look for it there.
    EXPECT_TRUE(fs::exists(server.Home() / "htdocs" / piece));
    EXPECT_EQ(Cli({"verify", own, "page.bin"}).exit, 0);
    ASSERT_EQ(Cli({"get", own, "page.bin", (dir_ / "out").string()}).exit, 0);
    EXPECT_EQ(ReadFile(dir_ / "out" / "page.bin"), data);
    EXPECT_EQ(Cli({"repair", own}).exit, 0) << "every piece is found where it lies";
    ASSERT_EQ(Cli({"rm", own, "page.bin"}).exit, 0);
    // rm deletes the piece in the same folder, which is then empty: neither the piece nor the
    // probe of the check is left.
    EXPECT_TRUE(fs::is_empty(server.Home() / "htdocs"));
}

// A listing's cap tells an endless server from a big account: what this disk keeps in a folder
// is allowed beside the usual cap; what others keep there beyond it fails the check, which
// names the account and says why in its own words.
TEST_F(CliTest, AccountCheckReportsTheListingCapAndNamesTheAccount) {
    ScriptedFtpServer server({AccountSpec{"big", "pw"}});
    NewDiskOn(server, {"big"});
    Result check = Cli({"account-check", disk_});
    ASSERT_EQ(check.exit, 0) << check.out;
    auto fields = Fields(Lines(check.out).at(0));
    ASSERT_EQ(fields.size(), 7u) << check.out;
    EXPECT_EQ(fields[6], "0/100000");

    // The loop runs to 100000 inclusive and so makes 100001 empty files, one more than a listing
    // may have.
    for (int i = 0; i <= 100'000; ++i)
        std::ofstream(server.Home("big") / ("f" + std::to_string(i)));
    check = Cli({"account-check", disk_});
    EXPECT_EQ(check.exit, 1);
    fields = Fields(Lines(check.out).at(0));
    ASSERT_EQ(fields.size(), 5u) << check.out;
    // None of these files belongs to the disk, so they are not allowed for beside the cap. The
    // message names the account and the limit, since the check looks through several accounts in
    // one run.
    EXPECT_EQ(fields[3], "사용량을 잴 수 없습니다 (GetDirectory Error :  big@" + server.Host() +
                             "의 목록이 100000개 항목을 넘습니다 (목록 한도))");
}

// A hosting server that allows an address two connections: the default put and get of a
// folder, four files at once, both go through, and the disk file keeps the limit.
TEST_F(CliTest, PutAndGetGoThroughAServerThatAllowsTwoConnections) {
    // The option sets how many connections one address may have at once. Putting and getting a
    // folder would use more than two, so the jobs have to get along with what the server gives
    // them.
    PureFtpdServer server({"-C", "2"});
    ASSERT_EQ(Cli({"new", disk_}).exit, 0);
    ASSERT_EQ(Cli({"account-add", disk_, server.Host(), server.User(), "100MB", "0"},
                  {"TESSRA_FTP_PASSWORD=" + server.Password()})
                  .exit,
              0);
    std::mt19937 gen(7);
    std::map<std::string, std::string> files;
    for (int i = 0; i < 8; ++i) {
        std::string data(100000 + i, '\0');
        for (char& c : data) c = static_cast<char>(gen());
        files["f" + std::to_string(i)] = data;
        WriteFile(dir_ / "site" / ("f" + std::to_string(i)), data);
    }
    const Result put = Cli({"put", disk_, (dir_ / "site").string(), "/"});
    ASSERT_EQ(put.exit, 0) << put.err;
    ZIBDISK disk;
    ASSERT_TRUE(disk.Load(disk_));
    // The limit was found during the put and saved with the account, so the get, a new process,
    // can start from it.
    EXPECT_EQ(disk.GetZib(0)->MostConnections, 2);

    const Result get = Cli({"get", disk_, "site", (dir_ / "out").string()});
    ASSERT_EQ(get.exit, 0) << get.err;
    for (const auto& [name, data] : files)
        EXPECT_TRUE(ReadFile(dir_ / "out" / "site" / name) == data) << name;
}

// How many times the accounts' sessions sent verb.
size_t Sent(const ScriptedFtpServer& server, const std::vector<std::string>& users,
            const std::string& verb) {
    // Adds up over the accounts, because which of them gets a piece is not what the callers want
    // to know. The difference of two counts tells how often a command was sent in between.
    size_t count = 0;
    for (const std::string& user : users) {
        const auto commands = server.Commands(user);
        count += static_cast<size_t>(std::count(commands.begin(), commands.end(), verb));
    }
    return count;
}

// The second field of each line whose first is word ("send", "move", ...): their paths.
std::set<std::string> PlanLines(const std::string& out, const std::string& word) {
    std::set<std::string> paths;
    // A plan's line is the action, the size, the path and, for a move, the old path, which gives
    // "album/three.jpg <- 3.jpg". Lines with fewer than three fields, such as the closing summary,
    // are passed over.
    for (const std::string& line : Lines(out)) {
        const auto fields = Fields(line);
        if (fields.size() >= 3 && fields[0] == word)
            paths.insert(fields.size() > 3 ? fields[2] + " <- " + fields[3] : fields[2]);
    }
    return paths;
}

std::map<std::string, std::string> TreeContents(const fs::path& top) {
    // The keys are paths relative to top, so two trees in different places can be compared as a
    // whole.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(top))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), top).string()] = ReadFile(entry.path());
    return files;
}

// Sends a folder, changes it in four ways and sends it again, restores it elsewhere and at last
// runs everything once more without a server. What was sent is counted on the server's side, so a
// plan that says less than was done would be noticed.
TEST_F(CliTest, SyncSendsOnlyWhatChangedBothWaysAndNeedsNoServerWhenNothingDid) {
    ScriptedFtpServer server({{"a", "pw"}, {"b", "pw"}});
    NewDiskOn(server, {"a", "b"});
    const std::vector<std::string> users{"a", "b"};
    const fs::path photos = dir_ / "photos";
    for (int i = 1; i <= 6; ++i)
        WriteFile(photos / (std::to_string(i) + ".jpg"), Bytes(1000 * i) + std::to_string(i));
    WriteFile(photos / "album" / "cover.jpg", Bytes(777));
    WriteFile(photos / ".tessraignore", "# editors' leftovers\n*.tmp\n");
    WriteFile(photos / "album" / "draft.tmp", "scratch");
    WriteFile(photos / "cache" / "thumb.bin", "thumb");
    const std::vector<std::string> excludes{"--exclude", "cache/"};
    // Puts the command and the disk in front and the exclusion behind, so that all the runs leave
    // out the same files.
    auto sync = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"sync", disk_});
        args.insert(args.end(), excludes.begin(), excludes.end());
        return Cli(args);
    };
    Result first = sync({photos.string(), ":backup/photos"});
    ASSERT_EQ(first.exit, 0) << first.err;
    // Six pictures, the cover and .tessraignore make eight. draft.tmp is left out by the pattern
    // in that file, and cache by the option.
    EXPECT_EQ(PlanLines(first.out, "send").size(), 8u) << first.out;  // with .tessraignore
    EXPECT_EQ(Cli({"ls", disk_, "backup/photos/album"}).out.find("draft.tmp"), std::string::npos);
    EXPECT_EQ(Cli({"ls", disk_, "backup/photos"}).out.find("cache"), std::string::npos);

    // One changed (same size, other bytes), one added, one deleted, one renamed.
    WriteFile(photos / "1.jpg", Bytes(1000) + "X");
    // Gives the changed file a modification time of its own. Its size is the same as before, 1001
    // bytes, so the time is what tells it from the old one at a glance, and the restore below has
    // a known time to bring back.
    SetModifiedTime((photos / "1.jpg").string(), 1'600'000'000'000'000'000);
    WriteFile(photos / "7.jpg", "new");
    fs::remove(photos / "2.jpg");
    fs::rename(photos / "3.jpg", photos / "album" / "three.jpg");

    const std::string diskBefore = ReadFile(disk_);
    const size_t commandsBefore = server.Commands("a").size() + server.Commands("b").size();
    // Run before the real sync on the same state, so that the two plans can be compared line by
    // line.
    Result dry = sync({photos.string(), ":backup/photos", "--delete", "--dry-run"});
    ASSERT_EQ(dry.exit, 0) << dry.err;
    EXPECT_EQ(ReadFile(disk_), diskBefore) << "a dry run changes nothing";
    EXPECT_EQ(server.Commands("a").size() + server.Commands("b").size(), commandsBefore)
        << "nor talks to a server";

    const size_t storedBefore = Sent(server, users, "STOR");
    Result second = sync({photos.string(), ":backup/photos", "--delete"});
    ASSERT_EQ(second.exit, 0) << second.err;
    for (const Result* r : {&dry, &second}) {
        EXPECT_EQ(PlanLines(r->out, "replace"), std::set<std::string>{"1.jpg"}) << r->out;
        EXPECT_EQ(PlanLines(r->out, "send"), std::set<std::string>{"7.jpg"});
        EXPECT_EQ(PlanLines(r->out, "move"), std::set<std::string>{"album/three.jpg <- 3.jpg"});
        EXPECT_EQ(PlanLines(r->out, "delete"), std::set<std::string>{"2.jpg"});
    }
    // Two small files are two stores. The renamed picture is recognised by its content and only
    // moved in the disk file, and the deleted one needs no store either.
    EXPECT_EQ(Sent(server, users, "STOR") - storedBefore, 2u) << "the changed and the new file";
    Result same = Cli({"check", disk_, photos.string(), ":backup/photos", "--exclude", "cache/"});
    EXPECT_EQ(same.exit, 0) << same.out;

    // The restore: contents as they were put, modification times as they were.
    const fs::path restored = dir_ / "restored";
    // The side with the colon is the disk's, so swapping the two arguments turns the sync into a
    // restore.
    Result restore = sync({":backup/photos", restored.string()});
    ASSERT_EQ(restore.exit, 0) << restore.err;
    auto expected = TreeContents(photos);
    // The two left-out files were never on the disk, so they cannot come back; all else has to
    // match by name and content.
    expected.erase("album/draft.tmp");
    expected.erase("cache/thumb.bin");
    EXPECT_EQ(TreeContents(restored), expected);
    LocalStamp source, copy;
    ASSERT_TRUE(StampOf((photos / "1.jpg").string(), source));
    ASSERT_TRUE(StampOf((restored / "1.jpg").string(), copy));
    EXPECT_EQ(copy.Time, source.Time);

    // Nothing changed: neither way, nor a get of what is there, needs a server.
    server.Kill();
    for (const auto& args :
         {std::vector<std::string>{photos.string(), ":backup/photos", "--delete"},
          std::vector<std::string>{":backup/photos", restored.string(), "--delete"}}) {
        Result again = sync(args);
        EXPECT_EQ(again.exit, 0) << again.err;
        EXPECT_NE(again.out.find("0 new, 0 replaced, 0 moved, 0 deleted, 8 unchanged"),
                  std::string::npos)
            << again.out;
    }
    // A get compares as well: the local file already has the recorded content, so it is reported
    // as kept and the server is not asked.
    Result get = Cli({"get", disk_, "backup/photos/album", restored.string()});
    EXPECT_EQ(get.exit, 0) << get.err;
    EXPECT_NE(get.out.find("kept\talbum/cover.jpg"), std::string::npos) << get.out;

    // check reads only the local side.
    WriteFile(restored / "4.jpg", Bytes(4000) + "?");
    fs::remove(restored / "5.jpg");
    WriteFile(restored / "extra", "x");
    Result check = Cli({"check", disk_, restored.string(), ":backup/photos"});
    EXPECT_EQ(check.exit, 1);
    EXPECT_EQ(Lines(check.out),
              (std::vector<std::string>{"hash\t4.jpg", "only-local\textra", "only-disk\t5.jpg"}));
}

// Two things about syncs of one disk: they take turns and do not mix, and one that was killed is
// taken up where it stopped. The accounts are slowed so that the first sync is still running while
// the second is tried and when the kill comes.
TEST_F(CliTest, AKilledSyncGoesOnAndAnotherSyncWaitsForTheDisk) {
    ScriptedFtpServer server({{.user = "a", .password = "pw", .rateLimit = 200000},
                              {.user = "b", .password = "pw", .rateLimit = 200000}});
    NewDiskOn(server, {"a", "b"});
    const fs::path tree = dir_ / "tree";
    WriteSizesApart(tree, 8);
    const pid_t first = SpawnCli({"sync", disk_, tree.string(), ":tree"});
    // Meanwhile another sync of the disk waits for it, here too briefly.
    while (!fs::exists(LockFileOf(disk_)))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    WriteFile(dir_ / "other" / "o.bin", "other");
    Result refused =
        Cli({"sync", disk_, (dir_ / "other").string(), ":other"}, {"TESSRA_LOCK_WAIT=0.2"});
    EXPECT_EQ(refused.exit, 3);
    EXPECT_NE(refused.err.find("is open in another program"), std::string::npos) << refused.err;
    ASSERT_TRUE(WaitForDisk(disk_, [](const ZIBDISK& disk) { return WholeFiles(disk) >= 1; }));
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);

    // Notes the first piece of each file that was whole at the kill. If a file were sent again, it
    // would get another piece, so these names are compared at the end.
    std::map<std::string, std::string> piecesAtKill;  // of the files stored whole
    {
        ZIBDISK disk;
        disk.Load(disk_);
        for (int32_t i = 0; i < disk.FileCount(); ++i) {
            const UNITEFILE* file = disk.GetUniteFile(i);
            if (disk.UploadedSize(file) == file->Size)
                piecesAtKill[file->Name] = file->Zibs[0]->Name();
        }
    }
    // Started again, next to a sync of another folder that has to wait for it.
    const pid_t beside = SpawnCli({"sync", disk_, (dir_ / "other").string(), ":other"});
    Result again = Cli({"sync", disk_, tree.string(), ":tree"});
    ASSERT_EQ(again.exit, 0) << again.err;
    int status = 0;
    waitpid(beside, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const auto& [name, piece] : piecesAtKill)
        for (const char* word : {"send", "replace", "continue"})
            EXPECT_FALSE(PlanLines(again.out, word).count(name)) << name << " sent again";
    Result checked = Cli({"check", disk_, tree.string(), ":tree"});
    EXPECT_EQ(checked.exit, 0) << checked.out << checked.err;
    // Both folders have to be complete on the disk. If one sync had saved a state read before the
    // other's save, the other's files would be missing here.
    const Result otherChecked = Cli({"check", disk_, (dir_ / "other").string(), ":other"});
    EXPECT_EQ(otherChecked.exit, 0) << "neither sync saved over the other's\n"
                                    << otherChecked.out << otherChecked.err;
    ZIBDISK disk;
    disk.Load(disk_);
    for (const auto& [name, piece] : piecesAtKill) {
        const UNITEFILE* file = disk.FindUniteFile(name, FolderAt(disk, "tree"));
        ASSERT_NE(file, nullptr) << name;
        EXPECT_EQ(file->Zibs[0]->Name(), piece) << name << " stored again";
    }
}

// kill -9 at many moments of puts, saves among them: every time the disk file and its side
// file read back without a word, and every file stored whole has every piece's hash and its
// source's time, so that a sync would not send it again.
TEST_F(CliTest, PutsKilledAtManyMomentsLeaveTheDiskFileAndItsSideFileInStep) {
    // Twelve puts of small files are killed after a random time below 300 ms, all on the same disk
    // file. What earlier rounds stored is loaded and checked again after each kill, so a later put
    // must not harm it.
    ScriptedFtpServer server({AccountSpec{"a", "pw"}});
    NewDiskOn(server, {"a"});
    std::mt19937 gen(41);
    size_t whole = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const fs::path tree = dir_ / ("t" + std::to_string(round));
        for (int i = 0; i < 8; ++i)
            WriteFile(tree / ("f" + std::to_string(i)), std::string(20000 + i, 'a' + i));
        const pid_t put = SpawnCli({"put", disk_, tree.string()});
        // The times come from a seeded generator, so each run of the test waits the same times,
        // though what the put has reached by then still varies.
        std::this_thread::sleep_for(std::chrono::milliseconds(gen() % 300));
        kill(put, SIGKILL);
        waitpid(put, nullptr, 0);
        ZIBDISK disk;
        disk.Load(disk_);
        // An empty notice means that the side file was read and fits the disk file. The two are
        // separate files, so a kill between their writes is the moment that matters here.
        EXPECT_EQ(disk.SideFileNotice, "");
        whole = 0;
        for (int32_t i = 0; i < disk.FileCount(); ++i) {
            const UNITEFILE* file = disk.GetUniteFile(i);
            // A file cut off in the middle may lack hashes; only whole ones promise that a sync
            // can pass them over.
            if (disk.UploadedSize(file) != file->Size) continue;
            ++whole;
            EXPECT_NE(file->SourceTime, 0) << file->Name.str();
            for (const auto& piece : file->Zibs) EXPECT_NE(piece->Sha256(), "") << file->Name.str();
        }
    }
    // If every put had been killed before it stored anything, the checks above would have had
    // nothing to look at.
    EXPECT_GT(whole, 0u) << "some puts got as far as storing files";
}

// Runs the dry form of each command that has one on the same disk, compares the plans and then
// shows that nothing moved: the disk file's bytes, the target folder and the number of commands
// the server received are all as before.
TEST_F(CliTest, DryRunsPrintThePlanAndChangeNothing) {
    ScriptedFtpServer server({AccountSpec{"u", "pw"}});
    NewDiskOn(server, {"u"});
    const fs::path tree = dir_ / "tree";
    WriteFile(tree / "a.bin", Bytes(3000));
    WriteFile(tree / "sub" / "b.tmp", "tmp");
    WriteFile(tree / "sub" / "c.txt", "c");
    ASSERT_EQ(Cli({"put", disk_, tree.string()}).exit, 0);
    ASSERT_EQ(Cli({"mkdir", disk_, "other"}).exit, 0);
    const std::string before = ReadFile(disk_);
    // Taken after the set-up, whose put did talk to the server.
    const size_t commands = server.Commands("u").size();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    const fs::path out = dir_ / "fresh";
    // The same tree gives other plans by its target: new folders and sends into "other",
    // replacements where the files already lie, and a sync that finds nothing to do. A removal
    // lists the files before the folders that hold them, and a move gives the new path first and
    // the old one after it.
    const Case cases[] = {
        {{"put", disk_, tree.string(), "other", "--exclude", "*.tmp", "--dry-run"},
         {"mkdir\t\ttree", "mkdir\t\ttree/sub", "send\t3000\ttree/a.bin",
          "send\t1\ttree/sub/c.txt"}},
        {{"put", disk_, tree.string(), "--dry-run"},
         {"replace\t3000\ttree/a.bin", "replace\t3\ttree/sub/b.tmp", "replace\t1\ttree/sub/c.txt"}},
        {{"get", disk_, "tree", out.string(), "--dry-run", "--exclude", "sub/"},
         {"mkdir\t\ttree", "send\t3000\ttree/a.bin"}},
        {{"rm", disk_, "tree", "--dry-run"},
         {"delete\t3000\ttree/a.bin", "delete\t3\ttree/sub/b.tmp", "delete\t1\ttree/sub/c.txt",
          "rmdir\t\ttree/sub", "rmdir\t\ttree"}},
        {{"mv", disk_, "tree/a.bin", "other", "--dry-run"},
         {"move\t3000\tother/a.bin\ttree/a.bin"}},
        {{"drain", disk_, "0", "--dry-run"},
         {"replace\t3000\ttree/a.bin", "replace\t3\ttree/sub/b.tmp", "replace\t1\ttree/sub/c.txt"}},
        {{"sync", disk_, tree.string(), ":tree", "--delete", "--dry-run"},
         {"would do: 0 new, 0 replaced, 0 moved, 0 deleted, 3 unchanged, 0 bytes to copy"}},
    };
    fs::create_directories(out);
    for (const Case& c : cases) {
        Result r = Cli(c.args);
        EXPECT_EQ(r.exit, 0) << c.args[0] << ": " << r.err;
        // Both sides are sorted, so the test fixes which lines are printed and not their order.
        std::vector<std::string> lines = Lines(r.out), expected = c.lines;
        std::sort(lines.begin(), lines.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(lines, expected) << c.args[0];
    }
    EXPECT_EQ(ReadFile(disk_), before);
    // The get named this folder as its target, so even the folder "tree" from its plan must not
    // have been made.
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_EQ(server.Commands("u").size(), commands) << "no dry run talks to a server";
}

}  // namespace
}  // namespace tessra::test
