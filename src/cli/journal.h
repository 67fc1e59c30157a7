#pragma once

// The lines about what a command does beside its result: -v's files, -v -v's server commands
// and replies, and errors. Each goes to standard error as the verbosity asks (above the
// progress lines while they are painted), and with --log-file, with a timestamp, to that
// file whatever the verbosity.

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace tessra::cli {

class Journal {
  public:
    enum Level { Error = 0, Files = 1, Server = 2 };

    ~Journal();
    // Appends from now on; false when the file cannot be opened.
    bool OpenFile(const std::string& path);
    void SetVerbosity(int verbosity) { verbosity_ = verbosity; }
    int Verbosity() const { return verbosity_; }
    // Where standard error's lines go while a view paints; empty: straight to stderr.
    void SetScreen(std::function<void(const std::string&)> screen);
    // From any thread.
    void Line(Level level, const std::string& text);
    // Written to the file alone: what standard error shows already by other means.
    void FileOnly(const std::string& text);

  private:
    void Stamp(const std::string& text);  // under mutex_

    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    int verbosity_ = 0;
    std::function<void(const std::string&)> screen_;
};

}  // namespace tessra::cli
