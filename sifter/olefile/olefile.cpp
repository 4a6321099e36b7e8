// The compound file reader: header, DIFAT, FAT and MiniFAT, the directory
// walk, chains and streams (MS-CFB).
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "olefile/olefile.h"

namespace sifter::olefile {

namespace {

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr int64_t kEntrySize = 128;

bool isEndValue(uint32_t v) { return v == kFATSector || v == kEndOfChain || v == kFreeSector; }

// The largest buffer the model allocates in one piece; also keeps sizes
// within what a 32-bit size_t can hold.
constexpr int64_t kMaxBuffer = int64_t(std::numeric_limits<int32_t>::max());

OLEHEADER decodeHeader(const uint8_t* p) {
  OLEHEADER h;
  std::memcpy(h.AbSig.data(), p, 8);
  std::memcpy(h.Clid.data(), p + 8, 16);
  h.MinorVersion = common::LE16(p + 24);
  h.MajorVersion = common::LE16(p + 26);
  h.ByteOrder = common::LE16(p + 28);
  h.SectorShift = common::LE16(p + 30);
  h.MiniSectorShift = common::LE16(p + 32);
  h.Reserved = common::LE16(p + 34);
  h.Reserved2 = common::LE32(p + 36);
  h.NumDirSectors = common::LE32(p + 40);
  h.NumFATSectors = common::LE32(p + 44);
  h.FirstDirSectorLocation = common::LE32(p + 48);
  h.TransSigNum = common::LE32(p + 52);
  h.MiniStreamCutoffSize = common::LE32(p + 56);
  h.FirstMiniFATSectorLocation = common::LE32(p + 60);
  h.NumMiniFatSectors = common::LE32(p + 64);
  h.FirstDIFATSectorLocation = common::LE32(p + 68);
  h.NumDIFATSectors = common::LE32(p + 72);
  for (size_t i = 0; i < 109; ++i) h.DiFAT[i] = common::LE32(p + 76 + 4 * i);
  return h;
}

void appendU32s(ByteView bytes, std::vector<uint32_t>& out) {
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) out.push_back(common::LE32(bytes.data() + i));
}

DIRECTORY newDirectory(ByteView bytes, int32_t index) {
  DIRECTORY d;
  const uint8_t* p = bytes.data();
  std::memcpy(d.data.data(), p, 128);
  DIRECTORYHEADER& h = d.Header;
  bool ended = false;
  for (size_t i = 0; i < 32; ++i) {
    uint16_t u = common::LE16(p + 2 * i);
    if (u == 0) ended = true;
    h.AB[i] = ended ? 0 : u;
  }
  h.CB = common::LE16(p + 64);
  h.ObjectType = p[66];
  h.Flags = p[67];
  h.SidLeftSib = common::LE32(p + 68);
  h.SidRightSib = common::LE32(p + 72);
  h.SidChild = common::LE32(p + 76);
  std::memcpy(h.ClsId.data(), p + 80, 16);
  h.UserFlags = common::LE32(p + 96);
  h.CreateTime = common::LE64(p + 100);
  h.ModifyTime = common::LE64(p + 108);
  h.SectStart = common::LE32(p + 116);
  h.SizeLow = common::LE32(p + 120);
  h.SizeHigh = common::LE32(p + 124);
  size_t n = 0;
  bool ascii = true;
  for (; n < 32 && h.AB[n] != 0; ++n)
    if (h.AB[n] >= 0x80) ascii = false;
  if (ascii) {
    // Most names: each unit is its own byte of UTF-8.
    d.Name.resize(n);
    for (size_t i = 0; i < n; ++i) d.Name[i] = char(h.AB[i]);
  } else {
    uint8_t units[64];
    for (size_t i = 0; i < n; ++i) common::PutLE16(units + 2 * i, h.AB[i]);
    d.Name = *common::Unicode2String(ByteView(units, 2 * n));
  }
  d.Index = index;
  return d;
}

// ASCII case folding, as the engine's ToLower does it.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
int compareFolded(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  // Equal bytes fold alike: the prefix two paths share (most of the paths
  // of siblings) is passed eight bytes at a time.
  size_t i = 0;
  while (i + 8 <= n && std::memcmp(a.data() + i, b.data() + i, 8) == 0) i += 8;
  for (; i < n; ++i) {
    unsigned char x = (unsigned char)fold(a[i]), y = (unsigned char)fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}
bool startsWithFolded(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && compareFolded(s.substr(0, prefix.size()), prefix) == 0;
}

}  // namespace

// The sectors of one chain, in order.
struct OLEFILE::ChainWalk {
  std::vector<uint32_t> sectors;
  bool outOfRange = false;  // a sector number lies beyond its table
};

int64_t OLEFILE::fileSectors() const { return (FileSize + MainSectorSize - 1) / MainSectorSize; }

// A chain ends at an end value or at a link it has followed before (the
// links read, not the start sector, are remembered: A -> B -> A reads A, B,
// A). It also ends after as many sectors as the file, or the mini stream,
// can hold (plus the one repeat the rule above allows): beyond that a chain
// can only repeat sectors or run past the end of the file, where sectors read
// as zeros, so a declared size or a long table never sizes a buffer.
OLEFILE::ChainWalk OLEFILE::walkChain(uint32_t start, bool mini) const {
  const std::vector<uint32_t>& table = mini ? MiniFAT : FAT;
  const int64_t size = mini ? MiniSectorSize : MainSectorSize;
  const int64_t held = mini ? (int64_t(ministream.size()) + size - 1) / size : fileSectors();
  const size_t bound = size_t(std::min<int64_t>(held + 1, int64_t(table.size()) + 1));
  std::vector<uint32_t>& marks = mini ? miniFatMarks_ : fatMarks_;
  if (marks.size() != table.size()) marks.assign(table.size(), 0);
  if (++walkNumber_ == 0) {
    std::fill(fatMarks_.begin(), fatMarks_.end(), 0);
    std::fill(miniFatMarks_.begin(), miniFatMarks_.end(), 0);
    walkNumber_ = 1;
  }
  const uint32_t walk = walkNumber_;
  ChainWalk w;
  uint32_t cur = start;
  while (!isEndValue(cur)) {
    if (cur >= table.size()) {
      w.outOfRange = true;
      break;
    }
    if (w.sectors.size() >= bound) break;
    w.sectors.push_back(cur);
    const uint32_t next = table[cur];
    if (next < table.size()) {
      if (marks[next] == walk) break;
      marks[next] = walk;
    }
    cur = next;
  }
  return w;
}

std::optional<ByteView> OLEFILE::readFileBytes(int64_t offset, int64_t count, Bytes& scratch) const {
  if (count < 0 || count > kMaxBuffer) return std::nullopt;
  if (offset + count <= int64_t(Data.size())) return ByteView(Data.data() + offset, size_t(count));
  if (offset >= FileSize) {
    scratch.assign(size_t(count), 0);
    return ByteView(scratch);
  }
  // A sector that runs past the end of the file is read as far as the file
  // goes and padded with zeros (a truncated file still shows what it holds).
  // Without an open file the bytes come from Data when it is the whole file.
  const bool whole = int64_t(Data.size()) >= FileSize;
  if (!Reader && !whole) return std::nullopt;
  const int64_t have = std::min(count, FileSize - offset);
  scratch.assign(size_t(count), 0);
  if (Reader) {
    auto got = Reader->ReadAt(offset, scratch.data(), size_t(have));
    if (!got) return std::nullopt;
  } else {
    std::memcpy(scratch.data(), Data.data() + offset, size_t(have));
  }
  return ByteView(scratch);
}

std::optional<ByteView> OLEFILE::readMainSectors(uint32_t n, int64_t byteCount, Bytes& scratch) const {
  return readFileBytes(mainSectorOffset(n), byteCount, scratch);
}

std::optional<ByteView> OLEFILE::readMainSector(uint32_t n, Bytes& scratch) const {
  return readMainSectors(n, MainSectorSize, scratch);
}

ByteView OLEFILE::readMiniSectors(uint32_t c, int64_t byteCount, Bytes& scratch) const {
  const int64_t p = int64_t(c) * MiniSectorSize;
  const int64_t have = int64_t(ministream.size());
  if (p + byteCount <= have) return ByteView(ministream.data() + p, size_t(byteCount));
  scratch.assign(size_t(byteCount), 0);
  if (p < have) std::memcpy(scratch.data(), ministream.data() + p, size_t(have - p));
  return ByteView(scratch);
}

ByteView OLEFILE::readMiniSector(uint32_t c, Bytes& scratch) const {
  return readMiniSectors(c, MiniSectorSize, scratch);
}

Result<Bytes> OLEFILE::readChain(uint32_t start, bool mini, int64_t limit, int64_t* cost) const {
  const int64_t size = mini ? MiniSectorSize : MainSectorSize;
  ChainWalk w = walkChain(start, mini);
  if (w.outOfRange) return Fail("readFat out of range");
  if (w.sectors.empty()) return Fail("read chain size is 0");
  const int64_t total = int64_t(w.sectors.size()) * size;
  if (cost) *cost += total;
  const int64_t want = std::min(total, limit);
  if (want > kMaxBuffer) return Fail("stream too large");
  Bytes out(size_t(want), 0);
  Bytes scratch;
  // One read per run of consecutive sectors. From the first sector that
  // cannot be read on, the result stays zero, as for a truncated file; a run
  // that cannot be read whole is tried sector by sector to find it.
  std::vector<BlockInfo> runs;
  for (size_t i = 0; i < w.sectors.size(); ++i) {
    if (i && w.sectors[i] == w.sectors[i - 1] + 1)
      runs.back().readSize += size;
    else
      runs.push_back({w.sectors[i], size});
  }
  int64_t pos = 0;
  for (const BlockInfo& run : runs) {
    if (pos >= want) break;
    const int64_t count = std::min(run.readSize, want - pos);
    if (mini) {
      ByteView bytes = readMiniSectors(run.startSector, count, scratch);
      std::memcpy(out.data() + pos, bytes.data(), size_t(count));
    } else if (auto got = readMainSectors(run.startSector, count, scratch)) {
      std::memcpy(out.data() + pos, got->data(), size_t(count));
    } else {
      for (int64_t done = 0; done < count; done += size) {
        const int64_t n = std::min(size, count - done);
        auto one = readMainSectors(uint32_t(run.startSector + done / size), n, scratch);
        if (!one) return out;
        std::memcpy(out.data() + pos + done, one->data(), size_t(n));
      }
    }
    pos += count;
  }
  return out;
}

Result<Bytes> OLEFILE::_readChain(uint32_t startSector, bool mini) const {
  return readChain(startSector, mini, std::numeric_limits<int64_t>::max(), nullptr);
}

std::vector<int64_t> OLEFILE::GetChainOffsetTable(uint32_t startSector, bool mini) const {
  std::vector<int64_t> offsets;
  if (mini && MiniStreamOffsetTable.empty()) return offsets;
  ChainWalk w = walkChain(startSector, mini);
  offsets.reserve(w.sectors.size());
  for (uint32_t s : w.sectors) {
    if (!mini) {
      offsets.push_back(mainSectorOffset(s));
      continue;
    }
    const int64_t p = int64_t(s) * MiniSectorSize;
    const int64_t q = p / MainSectorSize;
    if (q >= int64_t(MiniStreamOffsetTable.size())) break;
    offsets.push_back(MiniStreamOffsetTable[size_t(q)] + p % MainSectorSize);
  }
  return offsets;
}

std::optional<Bytes> OLEFILE::readStream(int64_t index, int64_t* cost) const {
  if (index < 0 || index >= int64_t(Directory.size())) return std::nullopt;
  const DIRECTORYHEADER& h = Directory[size_t(index)]->Header;
  const bool mini = h.SizeLow < Header.MiniStreamCutoffSize;
  try {
    auto bytes = readChain(h.SectStart, mini, int64_t(h.SizeLow), cost);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<Bytes> OLEFILE::GetStream(int64_t index) const { return readStream(index, nullptr); }

Result<STREAMOFFSETTABLE> OLEFILE::GetStreamOffsetTable(const DIRECTORY& entry) const {
  const DIRECTORYHEADER& h = entry.Header;
  if (h.SizeLow == 0) return Fail("directory size is zero, skip get GetStreamOffsetTable");
  STREAMOFFSETTABLE t;
  if (h.SizeLow < Header.MiniStreamCutoffSize) {
    t.OffsetTable = GetChainOffsetTable(h.SectStart, true);
    t.SectorSize = MiniSectorSize;
  } else {
    t.OffsetTable = GetChainOffsetTable(h.SectStart, false);
    t.SectorSize = MainSectorSize;
  }
  if (t.OffsetTable.empty()) return Fail("offset table is nil");
  return t;
}

Error OLEFILE::ReadStreamDataToBuffer(const STREAMOFFSETTABLE& table, std::span<uint8_t> buffer) const {
  const int64_t size = table.SectorSize;
  if (size <= 0) return Fail("invalid sector size");
  if (int64_t(buffer.size()) / size < int64_t(table.OffsetTable.size()))
    return Fail("buffer smaller than the stream's sectors");
  common::MemoryReaderAt memory(ByteView(Data.data(), Data.size()));
  common::ReaderAt* source = Reader ? Reader : &memory;
  Error first;
  const auto& offs = table.OffsetTable;
  for (size_t i = 0; i < offs.size();) {
    size_t j = i + 1;
    while (j < offs.size() && offs[j] == offs[j - 1] + size) ++j;
    auto got = source->ReadAt(offs[i], buffer.data() + i * size_t(size), (j - i) * size_t(size));
    if (!got && !first) first = got.error();
    i = j;
  }
  return first;
}

void OLEFILE::indexPaths() {
  // Entries are sorted by their case-folded paths. Siblings share their
  // parent's path, so two of them compare by their names alone, copied
  // folded side by side (memory in proportion to the names, not to the
  // depth); entries of different storages compare by their whole paths.
  // Equal keys keep their directory order.
  size_t total = 0;
  for (const DirectoryRef& d : Directory) total += d->Name.size();
  std::string folded;
  folded.reserve(total);
  struct Key {
    const char* path;  // the entry's own path, compared in place
    size_t pathSize;
    size_t at;
    uint32_t size;
    DirectoryType type;
    int32_t parent;
    int32_t index;
  };
  std::vector<Key> keys;
  keys.reserve(Directory.size());
  for (size_t i = 0; i < Directory.size(); ++i) {
    const DIRECTORY& d = *Directory[i];
    keys.push_back({d.Path.data(), d.Path.size(), folded.size(), uint32_t(d.Name.size()), d.Header.ObjectType, d.Parent,
                    int32_t(i)});
    const size_t from = folded.size();
    folded += d.Name;
    for (size_t k = from; k < folded.size(); ++k) folded[k] = fold(folded[k]);
  }
  const char* base = folded.data();
  std::stable_sort(keys.begin(), keys.end(), [&](const Key& x, const Key& y) {
    const int c = x.parent == y.parent
                      ? std::string_view(base + x.at, x.size).compare(std::string_view(base + y.at, y.size))
                      : compareFolded(std::string_view(x.path, x.pathSize), std::string_view(y.path, y.pathSize));
    return c < 0 || (c == 0 && x.type < y.type);
  });
  pathOrder_.resize(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) pathOrder_[i] = keys[i].index;
}

std::vector<DirectoryRef> OLEFILE::entriesWithPath(std::string_view path, DirectoryType objectType) const {
  auto less = [&](int32_t i, std::string_view p) {
    const DIRECTORY& d = *Directory[size_t(i)];
    int c = compareFolded(d.Path, p);
    return c < 0 || (c == 0 && d.Header.ObjectType < objectType);
  };
  std::vector<DirectoryRef> out;
  for (auto it = std::lower_bound(pathOrder_.begin(), pathOrder_.end(), path, less); it != pathOrder_.end(); ++it) {
    const DIRECTORY& d = *Directory[size_t(*it)];
    if (d.Header.ObjectType != objectType || compareFolded(d.Path, path) != 0) break;
    out.push_back(Directory[size_t(*it)]);
  }
  return out;
}

std::vector<DirectoryRef> OLEFILE::entriesWithPathPrefix(std::string_view prefix) const {
  auto lo = std::lower_bound(pathOrder_.begin(), pathOrder_.end(), prefix,
                             [&](int32_t i, std::string_view p) {
                               return compareFolded(Directory[size_t(i)]->Path, p) < 0;
                             });
  std::vector<int32_t> hits;
  for (auto it = lo; it != pathOrder_.end() && startsWithFolded(Directory[size_t(*it)]->Path, prefix); ++it)
    hits.push_back(*it);
  std::sort(hits.begin(), hits.end());
  std::vector<DirectoryRef> out;
  out.reserve(hits.size());
  for (int32_t i : hits) out.push_back(Directory[size_t(i)]);
  return out;
}

DirectoryRef OLEFILE::findDirectoryByPath(std::string_view name, std::string_view parentPath,
                                          DirectoryType objectType) const {
  std::string full = parentPath.empty() ? std::string(name) : std::string(parentPath) + "/" + std::string(name);
  if (full.empty()) return nullptr;
  if (full[0] != '/') full.insert(full.begin(), '/');
  auto less = [&](int32_t i, std::string_view p) {
    const DIRECTORY& d = *Directory[size_t(i)];
    int c = compareFolded(d.Path, p);
    return c < 0 || (c == 0 && d.Header.ObjectType < objectType);
  };
  auto it = std::lower_bound(pathOrder_.begin(), pathOrder_.end(), std::string_view(full), less);
  if (it == pathOrder_.end()) return nullptr;
  const DirectoryRef& d = Directory[size_t(*it)];
  if (d->Header.ObjectType != objectType || compareFolded(d->Path, full) != 0) return nullptr;
  return d;
}

Error OLEFILE::buildFat(std::span<const uint32_t> sectorNumbers) {
  Bytes scratch;
  for (uint32_t n : sectorNumbers) {
    if (isEndValue(n)) return NoError();
    // Every FAT sector is a sector of the file, so a list longer than the
    // file has sectors describes a FAT far larger than the file.
    if (int64_t(fatSectorsRead_) >= fileSectors()) return Fail("incorrect FAT, more sectors than the file holds");
    auto bytes = readMainSector(n, scratch);
    if (!bytes) return Fail(common::kEOF);
    appendU32s(*bytes, FAT);
    ++fatSectorsRead_;
  }
  return NoError();
}

Error OLEFILE::readDIFAT() {
  if (Header.NumDIFATSectors == 0) return NoError();
  if (Header.NumFATSectors < 110) return Fail("incorrect DIFAT, not enough sectors");
  const int64_t n = fileSectors();
  if (int64_t(Header.FirstDIFATSectorLocation) >= n - 1) return Fail("incorrect DIFAT, first index out of range");
  // The chain of DIFAT sectors is followed at most NumDIFATSectors steps.
  // It may end early at an end value (the count is then taken as
  // overstated); a link that leaves the file or returns to a DIFAT sector
  // already read is an error of the file.
  std::vector<bool> visited(static_cast<size_t>(n));
  Bytes scratch;
  uint32_t s = Header.FirstDIFATSectorLocation;
  for (uint32_t i = 0; i < Header.NumDIFATSectors; ++i) {
    if (i > 0) {
      if (s == kEndOfChain || s == kFreeSector) break;
      if (int64_t(s) >= n - 1) return Fail("incorrect DIFAT, index out of range");
    }
    if (visited[s]) return Fail("incorrect DIFAT, sector loop");
    visited[s] = true;
    auto bytes = readMainSector(s, scratch);
    if (!bytes) return Fail(common::kEOF);
    std::vector<uint32_t> values;
    appendU32s(*bytes, values);
    if (Error e = buildFat(std::span<const uint32_t>(values.data(), values.size() - 1))) return e;
    s = values.back();
  }
  return NoError();
}

std::string DIRECTORYDAMAGE::Text() const {
  std::string out = "directory damaged:";
  const char* sep = " ";
  auto add = [&](int64_t n, const char* one, const char* many) {
    if (!n) return;
    out += sep + std::to_string(n) + " " + (n == 1 ? one : many);
    sep = ", ";
  };
  add(LinksOutside, "link outside the directory or to its own storage not followed",
      "links outside the directory or to their own storage not followed");
  add(LinksRepeated, "link to an entry already reached not followed", "links to entries already reached not followed");
  add(TooDeep, "storage at the depth the tree is read whose entries were left out",
      "storages at the depth the tree is read whose entries were left out");
  return out;
}

// Iterative, visiting entries in the same order as the recursive walk (left
// sibling, right sibling, the entry's own path, then its child). Other
// readers keep every entry that a damaged link does not take away (a
// document whose one bad link lies beside its macros still shows them), so
// the walk passes over such a link and goes on; the root counts as reached,
// so that no link can lead back to it.
void OLEFILE::buildDirectoryTree(std::vector<std::shared_ptr<DIRECTORY>>& dirs) {
  const size_t count = dirs.size();
  auto at = [&](size_t i) -> DIRECTORY& { return *dirs[i]; };
  std::vector<bool> visited(count), reached(count);
  DIRECTORY& root = at(0);
  root.Parent = -1;
  root.Depth = 1;
  visited[0] = reached[0] = true;

  struct Frame {
    uint32_t id;
    uint32_t parent;
    int stage;
  };
  std::vector<Frame> stack;
  stack.push_back({root.Header.SidChild, 0, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.stage == 0) {
      if (f.id == kNoStream) {
        stack.pop_back();
        continue;
      }
      if (f.id >= count || f.id == uint32_t(at(f.parent).Index)) {
        ++DirectoryDamage.LinksOutside;
        stack.pop_back();
        continue;
      }
      if (visited[f.id]) {
        ++DirectoryDamage.LinksRepeated;
        stack.pop_back();
        continue;
      }
      visited[f.id] = true;
      f.stage = 1;
      const DIRECTORYHEADER& h = at(f.id).Header;
      if (h.ObjectType != kDirEmpty && h.SidLeftSib != kNoStream) {
        uint32_t parent = f.parent, left = h.SidLeftSib;
        stack.push_back({left, parent, 0});
        continue;
      }
    }
    if (f.stage == 1) {
      f.stage = 2;
      const DIRECTORYHEADER& h = at(f.id).Header;
      if (h.ObjectType != kDirEmpty && h.SidRightSib != kNoStream) {
        uint32_t parent = f.parent, right = h.SidRightSib;
        stack.push_back({right, parent, 0});
        continue;
      }
    }
    if (f.stage == 2) {
      f.stage = 3;
      DIRECTORY& e = at(f.id);
      e.Parent = int32_t(f.parent);
      e.Depth = at(f.parent).Depth + 1;
      reached[f.id] = true;
      const DIRECTORYHEADER& h = e.Header;
      if (h.SidChild != kNoStream && (h.ObjectType == kDirStorage || h.ObjectType == kDirRootStorage)) {
        // Children of a storage at the depth bound are not entered at all
        // (a hundred thousand of them cost nothing); a link from elsewhere
        // may still reach them.
        if (e.Depth >= kMaxDirectoryDepth) {
          ++DirectoryDamage.TooDeep;
          stack.pop_back();
          continue;
        }
        uint32_t self = f.id, child = h.SidChild;
        stack.push_back({child, self, 0});
        continue;
      }
    }
    stack.pop_back();
  }
  // Each path is its parent's path and its own name: an entry's parents
  // are followed up to the first whose path is made, and the paths made
  // from there down.
  std::vector<bool> made(count);
  std::vector<uint32_t> chain;
  for (size_t i = 0; i < count; ++i) {
    if (!reached[i]) {
      DIRECTORY& e = at(i);
      e.Parent = -1;
      e.Depth = 1;
    }
    chain.clear();
    for (size_t j = i; !made[j]; ) {
      chain.push_back(uint32_t(j));
      if (at(j).Parent < 0) break;
      j = size_t(at(j).Parent);
    }
    for (size_t k = chain.size(); k-- > 0;) {
      DIRECTORY& e = at(chain[k]);
      const std::string* up = e.Parent < 0 ? nullptr : &at(size_t(e.Parent)).Path;
      e.Path.clear();
      e.Path.reserve((up ? up->size() : 0) + 1 + e.Name.size());
      if (up) e.Path += *up;
      e.Path += '/';
      e.Path += e.Name;
      made[chain[k]] = true;
    }
  }
}

std::vector<std::string> OLEFILE::PathNames(const DIRECTORY& entry) const {
  std::vector<std::string> names(entry.Depth);
  const DIRECTORY* e = &entry;
  for (size_t k = names.size(); k-- > 0 && e;) {
    names[k] = e->Name;
    e = e->Parent < 0 || size_t(e->Parent) >= Directory.size() ? nullptr : Directory[size_t(e->Parent)].get();
  }
  return names;
}

const DIRECTORY* OLEFILE::AncestorAt(const DIRECTORY& entry, uint32_t depth) const {
  if (depth == 0 || depth > entry.Depth) return nullptr;
  const DIRECTORY* e = &entry;
  for (uint32_t d = entry.Depth; d > depth && e; --d)
    e = e->Parent < 0 || size_t(e->Parent) >= Directory.size() ? nullptr : Directory[size_t(e->Parent)].get();
  return e;
}

void OLEFILE::findDocumentType() {
  auto stream = [&](const char* name) { return findDirectoryByPath(name, RootEntryDirPathName, kDirStream); };
  DocumentSignStreamDirs.clear();
  if (auto book = stream("WorkBook")) {
    DocumentTypeName = "MSExcel";
    DocumentType = kDocExcel;
    DocumentSignStreamDirs = {book};
  } else if (auto word = stream("WordDocument")) {
    DocumentTypeName = "MSWord";
    DocumentType = kDocWord;
    DocumentSignStreamDirs = {word};
  } else if (auto ppt = stream("PowerPoint Document")) {
    DocumentTypeName = "MSPowerPoint";
    DocumentType = kDocPowerPoint;
    DocumentSignStreamDirs = {ppt};
  } else if (auto pkg = stream("EncryptedPackage"), info = stream("EncryptionInfo"); pkg && info) {
    DocumentTypeName = "OOXMLEncrypted";
    DocumentType = kDocOOXMLEncrypted;
    DocumentSignStreamDirs = {info, pkg};
  } else {
    DocumentTypeName = "OLEUnknown";
    DocumentType = kDocOther;
  }
}

Result<DirectoryRef> OLEFILE::findRootEntryChildStorageVBA() const {
  DirectoryRef best;
  for (const DirectoryRef& e : Directory) {
    if (e->Header.ObjectType != kDirStorage) continue;
    // Reached from the root (an entry no link reaches has a path of one name).
    if (e->Depth < 3 || !common::EqualFold(e->Name, "VBA") || !common::EqualFold(Directory[0]->Name, "Root Entry"))
      continue;
    if (!best || e->Depth < best->Depth) best = e;
  }
  if (!best) return Fail("not found root vba storage");
  return best;
}

Error OLEFILE::open() {
  const uint8_t* head = Data.data();
  Header = decodeHeader(head);
  // MS-CFB allows shifts of 9 and 12 (mini 6); others are taken as they
  // stand, except those the reading cannot follow: a sector shorter than one
  // directory entry, a shift that overflows, a mini sector larger than a
  // sector (it would span sectors that need not be adjacent in the file), or
  // sectors so large that the file cannot hold one beyond its header.
  if (Header.SectorShift < 7 || Header.SectorShift > 30) return Fail("invalid sector shift");
  if (Header.MiniSectorShift > Header.SectorShift) return Fail("invalid mini sector shift");
  MainSectorSize = int64_t(1) << Header.SectorShift;
  MiniSectorSize = int64_t(1) << Header.MiniSectorShift;
  if (FileSize < 2 * MainSectorSize) return Fail("file too small for its sector size");

  for (uint32_t n : Header.DiFAT)
    if (n != kFreeSector) FATSectors.push_back(n);
  if (Error e = buildFat(FATSectors)) return e;
  if (Error e = readDIFAT()) return e;
  if (FAT.empty()) return Fail("fat is empty");

  // The directory chain, read as the chain reader reads a stream (one read
  // per run of sectors; from the first sector that cannot be read on, zeros)
  // but decoded run by run: a directory of 20 MB is never held whole beside
  // the entries made from it. Each entry is made once where it stays.
  const ChainWalk dirChain = walkChain(Header.FirstDirSectorLocation, false);
  if (dirChain.outOfRange) return Fail("readFat out of range");
  if (dirChain.sectors.empty()) return Fail("read chain size is 0");
  if (int64_t(dirChain.sectors.size()) * MainSectorSize > kMaxBuffer) return Fail("stream too large");
  DirectoryOffsetTable.OffsetTable = GetChainOffsetTable(Header.FirstDirSectorLocation, false);
  DirectoryOffsetTable.SectorSize = MainSectorSize;
  if (DirectoryOffsetTable.OffsetTable.empty()) return Fail("get dirHeadersOffsetTable failed");
  const size_t count = dirChain.sectors.size() * size_t(MainSectorSize) / kEntrySize;
  if (count == 0) return Fail("ole file directory is empty");
  // The entries lie side by side in one block that every reference to one
  // of them shares: a directory of 150,000 entries is one allocation, not
  // 150,000.
  auto block = std::make_shared<std::vector<DIRECTORY>>();
  block->reserve(count);
  {
    const std::vector<uint32_t>& sectors = dirChain.sectors;
    const Bytes zeros(size_t(MainSectorSize), 0);
    Bytes scratch;
    bool unreadable = false;
    auto decode = [&](ByteView bytes) {
      for (size_t at = 0; at + kEntrySize <= bytes.size(); at += kEntrySize)
        block->push_back(newDirectory(bytes.subspan(at, kEntrySize), int32_t(block->size())));
    };
    for (size_t i = 0; i < sectors.size();) {
      // Runs of at most 256 sectors, so that what is read at once stays small.
      size_t j = i + 1;
      while (j < sectors.size() && j - i < 256 && sectors[j] == sectors[j - 1] + 1) ++j;
      std::optional<ByteView> run;
      if (!unreadable) run = readMainSectors(sectors[i], int64_t(j - i) * MainSectorSize, scratch);
      if (run) {
        decode(*run);
      } else {
        // A run that cannot be read whole is tried sector by sector.
        for (size_t k = i; k < j; ++k) {
          std::optional<ByteView> one;
          if (!unreadable) one = readMainSector(sectors[k], scratch);
          if (!one) unreadable = true;
          decode(one ? *one : common::View(zeros));
        }
      }
      i = j;
    }
  }

  std::vector<std::shared_ptr<DIRECTORY>> dirs;
  dirs.reserve(block->size());
  for (DIRECTORY& e : *block) dirs.push_back(std::shared_ptr<DIRECTORY>(block, &e));
  if (dirs.empty()) return Fail("ole file directory is empty");
  const DIRECTORYHEADER& root = dirs[0]->Header;
  if (root.SectStart != kEndOfChain) {
    auto mini = _readChain(root.SectStart, false);
    if (!mini) return mini.error();
    MiniStreamOffsetTable = GetChainOffsetTable(root.SectStart, false);
    if (root.SizeLow >= 0x80000000u || mini->size() < root.SizeLow) return Fail("invalid ministream InBuff");
    mini->resize(root.SizeLow);
    ministream = std::move(*mini);
    auto minifat = _readChain(Header.FirstMiniFATSectorLocation, false);
    if (!minifat) return minifat.error();
    const size_t whole = minifat->size() / size_t(MainSectorSize) * size_t(MainSectorSize);
    appendU32s(ByteView(minifat->data(), whole), MiniFAT);
  }

  buildDirectoryTree(dirs);
  Directory.reserve(dirs.size());
  for (std::shared_ptr<DIRECTORY>& d : dirs) Directory.push_back(std::move(d));
  indexPaths();
  RootEntryDirPathName = Directory[0]->Path;

  findDocumentType();
  auto vba = findRootEntryChildStorageVBA();
  if (vba) VBAStorageDir = *vba;
  return NoError();
}

Result<OLEFILE> NewOLEFile(std::span<uint8_t> data, common::ReaderAt* file, int64_t fileSize, bool extract) {
  if (data.size() < 512 || std::memcmp(data.data(), kSignature, 8) != 0) return Fail("invalid signature");
  try {
    OLEFILE f;
    f.Data = data;
    f.Reader = file;
    // A size below what the caller holds in memory cannot be the file's.
    f.FileSize = std::max<int64_t>(fileSize, int64_t(data.size()));
    if (Error e = f.open()) return e;
    if (extract) {
      auto map = ExtractAllVBAMacros(f, true);
      if (map && !map->empty()) f.VBAMacrosMap = std::move(*map);
    }
    return f;
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

}  // namespace sifter::olefile
