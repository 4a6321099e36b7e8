// Writing an archive: local headers, member data through the compressor
// registry (deflaters come from a pool), data descriptors, the central
// directory and the end records.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

// zlib is a native library: its headers must see the native platform in the
// Winelib build too.
#pragma push_macro("_WIN32")
#pragma push_macro("WIN32")
#pragma push_macro("__WIN32__")
#undef _WIN32
#undef WIN32
#undef __WIN32__
#include <zlib.h>
#pragma pop_macro("__WIN32__")
#pragma pop_macro("WIN32")
#pragma pop_macro("_WIN32")

#include "ooxmlZip/zipinternal.h"

namespace sifter::ooxmlZip {

const char* const kErrWriteAfterClose = "write after Close";

namespace {

constexpr uint16_t kZip64ExtraID = 0x0001;
constexpr uint16_t kExtTimeExtraID = 0x5455;
constexpr uint16_t kVersion20 = 20;
constexpr uint16_t kVersion45 = 45;
constexpr uint16_t kCreatorUnix = 3;
// As field limits these are also the markers ZIP64 puts in the old fields, so a real value equal
// to one of them must already go to ZIP64.
constexpr uint32_t kUint16Max = 0xFFFF;
constexpr uint32_t kUint32Max = 0xFFFFFFFFu;
constexpr uint16_t kFlagDescriptor = 0x8;
constexpr uint16_t kFlagUTF8 = 0x800;
constexpr int kDeflateLevel = 5;
// Used twice: the smallest caller's buffer that is taken over as it is, and the size of the
// writer's own one.
constexpr size_t kWriterBuffer = 4096;

// Little-endian fields into a fixed record.
class Fields {
 public:
  // Each call advances p_ by the width written and nothing checks the end, so the record must have
  // room for every field put into it.
  explicit Fields(uint8_t* p) : p_(p) {}
  void u16(uint16_t v) {
    common::PutLE16(p_, v);
    p_ += 2;
  }
  void u32(uint32_t v) {
    common::PutLE32(p_, v);
    p_ += 4;
  }
  void u64(uint64_t v) {
    common::PutLE64(p_, v);
    p_ += 8;
  }

 private:
  uint8_t* p_;
};

// ---------------------------------------------------------------------------
// The stored method.

class StoreWriter : public SinkCloser {
 public:
  explicit StoreWriter(ByteSink& dst) : dst_(dst) {}
  using ByteSink::Write;
  Error Write(const uint8_t* data, size_t n) override { return dst_.Write(data, n); }
  // Bytes went on as they came, so nothing is held back here; dst_ stays open because the archive
  // continues after the member.
  Error Close() override { return NoError(); }

 private:
  ByteSink& dst_;
};

constexpr size_t kDeflateOutput = 32 * 1024;

// One zlib stream with its output buffer, kept together so that the pool reuses both and a member
// needs no allocation of its own.
struct Deflater {
  z_stream z{};
  uint8_t out[kDeflateOutput];

