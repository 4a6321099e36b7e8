// A clean that is stopped at any moment, by a crash, a kill or a lack of
// memory, leaves the document with its original contents or with its
// complete clean, and the next call on the document or its folder removes
// whatever work file it left, or puts the original back from it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <random>
#include <thread>

#include "common/common.h"
#include "fileio/fileio.h"
#include "quillcore.h"
#include "tests/package_builder.h"
#include "tests/testing.h"
#include "tests/vba_builder.h"

namespace sifter {
namespace {

using testing::ScanAnswer;
using testing::TempDir;

const std::string kThreat =
    "(defun c:a ()\r\n  (setq n 1)\r\n  (princ))\r\n(QUILLON-CUT-HERE (vl-file-copy \"x\" \"acad.lsp\"))\r\n";
const std::string kCleaned = "(defun c:a ()\r\n  (setq n 1)\r\n  (princ))\r\n";

// The name a clean gives a work file beside the document `doc` (a path)
// as the document is now.
std::string workName(const std::string& doc, const std::string& role) {
  struct stat st;
  EXPECT_EQ(::stat(doc.c_str(), &st), 0) << doc;
  const common::WorkFileNames names = common::WorkFileNamesOf(doc.substr(doc.rfind('/') + 1), uint64_t(st.st_ino));
  return role == "new" ? names.fresh : role == "copy" ? names.copy : names.orig;
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  auto list = common::ListDir(dir);
  EXPECT_TRUE(list.ok()) << list.errorText();
  if (list)
    for (const common::DirEntry& e : *list) out.push_back(e.name);
  return out;
}

// The new contents written over the old ones from the start, stopped after
// `k` bytes.
std::string halfWritten(const std::string& fresh, const std::string& old, size_t k) {
  return fresh.substr(0, k) + (k < old.size() ? old.substr(k) : "");
}

class WorkFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::MakeDirs(dir_ / "vdb");
    testing::WriteFile(dir_ / "vdb/vdb.ver", std::string("1"));
    testing::CopyFile(testing::BinaryDir() + "/test-rules/clean_scripts.db", dir_ / "vdb/acad.db");
    testing::WriteFile(dir_ / "quillcore.ini", std::string());
    testing::ChangeDir in(dir_.path());
    testing::CaptureOutput quiet;
    std::free(InitEngine());
  }
  std::string Scan(const std::string& path, int mode = 0) { return testing::ProcessIn(dir_.path(), path, mode); }

  TempDir dir_;
};

