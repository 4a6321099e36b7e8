// A small compound file (MS-CFB) writer for tests and benchmarks: builds a
// file from a tree of storages and streams, with the geometry a test needs
// (sector size, DIFAT sectors for a large FAT, sectors shuffled so that chains
// are not contiguous), and reports where each part landed so that a test can
// damage exactly one field. Files it writes are checked against
// python3-olefile by the olefile tests; the engine never uses it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "common/common.h"

namespace sifter::testing {

// Turns a tree of named nodes into the bytes of a compound file. The caller nests streams in
// storages and passes the root with its options to BuildCfb, which flattens the tree into
// directory entries, allots sectors in logical order, and only then fixes their physical places.
// Chains, contents, directory and header are written after that, because they all store physical
// sector numbers. The same numbers go back through CfbLayout, whose offset helpers turn them into
// positions in the returned bytes.
struct CfbNode {
  std::string name;  // UTF-8
  bool storage = false;
  std::vector<uint8_t> data;
  std::vector<CfbNode> children;

  static CfbNode Stream(std::string n, std::vector<uint8_t> d) {
    CfbNode x;
    x.name = std::move(n);
    x.data = std::move(d);
    return x;
  }
  static CfbNode Storage(std::string n, std::vector<CfbNode> kids) {
    CfbNode x;
    x.name = std::move(n);
    x.storage = true;
    x.children = std::move(kids);
    return x;
  }
};

// A stream shorter than `cutoff` goes into the mini stream, and one of exactly `cutoff` bytes
// already gets sectors of its own. `seed` matters only with `shuffle`.
struct CfbOptions {
  int sectorShift = 9;  // 9: version 3, 12: version 4
  uint32_t cutoff = 4096;
  bool shuffle = false;  // scatter every sector after the FAT and DIFAT sectors
  uint32_t seed = 1;
};

// Sector numbers here are physical once BuildCfb returns. Paths are the map keys, so siblings need
// distinct names.
struct CfbLayout {
  int64_t sectorSize = 0;
  std::vector<uint32_t> fatSectors, difatSectors, dirSectors, miniFatSectors, miniStreamSectors;
  // Path below the root ("Macros/VBA/dir"; "" for the root) to its entry
  // number and, for streams held in the FAT, their sectors in chain order.
  std::map<std::string, uint32_t> entry;
  std::map<std::string, std::vector<uint32_t>> chain;
  std::map<std::string, uint32_t> miniStart;  // first mini sector of small streams
  // The header fills one whole sector-sized block, so sector 0 starts at 512 or 4096.
  int64_t SectorOffset(uint32_t n) const { return (int64_t(n) + 1) * sectorSize; }
  // With 512-byte sectors, entry 5 lies at byte 640 of the directory: the second directory sector,
  // offset 128.
  int64_t EntryOffset(uint32_t index) const {
    return SectorOffset(dirSectors[index * 128 / size_t(sectorSize)]) + (index * 128) % sectorSize;
  }
};

namespace cfbdetail {

// A directory entry in the making. `node` points into the caller's tree; the links are entry
// numbers, with 0xFFFFFFFF for none. `start` counts mini sectors for a small stream and sectors
// for a large one, and keeps the end-of-chain value for an empty stream.
struct Flat {
  const CfbNode* node;
  std::string path;
  uint32_t left = 0xFFFFFFFF, right = 0xFFFFFFFF, child = 0xFFFFFFFF;
  uint32_t start = 0xFFFFFFFE, size = 0;
};

inline std::vector<uint8_t> utf16(const std::string& s) { return common::EncodeUTF16LE(s); }

// MS-CFB order of siblings: shorter names first, then by upper-case text.
inline bool nameLess(const CfbNode* a, const CfbNode* b) {
  // Length is measured in UTF-16, as UTF-8 byte counts would misplace names outside ASCII.
  auto ua = utf16(a->name), ub = utf16(b->name);
  if (ua.size() != ub.size()) return ua.size() < ub.size();
  return common::ToUpper(a->name) < common::ToUpper(b->name);
}

// Makes the middle of the sorted half-open range the subtree's root and recurses into both halves,
// so ids {1, 2, 3} give 2 with children 1 and 3. An empty range gives the "no entry" value. `ids`
// must already be in nameLess order, or lookups by name would take wrong turns.
inline uint32_t balanced(std::vector<Flat>& flat, const std::vector<uint32_t>& ids, size_t lo, size_t hi) {
  if (lo >= hi) return 0xFFFFFFFF;
  size_t mid = (lo + hi) / 2;
  uint32_t id = ids[mid];
  flat[id].left = balanced(flat, ids, lo, mid);
  flat[id].right = balanced(flat, ids, mid + 1, hi);
  return id;
}

}  // namespace cfbdetail

// The root's own name is ignored and its children are walked even if it isn't marked as a storage.
// `out` may be null.
inline std::vector<uint8_t> BuildCfb(const CfbNode& root, const CfbOptions& opt = {}, CfbLayout* out = nullptr) {
  using cfbdetail::Flat;
  const int64_t S = int64_t(1) << opt.sectorShift;
  const uint32_t perSector = uint32_t(S / 4);
  CfbLayout lay;
  lay.sectorSize = S;

  // Entries in breadth-first order, the root first.
  std::vector<Flat> flat{{&root, ""}};
  // `flat` is its own work queue and grows inside this loop, so entries are reached by index: a
  // reference would dangle after push_back.
  for (size_t i = 0; i < flat.size(); ++i) {
    const CfbNode* n = flat[i].node;
    if (i && !n->storage) continue;
    std::vector<const CfbNode*> kids;
    for (const CfbNode& c : n->children) kids.push_back(&c);
    std::sort(kids.begin(), kids.end(), cfbdetail::nameLess);
    std::vector<uint32_t> ids;
    for (const CfbNode* c : kids) {
      ids.push_back(uint32_t(flat.size()));
      flat.push_back({c, flat[i].path.empty() ? c->name : flat[i].path + "/" + c->name});
    }
    flat[i].child = cfbdetail::balanced(flat, ids, 0, ids.size());
  }
  for (size_t i = 0; i < flat.size(); ++i) lay.entry[flat[i].path] = uint32_t(i);

  // Logical sectors: directory, MiniFAT, mini stream, then the large streams.
  std::vector<std::vector<uint32_t>*> chains;
  uint32_t logical = 0;
  // Rounds up to whole sectors: at 512 bytes each, 513 bytes take two and 0 bytes take none.
  auto take = [&](std::vector<uint32_t>& v, int64_t bytes) {
    for (int64_t b = 0; b < bytes; b += S) v.push_back(logical++);
  };
  take(lay.dirSectors, int64_t(flat.size()) * 128);
  uint32_t miniCount = 0;
  for (size_t i = 1; i < flat.size(); ++i) {
    const CfbNode* n = flat[i].node;
    if (n->storage) continue;
    flat[i].size = uint32_t(n->data.size());
    // Empty streams take no mini sector. Others round up to 64-byte units, so 100 bytes take two.
    if (!n->data.empty() && n->data.size() < opt.cutoff) {
      flat[i].start = miniCount;
      lay.miniStart[flat[i].path] = miniCount;
      miniCount += uint32_t((n->data.size() + 63) / 64);
    }
  }
  take(lay.miniFatSectors, int64_t(miniCount) * 4);
  take(lay.miniStreamSectors, int64_t(miniCount) * 64);
  for (size_t i = 1; i < flat.size(); ++i) {
    const CfbNode* n = flat[i].node;
    if (n->storage || n->data.size() < opt.cutoff) continue;
    take(lay.chain[flat[i].path], int64_t(n->data.size()));
  }
  const uint32_t data = logical;
  uint32_t fat = 1, difat = 0;
  // The FAT must also cover its own and the DIFAT's sectors, so both counts grow until they
  // suffice. With 128 entries per sector, 127 data sectors fit one FAT sector, while 128 need two.
  while (true) {
    uint32_t need = (data + fat + difat + perSector - 1) / perSector;
    // The header lists 109 FAT sectors; each DIFAT sector lists perSector - 1 more and keeps its
    // last slot for a link.
    uint32_t needDifat = need > 109 ? (need - 109 + perSector - 2) / (perSector - 1) : 0;
    if (need <= fat && needDifat <= difat) break;
    fat = std::max(fat, need);
    difat = std::max(difat, needDifat);
  }
  // Physical numbers: FAT sectors, DIFAT sectors, then the data sectors,
  // in order or shuffled.
  const uint32_t base = fat + difat;
  std::vector<uint32_t> place(data);
  std::iota(place.begin(), place.end(), base);
  // A seeded generator makes the scatter repeatable. Its low bits, which have short periods, are
  // shifted away.
  if (opt.shuffle) {
    uint32_t x = opt.seed;
    for (size_t i = place.size(); i > 1; --i) {
      x = x * 1103515245u + 12345u;
      std::swap(place[i - 1], place[(x >> 8) % i]);
    }
  }
  // Must run exactly once per list and before `link`, since it reads the values as logical
  // numbers.
  auto relocate = [&](std::vector<uint32_t>& v) {
    for (uint32_t& s : v) s = place[s];
  };
  relocate(lay.dirSectors);
  relocate(lay.miniFatSectors);
  relocate(lay.miniStreamSectors);
  for (auto& [path, v] : lay.chain) relocate(v);
  for (uint32_t i = 0; i < fat; ++i) lay.fatSectors.push_back(i);
  for (uint32_t i = 0; i < difat; ++i) lay.difatSectors.push_back(fat + i);

  const uint32_t total = base + data;
  std::vector<uint8_t> file(size_t((int64_t(total) + 1) * S), 0);
  auto at = [&](uint32_t sector) { return file.data() + (int64_t(sector) + 1) * S; };

  std::vector<uint32_t> table(size_t(fat) * perSector, 0xFFFFFFFF);
  for (uint32_t s : lay.fatSectors) table[s] = 0xFFFFFFFD;
  for (uint32_t s : lay.difatSectors) table[s] = 0xFFFFFFFC;
  // Each sector's slot names its successor: {7, 3, 9} sets table[7] = 3, table[3] = 9 and table[9]
  // to end of chain.
  auto link = [&](const std::vector<uint32_t>& v) {
    for (size_t i = 0; i < v.size(); ++i) table[v[i]] = i + 1 < v.size() ? v[i + 1] : 0xFFFFFFFE;
  };
  link(lay.dirSectors);
  link(lay.miniFatSectors);
  link(lay.miniStreamSectors);
  for (auto& [path, v] : lay.chain) link(v);
  for (uint32_t i = 0; i < fat; ++i)
    for (uint32_t k = 0; k < perSector; ++k) common::PutLE32(at(lay.fatSectors[i]) + 4 * k, table[i * perSector + k]);

  // MiniFAT and mini stream.
  std::vector<uint8_t> mini(size_t(miniCount) * 64, 0), minifat(lay.miniFatSectors.size() * size_t(S), 0xFF);
  for (size_t i = 1; i < flat.size(); ++i) {
    const CfbNode* n = flat[i].node;
    if (n->storage || n->data.empty() || n->data.size() >= opt.cutoff) continue;
    std::copy(n->data.begin(), n->data.end(), mini.begin() + int64_t(flat[i].start) * 64);
    uint32_t k = uint32_t((n->data.size() + 63) / 64);
    // A small stream's mini sectors are consecutive: 130 bytes starting at 5 give 5 to 6, 6 to 7,
    // then the end.
    for (uint32_t j = 0; j < k; ++j)
      common::PutLE32(minifat.data() + 4 * (flat[i].start + j), j + 1 < k ? flat[i].start + j + 1 : 0xFFFFFFFE);
  }
  // Slice i goes to the i-th sector of the chain, wherever that lies; a short last slice leaves
  // the zeros behind it.
  auto spread = [&](const std::vector<uint32_t>& sectors, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < sectors.size(); ++i) {
      size_t from = i * size_t(S), n = std::min(size_t(S), bytes.size() - std::min(bytes.size(), from));
      std::copy_n(bytes.begin() + int64_t(from), n, at(sectors[i]));
    }
  };
  spread(lay.miniFatSectors, minifat);
  spread(lay.miniStreamSectors, mini);
  for (size_t i = 1; i < flat.size(); ++i) {
    const CfbNode* n = flat[i].node;
    if (n->storage || n->data.size() < opt.cutoff) continue;
    flat[i].start = lay.chain[flat[i].path][0];
    spread(lay.chain[flat[i].path], n->data);
  }
  // The root entry's start and size describe the mini stream as a whole.
  flat[0].start = miniCount ? lay.miniStreamSectors[0] : 0xFFFFFFFE;
  flat[0].size = miniCount * 64;

