// The name-at-a-time resolution of unix.h (the native build and the
// Wine build; a plain Windows build has no Unix side).
#if !defined(_WIN32) || defined(__WINE__)
#include "fileio/unix.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "fileio/internal.h"

namespace sifter::common::fileio {

namespace {
constexpr int kMaxLinks = 40;

// Whether the kernel has openat2 (Linux 5.6 on); false once it said it has
// not, so that an older kernel costs one call per process.
std::atomic<bool> haveOpenat2{true};

// The folder a path of folders leads to from `dir` when no name on the way
// is a symbolic link, opened in one call (openat2 refuses every link, so
// what it opens is what the name-at-a-time walk would reach); -1 when there
// is a link on the way or the kernel cannot tell (errno says which).
int openWithoutLinks(int dir, const std::string& path) {
#ifdef SYS_openat2
  if (!haveOpenat2.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  struct open_how how {};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) haveOpenat2.store(false, std::memory_order_relaxed);
  return int(fd);
#else
  (void)dir;
  (void)path;
  errno = ENOSYS;
  return -1;
#endif
}
}  // namespace

Error Resolver::fail(int err) { return pathError("open", original_, std::strerror(err)); }

Result<Fd> Resolver::openFolder(int at, const std::string& atPath, const std::string& path, std::string& reachedPath) {
  Fd dir;
  std::string dirPath;
  if (!path.empty() && path[0] == '/') {
    dir = Fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    dirPath = "/";
  } else {
    dir = Fd(::fcntl(at, F_DUPFD_CLOEXEC, 0));
    dirPath = atPath;
  }
  if (dir.fd < 0) return fail(errno);
  // The rest of the path is opened in one call while no link lies on it;
  // the walk below goes a name at a time from the first link on, and tries
  // the one call again for what lies beyond each link it followed. Where
  // the call fails for any other reason, the walk finds out what it was.
  bool whole = true;
  size_t i = 0;
  while (i < path.size()) {
    if (whole) {
      whole = false;
      std::string rest, restPath;
      for (size_t k = i; k < path.size();) {
        size_t e = path.find('/', k);
        if (e == std::string::npos) e = path.size();
        const std::string part = path.substr(k, e - k);
        k = e + 1;
        if (part.empty() || part == ".") continue;
        rest += (rest.empty() ? "" : "/") + part;
        restPath += part + "/";
      }
      if (rest.empty()) break;
      Fd there(openWithoutLinks(dir.fd, rest));
      if (there.fd >= 0) {
        dir = std::move(there);
        dirPath += restPath;
        break;
      }
    }
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    const int hopsBefore = hops_;
    auto next = step(dir.fd, dirPath, part, dirPath);
    if (!next) return next.error();
    dir = std::move(*next);
    whole = hops_ != hopsBefore;
  }
  reachedPath = dirPath;
  return dir;
}

Result<Reached> Resolver::reach(int at, const std::string& atPath, const std::string& path) {
  const size_t sep = path.rfind('/');
  const std::string folderPart = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
  const std::string last = sep == std::string::npos ? path : path.substr(sep + 1);
  Reached r;
  auto dir = openFolder(at, atPath, folderPart, r.folderPath);
  if (!dir) return dir.error();
  r.folder = std::move(*dir);
  r.name = last;
  if (last.empty() || last == "." || last == "..") return r;
  for (int tries = 0;; ++tries) {
    struct stat link;
    if (::fstatat(r.folder.fd, last.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) return r;  // missing: the caller says so
    if (!S_ISLNK(link.st_mode)) return r;
    auto text = readLink(r.folder.fd, last, link);
    if (!text) {
      if (tries < 3) continue;  // the name changed under the look: again
      return text.error();
    }
    if (++hops_ > kMaxLinks) return fail(ELOOP);
    auto target = reach(r.folder.fd, r.folderPath, *text);
    if (!target) return target.error();
    struct stat st;
    if (::fstatat(target->folder.fd, target->name.empty() ? "." : target->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      judge(link, st);
    return target;
  }
}

Result<std::string> Resolver::readLink(int dir, const std::string& name, const struct stat& link) {
  std::vector<char> buf(size_t(link.st_size > 0 ? link.st_size : PATH_MAX) + 2);
  const ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
  if (n < 0 || size_t(n) >= buf.size()) return fail(n < 0 ? errno : ENAMETOOLONG);
  // The link read must be the link looked at.
  struct stat again;
  if (::fstatat(dir, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || again.st_ino != link.st_ino ||
      again.st_dev != link.st_dev)
    return fail(EAGAIN);
  return std::string(buf.data(), size_t(n));
}

void Resolver::judge(const struct stat& link, const struct stat& target) {
  if (link.st_uid == ::geteuid() || link.st_uid == target.st_uid || !unfixable.empty()) return;
  unfixable = "reached through a symbolic link of another user (uid " + std::to_string(link.st_uid) +
              ") than the file's owner (uid " + std::to_string(target.st_uid) + ")";
}

// The folder `part` names in `dir`, a link there followed.
Result<Fd> Resolver::step(int dir, const std::string& dirPath, const std::string& part, std::string& reachedPath) {
  if (part == "..") {
    Fd up(::openat(dir, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (up.fd < 0) return fail(errno);
    reachedPath = dirPath + "../";
    return up;
  }
  for (int tries = 0;; ++tries) {
    struct stat st;
    if (::fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
    if (S_ISLNK(st.st_mode)) {
      auto text = readLink(dir, part, st);
      if (!text) {
        if (tries < 3) continue;
        return text.error();
      }
      if (++hops_ > kMaxLinks) return fail(ELOOP);
      auto target = reach(dir, dirPath, *text);
      if (!target) return target.error();
      const char* name = target->name.empty() ? "." : target->name.c_str();
      Fd next(::openat(target->folder.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.fd < 0) return fail(errno);
      struct stat to;
      if (::fstat(next.fd, &to) == 0) judge(st, to);
      reachedPath = target->folderPath + target->name + "/";
      return next;
    }
    if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    Fd next(::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) {
      // A link or another file put at the name since the look: again.
      if ((errno == ELOOP || errno == ENOTDIR) && tries < 3) continue;
      return fail(errno);
    }
    reachedPath = dirPath + part + "/";
    return next;
  }
}

namespace {

Error errnoError(const char* op, const std::string& path, int err) { return pathError(op, path, std::strerror(err)); }

// Whether an extended attribute decides who may reach the file: an access
// list (system.posix_acl_access, an NFSv4 list) or a security label
// (security.selinux, Smack's, AppArmor's). A capability (security.capability)
// does not: it grants a program privileges when it runs, so a file without
// it is open to no one more.
bool decidesAccess(const std::string& name) {
  return StartsWith(name, "system.") || (StartsWith(name, "security.") && name != "security.capability");
}

// The names of a file's extended attributes (none where the file system
// keeps none).
Result<std::vector<std::string>> xattrNames(int fd, const std::string& path) {
  std::vector<std::string> names;
  for (int tries = 0;; ++tries) {
    ssize_t n = ::flistxattr(fd, nullptr, 0);
    if (n < 0) {
      if (errno == ENOTSUP) return names;
      return errnoError("listxattr", path, errno);
    }
    std::vector<char> list(size_t(n) + 1);
    n = ::flistxattr(fd, list.data(), list.size());
    if (n < 0) {
      // Names added between the two calls: again.
      if (errno == ERANGE && tries < 3) continue;
      return errnoError("listxattr", path, errno);
    }
    for (size_t at = 0; at < size_t(n);) {
      const std::string name(list.data() + at);
      if (!name.empty()) names.push_back(name);
      at += name.size() + 1;
    }
    return names;
  }
}

// The value of one extended attribute, or the errno of reading it (ENODATA:
// it is gone since it was listed).
int xattrValue(int fd, const std::string& name, std::vector<char>& value, size_t& size) {
  for (int tries = 0;; ++tries) {
    ssize_t n = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (n < 0) return errno;
    value.resize(size_t(n) + 1);
    n = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (n >= 0) {
      size = size_t(n);
      return 0;
    }
    // A value grown between the two calls: again.
    if (errno != ERANGE || tries >= 3) return errno;
  }
}

}  // namespace

Error giveOwner(int from, const std::string& fromPath, int to, const std::string& toPath) {
  struct stat st, mine;
  if (::fstat(from, &st) != 0) return errnoError("stat", fromPath, errno);
  if (::fstat(to, &mine) != 0) return errnoError("stat", toPath, errno);
  if ((mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) && ::fchown(to, st.st_uid, st.st_gid) != 0)
    return errnoError("chown", toPath, errno);
  return NoError();
}

Error giveAttributes(int from, const std::string& fromPath, int to, const std::string& toPath,
                     std::vector<std::string>& notKept) {
  // First the owner: a change of owner clears a capability given before it.
  if (Error e = giveOwner(from, fromPath, to, toPath)) return e;
  struct stat st;
  if (::fstat(from, &st) != 0) return errnoError("stat", fromPath, errno);
  // The original's, and no others (a new file may have taken the folder's
  // default access list).
  auto theirs = xattrNames(from, fromPath);
  if (!theirs) return theirs.error();
  auto ours = xattrNames(to, toPath);
  if (!ours) return ours.error();
  for (const std::string& name : *ours)
    if (std::find(theirs->begin(), theirs->end(), name) == theirs->end() && ::fremovexattr(to, name.c_str()) != 0 &&
        errno != ENODATA)
      return errnoError("removexattr", toPath, errno);
  std::vector<char> value;
  for (const std::string& name : *theirs) {
    size_t size = 0;
    const int got = xattrValue(from, name, value, size);
    if (got == ENODATA) continue;
    const char* op = "getxattr";
    const std::string* path = &fromPath;
    int why = got;
    if (!why && ::fsetxattr(to, name.c_str(), value.data(), size, 0) != 0) {
      op = "setxattr";
      path = &toPath;
      why = errno;
    }
    if (!why) continue;
    if (decidesAccess(name)) return pathError(op, *path, "extended attribute " + name + ": " + std::strerror(why));
    notKept.push_back("extended attribute " + name + " (" + std::strerror(why) + ")");
  }
  // Last: a change of owner clears the set-id bits.
  if (::fchmod(to, st.st_mode & 07777) != 0) return errnoError("chmod", toPath, errno);
  return NoError();
}

}  // namespace sifter::common::fileio
#endif