// What a crash left beside a document, and the call that comes next: the
// document ends with its original contents or its complete clean, never
// with a mix, and never loses a change made since by someone else; no work
// file stays. A document that was written over in place (an ".orig" beside
// it) has a second name, in another folder, as only such a document is.
TEST_F(WorkFiles, LeftoversAreSettledByTheNextCall) {
  TempDir docs;
  const std::string longer = kCleaned + "; the new contents reach beyond the old end of the file\r\n" +
                             "; by more than a line of text, here two of them\r\n";
  enum Call { kScanDoc, kScanFolder, kScanWorkFile, kCleanDoc };
  struct Case {
    const char* what;
    std::string fresh, copy, orig;  // the work files left ("" none)
    std::string doc;  // the document as the crash left it
    Call call;
    std::string after;  // the document afterwards
  } cases[] = {
      {"the new file, before the rename", kCleaned, "", "", kThreat, kScanDoc, kThreat},
      {"the new file and a copy being made", kCleaned, kThreat.substr(0, 30), "", kThreat, kScanFolder, kThreat},
      {"the checked copy, before the document is written", kCleaned, "", kThreat, kThreat, kScanWorkFile,
       kThreat},
      {"the document half written", kCleaned, "", kThreat, halfWritten(kCleaned, kThreat, 20), kScanDoc,
       kThreat},
      {"the document half written past its old end", longer, "", kThreat,
       halfWritten(longer, kThreat, kThreat.size() + 7), kScanWorkFile, kThreat},
      {"the document written but not yet cut", kCleaned, "", kThreat,
       halfWritten(kCleaned, kThreat, kCleaned.size()), kScanFolder, kThreat},
      {"the document written and cut, the copy still there", kCleaned, "", kThreat, kCleaned, kScanFolder,
       kCleaned},
      {"the document changed since by its user", kCleaned, "", kThreat, "(defun c:mine () (princ))\r\n",
       kScanDoc, "(defun c:mine () (princ))\r\n"},
      {"the document half written, then cleaned", kCleaned, "", kThreat, halfWritten(kCleaned, kThreat, 33),
       kCleanDoc, kCleaned},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string d = docs / std::to_string(n++);
    testing::MakeDirs(d);
    const std::string name = "doc.lsp", doc = d + "/" + name;
    testing::WriteFile(doc, c.doc);
    if (!c.orig.empty()) {
      ASSERT_EQ(::link(doc.c_str(), (docs / ("second-name-" + std::to_string(n))).c_str()), 0);
    }
    if (!c.fresh.empty()) testing::WriteFile(d + "/" + workName(doc, "new"), c.fresh);
    if (!c.copy.empty()) testing::WriteFile(d + "/" + workName(doc, "copy"), c.copy);
    if (!c.orig.empty()) testing::WriteFile(d + "/" + workName(doc, "orig"), c.orig);
    const std::string work = d + "/" + workName(doc, c.orig.empty() ? "new" : "orig");
    switch (c.call) {
      case kScanDoc:
        Scan(d + "/" + name);
        break;
      case kScanFolder:
        EXPECT_EQ(Scan(d), ScanAnswer(0, ""));
        break;
      case kScanWorkFile:
        // The work file is gone; one that put its document back answers
        // with what it put there.
        EXPECT_EQ(Scan(work), c.after != c.doc ? ScanAnswer(2, "Clean.LispCut") : ScanAnswer(0, ""));
        break;
      case kCleanDoc:
        EXPECT_EQ(Scan(d + "/" + name, 1), ScanAnswer(2, "Clean.LispCut", 2, 1));
        break;
    }
    EXPECT_EQ(testing::ReadFile(d + "/" + name), c.after);
    EXPECT_EQ(namesIn(d), std::vector<std::string>{name});
  }
}

// The program's walk after a crash while a document of two names was
// written over: the folder is listed first, then its entries are handed
// over; the new file's settling puts the document back and removes the
// copy of the original, whose own call then answers that it is rightly
// gone, not that it could not be opened.
TEST_F(WorkFiles, AWalkAfterACrashAnswersTheSettledOriginalAsGone) {
  TempDir docs;
  const std::string name = "doc.lsp", d = docs / "in";
  testing::MakeDirs(d);
  const std::string fresh = "; cleaned\r\n" + kCleaned;
  testing::WriteFile(d + "/" + name, halfWritten(fresh, kThreat, 10));
  ASSERT_EQ(::link((d + "/" + name).c_str(), (docs / "second-name").c_str()), 0);
  testing::WriteFile(d + "/" + workName(d + "/" + name, "new"), fresh);
  testing::WriteFile(d + "/" + workName(d + "/" + name, "orig"), kThreat);
  const std::vector<std::string> listed = namesIn(d);
  ASSERT_EQ(listed.size(), 3u);
  // The new file first (the names sort so), then the copy, then the document.
  EXPECT_EQ(Scan(d + "/" + listed[0]), ScanAnswer(2, "Clean.LispCut")) << listed[0];
  EXPECT_EQ(Scan(d + "/" + listed[1]), ScanAnswer(0, "")) << listed[1];
  EXPECT_EQ(Scan(d + "/" + listed[2]), ScanAnswer(2, "Clean.LispCut")) << listed[2];
  EXPECT_EQ(testing::ReadFile(d + "/" + name), kThreat);
}

