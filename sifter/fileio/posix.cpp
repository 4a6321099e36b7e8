// The file layer's POSIX half (the native build).
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/common.h"
#include "fileio/fileio.h"
#include "fileio/internal.h"
#include "fileio/unix.h"

namespace sifter::common {

using fileio::folderOf;
using fileio::kNotRegular;
using fileio::movedAway;
using fileio::pathError;
using fileio::tidyPath;
using fileio::unixFolderVersion;

namespace fileio {

// The separator stays with the folder, so folder plus name gives the path back: "a/b.txt" splits
// into "a/" and "b.txt", and "/x" gives "/".
std::string folderOf(const std::string& path) {
  const size_t sep = path.rfind('/');
  return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

}  // namespace fileio


namespace {
// The error number comes in as an argument, taken before a File going out of scope closes its
// descriptor and may change errno.
Error errnoError(const char* op, const std::string& path, int err) {
  return pathError(op, path, std::strerror(err));
}
}  // namespace

File::~File() {
  // -1 stands for no descriptor: a special file told apart before opening, a folder from
  // OpenResolved, or a File already closed.
  if (handle_ != -1) ::close(int(handle_));
}

namespace {
bool regularOrFolder(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode); }
}  // namespace

// Follows links. A special file is no error here: it comes back flagged, Size gives 0 for it and
// ReadAt refuses it, so a caller can still report it by path.
Result<std::unique_ptr<File>> File::Open(const std::string& path) {
  std::unique_ptr<File> f(new File());
  f->path_ = path;
  // Opening a FIFO for reading waits for a writer, and opening a device may
  // act on it: anything but a regular file or a folder is told apart before
  // it is opened, and never opened. O_NONBLOCK covers a file that turns into
  // one between the two looks.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errnoError("open", path, errno);
  if (!regularOrFolder(st)) {
    f->isSpecial_ = true;
    return f;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errnoError("open", path, errno);
  // From here on the File owns the descriptor, and the early returns below close it through the
  // destructor.
  f->handle_ = fd;
  // Asks the descriptor, not the path, so the answer is about the file really opened even if the
  // name has changed hands since the first look.
  if (::fstat(fd, &st) != 0) return errnoError("stat", path, errno);
  if (!regularOrFolder(st)) {
    f->isSpecial_ = true;
    return f;
  }
  f->isDir_ = S_ISDIR(st.st_mode);
  // Reads of a regular file block as they always do.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errnoError("open", path, errno);
  return f;
}

// Empties an existing file and follows a link at the name; CreateNew is the one that refuses both.
// The mode 0666 is narrowed by the process's umask.
Result<std::unique_ptr<File>> File::Create(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errnoError("open", path, errno);
  std::unique_ptr<File> f(new File());
  f->path_ = path;
  f->handle_ = fd;
  return f;
}

// Asks the system at each call, so a file that grew since it was opened shows its present size.
Result<int64_t> File::Size() {
  if (isDir_ || isSpecial_) return int64_t(0);
  struct stat st;
  if (::fstat(int(handle_), &st) != 0) return errnoError("stat", path_, errno);
  return int64_t(st.st_size);
}

// Reads at a given offset without moving the file position. A short read is continued, so a count
// below n means the end of the file was reached: with n = 8, reads of 5 and then 3 bytes give 8.
Result<size_t> File::ReadAt(int64_t offset, uint8_t* buf, size_t n) {
  if (isDir_) return pathError("read", path_, "is a directory");
  if (isSpecial_) return pathError("read", path_, kNotRegular);
  if (offset < 0) return pathError("read", path_, "negative offset");
  size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(int(handle_), buf + done, n - done, off_t(offset + int64_t(done)));
    if (got < 0) {
      // A signal came before any byte was read; the same range is asked for again.
      if (errno == EINTR) continue;
      Error e = errnoError("read", path_, errno);
      NoteInternalFailure(e.text());
      return e;
    }
    if (got == 0) break;
    done += size_t(got);
  }
  return done;
}

// Writes at the file position, so calls in a row follow one another. After a failure, the part
// written before it stays in the file.
Error File::WriteAll(const uint8_t* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t put = ::write(int(handle_), data + done, n - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errnoError("write", path_, errno);
    }
    done += size_t(put);
  }
  return NoError();
}

