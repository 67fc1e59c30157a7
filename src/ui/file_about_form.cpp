/*
 * Shows one file of the disk in a dialog, with a general page and a page of its pieces, and checks
 * those pieces on their servers. Fill copies the pieces and parity out under the disk's lock, and
 * the checks work on the copies. Retry and CheckContents go through CheckAtOnce, where workers
 * write to a shared board and a timer on the window's thread carries it to the list. RecordHashes
 * reads the pieces in one call and puts the hashes into the disk's record. UniteFile must be set
 * before the dialog is shown, as showing it runs Fill; edits reach the disk in accept.
 */
#include "ui/file_about_form.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "model/access.h"
#include "model/disk.h"
#include "model/disk_paths.h"
#include "model/sha256.h"
#include "ui/disk_session.h"
#include "ui/form_fields.h"
#include "ui/server_call.h"
#include "ui/text.h"

namespace tessra {
namespace {

enum PieceColumn { NumberColumn = 0, CheckColumn = 1, StatusColumn = 6 };
constexpr int kSteps = 1000;  // of the progress bar

// What a worker has done, on a progress bar that a timer on the window's thread sets while
// the meter lives: the workers touch nothing but a shared count.
class ReadMeter {
  public:
    // total is in the unit that the count grows by: bytes for the readers, rows for Retry.
    ReadMeter(QProgressBar& bar, int64_t total) : bar_(bar), total_(total) {
        bar_.setRange(0, kSteps);
        bar_.setValue(0);
        bar_.setVisible(true);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Show(); });
        timer_.start(100);
    }
    ~ReadMeter() { bar_.setVisible(false); }
    ReadMeter(const ReadMeter&) = delete;
    ReadMeter& operator=(const ReadMeter&) = delete;

    // For one reading worker: the bytes it tells add to the count, from any thread.
    ReadProgress Progress() const {
        // The worker tells its total so far, not a step, so the part already told is subtracted:
        // calls with 100 and then 250 add 100 and 150. told belongs to one function, so each piece
        // needs its own. The count is shared, so a worker that outlasts the meter still writes to
        // valid memory.
        return [count = count_, told = int64_t{0}](int64_t done, int64_t) mutable {
            count->fetch_add(done - told);
            told = done;
        };
    }
    // From the window's thread.
    void Add(int64_t done) {
        count_->fetch_add(done);
        Show();
    }

  private:
    void Show() {
        // Scaled before dividing: 3 of 8 gives 3 * 1000 / 8 = 375 steps. A total of zero shows a
        // full bar instead of dividing by it.
        bar_.setValue(total_ > 0 ? static_cast<int>(count_->load() * kSteps / total_) : kSteps);
    }

    QProgressBar& bar_;
    const int64_t total_;
    std::shared_ptr<std::atomic<int64_t>> count_ = std::make_shared<std::atomic<int64_t>>(0);
    QTimer timer_;
};

// The rows of a check that runs on workers, one for each connection: which row has begun
// and what each found, for the window's thread to show.
template <class Result>
struct CheckBoard {
    // The mutex guards begun and results between the workers and the window's thread. Even
    // separate rows need it, since vector<bool> packs neighbouring rows into shared words. stop is
    // atomic and is read without the mutex.
    explicit CheckBoard(size_t rows) : begun(rows, false), results(rows) {}
    std::mutex mutex;
    std::vector<bool> begun;
    std::vector<std::optional<Result>> results;
    std::atomic<bool> stop = false;  // the wait was cancelled: no row more
};

// The rows grouped by server account, so that each account's connection reads its rows in
// turn while the accounts run at once; rows without an account go apart.
std::vector<std::vector<size_t>> ByAccount(const std::vector<PieceCopy>& pieces) {
    // A group is known by a pointer to its first piece, or null for rows without a known account.
    // The pointers lead into pieces, which must not change meanwhile. Rows of accounts A, B, A and
    // unknown give {0, 2}, {1} and {3}.
    std::vector<std::pair<const PieceCopy*, std::vector<size_t>>> groups;
    for (size_t row = 0; row < pieces.size(); ++row) {
        const PieceCopy* account = pieces[row].AccountKnown ? &pieces[row] : nullptr;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) {
            return g.first == account ||
                   (g.first && account && SameServerAccount(g.first->Account, account->Account));
        });
        if (group == groups.end()) group = groups.insert(groups.end(), {account, {}});
        group->second.push_back(row);
    }
    std::vector<std::vector<size_t>> rows;
    for (auto& group : groups) rows.push_back(std::move(group.second));
    return rows;
}

