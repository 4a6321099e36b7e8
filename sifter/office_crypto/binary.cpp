// The password check of Excel 97-2003 workbooks (the FILEPASS record): XOR
// obfuscation, RC4 with MD5 key derivation and CryptoAPI RC4 with SHA-1, as
// MS-OFFCRYPTO lays them out: whether the default password opens the
// workbook, and the stream's decryption when it does (RC4 kinds).
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "office_crypto/office_crypto.h"

namespace sifter::office_crypto {

namespace {

// RC4, from a key of up to 256 bytes.
class Rc4 {
 public:
  explicit Rc4(ByteView key) {
    for (int i = 0; i < 256; ++i) s_[size_t(i)] = uint8_t(i);
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
      j = uint8_t(j + s_[size_t(i)] + key[size_t(i) % key.size()]);
      std::swap(s_[size_t(i)], s_[j]);
    }
  }
  Bytes Apply(ByteView data) {
    Bytes out(data.begin(), data.end());
    for (uint8_t& b : out) {
      i_ = uint8_t(i_ + 1);
      j_ = uint8_t(j_ + s_[i_]);
      std::swap(s_[i_], s_[j_]);
      b ^= s_[uint8_t(s_[i_] + s_[j_])];
    }
    return out;
  }

 private:
  std::array<uint8_t, 256> s_{};
  uint8_t i_ = 0, j_ = 0;
};

Bytes digest(const EVP_MD* md, std::initializer_list<ByteView> parts) {
  Bytes out(size_t(EVP_MD_get_size(md)));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) throw std::bad_alloc();
  unsigned int len = 0;
  EVP_DigestInit_ex(ctx, md, nullptr);
  for (ByteView p : parts) EVP_DigestUpdate(ctx, p.data(), p.size());
  EVP_DigestFinal_ex(ctx, out.data(), &len);
  EVP_MD_CTX_free(ctx);
  return out;
}

Bytes utf16Password() {
  Bytes p;
  for (const char* c = kDefaultPassword; *c; ++c) {
    p.push_back(uint8_t(*c));
    p.push_back(0);
  }
  return p;
}

Bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// The 16-bit verifier of XOR obfuscation (method 1).
uint16_t xorVerifier(std::string_view password) {
  uint16_t v = 0;
  for (size_t i = password.size(); i-- > 0;) v = uint16_t((((v >> 14) & 1) | ((v << 1) & 0x7FFF)) ^ uint8_t(password[i]));
  v = uint16_t((((v >> 14) & 1) | ((v << 1) & 0x7FFF)) ^ uint8_t(password.size()));
  return uint16_t(v ^ 0xCE4B);
}

// Decrypts the verifier and its hash with the key of block 0 and compares.
bool verifies(ByteView key, ByteView verifier, ByteView verifierHash, const EVP_MD* md) {
  Rc4 rc4(key);
  const Bytes plain = rc4.Apply(verifier);
  const Bytes hash = rc4.Apply(verifierHash);
  const Bytes want = digest(md, {common::View(plain)});
  return hash.size() >= want.size() && std::memcmp(hash.data(), want.data(), want.size()) == 0;
}

// The key of each 1024-byte block of a workbook's stream, from a FILEPASS
// record of RC4 or CryptoAPI RC4 that the default password opens.
struct BlockKeys {
  const EVP_MD* md = nullptr;
  Bytes base;         // RC4: the 5 bytes of H1; CryptoAPI: H0
  size_t keyBytes = 0;  // CryptoAPI: the key's length before padding
  bool opens = false;

  Bytes Of(uint32_t block) const {
    Bytes key = digest(md, {common::View(base), common::View(le32(block))});
    if (md == EVP_md5()) return key;
    key.resize(keyBytes);
    // A 40-bit key is used as 128 bits, the rest zero.
    if (keyBytes == 5) key.resize(16, 0);
    return key;
  }
};

