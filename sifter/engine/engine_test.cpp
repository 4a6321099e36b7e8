// The scan of one file: which files are examined, and what the deep scan
// adds to a scanner's verdict and what it leaves alone. sqlite3 makes the
// rows, sha256sum the digests, Python's zipfile the plain ZIP file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>

#include "core/core.h"
#include "engine/engine.h"
#include "quillcore.h"
#include "tests/cfb_builder.h"
#include "tests/testing.h"

namespace sifter::engine {
namespace {

using testing::ShellQuote;
using testing::TempDir;

std::string sha256sum(const std::string& path) {
  std::string out;
  EXPECT_EQ(testing::Run("sha256sum " + ShellQuote(path), &out), 0);
  return out.substr(0, 64);
}

void addRow(const std::string& db, const std::string& digest, const std::string& kind, int status, int action,
            const std::string& name) {
  const std::string stmt =
      "CREATE TABLE IF NOT EXISTS hashsign (id INTEGER PRIMARY KEY AUTOINCREMENT, hash_value VARCHAR(64), "
      "file_type VARCHAR(64), wbgstatus integer DEFAULT 0, action integer DEFAULT 0, virusname VARCHAR(64), "
      "comment VARCHAR(255), update_time timestamp DEFAULT CURRENT_TIMESTAMP, created_time timestamp DEFAULT "
      "CURRENT_TIMESTAMP); INSERT INTO hashsign (hash_value, file_type, wbgstatus, action, virusname, comment) "
      "VALUES ('" + digest + "','" + kind + "'," + std::to_string(status) + "," + std::to_string(action) + ",'" +
      name + "','');";
  ASSERT_EQ(testing::Run("sqlite3 " + ShellQuote(db) + " " + ShellQuote(stmt)), 0);
}

// A Word document without macros: the OLE2 scanner finds it clean.
std::vector<uint8_t> cleanWordDoc() {
  std::vector<uint8_t> word(4608, 0);
  common::PutLE16(word.data(), 0xA5EC);
  return testing::BuildCfb(testing::CfbNode::Storage("Root Entry", {testing::CfbNode::Stream("WordDocument", word)}));
}

class ScanOneFile : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::MakeRuleFolder(root_.path(), {"ole2.db"});
    testing::ChangeDir in(root_.path());
    ASSERT_FALSE(core::LoadDB(settings_).failed());
  }

  scanclean::ACTION_RESULT Scan(const std::string& path, const scanclean::ENGINECONTEXT& settings) {
    testing::ChangeDir in(root_.path());
    scanclean::CONTEXT ctx;
    ctx.EngineCtx = &settings;
    auto r = Scan_file(path, ctx);
    EXPECT_TRUE(r.ok()) << r.errorText();
    return r.ok() ? *r : scanclean::ACTION_RESULT();
  }

  std::string WholeFileDB() const { return root_ / "vdb/hashsign_full.dat"; }

  TempDir root_;
  TempDir docs_;
  scanclean::ENGINECONTEXT settings_;
};

TEST_F(ScanOneFile, NineBytesAreNotExaminedTenAre) {
  testing::WriteFile(docs_ / "nine.bin", std::string(9, 'x'));
  testing::WriteFile(docs_ / "ten.bin", std::string(10, 'x'));
  for (const auto& [name, examined] : {std::pair{"nine.bin", false}, std::pair{"ten.bin", true}}) {
    SCOPED_TRACE(name);
    testing::ChangeDir in(root_.path());
    scanclean::CONTEXT ctx;
    ctx.EngineCtx = &settings_;
    auto r = Scan_file(docs_ / name, ctx);
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r->Filename, docs_ / name);
    EXPECT_EQ(r->WBGStatus, 0);
    EXPECT_EQ(ctx.BaseBuffSize, examined ? 10 : 0);
    EXPECT_EQ(ctx.Filename, examined ? docs_ / name : "");
    EXPECT_FALSE(ctx.Reader) << "the file stays open";
  }
}

