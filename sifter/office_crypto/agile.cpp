// Agile encryption: the XML descriptor of version 4.4, the iterated password
// hash with the descriptor's hash function and spin count, and AES-CBC over
// the package in 4096-byte segments.
#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <new>

#include "office_crypto/office_crypto.h"
#include "office_crypto/primitives.h"

namespace sifter::office_crypto {

namespace {

// The block keys MS-OFFCRYPTO fixes for the password key encryptor.
constexpr uint8_t kBlockKeyVerifierHashInput[8] = {0xFE, 0xA7, 0xD2, 0x76, 0x3B, 0x4B, 0x9E, 0x79};
constexpr uint8_t kBlockKeyVerifierHashValue[8] = {0xD7, 0xAA, 0x0F, 0x6D, 0x30, 0x61, 0x34, 0x4E};
constexpr uint8_t kBlockKeyEncryptedKeyValue[8] = {0x14, 0x6E, 0x0B, 0xE7, 0xAB, 0xAC, 0xD0, 0xD6};

constexpr const char kPasswordKeyEncryptorNS[] = "http://schemas.microsoft.com/office/2006/keyEncryptor/password";

// No digest is longer than SHA-512's; a key asked to be longer is no AES key.
constexpr int64_t kMaxDerivedKeyLength = 64;

ByteView blockKey(const uint8_t (&k)[8]) { return ByteView(k, 8); }

// The hash function a descriptor names. Names other than these four keep
// SHA-1, as files are read everywhere else: the values are compared exactly.
HashAlgorithm hashByName(const std::string& name) {
  if (name == "SHA512") return HashAlgorithm::SHA512;
  if (name == "SHA384") return HashAlgorithm::SHA384;
  if (name == "SHA256") return HashAlgorithm::SHA256;
  return HashAlgorithm::SHA1;
}

// ---------------------------------------------------------------------------
// Base64 with the standard alphabet and its padding; line breaks are skipped.

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Result<Bytes> decodeBase64(const std::string& text) {
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int have = 0;     // sextets in acc
  int padding = 0;  // '=' seen
  size_t lastQuantumStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') continue;
    if (have == 0) lastQuantumStart = i;
    if (c == '=') {
      // Padding only completes a quantum of two or three characters.
      if (have < 2) return Fail("illegal base64 data at input byte " + std::to_string(i));
      ++padding;
      ++have;
      if (have == 4) {
        size_t j = i + 1;
        while (j < text.size() && (text[j] == '\r' || text[j] == '\n')) ++j;
        if (j != text.size()) return Fail("illegal base64 data at input byte " + std::to_string(j));
        break;
      }
      continue;
    }
    int v = base64Value(c);
    if (v < 0 || padding) return Fail("illegal base64 data at input byte " + std::to_string(i));
    acc = (acc << 6) | uint32_t(v);
    if (++have == 4) {
      out.push_back(uint8_t(acc >> 16));
      out.push_back(uint8_t(acc >> 8));
      out.push_back(uint8_t(acc));
      acc = 0;
      have = 0;
    }
  }
  if (padding) {
    if (have != 4) return Fail("illegal base64 data at input byte " + std::to_string(text.size()));
    int data = 4 - padding;
    acc <<= 6 * padding;
    out.push_back(uint8_t(acc >> 16));
    if (data == 3) out.push_back(uint8_t(acc >> 8));
  } else if (have != 0) {
    return Fail("illegal base64 data at input byte " + std::to_string(lastQuantumStart));
  }
  return out;
}

// ---------------------------------------------------------------------------
// The descriptor. pugixml knows no namespaces: names are split at the prefix
// here, and a prefix is resolved through the xmlns declarations in scope.

std::string_view localName(const pugi::xml_node& n) {
  std::string_view name = n.name();
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string namespaceOf(pugi::xml_node n) {
  std::string_view name = n.name();
  size_t colon = name.find(':');
  std::string attr = colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(name.substr(0, colon));
  for (pugi::xml_node at = n; at && at.type() == pugi::node_element; at = at.parent()) {
    if (pugi::xml_attribute a = at.attribute(attr.c_str())) return a.value();
  }
  return std::string();
}

pugi::xml_node childByLocalName(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && localName(c) == name) return c;
  }
  return pugi::xml_node();
}

