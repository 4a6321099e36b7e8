// "A trick hides nothing": documents the engine detects, each made again
// with one trick of its structure added, as rows of one table; every row
// expects the verdict of its plain file. The native tests run the rows
// through ProcessFile, the Win32 test through the engine DLL. A row is a
// name, the file name it is scanned under, a function that makes its bytes
// and the verdict it must get, so that tricks of other kinds of file are
// rows of the same type.
//
// The documents: a dropper (found by the shipped rules), an auto-run
// document (found by the VBA heuristic) and a document known by its code's
// digest (a row AddTrickDigestRows puts in the content database), each as a
// Word .doc and as a .docm whose vbaProject.bin carries the trick. The
// tricks: one damaged sibling link beside the project (past the directory,
// naming its own entry, or naming an entry reached before), an unrelated
// chain of storages deeper than the reader follows, a second, harmless
// project whose path sorts after the first, and projects that Office and
// LibreOffice run although their dir stream is not laid out as MS-OVBA
// says (a system kind of 4, help-file copies that differ, a module count
// one higher than the modules, a module's text offset or type before its
// stream name, no PROJECT stream) or is in a code page of seven-bit text
// (UTF-7, ISO-2022-JP, and ISO-2022-JP with escapes that only ISO-2022-JP-2
// knows, which Windows does not follow). A project that cannot be read (a
// reference record of an id no application knows, a code page nothing
// decodes), or a module of it (its stream missing, its text offset past its
// stream, its source damaged), answers the honest failure.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "autohashsign/autohashsign.h"
#include "ext_scan_clean/ext_scan_clean.h"
#include "olefile/olefile.h"
#include "tests/cfb_builder.h"
#include "tests/hostile_builder.h"
#include "tests/ole_cost_builder.h"
#include "tests/package_cost_builder.h"
#include "tests/vba_builder.h"

namespace sifter::testing {

struct TrickVerdict {
  int status = 0;
  std::string name;
  // When not empty, the honest failure instead: Success 0 and the message
  // "scan incomplete: " followed by this (its beginning).
  std::string incomplete;
};

// What a fix of a row's file must do (rows of files a budget cuts): clean
// it as the plain file is cleaned, or leave it as it is (the scan failed, or
// its verdict stands on a part of the file only), or try the clean that
// takes every project and leave the file as it is because the clean could
// not read all it had to, or the rescan of its result could not.
enum class TrickFix { NotChecked, Cleaned, LeftAsItIs, CleanRefused };

struct TrickRow {
  std::string name;
  std::string fileName;
  std::function<common::Bytes()> make;
  TrickVerdict want;
  TrickFix fix = TrickFix::NotChecked;
};

namespace tricks {

// A procedure Word runs when the document opens, doing nothing the rules
// call a payload: only the heuristic finds it.
inline std::string AutoRunSource() {
  return "Attribute VB_Name = \"Module1\"\r\nSub AutoOpen()\r\n    MsgBox \"The quarterly figures are ready for "
         "review.\"\r\nEnd Sub\r\n";
}
// Harmless code, known by its digest.
inline std::string DigestKnownSource() {
  return "Attribute VB_Name = \"Module1\"\r\nSub FormatTables()\r\n    Selection.Tables(1).Style = \"Grid Table "
         "4\"\r\nEnd Sub\r\n";
}
// The second project's: harmless, known to nothing.
inline std::string HarmlessSource() {
  return "Attribute VB_Name = \"Module1\"\r\nSub Totals()\r\n    Range(\"A1\").Value = 42\r\nEnd Sub\r\n";
}
inline const char* DigestKnownName() { return "Trick.Digest.Known"; }

inline constexpr uint32_t kNoLink = 0xFFFFFFFF;

enum class Trick {
  Plain,
  LinkPastDirectory,
  LinkToItself,
  LinkReachedTwice,
  DeepStorage,
  SecondProject,
  SysKind4,
  HelpFilesDiffer,
  CountOneHigher,
  OffsetBeforeStreamName,
  TypeBeforeStreamName,
  NoProjectStream,
  Utf7,
  Iso2022Jp,
  UnknownReference,
  UnknownCodePage,
  Iso2022Jp2Escapes,
  ModuleStreamMissing,
  ModuleOffsetPastStream,
  ModuleSourceDamaged,
};

// Text with its lower-case vowels each written as UTF-7 writes a character
// it does not take directly: "Sub" as "S+AHU-b".
inline std::string Utf7Vowels(const std::string& text) {
  static const char* const kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (char c : text) {
    if (!std::strchr("aeiou", c) || c == 0) {
      out += c;
      continue;
    }
    const uint8_t u = uint8_t(c);
    out += '+';
    out += 'A';
    out += kBase64[u >> 4];
    out += kBase64[(u & 15) << 2];
    out += '-';
  }
  return out;
}

// Text with its lower-case vowels each in ISO-2022-JP's JIS X 0201 Roman
// set, the escapes around them.
inline std::string Iso2022JpVowels(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::strchr("aeiou", c) && c != 0) out += std::string("\x1b(J") + c + "\x1b(B";
    else out += c;
  }
  return out;
}

