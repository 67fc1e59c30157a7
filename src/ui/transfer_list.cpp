#include "ui/transfer_list.h"

#include <QTreeWidget>
#include <algorithm>

#include "ui/images.h"
#include "ui/text.h"

namespace tessra {

namespace {

void PaintRow(const StoredTransferRow::Texts& texts, QTreeWidgetItem& item) {
    item.setText(0, ShowText(texts.caption));
    for (size_t column = 0; column < texts.columns.size(); ++column)
        item.setText(static_cast<int>(column) + 1, ShowText(texts.columns[column]));
    item.setIcon(0, TransferImage(texts.image));
}

}  // namespace

TransferList::TransferList(QTreeWidget& view) : view_(view) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Paint(); });
    timer_.start(kPaintIntervalMs);
}

TransferList::~TransferList() = default;

std::shared_ptr<TransferRow> TransferList::AddRow() {
    auto row = std::make_shared<StoredTransferRow>();
    std::lock_guard lock(mutex_);
    added_.push_back(row);
    return row;
}

void TransferList::Paint() {
    std::vector<std::shared_ptr<StoredTransferRow>> added;
    {
        std::lock_guard lock(mutex_);
        added.swap(added_);
    }
    for (auto& row : added) shown_.push_back({std::move(row), new QTreeWidgetItem(&view_)});
    std::erase_if(shown_, [](Shown& shown) {
        const StoredTransferRow::Texts texts = shown.row->Snapshot();
        if (texts.deleted) {
            delete shown.item;
            return true;
        }
        if (texts.version != shown.painted) {  // only what changed since the last time
            PaintRow(texts, *shown.item);
            shown.painted = texts.version;
        }
        return false;
    });
}

const TransferRow* TransferList::RowOf(const QTreeWidgetItem* item) const {
    for (const Shown& shown : shown_)
        if (shown.item == item) return shown.row.get();
    return nullptr;
}

void TransferList::Remove(const std::vector<QTreeWidgetItem*>& items) {
    std::erase_if(shown_, [&items](const Shown& shown) {
        if (std::find(items.begin(), items.end(), shown.item) == items.end()) return false;
        delete shown.item;
        return true;
    });
}

}  // namespace tessra
