#include "ftp/ftp_session.h"

#include <Poco/Net/DialogSocket.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SecureStreamSocketImpl.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Net/X509Certificate.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "ftp/listing.h"
#include "ftp/message_log.h"

namespace tessra {

// The time and the room left to the reply being read on the control connection, counted
// from the command that asked for it (for the greeting, from the connect). Poco's own waits
// start again with every byte and keep every line of a reply; a server trickling or
// flooding one reply would hold the session for ever or fill the memory.
class ReplyWindow {
  public:
    using Clock = std::chrono::steady_clock;
    explicit ReplyWindow(Poco::Timespan timeout) : timeout_(timeout) {}

    void SetTimeout(Poco::Timespan timeout) { timeout_ = timeout; }
    // A reply is asked for.
    void Open() {
        open_ = true;
        deadline_ = Clock::now() + std::chrono::microseconds(timeout_.totalMicroseconds());
        received_ = 0;
    }
    // What a wait for the reply may take: wait, cut at the reply's deadline.
    Poco::Timespan Left(Poco::Timespan wait) const {
        if (!open_) return wait;
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now());
        return std::clamp<Poco::Timespan::TimeDiff>(left.count(), 0, wait.totalMicroseconds());
    }
    // What one read of the reply gave; none at all is the end of the connection (Poco reads
    // on after it while a multi-line reply is open).
    int Received(int bytes) {
        if (bytes == 0)
            throw Poco::Net::ConnectionResetException("the server closed the connection");
        received_ += bytes;
        if (open_ && received_ > kReplyCap)
            throw ServerFault("the server's reply goes on beyond " +
                              std::to_string(kReplyCap / 1024) + " KiB");
        return bytes;
    }

  private:
    Poco::Timespan timeout_;
    bool open_ = false;
    Clock::time_point deadline_;
    int64_t received_ = 0;
};

namespace {

// The control connection's socket, which Poco's reply reading goes through: every wait is
// cut at the reply's deadline, and every byte counts against the reply's cap.
class ControlSocketImpl : public Poco::Net::StreamSocketImpl {
  public:
    ControlSocketImpl(std::shared_ptr<ReplyWindow> replies, std::shared_ptr<MessageTap> tap)
        : replies_(std::move(replies)), tap_(std::move(tap)) {}

    int sendBytes(const void* buffer, int length, int flags) override {
        replies_->Open();  // every command is answered
        tap_->Sent(static_cast<const char*>(buffer), length);
        return StreamSocketImpl::sendBytes(buffer, length, flags);
    }

    int receiveBytes(void* buffer, int length, int flags) override {
        if (!poll(getReceiveTimeout(), SELECT_READ)) throw Poco::TimeoutException();
        const int received = StreamSocketImpl::receiveBytes(buffer, length, flags);
        tap_->Received(static_cast<const char*>(buffer), received);
        return replies_->Received(received);
    }

    // Under TLS, every wait of OpenSSL's comes here (see TlsControlSocketImpl).
    bool poll(const Poco::Timespan& timeout, int mode) override {
        return StreamSocketImpl::poll(mode & SELECT_READ ? replies_->Left(timeout) : timeout, mode);
    }

    const std::shared_ptr<ReplyWindow>& Replies() const { return replies_; }
    const std::shared_ptr<MessageTap>& Tap() const { return tap_; }

  private:
    std::shared_ptr<ReplyWindow> replies_;
    std::shared_ptr<MessageTap> tap_;
};

// The control connection under TLS, over its plain socket, with the same reply window.
// OpenSSL reads and writes the socket itself, past the plain socket's reads: the socket is
// left non-blocking, so that every wait OpenSSL needs, for the handshake and for each
// record, ends in a poll of the plain socket (which Poco still takes for blocking), cut at
// the reply's deadline. A trickled record cannot stretch a reply past it.
class TlsControlSocketImpl : public Poco::Net::SecureStreamSocketImpl {
  public:
    TlsControlSocketImpl(ControlSocketImpl* plain, Poco::Net::Context::Ptr tls)
        : SecureStreamSocketImpl(plain, tls), replies_(plain->Replies()), tap_(plain->Tap()) {}

