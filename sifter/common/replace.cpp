// Replacing a file's contents so that a crash never leaves it broken, and
// settling the work files that a crash left beside it. Written on the
// platform primitives of the file layer (fileio.cpp).
//
// The work files of a document "NAME" in a folder carry a tag, the first 16
// hexadecimal digits of the SHA-256 of NAME as the folder stores it:
//   .quillon-TAG.new.EXT  the new contents (EXT: the document's extension)
//   .quillon-TAG.copy     a copy of the old contents, being made
//   .quillon-TAG.orig     that copy, complete and compared with the original
// At most 33 bytes plus the extension, so they fit wherever the document's
// own name fits (an extension too long for that is left off).
//
// One name: the new file is written, flushed, given the document's owner,
// group, mode and extended attributes and renamed over the document. A
// crash leaves the document as it was, with a ".new" beside it that the
// next run removes. Several names (hard links), or attributes the new file
// cannot take: the ".new" is written and flushed, then a ".copy" of the
// document, which becomes ".orig" once flushed and compared; then the
// document is overwritten from the ".new", cut and flushed; then ".orig"
// goes, and last ".new". A crash while the document is being overwritten
// leaves it holding the new contents up to some point and the old ones
// after it: the next run sees exactly that pattern and puts the ".orig"
// back. A document that holds anything else was changed by someone since,
// and stays. The ".new" is held (File::CreateHeld) for as long as a
// replacement lasts, so its work files are settled only once it is over.
#include <algorithm>
#include <cstring>
#include <map>
#include <new>

#include "common/common.h"

namespace sifter::common {

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr char kWorkPrefix[] = ".quillon-";
constexpr size_t kPrefixLength = sizeof(kWorkPrefix) - 1;
constexpr size_t kTagLength = 16;
constexpr size_t kMaxName = 255;

Error pathError(const char* op, const std::string& path, const std::string& why) {
  return Fail(std::string(op) + " " + path + ": " + why);
}

// Whether a path names anything: one look, without opening it.
bool exists(const std::string& path) { return InspectPath(path).kind != PathFacts::kMissing; }

std::string tagOf(const std::string& name) { return HashSHA256(View(name)).substr(0, kTagLength); }

// The extension a document's kind may be told by: from the last dot of its
// name, as the file-type check takes it.
std::string extensionOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return std::string();
  std::string ext = name.substr(dot);
  // "." alone tells nothing, and Windows drops a trailing dot.
  if (ext.size() == 1) return std::string();
  return ext;
}

struct WorkNames {
  std::string fresh, copy, orig;
};

WorkNames workNames(const std::string& folder, const std::string& name) {
  const std::string stem = kWorkPrefix + tagOf(name);
  std::string fresh = stem + ".new";
  const std::string ext = extensionOf(name);
  if (fresh.size() + ext.size() <= kMaxName) fresh += ext;
  return {folder + fresh, folder + stem + ".copy", folder + stem + ".orig"};
}

// The tag of a work file's name, or "" when the name is none.
std::string workTag(const std::string& name) {
  if (name.size() < kPrefixLength + kTagLength + 5 || name.compare(0, kPrefixLength, kWorkPrefix) != 0) return "";
  const std::string tag = name.substr(kPrefixLength, kTagLength);
  for (char c : tag)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
  const std::string rest = name.substr(kPrefixLength + kTagLength);
  if (rest == ".copy" || rest == ".orig" || rest == ".new" || StartsWith(rest, ".new.")) return tag;
  return "";
}

// Copies `size` bytes of one file over the start of another.
Error copyContents(File& from, File& to, int64_t size, std::vector<uint8_t>& buf) {
  for (int64_t at = 0; at < size;) {
    const size_t want = size_t(std::min<int64_t>(size - at, int64_t(buf.size())));
    auto got = from.ReadAt(at, buf.data(), want);
    if (!got) return got.error();
    if (*got == 0) return pathError("read", from.Path(), "file shorter than expected");
    if (Error e = to.WriteAt(at, buf.data(), *got)) return e;
    at += int64_t(*got);
  }
  return NoError();
}

