#include "ui/zib_edit_form.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "model/disk.h"
#include "model/disk_tools.h"
#include "storage/account_check.h"
#include "storage/piece_names.h"
#include "storage/site_import.h"
#include "ui/disk_browser.h"
#include "ui/form_fields.h"
#include "ui/prompter.h"
#include "ui/server_call.h"
#include "ui/text.h"
#include "ui/zib_check_form.h"

namespace tessra {
namespace {

// The values serve twice: as the index in UnitSelect and as the power of 1024, since
// QuotaFromEdits shifts by ten bits per step.
enum Unit { ByteUnit = 0, KiloUnit = 1, MegaUnit = 2 };

constexpr int kDefaultPort = 21;

// The quota in bytes is number << (10 * unit), the sum QuotaFromEdits does on the way back.
struct SplitQuota {
    int64_t number;
    Unit unit;
};

// Whole megabytes, else whole kilobytes below a megabyte, else bytes.
SplitQuota Split(int64_t quota) {
    // 3145728 becomes 3 with MegaUnit and 2048 becomes 2 with KiloUnit. 1572864, a megabyte and a
    // half, stays 1572864 with ByteUnit, so nothing is rounded away.
    const int64_t mega = int64_t{1} << 20;
    const int64_t kilo = int64_t{1} << 10;
    if (quota >= mega)
        return quota % mega == 0 ? SplitQuota{quota / mega, MegaUnit} : SplitQuota{quota, ByteUnit};
    if (quota >= kilo && quota % kilo == 0) return {quota / kilo, KiloUnit};
    return {quota, ByteUnit};
}

// The caption is read as UTF-8 because it holds Korean text, while the object name has to stay
// within Latin-1.
QLineEdit* AddEdit(QFormLayout& form, const char* caption, const char* name) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    form.addRow(QString::fromUtf8(caption), edit);
    return edit;
}

QPushButton* AddButton(QHBoxLayout& row, const char* caption) {
    auto* button = new QPushButton(QString::fromUtf8(caption));
    row.addWidget(button);
    return button;
}

}  // namespace

void TestAccount(QWidget* owner, const ZIBDISK& disk, const ZIB& account, Prompter& prompter) {
    // Never one that is logged in already: that would not try the password.
    auto connection = std::make_shared<ServerBrowser>();
    const size_t allowance = ListingAllowance(disk, account);
    const std::optional<AccountCheck> check = CallServer<AccountCheck>(
        owner, QStringLiteral("접속해 보는 중"), connection, account,
        [allowance](ServerBrowser& server) { return server.Check(false, allowance); });
    if (!check) return;
    const QString outcome = ReasonText(CheckText(*check));
    const QString proved = ProvedText(*check);
    if (!check->Passed)
        return prompter.Warning(
            proved.isEmpty() ? outcome : outcome + QStringLiteral("\n확인한 것: ") + proved);
    prompter.Information(owner->windowTitle(),
                         QStringLiteral("%1\n확인한 것: %2\n조각 폴더: %3\n남은 용량: %4\n항목: %5")
                             .arg(outcome, proved, ShowText(check->Folder), RoomLeftText(*check),
                                  EntriesText(*check)));
}

