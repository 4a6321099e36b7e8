// Package common: the small facilities every engine package uses.
//
// Results and errors, byte cursors over in-memory arrays, little-endian and
// length-prefixed reads, text helpers, code-page and UTF-16 conversion to
// UTF-8, SHA-256 in hex, the information and error log, and the one layer
// through which the engine touches the file system (POSIX natively, Win32
// calls in the Windows build, so relative paths follow the Windows current
// directory).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/result.h"

namespace sifter::common {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline ByteView View(const std::string& s) {
  return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
inline ByteView View(const Bytes& b) { return ByteView(b.data(), b.size()); }
inline std::string AsString(ByteView b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// ---------------------------------------------------------------------------
// Errors shared by the binary parsers.

// End of data: the cursor already stood at the end.
extern const char* const kEOF;            // "EOF"
// Short data: some, but too few, bytes were left for a fixed-size field.
extern const char* const kUnexpectedEOF;  // "unexpected EOF"

// ---------------------------------------------------------------------------
// Byte cursor over an in-memory array. It never reads outside the array: a
// fixed-size field fails with kEOF when no byte is left and with
// kUnexpectedEOF when too few are (the position then moves to the end);
// Take(n) copies as many bytes as remain, up to n, and fails with kEOF
// whenever the cursor stands at the end, even for n = 0.
class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(ByteView data) : data_(data) {}

  size_t Pos() const { return pos_; }
  size_t Size() const { return data_.size(); }
  size_t Remaining() const { return pos_ < data_.size() ? data_.size() - pos_ : 0; }
  bool AtEnd() const { return pos_ >= data_.size(); }
  ByteView Data() const { return data_; }
  // The bytes from the position to the end, without moving.
  ByteView Rest() const { return AtEnd() ? ByteView() : data_.subspan(pos_); }

  void Seek(size_t pos) { pos_ = pos; }

  Result<uint8_t> ReadU8();
  Result<uint16_t> ReadU16();
  Result<uint32_t> ReadU32();
  // Fills exactly `n` bytes of `out`, as a fixed-size field.
  Error ReadFull(uint8_t* out, size_t n);

  // Copies up to n bytes; kEOF when the cursor already stands at the end.
  Result<Bytes> Take(size_t n);
  // A view of up to n bytes, same rules as Take.
  Result<ByteView> TakeView(size_t n);
  // Moves past up to n bytes; kEOF when already at the end.
  Error Skip(size_t n);

 private:
  Error readFixed(uint8_t* out, size_t n);

  ByteView data_;
  size_t pos_ = 0;
};

// A length-prefixed block read from a byte stream.
struct MEMBLOCK {
  int32_t Size = 0;
  Bytes Data;
};

// The engine's named number readers: kEOF ("EOF") at the end, "EOF error"
// when the value is cut short (the position then stands at the end).
Result<uint16_t> GetUint16LittleEndian(ByteReader& r);
Result<uint32_t> GetUint32LittleEndian(ByteReader& r);
// A u32 length, bounded by min/max (-1: no bound), then that many bytes.
// The name only labels the error texts.
Result<MEMBLOCK> ReadMem32(ByteReader& r, const std::string& name, int64_t min, int64_t max);

// Little-endian decoding of fixed fields from a view known to be long enough.
inline uint16_t LE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t LE64(const uint8_t* p) { return uint64_t(LE32(p)) | (uint64_t(LE32(p + 4)) << 32); }
inline void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void PutLE64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// ---------------------------------------------------------------------------
// Text helpers.

struct FINDREPLACE {
  std::string S;  // text to find
  std::string R;  // replacement
  int Count = -1;  // occurrences to replace; negative: all
  bool IgnoreCase = false;
};

std::string FindReplace(const std::string& text, const FINDREPLACE& item);
std::string BatchFindReplace(const std::string& text, const std::vector<FINDREPLACE>& items);
// Plain replacement of the first `count` occurrences (negative: all), left to
// right without overlap; an empty pattern replaces nothing.
std::string ReplaceN(const std::string& text, const std::string& from, const std::string& to,
                     int count);
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to);
// ASCII lower/upper case; bytes >= 0x80 are left as they are.
std::string ToLower(std::string_view s);
// A size for a reader: "512 bytes", "820 KiB", "1.5 MiB", "16 MiB".
std::string SizeText(int64_t bytes);
std::string ToUpper(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);
bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
bool Contains(std::string_view s, std::string_view part);
// Non-overlapping occurrences, left to right.
size_t CountOccurrences(std::string_view s, std::string_view part);

// n characters from the engine's 74-character alphabet; each call seeds a new
// generator from the clock and never repeats the previous call's seed.
std::string GetRandomString(int n);
bool StringInSlice(const std::string& s, const std::vector<std::string>& list, bool ignoreCase);
// True when VBA source text names an auto-run procedure.
bool HasVBAAutoRunKeys(std::string_view code);

// Names compared without regard to case as VBA compares its identifiers:
// UTF-8 text with each letter folded as Unicode's simple case folding folds
// it, for ASCII and the scripts of the code pages VBA source is written in
// (Latin-1 Supplement, Latin Extended-A and -B and Additional, Greek and
// Greek Extended, Cyrillic and its Supplement, Armenian, the fullwidth
// Latin letters of the East Asian pages), from a table of the engine's own
// rather than the locale's, so that every platform folds alike. A letter
// beyond ASCII never folds into ASCII (long s stays), so a name is ASCII
// after the fold only when it was before; bytes that are not UTF-8 stay as
// they are. Every comparison of control and procedure names folds both
// sides with it.
std::string FoldCase(std::string_view utf8);
void AppendFoldedCase(std::string& out, std::string_view utf8);
uint32_t FoldCodePoint(uint32_t cp);
// Whether a name (UTF-8) may be a VBA identifier's: ASCII letters, digits
// and "_", and characters beyond ASCII, which VBA takes as letters of its
// code page; a name of other characters names no procedure.
bool MayBeVBAName(std::string_view utf8);
// The fold of an ASCII byte (any other byte as it is): what FoldCase does
// to ASCII, for readers that compare byte by byte with ASCII names.
constexpr char FoldASCII(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Parses a whole text as a signed decimal 64-bit number, without trimming;
// the error text reads like the platform's number parser.
Result<int64_t> ParseInt(std::string_view text);
// The INI reader's integer form: an optional sign, then 0x/0o/0b prefixes or a
// leading 0 for octal, else decimal.
Result<int64_t> ParseIntAnyBase(std::string_view text);

// ---------------------------------------------------------------------------
// Digests and byte transforms.

std::string HashSHA256(ByteView data);
Bytes XorBuff(ByteView data, uint8_t key);

// ---------------------------------------------------------------------------
// The hash of names that a file chooses (part names, paths, targets, sheet
// and module names), for every table of them: SipHash-1-3 under a key drawn
// once per process from the system's random source, so that no file can
// make its names meet under one value (namehash.cpp).

uint64_t HashName(std::string_view s);
// The hash of the name with its ASCII capitals made small, as ToLower makes
// them: HashName(ToLower(s)) without the copy.
uint64_t HashNameFolded(std::string_view s);
// The folded hash of s continued from an earlier value (prior's eight bytes,
// then s): the hash of a path taken from its parent's.
uint64_t HashNameFolded(uint64_t prior, std::string_view s);
// SipHash-1-3 and SipHash-2-4 under a given key, for the published vectors.
uint64_t SipHash13(const uint8_t (&key)[16], ByteView data);
uint64_t SipHash24(const uint8_t (&key)[16], ByteView data);

// Hashers and the matching equality for unordered containers of names;
// either looks up by std::string_view without a copy.
struct NameHasher {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return size_t(HashName(s)); }
};
struct FoldedNameHasher {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return size_t(HashNameFolded(s)); }
};
struct FoldedNameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return EqualFold(a, b); }
};
using NameSet = std::unordered_set<std::string, NameHasher, std::equal_to<>>;
template <typename V>
using NameMap = std::unordered_map<std::string, V, NameHasher, std::equal_to<>>;

