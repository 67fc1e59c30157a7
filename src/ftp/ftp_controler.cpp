#include "ftp/ftp_controler.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "ftp/ftp_session.h"
#include "ftp/listing.h"
#include "ftp/message_log.h"
#include "model/sha256.h"

namespace tessra {

namespace {

const char* const kTimeout = "Timeout";  // as Poco says it
const char* const kCannotWriteLocal = "Cannot write the local file";
const char* const kLineBreak = "줄바꿈 문자가 든 이름은 서버에 보낼 수 없습니다";

// A transfer moves a chunk between its pause, cancel and progress points: small while chunks
// are slow to move, so that those points come often, growing to kChunkSize while they are
// quick, so that a fast connection pays little a chunk.
constexpr std::streamsize kFirstChunkSize = 64 * 1024;
constexpr std::streamsize kChunkSize = 1024 * 1024;
constexpr auto kQuickChunk = std::chrono::milliseconds(50);
constexpr auto kSlowChunk = std::chrono::milliseconds(250);
// The system's send buffer of an upload whose range others may take over (it doubles it).
constexpr int kCuttableSendBuffer = 512 * 1024;

using FileType = Poco::Net::FTPClientSession::FileType;

// A failure on the local side of a transfer; the data connection is still ended in step.
class LocalFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A listing stopped by RequestCancel: what came so far is not the folder.
class ListingCancelled : public std::runtime_error {
  public:
    ListingCancelled() : std::runtime_error("") {}
};

// What a wait may take to meet the deadline; a deadline passed is a time-out.
Poco::Timespan Until(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw Poco::TimeoutException();
    return Poco::Timespan(left.count());
}

// CR or LF would end the command early and let the rest pass as a command of its own.
void RefuseLineBreaks(const std::string& text) {
    if (text.find_first_of("\r\n") != std::string::npos) throw std::invalid_argument(kLineBreak);
}

// A server that has just answered is not asked whether it still does.
constexpr std::chrono::seconds kTrustedFor{1};

// The data connection mode that worked with each account, for the rest of the run.
std::mutex gModesMutex;
std::map<std::pair<std::string, std::string>, bool> gActiveAccounts;
std::atomic<bool> gForceActive = false;

// One TLS context for every FTPS connection, made when first needed.
std::mutex gTlsMutex;
std::string gTrustedFile;
Poco::Net::Context::Ptr gTls;

Poco::Net::Context::Ptr TlsContext() {
    std::lock_guard lock(gTlsMutex);
    if (gTls.isNull()) {
        Poco::Net::Context::Params params;
        params.verificationMode = Poco::Net::Context::VERIFY_RELAXED;  // the server's chain
        params.loadDefaultCAs = true;
        params.caLocation = gTrustedFile;
        gTls = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
        gTls->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
        // Under TLS 1.3 a server sends session tickets on the data connection that an upload
        // never reads; closing with them unread resets the connection, and the server loses
        // the last bytes of the piece.
        gTls->disableProtocols(Poco::Net::Context::PROTO_TLSV1_3);
    }
    return gTls;
}

bool UsesActiveMode(const ZIB& account) {
    if (gForceActive) return true;
    std::lock_guard lock(gModesMutex);
    auto found = gActiveAccounts.find({account.Host, account.User});
    return found != gActiveAccounts.end() && found->second;
}

void RememberActiveMode(const ZIB& account) {
    std::lock_guard lock(gModesMutex);
    gActiveAccounts[{account.Host, account.User}] = true;
}

// A server may quote what it was sent: the account's password is blanked out of every text
// made from a reply or an exception, wherever it stands as a word of its own (a short password
// is not blanked out of the words that happen to contain it).
std::string WithoutPassword(std::string text, const std::string& password) {
    if (password.empty()) return text;
    const std::string blank = "****";
    const auto edge = [&text](size_t at) {
        return at >= text.size() || !std::isalnum(static_cast<unsigned char>(text[at]));
    };
    for (size_t at = text.find(password); at != std::string::npos; at = text.find(password, at)) {
        if ((at == 0 || edge(at - 1)) && edge(at + password.size())) {
            text.replace(at, password.size(), blank);
            at += blank.size();
        } else {
            ++at;
        }
    }
    return text;
}

// Why a server refused a log-in: a 530 to the password is a wrong ID or password, whatever
// its wording, unless it speaks of the connection itself (a limit, a demand for TLS).
Fault LogInFault(int code, const std::string& words) {
    std::string lowered = words;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto says = [&lowered](const char* mark) {
        return lowered.find(mark) != std::string::npos;
    };
    const bool limit = says("too many") || says("maximum number") || says("max number") ||
                       says("connections") || says("clients");
    if (limit && (code == 421 || code == 530)) return Fault::TooManyConnections;
    if (code == 530 && !says("encrypt") && !says("tls") && !says("ssl") && !says("secure"))
        return Fault::LoginRefused;
    return FaultOfReply(code);
}

// The SYST reply without its code, the blank after the code kept.
std::string AskSystem(FtpSession& session) {
    std::string reply;
    int status = session.Command("SYST", "", reply);
    return status / 100 == 2 && reply.size() > 3 ? reply.substr(3) : "Unknown";
}

int64_t AskSize(FtpSession& session, const std::string& name) {
    session.SelectType(FileType::TYPE_BINARY);  // pyftpdlib refuses SIZE in ASCII mode
    std::string reply;
    if (session.Command("SIZE", name, reply) != 213 || reply.size() < 4) return -1;
    int64_t size = -1;
    const char* begin = reply.data() + 4;
    const char* end = reply.data() + reply.size();
    if (std::from_chars(begin, end, size).ec != std::errc()) return -1;
    return size;
}

Poco::Timespan AsTimespan(std::chrono::milliseconds time) {
    return Poco::Timespan(std::chrono::duration_cast<std::chrono::microseconds>(time).count());
}

}  // namespace

ProgressScope::ProgressScope(FTPCONTROLER& ftp, TransferProgress* progress)
    : ftp_(ftp), before_(ftp.Progress) {
    if (progress) ftp_.Progress = progress;
}

ProgressScope::~ProgressScope() {
    ftp_.Progress = before_;
}

void ForceActiveMode(bool active) {
    gForceActive = active;
}

void TrustCertificates(const std::string& pemFile) {
    std::lock_guard lock(gTlsMutex);
    gTrustedFile = pemFile;
    gTls = nullptr;
}

void TimeBudget::Succeeded() {
    std::lock_guard lock(mutex_);
    lastSuccess_ = Clock::now();
    failing_ = false;
}

void TimeBudget::Failed() {
    std::lock_guard lock(mutex_);
    failing_ = true;
}

std::chrono::milliseconds TimeBudget::Left(std::chrono::milliseconds timeout) const {
    std::lock_guard lock(mutex_);
    if (!failing_) return timeout;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lastSuccess_ + timeout -
                                                                            Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

FTPCONTROLER::FTPCONTROLER() = default;

FTPCONTROLER::~FTPCONTROLER() {
    DisConnect();
}

bool FTPCONTROLER::IsConnected() const {
    return session_ && session_->isOpen();
}

void FTPCONTROLER::Begin(Direction direction) {
    Sending = direction == Direction::Send;
    Receiving = direction == Direction::Receive;
    last_ = Outcome::Done();
}

int FTPCONTROLER::Fail(Fault fault, Operation operation, const std::string& message, int code) {
    last_ = Outcome::Failed(fault, operation, WithoutPassword(message, Account.Password), code);
    // A reply the log has shown already; what no server said (refused, silent, cut) it has not.
    if (MessagesWanted() && code == 0 && !last_.Words.empty())
        TellMessage({MessageAccount(), MessageDirection::Trouble, last_.Words});
    return -1;
}

// Never zero: a socket takes that for no time-out at all.
Poco::Timespan FTPCONTROLER::StepTimeout() const {
    return AsTimespan(std::max(TimeLeft(), std::chrono::milliseconds(1)));
}

bool FTPCONTROLER::HasTime(Operation operation) {
    if (TimeLeft() > std::chrono::milliseconds(0)) return true;
    Fail(Fault::TimedOut, operation, kTimeout);
    return false;
}

void FTPCONTROLER::CountStep(bool passingFailure) {
    if (!Budget) return;
    if (passingFailure)
        Budget->Failed();
    else
        Budget->Succeeded();
}

int FTPCONTROLER::Guarded(Operation operation, const std::function<void()>& step) {
    last_ = Outcome::Done();
    if (!IsConnected()) return Fail(Fault::NotConnected, operation, "");
    if (!HasTime(operation)) return -1;
    try {
        session_->SetTimeout(StepTimeout());
        step();
    } catch (const Poco::Net::FTPException& e) {
        Fail(FaultOfReply(e.code()), operation, e.displayText(), e.code());
        if (e.code() < 100) CloseSession();  // no reply at all: the connection is gone
    } catch (const Poco::TimeoutException& e) {
        // Silent for all the time left: a late reply would put every later one off by one.
        Fail(Fault::TimedOut, operation, e.displayText());
        CloseSession();
    } catch (const Poco::Exception& e) {
        // A broken socket: a late reply would put every later one off by one.
        Fail(Fault::Transient, operation, e.displayText());
        CloseSession();
    } catch (const ServerFault& e) {
        // Out of step with the server, or no use in going on with it.
        Fail(Fault::Broken, operation, e.what());
        CloseSession();
    } catch (const LocalFileError& e) {
        Fail(Fault::LocalIo, operation, e.what());
    } catch (const ListingCancelled&) {
        // The listing's reply is still to come: a late one would put every later one off by one.
        Fail(Fault::Cancelled, operation, "");
        CloseSession();
    } catch (const std::invalid_argument& e) {
        Fail(Fault::Broken, operation, e.what());  // a name that cannot be sent
    } catch (const std::exception& e) {
        Fail(Fault::LocalIo, operation, e.what());
    }
    CountStep(last_.Failing());
    lastUsed_ = std::chrono::steady_clock::now();
    return last_.Ok() ? 0 : -1;
}

void FTPCONTROLER::LogIn() {
    const HostAndPort where = SplitHost(Account.Host);
    RefuseLineBreaks(Account.User);
    RefuseLineBreaks(Account.Password);
    auto session =
        std::make_unique<FtpSession>(where, StepTimeout(), !UsesActiveMode(Account),
                                     where.Secure ? TlsContext() : nullptr, MessageAccount());
    const ZIB account = Account;
    session->OnActiveFallback = [account] { RememberActiveMode(account); };
    session->LogIn(Account.User, Account.Password);
    SystemDescription = AskSystem(*session);
    session_ = std::move(session);
    connectedHost_ = Account.Host;
    connectedUser_ = Account.User;
    folder_.clear();
    lastUsed_ = std::chrono::steady_clock::now();
}

// A server may have dropped an idle connection without the socket showing it yet.
bool FTPCONTROLER::StillAnswers() {
    try {
        session_->SetTimeout(StepTimeout());
        std::string reply;
        return session_->Command("NOOP", "", reply) / 100 == 2;
    } catch (const Poco::Exception&) {
        return false;
    }
}

void FTPCONTROLER::CloseSession() {
    CloseData();
    session_.reset();
    folder_.clear();
}

int FTPCONTROLER::Connect() {
    Begin(Direction::None);
    if (IsConnected()) {
        const bool fresh = std::chrono::steady_clock::now() - lastUsed_ < kTrustedFor;
        if (connectedHost_ == Account.Host && connectedUser_ == Account.User &&
            (fresh || StillAnswers()))
            return 0;
        CloseSession();
    }
    if (!HasTime(Operation::Connect)) return -1;
    try {
        LogIn();
        CountStep(false);
        return 0;
    } catch (const Poco::Net::DNSException& e) {
        Fail(Fault::Unreachable, Operation::Connect, e.displayText());
    } catch (const Poco::Net::FTPException& e) {
        Fail(LogInFault(e.code(), e.displayText()), Operation::Connect, e.displayText(), e.code());
    } catch (const Poco::Net::SSLException& e) {
        // A certificate that cannot be trusted stays so.
        Fail(Fault::Refused, Operation::Connect, e.displayText());
    } catch (const Poco::TimeoutException& e) {
        Fail(Fault::TimedOut, Operation::Connect, e.displayText());
    } catch (const Poco::Exception& e) {
        Fail(Fault::Transient, Operation::Connect, e.displayText());
    } catch (const std::invalid_argument& e) {
        Fail(Fault::Broken, Operation::Connect, e.what());
    } catch (const std::exception& e) {
        Fail(Fault::LocalIo, Operation::Connect, e.what());
    }
    if (last_.MayPass() || last_.Failing()) CountStep(true);
    return -1;
}

int FTPCONTROLER::DisConnect() {
    Begin(Direction::None);
    return Guarded(Operation::DisConnect, [&] { CloseSession(); });
}

int FTPCONTROLER::IsDirectory(std::string& line) {
    Begin(Direction::None);
    if (!IsConnected()) return Fail(Fault::NotConnected, Operation::IsDirectory, "");
    return IsDirectoryLine(line);
}

int FTPCONTROLER::ChangeDirectory(const std::string& path) {
    Begin(Direction::None);
    // Already there: a walk or a piece loop asks again and again for the same folder.
    if (IsConnected() && !path.empty() && path == folder_) return 0;
    folder_.clear();
    return Guarded(Operation::ChangeDirectory, [&] {
        RefuseLineBreaks(path);
        session_->setWorkingDirectory(path);
        if (path.starts_with("/")) folder_ = path;
    });
}

int FTPCONTROLER::ChangeToParentDirectory() {
    Begin(Direction::None);
    folder_.clear();
    return Guarded(Operation::ChangeDirectory, [&] { session_->cdup(); });
}

int FTPCONTROLER::CurrentDirectory(std::string& path) {
    Begin(Direction::None);
    return Guarded(Operation::CurrentDirectory, [&] { path = session_->getWorkingDirectory(); });
}

int FTPCONTROLER::GetDirectory(std::vector<std::string>& lines) {
    Begin(Direction::None);
    return Guarded(Operation::List, [&] {
        lines.clear();
        session_->SelectType(FileType::TYPE_TEXT);
        session_->BeginList();
        ReadListing(lines);
        session_->EndList();
    });
}

int FTPCONTROLER::ListEntries(std::vector<ListingEntry>& entries) {
    Begin(Direction::None);
    return Guarded(Operation::List, [&] {
        entries.clear();
        std::vector<std::string> lines;
        session_->SelectType(FileType::TYPE_TEXT);
        const bool machine = session_->BeginEntryList();
        ReadListing(lines);
        session_->EndList();
        entries.reserve(lines.size());
        for (const std::string& line : lines)
            entries.push_back(machine ? ParseMachineListingLine(line) : ParseListingLine(line));
        // MLSD comes in no order; the LIST lines of most servers come by name.
        if (machine)
            std::sort(entries.begin(), entries.end(),
                      [](const ListingEntry& a, const ListingEntry& b) { return a.Name < b.Name; });
    });
}

// The whole listing within one time-out: a server that lists for ever, or trickles, ends.
void FTPCONTROLER::ReadListing(std::vector<std::string>& lines) {
    const Deadline deadline = std::chrono::steady_clock::now() + TimeLeft();
    std::vector<char> chunk(kFirstChunkSize);
    std::string rest;
    int64_t total = 0;
    const size_t most = ListingEntries();
    const int64_t cap = ListingBytes();
    // A cap reached names the account: it may be a big account of this disk, not a hostile one.
    const std::string whose = Account.User + "@" + Account.Host;
    const auto add = [&lines, most, &whose](std::string line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) return;
        if (lines.size() == most)
            throw ServerFault(whose + "의 목록이 " + std::to_string(most) +
                              "개 항목을 넘습니다 (목록 한도)");
        lines.push_back(std::move(line));
    };
    // RequestCancel shuts the data socket down, which ends the wait below at once.
    OpenedData();
    struct Closing {
        FTPCONTROLER& ftp;
        ~Closing() {
            ftp.CloseData();
            ftp.cancel_ = false;
        }
    } closing{*this};
    for (;;) {
        if (cancel_) throw ListingCancelled();
        int got = 0;
        try {
            got = session_->ReceiveData(chunk.data(), kFirstChunkSize, Until(deadline));
        } catch (const Poco::Exception&) {
            if (cancel_) throw ListingCancelled();
            throw;
        }
        if (cancel_) throw ListingCancelled();
        if (got == 0) break;
        if (got == FtpSession::kNothingYet) continue;
        total += got;
        if (total > cap)
            throw ServerFault(whose + "의 목록이 " + std::to_string(cap >> 20) +
                              " MiB를 넘습니다 (목록 한도)");
        rest.append(chunk.data(), got);
        size_t start = 0;
        for (size_t end; (end = rest.find('\n', start)) != std::string::npos; start = end + 1)
            add(rest.substr(start, end - start));
        rest.erase(0, start);
    }
    add(rest);
}

int64_t FTPCONTROLER::Size(const std::string& name) {
    Begin(Direction::None);
    int64_t size = -1;
    Guarded(Operation::Size, [&] {
        RefuseLineBreaks(name);
        size = AskSize(*session_, name);
    });
    return size;
}

int FTPCONTROLER::DeleteFile(const std::string& name) {
    Begin(Direction::None);
    return Guarded(Operation::Delete, [&] {
        RefuseLineBreaks(name);
        session_->remove(name);
    });
}

int FTPCONTROLER::RemoveDirectory(const std::string& name) {
    Begin(Direction::None);
    return Guarded(Operation::Delete, [&] {
        RefuseLineBreaks(name);
        session_->removeDirectory(name);
    });
}

int FTPCONTROLER::DeleteTree(const std::string& name) {
    Begin(Direction::None);
    std::string start;
    if (CurrentDirectory(start) != 0) return -1;
    if (!IsUsableName(name)) return Fail(Fault::Refused, Operation::EnterFolder, "");
    const std::string top = JoinServerPath(start, name);
    if (ChangeDirectory(top) != 0)
        return Fail(last_.Kind, Operation::EnterFolder, " (" + Status() + ")", last_.Code);
    bool allGone = true;
    std::string firstLeft;  // why the first thing stayed, for when the steps after it go through
    const auto stayed = [&](const std::string& reason) {
        allGone = false;
        if (firstLeft.empty()) firstLeft = reason;
    };
    auto done = [&](int result) {
        if (result != 0) stayed(Status());
        return WalkStep::Go;
    };
    ServerWalk walk;
    walk.File = [&](const std::string&, const ListingEntry& file) {
        return done(DeleteFile(file.Name));
    };
    walk.Leave = [&](const std::string&, const ListingEntry& sub) {
        return done(RemoveDirectory(sub.Name));
    };
    walk.Failed = [&](const std::string&, const std::string& reason) { stayed(reason); };
    std::optional<Outcome> failure;  // of the walk as a whole: a lost connection, a cap
    if (WalkServerTree(*this, top, walk) != 0) failure = last_;
    if (ChangeDirectory(start) == 0 && RemoveDirectory(name) != 0) stayed(Status());
    if (!failure && allGone) return 0;
    if (failure) {
        last_ = *failure;
        return -1;
    }
    return Fail(Fault::Refused, Operation::Delete,
                "not everything could be deleted (" + firstLeft + ")");
}

int FTPCONTROLER::Rename(const std::string& oldName, const std::string& newName) {
    Begin(Direction::None);
    return Guarded(Operation::Rename, [&] {
        RefuseLineBreaks(oldName);
        RefuseLineBreaks(newName);
        session_->rename(oldName, newName);
    });
}

int FTPCONTROLER::MakeDirectory(const std::string& name) {
    Begin(Direction::None);
    return Guarded(Operation::MakeDirectory, [&] {
        RefuseLineBreaks(name);
        session_->createDirectory(name);
    });
}

void FTPCONTROLER::RequestCancel() {
    cancel_ = true;
    std::lock_guard lock(dataMutex_);
    if (!dataSocket_) return;
    try {
        // Unblocks the transferring thread; it then ends the transfer with the server. The
        // bare socket: a TLS layer must not be touched from a second thread.
        ::shutdown(dataSocket_->sockfd(), SHUT_RDWR);
    } catch (const Poco::Exception&) {
        // the connection is already down
    }
}

void FTPCONTROLER::OpenedData() {
    std::lock_guard lock(dataMutex_);
    dataSocket_ = session_->DataSocket();
}

void FTPCONTROLER::CloseData() {
    std::lock_guard lock(dataMutex_);
    dataSocket_ = nullptr;
}

void FTPCONTROLER::Pump(const ChunkReader& read, const ChunkWriter& write, Sha256Pipe* hash,
                        int64_t limit, int64_t& count) {
    std::vector<char> chunk;
    std::streamsize chunkSize = kFirstChunkSize;
    auto capOf = [this](BandwidthLimits* limits) {
        return !limits ? nullptr : Sending ? &limits->Up : &limits->Down;
    };
    BandwidthLimit* const caps[] = {capOf(Bandwidth), capOf(AccountBandwidth)};
    count = 0;
    while (!cancel_ && (limit < 0 || count < limit)) {
        if (chunk.empty()) chunk = hash ? hash->Spare(kChunkSize) : std::vector<char>(kChunkSize);
        // Per chunk, not per wait: a stopped server's kernel may still take or give a few
        // bytes now and then, which must not keep the transfer going.
        const auto start = std::chrono::steady_clock::now();
        const Deadline deadline = start + std::max(TimeLeft(), std::chrono::milliseconds(1));
        std::streamsize want = limit < 0 ? chunkSize : std::min<int64_t>(chunkSize, limit - count);
        for (BandwidthLimit* cap : caps)
            if (cap) want = cap->Chunk(want);
        std::streamsize got = read(chunk.data(), want, deadline);
        if (got <= 0) break;
        write(chunk.data(), got, deadline);
        if (hash) hash->Take(std::move(chunk), static_cast<size_t>(got));
        count += got;
        CountStep(false);
        if (Progress) Progress->Work(count);
        const auto took = std::chrono::steady_clock::now() - start;
        if (took < kQuickChunk) chunkSize = std::min(chunkSize * 2, kChunkSize);
        if (took > kSlowChunk) chunkSize = std::max(chunkSize / 2, kFirstChunkSize);
        // Before the next chunk's deadline: a wait for the cap is no silence of the server's.
        for (BandwidthLimit* cap : caps)
            if (cap) cap->Moved(got, cancel_);
    }
}

void FTPCONTROLER::Transfer(const ChunkReader& read, const ChunkWriter& write, Sha256Pipe* hash,
                            int64_t limit, const std::function<void()>& end, int64_t& moved) {
    std::string localFailure;
    try {
        Pump(read, write, hash, limit, moved);
    } catch (const Poco::TimeoutException&) {
        throw;  // a silent server: the guard drops the connection
    } catch (const LocalFileError& e) {
        localFailure = e.what();
    } catch (const std::exception&) {
        // The data connection was cut (a full quota, a cancel) or stalled; the server's reply
        // says why, when it comes within what is left of the time-out.
        CountStep(true);
        session_->DropData();
        session_->SetTimeout(StepTimeout());
    }
    CloseData();
    if (Progress) Progress->WorkEnd();
    if (localFailure.empty()) {
        try {
            return end();
        } catch (const Poco::TimeoutException& e) {
            // A slow server may still be taking in what the system held for it: no sign yet
            // that it went silent.
            throw Poco::Net::NetException(e.displayText());
        }
    }
    try {
        end();
    } catch (const Poco::Net::FTPException&) {
        // the server's answer to the transfer stopped here
    }
    throw LocalFileError(localFailure);
}

int64_t MovableEnd::End() const {
    std::lock_guard lock(mutex_);
    return end_;
}

void MovableEnd::HandFrom(int64_t position) {
    std::lock_guard lock(mutex_);
    handed_ = position;
    queued_ = 0;
    started_ = Clock::now();
    measuring_ = false;
}

int64_t MovableEnd::Take(int64_t want, int64_t queued) {
    constexpr auto kConnected = std::chrono::milliseconds(250);
    constexpr auto kSampleEvery = std::chrono::milliseconds(500);
    // Each hand-out waits for room the server made: small ones show its speed soon, even on
    // a slow link; a fast one is sampled often enough with a tenth of a second's worth.
    constexpr int64_t kCuttableStep = 128 * 1024;
    std::lock_guard lock(mutex_);
    if (cuttable_)
        want = std::min(want, std::max(kCuttableStep, static_cast<int64_t>(SpeedLocked() / 10)));
    queued_ = queued;
    const Sample now{Clock::now(), handed_ - queued_};
    if (!measuring_ && now.At - started_ >= kConnected) {
        measuring_ = true;
        older_ = newer_ = now;
    } else if (measuring_ && now.At - newer_.At >= kSampleEvery) {
        older_ = newer_;
        newer_ = now;
    }
    const int64_t taken = std::clamp<int64_t>(end_ - handed_, 0, want);
    handed_ += taken;
    return taken;
}

double MovableEnd::Speed() const {
    std::lock_guard lock(mutex_);
    return SpeedLocked();
}

double MovableEnd::SpeedLocked() const {
    if (!measuring_) return 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - older_.At).count();
    if (seconds < 0.25) return 0;
    return static_cast<double>(handed_ - queued_ - older_.Taken) / seconds;
}

