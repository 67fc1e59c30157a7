#pragma once

// The transfer list of the window. Job threads write their rows into plain objects under a
// lock; a timer on the GUI thread paints what changed, so no job ever touches a widget and a
// fast transfer never floods the event queue.

#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "transfer/transmit.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace tessra {

// The pace of a transfer over its last few seconds, so that the time remaining follows the
// link rather than the whole transfer's average.
class RecentRate {
  public:
    using Clock = std::chrono::steady_clock;
    void Add(Clock::time_point at, int64_t done);
    std::optional<double> BytesPerSecond() const;

  private:
    std::deque<std::pair<Clock::time_point, int64_t>> samples_;
};

// "42%  1:05 남음": the share done and, while the pace is known, the time remaining.
QString CompletionText(const Amounts& amounts, std::optional<double> bytesPerSecond);

// Which rows the list shows: all, or those waiting or moving, failed, or finished.
enum class QueueFilter { All, Queued, Failed, Finished };

// What the rows still waiting or moving add up to.
struct QueueTotals {
    int Rows = 0;
    Amounts Bytes;
    std::optional<double> BytesPerSecond = std::nullopt;  // while any moves at a known pace
};
// "대기열 3개  12.0 MB / 40.0 MB  1.2 MB/s  0:23 남음"; empty when nothing waits.
QString QueueTotalsText(const QueueTotals& totals);

class TransferList : public TransferView {
  public:
    static constexpr int kPaintIntervalMs = 150;
    // After the rows' own columns: a bar of the share done with the time remaining.
    static constexpr int kCompletionColumn = 5;

    explicit TransferList(QTreeWidget& view);
    ~TransferList() override;

    std::shared_ptr<TransferRow> AddRow() override;
    // Brings the view up to the rows' latest texts; the timer calls it.
    void Paint();
    // The row an item of the view shows; null for none.
    const TransferRow* RowOf(const QTreeWidgetItem* item) const;
    // Takes finished rows off the view.
    void Remove(const std::vector<QTreeWidgetItem*>& items);
    // The state of the row as last painted; none once it left the view.
    std::optional<TransferRow::State> ShownState(const TransferRow* row) const;
    QTreeWidgetItem* ItemOf(const TransferRow* row) const;
    void SetFilter(QueueFilter filter);
    const QueueTotals& Totals() const { return totals_; }
    // After every paint, on the GUI thread.
    std::function<void()> Painted;

    // A row that also keeps the files of its job that were not stored or fetched.
    class Row : public StoredTransferRow {
      public:
        void FileEnded(const FileEnd& end) override;
        // Those after the first `from`.
        std::vector<FileEnd> UnmovedSince(size_t from) const;

      private:
        mutable std::mutex mutex_;
        std::vector<FileEnd> unmoved_;  // failed or never begun, in the order they ended
    };

  private:
    struct Shown {
        std::shared_ptr<Row> row;
        QTreeWidgetItem* item = nullptr;
        uint64_t painted = 0;                                   // the row's version last painted
        bool stalled = false;                                   // paused or failed as last painted
        TransferRow::State state = TransferRow::State::Moving;  // as last painted
        RecentRate rate{};
        size_t unmovedShown = 0;  // child items, one a file that did not move
        int failed = 0;           // of them, those that failed
    };

    void PaintUnmoved(Shown& shown);

    void PaintCompletion(Shown& shown, std::optional<Amounts> amounts);
    bool Passes(TransferRow::State state) const;
    void Count(const Shown& shown, const std::optional<Amounts>& amounts,
               QueueTotals& totals) const;

    QTreeWidget& view_;
    QTimer timer_;
    std::mutex mutex_;                         // guards added_
    std::vector<std::shared_ptr<Row>> added_;  // not painted yet
    std::vector<Shown> shown_;                 // GUI thread only, in list order
    QueueFilter filter_ = QueueFilter::All;
    QueueTotals totals_;  // as of the last paint
};

}  // namespace tessra