  // Directory.
  std::vector<uint8_t> dir(lay.dirSectors.size() * size_t(S), 0);
  // Slots beyond the last entry stay unused, but their links must still say "none", because zero
  // would name the root.
  for (size_t off = 0; off < dir.size(); off += 128) {
    common::PutLE32(&dir[off + 68], 0xFFFFFFFF);
    common::PutLE32(&dir[off + 72], 0xFFFFFFFF);
    common::PutLE32(&dir[off + 76], 0xFFFFFFFF);
  }
  for (size_t i = 0; i < flat.size(); ++i) {
    uint8_t* e = &dir[i * 128];
    auto name = cfbdetail::utf16(i ? flat[i].node->name : "Root Entry");
    // Cutting to 31 UTF-16 units leaves room for the terminator in the 64-byte field. The stored
    // length counts it: "dir" gives 8.
    name.resize(std::min<size_t>(name.size(), 62));
    std::copy(name.begin(), name.end(), e);
    common::PutLE16(e + 64, uint16_t(name.size() + 2));
    e[66] = i == 0 ? 5 : (flat[i].node->storage ? 1 : 2);
    e[67] = 1;
    common::PutLE32(e + 68, flat[i].left);
    common::PutLE32(e + 72, flat[i].right);
    common::PutLE32(e + 76, flat[i].child);
    common::PutLE32(e + 116, flat[i].node->storage && i ? 0 : flat[i].start);
    common::PutLE32(e + 120, flat[i].size);
  }
  spread(lay.dirSectors, dir);

