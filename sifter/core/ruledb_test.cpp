// The rule folder and the settings file.
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/core.h"
#include "tests/testing.h"

namespace sifter::core {
namespace {

using testing::TempDir;

std::string compiled(const std::string& name) { return testing::BinaryDir() + "/test-rules/" + name; }

struct Layout {
  const char* what;
  std::string version;                                      // "" : no version file
  // name in vdb -> compiled source, "cut:<bytes>:<compiled source>" (its
  // first bytes; a negative count: all but that many), "junk:<text>" or "dir"
  std::vector<std::pair<std::string, std::string>> files;
  std::string error;                                        // prefix of the expected error; "" : success
  int64_t databaseVer;
  std::map<std::string, std::string> keys;  // key -> name of its first rule
};

std::string firstRuleName(const scanclean::RuleSet& rules) {
  // The rule that a buffer holding every test marker matches first.
  scanclean::MatchRules m;
  scanclean::MatchBuffer(rules, common::View(std::string("QUILLON-TEST-OLE2 QUILLON-TEST-OOXML")), m);
  return m.empty() ? "" : m.front().Rule;
}

TEST(LoadDB, RuleFolderLayouts) {
  const Layout layouts[] = {
      {"two kinds", "7", {{"ole2.db", "ole2.db"}, {"ooxml.db", "ooxml.db"}}, "", 7,
       {{"ole2", "Test_Ole2_Marker"}, {"ooxml", "Test_Ooxml_Marker"}}},
      // A version that is no number names the file; its bytes are shown
      // as printable text only.
      {"version with a line end", "7\n", {{"ole2.db", "ole2.db"}},
       "load virus database failed. ./vdb/vdb.ver holds no version number: parse number \"7\\n\"", 0, {}},
      {"version not a number", "x", {{"ole2.db", "ole2.db"}},
       "load virus database failed. ./vdb/vdb.ver holds no version number: parse number \"x\"", 0, {}},
      {"a binary version file", std::string("\x01\x80\xff\xe7\x89\x88", 6), {{"ole2.db", "ole2.db"}},
       "load virus database failed. ./vdb/vdb.ver holds no version number: "
       "parse number \"\\x01\\x80\\xff\\xe7\\x89\\x88\": invalid syntax",
       0, {}},
      {"no version file", "", {{"ole2.db", "ole2.db"}}, "open ./vdb/vdb.ver: ", 0, {}},
      {"no rule files", "7", {{"notes.txt", "ole2.db"}, {"OLE2.DB", "ole2.db"}},
       "load virus database failed. not loaded any thing", 7, {}},
      // A rule file that is there and cannot be loaded fails the load and is
      // named; nothing of the folder is used.
      {"a corrupt file beside a good one", "7", {{"bad.db", "junk:not compiled rules"}, {"ole2.db", "ole2.db"}},
       "load virus database failed. ./vdb/bad.db cannot be loaded: ", 7, {}},
      {"a rule file cut to 1 KiB", "7", {{"ole2.db", "ole2.db"}, {"ooxml.db", "cut:1024:ooxml.db"}},
       "load virus database failed. ./vdb/ooxml.db cannot be loaded: ", 7, {}},
      {"a rule file without its last byte", "7", {{"ole2.db", "ole2.db"}, {"ooxml.db", "cut:-1:ooxml.db"}},
       "load virus database failed. ./vdb/ooxml.db cannot be loaded: ", 7, {}},
      {"an empty rule file", "7", {{"ole2.db", "ole2.db"}, {"ooxml.db", "junk:"}},
       "load virus database failed. ./vdb/ooxml.db cannot be loaded: ", 7, {}},
      {"a link to no file", "7", {{"ole2.db", "ole2.db"}, {"ooxml.db", "link:gone.db"}},
       "load virus database failed. ./vdb/ooxml.db cannot be loaded: open ./vdb/ooxml.db: ", 7, {}},
      // A kind without a rule file is no failure of the load (its files are
      // answered as not scanned).
      {"one kind's file missing", "7", {{"ole2.db", "ole2.db"}}, "", 7, {{"ole2", "Test_Ole2_Marker"}}},
      {"a later file of the same key wins", "3", {{"ole2.db", "ole2.db"}, {"ole2.old.db", "ole2.old.db"}}, "", 3,
       {{"ole2", "Test_Ole2_Old_Marker"}}},
      {"upper-case key is lower-cased", "1", {{"OLE2.2021.db", "ole2.db"}}, "", 1, {{"ole2", "Test_Ole2_Marker"}}},
      {"a folder named like a rule file", "1", {{"x.db", "dir"}, {"ooxml.db", "ooxml.db"}}, "", 1,
       {{"ooxml", "Test_Ooxml_Marker"}}},
      {"the shortest name, key empty", "1", {{".db", "ole2.db"}}, "", 1, {{"", "Test_Ole2_Marker"}}},
      {"a name too short", "1", {{"db", "ole2.db"}}, "load virus database failed. not loaded any thing", 1, {}},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what);
    TempDir dir;
    testing::MakeDirs(dir / "vdb");
    if (!l.version.empty()) testing::WriteFile(dir / "vdb/vdb.ver", l.version);
    for (const auto& [name, source] : l.files) {
      const std::string to = dir / ("vdb/" + name);
      if (source == "dir") {
        testing::MakeDirs(to);
      } else if (source.rfind("junk:", 0) == 0) {
        testing::WriteFile(to, source.substr(5));
      } else if (source.rfind("link:", 0) == 0) {
        ASSERT_EQ(::symlink(source.substr(5).c_str(), to.c_str()), 0);
      } else if (source.rfind("cut:", 0) == 0) {
        const size_t colon = source.find(':', 4);
        const long count = std::stol(source.substr(4, colon - 4));
        const std::string whole = testing::ReadFile(compiled(source.substr(colon + 1)));
        const size_t keep = count < 0 ? whole.size() - size_t(-count) : size_t(count);
        ASSERT_LT(keep, whole.size());
        testing::WriteFile(to, whole.substr(0, keep));
      } else {
        testing::CopyFile(compiled(source), to);
      }
    }
    testing::ChangeDir in(dir.path());
    scanclean::ENGINECONTEXT settings;
    Error err;
    {
      testing::CaptureOutput quiet;
      err = LoadDB(settings);
    }
    if (l.error.empty()) {
      EXPECT_FALSE(err.failed()) << err.text();
    } else {
      ASSERT_TRUE(err.failed());
      EXPECT_EQ(err.text().rfind(l.error, 0), 0u) << err.text();
    }
    EXPECT_EQ(settings.DatabaseVer, l.databaseVer);
    size_t loaded = settings.RulesDB ? settings.RulesDB->size() : 0;
    EXPECT_EQ(loaded, l.keys.size());
    for (const auto& [key, rule] : l.keys) {
      auto set = settings.Rules(key);
      ASSERT_TRUE(set) << key;
      EXPECT_EQ(firstRuleName(*set), rule);
    }
  }
}

// A load that fails (a rule file that cannot be loaded, or none that can)
// keeps the table in use and says so where it is seen.
TEST(LoadDB, AFailedLoadKeepsTheOldTableAndSaysSo) {
  TempDir dir;
  testing::MakeRuleFolder(dir.path(), {compiled("ole2.db")});
  testing::ChangeDir in(dir.path());
  scanclean::ENGINECONTEXT settings;
  ASSERT_FALSE(LoadDB(settings).failed());
  std::weak_ptr<const scanclean::RulesTable> first = settings.RulesDB;
  std::weak_ptr<const scanclean::RuleSet> firstSet = settings.Rules("ole2");

  std::remove((dir / "vdb/ole2.db").c_str());
  testing::WriteFile(dir / "vdb/ole2.db", std::string("garbage"));
  for (const char* want : {"load virus database failed. ./vdb/ole2.db cannot be loaded: ",
                           "load virus database failed. not loaded any thing"}) {
    SCOPED_TRACE(want);
    testing::CaptureOutput cap;
    Error err = LoadDB(settings);
    EXPECT_EQ(err.text().rfind(want, 0), 0u) << err.text();
    EXPECT_EQ(settings.RulesDB, first.lock());
    // An installation without its rules must not look like a clean machine.
    const std::string logged = cap.Stderr();
    EXPECT_EQ(logged.rfind("[ERROR] ", 0), 0u) << logged;
    EXPECT_NE(logged.find(" " + err.text() + "\n"), std::string::npos) << logged;
    std::remove((dir / "vdb/ole2.db").c_str());
  }

  // A table that loads replaces the old one, whose rule sets then go.
  testing::CopyFile(compiled("ooxml.db"), dir / "vdb/ole2.db");
  ASSERT_FALSE(LoadDB(settings).failed());
  EXPECT_TRUE(first.expired());
  EXPECT_TRUE(firstSet.expired());
}

TEST(LoadDB, HugeVersionFileIsAnErrorNotACrash) {
  TempDir dir;
  testing::MakeRuleFolder(dir.path(), {compiled("ole2.db")});
  testing::WriteFile(dir / "vdb/vdb.ver", std::string(8 << 20, '7'));
  testing::ChangeDir in(dir.path());
  scanclean::ENGINECONTEXT settings;
  EXPECT_TRUE(LoadDB(settings).failed());
  EXPECT_FALSE(settings.RulesDB);
}

TEST(LoadSettings, SwitchesFromTheSettingsFile) {
  const std::string longComments =
      "; " + std::string(300, 'c') + "\n[general]\n  # " + std::string(300, 'd') + "\nEnableHeuristic=1\n";
  struct Case {
    const char* what;
    const char* text;  // nullptr: no file
    int heuristic, deep;
  } cases[] = {
      {"both on", "[general]\nEnableHeuristic=1\nEnableDeepScan=1\n", 1, 1},
      {"value 2", "[general]\nEnableHeuristic=2\nEnableDeepScan=2\n", 0, 0},
      {"value 0x1", "[general]\nEnableHeuristic=0x1\nEnableDeepScan = 0b1\n", 1, 1},
      {"value 0", "[general]\nEnableHeuristic=0\n", 0, 0},
      {"empty and text values", "[general]\nEnableHeuristic=\nEnableDeepScan=yes\n", 0, 0},
      {"wrong section", "[General]\nEnableHeuristic=1\n[other]\nEnableDeepScan=1\n", 0, 0},
      {"wrong key case", "[general]\nenableheuristic=1\nENABLEDEEPSCAN=1\n", 0, 0},
      {"comments and blanks", "; settings\n[general]\n  EnableDeepScan = 1 ; on\n", 0, 1},
      {"indented keys", "[general]\n  EnableHeuristic = 1\n\tEnableDeepScan = 1\r\n", 1, 1},
      {"long comment lines", longComments.c_str(), 1, 0},
      {"missing file", nullptr, 0, 0},
      {"malformed file", "[general\nEnableHeuristic=1\n", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.text) testing::WriteFile(dir / "quillcore.ini", std::string(c.text));
    testing::ChangeDir in(dir.path());
    scanclean::ENGINECONTEXT settings;
    LoadSettings(settings);
    EXPECT_EQ(settings.EnableHeuristic, c.heuristic);
    EXPECT_EQ(settings.EnableDeepScan, c.deep);
  }
}

}  // namespace
}  // namespace sifter::core
