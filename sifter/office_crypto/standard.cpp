// Standard encryption: the binary "EncryptionInfo" of versions 2.2 to 4.2,
// the SHA-1 key derivation of MS-OFFCRYPTO and AES-ECB over the package.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "office_crypto/office_crypto.h"
#include "office_crypto/primitives.h"

namespace sifter::office_crypto {

namespace {

// Parses the binary encryption header and verifier, then derives, tests and applies the AES key
// they describe. ParseStandardEncryptionInfo fills a StandardEncryptionInfo, whose salt and key
// size feed KeyGeneration. VerifyKey tests the resulting key against the stored verifier, and
// Decrypt applies a key to the package without testing it, so a caller that needs to tell a wrong
// password has to verify first. The const methods change no parsed field, and running out of
// memory comes back as a failure or false instead of an exception.
constexpr int32_t kAlgAES128 = 0x660E;
constexpr int32_t kAlgAES192 = 0x660F;
constexpr int32_t kAlgAES256 = 0x6610;
constexpr int32_t kAlgSHA1 = 0x8004;
constexpr uint32_t kProviderAES = 0x18;
constexpr int kSpinRounds = 50000;
// A 20-byte SHA-1 digest padded to two whole 16-byte AES blocks.
constexpr size_t kVerifierHashLength = 32;

// The value in lower-case hexadecimal followed by the letter X, as the error
// texts of unknown identifiers show it (0x6801 reads "6801X").
std::string hexX(int64_t v) {
  char buf[24];
  // Negation happens in 64 bits, so even the lowest 32-bit identifier has a positive counterpart:
  // 0x80000000 stored as int32_t prints as "-80000000X".
  std::snprintf(buf, sizeof buf, "%s%llxX", v < 0 ? "-" : "", static_cast<unsigned long long>(v < 0 ? -v : v));
  return buf;
}

}  // namespace

// Expects a reader over the header alone, because whatever follows the 32 fixed bytes is taken as
// the provider name. With the two bytes required for that name, the shortest accepted header is 34
// bytes.
Result<EncryptionHeader> fmtEncryptionHeader(common::ByteReader& r) {
  uint8_t raw[32];
  if (Error e = r.ReadFull(raw, sizeof raw)) return e;
  EncryptionHeader h;
  EncryptionHeaderNoName& n = h.Header;
  n.Flags = common::LE32(raw);
  n.SizeExtra = common::LE32(raw + 4);
  n.AlgID = int32_t(common::LE32(raw + 8));
  n.AlgIDHash = int32_t(common::LE32(raw + 12));
  n.KeySize = common::LE32(raw + 16);
  n.ProviderType = common::LE32(raw + 20);
  n.Reserved1 = common::LE32(raw + 24);
  n.Reserved2 = common::LE32(raw + 28);
  if (r.Remaining() < 2) return Fail("invalid csp name length");
  // The provider name is informational: one that does not convert stays
  // empty rather than failing the header.
  auto name = common::Unicode2String(r.Rest());
  if (name) h.CSPName = std::move(*name);
  r.Seek(r.Size());
  return h;
}

// The fixed part is 4 + 16 + 16 + 4 = 40 bytes. Everything after it becomes the encrypted hash,
// whatever its length; the caller checks that length.
Result<EncryptionVerifier> fmtEncryptionVerifierData(common::ByteReader& r) {
  uint8_t raw[40];
  if (Error e = r.ReadFull(raw, sizeof raw)) return e;
  EncryptionVerifier v;
  EncryptionVerifierHDRFixedFields& f = v.HeaderFixedFields;
  f.SaltSize = common::LE32(raw);
  std::memcpy(f.Salt, raw + 4, 16);
  std::memcpy(f.EncryptedVerifier, raw + 20, 16);
  f.VerifierHashSize = common::LE32(raw + 36);
  auto rest = r.Take(r.Remaining());
  if (!rest) return rest.error();
  v.EncryptedVerifierHash = std::move(*rest);
  return v;
}

Result<StandardEncryptionInfo> ParseStandardEncryptionInfo(ByteView stream) {
  if (stream.size() < 14) return Fail("standard encryption info data length must > 14 bytes");
  try {
    common::ByteReader r(stream);
    StandardEncryptionInfo info;
    // The 14-byte minimum covers the two version words and the flags (8 bytes), so these reads are
    // dereferenced without a check.
    info.EncryptionVersionInfo.Major = *r.ReadU16();
    info.EncryptionVersionInfo.Minor = *r.ReadU16();
    if (info.EncryptionVersionInfo.Major < 2 || info.EncryptionVersionInfo.Major > 4)
      return Fail("invalid standard encryption info major version");
    if (info.EncryptionVersionInfo.Minor != 2)
      return Fail("invalid standard encryption info Minor version");
    info.EncryptionHeaderFlags = *r.ReadU32();
    auto headerSize = r.ReadU32();
    if (!headerSize) return headerSize.error();
    info.EncryptionHeaderSize = *headerSize;
    if (info.EncryptionHeaderSize > r.Remaining()) return Fail("out of range, invalid EncryptionHeaderSize");
    // The header gets a reader of its own, so its name cannot run into the verifier, and r
    // continues right behind the declared header size.
    auto headerBytes = r.TakeView(info.EncryptionHeaderSize);
    if (!headerBytes) return headerBytes.error();
    common::ByteReader hr(*headerBytes);
    auto header = fmtEncryptionHeader(hr);
    if (!header) return header.error();
    info.EncryptionHeader = std::move(*header);
    const EncryptionHeaderNoName& h = info.EncryptionHeader.Header;
    if (h.AlgID != kAlgAES128 && h.AlgID != kAlgAES192 && h.AlgID != kAlgAES256)
      return Fail("standard encryption info unknown algid: " + hexX(h.AlgID));
    if (h.AlgIDHash != kAlgSHA1) return Fail("standard encryption info unknown AlgIDHash: " + hexX(h.AlgIDHash));
    if (h.ProviderType != kProviderAES)
      return Fail("standard encryption info unknown ProviderType: " + hexX(h.ProviderType));
    auto verifier = fmtEncryptionVerifierData(r);
    if (!verifier) return verifier.error();
    info.EncryptionVerifier = std::move(*verifier);
    // The hash took all the remaining bytes, so trailing data after the verifier is rejected here
    // as well as a short hash.
    if (info.EncryptionVerifier.EncryptedVerifierHash.size() != kVerifierHashLength)
      return Fail("standard encryption info EncryptedVerifierHash length != 32");
    return info;
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

Result<Bytes> StandardEncryptionInfo::KeyGeneration(const std::string& password) const {
  try {
    Bytes pw = common::EncodeUTF16LE(password);
    const uint8_t* salt = EncryptionVerifier.HeaderFixedFields.Salt;
    Bytes h = detail::IteratedHash(HashAlgorithm::SHA1, ByteView(salt, 16), pw, kSpinRounds);
    detail::Hasher sha1(HashAlgorithm::SHA1);
    static const uint8_t kBlockZero[4] = {};
    // The block number, zero as four bytes, is hashed in after the spin rounds.
    h = sha1.Digest({h, ByteView(kBlockZero, 4)});
    uint8_t buf[64];
    uint8_t x[40];
    for (int pass = 0; pass < 2; ++pass) {
      uint8_t fill = pass == 0 ? 0x36 : 0x5C;
      std::memset(buf, fill, sizeof buf);
      // Only the first 20 bytes of the pad are changed by the digest; the other 44 keep the fill
      // value.
      for (size_t i = 0; i < h.size(); ++i) buf[i] ^= h[i];
      sha1.Digest({ByteView(buf, sizeof buf)}, x + 20 * pass);
    }
    // KeySize is unsigned, so a value of 2^31 bits or more is simply too long.
    uint32_t n = EncryptionHeader.Header.KeySize / 8;
    // The two digests supply at most 40 key bytes. A KeySize of 128 takes 16 bytes, all from the
    // first digest; 256 takes 32, the first digest's 20 and 12 of the second.
    if (n > sizeof x) return Fail("keygen failed, invalid KeySize: " + std::to_string(n));
    return Bytes(x, x + n);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

// The password is ignored: the key derived from it is what gets tested.
bool StandardEncryptionInfo::VerifyKeyPassword(const std::string&, ByteView key) const {
  return VerifyKey(key);
}

// Decrypts the verifier and its stored hash, then hashes the verifier again and compares. Only the
// digest's 20 bytes count; the padding behind them is not compared. A failed decryption gives
// false, just like a wrong key.
bool StandardEncryptionInfo::VerifyKey(ByteView key) const {
  auto verifier = AesDecryptECB(ByteView(EncryptionVerifier.HeaderFixedFields.EncryptedVerifier, 16), key);
  if (!verifier) return false;
  auto hash = AesDecryptECB(EncryptionVerifier.EncryptedVerifierHash, key);
  if (!hash || hash->size() < 20) return false;
  try {
    Bytes expected = detail::Hasher(HashAlgorithm::SHA1).Digest({*verifier});
    return std::equal(expected.begin(), expected.end(), hash->begin());
  } catch (const std::bad_alloc&) {
    return false;
  }
}

Result<Bytes> StandardEncryptionInfo::Decrypt(ByteView encryptedPackage, ByteView key) const {
  if (encryptedPackage.size() < 20) return Fail("encrypted data length < 20");
  try {
    auto aes = detail::AesDecryptor::Make(detail::AesDecryptor::Mode::ECB, key);
    if (!aes) return aes.error();
    ByteView body = encryptedPackage.subspan(8);
    // A declared size beyond the stream is tolerated: what the stream holds
    // is decrypted, so a damaged package still reaches the ZIP reader's
    // repair. The declared size never sizes the buffer.
    size_t plainSize = common::LE32(encryptedPackage.data());
    // The smaller size wins: with a 4096-byte body, a declared 100 gives 100 bytes and a declared
    // 5000 gives 4096.
    Bytes out(std::min(plainSize, body.size()));
    // ECB chains no blocks, so the initialization vector is left empty.
    if (Error e = aes->Decrypt(ByteView(), body, out.data(), out.size())) return e;
    return out;
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

}  // namespace sifter::office_crypto
