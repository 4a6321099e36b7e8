// Package ext_scan_clean: the engine's built-in detectors and the built-in
// table of known documents recognised by their whole-file digest.
#pragma once

#include <string>
#include <vector>

#include "linkshell/linkshell.h"
#include "olefile/olefile.h"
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

// --- VBA auto-run heuristic and the Word 6/7 macro detector.

// The heuristic's detection name, decrypted from its RC4-scrambled form.
std::string HeuristicVirusName();
// A hit (finder 0x50000000) when merged VBA text of at least 20 bytes names
// an auto-run procedure; otherwise an empty result.
scanclean::ACTION_RESULT ScanHeuristicVBA(std::string_view code);
// A hit (finder 0x50000002, "MSWord.Unknown.w97.A") for a Word 6.0/7.0
// document whose file information block records macro data.
Result<scanclean::ACTION_RESULT> ScanWord7Macro(scanclean::CONTEXT& ctx, const olefile::OLEFILE& file);
// Clears that record in the whole-file buffer the model was built over.
Error CleanWord7Macro(olefile::OLEFILE& file);

// --- Encrypted workbooks that open with the default password.

// A hit (finder 0x50000001) for an encrypted OOXML spreadsheet that opens
// with the default password and holds macro sheets, binary parts or external
// links; no result and no error for other kinds of compound file.
Result<scanclean::ACTION_RESULT> ScanXlsxDefaultPwd(scanclean::CONTEXT& ctx, const olefile::OLEFILE* file);
// The detector's detection name, undone from its XOR-scrambled form.
std::string DefaultPasswordVirusName();

// --- Shell-link control-panel exploit.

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
