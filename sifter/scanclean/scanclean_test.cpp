// Matching a buffer and filling a verdict from the first matching rule.
#include <gtest/gtest.h>

#include "common/common.h"
#include "fileio/fileio.h"
#include "scanclean/scanclean.h"
#include "tests/testing.h"

namespace sifter::scanclean {
namespace {

RuleSetPtr verdictRules() {
  static RuleSetPtr rules = [] {
    auto bytes = common::ReadWholeFile(testing::BinaryDir() + "/test-rules/verdicts.db", 1 << 24);
    EXPECT_TRUE(bytes.ok());
    auto r = LoadCompiledRules(common::View(*bytes));
    EXPECT_TRUE(r.ok()) << r.errorText();
    return r.ok() ? *r : nullptr;
  }();
  return rules;
}

TEST(Verdicts, FromTheFirstMatchingRule) {
  struct Case {
    const char* marker;
    std::string error;  // "" : the fill succeeds
    int status;
    std::string name;
    MetaTable meta;
  } cases[] = {
      {"CASE-ALL-META", "", 2, "Macro.Word.X",
       {{"wbgstatus", "2"}, {"virusname", "Macro_Word_X"}, {"action", "2"}, {"script", "MP0AAQEAAAA="},
        {"weight", "-1"}}},
      {"CASE-NO-ACTION", "", 2, "No.Action.Rule", {{"wbgstatus", "2"}, {"virusname", "No_Action_Rule"}}},
      {"CASE-TEXT-STATUS", "", 2, "Text.Status", {{"wbgstatus", "2"}, {"virusname", "Text_Status"}, {"action", "0"}}},
      {"CASE-STATUS-FIVE", "", 0, "Status.Five", {{"wbgstatus", "5"}, {"virusname", "Status_Five"}}},
      {"CASE-BAD-STATUS", "parse number \"two\": invalid syntax", 0, "", {}},
      {"CASE-BOOLEAN", "Unknown meta data type: bool, key:flagged, value:true", 0, "", {}},
      {"CASE-NO-NAME", "script not found virusname section", 0, "", {}},
  };
  ASSERT_TRUE(verdictRules());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker);
    MatchRules matches;
    MatchBuffer(*verdictRules(), common::View(std::string("xx ") + c.marker + " yy"), matches);
    ASSERT_EQ(matches.size(), 1u);
    ACTION_RESULT r;
    Error err = FillRuleScanResult(r, matches.front());
    if (!c.error.empty()) {
      EXPECT_EQ(err.text(), c.error);
      // A failed fill leaves the result as it was.
      EXPECT_EQ(r.WBGStatus, 0);
      EXPECT_TRUE(r.VirusName.empty());
      EXPECT_FALSE(r.MetaDataForMatchRule);
      EXPECT_FALSE(r.MatchRule);
      continue;
    }
    ASSERT_FALSE(err.failed()) << err.text();
    EXPECT_EQ(r.WBGStatus, c.status);
    EXPECT_EQ(r.VirusName, c.name);
    ASSERT_TRUE(r.MetaDataForMatchRule);
    EXPECT_EQ(*r.MetaDataForMatchRule, c.meta);
    ASSERT_TRUE(r.MatchRule);
    EXPECT_EQ(r.MatchRule->Strings.size(), 1u);
    EXPECT_EQ(r.MatchRule->Strings[0].Offset, 3);
  }
}

TEST(Verdicts, NoMatchAndTwoMatches) {
  MatchRules none;
  MatchBuffer(*verdictRules(), common::View(std::string("nothing to see")), none);
  EXPECT_TRUE(none.empty());
  MatchBuffer(*verdictRules(), common::ByteView(), none);
  EXPECT_TRUE(none.empty());

  MatchRules two;
  MatchBuffer(*verdictRules(), common::View(std::string("CASE-TWO-RULES")), two);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].Rule, "Two_First");
  EXPECT_EQ(two[0].Tags, std::vector<std::string>{"first"});
  EXPECT_EQ(two[0].Namespace, "default");
  // A scanner appends scan after scan to one list.
  MatchBuffer(*verdictRules(), common::View(std::string("CASE-GRAY")), two);
  EXPECT_EQ(two.size(), 3u);
}

