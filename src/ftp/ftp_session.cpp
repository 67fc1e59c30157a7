#include "ftp/ftp_session.h"

#include <Poco/Net/DialogSocket.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SecureStreamSocketImpl.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Net/X509Certificate.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <memory>

namespace tessra {

namespace {

uint16_t ParsePort(const std::string& text, const std::string& host) {
    int port = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
        throw Poco::Net::InvalidAddressException("bad port", host);
    return static_cast<uint16_t>(port);
}

const char* const kSecureScheme = "ftpes://";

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
    HostAndPort result = SplitAddress(host.substr(std::strlen(kSecureScheme)));
    result.Secure = true;
    return result;
}

FtpSession::FtpSession(const HostAndPort& where, Poco::Timespan timeout, bool passive,
                       Poco::Net::Context::Ptr tls)
    : FTPSClientSession(tls), timeout_(timeout) {
    enableFTPS(!tls.isNull());
    auto control = std::make_unique<Poco::Net::DialogSocket>();
    control->connect(Poco::Net::SocketAddress(where.Host, where.Port), timeout);
    control->setSendTimeout(timeout);
    _pControlSocket = control.release();
    setTimeout(timeout);  // replies, and the wait for an active data connection
    setPassive(passive);
    // With the control socket in place, open() only keeps the host name (which the
    // certificate must carry) and reads the greeting, asking for TLS under it.
    open(where.Host, where.Port);
    if (tls.isNull()) return;
    if (!isSecure())
        throw Poco::Net::FTPException("The server does not offer TLS (AUTH TLS refused)");
    CheckCertificateName(where.Host);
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
    if (!getPassive()) return FTPSClientSession::establishDataConnection(command, arg);
    try {
        return FTPSClientSession::establishDataConnection(command, arg);
    } catch (const Poco::Net::FTPException& e) {
        // Only a refused PASV (EPSV falls back to it inside) means passive mode is out.
        if (!e.message().starts_with("PASV command failed")) throw;
    }
    setPassive(false);
    if (OnActiveFallback) OnActiveFallback();
    return FTPSClientSession::establishDataConnection(command, arg);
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
    _pDataStream->exceptions(std::ios::badbit);
}

std::istream& FtpSession::BeginList() {
    std::istream& stream = beginList("", true);
    GuardDataStream();
    return stream;
}

void FtpSession::BeginDownload(const std::string& name) {
    beginDownload(name);
    GuardDataStream();
}

void FtpSession::BeginUpload(const std::string& name) {
    beginUpload(name);
    GuardDataStream();
}

int FtpSession::SendData(const char* data, int size, Poco::Timespan timeout) {
    Poco::Net::StreamSocketImpl* socket = DataSocket();
    if (IsTls(socket)) {
        const int sent = WithoutBlocking(
            socket, [&] { return socket->sendBytes(data, std::min(size, kTlsRecord)); });
        if (sent >= 0) return sent;
        // The record waits: the next call sends it on with the same bytes.
        AwaitTls(socket, sent, timeout);
        return 0;
    }
    socket->setSendTimeout(timeout);
    // One send(), so that the time-out bounds this call: the stream socket's own sendBytes
    // goes on sending after every partial send, each with the whole time-out again.
    return socket->SocketImpl::sendBytes(data, size, MSG_NOSIGNAL);
}

int FtpSession::ReceiveData(char* buffer, int size, Poco::Timespan timeout) {
    Poco::Net::StreamSocketImpl* socket = DataSocket();
    if (IsTls(socket)) {
        const int received =
            WithoutBlocking(socket, [&] { return socket->receiveBytes(buffer, size); });
        if (received >= 0) return received;
        AwaitTls(socket, received, timeout);
        return kNothingYet;
    }
    socket->setReceiveTimeout(timeout);
    return socket->receiveBytes(buffer, size);
}

void FtpSession::DropData() {
    if (Poco::Net::StreamSocketImpl* socket = DataSocket()) ::shutdown(socket->sockfd(), SHUT_RDWR);
}

void FtpSession::SetTimeout(Poco::Timespan timeout) {
    if (timeout == timeout_) return;
    timeout_ = timeout;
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