// Runs check for every piece on workers, a connection's pieces in turn and the connections
// at once, marking a row ".." while it is checked and giving each result to show as it comes;
// nothing when the wait was cancelled.
template <class Result>
std::optional<std::vector<Result>> CheckAtOnce(
    QWidget* owner, const QString& doing, QTreeWidget& list, const std::vector<PieceCopy>& pieces,
    std::function<Result(ConnectionPool&, const PieceCopy&, const ReadProgress&)> check,
    const std::function<void(int, const Result&)>& show, const ReadMeter& meter) {
    // The pool, the board and copies of the pieces belong to the job as well as to this function,
    // because a cancelled wait may return while workers still run. check must therefore hold
    // nothing of the window; show is called on the window's thread alone.
    auto pool = NewConnections();
    auto board = std::make_shared<CheckBoard<Result>>(pieces.size());
    std::vector<ReadProgress> progress;
    for (size_t row = 0; row < pieces.size(); ++row) progress.push_back(meter.Progress());
    std::vector<bool> marked(pieces.size(), false), shown(pieces.size(), false);
    const auto showBoard = [&] {
        // show is called with the mutex held, so it must not come back to the board. A row that
        // began and finished between two ticks goes straight to its result without the dots.
        std::lock_guard lock(board->mutex);
        for (size_t row = 0; row < pieces.size(); ++row) {
            if (board->results[row] && !shown[row]) {
                shown[row] = true;
                show(static_cast<int>(row), *board->results[row]);
            } else if (board->begun[row] && !marked[row]) {
                list.topLevelItem(static_cast<int>(row))
                    ->setText(CheckColumn, QStringLiteral(".."));
            }
            // Set for finished rows too. Otherwise a row shown with its result on this tick would
            // pass the test above on the next one and have the dots written over its result.
            marked[row] = marked[row] || board->begun[row];
        }
    };
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, showBoard);
    timer.start(100);
    const bool done = RunServerCall(
        owner, doing,
        [pool, board, pieces, check = std::move(check), progress = std::move(progress)] {
            std::exception_ptr failure;
            std::vector<std::function<void()>> workers;
            for (std::vector<size_t>& rows : ByAccount(pieces))
                workers.emplace_back([&, rows = std::move(rows)] {
                    try {
                        for (size_t row : rows) {
                            // Looked at between rows: a cancel does not break off a row already
                            // being checked.
                            if (board->stop) return;
                            {
                                std::lock_guard lock(board->mutex);
                                board->begun[row] = true;
                            }
                            // The server is asked outside the lock, or the workers would wait for
                            // each other and the window's thread with them.
                            Result result = check(*pool, pieces[row], progress[row]);
                            std::lock_guard lock(board->mutex);
                            board->results[row] = std::move(result);
                        }
                    } catch (...) {
                        std::lock_guard lock(board->mutex);
                        // One failure ends this account's remaining rows, while the other accounts
                        // go on. With several failures, the last one stored is what the job throws
                        // after all have ended.
                        failure = std::current_exception();
                    }
                });
            RunTogether(workers);
            if (failure) std::rethrow_exception(failure);
        });
    timer.stop();
    if (!done) board->stop = true;
    ReleasePool(pool, !done);
    // A last look, for results that came after the last tick. It must precede the clearing below,
    // so that a finished row keeps its result and only unfinished rows lose their dots.
    showBoard();
    std::vector<Result> results;
    for (size_t row = 0; row < pieces.size(); ++row) {
        if (!done && !shown[row] && marked[row])
            list.topLevelItem(static_cast<int>(row))->setText(CheckColumn, QString());
        // Every row has a result only if no worker stopped early or failed, and that is what done
        // has to mean here.
        if (done) results.push_back(*board->results[row]);
    }
    if (!done) return std::nullopt;
    return results;
}

}  // namespace

