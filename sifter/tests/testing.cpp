/*
 * Gives the tests scratch folders, shell commands, output capture and expected answers, and works
 * out by its own means the facts that rules take as external variables. The folder, directory and
 * capture helpers undo their work in their destructors. The fact functions turn a document into -d
 * name=value arguments: VBA code by direct searches, AutoLISP text after its escapes are
 * rewritten, RTF through the hex of its object data, which is decoded into objects. The current
 * directory and descriptors 1 and 2 belong to the whole process, so changing them affects every
 * thread.
 */
#include "tests/testing.h"

#include "quillcore.h"

#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test is nested, because a preprocessor without __has_feature could not parse the
// call in the same condition.
#define QUILLON_TESTS_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QUILLON_TESTS_UNDER_ASAN 1
#endif
#ifdef QUILLON_TESTS_UNDER_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace sifter::testing {

namespace fs = std::filesystem;

std::string SourceDir() { return QUILLON_SOURCE_DIR; }
std::string BinaryDir() { return QUILLON_BINARY_DIR; }
std::string DistDir() { return QUILLON_DIST_DIR; }
std::string SourcePath(const std::string& rel) { return SourceDir() + "/" + rel; }

// The first of the two places that exists wins. An empty string means neither does, so a caller
// has to check for it.
std::string OfficeSamplesDir() {
  for (const char* rel : {"/../shared/fixtures/office-samples", "/../../shared/fixtures/office-samples"}) {
    std::string p = SourceDir() + rel;
    if (fs::is_directory(p)) return fs::canonical(p).string();
  }
  return std::string();
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "quillon-test-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  // mkdtemp writes the final name over the X characters, so it needs a writable buffer that ends
  // in a null byte.
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // With an error code a failed removal is ignored; an exception leaving a destructor would end
  // the program.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ChangeDir::ChangeDir(const std::string& dir) {
  old_ = fs::current_path().string();
  fs::current_path(dir);
}
ChangeDir::~ChangeDir() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream os;
  os << f.rdbuf();
  return os.str();
}

bool Exists(const std::string& path) { return fs::exists(path); }
void MakeDirs(const std::string& path) { fs::create_directories(path); }
void CopyFile(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Collects standard output only. The result is the exit code, or -1 when popen fails or the shell
// ends by a signal; out is left alone if popen fails. The pipe is read to its end before pclose,
// so that a command with much output can finish.
int Run(const std::string& command, std::string* out) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) text.append(buf, n);
  int status = pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Python() { return "/usr/bin/python3"; }

// The first call runs the script and later calls share its folder. The TempDir is never deleted,
// so the path stays valid until the process ends; a failing script is reported in the test that
// asked first.
const std::string& GeneratedLinks() {
  static TempDir* dir = [] {
    auto* d = new TempDir;
    EXPECT_EQ(Run(Python() + " " + ShellQuote(SourcePath("sifter/linkshell/testdata/make_links.py")) + " " +
                  ShellQuote(d->path())),
              0);
    return d;
  }();
  return dir->path();
}

bool HaveCommand(const std::string& name) {
  return Run("command -v " + ShellQuote(name) + " >/dev/null 2>&1") == 0;
}

// Inside single quotes the shell treats only the quote itself specially, so each one closes the
// string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Group 1 holds the name of a head with a parenthesis, group 2 that of a head without one: Sub
// Foo() fills group 1, Private Sub Foo before a line end group 2. The keywords are lower case, so
// a caller has to search without regard to case.
const std::string& VBASubHeadPattern() {
  static const std::string pattern =
      R"(\bsub\s+(\w+)\s*\(|(?:^|[\r\n:])[ \t]*(?:(?:public|private|friend|static)[ \t]+)*sub[ \t]+(?!_[ \t]*[\r\n])(\w+)(?:[ \t]+static)?[ \t]*(?=[\r\n:']))";
  return pattern;
}