TZibEdit::TZibEdit(ZIBDISK& disk, Prompter& prompter, DiskBrowser& browser, QWidget* parent)
    : QDialog(parent), disk_(disk), prompter_(prompter), browser_(browser) {
    setObjectName(QStringLiteral("ZibEdit"));
    setWindowTitle(QStringLiteral("계정편집"));
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);

    ZibList = new QTreeWidget;
    ZibList->setObjectName(QStringLiteral("ZibList"));
    ZibList->setRootIsDecorated(false);
    ZibList->setSelectionBehavior(QAbstractItemView::SelectRows);
    ZibList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ZibList->setHeaderLabels({QStringLiteral("서버"), QStringLiteral("아이디"),
                              QStringLiteral("할당용량"), QStringLiteral("신뢰성")});
    int column = 0;
    for (int width : {130, 80, 65, 70}) ZibList->setColumnWidth(column++, width);
    connect(ZibList, &QTreeWidget::itemSelectionChanged, this, &TZibEdit::ZibListSelectItem);
    AboutLabel = new QLabel;
    AboutLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* form = new QFormLayout;
    HostEdit = new QLineEdit;
    HostEdit->setObjectName(QStringLiteral("HostEdit"));
    PortEdit = new QSpinBox;
    PortEdit->setObjectName(QStringLiteral("PortEdit"));
    PortEdit->setRange(1, 65535);
    PortEdit->setValue(kDefaultPort);
    auto* place = new QHBoxLayout;
    place->addWidget(HostEdit, 1);
    place->addWidget(new QLabel(QStringLiteral("포트")));
    place->addWidget(PortEdit);
    form->addRow(QStringLiteral("서버   "), place);
    UserEdit = AddEdit(*form, "아이디    ", "UserEdit");
    PasswordEdit = AddEdit(*form, "패스워드    ", "PasswordEdit");
    MaskAsPassword(*PasswordEdit);
    PasswordAgainEdit = AddEdit(*form, "패스워드 확인", "PasswordAgainEdit");
    MaskAsPassword(*PasswordAgainEdit);
    QuotaEdit = AddEdit(*form, "할당용량    ", "QuotaEdit");
    UnitSelect = new QComboBox;
    UnitSelect->addItems({QStringLiteral("Byte"), QStringLiteral("KB"), QStringLiteral("MB")});
    UnitSelect->setCurrentIndex(MegaUnit);
    form->addRow(QString(), UnitSelect);
    TrustSelect = new QComboBox;
    for (int32_t trust = 0; trust < 5; ++trust)
        TrustSelect->addItem(QString::fromStdString(TrustName(trust)));
    form->addRow(QStringLiteral("신뢰성"), TrustSelect);
    FolderEdit = AddEdit(*form, "조각 폴더", "FolderEdit");
    FolderEdit->setPlaceholderText(QStringLiteral("/"));

    auto* buttons = new QHBoxLayout;
    AddButton = tessra::AddButton(*buttons, "Add");
    EditButton = tessra::AddButton(*buttons, "Edit");
    DelButton = tessra::AddButton(*buttons, "Del");
    CancelButton = tessra::AddButton(*buttons, "Cancel");
    TestButton = tessra::AddButton(*buttons, "Test");
    CloseButton = tessra::AddButton(*buttons, "닫기");
    connect(AddButton, &QPushButton::clicked, this, &TZibEdit::AddButtonClick);
    connect(EditButton, &QPushButton::clicked, this, &TZibEdit::EditButtonClick);
    connect(DelButton, &QPushButton::clicked, this, &TZibEdit::DelButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TZibEdit::CancelButtonClick);
    ImportButton = new QPushButton(QStringLiteral("가져오기..."));
    ImportButton->setObjectName(QStringLiteral("ImportButton"));
    ImportButton->setToolTip(QStringLiteral("FileZilla의 사이트 관리자(sitemanager.xml)에서"));
    buttons->addWidget(ImportButton);
    connect(TestButton, &QPushButton::clicked, this, &TZibEdit::TestButtonClick);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ImportButton, &QPushButton::clicked, this, &TZibEdit::ImportButtonClick);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ZibList);
    layout->addWidget(AboutLabel);
    layout->addLayout(form);
    layout->addLayout(buttons);
}

// Refills the list each time the dialog is shown, so changes made to the accounts elsewhere appear
// at the next opening.
void TZibEdit::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormActivate();
}

void TZibEdit::FormActivate() {
    FillList();
}

void TZibEdit::FillList() {
    ZibList->clear();
    ZIBDISK& disk = disk_;
    {
        auto lock = disk.Lock();
        for (int32_t i = 0; i < disk.ServerCount(); ++i) {
            const ZIB& zib = *disk.GetZib(i);
            new QTreeWidgetItem(ZibList,
                                {ShowText(zib.Host), ShowText(zib.User), ReadableSize(zib.Quota),
                                 QString::fromStdString(TrustName(zib.Trust))});
        }
    }
    WidenToText(*ZibList);
    ShowSummary();
}

void TZibEdit::ShowSummary() {
    ZIBDISK& disk = disk_;
    auto lock = disk.Lock();
    disk.SumQuota();
    // As people read sizes, the exact bytes beside.
    AboutLabel->setText(QStringLiteral("서버수:") + QString::number(disk.ServerCount()) +
                        QStringLiteral("   총용량:") + ReadableSize(disk.TotalQuota) +
                        QStringLiteral(" (") + QString::number(disk.TotalQuota) +
                        QStringLiteral("Byte)   "));
}

