/*
 * Checks the office_crypto decryptors from outside: OOXML packages under agile and standard
 * encryption, the FILEPASS records and Workbook streams of older workbooks, and the AES helpers
 * beneath them. A Python script writes encrypted inputs together with the expected plain text. The
 * tests then parse an encryption info stream, decrypt the package with a password and compare the
 * bytes or the error text. Many tests patch one valid input in a single place per table row, so a
 * row's outcome comes from that change alone. The suite with a fixture class generates its files
 * once and shares their directory, while the workbook tests run the script themselves.
 */
#include "office_crypto/office_crypto.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/testing.h"

namespace sifter::office_crypto {
namespace {

// The fixtures come from make_fixtures.py, which encrypts packages by
// MS-OFFCRYPTO and keeps msoffcrypto-tool's decryption of each as NAME.plain.
class OfficeCrypto : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, and fills dir_ with the files that Load reads.
  // A failure here leaves the tests without inputs, so the script's exit code is asserted and its
  // output shown.
  static void SetUpTestSuite() {
    dir_ = testing::BinaryDir() + "/fixtures/office_crypto";
    std::string out;
    // The script's error output is merged into its standard output, so that a Python traceback
    // ends up in the message of the assertion below.
    int rc = testing::Run(testing::Python() + " " +
                              testing::ShellQuote(testing::SourcePath("sifter/office_crypto/make_fixtures.py")) +
                              " " + testing::ShellQuote(dir_) + " 2>&1",
                          &out);
    ASSERT_EQ(rc, 0) << out;
  }

  // Reads one of a fixture's files: "info" is the encryption descriptor, "package" the encrypted
  // stream, "plain" the expected result. An empty read is recorded as a failure but does not end
  // the test, because ASSERT cannot be used in a function that returns a value.
  static Bytes Load(const std::string& name, const std::string& ext) {
    std::string s = testing::ReadFile(dir_ + "/" + name + "." + ext);
    EXPECT_FALSE(s.empty()) << name << "." << ext;
    return Bytes(s.begin(), s.end());
  }

