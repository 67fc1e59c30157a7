// Reads any bytes as the lines of a LIST reply. Each line's entry keeps the line as listed,
// its name is the end of the line cut down as IsDirectoryLine cuts it, and its size is a
// number or none.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ftp/listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (size_t start = 0; start <= input.size();) {
        const size_t end = std::min(input.find('\n', start), input.size());
        const std::string line(input.substr(start, end - start));
        start = end + 1;
        const tessra::ListingEntry entry = tessra::ParseListingLine(line);
        if (entry.Line != line || entry.Bytes < -1) abort();
        std::string cut = line;
        const int folder = tessra::IsDirectoryLine(cut);
        if (folder != 0 && folder != 1) abort();
        if (!line.ends_with(cut)) abort();
        tessra::IsUsableName(entry.Name);
        tessra::JoinServerPath("/", entry.Name);
    }
    return 0;
}
