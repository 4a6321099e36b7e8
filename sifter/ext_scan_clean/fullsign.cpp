// The built-in table of known documents, recognised by their whole-file
// SHA-256 digest and repaired by zeroing fixed byte ranges.
#include <openssl/evp.h>

#include <cstring>

#include "ext_scan_clean/ext_scan_clean.h"

namespace sifter::ext_scan_clean {

namespace {

// Reads exactly 64 hex digits without checking them, so table entries must be complete. Setting
// bit 0x20 folds upper case to lower: 'B' (0x42) becomes 'b' (0x62) and gives 11, so "EB" becomes
// 14 << 4 | 11 = 0xEB.
void hexTo(const char* hex, uint8_t out[32]) {
  auto nib = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return uint8_t(c - '0');
    return uint8_t((c | 0x20) - 'a' + 10);
  };
  for (int i = 0; i < 32; ++i) out[i] = uint8_t(nib(hex[2 * i]) << 4 | nib(hex[2 * i + 1]));
}

// Every range gets a single zero byte as its replacement, which ApplyHardCodeClean spreads over
// the range's whole length.
HardCodeInfo entry(const char* name, const char* hex,
                   std::initializer_list<std::pair<int64_t, int64_t>> ranges) {
  HardCodeInfo e;
  hexTo(hex, e.HashValue);
  e.VirusName = name;
  e.WBGStatus = 2;
  e.Action = scanclean::kActionClean;
  for (auto [pos, len] : ranges) e.Patches.push_back({pos, len, {0x00}});
  return e;
}

void digest(common::ByteView data, uint8_t out[32]) {
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);
}

// The digest covers every byte, so a file that differs anywhere from the known one is not found.
// The pointer returned leads into the static table and stays valid after the call.
const HardCodeInfo* find(common::ByteView whole) {
  uint8_t d[32];
  digest(whole, d);
  for (const HardCodeInfo& e : mapHardScanCleanDB())
    if (std::memcmp(e.HashValue, d, 32) == 0) return &e;
  return nullptr;
}

}  // namespace

// Built on the first call and constant afterwards, so references and pointers to its entries can
// be kept.
const std::vector<HardCodeInfo>& mapHardScanCleanDB() {
  static const std::vector<HardCodeInfo> table = {
      entry("MSExcel.Unknown.A.5786",
            "071051EBB20BC96D9628353469DAF7C43BBDFD82DA599B7B5B0797BA3DF53C1A",
            {{0x580, 24}, {0xA00, 7}, {0xA80, 24}}),
      entry("MSExcel.Unknown.EB13AA8B",
            "72AB65B56B1C3D52A19BBBE99135BF0141AE7383225B12C6DFF9C7D1B4BE993F",
            {{0x500, 24}, {0x580, 7}, {0x1000, 24}}),
      entry("MSExcel.Unknown.5C1DDB3F",
            "1682A772C5ECBC3DF65347993F6B9B33A0B4BF252DD9DFBA45D3DDD4E476267C",
            {{0x500, 24}, {0x580, 7}, {0x2E00, 24}}),
      entry("MSWord.Unknown.12147137",
            "D72A0EC1EB8A558024859F32B1FDF4C5AD9502DD95A8A30886A58A3514CEA8AC",
            {{0x4900, 24}, {0x5000, 24}, {0x5080, 24}, {0x5100, 24}}),
      entry("MSWord.Unknown.247033EC",
            "ADEF70D16418A8DCC979920339787AA7161E85A16E59AA4058DB372CBA97F332",
            {{0xF480, 24}, {0xF500, 24}, {0xFC80, 24}, {0xFD00, 24}, {0xFD80, 24}}),
  };
  return table;
}

scanclean::ACTION_RESULT ScanFullEncodeSign(common::ByteView whole) {
  scanclean::ACTION_RESULT r;
  if (const HardCodeInfo* e = find(whole)) {
    r.WBGStatus = e->WBGStatus;
    r.VirusName = e->VirusName;
    r.ExtendAction = e->Action;
  }
  return r;
}

// The lookup has to come before patching, since zeroing bytes changes the digest. A buffer already
// cleaned is therefore no longer found, and a second call fails.
Error CleanFullEncodeSign(std::span<uint8_t> whole) {
  const HardCodeInfo* e = find(common::ByteView(whole.data(), whole.size()));
  if (!e) return Fail("hardcode clean failed");
  return ApplyHardCodeClean(*e, whole);
}

Error ApplyHardCodeClean(const HardCodeInfo& entry, std::span<uint8_t> whole) {
  int applied = 0;
  const int64_t size = int64_t(whole.size());
  for (const HardCodeClean& p : entry.Patches) {
    // A patch must fit completely; it is never shortened. At 0x580 with length 24 it ends at
    // 0x598, so a buffer of 0x598 bytes takes it and one of 0x597 skips it.
    if (p.Pos < 0 || p.Len < 0 || p.Pos >= size || p.Pos + p.Len > size || p.ReplaceData.empty())
      continue;
    if (p.ReplaceData.size() == 1) {
      std::memset(whole.data() + p.Pos, p.ReplaceData[0], size_t(p.Len));
    } else {
      // A replacement shorter than Len leaves the rest of the range as it was: two bytes for a
      // length of 4 change only the first two.
      size_t n = std::min<size_t>(p.ReplaceData.size(), size_t(p.Len));
      std::memcpy(whole.data() + p.Pos, p.ReplaceData.data(), n);
    }
    ++applied;
  }
  // One applied patch is enough for success, even when others were skipped.
  if (applied == 0) return Fail("hardcode clean failed");
  return NoError();
}

}  // namespace sifter::ext_scan_clean
