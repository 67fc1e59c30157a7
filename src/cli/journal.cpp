/*
 * Each line can go two ways: to the log file at whatever level, and to the screen function, or
 * standard error without one, only when its level is within the verbosity. One mutex guards the
 * file and the screen function; the file is written under it, the screen after it is let go.
 */
#include "cli/journal.h"

#include <chrono>
#include <ctime>

namespace tessra::cli {

Journal::~Journal() {
    if (file_) std::fclose(file_);
}

bool Journal::OpenFile(const std::string& path) {
    // Opened before the old file is closed, so a failure leaves the current log going.
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (!file) return false;
    std::lock_guard lock(mutex_);
    if (file_) std::fclose(file_);
    file_ = file;
    return true;
}

void Journal::SetScreen(std::function<void(const std::string&)> screen) {
    std::lock_guard lock(mutex_);
    screen_ = std::move(screen);
}

void Journal::Line(Level level, const std::string& text) {
    std::function<void(const std::string&)> screen;
    {
        std::lock_guard lock(mutex_);
        Stamp(text);
        // At verbosity 1 a Server line (2) stops here, already stamped into the file.
        if (level > verbosity_) return;
        // A copy, so that SetScreen may replace the function while this call still runs.
        screen = screen_;
    }
    // Outside the lock: the view takes its own, and may log under it.
    if (screen)
        screen(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}

void Journal::FileOnly(const std::string& text) {
    std::lock_guard lock(mutex_);
    Stamp(text);
}

// ISO 8601 in UTC to the millisecond, so that lines of several runs sort.
void Journal::Stamp(const std::string& text) {
    if (!file_) return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &utc);
    std::fprintf(file_, "%s.%03dZ %s\n", when, static_cast<int>(millis), text.c_str());
    // Line by line, so that what was logged survives a crash.
    std::fflush(file_);
}

}  // namespace tessra::cli
