#pragma once

// One server folder as the disk browser shows it: its entries, and for each sub-folder the
// names of the folders inside it.

#include <string>
#include <vector>

#include "ftp/listing.h"

namespace tessra {

class FTPCONTROLER;

struct ServerEntry : ListingEntry {
    std::vector<std::string> SubFolders;  // folders: the folders inside it
};

struct ServerFolder {
    std::vector<std::string> Lines;  // the raw lines of the entries shown
    std::vector<ServerEntry> Entries;
};

// Connects as ftp's account and lists the absolute server path; each listed folder is
// entered to list its sub-folders. -1 with ftp's Status when the connection, the change of
// folder or the listing fails; a sub-folder that cannot be entered is shown without
// children.
int ListServerFolder(FTPCONTROLER& ftp, const std::string& path, ServerFolder& folder);

}  // namespace tessra
