#include "cli/console_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <deque>
#include <string>

#include "model/text.h"

namespace tessra::cli {

using Clock = std::chrono::steady_clock;

std::string ByteText(int64_t bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%" PRId64 " B", bytes);
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string DurationText(double seconds) {
    const auto whole = static_cast<int64_t>(std::llround(std::max(seconds, 0.0)));
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d", whole / 3600,
                      static_cast<int>(whole / 60 % 60), static_cast<int>(whole % 60));
    else
        std::snprintf(text, sizeof text, "%d:%02d", static_cast<int>(whole / 60),
                      static_cast<int>(whole % 60));
    return text;
}

namespace {

std::string RateLine(double bytesPerSecond) {
    return ByteText(static_cast<int64_t>(bytesPerSecond)) + "/s";
}

// Why a file did not move, in the CLI's words: from the kind of failure where the core typed
// it, else the row's own words for it.
std::string WhyText(const FileEnd& end) {
    const Outcome& why = end.Why;
    const std::string words = why.Words.empty() ? "" : ": " + ToUtf8(why.Words);
    switch (why.Kind) {
        case Fault::None:
            if (end.Ended == FileEnd::Result::Cancelled) return "cancelled";
            if (end.Ended == FileEnd::Result::NotBegun)
                return "not begun: the job stopped at an earlier failure";
            return ToUtf8(end.Status);
        case Fault::NoRoom:
            return "no room left on the accounts" + words;
        case Fault::Transient:
        case Fault::TooManyConnections:
            return "the connection failed" + words;
        case Fault::TimedOut:
            return "the server stopped answering" + words;
        case Fault::Untrusted:
            return "the server's answers cannot be believed" + words;
        case Fault::NotFound:
            return "not on the server" + words;
        case Fault::Damaged:
            return "a piece is missing or damaged" + words;
        case Fault::Refused:
            return "refused by the server" + words;
        case Fault::LoginRefused:
            return "the server refused the log-in" + words;
        case Fault::Unreachable:
            return "the server cannot be reached" + words;
        case Fault::NotConnected:
            return "not connected" + words;
        case Fault::Cancelled:
            return "cancelled";
        case Fault::LocalIo:
            return "the local file" + words;
        case Fault::Broken:
            return "the server broke the protocol" + words;
    }
    return ToUtf8(end.Status);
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

// The UTF-8 line's characters: where each begins and the columns it takes.
template <class Visit>
void EachCharacter(const std::string& line, Visit visit) {
    for (size_t i = 0; i < line.size();) {
        const auto lead = static_cast<unsigned char>(line[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length && i + k < line.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
        if (!visit(i, static_cast<size_t>(Columns(c)))) return;
        i += length;
    }
}

size_t Width(const std::string& line) {
    size_t used = 0;
    EachCharacter(line, [&used](size_t, size_t columns) {
        used += columns;
        return true;
    });
    return used;
}

// As much of the UTF-8 line as fits in width columns, cut at a character's edge: a line wider
// than the terminal would wrap, and moving back over the painting would leave its rest behind.
std::string Fitted(const std::string& line, size_t width) {
    size_t used = 0, end = line.size();
    EachCharacter(line, [&](size_t at, size_t columns) {
        used += columns;
        if (used <= width) return true;
        end = at;
        return false;
    });
    return line.substr(0, end);
}

// The end of a caption that leaves room for the numbers: a path says most at its end.
std::string Tail(const std::string& caption, size_t width) {
    if (Width(caption) <= width) return caption;
    if (width < 4) return "";
    const size_t keep = width - 3;
    size_t drop = 0;
    size_t total = Width(caption);
    EachCharacter(caption, [&](size_t at, size_t columns) {
        if (total <= keep) {
            drop = at;
            return false;
        }
        total -= columns;
        return true;
    });
    return "..." + caption.substr(drop);
}

// The terminal's width; 80 where it does not say.
size_t TerminalWidth(std::FILE* out) {
    winsize size{};
    if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace

// A row that also keeps the pace of its bytes and the files that did not move.
class ConsoleRow : public StoredTransferRow {
  public:
    explicit ConsoleRow(ConsoleView& view) : view_(view) {}

    void SetAmounts(const Amounts& amounts) override {
        StoredTransferRow::SetAmounts(amounts);
        std::lock_guard lock(mutex_);
        const Clock::time_point now = Clock::now();
        if (samples_.empty()) first_ = now;
        samples_.emplace_back(now, amounts.Done);
        // The recent pace: what the last few seconds moved.
        while (samples_.size() > 2 && now - samples_.front().first > std::chrono::seconds(5))
            samples_.pop_front();
    }
    void SetImage(int index) override {
        StoredTransferRow::SetImage(index);
        if (index == ImageFileUpload || index == ImageFolderUpload) upload_ = true;
        if (index != ImageDone && index != ImageError) return;
        {
            std::lock_guard lock(mutex_);
            ended_ = Clock::now();
            hasEnded_ = true;
        }
        // A job of one file is told as the file.
        const Texts texts = Snapshot();
        if (texts.amounts && texts.amounts->Files > 0) return;
        // The local side, as the lines of a job of several name their files.
        const std::string caption = ToUtf8(upload_ ? texts.caption : texts.columns[Destination]);
        if (index == ImageDone)
            view_.journal_.Line(Journal::Files,
                                std::string(upload_ ? "stored " : "fetched ") + caption + " (" +
                                    ByteText(texts.amounts ? texts.amounts->Done : 0) + ")");
        else
            view_.journal_.Line(Journal::Files,
                                std::string(upload_ ? "not stored " : "not fetched ") + caption +
                                    ": " + ToUtf8(texts.columns[Status]));
    }
    void FileEnded(const FileEnd& end) override {
        const bool moved = end.Ended == FileEnd::Result::Done;
        {
            std::lock_guard lock(mutex_);
            if (moved)
                ++moved_;
            else
                unmoved_.push_back(end);
        }
        const char* verb = end.Upload ? (moved ? "stored " : "not stored ")
                                      : (moved ? "fetched " : "not fetched ");
        view_.journal_.Line(Journal::Files,
                            verb + end.LocalPath +
                                (moved ? " (" + ByteText(end.Bytes) + ")" : ": " + WhyText(end)));
    }

    bool Upload() const { return upload_; }
    // Bytes a second lately; 0 while unknown.
    double Rate() const {
        std::lock_guard lock(mutex_);
        if (samples_.empty()) return 0;
        // Up to now: bytes that stopped moving bring the rate down.
        const auto& [from, fromDone] = samples_.front();
        const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
        // Less than a second says more of the network's buffers than of the link.
        return seconds >= 1 ? static_cast<double>(samples_.back().second - fromDone) / seconds : 0;
    }
    // From the first bytes to the end (or now).
    double Seconds() const {
        std::lock_guard lock(mutex_);
        if (samples_.empty()) return 0;
        return std::chrono::duration<double>((hasEnded_ ? ended_ : Clock::now()) - first_).count();
    }
    std::vector<FileEnd> Unmoved() const {
        std::lock_guard lock(mutex_);
        return unmoved_;
    }
    bool Ended() const {
        std::lock_guard lock(mutex_);
        return hasEnded_;
    }
    int32_t Moved() const {
        std::lock_guard lock(mutex_);
        return moved_;
    }

  private:
    ConsoleView& view_;
    std::atomic<bool> upload_ = false;
    mutable std::mutex mutex_;  // guards what follows
    std::deque<std::pair<Clock::time_point, int64_t>> samples_;
    Clock::time_point first_{}, ended_{};
    bool hasEnded_ = false;
    std::vector<FileEnd> unmoved_;
    int32_t moved_ = 0;  // files of several stored or fetched
};

namespace {

// While it moves: caption  status  42%  3.2 MB / 7.6 MB  1.5 MB/s  0:03 left  3/30 files,
// the caption cut from the front, and then the status left out, to leave the numbers room. Once it
// ended: what it moved, in how long, at what average rate.
std::string Line(const ConsoleRow& row, size_t width) {
    const StoredTransferRow::Texts texts = row.Snapshot();
    const std::string status = ToUtf8(texts.columns[TransferRow::Status]);
    std::string numbers;
    if (const std::optional<Amounts>& amounts = texts.amounts) {
        // A job of several files that failed one goes on: its row ends only with the job.
        const bool ended = row.Ended();
        if (ended) {
            const double seconds = row.Seconds();
            numbers = ByteText(amounts->Done) + " in " + DurationText(seconds);
            if (seconds > 0)
                numbers += " (" + RateLine(static_cast<double>(amounts->Done) / seconds) + ")";
        } else {
            if (amounts->Total > 0)
                numbers =
                    std::to_string(std::min(amounts->Done, amounts->Total) * 100 / amounts->Total) +
                    "%  ";
            numbers += ByteText(amounts->Done) + " / " + ByteText(amounts->Total);
            const double rate = row.Rate();
            if (texts.state == TransferRow::State::Moving && rate > 0) {
                numbers += "  " + RateLine(rate);
                if (amounts->Total > amounts->Done)
                    numbers +=
                        "  " +
                        DurationText(static_cast<double>(amounts->Total - amounts->Done) / rate) +
                        " left";
            }
        }
        // Ended, the files it moved: those that failed ended too.
        if (amounts->Files > 0)
            numbers += "  " + std::to_string(ended ? row.Moved() : amounts->FilesEnded) + "/" +
                       std::to_string(amounts->Files) + " files";
    }
    std::string rest = "  " + status + (numbers.empty() ? "" : "  " + numbers);
    // Narrow, the numbers go before the status: the share and time left say most.
    if (Width(rest) > width && !numbers.empty()) rest = "  " + numbers;
    const size_t restWidth = Width(rest);
    const std::string caption = ToUtf8(texts.caption);
    return Fitted(Tail(caption, restWidth < width ? width - restWidth : 0) + rest, width);
}

}  // namespace

ConsoleView::ConsoleView(std::FILE* out, bool live, bool quiet, Journal& journal,
                         std::string command)
    : out_(out),
      live_(live && !quiet),
      quiet_(quiet),
      journal_(journal),
      command_(std::move(command)) {
    journal_.SetScreen([this](const std::string& line) { Note(line); });
    if (live_) painter_ = std::thread(&ConsoleView::PaintLoop, this);
}

ConsoleView::~ConsoleView() {
    Stop();
    journal_.SetScreen(nullptr);
}

std::shared_ptr<TransferRow> ConsoleView::AddRow() {
    std::lock_guard lock(mutex_);
    rows_.push_back(std::make_shared<ConsoleRow>(*this));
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
    } else {
        for (const auto& row : rows_)
            if (!quiet_ || row->Snapshot().state == TransferRow::State::Failed)
                std::fprintf(out_, "%s\n", Line(*row, SIZE_MAX).c_str());
    }
    for (const auto& row : rows_) journal_.FileOnly(Line(*row, SIZE_MAX));
    Summary();
    std::fflush(out_);
}

// Under mutex_: of the jobs of several files, how many moved and each that did not, with why;
// on a terminal then the totals of the whole command.
void ConsoleView::Summary() {
    int32_t files = 0, moved = 0;
    int64_t bytes = 0;
    bool upload = false;
    std::vector<FileEnd> unmoved;
    for (const auto& row : rows_) {
        const StoredTransferRow::Texts texts = row->Snapshot();
        upload = upload || row->Upload();
        if (texts.amounts) bytes += texts.amounts->Done;
        if (!texts.amounts || texts.amounts->Files == 0) {
            ++files;
            moved += texts.state == TransferRow::State::Done ? 1 : 0;
            continue;
        }
        const std::vector<FileEnd> left = row->Unmoved();
        files += texts.amounts->Files;
        moved += row->Moved();
        // The row's bytes count a file that failed as gone by. A cancel's files are told
        // by the command, which sees what each came to.
        for (const FileEnd& end : left) {
            bytes -= end.Bytes;
            if (end.Ended != FileEnd::Result::Cancelled) unmoved.push_back(end);
        }
    }
    std::sort(unmoved.begin(), unmoved.end(),
              [](const FileEnd& a, const FileEnd& b) { return a.LocalPath < b.LocalPath; });
    auto say = [this](const std::string& line) {
        const std::string text = "tessra-cli " + command_ + ": " + line;
        std::fprintf(out_, "%s\n", text.c_str());
        journal_.FileOnly(text);
    };
    const char* verb = upload ? "stored" : "fetched";
    if (!unmoved.empty()) {
        say(std::string(verb) + " " + std::to_string(moved) + " of " + std::to_string(files) +
            " files");
        for (const FileEnd& end : unmoved)
            say(std::string("not ") + verb + ": " + end.LocalPath + ": " + WhyText(end));
    }
    if (!live_ || rows_.empty()) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    say(std::to_string(moved) + (moved == 1 ? " file, " : " files, ") + ByteText(bytes) + " in " +
        DurationText(seconds) + " (" +
        RateLine(seconds > 0 ? static_cast<double>(bytes) / seconds : 0) + ")");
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
    // The wait releases mutex_, which lets AddRow in between paintings.
    while (!stop_.wait_for(lock, std::chrono::milliseconds(200), [this] { return stopping_; }))
        Paint();
}

// Under mutex_: moves back over the last painting and draws every row again.
void ConsoleView::Paint() {
    if (painted_ > 0) std::fprintf(out_, "\033[%zuA", painted_);
    // One column less than the width: a line that fills it would move some terminals on.
    const size_t width = TerminalWidth(out_) - 1;
    for (const auto& row : rows_) std::fprintf(out_, "\r\033[K%s\n", Line(*row, width).c_str());
    painted_ = rows_.size();
    std::fflush(out_);
}

}  // namespace tessra::cli
