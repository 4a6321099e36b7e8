// The one hash of the names a file chooses, for the engine's tables of them:
// SipHash-1-3 under a key drawn once per process from the system's random
// source. A hash without a secret lets a file pick names that all meet in
// one slot (for FNV a few seconds of search give 65,536 member names of one
// slot), and every look-up then walks all of them.
#include <openssl/rand.h>

#include <chrono>
#include <cstring>
#include <random>

#include "common/common.h"

namespace sifter::common {

namespace {

struct SipKey {
  uint64_t k0, k1;
};

// Drawn on first use. RAND_bytes takes the system's source (getrandom
// natively, the host's in the Windows build, whose libcrypto is the host's);
// should it ever fail, the key is still one no file can know in advance.
const SipKey& processKey() {
  static const SipKey key = [] {
    uint8_t bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) == 1) return SipKey{LE64(bytes), LE64(bytes + 8)};
    uint64_t k0 = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    uint64_t k1 = uint64_t(reinterpret_cast<uintptr_t>(&bytes)) ^ 0x9E3779B97F4A7C15ull;
    try {
      std::random_device rd;
      k0 ^= (uint64_t(rd()) << 32) ^ rd();
      k1 ^= (uint64_t(rd()) << 32) ^ rd();
    } catch (...) {
    }
    return SipKey{k0, k1};
  }();
  return key;
}

uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Eight bytes with the ASCII capitals made small, each as ToLower does it.
uint64_t fold8(uint64_t w) {
  const uint64_t low7 = w & 0x7F7F7F7F7F7F7F7Full;
  const uint64_t fromA = low7 + 0x3F3F3F3F3F3F3F3Full;  // high bit: at least 'A'
  const uint64_t pastZ = low7 + 0x2525252525252525ull;  // high bit: beyond 'Z'
  const uint64_t capital = fromA & ~pastZ & ~w & 0x8080808080808080ull;
  return w | (capital >> 2);
}

uint8_t fold1(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c - 'A' + 'a') : c; }

// SipHash-c-d of the message (prior's eight bytes, when given, then the n
// bytes at p, folded when told), after the reference description: the
// message in little-endian words, the last one padded with zeros and
// carrying the length's low byte in its top byte.
template <int C, int D, bool Fold>
uint64_t sipHash(const SipKey& key, const uint64_t* prior, const uint8_t* p, size_t n) {
  uint64_t v0 = key.k0 ^ 0x736f6d6570736575ull;
  uint64_t v1 = key.k1 ^ 0x646f72616e646f6dull;
  uint64_t v2 = key.k0 ^ 0x6c7967656e657261ull;
  uint64_t v3 = key.k1 ^ 0x7465646279746573ull;
  auto round = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  auto compress = [&](uint64_t m) {
    v3 ^= m;
    for (int i = 0; i < C; ++i) round();
    v0 ^= m;
  };
  uint64_t length = n;
  if (prior) {
    compress(*prior);
    length += 8;
  }
  size_t i = 0;
  for (; n - i >= 8; i += 8) {
    const uint64_t w = LE64(p + i);
    compress(Fold ? fold8(w) : w);
  }
  uint64_t last = length << 56;
  for (size_t k = 0; i + k < n; ++k) last |= uint64_t(Fold ? fold1(p[i + k]) : p[i + k]) << (8 * k);
  compress(last);
  v2 ^= 0xFF;
  for (int i = 0; i < D; ++i) round();
  return v0 ^ v1 ^ v2 ^ v3;
}

const uint8_t* bytesOf(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

SipKey keyOf(const uint8_t (&key)[16]) { return SipKey{LE64(key), LE64(key + 8)}; }

}  // namespace

uint64_t HashName(std::string_view s) { return sipHash<1, 3, false>(processKey(), nullptr, bytesOf(s), s.size()); }

uint64_t HashNameFolded(std::string_view s) {
  return sipHash<1, 3, true>(processKey(), nullptr, bytesOf(s), s.size());
}

uint64_t HashNameFolded(uint64_t prior, std::string_view s) {
  return sipHash<1, 3, true>(processKey(), &prior, bytesOf(s), s.size());
}

uint64_t SipHash13(const uint8_t (&key)[16], ByteView data) {
  return sipHash<1, 3, false>(keyOf(key), nullptr, data.data(), data.size());
}

uint64_t SipHash24(const uint8_t (&key)[16], ByteView data) {
  return sipHash<2, 4, false>(keyOf(key), nullptr, data.data(), data.size());
}

}  // namespace sifter::common
