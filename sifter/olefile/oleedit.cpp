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

using detail::DirectoryEdit;
using detail::EntryLinks;

EntryLinks linksOf(const DIRECTORYHEADER& h) { return {h.SidLeftSib, h.SidRightSib, h.SidChild, h.ObjectType}; }

EntryLinks linksOf(const DIRECTORYFIELDS& h) { return {h.SidLeftSib, h.SidRightSib, h.SidChild, h.ObjectType}; }

EntryLinks linksOf(const uint8_t* p) {
  return {common::LE32(p + 68), common::LE32(p + 72), common::LE32(p + 76), p[66]};
}

// Whether an entry's bytes hold the header's name: the same units up to the
// first zero unit (what follows it the reader passes over).
bool sameUnits(const uint8_t* p, const DIRECTORYHEADER& h) {
  size_t i = 0;
  for (; i < 32; ++i) {
    const uint16_t u = common::LE16(p + 2 * i);
    if (u != h.AB[i]) return false;
    if (u == 0) break;
  }
  for (; i < 32; ++i)
    if (h.AB[i] != 0) return false;
  return true;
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
std::vector<uint32_t> siblingTree(const DirectoryEdit& dir, uint32_t first, bool* sound) {
  std::vector<uint32_t> out;
  std::vector<bool> seen(dir.size());
  std::vector<uint32_t> stack{first};
  if (sound) *sound = true;
  while (!stack.empty()) {
    uint32_t id = stack.back();
    stack.pop_back();
    if (id == kNoStream) continue;
    const EntryLinks e = id < dir.size() ? dir.links(id) : EntryLinks();
    if (id >= dir.size() || seen[id] || e.type == kDirEmpty) {
      if (sound) *sound = false;
      continue;
    }
    seen[id] = true;
    out.push_back(id);
    stack.push_back(e.right);
    stack.push_back(e.left);
  }
  return out;
}

// The recursion is as deep as log2 of the directory's size.
uint32_t balancedTree(DirectoryEdit& dir, const std::vector<uint32_t>& sorted, size_t lo, size_t hi) {
  if (lo >= hi) return kNoStream;
  const size_t mid = lo + (hi - lo) / 2;
  const uint32_t id = sorted[mid];
  const uint32_t left = balancedTree(dir, sorted, lo, mid);
  const uint32_t right = balancedTree(dir, sorted, mid + 1, hi);
  DIRECTORYHEADER& h = dir.edit(id);
  h.SidLeftSib = left;
  h.SidRightSib = right;
  h.Flags = 1;  // black
  return id;
}

// Makes the children of `storage` exactly `members`: the edited tree when it
// reaches them all, and only them, without a loop or an empty entry; else a
// balanced tree of them in sibling order.
void settleChildren(DirectoryEdit& dir, uint32_t storage, std::vector<uint32_t> members) {
  bool sound = false;
  const std::vector<uint32_t> reached = siblingTree(dir, dir.links(storage).child, &sound);
  if (sound && reached.size() == members.size()) {
    // The walk reaches each entry once: the same entries when every one it
    // reached is a member.
    std::vector<bool> member(dir.size());
    for (uint32_t m : members)
      if (m < member.size()) member[m] = true;
    bool same = true;
    for (uint32_t r : reached) same = same && member[r];
    if (same) return;
  }
  std::sort(members.begin(), members.end());
  members.erase(std::unique(members.begin(), members.end()), members.end());
  std::vector<std::vector<uint16_t>> names(members.size());
  for (size_t k = 0; k < members.size(); ++k) names[k] = nameUnits(dir.header(members[k]));
  std::vector<size_t> order(members.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const int c = compareNames(names[a], names[b]);
    return c != 0 ? c < 0 : members[a] < members[b];
  });
  std::vector<uint32_t> sorted(order.size());
  for (size_t k = 0; k < order.size(); ++k) sorted[k] = members[order[k]];
  const uint32_t top = balancedTree(dir, sorted, 0, sorted.size());
  dir.edit(storage).SidChild = top;
}

// A link of the directory: the child link of a storage, or the left or
// right sibling link of an entry.
struct LinkAt {
  uint32_t entry;
  enum { kChild, kLeft, kRight } field;
};

uint32_t linkValue(const DirectoryEdit& dir, LinkAt at) {
  const EntryLinks e = dir.links(at.entry);
  return at.field == LinkAt::kChild ? e.child : at.field == LinkAt::kLeft ? e.left : e.right;
}

void setLink(DirectoryEdit& dir, LinkAt at, uint32_t value) {
  DIRECTORYHEADER& h = dir.edit(at.entry);
  (at.field == LinkAt::kChild ? h.SidChild : at.field == LinkAt::kLeft ? h.SidLeftSib : h.SidRightSib) = value;
}

