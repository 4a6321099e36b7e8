// The digests and the AES block decryptor that both encryption methods use.
// Internal to package office_crypto; callers include office_crypto.h only.
#pragma once

#include <openssl/evp.h>

#include <initializer_list>
#include <memory>

#include "office_crypto/office_crypto.h"

namespace sifter::office_crypto::detail {

// One hash function with a reusable context: the iterated key derivations
// and the per-segment initialisation vectors hash many short inputs, where
// setting up a context each time would cost more than the hashing.
class Hasher {
 public:
  // Throws std::bad_alloc when no context can be had.
  explicit Hasher(HashAlgorithm alg);
  size_t Size() const { return size_; }
  // The digest of the parts' concatenation into out (Size() bytes).
  void Digest(std::initializer_list<ByteView> parts, uint8_t* out);
  Bytes Digest(std::initializer_list<ByteView> parts);

 private:
  std::unique_ptr<EVP_MD, void (*)(EVP_MD*)> fetched_;
  const EVP_MD* md_ = nullptr;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
  size_t size_ = 0;
};

// H = hash(salt ‖ password), then `rounds` times H = hash(round as u32 LE ‖ H).
Bytes IteratedHash(HashAlgorithm alg, ByteView salt, ByteView password, int64_t rounds);

// AES decryption without a padding scheme, keyed once and reused: CBC
// restarts its chain at every call, which is what per-segment decryption
// needs.
class AesDecryptor {
 public:
  enum class Mode { ECB, CBC };
  // Fails for a key that is not 16, 24 or 32 bytes long.
  static Result<AesDecryptor> Make(Mode mode, ByteView key);
  // Decrypts src, zero-padded to whole 16-byte blocks, and writes the first
  // dstLen bytes of the result (dstLen no more than the padded length) to dst.
  // CBC starts its chain at iv, which must be 16 bytes long.
  Error Decrypt(ByteView iv, ByteView src, uint8_t* dst, size_t dstLen);

 private:
  AesDecryptor(Mode mode, EVP_CIPHER_CTX* ctx) : mode_(mode), ctx_(ctx, EVP_CIPHER_CTX_free) {}
  Mode mode_;
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx_;
};

inline constexpr size_t kAesBlock = 16;

}  // namespace sifter::office_crypto::detail
