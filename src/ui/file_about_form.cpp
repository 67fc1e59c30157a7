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
#include <atomic>
#include <memory>
#include <optional>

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

enum PieceColumn { MarkColumn = 0, StatusColumn = 5 };
constexpr int kSteps = 1000;  // of the progress bar

}  // namespace

namespace {

// The bytes a worker has read, on a progress bar that a timer on the window's thread sets
// while the meter lives: the worker touches nothing but a shared count.
class ReadMeter {
  public:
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

    // For the worker reading the next piece.
    ReadProgress Progress() const {
        return [count = count_, before = before_](int64_t done, int64_t) {
            count->store(before + done);
        };
    }
    // That piece was read whole.
    void Read(int64_t size) {
        before_ += size;
        count_->store(before_);
        Show();
    }

  private:
    void Show() {
        bar_.setValue(total_ > 0 ? static_cast<int>(count_->load() * kSteps / total_) : kSteps);
    }

    QProgressBar& bar_;
    const int64_t total_;
    int64_t before_ = 0;
    std::shared_ptr<std::atomic<int64_t>> count_ = std::make_shared<std::atomic<int64_t>>(0);
    QTimer timer_;
};

}  // namespace

TFileAbout::TFileAbout(ZIBDISK& disk, DiskSession& session, QWidget* parent)
    : QDialog(parent), disk_(disk), session_(session) {
    setObjectName(QStringLiteral("FileAbout"));
    setWindowTitle(QStringLiteral("파일정보"));
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    Pages = new QTabWidget(this);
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
    PieceList->setHeaderLabels({QString(), QStringLiteral("서버"), QStringLiteral("아이디"),
                                QStringLiteral("파일명"), QStringLiteral("크기"),
                                QStringLiteral("상태")});
    PieceList->setColumnWidth(MarkColumn, 30);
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
    shards_.clear();
    for (const ParityPiece& piece : file.Parity()) shards_.push_back(piece.Shard);
    wanted_ = disk.Redundancy;
    fileSize_ = file.Size;
    HashButton->setEnabled(Allows(disk, DiskCommand::Reupload) && LacksHashes(disk, file));

    PieceList->clear();
    auto addRow = [this](const QString& label, const PieceCopy& piece) {
        new QTreeWidgetItem(PieceList, {label, ShowText(piece.Account.Host),
                                        ShowText(piece.Account.User), ShowText(piece.Name),
                                        QString::fromStdString(SizeText(piece.Size)), QString()});
    };
    for (size_t i = 0; i < pieces_.size(); ++i) addRow(QString::number(i), pieces_[i]);
    for (size_t p = 0; p < parity_.size(); ++p)
        addRow(QStringLiteral("P%1").arg(shards_[p]), parity_[p]);
    ZibAbout->setText(
        QStringLiteral("총 ") + QString::number(pieces_.size()) + QStringLiteral("개") +
        (parity_.empty() ? QString() : QStringLiteral(", 패리티 %1개").arg(parity_.size())));
}

void TFileAbout::Retry() {
    std::shared_ptr<ConnectionPool> connections = NewConnections();
    FileCheck data, parity;
    data.Size = fileSize_;
    const size_t rows = pieces_.size() + parity_.size();
    Progress->setRange(0, static_cast<int>(rows));
    Progress->setValue(0);
    Progress->setVisible(true);
    for (size_t i = 0; i < rows; ++i) {
        const int row = static_cast<int>(i);
        const bool isParity = i >= pieces_.size();
        const PieceCopy& piece = isParity ? parity_[i - pieces_.size()] : pieces_[i];
        const QString label = PieceList->topLevelItem(row)->text(MarkColumn);
        PieceList->topLevelItem(row)->setText(MarkColumn, QStringLiteral(".."));
        // One piece a call, so that the row under test shows its ".." meanwhile.
        const std::optional<FileCheck> one = CallServer<FileCheck>(
            this, QStringLiteral("조각을 확인하는 중"),
            [connections, piece] { return CheckPieces(*connections, {piece}, piece.Size); });
        if (!one) {
            PieceList->topLevelItem(row)->setText(MarkColumn, label);
            Progress->setVisible(false);
            Status->setText(QStringLiteral("취소되었습니다"));
            return;
        }
        ShowPieceCheck(row, one->Pieces.front());
        if (isParity) {  // stays told apart from the pieces
            QTreeWidgetItem* item = PieceList->topLevelItem(row);
            item->setText(MarkColumn, label + " " + item->text(MarkColumn));
        }
        FileCheck& check = isParity ? parity : data;
        check.Pieces.push_back(one->Pieces.front());
        check.Covered += piece.Size;
        Progress->setValue(row + 1);
    }
    Progress->setVisible(false);
    RunInBackground([connections] { DisconnectAll(*connections); });
    // As verify tells it: with parity or a redundancy to keep, the file's standing.
    if (!parity_.empty() || wanted_ > 0)
        return Status->setText(
            QString::fromStdString(JudgeRedundancy(data, parity, wanted_).Text()));
    Status->setText(data.Whole() ? QStringLiteral("정상")
                                 : QStringLiteral("에러발생... ") + ReasonText(data.Reason()));
}

