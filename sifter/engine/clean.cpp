// The action on a detected file: ignore, delete, or clean in place.
#include "cmem/cmem.h"
#include "core/core.h"
#include "engine/engine.h"
#include "ext_scan_clean/ext_scan_clean.h"
#include "filetypes/filetypes.h"

namespace sifter::engine {

using scanclean::ACTION_RESULT;
using scanclean::CONTEXT;

CleanOutcome Clean_file(CONTEXT& ctx, const ACTION_RESULT& result) {
  int64_t action = 0;
  if (result.MetaDataForMatchRule) {
    auto it = result.MetaDataForMatchRule->find("action");
    if (it == result.MetaDataForMatchRule->end())
      return {scanclean::kActionNone, Fail("not found action in matchrule, will be delete")};
    auto n = common::ParseInt(it->second);
    if (!n) return {scanclean::kActionNone, n.error()};
    action = *n;
  } else if (result.ExtendVirusID != 0) {
    action = result.ExtendAction;
  }

  if (action == scanclean::kActionDelete) {
    common::WritePlainLine("Script action: delete");
    return {scanclean::kActionDelete, common::RemoveFile(result.Filename)};
  }
  if (action == scanclean::kActionIgnore) {
    common::WritePlainLine("Script action ignore");
    return {scanclean::kActionIgnore, NoError()};
  }
  if (action != scanclean::kActionClean)
    return {scanclean::kActionNone, Fail("unknown action: " + std::to_string(action) +
                                         " where process file:" + result.Filename)};

  if (result.ExtendVirusID == 0) {
    const std::string* script = nullptr;
    if (result.MetaDataForMatchRule) {
      auto it = result.MetaDataForMatchRule->find("script");
      if (it != result.MetaDataForMatchRule->end()) script = &it->second;
    }
    if (!script || script->size() <= 1)
      return {scanclean::kActionNone, Fail("not found clean script")};
  }

  // From here every failure answers action 2.
  const scanclean::DoActionType kClean = scanclean::kActionClean;
  auto file = common::File::Open(result.Filename);
  if (!file) return {kClean, file.error()};
  if ((*file)->IsDirectory() || (*file)->IsSpecial()) return {kClean, Fail("file size is invalid < 10 bytes")};
  auto size = (*file)->Size();
  if (!size) return {kClean, size.error()};
  ctx.FileSize = *size;
  if (ctx.FileSize < 10) return {kClean, Fail("file size is invalid < 10 bytes")};
  ctx.Filename = result.Filename;

  auto whole = cmem::MakeByteSlice(ctx.FileSize);
  if (!whole) return {kClean, whole.error()};
  auto n = (*file)->ReadAt(0, whole->data(), whole->size());
  if (!n) {
    common::PrintError(n.errorText());
    return {kClean, n.error()};
  }
  ctx.BaseBuff = std::move(*whole);
  ctx.BaseBuffSize = int64_t(*n);
  ctx.Reader = std::move(*file);

  const int64_t sizeBefore = ctx.BaseBuffSize;
  const std::string digestBefore =
      common::HashSHA256(common::ByteView(ctx.BaseBuff.data(), size_t(ctx.BaseBuffSize)));
  Error err = base_clean(ctx, result);
  ctx.Reader.reset();
  const common::ByteView cleaned(ctx.BaseBuff.data(), size_t(ctx.BaseBuffSize));
  // A clean that left every byte as it was has removed nothing.
  if (!err && ctx.BaseBuffSize == sizeBefore && common::HashSHA256(cleaned) == digestBefore)
    err = Fail("clean changed nothing");
  if (err) {
    cmem::FreeByteSlice(ctx.BaseBuff);
    return {kClean, err};
  }
  // The cleaned file must no longer be what was found; otherwise the
  // write-back puts the original contents back.
  auto threatGone = [&]() -> Error {
    CONTEXT again;
    again.EngineCtx = ctx.EngineCtx;
    auto rescanned = Scan_file(ctx.Filename, again);
    if (!rescanned) return rescanned.error();
    if (rescanned->WBGStatus == scanclean::kStatusBlack && rescanned->VirusName == result.VirusName)
      return Fail("clean left the threat in place");
    return NoError();
  };
  Error written = common::ReplaceFileContents(ctx.Filename, cleaned, threatGone);
  cmem::FreeByteSlice(ctx.BaseBuff);
  ctx.BaseBuffSize = 0;
  return {kClean, written};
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