int64_t MovableEnd::Cut(int64_t keep, int64_t least, int64_t grain) {
    std::lock_guard lock(mutex_);
    const int64_t wanted = handed_ + std::max<int64_t>(keep, 0);
    const int64_t end =
        std::max((wanted + grain / 2) / grain, (handed_ + grain - 1) / grain) * grain;
    if (end_ - end < least) return -1;
    end_ = end;
    return end_;
}

int64_t MovableEnd::Left() const {
    std::lock_guard lock(mutex_);
    return end_ - handed_;
}

int64_t MovableEnd::Queued() const {
    std::lock_guard lock(mutex_);
    return queued_;
}

int FTPCONTROLER::Upload(const std::string& localPath, int64_t offset, int64_t limit,
                         const std::string& remoteName, int64_t& kept, MovableEnd* end,
                         const ReadWatch& watch) {
    const SourceFrom fromFile = [&localPath](int64_t at) -> UploadSource {
        auto file = std::make_shared<std::ifstream>(localPath, std::ios::binary);
        if (!*file || !file->seekg(at))
            throw LocalFileError("Cannot read the local file " + localPath);
        return [file](char* buffer, int64_t size) -> int64_t {
            file->read(buffer, size);
            return file->gcount();
        };
    };
    return Upload(fromFile, offset, limit, remoteName, kept, end, watch);
}

