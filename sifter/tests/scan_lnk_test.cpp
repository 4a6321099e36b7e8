// Shell links through the scanner and the exported calls: the size floor,
// the control-panel applet exploit found and deleted, near misses and a
// Windows-written link left alone, without any rule set.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cmem/cmem.h"
#include "core/core.h"
#include "engine/engine.h"
#include "fileio/fileio.h"
#include "linkshell/linkshell.h"
#include "quillcore.h"
#include "tests/hostile_builder.h"
#include "tests/testing.h"

namespace sifter {
namespace {

using testing::ScanAnswer;

using testing::TempDir;

const char* const kName = "Exploit.LNK.CVE2017-8464";

std::string fixture(const std::string& name) {
  return testing::ReadFile(testing::SourcePath("sifter/linkshell/testdata/" + name));
}

// The scanner's context for a file, as the scan of one file makes it.
scanclean::CONTEXT contextFor(const std::string& path) {
  scanclean::CONTEXT ctx;
  ctx.Filename = path;
  auto file = common::File::Open(path);
  EXPECT_TRUE(file.ok());
  ctx.FileSize = *(*file)->Size();
  auto head = cmem::MakeByteSlice(std::min<int64_t>(ctx.FileSize, 4096));
  ctx.BaseBuffSize = int64_t(*(*file)->ReadAt(0, head->data(), head->size()));
  ctx.BaseBuff = std::move(*head);
  ctx.Reader = std::move(*file);
  return ctx;
}

TEST(ScanLNK, SizeFloorAndParse) {
  TempDir dir;
  const std::string link = fixture("cpl_exploit.lnk");
  struct Case {
    const char* what;
    std::string bytes;
    bool result;
    std::string error;
  } cases[] = {
      {"99 bytes: clean without parsing", link.substr(0, 99), false, ""},
      {"100 bytes: parsed", link.substr(0, 100), false, "lnk file size minsize > 0xd0"},
      {"not a shell link", std::string(300, 'x'), false, "invalid shell link signature"},
      {"a clean link", fixture("cpl_two_items.lnk"), true, ""},
      {"the exploit", link, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteFile(dir / "a.lnk", c.bytes);
    scanclean::CONTEXT ctx = contextFor(dir / "a.lnk");
    auto out = core::ScanLNK(ctx);
    EXPECT_EQ(out.errorText(), c.error);
    if (out) {
      EXPECT_EQ(out->has_value(), c.result);
    }
  }
}

// An engine whose rule table is empty: shell links need none.
class ShellLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = gl_engine_info;
    gl_engine_info.RulesDB.reset();
    gl_engine_info.EnableDeepScan = 0;
  }
  void TearDown() override { gl_engine_info = saved_; }

  std::string Scan(const std::string& path, int mode = 0) {
    return testing::ProcessIn(engineDir_.path(), path, mode);
  }

