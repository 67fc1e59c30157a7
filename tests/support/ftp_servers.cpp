/*
 * Runs FTP servers for tests as child processes on loopback, each with a temporary directory that
 * is removed with the server object. The Python scripts pick or take a port, print it and end when
 * their stdin closes; the system daemons get a port chosen beforehand and are polled until it
 * answers. Constructors set up files, accounts and process step by step, and a failure on the way
 * runs Stop, because the destructor of a half-built object does not run. The daemons are signalled
 * as a process tree before the parent is reaped, since the tree can no longer be found afterwards.
 */
#include "ftp_servers.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tessra::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Bounds the wait for a port and for a password hash. The error texts below spell out "10 s", so
// they have to change along with it.
constexpr auto kStartTimeout = std::chrono::seconds(10);
const char* const kPython = "/usr/bin/python3";
const char* const kVsftpd = "/usr/sbin/vsftpd";

// Reads errno, so it must be called straight after the failed call, before anything else can
// overwrite it.
std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::generic_category().message(errno));
}

// A descriptor that closes itself.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept {
        // The old descriptor is closed only after other has given its own up. Moving an object
        // onto itself therefore keeps the descriptor: Release leaves -1, which Reset does not
        // close, and the number is stored back.
        Reset(other.Release());
        return *this;
    }
    ~Fd() { Reset(-1); }

    int Get() const { return fd_; }
    // Hands the descriptor to the caller, who must close it from then on; the destructor finds -1
    // and does nothing.
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

struct Pipe {
    Fd read;
    Fd write;
};

Pipe MakePipe() {
    int fds[2];
    // Close-on-exec keeps both ends out of programs that other threads start meanwhile. A stray
    // copy of a write end would hold back the end of file that the readers here wait for.
    if (pipe2(fds, O_CLOEXEC) != 0) throw SystemError("pipe2");
    return {Fd(fds[0]), Fd(fds[1])};
}

// What ends a child if the test does not.
enum class Tether {
    CallingThread,  // killed when the thread that started it ends
    OwnStdin,       // the child ends by itself when its stdin closes, so any thread may start it
};

// Starts argv[0] in its own process group with the given descriptors as its
// stdin and stdout (-1: /dev/null). The child inherits no other descriptor, so
// it never holds a test's sockets open.
pid_t Spawn(const std::vector<std::string>& argv, int childStdin, int childStdout,
            Tether tether = Tether::CallingThread) {
    // Everything that allocates or opens files happens before the fork, because the child of a
    // threaded process may find the heap locked. The pointers borrow from argv, which outlives the
    // exec.
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const Fd devNull(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devNull.Get() < 0) throw SystemError("open /dev/null");
    const int in = childStdin >= 0 ? childStdin : devNull.Get();
    const int out = childStdout >= 0 ? childStdout : devNull.Get();

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        setpgid(0, 0);
        if (tether == Tether::CallingThread) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // The parent may have ended between fork and prctl, and then no signal would ever
            // come. A changed parent id shows that, and the child gives up.
            if (getppid() != parent) _exit(127);
        }
        // dup2 leaves the copies without close-on-exec, so they survive the exec although the
        // originals are marked to close.
        if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(127);
        // Closes everything from descriptor 3 up. Stderr stays the test's own, which is why the
        // error messages can point there.
        close_range(STDERR_FILENO + 1, ~0U, 0);
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the test; the parent sees a child that ended with status 127, not an error from
        // Spawn.
        _exit(127);
    }
    if (pid < 0) throw SystemError("fork " + argv[0]);
    setpgid(pid, pid);  // also here, so that the group exists before any kill
    return pid;
}

void KillAndReap(pid_t pid) {
    // Stop may run with no child, with pid -1. Without this check kill(-pid) would signal process
    // 1, and for pid 0 the test's own process group.
    if (pid <= 0) return;
    kill(-pid, SIGKILL);  // the whole group: vsftpd forks a process per session
    // Waits again only when a signal interrupted the call. A child that was reaped before gives
    // ECHILD, which ends the loop.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// The process and every process descended from it, by the parents /proc names.
std::vector<pid_t> ProcessTree(pid_t root) {
    // Maps each parent to its children. /proc only names the parent of a process, so the whole
    // table is read once and then followed downwards from root.
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Process directories have purely numeric names; entries such as "meminfo" are skipped,
        // which also keeps stoi below from throwing.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;  // ended meanwhile
        // "pid (comm) state ppid ...": comm may hold anything but ends at the last ')'.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        // For "812 (a) b) S 640 ..." the text after the last ')' is " S 640 ...", which gives
        // state S and parent 640.
        std::string state;
        pid_t parent = 0;
        if (rest >> state >> parent) children.emplace(parent, std::stoi(name));
    }
    std::vector<pid_t> tree{root};
    // The vector grows while it is walked, so it is indexed instead of iterated: each process
    // found is looked up for children of its own in turn. Parents come before their children.
    for (size_t i = 0; i < tree.size(); ++i) {
        const auto [first, last] = children.equal_range(tree[i]);
        for (auto child = first; child != last; ++child) tree.push_back(child->second);
    }
    return tree;
}

