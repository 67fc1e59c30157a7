/*
 * Keeps the rows of the disk list in one item model that a report view and an icon view both show.
 * What a row stands for (its kind, raw name, record and image index) lies in hidden roles of its
 * name cell, while sort keys lie in the cell of their own column. Sorting goes through the items'
 * comparison, which keeps files before folders in both directions. Editing a caption never writes
 * to the model: the delegate stores the typed text, and once the editor has closed, a queued call
 * hands it to Edited or calls Reverted.
 */
#include "ui/zib_list.h"

#include <QHeaderView>
#include <QListView>
#include <QMetaProperty>
#include <QMimeData>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTreeView>

#include "ui/full_text_tips.h"
#include "ui/images.h"
#include "ui/text.h"

namespace tessra {
namespace {

// Set on the name cell only, except kSortKeyRole, which belongs to the cell whose column it sorts.
constexpr int kRawNameRole = Qt::UserRole + 1;
constexpr int kImageRole = Qt::UserRole + 2;
constexpr int kSortKeyRole = Qt::UserRole + 3;
constexpr int kKindRole = Qt::UserRole + 4;
constexpr int kRecordRole = Qt::UserRole + 5;

// Hands the typed text over instead of writing it into the model.
class CaptionDelegate : public FullTextTips {
  public:
    CaptionDelegate(std::function<void(const QString&)> committed, QObject* parent)
        : FullTextTips(parent), committed_(std::move(committed)) {}

    // Qt calls this when an edit is committed, before closeEditor is emitted, and not at all on
    // Escape. That is how EditClosed can tell the two endings apart. The editor's user property is
    // its content, the text in the case of a line edit.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex&) const override {
        committed_(editor->metaObject()->userProperty().read(editor).toString());
    }

  private:
    std::function<void(const QString&)> committed_;
};

// An entry's cell: sorted by its key when the row has one (sizes, dates), else by its text.
class EntryItem : public QStandardItem {
  public:
    bool operator<(const QStandardItem& other) const override;
};

class EntriesModel : public QStandardItemModel {
  public:
    using QStandardItemModel::QStandardItemModel;

    // Files come before folders in either order of a sort, as the list is filled.
    bool Descending() const { return descending_; }
    void Sort(int column, Qt::SortOrder order) {
        // Has to be set before sort() runs, because the comparisons made during the sort read it.
        descending_ = order == Qt::DescendingOrder;
        sort(column, order);
    }
    // 0 for files and other rows that are no folders, 1 for folders.
    int GroupOf(int row) const {
        return IsFolder(
            static_cast<RowKind>(item(row, ZibList::NameColumn)->data(kKindRole).toInt()));
    }

    QStringList mimeTypes() const override { return {QLatin1String(kDiskEntriesMime)}; }

    // The selection delivers one index per cell, so only the name column is taken, or a row would
    // appear several times. Each name is closed by a zero byte: rows "a" and "bc" give the bytes
    // a, 0, b, c, 0.
    QMimeData* mimeData(const QModelIndexList& indexes) const override {
        QByteArray names;
        for (const QModelIndex& index : indexes)
            if (index.column() == ZibList::NameColumn)
                names += index.data(kRawNameRole).toByteArray() + '\0';
        auto* data = new QMimeData;
        data->setData(QLatin1String(kDiskEntriesMime), names);
        return data;
    }

  private:
    bool descending_ = false;
};

bool EntryItem::operator<(const QStandardItem& other) const {
    // The cast holds because AddRow puts these items into model_, which the constructor creates as
    // an EntriesModel.
    const auto& entries = static_cast<const EntriesModel&>(*model());
    const int group = entries.GroupOf(row());
    const int otherGroup = entries.GroupOf(other.row());
    // The view reverses every comparison for a descending sort; the groups stay in order.
    if (group != otherGroup) return (group < otherGroup) != entries.Descending();
    const QVariant key = data(kSortKeyRole);
    const QVariant otherKey = other.data(kSortKeyRole);
    // Both cells need a key. If either lacks one, the shown texts decide, without regard to case.
    if (key.isValid() && otherKey.isValid())
        return QVariant::compare(key, otherKey) == QPartialOrdering::Less;
    return text().compare(other.text(), Qt::CaseInsensitive) < 0;
}

}  // namespace

