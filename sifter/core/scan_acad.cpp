// AutoLISP sources: matched against the "acad" rules in fixed 10 KiB
// windows, a second pass shifted by half a window so that every stretch of
// 5 KiB lies whole inside some window.
#include "core/core.h"
#include "filetypes/filetypes.h"

namespace sifter::core {

using scanclean::ACTION_RESULT;
using scanclean::CONTEXT;
using scanclean::ScanOutcome;

namespace {
constexpr int64_t kWindow = filetypes::kAcadWindow;
constexpr int64_t kHalfWindow = kWindow / 2;
}  // namespace

Result<ScanOutcome> ScanACAD(CONTEXT& ctx) {
  scanclean::RuleSetPtr rules = ctx.EngineCtx ? ctx.EngineCtx->Rules("acad") : nullptr;
  if (!rules) return Fail("acad database not exist, please reinstall");
  if (!ctx.Reader) return Fail("file is not open");

  std::vector<uint8_t> window(size_t(kWindow), 0);
  scanclean::MatchRules matches;
  for (int64_t first : {int64_t(0), kHalfWindow}) {
    for (int64_t start = first; start < ctx.FileSize && matches.empty(); start += kWindow) {
      auto n = ctx.Reader->ReadAt(start, window.data(), window.size());
      if (!n) return n.error();
      // A short read leaves stale bytes of the previous window behind; zero
      // them, so a match never stitches two parts of the file together.
      std::fill(window.begin() + std::ptrdiff_t(*n), window.end(), uint8_t(0));
      scanclean::MatchAutoLispBuffer(*rules, common::ByteView(window.data(), window.size()), matches);
    }
    if (!matches.empty()) break;
  }

  ACTION_RESULT result;
  result.Filename = ctx.Filename;
  if (!matches.empty()) {
    if (Error e = scanclean::FillRuleScanResult(result, matches.front())) return e;
  }
  return ScanOutcome(std::move(result));
}

}  // namespace sifter::core
