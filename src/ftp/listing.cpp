/*
 * Turns raw listing lines into entries and walks a server's folder tree with them. The parsers
 * work on text alone, one for LIST lines in Unix or DOS style and one for MLSD facts, and both
 * fill the same entry type. The walk goes depth first over one connection: it changes into a
 * folder, lists it, hands the entries to the caller's callbacks, and returns to the parent after
 * each sub-folder, so callbacks may use plain names. Flags and running totals shared by the whole
 * recursion decide when it ends. Measuring a tree is such a walk with counting callbacks.
 */
#include "ftp/listing.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <vector>

#include "ftp/ftp_controler.h"
#include "model/text.h"

namespace tessra {
namespace {

// A line without a blank is left whole, so a line with too few fields ends up with its last word
// as the name. Runs of blanks go with the word, since LIST pads its columns.
void CutWord(std::string& line) {
    size_t blank = line.find(' ');
    line.erase(0, blank == std::string::npos ? 0 : blank + 1);
    line.erase(0, line.find_first_not_of(' '));
}

// The text up to and including the next blank; further blanks are dropped.
std::string TakeField(std::string& rest) {
    size_t blank = rest.find(' ');
    std::string field = rest.substr(0, blank == std::string::npos ? rest.size() : blank + 1);
    rest.erase(0, field.size());
    rest.erase(0, rest.find_first_not_of(' '));
    return field;
}

// The cast matters: isdigit is undefined for a negative char, which a raw byte above 127 can be.
bool IsDosLine(const std::string& line) {
    return !line.empty() && std::isdigit(static_cast<unsigned char>(line.front()));
}

// Takes the digits before the first blank and accepts them only when they are the whole word:
// "4096 " gives 4096, while "8, " (a device number), an empty field, a negative number or one
// beyond int64_t gives -1.
int64_t BytesOf(const std::string& field) {
    const std::string digits = field.substr(0, field.find(' '));
    int64_t value = -1;
    const char* end = digits.data() + digits.size();
    auto [stop, error] = std::from_chars(digits.data(), end, value);
    return error == std::errc() && stop == end && value >= 0 ? value : -1;
}

// Calling an empty std::function would throw, so an unset callback counts as Go.
WalkStep Call(const std::function<WalkStep(const std::string&, const ListingEntry&)>& step,
              const std::string& folder, const ListingEntry& entry) {
    return step ? step(folder, entry) : WalkStep::Go;
}

class Walker {
  public:
    Walker(FTPCONTROLER& ftp, const ServerWalk& walk) : ftp_(ftp), walk_(walk) {}

    // -1 when the folder cannot be entered or listed. depth: how far below the start.
    int Folder(const std::string& path, int depth) {
        // The start has depth 0, so 64 levels below it are still walked and the 65th ends the
        // walk.
        if (depth > kWalkDepth)
            return Exceed("folders nest deeper than " + std::to_string(kWalkDepth) + " levels at " +
                          path);
        std::vector<ListingEntry> entries;
        // The order matters: ListEntries takes no path and lists the folder the connection is in.
        if (ftp_.ChangeDirectory(path) != 0 || ftp_.ListEntries(entries) != 0) return -1;
        // The totals run over the whole walk and never shrink on the way back up, which also
        // bounds the listings held by all open recursion levels together.
        entries_ += static_cast<int64_t>(entries.size());
        for (const ListingEntry& entry : entries) bytes_ += static_cast<int64_t>(entry.Line.size());
        // A folder allowed a longer listing is allowed as long a walk.
        const int64_t most = std::max<int64_t>(kWalkEntries, ftp_.ListingEntries());
        const int64_t cap = std::max<int64_t>(kWalkBytes, ftp_.ListingBytes());
        if (entries_ > most || bytes_ > cap)
            return Exceed("the folders list more than " + std::to_string(most) + " entries or " +
                          std::to_string(cap >> 20) + " MiB");
        for (const ListingEntry& entry : entries) {
            // Left out silently, before the name check, which would report them as failures.
            // Entering "." or ".." would also send the walk round in circles or above its start.
            if (entry.Name.empty() || entry.Name == "." || entry.Name == "..") continue;
            if (!IsUsableName(entry.Name)) {
                Report(JoinServerPath(path, entry.Name),
                       "허용되지 않는 이름입니다 (" + entry.Name + ")");
                continue;
            }
            if (!entry.IsFolder) {
                if (Call(walk_.File, path, entry) == WalkStep::Stop) return Stop();
                // The callback may have used the connection itself, so a loss is looked for before
                // the next entry.
                if (!ftp_.IsConnected()) return Lose();
                continue;
            }
            const WalkStep step = Call(walk_.Enter, path, entry);
            if (step == WalkStep::Stop) return Stop();
            if (step == WalkStep::Skip) continue;
            const std::string sub = JoinServerPath(path, entry.Name);
            const bool walked = Folder(sub, depth + 1) == 0;
            // 0 here only unwinds the recursion: the flags carry the real result, and checking
            // them first keeps each parent from reporting the same end again as a failed folder of
            // its own.
            if (lost_ || stopped_ || exceeded_) return 0;
            if (!walked) Report(sub, ftp_.Status());
            // Back for the rest of this folder, whatever the sub-folder's walk left.
            if (ftp_.ChangeDirectory(path) != 0) return -1;
            if (walked && Call(walk_.Leave, path, entry) == WalkStep::Stop) return Stop();
        }
        return 0;
    }

