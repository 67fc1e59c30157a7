/*
 * Fills a ServerFolder by one walk of the server tree, cut off two levels down, with a single
 * callback collecting the entries of the folder asked for.
 */
#include "ui/server_folder.h"

#include "ftp/ftp_controler.h"

namespace tessra {

int ListServerFolder(FTPCONTROLER& ftp, const std::string& path, ServerFolder& folder) {
    folder = {};
    if (ftp.Connect() != 0) return -1;
    auto shown = [&](const ListingEntry& entry) {
        folder.Lines.push_back(entry.Line);
        folder.Entries.push_back(ServerEntry{entry, {}});
    };
    ServerWalk walk;
    walk.File = [&](const std::string& in, const ListingEntry& file) {
        if (in == path) shown(file);
        return WalkStep::Go;
    };
    // Two levels: the folder's own entries, and the folders inside each of its folders.
    walk.Enter = [&](const std::string& in, const ListingEntry& sub) {
        if (in == path) {
            shown(sub);
            return WalkStep::Go;
        }
        // The walk reports a folder's contents right after entering it, so the last entry added is
        // the parent.
        folder.Entries.back().SubFolders.push_back(sub.Name);
        return WalkStep::Skip;
    };
    return WalkServerTree(ftp, path, walk);
}

}  // namespace tessra
