#pragma once

// Every call the windows make to a server (or to jobs that talk to servers) goes through
// here. The call runs on a worker thread while the windows keep taking input, and a small
// box over the calling window offers "취소", which ends the wait at once. A cancelled call is
// stopped (the transfer on its connection cut) and ends in the background: it must own
// everything it touches, so a call captures values and shared pointers only, never widgets,
// dialogs or the caller's locals. The call's owner waits for it as it goes, and
// FinishAbandonedServerCalls waits for all of them, before what they may still use (the disk)
// goes.

#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "model/disk.h"
#include "storage/server_browser.h"

class QWidget;

namespace tessra {

class ConnectionPool;

struct ServerCallState;

enum class WaitKind {
    Cancellable,   // the box offers "취소"
    Uncancellable  // the box only tells what is going on; the rest of the window is blocked
};

// Runs work on a worker thread and waits for it, the window taking input meanwhile; false
// when the wait was cancelled (by "취소", by CancelServerCalls, or by the owner's window
// being hidden), stop having then been called to make the work end soon. An exception of the
// work is thrown here.
bool RunServerCall(QWidget* owner, const QString& doing, std::function<void()> work,
                   WaitKind kind = WaitKind::Cancellable, const std::function<void()>& stop = {});

// The same with the work's result; nothing when cancelled.
template <class Result>
std::optional<Result> CallServer(QWidget* owner, const QString& doing, std::function<Result()> work,
                                 const std::function<void()>& stop = {}) {
    auto result = std::make_shared<std::optional<Result>>();
    if (!RunServerCall(
            owner, doing, [work = std::move(work), result] { *result = work(); },
            WaitKind::Cancellable, stop))
        return std::nullopt;
    return std::move(*result);
}

// Calls on a connection the window keeps, logged in as account. A connection that a waiting
// or cancelled call still holds stays with that call's worker: the window takes a fresh one.
template <class Result>
std::optional<Result> CallServer(QWidget* owner, const QString& doing,
                                 std::shared_ptr<ServerBrowser>& connection, const ZIB& account,
                                 std::function<Result(ServerBrowser&)> work) {
    const auto take = [&connection, &account](bool fresh) {
        if (fresh) connection = std::make_shared<ServerBrowser>();
        connection->SetAccount(account);
    };
    take(connection.use_count() > 1);
    auto result = CallServer<Result>(
        owner, doing, [work = std::move(work), held = connection] { return work(*held); },
        [held = connection] { held->Stop(); });
    if (!result) take(true);
    return result;
}

// Runs work in the background with nobody waiting (closing a connection that may hang).
void RunInBackground(std::function<void()> work);

// From within a call: runs works at once, on the call's thread and threads kept for that, and
// waits for them all.
void RunTogether(const std::vector<std::function<void()>>& works);

// Logs the connection out in the background and gives the window a fresh one: a server may
// hang up slowly or not at all.
void DisconnectInBackground(std::shared_ptr<ServerBrowser>& connection);

// Lets go of the window's hold on pool in the background (a log-out may hang). After a
// cancelled call, the transfers still running on it are stopped first.
void ReleasePool(std::shared_ptr<ConnectionPool>& pool, bool cancelled);

// Cancels every waiting call whose owner is owner (the window moved on to something else).
void CancelServerCalls(QWidget* owner);

// True while a call waits, for handlers that must not start another.
bool InServerCall();

// Waits for the workers that cancelled calls and background work left behind.
void FinishAbandonedServerCalls();

}  // namespace tessra
