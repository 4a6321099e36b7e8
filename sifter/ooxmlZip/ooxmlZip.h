// Package ooxmlZip: ZIP archives as Office Open XML packages use them.
//
// The writer (below) produces the archives of rewritten packages.
// The reader follows PKWARE's application note (end record and its ZIP64
// form, central directory, local headers, data descriptors, methods 0 and 8)
// and adds rules of its own: a file opened by path must begin with a local
// file header; an archive whose end record cannot be found or read is
// repaired by walking its local headers to the central directory, so that
// packages cut short at the end can still be listed, scanned and cleaned;
// and, as lenient readers do, a directory or a local header a few bytes from
// the offset that names it is found near it (File::LocalHeaderOffset).
//
// Member names are data. Nothing here (and nothing that calls this) turns a
// member name into a path on disk.
//
// Typical use:
//
//   auto zip = ooxmlZip::OpenReader(path);
//   if (!zip) return zip.error();
//   for (const ooxmlZip::File& f : (*zip)->File) {
//     if (f.IsDir()) continue;
//     auto bytes = f.ReadAll();  // bounded by Limits below
//     ...
//   }
//   (*zip)->Close();
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/common.h"
#include "fileio/fileio.h"

namespace sifter::ooxmlZip {

// The package's own error texts.
extern const char* const kErrFormat;     // "zip: not a valid zip file"
extern const char* const kErrAlgorithm;  // "zip: unsupported compression algorithm"
extern const char* const kErrChecksum;   // "zip: checksum error"
// A write to a deflater that was already closed.
extern const char* const kErrWriteAfterClose;  // "write after Close"
// A member refused by Limits (checked before any byte of it is inflated).
extern const char* const kErrTooLarge;   // "zip: member exceeds the size limit"
extern const char* const kErrRatio;      // "zip: member exceeds the compression ratio limit"
// A member that File::ReadAll would hold beyond what the archive's reader
// lets its members be read whole (Reader::LimitWholeReads).
extern const char* const kErrWholeReads;  // "zip: member exceeds what the archive's members may be read whole"

// ---------------------------------------------------------------------------
// Decompression bounds, process-wide.
//
// A member never yields more bytes than its declared uncompressed size (more
// is "unexpected EOF" at once). Before its first byte is delivered, that
// declared size must pass both bounds:
//   - MaxMemberSize: no member is larger. Default 256 MiB.
//   - MaxRatio: a member larger than RatioFreeSize may be at most MaxRatio
//     times the compressed bytes it really has in the source. Defaults 100
//     and 16 MiB. The free size keeps ordinary large parts readable, and it
//     keeps an attacker from hiding a macro project from the scan merely by
//     padding it with a megabyte of zeros.
// A refused member is an error of its reads (kErrTooLarge, kErrRatio); the
// rest of the archive stays readable. So a decompression bomb costs at most
// max(RatioFreeSize, MaxRatio x its real compressed size) bytes and never
// more than MaxMemberSize. A bound of 0 or less is off.
struct Limits {
  int64_t MaxMemberSize = int64_t(256) << 20;
  int64_t MaxRatio = 100;
  int64_t RatioFreeSize = int64_t(16) << 20;
};
Limits GetLimits();
// Changes the bounds for the whole process; call it before any scan runs
// (as the engine's settings are), not while members are being read.
void SetLimits(const Limits& limits);

// ---------------------------------------------------------------------------
// A sequential reader of bytes: a member's uncompressed data, or the input
// and output of a decompressor.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Up to n bytes into buf. 0 (for n > 0) means the end was reached without
  // error. An error is returned on its own; a reader that failed keeps
  // failing with the same error.
  virtual Result<size_t> Read(uint8_t* buf, size_t n) = 0;
  virtual Error Close() { return NoError(); }
};

// A decompressor wraps the stream of a member's compressed bytes.
using Decompressor = std::function<std::unique_ptr<ByteStream>(std::unique_ptr<ByteStream> compressed)>;