int FTPCONTROLER::Upload(const SourceFrom& from, int64_t offset, int64_t limit,
                         const std::string& remoteName, int64_t& kept, MovableEnd* end,
                         const ReadWatch& watch) {
    UploadSource source;
    auto open = [&] {
        source = from(offset);
        if (end) end->HandFrom(offset);
    };
    int64_t position = offset;
    auto fromSource = [this, &source, end, &watch, &position](char* buffer,
                                                              int64_t size) -> int64_t {
        const int64_t got = source(buffer, end ? end->Take(size, session_->QueuedData()) : size);
        if (watch) watch(position, buffer, got);
        position += got;
        return got;
    };
    // Read again: the bytes sent were not kept.
    auto hashOfStart = [&](int64_t bytes) -> std::string {
        try {
            const UploadSource again = from(offset);
            Sha256Hasher hash;
            std::vector<char> chunk(1 << 20);
            while (bytes > 0) {
                const int64_t got =
                    again(chunk.data(), std::min<int64_t>(bytes, static_cast<int64_t>(chunk.size())));
                if (got <= 0) return "";
                hash.Update(chunk.data(), static_cast<size_t>(got));
                bytes -= got;
            }
            return hash.Final();
        } catch (const std::exception&) {
            return "";
        }
    };
    return Send(open, fromSource, hashOfStart, limit, remoteName, kept, end && end->Cuttable());
}