// ---------------------------------------------------------------------------
// Text conversion. Bytes a code page does not define become U+FFFD.

// Every page Windows decodes, as Windows decodes it, never by a wider
// decoder (936 as GBK, 50220 to 50222 with only the escapes of Windows's
// ISO-2022-JP); a number nothing decodes as Windows-1252. A text refused
// more often than its size warrants (one sequence in 64 bytes and 4096)
// fails: it was not read.
Result<std::string> ConvertToUTF8String(ByteView data, int codePage);
// Whether text of the page is decoded as the page has it: false for a
// number nothing decodes, whose text only reads right where it is ASCII.
bool CodePageDecodes(int codePage);
// The same, but at most `limit` bytes of UTF-8 (whole characters): one byte
// may become three, so a caller that bounds what it holds bounds the text,
// not the bytes.
Result<std::string> ConvertToUTF8String(ByteView data, int codePage, size_t limit);
// The same for bytes held as a string: text in ASCII, the common case, stays
// where it is.
Result<std::string> ConvertToUTF8String(std::string&& data, int codePage, size_t limit);
// UTF-16LE without looking for a byte-order mark; unpaired surrogates and an
// odd last byte become U+FFFD.
Result<std::string> Unicode2String(ByteView data);
// UTF-8 text as UTF-16LE without a byte-order mark; invalid bytes become U+FFFD.
Bytes EncodeUTF16LE(std::string_view utf8);
// Appends one code point as UTF-8.
void AppendUTF8(std::string& out, uint32_t cp);
// Decodes one UTF-8 sequence at s[i]; returns its length (0 when invalid:
// truncated, overlong, surrogate or beyond U+10FFFF) and the code point.
size_t DecodeUTF8(std::string_view s, size_t i, uint32_t* cp);