    // Lost the connection or reached a cap: the walk as a whole failed.
    bool Failed() const { return lost_ || exceeded_; }

  private:
    // Sets the outcome along with the flag, and nothing is sent to the server while the recursion
    // unwinds, so the reason stays for the caller to read.
    int Exceed(const std::string& reason) {
        exceeded_ = true;
        ftp_.SetOutcome(Outcome::Failed(Fault::Broken, Operation::Walk, reason));
        return -1;
    }
    int Lose() {
        lost_ = true;
        return -1;
    }
    int Stop() {
        stopped_ = true;
        return 0;
    }
    // Notes a lost connection even when no Failed callback is set, so that the loss fails the
    // whole walk and not just this folder.
    void Report(const std::string& path, const std::string& reason) {
        if (!ftp_.IsConnected()) lost_ = true;
        if (walk_.Failed) walk_.Failed(path, reason);
    }

    FTPCONTROLER& ftp_;
    const ServerWalk& walk_;
    bool stopped_ = false;
    bool lost_ = false;
    bool exceeded_ = false;
    int64_t entries_ = 0;
    int64_t bytes_ = 0;
};

// An octal mode ("0644") as LIST shows it ("-rw-r--r-- "); empty when it is none.
std::string RightsOf(const std::string& octal, bool folder) {
    unsigned mode = 0;
    const char* end = octal.data() + octal.size();
    auto [stop, error] = std::from_chars(octal.data(), end, mode, 8);
    if (error != std::errc() || stop != end) return "";
    std::string rights = folder ? "d" : "-";
    for (int shift = 6; shift >= 0; shift -= 3)
        for (int bit = 2; bit >= 0; --bit)
            rights += mode >> (shift + bit) & 1 ? "rwx"[2 - bit] : '-';
    return rights + " ";
}

}  // namespace

// Compares against most - a because a + b could itself overflow, which is undefined for signed
// numbers; most - a cannot while a is 0 or more.
int64_t SaturatingAdd(int64_t a, int64_t b) {
    const int64_t most = std::numeric_limits<int64_t>::max();
    return b > most - a ? most : a + b;
}

int IsDirectoryLine(std::string& line) {
    // The style is told by the first word (DOS lines begin with the date), not by the
    // owner column, so that numeric owners as vsftpd lists them keep their names right.
    if (IsDosLine(line)) {
        CutWord(line);  // date
        CutWord(line);  // time
        // Must be read before the next cut removes the word.
        bool folder = line.starts_with("<DIR>");
        CutWord(line);  // "<DIR>" or the size
        return folder ? 1 : 0;
    }
    bool folder = !line.empty() && line.front() == 'd';
    // Rights, links, owner, group, size, month, day, and time or year: "drwxr-xr-x 2 ann users
    // 4096 May 3 10:15 my docs" leaves "my docs".
    for (int word = 0; word < 8; ++word) CutWord(line);
    return folder ? 1 : 0;
}

ListingEntry ParseListingLine(const std::string& line) {
    ListingEntry entry;
    entry.Line = line;
    entry.Name = line;
    // Cuts entry.Name down in place, while the fields below are taken from a second copy of the
    // line.
    entry.IsFolder = IsDirectoryLine(entry.Name) == 1;
    std::string rest = line;
    if (IsDosLine(rest)) {
        std::string date = TakeField(rest);
        std::string time = TakeField(rest);
        std::string size = TakeField(rest);
        entry.Date = date + " " + time;
        if (!entry.IsFolder) entry.Size = size;
    } else {
        std::string fields[8];
        // A short line leaves the later fields empty. The link count, fields[1], is not kept.
        for (std::string& field : fields) field = TakeField(rest);
        entry.Rights = fields[0];
        entry.Owner = fields[2];
        entry.Group = fields[3];
        entry.Size = fields[4];
        entry.Date = fields[5] + " " + fields[6] + "  " + fields[7];
    }
    entry.Bytes = BytesOf(entry.Size);
    return entry;
}

ListingEntry ParseMachineListingLine(const std::string& line) {
    ListingEntry entry;
    entry.Line = line;
    const size_t blank = line.find(' ');
    // The empty name makes the walk pass over the entry.
    if (blank == std::string::npos) return entry;  // no name
    entry.Name = line.substr(blank + 1);
    std::string facts = line.substr(0, blank);
    std::string mode;
    for (size_t start = 0; start < facts.size();) {
        size_t end = facts.find(';', start);
        if (end == std::string::npos) end = facts.size();
        const std::string fact = facts.substr(start, end - start);
        start = end + 1;
        const size_t equals = fact.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = AsciiLower(fact.substr(0, equals));
        const std::string value = fact.substr(equals + 1);
        if (name == "type") {
            const std::string type = AsciiLower(value);
            entry.IsFolder = type == "dir" || type == "cdir" || type == "pdir";
            if (type == "cdir") entry.Name = ".";
            if (type == "pdir") entry.Name = "..";
        } else if (name == "size") {
            entry.Size = value;
            entry.Bytes = BytesOf(value);
        } else if (name == "unix.mode") {
            mode = value;
        } else if (name == "unix.owner" || (name == "unix.uid" && entry.Owner.empty())) {
            entry.Owner = value + " ";
        } else if (name == "unix.group" || (name == "unix.gid" && entry.Group.empty())) {
            entry.Group = value + " ";
        } else if (name == "modify" && value.size() >= 12) {
            entry.Date = value.substr(0, 4) + "-" + value.substr(4, 2) + "-" + value.substr(6, 2) +
                         " " + value.substr(8, 2) + ":" + value.substr(10, 2);
        }
    }
    // Done after the loop, as facts come in any order and the type may follow the size or the
    // mode.
    if (entry.IsFolder) {
        entry.Size.clear();
        entry.Bytes = -1;
    }
    if (!mode.empty()) entry.Rights = RightsOf(mode, entry.IsFolder);
    return entry;
}

bool OffersMachineListing(const std::string& featReply) {
    size_t start = 0;
    while (start < featReply.size()) {
        size_t end = featReply.find('\n', start);
        if (end == std::string::npos) end = featReply.size();
        std::string line = featReply.substr(start, end - start);
        start = end + 1;
        line.erase(0, line.find_first_not_of(' '));
        // Compares the whole first word, without the facts or a CR behind it: " MLST type*;size*;"
        // gives "mlst".
        const std::string word = AsciiLower(line.substr(0, line.find_first_of(" \r")));
        if (word == "mlst" || word == "mlsd") return true;
    }
    return false;
}

bool IsUsableName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= kLongestName &&
           name.find_first_of(std::string("/\\\0\r\n", 5)) == std::string::npos;
}

