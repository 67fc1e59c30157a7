#pragma once

#include <functional>

namespace tessra {

// Runs a blocking call (an FTP exchange) on a worker thread while the calling GUI thread
// waits in a local event loop: the windows keep painting and timers keep running, but user
// input waits until the call is done. An exception of the call is thrown here.
void RunWithoutFreezing(const std::function<void()>& call);

// True while such a call is running, for handlers that must not start another.
bool InBlockingCall();

}  // namespace tessra
