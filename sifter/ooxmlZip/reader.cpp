// Opening an archive: the end record (and its ZIP64 form), the central
// directory, and the member headers with what they answer about themselves.
#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "fileio/fileio.h"
#include "ooxmlZip/zipinternal.h"

namespace sifter::ooxmlZip {

const char* const kErrFormat = "zip: not a valid zip file";
const char* const kErrAlgorithm = "zip: unsupported compression algorithm";
const char* const kErrChecksum = "zip: checksum error";
const char* const kErrNoMemory = "zip: out of memory";

namespace {

constexpr uint16_t kZip64ExtraID = 0x0001;
constexpr uint16_t kExtTimeExtraID = 0x5455;

constexpr int kCreatorFAT = 0;
constexpr int kCreatorUnix = 3;
constexpr int kCreatorNTFS = 11;
constexpr int kCreatorVFAT = 14;
constexpr int kCreatorMacOSX = 19;

constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeDir = 0040000;
constexpr uint32_t kTypeRegular = 0100000;

struct directoryEnd {
  uint32_t diskNbr = 0;
  uint32_t dirDiskNbr = 0;
  uint64_t dirRecordsThisDisk = 0;
  uint64_t directoryRecords = 0;
  uint64_t directorySize = 0;
  uint64_t directoryOffset = 0;
  uint16_t commentLen = 0;
  std::string comment;
  // Where the record that follows the directory begins (the end record, or
  // its ZIP64 form); -1 after a repair.
  int64_t directoryEnds = -1;
};

// Sequential reads from an offset to the end of the source, 16 KiB at a
// time, with the exact-length rules of readFullAt.
class BufferedSection {
 public:
  BufferedSection(common::ReaderAt& r, int64_t offset, int64_t end) : r_(r), next_(offset), end_(end) {}

  // Bytes left before the end.
  uint64_t Remaining() const { return uint64_t(len_ - pos_) + uint64_t(std::max<int64_t>(end_ - next_, 0)); }

  // Passes over n bytes; false when fewer remain.
  bool Skip(uint64_t n) {
    if (n > Remaining()) return false;
    const size_t held = len_ - pos_;
    if (n <= held) {
      pos_ += size_t(n);
      return true;
    }
    pos_ = len_;
    next_ += int64_t(n - held);
    return true;
  }

  Error ReadFull(uint8_t* out, size_t n) {
    if (len_ - pos_ >= n) {
      std::memcpy(out, buf_ + pos_, n);
      pos_ += n;
      return NoError();
    }
    size_t done = 0;
    while (done < n) {
      if (pos_ == len_) {
        if (Error e = fill()) return e;
        if (len_ == 0) return Fail(done == 0 ? common::kEOF : common::kUnexpectedEOF);
      }
      size_t k = std::min(n - done, len_ - pos_);
      std::copy(buf_ + pos_, buf_ + pos_ + k, out + done);
      pos_ += k;
      done += k;
    }
    return NoError();
  }

 private:
  Error fill() {
    pos_ = len_ = 0;
    if (next_ >= end_) return NoError();
    size_t want = size_t(std::min<int64_t>(sizeof(buf_), end_ - next_));
    auto got = r_.ReadAt(next_, buf_, want);
    if (!got) return got.error();
    len_ = *got;
    next_ += int64_t(len_);
    return NoError();
  }

