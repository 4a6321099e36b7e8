// The compound file reader: header, DIFAT, FAT and MiniFAT, the directory
// walk, chains and streams (MS-CFB).
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "olefile/olefile.h"
#include "olefile/edit_internal.h"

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
  // One resize, not a push_back per value: a FAT of a few MB is built in
  // every parse.
  const size_t at = out.size();
  out.resize(at + bytes.size() / 4);
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) out[at + i / 4] = common::LE32(bytes.data() + i);
}

// The name's units as UTF-8, as Unicode2String makes it (a unit of a
// broken surrogate pair becomes U+FFFD), written to `buf` (room for 4 bytes
// per unit); its length. One pass with a branch per unit: a directory of
// 150,000 names of 31 CJK characters is converted in every parse.
size_t nameOf(const uint16_t* ab, size_t n, char* buf) {
  char* w = buf;
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = ab[i];
    if (u < 0x80) {
      *w++ = char(u);
      continue;
    }
    if (u < 0x800) {
      w[0] = char(0xC0 | (u >> 6));
      w[1] = char(0x80 | (u & 0x3F));
      w += 2;
      continue;
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      if (u <= 0xDBFF && i + 1 < n && ab[i + 1] >= 0xDC00 && ab[i + 1] <= 0xDFFF) {
        const uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (uint32_t(ab[i + 1]) - 0xDC00);
        w[0] = char(0xF0 | (cp >> 18));
        w[1] = char(0x80 | ((cp >> 12) & 0x3F));
        w[2] = char(0x80 | ((cp >> 6) & 0x3F));
        w[3] = char(0x80 | (cp & 0x3F));
        w += 4;
        ++i;
        continue;
      }
      u = 0xFFFD;
    }
    w[0] = char(0xE0 | (u >> 12));
    w[1] = char(0x80 | ((u >> 6) & 0x3F));
    w[2] = char(0x80 | (u & 0x3F));
    w += 3;
  }
  return size_t(w - buf);
}

// The name's units up to the first zero unit; their number.
size_t nameUnitsOf(const uint8_t* p, uint16_t (&ab)[32]) {
  size_t n = 0;
  for (uint16_t u; n < 32 && (u = common::LE16(p + 2 * n)) != 0; ++n) ab[n] = u;
  return n;
}

DIRECTORYFIELDS fieldsOf(const uint8_t* p) {
  DIRECTORYFIELDS f;
  f.ObjectType = p[66];
  f.SidLeftSib = common::LE32(p + 68);
  f.SidRightSib = common::LE32(p + 72);
  f.SidChild = common::LE32(p + 76);
  f.SectStart = common::LE32(p + 116);
  f.SizeLow = common::LE32(p + 120);
  return f;
}

// The whole record; the units after the first zero unit stay zero.
DIRECTORYHEADER decodeEntry(const uint8_t* p) {
  DIRECTORYHEADER h;
  uint16_t ab[32];
  const size_t n = nameUnitsOf(p, ab);
  std::copy(ab, ab + n, h.AB.begin());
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
  return h;
}

// The entries of a directory and the text of their names, which the
// entries' names view: one block that every reference to an entry shares.
struct DirectoryBlock {
  std::vector<DIRECTORY> entries;
  std::string names;
};

// Decodes an entry at the end of the block; its name goes to the end of the
// block's names, and its length to `nameLength` (the view is made once the
// names no longer move).
void newDirectory(ByteView bytes, DirectoryBlock& block, std::vector<uint8_t>& nameLength) {
  const uint8_t* p = bytes.data();
  DIRECTORY& d = block.entries.emplace_back();
  d.Header = fieldsOf(p);
  d.Index = int32_t(block.entries.size() - 1);
  uint16_t ab[32];
  const size_t n = nameUnitsOf(p, ab);
  char buf[32 * 4];
  const size_t w = nameOf(ab, n, buf);
  block.names.append(buf, w);
  nameLength.push_back(uint8_t(w));
}

}  // namespace