// ---------------------------------------------------------------------------
// The header of one member, as the central directory records it (the writer
// fills the same record for what it writes).
struct FileHeader {
  std::string Name;     // raw bytes of the name; "/" separates folders
  std::string Comment;
  bool NonUTF8 = false;  // the name or comment is not UTF-8 (see below)
  uint16_t CreatorVersion = 0;  // high byte: the creator system
  uint16_t ReaderVersion = 0;
  uint16_t Flags = 0;
  uint16_t Method = 0;
  // The reader sets it from the MS-DOS fields (taken as UTC), or from an
  // extended-timestamp extra field (0x5455) when there is one. A header made
  // for writing leaves it unset when it wants no time.
  std::optional<std::chrono::system_clock::time_point> Modified;
  uint16_t ModifiedTime = 0;  // MS-DOS time
  uint16_t ModifiedDate = 0;  // MS-DOS date
  uint32_t CRC32 = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint64_t CompressedSize64 = 0;
  uint64_t UncompressedSize64 = 0;
  common::Bytes Extra;
  uint32_t ExternalAttrs = 0;

  // A directory: the name ends with "/", or the MS-DOS directory attribute
  // (creators MS-DOS, NTFS, VFAT), or a Unix directory mode (creators Unix,
  // OS X).
  bool IsDir() const;
  // The last element of the name.
  std::string BaseName() const;
  // UncompressedSize64, or UncompressedSize when the former is 0.
  int64_t Size() const;
  // The member's mode in POSIX st_mode form (type bits 0170000, permission
  // bits 0777); 0 for creator systems that record none.
  uint32_t Mode() const;
  // For writing: the modification time (Modified and the MS-DOS fields, in
  // UTC), and a POSIX st_mode as Unix attributes (creator system Unix).
  void SetModTime(std::chrono::system_clock::time_point t);
  void SetMode(uint32_t mode);
};

namespace detail {
struct Archive;
struct NameIndex;
}

// One member of an archive. Copies are cheap and share the archive's source.
class File : public FileHeader {
 public:
  // A reader of the member's uncompressed bytes. At the end it checks the
  // size, the data descriptor (flag bit 3) and the CRC-32; its last read
  // fails with kErrChecksum or "unexpected EOF" when they do not agree.
  // Closing it returns a pooled inflater.
  Result<std::unique_ptr<ByteStream>> Open() const;
  // The whole member in memory, within Limits and within what the
  // archive's reader lets be read whole (Reader::LimitWholeReads). The same
  // checks as Open.
  Result<common::Bytes> ReadAll() const;
  // A reader of the member's compressed bytes as they lie in the source
  // (CompressedSize64 of them), for a copy that leaves them as they are:
  // nothing is inflated or checked, so no Limits apply.
  Result<std::unique_ptr<ByteStream>> OpenRaw() const;
  // Where the member's data begin in the source.
  Result<int64_t> DataOffset() const;
  // Where the member's local header lies: at the directory's offset
  // (HeaderOffset) when a local header is there; else, as lenient readers
  // take an archive with a few bytes more or less before a member, the
  // nearest one within kHeaderSearch bytes of that offset that carries the
  // member's name, method and sizes (those of the directory, or 0 with flag
  // bit 3). An archive whose headers lie where its directory says costs no
  // more than before. Without one, kErrFormat (or the read's error); a
  // member that cannot be opened so is noted as not read
  // (common::NoteScanCut), as is one whose data cannot be read to the end.
  Result<int64_t> LocalHeaderOffset() const;
  static constexpr int64_t kHeaderSearch = 64;

  int64_t HeaderOffset() const { return headerOffset_; }

 private:
  friend class Reader;
  // The local header's offset, its fixed part read into `header`.
  Result<int64_t> locate(uint8_t* header) const;
  Result<int64_t> dataForReading() const;
  std::shared_ptr<detail::Archive> zip_;
  int64_t headerOffset_ = 0;
};

// An archive over a random-access source. It owns nothing of the source
// unless handed a shared one.
class Reader {
 public:
  Reader() = default;
  virtual ~Reader() = default;
  Reader(Reader&&) = default;
  Reader& operator=(Reader&&) = default;

  // The members in central-directory order.
  std::vector<ooxmlZip::File> File;
  std::string Comment;

  // A decompressor for one method, for this archive alone; it takes
  // precedence over the process-wide stored (0) and deflate (8) ones.
  void RegisterDecompressor(uint16_t method, Decompressor d);
  // The size of the source in bytes.
  int64_t Size() const;
  // What File::ReadAll may hold of this archive's members from now on, in
  // all (each read counts its declared size, within what the source can
  // really give, and gets back what the member did not give). A member
  // beyond what is left is refused with kErrWholeReads and noted as not
  // read (common::NoteScanCut): a reader of the package would load it, and
  // the scan did not look into it. Streamed reads (Open) do not count:
  // they hold a member a piece at a time. Without a call, no bound.
  void LimitWholeReads(uint64_t bytes);