  // Static because SetUpTestSuite sets it before any fixture object exists, and gtest makes a new
  // object for each test.
  static std::string dir_;
};
std::string OfficeCrypto::dir_;

// Takes the digits two at a time. An odd last digit is dropped by the loop condition: "abc" gives
// the single byte 0xAB.
Bytes Hex(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

// Replaces the first occurrence only, which matters for attributes that keyData and the key
// encryptor both have: the one nearer the start of the descriptor is changed. The data comes in by
// value, so the caller's copy stays intact. The replacement may differ in length. A text that is
// not found fails the test and returns the data unchanged.
Bytes Replace(Bytes data, const std::string& from, const std::string& to) {
  std::string s(data.begin(), data.end());
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return Bytes(s.begin(), s.end());
}

// Joins parsing and decryption into one Result, so a table row can expect an error without saying
// which of the two steps raises it.
Result<Bytes> DecryptStreams(const Bytes& info, const Bytes& package, const std::string& password) {
  auto dec = OOXMLDecryptorInit(info, package);
  if (!dec) return dec.error();
  return dec->Decrypt(password);
}

TEST_F(OfficeCrypto, DecryptsAsMsoffcryptoDoes) {
  struct Case {
    const char* name;
    // Given as UTF-8. The multi_password row has characters of two and three bytes, which checks
    // the conversion to UTF-16 that precedes hashing. The first two rows open the same package
    // with an empty password and with kDefaultPassword: an empty one stands for the default.
    const char* password;
    EncryptionTypeID type;
  } cases[] = {
      // Written as Office writes workbooks without a user password: SHA-512,
      // AES-256, 100,000 rounds, three segments, a size not a multiple of 16.
      {"agile_sha512_default", "", EncryptionTypeAgile},
      {"agile_sha512_default", kDefaultPassword, EncryptionTypeAgile},
      {"agile_sha1_password", "Quillon-Secret", EncryptionTypeAgile},  // one segment
      {"agile_sha512_multi_password", "p\xC3\xA4ssw\xC3\xB6rd \xE2\x82\xAC", EncryptionTypeAgile},
      {"agile_sha256_default", "", EncryptionTypeAgile},
      {"agile_sha384_default", "", EncryptionTypeAgile},
      {"agile_spin0_password", "zero", EncryptionTypeAgile},
      // Segment vectors by keyData's SHA-512, the key by the password's SHA-1.
      {"agile_mixed_hashes_default", "", EncryptionTypeAgile},
      // A certificate key encryptor comes first.
      {"agile_certificate_first_default", "", EncryptionTypeAgile},
      // No msoffcrypto oracle (it truncates keys instead of padding them, and
      // takes a padded 192-bit key whole): the script's own decryption by
      // MS-OFFCRYPTO made these .plain files.
      {"agile_sha1_aes256_default", "", EncryptionTypeAgile},
      {"agile_aes192_password", "Quillon-Secret", EncryptionTypeAgile},
      {"standard_aes128_default", "", EncryptionTypeStandard},
      {"standard_aes256_password", "Quillon-Secret", EncryptionTypeStandard},
      // Written by Excel.
      {"sample_xlsm_default", "", EncryptionTypeAgile},
  };
  for (const Case& c : cases) {
    // Adds the row's name to any failure below it. The ASSERTs end the whole test, so rows after a
    // fatal failure are not run.
    SCOPED_TRACE(c.name);
    Bytes info = Load(c.name, "info"), package = Load(c.name, "package");
    auto dec = OOXMLDecryptorInit(info, package);
    ASSERT_TRUE(dec.ok()) << dec.errorText();
    EXPECT_EQ(dec->EncryptionTypeId, c.type);
    auto plain = dec->Decrypt(c.password);
    ASSERT_TRUE(plain.ok()) << plain.errorText();
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both packages in full; the
    // message gives the decrypted size instead.
    EXPECT_TRUE(*plain == Load(c.name, "plain")) << "decrypted " << plain->size() << " bytes";
  }
}

// A password that does not fit must end in the verifier's error, not in a successful result full
// of noise. An empty password here means that the default one is tried on a package with a
// password of its own. The lower-case row shows that case counts.
TEST_F(OfficeCrypto, PasswordThatDoesNotOpenThePackage) {
  struct Case {
    const char* name;
    const char* password;
  } cases[] = {
      {"agile_sha1_password", ""},
      {"agile_sha512_multi_password", "passw\xC3\xB6rd"},
      {"agile_sha512_default", "velvetsweatshop"},
      {"standard_aes256_password", ""},
      {"standard_aes128_default", "Quillon-Secret"},
      // Saved by Word with a user password.
      {"sample_docx_userpassword", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plain = DecryptStreams(Load(c.name, "info"), Load(c.name, "package"), c.password);
    EXPECT_EQ(plain.errorText(), kErrVerifyFailed);
  }
}

// Only the four version bytes change between rows; the rest stays the valid standard descriptor.
// Minor 2 selects standard encryption for majors 2, 3 and 4, minor 3 is refused as extensible
// encryption, and 4.4 goes to the agile parser.
TEST_F(OfficeCrypto, VersionChoosesTheMethod) {
  Bytes standard = Load("standard_aes128_default", "info");
  Bytes package = Load("standard_aes128_default", "package");
  Bytes expected = Load("standard_aes128_default", "plain");
  struct Case {
    uint16_t major, minor;
    const char* error;  // empty: decrypts as standard encryption
  } cases[] = {
      {2, 2, ""},
      {3, 2, ""},
      {4, 2, ""},
      {3, 3, "unsupported Extensible Encryption"},
      {4, 3, "unsupported Extensible Encryption"},
      {1, 2, "unknown encryption version,Major:0x1, Minor:0x2"},
      {4, 1, "unknown encryption version,Major:0x4, Minor:0x1"},
      {1, 10, "unknown encryption version,Major:0x1, Minor:0xA"},
      {0xBEEF, 0xFFFF, "unknown encryption version,Major:0xBEEF, Minor:0xFFFF"},
      // The standard header read as an agile descriptor.
      {4, 4, "xml:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    Bytes info = standard;
    // The info stream opens with the major and then the minor version, each 16 bits little-endian:
    // version 4.2 is the bytes 04 00 02 00.
    common::PutLE16(info.data(), c.major);
    common::PutLE16(info.data() + 2, c.minor);
    auto dec = OOXMLDecryptorInit(info, package);
    if (*c.error) {
      ASSERT_FALSE(dec.ok());
      // Only the beginning is compared, because the 4.4 row fails in the XML parser and "xml:" is
      // the part of that message the test relies on.
      EXPECT_EQ(dec.errorText().substr(0, std::strlen(c.error)), c.error);
      continue;
    }
    ASSERT_TRUE(dec.ok()) << dec.errorText();
    // Major 4 is shared with agile encryption, so the 4.2 row shows that the minor version takes
    // part in the choice.
    EXPECT_EQ(dec->EncryptionTypeId, EncryptionTypeStandard);
    auto plain = dec->Decrypt("");
    ASSERT_TRUE(plain.ok()) << plain.errorText();
    EXPECT_TRUE(*plain == expected);
  }
}

// Uses 19 bytes, one below the limit, for each stream in turn while the other stays whole. Both
// orders give the same error text.
TEST_F(OfficeCrypto, StreamsShorterThanTwentyBytes) {
  Bytes info = Load("agile_sha1_password", "info");
  Bytes package = Load("agile_sha1_password", "package");
  Bytes shortInfo(info.begin(), info.begin() + 19);  // version 4.4 and all
  Bytes shortPackage(package.begin(), package.begin() + 19);
  EXPECT_EQ(OOXMLDecryptorInit(shortInfo, package).errorText(), "stream size < 20 bytes");
  EXPECT_EQ(OOXMLDecryptorInit(info, shortPackage).errorText(), "stream size < 20 bytes");

  // The methods check on their own, for callers that reach them directly.
  auto agile = ParseAgileEncryptionInfo(info);
  // Parsing gets the whole info stream, so the short package is the only thing left for Decrypt to
  // refuse. The 16-byte key merely has a valid length.
  ASSERT_TRUE(agile.ok()) << agile.errorText();
  EXPECT_EQ(agile->Decrypt(shortPackage, Bytes(16)).errorText(), "agile encrypted data length < 20");
  auto standard = ParseStandardEncryptionInfo(Load("standard_aes128_default", "info"));
  ASSERT_TRUE(standard.ok()) << standard.errorText();
  EXPECT_EQ(standard->Decrypt(shortPackage, Bytes(16)).errorText(), "encrypted data length < 20");
}

// The package stream starts with an 8-byte size field, followed by the encrypted body. The output
// is as long as the smaller of the declared size and the body, and a shortened body is still
// decrypted rather than refused.
TEST_F(OfficeCrypto, DeclaredSizeAgainstWhatTheStreamHolds) {
  struct Case {
    const char* name;
    // SIZE_MAX marks a body that is not cut.
    size_t keep;        // bytes of the encrypted body kept
    uint32_t declared;  // 0: as written
    // For the huge declared size this is the body's length with its block padding: 10001 plain
    // bytes fill 626 blocks of 16, which makes 10016.
    size_t expectedSize;
  } cases[] = {
      // Cut after one segment and one byte: the second segment of 1 byte is
      // decrypted as one zero-padded block and cut back to 1 byte.
      {"agile_sha512_default", 4097, 0, 4097},
      {"agile_sha512_default", 100, 0, 100},
      {"standard_aes128_default", 100, 0, 100},
      // A declared size below the stream's cuts the package short.
      {"agile_sha512_default", SIZE_MAX, 5000, 5000},
      {"standard_aes128_default", SIZE_MAX, 10, 10},
      // One far beyond it never sizes a buffer: the stream's bytes are all.
      {"agile_sha512_default", SIZE_MAX, 0xFFFFFFFF, 10016},
      {"standard_aes128_default", SIZE_MAX, 0xFFFFFFFF, 7792},
      {"agile_sha512_default", SIZE_MAX, 0, 10001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " keep " + std::to_string(c.keep) + " declared " +
                 std::to_string(c.declared));
    Bytes package = Load(c.name, "package");
    Bytes plain = Load(c.name, "plain");
    // The 8 bytes are the size field, which must survive the cut: keeping 4097 body bytes leaves a
    // stream of 4105.
    if (c.keep != SIZE_MAX) package.resize(8 + c.keep);
    // Overwrites the low four bytes of the size field and leaves the upper four as written.
    if (c.declared) common::PutLE32(package.data(), c.declared);
    auto out = DecryptStreams(Load(c.name, "info"), package, "");
    ASSERT_TRUE(out.ok()) << out.errorText();
    ASSERT_EQ(out->size(), c.expectedSize);
    // Bytes of whole blocks that the stream still holds decrypt as before.
    size_t intact = std::min({out->size() / 16 * 16, c.keep, plain.size()});
    // A block that lost ciphertext decrypts to other bytes, so it is left out. With 100 bytes
    // kept, 100 / 16 * 16 = 96 are compared and the last 4 are not. With a declared size of 10
    // there is no whole block, and only the length is checked. With 10016 bytes out, the plain
    // file's 10001 set the limit.
    EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + intact, out->begin()));
  }
}

// The refusal comes from OOXMLDecryptorInit, which takes no password, so no hash round has been
// run by then. The bound itself is still allowed: 10000000 passes and 10000001 does not.
TEST_F(OfficeCrypto, SpinCountBeyondTheFormatsBoundIsRefusedAtOnce) {
  Bytes info = Load("agile_sha1_password", "info");
  Bytes package = Load("agile_sha1_password", "package");
  struct Case {
    const char* spin;
    const char* error;  // empty: accepted
  } cases[] = {
      {"2000000000", "agile encryption info spin count too large: 2000000000"},
      {"10000001", "agile encryption info spin count too large: 10000001"},
      {"99999999999999999999", "xml: attribute spinCount: parse number \"99999999999999999999\": value out of range"},
      {"12a", "xml: attribute spinCount: parse number \"12a\": invalid syntax"},
      {"10000000", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spin);
    Bytes patched = Replace(info, "spinCount=\"1000\"", std::string("spinCount=\"") + c.spin + "\"");
    auto dec = OOXMLDecryptorInit(patched, package);
    if (*c.error) {
      EXPECT_EQ(dec.errorText(), c.error);
    } else {
      // The accepted row stops after parsing. Decrypting it would run ten million hash rounds.
      ASSERT_TRUE(dec.ok()) << dec.errorText();
      EXPECT_EQ(dec->Ecma376Agile->FormattedInfo.spinValue, kMaxSpinCount);
    }
  }
}

// The default password's hash is kept between decryptions, for the
// descriptor it was derived for: one that differs only in its spin count
// or its salt is derived anew, and does not open the package.
TEST_F(OfficeCrypto, KeptDefaultPasswordHashBelongsToItsDescriptor) {
  // This fixture opens with the default password, and IteratedHash keeps hashes for that password
  // alone. A fixture with a password of its own would not reach the kept entries.
  const Bytes info = Load("agile_sha256_default", "info");
  const Bytes package = Load("agile_sha256_default", "package");
  const Bytes plain = Load("agile_sha256_default", "plain");
  const std::string text(info.begin(), info.end());
  // The search starts at the password's encryptedKey element, since keyData has a saltValue too
  // and that one does not enter the password hash. The 11 is the length of the attribute name with
  // its equals sign and opening quote, so the index points at the first Base64 character.
  const size_t salt = text.find("saltValue=\"", text.find("<p:encryptedKey")) + 11;
  // Catches a failed search as well: npos + 11 wraps round to 10, which is not above 11.
  ASSERT_GT(salt, 11u);
  Bytes otherSalt = info;
  // Swaps one Base64 letter for another, so the salt still decodes and keeps its length but has a
  // different first byte.
  otherSalt[salt] = otherSalt[salt] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    Bytes info;
    bool opens;
  } cases[] = {
      {"its own", info, true},
      {"one more round", Replace(info, "spinCount=\"1000\"", "spinCount=\"1001\""), false},
      {"another salt", otherSalt, false},
      {"its own again", info, true},
  };
  // The order of the rows matters. The first makes sure that a hash for the original descriptor is
  // kept, the next two must not be served that hash, and the last must still open after theirs
  // have been added.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = DecryptStreams(c.info, package, "");
    if (c.opens) {
      ASSERT_TRUE(got.ok()) << got.errorText();
      EXPECT_EQ(*got, plain);
    } else {
      // A hash looked up without regard to rounds or salt would open the package here, so this
      // error shows that both are part of the match.
      EXPECT_EQ(got.errorText(), kErrVerifyFailed);
    }
  }
}