std::string JoinServerPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

int WalkServerTree(FTPCONTROLER& ftp, const std::string& start, const ServerWalk& walk) {
    Walker walker(ftp, walk);
    // Both checks are needed: a loss or a cap met in a sub-folder comes back from the outer call
    // as 0 and shows only in Failed().
    if (walker.Folder(start, 0) != 0 || walker.Failed()) return -1;
    return 0;
}

// Adds to what size already holds, and after a failure leaves the counts reached so far. A folder
// is counted before it is entered, so one that cannot be listed is in both Folders and Skipped.
int MeasureServerTree(FTPCONTROLER& ftp, const std::string& start, ServerTreeSize& size) {
    ServerWalk walk;
    walk.File = [&](const std::string&, const ListingEntry& file) {
        // The bare name is enough for SIZE because the walk is in the file's folder at this point.
        int64_t bytes = file.Bytes >= 0 ? file.Bytes : ftp.Size(file.Name);
        if (bytes >= 0)
            size.Bytes = SaturatingAdd(size.Bytes, bytes);
        else
            ++size.UnknownSizes;
        ++size.Files;
        return WalkStep::Go;
    };
    walk.Enter = [&](const std::string&, const ListingEntry&) {
        ++size.Folders;
        return WalkStep::Go;
    };
    walk.Failed = [&](const std::string&, const std::string&) { ++size.Skipped; };
    return WalkServerTree(ftp, start, walk);
}

}  // namespace tessra
