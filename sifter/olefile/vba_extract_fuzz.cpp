// Extracts and merges the VBA projects of a compound file, from its head and
// the file behind it as the scanner does, or from the whole file as the
// Open XML reader hands over vbaProject.bin.
#include <cstdint>

#include "olefile/olefile.h"

using namespace sifter;
using namespace sifter::olefile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes whole(data, data + size);
  Bytes head(data, data + std::min<size_t>(size, 4096));
  common::MemoryReaderAt reader(common::ByteView(data, size));
  auto f = size % 2 ? NewOLEFile(whole, nullptr, int64_t(size), true)
                    : NewOLEFile(head, &reader, int64_t(size), true);
  if (!f) return 0;
  for (const auto& [path, project] : f->VBAMacrosMap) {
    std::string merged = MergeMacrosCode(project.VBAModules);
    for (const VBAMODULE& m : project.VBAModules) (void)GetVBAMacroAttributeCode(m.Code, m.Type);
    (void)merged;
  }
  return 0;
}
