#pragma once

// Where a byte range of a disk file lies among its pieces.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessra {

// Length bytes from Offset within the piece at index Piece.
struct PieceSpan {
    size_t Piece = 0;
    int64_t Offset = 0;
    int64_t Length = 0;
};

// The spans, in file order, that hold length bytes of a file from offset, given the sizes of
// its pieces in file order; a range beyond the pieces' end is cut there. Empty pieces hold
// nothing and never appear.
std::vector<PieceSpan> MapRange(const std::vector<int64_t>& pieceSizes, int64_t offset,
                                int64_t length);

}  // namespace tessra