// Gives -1 when nothing is selected; otherwise the row number, which is also the account's index
// on the disk.
int TZibEdit::SelectedRow() const {
    const QList<QTreeWidgetItem*> selected = ZibList->selectedItems();
    return selected.isEmpty() ? -1 : ZibList->indexOfTopLevelItem(selected.front());
}

void TZibEdit::ZibListSelectItem() {
    const int row = SelectedRow();
    if (row < 0) return;
    ZIBDISK& disk = disk_;
    auto lock = disk.Lock();
    const ZIB* zib = disk.GetZib(row);
    if (!zib) return;
    const SplitQuota quota = Split(zib->Quota);
    // A field that cannot be read is shown as written, to be mended.
    const ServerPlace place = SplitServerPlace(zib->Host).value_or(ServerPlace{zib->Host});
    HostEdit->setText(ShowText(place.Host));
    PortEdit->setValue(place.Port);
    UserEdit->setText(ShowText(zib->User));
    PasswordEdit->setText(ShowText(zib->Password));
    PasswordAgainEdit->setText(PasswordEdit->text());
    QuotaEdit->setText(QString::number(quota.number));
    UnitSelect->setCurrentIndex(quota.unit);
    TrustSelect->setCurrentIndex(zib->Trust);
    FolderEdit->setText(ShowText(zib->PieceFolder()));
}

// Reads the number as 32 bits and scales it by the chosen unit, so 5 with MB gives 5 << 20 =
// 5242880 bytes. An empty or non-numeric text shows the message and returns nothing, on which the
// callers stop before touching the disk.
std::optional<int64_t> TZibEdit::QuotaFromEdits() {
    bool ok = false;
    const int32_t number = QuotaEdit->text().trimmed().toInt(&ok);
    if (!ok) {
        prompter_.Error(QStringLiteral("'%1' is not a valid integer value").arg(QuotaEdit->text()));
        return std::nullopt;
    }
    // Widened before the shift: 4096 MB is 4294967296 bytes, more than 32 bits hold.
    return int64_t{number} << (10 * UnitSelect->currentIndex());
}

std::optional<std::string> TZibEdit::HostFromEdits() {
    const std::optional<ServerPlace> typed =
        SplitServerPlace(HostEdit->text().trimmed().toStdString());
    if (!typed) {
        prompter_.Warning(QStringLiteral("서버 주소를 읽을 수 없습니다: ") + HostEdit->text());
        return std::nullopt;
    }
    // A port typed after the host counts unless the port field says another.
    const int port = PortEdit->value();
    return JoinServerPlace(
        {typed->Host, port == kDefaultPort ? typed->Port : static_cast<uint16_t>(port)});
}

bool TZibEdit::PasswordConfirmed() {
    if (PasswordEdit->text() == PasswordAgainEdit->text()) return true;
    prompter_.Warning(QStringLiteral("패스워드와 그 확인이 서로 다릅니다."));
    return false;
}

std::optional<std::string> TZibEdit::FolderFromEdit() {
    const std::string typed = FolderEdit->text().trimmed().toStdString();
    std::string folder;
    if (typed.empty() || NormalFolder(typed, folder)) return folder;
    prompter_.Warning(QStringLiteral("조각 폴더는 /로 시작하는 서버의 폴더입니다."));
    return std::nullopt;
}

std::optional<std::string> TZibEdit::ChooseFolder(const ZIB& account) {
    auto connection = std::make_shared<ServerBrowser>();
    const std::optional<FolderChoice> choice =
        CallServer<FolderChoice>(this, QStringLiteral("조각 폴더를 고르는 중"), connection, account,
                                 [](ServerBrowser& server) { return server.ChooseFolder(); });
    if (!choice) return std::nullopt;
    FolderEdit->setText(choice->Folder.empty() ? QStringLiteral("/") : ShowText(choice->Folder));
    if (choice->Cause != FolderCause::RootIsOwn)
        prompter_.Information(windowTitle(), ShowText(ChoiceText(*choice)));
    return choice->Folder;
}

