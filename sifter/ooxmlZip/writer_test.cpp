// The ZIP writer against Python's zipfile (which must read back exactly what
// was written) and against the record layouts of PKWARE's application note,
// byte by byte where the layout is the point.
#include <gtest/gtest.h>

#include <sstream>

#include "ooxmlZip/ooxmlZip.h"
#include "tests/testing.h"

namespace sifter::ooxmlZip {
namespace {

namespace t = sifter::testing;

using common::LE16;
using common::LE32;
using common::LE64;

// What zipfile reads from an archive: one line per member, "name-hex is_dir
// crc csize usize method flags creator reader attrs offset dos comment
// sha256", as zip_oracle.py describes it.
std::vector<std::vector<std::string>> zipfileSays(const std::string& path) {
  std::string out;
  EXPECT_EQ(t::Run(t::Python() + " " + t::ShellQuote(t::SourcePath("sifter/ooxmlZip/testdata/zip_oracle.py")) +
                       " describe " + t::ShellQuote(path) + " 2>&1",
                   &out),
            0)
      << out;
  std::vector<std::vector<std::string>> members;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string kind;
    f >> kind;
    if (kind != "member") continue;
    std::vector<std::string> fields;
    std::string v;
    while (f >> v) fields.push_back(v);
    members.push_back(fields);
  }
  return members;
}

std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string sha256(const std::string& s) { return common::HashSHA256(common::View(s)); }

// Writes an archive of (name, data) members with Create.
common::Bytes archive(const std::vector<std::pair<std::string, std::string>>& members) {
  MemorySink sink;
  auto w = NewWriter(sink);
  for (const auto& [name, data] : members) {
    auto m = w->Create(name);
    EXPECT_TRUE(m.ok()) << m.errorText();
    if (!m) continue;
    EXPECT_FALSE((*m)->Write(common::View(data))) << name;
  }
  EXPECT_FALSE(w->Close());
  return sink.Data();
}

std::string save(const t::TempDir& dir, const std::string& name, const common::Bytes& b) {
  std::string path = dir / name;
  t::WriteFile(path, b);
  return path;
}

TEST(ZipWriter, OneMemberAsTheApplicationNoteLaysItOut) {
  const std::string data = "0123456789";
  common::Bytes b = archive({{"a.xml", data}});
  ASSERT_GE(b.size(), 30u);
  const uint8_t* p = b.data();
  EXPECT_EQ(LE32(p), 0x04034b50u);
  EXPECT_EQ(LE16(p + 4), 20);      // version needed
  EXPECT_EQ(LE16(p + 6), 0x0008);  // flags: data descriptor only
  EXPECT_EQ(LE16(p + 8), 8);       // deflate
  EXPECT_EQ(LE16(p + 10), 0);      // time
  EXPECT_EQ(LE16(p + 12), 0);      // date
  EXPECT_EQ(LE32(p + 14), 0u);     // CRC
  EXPECT_EQ(LE32(p + 18), 0u);     // compressed size
  EXPECT_EQ(LE32(p + 22), 0u);     // uncompressed size
  EXPECT_EQ(LE16(p + 26), 5);
  EXPECT_EQ(LE16(p + 28), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 30), 5), "a.xml");

  // The descriptor ends right where the central directory begins.
  size_t central = 0;
  for (size_t i = 35; i + 4 <= b.size(); ++i)
    if (LE32(p + i) == 0x02014b50u) {
      central = i;
      break;
    }
  ASSERT_GT(central, 35u + 16u);
  const uint8_t* d = p + central - 16;
  EXPECT_EQ(LE32(d), 0x08074b50u);
  const uint32_t csize = LE32(d + 8);
  EXPECT_EQ(central - 16 - 35, csize);
  EXPECT_EQ(LE32(d + 12), 10u);

  t::TempDir dir;
  auto m = zipfileSays(save(dir, "a.zip", b));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0][0], hex("a.xml"));
  EXPECT_EQ(m[0][2], std::to_string(LE32(d + 4)));  // the descriptor's CRC is the member's
  EXPECT_EQ(m[0][3], std::to_string(csize));
  EXPECT_EQ(m[0][4], "10");
  EXPECT_EQ(m[0][5], "8");
  EXPECT_EQ(m[0][6], "8");
  EXPECT_EQ(m[0][13], sha256(data));

  // And the package's own reader reads it back.
  auto zr = NewMemoryReader(b);
  ASSERT_TRUE(zr.ok()) << zr.errorText();
  ASSERT_EQ(zr->File.size(), 1u);
  auto got = zr->File[0].ReadAll();
  ASSERT_TRUE(got.ok()) << got.errorText();
  EXPECT_EQ(common::AsString(common::View(*got)), data);
}