std::string YaraVBAFacts(const std::string& code, const std::string& controls) {
  const std::regex sub(VBASubHeadPattern(), std::regex::icase);
  // Searched in the code as it stands, comments and strings included, unlike the two patterns
  // below that look at the filtered text.
  const std::regex shell(R"(\bshell\s*["a-z(]|\bshell[ \t]+\.|\bshell[ \t]*\[)", std::regex::icase);
  std::string names;
  for (std::sregex_iterator m(code.begin(), code.end(), sub), end; m != end; ++m) {
    std::string name = (*m)[(*m)[1].matched ? 1 : 2].str();
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    names += " " + name;
  }
  // Each name ends up with a blank on both sides, so a whole name can be looked for; code without
  // subs leaves the string empty.
  if (!names.empty()) names += " ";
  // A class that is not one string literal, after GetObject's first
  // argument when it is left out; a file opened For Binary or a Put
  // statement.
  const std::regex byName(
      R"(\b(?:create|get)object[ \t]*\([ \t]*(?:,[ \t]*)?(?:[\w(&+]|"[^"\r\n]*"[ \t]*[^)," \t\r\n])|\bcreateobject[ \t]+\w)",
      std::regex::icase);
  const std::regex binary(R"(\bfor[ \t]+binary\b|(?:^|[\r\n:])[ \t]*put\b)", std::regex::icase);
  // The events of the controls named: the part of a procedure's name after
  // its last "_", where the part before it is a control's name.
  std::string events;
  // The second group has no underscore and must reach the blank, so the split falls at the last
  // one: my_button_click gives my_button and click. The blank is only looked at, because the next
  // match needs it as its own first character. Control names have to come in lower case with
  // blanks around them.
  const std::regex event(R"( ([a-z0-9_]+)_([a-z0-9]+)(?= ))");
  for (std::sregex_iterator m(names.begin(), names.end(), event), end; m != end; ++m)
    if (controls.find(" " + (*m)[1].str() + " ") != std::string::npos && events.find(" " + (*m)[2].str() + " ") == std::string::npos)
      events += " " + (*m)[2].str() + " ";
  // " a  b " as the engine writes it: " a b ".
  events = std::regex_replace(events, std::regex("  "), " ");
  // The code outside comments, each string's characters as "x": a call in
  // a comment or a string is none.
  std::string outside;
  bool inString = false, inComment = false;
  for (char c : code) {
    // A line end closes both states. A quote in a comment and an apostrophe in a string change
    // neither, so a = "b'c" ' d is kept as a = "xxx" and a blank.
    if (c == '\r' || c == '\n') inString = inComment = false;
    else if (inComment) continue;
    else if (c == '"') inString = !inString;
    else if (inString) c = 'x';
    else if (c == '\'') inComment = true;
    if (!inComment) outside += c;
  }
  auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  return "-d " + ShellQuote("vba_sub_names=" + names) + " -d vba_calls_shell=" + flag(std::regex_search(code, shell)) +
         " -d vba_object_by_name=" + flag(std::regex_search(outside, byName)) +
         " -d vba_binary_file=" + flag(std::regex_search(outside, binary)) + " -d " +
         ShellQuote("vba_control_events=" + events);
}

// Rewrites each escape to as many bytes as it had, so distances stay those of the source. An octal
// escape becomes its character, or \x02, and one \x01 for each digit: \141 gives a and three \x01.
// The escapes \n, \r, \t and \e give \x02\x01, others \x03 and their byte. A backslash at the very
// end is copied.
std::string AutoLispAsRead(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char e = text[i + 1];
    if (e >= '0' && e <= '7') {
      size_t k = i + 1;
      int code = 0;
      for (; k < text.size() && k < i + 4 && text[k] >= '0' && text[k] <= '7'; ++k) code = code * 8 + (text[k] - '0');
      // Only letters and the dot are decoded. An octal quote such as \042 therefore becomes \x02
      // and cannot end a string for the patterns.
      const bool kept = (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || code == '.';
      out += kept ? char(code) : '\x02';
      out += std::string(k - i - 1, '\x01');
      i = k - 1;
    } else if (e == 'n' || e == 'r' || e == 't' || e == 'e') {
      out += "\x02\x01";
      ++i;
    } else {
      out += '\x03';
      out += e;
      ++i;
    }
  }
  return out;
}

// Pairs a variable's name with the pattern that makes it true. The patterns expect text from
// AutoLispAsRead, whose \x01 and \x03 markers they use to step over escapes.
const std::vector<std::pair<std::string, std::string>>& AutoLispFactPatterns() {
  // A symbol ends at a blank, a quote, ";" or "(", and blanks and comments
  // may stand before a form's name and before its first argument.
  static const std::string end = R"re((?=[\s";(]))re";
  static const std::string lead = R"re((?:\s|;\|(?:[^|]|\|(?!;))*\|;|;(?!\|)[^\n]*\n)*)re";
  // An argument: a string, a form (two levels deep here), or a symbol, after
  // a quote or none (and blanks and quotes after it); a backslash's byte in
  // a string (\x03 and the byte) ends nothing.
  static const std::string string = R"re("(?:[^"\x03]|\x03[\s\S])*")re";
  static const std::string comment = R"re(;\|(?:[^|]|\|(?!;))*\|;|;(?!\|)[^\n]*\n)re";
  static const std::string inner = R"re(\((?:[^()";]|)re" + string + "|" + comment + R"re()*\))re";
  static const std::string argument =
      R"re((?:'[\s']*)?(?:)re" + string + R"re(|\((?:[^()";]|)re" + string + "|" + comment + "|" + inner + R"re()*\)|[^\s";()]+(?![^\s";()]))re" + ")";
  // A character of a startup file's name, plain or written as an escape.
  auto spelt = [](const std::string& word) {
    // Each character may have \x03 before it and \x01 after it, so a plain a, \a and \141 are all
    // found by the same piece.
    std::string out;
    for (char c : word) out += std::string("\x03?") + (c == '.' ? "\\." : std::string(1, c)) + "\x01*";
    return out;
  };
  static const std::string name =
      spelt("acad") + "(?:" + spelt("doc") + ")?" + spelt(".") + "(?:" + spelt("lsp") + "|" + spelt("fas") + "|" + spelt("mnl") + ")";
  // The name after an argument's lead: at most 200 bytes on in that line,
  // or inside the argument (a string, or a form two levels deep here) but
  // in its comments, as far.
  static const std::string inString = R"re("(?:[^"\x03]|\x03[\s\S])*?)re";
  // The lookahead turns away an argument with no startup name beginning within 200 bytes before
  // the nested groups are tried.
  static const std::string inArgument = R"re((?=[\s\S]{0,200})re" + name + R"re()(?:'[\s']*)?(?:)re" + inString +
                                        R"re(|\((?:[^()";]|)re" + string + "|" + comment + "|" + inner + R"re()*?(?:)re" +
                                        inString + R"re(|\((?:[^()";]|)re" + string + "|" + comment + R"re()*?(?:)re" +
                                        inString + ")?)?)" + name;
  static const std::string after = R"re((?:[^\n]{0,200})re" + name + "|" + inArgument + ")";
  // The values the forms stand for: a string that ends in a startup file's
  // name after a "/" or "\\", a strcat whose last item is one, findfile of
  // one, or a symbol a setq set to one before (the first of its pairs).
  static const std::string startupString =
      R"re("(?:(?:[^"\x03]|\x03[\s\S])*(?:/|\x03\\))?)re" + name + "\"";
  static const std::string startup = "(?:" + startupString + "|" + R"re(\()re" + lead + "strcat" + end + "(?:" + lead +
                                     argument + ")*?" + lead + startupString + lead + R"re(\)|\()re" + lead + "findfile" +
                                     end + lead + startupString + lead + R"re(\)))re";
  // Group 1 is the symbol that \1 stands for in the patterns built on this, so lead and end, which
  // come before it, must not capture. The open tail lets the use come anywhere later in the text.
  static const std::string held = R"re(\()re" + lead + "setq" + end + lead + R"re(([^\s";()']+))re" + end + lead +
                                  startup + R"re([\s\S]*)re";
  // Where a symbol that may be a form's last item ends.
  static const std::string symbolEnd = R"re((?=[\s";()']))re";
  // Finds "w" or "a" as the last item of a form, also as an octal escape: \167 reads as w and
  // three \x01.
  static const std::string mode = "\"\x03?[wa]\x01*\"" + lead + R"re(\))re";
  // A copy to `target`: vl-file-copy's second item, CopyFile's fourth.
  static const auto copyTo = [](const std::string& target) {
    return R"re((?:\()re" + lead + "vl-file-copy" + end + lead + argument + lead + target + "|" + R"re(\()re" + lead +
           "vlax-invoke(?:-method)?" + end + lead + argument + lead + R"re((?:'[\s']*copyfile|"copyfile"))re" + end + lead +
           argument + lead + target + ")";
  };
  static const std::vector<std::pair<std::string, std::string>> patterns = {
      {"lisp_names_startup", name + "\""},
      {"lisp_opens_startup", R"re(\()re" + lead + "open" + end + lead + after},
      // vl-file-copy's target after its source, where vl-file-copy is a
      // form's name.
      {"lisp_copies_startup", "vl-file-copy" + end + lead + R"re([^\n]{0,200})re" + name + "|" + R"re(\()re" + lead +
                                  "vl-file-copy" + end + lead + "(?:" + inArgument + "|" + argument + lead + after + ")"},
      {"lisp_finds_startup", "findfile" + end + lead + "\"" + name + "\""},
      {"lisp_opens_file", R"re(\()re" + lead + "open" + end},
      {"lisp_writes", R"re(\()re" + lead + "(write-line|write-char|princ" + end + "|prin1" + end + ")"},
      {"lisp_names_write_mode", "\"\x03?[wa]\x01*\""},
      {"lisp_opens_startup_to_write", held + R"re(\()re" + lead + "open" + end + lead + "\\1" + symbolEnd + lead + mode +
                                          "|" + R"re(\()re" + lead + "open" + end + lead + startup + lead + mode},
      {"lisp_copies_to_startup", held + copyTo("\\1" + symbolEnd) + "|" + copyTo(startup) + "|" + R"re(\()re" + lead +
                                     "startapp" + end + R"re([^()]*copy[^()]*(?:[\s"/]|\x03\\))re" + name +
                                     R"re((?:\x03")?"\s*\))re"},
  };
  return patterns;
}

