#include "cli/commands.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cli/console_view.h"
#include "cli/help_texts.h"
#include "cli/journal.h"
#include "cli/json.h"
#include "ftp/connection_pool.h"
#include "ftp/ftp_controler.h"
#include "ftp/message_log.h"
#include "ftp/server_account.h"
#include "model/access.h"
#include "model/disk.h"
#include "model/disk_file_lock.h"
#include "model/disk_paths.h"
#include "model/disk_tools.h"
#include "model/sha256.h"
#include "model/side_file.h"
#include "model/text.h"
#include "mount/mount.h"
#include "startup/version.h"
#include "storage/account_check.h"
#include "storage/cleaner.h"
#include "storage/piece_contents.h"
#include "storage/piece_names.h"
#include "storage/pieces.h"
#include "storage/recovery.h"
#include "storage/seal.h"
#include "storage/survey.h"
#include "transfer/local_path.h"
#include "transfer/repair.h"
#include "transfer/session.h"
#include "transfer/stop_signals.h"
#include "transfer/sync_plan.h"
#include "transfer/transmit.h"

namespace tessra::cli {
namespace {

namespace fs = std::filesystem;

// The command's lines beside its result (-v, -v -v, --log-file).
Journal& TheJournal() {
    static Journal journal;
    return journal;
}

// Each carries the exit code it ends the program with.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How much may move at once.
struct TransferLimits {
    int32_t jobs = TRANSMITMANAGER::kDefaultMaxRunning;        // transfers (--jobs)
    int32_t pieces = TRANSMITMANAGER::kDefaultParallelPieces;  // pieces of one file (--pieces)
    int32_t connections = 0;  // files of a folder at once (--connections), 0: as the link gives
    int64_t upRate = 0;       // bytes a second, 0 for no cap (--bwlimit)
    int64_t downRate = 0;
};

// Ctrl-C (or SIGTERM, SIGHUP) while a command transfers: the first stops the jobs, which end
// as a cancel ends them (what a server kept of a piece is recorded, or deleted where a file
// cannot keep it), and the command then saves, names what was left undone and ends with 128
// and the signal's number; a second one ends the program at once. Before the command transfers
// anything, signals end it at once as they always did.
class Interruption {
  public:
    // From the first transfer to the command's end.
    void Watch() {
        if (!signals_) signals_.emplace([this](int signal, int count) { Told(signal, count); });
    }
    // The jobs a signal stops, and where it is told; none once they ended.
    void Stopping(TRANSMITMANAGER* manager, ConsoleView* view) {
        std::lock_guard lock(mutex_);
        manager_ = manager;
        view_ = view;
        if (manager_ && signal_) manager_->StopAll();
    }
    // The first signal's number; 0 when none came.
    int Signal() const { return signal_; }

  private:
    void Told(int signal, int count) {
        if (count > 1) {
            std::fprintf(stderr, "tessra-cli: interrupted again: ending at once\n");
            _exit(128 + signal_);
        }
        std::lock_guard lock(mutex_);
        signal_ = signal;
        const std::string note =
            "tessra-cli: interrupted: stopping the transfers, then saving (again: end at once)";
        if (view_)
            view_->Note(note);
        else
            std::fprintf(stderr, "%s\n", note.c_str());
        if (manager_) manager_->StopAll();
    }

    std::mutex mutex_;  // guards manager_ and view_
    TRANSMITMANAGER* manager_ = nullptr;
    ConsoleView* view_ = nullptr;
    std::atomic<int> signal_ = 0;
    std::optional<StopSignals> signals_;  // last: its thread uses the above
};

// How long a command that writes a disk file waits for another program to release it:
// TESSRA_LOCK_WAIT seconds, 10 unless set.
std::chrono::milliseconds LockWait() {
    const char* text = std::getenv("TESSRA_LOCK_WAIT");
    const double seconds = text ? std::atof(text) : 10.0;
    return std::chrono::milliseconds(static_cast<int64_t>(std::max(seconds, 0.0) * 1000));
}

// Where a password comes from before the environment: a file's first line, or the first
// line a command prints. The command is the user's own line, run by /bin/sh -c as git and
// rclone run theirs, so that "pass show ftp/me" works as typed.
struct SecretSource {
    std::string File;
    std::string Command;
};

struct Context {
    std::vector<std::string> args;  // positional, DISK first
    SecretSource ftpSecret;         // --password-file, --password-command
    SecretSource diskSecret;        // --disk-password-file, --disk-password-command
    const char* command = "";       // its name
    bool json = false;              // --json: records as JSON on stdout
    bool quiet = false;             // -q: of the jobs' lines, only those that failed
    int verbosity = 0;              // -v -v: every server's commands and replies on stderr
    std::map<std::string, std::string> options;
    std::multimap<std::string, std::string> optionValues;  // every value of each, in order
    std::string diskPath;
    // Its jobs save the disk file as they store files; the recovery copies of its saves are
    // left here, on the command's thread (LeaveCopies).
    Session session{[this] { Save(); }, nullptr};
    ZIBDISK& disk = session.Disk;
    int32_t level = Admin;
    TransferLimits limits;
    bool copies = false;   // the command changes the map: its saves leave recovery copies
    bool copyDue = false;  // saved since the last copy
    std::chrono::steady_clock::time_point lastCopy = std::chrono::steady_clock::now();
    Interruption interruption;

    // Before the disk file is read by a command that writes it: another program (a window,
    // another tessra-cli) that has it open would otherwise save over what this command
    // writes, or this command over what the other saved meanwhile.
    void Hold() {
        std::unique_ptr<DiskFileLock> lock = session.LockFor(diskPath, LockWait());
        if (!lock) return;  // held already
        if (lock->Locked()) return session.Hold(std::move(lock));
        const std::string failure = lock->Failure();
        if (!failure.empty())
            throw Failure("cannot write beside '" + diskPath + "': the folder cannot be written (" +
                          failure + ")");
        throw Refused("'" + diskPath +
                      "' is open in another program (its lock: " + LockFileOf(diskPath) +
                      "; waited " + std::to_string(LockWait().count()) + " ms)");
    }

    void Save() {
        Hold();
        try {
            session.Save(diskPath, nullptr, copies);
        } catch (const DiskFileError& e) {
            throw Failure(e.what());
        }
        copyDue = copies && disk.Recovery.Set();
        // Long jobs save as they go; their copies follow at most every minute.
        if (copyDue && std::chrono::steady_clock::now() - lastCopy >= std::chrono::minutes(1))
            LeaveCopies();
    }