TEST(ZipWriter, NamesAndTheUtf8Flag) {
  struct Case {
    const char* what;
    std::string name;
    bool nonUTF8;
    bool flagged;
  } cases[] = {
      {"plain ASCII", "word/document.xml", false, false},
      {"non-ASCII in valid UTF-8", "xl/caf\xc3\xa9.xml", false, true},
      {"a backslash needs UTF-8", "a\\b.xml", false, true},
      {"invalid UTF-8 stays unflagged", "bad\xff.xml", false, false},
      {"NonUTF8 clears the flag", "caf\xc3\xa9.xml", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySink sink;
    auto w = NewWriter(sink);
    FileHeader fh;
    fh.Name = c.name;
    fh.Method = 8;
    fh.NonUTF8 = c.nonUTF8;
    fh.Flags = c.nonUTF8 ? 0x800 : 0;
    auto m = w->CreateHeader(fh);
    ASSERT_TRUE(m.ok());
    ASSERT_FALSE((*m)->Write(common::View(std::string("x"))));
    ASSERT_FALSE(w->Close());
    const common::Bytes& b = sink.Data();
    EXPECT_EQ((LE16(b.data() + 6) & 0x800) != 0, c.flagged);
    t::TempDir dir;
    auto said = zipfileSays(save(dir, "n.zip", b));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0][13], sha256("x"));
    if (c.flagged) {
      EXPECT_EQ(said[0][0], hex(c.name));
    }
  }
}

TEST(ZipWriter, EmptyArchiveAndDirectories) {
  common::Bytes empty = archive({});
  const uint8_t end[22] = {0x50, 0x4b, 0x05, 0x06};
  EXPECT_EQ(empty, common::Bytes(end, end + 22));

  MemorySink sink;
  auto w = NewWriter(sink);
  auto dir = w->Create("word/");
  ASSERT_TRUE(dir.ok());
  EXPECT_FALSE((*dir)->Write(nullptr, 0));
  Error full = (*dir)->Write(common::View(std::string("x")));
  EXPECT_EQ(full.text(), "zip: write to directory");
  auto file = w->Create("word/a.xml");
  ASSERT_TRUE(file.ok());
  ASSERT_FALSE((*file)->Write(common::View(std::string("abc"))));
  ASSERT_FALSE(w->Close());
  const common::Bytes& b = sink.Data();
  // The directory: stored, no descriptor flag, immediately followed by the
  // next local header (no data, no descriptor).
  EXPECT_EQ(LE16(b.data() + 6), 0);
  EXPECT_EQ(LE16(b.data() + 8), 0);
  EXPECT_EQ(LE32(b.data() + 30 + 5), 0x04034b50u);

  t::TempDir d;
  auto said = zipfileSays(save(d, "d.zip", b));
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0][1], "1");
  EXPECT_EQ(said[0][5], "0");
  EXPECT_EQ(said[1][1], "0");
  EXPECT_EQ(said[1][13], sha256("abc"));
}

