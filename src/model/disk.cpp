/*
 * Keeps the disk's records in memory and ties together the structures that describe them. The
 * folder tree owns folders and files, allFiles_ points at the same files in one flat list, and the
 * piece index, built on demand, sums up pieces by account. A change to files or pieces therefore
 * has to reach the tree, the list and, once built, the index under one lock, and Touch marks the
 * revision. Jobs hold records by address, and the methods that free, detach or replace a file,
 * folder or account check those holds first.
 */
#include "model/disk.h"

#include <algorithm>
#include <limits>

namespace tessra {
namespace {

// Moves the owned record out of a list, keeping the order of the others.
template <typename T, typename List>
std::unique_ptr<T> Extract(List& list, const T* record) {
    // Matches by address, not by content, so two records with equal fields are told apart.
    auto it = std::find_if(list.begin(), list.end(),
                           [record](const std::unique_ptr<T>& p) { return p.get() == record; });
    // A record that is not in the list gives null and leaves the list as it was.
    if (it == list.end()) return nullptr;
    // Ownership leaves the slot before the erase, which would otherwise destroy the record.
    std::unique_ptr<T> owned = std::move(*it);
    list.erase(it);
    return owned;
}

// Works for any list of unique_ptr; the list keeps ownership of what is returned.
template <typename List>
typename List::value_type::pointer At(const List& list, int32_t index) {
    // The negative test comes first because -1 cast to size_t would become a huge number.
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
    return list[index].get();
}

// A linear search for the first exact match, so case counts.
template <typename T>
T* Named(const std::vector<std::unique_ptr<T>>& list, const std::string& name) {
    for (const auto& record : list)
        if (record->Name == name) return record.get();
    return nullptr;
}

// The path that things inside folder carry. With a root named "Root" and an empty Path, a folder
// "a" below it gets "Root\" and the files in "a" get "Root\a\".
std::string ChildPath(const DIRECTORY& folder) {
    return folder.Path + folder.Name + "\\";
}

}  // namespace

// make_unique<ZIBFILE> allocates through this operator, so pieces made in the usual way land in
// the record heap.
void* ZIBFILE::operator new(size_t size) {
    return AllocateRecordMemory(size);
}

// The size goes back along with the address, so memory taken by the operator new above has to be
// returned here and not to the general heap.
void ZIBFILE::operator delete(void* record, size_t size) {
    FreeRecordMemory(record, size);
}

// Paired with the operator delete below, as for ZIBFILE.
void* UNITEFILE::operator new(size_t size) {
    return AllocateRecordMemory(size);
}

void UNITEFILE::operator delete(void* record, size_t size) {
    FreeRecordMemory(record, size);
}

// Used by MadeExtras, and undone when extras_ is reset or its file is destroyed.
void* FileExtras::operator new(size_t size) {
    return AllocateRecordMemory(size);
}

void FileExtras::operator delete(void* record, size_t size) {
    FreeRecordMemory(record, size);
}

// Returns a reference, so the "/" for an empty Folder has to be a static that outlives the call.
const std::string& ZIB::PieceFolder() const {
    static const std::string kRoot = "/";
    return Folder.empty() ? kRoot : Folder;
}

// Rounds up: 65537 plain bytes give (65537 + 65535) / 65536 = 2 chunks, 65536 give 1, and an empty
// file gives 0.
int64_t ChunkCount(int64_t plainSize) {
    return (plainSize + kSealChunk - 1) / kSealChunk;
}

// Each chunk adds one tag, the last short one too: 65537 plain bytes make 65537 + 2 * 16 = 65569,
// and 0 stays 0.
int64_t SealedSize(int64_t plainSize) {
    return plainSize + ChunkCount(plainSize) * kSealTag;
}

// A file without extras reads from one shared empty record, so the getters need no null test and
// reading allocates nothing.
const FileExtras& UNITEFILE::Extras() const {
    static const FileExtras none;
    return extras_ ? *extras_ : none;
}

// For writing only: it allocates on first use, so the setters follow it with DropEmptyExtras.
FileExtras& UNITEFILE::MadeExtras() {
    if (!extras_) extras_ = std::make_unique<FileExtras>();
    return *extras_;
}

// Frees the extras once all three fields are empty. A field added to FileExtras has to be tested
// here too, or its value is lost when the others are cleared.
void UNITEFILE::DropEmptyExtras() {
    if (extras_ && extras_->About.empty() && extras_->Parity.empty() && extras_->SealId.empty())
        extras_.reset();
}

void UNITEFILE::SetAbout(std::string_view about) {
    // Clearing what was never set returns early rather than allocating extras just to free them
    // again.
    if (about.empty() && !extras_) return;
    MadeExtras().About = about;
    DropEmptyExtras();
}

// Changes the record alone. The piece index is kept by ZIBDISK::SetParity, which calls this.
void UNITEFILE::SetParity(std::vector<ParityPiece> parity) {
    if (parity.empty() && !extras_) return;
    MadeExtras().Parity = std::move(parity);
    DropEmptyExtras();
}

void UNITEFILE::SetSealId(std::string id) {
    if (id.empty() && !extras_) return;
    MadeExtras().SealId = std::move(id);
    DropEmptyExtras();
}

ZIBDISK::ZIBDISK() {
    Initialize();
}

ZIBDISK::~ZIBDISK() = default;

int32_t ZIBDISK::ServerCount() const {
    auto lock = Lock();
    return static_cast<int32_t>(zibs_.size());
}

int32_t ZIBDISK::FileCount() const {
    auto lock = Lock();
    return static_cast<int32_t>(allFiles_.size());
}

int32_t ZIBDISK::DirectoryCount() const {
    auto lock = Lock();
    return directoryCount_;
}

// The root has no Parent, which is how MoveDirectory and DetachDirectory recognise it and refuse.
std::unique_ptr<DIRECTORY> ZIBDISK::MakeRoot() const {
    auto root = std::make_unique<DIRECTORY>();
    root->Name = "Root";
    root->MakeDate = root->ChangeDate = TDateTime::Now();
    return root;
}

void ZIBDISK::Initialize() {
    auto lock = Lock();
    // Runs before any field is reset: it throws while a record is held, and the fields then keep
    // their values. It takes the lock a second time, which the recursive mutex allows.
    Clear();
    Kind = NormalDisk;
    Label = "ZibDisk";
    About.clear();
    SpareText.clear();
    ReadPassword.clear();
    WritePassword.clear();
    MasterPassword.clear();
    Recovery = {};
    MakeDate = TDateTime::Now();
    ReservedSize = 0;
    Permission = Admin;
    Redundancy = 0;
    Sealed = false;
    SealKey = {};
}

void ZIBDISK::RefuseWhileHeld() const {
    if (!holds_.empty()) throw DiskFileError("transfers still use the disk: end them first");
}

void ZIBDISK::Clear() {
    auto lock = Lock();
    Touch();
    // Has to come before the first clear, since jobs keep plain addresses of the records freed
    // below.
    RefuseWhileHeld();
    zibs_.clear();
    allFiles_.clear();
    pieceIndex_.reset();
    // The root is not counted, so a disk with only its root has 0 directories.
    directoryCount_ = 0;
    // The disk is never left without a root, so Current always points into the tree.
    root_ = MakeRoot();
    Current = root_.get();
}

// Moves everything over and leaves other without a root, fit only to be destroyed. It takes no
// lock and checks no holds itself; that is up to the caller.
void ZIBDISK::TakeContentOf(ZIBDISK& other) {
    Kind = other.Kind;
    Label = std::move(other.Label);
    About = std::move(other.About);
    SpareText = std::move(other.SpareText);
    ReadPassword = std::move(other.ReadPassword);
    WritePassword = std::move(other.WritePassword);
    MasterPassword = std::move(other.MasterPassword);
    MakeDate = other.MakeDate;
    Recovery = std::move(other.Recovery);
    ReservedSize = other.ReservedSize;
    Permission = other.Permission;
    Redundancy = other.Redundancy;
    Sealed = other.Sealed;
    SealKey = std::move(other.SealKey);
    zibs_ = std::move(other.zibs_);
    root_ = std::move(other.root_);
    allFiles_ = std::move(other.allFiles_);
    // The old index describes files that are gone; the next question builds one from the new list.
    pieceIndex_.reset();
    directoryCount_ = other.directoryCount_;
    // Still valid after the move, because moving root_ hands over the tree without changing the
    // address of any folder.
    Current = other.Current;
}

ZIB* ZIBDISK::AddZib() {
    auto lock = Lock();
    Touch();
    zibs_.push_back(std::make_unique<ZIB>());
    return zibs_.back().get();
}

ZIB* ZIBDISK::GetZib(int32_t index) const {
    auto lock = Lock();
    return At(zibs_, index);
}

int32_t ZIBDISK::IndexOfZib(const ZIB* zib) const {
    auto lock = Lock();
    for (size_t i = 0; i < zibs_.size(); ++i)
        if (zibs_[i].get() == zib) return static_cast<int32_t>(i);
    return -1;
}

// Accounts after index move one place down, but the ZibIndex of pieces is not touched here;
// ShiftPieceAccounts is the separate step that renumbers them.
int ZIBDISK::DeleteZib(int32_t index) {
    auto lock = Lock();
    Touch();
    ZIB* zib = At(zibs_, index);
    // Covers an index outside the list as well, where At gave null.
    if (!zib || IsHeld(zib)) return -1;
    Extract(zibs_, zib);
    return 0;
}

void ZIBDISK::Hold(const void* record) {
    auto lock = Lock();
    // A record not yet in the map starts at 0, so its first hold makes 1.
    ++holds_[record];
}

void ZIBDISK::Release(const void* record) {
    auto lock = Lock();
    auto it = holds_.find(record);
    // The entry goes when its count reaches 0, since IsHeld and AnyHeld look only at whether
    // entries exist. With two holds, the first release leaves 1 and the record stays held.
    // Releasing a record that is not held does nothing.
    if (it != holds_.end() && --it->second == 0) holds_.erase(it);
}

bool ZIBDISK::IsHeld(const void* record) const {
    auto lock = Lock();
    return holds_.count(record) != 0;
}

// Walks the whole subtree and stops at the first held record.
bool ZIBDISK::InUse(const DIRECTORY* folder) const {
    auto lock = Lock();
    if (IsHeld(folder)) return true;
    for (const auto& file : folder->Files)
        if (IsHeld(file.get())) return true;
    for (const auto& child : folder->Children)
        if (InUse(child.get())) return true;
    return false;
}

bool ZIBDISK::AnyHeld() const {
    auto lock = Lock();
    return !holds_.empty();
}

// A set, not a count: one call with false ends the mark, however often it was set.
void ZIBDISK::MarkUploading(const UNITEFILE* file, bool uploading) {
    auto lock = Lock();
    if (uploading)
        uploading_.insert(file);
    else
        uploading_.erase(file);
}

bool ZIBDISK::IsUploading(const UNITEFILE* file) const {
    auto lock = Lock();
    return uploading_.count(file) != 0;
}

// Each Add is one hold and is released once, so adding a record twice is balanced.
void RecordHolds::Add(const void* record) {
    disk_.Hold(record);
    records_.push_back(record);
}

void RecordHolds::ReleaseAll() {
    // Kept over the whole loop, so that other threads see either all of these holds or none.
    auto lock = disk_.Lock();
    for (const void* record : records_) disk_.Release(record);
    // Lets the destructor run after an explicit ReleaseAll without releasing a second time, which
    // could end another job's hold.
    records_.clear();
}

// TotalQuota does not follow later changes of accounts or quotas until this runs again.
void ZIBDISK::SumQuota() {
    auto lock = Lock();
    TotalQuota = 0;
    for (const auto& zib : zibs_) TotalQuota += zib->Quota;
}

DIRECTORY* ZIBDISK::NewDirectory(const std::string& name, DIRECTORY* parent) {
    auto lock = Lock();
    Touch();
    // A null parent means the Current folder, here and in the other methods that use FolderOr.
    parent = FolderOr(parent);
    auto folder = std::make_unique<DIRECTORY>();
    folder->Name = name;
    folder->Path = ChildPath(*parent);
    folder->MakeDate = folder->ChangeDate = TDateTime::Now();
    folder->Parent = parent;
    parent->Children.push_back(std::move(folder));
    ++directoryCount_;
    return parent->Children.back().get();
}

DIRECTORY* ZIBDISK::FindDirectory(const std::string& name, DIRECTORY* parent) const {
    auto lock = Lock();
    return Named(FolderOr(parent)->Children, name);
}

// Returns a copy, which stays good after the lock is released; empty when index is outside the
// list.
std::string ZIBDISK::GetDirectoryName(int32_t index, DIRECTORY* parent) const {
    auto lock = Lock();
    DIRECTORY* child = At(FolderOr(parent)->Children, index);
    return child ? child->Name : std::string();
}

int32_t ZIBDISK::IndexOfDirectory(const DIRECTORY* folder, DIRECTORY* parent) const {
    auto lock = Lock();
    const auto& children = FolderOr(parent)->Children;
    for (size_t i = 0; i < children.size(); ++i)
        if (children[i].get() == folder) return static_cast<int32_t>(i);
    return -1;
}

// Counts from the bottom up: children finish their totals before the parent adds them. A folder
// with 2 children, one of which holds 3 folders, gets 2 + 3 = 5.
void ZIBDISK::CountDirectory(DIRECTORY* folder) {
    auto lock = Lock();
    folder->ChildDirectoryCount = folder->ChildCount();
    folder->UniteFileCount = folder->FileCount();
    folder->Size = 0;
    for (const auto& file : folder->Files) folder->Size += file->Size;
    for (const auto& child : folder->Children) {
        CountDirectory(child.get());
        folder->ChildDirectoryCount += child->ChildDirectoryCount;
        folder->UniteFileCount += child->UniteFileCount;
        folder->Size += child->Size;
    }
}

int ZIBDISK::MoveDirectory(DIRECTORY* folder, DIRECTORY* newParent) {
    auto lock = Lock();
    Touch();
    if (!folder || !folder->Parent || !newParent) return -1;
    // Climbs from the new parent to the root. Meeting folder on the way means the move would cut
    // it off in a loop of its own.
    for (const DIRECTORY* d = newParent; d; d = d->Parent)
        if (d == folder) return -1;
    auto owned = Extract(folder->Parent->Children, folder);
    owned->Parent = newParent;
    owned->ChangeDate = TDateTime::Now();
    newParent->Children.push_back(std::move(owned));
    return 0;
}

// Takes no lock, so the caller holds it. The index and the flat list read the record before the
// last line moves its ownership into the folder.
void ZIBDISK::AppendFile(std::unique_ptr<UNITEFILE> file, DIRECTORY* folder) {
    Touch();
    file->Directory = folder;
    if (pieceIndex_) pieceIndex_->AddFile(*file);
    allFiles_.push_back(file.get());
    folder->Files.push_back(std::move(file));
}

UNITEFILE* ZIBDISK::NewUniteFile(const std::string& name, const std::string& sourceFile,
                                 int64_t size, const std::string& about, DIRECTORY* folder) {
    auto lock = Lock();
    folder = FolderOr(folder);
    // Names are unique within a folder here: a taken one gives null and changes nothing.
    if (FindUniteFile(name, folder)) return nullptr;
    AppendFile(MakeUniteFile(name, sourceFile, size, about, folder), folder);
    // AppendFile has just put the new file at the end of the list.
    return allFiles_.back();
}

std::unique_ptr<UNITEFILE> ZIBDISK::MakeUniteFile(const std::string& name,
                                                  const std::string& sourceFile, int64_t size,
                                                  const std::string& about,
                                                  DIRECTORY* folder) const {
    auto lock = Lock();
    folder = FolderOr(folder);
    auto file = std::make_unique<UNITEFILE>();
    file->Name = name;
    // The check below is needed because a file moved in from another folder keeps its old Path, so
    // the last file may have a different one.
    file->Path = ChildPath(*folder);
    // Shared with the folder's other files.
    if (!folder->Files.empty() && folder->Files.back()->Path == file->Path)
        file->Path = folder->Files.back()->Path;
    file->SourceFile = sourceFile;
    file->Size = size;
    file->SetAbout(about);
    file->MakeDate = file->ChangeDate = TDateTime::Now();
    file->Directory = folder;
    return file;
}

// The new record takes the old one's position in both lists, so indexes into them still mean the
// same file.
bool ZIBDISK::ReplaceUniteFile(UNITEFILE* file, std::unique_ptr<UNITEFILE>& record) {
    auto lock = Lock();
    Touch();
    if (!file || IsHeld(file)) return false;
    DIRECTORY* folder = file->Directory;
    record->Directory = folder;
    if (pieceIndex_) {
        pieceIndex_->RemoveFile(*file);
        pieceIndex_->AddFile(*record);
    }
    *std::find(allFiles_.begin(), allFiles_.end(), file) = record.get();
    for (auto& slot : folder->Files)
        if (slot.get() == file) slot.swap(record);
    // The old file is still alive, now owned by record, and the caller decides when it is freed.
    return true;
}

UNITEFILE* ZIBDISK::GetUniteFile(int32_t index) const {
    auto lock = Lock();
    if (index < 0 || static_cast<size_t>(index) >= allFiles_.size()) return nullptr;
    return allFiles_[index];
}

UNITEFILE* ZIBDISK::FindUniteFile(const std::string& name, DIRECTORY* folder) const {
    auto lock = Lock();
    return Named(FolderOr(folder)->Files, name);
}

std::string ZIBDISK::GetUniteFileName(int32_t index, DIRECTORY* folder) const {
    auto lock = Lock();
    UNITEFILE* file = At(FolderOr(folder)->Files, index);
    return file ? file->Name : std::string();
}

// The record keeps its address and its pieces, so neither allFiles_ nor the piece index has to
// change.
int ZIBDISK::MoveUniteFile(UNITEFILE* file, DIRECTORY* newFolder) {
    auto lock = Lock();
    Touch();
    auto owned = Extract(file->Directory->Files, file);
    owned->Directory = newFolder;
    newFolder->Files.push_back(std::move(owned));
    return 0;
}

std::unique_ptr<UNITEFILE> ZIBDISK::DetachUniteFile(UNITEFILE* file) {
    auto lock = Lock();
    Touch();
    if (!file || IsHeld(file)) return nullptr;
    if (pieceIndex_) pieceIndex_->RemoveFile(*file);
    allFiles_.erase(std::find(allFiles_.begin(), allFiles_.end(), file));
    return Extract(file->Directory->Files, file);
}

// Frees nothing: it removes each file below from the index and the flat list, and lowers the count
// once for each folder, the top one included.
void ZIBDISK::ForgetTree(const DIRECTORY& folder) {
    for (const auto& file : folder.Files) {
        if (pieceIndex_) pieceIndex_->RemoveFile(*file);
        allFiles_.erase(std::find(allFiles_.begin(), allFiles_.end(), file.get()));
    }
    for (const auto& child : folder.Children) ForgetTree(*child);
    --directoryCount_;
}

std::unique_ptr<DIRECTORY> ZIBDISK::DetachDirectory(DIRECTORY* folder) {
    auto lock = Lock();
    Touch();
    if (!folder || !folder->Parent || InUse(folder)) return nullptr;
    // When Current is the folder or lies below it, it moves to the parent, so that it does not
    // point into a tree that has left the disk.
    for (DIRECTORY* d = Current; d; d = d->Parent)
        if (d == folder) Current = folder->Parent;
    ForgetTree(*folder);
    return Extract(folder->Parent->Children, folder);
}

std::unique_ptr<ZIBFILE> ZIBDISK::DetachZibFile(UNITEFILE* file, const ZIBFILE* piece) {
    auto lock = Lock();
    Touch();
    PieceIndex* index = IndexFor(file);
    auto owned = Extract(file->Zibs, piece);
    // The piece's own fields tell the index what to subtract, so they have to be unchanged since
    // they were added.
    if (owned && index) index->Remove(owned->ZibIndex, owned->Name(), owned->Size);
    return owned;
}

ZIBFILE* ZIBDISK::NewZibFile(UNITEFILE* file, int32_t zibIndex, const std::string& name,
                             int64_t size) {
    auto lock = Lock();
    Touch();
    auto piece = std::make_unique<ZIBFILE>();
    piece->ZibIndex = zibIndex;
    piece->SetName(name);
    piece->Size = size;
    // Without an index nothing is lost: Index() later reads this piece from the file.
    if (PieceIndex* index = IndexFor(file)) index->Add(zibIndex, name, size);
    file->Zibs.push_back(std::move(piece));
    return file->Zibs.back().get();
}

void ZIBDISK::SetPieceSize(const UNITEFILE* file, ZIBFILE* piece, int64_t size) {
    auto lock = Lock();
    Touch();
    // Needs the old size to correct the sum, so it runs before the field is overwritten.
    if (PieceIndex* index = IndexFor(file)) index->Resize(piece->ZibIndex, piece->Size, size);
    piece->Size = size;
}

void ZIBDISK::SetParity(UNITEFILE* file, std::vector<ParityPiece> parity) {
    auto lock = Lock();
    Touch();
    PieceIndex* index = IndexFor(file);
    // The old parity leaves the index while the file still has it; the next call replaces the
    // list.
    if (index)
        for (const ParityPiece& piece : file->Parity())
            index->Remove(piece.ZibIndex, piece.Name, piece.Size);
    file->SetParity(std::move(parity));
    if (index)
        for (const ParityPiece& piece : file->Parity())
            index->Add(piece.ZibIndex, piece.Name, piece.Size);
}

// Meant for after an account is gone. With removed = 2, pieces on 3 and 5 go to 2 and 4, while
// those on 0 to 2 keep their number.
void ZIBDISK::ShiftPieceAccounts(int32_t removed) {
    auto lock = Lock();
    Touch();
    for (UNITEFILE* file : allFiles_) {
        for (auto& piece : file->Zibs)
            if (piece->ZibIndex > removed) --piece->ZibIndex;
        if (file->Parity().empty()) continue;
        // Parity() is read-only, so a copy is changed and put back.
        std::vector<ParityPiece> parity = file->Parity();
        for (auto& piece : parity)
            if (piece.ZibIndex > removed) --piece.ZibIndex;
        file->SetParity(std::move(parity));
    }
    // Rare: built again at the next question rather than moved account by account.
    pieceIndex_.reset();
}

// Builds from allFiles_ on first use, even from const methods, so callers hold the lock. The
// reference lasts until the index is reset.
const PieceIndex& ZIBDISK::Index() const {
    if (!pieceIndex_) {
        pieceIndex_ = std::make_unique<PieceIndex>();
        for (const UNITEFILE* file : allFiles_) pieceIndex_->AddFile(*file);
    }
    return *pieceIndex_;
}

// Directory alone does not prove that a file is in the disk: MakeUniteFile sets it on records that
// are not in the folder yet. Counting their pieces now would count them twice when
// ReplaceUniteFile adds the whole record.
PieceIndex* ZIBDISK::IndexFor(const UNITEFILE* file) const {
    if (!pieceIndex_ || !file->Directory) return nullptr;
    // Searched from the end, where new files are.
    const auto& files = file->Directory->Files;
    const bool inDisk = std::any_of(files.rbegin(), files.rend(),
                                    [file](const auto& held) { return held.get() == file; });
    return inDisk ? pieceIndex_.get() : nullptr;
}

PieceIndex::Holdings ZIBDISK::PiecesOn(const std::vector<int32_t>& zibIndexes) const {
    auto lock = Lock();
    PieceIndex::Holdings held;
    for (const int32_t zibIndex : zibIndexes) {
        const PieceIndex::Holdings on = Index().On(zibIndex);
        held.Pieces += on.Pieces;
        // The sum stops at the largest int64_t instead of overflowing, and the test subtracts so
        // that it cannot overflow itself.
        held.Bytes = on.Bytes > std::numeric_limits<int64_t>::max() - held.Bytes
                         ? std::numeric_limits<int64_t>::max()
                         : held.Bytes + on.Bytes;
    }
    return held;
}

bool ZIBDISK::PieceNamed(const std::vector<int32_t>& zibIndexes, std::string_view name) const {
    // The key does not depend on the disk, so it is made before the lock and serves every account.
    const uint64_t key = PieceIndex::NameKey(name);
    auto lock = Lock();
    return std::any_of(zibIndexes.begin(), zibIndexes.end(),
                       [&](int32_t zibIndex) { return Index().Named(zibIndex, key); });
}

// True when zibIndexes is empty, where PieceNamed gives false.
bool ZIBDISK::AllPiecesNamedIn(const std::vector<int32_t>& zibIndexes,
                               const std::unordered_set<uint64_t>& keys) const {
    auto lock = Lock();
    return std::all_of(zibIndexes.begin(), zibIndexes.end(),
                       [&](int32_t zibIndex) { return Index().AllNamedIn(zibIndex, keys); });
}

ZIBFILE* ZIBDISK::GetZibFile(const UNITEFILE* file, int32_t index) const {
    auto lock = Lock();
    return At(file->Zibs, index);
}

// A piece still being sent has size 0 and adds nothing.
int64_t ZIBDISK::UploadedSize(const UNITEFILE* file) const {
    auto lock = Lock();
    int64_t sum = 0;
    for (const auto& piece : file->Zibs) sum += piece->Size;
    return sum;
}

std::string SizeText(int64_t bytes) {
    // The test also catches negatives: -2048 would otherwise divide to -2.
    return std::to_string(bytes < 1024 ? 0 : bytes / 1024) + "KB";
}

std::string TrustName(int32_t trust) {
    static const char* const kNames[] = {"완전히믿음", "믿음", "잘모르겠다", "못믿음",
                                         "절대안믿음"};
    // Guards the lookup below, whose table has exactly the five entries 0 to 4.
    if (trust < 0 || trust > 4) return "장난하냐?";
    return kNames[trust];
}

}  // namespace tessra
