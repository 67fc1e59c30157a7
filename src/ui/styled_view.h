#pragma once

// A list control with the four view styles of a file list: a report view and an icon view
// over one model and one selection, only one of them shown at a time.

#include <QStackedWidget>
#include <functional>
#include <vector>

#include "ui/drop_target.h"

class QAbstractItemModel;
class QAbstractItemView;
class QItemSelectionModel;
class QListView;
class QMimeData;
class QModelIndex;
class QTreeView;

namespace tessra {

enum class ViewStyle { LargeIcon, SmallIcon, List, Report };

class StyledView : public QStackedWidget {
    Q_OBJECT
  public:
    explicit StyledView(QWidget* parent = nullptr);

    // Both views show the model; the selection is shared and starts empty.
    void SetModel(QAbstractItemModel* model);
    void SetRootIndex(const QModelIndex& index);
    void SetStyle(ViewStyle style);

    QTreeView* ReportView() const { return report_; }
    QListView* IconView() const { return icons_; }
    QAbstractItemView* ShownView() const;
    QItemSelectionModel* Selection() const;
    // Rows of the selection in the root shown, in list order.
    std::vector<QModelIndex> SelectedRows() const;

    // Drops on either view: CanDrop decides while a drag moves over the entry under the
    // cursor (invalid when none), Dropped acts on the drop. Without CanDrop nothing is taken.
    std::function<DropPlace(const QMimeData& data, const QModelIndex& target)> CanDrop;
    std::function<void(const QMimeData& data, const QModelIndex& target)> Dropped;

  signals:
    // A double click on an entry, or Enter on the current one.
    void Opened(const QModelIndex& index);
    // Backspace or Alt+Up; Alt+Left; Alt+Right.
    void GoUp();
    void GoBack();
    void GoForward();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QTreeView* report_;
    QListView* icons_;
};

}  // namespace tessra
