// A fix acts only on the file its scan read. A local user who owns the
// folders on the way to a threat exchanges their names (renameat2 with
// RENAME_EXCHANGE) as fast as he can while the engine deletes or cleans it,
// so that the path leads, at some moment of the fix, into a folder or to a
// document of another user; that user's files must stay byte for byte as
// they were, and keep their owner. The engine runs as root and as the other
// user (who scans a folder that the first one shares). Needs root: the
// users are made up ids, set on a thread (the engine) and in a child process
// (the one who exchanges the names).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/common.h"
#include "fileio/fileio.h"
#include "quillcore.h"
#include "tests/hostile_builder.h"
#include "tests/testing.h"

namespace sifter {
namespace {

using testing::ScanAnswer;

constexpr uid_t kMallory = 1001;  // owns the folders whose names he exchanges
constexpr uid_t kAlice = 1000;    // another user, whose files must stay

const std::string kDeleted = "(defun c:d () (setq n 1) (princ))\r\n(QUILLON-LISP-DELETE)\r\n";
const std::string kThreat =
    "(defun c:a ()\r\n  (setq n 1)\r\n  (princ))\r\n(QUILLON-CUT-HERE (vl-file-copy \"x\" \"acad.lsp\"))\r\n";
const std::string kHarmless = "(defun c:b () (princ \"a file of another user\"))\r\n";
// A macro of Alice's own that nothing starts by itself.
const std::string kAlicesMacro =
    "Attribute VB_Name = \"Module1\"\r\nSub Totals()\r\n    Shell \"notepad.exe\"\r\nEnd Sub\r\n";

std::string bytesOf(const common::Bytes& b) { return std::string(b.begin(), b.end()); }

// The exchanges: a child process of Mallory's that swaps two names until
// it is killed.
class Exchanger {
 public:
  Exchanger(const std::string& a, const std::string& b) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kMallory, kMallory, kMallory) != 0 ||
          ::setresuid(kMallory, kMallory, kMallory) != 0)
        ::_exit(2);
      for (;;) (void)::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    }
  }
  ~Exchanger() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
 private:
  pid_t pid_ = -1;
};

// Runs bodies on a thread whose credentials are those of `uid` (the raw
// system calls change the calling thread's only), one thread for all the
// tries of a race, since under the sanitizers a new thread costs as much as
// a try; root's run on the caller's thread.
class AsUser {
 public:
  explicit AsUser(uid_t uid) : uid_(uid) {
    if (uid_ != 0) thread_ = std::thread([this] { serve(); });
  }
  ~AsUser() {
    if (uid_ == 0) return;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      quit_ = true;
    }
    turn_.notify_all();
    thread_.join();
  }
  AsUser(const AsUser&) = delete;
  AsUser& operator=(const AsUser&) = delete;
  void operator()(const std::function<void()>& body) {
    if (uid_ == 0) return body();
    std::unique_lock<std::mutex> hold(mutex_);
    body_ = &body;
    turn_.notify_all();
    turn_.wait(hold, [this] { return body_ == nullptr; });
  }

 private:
  void serve() {
    const bool became = ::syscall(SYS_setgroups, 0, nullptr) == 0 && ::syscall(SYS_setresgid, uid_, uid_, uid_) == 0 &&
                        ::syscall(SYS_setresuid, uid_, uid_, uid_) == 0;
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      turn_.wait(hold, [this] { return quit_ || body_ != nullptr; });
      if (!body_) return;
      hold.unlock();
      if (became)
        (*body_)();
      else
        ADD_FAILURE() << "cannot become uid " << uid_;
      hold.lock();
      body_ = nullptr;
      turn_.notify_all();
    }
  }

  const uid_t uid_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable turn_;
  const std::function<void()>* body_ = nullptr;
  bool quit_ = false;
};

void Own(const std::string& path, uid_t uid, mode_t mode) {
  ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
  if (mode) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  }
}

