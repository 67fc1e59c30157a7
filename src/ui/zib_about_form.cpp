#include "ui/zib_about_form.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "model/access.h"
#include "model/disk.h"
#include "storage/piece_names.h"
#include "storage/survey.h"
#include "ui/form_fields.h"
#include "ui/server_call.h"
#include "ui/text.h"
#include "ui/zib_edit_form.h"

namespace tessra {

// Stands in for the result when the server call returns none, so the caller can fill its fields
// the same way.
AccountMeasure CancelledMeasure() {
    return {false, "취소되었습니다", {}};
}

TZibAbout::TZibAbout(ZIBDISK& disk, Prompter& prompter, QWidget* parent)
    : QDialog(parent), disk_(disk), prompter_(prompter) {
    setObjectName(QStringLiteral("ZibAbout"));
    setWindowTitle(QStringLiteral("계정정보"));
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    Server = AddField(*form, "서버");
    User = AddField(*form, "아이디");
    Password = new QLineEdit;
    Password->setObjectName(QStringLiteral("Password"));
    MaskAsPassword(*Password);
    form->addRow(QStringLiteral("비밀번호"), Password);
    Trust = AddField(*form, "신뢰도  ");
    DateTime = AddField(*form, "등록날짜");
    DirectoryCount = AddField(*form, "폴더수");
    FileCount = AddField(*form, "파일수");
    MaxSize = AddField(*form, "최대용량");
    UseSize = AddField(*form, "사용용량");
    Surveyed = AddField(*form, "조사 시각");
    System = AddField(*form, "서버시스템");
    Status = AddField(*form, "상태");
    auto* pages = new QTabWidget;
    pages->addTab(page, QStringLiteral("일반"));

    QDialogButtonBox* buttons =
        LayOutPages(*this, pages, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    OkButton = buttons->button(QDialogButtonBox::Ok);
    RetryButton = buttons->addButton(QStringLiteral("&Retry"), QDialogButtonBox::ActionRole);
    connect(RetryButton, &QPushButton::clicked, this, &TZibAbout::Retry);
    TestButton = buttons->addButton(QStringLiteral("&Test"), QDialogButtonBox::ActionRole);
    connect(TestButton, &QPushButton::clicked, this, &TZibAbout::TestPassword);
}

void TZibAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

void TZibAbout::FormActivate() {
    OkButton->setEnabled(Allows(disk_, DiskCommand::EditAccount));
    Retry();
}

void TZibAbout::Retry() {
    Clear();
    Show();
}

void TZibAbout::Clear() {
    for (QLabel* label : {Status, System, DateTime, Surveyed, UseSize, MaxSize, FileCount,
                          DirectoryCount, Trust, User, Server})
        label->clear();
    Password->clear();
}

void TZibAbout::Show() {
    if (!Account) return;
    Status->setText(QStringLiteral("서버체크중..."));
    ZIB account;
    {
        auto lock = disk_.Lock();
        account = *Account;
    }
    const size_t allowance = ListingAllowance(disk_, account);
    const AccountMeasure measure =
        CallServer<AccountMeasure>(
            this, QStringLiteral("서버체크중..."), ftp_, account,
            [allowance](ServerBrowser& server) { return server.Measure(allowance); })
            .value_or(CancelledMeasure());
    Server->setText(ShowText(account.Host));
    User->setText(ShowText(account.User));
    Password->setText(ShowText(account.Password));
    Trust->setText(QString::fromStdString(TrustName(account.Trust)));
    DateTime->setText(DateTimeText(account.RegisterDate));
    DirectoryCount->setText(QString::number(measure.Size.Folders));
    FileCount->setText(QString::number(measure.Size.Files));
    MaxSize->setText(SizeWithBytes(account.Quota));
    UseSize->setText(SizeWithBytes(measure.Size.Bytes));
    const TDateTime surveyed = SurveyedAt(account.Surveyed);
    Surveyed->setText(surveyed.Value == 0 ? QStringLiteral("-") : DateTimeText(surveyed));
    System->setText(ShowText(ftp_->SystemDescription()));
    Status->setText(ReasonText(measure.Status));
}

void TZibAbout::TestPassword() {
    if (!Account) return;
    ZIB account;
    {
        auto lock = disk_.Lock();
        account = *Account;
    }
    account.Password = EditedText(Password->text(), account.Password);
    TestAccount(this, disk_, account, prompter_);
}

void TZibAbout::accept() {
    ZIBDISK& disk = disk_;
    if (Account && Allows(disk, DiskCommand::EditAccount)) {
        auto lock = disk.Lock();
        Account->Password = EditedText(Password->text(), Account->Password);
        disk.Touch();
    }
    QDialog::accept();
}

// Both accepting and rejecting end here, so the connection is dropped whichever way the dialog
// closes.
void TZibAbout::done(int result) {
    DisconnectInBackground(ftp_);
    QDialog::done(result);
}

}  // namespace tessra
