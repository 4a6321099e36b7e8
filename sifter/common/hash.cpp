// SHA-256 in hexadecimal and the one-byte XOR.
#include <openssl/evp.h>

#include "common/common.h"

namespace sifter::common {

std::string HashSHA256(ByteView data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned int i = 0; i < len; ++i) {
    // The high nibble goes first, so 0xA7 gives "a7" and the 32 digest bytes fill the 64 reserved
    // characters.
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

// Works on a copy; a second pass with the same key restores the input, and key 0 changes nothing.
Bytes XorBuff(ByteView data, uint8_t key) {
  Bytes out(data.begin(), data.end());
  for (uint8_t& b : out) b ^= key;
  return out;
}

}  // namespace sifter::common