// ---------------------------------------------------------------------------
// The log. Lines look like "[INFO] 2006/01/02 15:04:05 message" on standard
// output and "[ERROR] ..." on standard error; each is written in one piece.

void WriteInfoLine(const std::string& message);
void WriteErrorLine(const std::string& message);
// A plain line on standard output, without prefix or time.
void WritePlainLine(const std::string& message);

namespace detail {
inline void appendArg(std::ostringstream& os, const std::string& s) { os << s; }
inline void appendArg(std::ostringstream& os, const char* s) { os << s; }
inline void appendArg(std::ostringstream& os, const Error& e) { os << e.text(); }
template <class T>
void appendArg(std::ostringstream& os, const T& v) {
  os << v;
}
template <class... Args>
std::string joinArgs(const Args&... args) {
  std::ostringstream os;
  bool first = true;
  ((os << (first ? "" : " "), appendArg(os, args), first = false), ...);
  return os.str();
}
}  // namespace detail

// Each argument in its default text form, one blank between two arguments.
template <class... Args>
void PrintInfo(const Args&... args) {
  WriteInfoLine(detail::joinArgs(args...));
}
template <class... Args>
void PrintError(const Args&... args) {
  WriteErrorLine(detail::joinArgs(args...));
}

// ---------------------------------------------------------------------------
// Random-access byte sources.

class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  // Reads up to n bytes at offset; fewer only at the end of the data. An error
  // only for a failure of the source itself (not for reading past the end).
  virtual Result<size_t> ReadAt(int64_t offset, uint8_t* buf, size_t n) = 0;
};

class MemoryReaderAt : public ReaderAt {
 public:
  explicit MemoryReaderAt(ByteView data) : data_(data) {}
  Result<size_t> ReadAt(int64_t offset, uint8_t* buf, size_t n) override;

 private:
  ByteView data_;
};

// ---------------------------------------------------------------------------
// The file-access layer. Paths are UTF-8; "/" separates, and in the Windows
// build "\" too (natively it is a character of a name). Error
// texts are the platform's: the operation, a blank, the path, ": " and the
// system's message (e.g. "open /x/y.doc: No such file or directory"). In
// the Windows build every name of a path is the name as its folder lists
// it: none loses its trailing dots or spaces, and a last name such as
// "aux.docm" or "CON" is a file, not a device (a device has a path of the
// device namespace, "\\.\NUL"); "." and ".." parts are read as Win32
// reads them, by the text.

struct EntryFacts;
class Folder;