  // Negative window bits give raw deflate data without the zlib header and trailer, which is what
  // a ZIP member holds; its checksum is kept by the ZIP records instead.
  static bool Init(Deflater& d) {
    return deflateInit2(&d.z, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  static bool Reset(Deflater& d) { return deflateReset(&d.z) == Z_OK; }
  static void End(Deflater& d) { deflateEnd(&d.z); }
};

using DeflaterPool = StreamPool<Deflater>;

// Holds a pooled deflater from construction until Close or destruction. A null d_ marks the closed
// state, and mu_ keeps Write and Close from using the stream at the same time.
class FlateWriter : public SinkCloser {
 public:
  FlateWriter(ByteSink& dst, Deflater* d) : dst_(dst), d_(d) {}
  ~FlateWriter() override {
    // A member abandoned without Close: its deflater holds stale state and
    // is not worth resetting here.
    if (d_) DeflaterPool::Get().Give(d_);
  }

  using ByteSink::Write;
  Error Write(const uint8_t* data, size_t n) override {
    std::lock_guard<std::mutex> hold(mu_);
    if (!d_) return Fail(kErrWriteAfterClose);
    // zlib counts input in 32 bits; larger writes go in pieces.
    while (n > 0) {
      // A write of 2.5 GiB takes three rounds: 1 GiB, 1 GiB and 0.5 GiB.
      const size_t piece = std::min<size_t>(n, 1u << 30);
      // The cast only satisfies zlib's non-const field; deflate reads the input and does not
      // change it.
      d_->z.next_in = const_cast<uint8_t*>(data);
      d_->z.avail_in = uInt(piece);
      // Success means that zlib has taken the whole piece, so no pointer into the caller's data is
      // needed after Write returns.
      if (Error e = drain(Z_NO_FLUSH)) return e;
      data += piece;
      n -= piece;
    }
    return NoError();
  }

  Error Close() override {
    std::lock_guard<std::mutex> hold(mu_);
    if (!d_) return Fail(kErrWriteAfterClose);
    d_->z.next_in = nullptr;
    d_->z.avail_in = 0;
    // The error is kept rather than returned at once, so that the deflater goes back to the pool
    // whether or not the tail could be written. It must go back only after the drain, which still
    // uses its stream and buffer.
    Error e = drain(Z_FINISH);
    DeflaterPool::Get().Give(d_);
    // Stops the destructor from giving the same deflater back a second time.
    d_ = nullptr;
    return e;
  }

 private:
  // Deflates what is pending and writes every output chunk; with Z_FINISH
  // until the stream's end.
  Error drain(int flush) {
    z_stream& z = d_->z;
    for (;;) {
      z.next_out = d_->out;
      z.avail_out = uInt(kDeflateOutput);
      int rc = deflate(&z, flush);
      // Z_BUF_ERROR is let through. If one round fills the buffer exactly and uses up the input,
      // the next may have nothing to do: it produces 0 bytes, leaves avail_out at its full size
      // and ends the loop below.
      if (rc == Z_STREAM_ERROR) return Fail("flate: deflate failed");
      const size_t produced = kDeflateOutput - z.avail_out;
      if (produced > 0)
        if (Error e = dst_.Write(d_->out, produced)) return e;
      // Finishing ends only at Z_STREAM_END. Otherwise an output buffer with room left shows that
      // zlib holds no more output ready, while a full one may mean more is waiting, even with all
      // input consumed.
      if (flush == Z_FINISH) {
        if (rc == Z_STREAM_END) return NoError();
      } else if (z.avail_in == 0 && z.avail_out != 0) {
        return NoError();
      }
    }
  }

  ByteSink& dst_;
  std::mutex mu_;
  Deflater* d_;
};

// The factories are static, so the returned pointer stays valid. Null stands for an unknown
// method, which CreateHeader turns into kErrAlgorithm.
const Compressor* builtinCompressor(uint16_t method) {
  static const Compressor store = [](ByteSink& dst) -> Result<std::unique_ptr<SinkCloser>> {
    return std::unique_ptr<SinkCloser>(std::make_unique<StoreWriter>(dst));
  };
  static const Compressor flate = [](ByteSink& dst) -> Result<std::unique_ptr<SinkCloser>> {
    // The deflater is taken when the member is created, so a failure to get one is reported by
    // CreateHeader and not by the first Write.
    auto d = DeflaterPool::Get().Take();
    if (!d) return d.error();
    return std::unique_ptr<SinkCloser>(std::make_unique<FlateWriter>(dst, *d));
  };
  switch (method) {
    case 0:
      return &store;
    case 8:
      return &flate;
    default:
      return nullptr;
  }
}

// Counts what passes through to the destination.
class CountingSink : public ByteSink {
 public:
  explicit CountingSink(ByteSink& dst) : dst_(dst) {}
  // Made over another counting sink, it counts on its own: never a copy.
  CountingSink(const CountingSink&) = delete;
  CountingSink& operator=(const CountingSink&) = delete;
  using ByteSink::Write;
  Error Write(const uint8_t* data, size_t n) override {
    // Only a write that succeeded is counted, since the count serves as an archive offset or a
    // compressed size.
    if (Error e = dst_.Write(data, n)) return e;
    count_ += int64_t(n);
    return NoError();
  }
  int64_t count_ = 0;

 private:
  ByteSink& dst_;
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last, and the month
  // lengths follow one formula. Example: 1980-01-01 is day 3652, which becomes 723120.
  z += 719468;
  // An era is 400 years or 146097 days. Division truncates toward zero, so negative days are
  // shifted first to round down. For 723120 the era is 4 and doe is 138732.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365: (138732 - 95 + 3 - 0) / 365 gives 379, so y is
  // 379 + 1600 = 1979, still counted from March.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. In the example doy is 306, so mp is 1532 / 153 = 10, d is 306 -
  // 306 + 1 = 1 and m is 10 - 9 = 1.
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so 1979 becomes 1980 here.
  if (m <= 2) ++y;
}

// MS-DOS date and time of a point in time, in UTC. The format spans the
// years 1980 to 2107; times outside it are held at its ends.
void toMsDosTime(std::chrono::system_clock::time_point t, uint16_t& date, uint16_t& time) {
  int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  constexpr int64_t kFirst = 315532800;  // 1980-01-01 00:00:00
  constexpr int64_t kLast = 4354819198;  // 2107-12-31 23:59:58
  // Clamping also keeps secs positive, so the division and remainder below need no care for times
  // before 1970, and the year offset stays within its 7 bits.
  secs = std::clamp(secs, kFirst, kLast);
  int64_t days = secs / 86400, rem = secs % 86400;
  int64_t y, m, d;
  civilFromDays(days, y, m, d);
  // Day in bits 0-4, month in 5-8, years since 1980 in 9-15: 1980-01-01 gives 1 + 32 + 0 = 33.
  date = uint16_t(d + (m << 5) + ((y - 1980) << 9));
  // Seconds are stored halved to fit 5 bits, so odd ones are lost: 23:59:58 gives 29 + (59 << 5) +
  // (23 << 11) = 49021.
  time = uint16_t((rem % 60) / 2 + (((rem / 60) % 60) << 5) + ((rem / 3600) << 11));
}

}  // namespace

// ---------------------------------------------------------------------------
// Header setters.

void FileHeader::SetModTime(std::chrono::system_clock::time_point t) {
  // Modified is kept as well as the DOS fields: CreateHeader computes them from it again and adds
  // the extended timestamp, which has whole seconds.
  Modified = t;
  toMsDosTime(t, ModifiedDate, ModifiedTime);
}

void FileHeader::SetMode(uint32_t mode) {
  // The high byte names the system whose attributes follow; CreateHeader keeps it and replaces
  // only the low byte.
  CreatorVersion = uint16_t((CreatorVersion & 0xFF) | (kCreatorUnix << 8));
  // Unix mode goes in the upper half, DOS attributes in the lower. A directory with mode 040755
  // ends as 0x41ED0010; a file with 0100444, lacking owner write, as 0x81240001.
  ExternalAttrs = (mode & 0xFFFF) << 16;
  // The MS-DOS attributes too, as Info-ZIP writes them.
  if ((mode & 0170000) == 0040000) ExternalAttrs |= 0x10;
  if ((mode & 0200) == 0) ExternalAttrs |= 0x01;
}

// ---------------------------------------------------------------------------
// Sinks.

Error MemorySink::Write(const uint8_t* data, size_t n) {
  if (n == 0) return NoError();
  try {
    data_.insert(data_.end(), data, data + n);
  } catch (const std::bad_alloc&) {
    return Fail(kErrNoMemory);
  } catch (const std::length_error&) {
    return Fail(kErrNoMemory);
  }
  return NoError();
}

void MemorySink::Reserve(size_t n) {
  try {
    data_.reserve(n);
  } catch (const std::exception&) {
    // Growing as it goes still works.
  }
}

// At least one byte, so buf_ is never empty.
BufferedSink::BufferedSink(ByteSink& dst, size_t size) : dst_(dst), buf_(std::max<size_t>(size, 1)) {}

// With a 4096-byte buffer holding 4000 bytes, 50 more are just copied in; 200 more flush the 4000
// and start a new fill; 5000 more flush and then go directly to dst_. The flush comes first in
// both cases to keep the bytes in order.
Error BufferedSink::Write(const uint8_t* data, size_t n) {
  if (n == 0) return NoError();
  if (used_ + n <= buf_.size()) {
    std::memcpy(buf_.data() + used_, data, n);
    used_ += n;
    return NoError();
  }
  if (Error e = Flush()) return e;
  // What would fill the buffer more than once goes straight through.
  if (n >= buf_.size()) return dst_.Write(data, n);
  std::memcpy(buf_.data(), data, n);
  used_ = n;
  return NoError();
}

Error BufferedSink::Flush() {
  if (used_ == 0) return NoError();
  Error e = dst_.Write(buf_.data(), used_);
  // A failed destination keeps the bytes, as the archive is lost anyway.
  if (!e) used_ = 0;
  return e;
}

// ---------------------------------------------------------------------------
// The writer.

namespace {

// A central directory record in waiting. The offset is where the member's local header starts, as
// counted by the writer's sink, including what SetOffset put there.
struct Header {
  FileHeader fh;
  int64_t offset = 0;
};

// The sink handed to the caller for one member. State owns it and keeps it after the member is
// closed, so a late Write gets an error while the Writer lives. closeMember reads the totals
// gathered here.
class FileWriterImpl : public MemberWriter {
 public:
  // Not owned; it points to a Header that State::dir holds on the heap, so it stays valid while
  // that vector grows.
  Header* h = nullptr;
  bool dir = false;
  bool closed = false;
  // The caller writes compressed bytes; CRC and sizes are the header's.
  bool raw = false;
  uint32_t crc = 0;
  int64_t rawCount = 0;
  // Declared before comp, which writes into it: members are destroyed in reverse order, so the
  // compressor goes first.
  std::unique_ptr<CountingSink> compCount;
  std::unique_ptr<SinkCloser> comp;

