// Package olefile: OLE compound files (MS-CFB) and the VBA projects in them.
//
// NewOLEFile turns the bytes of a compound file into the file model OLEFILE:
// header, allocation tables, the directory with the full path of every entry,
// the mini stream, the document kind and, on request, the VBA projects with
// their decompressed module sources (MS-OVBA). The model refers to the
// caller's buffer without copying it: while scanning that is the head of the
// file and every sector beyond it is read from the open file by position;
// while cleaning it is the whole file, and edits write into that buffer
// through the stream offset tables. The model lives for one engine call on
// one thread; the caller keeps the buffer and the open file alive as long as
// the model.
//
// Every count, sector number and link read from a file is checked against the
// file's real size before it is used, so a damaged or hostile file gives an
// error of that file (or the tolerance written at the place concerned), in
// memory bounded by a small multiple of the file's size and in bounded time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/common.h"

namespace sifter::olefile {

using common::Bytes;
using common::ByteView;

// Special sector numbers of MS-CFB.
inline constexpr uint32_t kFreeSector = 0xFFFFFFFF;
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr uint32_t kFATSector = 0xFFFFFFFD;
inline constexpr uint32_t kDIFATSector = 0xFFFFFFFC;
// No sibling or child.
inline constexpr uint32_t kNoStream = 0xFFFFFFFF;

// Directory object types.
using DirectoryType = uint8_t;
inline constexpr DirectoryType kDirEmpty = 0;
inline constexpr DirectoryType kDirStorage = 1;
inline constexpr DirectoryType kDirStream = 2;
inline constexpr DirectoryType kDirRootStorage = 5;

// The kind of a compound document.
using DOCUMENTTYPE = int32_t;
inline constexpr DOCUMENTTYPE kDocOther = 0;
inline constexpr DOCUMENTTYPE kDocWord = 1;
inline constexpr DOCUMENTTYPE kDocExcel = 2;
inline constexpr DOCUMENTTYPE kDocPowerPoint = 3;
inline constexpr DOCUMENTTYPE kDocOOXMLEncrypted = 4;

// Entries nested deeper than this (names from the root entry down, the
// root included) are left out of the tree, as entries no link reaches: real
// documents nest a handful of levels, and a path is made of all its names.
// A VBA project among them is not read as the project it is, and is noted
// as not read (common::NoteScanCut), so that a scan never answers "clean"
// for what lies there.
inline constexpr size_t kMaxDirectoryDepth = 32;

// What one VBA extraction reads and decompresses at most, summed over all
// projects of a file: far above real projects, low enough that streams that
// share their sectors, or containers that expand a thousandfold, cannot
// exhaust memory or time. Both grow with the file, and what lies beyond
// them is noted as left unread (common::NoteScanCut): a scan that meets one
// answers "scan incomplete", never "clean".
//   - Reads: twice the file's size and 1 MiB, at most 256 MiB. Each stream is
//     read once however many projects and modules name it (by the sectors it
//     holds), so a sound file reads at most its own size.
//   - Sources: the UTF-8 text the extraction keeps, 32 times the file's
//     size, at least 1 MiB and at most
//     16 MiB. Why 32: MS-OVBA's compression gives a copy token fewer length
//     bits as its chunk fills, so text of lines of ordinary length compresses
//     at most about 11:1 (a commented-out listing: 11:1; real code 2-4:1;
//     only one line of a few characters repeated verbatim compresses
//     further), and a file is never only source: 32 is three times what the
//     densest real source could expand to. Why 16 MiB at most: a scan holds the kept text about twice (the
//     modules' code and a project's merged code) and matches it once, some
//     15-30 ms of CPU per MiB here, and a fix scans twice and extracts once
//     more; 16 MiB is some 400,000 lines, many times the largest real
//     projects. The modules kept count what they hold besides their code
//     too.
//   - Work: what the extraction decompresses in all (sources before NULs
//     and blank lines are dropped, dir streams), 4 times the sources'
//     budget: a source that keeps nothing (the zeroed modules a clean
//     leaves) costs no source budget but still its decompression.
inline constexpr int64_t kMaxVBAStreamBytes = int64_t(256) << 20;
inline constexpr int64_t kMaxVBASourceBytes = int64_t(16) << 20;
inline constexpr int64_t kMinVBASourceBytes = int64_t(1) << 20;
inline constexpr int64_t kVBASourcePerFileByte = 32;
inline constexpr int64_t kVBAWorkPerSourceByte = 4;
int64_t VBAStreamBudget(int64_t fileSize);
int64_t VBASourceBudget(int64_t fileSize);

// The 512-byte header, little-endian, field by field.
struct OLEHEADER {
  std::array<uint8_t, 8> AbSig{};
  std::array<uint8_t, 16> Clid{};
  uint16_t MinorVersion = 0;
  uint16_t MajorVersion = 0;
  uint16_t ByteOrder = 0;
  uint16_t SectorShift = 0;
  uint16_t MiniSectorShift = 0;
  uint16_t Reserved = 0;
  uint32_t Reserved2 = 0;
  uint32_t NumDirSectors = 0;
  uint32_t NumFATSectors = 0;
  uint32_t FirstDirSectorLocation = 0;
  uint32_t TransSigNum = 0;
  uint32_t MiniStreamCutoffSize = 0;
  uint32_t FirstMiniFATSectorLocation = 0;
  uint32_t NumMiniFatSectors = 0;
  uint32_t FirstDIFATSectorLocation = 0;
  uint32_t NumDIFATSectors = 0;
  std::array<uint32_t, 109> DiFAT{};
};

// One 128-byte directory entry.
struct DIRECTORYHEADER {
  std::array<uint16_t, 32> AB{};  // the name in UTF-16; zero after the first zero unit
  uint16_t CB = 0;                // name length in bytes
  DirectoryType ObjectType = kDirEmpty;
  uint8_t Flags = 0;  // red-black colour
  uint32_t SidLeftSib = kNoStream;
  uint32_t SidRightSib = kNoStream;
  uint32_t SidChild = kNoStream;
  std::array<uint8_t, 16> ClsId{};
  uint32_t UserFlags = 0;
  uint64_t CreateTime = 0;
  uint64_t ModifyTime = 0;
  uint32_t SectStart = 0;
  uint32_t SizeLow = 0;
  uint32_t SizeHigh = 0;  // never used: streams are limited to what SizeLow says
  bool operator==(const DIRECTORYHEADER&) const = default;
};

// The fields of an entry that reading the file uses. The rest of its
// 128-byte record (the name's units and length, the colour, class id, user
// flags and times) only an edit writes back, and it is read from the entry's
// bytes then (OLEFILE::EntryHeader): a directory of 150,000 entries is
// parsed twice in a fix, and what each entry holds is most of its cost.
struct DIRECTORYFIELDS {
  DirectoryType ObjectType = kDirEmpty;
  uint32_t SidLeftSib = kNoStream;
  uint32_t SidRightSib = kNoStream;
  uint32_t SidChild = kNoStream;
  uint32_t SectStart = 0;
  uint32_t SizeLow = 0;
};

// One entry of the model. Its path (the names from the root entry down,
// each after a "/", e.g. /Root Entry/Macros/VBA/dir) is made when asked for
// (OLEFILE::PathOf): a hundred thousand entries 31 levels deep would hold
// gigabytes of paths. Its name lies in one block of text with the names of
// all entries, which lives as long as any reference to an entry.
struct DIRECTORY {
  DIRECTORYFIELDS Header;
  int32_t Index = 0;    // its place in the directory
  int32_t Parent = -1;  // the storage that holds it in the tree; -1 for the root and an entry no link reaches
  uint32_t Depth = 1;   // the names in its path
  std::string_view Name;  // UTF-8
};
// Entries are shared between the model's lists and the VBA records.
using DirectoryRef = std::shared_ptr<const DIRECTORY>;

// What the directory walk passed over in a damaged directory. A link that
// leads outside the directory or back to the storage it belongs to, and a
// link to an entry already reached, are not followed; the children of a
// storage at kMaxDirectoryDepth are not entered. Everything reachable without them keeps
// its place in the tree; what only they lead to keeps the path of an entry
// no link reaches ("/" + its name).
struct DIRECTORYDAMAGE {
  int64_t LinksOutside = 0;  // beyond the directory, or to the link's own storage
  int64_t LinksRepeated = 0;  // to an entry already reached
  int64_t TooDeep = 0;        // storages at the depth bound whose children were left out
  // VBA storages among what the depth bound left out (the scan meets them as
  // a cut: they are not read as the projects they are), and the storage at
  // the bound above the first.
  int64_t ProjectsTooDeep = 0;
  int32_t FirstProjectTooDeep = -1;
  bool any() const { return LinksOutside || LinksRepeated || TooDeep; }
  // "directory damaged: ..." naming each count that is not 0.
  std::string Text() const;
};

// Where a stream lies in the file: the absolute offset of each of its
// sectors in chain order, and the size of those sectors (main or mini).
struct STREAMOFFSETTABLE {
  std::vector<int64_t> OffsetTable;
  int64_t SectorSize = 0;
};

// One saved sector: its file offset (0: not saved) and its bytes.
struct OFFSETDATAMAP {
  int64_t offset = 0;
  Bytes data;
};

// Writes data over the sectors of a table, sector i taking data[i * size ...];
// a sector that does not lie wholly inside the buffer, and data beyond the
// table's sectors, are not written.
void writeOLEOffsetData(std::span<uint8_t> buffer, ByteView data, const STREAMOFFSETTABLE& table);

// One run of consecutive sectors of a chain.
struct BlockInfo {
  uint32_t startSector = 0;
  int64_t readSize = 0;
};

// ---------------------------------------------------------------------------
// VBA projects.

// One module of a project.
struct VBAMODULE {
  std::string Code;            // the source as UTF-8, blank lines and line continuations removed
  std::string StreamFullPath;  // Path of the module stream
  std::string ModuleName;
  std::string StreamName;  // empty when the dir stream names none
  std::string Type;        // "bas", "cls", "dcls", "frm" or empty
  DirectoryRef StreamDirectory;
  int64_t DataRva = 0;   // where the compressed source begins in the stream
  int64_t DataSize = 0;  // the compressed source's length
};

// One project.
struct VBAMacrosMapInfo {
  std::string ItemRootEntryPath;  // the storage holding the document the project belongs to
  DOCUMENTTYPE InvokeVBADocumentType = kDocOther;  // 2 Workbook, 1 WordDocument, 0 neither
  DirectoryRef InvokeVBAStreamDir;                 // that stream, or none
  std::string VBAProjectsRootPathName;             // the project path
  DirectoryRef VBAStorageDir;                      // the project's "VBA" storage, or none
  std::vector<VBAMODULE> VBAModules;               // never empty
};

// From a project's path to the project; walked in no particular order.
using VBAMacrosMapTable = std::map<std::string, VBAMacrosMapInfo>;

// ---------------------------------------------------------------------------
// The file model.

namespace detail {
class DirectoryEdit;

// Whole records of some entries of a directory, each looked up by its
// entry's number in constant time: what edits changed, kept beside the
// model instead of a copy of every entry.
class EditedEntries {
 public:
  bool empty() const { return items_.empty(); }
  const DIRECTORYHEADER* find(uint32_t i) const {
    return i < slot_.size() && slot_[i] >= 0 ? &items_[size_t(slot_[i])] : nullptr;
  }
  DIRECTORYHEADER* find(uint32_t i) { return i < slot_.size() && slot_[i] >= 0 ? &items_[size_t(slot_[i])] : nullptr; }
  // The record of entry i (of `count`), set to `h` when it has none; it
  // stays where it is while this lives.
  DIRECTORYHEADER& put(uint32_t i, size_t count, const DIRECTORYHEADER& h) {
    if (slot_.size() < count) slot_.resize(count, -1);
    if (slot_[i] < 0) {
      slot_[i] = int32_t(items_.size());
      items_.push_back(h);
      entries_.push_back(i);
    }
    return items_[size_t(slot_[i])];
  }
  // The entries that have a record, in directory order.
  std::vector<uint32_t> Entries() const {
    std::vector<uint32_t> e = entries_;
    std::sort(e.begin(), e.end());
    return e;
  }