// Reports a failure the destructor would drop. A second call does nothing.
Error File::Close() {
  if (handle_ == -1) return NoError();
  int rc = ::close(int(handle_));
  // Cleared before the result is looked at: on Linux the descriptor is gone even when close fails,
  // and closing the number again could hit a file opened since.
  handle_ = -1;
  if (rc != 0) return errnoError("close", path_, errno);
  return NoError();
}

// A link to a folder is listed with isDir false, since both d_type and lstat describe the link and
// not its target.
Result<std::vector<DirEntry>> ListDir(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return errnoError("open", path, errno);
  std::vector<DirEntry> out;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    // Some file systems leave the type out of the directory entry, which costs one lstat per name.
    // An entry that cannot be looked at counts as no folder.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st;
      std::string full = path + "/" + name;
      isDir = ::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({name, isDir});
  }
  ::closedir(d);
  // readdir promises no order. Names are compared by bytes, so "B" comes before "a".
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

// Opens an existing file for reading and writing with its contents kept; a missing one is an
// error, not created.
Result<std::unique_ptr<File>> File::OpenForUpdate(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errnoError("open", path, errno);
  std::unique_ptr<File> f(new File());
  f->path_ = path;
  f->handle_ = fd;
  struct stat st;
  if (::fstat(fd, &st) != 0) return errnoError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return pathError("open", path, "not a regular file");
  return f;
}

// O_EXCL makes this fail when the name exists in any form, even as a link that leads nowhere. Mode
// 0600 keeps the new file to its owner.
Result<std::unique_ptr<File>> File::CreateNew(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errnoError("open", path, errno);
  std::unique_ptr<File> f(new File());
  f->path_ = path;
  f->handle_ = fd;
  return f;
}

// Leaves the file position alone, unlike WriteAll. Bytes written before a failure stay.
Error File::WriteAt(int64_t offset, const uint8_t* data, size_t n) {
  if (offset < 0) return pathError("write", path_, "negative offset");
  size_t done = 0;
  while (done < n) {
    ssize_t put = ::pwrite(int(handle_), data + done, n - done, off_t(offset + int64_t(done)));
    if (put < 0) {
      if (errno == EINTR) continue;
      return errnoError("write", path_, errno);
    }
    // Without this, a write that takes nothing would leave done where it is and the loop would not
    // end.
    if (put == 0) return pathError("write", path_, "nothing written");
    done += size_t(put);
  }
  return NoError();
}

// Cuts the file, or extends it with zero bytes when size is past the end.
Error File::Truncate(int64_t size) {
  if (::ftruncate(int(handle_), off_t(size)) != 0) return errnoError("truncate", path_, errno);
  return NoError();
}

// Waits for the system to pass the data on to the device, so a write error that only shows up then
// is reported here.
Error File::Flush() {
  if (::fsync(int(handle_)) != 0) return errnoError("write", path_, errno);
  return NoError();
}

// Removes the name itself: for a link the link goes and its target stays. Descriptors already open
// on the file still work.
Error RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return errnoError("remove", path, errno);
  return NoError();
}

namespace {

// factsOf and IsEngineUser both build their text here, which is what lets owners be compared as
// strings, as in "uid 1000".
std::string ownerText(uid_t uid) { return "uid " + std::to_string(uid); }

// kLink can come out only when st was filled without following links, as lstat and
// AT_SYMLINK_NOFOLLOW do. Device and inode number together identify the file, whatever its name.
EntryFacts factsOf(const struct stat& st) {
  EntryFacts facts;
  facts.kind = S_ISREG(st.st_mode)   ? EntryFacts::kFile
               : S_ISDIR(st.st_mode) ? EntryFacts::kFolder
               : S_ISLNK(st.st_mode) ? EntryFacts::kLink
                                     : EntryFacts::kSpecial;
  facts.volume = uint64_t(st.st_dev);
  facts.index = uint64_t(st.st_ino);
  facts.links = uint32_t(st.st_nlink);
  facts.owner = ownerText(st.st_uid);
  return facts;
}

}  // namespace

// A link is described as a link. A name that is missing or cannot be looked at gives default
// facts, with no error to tell the two apart.
EntryFacts InspectEntry(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return EntryFacts();
  return factsOf(st);
}

// Compares with the effective user, the one whose rights the process acts with.
bool IsEngineUser(const std::string& owner) { return owner == ownerText(::geteuid()); }

// An empty folder means the current one, matching what folderOf gives for a bare name. Links are
// followed here.
FolderVersion InspectFolderVersion(const std::string& folder) {
  struct stat st;
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return FolderVersion();
  return unixFolderVersion(st);
}