TEST(ZipWriter, MisuseIsAnError) {
  MemorySink sink;
  auto w = NewWriter(sink);
  auto a = w->Create("a");
  ASSERT_TRUE(a.ok());
  ASSERT_FALSE((*a)->Write(common::View(std::string("1"))));
  auto b = w->Create("b");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ((*a)->Write(common::View(std::string("2"))).text(), "zip: write to closed file");

  FileHeader odd;
  odd.Name = "c";
  odd.Method = 99;
  EXPECT_EQ(w->CreateHeader(odd).errorText(), "zip: unsupported compression algorithm");
  EXPECT_EQ(w->SetComment(std::string(65536, 'c')).text(), "zip: Writer.Comment too long");
  EXPECT_FALSE(w->SetComment(std::string(65535, 'c')));
  FileHeader longName;
  longName.Name = std::string(65536, 'n');
  longName.Method = 8;
  EXPECT_EQ(w->CreateHeader(longName).errorText(), "zip: FileHeader.Name too long");

  MemorySink sink2;
  auto w2 = NewWriter(sink2);
  ASSERT_FALSE(w2->SetComment("hello"));
  auto m = w2->Create("x.xml");
  ASSERT_TRUE(m.ok());
  ASSERT_FALSE((*m)->Write(common::View(std::string("data"))));
  EXPECT_FALSE(w2->Close());
  EXPECT_EQ(w2->Close().text(), "zip: writer closed twice");
  EXPECT_EQ((*m)->Write(common::View(std::string("more"))).text(), "zip: write to closed file");
  t::TempDir d;
  ASSERT_EQ(zipfileSays(save(d, "c.zip", sink2.Data())).size(), 1u);
}

// A destination that fails after a number of bytes.
class FailingSink : public ByteSink {
 public:
  explicit FailingSink(size_t budget) : budget_(budget) {}
  using ByteSink::Write;
  Error Write(const uint8_t*, size_t n) override {
    if (n > budget_) return Fail("write dst: no space left on device");
    budget_ -= n;
    return NoError();
  }

 private:
  size_t budget_;
};

TEST(ZipWriter, DestinationErrorsComeBackUnchanged) {
  // The 4096-byte buffer defers the failure to the write that flushes it.
  FailingSink sink(100);
  auto w = NewWriter(sink);
  auto m = w->Create("big.bin");
  ASSERT_TRUE(m.ok());
  std::string noise;
  uint32_t x = 1;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245 + 12345;
    noise += char(x >> 24);
  }
  Error e = (*m)->Write(common::View(noise));
  if (!e) e = w->Close();
  EXPECT_EQ(e.text(), "write dst: no space left on device");
}

TEST(ZipWriter, LargeDataRoundTripsThroughZipfile) {
  // Compressible and incompressible members, bigger than every buffer.
  std::string text, noise;
  for (int i = 0; i < 300000; ++i) text += "line " + std::to_string(i % 977) + "\n";
  uint32_t x = 7;
  for (int i = 0; i < 1 << 20; ++i) {
    x = x * 1664525 + 1013904223;
    noise += char(x >> 24);
  }
  common::Bytes b = archive({{"text.xml", text}, {"noise.bin", noise}, {"empty.xml", ""}});
  t::TempDir d;
  auto said = zipfileSays(save(d, "l.zip", b));
  ASSERT_EQ(said.size(), 3u);
  EXPECT_EQ(said[0][13], sha256(text));
  EXPECT_EQ(said[1][13], sha256(noise));
  EXPECT_EQ(said[2][13], sha256(""));
  EXPECT_LT(std::stoull(said[0][3]), text.size() / 4);
}

