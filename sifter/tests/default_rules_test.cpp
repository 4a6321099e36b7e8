// The shipped default rule folder, as the README's scan uses it, on
// documents an attacker would send and on harmless ones; the yara command
// line tool, given the same rule sources, is the oracle for what matches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "quillcore.h"
#include "tests/cfb_builder.h"
#include "tests/testing.h"
#include "tests/vba_builder.h"

namespace sifter {
namespace {

using testing::ShellQuote;

// An embedded object as RTF carries it in \objdata (OLE 1 stream format):
// version, format 2 (embedded), the class name with its NUL, empty topic
// and item names, and the native data.
std::string le32(size_t v) {
  std::string b(4, '\0');
  for (int k = 0; k < 4; ++k) b[size_t(k)] = char((v >> (8 * k)) & 0xFF);
  return b;
}
std::string oleObject(const std::string& className, const std::string& native) {
  return std::string("\x01\x05\0\0\x02\0\0\0", 8) + le32(className.size() + 1) + className + std::string(1, '\0') +
         le32(0) + le32(0) + le32(native.size()) + native;
}
// The native data of an Equation Editor object (or another class's): a
// compound file with the class id at its root.
std::string storageNative(const std::string& clsidHex) {
  const common::Bytes cfb = testing::BuildWithClsid(
      testing::CfbNode::Storage("Root Entry", {testing::CfbNode::Stream("Equation Native", common::Bytes(64, 0x1c))}),
      clsidHex);
  return std::string(cfb.begin(), cfb.end());
}
// The native data of a Package object: the file's label, path and bytes.
std::string packageNative(const std::string& file, const std::string& bytes) {
  const std::string path = "C:\\Temp\\" + file + std::string(1, '\0');
  const std::string body = std::string("\x02\0", 2) + file + std::string(1, '\0') + path + std::string("\0\0\x03\0", 4) +
                           le32(path.size()) + path + le32(bytes.size()) + bytes;
  return le32(body.size()) + body;
}

// A bitmap of one red dot as a device-independent bitmap (44 bytes).
std::string oneDotBitmap() {
  return le32(40) + le32(1) + le32(1) + std::string("\x01\0\x18\0", 4) + le32(0) + le32(4) + le32(0) + le32(0) + le32(0) +
         le32(0) + std::string("\0\0\xff\0", 4);
}

// The object's data as raw bytes after \binN, where writers that save
// space put it instead of hexadecimal text.
std::string rawObjectData(const std::string& object) {
  return "{\\*\\objdata\\bin" + std::to_string(object.size()) + " " + object + "}";
}

// The object's data as hexadecimal text with a control word or an
// ignorable group put after every five bytes, which a reader passes over,
// and a picture as the object's result, which LibreOffice keeps it by.
std::string splitObjectData(const std::string& object) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < object.size(); ++i) {
    if (i > 0 && i % 5 == 0) hex += (i / 5) % 2 ? "\\par " : "{\\*\\datastore 1}";
    hex += kHex[static_cast<unsigned char>(object[i]) >> 4];
    hex += kHex[static_cast<unsigned char>(object[i]) & 15];
  }
  std::string picture;
  for (unsigned char c : oneDotBitmap()) picture += std::string(1, kHex[c >> 4]) + kHex[c & 15];
  return "{\\*\\objdata " + hex + "}{\\result{\\pict\\dibitmap0\\picw1\\pich1 " + picture + "}}";
}

// What LibreOffice makes of the objects of RTF files (one conversion for
// all): the class id of each object it kept, as python3-olefile reads the
// Word document it writes, a line per file.
std::string objectsLibreOfficeKeeps(const testing::TempDir& dir, const std::vector<std::string>& names) {
  std::string files, docs, out;
  for (const std::string& n : names) files += " " + ShellQuote(n), docs += " " + ShellQuote(n.substr(0, n.rfind('.')) + ".doc");
  testing::Run("cd " + ShellQuote(dir.path()) + " && HOME=" + ShellQuote(dir.path()) +
               " timeout 120 soffice --headless --convert-to doc --outdir made" + files + " >/dev/null 2>&1");
  testing::Run("cd " + ShellQuote(dir / "made") + " && " + testing::Python() + " -c " +
                   ShellQuote("import sys,olefile\n"
                              "for a in sys.argv[1:]:\n"
                              " o=olefile.OleFileIO(a)\n"
                              " print(a,*[o.getclsid(e) for e in o.listdir(streams=False,storages=True) if e[0]=='ObjectPool' and len(e)==2])") +
                   docs + " 2>&1",
               &out);
  return out;
}