    // The TLS handshake; throws when it fails.
    void Handshake(const std::string& host) {
        setPeerHostName(host);  // for SNI
        setLazyHandshake(true);
        connectSSL();
        SocketImpl::setBlocking(false);  // this side's flag and the socket; not the plain one's
        if (completeHandshake() != 1)
            throw Poco::Net::SSLConnectionUnexpectedlyClosedException("TLS handshake");
    }

    int sendBytes(const void* buffer, int length, int flags) override {
        replies_->Open();
        tap_->Sent(static_cast<const char*>(buffer), length);
        return SecureStreamSocketImpl::sendBytes(buffer, length, flags);
    }

    int receiveBytes(void* buffer, int length, int flags) override {
        const int received = SecureStreamSocketImpl::receiveBytes(buffer, length, flags);
        tap_->Received(static_cast<const char*>(buffer), received);
        return replies_->Received(received);
    }

  private:
    std::shared_ptr<ReplyWindow> replies_;
    std::shared_ptr<MessageTap> tap_;
};

uint16_t ParsePort(const std::string& text, const std::string& host) {
    int port = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
        throw Poco::Net::InvalidAddressException("bad port", host);
    return static_cast<uint16_t>(port);
}

// The most one TLS record carries: a send of one record waits for one record's room.
constexpr int kTlsRecord = 16 * 1024;

bool IsTls(Poco::Net::StreamSocketImpl* socket) {
    return dynamic_cast<Poco::Net::SecureStreamSocketImpl*>(socket) != nullptr;
}

// One TLS call without blocking: Poco and OpenSSL retry a blocked call themselves, each time
// with the whole socket time-out, so the only waits must be the caller's polls.
int WithoutBlocking(Poco::Net::StreamSocketImpl* socket, const std::function<int()>& call) {
    socket->setBlocking(false);
    int result;
    try {
        result = call();
    } catch (...) {
        socket->setBlocking(true);
        throw;
    }
    socket->setBlocking(true);
    return result;
}

// Waits for what a TLS call that would have blocked asked for: to read or to write.
void AwaitTls(Poco::Net::StreamSocketImpl* socket, int wanted, Poco::Timespan timeout) {
    const int mode = wanted == Poco::Net::SecureStreamSocket::ERR_SSL_WANT_READ
                         ? Poco::Net::Socket::SELECT_READ
                         : Poco::Net::Socket::SELECT_WRITE;
    if (!socket->poll(timeout, mode)) throw Poco::TimeoutException();
}

}  // namespace

uint16_t ExtendedPassivePort(const std::string& reply) {
    const size_t open = reply.find('(');
    if (open != std::string::npos && open + 4 < reply.size()) {
        const char delimiter = reply[open + 1];
        const size_t digits = open + 4;
        const size_t end = reply.find(delimiter, digits);
        if (reply.compare(open + 1, 3, std::string(3, delimiter)) == 0 &&
            end != std::string::npos) {
            int port = 0;
            auto [stop, error] = std::from_chars(reply.data() + digits, reply.data() + end, port);
            if (error == std::errc() && stop == reply.data() + end && port > 0 && port <= 65535)
                return static_cast<uint16_t>(port);
        }
    }
    throw ServerFault("unreadable EPSV reply: " + reply);
}

uint16_t PassivePort(const std::string& reply) {
    const size_t first = reply.find_first_of("0123456789", 3);
    unsigned fields[6];
    if (first != std::string::npos &&
        std::sscanf(reply.c_str() + first, "%u,%u,%u,%u,%u,%u", &fields[0], &fields[1], &fields[2],
                    &fields[3], &fields[4], &fields[5]) == 6 &&
        std::all_of(fields, fields + 6, [](unsigned field) { return field <= 255; })) {
        const unsigned port = fields[4] * 256 + fields[5];
        if (port > 0) return static_cast<uint16_t>(port);
    }
    throw ServerFault("unreadable PASV reply: " + reply);
}

namespace {

// "name", "name:port", "[v6addr]:port" or a bare IPv6 address.
HostAndPort SplitAddress(const std::string& host) {
    if (!host.empty() && host.front() == '[') {
        size_t close = host.find(']');
        if (close == std::string::npos) throw Poco::Net::InvalidAddressException(host);
        HostAndPort result{host.substr(1, close - 1)};
        std::string rest = host.substr(close + 1);
        if (rest.empty()) return result;
        if (rest.front() != ':') throw Poco::Net::InvalidAddressException(host);
        result.Port = ParsePort(rest.substr(1), host);
        return result;
    }
    size_t colon = host.find(':');
    // More than one colon without brackets is an IPv6 address without a port.
    if (colon == std::string::npos || host.find(':', colon + 1) != std::string::npos) return {host};
    return {host.substr(0, colon), ParsePort(host.substr(colon + 1), host)};
}

}  // namespace

