// Cleans a compound file as the clean step does: the whole file parsed with
// its VBA map, then the built-in Word and Excel programs (CleanAllMacros)
// run on it, or Word's removal on its own (its program refuses a file that
// is not a Word document), followed by the check that the edits kept
// the file's streams. Every edit must stay inside the file's bytes and
// leave their length as it was; ASan watches the copy's bounds.
//
// The VBA map is extracted with the engine's budgets scaled to the input
// (vba_extract_fuzz.cpp says why), so that an input costs what its size does.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "olefile/olefile.h"
#include "virtual_machine/virtual_machine.h"

using namespace sifter;

namespace {

// The model as NewOLEFile with extract set makes it, within budgets in
// proportion to the input.
Result<olefile::OLEFILE> openWithMap(std::span<uint8_t> whole) {
  auto ole = olefile::NewOLEFile(whole, nullptr, int64_t(whole.size()), false);
  if (!ole) return ole;
  const int64_t size = int64_t(whole.size());
  olefile::VBAEXTRACTBUDGET budget = olefile::VBAExtractBudgetFor(size);
  budget.StreamBytes = budget.StreamBudget = std::min(budget.StreamBudget, 2 * size + (64 << 10));
  budget.SourceBytes = budget.SourceBudget = std::min(budget.SourceBudget, size + (4 << 10));
  budget.WorkBytes = budget.WorkBudget = olefile::kVBAWorkPerSourceByte * budget.SourceBudget;
  auto map = olefile::ExtractAllVBAMacros(*ole, true, budget);
  if (map && !map->empty()) ole->VBAMacrosMap = std::move(*map);
  return ole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const common::Bytes kPrograms[] = {
      {0x30, 0xFD, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00},  // doc CleanAllMacros 1
      {0x20, 0xFD, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00},  // xls CleanAllMacros 1
  };
  // One of the three per input, chosen by its size: each input costs one
  // clean, and the mutations that change the size reach all three.
  const size_t run = size % 3;
  // A block of exactly the file's size, so that any write past it is caught.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  std::copy(data, data + size, copy.get());
  std::span<uint8_t> whole(copy.get(), size);
  auto ole = openWithMap(whole);
  if (!ole) return 0;
  if (run < 2) {
    common::ByteReader reader{common::View(kPrograms[run])};
    (void)virtual_machine::ExecOLECleanScript(virtual_machine::ParseOpCode(reader), &*ole);
  } else {
    (void)ole->DocCleanAllVBADirectories();
  }
  (void)ole->CheckStreamsKept();
  if (ole->Data.data() != copy.get() || ole->Data.size() != size) std::abort();
  // A file that could be read before its clean can be read after it. Its
  // VBA map is not extracted again: what the extraction makes of any
  // compound file is vba_extract_fuzz's to explore, and a second extraction
  // was a quarter of each input's cost.
  if (!olefile::NewOLEFile(whole, nullptr, int64_t(size), false)) std::abort();
  return 0;
}
