// Mode 1 on the file system: the file the engine opened is the one it
// cleans or deletes, whatever name led to it; every name of it sees the
// clean (a file with one name is replaced by a new one renamed over it, one
// with several names is rewritten in place) and it keeps its owner, group
// and mode; and a clean is reported only when it really took the threat
// out. AutoLISP files serve as the threats: their cleans are small and
// exact.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <cstdlib>
#include <functional>

#include "common/common.h"
#include "fileio/fileio.h"
#include "quillcore.h"
#include "tests/testing.h"

namespace sifter {
namespace {

using testing::ScanAnswer;
using testing::TempDir;

const std::string kThreat =
    "(defun c:a ()\r\n  (setq n 1)\r\n  (princ))\r\n(QUILLON-CUT-HERE (vl-file-copy \"x\" \"acad.lsp\"))\r\n";
const std::string kCleaned = "(defun c:a ()\r\n  (setq n 1)\r\n  (princ))\r\n";
const std::string kDeleted = "(defun c:d () (setq n 1) (princ))\r\n(QUILLON-LISP-DELETE)\r\n";
const std::string kHarmless = "(defun c:b () (princ \"another file of the user\"))\r\n";

struct stat statOf(const std::string& path, bool follow = true) {
  struct stat st {};
  EXPECT_EQ(follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Names in a folder that the write-back may have left behind.
std::vector<std::string> strays(const std::string& dir) {
  std::vector<std::string> out;
  auto list = common::ListDir(dir);
  EXPECT_TRUE(list.ok()) << list.errorText();
  if (list)
    for (const common::DirEntry& e : *list)
      if (common::StartsWith(e.name, ".quillon") || common::EndsWith(e.name, ".tmp")) out.push_back(e.name);
  return out;
}

class CleanInPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::MakeDirs(dir_ / "vdb");
    testing::WriteFile(dir_ / "vdb/vdb.ver", std::string("1"));
    testing::CopyFile(testing::BinaryDir() + "/test-rules/clean_scripts.db", dir_ / "vdb/acad.db");
    testing::CopyFile(testing::BinaryDir() + "/test-rules/verdicts.db", dir_ / "vdb/rtf.db");
    testing::WriteFile(dir_ / "quillcore.ini", std::string("[general]\nEnableDeepScan=1\n"));
    testing::ChangeDir in(dir_.path());
    testing::CaptureOutput quiet;
    std::free(InitEngine());
  }
  std::string Scan(const std::string& path, int mode = 0) {
    return testing::ProcessIn(dir_.path(), path, mode, &err_);
  }
  void WholeFileRow(const std::string& path, const std::string& kind, const std::string& name) {
    std::string digest;
    ASSERT_EQ(testing::Run("sha256sum " + testing::ShellQuote(path), &digest), 0);
    testing::AddDigestRows(dir_ / "vdb/hashsign_full.dat", {{digest.substr(0, 64), kind, 2, 2, name}});
  }

