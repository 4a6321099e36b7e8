// The digest of what a parse of a compound file read (OLEFILE::ReadsAsBefore):
// a clean takes on the model its scan made only when the file holds the
// same bytes at every place the parse read.
#include <cstring>
#include <random>

#include "olefile/olefile.h"

namespace sifter::olefile {

namespace {

// The digest of what a parse read: eight bytes at a time, each run after
// its place and length, from a start drawn once per process.
uint64_t digestSeed() {
  static const uint64_t seed = [] {
    uint64_t s = 0x2545F4914F6CDD1Dull;
    try {
      std::random_device rd;
      s ^= (uint64_t(rd()) << 32) ^ rd();
    } catch (...) {
    }
    return s;
  }();
  return seed;
}

uint64_t digestMix(uint64_t h, uint64_t w) {
  h ^= w;
  h *= 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

// Four lanes of eight bytes each, so that the multiplications of a run
// (the whole directory of a large file) need not wait for one another.
uint64_t digestRun(uint64_t h, int64_t offset, ByteView bytes) {
  h = digestMix(h, uint64_t(offset));
  h = digestMix(h, uint64_t(bytes.size()));
  const uint8_t* p = bytes.data();
  const size_t n = bytes.size();
  uint64_t lane[4] = {h, h ^ 0x243F6A8885A308D3ull, h ^ 0x13198A2E03707344ull, h ^ 0xA4093822299F31D0ull};
  size_t i = 0;
  for (; i + 32 <= n; i += 32)
    for (size_t k = 0; k < 4; ++k) lane[k] = digestMix(lane[k], common::LE64(p + i + 8 * k));
  for (; i + 8 <= n; i += 8) lane[0] = digestMix(lane[0], common::LE64(p + i));
  uint64_t tail = 0;
  for (size_t k = 0; i + k < n; ++k) tail |= uint64_t(p[i + k]) << (8 * k);
  h = digestMix(lane[0], tail);
  for (size_t k = 1; k < 4; ++k) h = digestMix(h, lane[k]);
  return h;
}

}  // namespace

void OLEFILE::recordParse() {
  recording_ = true;
  readFailed_ = false;
  readRuns_.clear();
  readDigest_ = digestRun(digestSeed(), 0, Data.subspan(0, 512));
}

std::optional<ByteView> OLEFILE::readFileBytes(int64_t offset, int64_t count, Bytes& scratch) const {
  std::optional<ByteView> got = readFileBytesOnce(offset, count, scratch);
  if (recording_ && got) {
    readRuns_.push_back({offset, count});
    readDigest_ = digestRun(readDigest_, offset, *got);
  } else if (recording_) {
    readFailed_ = true;  // the model holds zeros where the file could not be read
  }
  return got;
}

bool OLEFILE::ReadsAsBefore(ByteView whole) const {
  if (readFailed_ || int64_t(whole.size()) != FileSize || whole.size() < 512) return false;
  uint64_t h = digestRun(digestSeed(), 0, whole.subspan(0, 512));
  Bytes padded;
  for (const auto& [offset, count] : readRuns_) {
    if (offset + count <= int64_t(whole.size())) {
      h = digestRun(h, offset, whole.subspan(size_t(offset), size_t(count)));
      continue;
    }
    // Read past the end of the file: zeros there.
    padded.assign(size_t(count), 0);
    if (offset < int64_t(whole.size()))
      std::memcpy(padded.data(), whole.data() + offset, whole.size() - size_t(offset));
    h = digestRun(h, offset, common::View(padded));
  }
  return h == readDigest_;
}

}  // namespace sifter::olefile
