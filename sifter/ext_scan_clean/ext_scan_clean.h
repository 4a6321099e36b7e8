// Package ext_scan_clean: the engine's built-in detectors and the built-in
// table of known documents recognised by their whole-file digest.
#pragma once

#include <string>
#include <vector>

#include "scanclean/scanclean.h"

namespace sifter::ext_scan_clean {

// One byte patch: `Len` bytes at `Pos`, filled with a one-byte ReplaceData
// or overwritten by (at most Len bytes of) a longer one.
struct HardCodeClean {
  int64_t Pos = 0;
  int64_t Len = 0;
  std::vector<uint8_t> ReplaceData;
};

struct HardCodeInfo {
  uint8_t HashValue[32] = {};
  std::string VirusName;
  scanclean::FileWhiteBlackGrayStatus WBGStatus = 0;
  scanclean::DoActionType Action = 0;
  std::vector<HardCodeClean> Patches;
};

const std::vector<HardCodeInfo>& mapHardScanCleanDB();

// A result with the entry's verdict, name and action on a match; an empty
// result (WBGStatus 0, no name) otherwise.
scanclean::ACTION_RESULT ScanFullEncodeSign(common::ByteView whole);
// Applies the matching entry's patches in place; "hardcode clean failed"
// when none applied.
Error CleanFullEncodeSign(std::span<uint8_t> whole);

}  // namespace sifter::ext_scan_clean
