#include "ui/server_call.h"

#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace tessra {

struct ServerCallState {
    std::function<void()> work;  // the worker's: released on the worker when done
    std::exception_ptr failure;  // written by the worker before done
    std::atomic<bool> done = false;
    // The GUI thread's.
    bool cancelled = false;
    QWidget* owner = nullptr;
    QEventLoop* loop = nullptr;  // while waited for
};

namespace {

// A box that shows only for calls that take a while, so a quick answer does not flash.
constexpr int kShowAfterMs = 300;
constexpr int kPollMs = 15;

using Worker = std::pair<std::thread, std::shared_ptr<ServerCallState>>;
std::vector<ServerCallState*> gWaiting;  // innermost last; GUI thread only
std::vector<Worker> gAbandoned;          // GUI thread only

void EndWait(ServerCallState& state) {
    if (state.loop) state.loop->quit();
}

void Cancel(ServerCallState& state) {
    state.cancelled = true;
    EndWait(state);
}

std::thread StartWorker(const std::shared_ptr<ServerCallState>& state) {
    return std::thread([state] {
        try {
            state->work();
        } catch (...) {
            state->failure = std::current_exception();
        }
        state->work = nullptr;  // what it held goes here, not on the GUI thread
        state->done = true;
    });
}

void JoinFinishedAbandoned() {
    std::erase_if(gAbandoned, [](Worker& worker) {
        if (!worker.second->done) return false;
        worker.first.join();
        return true;
    });
}

// Ends the wait when the window that waits is hidden or closed.
class HideWatcher : public QObject {
  public:
    HideWatcher(QWidget* window, ServerCallState& state) : QObject(window), state_(state) {
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && watched == parent()) Cancel(state_);
        return false;
    }

  private:
    ServerCallState& state_;
};

QProgressDialog* WaitBox(QWidget* owner, const QString& doing, WaitKind kind,
                         ServerCallState& state) {
    auto* box = new QProgressDialog(doing, QString(), 0, 0, owner->window());
    box->setObjectName(QStringLiteral("ServerWait"));
    box->setWindowTitle(QStringLiteral("서버"));
    box->setAutoClose(false);
    box->setAutoReset(false);
    box->setMinimumDuration(kShowAfterMs);
    if (kind == WaitKind::Cancellable) {
        box->setCancelButtonText(QStringLiteral("취소"));
        box->setWindowModality(Qt::NonModal);
        QObject::connect(box, &QProgressDialog::canceled, [&state] { Cancel(state); });
        QTimer::singleShot(kShowAfterMs, box, &QWidget::show);
    } else {
        box->setCancelButton(nullptr);
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
    }
    return box;
}

}  // namespace

bool RunServerCall(QWidget* owner, const QString& doing, std::function<void()> work,
                   WaitKind kind) {
    JoinFinishedAbandoned();
    auto state = std::make_shared<ServerCallState>();
    state->work = std::move(work);
    state->owner = owner;
    std::thread worker = StartWorker(state);
    {
        QEventLoop loop;
        state->loop = &loop;
        gWaiting.push_back(state.get());
        // Both go with the window, should it go first.
        QPointer<QProgressDialog> box = WaitBox(owner, doing, kind, *state);
        QPointer<HideWatcher> watcher;
        if (kind == WaitKind::Cancellable) watcher = new HideWatcher(owner->window(), *state);
        // The worker only sets its flag: Qt's own hand-over between threads is hidden from
        // the thread sanitizer, and a look every few milliseconds costs nothing.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&state] {
            if (state->done) EndWait(*state);
        });
        poll.start(kPollMs);
        loop.exec();  // once at least: what the caller set before the call gets painted
        delete watcher.data();
        delete box.data();
        std::erase(gWaiting, state.get());
        state->loop = nullptr;
    }
    if (!state->done) {
        gAbandoned.emplace_back(std::move(worker), state);
        return false;
    }
    worker.join();
    if (state->cancelled) return false;  // what it did, or how it failed, is no longer asked
    if (state->failure) std::rethrow_exception(state->failure);
    return true;
}

void RunInBackground(std::function<void()> work) {
    JoinFinishedAbandoned();
    auto state = std::make_shared<ServerCallState>();
    state->work = std::move(work);
    std::thread worker = StartWorker(state);
    gAbandoned.emplace_back(std::move(worker), state);
}

void DisconnectInBackground(std::shared_ptr<ServerBrowser>& connection) {
    RunInBackground([held = std::exchange(connection, std::make_shared<ServerBrowser>())] {
        held->Disconnect();
    });
}

void ReleasePool(std::shared_ptr<ConnectionPool>& pool, bool cancelled) {
    if (cancelled) StopTransfers(*pool);
    RunInBackground([held = std::move(pool)]() mutable { held.reset(); });
}

void CancelServerCalls(QWidget* owner) {
    for (ServerCallState* state : gWaiting)
        if (state->owner == owner) Cancel(*state);
}

bool InServerCall() {
    return !gWaiting.empty();
}

void FinishAbandonedServerCalls() {
    for (Worker& worker : gAbandoned) worker.first.join();
    gAbandoned.clear();
}

}  // namespace tessra
