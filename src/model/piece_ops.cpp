// The disk operations that reach the servers holding the pieces. Each takes the disk lock
// only for its record work and copies what the FTP exchange needs, so that no lock is held
// while a server answers.

#include <algorithm>

#include "ftp/ftp_controler.h"
#include "model/disk.h"

namespace tessra {

namespace {

// Best effort: a server that cannot be reached keeps the file (the account cleaner
// removes such orphans later).
void DeleteRemoteFile(ZIB account, const std::string& name) {
    FTPCONTROLER ftp;
    ftp.Account = &account;
    if (ftp.Connect() == 0 && ftp.ChangeDirectory("/") == 0) ftp.DeleteFile(name);
}

// Deletes the pieces of a file that is no longer in the disk's lists, the last one first.
void DeletePieces(ZIBDISK& disk, UNITEFILE& file) {
    for (;;) {
        ZIBFILE* last = nullptr;
        {
            auto lock = disk.Lock();
            if (file.Zibs.empty()) return;
            last = file.Zibs.back().get();
        }
        disk.DeleteZibFile(&file, last);
    }
}

struct PieceOnServer {
    bool accountKnown = false;
    ZIB account;
    std::string name;
    int64_t size = 0;
};

}  // namespace

int ZIBDISK::DeleteZibFile(UNITEFILE* file, ZIBFILE* piece) {
    ZIB account;
    bool accountKnown = false;
    std::string name;
    {
        auto lock = Lock();
        if (ZIB* zib = GetZib(piece->ZibIndex)) {
            account = *zib;
            accountKnown = true;
        }
        name = piece->Name;
    }
    if (accountKnown) DeleteRemoteFile(account, name);
    auto lock = Lock();
    auto& pieces = file->Zibs;
    auto it = std::find_if(pieces.begin(), pieces.end(),
                           [piece](const std::unique_ptr<ZIBFILE>& p) { return p.get() == piece; });
    if (it != pieces.end()) pieces.erase(it);
    return 0;
}

int ZIBDISK::DeleteUniteFile(const std::string& name, DIRECTORY* folder) {
    std::unique_ptr<UNITEFILE> owned;
    {
        auto lock = Lock();
        UNITEFILE* file = FindUniteFile(name, FolderOr(folder));
        if (!file) return -1;
        owned = UnlinkFile(file);
    }
    DeletePieces(*this, *owned);
    return 0;
}

int ZIBDISK::DeleteDirectory(DIRECTORY* folder) {
    std::unique_ptr<DIRECTORY> owned;
    {
        auto lock = Lock();
        if (!folder || !folder->Parent) return -1;
        owned = UnlinkDirectory(folder);
    }
    DestroyDirectory(std::move(owned));
    return 0;
}

// The folder is out of the tree already; only its files still sit in the disk-wide list.
void ZIBDISK::DestroyDirectory(std::unique_ptr<DIRECTORY> folder) {
    for (;;) {
        std::unique_ptr<UNITEFILE> file;
        {
            auto lock = Lock();
            if (folder->Files.empty()) break;
            file = UnlinkFile(folder->Files.front().get());
        }
        DeletePieces(*this, *file);
    }
    for (;;) {
        std::unique_ptr<DIRECTORY> child;
        {
            auto lock = Lock();
            if (folder->Children.empty()) break;
            child = std::move(folder->Children.front());
            folder->Children.erase(folder->Children.begin());
        }
        DestroyDirectory(std::move(child));
    }
    auto lock = Lock();
    --directoryCount_;
}

bool ZIBDISK::CheckUniteFile(UNITEFILE* file) {
    std::vector<PieceOnServer> pieces;
    {
        auto lock = Lock();
        for (const auto& piece : file->Zibs) {
            ZIB* zib = GetZib(piece->ZibIndex);
            pieces.push_back({zib != nullptr, zib ? *zib : ZIB{}, piece->Name, piece->Size});
        }
    }
    bool allThere = true;
    FTPCONTROLER ftp;  // one connection; it logs in again only when the account changes
    for (PieceOnServer& piece : pieces) {
        ftp.Account = &piece.account;
        bool there = piece.accountKnown && ftp.Connect() == 0 && ftp.ChangeDirectory("/") == 0 &&
                     ftp.Size(piece.name) == piece.size;
        allThere = allThere && there;
    }
    return allThere;
}

}  // namespace tessra