// Work files are found beside the file a symbolic link leads to, and a
// document's name of 255 bytes leaves room for theirs. (Each document has a
// second name, as a document that was written over in place has.)
TEST_F(WorkFiles, BesideTheFileItselfWhateverItsName) {
  TempDir docs;
  testing::MakeDirs(docs / "real");
  testing::MakeDirs(docs / "top");
  ASSERT_EQ(::symlink((docs / "real/doc.lsp").c_str(), (docs / "top/link.lsp").c_str()), 0);
  const std::string longName = std::string(251, 'n') + ".lsp";
  struct Case {
    const char* what;
    std::string folder, name, scanned;
  } cases[] = {
      {"a symbolic link", docs / "real", "doc.lsp", docs / "top/link.lsp"},
      {"a name of 255 bytes", docs / "top", longName, docs / ("top/" + longName)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteFile(c.folder + "/" + c.name, halfWritten(kCleaned, kThreat, 25));
    ASSERT_EQ(::link((c.folder + "/" + c.name).c_str(), (docs / ("second-" + c.name.substr(0, 8))).c_str()), 0);
    testing::WriteFile(c.folder + "/" + workName(c.folder + "/" + c.name, "new"), kCleaned);
    testing::WriteFile(c.folder + "/" + workName(c.folder + "/" + c.name, "orig"), kThreat);
    EXPECT_EQ(Scan(c.scanned), ScanAnswer(2, "Clean.LispCut"));
    EXPECT_EQ(testing::ReadFile(c.folder + "/" + c.name), kThreat);
    for (const std::string& f : {c.folder, docs / "top"})
      for (const std::string& left : namesIn(f)) EXPECT_FALSE(common::StartsWith(left, ".quillon")) << left;
  }
}

// Work files that belong to no document of the folder are no work of a
// clean: they stay, and are scanned as any file. Those of a clean that is
// still under way are left to it: scanned and reported as any file, never
// acted on.
TEST_F(WorkFiles, OnlyThoseOfAnEndedCleanAreSettled) {
  TempDir docs, elsewhere;
  const std::string name = "doc.lsp";
  // The document comes into the folder later, as a second name of this file.
  const std::string partly = halfWritten(kCleaned, kThreat, 25), first = elsewhere / "second.lsp";
  testing::WriteFile(first, partly);
  struct stat st;
  ASSERT_EQ(::stat(first.c_str(), &st), 0);
  const common::WorkFileNames work = common::WorkFileNamesOf(name, uint64_t(st.st_ino));
  const std::string fresh = docs / work.fresh, orig = docs / work.orig;
  testing::WriteFile(fresh, kThreat);
  testing::WriteFile(orig, kThreat);
  EXPECT_EQ(Scan(docs.path()), ScanAnswer(0, ""));
  EXPECT_EQ(namesIn(docs.path()), (std::vector<std::string>{work.fresh, work.orig}));
  EXPECT_EQ(Scan(fresh), ScanAnswer(2, "Clean.LispCut")) << "without its document it is an ordinary file";
  EXPECT_TRUE(testing::Exists(orig));
  ASSERT_EQ(::unlink(fresh.c_str()), 0);

  // The test holds the new file as a clean under way does, of a document
  // of two names.
  ASSERT_EQ(::link(first.c_str(), (docs / name).c_str()), 0);
  auto docsFolder = common::Folder::Open(docs.path());
  ASSERT_TRUE(docsFolder.ok()) << docsFolder.errorText();
  auto held = (*docsFolder)->CreateHeld(work.fresh);
  ASSERT_TRUE(held.ok()) << held.errorText();
  ASSERT_FALSE((*held)->WriteAt(0, reinterpret_cast<const uint8_t*>(kCleaned.data()), kCleaned.size()));
  EXPECT_EQ(Scan(orig), ScanAnswer(2, "Clean.LispCut"));
  EXPECT_EQ(Scan(orig, 1),
            "{\"Success\":1,\"WBGStatus\":2,\"VirusName\":\"Clean.LispCut\",\"DoAction\":-1,\"CleanState\":0,"
            "\"Message\":\"a clean of the document beside it is under way; the threat was left as it is\"}");
  EXPECT_EQ(Scan(docs.path()), ScanAnswer(0, ""));
  EXPECT_EQ(testing::ReadFile(docs / name), partly);
  EXPECT_EQ(testing::ReadFile(orig), kThreat);
  // Nor does another clean of the document start meanwhile.
  EXPECT_EQ(Scan(docs / name, 1), ScanAnswer(2, "Clean.LispCut", 2, 0));
  EXPECT_EQ(testing::ReadFile(docs / name), partly);
  held->reset();
  Scan(docs / name);
  EXPECT_EQ(testing::ReadFile(docs / name), kThreat);
  EXPECT_EQ(namesIn(docs.path()), std::vector<std::string>{name});
}

// A document of two names, another user's, written over in place by root
// and stopped midway (the file-size limit kills the writer as its write
// passes it): its copy carries the document's owner, as the settling
// needs, and the next call puts the document back from it.
TEST_F(WorkFiles, AnotherUsersDocumentWrittenOverInPlaceIsPutBack) {
  if (::geteuid() != 0) {
    std::cout << "[ SKIPPED  ] another user's document needs root\n";
    return;
  }
  constexpr uid_t kOtherUser = 64101;
  TempDir docs, elsewhere;
  const std::string name = "doc.lsp", doc = docs / name;
  const std::string old = kThreat + std::string(4000, ';') + "\r\n";
  const std::string fresh = kCleaned + std::string(9000, ';') + "\r\n";
  testing::WriteFile(doc, old);
  ASSERT_EQ(::link(doc.c_str(), (elsewhere / "second.lsp").c_str()), 0);
  ASSERT_EQ(::chown(doc.c_str(), kOtherUser, kOtherUser), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The limit comes once the new contents are staged: the copy of the old
    // ones fits below it, their overwrite does not.
    auto file = common::File::OpenResolved(doc);
    Error e = file ? common::ReplaceFileContents(**file, common::View(fresh),
                                                 [&](const std::string&) {
                                                   struct rlimit lim = {rlim_t(old.size() + 1000),
                                                                        rlim_t(old.size() + 1000)};
                                                   ::setrlimit(RLIMIT_FSIZE, &lim);
                                                   return NoError();
                                                 })
                   : file.error();
    ::_exit(e ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer was not stopped midway";
  ASSERT_NE(testing::ReadFile(doc), old);
  struct stat st;
  ASSERT_EQ(::lstat((docs / workName(doc, "orig")).c_str(), &st), 0) << "no copy of the old contents";
  EXPECT_EQ(st.st_uid, kOtherUser);
  EXPECT_EQ(Scan(docs.path()), ScanAnswer(0, ""));
  EXPECT_EQ(testing::ReadFile(doc), old);
  EXPECT_EQ(namesIn(docs.path()), std::vector<std::string>{name});
}

// A document of one name is never written over in place: when the new
// file cannot take its owner, group, mode and attributes (here its owner
// cleans it, and the document's group is not one of the owner's), the
// document is left as it is and nothing is left beside it.
TEST_F(WorkFiles, ADocumentOfOneNameThatCannotKeepItsGroupIsLeftAsItIs) {
  if (::geteuid() != 0) {
    std::cout << "[ SKIPPED  ] another user's group needs root\n";
    return;
  }
  constexpr uid_t kOwner = 64101;
  constexpr gid_t kOtherGroup = 64102;
  TempDir docs;
  ASSERT_EQ(::chmod(docs.path().c_str(), 0755), 0);
  const std::string folder = docs / "mine", doc = folder + "/doc.lsp";
  testing::MakeDirs(folder);
  testing::WriteFile(doc, kThreat);
  ASSERT_EQ(::chown(folder.c_str(), kOwner, kOwner), 0);
  ASSERT_EQ(::chown(doc.c_str(), kOwner, kOtherGroup), 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOwner) != 0 || ::setuid(kOwner) != 0) ::_exit(99);
    char* a = ProcessFile(doc.c_str(), 1);
    const std::string answer = a ? a : "";
    ::_exit(::write(ends[1], answer.data(), answer.size()) == ssize_t(answer.size()) ? 0 : 98);
  }
  ::close(ends[1]);
  std::string answer;
  char buf[1024];
  for (ssize_t n; (n = ::read(ends[0], buf, sizeof buf)) > 0;) answer.append(buf, size_t(n));
  ::close(ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(answer, ScanAnswer(2, "Clean.LispCut", 2, 0));
  EXPECT_EQ(testing::ReadFile(doc), kThreat);
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{"doc.lsp"});
  struct stat st;
  ASSERT_EQ(::stat(doc.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, kOtherGroup);
}

using Clock = std::chrono::steady_clock;

// Bytes that do not compress, the same on every run.
std::string noise(size_t n, uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::string out(n + 8, '\0');
  for (size_t at = 0; at < n; at += 8) {
    const uint64_t v = gen();
    std::memcpy(&out[at], &v, 8);
  }
  out.resize(n);
  return out;
}

// Real macro documents, made a few MB large by a part or stream of noise,
// cleaned by the shipped rules. The Word document has a second name (a
// hard link), so its clean is written over the file in place.
struct BigDoc {
  std::string name;
  std::string bytes;
  std::string secondName;  // a hard link, or ""
};

std::vector<BigDoc> bigDocs(const TempDir& scratch, size_t noiseSize = 3 << 20) {
  const std::string media = scratch / "noise.bin";
  testing::WriteFile(media, noise(noiseSize, 1));
  testing::BuildPackage(scratch / "big.docm",
                        {testing::SourcePath("sifter/tests/testdata/lo-vba.docm"), {}, {testing::PartFromFile("word/media/noise.bin", media)}});
  const std::string doc = testing::ReadFile(testing::SourcePath("sifter/tests/testdata/lo-vba.doc"));
  const std::string data = noise(noiseSize, 2);
  const common::Bytes big = testing::BuildWithClsid(
      testing::TreeOf(common::Bytes(doc.begin(), doc.end()),
                      {testing::CfbNode::Stream("Data", common::Bytes(data.begin(), data.end()))}),
      testing::kWordClsid);
  return {{"big.docm", testing::ReadFile(scratch / "big.docm"), ""},
          {"big.doc", std::string(big.begin(), big.end()), "other-name.doc"}};
}

// Whether a document is the reference clean: the same bytes, but for the
// random name a clean gives the emptied project storage of a Word
// document (one directory entry's name).
bool isTheClean(const std::string& bytes, const std::string& reference) {
  if (bytes.size() != reference.size()) return false;
  // Block by block with memcmp: the test's own code is not optimised.
  constexpr size_t kBlock = 4096;
  size_t first = 0, last = bytes.size();
  while (first < bytes.size()) {
    const size_t n = std::min(kBlock, bytes.size() - first);
    if (std::memcmp(bytes.data() + first, reference.data() + first, n) != 0) break;
    first += n;
  }
  if (first == bytes.size()) return true;
  while (last > first) {
    const size_t n = std::min(kBlock, last - first);
    if (std::memcmp(bytes.data() + last - n, reference.data() + last - n, n) != 0) break;
    last -= n;
  }
  while (bytes[first] == reference[first]) ++first;
  while (bytes[last - 1] == reference[last - 1]) --last;
  return last - first <= 64;
}

// Whether a child process has ended (it stays to be waited for).
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

class CleanCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::MakeDirs(engine_ / "vdb");
    for (const std::string& name : namesIn(testing::DistDir() + "/vdb"))
      testing::CopyFile(testing::DistDir() + "/vdb/" + name, engine_ / ("vdb/" + name));
    testing::CopyFile(testing::DistDir() + "/quillcore.ini", engine_ / "quillcore.ini");
    testing::ChangeDir in(engine_.path());
    testing::CaptureOutput quiet;
    std::free(InitEngine());
  }

  // A child process that cleans `path` (its answer's CleanState is its
  // exit status), with `limit` bytes more address space than it has, when
  // given.
  pid_t StartClean(const std::string& path, size_t limit = 0) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(engine_.path().c_str()) != 0) ::_exit(99);
    if (limit) {
      // The address space the process has, from /proc, with no free heap
      // kept in it.
      ::malloc_trim(0);
      std::string status = testing::ReadFile("/proc/self/status");
      const size_t at = status.find("VmSize:");
      const size_t kb = at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 7, nullptr, 10);
      struct rlimit lim = {rlim_t(kb * 1024 + limit), rlim_t(kb * 1024 + limit)};
      ::setrlimit(RLIMIT_AS, &lim);
    }
    char* a = ProcessFile(path.c_str(), 1);
    const std::string answer = a ? a : "";
    testing::WriteFile(path + ".answer", answer);
    ::_exit(common::Contains(answer, "\"CleanState\":1") ? 0 : 1);
  }

  TempDir engine_;
};

