#pragma once

// What the control connections say, for a log that people read: every command (a password
// blanked) and every reply line, as they happen, named by the account they belong to.

#include <memory>
#include <string>

namespace tessra {

enum class MessageDirection {
    Command,  // sent to the server
    Reply,    // one line of the server's answer
    Trouble,  // what ended a step with no reply to show: refused, timed out, cut
};

struct ServerMessage {
    std::string Account;  // "user@host"
    MessageDirection Direction = MessageDirection::Command;
    std::string Text;  // without its line end
};

// Told of every message on the thread of the connection that saw it: many threads at once.
class MessageSink {
  public:
    virtual ~MessageSink() = default;
    virtual void Message(const ServerMessage& message) = 0;
};

// The sinks every connection tells from now on. Sinks are told under a lock, so a sink
// returns soon and never adds or removes one; a sink removed is told nothing more.
void AddMessageSink(std::shared_ptr<MessageSink> sink);
void RemoveMessageSink(const MessageSink* sink);
bool MessagesWanted();
void TellMessage(const ServerMessage& message);

// One control connection's bytes cut into messages: a command a write, replies a line at
// a time however the reads cut them.
class MessageTap {
  public:
    explicit MessageTap(std::string account) : account_(std::move(account)) {}
    void Sent(const char* bytes, int size);
    void Received(const char* bytes, int size);

  private:
    std::string account_;
    std::string partial_;  // of the reply line being read
};

}  // namespace tessra