  Error Write(const uint8_t* data, size_t n) override {
    // Tested before closed, because a directory is marked closed from the start and an empty write
    // to it must still succeed. It also has no sinks to write to.
    if (dir) {
      if (n == 0) return NoError();
      return Fail("zip: write to directory");
    }
    if (closed) return Fail("zip: write to closed file");
    if (raw) return compCount->Write(data, n);
    // zlib counts in 32 bits; the CRC is taken in pieces.
    const uint8_t* p = data;
    size_t left = n;
    while (left > 0) {
      const size_t piece = std::min<size_t>(left, 1u << 30);
      crc = uint32_t(crc32(crc, p, uInt(piece)));
      p += piece;
      left -= piece;
    }
    rawCount += int64_t(n);
    // The compressor writes on to compCount, which counts the compressed size, and from there to
    // the archive.
    return comp->Write(data, n);
  }
};

}  // namespace

// The order of the fields matters for destruction: members refer to cw, and cw to the buffer, so
// the buffer is declared first and goes last.
struct Writer::State {
  std::unique_ptr<BufferedSink> ownBuffer;
  BufferedSink* buf = nullptr;
  std::unique_ptr<CountingSink> cw;
  std::vector<std::unique_ptr<Header>> dir;
  std::vector<std::unique_ptr<FileWriterImpl>> members;
  FileWriterImpl* last = nullptr;
  bool closed = false;
  std::map<uint16_t, Compressor> compressors;
  std::string comment;

