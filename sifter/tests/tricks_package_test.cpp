// A trick of a package's structure hides nothing: the dropper and the
// auto-run Word package, each crossed with every trick of
// tests/package_tricks.h, get the verdict of the plain package from the
// shipped rules (rows of the trick table, tricks_test.cpp); LibreOffice opens the tricked packages and imports their
// macros (so the tricks are ones a reader really follows), and a cleaned
// dropper rescans clean and still opens with its text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "quillcore.h"
#include "tests/package_builder.h"
#include "tests/package_tricks.h"

namespace sifter {
namespace {

namespace t = sifter::testing;

class PackageTricks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    t::ChangeDir in(t::DistDir());
    t::CaptureOutput quiet;
    std::free(InitEngine());
  }
  std::string Process(const std::string& path, int mode = 0) { return t::ProcessIn(t::DistDir(), path, mode); }
  t::TempDir dir_;
};

// The code of every VBA module LibreOffice kept when it converted each
// package to its own format, in one conversion ("" for a package it could
// not load).
std::vector<std::string> libreOfficeMacros(const std::vector<std::string>& paths) {
  t::TempDir out;
  std::string command = "cd " + t::ShellQuote(out.path()) +
                        " && timeout 600 soffice -env:UserInstallation=file://" + out.path() +
                        "/profile --headless --convert-to odt --outdir " + t::ShellQuote(out.path());
  for (const std::string& p : paths) command += " " + t::ShellQuote(p);
  t::Run(command + " >/dev/null 2>&1");
  std::vector<std::string> macros;
  for (const std::string& p : paths) {
    std::string name = p.substr(p.rfind('/') + 1);
    const std::string odt = out / (name.substr(0, name.rfind('.')) + ".odt");
    std::string code;
    if (t::Exists(odt))
      t::Run(t::Python() +
                 " -c 'import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nfor n in z.namelist():\n"
                 "  if n.startswith(\"Basic/\") and not n.endswith(\"-lb.xml\") and not n.endswith(\"-lc.xml\"):\n"
                 "    print(z.read(n).decode())' " +
                 t::ShellQuote(odt),
             &code);
    macros.push_back(t::Exists(odt) ? "opened\n" + code : "");
  }
  return macros;
}

TEST_F(PackageTricks, LibreOfficeFollowsTheTricks) {
  std::vector<t::PackageTrickRow> rows;
  std::vector<std::string> paths;
  for (const t::PackageTrickRow& row : t::PackageTrickRows()) {
    rows.push_back(row);
    paths.push_back(dir_ / row.file);
    t::WriteFile(paths.back(), row.make());
  }
  const std::vector<std::string> macros = libreOfficeMacros(paths);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    if (!rows[i].libreOfficeOpens) {
      EXPECT_EQ(macros[i], "") << "LibreOffice now opens it: it is no longer a trick of Office's alone";
      continue;
    }
    EXPECT_TRUE(common::Contains(macros[i], "opened\n")) << "LibreOffice cannot load it";
    EXPECT_TRUE(common::Contains(macros[i], "Sub AutoOpen()") || common::Contains(macros[i], "Sub Document_Open()"))
        << "LibreOffice imported no auto-run macro: " << macros[i];
  }
}

// Cleaning a tricked dropper removes the project the scan found: the
// package rescans clean, LibreOffice still opens it with its text, and it
// carries no project.
TEST_F(PackageTricks, TrickedDroppersAreCleaned) {
  std::vector<std::string> cleaned;
  std::vector<std::string> names;
  for (const t::PackageTrickRow& row : t::PackageTrickRows()) {
    if (row.virusName != "Macro.Word.AutoRunDropper") continue;
    SCOPED_TRACE(row.name);
    const std::string path = dir_ / row.file;
    t::WriteFile(path, row.make());
    EXPECT_EQ(Process(path, 1), t::ScanAnswer(2, row.virusName, 2, 1));
    EXPECT_EQ(Process(path), t::ScanAnswer(0, ""));
    for (const t::PkgListing& member : t::ListPackage(path))
      EXPECT_FALSE(common::EndsWith(common::ToLower(member.name), ".bin") && !common::StartsWith(member.name, "xl/"))
          << member.name << " is left";
    if (row.libreOfficeOpens) {
      cleaned.push_back(path);
      names.push_back(row.name);
    }
  }
  const std::vector<std::string> texts = t::LibreOfficeTexts(cleaned, "txt:Text");
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_TRUE(common::Contains(texts[i], "Quarterly figures")) << names[i] << ": " << texts[i];
}

}  // namespace
}  // namespace sifter
