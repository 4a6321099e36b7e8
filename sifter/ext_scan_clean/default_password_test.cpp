// Encrypted workbooks made by the fixture script (checked there against
// msoffcrypto), and the Office-written sample that uses the default password.
#include <gtest/gtest.h>

#include "ext_scan_clean/ext_scan_clean.h"
#include "tests/testing.h"

namespace sifter::ext_scan_clean {
namespace {

// The static initialiser runs the fixture script once per process, and later calls reuse the
// directory. A failed script is reported but does not stop the caller, so its cases then fail on
// their own.
std::string fixtures() {
  static const std::string dir = [] {
    std::string d = testing::BinaryDir() + "/fixtures/ext_scan_clean";
    EXPECT_EQ(testing::Run(testing::Python() + " " +
                           testing::ShellQuote(testing::SourcePath("sifter/office_crypto/make_fixtures.py")) +
                           " --workbooks " + testing::ShellQuote(d)),
              0);
    return d;
  }();
  return dir;
}

// The compound file is opened over a span of the local buffer, so `file` has to stay alive until
// the detector returns. With no reader passed, the whole file is given in memory.
Result<scanclean::ACTION_RESULT> scan(const std::string& path) {
  std::string bytes = testing::ReadFile(path);
  common::Bytes file(bytes.begin(), bytes.end());
  auto ole = olefile::NewOLEFile(std::span<uint8_t>(file), nullptr, int64_t(file.size()), false);
  if (!ole) return ole.error();
  scanclean::CONTEXT ctx;
  return ScanXlsxDefaultPwd(ctx, &*ole);
}

// A case with an error text expects a failure and its `hit` is not looked at; the others expect an
// answer, with or without a hit.
TEST(ScanXlsxDefaultPwd, PackagesAndPasswords) {
  struct Case {
    std::string file;
    std::string error;  // prefix; "" : answers
    bool hit;
  } cases[] = {
      {fixtures() + "/wb_macrosheet.cfb", "", true},
      {fixtures() + "/wb_vba.cfb", "", true},
      // The test is on the name's ending alone: printer settings end in .bin.
      {fixtures() + "/wb_printer_settings.cfb", "", true},
      {fixtures() + "/wb_external_link.cfb", "", true},
      {fixtures() + "/wb_plain.cfb", "", false},
      {fixtures() + "/doc_vba.cfb", "", false},
      {fixtures() + "/wb_macrosheet_user_password.cfb", "verify password/secret key failed", false},
      {testing::SourcePath("sifter/office_crypto/testdata/autostart-encrypt-standardpassword.xlsm"), "", true},
      {testing::SourcePath("sifter/office_crypto/testdata/encrypted.docx"), "verify password/secret key failed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = scan(c.file);
    if (!c.error.empty()) {
      // rfind from position 0 returns 0 only when the message starts with the expected text, so
      // further detail may follow it.
      EXPECT_EQ(r.errorText().rfind(c.error, 0), 0u) << r.errorText();
      continue;
    }
    // ASSERT leaves the test here, because the result must not be dereferenced when it holds an
    // error.
    ASSERT_TRUE(r.ok()) << r.errorText();
    EXPECT_EQ(r->ExtendVirusID, c.hit ? scanclean::kFinderDefaultPasswordWorkbook : 0u);
    EXPECT_EQ(r->VirusName, c.hit ? DefaultPasswordVirusName() : "");
  }
  // The length equals that of the scrambled array.
  EXPECT_EQ(DefaultPasswordVirusName().size(), 23u);
}

// A missing file is an error, while a compound file of another kind, here an unencrypted .xls,
// succeeds with an empty result.
TEST(ScanXlsxDefaultPwd, OtherCompoundFilesAndNoFile) {
  scanclean::CONTEXT ctx;
  EXPECT_EQ(ScanXlsxDefaultPwd(ctx, nullptr).errorText(), "ooxml object is nil");
  auto r = scan(testing::SourcePath("sifter/excel/testdata/excel4_sample_macro.xls"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->ExtendVirusID, 0u);
}

}  // namespace
}  // namespace sifter::ext_scan_clean
