#pragma once

// Accounts from another FTP client's site list: FileZilla's sitemanager.xml (Servers, Server
// entries with Host, Port, Protocol, Logontype, User, Pass, Name, in Folders that nest).

#include <string>
#include <vector>

#include "model/disk.h"

namespace tessra {

// Why a site cannot become an account as it stands.
enum class SiteProblem {
    None,
    NoPassword,          // not stored, or under the other client's master password
    UnsupportedProtocol  // SFTP, implicit TLS and the like
};

struct ImportedSite {
    std::string Name;  // folders and the site's name, "work/ftp one"
    ZIB Account;       // Host ("ftpes://" for explicit TLS, ":port" unless 21), User, Password
    SiteProblem Problem = SiteProblem::None;
};

// Every site the file lists, in its order. Throws std::runtime_error when the text is not
// such a file.
std::vector<ImportedSite> ReadSiteManager(const std::string& xml);
// The file, read whole (a cap keeps a wrong choice from filling the memory).
std::vector<ImportedSite> ReadSiteManagerFile(const std::string& path);

}  // namespace tessra