TEST_F(ScanOneFile, DeepScanLooksUpWholeFilesOfScannedKindsOnly) {
  testing::WriteFile(docs_ / "clean.doc", cleanWordDoc());
  // The compound-file signature over a header that cannot be read: the
  // scanner fails.
  std::string broken("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  broken.resize(1536, '\xEE');
  testing::WriteFile(docs_ / "broken.doc", broken);
  ASSERT_EQ(testing::Run(testing::Python() + " -c " +
                         ShellQuote("import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                    "    z.writestr('readme.txt', 'not a package')\n") +
                         " " + ShellQuote(docs_ / "plain.zip")),
            0);
  settings_.EnableDeepScan = 1;

  // A ZIP file that is not a package has no deep-scan name: it is never
  // looked up, so no lookup has made the database file yet.
  scanclean::ACTION_RESULT zip = Scan(docs_ / "plain.zip", settings_);
  EXPECT_EQ(zip.WBGStatus, 0);
  EXPECT_FALSE(testing::Exists(WholeFileDB()));

  addRow(WholeFileDB(), sha256sum(docs_ / "clean.doc"), "ole2", 1, 0, "Gray_Whole");
  addRow(WholeFileDB(), sha256sum(docs_ / "broken.doc"), "ole2", 2, 1, "Broken_Whole");
  addRow(WholeFileDB(), sha256sum(docs_ / "plain.zip"), "ooxml", 2, 1, "Zip_Whole");
  addRow(WholeFileDB(), sha256sum(docs_ / "plain.zip"), "", 2, 1, "Zip_Whole");

  scanclean::ENGINECONTEXT noRules;
  noRules.EnableDeepScan = 1;
  scanclean::ENGINECONTEXT deepOff = settings_;
  deepOff.EnableDeepScan = 0;
  struct Case {
    const char* what;
    std::string file;
    const scanclean::ENGINECONTEXT* settings;
    int status;
    std::string name;
    uint32_t finder;
  } cases[] = {
      // A row counts whatever its status: 1 here.
      {"clean OLE file known whole", "clean.doc", &settings_, 1, "Gray_Whole", scanclean::kFinderDigestRow},
      {"deep scan off", "clean.doc", &deepOff, 0, "", scanclean::kFinderRule},
      {"scanner that fails", "broken.doc", &settings_, 0, "", scanclean::kFinderRule},
      {"plain ZIP file", "plain.zip", &settings_, 0, "", scanclean::kFinderRule},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scanclean::ACTION_RESULT r = Scan(docs_ / c.file, *c.settings);
    EXPECT_EQ(r.Filename, docs_ / c.file);
    EXPECT_EQ(r.WBGStatus, c.status);
    EXPECT_EQ(r.VirusName, c.name);
    EXPECT_EQ(r.ExtendVirusID, c.finder);
    EXPECT_EQ(r.ExtendAction, 0);
    EXPECT_FALSE(r.MetaDataForMatchRule);
  }
  // A kind without its rule set is not scanned, nor looked up: a failure.
  testing::ChangeDir in(root_.path());
  scanclean::CONTEXT ctx;
  ctx.EngineCtx = &noRules;
  auto r = Scan_file(docs_ / "clean.doc", ctx);
  EXPECT_EQ(r.errorText(), "scan " + (docs_ / "clean.doc") + ": ole2 database not exist, please reinstall");
}

TEST_F(ScanOneFile, DeepScanRowReplacesTheScannersResultWithItsAction) {
  testing::WriteFile(docs_ / "clean.doc", cleanWordDoc());
  addRow(WholeFileDB(), sha256sum(docs_ / "clean.doc"), "ole2", 2, 2, "Black_Whole");
  settings_.EnableDeepScan = 1;
  scanclean::ACTION_RESULT r = Scan(docs_ / "clean.doc", settings_);
  EXPECT_EQ(r.WBGStatus, 2);
  EXPECT_EQ(r.VirusName, "Black_Whole");  // a row's name is reported unchanged
  EXPECT_EQ(r.ExtendVirusID, scanclean::kFinderDigestRow);
  EXPECT_EQ(r.ExtendAction, 2);
}

// Which verdicts of a scan that a budget cut may still be acted on: only a
// clean whose program takes every VBA project with it (the rules' programs
// of droppers, a digest row's built-in one), never a deletion, another
// program or a verdict that is no threat.
TEST(IncompleteScans, OnlyACleanOfEveryProjectOutlastsACut) {
  auto rule = [](const char* action, const char* script) {
    scanclean::ACTION_RESULT r;
    r.WBGStatus = scanclean::kStatusBlack;
    r.MetaDataForMatchRule = scanclean::MetaTable{{"action", action}, {"script", script}};
    return r;
  };
  auto finder = [](uint32_t id, int action) {
    scanclean::ACTION_RESULT r;
    r.WBGStatus = scanclean::kStatusBlack;
    r.ExtendVirusID = id;
    r.ExtendAction = action;
    return r;
  };
  scanclean::ACTION_RESULT gray = rule("2", "MP0AAQEAAAA=");
  gray.WBGStatus = 1;
  struct Case {
    const char* what;
    scanclean::ACTION_RESULT verdict;
    bool acts;
  } cases[] = {
      {"doc CleanAllMacros", rule("2", "MP0AAQEAAAA="), true},
      {"xls CleanAllMacros", rule("2", "IP0AAQEAAAA="), true},
      {"docx CleanAllMacros", rule("2", "UP0AAQEAAAA="), true},
      {"two instructions, both CleanAllMacros", rule("2", "MP0AAQEAAAAg/QABAQAAAA=="), true},
      {"CleanAllMacros and a string replaced", rule("2", "MP0AAQEAAAAQAwADAWEBYv////8="), false},
      {"a rule that deletes", rule("1", "MP0AAQEAAAA="), false},
      {"a rule without a script", rule("2", ""), false},
      {"a gray verdict", gray, false},
      {"a digest row that cleans", finder(scanclean::kFinderDigestRow, 2), true},
      {"a digest row that deletes", finder(scanclean::kFinderDigestRow, 1), false},
      {"the VBA heuristic", finder(0x50000000, 1), false},
      {"the Word 6/7 detector's own clean", finder(0x50000002, 2), false},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanRemovesEveryProject(c.verdict), c.acts) << c.what;
}


// Once the scan has opened the file, nothing reads it by its name again:
// right after the open the document is moved aside (still held) and
// something else is put at its name, as a racer could at that moment. The
// dropper held is the one read, in scan and in fix mode, and whatever lies
// at the name is read and changed by nothing; the fix refuses, the name no
// longer leading to the file scanned.
TEST(HeldFile, WhatTheNameLeadsToAfterTheOpenIsNeverRead) {
  TempDir engine, docs;
  ASSERT_EQ(testing::Run("cp -r " + ShellQuote(testing::DistDir() + "/vdb") + " " + ShellQuote(engine.path())), 0);
  {
    testing::ChangeDir in(engine.path());
    testing::CaptureOutput quiet;
    std::free(InitEngine());
  }
  const std::string dropper = testing::ReadFile(testing::SourcePath("sifter/tests/testdata/lo-vba.docm"));
  const std::string text = "a plain text, nothing like a package at all\n";
  const std::string odt = testing::ReadFile(testing::SourcePath("sifter/ooxmlZip/testdata/libreoffice.odt"));
  struct Row {
    const char* what;
    std::function<void(const std::string& path)> put;
    std::string bytes;  // what the name holds afterwards ("" for a folder or a FIFO)
  } rows[] = {
      {"a folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, ""},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, ""},
      {"a text file", [&](const std::string& p) { testing::WriteFile(p, text); }, text},
      {"a ZIP file without [Content_Types].xml", [&](const std::string& p) { testing::WriteFile(p, odt); }, odt},
  };
  static const Row* current = nullptr;
  AfterScanOpen = [](const std::string& path) {
    ASSERT_EQ(std::rename(path.c_str(), (path + ".aside").c_str()), 0);
    current->put(path);
  };
  struct Unhook {
    ~Unhook() { AfterScanOpen = nullptr; }
  } unhook;
  int n = 0;
  for (const Row& row : rows) {
    for (int mode : {0, 1}) {
      SCOPED_TRACE(std::string(row.what) + ", mode " + std::to_string(mode));
      const std::string path = docs / ("doc" + std::to_string(n++) + ".docm");
      testing::WriteFile(path, dropper);
      current = &row;
      const std::string answer = testing::ProcessIn(engine.path(), path, mode);
      EXPECT_EQ(answer, testing::ScanAnswer(2, "Macro.Word.AutoRunDropper", mode == 1 ? 2 : 0, 0));
      EXPECT_EQ(testing::ReadFile(path + ".aside"), dropper);
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      if (row.bytes.empty()) {
        EXPECT_FALSE(S_ISREG(st.st_mode));
      } else {
        EXPECT_EQ(testing::ReadFile(path), row.bytes);
      }
    }
  }
}

}  // namespace
}  // namespace sifter::engine
