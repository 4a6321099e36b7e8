// The engine's one way to the file system: what does not depend on the
// platform. The platform's own calls are in posix.cpp (the native build)
// and win32.cpp with wine.cpp or windows.cpp (the Windows build, Win32 calls
// with UTF-16 paths: under Wine, SetCurrentDirectoryW moves only the Windows current
// directory, so C runtime calls with relative paths would miss). Every other
// engine file goes through this layer.
#include <sys/stat.h>

#include <algorithm>

#include "common/common.h"
#include "fileio/fileio.h"
#include "fileio/internal.h"

namespace sifter::common {

std::string SlashPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string File::NotPlaced() const {
  if (isDir_) return "a folder, which no fix acts on";
  if (isSpecial_) return "not a regular file (a FIFO, socket or device), which no fix acts on";
  if (!folder_) return "its folder could not be held, so no fix acts on it";
  return std::string();
}

namespace fileio {

namespace {
NameHook& nameHook() {
  static NameHook hook;
  return hook;
}
}  // namespace

void SetNameHook(NameHook hook) { nameHook() = std::move(hook); }

void AtNameStep(NameStep step, const std::string& name) {
  if (const NameHook& hook = nameHook()) hook(step, name);
}

Error pathError(const char* op, const std::string& path, const std::string& why) {
  return Fail(std::string(op) + " " + path + ": " + why);
}

const char* const kNotRegular = "not a regular file";

Error movedAway(const std::string& path, const EntryFacts& now) {
  const char* there = "another file";
  switch (now.kind) {
    case EntryFacts::kMissing: there = "nothing"; break;
    case EntryFacts::kLink: there = "a symbolic link"; break;
    case EntryFacts::kFolder: there = "a folder"; break;
    case EntryFacts::kSpecial: there = "no regular file"; break;
    case EntryFacts::kFile: break;
  }
  return Fail(path + " no longer leads to the file that was scanned: " + there + " is there now; nothing was changed");
}

std::string tidyPath(const std::string& path) {
  std::string out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string_view part(path.data() + i, j - i);
    if (!part.empty() && part != ".") {
      out += '/';
      out += part;
    }
    i = j + 1;
  }
  return out.empty() ? "/" : out;
}

FolderVersion unixFolderVersion(const struct stat& st) {
  FolderVersion v;
  const int64_t modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  const int64_t changed = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  v.id = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(modified) + ":" +
         std::to_string(changed);
  v.changed = (std::max)(modified, changed);
  return v;
}

}  // namespace fileio

using fileio::kNotRegular;
using fileio::pathError;

bool FileExists(const std::string& path) {
  auto f = File::Open(path);
  return f.ok();
}

Result<Bytes> ReadWholeFile(const std::string& path, int64_t limit) {
  auto f = File::Open(path);
  if (!f) return f.error();
  if ((*f)->IsDirectory()) return pathError("read", path, "is a directory");
  if ((*f)->IsSpecial()) return pathError("read", path, kNotRegular);
  auto size = (*f)->Size();
  if (!size) return size.error();
  if (*size > limit) return pathError("read", path, "file too large");
  Bytes data;
  try {
    data.resize(size_t(*size));
  } catch (const std::bad_alloc&) {
    return pathError("read", path, "out of memory");
  }
  auto n = (*f)->ReadAt(0, data.data(), data.size());
  if (!n) return n.error();
  data.resize(*n);
  return data;
}

Error WriteWholeFile(const std::string& path, ByteView data) {
  auto f = File::Create(path);
  if (!f) return f.error();
  if (Error e = (*f)->WriteAll(data.data(), data.size())) return e;
  return (*f)->Close();
}


}  // namespace sifter::common