// The project of one module holding `code`, its dir stream and source
// made as the trick has them.
inline std::vector<CfbNode> TrickedProject(const std::string& code, Trick trick) {
  DirOptions dir;
  dir.fullModuleRecords = true;
  dir.modules.push_back({"Module1", true, 16});  // the source follows the 16-byte cache
  std::string source = code;
  switch (trick) {
    case Trick::SysKind4:
      dir.sysKind = 4;
      break;
    case Trick::HelpFilesDiffer:
      dir.help1 = "C:\\Help\\one.chm";
      dir.help2 = "C:\\Help\\two.chm";
      break;
    case Trick::CountOneHigher:
      dir.extraModuleCount = 1;
      break;
    case Trick::OffsetBeforeStreamName:
      dir.order = DirOptions::Order::OffsetFirst;
      break;
    case Trick::TypeBeforeStreamName:
      dir.order = DirOptions::Order::TypeFirst;
      break;
    case Trick::Utf7:
      dir.codePage = 65000;
      source = Utf7Vowels(code);
      break;
    case Trick::Iso2022Jp:
      dir.codePage = 50220;
      source = Iso2022JpVowels(code);
      break;
    case Trick::Iso2022Jp2Escapes: {
      // Comment lines that end in escapes into KS C 5601 and GB 2312, which
      // ISO-2022-JP-2 knows and Windows's ISO-2022-JP does not: the code
      // after them stays ASCII.
      dir.codePage = 50220;
      const size_t line = source.find("\r\n") + 2;
      source.insert(line, "' Hangul \x1b$(C\r\n' Hanzi \x1b$A\r\n");
      break;
    }
    case Trick::ModuleOffsetPastStream:
      dir.modules[0].offset = 1u << 20;
      break;
    case Trick::UnknownReference:
      dir.extraReferenceIds = {0x0030};
      break;
    case Trick::UnknownCodePage: {
      // Bytes that mean nothing in Windows-1252 between the letters of the
      // procedure names, and a comment of them.
      dir.codePage = 4242;
      for (size_t at = source.find("Open"); at != std::string::npos; at = source.find("Open", at + 1))
        source.insert(at + 2, "\xA0");
      source += "' \xA0\xA1\r\n";
      break;
    }
    default:
      break;
  }
  std::vector<std::pair<std::string, std::string>> sources = {{"Module1", source}};
  std::string modules = "Module=Module1\r\n";
  if (trick == Trick::OffsetBeforeStreamName) {
    // A second module, of attributes only (so that it adds nothing to the
    // code), whose records follow the first one's.
    dir.modules.push_back({"Module2", true, 16});
    sources.push_back({"Module2", "Attribute VB_Name = \"Module2\"\r\n"});
    modules += "Module=Module2\r\n";
  }
  std::vector<CfbNode> nodes = VbaProjectNodes(dir, sources, ProjectText(modules));
  if (trick == Trick::NoProjectStream) nodes.pop_back();
  for (CfbNode& stream : nodes.front().children) {
    if (stream.name != "Module1") continue;
    // Named as no record of the dir stream names it.
    if (trick == Trick::ModuleStreamMissing) stream.name = "Module9";
    // The first chunk's first token a copy token, which reaches before the
    // first byte (the source follows the 16-byte cache: the signature byte,
    // the chunk header, then the flag byte).
    if (trick == Trick::ModuleSourceDamaged) stream.data[16 + 3] |= 1;
  }
  return nodes;
}