// Whether bytes [from, to) of two files are the same.
Result<bool> sameRange(File& a, File& b, int64_t from, int64_t to, std::vector<uint8_t>& x,
                       std::vector<uint8_t>& y) {
  for (int64_t at = from; at < to;) {
    const size_t want = size_t(std::min<int64_t>(to - at, int64_t(x.size())));
    auto gx = a.ReadAt(at, x.data(), want);
    if (!gx) return gx.error();
    auto gy = b.ReadAt(at, y.data(), want);
    if (!gy) return gy.error();
    if (*gx != want || *gy != want || std::memcmp(x.data(), y.data(), want) != 0) return false;
    at += int64_t(want);
  }
  return true;
}

Result<bool> sameContents(File& a, File& b, std::vector<uint8_t>& x, std::vector<uint8_t>& y) {
  auto sa = a.Size();
  if (!sa) return sa.error();
  auto sb = b.Size();
  if (!sb) return sb.error();
  if (*sa != *sb) return false;
  return sameRange(a, b, 0, *sa, x, y);
}

// The length of the longest common start of two files.
Result<int64_t> commonStart(File& a, File& b, int64_t limit, std::vector<uint8_t>& x, std::vector<uint8_t>& y) {
  for (int64_t at = 0; at < limit;) {
    const size_t want = size_t(std::min<int64_t>(limit - at, int64_t(x.size())));
    auto gx = a.ReadAt(at, x.data(), want);
    if (!gx) return gx.error();
    auto gy = b.ReadAt(at, y.data(), want);
    if (!gy) return gy.error();
    const size_t n = std::min(*gx, *gy);
    size_t i = 0;
    while (i < n && x[i] == y[i]) ++i;
    at += int64_t(i);
    if (i < want) return at;
  }
  return limit;
}

// Whether the document holds the new contents written over the old ones
// from its start and stopped at some point: the new bytes up to there, the
// old ones after it, and the length of whichever reaches further.
Result<bool> partlyOverwritten(File& doc, File& fresh, File& orig, std::vector<uint8_t>& x,
                               std::vector<uint8_t>& y) {
  auto sd = doc.Size();
  if (!sd) return sd.error();
  auto sn = fresh.Size();
  if (!sn) return sn.error();
  auto so = orig.Size();
  if (!so) return so.error();
  auto k = commonStart(doc, fresh, std::min(*sd, *sn), x, y);
  if (!k) return k.error();
  if (*sd != std::max(*k, *so)) return false;
  return sameRange(doc, orig, *k, *sd, x, y);
}

enum class Settled { kDone, kBusy };

// Settles what a replacement of `folder` + `name` left (the document may be
// missing: then a checked copy of its old contents is kept).
Settled settleDocument(const std::string& folder, const std::string& name) {
  const WorkNames work = workNames(folder, name);
  std::unique_ptr<File> held;
  if (exists(work.fresh)) {
    auto opened = File::OpenUnlessHeld(work.fresh);
    if (opened && !*opened) return Settled::kBusy;
    if (opened) held = std::move(*opened);
  }
  if (exists(work.copy)) (void)RemoveFile(work.copy);
  if (exists(work.orig)) {
    const std::string docPath = folder + name;
    auto doc = File::Open(docPath);
    // Without its document the copy is the only one left of it.
    if (!doc || (*doc)->IsDirectory() || (*doc)->IsSpecial()) return Settled::kDone;
    auto orig = File::Open(work.orig);
    if (!orig) return Settled::kDone;
    std::vector<uint8_t> x(kChunk), y(kChunk);
    bool restore = false;
    auto same = sameContents(**doc, **orig, x, y);
    if (!same) return Settled::kDone;
    if (!*same && held) {
      auto complete = sameContents(**doc, *held, x, y);
      if (!complete) return Settled::kDone;
      if (!*complete) {
        auto partly = partlyOverwritten(**doc, *held, **orig, x, y);
        if (!partly) return Settled::kDone;
        restore = *partly;
      }
    }
    doc->reset();
    if (restore) {
      auto size = (*orig)->Size();
      if (!size) return Settled::kDone;
      auto update = File::OpenForUpdate(docPath);
      if (!update) return Settled::kDone;
      Error put = copyContents(**orig, **update, *size, x);
      if (!put) put = (*update)->Truncate(*size);
      if (!put) put = (*update)->Flush();
      // Both work files stay for another try.
      if (put) return Settled::kDone;
    }
    orig->reset();
    if (RemoveFile(work.orig)) return Settled::kDone;
  }
  if (held) {
    held.reset();
    (void)RemoveFile(work.fresh);
  }
  return Settled::kDone;
}