TFileAbout::TFileAbout(ZIBDISK& disk, DiskSession& session, QWidget* parent)
    : QDialog(parent), disk_(disk), session_(session) {
    setObjectName(QStringLiteral("FileAbout"));
    setWindowTitle(QStringLiteral("파일정보"));
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    Pages = new QTabWidget(this);
    // The order matters: FormActivate shows or hides the piece page by its index, 1.
    Pages->addTab(BuildGeneralPage(), QStringLiteral("일반"));
    Pages->addTab(BuildPiecePage(), QStringLiteral("조각파일"));
    OkButton = LayOutPages(*this, Pages, QDialogButtonBox::Ok | QDialogButtonBox::Cancel)
                   ->button(QDialogButtonBox::Ok);
}

QWidget* TFileAbout::BuildGeneralPage() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    FileName = new QLineEdit;
    FileName->setObjectName(QStringLiteral("FileName"));
    form->addRow(QStringLiteral("파일이름 "), FileName);
    Path = AddField(*form, "위치");
    SourceFile = AddField(*form, "원본파일");
    Size = AddField(*form, "크기 ");
    ChangeDate = AddField(*form, "변경날짜");
    Date = AddField(*form, "만든 날짜 ");
    ZibCount = AddField(*form, "조각갯수 ");
    RealSize = AddField(*form, "업로된크기");
    Sha256 = AddField(*form, "SHA-256");
    About = new QPlainTextEdit;
    About->setObjectName(QStringLiteral("About"));
    form->addRow(About);
    return page;
}

QWidget* TFileAbout::BuildPiecePage() {
    auto* page = new QWidget;
    PieceList = new QTreeWidget;
    PieceList->setObjectName(QStringLiteral("PieceList"));
    PieceList->setRootIsDecorated(false);
    PieceList->setSelectionBehavior(QAbstractItemView::SelectRows);
    PieceList->setHeaderLabels({QString(), QStringLiteral("검사"), QStringLiteral("서버"),
                                QStringLiteral("아이디"), QStringLiteral("파일명"),
                                QStringLiteral("크기"), QStringLiteral("상태")});
    ZibAbout = new QLabel;
    ZibAbout->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Status = new QLabel;
    Progress = new QProgressBar;
    Progress->setVisible(false);
    RetryButton = new QPushButton(QStringLiteral("&Retry"));
    connect(RetryButton, &QPushButton::clicked, this, &TFileAbout::Retry);
    ContentButton = new QPushButton(QStringLiteral("내용 검사"));
    ContentButton->setToolTip(QStringLiteral("조각을 모두 읽어 올릴 때의 해시와 비교합니다"));
    connect(ContentButton, &QPushButton::clicked, this, &TFileAbout::CheckContents);
    HashButton = new QPushButton(QStringLiteral("해시 기록"));
    HashButton->setToolTip(
        QStringLiteral("해시 없이 올린 파일의 조각을 읽어, 서버에 있는 내용 그대로 해시를 "
                       "기록합니다"));
    connect(HashButton, &QPushButton::clicked, this, &TFileAbout::RecordHashes);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(HashButton);
    buttons->addWidget(ContentButton);
    buttons->addWidget(RetryButton);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(PieceList);
    layout->addWidget(ZibAbout);
    layout->addWidget(Status);
    layout->addWidget(Progress);
    layout->addLayout(buttons);
    return page;
}

void TFileAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

void TFileAbout::FormActivate() {
    const ZIBDISK& disk = disk_;
    OkButton->setEnabled(Allows(disk, DiskCommand::EditProperties));
    Pages->setTabVisible(1, Allows(disk, DiskCommand::PieceList));
    Status->setText(QStringLiteral("대기중.."));
    Fill();
}

