// The runner of clean programs on a file's bytes: the acad and strings
// packages. Both only cut or remove bytes, so the buffer shrinks in place.
#include <algorithm>
#include <functional>

#include "virtual_machine/exec_program.h"
#include "virtual_machine/virtual_machine.h"

namespace sifter::virtual_machine {

namespace {

// Function numbers count within one package, so both can be 1: RunCleanProgram picks the executor
// by package before either is compared.
constexpr uint16_t kFnSetEndOfFile = 1;
constexpr uint16_t kFnDeleteString = 1;

}  // namespace

Error AUTOCADCLEANINFO::SetEndOfFile() {
  if (!parsedCode || !dataBuff) return Fail("opcode information is nil");
  const std::string* text = parsedCode->Argv.empty() ? nullptr : std::get_if<std::string>(&parsedCode->Argv[0]);
  if (!text) return Fail("SetEndOfFile function required param1");
  // An empty text would cut the whole file away.
  if (text->empty()) return NoError();
  // A reference to the caller's span, so the cut below also decides what the next instruction
  // sees.
  std::span<uint8_t>& data = *dataBuff;
  const common::Bytes pattern(text->begin(), text->end());
  auto hit = std::search(data.begin(), data.end(), std::boyer_moore_horspool_searcher(pattern.begin(), pattern.end()));
  // With "(good)(bad)(bad)" and the text "(bad", the hit is at offset 6 and "(good)" stays; a hit
  // at 0 leaves an empty span.
  if (hit != data.end()) data = data.first(size_t(hit - data.begin()));
  return NoError();
}

Error AUTOCADCLEANINFO::ExecOpcode() {
  if (!parsedCode || !dataBuff) return Fail("opcode information is nil");
  // A set Error tests true, so the more exact message of SetEndOfFile is replaced by "clean
  // failed".
  if (parsedCode->FuncOpCode != kFnSetEndOfFile || SetEndOfFile()) return Fail("clean failed");
  return NoError();
}

Error STRINGSCLEANINFO::CMD_DeleteString(const std::string& text, int32_t count) {
  if (!dataBuff) return Fail("opcode information is nil");
  // An empty pattern matches where the search starts without moving on, so a negative count would
  // loop forever.
  if (text.empty() || count == 0) return NoError();
  std::span<uint8_t>& data = *dataBuff;
  // The searcher keeps iterators into pattern, which must outlive it.
  const common::Bytes pattern(text.begin(), text.end());
  const std::boyer_moore_horspool_searcher searcher(pattern.begin(), pattern.end());
  auto read = data.begin(), write = data.begin();
  for (int32_t done = 0; count < 0 || done < count; ++done) {
    auto [hit, end] = searcher(read, data.end());
    if (hit == data.end()) break;
    write = std::copy(read, hit, write);
    // The search goes on behind the removed text, so a match formed by the removal stays: deleting
    // "ab" from "aabb" leaves "ab".
    read = end;
  }
  write = std::copy(read, data.end(), write);
  data = data.first(size_t(write - data.begin()));
  return NoError();
}

Error STRINGSCLEANINFO::ExecOpcode() {
  if (!parsedCode || !dataBuff) return Fail("opcode information is nil");
  // Unlike in the acad package, another function number counts as success and changes nothing.
  if (parsedCode->FuncOpCode != kFnDeleteString) return NoError();
  const auto& argv = parsedCode->Argv;
  const std::string* text = argv.size() > 0 ? std::get_if<std::string>(&argv[0]) : nullptr;
  const int32_t* count = argv.size() > 1 ? std::get_if<int32_t>(&argv[1]) : nullptr;
  if (!text || !count) return Fail("clean failed");
  return CMD_DeleteString(*text, *count);
}

Result<bool> AutoCadCleanScript(const std::vector<PARSED_OPCODE>& program, std::span<uint8_t>* buffer) {
  using Bytes = std::span<uint8_t>;
  return RunCleanProgram<Bytes>(
      program, buffer, "read AutoLISP file failed or clean script is empty",
      {{kPkgAcad, [](const PARSED_OPCODE& op, Bytes* b) { return AUTOCADCLEANINFO{&op, b}.ExecOpcode(); }},
       {kPkgStrings, [](const PARSED_OPCODE& op, Bytes* b) { return STRINGSCLEANINFO{&op, b}.ExecOpcode(); }}});
}

}  // namespace sifter::virtual_machine
