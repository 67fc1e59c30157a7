#pragma once

// Drops on an item view: the view's own drop handling would let its model copy or move
// entries, so drags are handed to two callbacks instead. The row that would take the drop
// is framed while the drag is over it.

#include <QObject>
#include <functional>

class QAbstractItemView;
class QMimeData;
class QModelIndex;
class QRubberBand;

namespace tessra {

// Where a drag would land: nowhere, in the folder the view shows, or into the entry under the
// cursor (a folder), which is then framed.
enum class DropPlace { Refused, Here, Into };

class DropTarget : public QObject {
  public:
    // Decide tells, while a drag moves, where a drop on the entry under the cursor (invalid
    // when none) lands; Act handles the drop there.
    using Decide = std::function<DropPlace(const QMimeData& data, const QModelIndex& target)>;
    using Act = std::function<void(const QMimeData& data, const QModelIndex& target)>;

    DropTarget(QAbstractItemView& view, Decide decide, Act act);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Frames target's row; nothing when target is invalid.
    void Mark(const QModelIndex& target);

    QAbstractItemView& view_;
    QRubberBand* mark_;
    Decide decide_;
    Act act_;
};

}  // namespace tessra