void TFileAbout::Fill() {
    const ZIBDISK& disk = disk_;
    // Held to the end, so that the fields and the piece copies show one state of the file.
    auto lock = disk.Lock();
    const UNITEFILE& file = *UniteFile;
    FileName->setText(ShowText(file.Name));
    Path->setText(ShowText(file.Path));
    SourceFile->setText(ShowText(file.SourceFile));
    About->setPlainText(MemoText(file.About()));
    Size->setText(SizeWithBytes(file.Size));
    Date->setText(DateTimeText(file.MakeDate));
    ChangeDate->setText(DateTimeText(file.ChangeDate));
    ZibCount->setText(QString::number(file.ZibCount()));
    RealSize->setText(SizeWithBytes(disk.UploadedSize(&file)));
    Sha256->setText(file.Sha256.empty() ? QStringLiteral("해시 없음")
                                        : QString::fromStdString(HexOf(file.Sha256)));
    pieces_ = CopyPieces(disk, file);
    parity_ = CopyParityPieces(disk, file.Parity());
    // Kept in step with parity_: entry p of both is the same piece. The label shows the shard
    // number, not the position, so a lone parity piece of shard 1 reads P1.
    shards_.clear();
    for (const ParityPiece& piece : file.Parity()) shards_.push_back(piece.Shard);
    wanted_ = disk.Redundancy;
    fileSize_ = file.Size;
    HashButton->setEnabled(Allows(disk, DiskCommand::Reupload) && LacksHashes(disk, file));

    PieceList->clear();
    auto addRow = [this](const QString& label, const PieceCopy& piece) {
        new QTreeWidgetItem(PieceList, {label, QString(), ShowText(piece.Account.Host),
                                        ShowText(piece.Account.User), ShowText(piece.Name),
                                        ReadableSize(piece.Size), QString()});
    };
    // Data pieces come first and parity after them: the checks use a row number as an index into
    // the same order.
    for (size_t i = 0; i < pieces_.size(); ++i) addRow(QString::number(i), pieces_[i]);
    for (size_t p = 0; p < parity_.size(); ++p)
        addRow(QStringLiteral("P%1").arg(shards_[p]), parity_[p]);
    for (int column = 0; column < StatusColumn; ++column) PieceList->resizeColumnToContents(column);
    ZibAbout->setText(
        QStringLiteral("총 ") + QString::number(pieces_.size()) + QStringLiteral("개") +
        (parity_.empty() ? QString() : QStringLiteral(", 패리티 %1개").arg(parity_.size())));
}

void TFileAbout::Retry() {
    std::vector<PieceCopy> rows = pieces_;
    rows.insert(rows.end(), parity_.begin(), parity_.end());
    Status->setText(QStringLiteral("조각을 확인하는 중..."));
    std::optional<std::vector<PieceCheck>> checks;
    {
        // Counts rows, not bytes: each shown result adds one, so 3 of 6 rows fill half the bar.
        // The block ends the meter, which hides the bar before the verdict is written.
        ReadMeter meter(*Progress, static_cast<int64_t>(rows.size()));
        checks = CheckAtOnce<PieceCheck>(
            this, Status->text(), *PieceList, rows,
            [](ConnectionPool& connections, const PieceCopy& piece, const ReadProgress&) {
                // Each piece is checked as if it were a file of its own size, and only its one
                // result is kept; the file is judged from the collected results below.
                return CheckPieces(connections, {piece}, piece.Size).Pieces.front();
            },
            [this, &meter](int row, const PieceCheck& check) {
                ShowCheck(row, check.Ok,
                          check.Ok ? QStringLiteral("정상") : ReasonText(check.Reason));
                meter.Add(1);
            },
            meter);
    }
    if (!checks) return Status->setText(QStringLiteral("취소되었습니다"));
    FileCheck data, parity;
    data.Size = fileSize_;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Results are parted again by row number: with 4 data and 2 parity pieces, rows 4 and 5
        // are parity. Covered sums the recorded sizes, whether or not a piece passed.
        FileCheck& check = i < pieces_.size() ? data : parity;
        check.Pieces.push_back((*checks)[i]);
        check.Covered += rows[i].Size;
    }
    // As verify tells it: with parity or a redundancy to keep, the file's standing.
    if (!parity_.empty() || wanted_ > 0)
        return Status->setText(
            QString::fromStdString(JudgeRedundancy(data, parity, wanted_).Text()));
    // Reached only with no parity and no redundancy wanted, so the data pieces alone decide.
    Status->setText(data.Whole() ? QStringLiteral("정상")
                                 : QStringLiteral("에러발생... ") + ReasonText(data.Reason()));
}

