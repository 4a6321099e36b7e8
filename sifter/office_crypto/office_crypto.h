// Package office_crypto: decryption of Office Open XML packages saved
// encrypted (MS-OFFCRYPTO standard and agile encryption).
//
// An encrypted package lives in a compound file as two streams:
// "EncryptionInfo" (how it was encrypted) and "EncryptedPackage" (a u64 plain
// size, then the encrypted ZIP package). The caller reads both streams, sets
// up a decryptor with OOXMLDecryptorInit and asks it for the plain package
// with a password:
//
//   auto dec = office_crypto::OOXMLDecryptorInit(info, package);
//   if (!dec) return dec.error();
//   auto plain = dec->Decrypt("");  // "" means kDefaultPassword
//   if (!plain) return plain.error();  // wrong password: kErrVerifyFailed
//
// Nothing is ever written back. The decryptor refers to the caller's two
// byte arrays without copying them: they must outlive it unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/common.h"
#include "common/result.h"

namespace sifter::office_crypto {

using common::Bytes;
using common::ByteView;

// The password MS-OFFCRYPTO defines for workbooks saved without a user
// password: a file-format fact, not a secret.
inline constexpr const char kDefaultPassword[] = "VelvetSweatshop";

// MS-OFFCRYPTO's upper bound for an agile spinCount; a larger one is refused,
// so that one file cannot burn minutes of CPU in the key derivation.
inline constexpr int64_t kMaxSpinCount = 10000000;
// The spin count above which an agile descriptor is refused: kMaxSpinCount
// unless set lower (the fuzz targets do, so that an input costs milliseconds).
int64_t MaxSpinCount();
void SetMaxSpinCount(int64_t spins);

// Packages are encrypted in segments of this many bytes (agile encryption).
inline constexpr size_t kSegmentLength = 4096;

// What Decrypt answers when the password does not open the package.
inline constexpr const char kErrVerifyFailed[] = "verify password/secret key failed";
// What OOXMLDecryptorInit answers for a package of extensible encryption.
inline constexpr const char kErrExtensible[] = "unsupported Extensible Encryption";

// Whether the body of a workbook's FILEPASS record (the BIFF8 encryption
// of Excel 97-2003: XOR obfuscation, RC4 or CryptoAPI RC4) opens with the
// default password, the one Excel tries before it asks for one. An error
// for a record of an unknown kind or cut short.
Result<bool> FilePassOpensWithDefaultPassword(ByteView body);

// What DecryptWorkbookStream answers for a workbook obfuscated by XOR that
// the default password opens: its stream is not decrypted.
inline constexpr const char kErrXorObfuscation[] = "XOR obfuscation is not decrypted";

// Decrypts in place, as Excel does on opening, a Workbook stream whose
// FILEPASS record (right after the first BOF) opens with the default
// password: false when the stream has no such record (it is read as it
// is), kErrVerifyFailed when the default password does not open it.
Result<bool> DecryptWorkbookStream(std::span<uint8_t> stream);
// Whether a FILEPASS record follows the first BOF of a Workbook stream.
bool WorkbookHasFilePass(ByteView stream);

// The first four bytes of "EncryptionInfo".
struct Version {
  uint16_t Major = 0;
  uint16_t Minor = 0;
};

// ---------------------------------------------------------------------------
// Standard encryption (AES-ECB, SHA-1 key derivation), versions 2.2 to 4.2.

struct EncryptionHeaderNoName {
  uint32_t Flags = 0;
  uint32_t SizeExtra = 0;
  int32_t AlgID = 0;
  int32_t AlgIDHash = 0;
  uint32_t KeySize = 0;  // bits
  uint32_t ProviderType = 0;
  uint32_t Reserved1 = 0;
  uint32_t Reserved2 = 0;
};

struct EncryptionHeader {
  EncryptionHeaderNoName Header;
  std::string CSPName;  // UTF-8, its terminating NUL included
};

struct EncryptionVerifierHDRFixedFields {
  uint32_t SaltSize = 0;
  uint8_t Salt[16] = {};
  uint8_t EncryptedVerifier[16] = {};
  uint32_t VerifierHashSize = 0;
};

struct EncryptionVerifier {
  EncryptionVerifierHDRFixedFields HeaderFixedFields;
  Bytes EncryptedVerifierHash;
};

struct StandardEncryptionInfo {
  Version EncryptionVersionInfo;
  uint32_t EncryptionHeaderFlags = 0;
  uint32_t EncryptionHeaderSize = 0;
  office_crypto::EncryptionHeader EncryptionHeader;
  office_crypto::EncryptionVerifier EncryptionVerifier;

