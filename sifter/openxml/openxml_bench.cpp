// Office Open XML packages: the scan of 1,000 small packages through the
// exported call with the shipped rules (and the package parse alone), and
// the rewrite of one package with a large part, by the writer alone and as
// the clean of mode 1.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <expat.h>

#include "bench/bench.h"
#include "fileio/fileio.h"
#include "openxml/openxml.h"
#include "quillcore.h"
#include "tests/cfb_builder.h"
#include "tests/package_cost_builder.h"
#include "tests/vba_builder.h"

namespace sifter::bench {
namespace {

namespace fs = std::filesystem;
using common::Bytes;

// Decimal megabytes, for the MB/s and MB rows, while memory is reported in MiB: the 64 MiB part
// counts as about 67.1 MB here.
constexpr double kMB = 1e6;

// The engine's log goes to /dev/null while it works, as in the program.
struct Quiet {
  // Member initialisers run before the constructor's body, so these copies still name the real
  // stdout and stderr when the body redirects descriptors 1 and 2. The destructor needs them to
  // put both back.
  int out = dup(1), err = dup(2);
  Quiet() {
    // Text still waiting in stdio's buffer belongs to the old stdout. Without the flush it would
    // come out after the switch and be lost in /dev/null.
    std::fflush(stdout);
    FILE* null = std::fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    dup2(fileno(null), 2);
    // Descriptors 1 and 2 hold their own duplicates by now, so closing the stream does not end the
    // redirection.
    std::fclose(null);
  }
  ~Quiet() {
    // The mirror of the flush in the constructor: what was printed meanwhile must leave the buffer
    // while descriptor 1 still points at /dev/null, or it would appear among the bench's results.
    std::fflush(stdout);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
  }
};

// Returns exactly size characters of random words, the last one cut where it falls. Only
// lower-case letters and spaces come out, so callers can put the text into XML without escaping it
// and behind a VBA comment mark without breaking the line. The generator is taken by reference:
// each call moves the shared sequence on.
std::string words(std::mt19937& rng, size_t size) {
  static const char* const kWords[] = {"quill", "scan",   "macro",  "sheet", "document", "the", "of",
                                       "and",   "report", "budget", "table", "figure",   "data"};
  std::string s;
  while (s.size() < size) {
    // 13 is the number of entries in kWords and has to follow when the list changes.
    s += kWords[rng() % 13];
    s += ' ';
  }
  s.resize(size);
  return s;
}

// Writes the parts in the order given, so the caller decides the member order of the archive.
// There is no error to handle for the caller: a failure at any step ends the process with status
// 1, which makeLargePackage relies on to notice trouble in its child.
void writePackage(const std::string& path, const std::vector<std::pair<std::string, std::string>>& parts) {
  auto f = common::File::Create(path);
  if (!f) {
    std::fprintf(stderr, "%s\n", f.errorText().c_str());
    std::exit(1);
  }
  ooxmlZip::FileSink sink(**f);
  auto w = ooxmlZip::NewWriter(sink);
  for (const auto& [name, data] : parts) {
    auto m = w->Create(name);
    if (!m || (*m)->Write(common::View(data))) std::exit(1);
  }
  // The writer is closed before the file under it, because a zip archive ends with its directory
  // and that has to be written while the file is still open.
  if (w->Close() || (*f)->Close()) std::exit(1);
}

// Left open on purpose: the caller appends further defaults and overrides and then the closing
// </Types>.
const std::string kCTHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Types "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
    "ContentType=\"application/xml\"/>";
// A default goes by extension, so it covers a .bin part that has no override of its own. It is
// added between kCTHead and the overrides.
const std::string kVBADefault = "<Default Extension=\"bin\" ContentType=\"application/vnd.ms-office.vbaProject\"/>";
// Also left open; relationships are appended to a copy of it, followed by </Relationships>.
const std::string kRelsHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
    "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";

// Wraps the code as the one module of a project in a compound file. The result is binary, and
// building the string from two iterators keeps its zero bytes.
std::string vbaProject(const std::string& code) {
  Bytes b = testing::BuildCfb(testing::CfbNode::Storage("Root Entry", testing::SimpleVbaProject({{"Module1", code}})));
  return std::string(b.begin(), b.end());
}

// The text is inserted unescaped, so it must hold no markup characters; the output of words()
// meets this.
std::string wordDocument(const std::string& text) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>" +
         text + "</w:t></w:r></w:p></w:body></w:document>";
}

// 1,000 packages of 10 to 60 KB: Word documents with and without VBA,
// workbooks with VBA, and workbooks with Excel 4.0 macro sheets; a tenth of
// each kind with what the default rules or the detectors look for.
std::string makePackages() {
  std::string dir = ScratchDir() + "/packages";
  fs::create_directories(dir);
  // The seed is fixed and the order of draws is set by the code below, so repeated runs measure
  // the same packages. An added or removed draw changes everything generated after it.
  std::mt19937 rng(5);
  // Builds one module: the attribute line, the head that opens the procedure, filler lines, then
  // the payload and End Sub. The head comes without a line break, but a payload must end with its
  // own, since End Sub follows it directly.
  auto code = [&](const std::string& head, const std::string& payload) {
    std::string text = "Attribute VB_Name = \"Module1\"\r\n" + head + "\r\n";
    // Between 20 and 319 filler lines.
    size_t lines = 20 + rng() % 300;
    for (size_t i = 0; i < lines; ++i)
      text += "  total = total + " + std::to_string(i) + " ' " + words(rng, 30) + "\r\n";
    return text + payload + "End Sub\r\n";
  };
  for (int i = 0; i < 1000; ++i) {
    const bool bad = i % 10 == 0;
    // The kind also decides the file name: 4 gives doc4.docm, 5 doc5.docx, 6 book6.xlsm and 7
    // book7.xlsx. The index in the name keeps all 1,000 apart.
    const int kind = i % 4;
    std::vector<std::pair<std::string, std::string>> parts;
    std::string name;
    if (kind == 0 || kind == 1) {
      const bool vba = kind == 0;
      parts.push_back({"[Content_Types].xml",
                       kCTHead + (vba ? kVBADefault : "") +
                           "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
                           "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"});
      // The text is 8,000 to 47,999 characters long.
      parts.push_back({"word/document.xml", wordDocument(words(rng, 8000 + rng() % 40000))});
      parts.push_back({"word/styles.xml", "<w:styles>" + words(rng, 2000) + "</w:styles>"});
      // Kept open until the end of this branch, so that the package with VBA can add its
      // relationship first.
      std::string rels = kRelsHead;
      if (vba) {
        parts.push_back({"word/vbaProject.bin", vbaProject(code(bad ? "Sub AutoOpen()" : "Sub Summary()",
                                                                bad ? "  Shell \"cmd /c x.exe\"\r\n" : ""))});
        // A relative target is resolved against the folder of the main part, so this names
        // word/vbaProject.bin.
        rels +=
            "<Relationship Id=\"rId9\" Type=\"http://schemas.microsoft.com/office/2006/relationships/vbaProject\" "
            "Target=\"vbaProject.bin\"/>";
      } else if (bad) {
        parts.push_back({"word/_rels/settings.xml.rels",
                         kRelsHead +
                             "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                             "relationships/attachedTemplate\" Target=\"http://x.example/t.dotm\" "
                             "TargetMode=\"External\"/></Relationships>"});
        parts.push_back({"word/settings.xml",
                         "<?xml version=\"1.0\"?><w:settings xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:attachedTemplate "
                         "r:id=\"rId1\"/></w:settings>"});
      }
      parts.push_back({"word/_rels/document.xml.rels", rels + "</Relationships>"});
      name = "doc" + std::to_string(i) + (vba ? ".docm" : ".docx");
    } else {
      const bool vba = kind == 2;
      // The closing tag is added only after the VBA and macro sheet branches, because the latter
      // has one more override to append.
      std::string ct = kCTHead + (vba ? kVBADefault : "") +
                       "<Override PartName=\"/xl/workbook.xml\" "
                       "ContentType=\"application/vnd.ms-excel.sheet.macroEnabled.main+xml\"/>";
      // rId2 must stay the id that the entry for Sheet1 below refers to.
      std::string rels = kRelsHead +
                         "<Relationship Id=\"rId2\" "
                         "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                         "Target=\"worksheets/sheet1.xml\"/>";
      std::string sheets = "<sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId2\"/>";
      std::string names;
      if (vba) {
        parts.push_back({"xl/vbaProject.bin",
                         vbaProject(code(bad ? "Private Sub Workbook_Open()" : "Sub Totals()",
                                         bad ? "  URLDownloadToFile 0, \"http://x/a\", \"a.exe\", 0, 0\r\n" : ""))});
        rels +=
            "<Relationship Id=\"rId9\" Type=\"http://schemas.microsoft.com/office/2006/relationships/vbaProject\" "
            "Target=\"vbaProject.bin\"/>";
      } else {
        ct +=
            "<Override PartName=\"/xl/macrosheets/sheet1.xml\" "
            "ContentType=\"application/vnd.ms-excel.macrosheet+xml\"/>";
        rels +=
            "<Relationship Id=\"rId1\" Type=\"http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet\" "
            "Target=\"macrosheets/sheet1.xml\"/>";
        // The macro sheet is listed in front of Sheet1. The chain starts from a std::string
        // because two C strings cannot be joined with +.
        sheets = std::string("<sheet name=\"Macro1\" sheetId=\"2\"") + (bad ? " state=\"hidden\"" : "") +
                 " r:id=\"rId1\"/>" + sheets;
        // The built-in name Auto_Open marks the cell where Excel starts an Excel 4.0 macro on
        // opening. It points at A1 of Macro1, which the first row built below supplies.
        names = "<definedNames><definedName name=\"_xlnm.Auto_Open\">Macro1!$A$1</definedName></definedNames>";
        std::string cells;
        // At least 50 rows come out. Sheet rows count from 1, so c = 0 gives row 1 with cell A1.
        for (int c = 0; c < 50 + int(rng() % 300); ++c)
          cells += "<row r=\"" + std::to_string(c + 1) + "\"><c r=\"A" + std::to_string(c + 1) + "\"><f>FORMULA(\"" +
                   words(rng, 20) + "\")</f></c></row>";
        parts.push_back({"xl/macrosheets/sheet1.xml",
                         "<xm:macrosheet xmlns:xm=\"x\"><sheetData>" + cells + "</sheetData></xm:macrosheet>"});
      }
      parts.push_back({"[Content_Types].xml", ct + "</Types>"});
      parts.push_back(
          {"xl/workbook.xml", "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>" + sheets + "</sheets>" + names + "</workbook>"});
      parts.push_back({"xl/_rels/workbook.xml.rels", rels + "</Relationships>"});
      parts.push_back({"xl/worksheets/sheet1.xml",
                       "<worksheet><sheetData>" + words(rng, 8000 + rng() % 30000) + "</sheetData></worksheet>"});
      name = "book" + std::to_string(i) + (vba ? ".xlsm" : ".xlsx");
    }
    writePackage(dir + "/" + name, parts);
  }
  return dir;
}

// Building the packages and starting the engine lie outside both timings. The parse is timed first
// on its own, then the exported call on the same list of files.
QUILLON_BENCH(ooxml_scan_1000,
              "1,000 OOXML packages, 100 with macros, parsed and scanned") {
  const std::string dir = makePackages();
  std::vector<std::string> files;
  double bytes = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    files.push_back(e.path().string());
    // Sizes on disk, so the MB/s row is about package bytes and not about the unpacked parts.
    bytes += double(e.file_size());
  }
  size_t parsed = 0;
  double parseSecs = Seconds([&] {
    // The parsed package is a temporary, so the time includes releasing it again.
    for (const std::string& f : files)
      if (openxml::InitOpenXmlFile(f).ok()) ++parsed;
  });
  Report("package parse (InitOpenXmlFile) files/s", double(files.size()) / parseSecs, "files/s");

