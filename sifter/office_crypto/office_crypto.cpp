// The decryptor of encrypted Office Open XML packages: the choice of the
// method by the "EncryptionInfo" version, decryption with a password, and
// the two AES modes both methods use.
#include "office_crypto/office_crypto.h"

#include <cstdio>
#include <memory>
#include <new>

#include "office_crypto/primitives.h"

namespace sifter::office_crypto {

namespace {

// The three operations through which Decrypt works without knowing which
// method it holds.
class PackageMethod {
 public:
  // Decrypt destroys the method through a pointer to this base, so the destructor has to be
  // virtual.
  virtual ~PackageMethod() = default;
  // Comes first of the three: its key is what the other two take, and AgileMethod also keeps the
  // hash it derives here for the check.
  virtual Result<Bytes> KeyGeneration(const std::string& password) = 0;
  virtual bool VerifyKeyPassword(const std::string& password, ByteView key) = 0;
  virtual Result<Bytes> Decrypt(ByteView encryptedPackage, ByteView key) = 0;
};

// Keeps no state between calls, since the standard check works from the key alone and has no
// password hash to reuse.
class StandardMethod : public PackageMethod {
 public:
  explicit StandardMethod(const StandardEncryptionInfo& info) : info_(info) {}
  Result<Bytes> KeyGeneration(const std::string& password) override {
    return info_.KeyGeneration(password);
  }
  bool VerifyKeyPassword(const std::string& password, ByteView key) override {
    return info_.VerifyKeyPassword(password, key);
  }
  Result<Bytes> Decrypt(ByteView pkg, ByteView key) override { return info_.Decrypt(pkg, key); }

 private:
  // Refers to the description held by the OOXMLDECRYPT, so the method must not outlive it; Decrypt
  // creates and drops the method within one call.
  const StandardEncryptionInfo& info_;
};

// Key generation and the password check both start from the iterated hash of
// the password; it is derived once and kept for the check, which halves the
// cost of a decryption (up to kMaxSpinCount rounds each).
class AgileMethod : public PackageMethod {
 public:
  explicit AgileMethod(const AgileEncryptionInfo& info) : info_(info) {}
  Result<Bytes> KeyGeneration(const std::string& password) override {
    auto h = info_.derive_iterated_hash_from_password(password);
    if (!h) return h.error();
    // Stored only once the derivation has succeeded, so password_ and hash_ change together and a
    // failed call leaves the earlier pair intact.
    password_ = password;
    hash_ = std::move(*h);
    return info_.KeyGenerationFromHash(*hash_);
  }
  bool VerifyKeyPassword(const std::string& password, ByteView key) override {
    // The kept hash answers only for the password it came from; with another password, or before
    // any key generation, the check derives its own.
    if (hash_ && password == password_) return info_.VerifyIteratedHash(*hash_);
    return info_.VerifyKeyPassword(password, key);
  }
  Result<Bytes> Decrypt(ByteView pkg, ByteView key) override { return info_.Decrypt(pkg, key); }

 private:
  const AgileEncryptionInfo& info_;
  std::string password_;
  std::optional<Bytes> hash_;
};

std::string hexUpper(unsigned v) {
  // Room for the 8 hex digits of a 32-bit value and the NUL.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

Result<Bytes> aesDecrypt(detail::AesDecryptor::Mode mode, ByteView data, ByteView key, ByteView iv) {
  try {
    auto aes = detail::AesDecryptor::Make(mode, key);
    if (!aes) return aes.error();
    Bytes out(data.size());
    // An Error that tests true is a failure; the output buffer is then dropped.
    if (Error e = aes->Decrypt(iv, data, out.data(), out.size())) return e;
    return out;
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

}  // namespace

Result<Bytes> AesDecryptECB(ByteView data, ByteView key) {
  return aesDecrypt(detail::AesDecryptor::Mode::ECB, data, key, ByteView());
}

Result<Bytes> AesDecryptCBC(ByteView data, ByteView key, ByteView iv) {
  return aesDecrypt(detail::AesDecryptor::Mode::CBC, data, key, iv);
}

Result<OOXMLDECRYPT> OOXMLDecryptorInit(ByteView encryptionInfo, ByteView encryptedPackage) {
  OOXMLDECRYPT d;
  d.EncryptionInfoStream = encryptionInfo;
  d.EncryptedPackageStream = encryptedPackage;
  // Must precede the version read below, which takes the first 4 bytes unchecked.
  if (encryptionInfo.size() < 20 || encryptedPackage.size() < 20) return Fail("stream size < 20 bytes");
  // Two little-endian words: 04 00 04 00 is version 4.4, agile, and 03 00 02 00 is 3.2, standard.
  Version v{common::LE16(encryptionInfo.data()), common::LE16(encryptionInfo.data() + 2)};
  try {
    if (v.Major == 4 && v.Minor == 4) {
      d.EncryptionTypeId = EncryptionTypeAgile;
      auto agile = ParseAgileEncryptionInfo(encryptionInfo);
      if (!agile) return agile.error();
      d.Ecma376Agile = std::move(*agile);
    } else if (v.Major >= 2 && v.Major <= 4 && v.Minor == 2) {
      d.EncryptionTypeId = EncryptionTypeStandard;
      auto standard = ParseStandardEncryptionInfo(encryptionInfo);
      if (!standard) return standard.error();
      d.Ecma376Standard = std::move(*standard);
    } else if ((v.Major == 3 || v.Major == 4) && v.Minor == 3) {
      return Fail(kErrExtensible);
    } else {
      return Fail("unknown encryption version,Major:0x" + hexUpper(v.Major) + ", Minor:0x" +
                  hexUpper(v.Minor));
    }
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
  return d;
}

Result<Bytes> OOXMLDECRYPT::Decrypt(const std::string& password) const {
  // The conditional yields a temporary string in both cases, which the reference keeps alive to
  // the end of the function.
  const std::string& pw = password.empty() ? std::string(kDefaultPassword) : password;
  try {
    std::unique_ptr<PackageMethod> method;
    // OOXMLDecryptorInit fills one of the two; a default-constructed OOXMLDECRYPT has neither and
    // ends in the error.
    if (Ecma376Standard)
      method = std::make_unique<StandardMethod>(*Ecma376Standard);
    else if (Ecma376Agile)
      method = std::make_unique<AgileMethod>(*Ecma376Agile);
    else
      return Fail("decryptor not set up");
    auto key = method->KeyGeneration(pw);
    if (!key) return key.error();
    // A key by itself does not prove the password, so this check stands before the package is
    // decrypted. It answers only yes or no, so whatever makes it false is reported as
    // kErrVerifyFailed.
    if (!method->VerifyKeyPassword(pw, *key)) return Fail(kErrVerifyFailed);
    return method->Decrypt(EncryptedPackageStream, *key);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

}  // namespace sifter::office_crypto