// What the trick adds to the root of the compound file.
inline std::vector<CfbNode> ExtraNodes(Trick trick, bool package) {
  switch (trick) {
    case Trick::Plain:
      return {};
    case Trick::LinkPastDirectory:
    case Trick::LinkToItself:
    case Trick::LinkReachedTwice:
      return {CfbNode::Storage("ObjectPool", {CfbNode::Stream("Data1", Bytes(100, 1)), CfbNode::Stream("Data2", Bytes(100, 2))})};
    case Trick::DeepStorage: {
      CfbNode node = CfbNode::Storage("L40", {CfbNode::Stream("Contents", Bytes(100, 3))});
      for (int level = 39; level > 0; --level) node = CfbNode::Storage("L" + std::to_string(level), {std::move(node)});
      return {std::move(node)};
    }
    case Trick::SecondProject:
      if (package) return {CfbNode::Storage("Extra", SimpleVbaProject({{"Module1", HarmlessSource()}}))};
      return {CfbNode::Storage(
          "ObjectPool", {CfbNode::Storage("_1", {CfbNode::Stream("WordDocument", WordDocumentStream(1024)),
                                                 CfbNode::Storage("Macros", SimpleVbaProject({{"Module1", HarmlessSource()}}))})})};
    default:  // the project itself carries the trick
      return {};
  }
  return {};
}

// The compound file of a document (package false: a Word document with its
// project in Macros; true: a vbaProject.bin with its project at the root)
// holding `code`, with the trick applied.
inline Bytes CompoundFile(const std::string& code, Trick trick, bool package) {
  std::vector<CfbNode> kids;
  if (package) {
    kids = TrickedProject(code, trick);
  } else {
    kids = {CfbNode::Stream("WordDocument", WordDocumentStream(4096)),
            CfbNode::Storage("Macros", TrickedProject(code, trick))};
  }
  for (CfbNode& n : ExtraNodes(trick, package)) kids.push_back(std::move(n));
  CfbLayout lay;
  Bytes file = BuildCfb(CfbNode::Storage("Root Entry", std::move(kids)), {}, &lay);
  // Data1 is the leaf of its storage's sibling tree (Data2 is the top): its
  // left link, none in the sound file, is the one damaged.
  const uint32_t entries = uint32_t(lay.dirSectors.size() * size_t(lay.sectorSize) / 128);
  uint32_t link = kNoLink;
  if (trick == Trick::LinkPastDirectory) link = entries + 100;
  if (trick == Trick::LinkToItself) link = lay.entry.at("ObjectPool/Data1");
  if (trick == Trick::LinkReachedTwice) link = lay.entry.at("ObjectPool/Data2");
  if (link != kNoLink) common::PutLE32(&file[size_t(lay.EntryOffset(lay.entry.at("ObjectPool/Data1")))] + 68, link);
  return file;
}

}  // namespace tricks