bool detail::NameIs(const uint16_t* units, size_t n, std::string_view name) {
  char buf[32 * 4];
  return std::string_view(buf, nameOf(units, std::min<size_t>(n, 32), buf)) == name;
}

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

std::optional<ByteView> OLEFILE::readFileBytesOnce(int64_t offset, int64_t count, Bytes& scratch) const {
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
  // The bytes read need no zeros first (the scratch is reused run by run).
  scratch.resize(size_t(count));
  std::fill(scratch.begin() + have, scratch.end(), uint8_t(0));
  if (Reader) {
    auto got = Reader->ReadAt(offset, scratch.data(), size_t(have));
    if (!got) return std::nullopt;
    if (*got < size_t(have)) std::fill(scratch.begin() + int64_t(*got), scratch.begin() + have, uint8_t(0));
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
  const DIRECTORYFIELDS& h = Directory[size_t(index)]->Header;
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
  const DIRECTORYFIELDS& h = entry.Header;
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

std::string OLEFILE::PathOf(const DIRECTORY& entry) const {
  std::vector<const DIRECTORY*> chain;
  size_t size = 0;
  for (const DIRECTORY* e = &entry; e && chain.size() <= Directory.size();) {
    chain.push_back(e);
    size += 1 + e->Name.size();
    e = e->Parent < 0 || size_t(e->Parent) >= Directory.size() ? nullptr : Directory[size_t(e->Parent)].get();
  }
  std::string path;
  path.reserve(size);
  for (size_t k = chain.size(); k-- > 0;) {
    path += '/';
    path += chain[k]->Name;
  }
  return path;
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
void OLEFILE::buildDirectoryTree(std::vector<DIRECTORY>& dirs) {
  const size_t count = dirs.size();
  auto at = [&](size_t i) -> DIRECTORY& { return dirs[i]; };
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
  std::vector<uint32_t> deep;  // storages at the depth bound whose children were left out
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
      const DIRECTORYFIELDS& h = at(f.id).Header;
      if (h.ObjectType != kDirEmpty && h.SidLeftSib != kNoStream) {
        uint32_t parent = f.parent, left = h.SidLeftSib;
        stack.push_back({left, parent, 0});
        continue;
      }
    }
    if (f.stage == 1) {
      f.stage = 2;
      const DIRECTORYFIELDS& h = at(f.id).Header;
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
      const DIRECTORYFIELDS& h = e.Header;
      if (h.SidChild != kNoStream && (h.ObjectType == kDirStorage || h.ObjectType == kDirRootStorage)) {
        // Children of a storage at the depth bound are not entered at all
        // (a hundred thousand of them cost nothing); a link from elsewhere
        // may still reach them.
        if (e.Depth >= kMaxDirectoryDepth) {
          ++DirectoryDamage.TooDeep;
          deep.push_back(f.id);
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
  // What the depth bound left out is walked once more, without paths, for
  // VBA storages: a project there is one that a reader following the links
  // would load, and its entries, hung under no storage, would be taken for
  // another project's.
  // A VBA storage at the bound itself has its streams left out.
  std::vector<uint32_t> below;
  for (const uint32_t storage : deep) {
    auto project = [&](uint32_t id) {
      if (at(id).Header.ObjectType != kDirStorage || !common::EqualFold(at(id).Name, "vba")) return;
      if (!DirectoryDamage.ProjectsTooDeep++) DirectoryDamage.FirstProjectTooDeep = int32_t(storage);
    };
    project(storage);
    below.assign(1, at(storage).Header.SidChild);
    while (!below.empty()) {
      const uint32_t id = below.back();
      below.pop_back();
      if (id == kNoStream || id >= count || visited[id]) continue;
      visited[id] = true;
      const DIRECTORYFIELDS& h = at(id).Header;
      if (h.ObjectType == kDirEmpty) continue;
      project(id);
      below.push_back(h.SidLeftSib);
      below.push_back(h.SidRightSib);
      if (h.ObjectType == kDirStorage || h.ObjectType == kDirRootStorage) below.push_back(h.SidChild);
    }
  }
  // What no link reaches hangs under no storage.
  for (size_t i = 0; i < count; ++i) {
    if (reached[i]) continue;
    DIRECTORY& e = at(i);
    e.Parent = -1;
    e.Depth = 1;
  }
}

std::vector<std::string> OLEFILE::PathNames(const DIRECTORY& entry) const {
  std::vector<std::string> names(entry.Depth);
  const DIRECTORY* e = &entry;
  for (size_t k = names.size(); k-- > 0 && e;) {
    names[k] = std::string(e->Name);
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

int64_t OLEFILE::entryOffset(size_t i) const {
  const int64_t size = DirectoryOffsetTable.SectorSize;
  if (size <= 0) return -1;
  const int64_t pos = int64_t(i) * kEntrySize;
  const size_t sector = size_t(pos / size);
  if (sector >= DirectoryOffsetTable.OffsetTable.size()) return -1;
  const int64_t offset = DirectoryOffsetTable.OffsetTable[sector] + pos % size;
  if (offset < 0 || offset > int64_t(Data.size()) || int64_t(Data.size()) - offset < kEntrySize) return -1;
  return offset;
}

DIRECTORYHEADER OLEFILE::EntryHeader(const DIRECTORY& entry) const {
  DIRECTORYHEADER h;
  if (entry.Index >= 0) {
    if (const int64_t at = entryOffset(size_t(entry.Index)); at >= 0) h = decodeEntry(Data.data() + at);
  }
  const DIRECTORYFIELDS& f = entry.Header;
  h.ObjectType = f.ObjectType;
  h.SidLeftSib = f.SidLeftSib;
  h.SidRightSib = f.SidRightSib;
  h.SidChild = f.SidChild;
  h.SectStart = f.SectStart;
  h.SizeLow = f.SizeLow;
  return h;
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
  // What the parse reads is kept as a digest, the header first.
  recordParse();
  struct Stop {
    const OLEFILE* f;
    ~Stop() { f->recording_ = false; }
  } stop{this};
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
  // of them shares, their names in one text beside them: a directory of
  // 150,000 entries is two allocations, not 150,000.
  auto block = std::make_shared<DirectoryBlock>();
  block->entries.reserve(count);
  block->names.reserve(count * 8);
  std::vector<uint8_t> nameLength;
  nameLength.reserve(count);
  {
    const std::vector<uint32_t>& sectors = dirChain.sectors;
    const Bytes zeros(size_t(MainSectorSize), 0);
    Bytes scratch;
    bool unreadable = false;
    auto decode = [&](ByteView bytes) {
      for (size_t at = 0; at + kEntrySize <= bytes.size(); at += kEntrySize)
        newDirectory(bytes.subspan(at, kEntrySize), *block, nameLength);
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
    size_t at = 0;
    for (size_t i = 0; i < block->entries.size(); ++i) {
      block->entries[i].Name = std::string_view(block->names.data() + at, nameLength[i]);
      at += nameLength[i];
    }
  }

  if (block->entries.empty()) return Fail("ole file directory is empty");
  const DIRECTORYFIELDS& root = block->entries[0].Header;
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

  buildDirectoryTree(block->entries);
  Directory.reserve(block->entries.size());
  for (const DIRECTORY& e : block->entries) Directory.push_back(DirectoryRef(block, &e));
  indexPaths();
  RootEntryDirPathName = PathOf(*Directory[0]);
  if (DirectoryDamage.ProjectsTooDeep > 0 && size_t(DirectoryDamage.FirstProjectTooDeep) < Directory.size())
    common::NoteScanCut("VBA storages deeper than the directory is read (" + std::to_string(kMaxDirectoryDepth) +
                        " levels) were not read, below " +
                        PathOf(*Directory[size_t(DirectoryDamage.FirstProjectTooDeep)]));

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