void TZibEdit::AddButtonClick() {
    const std::optional<int64_t> quota = QuotaFromEdits();
    if (!quota || !PasswordConfirmed()) return;
    const std::optional<std::string> host = HostFromEdits();
    if (!host) return;
    const bool choose = FolderEdit->text().trimmed().isEmpty();
    std::optional<std::string> folder = FolderFromEdit();
    if (!folder) return;
    const std::string user = UserEdit->text().trimmed().toStdString();
    ZIBDISK& disk = disk_;
    ZIB added;
    added.Host = *host;
    added.User = user;
    added.Password = PasswordEdit->text().toStdString();
    added.Quota = *quota;
    added.Trust = TrustSelect->currentIndex();
    added.RegisterDate = TDateTime::Now();
    if (FindServerAccount(disk, added) >= 0) {
        prompter_.Information(windowTitle(), QStringLiteral("동일한 서버가 이미 등록되었습니다"));
        return;
    }
    // An empty folder is chosen on the server: "/" wherever it is the account's own.
    if (choose) folder = ChooseFolder(added);
    if (!folder) return;
    added.Folder = *folder;
    {
        auto lock = disk.Lock();
        *disk.AddZib() = added;
    }
    PasswordEdit->clear();
    PasswordAgainEdit->clear();
    FolderEdit->clear();
    FillList();
}

namespace {

QString ProblemText(SiteProblem problem) {
    switch (problem) {
        case SiteProblem::NoPassword:
            return QStringLiteral("저장된 암호 없음");
        case SiteProblem::UnsupportedProtocol:
            return QStringLiteral("FTP가 아닌 프로토콜");
        case SiteProblem::None:
            break;
    }
    return {};
}

QString SiteLine(const ImportedSite& site) {
    return QStringLiteral("  %1 - %2@%3")
        .arg(ShowText(site.Name), ShowText(site.Account.User), ShowText(site.Account.Host));
}

}  // namespace

void TZibEdit::ImportButtonClick() {
    const QString path = prompter_.OpenFileName(
        QStringLiteral("FileZilla 사이트 관리자 (sitemanager.xml);;XML (*.xml)"),
        QDir::homePath() + QStringLiteral("/.config/filezilla"));
    if (path.isEmpty()) return;
    std::vector<ImportedSite> sites;
    try {
        sites = ReadSiteManagerFile(QFile::encodeName(path).toStdString());
    } catch (const std::exception& e) {
        return prompter_.Warning(QStringLiteral("가져올 수 없습니다: ") + ShowText(e.what()));
    }
    const std::optional<int64_t> quota = QuotaFromEdits();
    if (!quota) return;
    std::vector<ZIB> added;
    QStringList adds;
    QStringList leaves;
    for (ImportedSite& site : sites) {
        ZIB& account = site.Account;
        account.Quota = *quota;
        account.Trust = TrustSelect->currentIndex();
        account.RegisterDate = TDateTime::Now();
        const bool twice = FindServerAccount(disk_, account) >= 0 ||
                           std::any_of(added.begin(), added.end(), [&](const ZIB& other) {
                               return SameServerAccount(other, account);
                           });
        if (site.Problem != SiteProblem::None || twice) {
            leaves << SiteLine(site) +
                          QStringLiteral(" (%1)").arg(twice ? QStringLiteral("이미 등록됨")
                                                            : ProblemText(site.Problem));
            continue;
        }
        adds << SiteLine(site);
        added.push_back(account);
    }
    QString preview = QStringLiteral("추가할 계정 %1개 (할당용량 %2, 조각 폴더 /):\n")
                          .arg(added.size())
                          .arg(QString::fromStdString(SizeText(*quota))) +
                      adds.join(u'\n');
    if (!leaves.isEmpty())
        preview += QStringLiteral("\n\n추가하지 않는 사이트:\n") + leaves.join(u'\n');
    if (added.empty()) return prompter_.Information(windowTitle(), preview);
    if (!prompter_.Question(QStringLiteral("가져오기"), preview)) return;
    {
        auto lock = disk_.Lock();
        for (const ZIB& account : added) *disk_.AddZib() = account;
    }
    FillList();
}

