/*
 * Gives heap buffers one owner at a time: MakeByteSlice allocates, a move empties its source, and
 * the destructor and move assignment free through FreeByteSlice.
 */
#include "cmem/cmem.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "common/common.h"

namespace sifter::cmem {

ByteSlice::~ByteSlice() { FreeByteSlice(*this); }

ByteSlice::ByteSlice(ByteSlice&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ByteSlice& ByteSlice::operator=(ByteSlice&& other) noexcept {
  if (this != &other) {
    FreeByteSlice(*this);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Result<ByteSlice> MakeByteSlice(int64_t n) {
  if (n < 0) return Fail("invalid buffer size " + std::to_string(n));
  ByteSlice s;
  if (n == 0) return s;
  // Where size_t is narrower than 64 bits, a larger n becomes a null result here instead of being
  // cut to a smaller block.
  void* p = uint64_t(n) > SIZE_MAX ? nullptr : std::calloc(size_t(n), 1);
  if (!p) {
    common::NoteInternalFailure("out of memory");
    return Fail("out of memory: " + std::to_string(n) + " bytes");
  }
  s.data_ = static_cast<uint8_t*>(p);
  s.size_ = size_t(n);
  return s;
}

void FreeByteSlice(ByteSlice& s) {
  std::free(s.data_);
  // Cleared so that a second call, or the destructor, frees only null.
  s.data_ = nullptr;
  s.size_ = 0;
}

}  // namespace sifter::cmem
