// Packages whose structure makes a reader pay far more than their size
// (tests/package_cost_builder.h), through ProcessFile with the shipped
// default rules, each beside an ordinary package of about the same size in
// the same run: the CPU time and the peak memory of one scan and one
// clean, each call in a process of its own so that the peaks do not mix.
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
#include "tests/package_cost_builder.h"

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
// the file was found a threat (scan) or cleaned (clean).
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

// A package of about `size` bytes whose members are ordinary: the Word
// macro package with media of its own to fill it.
std::string ordinaryOfSize(const std::string& hostile) {
  const size_t size = size_t(fs::file_size(hostile));
  const size_t members = std::max<size_t>(size / (256 << 10), 1);
  return writeFile("ordinary.docm", [&] { return testing::DistinctMemberPackage(members, size / members); });
}

// The hostile package's scan and clean, then the ordinary one's.
void rows(const std::string& what, const std::string& file, const std::function<Bytes()>& build) {
  const std::string hostile = writeFile(file, build);
  measure(what, hostile, 0);
  measure(what, hostile, 1);
  const std::string ordinary = ordinaryOfSize(hostile);
  measure("ordinary package of that size", ordinary, 0);
  measure("ordinary package of that size", ordinary, 1);
}

}  // namespace

// Part names of one length, each read by a detector.
QUILLON_BENCH(package_many_names) {
  for (size_t n : {5000, 20000})
    rows(std::to_string(n) + " part names of one length", "names.docm", [n] { return testing::ManyNamesPackage(n); });
}

// Auto-run defined names, each naming a hidden sheet of its own.
QUILLON_BENCH(package_autorun_names) {
  for (size_t n : {20000, 100000})
    rows(std::to_string(n) + " auto-run names and sheets", "names.xlsm",
         [n] { return testing::AutoRunNamesWorkbook(n); });
}

// Relationships parts that inflate to 16 MiB each.
QUILLON_BENCH(package_large_relationships) {
  for (size_t n : {1, 20})
    rows(std::to_string(n) + " relationships parts of 16 MiB", "rels.docm",
         [n] { return testing::LargeRelationshipsPackage(n, 16u << 20); });
}

// Macro sheets that inflate to 16 MiB each beside the real one.
QUILLON_BENCH(package_macro_sheets) {
  rows("16 macro sheets of 16 MiB", "sheets.xlsm", [] { return testing::MacroSheetBombWorkbook(16, 16u << 20); });
}

// A directory without its end record behind 650,000 empty local headers.
QUILLON_BENCH(package_repair_walk) {
  rows("650,000 local headers before a directory without end", "walk.docm",
       [] { return testing::NoEndRecordPackage(650000); });
}

// A directory of 440,000 entries.
QUILLON_BENCH(package_many_entries) {
  rows("440,000 directory entries", "entries.docm", [] { return testing::ManyEntriesPackage(440000); });
}

// VBA project parts related by the thousand before the real one.
QUILLON_BENCH(package_many_projects) {
  rows("28,000 project parts", "projects.docm", [] { return testing::ManyProjectPartsPackage(28000); });
}

// An ordinary macro document with many web links, whose relationships part
// the clean writes anew; the larger one also holds a stored 12 MiB picture.
QUILLON_BENCH(package_many_links) {
  rows("macro document with 50,000 web links", "links.docm", [] { return testing::LinkedMacroDocument(50000); });
  rows("macro document with 150,000 web links and a 12 MiB picture", "links.docm",
       [] { return testing::LinkedMacroDocument(150000, 12u << 20); });
}

}  // namespace sifter::bench