  // The secret key derived from a password (50,000 SHA-1 rounds).
  Result<Bytes> KeyGeneration(const std::string& password) const;
  // VerifyKey of the key; the password plays no part.
  bool VerifyKeyPassword(const std::string& password, ByteView key) const;
  // True when the key opens the stored verifier.
  bool VerifyKey(ByteView key) const;
  // The plain package of an "EncryptedPackage" stream.
  Result<Bytes> Decrypt(ByteView encryptedPackage, ByteView key) const;
};

Result<StandardEncryptionInfo> ParseStandardEncryptionInfo(ByteView stream);
// Over exactly the header's bytes.
Result<EncryptionHeader> fmtEncryptionHeader(common::ByteReader& r);
// From the cursor's position: the verifier runs to the end of the stream.
Result<EncryptionVerifier> fmtEncryptionVerifierData(common::ByteReader& r);

// ---------------------------------------------------------------------------
// Agile encryption (XML descriptor, iterated hash, AES-CBC), version 4.4.

enum class HashAlgorithm { SHA1, SHA256, SHA384, SHA512 };

// The attributes of <keyData>.
struct AGILEENCRYPTKEYDATA {
  int64_t SaltSize = 0;
  int64_t BlockSize = 0;
  int64_t KeyBits = 0;
  int64_t HashSize = 0;
  std::string CipherAlgorithm;
  std::string CipherChaining;
  std::string HashAlgorithm;
  std::string SaltValue;
};

// The attributes of <dataIntegrity> (decoded, never compared).
struct AGILE_ENCRYPTION_DATAINTEGRITY {
  std::string EncryptedHmacKey;
  std::string EncryptedHmacValue;
};

// The attributes of the password key encryptor's <encryptedKey>.
struct AGILE_KEYENCRYPTOR {
  int64_t SpinCount = 0;
  int64_t SaltSize = 0;
  int64_t BlockSize = 0;
  int64_t KeyBits = 0;
  int64_t HashSize = 0;
  std::string CipherAlgorithm;
  std::string CipherChaining;
  std::string HashAlgorithm;
  std::string SaltValue;
  std::string EncryptedVerifierHashInput;
  std::string EncryptedVerifierHashValue;
  std::string EncryptedKeyValue;
};

struct AgileEncryptionDescriptor {
  AGILEENCRYPTKEYDATA KeyData;
  AGILE_ENCRYPTION_DATAINTEGRITY DataIntegrity;
  AGILE_KEYENCRYPTOR KeyEncryptor;
};

// The descriptor's values as the algorithms use them (Base64 decoded).
struct AgileEncryptionInfoFormatted {
  Bytes keyDataSalt;
  std::string keyDataHashAlgorithm;
  int64_t keyDataBlockSize = 0;
  Bytes encryptedHmacKey;
  Bytes encryptedHmacValue;
  Bytes encryptedVerifierHashInput;
  Bytes encryptedVerifierHashValue;
  Bytes encryptedKeyValue;
  int64_t spinValue = 0;
  Bytes passwordSalt;
  std::string passwordHashAlgorithm;
  int64_t passwordKeyBits = 0;
};

struct AgileEncryptionInfo {
  Version EncryptionVersionInfo;
  uint32_t Reserved = 0;
  AgileEncryptionDescriptor EncryptionDescriptor;
  AgileEncryptionInfoFormatted FormattedInfo;
  // The password key encryptor's hash: key derivation and verifier.
  HashAlgorithm HashAlgorithmFunc = HashAlgorithm::SHA1;
  // keyData's hash: the package's segment initialisation vectors.
  HashAlgorithm DataHashAlgorithmFunc = HashAlgorithm::SHA1;

  // H = hash(salt ‖ UTF-16LE password), then spinValue rounds of
  // H = hash(round ‖ H).
  Result<Bytes> derive_iterated_hash_from_password(const std::string& password) const;
  // hash(H ‖ blockKey), cut or padded with 0x36 to passwordKeyBits / 8 bytes.
  Result<Bytes> derive_encryption_key(ByteView h, ByteView blockKey) const;
  // The digest by HashAlgorithmFunc.
  Bytes SHAHash(ByteView data) const;

  Result<Bytes> KeyGeneration(const std::string& password) const;
  // VerifyPassword of the password; the key plays no part.
  bool VerifyKeyPassword(const std::string& password, ByteView key) const;
  bool VerifyPassword(const std::string& password) const;
  Result<Bytes> Decrypt(ByteView encryptedPackage, ByteView key) const;

  // The same two steps from an iterated hash already derived, so that one
  // decryption runs the spinCount rounds once.
  Result<Bytes> KeyGenerationFromHash(ByteView h) const;
  bool VerifyIteratedHash(ByteView h) const;
};

Result<AgileEncryptionInfo> ParseAgileEncryptionInfo(ByteView stream);

// ---------------------------------------------------------------------------
// The decryptor.

enum EncryptionTypeID : int32_t {
  EncryptionTypeUnknown = 0,
  EncryptionTypeAgile = 1,
  EncryptionTypeStandard = 2,
  EncryptionTypeExtensible = 3,  // refused
};

struct OOXMLDECRYPT {
  EncryptionTypeID EncryptionTypeId = EncryptionTypeUnknown;
  std::optional<AgileEncryptionInfo> Ecma376Agile;
  std::optional<StandardEncryptionInfo> Ecma376Standard;
  ByteView EncryptionInfoStream;    // the caller's bytes, not copied
  ByteView EncryptedPackageStream;  // the caller's bytes, not copied

  // The plain package (exactly its bytes, a ZIP archive when the file is
  // sound) under a password; an empty password means kDefaultPassword. A
  // password that does not open the package fails with kErrVerifyFailed.
  Result<Bytes> Decrypt(const std::string& password) const;
};

// Recognises the encryption method from the "EncryptionInfo" stream and reads
// its description. Both arrays must outlive the decryptor.
Result<OOXMLDECRYPT> OOXMLDecryptorInit(ByteView encryptionInfo, ByteView encryptedPackage);

// AES without a padding scheme: data of any length is zero-padded to whole
// 16-byte blocks and the result cut back to the data's length. Keys of 16, 24
// or 32 bytes; the CBC initialisation vector is 16 bytes.
Result<Bytes> AesDecryptECB(ByteView data, ByteView key);
Result<Bytes> AesDecryptCBC(ByteView data, ByteView key, ByteView iv);

}  // namespace sifter::office_crypto
