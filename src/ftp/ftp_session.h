#pragma once

// Poco's FTP client session with what the controller needs beyond its public face.

#include <Poco/Net/Context.h>
#include <Poco/Net/FTPSClientSession.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Timespan.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Poco::Net {
class StreamSocketImpl;
}

namespace tessra {

struct HostAndPort {
    std::string Host;
    uint16_t Port = 21;
    bool Secure = false;  // explicit TLS
};

// What a host field starts with when the account asks explicit TLS.
inline constexpr std::string_view kSecureScheme = "ftpes://";

// "name", "name:port", "[v6addr]:port" or a bare IPv6 address, any of them after
// "ftpes://" for explicit TLS; without a port, 21. Throws
// Poco::Net::InvalidAddressException for a port that is not 1..65535.
HostAndPort SplitHost(const std::string& host);

// A server broke the protocol in a way that another try would not mend (a reply or a
// listing beyond its cap, a size it cannot hold): the connection is dropped.
class ServerFault : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The data port of a passive reply: "229 Entering Extended Passive Mode (|||port|)", any
// character as the delimiter, or "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)", of which
// only the port counts. Throws ServerFault when the reply names no port of 1..65535.
uint16_t ExtendedPassivePort(const std::string& reply);
uint16_t PassivePort(const std::string& reply);

// The most one reply may hold, all its lines together.
constexpr int64_t kReplyCap = 64 * 1024;

class ReplyWindow;

// One control connection, in the clear or under TLS. Every socket it opens, the connect
// included, is bounded by one time-out, so a silent server ends in Poco::TimeoutException
// instead of a hang. One reply with all its lines must also come whole within the time-out
// and hold at most kReplyCap bytes (ServerFault beyond).
class FtpSession : public Poco::Net::FTPSClientSession {
  public:
    // Connects the control socket and reads the greeting. With a TLS context, the session
    // asks for TLS (AUTH TLS) and for protected data connections (PBSZ 0, PROT P), checks the
    // server's certificate for the host name, and throws when any of it fails: it never goes
    // on in the clear. Data connections are passive when asked, falling back to active when
    // the server refuses passive mode. A passive data connection goes to the control
    // connection's peer, whatever address a PASV reply names; an active one is offered on
    // the control connection's own address. account: what the message log names it by.
    FtpSession(const HostAndPort& where, Poco::Timespan timeout, bool passive,
               Poco::Net::Context::Ptr tls, const std::string& account);
    ~FtpSession() override;

    // Logs in; under TLS, then makes sure the data connections are protected too.
    void LogIn(const std::string& user, const std::string& password);

    // LIST -a, for dot files too (vsftpd and pure-ftpd leave them out of a plain LIST), or
    // a plain LIST from the first time the server refuses the option on. The data of these
    // three moves through SendData and ReceiveData.
    void BeginList();
    // MLSD where the server offers it in FEAT (asked once a session) and takes it, else as
    // BeginList; true for MLSD.
    bool BeginEntryList();
    // From offset on (REST): in passive mode REST goes in one write with EPSV, a round trip
    // less for a read from the middle of a file.
    void BeginDownload(const std::string& name, int64_t offset = 0);
    void BeginUpload(const std::string& name);
    // Keeps at most about bytes of the running upload in the system's buffers.
    void LimitSendBuffer(int bytes);
    // Bytes of the running upload the system holds, not yet taken by the server.
    int64_t QueuedData() const;
    // Close the data connection and read the server's reply to the transfer, which gets a
    // time-out of its own.
    void EndList();
    void EndDownload();
    // Ends a download stopped before the data did: the server answers the cut with 426, or
    // with 226 when it had sent all; either keeps the session in step.
    void EndCutDownload();
    void EndUpload();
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
    Poco::Net::StreamSocket PassiveDataConnection(const std::string& command,
                                                  const std::string& arg);
    // EPSV, or PASV where the server refuses EPSV: the data port only. Throws
    // PassiveRefused when the server refuses PASV too.
    uint16_t AskPassivePort();
    void Restart(int64_t offset);
    // REST restartAt_ and EPSV in one write; EPSV's status and reply.
    int RestartAndEpsv(std::string& reply);
    // AUTH TLS and the handshake on the control connection; throws when either fails.
    void StartTls(const std::string& host, Poco::Net::Context::Ptr tls);
    void CheckCertificateName(const std::string& host);
    void GuardDataStream();
    // Sets the data socket's time-out for one call, unless the one set is within a second of
    // it: a setsockopt a call costs as much as the call on a fast connection.
    void TimeData(Poco::Net::StreamSocketImpl* socket, Poco::Timespan timeout, bool send);
    // Closes both connections without QUIT: the server may be gone or silent.
    void Drop();

    Poco::Timespan timeout_;
    std::shared_ptr<ReplyWindow> replies_;
    bool epsvRefused_ = false;
    int64_t restartAt_ = 0;  // a REST that waits to go with the next EPSV
    bool listOptionRefused_ = false;
    enum class MachineListing { Unknown, Offered, None } machineListing_ = MachineListing::Unknown;
    // The time-outs last set on a data socket, which is timedSocket_.
    Poco::Net::StreamSocketImpl* timedSocket_ = nullptr;
    Poco::Timespan sendTimeout_;
    Poco::Timespan receiveTimeout_;
};

}  // namespace tessra
