// The file layer under Wine. A Windows path leads to a Unix file, and Wine
// hides what matters about it (links, owners, modes, special files) and
// reaches every name by its whole path again, so a folder is held by the
// Unix descriptor behind it, every name of it is made, renamed and removed
// by the Unix calls relative to that descriptor, and each Windows handle
// the layer uses is tied to the Unix file it must be by device and inode.
#include <windows.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "fileio/fileio.h"
#include "fileio/internal.h"
#include "fileio/unix.h"
#include "fileio/win32.h"

namespace sifter::common {

using namespace fileio;

namespace fileio {

// The Unix path behind a Windows path (Wine's own export), or "" when the
// path lies on no drive that maps a Unix folder. Wine finds it for the exact
// form as for any path handed to NtCreateFile: a name at a time, the name
// itself first, then one that differs in case only.
std::string unixFileName(const std::string& path) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  static ToUnix toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!toUnix || path.empty()) return std::string();
  char* unixPath = toUnix(wz(exact(path)));
  if (!unixPath) return std::string();
  std::string out = unixPath;
  HeapFree(GetProcessHeap(), 0, unixPath);
  return out;
}

// The Windows name of the file a path leads to, every link resolved, from
// its Unix path; "" when there is none.
std::string resolvedWindowsName(const std::string& path) {
  using ToDos = WCHAR*(CDECL*)(const char*);
  static ToDos toDos = reinterpret_cast<ToDos>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  const std::string unixPath = unixFileName(path);
  if (!toDos || unixPath.empty()) return std::string();
  char* real = ::realpath(unixPath.c_str(), nullptr);
  if (!real) return std::string();
  WCHAR* dos = toDos(real);
  std::free(real);
  if (!dos) return std::string();
  std::string out = narrow(dos, lstrlenW(dos));
  HeapFree(GetProcessHeap(), 0, dos);
  return out;
}