// False facts are written out too, so the command line defines the same variables whatever the
// text holds.
std::string YaraAutoLispFacts(const std::string& text) {
  const std::string read = AutoLispAsRead(text);
  std::string out;
  for (const auto& [name, pattern] : AutoLispFactPatterns()) {
    const bool found = std::regex_search(read, std::regex(pattern, std::regex::icase));
    out += (out.empty() ? "-d " : " -d ") + name + "=" + (found ? "true" : "false");
  }
  return out;
}

std::string RtfObjectDataHex(const std::string& raw) {
  // Without the raw bytes after \binN, and without CR and LF.
  std::string document;
  const std::regex bin(R"re(\\bin([0-9]+) ?)re");
  size_t done = 0;
  // The raw bytes go before the line breaks do, because the count includes line breaks among them.
  // In ab\bin3 xyzcd the match starts at 2 and is 6 long, so copying resumes at 2 + 6 + 3 = 11 and
  // leaves abcd.
  for (std::smatch m; std::regex_search(raw.begin() + std::ptrdiff_t(done), raw.end(), m, bin);) {
    const size_t at = done + size_t(m.position(0));
    document += raw.substr(done, at - done);
    done = std::min(raw.size(), at + size_t(m.length(0)) + std::stoul(m[1].str()));
  }
  document += raw.substr(done);
  document.erase(std::remove_if(document.begin(), document.end(), [](char c) { return c == '\r' || c == '\n'; }),
                 document.end());
  // Groups of other destinations, with one level of groups in them, and
  // control words; control symbols but \'hh.
  const std::regex passedOver(
      R"re(\{(?:[^{}]|\{[^{}]*\})*\\(?:\*|bkmkstart|bkmkend|title|author|comment|object|field|fldrslt|pict|datastore)(?:[^{}]|\{[^{}]*\})*\}|\\[a-zA-Z]+-?[0-9]* ?|\\[^'])re");
  std::string out;
  for (size_t at = document.find("\\objdata"); at != std::string::npos; at = document.find("\\objdata", at + 1)) {
    size_t from = at + 8;
    // A letter here means a longer control word that only begins with objdata.
    if (from < document.size() && std::isalpha(static_cast<unsigned char>(document[from]))) continue;
    // To the end of the group.
    size_t to = from;
    // Stops at the brace that closes the group holding the control word; inner groups raise depth
    // and their closing braces lower it. An unclosed group runs to the end of the document.
    for (int depth = 0; to < document.size() && (document[to] != '}' || depth-- > 0); ++to)
      if (document[to] == '{') ++depth;
    // A \'hh symbol takes its two characters, and the digit before it
    // when it has no partner; so does the end of the data.
    const std::string text = std::regex_replace(document.substr(from, to - from), passedOver, "");
    std::string digits;
    for (size_t k = 0; k < text.size(); ++k) {
      if (text.compare(k, 2, "\\'") == 0) {
        // 123\'ab45 gives 1245: the unpaired 3 goes, then the symbol with its two characters. k
        // moves on by 3 and the loop adds the fourth.
        if (digits.size() % 2) digits.pop_back();
        k += 3;
      } else if (std::isxdigit(static_cast<unsigned char>(text[k]))) {
        digits += char(std::tolower(static_cast<unsigned char>(text[k])));
      }
    }
    if (digits.size() % 2) digits.pop_back();
    out += digits + ' ';
  }
  return out;
}

