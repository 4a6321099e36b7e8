// The shell link reader on a Windows-written link and on the costliest links
// an attacker can make within the reader's 1 MiB: the time of one parse and
// the peak memory it takes.
#include <cstring>
#include <string>

#include "bench/bench.h"
#include "linkshell/linkshell.h"

namespace sifter::bench {
namespace {

using common::Bytes;

void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

Bytes header() {
  Bytes h(76, 0);
  h[0] = 0x4C;
  std::memcpy(h.data() + 4, linkshell::LNK_CLSID.data(), 16);
  return h;
}

// Header, then blocks made by `fill` up to the reader's limit, then the terminal.
template <class Fill>
Bytes hostile(Fill fill) {
  Bytes b = header();
  fill(b, size_t(linkshell::kMaxLinkBytes) - b.size() - 8);
  put32(b, 0);
  b.resize(size_t(linkshell::kMaxLinkBytes), 0);
  return b;
}

void parseAndReport(const std::string& what, const Bytes& file, int rounds) {
  common::MemoryReaderAt reader(common::View(file));
  common::ByteView head(file.data(), std::min<size_t>(file.size(), 4096));
  size_t items = 0;
  double s = Seconds([&] {
    for (int i = 0; i < rounds; ++i) {
      auto link = linkshell::ParseShellLink(head, reader, int64_t(file.size()));
      if (!link) std::abort();
      items = link->EXTRA_DATA.Blocks.size();
      for (const auto& b : link->EXTRA_DATA.Blocks)
        if (auto* v = std::get_if<linkshell::VistaAndAboveIDListDataBlock>(&b.ContentInterface))
          items += v->IDList.size();
        else if (auto* p = std::get_if<linkshell::PropertyStoreDataBlock>(&b.ContentInterface))
          items += p->PropertyStoreList.size();
    }
  });
  Report(what + " parse", s / rounds * 1e6, "us");
  Report(what + " records", double(items), "records");
  Report(what + " peak RSS", PeakRssMiB(), "MiB");
}

Bytes fixture(const std::string& name) {
  std::string path = std::string(QUILLON_SOURCE_DIR) + "/sifter/linkshell/testdata/" + name;
  FILE* f = std::fopen(path.c_str(), "rb");
  Bytes b;
  if (!f) return b;
  int c;
  while ((c = std::fgetc(f)) != EOF) b.push_back(uint8_t(c));
  std::fclose(f);
  return b;
}

}  // namespace

QUILLON_BENCH(linkshell_windows_link,
              "the shell-link reader on a Windows-written 1,220-byte link") {
  Bytes link = fixture("word_embedded.lnk");
  if (link.empty()) return;
  parseAndReport("Windows-written 1220-byte link", link, 20000);
}

// One Vista ID list block of 3-byte shell items filling the whole limit.
QUILLON_BENCH(linkshell_tiny_items,
              "the shell-link reader on 1 MiB of 3-byte shell items") {
  Bytes file = hostile([](Bytes& b, size_t room) {
    size_t n = (room - 8) / 3;
    put32(b, uint32_t(8 + n * 3));
    put32(b, linkshell::kVistaAndAboveIDListBlock);
    for (size_t i = 0; i < n; ++i) b.insert(b.end(), {3, 0, 0});
  });
  parseAndReport("1 MiB of 3-byte items", file, 5);
}

// 8-byte blocks of an unknown kind filling the whole limit.
QUILLON_BENCH(linkshell_tiny_blocks,
              "the shell-link reader on 1 MiB of 8-byte extra-data blocks") {
  Bytes file = hostile([](Bytes& b, size_t room) {
    for (size_t i = 0; i < room / 8; ++i) {
      put32(b, 8);
      put32(b, 0xA000000A);
    }
  });
  parseAndReport("1 MiB of 8-byte blocks", file, 5);
}

// Property storages of one 9-byte record each, the worst a property block holds.
QUILLON_BENCH(linkshell_tiny_properties,
              "the shell-link reader on property storages of one 9-byte record each") {
  Bytes file = hostile([](Bytes& b, size_t room) {
    put32(b, uint32_t(room));
    put32(b, linkshell::kPropertyStoreBlock);
    size_t used = 8;
    while (used + 24 + 13 + 4 + 4 <= room) {
      put32(b, 24 + 13);
      put32(b, 0x53505331);
      b.insert(b.end(), 16, 0x11);
      put32(b, 13);
      put32(b, 1);
      b.push_back(0);
      put32(b, 0x1F);
      used += 24 + 13;
    }
    put32(b, 0);
    b.resize(b.size() + (room - used - 4), 0);
  });
  parseAndReport("1 MiB of property storages", file, 5);
}

}  // namespace sifter::bench
