// The ZIP package reader against independent tools: archives written by
// Python's zipfile, Info-ZIP's zip, LibreOffice and Word; zipfile, unzip and
// zipinfo say what they hold. Damaged copies check the directory repair.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "ooxmlZip/ooxmlZip.h"
#include "ooxmlZip/zipinternal.h"
#include "tests/hostile_builder.h"
#include "tests/package_cost_builder.h"
#include "tests/testing.h"

namespace sifter::ooxmlZip {
namespace {

namespace t = sifter::testing;

std::string oracleScript() { return t::SourcePath("sifter/ooxmlZip/testdata/zip_oracle.py"); }
std::string committed(const std::string& name) { return t::SourcePath("sifter/ooxmlZip/testdata/" + name); }
// Generated archives go under the build directory, apart from the committed ones that committed()
// finds in the source tree.
std::string fixtureDir() { return t::BinaryDir() + "/fixtures/ooxmlZip"; }

// args goes to the shell as it stands, so callers must quote paths themselves. A failing script is
// recorded as a non-fatal failure and its partial output is still returned, so callers have to
// check what they parse from it.
std::string runOracle(const std::string& args) {
  std::string out;
  int rc = t::Run(t::Python() + " " + t::ShellQuote(oracleScript()) + " " + args, &out);
  EXPECT_EQ(rc, 0) << args;
  return out;
}

// The zipfile-made archives, made once per run.
const std::string& pyDir() {
  // A function-local static runs the lambda on the first call and keeps its result, so the script
  // runs once for the whole test program however many tests ask for the directory.
  static const std::string dir = [] {
    std::string d = fixtureDir() + "/python";
    t::MakeDirs(d);
    runOracle("make " + t::ShellQuote(d));
    return d;
  }();
  return dir;
}

// Info-ZIP's archives of a small tree: one written to a file, one streamed
// to a pipe (data descriptors); a.txt has a fixed time, one name is Latin-1.
const std::string& infoZipDir() {
  static const std::string dir = [] {
    std::string d = fixtureDir() + "/infozip";
    // The old directory is removed first because zip adds to an archive that already exists. Both
    // archives are written one level above the tree, so neither packs itself. Octal 351 is the
    // byte 0xE9, the Latin-1 e-acute that the tests look for, and set -e makes a failing command
    // show up in the exit status.
    std::string script =
        "set -e; rm -rf " + t::ShellQuote(d) + "; mkdir -p " + t::ShellQuote(d + "/tree/sub") + " " +
        t::ShellQuote(d + "/tree/empty") + "; cd " + t::ShellQuote(d + "/tree") +
        "; printf 'alpha\\n' > a.txt; seq 1 2000 > sub/numbers.txt; printf x > \"$(printf 'caf\\351.txt')\"; "
        "touch -d @1600000000 a.txt; zip -q -r ../tree.zip .; zip -q -r -fz- - . | cat > ../streamed.zip";
    EXPECT_EQ(t::Run("bash -c " + t::ShellQuote(script)), 0);
    return d;
  }();
  return dir;
}

// An empty string becomes "-" because the script's output is split at white space: an empty
// comment would otherwise vanish and shift the later fields of its line by one. Hex also keeps
// spaces and bytes that are not UTF-8 intact, so "a b" becomes "612062".
std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out.empty() ? "-" : out;
}

// One member as zipfile reports it. The name and comment stay in the hex form of hex() and are
// compared in that form; sha256 is taken over the uncompressed data.
struct Expected {
  std::string name, comment, sha256;
  bool isDir = false;
  uint32_t crc = 0, attrs = 0;
  uint64_t csize = 0, usize = 0;
  uint16_t method = 0, flags = 0, creator = 0, reader = 0;
  // dosTime is in seconds since the Unix epoch, so it can be compared directly with the count
  // taken from Modified.
  int64_t headerOffset = 0, dosTime = 0;
};

struct ExpectedArchive {
  std::string file, comment;
  std::vector<Expected> members;
};

// What zipfile reads from each archive (the script's "describe").
std::vector<ExpectedArchive> describe(const std::vector<std::string>& paths) {
  // Parses a stream of words rather than lines: "archive" starts a new entry, and "member" adds to
  // the latest one. The order of paths is kept, so callers can pair result i with path i.
  std::string args = "describe";
  for (const auto& p : paths) args += " " + t::ShellQuote(p);
  std::istringstream in(runOracle(args));
  std::vector<ExpectedArchive> out;
  std::string word;
  while (in >> word) {
    if (word == "archive") {
      out.emplace_back();
      in >> out.back().file >> out.back().comment;
    } else if (word == "member") {
      Expected m;
      // The script writes the flag as a number, so it is read into an int and turned into a bool
      // afterwards.
      int isDir;
      in >> m.name >> isDir >> m.crc >> m.csize >> m.usize >> m.method >> m.flags >> m.creator >> m.reader >>
          m.attrs >> m.headerOffset >> m.dosTime >> m.comment >> m.sha256;
      m.isDir = isDir != 0;
      // Needs an "archive" word before the first "member", since back() of an empty vector is
      // undefined.
      out.back().members.push_back(m);
    }
  }
  // Not fatal: a caller that indexes the result by path has to check the size itself.
  EXPECT_EQ(out.size(), paths.size());
  return out;
}

common::Bytes readBytes(const std::string& path) {
  std::string s = t::ReadFile(path);
  return common::Bytes(s.begin(), s.end());
}

// Reads a member through its stream in odd-sized pieces.
Result<common::Bytes> readStream(const File& f, size_t piece) {
  // piece must not be 0, because a read of 0 bytes is taken as the end of the member and the loop
  // would stop at once with nothing read.
  auto s = f.Open();
  if (!s) return s.error();
  common::Bytes out;
  std::vector<uint8_t> buf(piece);
  for (;;) {
    auto n = (*s)->Read(buf.data(), buf.size());
    if (!n) return n.error();
    if (*n == 0) break;
    // A read may fill only part of the buffer, so just the first *n bytes are appended; the rest
    // is left over from an earlier round.
    out.insert(out.end(), buf.begin(), buf.begin() + std::ptrdiff_t(*n));
  }
  (*s)->Close();
  return out;
}

// Walks the extra field item by item: a 2-byte tag, a 2-byte length, then that many bytes. Tag
// 0x5455 marks the extended timestamp. An item with 5 bytes of data moves the walk on by 4 + 5 = 9
// bytes.
bool hasExtTime(const File& f) {
  common::ByteView e = common::View(f.Extra);
  while (e.size() >= 4) {
    uint16_t tag = common::LE16(e.data());
    size_t n = common::LE16(e.data() + 2);
    if (tag == 0x5455) return true;
    // An item that claims more bytes than are left ends the walk; subspan past the end would be
    // undefined.
    if (e.size() < 4 + n) break;
    e = e.subspan(4 + n);
  }
  return false;
}

// Compares the directory fields first and then the contents. Members are paired by position, so a
// reader that lists them in another order than zipfile fails here too.
void expectMatches(const Reader& z, const ExpectedArchive& want) {
  SCOPED_TRACE(want.file);
  EXPECT_EQ(hex(z.Comment), want.comment);
  // Fatal, because the loop below indexes want.members by the reader's count. It leaves only this
  // function; the calling test goes on with its next archive.
  ASSERT_EQ(z.File.size(), want.members.size());
  for (size_t i = 0; i < z.File.size(); ++i) {
    const File& f = z.File[i];
    const Expected& m = want.members[i];
    SCOPED_TRACE(f.Name);
    EXPECT_EQ(hex(f.Name), m.name);
    EXPECT_EQ(f.IsDir(), m.isDir);
    EXPECT_EQ(f.CRC32, m.crc);
    EXPECT_EQ(f.CompressedSize64, m.csize);
    EXPECT_EQ(f.UncompressedSize64, m.usize);
    EXPECT_EQ(f.Method, m.method);
    EXPECT_EQ(f.Flags, m.flags);
    EXPECT_EQ(f.CreatorVersion, m.creator);
    EXPECT_EQ(f.ReaderVersion, m.reader);
    EXPECT_EQ(f.ExternalAttrs, m.attrs);
    EXPECT_EQ(f.HeaderOffset(), m.headerOffset);
    EXPECT_EQ(hex(f.Comment), m.comment);
    ASSERT_TRUE(f.Modified.has_value());
    // With an extended timestamp the reader takes the time from there, and it can differ from the
    // MS-DOS time by the time zone, so dosTime is compared only for members without one.
    if (!hasExtTime(f)) {
      EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(f.Modified->time_since_epoch()).count(),
                m.dosTime);
    }
    auto all = f.ReadAll();
    ASSERT_TRUE(all.ok()) << all.errorText();
    EXPECT_EQ(common::HashSHA256(common::View(*all)), m.sha256);
    // A piece of 777 bytes does not line up with power-of-two buffers, so the stream has to carry
    // its state across reads that end in the middle of a block. The result must equal what ReadAll
    // gave in one go.
    auto streamed = readStream(f, 777);
    ASSERT_TRUE(streamed.ok()) << streamed.errorText();
    EXPECT_EQ(*streamed, *all);
  }
}