  common::ReaderAt& r_;
  int64_t next_;
  int64_t end_;
  uint8_t buf_[16384];
  size_t pos_ = 0;
  size_t len_ = 0;
};

int findSignatureInBlock(const common::Bytes& b) {
  for (int64_t i = int64_t(b.size()) - int64_t(kDirectoryEndLen); i >= 0; --i) {
    if (common::LE32(&b[size_t(i)]) == kDirectoryEndSignature) {
      int64_t n = common::LE16(&b[size_t(i) + kDirectoryEndLen - 2]);
      if (n + int64_t(kDirectoryEndLen) + i <= int64_t(b.size())) return int(i);
    }
  }
  return -1;
}

// The offset of the ZIP64 end record, or -1 when no locator counts.
Result<int64_t> findDirectory64End(common::ReaderAt& r, int64_t directoryEndOffset) {
  int64_t locOffset = directoryEndOffset - int64_t(kDirectory64LocLen);
  if (locOffset < 0) return int64_t(-1);
  uint8_t buf[kDirectory64LocLen];
  if (Error e = readFullAt(r, locOffset, buf, sizeof(buf))) return e;
  if (common::LE32(buf) != kDirectory64LocSignature) return int64_t(-1);
  if (common::LE32(buf + 4) != 0) return int64_t(-1);
  uint64_t p = common::LE64(buf + 8);
  if (common::LE32(buf + 16) != 1) return int64_t(-1);
  // An offset beyond what a signed offset holds lies outside any source.
  if (p > uint64_t(INT64_MAX)) return Fail(common::kEOF);
  return int64_t(p);
}

Error readDirectory64End(common::ReaderAt& r, int64_t offset, directoryEnd& d) {
  uint8_t buf[kDirectory64EndLen];
  if (Error e = readFullAt(r, offset, buf, sizeof(buf))) return e;
  if (common::LE32(buf) != kDirectory64EndSignature) return Fail(kErrFormat);
  const uint8_t* b = buf + 16;  // past the record size and the two versions
  d.diskNbr = common::LE32(b);
  d.dirDiskNbr = common::LE32(b + 4);
  d.dirRecordsThisDisk = common::LE64(b + 8);
  d.directoryRecords = common::LE64(b + 16);
  d.directorySize = common::LE64(b + 24);
  d.directoryOffset = common::LE64(b + 32);
  return NoError();
}

Result<directoryEnd> readDirectoryEnd(common::ReaderAt& r, int64_t size) {
  common::Bytes buf;
  int64_t directoryEndOffset = 0;
  const int64_t blocks[2] = {1024, 65 * 1024};
  for (int i = 0; i < 2; ++i) {
    int64_t bLen = std::min(blocks[i], size);
    buf.assign(size_t(bLen), 0);
    // A source shorter than its stated size leaves zeros, which hold no signature.
    auto got = r.ReadAt(size - bLen, buf.data(), buf.size());
    if (!got) return got.error();
    int p = findSignatureInBlock(buf);
    if (p >= 0) {
      buf.erase(buf.begin(), buf.begin() + p);
      directoryEndOffset = size - bLen + p;
      break;
    }
    if (i == 1 || bLen == size) return Fail(kErrFormat);
  }

  const uint8_t* b = buf.data() + 4;
  directoryEnd d;
  d.directoryEnds = directoryEndOffset;
  d.diskNbr = common::LE16(b);
  d.dirDiskNbr = common::LE16(b + 2);
  d.dirRecordsThisDisk = common::LE16(b + 4);
  d.directoryRecords = common::LE16(b + 6);
  d.directorySize = common::LE32(b + 8);
  d.directoryOffset = common::LE32(b + 12);
  d.commentLen = common::LE16(b + 16);
  size_t after = buf.size() - kDirectoryEndLen;
  if (d.commentLen > after) return Fail("zip: invalid comment length");
  d.comment.assign(reinterpret_cast<const char*>(buf.data() + kDirectoryEndLen), d.commentLen);

  if (d.directoryRecords == 0xFFFF || d.directorySize == 0xFFFFFFFF || d.directoryOffset == 0xFFFFFFFF) {
    auto p = findDirectory64End(r, directoryEndOffset);
    if (!p) return p.error();
    if (*p >= 0) {
      if (Error e = readDirectory64End(r, *p, d)) return e;
      d.directoryEnds = *p;
    }
  }
  if (d.directoryOffset >= uint64_t(size)) return Fail(kErrFormat);
  return d;
}

int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Out-of-range fields (month 0, day 0, hour 31) carry over as a calendar
// would, so every pair of fields names some instant.
std::chrono::system_clock::time_point msDosTimeToTime(uint16_t date, uint16_t time) {
  int64_t year = 1980 + (date >> 9);
  int64_t month0 = int64_t((date >> 5) & 0xF) - 1;
  int64_t day = date & 0x1F;
  if (month0 < 0) {
    month0 += 12;
    year -= 1;
  } else if (month0 >= 12) {
    month0 -= 12;
    year += 1;
  }
  int64_t days = daysFromCivil(year, month0 + 1, 1) + day - 1;
  int64_t secs = days * 86400 + int64_t(time >> 11) * 3600 + int64_t((time >> 5) & 0x3F) * 60 +
                 int64_t(time & 0x1F) * 2;
  return std::chrono::system_clock::time_point(std::chrono::seconds(secs));
}

// How many whole directory headers follow one another from `offset`: at
// least as many as reading them gives.
size_t countDirectoryHeaders(common::ReaderAt& source, int64_t offset, int64_t size) {
  BufferedSection r(source, offset, size);
  size_t n = 0;
  uint8_t buf[kDirectoryHeaderLen];
  while (!r.ReadFull(buf, sizeof(buf))) {
    if (common::LE32(buf) != kDirectoryHeaderSignature) break;
    const uint64_t tail = uint64_t(common::LE16(buf + 28)) + common::LE16(buf + 30) + common::LE16(buf + 32);
    if (!r.Skip(tail)) break;
    ++n;
  }
  return n;
}

enum class HeaderRead { Ok, Stop, Fail };

// One central directory header. Stop: the directory ends here (a wrong
// signature or the end of the source); Fail: any other error.
HeaderRead readDirectoryHeader(ooxmlZip::File& f, int64_t& headerOffset, BufferedSection& r, Error& err) {
  uint8_t buf[kDirectoryHeaderLen];
  if (Error e = r.ReadFull(buf, sizeof(buf))) {
    err = e;
    return e.text() == common::kEOF || e.text() == common::kUnexpectedEOF ? HeaderRead::Stop : HeaderRead::Fail;
  }
  if (common::LE32(buf) != kDirectoryHeaderSignature) {
    err = Fail(kErrFormat);
    return HeaderRead::Stop;
  }
  f.CreatorVersion = common::LE16(buf + 4);
  f.ReaderVersion = common::LE16(buf + 6);
  f.Flags = common::LE16(buf + 8);
  f.Method = common::LE16(buf + 10);
  f.ModifiedTime = common::LE16(buf + 12);
  f.ModifiedDate = common::LE16(buf + 14);
  f.CRC32 = common::LE32(buf + 16);
  f.CompressedSize = common::LE32(buf + 20);
  f.UncompressedSize = common::LE32(buf + 24);
  f.CompressedSize64 = f.CompressedSize;
  f.UncompressedSize64 = f.UncompressedSize;
  size_t nameLen = common::LE16(buf + 28);
  size_t extraLen = common::LE16(buf + 30);
  size_t commentLen = common::LE16(buf + 32);
  f.ExternalAttrs = common::LE32(buf + 38);
  headerOffset = int64_t(common::LE32(buf + 42));

  // Name, extra field and comment cut off by the end of the source: the
  // header is incomplete, and nothing is allocated for what is not there.
  const size_t tail = nameLen + extraLen + commentLen;
  if (tail > r.Remaining()) {
    err = Fail(common::kUnexpectedEOF);
    return HeaderRead::Stop;
  }
  f.Name.resize(nameLen);
  f.Extra.resize(extraLen);
  f.Comment.resize(commentLen);
  for (auto [out, n] : {std::pair<uint8_t*, size_t>{reinterpret_cast<uint8_t*>(f.Name.data()), nameLen},
                        {f.Extra.data(), extraLen},
                        {reinterpret_cast<uint8_t*>(f.Comment.data()), commentLen}}) {
    if (n == 0) continue;
    if (Error e = r.ReadFull(out, n)) {
      // A source shorter than its stated size.
      err = e.text() == common::kEOF ? Fail(common::kUnexpectedEOF) : e;
      return e.text() == common::kEOF || e.text() == common::kUnexpectedEOF ? HeaderRead::Stop : HeaderRead::Fail;
    }
  }

  bool valid1, require1, valid2, require2;
  detectUTF8(f.Name, valid1, require1);
  detectUTF8(f.Comment, valid2, require2);
  if (!valid1 || !valid2) {
    f.NonUTF8 = true;
  } else if (!require1 && !require2) {
    f.NonUTF8 = false;
  } else {
    // Valid UTF-8 that might as well be another encoding: the flag decides.
    f.NonUTF8 = (f.Flags & 0x800) == 0;
  }

  bool needUSize = f.UncompressedSize == 0xFFFFFFFFu;
  bool needCSize = f.CompressedSize == 0xFFFFFFFFu;
  bool needHeaderOffset = headerOffset == int64_t(0xFFFFFFFFu);
  std::optional<int64_t> extTime;
  // Items that do not fit, and unknown items, are passed over: writers fill
  // this field in many ways, and only the ZIP64 values are essential.
  common::ByteView extra = common::View(f.Extra);
  while (extra.size() >= 4) {
    uint16_t tag = common::LE16(extra.data());
    size_t size = common::LE16(extra.data() + 2);
    extra = extra.subspan(4);
    if (extra.size() < size) break;
    common::ByteView item = extra.first(size);
    extra = extra.subspan(size);
    if (tag == kZip64ExtraID) {
      auto take64 = [&item](uint64_t& out) {
        if (item.size() < 8) return false;
        out = common::LE64(item.data());
        item = item.subspan(8);
        return true;
      };
      if (needUSize) {
        needUSize = false;
        if (!take64(f.UncompressedSize64)) {
          err = Fail(kErrFormat);
          return HeaderRead::Stop;
        }
      }
      if (needCSize) {
        needCSize = false;
        if (!take64(f.CompressedSize64)) {
          err = Fail(kErrFormat);
          return HeaderRead::Stop;
        }
      }
      if (needHeaderOffset) {
        needHeaderOffset = false;
        uint64_t off = 0;
        if (!take64(off)) {
          err = Fail(kErrFormat);
          return HeaderRead::Stop;
        }
        headerOffset = int64_t(off);
      }
    } else if (tag == kExtTimeExtraID) {
      if (item.size() >= 5 && (item[0] & 1)) extTime = int64_t(common::LE32(item.data() + 1));
    }
  }
  f.Modified = msDosTimeToTime(f.ModifiedDate, f.ModifiedTime);
  if (extTime) f.Modified = std::chrono::system_clock::time_point(std::chrono::seconds(*extTime));

  // An uncompressed size of 0xFFFFFFFF without a ZIP64 value stays: old
  // archives that split their input into the largest chunks possible have it.
  if (needCSize || needHeaderOffset) {
    err = Fail(kErrFormat);
    return HeaderRead::Stop;
  }
  return HeaderRead::Ok;
}

class OwnedMemory : public common::ReaderAt {
 public:
  explicit OwnedMemory(common::Bytes data) : data_(std::move(data)), view_(common::View(data_)) {}
  Result<size_t> ReadAt(int64_t offset, uint8_t* buf, size_t n) override { return view_.ReadAt(offset, buf, n); }

