// The lower panes of the main window: the disk tree and list, browsing the disk's folders
// and, under "계정", the live folders of each account's server.

#include <QSignalBlocker>
#include <charconv>
#include <optional>

#include "model/access.h"
#include "ui/blocking_call.h"
#include "ui/file_find_form.h"
#include "ui/file_types.h"
#include "ui/forms.h"
#include "ui/images.h"
#include "ui/main_form.h"
#include "ui/prompter.h"
#include "ui/server_folder.h"
#include "ui/shell_pane.h"
#include "ui/text.h"
#include "ui/zib_list.h"

namespace tessra {
namespace {

constexpr int kRawNameRole = Qt::UserRole;
const char* const kAccountsText = "계정";

int LevelOf(const QTreeWidgetItem* node) {
    int level = 0;
    for (; node->parent(); node = node->parent()) ++level;
    return level;
}

// The ancestor of a node (or the node itself) at the given level.
QTreeWidgetItem* AncestorAt(QTreeWidgetItem* node, int level) {
    for (int steps = LevelOf(node) - level; steps > 0; --steps) node = node->parent();
    return node;
}

QStringList Captions(std::initializer_list<const char*> texts) {
    QStringList captions;
    for (const char* text : texts) captions << QString::fromUtf8(text);
    return captions;
}

const QStringList& AccountCaptions() {
    static const QStringList captions =
        Captions({"서버", "아이디", "최대용량", "신뢰도", "등록된날짜", "설명"});
    return captions;
}
const QStringList& DiskCaptions() {
    static const QStringList captions =
        Captions({"이름", "크기", "종류", "수정된날짜", "만들어진날짜", "설명"});
    return captions;
}
const QStringList& ServerCaptions() {
    static const QStringList captions =
        Captions({"이름", "크기", "종류", "수정날짜", "권한", "설명"});
    return captions;
}

QString Blanks(int count) {
    return QString(count, u' ');
}

std::string Trimmed(const std::string& field) {
    const size_t begin = field.find_first_not_of(' ');
    if (begin == std::string::npos) return {};
    return field.substr(begin, field.find_last_not_of(' ') + 1 - begin);
}

// The listed size in bytes; none when the field is no number.
std::optional<int64_t> ListedBytes(const std::string& field) {
    const std::string number = Trimmed(field);
    int64_t bytes = 0;
    const auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), bytes);
    if (number.empty() || error != std::errc() || stop != number.data() + number.size())
        return std::nullopt;
    return bytes;
}

// The listed size as whole kilobytes; a field that is no number is shown as listed.
QString ServerSizeText(const std::string& field) {
    const std::optional<int64_t> bytes = ListedBytes(field);
    return bytes ? QString::fromStdString(SizeText(*bytes)) : ShowText(Trimmed(field));
}

void SetDateKeys(ZibList& list, int row, const TDateTime& changed, const TDateTime& made) {
    list.SetSortKey(row, 3, changed.Value);
    list.SetSortKey(row, 4, made.Value);
}

}  // namespace

QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const std::string& rawName, int image,
                         int selected) {
    auto* node = new QTreeWidgetItem(parent);
    SetNodeName(*node, rawName);
    node->setIcon(0, TreeImage(image, selected));
    return node;
}

void SetNodeName(QTreeWidgetItem& node, const std::string& rawName) {
    node.setText(0, ShowText(rawName));
    node.setData(0, kRawNameRole,
                 QByteArray(rawName.data(), static_cast<qsizetype>(rawName.size())));
}

std::string RawNameOf(const QTreeWidgetItem* node) {
    return node->data(0, kRawNameRole).toByteArray().toStdString();
}

QTreeWidgetItem* ChildNamed(QTreeWidgetItem* node, const std::string& rawName) {
    for (int child = 0; child < node->childCount(); ++child)
        if (RawNameOf(node->child(child)) == rawName) return node->child(child);
    return nullptr;
}

