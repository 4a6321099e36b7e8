// Compound files whose directory or dir streams cost a reader far more than
// their size suggests, through ProcessFile with the shipped default rules,
// each scan and clean beside an ordinary document of about the same size in
// the same run: the CPU time and the peak memory of one call, each call in
// a process of its own so that the peaks do not mix.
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
#include "tests/ole_cost_builder.h"

namespace sifter::bench {
namespace {

namespace fs = std::filesystem;
using common::Bytes;

// Each call's figures named by the row and the call.
void measure(const std::string& label, const std::string& path, int mode) {
  MeasureCall(label + (mode == 1 ? ", clean" : ", scan"), path, mode);
}

void both(const std::string& label, const std::string& path) {
  measure(label, path, 0);
  measure(label, path, 1);
}

// An ordinary Word document of about `size` bytes carrying the dropper, so
// that its clean has something to do.
std::string ordinaryDoc(size_t size) {
  return WriteBenchFile("ordinary.doc", [&] { return testing::OrdinaryWordDocument(size, testing::DropperSource()); });
}

// An ordinary Word macro package of about `size` bytes: the dropper's parts
// and one picture of random bytes.
std::string ordinaryDocm(size_t size) {
  return WriteBenchFile("ordinary.docm", [&] { return testing::DistinctMemberPackage(1, size); });
}

}  // namespace

// 14 projects whose dir streams hold 65,535 module records that all name one
// stream (the dir streams share their sectors: a 24 KB .doc).
QUILLON_BENCH(ole_cost_module_records,
              "14 VBA projects of 65,535 dir module records naming one stream") {
  const std::string doc = WriteBenchFile("records.doc", [] { return testing::ManyRecordProjectsDocument(14, 65535); });
  both("14 projects x 65,535 records", doc);
  both("ordinary .doc of that size", ordinaryDoc(size_t(fs::file_size(doc))));
  // Records of the module's name alone: every project's dir stream fits in
  // what one extraction decompresses.
  const std::string tight = WriteBenchFile("short.doc", [] { return testing::ManyRecordProjectsDocument(14, 65535, true); });
  both("14 projects x 65,535 short records", tight);
  both("ordinary .doc of that size", ordinaryDoc(size_t(fs::file_size(tight))));
}

// The same projects nested 28 storages deep under CJK names of 31
// characters, in a .docm's vbaProject.bin.
QUILLON_BENCH(ole_cost_deep_module_records,
              "the same projects 28 storages deep under CJK names, in a .docm's project") {
  const std::string docm = WriteBenchFile("deep.docm", [] {
    return testing::MacroPackageOf(testing::DeepManyRecordProjectBin(14, 28, 65535));
  });
  both("the same 28 deep, CJK names, .docm", docm);
  both("ordinary .docm of that size", ordinaryDocm(size_t(fs::file_size(docm))));
}

// A chain of storages with 30,000 and 150,000 empty streams at its bottom:
// 31 levels (the streams lie deeper than the reader follows), 29, and 30 of
// long CJK names (the deepest streams the reader follows, each path some
// 3 KB of UTF-8).
QUILLON_BENCH(ole_cost_storage_chain,
              "storage chains of 29 to 31 levels over 30,000 and 150,000 streams") {
  struct Case {
    size_t levels, streams;
    const char* what;
    bool cjk = false;  // names of 31 CJK characters, 93 bytes of UTF-8 each
  } cases[] = {
      {31, 30000, "31-level chain, 30,000 streams"},
      {31, 150000, "31-level chain, 150,000 streams"},
      {29, 150000, "29-level chain, 150,000 streams"},
      {30, 150000, "30-level chain of CJK names, 150,000 streams 31 levels deep", true},
  };
  for (const Case& c : cases) {
    const std::string doc = WriteBenchFile("chain.doc", [&] {
      return c.cjk ? testing::StorageChainDocument(c.levels, c.streams, 31, true)
                   : testing::StorageChainDocument(c.levels, c.streams);
    });
    both(c.what, doc);
    both("ordinary .doc of that size", ordinaryDoc(size_t(fs::file_size(doc))));
  }
}

// A .docm whose vbaProject.bin holds 120,000 directory entries.
QUILLON_BENCH(ole_cost_wide_project,
              "a .docm whose vbaProject.bin holds 120,000 directory entries") {
  const std::string docm = WriteBenchFile("wide.docm", [] { return testing::MacroPackageOf(testing::WideProjectBin(120000)); });
  both("120,000 entries in vbaProject.bin", docm);
  both("ordinary .docm of that size", ordinaryDocm(size_t(fs::file_size(docm))));
}

// A .docm whose 15 MB vbaProject.bin holds, inside the project's VBA
// storage, a 29-level chain of CJK names with 118,000 streams at its bottom
// (31 levels below the root, the deepest the reader follows).
QUILLON_BENCH(ole_cost_deep_wide_project,
              "a .docm whose VBA storage holds a 29-level CJK chain over 118,000 streams") {
  const std::string docm =
      WriteBenchFile("deepwide.docm", [] { return testing::MacroPackageOf(testing::DeepWideProjectBin(29, 118000)); });
  both("15 MB vbaProject.bin, deep and wide", docm);
  both("ordinary .docm of that size", ordinaryDocm(size_t(fs::file_size(docm))));
}

// One 15 MB module stream that 65,535 module records name.
QUILLON_BENCH(ole_cost_shared_module,
              "one 15 MB module stream named by 65,535 modules") {
  const std::string doc = WriteBenchFile("shared.doc", [] { return testing::LargeSharedModuleDocument(65535, 15u << 20); });
  both("15 MB module named 65,535 times", doc);
  both("ordinary .doc of that size", ordinaryDoc(size_t(fs::file_size(doc))));
}

// Module sources that fill the extraction's budget with comment lines (of
// 64 bytes, which compress some 11:1) before the dropper's code: 17 modules
// of 1 MiB, then the dropper's module; the dropper's own module with 17 MiB
// of them between its auto-run procedure and its payload. As .doc and .docm.
QUILLON_BENCH(ole_cost_comment_sources,
              "module sources that fill the extraction budget with comment lines before the dropper") {
  for (bool package : {false, true}) {
    const char* kind = package ? ".docm" : ".doc";
    auto made = [package](const Bytes& file) { return package ? testing::MacroPackageOf(file) : file; };
    const std::string modules = WriteBenchFile(std::string("comments") + kind, [&] {
      return made(testing::CommentModulesBeforeDropper(17, 1u << 20, 64, package));
    });
    both(std::string("17 modules of 1 MiB of comment lines, then the dropper's, ") + kind, modules);
    const std::string apart = WriteBenchFile(std::string("apart") + kind, [&] {
      return made(testing::CompressedModulesFile({{"Module1", testing::AutoOpenBehindCommentsSource(17u << 20, 64)}}, package));
    });
    both(std::string("Sub AutoOpen(), 17 MiB of comment lines, then Shell, ") + kind, apart);
  }
  both("ordinary .doc of 1.5 MB", ordinaryDoc(1536u << 10));
}

// Three harmless projects whose modules name one 6 MB stream, then the
// dropper's project, as .doc and .docm.
QUILLON_BENCH(ole_cost_shared_stream_projects,
              "three harmless projects naming one 6 MB stream, then the dropper's project") {
  for (bool package : {false, true}) {
    const char* kind = package ? ".docm" : ".doc";
    const std::string file = WriteBenchFile(std::string("shared") + kind, [&] {
      Bytes f = testing::SharedStreamProjectsFile(3, 6u << 20, package);
      return package ? testing::MacroPackageOf(f) : f;
    });
    both(std::string("3 projects naming one 6 MB stream, then the dropper's, ") + kind, file);
  }
  both("ordinary .doc of 6.3 MB", ordinaryDoc(6600u << 10));
}

}  // namespace sifter::bench