TEST(ZipWriter, Zip64EndRecordsForManyMembers) {
  // 65535 members or more need the ZIP64 end record and locator.
  std::vector<std::pair<std::string, std::string>> members;
  for (int i = 0; i < 65536; ++i) members.push_back({"m" + std::to_string(i), ""});
  common::Bytes b = archive(members);
  const uint8_t* end = b.data() + b.size() - 22;
  EXPECT_EQ(LE32(end), 0x06054b50u);
  EXPECT_EQ(LE16(end + 8), 0xFFFF);
  EXPECT_EQ(LE16(end + 10), 0xFFFF);
  EXPECT_EQ(LE32(end + 12), 0xFFFFFFFFu);
  EXPECT_EQ(LE32(end + 16), 0xFFFFFFFFu);
  const uint8_t* loc = end - 20;
  EXPECT_EQ(LE32(loc), 0x07064b50u);
  EXPECT_EQ(LE32(loc + 16), 1u);
  const uint8_t* rec = b.data() + LE64(loc + 8);
  EXPECT_EQ(LE32(rec), 0x06064b50u);
  EXPECT_EQ(LE64(rec + 4), 44u);
  EXPECT_EQ(LE64(rec + 24), 65536u);
  EXPECT_EQ(LE64(rec + 32), 65536u);

  t::TempDir d;
  auto said = zipfileSays(save(d, "many.zip", b));
  ASSERT_EQ(said.size(), 65536u);
  EXPECT_EQ(said.back()[0], hex("m65535"));
  auto zr = NewMemoryReader(b);
  ASSERT_TRUE(zr.ok()) << zr.errorText();
  EXPECT_EQ(zr->File.size(), 65536u);
}

TEST(ZipWriter, Zip64OffsetsBeyondFourGiB) {
  // An archive that counts its offsets from 5 GiB, as if appended to that
  // much other data: every local header offset needs the ZIP64 extra field.
  MemorySink sink;
  auto w = NewWriter(sink);
  const int64_t base = int64_t(5) << 30;
  w->SetOffset(base);
  for (const char* name : {"a.xml", "b.xml"}) {
    auto m = w->Create(name);
    ASSERT_TRUE(m.ok());
    ASSERT_FALSE((*m)->Write(common::View(std::string(name))));
  }
  ASSERT_FALSE(w->Close());
  const common::Bytes& b = sink.Data();
  size_t central = 0;
  for (size_t i = 0; i + 4 <= b.size(); ++i)
    if (LE32(b.data() + i) == 0x02014b50u) {
      central = i;
      break;
    }
  ASSERT_GT(central, 0u);
  const uint8_t* c = b.data() + central;
  EXPECT_EQ(LE32(c + 20), 0xFFFFFFFFu);
  EXPECT_EQ(LE32(c + 24), 0xFFFFFFFFu);
  EXPECT_EQ(LE16(c + 30), 28);
  EXPECT_EQ(LE32(c + 42), 0xFFFFFFFFu);
  const uint8_t* extra = c + 46 + 5;
  EXPECT_EQ(LE16(extra), 0x0001);
  EXPECT_EQ(LE16(extra + 2), 24);
  EXPECT_EQ(LE64(extra + 4), 5u);
  EXPECT_EQ(LE64(extra + 20), uint64_t(base));

  // No reader can follow offsets that lie 5 GiB beyond the archive's bytes
  // (current zipfile releases refuse such a ZIP64 locator too): the fields
  // above are the test.
}

// A compressor that counts what it is given and writes nothing, so sizes
// beyond 4 GiB cost no memory.
class Discard : public SinkCloser {
 public:
  using ByteSink::Write;
  Error Write(const uint8_t*, size_t) override { return NoError(); }
  Error Close() override { return NoError(); }
};