    // Of what the last save wrote, on none of without's accounts. A failure is told, but the
    // save stands. True when an account holds the copy.
    bool LeaveCopies(const std::optional<ZIB>& without = std::nullopt) {
        copyDue = false;
        lastCopy = std::chrono::steady_clock::now();
        CopyReport report;
        try {
            if (auto round = PrepareCopies(disk, diskPath)) {
                if (without)
                    std::erase_if(round->Accounts, [&without](const ZIB& account) {
                        return account.Host == without->Host && account.User == without->User;
                    });
                report = tessra::LeaveCopies(*round);
            }
        } catch (const RecoveryError& e) {
            report.Failures.push_back(e.what());
        }
        for (const std::string& failure : report.Failures)
            std::fprintf(stderr, "tessra-cli: warning: no recovery copy on %s\n",
                         ToUtf8(failure).c_str());
        if (report.Copied.empty())
            std::fprintf(stderr,
                         "tessra-cli: warning: no account holds the latest recovery copy\n");
        return !report.Copied.empty();
    }
};

struct Command {
    const char* name;
    const char* usage;  // what follows the name
    const char* summary;
    std::optional<DiskCommand> right;  // what the access level must allow; none: makes the disk
    bool writes;                       // saves DISK: its lock is taken before it is read
    size_t minArgs, maxArgs;
    std::vector<std::string> options;  // "--label" and the like, each taking a value
    std::function<int(Context&)> run;
    std::vector<std::string> flags = {};  // "--all" and the like, without a value
};

// ---- Text and input ----

std::string Shown(const std::string& modelText) {
    return ToUtf8(modelText);
}

std::string KindName(int32_t kind) {
    switch (kind) {
        case ReadOnlyCopy:
            return "ReadOnlyCopy";
        case WritableCopy:
            return "WritableCopy";
        default:
            return "NormalDisk";
    }
}

// The first line of what source names, without its line end; none when it names nothing.
std::optional<std::string> FromSource(const SecretSource& source) {
    std::string text;
    if (!source.File.empty()) {
        std::ifstream in(source.File);
        if (!in) throw Failure("cannot read the password file '" + source.File + "'");
        std::getline(in, text);
    } else if (!source.Command.empty()) {
        std::fflush(nullptr);
        FILE* out = popen(source.Command.c_str(), "r");
        if (!out) throw Failure("cannot run '" + source.Command + "'");
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
        const int status = pclose(out);
        if (status != 0)
            throw Failure("the password command '" + source.Command + "' failed (exit " +
                          std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
        text = text.substr(0, text.find('\n'));
    } else {
        return std::nullopt;
    }
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

// From the source given, the environment, else asked on the terminal without echo; never
// from the command line.
std::optional<std::string> Secret(const SecretSource& source, const char* variable,
                                  const char* prompt) {
    if (std::optional<std::string> given = FromSource(source)) return given;
    if (const char* value = std::getenv(variable)) return value;
    std::string line;
    // Piped in: one line; none at all is no answer, never an empty password.
    if (!isatty(STDIN_FILENO)) {
        if (!std::getline(std::cin, line)) return std::nullopt;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    std::fprintf(stderr, "%s", prompt);
    termios saved{};
    tcgetattr(STDIN_FILENO, &saved);
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    std::getline(std::cin, line);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::fprintf(stderr, "\n");
    return line;
}

// An account's password: --password-file, --password-command, TESSRA_FTP_PASSWORD, typed, or
// a line on standard input.
std::string FtpPassword(const Context& ctx) {
    std::optional<std::string> password =
        Secret(ctx.ftpSecret, "TESSRA_FTP_PASSWORD", "FTP password: ");
    if (!password)
        throw Failure("no FTP password given: --password-file, --password-command, "
                      "TESSRA_FTP_PASSWORD, typed, or piped in as one line");
    return *std::move(password);
}

int64_t ParseInteger(const std::string& text, const char* what) {
    size_t used = 0;
    int64_t value = 0;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size())
        throw UsageError(std::string("bad ") + what + ": " + text);
    return value;
}

// ReadSize's bytes; what it cannot read is a usage error.
int64_t ParseSize(const std::string& text, const char* what) {
    try {
        return ReadSize(text, what);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
}

int64_t ParseQuota(const std::string& text) {
    return ParseSize(text, "quota");
}

// RATE, or UP:DOWN, each bytes a second as sizes are written ("500K", "1.5M"); 0 for no cap.
std::pair<int64_t, int64_t> ParseBandwidth(const std::string& text) {
    const size_t colon = text.find(':');
    const int64_t up = ParseSize(text.substr(0, colon), "--bwlimit");
    return {up, colon == std::string::npos ? up : ParseSize(text.substr(colon + 1), "--bwlimit")};
}

// As --bwlimit takes it: "500K", "1M:2M"; "-" for no cap.
std::string BandwidthWord(int64_t up, int64_t down) {
    auto word = [](int64_t rate) {
        static const char kUnits[] = "KMGT";
        std::string unit;
        for (size_t i = 0; rate > 0 && rate % 1024 == 0 && i < 4; ++i) {
            rate /= 1024;
            unit = kUnits[i];
        }
        return std::to_string(rate) + unit;
    };
    if (up == 0 && down == 0) return "-";
    return up == down ? word(up) : word(up) + ":" + word(down);
}

// ---- Disk paths: "/"-separated below Root; a name matches as stored or as shown ----

DIRECTORY* FolderOf(Context& ctx, const std::string& path) {
    DIRECTORY* folder = FolderAt(ctx.disk, path);
    if (!folder) throw Failure("no folder '" + path + "' on the disk");
    return folder;
}

DiskEntry EntryOf(Context& ctx, const std::string& path) {
    DiskEntry entry = EntryAt(ctx.disk, path);
    if (!entry) throw Failure("no file or folder '" + path + "' on the disk");
    return entry;
}

UNITEFILE* FileOf(Context& ctx, const std::string& path) {
    DiskEntry entry = EntryOf(ctx, path);
    if (!entry.File) throw Failure("'" + path + "' is not a file of the disk");
    return entry.File;
}

// The parent folder of a new entry's path, and the new name.
std::pair<DIRECTORY*, std::string> NewEntryOf(Context& ctx, const std::string& path) {
    std::vector<std::string> parts = SplitDiskPath(path);
    if (parts.empty()) throw UsageError("'" + path + "' names nothing below Root");
    const std::string name = parts.back();
    parts.pop_back();
    std::string parentPath;
    for (const auto& p : parts) parentPath += p + "/";
    return {FolderOf(ctx, parentPath), name};
}

void CheckNewName(Context& ctx, const DIRECTORY& folder, const std::string& name,
                  const std::string& shown) {
    switch (CheckName(ctx.disk, folder, name)) {
        case NameCheck::Invalid:
            throw Failure("'" + shown + "' is not a name the disk can take");
        case NameCheck::Taken:
            throw Failure("'" + shown + "' already exists");
        case NameCheck::Ok:
            break;
    }
}

// ---- Transfers ----

// Runs work with a manager whose jobs show on standard error and save the disk as they store
// files, so that a killed command leaves few stored pieces unrecorded (see ProgressKeeper).
SecretBytes DiskSealKey(const ZIBDISK& disk);

void WithJobs(Context& ctx, const std::function<void(TRANSMITMANAGER&)>& work) {
    ConsoleView view(stderr, isatty(STDERR_FILENO), ctx.quiet, TheJournal(), ctx.command);
    ctx.interruption.Watch();
    {
        // The jobs end before the view they show in, also when work throws.
        struct Ending {
            Context& ctx;
            ~Ending() {
                ctx.interruption.Stopping(nullptr, nullptr);
                ctx.session.EndTransfers();
            }
        } ending{ctx};
        TRANSMITMANAGER& manager =
            ctx.session.StartTransfers(view, !ctx.session.HeldFile().empty());
        manager.SetMaxRunning(ctx.limits.jobs);
        manager.ParallelPieces = ctx.limits.pieces;
        if (ctx.limits.connections > 0)
            manager.FilesAtOnce = manager.MostFilesAtOnce = ctx.limits.connections;
        manager.Bandwidth.Up.SetRate(ctx.limits.upRate);
        manager.Bandwidth.Down.SetRate(ctx.limits.downRate);
        // Sealed files are sealed and opened with it, by whatever job.
        if (ctx.disk.SealKey.Set()) manager.SetSealKey(DiskSealKey(ctx.disk));
        ctx.interruption.Stopping(&manager, &view);
        work(manager);
    }
    view.Stop();
}

// A file that the jobs of a command are to store or fetch, as it stood before they ran, so
// that an interrupted command can tell which of them it did not.
struct Planned {
    std::string Source;  // a local path (uploads) or a disk path (downloads), as shown
    // An upload: the record of that name before, and whether it was whole then.
    DIRECTORY* Folder = nullptr;
    std::string Name;
    const UNITEFILE* Before = nullptr;  // compared, never read: it may be gone
    bool WholeBefore = false;
    // A download: the local file's identity before, when there was one.
    std::string LocalPath;
    std::optional<std::pair<dev_t, ino_t>> FileBefore;
};

bool IsWhole(const ZIBDISK& disk, const UNITEFILE* file) {
    return disk.UploadedSize(file) >= file->StoredSize();
}

std::optional<std::pair<dev_t, ino_t>> LocalIdentity(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return std::make_pair(st.st_dev, st.st_ino);
}

std::string CommandPath(const UNITEFILE& file);

void PlanFiles(Context& ctx, const TransferRequest& request, std::vector<Planned>& planned) {
    auto upload = [&](const FileUpload& file) {
        const UNITEFILE* before = ctx.disk.FindUniteFile(file.DiskName, file.Folder);
        planned.push_back({file.LocalPath, file.Folder, file.DiskName, before,
                           before && IsWhole(ctx.disk, before), "", std::nullopt});
    };
    // A download replaces the local file by renaming its whole copy over it.
    auto download = [&](const DiskFileDownload& file) {
        planned.push_back({CommandPath(*file.File), nullptr, "", nullptr, false, file.LocalPath,
                           LocalIdentity(file.LocalPath)});
    };
    std::visit(
        [&](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, FileUpload>) upload(r);
            if constexpr (std::is_same_v<R, FilesUpload>)
                for (const FileUpload& file : r.Files) upload(file);
            if constexpr (std::is_same_v<R, DiskFileDownload>) download(r);
            if constexpr (std::is_same_v<R, DiskFilesDownload>)
                for (const DiskFileDownload& file : r.Files) download(file);
        },
        request);
}

// Once the jobs ended: the files they did not store whole (or fetch), one line each.
void TellUndone(Context& ctx, const std::vector<Planned>& planned) {
    size_t undone = 0;
    std::vector<std::string> lines;
    auto lock = ctx.disk.Lock();
    for (const Planned& file : planned) {
        if (file.Folder) {
            const UNITEFILE* now = ctx.disk.FindUniteFile(file.Name, file.Folder);
            const bool whole = now && IsWhole(ctx.disk, now);
            if (whole && (now != file.Before || !file.WholeBefore)) continue;
            const bool part = now && !whole && ctx.disk.UploadedSize(now) > 0;
            lines.push_back(std::string(part ? "partly stored: " : "not stored: ") + file.Source);
        } else {
            const auto identity = LocalIdentity(file.LocalPath);
            if (identity && identity != file.FileBefore) continue;
            lines.push_back("not fetched: " + file.Source);
        }
        ++undone;
    }
    const std::string command = std::string("tessra-cli ") + ctx.command + ": ";
    TheJournal().Line(Journal::Error, command + "interrupted: " +
                                          std::to_string(planned.size() - undone) + " of " +
                                          std::to_string(planned.size()) + " files done");
    for (const std::string& line : lines) TheJournal().Line(Journal::Error, command + line);
}

std::chrono::milliseconds SecondsFrom(const char* variable, double fallback);

// Runs the jobs to their end, as many at once as ctx.limits allow, each with a console row (its
// final line, status included, on stderr); 0 when all finished, 1 when one failed. Their
// servers' time-out is TESSRA_FTP_TIMEOUT seconds, 30 unless set.
int RunJobs(Context& ctx, std::vector<TransferRequest> requests) {
    bool done = true;
    const std::chrono::milliseconds timeout = SecondsFrom("TESSRA_FTP_TIMEOUT", 30);
    std::vector<Planned> planned;
    for (const TransferRequest& request : requests) PlanFiles(ctx, request, planned);
    WithJobs(ctx, [&](TRANSMITMANAGER& manager) {
        std::vector<std::shared_ptr<TRANSMIT>> jobs;
        for (auto& request : requests) {
            jobs.push_back(manager.Add(std::move(request)));
            jobs.back()->Connections.Timeout = timeout;
        }
        for (const auto& job : jobs) job->Resume();
        manager.WaitAll();
        for (const auto& job : jobs) done = done && job->Result().outcome == JobResult::Done;
    });
    if (ctx.interruption.Signal()) TellUndone(ctx, planned);
    return done ? ExitOk : ExitFailed;
}

int RunJob(Context& ctx, TransferRequest request) {
    std::vector<TransferRequest> requests;
    requests.push_back(std::move(request));
    return RunJobs(ctx, std::move(requests));
}

// ---- Plans ----

void OpenDisk(Context& ctx);

// --exclude (each), then --exclude-from's lines; each local folder's own .tessraignore
// joins them as it is read.
ExcludeRules RulesOf(const Context& ctx) {
    ExcludeRules rules;
    const auto [begin, end] = ctx.optionValues.equal_range("--exclude");
    for (auto it = begin; it != end; ++it) rules.Add(it->second);
    const auto [fromBegin, fromEnd] = ctx.optionValues.equal_range("--exclude-from");
    for (auto it = fromBegin; it != fromEnd; ++it)
        if (!rules.AddFile(it->second)) throw Failure("cannot read '" + it->second + "'");
    return rules;
}

// The two sides of sync and check: a leading ":" marks the disk folder (":" alone: Root).
struct SyncSides {
    SyncWay Way;
    std::string Local;
    std::string DiskFolder;
};

SyncSides SidesOf(const Context& ctx) {
    const std::string& first = ctx.args[1];
    const std::string& second = ctx.args[2];
    const bool firstOnDisk = !first.empty() && first[0] == ':';
    const bool secondOnDisk = !second.empty() && second[0] == ':';
    if (firstOnDisk == secondOnDisk)
        throw UsageError("mark the disk folder, and only it, with a leading ':' (':' is Root)");
    if (firstOnDisk) return {SyncWay::ToLocal, second, first.substr(1)};
    return {SyncWay::ToDisk, first, second.substr(1)};
}

// Opens the disk for the way given, its lock first when it is to be written.
void OpenForSync(Context& ctx, bool writes, DiskCommand right) {
    if (writes) ctx.Hold();
    ctx.copies = writes;
    OpenDisk(ctx);
    if (!Allows(ctx.disk, right))
        throw Refused("access refused: the level " + LevelName(ctx.level) +
                      " may not do this (it needs " + LevelName(RequiredLevel(right)) + ")");
}

const char* ActionWord(SyncAction action) {
    switch (action) {
        case SyncAction::Send:
            return "send";
        case SyncAction::Replace:
            return "replace";
        case SyncAction::Continue:
            return "continue";
        case SyncAction::Move:
            return "move";
        case SyncAction::Delete:
            return "delete";
    }
    return "";
}

// One step of a plan as it is printed; folders have no size.
struct PlanLine {
    const char* Action;
    std::optional<int64_t> Size;
    std::string Path;
    std::string From;  // where a move comes from
};

std::vector<PlanLine> PlanLines(const SyncPlan& plan) {
    std::vector<PlanLine> lines;
    for (const std::string& folder : plan.NewFolders) lines.push_back({"mkdir", {}, folder, ""});
    for (const SyncStep& move : plan.Moves)
        lines.push_back({"move", move.Size, move.Path, move.From});
    for (const SyncStep& copy : plan.Copies)
        lines.push_back({ActionWord(copy.Action), copy.Size, copy.Path, ""});
    for (const SyncStep& gone : plan.Deletes)
        lines.push_back({"delete", gone.Size, gone.Path, gone.From});
    for (const DiskTreeFolder& folder : plan.OldFolders)
        lines.push_back({"rmdir", {}, folder.Path, ""});
    return lines;
}

// A line a step: "mkdir", "send", "replace", "continue", "move" (with the old path), "delete",
// "rmdir", or with json an array of them; what is left alone goes to standard error.
void PrintPlan(const SyncPlan& plan, const char* command, bool json) {
    std::vector<JsonObject> records;
    for (const PlanLine& line : PlanLines(plan)) {
        if (json) {
            JsonObject record;
            record.Text("action", line.Action);
            if (line.Size)
                record.Number("size", *line.Size);
            else
                record.Null("size");
            record.Text("path", line.Path);
            if (!line.From.empty()) record.Text("from", line.From);
            records.push_back(record);
            continue;
        }
        std::printf("%s\t%s\t%s%s\n", line.Action,
                    line.Size ? std::to_string(*line.Size).c_str() : "", line.Path.c_str(),
                    line.From.empty() ? "" : ("\t" + line.From).c_str());
    }
    if (json) PrintJsonArray(stdout, records);
    for (const std::string& skipped : plan.Skipped)
        std::fprintf(stderr, "tessra-cli %s: left alone: %s\n", command, skipped.c_str());
}

// With --json the plan's records say it all: no totals line.
void PrintTotals(const Context& ctx, const SyncPlan& plan, bool dryRun) {
    if (ctx.json) return;
    int64_t bytes = 0, sent = 0, replaced = 0;
    for (const SyncStep& copy : plan.Copies) {
        bytes += copy.Size;
        // An upload that goes on stores a file the disk does not hold whole yet.
        (copy.Action == SyncAction::Replace ? replaced : sent) += 1;
    }
    std::printf("%s%" PRId64 " new, %" PRId64 " replaced, %zu moved, %zu deleted, %" PRId64
                " unchanged, %" PRId64 " bytes to copy\n",
                dryRun ? "would do: " : "", sent, replaced, plan.Moves.size(), plan.Deletes.size(),
                plan.Unchanged, bytes);
}

const char* SkipReason(LocalSkip::Reason why) {
    switch (why) {
        case LocalSkip::Link:
            return "a symbolic link, not followed";
        case LocalSkip::Special:
            return "not a regular file (a FIFO, socket or device)";
        case LocalSkip::Unreadable:
            return "cannot be read (permission denied)";
    }
    return "";
}

// Each entry of a local tree left out, and why, on stderr (paths below the tree, after
// above); true when a file could not be read, which fails the command once the rest is done.
bool WarnSkipped(const char* command, const LocalTree& tree, const std::string& above = "") {
    bool unreadable = false;
    for (const LocalSkip& skip : tree.Skipped) {
        std::fprintf(stderr, "tessra-cli %s: skipped %s%s: %s\n", command, above.c_str(),
                     skip.Path.c_str(), SkipReason(skip.Why));
        unreadable |= skip.Why == LocalSkip::Unreadable;
    }
    return unreadable;
}

void Warn(const char* command, const std::vector<std::string>& failures) {
    for (const std::string& failure : failures)
        std::fprintf(stderr, "tessra-cli %s: %s\n", command, failure.c_str());
}

// What rm would delete: each file below with its size, then the folders, deepest first.
int PrintRemoval(Context& ctx, const DiskEntry& entry) {
    const std::string path = ctx.args[1];
    if (entry.File) {
        std::printf("delete\t%" PRId64 "\t%s\n", entry.File->Size, path.c_str());
        return ExitOk;
    }
    const DiskTree tree = ScanDisk(ctx.disk, *entry.Folder, ExcludeRules(), path);
    for (const DiskTreeFile& file : tree.Files)
        std::printf("delete\t%" PRId64 "\t%s\n", file.Size, file.Path.c_str());
    for (auto it = tree.Folders.rbegin(); it != tree.Folders.rend(); ++it)
        std::printf("rmdir\t\t%s\n", it->Path.c_str());
    std::printf("rmdir\t\t%s\n", path.c_str());
    return ExitOk;
}

// What mv would do, as sync prints a move: the new path, then the old one.
int PrintMove(Context& ctx, const DiskEntry& entry) {
    const std::string name = Shown(entry.File ? entry.File->Name : entry.Folder->Name);
    std::string target = ctx.args[2];
    if (!target.empty() && target.back() != '/') target += "/";
    if (entry.File) {
        std::printf("move\t%" PRId64 "\t%s\t%s\n", entry.File->Size, (target + name).c_str(),
                    ctx.args[1].c_str());
    } else {
        std::printf("move\t\t%s\t%s\n", (target + name).c_str(), ctx.args[1].c_str());
    }
    return ExitOk;
}

// ---- Commands ----

int New(Context& ctx) {
    if (fs::exists(ctx.diskPath)) throw Failure("'" + ctx.diskPath + "' already exists");
    if (ctx.options.count("--label")) ctx.disk.Label = ctx.options["--label"];
    ctx.disk.About = ctx.options["--about"];
    ctx.Save();
    return ExitOk;
}

const char* KindKey(int32_t kind) {
    switch (kind) {
        case ReadOnlyCopy:
            return "read-only-copy";
        case WritableCopy:
            return "writable-copy";
        default:
            return "normal";
    }
}

int Info(Context& ctx) {
    auto lock = ctx.disk.Lock();
    ctx.disk.SumQuota();
    if (ctx.json) {
        JsonObject info;
        info.Text("label", Shown(ctx.disk.Label))
            .Text("kind", KindKey(ctx.disk.Kind))
            .Time("created", ctx.disk.MakeDate)
            .Number("folders", ctx.disk.DirectoryCount())
            .Number("files", ctx.disk.FileCount())
            .Number("accounts", ctx.disk.ServerCount())
            .Number("total_quota", ctx.disk.TotalQuota)
            .Flag("recovery_copies", ctx.disk.Recovery.Set());
        if (ctx.disk.Recovery.Set())
            info.Number("recovery_generation", ctx.disk.Recovery.Generation);
        std::printf("%s\n", info.Json().c_str());
        return ExitOk;
    }
    std::printf(
        "Label\t%s\nKind\t%s\nMakeDate\t%s\nFolders\t%d\nFiles\t%d\nAccounts\t%d\n"
        "TotalQuota\t%" PRId64 "\n",
        Shown(ctx.disk.Label).c_str(), KindName(ctx.disk.Kind).c_str(),
        ctx.disk.MakeDate.DisplayText().c_str(), ctx.disk.DirectoryCount(), ctx.disk.FileCount(),
        ctx.disk.ServerCount(), ctx.disk.TotalQuota);
    if (ctx.disk.Recovery.Set())
        std::printf("Recovery\tcopies on up to 3 accounts, generation %" PRId64 "\n",
                    ctx.disk.Recovery.Generation);
    else
        std::printf("Recovery\toff: no passphrase, no copies\n");
    return ExitOk;
}

int Copy(Context& ctx) {
    ctx.diskPath = ctx.args[1];
    ctx.Save();
    return ExitOk;
}

// The trust levels, most trusted first, as scripts read them.
const char* TrustCode(int32_t trust) {
    static const char* const kCodes[] = {"full", "trusted", "unsure", "distrusted", "never"};
    return trust < 0 || trust > 4 ? "invalid" : kCodes[trust];
}

int Accounts(Context& ctx) {
    std::vector<JsonObject> records;
    for (int32_t i = 0; i < ctx.disk.ServerCount(); ++i) {
        const ZIB* zib = ctx.disk.GetZib(i);
        if (ctx.json) {
            records.push_back(JsonObject()
                                  .Number("index", i)
                                  .Text("host", Shown(zib->Host))
                                  .Text("user", Shown(zib->User))
                                  .Number("quota", zib->Quota)
                                  .Text("trust", TrustCode(zib->Trust))
                                  .Number("trust_level", zib->Trust)
                                  .Text("trust_text", TrustName(zib->Trust))
                                  .Text("folder", Shown(zib->PieceFolder()))
                                  .Time("surveyed", SurveyedAt(zib->Surveyed))
                                  .Number("up_rate", zib->UpRate)
                                  .Number("down_rate", zib->DownRate));
            continue;
        }
        const TDateTime surveyed = SurveyedAt(zib->Surveyed);
        std::printf("%d\t%s\t%s\t%" PRId64 "\t%s\t%s\t%s\t%s\n", i, Shown(zib->Host).c_str(),
                    Shown(zib->User).c_str(), zib->Quota, TrustName(zib->Trust).c_str(),
                    Shown(zib->PieceFolder()).c_str(),
                    surveyed.Value == 0 ? "-" : surveyed.DisplayText().c_str(),
                    BandwidthWord(zib->UpRate, zib->DownRate).c_str());
    }
    if (ctx.json) PrintJsonArray(stdout, records);
    return ExitOk;
}

// Where a new account's pieces go, told on stderr when it is not "/"; "/" when the account
// cannot be reached (its first check chooses again).
std::string ProposedFolder(const ZIB& account) {
    FTPCONTROLER ftp;
    ftp.Account = account;
    const FolderChoice choice = ChoosePieceFolder(ftp);
    ftp.DisConnect();
    if (!choice.Reached)
        std::fprintf(stderr,
                     "tessra-cli: warning: %s; its pieces go to \"/\" (--folder sets another)\n",
                     Shown(choice.Reason).c_str());
    else if (choice.Cause != FolderCause::RootIsOwn)
        std::fprintf(stderr, "%s\n", Shown(ChoiceText(choice)).c_str());
    return choice.Folder;
}

int AccountAdd(Context& ctx) {
    const std::string& host = ctx.args[1];
    const std::string& user = ctx.args[2];
    const int64_t quota = ParseQuota(ctx.args[3]);
    const int64_t trust = ParseInteger(ctx.args[4], "trust");
    if (trust < 0 || trust > 4) throw UsageError("TRUST is 0 (most trusted) to 4");
    ZIB added;
    added.Host = host;
    added.User = user;
    added.Quota = quota;
    added.Trust = static_cast<int32_t>(trust);
    added.RegisterDate = TDateTime::Now();
    if (FindServerAccount(ctx.disk, added) >= 0) throw Failure("동일한 서버가 이미 등록되었습니다");
    added.Password = FtpPassword(ctx);
    if (const auto typed = ctx.options.find("--folder"); typed != ctx.options.end()) {
        if (!NormalFolder(typed->second, added.Folder))
            throw UsageError("--folder takes an absolute folder on the server");
    } else {
        added.Folder = ProposedFolder(added);
    }
    *ctx.disk.AddZib() = added;
    ctx.Save();
    std::printf("%d\n", ctx.disk.ServerCount() - 1);
    return ExitOk;
}

// The account's new password, from where FTP passwords come from.
int AccountPasswd(Context& ctx) {
    const int64_t index = ParseInteger(ctx.args[1], "index");
    if (index < 0 || index >= ctx.disk.ServerCount()) throw Failure("no account " + ctx.args[1]);
    const std::string password = FtpPassword(ctx);
    {
        auto lock = ctx.disk.Lock();
        ctx.disk.GetZib(static_cast<int32_t>(index))->Password = password;
    }
    ctx.Save();
    return ExitOk;
}

// The account's own settings: --bwlimit, what all transfers to and from it move at most.
int AccountSet(Context& ctx) {
    const int64_t index = ParseInteger(ctx.args[1], "index");
    if (index < 0 || index >= ctx.disk.ServerCount()) throw Failure("no account " + ctx.args[1]);
    const auto rate = ctx.options.find("--bwlimit");
    if (rate == ctx.options.end()) throw UsageError("nothing to set: --bwlimit RATE");
    const auto [up, down] = ParseBandwidth(rate->second);
    {
        auto lock = ctx.disk.Lock();
        ZIB& account = *ctx.disk.GetZib(static_cast<int32_t>(index));
        // Every record of the server account: the side file keeps one row for them all.
        for (int32_t i = 0; i < ctx.disk.ServerCount(); ++i) {
            ZIB& other = *ctx.disk.GetZib(i);
            if (other.Host != account.Host || other.User != account.User) continue;
            other.UpRate = up;
            other.DownRate = down;
        }
    }
    ctx.Save();
    return ExitOk;
}

int AccountDel(Context& ctx) {
    const int64_t index = ParseInteger(ctx.args[1], "index");
    if (index < 0 || index >= ctx.disk.ServerCount()) throw Failure("no account " + ctx.args[1]);
    if (RemoveAccount(ctx.disk, static_cast<int32_t>(index)) != 0)
        throw Failure("사용중인계정이라 삭제할수 없습니다");
    ctx.Save();
    return ExitOk;
}

// Each account: log-in, piece folder, a probe stored, sized and deleted, and the room. An
// account that holds no piece and keeps them in "/" has its folder chosen first, as when added.
int AccountCheck(Context& ctx) {
    int result = ExitOk;
    bool chosen = false;
    for (int32_t i = 0; i < ctx.disk.ServerCount(); ++i) {
        ZIB* zib = ctx.disk.GetZib(i);
        FTPCONTROLER ftp;
        ftp.Account = *zib;
        if (zib->Folder.empty() && !AccountInUse(ctx.disk, i)) {
            const FolderChoice choice = ChoosePieceFolder(ftp);
            chosen |= !choice.Folder.empty();
            zib->Folder = ftp.Account.Folder = choice.Folder;
        }
        ftp.AllowListing(ListingAllowance(ctx.disk, ftp.Account));
        const tessra::AccountCheck check = CheckAccount(ftp);
        ftp.DisConnect();
        if (!check.Passed) result = ExitFailed;
        std::printf("%d\t%s\t%s\t%s\t%s", i, Shown(zib->Host).c_str(), Shown(zib->User).c_str(),
                    Shown(CheckText(check)).c_str(), Shown(check.Folder).c_str());
        if (check.Passed)
            std::printf("\t%" PRId64 "\t%" PRId64 "/%zu", check.Room, check.Entries,
                        check.ListingCap);
        std::printf("\n");
    }
    if (chosen) ctx.Save();
    return result;
}

int List(Context& ctx) {
    DIRECTORY* folder = FolderOf(ctx, ctx.args.size() > 1 ? ctx.args[1] : "");
    auto lock = ctx.disk.Lock();
    if (ctx.json) {
        std::vector<JsonObject> records;
        for (const auto& file : folder->Files)
            records.push_back(JsonObject()
                                  .Text("name", Shown(file->Name))
                                  .Text("type", "file")
                                  .Number("size", file->Size)
                                  .Time("modified", file->ChangeDate)
                                  .Time("created", file->MakeDate)
                                  .Text("about", Shown(file->About())));
        for (const auto& child : folder->Children)
            records.push_back(JsonObject()
                                  .Text("name", Shown(child->Name))
                                  .Text("type", "folder")
                                  .Null("size")
                                  .Time("modified", child->ChangeDate)
                                  .Time("created", child->MakeDate)
                                  .Text("about", Shown(child->About)));
        PrintJsonArray(stdout, records);
        return ExitOk;
    }
    for (const auto& file : folder->Files)
        std::printf("%s\t%" PRId64 "\t%s\t%s\t%s\t%s\n", Shown(file->Name).c_str(), file->Size,
                    PlainKindText(Shown(file->Name)).c_str(),
                    file->ChangeDate.DisplayText().c_str(), file->MakeDate.DisplayText().c_str(),
                    Shown(file->About()).c_str());
    for (const auto& child : folder->Children)
        std::printf("%s\t\tZibDisk 폴더\t%s\t%s\t%s\n", Shown(child->Name).c_str(),
                    child->ChangeDate.DisplayText().c_str(), child->MakeDate.DisplayText().c_str(),
                    Shown(child->About).c_str());
    return ExitOk;
}

int MakeFolder(Context& ctx) {
    auto [parent, name] = NewEntryOf(ctx, ctx.args[1]);
    CheckNewName(ctx, *parent, name, ctx.args[1]);
    ctx.disk.NewDirectory(name, parent);
    ctx.Save();
    return ExitOk;
}

// Every LOCAL is checked before any job starts. With two or more arguments after DISK the
// last one is FOLDER. The files go in one job, each folder in one of its own, without what
// the excludes and its .tessraignore files leave out.
int Put(Context& ctx) {
    const bool dryRun = ctx.options.contains("--dry-run");
    const size_t locals = ctx.args.size() > 2 ? ctx.args.size() - 2 : 1;
    const std::string folderPath = ctx.args.size() > 2 ? ctx.args.back() : "";
    DIRECTORY* folder = FolderOf(ctx, folderPath);
    SyncPlan plan;  // what a dry run prints, disk paths below FOLDER
    std::vector<std::vector<FileUpload>> trees;
    std::vector<FileUpload> files;
    std::set<std::string> names;
    bool unreadable = false;  // a file of a tree could not be read: the others go
    for (size_t i = 1; i <= locals; ++i) {
        const fs::path local = fs::absolute(ctx.args[i]).lexically_normal();
        const fs::path named = local.has_filename() ? local : local.parent_path();
        std::error_code ec;
        if (!fs::exists(named, ec)) throw Failure("no local file or folder '" + ctx.args[i] + "'");
        const std::string name = named.filename().string();
        if (!names.insert(name).second) throw Failure("'" + name + "' is given twice");
        if (fs::is_directory(named, ec)) {
            ExcludeRules rules = RulesOf(ctx);
            const LocalTree tree = ScanLocal(named.string(), rules);
            if (!tree.Unread.empty()) throw Failure(tree.Unread.front());
            unreadable |= WarnSkipped("put", tree, name + "/");
            std::vector<std::string> below{name};
            for (const std::string& sub : tree.Folders) below.push_back(name + "/" + sub);
            for (const std::string& sub : below)
                if (!FolderAt(ctx.disk, folderPath + "/" + sub)) plan.NewFolders.push_back(sub);
            std::vector<FileUpload> uploads;
            for (const LocalFile& file : tree.Files) {
                const std::string path = name + "/" + file.Path;
                const bool taken = EntryAt(ctx.disk, folderPath + "/" + path).File != nullptr;
                plan.Copies.push_back({taken ? SyncAction::Replace : SyncAction::Send, path, "",
                                       file.Size, nullptr, file.Time});
                if (dryRun) continue;
                const size_t slash = path.rfind('/');
                DIRECTORY* into = MakeDiskFolders(ctx.disk, folder, path.substr(0, slash));
                if (!into) throw Failure("'" + path + "' cannot be made on the disk");
                uploads.push_back(
                    {(named / file.Path).string(), into, path.substr(slash + 1), true});
            }
            if (dryRun) continue;
            // Its folders, empty ones too.
            for (const std::string& sub : plan.NewFolders)
                if (sub == name || sub.compare(0, name.size() + 1, name + "/") == 0)
                    if (!MakeDiskFolders(ctx.disk, folder, sub))
                        throw Failure("'" + sub + "' cannot be made on the disk");
            if (!uploads.empty()) trees.push_back(std::move(uploads));
            continue;
        }
        // A FIFO or a device would block the job while it holds the disk's lock.
        if (!fs::is_regular_file(named, ec))
            throw Failure("'" + ctx.args[i] + "' is neither a regular file nor a folder");
        if (ctx.disk.FindUniteFile(name, folder))
            throw Failure("'" + name + "' is already on the disk: rm it first, or reupload it");
        CheckNewName(ctx, *folder, name, name);
        const auto size = static_cast<int64_t>(fs::file_size(named, ec));
        plan.Copies.push_back({SyncAction::Send, name, "", size, nullptr, 0});
        files.push_back(FileUpload{named.string(), folder, name});
    }
    if (dryRun) {
        PrintPlan(plan, "put", ctx.json);
        return ExitOk;
    }
    std::vector<TransferRequest> requests;
    for (auto& tree : trees) requests.push_back(TogetherUpload(std::move(tree)));
    if (!files.empty()) requests.push_back(TogetherUpload(std::move(files)));
    ctx.Save();
    const int result = requests.empty() ? ExitOk : RunJobs(ctx, std::move(requests));
    ctx.Save();
    return unreadable ? ExitFailed : result;
}

// Every PATH is checked before any job starts; the last argument is LOCALDIR. A local file
// that holds the recorded content already (size and hash) is left as it is; the others come
// in one job.
int Get(Context& ctx) {
    const bool dryRun = ctx.options.contains("--dry-run");
    const fs::path localDir = ctx.args.back();
    std::error_code ec;
    if (!fs::is_directory(localDir, ec)) throw Failure("no local folder '" + ctx.args.back() + "'");
    DiskTree wanted;  // paths below LOCALDIR
    std::set<std::string> names;
    for (size_t i = 1; i + 1 < ctx.args.size(); ++i) {
        DiskEntry entry = EntryOf(ctx, ctx.args[i]);
        if (entry.Folder == ctx.disk.Root()) throw UsageError("get a file or a folder below Root");
        // The local name comes from the disk file: it must not lead out of LOCALDIR.
        const std::string localName = Shown(entry.File ? entry.File->Name : entry.Folder->Name);
        if (!IsSafeName(localName)) throw Failure(Shown(UnsafeNameStatus(localName)));
        if (!names.insert(localName).second) throw Failure("'" + localName + "' is given twice");
        if (entry.File) {
            wanted.Files.push_back(DiskFileOf(ctx.disk, *entry.File, localName));
            continue;
        }
        DiskTree tree = ScanDisk(ctx.disk, *entry.Folder, RulesOf(ctx), localName);
        if (!tree.Unsafe.empty()) throw Failure(Shown(UnsafeNameStatus(tree.Unsafe.front())));
        wanted.Folders.push_back({localName, entry.Folder});
        for (auto& folder : tree.Folders) wanted.Folders.push_back(folder);
        for (auto& file : tree.Files) wanted.Files.push_back(file);
    }
    const SyncPlan plan = PlanGet(localDir.string(), wanted);
    for (const std::string& kept : plan.Kept)
        if (!ctx.json)
            std::printf("kept\t%s\tholds the recorded content already\n", kept.c_str());
    if (dryRun) {
        PrintPlan(plan, "get", ctx.json);
        return ExitOk;
    }
    const std::vector<std::string> failures = ApplyLocally(localDir.string(), plan);
    if (!failures.empty()) throw Failure(failures.front());
    const std::vector<DiskFileDownload> downloads = DownloadsOf(localDir.string(), plan);
    return downloads.empty() ? ExitOk : RunJob(ctx, TogetherDownload(downloads));
}

int Remove(Context& ctx) {
    DiskEntry entry = EntryOf(ctx, ctx.args[1]);
    if (entry.Folder == ctx.disk.Root()) throw UsageError("Root cannot be removed");
    if (ctx.options.contains("--dry-run")) return PrintRemoval(ctx, entry);
    // The disk file forgets the pieces before they go: a kill leaves strays, not a broken file.
    const auto save = [&ctx] { ctx.Save(); };
    const Removal removal =
        entry.File ? DeleteUniteFile(ctx.disk, entry.File->Name, entry.File->Directory, save)
                   : DeleteDirectory(ctx.disk, entry.Folder, save);
    if (removal != Removal::Done) throw Failure("'" + ctx.args[1] + "' is in use");
    return ExitOk;
}

int Move(Context& ctx) {
    DiskEntry entry = EntryOf(ctx, ctx.args[1]);
    DIRECTORY* target = FolderOf(ctx, ctx.args[2]);
    const bool dryRun = ctx.options.contains("--dry-run");
    switch (dryRun ? CheckMove(ctx.disk, entry, *target) : MoveEntry(ctx.disk, entry, *target)) {
        case MoveCheck::Root:
            throw UsageError("Root cannot be moved");
        case MoveCheck::IntoItself:
            throw Failure("a folder cannot move into itself");
        case MoveCheck::Taken:
            throw Failure("'" + Shown(entry.File ? entry.File->Name : entry.Folder->Name) +
                          "' already exists in '" + ctx.args[2] + "'");
        case MoveCheck::Ok:
            break;
    }
    if (dryRun) return PrintMove(ctx, entry);
    ctx.Save();
    return ExitOk;
}

// The pieces in file order, then the parity pieces ("P" and the shard).
int Pieces(Context& ctx) {
    UNITEFILE* file = FileOf(ctx, ctx.args[1]);
    std::vector<JsonObject> records;
    auto show = [&](const std::string& label, int32_t zibIndex, const std::string& name,
                    int64_t size) {
        const ZIB* zib = ctx.disk.GetZib(zibIndex);
        if (ctx.json) {
            const bool parity = label[0] == 'P';
            records.push_back(JsonObject()
                                  .Number(parity ? "parity_shard" : "piece",
                                          std::stoll(label.substr(parity ? 1 : 0)))
                                  .Text("host", zib ? Shown(zib->Host) : "")
                                  .Text("user", zib ? Shown(zib->User) : "")
                                  .Text("name", Shown(name))
                                  .Number("size", size));
            return;
        }
        std::printf("%s\t%s\t%s\t%s\t%" PRId64 "\n", label.c_str(),
                    zib ? Shown(zib->Host).c_str() : "", zib ? Shown(zib->User).c_str() : "",
                    Shown(name).c_str(), size);
    };
    for (int32_t i = 0; i < file->ZibCount(); ++i)
        show(std::to_string(i), file->Zibs[i]->ZibIndex, file->Zibs[i]->Name(),
             file->Zibs[i]->Size);
    for (const ParityPiece& piece : file->Parity())
        show("P" + std::to_string(piece.Shard), piece.ZibIndex, piece.Name, piece.Size);
    if (ctx.json) PrintJsonArray(stdout, records);
    return ExitOk;
}

// The share of the pieces read so far, on standard error when it is a terminal.
ReadProgress ShowReading(const std::string& what) {
    if (!isatty(STDERR_FILENO)) return {};
    return [what, shown = -1](int64_t done, int64_t total) mutable {
        const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
        if (percent == shown) return;
        shown = percent;
        std::fprintf(stderr, "\r%s %d%%\033[K", what.c_str(), percent);
        if (done >= total) std::fprintf(stderr, "\r\033[K");
    };
}

std::string ShownPath(const UNITEFILE& file) {
    return Shown(file.Path + file.Name);
}

// What verify found of one piece, for the lines and the JSON alike.
struct VerifiedPiece {
    std::string Label;      // its number, or "P" and the parity shard
    const char* State;      // "ok", "bad", "differs", "no-hash", "unread"
    const char* Word;       // the line's word: "정상", "X", "내용 다름", "해시 없음"
    std::string Reason;
};

VerifiedPiece FromSizes(const std::string& label, const PieceCheck& piece) {
    return {label, piece.Ok ? "ok" : piece.Differs ? "differs" : "bad", piece.Ok ? "정상" : "X",
            piece.Reason};
}

const char* ContentState(PieceContent content) {
    switch (content) {
        case PieceContent::Same:
            return "ok";
        case PieceContent::Changed:
            return "differs";
        case PieceContent::NoHash:
            return "no-hash";
        case PieceContent::Unread:
            break;
    }
    return "unread";
}

// A redundant file's standing: "ok", "degraded" (readable, short of parity) or "lost".
const char* RedundancyCode(const RedundancyVerdict& verdict) {
    return verdict.Whole ? "ok" : verdict.Readable ? "degraded" : "lost";
}

// One line per piece, then the verdict's lines; with --json one object: the file, whether it
// is whole (and its contents were read), the verdict's code and its words, and its pieces.
int PrintVerified(Context& ctx, const UNITEFILE& file, const std::vector<VerifiedPiece>& pieces,
                  bool whole, bool contents, const char* code,
                  const std::vector<std::string>& verdict) {
    if (ctx.json) {
        std::vector<JsonObject> records;
        for (const VerifiedPiece& piece : pieces) {
            JsonObject record;
            if (piece.Label.starts_with("P"))
                record.Text("kind", "parity").Number("shard", std::stoll(piece.Label.substr(1)));
            else
                record.Text("kind", "data").Number("piece", std::stoll(piece.Label));
            records.push_back(record.Text("state", piece.State).Text("reason", Shown(piece.Reason)));
        }
        JsonObject result;
        result.Text("path", CommandPath(file))
            .Number("size", file.Size)
            .Flag("whole", whole)
            .Flag("contents_checked", contents)
            .Text("verdict", code)
            .Text("text", verdict.front())
            .Records("pieces", records);
        std::printf("%s\n", result.Json().c_str());
    } else {
        for (const VerifiedPiece& piece : pieces)
            std::printf("%s\t%s\t%s\n", piece.Label.c_str(), piece.Word, Shown(piece.Reason).c_str());
        for (const std::string& line : verdict) std::printf("%s\n", line.c_str());
    }
    return whole ? ExitOk : ExitFailed;
}

// One line per piece ("정상", "내용 다름", "해시 없음", or "X" and why it was not read), then the
// verdict: "정상" only when every piece was read and matched its hash.
int VerifyContents(Context& ctx, const UNITEFILE& file) {
    ConnectionPool connections;
    const std::vector<ContentCheck> checks =
        CheckPieceContents(connections, CopyPieces(ctx.disk, file), ShowReading(ShownPath(file)));
    std::vector<VerifiedPiece> pieces;
    for (size_t i = 0; i < checks.size(); ++i)
        pieces.push_back({std::to_string(i), ContentState(checks[i].Content),
                          ContentWord(checks[i].Content), checks[i].Reason});
    const ContentVerdict verdict = JudgeContents(checks);
    return PrintVerified(ctx, file, pieces, verdict.Readable, true, ContentState(verdict.Content),
                         {Shown(verdict.Text)});
}

// Per piece, then per parity piece ("P" and its shard), "정상" or "X" and why, then the file's
// standing against the disk's redundancy.
int VerifyRedundancy(Context& ctx, const UNITEFILE& file, const RedundancyCheck& check,
                     bool contents) {
    std::vector<VerifiedPiece> pieces;
    for (size_t i = 0; i < check.Data.Pieces.size(); ++i)
        pieces.push_back(FromSizes(std::to_string(i), check.Data.Pieces[i]));
    for (size_t p = 0; p < check.Parity.Pieces.size(); ++p)
        pieces.push_back(
            FromSizes("P" + std::to_string(file.Parity()[p].Shard), check.Parity.Pieces[p]));
    return PrintVerified(ctx, file, pieces, check.Verdict.Whole, contents,
                         RedundancyCode(check.Verdict), {check.Verdict.Text()});
}

// One line per piece ("정상" or "X" and why), then the verdict; with --deep, once the sizes
// hold, every piece is read and compared with its recorded hash.
int Verify(Context& ctx) {
    const UNITEFILE* file = FileOf(ctx, ctx.args[1]);
    const bool deep = ctx.options.contains("--deep");
    if (!file->Parity().empty() || ctx.disk.Redundancy > 0) {
        // A piece whose bytes differ is as lost as a missing one: one verdict for both.
        const RedundancyCheck check =
            CheckRedundancy(ctx.disk, *file, deep ? PieceScrutiny::Contents : PieceScrutiny::Sizes);
        return VerifyRedundancy(ctx, *file, check, deep);
    }
    const FileCheck check = CheckUniteFile(ctx.disk, *file);
    if (deep && check.Whole()) return VerifyContents(ctx, *file);
    std::vector<VerifiedPiece> pieces;
    for (size_t i = 0; i < check.Pieces.size(); ++i)
        pieces.push_back(FromSizes(std::to_string(i), check.Pieces[i]));
    if (!check.Whole())
        return PrintVerified(
            ctx, *file, pieces, false, false, "bad",
            {"에러 - 업로드된 파일이 잘못되었습니다. (" + Shown(check.Reason()) + ")"});
    return PrintVerified(ctx, *file, pieces, true, false, "ok",
                         {"정상", "내용은 검사하지 않았습니다 (verify --deep)"});
}

// Each file's SHA-256 as recorded, as sha256sum prints it ("<hex>  <name>"), so that a local
// copy can be checked with sha256sum -c.
int Sum(Context& ctx) {
    int result = ExitOk;
    std::vector<JsonObject> records;
    for (size_t i = 1; i < ctx.args.size(); ++i) {
        const UNITEFILE* file = FileOf(ctx, ctx.args[i]);
        if (file->Sha256.empty()) {
            std::fprintf(stderr, "tessra-cli sum: %s: 해시 없음\n", ctx.args[i].c_str());
            result = ExitFailed;
            continue;
        }
        if (ctx.json)
            records.push_back(
                JsonObject().Text("path", ctx.args[i]).Text("sha256", HexOf(file->Sha256)));
        else
            std::printf("%s  %s\n", HexOf(file->Sha256).c_str(), Shown(file->Name).c_str());
    }
    if (ctx.json) PrintJsonArray(stdout, records);
    return result;
}

// The files of the PATHs given (a folder: every file below it), or of the whole disk.
std::vector<UNITEFILE*> FilesNamed(Context& ctx) {
    std::vector<UNITEFILE*> files;
    if (ctx.args.size() == 1) FilesBelow(*ctx.disk.Root(), files);
    for (size_t i = 1; i < ctx.args.size(); ++i) {
        const DiskEntry entry = EntryOf(ctx, ctx.args[i]);
        if (entry.File)
            files.push_back(entry.File);
        else
            FilesBelow(*entry.Folder, files);
    }
    return files;
}

// Files stored before hashes were kept, or by another program: their pieces are read as the
// servers hold them now, and those bytes are trusted from then on. Files hashed already are
// left as they are.
int Hash(Context& ctx) {
    int result = ExitOk;
    ConnectionPool connections;
    for (UNITEFILE* file : FilesNamed(ctx)) {
        if (!LacksHashes(ctx.disk, *file)) continue;
        // Its pieces hold sealed bytes, whose hash is not its own.
        if (file->Sealed()) {
            std::printf("%s\t봉인된 파일 - 해시를 기록하지 않습니다\n", ShownPath(*file).c_str());
            result = ExitFailed;
            continue;
        }
        const std::vector<PieceCopy> pieces = CopyPieces(ctx.disk, *file);
        const FoundHashes found =
            HashAsFound(connections, pieces, file->Size, ShowReading(ShownPath(*file)));
        if (RecordFoundHashes(ctx.disk, *file, pieces, found)) {
            std::printf("%s\t해시 기록 - 서버에 있는 내용을 그대로 믿습니다\n",
                        ShownPath(*file).c_str());
        } else {
            std::printf("%s\t%s\n", ShownPath(*file).c_str(), Shown(found.Failure).c_str());
            result = ExitFailed;
        }
    }
    ctx.Save();
    return result;
}

// The source comes from the command line only: a disk file handed over by someone else could
// name any local file (a private key) to be sent to its servers.
int Reupload(Context& ctx) {
    UNITEFILE* file = FileOf(ctx, ctx.args[1]);
    int result = RunJob(ctx, FileUpload{ctx.args[2], file->Directory, file->Name});
    ctx.Save();
    return result;
}

int Find(Context& ctx) {
    if (ctx.json) {
        std::vector<JsonObject> records;
        for (const UNITEFILE* file : FindUniteFiles(ctx.disk, ctx.args[1]))
            records.push_back(JsonObject()
                                  .Text("name", Shown(file->Name))
                                  .Text("folder", Shown(file->Path))
                                  .Number("size", file->Size));
        PrintJsonArray(stdout, records);
        return ExitOk;
    }
    for (const UNITEFILE* file : FindUniteFiles(ctx.disk, ctx.args[1]))
        std::printf("%s\t%s\t%" PRId64 "\n", Shown(file->Name).c_str(), Shown(file->Path).c_str(),
                    file->Size);
    return ExitOk;
}

// The accounts the clean names: indexes, or every one with --all.
std::vector<int32_t> AccountsToClean(const Context& ctx) {
    const bool all = ctx.options.count("--all") > 0;
    if (all == (ctx.args.size() > 1)) throw UsageError("give account indexes or --all");
    std::vector<int32_t> indexes;
    for (size_t i = 1; i < ctx.args.size(); ++i) {
        const int64_t index = ParseInteger(ctx.args[i], "index");
        if (index < 0 || index >= ctx.disk.ServerCount())
            throw Failure("no account " + ctx.args[i]);
        indexes.push_back(static_cast<int32_t>(index));
    }
    if (all)
        for (int32_t i = 0; i < ctx.disk.ServerCount(); ++i) indexes.push_back(i);
    return indexes;
}

void PrintStrays(const std::vector<StrayEntry>& entries) {
    for (const StrayEntry& entry : entries) {
        const std::string kind =
            entry.IsFolder ? "folder\t" + std::to_string(entry.Items) : std::string("file\t");
        std::printf("%s\t%s%s\n", Shown(entry.Name).c_str(), kind.c_str(),
                    entry.PieceName ? "\t.ZIB" : "");
    }
}

// Whether the user agrees to delete count entries: asked on a terminal only.
bool AgreesToDelete(size_t count) {
    if (!isatty(STDIN_FILENO))
        throw UsageError("deletes nothing unasked: give --yes, or run it on a terminal");
    std::printf("%zu개 항목을 지웁니다. 계속하시겠습니까? [y/N] ", count);
    std::fflush(stdout);
    std::string answer;
    std::getline(std::cin, answer);
    return answer == "y" || answer == "Y" || answer == "yes";
}

// Lists what goes from every account named, then deletes it once agreed. Without --everything
// only what this program leaves goes: the files of a site or another program sharing the
// account stay.
int Clean(Context& ctx) {
    const bool dryRun = ctx.options.count("--dry-run") > 0;
    const StrayScope scope =
        ctx.options.count("--everything") > 0 ? StrayScope::Everything : StrayScope::Leftovers;
    FTPCONTROLER ftp;
    bool whole = true;
    std::vector<std::pair<ZIB, std::vector<StrayEntry>>> plans;
    size_t count = 0;
    for (int32_t index : AccountsToClean(ctx)) {
        const ZIB* zib = ctx.disk.GetZib(index);
        std::printf("%s-%s 지울 항목:\n", Shown(zib->Host).c_str(), Shown(zib->User).c_str());
        StrayListing strays = ListStrays(ctx.disk, ftp, index, scope);
        if (!strays.Listed) {
            std::printf("건너뜀: %s\n", Shown(strays.Reason).c_str());
            whole = false;
            continue;
        }
        PrintStrays(strays.Entries);
        count += strays.Entries.size();
        if (!strays.Entries.empty()) plans.emplace_back(*zib, std::move(strays.Entries));
    }
    if (dryRun) return whole ? ExitOk : ExitFailed;
    if (count > 0 && ctx.options.count("--yes") == 0 && !AgreesToDelete(count)) {
        std::printf("취소\n");
        return ExitFailed;
    }
    for (const auto& [account, entries] : plans) {
        std::printf("%s-%s 청소중..\n", Shown(account.Host).c_str(), Shown(account.User).c_str());
        ftp.Account = account;
        const CleanResult result = DeleteStrays(ctx.disk, ftp, entries);
        if (!result.Cleaned) std::printf("건너뜀: %s\n", Shown(result.Reason).c_str());
        if (result.Failed > 0) std::printf("삭제하지 못한 항목: %d\n", result.Failed);
        whole = whole && result.Cleaned && result.Failed == 0;
    }
    if (whole) std::printf("청소완료\n");
    return whole ? ExitOk : ExitFailed;
}

// Seconds from the environment variable, else fallback.
std::chrono::milliseconds SecondsFrom(const char* variable, double fallback) {
    const char* text = std::getenv(variable);
    const double seconds = text ? std::atof(text) : fallback;
    return std::chrono::milliseconds(static_cast<int64_t>(std::max(seconds, 0.001) * 1000));
}

// A writable mount holds the disk file's lock from before it is read until the last upload
// is saved. The password comes from TESSRA_DISK_PASSWORD.
int Mount(Context& ctx) {
    const bool readOnly = ctx.options.contains("--read-only");
    if (!readOnly) ctx.Hold();
    if (const char* password = std::getenv("TESSRA_DISK_PASSWORD"))
        setenv("TESSRA_PASSWORD", password, 1);
    OpenDisk(ctx);
    if (!Allows(ctx.disk, DiskCommand::MountDisk))
        throw Refused("access refused: the level " + LevelName(ctx.level) +
                      " may not see the disk's files (set TESSRA_DISK_PASSWORD)");
    MountSettings settings;
    settings.MountPoint = fs::absolute(ctx.args[1]).string();
    settings.DiskPath = fs::absolute(ctx.diskPath).string();
    settings.ReadOnly = readOnly;
    settings.AllowOther = ctx.options.contains("--allow-other");
    settings.WritebackCache = ctx.options.contains("--writeback");
    settings.SpoolFolder = DefaultSpoolFolder();
    settings.Timeout = SecondsFrom("TESSRA_FTP_TIMEOUT", 30);
    if (ctx.disk.SealKey.Set())
        settings.SealKey = std::make_shared<const SecretBytes>(DiskSealKey(ctx.disk));
    settings.Save = [&ctx] { ctx.Save(); };
    return RunMount(ctx.disk, settings) == 0 ? ExitOk : ExitFailed;
}

// Secret's answer in guarded memory, the string it came in wiped; empty when none.
SecretBytes GuardedSecret(const char* variable, const char* prompt) {
    std::string typed = Secret({}, variable, prompt).value_or("");
    SecretBytes secret(typed);
    WipeString(typed);
    return secret;
}

// A new passphrase: from the variable, or typed twice on the terminal.
SecretBytes NewPassphrase(const char* variable = "TESSRA_RECOVERY_PASSPHRASE",
                          const char* prompt = "Recovery passphrase: ") {
    SecretBytes passphrase = GuardedSecret(variable, prompt);
    if (passphrase.Empty()) throw Failure(std::string("no passphrase given (") + variable + ")");
    if (!std::getenv(variable) && isatty(STDIN_FILENO) &&
        GuardedSecret(variable, "Again: ") != passphrase)
        throw Failure("the two passphrases differ");
    return passphrase;
}

// The key is derived here, once; every later save encrypts with it without asking. --off
// records that copies stop before it deletes them.
int Recovery(Context& ctx) {
    if (ctx.options.contains("--off")) {
        {
            auto lock = ctx.disk.Lock();
            ctx.disk.Recovery.TurnOff();
        }
        ctx.Save();
        const CopyReport report = DeleteCopies(ctx.disk);
        for (const std::string& failure : report.Failures)
            std::fprintf(stderr, "tessra-cli recovery: copy not deleted on %s\n",
                         ToUtf8(failure).c_str());
        return report.Failures.empty() ? ExitOk : ExitFailed;
    }
    RecoveryKey key = MakeRecoveryKey(NewPassphrase().View(), RecoveryCost());
    {
        auto lock = ctx.disk.Lock();
        key.Generation = ctx.disk.Recovery.Generation;
        ctx.disk.Recovery = key;
    }
    ctx.Save();
    return ExitOk;
}

// Files already stored keep the redundancy they were stored with.
int Redundancy(Context& ctx) {
    if (ctx.args.size() == 1) {
        std::printf("%d\n", ctx.disk.Redundancy);
        return ExitOk;
    }
    const int64_t accounts = ParseInteger(ctx.args[1], "redundancy");
    if (accounts < 0 || accounts > kMostRedundancy)
        throw UsageError("redundancy is 0 to " + std::to_string(kMostRedundancy));
    ctx.disk.Redundancy = static_cast<int32_t>(accounts);
    ctx.Save();
    return ExitOk;
}

// The disk key of a sealed disk, opened with its passphrase (TESSRA_SEAL_PASSPHRASE or typed)
// when one wraps it.
SecretBytes DiskSealKey(const ZIBDISK& disk) {
    const StoredSealKey stored = [&] {
        auto lock = disk.Lock();
        return disk.SealKey;
    }();
    const SecretBytes passphrase = stored.Wrapped()
                                       ? GuardedSecret("TESSRA_SEAL_PASSPHRASE",
                                                       "Disk key passphrase: ")
                                       : SecretBytes();
    try {
        return OpenSealKey(stored, passphrase.View());
    } catch (const SealError& e) {
        throw Failure(e.what());
    }
}

// Files stored from now on are sealed, or stored in the clear; those stored before stay as they
// are. The disk key is made at the first "on" and kept when sealing is turned off, as files
// sealed under it still need it. --passphrase wraps it under a new passphrase.
int Seal(Context& ctx) {
    if (ctx.args.size() == 1) {
        auto lock = ctx.disk.Lock();
        std::printf("%s%s\n", ctx.disk.Sealed ? "on" : "off",
                    ctx.disk.SealKey.Wrapped() ? " (disk key under a passphrase)" : "");
        return ExitOk;
    }
    const std::string& state = ctx.args[1];
    if (state != "on" && state != "off") throw UsageError("seal is on or off");
    const bool wrap = ctx.options.contains("--passphrase");
    if (state == "on" && (wrap || !ctx.disk.SealKey.Set())) {
        const SecretBytes key = ctx.disk.SealKey.Set() ? DiskSealKey(ctx.disk) : NewSealKey();
        const StoredSealKey stored =
            wrap
                ? WrapSealKey(key,
                              NewPassphrase("TESSRA_SEAL_PASSPHRASE", "Disk key passphrase: ").View(),
                              RecoveryCost().OpsLimit, RecoveryCost().MemLimit)
                : StoreSealKey(key);
        auto lock = ctx.disk.Lock();
        ctx.disk.SealKey = stored;
    } else if (wrap) {
        throw UsageError("--passphrase goes with on");
    }
    {
        auto lock = ctx.disk.Lock();
        ctx.disk.Sealed = state == "on";
    }
    ctx.Save();
    return ExitOk;
}

int Recover(Context& ctx) {
    for (const std::string& path : {ctx.diskPath, SideFilePath(ctx.diskPath)})
        if (fs::exists(path)) throw Failure("'" + path + "' already exists");
    ZIB account;
    account.Host = ctx.args[1];
    account.User = ctx.args[2];
    account.Password = FtpPassword(ctx);
    const SecretBytes passphrase =
        GuardedSecret("TESSRA_RECOVERY_PASSPHRASE", "Recovery passphrase: ");
    if (passphrase.Empty()) throw Failure("no recovery passphrase given");
    MapFiles map;
    try {
        map = RecoverNewest(account, passphrase.View(), ctx.diskPath);
        WriteRecoveredFiles(map, ctx.diskPath);
    } catch (const RecoveryError& e) {
        throw Failure(ToUtf8(e.what()));
    }
    std::printf("generation\t%" PRId64 "\ntime\t%s\n", map.Generation,
                CopyTimeText(map.Time).c_str());
    return ExitOk;
}

// Stores the files again through the core's repair run, one line per file it tried or could
// not read: the file and its standing after ("복구 실패" when it could not be stored again).
// True when every file is whole at the disk's redundancy.
bool StoreAgain(Context& ctx, const std::vector<UNITEFILE*>& files, RepairChoice choice,
                PieceScrutiny scrutiny = PieceScrutiny::Sizes) {
    bool whole = true;
    WithJobs(ctx, [&](TRANSMITMANAGER& manager) {
        RepairRun run(manager, files, choice, scrutiny);
        run.Run([&](const RepairOutcome& outcome) {
            ctx.Save();
            whole = whole && outcome.Whole;
            if (outcome.Tried || !outcome.Whole)
                std::printf("%s\t%s\n", Shown(outcome.Path).c_str(), outcome.Text.c_str());
        });
    });
    return whole;
}

// Below Root and "/"-separated, as the commands take paths.
std::string CommandPath(const UNITEFILE& file) {
    std::string path = ShownPath(file);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path.substr(path.find('/') + 1);
}

// What a repair would store again, with each file's standing; what it cannot read any more
// goes to standard error. The pieces are checked, nothing is written.
bool PrintRepairs(Context& ctx, PieceScrutiny scrutiny) {
    bool whole = true;
    for (const UNITEFILE* file : FilesNamed(ctx)) {
        const RedundancyVerdict verdict = CheckRedundancy(ctx.disk, *file, scrutiny).Verdict;
        whole = whole && verdict.Whole;
        if (verdict.Readable && !verdict.Whole)
            std::printf("replace\t%" PRId64 "\t%s\t%s\n", file->Size, CommandPath(*file).c_str(),
                        verdict.Text().c_str());
        else if (!verdict.Readable)
            std::fprintf(stderr, "tessra-cli repair: left alone: %s: %s\n",
                         CommandPath(*file).c_str(), verdict.Text().c_str());
    }
    return whole;
}

// Every file named (or every file) that is not whole at the disk's redundancy is stored again;
// one that cannot be read any more is only reported. --deep reads every piece first, so that
// one whose bytes changed is rebuilt too.
int Repair(Context& ctx) {
    const bool deep = ctx.options.contains("--deep");
    const PieceScrutiny scrutiny = deep ? PieceScrutiny::Contents : PieceScrutiny::Sizes;
    const bool whole = ctx.options.contains("--dry-run")
                           ? PrintRepairs(ctx, scrutiny)
                           : StoreAgain(ctx, FilesNamed(ctx), RepairChoice::NotWhole, scrutiny);
    if (!deep) std::fprintf(stderr, "내용은 검사하지 않았습니다 (repair --deep)\n");
    return whole ? ExitOk : ExitFailed;
}

// Every file named (or every file) stored otherwise than the disk's seal setting now says is
// stored again so, each new copy whole and recorded before the old pieces go.
int Reseal(Context& ctx) {
    std::vector<UNITEFILE*> files;
    for (UNITEFILE* file : FilesNamed(ctx))
        if (file->Sealed() != ctx.disk.Sealed) files.push_back(file);
    if (ctx.options.contains("--dry-run")) {
        for (const UNITEFILE* file : files)
            std::printf("%s\t%" PRId64 "\t%s\n", ctx.disk.Sealed ? "seal" : "unseal", file->Size,
                        CommandPath(*file).c_str());
        return ExitOk;
    }
    return files.empty() || StoreAgain(ctx, files, RepairChoice::Every) ? ExitOk : ExitFailed;
}

// Moves every piece off the account, so that it can be removed: its quota becomes 0, which
// no upload takes, and every file with a piece there is stored again elsewhere.
int Drain(Context& ctx) {
    const int64_t index = ParseInteger(ctx.args[1], "index");
    if (index < 0 || index >= ctx.disk.ServerCount()) throw Failure("no account " + ctx.args[1]);
    const auto account = static_cast<int32_t>(index);
    if (ctx.options.contains("--dry-run")) {
        for (const UNITEFILE* file : FilesOnAccount(ctx.disk, account))
            std::printf("replace\t%" PRId64 "\t%s\n", file->Size, CommandPath(*file).c_str());
        return ExitOk;
    }
    ctx.disk.GetZib(account)->Quota = 0;
    ctx.Save();
    StoreAgain(ctx, FilesOnAccount(ctx.disk, account), RepairChoice::Every);
    if (AccountInUse(ctx.disk, account)) {
        std::printf("pieces are still on account %d\n", account);
        return ExitFailed;
    }
    // Its recovery copy goes once the others hold the latest: account-del would leave it,
    // every password in it, where no clean reaches.
    if (ctx.disk.Recovery.Set()) {
        const ZIB drained = *ctx.disk.GetZib(account);
        if (!ctx.LeaveCopies(drained)) return ExitFailed;
        const CopyReport report = DeleteCopies({drained});
        Warn("drain", report.Failures);
        if (!report.Failures.empty()) return ExitFailed;
    }
    std::printf("account %d holds no piece (account-del removes it)\n", account);
    return ExitOk;
}

// ---- Keeping a folder and the disk in step ----

// The copies first; deletions only once every copy succeeded, recorded before their pieces go.
int SyncToDisk(Context& ctx, const SyncSides& sides, const SyncOptions& options, bool dryRun) {
    OpenForSync(ctx, !dryRun, options.Delete ? DiskCommand::Delete : DiskCommand::Upload);
    const fs::path localTop = fs::absolute(sides.Local).lexically_normal();
    std::error_code ec;
    if (!fs::is_directory(localTop, ec)) throw Failure("no local folder '" + sides.Local + "'");
    ExcludeRules rules = RulesOf(ctx);
    const LocalTree local = ScanLocal(localTop.string(), rules);
    Warn("sync", local.Unread);
    const bool unreadable = WarnSkipped("sync", local);
    DIRECTORY* top = FolderAt(ctx.disk, sides.DiskFolder);
    const SyncPlan plan = PlanSync(localTop.string(), local,
                                   top ? ScanDisk(ctx.disk, *top, rules) : DiskTree{}, options);
    PrintPlan(plan, "sync", ctx.json);
    if (dryRun || plan.Empty()) {
        PrintTotals(ctx, plan, dryRun);
        return local.Unread.empty() && !unreadable ? ExitOk : ExitFailed;
    }
    if (!top) top = MakeDiskFolders(ctx.disk, ctx.disk.Root(), sides.DiskFolder);
    if (!top) throw Failure("no folder '" + sides.DiskFolder + "' can be made on the disk");
    // The job's saves record the moves with what it stores; one save at the end records the
    // rest, the removals with it, before any of their pieces goes.
    const std::vector<std::string> failures = ApplyOnDisk(ctx.disk, top, plan);
    Warn("sync", failures);
    const std::vector<FileUpload> uploads = UploadsOf(ctx.disk, top, localTop.string(), plan);
    // The deletions' log-ins happen while the copies go: afterwards only the deletions wait.
    ConnectionPool deleting;
    std::vector<ZIB> holding;
    for (const SyncStep& gone : plan.Deletes)
        for (const PieceCopy& piece : CopyStoredPieces(ctx.disk, *gone.File))
            if (piece.AccountKnown) holding.push_back(piece.Account);
    std::jthread loggingIn([&deleting, holding] {
        for (const ZIB& account : holding) deleting.For(account).Connect();
    });
    int result = uploads.empty() ? ExitOk : RunJob(ctx, TogetherUpload(uploads));
    loggingIn.join();
    std::vector<PieceCopy> pieces;
    if (result == ExitOk && failures.empty() && local.Unread.empty())
        pieces = DetachDeleted(ctx.disk, plan);
    else if (!plan.Deletes.empty())
        std::fprintf(stderr, "tessra-cli sync: nothing deleted, as not everything was copied\n");
    ctx.Save();
    DeleteRemotePieces(pieces, deleting);
    PrintTotals(ctx, plan, false);
    return result == ExitOk && failures.empty() && local.Unread.empty() && !unreadable
               ? ExitOk
               : ExitFailed;
}

int SyncToLocal(Context& ctx, const SyncSides& sides, const SyncOptions& options, bool dryRun) {
    OpenForSync(ctx, false, DiskCommand::Download);
    DIRECTORY* top = FolderOf(ctx, sides.DiskFolder);
    const fs::path localTop = fs::absolute(sides.Local).lexically_normal();
    std::error_code ec;
    if (!dryRun) fs::create_directories(localTop, ec);
    if (!dryRun && !fs::is_directory(localTop, ec))
        throw Failure("no local folder '" + sides.Local + "' can be made");
    ExcludeRules rules = RulesOf(ctx);
    const LocalTree local = ScanLocal(localTop.string(), rules);
    const DiskTree tree = ScanDisk(ctx.disk, *top, rules);
    for (const std::string& name : tree.Unsafe)
        std::fprintf(stderr, "tessra-cli sync: left alone: %s\n",
                     Shown(UnsafeNameStatus(name)).c_str());
    const SyncPlan plan = PlanSync(localTop.string(), local, tree, options);
    PrintPlan(plan, "sync", ctx.json);
    if (dryRun || plan.Empty()) {
        PrintTotals(ctx, plan, dryRun);
        return ExitOk;
    }
    const std::vector<std::string> failures = ApplyLocally(localTop.string(), plan);
    Warn("sync", failures);
    const std::vector<DiskFileDownload> downloads = DownloadsOf(localTop.string(), plan);
    const int result = downloads.empty() ? ExitOk : RunJob(ctx, TogetherDownload(downloads));
    bool deleted = true;
    if (result == ExitOk && failures.empty()) {
        const std::vector<std::string> left = DeleteLocally(localTop.string(), plan);
        Warn("sync", left);
        deleted = left.empty();
    } else if (!plan.Deletes.empty()) {
        std::fprintf(stderr, "tessra-cli sync: nothing deleted, as not everything was copied\n");
    }
    PrintTotals(ctx, plan, false);
    return result == ExitOk && failures.empty() && deleted ? ExitOk : ExitFailed;
}

// Unchanged files (size and modification time as recorded; with --checksum, the hash) cost
// no server contact: with nothing to do, no connection is opened at all.
int Sync(Context& ctx) {
    const SyncSides sides = SidesOf(ctx);
    SyncOptions options;
    options.Way = sides.Way;
    options.Checksum = ctx.options.contains("--checksum");
    options.Delete = ctx.options.contains("--delete");
    const bool dryRun = ctx.options.contains("--dry-run");
    return sides.Way == SyncWay::ToDisk ? SyncToDisk(ctx, sides, options, dryRun)
                                        : SyncToLocal(ctx, sides, options, dryRun);
}

const char* DifferenceWord(Difference kind) {
    switch (kind) {
        case Difference::OnlyLocal:
            return "only-local";
        case Difference::OnlyDisk:
            return "only-disk";
        case Difference::Size:
            return "size";
        case Difference::Hash:
            return "hash";
        case Difference::NoHash:
            return "no-hash";
    }
    return "";
}

// Reads the local files, never a piece.
int Check(Context& ctx) {
    const SyncSides sides = SidesOf(ctx);
    OpenForSync(ctx, false, DiskCommand::BrowseDisk);
    DIRECTORY* top = FolderOf(ctx, sides.DiskFolder);
    const fs::path localTop = fs::absolute(sides.Local).lexically_normal();
    std::error_code ec;
    if (!fs::is_directory(localTop, ec)) throw Failure("no local folder '" + sides.Local + "'");
    ExcludeRules rules = RulesOf(ctx);
    const LocalTree local = ScanLocal(localTop.string(), rules);
    Warn("check", local.Unread);
    const bool unreadable = WarnSkipped("check", local);
    const std::vector<FileDifference> differences =
        CompareTrees(localTop.string(), local, ScanDisk(ctx.disk, *top, rules));
    std::vector<JsonObject> records;
    for (const FileDifference& difference : differences)
        if (ctx.json)
            records.push_back(JsonObject()
                                  .Text("difference", DifferenceWord(difference.Kind))
                                  .Text("path", difference.Path));
        else
            std::printf("%s\t%s\n", DifferenceWord(difference.Kind), difference.Path.c_str());
    if (ctx.json) PrintJsonArray(stdout, records);
    return differences.empty() && local.Unread.empty() && !unreadable ? ExitOk : ExitFailed;
}

// Levenshtein distance, for the command a typo meant.
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

const std::vector<Command>& Commands();

// The command within two edits of name, when one is; none for a word far from all.
const char* NearestCommand(const std::string& name) {
    const char* nearest = nullptr;
    size_t best = 3;
    for (const Command& command : Commands()) {
        const size_t distance = EditDistance(name, command.name);
        if (distance < best) {
            best = distance;
            nearest = command.name;
        }
    }
    return nearest;
}

const std::vector<Command>& Commands() {
    // clang-format off
    static const std::vector<Command> kCommands = {
        {"new", "DISK [--label TEXT] [--about TEXT]", "create an empty disk file", std::nullopt, true, 1, 1, {"--label", "--about"}, New},
        {"info", "DISK", "label, kind, created, folders, files, accounts, total quota", DiskCommand::BrowseDisk, false, 1, 1, {}, Info},
        {"copy", "DISK OUT", "load DISK and save it as OUT", DiskCommand::Save, false, 2, 2, {}, Copy},
        {"accounts", "DISK", "one line per account", DiskCommand::AccountTools, false, 1, 1, {}, Accounts},
        {"account-add", "DISK HOST USER QUOTA TRUST [--folder PATH]", "register an account (password from TESSRA_FTP_PASSWORD or a prompt); its pieces go to PATH on the server, else to \"/\" unless that is not the account's own (not writable, or a system's root), then to the folder the log-in lands in", DiskCommand::AccountTools, true, 5, 5, {"--folder"}, AccountAdd},
        {"account-passwd", "DISK INDEX", "change an account's FTP password (--password-file, --password-command, TESSRA_FTP_PASSWORD or a prompt)", DiskCommand::AccountTools, true, 2, 2, {}, AccountPasswd},
        {"account-set", "DISK INDEX --bwlimit RATE", "change an account's settings: --bwlimit caps what all transfers to and from it move a second (RATE or UP:DOWN as the global --bwlimit; 0 for none)", DiskCommand::AccountTools, true, 2, 2, {"--bwlimit"}, AccountSet},
        {"account-del", "DISK INDEX", "remove an account no piece uses", DiskCommand::AccountTools, true, 2, 2, {}, AccountDel},
        {"account-check", "DISK", "each account: log-in, piece folder, a probe file stored, sized and deleted, room (INDEX HOST USER STATE FOLDER ROOM); chooses the folder of an account that holds no piece yet", DiskCommand::AccountTools, true, 1, 1, {}, AccountCheck},
        {"ls", "DISK [FOLDER]", "files then sub-folders", DiskCommand::BrowseDisk, false, 1, 2, {}, List},
        {"mkdir", "DISK FOLDER", "make a folder", DiskCommand::NewFolder, true, 2, 2, {}, MakeFolder},
        {"put", "DISK LOCAL [FOLDER] | DISK LOCAL... FOLDER [--dry-run] [--exclude PATTERN]... [--exclude-from FILE]", "upload files or folder trees", DiskCommand::Upload, true, 2, SIZE_MAX, {"--exclude", "--exclude-from"}, Put, {"--dry-run"}},
        {"get", "DISK PATH... LOCALDIR [--dry-run] [--exclude PATTERN]... [--exclude-from FILE]", "download files or folders; a local file that holds the recorded content is kept", DiskCommand::Download, false, 3, SIZE_MAX, {"--exclude", "--exclude-from"}, Get, {"--dry-run"}},
        {"rm", "DISK PATH [--dry-run]", "delete a file or folder with its pieces", DiskCommand::Delete, true, 2, 2, {}, Remove, {"--dry-run"}},
        {"mv", "DISK PATH FOLDER [--dry-run]", "move a file or folder", DiskCommand::Move, true, 3, 3, {}, Move, {"--dry-run"}},
        {"pieces", "DISK FILE", "the piece list", DiskCommand::PieceList, false, 2, 2, {}, Pieces},
        {"verify", "DISK FILE [--deep]", "check every piece's size on its server (--deep: read every piece and compare its hash)", DiskCommand::PieceList, false, 2, 2, {}, Verify, {"--deep"}},
        {"hash", "DISK [PATH...]", "record hashes of files stored without them, reading their pieces as found", DiskCommand::Reupload, true, 1, SIZE_MAX, {}, Hash},
        {"sum", "DISK FILE...", "each file's recorded SHA-256, as sha256sum prints it", DiskCommand::PieceList, false, 2, SIZE_MAX, {}, Sum},
        {"reupload", "DISK FILE LOCALFILE", "continue an unfinished upload from LOCALFILE, its unchanged source", DiskCommand::Reupload, true, 3, 3, {}, Reupload},
        {"find", "DISK TEXT", "files whose name contains TEXT", DiskCommand::BrowseDisk, false, 2, 2, {}, Find},
        {"recovery", "DISK [--off]", "set the recovery passphrase (TESSRA_RECOVERY_PASSPHRASE or typed twice): every save leaves an encrypted copy of the disk on up to three accounts (--off: no copies, and delete them)", DiskCommand::Settings, true, 1, 1, {}, Recovery, {"--off"}},
        {"recover", "NEW.TSD HOST[:PORT] USER", "rebuild a disk file from the encrypted copy on an account (TESSRA_FTP_PASSWORD, TESSRA_RECOVERY_PASSPHRASE)", std::nullopt, true, 3, 3, {}, Recover},
        {"seal", "DISK [on|off] [--passphrase]", "seal files stored from now on: their content encrypted, their pieces' names saying nothing of them (on), or not (off); without on or off, print it. The disk key is kept in the side file; --passphrase wraps it under a passphrase (TESSRA_SEAL_PASSPHRASE or typed twice), asked for whenever it is used", DiskCommand::Settings, true, 1, 2, {}, Seal, {"--passphrase"}},
        {"redundancy", "DISK [N]", "how many accounts a file stored from now on may lose (0 to 3); without N, print it", DiskCommand::Settings, true, 1, 2, {}, Redundancy},
        {"repair", "DISK [PATH...] [--deep] [--dry-run]", "store again every file that lost a piece or lacks the disk's redundancy (--deep: read every piece, and rebuild those whose bytes changed; --dry-run: list what would be stored again, with why)", DiskCommand::Upload, true, 1, SIZE_MAX, {}, Repair, {"--deep", "--dry-run"}},
        {"reseal", "DISK [PATH...] [--dry-run]", "store again every file named (or every file) that is not stored as the seal setting now says: sealed when on, in the clear when off (--dry-run: list them)", DiskCommand::Settings, true, 1, SIZE_MAX, {}, Reseal, {"--dry-run"}},
        {"drain", "DISK INDEX [--dry-run]", "move every piece off an account (its quota becomes 0), rebuilding what it lost (--dry-run: list the files stored again)", DiskCommand::AccountTools, true, 2, 2, {}, Drain, {"--dry-run"}},
        {"clean", "DISK (INDEX...|--all) [--everything] [--yes] [--dry-run]", "list, then remove from the accounts what this program left there that no piece uses: .ZIB files, temporary names, map copies no longer made (--everything: all that no piece names; asks on a terminal, --yes: without asking; --dry-run: only list it)", DiskCommand::AccountTools, true, 1, SIZE_MAX, {}, Clean, {"--all", "--dry-run", "--everything", "--yes"}},
        {"sync", "DISK LOCALDIR :FOLDER | DISK :FOLDER LOCALDIR [--delete] [--checksum] [--dry-run] [--exclude PATTERN]... [--exclude-from FILE]", "bring the second folder in step with the first (':' marks the disk's, ':' alone is Root): only what changed moves; --delete removes what the first lacks", std::nullopt, false, 3, 3, {"--exclude", "--exclude-from"}, Sync, {"--delete", "--checksum", "--dry-run"}},
        {"check", "DISK LOCALDIR :FOLDER [--exclude PATTERN]... [--exclude-from FILE]", "list what differs between a local folder and a disk folder (missing, size, hash), reading no piece; exit 1 when anything does", std::nullopt, false, 3, 3, {"--exclude", "--exclude-from"}, Check},
        {"mount", "DISK DIR [--read-only] [--allow-other] [--writeback]", "show the disk as the folder DIR until fusermount3 -u DIR, Ctrl-C or SIGTERM (password from TESSRA_DISK_PASSWORD); --allow-other needs user_allow_other in /etc/fuse.conf unless run as root; with --writeback a killed mount loses what open files wrote since their last flush", std::nullopt, false, 2, 2, {}, Mount, {"--read-only", "--allow-other", "--writeback"}},
    };
    // clang-format on
    return kCommands;
}

const char* const kExitCodes =
    "Exit codes: 0 done, 1 failed (a transfer's status on stderr), 2 usage error, 3 refused by "
    "the disk's access level or its lock, 130 interrupted by Ctrl-C (128 and the signal's "
    "number; 143 for SIGTERM).";

// "--name VALUE" as help lists it.
std::string OptionWithValue(const OptionHelp& option) {
    return *option.value ? std::string(option.name) + " " + option.value : option.name;
}

void PrintOption(std::FILE* out, const OptionHelp& option) {
    std::fprintf(out, "  %-22s %s\n", OptionWithValue(option).c_str(), option.text);
}

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: tessra-cli [OPTION...] COMMAND ARGS... [OPTION...] [--] [ARGS...]\n"
                 "       tessra-cli COMMAND --help (or help COMMAND): one command, with an "
                 "example\n"
                 "DISK is a .TSD file; disk paths are '/'-separated below Root. Options go "
                 "anywhere;\n"
                 "'--' ends them. HOST is name[:port]; ftpes://name[:port] speaks explicit TLS,\n"
                 "trusting the system's certificates and those in the PEM file TESSRA_CA_FILE "
                 "names.\n"
                 "\nOptions of every command:\n");
    for (const OptionHelp& option : GlobalOptions()) PrintOption(out, option);
    std::fprintf(out, "\nCommands:\n");
    for (const Command& c : Commands())
        std::fprintf(out, "  %-14s %-36s %s\n", c.name, c.usage, c.summary);
    std::fprintf(out, "\nEnvironment:\n");
    for (const OptionHelp& variable : Environment()) PrintOption(out, variable);
    std::fprintf(out, "\n%s\n", kExitCodes);
}

// The command's own options, flags and those taking a value, as the table lists them.
std::vector<std::string> OwnOptions(const Command& c) {
    std::vector<std::string> names = c.flags;
    names.insert(names.end(), c.options.begin(), c.options.end());
    std::sort(names.begin(), names.end());
    return names;
}

// text in lines of at most width columns, broken at blanks.
std::string Wrapped(const std::string& text, size_t width) {
    std::string out, line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    return out + line;
}

void PrintCommandUsage(const Command& c, std::FILE* out) {
    const CommandHelp& help = HelpOf(c.name);
    std::fprintf(out, "usage: tessra-cli %s %s\n\n%s\n", c.name, c.usage,
                 Wrapped(std::string(c.summary) + ". " + help.details, 78).c_str());
    const std::vector<std::string> own = OwnOptions(c);
    if (!own.empty()) {
        std::fprintf(out, "\nOptions:\n");
        for (const std::string& name : own) PrintOption(out, OptionOf(name));
    }
    std::fprintf(out, "\nAnd those of every command (tessra-cli --help).\n\nExample:\n  %s\n\n%s\n",
                 help.example, kExitCodes);
}

// -v -v: every server's commands and replies, as the window's message log shows them; with
// --log-file, there too.
class JournalMessages : public MessageSink {
  public:
    void Message(const ServerMessage& message) override {
        const char* mark = message.Direction == MessageDirection::Command ? ">"
                           : message.Direction == MessageDirection::Reply ? "<"
                                                                          : "!";
        TheJournal().Line(Journal::Server, message.Account + " " + mark + " " + message.Text);
    }
};

// Server messages are made only once someone reads them.
void WatchServers() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    AddMessageSink(std::make_shared<JournalMessages>());
}

// The options of every command, anywhere on the line: true when words[i] is one, i then on
// its last word.
bool TakeGlobalOption(const std::vector<std::string>& words, size_t& i, Context& ctx) {
    const std::string& option = words[i];
    TransferLimits& limits = ctx.limits;
    auto value = [&]() -> const std::string& {
        if (i + 1 >= words.size()) throw UsageError(option + " needs a value");
        return words[++i];
    };
    auto count = [&]() {
        if (i + 1 >= words.size()) throw UsageError(option + " needs a number");
        const int64_t value = ParseInteger(words[++i], option.c_str());
        if (value < 1) throw UsageError(option + " is at least 1");
        return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
    };
    if (option == "--active")
        ForceActiveMode(true);
    else if (option == "--jobs")
        limits.jobs = count();
    else if (option == "--pieces")
        limits.pieces = count();
    else if (option == "--connections")
        limits.connections = count();
    else if (option == "--bwlimit")
        std::tie(limits.upRate, limits.downRate) = ParseBandwidth(value());
    else if (option == "--json")
        ctx.json = true;
    else if (option == "-q" || option == "--quiet")
        ctx.quiet = true;
    else if (option == "-v" || option == "--verbose") {
        TheJournal().SetVerbosity(++ctx.verbosity);
        if (ctx.verbosity == 2) WatchServers();
    } else if (option == "--log-file") {
        const std::string& path = value();
        if (!TheJournal().OpenFile(path)) throw UsageError("cannot append to '" + path + "'");
        WatchServers();
    }
    else if (option == "--password-file")
        ctx.ftpSecret = {value(), ""};
    else if (option == "--password-command")
        ctx.ftpSecret = {"", value()};
    else if (option == "--disk-password-file")
        ctx.diskSecret = {value(), ""};
    else if (option == "--disk-password-command")
        ctx.diskSecret = {"", value()};
    else
        return false;
    return true;
}

// A negative number ("-5" as a quota) is an argument, to be refused as one.
bool LooksLikeOption(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]));
}

