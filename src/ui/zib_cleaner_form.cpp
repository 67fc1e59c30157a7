#include "ui/zib_cleaner_form.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "model/disk.h"
#include "storage/piece_names.h"
#include "transfer/transmit.h"
#include "ui/form_fields.h"
#include "ui/prompter.h"
#include "ui/server_call.h"
#include "ui/text.h"
#include "ui/zib_about_form.h"

namespace tessra {
namespace {

// Columns filled in after a row is created; the three before them come from the account itself.
enum ServerColumn { UsedColumn = 3, OutcomeColumn = 4 };

QString KindText(const StrayEntry& entry) {
    if (!entry.IsFolder) return QStringLiteral("파일");
    // A negative count means the number of items is unknown, which is kept apart from 0, an empty
    // folder.
    if (entry.Items < 0) return QStringLiteral("폴더 (항목수 모름)");
    return QStringLiteral("폴더 (%1개 항목)").arg(entry.Items);
}

QTreeWidget* MakeList(const char* name, const QStringList& headers, std::vector<int> widths) {
    auto* list = new QTreeWidget;
    list->setObjectName(QLatin1String(name));
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setHeaderLabels(headers);
    // There may be fewer widths than headers: the server list passes four for five columns, the
    // stray list three for four. The last column is left to the header, which stretches it by
    // default.
    for (int column = 0; column < static_cast<int>(widths.size()); ++column)
        list->setColumnWidth(column, widths[column]);
    return list;
}

}  // namespace

TZibCleaner::TZibCleaner(ZIBDISK& disk, Prompter& prompter, const TRANSMITMANAGER& transfers,
                         QWidget* parent)
    : QDialog(parent), disk_(disk), prompter_(prompter), transfers_(transfers) {
    setObjectName(QStringLiteral("ZibCleaner"));
    setWindowTitle(QStringLiteral("계정청소기"));
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    ServerList = MakeList("ServerList",
                          {QStringLiteral("서버"), QStringLiteral("아이디"), QStringLiteral("크기"),
                           QStringLiteral("사용한크기"), QStringLiteral("청소결과")},
                          {150, 120, 70, 75});
    ServerList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    StrayList = MakeList("StrayList",
                         {QStringLiteral("계정"), QStringLiteral("지울 항목"),
                          QStringLiteral("종류"), QStringLiteral("비고")},
                         {200, 150, 110});
    Status = new QLabel;
    ProgressBar = new QProgressBar;
    ProgressBar->setMinimum(0);
    CleanButton = new QPushButton(QStringLiteral("Clean"));
    connect(CleanButton, &QPushButton::clicked, this, &TZibCleaner::CleanButtonClick);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ServerList);
    layout->addWidget(StrayList);
    layout->addWidget(Status);
    layout->addWidget(ProgressBar);
    layout->addWidget(CleanButton, 0, Qt::AlignRight);
}

void TZibCleaner::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

void TZibCleaner::FormActivate() {
    ServerList->clear();
    StrayList->clear();
    ZIBDISK& disk = disk_;
    for (int32_t i = 0;; ++i) {
        ZIB account;
        {
            auto lock = disk.Lock();
            const ZIB* zib = disk.GetZib(i);
            if (!zib) break;
            account = *zib;
        }
        Status->setText(QString::number(i) + QStringLiteral("번 서버 정보 얻는중..."));
        auto* row = new QTreeWidgetItem(ServerList, {ShowText(account.Host), ShowText(account.User),
                                                     ReadableSize(account.Quota)});
        // One account a call, so that its row shows before the next is asked.
        const size_t allowance = ListingAllowance(disk, account);
        const std::optional<AccountMeasure> measure = CallServer<AccountMeasure>(
            this, Status->text(), ftp_, account,
            [allowance](ServerBrowser& server) { return server.Measure(allowance); });
        if (!measure) {
            row->setText(UsedColumn, QString::fromUtf8(CancelledMeasure().Status));
            break;
        }
        row->setText(UsedColumn, measure->Answered ? ReadableSize(measure->Size.Bytes)
                                                   : QStringLiteral("서버에 이상이 있습니다"));
    }
    WidenToText(*ServerList);
    Status->setText(QStringLiteral("작업대기중.."));
}

void TZibCleaner::CleanButtonClick() {
    // A running upload registers pieces whose files are already on the servers.
    if (!transfers_.Running().empty()) {
        prompter_.Warning(QStringLiteral("전송중에는 계정을 청소할수 없습니다"));
        return;
    }
    if (SelectedRows().empty()) {
        prompter_.Information(windowTitle(), QStringLiteral("청소할 계정을 선택하지 않았습니다"));
        return;
    }
    // The list shown for the same accounts is what goes, less what the user unchecked;
    // other accounts are listed first.
    if (shown_.empty() || shownRows_ != SelectedRows()) {
        shown_ = ListSelected();
        shownRows_ = SelectedRows();
    }
    const std::vector<Plan> plans = CheckedPlans();
    bool whole = true;
    for (const Plan& plan : plans) whole = whole && plan.Strays.Listed;
    if (!Confirm(plans)) {
        Status->setText(QStringLiteral("작업대기중.."));
        return;
    }
    shown_.clear();
    whole = DeleteListed(plans) && whole;
    Status->setText(whole ? QStringLiteral("청소완료")
                          : QStringLiteral("청소하지 못한 것이 있습니다"));
}