std::vector<std::string> toolMadeArchives() {
  // Calling pyDir() and infoZipDir() creates their archives on first use, so they exist before
  // describe() hands the paths to the script.
  const std::string& py = pyDir();
  const std::string& iz = infoZipDir();
  return {py + "/deflated.zip",          py + "/stored.zip",          py + "/streamed.zip",
          py + "/streamed_nosig.zip",    py + "/zip64.zip",           py + "/unicode.zip",
          py + "/many.zip",              iz + "/tree.zip",            iz + "/streamed.zip",
          committed("libreoffice.docx"), committed("libreoffice.xlsx"), committed("libreoffice.pptx"),
          committed("libreoffice.odt"),  committed("office-harmless-clean.docx")};
}

TEST(ZipReader, ListsAndReadsWhatZipfileReads) {
  std::vector<std::string> paths = toolMadeArchives();
  std::vector<ExpectedArchive> want = describe(paths);
  // describe() reports a wrong count without stopping, so this keeps want[i] below within bounds.
  ASSERT_EQ(want.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    auto byPath = OpenReader(paths[i]);
    ASSERT_TRUE(byPath.ok()) << paths[i] << ": " << byPath.errorText();
    expectMatches(**byPath, want[i]);
    EXPECT_FALSE((*byPath)->Close());

    // The same checks run again on bytes in memory, so the path through a file and the path
    // through memory must agree with zipfile and hence with each other.
    auto inMemory = NewMemoryReader(readBytes(paths[i]));
    ASSERT_TRUE(inMemory.ok()) << paths[i] << ": " << inMemory.errorText();
    expectMatches(*inMemory, want[i]);
  }
}

TEST(ZipReader, InfoZipArchiveAgreesWithUnzipAndZipinfo) {
  const std::string zip = infoZipDir() + "/tree.zip";
  auto z = OpenReader(zip);
  ASSERT_TRUE(z.ok()) << z.errorText();
  std::string names;
  ASSERT_EQ(t::Run("zipinfo -1 " + t::ShellQuote(zip), &names), 0);
  std::string ours;
  // One name per line is the format of zipinfo -1. Comparing the joined text checks the order and
  // the exact bytes of the names together.
  for (const File& f : (*z)->File) ours += f.Name + "\n";
  EXPECT_EQ(ours, names);
  for (const File& f : (*z)->File) {
    SCOPED_TRACE(f.Name);
    if (f.IsDir()) {
      EXPECT_EQ(f.Name.back(), '/');
      // 0170000 masks the file type out of a Unix mode: 0040000 is a directory and, for the other
      // members below, 0100000 is a regular file. Permission bits are left out because they depend
      // on the umask of the run.
      EXPECT_EQ(f.Mode() & 0170000, 0040000u);
      continue;
    }
    std::string data;
    ASSERT_EQ(t::Run("unzip -p " + t::ShellQuote(zip) + " " + t::ShellQuote(f.Name), &data), 0);
    auto all = f.ReadAll();
    ASSERT_TRUE(all.ok()) << all.errorText();
    EXPECT_EQ(common::AsString(common::View(*all)), data);
    EXPECT_EQ(f.Mode() & 0170000, 0100000u);
    // The Latin-1 name is not UTF-8; the ASCII names need no UTF-8.
    EXPECT_EQ(f.NonUTF8, f.Name == "caf\xe9.txt");
    if (f.Name == "a.txt") {
      // Info-ZIP's extended timestamp, not the local MS-DOS time, gives the time.
      ASSERT_TRUE(f.Modified.has_value());
      EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(f.Modified->time_since_epoch()).count(),
                1600000000);
      EXPECT_EQ(f.BaseName(), "a.txt");
    }
    if (f.Name == "sub/numbers.txt") {
      EXPECT_EQ(f.BaseName(), "numbers.txt");
    }
  }
  (*z)->Close();
}

// ---------------------------------------------------------------------------
// Damage and repair.

// Every length below the size of an intact package: what the reader lists
// and reads from the first L bytes is what the repair rules give (the
// script's "sweep"), and every member it lists reads as zipfile read it.
TEST(ZipRepair, TruncationAtEveryOffsetFollowsTheRepairRules) {
  for (const std::string& path : {committed("office-harmless-clean.docx"), pyDir() + "/deflated.zip",
                                  pyDir() + "/stored.zip"}) {
    SCOPED_TRACE(path);
    const common::Bytes data = readBytes(path);
    const ExpectedArchive intact = describe({path})[0];
    // Each line of the sweep holds a length, a kind and a rest: the error text when the kind is
    // "err", otherwise the number of members.
    std::istringstream expect(runOracle("sweep " + t::ShellQuote(path)));
    std::string line;
    size_t checked = 0, repaired = 0;
    while (std::getline(expect, line)) {
      std::istringstream fields(line);
      size_t len;
      std::string kind;
      fields >> len >> kind;
      std::string rest;
      // Error texts contain spaces, so the rest of the line is taken whole. It begins with the
      // space that separated it from the kind, which the next line drops.
      std::getline(fields, rest);
      rest = rest.empty() ? rest : rest.substr(1);
      // Only a view of the first len bytes of data, with no copy, so data must stay alive and
      // unchanged while z reads from src.
      common::MemoryReaderAt src(common::ByteView(data.data(), len));
      auto z = NewReader(src, int64_t(len));
      ++checked;
      if (kind == "err") {
        EXPECT_EQ(z.errorText(), rest) << "length " << len;
        continue;
      }
      ASSERT_TRUE(z.ok()) << "length " << len << ": " << z.errorText();
      size_t count = std::stoul(rest);
      ASSERT_EQ(z->File.size(), count) << "length " << len;
      // A rebuilt end record has no comment.
      EXPECT_TRUE(z->Comment.empty());
      // Members found in a shortened archive must be the first ones of the intact archive in the
      // same order, so entry i is compared with intact member i.
      for (size_t i = 0; i < count; ++i) {
        const File& f = z->File[i];
        ASSERT_EQ(hex(f.Name), intact.members[i].name) << "length " << len;
        auto all = f.ReadAll();
        ASSERT_TRUE(all.ok()) << "length " << len << " " << f.Name << ": " << all.errorText();
        EXPECT_EQ(common::HashSHA256(common::View(*all)), intact.members[i].sha256);
      }
      if (count > 0) ++repaired;
    }
    // Expects one line for each length from 0 to size - 1. Without this a script that printed
    // nothing would let the test pass with no comparison made.
    EXPECT_EQ(checked, data.size());
    // Guards against a sweep in which no shortened archive listed any member; the content checks
    // above would then never have run.
    EXPECT_GT(repaired, 0u);
  }
}

