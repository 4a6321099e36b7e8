// quillscan: development driver for the engine library.
//
// Does what the program does with the engine, from a Linux shell: loads
// libquillcore.so from its own folder by name, looks up InitEngine and
// ProcessFile, makes its folder the current directory, initialises the
// engine once and hands every entry of the given folders to ProcessFile
// (each sub-folder's entries before the sub-folder itself), printing every
// JSON answer on a line of its own. With --fix, threats are acted on (mode 1).
//
// The engine is given every path as the user named it: an operand made
// absolute by its text alone, never through its links, so that the engine
// judges each link on the way itself (one of another user's in a shared
// folder leads no fix), and the answers name what the user named. The walk
// lists each folder through a descriptor of it, held open, and opens its
// sub-folders relative to it, so that no depth of names stops it. A folder
// that cannot be listed is a row of its own, a failure with the reason:
// handed to the engine, a folder would answer clean, and what lies below
// it, unread, would seem so too.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
long gFiles = 0, gThreats = 0, gNotRead = 0;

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

// A text as a JSON string's content, as the engine writes its answers
// (bytes beyond ASCII as they are).
std::string jsonText(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out;
}

// The row of a folder that could not be listed, in the form of the
// engine's answer to a file that could not be read.
void notRead(const std::string& path, int err) {
  const std::string why = "open " + path + ": " + std::strerror(err) + "; nothing in it was scanned";
  std::printf("%s\t{\"Success\":0,\"WBGStatus\":0,\"VirusName\":\"\",\"DoAction\":0,\"CleanState\":0,\"Message\":\"%s\"}\n",
              path.c_str(), jsonText(why).c_str());
  std::fflush(stdout);
  ++gNotRead;
}

std::string below(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The entries of the folder held by `dir` (which the walk keeps), sorted;
// false with errno when it cannot be listed.
bool listNames(int dir, std::vector<std::string>& names) {
  const int forList = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (forList < 0) return false;
  DIR* d = ::fdopendir(forList);
  if (!d) {
    const int err = errno;
    ::close(forList);
    errno = err;
    return false;
  }
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) break;
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.emplace_back(e->d_name);
  }
  const int err = errno;
  ::closedir(d);
  errno = err;
  if (err) return false;
  std::sort(names.begin(), names.end());
  return true;
}

// Walks the folder held by `dir`, named `path`, and closes `dir`; false
// when it could not be listed (its row says so).
bool walk(int dir, const std::string& path) {
  std::vector<std::string> names;
  if (!listNames(dir, names)) {
    notRead(path, errno);
    ::close(dir);
    return false;
  }
  for (const std::string& n : names) {
    const std::string full = below(path, n);
    struct stat st;
    if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      // A link put at the name since the look is not followed.
      const int sub = ::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        notRead(full, errno);
        continue;
      }
      if (!walk(sub, full)) continue;
    }
    hand(full);
  }
  ::close(dir);
  return true;
}

// Opens the folder an absolute path names, one name at a time, as the
// kernel would resolve it (links followed, ".." by the folder reached), but
// without the kernel's bound on a path's length; -1 with errno otherwise.
int openFolder(const std::string& path) {
  int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t i = 1;
  while (dir >= 0 && i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string part = path.substr(i, j - i);
    i = j + 1;
    // O_NONBLOCK: a FIFO at the name is not waited for (O_DIRECTORY refuses it).
    const int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    const int err = errno;
    ::close(dir);
    errno = err;
    dir = next;
  }
  return dir;
}

// The operand as an absolute path, by its text: "." parts and doubled
// separators go, ".." parts stay (after a link, ".." leads out of the
// link's target, so dropping it with the name before it could name
// another file). Empty when the current folder has no name.
std::string absolute(const std::string& p) {
  std::string full = p;
  if (p.empty() || p[0] != '/') {
    char* here = ::getcwd(nullptr, 0);
    if (!here) return std::string();
    full = std::string(here) + "/" + p;
    std::free(here);
  }
  std::string out;
  size_t i = 0;
  while (i <= full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    const std::string part = full.substr(i, j - i);
    if (!part.empty() && part != ".") out += "/" + part;
    i = j + 1;
  }
  return out.empty() ? "/" : out;
}

void scanOperand(const std::string& t) {
  const int dir = openFolder(t);
  if (dir >= 0) {
    (void)walk(dir, t);
    return;
  }
  // A file, or nothing of that name: the engine's to answer. A folder that
  // cannot be opened is not a file.
  if (errno == ENOTDIR || errno == ENOENT) hand(t);
  else notRead(t, errno);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> targets;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fix") == 0) {
      gMode = 1;
      continue;
    }
    const std::string t = absolute(argv[i]);
    if (t.empty()) {
      std::fprintf(stderr, "quillscan: the current folder has no name: %s\n", std::strerror(errno));
      return 2;
    }
    targets.push_back(t);
  }
  if (targets.empty()) {
    std::fprintf(stderr, "usage: quillscan [--fix] FOLDER_OR_FILE...\n");
    return 2;
  }
  // The walk holds a descriptor for each folder on the way down.
  struct rlimit files;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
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
  for (const std::string& t : targets) scanOperand(t);
  std::printf("scanned %ld entries, %ld threats, %ld folders not read\n", gFiles, gThreats, gNotRead);
  return 0;
}
