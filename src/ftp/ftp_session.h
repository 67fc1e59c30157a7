#pragma once

// Poco's FTP client session with what the controller needs beyond its public face.

#include <Poco/Net/FTPClientSession.h>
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
};

// "name", "name:port", "[v6addr]:port" or a bare IPv6 address; without a port, 21.
// Throws Poco::Net::InvalidAddressException for a port that is not 1..65535.
HostAndPort SplitHost(const std::string& host);

// One control connection. Every socket it opens, the connect included, is bounded by one
// time-out, so a silent server ends in Poco::TimeoutException instead of a hang.
class FtpSession : public Poco::Net::FTPClientSession {
  public:
    // Connects the control socket; login() then reads the greeting. Data connections are
    // passive when asked, falling back to active when the server refuses passive mode.
    FtpSession(const Poco::Net::SocketAddress& address, Poco::Timespan timeout, bool passive);
    ~FtpSession() override;

    // Data streams throw on socket errors instead of only going bad, so that a time-out
    // can be told from the server cutting the connection.
    std::istream& BeginList();
    std::istream& BeginDownload(const std::string& name);
    std::ostream& BeginUpload(const std::string& name);
    // The open data connection's socket, for a shutdown from another thread; valid until
    // the transfer's end call.
    Poco::Net::StreamSocketImpl* DataSocket() const;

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
    void GuardDataStream();
    // Closes both connections without QUIT: the server may be gone or silent.
    void Drop();

    Poco::Timespan timeout_;
};

}  // namespace tessra
