// Writes at stream positions, inside the olefile package.
#pragma once

#include <cstdint>
#include <span>

#include "olefile/olefile.h"

namespace sifter::olefile::detail {

// Sorted, disjoint byte ranges [from, to) of a buffer.
using ByteRanges = std::vector<std::pair<int64_t, int64_t>>;

// Writes n bytes (zeros when data is null) at stream positions pos ... pos +
// n through the table: position p lies at OffsetTable[p / SectorSize] +
// p % SectorSize. Positions beyond the table's sectors have no place and
// are dropped. A sector's part that runs past the buffer is cut at its end
// (clip) or dropped whole. Bytes that fall into the ranges of `keep` are
// left as they are. Returns the number of bytes written.
int64_t writeStreamBytes(std::span<uint8_t> buffer, const STREAMOFFSETTABLE& table, int64_t pos,
                         const uint8_t* data, int64_t n, bool clip, const ByteRanges* keep = nullptr);
// The file offset of stream position p, or -1 when the table has no sector
// for it or the byte lies outside the buffer.
int64_t fileOffsetOf(std::span<const uint8_t> buffer, const STREAMOFFSETTABLE& table, int64_t p);

}  // namespace sifter::olefile::detail