 private:
  common::Bytes data_;
  common::MemoryReaderAt view_;
};

}  // namespace

// Whether a text is valid UTF-8, and whether it needs UTF-8 (holds a
// character that the common single-byte encodings do not share with it).
void detectUTF8(const std::string& s, bool& valid, bool& require) {
  valid = true;
  require = false;
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t n = common::DecodeUTF8(s, i, &cp);
    if (n == 0) {
      valid = false;
      require = false;
      return;
    }
    if (cp < 0x20 || cp > 0x7D || cp == 0x5C) require = true;
    i += n;
  }
}

Error readFullAt(common::ReaderAt& r, int64_t offset, uint8_t* buf, size_t n) {
  auto got = r.ReadAt(offset, buf, n);
  if (!got) return got.error();
  if (*got == n) return NoError();
  return Fail(*got == 0 ? common::kEOF : common::kUnexpectedEOF);
}

Error WindowedReader::ReadFullAt(int64_t offset, uint8_t* out, size_t n) {
  if (n > kWindow || offset < 0) return readFullAt(r_, offset, out, n);
  if (offset < at_ || offset + int64_t(n) > at_ + int64_t(buf_.size())) {
    // A window ends where the source does: past its end nothing is read.
    const int64_t want = std::max<int64_t>(std::min<int64_t>(int64_t(kWindow), size_ - offset), int64_t(n));
    buf_.resize(size_t(want));
    auto got = r_.ReadAt(offset, buf_.data(), buf_.size());
    if (!got) {
      buf_.clear();
      return got.error();
    }
    buf_.resize(*got);
    at_ = offset;
  }
  const size_t have = size_t(std::max<int64_t>(at_ + int64_t(buf_.size()) - offset, 0));
  if (have < n) return Fail(have == 0 ? common::kEOF : common::kUnexpectedEOF);
  std::copy(buf_.begin() + (offset - at_), buf_.begin() + (offset - at_) + int64_t(n), out);
  return NoError();
}

