// Cleans a compound file as the clean step does: the whole file parsed with
// its VBA map, then the built-in Word and Excel programs (CleanAllMacros)
// run on it, and Word's removal on its own (its program refuses a file that
// is not a Word document), each followed by the check that the edits kept
// the file's streams. Every edit must stay inside the file's bytes and
// leave their length as it was; ASan watches the copy's bounds.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "olefile/olefile.h"
#include "virtual_machine/virtual_machine.h"

using namespace sifter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const common::Bytes kPrograms[] = {
      {0x30, 0xFD, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00},  // doc CleanAllMacros 1
      {0x20, 0xFD, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00},  // xls CleanAllMacros 1
  };
  for (size_t run = 0; run <= 2; ++run) {
    // A block of exactly the file's size, so that any write past it is caught.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    std::copy(data, data + size, copy.get());
    std::span<uint8_t> whole(copy.get(), size);
    auto ole = olefile::NewOLEFile(whole, nullptr, int64_t(size), true);
    if (!ole) return 0;
    if (run < 2) {
      common::ByteReader reader{common::View(kPrograms[run])};
      (void)virtual_machine::ExecOLECleanScript(virtual_machine::ParseOpCode(reader), &*ole);
    } else {
      (void)ole->DocCleanAllVBADirectories();
    }
    (void)ole->CheckStreamsKept();
    if (ole->Data.data() != copy.get() || ole->Data.size() != size) std::abort();
    // A file that could be read before its clean can be read after it.
    if (!olefile::NewOLEFile(whole, nullptr, int64_t(size), true)) std::abort();
  }
  return 0;
}
