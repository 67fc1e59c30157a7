#include "cli/console_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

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
    const std::optional<Amounts>& amounts = texts.amounts;
    if (amounts && amounts->Total > 0) {
        const int width = 20;
        const int filled =
            static_cast<int>(std::min(amounts->Done, amounts->Total) * width / amounts->Total);
        line += "  [" + std::string(filled, '#') + std::string(width - filled, ' ') + "]";
    }
    return line;
}

// The columns a character takes: two for the wide ones of East Asian scripts (Hangul, CJK,
// full-width forms), one for the rest.
int Columns(char32_t c) {
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

// As much of the UTF-8 line as fits in width columns, cut at a character's edge: a line wider
// than the terminal would wrap, and moving back over the painting would leave its rest behind.
std::string Fitted(const std::string& line, size_t width) {
    size_t used = 0;
    for (size_t i = 0; i < line.size();) {
        const auto lead = static_cast<unsigned char>(line[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length && i + k < line.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
        used += static_cast<size_t>(Columns(c));
        if (used > width) return line.substr(0, i);
        i += length;
    }
    return line;
}

// The terminal's width; 80 where it does not say.
size_t TerminalWidth(std::FILE* out) {
    winsize size{};
    if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace

ConsoleView::ConsoleView(std::FILE* out, bool live, bool quiet)
    : out_(out), live_(live && !quiet), quiet_(quiet) {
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
    for (const auto& row : rows_)
        if (!quiet_ || row->Snapshot().state == TransferRow::State::Failed)
            std::fprintf(out_, "%s\n", Line(*row).c_str());
    std::fflush(out_);
}

void ConsoleView::Note(const std::string& line) {
    std::lock_guard lock(mutex_);
    const bool painting = live_ && !stopping_;
    // The painting goes, the line takes its place and the rows come again below it.
    if (painting && painted_ > 0) std::fprintf(out_, "\033[%zuA\r\033[J", painted_);
    std::fprintf(out_, "%s\n", line.c_str());
    if (painting) {
        painted_ = 0;
        Paint();
    }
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
    // One column less than the width: a line that fills it would move some terminals on.
    const size_t width = TerminalWidth(out_) - 1;
    for (const auto& row : rows_)
        std::fprintf(out_, "\r\033[K%s\n", Fitted(Line(*row), width).c_str());
    painted_ = rows_.size();
    std::fflush(out_);
}

}  // namespace tessra::cli
