// VBA projects built record by record as MS-OVBA lays them out, for tests
// and benchmarks that need projects no writer makes: a dir stream with the
// chosen records, module streams holding compressed sources behind a cache,
// the PROJECT stream, all placed in a Word or Excel compound file.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "olefile/olefile.h"
#include "tests/cfb_builder.h"

namespace sifter::testing {

using common::Bytes;

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Rec {
  Bytes b;
  Rec& u16(uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
    return *this;
  }
  Rec& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  Rec& raw(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Rec& block(const std::string& s) { return u32(uint32_t(s.size())).raw(s); }
};

struct DirModule {
  std::string name;
  bool streamName = true;
  uint32_t offset = 0;
};

struct DirOptions {
  uint32_t sysKind = 1;
  bool compat = false;
  std::string projectName = "P";
  std::string help1, help2;
  std::string docUnicode;
  uint16_t codePage = 1252;
  std::vector<uint16_t> extraReferenceIds;
  std::vector<DirModule> modules;
  // The module count beyond the modules written.
  uint16_t extraModuleCount = 0;
  // The records of each module in MS-OVBA's order, or with its text offset,
  // or its type, before its stream name.
  enum class Order { Standard, OffsetFirst, TypeFirst } order = Order::Standard;
  // Bytes cut from the end of the stream.
  size_t cutEnd = 0;
  // Every module record MS-OVBA requires (unicode name, doc string, help
  // context), as Office writes them; ClamAV's reader wants them.
  bool fullModuleRecords = false;
};

inline Bytes DirStream(const DirOptions& o) {
  Rec r;
  r.u16(0x0001).u32(4).u32(o.sysKind);
  if (o.compat) r.u16(0x004A).u32(4).u32(0x72);
  r.u16(0x0002).u32(4).u32(0x409);
  r.u16(0x0014).u32(4).u32(0x409);
  r.u16(0x0003).u32(2).u16(o.codePage);
  r.u16(0x0004).block(o.projectName);
  r.u16(0x0005).block("").u16(0x0040).block(o.docUnicode);
  r.u16(0x0006).block(o.help1).u16(0x003D).block(o.help2);
  r.u16(0x0007).u32(4).u32(0);
  r.u16(0x0008).u32(4).u32(0);
  r.u16(0x0009).u32(4).u32(1).u16(2);
  r.u16(0x000C).block("").u16(0x003C).block("");
  r.u16(0x0016).block("stdole").u16(0x003E).block(std::string("s\0t\0d\0o\0l\0e\0", 12));
  const std::string libid = "*\\G{00020430-0000-0000-C000-000000000046}#2.0#0#stdole2.tlb#OLE Automation";
  r.u16(0x000D).u32(uint32_t(libid.size() + 10)).block(libid).u32(0).u16(0);
  for (uint16_t id : o.extraReferenceIds) r.u16(id).u32(0);
  r.u16(0x000F).u32(2).u16(uint16_t(o.modules.size() + o.extraModuleCount)).u16(0x0013).u32(2).u16(0xFFFF);
  for (const DirModule& m : o.modules) {
    r.u16(0x0019).block(m.name);
    if (o.order == DirOptions::Order::OffsetFirst) r.u16(0x0031).u32(4).u32(m.offset);
    if (o.order == DirOptions::Order::TypeFirst) r.u16(0x0021).u32(0);
    if (o.fullModuleRecords) r.u16(0x0047).block(common::AsString(common::View(common::EncodeUTF16LE(m.name))));
    if (m.streamName) {
      if (o.fullModuleRecords)
        r.u16(0x001A).block(m.name).u16(0x0032).block(common::AsString(common::View(common::EncodeUTF16LE(m.name))));
      else
        r.u16(0x001A).block(m.name).u16(0x0032).block("");
    }
    if (o.fullModuleRecords) r.u16(0x001C).block("").u16(0x0048).block("");
    if (o.order != DirOptions::Order::OffsetFirst) r.u16(0x0031).u32(4).u32(m.offset);
    if (o.fullModuleRecords) r.u16(0x001E).u32(4).u32(0);
    r.u16(0x002C).u32(2).u16(0xFFFF);
    if (o.order != DirOptions::Order::TypeFirst) r.u16(0x0021).u32(0);
    r.u16(0x002B).u32(0);
  }
  r.u16(0x0010).u32(0);
  r.b.resize(r.b.size() - std::min(o.cutEnd, r.b.size()));
  return r.b;
}

inline std::string ProjectText(const std::string& body) { return "ID=\"{1}\"\r\n" + body + "Name=\"P\"\r\n\r\n[Workspace]\r\n"; }

// A Word document holding one project with the given modules (name and
// source) and PROJECT text.
inline Bytes BuildProject(const DirOptions& dir, const std::vector<std::pair<std::string, std::string>>& sources,
                   const std::string& project) {
  std::vector<CfbNode> vba = {CfbNode::Stream("dir", olefile::CompressStream(DirStream(dir)))};
  for (const auto& [name, text] : sources) {
    Bytes stream(16, 0xCC);  // a cache before the source
    Bytes c = olefile::CompressStream(common::View(text));
    stream.insert(stream.end(), c.begin(), c.end());
    vba.push_back(CfbNode::Stream(name, stream));
  }
  return testing::BuildCfb(CfbNode::Storage("", {
      CfbNode::Stream("WordDocument", Bytes(600, 1)),
      CfbNode::Storage("Macros", {CfbNode::Storage("VBA", std::move(vba)), CfbNode::Stream("PROJECT", ToBytes(project))})}));
}

// The storage "VBA" and the stream "PROJECT" of a project, to be placed in
// a document's storage.
inline std::vector<CfbNode> VbaProjectNodes(const DirOptions& dir,
                                            const std::vector<std::pair<std::string, std::string>>& sources,
                                            const std::string& project) {
  // _VBA_PROJECT: reserved 0x61CC, version 0xFFFF (no performance cache to trust).
  std::vector<CfbNode> vba = {CfbNode::Stream("dir", olefile::CompressStream(DirStream(dir))),
                              CfbNode::Stream("_VBA_PROJECT", Bytes{0xCC, 0x61, 0xFF, 0xFF, 0x00, 0x00, 0x00})};
  for (const auto& [name, text] : sources) {
    Bytes stream(16, 0xCC);
    Bytes c = olefile::CompressStream(common::View(text));
    stream.insert(stream.end(), c.begin(), c.end());
    vba.push_back(CfbNode::Stream(name, stream));
  }
  return {CfbNode::Storage("VBA", std::move(vba)), CfbNode::Stream("PROJECT", ToBytes(project))};
}

// One project of modules (name, source, in bytes of the code page): the dir
// stream and PROJECT text are made to fit.
inline std::vector<CfbNode> SimpleVbaProject(const std::vector<std::pair<std::string, std::string>>& sources,
                                             uint16_t codePage = 1252) {
  DirOptions dir;
  dir.fullModuleRecords = true;
  dir.codePage = codePage;
  std::string body;
  for (const auto& [name, text] : sources) {
    dir.modules.push_back({name, true, 16});  // the source follows the 16-byte cache
    body += "Module=" + name + "\r\n";
  }
  return VbaProjectNodes(dir, sources, ProjectText(body));
}

// The streams of a compound file as a tree for the builder, with `extra`
// added to the root; an empty root when the file does not parse.
inline CfbNode TreeOf(Bytes file, std::vector<CfbNode> extra) {
  auto ole = olefile::NewOLEFile(std::span<uint8_t>(file), nullptr, int64_t(file.size()), false);
  CfbNode root = CfbNode::Storage("Root Entry", {});
  if (!ole.ok()) return root;
  for (const olefile::DirectoryRef& e : ole->Directory) {
    if (e->Header.ObjectType != olefile::kDirStream || e->Depth < 2) continue;
    const std::vector<std::string> tree = ole->PathNames(*e);
    CfbNode* at = &root;
    for (size_t i = 1; i + 1 < tree.size(); ++i) {
      CfbNode* next = nullptr;
      for (CfbNode& c : at->children)
        if (c.storage && c.name == tree[i]) next = &c;
      if (!next) {
        at->children.push_back(CfbNode::Storage(tree[i], {}));
        next = &at->children.back();
      }
      at = next;
    }
    at->children.push_back(CfbNode::Stream(std::string(e->Name), ole->GetStream(e->Index).value_or(Bytes())));
  }
  for (CfbNode& n : extra) root.children.push_back(std::move(n));
  return root;
}

// A compound file built from a tree, with the root's class id of the kind.
inline Bytes BuildWithClsid(const CfbNode& root, const std::string& clsidHex) {
  CfbLayout lay;
  Bytes file = BuildCfb(root, {}, &lay);
  for (size_t i = 0; i < 16; ++i)
    file[size_t(lay.EntryOffset(0)) + 80 + i] = uint8_t(std::stoi(clsidHex.substr(2 * i, 2), nullptr, 16));
  return file;
}
// CLSID_WordDocument and CLSID_Excel_Sheet8 in their stored byte order.
inline constexpr const char* kWordClsid = "0609020000000000c000000000000046";
inline constexpr const char* kExcelClsid = "1008020000000000c000000000000046";

}  // namespace sifter::testing
