// The shipped default rule folder, as the README's scan uses it, on
// documents an attacker would send and on harmless ones; the yara command
// line tool, given the same rule sources, is the oracle for what matches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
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
// A compound file with the class id at its root and one stream.
std::string storageWith(const std::string& clsidHex, const std::string& stream, const std::string& bytes) {
  const common::Bytes cfb = testing::BuildWithClsid(
      testing::CfbNode::Storage("Root Entry", {testing::CfbNode::Stream(stream, common::Bytes(bytes.begin(), bytes.end()))}),
      clsidHex);
  return std::string(cfb.begin(), cfb.end());
}
// An OLE link's compound file (CLSID_StdOleLink at its root) whose \x01Ole
// stream holds the absolute moniker of the given class and data.
std::string linkNative(const std::string& monikerClsidHex, const std::string& moniker) {
  std::string clsid;
  for (size_t i = 0; i < 32; i += 2) clsid += char(std::stoi(monikerClsidHex.substr(i, 2), nullptr, 16));
  const std::string ole = le32(0x02000001) + le32(1) + le32(0) + le32(0) + le32(0) + le32(0) +
                          le32(clsid.size() + moniker.size()) + clsid + moniker;
  return storageWith("0003000000000000c000000000000046", "\x01Ole", ole);
}
// A URL moniker's data: the address in UTF-16 with its NUL, after its size.
std::string urlMoniker(const std::string& url) {
  std::string wide;
  for (char c : url + std::string(1, '\0')) wide += std::string(1, c) + std::string(1, '\0');
  return le32(wide.size()) + wide;
}
const std::string kUrlMonikerClsid = "e0c9ea79f9bace118c8200aa004ba90b";
// An executable image with a Borland stub: "MZP", e_lfanew 0x100, the
// stub's text, and "PE\0\0" there.
std::string borlandImage() {
  std::string image = "MZP" + std::string(0x39, '\0') + le32(0x100) + "This program must be run under Win32\r\n$";
  image += std::string(0x100 - image.size(), '\0') + std::string("PE\0\0\x4c\x01", 6) + std::string(64, '\0');
  return image;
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

std::string hexOf(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) hex += std::string(1, kHex[c >> 4]) + kHex[c & 15];
  return hex;
}

// The object's data as raw bytes after \binN, where writers that save
// space put it instead of hexadecimal text.
std::string rawObjectData(const std::string& object) {
  return "{\\*\\objdata\\bin" + std::to_string(object.size()) + " " + object + "}";
}

// An object's result: a picture of one dot.
std::string pictureResult() {
  return "{\\result{\\pict\\dibitmap0\\picw1\\pich1 " + hexOf(oneDotBitmap()) + "}}";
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
  return "{\\*\\objdata " + hex + "}" + pictureResult();
}

// The object's data as hexadecimal text interleaved as documents of a 2018
// campaign interleave it: after every eight digits a {\object} group, a
// \'hh symbol after an even count of digits, or a digit and a \'hh symbol,
// which Word drops together.
std::string interleavedObjectData(const std::string& object) {
  static const char kHex[] = "0123456789abcdef";
  const char* kInserts[] = {"{\\object}", "\\'d0", "f\\'0c"};
  std::string hex;
  for (size_t i = 0; i < object.size(); ++i) {
    if (i > 0 && i % 4 == 0) hex += kInserts[(i / 4) % 3];
    hex += kHex[static_cast<unsigned char>(object[i]) >> 4];
    hex += kHex[static_cast<unsigned char>(object[i]) & 15];
  }
  return "{\\*\\objdata " + hex + "}";
}

// What python3-olefile reads (the Python statement `print`, of the file
// `a` opened as `o`) of the Word document LibreOffice makes of each RTF
// file, one conversion for all.
std::string inWordDocuments(const testing::TempDir& dir, const std::vector<std::string>& names, const std::string& print) {
  std::string files, docs, out;
  for (const std::string& n : names) files += " " + ShellQuote(n), docs += " " + ShellQuote(n.substr(0, n.rfind('.')) + ".doc");
  testing::Run("cd " + ShellQuote(dir.path()) + " && HOME=" + ShellQuote(dir.path()) +
               " timeout 120 soffice --headless --convert-to doc --outdir made" + files + " >/dev/null 2>&1");
  testing::Run("cd " + ShellQuote(dir / "made") + " && " + testing::Python() + " -c " +
                   ShellQuote("import sys,hashlib,olefile\n"
                              "for a in sys.argv[1:]:\n"
                              " o=olefile.OleFileIO(a)\n"
                              " " + print) +
                   docs + " 2>&1",
               &out);
  return out;
}

