/*
 * Turns a byte range into per-piece spans by laying the pieces end to end; whatever reaches past
 * the last piece is dropped.
 */
#include "mount/piece_map.h"

#include <algorithm>

namespace tessra {

std::vector<PieceSpan> MapRange(const std::vector<int64_t>& pieceSizes, int64_t offset,
                                int64_t length) {
    std::vector<PieceSpan> spans;
    int64_t start = 0;
    const int64_t end = offset + length;
    for (size_t i = 0; i < pieceSizes.size() && start < end; ++i) {
        const int64_t pieceEnd = start + pieceSizes[i];
        const int64_t from = std::max(offset, start);
        const int64_t to = std::min(end, pieceEnd);
        // Sizes 10 and 10 with offset 8, length 4 give {0, 8, 2} and {1, 0, 2}; empty overlaps add
        // nothing.
        if (from < to) spans.push_back({i, from - start, to - from});
        start = pieceEnd;
    }
    return spans;
}

}  // namespace tessra
