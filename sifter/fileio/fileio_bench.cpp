// The resolution a scan starts with: File::OpenResolved of a file 5 and 20
// folders deep, without a link on the way and with one at the first
// folder, warm file cache. Every folder on a link-free way costs the kernel
// one call in all where it can resolve without links; from a link on, a
// name at a time.
#include <unistd.h>

#include <string>

#include "bench/bench.h"
#include "fileio/fileio.h"

namespace sifter::common {
namespace {

constexpr int kOpens = 20000;

void resolveDeep(const std::string& label, int depth, bool link) {
  const std::string root = bench::ScratchDir() + "/" + label;
  std::string folder = root + "/real";
  for (int i = 0; i < depth; ++i) folder += "/f" + std::to_string(i);
  bench::Shell("mkdir -p '" + folder + "' && echo resolved > '" + folder + "/doc.lsp'");
  std::string path = folder + "/doc.lsp";
  if (link) {
    (void)::symlink((root + "/real").c_str(), (root + "/link").c_str());
    path = root + "/link" + path.substr((root + "/real").size());
  }
  int failed = 0;
  const double s = bench::Seconds([&] {
    for (int i = 0; i < kOpens; ++i)
      if (!File::OpenResolved(path)) ++failed;
  });
  bench::Report(label + " opens/s", failed ? 0 : kOpens / s, "opens/s");
}

QUILLON_BENCH(fileio_resolve_deep, "File::OpenResolved of a file 5 and 20 folders deep, with and without a link") {
  resolveDeep("depth 5", 5, false);
  resolveDeep("depth 20", 20, false);
  resolveDeep("depth 20, a link first", 20, true);
}

}  // namespace
}  // namespace sifter::common