  scanclean::ENGINECONTEXT saved_;
  TempDir engineDir_;
  TempDir docs_;
};

TEST_F(ShellLinks, VerdictsWithoutRules) {
  struct Case {
    const char* file;
    std::string want;
  } cases[] = {
      {"cpl_exploit.lnk", ScanAnswer(2, kName, 0, 0)},
      {"cpl_exploit_long.lnk", ScanAnswer(2, kName, 0, 0)},
      {"cpl_other_applet.lnk", ScanAnswer(0, "", 0, 0)},
      {"cpl_other_folder.lnk", ScanAnswer(0, "", 0, 0)},
      {"cpl_other_offset.lnk", ScanAnswer(0, "", 0, 0)},
      {"cpl_block_second.lnk", ScanAnswer(0, "", 0, 0)},
      {"cpl_two_items.lnk", ScanAnswer(0, "", 0, 0)},
      {"word_embedded.lnk", ScanAnswer(0, "", 0, 0)},
      {"full_local.lnk", ScanAnswer(0, "", 0, 0)},
      {"network_share.lnk", ScanAnswer(0, "", 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testing::WriteFile(docs_ / c.file, fixture(c.file));
    EXPECT_EQ(Scan(docs_ / c.file), c.want);
    // Mode 1 leaves a clean link alone.
    if (c.want == ScanAnswer(0, "", 0, 0)) {
      EXPECT_EQ(Scan(docs_ / c.file, 1), c.want);
      EXPECT_TRUE(testing::Exists(docs_ / c.file));
    }
  }
}

TEST_F(ShellLinks, ExploitIsReportedByItsFinderAndDeleted) {
  const std::string path = docs_ / "exploit.lnk";
  testing::WriteFile(path, fixture("cpl_exploit.lnk"));
  {
    scanclean::CONTEXT ctx;
    ctx.EngineCtx = &gl_engine_info;
    testing::CaptureOutput quiet;
    auto result = engine::Scan_file(path, ctx);
    ASSERT_TRUE(result.ok()) << result.errorText();
    EXPECT_EQ(result->ExtendVirusID, 0x50000003u);
    EXPECT_EQ(result->ExtendAction, 1);
    EXPECT_EQ(result->WBGStatus, 2);
    EXPECT_EQ(result->VirusName, kName);
    EXPECT_FALSE(result->MatchRule.has_value());
  }
  EXPECT_EQ(Scan(path, 1), ScanAnswer(2, kName, 1, 1));
  EXPECT_FALSE(testing::Exists(path));
}

// A file that goes on far past its link: the appended bytes stay unread and
// the exploit is still found.
TEST_F(ShellLinks, ExploitWithAnAppendedPayload) {
  const std::string path = docs_ / "big.lnk";
  std::string bytes = fixture("cpl_exploit.lnk");
  bytes.append(3 << 20, '\xAB');
  testing::WriteFile(path, bytes);
  EXPECT_EQ(Scan(path), ScanAnswer(2, kName, 0, 0));
}

// Padding the LinkInfo never hides the exploit: not beyond the bytes the
// reader holds at a time (1 MiB), not far beyond, and not so that the
// blocks after it straddle the end of those bytes. The same padding on a
// link that is not the exploit leaves it clean.
TEST_F(ShellLinks, PaddedLinkInfoHidesNothing) {
  const std::string exploit = fixture("cpl_exploit.lnk");
  const common::Bytes link(exploit.begin(), exploit.end());
  const std::string other = fixture("cpl_other_folder.lnk");
  const common::Bytes otherLink(other.begin(), other.end());
  const size_t window = size_t(linkshell::kMaxLinkBytes);
  const size_t idEnd = 78 + common::LE16(link.data() + 76);
  struct Case {
    const char* what;
    common::Bytes file;
    std::string want;
  } cases[] = {
      {"64 KiB", testing::PaddedExploitLink(link, 64 << 10), ScanAnswer(2, kName)},
      {"1 MiB + 64", testing::PaddedExploitLink(link, window + 64), ScanAnswer(2, kName)},
      {"16 MiB", testing::PaddedExploitLink(link, 16 << 20), ScanAnswer(2, kName)},
      {"ending 8 bytes before the reader's 1 MiB",
       testing::LinkWithLinkInfo(link, uint32_t(window - 8 - idEnd)), ScanAnswer(2, kName)},
      {"another folder, 16 MiB", testing::PaddedExploitLink(otherLink, 16 << 20), ScanAnswer(0, "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteFile(docs_ / "padded.lnk", c.file);
    EXPECT_EQ(Scan(docs_ / "padded.lnk"), c.want);
  }
  // A seed for the fuzz target of the reader, which also parses every input
  // holding only a few kilobytes at a time.
  const std::string seeds = testing::BinaryDir() + "/fixtures/linkshell";
  testing::MakeDirs(seeds);
  testing::WriteFile(seeds + "/cpl_exploit_padded.lnk", testing::PaddedExploitLink(link, 64 << 10));
}

// The links the fixture script makes but does not commit: the exploit with
// a trick of the format's own.
const std::string& trickedLinks() { return testing::GeneratedLinks(); }

// What lnkinfo prints as the value of `key` ("" when it prints none).
std::string lnkinfoValue(const std::string& out, const std::string& key) {
  size_t at = out.find("\t" + key + "\t");
  if (at == std::string::npos) return "";
  at = out.find(": ", at);
  return out.substr(at + 2, out.find('\n', at) - at - 2);
}

// The exploit stays the exploit whatever the link's strings look like, as
// long as the link is one that lnkinfo (liblnk) reads: a LinkInfo local base
// path beyond 4,096 characters, an argument of more than 32,767 UTF-16
// characters (whose byte count does not fit 16 bits), strings in the system
// code page.
TEST_F(ShellLinks, ATrickOfTheFormatHidesNothing) {
  const bool oracle = testing::HaveCommand("lnkinfo");
  struct Case {
    const char* file;
    const char* key;
    std::string value;  // as lnkinfo prints it
  } cases[] = {
      {"cpl_exploit_long_base_path.lnk", "Local path", "C:\\" + std::string(4997, 'q')},
      {"cpl_exploit_long_argument.lnk", "Command line arguments", [] {
         std::string a;
         for (int i = 0; i < 20000; ++i) a += "/q";
         return a;
       }()},
      {"cpl_exploit_code_page.lnk", "Working directory", "C:\\Windows\\System32"},
      {"cpl_exploit_code_page.lnk", "Command line arguments", "/s /quiet"},
      // No terminal block after the special-folder block.
      {"cpl_exploit_no_terminal.lnk", "Number of items", "3"},
      // A fourth item, a file entry that ends with its name.
      {"cpl_exploit_fourth_item.lnk", "Number of items", "4"},
      // LinkInfos whose parts stand at their offsets, not back to back: after
      // a gap, last to first.
      {"cpl_exploit_linkinfo_gap.lnk", "Local path", "C:\\Users\\Public\\quill.cpl"},
      {"cpl_exploit_linkinfo_reversed.lnk", "Local path", "C:\\Users\\Public\\quill.cpl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = trickedLinks() + "/" + c.file;
    if (oracle) {
      std::string out;
      ASSERT_EQ(testing::Run("lnkinfo " + testing::ShellQuote(path), &out), 0) << out;
      EXPECT_EQ(lnkinfoValue(out, c.key), c.value) << c.key;
    }
    EXPECT_EQ(Scan(path), ScanAnswer(2, kName));
    // The fix deletes it.
    testing::WriteFile(docs_ / c.file, testing::ReadFile(path));
    EXPECT_EQ(Scan(docs_ / c.file, 1), ScanAnswer(2, kName, 1, 1));
    EXPECT_FALSE(testing::Exists(docs_ / c.file));
  }
  if (!oracle) GTEST_SKIP() << "lnkinfo (liblnk-utils) is not installed: the verdicts were checked, the links not";
}

// A LinkInfo part the reader cannot read (its offset beyond the LinkInfo,
// which lnkinfo refuses the link for) is passed over: the exploit check
// needs nothing from it. Clean links laid out by their offsets stay clean.
// A link that cannot be read at all is not called clean: its ID list or
// LinkInfo reaching beyond the file, or a link below the reader's 208-byte
// floor.
TEST_F(ShellLinks, WhatTheReaderCannotRead) {
  const std::string exploit = fixture("cpl_exploit.lnk");
  std::string farIDList = exploit;
  farIDList[77] = '\x40';
  // The exploit with a LinkInfo whose size says it holds more than the file.
  std::string farLinkInfo = testing::ReadFile(trickedLinks() + "/cpl_exploit_linkinfo_gap.lnk");
  farLinkInfo[78 + (uint8_t(farLinkInfo[76]) | uint8_t(farLinkInfo[77]) << 8) + 1] = '\x40';
  const std::string incomplete =
      "{\"Success\":0,\"WBGStatus\":0,\"VirusName\":\"\",\"DoAction\":0,\"CleanState\":0,\"Message\":\"scan "
      "incomplete: the shell link was not read: ";
  struct Case {
    const char* what;
    std::string bytes;
    std::string want;
    bool lnkinfoReads;
  } cases[] = {
      {"a LinkInfo part beyond it", testing::ReadFile(trickedLinks() + "/cpl_exploit_linkinfo_outside.lnk"),
       ScanAnswer(2, kName), false},
      {"a clean link, a gap in its LinkInfo", testing::ReadFile(trickedLinks() + "/plain_linkinfo_gap.lnk"),
       ScanAnswer(0, ""), true},
      {"a clean link, its LinkInfo last to first", testing::ReadFile(trickedLinks() + "/plain_linkinfo_reversed.lnk"),
       ScanAnswer(0, ""), true},
      {"a clean link to a share", testing::ReadFile(trickedLinks() + "/plain_linkinfo_network.lnk"), ScanAnswer(0, ""),
       true},
      {"the ID list beyond the file", farIDList, incomplete + "parse IDListSize \\u003e buffer length\"}", false},
      {"the LinkInfo beyond the file", farLinkInfo, incomplete + "linkInfo size \\u003e buffer size\"}", false},
      {"150 bytes", exploit.substr(0, 150), incomplete + "lnk file size minsize \\u003e 0xd0\"}", false},
  };
  const bool oracle = testing::HaveCommand("lnkinfo");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteFile(docs_ / "l.lnk", c.bytes);
    if (oracle)
      EXPECT_EQ(testing::Run("lnkinfo " + testing::ShellQuote(docs_ / "l.lnk") + " >/dev/null 2>&1") == 0,
                c.lnkinfoReads);
    EXPECT_EQ(Scan(docs_ / "l.lnk"), c.want);
    // A fix deletes the exploit and leaves the others where they are.
    const bool threat = c.want == ScanAnswer(2, kName);
    EXPECT_EQ(Scan(docs_ / "l.lnk", 1), threat ? ScanAnswer(2, kName, 1, 1) : c.want);
    EXPECT_EQ(testing::Exists(docs_ / "l.lnk"), !threat);
  }
}

// A parsed link that is clean is looked up whole when deep scan is on; a
// link too short to be parsed is not. So is a link that lnkinfo reads whole
// whose file entries end with their names (547 bytes).
TEST_F(ShellLinks, DeepScanOfParsedLinks) {
  testing::MakeDirs(engineDir_ / "vdb");
  const std::string clean = fixture("full_local.lnk");
  const std::string shortLink = fixture("cpl_exploit.lnk").substr(0, 99);
  const std::string plain = testing::ReadFile(trickedLinks() + "/plain_items.lnk");
  ASSERT_EQ(plain.size(), 547u);
  if (testing::HaveCommand("lnkinfo")) {
    std::string out;
    ASSERT_EQ(testing::Run("lnkinfo " + testing::ShellQuote(trickedLinks() + "/plain_items.lnk"), &out), 0) << out;
    EXPECT_EQ(lnkinfoValue(out, "Number of items"), "5");
    EXPECT_EQ(lnkinfoValue(out, "Local path"), "C:\\WINDOWS\\system32\\calc.exe");
  }
  for (const std::string* bytes : {&clean, &shortLink, &plain}) {
    std::string digest;
    testing::WriteFile(docs_ / "d.lnk", *bytes);
    ASSERT_EQ(testing::Run("sha256sum " + testing::ShellQuote(docs_ / "d.lnk"), &digest), 0);
    std::string stmt =
        "CREATE TABLE IF NOT EXISTS hashsign (id INTEGER PRIMARY KEY AUTOINCREMENT, hash_value VARCHAR(64), "
        "file_type VARCHAR(64), wbgstatus integer DEFAULT 0, action integer DEFAULT 0, virusname VARCHAR(64), "
        "comment VARCHAR(255), update_time timestamp DEFAULT CURRENT_TIMESTAMP, created_time timestamp DEFAULT "
        "CURRENT_TIMESTAMP); INSERT INTO hashsign (hash_value, file_type, wbgstatus, action, virusname, comment) "
        "VALUES ('" + digest.substr(0, 64) + "','lnk',2,1,'Known.Link','');";
    ASSERT_EQ(testing::Run("sqlite3 " + testing::ShellQuote(engineDir_ / "vdb/hashsign_full.dat") + " " +
                           testing::ShellQuote(stmt)),
              0);
  }
  testing::WriteFile(docs_ / "clean.lnk", clean);
  testing::WriteFile(docs_ / "short.lnk", shortLink);
  EXPECT_EQ(Scan(docs_ / "clean.lnk"), ScanAnswer(0, "", 0, 0));
  gl_engine_info.EnableDeepScan = 1;
  EXPECT_EQ(Scan(docs_ / "clean.lnk"), ScanAnswer(2, "Known.Link", 0, 0));
  EXPECT_EQ(Scan(docs_ / "short.lnk"), ScanAnswer(0, "", 0, 0));
  testing::WriteFile(docs_ / "plain.lnk", plain);
  EXPECT_EQ(Scan(docs_ / "plain.lnk"), ScanAnswer(2, "Known.Link", 0, 0));
  EXPECT_EQ(Scan(docs_ / "plain.lnk", 1), ScanAnswer(2, "Known.Link", 1, 1));
  EXPECT_FALSE(testing::Exists(docs_ / "plain.lnk"));
}

}  // namespace
}  // namespace sifter
