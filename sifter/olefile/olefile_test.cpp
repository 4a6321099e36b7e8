// The compound file reader against files written by independent tools
// (LibreOffice, ClamAV's test files, the npm package cfb), each compared
// entry by entry and stream by stream with python3-olefile, and against
// hostile byte mutations of a small valid file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "fileio/fileio.h"
#include "olefile/olefile.h"
#include "tests/cfb_builder.h"
#include "tests/testing.h"

namespace sifter::olefile {
namespace {

using testing::CfbLayout;
using testing::CfbNode;
using testing::CfbOptions;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Fills n bytes from a linear congruential generator that starts at seed, so a test can make the
// same bytes again instead of keeping a copy: HostileMutations rebuilds the content of
// WordDocument as Pattern(5000, 11). Unsigned 32-bit arithmetic wraps by definition, so the result
// does not depend on the platform.
Bytes Pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed;
  for (auto& c : b) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short cycles;
    // the lowest bit merely alternates.
    c = uint8_t(x >> 24);
  }
  return b;
}

std::string TestdataPath(const std::string& name) { return testing::SourcePath("sifter/olefile/testdata/" + name); }

// Fixtures the tests generate, kept where the fuzz targets find their seeds.
std::string GeneratedDir() {
  std::string dir = testing::BinaryDir() + "/fixtures/olefile";
  testing::MakeDirs(dir);
  return dir;
}

// The DIFAT fixture is committed compressed.
std::string DifatFixture() {
  // Unpacked once and then reused for as long as the file exists, so after a change to the
  // committed archive the unpacked copy must be deleted to be made anew.
  std::string out = GeneratedDir() + "/cfb_difat.cfb";
  if (!testing::Exists(out)) {
    // EXPECT and not ASSERT: the ASSERT macros return without a value and so do not compile in a
    // function that returns a string. The other helpers here that return a value follow the same
    // rule.
    EXPECT_EQ(testing::Run("gzip -dc " + testing::ShellQuote(TestdataPath("cfb_difat.cfb.gz")) + " > " +
                           testing::ShellQuote(out)),
              0);
  }
  return out;
}

// Word, Excel and PowerPoint files written by LibreOffice, made once per
// build folder. Empty when LibreOffice is not installed.
std::vector<std::string> LibreOfficeFixtures() {
  if (!testing::HaveCommand("soffice")) return {};
  const std::string dir = GeneratedDir();
  // The order doc, xls, ppt is relied on by MatchesOlefileOnLibreOfficeDocuments, which pairs
  // these paths by index with the expected document kinds.
  const std::vector<std::string> outs = {dir + "/lo_text.doc", dir + "/lo_table.xls", dir + "/lo_slide.ppt"};
  // It is all or nothing: if one of the three files is missing, all three are converted again.
  bool all = true;
  for (const auto& o : outs) all = all && testing::Exists(o);
  if (all) return outs;
  testing::TempDir tmp;
  testing::WriteFile(tmp / "lo_text.txt", std::string("A document written by LibreOffice.\nSecond line: \xc3\xa4\xc3\xb6\xc3\xbc\n"));
  std::string csv = "name,value\n";
  for (int i = 0; i < 300; ++i) csv += "row" + std::to_string(i) + "," + std::to_string(i * 7) + "\n";
  testing::WriteFile(tmp / "lo_table.csv", csv);
  // A flat OpenDocument file is a single XML text, so the slide can be written out here without
  // building a zip package.
  testing::WriteFile(tmp / "lo_slide.fodp", std::string(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" office:version=\"1.2\" "
      "office:mimetype=\"application/vnd.oasis.opendocument.presentation\"><office:body><office:presentation>"
      "<draw:page draw:name=\"p1\"><draw:frame svg:width=\"20cm\" svg:height=\"3cm\" svg:x=\"2cm\" svg:y=\"2cm\">"
      "<draw:text-box><text:p>A slide</text:p></draw:text-box></draw:frame></draw:page>"
      "</office:presentation></office:body></office:document>\n"));
  // LibreOffice locks its user profile, and a second start with the same profile hands its work to
  // the running instance. A profile inside the temporary folder keeps the conversion apart from a
  // session the user has open.
  const std::string soffice = "soffice -env:UserInstallation=file://" + tmp.path() + "/profile --headless --convert-to ";
  // The converter names its output after the input's stem, so lo_text.txt becomes lo_text.doc. The
  // stems here must therefore match the names in outs.
  const std::pair<const char*, const char*> jobs[] = {
      {"doc", "lo_text.txt"}, {"xls", "lo_table.csv"}, {"ppt", "lo_slide.fodp"}};
  for (const auto& [ext, in] : jobs) {
    // The cd lets the inputs be given by bare name, while --outdir sends the results to the
    // fixture folder, which outlives the temporary one.
    std::string cmd = "cd " + testing::ShellQuote(tmp.path()) + " && " + soffice + ext + " --outdir " +
                      testing::ShellQuote(dir) + " " + in + " >/dev/null 2>&1";
    EXPECT_EQ(testing::Run(cmd), 0) << cmd;
  }
  return outs;
}

// What python3-olefile sees: the entry count and, for every entry it reached
// from the root, its number, type, size, first sector, path and the SHA-256
// of its stream.
const char* kOlefileDump = R"PY(
import sys, hashlib, olefile
ole = olefile.OleFileIO(sys.argv[1])
print("N", len(ole.direntries))
def walk(e, path):
    p = path + [e.name]
    data = "-"
    if e.entry_type == olefile.STGTY_STREAM:
        data = hashlib.sha256(ole._open(e.isectStart, e.size).read()).hexdigest()
    print("E", e.sid, e.entry_type, e.size, e.isectStart, "/".join(p).encode("utf-8").hex(), data)
    for k in e.kids:
        walk(k, p)
walk(ole.root, [])
)PY";

// One "E" line of the dump. sha holds "-" for an entry that is not a stream, which keeps the
// number of fields on the line the same for every type.
struct OracleEntry {
  int type;
  uint32_t size, start;
  std::string path, sha;
};

// Runs the script on the file and returns its entries keyed by directory number. The map holds
// just the entries reached from the root, while *count is the length of the whole directory, so
// count can be larger than the map. If the script prints nothing, the map is empty and *count
// keeps the caller's value.
std::map<uint32_t, OracleEntry> OlefileView(const std::string& path, size_t* count) {
  testing::TempDir tmp;
  testing::WriteFile(tmp / "dump.py", std::string(kOlefileDump));
  std::string out;
  EXPECT_EQ(testing::Run(testing::Python() + " " + testing::ShellQuote(tmp / "dump.py") + " " +
                         testing::ShellQuote(path), &out),
            0)
      << path;
  std::map<uint32_t, OracleEntry> entries;
  std::istringstream in(out);
  std::string tag;
  // The dump is read as words parted by white space. That works because the path is sent as hex: a
  // name with a space in it, such as "PowerPoint Document", would otherwise fall apart into two
  // fields.
  while (in >> tag) {
    if (tag == "N") {
      in >> *count;
      continue;
    }
    uint32_t sid;
    OracleEntry e;
    std::string hexPath;
    in >> sid >> e.type >> e.size >> e.start >> hexPath >> e.sha;
    // Two hex digits make one byte of the UTF-8 path: "526f" becomes "Ro".
    for (size_t i = 0; i + 1 < hexPath.size(); i += 2) e.path += char(std::stoi(hexPath.substr(i, 2), nullptr, 16));
    // The script joins the names without a leading slash, while PathOf begins with one: "Root
    // Entry/S" becomes "/Root Entry/S".
    e.path = "/" + e.path;
    entries[sid] = e;
  }
  return entries;
}