// Options with their values, the rest positional; "--" makes every later word positional.
void ParseArguments(const Command& command, const std::vector<std::string>& words, Context& ctx) {
    bool options = true;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& arg = words[i];
        if (!options) {
            ctx.args.push_back(arg);
        } else if (arg == "--") {
            options = false;
        } else if (std::find(command.flags.begin(), command.flags.end(), arg) !=
                   command.flags.end()) {
            ctx.options[arg] = "";
        } else if (std::find(command.options.begin(), command.options.end(), arg) !=
                   command.options.end()) {
            // Before the options of every command: account-set's --bwlimit is the account's.
            if (i + 1 >= words.size()) throw UsageError(arg + " needs a value");
            ctx.options[arg] = words[++i];
            ctx.optionValues.emplace(arg, words[i]);
        } else if (TakeGlobalOption(words, i, ctx)) {
        } else if (LooksLikeOption(arg)) {
            throw UsageError("unknown option " + arg);
        } else {
            ctx.args.push_back(arg);
        }
    }
    if (ctx.args.size() < command.minArgs || ctx.args.size() > command.maxArgs)
        throw UsageError("wrong number of arguments");
    ctx.diskPath = ctx.args[0];
}

// Opens the disk and reaches its access level as the login does.
void OpenDisk(Context& ctx) {
    try {
        ctx.disk.Load(ctx.diskPath);
    } catch (const DiskFileError& e) {
        throw Failure(e.what());
    }
    if (!ctx.disk.SideFileNotice.empty())
        std::fprintf(stderr, "tessra-cli: warning: %s\n", ctx.disk.SideFileNotice.c_str());
    OpeningLevel opening = LevelOnOpening(ctx.disk);
    ctx.level = opening.Level;
    if (opening.NeedsLogin)
        ctx.level = CheckLogin(ctx.disk,
                               Secret(ctx.diskSecret, "TESSRA_PASSWORD", "Disk password: ")
                                   .value_or(""),
                               ctx.level)
                        .Level;
    ctx.disk.Permission = ctx.level;
}

