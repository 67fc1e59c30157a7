/*
 * Turns SIGINT, SIGTERM and SIGHUP into calls on an ordinary thread: the handler writes the
 * signal's number as one byte into a pipe, and the watcher thread blocks on the other end and
 * hands each byte to told_ with a running count.
 */
#include "transfer/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace tessra {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// Written by the watcher's owner as it ends; no signal has this number.
constexpr char kQuit = 0;

int signalPipe[2] = {-1, -1};

void PassSignal(int signal) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t ignored = write(signalPipe[1], &byte, 1);
}

void Handle(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) sigaction(signal, &action, nullptr);
}

}  // namespace

StopSignals::StopSignals(Told told) : told_(std::move(told)) {
    if (pipe2(signalPipe, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
    // The pipe has to exist first, as PassSignal writes to it.
    Handle(PassSignal);
    thread_ = std::thread([this] { Watch(); });
}

StopSignals::~StopSignals() {
    const char byte = kQuit;
    [[maybe_unused]] const ssize_t ignored = write(signalPipe[1], &byte, 1);
    thread_.join();
    // Comes before the closes, so that no later signal makes PassSignal write to a closed
    // descriptor.
    Handle(SIG_DFL);
    close(signalPipe[0]);
    close(signalPipe[1]);
}

void StopSignals::Watch() {
    int count = 0;
    for (char byte; read(signalPipe[0], &byte, 1) == 1 && byte != kQuit;) told_(byte, ++count);
}

}  // namespace tessra