void TZibEdit::EditButtonClick() {
    const int row = SelectedRow();
    if (row < 0) {
        prompter_.Information(windowTitle(), QStringLiteral("서버를 선택하지 않았습니다"));
        return;
    }
    const std::optional<int64_t> quota = QuotaFromEdits();
    if (!quota || !PasswordConfirmed()) return;
    const std::optional<std::string> host = HostFromEdits();
    const std::optional<std::string> folder = host ? FolderFromEdit() : std::nullopt;
    if (!folder) return;
    ZIBDISK& disk = disk_;
    ZIB edited;
    {
        auto lock = disk.Lock();
        const ZIB* zib = disk.GetZib(row);
        if (!zib) return;
        edited = *zib;
    }
    edited.Host = EditedText(QString::fromStdString(*host), edited.Host);
    edited.User = EditedText(UserEdit->text().trimmed(), edited.User);
    edited.Password = EditedText(PasswordEdit->text(), edited.Password);
    edited.Quota = *quota;
    edited.Trust = TrustSelect->currentIndex();
    edited.Folder = *folder;
    // Two records of one server account would give their pieces the same names.
    if (FindServerAccount(disk, edited, row) >= 0) {
        prompter_.Information(windowTitle(), QStringLiteral("동일한 서버가 이미 등록되었습니다"));
        return;
    }
    {
        auto lock = disk.Lock();
        ZIB* zib = disk.GetZib(row);
        if (!zib) return;
        // A job reads its account across network calls: it must not change under it.
        if (disk.IsHeld(zib)) {
            lock.unlock();
            prompter_.Warning(QStringLiteral("작업중인계정이라 바꿀수 없습니다"));
            return;
        }
        // Its pieces are found in its folder only: moving it would lose them.
        if (zib->Folder != edited.Folder && AccountInUse(disk, row)) {
            lock.unlock();
            prompter_.Warning(QStringLiteral("조각이 있는 계정의 조각 폴더는 바꿀 수 없습니다"));
            return;
        }
        *zib = edited;
        disk.Touch();
    }
    FillList();
}

// Checks twice whether the account is in use: before the question, to spare the user a pointless
// one, and again through the result of RemoveAccount.
void TZibEdit::DelButtonClick() {
    const int row = SelectedRow();
    if (row < 0) return;
    const QTreeWidgetItem& item = *ZibList->topLevelItem(row);
    const auto refuse = [this] {
        prompter_.Warning(QStringLiteral("사용중인계정이라 삭제할수 없습니다"));
    };
    {
        auto lock = disk_.Lock();
        const ZIB* zib = disk_.GetZib(row);
        if (!zib) return;
        if (disk_.IsHeld(zib) || AccountInUse(disk_, row)) {
            lock.unlock();
            return refuse();
        }
    }
    if (!prompter_.Question(
            QStringLiteral("계정삭제"),
            item.text(0) + "-" + item.text(1) + QStringLiteral(" 계정을 삭제하시겠습니까?")))
        return;
    // A job may have taken it while the question was open.
    if (RemoveAccount(disk_, row) != 0)
        refuse();
    else
        delete ZibList->takeTopLevelItem(row);
    ShowSummary();
}

void TZibEdit::CancelButtonClick() {
    HostEdit->clear();
    PortEdit->setValue(kDefaultPort);
    UserEdit->clear();
    PasswordEdit->clear();
    PasswordAgainEdit->clear();
    QuotaEdit->clear();
    FolderEdit->clear();
    UnitSelect->setCurrentIndex(ByteUnit);
    TrustSelect->setCurrentIndex(0);
}

void TZibEdit::TestButtonClick() {
    const std::optional<std::string> host = HostFromEdits();
    const std::optional<int64_t> quota = host ? QuotaFromEdits() : std::nullopt;
    const std::optional<std::string> folder = quota ? FolderFromEdit() : std::nullopt;
    if (!folder) return;
    ZIB account;
    account.Host = *host;
    account.User = UserEdit->text().trimmed().toStdString();
    account.Password = PasswordEdit->text().toStdString();
    account.Quota = *quota;
    account.Folder = *folder;
    TestAccount(this, disk_, account, prompter_);
}

void TZibEdit::done(int result) {
    // The rebuilt branch replaces the account nodes and the server folders below them.
    browser_.AccountsChanged();
    HostEdit->clear();
    PortEdit->setValue(kDefaultPort);
    PasswordEdit->clear();
    PasswordAgainEdit->clear();
    QuotaEdit->clear();
    UserEdit->clear();
    FolderEdit->clear();
    QDialog::done(result);
}

}  // namespace tessra
