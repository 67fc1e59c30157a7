// Writes the seed disk files of the fuzz target: make_fuzz_corpus fuzz/corpus

#include <iostream>
#include <string>

#include "model/disk.h"

namespace {

using tessra::TDateTime;
using tessra::ZIBDISK;

// Adds account 0 with trust 0 and account 1 with trust 4. Both quotas exceed a signed 32-bit
// integer, and 5 << 32 (21474836480) an unsigned one too.
void Accounts(ZIBDISK& disk) {
    const TDateTime registered = TDateTime::FromParts(2004, 1, 2, 23, 59, 58);
    for (int32_t trust : {0, 4}) {
        tessra::ZIB* zib = disk.AddZib();
        zib->Host = trust ? "127.0.0.1:2121" : "ftp.example.org";
        zib->User = "user" + std::to_string(trust);
        zib->Password = "pw";
        zib->Trust = trust;
        zib->Quota = trust ? 3000000000 : (int64_t{5} << 32);
        zib->RegisterDate = registered;
    }
}

// Needs the accounts added first, since the pieces name them by index, 0 and 1.
void Tree(ZIBDISK& disk) {
    tessra::DIRECTORY* docs = disk.NewDirectory("docs");
    tessra::DIRECTORY* deep = disk.NewDirectory("깊은", docs);
    // Falls before 30 December 1899, day zero of Delphi's TDateTime.
    deep->MakeDate = deep->ChangeDate = TDateTime::FromParts(1899, 12, 29, 12, 0, 0);
    tessra::UNITEFILE* big = disk.NewUniteFile("big.bin", "/home/u/big.bin", 3000000000, "", deep);
    // The piece sizes add up to the file's: 2999999999 + 1 = 3000000000. The first piece lies on
    // account 1, so piece order and account order differ.
    disk.NewZibFile(big, 1, "big.bin00.ZIB", 2999999999);
    disk.NewZibFile(big, 0, "big.bin10.ZIB", 1);
    tessra::UNITEFILE* small = disk.NewUniteFile("a b.txt", "", 5, "about\r\n", docs);
    disk.NewZibFile(small, 0, "a b.txt00.ZIB", 5);
    disk.NewUniteFile("empty", "", 0, "", nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_fuzz_corpus FOLDER\n";
        return 2;
    }
    const std::string dir = argv[1];
    const TDateTime made = TDateTime::FromParts(2003, 5, 12, 15, 4, 0);

    ZIBDISK empty;
    empty.MakeDate = empty.Root()->MakeDate = empty.Root()->ChangeDate = made;
    empty.Save(dir + "/empty.TSD");

    ZIBDISK full;
    full.MakeDate = made;
    Accounts(full);
    Tree(full);
    full.Save(dir + "/full.TSD");

    // The same disk goes on with its accounts and tree, so these changes must follow the save of
    // full.TSD or they would end up in it.
    full.Kind = tessra::ReadOnlyCopy;
    full.Label = "배포";
    full.MasterPassword = "master";
    full.ReadPassword = "read";
    full.WritePassword = "write";
    full.Save(dir + "/copy.TSD");
    return 0;
}
