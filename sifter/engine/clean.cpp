// The action on a detected file: ignore, delete, or clean in place.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "cmem/cmem.h"
#include "core/core.h"
#include "engine/engine.h"
#include "ext_scan_clean/ext_scan_clean.h"
#include "fileio/fileio.h"
#include "filetypes/filetypes.h"

namespace sifter::engine {

using scanclean::ACTION_RESULT;
using scanclean::CONTEXT;

namespace {

// Whether bytes are what a file holds from its start on: read back in
// pieces and compared, which costs a fraction of a digest of both. Any
// failure to read counts as a difference (the rescan still judges the
// result).
bool holdsSame(common::ReaderAt* file, common::ByteView bytes) {
  if (!file) return false;
  std::vector<uint8_t> piece(std::min<size_t>(bytes.size(), size_t(1) << 20));
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = std::min(piece.size(), bytes.size() - at);
    auto got = file->ReadAt(int64_t(at), piece.data(), n);
    if (!got || *got != n || std::memcmp(piece.data(), bytes.data() + at, n) != 0) return false;
    at += n;
  }
  return true;
}

// Cleans of one file, each on what the one before left, until a scan finds
// no threat in it.
constexpr int kCleanRounds = 4;

// The action a verdict asks for: a rule's `action`, or what a built-in
// finder or digest row proposes.
struct Chosen {
  int64_t action = 0;
  Error err;
};
Chosen chooseAction(const ACTION_RESULT& result) {
  if (result.MetaDataForMatchRule) {
    auto it = result.MetaDataForMatchRule->find("action");
    if (it == result.MetaDataForMatchRule->end()) return {0, Fail("not found action in matchrule, will be delete")};
    auto n = common::ParseInt(it->second);
    if (!n) return {0, n.error()};
    return {*n, NoError()};
  }
  if (result.ExtendVirusID != 0) return {result.ExtendAction, NoError()};
  return {0, NoError()};
}

// A rule's verdict is cleaned by the rule's script.
bool hasScript(const ACTION_RESULT& result) {
  if (result.ExtendVirusID != 0) return true;
  if (!result.MetaDataForMatchRule) return false;
  auto it = result.MetaDataForMatchRule->find("script");
  return it != result.MetaDataForMatchRule->end() && it->second.size() > 1;
}

Error threatLeft(const ACTION_RESULT& found, const Error& why = Error()) {
  std::string text = "clean left a threat in place: " + found.VirusName;
  if (why) text += " (" + why.text() + ")";
  return Fail(text);
}

// Action 2 from the file's read on: the cleaner runs on the whole file, the
// result is staged beside the file and scanned there as the file would be;
// while that scan finds a threat (of any name) that a clean can take, the
// staged bytes are cleaned again. Only a staged file in which no threat is
// left takes the file's place; anything else leaves the file as it was.
// What the file carried besides its bytes and its new contents could not
// keep is added to `notKept`.
Error cleanInRounds(CONTEXT& ctx, const ACTION_RESULT& result, std::vector<std::string>& notKept) {
  // The bytes come from the file the scan read, not from whatever its name
  // leads to now.
  auto file = ctx.Scanned->Duplicate();
  if (!file) return file.error();
  if ((*file)->IsDirectory() || (*file)->IsSpecial())
    return Fail(result.Filename + ": " + (*file)->NotPlaced() + "; nothing was changed");
  if (!ctx.Scanned->Unfixable().empty())
    return Fail(result.Filename + ": " + ctx.Scanned->Unfixable() + "; nothing was changed");
  auto size = (*file)->Size();
  if (!size) return size.error();
  ctx.FileSize = *size;
  if (ctx.FileSize < 10) return Fail("file size is invalid < 10 bytes");
  ctx.Filename = result.Filename;
  auto asRead = (*file)->Identify();
  if (!asRead) return asRead.error();

  auto whole = cmem::MakeByteSlice(ctx.FileSize);
  if (!whole) return whole.error();
  auto n = (*file)->ReadAt(0, whole->data(), whole->size());
  if (!n) {
    common::PrintError(n.errorText());
    return n.error();
  }
  ctx.BaseBuff = std::move(*whole);
  ctx.BaseBuffSize = int64_t(*n);
  ctx.Reader = std::move(*file);

  std::unique_ptr<common::FileReplacement> replacement;
  ACTION_RESULT verdict = result;
  for (int round = 1;; ++round) {
    // The buffer holds the bytes of the open file (the document, then the
    // staged file of the round before), from its start on.
    const int64_t sizeBefore = ctx.BaseBuffSize;
    Error err = base_clean(ctx, verdict);
    const common::ByteView cleaned(ctx.BaseBuff.data(), size_t(ctx.BaseBuffSize));
    // A clean that left every byte as it was has removed nothing.
    const bool unchanged = !err && ctx.BaseBuffSize == sizeBefore && holdsSame(ctx.Reader.get(), cleaned);
    ctx.Reader.reset();
    if (round == 1) {
      if (unchanged) err = Fail("clean changed nothing");
      if (err) return err;
    } else if (err || unchanged) {
      return threatLeft(verdict, err);
    }

    if (!replacement) {
      auto begun = common::FileReplacement::Begin(*ctx.Scanned, &*asRead);
      if (!begun) return begun.error();
      replacement = std::move(*begun);
    }
    if (Error e = replacement->Stage(cleaned)) return e;
    // The cleaned bytes as the scanner sees them, under a name of the same
    // extension.
    CONTEXT again;
    again.EngineCtx = ctx.EngineCtx;
    auto staged = replacement->StagedFile();
    if (!staged) return staged.error();
    auto rescanned = Scan_open(std::move(*staged), again);
    if (!rescanned) return rescanned.error();
    if (rescanned->WBGStatus != scanclean::kStatusBlack) break;
    const Chosen next = chooseAction(*rescanned);
    if (round == kCleanRounds || next.err || next.action != scanclean::kActionClean || !hasScript(*rescanned))
      return threatLeft(*rescanned);

    // The next round cleans the staged file: cleaners that read the file
    // by its name read it there.
    verdict = std::move(*rescanned);
    ctx.Filename = verdict.Filename;
    ctx.FileSize = ctx.BaseBuffSize;
    auto stagedAgain = replacement->StagedFile();
    if (!stagedAgain) return stagedAgain.error();
    ctx.Reader = std::move(*stagedAgain);
  }
  ctx.Filename = result.Filename;
  if (Error e = replacement->Commit()) return e;
  notKept = replacement->NotKept();
  return NoError();
}

}  // namespace