// What python3-olefile reads of the raw object of each RTF file (one run
// for all): its format, class name, and its compound file's root class id
// (or a package's label), a line per file.
std::string rawObjectsSay(const std::vector<std::string>& paths) {
  std::string files, out;
  for (const std::string& p : paths) files += " " + ShellQuote(p);
  testing::Run(testing::Python() + " -c " +
                   ShellQuote("import re,struct,sys,olefile\n"
                              "for a in sys.argv[1:]:\n"
                              " d=open(a,'rb').read()\n"
                              " m=re.search(rb'\\\\objdata\\\\bin(\\d+) ?',d)\n"
                              " o=d[m.end():m.end()+int(m.group(1))]\n"
                              " v,f,n=struct.unpack_from('<III',o)\n"
                              " p=12+n+8\n"
                              " s,=struct.unpack_from('<I',o,p)\n"
                              " b=o[p+4:p+4+s]\n"
                              " print(f,o[12:12+n].rstrip(b'\\0').decode(),"
                              "olefile.OleFileIO(b).root.clsid if b[:8]==olefile.MAGIC else b[6:].split(b'\\0')[0].decode())") +
                   files + " 2>&1",
               &out);
  return out;
}

std::string process(const std::string& path) {
  char* a = ProcessFile(path.c_str(), 0);
  std::string s = a;
  std::free(a);
  return s;
}

// What `yara` says of a file (after removing the characters the engine
// removes from RTF text): the first matching rule's name, or "".
std::string yaraSays(const std::string& kind, const std::string& path, bool reduce) {
  testing::TempDir d;
  std::string target = path;
  if (reduce) {
    target = d / "reduced";
    testing::Run("tr -d '\\r\\n\\t ' < " + ShellQuote(path) + " > " + ShellQuote(target));
  }
  // The engine tells the AutoLISP rules facts of the text, and the RTF
  // rules the data of the raw document's objects.
  const std::string facts = kind == "acad"  ? testing::YaraAutoLispFacts(testing::ReadFile(path)) + " "
                            : kind == "rtf" ? testing::YaraRtfFacts(testing::ReadFile(path)) + " "
                                            : "";
  std::string out;
  testing::Run("yara " + facts + ShellQuote(testing::SourcePath("rules/" + kind + ".yar")) + " " +
                   ShellQuote(target) + " 2>&1",
               &out);
  return out.substr(0, out.find(' '));
}

class DefaultRules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::ChangeDir in(testing::DistDir());
    testing::CaptureOutput quiet;
    char* a = InitEngine();
    EXPECT_STREQ(a, "{\"Success\":1,\"Message\":\"\"}");
    std::free(a);
  }
  std::string Verdict(const std::string& path) {
    testing::CaptureOutput quiet;
    std::string a = process(path);
    size_t at = a.find("\"VirusName\":\"") + 13;
    return a.substr(at, a.find('"', at) - at);
  }
  testing::TempDir docs_;
};