// What LibreOffice makes of the objects of RTF files: the class id of each
// object it kept, a line per file.
std::string objectsLibreOfficeKeeps(const testing::TempDir& dir, const std::vector<std::string>& names) {
  return inWordDocuments(
      dir, names, "print(a,*[o.getclsid(e) for e in o.listdir(streams=False,storages=True) if e[0]=='ObjectPool' and len(e)==2])");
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

// What python3-olefile reads of each RTF file's object as rtfobj's
// reading gives it (testing::RtfObjectDataHex): its compound file's root
// class id and the address of the URL moniker in its \x01Ole stream, a line
// per file.
std::string linkObjectsSay(const testing::TempDir& dir, const std::vector<std::string>& paths) {
  std::string files, out;
  for (const std::string& p : paths) {
    const std::string hex = dir / (std::filesystem::path(p).filename().string() + ".hex");
    testing::WriteFile(hex, testing::RtfObjectDataHex(testing::ReadFile(p)));
    files += " " + ShellQuote(hex);
  }
  testing::Run(testing::Python() + " -c " +
                   ShellQuote("import struct,sys,olefile\n"
                              "for a in sys.argv[1:]:\n"
                              " o=bytes.fromhex(open(a).read().split()[0])\n"
                              " n,=struct.unpack_from('<I',o,8)\n"
                              " p=12+n+8\n"
                              " s,=struct.unpack_from('<I',o,p)\n"
                              " f=olefile.OleFileIO(o[p+4:p+4+s])\n"
                              " m=f.openstream('\\x01Ole').read()\n"
                              " u=m.find(bytes.fromhex('" + kUrlMonikerClsid + "'))+16\n"
                              " k,=struct.unpack_from('<I',m,u)\n"
                              " print(f.root.clsid,m[u+4:u+4+k].decode('utf-16-le').rstrip('\\0'))") +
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
  // Equation 2.0's and the first Microsoft Equation's.
  const std::string kEquation2Clsid = "0017020000000000c000000000000046", kEquation1Clsid = "0b00030000000000c000000000000046";
  const std::string kTreeViewClsid = "b69041c78985d111b16a00c0f0283628", kListViewClsid = "4bf0d1bd8b85d111b16a00c0f0283628";
  const std::string kLink = "\\object\\objautlink\\objupdate\\rsltpict";
  const std::string kAddress = "http://192.0.2.7/x.hta";
  struct Case {
    const char* name;
    std::string bytes;
    std::string virus;  // "" : clean
    std::string rule;
    std::string object = "";  // what olefile reads of a raw object
    std::string kept = "";    // the class id of the object LibreOffice keeps
    std::string link = "";    // what olefile reads of an OLE link as rtfobj reads it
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
      // Equation 2.0 and the first Microsoft Equation, which Office opens
      // in the same editor.
      {"equation2-bin.rtf",
       "{\\rtf1\\ansi{\\object\\objemb" + rawObjectData(oleObject("Equation.2", storageNative(std::string(32, '0')))) + "}}",
       "RTF.Exploit.EquationEditor", "RTF_Embedded_EquationEditor", "2 Equation.2 \n"},
      {"equation2-bin-clsid.rtf",
       "{\\rtf1\\ansi{\\object\\objemb" + rawObjectData(oleObject("Picture", storageNative(kEquation2Clsid))) + "}}",
       "RTF.Exploit.EquationEditor", "RTF_Embedded_EquationEditor", "2 Picture 00021700-0000-0000-C000-000000000046\n"},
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
      {"equation2-split-clsid.rtf",
       "{\\rtf1\\ansi{\\object\\objemb" + splitObjectData(oleObject("Picture", storageNative(kEquation2Clsid))) + "}}",
       "RTF.Exploit.EquationEditor", "RTF_EquationEditor_ObjectData", "", "00021700-0000-0000-C000-000000000046"},
      {"equation1-split-clsid.rtf",
       "{\\rtf1\\ansi{\\object\\objemb" + splitObjectData(oleObject("Picture", storageNative(kEquation1Clsid))) + "}}",
       "RTF.Exploit.EquationEditor", "RTF_EquationEditor_ObjectData", "", "0003000B-0000-0000-C000-000000000046"},
      {"equation2-split-class.rtf",
       "{\\rtf1\\ansi{\\object\\objemb" + splitObjectData(oleObject("Equation.2", storageNative(std::string(32, '0')))) + "}}",
       "RTF.Exploit.EquationEditor", "RTF_EquationEditor_ObjectData"},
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
      // A Package payload by what it is, whichever linker made it: an
      // executable image, a name that Windows runs.
      {"package-borland-bin.rtf",
       "{\\rtf1{\\object\\objemb" + rawObjectData(oleObject("Package", packageNative("a.exe", borlandImage()))) + "}}",
       "RTF.Dropper.PackageExe", "RTF_Package_Payload_ObjectData", "2 Package a.exe\n"},
      {"package-borland-split.rtf",
       "{\\rtf1{\\object\\objemb" + splitObjectData(oleObject("Package", packageNative("setup.tmp", borlandImage()))) + "}}",
       "RTF.Dropper.PackageExe", "RTF_Package_Payload_ObjectData"},
      {"package-script-bin.rtf",
       "{\\rtf1{\\object\\objemb" +
           rawObjectData(oleObject("Package", packageNative("Invoice.pdf.JS. ", "WScript.Echo(1);"))) + "}}",
       "RTF.Dropper.PackageExe", "RTF_Package_Payload_ObjectData", "2 Package Invoice.pdf.JS. \n"},
      // OLE links whose URL moniker names a web address, whatever the class
      // name in their header; their digits as Word writes them, or
      // interleaved with groups and symbols; a link to a local file.
      {"link-random-class.rtf",
       "{\\rtf1\\pard Before {" + kLink + "{\\*\\objdata " +
           hexOf(oleObject("1bqoTTYuhrk6FTIoBhiezZ4", linkNative(kUrlMonikerClsid, urlMoniker(kAddress)))) + "}}}",
       "RTF.Exploit.URLMonikerLink", "RTF_Link_URLMoniker", "", "", "00000300-0000-0000-C000-000000000046 " + kAddress + "\n"},
      {"link-interleaved.rtf",
       "{\\rtf1\\pard Before {" + kLink + interleavedObjectData(oleObject("oLe2LInk", linkNative(kUrlMonikerClsid, urlMoniker(kAddress)))) +
           "}}",
       "RTF.Exploit.URLMonikerLink", "RTF_URLMoniker_ObjectData", "", "", "00000300-0000-0000-C000-000000000046 " + kAddress + "\n"},
      {"link-local-file.rtf",
       "{\\rtf1\\pard Before {" + kLink + interleavedObjectData(oleObject("Excel.Sheet.12", linkNative("0303000000000000c000000000000046",
                                                                                                       le32(20) + "C:\\Data\\prices.xlsx"))) +
           "}}",
       "", ""},
      // The list and tree controls of MSCOMCTL.OCX, by class name or class
      // id, beside another control of the same file.
      {"treectrl-split.rtf",
       "{\\rtf1\\ansi{\\object\\objocx" + splitObjectData(oleObject("MSComctlLib.TreeCtrl.2", storageWith(kTreeViewClsid, "Contents", "x"))) + "}}",
       "RTF.Exploit.MSComctl", "RTF_MSComctl_ObjectData", "", "C74190B6-8589-11D1-B16A-00C0F0283628"},
      {"listview-clsid-split.rtf",
       "{\\rtf1\\ansi{\\object\\objocx" + splitObjectData(oleObject("Forms.Frame.1", storageWith(kListViewClsid, "Contents", "x"))) + "}}",
       "RTF.Exploit.MSComctl", "RTF_MSComctl_ObjectData", "", "BDD1F04B-858B-11D1-B16A-00C0F0283628"},
      {"listview-class.rtf",
       "{\\rtf1\\ansi{\\object\\objocx{\\*\\objclass MSComctlLib.ListViewCtrl}" +
           splitObjectData(oleObject("MSComctlLib.ListViewCtrl", storageWith(std::string(32, '0'), "Contents", "x"))) + "}}",
       "RTF.Exploit.MSComctl", "RTF_Embedded_MSComctl_Control"},
      {"progctrl-split.rtf",
       "{\\rtf1\\ansi{\\object\\objocx{\\*\\objclass MSComctlLib.ProgCtrl.2}" +
           splitObjectData(oleObject("MSComctlLib.ProgCtrl.2", storageWith("223a05358985d111b16a00c0f0283628", "Contents", "x"))) + "}}",
       "", "", "", "35053A22-8589-11D1-B16A-00C0F0283628"},
  };
  std::vector<std::string> raw, split, links;
  std::string objects, kept, linked;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFile(docs_ / c.name, c.bytes);
    if (!c.object.empty()) raw.push_back(docs_ / c.name), objects += c.object;
    if (!c.link.empty()) links.push_back(docs_ / c.name), linked += c.link;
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
  EXPECT_EQ(linkObjectsSay(docs_, links), linked);
  if (testing::HaveCommand("soffice")) EXPECT_EQ(objectsLibreOfficeKeeps(docs_, split), kept);
}

// What LibreOffice keeps of the object of each RTF file: each stream of
// the Word document's ObjectPool with a digest of its bytes, a line per
// file.
std::string objectStreamsLibreOfficeKeeps(const testing::TempDir& dir, const std::vector<std::string>& names) {
  return inWordDocuments(dir, names,
                         "print(*sorted('/'.join(e[2:])+':'+hashlib.sha256(o.openstream(e).read()).hexdigest()[:16]"
                         " for e in o.listdir() if e[0]=='ObjectPool'))");
}

// An Equation Editor object known by its header's class name alone (its
// storage is of another class) with one group or symbol put among its
// digits, judged as Word reads it: by the object LibreOffice keeps (the
// same bytes as the control's, or not), and for \'hh symbols, where
// LibreOffice reads the symbol as a character and Word does not, by
// rtfobj's reading (testing::RtfObjectDataHex).
TEST_F(DefaultRules, RtfObjectsAsWordReadsThem) {
  const std::string digits = hexOf(oleObject("Equation.3", storageNative("0a00030000000000c000000000000046")));
  const size_t at = 30;  // within the class name, after an even count
  auto withAt = [&](const std::string& insert, size_t where) {
    return digits.substr(0, where) + insert + digits.substr(where);
  };
  auto with = [&](const std::string& insert) { return withAt(insert, at); };
  // LibreOffice puts an object in a paragraph only after text.
  auto document = [](const std::string& data, bool inField = false) {
    std::string object = "{\\object\\objemb" + std::string(inField ? "\\objupdate" : "") + "{\\*\\objdata " + data + "}" +
                         pictureResult() + "}";
    if (inField) object = "{\\field{\\*\\fldinst { EMBED Equation.3 }}{\\fldrslt " + object + "}}";
    return "{\\rtf1\\ansi\\pard Before " + object + "\\par}";
  };
  enum Judge { kLibreOffice, kRtfObj };
  const std::string kEquation = "RTF.Exploit.EquationEditor";
  struct Case {
    const char* name;
    std::string bytes;
    std::string virus;
    bool same;  // Word reads the control's object
    Judge judge;
  } cases[] = {
      {"control.rtf", document(digits), kEquation, true, kLibreOffice},
      {"bookmark.rtf", document(with("{\\bkmkstart 0}")), kEquation, true, kLibreOffice},
      {"title.rtf", document(with("{\\title 0}")), kEquation, true, kLibreOffice},
      {"late-bookmark.rtf", document(with("{\\b\\bkmkstart 0}")), kEquation, true, kLibreOffice},
      {"crlf-star.rtf", document(with("{\r\n\\*\\x 0}")), kEquation, true, kLibreOffice},
      {"lf-star.rtf", document(with("{\n\\*\\x 0}")), kEquation, true, kLibreOffice},
      {"field-result.rtf", document(with("{\\bkmkstart 0}"), true), kEquation, true, kLibreOffice},
      // A group of no destination is the object's.
      {"plain-group.rtf", document(digits.substr(0, at) + "{" + digits.substr(at, 8) + "}" + digits.substr(at + 8)), kEquation,
       true, kLibreOffice},
      {"unknown-word.rtf", document(with("{\\foo 0}")), "", false, kLibreOffice},
      // \'hh after an even and an odd count of digits.
      {"symbol-even.rtf", document(with("\\'41")), kEquation, true, kRtfObj},
      {"symbol-odd.rtf", document(with("7\\'41")), kEquation, true, kRtfObj},
      {"symbol-odd-digit.rtf", document(with("7\\'34")), kEquation, true, kRtfObj},
      {"symbol-after-odd.rtf", document(withAt("\\'41", at + 1)), "", false, kRtfObj},
  };
  std::vector<std::string> judged;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFile(docs_ / c.name, c.bytes);
    EXPECT_EQ(Verdict(docs_ / c.name), c.virus);
    if (c.judge == kRtfObj)
      EXPECT_EQ(testing::RtfObjectDataHex(c.bytes) == testing::RtfObjectDataHex(cases[0].bytes), c.same);
    else
      judged.push_back(c.name);
  }
  if (!testing::HaveCommand("soffice")) return;
  std::istringstream kept(objectStreamsLibreOfficeKeeps(docs_, judged));
  std::string control;
  ASSERT_TRUE(std::getline(kept, control));
  ASSERT_NE(control, "");
  size_t row = 1;
  for (std::string line; std::getline(kept, line); ++row) {
    while (row < std::size(cases) && cases[row].judge != kLibreOffice) ++row;
    ASSERT_LT(row, std::size(cases));
    SCOPED_TRACE(cases[row].name);
    EXPECT_EQ(line == control, cases[row].same) << line;
  }
  EXPECT_EQ(row, judged.size());
}

// Fields' codes in RTF meet the detector of packages' fields: each document
// answers as the Word document LibreOffice makes of it.
TEST_F(DefaultRules, RtfFieldsAsInPackages) {
  auto field = [](const std::string& instruction) {
    return "{\\rtf1\\ansi\\pard Before {\\field{\\*\\fldinst " + instruction + "}{\\fldrslt result}}\\par}";
  };
  const std::string kDDEAuto = "MSWord.DDEAuto.a";
  const struct {
    const char* name;
    std::string bytes;
    std::string virus;
  } cases[] = {
      {"dde-auto.rtf", field("{ DDEAUTO c:\\\\windows\\\\system32\\\\cmd.exe \"/k calc.exe\" }"), kDDEAuto},
      {"dde-auto-split.rtf", field("{ DDE}{\\b AU}\r\n{TO c:\\\\windows\\\\system32\\\\cmd.exe \"/k calc.exe\" }"), kDDEAuto},
      {"dde-auto-symbols.rtf", field(" \\'44\\'44EAuto c:\\\\windows\\\\system32\\\\cmd.exe "), kDDEAuto},
      {"dde-auto-bookmark.rtf", field(" DDE{\\*\\bkmkstart a}{\\*\\bkmkend a}AUTO c:\\\\windows\\\\system32\\\\cmd.exe "), kDDEAuto},
      {"dde.rtf", field(" DDE Excel \"C:\\\\Data\\\\book.xlsx\" Sheet1!R1C1 "), ""},
      {"hyperlink.rtf", field(" HYPERLINK \"http://example.com/\" "), ""},
      {"dde-auto-text.rtf", "{\\rtf1\\ansi\\pard DDEAUTO c:\\\\windows\\\\system32\\\\cmd.exe\\par}", ""},
  };
  std::string files;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFile(docs_ / c.name, c.bytes);
    EXPECT_EQ(Verdict(docs_ / c.name), c.virus);
    files += " " + ShellQuote(c.name);
  }
  if (!testing::HaveCommand("soffice")) return;
  testing::Run("cd " + ShellQuote(docs_.path()) + " && HOME=" + ShellQuote(docs_.path()) +
               " timeout 120 soffice --headless --convert-to docx --outdir made" + files + " >/dev/null 2>&1");
  for (const auto& c : cases) {
    const std::string docx = docs_ / ("made/" + std::string(c.name).substr(0, std::string(c.name).rfind('.')) + ".docx");
    SCOPED_TRACE(docx);
    ASSERT_TRUE(testing::Exists(docx));
    EXPECT_EQ(Verdict(docx), c.virus);
  }
}