TEST(ZipWriter, Zip64DescriptorForAMemberOfFourGiB) {
  MemorySink sink;
  auto w = NewWriter(sink);
  w->RegisterCompressor(0, [](ByteSink&) -> Result<std::unique_ptr<SinkCloser>> {
    return std::unique_ptr<SinkCloser>(std::make_unique<Discard>());
  });
  FileHeader fh;
  fh.Name = "huge.bin";
  fh.Method = 0;
  auto m = w->CreateHeader(fh);
  ASSERT_TRUE(m.ok());
  std::vector<uint8_t> chunk(64 << 20, 0);
  for (int i = 0; i < 64; ++i) ASSERT_FALSE((*m)->Write(chunk.data(), chunk.size()));
  ASSERT_FALSE(w->Close());
  const common::Bytes& b = sink.Data();
  // Local header, then at once the 24-byte descriptor, then the directory.
  const uint8_t* desc = b.data() + 30 + 8;
  EXPECT_EQ(LE32(desc), 0x08074b50u);
  EXPECT_EQ(LE64(desc + 8), 0u);
  EXPECT_EQ(LE64(desc + 16), uint64_t(4) << 30);
  const uint8_t* c = desc + 24;
  EXPECT_EQ(LE32(c), 0x02014b50u);
  EXPECT_EQ(LE16(c + 6), 45);  // version needed
  EXPECT_EQ(LE32(c + 20), 0xFFFFFFFFu);
  EXPECT_EQ(LE32(c + 24), 0xFFFFFFFFu);
  const uint8_t* extra = c + 46 + 8;
  EXPECT_EQ(LE64(extra + 4), uint64_t(4) << 30);
  EXPECT_EQ(LE64(extra + 12), 0u);
  // The CRC of 4 GiB of zeros.
  EXPECT_EQ(LE32(c + 16), 0xD202EF8Du);
}

// Members copied from another archive as their compressed bytes lie there:
// the same bytes, the CRC and sizes in the local header, no descriptor.
TEST(ZipWriter, RawMembersKeepTheirCompressedBytes) {
  const std::string text(20000, 'q');
  MemorySink src;
  {
    auto w = NewWriter(src);
    FileHeader stored;
    stored.Name = "media/st\xc3\xa9.bin";
    stored.Method = 0;
    auto m = w->CreateHeader(stored);
    ASSERT_TRUE(m.ok());
    ASSERT_FALSE((*m)->Write(common::View(std::string("stored bytes"))));
    auto d = w->Create("word/document.xml");
    ASSERT_TRUE(d.ok());
    ASSERT_FALSE((*d)->Write(common::View(text)));
    ASSERT_FALSE(w->Close());
  }
  auto in = NewMemoryReader(src.Data());
  ASSERT_TRUE(in.ok()) << in.errorText();
  ASSERT_EQ(in->File.size(), 2u);

  MemorySink out;
  auto w = NewWriter(out);
  for (const File& f : in->File) {
    auto raw = f.OpenRaw();
    ASSERT_TRUE(raw.ok()) << raw.errorText();
    auto m = w->CreateRaw(f);
    ASSERT_TRUE(m.ok()) << m.errorText();
    std::vector<uint8_t> buf(1000);
    for (;;) {
      auto n = (*raw)->Read(buf.data(), buf.size());
      ASSERT_TRUE(n.ok());
      if (*n == 0) break;
      ASSERT_FALSE((*m)->Write(buf.data(), *n));
    }
  }
  ASSERT_FALSE(w->Close());

  auto copy = NewMemoryReader(out.Data());
  ASSERT_TRUE(copy.ok()) << copy.errorText();
  ASSERT_EQ(copy->File.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const File& a = in->File[i];
    const File& b = copy->File[i];
    SCOPED_TRACE(b.Name);
    EXPECT_EQ(b.Name, a.Name);
    EXPECT_EQ(b.Method, a.Method);
    EXPECT_EQ(b.CRC32, a.CRC32);
    EXPECT_EQ(b.CompressedSize64, a.CompressedSize64);
    auto from = a.DataOffset(), to = b.DataOffset();
    ASSERT_TRUE(from.ok() && to.ok());
    EXPECT_TRUE(std::equal(src.Data().begin() + *from, src.Data().begin() + *from + int64_t(a.CompressedSize64),
                           out.Data().begin() + *to));
    const uint8_t* local = out.Data().data() + b.HeaderOffset();
    EXPECT_EQ(LE16(local + 6) & 0x8, 0);  // no data descriptor
    EXPECT_EQ(LE32(local + 14), a.CRC32);
    EXPECT_EQ(LE32(local + 18), uint32_t(a.CompressedSize64));
    EXPECT_EQ(LE32(local + 22), uint32_t(a.UncompressedSize64));
  }
  EXPECT_EQ(LE16(out.Data().data() + copy->File[0].HeaderOffset() + 6), 0x0800);  // UTF-8 name

  t::TempDir dir;
  auto m = zipfileSays(save(dir, "copy.zip", out.Data()));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0][13], sha256("stored bytes"));
  EXPECT_EQ(m[1][13], sha256(text));

  // Fewer or more bytes than the header said fail the member.
  for (size_t n : {size_t(3), size_t(20)}) {
    MemorySink bad;
    auto bw = NewWriter(bad);
    FileHeader h;
    h.Name = "a.bin";
    h.CompressedSize64 = h.UncompressedSize64 = 10;
    auto r = bw->CreateRaw(h);
    ASSERT_TRUE(r.ok());
    ASSERT_FALSE((*r)->Write(common::View(std::string(n, 'x'))));
    EXPECT_EQ(bw->Close().text(), "zip: raw member size mismatch") << n;
  }
}

