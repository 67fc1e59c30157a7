/*
 * Makes recovery copies on a worker thread and shows the outcome in a status bar label. Copy
 * leaves a prepared round in a slot for the worker, which leaves its result text in a second slot
 * for a 100 ms timer to show. One mutex guards both slots and the stop flag, and the label is
 * touched only on the window's thread.
 */
#include "ui/recovery_copier.h"

#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include "ui/text.h"

namespace tessra {

RecoveryCopier::RecoveryCopier(QStatusBar& status) : QObject(&status) {
    Panel = new QLabel(&status);
    Panel->setObjectName(QStringLiteral("RecoveryPanel"));
    Panel->setLayoutDirection(Qt::LeftToRight);
    status.addPermanentWidget(Panel);
    // Polled rather than posted: a functor queued from the worker hands its state over in a
    // way the thread sanitizer cannot follow (Qt is not built for it).
    poll_ = new QTimer(this);
    connect(poll_, &QTimer::timeout, this, [this] { ShowTold(); });
    poll_->start(100);
    worker_ = std::thread([this] { Work(); });
}

RecoveryCopier::~RecoveryCopier() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, or the worker could test its condition, miss the change and sleep
        // through the notify.
        stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void RecoveryCopier::Copy(const ZIBDISK& disk, const std::string& diskPath) {
    std::optional<CopyRound> round;
    try {
        // The disk is read here, on the caller's thread; the worker gets only the finished round.
        round = PrepareCopies(disk, diskPath);
    } catch (const RecoveryError& e) {
        Panel->setText(QStringLiteral("복구 사본 에러 - ") + QString::fromUtf8(e.what()));
        return;
    }
    if (!round) return;
    Panel->setText(QStringLiteral("복구 사본 저장중.."));
    {
        std::lock_guard lock(mutex_);
        // Replaces a round not yet taken: if 5 is running and 6 waits, a new 7 drops 6.
        next_ = std::move(round);
    }
    wake_.notify_one();
}

void RecoveryCopier::Work() {
    for (;;) {
        CopyRound round;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return next_ || stopping_; });
            // Tests the slot, not the stop flag, so a round still waiting at shutdown is made
            // first and the loop ends on the next pass.
            if (!next_) return;
            round = std::move(*next_);
            next_.reset();
        }
        CopyReport report;
        try {
            report = LeaveCopies(round);
        } catch (const std::exception& e) {
            // An exception leaving the thread function would end the program, so it becomes a
            // failure in the report.
            report.Failures.push_back(e.what());
        }
        Tell(round, report);
    }
}

void RecoveryCopier::Tell(const CopyRound& round, const CopyReport& report) {
    QString text = QStringLiteral("복구 사본 %1세대: 계정 %2곳")
                       .arg(round.Files.Generation)
                       .arg(report.Copied.size());
    if (report.Copied.empty())
        text = QStringLiteral("복구 사본 에러 - 사본을 남긴 계정이 없습니다");
    if (!report.Failures.empty())
        text +=
            QStringLiteral(" (에러 - ") + ShowText(report.Failures.front()) + QStringLiteral(")");
    std::lock_guard lock(mutex_);
    told_ = text;
}

void RecoveryCopier::ShowTold() {
    std::optional<QString> text;
    {
        std::lock_guard lock(mutex_);
        text.swap(told_);
    }
    if (text) Panel->setText(*text);
}

}  // namespace tessra