// A FIFO, socket or device of the Unix side: Wine shows it without
// attributes and opens it as a pipe or a character device, so its Unix kind
// tells it apart before anything opens it.
bool unixSpecialFile(const std::string& path) {
  const std::string unixPath = unixFileName(path);
  struct stat st;
  return !unixPath.empty() && ::stat(unixPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// Wine follows a Unix link itself, and shows no reparse point for it; the
// Unix path has the name in the letter case the folder stores.
void lookAtUnixName(const std::string& path, bool& atItsName, std::string& stored) {
  struct stat st;
  const std::string unixPath = unixFileName(path);
  if (!unixPath.empty()) {
    atItsName = ::lstat(unixPath.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
    stored = unixPath.substr(unixPath.rfind('/') + 1);
  }
}

}  // namespace fileio

namespace {

// The Unix side of a Windows path, looked at without following a link
// (Wine follows Unix links itself, and shows no reparse point for them):
// false when the path lies on no drive that maps a Unix folder.
bool unixEntryFacts(const std::string& path, struct stat& st, bool& missing) {
  const std::string unixPath = unixFileName(path);
  if (unixPath.empty()) return false;
  missing = ::lstat(unixPath.c_str(), &st) != 0;
  return true;
}

// The Unix facts of an open file, and a Unix descriptor of it to change
// them by: opened by its name in the folder it was found in, without
// following a link there, and checked to be the same file (Wine's file
// index is the inode); else by its Unix path. -1 when there is none.
int unixFdOf(File& f, intptr_t dir, const std::string& name, const std::string& path) {
  auto id = f.Identify();
  if (!id) return -1;
  int fd = -1;
  if (dir != -1) {
    fd = ::openat(int(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } else {
    const std::string unixPath = unixFileName(path);
    if (!unixPath.empty()) fd = ::open(unixPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  }
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_ino) != id->index)) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

// Unix descriptors of an original and of the file to be given what it
// has (each found as unixFdOf finds it), or the error of the one without.
Error unixFdsOf(File& original, intptr_t originalDir, const std::string& originalName, File& file, intptr_t dir,
                const std::string& name, fileio::Fd& from, fileio::Fd& to) {
  from = fileio::Fd(unixFdOf(original, originalDir, originalName, original.Path()));
  to = fileio::Fd(unixFdOf(file, dir, name, file.Path()));
  if (from.fd < 0) return pathError("stat", original.Path(), "no Unix file");
  if (to.fd < 0) return pathError("stat", file.Path(), "no Unix file");
  return NoError();
}

}  // namespace

EntryFacts InspectEntry(const std::string& path) {
  struct stat st;
  bool missing = false;
  if (!unixEntryFacts(path, st, missing)) return windowsEntryFacts(path);
  EntryFacts facts;
  if (missing) return facts;
  facts.kind = S_ISREG(st.st_mode)   ? EntryFacts::kFile
               : S_ISDIR(st.st_mode) ? EntryFacts::kFolder
               : S_ISLNK(st.st_mode) ? EntryFacts::kLink
                                     : EntryFacts::kSpecial;
  if (facts.kind != EntryFacts::kFile) return facts;
  const EntryFacts shown = windowsEntryFacts(path);
  facts.kind = shown.kind;
  facts.volume = shown.volume;
  facts.index = shown.index;
  facts.links = uint32_t(st.st_nlink);
  facts.owner = "uid " + std::to_string(st.st_uid);
  // The file Wine opened must be the Unix file looked at, not one a link
  // put at the name since leads to.
  if (facts.kind == EntryFacts::kFile && facts.index != uint64_t(st.st_ino)) facts.kind = EntryFacts::kSpecial;
  return facts;
}

bool IsEngineUser(const std::string& owner) {
  if (owner.empty()) return false;
  if (owner == "uid " + std::to_string(::geteuid())) return true;
  const std::vector<std::string>& mine = tokenOwners();
  return std::find(mine.begin(), mine.end(), owner) != mine.end();
}

FolderVersion InspectFolderVersion(const std::string& folder) {
  FolderVersion v;
  const std::string named = folder.empty() ? std::string(".") : folder;
  // The Unix folder's times, to the nanosecond.
  const std::string unixPath = unixFileName(named);
  struct stat st;
  if (!unixPath.empty() && ::stat(unixPath.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? unixFolderVersion(st) : v;
  return windowsFolderVersion(named);
}

Error File::TakeAttributesOf(File& original, std::vector<std::string>& notKept) {
  if (Error e = giveWindowsAttributes(h(original.handle_), original.path_, h(handle_), path_)) return e;
  // Under Wine the file is a Unix file too, with an owner, group, mode and
  // extended attributes that the rename would otherwise change or drop
  // (Wine keeps no streams); they are given as natively, through
  // descriptors of the very files, never through a name that may lead
  // elsewhere by now. Wine's own record of the attributes just set
  // (user.DOSATTRIB) is then the original's, as Wine and Samba read it.
  fileio::Fd from, to;
  if (Error e = unixFdsOf(original, original.folder_ ? original.folder_->handle_ : -1, original.name_, *this,
                          folder_ ? folder_->handle_ : -1, name_, from, to))
    return e;
  return fileio::giveAttributes(from.fd, original.path_, to.fd, path_, notKept);
}

Error File::TakeOwnerOf(File& original) {
  if (!unixFileName(original.path_).empty() && !unixFileName(path_).empty()) {
    fileio::Fd from, to;
    if (Error e = unixFdsOf(original, original.folder_ ? original.folder_->handle_ : -1, original.name_, *this,
                            folder_ ? folder_->handle_ : -1, name_, from, to))
      return e;
    return fileio::giveOwner(from.fd, original.path_, to.fd, path_);
  }
  return giveWindowsOwner(h(original.handle_), original.path_, h(handle_), path_,
                          [&](PSID owner, PSID group) { return setOwnerByPath(path_, owner, group); });
}

// Under Wine a folder is held by the Unix descriptor of the Unix folder
// behind it: Wine reaches every name by its whole path again (a delete by
// handle too, when the handle closes), so only the Unix calls relative to
// the descriptor stay in the folder that was found. Wine's file index is
// the Unix inode: a name of the folder leads to a file of ours when the
// inode there is the file's.
namespace {
bool atName(intptr_t dir, const std::string& name, uint64_t index) {
  struct stat st;
  return ::fstatat(int(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         uint64_t(st.st_ino) == index;
}

// Whether a Windows handle has the Unix file `st` describes open: by the
// device and inode of the Unix descriptor Wine keeps behind the handle, or,
// where Wine lends none, by the file index alone (the inode).
bool handleIsUnixFile(HANDLE fh, const struct stat& st) {
  using ToFd = LONG(CDECL*)(HANDLE, unsigned int, int*, unsigned int*);
  static ToFd toFd = reinterpret_cast<ToFd>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_server_handle_to_fd")));
  int fd = -1;
  if (toFd && toFd(fh, 0, &fd, nullptr) == 0 && fd >= 0) {
    struct stat mine;
    const bool same = ::fstat(fd, &mine) == 0 && mine.st_dev == st.st_dev && mine.st_ino == st.st_ino;
    ::close(fd);
    return same;
  }
  BY_HANDLE_FILE_INFORMATION fi;
  return GetFileInformationByHandle(fh, &fi) && ((uint64_t(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow) == st.st_ino;
}

// A file opened by the path of a name of the folder, kept only when the
// name in the folder leads to it.
Result<std::unique_ptr<File>> keptIfAtName(Result<std::unique_ptr<File>> f, intptr_t dir, const std::string& name) {
  if (!f || !*f) return f;
  auto id = (*f)->Identify();
  if (!id) return id.error();
  if (!atName(dir, name, id->index)) return pathError("open", (*f)->Path(), "not the file looked at");
  return f;
}

// A Unix path with its ".." parts taken back lexically: the resolver's
// folder paths have every link resolved already, so each ".." there
// follows a real folder, whose parent it names.
std::string withoutUps(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out = "/";
  for (const std::string& part : parts) out += part + "/";
  return out;
}

// The Windows name of a Unix folder, ending in a separator ("" when Wine
// gives none): "C:\..." on a drive, "\\?\unix\..." on none.
std::string windowsFolderName(const std::string& unixFolder) {
  using ToDos = WCHAR*(CDECL*)(const char*);
  static ToDos toDos = reinterpret_cast<ToDos>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (!toDos) return std::string();
  WCHAR* dos = toDos(withoutUps(unixFolder).c_str());
  if (!dos) return std::string();
  std::string out = narrow(dos, lstrlenW(dos));
  HeapFree(GetProcessHeap(), 0, dos);
  if (!out.empty() && out.back() != '\\') out += '\\';
  return out;
}

// The Windows name of the folder a resolution reached (the Unix folder
// `unixFolder`, held as `held`), by which its names are opened: the path's
// own folder where the path leads there (no link at its last name led
// elsewhere), else the name Wine gives the Unix folder, which has lost the
// trailing dots and spaces of its names; either only while it leads to the
// very folder held ("" otherwise: no fix acts there).
std::string heldFolderName(const std::string& path, int held, const std::string& unixFolder) {
  struct stat mine;
  if (::fstat(held, &mine) != 0) return std::string();
  auto leadsThere = [&](const std::string& windowsFolder) {
    const std::string unixPath = unixFileName(windowsFolder);
    struct stat st;
    return !unixPath.empty() && ::stat(unixPath.c_str(), &st) == 0 && st.st_dev == mine.st_dev &&
           st.st_ino == mine.st_ino;
  };
  const std::string own = shownFolderOf(path);
  if (!own.empty() && leadsThere(own)) return own;
  const std::string named = windowsFolderName(unixFolder);
  return !named.empty() && leadsThere(named) ? named : std::string();
}
}  // namespace

Folder::~Folder() {
  if (handle_ != -1) ::close(int(handle_));
}

Result<std::shared_ptr<Folder>> Folder::Open(const std::string& path) {
  const std::string unixPath = unixFileName(path.empty() ? std::string(".") : path);
  if (unixPath.empty()) return pathError("open", path, "no Unix folder");
  const int fd = ::open(unixPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return pathError("open", path, std::strerror(errno));
  return make(fd, path.empty() || path.back() == '/' || path.back() == '\\' ? path : path + "/");
}

// Under Wine a Windows path leads to a Unix file. Its Unix path is resolved
// once, a name at a time, as natively (every link on the way judged), the
// folder reached is held by its descriptor, and the Windows handle the scan
// reads is tied to the entry reached there by its device and inode. When
// the two differ (a name on the way changed between them), both are taken
// once more; a second difference leaves the file scanned, with no folder
// held and so no fix to act on it, as for a file on no Unix drive.
Result<std::unique_ptr<File>> File::OpenResolved(const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    auto f = Open(path);
    if (!f || (*f)->isDir_ || (*f)->isSpecial_) return f;
    const std::string unixPath = unixFileName(path);
    if (unixPath.empty() || unixPath[0] != '/') return f;
    fileio::Resolver resolver(path);
    auto reached = resolver.reach(-1, std::string(), unixPath);
    if (!reached || reached->name.empty()) return f;
    struct stat st;
    if (::fstatat(reached->folder.fd, reached->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        handleIsUnixFile(h((*f)->handle_), st)) {
      const std::string windowsFolder = heldFolderName(path, reached->folder.fd, reached->folderPath);
      if (windowsFolder.empty()) return f;
      (*f)->folder_ = Folder::make(reached->folder.release(), windowsFolder);
      (*f)->name_ = reached->name;
      (*f)->unfixable_ = resolver.unfixable;
      return f;
    }
    if (attempt == 1) return f;
  }
}

Error File::CheckPlace() {
  if (!folder_ || handle_ == -1) return pathError("open", path_, "no folder of the file scanned is held");
  auto id = Identify();
  if (!id) return id.error();
  if (atName(folder_->handle_, name_, id->index)) return NoError();
  const EntryFacts now = folder_->Inspect(name_);
  return movedAway(folder_->Path() + name_, now);
}

Error File::RemoveFromPlace() {
  if (Error e = CheckPlace()) return e;
  if (::unlinkat(int(folder_->handle_), name_.c_str(), 0) != 0) return pathError("remove", path_, std::strerror(errno));
  (void)::fsync(int(folder_->handle_));
  return NoError();
}

EntryFacts Folder::Inspect(const std::string& name) const {
  EntryFacts facts = InspectEntry(path_ + name);
  // What the path shows must be what lies in the folder held.
  if (facts.kind == EntryFacts::kFile && !atName(handle_, name, facts.index)) facts.kind = EntryFacts::kSpecial;
  return facts;
}

// Wine opens a name only by its whole path: the file opened there is kept
// only when the name in the folder held leads to it.
Result<std::unique_ptr<File>> Folder::OpenEntry(const std::string& name, const EntryFacts& facts, File::Access access) {
  const std::string path = path_ + name;
  if (facts.kind != EntryFacts::kFile) return pathError("open", path, kNotRegular);
  DWORD want = 0, share = 0;
  accessOf(access, want, share);
  HANDLE fh = CreateFileW(wz(exact(path)), want, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (fh == INVALID_HANDLE_VALUE) {
    if (access == File::Access::kHold && GetLastError() == ERROR_SHARING_VIOLATION) return std::unique_ptr<File>();
    return lastError("open", path);
  }
  Result<std::unique_ptr<File>> f = std::unique_ptr<File>(new File());
  (*f)->path_ = path;
  (*f)->handle_ = reinterpret_cast<intptr_t>(fh);
  if (!isEntry(fh, facts)) return pathError("open", path, "not the file looked at");
  f = keptIfAtName(std::move(f), handle_, name);
  if (f && *f) {
    (*f)->folder_ = shared_from_this();
    (*f)->name_ = name;
  }
  return f;
}

namespace {
// A work file made in the held folder itself (never through a link, never
// over anything there), and a Windows handle of it by its path, tied to it
// by device and inode; what was made goes again when the path leads
// elsewhere by now.
Result<intptr_t> madeAtName(intptr_t dir, const std::string& path, const std::string& name, DWORD share) {
  fileio::Fd made(::openat(int(dir), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (made.fd < 0) return pathError("open", path, std::strerror(errno));
  struct stat st;
  if (::fstat(made.fd, &st) != 0) return pathError("stat", path, std::strerror(errno));
  HANDLE fh = CreateFileW(wz(exact(path)), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (fh != INVALID_HANDLE_VALUE && GetFileType(fh) == FILE_TYPE_DISK && handleIsUnixFile(fh, st))
    return reinterpret_cast<intptr_t>(fh);
  const Error failed = fh == INVALID_HANDLE_VALUE ? lastError("open", path) : pathError("open", path, "not the file made");
  if (fh != INVALID_HANDLE_VALUE) CloseHandle(fh);
  if (atName(dir, name, uint64_t(st.st_ino))) (void)::unlinkat(int(dir), name.c_str(), 0);
  return failed;
}
}  // namespace

Result<std::unique_ptr<File>> Folder::CreateNew(const std::string& name) {
  auto fh = madeAtName(handle_, path_ + name, name, 0);
  if (!fh) return fh.error();
  std::unique_ptr<File> f(new File());
  f->path_ = path_ + name;
  f->handle_ = *fh;
  f->folder_ = shared_from_this();
  f->name_ = name;
  return f;
}

Result<std::unique_ptr<File>> Folder::CreateHeld(const std::string& name) {
  // Shared as Windows' CreateHeld shares it: an opening for settling asks for
  // write access without sharing it, which the held file refuses.
  auto fh = madeAtName(handle_, path_ + name, name, FILE_SHARE_READ | FILE_SHARE_DELETE);
  if (!fh) return fh.error();
  std::unique_ptr<File> f(new File());
  f->path_ = path_ + name;
  f->handle_ = *fh;
  f->folder_ = shared_from_this();
  f->name_ = name;
  return f;
}

Error Folder::RemoveEntry(const std::string& name, const EntryFacts& facts) {
  if (facts.kind != EntryFacts::kFile || !atName(handle_, name, facts.index))
    return pathError("remove", path_ + name, "not the file looked at");
  if (::unlinkat(int(handle_), name.c_str(), 0) != 0) return pathError("remove", path_ + name, std::strerror(errno));
  return NoError();
}

Error Folder::Rename(const std::string& from, const std::string& to) {
  const int dir = int(handle_);
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return pathError("rename", path_ + from, std::strerror(errno));
    if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0 || ::unlinkat(dir, from.c_str(), 0) != 0)
      return pathError("rename", path_ + from, std::strerror(errno));
  }
  (void)::fsync(dir);
  return NoError();
}

Error Folder::RenameOver(File& from, const std::string& to) {
  if (from.folder_.get() != this) return pathError("rename", from.path_, "not a file of this folder");
  // Nothing more is written to the new file: its handle goes before the rename.
  if (Error e = from.Close()) return e;
  // A rename over the old file is one step (the Unix rename), and the
  // attributes, owner and mode are the new file's already.
  if (::renameat(int(handle_), from.name_.c_str(), int(handle_), to.c_str()) != 0)
    return pathError("rename", path_ + to, std::strerror(errno));
  (void)::fsync(int(handle_));
  from.name_ = to;
  return NoError();
}


Result<std::string> PathForNativeLibrary(const std::string& path) {
  auto abs = AbsolutePath(path);
  if (!abs) return abs;
  // Winelib: native libraries open files with the Unix C runtime, so they
  // need the Unix path behind the Windows one.
  std::string out = unixFileName(*abs);
  if (out.empty()) return pathError("open", path, "no Unix path for this file");
  return out;
}

}  // namespace sifter::common
