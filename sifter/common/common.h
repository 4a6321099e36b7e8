// Package common: the small facilities every engine package uses.
//
// Results and errors, byte cursors over in-memory arrays, little-endian and
// length-prefixed reads, text helpers, code-page and UTF-16 conversion to
// UTF-8, SHA-256 in hex and the information and error log. The file system
// is reached through package fileio alone.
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

// Every page Windows decodes, as Windows decodes it (936 as GB18030, its
// superset); a number nothing decodes as Windows-1252.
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
