#include "ftp/ftp_controler.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocketImpl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "ftp/ftp_session.h"

namespace tessra {

namespace {

const char* const kOk = "정상";
const char* const kNotConnected = "서버에 연결되어있지 않습니다.";
const char* const kIsDirectoryNotConnected = "IsDirectory - 서버에 연결되어있지 않습니다.";
const char* const kCannotReach = "서버에 접속할수 없습니다";
const char* const kCannotEnter = "디렉토리를 변경할수 없습니다.";
const char* const kLineBreak = "줄바꿈 문자가 든 이름은 서버에 보낼 수 없습니다";

const char* const kDisConnectError = "DisConnect Error :  ";
const char* const kChangeDirectoryError = "ChangeDirectory Error :  ";
const char* const kCurrentDirectoryError = "CurrentDirectory Error :  ";
const char* const kGetDirectoryError = "GetDirectory Error :  ";
const char* const kSizeError = "Size Error :  ";
const char* const kDeleteError = "DeleteDirectory Error :  ";
const char* const kRenameError = "Rename Error :  ";
const char* const kMakeDirectoryError = "MakeDirectory Error :  ";
const char* const kUploadError = "Upload Error :  ";
const char* const kDownloadError = "Download Error :  ";

constexpr std::streamsize kChunkSize = 64 * 1024;

using FileType = Poco::Net::FTPClientSession::FileType;

// A failure on the local side of a transfer; the data connection is still ended in step.
class LocalFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// CR or LF would end the command early and let the rest pass as a command of its own.
void RefuseLineBreaks(const std::string& text) {
    if (text.find_first_of("\r\n") != std::string::npos) throw std::invalid_argument(kLineBreak);
}

std::string LogInFailureText(const std::string& message) {
    static const std::pair<const char*, const char*> kCases[] = {
        {"500 Login incorrect", "ID가 잘못되었습니다"},
        {"530 Login incorrect", "Password가 잘못되었습니다"},
        {"Already connected", "이미 접속중입니다"},
    };
    for (const auto& [mark, text] : kCases)
        if (message.find(mark) != std::string::npos) return text;
    return message;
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

void CutWord(std::string& line) {
    size_t blank = line.find(' ');
    line.erase(0, blank == std::string::npos ? 0 : blank + 1);
    line.erase(0, line.find_first_not_of(' '));
}

bool IsSelfOrParent(const std::string& name) {
    return name == "." || name == "..";
}

}  // namespace

int IsDirectoryLine(std::string& line) {
    // The style is told by the first word (DOS lines begin with the date), not by the
    // owner column, so that numeric owners as vsftpd lists them keep their names right.
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line.front()))) {
        CutWord(line);  // date
        CutWord(line);  // time
        bool folder = line.starts_with("<DIR>");
        CutWord(line);  // "<DIR>" or the size
        return folder ? 1 : 0;
    }
    bool folder = !line.empty() && line.front() == 'd';
    for (int word = 0; word < 8; ++word) CutWord(line);
    return folder ? 1 : 0;
}

std::string ProgressText(int64_t done, int64_t total) {
    return std::to_string(done) + "byte  /  " + std::to_string(total) + "byte";
}

std::string RateText(double rate) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f KB/s", rate);
    return text;
}

FTPCONTROLER::FTPCONTROLER() : Status(kOk) {}

FTPCONTROLER::~FTPCONTROLER() {
    DisConnect();
}

bool FTPCONTROLER::IsConnected() const {
    return session_ && session_->isOpen();
}

void FTPCONTROLER::Begin(Direction direction) {
    Sending = direction == Direction::Send;
    Receiving = direction == Direction::Receive;
    Status = kOk;
}

void FTPCONTROLER::Fail(const char* prefix, const std::string& message) {
    Status = prefix + message;
}

