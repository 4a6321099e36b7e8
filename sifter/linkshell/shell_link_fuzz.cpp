// Shell links from arbitrary bytes: the scanner's head plus the rest read
// through a reader, then the control-panel applet test on what was parsed.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ext_scan_clean/ext_scan_clean.h"
#include "linkshell/linkshell.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sifter;
  common::ByteView all(data, size);
  common::MemoryReaderAt reader(all);
  auto link = linkshell::ParseShellLink(all.first(std::min<size_t>(size, 4096)), reader, int64_t(size));
  if (!link) return 0;
  scanclean::CONTEXT ctx;
  (void)ext_scan_clean::ScanShellLink(ctx, &*link);
  // Re-run every block parser on every index, as a caller might.
  const linkshell::ExtraData& extra = link->EXTRA_DATA;
  for (size_t i = 0; i <= extra.Blocks.size(); ++i) {
    (void)extra.parseEnvironmentVariableDataBlock(i);
    (void)extra.parseTrackerDataBlock(i);
    (void)extra.parseSpecialFolderDataBlock(i);
    (void)extra.parseIconEnvironmentDataBlock(i);
    (void)extra.parsePropertyStoreDataBlock(i);
    (void)extra.parseKnownFolderDataBlock(i);
    (void)extra.parseVistaAndAboveIDListDataBlock(i);
  }
  return 0;
}
