#pragma once

#include <QDialog>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "transfer/executor.h"
#include "transfer/repair.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace tessra {

// Stores files again at the disk's redundancy (a repair, or the drain of an account) on a
// thread the dialog keeps, with the window's transfer manager, so that the window stays free:
// the jobs show in the transfer list, the dialog counts the files and lists those not whole
// afterwards, with why.
class TRepairForm : public QDialog {
  public:
    TRepairForm(TRANSMITMANAGER& manager, QWidget* parent);
    // Cancels a run and waits for its end.
    ~TRepairForm() override;

    // Shows the dialog and starts on the files; ended runs on the window's thread once the
    // run is over (not when it was cancelled by CancelAndWait).
    void Start(const QString& title, const std::vector<UNITEFILE*>& files, RepairChoice choice,
               PieceScrutiny scrutiny = PieceScrutiny::Sizes, std::function<void()> ended = {});
    bool Running() const { return run_ != nullptr; }
    // Cancels the run and waits until its worker is done and its records are let go.
    void CancelAndWait();
    // What a server call may wait on to see the worker end (after CancelRun).
    std::function<void()> WaitForEnd() const;
    void CancelRun();

    QLabel* Status;
    QProgressBar* Progress;
    QTreeWidget* Results;       // the files not whole afterwards: file, standing, why
    QPushButton* CancelButton;  // "취소" while running, "닫기" afterwards

  protected:
    // Closing the dialog cancels nothing: the run goes on, and the dialog shows again with it.
    void reject() override;

  private:
    // Between the worker and the window's timer.
    struct Shared {
        std::mutex Mutex;
        std::condition_variable Ended;
        std::vector<RepairOutcome> Told;  // not shown yet
        bool Over = false;
    };
    void ShowTold();
    void Finish();

    TRANSMITMANAGER& manager_;
    std::unique_ptr<RepairRun> run_;
    std::shared_ptr<Shared> shared_;
    Executor runner_{1};  // after the run it lends the worker
    std::shared_ptr<Task> worker_;
    std::function<void()> ended_;
    size_t told_ = 0;
    size_t whole_ = 0;
    QTimer* poll_;
};

}  // namespace tessra