namespace {
// The bytes of each object and its class name.
std::vector<std::pair<std::string, std::string>> rtfObjects(const std::string& document) {
  std::vector<std::pair<std::string, std::string>> objects;
  std::istringstream hexes(RtfObjectDataHex(document));
  for (std::string hex; hexes >> hex;) {
    std::string data;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) data += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    std::string name;
    if (data.size() >= 12) {
      // The length of the name stands in bytes 8 to 11, low byte first, and counts the closing
      // null, so Package has 8. The last byte is widened before the shift, which could otherwise
      // reach the sign bit of an int.
      const uint32_t length = uint8_t(data[8]) | uint8_t(data[9]) << 8 | uint8_t(data[10]) << 16 | uint32_t(uint8_t(data[11])) << 24;
      std::smatch m;
      // A length over 256 yields an empty field and so no name, as does a field that is not
      // printable characters and one final null.
      const std::string field = data.substr(12, length > 256 ? 0 : length);
      if (std::regex_match(field, m, std::regex(R"re(([\x21-\x7e]+)\x00)re"))) name = m[1].str();
    }
    objects.emplace_back(std::move(data), std::move(name));
  }
  // And the objects whose data are raw bytes.
  const std::regex raw(R"re(\\objdata\\bin([0-9]+) ?)re");
  for (auto m = std::sregex_iterator(document.begin(), document.end(), raw); m != std::sregex_iterator(); ++m) {
    // Taken from the unfiltered document, since RtfObjectDataHex drops these bytes.
    const std::string data = document.substr(size_t(m->position(0) + m->length(0)), std::stoul((*m)[1].str()));
    std::string name;
    if (data.size() >= 12) name = data.substr(12, data.find('\0', 12) - 12);
    objects.emplace_back(data, name);
  }
  return objects;
}
}  // namespace