int FTPCONTROLER::Upload(const UploadSource& source, int64_t limit, const std::string& remoteName,
                         int64_t& kept) {
    return Send([] {}, source, [](int64_t) { return std::string(); }, limit, remoteName, kept,
                false);
}

int FTPCONTROLER::Send(const std::function<void()>& open, const UploadSource& source,
                       const std::function<std::string(int64_t bytes)>& hashOfStart, int64_t limit,
                       const std::string& remoteName, int64_t& kept, bool keepLittleInFlight) {
    Begin(Direction::Send);
    kept = -1;
    KeptSha256.clear();
    Sha256Pipe sentHash;
    std::string folder;
    bool started = false;
    int64_t sent = 0;     // in whole chunks, which the hash covers
    int64_t written = 0;  // also of a chunk the data connection broke off
    Guarded(Operation::Upload, [&] {
        RefuseLineBreaks(remoteName);
        open();
        // To find the piece again after a reconnect.
        folder = folder_.empty() ? session_->getWorkingDirectory() : folder_;
        session_->SelectType(FileType::TYPE_BINARY);
        session_->BeginUpload(remoteName);
        // What the system buffers is sent whatever happens: of a range others may take over,
        // little is let go ahead of the server, so that a slow one leaves its rest to them.
        if (keepLittleInFlight) session_->LimitSendBuffer(kCuttableSendBuffer);
        OpenedData();
        if (Progress) Progress->WorkBegin();
        started = true;
        auto fromSource = [&source](char* buffer, std::streamsize size, Deadline) {
            return static_cast<std::streamsize>(source(buffer, size));
        };
        auto toServer = [this, &written](const char* buffer, std::streamsize size,
                                         Deadline deadline) {
            while (size > 0) {
                const int sent =
                    session_->SendData(buffer, static_cast<int>(size), Until(deadline));
                buffer += sent;
                size -= sent;
                written += sent;
            }
        };
        // Hashed once the whole chunk is out, as it is then counted as sent.
        Transfer(
            fromSource, toServer, &sentHash, limit, [this] { session_->EndUpload(); }, sent);
    });
    // The upload's outcome, not that of the questions after it. A server silent for the
    // whole time-out is not asked again: what it kept is taken for nothing.
    const Outcome upload = last_;
    if (started && upload.Kind != Fault::TimedOut) kept = KeptSize(folder, remoteName);
    last_ = upload;
    // A refusal once bytes went, of which it kept fewer: the account is full at what it kept
    // (file-system quotas answer 451 and the like, not 552).
    if (last_.Kind == Fault::Refused && written > 0 && kept < written) last_.Kind = Fault::NoRoom;
    if (kept > written) {
        // Believed, the piece would name bytes that were never sent.
        Fail(Fault::Untrusted, Operation::Upload,
             "the server claims to keep " + std::to_string(kept) + " bytes of the " +
                 std::to_string(written) + " sent");
        kept = -1;
    }
    if (kept > 0) KeptSha256 = kept == sent ? sentHash.Final() : hashOfStart(kept);
    Sending = false;
    cancel_ = false;
    return last_.Ok() ? 0 : -1;
}

