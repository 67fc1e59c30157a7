#pragma once

// Cells whose text does not fit show the whole of it as their tooltip (status texts, paths,
// long names); a cell with a tooltip of its own keeps that.

#include <QStyledItemDelegate>

namespace tessra {

class FullTextTips : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

}  // namespace tessra
