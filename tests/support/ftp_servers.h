// Real FTP servers on 127.0.0.1 that tests start and stop themselves.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tessra::test {

enum class QuotaMode { None, KeepWhatFits, DeleteOverQuota };

struct AccountSpec {
    std::string user;
    std::string password;
    int64_t quota = -1;  // bytes under the home, -1 for none
    QuotaMode mode = QuotaMode::None;
    bool refuseSize = false;          // every SIZE answers 550
    int64_t dropAfterBytes = -1;      // data connection cut after that many bytes, -1 for never
    bool dosListing = false;          // LIST in DOS style
    double replyDelay = 0;            // seconds before every reply after login
    std::string loginFailureReply{};  // text of the 530 for a wrong password, empty for the default
    // CWD answers 550 when the target folder's name is one of these; LIST still shows them.
    std::vector<std::string> refuseCwd{};
    std::string loginFolder{};   // working folder after login, relative to the home ("sub/dir")
    bool listDots = false;       // LIST starts with "." and ".." entries
    bool hideDots = false;       // a LIST without "-a" leaves dot files out, as vsftpd does
    double idleTimeout = 0;      // seconds without a command before the server hangs up, 0: 300
    bool refusePassive = false;  // PASV and EPSV answer 502, as behind some firewalls
    int64_t dropCount = -1;      // how many transfers dropAfterBytes cuts, -1 for all
    int64_t rateLimit = -1;      // bytes per second of each data connection, -1 for no limit
    std::vector<std::string> refuseStore{};  // STOR of a name beginning so answers 553
    bool mlsd = true;             // false: no MLSD, and FEAT does not offer it (as vsftpd)
    std::string quotaReply{};     // the reply to an upload over the quota, empty for the 552
    std::string storReply{};      // every STOR gets this reply before any data, empty for none
    int64_t storReplyCount = -1;  // how many STORs get storReply, -1 for all
    int64_t maxLogins = -1;       // sessions logged in at once, -1 for no limit
};

// tests/ftpd/ftpd.py in its own temporary directory, one home per account.
class ScriptedFtpServer {
  public:
    explicit ScriptedFtpServer(std::vector<AccountSpec> accounts);
    ~ScriptedFtpServer();
    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

    int Port() const;
    std::string Host() const;  // "127.0.0.1:<port>"
    std::filesystem::path Home(const std::string& user) const;
    // Every command the account's sessions sent after log-in, a verb a line, in order.
    std::vector<std::string> Commands(const std::string& user) const;
    // The times the account's client waited for a reply from its from-th command on:
    // commands sent together in one write count once.
    size_t RoundTrips(const std::string& user, size_t from = 0) const;

    // The server stops answering: its connections stay open, nothing moves on them.
    void Freeze();
    // The server process dies, as in a crash; the homes stay, and so does its port.
    void Kill();
    // Starts a killed server again on the same port, with the same homes; any thread may.
    void Restart();

  private:
    void Launch(int port);
    void Stop();
    std::filesystem::path CommandLog(const std::string& user) const;

    std::filesystem::path dir_;
    std::map<std::string, std::filesystem::path> homes_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;  // the server exits when this closes
    int port_ = 0;
    // While killed: bound to its port without listening, so that connections are refused and
    // no other server takes the port before Restart.
    int heldPort_ = -1;
};

// tests/ftpd/hostile_ftpd.py: any user logs in, and the server misbehaves as its options
// tell ("--flood", "PASS", ...; see the script).
class HostileFtpServer {
  public:
    // With a tlsName, AUTH TLS is offered under a self-signed certificate made for that name.
    explicit HostileFtpServer(const std::vector<std::string>& options,
                              const std::string& tlsName = "");
    ~HostileFtpServer();
    HostileFtpServer(const HostileFtpServer&) = delete;
    HostileFtpServer& operator=(const HostileFtpServer&) = delete;

    std::string Host() const;  // "127.0.0.1:<port>"
    // Every command received ("VERB ARG"), and "TRAP <address>" for each connection that
    // went where a PASV reply pointed instead of to the server, a line each, in order.
    std::vector<std::string> Log() const;
    // The certificate in PEM, for a client to trust.
    std::filesystem::path Certificate() const;