// A raw member declared larger than 4 GiB: ZIP64 fields in both headers.
TEST(ZipWriter, RawMemberOfMoreThanFourGiB) {
  MemorySink sink;
  auto w = NewWriter(sink);
  FileHeader h;
  h.Name = "zeros.bin";
  h.Method = 8;
  h.CRC32 = 0x12345678;
  h.CompressedSize64 = 4;
  h.UncompressedSize64 = uint64_t(5) << 30;
  auto m = w->CreateRaw(h);
  ASSERT_TRUE(m.ok());
  ASSERT_FALSE((*m)->Write(common::View(std::string("\x03\x00\x00\x00", 4))));
  ASSERT_FALSE(w->Close());
  const uint8_t* local = sink.Data().data();
  EXPECT_EQ(LE16(local + 4), 45);
  EXPECT_EQ(LE32(local + 18), 0xFFFFFFFFu);
  EXPECT_EQ(LE32(local + 22), 0xFFFFFFFFu);
  EXPECT_EQ(LE16(local + 28), 20);
  EXPECT_EQ(LE16(local + 30 + 9), 0x0001);
  EXPECT_EQ(LE64(local + 30 + 9 + 4), uint64_t(5) << 30);
  EXPECT_EQ(LE64(local + 30 + 9 + 12), 4u);
  auto r = NewMemoryReader(sink.Data());
  ASSERT_TRUE(r.ok()) << r.errorText();
  ASSERT_EQ(r->File.size(), 1u);
  EXPECT_EQ(r->File[0].UncompressedSize64, uint64_t(5) << 30);
  EXPECT_EQ(r->File[0].CompressedSize64, 4u);
  EXPECT_EQ(r->File[0].CRC32, 0x12345678u);
}

TEST(ZipWriter, HeaderSetters) {
  FileHeader fh;
  fh.Name = "t.xml";
  fh.Method = 8;
  fh.SetModTime(std::chrono::system_clock::time_point(std::chrono::seconds(1600000000)));  // 2020-09-13 12:26:40 UTC
  fh.SetMode(0100644);
  MemorySink sink;
  auto w = NewWriter(sink);
  auto m = w->CreateHeader(fh);
  ASSERT_TRUE(m.ok());
  ASSERT_FALSE((*m)->Write(common::View(std::string("t"))));
  ASSERT_FALSE(w->Close());
  t::TempDir d;
  auto said = zipfileSays(save(d, "t.zip", sink.Data()));
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0][7], std::to_string((3 << 8) | 20));   // creator Unix, version 20
  EXPECT_EQ(said[0][9], std::to_string(0100644u << 16));  // st_mode in the upper half
  EXPECT_EQ(said[0][11], "1600000000");                   // MS-DOS time, even seconds
  // And the extended timestamp is there for readers that want whole seconds.
  auto zr = NewMemoryReader(sink.Data());
  ASSERT_TRUE(zr.ok());
  ASSERT_TRUE(zr->File[0].Modified.has_value());
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(zr->File[0].Modified->time_since_epoch()).count(),
            1600000000);
}

}  // namespace
}  // namespace sifter::ooxmlZip
