// A trick of a package's structure hides nothing: the dropper and the
// auto-run Word package, each crossed with every trick of
// tests/package_tricks.h, get the verdict of the plain package from the
// shipped rules (rows of the trick table, tricks_test.cpp); LibreOffice opens the tricked packages and imports their
// macros (so the tricks are ones a reader really follows), and a cleaned
// dropper rescans clean and still opens with its text. Likewise for the
// packages whose parts are moved (tests/moved_part_tricks.h): LibreOffice
// reads the moved parts, and a workbook's moved macro sheet is cleaned.
#include <gtest/gtest.h>

#include <cstdlib>

#include "autohashsign/autohashsign.h"
#include "quillcore.h"
#include "tests/moved_part_tricks.h"
#include "tests/package_builder.h"
#include "tests/package_tricks.h"
#include "tests/tricks.h"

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

// LibreOffice follows every move as Office does: it opens each moved
// package and shows what it shows of the plain one (the DDE field, the
// imported macro sheet, the document's text).
TEST_F(PackageTricks, LibreOfficeFollowsTheMovedParts) {
  std::vector<t::MovedPartRow> documents, workbooks;
  std::vector<std::string> documentPaths, workbookPaths;
  for (const t::MovedPartRow& row : t::MovedPartTrickRows()) {
    const std::string path = dir_ / row.file;
    t::WriteFile(path, row.make());
    const bool workbook = common::EndsWith(row.file, ".xlsm") || common::EndsWith(row.file, ".xlsx");
    (workbook ? workbooks : documents).push_back(row);
    (workbook ? workbookPaths : documentPaths).push_back(path);
  }
  const std::vector<std::string> documentTexts = t::LibreOfficeTexts(documentPaths, "fodt");
  const std::vector<std::string> workbookTexts = t::LibreOfficeTexts(workbookPaths, "fods");
  for (auto [rows, texts] : {std::pair{&documents, &documentTexts}, std::pair{&workbooks, &workbookTexts}}) {
    for (size_t i = 0; i < rows->size(); ++i) {
      SCOPED_TRACE((*rows)[i].name);
      EXPECT_TRUE(common::Contains((*texts)[i], (*rows)[i].libreOfficeShows))
          << ((*texts)[i].empty() ? "LibreOffice cannot load it" : "LibreOffice does not show it");
    }
  }
}

// The parts of a package that nothing stands for any more: every internal
// relationship target and every content-type override that names no
// member, as Python's zipfile and ElementTree read them ("" when none).
std::string danglingReferences(const std::string& path) {
  std::string out;
  t::Run(t::Python() +
             " -c 'import sys, zipfile, posixpath, xml.etree.ElementTree as E\n"
             "z = zipfile.ZipFile(sys.argv[1]); names = {n.lower() for n in z.namelist()}\n"
             "for n in z.namelist():\n"
             "  if n == \"[Content_Types].xml\":\n"
             "    for o in E.fromstring(z.read(n)):\n"
             "      p = o.get(\"PartName\")\n"
             "      if p and p.lstrip(\"/\").lower() not in names: print(\"override of\", p)\n"
             "  elif n.endswith(\".rels\"):\n"
             "    base = posixpath.dirname(posixpath.dirname(n))\n"
             "    for r in E.fromstring(z.read(n)):\n"
             "      if r.get(\"TargetMode\") == \"External\": continue\n"
             "      t = r.get(\"Target\")\n"
             "      p = t.lstrip(\"/\") if t.startswith(\"/\") else posixpath.join(base, t)\n"
             "      if posixpath.normpath(p).lower() not in names: print(n, \"to\", t)' " +
             t::ShellQuote(path) + " 2>&1",
         &out);
  return out;
}

