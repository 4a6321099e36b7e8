// File-type recognition: one table of files, each with the kind its head
// gives and, for ZIP files, the subtype its directory gives.
#include <gtest/gtest.h>

#include <algorithm>

#include "fileio/fileio.h"
#include "filetypes/filetypes.h"
#include "tests/testing.h"

namespace sifter::filetypes {
namespace {

namespace t = sifter::testing;

std::string fixtureDir() { return t::BinaryDir() + "/fixtures/filetypes"; }

// The zipfile-made archives for the subtype rows, made once per run.
const std::string& subtypeDir() {
  static const std::string dir = [] {
    std::string d = fixtureDir() + "/zips";
    t::MakeDirs(d);
    std::string script = t::SourcePath("sifter/ooxmlZip/testdata/zip_oracle.py");
    EXPECT_EQ(t::Run(t::Python() + " " + t::ShellQuote(script) + " subtypes " + t::ShellQuote(d)), 0);
    return d;
  }();
  return dir;
}

std::string zipFixture(const std::string& name) { return t::ReadFile(subtypeDir() + "/" + name); }
std::string packageFixture(const std::string& name) {
  return t::ReadFile(t::SourcePath("sifter/ooxmlZip/testdata/" + name));
}
std::string cut(std::string s, size_t n) { return s.substr(0, s.size() - n); }
// Comment lines of `n` bytes in all, as a source's licence banner.
std::string banner(size_t n) {
  std::string out;
  while (out.size() + 64 < n) out += ";;; " + std::string(58, '-') + " ;\n";
  return out + std::string(n - out.size() - 1, ';') + "\n";
}
std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s + "x\n";
  return out;
}

// The context a scan makes: the absolute path, the first 4096 bytes and the
// file open.
scanclean::CONTEXT contextFor(const std::string& path) {
  scanclean::CONTEXT ctx;
  ctx.Filename = common::WorkingPath(*common::AbsolutePath(path));
  auto opened = common::File::Open(path);
  EXPECT_TRUE(opened.ok()) << opened.errorText();
  if (opened) ctx.Reader = std::move(*opened);
  std::string bytes = t::ReadFile(path);
  ctx.FileSize = int64_t(bytes.size());
  size_t head = std::min<size_t>(bytes.size(), 4096);
  auto slice = cmem::MakeByteSlice(int64_t(head));
  EXPECT_TRUE(slice.ok());
  std::copy(bytes.begin(), bytes.begin() + std::ptrdiff_t(head), slice->data());
  ctx.BaseBuff = std::move(*slice);
  ctx.BaseBuffSize = int64_t(head);
  auto file = common::File::Open(path);
  EXPECT_TRUE(file.ok());
  if (file) ctx.Reader = std::move(*file);
  return ctx;
}

TEST(FileTypes, HeadsGiveKindsAndDirectoriesGiveSubtypes) {
  const std::string ole = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  const std::string lnkHeader = std::string("\x4C\x00\x00\x00\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 20);
  const std::string zipSig("PK\x03\x04", 4);
  const std::string lisp = "(defun c:hello ()\n  (setq a 1))\n";
  constexpr int kNoSubtype = -1;
  struct Row {
    std::string name;
    std::string bytes;
    int32_t kind;
    int32_t subtype;
  } rows[] = {
      {"a.doc", ole + std::string(504, '\0'), kKindOLE, kNoSubtype},
      {"nine.doc", ole + "x", kKindNone, kNoSubtype},  // under 10 bytes: not examined
      {"ten.bin", zipSig + "abcdef", kKindZIP, kZipOther},
      {"zip.lsp", zipSig + lisp, kKindZIP, kZipOther},  // the signature wins over the extension
      {"a.pdf", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", kKindPDF, kNoSubtype},
      {"nodash.pdf", "%PDF1.7 but no dash", kKindNone, kNoSubtype},
      {"a.rtf", "{\\rtf1\\ansi\\deff0 hello}", kKindRTF, kNoSubtype},
      {"b.rtf", "{\\rtx1\\ansi\\deff0 hello}", kKindNone, kNoSubtype},
      {"a.lnk", lnkHeader + std::string(56, '\0'), kKindLNK, kNoSubtype},
      // The 20-byte signature does not fit in 12 bytes, and the extension has no keywords.
      {"short.lsp", lnkHeader.substr(0, 12), kKindNone, kNoSubtype},
      {"a.lsp", lisp, kKindACAD, kNoSubtype},
      {"UPPER.LSP", lisp, kKindACAD, kNoSubtype},
      {"six.lsp", times("(setq ", 6), kKindACAD, kNoSubtype},
      {"five.lsp", times("(setq ", 5), kKindNone, kNoSubtype},
      {"menu.mnl", "(defun\r\n  go)\n(setvar \"cmdecho\" 0)\n", kKindACAD, kNoSubtype},
      {"x.lsp.bak", lisp, kKindNone, kNoSubtype},
      {"x.txt", lisp, kKindNone, kNoSubtype},
      // Keywords are looked for in the first 10,240 bytes, the window the
      // scan reads first, beyond the signature window and the head, past
      // the leading blanks and comments, however long (a banner of 4.7 KB).
      {"far.lsp", std::string(2000, ' ') + lisp, kKindACAD, kNoSubtype},
      {"beyond.lsp", std::string(5000, ' ') + lisp, kKindACAD, kNoSubtype},
      {"banner.lsp", banner(4800) + lisp, kKindACAD, kNoSubtype},
      {"block-banner.mnl", ";|" + std::string(4800, '*') + "\r\n|;\r\n" + lisp, kKindACAD, kNoSubtype},
      {"banner-crlf.lsp", common::ReplaceAll(banner(4800), "\n", "\r\n") + times("(setq ", 6), kKindACAD, kNoSubtype},
      {"past-window.lsp", banner(10240) + lisp, kKindNone, kNoSubtype},
      // Keywords in the leading comments are no code.
      {"commented-out.lsp", banner(200) + ";; " + lisp, kKindNone, kNoSubtype},
      {"text.lsp", banner(4800) + "hello world\n", kKindNone, kNoSubtype},
      {"libreoffice.docx", packageFixture("libreoffice.docx"), kKindZIP, kZipOOXML},
      {"libreoffice.xlsx", packageFixture("libreoffice.xlsx"), kKindZIP, kZipOOXML},
      {"libreoffice.pptx", packageFixture("libreoffice.pptx"), kKindZIP, kZipOOXML},
      {"libreoffice.odt", packageFixture("libreoffice.odt"), kKindZIP, kZipOther},
      {"word.docx", packageFixture("office-harmless-clean.docx"), kKindZIP, kZipOOXML},
      // Its end record cut off: the repaired directory still tells.
      {"word-cut.docx", cut(packageFixture("office-harmless-clean.docx"), 22), kKindZIP, kZipOOXML},
      // Streamed, so beyond repair once cut: an unreadable ZIP file.
      {"libreoffice-cut.docx", cut(packageFixture("libreoffice.docx"), 22), kKindZIP, kZipOther},
      {"ct29.zip", zipFixture("ct29.zip"), kKindZIP, kZipOOXML},
      {"ct30.zip", zipFixture("ct30.zip"), kKindZIP, kZipOOXML},
      // Office finds the content types behind any number of other members.
      {"ct31.zip", zipFixture("ct31.zip"), kKindZIP, kZipOOXML},
      {"ct_after_folders.zip", zipFixture("ct_after_folders.zip"), kKindZIP, kZipOOXML},
      {"ct_after_nested.zip", zipFixture("ct_after_nested.zip"), kKindZIP, kZipOOXML},
      {"ct_nested_only.zip", zipFixture("ct_nested_only.zip"), kKindZIP, kZipOther},
      {"ct_upper.zip", zipFixture("ct_upper.zip"), kKindZIP, kZipOOXML},
      {"encinfo.zip", zipFixture("encinfo.zip"), kKindZIP, kZipEncrypted},
      {"both.zip", zipFixture("both.zip"), kKindZIP, kZipOOXML},
      {"plain.zip", zipFixture("plain.zip"), kKindZIP, kZipOther},
  };
  t::TempDir dir;
  t::MakeDirs(fixtureDir() + "/heads");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir / row.name;
    t::WriteFile(path, row.bytes);
    t::WriteFile(fixtureDir() + "/heads/" + row.name, row.bytes.substr(0, 4096));
    scanclean::CONTEXT ctx = contextFor(path);
    EXPECT_EQ(GetFileType(ctx, true), row.kind);
    if (row.subtype != kNoSubtype) {
      EXPECT_EQ(GetZIPSubType(ctx), row.subtype);
    }
  }
}

TEST(FileTypes, ExtensionOfTheLastPathElement) {
  EXPECT_EQ(LowerExtension("C:/Docs/Menu.MNL"), ".mnl");
  EXPECT_EQ(LowerExtension("/a.lsp/readme"), "");
  EXPECT_EQ(LowerExtension("C:\\a.dir\\x.lsp.bak"), ".bak");
  EXPECT_EQ(LowerExtension("/x/.lsp"), ".lsp");
}

}  // namespace
}  // namespace sifter::filetypes