// The model as the cleaner builds it (whole file, no open file) and as the
// scanner does (the first 4096 bytes and the open file).
struct Opened {
  // Members are destroyed in reverse order, so both models go before the file and the buffers they
  // were opened from. Keep the models last.
  Bytes whole, head;
  std::unique_ptr<common::File> file;
  Result<OLEFILE> fromWhole = Fail("not opened");
  Result<OLEFILE> fromHead = Fail("not opened");
};

std::unique_ptr<Opened> OpenBoth(const std::string& path) {
  // Held on the heap so that the buffers and the file stay at the same address when the result is
  // handed to the caller.
  auto o = std::make_unique<Opened>();
  o->whole = ToBytes(testing::ReadFile(path));
  // A file shorter than 4096 bytes gives a head equal to the whole file; without the min the range
  // would run past the end of the buffer.
  o->head.assign(o->whole.begin(), o->whole.begin() + std::min<size_t>(4096, o->whole.size()));
  auto f = common::File::Open(path);
  EXPECT_TRUE(f.ok()) << f.errorText();
  o->file = std::move(*f);
  // Both calls pass the length of the whole file, also the one that gets just the head, because
  // sector numbers have to be judged against the real file and not against the bytes in memory.
  o->fromWhole = NewOLEFile(o->whole, nullptr, int64_t(o->whole.size()), false);
  o->fromHead = NewOLEFile(o->head, o->file.get(), int64_t(o->whole.size()), false);
  return o;
}

// Compares both ways of opening the file with the oracle, entry by entry. A failed ASSERT leaves
// this function alone: the calling test goes on with its next file.
void ExpectSameAsOlefile(const std::string& path) {
  SCOPED_TRACE(path);
  size_t count = 0;
  auto oracle = OlefileView(path, &count);
  // Without this check a script that printed nothing would let the loops below pass with nothing
  // compared.
  ASSERT_FALSE(oracle.empty());
  auto o = OpenBoth(path);
  for (const Result<OLEFILE>* model : {&o->fromWhole, &o->fromHead}) {
    ASSERT_TRUE(model->ok()) << model->errorText();
    const OLEFILE& m = **model;
    // The count takes in entries no link reaches. Those are not in the oracle map, so nothing but
    // their number is compared here.
    EXPECT_EQ(m.Directory.size(), count);
    for (const auto& [sid, want] : oracle) {
      SCOPED_TRACE(want.path);
      // Must come before the lookup, since Directory is indexed with a number that came from the
      // other reader.
      ASSERT_LT(sid, m.Directory.size());
      const DIRECTORY& d = *m.Directory[sid];
      EXPECT_EQ(m.PathOf(d), want.path);
      EXPECT_EQ(int(d.Header.ObjectType), want.type);
      EXPECT_EQ(d.Header.SizeLow, want.size);
      EXPECT_EQ(d.Header.SectStart, want.start);
      // Storages and the root carry no hash in the dump, so they are done once path, type, size
      // and start agree.
      if (want.type != kDirStream) continue;
      auto bytes = m.GetStream(sid);
      // For a stream of size zero, both no value and an empty buffer are accepted. The rest of the
      // loop is skipped because there are no sectors to look up.
      if (want.size == 0) {
        EXPECT_TRUE(!bytes || bytes->empty());
        continue;
      }
      ASSERT_TRUE(bytes.has_value());
      EXPECT_EQ(bytes->size(), want.size);
      EXPECT_EQ(common::HashSHA256(common::View(*bytes)), want.sha);
      // The offset table and the positioned reads give the same bytes.
      auto table = m.GetStreamOffsetTable(d);
      ASSERT_TRUE(table.ok()) << table.errorText();
      // The table covers whole sectors, so the buffer is at least as large as the stream and is
      // cut back afterwards. A stream of 5000 bytes in 512-byte sectors takes ten of them, 5120
      // bytes, and the last 120 are dropped before the comparison.
      Bytes buf(table->OffsetTable.size() * size_t(table->SectorSize));
      EXPECT_FALSE(m.ReadStreamDataToBuffer(*table, buf));
      buf.resize(want.size);
      EXPECT_EQ(buf, *bytes);
    }
  }
}

TEST(OLEFile, MatchesOlefileOnFilesWrittenByCfb) {
  for (const char* name : {"cfb_streams.cfb", "vba_word_cp1252.doc", "vba_excel_cp936.xls", "vbaProject.bin",
                           "vba_embedded.doc"})
    ExpectSameAsOlefile(TestdataPath(name));
}

TEST(OLEFile, MatchesOlefileWithDIFATSectors) {
  const std::string path = DifatFixture();
  ExpectSameAsOlefile(path);
  auto o = OpenBoth(path);
  ASSERT_TRUE(o->fromHead.ok());
  // The header has room for 109 FAT sector numbers, and further ones are listed in DIFAT sectors.
  // FATSectors stays at the header's 109, but the FAT has more than 109 * 128 = 13952 links, so
  // some of them must have come through the DIFAT.
  EXPECT_GT(o->fromHead->Header.NumDIFATSectors, 0u);
  EXPECT_EQ(o->fromHead->FATSectors.size(), 109u);
  EXPECT_GT(o->fromHead->FAT.size(), 109u * 128u);
}

TEST(OLEFile, MatchesOlefileOnClamAVTestFiles) {
  const std::string dir = "/usr/share/clamav-testfiles/";
  if (!testing::Exists(dir + "clam.ole.doc")) GTEST_SKIP() << "clamav-testfiles is not installed";
  for (const char* name : {"clam.ole.doc", "clam.ppt"}) {
    ExpectSameAsOlefile(dir + name);
    // The copy puts the file among the generated fixtures, where it also serves as a fuzzing seed.
    testing::CopyFile(dir + name, GeneratedDir() + "/" + name);
  }
  auto doc = OpenBoth(dir + "clam.ole.doc");
  ASSERT_TRUE(doc->fromHead.ok());
  EXPECT_EQ(doc->fromHead->DocumentTypeName, "MSWord");
  auto ppt = OpenBoth(dir + "clam.ppt");
  ASSERT_TRUE(ppt->fromHead.ok());
  EXPECT_EQ(ppt->fromHead->DocumentType, kDocPowerPoint);
}

