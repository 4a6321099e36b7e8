// Runs the registered benchmarks: all of them, or those whose names contain
// one of the arguments; `--list` prints each one's name and purpose instead.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench.h"

namespace sifter::bench {
namespace {

// Collects benchmarks while static objects are constructed, then main picks entries by name and
// forks a child for each one in turn. The child sets the current name that Report prints, runs the
// function and removes the scratch folder, so these globals stay untouched in the parent. The
// parent waits for each child before starting the next and turns a signal or a nonzero status into
// a failure count, which decides the exit code.
struct Entry {
  const char* name;
  const char* purpose;
  BenchFn fn;
};

// A static inside the function is built on first use, so registrars in other source files can add
// entries whatever order the files are initialised in.
std::vector<Entry>& registry() {
  static std::vector<Entry> r;
  return r;
}

const char* gCurrent = "";
std::string gScratch;

}  // namespace

Registrar::Registrar(const char* name, const char* purpose, BenchFn fn) {
  registry().push_back({name, purpose, fn});
}

void Report(const std::string& what, double value, const std::string& unit) {
  std::printf("%-28s %-44s %12.2f %s\n", gCurrent, what.c_str(), value, unit.c_str());
  std::fflush(stdout);
}

double Seconds(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double PeakRssMiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    // The kernel gives this figure in kB after a six-character label; 204800 kB comes out as 200
    // MiB.
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

std::string ScratchDir() {
  if (gScratch.empty()) {
    char tmpl[] = "/tmp/quillon-bench-XXXXXX";
    // mkdtemp replaces the X characters in place, so the template has to be a writable array.
    gScratch = mkdtemp(tmpl);
  }
  return gScratch;
}

int Shell(const std::string& command) {
  int st = std::system(command.c_str());
  // A command ended by a signal has no exit status and gives -1.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

void WriteInChild(const std::string& path, const std::function<std::vector<uint8_t>()>& build) {
  // Text still buffered at the fork would be copied into the child as well.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    const std::vector<uint8_t> bytes = build();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    _exit(out.good() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "building %s failed\n", path.c_str());
    std::exit(1);
  }
}

namespace {

// Every benchmark's name and purpose, in the order they run; one registered
// without a purpose fails the listing, so that none goes unexplained.
int list() {
  int missing = 0;
  for (const Entry& e : registry()) {
    std::printf("%-44s %s\n", e.name, *e.purpose ? e.purpose : "(no purpose given)");
    if (!*e.purpose) ++missing;
  }
  if (missing) std::fprintf(stderr, "%d benchmark(s) registered without a purpose\n", missing);
  return missing ? 1 : 0;
}

}  // namespace

}  // namespace sifter::bench

int main(int argc, char** argv) {
  using namespace sifter::bench;
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) return list();
  int failures = 0;
  for (const Entry& e : registry()) {
    bool wanted = argc < 2;
    // Arguments are alternatives: one substring match is enough to select a benchmark.
    for (int i = 1; i < argc; ++i) wanted |= std::strstr(e.name, argv[i]) != nullptr;
    if (!wanted) continue;
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      gCurrent = e.name;
      e.fn();
      if (!gScratch.empty()) std::filesystem::remove_all(gScratch);
      // _exit does not flush stdio buffers, so pending output must be written out first.
      std::fflush(stdout);
      _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      std::printf("%-28s FAILED\n", e.name);
      ++failures;
    }
  }
  return failures ? 1 : 0;
}