 private:
  std::vector<int32_t> slot_;
  std::deque<DIRECTORYHEADER> items_;
  std::vector<uint32_t> entries_;
};
}  // namespace detail

class OLEFILE {
 public:
  // The caller's bytes: the head of the file or the whole file.
  std::span<uint8_t> Data;
  // The mini stream, cut to the root entry's SizeLow; empty when none.
  Bytes ministream;
  // The file offsets of the main sectors that hold the mini stream.
  std::vector<int64_t> MiniStreamOffsetTable;
  OLEHEADER Header;
  int64_t MainSectorSize = 0;
  int64_t MiniSectorSize = 0;
  // The FAT sectors the header's DiFAT names (those of DIFAT sectors are in
  // FAT all the same).
  std::vector<uint32_t> FATSectors;
  std::vector<uint32_t> FAT;
  std::vector<uint32_t> MiniFAT;
  STREAMOFFSETTABLE DirectoryOffsetTable;
  std::string RootEntryDirPathName;  // normally /Root Entry
  // Every entry of the directory chain in order, empty ones included.
  std::vector<DirectoryRef> Directory;
  common::ReaderAt* Reader = nullptr;  // the open file, or none
  std::string DocumentTypeName;        // MSWord, MSExcel, MSPowerPoint, OOXMLEncrypted, OLEUnknown
  DOCUMENTTYPE DocumentType = kDocOther;
  std::vector<DirectoryRef> DocumentSignStreamDirs;  // the streams that decided the kind
  int64_t FileSize = 0;
  DirectoryRef VBAStorageDir;  // the VBA storage nearest the root, or none
  VBAMacrosMapTable VBAMacrosMap;
  // Links and entries the directory walk passed over (none in a sound file).
  DIRECTORYDAMAGE DirectoryDamage;

