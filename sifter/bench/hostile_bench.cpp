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
// time, its wall time and the peak memory it added to an initialised engine.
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
    double wall;
    {
      // The engine's log goes to /dev/null, as it would in the program.
      std::fflush(stdout);
      int out = dup(1), err = dup(2);
      FILE* null = std::fopen("/dev/null", "w");
      dup2(fileno(null), 1);
      dup2(fileno(null), 2);
      wall = Seconds([&] {
        char* a = ProcessFile(copy.c_str(), mode);
        answer = a;
        std::free(a);
      });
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
    Report(label + size + " CPU", cpu * 1e3, "ms");
    Report(label + " wall", wall * 1e3, "ms");
    Report(label + " peak memory added", PeakRssMiB() - before, "MiB");
    const bool black = answer.find("\"WBGStatus\":2") != std::string::npos;
    const bool cleaned = answer.find("\"CleanState\":1") != std::string::npos;
    Report(label + (mode == 1 ? " cleaned" : " detected"), mode == 1 ? double(cleaned) : double(black), "");
    std::fflush(stdout);
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  fs::remove(copy);
}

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
    const std::string link = writeFile("padded.lnk", [&] { return testing::PaddedExploitLink(exploitLink(), size); });
    const std::string doc = writeFile("ordinary.doc", [&] { return testing::OrdinaryWordDocument(size); });
    measure("link padded to " + tag, link, 0);
    measure("ordinary .doc of " + tag, doc, 0);
  }
}

// A 90 KB macro package whose 1,000 directory entries all name one 16 MiB
// member of zeros: its clean, beside the clean of a package of the same
// size with 1,000 members of its own.
QUILLON_BENCH(hostile_shared_zip_members) {
  const std::string shared = writeFile("shared.docm", [] { return testing::SharedMemberPackage(1000, 16u << 20); });
  const std::string distinct = writeFile("distinct.docm", [] { return testing::DistinctMemberPackage(1000, 8); });
  measure("1,000 entries of one member, scan", shared, 0);
  measure("1,000 entries of one member, clean", shared, 1);
  measure("1,000 members of their own, scan", distinct, 0);
  measure("1,000 members of their own, clean", distinct, 1);
}

// A Word document with 10,500 projects: its clean beside its scan, and an
// ordinary document of the same size.
QUILLON_BENCH(hostile_many_projects) {
  const std::string many = writeFile("many.doc", [] {
    return testing::ManyProjectsWordDocument(10500, testing::DropperSource());
  });
  // The ordinary document carries the same threat, so that it is cleaned too.
  const size_t size = size_t(fs::file_size(many));
  const std::string doc = writeFile("ordinary.doc", [&] {
    return testing::OrdinaryWordDocument(size, testing::DropperSource());
  });
  measure("10,500 projects, scan", many, 0);
  measure("10,500 projects, clean", many, 1);
  measure("one project, same size, scan", doc, 0);
  measure("one project, same size, clean", doc, 1);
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
    const std::string bomb = writeFile("bomb.doc", [&] {
      return testing::SourceBombDocument(c.projects, c.modules, c.chunks, c.lines);
    });
    const size_t size = size_t(fs::file_size(bomb));
    const std::string doc = writeFile("ordinary.doc", [&] { return testing::OrdinaryWordDocument(size); });
    measure(c.what, bomb, 0);
    measure(std::string("ordinary .doc the size of ") + c.what, doc, 0);
  }
}

}  // namespace sifter::bench
