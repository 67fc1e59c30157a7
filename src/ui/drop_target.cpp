/*
 * Lets an item view take drops by filtering the drag events of its viewport. The decide callback
 * judges the entry under the pointer at each move and again at the drop, and the act callback
 * carries out a drop that was accepted. A rubber band marks the row a drop would go into. The
 * object is a child of the view and is destroyed with it.
 */
#include "ui/drop_target.h"

#include <QAbstractItemView>
#include <QDropEvent>
#include <QRubberBand>

namespace tessra {

DropTarget::DropTarget(QAbstractItemView& view, Decide decide, Act act)
    : QObject(&view),
      view_(view),
      mark_(new QRubberBand(QRubberBand::Rectangle, view.viewport())),
      decide_(std::move(decide)),
      act_(std::move(act)) {
    mark_->setObjectName(QStringLiteral("DropMark"));
    mark_->hide();
    view.setAcceptDrops(true);
    view.viewport()->installEventFilter(this);
}

void DropTarget::Mark(const QModelIndex& target) {
    if (!target.isValid()) return mark_->hide();
    const QRect cell = view_.visualRect(target);
    // The band spans the viewport's width, whichever column the pointer is over.
    mark_->setGeometry(0, cell.top(), view_.viewport()->width(), cell.height());
    mark_->show();
}

bool DropTarget::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::DragLeave) mark_->hide();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return QObject::eventFilter(watched, event);
    auto* drop = static_cast<QDropEvent*>(event);
    const QModelIndex target = view_.indexAt(drop->position().toPoint());
    // Entering is taken so that moves follow; each move decides for the entry under it.
    const DropPlace place =
        type == QEvent::DragEnter ? DropPlace::Here : decide_(*drop->mimeData(), target);
    const bool takes = place != DropPlace::Refused;
    drop->setDropAction(Qt::CopyAction);
    drop->setAccepted(takes);
    // Only a move shows the mark; at a drop the invalid index hides it before act_ runs.
    Mark(place == DropPlace::Into && type == QEvent::DragMove ? target : QModelIndex());
    if (takes && type == QEvent::Drop) act_(*drop->mimeData(), target);
    return true;
}

}  // namespace tessra
