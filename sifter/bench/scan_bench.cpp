// ProcessFile over generated folders with the shipped default rules, beside
// ClamAV's clamscan given the same YARA rule sources, in the same run.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "autohashsign/autohashsign.h"
#include "bench/bench.h"
#include "quillcore.h"
#include "tests/biff_builder.h"
#include "tests/cfb_builder.h"
#include "tests/vba_builder.h"

namespace sifter::bench {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the line ends and other bytes as given. The stream is a temporary, so it is
// closed, and the file complete, by the time the call returns.
void put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Joins words drawn from `rng` until `size` is reached, then cuts to exactly `size` bytes, so the
// last word may be broken off. Each call advances the caller's generator: one more or one fewer
// call changes all text drawn after it.
std::string words(std::mt19937& rng, size_t size) {
  static const char* const kWords[] = {"quill", "scan", "macro", "sheet", "document", "the", "of",
                                       "and", "report", "budget", "table", "figure", "data"};
  std::string s;
  while (s.size() < size) {
    // The 13 must stay equal to the number of entries in kWords: a larger one reads past the
    // array, a smaller one leaves words unused.
    s += kWords[rng() % 13];
    s += (rng() % 12 == 0) ? "\r\n" : " ";
  }
  s.resize(size);
  return s;
}

// 1,000 files: plain text, RTF documents and AutoLISP sources, a tenth of the
// RTF and AutoLISP ones carrying what the default rules look for.
std::string makeMixedFolder() {
  std::string dir = ScratchDir() + "/mixed";
  fs::create_directories(dir);
  // A fixed seed gives the same folder in every run, so that timings of two runs can be compared.
  std::mt19937 rng(7);
  for (int i = 0; i < 400; ++i) put(dir + "/plain" + std::to_string(i) + ".txt", words(rng, 2000 + rng() % 18000));
  for (int i = 0; i < 300; ++i) {
    std::string body = "{\\rtf1\\ansi\\deff0 {\\fonttbl{\\f0 Times;}}\\pard " + words(rng, 2000 + rng() % 18000);
    // True for i = 0, 10, ... 290, so 30 of the 300 RTF files get the object; the AutoLISP loop
    // below uses the same test for another 30.
    if (i % 10 == 0)
      body += "{\\object\\objemb{\\*\\objclass Equation.3}{\\*\\objdata 01050000020000000b0000004571756174696f6e2e3300}}";
    put(dir + "/doc" + std::to_string(i) + ".rtf", body + "\\par}");
  }
  for (int i = 0; i < 300; ++i) {
    // The loop below draws a new limit on every pass and ends at the first one not above the size
    // reached. With 5,000 bytes written, a draw of 4,200 ends it and one of 9,000 adds another
    // line. No file ends below 3,000 bytes.
    std::string lisp = "(defun c:tool" + std::to_string(i) + " ()\n  (setq n 1)\n";
    while (lisp.size() < 3000 + rng() % 27000) lisp += "  (setq n (+ n 1)) ; " + words(rng, 40) + "\n";
    if (i % 10 == 0) lisp += "(setq f (open \"acaddoc.lsp\" \"w\"))\n(write-line \"(load \\\"x\\\")\" f)\n(close f)\n";
    put(dir + "/tool" + std::to_string(i) + ".lsp", lisp + ")\n");
  }
  return dir;
}

struct Tally {
  long files = 0, threats = 0;
  double bytes = 0;
};

// Scans the files directly in `dir`, one after another, and counts a threat by searching the
// answer's text for the status, without parsing it. The engine must have been started before. Each
// answer is the caller's to free.
Tally scanFolder(const std::string& dir) {
  Tally t;
  for (const auto& e : fs::directory_iterator(dir)) {
    char* a = ProcessFile(e.path().c_str(), 0);
    if (std::string(a).find("\"WBGStatus\":2") != std::string::npos) ++t.threats;
    std::free(a);
    ++t.files;
    t.bytes += double(e.file_size());
  }
  return t;
}

// The engine's log goes to /dev/null while it scans, as it would in the program.
struct Quiet {
  // Saved by the member initialisers, which run before the constructor's body points 1 and 2
  // elsewhere; the destructor needs them to put the real output back.
  int out = dup(1), err = dup(2);
  Quiet() {
    // Text still buffered from before would otherwise be written after the switch, and so be lost
    // in /dev/null.
    std::fflush(stdout);
    FILE* null = std::fopen("/dev/null", "w");
    dup2(fileno(null), 1);
    dup2(fileno(null), 2);
    std::fclose(null);
  }
  ~Quiet() {
    // Must come before the descriptors are restored, or what the engine left in the buffer would
    // appear among the results.
    std::fflush(stdout);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
  }
};

// Returns -1 and leaves `*found` alone where clamscan is not installed. Otherwise the time covers
// the whole command, with its start-up and the loading of the rules.
double clamscanSeconds(const std::string& dir, long* found) {
  if (Shell("command -v clamscan >/dev/null") != 0) return -1;
  std::string db = ScratchDir() + "/clamdb";
  fs::create_directories(db);
  for (const auto& e : fs::directory_iterator(std::string(QUILLON_SOURCE_DIR) + "/rules"))
    if (e.path().extension() == ".yar") fs::copy_file(e.path(), db + "/" + e.path().filename().string());
  std::string log = ScratchDir() + "/clam.log";
  double s = Seconds([&] { Shell("clamscan --no-summary -d " + db + " -r " + dir + " > " + log + " 2>&1"); });
  std::string out;
  std::ifstream f(log);
  *found = 0;
  for (std::string line; std::getline(f, line);)
    if (line.size() > 6 && line.compare(line.size() - 6, 6, " FOUND") == 0) ++*found;
  return s;
}

// 1,000 Word and Excel 97-2003 documents: with VBA projects of varying size,
// Excel 4.0 macro workbooks, and plain documents; a tenth of each kind with
// what the default rules look for.
std::string makeOfficeFolder() {
  using testing::CfbNode;
  namespace biff = testing::biff;
  std::string dir = ScratchDir() + "/office";
  fs::create_directories(dir);
  std::mt19937 rng(11);
  // The payload goes just before "End Sub", inside the procedure that `head` opens, so it has to
  // end with its own line break. The body has 20 to 419 filler lines.
  auto code = [&](const std::string& head, const std::string& payload) {
    std::string text = "Attribute VB_Name = \"Module1\"\r\n" + head + "\r\n";
    size_t lines = 20 + rng() % 400;
    for (size_t i = 0; i < lines; ++i) text += "  total = total + Cells(" + std::to_string(i) + ", 1).Value ' " + words(rng, 30) + "\r\n";
    return text + payload + "End Sub\r\n";
  };
  auto putDoc = [&](const std::string& name, const common::Bytes& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  for (int i = 0; i < 1000; ++i) {
    const bool bad = i % 10 == 0;
    // 0 is a Word document with a VBA project, 1 a workbook with one, 2 a workbook with macro
    // formulas, and 3 a Word document without a project: 250 of each.
    const int kind = i % 4;
    common::Bytes body;
    std::string name;
    if (kind == 0 || kind == 3) {
      common::Bytes word(4096 + rng() % 60000, 0);
      common::PutLE16(word.data(), 0xA5EC);
      std::vector<CfbNode> root = {CfbNode::Stream("WordDocument", word)};
      if (kind == 0)
        root.push_back(CfbNode::Storage("Macros", testing::SimpleVbaProject(
            {{"Module1", code(bad ? "Sub AutoOpen()" : "Sub Summary()", bad ? "  Shell \"cmd /c x.exe\"\r\n" : "")}})));
      body = testing::BuildCfb(CfbNode::Storage("Root Entry", root));
      name = "doc" + std::to_string(i) + ".doc";
    } else if (kind == 1) {
      std::vector<CfbNode> root = {CfbNode::Stream("Workbook", biff::MacroWorkbook({}, 0))};
      root.push_back(CfbNode::Storage("_VBA_PROJECT_CUR", testing::SimpleVbaProject(
          {{"Module1", code(bad ? "Private Sub Workbook_Open()" : "Sub Totals()", bad ? "  URLDownloadToFile 0, \"http://x/a\", \"a.exe\", 0, 0\r\n" : "")}})));
      body = testing::BuildCfb(CfbNode::Storage("Root Entry", root));
      name = "book" + std::to_string(i) + ".xls";
    } else {
      std::vector<common::Bytes> formulas;
      // The limit is drawn anew for every formula, so the count is at least 50 and at most 549. At
      // f = 60, for instance, the loop ends if the draw modulo 500 is 10 or less.
      for (int f = 0; f < 50 + int(rng() % 500); ++f) formulas.push_back(biff::formulaTokens(biff::callWithText(0x76, words(rng, 20))));
      if (bad) formulas.push_back(biff::formulaTokens(biff::callWithText(0x6E, "cmd /c calc.exe")));
      body = testing::BuildCfb(CfbNode::Storage("Root Entry", {CfbNode::Stream("Workbook", biff::MacroWorkbook(formulas))}));
      name = "xlm" + std::to_string(i) + ".xls";
    }
    putDoc(name, body);
  }
  return dir;
}

// Scans a folder with the default rules, then clamscan on it; returns the
// seconds Quillon took.
double scanAndCompare(const std::string& dir) {
  // The working directory is changed for the whole process and not put back, so later relative
  // paths start from there.
  if (chdir(QUILLON_DIST_DIR) != 0) return 0;
  free(InitEngine());
  Tally t;
  double secs;
  {
    // The inner block ends this object before the first Report; inside it, the rows would go to
    // /dev/null.
    Quiet q;
    secs = Seconds([&] { t = scanFolder(dir); });
  }
  Report("ProcessFile files/s", double(t.files) / secs, "files/s");
  Report("ProcessFile MB/s", t.bytes / secs / 1e6, "MB/s");
  Report("threats found", double(t.threats), "files");
  Report("peak memory", PeakRssMiB(), "MiB");
  long found = 0;
  double clam = clamscanSeconds(dir, &found);
  if (clam > 0) {
    Report("clamscan, same YARA rules, files/s", double(t.files) / clam, "files/s");
    Report("clamscan threats found", double(found), "files");
    // Files per second of one over the other, with the equal file counts cancelled: 10 s for
    // clamscan and 4 s for Quillon give 2.5, so above 1 Quillon is the faster.
    Report("ratio quillon / clamscan (files/s)", clam / secs, "x");
  }
  return secs;
}

}  // namespace

QUILLON_BENCH(scan_office_1000,
              "1,000 Word and Excel 97-2003 documents scanned through ProcessFile, beside clamscan with the same rules") {
  (void)scanAndCompare(makeOfficeFolder());
}

// One 200 MB document of each scanned kind: time and peak memory per kind,
// each scanned in a process of its own so the peaks do not mix.
QUILLON_BENCH(scan_large_200mb,
              "one 200 MB document of each scanned kind (RTF, AutoLISP, Word .doc): MB/s and added peak memory") {
  const size_t size = size_t(200) << 20;
  std::string dir = ScratchDir() + "/large";
  fs::create_directories(dir);
  std::mt19937 rng(5);
  std::string text = words(rng, 1 << 20);
  // Writes the head and then whole 1 MiB blocks of the same text until `total` is reached, so a
  // file may end up to a block over. The 12-byte RTF head plus 200 blocks makes 200 MiB and 12
  // bytes. Only one block is held in memory.
  auto fill = [&](const std::string& path, const std::string& head, size_t total) {
    std::ofstream f(path, std::ios::binary);
    f << head;
    for (size_t done = head.size(); done < total; done += text.size()) f << text;
  };
  fill(dir + "/big.rtf", "{\\rtf1\\ansi ", size);
  fill(dir + "/big.lsp", "(defun c:big () (setq a 1))\n(setq b 2)\n", size);
  {
    // The stream and the finished document are both about 200 MB; the block frees them before the
    // forks below, so the children do not inherit them.
    common::Bytes word(size, 0x20);
    common::PutLE16(word.data(), 0xA5EC);
    common::Bytes doc = testing::BuildCfb(testing::CfbNode::Storage(
        "Root Entry", {testing::CfbNode::Stream("WordDocument", word),
                       testing::CfbNode::Storage("Macros", testing::SimpleVbaProject({{"Module1", "Sub Main()\r\nEnd Sub\r\n"}}))}));
    std::ofstream(dir + "/big.doc", std::ios::binary).write(reinterpret_cast<const char*>(doc.data()), std::streamsize(doc.size()));
  }
  if (chdir(QUILLON_DIST_DIR) != 0) return;
  for (const char* name : {"big.rtf", "big.lsp", "big.doc"}) {
    // fork copies unwritten output too; without this flush both processes would print it.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      free(InitEngine());
      // Taken after the engine has started, so that the cost of starting it is not counted as the
      // scan's.
      const double before = PeakRssMiB();
      std::string path = dir + "/" + name;
      double secs;
      {
        Quiet q;
        secs = Seconds([&] { free(ProcessFile(path.c_str(), 0)); });
      }
      Report(std::string(name) + " MB/s", double(fs::file_size(path)) / secs / 1e6, "MB/s");
      Report(std::string(name) + " peak memory added", PeakRssMiB() - before, "MiB");
      // _exit does not flush stdio, so the rows above would be lost without this. It also keeps
      // exit handlers inherited from the parent from running in the child.
      std::fflush(stdout);
      _exit(0);
    }
    int st = 0;
    // Waiting here keeps the scans one after another, so they do not compete for the processor and
    // memory.
    waitpid(pid, &st, 0);
  }
}

QUILLON_BENCH(scan_mixed_1000,
              "1,000 plain, RTF and AutoLISP files scanned through ProcessFile, beside clamscan with the same rules") {
  // The scan's time is kept as the base for the share reported at the end.
  const double secs = scanAndCompare(makeMixedFolder());
  // The digest database is opened, queried and closed once per RTF file.
  const int lookups = 300;
  // As many lookups as makeMixedFolder writes RTF files, so the two numbers change together. Each
  // asks for a different text, "0" to "299".
  double lookupSecs = Seconds([&] {
    for (int i = 0; i < lookups; ++i)
      (void)autohashsign::ScanAutoSign(common::View(std::to_string(i)), "rtf", true);
  });
  Report("digest lookup (open, query, close)", lookupSecs / lookups * 1e6, "us each");
  // If the 300 lookups take 0.03 s and the scan 2 s, the rows read 100 us each and 1.5 %.
  Report("digest lookups' share of the scan", 100.0 * lookupSecs / secs, "%");
}

}  // namespace sifter::bench
