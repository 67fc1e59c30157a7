#include "ui/styled_view.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QTreeView>
#include <algorithm>

#include "ui/drop_target.h"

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
        view->installEventFilter(this);
        new DropTarget(
            *view,
            [this](const QMimeData& data, const QModelIndex& target) {
                return CanDrop ? CanDrop(data, target) : DropPlace::Refused;
            },
            [this](const QMimeData& data, const QModelIndex& target) {
                if (Dropped) Dropped(data, target);
            });
        addWidget(view);
    }
    setCurrentWidget(report_);
}

bool StyledView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QStackedWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    const auto* view = static_cast<QAbstractItemView*>(watched);
    // A key that an open name editor let through belongs to that edit.
    for (const QLineEdit* editor :
         view->viewport()->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly))
        if (!editor->isHidden()) return false;
    switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (modifiers != Qt::NoModifier || !view->currentIndex().isValid()) return false;
            emit Opened(view->currentIndex());
            return true;
        case Qt::Key_Backspace:
            if (modifiers != Qt::NoModifier) return false;
            emit GoUp();
            return true;
        case Qt::Key_Up:
        case Qt::Key_Left:
        case Qt::Key_Right:
            if (modifiers != Qt::AltModifier) return false;
            if (key->key() == Qt::Key_Up) emit GoUp();
            if (key->key() == Qt::Key_Left) emit GoBack();
            if (key->key() == Qt::Key_Right) emit GoForward();
            return true;
        default:
            return false;
    }
}

void StyledView::SetModel(QAbstractItemModel* model) {
    QItemSelectionModel* old = report_->selectionModel();
    report_->setModel(model);
    icons_->setModel(model);
    // Must follow both setModel calls: each gives its view a selection model of its own, and a
    // view accepts only one that works on its model.
    icons_->setSelectionModel(report_->selectionModel());
    // Setting the same model again keeps the selection model in use, so it is deleted only when
    // the model differs.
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
    // List fills columns downwards, the icon styles fill rows across.
    icons_->setFlow(style == ViewStyle::List ? QListView::TopToBottom : QListView::LeftToRight);
    icons_->setWrapping(true);
    // Icon mode would otherwise let the user drag entries out of place.
    icons_->setMovement(QListView::Static);
    // An empty size turns the grid off for the small styles.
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
    // There is no selection model before the first SetModel.
    if (!Selection()) return rows;
    // The selection can hold rows of other folders in the same model, so only children of the root
    // shown count. Qt gives them in no useful order, hence the sort.
    for (const QModelIndex& index : Selection()->selectedRows())
        if (index.parent() == report_->rootIndex()) rows.push_back(index);
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    return rows;
}

}  // namespace tessra
