// What the package's files share inside it: the archive state that
// members point to, the record signatures, exact-length reads and the pools
// of zlib streams.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "ooxmlZip/ooxmlZip.h"

namespace sifter::ooxmlZip {

constexpr uint32_t kFileHeaderSignature = 0x04034b50;
constexpr uint32_t kDirectoryHeaderSignature = 0x02014b50;
constexpr uint32_t kDirectoryEndSignature = 0x06054b50;
constexpr uint32_t kDirectory64LocSignature = 0x07064b50;
constexpr uint32_t kDirectory64EndSignature = 0x06064b50;
constexpr uint32_t kDataDescriptorSignature = 0x08074b50;

constexpr size_t kFileHeaderLen = 30;
constexpr size_t kDirectoryHeaderLen = 46;
constexpr size_t kDirectoryEndLen = 22;
constexpr size_t kDirectory64LocLen = 20;
constexpr size_t kDirectory64EndLen = 56;
constexpr size_t kDataDescriptorLen = 16;

namespace detail {

// The source of one archive and its own decompressors, shared by the Reader
// and its members so that either may outlive the other.
struct Archive {
  std::shared_ptr<common::ReaderAt> r;
  int64_t size = 0;
  std::map<uint16_t, Decompressor> decompressors;
  // What File::ReadAll may still hold of the members, in all (-1: no
  // bound), and the bound it was given (Reader::LimitWholeReads).
  int64_t wholeReadsLeft = -1;
  int64_t wholeReadsBudget = 0;
};

// The member names of an archive folded to lower case, hashed with the
// engine's keyed hash of names (an archive chooses its names): each slot
// holds a member's index + 1 (0 is free), and `next` links the members of
// one folded name in directory order.
struct NameIndex {
  std::vector<uint32_t> slots;
  std::vector<uint32_t> next;
  size_t members = 0;  // the length of the member list indexed
  size_t probes = 0;   // the slots looked at while the members were placed
};

}  // namespace detail

// Exactly n bytes at offset: "EOF" when none are there, "unexpected EOF"
// when some but too few are; errors of the source pass through.
Error readFullAt(common::ReaderAt& r, int64_t offset, uint8_t* buf, size_t n);

// Exact-length reads at offsets through one window of the source: a walk
// over many small records lying near each other costs one read of the
// source per window, not one per record. The rules of readFullAt.
class WindowedReader {
 public:
  WindowedReader(common::ReaderAt& r, int64_t size) : r_(r), size_(size) {}
  Error ReadFullAt(int64_t offset, uint8_t* out, size_t n);

 private:
  static constexpr size_t kWindow = 64 * 1024;
  common::ReaderAt& r_;
  int64_t size_;
  std::vector<uint8_t> buf_;
  int64_t at_ = 0;  // the source offset of buf_[0]
};

// The process-wide decompressor of a method (0 and 8), or none.
const Decompressor* builtinDecompressor(uint16_t method);

// Whether a text is valid UTF-8, and whether it needs UTF-8 (holds a
// character that the common single-byte encodings do not share with it).
void detectUTF8(const std::string& s, bool& valid, bool& require);

// "zip: out of memory", for allocations a hostile archive can drive.
extern const char* const kErrNoMemory;

// zlib streams reused across members: making one costs far more than
// resetting it. Stream gives static Init, Reset and End of its z_stream.
template <typename Stream>
class StreamPool {
 public:
  static StreamPool& Get() {
    // Never destroyed: a member may still give one back at exit.
    static StreamPool* pool = new StreamPool();
    return *pool;
  }

  Result<Stream*> Take() {
    Stream* s = nullptr;
    {
      std::lock_guard<std::mutex> hold(mu_);
      if (!free_.empty()) {
        s = free_.back();
        free_.pop_back();
      }
    }
    if (s) {
      if (Stream::Reset(*s)) return s;
      destroy(s);
    }
    s = new (std::nothrow) Stream();
    if (!s) return Fail(kErrNoMemory);
    if (!Stream::Init(*s)) {
      delete s;
      return Fail(kErrNoMemory);
    }
    return s;
  }

  void Give(Stream* s) {
    {
      std::lock_guard<std::mutex> hold(mu_);
      if (free_.size() < kKeep) {
        free_.push_back(s);
        return;
      }
    }
    destroy(s);
  }

 private:
  // Enough for the few members a scan has open at once; more would only
  // hold memory.
  static constexpr size_t kKeep = 8;

  static void destroy(Stream* s) {
    Stream::End(*s);
    delete s;
  }

  std::mutex mu_;
  std::vector<Stream*> free_;
};

}  // namespace sifter::ooxmlZip
