/*
 * Checks the keyed hashes and the name hashes built for lookup tables. SipHash-2-4 is compared
 * with a fixed table, SipHash-1-3 with OpenSSL's own MAC, both over messages of 0 to 63 counting
 * bytes. The case-folding name hash is then held to its definition, the plain hash of the
 * lower-cased name, with and without a prior value in front. Last, sets and maps using these
 * hashers are looked up by string_view.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <string>

#include "common/common.h"

namespace sifter::common {
namespace {

// The reference key 00 01 ... 0f and messages 00 01 ... (n - 1).
constexpr uint8_t kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
Bytes counting(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i);
  return b;
}

// SipHash-1-3 as OpenSSL's MAC makes it with one compression and three
// finalization rounds.
uint64_t openSslSipHash13(const uint8_t (&key)[16], ByteView data) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  unsigned int c = 1, d = 3;
  size_t size = 8;
  // The parameters hold pointers to c, d and size, so these locals must live until EVP_MAC_init
  // has read them. The size has to be given because OpenSSL's SipHash makes 16 bytes by default,
  // and the caller compares 64 bits.
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d),
                               OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
  uint8_t out[8] = {};
  size_t got = 0;
  // The chain stops at the first step that fails. EXPECT_TRUE below does not end the test, so both
  // objects are freed first and a value is still returned.
  const bool ok = EVP_MAC_init(ctx, key, 16, params) == 1 && EVP_MAC_update(ctx, data.data(), data.size()) == 1 &&
                  EVP_MAC_final(ctx, out, &got, sizeof out) == 1 && got == 8;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  EXPECT_TRUE(ok);
  return LE64(out);
}

TEST(NameHash, SipHash24GivesThePublishedVectors) {
  // Entry n belongs to the message of n bytes, so the 64 entries meet each tail length from 0 to 7
  // eight times.
  static const uint64_t kVectors[64] = {
      0x726fdb47dd0e0e31, 0x74f839c593dc67fd, 0x0d6c8009d9a94f5a, 0x85676696d7fb7e2d, 0xcf2794e0277187b7,
      0x18765564cd99a68d, 0xcbc9466e58fee3ce, 0xab0200f58b01d137, 0x93f5f5799a932462, 0x9e0082df0ba9e4b0,
      0x7a5dbbc594ddb9f3, 0xf4b32f46226bada7, 0x751e8fbc860ee5fb, 0x14ea5627c0843d90, 0xf723ca908e7af2ee,
      0xa129ca6149be45e5, 0x3f2acc7f57c29bdb, 0x699ae9f52cbe4794, 0x4bc1b3f0968dd39c, 0xbb6dc91da77961bd,
      0xbed65cf21aa2ee98, 0xd0f2cbb02e3b67c7, 0x93536795e3a33e88, 0xa80c038ccd5ccec8, 0xb8ad50c6f649af94,
      0xbce192de8a85b8ea, 0x17d835b85bbb15f3, 0x2f2e6163076bcfad, 0xde4daaaca71dc9a5, 0xa6a2506687956571,
      0xad87a3535c49ef28, 0x32d892fad841c342, 0x7127512f72f27cce, 0xa7f32346f95978e3, 0x12e0b01abb051238,
      0x15e034d40fa197ae, 0x314dffbe0815a3b4, 0x027990f029623981, 0xcadcd4e59ef40c4d, 0x9abfd8766a33735c,
      0x0e3ea96b5304a7d0, 0xad0c42d6fc585992, 0x187306c89bc215a9, 0xd4a60abcf3792b95, 0xf935451de4f21df2,
      0xa9538f0419755787, 0xdb9acddff56ca510, 0xd06c98cd5c0975eb, 0xe612a3cb9ecba951, 0xc766e62cfcadaf96,
      0xee64435a9752fe72, 0xa192d576b245165a, 0x0a8787bf8ecb74b2, 0x81b3e73d20b49b6f, 0x7fa8220ba3b2ecea,
      0x245731c13ca42499, 0xb78dbfaf3a8d83bd, 0xea1ad565322a1a0b, 0x60e61c23a3795013, 0x6606d7e446282b93,
      0x6ca4ecb15c5f91e1, 0x9f626da15c9625f3, 0xe51b38608ef25f57, 0x958a324ceb064572};
  for (size_t n = 0; n < 64; ++n) EXPECT_EQ(SipHash24(kKey, View(counting(n))), kVectors[n]) << n << " bytes";
}

TEST(NameHash, SipHash13AgreesWithOpenSsl) {
  uint8_t other[16];
  // Runs from 0xF0 down to 0x87, so each key byte has its top bit set, which none in kKey has; a
  // sign-extending key load would show here.
  for (size_t i = 0; i < 16; ++i) other[i] = uint8_t(0xF0 - 7 * i);
  for (size_t n = 0; n < 64; ++n) {
    const Bytes m = counting(n);
    EXPECT_EQ(SipHash13(kKey, View(m)), openSslSipHash13(kKey, View(m))) << n << " bytes";
    EXPECT_EQ(SipHash13(other, View(m)), openSslSipHash13(other, View(m))) << n << " bytes";
  }
}

// The folded hash is the hash of the lower-case name, whatever the length
// and wherever a capital falls in the eight-byte words; bytes beside the
// capitals ("@", "[", "`", "{") and bytes of 0x80 and above stay as they are.
TEST(NameHash, FoldedIsTheHashOfTheLowerCaseName) {
  // 17 characters taken in steps of 5: as 5 and 17 share no factor, all are used before one
  // repeats (A, [, / come first). After 17 the A returns at offset 17, one place further in its
  // eight-byte word.
  const std::string alphabet = "AZaz@[`{09/._\x80\xC1\xDA\xFF";
  std::string s;
  for (size_t n = 0; n <= 40; ++n) {
    EXPECT_EQ(HashNameFolded(s), HashName(ToLower(s))) << s;
    const uint64_t prior = HashName(s) ^ 0x0123456789ABCDEFull;
    // The prior value counts as eight little-endian bytes before the name. They stay outside
    // ToLower: a prior byte that happens to be 0x41 must not be folded.
    std::string priorBytes(8, '\0');
    PutLE64(reinterpret_cast<uint8_t*>(priorBytes.data()), prior);
    EXPECT_EQ(HashNameFolded(prior, s), HashName(priorBytes + ToLower(s))) << s;
    s += alphabet[(n * 5) % alphabet.size()];
  }
  EXPECT_EQ(HashNameFolded("Word/Document.XML"), HashNameFolded("word/document.xml"));
  EXPECT_NE(HashName("Word/Document.XML"), HashName("word/document.xml"));
  // 17 bytes against 16: one byte after two full words, against none.
  EXPECT_NE(HashNameFolded("word/document.xml"), HashNameFolded("word/document.xm"));
}

// The hashers serve unordered containers looked up without a copy.
TEST(NameHash, ContainersOfNames) {
  NameSet set = {"xl/workbook.xml", "xl/macrosheets/sheet1.xml"};
  EXPECT_TRUE(set.count(std::string_view("xl/workbook.xml")));
  EXPECT_FALSE(set.count(std::string_view("XL/workbook.xml")));
  // Hasher and equality must fold alike, or equal names could land in different buckets.
  std::unordered_set<std::string, FoldedNameHasher, FoldedNameEqual> folded = {"VBA/Module1"};
  EXPECT_TRUE(folded.count(std::string_view("vba/module1")));
  NameMap<int> map = {{"rId1", 1}};
  EXPECT_EQ(map.find(std::string_view("rId1"))->second, 1);
}

}  // namespace
}  // namespace sifter::common