// A clean stopped by SIGKILL at many moments, most of them while its
// result is being written back: the document under its name holds its
// original contents or the complete clean (for a document with a second
// name, as soon as the next call has settled it), and after one scan of
// the folder nothing else is there.
TEST_F(CleanCrash, KilledAtAnyMomentLeavesTheOriginalOrTheClean) {
  TempDir scratch;
  constexpr int kKills = 12;
  for (const BigDoc& doc : bigDocs(scratch)) {
    SCOPED_TRACE(doc.name);
    auto place = [&](const std::string& dir) {
      testing::MakeDirs(dir);
      testing::WriteFile(dir + "/" + doc.name, doc.bytes);
      if (!doc.secondName.empty()) {
        ASSERT_EQ(::link((dir + "/" + doc.name).c_str(), (dir + "/" + doc.secondName).c_str()), 0);
      }
    };
    std::vector<std::string> names = {doc.name};
    if (!doc.secondName.empty()) names.push_back(doc.secondName);
    std::sort(names.begin(), names.end());

    // The clean left to finish: the reference, and how long its parts take.
    // On a busy machine the poll can miss a short write-back; the clean
    // is then timed again.
    std::string ref;
    pid_t pid = 0;
    // From the first work file to the last one gone: the write-back.
    Clock::duration toWork{}, toEnd{};
    for (int attempt = 0; attempt < 5 && toWork == Clock::duration{}; ++attempt) {
      ref = scratch / ("ref-" + std::to_string(attempt) + "-" + doc.name);
      place(ref);
      toEnd = Clock::duration{};
      const Clock::time_point start = Clock::now();
      pid = StartClean(ref + "/" + doc.name);
      for (int status = 0;;) {
        const size_t seen = namesIn(ref).size();
        if (toWork == Clock::duration{} && seen > names.size()) toWork = Clock::now() - start;
        if (toWork != Clock::duration{} && toEnd == Clock::duration{} && seen == names.size())
          toEnd = Clock::now() - start;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
          if (toEnd == Clock::duration{}) toEnd = Clock::now() - start;
          ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
              << testing::ReadFile(ref + "/" + doc.name + ".answer");
          break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      ::unlink((ref + "/" + doc.name + ".answer").c_str());
    }
    ASSERT_NE(toWork, Clock::duration{}) << "no work file was seen in five cleans";
    const std::string reference = testing::ReadFile(ref + "/" + doc.name);
    ASSERT_NE(reference, doc.bytes);

    int before = 0, during = 0, finished = 0, original = 0, cleaned = 0, putBack = 0;
    for (int i = 0; i < kKills; ++i) {
      const std::string dir = scratch / (doc.name + "-" + std::to_string(i));
      place(dir);
      const std::string path = dir + "/" + doc.name;
      const Clock::time_point t0 = Clock::now();
      pid = StartClean(path);
      // A quarter of the kills while the clean works in memory, the rest
      // during the write-back, from the first work file on: half of them
      // spread over it, half over its last quarter, where the document
      // itself is replaced or written.
      if (i < kKills / 4) {
        std::this_thread::sleep_until(t0 + toWork * (i + 1) / (kKills / 4 + 1));
        ++before;
      } else {
        while (namesIn(dir).size() <= names.size() && !hasEnded(pid))
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        const int j = i - kKills / 4, half = (kKills - kKills / 4) / 2;
        const Clock::duration writeBack = toEnd - toWork;
        std::this_thread::sleep_for(j < half ? writeBack * j / half
                                             : writeBack * 3 / 4 + writeBack / 4 * (j - half) / half);
        ++during;
      }
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (WIFEXITED(status)) ++finished;
      ::unlink((path + ".answer").c_str());

      const std::string now = testing::ReadFile(path);
      const bool orig = now == doc.bytes, clean = !orig && isTheClean(now, reference);
      if (doc.secondName.empty()) {
        EXPECT_TRUE(orig || clean) << "kill " << i << ": a broken document";
      } else if (!orig && !clean) {
        ++putBack;
      }
      EXPECT_EQ(testing::ProcessIn(engine_.path(), dir, 0), ScanAnswer(0, ""));
      EXPECT_EQ(namesIn(dir), names) << "kill " << i;
      const std::string settled = testing::ReadFile(path);
      EXPECT_TRUE(settled == doc.bytes || isTheClean(settled, reference)) << "kill " << i << ": a broken document";
      if (!doc.secondName.empty()) {
        EXPECT_TRUE(testing::ReadFile(dir + "/" + doc.secondName) == settled);
      }
      (settled == doc.bytes ? original : cleaned) += 1;
    }
    std::cout << "[   INFO   ] " << doc.name << ": clean " << std::chrono::duration_cast<std::chrono::milliseconds>(toEnd).count()
              << " ms, write-back from " << std::chrono::duration_cast<std::chrono::milliseconds>(toWork).count()
              << " ms; " << kKills << " kills (" << before << " before the write-back, " << during << " during it, "
              << finished << " too late): " << original << " left the original, " << cleaned << " the clean, "
              << putBack << " a half-written document that the next scan put back\n";
  }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLON_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUILLON_ADDRESS_SANITIZER 1
#endif

// One fix of one file in a process of its own that runs short of memory.
struct LimitedRun {
  bool ended = false;  // exited by itself, not by a signal
  std::string answer, out, err;
};
LimitedRun runLimited(const std::string& path, const std::vector<std::string>& argv, rlim_t addressSpace) {
  const std::string out = path + ".out", err = path + ".err";
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // vfork: a copy of this large process for every run would cost more than the run.
  const pid_t pid = ::vfork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    if (addressSpace) {
      struct rlimit lim = {addressSpace, addressSpace};
      ::setrlimit(RLIMIT_AS, &lim);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  LimitedRun run;
  run.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  // The driver prints the engine's answer to InitEngine, then "<path>\t<answer>".
  run.out = testing::ReadFile(out);
  const size_t at = run.out.rfind("{\"Success\"");
  if (at != std::string::npos) run.answer = run.out.substr(at, run.out.find('\n', at) - at);
  run.err = testing::ReadFile(err);
  ::unlink(out.c_str());
  ::unlink(err.c_str());
  return run;
}

// A clean that runs out of memory answers CleanState 0 and leaves the file
// as it was, with nothing beside it; it never crashes. Memory runs short in
// two ways: an operator new that fails beyond a budget (the alloc probe,
// which works under the sanitizers too), and a real limit of the address
// space (setrlimit, on the engine's command-line driver; not under the
// address sanitizer, which reserves terabytes up front). The least that the
// clean needs is found, then the limit is stepped up to it from below, so
// that the clean fails at one allocation after another.
TEST_F(CleanCrash, OutOfMemoryLeavesTheFileAsItWas) {
  const std::string probe = testing::BinaryDir() + "/sifter/sifter_alloc_probe";
  const std::string driver = testing::DistDir() + "/quillscan";
  ASSERT_TRUE(testing::Exists(probe)) << probe;
  struct Shortage {
    const char* what;
    bool usable;
    // The steps from below: over the upper half of what the clean needs, or
    // in finer steps over the last 256 KiB of the address space it needs
    // (most of which the process itself takes).
    bool lastSteps;
    // Whether some step must fail inside the clean, past its whole-file
    // buffer: so with a budget of operator new; with an address-space limit
    // that depends on how the heap lies.
    bool reachesTheClean;
    std::function<LimitedRun(const std::string& path, rlim_t amount)> run;
  } shortages[] = {
      {"operator new fails beyond a budget", true, false, true,
       [&](const std::string& path, rlim_t budget) {
         LimitedRun run =
             runLimited(path, {probe, "--fix", engine_.path(), path, path + ".answer", std::to_string(budget)}, 0);
         // It writes "<budget> <answer>".
         const std::string line = testing::ReadFile(path + ".answer");
         const size_t at = line.find("{\"Success\"");
         run.answer = at == std::string::npos ? "" : line.substr(at, line.find('\n', at) - at);
         return run;
       }},
#ifndef QUILLON_ADDRESS_SANITIZER
      {"the address space runs out", testing::Exists(driver), true, false,
       [&](const std::string& path, rlim_t limit) { return runLimited(path, {driver, "--fix", path}, limit); }},
#endif
  };
  TempDir scratch;
  const std::vector<BigDoc> docs = bigDocs(scratch, 1 << 20);
  for (const Shortage& shortage : shortages) {
    SCOPED_TRACE(shortage.what);
    if (!shortage.usable) {
      std::cout << "[ SKIPPED  ] " << shortage.what << ": no quillscan in this build\n";
      continue;
    }
    for (const BigDoc& doc : docs) {
      SCOPED_TRACE(doc.name);
      const std::string dir = scratch / ("run-" + doc.name);
      const std::string path = dir + "/" + doc.name;
      testing::MakeDirs(dir);
      auto fix = [&](rlim_t amount) {
        testing::WriteFile(path, doc.bytes);
        LimitedRun run = shortage.run(path, amount);
        ::unlink((path + ".answer").c_str());
        EXPECT_TRUE(run.ended) << (amount >> 10) << " KiB: the run crashed\n" << run.err.substr(0, 2000);
        // Short of memory, the scan may find the document by another finder
        // whose action is a deletion: a verdict of a scan that failed on the
        // way is reported, never acted on.
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{doc.name}) << (amount >> 10) << " KiB: " << run.answer;
        if (common::Contains(run.answer, "the threat was left as it is")) {
          EXPECT_TRUE(testing::ReadFile(path) == doc.bytes) << (amount >> 10) << " KiB: the file changed";
        }
        // Once the clean began, the answer is the clean's, not a failure of the call.
        if (common::Contains(run.out, "Clean virus: ")) {
          EXPECT_TRUE(common::StartsWith(run.answer, "{\"Success\":1,\"WBGStatus\":2,"))
              << (amount >> 10) << " KiB: " << run.answer;
        }

        return run;
      };
      const std::string cleaned = ScanAnswer(2, "Macro.Word.AutoRunDropper", 2, 1);
      const std::string refused = ScanAnswer(2, "Macro.Word.AutoRunDropper", 2, 0);
      rlim_t low = 0, high = rlim_t(64) << 20;
      ASSERT_EQ(fix(high).answer, cleaned);
      const std::string reference = testing::ReadFile(path);
      // The least in which the clean completes, to 32 KiB.
      while (high - low > (32 << 10)) {
        const rlim_t mid = (low + high) / 2;
        (fix(mid).answer == cleaned ? high : low) = mid;
      }
      const rlim_t from = shortage.lastSteps ? high - std::min<rlim_t>(high, 256 << 10) : high / 2;
      const rlim_t step = shortage.lastSteps ? 8 << 10 : std::max<rlim_t>((high - from) / 12, 1);
      int outOfMemory = 0;
      for (rlim_t amount = from; amount < high; amount += step) {
        const LimitedRun run = fix(amount);
        const std::string after = testing::ReadFile(path);

        if (run.answer == cleaned) {
          EXPECT_TRUE(isTheClean(after, reference)) << (amount >> 10) << " KiB";
        } else if (common::Contains(run.answer, "\"DoAction\":2")) {
          EXPECT_EQ(run.answer, refused) << (amount >> 10) << " KiB";
          EXPECT_TRUE(after == doc.bytes) << (amount >> 10) << " KiB: the file changed";
          // Past the whole-file buffer ("out of memory: N bytes"), inside the clean.
          if (common::Contains(run.err, "out of memory") && !common::Contains(run.err, "out of memory: ")) ++outOfMemory;
        }
      }
      if (shortage.reachesTheClean) {
        EXPECT_GT(outOfMemory, 0) << "no clean ran out of memory after its first buffer";
      }
    }
  }
}

}  // namespace
}  // namespace sifter