const Command* CommandNamed(const std::string& name) {
    for (const Command& command : Commands())
        if (name == command.name) return &command;
    return nullptr;
}

// ---- The manual page and shell completion, from the same tables ----

// Text as roff shows it literally.
std::string Roff(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

void PrintManualOption(std::FILE* out, const OptionHelp& option) {
    std::fprintf(out, ".TP\n.B %s", Roff(option.name).c_str());
    if (*option.value) std::fprintf(out, " \" \\fI%s\\fR\"", Roff(option.value).c_str());
    std::fprintf(out, "\n%s\n", Roff(option.text).c_str());
}

// tessra-cli(1), written at build time.
void PrintManual(std::FILE* out) {
    std::fprintf(out,
                 ".TH TESSRA\\-CLI 1 \"\" \"%s\" \"User Commands\"\n"
                 ".SH NAME\ntessra\\-cli \\- a virtual disk made of many FTP accounts, on the "
                 "command line\n"
                 ".SH SYNOPSIS\n.B tessra\\-cli\n[\\fIOPTION\\fR...] \\fICOMMAND\\fR "
                 "\\fIARGS\\fR... [\\fIOPTION\\fR...] [\\fB\\-\\-\\fR] [\\fIARGS\\fR...]\n"
                 ".SH DESCRIPTION\n"
                 "Files put into a Tessra disk are stored as pieces on its FTP accounts; the disk "
                 "file (\\fIDISK\\fR, a .TSD file) and its side file are the only map of them. "
                 "Disk paths are '/'\\-separated below Root. Options go anywhere on the line; "
                 "\\fB\\-\\-\\fR ends them. Output is tab\\-separated, one record a line.\n"
                 ".SH OPTIONS\n",
                 Roff(VersionLine("tessra-cli")).c_str());
    for (const OptionHelp& option : GlobalOptions()) PrintManualOption(out, option);
    std::fprintf(out, ".SH COMMANDS\n");
    for (const Command& c : Commands()) {
        const CommandHelp& help = HelpOf(c.name);
        std::fprintf(out, ".SS \"%s %s\"\n%s. %s\n", Roff(c.name).c_str(), Roff(c.usage).c_str(),
                     Roff(c.summary).c_str(), Roff(help.details).c_str());
        for (const std::string& name : OwnOptions(c)) PrintManualOption(out, OptionOf(name));
        std::fprintf(out, ".PP\nExample:\n.RS\n.nf\n%s\n.fi\n.RE\n", Roff(help.example).c_str());
    }
    std::fprintf(out, ".SH ENVIRONMENT\n");
    for (const OptionHelp& variable : Environment()) PrintManualOption(out, variable);
    std::fprintf(out,
                 ".SH EXIT STATUS\n0 done, 1 failed (a transfer's status on standard error), "
                 "2 usage error, 3 refused by the disk's access level or its lock.\n"
                 ".SH SEE ALSO\n.BR tessra (1)\n");
}

// The words of a shell's line as the shell reads them ('...', "..." and backslashes); the
// last is the word being typed, empty after a blank.
std::vector<std::string> ShellWords(const std::string& line) {
    std::vector<std::string> words(1);
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < line.size())
                words.back() += line[++i];
            else
                words.back() += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '\\' && i + 1 < line.size()) {
            words.back() += line[++i];
        } else if (c == ' ' || c == '\t') {
            if (!words.back().empty()) words.emplace_back();
        } else {
            words.back() += c;
        }
    }
    return words;
}

