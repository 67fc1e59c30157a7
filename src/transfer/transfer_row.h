#pragma once

// The transfer list as the core sees it: rows that jobs write and never read back.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ftp/outcome.h"

namespace tessra {

// The bytes a job moved of all it moves, and of a job that moves several files, the files
// that ended of all it moves (both 0 for a job of one file).
struct Amounts {
    int64_t Done = 0;
    int64_t Total = 0;
    int32_t FilesEnded = 0;
    int32_t Files = 0;
};

// How one of the files of a folder or of files chosen together ended.
struct FileEnd {
    // NotBegun: the job stopped at a failure before the file's turn.
    enum class Result { Done, Failed, Cancelled, NotBegun };
    std::string LocalPath;  // what was stored, or where it was fetched to
    bool Upload = true;
    Result Ended = Result::Done;
    int64_t Bytes = 0;  // what the file moved
    // The failure: typed where the step gave one (Kind None otherwise), and the row's words.
    Outcome Why;
    std::string Status;
};

// One row of the transfer list. The desktop window, the console and the tests each
// implement it; calls come from job threads, so implementations lock.
class TransferRow {
  public:
    // Columns after the caption ("출발지").
    enum Column { Destination = 0, Status = 1, Rate = 2, Progress = 3 };

    // Whether the job moves: a paused, failed or finished one moves nothing, so its last rate
    // and time left would be stale.
    enum class State { Moving, Paused, Failed, Done };

    virtual ~TransferRow() = default;
    virtual void SetCaption(const std::string& text) = 0;
    virtual void SetState(State state) = 0;
    virtual void SetColumn(Column column, const std::string& text) = 0;
    // The numbers the progress column words, given just before it: views that draw a bar or
    // add rows up take them from here, never from the text.
    virtual void SetAmounts(const Amounts& amounts) = 0;
    virtual void SetImage(int index) = 0;
    // A file of the job's several ended; views that list them by file take it.
    virtual void FileEnded(const FileEnd&) {}
    // Removes the row from its list; the object stays valid for its holders.
    virtual void Delete() = 0;
};

// The transfer list: it only ever adds rows.
class TransferView {
  public:
    virtual ~TransferView() = default;
    virtual std::shared_ptr<TransferRow> AddRow() = 0;
};

// Row images.
enum RowImage {
    ImageError = 1,
    ImageDone = 2,
    ImageDiskFile = 3,
    ImageServerFolder = 4,
    ImageFileUpload = 5,
    ImageFolderUpload = 6
};

// "<done>byte  /  <total>byte" and "12.50 KB/s", the progress and rate columns.
std::string ProgressText(int64_t done, int64_t total);
std::string RateText(double rate);

// A row that keeps its latest texts under a lock, for views that show them later from
// another thread (a timer, a painter) rather than as they are written.
class StoredTransferRow : public TransferRow {
  public:
    struct Texts {
        std::string caption;
        std::array<std::string, 4> columns;
        std::optional<Amounts> amounts;  // none before the first progress
        State state = State::Moving;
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
    void SetAmounts(const Amounts& amounts) override {
        Change([&](Texts& t) { t.amounts = amounts; });
    }
    void SetState(State state) override {
        Change([&](Texts& t) { t.state = state; });
    }
    void SetImage(int index) override {
        Change([&](Texts& t) { t.image = index; });
    }
    void Delete() override {
        Change([](Texts& t) { t.deleted = true; });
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
