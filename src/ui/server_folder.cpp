#include "ui/server_folder.h"

#include <cctype>

#include "ftp/ftp_controler.h"

namespace tessra {
namespace {

// The text up to and including the next blank; further blanks are dropped.
std::string TakeField(std::string& rest) {
    size_t blank = rest.find(' ');
    std::string field = rest.substr(0, blank == std::string::npos ? rest.size() : blank + 1);
    rest.erase(0, field.size());
    rest.erase(0, rest.find_first_not_of(' '));
    return field;
}

void ListSubFolders(FTPCONTROLER& ftp, ServerEntry& entry) {
    if (ftp.ChangeDirectory(entry.Name) != 0) return;
    std::vector<std::string> lines;
    if (ftp.GetDirectory(lines) == 0) {
        for (std::string& line : lines)
            if (IsDirectoryLine(line) == 1) entry.SubFolders.push_back(line);
    }
    ftp.ChangeToParentDirectory();
}

}  // namespace

ServerEntry ParseListingLine(const std::string& line) {
    ServerEntry entry;
    entry.Name = line;
    entry.IsFolder = IsDirectoryLine(entry.Name) == 1;
    std::string rest = line;
    if (!rest.empty() && std::isdigit(static_cast<unsigned char>(rest.front()))) {
        std::string date = TakeField(rest);
        std::string time = TakeField(rest);
        std::string size = TakeField(rest);
        entry.Date = date + " " + time;
        if (!entry.IsFolder) entry.Size = size;
        return entry;
    }
    std::string fields[8];
    for (std::string& field : fields) field = TakeField(rest);
    entry.Rights = fields[0];
    entry.Size = fields[4];
    entry.Date = fields[5] + " " + fields[6] + "  " + fields[7];
    return entry;
}

int ListServerFolder(FTPCONTROLER& ftp, const std::string& path, ServerFolder& folder) {
    folder = {};
    if (ftp.Connect() != 0 || ftp.ChangeDirectory("/") != 0 || ftp.ChangeDirectory(path) != 0 ||
        ftp.GetDirectory(folder.Lines) != 0)
        return -1;
    for (const std::string& line : folder.Lines) {
        ServerEntry entry = ParseListingLine(line);
        // "." and ".." would lead the way back up out of the folder shown.
        if (entry.IsFolder && entry.Name != "." && entry.Name != "..") ListSubFolders(ftp, entry);
        folder.Entries.push_back(std::move(entry));
    }
    return 0;
}

}  // namespace tessra