// What the server holds of a piece just sent: asked on the same connection when the upload
// left it open (a 552 or a cut data connection usually does), else on a new one, in the
// folder the piece went to.
int64_t FTPCONTROLER::KeptSize(const std::string& folder, const std::string& remoteName) {
    if (!IsConnected() && (Connect() != 0 || ChangeDirectory(folder) != 0)) return -1;
    const int64_t size = Size(remoteName);
    if (size >= 0) return size;
    // A server that refuses SIZE still lists the size.
    std::vector<ListingEntry> entries;
    if (ListEntries(entries) != 0) return -1;
    for (const ListingEntry& entry : entries)
        if (!entry.IsFolder && entry.Name == remoteName) return entry.Bytes;
    return -1;
}

int FTPCONTROLER::Receive(std::ostream& out, const std::string& remoteName, Sha256Pipe* hash,
                          int64_t offset, int64_t length, int64_t& received) {
    received = 0;
    int result = Guarded(Operation::Download, [&] {
        RefuseLineBreaks(remoteName);
        session_->SelectType(FileType::TYPE_BINARY);
        session_->BeginDownload(remoteName, offset);
        OpenedData();
        if (Progress) Progress->WorkBegin();
        auto fromServer = [this](char* buffer, std::streamsize size, Deadline deadline) {
            std::streamsize got = 0;
            while (got < size) {
                const int chunk = session_->ReceiveData(buffer + got, static_cast<int>(size - got),
                                                        Until(deadline));
                if (chunk == 0) break;
                if (chunk != FtpSession::kNothingYet) got += chunk;
            }
            return got;
        };
        auto toFile = [&out](const char* buffer, std::streamsize size, Deadline) {
            if (!out.write(buffer, size)) throw LocalFileError(kCannotWriteLocal);
        };
        // A range that ends before the file does stops the data early; data that ended before
        // the range did is the server's to explain.
        auto end = [&] {
            if (received == length)
                session_->EndCutDownload();
            else
                session_->EndDownload();
        };
        Transfer(fromServer, toFile, hash, length, end, received);
        if (!out.flush()) throw LocalFileError(kCannotWriteLocal);
    });
    Receiving = false;
    cancel_ = false;
    return result;
}