// Names stand in lower case with blanks around them, hex objects before raw ones, and a class used
// twice appears twice.
std::string RtfObjectClasses(const std::string& document) {
  std::string out;
  for (const auto& [data, name] : rtfObjects(document))
    if (!name.empty()) out += " " + common::ToLower(name);
  return out.empty() ? out : out + " ";
}

std::string RtfPackageFiles(const std::string& document) {
  std::string out;
  for (const auto& [data, name] : rtfObjects(document)) {
    std::smatch m;
    // Past the header's class name, topic and item names and the size.
    const std::string native = data.substr(std::min(data.size(), 12 + name.size() + 1 + 12));
    if (!common::EqualFold(name, "package") ||
        !std::regex_search(native, m, std::regex(R"re(\x02\x00([^\x00]*)\x00(?:[^\x00]*[\\/])?([^\x00\\/]*)\x00)re")))
      continue;
    // Label and last part of the path are both listed, so label A.EXE with path C:\tmp\a.exe gives
    // a.exe|a.exe| as the result.
    for (std::string file : {m[1].str(), m[2].str()}) {
      file = std::regex_replace(file, std::regex(R"re([. ]+$)re"), "");
      if (!file.empty()) out += common::ToLower(file) + "|";
    }
  }
  return out;
}

// Counts packages that hold an image, at most one for each. The letters MZ can occur by chance, so
// the search goes on until the offset stored 0x3C bytes after them, itself counted from the MZ,
// leads to a PE signature.
int RtfPackageImages(const std::string& document) {
  int images = 0;
  for (const auto& [data, name] : rtfObjects(document)) {
    if (!common::EqualFold(name, "package")) continue;
    for (size_t mz = data.find("MZ"); mz != std::string::npos; mz = data.find("MZ", mz + 1)) {
      if (mz + 0x40 > data.size()) break;
      const uint32_t lfanew = uint8_t(data[mz + 0x3C]) | uint8_t(data[mz + 0x3D]) << 8 | uint8_t(data[mz + 0x3E]) << 16 |
                              uint32_t(uint8_t(data[mz + 0x3F])) << 24;
      if (lfanew < data.size() && data.compare(mz + lfanew, 4, std::string("PE\0\0", 4)) == 0) {
        ++images;
        break;
      }
    }
  }
  return images;
}

