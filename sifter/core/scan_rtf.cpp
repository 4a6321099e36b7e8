// RTF documents: the whole file, with its layout characters removed, is
// matched against the "rtf" rules, told the data of its objects as read from
// the raw file; its fields' codes meet the DDEAUTO detector of packages; the
// raw file is looked up by digest.
#include "autohashsign/autohashsign.h"
#include "cmem/cmem.h"
#include "core/core.h"
#include "core/rtf_facts.h"
#include "ext_scan_clean/ext_scan_clean.h"
#include "fileio/fileio.h"

namespace sifter::core {

using scanclean::ACTION_RESULT;
using scanclean::CONTEXT;
using scanclean::ScanOutcome;

namespace {
constexpr int64_t kMinRTF = 20;
}

Result<ScanOutcome> ScanRTF(CONTEXT& ctx) {
  scanclean::RuleSetPtr rules = ctx.EngineCtx ? ctx.EngineCtx->Rules("rtf") : nullptr;
  if (!rules) return Fail("rtf database not exist, please reinstall");
  if (ctx.FileSize < kMinRTF) return ScanOutcome();

  // Through the file the scan opened, never by its name again.
  if (!ctx.Reader) return Fail("file is not open");
  auto file = ctx.Reader->Duplicate();
  if (!file) {
    // The file opened for the scan a moment ago: the platform's failure.
    common::NoteInternalFailure(file.errorText());
    return file.error();
  }
  auto buffer = cmem::MakeByteSlice(ctx.FileSize);
  if (!buffer) return buffer.error();
  auto n = (*file)->ReadAt(0, buffer->data(), buffer->size());
  if (!n) return n.error();
  if (int64_t(*n) < kMinRTF) return ScanOutcome();

  // The digest is of the raw file; take it before the buffer is reduced in
  // place, so the file is held in memory only once.
  const std::string digest = common::HashSHA256(buffer->span());
  // So are the objects' data, which the reduced text no longer tells apart
  // from the control words around them (\par 0105 reads as \par0105), and
  // the fields' codes.
  RtfFacts facts = ReadRtfFacts(std::string_view(reinterpret_cast<const char*>(buffer->data()), buffer->size()),
                                ext_scan_clean::IsDDEAutoCode);
  const bool ddeAuto = !facts.FieldCodes.empty();
  size_t kept = 0;
  uint8_t* p = buffer->data();
  for (size_t i = 0; i < buffer->size(); ++i) {
    uint8_t c = p[i];
    if (c != '\r' && c != '\n' && c != '\t' && c != ' ') p[kept++] = c;
  }

  ACTION_RESULT result;
  result.Filename = ctx.Filename;
  scanclean::MatchRules matches;
  scanclean::MatchRtfBuffer(*rules, common::ByteView(p, kept), matches, std::move(facts));
  cmem::FreeByteSlice(*buffer);
  if (!matches.empty()) {
    // A failed fill leaves the result without a rule verdict.
    (void)scanclean::FillRuleScanResult(result, matches.front());
  }
  // A field Word runs as the document opens, found as in a package's
  // document part, where no rule named the document a threat.
  if (ddeAuto && result.WBGStatus != scanclean::kStatusBlack) {
    result.MatchRule.reset();
    result.MetaDataForMatchRule.reset();
    result.ExtendVirusID = scanclean::kFinderOOXMLExtendAttack;
    result.VirusName = ext_scan_clean::DDEAutoName();
    result.WBGStatus = scanclean::kStatusBlack;
    result.ExtendAction = scanclean::kActionDelete;
  }

  auto row = autohashsign::ScanAutoSignDigest(digest, "rtf", true);
  if (row.ok() && row->has_value()) {
    // The row's verdict, with its own action: nothing of the rule stays.
    result.MatchRule.reset();
    result.MetaDataForMatchRule.reset();
    result.ExtendVirusID = scanclean::kFinderDigestRow;
    result.VirusName = (*row)->VirusName;
    result.WBGStatus = (*row)->Wbgstatus;
    result.ExtendAction = (*row)->Action;
  }
  return ScanOutcome(std::move(result));
}

}  // namespace sifter::core
