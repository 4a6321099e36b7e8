// Opens a compound file the way the cleaner does (the whole file in memory)
// and the way the scanner does (its head and the file behind it), walks the
// directory and reads every stream, by chain and by offset table.
#include <cstdint>
#include <cstring>

#include "olefile/olefile.h"

namespace {

using namespace sifter;
using namespace sifter::olefile;

// Reading every stream of a file whose entries share one long chain costs
// entries times the file's size; the walk stops after this many bytes of
// sectors walked.
constexpr int64_t kReadBudget = int64_t(256) << 20;

void Walk(const OLEFILE& f) {
  int64_t budget = kReadBudget;
  for (const DirectoryRef& e : f.Directory) {
    if (budget <= 0) break;
    // Every entry is found again by its own path, and no stream is longer
    // than its entry says.
    if (!f.findDirectoryByPath(f.PathOf(*e), "", e->Header.ObjectType)) __builtin_trap();
    int64_t cost = 0;
    auto bytes = f.readStream(e->Index, &cost);
    if (bytes && bytes->size() > e->Header.SizeLow) __builtin_trap();
    if (bytes != f.GetStream(e->Index)) __builtin_trap();
    budget -= 2 * cost + 1;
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
  Bytes whole(data, data + size);
  if (auto f = NewOLEFile(whole, nullptr, int64_t(size), false)) Walk(*f);
  Bytes head(data, data + std::min<size_t>(size, 4096));
  common::MemoryReaderAt reader(common::ByteView(data, size));
  if (auto f = NewOLEFile(head, &reader, int64_t(size), false)) Walk(*f);
  return 0;
}