// The entries of the disk at diskPath whose paths begin with typed, folders with a "/";
// nothing for a disk that cannot be read or asks for a password (completion never asks).
std::vector<std::string> DiskPathsFrom(std::string diskPath, const std::string& typed) {
    if (diskPath.starts_with("~/"))
        if (const char* home = std::getenv("HOME")) diskPath = home + diskPath.substr(1);
    ZIBDISK disk;
    try {
        disk.Load(diskPath);
    } catch (const std::exception&) {
        return {};
    }
    if (LevelOnOpening(disk).NeedsLogin) return {};
    const size_t slash = typed.rfind('/');
    const std::string above = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
    const std::string begun = typed.substr(above.size());
    const DIRECTORY* folder = FolderAt(disk, above);
    if (!folder) return {};
    std::vector<std::string> paths;
    auto lock = disk.Lock();
    for (const auto& child : folder->Children)
        if (Shown(child->Name).starts_with(begun))
            paths.push_back(above + Shown(child->Name) + "/");
    for (const auto& file : folder->Files)
        if (Shown(file->Name).starts_with(begun)) paths.push_back(above + Shown(file->Name));
    return paths;
}

const OptionHelp* GlobalOptionNamed(const std::string& name) {
    for (const OptionHelp& option : GlobalOptions())
        if (name == option.name) return &option;
    return nullptr;
}

