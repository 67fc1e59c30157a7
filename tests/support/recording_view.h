// A transfer list that remembers what the jobs wrote, for tests.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transfer/transmit.h"

namespace tessra::test {

// Keeps in memory what jobs write to a transfer list. RecordedRow stores a column through its base
// class, adds a status text to a history in writing order, and then calls the test's hook on the
// same thread. RecordingView makes a row for a job and shares its ownership, so a test can read
// the row after the job has ended.
class RecordedRow : public StoredTransferRow {
  public:
    // Called on the writing thread after each column change.
    std::function<void(Column, const std::string&)> OnColumn;

    void SetColumn(Column column, const std::string& text) override {
        StoredTransferRow::SetColumn(column, text);
        if (column == Status) {
            std::lock_guard lock(mutex_);
            statuses_.push_back(text);
        }
        // mutex_ is released by now, so the hook may read Statuses() or cause another status write
        // on this row.
        if (OnColumn) OnColumn(column, text);
    }

    std::string Caption() const { return Snapshot().caption; }
    std::string Text(Column column) const { return Snapshot().columns[column]; }
    int Image() const { return Snapshot().image; }
    bool Deleted() const { return Snapshot().deleted; }
    std::vector<std::string> Statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

  private:
    mutable std::mutex mutex_;  // guards statuses_
    std::vector<std::string> statuses_;
};

class RecordingView : public TransferView {
  public:
    std::shared_ptr<TransferRow> AddRow() override {
        std::lock_guard lock(mutex_);
        rows_.push_back(std::make_shared<RecordedRow>());
        return rows_.back();
    }
    std::shared_ptr<RecordedRow> Row(size_t index) const {
        std::lock_guard lock(mutex_);
        return rows_.at(index);
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<RecordedRow>> rows_;
};

}  // namespace tessra::test
