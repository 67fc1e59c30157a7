// A transfer list that remembers what the jobs wrote, for tests.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transfer/transmit.h"

namespace tessra::test {

class RecordedRow : public TransferRow {
  public:
    // Called on the writing thread after each column change, outside the row's lock.
    std::function<void(Column, const std::string&)> OnColumn;

    void SetCaption(const std::string& text) override {
        std::lock_guard lock(mutex_);
        caption_ = text;
    }
    void SetColumn(Column column, const std::string& text) override {
        {
            std::lock_guard lock(mutex_);
            columns_[column] = text;
            if (column == Status) statuses_.push_back(text);
        }
        if (OnColumn) OnColumn(column, text);
    }
    void SetImage(int index) override {
        std::lock_guard lock(mutex_);
        image_ = index;
    }
    void Delete() override {
        std::lock_guard lock(mutex_);
        deleted_ = true;
    }
    std::string Text(Column column) const override {
        std::lock_guard lock(mutex_);
        auto it = columns_.find(column);
        return it == columns_.end() ? std::string() : it->second;
    }

    std::string Caption() const {
        std::lock_guard lock(mutex_);
        return caption_;
    }
    int Image() const {
        std::lock_guard lock(mutex_);
        return image_;
    }
    bool Deleted() const {
        std::lock_guard lock(mutex_);
        return deleted_;
    }
    std::vector<std::string> Statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

  private:
    mutable std::mutex mutex_;
    std::string caption_;
    std::map<Column, std::string> columns_;
    std::vector<std::string> statuses_;
    int image_ = 0;
    bool deleted_ = false;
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