int FTPCONTROLER::Guarded(const char* prefix, const std::function<void()>& step) {
    if (!IsConnected()) {
        Status = kNotConnected;
        return -1;
    }
    try {
        step();
        return 0;
    } catch (const Poco::Net::FTPException& e) {
        Fail(prefix, e.displayText());
        if (e.code() < 100) CloseSession();  // no reply at all: the connection is gone
    } catch (const Poco::Exception& e) {
        // A time-out or a broken socket: a late reply would put every later one off by one.
        Fail(prefix, e.displayText());
        CloseSession();
    } catch (const std::exception& e) {
        Fail(prefix, e.what());
    }
    return -1;
}

void FTPCONTROLER::LogIn() {
    const HostAndPort where = SplitHost(Account->Host);
    RefuseLineBreaks(Account->User);
    RefuseLineBreaks(Account->Password);
    auto session = std::make_unique<FtpSession>(Poco::Net::SocketAddress(where.Host, where.Port),
                                                Poco::Timespan(Timeout.count() * 1000));
    session->login(Account->User, Account->Password);
    SystemDescription = AskSystem(*session);
    session_ = std::move(session);
    connectedHost_ = Account->Host;
    connectedUser_ = Account->User;
}

void FTPCONTROLER::CloseSession() {
    CloseData();
    session_.reset();
}

int FTPCONTROLER::Connect() {
    Begin(Direction::None);
    TotalSize = 0;
    if (IsConnected()) {
        if (Account && connectedHost_ == Account->Host && connectedUser_ == Account->User) return 0;
        CloseSession();
    }
    if (!Account) {
        Status = kCannotReach;
        return -1;
    }
    try {
        LogIn();
        return 0;
    } catch (const Poco::Net::DNSException&) {
        Status = kCannotReach;
    } catch (const Poco::Exception& e) {
        Status = LogInFailureText(e.displayText());
    } catch (const std::exception& e) {
        Status = LogInFailureText(e.what());
    }
    return -1;
}

int FTPCONTROLER::DisConnect() {
    Begin(Direction::None);
    return Guarded(kDisConnectError, [&] { CloseSession(); });
}

int FTPCONTROLER::IsDirectory(std::string& line) {
    Begin(Direction::None);
    if (!IsConnected()) {
        Status = kIsDirectoryNotConnected;
        return -1;
    }
    return IsDirectoryLine(line);
}

int FTPCONTROLER::ChangeDirectory(const std::string& path) {
    Begin(Direction::None);
    return Guarded(kChangeDirectoryError, [&] {
        RefuseLineBreaks(path);
        session_->setWorkingDirectory(path);
    });
}

int FTPCONTROLER::ChangeToParentDirectory() {
    Begin(Direction::None);
    return Guarded(kChangeDirectoryError, [&] { session_->cdup(); });
}

int FTPCONTROLER::CurrentDirectory(std::string& path) {
    Begin(Direction::None);
    return Guarded(kCurrentDirectoryError, [&] { path = session_->getWorkingDirectory(); });
}

int FTPCONTROLER::GetDirectory(std::vector<std::string>& lines) {
    Begin(Direction::None);
    return Guarded(kGetDirectoryError, [&] {
        lines.clear();
        session_->SelectType(FileType::TYPE_TEXT);
        std::istream& data = session_->BeginList();
        for (std::string line; std::getline(data, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) lines.push_back(line);
        }
        session_->endList();
    });
}

int FTPCONTROLER::GetSize() {
    Begin(Direction::None);
    std::vector<std::string> lines;
    if (GetDirectory(lines) != 0) return -1;
    for (std::string& entry : lines) {
        bool folder = IsDirectoryLine(entry) == 1;
        if (entry.empty() || IsSelfOrParent(entry)) continue;
        if (folder) {
            // Only a folder that could be entered is walked; the walk would repeat this one.
            if (ChangeDirectory(entry) == 0) {
                GetSize();
                ChangeDirectory("..");
            }
            ++DirCount;
        } else {
            TotalSize += Size(entry);
            ++FileCount;
        }
    }
    return IsConnected() ? 0 : -1;
}