// The compiled rule file of rules compiled here with yarac, with the given
// definitions ("" when yarac failed).
std::string compiledFile(const std::string& source, const std::string& defines) {
  testing::TempDir d;
  testing::WriteFile(d / "r.yar", source);
  EXPECT_EQ(testing::Run("yarac " + defines + " " + testing::ShellQuote(d / "r.yar") + " " +
                         testing::ShellQuote(d / "r.db")),
            0);
  auto bytes = common::ReadWholeFile(d / "r.db", 1 << 24);
  return bytes.ok() ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Rules compiled here with yarac, with the given definitions.
RuleSetPtr compiled(const std::string& source, const std::string& defines) {
  auto r = LoadCompiledRules(common::View(compiledFile(source, defines)));
  return r.ok() ? *r : nullptr;
}

// The text of a document is matched with the facts of its code; other
// buffers, and rule files that know nothing of the facts, as compiled.
TEST(MatchBuffer, TheFactsOfADocumentsText) {
  RuleSetPtr facts = compiled(
      "rule Fact { condition: document_kind == \"word\" and vba_sub_names contains \" autoopen \" and vba_calls_shell }",
      "-d document_kind= -d vba_sub_names= -d vba_calls_shell=false");
  RuleSetPtr plain = compiled("rule Plain { strings: $a = \"Shell\" condition: $a }", "");
  ASSERT_TRUE(facts && plain);
  const std::string code = "Sub  AutoOpen ()\r\nShell\t\"calc\"\r\nEnd Sub\r\n";
  MatchRules m;
  MatchBuffer(*facts, common::View(code), m, kKindWord);
  EXPECT_EQ(m.size(), 1u);
  MatchBuffer(*facts, common::View(code), m);
  MatchBuffer(*facts, common::View(std::string("Sub AutoOpenX()\r\nShell \"calc\"\r\n")), m, kKindWord);
  EXPECT_EQ(m.size(), 1u);
  MatchBuffer(*plain, common::View(code), m, kKindWord);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[1].Rule, "Plain");
}

// The text of an RTF document is matched with the facts read from its raw
// bytes, where the rules know them; a rule file that knows none of them is
// matched as compiled, and the facts need not be read for it.
TEST(MatchBuffer, TheFactsOfAnRtfDocument) {
  RuleSetPtr facts = compiled(
      "rule Fact { condition: rtf_object_classes contains \" equation.3 \" and rtf_objdata_hex contains \"0102\" }",
      "-d rtf_objdata_hex= -d rtf_object_classes=");
  RuleSetPtr classes = compiled("rule Classes { condition: rtf_object_classes contains \" package \" }", "-d rtf_object_classes=");
  RuleSetPtr plain = compiled("rule Plain { strings: $a = \"objdata\" condition: $a }", "");
  ASSERT_TRUE(facts && classes && plain);
  EXPECT_TRUE(RulesKnowVariable(*facts, kObjectDataVariable));
  EXPECT_TRUE(RulesKnowVariable(*facts, kObjectClassesVariable));
  EXPECT_FALSE(RulesKnowVariable(*classes, kObjectDataVariable));
  EXPECT_TRUE(RulesKnowVariable(*classes, kObjectClassesVariable));
  EXPECT_FALSE(RulesKnowVariable(*plain, kObjectDataVariable));
  EXPECT_FALSE(RulesKnowVariable(*plain, kObjectClassesVariable));

  const std::string text = "{\\rtf1{\\object{\\*\\objdata0102}}}";
  core::RtfFacts read;
  read.ObjectDataHex = "0102 ";
  read.ObjectClasses = " equation.3 ";
  MatchRules m;
  MatchRtfBuffer(*facts, common::View(text), m, read);
  ASSERT_EQ(m.size(), 1u);
  MatchRtfBuffer(*facts, common::View(text), m, core::RtfFacts());
  read.ObjectClasses = " package ";
  MatchRtfBuffer(*facts, common::View(text), m, read);
  EXPECT_EQ(m.size(), 1u);
  MatchRtfBuffer(*classes, common::View(text), m, read);
  MatchRtfBuffer(*plain, common::View(text), m, read);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[1].Rule, "Classes");
  EXPECT_EQ(m[2].Rule, "Plain");
}

TEST(LoadCompiledRules, RefusesWhatIsNotACompiledRuleFile) {
  for (const std::string& junk : {std::string(), std::string("YARA"), std::string(4096, '\xff')}) {
    EXPECT_FALSE(LoadCompiledRules(common::View(junk)).ok());
  }
}

