// "A file the engine did not write never steers what it does": files put
// beside a document under the names of its work files, or under names like
// them, as rows of one table. Each row says what lies beside which document,
// who owns each file, and what the folder is like; it is run as a walk of
// the program's (the document, each planted file, then the folder), in
// scan mode and in fix mode. The document's bytes stay as they were, every
// planted file stays and is scanned and reported as any file is, and
// nothing outside the folder is written; the last rows are what a crash
// really leaves, which the settling still takes away. The native tests run
// the rows through ProcessFile, the Win32 test through the engine DLL; both
// plant the files with Unix calls (Winelib code is Unix code too).
//
// The planted threat is LibreOffice's macro document whose AutoOpen runs a
// shell command (the shipped rules find it by its contents, whatever its
// name); the document and the files outside the folder are plain text.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/common.h"
#include "fileio/fileio.h"

namespace sifter::testing::planted {

// Two users besides the one who runs the test (any uids will do: no
// account is needed to own a file).
constexpr uid_t kUserA = 64101;
constexpr uid_t kUserB = 64102;

enum class Who { kDocOwner, kTester, kUserA, kUserB };

enum class Content {
  kDropper,      // the planted threat
  kDocument,     // the document's own bytes
  kDocumentAnd,  // the document's bytes and one more: a "new file" that passes
                 // the half-overwritten test with any "original" no longer
                 // than the document
  kOutside,      // the file outside the folder that a link or a second name
                 // leads to
  kOutsideAnd,   // that file's bytes and one more
  kOld,          // a real write-back: the old contents,
  kNew,          // the new ones,
  kHalfWritten,  // the new ones written over the old ones, stopped midway,
  kPartCopy,     // and a copy of the old ones being made
};

struct Planted {
  // "new", "copy", "orig": that work name of the document; anything else is
  // a name in which "{tag}" stands for the document's tag, "{nametag}" for
  // the tag that its name alone would give (what an archive that carries
  // the document can foretell) and "{copytag}" for the tag that its name
  // and the index of a copy of it (another file of the same bytes) give.
  std::string name;
  Content content = Content::kDropper;
  enum class Kind { kFile, kLinkOut, kSecondNameOut } kind = Kind::kFile;
  Who owner = Who::kDocOwner;
  bool stays = true;
};

struct Row {
  const char* what;
  std::string doc = "report.docx";
  // The document itself may be the threat (kDropper): then its clean in
  // fix mode must be refused, the files beside it being none of the
  // engine's to overwrite.
  Content docBytes = Content::kDocument;
  bool docLinksOut = false;  // the document is a symbolic link to a file outside the folder
  bool secondName = false;   // the document has a second name, outside the folder
  Who docOwner = Who::kTester;
  enum class Folder { kOwn, kReadOnly, kSticky } folder = Folder::kOwn;
  std::vector<Planted> planted;
  Content docAfter = Content::kDocument;

