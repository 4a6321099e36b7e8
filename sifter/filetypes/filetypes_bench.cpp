// Type recognition as a scan does it, per file: open, read the head (at most
// 4096 bytes), GetFileType, and for a ZIP file GetZIPSubType, which reads
// only the package's directory. A folder of plain files against a folder of
// OOXML packages (LibreOffice- and Word-written), warm file cache.
#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "cmem/cmem.h"
#include "fileio/fileio.h"
#include "filetypes/filetypes.h"

namespace sifter::filetypes {
namespace {

constexpr int kFiles = 1000;

// Returns the number of files of the wanted kind; -1 when one failed.
int recognise(const std::vector<std::string>& paths, bool wantPackage) {
  int hits = 0;
  for (const std::string& p : paths) {
    scanclean::CONTEXT ctx;
    auto f = common::File::Open(p);
    if (!f) return -1;
    auto size = (*f)->Size();
    if (!size) return -1;
    ctx.Filename = p;
    ctx.FileSize = *size;
    auto head = cmem::MakeByteSlice(std::min<int64_t>(*size, 4096));
    if (!head) return -1;
    auto n = (*f)->ReadAt(0, head->data(), head->size());
    if (!n) return -1;
    ctx.BaseBuff = std::move(*head);
    ctx.BaseBuffSize = int64_t(*n);
    ctx.Reader = std::move(*f);
    int32_t kind = GetFileType(ctx, true);
    bool package = kind == kKindZIP && GetZIPSubType(ctx) == kZipOOXML;
    if (package == wantPackage) ++hits;
  }
  return hits;
}

void measure(const char* what, const std::vector<std::string>& paths, bool wantPackage) {
  recognise(paths, wantPackage);  // warms the file cache
  int hits = 0;
  double s = bench::Seconds([&] { hits = recognise(paths, wantPackage); });
  if (hits != int(paths.size())) {
    bench::Report(std::string(what) + ": WRONG ANSWERS", hits, "files");
    return;
  }
  bench::Report(std::string(what) + " files/s", double(paths.size()) / s, "files/s");
}

QUILLON_BENCH(FileTypeRecognition,
              "file-type recognition of plain files and of OOXML packages (their directory only)") {
  const std::string dir = bench::ScratchDir();
  std::vector<std::string> plain, packages;
  // Plain files of 2 to 40 KiB: text, and binary that starts like nothing known.
  for (int i = 0; i < kFiles; ++i) {
    std::string body;
    size_t size = 2048 + size_t(i % 20) * 2048;
    body.reserve(size);
    for (size_t k = 0; body.size() < size; ++k)
      body += (i % 2) ? char('a' + (k * 7 + size_t(i)) % 26) : char((k * 131 + size_t(i)) & 0xFF);
    const std::string path = dir + "/plain" + std::to_string(i) + (i % 3 ? ".txt" : ".bin");
    if (common::WriteWholeFile(path, common::View(body))) return;
    plain.push_back(path);
  }
  const std::string src = std::string(QUILLON_SOURCE_DIR) + "/sifter/ooxmlZip/testdata/";
  const char* samples[] = {"libreoffice.docx", "libreoffice.xlsx", "libreoffice.pptx", "office-harmless-clean.docx"};
  std::vector<common::Bytes> bytes;
  for (const char* s : samples) {
    auto b = common::ReadWholeFile(src + s, 1 << 20);
    if (!b) return;
    bytes.push_back(*b);
  }
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = dir + "/package" + std::to_string(i) + ".docx";
    if (common::WriteWholeFile(path, common::View(bytes[size_t(i) % bytes.size()]))) return;
    packages.push_back(path);
  }
  measure("1000 plain files (2-40 KiB)", plain, false);
  measure("1000 OOXML packages (4-24 KiB)", packages, true);
  bench::Report("peak memory", bench::PeakRssMiB(), "MiB");
}

}  // namespace
}  // namespace sifter::filetypes
