#include "ui/transfer_list.h"

#include <QTreeWidget>
#include <array>

#include "ui/images.h"
#include "ui/text.h"

namespace tessra {

// The latest texts of one row, written from any thread.
class TransferListRow : public TransferRow {
  public:
    void SetCaption(const std::string& text) override {
        Change([&] { caption_ = text; });
    }
    void SetColumn(Column column, const std::string& text) override {
        Change([&] { columns_[column] = text; });
    }
    void SetImage(int index) override {
        Change([&] { image_ = index; });
    }
    void Delete() override {
        Change([&] { deleted_ = true; });
    }
    std::string Text(Column column) const override {
        std::lock_guard lock(mutex_);
        return columns_[column];
    }

    // Paints the row into its item when it changed since the last time.
    void PaintInto(QTreeWidgetItem& item) {
        std::lock_guard lock(mutex_);
        if (!changed_) return;
        changed_ = false;
        item.setText(0, ShowText(caption_));
        for (size_t column = 0; column < columns_.size(); ++column)
            item.setText(static_cast<int>(column) + 1, ShowText(columns_[column]));
        item.setIcon(0, TransferImage(image_));
    }
    bool Deleted() const {
        std::lock_guard lock(mutex_);
        return deleted_;
    }

  private:
    template <class Edit>
    void Change(Edit edit) {
        std::lock_guard lock(mutex_);
        edit();
        changed_ = true;
    }

    mutable std::mutex mutex_;
    std::string caption_;
    std::array<std::string, 4> columns_;
    int image_ = 0;
    bool deleted_ = false;
    bool changed_ = true;
};

TransferList::TransferList(QTreeWidget& view) : view_(view) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Paint(); });
    timer_.start(kPaintIntervalMs);
}

TransferList::~TransferList() = default;

std::shared_ptr<TransferRow> TransferList::AddRow() {
    auto row = std::make_shared<TransferListRow>();
    std::lock_guard lock(mutex_);
    added_.push_back(row);
    return row;
}

void TransferList::Paint() {
    std::vector<std::shared_ptr<TransferListRow>> added;
    {
        std::lock_guard lock(mutex_);
        added.swap(added_);
    }
    for (auto& row : added) shown_.push_back({std::move(row), new QTreeWidgetItem(&view_)});
    std::erase_if(shown_, [](Shown& shown) {
        if (!shown.row->Deleted()) {
            shown.row->PaintInto(*shown.item);
            return false;
        }
        delete shown.item;
        return true;
    });
}

}  // namespace tessra