  // This moves the whole process, not just this bench. If it fails, the parse row has already been
  // reported and the scan rows are left out.
  if (chdir(QUILLON_DIST_DIR) != 0) return;
  free(InitEngine());
  long threats = 0;
  double secs;
  {
    // The inner scope ends the redirection before the first Report, whose rows would otherwise
    // vanish.
    Quiet q;
    secs = Seconds([&] {
      for (const std::string& f : files) {
        char* a = ProcessFile(f.c_str(), 0);
        // The verdict is found as plain text in the answer, so the match depends on the exact
        // spelling, without a space after the colon.
        if (std::string(a).find("\"WBGStatus\":2") != std::string::npos) ++threats;
        std::free(a);
      }
    });
  }
  Report("ProcessFile files/s", double(files.size()) / secs, "files/s");
  Report("ProcessFile MB/s", bytes / secs / kMB, "MB/s");
  // The two counts are no speeds; they show whether the rates above were reached with the work
  // really done.
  Report("threats found", double(threats), "files");
  Report("packages parsed", double(parsed), "files");
  Report("peak memory", PeakRssMiB(), "MiB");
}

// A Word document whose VBA project runs a shell on open, beside a 64 MiB
// part of half text, half noise. It is made in a child process, so that the
// peak memory measured afterwards is that of the work alone.
constexpr size_t kLargePart = 64u << 20;

