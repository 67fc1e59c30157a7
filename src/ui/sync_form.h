#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "model/disk.h"
#include "transfer/sync_plan.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace tessra {

// "동기화": what keeping a local folder and a disk folder in step would do, planned by the
// core from the local files and the disk's records alone, a row a step that the user may
// uncheck; "동기화" hands the steps left checked over. Afterwards it follows the run's job.
class TSyncForm : public QDialog {
  public:
    using Run = std::function<void(SyncWay way, const SyncPlan& plan)>;

    TSyncForm(ZIBDISK& disk, QWidget* parent);

    // Plans for the two folders and shows the preview; run gets the steps kept.
    void Open(const std::string& localFolder, DIRECTORY* diskFolder, Run run);
    // Plans again with the way, deletion and excludes the fields hold.
    void Plan();
    // then runs on the window's thread once job has ended.
    void Follow(std::shared_ptr<TRANSMIT> job, std::function<void(const JobResult&)> then);
    bool Following() const { return job_ != nullptr; }

    QComboBox* Way;       // "로컬 → 디스크", "디스크 → 로컬"
    QCheckBox* Delete;    // what the source lacks goes from the target
    QLineEdit* Excludes;  // glob patterns, blank-separated
    QTreeWidget* Rows;    // checked: to do; what, path, size, old path
    QLabel* Summary;      // counts and bytes of the rows checked
    QPushButton* RunButton;

  private:
    SyncPlan Kept() const;
    void ShowSummary();
    void Poll();

    ZIBDISK& disk_;
    std::string local_;
    DIRECTORY* folder_ = nullptr;
    RecordHolds holds_;  // the files the plan names, so that none goes before the run
    SyncPlan plan_;
    Run run_;
    std::shared_ptr<TRANSMIT> job_;
    std::function<void(const JobResult&)> then_;
    QTimer* poll_;
};

}  // namespace tessra