  // The content of entry `index`; nothing when the index is outside the
  // directory or its chain cannot be read.
  std::optional<Bytes> GetStream(int64_t index) const;
  Result<STREAMOFFSETTABLE> GetStreamOffsetTable(const DIRECTORY& entry) const;
  // The file offsets of the sectors of a FAT chain (mini false) or MiniFAT
  // chain (mini true). The list ends before a link beyond its table and
  // before a mini sector beyond the mini stream's own chain.
  std::vector<int64_t> GetChainOffsetTable(uint32_t startSector, bool mini) const;
  // Reads the listed sectors from the open file (from Data when there is
  // none) into buffer, sector i at i * SectorSize; the buffer must hold every
  // sector. Returns the first read error; unread parts are left as they are.
  Error ReadStreamDataToBuffer(const STREAMOFFSETTABLE& table, std::span<uint8_t> buffer) const;
  // The first entry of that type whose path, without regard to case, is
  // parentPath + "/" + name (name alone when parentPath is empty).
  DirectoryRef findDirectoryByPath(std::string_view name, std::string_view parentPath,
                                   DirectoryType objectType) const;
  // An entry's path: "/" and the names from the root entry down to the
  // entry, each after a "/"; "/" and its name for an entry no link reaches.
  std::string PathOf(const DIRECTORY& entry) const;
  // The names of an entry's path, from the root entry down to the entry
  // (made when asked for: an entry holds only its parent and its name).
  std::vector<std::string> PathNames(const DIRECTORY& entry) const;
  // The entry on an entry's path that has `depth` names (the entry itself at
  // its own depth); none when the path is shorter.
  const DIRECTORY* AncestorAt(const DIRECTORY& entry, uint32_t depth) const;
  // An entry's whole 128-byte record: the fields the model keeps, and the
  // rest as the entry's bytes in Data hold them (zeros where Data does not
  // hold the entry whole, as while scanning).
  DIRECTORYHEADER EntryHeader(const DIRECTORY& entry) const;