void FillList(ZibList& list, const DIRECTORY& folder) {
    list.Clear();
    for (const auto& file : folder.Files) {
        const int row = list.AddRow(
            file->Name, {QString::fromStdString(SizeText(file->Size)), QString(),
                         ShowText(file->ChangeDate.DisplayText()),
                         ShowText(file->MakeDate.DisplayText()), ShowText(file->About)});
        list.SetSortKey(row, ZibList::SizeColumn, qint64(file->Size));
        SetDateKeys(list, row, file->ChangeDate, file->MakeDate);
    }
    for (const auto& child : folder.Children) {
        const int row = list.AddRow(
            child->Name, {QString(), QString::fromUtf8(kDiskFolderKind),
                          ShowText(child->ChangeDate.DisplayText()),
                          ShowText(child->MakeDate.DisplayText()), ShowText(child->About)});
        SetDateKeys(list, row, child->ChangeDate, child->MakeDate);
    }
    list.SortRows();
}

void FillTree(QTreeWidgetItem& parent, const DIRECTORY& folder) {
    for (const auto& child : folder.Children) {
        // A closed folder, and an open one while selected.
        QTreeWidgetItem* node = AddNode(&parent, child->Name, 0, 1);
        FillTree(*node, *child);
    }
}

QTreeWidgetItem* TMainForm::TopNode() const {
    return zibTree_->topLevelItem(0);
}
QTreeWidgetItem* TMainForm::RootNode() const {
    return TopNode()->child(0);
}
QTreeWidgetItem* TMainForm::AccountsNode() const {
    return TopNode()->child(1);
}

void TMainForm::BuildDiskTree() {
    {
        QSignalBlocker quiet(zibTree_);
        zibTree_->clear();
        auto* top = new QTreeWidgetItem(zibTree_);
        top->setText(0, ShowText(disk_.Label));
        top->setData(0, kRawNameRole, QByteArray::fromStdString(disk_.Label));
        top->setIcon(0, TreeImage(2, 2));
        AddNode(top, "Root", 0, 1);
        AddNode(top, kAccountsText, 3, 3);
        top->setExpanded(true);
    }
    CurrentNode = TopNode();
    if (forms_) forms_->FileFind->Clear();  // its hits were another disk's
    backNode_ = QPersistentModelIndex();
    forwardNode_ = QPersistentModelIndex();
    keepForward_ = false;
    shell_->ClearHistory();
}

void TMainForm::RefreshList() {
    zibList_->Clear();
    SetStatus(1, QString());
    if (CurrentNode == TopNode()) {
        zibList_->AddRow("Root", {});
        zibList_->AddRow(kAccountsText, {});
        SetStatus(2, ShowText(disk_.Label) + Blanks(10));
        ApplyFileTypes();
    } else if (CurrentNode == AccountsNode()) {
        if (!Allows(disk_, DiskCommand::AccountTools)) return;
        zibList_->SetHeaders(AccountCaptions());
        ShowAccounts();
        SetStatus(2, QString::fromUtf8(kAccountsText) + Blanks(10));
        ApplyFileTypes();
    } else if (BranchOf(CurrentNode) == RootNode()) {
        zibList_->SetHeaders(DiskCaptions());
        auto lock = disk_.Lock();
        if (DIRECTORY* folder = FolderOfNode(CurrentNode)) disk_.Current = folder;
        RebuildFolderNode(CurrentNode);
        FillList(*zibList_, *disk_.Current);
        SetStatus(2, DisplayPathOf(CurrentNode) + Blanks(12));
        ApplyFileTypes();
    } else {
        RefreshServerFolder();
    }
}

