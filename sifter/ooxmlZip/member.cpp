// Reading a member: its compressed section, the stored and deflate
// decompressors (inflaters come from a pool), and the checks at the end of
// the data (size, data descriptor, CRC-32), within the process-wide Limits.
#include <algorithm>
#include <atomic>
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

const char* const kErrTooLarge = "zip: member exceeds the size limit";
const char* const kErrRatio = "zip: member exceeds the compression ratio limit";
const char* const kErrWholeReads = "zip: member exceeds what the archive's members may be read whole";

namespace {

// ---------------------------------------------------------------------------
// Limits.

std::atomic<int64_t> gMaxMemberSize{Limits().MaxMemberSize};
std::atomic<int64_t> gMaxRatio{Limits().MaxRatio};
std::atomic<int64_t> gRatioFreeSize{Limits().RatioFreeSize};

// The most bytes a deflate stream of n bytes can inflate to (a stored stream
// of n bytes gives at most n).
constexpr uint64_t kMaxDeflateRatio = 1032;

int64_t saturatingAdd(int64_t a, uint64_t b) {
  if (a < 0) return a;
  if (b > uint64_t(INT64_MAX - a)) return INT64_MAX;
  return a + int64_t(b);
}

// Why a member's declared size is refused, or nullptr.
const char* limitRefusal(uint64_t declared, uint64_t realCompressed) {
  const int64_t maxSize = gMaxMemberSize.load(std::memory_order_relaxed);
  const int64_t ratio = gMaxRatio.load(std::memory_order_relaxed);
  const int64_t freeSize = gRatioFreeSize.load(std::memory_order_relaxed);
  if (maxSize > 0 && declared > uint64_t(maxSize)) return kErrTooLarge;
  if (ratio > 0 && declared > uint64_t(std::max<int64_t>(freeSize, 0))) {
    if (realCompressed <= UINT64_MAX / uint64_t(ratio) && declared > realCompressed * uint64_t(ratio))
      return kErrRatio;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// A section of the archive's source, read front to back.

class SectionStream : public ByteStream {
 public:
  SectionStream(std::shared_ptr<detail::Archive> zip, int64_t offset, uint64_t length)
      : zip_(std::move(zip)), offset_(offset), remaining_(length) {}

  Result<size_t> Read(uint8_t* buf, size_t n) override {
    if (remaining_ == 0 || n == 0) return size_t(0);
    size_t want = size_t(std::min<uint64_t>(n, remaining_));
    auto got = zip_->r->ReadAt(offset_, buf, want);
    if (!got) return got.error();
    if (*got == 0) {
      remaining_ = 0;
      return size_t(0);
    }
    offset_ += int64_t(*got);
    remaining_ -= *got;
    return *got;
  }

 private:
  std::shared_ptr<detail::Archive> zip_;
  int64_t offset_;
  uint64_t remaining_;
};

constexpr size_t kInflateInput = 32 * 1024;

struct Inflater {
  z_stream z{};
  uint8_t in[kInflateInput];

  static bool Init(Inflater& i) { return inflateInit2(&i.z, -MAX_WBITS) == Z_OK; }
  static bool Reset(Inflater& i) {
    // A reset keeps what the last user left unread as input.
    i.z.next_in = nullptr;
    i.z.avail_in = 0;
    return inflateReset(&i.z) == Z_OK;
  }
  static void End(Inflater& i) { inflateEnd(&i.z); }
};

using InflaterPool = StreamPool<Inflater>;

class FlateReader : public ByteStream {
 public:
  explicit FlateReader(std::unique_ptr<ByteStream> src) : src_(std::move(src)) {
    auto inf = InflaterPool::Get().Take();
    if (inf) inf_ = *inf;
    else err_ = inf.error();
  }
  ~FlateReader() override { release(); }

  Result<size_t> Read(uint8_t* buf, size_t n) override {
    std::lock_guard<std::mutex> hold(mu_);
    if (closed_) return Fail("read after Close");
    if (err_) return err_;
    if (ended_ || n == 0) return size_t(0);
    z_stream& z = inf_->z;
    const uInt want = uInt(std::min<size_t>(n, 1u << 30));
    for (;;) {
      if (z.avail_in == 0 && !srcEnded_) {
        auto got = src_->Read(inf_->in, sizeof(inf_->in));
        if (!got) return err_ = got.error();
        if (*got == 0) {
          srcEnded_ = true;
        } else {
          z.next_in = inf_->in;
          z.avail_in = uInt(*got);
        }
      }
      z.next_out = buf;
      z.avail_out = want;
      int rc = inflate(&z, Z_NO_FLUSH);
      size_t produced = want - z.avail_out;
      if (rc == Z_STREAM_END) {
        ended_ = true;
        return produced;
      }
      if (rc == Z_OK || rc == Z_BUF_ERROR) {
        if (produced > 0) return produced;
        if (z.avail_in == 0 && srcEnded_) return err_ = Fail(common::kUnexpectedEOF);
        continue;
      }
      return err_ = Fail(rc == Z_MEM_ERROR ? kErrNoMemory : "flate: corrupt input");
    }
  }

  Error Close() override {
    std::lock_guard<std::mutex> hold(mu_);
    closed_ = true;
    release();
    return NoError();
  }

 private:
  void release() {
    if (inf_) InflaterPool::Get().Give(inf_);
    inf_ = nullptr;
  }

  std::mutex mu_;
  std::unique_ptr<ByteStream> src_;
  Inflater* inf_ = nullptr;
  bool srcEnded_ = false;
  bool ended_ = false;
  bool closed_ = false;
  Error err_;
};

// ---------------------------------------------------------------------------
// The member reader: counts and checksums what the decompressor gives and
// checks it against the header when the data end.

// A member the directory names that could not be read: a reader of the
// package would load it, and the scan did not look into it.
void noteUnread(const std::string& name, const std::string& why) {
  common::NoteScanCut("the part " + name + " was not read: " + why);
}

struct MemberFacts {
  std::string name;
  uint64_t declared = 0;  // UncompressedSize64
  uint32_t crc = 0;       // CRC32 of the header
  bool hasDescriptor = false;
  std::shared_ptr<detail::Archive> zip;
  int64_t descriptorOffset = 0;
};

class MemberReader : public ByteStream {
 public:
  MemberReader(std::unique_ptr<ByteStream> rc, MemberFacts facts, const char* refusal)
      : rc_(std::move(rc)), facts_(std::move(facts)) {
    if (refusal) err_ = Fail(refusal);
  }

  Result<size_t> Read(uint8_t* buf, size_t n) override {
    const bool failed = bool(err_);
    Result<size_t> got = readSome(buf, n);
    if (!got && !failed && !closed_) noteUnread(facts_.name, got.errorText());
    return got;
  }

  Error Close() override {
    closed_ = true;
    return rc_->Close();
  }

 private:
  Result<size_t> readSome(uint8_t* buf, size_t n) {
    if (err_) return err_;
    if (closed_) return Fail("read after Close");
    if (done_ || n == 0) return size_t(0);
    const uint64_t remaining = facts_.declared - nread_;
    if (remaining > 0) {
      auto got = rc_->Read(buf, size_t(std::min<uint64_t>(n, remaining)));
      if (!got) return err_ = got.error();
      if (*got == 0) return err_ = Fail(common::kUnexpectedEOF);
      crc_ = uint32_t(crc32_z(crc_, buf, *got));
      nread_ += *got;
      return *got;
    }
    // The declared size is reached: the data must end here. Whatever more
    // the decompressor has is never handed out.
    uint8_t probe;
    auto got = rc_->Read(&probe, 1);
    if (!got) return err_ = got.error();
    if (*got != 0) return err_ = Fail(common::kUnexpectedEOF);
    if (Error e = finish()) return err_ = e;
    done_ = true;
    return size_t(0);
  }

  Error finish() {
    if (!facts_.hasDescriptor) {
      if (facts_.crc != 0 && crc_ != facts_.crc) return Fail(kErrChecksum);
      return NoError();
    }
    SectionStream desc(facts_.zip, facts_.descriptorOffset, kDataDescriptorLen);
    uint8_t buf[12];
    auto readFull = [&desc](uint8_t* out, size_t n) -> Error {
      size_t done = 0;
      while (done < n) {
        auto got = desc.Read(out + done, n - done);
        if (!got) return got.error();
        if (*got == 0) return Fail(common::kUnexpectedEOF);
        done += *got;
      }
      return NoError();
    };
    if (Error e = readFull(buf, 4)) return e;
    // The descriptor's signature is optional: without it the CRC comes first.
    size_t off = common::LE32(buf) == kDataDescriptorSignature ? 0 : 4;
    if (Error e = readFull(buf + off, 12 - off)) return e;
    // The sizes that follow may be 4 or 8 bytes each; the directory's are used.
    if (common::LE32(buf) != facts_.crc) return Fail(kErrChecksum);
    if (crc_ != facts_.crc) return Fail(kErrChecksum);
    return NoError();
  }

  std::unique_ptr<ByteStream> rc_;
  MemberFacts facts_;
  uint32_t crc_ = 0;
  uint64_t nread_ = 0;
  bool done_ = false;
  bool closed_ = false;
  Error err_;
};

const std::map<uint16_t, Decompressor>& builtinTable() {
  static const std::map<uint16_t, Decompressor> table = {
      {0, [](std::unique_ptr<ByteStream> in) { return in; }},
      {8, [](std::unique_ptr<ByteStream> in) -> std::unique_ptr<ByteStream> {
         return std::make_unique<FlateReader>(std::move(in));
       }},
  };
  return table;
}

}  // namespace

const Decompressor* builtinDecompressor(uint16_t method) {
  const auto& table = builtinTable();
  auto it = table.find(method);
  return it == table.end() ? nullptr : &it->second;
}

Limits GetLimits() {
  Limits l;
  l.MaxMemberSize = gMaxMemberSize.load();
  l.MaxRatio = gMaxRatio.load();
  l.RatioFreeSize = gRatioFreeSize.load();
  return l;
}

void SetLimits(const Limits& limits) {
  gMaxMemberSize.store(limits.MaxMemberSize);
  gMaxRatio.store(limits.MaxRatio);
  gRatioFreeSize.store(limits.RatioFreeSize);
}

// ---------------------------------------------------------------------------
// File.

namespace {

// Whether the local header at `h` (`avail` bytes from it in memory) is the
// member's: its name, its method, and its sizes those of the directory, or
// 0 where flag bit 3 puts them into a data descriptor.
bool isHeaderOf(const uint8_t* h, size_t avail, const File& f) {
  if (avail < kFileHeaderLen || common::LE32(h) != kFileHeaderSignature) return false;
  const uint16_t flags = common::LE16(h + 6);
  const uint32_t csize = common::LE32(h + 18), usize = common::LE32(h + 22);
  const size_t nameLen = common::LE16(h + 26);
  if (common::LE16(h + 8) != f.Method || nameLen != f.Name.size() || kFileHeaderLen + nameLen > avail) return false;
  const bool sizes =
      (csize == f.CompressedSize && usize == f.UncompressedSize) || ((flags & 0x8) && csize == 0 && usize == 0);
  return sizes && std::memcmp(h + kFileHeaderLen, f.Name.data(), nameLen) == 0;
}

}  // namespace

Result<int64_t> File::locate(uint8_t* header) const {
  if (!zip_) return Fail(kErrFormat);
  Error exact = readFullAt(*zip_->r, headerOffset_, header, kFileHeaderLen);
  if (!exact && common::LE32(header) == kFileHeaderSignature) return headerOffset_;
  if (!exact) exact = Fail(kErrFormat);
  // Not there: the bytes around the offset, read once, with room for the
  // name after the farthest place looked at.
  const int64_t size = zip_->size;
  if (headerOffset_ < 0 || headerOffset_ > size) return exact;
  const int64_t from = std::max<int64_t>(headerOffset_ - kHeaderSearch, 0);
  const int64_t to = std::min<int64_t>(headerOffset_ + kHeaderSearch + int64_t(kFileHeaderLen + Name.size()), size);
  if (to <= from) return exact;
  std::vector<uint8_t> near;
  try {
    near.resize(size_t(to - from));
  } catch (const std::bad_alloc&) {
    return Fail(kErrNoMemory);
  }
  auto got = zip_->r->ReadAt(from, near.data(), near.size());
  if (!got) return exact;
  near.resize(*got);
  // Nearest first; of two as near, the one before.
  for (int64_t d = 1; d <= kHeaderSearch; ++d) {
    for (const int64_t at : {headerOffset_ - d, headerOffset_ + d}) {
      if (at < from || at >= from + int64_t(near.size())) continue;
      const size_t i = size_t(at - from);
      if (isHeaderOf(near.data() + i, near.size() - i, *this)) {
        std::memcpy(header, near.data() + i, kFileHeaderLen);
        return at;
      }
    }
  }
  return exact;
}

Result<int64_t> File::LocalHeaderOffset() const {
  uint8_t header[kFileHeaderLen];
  return locate(header);
}

Result<int64_t> File::DataOffset() const {
  uint8_t buf[kFileHeaderLen];
  auto at = locate(buf);
  if (!at) return at.error();
  // The local header was read whole, so the sum stays below the source's size plus 128 KiB.
  return *at + int64_t(kFileHeaderLen) + common::LE16(buf + 26) + common::LE16(buf + 28);
}

// Where a member's data begin, for a reader of them; a member whose local
// header cannot be found is noted as not read.
Result<int64_t> File::dataForReading() const {
  auto dataOffset = DataOffset();
  if (!dataOffset && zip_)
    noteUnread(Name, dataOffset.errorText() == kErrFormat
                         ? "no local header at or near the directory's offset " + std::to_string(headerOffset_)
                         : dataOffset.errorText());
  return dataOffset;
}

Result<std::unique_ptr<ByteStream>> File::Open() const {
  try {
    auto dataOffset = dataForReading();
    if (!dataOffset) return dataOffset.error();
    const Decompressor* dcomp = nullptr;
    auto own = zip_->decompressors.find(Method);
    if (own != zip_->decompressors.end()) dcomp = &own->second;
    else dcomp = builtinDecompressor(Method);
    if (!dcomp || !*dcomp) return Fail(kErrAlgorithm);

    const uint64_t inSource = uint64_t(std::max<int64_t>(zip_->size - *dataOffset, 0));
    const uint64_t realCompressed = std::min(CompressedSize64, inSource);
    MemberFacts facts;
    facts.name = Name;
    facts.declared = UncompressedSize64;
    facts.crc = CRC32;
    facts.hasDescriptor = (Flags & 0x8) != 0;
    facts.zip = zip_;
    facts.descriptorOffset = saturatingAdd(*dataOffset, CompressedSize64);

    auto section = std::make_unique<SectionStream>(zip_, *dataOffset, CompressedSize64);
    std::unique_ptr<ByteStream> rc = (*dcomp)(std::move(section));
    if (!rc) return Fail(kErrAlgorithm);
    // A member the bounds refuse is one a reader of the package would load
    // and the scan cannot look into: the scan is not whole.
    const char* refused = limitRefusal(UncompressedSize64, realCompressed);
    if (refused) noteUnread(Name, refused);
    return std::unique_ptr<ByteStream>(std::make_unique<MemberReader>(std::move(rc), std::move(facts), refused));
  } catch (const std::bad_alloc&) {
    return Fail(kErrNoMemory);
  }
}

Result<std::unique_ptr<ByteStream>> File::OpenRaw() const {
  try {
    auto dataOffset = dataForReading();
    if (!dataOffset) return dataOffset.error();
    return std::unique_ptr<ByteStream>(std::make_unique<SectionStream>(zip_, *dataOffset, CompressedSize64));
  } catch (const std::bad_alloc&) {
    return Fail(kErrNoMemory);
  }
}

Result<common::Bytes> File::ReadAll() const {
  // Room for what the compressed bytes in the source can really give, no
  // more than declared: the declared size alone may be a lie.
  auto dataOffset = DataOffset();
  const uint64_t inSource = dataOffset ? uint64_t(std::max<int64_t>(zip_->size - *dataOffset, 0)) : 0;
  const uint64_t realCompressed = std::min(CompressedSize64, inSource);
  uint64_t possible = 1 << 20;
  if (dataOffset && (Method == 0 || Method == 8))
    possible = Method == 0 ? realCompressed : realCompressed * kMaxDeflateRatio + 64;
  const uint64_t reserve = std::min<uint64_t>(std::min(UncompressedSize64, possible), SIZE_MAX / 2);
  // What the archive's members may still be read whole: this one counts
  // what it may give, and gets back below what it did not. A member the
  // Limits refuse holds nothing (its reads fail, and the note says why):
  // it takes nothing of what is left.
  const bool refused = dataOffset && limitRefusal(UncompressedSize64, realCompressed);
  int64_t counted = 0;
  if (zip_->wholeReadsLeft >= 0 && dataOffset && !refused) {
    if (reserve > uint64_t(zip_->wholeReadsLeft)) {
      common::NoteScanCut("the part " + Name + " of " + common::SizeText(int64_t(std::min<uint64_t>(reserve, INT64_MAX))) +
                          " was not read: the parts read whole reached their budget of " +
                          common::SizeText(zip_->wholeReadsBudget));
      return Fail(kErrWholeReads);
    }
    counted = int64_t(reserve);
    zip_->wholeReadsLeft -= counted;
  }
  auto giveBack = [&](size_t used) {
    if (counted > 0 && uint64_t(counted) > used) zip_->wholeReadsLeft += counted - int64_t(used);
  };
  auto opened = Open();
  if (!opened) {
    giveBack(0);
    return opened.error();
  }
  std::unique_ptr<ByteStream> s = std::move(*opened);
  common::Bytes out;
  try {
    // The bytes go straight into the result. The first read gets a small
    // room, since the declared size has not passed the Limits before it;
    // then the room is made once for the whole member (and the read that
    // finds its end), and it only grows for a member that gives more. A
    // refused member's first read is its refusal: it gets no room (a
    // thousand of them share a few bytes of a small package).
    size_t used = 0;
    bool reserved = false;
    out.resize(size_t(std::min<uint64_t>(reserve + 1, refused ? 1 : 64 * 1024)));
    for (;;) {
      if (used == out.size()) out.resize(used + std::max<size_t>(used, 64 * 1024));
      auto got = s->Read(out.data() + used, out.size() - used);
      if (!got) {
        s->Close();
        giveBack(0);
        return got.error();
      }
      if (*got == 0) break;
      used += *got;
      if (!reserved) {
        reserved = true;
        if (out.size() < reserve + 1) out.resize(size_t(reserve) + 1);
      }
    }
    out.resize(used);
  } catch (const std::bad_alloc&) {
    s->Close();
    giveBack(0);
    return Fail(kErrNoMemory);
  } catch (const std::length_error&) {
    s->Close();
    giveBack(0);
    return Fail(kErrNoMemory);
  }
  if (Error e = s->Close()) {
    giveBack(0);
    return e;
  }
  giveBack(out.size());
  return out;
}

bool MembersOverlap(const Reader& zip) {
  struct Span {
    int64_t from, to;
    const File* f;
  };
  std::vector<Span> spans;
  spans.reserve(zip.File.size());
  // In the order of their headers, read through one window of the source;
  // a header that cannot lie inside the source is not read at all. A
  // member whose header is not at its offset but near it (File::
  // LocalHeaderOffset) spans from there.
  for (const File& f : zip.File)
    if (f.HeaderOffset() >= 0 && f.HeaderOffset() <= zip.Size() - int64_t(kFileHeaderLen))
      spans.push_back({f.HeaderOffset(), 0, &f});
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
  if (spans.empty()) return false;
  WindowedReader window(*zip.zip_->r, zip.Size());
  bool moved = false;
  std::erase_if(spans, [&](Span& s) {
    uint8_t buf[kFileHeaderLen];
    if (window.ReadFullAt(s.from, buf, sizeof(buf)) || common::LE32(buf) != kFileHeaderSignature) {
      auto near = s.f->LocalHeaderOffset();
      if (!near || readFullAt(*zip.zip_->r, *near, buf, sizeof(buf))) return true;
      s.from = *near;
      moved = true;
    }
    const int64_t data = s.from + int64_t(kFileHeaderLen) + common::LE16(buf + 26) + common::LE16(buf + 28);
    s.to = saturatingAdd(data, s.f->CompressedSize64);
    return false;
  });
  if (moved) std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].from < spans[i - 1].to) return true;
  return false;
}

}  // namespace sifter::ooxmlZip