// What may follow on the line so far, a candidate a line; "@files" for the shell's own
// completion of local paths. The hidden helper behind the bash and zsh completion:
//   tessra-cli __complete bash|zsh LINE
// bash takes a word after its last ':' as a word of its own, so for bash candidates start
// after the typed word's last ':'.
std::vector<std::string> Candidates(const std::vector<std::string>& line) {
    const std::string& typed = line.back();
    std::vector<std::string> found;
    auto add = [&](const std::string& candidate) {
        if (candidate.starts_with(typed)) found.push_back(candidate);
    };
    size_t i = 1;
    for (; i + 1 < line.size(); ++i) {
        const OptionHelp* global = GlobalOptionNamed(line[i]);
        if (!global) break;
        if (*global->value && ++i + 1 >= line.size())  // its value being typed
            return std::string(global->value) == "FILE" ? std::vector<std::string>{"@files"}
                                                        : std::vector<std::string>{};
    }
    const Command* command = i + 1 < line.size() ? CommandNamed(line[i]) : nullptr;
    if (!command) {
        if (i + 1 < line.size()) return {};  // past a word that is no command
        if (LooksLikeOption(typed)) {
            for (const OptionHelp& option : GlobalOptions()) add(option.name);
        } else {
            for (const Command& c : Commands()) add(c.name);
        }
        return found;
    }
    std::vector<std::string> positionals;
    bool options = true;
    for (size_t j = i + 1; j + 1 < line.size(); ++j) {
        const std::string& word = line[j];
        const OptionHelp* global = GlobalOptionNamed(word);
        const bool valued = std::find(command->options.begin(), command->options.end(), word) !=
                            command->options.end();
        if (!options || !LooksLikeOption(word)) {
            positionals.push_back(word);
        } else if (word == "--") {
            options = false;
        } else if (valued || (global && *global->value)) {
            if (++j + 1 >= line.size()) {  // the option's value is being typed
                const char* value = valued ? OptionOf(word).value : global->value;
                return std::string(value) == "FILE" ? std::vector<std::string>{"@files"}
                                                    : std::vector<std::string>{};
            }
        }
    }
    if (options && LooksLikeOption(typed)) {
        const std::vector<std::string> own = OwnOptions(*command);
        for (const std::string& name : own) add(name);
        // A command's own option of a global one's name stands for it (account-set --bwlimit).
        for (const OptionHelp& option : GlobalOptions())
            if (std::find(own.begin(), own.end(), option.name) == own.end()) add(option.name);
        return found;
    }
    if (positionals.empty()) return {"@files"};  // DISK
    const std::string kinds = HelpOf(command->name).positions;
    switch (kinds[std::min(positionals.size() - 1, kinds.size() - 1)]) {
        case 'L':
            return {"@files"};
        case 'B':
            found = DiskPathsFrom(positionals[0], typed);
            found.push_back("@files");
            return found;
        case 'D':
            return DiskPathsFrom(positionals[0], typed);
        case 'S':
            if (typed.empty()) return {"@files", ":"};
            if (!typed.starts_with(":")) return {"@files"};
            for (const std::string& path : DiskPathsFrom(positionals[0], typed.substr(1)))
                found.push_back(":" + path);
            return found;
        default:
            return {};
    }
}