// An integer attribute: absent or empty reads 0, anything else must be a
// decimal number.
Error intAttr(const pugi::xml_node& n, const char* name, int64_t* out) {
  std::string_view v = n.attribute(name).value();
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\r' || v.front() == '\n'))
    v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n'))
    v.remove_suffix(1);
  if (v.empty()) {
    *out = 0;
    return NoError();
  }
  auto r = common::ParseInt(v);
  if (!r) return Fail(std::string("xml: attribute ") + name + ": " + r.errorText());
  *out = *r;
  return NoError();
}

std::string textAttr(const pugi::xml_node& n, const char* name) { return n.attribute(name).value(); }

Error readDescriptor(ByteView xml, AgileEncryptionDescriptor* d) {
  pugi::xml_document doc;
  pugi::xml_parse_result res = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
  if (!res) return Fail(std::string("xml: ") + res.description() + " at offset " + std::to_string(res.offset));
  pugi::xml_node root = doc.document_element();
  if (!root) return Fail("xml: no document element");

  if (pugi::xml_node kd = childByLocalName(root, "keyData")) {
    AGILEENCRYPTKEYDATA& k = d->KeyData;
    for (auto [name, field] : {std::pair{"saltSize", &k.SaltSize}, std::pair{"blockSize", &k.BlockSize},
                               std::pair{"keyBits", &k.KeyBits}, std::pair{"hashSize", &k.HashSize}}) {
      if (Error e = intAttr(kd, name, field)) return e;
    }
    k.CipherAlgorithm = textAttr(kd, "cipherAlgorithm");
    k.CipherChaining = textAttr(kd, "cipherChaining");
    k.HashAlgorithm = textAttr(kd, "hashAlgorithm");
    k.SaltValue = textAttr(kd, "saltValue");
  }
  if (pugi::xml_node di = childByLocalName(root, "dataIntegrity")) {
    d->DataIntegrity.EncryptedHmacKey = textAttr(di, "encryptedHmacKey");
    d->DataIntegrity.EncryptedHmacValue = textAttr(di, "encryptedHmacValue");
  }

  // The password key encryptor is the encryptedKey in the password
  // namespace; a certificate key encryptor has an encryptedKey element too.
  pugi::xml_node password;
  pugi::xml_node encryptors = childByLocalName(root, "keyEncryptors");
  for (pugi::xml_node ke = encryptors.first_child(); ke && !password; ke = ke.next_sibling()) {
    if (ke.type() != pugi::node_element || localName(ke) != "keyEncryptor") continue;
    for (pugi::xml_node ek = ke.first_child(); ek; ek = ek.next_sibling()) {
      if (ek.type() == pugi::node_element && localName(ek) == "encryptedKey" &&
          namespaceOf(ek) == kPasswordKeyEncryptorNS) {
        password = ek;
        break;
      }
    }
  }
  if (!password) return Fail("agile encryption info has no password key encryptor");
  AGILE_KEYENCRYPTOR& k = d->KeyEncryptor;
  for (auto [name, field] : {std::pair{"spinCount", &k.SpinCount}, std::pair{"saltSize", &k.SaltSize},
                             std::pair{"blockSize", &k.BlockSize}, std::pair{"keyBits", &k.KeyBits},
                             std::pair{"hashSize", &k.HashSize}}) {
    if (Error e = intAttr(password, name, field)) return e;
  }
  k.CipherAlgorithm = textAttr(password, "cipherAlgorithm");
  k.CipherChaining = textAttr(password, "cipherChaining");
  k.HashAlgorithm = textAttr(password, "hashAlgorithm");
  k.SaltValue = textAttr(password, "saltValue");
  k.EncryptedVerifierHashInput = textAttr(password, "encryptedVerifierHashInput");
  k.EncryptedVerifierHashValue = textAttr(password, "encryptedVerifierHashValue");
  k.EncryptedKeyValue = textAttr(password, "encryptedKeyValue");
  return NoError();
}

}  // namespace