void TFileAbout::CheckContents() {
    std::shared_ptr<ConnectionPool> connections = NewConnections();
    std::vector<ContentCheck> checks;
    const bool done = CheckEachPiece([&](const PieceCopy& piece, const ReadProgress& progress) {
        const std::optional<ContentCheck> check = CallServer<ContentCheck>(
            this, QStringLiteral("조각의 내용을 읽는 중"), [connections, piece, progress] {
                return CheckPieceContents(*connections, {piece}, progress).front();
            });
        if (!check) return false;
        QTreeWidgetItem* item = PieceList->topLevelItem(static_cast<int>(checks.size()));
        item->setText(MarkColumn, check->Content == PieceContent::Same ? QStringLiteral("O")
                                                                       : QStringLiteral("X"));
        item->setText(StatusColumn,
                      QString::fromUtf8(ContentWord(check->Content)) +
                          (check->Reason.empty() ? QString() : " " + ReasonText(check->Reason)));
        checks.push_back(*check);
        return true;
    });
    RunInBackground([connections] { DisconnectAll(*connections); });
    Status->setText(done ? ShowText(JudgeContents(checks).Text) : QStringLiteral("취소되었습니다"));
}

void TFileAbout::RecordHashes() {
    std::shared_ptr<ConnectionPool> connections = NewConnections();
    std::optional<FoundHashes> found;
    {
        ReadMeter meter(*Progress, fileSize_);
        found = CallServer<FoundHashes>(
            this, QStringLiteral("조각을 읽어 해시를 구하는 중"),
            [connections, pieces = pieces_, size = fileSize_, progress = meter.Progress()] {
                return HashAsFound(*connections, pieces, size, progress);
            });
    }
    RunInBackground([connections] { DisconnectAll(*connections); });
    if (!found) return Status->setText(QStringLiteral("취소되었습니다"));
    if (!RecordFoundHashes(disk_, *UniteFile, pieces_, *found)) {
        Status->setText(found->Failure.empty()
                            ? QStringLiteral("에러 - 그 사이에 파일이 바뀌었습니다")
                            : ReasonText(found->Failure));
        return;
    }
    session_.SideFileChanged();
    Fill();
    Status->setText(QStringLiteral("해시 기록 - 서버에 있는 내용을 그대로 믿습니다"));
}

bool TFileAbout::CheckEachPiece(
    const std::function<bool(const PieceCopy&, const ReadProgress&)>& check) {
    int64_t total = 0;
    for (const PieceCopy& piece : pieces_) total += piece.Size;
    ReadMeter meter(*Progress, total);
    for (size_t i = 0; i < pieces_.size(); ++i) {
        PieceList->topLevelItem(static_cast<int>(i))->setText(MarkColumn, QStringLiteral(".."));
        if (!check(pieces_[i], meter.Progress())) {
            PieceList->topLevelItem(static_cast<int>(i))->setText(MarkColumn, QString());
            return false;
        }
        meter.Read(pieces_[i].Size);
    }
    return true;
}

void TFileAbout::ShowPieceCheck(int row, const PieceCheck& check) {
    QTreeWidgetItem* item = PieceList->topLevelItem(row);
    item->setText(MarkColumn, check.Ok ? QStringLiteral("O") : QStringLiteral("X"));
    item->setText(StatusColumn, check.Ok ? QStringLiteral("정상") : ReasonText(check.Reason));
}

void TFileAbout::accept() {
    ZIBDISK& disk = disk_;
    {
        auto lock = disk.Lock();
        UNITEFILE& file = *UniteFile;
        const std::string name = EditedText(FileName->text(), file.Name);
        // An empty, invalid or taken name keeps the old one, as a rename in the list does.
        if (CheckName(disk, *file.Directory, name, &file) == NameCheck::Ok) file.Name = name;
        file.SetAbout(EditedMemo(About->toPlainText(), file.About()));
        disk.Touch();
    }
    QDialog::accept();
}

}  // namespace tessra