TEST_F(DefaultRules, RtfDocuments) {
  // CLSID_Equation3 as compound files store it.
  const std::string kEquationClsid = "02ce020000000000c000000000000046";
  struct Case {
    const char* name;
    std::string bytes;
    std::string virus;  // "" : clean
    std::string rule;
    std::string object = "";  // what olefile reads of a raw object
    std::string kept = "";    // the class id of the object LibreOffice keeps
  } cases[] = {
      {"equation-class.rtf",
       "{\\rtf1\\ansi{\\object\\objemb\\objw2180\\objh300{\\*\\objclass Equation.3}{\\*\\objdata\r\n"
       "01050000\r\n02000000\r\n0b000000\r\n4571756174696f6e2e3300\r\n}}}",
       "RTF.Exploit.EquationEditor", "RTF_Embedded_EquationEditor"},
      {"equation-hex-split.rtf",
       "{\\rtf1{\\object\\objupdate{\\*\\objdata 0105000002000000 0b00000045717561\n74696F6e2e330000}}}",
       "RTF.Exploit.EquationEditor", "RTF_Embedded_EquationEditor"},
      {"package-exe.rtf",
       "{\\rtf1{\\object\\objemb{\\*\\objclass Package}{\\*\\objdata 0105000002000000 0800000050616"
       "36b61676500 4d5a90000300000004000000ffff0000b8}}}",
       "RTF.Dropper.PackageExe", "RTF_Embedded_Package_Executable"},
      {"letter.rtf", "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times;}}\\pard Dear reader, the Equation.3 of our plan.\\par}",
       "", ""},
      // The object's data as raw bytes, without a class word: the class
      // name in its header, or the class id of its compound file.
      {"equation-bin.rtf",
       "{\\rtf1\\ansi{\\object\\objemb\\objw2180\\objh300" + rawObjectData(oleObject("Equation.3", storageNative(kEquationClsid))) + "}}",
       "RTF.Exploit.EquationEditor", "RTF_Embedded_EquationEditor", "2 Equation.3 0002CE02-0000-0000-C000-000000000046\n"},
      {"equation-bin-clsid.rtf",
       "{\\rtf1\\ansi{\\object\\objemb" + rawObjectData(oleObject("Picture", storageNative(kEquationClsid))) + "}}",
       "RTF.Exploit.EquationEditor", "RTF_Embedded_EquationEditor", "2 Picture 0002CE02-0000-0000-C000-000000000046\n"},
      // A picture as raw bytes, another raw object, and the class's name
      // in the text.
      {"paint-bin.rtf",
       "{\\rtf1\\ansi{\\pict\\dibitmap0\\picw1\\pich1\\bin44 " + oneDotBitmap() + "}{\\object\\objemb" +
           rawObjectData(oleObject("Paint.Picture", storageNative("0a00030000000000c000000000000046"))) +
           "}\\par The Equation.3 of our plan.\\par}",
       "", "", "2 Paint.Picture 0003000A-0000-0000-C000-000000000046\n"},
      {"package-exe-bin.rtf",
       "{\\rtf1{\\object\\objemb" +
           rawObjectData(oleObject("Package", packageNative("a.exe", std::string("MZ\x90\0\x03\0\0\0\x04\0\0\0\xff\xff\0\0\xb8", 17)))) +
           "}}",
       "RTF.Dropper.PackageExe", "RTF_Embedded_Package_Executable", "2 Package a.exe\n"},
      {"package-text-bin.rtf",
       "{\\rtf1{\\object\\objemb" + rawObjectData(oleObject("Package", packageNative("notes.txt", "See you at ten."))) +
           "}\\par It said: This program cannot be run in DOS mode.\\par}",
       "", "", "2 Package notes.txt\n"},
      // The object's data as hexadecimal text with control words and
      // ignorable groups between its digits, without a class word; a class
      // name in another letter case (which the lookup of a class ignores).
      {"equation-split.rtf",
       "{\\rtf1\\ansi{\\object\\objemb\\objw2180\\objh300" + splitObjectData(oleObject("Equation.3", storageNative(kEquationClsid))) + "}}",
       "RTF.Exploit.EquationEditor", "RTF_EquationEditor_ObjectData", "", "0002CE02-0000-0000-C000-000000000046"},
      {"equation-split-clsid.rtf",
       "{\\rtf1\\ansi{\\object\\objemb" + splitObjectData(oleObject("Picture", storageNative(kEquationClsid))) + "}}",
       "RTF.Exploit.EquationEditor", "RTF_EquationEditor_ObjectData", "", "0002CE02-0000-0000-C000-000000000046"},
      {"equation-lower-class.rtf",
       "{\\rtf1\\ansi{\\object\\objemb" + splitObjectData(oleObject("eQUATION.3", storageNative(std::string(32, '0')))) + "}}",
       "RTF.Exploit.EquationEditor", "RTF_EquationEditor_ObjectData"},
      {"package-exe-split.rtf",
       "{\\rtf1{\\object\\objemb" +
           splitObjectData(oleObject("PACKAGE", packageNative("a.exe", std::string("MZ\x90\0\x03\0\0\0\x04\0\0\0\xff\xff\0\0\xb8", 17)))) +
           "}}",
       "RTF.Dropper.PackageExe", "RTF_Package_Executable_ObjectData"},
      {"paint-split.rtf",
       "{\\rtf1\\ansi{\\object\\objemb" +
           splitObjectData(oleObject("Paint.Picture", storageNative("0a00030000000000c000000000000046"))) +
           "}\\par The Equation.3 of our plan.\\par}",
       "", "", "", "0003000A-0000-0000-C000-000000000046"},
      {"package-text-split.rtf",
       "{\\rtf1{\\object\\objemb" + splitObjectData(oleObject("Package", packageNative("notes.txt", "See you at ten."))) +
           "}\\par It said: This program cannot be run in DOS mode.\\par}",
       "", ""},
  };
  std::vector<std::string> raw, split;
  std::string objects, kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFile(docs_ / c.name, c.bytes);
    if (!c.object.empty()) raw.push_back(docs_ / c.name), objects += c.object;
    if (!c.kept.empty()) {
      split.push_back(c.name);
      kept += std::string(c.name).substr(0, std::string(c.name).rfind('.')) + ".doc " + c.kept + "\n";
    }
    EXPECT_EQ(Verdict(docs_ / c.name), c.virus);
    EXPECT_EQ(yaraSays("rtf", docs_ / c.name, true), c.rule);
  }
  // The raw objects hold what the rows say, and LibreOffice reads the
  // objects whose digits stand apart as the rows say.
  EXPECT_EQ(rawObjectsSay(raw), objects);
  if (testing::HaveCommand("soffice")) EXPECT_EQ(objectsLibreOfficeKeeps(docs_, split), kept);
}