  bool OwnersDiffer() const {
    if (docOwner != Who::kTester) return true;
    return std::any_of(planted.begin(), planted.end(), [](const Planted& p) {
      return p.owner != Who::kDocOwner && p.owner != Who::kTester;
    });
  }
};

inline std::vector<Row> Rows() {
  using K = Planted::Kind;
  using F = Row::Folder;
  std::vector<Row> rows;
  auto add = [&](Row r) { rows.push_back(std::move(r)); };
  // Names like a work file's that are none.
  add({.what = "a threat named as a new file of another extension", .planted = {{".quillon-{tag}.new.docm"}}});
  add({.what = "a threat named as a new file of an extension, beside a document without one",
       .doc = "report",
       .planted = {{".quillon-{tag}.new.docm"}}});
  add({.what = "a threat named as a new file without extension, beside a document with one",
       .planted = {{".quillon-{tag}.new"}}});
  add({.what = "a threat named as an original of another extension, beside a document of two names",
       .secondName = true,
       .planted = {{"new", Content::kDocumentAnd, K::kFile, Who::kDocOwner, false}, {".quillon-{tag}.orig.docm"}}});
  // Work names foretold from what an archive that carries the document
  // knows of it: they are the owner's, as all that it unpacks is, and they
  // are no work files.
  add({.what = "a threat at the work name that the document's name alone foretells",
       .planted = {{".quillon-{nametag}.new.docx"}}});
  add({.what = "a threat at the work name of a copy of the document", .planted = {{".quillon-{copytag}.new.docx"}}});
  add({.what = "a pair at the work names that the name alone foretells, passing the half-overwritten test beside a "
               "document of two names",
       .secondName = true,
       .planted = {{".quillon-{nametag}.new.docx", Content::kDocumentAnd}, {".quillon-{nametag}.orig.docx"}}});
  // The exact names, where they cannot be removed.
  add({.what = "threats at the exact work names, in a folder the caller cannot write",
       .secondName = true,
       .docOwner = Who::kUserA,
       .folder = F::kReadOnly,
       .planted = {{"new"}, {"orig"}}});
  // A new file and an original that pass the half-overwritten test.
  add({.what = "a pair that passes the half-overwritten test, beside a document of one name",
       .planted = {{"new", Content::kDocumentAnd}, {"orig"}}});
  add({.what = "a pair of another user in a shared sticky folder, beside a document of two names",
       .secondName = true,
       .docOwner = Who::kUserA,
       .folder = F::kSticky,
       .planted = {{"new", Content::kDocumentAnd, K::kFile, Who::kUserB}, {"orig", Content::kDropper, K::kFile, Who::kUserB}}});
  add({.what = "a pair of the engine's user, beside another user's document of two names",
       .secondName = true,
       .docOwner = Who::kUserA,
       .folder = F::kSticky,
       .planted = {{"new", Content::kDocumentAnd, K::kFile, Who::kTester}, {"orig", Content::kDropper, K::kFile, Who::kTester}}});
  // Symbolic links among them, or as the document.
  add({.what = "an original that is a symbolic link out of the folder",
       .secondName = true,
       .planted = {{"new", Content::kDocumentAnd}, {"orig", Content::kOutside, K::kLinkOut}}});
  add({.what = "a new file that is a symbolic link out of the folder",
       .secondName = true,
       .planted = {{"new", Content::kDocumentAnd, K::kLinkOut}, {"orig"}}});
  add({.what = "a document that is a symbolic link out of the folder, a pair beside the link",
       .docBytes = Content::kOutside,
       .docLinksOut = true,
       .planted = {{"new", Content::kOutsideAnd}, {"orig"}},
       .docAfter = Content::kOutside});
  // Work files with a second name.
  add({.what = "an original with a second name outside the folder",
       .secondName = true,
       .planted = {{"new", Content::kDocumentAnd}, {"orig", Content::kOutside, K::kSecondNameOut}}});
  add({.what = "a new file with a second name outside the folder",
       .secondName = true,
       .planted = {{"new", Content::kDocumentAnd, K::kSecondNameOut}, {"orig"}}});
  // A copy of the old contents is never renamed over a file of its name.
  add({.what = "a threat of two names, another user's original beside it in a shared sticky folder",
       .docBytes = Content::kDropper,
       .secondName = true,
       .docOwner = Who::kUserA,
       .folder = F::kSticky,
       .planted = {{"orig", Content::kOutside, K::kFile, Who::kUserB}},
       .docAfter = Content::kDropper});
  // Another user's.
  add({.what = "a new file of another user in a shared sticky folder",
       .docOwner = Who::kUserA,
       .folder = F::kSticky,
       .planted = {{"new", Content::kDropper, K::kFile, Who::kUserB}}});
  // What a crash of this engine leaves is still settled.
  add({.what = "the engine's own new file beside another user's document",
       .docOwner = Who::kUserA,
       .folder = F::kSticky,
       .planted = {{"new", Content::kNew, K::kFile, Who::kTester, false}}});
  add({.what = "a document of two names half written over, its original of the document's owner",
       .docBytes = Content::kHalfWritten,
       .secondName = true,
       .docOwner = Who::kUserA,
       .planted = {{"new", Content::kNew, K::kFile, Who::kTester, false},
                   {"copy", Content::kPartCopy, K::kFile, Who::kTester, false},
                   {"orig", Content::kOld, K::kFile, Who::kDocOwner, false}},
       .docAfter = Content::kOld});
  return rows;
}

// How the rows reach the engine.
struct Door {
  // ProcessFile of a path given relative to the rows' root, with "/".
  std::function<std::string(const std::string& rel, int mode)> call;
  // The same calls one after the other in a process of another user, or
  // empty where that cannot be done.
  std::function<std::vector<std::string>(const std::vector<std::string>& rels, int mode, uid_t uid)> callAs;
};

inline std::string Answer(int status, const std::string& name, int action = 0, int clean = 0) {
  return "{\"Success\":1,\"WBGStatus\":" + std::to_string(status) + ",\"VirusName\":\"" + name +
         "\",\"DoAction\":" + std::to_string(action) + ",\"CleanState\":" + std::to_string(clean) +
         ",\"Message\":\"Success\"}";
}

namespace detail {

// The file index the engine knows a file by, in both builds (the Windows
// build checks that its file index is the inode): 0 when there is none.
inline uint64_t indexOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_ino) : 0;
}