Result<File::Identity> File::Identify() {
  struct stat st;
  if (handle_ == -1 || ::fstat(int(handle_), &st) != 0) return errnoError("stat", path_, errno);
  Identity id;
  id.volume = uint64_t(st.st_dev);
  id.index = uint64_t(st.st_ino);
  id.size = int64_t(st.st_size);
  // Whole seconds and the nanosecond part in one number: 2 s and 5 ns give 2000000005.
  id.modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.links = uint32_t(st.st_nlink);
  return id;
}

// Works on the two open descriptors, so a rename of either file in between does not matter; the
// paths go along as text. The original must still be open.
Error File::TakeAttributesOf(File& original, std::vector<std::string>& notKept) {
  return fileio::giveAttributes(int(original.handle_), original.path_, int(handle_), path_, notKept);
}

Error File::TakeOwnerOf(File& original) {
  return fileio::giveOwner(int(original.handle_), original.path_, int(handle_), path_);
}

// For a link to a file, folder and name are those of the target: with "/a/l" leading to "/b/c.txt"
// they are "/b/" and "c.txt". A link to a folder keeps the path as given. A missing name or a
// dangling link gives default facts.
PathFacts InspectPath(const std::string& path) {
  PathFacts facts;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return facts;
  std::string place = path;
  if (S_ISLNK(st.st_mode)) {
    // Overwrites st with the target's facts, so the checks further down judge the target and not
    // the link.
    if (::stat(path.c_str(), &st) != 0) return facts;
    if (S_ISREG(st.st_mode)) {
      // The folder of the link's target, with every link and ".." resolved.
      char* real = ::realpath(path.c_str(), nullptr);
      if (!real) return facts;
      place = real;
      std::free(real);
    }
  }
  if (S_ISDIR(st.st_mode)) {
    facts.kind = PathFacts::kFolder;
    facts.folder = path.empty() || path.back() == '/' ? path : path + "/";
    return facts;
  }
  if (!S_ISREG(st.st_mode)) {
    facts.kind = PathFacts::kSpecial;
    return facts;
  }
  facts.kind = PathFacts::kFile;
  facts.folder = folderOf(place);
  // The folder is a prefix of the path: "docs/a.txt" has the 5 characters "docs/", and the name is
  // the rest.
  facts.name = place.substr(facts.folder.size());
  return facts;
}

// "\" is a character of a name here: a path is taken as written.
std::string WorkingPath(std::string path) { return path; }

// With "/home/x" as the current folder, "a/./b" becomes "/home/x/a/b". The file need not exist. A
// current folder too long for the buffer is an error, not a cut path.
Result<std::string> AbsolutePath(const std::string& path) {
  const std::string& p = path;
  if (!p.empty() && p[0] == '/') return tidyPath(p);
  char buf[4096];
  if (!::getcwd(buf, sizeof(buf))) return errnoError("getwd", path, errno);
  return tidyPath(std::string(buf) + "/" + p);
}

Result<std::string> PathForNativeLibrary(const std::string& path) { return AbsolutePath(path); }

// ---------------------------------------------------------------------------
// Files resolved once, and the folders they lie in.

using fileio::Fd;
using fileio::Resolver;

// Takes over the descriptor. The path must be empty or end in "/", because names are appended to
// it directly.
std::shared_ptr<Folder> Folder::make(intptr_t handle, const std::string& path) {
  std::shared_ptr<Folder> f(new Folder());
  f->handle_ = handle;
  f->path_ = path;
  return f;
}

// Files opened through the folder share ownership of it, so this runs only after the last of them
// has let go.
Folder::~Folder() {
  if (handle_ != -1) ::close(int(handle_));
}

// For an empty path "." is opened but the stored path stays empty, so messages show the bare name.
// O_DIRECTORY refuses anything that is not a folder.
Result<std::shared_ptr<Folder>> Folder::Open(const std::string& path) {
  const std::string dir = path.empty() ? std::string(".") : path;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errnoError("open", path, errno);
  return make(fd, path.empty() || path.back() == '/' ? path : path + "/");
}

