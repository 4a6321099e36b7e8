// The command-line driver: the engine is handed each path as the user
// named it, the walk reaches every depth, and what it cannot list is named
// as not read. Runs the native build's driver with the shipped rules.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "common/common.h"
#include "tests/testing.h"

namespace sifter {
namespace {

using testing::ScanAnswer;
using testing::ShellQuote;
using testing::TempDir;

const std::string kClean = ScanAnswer(0, "");
const std::string kDropperName = "Macro.Word.AutoRunDropper";

std::string dropper() { return testing::ReadFile(testing::SourcePath("sifter/tests/testdata/lo-vba.docm")); }
std::string harmless() {
  return testing::ReadFile(testing::SourcePath("sifter/ooxmlZip/testdata/office-harmless-clean.docx"));
}

std::string driver() { return testing::DistDir() + "/quillscan"; }

struct DriverRun {
  std::map<std::string, std::string> rows;  // path → answer
  std::string summary;                      // the last line
};

// The driver run in `cwd` with `args` (and a shell's `limits` before it).
DriverRun runDriver(const std::string& cwd, const std::vector<std::string>& args, const std::string& limits = "") {
  std::string command = "cd " + ShellQuote(cwd) + " && " + limits + ShellQuote(driver());
  for (const std::string& a : args) command += " " + ShellQuote(a);
  std::string out;
  EXPECT_EQ(testing::Run(command + " 2>/dev/null", &out), 0) << command;
  DriverRun run;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    const size_t tab = line.find("\t{\"Success\":");
    if (tab != std::string::npos && !common::StartsWith(line, "InitEngine\t"))
      run.rows[line.substr(0, tab)] = line.substr(tab + 1);
    if (common::StartsWith(line, "scanned ")) run.summary = line;
  }
  return run;
}

class Quillscan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::Exists(driver())) GTEST_SKIP() << "no quillscan in this build";
  }
};