HostAndPort SplitHost(const std::string& host) {
    if (!host.starts_with(kSecureScheme)) return SplitAddress(host);
    HostAndPort result = SplitAddress(host.substr(kSecureScheme.size()));
    result.Secure = true;
    return result;
}

FtpSession::FtpSession(const HostAndPort& where, Poco::Timespan timeout, bool passive,
                       Poco::Net::Context::Ptr tls, const std::string& account)
    : FTPSClientSession(tls), timeout_(timeout), replies_(std::make_shared<ReplyWindow>(timeout)) {
    enableFTPS(false);  // TLS is asked for here, on the session's own sockets
    auto control = std::make_unique<Poco::Net::DialogSocket>(Poco::Net::StreamSocket(
        new ControlSocketImpl(replies_, std::make_shared<MessageTap>(account))));
    control->connect(Poco::Net::SocketAddress(where.Host, where.Port), timeout);
    control->setSendTimeout(timeout);
    replies_->Open();  // the greeting
    _pControlSocket = control.release();
    setTimeout(timeout);  // replies, and the wait for an active data connection
    setPassive(passive);
    // With the control socket in place, open() only keeps the host name and reads the
    // greeting.
    open(where.Host, where.Port);
    if (!tls.isNull()) StartTls(where.Host, tls);
}

void FtpSession::StartTls(const std::string& host, Poco::Net::Context::Ptr tls) {
    std::string reply;
    const int status = Command("AUTH", "TLS", reply);
    if (status / 100 != 2)
        throw Poco::Net::FTPException("The server does not offer TLS (AUTH TLS refused)", reply,
                                      status);
    auto* plain = dynamic_cast<ControlSocketImpl*>(_pControlSocket->impl());
    auto* secure = new TlsControlSocketImpl(plain, tls);
    *_pControlSocket = Poco::Net::StreamSocket(secure);  // what came in the clear is dropped
    secure->Handshake(host);
    CheckCertificateName(host);
}

// OpenSSL has checked the chain; Poco 1.11 leaves the name unchecked on this path.
void FtpSession::CheckCertificateName(const std::string& host) {
    const auto& secure = dynamic_cast<Poco::Net::SecureStreamSocketImpl&>(*_pControlSocket->impl());
    const Poco::Net::X509Certificate certificate = secure.peerCertificate();
    if (!Poco::Net::X509Certificate::verify(certificate, host))
        throw Poco::Net::CertificateValidationException("Unacceptable certificate from " + host,
                                                        "it is for " + certificate.commonName());
}

void FtpSession::LogIn(const std::string& user, const std::string& password) {
    login(user, password);
    if (!isSecure()) return;
    // Poco would carry on in the clear when these are refused; asked here, they fail the
    // log-in instead. Poco asks them again before the first data connection.
    std::string reply;
    if (Command("PBSZ", "0", reply) / 100 != 2 || Command("PROT", "P", reply) / 100 != 2)
        throw Poco::Net::FTPException("The server does not protect data connections", reply);
}

Poco::Net::StreamSocket FtpSession::establishDataConnection(const std::string& command,
                                                            const std::string& arg) {
    if (getPassive()) {
        try {
            return PassiveDataConnection(command, arg);
        } catch (const Poco::Net::FTPException& e) {
            // Only a refused PASV (tried when EPSV is refused) means passive mode is out.
            if (!e.message().starts_with("PASV command failed")) throw;
        }
        setPassive(false);
        if (OnActiveFallback) OnActiveFallback();
    }
    // Poco offers the control connection's own address.
    return FTPSClientSession::establishDataConnection(command, arg);
}