  TempDir dir_;
  std::string err_;
};

// What a row of the link table sets up: the name handed to the engine, the
// names that must all show the result, and files that must stay as they are.
struct Layout {
  std::string scanned;
  std::vector<std::string> names;
  std::vector<std::string> untouched;  // each holds kHarmless
  std::string link;                    // a name that must stay a symbolic link
  bool otherOwner = false;
  bool sameFile = false;  // rewritten in place: the same inode
  bool attributes = false;  // has the extended attributes kAttributes
  bool refused = false;     // no fix may act: the names keep the threat
};

// Extended attributes a clean must keep: one of the user's own and, where
// the file system keeps them, an access list (system.posix_acl_access as
// Linux stores it: version 2, then entries of tag, permissions and id).
const std::vector<std::pair<std::string, std::string>> kAttributes = {
    {"user.quillon-note", "kept by the clean"},
    {"system.posix_acl_access",
     std::string("\x02\0\0\0", 4) + std::string("\x01\0\x06\0\xff\xff\xff\xff", 8) +
         std::string("\x02\0\x04\0\xfe\xff\0\0", 8) + std::string("\x04\0\x04\0\xff\xff\xff\xff", 8) +
         std::string("\x10\0\x04\0\xff\xff\xff\xff", 8) + std::string("\x20\0\0\0\xff\xff\xff\xff", 8)},
};

std::string attributeOf(const std::string& path, const std::string& name) {
  std::vector<char> value(4096);
  const ssize_t n = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
  return n < 0 ? std::string("(none)") : std::string(value.data(), size_t(n));
}

TEST_F(CleanInPlace, EveryNameOfTheFileSeesTheAction) {
  TempDir docs;
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    std::string content;
    bool deletes;
    std::function<Layout(const std::string&)> make;
  } cases[] = {
      {"a symbolic link to the file", kThreat, false,
       [](const std::string& d) {
         testing::WriteFile(d + "/real.lsp", kThreat);
         EXPECT_EQ(::symlink("real.lsp", (d + "/link.lsp").c_str()), 0);
         return Layout{d + "/link.lsp", {d + "/link.lsp", d + "/real.lsp"}, {}, d + "/link.lsp"};
       }},
      // The file the link leads to goes, as in the Windows build; the link
      // stays, leading nowhere.
      {"a deletion through a symbolic link to the file", kDeleted, true,
       [](const std::string& d) {
         testing::WriteFile(d + "/real.lsp", kDeleted);
         EXPECT_EQ(::symlink("real.lsp", (d + "/link.lsp").c_str()), 0);
         return Layout{d + "/link.lsp", {d + "/real.lsp"}, {}, d + "/link.lsp"};
       }},
      // A link of someone who owns neither the file nor the engine's
      // process never leads a fix to the file.
      {"a deletion through a symbolic link of another user", kDeleted, true,
       [](const std::string& d) {
         testing::WriteFile(d + "/real.lsp", kDeleted);
         EXPECT_EQ(::symlink("real.lsp", (d + "/link.lsp").c_str()), 0);
         EXPECT_EQ(::lchown((d + "/link.lsp").c_str(), 65534, 65534), 0);
         Layout lay{d + "/link.lsp", {d + "/real.lsp"}, {}, d + "/link.lsp", true};
         lay.refused = true;
         return lay;
       }},
      {"a clean through a symbolic link of another user", kThreat, false,
       [](const std::string& d) {
         testing::WriteFile(d + "/real.lsp", kThreat);
         EXPECT_EQ(::symlink("real.lsp", (d + "/link.lsp").c_str()), 0);
         EXPECT_EQ(::lchown((d + "/link.lsp").c_str(), 65534, 65534), 0);
         Layout lay{d + "/link.lsp", {d + "/real.lsp"}, {}, d + "/link.lsp", true};
         lay.refused = true;
         return lay;
       }},
      // The same for a link to a folder on the way, with folders beyond it.
      {"a deletion through a folder link of another user on the way", kDeleted, true,
       [](const std::string& d) {
         testing::MakeDirs(d + "/real/a/b");
         testing::MakeDirs(d + "/top");
         testing::WriteFile(d + "/real/a/b/f.lsp", kDeleted);
         EXPECT_EQ(::symlink((d + "/real").c_str(), (d + "/top/link").c_str()), 0);
         EXPECT_EQ(::lchown((d + "/top/link").c_str(), 65534, 65534), 0);
         Layout lay{d + "/top/link/a/b/f.lsp", {d + "/real/a/b/f.lsp"}, {}, d + "/top/link", true};
         lay.refused = true;
         return lay;
       }},
      {"a hard link", kThreat, false,
       [](const std::string& d) {
         testing::WriteFile(d + "/a.lsp", kThreat);
         EXPECT_EQ(::link((d + "/a.lsp").c_str(), (d + "/b.lsp").c_str()), 0);
         return Layout{d + "/a.lsp", {d + "/a.lsp", d + "/b.lsp"}, {}, "", false, true};
       }},
      // top/link/.. is real, not top: top/f.lsp is another file of the user.
      {"a folder reached through a link and ..", kThreat, false,
       [](const std::string& d) {
         testing::MakeDirs(d + "/real/sub");
         testing::MakeDirs(d + "/top");
         EXPECT_EQ(::symlink((d + "/real/sub").c_str(), (d + "/top/link").c_str()), 0);
         testing::WriteFile(d + "/real/f.lsp", kThreat);
         testing::WriteFile(d + "/top/f.lsp", kHarmless);
         return Layout{d + "/top/link/../f.lsp", {d + "/real/f.lsp"}, {d + "/top/f.lsp"}, ""};
       }},
      {"a deletion through a folder link and ..", kDeleted, true,
       [](const std::string& d) {
         testing::MakeDirs(d + "/real/sub");
         testing::MakeDirs(d + "/top");
         EXPECT_EQ(::symlink((d + "/real/sub").c_str(), (d + "/top/link").c_str()), 0);
         testing::WriteFile(d + "/real/f.lsp", kDeleted);
         testing::WriteFile(d + "/top/f.lsp", kHarmless);
         return Layout{d + "/top/link/../f.lsp", {d + "/real/f.lsp"}, {d + "/top/f.lsp"}, ""};
       }},
      {"a name of 255 bytes", kThreat, false,
       [](const std::string& d) {
         const std::string name = d + "/" + std::string(251, 'n') + ".lsp";
         testing::WriteFile(name, kThreat);
         return Layout{name, {name}, {}, ""};
       }},
      {"a file of another user", kThreat, false,
       [](const std::string& d) {
         testing::WriteFile(d + "/theirs.lsp", kThreat);
         EXPECT_EQ(::chown((d + "/theirs.lsp").c_str(), 65534, 65534), 0);
         return Layout{d + "/theirs.lsp", {d + "/theirs.lsp"}, {}, "", true};
       }},
      {"a file with extended attributes and an access list", kThreat, false,
       [](const std::string& d) {
         testing::WriteFile(d + "/noted.lsp", kThreat);
         Layout lay{d + "/noted.lsp", {d + "/noted.lsp"}, {}, ""};
         lay.attributes = true;
         return lay;
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string d = docs / std::to_string(n++);
    testing::MakeDirs(d);
    Layout lay = c.make(d);
    if (lay.otherOwner && !root) {
      std::cout << "[ SKIPPED  ] row \"" << c.what << "\": chown needs root\n";
      continue;
    }
    ::chmod(lay.names.front().c_str(), 0640);
    if (lay.attributes) {
      bool kept = true;
      for (const auto& [name, value] : kAttributes)
        kept = kept && ::setxattr(lay.names.front().c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
      if (!kept) {
        std::cout << "[ SKIPPED  ] row \"" << c.what << "\": the file system keeps no such attributes\n";
        continue;
      }
    }
    const struct stat before = statOf(lay.names.front());
    std::error_code ec;
    const std::string linkTarget = lay.link.empty() ? "" : std::filesystem::read_symlink(lay.link, ec).string();

    if (lay.refused) {
      EXPECT_EQ(Scan(lay.scanned, 1),
                c.deletes ? ScanAnswer(2, "Clean.LispDelete", 1, 0) : ScanAnswer(2, "Clean.LispCut", 2, 0))
          << err_;
      EXPECT_NE(err_.find("symbolic link of another user"), std::string::npos) << err_;
      for (const std::string& name : lay.names) EXPECT_EQ(testing::ReadFile(name), c.content) << name;
    } else if (c.deletes) {
      EXPECT_EQ(Scan(lay.scanned, 1), ScanAnswer(2, "Clean.LispDelete", 1, 1)) << err_;
      for (const std::string& name : lay.names) EXPECT_FALSE(testing::Exists(name)) << name;
    } else {
      EXPECT_EQ(Scan(lay.scanned, 1), ScanAnswer(2, "Clean.LispCut", 2, 1)) << err_;
      for (const std::string& name : lay.names) EXPECT_EQ(testing::ReadFile(name), kCleaned) << name;
      const struct stat after = statOf(lay.names.front());
      if (lay.sameFile) {
        EXPECT_EQ(after.st_ino, before.st_ino);
      }
      EXPECT_EQ(after.st_nlink, before.st_nlink);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_gid, before.st_gid);
      EXPECT_EQ(Scan(lay.scanned), ScanAnswer(0, ""));
    }
    if (!lay.link.empty()) {
      EXPECT_TRUE(S_ISLNK(statOf(lay.link, false).st_mode));
      EXPECT_EQ(std::filesystem::read_symlink(lay.link, ec).string(), linkTarget);
    }
    if (lay.attributes) {
      for (const auto& [name, value] : kAttributes) EXPECT_EQ(attributeOf(lay.names.front(), name), value) << name;
    }
    for (const std::string& name : lay.untouched) EXPECT_EQ(testing::ReadFile(name), kHarmless) << name;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(d)) {
      if (entry.is_directory() && !entry.is_symlink()) {
        EXPECT_EQ(strays(entry.path().string()), std::vector<std::string>());
      }
    }
  }
}

// A name holding "\" is that name: the file it names is read and fixed,
// and no file that a "\" read as a separator would lead to is touched,
// inside the folder or outside it.
TEST_F(CleanInPlace, ABackslashIsACharacterOfTheName) {
  struct Case {
    const char* what;
    const char* name;  // in the folder "share", beside its folders "x" and "a"
    std::string content;
    std::string other;  // the file a "\" read as "/" would name
    std::string otherContent;
  } cases[] = {
      {"a dropper whose name leads out of the folder", "x\\..\\..\\alice\\report.lsp", kThreat, "alice/report.lsp",
       kHarmless},
      {"a harmless file whose name leads to a threat", "a\\b.lsp", kHarmless, "share/a/b.lsp", kDeleted},
      {"a backslash and an extension", "\\.lsp", kThreat, "share/.lsp", kHarmless},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir top;
    testing::MakeDirs(top / "share/x");
    testing::MakeDirs(top / "share/a");
    testing::MakeDirs(top / "alice");
    testing::WriteFile(top / c.other, c.otherContent);
    const std::string path = top / (std::string("share/") + c.name);
    testing::WriteFile(path, c.content);
    const bool threat = c.content == kThreat;
    EXPECT_EQ(Scan(path), threat ? ScanAnswer(2, "Clean.LispCut") : ScanAnswer(0, "")) << err_;
    EXPECT_EQ(Scan(path, 1), threat ? ScanAnswer(2, "Clean.LispCut", 2, 1) : ScanAnswer(0, "")) << err_;
    EXPECT_EQ(testing::ReadFile(path), threat ? kCleaned : kHarmless);
    EXPECT_EQ(testing::ReadFile(top / c.other), c.otherContent);
    EXPECT_EQ(strays(top / "share"), std::vector<std::string>());
  }
}

// CleanState 1 only for a clean that changed the file and took the threat
// out; every other outcome leaves the file byte for byte as it was.
TEST_F(CleanInPlace, NoSuccessWithoutAChange) {
  TempDir docs;
  const std::string link = testing::ReadFile(testing::SourcePath("sifter/linkshell/testdata/cpl_two_items.lnk"));
  struct Case {
    const char* what;
    std::string name;
    std::string content;
    std::string wholeFileRow;  // the kind under which a whole-file row names it
    std::string answer;
    std::string error;
  } cases[] = {
      {"an RTF threat: no cleaner for the kind", "doc.rtf", "{\\rtf1 CASE-ALL-META to be cleaned}", "",
       ScanAnswer(2, "Macro.Word.X", 2, 0), "no cleaner for this kind of file"},
      {"a shell link known by its digest", "known.lnk", link, "lnk", ScanAnswer(2, "Row.Link", 2, 0),
       "no cleaner for this kind of file"},
      {"a clean program that changes nothing", "same.lsp", "(defun c:s () (setq n 1))\r\n; QUILLON-CUT-ELSEWHERE\r\n", "",
       ScanAnswer(2, "Clean.LispCutElsewhere", 2, 0), "clean changed nothing"},
      {"a clean that leaves the threat in place", "stays.lsp", "(defun c:t () (setq n 1) (princ))\r\n; QUILLON-STAYS\r\n", "",
       ScanAnswer(2, "Clean.LispDropBeside", 2, 0), "clean left a threat in place: Clean.LispDropBeside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = docs / c.name;
    testing::WriteFile(path, c.content);
    if (!c.wholeFileRow.empty()) WholeFileRow(path, c.wholeFileRow, "Row.Link");
    EXPECT_EQ(Scan(path, 1), c.answer);
    EXPECT_EQ(testing::ReadFile(path), c.content);
    EXPECT_NE(err_.find(path + " \t failed, error:" + c.error), std::string::npos) << err_;
    EXPECT_EQ(strays(docs.path()), std::vector<std::string>());
  }
}

// A clean that uncovers another threat (the scan of the cleaned bytes
// finds one of another name) goes on with that threat's own clean; when
// one stays that no clean takes out, the file keeps its original bytes. The
// cleaned bytes are scanned under a name of the file's own extension: the
// ".lsp" makes them AutoLISP, as the file is.
TEST_F(CleanInPlace, ThreatsLeftByACleanAreCleanedInRounds) {
  TempDir docs;
  const std::string cut = "(QUILLON-CUT-HERE (vl-file-copy \"x\" \"acad.lsp\"))\r\n";
  struct Case {
    const char* what;
    std::string content;
    std::string answer;
    std::string after;  // the file's contents afterwards
    std::string error;
  } cases[] = {
      {"a second threat, cleaned in its turn", "(defun c:a ()\r\n  (setq n 1))\r\n(QUILLON-DROP)\r\n" + cut,
       ScanAnswer(2, "Clean.LispCut", 2, 1), "(defun c:a ()\r\n  (setq n 1))\r\n", ""},
      {"a second threat that no clean takes out", "(defun c:t () (setq n 1) (princ))\r\n; QUILLON-STAYS\r\n" + cut,
       ScanAnswer(2, "Clean.LispCut", 2, 0), "", "clean left a threat in place: Clean.LispDropBeside"},
      {"a second threat whose action deletes", "(defun c:d () (setq n 1))\r\n(QUILLON-LISP-DELETE)\r\n" + cut,
       ScanAnswer(2, "Clean.LispCut", 2, 0), "", "clean left a threat in place: Clean.LispDelete"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = docs / ("doc" + std::to_string(n++) + ".lsp");
    testing::WriteFile(path, c.content);
    EXPECT_EQ(Scan(path, 1), c.answer) << err_;
    if (c.error.empty()) {
      EXPECT_EQ(testing::ReadFile(path), c.after);
      EXPECT_EQ(Scan(path), ScanAnswer(0, ""));
    } else {
      EXPECT_EQ(testing::ReadFile(path), c.content);
      EXPECT_NE(err_.find(path + " \t failed, error:" + c.error), std::string::npos) << err_;
    }
    EXPECT_EQ(strays(docs.path()), std::vector<std::string>());
  }
}

// What the engine's user may not give the new file is named in the answer:
// the clean went through, the rest of what the file carried is kept. Here
// a capability (only root may set one) on a file of the desktop user, who
// runs the engine; a capability opens the file to no one more, so losing
// it does not stop the clean.
TEST_F(CleanInPlace, WhatTheNewFileCannotTakeIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "the desktop user and the capability need root";
  constexpr uid_t kDesktopUser = 1000;
  TempDir docs;
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(docs.path().c_str(), kDesktopUser, kDesktopUser), 0);
  const std::string path = docs / "tool.lsp";
  testing::WriteFile(path, kThreat);
  ASSERT_EQ(::chown(path.c_str(), kDesktopUser, kDesktopUser), 0);
  const std::string note = "the user's own note";
  // Version 2, effective, CAP_NET_BIND_SERVICE permitted: set after the
  // owner, whose change would clear it.
  const std::string capability = std::string("\x01\0\0\x02\0\x04\0\0", 8) + std::string(12, '\0');
  if (::setxattr(path.c_str(), "user.note", note.data(), note.size(), 0) != 0 ||
      ::setxattr(path.c_str(), "security.capability", capability.data(), capability.size(), 0) != 0)
    GTEST_SKIP() << "the file system keeps no such attributes";

  const std::string report = docs / "answer.txt";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kDesktopUser, kDesktopUser, kDesktopUser) != 0 ||
        ::setresuid(kDesktopUser, kDesktopUser, kDesktopUser) != 0)
      ::_exit(2);
    std::string err;
    const std::string answer = testing::ProcessIn(dir_.path(), path, 1, &err);
    testing::WriteFile(report, answer + "\n" + err);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "cannot become uid " << kDesktopUser;
  const std::string said = testing::ReadFile(report);
  const std::string notKept = "cleaned; not kept: extended attribute security.capability (Operation not permitted)";
  std::string expected = ScanAnswer(2, "Clean.LispCut", 2, 1);
  expected.replace(expected.find("\"Success\"}"), std::string("\"Success\"}").size(), "\"" + notKept + "\"}");
  EXPECT_EQ(said.substr(0, said.find('\n')), expected) << said;
  EXPECT_NE(said.find(path + " \t " + notKept), std::string::npos) << "the error log names it too: " << said;
  ::unlink(report.c_str());
  EXPECT_EQ(testing::ReadFile(path), kCleaned);
  EXPECT_EQ(attributeOf(path, "user.note"), note);
  EXPECT_EQ(attributeOf(path, "security.capability"), "(none)");
  EXPECT_EQ(statOf(path).st_uid, kDesktopUser);
  EXPECT_EQ(strays(docs.path()), std::vector<std::string>());
}

// A write that stops half way (the file-size limit of a child process) or a
// check that refuses the new contents puts the original bytes back.
TEST(InPlaceRewrite, FailuresLeaveTheOriginalBytes) {
  TempDir dir;
  const std::string original(3000, 'o');
  const std::string longer(64 * 1024, 'n');
  struct Case {
    const char* what;
    bool sizeLimit;
    std::string error;
  } cases[] = {
      {"the write stops at the file-size limit", true, "File too large"},
      {"the check refuses the new contents", false, "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "doc.bin";
    testing::WriteFile(path, original);
    std::string seen;
    auto check = [&](const std::string& staged) -> Error {
      seen = testing::ReadFile(staged);
      return Fail("refused");
    };
    if (c.sizeLimit) {
      const std::string report = dir / "report.txt";
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {rlim_t(original.size() + 1000), rlim_t(original.size() + 1000)};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        auto file = common::File::OpenResolved(path);
        Error e = file ? common::ReplaceFileContents(**file, common::View(longer)) : file.error();
        testing::WriteFile(report, e.text());
        ::_exit(0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_TRUE(common::Contains(testing::ReadFile(report), c.error)) << testing::ReadFile(report);
      std::remove(report.c_str());
    } else {
      auto file = common::File::OpenResolved(path);
      ASSERT_TRUE(file.ok()) << file.errorText();
      EXPECT_EQ(common::ReplaceFileContents(**file, common::View(longer), check).text(), c.error);
      EXPECT_EQ(seen, longer) << "the check sees the new contents";
    }
    EXPECT_EQ(testing::ReadFile(path), original);
    EXPECT_EQ(common::ListDir(dir.path())->size(), 1u) << "no copy left beside it";
  }
}

}  // namespace
}  // namespace sifter