// Root fixes what Mallory's links in a sticky, world-writable folder name:
// one leads to a document of Alice's, one to a folder of hers. Given to
// ProcessFile or met in a walk, neither leads a fix; named on the command
// line, neither may either, and the answers name the links.
TEST_F(Quillscan, AnotherUsersLinksOnTheCommandLineLeadNoFix) {
  if (::geteuid() != 0) GTEST_SKIP() << "the users of the links need root";
  constexpr uid_t kAlice = 1000, kMallory = 1001;
  TempDir top;
  const std::string alice = top / "alice", shared = top / "shared";
  testing::MakeDirs(alice + "/folder");
  testing::MakeDirs(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string doc = dropper();
  testing::WriteFile(alice + "/report.docm", doc);
  testing::WriteFile(alice + "/folder/doc.docm", doc);
  for (const std::string& p : {alice, alice + "/folder", alice + "/report.docm", alice + "/folder/doc.docm"})
    ASSERT_EQ(::chown(p.c_str(), kAlice, kAlice), 0) << p;
  ASSERT_EQ(::symlink((alice + "/report.docm").c_str(), (shared + "/doc.docm").c_str()), 0);
  ASSERT_EQ(::symlink((alice + "/folder").c_str(), (shared + "/share").c_str()), 0);
  for (const char* link : {"/doc.docm", "/share"})
    ASSERT_EQ(::lchown((shared + link).c_str(), kMallory, kMallory), 0);

  const DriverRun run = runDriver(top.path(), {"--fix", "shared/doc.docm", "shared/./share"});
  const std::map<std::string, std::string> expected = {
      {shared + "/doc.docm", ScanAnswer(2, kDropperName, 2, 0)},
      {shared + "/share/doc.docm", ScanAnswer(2, kDropperName, 2, 0)},
  };
  EXPECT_EQ(run.rows, expected);
  EXPECT_EQ(testing::ReadFile(alice + "/report.docm"), doc);
  EXPECT_EQ(testing::ReadFile(alice + "/folder/doc.docm"), doc);
}

// A name holding "\" is that name: the file named is read and fixed, and
// no other. A dropper named x\..\..\alice\report.docm in a shared folder
// beside an empty folder x is found there, where Alice's harmless report
// lies at the name that the "\" would make of it.
TEST_F(Quillscan, ABackslashIsACharacterOfTheName) {
  TempDir top;
  testing::MakeDirs(top / "a");
  testing::MakeDirs(top / "share/x");
  testing::MakeDirs(top / "alice");
  const std::string doc = dropper(), plain = harmless();
  testing::WriteFile(top / "a/b.docm", doc);
  testing::WriteFile(top / "a\\b.docm", plain);
  testing::WriteFile(top / "share/x\\..\\..\\alice\\report.docm", doc);
  testing::WriteFile(top / "alice/report.docm", plain);

  DriverRun run = runDriver(top.path(), {"--fix", "a\\b.docm"});
  EXPECT_EQ(run.rows, (std::map<std::string, std::string>{{top / "a\\b.docm", kClean}}));
  EXPECT_EQ(testing::ReadFile(top / "a/b.docm"), doc);
  EXPECT_EQ(testing::ReadFile(top / "a\\b.docm"), plain);

  run = runDriver(top.path(), {"share"});
  const std::map<std::string, std::string> expected = {
      {top / "share/x", kClean},
      {top / "share/x\\..\\..\\alice\\report.docm", ScanAnswer(2, kDropperName)},
  };
  EXPECT_EQ(run.rows, expected);
}

// 1,000 folders deep, the path of the bottom one some 5,000 bytes long (far
// beyond what one system call takes): the dropper at the bottom is found.
// With too few descriptors to hold the folders on the way down, the walk
// names the folder it could not open as not read, and nothing below it as
// clean.
TEST_F(Quillscan, NoDepthOfFoldersStopsTheWalk) {
  TempDir top;
  constexpr int kDepth = 1000;
  int dir = ::open(top.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  std::string bottom = top.path();
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(::mkdirat(dir, "abcd", 0700), 0);
    const int next = ::openat(dir, "abcd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    ASSERT_GE(next, 0);
    dir = next;
    bottom += "/abcd";
  }
  ASSERT_GT(bottom.size(), size_t(PATH_MAX));
  const std::string lisp =
      "(defun c:go ()\n  (setq me (findfile \"acad.mnl\"))\n  (vl-file-copy me \"c:/drawings/acad.mnl\"))\n(setq y 2)\n";
  const int fd = ::openat(dir, "copier.lsp", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ::close(dir);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, lisp.data(), lisp.size()), ssize_t(lisp.size()));
  ::close(fd);
  struct Remove {
    std::string path;
    ~Remove() { (void)testing::Run("rm -rf " + ShellQuote(path)); }
  } remove{top / "abcd"};

  DriverRun run = runDriver(top.path(), {top.path()});
  EXPECT_EQ(run.rows[bottom + "/copier.lsp"], ScanAnswer(2, "ACAD.Worm.StartupWriter"));
  EXPECT_EQ(run.rows.size(), size_t(kDepth + 1));
  int folders = 0;
  for (const auto& [path, answer] : run.rows)
    if (answer == kClean) ++folders;
  EXPECT_EQ(folders, kDepth);
  EXPECT_EQ(run.summary, "scanned 1001 entries, 1 threats, 0 folders not read");

  run = runDriver(top.path(), {top.path()}, "ulimit -n 64 && ");
  int notRead = 0;
  for (const auto& [path, answer] : run.rows) {
    EXPECT_FALSE(common::StartsWith(path, bottom)) << path;
    if (common::StartsWith(answer, "{\"Success\":0,") && common::Contains(answer, "nothing in it was scanned")) {
      EXPECT_TRUE(common::Contains(answer, "Too many open files")) << answer;
      ++notRead;
    }
  }
  EXPECT_EQ(notRead, 1) << run.summary;
  EXPECT_TRUE(common::EndsWith(run.summary, ", 0 threats, 1 folders not read")) << run.summary;
}

}  // namespace
}  // namespace sifter