int64_t FTPCONTROLER::Size(const std::string& name) {
    Begin(Direction::None);
    int64_t size = -1;
    Guarded(kSizeError, [&] {
        RefuseLineBreaks(name);
        size = AskSize(*session_, name);
    });
    return size;
}

int FTPCONTROLER::DeleteFile(const std::string& name) {
    Begin(Direction::None);
    return Guarded(kDeleteError, [&] {
        RefuseLineBreaks(name);
        session_->remove(name);
    });
}

int FTPCONTROLER::RemoveDirectory(const std::string& name) {
    Begin(Direction::None);
    return Guarded(kDeleteError, [&] {
        RefuseLineBreaks(name);
        session_->removeDirectory(name);
    });
}

int FTPCONTROLER::DeleteTree(const std::string& name) {
    Begin(Direction::None);
    if (!IsConnected()) {
        Status = kNotConnected;
        return -1;
    }
    if (ChangeDirectory(name) != 0) {
        Status = kCannotEnter;
        return -1;
    }
    std::vector<std::string> lines;
    GetDirectory(lines);
    for (std::string& entry : lines) {
        bool folder = IsDirectoryLine(entry) == 1;
        if (entry.empty() || IsSelfOrParent(entry)) continue;
        if (folder)
            DeleteTree(entry);
        else
            DeleteFile(entry);
    }
    ChangeDirectory("..");
    RemoveDirectory(name);
    return 0;
}

int FTPCONTROLER::Rename(const std::string& oldName, const std::string& newName) {
    Begin(Direction::None);
    return Guarded(kRenameError, [&] {
        RefuseLineBreaks(oldName);
        RefuseLineBreaks(newName);
        session_->rename(oldName, newName);
    });
}

int FTPCONTROLER::MakeDirectory(const std::string& name) {
    Begin(Direction::None);
    return Guarded(kMakeDirectoryError, [&] {
        RefuseLineBreaks(name);
        session_->createDirectory(name);
    });
}

