#pragma once

// One server folder as the disk browser shows it: its listing lines, cut into columns, and
// for each sub-folder the names of the folders inside it.

#include <string>
#include <vector>

namespace tessra {

class FTPCONTROLER;

struct ServerEntry {
    std::string Name;  // raw bytes, as the server listed it
    bool IsFolder = false;
    std::string Size;                     // the size field as listed
    std::string Date;                     // month, day and time or year
    std::string Rights;                   // the permission field
    std::vector<std::string> SubFolders;  // folders: the folders inside it
};

// Cuts one LIST line. A long line (permissions, links, owner, group, size, month, day, time
// or year, name) gives its fields each with the blank behind it; a DOS line its date, time
// and size.
ServerEntry ParseListingLine(const std::string& line);

struct ServerFolder {
    std::vector<std::string> Lines;
    std::vector<ServerEntry> Entries;
};

// Connects as ftp's account, changes to "/" and then to path, and lists it; then enters each
// listed folder to list its sub-folders and comes back. -1 with ftp's Status when the
// connection, the change of folder or the listing fails; a sub-folder that cannot be
// entered is shown without children.
int ListServerFolder(FTPCONTROLER& ftp, const std::string& path, ServerFolder& folder);

}  // namespace tessra