// The project's harmless documents as LibreOffice writes them in RTF
// (their pictures, fields and objects, a link to a local document among
// them) stay clean.
TEST_F(DefaultRules, HarmlessDocumentsAsRtfAreClean) {
  if (!testing::HaveCommand("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  std::string files;
  std::vector<std::string> names;
  for (const char* committed :
       {"sifter/tests/testdata/harmless-clean.doc", "sifter/openxml/testdata/sample_with_external_link_to_doc.docx",
        "sifter/ooxmlZip/testdata/libreoffice.docx", "sifter/ooxmlZip/testdata/office-harmless-clean.docx",
        "sifter/tests/testdata/lo-vba.docm"}) {
    const std::string name = std::filesystem::path(committed).filename().string();
    testing::CopyFile(testing::SourcePath(committed), docs_ / name);
    files += " " + ShellQuote(name);
    names.push_back(name.substr(0, name.rfind('.')) + ".rtf");
  }
  testing::Run("cd " + ShellQuote(docs_.path()) + " && HOME=" + ShellQuote(docs_.path()) +
               " timeout 120 soffice --headless --convert-to rtf --outdir made" + files + " >/dev/null 2>&1");
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(testing::Exists(docs_ / ("made/" + n)));
    EXPECT_EQ(Verdict(docs_ / ("made/" + n)), "");
  }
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
