#include "ui/zib_check_form.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "model/disk.h"
#include "model/disk_tools.h"
#include "storage/account_check.h"
#include "storage/piece_names.h"
#include "storage/server_browser.h"
#include "ui/form_fields.h"
#include "ui/server_call.h"
#include "ui/text.h"

namespace tessra {
namespace {

// The state last: a server's words may be long, and the last column takes the spare room.
enum CheckColumn { ProvedColumn = 2, FolderColumn, RoomColumn, EntriesColumn, StateColumn };

}  // namespace

QString ProvedText(const AccountCheck& check) {
    // The step each name needs passed; writing is proved once the probe is gone again.
    static const std::pair<CheckStep, const char*> kProofs[] = {{CheckStep::LogIn, "로그인"},
                                                                {CheckStep::Folder, "조각 폴더"},
                                                                {CheckStep::Delete, "쓰기"},
                                                                {CheckStep::Room, "용량"}};
    QStringList proved;
    for (const auto& [step, name] : kProofs)
        if (check.Passed || step < check.Failed) proved << QString::fromUtf8(name);
    return proved.join(QStringLiteral(", "));
}

QString RoomLeftText(const AccountCheck& check) {
    return ReadableSize(std::max<int64_t>(0, check.Room));
}

QString EntriesText(const AccountCheck& check) {
    return QStringLiteral("%1/%2").arg(check.Entries).arg(check.ListingCap);
}

TZibCheck::TZibCheck(ZIBDISK& disk, QWidget* parent) : QDialog(parent), disk_(disk) {
    setObjectName(QStringLiteral("ZibCheck"));
    setWindowTitle(QStringLiteral("계정검사"));
    ServerList = new QTreeWidget;
    ServerList->setObjectName(QStringLiteral("ServerList"));
    ServerList->setRootIsDecorated(false);
    ServerList->setSelectionBehavior(QAbstractItemView::SelectRows);
    ServerList->setHeaderLabels({QStringLiteral("서버"), QStringLiteral("아이디"),
                                 QStringLiteral("확인한 것"), QStringLiteral("조각 폴더"),
                                 QStringLiteral("남은 용량"), QStringLiteral("항목"),
                                 QStringLiteral("상태")});
    int column = 0;
    for (int width : {150, 80, 170, 80, 80, 80}) ServerList->setColumnWidth(column++, width);
    Status = new QLabel;
    CheckButton = new QPushButton(QStringLiteral("Check"));
    connect(CheckButton, &QPushButton::clicked, this, &TZibCheck::CheckButtonClick);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ServerList);
    layout->addWidget(Status);
    layout->addWidget(CheckButton, 0, Qt::AlignRight);
}

void TZibCheck::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

void TZibCheck::FormActivate() {
    ServerList->clear();
    ZIBDISK& disk = disk_;
    {
        auto lock = disk.Lock();
        for (int32_t i = 0; i < disk.ServerCount(); ++i) {
            const ZIB& zib = *disk.GetZib(i);
            auto* item = new QTreeWidgetItem(ServerList, {ShowText(zib.Host), ShowText(zib.User)});
            item->setText(StateColumn, QStringLiteral("UnKnown"));
        }
    }
    Status->setText(QStringLiteral("대기중.."));
}

// The folder chosen for the account checked, unless it was changed or taken meanwhile.
void TZibCheck::KeepFolder(int row, const ZIB& checked, const std::string& folder) {
    auto lock = disk_.Lock();
    ZIB* zib = disk_.GetZib(row);
    if (!zib || !SameServerAccount(*zib, checked) || !zib->Folder.empty() || disk_.IsHeld(zib) ||
        AccountInUse(disk_, row))
        return;
    zib->Folder = folder;
    disk_.Touch();
}

void TZibCheck::CheckButtonClick() {
    FormActivate();
    setEnabled(false);
    ZIBDISK& disk = disk_;
    for (int row = 0; row < ServerList->topLevelItemCount(); ++row) {
        ZIB account;
        bool choose = false;  // its folder, as when it is added
        {
            auto lock = disk.Lock();
            const ZIB* zib = disk.GetZib(row);
            if (!zib) break;
            account = *zib;
            choose = zib->Folder.empty() && !AccountInUse(disk, row);
        }
        const size_t allowance = ListingAllowance(disk, account);
        Status->setText(QString::number(row) + QStringLiteral("번째 서버체크중...."));
        // One account a call, so that its row and the status show between them.
        const std::optional<AccountCheck> check = CallServer<AccountCheck>(
            this, Status->text(), ftp_, account,
            [choose, allowance](ServerBrowser& server) { return server.Check(choose, allowance); });
        if (!check) {
            ServerList->topLevelItem(row)->setText(StateColumn, QStringLiteral("취소되었습니다"));
            break;
        }
        QTreeWidgetItem& item = *ServerList->topLevelItem(row);
        item.setText(StateColumn, ReasonText(CheckText(*check)));
        item.setToolTip(StateColumn, item.text(StateColumn));
        item.setText(ProvedColumn, ProvedText(*check));
        item.setText(FolderColumn, ShowText(check->Folder));
        if (check->Passed) {
            item.setText(RoomColumn, RoomLeftText(*check));
            item.setText(EntriesColumn, EntriesText(*check));
        }
        WidenToText(*ServerList);
        if (choose && check->Folder != "/") KeepFolder(row, account, check->Folder);
    }
    setEnabled(true);
    Status->setText(QStringLiteral("검사종료"));
}

}  // namespace tessra
