// The built-in whole-file table: what it recognises and how its patches land.
#include <gtest/gtest.h>

#include "ext_scan_clean/ext_scan_clean.h"
#include "tests/testing.h"

namespace sifter::ext_scan_clean {
namespace {

std::string hex(const uint8_t (&d)[32]) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : d) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// The digests are kept as bytes: read back as text they are the published
// ones, so the table can match at all.
TEST(FullEncodeSign, TableHoldsTheDigestsAsBytes) {
  const auto& table = mapHardScanCleanDB();
  ASSERT_EQ(table.size(), 5u);
  EXPECT_EQ(table[0].VirusName, "MSExcel.Unknown.A.5786");
  EXPECT_EQ(hex(table[0].HashValue), "071051EBB20BC96D9628353469DAF7C43BBDFD82DA599B7B5B0797BA3DF53C1A");
  EXPECT_EQ(table[4].VirusName, "MSWord.Unknown.247033EC");
  EXPECT_EQ(hex(table[4].HashValue), "ADEF70D16418A8DCC979920339787AA7161E85A16E59AA4058DB372CBA97F332");
}

TEST(FullEncodeSign, BuffersOutsideTheTable) {
  for (const std::string& text : {std::string(), std::string(0xA98, '\x41')}) {
    common::Bytes buf(text.begin(), text.end());
    scanclean::ACTION_RESULT r = ScanFullEncodeSign(common::View(buf));
    EXPECT_EQ(r.WBGStatus, 0);
    EXPECT_EQ(r.VirusName, "");
    EXPECT_EQ(CleanFullEncodeSign(std::span<uint8_t>(buf)).text(), "hardcode clean failed");
    EXPECT_EQ(buf, common::Bytes(text.begin(), text.end())) << "nothing changes";
  }
}

TEST(FullEncodeSign, PatchesInsideTheBufferAreApplied) {
  const HardCodeInfo& first = mapHardScanCleanDB()[0];  // 0x580,24; 0xA00,7; 0xA80,24
  struct Case {
    size_t size;
    bool ok;
    std::vector<std::pair<size_t, size_t>> zeroed;
  } cases[] = {
      {0xA98, true, {{0x580, 24}, {0xA00, 7}, {0xA80, 24}}},
      {0xA97, true, {{0x580, 24}, {0xA00, 7}}},  // the last patch would end past the buffer
      {0xA80, true, {{0x580, 24}, {0xA00, 7}}},  // the last patch starts at the end
      {0x598, true, {{0x580, 24}}},
      {0x597, false, {}},
      {0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    common::Bytes buf(c.size, 0xFF);
    Error e = ApplyHardCodeClean(first, std::span<uint8_t>(buf));
    EXPECT_EQ(e.failed(), !c.ok);
    if (!c.ok) {
      EXPECT_EQ(e.text(), "hardcode clean failed");
    }
    common::Bytes want(c.size, 0xFF);
    for (auto [pos, len] : c.zeroed) std::fill(want.begin() + pos, want.begin() + pos + len, 0);
    EXPECT_EQ(buf, want);
  }

  // A longer replacement is copied, at most Len bytes of it.
  HardCodeInfo copy;
  copy.Patches = {{2, 3, {1, 2, 3, 4, 5}}, {8, 4, {9, 9}}};
  common::Bytes buf(12, 0xEE);
  ASSERT_FALSE(ApplyHardCodeClean(copy, std::span<uint8_t>(buf)).failed());
  EXPECT_EQ(buf, (common::Bytes{0xEE, 0xEE, 1, 2, 3, 0xEE, 0xEE, 0xEE, 9, 9, 0xEE, 0xEE}));
}

}  // namespace
}  // namespace sifter::ext_scan_clean
