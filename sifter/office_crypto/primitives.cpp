// Digests and AES decryption through OpenSSL's EVP interfaces.
#include "office_crypto/primitives.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <new>

namespace sifter::office_crypto::detail {

namespace {

const char* fetchName(HashAlgorithm alg) {
  switch (alg) {
    case HashAlgorithm::SHA256: return "SHA2-256";
    case HashAlgorithm::SHA384: return "SHA2-384";
    case HashAlgorithm::SHA512: return "SHA2-512";
    case HashAlgorithm::SHA1: break;
  }
  return "SHA1";
}

const EVP_MD* builtin(HashAlgorithm alg) {
  switch (alg) {
    case HashAlgorithm::SHA256: return EVP_sha256();
    case HashAlgorithm::SHA384: return EVP_sha384();
    case HashAlgorithm::SHA512: return EVP_sha512();
    case HashAlgorithm::SHA1: break;
  }
  return EVP_sha1();
}

}  // namespace

Hasher::Hasher(HashAlgorithm alg)
    : fetched_(EVP_MD_fetch(nullptr, fetchName(alg), nullptr), EVP_MD_free),
      ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  // A digest fetched once is initialised without a provider look-up per
  // round; the built-in one serves should the fetch fail.
  md_ = fetched_ ? fetched_.get() : builtin(alg);
  if (!ctx_) throw std::bad_alloc();
  size_ = size_t(EVP_MD_get_size(md_));
}

void Hasher::Digest(std::initializer_list<ByteView> parts, uint8_t* out) {
  unsigned int len = 0;
  EVP_DigestInit_ex(ctx_.get(), md_, nullptr);
  for (ByteView p : parts) EVP_DigestUpdate(ctx_.get(), p.data(), p.size());
  EVP_DigestFinal_ex(ctx_.get(), out, &len);
}

Bytes Hasher::Digest(std::initializer_list<ByteView> parts) {
  Bytes out(size_);
  Digest(parts, out.data());
  return out;
}

namespace {

std::atomic<int64_t> maxSpinCount{kMaxSpinCount};

// The default password's iterated hashes of the last few descriptors: the
// scan of a workbook and its clean, and a copy of it scanned after, derive
// it once (a hundred thousand rounds for the descriptor Office writes).
// Other passwords' are not kept.
struct KeptHash {
  HashAlgorithm Alg;
  Bytes Salt;
  int64_t Rounds;
  Bytes Hash;
};
constexpr size_t kKeptHashes = 16;
std::mutex keptLock;
std::deque<KeptHash> kept;

bool isDefaultPassword(ByteView password) {
  static const Bytes utf16 = common::EncodeUTF16LE(kDefaultPassword);
  return password.size() == utf16.size() && std::equal(password.begin(), password.end(), utf16.begin());
}

Bytes computeIteratedHash(HashAlgorithm alg, ByteView salt, ByteView password, int64_t rounds) {
  Hasher hasher(alg);
  // One buffer for every round: the round number, then the previous digest.
  Bytes buf(4 + hasher.Size());
  hasher.Digest({salt, password}, buf.data() + 4);
  for (int64_t i = 0; i < rounds; ++i) {
    common::PutLE32(buf.data(), uint32_t(i));
    hasher.Digest({ByteView(buf)}, buf.data() + 4);
  }
  return Bytes(buf.begin() + 4, buf.end());
}

}  // namespace

Bytes IteratedHash(HashAlgorithm alg, ByteView salt, ByteView password, int64_t rounds) {
  if (!isDefaultPassword(password)) return computeIteratedHash(alg, salt, password, rounds);
  auto same = [&](const KeptHash& k) {
    return k.Alg == alg && k.Rounds == rounds && k.Salt.size() == salt.size() &&
           std::equal(salt.begin(), salt.end(), k.Salt.begin());
  };
  {
    std::lock_guard<std::mutex> hold(keptLock);
    for (const KeptHash& k : kept)
      if (same(k)) return k.Hash;
  }
  Bytes h = computeIteratedHash(alg, salt, password, rounds);
  std::lock_guard<std::mutex> hold(keptLock);
  if (std::none_of(kept.begin(), kept.end(), same)) {
    if (kept.size() >= kKeptHashes) kept.pop_back();
    kept.push_front({alg, Bytes(salt.begin(), salt.end()), rounds, h});
  }
  return h;
}

Result<AesDecryptor> AesDecryptor::Make(Mode mode, ByteView key) {
  const EVP_CIPHER* cipher = nullptr;
  switch (key.size()) {
    case 16: cipher = mode == Mode::ECB ? EVP_aes_128_ecb() : EVP_aes_128_cbc(); break;
    case 24: cipher = mode == Mode::ECB ? EVP_aes_192_ecb() : EVP_aes_192_cbc(); break;
    case 32: cipher = mode == Mode::ECB ? EVP_aes_256_ecb() : EVP_aes_256_cbc(); break;
    default: return Fail("invalid AES key size " + std::to_string(key.size()));
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) throw std::bad_alloc();
  AesDecryptor d(mode, ctx);
  static const uint8_t kZeroIV[kAesBlock] = {};
  if (EVP_DecryptInit_ex(ctx, cipher, nullptr, key.data(), kZeroIV) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1)
    return Fail("AES set-up failed");
  return d;
}

Error AesDecryptor::Decrypt(ByteView iv, ByteView src, uint8_t* dst, size_t dstLen) {
  EVP_CIPHER_CTX* ctx = ctx_.get();
  if (mode_ == Mode::CBC) {
    if (iv.size() != kAesBlock)
      return Fail("invalid AES initialization vector size " + std::to_string(iv.size()));
    if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, iv.data()) != 1)
      return Fail("AES set-up failed");
  }
  // The whole blocks that land in dst entirely go straight from src to dst;
  // at most one block, the last one, passes through a zero-padded copy.
  size_t direct = std::min(dstLen, src.size()) / kAesBlock * kAesBlock;
  constexpr size_t kChunk = size_t(1) << 30;  // EVP counts in int
  for (size_t done = 0; done < direct;) {
    size_t n = std::min(kChunk, direct - done);
    int outl = 0;
    if (EVP_DecryptUpdate(ctx, dst + done, &outl, src.data() + done, int(n)) != 1 ||
        size_t(outl) != n)
      return Fail("AES decryption failed");
    done += n;
  }
  if (dstLen > direct) {
    uint8_t in[kAesBlock] = {};
    uint8_t out[kAesBlock];
    size_t have = std::min(kAesBlock, src.size() - direct);
    std::memcpy(in, src.data() + direct, have);
    int outl = 0;
    if (EVP_DecryptUpdate(ctx, out, &outl, in, int(kAesBlock)) != 1 || outl != int(kAesBlock))
      return Fail("AES decryption failed");
    std::memcpy(dst + direct, out, std::min(kAesBlock, dstLen - direct));
  }
  return NoError();
}

}  // namespace sifter::office_crypto::detail

namespace sifter::office_crypto {

int64_t MaxSpinCount() { return detail::maxSpinCount.load(std::memory_order_relaxed); }
void SetMaxSpinCount(int64_t spins) {
  detail::maxSpinCount.store(std::clamp<int64_t>(spins, 0, kMaxSpinCount), std::memory_order_relaxed);
}

}  // namespace sifter::office_crypto
