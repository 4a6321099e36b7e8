// Package ext_scan_clean: the engine's built-in detectors and the built-in
// table of known documents recognised by their whole-file digest.
#pragma once

#include <string>
#include <vector>

#include "linkshell/linkshell.h"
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

// Shell links built to load a control-panel applet from the link itself: an
// ID list through the Control Panel to an applet item of the exploit's form,
// and a first extra block naming the Control Panel special folder. The
// detection name, or an empty one when the link does not match; the error
// says which part of the test failed.
Result<std::string> ScanCVE2017_8464(const linkshell::SHELLLINK& link);
// A result with ExtendVirusID 0x50000003 and the detection name on a hit, an
// empty one otherwise; "invalid shelLink info" without a link.
Result<scanclean::ACTION_RESULT> ScanShellLink(const scanclean::CONTEXT& ctx,
                                               const linkshell::SHELLLINK* link);

}  // namespace sifter::ext_scan_clean
