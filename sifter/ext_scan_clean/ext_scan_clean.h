// Package ext_scan_clean: the engine's built-in detectors and the built-in
// table of known documents recognised by their whole-file digest.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "linkshell/linkshell.h"
#include "olefile/olefile.h"
#include "openxml/openxml.h"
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
// The patching step of CleanFullEncodeSign, for an entry already found: each
// patch that lies wholly inside the buffer is applied; "hardcode clean
// failed" when none does.
Error ApplyHardCodeClean(const HardCodeInfo& entry, std::span<uint8_t> whole);

// --- VBA auto-run heuristic and the Word 6/7 macro detector.

// The heuristic's detection name, decrypted from its RC4-scrambled form.
std::string HeuristicVirusName();
// A hit (finder 0x50000000) when merged VBA text of at least 20 bytes names
// an auto-run procedure; otherwise an empty result.
scanclean::ACTION_RESULT ScanHeuristicVBA(std::string_view code);
// A hit (finder 0x50000002, "MSWord.Unknown.w97.A") for a Word 6.0/7.0
// document whose macro table (located by its file information block) holds
// a macro; a table that cannot be read to its end marker is noted as not
// read (common::NoteScanCut), so that the scan never answers "clean".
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

// --- Excel 4.0 macro sheets started by an auto-run name.

// A hit (finder 0x50000000, the VBA heuristic's name) for a spreadsheet
// whose built-in name beginning with Auto_Open, Auto_Close, Auto_Activate
// or Auto_Deactivate (_xlnm.Auto_Open_x too) points into a hidden or very
// hidden sheet that the workbook's relationships show to be a macro sheet.
// The package is read again from ctx.Reader. An error only when the
// workbook's sheets or definedNames element cannot be parsed.
Result<scanclean::ACTION_RESULT> ScanOoXMLMacroSheetsAutoRun(const scanclean::CONTEXT& ctx,
                                                             const openxml::OPENXML& pkg);
// The same over the package already open.
Result<scanclean::ACTION_RESULT> ScanOoXMLMacroSheetsAutoRun(const openxml::OPENXML& pkg,
                                                             const ooxmlZip::Reader& zip);

// --- OOXML attacks without macro code.

// The first of the detectors below that finds something, as a hit of finder
// 0x10000000; an empty result otherwise. The package is read again from
// ctx.Reader. "ooxml object is nil" without a package.
Result<scanclean::ACTION_RESULT> ScanOoxmlExtendAttack(const scanclean::CONTEXT& ctx, const openxml::OPENXML* pkg);
// The same over the package already open.
Result<scanclean::ACTION_RESULT> ScanOoxmlExtendAttack(const openxml::OPENXML* pkg, const ooxmlZip::Reader& zip);

// Each gives its detection name, or the empty text; a part that cannot be
// read or parsed counts as no hit.
//
// A template or frameset loaded from a relationship of the given part that
// the given settings part references.
std::string ScanItemTemplateInjection(const ooxmlZip::Reader& zip, const openxml::OPENXML& pkg,
                                      const std::string& relsPart, const std::string& settingsPart);
// An OLE object linked to a web address.
std::string ScanOleLink(const ooxmlZip::Reader& zip, const openxml::OPENXML& pkg);
// A spreadsheet DDE link that starts a program.
std::string ScanDDELink(const ooxmlZip::Reader& zip, const openxml::OPENXML& pkg);
// A DDEAUTO field code in the document part.
std::string ScanDDeAuto(const ooxmlZip::Reader& zip, const openxml::OPENXML& pkg);
// The same detector's test of one field code, past its leading blanks (at
// least its first kDDEAutoCodeHead characters), wherever the code was
// read: its name in any letter case and a blank. And its detection name.
inline constexpr size_t kDDEAutoCodeHead = 8;
bool IsDDEAutoCode(std::string_view code);
std::string DDEAutoName();
// An embedded compound file holding an Equation Editor object (of the 3.0
// class or of an earlier one that the 3.0 editor runs).
std::string ScanCVE2017_118822OLE(const ooxmlZip::Reader& zip, const openxml::OPENXML& pkg);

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
