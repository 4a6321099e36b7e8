// Hostile files through ProcessFile with the shipped default rules, each
// beside an ordinary document of about the same size in the same run: the
// CPU time and the peak memory of one call, each call in a process of its
// own so that the peaks do not mix.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "bench/bench.h"
#include "common/common.h"
#include "quillcore.h"
#include "tests/hostile_builder.h"

namespace sifter::bench {
namespace {

namespace fs = std::filesystem;
using common::Bytes;

Bytes exploitLink() {
  auto b = common::ReadWholeFile(std::string(QUILLON_SOURCE_DIR) + "/sifter/linkshell/testdata/cpl_exploit.lnk", 1 << 20);
  if (!b) std::exit(1);
  return *b;
}

}  // namespace

// The exploit link with its LinkInfo padded just beyond the reader's 1 MiB
// window, and to 16 MiB.
QUILLON_BENCH(hostile_padded_link) {
  for (size_t size : {size_t(1 << 20) + 64, size_t(16) << 20}) {
    const std::string tag = size < (2u << 20) ? "1 MiB + 64" : "16 MiB";
    const std::string link = WriteBenchFile("padded.lnk", [&] { return testing::PaddedExploitLink(exploitLink(), size); });
    const std::string doc = WriteBenchFile("ordinary.doc", [&] { return testing::OrdinaryWordDocument(size); });
    MeasureCall("link padded to " + tag, link, 0);
    MeasureCall("ordinary .doc of " + tag, doc, 0);
  }
}

// A 90 KB macro package whose 1,000 directory entries all name one 16 MiB
// member of zeros: its clean, beside the clean of a package of the same
// size with 1,000 members of its own.
QUILLON_BENCH(hostile_shared_zip_members) {
  const std::string shared = WriteBenchFile("shared.docm", [] { return testing::SharedMemberPackage(1000, 16u << 20); });
  const std::string distinct = WriteBenchFile("distinct.docm", [] { return testing::DistinctMemberPackage(1000, 8); });
  MeasureCall("1,000 entries of one member, scan", shared, 0);
  MeasureCall("1,000 entries of one member, clean", shared, 1);
  MeasureCall("1,000 members of their own, scan", distinct, 0);
  MeasureCall("1,000 members of their own, clean", distinct, 1);
}

// A Word document with 10,500 projects: its clean beside its scan, and an
// ordinary document of the same size.
QUILLON_BENCH(hostile_many_projects) {
  const std::string many = WriteBenchFile("many.doc", [] {
    return testing::ManyProjectsWordDocument(10500, testing::DropperSource());
  });
  // The ordinary document carries the same threat, so that it is cleaned too.
  const size_t size = size_t(fs::file_size(many));
  const std::string doc = WriteBenchFile("ordinary.doc", [&] {
    return testing::OrdinaryWordDocument(size, testing::DropperSource());
  });
  MeasureCall("10,500 projects, scan", many, 0);
  MeasureCall("10,500 projects, clean", many, 1);
  MeasureCall("one project, same size, scan", doc, 0);
  MeasureCall("one project, same size, clean", doc, 1);
}

// Module sources that decompress a thousandfold: one module of 64 MiB, and
// 50 projects of such modules, beside ordinary documents of the same size.
QUILLON_BENCH(hostile_source_bomb) {
  struct Case {
    const char* what;
    size_t projects, modules, chunks;
    const char* lines;
  } cases[] = {
      {"one 64 MiB module of short lines", 1, 1, 16384, "x = 1\r\n"},
      {"one 64 MiB module of LF-only lines", 1, 1, 16384, "x = 1\n"},
      {"one 64 MiB module of procedures", 1, 1, 16384, "Sub A()\r\nShell \"a\"\r\nEnd Sub\r\n"},
      {"one 64 MiB module of bytes above 0x7F", 1, 1, 16384, "\x80\x81\x82\r\n"},
      {"50 projects of 64 MiB modules", 50, 1, 16384, "x = 1\r\n"},
  };
  for (const Case& c : cases) {
    const std::string bomb = WriteBenchFile("bomb.doc", [&] {
      return testing::SourceBombDocument(c.projects, c.modules, c.chunks, c.lines);
    });
    const size_t size = size_t(fs::file_size(bomb));
    const std::string doc = WriteBenchFile("ordinary.doc", [&] { return testing::OrdinaryWordDocument(size); });
    MeasureCall(c.what, bomb, 0);
    MeasureCall(std::string("ordinary .doc the size of ") + c.what, doc, 0);
  }
}

}  // namespace sifter::bench