Poco::Net::StreamSocket FtpSession::PassiveDataConnection(const std::string& command,
                                                          const std::string& arg) {
    // Only the port comes from the reply: a PASV naming another host would send the data
    // wherever anyone on the path writes into it.
    const Poco::Net::SocketAddress server(_pControlSocket->peerAddress().host(), AskPassivePort());
    Poco::Net::StreamSocket data;
    data.connect(server, timeout_);
    data.setReceiveTimeout(timeout_);
    data.setSendTimeout(timeout_);
    std::string reply;
    const int status = Command(command, arg, reply);
    if (status / 100 != 1)
        throw Poco::Net::FTPException(command + " command failed", reply, status);
    if (!isSecure()) return data;
    // Under the control connection's TLS session, which the server checks; the log-in has
    // made sure that data connections are protected.
    data.setNoDelay(true);
    auto& control = dynamic_cast<Poco::Net::SecureStreamSocketImpl&>(*_pControlSocket->impl());
    return Poco::Net::SecureStreamSocket::attach(data, control.context(), control.currentSession());
}

uint16_t FtpSession::AskPassivePort() {
    std::string reply;
    if (!epsvRefused_) {
        const int status = restartAt_ > 0 ? RestartAndEpsv(reply) : Command("EPSV", "", reply);
        if (status / 100 == 2) return ExtendedPassivePort(reply);
        if (status / 100 != 5) throw Poco::Net::FTPException("EPSV command failed", reply, status);
        epsvRefused_ = true;
    }
    const int status = Command("PASV", "", reply);
    if (status / 100 != 2) throw Poco::Net::FTPException("PASV command failed", reply, status);
    return PassivePort(reply);
}

FtpSession::~FtpSession() {
    Drop();
}

void FtpSession::Drop() {
    if (_pDataStream) {
        // At the socket, not through TLS: a close_notify would wait for room the silent
        // server never makes.
        DropData();
        delete _pDataStream;
        _pDataStream = nullptr;
    }
    if (_pControlSocket) {
        _pControlSocket->close();
        delete _pControlSocket;
        _pControlSocket = nullptr;
    }
}

void FtpSession::GuardDataStream() {
    Poco::Net::StreamSocketImpl* socket = DataSocket();
    socket->setReceiveTimeout(timeout_);
    socket->setSendTimeout(timeout_);
    timedSocket_ = socket;
    sendTimeout_ = receiveTimeout_ = timeout_;
    _pDataStream->exceptions(std::ios::badbit);
}

void FtpSession::BeginList() {
    if (!listOptionRefused_) {
        try {
            beginList("-a", true);
            GuardDataStream();
            return;
        } catch (const Poco::Net::FTPException& e) {
            if (e.code() / 100 != 5) throw;
        }
        listOptionRefused_ = true;
    }
    beginList("", true);
    GuardDataStream();
}

bool FtpSession::BeginEntryList() {
    if (machineListing_ == MachineListing::Unknown) {
        std::string reply;
        machineListing_ = Command("FEAT", "", reply) / 100 == 2 && OffersMachineListing(reply)
                              ? MachineListing::Offered
                              : MachineListing::None;
    }
    if (machineListing_ == MachineListing::Offered) {
        try {
            delete _pDataStream;
            _pDataStream = nullptr;
            _pDataStream = new Poco::Net::SocketStream(establishDataConnection("MLSD", ""));
            GuardDataStream();
            return true;
        } catch (const Poco::Net::FTPException& e) {
            if (e.code() / 100 != 5) throw;
        }
        machineListing_ = MachineListing::None;
    }
    BeginList();
    return false;
}

void FtpSession::BeginDownload(const std::string& name, int64_t offset) {
    const bool withEpsv = getPassive() && !epsvRefused_;
    if (offset > 0 && !withEpsv) Restart(offset);
    restartAt_ = withEpsv ? offset : 0;
    try {
        beginDownload(name);
    } catch (...) {
        restartAt_ = 0;
        throw;
    }
    GuardDataStream();
}

void FtpSession::Restart(int64_t offset) {
    std::string reply;
    const int status = Command("REST", std::to_string(offset), reply);
    if (status != 350) throw Poco::Net::FTPException("Cannot restart the transfer", reply, status);
}

int FtpSession::RestartAndEpsv(std::string& reply) {
    const int64_t offset = std::exchange(restartAt_, 0);
    _pControlSocket->sendString("REST " + std::to_string(offset) + "\r\nEPSV\r\n");
    std::string restReply;
    const int restStatus = _pControlSocket->receiveStatusMessage(restReply);
    const int status = _pControlSocket->receiveStatusMessage(reply);
    if (restStatus == 0 || status == 0)
        throw Poco::Net::ConnectionResetException("no reply to REST or EPSV");
    if (restStatus != 350)
        throw Poco::Net::FTPException("Cannot restart the transfer", restReply, restStatus);
    return status;
}

