// VBA extraction as the OLE2 scanner runs it (the head of the file in
// memory, the rest read by position): many small documents, one document
// with a 50 MB stream beside its project, and one module with a large source.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "bench/bench.h"
#include "fileio/fileio.h"
#include "olefile/olefile.h"
#include "tests/cfb_builder.h"
#include "tests/vba_builder.h"

namespace {

using namespace sifter;
using namespace sifter::olefile;
using sifter::bench::Report;

constexpr double kMiB = 1024.0 * 1024.0;

std::string Fixture(const std::string& name) {
  return std::string(QUILLON_SOURCE_DIR) + "/sifter/olefile/testdata/" + name;
}

Bytes ReadAll(const std::string& path) {
  auto r = common::ReadWholeFile(path, int64_t(1) << 32);
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), r.errorText().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

struct Extracted {
  size_t modules = 0;
  size_t codeBytes = 0;
  size_t fatBytes = 0;
};

// Parse, extract and merge, as the scanner does for one file.
Extracted ExtractFromFile(const std::string& path) {
  Extracted out;
  auto file = common::File::Open(path);
  if (!file) return out;
  const int64_t size = *(*file)->Size();
  Bytes head(size_t(std::min<int64_t>(size, 4096)));
  (void)(*file)->ReadAt(0, head.data(), head.size());
  auto model = NewOLEFile(head, file->get(), size, false);
  if (!model) return out;
  out.fatBytes = model->FAT.size() * 4 + model->MiniFAT.size() * 4;
  auto map = ExtractAllVBAMacros(*model, true);
  if (!map) return out;
  for (const auto& [p, project] : *map) {
    out.modules += project.VBAModules.size();
    out.codeBytes += MergeMacrosCode(project.VBAModules).size();
  }
  return out;
}

// The storage at `path` of a parsed file as a tree for the builder.
testing::CfbNode Subtree(const OLEFILE& m, const DIRECTORY& storage) {
  testing::CfbNode node = testing::CfbNode::Storage(std::string(storage.Name), {});
  for (const DirectoryRef& e : m.Directory) {
    if (e->Parent != storage.Index) continue;
    if (e->Header.ObjectType == kDirStorage)
      node.children.push_back(Subtree(m, *e));
    else if (e->Header.ObjectType == kDirStream)
      node.children.push_back(testing::CfbNode::Stream(std::string(e->Name), m.GetStream(e->Index).value_or(Bytes())));
  }
  return node;
}

// The Word fixture's project, to put into larger documents.
testing::CfbNode FixtureProject() {
  Bytes bytes = ReadAll(Fixture("vba_word_cp1252.doc"));
  auto m = NewOLEFile(bytes, nullptr, int64_t(bytes.size()), false);
  auto macros = m->findDirectoryByPath("Macros", "/Root Entry", kDirStorage);
  return Subtree(*m, *macros);
}


}  // namespace

QUILLON_BENCH(olefile_vba_small_documents,
              "VBA extraction from small Word documents, documents per second") {
  const char* names[] = {"vba_word_cp1252.doc", "vba_excel_cp936.xls", "vba_embedded.doc", "vba_rawchunk.doc"};
  std::vector<std::string> paths;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = names[i % 4];
    std::string to = bench::ScratchDir() + "/" + std::to_string(i) + "_" + name;
    Bytes bytes = ReadAll(Fixture(name));
    (void)common::WriteWholeFile(to, common::View(bytes));
    paths.push_back(to);
  }
  size_t modules = 0;
  const double secs = bench::Seconds([&] {
    for (const std::string& p : paths) modules += ExtractFromFile(p).modules;
  });
  Report("documents", double(paths.size()), "files");
  Report("modules extracted", double(modules), "modules");
  Report("extraction", double(paths.size()) / secs, "files/s");
  Report("peak memory", bench::PeakRssMiB(), "MiB");
}

QUILLON_BENCH(olefile_vba_large_stream,
              "VBA extraction beside a 50 MB stream: the peak memory the stream adds") {
  const std::string path = bench::ScratchDir() + "/large_stream.doc";
  bench::WriteInChild(path, [] {
    Bytes word(50u << 20);
    for (size_t i = 0; i < word.size(); i += 512) word[i] = uint8_t(i >> 9);
    return testing::BuildCfb(testing::CfbNode::Storage("", {testing::CfbNode::Stream("WordDocument", std::move(word)),
                                                            FixtureProject()}));
  });
  const double before = bench::PeakRssMiB();
  Extracted e;
  const double secs = bench::Seconds([&] { e = ExtractFromFile(path); });
  auto size = common::File::Open(path);
  const double mb = double(*(*size)->Size()) / kMiB;
  Report("file size", mb, "MiB");
  Report("modules extracted", double(e.modules), "modules");
  Report("extraction", mb / secs, "MB/s");
  Report("allocation tables held", double(e.fatBytes) / kMiB, "MiB");
  Report("peak memory before extraction", before, "MiB");
  Report("peak memory after extraction", bench::PeakRssMiB(), "MiB");
}

