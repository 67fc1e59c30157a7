#pragma once

// The message log pane: every server's commands and replies as they happen. Connections tell
// them on their own threads into a queue; a timer on the GUI thread moves them into the view.

#include <QDockWidget>
#include <QTimer>
#include <deque>
#include <memory>
#include <mutex>

#include "storage/server_messages.h"

class QPlainTextEdit;

namespace tessra {

// Messages told and not shown yet, from any thread; the oldest go first when the GUI falls
// behind.
class MessageQueue : public MessageSink {
  public:
    static constexpr size_t kMostWaiting = 2000;
    void Message(const ServerMessage& message) override;
    std::deque<ServerMessage> Take();

  private:
    std::mutex mutex_;
    std::deque<ServerMessage> waiting_;
    bool dropped_ = false;  // since the last Take
};

class MessageLogPane : public QDockWidget {
  public:
    static constexpr int kMostLines = 5000;  // older lines leave the view
    static constexpr int kShowIntervalMs = 150;

    explicit MessageLogPane(QWidget* parent);
    // Moves what came into the view; the timer calls it.
    void ShowWaiting();
    QPlainTextEdit& View() const { return *view_; }

  private:
    QPlainTextEdit* view_;
    std::shared_ptr<MessageQueue> queue_ = std::make_shared<MessageQueue>();
    MessageSubscription subscription_{queue_};
    QTimer timer_;
};

}  // namespace tessra