CleanOutcome Clean_file(CONTEXT& ctx, const ACTION_RESULT& result) {
  const Chosen chosen = chooseAction(result);
  if (chosen.err) return {scanclean::kActionNone, chosen.err};
  const int64_t action = chosen.action;

  // A fix without a scan before it in this context resolves the file now.
  auto resolve = [&]() -> Error {
    if (ctx.Scanned) return NoError();
    auto opened = common::File::OpenResolved(result.Filename);
    if (!opened) return opened.error();
    ctx.Scanned = std::move(*opened);
    return NoError();
  };

  if (action == scanclean::kActionDelete) {
    common::WritePlainLine("Script action: delete");
    if (Error e = resolve()) return {scanclean::kActionDelete, e};
    // The name goes from the folder the scan found the file in (for a name
    // that was a symbolic link, the file it led to), after a check that it
    // still leads to the file scanned (fileio/fileio.h says why the moment
    // between the check and the removal is safe).
    if (!ctx.Scanned->Place())
      return {scanclean::kActionDelete, Fail("remove " + result.Filename + ": " + ctx.Scanned->NotPlaced())};
    if (!ctx.Scanned->Unfixable().empty())
      return {scanclean::kActionDelete,
              Fail("remove " + result.Filename + ": " + ctx.Scanned->Unfixable() + "; nothing was changed")};
    return {scanclean::kActionDelete, ctx.Scanned->RemoveFromPlace()};
  }
  if (action == scanclean::kActionIgnore) {
    common::WritePlainLine("Script action ignore");
    return {scanclean::kActionIgnore, NoError()};
  }
  if (action != scanclean::kActionClean)
    return {scanclean::kActionNone, Fail("unknown action: " + std::to_string(action) +
                                         " where process file:" + result.Filename)};

  if (!hasScript(result)) return {scanclean::kActionNone, Fail("not found clean script")};

  // From here every failure answers action 2, and leaves the file as it was:
  // running out of memory, or any other failure inside, too.
  CleanOutcome outcome(scanclean::kActionClean);
  Error& err = outcome.err;
  try {
    err = resolve();
    if (!err) err = cleanInRounds(ctx, result, outcome.notKept);
  } catch (const std::bad_alloc&) {
    err = Fail("clean failed: out of memory");
  } catch (const std::exception& e) {
    err = Fail(std::string("clean failed: ") + e.what());
  }
  cmem::FreeByteSlice(ctx.BaseBuff);
  ctx.BaseBuffSize = 0;
  ctx.Reader.reset();
  ctx.Scanned.reset();
  return outcome;
}

Error base_clean(CONTEXT& ctx, const ACTION_RESULT& result) {
  // Nothing can take the threat out of a kind without a cleaner: such a
  // file must not count as cleaned.
  Error err = Fail("no cleaner for this kind of file");
  switch (filetypes::GetFileType(ctx, true)) {
    case filetypes::kKindOLE:
      err = core::CleanOLE2(ctx, result);
      break;
    case filetypes::kKindZIP:
      if (filetypes::GetZIPSubType(ctx) == filetypes::kZipOOXML) err = core::CleanOOXML(ctx, result);
      break;
    case filetypes::kKindACAD:
      err = core::CleanACAD(ctx, result);
      break;
    default:
      break;
  }
  if (err && result.ExtendVirusID == scanclean::kFinderBuiltinWholeFile) {
    if (Error patched = ext_scan_clean::CleanFullEncodeSign(
            std::span<uint8_t>(ctx.BaseBuff.data(), size_t(ctx.BaseBuffSize))))
      return patched;
    return NoError();
  }
  return err;
}

}  // namespace sifter::engine