std::string makeLargePackage(double* partBytes) {
  *partBytes = double(kLargePart);
  const std::string path = ScratchDir() + "/large.docm";
  // The child inherits a copy of stdio's buffer. If it failed and left through exit, pending text
  // would be printed a second time.
  std::fflush(stdout);
  pid_t child = fork();
  if (child < 0) std::exit(1);
  if (child > 0) {
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal, for instance for want of memory, counts as a failure just like a
    // non-zero status.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
    return path;
  }
  std::mt19937 rng(3);
  std::string big = words(rng, kLargePart / 2);
  // Reserved once, so that the byte-by-byte growth below never moves the string.
  big.reserve(kLargePart);
  while (big.size() < kLargePart) big += char(rng());
  writePackage(
      path,
      {{"[Content_Types].xml", kCTHead + kVBADefault +
                                   "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
                                   "vnd.ms-word.document.macroEnabled.main+xml\"/></Types>"},
       {"word/document.xml", wordDocument("large")},
       {"word/_rels/document.xml.rels",
        kRelsHead +
            "<Relationship Id=\"rId9\" Type=\"http://schemas.microsoft.com/office/2006/relationships/vbaProject\" "
            "Target=\"vbaProject.bin\"/></Relationships>"},
       {"word/media/large.bin", big},
       {"word/vbaProject.bin",
        vbaProject(
            "Attribute VB_Name = \"Module1\"\r\nSub AutoOpen()\r\n  Shell \"cmd.exe /c calc\"\r\nEnd Sub\r\n")}});
  // The child must not return into the bench or run the exit handlers it inherited. Nothing is
  // lost by skipping them, as writePackage has already closed the file.
  std::_Exit(0);
}