  // Steps used inside the package and by its tests. The sector readers give
  // a view into Data or ministream when the bytes lie there, else the bytes
  // in `scratch`; nothing when they cannot be had.
  std::optional<ByteView> readMainSector(uint32_t n, Bytes& scratch) const;
  std::optional<ByteView> readMainSectors(uint32_t n, int64_t byteCount, Bytes& scratch) const;
  ByteView readMiniSector(uint32_t c, Bytes& scratch) const;
  ByteView readMiniSectors(uint32_t c, int64_t byteCount, Bytes& scratch) const;
  Result<Bytes> _readChain(uint32_t startSector, bool mini) const;
  // GetStream that also adds the bytes of the sectors it walked to *cost.
  std::optional<Bytes> readStream(int64_t index, int64_t* cost) const;
  // Every entry, in directory order, of that exact path and type, or under
  // that path prefix, without regard to case.
  std::vector<DirectoryRef> entriesWithPath(std::string_view path, DirectoryType objectType) const;
  std::vector<DirectoryRef> entriesWithPathPrefix(std::string_view prefix) const;
  // Whether an entry's path is `path`, without regard to case (the path is
  // not made).
  bool PathIsFolded(const DIRECTORY& entry, std::string_view path) const;

  // Editing while cleaning (Data is the whole file). Every write goes through
  // a stream's offset table, only into sectors that lie inside Data; no edit
  // changes the file's length, its allocation tables or a stream's size.

