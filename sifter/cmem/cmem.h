// Package cmem: whole-file buffers outside automatic memory management.
//
// A ByteSlice is a zero-filled block from the C heap, freed explicitly by
// FreeByteSlice at the end of the step that made it. The destructor frees a
// block that a step forgot, so an early return cannot leak it. A block the
// allocator cannot supply is an error of that scan, not the end of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/result.h"

namespace sifter::cmem {

class ByteSlice {
 public:
  ByteSlice() = default;
  ~ByteSlice();
  ByteSlice(ByteSlice&& other) noexcept;
  ByteSlice& operator=(ByteSlice&& other) noexcept;
  ByteSlice(const ByteSlice&) = delete;
  ByteSlice& operator=(const ByteSlice&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<uint8_t> span() { return {data_, size_}; }
  std::span<const uint8_t> span() const { return {data_, size_}; }
  // Shortens the slice's length (the block stays as allocated).
  void Truncate(size_t n) {
    if (n < size_) size_ = n;
  }

 private:
  friend Result<ByteSlice> MakeByteSlice(int64_t n);
  friend void FreeByteSlice(ByteSlice& s);
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// A zero-filled buffer of n bytes; n < 0, or more than the heap can give, is an error.
Result<ByteSlice> MakeByteSlice(int64_t n);
// Frees the buffer (an empty one too); afterwards it is empty.
void FreeByteSlice(ByteSlice& s);

}  // namespace sifter::cmem
