#include "ui/zib_list.h"

#include <QHeaderView>
#include <QListView>
#include <QStandardItemModel>
#include <QTreeView>

#include "ui/images.h"
#include "ui/text.h"

namespace tessra {
namespace {

constexpr int kRawNameRole = Qt::UserRole + 1;
constexpr int kImageRole = Qt::UserRole + 2;

}  // namespace

ZibList::ZibList(QWidget* parent)
    : StyledView(parent), model_(new QStandardItemModel(0, kColumns, this)) {
    setObjectName(QStringLiteral("ZibList"));
    SetModel(model_);
    for (int index = 0; index < kFixedListImages; ++index) images_.push_back(ListImage(index));
    SetHeaders({QStringLiteral("이름"), QStringLiteral("크기"), QStringLiteral("종류"),
                QStringLiteral("수정된날짜"), QStringLiteral("만들어진날짜"),
                QStringLiteral("설명")});
    const int widths[kColumns] = {140, 70, 90, 140, 140, 200};
    for (int column = 0; column < kColumns; ++column)
        ReportView()->setColumnWidth(column, widths[column]);
    ReportView()->setDragEnabled(true);
    IconView()->setDragEnabled(true);
}

void ZibList::SetHeaders(const QStringList& captions) {
    model_->setHorizontalHeaderLabels(captions);
    model_->horizontalHeaderItem(SizeColumn)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

QString ZibList::Header(int column) const {
    return model_->headerData(column, Qt::Horizontal).toString();
}

void ZibList::Clear() {
    model_->removeRows(0, model_->rowCount());
}

int ZibList::AddRow(const std::string& rawName, const QStringList& texts) {
    QList<QStandardItem*> items;
    auto* caption = new QStandardItem(ShowText(rawName));
    caption->setData(QByteArray(rawName.data(), static_cast<qsizetype>(rawName.size())),
                     kRawNameRole);
    caption->setData(-1, kImageRole);
    items.append(caption);
    for (int column = 1; column < kColumns; ++column) {
        auto* item = new QStandardItem(texts.value(column - 1));
        if (column == SizeColumn) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        items.append(item);
    }
    for (QStandardItem* item : items) item->setEditable(false);
    model_->appendRow(items);
    return model_->rowCount() - 1;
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

std::string ZibList::RawName(int row) const {
    return model_->item(row, NameColumn)->data(kRawNameRole).toByteArray().toStdString();
}

int ZibList::ImageIndex(int row) const {
    return model_->item(row, NameColumn)->data(kImageRole).toInt();
}

void ZibList::SetImageIndex(int row, int index) {
    QStandardItem* caption = model_->item(row, NameColumn);
    caption->setData(index, kImageRole);
    caption->setIcon(index >= 0 && index < ImageCount() ? images_[index] : QIcon());
}

std::vector<int> ZibList::SelectedRowNumbers() const {
    std::vector<int> rows;
    for (const QModelIndex& index : SelectedRows()) rows.push_back(index.row());
    return rows;
}

void ZibList::KeepFixedImages() {
    images_.resize(kFixedListImages);
}

int ZibList::AppendImage(const QIcon& icon) {
    images_.push_back(icon);
    return ImageCount() - 1;
}

}  // namespace tessra