class File : public ReaderAt {
 public:
  ~File() override;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens for reading. A folder opens too: it answers IsDirectory() and has
  // size 0, and cannot be read. So does anything that is neither a folder
  // nor a regular file (a FIFO, a socket, a device): it answers IsSpecial(),
  // and the open never waits for it nor touches it.
  static Result<std::unique_ptr<File>> Open(const std::string& path);
  // Opens for reading and writing, created when missing, truncated, 0666.
  static Result<std::unique_ptr<File>> Create(const std::string& path);
  // Opens an existing regular file for reading and writing in place; a
  // symbolic link opens its target.
  static Result<std::unique_ptr<File>> OpenForUpdate(const std::string& path);
  // Creates a file that must not exist yet, readable and writable by its
  // owner only.
  static Result<std::unique_ptr<File>> CreateNew(const std::string& path);
  // CreateNew, and the file is held while this object is open: OpenEntry of
  // it for holding, in this process or another, answers that it is in use.
  // A process that ends, even by a crash, holds nothing.
  static Result<std::unique_ptr<File>> CreateHeld(const std::string& path);
  // Opens the regular file that `facts` (InspectEntry of the same path)
  // describe, never through a symbolic link or other reparse point at its
  // name, and fails when the name now leads to another file or to anything
  // but a regular file. kRead opens it for reading, kUpdate for reading and
  // writing in place, kHold for reading and holds it as CreateHeld does (an
  // empty pointer when someone else holds it).
  enum class Access { kRead, kUpdate, kHold };
  static Result<std::unique_ptr<File>> OpenEntry(const std::string& path, const EntryFacts& facts,
                                                 Access access);
  // Opens for reading, as Open does, the file a path leads to, resolved
  // once: the folder it lies in is held open with it (Place, Name), and
  // whatever is done to the file later is done there, by that name, and
  // only while the name still leads to this very file. A symbolic link at
  // the end of the path is followed to the file it leads to; a link that
  // belongs to neither the file's owner nor the engine's user still leads
  // the read there, but no fix (Unfixable).
  static Result<std::unique_ptr<File>> OpenResolved(const std::string& path);
  // A second handle of this same open file, found by no name.
  Result<std::unique_ptr<File>> Duplicate() const;
  // The folder this file lies in and its name there: set for a file that
  // OpenResolved or a Folder opened, else empty.
  const std::shared_ptr<Folder>& Place() const { return folder_; }
  const std::string& Name() const { return name_; }
  // Why no fix may act on this file ("" when one may).
  const std::string& Unfixable() const { return unfixable_; }
  // Fails, naming what changed, unless the file's name in its folder still
  // leads to this very file (not to a link, not to another file).
  Error CheckPlace();
  // Removes the file's name from its folder, after CheckPlace.
  Error RemoveFromPlace();

  // What tells a file from every other file, and from its own earlier state.
  struct Identity {
    uint64_t volume = 0;
    uint64_t index = 0;  // inode, or the Windows file index
    int64_t size = 0;
    int64_t modified = 0;  // last write, in the platform's unit
    uint32_t links = 0;    // names the file has
    bool SameFile(const Identity& o) const { return volume == o.volume && index == o.index; }
    bool Unchanged(const Identity& o) const { return SameFile(o) && size == o.size && modified == o.modified; }
  };
  Result<Identity> Identify();
  // Gives this file what another carries besides its bytes: its owner,
  // group, mode and extended attributes (under Wine, its attributes and the
  // Unix file's owner, group, mode and extended attributes; on Windows its
  // attributes and alternate data streams, such as the Zone.Identifier that
  // marks a download). Fails when what decides who may reach it (owner,
  // group, mode, an access list or a security label) cannot be given;
  // anything else that cannot be given is named in `notKept` with why
  // ("extended attribute user.x (Operation not permitted)"), and the rest
  // is given.
  Error TakeAttributesOf(File& original, std::vector<std::string>& notKept);
  // Gives this file the owner and group of another; fails when they cannot
  // be given.
  Error TakeOwnerOf(File& original);
  const std::string& Path() const { return path_; }
  bool IsDirectory() const { return isDir_; }
  bool IsSpecial() const { return isSpecial_; }
  Result<int64_t> Size();
  Result<size_t> ReadAt(int64_t offset, uint8_t* buf, size_t n) override;
  Error WriteAll(const uint8_t* data, size_t n);
  Error WriteAt(int64_t offset, const uint8_t* data, size_t n);
  // Cuts or extends the file to `size` bytes.
  Error Truncate(int64_t size);
  // Waits until what was written is on the disk.
  Error Flush();
  Error Close();

