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

std::string writeFile(const std::string& name, const std::function<Bytes()>& build) {
  const std::string path = ScratchDir() + "/" + name;
  WriteInChild(path, build);
  return path;
}

double cpuSeconds() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One ProcessFile call on a copy of the file, in a child process: its CPU
// time and the peak memory it added to an initialised engine, and whether
// the file was found (scan) or cleaned (clean).
void measure(const std::string& label, const std::string& path, int mode) {
  const std::string copy = path + ".run";
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(QUILLON_DIST_DIR) != 0) _exit(1);
    std::free(InitEngine());
    const double before = PeakRssMiB();
    std::string answer;
    double cpu = cpuSeconds();
    {
      // The engine's log goes to /dev/null, as it would in the program.
      std::fflush(stdout);
      int out = dup(1), err = dup(2);
      FILE* null = std::fopen("/dev/null", "w");
      dup2(fileno(null), 1);
      dup2(fileno(null), 2);
      char* a = ProcessFile(copy.c_str(), mode);
      answer = a;
      std::free(a);
      std::fflush(stdout);
      dup2(out, 1);
      dup2(err, 2);
      std::fclose(null);
      close(out);
      close(err);
    }
    cpu = cpuSeconds() - cpu;
    char size[32];
    std::snprintf(size, sizeof size, " (%.2f MiB)", double(fs::file_size(path)) / (1 << 20));
    const std::string what = label + (mode == 1 ? ", clean" : ", scan");
    Report(what + size + " CPU", cpu * 1e3, "ms");
    Report(what + " peak memory added", PeakRssMiB() - before, "MiB");
    const bool black = answer.find("\"WBGStatus\":2") != std::string::npos;
    const bool cleaned = answer.find("\"CleanState\":1") != std::string::npos;
    Report(what + (mode == 1 ? " cleaned" : " detected"), mode == 1 ? double(cleaned) : double(black), "");
    std::fflush(stdout);
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  fs::remove(copy);
}

void both(const std::string& label, const std::string& path) {
  measure(label, path, 0);
  measure(label, path, 1);
}

// An ordinary Word document of about `size` bytes carrying the dropper, so
// that its clean has something to do.
std::string ordinaryDoc(size_t size) {
  return writeFile("ordinary.doc", [&] { return testing::OrdinaryWordDocument(size, testing::DropperSource()); });
}

// An ordinary Word macro package of about `size` bytes: the dropper's parts
// and one picture of random bytes.
std::string ordinaryDocm(size_t size) {
  return writeFile("ordinary.docm", [&] { return testing::DistinctMemberPackage(1, size); });
}

}  // namespace

// 14 projects whose dir streams hold 65,535 module records that all name one
// stream (the dir streams share their sectors: a 24 KB .doc).
QUILLON_BENCH(ole_cost_module_records) {
  const std::string doc = writeFile("records.doc", [] { return testing::ManyRecordProjectsDocument(14, 65535); });
  both("14 projects x 65,535 records", doc);
  both("ordinary .doc of that size", ordinaryDoc(size_t(fs::file_size(doc))));
  // Records of the module's name alone: every project's dir stream fits in
  // what one extraction decompresses.
  const std::string tight = writeFile("short.doc", [] { return testing::ManyRecordProjectsDocument(14, 65535, true); });
  both("14 projects x 65,535 short records", tight);
  both("ordinary .doc of that size", ordinaryDoc(size_t(fs::file_size(tight))));
}

// The same projects nested 28 storages deep under CJK names of 31
// characters, in a .docm's vbaProject.bin.
QUILLON_BENCH(ole_cost_deep_module_records) {
  const std::string docm = writeFile("deep.docm", [] {
    return testing::MacroPackageOf(testing::DeepManyRecordProjectBin(14, 28, 65535));
  });
  both("the same 28 deep, CJK names, .docm", docm);
  both("ordinary .docm of that size", ordinaryDocm(size_t(fs::file_size(docm))));
}

// A chain of storages with 30,000 and 150,000 empty streams at its bottom:
// 31 levels (the streams lie deeper than the reader follows) and 29.
QUILLON_BENCH(ole_cost_storage_chain) {
  struct Case {
    size_t levels, streams;
    const char* what;
  } cases[] = {
      {31, 30000, "31-level chain, 30,000 streams"},
      {31, 150000, "31-level chain, 150,000 streams"},
      {29, 150000, "29-level chain, 150,000 streams"},
  };
  for (const Case& c : cases) {
    const std::string doc = writeFile("chain.doc", [&] { return testing::StorageChainDocument(c.levels, c.streams); });
    both(c.what, doc);
    both("ordinary .doc of that size", ordinaryDoc(size_t(fs::file_size(doc))));
  }
}

// A .docm whose vbaProject.bin holds 120,000 directory entries.
QUILLON_BENCH(ole_cost_wide_project) {
  const std::string docm = writeFile("wide.docm", [] { return testing::MacroPackageOf(testing::WideProjectBin(120000)); });
  both("120,000 entries in vbaProject.bin", docm);
  both("ordinary .docm of that size", ordinaryDocm(size_t(fs::file_size(docm))));
}

// One 15 MB module stream that 65,535 module records name.
QUILLON_BENCH(ole_cost_shared_module) {
  const std::string doc = writeFile("shared.doc", [] { return testing::LargeSharedModuleDocument(65535, 15u << 20); });
  both("15 MB module named 65,535 times", doc);
  both("ordinary .doc of that size", ordinaryDoc(size_t(fs::file_size(doc))));
}

}  // namespace sifter::bench
