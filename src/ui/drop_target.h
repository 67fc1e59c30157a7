#pragma once

// Drops on an item view: the view's own drop handling would let its model copy or move
// entries, so drags are handed to two callbacks instead.

#include <QObject>
#include <functional>

class QAbstractItemView;
class QMimeData;
class QModelIndex;

namespace tessra {

class DropTarget : public QObject {
  public:
    // Decide tells, while a drag moves, whether the entry under the cursor (invalid when
    // none) takes it; Act handles the drop there.
    using Decide = std::function<bool(const QMimeData& data, const QModelIndex& target)>;
    using Act = std::function<void(const QMimeData& data, const QModelIndex& target)>;

    DropTarget(QAbstractItemView& view, Decide decide, Act act);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QAbstractItemView& view_;
    Decide decide_;
    Act act_;
};

}  // namespace tessra
