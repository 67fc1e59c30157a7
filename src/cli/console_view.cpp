#include "cli/console_view.h"

#include <chrono>
#include <cinttypes>
#include <map>
#include <string>

#include "model/text.h"

namespace tessra::cli {

class ConsoleView::Row : public TransferRow {
  public:
    void SetCaption(const std::string& text) override {
        std::lock_guard lock(mutex_);
        caption_ = text;
    }
    void SetColumn(Column column, const std::string& text) override {
        std::lock_guard lock(mutex_);
        columns_[column] = text;
    }
    void SetImage(int) override {}
    void Delete() override {}
    std::string Text(Column column) const override {
        std::lock_guard lock(mutex_);
        auto it = columns_.find(column);
        return it == columns_.end() ? std::string() : it->second;
    }

    // caption  status  rate  done / total  [#####     ]
    std::string Line() const {
        std::lock_guard lock(mutex_);
        auto text = [this](Column c) {
            auto it = columns_.find(c);
            return it == columns_.end() ? std::string() : ToUtf8(it->second);
        };
        std::string line = ToUtf8(caption_) + "  " + text(Status);
        const std::string progress = text(Progress);
        if (progress.empty()) return line;
        line += "  " + text(Rate) + "  " + progress;
        int64_t done = 0, total = 0;
        if (std::sscanf(progress.c_str(), "%" SCNd64 "byte  /  %" SCNd64, &done, &total) == 2 &&
            total > 0) {
            const int width = 20;
            const int filled = static_cast<int>(std::min<int64_t>(done, total) * width / total);
            line += "  [" + std::string(filled, '#') + std::string(width - filled, ' ') + "]";
        }
        return line;
    }

  private:
    mutable std::mutex mutex_;
    std::string caption_;
    std::map<Column, std::string> columns_;
};

ConsoleView::ConsoleView(std::FILE* out, bool live) : out_(out), live_(live) {
    if (live_) painter_ = std::thread(&ConsoleView::PaintLoop, this);
}

ConsoleView::~ConsoleView() {
    Stop();
}

std::shared_ptr<TransferRow> ConsoleView::AddRow() {
    std::lock_guard lock(mutex_);
    rows_.push_back(std::make_shared<Row>());
    return rows_.back();
}

void ConsoleView::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    stop_.notify_all();
    if (painter_.joinable()) painter_.join();
    std::lock_guard lock(mutex_);
    if (live_) {
        Paint();
        return;
    }
    for (const auto& row : rows_) std::fprintf(out_, "%s\n", row->Line().c_str());
    std::fflush(out_);
}

void ConsoleView::PaintLoop() {
    std::unique_lock lock(mutex_);
    while (!stop_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_; }))
        Paint();
}

// Under mutex_: moves back over the last painting and draws every row again.
void ConsoleView::Paint() {
    if (painted_ > 0) std::fprintf(out_, "\033[%zuA", painted_);
    for (const auto& row : rows_) std::fprintf(out_, "\r\033[K%s\n", row->Line().c_str());
    painted_ = rows_.size();
    std::fflush(out_);
}

}  // namespace tessra::cli