TEST_F(DefaultRules, LibreOfficeRtfIsClean) {
  if (!testing::HaveCommand("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  testing::WriteFile(docs_ / "note.txt", std::string("A harmless note.\nWith two lines.\n"));
  ASSERT_EQ(testing::Run("cd " + ShellQuote(docs_.path()) +
                         " && HOME=" + ShellQuote(docs_.path()) +
                         " soffice --headless --convert-to rtf note.txt >/dev/null 2>&1"),
            0);
  ASSERT_TRUE(testing::Exists(docs_ / "note.rtf"));
  EXPECT_EQ(Verdict(docs_ / "note.rtf"), "");
}

// No harmless document the project has, macros or none, is named a
// dropper: Office's own samples, LibreOffice's, and the committed fixtures
// whose macros start nothing (Excel's Auto_Open that shows a message, the
// VBA of the reader's fixtures, PowerPoint's action_click).
TEST_F(DefaultRules, HarmlessDocumentsAreNoDroppers) {
  std::vector<std::string> files;
  const std::string samples = testing::OfficeSamplesDir();
  if (!samples.empty())
    for (const auto& entry : std::filesystem::directory_iterator(samples))
      if (entry.path().extension() != ".md") files.push_back(entry.path().string());
  for (const char* committed :
       {"sifter/tests/testdata/harmless-clean.doc", "sifter/tests/testdata/lo-vba.xls", "sifter/tests/testdata/lo-vba.xlsm",
        "sifter/tests/testdata/lo-button.xls",
        "sifter/olefile/testdata/vba_word_cp1252.doc", "sifter/olefile/testdata/vba_excel_cp936.xls",
        "sifter/olefile/testdata/vba_embedded.doc", "sifter/olefile/testdata/vba_rawchunk.doc",
        "sifter/olefile/testdata/autostart-encrypt-standardpassword.xls", "sifter/excel/testdata/excel4_sample_macro.xls",
        "sifter/openxml/testdata/harmless-clean.docm", "sifter/openxml/testdata/excel4_sample_macro.xlsm",
        "sifter/openxml/testdata/autostart-encrypt-standardpassword.xlsm", "sifter/openxml/testdata/dde-test.docx",
        "sifter/ooxmlZip/testdata/libreoffice.docx", "sifter/ooxmlZip/testdata/libreoffice.xlsx",
        "sifter/ooxmlZip/testdata/libreoffice.pptx", "sifter/ooxmlZip/testdata/office-harmless-clean.docx"})
    files.push_back(testing::SourcePath(committed));
  for (const std::string& f : files) {
    // Scanned as copies: a verdict's action never touches the fixture.
    const std::string copy = docs_ / std::filesystem::path(f).filename().string();
    testing::CopyFile(f, copy);
    const std::string virus = Verdict(copy);
    EXPECT_FALSE(common::EndsWith(virus, "AutoRunDropper")) << f << ": " << virus;
  }
}

// The committed links and AutoLISP sources that are no threat answer
// clean, and wholly read, with the shipped rules.
TEST_F(DefaultRules, HarmlessLinksAndAutoLispAreClean) {
  for (const char* committed :
       {"sifter/linkshell/testdata/full_local.lnk", "sifter/linkshell/testdata/unicode_local.lnk",
        "sifter/linkshell/testdata/network_share.lnk", "sifter/linkshell/testdata/word_embedded.lnk",
        "sifter/linkshell/testdata/cpl_other_applet.lnk", "sifter/linkshell/testdata/cpl_other_folder.lnk",
        "sifter/linkshell/testdata/cpl_other_offset.lnk", "sifter/linkshell/testdata/cpl_block_second.lnk",
        "sifter/linkshell/testdata/cpl_two_items.lnk", "sifter/filetypes/testdata/menu.lsp"}) {
    SCOPED_TRACE(committed);
    const std::string copy = docs_ / std::filesystem::path(committed).filename().string();
    testing::CopyFile(testing::SourcePath(committed), copy);
    testing::CaptureOutput quiet;
    EXPECT_EQ(process(copy), testing::ScanAnswer(0, ""));
  }
}

TEST_F(DefaultRules, AutoLispSources) {
  // A licence banner of 4.7 KB before the code.
  std::string banner;
  while (banner.size() < 4800) banner += ";;; " + std::string(70, '*') + "\n";
  const std::string kHeldWriter =
      "(defun s::startup (/ p f)\n  (setq p \"acaddoc.lsp\")\n  (setq f (open p \"w\"))\n"
      "  (write-line \"(load \\\"x\\\")\" f)\n  (close f))\n(setq x 1)\n";
  struct Case {
    const char* name;
    std::string text;
    std::string virus;
    std::string rule;
  } cases[] = {
      {"writer.lsp",
       "(defun s::startup ()\n  (setq f (open (strcat (getvar \"ROAMABLEROOTPREFIX\") \"support\\\\acaddoc.lsp\") \"w\"))\n"
       "  (write-line \"(load \\\"hidden.fas\\\")\" f)\n  (close f))\n(setq x 1)\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"copier.mnl",
       "(defun c:go ()\n  (setq me (findfile \"acad.mnl\"))\n  (vl-file-copy me \"c:/drawings/acad.mnl\"))\n(setq y 2)\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"tool.lsp", "(defun c:area2 ()\n  (setq a (getreal \"Area: \"))\n  (princ (* a 2)))\n(setq z 3)\n", "", ""},
      {"princ-writer.lsp",
       "(defun s::startup ()\n  (setq f (open \"c:/Autodesk/Support/acad.lsp\" \"a\"))\n"
       "  (princ \"(load \\\"hidden\\\")\" f)\n  (close f))\n(setq x 1)\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      // The file to write found by name and opened through a variable.
      {"finder.lsp",
       "(defun c:up ()\n  (setq p (findfile \"acaddoc.lsp\"))\n  (setq f (open p \"a\"))\n"
       "  (write-line \"(load \\\"x\\\")\" f)\n  (close f))\n(setq q 1)\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"loader.lsp", "(defun c:ld ()\n  (load \"acaddoc.lsp\")\n  (princ))\n(setq r 1)\n", "", ""},
      {"logger.lsp",
       "(defun c:log ()\n  (setq f (open \"c:/temp/log.txt\" \"w\"))\n  (write-line \"see acad.pgp\" f)\n"
       "  (close f))\n(setq s 1)\n",
       "", ""},
      // Ordinary tools that name a startup file, open another one to read
      // it and print messages: nothing is written.
      {"reader.lsp",
       "(defun c:cfg (/ f l)\n  (setq f (open \"c:/cad/settings.txt\" \"r\"))\n  (setq l (read-line f))\n"
       "  (close f)\n  (princ \"\\nSettings read; startup code is in acad.lsp\")\n  (princ))\n",
       "", ""},
      // A tool that writes a log of its own and tells where its startup
      // code goes: the file it opens is not a startup file.
      {"log-writer.lsp",
       "(defun c:export (/ f)\n  (setq f (open \"c:/cad/export.csv\" \"w\"))\n  (write-line \"name,area\" f)\n"
       "  (close f)\n  (princ \"\\nTo run it at every start, load it from acad.lsp\")\n  (princ))\n",
       "", ""},
      // Whatever blanks AutoLISP takes around open, as no editor writes
      // them: a startup file opened to be written is still found.
      {"spaced-writer.lsp",
       "(defun s::startup ()\n  (setq f ( open\t\"acad.lsp\" \"w\"))\n  (princ \"(load \\\"x\\\")\" f)\n"
       "  (close f))\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"split-writer.lsp",
       "(defun s::startup ()\n  (setq f (open\n    (strcat (getvar \"ROAMABLEROOTPREFIX\") \"support/ACADDOC.LSP\") \"a\"))\n"
       "  (write-line \"(load \\\"x\\\")\" f)\n  (close f))\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"tab-copier.mnl",
       "(defun c:go ()\n  (setq me (findfile \"acad.mnl\"))\n  (VL-FILE-COPY\tme \"c:/drawings/acad.mnl\"))\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"spaced-finder.lsp",
       "(defun c:up ()\n  (setq p (findfile\t\"ACADDOC.LSP\"))\n  (setq f ( open p \"a\"))\n"
       "  ( write-line \"(load \\\"x\\\")\" f)\n  (close f))\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      // A tool that copies drawings and tells where its startup code goes:
      // what it copies is not a startup file.
      {"backup.lsp",
       "(defun c:bak (/ src)\n  (setq src (getvar \"DWGNAME\"))\n  (vl-file-copy src (strcat src \".bak\"))\n"
       "  (princ \"\\nCopied. Load this tool from acaddoc.lsp\")\n  (princ))\n",
       "", ""},
      // As AutoLISP reads them, open, vl-file-copy, findfile and princ end
      // where a string, a comment or a form begins, and comments may stand
      // before their first argument.
      {"tight-writer.lsp",
       "(defun s::startup ()\n  (setq f(open\"acad.lsp\"\"w\"))\n  (princ\"(load \\\"x\\\")\"f)\n  (close f))\n(setq x 1)\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"comment-writer.lsp",
       "(defun s::startup ()\n  (setq f (open;|c|;\"acad.lsp\" \"w\"))\n  (write-line \"(load \\\"x\\\")\" f)\n  (close f))\n"
       "(setq x 1)\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"line-comment-writer.lsp",
       "(defun s::startup ()\n  (setq f (open ; the file loaded with every drawing\n    \"acaddoc.lsp\" \"a\"))\n"
       "  (write-line \"(load \\\"x\\\")\" f)\n  (close f))\n(setq x 1)\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"tight-copier.mnl", "(defun c:go ()\n  (setq me (findfile \"x.mnl\"))\n  (vl-file-copy\"a\"\"acad.lsp\"))\n(setq y 2)\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"tight-finder.lsp",
       "(defun c:up ()\n  (setq p(findfile;|c|;\"acaddoc.lsp\"))\n  (setq f(open p\"a\"))\n  (write-line\"(load \\\"x\\\")\"f)\n"
       "  (close f))\n(setq q 1)\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      // Comments before the form's name, and a comment that holds another
      // copy's name before the copy's argument on the next line.
      {"comment-opener.lsp",
       "(defun s::startup ()\n  (setq f (;|c|;open \"acad.lsp\" \"w\"))\n  (;|c|;write-line \"(load \\\"x\\\")\" f)\n"
       "  (close f))\n(setq x 1)\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"comment-copier.mnl",
       "(defun c:go ()\n  (setq me (findfile \"x.mnl\"))\n  (vl-file-copy ;|(vl-file-copy |;\n    me \"acad.mnl\"))\n(setq y 2)\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      // The same spelling in tools that name a startup file in a message,
      // or find one and read another file.
      {"tight-log-writer.lsp",
       "(defun c:export (/ f)\n  (setq f(open\"c:/cad/export.csv\"\"w\"))\n  (write-line\"name,area\"f)\n  (close f)\n"
       "  (princ\"\\nTo run it at every start, load it from acaddoc.lsp\")\n  (princ))\n",
       "", ""},
      {"tight-checker.lsp",
       "(defun c:chk (/ f)\n  (if(findfile\"acaddoc.lsp\")(princ\"\\nacaddoc.lsp is loaded\"))\n"
       "  (setq f(open\"c:/cad/notes.txt\"\"r\"))\n  (princ(read-line f))\n  (close f)\n  (princ))\n",
       "", ""},
      {"checker.lsp",
       "(defun c:chk (/ f)\n  (if (findfile \"acaddoc.lsp\") (princ \"\\nacaddoc.lsp is loaded\"))\n"
       "  (setq f (open \"c:/cad/notes.txt\" \"r\"))\n  (princ (read-line f))\n  (close f)\n  (princ))\n",
       "", ""},
      // A string's escapes spell a startup file's name or the mode as
      // AutoLISP reads them (\056 is ".", \167 "w"); the same in tools that
      // name a startup file in a message, read one, or take "\\w" (a
      // backslash and w), which is no mode.
      {"octal-writer.lsp",
       "(defun s::startup ()\n  (setq f (open \"acad\\056lsp\" \"w\"))\n  (write-line \"(load \\\"x\\\")\" f)\n"
       "  (close f))\n(setq x 1)\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"octal-mode-writer.lsp",
       "(defun s::startup ()\n  (setq f (open \"c:/Autodesk/Support/acaddoc.lsp\" \"\\167\"))\n"
       "  (princ \"(load \\\"x\\\")\" f)\n  (close f))\n(setq x 1)\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"octal-copier.mnl",
       "(defun c:go ()\n  (setq me (findfile \"x.mnl\"))\n  (vl-file-copy me \"c:/drawings/\\141\\143\\141\\144.MNL\"))\n"
       "(setq y 2)\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"octal-finder.lsp",
       "(defun c:up ()\n  (setq p (findfile \"ACADDOC\\056LSP\"))\n  (setq f (open p \"\\101\"))\n"
       "  (write-line \"(load \\\"x\\\")\" f)\n  (close f))\n(setq q 1)\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"octal-log-writer.lsp",
       "(defun c:export (/ f)\n  (setq f (open \"c:/cad/export.csv\" \"\\167\"))\n  (write-line \"name,area\" f)\n"
       "  (close f)\n  (princ \"\\nTo run it at every start, load it from acaddoc\\056lsp\")\n  (princ))\n",
       "", ""},
      {"octal-reader.lsp",
       "(defun c:cfg (/ f)\n  (setq f (open \"acad\\056lsp\" \"r\"))\n  (princ (read-line f))\n  (close f)\n  (princ))\n",
       "", ""},
      {"backslash-mode.lsp",
       "(defun c:cfg (/ f)\n  (setq f (open \"acad.lsp\" \"\\\\w\"))\n  (write-line \"x\" f)\n  (close f)\n  (princ))\n",
       "", ""},
      // Arguments over lines, as the editor lays out a long form: the
      // copy's target on a line of its own, and a startup file's name on a
      // later line of open's argument; the same layout in a tool that
      // copies a drawing and names a startup file in a message, and in one
      // whose comment names vl-file-copy.
      {"laid-out-copier.lsp",
       "(defun c:go (/ me)\n  (setq me (findfile \"x.lsp\"))\n  (vl-file-copy\n    me\n"
       "    (strcat (getvar \"dwgprefix\") \"acaddoc.lsp\")\n  )\n)\n(setq y 2)\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"laid-out-writer.lsp",
       "(defun s::startup ()\n  (setq f (open (strcat (getvar \"ROAMABLEROOTPREFIX\")\n"
       "                        \"support/acaddoc.lsp\") \"w\"))\n  (write-line \"(load \\\"x\\\")\" f)\n  (close f))\n(setq x 1)\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"laid-out-backup.lsp",
       "(defun c:bak (/ src)\n  (setq src (getvar \"DWGNAME\"))\n  (vl-file-copy\n    src\n    (strcat src \".bak\"))\n"
       "  (princ \"\\nCopied. Load this tool from acaddoc.lsp\")\n  (princ))\n",
       "", ""},
      {"noted-backup.lsp",
       ";;; Backs the drawing up with vl-file-copy\n(defun c:bak (/ src)\n  (setq src (getvar \"DWGNAME\"))\n"
       "  (princ \"\\nLoad this tool from acaddoc.lsp\")\n  (princ))\n",
       "", ""},
      // A writer behind a comment banner of 4.7 KB: still AutoLISP.
      {"bannered-writer.lsp", banner + kHeldWriter, "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"bannered-tool.lsp", banner + "(defun c:area2 ()\n  (setq a (getreal \"Area: \"))\n  (princ (* a 2)))\n", "", ""},
      // The startup file's name held in a variable, or built with strcat,
      // and opened later to be written, or to be read.
      {"held-writer.lsp", kHeldWriter, "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"held-reader.lsp",
       "(defun c:cfg (/ p f)\n  (setq p \"acaddoc.lsp\")\n  (setq f (open p \"r\"))\n  (princ (read-line f))\n"
       "  (close f)\n  (setq f (open \"c:/cad/log.txt\" \"w\"))\n  (write-line \"read\" f)\n  (close f))\n",
       "", ""},
      {"strcat-writer.lsp",
       "(defun s::startup (/ p f)\n  (setq p (strcat (getvar \"ROAMABLEROOTPREFIX\") \"support\\\\acaddoc.lsp\"))\n"
       "  (setq f (open p \"a\"))\n  (princ \"(load \\\"x\\\")\" f)\n  (close f))\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"strcat-log.lsp",
       "(defun c:log (/ p f)\n  (setq p (strcat (getvar \"ROAMABLEROOTPREFIX\") \"support\\\\acaddoc.log\"))\n"
       "  (setq f (open p \"a\"))\n  (princ \"see acaddoc.lsp\" f)\n  (close f))\n",
       "", ""},
      // The other write calls: the self-copy loop of write-char, and prin1.
      {"char-copier.lsp",
       "(defun s::startup (/ in out c)\n  (setq in (open (findfile \"w.lsp\") \"r\"))\n"
       "  (setq out (open (strcat (getvar \"ROAMABLEROOTPREFIX\") \"support/acad.lsp\") \"w\"))\n"
       "  (while (setq c (read-char in)) (write-char c out))\n  (close in)\n  (close out))\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"char-reader.lsp",
       "(defun c:type (/ in c)\n  (setq in (open (findfile \"acad.lsp\") \"r\"))\n"
       "  (while (setq c (read-char in)) (write-char c))\n  (close in))\n",
       "", ""},
      {"prin1-writer.lsp",
       "(defun s::startup (/ f)\n  (setq f (open \"c:/Autodesk/Support/acad.lsp\" \"w\"))\n"
       "  (prin1 '(load \"x\") f)\n  (close f))\n(setq x 1)\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"prin1-log.lsp",
       "(defun c:log (/ f)\n  (setq f (open \"c:/cad/log.txt\" \"w\"))\n"
       "  (prin1 \"loaded from acad.lsp\" f)\n  (close f))\n(setq x 1)\n",
       "", ""},
      // Copies: vl-file-copy to a variable, FileSystemObject's CopyFile,
      // a copy command through startapp; and the same calls on other files.
      {"held-copier.lsp",
       "(defun c:go (/ tgt)\n  (setq tgt (strcat (getvar \"dwgprefix\") \"acaddoc.lsp\"))\n"
       "  (vl-file-copy (findfile \"w.lsp\") tgt))\n(setq y 2)\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"held-backup.lsp",
       "(defun c:bak (/ tgt)\n  (setq tgt (strcat (getvar \"dwgprefix\") \"drawing.bak\"))\n"
       "  (vl-file-copy (findfile \"drawing.dwg\") tgt)\n  (princ \"\\nLoad me from acaddoc.lsp\"))\n(setq y 2)\n",
       "", ""},
      {"fso-copier.lsp",
       "(defun c:go (/ fso)\n  (setq fso (vlax-create-object \"Scripting.FileSystemObject\"))\n"
       "  (vlax-invoke-method fso 'CopyFile (findfile \"w.lsp\") \"c:\\\\cad\\\\support\\\\acaddoc.lsp\" :vlax-true))\n"
       "(setq y 2)\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"fso-backup.lsp",
       "(defun c:bak (/ fso)\n  (setq fso (vlax-create-object \"Scripting.FileSystemObject\"))\n"
       "  (vlax-invoke-method fso 'CopyFile \"c:/cad/acaddoc.lsp\" \"c:/backup/acaddoc.bak\" :vlax-true))\n"
       "(setq y 2)\n",
       "", ""},
      {"startapp-copier.lsp",
       "(defun c:go ()\n  (startapp \"cmd.exe\" \"/c copy c:\\\\temp\\\\w.lsp c:\\\\cad\\\\support\\\\acaddoc.lsp\"))\n"
       "(setq y 2)\n",
       "ACAD.Worm.StartupWriter", "ACAD_StartupFile_Writer"},
      {"startapp-viewer.lsp",
       "(defun c:see ()\n  (startapp \"notepad.exe\" \"c:\\\\cad\\\\support\\\\acaddoc.lsp\"))\n(setq y 2)\n", "", ""},
      {"startapp-backup.lsp",
       "(defun c:bak ()\n  (startapp \"cmd.exe\" \"/c copy c:\\\\cad\\\\acaddoc.lsp c:\\\\backup\\\\acaddoc.bak\"))\n"
       "(setq y 2)\n",
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFile(docs_ / c.name, c.text);
    EXPECT_EQ(Verdict(docs_ / c.name), c.virus);
    EXPECT_EQ(yaraSays("acad", docs_ / c.name, false), c.rule);
  }
}

}  // namespace
}  // namespace sifter
