// Windows shell links: parsed, then tested for the control-panel applet
// exploit. No rule set and no content digest serve this kind.
#include "core/core.h"
#include "ext_scan_clean/ext_scan_clean.h"
#include "linkshell/linkshell.h"

namespace sifter::core {

using scanclean::ACTION_RESULT;
using scanclean::CONTEXT;
using scanclean::ScanOutcome;

namespace {
constexpr int64_t kMinLNK = 100;
}

Result<ScanOutcome> ScanLNK(CONTEXT& ctx) {
  if (ctx.FileSize < kMinLNK) return ScanOutcome();
  if (!ctx.Reader) return Fail("parse link file failed");
  auto link = linkshell::ParseShellLink(ctx.Head(), *ctx.Reader, ctx.FileSize);
  if (!link) {
    // The file has the header of a link: one that cannot be read has not
    // been looked at, which is no reason to call it clean.
    common::NoteScanCut("the shell link was not read: " + link.errorText());
    return link.error();
  }

  ACTION_RESULT result;
  result.Filename = ctx.Filename;
  auto found = ext_scan_clean::ScanShellLink(ctx, &*link);
  if (found && found->ExtendVirusID != 0 && !found->VirusName.empty()) {
    result.ExtendVirusID = found->ExtendVirusID;
    result.VirusName = found->VirusName;
    result.WBGStatus = scanclean::kStatusBlack;
    result.ExtendAction = scanclean::kActionDelete;
  }
  return ScanOutcome(std::move(result));
}

}  // namespace sifter::core
