// Fuzz target: the facts the VBA and AutoLISP rules are told, read from the
// input as a text. Besides running clean under the sanitizers, the names
// read are what the rules look them up as: lower-case words, each between
// spaces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/common.h"

using namespace sifter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const common::VBACodeFacts vba = common::ReadVBACodeFacts(text);
  const std::string& names = vba.SubNames;
  if (!names.empty()) {
    if (names.size() < 3 || names.front() != ' ' || names.back() != ' ') std::abort();
    for (size_t i = 1; i + 1 < names.size(); ++i) {
      const char c = names[i];
      const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
      if (!word && !(c == ' ' && names[i - 1] != ' ')) std::abort();
    }
  }
  (void)common::ReadAutoLispFacts(text);
  return 0;
}
