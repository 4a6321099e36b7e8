// Opens a compound file the way the cleaner does (the whole file in memory)
// or the way the scanner does (its head and the file behind it), by the
// input's size, walks the directory and reads every stream, by chain and by
// offset table.
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>

#include "olefile/olefile.h"

namespace {

using namespace sifter;
using namespace sifter::olefile;

// Reading every stream of a file whose entries share one long chain costs
// entries times the file's size; the walk stops after a few times the
// input's size in sectors walked, as the engine's own reads are bounded in
// proportion to the file, so that an input costs what its size does.
int64_t ReadBudget(size_t size) { return 8 * int64_t(size) + (int64_t(64) << 10); }

void Walk(const OLEFILE& f, size_t size) {
  int64_t budget = ReadBudget(size);
  // A lookup answers the first entry of a path and type: entries that share
  // both (thousands in a directory of copies) are looked up once, by their
  // case-folded path and type in a hash set (an ordered set compared the
  // long shared prefixes of sibling paths at every step).
  std::unordered_set<std::string> looked;
  looked.reserve(f.Directory.size());
  std::string key;
  for (const DirectoryRef& e : f.Directory) {
    if (budget <= 0) break;
    // Every entry is found again by its own path, and no stream is longer
    // than its entry says.
    const std::string path = f.PathOf(*e);
    key.resize(path.size() + 1);
    key[0] = char(e->Header.ObjectType);
    for (size_t i = 0; i < path.size(); ++i) {
      const char c = path[i];
      key[i + 1] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    if (looked.insert(key).second) {
      const DirectoryRef found = f.findDirectoryByPath(path, "", e->Header.ObjectType);
      if (!found || found->Index > e->Index) __builtin_trap();
    }
    int64_t cost = 0;
    auto bytes = f.readStream(e->Index, &cost);
    if (bytes && bytes->size() > e->Header.SizeLow) __builtin_trap();
    budget -= cost + int64_t(path.size()) + 1;
    auto table = f.GetStreamOffsetTable(*e);
    if (!table) continue;
    const int64_t n = int64_t(table->OffsetTable.size()) * table->SectorSize;
    if (n > budget) continue;
    budget -= n;
    Bytes buf(static_cast<size_t>(n));
    (void)f.ReadStreamDataToBuffer(*table, buf);
  }
  (void)f.GetChainOffsetTable(0, false);
  (void)f.GetChainOffsetTable(0, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  common::MemoryReaderAt reader(common::ByteView(data, size));
  Bytes bytes(data, data + (size % 2 ? size : std::min<size_t>(size, 4096)));
  if (auto f = NewOLEFile(bytes, size % 2 ? nullptr : &reader, int64_t(size), false)) Walk(*f, size);
  return 0;
}