void FtpSession::BeginUpload(const std::string& name) {
    beginUpload(name);
    GuardDataStream();
}

void FtpSession::LimitSendBuffer(int bytes) {
    DataSocket()->setSendBufferSize(bytes);
}

int64_t FtpSession::QueuedData() const {
    int queued = 0;
    return ioctl(DataSocket()->sockfd(), SIOCOUTQ, &queued) == 0 ? queued : 0;
}

void FtpSession::EndList() {
    replies_->Open();
    endList();
}

void FtpSession::EndDownload() {
    replies_->Open();
    endDownload();
}

void FtpSession::EndCutDownload() {
    DropData();
    try {
        EndDownload();
    } catch (const Poco::Net::FTPException& e) {
        if (e.code() < 400) throw;
    }
}

void FtpSession::EndUpload() {
    replies_->Open();
    endUpload();
}

void FtpSession::TimeData(Poco::Net::StreamSocketImpl* socket, Poco::Timespan timeout, bool send) {
    if (socket != timedSocket_) {
        timedSocket_ = socket;
        sendTimeout_ = receiveTimeout_ = Poco::Timespan();
    }
    Poco::Timespan& set = send ? sendTimeout_ : receiveTimeout_;
    const Poco::Timespan difference = set > timeout ? set - timeout : timeout - set;
    if (set != Poco::Timespan() && difference <= Poco::Timespan(1, 0)) return;
    set = timeout;
    if (send)
        socket->setSendTimeout(timeout);
    else
        socket->setReceiveTimeout(timeout);
}

int FtpSession::SendData(const char* data, int size, Poco::Timespan timeout) {
    Poco::Net::StreamSocketImpl* socket = DataSocket();
    // Under TLS too: Poco retries a call that would block with a wait of the plain socket's,
    // which takes the socket's time-out.
    TimeData(socket, timeout, true);
    if (IsTls(socket)) {
        const int sent = WithoutBlocking(
            socket, [&] { return socket->sendBytes(data, std::min(size, kTlsRecord)); });
        if (sent >= 0) return sent;
        // The record waits: the next call sends it on with the same bytes.
        AwaitTls(socket, sent, timeout);
        return 0;
    }
    // One send(), so that the time-out bounds this call: the stream socket's own sendBytes
    // goes on sending after every partial send, each with the whole time-out again.
    return socket->SocketImpl::sendBytes(data, size, MSG_NOSIGNAL);
}

int FtpSession::ReceiveData(char* buffer, int size, Poco::Timespan timeout) {
    Poco::Net::StreamSocketImpl* socket = DataSocket();
    TimeData(socket, timeout, false);  // as for a send
    if (IsTls(socket)) {
        const int received =
            WithoutBlocking(socket, [&] { return socket->receiveBytes(buffer, size); });
        if (received >= 0) return received;
        AwaitTls(socket, received, timeout);
        return kNothingYet;
    }
    return socket->receiveBytes(buffer, size);
}

void FtpSession::DropData() {
    if (Poco::Net::StreamSocketImpl* socket = DataSocket()) ::shutdown(socket->sockfd(), SHUT_RDWR);
}

void FtpSession::SetTimeout(Poco::Timespan timeout) {
    if (timeout == timeout_) return;
    timeout_ = timeout;
    replies_->SetTimeout(timeout);
    setTimeout(timeout);
    _pControlSocket->setSendTimeout(timeout);
}

Poco::Net::StreamSocketImpl* FtpSession::DataSocket() const {
    return _pDataStream ? _pDataStream->rdbuf()->socketImpl() : nullptr;
}

int FtpSession::Command(const std::string& command, const std::string& arg, std::string& reply) {
    int status = arg.empty() ? sendCommand(command, reply) : sendCommand(command, arg, reply);
    if (status == 0) throw Poco::Net::ConnectionResetException("no reply to " + command);
    return status;
}

void FtpSession::SelectType(FileType type) {
    if (getFileType() != type) setFileType(type);
}

}  // namespace tessra