QUILLON_BENCH(olefile_vba_large_module,
              "VBA extraction of a module of some 24 MB of source in a file under 2 MB") {
  // Module1's source made of 6000 compressed chunks of code lines: about
  // 24 MB of source in a file under 2 MB.
  std::string text;
  for (int i = 0; text.size() < 4096; ++i) text += "    total = total + " + std::to_string(1000 + i % 9000) + " ' add\r\n";
  text.resize(4096);
  Bytes chunk = CompressStream(common::View(text));
  chunk.erase(chunk.begin());
  Bytes container = {0x01};
  for (int i = 0; i < 6000; ++i) container.insert(container.end(), chunk.begin(), chunk.end());
  testing::CfbNode project = FixtureProject();
  for (auto& storage : project.children) {
    if (storage.name != "VBA") continue;
    for (auto& s : storage.children) {
      if (s.name != "Module1") continue;
      Bytes stream(0x130, 0xCC);  // the fixture's dir stream places the source at 0x130
      stream.insert(stream.end(), container.begin(), container.end());
      s.data = std::move(stream);
    }
  }
  const std::string path = bench::ScratchDir() + "/large_module.doc";
  Bytes file = testing::BuildCfb(testing::CfbNode::Storage("", {testing::CfbNode::Stream("WordDocument", Bytes(8192, 1)),
                                                                std::move(project)}));
  (void)common::WriteWholeFile(path, common::View(file));
  const double sourceMb = 6000.0 * 4096 / kMiB;
  file = Bytes();
  container = Bytes();
  const double before = bench::PeakRssMiB();
  Extracted e;
  const double secs = bench::Seconds([&] { e = ExtractFromFile(path); });
  Report("decompressed source", sourceMb, "MiB");
  Report("merged code", double(e.codeBytes) / kMiB, "MiB");
  Report("extraction", sourceMb / secs, "MB/s of source");
  Report("peak memory before extraction", before, "MiB");
  Report("peak memory after extraction", bench::PeakRssMiB(), "MiB");
}

QUILLON_BENCH(olefile_vba_short_chains_in_a_huge_minifat,
              "module reads that each walk a one-sector chain in a MiniFAT of millions of entries") {
  // A hostile layout: 60 projects of 2000 modules that all name one small
  // stream, in a file whose MiniFAT chain runs on through a 32 MiB stream,
  // so the MiniFAT has millions of entries and every module read walks a
  // one-sector chain in it. The walks should cost what they walk.
  testing::DirOptions dir;
  for (int i = 0; i < 2000; ++i) dir.modules.push_back({"M", true, 16});
  const Bytes dirStream = CompressStream(testing::DirStream(dir));
  Bytes module(16, 0xCC);
  const Bytes source = CompressStream(common::View(std::string("Sub A()\r\nEnd Sub\r\n")));
  module.insert(module.end(), source.begin(), source.end());
  using testing::CfbNode;
  std::vector<CfbNode> kids = {CfbNode::Stream("Pad", Bytes(32u << 20, 0))};
  for (int p = 0; p < 60; ++p) {
    char name[8];
    std::snprintf(name, sizeof name, "P%02d", p);
    kids.push_back(CfbNode::Storage(
        name, {CfbNode::Storage("VBA", {CfbNode::Stream("dir", dirStream), CfbNode::Stream("M", module)}),
               CfbNode::Stream("PROJECT", testing::ToBytes(testing::ProjectText("Module=M\r\n")))}));
  }
  testing::CfbLayout lay;
  Bytes file = testing::BuildCfb(CfbNode::Storage("", std::move(kids)), {}, &lay);
  const size_t perSector = size_t(lay.sectorSize / 4);
  const uint32_t last = lay.miniFatSectors.back();
  common::PutLE32(&file[size_t(lay.SectorOffset(lay.fatSectors[last / perSector])) + 4 * (last % perSector)],
                  lay.chain.at("Pad")[0]);
  size_t projects = 0, modules = 0, miniFat = 0;
  const double secs = bench::Seconds([&] {
    auto m = NewOLEFile(file, nullptr, int64_t(file.size()), true);
    if (!m) return;
    miniFat = m->MiniFAT.size();
    projects = m->VBAMacrosMap.size();
    for (const auto& [p, project] : m->VBAMacrosMap) modules += project.VBAModules.size();
  });
  Report("MiniFAT entries", double(miniFat), "entries");
  Report("projects extracted", double(projects), "projects");
  Report("modules extracted", double(modules), "modules");
  Report("parse and extraction", secs, "s");
  Report("peak memory", bench::PeakRssMiB(), "MiB");
}

QUILLON_BENCH(olefile_lookups_of_one_path,
              "lookups of a path that 5,000 streams of one storage share, as a clean looks up each module") {
  // A hostile directory: 5,000 streams all named "M" in one VBA storage,
  // each looked up by its path (as the clean looks up the stream of each
  // of 5,000 modules). Each lookup answers the first and should cost what
  // finding it costs, not a gathering of all 5,000.
  using testing::CfbNode;
  std::vector<CfbNode> streams;
  for (int i = 0; i < 5000; ++i) streams.push_back(CfbNode::Stream("M", Bytes(8, uint8_t(i))));
  Bytes file = testing::BuildCfb(
      CfbNode::Storage("", {CfbNode::Storage("Macros", {CfbNode::Storage("VBA", std::move(streams))})}));
  auto m = NewOLEFile(file, nullptr, int64_t(file.size()), false);
  if (!m) {
    std::fprintf(stderr, "%s\n", m.errorText().c_str());
    std::exit(1);
  }
  size_t found = 0;
  const double secs = bench::Seconds([&] {
    for (int i = 0; i < 5000; ++i) found += bool(m->findDirectoryByPath("/Root Entry/Macros/VBA/M", "", kDirStream));
  });
  Report("entries", double(m->Directory.size()), "entries");
  Report("lookups answered", double(found), "lookups");
  Report("lookups", 5000 / secs, "lookups/s");
}