std::vector<int> TZibCleaner::SelectedRows() const {
    std::vector<int> rows;
    for (int row = 0; row < ServerList->topLevelItemCount(); ++row)
        if (ServerList->topLevelItem(row)->isSelected()) rows.push_back(row);
    return rows;
}

std::vector<TZibCleaner::Plan> TZibCleaner::ListSelected() {
    StrayList->clear();
    std::vector<Plan> plans;
    for (int row : SelectedRows()) {
        Plan plan{row, {}, {}};
        {
            auto lock = disk_.Lock();
            const ZIB* zib = disk_.GetZib(row);
            if (!zib) break;
            plan.Account = *zib;
        }
        Status->setText(AccountText(plan.Account) + QStringLiteral(" 목록 읽는중.."));
        std::optional<StrayListing> strays = CallServer<StrayListing>(
            this, Status->text(), ftp_, plan.Account,
            [&disk = disk_, row](ServerBrowser& server) { return server.ListStrays(disk, row); });
        if (!strays) break;
        plan.Strays = std::move(*strays);
        ShowStrays(plan);
        plans.push_back(std::move(plan));
    }
    return plans;
}

void TZibCleaner::ShowStrays(const Plan& plan) {
    QTreeWidgetItem& row = *ServerList->topLevelItem(plan.Row);
    if (!plan.Strays.Listed) {
        row.setText(OutcomeColumn, QStringLiteral("건너뜀: ") + ReasonText(plan.Strays.Reason));
        return;
    }
    row.setText(OutcomeColumn, QStringLiteral("지울 항목 %1개").arg(plan.Strays.Entries.size()));
    for (const StrayEntry& entry : plan.Strays.Entries) {
        auto* item = new QTreeWidgetItem(
            StrayList,
            {AccountText(plan.Account), ShowText(entry.Name), KindText(entry),
             entry.PieceName ? QStringLiteral("다른 디스크의 조각일 수 있음") : QString()});
        item->setCheckState(0, Qt::Checked);
    }
}

std::vector<TZibCleaner::Plan> TZibCleaner::CheckedPlans() const {
    // The list holds the entries of the plans shown, in their order.
    std::vector<Plan> plans = shown_;
    int item = 0;
    for (Plan& plan : plans) {
        if (!plan.Strays.Listed) continue;
        std::vector<StrayEntry> checked;
        for (StrayEntry& entry : plan.Strays.Entries)
            if (StrayList->topLevelItem(item++)->checkState(0) == Qt::Checked)
                checked.push_back(std::move(entry));
        plan.Strays.Entries = std::move(checked);
    }
    return plans;
}

// Adds up the strays over all plans and asks once. An account with 2 folders and 3 files beside
// one with no strays gives 1 account, 2 folders and 3 files; entries with piece names are counted
// a second time in their own figure.
bool TZibCleaner::Confirm(const std::vector<Plan>& plans) {
    int accounts = 0, folders = 0, files = 0, pieceNames = 0;
    for (const Plan& plan : plans) {
        if (plan.Strays.Entries.empty()) continue;
        ++accounts;
        for (const StrayEntry& entry : plan.Strays.Entries) {
            ++(entry.IsFolder ? folders : files);
            if (entry.PieceName) ++pieceNames;
        }
    }
    // True without a question lets the caller carry on: DeleteListed then finds no entries, makes
    // no server call and leaves the closing message to the listing results.
    if (accounts == 0) return true;  // nothing to delete
    return prompter_.Question(
        windowTitle(), QStringLiteral("%1개 계정에서 폴더 %2개와 파일 %3개(.ZIB 파일 %4개)를 "
                                      "지웁니다. 계속하시겠습니까?")
                           .arg(accounts)
                           .arg(folders)
                           .arg(files)
                           .arg(pieceNames));
}

bool TZibCleaner::DeleteListed(const std::vector<Plan>& plans) {
    // A maximum of 0 would make the bar a busy one that never stops.
    ProgressBar->setMaximum(std::max<int>(1, static_cast<int>(plans.size())));
    ProgressBar->setValue(0);
    bool whole = true;
    for (const Plan& plan : plans) {
        if (plan.Strays.Listed && !plan.Strays.Entries.empty()) {
            Status->setText(AccountText(plan.Account) + QStringLiteral(" 청소중.."));
            const std::optional<CleanResult> cleaned = CallServer<CleanResult>(
                this, Status->text(), ftp_, plan.Account,
                [&disk = disk_, entries = plan.Strays.Entries](ServerBrowser& server) {
                    return server.DeleteStrays(disk, entries);
                });
            if (!cleaned) return false;
            const CleanResult& result = *cleaned;
            QString outcome = QStringLiteral("삭제 %1개").arg(result.Deleted);
            if (result.Failed > 0) outcome += QStringLiteral(", 실패 %1개").arg(result.Failed);
            if (!result.Cleaned) outcome += QStringLiteral(", 중단: ") + ReasonText(result.Reason);
            ServerList->topLevelItem(plan.Row)->setText(OutcomeColumn, outcome);
            whole = whole && result.Cleaned && result.Failed == 0;
        }
        ProgressBar->setValue(ProgressBar->value() + 1);
    }
    ProgressBar->setValue(ProgressBar->maximum());
    return whole;
}

void TZibCleaner::done(int result) {
    // QDialog comes through done for accept, reject and the close button alike, so this one place
    // covers every ordinary way out.
    DisconnectInBackground(ftp_);
    QDialog::done(result);
}

}  // namespace tessra
