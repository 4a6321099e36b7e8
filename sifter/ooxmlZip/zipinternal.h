// What the reader's files share inside the package: the archive state that
// members point to, the record signatures and exact-length reads.
#pragma once

#include <map>
#include <memory>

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
};

}  // namespace detail

// Exactly n bytes at offset: "EOF" when none are there, "unexpected EOF"
// when some but too few are; errors of the source pass through.
Error readFullAt(common::ReaderAt& r, int64_t offset, uint8_t* buf, size_t n);

// The process-wide decompressor of a method (0 and 8), or none.
const Decompressor* builtinDecompressor(uint16_t method);

// Whether a text is valid UTF-8, and whether it needs UTF-8 (holds a
// character that the common single-byte encodings do not share with it).
void detectUTF8(const std::string& s, bool& valid, bool& require);

// "zip: out of memory", for allocations a hostile archive can drive.
extern const char* const kErrNoMemory;

}  // namespace sifter::ooxmlZip