void FTPCONTROLER::RequestCancel() {
    cancel_ = true;
    std::lock_guard lock(dataMutex_);
    if (!dataSocket_) return;
    try {
        // Unblocks the transferring thread; it then ends the transfer with the server.
        dataSocket_->shutdown();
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

void FTPCONTROLER::WorkBegin() {
    if (Sending && UniteFile) UniteFile->Uploading = true;
    StartTime = std::chrono::steady_clock::now();
    Rate = 0;
}

void FTPCONTROLER::Work(int64_t count) {
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::steady_clock::now() - StartTime)
                       .count();
    if (elapsed > 0) Rate = (Rate + static_cast<double>(count / 1024) / elapsed) * 0.5;
    if (Row) {
        Row->SetColumn(TransferRow::Progress, ProgressText(count + Base + DoneBefore, JobSize));
        Row->SetColumn(TransferRow::Rate, RateText(Rate));
    }
    if (Sending) Position = count + Base;
}

void FTPCONTROLER::Pump(const ChunkReader& read, std::ostream& to, int64_t limit) {
    std::vector<char> chunk(kChunkSize);
    int64_t count = 0;
    while (!cancel_ && (limit < 0 || count < limit)) {
        std::streamsize want =
            limit < 0 ? kChunkSize : std::min<int64_t>(kChunkSize, limit - count);
        std::streamsize got = read(chunk.data(), want);
        if (got <= 0) break;
        to.write(chunk.data(), got);
        if (!to) throw LocalFileError("Cannot write the local file");
        count += got;
        Work(count);
        if (BetweenChunks) BetweenChunks();
    }
    to.flush();
    if (!to) throw LocalFileError("Cannot write the local file");
}

void FTPCONTROLER::Transfer(const ChunkReader& read, std::ostream& to, int64_t limit,
                            void (Poco::Net::FTPClientSession::*end)()) {
    std::string localFailure;
    try {
        Pump(read, to, limit);
    } catch (const Poco::TimeoutException&) {
        throw;  // a silent server: the guard drops the connection
    } catch (const LocalFileError& e) {
        localFailure = e.what();
    } catch (const std::exception&) {
        // The data connection was cut (a full quota, a cancel); the server's reply says why.
    }
    CloseData();
    (session_.get()->*end)();
    if (!localFailure.empty()) throw LocalFileError(localFailure);
}

int FTPCONTROLER::Upload(const std::string& localPath, int64_t offset, int64_t limit,
                         const std::string& remoteName) {
    Begin(Direction::Send);
    RemoteName = remoteName;
    bool started = false;
    Guarded(kUploadError, [&] {
        RefuseLineBreaks(remoteName);
        std::ifstream file(localPath, std::ios::binary);
        if (!file || !file.seekg(offset))
            throw LocalFileError("Cannot read the local file " + localPath);
        session_->SelectType(FileType::TYPE_BINARY);
        std::ostream& data = session_->BeginUpload(remoteName);
        OpenedData();
        WorkBegin();
        started = true;
        auto fromFile = [&file](char* buffer, std::streamsize size) {
            file.read(buffer, size);
            return file.gcount();
        };
        Transfer(fromFile, data, limit, &Poco::Net::FTPClientSession::endUpload);
    });
    if (started) EndUpload();
    Sending = false;
    cancel_ = false;
    return Status == kOk ? 0 : -1;
}

// The size the server kept, asked on a fresh connection, becomes the piece's size: whether
// the upload completed, was cut by a quota or cancelled.
void FTPCONTROLER::EndUpload() {
    Rate = 0;
    if (UniteFile) UniteFile->Uploading = false;
    Sending = false;
    CloseSession();
    try {
        LogIn();
        StorePieceSize(AskSize(*session_, RemoteName));
    } catch (const Poco::Exception& e) {
        Fail(kUploadError, e.displayText());
    } catch (const std::exception& e) {
        Fail(kUploadError, e.what());
    }
    CloseSession();
}

void FTPCONTROLER::StorePieceSize(int64_t size) {
    if (!ZibFile) return;
    std::unique_lock<std::recursive_mutex> lock;
    if (Disk) lock = Disk->Lock();
    ZibFile->Size = size;
}

int FTPCONTROLER::Receive(std::ostream& out, const std::string& remoteName) {
    int result = Guarded(kDownloadError, [&] {
        RefuseLineBreaks(remoteName);
        session_->SelectType(FileType::TYPE_BINARY);
        session_->BeginDownload(remoteName);
        OpenedData();
        WorkBegin();
        // Straight from the socket: the stream's small buffer would cost a call per 8 KiB.
        Poco::Net::StreamSocketImpl* socket = session_->DataSocket();
        auto fromSocket = [socket](char* buffer, std::streamsize size) {
            return static_cast<std::streamsize>(
                socket->receiveBytes(buffer, static_cast<int>(size)));
        };
        Transfer(fromSocket, out, -1, &Poco::Net::FTPClientSession::endDownload);
    });
    Rate = 0;
    Receiving = false;
    cancel_ = false;
    return result;
}

int FTPCONTROLER::Download(std::ostream& out, const std::string& remoteName) {
    Begin(Direction::Receive);
    return Receive(out, remoteName);
}

int FTPCONTROLER::DownloadFile(const std::string& localPath, const std::string& remoteName) {
    Begin(Direction::Receive);
    if (!IsConnected()) {
        Status = kNotConnected;
        Receiving = false;
        return -1;
    }
    // "x": created here or not at all, so an existing file is never touched.
    std::FILE* created = std::fopen(localPath.c_str(), "wbx");
    if (!created) {
        Fail(kDownloadError, "Cannot create file " + localPath + ": " + std::strerror(errno));
        Receiving = false;
        return -1;
    }
    std::fclose(created);
    std::ofstream file(localPath, std::ios::binary);
    int result = Receive(file, remoteName);
    file.close();
    // A refused download leaves no empty file behind to block the next try.
    std::error_code ignored;
    if (result != 0 && std::filesystem::file_size(localPath, ignored) == 0)
        std::filesystem::remove(localPath, ignored);
    return result;
}

}  // namespace tessra
