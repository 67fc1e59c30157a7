#include "storage/piece_names.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "ftp/server_account.h"

namespace tessra {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

DiskPieceNames::DiskPieceNames(const ZIBDISK& disk, const ZIB& account) {
    std::vector<ZIB> accounts;
    {
        auto lock = disk.Lock();
        for (int32_t i = 0; i < disk.ServerCount(); ++i) accounts.push_back(*disk.GetZib(i));
    }
    // Name look-ups happen without the disk lock.
    std::vector<bool> same(accounts.size());
    for (size_t i = 0; i < accounts.size(); ++i) same[i] = SameServerAccount(accounts[i], account);
    auto lock = disk.Lock();
    for (int32_t i = 0; i < disk.FileCount(); ++i)
        for (const auto& piece : disk.GetUniteFile(i)->Zibs) {
            const auto index = static_cast<size_t>(piece->ZibIndex);
            if (piece->ZibIndex >= 0 && index < same.size() && same[index]) Add(piece->Name);
        }
}

bool DiskPieceNames::Contains(const std::string& name) const {
    return lowered_.count(Lower(name)) > 0;
}

void DiskPieceNames::Add(const std::string& name) {
    lowered_.insert(Lower(name));
}

}  // namespace tessra
