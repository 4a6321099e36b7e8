// quillscan: development driver for the engine library.
//
// Does what the program does with the engine, from a Linux shell: loads
// libquillcore.so from its own folder by name, looks up InitEngine and
// ProcessFile, makes its folder the current directory, initialises the
// engine once and hands every entry of the given folders to ProcessFile
// (each sub-folder's entries before the sub-folder itself), printing every
// JSON answer on a line of its own. With --fix, threats are acted on (mode 1).
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using InitFn = char* (*)();
using ProcessFn = char* (*)(const char*, int);

ProcessFn gProcess = nullptr;
int gMode = 0;
long gFiles = 0, gThreats = 0;

void hand(const std::string& path) {
  // The answer is printed from the engine's block itself: with memory
  // short, the engine still answers, where a copy could not be made.
  char* answer = gProcess(path.c_str(), gMode);
  std::printf("%s\t%s\n", path.c_str(), answer ? answer : "");
  std::fflush(stdout);
  ++gFiles;
  if (answer && std::strstr(answer, "\"Success\":1,\"WBGStatus\":2,")) ++gThreats;
  std::free(answer);
}

void walk(const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (!d) {
    hand(folder);  // a path that cannot be listed is handed over as a file
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::string full = folder + "/" + n;
    struct stat st;
    if (lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) walk(full);
    hand(full);
  }
}

std::string absolute(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> targets;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fix") == 0) gMode = 1;
    else targets.push_back(absolute(argv[i]));
  }
  if (targets.empty()) {
    std::fprintf(stderr, "usage: quillscan [--fix] FOLDER_OR_FILE...\n");
    return 2;
  }
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return 1;
  self[n] = 0;
  std::string folder(self);
  folder.resize(folder.rfind('/'));

  void* lib = dlopen((folder + "/libquillcore.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  auto init = lib ? reinterpret_cast<InitFn>(dlsym(lib, "InitEngine")) : nullptr;
  gProcess = lib ? reinterpret_cast<ProcessFn>(dlsym(lib, "ProcessFile")) : nullptr;
  if (!init || !gProcess) {
    std::fprintf(stderr, "quillscan: engine library not usable: %s\n", dlerror());
    return 1;
  }
  if (chdir(folder.c_str()) != 0) return 1;
  char* answer = init();
  std::printf("InitEngine\t%s\n", answer ? answer : "");
  std::free(answer);
  for (const std::string& t : targets) {
    struct stat st;
    if (stat(t.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) walk(t);
    else hand(t);
  }
  std::printf("scanned %ld entries, %ld threats\n", gFiles, gThreats);
  return 0;
}
