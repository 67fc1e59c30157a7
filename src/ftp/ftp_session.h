#pragma once

// Poco's FTP client session with what the controller needs beyond its public face.

#include <Poco/Net/Context.h>
#include <Poco/Net/FTPSClientSession.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>

#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <string>

namespace Poco::Net {
class StreamSocketImpl;
}

namespace tessra {

struct HostAndPort {
    std::string Host;
    uint16_t Port = 21;
    bool Secure = false;  // explicit TLS
};

// "name", "name:port", "[v6addr]:port" or a bare IPv6 address, any of them after
// "ftpes://" for explicit TLS; without a port, 21. Throws
// Poco::Net::InvalidAddressException for a port that is not 1..65535.
HostAndPort SplitHost(const std::string& host);

// One control connection, in the clear or under TLS. Every socket it opens, the connect
// included, is bounded by one time-out, so a silent server ends in Poco::TimeoutException
// instead of a hang.
class FtpSession : public Poco::Net::FTPSClientSession {
  public:
    // Connects the control socket and reads the greeting. With a TLS context, the session
    // asks for TLS (AUTH TLS) and for protected data connections (PBSZ 0, PROT P), checks the
    // server's certificate for the host name, and throws when any of it fails: it never goes
    // on in the clear. Data connections are passive when asked, falling back to active when
    // the server refuses passive mode.
    FtpSession(const HostAndPort& where, Poco::Timespan timeout, bool passive,
               Poco::Net::Context::Ptr tls);
    ~FtpSession() override;

    // Logs in; under TLS, then makes sure the data connections are protected too.
    void LogIn(const std::string& user, const std::string& password);

    // Data streams throw on socket errors instead of only going bad, so that a time-out
    // can be told from the server cutting the connection.
    std::istream& BeginList();
    // The data of these two moves through SendData and ReceiveData.
    void BeginDownload(const std::string& name);
    void BeginUpload(const std::string& name);
    // One send or receive on the open data connection, waiting at most timeout (a silent
    // server throws Poco::TimeoutException). SendData: the bytes sent, 0 when none could go
    // yet (send them again). ReceiveData: the bytes received, 0 at the end of the data,
    // kNothingYet when none came yet (TLS: part of a record; ask again).
    static constexpr int kNothingYet = -1;
    int SendData(const char* data, int size, Poco::Timespan timeout);
    int ReceiveData(char* buffer, int size, Poco::Timespan timeout);
    // The open data connection's socket, for a shutdown from another thread; valid until
    // the transfer's end call.
    Poco::Net::StreamSocketImpl* DataSocket() const;

    // Shuts the open data connection down, so that ending the transfer waits for nothing
    // but the server's reply.
    void DropData();
    // For the connection's later waits, the open data connection's excepted.
    void SetTimeout(Poco::Timespan timeout);

    // A command whose reply the caller judges; a lost connection (no reply) throws.
    int Command(const std::string& command, const std::string& arg, std::string& reply);
    // Sends TYPE only when the type differs from the last one.
    void SelectType(FileType type);

    // Called once the session falls back to active mode.
    std::function<void()> OnActiveFallback;

  protected:
    Poco::Net::StreamSocket establishDataConnection(const std::string& command,
                                                    const std::string& arg) override;

  private:
    void CheckCertificateName(const std::string& host);
    void GuardDataStream();
    // Closes both connections without QUIT: the server may be gone or silent.
    void Drop();

    Poco::Timespan timeout_;
};

}  // namespace tessra