// ---------------------------------------------------------------------------
// What a header answers about its member.

uint32_t FileHeader::Mode() const {
  uint32_t mode = 0;
  switch (CreatorVersion >> 8) {
    case kCreatorUnix:
    case kCreatorMacOSX:
      mode = ExternalAttrs >> 16;
      break;
    case kCreatorFAT:
    case kCreatorNTFS:
    case kCreatorVFAT:
      if (ExternalAttrs & 0x10) mode = kTypeDir | 0777;
      else if (ExternalAttrs & 0x01) mode = kTypeRegular | 0444;
      else mode = kTypeRegular | 0666;
      break;
    default:
      break;
  }
  if (!Name.empty() && Name.back() == '/') mode = (mode & ~kTypeMask) | kTypeDir;
  return mode;
}

bool FileHeader::IsDir() const { return (Mode() & kTypeMask) == kTypeDir; }

std::string FileHeader::BaseName() const {
  std::string n = Name;
  while (!n.empty() && n.back() == '/') n.pop_back();
  size_t slash = n.rfind('/');
  return slash == std::string::npos ? n : n.substr(slash + 1);
}

int64_t FileHeader::Size() const {
  return int64_t(UncompressedSize64 > 0 ? UncompressedSize64 : UncompressedSize);
}

// ---------------------------------------------------------------------------
// Opening.

