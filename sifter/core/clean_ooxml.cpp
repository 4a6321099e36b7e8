// Cleaning an Office Open XML package: its clean program edits the part list
// of a package writer over the file, and the new package replaces the whole
// buffer that the clean step writes back.
#include <cstring>
#include <new>

#include "cmem/cmem.h"
#include "core/core.h"
#include "fileio/fileio.h"
#include "openxml/openxml.h"
#include "virtual_machine/virtual_machine.h"

namespace sifter::core {

namespace {

// The built-in programs for digest-row verdicts: CleanAllMacros 1.
const uint8_t kDocxCleanAllMacros[] = {0x50, 0xFD, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00};
const uint8_t kXlsxCleanAllMacros[] = {0x40, 0xFD, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00};

const std::string* scriptOf(const scanclean::ACTION_RESULT& result) {
  if (!result.MetaDataForMatchRule) return nullptr;
  auto it = result.MetaDataForMatchRule->find("script");
  return it == result.MetaDataForMatchRule->end() ? nullptr : &it->second;
}

Error cleanOOXML(scanclean::CONTEXT& ctx, const scanclean::ACTION_RESULT& result) {
  const std::string* script = scriptOf(result);
  if (!script || script->size() <= 1) {
    if (result.ExtendVirusID == scanclean::kFinderRule) return Fail("not found any clean script");
    if (result.ExtendVirusID != scanclean::kFinderDigestRow) {
      common::PrintInfo("Extend Clean modules not implement");
      return NoError();
    }
  }

  // The package is read from the file the clean read (the document, or the
  // staged file of the round before), never looked up by its name again.
  if (!ctx.Reader) return Fail("file is not open");
  auto source = ctx.Reader->Duplicate();
  if (!source) return source.error();
  auto writer = openxml::InitWriterOpenXMLFile(ctx.Filename, std::move(*source), "", std::move(ctx.ScannedRelationships));
  ctx.ScannedRelationships.reset();
  if (!writer) return writer.error();
  if (!*writer) return Fail("init Open xml failed");

  common::Bytes program;
  if (result.ExtendVirusID == scanclean::kFinderDigestRow) {
    const std::string& kind = (*writer)->ParsedInfo.DocumentTypeName;
    if (kind == "word")
      program.assign(std::begin(kDocxCleanAllMacros), std::end(kDocxCleanAllMacros));
    else if (kind == "xl")
      program.assign(std::begin(kXlsxCleanAllMacros), std::end(kXlsxCleanAllMacros));
    else
      return Fail("unknown document, clean code not implement");
  } else {
    auto decoded = virtual_machine::DecodeBase64(script ? *script : std::string());
    if (!decoded) return decoded.error();
    program = std::move(*decoded);
  }

  common::ByteReader reader{common::View(program)};
  std::vector<virtual_machine::PARSED_OPCODE> ops = virtual_machine::ParseOpCode(reader);
  auto ran = virtual_machine::ExecOOXMLScript(ops, writer->get());
  if (!ran) return ran.error();
  if (!*ran) return Fail("clean failed, unknown error");
  // A package written anew always differs in its bytes; whether the clean
  // took anything out is what the parts say.
  if (!(*writer)->Changed()) return Fail("clean changed nothing");

  auto bytes = (*writer)->SaveToBuffer();
  // The source is released before the file is written over.
  writer->reset();
  if (!bytes) return bytes.error();
  // The old file's bytes are no longer needed (the package was read by
  // path): they go before the new buffer comes, so at most two copies of
  // the file are held at once.
  cmem::FreeByteSlice(ctx.BaseBuff);
  ctx.BaseBuffSize = 0;
  auto slice = cmem::MakeByteSlice(int64_t(bytes->size()));
  if (!slice) return slice.error();
  if (!bytes->empty()) std::memcpy(slice->data(), bytes->data(), bytes->size());
  common::Bytes().swap(*bytes);
  ctx.BaseBuff = std::move(*slice);
  ctx.BaseBuffSize = int64_t(ctx.BaseBuff.size());
  return NoError();
}

}  // namespace

Error CleanOOXML(scanclean::CONTEXT& ctx, const scanclean::ACTION_RESULT& result) {
  try {
    return cleanOOXML(ctx, result);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

}  // namespace sifter::core
