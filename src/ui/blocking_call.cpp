/*
 * Turns a blocking call into a local event loop on the calling thread, with the work, its end and
 * its exception passed between two threads.
 */
#include "ui/blocking_call.h"

#include <QEventLoop>
#include <exception>
#include <thread>

namespace tessra {
namespace {

int g_depth = 0;  // GUI thread only

}  // namespace

void RunWithoutFreezing(const std::function<void()>& call) {
    QEventLoop loop;
    std::exception_ptr failure;
    ++g_depth;
    std::thread worker([&] {
        try {
            call();
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued, so the quit waits in the GUI thread's event queue: a call that ends before exec
        // starts still ends the loop.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();  // the loop also ends when the application quits
    --g_depth;
    if (failure) std::rethrow_exception(failure);
}

bool InBlockingCall() {
    return g_depth > 0;
}

}  // namespace tessra
