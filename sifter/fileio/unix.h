// The resolution of a Unix path one name at a time, shared by the native
// build and the Wine build (whose Windows paths lead to Unix files): the
// kernel resolves a path anew at every call, so a fix that must act on the
// file its scan read holds the folder this resolution reached instead.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "common/common.h"
#include "fileio/fileio.h"

struct stat;

namespace sifter::common::fileio {

// A descriptor that closes itself.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd >= 0) ::close(fd);
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

// Where a path's last name lies: its folder, held open, and the name in it.
struct Reached {
  Fd folder;
  std::string folderPath;  // ends in "/" ("" for the current folder); ".." parts stay
  std::string name;
};

// Resolves a path the way the kernel would, one name at a time, so that
// every symbolic link on the way is seen: a link that belongs neither to
// the user this engine runs as nor to the owner of what it leads to makes
// the file unfixable (the kernel's rule for links in shared folders,
// applied everywhere), whatever folder it lies in.
class Resolver {
 public:
  explicit Resolver(const std::string& original) : original_(original) {}
  // Why no fix may act on what was reached ("" when one may).
  std::string unfixable;

  // The folder and name where `path`'s last name lies, links at it followed;
  // a relative path from `at` (whose path is `atPath`), an absolute one from
  // "/". A last name that does not exist is reached all the same.
  Result<Reached> reach(int at, const std::string& atPath, const std::string& path);

 private:
  Result<Fd> openFolder(int at, const std::string& atPath, const std::string& path, std::string& reachedPath);
  Result<Fd> step(int dir, const std::string& dirPath, const std::string& part, std::string& reachedPath);
  Result<std::string> readLink(int dir, const std::string& name, const struct stat& link);
  void judge(const struct stat& link, const struct stat& target);
  Error fail(int err);

  std::string original_;
  int hops_ = 0;
};

// Gives the Unix file `to` the owner and group of the Unix file `from`,
// through their descriptors.
Error giveOwner(int from, const std::string& fromPath, int to, const std::string& toPath);

// Gives the Unix file `to` the owner, group, mode and extended attributes of
// the Unix file `from` (and no other attributes), through their
// descriptors. Fails, and leaves the rest, when the owner, group or mode or
// an attribute that decides who may reach the file (an access list, a
// security label) cannot be given or read: a file without them could be
// open to others than the original. Any other attribute (the user's own,
// what a browser records of a download's origin, a privileged tool's) that
// cannot be given is named in `notKept` with why, and the rest is given.
Error giveAttributes(int from, const std::string& fromPath, int to, const std::string& toPath,
                     std::vector<std::string>& notKept);

}  // namespace sifter::common::fileio