  Error closeMember(FileWriterImpl& w);
};

Writer::Writer(ByteSink& dst) : s_(std::make_unique<State>()) {
  // A caller's buffer that is large enough is used directly, which saves copying everything
  // through two buffers.
  auto* buffered = dynamic_cast<BufferedSink*>(&dst);
  if (buffered && buffered->BufferSize() >= kWriterBuffer) {
    s_->buf = buffered;
  } else {
    s_->ownBuffer = std::make_unique<BufferedSink>(dst, kWriterBuffer);
    s_->buf = s_->ownBuffer.get();
  }
  s_->cw = std::make_unique<CountingSink>(*s_->buf);
}

Writer::~Writer() = default;

std::unique_ptr<Writer> NewWriter(ByteSink& dst) { return std::unique_ptr<Writer>(new Writer(dst)); }

// For an archive that follows other data in the destination: the recorded offsets then start at n.
// Call it before the first member; a count that is already nonzero ends the process.
void Writer::SetOffset(int64_t n) {
  if (s_->cw->count_ != 0) {
    std::fputs("zip: SetOffset called after data was written\n", stderr);
    std::abort();
  }
  s_->cw->count_ = n;
}

// Passes on the buffered bytes only; what the open member's compressor still holds stays there
// until the member is closed.
Error Writer::Flush() { return s_->buf->Flush(); }

Error Writer::SetComment(const std::string& comment) {
  // The end record stores the length in 16 bits. A comment that is too long leaves the earlier one
  // in place.
  if (comment.size() > kUint16Max) return Fail("zip: Writer.Comment too long");
  s_->comment = comment;
  return NoError();
}

// Looked up before the built-in methods, so registering 0 or 8 replaces store or deflate for
// members created afterwards.
void Writer::RegisterCompressor(uint16_t method, Compressor c) { s_->compressors[method] = std::move(c); }

Result<MemberWriter*> Writer::Create(const std::string& name) {
  FileHeader fh;
  fh.Name = name;
  fh.Method = 8;
  return CreateHeader(fh);
}

// Closes the previous member first, as its data descriptor must come before the next local header.
// The header is copied, so the caller's own is not changed, and the returned sink belongs to the
// Writer.
Result<MemberWriter*> Writer::CreateHeader(const FileHeader& header) {
  try {
    if (s_->last && !s_->last->closed) {
      if (Error e = s_->closeMember(*s_->last)) return e;
    }
    auto h = std::make_unique<Header>();
    h->fh = header;
    FileHeader& fh = h->fh;

    bool valid1, require1, valid2, require2;
    detectUTF8(fh.Name, valid1, require1);
    detectUTF8(fh.Comment, valid2, require2);
    // If neither branch applies, the UTF-8 flag stays as the caller set it.
    if (fh.NonUTF8)
      fh.Flags &= uint16_t(~kFlagUTF8);
    else if ((require1 || require2) && valid1 && valid2)
      fh.Flags |= kFlagUTF8;

    fh.CreatorVersion = uint16_t((fh.CreatorVersion & 0xFF00) | kVersion20);
    fh.ReaderVersion = kVersion20;
    if (fh.Modified) {
      toMsDosTime(*fh.Modified, fh.ModifiedDate, fh.ModifiedTime);
      uint8_t ext[9];
      Fields f(ext);
      f.u16(kExtTimeExtraID);
      // The length counts what follows it: one flag byte and four bytes of seconds. With the 4
      // bytes of ID and length that makes the 9 of ext.
      f.u16(5);
      // Bit 0 says that the modification time is present.
      ext[4] = 1;
      const int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(fh.Modified->time_since_epoch()).count();
      common::PutLE32(ext + 5, uint32_t(secs));
      fh.Extra.insert(fh.Extra.end(), ext, ext + sizeof ext);
    }

    // Must be read before the local header is written, since the directory record points to the
    // header's first byte.
    h->offset = s_->cw->count_;
    auto w = std::make_unique<FileWriterImpl>();
    // The trailing slash alone makes a member a directory, whatever method or sizes the caller
    // gave.
    if (!fh.Name.empty() && fh.Name.back() == '/') {
      fh.Method = 0;
      fh.Flags &= uint16_t(~kFlagDescriptor);
      fh.CRC32 = 0;
      fh.CompressedSize = fh.UncompressedSize = 0;
      fh.CompressedSize64 = fh.UncompressedSize64 = 0;
      w->dir = true;
    } else {
      // Sizes and CRC are not known until the data have passed, so they follow in a descriptor and
      // the destination never needs seeking.
      fh.Flags |= kFlagDescriptor;
      const Compressor* c = nullptr;
      auto own = s_->compressors.find(fh.Method);
      if (own != s_->compressors.end())
        c = &own->second;
      else
        c = builtinCompressor(fh.Method);
      if (!c || !*c) return Fail(kErrAlgorithm);
      // The cast picks the constructor that wraps a sink; without it the argument would match the
      // deleted copy constructor.
      w->compCount = std::make_unique<CountingSink>(static_cast<ByteSink&>(*s_->cw));
      auto comp = (*c)(*w->compCount);
      if (!comp) return comp.error();
      if (!*comp) return Fail(kErrAlgorithm);
      w->comp = std::move(*comp);
    }

    // h is moved from on the next line; rec and the reference fh still name the same heap object.
    Header* rec = h.get();
    s_->dir.push_back(std::move(h));
    w->h = rec;

    if (fh.Name.size() > kUint16Max) return Fail("zip: FileHeader.Name too long");
    if (fh.Extra.size() > kUint16Max) return Fail("zip: FileHeader.Extra too long");
    uint8_t local[kFileHeaderLen];
    Fields f(local);
    f.u32(kFileHeaderSignature);
    f.u16(fh.ReaderVersion);
    f.u16(fh.Flags);
    f.u16(fh.Method);
    f.u16(fh.ModifiedTime);
    f.u16(fh.ModifiedDate);
    // With a data descriptor the CRC and sizes follow the data; a directory
    // has none of them.
    f.u32(0);
    f.u32(0);
    f.u32(0);
    f.u16(uint16_t(fh.Name.size()));
    f.u16(uint16_t(fh.Extra.size()));
    if (Error e = s_->cw->Write(local, sizeof local)) return e;
    if (Error e = s_->cw->Write(reinterpret_cast<const uint8_t*>(fh.Name.data()), fh.Name.size())) return e;
    if (Error e = s_->cw->Write(fh.Extra.data(), fh.Extra.size())) return e;

    FileWriterImpl* member = w.get();
    s_->members.push_back(std::move(w));
    // A directory is complete as it stands.
    if (member->dir) member->closed = true;
    // The next CreateHeader, CreateRaw or Close finishes this member through here; a directory,
    // already closed, is passed over, as closeMember would need its missing compressor.
    s_->last = member;
    return static_cast<MemberWriter*>(member);
  } catch (const std::bad_alloc&) {
    return Fail(kErrNoMemory);
  }
}

// Finishes a member and fills in its header for the central directory. Members written through a
// compressor also get their data descriptor here; raw ones only have their length checked.
Error Writer::State::closeMember(FileWriterImpl& w) {
  if (w.closed) return Fail("zip: file closed twice");
  w.closed = true;
  if (w.raw) {
    // The header said it all; what was written must be what it said.
    if (uint64_t(w.compCount->count_) != w.h->fh.CompressedSize64) return Fail("zip: raw member size mismatch");
    return NoError();
  }
  // Must come before compCount is read: closing a deflater writes out its last bytes, which belong
  // to the compressed size.
  if (Error e = w.comp->Close()) return e;
  w.comp.reset();
  FileHeader& fh = w.h->fh;
  fh.CRC32 = w.crc;
  fh.CompressedSize64 = uint64_t(w.compCount->count_);
  fh.UncompressedSize64 = uint64_t(w.rawCount);
  // A size of 4294967294 still fits the old fields; 4294967295 is the marker itself and needs
  // ZIP64.
  const bool zip64 = fh.CompressedSize64 >= kUint32Max || fh.UncompressedSize64 >= kUint32Max;
  if (zip64) {
    fh.CompressedSize = kUint32Max;
    fh.UncompressedSize = kUint32Max;
    // Reaches only the central directory record, as the local header has already been written.
    fh.ReaderVersion = kVersion45;
  } else {
    fh.CompressedSize = uint32_t(fh.CompressedSize64);
    fh.UncompressedSize = uint32_t(fh.UncompressedSize64);
  }
  uint8_t desc[24];
  Fields f(desc);
  f.u32(kDataDescriptorSignature);
  f.u32(fh.CRC32);
  // Signature, CRC and two 4-byte sizes make 16 bytes; with 8-byte sizes it is 24. The compressed
  // size comes first here, unlike in the ZIP64 extra field.
  size_t len = 16;
  if (zip64) {
    f.u64(fh.CompressedSize64);
    f.u64(fh.UncompressedSize64);
    len = 24;
  } else {
    f.u32(fh.CompressedSize);
    f.u32(fh.UncompressedSize);
  }
  return cw->Write(desc, len);
}

// Copies in data that are already compressed. CRC and sizes are known beforehand, so they go into
// the local header and no descriptor follows. The caller must write exactly CompressedSize64
// bytes, which closeMember checks. Times, extra fields and external attributes of the given header
// are not carried over.
Result<MemberWriter*> Writer::CreateRaw(const FileHeader& header) {
  try {
    if (s_->last && !s_->last->closed) {
      if (Error e = s_->closeMember(*s_->last)) return e;
    }
    if (header.Name.empty() || header.Name.back() == '/') return Fail("zip: a raw member must be a file");
    auto h = std::make_unique<Header>();
    FileHeader& fh = h->fh;
    fh.Name = header.Name;
    fh.Comment = header.Comment;
    fh.NonUTF8 = header.NonUTF8;
    fh.Method = header.Method;
    fh.CRC32 = header.CRC32;
    fh.CompressedSize64 = header.CompressedSize64;
    fh.UncompressedSize64 = header.UncompressedSize64;
    // The data stay as they were written (encrypted ones too); only the
    // descriptor flag goes, and the name's UTF-8 flag is set as for any
    // member.
    fh.Flags = uint16_t(header.Flags & ~(kFlagDescriptor | kFlagUTF8));
    bool valid1, require1, valid2, require2;
    detectUTF8(fh.Name, valid1, require1);
    detectUTF8(fh.Comment, valid2, require2);
    if (!fh.NonUTF8 && (require1 || require2) && valid1 && valid2) fh.Flags |= kFlagUTF8;
    else if (!fh.NonUTF8 && (header.Flags & kFlagUTF8)) fh.Flags |= kFlagUTF8;
    const bool zip64 = fh.CompressedSize64 >= kUint32Max || fh.UncompressedSize64 >= kUint32Max;
    fh.CreatorVersion = kVersion20;
    fh.ReaderVersion = zip64 ? kVersion45 : kVersion20;
    fh.CompressedSize = zip64 ? kUint32Max : uint32_t(fh.CompressedSize64);
    fh.UncompressedSize = zip64 ? kUint32Max : uint32_t(fh.UncompressedSize64);
    if (fh.Name.size() > kUint16Max) return Fail("zip: FileHeader.Name too long");

    h->offset = s_->cw->count_;
    auto w = std::make_unique<FileWriterImpl>();
    w->raw = true;
    // Sits on top of cw, so each write moves both: this count is checked against the promised
    // size, while cw keeps the archive offset.
    w->compCount = std::make_unique<CountingSink>(static_cast<ByteSink&>(*s_->cw));
    Header* rec = h.get();
    s_->dir.push_back(std::move(h));
    w->h = rec;

    uint8_t local[kFileHeaderLen];
    Fields f(local);
    f.u32(kFileHeaderSignature);
    f.u16(fh.ReaderVersion);
    f.u16(fh.Flags);
    f.u16(fh.Method);
    f.u16(0);  // time
    f.u16(0);  // date
    f.u32(fh.CRC32);
    f.u32(fh.CompressedSize);
    f.u32(fh.UncompressedSize);
    f.u16(uint16_t(fh.Name.size()));
    // The local header's own ZIP64 field holds both sizes; the central
    // directory's is added when the archive is closed.
    uint8_t extra[20];
    // ID and length take 4 bytes and the two sizes 16. The record is always filled in, but
    // announced and written only for ZIP64.
    Fields e(extra);
    e.u16(kZip64ExtraID);
    e.u16(16);
    e.u64(fh.UncompressedSize64);
    e.u64(fh.CompressedSize64);
    f.u16(zip64 ? uint16_t(sizeof extra) : 0);
    if (Error err = s_->cw->Write(local, sizeof local)) return err;
    if (Error err = s_->cw->Write(reinterpret_cast<const uint8_t*>(fh.Name.data()), fh.Name.size())) return err;
    if (zip64)
      if (Error err = s_->cw->Write(extra, sizeof extra)) return err;

    FileWriterImpl* member = w.get();
    s_->members.push_back(std::move(w));
    s_->last = member;
    return static_cast<MemberWriter*>(member);
  } catch (const std::bad_alloc&) {
    return Fail(kErrNoMemory);
  }
}

// Finishes the open member, then writes the central directory, the ZIP64 records if needed and the
// end record, and flushes. The order is fixed, since each part records positions or sizes of those
// before it.
Error Writer::Close() {
  State& s = *s_;
  if (s.last && !s.last->closed) {
    if (Error e = s.closeMember(*s.last)) return e;
    s.last = nullptr;
  }
  if (s.closed) return Fail("zip: writer closed twice");
  s.closed = true;

  try {
    const int64_t start = s.cw->count_;
    for (auto& rec : s.dir) {
      FileHeader& fh = rec->fh;
      uint8_t b[kDirectoryHeaderLen];
      Fields f(b);
      f.u32(kDirectoryHeaderSignature);
      f.u16(fh.CreatorVersion);
      f.u16(fh.ReaderVersion);
      f.u16(fh.Flags);
      f.u16(fh.Method);
      f.u16(fh.ModifiedTime);
      f.u16(fh.ModifiedDate);
      f.u32(fh.CRC32);
      const bool zip64 = fh.CompressedSize64 >= kUint32Max || fh.UncompressedSize64 >= kUint32Max;
      // An offset that is too large marks the sizes as well, so the extra field has one fixed
      // layout with all three values. A 100-byte stored member at offset 5000000000 gets both size
      // fields as 0xFFFFFFFF and its real 100, 100 and 5000000000 in the extra field.
      if (zip64 || uint64_t(rec->offset) >= kUint32Max) {
        f.u32(kUint32Max);
        f.u32(kUint32Max);
        uint8_t eb[28];
        Fields e(eb);
        e.u16(kZip64ExtraID);
        e.u16(24);
        e.u64(fh.UncompressedSize64);
        e.u64(fh.CompressedSize64);
        e.u64(uint64_t(rec->offset));
        fh.Extra.insert(fh.Extra.end(), eb, eb + sizeof eb);
      } else {
        f.u32(fh.CompressedSize);
        f.u32(fh.UncompressedSize);
      }
      // Checked again here because the ZIP64 field may have added 28 bytes since the local header
      // was written.
      if (fh.Extra.size() > kUint16Max) return Fail("zip: FileHeader.Extra too long");
      f.u16(uint16_t(fh.Name.size()));
      f.u16(uint16_t(fh.Extra.size()));
      // A longer comment is cut to 65535 bytes; the write below uses the same limit, as the length
      // and the bytes must agree.
      f.u16(uint16_t(std::min<size_t>(fh.Comment.size(), kUint16Max)));
      f.u16(0);  // disk number start
      f.u16(0);  // internal attributes
      f.u32(fh.ExternalAttrs);
      f.u32(uint64_t(rec->offset) > kUint32Max ? kUint32Max : uint32_t(rec->offset));
      if (Error e = s.cw->Write(b, sizeof b)) return e;
      if (Error e = s.cw->Write(reinterpret_cast<const uint8_t*>(fh.Name.data()), fh.Name.size())) return e;
      if (Error e = s.cw->Write(fh.Extra.data(), fh.Extra.size())) return e;
      if (Error e = s.cw->Write(reinterpret_cast<const uint8_t*>(fh.Comment.data()),
                                std::min<size_t>(fh.Comment.size(), kUint16Max)))
        return e;
    }
    // Where the directory ends, and also where the ZIP64 end record starts, which the locator
    // below points to.
    const int64_t end = s.cw->count_;

    uint64_t records = s.dir.size();
    uint64_t size = uint64_t(end - start);
    uint64_t offset = uint64_t(start);
    // 65534 members still fit the plain end record; 65535 is the marker and brings in the ZIP64
    // records.
    if (records >= kUint16Max || size >= kUint32Max || offset >= kUint32Max) {
      uint8_t b[kDirectory64EndLen + kDirectory64LocLen];
      Fields f(b);
      f.u32(kDirectory64EndSignature);
      // This length leaves out the 4-byte signature and the 8-byte length field itself.
      f.u64(kDirectory64EndLen - 12);
      f.u16(kVersion45);
      f.u16(kVersion45);
      f.u32(0);
      f.u32(0);
      f.u64(records);
      f.u64(records);
      f.u64(size);
      f.u64(offset);
      f.u32(kDirectory64LocSignature);
      f.u32(0);
      f.u64(uint64_t(end));
      f.u32(1);
      if (Error e = s.cw->Write(b, sizeof b)) return e;
      // The plain end record below then carries only markers, which send a reader to the ZIP64
      // record for the real values.
      records = kUint16Max;
      size = kUint32Max;
      offset = kUint32Max;
    }
    uint8_t b[kDirectoryEndLen];
    Fields f(b);
    f.u32(kDirectoryEndSignature);
    f.u16(0);
    f.u16(0);
    f.u16(uint16_t(records));
    f.u16(uint16_t(records));
    f.u32(uint32_t(size));
    f.u32(uint32_t(offset));
    f.u16(uint16_t(s.comment.size()));
    if (Error e = s.cw->Write(b, sizeof b)) return e;
    if (Error e = s.cw->Write(reinterpret_cast<const uint8_t*>(s.comment.data()), s.comment.size())) return e;
  } catch (const std::bad_alloc&) {
    return Fail(kErrNoMemory);
  }
  // The last records may still sit in the buffer, so the archive is complete only if this
  // succeeds.
  return s.buf->Flush();
}

}  // namespace sifter::ooxmlZip
