/*
 * Cuts the bytes that control connections send and receive into lines and hands each to the
 * registered sinks. Sent and Received build the messages and TellMessage passes them on, walking
 * the one process-wide list under sinkMutex. The atomic flag follows whether that list has
 * entries, so a tap nobody listens to costs no lock.
 */
#include "ftp/message_log.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>
#include <vector>

namespace tessra {

namespace {

std::mutex sinkMutex;
std::vector<std::shared_ptr<MessageSink>> sinks;
std::atomic<bool> wanted = false;

// A reply line longer than this is cut: the log is for people.
constexpr size_t kLongestLine = 512;

std::string WithoutLineEnd(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return std::string(text.substr(0, kLongestLine));
}

// "PASS ****": the password itself is never told.
std::string Blanked(std::string command) {
    if (command.size() >= 4 &&
        (command.compare(0, 4, "PASS") == 0 || command.compare(0, 4, "pass") == 0))
        return "PASS ****";
    return command;
}

}  // namespace

void AddMessageSink(std::shared_ptr<MessageSink> sink) {
    std::lock_guard lock(sinkMutex);
    sinks.push_back(std::move(sink));
    wanted = true;
}

void RemoveMessageSink(const MessageSink* sink) {
    // Waits for a TellMessage under way, so after the return the sink gets no further call. An
    // address that is not listed removes nothing.
    std::lock_guard lock(sinkMutex);
    std::erase_if(sinks, [sink](const auto& added) { return added.get() == sink; });
    wanted = !sinks.empty();
}

bool MessagesWanted() {
    return wanted;
}

void TellMessage(const ServerMessage& message) {
    std::lock_guard lock(sinkMutex);
    for (const auto& sink : sinks) sink->Message(message);
}

void MessageTap::Sent(const char* bytes, int size) {
    if (!MessagesWanted() || size <= 0) return;
    // A write may carry more than one command (REST with EPSV).
    std::string_view rest(bytes, static_cast<size_t>(size));
    // "REST 100\r\nEPSV\r\n" is told as "REST 100", then "EPSV". Bytes with no '\n' after them are
    // told at once as a command; nothing is carried to the next write.
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view command = rest.substr(0, end);
        if (!WithoutLineEnd(command).empty())
            TellMessage({account_, MessageDirection::Command, Blanked(WithoutLineEnd(command))});
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
}

void MessageTap::Received(const char* bytes, int size) {
    if (!MessagesWanted()) {
        // Half a line from before would otherwise be glued to the first reply told once a sink is
        // added again.
        partial_.clear();
        return;
    }
    std::string_view rest(bytes, static_cast<size_t>(std::max(size, 0)));
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos) {
            // "220 Wel" waits here until "come\r\n" completes it. The size test keeps a line
            // without end from growing partial_ past 1023 bytes (511 + 512).
            if (partial_.size() < kLongestLine) partial_.append(rest.substr(0, kLongestLine));
            return;
        }
        partial_.append(rest.substr(0, end));
        TellMessage({account_, MessageDirection::Reply, WithoutLineEnd(partial_)});
        partial_.clear();
        rest.remove_prefix(end + 1);
    }
}

}  // namespace tessra
