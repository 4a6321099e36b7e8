// Writes at stream positions, inside the olefile package.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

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

// Whether a name's UTF-16 units (at most 32) are `name` as the reader
// makes them UTF-8.
bool NameIs(const uint16_t* units, size_t n, std::string_view name);

// The links and kind of an entry, as the reader takes them.
struct EntryLinks {
  uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
  uint8_t type = kDirEmpty;
};

// The directory as one removal edits it: the entries it changed, each a
// copy of the whole record made when first written; every other entry is
// read as the last removal wrote it, else as the model holds it. A removal
// changes a handful of entries, and a copy of a directory of 150,000 would
// cost more than the rest of the clean.
class DirectoryEdit {
 public:
  explicit DirectoryEdit(const OLEFILE& file) : file_(file) {}
  size_t size() const { return file_.Directory.size(); }
  EntryLinks links(uint32_t i) const;
  // The whole record as it stands in the edit.
  DIRECTORYHEADER header(uint32_t i) const;
  // The record of entry i (below size()) to change; it stays where it is
  // while the edit lives.
  DIRECTORYHEADER& edit(uint32_t i);
  // The changed records, handed over (the edit is spent).
  EditedEntries Take() { return std::move(changed_); }

 private:
  const OLEFILE& file_;
  EditedEntries changed_;
};

}  // namespace sifter::olefile::detail
