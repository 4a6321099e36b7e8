// Shell links from arbitrary bytes: the scanner's head plus the rest read
// through a reader, then the control-panel applet test on what was parsed.
// Each input is parsed twice: as the scanner does, and holding only a few
// kilobytes at a time, so that inputs far below the reader's own window
// reach the windows that end inside a link.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "ext_scan_clean/ext_scan_clean.h"
#include "linkshell/linkshell.h"

namespace {

using namespace sifter;

void inspect(const linkshell::SHELLLINK& link) {
  scanclean::CONTEXT ctx;
  (void)ext_scan_clean::ScanShellLink(ctx, &link);
  // Re-run every block parser on every index, as a caller might.
  const linkshell::ExtraData& extra = link.EXTRA_DATA;
  for (size_t i = 0; i <= extra.Blocks.size(); ++i) {
    (void)extra.parseEnvironmentVariableDataBlock(i);
    (void)extra.parseTrackerDataBlock(i);
    (void)extra.parseSpecialFolderDataBlock(i);
    (void)extra.parseIconEnvironmentDataBlock(i);
    (void)extra.parsePropertyStoreDataBlock(i);
    (void)extra.parseKnownFolderDataBlock(i);
    (void)extra.parseVistaAndAboveIDListDataBlock(i);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  common::ByteView all(data, size);
  common::MemoryReaderAt reader(all);
  auto link = linkshell::ParseShellLink(all.first(std::min<size_t>(size, 4096)), reader, int64_t(size));
  if (link) inspect(*link);
  const size_t window = linkshell::kMinLinkHead + size % 4096;
  auto small = linkshell::ParseShellLinkWithin(all.first(std::min(size, window)), reader, int64_t(size),
                                               int64_t(window));
  if (small) inspect(*small);
  return 0;
}