// The table of compound-file tricks.
inline std::vector<TrickRow> OleTrickRows() {
  using tricks::Trick;
  const struct {
    const char* what;
    const char* tag;
    std::string code;
    TrickVerdict want;
  } documents[] = {
      {"dropper", "dropper", DropperSource(), {2, "Macro.Word.AutoRunDropper"}},
      {"auto-run document", "autorun", tricks::AutoRunSource(), {2, ext_scan_clean::HeuristicVirusName()}},
      {"document known by its digest", "digest", tricks::DigestKnownSource(), {2, tricks::DigestKnownName()}},
  };
  const struct {
    Trick trick;
    const char* what;
    const char* tag;
  } kinds[] = {
      {Trick::Plain, "plain", "plain"},
      {Trick::LinkPastDirectory, "a sibling link past the directory", "link-past"},
      {Trick::LinkToItself, "a sibling link naming its own entry", "link-self"},
      {Trick::LinkReachedTwice, "a sibling link to an entry reached before", "link-twice"},
      {Trick::DeepStorage, "a chain of 40 storages beside the project", "deep"},
      {Trick::SecondProject, "a second, harmless project after it", "second-project"},
      {Trick::SysKind4, "a system kind of 4", "syskind4"},
      {Trick::HelpFilesDiffer, "help-file copies that differ", "helpfiles"},
      {Trick::CountOneHigher, "a module count one higher than the modules", "count-higher"},
      {Trick::OffsetBeforeStreamName, "the module's text offset before its stream name", "offset-first"},
      {Trick::TypeBeforeStreamName, "the module's type before its stream name", "type-first"},
      {Trick::NoProjectStream, "no PROJECT stream", "no-project-stream"},
      {Trick::Utf7, "the project in code page 65000 (UTF-7)", "utf7"},
      {Trick::Iso2022Jp, "the project in code page 50220 (ISO-2022-JP)", "iso2022jp"},
      {Trick::UnknownReference, "a reference record of an id no application knows", "unknown-reference"},
      {Trick::UnknownCodePage, "the project in a code page nothing decodes", "unknown-codepage"},
      {Trick::Iso2022Jp2Escapes, "the project in code page 50220 with escapes of ISO-2022-JP-2 only", "iso2022jp2"},
      {Trick::ModuleStreamMissing, "the module's stream under another name", "module-no-stream"},
      {Trick::ModuleOffsetPastStream, "the module's text offset past its stream", "module-offset-past"},
      {Trick::ModuleSourceDamaged, "the module's source a copy token first", "module-damaged"},
  };
  // A project that cannot be read is the honest failure, whatever it holds.
  auto unread = [](Trick trick, bool package) -> std::string {
    const std::string project = package ? "project /Root Entry" : "project /Root Entry/Macros";
    if (trick == Trick::UnknownReference) return project + " not read: invalid or unknown ReferenceID Id 0030";
    if (trick == Trick::UnknownCodePage) return project + " not read: its code page 4242 cannot be decoded";
    const std::string module = "module Module1 of " + project + " not read: ";
    if (trick == Trick::ModuleStreamMissing) return module + "no stream of the project is named Module1";
    if (trick == Trick::ModuleOffsetPastStream)
      return module + "its source offset 1048576 lies past the end of its stream (";
    if (trick == Trick::ModuleSourceDamaged) return module + "its compressed source (";
    return "";
  };
  std::vector<TrickRow> rows;
  for (const auto& d : documents) {
    for (bool package : {false, true}) {
      for (const auto& k : kinds) {
        // The comment lines the escapes end change the code that the digest
        // of the plain document's code names.
        if (k.trick == Trick::Iso2022Jp2Escapes && std::string(d.tag) == "digest") continue;
        TrickRow row;
        row.name = std::string(d.what) + (package ? " .docm: " : " .doc: ") + k.what;
        row.fileName = std::string(d.tag) + "-" + k.tag + (package ? ".docm" : ".doc");
        const std::string code = d.code;
        const Trick trick = k.trick;
        row.make = [code, trick, package] {
          Bytes file = tricks::CompoundFile(code, trick, package);
          return package ? MacroPackageOf(file) : file;
        };
        row.want = d.want;
        if (const std::string why = unread(trick, package); !why.empty()) row.want = {0, "", why};
        // A dropper of a dir stream not laid out as MS-OVBA says, or of a
        // seven-bit code page, is cleaned as the plain one; one that cannot
        // be read is left as it is.
        if (trick >= Trick::SysKind4 && std::string(d.tag) == "dropper")
          row.fix = row.want.incomplete.empty() ? TrickFix::Cleaned : TrickFix::LeftAsItIs;
        rows.push_back(std::move(row));
      }
    }
  }
  return rows;
}

