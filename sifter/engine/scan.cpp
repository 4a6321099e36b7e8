// The scan of one file: open, head, kind, scanner, deep scan.
#include "autohashsign/autohashsign.h"
#include "cmem/cmem.h"
#include "core/core.h"
#include "engine/engine.h"
#include "ext_scan_clean/ext_scan_clean.h"
#include "fileio/fileio.h"
#include "filetypes/filetypes.h"

namespace sifter::engine {

using scanclean::ACTION_RESULT;
using scanclean::CONTEXT;
using scanclean::ScanOutcome;

void (*AfterScanOpen)(const std::string& path) = nullptr;

Result<ACTION_RESULT> Scan_file(const std::string& path, CONTEXT& ctx) {
  auto file = common::File::OpenResolved(path);
  if (!file) return file.error();
  if (AfterScanOpen) AfterScanOpen(path);
  return Scan_open(std::move(*file), ctx);
}

Result<ACTION_RESULT> Scan_open(std::unique_ptr<common::File> opened, CONTEXT& ctx) {
  const std::string path = opened->Path();
  ACTION_RESULT result;
  result.Filename = path;

  Result<std::unique_ptr<common::File>> file = std::move(opened);
  auto size = (*file)->Size();
  if (!size) return size.error();
  ctx.FileSize = *size;
  // Folders, and FIFOs, sockets and devices, open with size 0 and end here
  // too: none of them is read.
  if (ctx.FileSize < 10) return result;

  auto abs = common::AbsolutePath(path);
  if (!abs) return abs.error();
  ctx.Filename = common::WorkingPath(*abs);

  const int64_t headSize = std::min<int64_t>(ctx.FileSize, kHeadSize);
  auto head = cmem::MakeByteSlice(headSize);
  if (!head) return head.error();
  auto n = (*file)->ReadAt(0, head->data(), head->size());
  if (!n) return n.error();
  ctx.BaseBuff = std::move(*head);
  ctx.BaseBuffSize = int64_t(*n);
  ctx.Reader = std::move(*file);

  auto scanned = base_scan(ctx);
  ctx.Scanned = std::move(ctx.Reader);
  return scanned;
}

namespace {

struct Dispatch {
  Result<ScanOutcome> (*scanner)(CONTEXT&) = nullptr;
  const char* deepScanName = nullptr;
  const char* rules = nullptr;  // the key of the rule set the scanner needs
};

Dispatch dispatchFor(CONTEXT& ctx) {
  switch (filetypes::GetFileType(ctx, true)) {
    case filetypes::kKindOLE:
      return {core::ScanOLE2, "ole2", "ole2"};
    case filetypes::kKindZIP:
      if (filetypes::GetZIPSubType(ctx) == filetypes::kZipOOXML) return {core::ScanOOXML, "ooxml", "ooxml"};
      return {};
    case filetypes::kKindRTF:
      return {core::ScanRTF, "rtf", "rtf"};
    case filetypes::kKindLNK:
      return {core::ScanLNK, "lnk"};
    case filetypes::kKindACAD:
      return {core::ScanACAD, "acad", "acad"};
    default:
      return {};
  }
}

// With deep scan on, a file its scanner found clean is looked up whole: in
// the whole-file digest database, then in the built-in table. True when
// one of them decided.
bool deepScan(CONTEXT& ctx, const char* name, ACTION_RESULT& result) {
  bool decided = false;
  auto whole = cmem::MakeByteSlice(ctx.FileSize);
  if (!whole) return false;  // noted as the engine's failure
  auto n = ctx.Reader->ReadAt(0, whole->data(), whole->size());
  if (n.ok() && *n != whole->size()) common::NoteInternalFailure("read " + ctx.Filename + ": the file got shorter");
  if (n.ok() && *n == whole->size()) {
    common::ByteView bytes(whole->data(), whole->size());
    auto row = autohashsign::ScanAutoSign(bytes, name, true);
    if (row.ok() && row->has_value()) {
      ACTION_RESULT hit;
      hit.ExtendVirusID = scanclean::kFinderDigestRow;
      hit.VirusName = (*row)->VirusName;
      hit.WBGStatus = (*row)->Wbgstatus;
      hit.ExtendAction = (*row)->Action;
      result = std::move(hit);
      decided = true;
    } else {
      ACTION_RESULT builtin = ext_scan_clean::ScanFullEncodeSign(bytes);
      if (builtin.WBGStatus != 0 || !builtin.VirusName.empty()) {
        builtin.ExtendVirusID = scanclean::kFinderBuiltinWholeFile;
        result = std::move(builtin);
        decided = true;
      }
    }
  }
  cmem::FreeByteSlice(*whole);
  return decided;
}

// An error a scanner returned that is a failure of the engine's rather than
// a fault of the file: the allocator's (whatever package put it into words).
bool internalFailure(const Error& e) { return e.text().find("out of memory") != std::string::npos; }

Error scanFailure(const CONTEXT& ctx, const std::string& why) { return Fail("scan " + ctx.Filename + ": " + why); }

// What a watch recorded, as the scan's failure: the engine's own, or what a
// budget left unread.
Error watchedFailure(const CONTEXT& ctx, const common::ScanFailureWatch& watch) {
  if (watch.cutOnly()) return Fail("scan incomplete: " + watch.text());
  return scanFailure(ctx, watch.text());
}

}  // namespace

// What a scanner's failure means. A fault of the file (it is not what its
// kind says, it is damaged) makes the file clean, as the scanners' errors
// always did. A kind whose rule set is missing is not scanned: a failure.
// A failure of the engine's own (out of memory, an exception, a library
// that gave up, a read the platform refused), whether the scanner returned
// it or a step swallowed it on the way, means the file was not wholly
// scanned: the answer is that failure, unless a threat was found all the
// same. So does a budget that left part of the file unread: "scan
// incomplete", naming what was left.
Result<ACTION_RESULT> base_scan(CONTEXT& ctx) {
  common::WatchAllocationFailures();
  common::ScanFailureWatch watch;
  ACTION_RESULT fresh;
  fresh.Filename = ctx.Filename;

  Dispatch d = dispatchFor(ctx);
  if (!d.scanner) {
    if (watch.failed()) return watchedFailure(ctx, watch);
    return fresh;
  }
  // Without its rule set a kind is not scanned at all: a failure, not clean.
  if (d.rules && !(ctx.EngineCtx && ctx.EngineCtx->Rules(d.rules)))
    return scanFailure(ctx, std::string(d.rules) + " database not exist, please reinstall");
  Result<ScanOutcome> scanned = Fail("scanner failed");
  bool thrown = false;
  try {
    scanned = d.scanner(ctx);
  } catch (const std::exception& e) {
    // Out of memory or the like inside a scanner.
    common::NoteInternalFailure(std::string_view(e.what()));
    scanned = Fail(e.what());
    thrown = true;
  }
  if (!scanned) {
    if (thrown || watch.failed() || internalFailure(scanned.error()))
      return watch.failed() ? watchedFailure(ctx, watch) : scanFailure(ctx, scanned.errorText());
    // A scanner's fault-of-the-file error makes the file clean; it is
    // neither reported nor logged.
    return fresh;
  }

  // "No result" is clean without any lookup: a scanner that found the file
  // too short for it also keeps the deep scan away.
  if (!scanned->has_value()) {
    if (watch.failed()) return watchedFailure(ctx, watch);
    return fresh;
  }
  ACTION_RESULT result = std::move(**scanned);
  bool wholeDecided = false;
  if (result.WBGStatus == 0 && ctx.EngineCtx && ctx.EngineCtx->EnableDeepScan == 1 && ctx.Reader)
    wholeDecided = deepScan(ctx, d.deepScanName, result);
  // A verdict on the digest of every byte of the file stands whatever a
  // budget or a password left the scanner unable to read.
  const bool cut = watch.failed() && !(wholeDecided && watch.cutOnly());
  if (result.WBGStatus != scanclean::kStatusBlack && cut) return watchedFailure(ctx, watch);

  fresh.WBGStatus = result.WBGStatus;
  fresh.VirusName = result.VirusName;
  // A rule's metadata goes with the rule's verdict only: the clean takes
  // the action and the script from it, so a verdict of another finder (a
  // digest row, a detector) never acts by a rule that it overrode.
  if (result.ExtendVirusID == scanclean::kFinderRule) {
    fresh.MatchRule = result.MatchRule;
    fresh.MetaDataForMatchRule = result.MetaDataForMatchRule;
  }
  fresh.ExtendVirusID = result.ExtendVirusID;
  fresh.ExtendAction = result.ExtendAction;
  fresh.Message = result.Message;
  if (cut) {
    fresh.IncompleteScan = watch.text();
    fresh.IncompleteIsCut = watch.cutOnly();
  }
  return fresh;
}

}  // namespace sifter::engine
