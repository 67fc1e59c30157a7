/*
 * Draws transfer rows as text lines, either repainted in place by a background thread or written
 * once at the end. Callers fill the rows that AddRow hands out, and painting reads them through
 * snapshots. mutex_ guards the row list, the stopping flag and the painted line count.
 */
#include "cli/console_view.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "model/text.h"

namespace tessra::cli {

namespace {

// caption  status  rate  done / total  [#####     ]
std::string Line(const StoredTransferRow& row) {
    const StoredTransferRow::Texts texts = row.Snapshot();
    auto column = [&texts](TransferRow::Column c) { return ToUtf8(texts.columns[c]); };
    std::string line = ToUtf8(texts.caption) + "  " + column(TransferRow::Status);
    const std::string progress = column(TransferRow::Progress);
    if (progress.empty()) return line;
    line += "  " + column(TransferRow::Rate) + "  " + progress;
    const std::optional<Amounts> amounts = ParseProgressText(progress);
    if (amounts && amounts->Total > 0) {
        const int width = 20;
        // With 7 of 10 done, 14 marks and 6 blanks. The min caps the bar at 20, so the blank count
        // cannot go negative.
        const int filled =
            static_cast<int>(std::min(amounts->Done, amounts->Total) * width / amounts->Total);
        line += "  [" + std::string(filled, '#') + std::string(width - filled, ' ') + "]";
    }
    return line;
}

}  // namespace

ConsoleView::ConsoleView(std::FILE* out, bool live) : out_(out), live_(live) {
    if (live_) painter_ = std::thread(&ConsoleView::PaintLoop, this);
}

ConsoleView::~ConsoleView() {
    Stop();
}

std::shared_ptr<TransferRow> ConsoleView::AddRow() {
    std::lock_guard lock(mutex_);
    rows_.push_back(std::make_shared<StoredTransferRow>());
    return rows_.back();
}

void ConsoleView::Stop() {
    {
        std::lock_guard lock(mutex_);
        // The destructor calls Stop again after an explicit one; the final lines must not be
        // printed twice.
        if (stopping_) return;
        stopping_ = true;
    }
    stop_.notify_all();
    // Joined with mutex_ released, because the painter must retake it to leave its wait.
    if (painter_.joinable()) painter_.join();
    std::lock_guard lock(mutex_);
    if (live_) {
        Paint();
        return;
    }
    for (const auto& row : rows_) std::fprintf(out_, "%s\n", Line(*row).c_str());
    std::fflush(out_);
}

void ConsoleView::PaintLoop() {
    std::unique_lock lock(mutex_);
    // The wait releases mutex_, which lets AddRow in between paintings.
    while (!stop_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_; }))
        Paint();
}

// Under mutex_: moves back over the last painting and draws every row again.
void ConsoleView::Paint() {
    if (painted_ > 0) std::fprintf(out_, "\033[%zuA", painted_);
    for (const auto& row : rows_) std::fprintf(out_, "\r\033[K%s\n", Line(*row).c_str());
    painted_ = rows_.size();
    std::fflush(out_);
}

}  // namespace tessra::cli