  // Zeros a stream's SizeLow bytes through its sectors.
  Error someStreamFillZero(const DIRECTORY& entry);
  // Copies of the FAT sectors (with the DIFAT sectors), and
  // of the MiniFAT sectors (none without a MiniFAT), that lie wholly in Data.
  std::vector<OFFSETDATAMAP> backupFAT() const;
  std::vector<OFFSETDATAMAP> backupMiniFAT() const;
  // Puts saved sectors back; items at offset 0 or beyond Data are passed over.
  void restoreBlocks(const std::vector<OFFSETDATAMAP>& backup, int64_t size);
  // Removes the VBA project of a Word document in place: the storage holding
  // it keeps its entry under a random name, out of its siblings' tree, and
  // everything inside is zeroed and emptied; projects elsewhere lose their
  // module sources; the document's command customisations are dropped when
  // a module names an auto-run procedure.
  Error DocCleanAllVBADirectories();
  // Removes one project of an Excel workbook in place: at the root its
  // storage and everything inside are zeroed and emptied and the root's
  // children re-linked; elsewhere its module sources are zeroed.
  Error XlsCleanAllVBADirectories(const VBAMacrosMapInfo& project);
  // The same for several projects, with one rewrite of the directory; the
  // first error of a project is returned, the others are still removed.
  Error XlsCleanAllVBADirectories(const std::vector<const VBAMacrosMapInfo*>& projects);
  // Replaces the sources of the modules whose stream names are listed (any
  // case) by their attribute lines.
  Error CleanVBAMacroCodeByName(const std::vector<std::string>& names);
  // Zeros module sources: the source of a document module, the whole stream
  // of any other. modules none and all set: every module of the VBA map.
  Error cleanVBAMacroCodes(const std::vector<VBAMODULE>* modules, bool all);
  // Whether `whole` (the whole file) holds the bytes this model was made
  // from: the header and every sector the parse read (allocation tables,
  // directory, mini stream) and every read made while RecordReads was on,
  // through a digest of them kept by the parse. A model made while scanning
  // then serves the clean of the same bytes.
  bool ReadsAsBefore(ByteView whole) const;
  // While on, what the model reads of the file joins what the parse read in
  // that digest: the scan's extraction of the projects, so that the clean of
  // the same bytes takes the projects on with the model (VBAMacrosMap)
  // instead of extracting them again.
  void RecordReads(bool on) const { recording_ = on; }

  // After the edits: the directory read again from Data still holds every
  // stream and storage that the model reached and that no removal emptied,
  // at its path, a stream with its size and first sector; else an error
  // naming the first one missing. A damaged directory must not cost the
  // document its text.
  Error CheckStreamsKept() const;

 private:
  friend Result<OLEFILE> NewOLEFile(std::span<uint8_t>, common::ReaderAt*, int64_t, bool);
  friend Error XlsUpdateWorkBookToFileBuffer(OLEFILE&, ByteView, const DirectoryRef&);
  struct ChainWalk;

  Error open();
  Error buildFat(std::span<const uint32_t> sectorNumbers);
  Error readDIFAT();
  void buildDirectoryTree(std::vector<DIRECTORY>& dirs);
  // Where entry i's 128 bytes lie in Data, or -1 when Data does not hold
  // them whole.
  int64_t entryOffset(size_t i) const;
  Result<DirectoryRef> findRootEntryChildStorageVBA() const;
  void findDocumentType();
  // The path index (path_index.cpp).
  void indexPaths();
  // Starts the digest of what the parse reads with the header (read_digest.cpp).
  void recordParse();
  ChainWalk walkChain(uint32_t start, bool mini) const;
  Result<Bytes> readChain(uint32_t start, bool mini, int64_t limit, int64_t* cost) const;
  std::optional<ByteView> readFileBytes(int64_t offset, int64_t count, Bytes& scratch) const;
  std::optional<ByteView> readFileBytesOnce(int64_t offset, int64_t count, Bytes& scratch) const;
  int64_t mainSectorOffset(uint32_t n) const { return (int64_t(n) + 1) * MainSectorSize; }
  int64_t fileSectors() const;