// An error for XOR obfuscation, which is only checked, never undone here.
Result<BlockKeys> readFilePass(ByteView body, bool* xorOpens) {
  common::ByteReader r(body);
  auto type = r.ReadU16();
  if (!type) return type.error();
  if (*type == 0) {
    auto key = r.ReadU16();
    if (!key) return key.error();
    auto verification = r.ReadU16();
    if (!verification) return verification.error();
    *xorOpens = *verification == xorVerifier(kDefaultPassword);
    return Fail("XOR obfuscation");
  }
  if (*type != 1) return Fail("unknown FILEPASS encryption type");
  auto major = r.ReadU16();
  if (!major) return major.error();
  auto minor = r.ReadU16();
  if (!minor) return minor.error();
  const Bytes password = utf16Password();
  BlockKeys keys;
  if (*major == 1 && *minor == 1) {
    auto salt = r.TakeView(16), verifier = r.TakeView(16), hash = r.TakeView(16);
    if (!salt || !verifier || !hash || salt->size() != 16 || verifier->size() != 16 || hash->size() != 16)
      return Fail("FILEPASS record cut short");
    const Bytes h0 = digest(EVP_md5(), {common::View(password)});
    Bytes buffer;
    for (int i = 0; i < 16; ++i) {
      buffer.insert(buffer.end(), h0.begin(), h0.begin() + 5);
      buffer.insert(buffer.end(), salt->begin(), salt->end());
    }
    Bytes h1 = digest(EVP_md5(), {common::View(buffer)});
    h1.resize(5);
    keys.md = EVP_md5();
    keys.base = std::move(h1);
    keys.opens = verifies(common::View(keys.Of(0)), *verifier, *hash, EVP_md5());
    return keys;
  }
  if ((*major == 2 || *major == 3 || *major == 4) && *minor == 2) {
    auto flags = r.ReadU32();
    if (!flags) return flags.error();
    auto headerSize = r.ReadU32();
    if (!headerSize) return headerSize.error();
    auto header = r.TakeView(*headerSize);
    if (!header || header->size() != *headerSize || *headerSize < 20) return Fail("FILEPASS record cut short");
    const uint32_t keyBits = common::LE32(header->data() + 16);
    auto saltSize = r.ReadU32();
    if (!saltSize) return saltSize.error();
    auto salt = r.TakeView(16), verifier = r.TakeView(16);
    auto hashSize = r.ReadU32();
    if (!salt || !verifier || !hashSize || salt->size() != 16 || verifier->size() != 16)
      return Fail("FILEPASS record cut short");
    auto hash = r.TakeView(20);
    if (!hash || hash->size() != 20) return Fail("FILEPASS record cut short");
    const uint32_t bits = keyBits == 0 ? 40 : keyBits;
    if (bits % 8 != 0 || bits < 40 || bits > 128) return Fail("unknown FILEPASS key size");
    keys.md = EVP_sha1();
    keys.base = digest(EVP_sha1(), {*salt, common::View(password)});
    keys.keyBytes = bits / 8;
    keys.opens = verifies(common::View(keys.Of(0)), *verifier, *hash, EVP_sha1());
    return keys;
  }
  return Fail("unknown FILEPASS encryption version");
}

bool keptInTheClear(uint16_t type) {
  switch (type) {
    case 0x0809:  // BOF
    case 0x002F:  // FILEPASS
    case 0x0194:  // UsrExcl
    case 0x0195:  // FileLock
    case 0x00E1:  // InterfaceHdr
    case 0x0196:  // RRDInfo
    case 0x0138:  // RRDHead
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<bool> FilePassOpensWithDefaultPassword(ByteView body) {
  bool xorOpens = false;
  auto keys = readFilePass(body, &xorOpens);
  if (!keys) {
    if (keys.error().text() == "XOR obfuscation") return xorOpens;
    return keys.error();
  }
  return keys->opens;
}

bool WorkbookHasFilePass(ByteView stream) {
  // The FILEPASS record is the first after the globals' BOF.
  if (stream.size() < 8 || common::LE16(stream.data()) != 0x0809) return false;
  const size_t bofEnd = 4 + size_t(common::LE16(stream.data() + 2));
  return bofEnd + 4 <= stream.size() && common::LE16(stream.data() + bofEnd) == 0x002F;
}

Result<bool> DecryptWorkbookStream(std::span<uint8_t> stream) {
  if (!WorkbookHasFilePass(ByteView(stream.data(), stream.size()))) return false;
  const size_t bofEnd = 4 + size_t(common::LE16(stream.data() + 2));
  const size_t passSize = common::LE16(stream.data() + bofEnd + 2);
  if (bofEnd + 4 + passSize > stream.size()) return Fail("FILEPASS record cut short");
  bool xorOpens = false;
  auto keys = readFilePass(ByteView(stream.data() + bofEnd + 4, passSize), &xorOpens);
  if (!keys) {
    if (keys.error().text() != "XOR obfuscation") return keys.error();
    if (!xorOpens) return Fail(kErrVerifyFailed);
    return Fail(kErrXorObfuscation);
  }
  if (!keys->opens) return Fail(kErrVerifyFailed);

  // Each byte is encrypted by its place in the stream, the key changing
  // every 1024 bytes; record headers and a few records stay in the clear.
  constexpr size_t kBlock = 1024;
  std::array<uint8_t, kBlock> pad{};
  size_t padBlock = SIZE_MAX;
  auto decrypt = [&](size_t from, size_t to) {
    for (size_t at = from; at < to; ++at) {
      if (at / kBlock != padBlock) {
        padBlock = at / kBlock;
        const Bytes key = keys->Of(uint32_t(padBlock));
        pad.fill(0);
        const Bytes ks = Rc4(common::View(key)).Apply(ByteView(pad.data(), pad.size()));
        std::copy(ks.begin(), ks.end(), pad.begin());
      }
      stream[at] ^= pad[at % kBlock];
    }
  };
  for (size_t at = 0; at + 4 <= stream.size();) {
    const uint16_t type = common::LE16(stream.data() + at);
    const size_t body = at + 4, end = std::min(stream.size(), body + common::LE16(stream.data() + at + 2));
    if (type == 0x0085) decrypt(std::min(end, body + 4), end);  // BoundSheet8: its lbPlyPos stays plain
    else if (!keptInTheClear(type)) decrypt(body, end);
    at = end;
  }
  return true;
}

}  // namespace sifter::office_crypto