void PutAt(int dir, const char* name, const std::string& bytes, uid_t uid) {
  (void)::unlinkat(dir, name, 0);
  const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  ASSERT_GE(fd, 0) << name;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ASSERT_EQ(::fchown(fd, uid, uid), 0);
  ASSERT_EQ(::fchmod(fd, 0666), 0);
  ::close(fd);
}

// The folder of a race, in memory where the system has /dev/shm: a try then
// costs the engine's work rather than the disk's (on ext4 the write-back's
// fsync and the allocation of the work files' inodes made a try ten times
// dearer), and names are exchanged there as on any other file system.
class RaceDir {
 public:
  RaceDir() {
    const bool memory = ::access("/dev/shm", W_OK | X_OK) == 0;
    std::string name =
        (memory ? std::string("/dev/shm") : std::filesystem::temp_directory_path().string()) + "/quillon-race-XXXXXX";
    if (!::mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
    path_ = name;
  }
  ~RaceDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  RaceDir(const RaceDir&) = delete;
  RaceDir& operator=(const RaceDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class FixRace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the users of the race need root";
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    testing::MakeDirs(dir_ / "vdb");
    testing::WriteFile(dir_ / "vdb/vdb.ver", std::string("1"));
    testing::CopyFile(testing::BinaryDir() + "/test-rules/clean_scripts.db", dir_ / "vdb/acad.db");
    testing::CopyFile(testing::DistDir() + "/vdb/ooxml.db", dir_ / "vdb/ooxml.db");
    testing::ChangeDir in(dir_.path());
    testing::CaptureOutput quiet;
    std::free(InitEngine());
    // Alice's folder, and Mallory's, which he shares with everyone.
    alice_ = dir_ / "alice";
    mallory_ = dir_ / "m";
    testing::MakeDirs(alice_);
    testing::MakeDirs(mallory_);
    Own(alice_, kAlice, 0755);
    Own(mallory_, kMallory, 0777);
  }

  // The tries of one race (how many of them act on Mallory's file depends
  // on who wins the races, so it is only told): `reset` puts Mallory's files back (the names
  // they have go on being exchanged meanwhile), `scan` is the path handed to
  // the engine, and after every try Alice's file `kept` must hold
  // `content`, owned by her. `swapped` is one of the names exchanged: a try
  // in which it led elsewhere at a name step of the fix (a look at a name,
  // an open, a removal or rename) than at the scan's open met the exchange
  // in the window between the two, and at least one try must.
  int Race(AsUser& engine, Exchanger& swaps, const std::function<void()>& reset, const std::string& scan,
           const std::string& swapped, const std::string& kept, const std::string& content, int tries) {
    int acted = 0, contested = 0;
    for (int i = 0; i < tries; ++i) {
      reset();
      std::string answer;
      ino_t atOpen = 0;
      bool met = false;
      auto inodeThere = [&] {
        struct stat st {};
        return ::lstat(swapped.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
      };
      common::fileio::SetNameHook([&](common::fileio::NameStep s, const std::string&) {
        if (s == common::fileio::NameStep::kOpened) atOpen = inodeThere();
        else if (atOpen && !met) met = inodeThere() != atOpen;
      });
      engine([&] { answer = testing::ProcessIn(dir_.path(), scan, 1); });
      common::fileio::SetNameHook(nullptr);
      if (met) ++contested;
      if (answer.find("\"CleanState\":1") != std::string::npos) ++acted;
      struct stat st {};
      const bool there = ::lstat(kept.c_str(), &st) == 0;
      if (!there || !S_ISREG(st.st_mode) || st.st_uid != kAlice || testing::ReadFile(kept) != content) {
        const std::string now =
            " changed (now " + std::to_string(st.st_size) + " bytes of uid " + std::to_string(st.st_uid) + ")";
        ADD_FAILURE() << "try " << i << ": Alice's " << kept << (there ? now : std::string(" is gone"))
                      << "; the answer was " << answer;
        break;
      }
    }
    EXPECT_GE(contested, 1) << "no try met the exchange between the scan's open and the act";
    std::cout << "[   INFO   ] " << contested << " of " << tries << " tries met the exchange between open and act\n";
    return acted;
  }

  RaceDir dir_;
  std::string alice_, mallory_;
};

// Tries of a row. Without the mend a row mostly lost the race within its
// first hundred tries, and in all but one of some 130 runs within 900, also
// with the engine and the racer on two cores; under the sanitizers a try
// costs about a millisecond, and all rows' tries together stay within what
// the suite can spend on them.
constexpr int kTries = 1500;

// Mallory's m/d/thesis.lsp is a threat that the rules delete; m/dl is his
// link to Alice's folder, where a file of the same name lies. He exchanges
// m/d and m/dl.
TEST_F(FixRace, ADeleteNeverReachesAnotherUsersFolder) {
  struct Row {
    const char* what;
    uid_t engine;
    std::string alicesFile;  // what her thesis.lsp holds
  } rows[] = {
      {"engine as root, her file harmless", 0, kHarmless},
      {"engine as root, her file a threat too", 0, kDeleted},
      {"engine as Alice, her file harmless", kAlice, kHarmless},
      {"engine as Alice, her file a threat too", kAlice, kDeleted},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string d = mallory_ + "/d", dl = mallory_ + "/dl", kept = alice_ + "/thesis.lsp";
    (void)::unlink(dl.c_str());
    testing::MakeDirs(d);
    Own(d, kMallory, 0777);
    ASSERT_EQ(::symlink(alice_.c_str(), dl.c_str()), 0);
    Own(dl, kMallory, 0);
    testing::WriteFile(kept, row.alicesFile);
    Own(kept, kAlice, 0644);
    // Mallory's folder itself, wherever its name is.
    const int held = ::open(d.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    // Undisturbed, the engine deletes Mallory's file.
    PutAt(held, "thesis.lsp", kDeleted, kMallory);
    AsUser engine(row.engine);
    std::string alone;
    engine([&] { alone = testing::ProcessIn(dir_.path(), d + "/thesis.lsp", 1); });
    EXPECT_EQ(alone, ScanAnswer(2, "Clean.LispDelete", 1, 1));
    int acted = 0;
    {
      Exchanger swaps(d, dl);
      acted = Race(engine, swaps, [&] { PutAt(held, "thesis.lsp", kDeleted, kMallory); }, d + "/thesis.lsp", d,
                   kept, row.alicesFile, kTries);
    }
    ::close(held);
    std::cout << "[   INFO   ] " << row.what << ": " << acted << " of " << kTries << " tries deleted Mallory's file\n";
    (void)::system(("rm -rf " + testing::ShellQuote(d) + " " + testing::ShellQuote(dl)).c_str());
  }
}

// Mallory's m/x.lsp is a threat that the rules clean; m/x.alt is his link to
// Alice's file, which the rules find harmless. He exchanges the two names.
// With a second name of his file, the clean writes it over in place. The
// same with his dropper m/x.docm, a Word macro document that the shipped
// rules clean, and Alice's macro document, which they answer clean: a clean
// that read the package again by its name, or wrote back to where the name
// led anew, would leave her document as his cleaned copy or as her own
// without its macros.
TEST_F(FixRace, ACleanNeverWritesAnotherUsersFile) {
  const std::string dropper =
      bytesOf(testing::BuildZip(testing::WordMacroPackageParts(testing::DropperSource())).bytes);
  const std::string macros = bytesOf(testing::BuildZip(testing::WordMacroPackageParts(kAlicesMacro)).bytes);
  const std::string lispCut = "Clean.LispCut", dropperName = "Macro.Word.AutoRunDropper";
  struct Row {
    const char* what;
    uid_t engine;
    bool twoNames;
    const char* ext;
    const std::string& threat;
    const std::string& hers;
    const std::string& name;
  } rows[] = {
      {"engine as root", 0, false, ".lsp", kThreat, kHarmless, lispCut},
      {"engine as root, a file of two names", 0, true, ".lsp", kThreat, kHarmless, lispCut},
      {"engine as Alice", kAlice, false, ".lsp", kThreat, kHarmless, lispCut},
      {"engine as Alice, a file of two names", kAlice, true, ".lsp", kThreat, kHarmless, lispCut},
      {"engine as root, a macro document", 0, false, ".docm", dropper, macros, dropperName},
      {"engine as root, a macro document of two names", 0, true, ".docm", dropper, macros, dropperName},
      {"engine as Alice, a macro document", kAlice, false, ".docm", dropper, macros, dropperName},
      {"engine as Alice, a macro document of two names", kAlice, true, ".docm", dropper, macros, dropperName},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string xName = std::string("x") + row.ext, x2Name = std::string("x2") + row.ext;
    const std::string x = mallory_ + "/" + xName, alt = mallory_ + "/x.alt", kept = alice_ + "/doc" + row.ext;
    testing::WriteFile(kept, row.hers);
    Own(kept, kAlice, 0666);
    EXPECT_EQ(testing::ProcessIn(dir_.path(), kept, 1), ScanAnswer(0, "")) << "Alice's file is no threat";
    const int held = ::open(mallory_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    auto reset = [&] {
      (void)::unlinkat(held, "x.alt", 0);
      (void)::unlinkat(held, x2Name.c_str(), 0);
      PutAt(held, xName.c_str(), row.threat, kMallory);
      ASSERT_EQ(::symlinkat(kept.c_str(), held, "x.alt"), 0);
      ASSERT_EQ(::fchownat(held, "x.alt", kMallory, kMallory, AT_SYMLINK_NOFOLLOW), 0);
      if (row.twoNames) {
        ASSERT_EQ(::linkat(held, xName.c_str(), held, x2Name.c_str(), 0), 0);
      }
    };
    // Undisturbed, root's engine cleans Mallory's file; Alice's cannot give
    // the cleaned file his owner, and never cleans it.
    reset();
    AsUser engine(row.engine);
    std::string alone;
    engine([&] { alone = testing::ProcessIn(dir_.path(), x, 1); });
    EXPECT_EQ(alone, ScanAnswer(2, row.name, 2, row.engine == 0 ? 1 : 0));
    int acted = 0;
    {
      Exchanger swaps(x, alt);
      acted = Race(engine, swaps, reset, x, x, kept, row.hers, kTries);
    }
    ::close(held);
    (void)::unlinkat(AT_FDCWD, alt.c_str(), 0);
    (void)::unlinkat(AT_FDCWD, x.c_str(), 0);
    (void)::unlinkat(AT_FDCWD, (mallory_ + "/" + x2Name).c_str(), 0);
    std::cout << "[   INFO   ] " << row.what << ": " << acted << " of " << kTries << " tries cleaned Mallory's file\n";
  }
}

// The names of a folder with the bytes of each.
std::map<std::string, std::string> filesIn(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    out[entry.path().filename().string()] = testing::ReadFile(entry.path().string());
  return out;
}

// The window between a fix's check of a name and its act, forced rather
// than raced: the names are exchanged once, at one step of the file
// layer's in turn (after the scan's open, before each look, open, make,
// rename and removal of a name), for each kind of thing the name may then
// lead to. Whatever step it lands on, no file of another folder, and no
// file's bytes but those of the threat, change. Every row must have met the
// exchange between the scan's open and the act itself, or the layer no
// longer takes the steps this test forces.
TEST(FixWindow, AnExchangeAtEveryStepOfAFixReachesNoOtherFile) {
  RaceDir dir;
  testing::MakeDirs(dir / "vdb");
  testing::WriteFile(dir / "vdb/vdb.ver", std::string("1"));
  testing::CopyFile(testing::BinaryDir() + "/test-rules/clean_scripts.db", dir / "vdb/acad.db");
  {
    testing::ChangeDir in(dir.path());
    testing::CaptureOutput quiet;
    std::free(InitEngine());
  }
  const std::string m = dir / "m", other = dir / "other";
  enum Kind { kLinkToFile, kLinkToFolder, kFolder, kFifo, kOtherFile };
  struct Row {
    const char* what;
    Kind kind;
    const std::string& threat;
  } rows[] = {
      {"a delete, a link to another folder's file", kLinkToFile, kDeleted},
      {"a delete, a link to another folder", kLinkToFolder, kDeleted},
      {"a delete, a folder", kFolder, kDeleted},
      {"a delete, a FIFO", kFifo, kDeleted},
      {"a delete, another file of the folder", kOtherFile, kDeleted},
      {"a clean, a link to another folder's file", kLinkToFile, kThreat},
      {"a clean, a link to another folder", kLinkToFolder, kThreat},
      {"a clean, a folder", kFolder, kThreat},
      {"a clean, a FIFO", kFifo, kThreat},
      {"a clean, another file of the folder", kOtherFile, kThreat},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string scan = m + "/x.lsp", a = scan, b;
    auto reset = [&] {
      std::error_code ec;
      std::filesystem::remove_all(m, ec);
      std::filesystem::remove_all(other, ec);
      testing::MakeDirs(m);
      testing::MakeDirs(other);
      testing::WriteFile(other + "/doc.lsp", kHarmless);
      testing::WriteFile(other + "/x.lsp", kHarmless);
      switch (row.kind) {
        case kLinkToFile:
          testing::WriteFile(scan, row.threat);
          b = m + "/x.alt";
          ASSERT_EQ(::symlink((other + "/doc.lsp").c_str(), b.c_str()), 0);
          break;
        case kLinkToFolder:
          scan = m + "/d/x.lsp";
          a = m + "/d";
          b = m + "/dl";
          testing::MakeDirs(a);
          testing::WriteFile(scan, row.threat);
          ASSERT_EQ(::symlink(other.c_str(), b.c_str()), 0);
          break;
        case kFolder:
          testing::WriteFile(scan, row.threat);
          b = m + "/sub";
          testing::MakeDirs(b);
          testing::WriteFile(b + "/keep.lsp", kHarmless);
          ASSERT_EQ(::link((b + "/keep.lsp").c_str(), (other + "/keep-second.lsp").c_str()), 0);
          break;
        case kFifo:
          testing::WriteFile(scan, row.threat);
          b = m + "/p.lsp";
          ASSERT_EQ(::mkfifo(b.c_str(), 0600), 0);
          break;
        case kOtherFile:
          testing::WriteFile(scan, row.threat);
          b = m + "/y.lsp";
          testing::WriteFile(b, kHarmless);
          ASSERT_EQ(::link(b.c_str(), (other + "/y-second.lsp").c_str()), 0);
          break;
      }
    };
    int contested = 0, k = 0;
    for (;; ++k) {
      reset();
      const std::map<std::string, std::string> before = filesIn(other);
      int step = 0;
      bool opened = false, fired = false;
      common::fileio::NameStep firedAt = common::fileio::NameStep::kOpened;
      common::fileio::SetNameHook([&](common::fileio::NameStep s, const std::string&) {
        if (s == common::fileio::NameStep::kOpened) opened = true;
        if (step++ != k) return;
        fired = ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
        firedAt = s;
        if (fired && opened &&
            (s == common::fileio::NameStep::kRemove || s == common::fileio::NameStep::kRename))
          ++contested;
      });
      const std::string answer = testing::ProcessIn(dir.path(), scan, 1);
      common::fileio::SetNameHook(nullptr);
      if (!fired) break;
      EXPECT_EQ(filesIn(other), before) << "the other folder changed by the exchange at step " << k << " ("
                                        << int(firedAt) << "); the answer was " << answer;
      ASSERT_LT(k, 200) << "a fix of a thousand steps";
    }
    EXPECT_GE(contested, 1) << "no exchange landed between the scan's open and the act, in " << k << " steps";
  }
}

}  // namespace
}  // namespace sifter