  // The entries as the removals wrote them (none until one ran), so that a
  // second removal does not bring back what the first one emptied.
  detail::EditedEntries editedDirectory_;
  // Where the file's own tables lie in Data, as sorted, disjoint byte ranges
  // [from, to): the header's 512 bytes and the FAT, DIFAT and MiniFAT
  // sectors that backupFAT and backupMiniFAT save, and with the directory
  // the directory sectors that lie wholly inside Data. Every write of stream
  // content while cleaning passes over them (and the directory rewrite over
  // all but the directory's), so that a chain that runs into the tables (a
  // damaged file) cannot leave the file unreadable: the same bytes as saving
  // the tables before each edit and putting them back after it, at the cost
  // of one look-up per sector written instead of a copy of the tables per
  // edit. Made on the first edit of each kind and kept.
  const std::vector<std::pair<int64_t, int64_t>>& tableRanges(bool withDirectory) const;
  mutable std::optional<std::vector<std::pair<int64_t, int64_t>>> tableRanges_[2];
  friend class detail::DirectoryEdit;
  // Writes the entries an edit changed.
  void rewriteDirectory(detail::EditedEntries&& changed);

  size_t fatSectorsRead_ = 0;
  // What the parse read, as file ranges, and their digest (ReadsAsBefore).
  mutable bool recording_ = false, readFailed_ = false;
  mutable uint64_t readDigest_ = 0;
  mutable std::vector<std::pair<int64_t, int64_t>> readRuns_;
  // The links a chain walk has followed, marked with the walk's number: a
  // walk then costs the sectors it walks, not the length of its table (a
  // hostile file pairs a table of millions of entries with many short
  // chains). One mark per entry of FAT and MiniFAT, made on the first walk.
  mutable std::vector<uint32_t> fatMarks_, miniFatMarks_;
  mutable uint32_t walkNumber_ = 0;
  // The path index, made without making the paths: a hash of each entry's
  // case-folded path (taken from its parent's), in a table of chains in
  // directory order; and, for names that hold a "/" (which no writer puts
  // into a name, but a path of names can hold it), the hash of the path up
  // to each such "/", ordered by hash and entry number, so that a path
  // prefix can end inside a name. Every hit is checked against the entry's
  // real path, so the hash only narrows the search; it is keyed for each
  // process (common::HashNameFolded).
  std::vector<uint64_t> pathHash_;
  std::vector<int32_t> hashHead_, hashNext_;
  std::vector<std::pair<uint64_t, int32_t>> bySlash_;
  // The children of entry i (in directory order): children_[childFrom_[i]
  // ... childFrom_[i + 1]).
  std::vector<uint32_t> childFrom_;
  std::vector<int32_t> children_;
  std::vector<int32_t> indicesWithPath(std::string_view path) const;
  // The first entry of that path and type, or -1; thousands of entries of
  // one path are not gathered to answer one.
  int32_t firstWithPath(std::string_view path, DirectoryType objectType) const;
};

// Parses a compound file. data: the head or the whole file (at least its
// first 512 bytes); file: the open file or none; fileSize: the whole file's
// size. With extract set it also fills VBAMacrosMap (errors of that step are
// ignored).
Result<OLEFILE> NewOLEFile(std::span<uint8_t> data, common::ReaderAt* file, int64_t fileSize,
                           bool extract);

// Writes a Workbook stream back over its sectors; entry none: the file's
// first sign stream. Bytes beyond the stream's sectors are not written.
Error XlsUpdateWorkBookToFileBuffer(OLEFILE& file, ByteView workbook, const DirectoryRef& entry);

// ---------------------------------------------------------------------------
// VBA source compression (MS-OVBA 2.4.1).

struct COPYTOKENHELP {
  uint16_t LengthMask = 0;
  uint16_t OffsetMask = 0;
  int BitCount = 0;
  int MaximumLength = 0;
};
// For the number of bytes already decompressed in the current chunk.
COPYTOKENHELP copytoken_help(int64_t difference);

// Decompresses the container from the reader's position to its end. Only an
// empty input is an error ("EOF"); damaged containers decode as far as they
// go, and a copy token reaching before the output gives an empty result. The
// output stops at `limit` bytes.
Result<Bytes> DeCompressStream(common::ByteReader& reader,
                               size_t limit = size_t(kMaxVBASourceBytes));
// The same as a byte string, which a source in ASCII becomes as its text
// without being copied.
Result<std::string> DeCompressStreamText(common::ByteReader& reader, size_t limit);
// The compressed container of a text; it always decompresses to the text.
Bytes CompressStream(ByteView text);

// The state of one compression, named after MS-OVBA's variables.
class COMPRESS {
 public:
  explicit COMPRESS(ByteView input);
  Bytes Run();

