/*
 * Shows transfer rows in a QTreeWidget and keeps their texts, bars, child items and queue totals
 * current. AddRow may run on a job thread and just queues the new row under a lock; the timer's
 * Paint takes the queue over, snapshots the shown rows and copies what changed into their items.
 * Within a pass the order matters: files that did not move first, then texts and state, then the
 * completion cell with its new pace sample, and last the totals that read that pace. Filtering and
 * lookups work on the state left by the last pass.
 */
#include "ui/transfer_list.h"

#include <QApplication>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>

#include "ui/form_fields.h"
#include "ui/full_text_tips.h"
#include "ui/images.h"
#include "ui/text.h"

namespace tessra {

namespace {

// PaintCompletion stores the whole percent under this role and CompletionDelegate reads it back. A
// cell has none until the row's total is known.
constexpr int kPercentRole = Qt::UserRole;
constexpr auto kPaceWindow = std::chrono::seconds(5);

// Draws the completion column as a progress bar labelled with its text.
class CompletionDelegate : public FullTextTips {
  public:
    using FullTextTips::FullTextTips;

    // Without a percent the cell is drawn as ordinary text, so a row of unknown size shows no
    // empty bar.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QVariant percent = index.data(kPercentRole);
        if (!percent.isValid()) return QStyledItemDelegate::paint(painter, option, index);
        QStyleOptionProgressBar bar;
        // One pixel less on each side keeps the bars of neighbouring rows apart.
        bar.rect = option.rect.adjusted(1, 1, -1, -1);
        bar.minimum = 0;
        bar.maximum = 100;
        bar.progress = percent.toInt();
        bar.text = index.data().toString();
        bar.textVisible = true;
        // The style takes the bar's direction from State_Horizontal.
        bar.state = option.state | QStyle::State_Horizontal;
        QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
    }
};

// 65 gives "1:05". 3723 gives "2:03" first, padded to "02:03" and put after the hours as
// "1:02:03".
QString DurationText(int64_t seconds) {
    const QString minutesAndSeconds =
        QStringLiteral("%1:%2").arg(seconds / 60 % 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (seconds < 3600) return minutesAndSeconds;
    return QStringLiteral("%1:%2")
        .arg(seconds / 3600)
        .arg(minutesAndSeconds.rightJustified(5, '0'));
}

// Done counts as stalled too, so a finished row also loses its rate.
bool Stalled(const StoredTransferRow::Texts& texts) {
    return texts.state != TransferRow::State::Moving;
}

// The rate and the amounts are shown from the UI's own measure, as people read sizes.
void PaintRow(const StoredTransferRow::Texts& texts, QTreeWidgetItem& item) {
    item.setText(0, ShowText(texts.caption));
    // Column 0 of the view holds the caption, so each of the row's own columns sits one further
    // right.
    item.setText(TransferRow::Destination + 1, ShowText(texts.columns[TransferRow::Destination]));
    const std::optional<Amounts>& amounts = texts.amounts;
    item.setText(TransferRow::Progress + 1,
                 amounts ? ReadableSize(amounts->Done) + " / " + ReadableSize(amounts->Total)
                         : ShowText(texts.columns[TransferRow::Progress]));
    // PaintCompletion writes the rate of a moving row; here the cell is merely cleared once the
    // row stops.
    if (Stalled(texts)) item.setText(TransferRow::Rate + 1, QString());
    item.setIcon(0, TransferImage(texts.image));
}

// "실패 2개" after the row's status: files of a folder that failed while the job went on.
void PaintStatus(const StoredTransferRow::Texts& texts, int failed, QTreeWidgetItem& item) {
    QString status = ReasonText(texts.columns[TransferRow::Status]);
    if (failed > 0) status += QStringLiteral("  (실패 %1개)").arg(failed);
    item.setText(TransferRow::Status + 1, status);
}

QString UnmovedText(const FileEnd& end) {
    if (end.Ended == FileEnd::Result::NotBegun)
        return QStringLiteral("앞의 실패로 멈춰 시작하지 않음");
    if (end.Ended == FileEnd::Result::Cancelled) return QStringLiteral("취소됨");
    // A failure that came without a reason still gets a word of its own.
    if (end.Status.empty()) return QStringLiteral("실패");
    return ReasonText(end.Status);
}

}  // namespace

void TransferList::Row::FileEnded(const FileEnd& end) {
    // A cancel is the user's own doing: the rows name what failed or never had its turn.
    if (end.Ended == FileEnd::Result::Done || end.Ended == FileEnd::Result::Cancelled) return;
    // Jobs append here while the GUI thread reads through UnmovedSince. Entries are only ever
    // added at the end, so a position the reader remembers stays right.
    std::lock_guard lock(mutex_);
    unmoved_.push_back(end);
}

// Returns a copy, so the caller builds its items without holding the lock. With 5 entries kept,
// from = 3 gives the last two and from = 5 gives nothing.
std::vector<FileEnd> TransferList::Row::UnmovedSince(size_t from) const {
    std::lock_guard lock(mutex_);
    if (from >= unmoved_.size()) return {};
    return {unmoved_.begin() + static_cast<std::ptrdiff_t>(from), unmoved_.end()};
}

// The oldest sample goes once the second oldest alone spans the window. With samples at 0, 3 and 6
// s, one at 8 s drops the first, since 8 - 3 = 5, and leaves a span of 5 s. Two samples stay even
// after a long gap, so a pace can still be worked out.
void RecentRate::Add(Clock::time_point at, int64_t done) {
    // A retried piece starts again from its beginning: the pace starts over too.
    if (!samples_.empty() && done < samples_.back().second) samples_.clear();
    samples_.emplace_back(at, done);
    while (samples_.size() > 2 && at - samples_[1].first >= kPaceWindow) samples_.pop_front();
}

// The average between the oldest and newest sample. No progress or no elapsed time gives none
// rather than zero, so callers may divide by the result, and a transfer that hangs loses its pace
// once the window has passed.
std::optional<double> RecentRate::BytesPerSecond() const {
    if (samples_.size() < 2) return std::nullopt;
    const double seconds =
        std::chrono::duration<double>(samples_.back().first - samples_.front().first).count();
    const int64_t bytes = samples_.back().second - samples_.front().second;
    if (seconds <= 0 || bytes <= 0) return std::nullopt;
    return bytes / seconds;
}

QString CompletionText(const Amounts& amounts, std::optional<double> bytesPerSecond) {
    // At least 1, so that a total of 0 reads "0%" instead of dividing by zero.
    const int64_t total = std::max<int64_t>(amounts.Total, 1);
    const int64_t done = std::clamp<int64_t>(amounts.Done, 0, total);
    QString text = QStringLiteral("%1%").arg(done * 100 / total);
    if (done < total && bytesPerSecond && *bytesPerSecond > 0) {
        // Rounded up, so an unfinished transfer does not show 0:00. With 50 of 200 bytes done at
        // 40 bytes a second, 150 / 40 = 3.75 becomes 4 and the text is "25%  0:04 남음".
        const auto seconds = static_cast<int64_t>(std::ceil((total - done) / *bytesPerSecond));
        text += QStringLiteral("  %1 남음").arg(DurationText(seconds));
    }
    return text;
}

QString QueueTotalsText(const QueueTotals& totals) {
    if (totals.Rows == 0) return {};
    QString text = QStringLiteral("대기열 %1개").arg(totals.Rows);
    if (totals.Bytes.Total > 0)
        text += QStringLiteral("  %1 / %2")
                    .arg(ReadableSize(totals.Bytes.Done), ReadableSize(totals.Bytes.Total));
    if (totals.BytesPerSecond) {
        text += QStringLiteral("  %1/s").arg(
            ReadableSize(static_cast<int64_t>(*totals.BytesPerSecond)));
        // Zero when all the bytes are handed over but rows still wait for their end; the time left
        // is then omitted.
        const int64_t left = totals.Bytes.Total - totals.Bytes.Done;
        if (left > 0)
            text += QStringLiteral("  %1 남음")
                        .arg(DurationText(
                            static_cast<int64_t>(std::ceil(left / *totals.BytesPerSecond))));
    }
    return text;
}

TransferList::TransferList(QTreeWidget& view) : view_(view) {
    // A view does not own the delegates set on it; having the view as parent is what frees them.
    view_.setItemDelegate(new FullTextTips(&view_));
    view_.setItemDelegateForColumn(kCompletionColumn, new CompletionDelegate(&view_));
    // The lambda holds a bare this, which is sound because timer_ is a member and stops with the
    // list.
    QObject::connect(&timer_, &QTimer::timeout, [this] { Paint(); });
    timer_.start(kPaintIntervalMs);
}

TransferList::~TransferList() = default;

// Creates no item, as it may run off the GUI thread; the row appears at the next Paint. Caller and
// list share ownership.
std::shared_ptr<TransferRow> TransferList::AddRow() {
    auto row = std::make_shared<Row>();
    std::lock_guard lock(mutex_);
    added_.push_back(row);
    return row;
}

void TransferList::Paint() {
    std::vector<std::shared_ptr<Row>> added;
    {
        // Swapped out under the lock, so items are created after its release and AddRow is not
        // kept waiting.
        std::lock_guard lock(mutex_);
        added.swap(added_);
    }
    for (auto& row : added) {
        shown_.push_back({.row = std::move(row), .item = new QTreeWidgetItem(&view_)});
        // A new row counts as Moving until its first snapshot is painted.
        shown_.back().item->setHidden(!Passes(shown_.back().state));
    }
    QueueTotals totals;
    std::erase_if(shown_, [this, &totals](Shown& shown) {
        // One snapshot serves the whole step, so texts, state and amounts belong together.
        const StoredTransferRow::Texts texts = shown.row->Snapshot();
        if (texts.deleted) {
            // Deleting the item also takes it and its children out of the view.
            delete shown.item;
            return true;
        }
        // PaintUnmoved can raise the count without the row's version changing; comparing with the
        // old count gets the status repainted then too.
        const int failed = shown.failed;
        PaintUnmoved(shown);
        if (texts.version != shown.painted || failed != shown.failed) {
            PaintRow(texts, *shown.item);  // only what changed since the last time
            PaintStatus(texts, shown.failed, *shown.item);
            shown.stalled = Stalled(texts);
            shown.state = texts.state;
            shown.painted = texts.version;
            shown.item->setHidden(!Passes(shown.state));
        }
        // Also when nothing changed: a row that stopped moving loses its rate and time left.
        PaintCompletion(shown, texts.amounts);
        // Must follow PaintCompletion, which has just added the pace sample read here.
        Count(shown, texts.amounts, totals);
        return false;
    });
    // Set before the callback, so that Painted already sees this pass's totals.
    totals_ = totals;
    if (Painted) Painted();
}

bool TransferList::Passes(TransferRow::State state) const {
    switch (filter_) {
        case QueueFilter::All:
            return true;
        case QueueFilter::Failed:
            return state == TransferRow::State::Failed;
        case QueueFilter::Finished:
            return state == TransferRow::State::Done;
        case QueueFilter::Queued:
            break;
    }
    return state == TransferRow::State::Moving || state == TransferRow::State::Paused;
}

// Failed and finished rows add nothing. A paused row adds its count and bytes but no rate: 5 of 20
// MB paused beside 10 of 20 MB moving at 2 MB/s makes 15 of 40 MB at 2 MB/s.
void TransferList::Count(const Shown& shown, const std::optional<Amounts>& amounts,
                         QueueTotals& totals) const {
    if (shown.state == TransferRow::State::Failed || shown.state == TransferRow::State::Done)
        return;
    ++totals.Rows;
    if (amounts) {
        totals.Bytes.Done += std::clamp<int64_t>(amounts->Done, 0, amounts->Total);
        totals.Bytes.Total += amounts->Total;
    }
    if (shown.stalled) return;
    // The sum stays none until a first row has a known pace.
    if (const std::optional<double> rate = shown.rate.BytesPerSecond())
        totals.BytesPerSecond = totals.BytesPerSecond.value_or(0) + *rate;
}

// Applies at once to the rows shown, without waiting for the next paint.
void TransferList::SetFilter(QueueFilter filter) {
    filter_ = filter;
    for (const Shown& shown : shown_) shown.item->setHidden(!Passes(shown.state));
}

// Also none for a row added but not yet painted.
std::optional<TransferRow::State> TransferList::ShownState(const TransferRow* row) const {
    for (const Shown& shown : shown_)
        if (shown.row.get() == row) return shown.state;
    return std::nullopt;
}

// The item dies when its row is deleted or removed, so don't keep the pointer across a Paint or
// Remove.
QTreeWidgetItem* TransferList::ItemOf(const TransferRow* row) const {
    for (const Shown& shown : shown_)
        if (shown.row.get() == row) return shown.item;
    return nullptr;
}

// unmovedShown marks how far the row's list has been turned into child items, so each pass adds
// just the new ones. One failed file and three not begun make four children but a failed count of
// 1.
void TransferList::PaintUnmoved(Shown& shown) {
    const std::vector<FileEnd> ended = shown.row->UnmovedSince(shown.unmovedShown);
    for (const FileEnd& end : ended) {
        auto* child = new QTreeWidgetItem(shown.item);
        child->setText(0, ShowText(end.LocalPath));
        child->setText(TransferRow::Status + 1, UnmovedText(end));
        child->setIcon(0, TransferImage(ImageError));
        if (end.Ended == FileEnd::Result::Failed) ++shown.failed;
    }
    // Expanded for the first arrivals alone; a row the user folds afterwards stays folded.
    if (shown.unmovedShown == 0 && !ended.empty()) shown.item->setExpanded(true);
    shown.unmovedShown += ended.size();
}

void TransferList::PaintCompletion(Shown& shown, std::optional<Amounts> amounts) {
    if (!amounts || amounts->Total <= 0) return;
    // Sampled before Done is lowered below: a lowered value could look like a retried piece and
    // clear the samples.
    shown.rate.Add(RecentRate::Clock::now(), amounts->Done);
    std::optional<double> rate = shown.stalled ? std::nullopt : shown.rate.BytesPerSecond();
    // Bytes handed over are not yet stored: until the row is done, the bar stops short of the
    // end and promises no time left.
    if (shown.state != TransferRow::State::Done && amounts->Done >= amounts->Total) {
        // 200 of 200 bytes becomes 198, shown as 99%.
        amounts->Done = amounts->Total * 99 / 100;
        rate.reset();
    }
    if (!shown.stalled)
        shown.item->setText(TransferRow::Rate + 1,
                            rate ? ReadableSize(static_cast<int64_t>(*rate)) + "/s" : QString());
    shown.item->setText(kCompletionColumn, CompletionText(*amounts, rate));
    shown.item->setData(kCompletionColumn, kPercentRole,
                        static_cast<int>(std::clamp<int64_t>(amounts->Done, 0, amounts->Total) *
                                         100 / amounts->Total));
}

// Null for the child items of unmoved files as well, since shown_ holds the top-level items alone.
const TransferRow* TransferList::RowOf(const QTreeWidgetItem* item) const {
    for (const Shown& shown : shown_)
        if (shown.item == item) return shown.row.get();
    return nullptr;
}

// Items that are not rows of the list are skipped. The pointers passed in for removed rows dangle
// afterwards; a Row itself lives on while someone else holds it.
void TransferList::Remove(const std::vector<QTreeWidgetItem*>& items) {
    std::erase_if(shown_, [&items](const Shown& shown) {
        if (std::find(items.begin(), items.end(), shown.item) == items.end()) return false;
        delete shown.item;
        return true;
    });
}

}  // namespace tessra
