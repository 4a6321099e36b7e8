// Fuzz target: the kind of a file whose head is the input, under one of a
// few names (so the AutoLISP test runs too); a head with the ZIP signature is
// also written to a file and its subtype asked for, which reads it with the
// ZIP package reader from the open file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fileio/fileio.h"
#include "filetypes/filetypes.h"

using namespace sifter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string zipPath = "/tmp/quillon-filetype-fuzz-" + std::to_string(getpid()) + ".zip";
  static const char* const kNames[] = {"/tmp/a.lsp", "/tmp/B.MNL", "/tmp/c.doc", "/tmp/d.lsp.bak"};
  scanclean::CONTEXT ctx;
  ctx.Filename = kNames[size ? data[size - 1] % 4 : 0];
  ctx.FileSize = int64_t(size);
  size_t head = size < 4096 ? size : 4096;
  auto slice = cmem::MakeByteSlice(int64_t(head));
  if (!slice) return 0;
  if (head) std::memcpy(slice->data(), data, head);
  ctx.BaseBuff = std::move(*slice);
  ctx.BaseBuffSize = int64_t(head);
  if (filetypes::GetFileType(ctx, true) == filetypes::kKindZIP) {
    if (common::WriteWholeFile(zipPath, common::ByteView(data, size))) return 0;
    ctx.Filename = zipPath;
    auto opened = common::File::Open(zipPath);
    if (opened) {
      ctx.Reader = std::move(*opened);
      (void)filetypes::GetZIPSubType(ctx);
    }
    common::RemoveFile(zipPath);
  }
  return 0;
}
