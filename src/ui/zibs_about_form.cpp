#include "ui/zibs_about_form.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "model/disk.h"
#include "storage/piece_names.h"
#include "ui/form_fields.h"
#include "ui/prompter.h"
#include "ui/server_call.h"
#include "ui/zib_about_form.h"

namespace tessra {

TZibsAbout::TZibsAbout(ZIBDISK& disk, Prompter& prompter, QWidget* parent)
    : QDialog(parent), disk_(disk), prompter_(prompter) {
    setObjectName(QStringLiteral("ZibsAbout"));
    setWindowTitle(QStringLiteral("계정정보"));
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    ServerCount = AddField(*form, "계정갯수");
    ServerSpace = AddField(*form, "계정용량");
    UseSpace = AddField(*form, "사용용량");
    const char* const trustCaptions[] = {"무조건믿는 계정", "좀믿는계정", "그냥계정",
                                         "별로안믿는계정", "안믿는계정"};
    // A caption's place is its trust level, so it needs one caption for each label in Servers.
    for (size_t trust = 0; trust < Servers.size(); ++trust)
        Servers[trust] = AddField(*form, trustCaptions[trust]);
    Status = new QLabel;
    form->addRow(Status);
    SpaceList = new QTreeWidget;
    SpaceList->setObjectName(QStringLiteral("SpaceList"));
    SpaceList->setRootIsDecorated(false);
    SpaceList->setHeaderLabels({QStringLiteral("계정"), QStringLiteral("사용용량")});
    SpaceList->setColumnWidth(0, 180);
    form->addRow(SpaceList);
    auto* pages = new QTabWidget;
    pages->addTab(page, QStringLiteral("일반"));
    LayOutPages(*this, pages, QDialogButtonBox::Ok);
}

void TZibsAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

void TZibsAbout::FormActivate() {
    ZIBDISK& disk = disk_;
    std::vector<ZIB> accounts;
    {
        auto lock = disk.Lock();
        for (int32_t i = 0; i < disk.ServerCount(); ++i) accounts.push_back(*disk.GetZib(i));
    }
    if (accounts.empty()) {
        prompter_.Information(windowTitle(), QStringLiteral("등록된 서버가 없습니다."));
        return;
    }
    SpaceList->clear();
    int64_t quota = 0, used = 0, errors = 0;
    std::array<int64_t, 5> trusts{};
    for (const ZIB& account : accounts) {
        Status->setText(AccountText(account) + QStringLiteral("확인중"));
        // One account a call, so that the status names the account being asked.
        const size_t allowance = ListingAllowance(disk_, account);
        const std::optional<AccountMeasure> asked = CallServer<AccountMeasure>(
            this, Status->text(), ftp_, account,
            [allowance](ServerBrowser& server) { return server.Measure(allowance); });
        if (!asked) {
            Status->setText(QString::fromUtf8(CancelledMeasure().Status));
            return;
        }
        const AccountMeasure& measure = *asked;
        AddSpaceBar(account, measure.Answered, measure.Size.Bytes);
        if (!measure.Answered) {
            ++errors;
            continue;
        }
        used += measure.Size.Bytes;
        quota += account.Quota;
        if (account.Trust >= 0 && account.Trust < 5) ++trusts[account.Trust];
    }
    ServerCount->setText(QString::number(accounts.size()));
    ServerSpace->setText(SizeWithBytes(quota));
    UseSpace->setText(SizeWithBytes(used));
    for (size_t trust = 0; trust < Servers.size(); ++trust)
        Servers[trust]->setText(QString::number(trusts[trust]));
    Status->setText(errors > 0 ? QString::number(errors) +
                                     QStringLiteral("개의 서버에서 에러가 발생했습니다. 서버를 "
                                                    "검사 해주세요")
                               : QStringLiteral("정상"));
}

void TZibsAbout::AddSpaceBar(const ZIB& account, bool answered, int64_t used) {
    auto* item = new QTreeWidgetItem(SpaceList, {AccountText(account)});
    auto* bar = new QProgressBar;
    bar->setRange(0, 100);
    if (!answered) {
        bar->setFormat(QStringLiteral("에러"));
        bar->setValue(0);
    } else {
        const int64_t quota = account.Quota > 0 ? account.Quota : 1;
        bar->setValue(static_cast<int>(std::clamp<int64_t>(used * 100 / quota, 0, 100)));
        bar->setFormat(ReadableSize(used) + " / " + ReadableSize(account.Quota));
    }
    SpaceList->setItemWidget(item, 1, bar);
}

void TZibsAbout::done(int result) {
    // done() is reached by both accepting and rejecting the dialog, so the connection is dropped
    // either way.
    DisconnectInBackground(ftp_);
    QDialog::done(result);
}

}  // namespace tessra
