#include "ui/styled_view.h"

#include <QDropEvent>
#include <QHeaderView>
#include <QListView>
#include <QTreeView>
#include <algorithm>

namespace tessra {

StyledView::StyledView(QWidget* parent)
    : QStackedWidget(parent), report_(new QTreeView(this)), icons_(new QListView(this)) {
    report_->setRootIsDecorated(false);
    report_->setItemsExpandable(false);
    report_->setUniformRowHeights(true);
    report_->setSortingEnabled(false);
    report_->header()->setSortIndicatorShown(false);
    report_->header()->setSectionsClickable(false);
    icons_->setResizeMode(QListView::Adjust);
    icons_->setWrapping(true);
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(report_), static_cast<QAbstractItemView*>(icons_)}) {
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        connect(view, &QAbstractItemView::doubleClicked, this, &StyledView::Opened);
        view->setAcceptDrops(true);
        view->viewport()->installEventFilter(this);
        addWidget(view);
    }
    setCurrentWidget(report_);
}

void StyledView::SetModel(QAbstractItemModel* model) {
    QItemSelectionModel* old = report_->selectionModel();
    report_->setModel(model);
    icons_->setModel(model);
    icons_->setSelectionModel(report_->selectionModel());
    if (old && old->model() != model) old->deleteLater();
}

void StyledView::SetRootIndex(const QModelIndex& index) {
    report_->setRootIndex(index);
    icons_->setRootIndex(index);
}

void StyledView::SetStyle(ViewStyle style) {
    if (style == ViewStyle::Report) {
        setCurrentWidget(report_);
        return;
    }
    const bool large = style == ViewStyle::LargeIcon;
    icons_->setViewMode(large ? QListView::IconMode : QListView::ListMode);
    icons_->setIconSize(large ? QSize(32, 32) : QSize(16, 16));
    icons_->setFlow(style == ViewStyle::List ? QListView::TopToBottom : QListView::LeftToRight);
    icons_->setWrapping(true);
    icons_->setMovement(QListView::Static);
    icons_->setGridSize(large ? QSize(96, 64) : QSize());
    setCurrentWidget(icons_);
}

QAbstractItemView* StyledView::ShownView() const {
    return static_cast<QAbstractItemView*>(currentWidget());
}

QItemSelectionModel* StyledView::Selection() const {
    return report_->selectionModel();
}

std::vector<QModelIndex> StyledView::SelectedRows() const {
    std::vector<QModelIndex> rows;
    if (!Selection()) return rows;
    for (const QModelIndex& index : Selection()->selectedRows())
        if (index.parent() == report_->rootIndex()) rows.push_back(index);
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    return rows;
}

// The views' own drop handling would let the model copy or move files; drops go to the
// callbacks instead.
bool StyledView::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return QStackedWidget::eventFilter(watched, event);
    auto* drop = static_cast<QDropEvent*>(event);
    const QModelIndex target = ShownView()->indexAt(drop->position().toPoint());
    // Entering is taken so that moves follow; each move decides for the entry under it.
    const bool takes = CanDrop && (type == QEvent::DragEnter || CanDrop(*drop->mimeData(), target));
    drop->setDropAction(Qt::CopyAction);
    drop->setAccepted(takes);
    if (takes && type == QEvent::Drop && Dropped) Dropped(*drop->mimeData(), target);
    return true;
}

}  // namespace tessra
