/*
 * Hands server messages from the threads that report them to a read-only text view, one line each.
 * Message appends under the mutex and Take empties the queue in a single swap, so ShowWaiting
 * formats and draws without holding up a reporter. Both ends are bounded, the queue by
 * kMostWaiting and the view by kMostLines.
 */
#include "ui/message_log_pane.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QPlainTextEdit>

#include "ui/text.h"

namespace tessra {

namespace {

QString DirectionText(MessageDirection direction) {
    switch (direction) {
        case MessageDirection::Command:
            return QStringLiteral("명령:");
        case MessageDirection::Reply:
            return QStringLiteral("응답:");
        case MessageDirection::Trouble:
            break;
    }
    return QStringLiteral("오류:");
}

}  // namespace

void MessageQueue::Message(const ServerMessage& message) {
    std::lock_guard lock(mutex_);
    // With 2000 waiting, the oldest makes room for the new one; the flag lets Take show the gap.
    if (waiting_.size() >= kMostWaiting) {
        waiting_.pop_front();
        dropped_ = true;
    }
    waiting_.push_back(message);
}

std::deque<ServerMessage> MessageQueue::Take() {
    std::deque<ServerMessage> taken;
    std::lock_guard lock(mutex_);
    taken.swap(waiting_);
    // The marker goes in front because the lost messages were older than those left, so a result
    // can hold 2001 entries.
    if (dropped_) taken.push_front({"", MessageDirection::Trouble, "..."});
    dropped_ = false;
    return taken;
}

MessageLogPane::MessageLogPane(QWidget* parent)
    : QDockWidget(QStringLiteral("메시지 로그"), parent), view_(new QPlainTextEdit(this)) {
    setObjectName(QStringLiteral("MessageLog"));
    view_->setObjectName(QStringLiteral("MessageLogView"));
    view_->setReadOnly(true);
    view_->setMaximumBlockCount(kMostLines);
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setWidget(view_);
    hide();  // until asked for in the view menu
    // The timer also runs while the pane is hidden, so the queue keeps draining and the view
    // already has its history when first shown.
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { ShowWaiting(); });
    timer_.start(kShowIntervalMs);
}

void MessageLogPane::ShowWaiting() {
    const std::deque<ServerMessage> messages = queue_->Take();
    if (messages.empty()) return;
    const QString time = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    // The arg overload with several strings fills the markers in one pass, so a "%1" inside a
    // message's text stays as it is.
    for (const ServerMessage& message : messages)
        view_->appendPlainText(QStringLiteral("%1  %2  %3 %4")
                                   .arg(time, ShowText(message.Account),
                                        DirectionText(message.Direction), ShowText(message.Text)));
}

}  // namespace tessra