int FTPCONTROLER::Download(std::ostream& out, const std::string& remoteName, Sha256Pipe* hash) {
    int64_t received = 0;
    return Download(out, remoteName, hash, 0, -1, received);
}

int FTPCONTROLER::Download(std::ostream& out, const std::string& remoteName, Sha256Pipe* hash,
                           int64_t offset, int64_t length, int64_t& received) {
    Begin(Direction::Receive);
    return Receive(out, remoteName, hash, offset, length, received);
}

int FTPCONTROLER::BeginRead(const std::string& remoteName, int64_t offset) {
    Begin(Direction::Receive);
    if (reading_) EndRead();
    const int result = Guarded(Operation::Download, [&] {
        RefuseLineBreaks(remoteName);
        session_->SelectType(FileType::TYPE_BINARY);
        session_->BeginDownload(remoteName, offset);
        OpenedData();
        reading_ = true;
    });
    if (result != 0) Receiving = false;
    return result;
}

int64_t FTPCONTROLER::ReadSome(char* buffer, int64_t size) {
    if (!reading_) return Fail(Fault::NotConnected, Operation::Download, "");
    int64_t got = 0;
    const int result = Guarded(Operation::Download, [&] {
        while (got < size) {
            const Deadline deadline = std::chrono::steady_clock::now() +
                                      std::max(TimeLeft(), std::chrono::milliseconds(1));
            const int received = session_->ReceiveData(
                buffer + got, static_cast<int>(std::min<int64_t>(size - got, kChunkSize)),
                Until(deadline));
            if (received == 0) break;
            if (received != FtpSession::kNothingYet) got += received;
            CountStep(false);
        }
    });
    if (result == 0) return got;
    reading_ = false;  // the guard dropped a connection that failed mid-transfer
    Receiving = false;
    return -1;
}

