#pragma once

// The transfer list of the window. Job threads write their rows into plain objects under a
// lock; a timer on the GUI thread paints what changed, so no job ever touches a widget and a
// fast transfer never floods the event queue.

#include <QTimer>
#include <memory>
#include <mutex>
#include <vector>

#include "transfer/transmit.h"

class QTreeWidget;
class QTreeWidgetItem;

namespace tessra {

class TransferList : public TransferView {
  public:
    static constexpr int kPaintIntervalMs = 150;

    explicit TransferList(QTreeWidget& view);
    ~TransferList() override;

    std::shared_ptr<TransferRow> AddRow() override;
    // Brings the view up to the rows' latest texts; the timer calls it.
    void Paint();
    // The row an item of the view shows; null for none.
    const TransferRow* RowOf(const QTreeWidgetItem* item) const;
    // Takes finished rows off the view.
    void Remove(const std::vector<QTreeWidgetItem*>& items);

  private:
    struct Shown {
        std::shared_ptr<StoredTransferRow> row;
        QTreeWidgetItem* item = nullptr;
        uint64_t painted = 0;  // the row's version last painted
    };

    QTreeWidget& view_;
    QTimer timer_;
    std::mutex mutex_;                                       // guards added_
    std::vector<std::shared_ptr<StoredTransferRow>> added_;  // not painted yet
    std::vector<Shown> shown_;                               // GUI thread only, in list order
};

}  // namespace tessra
