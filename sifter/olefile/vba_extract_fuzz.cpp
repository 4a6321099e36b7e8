// Extracts and merges the VBA projects of a compound file, from its head and
// the file behind it as the scanner does, or from the whole file as the
// Open XML reader hands over vbaProject.bin.
//
// The extraction's budgets are the engine's, scaled to the input: the
// engine lets even a small file decompress a megabyte of source (a floor
// that keeps small documents whole), which under the sanitizers costs a
// fifth of a second; here a small input may decompress about its own size,
// so every input costs what its size does and the budgets' ends are reached
// as often as the rest.
#include <cstdint>

#include "olefile/olefile.h"

using namespace sifter;
using namespace sifter::olefile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes whole(data, data + size);
  Bytes head(data, data + std::min<size_t>(size, 4096));
  common::MemoryReaderAt reader(common::ByteView(data, size));
  auto f = size % 2 ? NewOLEFile(whole, nullptr, int64_t(size), false)
                    : NewOLEFile(head, &reader, int64_t(size), false);
  if (!f) return 0;
  VBAEXTRACTBUDGET budget = VBAExtractBudgetFor(int64_t(size));
  budget.StreamBytes = budget.StreamBudget = std::min(budget.StreamBudget, 2 * int64_t(size) + (64 << 10));
  budget.SourceBytes = budget.SourceBudget = std::min(budget.SourceBudget, int64_t(size) + (4 << 10));
  budget.WorkBytes = budget.WorkBudget = kVBAWorkPerSourceByte * budget.SourceBudget;
  auto map = ExtractAllVBAMacros(*f, true, budget);
  if (!map) return 0;
  for (const auto& [path, project] : *map) {
    std::string merged = MergeMacrosCode(project.VBAModules);
    for (const VBAMODULE& m : project.VBAModules) (void)GetVBAMacroAttributeCode(m.Code, m.Type);
    (void)merged;
  }
  return 0;
}