int Complete(const std::vector<std::string>& words) {
    if (words.size() != 3) return ExitUsage;
    const std::vector<std::string> line = ShellWords(words[2]);
    if (line.size() < 2) return ExitOk;
    const size_t colon = words[1] == "bash" ? line.back().rfind(':') : std::string::npos;
    for (const std::string& candidate : Candidates(line))
        std::printf("%s\n", candidate == "@files" || colon == std::string::npos
                                ? candidate.c_str()
                                : candidate.substr(colon + 1).c_str());
    return ExitOk;
}

bool AsksForHelp(const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        if (word == "--") return false;
        if (word == "--help" || word == "-h") return true;
    }
    return false;
}

int RunCommand(const Command& command, const std::vector<std::string>& words, Context& ctx) {
    if (AsksForHelp(words)) {
        PrintCommandUsage(command, stdout);
        return ExitOk;
    }
    try {
        ParseArguments(command, words, ctx);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tessra-cli %s: %s (tessra-cli %s --help)\n", command.name, e.what(),
                     command.name);
        return ExitUsage;
    }
    ctx.command = command.name;
    if (command.writes) ctx.Hold();
    ctx.copies = command.writes && command.right.has_value();
    if (command.right) {
        OpenDisk(ctx);
        if (!Allows(ctx.disk, *command.right))
            throw Refused("access refused: the level " + LevelName(ctx.level) + " may not use '" +
                          command.name + "' (it needs " + LevelName(RequiredLevel(*command.right)) +
                          ")");
    }
    const int result = command.run(ctx);
    if (ctx.copyDue) ctx.LeaveCopies();
    return result;
}

