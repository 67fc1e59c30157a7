#pragma once

// Access levels reached through the disk's passwords.

#include <cstdint>
#include <string>

#include "model/disk.h"

namespace tessra {

// "손님", "읽기가능", "쓰기가능", "관리자".
std::string LevelName(int32_t level);

// The level a disk opens with when no password guards it; Guest with NeedsLogin otherwise.
struct OpeningLevel {
    int32_t Level;
    bool NeedsLogin;
};
OpeningLevel LevelOnOpening(const ZIBDISK& disk);

// What the login's OK makes of a typed password. A wrong password is warned about and
// counted; Closes tells whether the login dialog closes with Level.
struct LoginResult {
    int32_t Level;
    bool Closes;
    bool Wrong;
};
LoginResult CheckLogin(const ZIBDISK& disk, const std::string& typed, int32_t currentLevel);

}  // namespace tessra