// Takes `target` out of the sibling tree of `storage` as a binary search
// tree loses a node: its place goes to its one child, or to its in-order
// successor, so every other entry keeps its links and the tree its order.
// The tree must be sound (siblingTree).
void unlinkEntry(DirectoryEdit& dir, uint32_t storage, uint32_t target) {
  // The link that names the target.
  std::optional<LinkAt> link;
  std::vector<LinkAt> stack{{storage, LinkAt::kChild}};
  while (!stack.empty()) {
    const LinkAt at = stack.back();
    stack.pop_back();
    const uint32_t id = linkValue(dir, at);
    if (id == kNoStream || id >= dir.size()) continue;
    if (id == target) {
      link = at;
      break;
    }
    stack.push_back({id, LinkAt::kRight});
    stack.push_back({id, LinkAt::kLeft});
  }
  if (!link) return;
  const EntryLinks t = dir.links(target);
  if (t.left == kNoStream || t.right == kNoStream) {
    setLink(dir, *link, t.left == kNoStream ? t.right : t.left);
    return;
  }
  LinkAt to{target, LinkAt::kRight};
  while (dir.links(linkValue(dir, to)).left != kNoStream) to = {linkValue(dir, to), LinkAt::kLeft};
  const uint32_t next = linkValue(dir, to);
  if (next != t.right) {
    setLink(dir, to, dir.links(next).right);
    setLink(dir, {next, LinkAt::kRight}, t.right);
  }
  setLink(dir, {next, LinkAt::kLeft}, t.left);
  setLink(dir, *link, next);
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

namespace detail {

EntryLinks DirectoryEdit::links(uint32_t i) const {
  if (i >= size()) return EntryLinks();
  if (const DIRECTORYHEADER* h = changed_.find(i)) return linksOf(*h);
  if (const DIRECTORYHEADER* h = file_.editedDirectory_.find(i)) return linksOf(*h);
  return linksOf(file_.Directory[i]->Header);
}

DIRECTORYHEADER DirectoryEdit::header(uint32_t i) const {
  if (const DIRECTORYHEADER* h = changed_.find(i)) return *h;
  if (const DIRECTORYHEADER* h = file_.editedDirectory_.find(i)) return *h;
  return file_.EntryHeader(*file_.Directory[i]);
}

DIRECTORYHEADER& DirectoryEdit::edit(uint32_t i) {
  if (DIRECTORYHEADER* h = changed_.find(i)) return *h;
  return changed_.put(i, size(), header(i));
}

}  // namespace detail

// Only the entries the edits changed are written (each in a sector that lies
// wholly in Data, less the file's own tables); every other entry keeps its
// bytes.
void OLEFILE::rewriteDirectory(detail::EditedEntries&& changed) {
  const STREAMOFFSETTABLE& table = DirectoryOffsetTable;
  const int64_t size = table.SectorSize, have = int64_t(Data.size());
  if (size <= 0) return;
  const std::vector<uint32_t> entries = changed.Entries();
  // A directory chain that comes back to a sector it passed (a damaged
  // file) lists that sector twice, and the entries read from it twice: the
  // sector is written where the chain first reaches it, so the stale second
  // reading cannot undo the edits of the first.
  std::vector<std::pair<int64_t, size_t>> sectors;
  sectors.reserve(table.OffsetTable.size());
  for (size_t k = 0; k < table.OffsetTable.size(); ++k) sectors.push_back({table.OffsetTable[k], k});
  std::sort(sectors.begin(), sectors.end());
  std::vector<bool> repeated(table.OffsetTable.size());
  for (size_t k = 1; k < sectors.size(); ++k)
    if (sectors[k].first == sectors[k - 1].first) repeated[sectors[k].second] = true;
  const detail::ByteRanges& keep = tableRanges(false);
  uint8_t entry[kEntrySize];
  for (uint32_t i : entries) {
    if (i >= Directory.size()) break;
    const DIRECTORYHEADER& h = *changed.find(i);
    const int64_t pos = int64_t(i) * kEntrySize;
    const size_t sector = size_t(pos / size);
    if (sector >= table.OffsetTable.size()) break;
    const int64_t from = table.OffsetTable[sector];
    if (repeated[sector] || from < 0 || from >= have || have - from < size) continue;
    // An entry whose bytes already say so (as read, or as the last removal
    // wrote them; garbage after its name's end included) is left as it is.
    encodeHeader(h, entry);
    const uint8_t* now = Data.data() + from + pos % size;
    if (std::memcmp(now + 64, entry + 64, kEntrySize - 64) == 0 && sameUnits(now, h)) continue;
    detail::writeStreamBytes(Data, table, pos, entry, kEntrySize, false, &keep);
  }
  if (editedDirectory_.empty()) {
    editedDirectory_ = std::move(changed);
    return;
  }
  for (uint32_t i : entries)
    if (i < Directory.size()) editedDirectory_.put(i, Directory.size(), *changed.find(i)) = *changed.find(i);
}

namespace {

// Whether the entry's bytes hold the name, as the reader makes it from
// their units.
bool sameName(std::string_view name, const uint8_t* p) {
  uint16_t ab[32];
  size_t n = 0;
  for (uint16_t u; n < 32 && (u = common::LE16(p + 2 * n)) != 0; ++n) ab[n] = u;
  return detail::NameIs(ab, n, name);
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
    const DIRECTORYFIELDS& b = Directory[i]->Header;
    if (was.parent[i] == kNoStream || (b.ObjectType != kDirStream && b.ObjectType != kDirStorage)) continue;
    if (const DIRECTORYHEADER* e = editedDirectory_.find(uint32_t(i)); e && e->ObjectType == kDirEmpty)
      continue;  // removed on purpose
    const uint8_t* a = at[i];
    if (is.parent[i] != was.parent[i] || a[66] != b.ObjectType || !sameName(Directory[i]->Name, a) ||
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

  DirectoryEdit copies(*this);
  // The storage that holds the holder, and its children before the edit.
  DirectoryRef parent;
  std::vector<uint32_t> kids;
  bool sound = false;
  if (holder) {
    const DIRECTORY* up = holder->Parent < 0 ? nullptr : Directory[size_t(holder->Parent)].get();
    parent = holder->Depth == 2 ? Directory[0] : up ? findDirectoryByPath(PathOf(*up), "", kDirStorage) : DirectoryRef();
    if (parent) kids = siblingTree(copies, copies.links(uint32_t(parent->Index)).child, &sound);
  }

  // Everything inside the holder, found by the folded prefix of its paths.
  for (const DirectoryRef& e : entriesWithPathPrefix(inside)) {
    if (holder && e->Index == holder->Index) continue;  // renamed below
    DIRECTORYHEADER& c = copies.edit(uint32_t(e->Index));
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
    DIRECTORYHEADER& c = copies.edit(uint32_t(holder->Index));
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

  rewriteDirectory(copies.Take());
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

  std::optional<DirectoryEdit> copies;
  std::vector<bool> emptied;
  // The storages whose children must be linked anew, with the children they
  // had before the first edit.
  std::map<uint32_t, std::vector<uint32_t>> relink;
  std::set<int32_t> removedStorages;
  auto kidsBefore = [&](uint32_t storage) {
    if (!relink.count(storage)) relink[storage] = siblingTree(*copies, copies->links(storage).child, nullptr);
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

    if (!copies) {
      copies.emplace(*this);
      emptied.assign(Directory.size(), false);
    }
    // The children of the holder and of the project storage's parent before
    // the edit: what must stay reachable, less what is emptied.
    const DIRECTORY* storageUp = AncestorAt(*vbaDir, t - 1);
    const std::string storageParentPath = storageUp ? PathOf(*storageUp) : std::string();
    const DirectoryRef storageParent =
        t == 2 ? Directory[0] : findDirectoryByPath(storageParentPath, "", kDirStorage);
    kidsBefore(uint32_t(holder->Index));
    if (storageParent) kidsBefore(uint32_t(storageParent->Index));

    DIRECTORYHEADER& h = copies->edit(uint32_t(holder->Index));
    if (summary) {
      h.SidChild = uint32_t(summary->Index);
      copies->edit(uint32_t(summary->Index)).SidLeftSib = uint32_t(book->Index);
    }
    // The project's storage and everything inside it, found by their paths
    // (a folded prefix of theirs) and taken only when their names say so.
    std::vector<DirectoryRef> inside = entriesWithPathPrefix(storagePath + "/");
    for (int32_t i : indicesWithPath(storagePath)) inside.push_back(Directory[size_t(i)]);
    std::sort(inside.begin(), inside.end(), [](const DirectoryRef& x, const DirectoryRef& y) { return x->Index < y->Index; });
    for (const DirectoryRef& e : inside) {
      if (!insideProject(*e) || e->Index == holder->Index || (summary && e->Index == summary->Index)) continue;
      if (emptied[size_t(e->Index)]) continue;
      DIRECTORYHEADER& c = copies->edit(uint32_t(e->Index));
      if (e->Header.ObjectType == kDirStream) (void)someStreamFillZero(*e);
      const uint32_t size = c.SizeLow;
      emptyEntry(c);
      c.SizeLow = size;
      emptied[size_t(e->Index)] = true;
    }
  }
  if (!copies) return first;

  // Re-linking through the summary stream leaves a sound tree for the way
  // Office lays out a workbook's root; for other layouts (or without a
  // summary stream) it can loop, point at an emptied entry or lose a child,
  // and the children are then linked anew.
  for (auto& [storage, kids] : relink) {
    if (emptied[storage]) continue;
    std::erase_if(kids, [&](uint32_t id) { return emptied[id]; });
    settleChildren(*copies, storage, kids);
  }
  rewriteDirectory(copies->Take());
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