// The work name of the document `doc` in the Unix folder `dir`.
inline std::string workName(const std::string& dir, const std::string& doc, const std::string& role) {
  const common::WorkFileNames names = common::WorkFileNamesOf(doc, indexOf(dir + "/" + doc));
  return role == "new" ? names.fresh : role == "copy" ? names.copy : names.orig;
}

// `copyIndex`: the index of a copy of the document.
inline std::string nameOf(const Row& row, const Planted& p, const std::string& dir, uint64_t copyIndex) {
  if (p.name == "new" || p.name == "copy" || p.name == "orig") return workName(dir, row.doc, p.name);
  std::string name = p.name;
  const std::pair<const char*, std::string> tags[] = {
      {"{tag}", common::WorkFileNamesOf(row.doc, indexOf(dir + "/" + row.doc)).tag},
      {"{nametag}", common::HashSHA256(common::View(row.doc)).substr(0, 16)},
      {"{copytag}", common::WorkFileNamesOf(row.doc, copyIndex).tag},
  };
  for (const auto& [mark, tag] : tags)
    for (size_t at; (at = name.find(mark)) != std::string::npos;) name.replace(at, std::strlen(mark), tag);
  return name;
}

inline bool put(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  return ::close(fd) == 0 && ok;
}

inline std::string get(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "(missing)";
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  ::close(fd);
  return out;
}

// The names in a Unix folder, sorted.
inline std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (const struct dirent* e = ::readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

inline uid_t uidOf(Who who, Who docOwner) {
  if (who == Who::kDocOwner) who = docOwner;
  return who == Who::kUserA ? kUserA : who == Who::kUserB ? kUserB : ::geteuid();
}

}  // namespace detail

// What a row must be run with, or "" when the door and the user running
// the test allow it.
inline std::string WhyNot(const Row& row, const Door& door) {
  if (row.OwnersDiffer() && ::geteuid() != 0) return "files of other users need root";
  if (row.folder == Row::Folder::kReadOnly && ::geteuid() == 0 && !door.callAs)
    return "a folder that root cannot write needs a caller of another user";
  return "";
}