void Reader::RegisterDecompressor(uint16_t method, Decompressor d) {
  if (zip_) zip_->decompressors[method] = std::move(d);
}

int64_t Reader::Size() const { return zip_ ? zip_->size : 0; }

void Reader::LimitWholeReads(uint64_t bytes) {
  if (!zip_) return;
  zip_->wholeReadsBudget = zip_->wholeReadsLeft = int64_t(std::min<uint64_t>(bytes, INT64_MAX));
}

const detail::NameIndex& Reader::names() const {
  if (names_ && names_->members == File.size()) return *names_;
  auto index = std::make_shared<detail::NameIndex>();
  size_t slots = 16;
  while (slots < 2 * File.size()) slots <<= 1;
  index->slots.assign(slots, 0);
  index->next.assign(File.size(), 0);
  index->members = File.size();
  // The last member of each folded name so far, by its first member.
  std::vector<uint32_t> tail(File.size(), 0);
  const size_t mask = slots - 1;
  for (size_t i = 0; i < File.size(); ++i) {
    for (size_t at = common::HashNameFolded(File[i].Name) & mask;; at = (at + 1) & mask) {
      ++index->probes;
      const uint32_t v = index->slots[at];
      if (v == 0) {
        index->slots[at] = uint32_t(i + 1);
        tail[i] = uint32_t(i);
        break;
      }
      if (common::EqualFold(File[v - 1].Name, File[i].Name)) {
        index->next[tail[v - 1]] = uint32_t(i + 1);
        tail[v - 1] = uint32_t(i);
        break;
      }
    }
  }
  names_ = std::move(index);
  return *names_;
}

