/*
 * Fills the tree and the list with the disk's folders, its accounts and the folders of their
 * servers, and finds the record behind a node or row and the reverse. Disk folders are found by
 * walking stored names from the root, accounts by a pointer that is checked against the disk.
 * BuildTree must run first, as the rest relies on its fixed nodes. Navigation only selects a tree
 * node; current_ and the one-step history move in Enter. The disk lock is taken again inside calls
 * that already hold it, so it must allow that on one thread.
 */
#include "ui/disk_browser.h"

#include <QSignalBlocker>
#include <charconv>
#include <optional>

#include "model/access.h"
#include "model/disk_paths.h"
#include "storage/server_browser.h"
#include "ui/form_fields.h"
#include "ui/images.h"
#include "ui/text.h"
#include "ui/zib_list.h"

namespace tessra {
namespace {

// The name's stored bytes, kept beside the shown text because lookups compare bytes.
constexpr int kRawNameRole = Qt::UserRole;
constexpr int kKindRole = Qt::UserRole + 1;
constexpr int kAccountRole = Qt::UserRole + 2;  // account nodes: their ZIB

QStringList Captions(std::initializer_list<const char*> texts) {
    QStringList captions;
    for (const char* text : texts) captions << QString::fromUtf8(text);
    return captions;
}

// The order must match the row texts and sort keys in ShowAccounts, where column 2 is the quota
// and column 4 the registration date.
const QStringList& AccountCaptions() {
    static const QStringList captions =
        Captions({"서버", "아이디", "최대용량", "신뢰도", "등록된날짜", "설명"});
    return captions;
}
// Files and folders share these columns; SetDateKeys counts on the dates being columns 3 and 4.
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

// Cuts spaces only, not tabs. For "  42 " begin is 2 and the last other character is at 3, so 3 +
// 1 - 2 = 2 characters remain. A field of spaces gives an empty string, which also keeps npos out
// of substr.
std::string Trimmed(const std::string& field) {
    const size_t begin = field.find_first_not_of(' ');
    if (begin == std::string::npos) return {};
    return field.substr(begin, field.find_last_not_of(' ') + 1 - begin);
}

// The listed size in bytes; none when the field is no number.
std::optional<int64_t> ListedBytes(const std::string& field) {
    // from_chars does not skip leading spaces, so they have to go first.
    const std::string number = Trimmed(field);
    int64_t bytes = 0;
    const auto [stop, error] = std::from_chars(number.data(), number.data() + number.size(), bytes);
    // The number must fill the whole field: "12K" stops at the K and gives none, as does a number
    // too large for 64 bits.
    if (number.empty() || error != std::errc() || stop != number.data() + number.size())
        return std::nullopt;
    return bytes;
}

// The listed size as the local list shows sizes; a field that is no number is shown as listed.
QString ServerSizeText(const std::string& field) {
    const std::optional<int64_t> bytes = ListedBytes(field);
    return bytes ? ReadableSize(*bytes) : ShowText(Trimmed(field));
}

// A sealed file's description begins with the mark (the kind column tells its type).
QString SealMarked(const UNITEFILE& file) {
    const QString about = ShowText(file.About());
    if (!file.Sealed()) return about;
    return about.isEmpty() ? QStringLiteral("봉인") : QStringLiteral("봉인 - ") + about;
}

// Sets the date values themselves as keys, beside the texts shown in those columns.
void SetDateKeys(ZibList& list, int row, const TDateTime& changed, const TDateTime& made) {
    list.SetSortKey(row, 3, changed.Value);
    list.SetSortKey(row, 4, made.Value);
}

}  // namespace

DiskBrowser::DiskBrowser(ZIBDISK& disk, ZibTreeView& tree, ZibList& list,
                         std::function<void()> refresh)
    : disk_(disk), tree_(tree), list_(list), refresh_(std::move(refresh)) {}

// Without a parent the node becomes a top-level item of the tree. The two images are for the node
// unselected and selected.
QTreeWidgetItem* DiskBrowser::AddNode(QTreeWidgetItem* parent, NodeKind kind,
                                      const std::string& rawName, int image, int selected) const {
    auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(&tree_);
    node->setData(0, kKindRole, static_cast<int>(kind));
    RenameNode(*node, rawName);
    node->setIcon(0, TreeImage(image, selected));
    return node;
}

// Sets text and stored bytes together; if only the text changed, ChildNamed would still find the
// node by its old name. The record itself is not touched.
void DiskBrowser::RenameNode(QTreeWidgetItem& node, const std::string& rawName) {
    node.setText(0, ShowText(rawName));
    node.setData(0, kRawNameRole,
                 QByteArray(rawName.data(), static_cast<qsizetype>(rawName.size())));
}

NodeKind DiskBrowser::KindOf(const QTreeWidgetItem* node) {
    return static_cast<NodeKind>(node->data(0, kKindRole).toInt());
}

bool DiskBrowser::InDiskBranch(const QTreeWidgetItem* node) {
    return KindOf(node) == NodeKind::DiskRoot || KindOf(node) == NodeKind::DiskFolder;
}

// The node that holds the accounts belongs to neither branch.
bool DiskBrowser::InServerBranch(const QTreeWidgetItem* node) {
    return KindOf(node) == NodeKind::Account || KindOf(node) == NodeKind::ServerFolder;
}

std::string DiskBrowser::RawNameOf(const QTreeWidgetItem* node) {
    return node->data(0, kRawNameRole).toByteArray().toStdString();
}

// Looks at direct children only and compares exact bytes; null when none matches.
QTreeWidgetItem* DiskBrowser::ChildNamed(QTreeWidgetItem* node, const std::string& rawName) {
    for (int child = 0; child < node->childCount(); ++child)
        if (RawNameOf(node->child(child)) == rawName) return node->child(child);
    return nullptr;
}

// A closed folder, and an open one while selected.
void DiskBrowser::AddFolderNodes(QTreeWidgetItem& parent, const DIRECTORY& folder) const {
    // Adds the whole subtree, depth first. It reads the records directly, so the caller holds the
    // disk lock.
    for (const auto& child : folder.Children)
        AddFolderNodes(*AddNode(&parent, NodeKind::DiskFolder, child->Name, 0, 1), *child);
}

void DiskBrowser::BuildTree() {
    {
        // Clearing and refilling would otherwise send selection signals while the node pointers
        // still name deleted items.
        QSignalBlocker quiet(&tree_);
        tree_.clear();
        top_ = AddNode(nullptr, NodeKind::Top, disk_.Label, 2, 2);
        root_ = AddNode(top_, NodeKind::DiskRoot, "Root", 0, 1);
        accounts_ = AddNode(top_, NodeKind::Accounts, kAccountsText, 3, 3);
        top_->setExpanded(true);
    }
    // Set directly and not through Enter, which would remember the former current node, deleted by
    // the clear above.
    current_ = top_;
    back_ = QPersistentModelIndex();
    forward_ = QPersistentModelIndex();
    keepForward_ = false;
}

// Node and record.

DIRECTORY* DiskBrowser::FolderOfNode(const QTreeWidgetItem* node) const {
    // Climbs to the disk root collecting names, then walks them in reverse from the root record.
    // For Root, A, B it collects B, A and looks up A in the root, then B in A. Null when a folder
    // on the way is no longer found.
    if (!node || !InDiskBranch(node)) return nullptr;
    std::vector<std::string> names;
    for (; KindOf(node) == NodeKind::DiskFolder; node = node->parent())
        names.push_back(RawNameOf(node));
    auto lock = disk_.Lock();
    DIRECTORY* folder = disk_.Root();
    for (auto name = names.rbegin(); name != names.rend() && folder; ++name)
        folder = disk_.FindDirectory(*name, folder);
    return folder;
}

QTreeWidgetItem* DiskBrowser::NodeOfFolder(const DIRECTORY* folder) const {
    if (!folder) return nullptr;
    std::vector<std::string> names;
    {
        // The lock covers only the reading of the records; the tree is searched after it is
        // released. The root record adds no name, so it gives root_.
        auto lock = disk_.Lock();
        for (; folder->Parent; folder = folder->Parent) names.push_back(folder->Name);
    }
    QTreeWidgetItem* node = root_;
    for (auto name = names.rbegin(); name != names.rend() && node; ++name)
        node = ChildNamed(node, *name);
    return node;
}

ZIB* DiskBrowser::AccountOf(const QTreeWidgetItem* node) const {
    // Climbs from a server folder at any depth to its account node.
    for (; node && KindOf(node) == NodeKind::ServerFolder; node = node->parent()) {
    }
    if (!node || KindOf(node) != NodeKind::Account) return nullptr;
    auto* account = static_cast<ZIB*>(node->data(0, kAccountRole).value<void*>());
    // The node may still carry the pointer of an account that has been removed, so it is returned
    // only while the disk lists it.
    return disk_.IndexOfZib(account) >= 0 ? account : nullptr;
}

QTreeWidgetItem* DiskBrowser::NodeOfAccount(const ZIB* account) const {
    // Compares pointer values without reading the account; a null account ends the loop at once.
    for (int child = 0; account && child < accounts_->childCount(); ++child)
        if (accounts_->child(child)->data(0, kAccountRole).value<void*>() == account)
            return accounts_->child(child);
    return nullptr;
}

// Puts each parent's name in front. For pub and docs below an account the path grows from "docs/"
// to "pub/docs/", and the result is "/pub/docs/". The account node itself gives "/".
std::string DiskBrowser::ServerPathOf(const QTreeWidgetItem* node) const {
    std::string path;
    for (; KindOf(node) == NodeKind::ServerFolder; node = node->parent())
        path = RawNameOf(node) + "/" + path;
    return "/" + path;
}

// Built from shown texts, so it is for display and not for lookups. Folder A in the root gives
// "Root\A\"; nodes of other kinds give an empty text.
QString DiskBrowser::DisplayPathOf(const QTreeWidgetItem* node) const {
    QString path;
    for (; KindOf(node) == NodeKind::DiskFolder || KindOf(node) == NodeKind::DiskRoot ||
           KindOf(node) == NodeKind::ServerFolder;
         node = node->parent())
        path = node->text(0) + "\\" + path;
    return path;
}

// Rows.

bool DiskBrowser::IsFolderRow(int row) const {
    return IsFolder(list_.Kind(row));
}

// Lookups use the stored bytes, so names of any code page are found.
DiskEntry DiskBrowser::EntryOfRow(int row) const {
    // The name is looked up in disk_.Current, so the row must come from the listing of that
    // folder. At most one of the two pointers is set.
    const std::string name = list_.RawName(row);
    auto lock = disk_.Lock();
    if (IsFolderRow(row)) return {nullptr, disk_.FindDirectory(name, disk_.Current)};
    return {disk_.FindUniteFile(name, disk_.Current), nullptr};
}

// Account rows are the ones added with a record, so the kind is tested before the pointer is taken
// for a ZIB.
ZIB* DiskBrowser::AccountOfRow(int row) const {
    if (list_.Kind(row) != RowKind::Account) return nullptr;
    auto* account = static_cast<ZIB*>(const_cast<void*>(list_.Record(row)));
    return disk_.IndexOfZib(account) >= 0 ? account : nullptr;
}

QTreeWidgetItem* DiskBrowser::NodeOfRow(int row) const {
    switch (list_.Kind(row)) {
        case RowKind::DiskRoot:
            return root_;
        case RowKind::Accounts:
            return accounts_;
        case RowKind::Account: {
            // Held over both steps, so that the account found is still the disk's while its node
            // is sought.
            auto lock = disk_.Lock();
            return NodeOfAccount(AccountOfRow(row));
        }
        case RowKind::DiskFolder:
            return NodeOfFolder(EntryOfRow(row).Folder);
        case RowKind::ServerFolder:
            // The nodes of listed server folders are direct children of current_, where
            // ShowServerFolder puts them.
            return ChildNamed(current_, list_.RawName(row));
        // Files have no node; SelectNode ignores the null, so opening such a row does nothing
        // here.
        default:
            return nullptr;
    }
}

// Contents.

void DiskBrowser::ShowTop() {
    // Rows are only added: headers and clearing are left to the caller.
    list_.AddRow(RowKind::DiskRoot, "Root", {});
    list_.AddRow(RowKind::Accounts, kAccountsText, {});
}

// The account nodes are rebuilt each time, but rows are added only while the accounts node is the
// current one. Dropping the nodes also deletes the server folders below them, so current_ must not
// be one of these; AccountsChanged moves the selection first.
void DiskBrowser::ShowAccounts() {
    DropAccountNodes();
    list_.Clear();
    const bool listed = current_ == accounts_;
    if (listed) list_.SetHeaders(AccountCaptions());
    auto lock = disk_.Lock();
    for (int32_t index = 0; index < disk_.ServerCount(); ++index) {
        ZIB& zib = *disk_.GetZib(index);
        AddNode(accounts_, NodeKind::Account, zib.Host + "-" + zib.User, 4, 4)
            ->setData(0, kAccountRole, QVariant::fromValue(static_cast<void*>(&zib)));
        if (!listed) continue;
        const int row = list_.AddRow(RowKind::Account, zib.Host,
                                     {ShowText(zib.User), ReadableSize(zib.Quota),
                                      QString::fromStdString(TrustName(zib.Trust)),
                                      DateTimeText(zib.RegisterDate), QString()},
                                     &zib);
        // Quota and date are shown as formatted text, so their plain values are set as keys.
        list_.SetSortKey(row, 2, qint64(zib.Quota));
        list_.SetSortKey(row, 4, zib.RegisterDate.Value);
    }
    list_.SortRows();
}

void DiskBrowser::ShowDiskFolder() {
    list_.SetHeaders(DiskCaptions());
    auto lock = disk_.Lock();
    // Current has to follow the node before the subtree and the rows are built, as both are read
    // from it. If the node's folder is no longer found, Current stays as it was.
    if (DIRECTORY* folder = FolderOfNode(current_)) disk_.Current = folder;
    RebuildCurrentNode();
    list_.Clear();
    for (const auto& file : disk_.Current->Files) {
        // A cancelled, failed or cut-off upload: what is stored says so, so that it is found
        // for a re-upload.
        const int64_t stored = disk_.UploadedSize(file.get());
        // Measured against StoredSize, although a finished file shows Size. With a StoredSize of
        // 100 and 40 stored the row shows the part; at 100 it shows the plain size.
        const bool unfinished = stored < file->StoredSize();
        const int row = list_.AddRow(
            RowKind::DiskFile, file->Name,
            {unfinished ? PartSizeText(stored, file->StoredSize()) : ReadableSize(file->Size),
             QString(), ShowText(file->ChangeDate.DisplayText()),
             ShowText(file->MakeDate.DisplayText()), SealMarked(*file)});
        // An unfinished file is keyed by its full size too, not by the part stored so far.
        list_.SetSortKey(row, ZibList::SizeColumn, qint64(file->Size));
        SetDateKeys(list_, row, file->ChangeDate, file->MakeDate);
        // Tested before the seal, so a sealed file that is unfinished gets the hint to upload it
        // again.
        if (unfinished)
            list_.SetToolTip(row, QStringLiteral("업로드가 끝나지 않은 파일입니다: %1만 "
                                                 "서버에 있습니다. '재업로드'로 마저 올리세요.")
                                      .arg(PartSizeText(stored, file->Size)));
        else if (file->Sealed())
            list_.SetToolTip(row, QStringLiteral("봉인된 파일입니다: 서버에는 이름 없는 조각과 "
                                                 "암호화된 내용만 있습니다."));
    }
    for (const auto& child : disk_.Current->Children) {
        const int row =
            list_.AddRow(RowKind::DiskFolder, child->Name,
                         {QString(), QString::fromUtf8(kDiskFolderKind),
                          ShowText(child->ChangeDate.DisplayText()),
                          ShowText(child->MakeDate.DisplayText()), ShowText(child->About)});
        SetDateKeys(list_, row, child->ChangeDate, child->MakeDate);
    }
    list_.SortRows();
}

// Kept apart from ShowServerFolder, which fills rows without setting headers.
void DiskBrowser::ShowServerHeaders() {
    list_.SetHeaders(ServerCaptions());
}

// Replaces the rows and the child nodes of current_, which must be an account or a server folder
// for the new nodes' paths to resolve.
void DiskBrowser::ShowServerFolder(const std::vector<ServerEntry>& entries) {
    qDeleteAll(current_->takeChildren());
    list_.Clear();
    for (const ServerEntry& entry : entries) {
        const int row =
            list_.AddRow(entry.IsFolder ? RowKind::ServerFolder : RowKind::ServerFile, entry.Name,
                         {ServerSizeText(entry.Size),
                          entry.IsFolder ? QString::fromUtf8(kServerFolderKind) : QString(),
                          ShowText(entry.Date), ShowText(entry.Rights), QString()});
        // A size that is no number gets no key.
        if (const std::optional<int64_t> bytes = ListedBytes(entry.Size))
            list_.SetSortKey(row, ZibList::SizeColumn, qint64(*bytes));
        if (!entry.IsFolder) continue;
        QTreeWidgetItem* node = AddNode(current_, NodeKind::ServerFolder, entry.Name, 0, 0);
        // Nodes are made one level ahead, so a folder can be seen to have subfolders before it is
        // entered. Entering it and listing it replaces them.
        for (const std::string& subFolder : entry.SubFolders)
            AddNode(node, NodeKind::ServerFolder, subFolder, 0, 0);
    }
    list_.SortRows();
}

// Deletes every node below the current one, so pointers to them must not be kept across this call.
// disk_.Current must be the folder of current_, or the subtree would hang under the wrong node.
void DiskBrowser::RebuildCurrentNode() {
    qDeleteAll(current_->takeChildren());
    auto lock = disk_.Lock();
    AddFolderNodes(*current_, *disk_.Current);
    current_->setExpanded(true);
}

// Adds only the tree node; the record and the list row are not made here.
void DiskBrowser::AddFolderNode(const std::string& rawName) {
    if (InDiskBranch(current_))
        AddNode(current_, NodeKind::DiskFolder, rawName, 0, 1);
    else
        AddNode(current_, NodeKind::ServerFolder, rawName, 0, 0);
}

// Navigation.

void DiskBrowser::SelectNode(QTreeWidgetItem* node) {
    // Null is accepted so that a failed lookup can be passed straight in. current_ is left alone
    // here.
    if (node) tree_.setCurrentItem(node);
}

// The node being left becomes the way back. A new move forgets the way forward unless Back has
// just set keepForward_, which holds for one call only.
void DiskBrowser::Enter(QTreeWidgetItem* node) {
    back_ = Remember(current_);
    current_ = node;
    if (!keepForward_) forward_ = QPersistentModelIndex();
    keepForward_ = false;
}

void DiskBrowser::Open() {
    const std::vector<int> rows = list_.SelectedRowNumbers();
    // With several rows selected, the first one is opened.
    if (!rows.empty()) SelectNode(NodeOfRow(rows.front()));
}

void DiskBrowser::Up() {
    QTreeWidgetItem* selected = tree_.currentItem();
    if (current_ != top_ && selected && selected->parent()) SelectNode(selected->parent());
}

void DiskBrowser::Back() {
    QTreeWidgetItem* back = NodeAt(back_);
    if (!back) return;
    forward_ = Remember(tree_.currentItem());
    // Set before the selection changes, so that an Enter it leads to keeps forward_. Going from A
    // to B and back leaves A current and B as both the way forward and the way back.
    keepForward_ = true;
    SelectNode(back);
}

// keepForward_ is not set here, so the next Enter clears forward_ and the step cannot be repeated.
void DiskBrowser::Forward() {
    QTreeWidgetItem* forward = NodeAt(forward_);
    if (!forward) return;
    back_ = Remember(tree_.currentItem());
    SelectNode(forward);
}

void DiskBrowser::DropAccountNodes() {
    qDeleteAll(accounts_->takeChildren());
}

void DiskBrowser::AccountsChanged() {
    // Leaves the server branch before ShowAccounts deletes its nodes.
    if (current_ && InServerBranch(current_)) SelectNode(accounts_);
    ShowAccounts();
}

// A persistent index turns invalid when its node is removed from the tree, where a plain pointer
// would dangle. NodeAt then gives null, and Back and Forward do nothing.
QPersistentModelIndex DiskBrowser::Remember(QTreeWidgetItem* node) const {
    return node ? QPersistentModelIndex(tree_.indexFromItem(node)) : QPersistentModelIndex();
}

QTreeWidgetItem* DiskBrowser::NodeAt(const QPersistentModelIndex& index) const {
    return index.isValid() ? tree_.itemFromIndex(index) : nullptr;
}

}  // namespace tessra
