#pragma once

// Work on the whole disk that the account tools and the file search share.

#include <string>
#include <vector>

#include "model/disk.h"

namespace tessra {

// Files of the disk-wide list whose name contains text, both decoded (UTF-8 or CP949) and
// with A-Z folded to a-z; an empty text finds nothing.
std::vector<UNITEFILE*> FindUniteFiles(const ZIBDISK& disk, const std::string& text);

// Whether a piece of the disk is stored on the account at index.
bool AccountInUse(const ZIBDISK& disk, int32_t index);

// Removes an unused account, keeping every piece pointed at its own account; -1 when a
// piece or a running job uses the account, or there is none at index.
int RemoveAccount(ZIBDISK& disk, int32_t index);

}  // namespace tessra