bool IsFolder(RowKind kind) {
    return kind == RowKind::DiskFolder || kind == RowKind::ServerFolder;
}

// Sets up both views on the one model, loads the fixed images and wires up editing and header
// clicks.
ZibList::ZibList(QWidget* parent)
    : StyledView(parent), model_(new EntriesModel(0, kColumns, this)) {
    setObjectName(QStringLiteral("ZibList"));
    SetModel(model_);
    // The fixed images take the first places, which KeepFixedImages relies on when it cuts the
    // rest off.
    for (int index = 0; index < kFixedListImages; ++index) images_.push_back(ListImage(index));
    SetHeaders({QStringLiteral("이름"), QStringLiteral("크기"), QStringLiteral("종류"),
                QStringLiteral("수정된날짜"), QStringLiteral("만들어진날짜"),
                QStringLiteral("설명")});
    const int widths[kColumns] = {140, 100, 90, 140, 140, 200};
    for (int column = 0; column < kColumns; ++column)
        ReportView()->setColumnWidth(column, widths[column]);
    ReportView()->setDragEnabled(true);
    IconView()->setDragEnabled(true);
    // A delegate of its own for each view: a shared one tells both views of every editor, and
    // the view that did not open it complains.
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(ReportView()),
                                    static_cast<QAbstractItemView*>(IconView())}) {
        auto* delegate = new CaptionDelegate([this](const QString& text) { typed_ = text; }, view);
        view->setItemDelegate(delegate);
        // Keeps clicks and keys from opening an editor; StartEdit is the way in.
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        connect(delegate, &QAbstractItemDelegate::closeEditor, this, [this] { EditClosed(); });
    }
    QHeaderView* header = ReportView()->header();
    header->setSectionsClickable(true);
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
        // A second click on the same column turns ascending into descending and a third turns it
        // back; a click on another column starts ascending.
        sortOrder_ = column == sortColumn_ && sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                               : Qt::AscendingOrder;
        sortColumn_ = column;
        SortRows();
    });
}

// Does nothing until a header has been clicked. Sorting moves rows, so row numbers obtained before
// this call may point to other entries after it.
void ZibList::SortRows() {
    if (sortColumn_ < 0) return;
    ReportView()->header()->setSortIndicatorShown(true);
    ReportView()->header()->setSortIndicator(sortColumn_, sortOrder_);
    static_cast<EntriesModel*>(model_)->Sort(sortColumn_, sortOrder_);
}

void ZibList::SetSortKey(int row, int column, const QVariant& key) {
    model_->item(row, column)->setData(key, kSortKeyRole);
}

// Makes the one caption editable for the length of the edit, as the view refuses to open an editor
// on a cell that isn't. editing_ and typed_ are set before edit(), so that EditClosed finds this
// edit's state and no text from an earlier one.
void ZibList::StartEdit(int row) {
    QStandardItem* caption = model_->item(row, NameColumn);
    caption->setEditable(true);
    editing_ = caption->index();
    typed_.reset();
    ShownView()->setCurrentIndex(editing_);
    ShownView()->scrollTo(editing_);
    ShownView()->edit(editing_);
}

// The handlers run from the event loop: they may ask the user or talk to a server, which
// must not happen inside the editor's own event handling.
void ZibList::EditClosed() {
    // The state is moved into locals and editing_ is cleared first, so Editing() is already false
    // when the handler runs and the handler may start another edit.
    const QPersistentModelIndex index = editing_;
    const std::optional<QString> typed = typed_;
    editing_ = QPersistentModelIndex();
    // Also ends a repeated closeEditor for the same edit, and the case of a row removed while its
    // editor was open.
    if (!index.isValid()) return;
    model_->itemFromIndex(index)->setEditable(false);
    QMetaObject::invokeMethod(
        this,
        [this, index, typed] {
            // The row may vanish before the queued call runs. If it only moved, the persistent
            // index followed it, and row() gives its present place.
            if (!index.isValid()) return;
            if (typed && Edited) Edited(index.row(), *typed);
            if (!typed && Reverted) Reverted(index.row());
        },
        Qt::QueuedConnection);
}