TEST(OLEFile, MatchesOlefileOnLibreOfficeDocuments) {
  auto files = LibreOfficeFixtures();
  if (files.empty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  // In the order in which LibreOfficeFixtures lists its files; i indexes both.
  const std::pair<DOCUMENTTYPE, const char*> kinds[] = {{kDocWord, "MSWord"}, {kDocExcel, "MSExcel"},
                                                        {kDocPowerPoint, "MSPowerPoint"}};
  for (size_t i = 0; i < files.size(); ++i) {
    ExpectSameAsOlefile(files[i]);
    auto o = OpenBoth(files[i]);
    ASSERT_TRUE(o->fromHead.ok());
    EXPECT_EQ(o->fromHead->DocumentType, kinds[i].first);
    EXPECT_EQ(o->fromHead->DocumentTypeName, kinds[i].second);
    ASSERT_FALSE(o->fromHead->DocumentSignStreamDirs.empty());
  }
}

TEST(OLEFile, GeometryOfVersion4AndScatteredSectors) {
  // 4096-byte sectors, and sectors shuffled so that chains and the mini
  // stream are split over sectors that are not next to each other.
  CfbNode root = CfbNode::Storage("", {
      CfbNode::Stream("big", Pattern(20000, 1)), CfbNode::Stream("small", Pattern(700, 2)),
      CfbNode::Storage("sub", {CfbNode::Stream("cutoff", Pattern(4096, 3)), CfbNode::Stream("below", Pattern(4095, 4))})});
  // Shift 9 gives sectors of 512 bytes, shift 12 sectors of 4096. The tree is the same for both,
  // so the expectations below must hold whatever the sector size.
  for (int shift : {9, 12}) {
    SCOPED_TRACE(shift);
    CfbOptions opt;
    opt.sectorShift = shift;
    opt.shuffle = true;
    // A fixed seed makes the shuffle the same in every run, so a failure can be repeated.
    opt.seed = 7;
    CfbLayout lay;
    Bytes file = testing::BuildCfb(root, opt, &lay);
    testing::TempDir tmp;
    testing::WriteFile(tmp / "v.cfb", file);
    ExpectSameAsOlefile(tmp / "v.cfb");
    auto m = NewOLEFile(file, nullptr, int64_t(file.size()), false);
    ASSERT_TRUE(m.ok()) << m.errorText();
    EXPECT_EQ(m->MainSectorSize, int64_t(1) << shift);
    // Sector 0 begins right after the header sector.
    EXPECT_EQ(m->GetChainOffsetTable(0, false).at(0), int64_t(1) << shift);
    // A stream of exactly the cutoff is held in the FAT, one byte less in
    // the mini stream.
    auto cutoff = m->findDirectoryByPath("cutoff", "/Root Entry/sub", kDirStream);
    // Name and parent path are both written in another case than the stored one, so this also
    // checks that the lookup ignores case.
    auto below = m->findDirectoryByPath("BELOW", "/root entry/SUB", kDirStream);
    ASSERT_TRUE(cutoff && below);
    EXPECT_EQ(m->GetStreamOffsetTable(*cutoff)->SectorSize, m->MainSectorSize);
    EXPECT_EQ(m->GetStreamOffsetTable(*below)->SectorSize, 64);
    // Every mini sector lies at the offset of its main sector plus its place in it.
    auto table = *m->GetStreamOffsetTable(*below);
    // The shuffle moves main sectors, but the test counts on the mini sectors of one stream being
    // numbered in a row from this first one. The 4095 bytes of "below" fill 64 of them.
    const uint32_t first = lay.miniStart.at("sub/below");
    for (size_t i = 0; i < table.OffsetTable.size(); ++i) {
      // p is the place within the mini stream, which then has to be mapped to the main sector that
      // holds it. Mini sector 10 is at 640: with 512-byte sectors that is 128 bytes into the
      // second sector of the mini stream, with 4096-byte sectors 640 bytes into the first.
      const int64_t p = int64_t(first + i) * 64;
      EXPECT_EQ(table.OffsetTable[i],
                lay.SectorOffset(lay.miniStreamSectors[size_t(p / m->MainSectorSize)]) + p % m->MainSectorSize);
    }
  }
}

TEST(OLEFile, HeadWithoutOpenFileReadsZerosBeyondIt) {
  CfbNode root = CfbNode::Storage("", {CfbNode::Stream("big", Pattern(20000, 1))});
  CfbLayout lay;
  Bytes file = testing::BuildCfb(root, {}, &lay);
  Bytes head(file.begin(), file.begin() + 4096);
  // The directory and the FAT lie in the head; most of the stream does not.
  ASSERT_LT(lay.SectorOffset(lay.dirSectors[0]), 4096);
  auto m = NewOLEFile(head, nullptr, int64_t(file.size()), false);
  ASSERT_TRUE(m.ok()) << m.errorText();
  // Entry 0 is the root, so the file's lone stream is entry 1.
  auto bytes = m->GetStream(1);
  ASSERT_TRUE(bytes.has_value());
  // The stream keeps its full size; bytes that cannot be read become zeros and do not shorten it.
  ASSERT_EQ(bytes->size(), 20000u);
  // The number of stream bytes before the end of the head. If the first sector of the stream began
  // at offset 2048, it would be 2048. The comparison below takes them as one run of the file, so
  // the layout must stay unshuffled and the stream must begin inside the head.
  const size_t inHead = size_t(4096 - lay.SectorOffset(lay.chain.at("big")[0]));
  EXPECT_TRUE(std::equal(bytes->begin(), bytes->begin() + inHead, file.begin() + lay.SectorOffset(lay.chain.at("big")[0])));
  EXPECT_TRUE(std::all_of(bytes->begin() + inHead, bytes->end(), [](uint8_t b) { return b == 0; }));
}

TEST(OLEFile, DocumentKindAndVBAStorage) {
  // Builds a file with these entries under the root and sums up what was recognised in one string:
  // type name, type number, then each recognised stream followed by a semicolon. With nothing
  // recognised the string ends in the space after the number.
  auto kind = [](std::vector<CfbNode> kids) {
    Bytes file = testing::BuildCfb(CfbNode::Storage("", std::move(kids)));
    auto m = NewOLEFile(file, nullptr, int64_t(file.size()), false);
    EXPECT_TRUE(m.ok()) << m.errorText();
    std::string names;
    for (const auto& d : m->DocumentSignStreamDirs) names += std::string(d->Name) + ";";
    return m->DocumentTypeName + " " + std::to_string(m->DocumentType) + " " + names;
  };
  auto s = [](const char* n) { return CfbNode::Stream(n, Pattern(10, 1)); };
  // With both streams present, Workbook decides, and WordDocument is not listed among the
  // recognised streams.
  EXPECT_EQ(kind({s("Workbook"), s("WordDocument")}), "MSExcel 2 Workbook;");
  EXPECT_EQ(kind({s("WordDocument")}), "MSWord 1 WordDocument;");
  EXPECT_EQ(kind({s("PowerPoint Document")}), "MSPowerPoint 3 PowerPoint Document;");
  // An encrypted package needs both streams, and EncryptionInfo is listed first although it was
  // passed second. The next line shows that EncryptionInfo alone is not enough.
  EXPECT_EQ(kind({s("EncryptedPackage"), s("EncryptionInfo")}), "OOXMLEncrypted 4 EncryptionInfo;EncryptedPackage;");
  EXPECT_EQ(kind({s("EncryptionInfo")}), "OLEUnknown 0 ");
  // A stream of that name one level down does not count.
  EXPECT_EQ(kind({CfbNode::Storage("Obj", {s("WordDocument")})}), "OLEUnknown 0 ");

  Bytes file = testing::BuildCfb(CfbNode::Storage("", {
      CfbNode::Storage("VBA", {s("dir")}),
      CfbNode::Storage("Macros", {CfbNode::Storage("VBA", {s("dir")})}),
      CfbNode::Storage("ObjectPool", {CfbNode::Storage("_1", {CfbNode::Storage("Macros", {CfbNode::Storage("VBA", {s("dir")})})})})}));
  auto m = NewOLEFile(file, nullptr, int64_t(file.size()), false);
  ASSERT_TRUE(m.ok()) << m.errorText();
  ASSERT_TRUE(m->VBAStorageDir);
  // Of the three VBA storages the one in Macros is chosen, neither the one directly under the root
  // nor the one of the object embedded in ObjectPool.
  EXPECT_EQ(m->PathOf(*m->VBAStorageDir), "/Root Entry/Macros/VBA");
  EXPECT_EQ(m->RootEntryDirPathName, "/Root Entry");
}

// Lookups by path in a storage of thousands of streams and in a chain of
// storages as deep as the tree is read, whatever the case of the path.
TEST(OLEFile, EntriesAreFoundInWideAndDeepTrees) {
  std::vector<CfbNode> wide;
  for (int i = 0; i < 3000; ++i)
    wide.push_back(CfbNode::Stream((i % 2 ? "Item" : "iTEM") + std::to_string(i), Pattern(8, uint32_t(i))));
  // Two names that differ only in case: the first in directory order counts.
  wide.push_back(CfbNode::Stream("Twin", Pattern(8, 1)));
  // Both twins are the same path once case is ignored, so the lookup has to choose between two
  // entries.
  wide.push_back(CfbNode::Stream("TWIN", Pattern(8, 2)));
  // Names that hold a "/" (no writer makes them): their paths read like
  // paths of entries deeper down, and are found as such.
  wide.push_back(CfbNode::Stream("Item7/x", Pattern(8, 4)));
  wide.push_back(CfbNode::Storage("Sub/Dir", {CfbNode::Stream("Leaf", Pattern(8, 5))}));
  CfbNode deep = CfbNode::Stream("Bottom", Pattern(8, 3));
  std::string deepPath = "Bottom";
  // Built from the inside out, so Level1 ends up as the outermost storage. With the root at depth
  // 1, Level30 is at 31 and Bottom at 32, the deepest level that is still read.
  for (int level = 30; level >= 1; --level) {
    const std::string name = "Level" + std::to_string(level);
    deep = CfbNode::Storage(name, {std::move(deep)});
    deepPath = name + "/" + deepPath;
  }
  CfbLayout lay;
  Bytes file = testing::BuildCfb(CfbNode::Storage("", {CfbNode::Storage("Wide", std::move(wide)), std::move(deep),
                                                       CfbNode::Stream("wide/ItemX", Pattern(8, 6))}),
                                 {}, &lay);
  auto m = NewOLEFile(file, nullptr, int64_t(file.size()), false);
  ASSERT_TRUE(m.ok()) << m.errorText();
  // The step is odd, so the sample alternates between even and odd numbers and meets both
  // spellings, "iTEM0" and "Item37".
  for (int i = 0; i < 3000; i += 37) {
    const std::string stored = (i % 2 ? "Item" : "iTEM") + std::to_string(i);
    auto e = m->findDirectoryByPath(common::ToUpper(stored), "/root entry/wide", kDirStream);
    ASSERT_TRUE(e) << stored;
    // The index is compared and not just the presence of a result, which shows that the right one
    // of thousands of similar names was found.
    EXPECT_EQ(uint32_t(e->Index), lay.entry.at("Wide/" + stored));
  }
  // Numbers run from 0 to 2999, so this is the first one missing. The next line asks for a name
  // that exists, but as another type, and must not find it either.
  EXPECT_FALSE(m->findDirectoryByPath("Item3000", "/Root Entry/Wide", kDirStream));
  EXPECT_FALSE(m->findDirectoryByPath("Item1", "/Root Entry/Wide", kDirStorage));
  auto twin = m->findDirectoryByPath("twin", "/Root Entry/Wide", kDirStream);
  ASSERT_TRUE(twin);
  // The builder may place the twins in either order, so the expected entry is worked out from the
  // layout.
  EXPECT_EQ(uint32_t(twin->Index), std::min(lay.entry.at("Wide/Twin"), lay.entry.at("Wide/TWIN")));
  // The stream sits under the root and is named "wide/ItemX". Its path reads as if ItemX were in
  // the storage Wide, and the lookup goes by that path.
  auto slashed = m->findDirectoryByPath("ITEMX", "/Root Entry/Wide", kDirStream);
  ASSERT_TRUE(slashed);
  EXPECT_EQ(uint32_t(slashed->Index), lay.entry.at("wide/ItemX"));
  // Here the slash in the stored name "Sub/Dir" falls elsewhere than the split between name and
  // parent path in the call. What counts is the path the two make together.
  auto leaf = m->findDirectoryByPath("Dir/Leaf", "/Root Entry/Wide/Sub", kDirStream);
  ASSERT_TRUE(leaf);
  EXPECT_EQ(uint32_t(leaf->Index), lay.entry.at("Wide/Sub/Dir/Leaf"));
  // deepPath ends in "/Bottom"; cutting at the last slash leaves the path of the parent storage.
  auto bottom = m->findDirectoryByPath("BOTTOM", "/Root Entry/" + deepPath.substr(0, deepPath.rfind('/')), kDirStream);
  ASSERT_TRUE(bottom);
  EXPECT_EQ(bottom->Depth, kMaxDirectoryDepth);
  // Every entry under a prefix, in directory order, as a walk of the whole
  // directory finds them.
  for (const char* prefix : {"/ROOT ENTRY/wide/item1", "/Root Entry/Wide/", "/Root Entry/Level1/Level2/Level3/",
                             "/Root Entry/Wide/Sub/", "/root entry/wide/item7/", "/", "/Root Entry/Wide/Item"}) {
    SCOPED_TRACE(prefix);
    std::vector<int32_t> walked, looked;
    // The slow reference: it makes the path of each entry and compares its beginning without
    // regard to case. The length is checked first so that a path shorter than the prefix is passed
    // over.
    for (const DirectoryRef& d : m->Directory)
      if (const std::string path = m->PathOf(*d);
          path.size() >= std::strlen(prefix) && common::EqualFold(path.substr(0, std::strlen(prefix)), prefix))
        walked.push_back(d->Index);
    for (const DirectoryRef& d : m->entriesWithPathPrefix(prefix)) looked.push_back(d->Index);
    // Two empty lists would be equal, so a prefix that matches nothing would prove nothing.
    EXPECT_FALSE(walked.empty());
    EXPECT_EQ(looked, walked);
  }
}

// ---------------------------------------------------------------------------
// Hostile inputs: one small valid file, damaged one field at a time.

struct Base {
  // The undamaged file and the layout it was built with. The helpers below take offsets from that
  // layout but point into the buffer passed in, a copy to be damaged. Their pointers are void once
  // that buffer is resized.
  Bytes file;
  CfbLayout lay;
  uint32_t E(const std::string& path) const { return lay.entry.at(path); }
  uint8_t* Entry(Bytes& b, const std::string& path) const { return &b[size_t(lay.EntryOffset(E(path)))]; }
  uint8_t* Sector(Bytes& b, uint32_t s) const { return &b[size_t(lay.SectorOffset(s))]; }
  // The FAT entry of sector s (the FAT sectors come first).
  uint8_t* FatEntry(Bytes& b, uint32_t s) const {
    // A 512-byte sector holds 128 links of four bytes. Sector 130 therefore has its link in the
    // second FAT sector, at entry 2, which is byte 8.
    const uint32_t per = uint32_t(lay.sectorSize / 4);
    return Sector(b, lay.fatSectors[s / per]) + 4 * (s % per);
  }
  // The sectors of WordDocument in chain order, ten for its 5000 bytes. It is above the cutoff of
  // 4096, so its chain is in the FAT; the other streams of this file are shorter and live in the
  // mini stream.
  std::vector<uint32_t> Word() const { return lay.chain.at("WordDocument"); }
};

const Base& HostileBase() {
  // Built at first use and shared by the tests below. It is const, so each case has to copy the
  // file before it damages it.
  static const Base base = [] {
    // Forty empty storages side by side, raw material for Nest(), which relinks them to any depth
    // up to 40 without a rebuild of the file.
    std::vector<CfbNode> nest;
    for (int i = 0; i < 40; ++i) {
      char n[8];
      std::snprintf(n, sizeof n, "n%02d", i);
      nest.push_back(CfbNode::Storage(n, {}));
    }
    CfbNode root = CfbNode::Storage("", {
        CfbNode::Stream("WordDocument", Pattern(5000, 11)),
        CfbNode::Storage("Macros", {CfbNode::Storage("VBA", {CfbNode::Stream("dir", Pattern(300, 12))}),
                                    CfbNode::Stream("PROJECT", Pattern(200, 13))}),
        CfbNode::Stream("S", Pattern(100, 14)), CfbNode::Storage("Nest", std::move(nest))});
    Base b;
    b.file = testing::BuildCfb(root, {}, &b.lay);
    return b;
  }();
  return base;
}

void Put32(uint8_t* p, uint32_t v) { common::PutLE32(p, v); }

// Links the storages of Nest into a chain n00 -> n01 -> ... of `levels`.
void Nest(const Base& b, Bytes& f, int levels, bool loop) {
  auto name = [](int i) {
    char n[16];
    std::snprintf(n, sizeof n, "Nest/n%02d", i);
    return std::string(n);
  };
  // Offsets in a directory entry: 68 and 72 are the left and right sibling, 76 the first child.
  // Nest now leads to n00 alone.
  Put32(b.Entry(f, "Nest") + 76, b.E(name(0)));
  for (int i = 0; i < 40; ++i) {
    uint8_t* e = b.Entry(f, name(i));
    // The sibling links are cleared in all 40 entries, so each storage can be reached through its
    // parent only. Those from `levels` on are then reached by no link at all.
    Put32(e + 68, kNoStream);
    Put32(e + 72, kNoStream);
    // A storage before the last level gets the next one as its child. The last one gets n00 when a
    // loop is wanted and otherwise none, as do those behind it. With 10 levels and a loop, n09
    // points back to n00.
    uint32_t child = i + 1 < levels ? b.E(name(i + 1)) : (loop && i + 1 == levels ? b.E(name(0)) : kNoStream);
    Put32(e + 76, child);
  }
}

TEST(OLEFile, HostileMutations) {
  const Base& b = HostileBase();
  {
    // The base itself is a valid file to the independent reader.
    testing::TempDir tmp;
    testing::WriteFile(tmp / "base.cfb", b.file);
    ExpectSameAsOlefile(tmp / "base.cfb");
  }
  // The first and last sector of the directory chain: the cases below point the header at other
  // places or hang further links on the chain's end.
  const uint32_t dir0 = b.lay.dirSectors.at(0);
  const uint32_t dirLast = b.lay.dirSectors.back();
  const std::vector<uint32_t> w = b.Word();
  const Bytes wordBytes = Pattern(5000, 11);
  auto wordIndex = b.E("WordDocument");

  struct Case {
    const char* name;
    std::function<void(Bytes&)> mutate;
    std::string error;  // empty: the file opens and `check` holds
    std::function<void(const OLEFILE&)> check;
  };
  const Case cases[] = {
      {"511 bytes", [](Bytes& f) { f.resize(511); }, "invalid signature", nullptr},
      {"first byte not D0", [](Bytes& f) { f[0] = 0xD1; }, "invalid signature", nullptr},
      {"sector shift 6", [](Bytes& f) { common::PutLE16(&f[30], 6); }, "invalid sector shift", nullptr},
      {"sector shift 31", [](Bytes& f) { common::PutLE16(&f[30], 31); }, "invalid sector shift", nullptr},
      {"sector shift 0xFFFF", [](Bytes& f) { common::PutLE16(&f[30], 0xFFFF); }, "invalid sector shift", nullptr},
      {"mini sector shift 31", [](Bytes& f) { common::PutLE16(&f[32], 31); }, "invalid mini sector shift", nullptr},
      {"sectors larger than the file", [](Bytes& f) { common::PutLE16(&f[30], 20); },
       "file too small for its sector size", nullptr},
      {"no FAT sector", [](Bytes& f) { Put32(&f[76], kFreeSector); }, "fat is empty", nullptr},
      {"DIFAT with 109 FAT sectors",
       [](Bytes& f) {
         // Header offset 72 counts the DIFAT sectors, 44 the FAT sectors. The header itself has
         // room for 109 FAT sectors, so a DIFAT sector makes no sense with that count. The cases
         // that follow use 110 to get past this check.
         Put32(&f[72], 1);
         Put32(&f[44], 109);
       },
       "incorrect DIFAT, not enough sectors", nullptr},
      {"first DIFAT sector beyond the file",
       [](Bytes& f) {
         Put32(&f[72], 1);
         Put32(&f[44], 110);
         Put32(&f[68], 1000);
       },
       "incorrect DIFAT, first index out of range", nullptr},
      {"DIFAT sector that links to itself",
       [&](Bytes& f) {
         // A count above one is needed here: the reader has to follow the link at the end of the
         // first DIFAT sector to meet it again.
         Put32(&f[72], 3);
         Put32(&f[44], 110);
         Put32(&f[68], w[0]);
         // The first sector of WordDocument is made to serve as a DIFAT sector. Its first 127
         // numbers list FAT sectors, here none, and the 128th links to the next DIFAT sector.
         uint8_t* s = b.Sector(f, w[0]);
         for (int i = 0; i < 127; ++i) Put32(s + 4 * i, kFreeSector);
         Put32(s + 4 * 127, w[0]);
       },
       "incorrect DIFAT, sector loop", nullptr},
      {"DIFAT sector that links outside the file",
       [&](Bytes& f) {
         Put32(&f[72], 3);
         Put32(&f[44], 110);
         Put32(&f[68], w[0]);
         uint8_t* s = b.Sector(f, w[0]);
         for (int i = 0; i < 127; ++i) Put32(s + 4 * i, kFreeSector);
         // This is an ordinary sector number and not one of the reserved marks at the top of the
         // range, so it is its size alone that is refused.
         Put32(s + 4 * 127, 0x7FFFFFF0);
       },
       "incorrect DIFAT, index out of range", nullptr},
      {"DIFAT count of 2^32-1 on a chain that ends",
       [&](Bytes& f) {
         // The count is absurd, but the chain ends after one sector. The end mark and not the
         // count has to stop the reading, and the file still opens.
         Put32(&f[72], 0xFFFFFFFF);
         Put32(&f[44], 110);
         Put32(&f[68], w[0]);
         uint8_t* s = b.Sector(f, w[0]);
         for (int i = 0; i < 127; ++i) Put32(s + 4 * i, kFreeSector);
         Put32(s + 4 * 127, kEndOfChain);
       },
       "", [&](const OLEFILE& m) { EXPECT_TRUE(m.GetStream(b.E("S")).has_value()); }},
      {"one FAT sector named 109 times",
       [&](Bytes& f) {
         // Offset 76 is the first of the header's 109 FAT slots. Each one names a sector that
         // exists, so checking them one at a time would find nothing; it is their number that a
         // file this small cannot hold.
         for (int i = 0; i < 109; ++i) Put32(&f[76 + 4 * i], b.lay.fatSectors[0]);
       },
       "incorrect FAT, more sectors than the file holds", nullptr},
      {"FAT sector beyond the end of the file", [&](Bytes& f) { Put32(&f[80], 5000); }, "",
       [&](const OLEFILE& m) { EXPECT_EQ(m.FAT.size(), 256u); }},
      {"directory starts with end of chain", [](Bytes& f) { Put32(&f[48], kEndOfChain); }, "read chain size is 0",
       nullptr},
      {"directory starts beyond the FAT", [](Bytes& f) { Put32(&f[48], 0x00FFFFFF); }, "readFat out of range",
       nullptr},
      {"directory chain links to DIFSECT", [&](Bytes& f) { Put32(b.FatEntry(f, dir0), kDIFATSector); },
       "readFat out of range", nullptr},
      {"directory chain loops back to its start", [&](Bytes& f) { Put32(b.FatEntry(f, dirLast), dir0); }, "",
       [&](const OLEFILE& m) {
         // Read as d0 ... dLast, d0: the first sector's entries once more.
         EXPECT_EQ(m.Directory.size(), (b.lay.dirSectors.size() + 1) * 4);
         // Four entries of 128 bytes fit in a sector, so the last entry is the second copy of
         // entry 3. Links go by number and none names the copies, so its path is just a slash and
         // its name.
         EXPECT_EQ(m.PathOf(*m.Directory.back()), "/" + std::string(m.Directory[3]->Name));
       }},
      {"directory chain running far past the end of the file",
       [&](Bytes& f) {
         // Sectors 40 to 127 lie behind the end of this small file but still have entries in its
         // one FAT sector, so the chain is well formed and only its length gives it away.
         Put32(b.FatEntry(f, dirLast), 40);
         for (uint32_t s = 40; s < 127; ++s) Put32(b.FatEntry(f, s), s + 1);
         Put32(b.FatEntry(f, 127), kEndOfChain);
       },
       "",
       [&](const OLEFILE& m) {
         // Cut after as many sectors as the file holds, plus one.
         EXPECT_EQ(m.Directory.size(), (b.file.size() / 512 + 1) * 4);
         // The added sectors come after the real ones, so the numbers and links of the original
         // entries still hold.
         EXPECT_EQ(m.PathOf(*m.Directory[b.E("Macros/VBA/dir")]), "/Root Entry/Macros/VBA/dir");
       }},
      {"mini stream starts beyond the FAT", [&](Bytes& f) { Put32(b.Entry(f, "") + 116, 0x00FFFFFF); },
       "readFat out of range", nullptr},
      {"mini stream longer than its chain", [&](Bytes& f) { Put32(b.Entry(f, "") + 120, 100000); },
       "invalid ministream InBuff", nullptr},
      {"mini stream of 2^31 bytes", [&](Bytes& f) { Put32(b.Entry(f, "") + 120, 0x80000000u); },
       "invalid ministream InBuff", nullptr},
      {"root entry without a mini stream", [&](Bytes& f) { Put32(b.Entry(f, "") + 116, kEndOfChain); }, "",
       [&](const OLEFILE& m) {
         EXPECT_TRUE(m.ministream.empty());
         EXPECT_TRUE(m.MiniFAT.empty());
         // S has 100 bytes and needs the mini stream, so it is lost. WordDocument is reached
         // through the FAT and is still read.
         EXPECT_FALSE(m.GetStream(b.E("S")).has_value());
         EXPECT_EQ(m.GetStreamOffsetTable(*m.Directory[b.E("S")]).errorText(), "offset table is nil");
         EXPECT_TRUE(m.GetStream(wordIndex).has_value());
       }},
      {"mini stream without MiniFAT", [](Bytes& f) { Put32(&f[60], kEndOfChain); }, "read chain size is 0", nullptr},
      // A damaged link is passed over: what it alone leads to keeps the path
      // of an entry no link reaches, everything else its place.
      {"child is its parent", [&](Bytes& f) { Put32(b.Entry(f, "Macros") + 76, b.E("Macros")); }, "",
       [&](const OLEFILE& m) {
         // LinksOutside counts this link even though it names an existing entry: a storage that is
         // its own child is counted like a link past the directory.
         EXPECT_EQ(m.DirectoryDamage.LinksOutside, 1);
         EXPECT_EQ(m.PathOf(*m.Directory[b.E("Macros")]), "/Root Entry/Macros");
         EXPECT_EQ(m.PathOf(*m.Directory[b.E("Macros/VBA")]), "/VBA");
         EXPECT_EQ(m.PathOf(*m.Directory[b.E("Nest/n05")]), "/Root Entry/Nest/n05");
       }},
      {"sibling beyond the directory", [&](Bytes& f) { Put32(b.Entry(f, "Macros/PROJECT") + 68, 5000); }, "",
       [&](const OLEFILE& m) {
         EXPECT_EQ(m.DirectoryDamage.LinksOutside, 1);
         EXPECT_EQ(m.PathOf(*m.Directory[b.E("Macros/PROJECT")]), "/Root Entry/Macros/PROJECT");
         EXPECT_EQ(m.PathOf(*m.Directory[b.E("Macros/VBA")]), "/VBA");  // PROJECT's left sibling
         EXPECT_EQ(m.PathOf(*m.Directory[b.E("WordDocument")]), "/Root Entry/WordDocument");
       }},
      {"storage is its own grandchild", [&](Bytes& f) { Put32(b.Entry(f, "Macros/VBA") + 76, b.E("Macros")); }, "",
       [&](const OLEFILE& m) {
         // The link is in range but leads to an entry already reached, which is counted apart from
         // links outside. It replaced VBA's link to dir, so dir is no longer reached.
         EXPECT_EQ(m.DirectoryDamage.LinksRepeated, 1);
         EXPECT_EQ(m.PathOf(*m.Directory[b.E("Macros")]), "/Root Entry/Macros");
         EXPECT_EQ(m.PathOf(*m.Directory[b.E("Macros/VBA/dir")]), "/dir");
       }},
      {"sibling link back to the storage's first child",
       [&](Bytes& f) {
         // The storage's first child is the root of its sibling tree.
         uint32_t top = common::LE32(b.Entry(f, "Nest") + 76);
         // The last storage had no right sibling to lose, so all 40 are still reached and keep
         // their paths.
         Put32(b.Entry(f, "Nest/n39") + 72, top);
       },
       "",
       [&](const OLEFILE& m) {
         EXPECT_EQ(m.DirectoryDamage.LinksRepeated, 1);
         for (int i = 0; i < 40; ++i) {
           char n[16];
           std::snprintf(n, sizeof n, "Nest/n%02d", i);
           EXPECT_EQ(m.PathOf(*m.Directory[b.E(n)]), std::string("/Root Entry/") + n);
         }
       }},
      {"a link back to the root", [&](Bytes& f) { Put32(b.Entry(f, "Macros/VBA/dir") + 68, 0); }, "",
       [&](const OLEFILE& m) {
         // The stream dir had no siblings, so the damaged link costs nothing: the root is already
         // reached, and the link is skipped.
         EXPECT_EQ(m.DirectoryDamage.LinksRepeated, 1);
         EXPECT_EQ(m.PathOf(*m.Directory[0]), "/Root Entry");
         EXPECT_EQ(m.PathOf(*m.Directory[b.E("Macros/VBA/dir")]), "/Root Entry/Macros/VBA/dir");
         EXPECT_EQ(m.PathOf(*m.Directory[b.E("S")]), "/Root Entry/S");
       }},
      {"storages nested 32 levels", [&](Bytes& f) { Nest(b, f, 30, false); }, "",
       [&](const OLEFILE& m) {
         // The root is depth 1, Nest 2 and n00 3, so 30 storages put n29 at depth 32, exactly the
         // limit, and nothing counts as damage.
         EXPECT_FALSE(m.DirectoryDamage.any());
         const DIRECTORY& bottom = *m.Directory[b.E("Nest/n29")];
         EXPECT_EQ(bottom.Depth, kMaxDirectoryDepth);
         // The names of its path, made from the parents up, join to its path.
         const std::vector<std::string> names = m.PathNames(bottom);
         ASSERT_EQ(names.size(), kMaxDirectoryDepth);
         EXPECT_EQ(names[0], "Root Entry");
         EXPECT_EQ(names[1], "Nest");
         EXPECT_EQ(names[2], "n00");
         EXPECT_EQ(names.back(), "n29");
         std::string joined;
         for (const std::string& n : names) joined += "/" + n;
         EXPECT_EQ(m.PathOf(bottom), joined);
         // Depth counts from 1 at the root. Asking for the entry's own depth gives the entry
         // itself, and anything deeper gives null.
         EXPECT_EQ(m.AncestorAt(bottom, 2), m.Directory[b.E("Nest")].get());
         EXPECT_EQ(m.AncestorAt(bottom, 1), m.Directory[0].get());
         EXPECT_EQ(m.AncestorAt(bottom, uint32_t(kMaxDirectoryDepth)), &bottom);
         EXPECT_EQ(m.AncestorAt(bottom, uint32_t(kMaxDirectoryDepth) + 1), nullptr);
         // n30 is linked by nobody: it has no parent, and its path is made of its own name alone.
         const DIRECTORY& unreached = *m.Directory[b.E("Nest/n30")];
         EXPECT_EQ(m.PathOf(unreached), "/n30");
         EXPECT_EQ(unreached.Parent, -1);
         EXPECT_EQ(m.PathNames(unreached), std::vector<std::string>{"n30"});
       }},
      // Deeper entries are left out; the rest of the file is read.
      {"storages nested 33 levels", [&](Bytes& f) { Nest(b, f, 31, false); }, "",
       [&](const OLEFILE& m) {
         // With one more storage n30 would be at depth 33. It is left out and handled like an
         // entry no link reaches, while its parent n29 stays in place.
         EXPECT_EQ(m.DirectoryDamage.TooDeep, 1);
         EXPECT_EQ(m.Directory[b.E("Nest/n29")]->Depth, kMaxDirectoryDepth);
         EXPECT_EQ(m.PathOf(*m.Directory[b.E("Nest/n30")]), "/n30");
         EXPECT_EQ(m.PathOf(*m.Directory[b.E("Macros/VBA/dir")]), "/Root Entry/Macros/VBA/dir");
         ASSERT_TRUE(m.VBAStorageDir);
         EXPECT_EQ(m.PathOf(*m.VBAStorageDir), "/Root Entry/Macros/VBA");
         EXPECT_EQ(m.DocumentTypeName, "MSWord");
       }},
      {"storages nested 42 levels", [&](Bytes& f) { Nest(b, f, 40, false); }, "",
       [&](const OLEFILE& m) {
         // Still 1, although ten storages, n30 to n39, lie below the limit: the link where the
         // descent stops is counted, not the entries behind it.
         EXPECT_EQ(m.DirectoryDamage.TooDeep, 1);
         EXPECT_EQ(m.PathOf(*m.Directory[b.E("Nest/n39")]), "/n39");
         EXPECT_EQ(m.PathOf(*m.Directory[b.E("WordDocument")]), "/Root Entry/WordDocument");
       }},
      {"child links that loop", [&](Bytes& f) { Nest(b, f, 10, true); }, "",
       [&](const OLEFILE& m) {
         EXPECT_EQ(m.DirectoryDamage.LinksRepeated, 1);
         // n09 keeps the depth of its first visit, 2 for root and Nest plus 10; the link back to
         // n00 does not change it.
         EXPECT_EQ(m.Directory[b.E("Nest/n09")]->Depth, 12u);
       }},
      {"name without a terminating zero and garbage after a zero",
       [&](Bytes& f) {
         // The name field becomes "S", a zero and an "X". The name must end at the first zero and
         // not take in what follows.
         uint8_t* e = b.Entry(f, "S");
         common::PutLE16(e + 2, 0);
         common::PutLE16(e + 4, 'X');
         uint8_t* d = b.Entry(f, "Macros/VBA/dir");
         // All 32 characters of the name field are filled and no zero ends them, so the reader has
         // to stop at the end of the field.
         for (int i = 0; i < 32; ++i) common::PutLE16(d + 2 * i, 'a' + i % 26);
       },
       "",
       [&](const OLEFILE& m) {
         const DIRECTORY& s = *m.Directory[b.E("S")];
         EXPECT_EQ(s.Name, "S");
         EXPECT_EQ(m.EntryHeader(s).AB[2], 0);
         EXPECT_EQ(m.Directory[b.E("Macros/VBA/dir")]->Name.size(), 32u);
       }},
      {"stream size far beyond the file", [&](Bytes& f) { Put32(b.Entry(f, "WordDocument") + 120, 0xFFFFFFF0); },
       "",
       [&](const OLEFILE& m) {
         // The ten sectors of the chain give 5120 bytes, more than the 5000 originally declared.
         auto bytes = m.GetStream(wordIndex);
         ASSERT_TRUE(bytes.has_value());
         // The chain's length, not the declared size.
         EXPECT_EQ(bytes->size(), w.size() * 512);
       }},
      {"stream chain A B C A", [&](Bytes& f) { Put32(b.FatEntry(f, w[2]), w[0]); }, "",
       [&](const OLEFILE& m) {
         auto bytes = m.GetStream(wordIndex);
         ASSERT_TRUE(bytes.has_value());
         // A chain that returns to its first sector is read with that sector once more, then cut:
         // A B C A is four sectors, 2048 bytes, and the last 512 repeat the first.
         ASSERT_EQ(bytes->size(), 2048u);
         EXPECT_TRUE(std::equal(bytes->begin(), bytes->begin() + 1536, wordBytes.begin()));
         EXPECT_TRUE(std::equal(bytes->begin() + 1536, bytes->end(), wordBytes.begin()));
       }},
      {"stream chain A B C D B", [&](Bytes& f) { Put32(b.FatEntry(f, w[3]), w[1]); }, "",
       [&](const OLEFILE& m) {
         auto bytes = m.GetStream(wordIndex);
         ASSERT_TRUE(bytes.has_value());
         // Unlike a return to the start, a return into the middle is cut before the repeated
         // sector: A B C D, without a second B.
         EXPECT_EQ(bytes->size(), 2048u);
         EXPECT_EQ(m.GetChainOffsetTable(w[0], false).size(), 4u);
       }},
      {"stream link beyond the FAT", [&](Bytes& f) { Put32(b.FatEntry(f, w[3]), 0x00FFFFFF); }, "",
       [&](const OLEFILE& m) {
         // A link that leads nowhere makes the whole stream unreadable for GetStream, while the
         // offset table keeps the four sectors reached before it. The two calls differ here on
         // purpose of the check.
         EXPECT_FALSE(m.GetStream(wordIndex).has_value());
         EXPECT_EQ(m.GetStreamOffsetTable(*m.Directory[wordIndex])->OffsetTable.size(), 4u);
       }},
      {"stream link DIFSECT", [&](Bytes& f) { Put32(b.FatEntry(f, w[3]), kDIFATSector); }, "",
       [&](const OLEFILE& m) { EXPECT_FALSE(m.GetStream(wordIndex).has_value()); }},
      {"mini chain beyond the MiniFAT", [&](Bytes& f) { Put32(b.Entry(f, "S") + 116, 100000); }, "",
       [&](const OLEFILE& m) {
         EXPECT_FALSE(m.GetStream(b.E("S")).has_value());
         EXPECT_EQ(m.GetStreamOffsetTable(*m.Directory[b.E("S")]).errorText(), "offset table is nil");
       }},
      {"file cut inside the last stream", [&](Bytes& f) { f.resize(size_t(b.lay.SectorOffset(w[4])) + 100); }, "",
       [&](const OLEFILE& m) {
         auto bytes = m.GetStream(wordIndex);
         ASSERT_TRUE(bytes.has_value());
         // The declared size stands although the file ends 100 bytes into the fifth sector. The
         // first 4 * 512 + 100 = 2148 bytes are real, and the rest are zeros.
         ASSERT_EQ(bytes->size(), 5000u);
         EXPECT_TRUE(std::equal(bytes->begin(), bytes->begin() + 4 * 512 + 100, wordBytes.begin()));
         EXPECT_TRUE(std::all_of(bytes->begin() + 4 * 512 + 100, bytes->end(), [](uint8_t c) { return c == 0; }));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages its own copy, so no damage carries over to the next one.
    Bytes f = b.file;
    c.mutate(f);
    // Whole file in memory, and the head with the file behind it: the same
    // outcome either way.
    common::MemoryReaderAt reader{common::View(f)};
    Bytes head(f.begin(), f.begin() + std::min<size_t>(f.size(), 4096));
    auto whole = NewOLEFile(f, nullptr, int64_t(f.size()), true);
    auto scan = NewOLEFile(head, &reader, int64_t(f.size()), true);
    for (auto* m : {&whole, &scan}) {
      // The error text is compared word for word, so a change of wording in the reader has to be
      // made in this table too.
      if (!c.error.empty()) {
        EXPECT_EQ(m->errorText(), c.error);
        continue;
      }
      // A failure here ends the whole test, because the check below needs a model; the cases after
      // it are then not run.
      ASSERT_TRUE(m->ok()) << m->errorText();
      if (c.check) c.check(**m);
    }
  }
}

// One damaged link anywhere in the directory leaves what python3-olefile
// also keeps: every entry it reaches is at the same path with the same bytes.
TEST(OLEFile, DamagedLinksKeepWhatOlefileKeeps) {
  const Base& b = HostileBase();
  struct Case {
    const char* name;
    std::function<void(Bytes&)> mutate;
  } cases[] = {
      {"a sibling past the directory", [&](Bytes& f) { Put32(b.Entry(f, "Macros/PROJECT") + 68, 5000); }},
      {"a sibling that names itself", [&](Bytes& f) { Put32(b.Entry(f, "S") + 68, b.E("S")); }},
      {"a sibling reached twice",
       [&](Bytes& f) { Put32(b.Entry(f, "Nest/n39") + 72, common::LE32(b.Entry(f, "Nest") + 76)); }},
      {"a child that names its own storage", [&](Bytes& f) { Put32(b.Entry(f, "Macros") + 76, b.E("Macros")); }},
      {"a child reached twice", [&](Bytes& f) { Put32(b.Entry(f, "Macros/VBA") + 76, b.E("Macros")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes f = b.file;
    c.mutate(f);
    testing::TempDir tmp;
    testing::WriteFile(tmp / "damaged.cfb", f);
    // Only entries that the other reader still reaches are compared by path and content. Those cut
    // off by the damage enter through the total count alone, so the short paths the model gives
    // them do not matter here.
    ExpectSameAsOlefile(tmp / "damaged.cfb");
  }
}

}  // namespace
}  // namespace sifter::olefile