 private:
  friend class Folder;
  File() = default;
  std::string path_;
  bool isDir_ = false;
  bool isSpecial_ = false;
  intptr_t handle_ = -1;  // fd, or HANDLE in the Windows build
  std::shared_ptr<Folder> folder_;
  std::string name_;
  std::string unfixable_;
};

struct DirEntry {
  std::string name;
  bool isDir = false;
};

// The entries of a folder (without "." and ".."), in ascending byte order of names.
Result<std::vector<DirEntry>> ListDir(const std::string& path);
Error RemoveFile(const std::string& path);
// The absolute form of a path against the current directory, naming the
// same file: "." parts and doubled separators go, ".." parts stay where they
// are (a ".." after a symbolic link leads out of the link's target, so
// dropping it with the part before it could name another file). On Windows,
// where the system itself resolves ".." by the text, it is resolved the same
// way, and every other name stays as written.
Result<std::string> AbsolutePath(const std::string& path);
// Whole file, refused when it is larger than `limit` bytes.
Result<Bytes> ReadWholeFile(const std::string& path, int64_t limit);
// Writes a whole file (created or truncated).
Error WriteWholeFile(const std::string& path, ByteView data);
bool FileExists(const std::string& path);
// Renames a file; fails, touching nothing, when `to` names something already.
Error RenameFile(const std::string& from, const std::string& to);

// What a path names, with the folder and name of the file it leads to (a
// symbolic link at the end is followed; in the Windows build the name is
// the one the folder stores).
struct PathFacts {
  enum Kind { kMissing, kFile, kFolder, kSpecial } kind = kMissing;
  std::string folder;  // ends in a separator; "" for the current folder
  std::string name;
};
PathFacts InspectPath(const std::string& path);

// What a name is, looked at without following a symbolic link (or, in the
// Windows build, any reparse point) at its end: the facts by which a file
// that lies at that very name is told from one that a link leads to, from
// one with other names besides and from another user's.
struct EntryFacts {
  enum Kind { kMissing, kFile, kFolder, kLink, kSpecial } kind = kMissing;
  uint64_t volume = 0;
  uint64_t index = 0;  // inode, or the Windows file index
  uint32_t links = 0;  // names the file has
  // The user who owns it, as a text that is only compared ("uid 1000", or
  // a security identifier); empty on a volume that keeps no owners.
  std::string owner;
  bool SameFile(const EntryFacts& o) const { return volume == o.volume && index == o.index; }
};
EntryFacts InspectEntry(const std::string& path);
// Whether an owner of EntryFacts is the user this process runs as.
bool IsEngineUser(const std::string& owner);
// What tells a folder's state of names: `id` changes whenever a name in
// the folder is made, removed or renamed (it holds the folder's identity
// and the times its entries last changed, as finely as the file system
// keeps them; "" when they cannot be told), `changed` is the later of those
// times in nanoseconds since 1970.
struct FolderVersion {
  std::string id;
  int64_t changed = 0;
};
FolderVersion InspectFolderVersion(const std::string& folder);
// Removes the name of the regular file that `facts` describe, and nothing
// else: neither a link found at the name nor another file put there since.
Error RemoveEntry(const std::string& path, const EntryFacts& facts);

// A folder held open. Its names are looked at, opened, made, renamed and
// removed in the folder itself, whatever becomes of the path that led to
// it, and a symbolic link at a name is never followed.
class Folder : public std::enable_shared_from_this<Folder> {
 public:
  // Opens the folder a path names ("" for the current one).
  static Result<std::shared_ptr<Folder>> Open(const std::string& path);
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // The path it was opened by, ending in a separator ("" for the current
  // folder): for messages, and for what only a path can be given to.
  const std::string& Path() const { return path_; }
  EntryFacts Inspect(const std::string& name) const;
  // As File::OpenEntry, in this folder.
  Result<std::unique_ptr<File>> OpenEntry(const std::string& name, const EntryFacts& facts, File::Access access);
  // As File::CreateNew and File::CreateHeld, in this folder.
  Result<std::unique_ptr<File>> CreateNew(const std::string& name);
  Result<std::unique_ptr<File>> CreateHeld(const std::string& name);
  // As RemoveEntry, in this folder.
  Error RemoveEntry(const std::string& name, const EntryFacts& facts);
  // Renames; fails, touching nothing, when `to` names something already.
  Error Rename(const std::string& from, const std::string& to);
  // Puts a file of this folder in the place of `to` in one step (a rename
  // that replaces it; on Windows the file first takes the access list of
  // the file it replaces, as ReplaceFileW would give it). Closes the file.
  Error RenameOver(File& from, const std::string& to);

