// The VBA container: the worked examples of MS-OVBA 3.2 byte for byte, the
// tolerated damage, and round trips of random and incompressible data.
#include <gtest/gtest.h>

#include <random>

#include "olefile/olefile.h"

namespace sifter::olefile {
namespace {

Bytes Hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Result<Bytes> Decompress(const Bytes& container, size_t limit = size_t(kMaxVBASourceBytes)) {
  common::ByteReader r{common::View(container)};
  return DeCompressStream(r, limit);
}

// MS-OVBA 3.2.1 and 3.2.2, and the two short examples of the container's
// own description.
struct Vector {
  std::string text, container;
} const kVectors[] = {
    {"abcdefghijklmnopqrstuv.",
     "01 19 B0 00 61 62 63 64 65 66 67 68 00 69 6A 6B 6C 6D 6E 6F 70 00 71 72 73 74 75 76 2E"},
    {"#aaabcdefaaaaghijaaaaaklaaamnopqaaaaaaaaaaaarstuvwxyzaaa",
     "01 2F B0 00 23 61 61 61 62 63 64 65 82 66 00 70 61 67 68 69 6A 01 38 08 61 6B 6C 00 20 6D 6E 6F 70 06 71 02 70 "
     "04 00 72 73 74 75 76 10 77 78 79 7A 00 2C"},
    {"abc", "01 03 B0 00 61 62 63"},
    {"aaaaaa", "01 03 B0 02 61 02 00"},
    {"", "01"},
};

TEST(VBACompression, PublishedExamplesDecompress) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.text);
    auto out = Decompress(Hex(v.container));
    ASSERT_TRUE(out.ok()) << out.errorText();
    EXPECT_EQ(*out, Text(v.text));
  }
}

TEST(VBACompression, PublishedExamplesCompressByteForByte) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.text);
    EXPECT_EQ(CompressStream(Text(v.text)), Hex(v.container));
  }
}

TEST(VBACompression, CopyTokenSplit) {
  struct Case {
    int64_t difference;
    int bits;
    int maxLength;
  } cases[] = {{0, 4, 4098}, {1, 4, 4098}, {16, 4, 4098}, {17, 5, 2050}, {2048, 11, 34}, {4096, 12, 18}, {4097, 13, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.difference);
    COPYTOKENHELP h = copytoken_help(c.difference);
    EXPECT_EQ(h.BitCount, c.bits);
    EXPECT_EQ(h.MaximumLength, c.maxLength);
    EXPECT_EQ(uint16_t(h.LengthMask | h.OffsetMask), 0xFFFF);
    EXPECT_EQ(h.LengthMask & h.OffsetMask, 0);
  }
}

TEST(VBACompression, DamagedContainers) {
  Bytes rawShort = Hex("01 FF 3F");
  for (int i = 0; i < 100; ++i) rawShort.push_back(uint8_t('a' + i % 26));
  Bytes rawWant(rawShort.begin() + 3, rawShort.end());
  rawWant.resize(4096, 0);

  struct Case {
    const char* name;
    Bytes in;
    std::string error;
    Bytes want;
  } cases[] = {
      {"empty input", {}, "EOF", {}},
      {"signature only", Hex("01"), "", {}},
      {"signature 0x00", Hex("00 03 B0 00 61 62 63"), "", Text("abc")},
      {"raw chunk cut short is padded to 4096 bytes", rawShort, "", rawWant},
      {"copy token as the first token", Hex("01 03 B0 01 00 00"), "", {}},
      {"chunk cut short ends where the data ends", Hex("01 19 B0 00 61 62 63"), "", Text("abc")},
      {"header cut short", Hex("01 19"), "", {}},
      {"copy token cut short", Hex("01 04 B0 02 61 02"), "", Text("a")},
      {"wrong header signature bits", Hex("01 03 F0 00 61 62 63"), "", Text("abc")},
      {"copy token reaching into the previous chunk",
       // chunk 1: "abc"; chunk 2: a token of offset 3, length 3 at its start.
       Hex("01 03 B0 00 61 62 63 02 B0 01 00 20"), "", Text("abcabc")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = Decompress(c.in);
    if (!c.error.empty()) {
      EXPECT_EQ(out.errorText(), c.error);
      continue;
    }
    ASSERT_TRUE(out.ok()) << out.errorText();
    EXPECT_EQ(*out, c.want);
  }
}

TEST(VBACompression, OutputStopsAtTheLimit) {
  // A container that expands more than a thousandfold: a literal and one
  // copy token of 4098 bytes per 6-byte chunk.
  Bytes bomb = {0x01};
  for (int i = 0; i < 2000; ++i) {
    for (int b : {0x03, 0xB0, 0x02, 0x61, 0xFF, 0x0F}) bomb.push_back(uint8_t(b));
  }
  auto all = Decompress(bomb);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 2000u * 4099u);
  auto capped = Decompress(bomb, 10000);
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(capped->size(), 10000u);
  EXPECT_TRUE(std::equal(capped->begin(), capped->end(), all->begin()));
}

TEST(VBACompression, RoundTrips) {
  std::mt19937 rng(42);
  auto random = [&](size_t n) {
    Bytes b(n);
    for (auto& c : b) c = uint8_t(rng());
    return b;
  };
  auto text = [&](size_t n) {
    static const char* words[] = {"Sub ", "End Sub\r\n", "Dim x As Long\r\n", "MsgBox \"hi\"\r\n", "' note\r\n"};
    std::string s;
    while (s.size() < n) s += words[rng() % 5];
    s.resize(n);
    return Text(s);
  };
  std::vector<Bytes> inputs;
  // Sizes around the chunk size and the point (3641 bytes) past which a
  // chunk of literals no longer fits one chunk.
  for (size_t n : {1, 2, 3, 100, 3640, 3641, 4000, 4095, 4096, 4097, 7737, 8192, 12000}) inputs.push_back(random(n));
  for (size_t n : {10, 4096, 9000, 30000}) inputs.push_back(text(n));
  inputs.push_back(Bytes(20000, 'a'));
  Bytes mixed = text(5000);
  Bytes noise = random(5000);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  inputs.push_back(mixed);
  for (const Bytes& in : inputs) {
    SCOPED_TRACE(in.size());
    Bytes c = CompressStream(in);
    auto back = Decompress(c);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, in);
    // Never more than a signature byte and a whole chunk per started 4096
    // input bytes, plus the one extra chunk header a split last chunk takes.
    EXPECT_LE(c.size(), 1 + 4098 * ((in.size() + 4095) / 4096) + 515);
  }
}

TEST(VBACompression, IncompressibleWholeChunkIsRaw) {
  std::mt19937 rng(7);
  Bytes in(4096 * 2 + 50);
  for (auto& c : in) c = uint8_t(rng());
  Bytes c = CompressStream(in);
  // Two raw chunks of 4096 bytes, each with the header 0x3FFF.
  ASSERT_GE(c.size(), 1 + 2 * 4098u);
  EXPECT_EQ(common::LE16(&c[1]), 0x3FFF);
  EXPECT_EQ(common::LE16(&c[1 + 4098]), 0x3FFF);
  EXPECT_TRUE(std::equal(in.begin(), in.begin() + 4096, c.begin() + 3));
  auto back = Decompress(c);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, in);
}

}  // namespace
}  // namespace sifter::olefile