  // DIFAT sectors, then the header.
  std::vector<uint32_t> difatList(lay.fatSectors.begin() + std::min<size_t>(109, fat), lay.fatSectors.end());
  // Continues where the header's list stops: with 512-byte sectors, the second DIFAT sector begins
  // at FAT sector 236.
  for (uint32_t d = 0; d < difat; ++d) {
    uint8_t* p = at(lay.difatSectors[d]);
    for (uint32_t k = 0; k + 1 < perSector; ++k) {
      size_t idx = size_t(d) * (perSector - 1) + k;
      common::PutLE32(p + 4 * k, idx < difatList.size() ? difatList[idx] : 0xFFFFFFFF);
    }
    common::PutLE32(p + 4 * (perSector - 1), d + 1 < difat ? lay.difatSectors[d + 1] : 0xFFFFFFFE);
  }
  static const uint8_t sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(sig, sig + 8, file.begin());
  common::PutLE16(&file[24], 0x003E);
  common::PutLE16(&file[26], opt.sectorShift == 12 ? 4 : 3);
  common::PutLE16(&file[28], 0xFFFE);
  common::PutLE16(&file[30], uint16_t(opt.sectorShift));
  // The mini sector size as a power of two, which must agree with the 64s used above.
  common::PutLE16(&file[32], 6);
  // Version 3 requires zero here; only version 4 records the directory's sector count.
  common::PutLE32(&file[40], opt.sectorShift == 12 ? uint32_t(lay.dirSectors.size()) : 0);
  common::PutLE32(&file[44], fat);
  common::PutLE32(&file[48], lay.dirSectors[0]);
  common::PutLE32(&file[56], opt.cutoff);
  common::PutLE32(&file[60], miniCount ? lay.miniFatSectors[0] : 0xFFFFFFFE);
  common::PutLE32(&file[64], uint32_t(lay.miniFatSectors.size()));
  common::PutLE32(&file[68], difat ? lay.difatSectors[0] : 0xFFFFFFFE);
  common::PutLE32(&file[72], difat);
  for (uint32_t i = 0; i < 109; ++i) common::PutLE32(&file[76 + 4 * i], i < fat ? lay.fatSectors[i] : 0xFFFFFFFF);
  // Moved out last, as the header fields above still read it.
  if (out) *out = std::move(lay);
  return file;
}

}  // namespace sifter::testing