std::vector<const File*> Reader::FindAll(std::string_view name) const {
  std::vector<const ooxmlZip::File*> found;
  const detail::NameIndex* index = nullptr;
  try {
    index = &names();
  } catch (const std::bad_alloc&) {
    // Without room for the index, the list is walked.
  }
  if (!index) {
    for (const ooxmlZip::File& f : File)
      if (common::EqualFold(f.Name, name)) found.push_back(&f);
    return found;
  }
  const size_t mask = index->slots.size() - 1;
  for (size_t at = common::HashNameFolded(name) & mask;; at = (at + 1) & mask) {
    const uint32_t v = index->slots[at];
    if (v == 0) return found;
    if (!common::EqualFold(File[v - 1].Name, name)) continue;
    for (uint32_t i = v; i != 0; i = index->next[i - 1]) found.push_back(&File[i - 1]);
    return found;
  }
}

const File* Reader::Find(std::string_view name) const {
  const detail::NameIndex* index = nullptr;
  try {
    index = &names();
  } catch (const std::bad_alloc&) {
  }
  if (!index) {
    for (const ooxmlZip::File& f : File)
      if (common::EqualFold(f.Name, name)) return &f;
    return nullptr;
  }
  const size_t mask = index->slots.size() - 1;
  for (size_t at = common::HashNameFolded(name) & mask;; at = (at + 1) & mask) {
    const uint32_t v = index->slots[at];
    if (v == 0) return nullptr;
    if (common::EqualFold(File[v - 1].Name, name)) return &File[v - 1];
  }
}

Error Reader::init(std::shared_ptr<common::ReaderAt> source, int64_t size,
                   const std::function<void(const FileHeader&)>& visit) {
  try {
    auto zip = std::make_shared<detail::Archive>();
    zip->r = std::move(source);
    zip->size = size;
    zip_ = zip;
    File.clear();
    Comment.clear();
    names_.reset();

    directoryEnd d;
    auto end = readDirectoryEnd(*zip->r, size);
    if (end) {
      d = std::move(*end);
    } else {
      auto repaired = repairZip(*zip->r, size);
      if (!repaired) return repaired.error();
      // Neither an end record nor a local header at the start: nothing to list.
      if (!repaired->has_value()) return NoError();
      const directoryEndHdr& h = (*repaired)->endDirectory;
      d.directoryRecords = h.TotalNumDir;
      d.directorySize = h.DirectoryHdrSize;
      d.directoryOffset = h.DirectoryHdrOffset;
    }
    Comment = d.comment;

    // The headers that follow one another from `offset`, counted.
    Error stop;
    auto readFrom = [&](int64_t offset) -> Result<uint64_t> {
      BufferedSection r(*zip->r, offset, size);
      stop = Error();
      if (visit) {
        // Each header is handed over and not kept: one member's room serves all.
        uint64_t read = 0;
        ooxmlZip::File f;
        for (;;) {
          HeaderRead got = readDirectoryHeader(f, f.headerOffset_, r, stop);
          if (got == HeaderRead::Fail) return stop;
          if (got == HeaderRead::Stop) return read;
          visit(f);
          ++read;
        }
      }
      // The record count is only a hint (16 bits of it may be all there
      // is): the headers that are there are counted first, so that the list
      // is sized once for what the source really holds (and the place that
      // the read which finds the end takes).
      File.reserve(countDirectoryHeaders(*zip->r, offset, size) + 1);
      for (;;) {
        ooxmlZip::File& f = File.emplace_back();
        f.zip_ = zip;
        HeaderRead got = readDirectoryHeader(f, f.headerOffset_, r, stop);
        if (got == HeaderRead::Ok) continue;
        File.pop_back();
        if (got == HeaderRead::Fail) return stop;
        return uint64_t(File.size());
      }
    };
    // Only 16 bits of the count are compared: counts above 65535 overflow
    // the end record of writers that have no ZIP64 form.
    auto agrees = [&](uint64_t read) { return uint16_t(read) == uint16_t(d.directoryRecords); };
    auto read = readFrom(int64_t(d.directoryOffset));
    if (!read) return read.error();
    if (agrees(*read)) return NoError();
    File.clear();
    // No header at all at the offset the end record gives: as lenient
    // readers do, the directory is taken where it must begin to end where
    // the end record begins, when that is a few bytes from the offset (its
    // members are then looked for as near theirs, File::LocalHeaderOffset).
    const int64_t given = int64_t(d.directoryOffset);
    const int64_t ends = d.directoryEnds - int64_t(std::min<uint64_t>(d.directorySize, uint64_t(INT64_MAX)));
    if (*read == 0 && d.directoryEnds >= 0 && ends >= 0 && ends != given && ends - given <= File::kHeaderSearch &&
        given - ends <= File::kHeaderSearch) {
      const Error atOffset = stop;
      auto moved = readFrom(ends);
      if (moved && agrees(*moved)) return NoError();
      File.clear();
      return atOffset;
    }
    return stop;
  } catch (const std::bad_alloc&) {
    File.clear();
    return Fail(kErrNoMemory);
  } catch (const std::length_error&) {
    File.clear();
    return Fail(kErrNoMemory);
  }
}

