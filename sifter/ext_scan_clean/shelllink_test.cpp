// The control-panel applet exploit test on the script-made links (the
// exploit's shape and its near misses) and on hand-changed parsed links.
#include <gtest/gtest.h>

#include <functional>

#include "ext_scan_clean/ext_scan_clean.h"
#include "tests/testing.h"

namespace sifter::ext_scan_clean {
namespace {

// Checks the control-panel applet test from two sides: links read from test data are run against
// an expected name or error, then one matching link is changed in memory, one condition at a time.
// Both tests put each link through ScanCVE2017_8464, which reports why it stopped, and through
// ScanShellLink, which turns such a stop into a result without a name. The links come from a
// helper that gives the parser at most the first 4096 bytes directly and the rest through a
// reader; a failed parse is recorded and yields a default link, so the caller can go on.
linkshell::SHELLLINK parsed(const std::string& name) {
  std::string s = testing::ReadFile(testing::SourcePath("sifter/linkshell/testdata/" + name));
  common::Bytes b(s.begin(), s.end());
  common::MemoryReaderAt reader(common::View(b));
  auto link = linkshell::ParseShellLink(common::View(b).first(std::min<size_t>(b.size(), 4096)), reader,
                                        int64_t(b.size()));
  EXPECT_TRUE(link.ok()) << name << ": " << link.errorText();
  return link.ok() ? *link : linkshell::SHELLLINK();
}

TEST(ShellLinkExploit, ScriptMadeLinks) {
  // With `name` and `error` both empty, the link passes every structural check and fails only the
  // final comparison of the first extra block.
  struct Case {
    const char* file;
    std::string name;
    std::string error;
  } cases[] = {
      {"cpl_exploit.lnk", "Exploit.LNK.CVE2017-8464", ""},
      {"cpl_exploit_long.lnk", "Exploit.LNK.CVE2017-8464", ""},
      {"cpl_other_applet.lnk", "", "clsid not matched"},
      {"cpl_other_folder.lnk", "", ""},
      {"cpl_other_offset.lnk", "", ""},
      {"cpl_block_second.lnk", "", ""},
      {"cpl_two_items.lnk", "", "idList size < 3"},
      {"word_embedded.lnk", "", "not found controlpanel idList"},
      {"full_local.lnk", "", "not found controlpanel idList"},
      {"network_share.lnk", "", "idList is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    linkshell::SHELLLINK link = parsed(c.file);
    auto name = ScanCVE2017_8464(link);
    EXPECT_EQ(name.errorText(), c.error);
    if (name) {
      EXPECT_EQ(*name, c.name);
    }

    scanclean::CONTEXT ctx;
    ctx.Filename = "/x/" + std::string(c.file);
    auto result = ScanShellLink(ctx, &link);
    // An error of the inner test must not surface here: cpl_two_items.lnk stops at "idList size <
    // 3", yet the scan succeeds with no name and ID 0.
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->VirusName, c.name);
    EXPECT_EQ(result->ExtendVirusID, c.name.empty() ? 0u : scanclean::kFinderShellLinkExploit);
    EXPECT_EQ(result->WBGStatus, 0);  // the scanner sets the verdict
  }
}

TEST(ShellLinkExploit, EachStepOfTheTest) {
  const linkshell::SHELLLINK hit = parsed("cpl_exploit.lnk");
  // The unchanged link must match first; otherwise the changed ones could miss for a reason other
  // than their change.
  ASSERT_EQ(*ScanCVE2017_8464(hit), "Exploit.LNK.CVE2017-8464");
  struct Case {
    const char* what;
    std::function<void(linkshell::SHELLLINK&)> change;
    std::string error;
  } cases[] = {
      {"second item not a volume",
       [](linkshell::SHELLLINK& l) { l.LINKTARGET_IDLIST->IDList[1].Content = linkshell::ItemIDTypeFile(); },
       "not found controlpanel idList"},
      {"second item another folder",
       [](linkshell::SHELLLINK& l) {
         std::get<linkshell::ItemIDTypeVOLUME>(l.LINKTARGET_IDLIST->IDList[1].Content).CLSIDInfo.ClsidType = 5;
       },
       "not found controlpanel idList"},
      {"third item without content",
       [](linkshell::SHELLLINK& l) { l.LINKTARGET_IDLIST->IDList[2].Content = std::monostate(); },
       "not found cpl applet idList"},
      {"third item not an applet",
       [](linkshell::SHELLLINK& l) { l.LINKTARGET_IDLIST->IDList[2].Content = linkshell::ItemIDTypeROOT(); },
       "clsid not matched"},
      {"no blocks", [](linkshell::SHELLLINK& l) { l.EXTRA_DATA.Blocks.clear(); }, "extradata block size == 0"},
      {"first block longer", [](linkshell::SHELLLINK& l) { l.EXTRA_DATA.Blocks[0].Data.push_back(0); }, ""},
      {"no ID list", [](linkshell::SHELLLINK& l) { l.LINKTARGET_IDLIST.reset(); }, "idList is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each change works on a new copy, so clearing the blocks in one case leaves Blocks[0] there
    // for the next.
    linkshell::SHELLLINK link = hit;
    c.change(link);
    auto name = ScanCVE2017_8464(link);
    EXPECT_EQ(name.errorText(), c.error);
    // Only "first block longer" gets here: 17 bytes against the expected 16 is a plain mismatch,
    // not an error.
    if (name) {
      EXPECT_EQ(*name, "");
    }
    scanclean::CONTEXT ctx;
    auto result = ScanShellLink(ctx, &link);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->ExtendVirusID, 0u);
    EXPECT_EQ(result->VirusName, "");
  }
  // A null link is the one input for which ScanShellLink itself fails.
  scanclean::CONTEXT ctx;
  EXPECT_EQ(ScanShellLink(ctx, nullptr).errorText(), "invalid shelLink info");
}

}  // namespace
}  // namespace sifter::ext_scan_clean