// A workbook whose macro sheet is known by its digest (a row whose action
// is the clean) loses the sheet wherever it lies: the clean takes it out
// with every relationship, override and sheet entry that names it, the
// workbook rescans clean, and LibreOffice opens it with its text.
TEST_F(PackageTricks, MovedMacroSheetsAreCleaned) {
  t::TempDir engine;
  t::MakeDirs(engine / "vdb");
  std::vector<t::MovedPartRow> rows;
  for (const t::MovedPartRow& row : t::MovedPartTrickRows())
    if (row.family == "auto-run macro sheet") rows.push_back(row);
  ASSERT_GE(rows.size(), 2u);
  {
    // Every row holds the same sheet, wherever it lies.
    const std::string path = dir_ / rows.front().file;
    t::WriteFile(path, rows.front().make());
    auto db = autohashsign::OpenHashSignDb(engine / "vdb/hashsign.dat");
    ASSERT_TRUE(db.ok());
    autohashsign::TABLECOLUMNS row;
    row.HashValue = common::HashSHA256(common::View(t::ReadPart(path, "xl/macrosheets/sheet1.xml")));
    row.FileType = "ooxml";
    row.Wbgstatus = 2;
    row.Action = 2;
    row.VirusName = "Trick.Sheet.Known";
    ASSERT_FALSE((*db)->AddSign(row).failed());
  }
  std::vector<std::string> cleaned;
  for (const t::MovedPartRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir_ / row.file;
    t::WriteFile(path, row.make());
    EXPECT_EQ(t::ProcessIn(engine.path(), path, 1), t::ScanAnswer(2, "Trick.Sheet.Known", 2, 1));
    EXPECT_EQ(t::ProcessIn(engine.path(), path), t::ScanAnswer(0, ""));
    for (const t::PkgListing& member : t::ListPackage(path))
      EXPECT_FALSE(common::Contains(member.name, "macrosheets/") || common::Contains(member.name, "/m1.xl"))
          << member.name << " is left";
    EXPECT_EQ(danglingReferences(path), "");
    cleaned.push_back(path);
  }
  const std::vector<std::string> texts = t::LibreOfficeTexts(cleaned, "fods");
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_TRUE(common::Contains(texts[i], "Quarterly figures")) << "LibreOffice cannot load it";
    EXPECT_FALSE(common::Contains(texts[i], "Macro1")) << "the macro sheet's entry is left";
  }
}

// The projects of the trick table that Office runs although their dir
// stream is not laid out as MS-OVBA says, or is in a seven-bit code page:
// LibreOffice imports the dropper's code from each (so the engine must read
// it), and once a fix has taken the project out the document rescans clean
// and LibreOffice opens it with its text. The .doc is one LibreOffice wrote,
// given the project.
TEST_F(PackageTricks, LibreOfficeRunsEveryProjectLayout) {
  using t::tricks::Trick;
  t::TempDir made;
  t::WriteFile(made / "note.txt", std::string("A harmless note.\n"));
  t::Run("cd " + t::ShellQuote(made.path()) + " && HOME=" + t::ShellQuote(made.path()) +
         " timeout 120 soffice --headless --convert-to doc note.txt >/dev/null 2>&1");
  ASSERT_TRUE(t::Exists(made / "note.doc")) << "LibreOffice cannot write a Word document";
  const std::string written = t::ReadFile(made / "note.doc");
  const common::Bytes word(written.begin(), written.end());

  const struct {
    Trick trick;
    const char* tag;
  } layouts[] = {
      {Trick::SysKind4, "syskind4"},          {Trick::HelpFilesDiffer, "helpfiles"},
      {Trick::CountOneHigher, "count-higher"}, {Trick::OffsetBeforeStreamName, "offset-first"},
      {Trick::TypeBeforeStreamName, "type-first"}, {Trick::NoProjectStream, "no-project-stream"},
      {Trick::Utf7, "utf7"},                  {Trick::Iso2022Jp, "iso2022jp"},
  };
  std::vector<std::string> names, paths;
  for (const auto& l : layouts) {
    const std::string code = t::DropperSource();
    names.push_back(std::string(l.tag) + ".docm");
    t::WriteFile(dir_ / names.back(), t::MacroPackageOf(t::tricks::CompoundFile(code, l.trick, true)));
    names.push_back(std::string(l.tag) + ".doc");
    t::WriteFile(dir_ / names.back(),
                 t::BuildWithClsid(t::TreeOf(word, {t::CfbNode::Storage("Macros", t::tricks::TrickedProject(code, l.trick))}),
                                   t::kWordClsid));
  }
  for (const std::string& n : names) paths.push_back(dir_ / n);
  const std::vector<std::string> macros = libreOfficeMacros(paths);
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_TRUE(common::Contains(macros[i], "opened\n")) << "LibreOffice cannot load it";
    EXPECT_TRUE(common::Contains(macros[i], "Sub Document_Open()") &&
                common::Contains(macros[i], "Shell &quot;cmd.exe /c calc&quot;"))
        << "LibreOffice imported no dropper: " << macros[i];
    EXPECT_EQ(Process(paths[i], 1), t::ScanAnswer(2, "Macro.Word.AutoRunDropper", 2, 1));
    EXPECT_EQ(Process(paths[i]), t::ScanAnswer(0, ""));
  }
  const std::vector<std::string> texts = t::LibreOfficeTexts(paths, "txt:Text");
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const bool doc = common::EndsWith(names[i], ".doc");
    EXPECT_TRUE(common::Contains(texts[i], doc ? "A harmless note." : "Quarterly figures")) << texts[i];
  }
}

}  // namespace
}  // namespace sifter