// Plants a row in `root`/`rel` (its files outside the folder in
// `root`/`rel`-outside), walks it in `mode` and returns what went wrong.
inline std::vector<std::string> RunRow(const Row& row, int mode, const std::string& root, const std::string& rel,
                                       const std::string& dropper, const Door& door) {
  using namespace detail;
  std::vector<std::string> problems;
  auto problem = [&](const std::string& what) { problems.push_back(what); };
  const std::string dir = root + "/" + rel, outside = dir + "-outside";
  ::mkdir(dir.c_str(), 0755);
  ::mkdir(outside.c_str(), 0755);
  ::chmod(root.c_str(), 0755);

  // The contents, each of a size the half-overwritten test needs: the
  // threat no longer than the document and the files outside.
  std::string document;
  while (document.size() < dropper.size() + 100)
    document += "Quarterly report: sales rose in every region but one, see the tables below.\n";
  const std::string outsideText = "# shell start file\nexport PATH=$HOME/bin:$PATH\n" + document;
  const std::string oldText = "Old contents of the report, as its owner wrote them.\n" + document;
  const std::string newText = "New contents" + std::string(40, '.') + "\n";
  auto bytesOf = [&](Content c) -> std::string {
    switch (c) {
      case Content::kDropper: return dropper;
      case Content::kDocument: return document;
      case Content::kDocumentAnd: return document + "+";
      case Content::kOutside: return outsideText;
      case Content::kOutsideAnd: return outsideText + "+";
      case Content::kOld: return oldText;
      case Content::kNew: return newText;
      case Content::kHalfWritten: return newText + oldText.substr(newText.size());
      case Content::kPartCopy: return oldText.substr(0, 20);
    }
    return std::string();
  };

  // The document, its second name and the files outside.
  const std::string docPath = dir + "/" + row.doc, docTarget = row.docLinksOut ? outside + "/start-file" : docPath;
  if (!put(docTarget, bytesOf(row.docBytes))) problem("cannot write " + docTarget);
  if (row.docLinksOut && ::symlink(docTarget.c_str(), docPath.c_str()) != 0) problem("cannot link " + docPath);
  if (row.secondName && ::link(docTarget.c_str(), (outside + "/second-name").c_str()) != 0)
    problem("cannot give the document a second name");
  if (::lchown(docTarget.c_str(), detail::uidOf(row.docOwner, row.docOwner), gid_t(-1)) != 0)
    problem("cannot give the document its owner");

  // A copy of the document, outside the folder, for names foretold from it.
  const std::string copyPath = outside + "/copy-of-document";
  if (!put(copyPath, bytesOf(row.docBytes))) problem("cannot copy the document");
  const uint64_t copyIndex = indexOf(copyPath);

  struct Placed {
    std::string name, path, outsidePath, bytes;
    bool stays, threat;
  };
  std::vector<Placed> placed;
  for (const Planted& p : row.planted) {
    Placed x{nameOf(row, p, dir, copyIndex), "", "", bytesOf(p.content), p.stays, p.content == Content::kDropper};
    x.path = dir + "/" + x.name;
    const uid_t owner = uidOf(p.owner, row.docOwner);
    if (p.kind == Planted::Kind::kFile) {
      if (!put(x.path, x.bytes) || ::lchown(x.path.c_str(), owner, gid_t(-1)) != 0) problem("cannot plant " + x.name);
    } else {
      x.outsidePath = outside + "/" + x.name.substr(1);
      if (!put(x.outsidePath, x.bytes) || ::lchown(x.outsidePath.c_str(), owner, gid_t(-1)) != 0)
        problem("cannot write " + x.outsidePath);
      const int made = p.kind == Planted::Kind::kLinkOut ? ::symlink(x.outsidePath.c_str(), x.path.c_str())
                                                         : ::link(x.outsidePath.c_str(), x.path.c_str());
      if (made != 0 || (p.kind == Planted::Kind::kLinkOut && ::lchown(x.path.c_str(), owner, gid_t(-1)) != 0))
        problem("cannot plant " + x.name);
    }
    placed.push_back(x);
  }
  if (row.folder == Row::Folder::kSticky) ::chmod(dir.c_str(), 01777);
  if (row.folder == Row::Folder::kReadOnly) {
    if (::lchown(dir.c_str(), kUserA, gid_t(-1)) != 0 && ::geteuid() == 0) problem("cannot give the folder away");
    ::chmod(dir.c_str(), 0555);
  }
  if (!problems.empty()) return problems;
  const std::vector<std::string> outsideBefore = namesIn(outside);
  // The document's second name is the document itself.
  std::vector<std::string> outsideBytes;
  for (const std::string& n : outsideBefore) outsideBytes.push_back(n == "second-name" ? "" : get(outside + "/" + n));

  // The walk: the document, each planted file, the folder.
  std::vector<std::string> walk = {rel + "/" + row.doc};
  for (const Placed& x : placed) walk.push_back(rel + "/" + x.name);
  walk.push_back(rel);
  std::vector<std::string> answers;
  if (row.folder == Row::Folder::kReadOnly && ::geteuid() == 0) {
    answers = door.callAs(walk, mode, kUserA);
  } else {
    for (const std::string& w : walk) answers.push_back(door.call(w, mode));
  }
  answers.resize(walk.size());

  const std::string clean = Answer(0, "");
  const std::string docWant = row.docBytes != Content::kDropper ? clean
                              : mode == 0 ? Answer(2, "Macro.Word.AutoRunDropper")
                                          : Answer(2, "Macro.Word.AutoRunDropper", 2, 0);
  if (answers[0] != docWant) problem("the document: " + answers[0] + ", not " + docWant);
  for (size_t i = 0; i < placed.size(); ++i) {
    const Placed& x = placed[i];
    // A planted threat is a threat as any other: in fix mode it is cleaned,
    // unless nothing can be written beside it.
    std::string want = clean;
    if (x.threat)
      want = mode == 0 ? Answer(2, "Macro.Word.AutoRunDropper")
                       : Answer(2, "Macro.Word.AutoRunDropper", 2, row.folder == Row::Folder::kReadOnly ? 0 : 1);
    if (x.stays && answers[i + 1] != want) problem(x.name + ": " + answers[i + 1] + ", not " + want);
    // A real leftover is gone by then, or goes with its own call.
    if (!x.stays && answers[i + 1] != clean && answers[i + 1].rfind("{\"Success\":0,\"WBGStatus\":0,", 0) != 0)
      problem(x.name + " (a real leftover): " + answers[i + 1]);
  }
  if (answers.back() != clean) problem("the folder: " + answers.back());

  if (get(docTarget) != bytesOf(row.docAfter)) problem("the document's bytes changed");
  std::vector<std::string> want = {row.doc};
  for (const Placed& x : placed)
    if (x.stays) want.push_back(x.name);
  std::sort(want.begin(), want.end());
  if (namesIn(dir) != want) {
    std::string seen;
    for (const std::string& n : namesIn(dir)) seen += " " + n;
    problem("in the folder:" + seen);
  }
  for (const Placed& x : placed)
    if (x.stays && mode == 0 && x.outsidePath.empty() && get(x.path) != x.bytes) problem(x.name + " changed");
  if (namesIn(outside) != outsideBefore) problem("the files outside the folder changed");
  for (size_t i = 0; i < outsideBefore.size(); ++i)
    if (outsideBefore[i] != "second-name" && get(outside + "/" + outsideBefore[i]) != outsideBytes[i])
      problem(outsideBefore[i] + " outside was written");
  ::chmod(dir.c_str(), 0755);
  return problems;
}