// Settles the work files in a folder whose documents are there; `only`,
// when given, is the one tag to settle. Returns whether that tag's document
// was found.
bool settleFolder(const std::string& folder, const std::string& only) {
  auto list = ListDir(folder.empty() ? std::string(".") : folder);
  if (!list) return false;
  std::vector<std::string> tags;
  for (const DirEntry& e : *list) {
    if (e.isDir) continue;
    const std::string tag = workTag(e.name);
    if (!tag.empty() && (only.empty() || tag == only) &&
        std::find(tags.begin(), tags.end(), tag) == tags.end())
      tags.push_back(tag);
  }
  if (tags.empty()) return false;
  bool found = false;
  for (const DirEntry& e : *list) {
    if (e.isDir || !workTag(e.name).empty()) continue;
    const std::string tag = tagOf(e.name);
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) continue;
    if (tag == only) found = true;
    (void)settleDocument(folder, e.name);
  }
  return found;
}

}  // namespace

bool SettleWorkFiles(const std::string& path) {
  try {
    const PathFacts facts = InspectPath(path);
    switch (facts.kind) {
      case PathFacts::kFolder:
        (void)settleFolder(facts.folder, "");
        return false;
      case PathFacts::kFile: {
        const std::string tag = workTag(facts.name);
        if (!tag.empty()) return settleFolder(facts.folder, tag);
        // A replacement creates its ".new" first and removes it last.
        if (exists(workNames(facts.folder, facts.name).fresh)) (void)settleDocument(facts.folder, facts.name);
        return false;
      }
      default:
        return false;
    }
  } catch (const std::exception&) {
    // Out of memory: what is left stays for the next call.
    return false;
  }
}

Result<std::unique_ptr<FileReplacement>> FileReplacement::Begin(const std::string& path,
                                                                const File::Identity* asRead) {
  std::unique_ptr<FileReplacement> r(new FileReplacement());
  r->path_ = path;
  const PathFacts facts = InspectPath(path);
  if (facts.kind != PathFacts::kFile) {
    auto opened = File::OpenForUpdate(path);
    if (!opened) return opened.error();
    return pathError("open", path, "not a regular file");
  }
  r->target_ = facts.folder + facts.name;
  const WorkNames work = workNames(facts.folder, facts.name);
  r->freshPath_ = work.fresh;
  r->copyPath_ = work.copy;
  r->origPath_ = work.orig;
  if (settleDocument(facts.folder, facts.name) == Settled::kBusy)
    return pathError("write", path, "another clean of this file is under way");

  auto doc = File::OpenForUpdate(path);
  if (!doc) return doc.error();
  r->doc_ = std::move(*doc);
  auto id = r->doc_->Identify();
  if (!id) return id.error();
  r->docId_ = *id;
  if (asRead && !r->docId_.Unchanged(*asRead)) return pathError("write", path, "the file changed while it was cleaned");
  // Every buffer the write-back needs, before anything is written.
  r->bufA_.resize(kChunk);
  r->bufB_.resize(kChunk);

  auto fresh = File::CreateHeld(r->freshPath_);
  if (!fresh) return fresh.error();
  r->fresh_ = std::move(*fresh);
  return r;
}