  private:
    void Stop();

    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int port_ = 0;
};

// How vsftpd shows the test user its files.
enum class VsftpdLayout {
    Chrooted,     // "/" is the home, writable, as on a hosting server
    NotChrooted,  // as Debian ships it: the log-in lands in the home, "/" is the whole system
    ReadOnlyHome  // "/" is the home, which the user cannot write; its folder "htdocs" it can
};

// vsftpd in the foreground (needs root), logged in as a system user made for it.
class VsftpdServer {
  public:
    // With a tlsName, TLS is required on the control and data connections, under a
    // self-signed certificate made for that name (a host name or an IP address).
    // extraConfig: more lines of vsftpd.conf ("hide_file={*.ZIB}\n"). With homeBytes, the home
    // is a file system of that size of its own (a tmpfs), which the server cannot write beyond.
    explicit VsftpdServer(const std::string& tlsName = "",
                          VsftpdLayout layout = VsftpdLayout::Chrooted,
                          const std::string& extraConfig = "", int64_t homeBytes = 0);
    ~VsftpdServer();
    VsftpdServer(const VsftpdServer&) = delete;
    VsftpdServer& operator=(const VsftpdServer&) = delete;

    int Port() const;
    std::string Host() const;
    std::string User() const;
    std::string Password() const;
    std::filesystem::path Home() const;
    // The certificate in PEM, for a client to trust.
    std::filesystem::path Certificate() const;
    // The server and its sessions stop answering: connections stay open, nothing moves.
    void Freeze();
    // Starts the server again with these settings added ("max_per_ip=2\n"), and its log
    // begun afresh; vsftpd reads its settings only when it starts.
    void AddConfig(const std::string& lines);
    // The lines vsftpd logged since the last AddConfig ("... OK LOGIN: Client ...").
    std::vector<std::string> Log() const;

  private:
    void Launch();
    void Stop();
    void SignalTree(int signal);

    std::filesystem::path dir_;
    std::string user_;
    std::string password_;
    bool userCreated_ = false;
    bool homeMounted_ = false;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A server in the foreground (needs root) on a free port, logged in as a system user made for
// it, whose home is "/" of the account.
class SystemUserServer {
  public:
    ~SystemUserServer();
    SystemUserServer(const SystemUserServer&) = delete;
    SystemUserServer& operator=(const SystemUserServer&) = delete;

    std::string Host() const;  // "127.0.0.1:<port>"
    std::string User() const { return user_; }
    std::string Password() const { return password_; }
    std::filesystem::path Home() const;

  protected:
    explicit SystemUserServer(const std::string& prefix);
    // Runs argv until the end, once its port answers.
    // Launches the server of argv() (made again with another port_ when the port was taken).
    void Start(const std::function<std::vector<std::string>()>& argv);
    // The password as crypt(3) checks it.
    std::string HashedPassword() const;

    std::filesystem::path dir_;
    std::string user_;
    std::string password_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    int port_ = 0;

  private:
    void Stop();
    bool userCreated_ = false;
    pid_t pid_ = -1;
};

// pure-ftpd unpacked from its Debian package (installing it would remove vsftpd), with one
// virtual user chrooted in the home.
class PureFtpdServer : public SystemUserServer {
  public:
    // options come after the test's own, such as {"-C", "2"}: two connections an address.
    explicit PureFtpdServer(const std::vector<std::string>& options = {});
};

// proftpd unpacked from Debian's proftpd-core likewise, its users from a file of its own,
// each chrooted in its home.
class ProftpdServer : public SystemUserServer {
  public:
    // config: directives added to the test's own ("MaxClientsPerHost 2\n").
    explicit ProftpdServer(const std::string& config = "");
    // Another user of the server, with the same password and a home of its own.
    std::string SecondUser() const;
    // Each USER and PASS with the server's reply code ("PASS 530"), a line each, in order.
    std::vector<std::string> LogInReplies() const;
};

// A port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

}  // namespace tessra::test