// Told on stderr and in the log; the exit code it ends with.
int Error(const Command& command, const std::exception& e, int code) {
    TheJournal().Line(Journal::Error, std::string("tessra-cli ") + command.name + ": " + e.what());
    return code;
}

}  // namespace


int Run(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (!words.empty() && words[0] == "__complete") return Complete(words);
    if (!words.empty() && words[0] == "__man") {
        PrintManual(stdout);
        return ExitOk;
    }
    // The options before the command, then the command's name.
    Context ctx;
    size_t i = 0;
    try {
        for (; i < words.size(); ++i) {
            if (TakeGlobalOption(words, i, ctx)) continue;
            if (words[i] == "--version" || words[i] == "-V") {
                std::printf("%s\n", VersionLine("tessra-cli"));
                return ExitOk;
            }
            if (words[i] == "--help" || words[i] == "-h") {
                PrintUsage(stdout);
                return ExitOk;
            }
            if (LooksLikeOption(words[i]) && words[i] != "--")
                throw UsageError("unknown option " + words[i] + " before the command");
            break;
        }
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tessra-cli: %s (tessra-cli --help)\n", e.what());
        return ExitUsage;
    }
    if (i < words.size() && words[i] == "--") ++i;
    if (i >= words.size()) {
        PrintUsage(stderr);
        return ExitUsage;
    }
    // Certificates that FTPS servers are trusted by besides the system's.
    if (const char* pemFile = std::getenv("TESSRA_CA_FILE")) TrustCertificates(pemFile);
    const std::string& name = words[i];
    if (name == "help") {
        const Command* command = i + 1 < words.size() ? CommandNamed(words[i + 1]) : nullptr;
        if (command)
            PrintCommandUsage(*command, stdout);
        else
            PrintUsage(stdout);
        return ExitOk;
    }
    if (const Command* command = CommandNamed(name)) {
        const int result = [&] {
            try {
                const std::vector<std::string> rest(words.begin() + static_cast<ptrdiff_t>(i) + 1,
                                                    words.end());
                return RunCommand(*command, rest, ctx);
            } catch (const UsageError& e) {
                return Error(*command, e, ExitUsage);
            } catch (const Refused& e) {
                return Error(*command, e, ExitRefused);
            } catch (const std::exception& e) {
                return Error(*command, e, ExitFailed);
            }
        }();
        // Interrupted, it ends as the signal would have ended it, once it saved.
        const int signal = ctx.interruption.Signal();
        return signal ? 128 + signal : result;
    }
    std::fprintf(stderr, "tessra-cli: unknown command '%s'", name.c_str());
    if (const char* near = NearestCommand(name)) std::fprintf(stderr, "; did you mean '%s'?", near);
    std::fprintf(stderr, " (tessra-cli --help lists the commands)\n");
    return ExitUsage;
}

}  // namespace tessra::cli
