// One ProcessFile call measured on its own: the harness of the cost
// benchmarks (hostile input, costly compound files, cleans and packages).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench/bench.h"
#include "quillcore.h"

namespace sifter::bench {

namespace fs = std::filesystem;

std::string WriteBenchFile(const std::string& name, const std::function<std::vector<uint8_t>()>& build) {
  const std::string path = ScratchDir() + "/" + name;
  WriteInChild(path, build);
  return path;
}

double CpuSeconds() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void MeasureCall(const std::string& label, const std::string& path, int mode) {
  // The copy keeps the file's extension, by which an AutoLISP source is
  // known ("x.lsp.run" would be scanned as no kind at all).
  const fs::path file(path);
  const std::string copy = (file.parent_path() / (file.stem().string() + ".run" + file.extension().string())).string();
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(QUILLON_DIST_DIR) != 0) _exit(1);
    std::free(InitEngine());
    const double before = PeakRssMiB();
    std::string answer;
    double wall = 0;
    double cpu = CpuSeconds();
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
    cpu = CpuSeconds() - cpu;
    char size[32];
    std::snprintf(size, sizeof size, " (%.2f MiB)", double(fs::file_size(path)) / (1 << 20));
    Report(label + size + " CPU", cpu * 1e3, "ms");
    Report(label + " wall", wall * 1e3, "ms");
    Report(label + " peak memory added", PeakRssMiB() - before, "MiB");
    const bool black = answer.find("\"WBGStatus\":2") != std::string::npos;
    const bool cleaned = answer.find("\"CleanState\":1") != std::string::npos;
    Report(label + (mode == 1 ? " cleaned" : " detected"), mode == 1 ? double(cleaned) : double(black), "");
    // A scan that a budget cut says so instead of "clean".
    if (answer.find("scan incomplete: ") != std::string::npos) Report(label + " scan incomplete", 1, "");
    std::fflush(stdout);
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  fs::remove(copy);
}

}  // namespace sifter::bench
