// A clean that is stopped at any moment, by a crash, a kill or a lack of
// memory, leaves the document with its original contents or with its
// complete clean, and the next call on the document or its folder removes
// whatever work file it left, or puts the original back from it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>

#include "common/common.h"
#include "quillcore.h"
#include "tests/testing.h"

namespace sifter {
namespace {

using testing::ScanAnswer;
using testing::TempDir;

const std::string kThreat =
    "(defun c:a ()\r\n  (setq n 1)\r\n  (princ))\r\n(QUILLON-CUT-HERE (vl-file-copy \"x\" \"acad.lsp\"))\r\n";
const std::string kCleaned = "(defun c:a ()\r\n  (setq n 1)\r\n  (princ))\r\n";

// The names a clean gives its work files beside the document `name`.
std::string workName(const std::string& name, const std::string& role) {
  const std::string stem = ".quillon-" + common::HashSHA256(common::View(name)).substr(0, 16);
  if (role != "new") return stem + "." + role;
  const size_t dot = name.rfind('.');
  return stem + ".new" + (dot == std::string::npos ? "" : name.substr(dot));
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
// file stays; a work file is never reported in its own right.
TEST_F(WorkFiles, LeftoversAreSettledByTheNextCall) {
  TempDir docs;
  const std::string longer = kCleaned + "; the new contents reach beyond the old end of the file\r\n" +
                             "; by more than a line of text, here two of them\r\n";
  enum Call { kScanDoc, kScanFolder, kScanWorkFile, kCleanDoc };
  struct Case {
    const char* what;
    std::string fresh, copy, orig;  // the work files left ("" none)
    bool hasDoc;
    std::string doc;  // the document as the crash left it
    Call call;
    std::string after;  // the document afterwards
  } cases[] = {
      {"the new file, before the rename", kCleaned, "", "", true, kThreat, kScanDoc, kThreat},
      {"the new file and a copy being made", kCleaned, kThreat.substr(0, 30), "", true, kThreat, kScanFolder, kThreat},
      {"the checked copy, before the document is written", kCleaned, "", kThreat, true, kThreat, kScanWorkFile,
       kThreat},
      {"the document half written", kCleaned, "", kThreat, true, halfWritten(kCleaned, kThreat, 20), kScanDoc,
       kThreat},
      {"the document half written past its old end", longer, "", kThreat, true,
       halfWritten(longer, kThreat, kThreat.size() + 7), kScanWorkFile, kThreat},
      {"the document written but not yet cut", kCleaned, "", kThreat, true,
       halfWritten(kCleaned, kThreat, kCleaned.size()), kScanFolder, kThreat},
      {"the document written and cut, the copy still there", kCleaned, "", kThreat, true, kCleaned, kScanFolder,
       kCleaned},
      {"the document changed since by its user", kCleaned, "", kThreat, true, "(defun c:mine () (princ))\r\n",
       kScanDoc, "(defun c:mine () (princ))\r\n"},
      {"the document half written, then cleaned", kCleaned, "", kThreat, true, halfWritten(kCleaned, kThreat, 33),
       kCleanDoc, kCleaned},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string d = docs / std::to_string(n++);
    testing::MakeDirs(d);
    const std::string name = "doc.lsp";
    if (!c.fresh.empty()) testing::WriteFile(d + "/" + workName(name, "new"), c.fresh);
    if (!c.copy.empty()) testing::WriteFile(d + "/" + workName(name, "copy"), c.copy);
    if (!c.orig.empty()) testing::WriteFile(d + "/" + workName(name, "orig"), c.orig);
    if (c.hasDoc) testing::WriteFile(d + "/" + name, c.doc);
    const std::string work = d + "/" + workName(name, c.orig.empty() ? "new" : "orig");
    switch (c.call) {
      case kScanDoc:
        Scan(d + "/" + name);
        break;
      case kScanFolder:
        EXPECT_EQ(Scan(d), ScanAnswer(0, ""));
        break;
      case kScanWorkFile:
        EXPECT_EQ(Scan(work), ScanAnswer(0, "")) << "a work file is no threat of its own";
        break;
      case kCleanDoc:
        EXPECT_EQ(Scan(d + "/" + name, 1), ScanAnswer(2, "Clean.LispCut", 2, 1));
        break;
    }
    EXPECT_EQ(testing::ReadFile(d + "/" + name), c.after);
    EXPECT_EQ(namesIn(d), std::vector<std::string>{name});
  }
}

// Work files are found beside the file a symbolic link leads to, and a
// document's name of 255 bytes leaves room for theirs.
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
    testing::WriteFile(c.folder + "/" + workName(c.name, "new"), kCleaned);
    testing::WriteFile(c.folder + "/" + workName(c.name, "orig"), kThreat);
    EXPECT_EQ(Scan(c.scanned), ScanAnswer(2, "Clean.LispCut"));
    EXPECT_EQ(testing::ReadFile(c.folder + "/" + c.name), kThreat);
    for (const std::string& f : {c.folder, docs / "top"})
      for (const std::string& left : namesIn(f)) EXPECT_FALSE(common::StartsWith(left, ".quillon")) << left;
  }
}

// Work files that belong to no document of the folder are no work of a
// clean: they stay, and are scanned as any file. Those of a clean that is
// still under way are left to it, and not reported in their own right.
TEST_F(WorkFiles, OnlyThoseOfAnEndedCleanAreSettled) {
  TempDir docs;
  const std::string name = "doc.lsp";
  const std::string fresh = docs / workName(name, "new"), orig = docs / workName(name, "orig");
  testing::WriteFile(fresh, kThreat);
  testing::WriteFile(orig, kThreat);
  EXPECT_EQ(Scan(docs.path()), ScanAnswer(0, ""));
  EXPECT_EQ(namesIn(docs.path()), (std::vector<std::string>{workName(name, "new"), workName(name, "orig")}));
  EXPECT_EQ(Scan(fresh), ScanAnswer(2, "Clean.LispCut")) << "without its document it is an ordinary file";
  EXPECT_TRUE(testing::Exists(orig));
  ASSERT_EQ(::unlink(fresh.c_str()), 0);

  // The test holds the new file as a clean under way does.
  const std::string partly = halfWritten(kCleaned, kThreat, 25);
  testing::WriteFile(docs / name, partly);
  auto held = common::File::CreateHeld(fresh);
  ASSERT_TRUE(held.ok()) << held.errorText();
  ASSERT_FALSE((*held)->WriteAt(0, reinterpret_cast<const uint8_t*>(kCleaned.data()), kCleaned.size()));
  EXPECT_EQ(Scan(orig), ScanAnswer(0, ""));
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

}  // namespace
}  // namespace sifter