Result<AgileEncryptionInfo> ParseAgileEncryptionInfo(ByteView stream) {
  try {
    common::ByteReader r(stream);
    AgileEncryptionInfo info;
    auto major = r.ReadU16();
    if (!major) return major.error();
    auto minor = r.ReadU16();
    if (!minor) return minor.error();
    info.EncryptionVersionInfo = {*major, *minor};
    if (*major != 4) return Fail("invalid agile encryption info major version");
    if (*minor != 4) return Fail("invalid agile encryption info Minor version");
    auto reserved = r.ReadU32();
    if (!reserved) return reserved.error();
    info.Reserved = *reserved;
    if (Error e = readDescriptor(r.Rest(), &info.EncryptionDescriptor)) return e;

    const AgileEncryptionDescriptor& d = info.EncryptionDescriptor;
    AgileEncryptionInfoFormatted& f = info.FormattedInfo;
    for (auto [text, field] : {std::pair{&d.KeyData.SaltValue, &f.keyDataSalt},
                               std::pair{&d.DataIntegrity.EncryptedHmacKey, &f.encryptedHmacKey},
                               std::pair{&d.DataIntegrity.EncryptedHmacValue, &f.encryptedHmacValue},
                               std::pair{&d.KeyEncryptor.EncryptedVerifierHashInput, &f.encryptedVerifierHashInput},
                               std::pair{&d.KeyEncryptor.EncryptedVerifierHashValue, &f.encryptedVerifierHashValue},
                               std::pair{&d.KeyEncryptor.EncryptedKeyValue, &f.encryptedKeyValue},
                               std::pair{&d.KeyEncryptor.SaltValue, &f.passwordSalt}}) {
      auto b = decodeBase64(*text);
      if (!b) return b.error();
      *field = std::move(*b);
    }
    f.keyDataHashAlgorithm = d.KeyData.HashAlgorithm;
    f.keyDataBlockSize = d.KeyData.BlockSize;
    f.spinValue = d.KeyEncryptor.SpinCount;
    f.passwordHashAlgorithm = d.KeyEncryptor.HashAlgorithm;
    f.passwordKeyBits = d.KeyEncryptor.KeyBits;
    if (f.spinValue > MaxSpinCount())
      return Fail("agile encryption info spin count too large: " + std::to_string(f.spinValue));
    info.HashAlgorithmFunc = hashByName(f.passwordHashAlgorithm);
    info.DataHashAlgorithmFunc = hashByName(f.keyDataHashAlgorithm);
    return info;
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

Result<Bytes> AgileEncryptionInfo::derive_iterated_hash_from_password(const std::string& password) const {
  try {
    Bytes pw = common::EncodeUTF16LE(password);
    // Refused at parse time already; checked again because the record's
    // fields are public and the loop below is the expensive part.
    if (FormattedInfo.spinValue > MaxSpinCount())
      return Fail("agile encryption info spin count too large: " + std::to_string(FormattedInfo.spinValue));
    return detail::IteratedHash(HashAlgorithmFunc, FormattedInfo.passwordSalt, pw, FormattedInfo.spinValue);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

Result<Bytes> AgileEncryptionInfo::derive_encryption_key(ByteView h, ByteView block) const {
  int64_t n = FormattedInfo.passwordKeyBits / 8;
  if (n <= 0 || n > kMaxDerivedKeyLength)
    return Fail("derive_encryption_key failed, invalid KeySize: " + std::to_string(n));
  try {
    Bytes k = detail::Hasher(HashAlgorithmFunc).Digest({h, block});
    // A digest shorter than the key is padded with 0x36 bytes (MS-OFFCRYPTO
    // 2.3.4.11), as SHA-1 with a 256-bit key needs.
    k.resize(size_t(n), 0x36);
    return k;
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

Bytes AgileEncryptionInfo::SHAHash(ByteView data) const { return detail::Hasher(HashAlgorithmFunc).Digest({data}); }

Result<Bytes> AgileEncryptionInfo::KeyGeneration(const std::string& password) const {
  auto h = derive_iterated_hash_from_password(password);
  if (!h) return h.error();
  return KeyGenerationFromHash(*h);
}

Result<Bytes> AgileEncryptionInfo::KeyGenerationFromHash(ByteView h) const {
  auto k = derive_encryption_key(h, blockKey(kBlockKeyEncryptedKeyValue));
  if (!k) return k.error();
  auto key = AesDecryptCBC(FormattedInfo.encryptedKeyValue, *k, FormattedInfo.passwordSalt);
  if (!key) return key.error();
  // The key value is stored padded to whole AES blocks: a 192-bit key fills
  // 32 bytes, of which keyData's keyBits / 8 are the key.
  int64_t keyLength = EncryptionDescriptor.KeyData.KeyBits / 8;
  if (keyLength > 0 && size_t(keyLength) < key->size()) key->resize(size_t(keyLength));
  return key;
}

bool AgileEncryptionInfo::VerifyKeyPassword(const std::string& password, ByteView) const {
  return VerifyPassword(password);
}

bool AgileEncryptionInfo::VerifyPassword(const std::string& password) const {
  auto h = derive_iterated_hash_from_password(password);
  return h && VerifyIteratedHash(*h);
}

bool AgileEncryptionInfo::VerifyIteratedHash(ByteView h) const {
  try {
    auto k1 = derive_encryption_key(h, blockKey(kBlockKeyVerifierHashInput));
    if (!k1) return false;
    auto input = AesDecryptCBC(FormattedInfo.encryptedVerifierHashInput, *k1, FormattedInfo.passwordSalt);
    if (!input) return false;
    Bytes d = SHAHash(*input);
    auto k2 = derive_encryption_key(h, blockKey(kBlockKeyVerifierHashValue));
    if (!k2) return false;
    auto value = AesDecryptCBC(FormattedInfo.encryptedVerifierHashValue, *k2, FormattedInfo.passwordSalt);
    // The stored value is padded to whole blocks; the padding is ignored.
    return value && value->size() >= d.size() && std::equal(d.begin(), d.end(), value->begin());
  } catch (const std::bad_alloc&) {
    return false;
  }
}

Result<Bytes> AgileEncryptionInfo::Decrypt(ByteView encryptedPackage, ByteView key) const {
  if (encryptedPackage.size() < 20) return Fail("agile encrypted data length < 20");
  try {
    auto aes = detail::AesDecryptor::Make(detail::AesDecryptor::Mode::CBC, key);
    if (!aes) return aes.error();
    ByteView body = encryptedPackage.subspan(8);
    // A declared size beyond the stream is tolerated: what the stream holds
    // is decrypted, so a damaged package still reaches the ZIP reader's
    // repair. The declared size never sizes the buffer, and segments past it
    // are not decrypted at all.
    size_t plainSize = common::LE32(encryptedPackage.data());
    Bytes out(std::min(plainSize, body.size()));
    detail::Hasher hasher(DataHashAlgorithmFunc);
    Bytes iv(std::max(hasher.Size(), detail::kAesBlock));
    uint8_t index[4];
    for (size_t at = 0, i = 0; at < out.size(); at += kSegmentLength, ++i) {
      common::PutLE32(index, uint32_t(i));
      hasher.Digest({FormattedInfo.keyDataSalt, ByteView(index, 4)}, iv.data());
      ByteView segment = body.subspan(at, std::min(kSegmentLength, body.size() - at));
      size_t want = std::min(kSegmentLength, out.size() - at);
      if (Error e = aes->Decrypt(ByteView(iv.data(), detail::kAesBlock), segment, out.data() + at, want)) return e;
    }
    return out;
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

}  // namespace sifter::office_crypto
