#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace tessra {

// One row of the transfer list as the core sees it. The desktop window, the console and
// the tests each implement it; calls come from job threads, so implementations lock.
class TransferRow {
  public:
    // Columns after the caption ("출발지").
    enum Column { Destination = 0, Status = 1, Rate = 2, Progress = 3 };

    virtual ~TransferRow() = default;
    virtual void SetCaption(const std::string& text) = 0;
    virtual void SetColumn(Column column, const std::string& text) = 0;
    virtual void SetImage(int index) = 0;
    // Removes the row from its list; the object stays valid for its holders.
    virtual void Delete() = 0;
    virtual std::string Text(Column column) const = 0;
};

}  // namespace tessra

namespace tessra {

// A row that keeps its latest texts under a lock, for views that show them later from
// another thread (a timer, a painter) rather than as they are written.
class StoredTransferRow : public TransferRow {
  public:
    struct Texts {
        std::string caption;
        std::array<std::string, 4> columns;
        int image = 0;
        bool deleted = false;
        uint64_t version = 0;  // goes up with every change
    };

    void SetCaption(const std::string& text) override {
        Change([&](Texts& t) { t.caption = text; });
    }
    void SetColumn(Column column, const std::string& text) override {
        Change([&](Texts& t) { t.columns[column] = text; });
    }
    void SetImage(int index) override {
        Change([&](Texts& t) { t.image = index; });
    }
    void Delete() override {
        Change([](Texts& t) { t.deleted = true; });
    }
    std::string Text(Column column) const override {
        std::lock_guard lock(mutex_);
        return texts_.columns[column];
    }
    Texts Snapshot() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }

  private:
    template <class Edit>
    void Change(Edit edit) {
        std::lock_guard lock(mutex_);
        edit(texts_);
        ++texts_.version;
    }

    mutable std::mutex mutex_;
    Texts texts_;
};

}  // namespace tessra
