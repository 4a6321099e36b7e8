// Cleans that used to cost far more than the file, through ProcessFile with
// the shipped default rules, each beside an ordinary document of about the
// same size in the same run: the CPU time and the peak memory of one call
// (its scan and, for the clean, the clean and the scan of the result), each
// call in a process of its own so that the peaks do not mix.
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
#include "tests/clean_cost_builder.h"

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
// time and the peak memory it added to an initialised engine, and whether it
// found (scan) or cleaned (clean) the threat.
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
    std::fflush(stdout);
    // The engine's log goes to /dev/null, as it would in the program.
    int out = dup(1), err = dup(2);
    FILE* null = std::fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    dup2(fileno(null), 2);
    double cpu = cpuSeconds();
    char* a = ProcessFile(copy.c_str(), mode);
    cpu = cpuSeconds() - cpu;
    answer = a;
    std::free(a);
    std::fflush(stdout);
    dup2(out, 1);
    dup2(err, 2);
    std::fclose(null);
    close(out);
    close(err);
    char size[32];
    std::snprintf(size, sizeof size, " (%.2f MiB)", double(fs::file_size(path)) / (1 << 20));
    Report(label + size + " CPU", cpu * 1e3, "ms");
    Report(label + " peak memory added", PeakRssMiB() - before, "MiB");
    if (mode == 1) Report(label + " cleaned", answer.find("\"CleanState\":1") != std::string::npos ? 1 : 0, "");
    else Report(label + " detected", answer.find("\"WBGStatus\":2") != std::string::npos ? 1 : 0, "");
    std::fflush(stdout);
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  fs::remove(copy);
}

void scanAndClean(const std::string& label, const std::string& path) {
  measure(label + ", scan", path, 0);
  measure(label + ", clean", path, 1);
}

}  // namespace

// 100 (and 1,000) macro-sheet records that all name one macro sheet of
// 1,000,000 FORMULA records, one of them calling EXEC.
QUILLON_BENCH(clean_cost_shared_macro_sheet) {
  for (size_t sheets : {size_t(100), size_t(1000)}) {
    const std::string book = writeFile("shared.xls", [&] { return testing::SharedMacroSheetWorkbook(sheets, 1000000); });
    scanAndClean(std::to_string(sheets) + " sheet records naming one sheet of 1,000,000 formulas", book);
  }
  const std::string book = writeFile("shared.xls", [&] { return testing::SharedMacroSheetWorkbook(100, 1000000); });
  const size_t size = size_t(fs::file_size(book));
  const std::string plain = writeFile("ordinary.xls", [&] { return testing::OrdinaryMacroSheetWorkbook(size); });
  scanAndClean("ordinary .xls with one macro sheet, same size", plain);
}

// A macro package with 100 members of 16 MiB of zeros, each its own.
QUILLON_BENCH(clean_cost_zero_members) {
  const std::string pkg = writeFile("zeros.docm", [] { return testing::ZeroMembersPackage(100, 16u << 20); });
  const size_t size = size_t(fs::file_size(pkg));
  const std::string plain =
      writeFile("ordinary.docm", [&] { return testing::DistinctMemberPackage(100, size / 100); });
  scanAndClean("100 members of 16 MiB of zeros", pkg);
  scanAndClean("100 members of their own, same size", plain);
}

// Workbooks with thousands of projects at their root, and one with 1,000
// projects and a 15 MB Workbook stream.
QUILLON_BENCH(clean_cost_many_projects) {
  const std::string code = testing::WorkbookDropperSource();
  for (size_t n : {size_t(1000), size_t(2000), size_t(4000), size_t(8000)}) {
    const std::string book = writeFile("many.xls", [&] { return testing::ManyProjectsWorkbook(n, code); });
    scanAndClean(std::to_string(n) + " projects at the root", book);
    if (n == 8000) {
      const size_t size = size_t(fs::file_size(book));
      const std::string plain = writeFile("ordinary.xls", [&] { return testing::ManyProjectsWorkbook(0, code, size); });
      scanAndClean("one project, same size", plain);
    }
  }
  const std::string big = writeFile("big.xls", [&] { return testing::ManyProjectsWorkbook(1000, code, 15u << 20); });
  const size_t size = size_t(fs::file_size(big));
  const std::string plain = writeFile("ordinary.xls", [&] { return testing::ManyProjectsWorkbook(0, code, size); });
  scanAndClean("1,000 projects and a 15 MB Workbook stream", big);
  scanAndClean("one project, same size", plain);
}

// A Word document with 150,000 empty streams at its root.
QUILLON_BENCH(clean_cost_empty_streams) {
  const std::string doc = writeFile("empty.doc", [] {
    return testing::EmptyStreamsWordDocument(150000, testing::DropperSource());
  });
  const size_t size = size_t(fs::file_size(doc));
  const std::string plain =
      writeFile("ordinary.doc", [&] { return testing::OrdinaryWordDocument(size, testing::DropperSource()); });
  scanAndClean("150,000 empty streams at the root", doc);
  scanAndClean("one project, same size", plain);
}

}  // namespace sifter::bench