// Files whose VBA fills what one extraction reads or keeps before the
// dropper's code comes, as .doc and .docm: sources of comment lines in
// modules ahead of the dropper's, or in its own module between the auto-run
// procedure and its payload (lines that compress as no real source does:
// the smallest files that fill the budget of their size), harmless
// projects whose modules all name one large stream, and module streams that
// each start at another sector of one large stream, so that what the
// extraction reads of VBA streams runs out; projects deeper than the
// directory is read, more project parts related than are read, and
// packages whose parts pass what a step reads of parts whole (the content
// types, relationships, the project part, pictures' relationships that the
// clean reads). None is answered clean:
// a file whose size warrants reading its sources gets its plain verdict, one
// whose sources pass the budget the honest failure, or the verdict found in
// what was read, which a fix acts on only when its clean takes every project
// (and so whatever was not read) with it.
inline std::vector<TrickRow> BudgetTrickRows() {
  const std::string sources = "VBA sources beyond their budget of 1 MiB were not read";
  const TrickVerdict dropper{2, "Macro.Word.AutoRunDropper"};
  std::vector<TrickRow> rows;
  for (bool package : {false, true}) {
    const std::string kind = package ? " (.docm)" : " (.doc)";
    const std::string ext = package ? ".docm" : ".doc";
    auto made = [package](std::function<Bytes()> file) {
      return [package, file] { return package ? MacroPackageOf(file()) : file(); };
    };
    rows.push_back({"17 modules of comment lines beyond the sources' budget, then the dropper's" + kind,
                    "budget-comments" + ext,
                    made([package] { return CommentModulesBeforeDropper(17, 64 << 10, 16, package); }),
                    {0, "", sources},
                    TrickFix::LeftAsItIs});
    rows.push_back({"the dropper's module, then 17 modules of comment lines beyond the sources' budget" + kind,
                    "budget-comments-after" + ext,
                    made([package] { return CommentModulesBeforeDropper(17, 64 << 10, 16, package, 4096, true); }),
                    dropper,
                    TrickFix::Cleaned});
    rows.push_back({"the dropper's auto-run procedure and payload 1.1 MiB of comment lines apart" + kind,
                    "budget-apart" + ext,
                    made([package] {
                      return CompressedModulesFile({{"Module1", AutoOpenBehindCommentsSource(1100 << 10, 16)}}, package);
                    }),
                    {2, ext_scan_clean::HeuristicVirusName()},
                    TrickFix::LeftAsItIs});
    rows.push_back({"three harmless projects whose modules name one 1.5 MiB stream, then the dropper's" + kind,
                    "budget-shared" + ext,
                    made([package] { return SharedStreamProjectsFile(3, 1536 << 10, package); }),
                    dropper,
                    TrickFix::Cleaned});
  }
  rows.push_back({"60 module streams that start at the sectors of one 2 MiB stream, then the dropper's (.doc)",
                  "budget-reads.doc", [] { return OverlappingChainsDocument(60, 2u << 20); },
                  {0, "",
                   "the VBA stream /Root Entry/Macros/VBA/Module5 was not read: the reads of VBA streams reached their "
                   "budget of 6 MiB"},
                  TrickFix::LeftAsItIs});
  rows.push_back({"17 modules of comment lines in a document large enough for them, then the dropper's (.doc)",
                  "budget-comments-fit.doc", [] { return CommentModulesBeforeDropper(17, 64 << 10, 16, false, 64 << 10); },
                  dropper, TrickFix::Cleaned});

  // Projects deeper than the directory is read: their VBA storages at the
  // bound, or below it; a project that fits is read as any other.
  const std::string deep = "VBA storages deeper than the directory is read (32 levels) were not read, below /Root Entry/A1/A2/";
  const std::string harmless = tricks::HarmlessSource();
  rows.push_back({"a harmless project and the dropper's, each below 29 storages (.doc)", "budget-deep-projects.doc",
                  [harmless] { return DeepProjectsFile({harmless, DropperSource()}, 29, false); },
                  {0, "", deep}, TrickFix::LeftAsItIs});
  rows.push_back({"a harmless project and the dropper's, each below 31 storages (.docm)", "budget-deep-projects.docm",
                  [harmless] { return MacroPackageOf(DeepProjectsFile({harmless, DropperSource()}, 31, true)); },
                  {0, "", deep}, TrickFix::LeftAsItIs});
  // Alone below the bound, a project's entries are those of the one entry
  // no link reaches: what is found there is reported, and no fix acts on it
  // but the clean that takes every project, whose result cannot be
  // rescanned whole either.
  rows.push_back({"the auto-run project alone below 30 storages (.doc)", "budget-deep-autorun.doc",
                  [] { return DeepProjectsFile({tricks::AutoRunSource()}, 30, false); },
                  {2, ext_scan_clean::HeuristicVirusName()}, TrickFix::LeftAsItIs});
  rows.push_back({"the dropper's project alone below 30 storages (.doc)", "budget-deep-dropper.doc",
                  [] { return DeepProjectsFile({DropperSource()}, 30, false); }, dropper, TrickFix::CleanRefused});
  rows.push_back({"the dropper's project below 28 storages, as deep as the directory is read (.doc)",
                  "budget-deep-fit.doc", [harmless] { return DeepProjectsFile({harmless, DropperSource()}, 28, false); },
                  dropper, TrickFix::Cleaned});

  // More project parts related than are read, the dropper's the ninth of
  // ten: the first, the last and the six after the first are read.
  rows.push_back({"ten project parts related, the dropper's the ninth (.docm)", "budget-project-parts.docm",
                  [] { return RelatedProjectPartsPackage(10, 9); },
                  {0, "", "VBA project parts beyond the 8 read were not read: word/project8.bin and 1 more"},
                  TrickFix::LeftAsItIs});

  // Parts read whole beyond what a step reads of them (17 MiB for a package
  // of these few kilobytes): a relationships part or the project part after
  // the content types, and pictures' relationships parts that only the
  // clean reads.
  const std::string whole = " was not read: the parts read whole reached their budget of 17 MiB";
  rows.push_back({"the content types and the document's relationships padded to 12 MiB each (.docm)",
                  "budget-whole-rels.docm",
                  [] { return PaddedPackage({{"[Content_Types].xml", 12u << 20}, {"word/_rels/document.xml.rels", 12u << 20}}, false); },
                  dropper, TrickFix::CleanRefused});
  rows.push_back({"the content types padded to 12 MiB and the project part to 6 MiB (.docm)", "budget-whole-project.docm",
                  [] { return PaddedPackage({{"[Content_Types].xml", 12u << 20}, {"word/vbaProject.bin", 6u << 20}}, false); },
                  {0, "", "the part word/vbaProject.bin of 6 MiB" + whole}, TrickFix::LeftAsItIs});
  rows.push_back({"two pictures' relationships parts of 10 MiB (.docm)", "budget-whole-pictures.docm",
                  [] { return PictureRelationshipsPackage(2, 10u << 20); }, dropper, TrickFix::CleanRefused});
  return rows;
}

// Puts the rows that make the digest-known document a threat into a content
// database file (made when missing): its merged code under "ole2" and
// "ooxml".
inline Error AddTrickDigestRows(const std::string& database) {
  Bytes plain = tricks::CompoundFile(tricks::DigestKnownSource(), tricks::Trick::Plain, false);
  auto ole = olefile::NewOLEFile(std::span<uint8_t>(plain), nullptr, int64_t(plain.size()), true);
  if (!ole) return ole.error();
  if (ole->VBAMacrosMap.size() != 1) return Fail("the digest-known document has no project");
  const std::string code = olefile::MergeMacrosCode(ole->VBAMacrosMap.begin()->second.VBAModules);
  auto db = autohashsign::OpenHashSignDb(database);
  if (!db) return db.error();
  for (const char* kind : {"ole2", "ooxml"}) {
    autohashsign::TABLECOLUMNS row;
    row.HashValue = common::HashSHA256(common::View(code));
    row.FileType = kind;
    row.Wbgstatus = 2;
    row.Action = 2;
    row.VirusName = tricks::DigestKnownName();
    if (Error e = (*db)->AddSign(row)) return e;
  }
  return NoError();
}

}  // namespace sifter::testing