void ZibList::SetHeaders(const QStringList& captions) {
    model_->setHorizontalHeaderLabels(captions);
    model_->horizontalHeaderItem(SizeColumn)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

QString ZibList::Header(int column) const {
    return model_->headerData(column, Qt::Horizontal).toString();
}

// Removes the rows only; the model's own clear() would take the headers and columns with it.
void ZibList::Clear() {
    model_->removeRows(0, model_->rowCount());
}

// Appends at the end whatever the current sort is, so the returned row number holds only until the
// rows are sorted or removed. The record pointer is kept as given and not owned: it must stay
// valid for as long as Record is used.
int ZibList::AddRow(RowKind kind, const std::string& rawName, const QStringList& texts,
                    const void* record) {
    QList<QStandardItem*> items;
    for (int column = 0; column < kColumns; ++column) {
        auto* item = new EntryItem();
        item->setEditable(false);
        if (column == SizeColumn) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        items.append(item);
    }
    items.front()->setData(-1, kImageRole);
    items.front()->setData(static_cast<int>(kind), kKindRole);
    items.front()->setData(QVariant::fromValue(const_cast<void*>(record)), kRecordRole);
    model_->appendRow(items);
    const int row = model_->rowCount() - 1;
    // Only possible after appendRow, since SetName and SetTexts reach the cells through the model.
    SetName(row, rawName);
    SetTexts(row, texts);
    return row;
}

int ZibList::RowCount() const {
    return model_->rowCount();
}

QString ZibList::Text(int row, int column) const {
    return model_->item(row, column)->text();
}

void ZibList::SetText(int row, int column, const QString& text) {
    model_->item(row, column)->setText(text);
}

void ZibList::SetTexts(int row, const QStringList& texts) {
    // texts starts at column 1, so texts[0] is the size. Missing entries become empty cells: two
    // texts fill columns 1 and 2 and blank the other three.
    for (int column = 1; column < kColumns; ++column) SetText(row, column, texts.value(column - 1));
}

void ZibList::SetToolTip(int row, const QString& text) {
    for (int column = 0; column < kColumns; ++column) model_->item(row, column)->setToolTip(text);
}

// Stores the name twice: decoded for display and as the original bytes. RawName returns those
// bytes unchanged, even where the decoded caption couldn't be turned back into them.
void ZibList::SetName(int row, const std::string& rawName) {
    QStandardItem* caption = model_->item(row, NameColumn);
    caption->setText(ShowText(rawName));
    caption->setData(QByteArray(rawName.data(), static_cast<qsizetype>(rawName.size())),
                     kRawNameRole);
}

void ZibList::RemoveRow(int row) {
    model_->removeRow(row);
}

RowKind ZibList::Kind(int row) const {
    return static_cast<RowKind>(model_->item(row, NameColumn)->data(kKindRole).toInt());
}

const void* ZibList::Record(int row) const {
    return model_->item(row, NameColumn)->data(kRecordRole).value<void*>();
}

std::string ZibList::RawName(int row) const {
    return model_->item(row, NameColumn)->data(kRawNameRole).toByteArray().toStdString();
}

int ZibList::ImageIndex(int row) const {
    return model_->item(row, NameColumn)->data(kImageRole).toInt();
}

void ZibList::SetImageIndex(int row, int index) {
    QStandardItem* caption = model_->item(row, NameColumn);
    caption->setData(index, kImageRole);
    // An index outside the images, such as -1, is still remembered but shows no picture.
    caption->setIcon(index >= 0 && index < ImageCount() ? images_[index] : QIcon());
}

std::vector<int> ZibList::SelectedRowNumbers() const {
    std::vector<int> rows;
    for (const QModelIndex& index : SelectedRows()) rows.push_back(index.row());
    return rows;
}

// Drops the appended icons. Rows that held such an index keep the number, so they need
// SetImageIndex again once new icons are appended.
void ZibList::KeepFixedImages() {
    images_.resize(kFixedListImages);
}

// Returns the index of the new icon, to be passed to SetImageIndex.
int ZibList::AppendImage(const QIcon& icon) {
    images_.push_back(icon);
    return ImageCount() - 1;
}

}  // namespace tessra