// Returns a copy without its last n bytes; n must not exceed the size of b.
common::Bytes cut(const common::Bytes& b, size_t n) {
  return common::Bytes(b.begin(), b.end() - std::ptrdiff_t(n));
}

TEST(ZipRepair, DamagedPackagesAsTheRulesSay) {
  const common::Bytes deflated = readBytes(pyDir() + "/deflated.zip");  // 5 members, 15-byte comment
  common::Bytes garbageFar = deflated, garbageNear = deflated;
  // An end record has 22 bytes and a comment of at most 65535, so it starts no more than 65557
  // bytes before the end of a valid archive. 70000 extra bytes push it out of that range, while
  // the 900 below leave it within.
  garbageFar.insert(garbageFar.end(), 70000, 'x');
  garbageNear.insert(garbageNear.end(), 900, 'x');
  const common::Bytes streamed = readBytes(pyDir() + "/streamed.zip");
  const common::Bytes lo = readBytes(committed("libreoffice.docx"));
  common::Bytes notZip(200, 'n');
  // The comment tells the two ways of opening apart: a found end record brings "archive comment"
  // along, a rebuilt one has none. Cutting 37 bytes from deflated.zip takes the 22-byte record and
  // its 15-byte comment; 22 is enough for archives without a comment. Bytes with no ZIP structure
  // at all open as an empty archive, but no bytes at all are an error.
  struct Case {
    const char* what;
    common::Bytes data;
    std::string error;  // empty: opens
    size_t members;
    std::string comment;
  } cases[] = {
      {"intact", deflated, "", 5, "archive comment"},
      {"end record cut off", cut(deflated, 37), "", 5, ""},
      {"end record far before the end", garbageFar, "", 5, ""},
      {"end record within the searched tail", garbageNear, "", 5, "archive comment"},
      // Local headers with zero sizes send the walk into member data.
      {"streamed, end record cut off", cut(streamed, 22), "invalid zip Signature", 0, ""},
      {"LibreOffice, end record cut off", cut(lo, 22), "invalid zip Signature", 0, ""},
      {"no local header and no end record", notZip, "", 0, ""},
      {"empty", common::Bytes(), "EOF", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto z = NewMemoryReader(c.data);
    if (!c.error.empty()) {
      EXPECT_EQ(z.errorText(), c.error);
      // In rows with an error the members and comment columns are not looked at.
      continue;
    }
    ASSERT_TRUE(z.ok()) << z.errorText();
    EXPECT_EQ(z->File.size(), c.members);
    EXPECT_EQ(z->Comment, c.comment);
    for (const File& f : z->File) EXPECT_TRUE(f.ReadAll().ok()) << f.Name;
  }
}

TEST(ZipRepair, RebuiltEndRecordDescribesTheDirectoryFound) {
  const common::Bytes data = readBytes(committed("office-harmless-clean.docx"));
  // zipfile: the directory starts at 11867; its 11 headers end where the end record begins.
  const int64_t start = 11867, end = int64_t(data.size()) - 22;
  // The source ends exactly where the real end record would begin, so repairZip has to find the
  // directory without it.
  common::MemoryReaderAt src(common::ByteView(data.data(), size_t(end)));
  auto r = repairZip(src, end);
  ASSERT_TRUE(r.ok()) << r.errorText();
  ASSERT_TRUE(r->has_value());
  const ZipRepairedInfo& info = **r;
  EXPECT_EQ(info.endDirectory.Signature, 0x06054b50u);
  EXPECT_EQ(info.endDirectory.TotalNumDir, 11);
  EXPECT_EQ(info.endDirectory.DirectoryHdrOffset, uint32_t(start));
  EXPECT_EQ(info.endDirectory.DirectoryHdrSize, uint32_t(end - start));
  // WriteOffset is the position directly behind the directory, where the end record stood in the
  // whole file.
  EXPECT_EQ(info.WriteOffset, end);

  common::Bytes other(100, 'z');
  common::MemoryReaderAt none(common::View(other));
  auto nothing = repairZip(none, 100);
  // Finding no directory is not a failure: the result is ok and holds an empty optional, so
  // callers must check both levels before they dereference.
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(nothing->has_value());
}

// The count includes ".", ".." and the descriptor that opendir itself uses. These are the same on
// each call, so only the difference between two counts has a meaning. If the directory cannot be
// opened, the result is 0.
size_t openDescriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

TEST(ZipReader, OpenReaderRefusesWhatIsNoPackageAndClosesIt) {
  t::TempDir dir;
  t::WriteFile(dir / "empty", "");
  // Three bytes are one short of a 4-byte signature, which gives "unexpected EOF"; the empty file,
  // with nothing to read, gives plain "EOF".
  t::WriteFile(dir / "three", "PK\x03");
  t::WriteFile(dir / "text.zip", "just some text, long enough");
  // An end record alone is a valid empty archive, but a file must begin with a local header.
  t::WriteFile(dir / "endonly.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  // A directory can be opened for reading on Linux and fails only at the first read, so its error
  // starts with "read" where that of the absent file starts with "open".
  t::MakeDirs(dir / "folder.zip");
  struct Case {
    std::string path, error;
  } cases[] = {
      {dir / "empty", "EOF"},
      {dir / "three", "unexpected EOF"},
      {dir / "text.zip", kErrFormat},
      {dir / "endonly.zip", kErrFormat},
      {dir / "folder.zip", "read " + (dir / "folder.zip") + ": is a directory"},
      {dir / "missing.zip", "open " + (dir / "missing.zip") + ": No such file or directory"},
  };
  // Taken after the files are written and before the first OpenReader, so a descriptor kept by any
  // refused path shows as a higher count after the loop.
  const size_t before = openDescriptors();
  for (const Case& c : cases) {
    auto z = OpenReader(c.path);
    EXPECT_EQ(z.errorText(), c.error) << c.path;
  }
  EXPECT_EQ(openDescriptors(), before);

  auto ok = OpenReader(committed("libreoffice.docx"));
  ASSERT_TRUE(ok.ok());
  // An open package holds one descriptor for as long as it lives, because members are read from
  // the file on demand; Close gives it back while the list of members stays usable.
  EXPECT_EQ(openDescriptors(), before + 1);
  EXPECT_FALSE((*ok)->Close());
  EXPECT_EQ(openDescriptors(), before);
  // The members' reads then fail with the file system's error.
  EXPECT_FALSE((*ok)->File[0].ReadAll().ok());
}

TEST(ZipReader, NewReaderRefusesANegativeSize) {
  common::Bytes b(10, 0);
  common::MemoryReaderAt src(common::View(b));
  EXPECT_EQ(NewReader(src, -1).errorText(), "zip: size cannot be negative");
}

// ---------------------------------------------------------------------------
// Single-member archives made here, for header fields that no tool writes.

struct Craft {
  std::string name = "a.txt";
  std::string data = "hello";
  uint16_t creator = 20;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t externalAttrs = 0;
  common::Bytes extra;
  // The local header keeps the real values, so an override makes the two headers disagree on
  // purpose. An unset optional means the real value, which leaves 0 free to be used as an
  // override.
  std::optional<uint32_t> crc, csize, usize, offset;  // central directory values, when not the real ones
};

uint32_t crcOf(const std::string& s) {
  // CRC-32 (IEEE), bit by bit: independent of the reader's zlib.
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    // The polynomial is in its bit-reversed form, so bits leave at the low end. 0u - (c & 1) is
    // all ones when the low bit is set and 0 otherwise, which applies the XOR without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  // The final inversion is part of CRC-32; with it the CRC of an empty string is 0.
  return ~c;
}

// Writes a local header (30 bytes), name and data, then a directory entry (46 bytes) with name and
// extra, then a 22-byte end record. For the defaults the directory starts at 30 + 5 + 5 = 40, the
// end record at 40 + 46 + 5 = 91, and the archive has 113 bytes.
common::Bytes craftZip(const Craft& c) {
  common::Bytes out;
  // Writes the low 16 bits, low byte first, as ZIP stores its numbers; higher bits are dropped.
  auto u16 = [&out](uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  auto bytes = [&out](const std::string& s) { out.insert(out.end(), s.begin(), s.end()); };
  const uint32_t crc = crcOf(c.data), size = uint32_t(c.data.size());
  // The date 0x21 is 1 January 1980, the first an MS-DOS date can express; a date of 0 would have
  // month 0 and day 0.
  u32(0x04034b50); u16(20); u16(c.flags); u16(c.method); u16(0); u16(0x21);
  u32(crc); u32(size); u32(size); u16(uint32_t(c.name.size())); u16(0);
  bytes(c.name);
  bytes(c.data);
  // The directory's offset must be taken here, after the data and before the first directory byte,
  // because the end record has to repeat it.
  const uint32_t cd = uint32_t(out.size());
  u32(0x02014b50); u16(c.creator); u16(20); u16(c.flags); u16(c.method); u16(0); u16(0x21);
  // Only here and in the offset below do the overrides take effect.
  u32(c.crc.value_or(crc)); u32(c.csize.value_or(size)); u32(c.usize.value_or(size));
  u16(uint32_t(c.name.size())); u16(uint32_t(c.extra.size())); u16(0); u16(0); u16(0);
  u32(c.externalAttrs); u32(c.offset.value_or(0));
  bytes(c.name);
  out.insert(out.end(), c.extra.begin(), c.extra.end());
  // Measured before the end record is appended, since the directory size must not include that
  // record.
  const uint32_t cdSize = uint32_t(out.size()) - cd;
  u32(0x06054b50); u16(0); u16(0); u16(1); u16(1); u32(cdSize); u32(cd); u16(0);
  return out;
}

// Builds the ZIP64 item: tag 1, the length of the data, then 8-byte values, low byte first. {5, 5,
// 0} gives 01 00 18 00 and 24 bytes. The format's order is uncompressed size, compressed size,
// offset, with values present only for directory fields that are full of ones. The length is
// written in one byte, so at most 31 values fit.
common::Bytes zip64Extra(std::initializer_list<uint64_t> values) {
  common::Bytes e = {0x01, 0x00, uint8_t(values.size() * 8), 0x00};
  for (uint64_t v : values)
    for (int i = 0; i < 8; ++i) e.push_back(uint8_t(v >> (8 * i)));
  return e;
}

TEST(ZipHeader, DirectoryAndModeRules) {
  // The high byte of creator names the system and decides how attrs is read. For Unix the mode is
  // in the upper 16 bits: 0x41ED0000 >> 16 is 0x41ED, octal 040755, and 0x81A4 is octal 0100644.
  // For MS-DOS and its relatives the mode is put together from the directory and read-only bits. A
  // trailing slash adds the directory type in either case.
  struct Case {
    const char* name;
    uint16_t creator;
    uint32_t attrs;
    bool dir;
    uint32_t mode;
  } cases[] = {
      {"d/", 0x0014, 0, true, 0040666},                 // the name says so, whatever the system
      {"d/", 0x0614, 0, true, 0040000},
      {"d", 0x0014, 0x10, true, 0040777},               // MS-DOS directory attribute
      {"d", 0x0B14, 0x10, true, 0040777},               // NTFS
      {"d", 0x0E14, 0x10, true, 0040777},               // VFAT
      {"f", 0x0014, 0x01, false, 0100444},              // MS-DOS read-only file
      {"f", 0x0014, 0x20, false, 0100666},
      {"d", 0x0314, 0x41ED0000, true, 0040755},         // Unix directory mode
      {"d", 0x1314, 0x41ED0000, true, 0040755},         // OS X
      {"f", 0x0314, 0x81A40000, false, 0100644},
      {"f", 0x0314, 0x10, false, 0},                    // the DOS bit means nothing to Unix
      {"f", 0x0614, 0x10, false, 0},                    // OS/2 HPFS: no mode recorded
  };
  for (const Case& c : cases) {
    // IsDir and Mode depend only on these three fields, so a bare header is enough and no archive
    // has to be built.
    FileHeader h;
    h.Name = c.name;
    h.CreatorVersion = c.creator;
    h.ExternalAttrs = c.attrs;
    EXPECT_EQ(h.IsDir(), c.dir) << c.name << " " << std::hex << c.creator << " " << c.attrs;
    EXPECT_EQ(h.Mode(), c.mode) << c.name << " " << std::hex << c.creator << " " << c.attrs;
  }
}

// craftZip's archive with a ZIP64 end record and locator before an end
// record whose count, size and offset say "see ZIP64", and a comment "c"
// that only the end record found (not a repair) brings along.
common::Bytes withZip64End(uint32_t locatorDisk, uint32_t totalDisks, uint32_t endSignature, uint64_t endOffset) {
  // The last 22 bytes are craftZip's own end record; dropping them leaves the 91 bytes of member
  // and directory, behind which the ZIP64 records are written.
  common::Bytes out = craftZip(Craft());
  out.resize(out.size() - 22);
  auto put = [&out](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  // These are the numbers of the default Craft: the directory at 40 with 51 bytes, and the ZIP64
  // end record at 91. A change to Craft's default name or data has to be repeated here.
  const uint64_t cd = 30 + 5 + 5, cdSize = 46 + 5, at = out.size();
  // 44 is the size of the record counted from behind its own size field: the whole record has 56
  // bytes, less 4 for the signature and 8 for that field.
  put(endSignature, 4); put(44, 8); put(45, 2); put(45, 2); put(0, 4); put(0, 4);
  put(1, 8); put(1, 8); put(cdSize, 8); put(cd, 8);
  // An endOffset of 0 stands for the record's true position; other values are written as given, to
  // send the locator astray.
  put(0x07064b50, 4); put(locatorDisk, 4); put(endOffset == 0 ? at : endOffset, 8); put(totalDisks, 4);
  put(0x06054b50, 4); put(0, 2); put(0, 2); put(0xFFFF, 2); put(0xFFFF, 2);
  put(0xFFFFFFFF, 4); put(0xFFFFFFFF, 4); put(1, 2); out.push_back('c');
  return out;
}

TEST(ZipReader, Zip64EndRecordAndItsLocator) {
  struct Case {
    const char* what;
    common::Bytes zip;
    bool found;  // the ZIP64 values were used; otherwise the repair opened it
  } cases[] = {
      {"intact", withZip64End(0, 1, 0x06064b50, 0), true},
      {"locator on disk 1", withZip64End(1, 1, 0x06064b50, 0), false},
      {"locator counting 2 disks", withZip64End(0, 2, 0x06064b50, 0), false},
      {"ZIP64 end record with a wrong signature", withZip64End(0, 1, 0x06064b51, 0), false},
      {"ZIP64 end record beyond the source", withZip64End(0, 1, 0x06064b50, 1 << 20), false},
  };
  // The directory itself is intact in each row, so the repair can rebuild the end record and the
  // member reads the same either way; the comment is what tells which path was taken.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto z = NewMemoryReader(c.zip);
    ASSERT_TRUE(z.ok()) << z.errorText();
    ASSERT_EQ(z->File.size(), 1u);
    EXPECT_EQ(z->File[0].Name, "a.txt");
    EXPECT_EQ(z->Comment, c.found ? "c" : "");
    auto all = z->File[0].ReadAll();
    ASSERT_TRUE(all.ok()) << all.errorText();
    EXPECT_EQ(common::AsString(common::View(*all)), "hello");
  }
}

TEST(ZipHeader, NamesAndZip64FieldsOfTheDirectory) {
  struct Case {
    const char* what;
    Craft craft;
    std::string error;  // of NewReader; empty: opens
    bool nonUTF8;
    uint64_t csize, usize;
    int64_t offset;
  };
  Craft ascii;
  Craft utf8Flagged;
  utf8Flagged.name = "caf\xc3\xa9.txt";
  // Flag bit 11 declares the name to be UTF-8. The same bytes without it count as non-UTF-8 in the
  // next craft, because nothing in the header vouches for their encoding.
  utf8Flagged.flags = 0x800;
  Craft utf8Unflagged = utf8Flagged;
  utf8Unflagged.flags = 0;
  Craft latin1;
  latin1.name = "caf\xe9.txt";
  latin1.flags = 0x800;  // the flag cannot make invalid UTF-8 valid
  Craft backslash;
  // Pure ASCII, yet NonUTF8 is expected: 0x5C is not a backslash in every older encoding, such as
  // Shift_JIS, where it can be the yen sign.
  backslash.name = "a\\b.txt";
  Craft zip64;
  // A field full of ones sends the reader to the ZIP64 item for the real value. All three are set,
  // so the item must hold three values.
  zip64.csize = zip64.usize = zip64.offset = 0xFFFFFFFFu;
  zip64.extra = zip64Extra({5, 5, 0});
  Craft zip64Short = zip64;
  // Two values for three marked fields: both sizes are found, but nothing is left for the offset,
  // so the archive is refused.
  zip64Short.extra = zip64Extra({5, 5});
  Craft noZip64Csize;
  // The two sizes are treated differently when the ZIP64 item is absent: a compressed size full of
  // ones is refused, while an uncompressed one, in the next craft, is taken literally as
  // 4294967295.
  noZip64Csize.csize = 0xFFFFFFFFu;
  Craft noZip64Usize;
  noZip64Usize.usize = 0xFFFFFFFFu;
  Craft traversal;
  traversal.name = "../../evil.txt";
  Case cases[] = {
      {"ascii", ascii, "", false, 5, 5, 0},
      {"UTF-8 with flag", utf8Flagged, "", false, 5, 5, 0},
      {"UTF-8 without flag", utf8Unflagged, "", true, 5, 5, 0},
      {"Latin-1", latin1, "", true, 5, 5, 0},
      {"backslash", backslash, "", true, 5, 5, 0},
      {"ZIP64 values", zip64, "", false, 5, 5, 0},
      {"ZIP64 item too short", zip64Short, kErrFormat, false, 0, 0, 0},
      {"compressed size without ZIP64", noZip64Csize, kErrFormat, false, 0, 0, 0},
      {"uncompressed size without ZIP64", noZip64Usize, "", false, 5, 0xFFFFFFFFu, 0},
      // A name is data: listed as stored, never a path.
      {"traversal name", traversal, "", false, 5, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto z = NewMemoryReader(craftZip(c.craft));
    if (!c.error.empty()) {
      EXPECT_EQ(z.errorText(), c.error);
      // The numeric columns of rows with an error are placeholders and are not compared.
      continue;
    }
    ASSERT_TRUE(z.ok()) << z.errorText();
    ASSERT_EQ(z->File.size(), 1u);
    const File& f = z->File[0];
    EXPECT_EQ(f.Name, c.craft.name);
    EXPECT_EQ(f.NonUTF8, c.nonUTF8);
    EXPECT_EQ(f.CompressedSize64, c.csize);
    EXPECT_EQ(f.UncompressedSize64, c.usize);
    EXPECT_EQ(f.HeaderOffset(), c.offset);
  }
}

// ---------------------------------------------------------------------------
// Reading members.

common::Bytes patchedCentral(common::Bytes zip, size_t member, size_t field, uint32_t value, int width) {
  size_t pos = 0;
  for (size_t seen = 0;; ++pos) {
    // seen goes up only on a matching signature, since && skips the second half otherwise. For
    // member 1 the first match compares 0 with 1 and goes on; the second compares 1 with 1 and
    // stops.
    if (common::LE32(&zip[pos]) == 0x02014b50 && seen++ == member) break;
  }
  for (int i = 0; i < width; ++i) zip[pos + field + size_t(i)] = uint8_t(value >> (8 * i));
  return zip;
}

TEST(ZipMember, EndOfDataChecks) {
  const common::Bytes deflated = readBytes(pyDir() + "/deflated.zip");  // member 1: word/document.xml, 7740 bytes
  const common::Bytes crafted = craftZip(Craft());
  Craft noCrc;
  noCrc.crc = 0;
  struct Case {
    const char* what;
    common::Bytes zip;
    size_t member;
    std::string error;  // empty: reads
    size_t delivered;   // bytes handed out before the error
  };
  // Some bytes, fewer than declared.
  constexpr size_t kSome = size_t(-1);
  // A wrong CRC shows only after the last byte: all 7740 bytes are handed out before the error, so
  // a caller must read to the end before relying on the data. A size declared one byte too small
  // yields exactly 7739 bytes and then an error, not a silently shortened member.
  Case cases[] = {
      {"descriptor without signature", readBytes(pyDir() + "/streamed_nosig.zip"), 0, "", 1719},
      {"descriptor CRC differs", readBytes(pyDir() + "/streamed_badcrc.zip"), 0, kErrChecksum, 1719},
      {"directory CRC differs", patchedCentral(deflated, 1, 16, 0x12345678, 4), 1, kErrChecksum, 7740},
      // Without a descriptor a CRC of 0 means "not recorded".
      {"directory CRC 0", craftZip(noCrc), 0, "", 5},
      {"declared one byte more", patchedCentral(deflated, 1, 24, 7741, 4), 1, "unexpected EOF", 7740},
      {"declared one byte less", patchedCentral(deflated, 1, 24, 7739, 4), 1, "unexpected EOF", 7739},
      {"stored member declared longer", patchedCentral(crafted, 0, 24, 6, 4), 0, "unexpected EOF", 5},
      {"compressed data cut short", patchedCentral(deflated, 1, 20, 100, 4), 1, "unexpected EOF", kSome},
      {"local header offset wrong", patchedCentral(deflated, 1, 42, 3, 4), 1, kErrFormat, 0},
      {"unknown method", patchedCentral(deflated, 1, 10, 99, 2), 1, kErrAlgorithm, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto z = NewMemoryReader(c.zip);
    // The directory can be parsed in each of these archives, so opening succeeds and the damage
    // comes to light only when the member is read.
    ASSERT_TRUE(z.ok()) << z.errorText();
    const File& f = z->File[c.member];
    auto all = f.ReadAll();
    if (c.error.empty()) {
      ASSERT_TRUE(all.ok()) << all.errorText();
      EXPECT_EQ(all->size(), c.delivered);
      continue;
    }
    EXPECT_EQ(all.errorText(), c.error);
    auto s = f.Open();
    // Some errors may already come from Open, before there is a stream; such a case must be one
    // that expects no bytes.
    if (!s) {
      EXPECT_EQ(s.errorText(), c.error);
      EXPECT_EQ(c.delivered, 0u);
      continue;
    }
    size_t delivered = 0;
    uint8_t buf[1000];
    // Starts as a successful 0 only to give the variable a value; the loop assigns it before
    // testing it. The loop ends on an error or on 0, and an error is what these rows expect.
    Result<size_t> n = size_t(0);
    while ((n = (*s)->Read(buf, sizeof(buf))).ok() && *n > 0) delivered += *n;
    EXPECT_EQ(n.errorText(), c.error);
    if (c.delivered == kSome) {
      EXPECT_LT(delivered, f.UncompressedSize64);
    } else {
      EXPECT_EQ(delivered, c.delivered);
    }
    // The first error stays.
    EXPECT_EQ((*s)->Read(buf, sizeof(buf)).errorText(), c.error);
  }
}

// A stored member with flag bit 3 whose data descriptor is the last thing in
// the source: the directory and the end record come first, so a descriptor
// can be cut off while the archive still opens.
common::Bytes memberWithDescriptorLast(const common::Bytes& descriptor) {
  common::Bytes out;
  auto u16 = [&out](uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  auto bytes = [&out](const std::string& s) { out.insert(out.end(), s.begin(), s.end()); };
  const std::string name = "a.txt", data = "hello";
  const uint32_t crc = crcOf(data), local = 46 + 5 + 22;
  u32(0x02014b50); u16(20); u16(20); u16(0x8); u16(0); u16(0); u16(0x21);
  u32(crc); u32(5); u32(5); u16(5); u16(0); u16(0); u16(0); u16(0); u32(0); u32(local);
  bytes(name);
  u32(0x06054b50); u16(0); u16(0); u16(1); u16(1); u32(46 + 5); u32(0); u16(0);
  // With flag bit 3 the CRC and both sizes are 0 in the local header and follow the data instead;
  // the directory entry above carries the real values.
  u32(0x04034b50); u16(20); u16(0x8); u16(0); u16(0); u16(0x21); u32(0); u32(0); u32(0); u16(5); u16(0);
  bytes(name);
  bytes(data);
  out.insert(out.end(), descriptor.begin(), descriptor.end());
  return out;
}

TEST(ZipMember, DataDescriptorAtTheEndOfTheSource) {
  auto le32 = [](std::initializer_list<uint32_t> values) {
    common::Bytes b;
    for (uint32_t v : values)
      for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
  };
  const uint32_t crc = crcOf("hello"), sig = 0x08074b50;
  // A descriptor may come with or without its signature, as 16 or 12 bytes, and both forms must
  // read. A CRC alone is not enough even though it is correct. In the last row crc ^ 1 flips a
  // single bit, which must be caught although the data are intact.
  struct Case {
    const char* what;
    common::Bytes descriptor;
    std::string error;  // empty: reads
  } cases[] = {
      {"with its signature", le32({sig, crc, 5, 5}), ""},
      {"without a signature", le32({crc, 5, 5}), ""},
      {"missing", {}, "unexpected EOF"},
      {"cut inside its CRC", common::Bytes{0x50, 0x4b, 0x07, 0x08, uint8_t(crc), uint8_t(crc >> 8)}, "unexpected EOF"},
      {"only a CRC, no signature", le32({crc}), "unexpected EOF"},
      {"CRC other than the directory's", le32({sig, crc ^ 1, 5, 5}), kErrChecksum},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto z = NewMemoryReader(memberWithDescriptorLast(c.descriptor));
    ASSERT_TRUE(z.ok()) << z.errorText();
    ASSERT_EQ(z->File.size(), 1u);
    auto all = z->File[0].ReadAll();
    if (c.error.empty()) {
      ASSERT_TRUE(all.ok()) << all.errorText();
      EXPECT_EQ(common::AsString(common::View(*all)), "hello");
    } else {
      EXPECT_EQ(all.errorText(), c.error);
    }
  }
}

TEST(ZipMember, ReadAfterCloseAndOwnDecompressors) {
  // The member is stored, and only its method number in the directory is changed to 99. Its bytes
  // are still plain, so a decompressor that passes them through is enough to read it.
  auto z = NewMemoryReader(patchedCentral(readBytes(pyDir() + "/stored.zip"), 0, 10, 99, 2));
  ASSERT_TRUE(z.ok());
  EXPECT_EQ(z->File[0].Open().errorText(), kErrAlgorithm);
  // The decompressor takes ownership of the raw stream and returns the stream to read from, here
  // the same one. Registering after the archive was opened is enough, because the method is looked
  // up when a member is opened.
  z->RegisterDecompressor(99, [](std::unique_ptr<ByteStream> in) { return in; });
  auto s = z->File[0].Open();
  ASSERT_TRUE(s.ok()) << s.errorText();
  uint8_t buf[16];
  EXPECT_TRUE((*s)->Read(buf, sizeof(buf)).ok());
  EXPECT_FALSE((*s)->Close());
  EXPECT_EQ((*s)->Read(buf, sizeof(buf)).errorText(), "read after Close");

  auto d = OpenReader(pyDir() + "/deflated.zip");
  ASSERT_TRUE(d.ok());
  auto flate = (*d)->File[1].Open();
  ASSERT_TRUE(flate.ok());
  // Reads at most 16 of the 7740 bytes, so the inflater is in the middle of its work when the
  // stream is closed.
  EXPECT_TRUE((*flate)->Read(buf, sizeof(buf)).ok());
  (*flate)->Close();
  EXPECT_EQ((*flate)->Read(buf, sizeof(buf)).errorText(), "read after Close");
  // The inflater it gave back, with input left unread, serves the next member cleanly.
  auto again = (*d)->File[1].ReadAll();
  ASSERT_TRUE(again.ok()) << again.errorText();
  EXPECT_EQ(again->size(), 7740u);
}

// Readers on several threads, each with its own archive, share the
// inflater pool; members left open keep their inflaters.
TEST(ZipMember, ConcurrentReadersShareTheInflaterPool) {
  const common::Bytes docx = readBytes(committed("office-harmless-clean.docx"));
  std::vector<std::string> want;
  {
    auto z = NewMemoryReader(docx);
    ASSERT_TRUE(z.ok());
    // The expected hashes are made on one thread before the others start; afterwards want and docx
    // are only read, so the threads need no lock for them.
    for (const File& f : z->File) want.push_back(common::HashSHA256(common::View(*f.ReadAll())));
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    // Captures by reference, so docx, want and mismatches must outlive the threads; the joins
    // below see to that.
    threads.emplace_back([&] {
      for (int round = 0; round < 30; ++round) {
        auto z = NewMemoryReader(docx);
        if (!z) {
          ++mismatches;
          // Leaves only this thread. Failures are counted in the atomic and judged once on the
          // main thread.
          return;
        }
        // Declared after z and so destroyed before it, which closes the streams while their reader
        // still exists.
        std::vector<std::unique_ptr<ByteStream>> leftOpen;
        for (size_t i = 0; i < z->File.size(); ++i) {
          auto all = z->File[i].ReadAll();
          if (!all || common::HashSHA256(common::View(*all)) != want[i]) ++mismatches;
          // Opened but not read, so by the end of a round one unfinished stream per member is held
          // next to the ReadAll calls, on up to four threads at once.
          if (auto s = z->File[i].Open()) leftOpen.push_back(std::move(*s));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// ---------------------------------------------------------------------------
// Decompression bombs: a member whose declared size breaks the Limits is
// refused before a byte of it is inflated, and no member ever yields more
// than it declared.

const std::string& bombDir() {
  static const std::string dir = [] {
    std::string d = fixtureDir() + "/bombs";
    t::MakeDirs(d);
    runOracle("bombs " + t::ShellQuote(d));
    return d;
  }();
  return dir;
}

TEST(ZipBomb, RefusedBeforeInflatingAndTheRestStaysReadable) {
  // With the default limits, 300 MiB is over the 256 MiB allowed for a member. 40 MiB is under
  // that, but it is over the 16 MiB below which ratios are ignored, and about 1000 times its
  // compressed size where 100 is allowed. The 4096 declared by the last one break no limit, so its
  // stream starts and is stopped at the declared size.
  struct Case {
    const char* file;
    std::string error;
    size_t delivered;
  } cases[] = {
      {"bomb.zip", kErrTooLarge, 0},           // 300 MiB of zeros in 300 KB
      {"bomb_ratio.zip", kErrRatio, 0},        // 40 MiB in 40 KB
      {"bomb_lying.zip", "unexpected EOF", 4096},  // 300 MiB declared as 4096 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = bombDir() + "/" + c.file;
    // Makes sure the fixtures are really small on disk, as a bomb must be for the test to mean
    // anything.
    EXPECT_LT(t::ReadFile(path).size(), size_t(1) << 20);
    auto z = OpenReader(path);
    ASSERT_TRUE(z.ok()) << z.errorText();
    ASSERT_EQ((*z)->File.size(), 2u);
    // The member before the bomb must read as usual: a refusal concerns one member and not the
    // archive.
    EXPECT_EQ(common::AsString(common::View(*(*z)->File[0].ReadAll())), "an ordinary member");
    const File& bomb = (*z)->File[1];
    EXPECT_EQ(bomb.ReadAll().errorText(), c.error);
    auto s = bomb.Open();
    // Open succeeds even for a member over the limits; the refusal comes from the first Read, with
    // no byte delivered.
    ASSERT_TRUE(s.ok());
    std::vector<uint8_t> buf(1 << 16);
    size_t delivered = 0;
    Result<size_t> n = size_t(0);
    while ((n = (*s)->Read(buf.data(), buf.size())).ok() && *n > 0) delivered += *n;
    EXPECT_EQ(n.errorText(), c.error);
    EXPECT_EQ(delivered, c.delivered);
  }
}

// The central directory entry of member i of an archive without a comment,
// to be changed in place.
uint8_t* entry(common::Bytes& zip, size_t i) {
  // Without a comment the end record is the last 22 bytes, and its field at 16 holds the
  // directory's offset. From there entries are passed one by one: 46 fixed bytes plus the lengths
  // of name, extra and comment stored at 28, 30 and 32. i must be below the number of entries, and
  // the pointer is valid only until zip is resized.
  size_t at = common::LE32(zip.data() + zip.size() - 22 + 16);
  for (; i > 0; --i)
    at += 46 + common::LE16(&zip[at + 28]) + common::LE16(&zip[at + 30]) + common::LE16(&zip[at + 32]);
  return &zip[at];
}

// Directory entries that share bytes of the archive: one local header named
// twice, or a member whose data run into the next one's header.
TEST(ZipReader, MembersThatShareTheirBytes) {
  const std::vector<t::ZipPart> parts = {
      {"a.xml", common::Bytes(300, 'a')}, {"b.xml", common::Bytes(5000, 'b')}, {"c.xml", common::Bytes(10, 'c')}};
  // Each pair in aliases adds one directory entry to those of the parts, as the member count below
  // expects. overlap must follow from where the members really lie, not from the offsets written
  // in the directory.
  struct Case {
    const char* what;
    std::function<void(common::Bytes&)> change;
    std::vector<std::pair<std::string, size_t>> aliases;
    bool overlap;
  } cases[] = {
      {"members of their own", [](common::Bytes&) {}, {}, false},
      {"members a byte past the offsets of their entries",
       [](common::Bytes& z) {
         // Each offset is now one too high, but the headers are still found nearby. Members moved
         // only on paper do not count as overlapping.
         for (size_t i = 0; i < 3; ++i) common::PutLE32(entry(z, i) + 42, common::LE32(entry(z, i) + 42) + 1);
       },
       {}, false},
      {"data one byte into the next header, its entry's offset a byte off",
       [](common::Bytes& z) {
         // The field at 20 is the compressed size, so a.xml now claims the first byte of b.xml's
         // header. Moving b.xml's offset up by one makes the directory's own numbers look free of
         // overlap; the header's true position gives it away.
         common::PutLE32(entry(z, 0) + 20, common::LE32(entry(z, 0) + 20) + 1);
         common::PutLE32(entry(z, 1) + 42, common::LE32(entry(z, 1) + 42) + 1);
       },
       {}, true},
      {"a second entry of one local header", [](common::Bytes&) {}, {{"d.xml", 1}}, true},
      {"data one byte into the next header",
       [](common::Bytes& z) { common::PutLE32(entry(z, 0) + 20, common::LE32(entry(z, 0) + 20) + 1); }, {}, true},
      {"a gap between two members",
       [](common::Bytes& z) { common::PutLE32(entry(z, 0) + 20, common::LE32(entry(z, 0) + 20) - 1); }, {}, false},
      {"an entry whose local header is not there",
       [](common::Bytes& z) { common::PutLE32(entry(z, 1) + 42, uint32_t(z.size() - 10)); }, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    common::Bytes zip = t::BuildZip(parts, c.aliases).bytes;
    c.change(zip);
    auto z = NewMemoryReader(zip);
    ASSERT_TRUE(z.ok()) << z.errorText();
    ASSERT_EQ(z->File.size(), parts.size() + c.aliases.size());
    EXPECT_EQ(MembersOverlap(*z), c.overlap);
  }
}

// Archives whose directory says its members (or itself) lie a few bytes
// from where they are: each member is read from the local header of its
// name and sizes nearest its offset, within File::kHeaderSearch bytes; one
// that cannot be found so is not read, and noted as not read. unzip reads
// the archive with a byte inserted within it (and says so).
TEST(ZipReader, MembersAFewBytesFromTheirOffsets) {
  // Members that do not deflate, so that each lies farther than the search
  // from the next.
  auto noise = [](size_t n) {
    // A linear congruential generator with a fixed seed: the same bytes on each run, and too
    // irregular to deflate. The multiplication wraps modulo 2^32, and the top byte is used because
    // the low bits of such a generator repeat quickly.
    common::Bytes out(n);
    uint32_t x = 1;
    for (uint8_t& c : out) c = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    return out;
  };
  const std::vector<t::ZipPart> parts = {
      {"a.xml", noise(300)}, {"b.xml", noise(5000)}, {"c.xml", common::Bytes(10, 'c')}};
  // Adds by to the local header offset of entry i. The sum is made in 64 bits so that a negative
  // by works on the unsigned field.
  auto shift = [](common::Bytes& z, size_t i, int64_t by) {
    common::PutLE32(entry(z, i) + 42, uint32_t(int64_t(common::LE32(entry(z, i) + 42)) + by));
  };
  auto shiftAll = [shift](int64_t by) {
    // by and shift are captured by value because the returned lambda is called long after shiftAll
    // has returned.
    return [shift, by](common::Bytes& z) {
      for (size_t i = 0; i < 3; ++i) shift(z, i, by);
    };
  };
  const t::ZipBuilt built = t::BuildZip(parts);
  const uint32_t b = built.headerOffsets[1];
  const std::string lost = "the part b.xml was not read: no local header at or near the directory's offset ";
  // The rows mark the edge of the search: an offset 64 bytes off still finds its header, one 65
  // bytes off does not, in either direction. A header close by is accepted only if its name and
  // sizes are those of the entry.
  struct Case {
    const char* what;
    std::function<void(common::Bytes&)> change;
    std::string error;  // of b.xml; a and c are read
    std::string note;
  } cases[] = {
      {"as written", [](common::Bytes&) {}, "", ""},
      {"every offset one byte past its header", shiftAll(1), "", ""},
      {"every offset but the first one byte before its header",
       [shift](common::Bytes& z) {
         // The first entry is left alone because an offset of 0 less 1 would wrap to 0xFFFFFFFF,
         // which in a directory means "see ZIP64".
         shift(z, 1, -1);
         shift(z, 2, -1);
       },
       "", ""},
      {"every offset 64 bytes past its header", shiftAll(64), "", ""},
      {"b's offset 65 bytes past its header", [shift](common::Bytes& z) { shift(z, 1, 65); }, kErrFormat,
       lost + std::to_string(b + 65)},
      {"b's offset 65 bytes before its header", [shift](common::Bytes& z) { shift(z, 1, -65); }, kErrFormat,
       lost + std::to_string(b - 65)},
      // A header of another name, or of other sizes, is not b's.
      {"b's offset one byte past c's header",
       [shift, &built](common::Bytes& z) {
         // Puts b's offset at c's header plus one byte, so a header lies within reach of the
         // search but carries the wrong name.
         shift(z, 1, int64_t(built.headerOffsets[2]) + 1 - int64_t(built.headerOffsets[1]));
       },
       kErrFormat, lost + std::to_string(built.headerOffsets[2] + 1)},
      {"b's offset one byte past a header of other sizes",
       [shift, b](common::Bytes& z) {
         shift(z, 1, 1);
         // The field at 18 of a local header is the compressed size. Together with the offset
         // moved by one, the only header nearby with the right name has a size that differs from
         // the directory's.
         common::PutLE32(&z[b + 18], common::LE32(&z[b + 18]) + 1);
       },
       kErrFormat, lost + std::to_string(b + 1)},
      {"b's header destroyed",
       [b](common::Bytes& z) { std::fill(z.begin() + b, z.begin() + b + 35, uint8_t('x')); }, kErrFormat,
       lost + std::to_string(b)},
      {"a byte inserted before b, the directory's offsets as before",
       [b](common::Bytes& z) { z.insert(z.begin() + b, uint8_t(0)); }, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each row, since the change functions edit the archive in place and built
    // must stay as written.
    common::Bytes zip = built.bytes;
    c.change(zip);
    // Must exist before the members are read, and a new one per row keeps the notes of one row out
    // of the next.
    common::ScanFailureWatch watch;
    auto z = NewMemoryReader(zip);
    ASSERT_TRUE(z.ok()) << z.errorText();
    ASSERT_EQ(z->File.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      auto all = z->File[i].ReadAll();
      // Only b.xml, at index 1, may fail; its neighbours must read in full even when it is lost.
      if (i == 1 && !c.error.empty()) {
        EXPECT_EQ(all.errorText(), c.error);
      } else {
        ASSERT_TRUE(all.ok()) << z->File[i].Name << ": " << all.errorText();
        EXPECT_EQ(*all, parts[i].data);
      }
    }
    // Compares the whole text, so a row without an expected note also fails if the reader notes
    // anything.
    EXPECT_EQ(watch.text(), c.note);
  }
  // unzip reads the archive with the inserted byte, after its warning.
  t::TempDir dir;
  common::Bytes inserted = built.bytes;
  inserted.insert(inserted.begin() + b, uint8_t(0));
  t::WriteFile(dir / "inserted.zip", std::string(inserted.begin(), inserted.end()));
  std::string out;
  // The exit status is left unchecked because unzip returns a nonzero one for a mere warning. The
  // warning is printed to the error stream, hence the redirection.
  t::Run("unzip -t " + t::ShellQuote(dir / "inserted.zip") + " 2>&1", &out);
  EXPECT_TRUE(common::Contains(out, "1 extra byte at beginning or within zipfile")) << out;
  for (const t::ZipPart& p : parts) {
    // The space after the name keeps a longer name from matching. "testing: " has 9 characters, so
    // the search for the result starts right behind the name and skips the padding up to "OK".
    const size_t at = out.find("testing: " + p.name + " ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find_first_not_of(' ', at + 9 + p.name.size()), 3), "OK\n") << out;
  }
}

// Member names that an unkeyed hash (64-bit FNV-1a over the folded name,
// the index's hash once) takes to one slot, beside as many ordinary ones:
// placing each costs a few slots of the index, not a walk past all the
// others, and each is found whatever its case.
TEST(ZipReader, NamesCraftedToMeetCostTheIndexFewProbes) {
  // Opens the reader's index to the test through a using declaration, without adding public access
  // to Reader itself. The reader is moved in, so z must not be used afterwards.
  struct Indexed : Reader {
    explicit Indexed(Reader&& r) : Reader(std::move(r)) {}
    using Reader::names;
  };
  for (const bool colliding : {true, false}) {
    SCOPED_TRACE(colliding ? "crafted names" : "ordinary names");
    const std::vector<std::string> names = t::FnvCollidingNames(4096, colliding);
    auto z = NewMemoryReader(t::PicturesNamedPackage(names));
    ASSERT_TRUE(z.ok()) << z.errorText();
    Indexed zip(std::move(*z));
    for (const std::string& name : names) {
      // Looks the name up in upper case and expects the member under its original spelling, which
      // shows that the index folds case but leaves the stored name alone.
      const File* f = zip.Find(common::ToUpper(name));
      ASSERT_TRUE(f) << name;
      EXPECT_EQ(f->Name, name);
    }
    // Allows three slots per member on average, about 12300 for 4096 names. If the names all met
    // in one slot and each walked past those before it, the total would be 4096 * 4095 / 2, over 8
    // million.
    EXPECT_LE(zip.names().probes, 3 * zip.File.size());
  }
}

TEST(ZipBomb, LimitsAreASetting) {
  const Limits defaults = GetLimits();
  EXPECT_EQ(defaults.MaxMemberSize, int64_t(256) << 20);
  EXPECT_EQ(defaults.MaxRatio, 100);
  EXPECT_EQ(defaults.RatioFreeSize, int64_t(16) << 20);
  // Opened once, before the limits change. That the reads below follow the new values shows that
  // limits are consulted when a member is read and not when the archive is opened.
  auto z = OpenReader(bombDir() + "/bomb_ratio.zip");
  ASSERT_TRUE(z.ok());
  Limits generous = defaults;
  // A ratio limit of 0 switches that check off; the 40 MiB member is still under the size limit
  // and can be read.
  generous.MaxRatio = 0;
  SetLimits(generous);
  auto all = (*z)->File[1].ReadAll();
  Limits tight = defaults;
  // The first member has 18 bytes, so a limit of 10 refuses even this ordinary one.
  tight.MaxMemberSize = 10;
  SetLimits(tight);
  auto small = (*z)->File[0].ReadAll();
  // The limits apply to the whole process, so they are restored before the first assertion on the
  // results: a fatal one would leave the test at once and hand the tight limits to the tests that
  // follow.
  SetLimits(defaults);
  ASSERT_TRUE(all.ok()) << all.errorText();
  EXPECT_EQ(all->size(), size_t(40) << 20);
  EXPECT_EQ(small.errorText(), kErrTooLarge);
}

}  // namespace
}  // namespace sifter::ooxmlZip
