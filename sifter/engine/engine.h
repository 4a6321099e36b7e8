// Package engine: the scan of one file and the action on a detected one.
#pragma once

#include "fileio/fileio.h"
#include "scanclean/scanclean.h"

namespace sifter::engine {

// The head read of a scan is bounded here.
inline constexpr int64_t kHeadSize = 4096;

// Opens the file, reads its head and runs base_scan. Failures to open,
// size, make absolute or read the head are errors, and so are those of
// base_scan.
// The file is resolved once (File::OpenResolved) and kept in the context's
// `Scanned` for the clean.
Result<scanclean::ACTION_RESULT> Scan_file(const std::string& path, scanclean::CONTEXT& ctx);
// When set, called with the path right after Scan_file opened the file: the
// tests put something else at the name there, as a racer may at that very
// moment, so that whatever still looks the file up by name is seen to.
// Nothing else sets it.
extern void (*AfterScanOpen)(const std::string& path);
// The same for a file already open (a staged file, found by no name); its
// path names it.
Result<scanclean::ACTION_RESULT> Scan_open(std::unique_ptr<common::File> file, scanclean::CONTEXT& ctx);
// Recognises the kind, runs its scanner and the deep scan. A scanner's
// error that is a fault of the file makes the file clean; a failure of the
// engine's own during the scan (out of memory, an exception, a library that
// gave up, a read the platform refused) is the scan's error, unless a
// threat was found; so is a budget that left part of the file unread
// ("scan incomplete: ..."). A threat found all the same carries the failure
// in IncompleteScan.
Result<scanclean::ACTION_RESULT> base_scan(scanclean::CONTEXT& ctx);

// Whether the action on a verdict of a scan that a budget cut stands
// whatever was left unread: a clean whose program removes every VBA project
// of the file (CleanAllMacros alone, as the rules' and the digest rows'
// programs of macro droppers are). What was left unread of the projects goes
// with them, and the rescan of the cleaned file, which must be whole, judges
// what remains. Any other action (a deletion found by a heuristic in the
// part that was read, say) might not be what the whole file asks for.
bool CleanRemovesEveryProject(const scanclean::ACTION_RESULT& result);

// Acts on a black file: returns the action taken (or -1) and an error. A
// clean succeeds only when its cleaner changed the file and a scan of the
// cleaned bytes finds no threat of any name (a threat found there is
// cleaned in its turn, a few rounds at most); only then do they take the
// file's place, in one step. Any other outcome, running out of memory
// included, leaves the file as it was. A clean that took the file's place
// but could not keep all that the file carried besides its bytes (an
// extended attribute, an alternate data stream) names what it lost.
struct CleanOutcome {
  CleanOutcome(scanclean::DoActionType a = 0, Error e = Error()) : action(a), err(std::move(e)) {}
  scanclean::DoActionType action;
  Error err;
  std::vector<std::string> notKept;
};
CleanOutcome Clean_file(scanclean::CONTEXT& ctx, const scanclean::ACTION_RESULT& result);
// Runs the cleaner of the whole buffer's kind; on success ctx.BaseBuff holds
// the bytes to write back.
Error base_clean(scanclean::CONTEXT& ctx, const scanclean::ACTION_RESULT& result);

}  // namespace sifter::engine