Result<Reader> NewReader(std::shared_ptr<common::ReaderAt> source, int64_t size) {
  if (size < 0) return Fail("zip: size cannot be negative");
  Reader z;
  if (Error e = z.init(std::move(source), size)) return e;
  return z;
}

Result<Reader> NewReader(common::ReaderAt& source, int64_t size) {
  return NewReader(std::shared_ptr<common::ReaderAt>(&source, [](common::ReaderAt*) {}), size);
}

Result<Reader> NewMemoryReader(common::Bytes data) {
  int64_t size = int64_t(data.size());
  std::shared_ptr<common::ReaderAt> mem;
  try {
    mem = std::make_shared<OwnedMemory>(std::move(data));
  } catch (const std::bad_alloc&) {
    return Fail(kErrNoMemory);
  }
  return NewReader(std::move(mem), size);
}

namespace {

// Opens the file at a path and checks that it begins with a local header;
// the file and its size, or the error (the file closed again).
Result<std::pair<std::shared_ptr<common::File>, int64_t>> openArchiveFile(std::unique_ptr<common::File> opened) {
  std::shared_ptr<common::File> f(std::move(opened));
  auto size = f->Size();
  if (!size) {
    f->Close();
    return size.error();
  }
  uint8_t sig[4];
  Error e = readFullAt(*f, 0, sig, sizeof(sig));
  if (!e && common::LE32(sig) != kFileHeaderSignature) e = Fail(kErrFormat);
  if (e) {
    f->Close();
    return e;
  }
  return std::make_pair(f, int64_t(*size));
}

Result<std::pair<std::shared_ptr<common::File>, int64_t>> openArchiveFile(const std::string& path) {
  auto opened = common::File::Open(path);
  if (!opened) return opened.error();
  return openArchiveFile(std::move(*opened));
}

}  // namespace

// A reader of an archive file opened by openArchiveFile.
Result<std::unique_ptr<ReadCloser>> readCloserOf(Result<std::pair<std::shared_ptr<common::File>, int64_t>> opened) {
  if (!opened) return opened.error();
  std::shared_ptr<common::File> f = opened->first;
  std::unique_ptr<ReadCloser> rc(new (std::nothrow) ReadCloser());
  if (!rc) {
    f->Close();
    return Fail(kErrNoMemory);
  }
  rc->f_ = f;
  if (Error e = rc->init(f, opened->second)) {
    f->Close();
    return e;
  }
  return rc;
}

Result<std::unique_ptr<ReadCloser>> OpenReader(const std::string& path) { return readCloserOf(openArchiveFile(path)); }

Result<std::unique_ptr<ReadCloser>> OpenReader(std::unique_ptr<common::File> file) {
  return readCloserOf(openArchiveFile(std::move(file)));
}

Error VisitMembers(std::unique_ptr<common::File> file, const std::function<void(const FileHeader&)>& visit) {
  auto opened = openArchiveFile(std::move(file));
  if (!opened) return opened.error();
  std::shared_ptr<common::File> f = opened->first;
  Reader z;
  Error e = z.init(f, opened->second, visit);
  f->Close();
  return e;
}

Error ReadCloser::Close() {
  if (!f_) return NoError();
  return f_->Close();
}

}  // namespace sifter::ooxmlZip