  Bytes OutBuff;
  int64_t OutBuffCurrent = 0;     // CompressedCurrent
  int64_t OutBuffChunkStart = 0;  // CompressedChunkStart
  ByteView InBuff;
  int64_t InBuffCurrent = 0;     // DecompressedCurrent
  int64_t InBuffEnd = 0;         // DecompressedBufferEnd
  int64_t InBuffChunkStart = 0;  // DecompressedChunkStart

  void compress_decompressed_chunk();
  void compress_token_sequence(int64_t chunkEnd, int64_t inEnd);
  void compress_token(int64_t chunkEnd, int64_t inEnd, uint8_t& flags, int index);
  void matching(int64_t inEnd, int64_t& offset, int64_t& length) const;
  uint16_t pack_copy_token(int64_t offset, int64_t length) const;
  void compress_raw_chunk(int64_t inEnd);
};

// ---------------------------------------------------------------------------
// VBA project discovery and the dir stream (MS-OVBA 2.3.4.2).

// The streams of one project.
struct VBAMacrosContextStreamsInfo {
  std::string VBAProjectsRootPathName;  // the storage holding the project, or "/"
  DirectoryRef VBAStorageDir;
  DirectoryRef DirStreamDir;
  DirectoryRef ProjectStreamDir;
  std::vector<DirectoryRef> VBAStorageSubStreamDirs;  // the other streams of the VBA storage
};

// Module name (lower case) to "bas", "cls", "dcls" or "frm".
using VBAModuleKinds = std::map<std::string, std::string>;

// One module as the dir stream describes it.
struct VBADIRMODULE {
  std::string ModuleName;  // UTF-8
  std::string StreamName;  // UTF-8; empty when the record is absent
  uint32_t TextOffset = 0;
};

struct VBADIRINFO {
  uint16_t CodePage = 0;
  std::vector<VBADIRMODULE> Modules;
};

// What one extraction may still read and decompress, and what it has read
// of the file for the projects after the one that read it: the streams by
// the sectors they hold (entries that name the same first sector and size
// hold the same bytes), the dir streams parsed and the PROJECT streams'
// module kinds, so that projects and modules that share a stream read and
// decompress it once. The streams kept stay within the file's own size.
struct VBAEXTRACTBUDGET {
  int64_t StreamBytes = kMaxVBAStreamBytes;
  int64_t SourceBytes = kMaxVBASourceBytes;
  int64_t WorkBytes = kVBAWorkPerSourceByte * kMaxVBASourceBytes;
  // What the three began at, for the notes of what was left unread.
  int64_t StreamBudget = kMaxVBAStreamBytes;
  int64_t SourceBudget = kMaxVBASourceBytes;
  int64_t WorkBudget = kVBAWorkPerSourceByte * kMaxVBASourceBytes;
  int64_t KeepBytes = 0;  // what Streams may still hold
  std::map<uint64_t, std::shared_ptr<const Bytes>> Streams;  // none: unreadable
  std::map<uint64_t, std::shared_ptr<const Result<VBADIRINFO>>> Dirs;
  std::map<std::pair<uint64_t, int>, std::shared_ptr<const VBAModuleKinds>> Kinds;  // by code page too
};
// Sets a budget to what an extraction from a file of that size may use.
VBAEXTRACTBUDGET VBAExtractBudgetFor(int64_t fileSize);
// A stream through the budget: from what the extraction read before, else
// read (and kept for the projects after, while that stays within the
// file's size); none when it cannot be read or the reads' budget is spent
// (noted as left unread).
std::shared_ptr<const Bytes> ReadVBAStream(const OLEFILE& file, const DIRECTORY& entry, VBAEXTRACTBUDGET& budget);

std::vector<std::string> getAllVBAStorageParentPath(const OLEFILE& file);
Result<std::vector<VBAMacrosContextStreamsInfo>> getAllVBAContextStreamsMap(const OLEFILE& file);
Result<std::vector<DirectoryRef>> getVBAStorageSubStreamDirsWithChildTree(
    const OLEFILE& file, const DIRECTORY& storage, std::vector<bool>& visited);
Result<VBAModuleKinds> GetVBACodeModules(const OLEFILE& file, int codePage,
                                         const DIRECTORY& projectEntry,
                                         VBAEXTRACTBUDGET* budget = nullptr);

// The project information records, read in their fixed order from one
// cursor over the decompressed dir stream.
struct PROJECT_INFORMATIOM_RECORD {
  common::ByteReader* RecordBuff = nullptr;
  Error parse_SysKindRecord();
  // The optional compatibility-version record (id 0x004A) that newer
  // projects put after the system kind; nothing is read when it is absent.
  Error parse_CompatVersionRecord();
  Error parse_LcidRecord();
  Error parse_LcidInvokeRecord();
  Result<uint16_t> parse_CodePageRecord();
  Error parse_NameRecord(int codePage);
  Error parse_DocStringRecord(int codePage);
  Error parse_HelpFilePathRecord();
  Error parse_HelpContextRecord();
  Error parse_LibFlagsRecord();
  Error parse_VersionRecord();
  Error parse_ConstantsRecord();
};

struct REFERENCE_RECORD {
  common::ByteReader* RecordBuff = nullptr;
  // After the id: the name, then the u16 that follows it (given back to the
  // reader unless it is the unicode name's 0x003E).
  Result<uint16_t> parse_REFERENCENAME();
};

// After the PROJECTMODULES id: the module count.
Result<uint16_t> parseModulesRecordHdr(uint16_t id, common::ByteReader& reader);
// The whole decompressed dir stream: code page and modules.
Result<VBADIRINFO> ParseDirStream(ByteView decompressed);

// ---------------------------------------------------------------------------
// VBA module sources.

// The VBA map of a file. Projects that cannot be read are left out; the
// error is only that of the discovery ("not found directory").
Result<VBAMacrosMapTable> ExtractAllVBAMacros(const OLEFILE& file, bool dropAttributeOnly);
// The same within a budget that other files' extractions used before (the
// project parts of one package share one): what it may still read,
// decompress and keep goes on from there; what it recorded of those files'
// streams is theirs, and is dropped.
Result<VBAMacrosMapTable> ExtractAllVBAMacros(const OLEFILE& file, bool dropAttributeOnly, VBAEXTRACTBUDGET& budget);
// The modules of one project, or an error.
Result<std::vector<VBAMODULE>> extractMacros(const OLEFILE& file,
                                             const VBAMacrosContextStreamsInfo& info,
                                             bool dropAttributeOnly,
                                             VBAEXTRACTBUDGET* budget = nullptr);
struct INVOKEVBAINFO {
  DirectoryRef Entry;  // the WorkBook or WordDocument stream beside the project, or none
  DOCUMENTTYPE Kind = kDocOther;
};
Result<INVOKEVBAINFO> getInvokeVBAMacrosModuleInfo(const OLEFILE& file, std::string_view path);
// True when a source holds more than attribute lines.
bool hasMoreVBA(std::string_view text);
// The code lines of the modules as one text (CR LF after each), or the empty
// text when every line is a comment.
std::string MergeMacrosCode(const std::vector<VBAMODULE>& modules);
// A module's leading attribute lines, the name changed to Clean_<seconds>
// unless the module is a document module ("dcls").
std::string GetVBAMacroAttributeCode(std::string_view source, std::string_view kind);

}  // namespace sifter::olefile
