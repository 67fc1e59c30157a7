#pragma once

// Server listings: LIST lines cut into their fields, and walks over a server's folder tree.
// Names stay raw bytes, as the server sent them.

#include <cstdint>
#include <functional>
#include <string>

namespace tessra {

class FTPCONTROLER;

// Cuts a raw LIST line (Unix or DOS style) down to the entry's name, keeping blanks inside
// the name. 1 for a folder, 0 for a file.
int IsDirectoryLine(std::string& line);

struct ListingEntry {
    std::string Line;  // as listed
    std::string Name;
    bool IsFolder = false;
    // The fields as listed, each with the blank behind it.
    std::string Rights;  // the permission field (Unix lines)
    std::string Owner;   // Unix lines: the user owning the entry
    std::string Group;   // Unix lines: its group
    std::string Size;    // the size field (empty for a DOS folder)
    std::string Date;    // month, day and time or year; DOS: date and time
    int64_t Bytes = -1;  // the size field as a number; -1 when it is none
};

ListingEntry ParseListingLine(const std::string& line);

// An MLSD line (RFC 3659): facts, each "name=value;", one blank, then the name exactly. Its
// type and size as the server knows them; the folder itself and its parent come as "." and
// "..". Date: the modification time as "yyyy-mm-dd hh:nn" (UTC); Rights, Owner and Group from
// the UNIX facts where the server gives them.
ListingEntry ParseMachineListingLine(const std::string& line);

// Whether a FEAT reply offers MLSD (its "MLST" line names the facts MLSD lists).
bool OffersMachineListing(const std::string& featReply);

// Whether a listed name may be entered, fetched or deleted: not empty, not "." or "..",
// without "/", "\\" or NUL, which would name something else than the entry listed, without
// CR or LF, which would end a command, and no longer than a file name can be (255 bytes).
bool IsUsableName(const std::string& name);

// folder + "/" + name for absolute server paths, without doubling the slash of "/".
std::string JoinServerPath(const std::string& folder, const std::string& name);

enum class WalkStep { Go, Skip, Stop };

// What a walk does with each entry. Unset members mean Go (and nothing to report).
struct ServerWalk {
    // A file in folder; the connection is in folder. Skip and Go both go on.
    std::function<WalkStep(const std::string& folder, const ListingEntry& file)> File;
    // A sub-folder of folder, before it is entered; Skip leaves it out.
    std::function<WalkStep(const std::string& folder, const ListingEntry& sub)> Enter;
    // After a sub-folder's contents; the connection is back in folder.
    std::function<WalkStep(const std::string& folder, const ListingEntry& sub)> Leave;
    // A folder that could not be entered or listed, or an entry whose name cannot be used,
    // with the reason; the walk goes on without it.
    std::function<void(const std::string& path, const std::string& reason)> Failed;
};

// A walk fails when folders nest deeper than this below its start, or when its listings
// together hold more entries or bytes than these: a server may list without end.
constexpr int kWalkDepth = 64;
constexpr int64_t kWalkEntries = 100'000;
constexpr int64_t kWalkBytes = 16 * 1024 * 1024;

// Walks the tree below the absolute server path start, entering every folder by its
// absolute path, so that a folder that cannot be entered is never taken for another.
// -1 when start cannot be entered or listed, the connection is lost, or the walk reaches
// one of its caps (ftp's Status tells why); otherwise 0, also after a Stop.
int WalkServerTree(FTPCONTROLER& ftp, const std::string& start, const ServerWalk& walk);

// What a server folder holds, from its listings.
// a + b for sizes of 0 or more, INT64_MAX where that would overflow.
int64_t SaturatingAdd(int64_t a, int64_t b);

struct ServerTreeSize {
    int64_t Bytes = 0;  // files whose size is known; at most INT64_MAX, whatever they claim
    int32_t Files = 0;
    int32_t Folders = 0;
    int32_t UnknownSizes = 0;  // files counted without a size: neither LIST nor SIZE gave one
    int32_t Skipped = 0;       // folders that could not be entered or listed, unusable names
};

// Sizes come from the LIST lines; SIZE only for a file whose line gives none. -1 as the walk.
int MeasureServerTree(FTPCONTROLER& ftp, const std::string& start, ServerTreeSize& size);

}  // namespace tessra