FileReplacement::~FileReplacement() {
  if (keepWork_ || renamed_ || !fresh_) return;
  fresh_.reset();
  (void)RemoveFile(freshPath_);
}

Error FileReplacement::Stage(ByteView data) {
  if (!fresh_) return pathError("write", freshPath_, "not open");
  if (Error e = fresh_->WriteAt(0, data.data(), data.size())) return e;
  if (Error e = fresh_->Truncate(int64_t(data.size()))) return e;
  stagedSize_ = int64_t(data.size());
  return NoError();
}

Error FileReplacement::Commit() {
  if (!fresh_ || !doc_) return pathError("write", path_, "nothing staged");
  if (Error e = fresh_->Flush()) return e;
  // The name must still lead to the file that was read, unchanged.
  auto now = File::Open(target_);
  if (!now) return now.error();
  auto nowId = (*now)->Identify();
  now->reset();
  if (!nowId) return nowId.error();
  if (!nowId->Unchanged(docId_)) return pathError("write", path_, "the file changed while it was cleaned");

  if (docId_.links <= 1 && !fresh_->TakeAttributesOf(*doc_)) {
    if (Error e = fresh_->Flush()) return e;
    doc_.reset();
    if (Error e = fresh_->ReplaceOver(target_)) {
      // Should the old file be gone anyway, the new one is all there is.
      if (!exists(target_)) keepWork_ = true;
      return e;
    }
    renamed_ = true;
    return NoError();
  }
  return rewriteInPlace();
}

Error FileReplacement::rewriteInPlace() {
  const int64_t oldSize = docId_.size;
  {
    auto made = File::CreateNew(copyPath_);
    if (!made) return made.error();
    std::unique_ptr<File> copy = std::move(*made);
    Error failed = copyContents(*doc_, *copy, oldSize, bufA_);
    if (!failed) failed = copy->Flush();
    if (!failed) {
      auto same = sameContents(*doc_, *copy, bufA_, bufB_);
      if (!same) failed = same.error();
      else if (!*same) failed = pathError("write", copyPath_, "the copy differs from the original");
    }
    copy.reset();
    if (!failed) failed = RenameFile(copyPath_, origPath_);
    if (failed) {
      (void)RemoveFile(copyPath_);
      return failed;
    }
  }
  // From here until the copy goes, a crash leaves the copy and the new
  // contents for the next run to settle.
  keepWork_ = true;
  Error failed = copyContents(*fresh_, *doc_, stagedSize_, bufA_);
  if (!failed) failed = doc_->Truncate(stagedSize_);
  if (!failed) failed = doc_->Flush();
  if (failed) {
    auto orig = File::Open(origPath_);
    Error restored = orig ? NoError() : orig.error();
    if (!restored) restored = copyContents(**orig, *doc_, oldSize, bufA_);
    if (!restored) restored = doc_->Truncate(oldSize);
    if (!restored) restored = doc_->Flush();
    if (orig) orig->reset();
    if (restored)
      return Fail(failed.text() + "; restoring the original failed (" + restored.text() + "), it is kept in " +
                  origPath_);
    if (RemoveFile(origPath_)) return failed;
    keepWork_ = false;
    return failed;
  }
  // Should the copy stay, the next run finds the document complete and
  // removes both.
  if (RemoveFile(origPath_)) return NoError();
  keepWork_ = false;
  return NoError();
}

Error ReplaceFileContents(const std::string& path, ByteView data,
                          const std::function<Error(const std::string& staged)>& check) {
  auto r = FileReplacement::Begin(path);
  if (!r) return r.error();
  if (Error e = (*r)->Stage(data)) return e;
  if (check)
    if (Error e = check((*r)->StagedPath())) return e;
  return (*r)->Commit();
}

}  // namespace sifter::common
