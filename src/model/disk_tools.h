#pragma once

// Work on the whole disk that the account tools and the file search share.

#include <string>
#include <vector>

#include "model/disk.h"

namespace tessra {

class FTPCONTROLER;

// Files of the disk-wide list whose name contains text, with A-Z folded to a-z; an empty
// text finds nothing.
std::vector<UNITEFILE*> FindUniteFiles(const ZIBDISK& disk, const std::string& text);

// Whether a piece of the disk is stored on the account at index.
bool AccountInUse(const ZIBDISK& disk, int32_t index);

// Removes an unused account, keeping every piece pointed at its own account; -1 when the
// account is in use or there is none at index.
int RemoveAccount(ZIBDISK& disk, int32_t index);

// The index of the account with exactly that host and user, or -1.
int32_t FindAccount(const ZIBDISK& disk, const std::string& host, const std::string& user);

// Empties "/" of the account at index of everything that no piece of the disk names for an
// account of the same host and user: folders with their contents, and every other file.
void CleanAccount(ZIBDISK& disk, FTPCONTROLER& controler, int32_t index);

}  // namespace tessra
