#include "ui/file_about_form.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ftp/connection_pool.h"
#include "model/access.h"
#include "model/disk.h"
#include "model/disk_paths.h"
#include "ui/form_fields.h"
#include "ui/server_call.h"
#include "ui/text.h"

namespace tessra {
namespace {

enum PieceColumn { MarkColumn = 0, StatusColumn = 5 };

}  // namespace

TFileAbout::TFileAbout(ZIBDISK& disk, QWidget* parent) : QDialog(parent), disk_(disk) {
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
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(PieceList);
    layout->addWidget(ZibAbout);
    layout->addWidget(Status);
    layout->addWidget(Progress);
    layout->addWidget(RetryButton, 0, Qt::AlignRight);
    return page;
}

void TFileAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

void TFileAbout::FormActivate() {
    const ZIBDISK& disk = disk_;
    OkButton->setEnabled(disk.Permission >= Write);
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
    About->setPlainText(MemoText(file.About));
    Size->setText(SizeWithBytes(file.Size));
    Date->setText(DateTimeText(file.MakeDate));
    ChangeDate->setText(DateTimeText(file.ChangeDate));
    ZibCount->setText(QString::number(file.ZibCount()));
    RealSize->setText(SizeWithBytes(disk.UploadedSize(&file)));
    pieces_ = CopyPieces(disk, file);
    fileSize_ = file.Size;

    PieceList->clear();
    for (size_t i = 0; i < pieces_.size(); ++i) {
        const PieceCopy& piece = pieces_[i];
        new QTreeWidgetItem(PieceList, {QString::number(i), ShowText(piece.Account.Host),
                                        ShowText(piece.Account.User), ShowText(piece.Name),
                                        QString::fromStdString(SizeText(piece.Size)), QString()});
    }
    ZibAbout->setText(QStringLiteral("총 ") + QString::number(pieces_.size()) +
                      QStringLiteral("개"));
}

void TFileAbout::Retry() {
    auto connections = std::make_shared<ConnectionPool>();
    FileCheck whole;
    whole.Size = fileSize_;
    Progress->setRange(0, static_cast<int>(pieces_.size()));
    Progress->setValue(0);
    Progress->setVisible(true);
    for (size_t i = 0; i < pieces_.size(); ++i) {
        const int row = static_cast<int>(i);
        PieceList->topLevelItem(row)->setText(MarkColumn, QStringLiteral(".."));
        // One piece a call, so that the row under test shows its ".." meanwhile.
        const std::optional<FileCheck> one = CallServer<FileCheck>(
            this, QStringLiteral("조각을 확인하는 중"), [connections, piece = pieces_[i]] {
                return CheckPieces(*connections, {piece}, piece.Size);
            });
        if (!one) {
            PieceList->topLevelItem(row)->setText(MarkColumn, QString());
            Progress->setVisible(false);
            Status->setText(QStringLiteral("취소되었습니다"));
            return;
        }
        ShowPieceCheck(row, one->Pieces.front());
        whole.Pieces.push_back(one->Pieces.front());
        whole.Covered += pieces_[i].Size;
        Progress->setValue(row + 1);
    }
    Progress->setVisible(false);
    RunInBackground([connections] { connections->DisConnectAll(); });
    Status->setText(whole.Whole() ? QStringLiteral("정상")
                                  : QStringLiteral("에러발생... ") + ReasonText(whole.Reason()));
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
        file.About = EditedMemo(About->toPlainText(), file.About);
    }
    QDialog::accept();
}

}  // namespace tessra