void TFileAbout::CheckContents() {
    int64_t total = 0;
    // Pieces without a hash add nothing: sizes 100, 200 and 300 with no hash on the second give a
    // total of 400.
    for (const PieceCopy& piece : pieces_)
        if (!piece.Sha256.empty()) total += piece.Size;
    Status->setText(QStringLiteral("조각의 내용을 읽는 중..."));
    std::optional<std::vector<ContentCheck>> checks;
    {
        ReadMeter meter(*Progress, total);
        // Parity is left out. pieces_ are the first rows of the list, so the row numbers still
        // fit.
        checks = CheckAtOnce<ContentCheck>(
            this, Status->text(), *PieceList, pieces_,
            [](ConnectionPool& connections, const PieceCopy& piece, const ReadProgress& progress) {
                return CheckPieceContents(connections, {piece}, progress).front();
            },
            [this](int row, const ContentCheck& check) {
                ShowCheck(row, check.Content == PieceContent::Same,
                          QString::fromUtf8(ContentWord(check.Content)) +
                              (check.Reason.empty() ? QString() : " " + ReasonText(check.Reason)));
            },
            meter);
    }
    Status->setText(checks ? ShowText(JudgeContents(*checks).Text)
                           : QStringLiteral("취소되었습니다"));
}

void TFileAbout::RecordHashes() {
    auto connections = NewConnections();
    std::optional<FoundHashes> found;
    {
        ReadMeter meter(*Progress, fileSize_);
        found = CallServer<FoundHashes>(
            this, QStringLiteral("조각을 읽어 해시를 구하는 중"),
            [connections, pieces = pieces_, size = fileSize_, progress = meter.Progress()] {
                return HashAsFound(*connections, pieces, size, progress);
            });
    }
    ReleasePool(connections, !found);
    if (!found) return Status->setText(QStringLiteral("취소되었습니다"));
    // Hands over pieces_ as they were when read. A false without a failure text is told as a file
    // that changed in the meantime; otherwise the text gives the reason.
    if (!RecordFoundHashes(disk_, *UniteFile, pieces_, *found)) {
        Status->setText(found->Failure.empty()
                            ? QStringLiteral("에러 - 그 사이에 파일이 바뀌었습니다")
                            : ReasonText(found->Failure));
        return;
    }
    session_.SideFileChanged();
    // Brings the new hashes and the button's state into the window and into pieces_, which a later
    // content check compares with. The rows are built anew, so earlier check marks go.
    Fill();
    Status->setText(QStringLiteral("해시 기록 - 서버에 있는 내용을 그대로 믿습니다"));
}

void TFileAbout::ShowCheck(int row, bool ok, const QString& status) {
    QTreeWidgetItem* item = PieceList->topLevelItem(row);
    item->setText(CheckColumn, ok ? QStringLiteral("O") : QStringLiteral("X"));
    item->setText(StatusColumn, status);
    PieceList->resizeColumnToContents(StatusColumn);
}

void TFileAbout::accept() {
    ZIBDISK& disk = disk_;
    {
        auto lock = disk.Lock();
        UNITEFILE& file = *UniteFile;
        const std::string name = EditedText(FileName->text(), file.Name);
        // An empty, invalid or taken name keeps the old one, as a rename in the list does.
        if (CheckName(disk, *file.Directory, name, &file) == NameCheck::Ok) file.Name = name;
        // The memo is stored even when the name was refused, and the lock is released before the
        // dialog closes.
        file.SetAbout(EditedMemo(About->toPlainText(), file.About()));
        disk.Touch();
    }
    QDialog::accept();
}

}  // namespace tessra
