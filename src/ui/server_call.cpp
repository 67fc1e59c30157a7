#include "ui/server_call.h"

#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "transfer/executor.h"

namespace tessra {

struct ServerCallState {
    std::function<void()> work;  // the worker's: released on the worker when done
    std::exception_ptr failure;  // written by the worker before done
    std::atomic<bool> done = false;
    std::shared_ptr<Task> task;
    // The GUI thread's.
    bool cancelled = false;
    QWidget* owner = nullptr;
    QEventLoop* loop = nullptr;  // while waited for
    QPointer<QObject> guard;     // makes the owner wait for the call, once abandoned
};

namespace {

// A box that shows only for calls that take a while, so a quick answer does not flash.
constexpr int kShowAfterMs = 300;
constexpr int kPollMs = 15;

// The window's calls, few at a time: a cancelled one is stopped and ends soon.
constexpr size_t kCallThreads = 32;

Executor& Calls() {
    static Executor calls(kCallThreads);
    return calls;
}

Executor& Spread() {
    static Executor spread(kCallThreads);
    return spread;
}

std::vector<ServerCallState*> gWaiting;                    // innermost last; GUI thread only
std::vector<std::shared_ptr<ServerCallState>> gAbandoned;  // GUI thread only

void EndWait(ServerCallState& state) {
    if (state.loop) state.loop->quit();
}

void Cancel(ServerCallState& state) {
    state.cancelled = true;
    EndWait(state);
}

void StartWorker(const std::shared_ptr<ServerCallState>& state) {
    state->task = Calls().Start([state = state.get()] {
        try {
            state->work();
        } catch (...) {
            state->failure = std::current_exception();
        }
        state->work = nullptr;  // what it held goes here, not on the GUI thread
        state->done = true;
    });
}

// Waits, as its owner goes, for a call the owner cancelled: nothing a call started outlives
// the window that started it.
class AbandonedCall : public QObject {
  public:
    AbandonedCall(QObject* owner, std::shared_ptr<Task> task)
        : QObject(owner), task_(std::move(task)) {}
    ~AbandonedCall() override { task_->Wait(); }

  private:
    std::shared_ptr<Task> task_;
};

void ForgetFinishedAbandoned() {
    std::erase_if(gAbandoned, [](const auto& state) {
        if (!state->task->Done()) return false;
        delete state->guard.data();  // its owner need not wait any more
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

bool RunServerCall(QWidget* owner, const QString& doing, std::function<void()> work, WaitKind kind,
                   const std::function<void()>& stop) {
    ForgetFinishedAbandoned();
    auto state = std::make_shared<ServerCallState>();
    state->work = std::move(work);
    state->owner = owner;
    StartWorker(state);
    const QPointer<QWidget> stillThere = owner;  // an owner may go while it waits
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
        if (stop) stop();
        if (stillThere) state->guard = new AbandonedCall(owner, state->task);
        gAbandoned.push_back(state);
        return false;
    }
    state->task->Wait();
    if (state->cancelled) return false;  // what it did, or how it failed, is no longer asked
    if (state->failure) std::rethrow_exception(state->failure);
    return true;
}

void RunInBackground(std::function<void()> work) {
    ForgetFinishedAbandoned();
    auto state = std::make_shared<ServerCallState>();
    state->work = std::move(work);
    StartWorker(state);
    gAbandoned.push_back(state);
}

void RunTogether(const std::vector<std::function<void()>>& works) {
    RunTogether(Spread(), works);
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
    for (const auto& state : gAbandoned) state->task->Wait();
    ForgetFinishedAbandoned();
}

}  // namespace tessra
