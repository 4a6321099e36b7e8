// Helpers shared by the engine's native tests: scratch folders, files,
// running the independent tools that serve as oracles, and the paths of the
// source tree and the build.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sifter::testing {

// The source tree, the build folder and the assembled deployment.
std::string SourceDir();
std::string BinaryDir();
std::string DistDir();
// A fixture committed under the source tree (path relative to it).
std::string SourcePath(const std::string& rel);
// The shared real Office samples, when this checkout sits beside them
// (empty when they are not there).
std::string OfficeSamplesDir();

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Makes the current directory `dir` until the object goes.
class ChangeDir {
 public:
  explicit ChangeDir(const std::string& dir);
  ~ChangeDir();

 private:
  std::string old_;
};

void WriteFile(const std::string& path, const std::string& bytes);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
void MakeDirs(const std::string& path);
void CopyFile(const std::string& from, const std::string& to);

// Runs a shell command; returns its exit status and, in *out, its standard
// output.
int Run(const std::string& command, std::string* out = nullptr);

// Runs `body` in a child process of this one and answers the text it
// returned ("" when the child ended without one). What the child leaves
// allocated ends with it: libyara does not give back what it had set up for
// a run of rules that broke off inside themselves.
std::string InChild(const std::function<std::string()>& body);

// The bytes this process has allocated and not freed, as the allocator in
// use counts them.
size_t AllocatedBytes();
// Debian's Python (the first python3 on PATH may lack Debian's modules).
std::string Python();
// The folder where sifter/linkshell/testdata/make_links.py wrote its links,
// the committed ones and those it makes only for the tests: made once per
// run.
const std::string& GeneratedLinks();
// True when a command is installed (so an oracle test can say why it skips).
bool HaveCommand(const std::string& name);
// Quotes a text for the shell.
std::string ShellQuote(const std::string& s);
// The pattern (ignoring case) of a procedure head whose name vba_sub_names
// holds: \bsub\s+(\w+)\s*\( (the name in group 1), or Sub at a line start
// or after ":" (past its modifiers) with the name (group 2), and Static
// or not, ending its statement. It knows no comments, strings or line
// continuations.
const std::string& VBASubHeadPattern();
// The yara command line's definitions of what the engine tells the VBA rules
// about a text (vba_sub_names, vba_calls_shell, vba_object_by_name,
// vba_binary_file, vba_control_events), as the patterns these facts stand
// for find it there: the head's pattern and \bshell\s*["a-z(] (or Shell,
// blanks and ".", or Shell and "[" in its line), CreateObject or GetObject
// and a "(" before anything but one string literal, For Binary or a Put at
// a statement's start, ignoring case; and the events of the procedures
// named after one of `controls` (lower case, between spaces), "_" and the
// event.
std::string YaraVBAFacts(const std::string& code, const std::string& controls = "");
// A text as AutoLISP reads the backslash escapes of its strings, every
// byte in its place: \nnn (one to three octal digits) as its character at
// the backslash when that is a letter or ".", else as \x02, its digits as
// \x01; \n, \r, \t and \e as \x02 \x01; a backslash before any other byte
// as \x03 and that byte (\\, \", \a). So "acad\056lsp" reads
// "acad.\x01\x01\x01lsp", and a symbol or a blank that the engine reads as
// bytes stays as it was.
std::string AutoLispAsRead(const std::string& text);
// What the engine tells the AutoLISP rules about a window, each fact with
// the pattern (ignoring case) that finds it in the text as read: a startup
// file's name, each character plain (a), an escape of the same byte (\x03a)
// or an octal escape (a\x01\x01\x01); lisp_names_startup that name and a
// quote, lisp_opens_startup (an open form, blanks and comments before its
// name, the symbol ending, the blanks and comments before its argument, and
// the name at most 200 bytes on in that line or inside the argument but in
// its comments), lisp_copies_startup (also after the source of a
// vl-file-copy form, before or inside its target),
// lisp_finds_startup, lisp_opens_file, lisp_writes and
// lisp_names_write_mode (a quote, w or a spelt so, and a quote); and the
// yara command line's definitions of them for a text.
const std::vector<std::pair<std::string, std::string>>& AutoLispFactPatterns();
std::string YaraAutoLispFacts(const std::string& text);
// The data of an RTF document's objects as these patterns find it, the raw
// bytes after \binN and every CR and LF taken out first: each \objdata and
// the text after it to the end of its group, less the groups in it (with a
// level of groups in them) of \* or of a few destinations (\bkmkstart,
// \title, \object, ...), control words \\[a-z]+-?[0-9]* ? and control
// symbols, its hexadecimal digits in lower case, a \'hh symbol taking its
// two characters and, after an odd count, the digit before it, an odd last
// digit dropped, each object's followed by a space; the class name of each
// of them, its length (its NUL included) at byte 8 and the name at byte 12,
// printable and ending at that length, in lower case, each between spaces;
// for Package objects, the label and the source path's last part after the
// header's signature 2 (without dots and blanks at their end, in lower
// case, each followed by "|"), and the count of those whose data holds "MZ"
// with "PE\0\0" at its e_lfanew; and the yara command line's definitions of
// them (rtf_objdata_hex, rtf_object_classes, rtf_package_files,
// rtf_package_images).
std::string RtfObjectDataHex(const std::string& document);
std::string RtfObjectClasses(const std::string& document);
std::string RtfPackageFiles(const std::string& document);
int RtfPackageImages(const std::string& document);
std::string YaraRtfFacts(const std::string& document);

// A rule folder ("vdb/") with the given compiled rules from the build's
// test-rules folder, a version file and optionally settings, under `root`.
void MakeRuleFolder(const std::string& root, const std::vector<std::string>& ruleFiles,
                    const std::string& version = "1");

// Rows added to a digest database file (made when missing), as the
// engine's digest tables hold them.
struct DigestRow {
  std::string digest;  // SHA-256 in hex
  std::string kind;    // "ole2", "ooxml", "rtf", "lnk", ...
  int status = 2;
  int action = 2;
  std::string name;
};
void AddDigestRows(const std::string& database, const std::vector<DigestRow>& rows);

// The engine's answer to a call that succeeded, byte for byte as it writes
// it: verdict, detection name, action and clean state.
std::string ScanAnswer(int status, const std::string& name, int action = 0, int clean = 0);
// The engine's answer to a file of a kind whose rule set ("ole2", "ooxml",
// "rtf", "acad") is missing: not scanned, a failure that names the set.
std::string NoRuleSetAnswer(const std::string& path, const std::string& kind);

// Captures what the engine writes to stdout and stderr while alive.
class CaptureOutput {
 public:
  CaptureOutput();
  ~CaptureOutput();
  std::string Stdout();
  std::string Stderr();

 private:
  void stop();
  bool stopped_ = false;
  std::string out_, err_;
};

// ProcessFile called from `dir`, where the engine's relative paths (its
// digest databases) resolve, with its output captured: the answer, and in
// *err what the engine wrote to stderr.
std::string ProcessIn(const std::string& dir, const std::string& path, int mode = 0, std::string* err = nullptr);

}  // namespace sifter::testing