std::string YaraRtfFacts(const std::string& document) {
  return "-d " + ShellQuote("rtf_objdata_hex=" + RtfObjectDataHex(document)) + " -d " +
         ShellQuote("rtf_object_classes=" + RtfObjectClasses(document)) + " -d " +
         ShellQuote("rtf_package_files=" + RtfPackageFiles(document)) + " -d rtf_package_images=" +
         std::to_string(RtfPackageImages(document));
}

// A bare name is taken from the build's test-rules folder, a name with a slash is used as a path;
// the copy keeps only the last part of either.
void MakeRuleFolder(const std::string& root, const std::vector<std::string>& ruleFiles,
                    const std::string& version) {
  MakeDirs(root + "/vdb");
  WriteFile(root + "/vdb/vdb.ver", version);
  for (const std::string& r : ruleFiles) {
    std::string from = r.find('/') == std::string::npos ? BinaryDir() + "/test-rules/" + r : r;
    std::string name = from.substr(from.rfind('/') + 1);
    CopyFile(from, root + "/vdb/" + name);
  }
}

// Values are pasted between SQL quotes and must not contain a single quote. An empty list still
// creates the table.
void AddDigestRows(const std::string& database, const std::vector<DigestRow>& rows) {
  std::string stmt =
      "CREATE TABLE IF NOT EXISTS hashsign (id INTEGER PRIMARY KEY AUTOINCREMENT, hash_value VARCHAR(64), "
      "file_type VARCHAR(64), wbgstatus integer DEFAULT 0, action integer DEFAULT 0, virusname VARCHAR(64), "
      "comment VARCHAR(255), update_time timestamp DEFAULT CURRENT_TIMESTAMP, created_time timestamp DEFAULT "
      "CURRENT_TIMESTAMP);";
  for (const DigestRow& r : rows)
    stmt += "INSERT INTO hashsign (hash_value, file_type, wbgstatus, action, virusname, comment) VALUES ('" + r.digest +
            "','" + r.kind + "'," + std::to_string(r.status) + "," + std::to_string(r.action) + ",'" + r.name + "','');";
  EXPECT_EQ(Run("sqlite3 " + ShellQuote(database) + " " + ShellQuote(stmt)), 0) << database;
}