// A compiled rule file cut short anywhere is refused, also in its last part,
// the table of pointer places that libyara itself loads cut at any point.
// The file without its last 8 bytes, its last code reference, is whole
// entries with every table's pointers in place: its rules fail as they are
// run on no data. The loads run in a child process: libyara does not give
// back what it set up for a run of rules that broke off.
TEST(LoadCompiledRules, RefusesACutRuleFile) {
  auto bytes = common::ReadWholeFile(testing::BinaryDir() + "/test-rules/ooxml.db", 1 << 24);
  ASSERT_TRUE(bytes.ok());
  const std::string whole(bytes->begin(), bytes->end());
  ASSERT_TRUE(LoadCompiledRules(common::View(whole)).ok());
  // Every length in the last 512 bytes (the pointer table is 264 of them),
  // and a spread of lengths before them.
  ASSERT_GT(whole.size(), 2048u);
  const size_t tail = whole.size() - 512;
  auto next = [&](size_t keep) { return keep + (keep < tail ? 61 : 1); };
  int lengths = 0;
  for (size_t keep = 0; keep < whole.size(); keep = next(keep)) ++lengths;
  const std::string loaded = testing::InChild([&] {
    std::string out = "tried";
    for (size_t keep = 0; keep < whole.size(); keep = next(keep)) {
      if (LoadCompiledRules(common::View(whole.substr(0, keep))).ok())
        out += " " + std::to_string(keep) + " of " + std::to_string(whole.size()) + " bytes loaded;";
    }
    return out;
  });
  EXPECT_EQ(loaded, "tried");
  EXPECT_GT(lengths, 511);
}

// A rule file without its last code reference, where the rule goes on only
// once its string was found (the condition's "and" stops at a false side),
// still loads: run on no data, its rules never reach the broken part. Data
// that reaches it makes libyara stop the scan with an error: the match is
// then a failure of the engine's, never a clean match; other data matches
// as before. Rules that broke off once are not run again: later matches
// fail alike without adding to what the process holds (each run that
// breaks off leaves libyara's set-up for it), so the runs are made in a
// child process.
TEST(MatchBuffer, RulesThatFailAsTheyRunAreAFailure) {
  const std::string whole = compiledFile(
      "rule Late { strings: $m = \"QUILLON-TEST-LATE\" condition: $m and document_kind != \"none of these\" }",
      "-d document_kind=");
  ASSERT_GT(whole.size(), 8u);
  const std::string cutFile = whole.substr(0, whole.size() - 8);
  struct Row {
    const char* what;
    std::string data;
    bool fails;
  };
  const Row rows[] = {
      {"data without the string", "a plain note, nothing to see here", false},
      {"data with the string", "a note with QUILLON-TEST-LATE in it", true},
  };
  auto run = [](const RuleSet& rules, const std::string& data, bool withKind) {
    common::ScanFailureWatch watch;
    MatchRules m;
    if (withKind) MatchBuffer(rules, common::View(data), m, kKindWord);
    else MatchBuffer(rules, common::View(data), m);
    std::string out = watch.failed() ? (watch.cutOnly() ? "cut: " : "failed: ") + watch.text() : "ran";
    return out + (m.empty() ? "" : ", matched");
  };
  const std::string seen = testing::InChild([&] {
    auto cut = LoadCompiledRules(common::View(cutFile));
    if (!cut.ok()) return "the case no longer arises: " + cut.errorText();
    std::string out;
    for (const Row& r : rows)
      for (bool withKind : {false, true}) out += std::string(r.what) + ": " + run(**cut, r.data, withKind) + "\n";
    const size_t held = testing::AllocatedBytes();
    for (int i = 0; i < 20; ++i) run(**cut, rows[1].data, true);
    const size_t grown = testing::AllocatedBytes() - held;
    return out + (grown < (64 << 10) ? "held the same" : "held " + std::to_string(grown) + " bytes more") + "\n";
  });
  std::string want;
  for (const Row& r : rows)
    for (int twice = 0; twice < 2; ++twice)
      want += std::string(r.what) + ": " + (r.fails ? "failed: the rules failed to run, error " : "ran") + "\n";
  // The error number is libyara's (a fault it caught, or a state it should
  // never reach).
  std::string normalised = seen;
  for (size_t at = 0; (at = normalised.find(", error ", at)) != std::string::npos;) {
    at += 8;
    const size_t end = normalised.find('\n', at);
    normalised.erase(at, end - at);
  }
  EXPECT_EQ(normalised, want + "held the same\n") << seen;
}

}  // namespace
}  // namespace sifter::scanclean
