// Byte cursors and the length-prefixed reads built on them.
#include <algorithm>
#include <cstring>

#include "common/common.h"

namespace sifter::common {

const char* const kEOF = "EOF";
const char* const kUnexpectedEOF = "unexpected EOF";

Error ByteReader::readFixed(uint8_t* out, size_t n) {
  if (AtEnd()) return Fail(kEOF);
  size_t have = Remaining();
  if (have < n) {
    pos_ = data_.size();
    return Fail(kUnexpectedEOF);
  }
  if (n) std::memcpy(out, data_.data() + pos_, n);
  pos_ += n;
  return NoError();
}

Result<uint8_t> ByteReader::ReadU8() {
  uint8_t b[1];
  if (Error e = readFixed(b, 1)) return e;
  return b[0];
}

Result<uint16_t> ByteReader::ReadU16() {
  uint8_t b[2];
  if (Error e = readFixed(b, 2)) return e;
  return LE16(b);
}

Result<uint32_t> ByteReader::ReadU32() {
  uint8_t b[4];
  if (Error e = readFixed(b, 4)) return e;
  return LE32(b);
}

Error ByteReader::ReadFull(uint8_t* out, size_t n) { return readFixed(out, n); }

Result<ByteView> ByteReader::TakeView(size_t n) {
  if (AtEnd()) return Fail(kEOF);
  size_t k = std::min(n, Remaining());
  ByteView v = data_.subspan(pos_, k);
  pos_ += k;
  return v;
}

Result<Bytes> ByteReader::Take(size_t n) {
  auto v = TakeView(n);
  if (!v) return v.error();
  return Bytes(v->begin(), v->end());
}

Error ByteReader::Skip(size_t n) {
  if (AtEnd()) return Fail(kEOF);
  pos_ += std::min(n, Remaining());
  return NoError();
}

namespace {
// The named readers copy what remains and call a short copy "EOF error".
template <class T>
Result<T> getLittleEndian(ByteReader& r) {
  if (r.AtEnd()) return Fail(kEOF);
  uint8_t b[sizeof(T)] = {};
  size_t have = std::min(sizeof(T), r.Remaining());
  std::memcpy(b, r.Rest().data(), have);
  r.Seek(r.Pos() + have);
  if (have < sizeof(T)) return Fail("EOF error");
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= T(b[i]) << (8 * i);
  return v;
}
}  // namespace

Result<uint16_t> GetUint16LittleEndian(ByteReader& r) { return getLittleEndian<uint16_t>(r); }
Result<uint32_t> GetUint32LittleEndian(ByteReader& r) { return getLittleEndian<uint32_t>(r); }

Result<MEMBLOCK> ReadMem32(ByteReader& r, const std::string& name, int64_t min, int64_t max) {
  auto len = GetUint32LittleEndian(r);
  if (!len) return len.error();
  int32_t size = int32_t(*len);
  if ((min != -1 && size < min) || (max != -1 && size > max))
    return Fail("value not in range: " + name);
  // A negative length or one beyond what remains never sizes an allocation.
  if (size < 0 || size_t(size) > r.Remaining()) {
    r.Seek(r.Size());
    return Fail("EOF when read " + name);
  }
  MEMBLOCK block;
  block.Size = size;
  block.Data.assign(r.Rest().begin(), r.Rest().begin() + size);
  r.Seek(r.Pos() + size_t(size));
  return block;
}

Result<size_t> MemoryReaderAt::ReadAt(int64_t offset, uint8_t* buf, size_t n) {
  if (offset < 0) return Fail("negative offset");
  if (uint64_t(offset) >= data_.size()) return size_t(0);
  size_t k = std::min(n, data_.size() - size_t(offset));
  if (k) std::memcpy(buf, data_.data() + offset, k);
  return k;
}

}  // namespace sifter::common