namespace {
struct Redirect {
  int fd;
  int saved;
  std::string file;
};

Redirect begin(int fd) {
  Redirect r{fd, dup(fd), ""};
  char tmpl[] = "/tmp/quillon-capture-XXXXXX";
  int t = mkstemp(tmpl);
  r.file = tmpl;
  // Text buffered so far belongs to the old target, so it is flushed before the descriptor
  // changes.
  fflush(fd == 1 ? stdout : stderr);
  dup2(t, fd);
  close(t);
  return r;
}

std::string end(Redirect& r) {
  // Buffered text has to reach the file before the old descriptor returns, and the file is read
  // before it is unlinked.
  fflush(r.fd == 1 ? stdout : stderr);
  dup2(r.saved, r.fd);
  close(r.saved);
  std::string text = ReadFile(r.file);
  unlink(r.file.c_str());
  return text;
}

// One pair for each thread: a second CaptureOutput must not begin on a thread before the first has
// stopped, or it would overwrite the saved descriptors.
thread_local Redirect gOut, gErr;
}  // namespace

CaptureOutput::CaptureOutput() {
  gOut = begin(1);
  gErr = begin(2);
}
CaptureOutput::~CaptureOutput() { stop(); }
// Ends both streams at once and only the first time, since Stdout, Stderr and the destructor all
// call it.
void CaptureOutput::stop() {
  if (stopped_) return;
  stopped_ = true;
  out_ = end(gOut);
  err_ = end(gErr);
}
std::string CaptureOutput::Stdout() {
  stop();
  return out_;
}
std::string CaptureOutput::Stderr() {
  stop();
  return err_;
}

std::string ScanAnswer(int status, const std::string& name, int action, int clean) {
  return "{\"Success\":1,\"WBGStatus\":" + std::to_string(status) + ",\"VirusName\":\"" + name +
         "\",\"DoAction\":" + std::to_string(action) + ",\"CleanState\":" + std::to_string(clean) +
         ",\"Message\":\"Success\"}";
}

std::string NoRuleSetAnswer(const std::string& path, const std::string& kind) {
  return "{\"Success\":0,\"WBGStatus\":0,\"VirusName\":\"\",\"DoAction\":0,\"CleanState\":0,\"Message\":\"scan " +
         path + ": " + kind + " database not exist, please reinstall\"}";
}

// Runs body in a forked copy, so what it changes in memory or in the current directory stays out
// of the caller's process. A failed pipe or fork gives an empty string. The child's exit status is
// dropped and test failures recorded there stay there, so the caller has to judge by the returned
// text.
std::string InChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return std::string();
  // Without this the child would inherit buffered output and print it a second time at its own
  // flush.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::string();
  }
  if (pid == 0) {
    close(fds[0]);
    const std::string out = body();
    for (size_t at = 0; at < out.size();) {
      const ssize_t n = write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    std::fflush(nullptr);
    // Leaves without running exit handlers and static destructors inherited from the parent. It
    // does not flush either, hence the flush above.
    _exit(0);
  }
  // While the parent held a write end, read would not report the end of the data.
  close(fds[1]);
  std::string answer;
  char buf[4096];
  // Reading comes before waiting: a child with more text than the pipe holds would block in write
  // while the parent waited for it.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) answer.append(buf, size_t(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return answer;
}

size_t AllocatedBytes() {
#ifdef QUILLON_TESTS_UNDER_ASAN
  // The sanitizer replaces malloc, so the C library's own figures would not show its blocks.
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 m = mallinfo2();
  // Large blocks that malloc maps on their own are counted apart from the rest, so both figures
  // are added.
  return m.uordblks + m.hblkhd;
#endif
}

// A relative path is resolved in dir, not in the caller's directory; err may be null when the log
// is not wanted.
std::string ProcessIn(const std::string& dir, const std::string& path, int mode, std::string* err) {
  ChangeDir in(dir);
  CaptureOutput cap;
  char* a = ProcessFile(path.c_str(), mode);
  std::string answer = a;
  std::free(a);
  if (err) *err = cap.Stderr();
  return answer;
}

}  // namespace sifter::testing
