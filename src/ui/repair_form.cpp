/*
 * Runs one RepairRun at a time on a worker thread and shows how it goes. Start creates the run and
 * a new Shared block; the worker adds outcomes there and sets Over at the end, while a timer has
 * ShowTold move them into the widgets. Once Over is seen, Finish drops the run, which makes
 * Running false, and calls the ended callback. Widgets and counters are touched on the window's
 * thread only.
 */
#include "ui/repair_form.h"

#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/text.h"

namespace tessra {

TRepairForm::TRepairForm(TRANSMITMANAGER& manager, QWidget* parent)
    : QDialog(parent), manager_(manager) {
    setObjectName(QStringLiteral("RepairForm"));
    Status = new QLabel;
    Status->setObjectName(QStringLiteral("RepairStatus"));
    Status->setWordWrap(true);
    Progress = new QProgressBar;
    Results = new QTreeWidget;
    Results->setObjectName(QStringLiteral("RepairResults"));
    Results->setRootIsDecorated(false);
    Results->setHeaderLabels(
        {QStringLiteral("파일"), QStringLiteral("상태"), QStringLiteral("이유")});
    Results->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    CancelButton = new QPushButton(QStringLiteral("취소"));
    CancelButton->setObjectName(QStringLiteral("RepairCancel"));
    // Push buttons in a dialog are auto-default, so without this Enter could press the cancel
    // button.
    CancelButton->setAutoDefault(false);
    connect(CancelButton, &QPushButton::clicked, this, [this] {
        if (Running())
            CancelRun();
        else
            hide();
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Status);
    layout->addWidget(Progress);
    layout->addWidget(Results);
    layout->addWidget(CancelButton, 0, Qt::AlignRight);
    resize(560, 320);
    // Polled rather than posted: a functor queued from the worker hands its state over in a
    // way the thread sanitizer cannot follow.
    poll_ = new QTimer(this);
    connect(poll_, &QTimer::timeout, this, &TRepairForm::ShowTold);
}

TRepairForm::~TRepairForm() {
    CancelAndWait();
}

void TRepairForm::Start(const QString& title, const std::vector<UNITEFILE*>& files,
                        RepairChoice choice, PieceScrutiny scrutiny, std::function<void()> ended) {
    if (Running()) return;
    setWindowTitle(title);
    Results->clear();
    told_ = 0;
    whole_ = 0;
    ended_ = std::move(ended);
    run_ = std::make_unique<RepairRun>(manager_, files, choice, scrutiny);
    // A new block for each run: a waiter from WaitForEnd keeps the block of the run it was made
    // for.
    shared_ = std::make_shared<Shared>();
    Progress->setRange(0, static_cast<int>(run_->Count()));
    Progress->setValue(0);
    Status->setText(QStringLiteral("0 / %1 파일").arg(run_->Count()));
    CancelButton->setText(QStringLiteral("취소"));
    // The task holds the run by raw pointer, so run_ must not be reset before the worker is done;
    // Finish waits for that.
    worker_ = runner_.Start([run = run_.get(), shared = shared_] {
        auto tell = [&shared](const RepairOutcome& outcome) {
            std::lock_guard lock(shared->Mutex);
            shared->Told.push_back(outcome);
        };
        try {
            // A std::exception becomes one more outcome that is not whole, so it gets a row and
            // Over is still set below.
            run->Run(tell);
        } catch (const std::exception& e) {
            tell({"", false, false, "복구 실패", e.what()});
        }
        std::lock_guard lock(shared->Mutex);
        shared->Over = true;
        shared->Ended.notify_all();
    });
    poll_->start(100);
    show();
    raise();
}

void TRepairForm::CancelRun() {
    if (!run_) return;
    run_->Cancel();
    Status->setText(QStringLiteral("취소하고 있습니다.."));
}

std::function<void()> TRepairForm::WaitForEnd() const {
    if (!shared_) return [] {};
    return [shared = shared_] {
        std::unique_lock lock(shared->Mutex);
        shared->Ended.wait(lock, [&shared] { return shared->Over; });
    };
}

// The wait blocks the window's thread, so the timer cannot fire; ShowTold is called directly,
// finds Over set and goes on to Finish. The callback is cleared before that, or Finish would call
// it.
void TRepairForm::CancelAndWait() {
    if (!run_) return;
    run_->Cancel();
    WaitForEnd()();
    ended_ = nullptr;  // the disk is going: nothing is to follow
    ShowTold();
}

void TRepairForm::reject() {
    hide();
}

void TRepairForm::ShowTold() {
    std::vector<RepairOutcome> told;
    bool over;
    {
        // Both are read under one lock, so when over is true, told holds the last outcomes. The
        // widgets are filled after the lock is released.
        std::lock_guard lock(shared_->Mutex);
        told.swap(shared_->Told);
        over = shared_->Over;
    }
    for (const RepairOutcome& outcome : told) {
        ++told_;
        if (outcome.Whole) {
            ++whole_;
            continue;
        }
        new QTreeWidgetItem(Results, {ShowText(outcome.Path), QString::fromStdString(outcome.Text),
                                      ReasonText(outcome.Why)});
    }
    Progress->setValue(static_cast<int>(told_));
    if (!over) {
        // After a cancel the notice set by CancelRun stays instead of being replaced by the count.
        if (!told.empty() && !run_->Cancelled())
            Status->setText(QStringLiteral("%1 / %2 파일").arg(told_).arg(run_->Count()));
        return;
    }
    Finish();
}

void TRepairForm::Finish() {
    // Stopped first, since another tick would enter Finish again with run_ already null. The
    // worker sets Over shortly before it returns, hence the wait before the run is destroyed.
    poll_->stop();
    worker_->Wait();
    const bool cancelled = run_->Cancelled();
    const size_t count = run_->Count();
    run_.reset();  // lets the files go
    // With 10 files, 7 told and 5 of them whole, a cancelled run reads "7 / 10 파일 - 정상 5개, 안 된 것
    // 2개 (취소되었습니다)".
    QString text = QStringLiteral("%1 / %2 파일 - 정상 %3개").arg(told_).arg(count).arg(whole_);
    if (told_ > whole_) text += QStringLiteral(", 안 된 것 %1개").arg(told_ - whole_);
    if (cancelled) text += QStringLiteral(" (취소되었습니다)");
    Status->setText(text);
    CancelButton->setText(QStringLiteral("닫기"));
    // ended_ is emptied before the call and run_ is already null, so the callback may itself call
    // Start with a new callback.
    if (std::function<void()> ended = std::exchange(ended_, nullptr)) ended();
}

}  // namespace tessra