  // The first member, in directory order, whose name equals `name` without
  // regard to ASCII case (part names of a package are the same whatever
  // their case), or none. FindAll gives every such member in directory
  // order. The first lookup indexes the names once, so a lookup costs the
  // same however many members the archive has; the index follows changes
  // of the member list's length only.
  const ooxmlZip::File* Find(std::string_view name) const;
  std::vector<const ooxmlZip::File*> FindAll(std::string_view name) const;

 protected:
  friend Result<Reader> NewReader(std::shared_ptr<common::ReaderAt> source, int64_t size);
  friend class ReadCloser;
  friend bool MembersOverlap(const Reader& zip);
  friend Error VisitMembers(std::unique_ptr<common::File> file, const std::function<void(const FileHeader&)>& visit);
  // With `visit`, each member's header goes to it and the list stays empty.
  Error init(std::shared_ptr<common::ReaderAt> source, int64_t size,
             const std::function<void(const FileHeader&)>& visit = {});
  const detail::NameIndex& names() const;

  std::shared_ptr<detail::Archive> zip_;
  mutable std::shared_ptr<const detail::NameIndex> names_;
};

// An archive opened by path; it holds the file open until Close (or until it
// and every member reader made from it are gone).
class ReadCloser : public Reader {
 public:
  Error Close();

 private:
  friend Result<std::unique_ptr<ReadCloser>> readCloserOf(
      Result<std::pair<std::shared_ptr<common::File>, int64_t>> opened);
  std::shared_ptr<common::File> f_;
};

// Opens the archive at a path. The file must begin with a local file header
// (else kErrFormat); a damaged end record is repaired.
Result<std::unique_ptr<ReadCloser>> OpenReader(const std::string& path);
// The same for a file already open (the one a scan read, found by no name).
Result<std::unique_ptr<ReadCloser>> OpenReader(std::unique_ptr<common::File> file);

// Reads the archive in an open file (the one a scan read, found by no name)
// as OpenReader does, handing each member's header to `visit` in directory
// order instead of keeping it, and closes the file: what a caller that only
// looks at the names needs, at the cost of a walk of the directory rather
// than a list of every member. The error is OpenReader's; headers visited
// before an error count for nothing.
Error VisitMembers(std::unique_ptr<common::File> file, const std::function<void(const FileHeader&)>& visit);

// Whether two directory entries share bytes of the source: entries that name
// one local header, or a member whose local header, name, extra field or
// compressed data reach into the next member's. No archiver writes that, and
// whoever copies such an archive member by member pays for the shared bytes
// once per entry (a thousand entries of one large member cost a thousand
// inflations of it). Reads each member's local header; a member whose header
// cannot be read takes no part (reading it fails anyway).
bool MembersOverlap(const Reader& zip);

// An archive over a source of `size` bytes. The shared form keeps the source
// alive as long as the archive or a member reader needs it; the borrowed form
// needs the caller to keep it alive. A source that neither has an end record
// nor begins with a local header is an archive without members.
Result<Reader> NewReader(std::shared_ptr<common::ReaderAt> source, int64_t size);
Result<Reader> NewReader(common::ReaderAt& source, int64_t size);
// Over bytes in memory (a package decrypted in memory); the archive owns them.
Result<Reader> NewMemoryReader(common::Bytes data);

// ---------------------------------------------------------------------------
// Writing archives.
//
// Every file member is written as a local header with CRC and sizes 0 and
// flag bit 3, its compressed data, and a data descriptor; Close adds the
// central directory and the end record, in ZIP64 form where counts, sizes or
// offsets outgrow their fields. Method 8 deflates at level 5 with deflaters
// from a process-wide pool; method 0 stores.

// A sequential destination of bytes.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // All n bytes, or an error.
  virtual Error Write(const uint8_t* data, size_t n) = 0;
  Error Write(common::ByteView b) { return Write(b.data(), b.size()); }
};

// A compressor's input side: Close flushes what it still holds to the
// destination it was made over.
class SinkCloser : public ByteSink {
 public:
  virtual Error Close() = 0;
};

