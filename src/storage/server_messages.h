#pragma once

// The front ends' way to the servers' message log: what every connection says, while a
// subscription lasts.

#include <memory>
#include <utility>

#include "ftp/message_log.h"

namespace tessra {

class MessageSubscription {
  public:
    explicit MessageSubscription(std::shared_ptr<MessageSink> sink) : sink_(std::move(sink)) {
        AddMessageSink(sink_);
    }
    ~MessageSubscription() { RemoveMessageSink(sink_.get()); }
    MessageSubscription(const MessageSubscription&) = delete;
    MessageSubscription& operator=(const MessageSubscription&) = delete;

  private:
    std::shared_ptr<MessageSink> sink_;
};

}  // namespace tessra