void TMainForm::RefreshServerFolder() {
    zibList_->SetHeaders(ServerCaptions());
    const std::string path = ServerPathOf(CurrentNode);
    ZIB* account = AccountOf(CurrentNode);
    if (account) BrowseFtp.Account = *account;
    SetStatus(1, QStringLiteral("Ftp서버에 연결중"));
    ServerFolder folder;
    std::string failure;
    RunWithoutFreezing([&] {
        if (ListServerFolder(BrowseFtp, path, folder) == 0) return;
        failure = BrowseFtp.Status;
        BrowseFtp.DisConnect();
    });
    if (!failure.empty()) {
        SetStatus(1, QStringLiteral("연결되어있지 않음"));
        prompter_.Warning(ShowText(failure));
        return;
    }
    ServerListing = std::move(folder.Lines);
    SetStatus(2, ShowText(account->Host) + "-" + ShowText(account->User) + Blanks(4) +
                     DisplayPathOf(CurrentNode) + Blanks(12));
    SetStatus(1, QStringLiteral("연결완료"));
    ShowServerFolder(folder.Entries);
    ApplyFileTypes();
}

ZIB* TMainForm::AccountOf(QTreeWidgetItem* node) const {
    QTreeWidgetItem* accountNode = AncestorAt(node, 2);
    return disk_.GetZib(AccountsNode()->indexOfChild(accountNode));
}

void TMainForm::ShowAccounts() {
    qDeleteAll(AccountsNode()->takeChildren());
    zibList_->Clear();
    auto lock = disk_.Lock();
    for (int32_t index = 0; index < disk_.ServerCount(); ++index) {
        const ZIB& zib = *disk_.GetZib(index);
        AddNode(AccountsNode(), zib.Host + "-" + zib.User, 4, 4);
        if (CurrentNode != AccountsNode()) continue;
        const int row = zibList_->AddRow(
            zib.Host, {ShowText(zib.User), QString::fromStdString(SizeText(zib.Quota)),
                       QString::fromStdString(TrustName(zib.Trust)), DateTimeText(zib.RegisterDate),
                       QString()});
        zibList_->SetSortKey(row, 2, qint64(zib.Quota));
        zibList_->SetSortKey(row, 4, zib.RegisterDate.Value);
    }
    zibList_->SortRows();
}

void TMainForm::ShowServerFolder(const std::vector<ServerEntry>& entries) {
    qDeleteAll(CurrentNode->takeChildren());
    zibList_->Clear();
    for (const ServerEntry& entry : entries) {
        const int row = zibList_->AddRow(
            entry.Name, {ServerSizeText(entry.Size),
                         entry.IsFolder ? QString::fromUtf8(kServerFolderKind) : QString(),
                         ShowText(entry.Date), ShowText(entry.Rights), QString()});
        if (const std::optional<int64_t> bytes = ListedBytes(entry.Size))
            zibList_->SetSortKey(row, ZibList::SizeColumn, qint64(*bytes));
        if (!entry.IsFolder) continue;
        QTreeWidgetItem* node = AddNode(CurrentNode, entry.Name, 0, 0);
        for (const std::string& subFolder : entry.SubFolders) AddNode(node, subFolder, 0, 0);
    }
    zibList_->SortRows();
}

void TMainForm::RebuildFolderNode(QTreeWidgetItem* node) {
    qDeleteAll(node->takeChildren());
    FillTree(*node, *disk_.Current);
    node->setExpanded(true);
}

QTreeWidgetItem* TMainForm::BranchOf(QTreeWidgetItem* node) const {
    return node == TopNode() ? node : AncestorAt(node, 1);
}

DIRECTORY* TMainForm::FolderOfNode(QTreeWidgetItem* node) const {
    std::vector<int> positions;
    for (; node != RootNode(); node = node->parent())
        positions.push_back(node->parent()->indexOfChild(node));
    auto lock = disk_.Lock();
    DIRECTORY* folder = disk_.Root();
    for (auto position = positions.rbegin(); position != positions.rend(); ++position) {
        if (*position < 0 || *position >= folder->ChildCount()) return nullptr;
        folder = folder->Children[*position].get();
    }
    return folder;
}

QTreeWidgetItem* TMainForm::NodeOfFolder(const DIRECTORY* folder) const {
    std::vector<int> positions;
    {
        auto lock = disk_.Lock();
        for (; folder && folder->Parent; folder = folder->Parent)
            positions.push_back(disk_.IndexOfDirectory(folder, folder->Parent));
    }
    QTreeWidgetItem* node = RootNode();
    for (auto position = positions.rbegin(); position != positions.rend() && node; ++position)
        node = node->child(*position);
    return node;
}

