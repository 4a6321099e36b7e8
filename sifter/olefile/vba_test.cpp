// VBA projects: every module source extracted from projects written by an
// independent writer (npm cfb plus the MS-OVBA layout of
// testdata/make_fixtures.js) against ClamAV's sigtool --vba; the map's
// records; the dir stream's records and failures; the preparation and
// merging of sources; and the limits of one extraction.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <set>
#include <sstream>

#include "fileio/fileio.h"
#include "olefile/olefile.h"
#include "tests/cfb_builder.h"
#include "tests/testing.h"
#include "tests/hostile_builder.h"
#include "tests/ole_cost_builder.h"
#include "tests/vba_builder.h"

namespace sifter::olefile {
namespace {

using testing::CfbNode;
using testing::DirModule;
using testing::DirOptions;
using testing::DirStream;
using testing::ProjectText;
using testing::BuildProject;
using testing::Rec;
using namespace std::string_literals;

using testing::ToBytes;
std::string TestdataPath(const std::string& name) { return testing::SourcePath("sifter/olefile/testdata/" + name); }

// The comparable form of a source: lines lower-cased (ASCII), runs of
// blanks made one, blank lines dropped. sigtool prints sources that way.
std::vector<std::string> Normalize(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  auto flush = [&] {
    std::string t;
    bool blank = false;
    for (char c : line) {
      if (c == ' ' || c == '\t' || c == '\r') {
        blank = !t.empty();
        continue;
      }
      if (blank) t += ' ';
      blank = false;
      t += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    if (!t.empty()) out.push_back(t);
    line.clear();
  };
  for (char c : text) {
    if (c == '\n') flush();
    else line += c;
  }
  flush();
  return out;
}

// sigtool --vba prints each module (some more than once); each begins with
// its VB_Name attribute.
std::map<std::string, std::vector<std::string>> SigtoolModules(const std::string& path) {
  testing::TempDir tmp;
  std::string out;
  EXPECT_EQ(testing::Run("cd " + testing::ShellQuote(tmp.path()) + " && sigtool --vba=" + testing::ShellQuote(path) +
                             " 2>/dev/null",
                         &out),
            0);
  std::map<std::string, std::vector<std::string>> modules;
  std::vector<std::string>* current = nullptr;
  std::vector<std::string> scratch;
  for (const std::string& line : Normalize(out)) {
    const std::string tag = "attribute vb_name = \"";
    if (line.rfind(tag, 0) == 0) {
      std::string name = line.substr(tag.size(), line.find('"', tag.size()) - tag.size());
      current = modules.count(name) ? &scratch : &modules[name];
      current->clear();
    }
    if (current) current->push_back(line);
  }
  return modules;
}

struct Loaded {
  Bytes bytes;
  std::unique_ptr<common::File> file;
  Result<OLEFILE> model = Fail("not loaded");
};

// As the OLE scanner opens a file: its head and the open file. With
// `asPart` as the Open XML reader hands over vbaProject.bin: the bytes alone.
std::unique_ptr<Loaded> Load(const std::string& path, bool asPart = false) {
  auto l = std::make_unique<Loaded>();
  l->bytes = ToBytes(testing::ReadFile(path));
  const int64_t size = int64_t(l->bytes.size());
  if (asPart) {
    l->model = NewOLEFile(l->bytes, nullptr, size, true);
  } else {
    l->bytes.resize(std::min<size_t>(l->bytes.size(), 4096));
    auto f = common::File::Open(path);
    EXPECT_TRUE(f.ok()) << f.errorText();
    l->file = std::move(f.value());
    l->model = NewOLEFile(l->bytes, l->file.get(), size, true);
  }
  return l;
}

TEST(VBAExtraction, EveryModuleAgreesWithSigtool) {
  if (!testing::HaveCommand("sigtool")) GTEST_SKIP() << "ClamAV's sigtool is not installed";
  struct Fixture {
    const char* name;
    bool asPart;
    size_t modules;
  } fixtures[] = {{"vba_word_cp1252.doc", false, 3},
                  {"vba_excel_cp936.xls", false, 2},
                  {"vbaProject.bin", true, 1},
                  {"vba_embedded.doc", false, 2},
                  // Written by Microsoft Excel (from the oletools test data).
                  {"autostart-encrypt-standardpassword.xls", false, 1}};
  for (const Fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    const std::string path = TestdataPath(f.name);
    auto oracle = SigtoolModules(path);
    ASSERT_FALSE(oracle.empty());
    auto l = Load(path, f.asPart);
    ASSERT_TRUE(l->model.ok()) << l->model.errorText();
    size_t seen = 0;
    std::set<std::string> ours;
    for (const auto& [projectPath, project] : l->model->VBAMacrosMap) {
      for (const VBAMODULE& m : project.VBAModules) {
        SCOPED_TRACE(m.ModuleName);
        ++seen;
        ours.insert(common::ToLower(m.ModuleName));
        auto it = oracle.find(common::ToLower(m.ModuleName));
        ASSERT_NE(it, oracle.end());
        EXPECT_EQ(Normalize(m.Code), it->second);
      }
    }
    EXPECT_EQ(seen, f.modules);
    // What sigtool shows and the map leaves out holds nothing but attributes.
    for (const auto& [name, lines] : oracle) {
      if (ours.count(name)) continue;
      for (const std::string& line : lines) EXPECT_EQ(line.rfind("attribute ", 0), 0u) << name << ": " << line;
    }
  }
}

TEST(VBAExtraction, RawChunkSourceMatchesTheTextThatWasCompressed) {
  // sigtool misreads raw chunks, so this fixture carries its module's text.
  auto l = Load(TestdataPath("vba_rawchunk.doc"));
  ASSERT_TRUE(l->model.ok()) << l->model.errorText();
  auto expected = l->model->findDirectoryByPath("ExpectedSource", "/Root Entry", kDirStream);
  ASSERT_TRUE(expected);
  auto text = l->model->GetStream(expected->Index);
  ASSERT_TRUE(text.has_value());
  ASSERT_EQ(l->model->VBAMacrosMap.size(), 1u);
  const auto& modules = l->model->VBAMacrosMap.begin()->second.VBAModules;
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(modules[0].Code, common::AsString(common::View(*text)));
  EXPECT_GT(modules[0].Code.size(), 4096u);
}

TEST(VBAExtraction, MapRecordsOfEachLayout) {
  {
    auto l = Load(TestdataPath("vba_word_cp1252.doc"));
    ASSERT_TRUE(l->model.ok());
    const OLEFILE& m = *l->model;
    ASSERT_EQ(m.VBAMacrosMap.size(), 1u);
    const VBAMacrosMapInfo& p = m.VBAMacrosMap.at("/Root Entry/Macros");
    EXPECT_EQ(p.ItemRootEntryPath, "/Root Entry");
    EXPECT_EQ(p.InvokeVBADocumentType, kDocWord);
    ASSERT_TRUE(p.InvokeVBAStreamDir);
    EXPECT_EQ(m.PathOf(*p.InvokeVBAStreamDir), "/Root Entry/WordDocument");
    ASSERT_TRUE(p.VBAStorageDir);
    EXPECT_EQ(m.PathOf(*p.VBAStorageDir), "/Root Entry/Macros/VBA");
    ASSERT_EQ(p.VBAModules.size(), 3u);
    struct Want {
      const char* name;
      const char* type;
      int64_t rva;
    } want[] = {{"ThisDocument", "dcls", 0x2A0}, {"Module1", "bas", 0x130}, {"Class1", "cls", 0x40}};
    for (size_t i = 0; i < 3; ++i) {
      const VBAMODULE& mod = p.VBAModules[i];
      SCOPED_TRACE(mod.ModuleName);
      EXPECT_EQ(mod.ModuleName, want[i].name);
      EXPECT_EQ(mod.StreamName, want[i].name);
      EXPECT_EQ(mod.Type, want[i].type);
      EXPECT_EQ(mod.StreamFullPath, std::string("/Root Entry/Macros/VBA/") + want[i].name);
      EXPECT_EQ(mod.DataRva, want[i].rva);
      ASSERT_TRUE(mod.StreamDirectory);
      EXPECT_EQ(mod.DataSize, int64_t(mod.StreamDirectory->Header.SizeLow) - want[i].rva);
    }
    // Module1's stream is held in the FAT, the others in the mini stream.
    EXPECT_GE(p.VBAModules[1].StreamDirectory->Header.SizeLow, 4096u);
    const std::string& doc = p.VBAModules[0].Code;
    EXPECT_NE(doc.find("greeting = \"Gr\xc3\xbc\xc3\x9f" "e aus K\xc3\xb6ln, \xc3\xa7" "a va?\"\r\n"), std::string::npos);
    EXPECT_NE(doc.find("MsgBox greeting &         \" and welcome\"\r\n"), std::string::npos);
    EXPECT_EQ(doc.find("\r\n\r\n"), std::string::npos);
    const std::string merged = MergeMacrosCode(p.VBAModules);
    EXPECT_TRUE(common::HasVBAAutoRunKeys(merged));
    EXPECT_EQ(merged.find("Attribute"), std::string::npos);
    EXPECT_EQ(merged.rfind("Private Sub Document_Open()\r\n", 0), 0u);
  }
  {
    auto l = Load(TestdataPath("vba_excel_cp936.xls"));
    ASSERT_TRUE(l->model.ok());
    const VBAMacrosMapInfo& p = l->model->VBAMacrosMap.at("/Root Entry/_VBA_PROJECT_CUR");
    EXPECT_EQ(p.ItemRootEntryPath, "/Root Entry");
    EXPECT_EQ(p.InvokeVBADocumentType, kDocExcel);
    EXPECT_EQ(p.InvokeVBAStreamDir->Name, "Workbook");
    ASSERT_EQ(p.VBAModules.size(), 2u);
    EXPECT_EQ(p.VBAModules[0].Type, "dcls");
    EXPECT_EQ(p.VBAModules[1].ModuleName, "\xe6\xa8\xa1\xe5\x9d\x97" "1");  // 模块1
    EXPECT_EQ(p.VBAModules[1].Type, "bas");
    EXPECT_NE(p.VBAModules[0].Code.find("MsgBox \"\xe4\xbd\xa0\xe5\xa5\xbd"), std::string::npos);  // 你好
    EXPECT_TRUE(common::HasVBAAutoRunKeys(MergeMacrosCode(p.VBAModules)));
  }
  {
    auto l = Load(TestdataPath("vbaProject.bin"), true);
    ASSERT_TRUE(l->model.ok());
    const VBAMacrosMapInfo& p = l->model->VBAMacrosMap.at("/Root Entry");
    EXPECT_EQ(p.ItemRootEntryPath, "/Root Entry");
    EXPECT_EQ(p.InvokeVBADocumentType, kDocOther);
    EXPECT_FALSE(p.InvokeVBAStreamDir);
    EXPECT_EQ(p.VBAModules.at(0).ModuleName, "NewMacros");
  }
  {
    auto l = Load(TestdataPath("vba_embedded.doc"));
    ASSERT_TRUE(l->model.ok());
    const auto& map = l->model->VBAMacrosMap;
    ASSERT_EQ(map.size(), 2u);
    const VBAMacrosMapInfo& inner = map.at("/Root Entry/ObjectPool/_1520000001/Macros");
    EXPECT_EQ(inner.ItemRootEntryPath, "/Root Entry/ObjectPool/_1520000001");
    EXPECT_EQ(inner.InvokeVBADocumentType, kDocWord);
    EXPECT_EQ(l->model->PathOf(*inner.InvokeVBAStreamDir), "/Root Entry/ObjectPool/_1520000001/WordDocument");
    EXPECT_EQ(map.at("/Root Entry/Macros").ItemRootEntryPath, "/Root Entry");
    // The storage nearest the root is the document's own.
    EXPECT_EQ(l->model->PathOf(*l->model->VBAStorageDir), "/Root Entry/Macros/VBA");
  }
}

TEST(VBAExtraction, ProjectWhoseStorageNoLinkReaches) {
  // vbaProject.bin with the root's child link cut: every entry is
  // unreached, so the VBA storage lies at /VBA and the project at "/".
  Bytes bytes = ToBytes(testing::ReadFile(TestdataPath("vbaProject.bin")));
  const uint32_t firstDir = common::LE32(&bytes[48]);
  common::PutLE32(&bytes[size_t(firstDir + 1) * 512 + 76], kNoStream);
  auto m = NewOLEFile(bytes, nullptr, int64_t(bytes.size()), true);
  ASSERT_TRUE(m.ok()) << m.errorText();
  EXPECT_FALSE(m->VBAStorageDir);
  ASSERT_EQ(m->VBAMacrosMap.size(), 1u);
  const VBAMacrosMapInfo& p = m->VBAMacrosMap.at("/");
  EXPECT_EQ(p.ItemRootEntryPath, "/Root Entry");
  ASSERT_TRUE(p.VBAStorageDir);
  EXPECT_EQ(m->PathOf(*p.VBAStorageDir), "/VBA");
  ASSERT_EQ(p.VBAModules.size(), 1u);
  EXPECT_EQ(p.VBAModules[0].ModuleName, "NewMacros");
  EXPECT_EQ(p.VBAModules[0].StreamFullPath, "/NewMacros");
  EXPECT_EQ(p.VBAModules[0].Type, "bas");
}

// ---------------------------------------------------------------------------
// Projects built here, record by record, for the cases no writer makes.

TEST(VBADirStream, RecordsAndTheirFailures) {
  struct Case {
    const char* name;
    DirOptions o;
    std::string error;
    size_t modules;
  };
  auto with = [](auto f) {
    DirOptions o;
    o.modules = {{"A", true, 0}, {"B", true, 5}};
    f(o);
    return o;
  };
  const Case cases[] = {
      {"classic layout", with([](DirOptions&) {}), "", 2},
      {"compatibility-version record after the system kind", with([](DirOptions& o) { o.compat = true; }), "", 2},
      // Projects that Office and LibreOffice run: of any system kind, with
      // help-file copies that differ, their modules' records in any order
      // and every module present read, whatever the count says.
      {"system kind 4", with([](DirOptions& o) { o.sysKind = 4; }), "", 2},
      {"system kind 0x12345", with([](DirOptions& o) { o.sysKind = 0x12345; }), "", 2},
      {"empty project name", with([](DirOptions& o) { o.projectName = ""; }), "value not in range: PROJECTNAME", 0},
      {"odd unicode doc string", with([](DirOptions& o) { o.docUnicode = "abc"; }),
       "PROJECTDOCSTRING_SizeOfDocStringUnicode is not even", 0},
      {"two different help files", with([](DirOptions& o) { o.help1 = "a.hlp", o.help2 = "b.hlp"; }), "", 2},
      {"two equal help files", with([](DirOptions& o) { o.help1 = o.help2 = "a.hlp"; }), "", 2},
      {"unknown reference record", with([](DirOptions& o) { o.extraReferenceIds = {0x0030}; }),
       "invalid or unknown ReferenceID Id 0030", 0},
      // The stream ends between two records of the last module, or inside one.
      {"module records cut short", with([](DirOptions& o) { o.cutEnd = 18; }), "", 2},
      {"module record cut in two", with([](DirOptions& o) { o.cutEnd = 20; }), "EOF", 0},
      {"module count one higher than the modules", with([](DirOptions& o) { o.extraModuleCount = 1; }), "", 2},
      {"module count 0", with([](DirOptions& o) { o.extraModuleCount = uint16_t(-2); }), "", 2},
      {"text offsets before the stream names",
       with([](DirOptions& o) { o.order = DirOptions::Order::OffsetFirst; }), "", 2},
      {"module types before the stream names", with([](DirOptions& o) { o.order = DirOptions::Order::TypeFirst; }),
       "", 2},
      {"module without stream name", with([](DirOptions& o) { o.modules[1].streamName = false; }), "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes dir = DirStream(c.o);
    auto parsed = ParseDirStream(common::View(dir));
    if (!c.error.empty()) {
      EXPECT_EQ(parsed.errorText(), c.error);
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.errorText();
    EXPECT_EQ(parsed->CodePage, 1252);
    ASSERT_EQ(parsed->Modules.size(), c.modules);
    EXPECT_EQ(parsed->Modules[0].StreamName, "A");
    EXPECT_EQ(parsed->Modules[1].ModuleName, "B");
    EXPECT_EQ(parsed->Modules[1].TextOffset, 5u);
    EXPECT_EQ(parsed->Modules[1].StreamName, c.o.modules[1].streamName ? "B" : "");
  }
}

// A project in a code page nothing decodes is read where its text is
// ASCII; a source or a module name of any other byte leaves the project not
// wholly read, and the scan says so. A page Windows decodes is read whole.
TEST(VBAExtraction, APageNothingDecodesIsReadWhereItIsASCII) {
  const std::string code = "Attribute VB_Name = \"Module1\"\r\nSub A()\r\nEnd Sub\r\n";
  const std::string unread = "project /Root Entry/Macros not read: its code page 4242 cannot be decoded";
  struct Case {
    const char* what;
    uint16_t page;
    std::string name, source, cut;
  } cases[] = {
      {"ASCII", 4242, "Module1", code, ""},
      {"a comment of other bytes", 4242, "Module1", code + "' \xE9t\xE9\r\n", unread},
      // Its stream is named as the name reads in Windows-1252.
      {"a module name of other bytes", 4242, "Modul\xE9", code, unread},
      {"a page Windows decodes", 1250, "Modul\xE9", code + "' \xE9t\xE9\r\n", ""},
  };
  auto streamName = [](const std::string& name) {
    return name.back() == '\xE9' ? name.substr(0, name.size() - 1) + "\u00e9" : name;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DirOptions dir;
    dir.codePage = c.page;
    dir.modules = {{c.name, true, 16}};
    Bytes file = BuildProject(dir, {{streamName(c.name), c.source}}, ProjectText("Module=" + c.name + "\r\n"));
    common::ScanFailureWatch watch;
    auto m = NewOLEFile(file, nullptr, int64_t(file.size()), true);
    ASSERT_TRUE(m.ok()) << m.errorText();
    ASSERT_EQ(m->VBAMacrosMap.size(), 1u);
    EXPECT_EQ(m->VBAMacrosMap.begin()->second.VBAModules.size(), 1u);
    EXPECT_EQ(watch.failed(), !c.cut.empty());
    EXPECT_EQ(watch.text(), c.cut);
  }
}

TEST(VBADirStream, ModuleKindsComeFromThePROJECTStreamsFirstSection) {
  auto kinds = [](const std::string& text) {
    Bytes file = BuildProject(DirOptions{}, {}, text);
    auto m = NewOLEFile(file, nullptr, int64_t(file.size()), false);
    EXPECT_TRUE(m.ok());
    auto project = m->findDirectoryByPath("PROJECT", "/Root Entry/Macros", kDirStream);
    auto k = GetVBACodeModules(*m, 1252, *project);
    EXPECT_TRUE(k.ok());
    std::string out;
    for (const auto& [name, kind] : *k) out += name + "=" + kind + ";";
    return out;
  };
  EXPECT_EQ(kinds(ProjectText("Document=ThisDocument/&H00000000\r\nModule=Module1\r\nmodule=Lower\r\n"
                              "Class=Class1\r\nBaseClass=UserForm1\r\n[Section]\r\n  Module = Spaced\r\n")),
            "class1=cls;module1=bas;thisdocument=dcls;userform1=frm;");
  EXPECT_EQ(kinds("ID=\"{1}\"\r\n\r\nModule=Late\r\n"), "");
  EXPECT_EQ(kinds("Module=OnlyLF\nClass=Two\n"), "onlylf=bas;two=cls;");
}

TEST(VBAExtraction, SourcesArePreparedForMatching) {
  DirOptions dir;
  std::vector<std::pair<std::string, std::string>> sources = {
      {"LfOnly", "Attribute VB_Name = \"LfOnly\"\nSub A()\n\n   \nEnd Sub\n"},
      {"CrOnly", "Attribute VB_Name = \"CrOnly\"\rSub B()\rEnd Sub"},
      {"Mixed", "Attribute VB_Name = \"Mixed\"\r\nSub C()\nx = 1 + _\r\n2\r\nEnd Sub\r\n"},
      {"Nul", "Attribute VB_Name = \"Nul\"\r\nSub D()\0\0\r\nEnd Sub\r\n"s},
      {"OnlyAttrs", "Attribute VB_Name = \"OnlyAttrs\"\r\nAttribute VB_Exposed = False\r\n"},
      {"ByName", "Attribute VB_Name = \"ByName\"\r\nSub E()\r\nEnd Sub\r\n"},
      {"Beyond", "Attribute VB_Name = \"Beyond\"\r\nSub F()\r\nEnd Sub\r\n"},
      {"ContLast", "Attribute VB_Name = \"ContLast\"\r\nSub G()\r\nx = 1 + _\r\n"},
      {"LfCont", "Attribute VB_Name = \"LfCont\"\nSub H()\ny = 2 + _\n _\n3\nEnd Sub"},
      {"NulCont", "Attribute VB_Name = \"NulCont\"\r\nz = 4 _\0\r\n\0\r\n+ 5\r\n"s},
  };
  for (const auto& s : sources) {
    DirModule m{s.first, s.first != "ByName", 16};
    if (s.first == "Beyond") m.offset = 100000;
    dir.modules.push_back(m);
  }
  std::string body;
  for (const auto& s : sources) body += "Module=" + s.first + "\r\n";
  Bytes file = BuildProject(dir, sources, ProjectText(body));
  auto m = NewOLEFile(file, nullptr, int64_t(file.size()), true);
  ASSERT_TRUE(m.ok()) << m.errorText();
  ASSERT_EQ(m->VBAMacrosMap.size(), 1u);
  std::map<std::string, std::string> code;
  for (const VBAMODULE& mod : m->VBAMacrosMap.begin()->second.VBAModules) code[mod.ModuleName] = mod.Code;
  EXPECT_EQ(code.size(), 8u);
  EXPECT_EQ(code["LfOnly"], "Attribute VB_Name = \"LfOnly\"\r\nSub A()\r\nEnd Sub\r\n");
  // The last line has no line end; it gets an LF like every kept line.
  EXPECT_EQ(code["CrOnly"], "Attribute VB_Name = \"CrOnly\"\r\nSub B()\r\nEnd Sub\n");
  // With one CR LF present the bare LF stays; the continuation is joined.
  EXPECT_EQ(code["Mixed"], "Attribute VB_Name = \"Mixed\"\r\nSub C()\nx = 1 + 2\r\nEnd Sub\r\n");
  EXPECT_EQ(code["Nul"], "Attribute VB_Name = \"Nul\"\r\nSub D()\r\nEnd Sub\r\n");
  // A module without a stream-name record is found by its module name.
  EXPECT_EQ(code["ByName"], "Attribute VB_Name = \"ByName\"\r\nSub E()\r\nEnd Sub\r\n");
  // A continuation on the last line joins it with nothing; continuations
  // follow LF-only line ends once they are CR LF, and NULs and blank lines
  // are gone before they are joined.
  EXPECT_EQ(code["ContLast"], "Attribute VB_Name = \"ContLast\"\r\nSub G()\r\nx = 1 + ");
  EXPECT_EQ(code["LfCont"], "Attribute VB_Name = \"LfCont\"\r\nSub H()\r\ny = 2 +  3\r\nEnd Sub\n");
  EXPECT_EQ(code["NulCont"], "Attribute VB_Name = \"NulCont\"\r\nz = 4 + 5\r\n");
  EXPECT_EQ(code.count("OnlyAttrs"), 0u);
  EXPECT_EQ(code.count("Beyond"), 0u);

  // A project whose modules hold only attributes is not in the map.
  DirOptions attrs;
  attrs.modules = {{"OnlyAttrs", true, 16}};
  Bytes f2 = BuildProject(attrs, {sources[4]}, ProjectText("Module=OnlyAttrs\r\n"));
  auto m2 = NewOLEFile(f2, nullptr, int64_t(f2.size()), true);
  ASSERT_TRUE(m2.ok());
  EXPECT_TRUE(m2->VBAMacrosMap.empty());
  auto all = ExtractAllVBAMacros(*m2, false);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 1u);
}

// The budget bounds the text an extraction keeps, however far the sources
// expand and whatever they expand to: bytes above 0x7F become two or three
// bytes of UTF-8, and LF-only line ends gain a CR each. It grows with the
// file, up to 16 MiB.
TEST(VBAExtraction, TextKeptStaysWithinTheBudget) {
  struct Case {
    const char* what;
    size_t projects;
    std::string lines;
    int64_t grown;  // what the text may hold per byte of the budget, in halves
  } cases[] = {
      {"ASCII lines", 1, "x = 1\r\n", 2},
      {"bytes above 0x7F", 1, "\x80\x81\x82\r\n", 2},
      {"LF-only lines", 1, "x = 1\n", 3},
      {"50 projects", 50, "x = 1\r\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each module expands to 64 MiB.
    Bytes file = testing::SourceBombDocument(c.projects, 1, 16384, c.lines);
    auto m = NewOLEFile(file, nullptr, int64_t(file.size()), true);
    ASSERT_TRUE(m.ok()) << m.errorText();
    int64_t total = 0;
    for (const auto& [path, project] : m->VBAMacrosMap)
      for (const VBAMODULE& mod : project.VBAModules) total += int64_t(mod.Code.size());
    const int64_t budget = VBASourceBudget(int64_t(file.size()));
    EXPECT_EQ(budget, std::min(kMaxVBASourceBytes, std::max(kMinVBASourceBytes, 32 * int64_t(file.size()))));
    EXPECT_LE(total, budget * c.grown / 2);
    EXPECT_GT(total, budget / 2);
  }
}

// Sources that decompress to nothing but NULs (a clean leaves module
// streams of zeros, each a raw chunk of 4 KiB), which the preparation drops,
// cost the extraction's work, not the sources' budget: the rescan of a
// cleaned document of thousands of projects reads it whole. Here 4,200
// sources at as many offsets of one stream of zeros, in a file that
// warrants the whole 16 MiB of sources, which their NULs would fill.
TEST(VBAExtraction, ZeroedSourcesCostNoSourceBudget) {
  DirOptions dir;
  for (uint32_t i = 0; i < 4200; ++i) dir.modules.push_back({"Module1", true, 16 + i});
  std::vector<testing::CfbNode> project =
      testing::ProjectWithDir(testing::FastCompress(common::View(DirStream(dir))), Bytes(4300, 0));
  Bytes file = testing::BuildCfb(testing::CfbNode::Storage(
      "Root Entry", {testing::CfbNode::Stream("WordDocument", testing::WordDocumentStream(512u << 10)),
                     testing::CfbNode::Storage("Macros", std::move(project))}));
  ASSERT_EQ(VBASourceBudget(int64_t(file.size())), kMaxVBASourceBytes);
  auto m = NewOLEFile(file, nullptr, int64_t(file.size()), false);
  ASSERT_TRUE(m.ok()) << m.errorText();
  common::ScanFailureWatch watch;
  auto map = ExtractAllVBAMacros(*m, true);
  ASSERT_TRUE(map.ok());
  EXPECT_TRUE(map->empty());
  EXPECT_FALSE(watch.failed()) << watch.text();
}

TEST(VBAExtraction, OneExtractionIsBounded) {
  // 3000 modules that all name one stream whose source expands to 1 MiB:
  // the stream is read once and its source kept once.
  std::string source = "Attribute VB_Name = \"M\"\r\n";
  while (source.size() < (1 << 20)) source += "Sub Foo()\r\nMsgBox \"x\"\r\nEnd Sub\r\n";
  DirOptions dir;
  for (int i = 0; i < 3000; ++i) dir.modules.push_back({"M", true, 16});
  Bytes file = BuildProject(dir, {{"M", source}}, ProjectText("Module=M\r\n"));
  const auto start = std::chrono::steady_clock::now();
  auto m = NewOLEFile(file, nullptr, int64_t(file.size()), true);
  ASSERT_TRUE(m.ok()) << m.errorText();
  ASSERT_EQ(m->VBAMacrosMap.size(), 1u);
  const auto& modules = m->VBAMacrosMap.begin()->second.VBAModules;
  int64_t total = 0;
  for (const auto& mod : modules) total += int64_t(mod.Code.size());
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_GE(modules[0].Code.size(), source.size() - 100);
  EXPECT_LE(total, kMaxVBASourceBytes);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(VBASources, AttributeOnlyTest) {
  struct Case {
    const char* text;
    bool more;
  } cases[] = {
      {"", false},
      {"ab", false},
      {"Attribute VB_Name = \"M\"\r\nAttribute VB_Exposed = False\r\n", false},
      {"Attribute VB_Name = \"M\"\r\n  x\r\n", false},  // lines under 3 bytes do not count
      {"Attribute VB_Name = \"M\"\r\nEnd Sub\r\n", true},
      {"Attribute VB_Name = \"M\"\r\nDim counter As Long\r\n", true},
      {"ATTRIBUTE VB_Name = \"M\"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hasMoreVBA(c.text), c.more) << c.text;
}

TEST(VBASources, MergeKeepsCodeLinesOnly) {
  auto merge = [](std::vector<std::string> codes) {
    std::vector<VBAMODULE> mods;
    for (auto& c : codes) {
      VBAMODULE m;
      m.Code = c;
      mods.push_back(m);
    }
    return MergeMacrosCode(mods);
  };
  const std::string comments = "Attribute VB_Name = \"M\"\r\n' one\r\n   ' two  \r\n";
  EXPECT_EQ(merge({comments}), "");
  EXPECT_EQ(merge({comments + "Sub A()\r\n"}), "' one\r\n' two\r\nSub A()\r\n");
  EXPECT_EQ(merge({"Attribute Macro1.VB_ProcData.VB_Invoke_Func = \"x\\n14\"\r\nSub B()\r\n",
                   "attribute vb_name = \"lower\"\r\n\r\n  End Sub  \r\n"}),
            "Sub B()\r\nattribute vb_name = \"lower\"\r\nEnd Sub\r\n");
  EXPECT_EQ(merge({}), "");
}

TEST(VBASources, AttributeHeaderForCleaning) {
  const std::string source =
      "Attribute VB_Name = \"Module1\"\r\nAttribute VB_Exposed = False\r\nSub A()\r\nAttribute VB_Late = 1\r\n";
  const int64_t before = int64_t(std::time(nullptr));
  const std::string header = GetVBAMacroAttributeCode(source, "bas");
  const int64_t after = int64_t(std::time(nullptr));
  const std::string prefix = "Attribute VB_Name=\"Clean_";
  ASSERT_EQ(header.rfind(prefix, 0), 0u);
  const size_t quote = header.find('"', prefix.size());
  const int64_t seconds = std::stoll(header.substr(prefix.size(), quote - prefix.size()));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, after);
  EXPECT_EQ(header.substr(quote), "\"\nAttribute VB_Exposed = False\r\n");
  EXPECT_EQ(GetVBAMacroAttributeCode(source, "dcls"), "Attribute VB_Name = \"Module1\"\r\nAttribute VB_Exposed = False\r\n");
  EXPECT_EQ(GetVBAMacroAttributeCode("Sub A()\r\nAttribute VB_Name = \"x\"\r\n", "bas"), "");
}

}  // namespace
}  // namespace sifter::olefile