 private:
  friend class File;
  Folder() = default;
  static std::shared_ptr<Folder> make(intptr_t handle, const std::string& path);
  std::string path_;
  intptr_t handle_ = -1;  // fd, or HANDLE in the Windows build
};

// A file's new contents, staged in a work file beside it and then put in
// its place, so that a crash at any moment leaves the file with its old or
// its complete new contents and nothing broken.
//
// The work files of a file are named by a tag made from the file's name
// and its file index (which no file made before the file itself can
// foretell) and carry the file's own extension, so that each is recognised
// as the file would be: ".quillon-<tag>.new<ext>" holds the new contents,
// ".quillon-<tag>.copy<ext>" is a copy of the old contents being made and
// ".quillon-<tag>.orig<ext>" one that is complete and checked. The new file
// is held for as long as the replacement lasts, so that nothing settles the
// work files of a replacement that is still under way.
class FileReplacement {
 public:
  // Settles what an earlier replacement of the file left, opens the file for
  // update (a file that cannot be written is refused here) and creates the
  // staging file beside the file a symbolic link leads to. With `asRead`,
  // the file must still be the one read then, unchanged.
  static Result<std::unique_ptr<FileReplacement>> Begin(const std::string& path,
                                                        const File::Identity* asRead = nullptr);
  // The same for a file that OpenResolved opened: every name operation is
  // made in the folder it lies in, and only while its name there still
  // leads to it; a file that no fix may act on (File::Unfixable) is refused.
  static Result<std::unique_ptr<FileReplacement>> Begin(File& scanned, const File::Identity* asRead = nullptr);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Where the new contents are staged, to be checked there.
  const std::string& StagedPath() const { return freshPath_; }
  // The staging file itself, opened once more (found by no name).
  Result<std::unique_ptr<File>> StagedFile() const;
  // The staging file holds exactly these bytes.
  Error Stage(ByteView data);
  // Puts the staged contents in the file's place. A file with one name is
  // replaced by renaming the new file over it once the new file has taken
  // what the file carries besides its bytes (File::TakeAttributesOf; a
  // symbolic link stays a link); when it cannot take what decides who may
  // reach it, nothing is replaced, and what else it could not take is
  // named in NotKept. A file with several names (hard links) is written
  // over itself, so it keeps all of that, after a checked copy of the old
  // contents, with the file's owner, has been made beside it; a failed
  // write puts them back. Fails, touching nothing, when the file changed
  // since Begin.
  Error Commit();
  // What the file carried that a committed replacement could not keep,
  // each with why ("extended attribute user.x (Operation not permitted)").
  const std::vector<std::string>& NotKept() const { return notKept_; }

 private:
  FileReplacement() = default;
  Error rewriteInPlace();

  std::string path_;  // as given
  std::shared_ptr<Folder> folder_;  // where the file lies (a symbolic link's target's folder)
  std::string name_;                // its name there
  std::string freshName_, copyName_, origName_;
  std::string freshPath_, origPath_;
  std::unique_ptr<File> doc_, fresh_;
  EntryFacts freshFacts_;
  File::Identity docId_;
  int64_t stagedSize_ = 0;
  std::vector<uint8_t> bufA_, bufB_;
  std::vector<std::string> notKept_;
  bool renamed_ = false;
  bool keepWork_ = false;  // the file may be half written: the next run settles it
};

// The work names of the document `name` (as its folder stores it) whose
// file index (EntryFacts::index, File::Identity::index) is `index`.
struct WorkFileNames {
  std::string tag;
  std::string fresh, copy, orig;  // ".new", ".copy", ".orig"
};
WorkFileNames WorkFileNamesOf(const std::string& name, uint64_t index);