// Finds the folder the file really lies in, then looks and opens relative to that folder's
// descriptor, so renaming a folder higher up no longer changes which file is meant. A folder or
// special file comes back flagged, with no descriptor and no held folder.
Result<std::unique_ptr<File>> File::OpenResolved(const std::string& path) {
  std::unique_ptr<File> f(new File());
  f->path_ = path;
  Resolver resolver(path);
  // An absolute path starts from "/": the current folder is not needed.
  const bool absolute = !path.empty() && path[0] == '/';
  Fd here(absolute ? -1 : ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!absolute && here.fd < 0) return errnoError("open", path, errno);
  auto reached = resolver.reach(here.fd, std::string(), path);
  if (!reached) return reached.error();
  // An empty name means the path ended at the folder itself, which is then looked at as ".".
  const char* name = reached->name.empty() ? "." : reached->name.c_str();
  struct stat st;
  // The name should already be resolved, so a link found here has appeared since; it is not
  // followed and ends up flagged as special.
  if (::fstatat(reached->folder.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errnoError("open", path, errno);
  if (S_ISDIR(st.st_mode)) {
    f->isDir_ = true;
    return f;
  }
  // Anything but a regular file or a folder is told apart before it is
  // opened, and never opened (see Open).
  if (!S_ISREG(st.st_mode)) {
    f->isSpecial_ = true;
    return f;
  }
  // O_NOFOLLOW makes the open fail if a link took the name after the look above.
  int fd = ::openat(reached->folder.fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errnoError("open", path, errno);
  f->handle_ = fd;
  if (::fstat(fd, &st) != 0) return errnoError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // Already closed by hand, so the destructor must not close the number again.
    f->handle_ = -1;
    f->isSpecial_ = true;
    return f;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errnoError("open", path, errno);
  // Only past the last error return does the folder's descriptor move into a shared Folder.
  // CheckPlace and RemoveFromPlace depend on it.
  f->folder_ = Folder::make(reached->folder.release(), reached->folderPath);
  f->name_ = reached->name;
  f->unfixable_ = resolver.unfixable;
  fileio::AtNameStep(fileio::NameStep::kOpened, f->name_);
  return f;
}

// The copy has its own descriptor but shares the file position and any flock with the original;
// such a lock ends when the last of them is closed. ReadAt takes explicit offsets, so reads
// through both do not disturb each other.
Result<std::unique_ptr<File>> File::Duplicate() const {
  std::unique_ptr<File> f(new File());
  f->path_ = path_;
  f->isDir_ = isDir_;
  f->isSpecial_ = isSpecial_;
  f->folder_ = folder_;
  f->name_ = name_;
  f->unfixable_ = unfixable_;
  if (handle_ != -1) {
    const int fd = ::fcntl(int(handle_), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return errnoError("open", path_, errno);
    f->handle_ = fd;
  }
  return f;
}

// Compares the file held open with whatever its name in the held folder leads to now. If the file
// was renamed and another put in its place, the open one may be inode 7 and the name inode 9, and
// the answer is movedAway. A missing name ends there too.
Error File::CheckPlace() {
  if (!folder_ || handle_ == -1) return pathError("open", path_, "no folder of the file scanned is held");
  struct stat st;
  if (::fstat(int(handle_), &st) != 0) return errnoError("stat", path_, errno);
  const EntryFacts now = folder_->Inspect(name_);
  if (now.kind == EntryFacts::kFile && now.SameFile(factsOf(st))) return NoError();
  return movedAway(folder_->Path() + name_, now);
}

// The place is checked first, then the name is removed through the held folder. The File stays
// open and readable afterwards. The folder's sync is best effort: its failure is ignored, as the
// name is gone by then.
Error File::RemoveFromPlace() {
  if (Error e = CheckPlace()) return e;
  fileio::AtNameStep(fileio::NameStep::kRemove, name_);
  if (::unlinkat(int(folder_->handle_), name_.c_str(), 0) != 0) return errnoError("remove", path_, errno);
  (void)::fsync(int(folder_->handle_));
  return NoError();
}

// One look relative to the held folder, with links not followed; a failed look gives default
// facts.
EntryFacts Folder::Inspect(const std::string& name) const {
  struct stat st;
  fileio::AtNameStep(fileio::NameStep::kLook, name);
  if (::fstatat(int(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryFacts();
  return factsOf(st);
}

// Takes the facts of an earlier look and opens only that same file. There are three outcomes: an
// open File, an error, or with kHold an empty pointer without error when someone else holds the
// lock, so callers must test the pointer too.
Result<std::unique_ptr<File>> Folder::OpenEntry(const std::string& name, const EntryFacts& facts, File::Access access) {
  const std::string path = path_ + name;
  if (facts.kind != EntryFacts::kFile) return pathError("open", path, kNotRegular);
  const int mode = access == File::Access::kUpdate ? O_RDWR : O_RDONLY;
  fileio::AtNameStep(fileio::NameStep::kOpen, name);
  int fd = ::openat(int(handle_), name.c_str(), mode | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errnoError("open", path, errno);
  std::unique_ptr<File> f(new File());
  f->path_ = path;
  f->handle_ = fd;
  // Keeps the folder open as long as the File. It needs a Folder owned by a shared_ptr, which make
  // provides.
  f->folder_ = shared_from_this();
  f->name_ = name;
  struct stat st;
  if (::fstat(fd, &st) != 0) return errnoError("stat", path, errno);
  // Another file may have taken the name between the look and the open; its facts then differ and
  // it is refused.
  if (!S_ISREG(st.st_mode) || !factsOf(st).SameFile(facts)) return pathError("open", path, "not the file looked at");
  // The lock is advisory: it holds off only those who also call flock. LOCK_NB returns at once
  // instead of waiting.
  if (access == File::Access::kHold && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::unique_ptr<File>();
    return errnoError("lock", path, errno);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errnoError("open", path, errno);
  return f;
}

Result<std::unique_ptr<File>> Folder::CreateNew(const std::string& name) {
  const std::string path = path_ + name;
  fileio::AtNameStep(fileio::NameStep::kMake, name);
  int fd = ::openat(int(handle_), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errnoError("open", path, errno);
  std::unique_ptr<File> f(new File());
  f->path_ = path;
  f->handle_ = fd;
  f->folder_ = shared_from_this();
  f->name_ = name;
  return f;
}

// A lock that cannot be had is an error here, where OpenEntry answers with an empty pointer.
Result<std::unique_ptr<File>> Folder::CreateHeld(const std::string& name) {
  auto f = CreateNew(name);
  if (!f) return f;
  if (::flock(int((*f)->handle_), LOCK_EX | LOCK_NB) != 0) return errnoError("lock", path_ + name, errno);
  return f;
}

// Looks again right before removing, so a name that now leads to another file, a link or nothing
// is refused. Needs no open File, unlike RemoveFromPlace.
Error Folder::RemoveEntry(const std::string& name, const EntryFacts& facts) {
  const EntryFacts now = Inspect(name);
  if (facts.kind != EntryFacts::kFile || now.kind != EntryFacts::kFile || !now.SameFile(facts))
    return pathError("remove", path_ + name, "not the file looked at");
  fileio::AtNameStep(fileio::NameStep::kRemove, name);
  if (::unlinkat(int(handle_), name.c_str(), 0) != 0) return errnoError("remove", path_ + name, errno);
  return NoError();
}

// Does not replace an existing `to`; RenameOver is for that.
Error Folder::Rename(const std::string& from, const std::string& to) {
  const int dir = int(handle_);
  fileio::AtNameStep(fileio::NameStep::kRename, to);
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) != 0) {
    // These two say the file system or the kernel does not know the flag or the call. Other
    // errors, such as an existing `to`, are final.
    if (errno != EINVAL && errno != ENOSYS) return errnoError("rename", path_ + from, errno);
    // linkat also fails when `to` exists, which keeps the no-replace rule. For a moment the file
    // has both names, and it keeps both if the unlink fails.
    if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return errnoError("rename", path_ + from, errno);
    if (::unlinkat(dir, from.c_str(), 0) != 0) return errnoError("rename", path_ + from, errno);
  }
  (void)::fsync(dir);
  return NoError();
}

// Puts the file in the place of `to` in one step, so others see either the old file or the new
// one. The File must come from this very Folder object; one from a second Folder opened on the
// same path is refused.
Error Folder::RenameOver(File& from, const std::string& to) {
  const int dir = int(handle_);
  if (from.folder_.get() != this) return pathError("rename", from.path_, "not a file of this folder");
  fileio::AtNameStep(fileio::NameStep::kRename, to);
  if (::renameat(dir, from.name_.c_str(), dir, to.c_str()) != 0) return errnoError("rename", path_ + to, errno);
  (void)::fsync(dir);
  from.name_ = to;
  // The File is closed on success, and an error from here means the close failed after the rename
  // had already happened.
  return from.Close();
}

}  // namespace sifter::common
