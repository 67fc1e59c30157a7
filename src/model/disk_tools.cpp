#include "model/disk_tools.h"

#include <algorithm>
#include <set>

#include "ftp/ftp_controler.h"

namespace tessra {
namespace {

std::string FoldAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Names of the pieces the disk keeps on accounts of that host and user.
std::set<std::string> PieceNamesOn(const ZIBDISK& disk, const ZIB& account) {
    auto lock = disk.Lock();
    std::set<std::string> names;
    for (int32_t i = 0; i < disk.FileCount(); ++i) {
        for (const auto& piece : disk.GetUniteFile(i)->Zibs) {
            const ZIB* zib = disk.GetZib(piece->ZibIndex);
            if (zib && zib->Host == account.Host && zib->User == account.User)
                names.insert(piece->Name);
        }
    }
    return names;
}

}  // namespace

std::vector<UNITEFILE*> FindUniteFiles(const ZIBDISK& disk, const std::string& text) {
    std::vector<UNITEFILE*> hits;
    if (text.empty()) return hits;
    const std::string wanted = FoldAscii(text);
    auto lock = disk.Lock();
    for (int32_t i = 0; i < disk.FileCount(); ++i) {
        UNITEFILE* file = disk.GetUniteFile(i);
        if (FoldAscii(file->Name).find(wanted) != std::string::npos) hits.push_back(file);
    }
    return hits;
}

bool AccountInUse(const ZIBDISK& disk, int32_t index) {
    auto lock = disk.Lock();
    for (int32_t i = 0; i < disk.FileCount(); ++i) {
        const auto& pieces = disk.GetUniteFile(i)->Zibs;
        if (std::any_of(pieces.begin(), pieces.end(),
                        [index](const auto& piece) { return piece->ZibIndex == index; }))
            return true;
    }
    return false;
}

int RemoveAccount(ZIBDISK& disk, int32_t index) {
    auto lock = disk.Lock();
    if (!disk.GetZib(index) || AccountInUse(disk, index)) return -1;
    for (int32_t i = 0; i < disk.FileCount(); ++i)
        for (auto& piece : disk.GetUniteFile(i)->Zibs)
            if (piece->ZibIndex > index) --piece->ZibIndex;
    return disk.DeleteZib(index);
}

int32_t FindAccount(const ZIBDISK& disk, const std::string& host, const std::string& user) {
    auto lock = disk.Lock();
    for (int32_t i = 0; i < disk.ServerCount(); ++i) {
        const ZIB* zib = disk.GetZib(i);
        if (zib->Host == host && zib->User == user) return i;
    }
    return -1;
}

void CleanAccount(ZIBDISK& disk, FTPCONTROLER& controler, int32_t index) {
    ZIB* account = disk.GetZib(index);
    if (!account) return;
    const std::set<std::string> keep = PieceNamesOn(disk, *account);
    controler.Account = account;
    controler.Connect();
    controler.ChangeDirectory("/");
    std::vector<std::string> lines;
    controler.GetDirectory(lines);
    for (std::string& name : lines) {
        if (controler.IsDirectory(name) != 0)
            controler.DeleteTree(name);
        else if (!keep.count(name))
            controler.DeleteFile(name);
    }
}

}  // namespace tessra
