// Reads in order, 128 KiB at a time, that test the read-ahead of a 7,000,000-byte file in
// pieces of 1,000,000, 1,500,000 and 4,500,000 bytes, through the mount and without it.
#pragma once

#include <algorithm>
#include <cstdint>

namespace tessra::test {

constexpr int64_t kRunFileSize = 7000000;
constexpr int64_t kRunPieceSizes[] = {1000000, 1500000, 4500000};
constexpr int64_t kRunBlock = 128 << 10;

struct ReadRun {
    int64_t From;
    int64_t To;  // read in order in blocks of kRunBlock
};

constexpr ReadRun kReadRuns[] = {
    {0, 2 << 20},        // the read-ahead runs on beyond
    {100000, 3000000},   // back behind it, on across the pieces' boundaries
    {5000000, 5500000},  // on within what it holds or soon will
    {6900000, 7000100},  // far on, to the end and over it
    {7000000, 7000100},  // nothing beyond the end
};

// What a read of length bytes at at gives of the file.
inline int64_t BytesOfRunRead(int64_t at, int64_t length) {
    return std::clamp<int64_t>(kRunFileSize - at, 0, length);
}

}  // namespace tessra::test
