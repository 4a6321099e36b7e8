// Fuzz target: an archive in memory, listed, every member looked up by name
// and read, through the whole-member convenience and through the stream in
// small pieces; then the repair walk on its own. What the members inflate to
// is bounded in proportion to the input (besides the bounds below, which are
// per member): thousands of small members that each inflate to the bound
// would cost seconds however small the archive.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ooxmlZip/ooxmlZip.h"

using namespace sifter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bounds small enough that every input runs in milliseconds.
  static const bool limited = [] {
    ooxmlZip::Limits l;
    l.MaxMemberSize = 1 << 20;
    l.RatioFreeSize = 256 << 10;
    ooxmlZip::SetLimits(l);
    return true;
  }();
  (void)limited;

  common::MemoryReaderAt src(common::ByteView(data, size));
  auto zip = ooxmlZip::NewReader(src, int64_t(size));
  if (zip) {
    (void)ooxmlZip::MembersOverlap(*zip);
    std::vector<uint8_t> piece(333);
    size_t streamed = 0;
    int64_t inflate = 64 * int64_t(size) + (int64_t(1) << 20);
    // The first member of each name, ASCII case folded, as a walk of the
    // list finds it.
    std::unordered_map<std::string, const ooxmlZip::File*> firsts;
    for (const ooxmlZip::File& g : zip->File) firsts.emplace(common::ToLower(g.Name), &g);
    for (const ooxmlZip::File& f : zip->File) {
      // The name index answers what a walk of the list would.
      const ooxmlZip::File* first = firsts.at(common::ToLower(f.Name));
      if (zip->Find(f.Name) != first) __builtin_trap();
      const std::vector<const ooxmlZip::File*> all = zip->FindAll(common::ToLower(f.Name));
      if (all.empty() || all.front() != first) __builtin_trap();
      (void)f.IsDir();
      (void)f.Mode();
      (void)f.BaseName();
      (void)f.Size();
      (void)f.DataOffset();
      // A local header not at the directory's offset is found only near it.
      if (auto at = f.LocalHeaderOffset();
          at && (*at - f.HeaderOffset() > ooxmlZip::File::kHeaderSearch ||
                 f.HeaderOffset() - *at > ooxmlZip::File::kHeaderSearch))
        __builtin_trap();
      // A member is read while what it says it inflates to (never less than
      // it gives) fits what the input may inflate to.
      const int64_t declared = std::max<int64_t>(f.Size(), 0);
      if (declared > inflate) continue;
      inflate -= declared + 1;
      (void)f.ReadAll();
      if (streamed >= 8 || declared > inflate) continue;
      inflate -= declared;
      ++streamed;
      auto s = f.Open();
      if (!s) continue;
      for (int i = 0; i < 100000; ++i) {
        auto n = (*s)->Read(piece.data(), piece.size());
        if (!n || *n == 0) break;
      }
      (*s)->Close();
    }
  }
  (void)ooxmlZip::repairZip(src, int64_t(size));
  return 0;
}