// A true answer also reaps the child. Its pid may then be reused, so the caller must not kill or
// wait for it again. While the child runs, waitpid returns 0.
bool HasExited(pid_t pid) {
    return waitpid(pid, nullptr, WNOHANG) == pid;
}

// Runs a command to its end, feeding it `input`; returns its exit status.
int Run(const std::vector<std::string>& argv, const std::string& input = {}) {
    Pipe in = MakePipe();
    const pid_t pid = Spawn(argv, in.read.Get(), -1);
    // The parent's copy of the read end goes, so that the child alone holds it.
    in.read.Reset(-1);
    // Small inputs fit the pipe buffer, so writing before waiting cannot block.
    const bool written =
        write(in.write.Get(), input.data(), input.size()) == static_cast<ssize_t>(input.size());
    // Closing the write end gives the child end of file; a command that reads its stdin to the
    // end, such as chpasswd, would otherwise never finish and the wait below would hang.
    in.write.Reset(-1);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The child is reaped first in either case. -1 stands for input not fully written or a child
    // ended by a signal; callers treat whatever is not 0 as failure.
    if (!written) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path MakeTempDir(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X characters inside pattern, so pattern holds the real name afterwards.
    // The directory starts out open to its owner alone.
    if (mkdtemp(pattern.data()) == nullptr) throw SystemError("mkdtemp " + pattern);
    return pattern;
}

void RemoveTree(const fs::path& dir) {
    // Cleanup runs from destructors and while another exception is in flight, so errors are
    // dropped and a directory already gone is fine.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// Reads one line from fd, giving up at the deadline or at end of file.
std::string ReadLine(int fd, Clock::time_point deadline) {
    std::string line;
    while (Clock::now() < deadline) {
        // The duration is cut to whole milliseconds, and the 1 added below makes up for it: with
        // 0.4 ms left, poll waits 1 ms instead of returning at once over and over.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
        char c;
        // One byte at a time, so nothing after the newline is taken from the pipe. A closed pipe
        // also wakes poll, and read then returns 0.
        if (read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    // Text without a closing newline is discarded, so callers see the same empty string for a
    // timeout and for a program that ended early.
    return {};
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string JsonStringList(const std::vector<std::string>& texts) {
    std::string out = "[";
    // The separator depends on whether anything follows the "[" yet: {"/a", "/b"} gives ["/a",
    // "/b"] and an empty list gives [].
    for (const auto& text : texts) out += (out.size() > 1 ? ", " : "") + JsonString(text);
    return out + "]";
}

// A negative number means the setting is absent. Zero is a real value and is written as 0.
std::string JsonNumberOrNull(int64_t value) {
    return value < 0 ? "null" : std::to_string(value);
}

const char* QuotaModeName(QuotaMode mode) {
    // There is no default case, so a compiler that checks switches over enums can point out a new
    // mode that has no name here.
    switch (mode) {
        case QuotaMode::KeepWhatFits:
            return "keep";
        case QuotaMode::DeleteOverQuota:
            return "delete";
        case QuotaMode::None:
            break;
    }
    return "none";
}

// Writes one object of accounts.json, the file the server script is started with. The keys are an
// agreement with that script, so a renamed or added key has to change on both sides.
std::string AccountJson(const AccountSpec& account, const fs::path& home,
                        const fs::path& commandLog) {
    std::ostringstream json;
    json << "{\"user\": " << JsonString(account.user)
         << ", \"password\": " << JsonString(account.password)
         << ", \"home\": " << JsonString(home.string())
         << ", \"quota\": " << JsonNumberOrNull(account.quota) << ", \"quota_mode\": \""
         << QuotaModeName(account.mode) << "\""
         << ", \"refuse_size\": " << (account.refuseSize ? "true" : "false")
         << ", \"drop_after_bytes\": " << JsonNumberOrNull(account.dropAfterBytes)
         << ", \"dos_listing\": " << (account.dosListing ? "true" : "false")
         << ", \"reply_delay\": " << account.replyDelay
         << ", \"login_failure_reply\": " << JsonString(account.loginFailureReply)
         << ", \"refuse_cwd\": " << JsonStringList(account.refuseCwd)
         << ", \"login_folder\": " << JsonString(account.loginFolder)
         << ", \"list_dots\": " << (account.listDots ? "true" : "false")
         << ", \"hide_dots\": " << (account.hideDots ? "true" : "false")
         << ", \"idle_timeout\": " << account.idleTimeout
         << ", \"drop_count\": " << JsonNumberOrNull(account.dropCount)
         << ", \"refuse_passive\": " << (account.refusePassive ? "true" : "false")
         << ", \"rate_limit\": " << JsonNumberOrNull(account.rateLimit)
         << ", \"refuse_store\": " << JsonStringList(account.refuseStore)
         << ", \"mlsd\": " << (account.mlsd ? "true" : "false")
         << ", \"quota_reply\": " << JsonString(account.quotaReply)
         << ", \"stor_reply\": " << JsonString(account.storReply)
         << ", \"stor_reply_count\": " << JsonNumberOrNull(account.storReplyCount)
         << ", \"max_logins\": " << JsonNumberOrNull(account.maxLogins)
         << ", \"command_log\": " << JsonString(commandLog.string()) << "}";
    return json.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Flushing before the check brings out errors that buffering would hide until the destructor,
    // which reports nothing. A file that could not be opened fails here too.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void RequireFile(const fs::path& path, const std::string& hint) {
    if (!fs::exists(path)) throw std::runtime_error(path.string() + " not found (" + hint + ")");
}

// A server script of tests/ftpd run by Debian's python3, tethered to its stdin: it prints
// its port once listening and exits when stdin closes.
void StartPythonServer(const std::string& script, const std::vector<std::string>& args, pid_t& pid,
                       int& stdinFd, int& port) {
    // The build knows the source tree; the environment may point elsewhere.
    const char* sourceDir = std::getenv("TESSRA_SOURCE_DIR");
    const fs::path path =
        fs::path(sourceDir ? sourceDir : TESSRA_SOURCE_DIR) / "tests/ftpd" / script;
    RequireFile(path, "a scripted test FTP server");
    Pipe in = MakePipe();
    Pipe out = MakePipe();
    std::vector<std::string> argv = {kPython, path.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // pid and stdinFd are set through the caller's references before the port is read. If that
    // step throws, the caller's Stop can still kill the child and close the pipe.
    pid = Spawn(argv, in.read.Get(), out.write.Get(), Tether::OwnStdin);
    stdinFd = in.write.Release();
    out.write.Reset(-1);  // so that a dead server reads as end of file
    // atoi gives 0 for the empty line that ReadLine returns on a timeout or end of file, so one
    // test below covers a silent, a dead and a garbled start. The reading end closes on return:
    // the script's stdout is good for the port line only.
    port = std::atoi(ReadLine(out.read.Get(), Clock::now() + kStartTimeout).c_str());
    if (port <= 0)
        throw std::runtime_error(
            "the scripted FTP server reported no port within 10 s "
            "(is python3-pyftpdlib installed? its errors are on stderr)");
}

// Probes by really connecting, for at most 200 ms, and hanging up at once, so the server sees a
// short session without a login.
bool AcceptsConnection(int port) {
    try {
        Poco::Net::StreamSocket socket;
        socket.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)),
                       Poco::Timespan(0, 200'000));
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

// The process id separates test programs that run side by side, the counter the servers within
// one. The "x" keeps the two numbers apart: without it, process 12 with counter 3 and process 1
// with counter 23 would both give "tessra123".
std::string UniqueUserName() {
    static std::atomic<int> counter{0};
    return "tessra" + std::to_string(getpid()) + "x" + std::to_string(counter++);
}

// Letters and digits only, so the password needs no quoting and cannot break the colon-separated
// lines it is written into.
std::string RandomPassword() {
    std::random_device random;
    return "pw" + std::to_string(random()) + std::to_string(random());
}

// TLS on both connections under the certificate in dir; the data connection must resume
// the control connection's TLS session (vsftpd's default).
std::string VsftpdTlsConfig(const fs::path& dir) {
    // Appended to VsftpdConfig's text, which ends in a newline; this text ends in one as well, so
    // more settings can follow.
    return "ssl_enable=YES\nrsa_cert_file=" + (dir / "cert.pem").string() +
           "\nrsa_private_key_file=" + (dir / "key.pem").string() +
           "\nforce_local_logins_ssl=YES\nforce_local_data_ssl=YES\nssl_ciphers=HIGH\n";
}

// A self-signed certificate and its key in dir, for name.
void MakeCertificate(const fs::path& dir, const std::string& name) {
    const bool address = name.find_first_not_of("0123456789.:") == std::string::npos;
    // -nodes leaves the key without a passphrase, so a server can load it unattended.
    if (Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
             "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=" + name,
             "-addext", std::string("subjectAltName=") + (address ? "IP:" : "DNS:") + name,
             "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()}) != 0)
        throw std::runtime_error("openssl could not make a certificate");
}

std::string VsftpdConfig(int port, const fs::path& emptyDir, VsftpdLayout layout) {
    // background=NO matters to LaunchServer: the pid it watches and later kills must be the
    // listening process itself. vsftpd refuses a login whose chroot directory is writable by the
    // user, hence the extra setting for the last layout; with ReadOnlyHome the home stays root's.
    return "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" +
           std::to_string(port) +
           "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask="
           "022\n"
           "pam_service_name=vsftpd\nsecure_chroot_dir=" +
           emptyDir.string() + "\nport_enable=YES\nconnect_from_port_20=NO\nseccomp_sandbox=NO\n" +
           (layout == VsftpdLayout::NotChrooted ? "chroot_local_user=NO\n"
            : layout == VsftpdLayout::ReadOnlyHome
                ? "chroot_local_user=YES\n"
                // "/" of an account is its home, as on a hosting server; pieces live there.
                : "chroot_local_user=YES\nallow_writeable_chroot=YES\n");
}

void SignalProcessTree(pid_t root, int signal) {
    if (root <= 0) return;  // kill(-1) would reach every process
    // The list is complete before the first signal goes out. Once a parent dies its children get a
    // new parent, and a search made after that would miss them.
    for (pid_t pid : ProcessTree(root)) kill(pid, signal);
}

// Starts a server that listens on port in the foreground; its pid once the port answers.
pid_t LaunchServer(const std::vector<std::string>& argv, int port) {
    const std::string name = fs::path(argv.front()).filename();
    const pid_t pid = Spawn(argv, -1, -1);
    const auto deadline = Clock::now() + kStartTimeout;
    // The port is tried before the exit check, every 50 ms. After HasExited returns true the child
    // is already reaped, so only the timeout branch needs KillAndReap. Either way no process is
    // left behind when this throws.
    while (!AcceptsConnection(port)) {
        if (HasExited(pid))
            throw std::runtime_error(name + " exited at start (its errors are on stderr)");
        if (Clock::now() > deadline) {
            KillAndReap(pid);
            throw std::runtime_error(name + " did not open its port within 10 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pid;
}

std::vector<std::string> ReadLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Where scripts/setup unpacks the servers whose Debian packages would remove vsftpd.
fs::path UnpackedServer(const std::string& package, const std::string& program) {
    const char* dir = std::getenv("TESSRA_SERVERS_DIR");
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // The first variable that is set wins. With only HOME=/home/t, package "pure-ftpd" and program
    // "usr/sbin/pure-ftpd", the path is
    // /home/t/.cache/tessra/servers/pure-ftpd/usr/sbin/pure-ftpd.
    const fs::path servers =
        dir     ? fs::path(dir)
        : cache ? fs::path(cache) / "tessra" / "servers"
                : fs::path(home ? home : "/root") / ".cache" / "tessra" / "servers";
    const fs::path path = servers / package / program;
    RequireFile(path, "scripts/setup unpacks " + package + " there (apt-get download, dpkg -x)");
    return path;
}

}  // namespace

SystemUserServer::SystemUserServer(const std::string& prefix) {
    if (geteuid() != 0)
        throw std::runtime_error("these server tests must run as root (they add a system user)");
    dir_ = MakeTempDir(prefix);
    try {
        // mkdtemp leaves the directory closed to others, but a session running as the new user has
        // to pass through it to reach its home. Execute permission alone allows that without
        // letting it list the directory.
        fs::permissions(dir_,
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::create_directory(Home());
        user_ = UniqueUserName();
        password_ = RandomPassword();
        if (Run({"/usr/sbin/useradd", "-M", "-d", Home().string(), "-s", "/bin/sh", user_}) != 0)
            throw std::runtime_error("useradd " + user_ + " failed");
        // Set only after useradd succeeded, so Stop never deletes a user that was not created
        // here.
        userCreated_ = true;
        const passwd* account = getpwnam(user_.c_str());
        if (account == nullptr || chown(Home().c_str(), account->pw_uid, account->pw_gid) != 0)
            throw SystemError("chown home of " + user_);
        // getpwnam returns storage that a later lookup may overwrite, so the ids are copied for
        // the password files of the derived servers.
        uid_ = account->pw_uid;
        gid_ = account->pw_gid;
        port_ = FreeLoopbackPort();
    } catch (...) {
        Stop();
        throw;
    }
}

SystemUserServer::~SystemUserServer() {
    Stop();
}

// Makes up to three attempts. argv is a function because the port can change between them: each
// call builds the command line, and for ProFTPD the configuration file too, from the current
// port_. LaunchServer leaves no child behind when it throws, so pid_ is set only on success.
void SystemUserServer::Start(const std::function<std::vector<std::string>()>& argv) {
    // The free port may be taken by another test's server between the look and the bind:
    // then the server exits at once, and another port is tried.
    for (int attempt = 0;; ++attempt) {
        try {
            pid_ = LaunchServer(argv(), port_);
            return;
        } catch (const std::runtime_error&) {
            if (attempt == 2) {
                Stop();
                throw;
            }
            port_ = FreeLoopbackPort();
        } catch (...) {
            Stop();
            throw;
        }
    }
}

void SystemUserServer::Stop() {
    // The whole tree first, while the parent links still exist, then the server itself is reaped.
    // Resetting pid_ and userCreated_ makes a second call harmless: a failed Start stops the
    // server, and the base destructor does so again while the exception leaves the derived
    // constructor.
    SignalProcessTree(pid_, SIGKILL);
    KillAndReap(pid_);
    pid_ = -1;
    if (userCreated_) Run({"/usr/sbin/userdel", "-f", user_});
    userCreated_ = false;
    RemoveTree(dir_);
}

std::string SystemUserServer::Host() const {
    return "127.0.0.1:" + std::to_string(port_);
}

fs::path SystemUserServer::Home() const {
    return dir_ / "home";
}

std::string SystemUserServer::HashedPassword() const {
    Pipe out = MakePipe();
    const pid_t pid = Spawn({"/usr/bin/openssl", "passwd", "-6", password_}, -1, out.write.Get());
    // The test's own copy of the write end must go, or ReadLine would wait for its deadline
    // instead of seeing end of file when openssl fails.
    out.write.Reset(-1);
    const std::string hash = ReadLine(out.read.Get(), Clock::now() + kStartTimeout);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // "$6$" marks a SHA-512 crypt hash. Checking it as well as the status catches an openssl that
    // ends well but prints something else.
    if (status != 0 || !hash.starts_with("$6$"))
        throw std::runtime_error("openssl passwd gave no hash");
    return hash;
}

// A virtual user of the system user's files, its password hashed cheaply (see NOTES-ftp.md).
PureFtpdServer::PureFtpdServer(const std::vector<std::string>& options)
    : SystemUserServer("tessra-pureftpd") {
    const fs::path pureFtpd = UnpackedServer("pure-ftpd", "usr/sbin/pure-ftpd");
    const fs::path pdb = dir_ / "pureftpd.pdb";
    WriteFile(dir_ / "pureftpd.passwd", user_ + ":" + HashedPassword() + ":" +
                                            std::to_string(uid_) + ":" + std::to_string(gid_) +
                                            "::" + Home().string() + "/./::::::::::::\n");
    // The server reads the compiled database, not the text file, so this has to run after the file
    // is written and before Start.
    if (Run({UnpackedServer("pure-ftpd", "usr/bin/pure-pw").string(), "mkdb", pdb.string(), "-f",
             (dir_ / "pureftpd.passwd").string()}) != 0)
        throw std::runtime_error("pure-pw mkdb failed");
    // The lambda reads port_ when it is called, so a retry gets the new port. The test's options
    // come last.
    Start([&] {
        std::vector<std::string> argv = {pureFtpd.string(),
                                         "-l",
                                         "puredb:" + pdb.string(),
                                         "-S",
                                         "127.0.0.1," + std::to_string(port_),
                                         "-E",
                                         "-A",
                                         "-H"};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    });
}

ProftpdServer::ProftpdServer(const std::string& config) : SystemUserServer("tessra-proftpd") {
    const fs::path proftpd = UnpackedServer("proftpd-core", "usr/sbin/proftpd");
    const std::string d = dir_.string();
    fs::create_directory(dir_ / "home2");
    if (chown((dir_ / "home2").c_str(), uid_, gid_) != 0) throw SystemError("chown home2");
    // Both accounts share uid, gid and password hash and differ only in name and home. The second
    // exists in this file alone, with no system user behind it.
    const std::string ids = ":" + std::to_string(uid_) + ":" + std::to_string(gid_) + "::";
    const std::string hash = HashedPassword();
    WriteFile(dir_ / "passwd", user_ + ":" + hash + ids + Home().string() + ":/bin/sh\n" +
                                   SecondUser() + ":" + hash + ids + (dir_ / "home2").string() +
                                   ":/bin/sh\n");
    // The file holds password hashes, so only its owner keeps access.
    fs::permissions(dir_ / "passwd", fs::perms::owner_read | fs::perms::owner_write);
    Start([&] {
        // Rewritten on each attempt, since the port is part of the file. config comes last, after
        // a newline, and can add whole directives.
        WriteFile(dir_ / "proftpd.conf",
                  "ServerType standalone\nPort " + std::to_string(port_) +
                      "\nDefaultAddress 127.0.0.1\nSocketBindTight on\nUseIPv6 off\n"
                      "User root\nGroup root\nPidFile " +
                      d + "/pid\nScoreboardFile " + d +
                      "/scoreboard\nDelayEngine off\nWtmpLog off\nUseReverseDNS off\n"
                      "AuthOrder mod_auth_file.c\nAuthUserFile " +
                      d +
                      "/passwd\n"
                      "RequireValidShell off\nDefaultRoot ~\nAllowOverwrite on\n"
                      "TransferLog none\nSystemLog " +
                      d +
                      "/system.log\n"
                      "LogFormat replies \"%m %s\"\nExtendedLog " +
                      d + "/replies.log AUTH replies\n" + config);
        return std::vector<std::string>{proftpd.string(), "-n", "-q", "-c",
                                        (dir_ / "proftpd.conf").string()};
    });
}

std::string ProftpdServer::SecondUser() const {
    // Generated names end in a digit, so the added letter cannot produce another server's user.
    return user_ + "b";
}

std::vector<std::string> ProftpdServer::LogInReplies() const {
    // One line for each logged authentication command, made of the command and its reply code,
    // such as "PASS 230".
    return ReadLines(dir_ / "replies.log");
}

int FreeLoopbackPort() {
    // Port 0 makes the kernel pick a free one. The socket closes on return, so the number is not
    // reserved and callers must be ready to lose it.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    return socket.address().port();
}

ScriptedFtpServer::ScriptedFtpServer(std::vector<AccountSpec> accounts) {
    RequireFile(kPython, "Debian's python3 runs the test FTP server");

    dir_ = MakeTempDir("tessra-ftpd");
    try {
        std::string config = "[";
        for (const auto& account : accounts) {
            const fs::path home = dir_ / account.user;
            homes_[account.user] = home;
            // The size test puts the separator before every object but the first; without accounts
            // the file holds just "[]".
            config += (config.size() > 1 ? ",\n " : "") +
                      AccountJson(account, home, CommandLog(account.user));
        }
        WriteFile(dir_ / "accounts.json", config + "]\n");
        Launch(0);
    } catch (...) {
        Stop();
        throw;
    }
}

// On a free port when port is 0.
void ScriptedFtpServer::Launch(int port) {
    // The script gets the wanted port and reports the one it uses, so port_ is right for 0 and for
    // a fixed port alike.
    StartPythonServer("ftpd.py", {(dir_ / "accounts.json").string(), std::to_string(port)}, pid_,
                      stdinFd_, port_);
}

void ScriptedFtpServer::Freeze() {
    // Stops the process group without ending it: connections stay open but get no answers. SIGKILL
    // also ends a stopped process, so Stop needs no SIGCONT first.
    kill(-pid_, SIGSTOP);
}

void ScriptedFtpServer::Kill() {
    KillAndReap(pid_);
    pid_ = -1;
    close(stdinFd_);
    stdinFd_ = -1;
    // Binds the port without listening on it: connecting clients are refused, as with a dead
    // server, while no other test can be given the port before Restart needs it.
    heldPort_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Connections of the killed server may linger on the port, and without this option they would
    // make the bind fail.
    setsockopt(heldPort_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Where it cannot be held, the port is merely free, as without the hold.
    if (bind(heldPort_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(heldPort_);
        heldPort_ = -1;
    }
}

void ScriptedFtpServer::Restart() {
    // The held port has to be let go first, or the new server could not bind it. Clients then find
    // the server at the same address as before.
    if (heldPort_ >= 0) close(heldPort_);
    heldPort_ = -1;
    Launch(port_);
}

ScriptedFtpServer::~ScriptedFtpServer() {
    Stop();
}

void ScriptedFtpServer::Stop() {
    KillAndReap(pid_);
    pid_ = -1;
    // Covers a server that was killed and not restarted. Each field is put back to -1 once its
    // resource is gone.
    if (heldPort_ >= 0) close(heldPort_);
    heldPort_ = -1;
    if (stdinFd_ >= 0) close(stdinFd_);
    stdinFd_ = -1;
    RemoveTree(dir_);
}
int ScriptedFtpServer::Port() const {
    return port_;
}

std::string ScriptedFtpServer::Host() const {
    return "127.0.0.1:" + std::to_string(port_);
}

fs::path ScriptedFtpServer::CommandLog(const std::string& user) const {
    return dir_ / ("commands-" + user);
}

std::vector<std::string> ScriptedFtpServer::Commands(const std::string& user) const {
    std::vector<std::string> commands;
    std::ifstream log(CommandLog(user));
    for (std::string line; std::getline(log, line);)
        commands.push_back(line.substr(0, line.find('\t')));
    return commands;
}

size_t ScriptedFtpServer::RoundTrips(const std::string& user, size_t from) const {
    // index counts every log line, including those that do not count as trips, so from matches a
    // position in Commands(). With lines "A", "B\t+", "C" and from 1, only "C" counts and the
    // result is 1.
    size_t trips = 0, index = 0;
    std::ifstream log(CommandLog(user));
    for (std::string line; std::getline(log, line); ++index)
        trips += index >= from && !line.ends_with("\t+");
    return trips;
}

fs::path ScriptedFtpServer::Home(const std::string& user) const {
    const auto found = homes_.find(user);
    if (found == homes_.end()) throw std::out_of_range("no account " + user + " on this server");
    return found->second;
}

HostileFtpServer::HostileFtpServer(const std::vector<std::string>& options,
                                   const std::string& tlsName) {
    RequireFile(kPython, "Debian's python3 runs the test FTP server");
    dir_ = MakeTempDir("tessra-hostile");
    // The log option goes first and the test's options follow it; the certificate, when asked for,
    // comes last.
    std::vector<std::string> args = {"--log", (dir_ / "log").string()};
    args.insert(args.end(), options.begin(), options.end());
    try {
        if (!tlsName.empty()) {
            MakeCertificate(dir_, tlsName);
            args.insert(args.end(), {"--tls", (dir_ / "cert.pem").string() + ":" +
                                                  (dir_ / "key.pem").string()});
        }
        StartPythonServer("hostile_ftpd.py", args, pid_, stdinFd_, port_);
    } catch (...) {
        Stop();
        throw;
    }
}

HostileFtpServer::~HostileFtpServer() {
    Stop();
}

// Runs once for an object: either from the constructor's catch, after which no destructor follows,
// or from the destructor. That is why the fields are not reset here.
void HostileFtpServer::Stop() {
    KillAndReap(pid_);
    if (stdinFd_ >= 0) close(stdinFd_);
    RemoveTree(dir_);
}

std::string HostileFtpServer::Host() const {
    return "127.0.0.1:" + std::to_string(port_);
}

fs::path HostileFtpServer::Certificate() const {
    return dir_ / "cert.pem";
}

std::vector<std::string> HostileFtpServer::Log() const {
    std::vector<std::string> lines;
    std::ifstream log(dir_ / "log", std::ios::binary);
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
}

VsftpdServer::VsftpdServer(const std::string& tlsName, VsftpdLayout layout,
                           const std::string& extraConfig, int64_t homeBytes) {
    if (geteuid() != 0)
        throw std::runtime_error("vsftpd tests must run as root (they add a system user)");
    RequireFile(kVsftpd, "install the vsftpd package");

    dir_ = MakeTempDir("tessra-vsftpd");
    try {
        fs::permissions(dir_,
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::create_directory(dir_ / "empty");
        fs::create_directory(dir_ / "home");
        if (homeBytes > 0) {
            // Mounted before anything is put into the home, because the new file system hides what
            // lay there and starts out owned by root. Its size caps what the account can store.
            if (Run({"/usr/bin/mount", "-t", "tmpfs", "-o", "size=" + std::to_string(homeBytes),
                     "tmpfs", Home().string()}) != 0)
                throw std::runtime_error("could not mount a tmpfs on " + Home().string());
            homeMounted_ = true;
        }
        user_ = UniqueUserName();
        password_ = RandomPassword();
        if (Run({"/usr/sbin/useradd", "-M", "-d", Home().string(), "-s", "/bin/sh", user_}) != 0)
            throw std::runtime_error("useradd " + user_ + " failed");
        userCreated_ = true;
        // Given through stdin, so the password does not show in a process list.
        if (Run({"/usr/sbin/chpasswd"}, user_ + ":" + password_ + "\n") != 0)
            throw std::runtime_error("chpasswd for " + user_ + " failed");
        const passwd* account = getpwnam(user_.c_str());
        // With ReadOnlyHome only htdocs is handed to the user; the home above it stays root's, so
        // the account cannot write at its top level.
        const fs::path own = layout == VsftpdLayout::ReadOnlyHome ? Home() / "htdocs" : Home();
        fs::create_directories(own);
        if (account == nullptr || chown(own.c_str(), account->pw_uid, account->pw_gid) != 0)
            throw SystemError("chown home of " + user_);

        if (!tlsName.empty()) MakeCertificate(dir_, tlsName);
        // The free port may be taken by another test's server between the look and the bind:
        // then vsftpd exits at once, and another port is tried.
        for (int attempt = 0;; ++attempt) {
            // A new port on each of up to three attempts, with the configuration rewritten to
            // match. The third failure goes on to the outer catch, which cleans up.
            port_ = FreeLoopbackPort();
            std::string config = VsftpdConfig(port_, dir_ / "empty", layout);
            if (!tlsName.empty()) config += VsftpdTlsConfig(dir_);
            WriteFile(dir_ / "vsftpd.conf", config + extraConfig);
            try {
                Launch();
                break;
            } catch (const std::runtime_error&) {
                if (attempt == 2) throw;
            }
        }
    } catch (...) {
        Stop();
        throw;
    }
}

void VsftpdServer::Launch() {
    pid_ = LaunchServer({kVsftpd, (dir_ / "vsftpd.conf").string()}, port_);
}

void VsftpdServer::AddConfig(const std::string& lines) {
    // The old server and its sessions must be gone before Launch, which reuses the same port.
    SignalTree(SIGKILL);
    KillAndReap(pid_);
    pid_ = -1;
    std::ifstream in(dir_ / "vsftpd.conf");
    std::stringstream config;
    // lines must end in a newline, or its last setting would run into xferlog_enable. The existing
    // text is read into memory before WriteFile truncates the file.
    config << in.rdbuf() << lines << "xferlog_enable=YES\nxferlog_std_format=NO\nvsftpd_log_file="
           << (dir_ / "vsftpd.log").string() << "\n";
    // The log then holds only what the restarted server writes.
    fs::remove(dir_ / "vsftpd.log");
    WriteFile(dir_ / "vsftpd.conf", config.str());
    Launch();
}

std::vector<std::string> VsftpdServer::Log() const {
    return ReadLines(dir_ / "vsftpd.log");
}

void VsftpdServer::Freeze() {
    // Goes by the process tree and not the group, because the sessions leave the server's group
    // and would keep answering.
    SignalTree(SIGSTOP);
}

void VsftpdServer::SignalTree(int signal) {
    SignalProcessTree(pid_, signal);
}

VsftpdServer::~VsftpdServer() {
    Stop();
}

void VsftpdServer::Stop() {
    SignalTree(SIGKILL);  // the sessions leave the server's process group
    KillAndReap(pid_);
    pid_ = -1;
    // -f: a killed session may still be listed as this user's process.
    if (userCreated_) Run({"/usr/sbin/userdel", "-f", user_});
    userCreated_ = false;
    // After the processes are killed and before RemoveTree, which cannot remove a directory that
    // is still a mount point. -l detaches the mount even if something still uses it.
    if (homeMounted_) Run({"/usr/bin/umount", "-l", Home().string()});
    homeMounted_ = false;
    RemoveTree(dir_);
}

int VsftpdServer::Port() const {
    return port_;
}

std::string VsftpdServer::Host() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string VsftpdServer::User() const {
    return user_;
}

std::string VsftpdServer::Password() const {
    return password_;
}

fs::path VsftpdServer::Home() const {
    return dir_ / "home";
}

fs::path VsftpdServer::Certificate() const {
    return dir_ / "cert.pem";
}

}  // namespace tessra::test
