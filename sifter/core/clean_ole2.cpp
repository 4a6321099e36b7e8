// Cleaning a compound document in the whole-file buffer of the clean step:
// by the rule's clean program, by the built-in program of a digest-row
// verdict, or by the Word 6/7 detector's own clean.
#include <cstring>
#include <new>

#include "core/core.h"
#include "ext_scan_clean/ext_scan_clean.h"
#include "fileio/fileio.h"
#include "olefile/olefile.h"
#include "virtual_machine/virtual_machine.h"

namespace sifter::core {

namespace {

const std::string* scriptOf(const scanclean::ACTION_RESULT& r) {
  if (!r.MetaDataForMatchRule) return nullptr;
  auto it = r.MetaDataForMatchRule->find("script");
  return it == r.MetaDataForMatchRule->end() ? nullptr : &it->second;
}

// The built-in programs: CleanAllMacros 1 for a Word or an Excel document.
const common::Bytes kWordProgram = {0x30, 0xFD, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00};
const common::Bytes kExcelProgram = {0x20, 0xFD, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00};

// The model works on the buffer it was given; when an operation gave it new
// bytes, they go over the start of the clean step's buffer.
void copyBack(scanclean::CONTEXT& ctx, const olefile::OLEFILE& ole) {
  if (ole.Data.data() == ctx.BaseBuff.data()) return;
  size_t n = std::min(ole.Data.size(), size_t(ctx.BaseBuffSize));
  std::memmove(ctx.BaseBuff.data(), ole.Data.data(), n);
}

// The model of the whole-file buffer: the scan's, when it was made of this
// very file as it still is (same file, size and last write) and of the bytes
// the buffer holds (those its parse and its extraction of the projects read),
// pointed at the buffer, with the projects the scan extracted; else the
// buffer parsed anew.
Result<std::shared_ptr<olefile::OLEFILE>> modelOf(scanclean::CONTEXT& ctx) {
  std::shared_ptr<olefile::OLEFILE> kept = std::move(ctx.ScannedOLE);
  const std::optional<common::File::Identity> as = std::move(ctx.ScannedAs);
  ctx.ScannedAs.reset();
  const std::span<uint8_t> whole(ctx.BaseBuff.data(), size_t(ctx.BaseBuffSize));
  if (kept && as && ctx.Reader && kept->FileSize == ctx.BaseBuffSize && ctx.FileSize == ctx.BaseBuffSize) {
    auto now = ctx.Reader->Identify();
    if (now && now->Unchanged(*as) && now->size == ctx.BaseBuffSize && kept->ReadsAsBefore(whole)) {
      kept->Data = whole;
      kept->Reader = nullptr;
      return kept;
    }
  }
  kept.reset();
  auto ole = olefile::NewOLEFile(whole, nullptr, ctx.BaseBuffSize, true);
  if (!ole) return ole.error();
  return std::make_shared<olefile::OLEFILE>(std::move(*ole));
}

}  // namespace

namespace {

Error cleanOLE2(scanclean::CONTEXT& ctx, const scanclean::ACTION_RESULT& result) {
  const std::string* script = scriptOf(result);
  if (!(script && script->size() > 1) && result.ExtendVirusID == 0) return Fail("not found any clean script");

  auto model = modelOf(ctx);
  if (!model) return model.error();
  olefile::OLEFILE* ole = model->get();

  common::Bytes program;
  switch (result.ExtendVirusID) {
    case scanclean::kFinderRule: {
      auto decoded = virtual_machine::DecodeBase64(script ? *script : std::string());
      if (!decoded) return decoded.error();
      program = std::move(*decoded);
      break;
    }
    case scanclean::kFinderDigestRow:
      if (ole->DocumentTypeName == "MSWord") program = kWordProgram;
      else if (ole->DocumentTypeName == "MSExcel") program = kExcelProgram;
      else return Fail("unknown document, clean code not implement");
      break;
    case scanclean::kFinderWord7Macro: {
      if (Error e = ext_scan_clean::CleanWord7Macro(*ole)) return e;
      if (Error e = ole->CheckStreamsKept()) return e;
      copyBack(ctx, *ole);
      return NoError();
    }
    default:
      return Fail("clean function not implement");
  }

  common::ByteReader reader{common::View(program)};
  std::vector<virtual_machine::PARSED_OPCODE> parsed = virtual_machine::ParseOpCode(reader);
  auto ran = virtual_machine::ExecOLECleanScript(parsed, &*ole);
  if (!ran) return ran.error();
  if (!*ran) return Fail("clean failed, unknown error");
  // The clean keeps every stream it did not set out to remove, or nothing
  // is written.
  if (Error e = ole->CheckStreamsKept()) return e;
  copyBack(ctx, *ole);
  return NoError();
}

}  // namespace

// The edits copy the directory and the streams they rewrite: a file that
// outgrows the memory fails its clean, and nothing is written.
Error CleanOLE2(scanclean::CONTEXT& ctx, const scanclean::ACTION_RESULT& result) {
  try {
    return cleanOLE2(ctx, result);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

}  // namespace sifter::core
