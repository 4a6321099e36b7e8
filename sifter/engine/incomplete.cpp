// Which actions a verdict of a scan that a budget cut may still be acted on.
#include "engine/engine.h"
#include "virtual_machine/virtual_machine.h"

namespace sifter::engine {

namespace {

constexpr uint16_t kCleanAllMacros = 253;

// A program of nothing but CleanAllMacros, of any package that has it.
bool removesEveryProject(const std::string& script) {
  auto program = virtual_machine::DecodeBase64(script);
  if (!program) return false;
  common::ByteReader reader{common::View(*program)};
  const std::vector<virtual_machine::PARSED_OPCODE> ops = virtual_machine::ParseOpCode(reader);
  if (ops.empty()) return false;
  for (const virtual_machine::PARSED_OPCODE& op : ops) {
    const bool macros = op.PkgOpCode == virtual_machine::kPkgXls || op.PkgOpCode == virtual_machine::kPkgDoc ||
                        op.PkgOpCode == virtual_machine::kPkgXlsx || op.PkgOpCode == virtual_machine::kPkgDocx;
    if (!macros || op.FuncOpCode != kCleanAllMacros) return false;
  }
  return true;
}

}  // namespace

bool CleanRemovesEveryProject(const scanclean::ACTION_RESULT& result) {
  if (result.WBGStatus != scanclean::kStatusBlack) return false;
  if (result.MetaDataForMatchRule) {
    const scanclean::MetaTable& meta = *result.MetaDataForMatchRule;
    auto action = meta.find("action");
    auto script = meta.find("script");
    if (action == meta.end() || script == meta.end()) return false;
    auto n = common::ParseInt(action->second);
    return n.ok() && *n == scanclean::kActionClean && removesEveryProject(script->second);
  }
  // A digest row's clean is the built-in CleanAllMacros of its kind.
  return result.ExtendVirusID == scanclean::kFinderDigestRow && result.ExtendAction == scanclean::kActionClean;
}

}  // namespace sifter::engine
