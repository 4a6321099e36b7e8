// What the shipped rules cost on the worst input for their patterns: for
// every plain string of every shipped rule file (a text string, or a hex
// string without wildcards), a file made of nothing but the four bytes
// libyara looks for first of that string (its atom), so that every four
// bytes a match is tried and fails; for the facts the engine
// reads from VBA code, AutoLISP and RTF, the texts that make that reading
// (and the rules' looks into it) do the most. Each through ProcessFile with
// the default rules, beside an ordinary file of the same kind and size in
// the same run (CPU time and the peak memory one call added, each call in a
// process of its own); for RTF also ClamAV's clamscan given the same rule
// source on the same file (it knows no external variables: it loads the
// RTF rules of plain texts, and none of the VBA and AutoLISP rules).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench.h"
#include "common/common.h"
#include "quillcore.h"
#include "tests/biff_builder.h"
#include "tests/cfb_builder.h"
#include "tests/hostile_builder.h"

namespace sifter::bench {
namespace {

namespace fs = std::filesystem;
using common::Bytes;

double cpuSeconds(int who) {
  struct rusage u;
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One ProcessFile scan of the file, measured on its own.
void measure(const std::string& label, const std::string& path) { MeasureCall(label, path, 0); }

// clamscan given only the rule source of `kind` on one file: its CPU time
// (its start-up included; it reads the file whole, where Quillon matches
// AutoLISP in windows).
void clamscan(const std::string& label, const std::string& kind, const std::string& path) {
  if (Shell("command -v clamscan >/dev/null") != 0) return;
  const std::string db = ScratchDir() + "/clamdb-" + kind;
  fs::create_directories(db);
  fs::copy_file(std::string(QUILLON_SOURCE_DIR) + "/rules/" + kind + ".yar", db + "/" + kind + ".yar",
                fs::copy_options::overwrite_existing);
  const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
  Shell("clamscan --no-summary -d " + db + " " + path + " >/dev/null 2>&1");
  Report(label + ", clamscan, same rules, CPU", (cpuSeconds(RUSAGE_CHILDREN) - cpu0) * 1e3, "ms");
}

// ---------------------------------------------------------------------------
// The text strings of a shipped rule file and their atoms.

// The strings of rules/<kind>.yar that are plain byte strings: the text
// strings ($name = "...", unescaped) and the hex strings without wildcards
// or alternatives ($name = { 4D 5A ... }), each with whether it ignores
// case.
struct RuleString {
  std::string bytes;
  bool nocase = false;
};
std::vector<RuleString> plainStrings(const std::string& kind) {
  std::ifstream in(std::string(QUILLON_SOURCE_DIR) + "/rules/" + kind + ".yar");
  std::stringstream source;
  source << in.rdbuf();
  const std::string text = source.str();
  const std::regex string(R"re(\$\w+\s*=\s*(?:"((?:[^"\\]|\\.)*)"([^\n]*)|\{([0-9A-Fa-f\s]*)\}))re");
  std::vector<RuleString> out;
  for (std::sregex_iterator m(text.begin(), text.end(), string), end; m != end; ++m) {
    RuleString r;
    if ((*m)[3].matched) {
      std::string digits;
      for (char c : (*m)[3].str())
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
      for (size_t i = 0; i + 1 < digits.size(); i += 2) r.bytes += char(std::stoi(digits.substr(i, 2), nullptr, 16));
      out.push_back(r);
      continue;
    }
    const std::string raw = (*m)[1].str();
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '\\' || i + 1 == raw.size()) {
        r.bytes += raw[i];
        continue;
      }
      const char c = raw[++i];
      if (c == 'x' && i + 2 < raw.size()) {
        r.bytes += char(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
        i += 2;
        continue;
      }
      r.bytes += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    r.nocase = (*m)[2].str().find("nocase") != std::string::npos;
    out.push_back(r);
  }
  return out;
}

// The atom libyara takes of a plain text: the first of its four-byte
// windows of the best quality, where a letter counts 18, a byte of 00, 20,
// CC or FF 12, any other byte 20, and each distinct byte 2 more.
std::string atomOf(const std::string& text) {
  auto quality = [](const std::string& w) {
    int q = 0;
    std::set<unsigned char> seen;
    for (unsigned char c : w) {
      if (c == 0x00 || c == 0x20 || c == 0xCC || c == 0xFF) q += 12;
      else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') q += 18;
      else q += 20;
      seen.insert(c);
    }
    return q + 2 * int(seen.size());
  };
  if (text.size() <= 4) return text;
  std::string best = text.substr(0, 4);
  for (size_t i = 1; i + 4 <= text.size(); ++i)
    if (quality(text.substr(i, 4)) > quality(best)) best = text.substr(i, 4);
  return best;
}

// The atoms of a rule file's plain strings, each with the strings that
// share it (libyara compares all of them wherever it appears); the atom of
// a string that ignores case is taken in lower case, as it would be found
// in any.
std::map<std::string, std::vector<std::string>> atoms(const std::string& kind) {
  std::map<std::string, std::vector<std::string>> out;
  for (const RuleString& s : plainStrings(kind)) {
    const std::string atom = atomOf(s.bytes);
    out[s.nocase ? common::ToLower(atom) : atom].push_back(s.bytes);
  }
  return out;
}

// A row label: the unit repeated, and the strings it is the atom of (bytes
// that are not printable as \xNN).
std::string printable(const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c >= 0x7F) out += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
    else out += char(c);
  }
  return out;
}
std::string atomLabel(const std::string& kind, const std::string& atom, const std::vector<std::string>& of) {
  std::string label = kind + ".yar '" + printable(atom) + "' repeated (atom of";
  for (const std::string& s : of) label += " '" + printable(s) + "'";
  return label + ")";
}

// ---------------------------------------------------------------------------
// Files of each kind.

// An AutoLISP file (its head has the keywords that make it one) of `size`
// bytes of `unit` repeated.
Bytes autolisp(const std::string& unit, size_t size) {
  std::string text = "(defun c:x () (setq a 1))\n";
  while (text.size() < size) text += unit;
  text.resize(size);
  return Bytes(text.begin(), text.end());
}

// Ordinary AutoLISP: short procedures.
Bytes ordinaryAutolisp(size_t size) {
  return autolisp("(defun c:area (/ a)\n  (setq a (getreal \"Area: \"))\n  (princ (* a 2))\n  (princ))\n", size);
}

// An RTF document of `size` bytes: its head (and `head`), then `unit`
// repeated.
Bytes rtf(const std::string& unit, size_t size, const std::string& head = "") {
  std::string text = "{\\rtf1\\ansi " + head;
  while (text.size() < size) text += unit;
  text.resize(size - 1);
  text += "}";
  return Bytes(text.begin(), text.end());
}

// The smallest compound file whose size warrants the extraction's whole
// budget of 16 MiB of source (32 times its size).
constexpr size_t kWarrantsTheBudget = 512u << 10;

// Chunks of source that fill the 16 MiB budget but for one chunk, so that
// the scan reads them whole.
constexpr size_t kChunksWithinTheBudget = 4095;

// A Word document whose one module's source is 16 MiB (the extraction's
// budget) of `lines` repeated, in a file large enough for that budget.
Bytes vbaDocument(const std::string& lines) {
  return testing::SourceBombDocument(1, 1, kChunksWithinTheBudget, lines, "", kWarrantsTheBudget);
}

// The same source in the project of a Word macro package (its
// vbaProject.bin padded to warrant the budget).
Bytes vbaPackage(const std::string& lines) {
  std::vector<testing::ZipPart> parts = testing::WordMacroPackageParts("Sub A()\r\nEnd Sub\r\n");
  for (testing::ZipPart& p : parts) {
    if (p.name != "word/vbaProject.bin") continue;
    std::vector<testing::CfbNode> root =
        testing::ProjectOfStreams({{"Module1", testing::ModuleStream(testing::RepeatedChunkContainer(lines, kChunksWithinTheBudget))}});
    root.push_back(testing::CfbNode::Stream("Padding", Bytes(kWarrantsTheBudget, 0)));
    p.data = testing::BuildCfb(testing::CfbNode::Storage("Root Entry", std::move(root)));
  }
  return testing::BuildZip(parts).bytes;
}

// A workbook whose Workbook stream declares a macro sheet, its records
// followed by `unit` repeated up to 20 MiB: the ole2 rules see the stream
// whole.
Bytes workbook(const Bytes& unit) {
  Bytes stream = testing::biff::MacroWorkbook({testing::biff::formula(0)});
  while (stream.size() < (20u << 20)) stream.insert(stream.end(), unit.begin(), unit.end());
  return testing::BuildCfb(testing::CfbNode::Storage("Root Entry", {testing::CfbNode::Stream("Workbook", stream)}));
}
Bytes workbook(const std::string& unit) { return workbook(Bytes(unit.begin(), unit.end())); }

// Source lines that make the engine's reading of VBA code facts do the
// most: a Sub head's parts repeated (every "sub" a word to look at, every
// name kept), blanks and line continuations that never end, and Shell
// without a call; with the texts the former patterns were slowest on.
const char* const kFactLines[] = {
    "sub a(",            // a name kept for every six bytes
    "(",                 // a head to look for at every byte
    "sub ",              // every word a Sub
    "sub\t_\r\n",         // line continuations after Sub
    "sub auto",          // the former auto-run pattern's worst
    "auto",              //
    "sub autoopen   ",   //
    "shell)",            // the former Shell pattern's worst
    "shel",              //
    "sub a\r\n",         // a head without "(" ending every line
    "sub a:",            // and every statement
    "' _\r\n",           // a comment carried on by continuations
    "\"':",              // strings, comments and statements begun
    "sub a static\r\n",  // a head with Static after its name ending every line
    "shell [",           // a call for every seven bytes
    "shell .",           //
    // A class call begun at every 13 bytes, with a literal and "&" after
    // it, and GetObject's left-out first argument; For Binary and Put
    // statements.
    "createobject(",
    "createobject(\"a\" & ",
    "getobject(, ",
    "for binary ",
    "put\r\n",
    // With a payload in the text, which makes the rules look into the
    // names for those Office runs by itself: a name every nine bytes, and
    // names that share the longest beginnings of those the rules look for.
    "sub a(\r\nshell \"x\"\r\n",
    "sub workbook_sheetpivottablebeforeallocatechange(\r\nshell x\r\n",
    "sub document_contentcontrolbeforecontentupdat(\r\nshell x\r\n",
};

}  // namespace

// AutoLISP: every string's atom repeated, the strings' first bytes, and the
// worst texts for the "(open" fact. Before the AutoLISP rule took plain
// texts and the fact only, "(open " and "(princ " repeated cost seconds per
// megabyte.
QUILLON_BENCH(rules_cost_autolisp,
              "the shipped AutoLISP rules on 20 MiB of each string's atom and of the facts' worst texts") {
  struct Case {
    std::string what;
    std::string unit;
    size_t size;
  };
  std::vector<Case> cases = {
      {"'(open ' repeated", "(open ", 1u << 20},
      {"'(princ ' repeated", "(princ ", 1u << 20},
      {"'(open ' repeated", "(open ", 20u << 20},
      {"'(princ ' repeated", "(princ ", 20u << 20},
      {"'vl-file-copy ' repeated", "vl-file-copy ", 20u << 20},
      {"'acaddoc.lsp' repeated", "acaddoc.lsp", 20u << 20},
      {"'(findfile \"acad' repeated", "(findfile \"acad", 20u << 20},
      {"'\"w' repeated", "\"w", 20u << 20},
      // What makes the engine's reading of the "(open" fact do the most:
      // an open form's start before blanks, and names after an open.
      {"'( \\t' repeated", "( \t", 20u << 20},
      {"'(open acad' repeated", "(open acad", 20u << 20},
      {"'(open \"acad.ls' repeated", "(open \"acad.ls", 20u << 20},
      // The blanks and comments before an argument, taken up byte by byte:
      // comments that open and close after every open, findfile and copy,
      // and line ends before the argument.
      {"'(open;|' repeated", "(open;|", 20u << 20},
      {"'(open;|x|;acad.lsp' repeated", "(open;|x|;acad.lsp", 20u << 20},
      {"'(open;\\n' repeated", "(open;\n", 20u << 20},
      {"'findfile;|' repeated", "findfile;|", 20u << 20},
      {"'vl-file-copy\\n' repeated", "vl-file-copy\n", 20u << 20},
      // Comments before a form's name: one that never ends, with a form
      // begun at every third byte, line comments, and a form found after
      // every comment.
      {"'(;|' repeated", "(;|", 20u << 20},
      {"'(;\\n' repeated", "(;\n", 20u << 20},
      {"'(;|x|;open ' repeated", "(;|x|;open ", 20u << 20},
      // A string's escapes, read a character at a time: a quote and an
      // octal code at every five bytes, nothing but backslashes (each pair
      // one character), a startup file's name all in octal codes ending a
      // string, and the mode "w" so.
      {"'\"\\056' repeated", "\"\\056", 20u << 20},
      {"'\\' repeated", "\\", 20u << 20},
      {"'\\141\\143\\141\\144\\056\\154\\163\\160\"' repeated", "\\141\\143\\141\\144\\056\\154\\163\\160\"", 20u << 20},
      {"'\"\\167\"' repeated", "\"\\167\"", 20u << 20},
      // Arguments walked over lines: an open form's argument at every eight
      // bytes, a copy's source ending before its target's lead, and a name
      // inside an argument over lines at every form.
      {"'(open (\\n' repeated", "(open (\n", 20u << 20},
      {"'(vl-file-copy a\\n' repeated", "(vl-file-copy a\n", 20u << 20},
      {"'(open (\\n\"acad.lsp\"' repeated", "(open (\n\"acad.lsp\"", 20u << 20},
      // The startup files' names, once six strings that share their first
      // bytes ('cad.', 'doc.').
      {"'acad.lsp\"' repeated", "acad.lsp\"", 20u << 20},
      {"'cad.' repeated", "cad.", 20u << 20},
      {"'doc.' repeated", "doc.", 20u << 20},
      // The forms read as AutoLISP reads them: a setq whose value grows by
      // a strcat of the value before, forms that never close, and a copy
      // through FileSystemObject at every form.
      {"'(setq a (strcat a \"x\"))' repeated", "(setq a (strcat a \"x\"))\n", 20u << 20},
      {"'(setq a (strcat a \"acaddoc.lsp\" ' repeated", "(setq a (strcat a \"acaddoc.lsp\" ", 20u << 20},
      {"'(vlax-invoke-method f 'CopyFile a a)' repeated", "(setq a 1)(vlax-invoke-method f 'CopyFile a a)", 20u << 20},
  };
  for (const auto& [atom, of] : atoms("acad")) cases.push_back({atomLabel("acad", atom, of), atom, 20u << 20});
  for (const Case& c : cases) {
    const std::string path = WriteBenchFile("worst.lsp", [&] { return autolisp(c.unit, c.size); });
    measure(c.what, path);
  }
  for (size_t size : {size_t(1) << 20, size_t(20) << 20}) {
    const std::string path = WriteBenchFile("ordinary.lsp", [&] { return ordinaryAutolisp(size); });
    measure("ordinary AutoLISP", path);
  }
}

// RTF: every string's atom repeated in a 20 MiB document; and what makes
// the engine's reading of the objects' data do the most, and the rules'
// looks into it: data that is nothing but digits that nearly spell the
// CLSID, or an executable's header or stub after a Package object's class,
// control words and ignorable groups between digits, groups, raw bytes, the
// data's control word, and objects with a class name each, repeated; a
// Package object's data of executable headers that lead nowhere, groups of
// other destinations and \'hh symbols between digits, a link's data of
// addresses that nearly spell "http", and fields.
QUILLON_BENCH(rules_cost_rtf,
              "the shipped RTF rules on 20 MiB of each string's atom and of the objects' worst data") {
  for (const auto& [atom, of] : atoms("rtf")) {
    const std::string path = WriteBenchFile("worst.rtf", [&] { return rtf(atom, 20u << 20); });
    measure(atomLabel("rtf", atom, of), path);
    clamscan(atomLabel("rtf", atom, of), "rtf", path);
  }
  struct Case {
    std::string what;
    std::string head;
    std::string unit;
  } cases[] = {
      {"object data of '02ce020000000000c00000000000004' repeated", "{\\object{\\*\\objdata ", "02ce020000000000c00000000000004"},
      {"Package object data of '4d5a90000300000004000000fff' repeated",
       "{\\object{\\*\\objdata 0105000002000000080000005061636b61676500", "4d5a90000300000004000000fff"},
      {"Package object data of '546869732070726f6772616d2063616e6e6f742062652072756e20696e20444f53206d6f646' repeated",
       "{\\object{\\*\\objdata 0105000002000000080000005061636b61676500",
       "546869732070726f6772616d2063616e6e6f742062652072756e20696e20444f53206d6f646"},
      {"'{\\*\\objdata 01050000020000000200000041 00}' repeated", "", "{\\*\\objdata 01050000020000000200000041 00}"},
      {"object data of '0\\x ' repeated", "{\\object{\\*\\objdata ", "0\\x "},
      {"object data of '0{\\*\\x}' repeated", "{\\object{\\*\\objdata ", "0{\\*\\x}"},
      {"object data of '\\bin1 x' repeated", "{\\object{\\*\\objdata ", "\\bin1 x"},
      {"'{\\*\\objdata 0}' repeated", "", "{\\*\\objdata 0}"},
      {"'{' repeated", "", "{"},
      {"Package object data of '4d5a' repeated", "{\\object{\\*\\objdata 0105000002000000080000005061636b61676500", "4d5a"},
      {"object data of '0{\\bkmkstart 0}' repeated", "{\\object{\\*\\objdata ", "0{\\bkmkstart 0}"},
      {"object data of '1\\'41' repeated", "{\\object{\\*\\objdata ", "1\\'41"},
      {"object data of '680074007400700' repeated", "{\\object{\\*\\objdata 0003000000000000c000000000000046e0c9ea79f9bace118c8200aa004ba90b",
       "680074007400700"},
      {"'{\\*\\fldinst D}' repeated", "", "{\\*\\fldinst D}"},
  };
  for (const Case& c : cases) {
    const std::string path = WriteBenchFile("worst.rtf", [&] { return rtf(c.unit, 20u << 20, c.head); });
    measure(c.what, path);
  }
  const std::string path = WriteBenchFile("ordinary.rtf", [&] { return rtf("\\pard Quarterly figures, table by table.\\par ", 20u << 20); });
  measure("ordinary RTF", path);
  clamscan("ordinary RTF", "rtf", path);
}

// The VBA rules of Word and Excel 97-2003 documents (ole2.yar): the facts'
// worst texts as a 16 MiB module source; every text string's atom in a
// 20 MiB Workbook stream with a macro sheet, which the rules see whole (the
// facts are read from it too).
QUILLON_BENCH(rules_cost_vba,
              "the shipped .doc/.xls VBA rules on 16 MiB of source and a 20 MiB Workbook stream") {
  for (const char* lines : kFactLines) {
    const std::string path = WriteBenchFile("module.doc", [&] { return vbaDocument(lines); });
    measure("ole2.yar, 16 MiB source of '" + printable(lines) + "'", path);
  }
  {
    const std::string path = WriteBenchFile("module.doc", [&] { return vbaDocument("    total = total + Cells(1, 1).Value\r\n"); });
    measure("ole2.yar, 16 MiB source of ordinary lines", path);
  }
  for (const char* lines : {"sub a(", "shel"}) {
    const std::string path = WriteBenchFile("book.xls", [&] { return workbook(std::string(lines)); });
    measure("ole2.yar, Workbook of '" + printable(lines) + "' repeated", path);
  }
  for (const auto& [atom, of] : atoms("ole2")) {
    const std::string path = WriteBenchFile("book.xls", [&] { return workbook(atom); });
    measure(atomLabel("ole2", atom, of) + " in a Workbook", path);
  }
}

// The VBA rules of macro packages (ooxml.yar): the facts' worst texts and
// every text string's atom as a 16 MiB module source of a .docm.
QUILLON_BENCH(rules_cost_ooxml,
              "the shipped macro-package VBA rules on 16 MiB of source in a .docm") {
  std::vector<std::pair<std::string, std::string>> cases;
  for (const char* lines : kFactLines) cases.push_back({"ooxml.yar, 16 MiB source of '" + printable(lines) + "'", lines});
  for (const auto& [atom, of] : atoms("ooxml")) cases.push_back({atomLabel("ooxml", atom, of), atom});
  cases.push_back({"ooxml.yar, 16 MiB source of ordinary lines", "    total = total + Cells(1, 1).Value\r\n"});
  for (const auto& [what, lines] : cases) {
    const std::string path = WriteBenchFile("module.docm", [&] { return vbaPackage(lines); });
    measure(what, path);
  }
}

// The Excel 4.0 macro-sheet rule on a 20 MiB Workbook stream that declares
// a macro sheet, its records followed by one pair of bytes repeated: the
// function numbers of its hex strings and the token bytes before them.
QUILLON_BENCH(rules_cost_excel4,
              "the Excel 4.0 macro-sheet rule on a 20 MiB Workbook stream of one byte pair repeated") {
  struct Case {
    const char* what;
    Bytes unit;
  } cases[] = {
      {"Workbook of 6E 00 repeated", {0x6E, 0x00}},
      {"Workbook of 95 00 repeated", {0x95, 0x00}},
      {"Workbook of 96 00 repeated", {0x96, 0x00}},
      {"Workbook of 22 6E 00 repeated", {0x22, 0x6E, 0x00}},
      {"Workbook of 85 00 repeated", {0x85, 0x00}},
      {"Workbook of zeros", {0x00, 0x00}},
  };
  for (const Case& c : cases) {
    const std::string path = WriteBenchFile("book.xls", [&] { return workbook(c.unit); });
    measure(c.what, path);
  }
}

}  // namespace sifter::bench