// One markup's rows of ooxml_xml_reading.
void readingRows(const std::string& what, const std::string& text) {
  const double mib = double(text.size()) / double(1u << 20);
  auto pieces = [&](const std::function<void(const char*, size_t, bool)>& take) {
    // The last piece is the one that reaches the end: 150,000 bytes go out as 65,536, 65,536 and
    // 18,928, the third flagged as last. An empty text would give no piece at all.
    for (size_t at = 0; at < text.size(); at += 64u << 10) {
      const size_t n = std::min<size_t>(64u << 10, text.size() - at);
      take(text.data() + at, n, at + n == text.size());
    }
  };
  for (int round = 0; round < 3; ++round) {
    double secs = Seconds([&] {
      openxml::XmlEvents nothing;
      openxml::XmlReader reader(nothing);
      pieces([&](const char* p, size_t n, bool) { (void)reader.Take(common::ByteView(reinterpret_cast<const uint8_t*>(p), n)); });
      // The results of the single pieces are dropped above; the outcome is checked here.
      if (reader.Finish()) std::exit(1);
    });
    Report(what + ": XmlReader, events that look at nothing", secs * 1000 / mib, "ms/MiB");
    for (bool ns : {false, true}) {
      secs = Seconds([&] {
        // The separator is put between namespace and local name; \x01 cannot occur in an XML 1.0
        // document. A parser that has seen its final piece takes no more, so each run creates its
        // own.
        XML_Parser p = ns ? XML_ParserCreateNS("UTF-8", '\x01') : XML_ParserCreate("UTF-8");
        pieces([&](const char* d, size_t n, bool last) {
          if (XML_Parse(p, d, int(n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) std::exit(1);
        });
        XML_ParserFree(p);
      });
      Report(what + (ns ? ": expat alone, namespaces, no handlers" : ": expat alone, no handlers"), secs * 1000 / mib, "ms/MiB");
    }
  }
}

// The XML reading at its densest: 64 MiB of fields, each split over runs as
// Word writes them, and 64 MiB of empty elements, fed in the pieces a part
// streams in (64 KiB), through the reader with events that look at
// nothing, and through expat alone (with and without namespaces, without
// handlers), the floor of any reading through it.
QUILLON_BENCH(ooxml_xml_reading, "64 MiB of dense field markup and of empty elements read by the XML reader, beside expat alone") {
  readingRows("fields", testing::FieldsDocument(64u << 20));
  std::string empty = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  while (empty.size() < (64u << 20)) empty += "<w:r/>";
  // About 11 million elements of six bytes. The closing tags take the text slightly past 64 MiB,
  // which does no harm as readingRows divides by the real size.
  readingRows("empty elements", empty + "</w:body></w:document>");
}

QUILLON_BENCH(ooxml_rewrite_large_part,
              "the package writer's rewrite of a .docm with a large part, its project removed") {
  double partBytes = 0;
  const std::string path = makeLargePackage(&partBytes);
  // The peak only ever rises, so the work's own share is what the later figure adds to this one.
  const double before = PeakRssMiB();
  size_t out = 0;
  double secs = Seconds([&] {
    auto w = openxml::InitWriterOpenXMLFile(path, "");
    if (!w) std::exit(1);
    (void)openxml::DocxCleanAllMacros(**w);
    auto bytes = (*w)->SaveToBuffer();
    if (!bytes) std::exit(1);
    // The buffer dies with the lambda, so its size is carried out for the report.
    out = bytes->size();
  });
  // Measured against the unpacked size of the large part alone; the small parts are left out of
  // the sum.
  Report("writer: rewrite with the project removed", partBytes / secs / kMB, "MB/s of parts");
  Report("new package", double(out) / kMB, "MB");
  Report("peak memory before", before, "MiB");
  Report("peak memory", PeakRssMiB(), "MiB");
}

QUILLON_BENCH(ooxml_clean_large_part,
              "a fix through ProcessFile of a .docm with a large part") {
  double partBytes = 0;
  const std::string path = makeLargePackage(&partBytes);
  const double before = PeakRssMiB();
  if (chdir(QUILLON_DIST_DIR) != 0) return;
  free(InitEngine());
  std::string answer;
  double secs;
  {
    Quiet q;
    secs = Seconds([&] {
      char* a = ProcessFile(path.c_str(), 1);
      // Copied before the release, because it is searched after the timing is over.
      answer = a;
      std::free(a);
    });
  }
  // Printed once Quiet is gone, so the message reaches the real stderr. The rows are still
  // reported after a failed clean.
  if (answer.find("\"CleanState\":1") == std::string::npos) std::fprintf(stderr, "clean failed: %s\n", answer.c_str());
  Report("ProcessFile mode 1: scan and clean", partBytes / secs / kMB, "MB/s of parts");
  // Read after the call, so this is the size of the file that the call left at the path.
  Report("file size", double(fs::file_size(path)) / kMB, "MB");
  Report("peak memory before", before, "MiB");
  Report("peak memory", PeakRssMiB(), "MiB");
}

}  // namespace
}  // namespace sifter::bench
