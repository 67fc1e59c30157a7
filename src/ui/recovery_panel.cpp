#include "ui/recovery_panel.h"

#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include "ui/text.h"

namespace tessra {

RecoveryPanel::RecoveryPanel(QStatusBar& status) : QObject(&status) {
    Panel = new QLabel(&status);
    Panel->setObjectName(QStringLiteral("RecoveryPanel"));
    Panel->setLayoutDirection(Qt::LeftToRight);
    status.addPermanentWidget(Panel);
    // Polled rather than posted: a functor queued from the copier hands its state over in a
    // way the thread sanitizer cannot follow (Qt is not built for it).
    poll_ = new QTimer(this);
    connect(poll_, &QTimer::timeout, this, [this] { ShowTold(); });
    poll_->start(100);
}

void RecoveryPanel::Started(bool copying) {
    if (copying) Panel->setText(QStringLiteral("복구 사본 저장중.."));
}

void RecoveryPanel::Failed(const RecoveryError& why) {
    Panel->setText(QStringLiteral("복구 사본 에러 - ") + QString::fromUtf8(why.what()));
}

void RecoveryPanel::Tell(const CopyRound& round, const CopyReport& report) {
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

void RecoveryPanel::ShowTold() {
    std::optional<QString> text;
    {
        std::lock_guard lock(mutex_);
        text.swap(told_);
    }
    if (text) Panel->setText(*text);
}

}  // namespace tessra