// A lower bound on the spin count refuses what lies above it.
TEST_F(OfficeCrypto, SpinCountAboveTheSetBoundIsRefused) {
  const Bytes info = Load("agile_sha1_password", "info");
  const Bytes package = Load("agile_sha1_password", "package");
  // The bound is one value for the whole process and is looked at while the descriptor is parsed.
  // The fixture asks for 1000 rounds, so 999 refuses it and 1000 lets it through.
  SetMaxSpinCount(999);
  auto refused = OOXMLDecryptorInit(info, package);
  SetMaxSpinCount(1000);
  auto accepted = OOXMLDecryptorInit(info, package);
  // Put back before the results are checked, so that later tests parse under the usual bound.
  SetMaxSpinCount(kMaxSpinCount);
  EXPECT_EQ(refused.errorText(), "agile encryption info spin count too large: 1000");
  EXPECT_TRUE(accepted.ok()) << accepted.errorText();
}

// Each row alters the descriptor's text and decrypts the same package with the default password,
// so errors from parsing and from key derivation can both appear in the table.
TEST_F(OfficeCrypto, AgileDescriptor) {
  Bytes info = Load("agile_sha512_default", "info");
  Bytes package = Load("agile_sha512_default", "package");
  Bytes plain = Load("agile_sha512_default", "plain");
  // The namespace, not the prefix, decides what kind of key encryptor an element is: one row keeps
  // the prefix p, binds it to the certificate namespace, and the password encryptor is no longer
  // found.
  std::string pwNS = "http://schemas.microsoft.com/office/2006/keyEncryptor/password";
  std::string certNS = "http://schemas.microsoft.com/office/2006/keyEncryptor/certificate";
  // keyData's keyBits come first in the descriptor, the password key
  // encryptor's second.
  std::string text(info.begin(), info.end());
  // The inner search finds keyData's attribute, and starting one character later finds the next
  // one. If there were none at all, npos + 1 wraps to 0, the outer search fails too and the
  // assertion below stops the test.
  size_t second = text.find("keyBits=\"256\"", text.find("keyBits=\"256\"") + 1);
  ASSERT_NE(second, std::string::npos);
  // The 13 is the length of the replaced text, keyBits="256". The new value of -8 bits becomes the
  // -1 bytes that the expected error reports.
  text.replace(second, 13, "keyBits=\"-8\"");
  Bytes negativeKeyBits(text.begin(), text.end());
  struct Case {
    const char* what;
    Bytes info;
    const char* error;  // empty: decrypts to the plain package
  } cases[] = {
      {"as written", info, ""},
      // The package's HMAC is not compared.
      {"other HMAC value", Replace(info, "encryptedHmacValue=\"", "encryptedHmacValue=\"AAAA"), ""},
      {"salt not Base64", Replace(info, "saltValue=\"", "saltValue=\"*"), "illegal base64 data at input byte 0"},
      {"Base64 without padding", Replace(info, "==\"/><dataIntegrity", "\"/><dataIntegrity"),
       "illegal base64 data at input byte 20"},
      {"key bits negative", negativeKeyBits, "derive_encryption_key failed, invalid KeySize: -1"},
      {"password key encryptor in the certificate namespace",
       Replace(info, "xmlns:p=\"" + pwNS + "\"", "xmlns:p=\"" + certNS + "\""),
       "agile encryption info has no password key encryptor"},
      {"malformed XML", Replace(info, "</encryption>", "</encryptio>"), "xml: Start-end tags mismatch at offset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = DecryptStreams(c.info, package, "");
    // An empty string in the table means success, so testing its first character tells the two
    // kinds of row apart.
    if (*c.error) {
      ASSERT_FALSE(out.ok());
      // Compares the beginning only, because the message for malformed XML goes on with a position
      // after the expected text.
      EXPECT_EQ(out.errorText().substr(0, std::strlen(c.error)), c.error);
    } else {
      ASSERT_TRUE(out.ok()) << out.errorText();
      EXPECT_TRUE(*out == plain);
    }
  }
}

// Names are matched with their exact case, and a name that is not recognised falls back to SHA-1
// instead of failing: "sha512" and the empty name both end there.
TEST_F(OfficeCrypto, HashNamedByTheDescriptor) {
  Bytes info = Load("agile_sha512_default", "info");
  struct Case {
    const char* name;
    HashAlgorithm expected;
  } cases[] = {
      {"SHA512", HashAlgorithm::SHA512}, {"SHA384", HashAlgorithm::SHA384}, {"SHA256", HashAlgorithm::SHA256},
      {"SHA1", HashAlgorithm::SHA1},     {"sha512", HashAlgorithm::SHA1},   {"", HashAlgorithm::SHA1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string s(info.begin(), info.end());
    // Unlike Replace, this changes every occurrence, so keyData and the password key encryptor
    // name the same hash and both fields checked below must agree.
    s = common::ReplaceAll(s, "hashAlgorithm=\"SHA512\"", std::string("hashAlgorithm=\"") + c.name + "\"");
    // Only parsed, not decrypted: the package was encrypted with SHA-512 and would not open under
    // another name.
    auto agile = ParseAgileEncryptionInfo(Bytes(s.begin(), s.end()));
    ASSERT_TRUE(agile.ok()) << agile.errorText();
    EXPECT_EQ(agile->HashAlgorithmFunc, c.expected);
    EXPECT_EQ(agile->DataHashAlgorithmFunc, c.expected);
  }
}

// Offsets in this test follow the stream's layout: version at 0, header size at 8, header at 12,
// and the verifier right after the header. Within the header, AlgID is at 8, AlgIDHash at 12 and
// ProviderType at 20.
TEST_F(OfficeCrypto, StandardEncryptionInfoErrors) {
  Bytes info = Load("standard_aes128_default", "info");
  // Works on a fresh copy each time, so the patches of different rows do not add up.
  auto patch32 = [&](size_t at, uint32_t v) {
    Bytes b = info;
    common::PutLE32(b.data() + at, v);
    return b;
  };
  uint32_t headerSize = common::LE32(info.data() + 8);
  // The verifier hash runs to the end of the stream, so one extra byte makes it 33 bytes long
  // instead of 32.
  Bytes oneMore = info;
  oneMore.push_back(0);
  // The header has 32 bytes of fixed fields before the CSP name. Keeping 33 leaves one byte of
  // name, which cannot be a UTF-16 string.
  Bytes cspTooShort(info.begin(), info.begin() + 12 + 33);
  // The declared size has to shrink with the stream; otherwise the range check would refuse the
  // header before its name is read.
  common::PutLE32(cspTooShort.data() + 8, 33);
  // The 40 bytes are the salt size (4), the salt (16), the encrypted verifier (16) and the hash
  // size (4). The stream thus ends exactly where the verifier hash would start, which gives "EOF",
  // while the header cut in the middle of its fields gives "unexpected EOF".
  Bytes noVerifierHash(info.begin(), info.begin() + 12 + headerSize + 40);
  struct Case {
    const char* what;
    Bytes info;
    const char* error;
  } cases[] = {
      {"13 bytes", Bytes(info.begin(), info.begin() + 13), "standard encryption info data length must > 14 bytes"},
      {"major 5", [&] { Bytes b = info; common::PutLE16(b.data(), 5); return b; }(),
       "invalid standard encryption info major version"},
      {"minor 3", [&] { Bytes b = info; common::PutLE16(b.data() + 2, 3); return b; }(),
       "invalid standard encryption info Minor version"},
      {"header beyond the stream", patch32(8, uint32_t(info.size())), "out of range, invalid EncryptionHeaderSize"},
      {"header cut inside its record", patch32(8, 20), "unexpected EOF"},
      {"one byte of CSP name", cspTooShort, "invalid csp name length"},
      {"RC4", patch32(12 + 8, 0x6801), "standard encryption info unknown algid: 6801X"},
      {"MD5", patch32(12 + 12, 0x8003), "standard encryption info unknown AlgIDHash: 8003X"},
      {"RC4 provider", patch32(12 + 20, 1), "standard encryption info unknown ProviderType: 1X"},
      {"verifier hash of 33 bytes", oneMore, "standard encryption info EncryptedVerifierHash length != 32"},
      {"no verifier hash", noVerifierHash, "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParseStandardEncryptionInfo(c.info).errorText(), c.error);
  }
}

// Derives keys of several lengths from one parsed descriptor by changing its KeySize, which counts
// bits. The fixture's own 256 bits come first, since that is the key its verifier can confirm.
TEST_F(OfficeCrypto, StandardKeyLength) {
  auto info = ParseStandardEncryptionInfo(Load("standard_aes256_password", "info"));
  ASSERT_TRUE(info.ok()) << info.errorText();
  auto key256 = info->KeyGeneration("Quillon-Secret");
  ASSERT_TRUE(key256.ok()) << key256.errorText();
  ASSERT_EQ(key256->size(), 32u);
  EXPECT_TRUE(info->VerifyKey(*key256));
  // The 128-bit key is the first half of X1, the 256-bit key X1 and 12 bytes of X2.
  info->EncryptionHeader.Header.KeySize = 128;
  auto key128 = info->KeyGeneration("Quillon-Secret");
  ASSERT_TRUE(key128.ok());
  EXPECT_TRUE(std::equal(key128->begin(), key128->end(), key256->begin()));
  EXPECT_EQ(key128->size(), 16u);
  // Two SHA-1 digests give at most 40 bytes. 328 bits are 41 bytes, the first length that cannot
  // be supplied.
  info->EncryptionHeader.Header.KeySize = 328;
  EXPECT_EQ(info->KeyGeneration("x").errorText(), "keygen failed, invalid KeySize: 41");
  // The top bit is set to show that the size is taken as unsigned: the error reports 0x80000000 /
  // 8 = 268435456, not a negative length.
  info->EncryptionHeader.Header.KeySize = 0x80000000u;
  EXPECT_EQ(info->KeyGeneration("x").errorText(), "keygen failed, invalid KeySize: 268435456");
}

// Workbook FILEPASS records (RC4, CryptoAPI RC4 of 40 and 128 bits) under
// the default password or another one: whether the default password opens
// each is what msoffcrypto-tool says of a workbook of that record. The
// Office-written sample opens with it; with its verifier changed, it no
// longer does.
TEST(FilePass, OpensWithTheDefaultPasswordAsMsoffcryptoSays) {
  // These tests do not use the fixture class, so the script is run here in its FILEPASS mode and
  // writes to a separate directory.
  const std::string dir = testing::BinaryDir() + "/fixtures/office_crypto_filepass";
  std::string out;
  ASSERT_EQ(testing::Run(testing::Python() + " " +
                             testing::ShellQuote(testing::SourcePath("sifter/office_crypto/make_fixtures.py")) +
                             " --filepass " + testing::ShellQuote(dir) + " 2>&1",
                         &out),
            0)
      << out;
  for (const char* kind : {"rc4", "cryptoapi128", "cryptoapi40"}) {
    for (const char* password : {"default", "user"}) {
      const std::string name = std::string("fp_") + kind + "_" + password;
      SCOPED_TRACE(name);
      const std::string body = testing::ReadFile(dir + "/" + name + ".body");
      ASSERT_FALSE(body.empty());
      auto opens = FilePassOpensWithDefaultPassword(ByteView(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
      ASSERT_TRUE(opens.ok()) << opens.errorText();
      // Two separate sources have to agree: the answer stored in the .default file, and, on the
      // next line, the password the fixture's name says it was made with.
      EXPECT_EQ(*opens, testing::ReadFile(dir + "/" + name + ".default") == "1");
      EXPECT_EQ(*opens, std::string(password) == "default");
      // Cut short, the record is no answer.
      EXPECT_FALSE(
          FilePassOpensWithDefaultPassword(ByteView(reinterpret_cast<const uint8_t*>(body.data()), body.size() - 1)).ok());
    }
  }
  // A kind of encryption the record does not have.
  EXPECT_FALSE(FilePassOpensWithDefaultPassword(Bytes{2, 0, 0, 0}).ok());
  const std::string samples = testing::OfficeSamplesDir();
  // Skipping returns from the test at this point. The generated records above have been checked by
  // then, and only the sample's part is left out.
  if (samples.empty()) GTEST_SKIP() << "the Office samples are not there";
  std::string sample = testing::ReadFile(samples + "/autostart-encrypt-standardpassword.xls");
  // Finds the record by its header and first fields: type 0x002F, length 0x0036, then three 16-bit
  // values of 1. The explicit length of 10 is needed because the text contains zero bytes, at
  // which a plain C string would end.
  const size_t at = sample.find(std::string("\x2F\x00\x36\x00\x01\x00\x01\x00\x01\x00", 10));
  ASSERT_NE(at, std::string::npos);
  // Skips the 4 bytes of record type and length and takes the body of 0x36 = 54 bytes.
  Bytes body(sample.begin() + at + 4, sample.begin() + at + 4 + 54);
  EXPECT_TRUE(*FilePassOpensWithDefaultPassword(body));
  // Changes the last byte of the verifier hash. The record still has a valid form, so the answer
  // is a plain false, whereas the shortened records above give an error.
  body[53] ^= 0x55;
  EXPECT_FALSE(*FilePassOpensWithDefaultPassword(body));
}

// The Workbook streams of workbooks encrypted with the default password
// (RC4, CryptoAPI RC4 of 40 and 128 bits, made from an Excel 4.0 macro-sheet
// workbook; and the Office-written sample): decrypted byte for byte as
// msoffcrypto-tool decrypts them, but for the FILEPASS record, which
// msoffcrypto blanks and the decryption keeps. Under another password the
// stream is left as it is.
TEST(FilePass, DecryptsTheWorkbookStreamAsMsoffcryptoDoes) {
  testing::TempDir dir;
  const std::string script = testing::ShellQuote(testing::SourcePath("sifter/office_crypto/make_fixtures.py"));
  auto run = [&](const std::string& args) {
    std::string out;
    EXPECT_EQ(testing::Run(testing::Python() + " " + script + " " + args + " 2>&1", &out), 0) << args << out;
  };
  // Takes the still encrypted stream out with olefile, so the input does not depend on this
  // program's own container reader. Each call overwrites raw.bin, and the bytes are returned as a
  // separate copy.
  auto rawWorkbook = [&](const std::string& xls) {
    const std::string out = dir / "raw.bin";
    EXPECT_EQ(testing::Run(testing::Python() +
                           " -c \"import olefile,sys; open(sys.argv[2],'wb').write(olefile.OleFileIO(sys.argv[1])"
                           ".openstream('Workbook').read())\" " +
                           testing::ShellQuote(xls) + " " + testing::ShellQuote(out)),
              0);
    const std::string s = testing::ReadFile(out);
    return Bytes(s.begin(), s.end());
  };
  // Compares one workbook with the script's decryption. It decrypts the buffer in place and then
  // blanks the FILEPASS record, the one part where the two results are meant to differ.
  auto check = [&](const std::string& xls) {
    SCOPED_TRACE(xls);
    run("--decrypted-workbook " + testing::ShellQuote(xls) + " " + testing::ShellQuote(dir / "want.bin"));
    const std::string want = testing::ReadFile(dir / "want.bin");
    Bytes got = rawWorkbook(xls);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_GT(got.size(), 2048u);
    // Makes sure the input really is encrypted. Without this, a decryption that did nothing could
    // pass on a plain workbook.
    EXPECT_NE(common::AsString(common::View(got)), want);
    auto done = DecryptWorkbookStream(std::span<uint8_t>(got));
    ASSERT_TRUE(done.ok()) << done.errorText();
    EXPECT_TRUE(*done);
    // Steps over the first record: 4 bytes of header plus the length stored at offset 2. The
    // FILEPASS record is expected directly after it.
    const size_t at = 4 + common::LE16(got.data() + 2);
    ASSERT_EQ(common::LE16(got.data() + at), 0x002F);
    const size_t size = common::LE16(got.data() + at + 2);
    // Clears type, length and body, then the next line writes the length back in little-endian
    // order. For a body of 54 bytes, 58 are zeroed and the length becomes 36 00 again, so the
    // blanked record still spans the same bytes.
    std::fill(got.begin() + long(at), got.begin() + long(at + 4 + size), 0);
    got[at + 2] = uint8_t(size), got[at + 3] = uint8_t(size >> 8);
    EXPECT_TRUE(common::AsString(common::View(got)) == want);
  };
  const std::string macro = testing::SourcePath("sifter/excel/testdata/excel4_sample_macro.xls");
  for (const char* kind : {"rc4", "cryptoapi40", "cryptoapi128"}) {
    run(std::string("--encrypt-workbook ") + kind + " VelvetSweatshop " + testing::ShellQuote(macro) + " " +
        testing::ShellQuote(dir / (std::string(kind) + ".xls")));
    check(dir / (std::string(kind) + ".xls"));
  }
  check(testing::SourcePath("sifter/olefile/testdata/autostart-encrypt-standardpassword.xls"));

  run("--encrypt-workbook cryptoapi128 Quillon-Secret " + testing::ShellQuote(macro) + " " +
      testing::ShellQuote(dir / "user.xls"));
  Bytes user = rawWorkbook(dir / "user.xls");
  const Bytes before = user;
  // The call has three outcomes: true when the stream was decrypted, false when there is nothing
  // to decrypt, and an error when the default password does not open it. The comparison with the
  // earlier copy shows that the password is verified before any byte is rewritten.
  EXPECT_EQ(DecryptWorkbookStream(std::span<uint8_t>(user)).errorText(), kErrVerifyFailed);
  EXPECT_EQ(user, before);
  // A stream without a FILEPASS record is read as it is.
  Bytes plain = rawWorkbook(macro);
  EXPECT_FALSE(*DecryptWorkbookStream(std::span<uint8_t>(plain)));
  // An empty stream counts as one without a FILEPASS record, not as an error.
  EXPECT_FALSE(*DecryptWorkbookStream(std::span<uint8_t>()));
}

// Published vectors fix the plain results, and the remaining checks cover partial blocks, wrong
// key and vector sizes, and empty input.
TEST(OfficeCryptoAes, KnownVectorsAndPadding) {
  // FIPS-197 C.1 (AES-128, ECB) and SP 800-38A F.2.2 (CBC-AES128.Decrypt).
  Bytes key = Hex("000102030405060708090a0b0c0d0e0f");
  Bytes ct = Hex("69c4e0d86a7b0430d8cdb78070b4c55a");
  auto pt = AesDecryptECB(ct, key);
  ASSERT_TRUE(pt.ok());
  EXPECT_EQ(*pt, Hex("00112233445566778899aabbccddeeff"));

  // 20 bytes: the first 20 of the decryption of 32 zero-padded bytes.
  Bytes ct20 = ct;
  // Leaves a last block of only 4 bytes. AesDecryptor::Decrypt takes the first 16 bytes directly,
  // copies the 4 into a zeroed block, decrypts that and writes just 4 bytes of it.
  ct20.insert(ct20.end(), {1, 2, 3, 4});
  Bytes ct32 = ct20;
  ct32.resize(32, 0);
  auto pt20 = AesDecryptECB(ct20, key);
  auto pt32 = AesDecryptECB(ct32, key);
  ASSERT_TRUE(pt20.ok() && pt32.ok());
  ASSERT_EQ(pt20->size(), 20u);
  EXPECT_TRUE(std::equal(pt20->begin(), pt20->end(), pt32->begin()));

  Bytes cbcKey = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  Bytes iv = Hex("000102030405060708090a0b0c0d0e0f");
  // Two blocks, so the chaining is tested as well: the second is combined with the first block's
  // ciphertext, not with the initialization vector.
  Bytes cbcCt = Hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
  auto cbcPt = AesDecryptCBC(cbcCt, cbcKey, iv);
  ASSERT_TRUE(cbcPt.ok());
  EXPECT_EQ(*cbcPt, Hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"));

  EXPECT_EQ(AesDecryptCBC(cbcCt, Bytes(15), iv).errorText(), "invalid AES key size 15");
  EXPECT_EQ(AesDecryptECB(cbcCt, Bytes(33)).errorText(), "invalid AES key size 33");
  // The key is valid here, so the refusal comes from the check on the vector, which CBC needs to
  // be 16 bytes long.
  EXPECT_EQ(AesDecryptCBC(cbcCt, cbcKey, Bytes(3)).errorText(), "invalid AES initialization vector size 3");
  // Nothing to decrypt is a success with an empty result: with a length of 0, neither the
  // whole-block loop nor the step for the last block runs.
  auto empty = AesDecryptCBC(Bytes(), cbcKey, iv);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace sifter::office_crypto
