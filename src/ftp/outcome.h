#pragma once

// What an operation on a server came to: a kind that the core decides by, with the server's
// reply code and words kept apart from the sentence shown to people, which is made from them
// by OutcomeText and never read back.

#include <cstdint>
#include <string>

namespace tessra {

enum class Fault : uint8_t {
    None,
    // The account is full at what it kept (452, 552, or a cut upload whose kept size is short).
    NoRoom,
    // Another try may pass: a lost or refused connection, a time-out, 421, 425, 426.
    Transient,
    // The server stayed silent past the time-out that a run of failures shares (a socket's
    // wait is given all that is left of it): no time is left for another try.
    TimedOut,
    // The server claims what cannot be (more kept than was sent): nothing it says is believed.
    Untrusted,
    // What was asked for is not on the server.
    NotFound,
    // A piece is not what was recorded: shorter than its size, or other bytes than its hash.
    Damaged,
    // The server refused the command for good (a 5xx other than the above).
    Refused,
    // The server refused the ID or the password.
    LoginRefused,
    // The server refused one more connection for this account or address.
    TooManyConnections,
    // The host cannot be found or reached.
    Unreachable,
    // Asked of a connection that is not logged in.
    NotConnected,
    // Stopped on request.
    Cancelled,
    // The local file could not be read or written.
    LocalIo,
    // The server broke the protocol or a cap (a listing without end, a reply out of step), or
    // a name cannot be sent to it.
    Broken,
};

// What was being done when it failed.
enum class Operation : uint8_t {
    Connect,
    IsDirectory,
    EnterFolder,
    DisConnect,
    ChangeDirectory,
    CurrentDirectory,
    List,
    Walk,
    Size,
    Delete,
    Rename,
    MakeDirectory,
    Upload,
    Download,
    // Opening, reading or placing the local file of a transfer.
    LocalFile,
};

struct Outcome {
    Fault Kind = Fault::None;
    Operation Step = Operation::Connect;
    int Code = 0;       // the server's reply code; 0 when it gave none
    std::string Words;  // the server's reply or the system's message, passwords blanked

    bool Ok() const { return Kind == Fault::None; }
    // Whether another try may pass.
    bool MayPass() const { return Kind == Fault::Transient || Kind == Fault::TooManyConnections; }
    // Whether it counts against the time-out that a run of failures shares.
    bool Failing() const { return Kind == Fault::Transient || Kind == Fault::TimedOut; }

    static Outcome Done() { return {}; }
    static Outcome Failed(Fault kind, Operation step, std::string words, int code = 0) {
        return {kind, step, code, std::move(words)};
    }
};

// The sentence for people: "정상" for success, else the failure in the words the program has
// always shown (the operation, then the server's or system's words).
std::string OutcomeText(const Outcome& outcome);

// The kind of a server's reply code to a command other than the log-in.
Fault FaultOfReply(int code);

}  // namespace tessra
