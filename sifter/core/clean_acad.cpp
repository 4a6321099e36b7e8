// Cleaning an AutoLISP source in the whole-file buffer of the clean step:
// the rule's program cuts or removes text, then the blank lines it leaves
// (CR LF after CR LF) are closed up.
#include "core/core.h"
#include "virtual_machine/virtual_machine.h"

namespace sifter::core {

namespace {

// Every run of CR LF pairs becomes one CR LF: the same as replacing CR LF CR
// LF by CR LF until none is left, in one pass. Lines ended by LF alone stay.
size_t collapseBlankLines(std::span<uint8_t> data) {
  size_t w = 0;
  for (size_t r = 0; r < data.size();) {
    const bool crlf = data[r] == '\r' && r + 1 < data.size() && data[r + 1] == '\n';
    if (!crlf) {
      data[w++] = data[r++];
      continue;
    }
    data[w++] = '\r';
    data[w++] = '\n';
    r += 2;
    while (r + 1 < data.size() && data[r] == '\r' && data[r + 1] == '\n') r += 2;
  }
  return w;
}

}  // namespace

Error CleanACAD(scanclean::CONTEXT& ctx, const scanclean::ACTION_RESULT& result) {
  const std::string* script = nullptr;
  if (result.MetaDataForMatchRule) {
    auto it = result.MetaDataForMatchRule->find("script");
    if (it != result.MetaDataForMatchRule->end()) script = &it->second;
  }
  if (!(script && script->size() > 1) && result.ExtendVirusID == 0) return Fail("not found any clean script");
  auto program = virtual_machine::DecodeBase64(script ? *script : std::string());
  if (!program) return program.error();
  common::ByteReader reader{common::View(*program)};
  const std::vector<virtual_machine::PARSED_OPCODE> parsed = virtual_machine::ParseOpCode(reader);

  std::span<uint8_t> data(ctx.BaseBuff.data(), size_t(ctx.BaseBuffSize));
  auto ran = virtual_machine::AutoCadCleanScript(parsed, &data);
  if (!ran) return ran.error();
  if (!*ran) return Fail("clean failed, unknown error");
  ctx.BaseBuffSize = int64_t(collapseBlankLines(data));
  return NoError();
}

}  // namespace sifter::core