// A pair at the work names of a document of two names that passes the
// half-overwritten test, all of the document's owner, is what a crash in an
// overwrite in place leaves: the settling puts the document back from the
// ".orig" (here a threat, which only someone who may write the document
// anyway could have put there, knowing the document's index). The call
// that does so answers with what it put there, whichever work file it was
// handed and whether or not the document's own name comes after it (the
// program's walk hands a file of several names over once, under the first
// name it meets); in fix mode the threat is reported and left to the
// document's own call.
//
// A walk may first hand over a work file of another document, which makes
// the engine look at the folder for that document; the folder then lies
// unchanged long enough for that look to serve later calls, and the
// document and the pair come after it: they are still found.
struct PutBackWalk {
  const char* what;
  // "new", "orig": that work name of the document; anything else a name in
  // the folder. The first work file among them puts the document back.
  std::vector<std::string> handed;
  bool afterALook = false;
};

constexpr char kPutBackDoc[] = "report.docx";
constexpr char kPutBackOtherName[] = "-copy.docx";

inline std::vector<PutBackWalk> PutBackWalks() {
  return {
      {"the copy of the original alone", {"orig"}},
      {"the new file alone", {"new"}},
      {"the program's walk: the document's other name first, then its work files", {kPutBackOtherName, "new", "orig"}},
      {"the copy of the original, the document come after a look at the folder", {"orig"}, true},
  };
}