// A compressor wraps the destination of a member's compressed bytes.
using Compressor = std::function<Result<std::unique_ptr<SinkCloser>>(ByteSink& compressed)>;

// Collects everything written in memory.
class MemorySink : public ByteSink {
 public:
  using ByteSink::Write;
  Error Write(const uint8_t* data, size_t n) override;
  // Room for n bytes ahead, so a large archive grows without copies; a
  // hint only (nothing when the memory is not there).
  void Reserve(size_t n);
  common::Bytes& Data() { return data_; }

 private:
  common::Bytes data_;
};

// Writes through an open file.
class FileSink : public ByteSink {
 public:
  explicit FileSink(common::File& f) : f_(f) {}
  using ByteSink::Write;
  Error Write(const uint8_t* data, size_t n) override { return f_.WriteAll(data, n); }

 private:
  common::File& f_;
};

// Collects small writes into one buffer before they go to the destination.
class BufferedSink : public ByteSink {
 public:
  BufferedSink(ByteSink& dst, size_t size);
  using ByteSink::Write;
  Error Write(const uint8_t* data, size_t n) override;
  Error Flush();
  size_t BufferSize() const { return buf_.size(); }

 private:
  ByteSink& dst_;
  common::Bytes buf_;
  size_t used_ = 0;
};

// The writer of one member's uncompressed bytes; it belongs to the Writer
// that made it and stays valid as long as that Writer.
class MemberWriter {
 public:
  virtual ~MemberWriter() = default;
  // "zip: write to closed file" once the next member was added or the
  // archive closed; a directory takes only empty writes.
  virtual Error Write(const uint8_t* data, size_t n) = 0;
  Error Write(common::ByteView b) { return Write(b.data(), b.size()); }
};

class Writer {
 public:
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // A member of this name, deflated, without time.
  Result<MemberWriter*> Create(const std::string& name);
  // A member for a header of the caller's; a name ending with "/" is a
  // directory (stored, without data).
  Result<MemberWriter*> CreateHeader(const FileHeader& header);
  // A member whose compressed bytes the caller writes as they are, copied
  // from another archive: the header gives the name, the method, the flags,
  // the CRC-32 and both 64-bit sizes. Its local header carries the CRC and
  // the sizes (ZIP64 where they outgrow 32 bits), so no data descriptor
  // follows; exactly CompressedSize64 bytes must be written, or finishing
  // the member fails with "zip: raw member size mismatch". No time.
  Result<MemberWriter*> CreateRaw(const FileHeader& header);
  // Finishes the open member, writes the central directory and the end
  // records, and flushes.
  Error Close();
  Error Flush();
  // Counts offsets from `n`, for an archive appended to other data; only
  // before anything was written (a programming error otherwise).
  void SetOffset(int64_t n);
  // At most 65535 bytes.
  Error SetComment(const std::string& comment);
  // A compressor for one method, for this writer alone.
  void RegisterCompressor(uint16_t method, Compressor c);

 private:
  friend std::unique_ptr<Writer> NewWriter(ByteSink& dst);
  struct State;
  explicit Writer(ByteSink& dst);
  std::unique_ptr<State> s_;
};

// A writer over a destination, through a 4096-byte buffer (a BufferedSink
// of at least that size is used as it is). The destination must outlive it.
std::unique_ptr<Writer> NewWriter(ByteSink& dst);

// ---------------------------------------------------------------------------
// The repair of a damaged directory. Opening runs it by itself; it is
// callable on its own so that what it rebuilt can be inspected.

// The end record rebuilt from what the walk found.
struct directoryEndHdr {
  uint32_t Signature = 0;
  uint16_t NumberofDisk = 0;
  uint16_t DiskNumDir = 0;
  uint16_t TotalNumDisk = 0;
  uint16_t TotalNumDir = 0;
  uint32_t DirectoryHdrSize = 0;
  uint32_t DirectoryHdrOffset = 0;
  uint16_t CommentLen = 0;
};

struct ZipRepairedInfo {
  directoryEndHdr endDirectory;
  int64_t WriteOffset = 0;  // just past the last central directory header counted
};

// Walks the local headers from offset 0 to the central directory and counts
// the complete directory headers. No value and no error: the source does not
// begin with a local header.
Result<std::optional<ZipRepairedInfo>> repairZip(common::ReaderAt& source, int64_t size);

}  // namespace sifter::ooxmlZip
