#include "storage/cleaner.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

#include "ftp/ftp_controler.h"
#include "ftp/ftp_session.h"
#include "ftp/listing.h"

namespace tessra {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

HostAndPort Address(const ZIB& account) {
    try {
        HostAndPort where = SplitHost(account.Host);
        where.Host = Lower(where.Host);
        return where;
    } catch (const Poco::Exception&) {
        return {Lower(account.Host), 0};  // a bad port: compared as written
    }
}

// Names of the pieces the disk keeps on the same server account.
std::set<std::string> PieceNamesOn(const ZIBDISK& disk, const ZIB& account) {
    auto lock = disk.Lock();
    std::set<std::string> names;
    for (int32_t i = 0; i < disk.FileCount(); ++i) {
        for (const auto& piece : disk.GetUniteFile(i)->Zibs) {
            const ZIB* zib = disk.GetZib(piece->ZibIndex);
            if (zib && SameServerAccount(*zib, account)) names.insert(piece->Name);
        }
    }
    return names;
}

}  // namespace

bool SameServerAccount(const ZIB& a, const ZIB& b) {
    const HostAndPort x = Address(a);
    const HostAndPort y = Address(b);
    return x.Host == y.Host && x.Port == y.Port && a.User == b.User;
}

CleanResult CleanAccount(const ZIBDISK& disk, FTPCONTROLER& ftp, int32_t index) {
    CleanResult result;
    {
        auto lock = disk.Lock();
        const ZIB* zib = disk.GetZib(index);
        if (!zib) {
            result.Reason = "계정없음";
            return result;
        }
        ftp.Account = *zib;
    }
    std::vector<std::string> lines;
    if (ftp.Connect() != 0 || ftp.ChangeDirectory("/") != 0 || ftp.GetDirectory(lines) != 0) {
        result.Reason = ftp.Status;
        return result;
    }
    const std::set<std::string> keep = PieceNamesOn(disk, ftp.Account);
    for (const std::string& line : lines) {
        const ListingEntry entry = ParseListingLine(line);
        if (!IsUsableName(entry.Name) || keep.count(entry.Name)) continue;
        const int deleted =
            entry.IsFolder ? ftp.DeleteTree(entry.Name) : ftp.DeleteFile(entry.Name);
        ++(deleted == 0 ? result.Deleted : result.Failed);
        if (!ftp.IsConnected()) {
            result.Reason = ftp.Status;
            return result;
        }
    }
    result.Cleaned = true;
    return result;
}

}  // namespace tessra
