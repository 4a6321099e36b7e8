// The name-at-a-time resolution of fileio_unix.h (the native build and the
// Wine build; a plain Windows build has no Unix side).
#if !defined(_WIN32) || defined(__WINE__)
#include "common/fileio_unix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "common/fileio.h"

namespace sifter::common::fileio {

namespace {
// Bounds the links of a whole resolution, since step and reach raise the same hops_: a link loop
// ends in ELOOP instead of endless recursion.
constexpr int kMaxLinks = 40;
}  // namespace

// Errors name the path first asked for, not the part or link text that failed.
Error Resolver::fail(int err) { return pathError("open", original_, std::strerror(err)); }

// Walks every part of `path` through step, holding one open folder at a time. An empty path yields
// a duplicate of `at`; only an absolute path may come with an invalid `at`.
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
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    // dirPath is both input and output here, so step must assign reachedPath only after its last
    // use of dirPath.
    auto next = step(dir.fd, dirPath, part, dirPath);
    if (!next) return next.error();
    dir = std::move(*next);
  }
  reachedPath = dirPath;
  return dir;
}

// Resolves all but the last name through openFolder, then follows links at that name by calling
// itself. A missing last name is no error: the folder and name still come back.
Result<Reached> Resolver::reach(int at, const std::string& atPath, const std::string& path) {
  const size_t sep = path.rfind('/');
  // The separator stays with the folder, so "/x" splits into "/" and "x" and openFolder still sees
  // an absolute path.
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
      // Tries 0, 1 and 2 start over, so the fourth failure is the one returned.
      if (tries < 3) continue;  // the name changed under the look: again
      return text.error();
    }
    if (++hops_ > kMaxLinks) return fail(ELOOP);
    // Link text is relative to the folder holding the link, not to the starting folder.
    auto target = reach(r.folder.fd, r.folderPath, *text);
    if (!target) return target.error();
    struct stat st;
    if (::fstatat(target->folder.fd, target->name.empty() ? "." : target->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      judge(link, st);
    return target;
  }
}

Result<std::string> Resolver::readLink(int dir, const std::string& name, const struct stat& link) {
  // Two spare bytes reveal growth: a 10-byte link gets a 12-byte buffer, and a read that fills all
  // 12 counts as cut short. Links reporting size 0, as in /proc, get PATH_MAX.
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

// Records a finding without stopping the resolution; the first one is kept. With euid 1001, a link
// of uid 1000 to a file of uid 0 is recorded.
void Resolver::judge(const struct stat& link, const struct stat& target) {
  if (link.st_uid == ::geteuid() || link.st_uid == target.st_uid || !unfixable.empty()) return;
  unfixable = "reached through a symbolic link of another user (uid " + std::to_string(link.st_uid) +
              ") than the file's owner (uid " + std::to_string(target.st_uid) + ")";
}

// The folder `part` names in `dir`, a link there followed.
Result<Fd> Resolver::step(int dir, const std::string& dirPath, const std::string& part, std::string& reachedPath) {
  // The kernel gives the real parent of the open folder, even where a link led into it.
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
      // reach has already followed the links, so one put here since makes the open fail.
      Fd next(::openat(target->folder.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.fd < 0) return fail(errno);
      struct stat to;
      if (::fstat(next.fd, &to) == 0) judge(st, to);
      reachedPath = target->folderPath + target->name + "/";
      return next;
    }
    if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
    // O_NOFOLLOW keeps a link swapped in after fstatat from being followed unjudged.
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

}  // namespace sifter::common::fileio
#endif