std::string TMainForm::ServerPathOf(QTreeWidgetItem* node) const {
    std::string path;
    for (; LevelOf(node) > 2; node = node->parent()) path = RawNameOf(node) + "/" + path;
    return "/" + path;
}

QString TMainForm::DisplayPathOf(QTreeWidgetItem* node) const {
    // Below the account node on the accounts branch; from "Root" down on the disk's.
    const int above = BranchOf(node) == AccountsNode() ? 2 : 0;
    QString path;
    for (; LevelOf(node) > above; node = node->parent()) path = node->text(0) + "\\" + path;
    return path;
}

// Selection of the tree.

bool TMainForm::ZibTreeChanging(QTreeWidgetItem* node) const {
    if (!Allows(disk_, DiskCommand::BrowseDisk)) return false;
    return BranchOf(node) != AccountsNode() || Allows(disk_, DiskCommand::AccountTools);
}

void TMainForm::ZibTreeSelectionChanged(QTreeWidgetItem* node, QTreeWidgetItem* previous) {
    if (!node) return;
    if (!bypassChanging_ && !ZibTreeChanging(node)) {
        QSignalBlocker quiet(zibTree_);
        zibTree_->setCurrentItem(previous);
        return;
    }
    ZibTreeChange(node);
}

void TMainForm::ZibTreeChange(QTreeWidgetItem* node) {
    backNode_ = Remember(CurrentNode);
    CurrentNode = node;
    if (!keepForward_) forwardNode_ = QPersistentModelIndex();
    keepForward_ = false;
    RefreshList();
    node->setExpanded(true);
}

void TMainForm::SelectNode(QTreeWidgetItem* node) {
    if (node) zibTree_->setCurrentItem(node);
}

void TMainForm::SelectTopNode() {
    bypassChanging_ = true;
    zibTree_->setCurrentItem(TopNode());
    bypassChanging_ = false;
}

QPersistentModelIndex TMainForm::Remember(QTreeWidgetItem* node) const {
    return node ? QPersistentModelIndex(zibTree_->indexFromItem(node)) : QPersistentModelIndex();
}

QTreeWidgetItem* TMainForm::NodeAt(const QPersistentModelIndex& index) const {
    return index.isValid() ? zibTree_->itemFromIndex(index) : nullptr;
}

// Navigation.

void TMainForm::Open() {
    const std::vector<int> rows = zibList_->SelectedRowNumbers();
    if (rows.empty()) return;
    const int row = rows.front();
    if (CurrentNode == TopNode() || CurrentNode == AccountsNode()) {
        SelectNode(CurrentNode->child(row));
        return;
    }
    const QString kind = zibList_->Text(row, ZibList::KindColumn);
    const std::string name = zibList_->RawName(row);
    if (kind == QString::fromUtf8(kDiskFolderKind)) {
        if (DIRECTORY* folder = disk_.FindDirectory(name, disk_.Current))
            SelectNode(NodeOfFolder(folder));
    } else if (kind == QString::fromUtf8(kServerFolderKind)) {
        if (QTreeWidgetItem* node = ChildNamed(CurrentNode, name)) SelectNode(node);
    }
}

void TMainForm::Up() {
    QTreeWidgetItem* selected = zibTree_->currentItem();
    if (CurrentNode != TopNode() && selected && selected->parent()) SelectNode(selected->parent());
}

void TMainForm::Back() {
    QTreeWidgetItem* back = NodeAt(backNode_);
    if (!back) return;
    forwardNode_ = Remember(zibTree_->currentItem());
    keepForward_ = true;
    SelectNode(back);
}

void TMainForm::Forward() {
    QTreeWidgetItem* forward = NodeAt(forwardNode_);
    if (!forward) return;
    backNode_ = Remember(zibTree_->currentItem());
    SelectNode(forward);
}

}  // namespace tessra
