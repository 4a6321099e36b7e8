// Editing a compound file in place while it is cleaned: writes through
// stream offset tables, zero-filled streams, FAT and MiniFAT backups, the
// directory rewrite, and the removal of whole VBA projects from Word and
// Excel documents. The file keeps its length, its allocation tables and the
// sizes of its streams: removed streams become zeros and their entries empty.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "olefile/olefile.h"
#include "olefile/edit_internal.h"

namespace sifter::olefile {

namespace {

constexpr int64_t kEntrySize = 128;
constexpr int64_t kHeaderSize = 512;
// lcbCmds of the Word File Information Block (MS-DOC FibRgFcLcb97): the
// size of the document's command customisations (key and menu assignments).
constexpr int64_t kFibLcbCmds = 350;

bool isEndValue(uint32_t v) { return v == kFATSector || v == kEndOfChain || v == kFreeSector; }

void encodeHeader(const DIRECTORYHEADER& h, uint8_t* p) {
  for (size_t i = 0; i < 32; ++i) common::PutLE16(p + 2 * i, h.AB[i]);
  common::PutLE16(p + 64, h.CB);
  p[66] = h.ObjectType;
  p[67] = h.Flags;
  common::PutLE32(p + 68, h.SidLeftSib);
  common::PutLE32(p + 72, h.SidRightSib);
  common::PutLE32(p + 76, h.SidChild);
  std::memcpy(p + 80, h.ClsId.data(), 16);
  common::PutLE32(p + 96, h.UserFlags);
  common::PutLE64(p + 100, h.CreateTime);
  common::PutLE64(p + 108, h.ModifyTime);
  common::PutLE32(p + 116, h.SectStart);
  common::PutLE32(p + 120, h.SizeLow);
  common::PutLE32(p + 124, h.SizeHigh);
}

void emptyEntry(DIRECTORYHEADER& h) {
  h.AB.fill(0);
  h.CB = 0;
  h.ObjectType = kDirEmpty;
  h.Flags = 0;
  h.SidLeftSib = h.SidRightSib = h.SidChild = kNoStream;
  h.SectStart = kEndOfChain;
}

// The name's UTF-16 units up to the first zero unit.
std::vector<uint16_t> nameUnits(const DIRECTORYHEADER& h) {
  std::vector<uint16_t> u;
  for (uint16_t c : h.AB) {
    if (c == 0) break;
    u.push_back(c);
  }
  return u;
}

uint16_t upperUnit(uint16_t c) { return (c >= 'a' && c <= 'z') ? uint16_t(c - 'a' + 'A') : c; }

// The sibling order of MS-CFB: shorter names first, then unit by unit in
// upper case.
int compareNames(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    uint16_t x = upperUnit(a[i]), y = upperUnit(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// The entries of a sibling tree, in visiting order. Links out of range,
// repeats and empty entries end their branch; every walk is bounded by the
// directory's size. With `sound`, any of them makes the tree unsound.
std::vector<uint32_t> siblingTree(const std::vector<DIRECTORYHEADER>& dir, uint32_t first, bool* sound) {
  std::vector<uint32_t> out;
  std::vector<bool> seen(dir.size());
  std::vector<uint32_t> stack{first};
  if (sound) *sound = true;
  while (!stack.empty()) {
    uint32_t id = stack.back();
    stack.pop_back();
    if (id == kNoStream) continue;
    if (id >= dir.size() || seen[id] || dir[id].ObjectType == kDirEmpty) {
      if (sound) *sound = false;
      continue;
    }
    seen[id] = true;
    out.push_back(id);
    stack.push_back(dir[id].SidRightSib);
    stack.push_back(dir[id].SidLeftSib);
  }
  return out;
}

// The recursion is as deep as log2 of the directory's size.
uint32_t balancedTree(std::vector<DIRECTORYHEADER>& dir, const std::vector<uint32_t>& sorted, size_t lo, size_t hi) {
  if (lo >= hi) return kNoStream;
  const size_t mid = lo + (hi - lo) / 2;
  const uint32_t id = sorted[mid];
  dir[id].SidLeftSib = balancedTree(dir, sorted, lo, mid);
  dir[id].SidRightSib = balancedTree(dir, sorted, mid + 1, hi);
  dir[id].Flags = 1;  // black
  return id;
}

// Makes the children of `storage` exactly `members`: the edited tree when it
// reaches them all, and only them, without a loop or an empty entry; else a
// balanced tree of them in sibling order.
void settleChildren(std::vector<DIRECTORYHEADER>& dir, uint32_t storage, std::vector<uint32_t> members) {
  bool sound = false;
  std::vector<uint32_t> reached = siblingTree(dir, dir[storage].SidChild, &sound);
  std::sort(reached.begin(), reached.end());
  std::sort(members.begin(), members.end());
  if (sound && reached == members) return;
  std::vector<std::vector<uint16_t>> names(dir.size());
  for (uint32_t m : members) names[m] = nameUnits(dir[m]);
  std::sort(members.begin(), members.end(),
            [&](uint32_t a, uint32_t b) { return compareNames(names[a], names[b]) < 0; });
  dir[storage].SidChild = balancedTree(dir, members, 0, members.size());
}

// Takes `target` out of the sibling tree of `storage` as a binary search
// tree loses a node: its place goes to its one child, or to its in-order
// successor, so every other entry keeps its links and the tree its order.
// The tree must be sound (siblingTree).
void unlinkEntry(std::vector<DIRECTORYHEADER>& dir, uint32_t storage, uint32_t target) {
  // The link that names the target.
  uint32_t* link = nullptr;
  std::vector<uint32_t*> stack{&dir[storage].SidChild};
  while (!stack.empty() && !link) {
    uint32_t* at = stack.back();
    stack.pop_back();
    if (*at == kNoStream || *at >= dir.size()) continue;
    if (*at == target) {
      link = at;
      break;
    }
    stack.push_back(&dir[*at].SidRightSib);
    stack.push_back(&dir[*at].SidLeftSib);
  }
  if (!link) return;
  DIRECTORYHEADER& t = dir[target];
  if (t.SidLeftSib == kNoStream || t.SidRightSib == kNoStream) {
    *link = t.SidLeftSib == kNoStream ? t.SidRightSib : t.SidLeftSib;
  } else {
    uint32_t* to = &t.SidRightSib;
    while (dir[*to].SidLeftSib != kNoStream) to = &dir[*to].SidLeftSib;
    const uint32_t next = *to;
    if (next != t.SidRightSib) {
      *to = dir[next].SidRightSib;
      dir[next].SidRightSib = t.SidRightSib;
    }
    dir[next].SidLeftSib = t.SidLeftSib;
    *link = next;
  }
}


}  // namespace

void writeOLEOffsetData(std::span<uint8_t> buffer, ByteView data, const STREAMOFFSETTABLE& table) {
  detail::writeStreamBytes(buffer, table, 0, data.data(), int64_t(data.size()), false);
}

Error OLEFILE::someStreamFillZero(const DIRECTORY& entry) {
  auto table = GetStreamOffsetTable(entry);
  if (!table) return table.error();
  // A size the buffer cannot hold is not this file's stream. Otherwise each
  // sector is zeroed as far as it lies inside the buffer, wherever the chain
  // puts it (a stream that starts near the end may continue further up).
  if (int64_t(entry.Header.SizeLow) > int64_t(Data.size())) return Fail("streamDataSize > filesize");
  detail::writeStreamBytes(Data, *table, 0, nullptr, int64_t(entry.Header.SizeLow), true, &tableRanges(true));
  return NoError();
}

std::vector<OFFSETDATAMAP> OLEFILE::backupFAT() const {
  std::vector<OFFSETDATAMAP> out;
  const int64_t size = MainSectorSize;
  auto save = [&](int64_t offset, int64_t n) {
    if (offset < 0 || n <= 0 || offset > int64_t(Data.size()) || int64_t(Data.size()) - offset < n) return;
    out.push_back({offset, Bytes(Data.begin() + offset, Data.begin() + offset + n)});
  };
  for (uint32_t n : FATSectors)
    if (!isEndValue(n)) save(mainSectorOffset(n), size);
  // The FAT sectors named by DIFAT sectors, and the DIFAT sectors, are
  // marked in the FAT itself.
  const int64_t held = std::min<int64_t>(int64_t(FAT.size()), fileSectors());
  for (int64_t n = 0; n < held; ++n)
    if (FAT[size_t(n)] == kFATSector || FAT[size_t(n)] == kDIFATSector) save(mainSectorOffset(uint32_t(n)), size);
  return out;
}

std::vector<OFFSETDATAMAP> OLEFILE::backupMiniFAT() const {
  std::vector<OFFSETDATAMAP> out;
  if (Header.FirstMiniFATSectorLocation == kEndOfChain) return out;
  for (int64_t offset : GetChainOffsetTable(Header.FirstMiniFATSectorLocation, false)) {
    if (offset <= 0 || offset > int64_t(Data.size()) || int64_t(Data.size()) - offset < MainSectorSize) continue;
    out.push_back({offset, Bytes(Data.begin() + offset, Data.begin() + offset + MainSectorSize)});
  }
  return out;
}

void OLEFILE::restoreBlocks(const std::vector<OFFSETDATAMAP>& backup, int64_t size) {
  for (const OFFSETDATAMAP& b : backup) {
    const int64_t n = std::min<int64_t>(size, int64_t(b.data.size()));
    if (b.offset <= 0 || n <= 0 || b.offset > int64_t(Data.size()) || int64_t(Data.size()) - b.offset < n) continue;
    std::memcpy(Data.data() + b.offset, b.data.data(), size_t(n));
  }
}

// The header holds the first 109 DIFAT entries, and with sectors below 512
// bytes the first sectors overlap it: it is kept with the FAT.
const detail::ByteRanges& OLEFILE::tableRanges(bool withDirectory) const {
  std::optional<detail::ByteRanges>& cached = tableRanges_[withDirectory ? 1 : 0];
  if (cached) return *cached;
  detail::ByteRanges ranges;
  ranges.push_back({0, std::min<int64_t>(kHeaderSize, int64_t(Data.size()))});
  for (const OFFSETDATAMAP& b : backupFAT()) ranges.push_back({b.offset, b.offset + int64_t(b.data.size())});
  for (const OFFSETDATAMAP& b : backupMiniFAT()) ranges.push_back({b.offset, b.offset + int64_t(b.data.size())});
  if (withDirectory)
    for (int64_t offset : DirectoryOffsetTable.OffsetTable)
      if (offset > 0 && offset <= int64_t(Data.size()) && int64_t(Data.size()) - offset >= MainSectorSize)
        ranges.push_back({offset, offset + MainSectorSize});
  std::sort(ranges.begin(), ranges.end());
  detail::ByteRanges merged;
  for (const auto& r : ranges) {
    if (r.first >= r.second) continue;
    if (!merged.empty() && r.first <= merged.back().second) merged.back().second = std::max(merged.back().second, r.second);
    else merged.push_back(r);
  }
  cached = std::move(merged);
  return *cached;
}

std::vector<DIRECTORYHEADER> OLEFILE::directoryCopies() const {
  if (!editedDirectory_.empty()) return editedDirectory_;
  std::vector<DIRECTORYHEADER> copies;
  copies.reserve(Directory.size());
  for (const DirectoryRef& e : Directory) copies.push_back(e->Header);
  return copies;
}

// Only the entries the edits changed are written (each in a sector that lies
// wholly in Data, less the file's own tables); every other entry keeps its
// bytes.
void OLEFILE::rewriteDirectory(std::vector<DIRECTORYHEADER> copies) {
  // A directory chain that comes back to a sector it passed (a damaged
  // file) lists that sector twice, and the entries read from it twice: the
  // sector is written where the chain first reaches it, so the stale second
  // reading cannot undo the edits of the first.
  STREAMOFFSETTABLE table = DirectoryOffsetTable;
  std::set<int64_t> seen;
  for (int64_t& offset : table.OffsetTable)
    if (!seen.insert(offset).second) offset = -1;
  const detail::ByteRanges& keep = tableRanges(false);
  const int64_t size = table.SectorSize, have = int64_t(Data.size());
  uint8_t entry[kEntrySize];
  for (size_t i = 0; i < copies.size() && size > 0; ++i) {
    const int64_t pos = int64_t(i) * kEntrySize;
    const size_t sector = size_t(pos / size);
    if (sector >= table.OffsetTable.size()) break;
    const int64_t from = table.OffsetTable[sector];
    if (from < 0 || from >= have || have - from < size) continue;
    // What the entry holds now: as the last removal wrote it, or as read.
    const DIRECTORYHEADER* was = i < editedDirectory_.size() ? &editedDirectory_[i]
                                 : i < Directory.size()       ? &Directory[i]->Header
                                                              : nullptr;
    if (was && copies[i] == *was) continue;
    encodeHeader(copies[i], entry);
    detail::writeStreamBytes(Data, table, pos, entry, kEntrySize, false, &keep);
  }
  editedDirectory_ = std::move(copies);
}

namespace {

// The links of a directory entry, as the reader takes them.
struct EntryLinks {
  uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
  uint8_t type = kDirEmpty;
};

EntryLinks linksOf(const DIRECTORYHEADER& h) { return {h.SidLeftSib, h.SidRightSib, h.SidChild, h.ObjectType}; }

EntryLinks linksOf(const uint8_t* p) {
  return {common::LE32(p + 68), common::LE32(p + 72), common::LE32(p + 76), p[66]};
}

// Whether the entry's bytes hold the header's name (up to the first zero
// unit).
bool sameName(const DIRECTORYHEADER& h, const uint8_t* p) {
  for (size_t i = 0; i < 32; ++i) {
    const uint16_t u = common::LE16(p + 2 * i);
    if (u != h.AB[i]) return false;
    if (u == 0) break;
  }
  return true;
}

// The storage each entry hangs under, walked from the root as the reader
// walks the tree (kNoStream for entries it does not reach), and the number
// of links it had to pass over (out of range, to the parent, repeated).
struct Reach {
  std::vector<uint32_t> parent;
  size_t bad = 0;
};

template <typename Links>
Reach reachOf(size_t count, const Links& links) {
  Reach r;
  r.parent.assign(count, kNoStream);
  if (count == 0) return r;
  std::vector<bool> visited(count);
  struct Step {
    uint32_t id, parent;
  };
  std::vector<Step> stack{{links(0).child, 0}};
  while (!stack.empty()) {
    const Step s = stack.back();
    stack.pop_back();
    if (s.id == kNoStream) continue;
    if (s.id >= count || s.id == s.parent || visited[s.id]) {
      ++r.bad;
      continue;
    }
    visited[s.id] = true;
    r.parent[s.id] = s.parent;
    const EntryLinks e = links(s.id);
    if (e.type != kDirEmpty) {
      stack.push_back({e.right, s.parent});
      stack.push_back({e.left, s.parent});
    }
    if (e.child != kNoStream && (e.type == kDirStorage || e.type == kDirRootStorage)) stack.push_back({e.child, s.id});
  }
  return r;
}

}  // namespace

// The directory is read again from Data through the chain the reader
// followed, and each entry that the reader reached and no removal emptied
// must still be reached under the same storage, with its name, kind, and
// for a stream its first sector and size: so every path stays. Cheaper than
// parsing the file again, which a directory of a hundred thousand entries
// makes costly; the entries are read where they lie, not copied.
Error OLEFILE::CheckStreamsKept() const {
  const int64_t ss = DirectoryOffsetTable.SectorSize;
  if (ss <= 0) return Fail("the cleaned file would not read: no directory");
  const size_t count = Directory.size();
  std::vector<const uint8_t*> at(count);
  for (size_t i = 0; i < count; ++i) {
    const int64_t pos = int64_t(i) * kEntrySize;
    const size_t sector = size_t(pos / ss);
    const int64_t offset = sector < DirectoryOffsetTable.OffsetTable.size()
                               ? DirectoryOffsetTable.OffsetTable[sector] + pos % ss
                               : -1;
    if (offset < 0 || offset > int64_t(Data.size()) || int64_t(Data.size()) - offset < kEntrySize)
      return Fail("the cleaned file would not read: directory entry " + std::to_string(i) + " is gone");
    at[i] = Data.data() + offset;
  }
  const Reach was = reachOf(count, [&](size_t i) { return linksOf(Directory[i]->Header); });
  const Reach is = reachOf(count, [&](size_t i) { return linksOf(at[i]); });
  if (is.bad > was.bad) return Fail("the cleaned file would not read: its directory links are broken");
  for (size_t i = 1; i < count; ++i) {
    const DIRECTORYHEADER& b = Directory[i]->Header;
    if (was.parent[i] == kNoStream || (b.ObjectType != kDirStream && b.ObjectType != kDirStorage)) continue;
    if (i < editedDirectory_.size() && editedDirectory_[i].ObjectType == kDirEmpty) continue;  // removed on purpose
    const uint8_t* a = at[i];
    if (is.parent[i] != was.parent[i] || a[66] != b.ObjectType || !sameName(b, a) ||
        (b.ObjectType == kDirStream && (common::LE32(a + 116) != b.SectStart || common::LE32(a + 120) != b.SizeLow)))
      return Fail("the clean would lose " + std::string(b.ObjectType == kDirStream ? "the stream " : "the storage ") +
                  PathOf(*Directory[i]) + " of the document");
  }
  return NoError();
}

Error OLEFILE::DocCleanAllVBADirectories() {
  if (VBAMacrosMap.empty()) return NoError();
  if (!VBAStorageDir) return cleanVBAMacroCodes(nullptr, true);

  std::string prefix = common::ToUpper(PathOf(*VBAStorageDir));
  prefix.resize(prefix.size() >= 4 ? prefix.size() - 4 : 0);  // without "/VBA"
  const DirectoryRef holder = findDirectoryByPath(prefix, "", kDirStorage);
  const std::string inside = prefix + "/";

  std::vector<DIRECTORYHEADER> copies = directoryCopies();
  // The storage that holds the holder, and its children before the edit.
  DirectoryRef parent;
  std::vector<uint32_t> kids;
  bool sound = false;
  if (holder) {
    const DIRECTORY* up = holder->Parent < 0 ? nullptr : Directory[size_t(holder->Parent)].get();
    parent = holder->Depth == 2 ? Directory[0] : up ? findDirectoryByPath(PathOf(*up), "", kDirStorage) : DirectoryRef();
    if (parent) kids = siblingTree(copies, copies[size_t(parent->Index)].SidChild, &sound);
  }

  // Everything inside the holder, found by the folded prefix of its paths.
  for (const DirectoryRef& e : entriesWithPathPrefix(inside)) {
    if (holder && e->Index == holder->Index) continue;  // renamed below
    DIRECTORYHEADER& c = copies[size_t(e->Index)];
    if (e->Header.ObjectType == kDirStream) (void)someStreamFillZero(*e);
    emptyEntry(c);
    c.SizeLow = 0;
  }

  if (holder) {
    // An empty entry inside a sibling tree is a damaged directory to other
    // readers: the holder leaves its siblings' tree, which otherwise stays
    // as it is (or, when it was damaged, is linked anew without it).
    if (parent) {
      if (sound) unlinkEntry(copies, uint32_t(parent->Index), uint32_t(holder->Index));
      kids.erase(std::remove(kids.begin(), kids.end(), uint32_t(holder->Index)), kids.end());
      settleChildren(copies, uint32_t(parent->Index), kids);
    }
    DIRECTORYHEADER& c = copies[size_t(holder->Index)];
    c.ObjectType = kDirEmpty;
    c.Flags = 0;
    c.SidChild = kNoStream;
    c.SectStart = kEndOfChain;
    if (c.CB < 10 || c.CB > 30) c.CB = 16;
    const size_t n = size_t(c.CB / 2 - 1);
    const std::string name = common::GetRandomString(int(n));
    c.AB.fill(0);
    for (size_t i = 0; i < n && i < c.AB.size(); ++i) c.AB[i] = uint8_t(name[i]);
  }

  // Projects elsewhere (in embedded documents) would keep their code and
  // the document its threat: their module sources are zeroed instead.
  for (const auto& [path, project] : VBAMacrosMap) {
    if (project.VBAStorageDir && common::StartsWith(common::ToUpper(PathOf(*project.VBAStorageDir)), inside)) continue;
    (void)cleanVBAMacroCodes(&project.VBAModules, false);
  }

  if (DocumentType == kDocWord && !DocumentSignStreamDirs.empty()) {
    bool autoRun = false;
    for (const auto& [path, project] : VBAMacrosMap) {
      for (const VBAMODULE& m : project.VBAModules)
        if ((autoRun = common::HasVBAAutoRunKeys(m.Code))) break;
      if (autoRun) break;
    }
    if (autoRun) {
      const DIRECTORY& word = *DocumentSignStreamDirs.front();
      auto table = GetStreamOffsetTable(word);
      // The field is placed through the stream's own sectors, so a short
      // stream held in mini sectors is not written past its sector.
      if (table && int64_t(word.Header.SizeLow) >= kFibLcbCmds + 4) {
        const uint8_t zeros[4] = {0, 0, 0, 0};
        detail::writeStreamBytes(Data, *table, kFibLcbCmds, zeros, 4, true, &tableRanges(true));
      }
    }
  }

  rewriteDirectory(std::move(copies));
  return NoError();
}

Error OLEFILE::XlsCleanAllVBADirectories(const VBAMacrosMapInfo& project) {
  return XlsCleanAllVBADirectories(std::vector<const VBAMacrosMapInfo*>{&project});
}

// The projects are removed one by one as far as the directory goes, but the
// directory is copied, relinked and written once for them all: a workbook
// may hold thousands of projects at its root, and each removal on its own
// would cost the whole directory.
Error OLEFILE::XlsCleanAllVBADirectories(const std::vector<const VBAMacrosMapInfo*>& projects) {
  if (VBAMacrosMap.empty()) return NoError();
  Error first;
  auto note = [&](Error e) {
    if (e && !first) first = std::move(e);
  };

  std::vector<DIRECTORYHEADER> copies;
  std::vector<bool> emptied;
  // The storages whose children must be linked anew, with the children they
  // had before the first edit.
  std::map<uint32_t, std::vector<uint32_t>> relink;
  std::set<int32_t> removedStorages;
  auto kidsBefore = [&](uint32_t storage) {
    if (!relink.count(storage)) relink[storage] = siblingTree(copies, copies[storage].SidChild, nullptr);
  };

  for (const VBAMacrosMapInfo* p : projects) {
    if (!p) continue;
    const VBAMacrosMapInfo& project = *p;
    const bool atRoot =
        project.ItemRootEntryPath.empty() || common::EqualFold(project.ItemRootEntryPath, RootEntryDirPathName);
    if (!atRoot && !project.VBAModules.empty()) {
      note(cleanVBAMacroCodes(&project.VBAModules, false));
      continue;
    }
    // The project's own VBA storage; a record that names none (the
    // workbook's own clean) takes the file's.
    const DirectoryRef vbaDir = project.VBAStorageDir ? project.VBAStorageDir : VBAStorageDir;
    if (!vbaDir) {
      note(cleanVBAMacroCodes(nullptr, true));
      continue;
    }

    DirectoryRef holder, book;
    std::string base;
    if (atRoot) {
      holder = Directory[0];
      if (!DocumentSignStreamDirs.empty()) book = DocumentSignStreamDirs.front();
      base = RootEntryDirPathName;
    } else {
      holder = findDirectoryByPath(project.ItemRootEntryPath, "", kDirStorage);
      book = project.InvokeVBAStreamDir;
      base = project.ItemRootEntryPath;
    }
    if (!holder || !book) continue;
    const DirectoryRef summary = findDirectoryByPath("\x05SummaryInformation", base, kDirStream);

    // The project's storage is the VBA storage's parent; an entry is inside
    // it when its path passes through a storage of the same path.
    const uint32_t t = vbaDir->Depth >= 1 ? vbaDir->Depth - 1 : 0;
    const DIRECTORY* projectStorage = AncestorAt(*vbaDir, t);
    const std::string storagePath = projectStorage ? PathOf(*projectStorage) : std::string();
    auto insideProject = [&](const DIRECTORY& e) {
      if (e.Depth < 2 || e.Depth < t) return false;
      const DIRECTORY* at = AncestorAt(e, t);
      return at && PathIsFolded(*at, storagePath);
    };
    // The project's storage must be a storage below the document's, beside
    // the workbook; else the removal would take the document with it.
    if (t < 2 || insideProject(*book) || (summary && insideProject(*summary)) || insideProject(*holder)) {
      note(project.VBAModules.empty() ? cleanVBAMacroCodes(nullptr, true)
                                      : cleanVBAMacroCodes(&project.VBAModules, false));
      continue;
    }

    const DirectoryRef storage = findDirectoryByPath(storagePath, "", kDirStorage);
    // Removed already, by an earlier project of the same storage.
    if (storage && removedStorages.count(storage->Index)) continue;
    if (storage) removedStorages.insert(storage->Index);

    if (copies.empty()) {
      copies = directoryCopies();
      emptied.assign(copies.size(), false);
    }
    // The children of the holder and of the project storage's parent before
    // the edit: what must stay reachable, less what is emptied.
    const DIRECTORY* storageUp = AncestorAt(*vbaDir, t - 1);
    const std::string storageParentPath = storageUp ? PathOf(*storageUp) : std::string();
    const DirectoryRef storageParent =
        t == 2 ? Directory[0] : findDirectoryByPath(storageParentPath, "", kDirStorage);
    kidsBefore(uint32_t(holder->Index));
    if (storageParent) kidsBefore(uint32_t(storageParent->Index));

    DIRECTORYHEADER& h = copies[size_t(holder->Index)];
    if (summary) {
      h.SidChild = uint32_t(summary->Index);
      copies[size_t(summary->Index)].SidLeftSib = uint32_t(book->Index);
    }
    // The project's storage and everything inside it, found by their paths
    // (a folded prefix of theirs) and taken only when their names say so.
    std::vector<DirectoryRef> inside = entriesWithPathPrefix(storagePath + "/");
    for (int32_t i : indicesWithPath(storagePath)) inside.push_back(Directory[size_t(i)]);
    std::sort(inside.begin(), inside.end(), [](const DirectoryRef& x, const DirectoryRef& y) { return x->Index < y->Index; });
    for (const DirectoryRef& e : inside) {
      if (!insideProject(*e) || e->Index == holder->Index || (summary && e->Index == summary->Index)) continue;
      if (emptied[size_t(e->Index)]) continue;
      DIRECTORYHEADER& c = copies[size_t(e->Index)];
      if (e->Header.ObjectType == kDirStream) (void)someStreamFillZero(*e);
      const uint32_t size = c.SizeLow;
      emptyEntry(c);
      c.SizeLow = size;
      emptied[size_t(e->Index)] = true;
    }
  }
  if (copies.empty()) return first;

  // Re-linking through the summary stream leaves a sound tree for the way
  // Office lays out a workbook's root; for other layouts (or without a
  // summary stream) it can loop, point at an emptied entry or lose a child,
  // and the children are then linked anew.
  for (auto& [storage, kids] : relink) {
    if (emptied[storage]) continue;
    std::erase_if(kids, [&](uint32_t id) { return emptied[id]; });
    settleChildren(copies, storage, kids);
  }
  rewriteDirectory(std::move(copies));
  return first;
}

Error XlsUpdateWorkBookToFileBuffer(OLEFILE& file, ByteView workbook, const DirectoryRef& entry) {
  if (file.Data.empty() || workbook.empty()) return Fail("filebuffer or workbook buffer is null");
  DirectoryRef target = entry;
  if (!target) {
    if (file.DocumentSignStreamDirs.empty()) return Fail("missing Workbook stream");
    target = file.DocumentSignStreamDirs.front();
  }
  auto table = file.GetStreamOffsetTable(*target);
  if (!table) return table.error();
  // A chain that runs into the file's own tables (a damaged file) must not
  // take them with it.
  detail::writeStreamBytes(file.Data, *table, 0, workbook.data(), int64_t(workbook.size()), false,
                           &file.tableRanges(true));
  return NoError();
}

}  // namespace sifter::olefile