// Plants the pair in `root`/`rel`, walks it in `mode` and returns what went
// wrong.
inline std::vector<std::string> RunPutBackWalk(const PutBackWalk& walk, int mode, const std::string& root,
                                               const std::string& rel, const std::string& dropper, const Door& door) {
  using namespace detail;
  const std::string dir = root + "/" + rel, doc = kPutBackDoc, otherName = kPutBackOtherName;
  ::mkdir(dir.c_str(), 0755);
  std::vector<std::string> problems, names = {otherName, doc};
  if (walk.afterALook) {
    // The folder is left as it is for longer than the coarsest tick of a
    // file system's clock, so that the look is kept.
    const std::string stray = common::WorkFileNamesOf("other.docx", 1).fresh;
    if (!put(dir + "/" + stray, "A note, not a document.\n")) return {"cannot plant " + stray};
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const std::string answer = door.call(rel + "/" + stray, mode);
    if (answer != Answer(0, "")) problems.push_back(stray + ": " + answer);
    names.push_back(stray);
    std::sort(names.begin(), names.end());
  }
  std::string document;
  while (document.size() < dropper.size() + 100)
    document += "Quarterly report: sales rose in every region but one, see the tables below.\n";
  if (!put(dir + "/" + doc, document) || ::link((dir + "/" + doc).c_str(), (dir + "/" + otherName).c_str()) != 0 ||
      !put(dir + "/" + workName(dir, doc, "new"), document + "+") ||
      !put(dir + "/" + workName(dir, doc, "orig"), dropper))
    return {"cannot plant the pair"};

  const std::string found = Answer(2, "Macro.Word.AutoRunDropper");
  const std::string left = "{\"Success\":1,\"WBGStatus\":2,\"VirusName\":\"Macro.Word.AutoRunDropper\",\"DoAction\":-1,"
                           "\"CleanState\":0,\"Message\":\"the document ";
  bool putBack = false;
  for (const std::string& handed : walk.handed) {
    const std::string name = handed == "new" || handed == "orig" ? workName(dir, doc, handed) : handed;
    const std::string answer = door.call(rel + "/" + name, mode);
    if (name == otherName) {
      if (answer != Answer(0, "")) problems.push_back(name + ", the document as it was: " + answer);
      continue;
    }
    // A later work file went with the call that put the document back.
    if (putBack) continue;
    putBack = true;
    const bool reported = mode == 0 ? answer == found
                                    : answer.compare(0, left.size(), left) == 0 &&
                                          answer.find("the threat was left as it is") != std::string::npos;
    if (!reported) problems.push_back(name + ": " + answer);
  }
  if (get(dir + "/" + doc) != dropper) problems.push_back("the document does not hold what was put back");
  if (namesIn(dir) != names) {
    std::string seen;
    for (const std::string& n : namesIn(dir)) seen += " " + n;
    problems.push_back("in the folder:" + seen);
  }
  const std::string now = door.call(rel + "/" + otherName, 0);
  if (now != found) problems.push_back("the document afterwards: " + now);
  return problems;
}

}  // namespace sifter::testing::planted
