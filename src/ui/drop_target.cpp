/*
 * Lets an item view take drops by filtering its viewport's drag events: decide_ judges the entry
 * under the pointer, act_ carries out an accepted drop.
 */
#include "ui/drop_target.h"

#include <QAbstractItemView>
#include <QDropEvent>

namespace tessra {

DropTarget::DropTarget(QAbstractItemView& view, Decide decide, Act act)
    : QObject(&view), view_(view), decide_(std::move(decide)), act_(std::move(act)) {
    view.setAcceptDrops(true);
    // Item views receive drag events on their viewport, so a filter on the view would miss them.
    view.viewport()->installEventFilter(this);
}

bool DropTarget::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return QObject::eventFilter(watched, event);
    auto* drop = static_cast<QDropEvent*>(event);
    // Over empty space this index is invalid, and the callbacks must cope with that.
    const QModelIndex target = view_.indexAt(drop->position().toPoint());
    // Entering is taken so that moves follow; each move decides for the entry under it.
    const bool takes = type == QEvent::DragEnter || decide_(*drop->mimeData(), target);
    drop->setDropAction(Qt::CopyAction);
    drop->setAccepted(takes);
    if (takes && type == QEvent::Drop) act_(*drop->mimeData(), target);
    return true;
}

}  // namespace tessra
