// Compound files whose structure costs a reader far more than their size
// suggests, made as an attacker would make them, for the tests that pin what
// the reader still finds in them and for the benchmark that measures them:
//   - many VBA projects whose dir streams hold 65,535 module records that
//     all name one stream, in a .doc and, nested deep under CJK names, in a
//     .docm's vbaProject.bin;
//   - a long chain of storages with thousands of streams at its bottom, in a
//     .doc and inside the VBA storage of a .docm's vbaProject.bin;
//   - a vbaProject.bin of 120,000 directory entries;
//   - one large module stream that 65,535 module records name;
//   - module sources that fill the extraction's budget with comment lines
//     before the dropper's code (in modules of their own, or in its own
//     module between the auto-run procedure and its payload);
//   - harmless projects whose modules all name one large stream, before the
//     dropper's project;
//   - module streams that start at the sectors of one large stream, before
//     the dropper's module;
//   - projects that each lie at the bottom of a chain of storages deeper
//     than the reader follows the directory.
// Each carries the dropper source, so its plain version is detected.
// Nothing here depends on the test framework.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "olefile/olefile.h"
#include "tests/cfb_builder.h"
#include "tests/hostile_builder.h"
#include "tests/vba_builder.h"

namespace sifter::testing {

// A compressed container (MS-OVBA 2.4.1) made in one pass, each copy token
// taken from the last place its next three bytes occurred in the chunk: far
// quicker than the engine's exhaustive compressor on megabytes of records,
// and as valid.
inline Bytes FastCompress(common::ByteView in) {
  Bytes out{0x01};
  std::vector<int32_t> last(1 << 16, -1);
  auto hash = [&](size_t p) { return (uint32_t(in[p]) * 251u + uint32_t(in[p + 1]) * 13u + in[p + 2]) & 0xFFFFu; };
  for (size_t start = 0; start < in.size(); start += 4096) {
    const size_t end = std::min(in.size(), start + 4096);
    Bytes chunk;
    size_t pos = start;
    while (pos < end) {
      const size_t flagAt = chunk.size();
      chunk.push_back(0);
      for (int bit = 0; bit < 8 && pos < end; ++bit) {
        size_t length = 0, offset = 0;
        const olefile::COPYTOKENHELP help = olefile::copytoken_help(int64_t(pos - start));
        // Places before the chunk are another chunk's: not to be copied.
        if (pos + 3 <= end && last[hash(pos)] >= int32_t(start)) {
          const size_t from = size_t(last[hash(pos)]);
          const size_t most = std::min(size_t(help.MaximumLength), end - pos);
          while (length < most && in[from + length] == in[pos + length]) ++length;
          offset = pos - from;
          if (length < 3) length = 0;
        }
        if (length) {
          const uint16_t token = uint16_t(((offset - 1) << (16 - help.BitCount)) | (length - 3));
          chunk.push_back(uint8_t(token));
          chunk.push_back(uint8_t(token >> 8));
          chunk[flagAt] = uint8_t(chunk[flagAt] | (1u << bit));
        } else {
          chunk.push_back(in[pos]);
          length = 1;
        }
        for (size_t k = pos; k < pos + length; ++k)
          if (k + 3 <= end) last[hash(k)] = int32_t(k);
        pos += length;
      }
    }
    if (chunk.size() > 4096) {
      // Only a whole chunk can be stored raw; the records here never come
      // close to that.
      chunk.assign(in.begin() + int64_t(start), in.begin() + int64_t(end));
      out.push_back(0xFF);
      out.push_back(0x3F);
    } else {
      const uint16_t header = uint16_t(0xB000 | (chunk.size() - 1));
      out.push_back(uint8_t(header));
      out.push_back(uint8_t(header >> 8));
    }
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

// A name of `units` CJK characters (each one UTF-16 unit), the last one
// varied by `n`.
inline std::string CjkName(size_t n, size_t units = 31) {
  std::string s;
  for (size_t i = 0; i < units; ++i) common::AppendUTF8(s, uint32_t(0x6587 + (i + 1 == units ? n % 400 : i % 7)));
  return s;
}

// The uncompressed dir stream of a project of `records` module records that
// all name the stream "Module1", its source after the 16-byte cache. A
// short record holds the module's name alone (15 bytes: the stream is then
// found by that name, its source at offset 0).
inline Bytes ManyRecordDir(size_t records, bool shortRecords = false) {
  DirOptions dir;
  if (!shortRecords) {
    dir.modules.assign(records, DirModule{"Module1", true, 16});
    return DirStream(dir);
  }
  Bytes out = DirStream(dir);
  // The module count sits 16 bytes before the end; the records go before
  // the closing 6 bytes.
  common::PutLE16(&out[out.size() - 16], uint16_t(records));
  Rec r;
  for (size_t i = 0; i < records; ++i) r.u16(0x0019).block("Module1").u16(0xFFFF);
  out.insert(out.end() - 6, r.b.begin(), r.b.end());
  return out;
}

// A project whose dir stream is the given container and whose one module
// stream "Module1" is `module`.
inline std::vector<CfbNode> ProjectWithDir(Bytes dirContainer, Bytes module) {
  return {CfbNode::Storage("VBA", {CfbNode::Stream("dir", std::move(dirContainer)),
                                   CfbNode::Stream("_VBA_PROJECT", Bytes{0xCC, 0x61, 0xFF, 0xFF, 0x00, 0x00, 0x00}),
                                   CfbNode::Stream("Module1", std::move(module))}),
          CfbNode::Stream("PROJECT", ToBytes(ProjectText("Module=Module1\r\n")))};
}

// Entry `to` made to hold the same stream as entry `from` (its first sector
// and size): the two then share their sectors.
inline void ShareStream(Bytes& file, const CfbLayout& lay, const std::string& from, const std::string& to) {
  const uint8_t* src = &file[size_t(lay.EntryOffset(lay.entry.at(from)))];
  uint8_t* dst = &file[size_t(lay.EntryOffset(lay.entry.at(to)))];
  common::PutLE32(dst + 116, common::LE32(src + 116));
  common::PutLE32(dst + 120, common::LE32(src + 120));
}

// A Word document of `projects` projects (Macros, then storages _0000001...
// at the root), each with a dir stream of `records` module records that all
// name its Module1, which holds the dropper. The dir streams share the first
// project's sectors, as a hand-made file can, so the document stays small.
inline Bytes ManyRecordProjectsDocument(size_t projects, size_t records, bool shortRecords = false) {
  const Bytes dir = FastCompress(common::View(ManyRecordDir(records, shortRecords)));
  const Bytes source = olefile::CompressStream(common::View(DropperSource()));
  const Bytes module = shortRecords ? source : ModuleStream(source);
  std::vector<CfbNode> kids = {CfbNode::Stream("WordDocument", WordDocumentStream(4096))};
  std::vector<std::string> holders;
  for (size_t p = 0; p < projects; ++p) {
    char name[24];
    std::snprintf(name, sizeof name, "_%07zu", p);
    const std::string holder = p == 0 ? std::string("Macros") : std::string(name);
    holders.push_back(holder);
    kids.push_back(CfbNode::Storage(holder, ProjectWithDir(p == 0 ? dir : Bytes{0x01}, module)));
  }
  CfbLayout lay;
  Bytes file = BuildCfb(CfbNode::Storage("Root Entry", std::move(kids)), {}, &lay);
  for (size_t p = 1; p < holders.size(); ++p) ShareStream(file, lay, holders[0] + "/VBA/dir", holders[p] + "/VBA/dir");
  return file;
}

// The projects of a vbaProject.bin, each `depth` storages deep under CJK
// names of 31 characters, each with a dir stream of `records` module
// records that all name its Module1, which holds the dropper.
inline Bytes DeepManyRecordProjectBin(size_t projects, size_t depth, size_t records) {
  const Bytes dir = FastCompress(common::View(ManyRecordDir(records)));
  const Bytes module = ModuleStream(olefile::CompressStream(common::View(DropperSource())));
  std::vector<CfbNode> kids;
  for (size_t p = 0; p < projects; ++p) {
    CfbNode node = CfbNode::Storage(CjkName(depth), ProjectWithDir(dir, module));
    for (size_t level = depth - 1; level > 0; --level) node = CfbNode::Storage(CjkName(level), {std::move(node)});
    node.name = CjkName(1000 + p);  // siblings at the root need names of their own
    kids.push_back(std::move(node));
  }
  return BuildCfb(CfbNode::Storage("Root Entry", std::move(kids)));
}

// A Word macro package whose vbaProject.bin is the given compound file.
inline Bytes MacroPackageOf(const Bytes& vbaProjectBin) {
  std::vector<ZipPart> parts = WordMacroPackageParts(DropperSource());
  for (ZipPart& p : parts)
    if (p.name == "word/vbaProject.bin") p.data = vbaProjectBin;
  return BuildZip(parts).bytes;
}

// A chain of `levels` storages (names of `nameUnits` characters: ASCII, or
// CJK, three bytes of UTF-8 each) whose last one holds `streams` empty
// streams.
inline CfbNode StorageChain(size_t levels, size_t streams, size_t nameUnits = 8, bool cjk = false) {
  auto name = [&](const char* prefix, size_t n) {
    if (cjk) return CjkName(n, nameUnits);
    std::string s = prefix + std::to_string(n);
    if (s.size() < nameUnits) s.insert(1, nameUnits - s.size(), 'x');
    return s;
  };
  std::vector<CfbNode> bottom;
  bottom.reserve(streams);
  for (size_t i = 0; i < streams; ++i) {
    // CJK names of one length are told apart by their last two units.
    std::string n = name("s", i);
    if (cjk) {
      n = CjkName(i / 400, nameUnits - 1);
      common::AppendUTF8(n, uint32_t(0x4E00 + i % 400));
    }
    bottom.push_back(CfbNode::Stream(std::move(n), {}));
  }
  CfbNode node = CfbNode::Storage(name("L", levels), std::move(bottom));
  for (size_t level = levels - 1; level > 0; --level) node = CfbNode::Storage(name("L", level), {std::move(node)});
  return node;
}

// A Word document with the dropper project in Macros beside a chain of
// `levels` storages whose last one holds `streams` empty streams (see
// StorageChain).
inline Bytes StorageChainDocument(size_t levels, size_t streams, size_t nameUnits = 8, bool cjk = false) {
  return BuildCfb(CfbNode::Storage("Root Entry", {CfbNode::Stream("WordDocument", WordDocumentStream(4096)),
                                                  CfbNode::Storage("Macros", SimpleVbaProject({{"Module1", DropperSource()}})),
                                                  StorageChain(levels, streams, nameUnits, cjk)}));
}

// A vbaProject.bin holding the dropper project at its root and, inside its
// VBA storage, a chain of `levels` storages of CJK names of 31 characters
// whose last one holds `streams` empty streams: deep and wide.
inline Bytes DeepWideProjectBin(size_t levels, size_t streams) {
  std::vector<CfbNode> project = SimpleVbaProject({{"Module1", DropperSource()}});
  project[0].children.push_back(StorageChain(levels, streams, 31, true));
  return BuildCfb(CfbNode::Storage("Root Entry", std::move(project)));
}

// A vbaProject.bin holding the dropper project at its root and `entries`
// more directory entries: empty streams in the project's VBA storage.
inline Bytes WideProjectBin(size_t entries) {
  std::vector<CfbNode> project = SimpleVbaProject({{"Module1", DropperSource()}});
  for (size_t i = 0; i < entries; ++i) project[0].children.push_back(CfbNode::Stream("m" + std::to_string(i), {}));
  return BuildCfb(CfbNode::Storage("Root Entry", std::move(project)));
}

// A Word document whose one project names its Module1 in `records` module
// records; Module1 holds the dropper followed by `padding` bytes of zeros,
// which decompress as raw chunks.
inline Bytes LargeSharedModuleDocument(size_t records, size_t padding) {
  const Bytes dir = FastCompress(common::View(ManyRecordDir(records)));
  Bytes module = ModuleStream(olefile::CompressStream(common::View(DropperSource())));
  module.resize(module.size() + padding, 0);
  return BuildCfb(CfbNode::Storage("Root Entry", {CfbNode::Stream("WordDocument", WordDocumentStream(4096)),
                                                  CfbNode::Storage("Macros", ProjectWithDir(dir, std::move(module)))}));
}

// A Word document whose one project names its harmless Module1 in
// `records` module records (at most 65,534: the count is 16 bits) and then
// its Module2, which holds the dropper.
inline Bytes DropperAfterManyRecordsDocument(size_t records) {
  DirOptions dir;
  dir.modules.assign(records, DirModule{"Module1", true, 16});
  dir.modules.push_back(DirModule{"Module2", true, 16});
  const Bytes container = FastCompress(common::View(DirStream(dir)));
  std::vector<CfbNode> project = ProjectWithDir(container, ModuleStream(olefile::CompressStream(common::View(OrdinarySource()))));
  project[0].children.push_back(CfbNode::Stream("Module2", ModuleStream(olefile::CompressStream(common::View(DropperSource())))));
  project[1].data = ToBytes(ProjectText("Module=Module1\r\nModule=Module2\r\n"));
  return BuildCfb(CfbNode::Storage("Root Entry", {CfbNode::Stream("WordDocument", WordDocumentStream(4096)),
                                                  CfbNode::Storage("Macros", std::move(project))}));
}

// Comment lines of `lineBytes` bytes each (CR LF included), `bytes` of them
// in all. Lines of 16 bytes compress some 600:1 (a copy token covers a
// whole chunk), as no real source does: the smallest file that fills a
// budget. Lines of 64 bytes compress some 11:1, as the comments of a
// commented-out listing do.
inline std::string CommentLines(size_t bytes, size_t lineBytes) {
  std::string line = "' " + std::string(lineBytes - 4, 'c') + "\r\n";
  for (size_t i = 2; i + 2 < line.size(); i += 9) line[i] = ' ';
  std::string out;
  out.reserve(bytes + line.size());
  while (out.size() < bytes) out += line;
  return out;
}

// A compound file holding one project (package false: a Word document's, in
// Macros, beside a WordDocument stream of `wordBytes`; true: a
// vbaProject.bin's, at its root) of the modules (name, source) given, each
// compressed in one pass (FastCompress: sources here run to megabytes).
inline Bytes CompressedModulesFile(const std::vector<std::pair<std::string, std::string>>& modules, bool package,
                                   size_t wordBytes = 4096) {
  std::vector<std::pair<std::string, Bytes>> streams;
  std::map<std::string, Bytes> made;  // one compression per distinct source
  for (const auto& [name, source] : modules) {
    auto it = made.find(source);
    if (it == made.end()) it = made.emplace(source, ModuleStream(FastCompress(common::View(source)))).first;
    streams.push_back({name, it->second});
  }
  std::vector<CfbNode> project = ProjectOfStreams(std::move(streams));
  if (package) return BuildCfb(CfbNode::Storage("Root Entry", std::move(project)));
  return BuildCfb(CfbNode::Storage("Root Entry", {CfbNode::Stream("WordDocument", WordDocumentStream(wordBytes)),
                                                  CfbNode::Storage("Macros", std::move(project))}));
}

// `modules` modules of `bytesEach` of comment lines, then one more holding
// the dropper (or, dropperFirst, the dropper's module before them).
inline Bytes CommentModulesBeforeDropper(size_t modules, size_t bytesEach, size_t lineBytes, bool package,
                                         size_t wordBytes = 4096, bool dropperFirst = false) {
  std::vector<std::pair<std::string, std::string>> sources;
  const std::string comments = CommentLines(bytesEach, lineBytes);
  for (size_t i = 1; i <= modules; ++i) sources.push_back({"Module" + std::to_string(i), comments});
  const std::string name = "Module" + std::to_string(modules + 1);
  std::string dropper = DropperSource();
  dropper.replace(dropper.find("Module1"), 7, name);
  sources.insert(dropperFirst ? sources.begin() : sources.end(), {name, dropper});
  return CompressedModulesFile(sources, package, wordBytes);
}

// The dropper's own module with `commentBytes` of comment lines between the
// procedure that Word runs and the program it starts.
inline std::string AutoOpenBehindCommentsSource(size_t commentBytes, size_t lineBytes) {
  return "Attribute VB_Name = \"Module1\"\r\nSub AutoOpen()\r\n" + CommentLines(commentBytes, lineBytes) +
         "    Shell \"cmd.exe /c calc\"\r\nEnd Sub\r\n";
}

// A Word document (or a vbaProject.bin) of `harmless` projects (storages A1,
// A2, ... at the root, which the directory lists before Macros) whose one
// module each names one stream of `streamBytes`: a performance cache, then
// a harmless source at the end. The stream is held once; the entries of the
// other projects share its sectors. Then the dropper's project, in Macros.
inline Bytes SharedStreamProjectsFile(size_t harmless, size_t streamBytes, bool package) {
  const Bytes source = olefile::CompressStream(common::View(std::string(
      "Attribute VB_Name = \"Module1\"\r\nSub Totals()\r\n    Range(\"A1\").Value = 42\r\nEnd Sub\r\n")));
  Bytes stream(streamBytes, 0xCC);
  std::copy(source.begin(), source.end(), stream.end() - int64_t(source.size()));
  DirOptions dir;
  dir.fullModuleRecords = true;
  dir.modules = {DirModule{"Module1", true, uint32_t(streamBytes - source.size())}};
  const Bytes dirContainer = olefile::CompressStream(DirStream(dir));
  std::vector<CfbNode> kids;
  if (!package) kids.push_back(CfbNode::Stream("WordDocument", WordDocumentStream(4096)));
  std::vector<std::string> holders;
  for (size_t p = 0; p < harmless; ++p) {
    holders.push_back("A" + std::to_string(p + 1));
    // The first holds the stream; the others' module stream is a stand-in
    // made to name its sectors.
    const Bytes own = p == 0 ? stream : Bytes(4096, 0xCC);
    kids.push_back(CfbNode::Storage(
        holders.back(),
        {CfbNode::Storage("VBA", {CfbNode::Stream("dir", dirContainer),
                                  CfbNode::Stream("_VBA_PROJECT", Bytes{0xCC, 0x61, 0xFF, 0xFF, 0x00, 0x00, 0x00}),
                                  CfbNode::Stream("Module1", own)}),
         CfbNode::Stream("PROJECT", ToBytes(ProjectText("Module=Module1\r\n")))}));
  }
  kids.push_back(CfbNode::Storage("Macros", SimpleVbaProject({{"Module1", DropperSource()}})));
  CfbLayout lay;
  Bytes file = BuildCfb(CfbNode::Storage("Root Entry", std::move(kids)), {}, &lay);
  for (size_t p = 1; p < holders.size(); ++p) ShareStream(file, lay, holders[0] + "/VBA/Module1", holders[p] + "/VBA/Module1");
  return file;
}

// A Word document whose project names `modules` module streams made to
// start each at another sector of one stream of `streamBytes` (so that each
// is another read of about that size), then the dropper's module: what the
// extraction reads of VBA streams runs out before it comes. The stream is
// of zeros, which read from any of its sectors are a container of raw
// chunks (a module source a clean zeroed), so that each module is read.
inline Bytes OverlappingChainsDocument(size_t modules, size_t streamBytes) {
  std::vector<std::pair<std::string, Bytes>> streams;
  for (size_t i = 1; i <= modules; ++i) streams.push_back({"Module" + std::to_string(i), Bytes(8192, 0xCC)});
  const std::string name = "Module" + std::to_string(modules + 1);
  std::string dropper = DropperSource();
  dropper.replace(dropper.find("Module1"), 7, name);
  streams.push_back({name, ModuleStream(FastCompress(common::View(dropper)))});
  CfbLayout lay;
  Bytes file = BuildCfb(CfbNode::Storage("Root Entry", {CfbNode::Stream("WordDocument", WordDocumentStream(4096)),
                                                        CfbNode::Stream("Filler", Bytes(streamBytes, 0)),
                                                        CfbNode::Storage("Macros", ProjectOfStreams(std::move(streams)))}),
                        {}, &lay);
  const std::vector<uint32_t>& chain = lay.chain.at("Filler");
  for (size_t i = 1; i <= modules; ++i) {
    uint8_t* e = &file[size_t(lay.EntryOffset(lay.entry.at("Macros/VBA/Module" + std::to_string(i))))];
    common::PutLE32(e + 116, chain[i]);
    common::PutLE32(e + 120, uint32_t(streamBytes - i * size_t(lay.sectorSize)));
  }
  return file;
}

// A compound file (package false: a Word document, each project in a
// storage Macros as an embedded document's is; true: a vbaProject.bin, each
// project's storages at the bottom of its chain) with one project of one
// module for each source, in order, each at the bottom of a chain of
// `levels` storages of its own (A1, A2, ...; B1, B2, ...). Past 30 levels in
// a Word document (31 in a vbaProject.bin) the projects' VBA storages lie
// deeper than the reader follows the directory.
inline Bytes DeepProjectsFile(const std::vector<std::string>& sources, size_t levels, bool package) {
  std::vector<CfbNode> kids;
  if (!package) kids.push_back(CfbNode::Stream("WordDocument", WordDocumentStream(4096)));
  for (size_t p = 0; p < sources.size(); ++p) {
    const std::string tag(1, char('A' + p));
    std::vector<CfbNode> project = SimpleVbaProject({{"Module1", sources[p]}});
    CfbNode node = package ? CfbNode::Storage(tag + std::to_string(levels), std::move(project))
                           : CfbNode::Storage(tag + std::to_string(levels), {CfbNode::Storage("Macros", std::move(project))});
    for (size_t level = levels - 1; level > 0; --level) node = CfbNode::Storage(tag + std::to_string(level), {std::move(node)});
    kids.push_back(std::move(node));
  }
  return BuildCfb(CfbNode::Storage("Root Entry", std::move(kids)));
}

// The dropper's procedure, as the last of a module's procedures.
inline std::string DropperProcedure() {
  const std::string dropper = DropperSource();
  return dropper.substr(dropper.find("\r\n") + 2);
}

// Sources of about `bytes` that cost a reading of their names or bytes
// dearly, and their ordinary twins of the same size, each with the
// dropper's procedure last:
//   - ControlEventHeads: distinct procedure heads of a control's events
//     (Sub Frame1_E00000001(x) ... End Sub), every one a name the facts of
//     the code hold and an event of the control Frame1 on the document;
//   - OrdinaryProcedures: procedures of a few statements each, as
//     OrdinarySource has them, as many bytes;
//   - RefusedBytes: a comment line of bytes that the project's code page
//     refuses, one after the other or each after a byte that begins a
//     character (under 932 a lead byte before a space, under 65000 a "+"),
//     as many bytes.
enum class CostlySource { ControlEventHeads, OrdinaryProcedures, RefusedBytes };
inline std::string CostlySourceText(CostlySource kind, size_t bytes, uint16_t codePage = 1252) {
  std::string code = "Attribute VB_Name = \"ThisDocument\"\r\n";
  char line[96];
  for (size_t i = 0; code.size() < bytes; ++i) {
    switch (kind) {
      case CostlySource::ControlEventHeads:
        std::snprintf(line, sizeof line, "Sub Frame1_E%09zu(x)\r\nEnd Sub\r\n", i);
        code += line;
        break;
      case CostlySource::OrdinaryProcedures:
        std::snprintf(line, sizeof line, "Sub Total%zu()\r\n    Range(\"A%zu\").Value = ", i, i % 1000 + 1);
        code += line;
        code += "WorksheetFunction.Sum(Range(\"B1:B9\"))\r\nEnd Sub\r\n";
        break;
      case CostlySource::RefusedBytes: {
        std::string text = "' ";
        // 0x80 is none of UTF-7's; under 932 a lead byte without its trail.
        const char* refused = codePage == 65000 ? "+\x80" : codePage == 932 ? "\x81 " : "\x80";
        while (text.size() < 4000) text += refused;
        code += text + "\r\n";
        break;
      }
    }
  }
  return code + DropperProcedure();
}

// A Word document of one module of `code` (bytes of the code page) with
// the control Frame1 in its ObjectPool, as Word keeps a control: the
// module ThisDocument, compressed in one pass.
// Its text stream holds `wordBytes`, so that a file may be large enough to
// warrant reading all of a large source.
inline Bytes CostlySourceDocument(const std::string& code, uint16_t codePage = 1252, size_t wordBytes = 4096) {
  Bytes name = common::EncodeUTF16LE("Frame1");
  name.insert(name.end(), {0, 0});
  std::vector<std::pair<std::string, Bytes>> modules = {{"ThisDocument", ModuleStream(FastCompress(common::View(code)))}};
  return BuildCfb(CfbNode::Storage(
      "Root Entry",
      {CfbNode::Stream("WordDocument", WordDocumentStream(wordBytes)),
       CfbNode::Storage("Macros", ProjectOfStreams(std::move(modules), codePage)),
       CfbNode::Storage("ObjectPool", {CfbNode::Storage("_1000", {CfbNode::Stream(std::string("\x03") + "OCXNAME", name),
                                                                  CfbNode::Stream("contents", Bytes(64, 0))})})}));
}


}  // namespace sifter::testing
