// What the shipped rules cost on the worst input for their patterns: files
// made of nothing but the first bytes of one of their strings, so that
// every few bytes a match is tried and fails, through ProcessFile with the
// default rules, each beside an ordinary file of the same kind and size in
// the same run (CPU time and the peak memory one call added, each call in a
// process of its own); for AutoLISP also ClamAV's clamscan given the same
// rule source on the same file.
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
#include "tests/biff_builder.h"
#include "tests/cfb_builder.h"
#include "tests/hostile_builder.h"

namespace sifter::bench {
namespace {

namespace fs = std::filesystem;
using common::Bytes;

std::string writeFile(const std::string& name, const std::function<Bytes()>& build) {
  const std::string path = ScratchDir() + "/" + name;
  WriteInChild(path, build);
  return path;
}

double cpuSeconds(int who) {
  struct rusage u;
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One ProcessFile call in a child process: its CPU time and the peak memory
// it added to an initialised engine, and whether it found a threat.
void measure(const std::string& label, const std::string& path) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(QUILLON_DIST_DIR) != 0) _exit(1);
    std::free(InitEngine());
    const double before = PeakRssMiB();
    std::string answer;
    std::fflush(stdout);
    int out = dup(1), err = dup(2);
    FILE* null = std::fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    dup2(fileno(null), 2);
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    char* a = ProcessFile(path.c_str(), 0);
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    answer = a;
    std::free(a);
    std::fflush(stdout);
    dup2(out, 1);
    dup2(err, 2);
    std::fclose(null);
    close(out);
    close(err);
    char size[32];
    std::snprintf(size, sizeof size, " (%.1f MiB)", double(fs::file_size(path)) / (1 << 20));
    Report(label + size + " CPU", cpu * 1e3, "ms");
    Report(label + " peak memory added", PeakRssMiB() - before, "MiB");
    Report(label + " detected", answer.find("\"WBGStatus\":2") != std::string::npos ? 1 : 0, "");
    std::fflush(stdout);
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
}

// clamscan given only the rule source of `kind` on one file: its CPU time
// (its start-up included; it reads the file whole, where Quillon matches
// AutoLISP in windows).
void clamscan(const std::string& label, const std::string& kind, const std::string& path) {
  if (Shell("command -v clamscan >/dev/null") != 0) return;
  const std::string db = ScratchDir() + "/clamdb-" + kind;
  fs::create_directories(db);
  fs::copy_file(std::string(QUILLON_SOURCE_DIR) + "/rules/" + kind + ".yar", db + "/" + kind + ".yar",
                fs::copy_options::overwrite_existing);
  const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
  Shell("clamscan --no-summary -d " + db + " " + path + " >/dev/null 2>&1");
  Report(label + ", clamscan, same rules, CPU", (cpuSeconds(RUSAGE_CHILDREN) - cpu0) * 1e3, "ms");
}

// An AutoLISP file (its head has the keywords that make it one) of `size`
// bytes of `unit` repeated.
Bytes autolisp(const std::string& unit, size_t size) {
  std::string text = "(defun c:x () (setq a 1))\n";
  while (text.size() < size) text += unit;
  text.resize(size);
  return Bytes(text.begin(), text.end());
}

// Ordinary AutoLISP: short procedures.
Bytes ordinaryAutolisp(size_t size) {
  return autolisp("(defun c:area (/ a)\n  (setq a (getreal \"Area: \"))\n  (princ (* a 2))\n  (princ))\n", size);
}

}  // namespace

// AutoLISP: the strings' first bytes repeated. Before the AutoLISP rule
// took plain texts only, "(open " and "(princ " repeated cost seconds per
// megabyte.
QUILLON_BENCH(rules_cost_autolisp) {
  struct Case {
    const char* what;
    std::string unit;
    size_t size;
  } cases[] = {
      {"'(open ' repeated", "(open ", 1u << 20},
      {"'(princ ' repeated", "(princ ", 1u << 20},
      {"'(open ' repeated", "(open ", 20u << 20},
      {"'(princ ' repeated", "(princ ", 20u << 20},
      {"'vl-file-copy ' repeated", "vl-file-copy ", 20u << 20},
      {"'doc.' repeated", "doc.", 20u << 20},
      {"'cad.' repeated", "cad.", 20u << 20},
      {"'acaddoc.lsp' repeated", "acaddoc.lsp", 20u << 20},
      {"'(findfile \"acad' repeated", "(findfile \"acad", 20u << 20},
  };
  for (const Case& c : cases) {
    const std::string path = writeFile("worst.lsp", [&] { return autolisp(c.unit, c.size); });
    measure(c.what, path);
    if (c.size > (1u << 20)) clamscan(c.what, "acad", path);
  }
  for (size_t size : {size_t(1) << 20, size_t(20) << 20}) {
    const std::string path = writeFile("ordinary.lsp", [&] { return ordinaryAutolisp(size); });
    measure("ordinary AutoLISP", path);
    if (size > (1u << 20)) clamscan("ordinary AutoLISP", "acad", path);
  }
}

// The VBA rules of the Word and Excel documents (ole2.yar; ooxml.yar has the
// same VBA patterns): a module whose source is 16 MiB (the extraction's
// budget) of one line repeated.
QUILLON_BENCH(rules_cost_vba) {
  struct Case {
    const char* what;
    const char* line;
  } cases[] = {
      {"16 MiB of 'sub autoopen   '", "sub autoopen   "},
      {"16 MiB of 'sub auto'", "sub auto"},
      {"16 MiB of 'shell '", "shell "},
      {"16 MiB of ordinary lines", "    total = total + Cells(1, 1).Value\r\n"},
  };
  for (const Case& c : cases) {
    const std::string path = writeFile("module.doc", [&] { return testing::SourceBombDocument(1, 1, 4096, c.line); });
    measure(c.what, path);
  }
}

// The Excel 4.0 macro-sheet rule on a 20 MiB Workbook stream that declares
// a macro sheet, its records followed by one pair of bytes repeated.
QUILLON_BENCH(rules_cost_excel4) {
  struct Case {
    const char* what;
    Bytes unit;
  } cases[] = {
      {"Workbook of 6E 00 repeated", {0x6E, 0x00}},
      {"Workbook of 85 00 repeated", {0x85, 0x00}},
      {"Workbook of zeros", {0x00, 0x00}},
  };
  for (const Case& c : cases) {
    const std::string path = writeFile("book.xls", [&] {
      Bytes stream = testing::biff::MacroWorkbook({testing::biff::formula(0)});
      while (stream.size() < (20u << 20)) stream.insert(stream.end(), c.unit.begin(), c.unit.end());
      return testing::BuildCfb(testing::CfbNode::Storage("Root Entry", {testing::CfbNode::Stream("Workbook", stream)}));
    });
    measure(c.what, path);
  }
}

}  // namespace sifter::bench