int FTPCONTROLER::EndRead() {
    if (!reading_) return 0;
    reading_ = false;
    Receiving = false;
    return Guarded(Operation::Download, [&] {
        // Data left unread: the server answers the cut with 426 (or 226 when it had sent
        // all); either keeps the session in step.
        session_->DropData();
        CloseData();
        try {
            session_->EndDownload();
        } catch (const Poco::Net::FTPException& e) {
            if (e.code() < 400) throw;
        }
    });
}

int FTPCONTROLER::DownloadFile(const std::string& localPath, const std::string& remoteName) {
    Begin(Direction::Receive);
    if (!IsConnected()) {
        Receiving = false;
        return Fail(Fault::NotConnected, Operation::Download, "");
    }
    // "x": created here or not at all, so an existing file is never touched.
    std::FILE* created = std::fopen(localPath.c_str(), "wbx");
    if (!created) {
        Fail(Fault::LocalIo, Operation::Download,
             "Cannot create file " + localPath + ": " + std::strerror(errno));
        Receiving = false;
        return -1;
    }
    std::fclose(created);
    std::ofstream file(localPath, std::ios::binary);
    int64_t received = 0;
    int result = Receive(file, remoteName, nullptr, 0, -1, received);
    file.close();
    // A refused download leaves no empty file behind to block the next try.
    std::error_code ignored;
    if (result != 0 && std::filesystem::file_size(localPath, ignored) == 0)
        std::filesystem::remove(localPath, ignored);
    return result;
}

}  // namespace tessra