// Stages the new contents, runs `check` on the staged file (its path given),
// and on success puts them in the file's place (FileReplacement; what the
// file carried besides its bytes and could not keep is not told).
Error ReplaceFileContents(const std::string& path, ByteView data,
                          const std::function<Error(const std::string& staged)>& check = nullptr);

// Settles the work files that an interrupted replacement left, for the
// call that is about to scan or clean `path`: of the file itself (beside
// the file a symbolic link leads to), of every file in it when it is a
// folder, or of the document a work file belongs to. Only the exact work
// names of a document that lies in the folder itself are work files, and
// only those this engine could have written are acted on (regular files at
// their names, with one name, of the document's owner or the engine's
// user); anything else stays as it is. A work file of a replacement still
// under way is left to it.
//
// Settling a document's work files: a ".copy" goes. An ".orig" beside a
// document of several names and of its owner: the document is put back
// from it when it holds the new contents written over the old ones from
// the start and stopped somewhere; when it holds the old contents, the
// complete new ones or anything else (someone changed it since), it stays
// as it is. Then the ".orig" goes, and last the ".new". Work files whose
// document is not there are left alone.
//
// When `path` is a work file and its settling wrote its document (put it
// back from the ".orig"), `putBack` is set to the document's path: what
// the ".orig" held is in the document now, still unread.
enum class Settlement {
  kNothing,  // `path` is to be scanned as it is
  kGone,     // `path` was a work file of an ended replacement, and is gone
  kInUse,    // `path` is a work file of a replacement still under way
};
// A missing `path` that is a work name of a document beside it (one that
// a settling removed since it was listed) answers kGone.
Settlement SettleWorkFiles(const std::string& path, std::string* putBack = nullptr);
// The path to hand to a library that opens files with the C runtime itself
// (SQLite): in the Winelib build the Unix path of the Windows path, else the
// absolute path.
Result<std::string> PathForNativeLibrary(const std::string& path);
// Every "\" as "/".
std::string SlashPath(std::string path);
// The path as the engine works with it and names it: in the Windows build
// every "\" as "/", both separating names there; natively the path as it
// is, since "\" is a character of a name on POSIX systems, and a name that
// holds one names that file, not another one below a folder.
std::string WorkingPath(std::string path);

// ---------------------------------------------------------------------------
// Failures of the engine's own, not of the file: the allocator ran dry, a
// library gave up, the platform could not read the open file. A step that
// meets one may go on without what it could not do, but a scan that met one
// has not seen the whole file and must not answer "clean". Each thread keeps
// the first such failure of the scan it runs; a ScanFailureWatch spans one
// scan. Noting allocates nothing and never throws.

void NoteInternalFailure(std::string_view what) noexcept;
// A budget or bound of the engine's that left unread what a reader of the
// file would load (module sources beyond the extraction's budget, parts
// beyond a detector's): the scan has not seen the whole file either, so it
// answers "scan incomplete" naming what it left, never "clean". Unlike the
// engine's own failures, a cut is a decision about the file: a verdict
// found before it may still be acted on where what was left unread could
// not change the action. `what` names what was not read.
void NoteScanCut(std::string_view what) noexcept;

namespace detail {
// One thread's record: its first failure and its first cut.
struct FailureRecord {
  bool active = false;
  bool failed = false;
  bool cut = false;
  char text[160] = {};
  char cutText[320] = {};
};
}  // namespace detail

class ScanFailureWatch {
 public:
  // Starts a fresh record for this thread; the record of a scan this one
  // runs inside is kept and put back by the destructor.
  ScanFailureWatch() noexcept;
  ~ScanFailureWatch();
  ScanFailureWatch(const ScanFailureWatch&) = delete;
  ScanFailureWatch& operator=(const ScanFailureWatch&) = delete;

  // A failure of the engine's own, or a cut.
  bool failed() const noexcept;
  // Only cuts: no failure of the engine's own.
  bool cutOnly() const noexcept;
  // The first failure's text, else the first cut's ("" when none).
  std::string text() const;

 private:
  detail::FailureRecord outer_;
};

// Makes operator new note its failures before it throws std::bad_alloc (a
// new-handler that hands on to the one the process had, if any). Installed
// once per process; later calls do nothing.
void WatchAllocationFailures();

}  // namespace sifter::common
