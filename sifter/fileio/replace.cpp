// Replacing a file's contents so that a crash never leaves it broken, and
// settling the work files that a crash left beside it. Written on the
// platform primitives of the file layer (fileio.cpp).
//
// The work files of a document "NAME" in a folder carry a tag, the first 16
// hexadecimal digits of the SHA-256 of NAME as the folder stores it, a zero
// byte and the document's file index (its inode, or its Windows file index)
// in 8 bytes, the most significant first; and its extension:
//   .quillon-TAG.new.EXT   the new contents
//   .quillon-TAG.copy.EXT  a copy of the old contents, being made
//   .quillon-TAG.orig.EXT  that copy, complete and compared with the original
// EXT is the document's extension, so that each is scanned as the kind of
// file it holds. At most 30 bytes plus the extension, so they fit wherever
// the document's own name fits (an extension too long for that is left
// off). These three exact names are the only work names of NAME; a file of
// any other name is no work file, whatever it looks like.
//
// The index is in the tag because a name alone can be foretold: an archive
// may carry a file at the work name of a document it carries too, and its
// files are their unpacker's, as the document is. The index is not known
// before the document is made, so such a file matches no document and is
// scanned as any file. A document keeps its index while its work files
// exist (the new file takes its name only as the last step; a document of
// several names is written over in place), so the next run still finds
// what a crash left. The volume is left out: a document's work files lie
// in its own folder, on its own volume, and a device number may change
// when the volume is mounted again after the crash.
//
// One name: the new file is written, flushed, given the document's owner,
// group, mode and extended attributes (on Windows its attributes and
// alternate data streams) and renamed over the document. A crash leaves the
// document as it was, with a ".new" beside it that the next run removes. A
// document whose owner, mode, access lists or security labels the new file
// cannot take is not cleaned; any other attribute or stream that it cannot
// take is named to the caller (FileReplacement::NotKept). Several names
// (hard links): the document keeps all of that, since it is written over in
// place. The ".new" is written and flushed, then a ".copy" of the document
// with the document's owner, which becomes ".orig" once flushed and
// compared; then the document is overwritten from the ".new", cut and
// flushed; then ".orig" goes, and last ".new". A crash while the document is
// being overwritten leaves it holding the new contents up to some point and
// the old ones after it: the next run sees exactly that pattern and puts the
// ".orig" back. A document that holds anything else was changed by someone
// since, and stays. The ".new" is held (Folder::CreateHeld) for as long as a
// replacement lasts, so its work files are settled only once it is over.
//
// Anyone may put a file of a work name beside a document, so a settling
// acts only on what this engine could have written there: files that lie
// at their names themselves (never a link), with one name, owned by the
// document's owner or by the user the engine runs as, beside a document
// that is itself no link; an ".orig" only beside a document of several
// names and of the ".orig"'s owner. Anything else stays as it is, and is
// scanned as any other file.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <unordered_map>

#include "common/common.h"
#include "fileio/fileio.h"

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

std::string tagOf(const std::string& name, uint64_t index) {
  std::string keyed = name;
  keyed.push_back('\0');
  for (int shift = 56; shift >= 0; shift -= 8) keyed.push_back(char(uint8_t(index >> shift)));
  return HashSHA256(View(keyed)).substr(0, kTagLength);
}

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

using WorkNames = WorkFileNames;

WorkNames workNamesOf(const std::string& name, uint64_t index) {
  const std::string tag = tagOf(name, index);
  const std::string stem = kWorkPrefix + tag;
  std::string ext = extensionOf(name);
  if (stem.size() + 5 + ext.size() > kMaxName) ext.clear();
  return {tag, stem + ".new" + ext, stem + ".copy" + ext, stem + ".orig" + ext};
}

// The tag of a name that has the form of a work name, else "": whether it
// is one is told by the documents beside it.
std::string tagIn(const std::string& name) {
  if (name.size() < kPrefixLength + kTagLength + 4 || name.compare(0, kPrefixLength, kWorkPrefix) != 0) return "";
  const std::string tag = name.substr(kPrefixLength, kTagLength);
  for (char c : tag)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
  const std::string rest = name.substr(kPrefixLength + kTagLength);
  if (StartsWith(rest, ".new") || StartsWith(rest, ".copy") || StartsWith(rest, ".orig")) return tag;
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

// Whether a file at one of a document's work names could be this engine's
// own: a regular file at that name itself, with no other name, owned by
// the document's owner (a new file that took the document's attributes, a
// copy of it) or by the user the engine runs as (one it made and had not
// given them yet). Anything else was put there by someone else. (On a
// volume that keeps no owners, neither file has one.)
bool couldBeOurs(const EntryFacts& work, const EntryFacts& doc) {
  return work.kind == EntryFacts::kFile && work.links == 1 && (work.owner == doc.owner || IsEngineUser(work.owner));
}

enum class Settled { kDone, kBusy };

// The copy of a document that was being written over in place: put back
// when the document holds the new contents written over the old ones from
// its start and stopped somewhere, then removed. False when it stays;
// `putBack` tells whether the document was written.
bool settleCopy(Folder& folder, const std::string& docName, const EntryFacts& docFacts, File& fresh,
                const std::string& origName, const EntryFacts& origFacts, bool& putBack) {
  auto doc = folder.OpenEntry(docName, docFacts, File::Access::kRead);
  if (!doc) return false;
  auto orig = folder.OpenEntry(origName, origFacts, File::Access::kRead);
  if (!orig) return false;
  std::vector<uint8_t> x(kChunk), y(kChunk);
  bool restore = false;
  auto same = sameContents(**doc, **orig, x, y);
  if (!same) return false;
  if (!*same) {
    auto complete = sameContents(**doc, fresh, x, y);
    if (!complete) return false;
    if (!*complete) {
      auto partly = partlyOverwritten(**doc, fresh, **orig, x, y);
      if (!partly) return false;
      restore = *partly;
    }
  }
  doc->reset();
  if (restore) {
    auto size = (*orig)->Size();
    if (!size) return false;
    auto update = folder.OpenEntry(docName, docFacts, File::Access::kUpdate);
    if (!update) return false;
    putBack = true;
    Error put = copyContents(**orig, **update, *size, x);
    if (!put) put = (*update)->Truncate(*size);
    if (!put) put = (*update)->Flush();
    // Both work files stay for another try.
    if (put) return false;
  }
  orig->reset();
  return !folder.RemoveEntry(origName, origFacts);
}

// Settles what a replacement of `name` in `folder` left; `docFacts` are
// what the name is now. The document must be there: without it, a checked
// copy of its old contents may be all that is left of it. `putBack`, when
// given, is set once the document is written.
Settled settleDocument(Folder& folder, const std::string& name, const EntryFacts& docFacts, bool* putBack = nullptr) {
  // Work files lie beside the document itself: a clean through a symbolic
  // link puts them beside the file the link leads to, never beside the link.
  if (docFacts.kind != EntryFacts::kFile) return Settled::kDone;
  const WorkNames work = workNamesOf(name, docFacts.index);
  // A replacement makes its new file first and removes it last: without
  // one, nothing here was left by a replacement.
  const EntryFacts freshFacts = folder.Inspect(work.fresh);
  if (freshFacts.kind == EntryFacts::kMissing || !couldBeOurs(freshFacts, docFacts)) return Settled::kDone;
  auto held = folder.OpenEntry(work.fresh, freshFacts, File::Access::kHold);
  if (!held) return Settled::kDone;
  if (!*held) return Settled::kBusy;

  const EntryFacts copyFacts = folder.Inspect(work.copy);
  if (couldBeOurs(copyFacts, docFacts)) (void)folder.RemoveEntry(work.copy, copyFacts);
  const EntryFacts origFacts = folder.Inspect(work.orig);
  if (origFacts.kind != EntryFacts::kMissing) {
    // Only a document of several names is written over in place, and the
    // copy made first carries its owner. A file of that name that is no
    // such copy stays, and the new file beside it too.
    if (!couldBeOurs(origFacts, docFacts) || docFacts.links < 2 || origFacts.owner != docFacts.owner)
      return Settled::kDone;
    bool wrote = false;
    const bool settled = settleCopy(folder, name, docFacts, **held, work.orig, origFacts, wrote);
    if (wrote && putBack) *putBack = true;
    if (!settled) return Settled::kDone;
  }
  held->reset();
  (void)folder.RemoveEntry(work.fresh, freshFacts);
  return Settled::kDone;
}

Settled settleDocument(Folder& folder, const std::string& name, bool* putBack = nullptr) {
  return settleDocument(folder, name, folder.Inspect(name), putBack);
}

// Settles the work files in a folder, beside each document of it. Each
// name's index is looked at only in a folder where a name of the work
// files' form lies.
void settleFolder(const std::string& folder) {
  auto held = Folder::Open(folder);
  if (!held) return;
  auto list = ListDir(folder.empty() ? std::string(".") : folder);
  if (!list) return;
  std::set<std::string> work;
  for (const DirEntry& e : *list)
    if (!e.isDir && !tagIn(e.name).empty()) work.insert(e.name);
  if (work.empty()) return;
  for (const DirEntry& e : *list) {
    if (e.isDir) continue;
    const EntryFacts facts = (*held)->Inspect(e.name);
    if (facts.kind == EntryFacts::kFile && work.count(workNamesOf(e.name, facts.index).fresh))
      (void)settleDocument(**held, e.name, facts);
  }
}

// The names of the folder last listed for a work file, by their tags. A
// walk hands a folder's entries over one after the other:
// listed anew for each, a folder of many names of the work files' form
// would cost a listing, and a look at and a digest of every name in it,
// for each of them.
// A listing serves while the folder's version, taken before it was made,
// stays the same. It is kept only when the folder's last change lies two
// seconds or more before it was made (the coarsest clock a file system
// keeps its times by): a change after the listing then always gives the
// folder other times, so no document named since is missed.
constexpr int64_t kSettledFolderAge = int64_t(2) * 1000 * 1000 * 1000;

struct FolderNames {
  std::string folder, version;
  // The tag of each regular file: its name and its index.
  std::unordered_multimap<std::string, std::pair<std::string, uint64_t>> byTag;
};

// One for the process, under its lock: the calls of the program's scan and
// fix threads may overlap. (Not one per thread: a thread's own storage in a
// loaded library is made at its first use, and a process short of memory
// then ends instead of answering.)
struct Listing {
  std::mutex lock;
  FolderNames names;
};
Listing gListing;

// A call about a file of another folder lets the listing go.
void forgetListingUnless(const std::string& folder) {
  std::lock_guard<std::mutex> hold(gListing.lock);
  if (gListing.names.folder != folder) gListing.names = FolderNames();
}

int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The documents of a folder that `workName` is a work name of; `held` is
// the folder, or null when it is still to be opened.
std::vector<std::string> documentsOf(const std::string& folder, Folder* held, const std::string& workName,
                                     const std::string& tag) {
  std::vector<std::string> docs;
  std::lock_guard<std::mutex> hold(gListing.lock);
  FolderNames& last = gListing.names;
  const FolderVersion version = InspectFolderVersion(folder);
  if (version.id.empty() || last.folder != folder || last.version != version.id) {
    last = FolderNames();
    const int64_t listedAt = nowNanoseconds();
    std::shared_ptr<Folder> opened;
    if (!held) {
      auto open = Folder::Open(folder);
      if (!open) return docs;
      opened = std::move(*open);
      held = opened.get();
    }
    auto list = ListDir(folder.empty() ? std::string(".") : folder);
    if (!list) return docs;
    FolderNames listed;
    listed.folder = folder;
    listed.byTag.reserve(list->size());
    // Only a regular file at its name has work files beside it.
    for (const DirEntry& e : *list) {
      if (e.isDir) continue;
      const EntryFacts facts = held->Inspect(e.name);
      if (facts.kind == EntryFacts::kFile)
        listed.byTag.emplace(tagOf(e.name, facts.index), std::make_pair(e.name, facts.index));
    }
    // A listing that may not be kept serves this call only.
    if (!version.id.empty() && listedAt - version.changed >= kSettledFolderAge) listed.version = version.id;
    last = std::move(listed);
  }
  auto [from, to] = last.byTag.equal_range(tag);
  for (auto it = from; it != to; ++it) {
    const std::string& name = it->second.first;
    if (name == workName) continue;
    const WorkNames w = workNamesOf(name, it->second.second);
    if (workName == w.fresh || workName == w.copy || workName == w.orig) docs.push_back(name);
  }
  std::sort(docs.begin(), docs.end());
  if (last.version.empty()) last = FolderNames();
  return docs;
}

}  // namespace

WorkFileNames WorkFileNamesOf(const std::string& name, uint64_t index) { return workNamesOf(name, index); }

Settlement SettleWorkFiles(const std::string& path, std::string* putBack) {
  try {
    const PathFacts facts = InspectPath(path);
    if (facts.kind == PathFacts::kMissing) {
      // A work file that a settling of its document removed a moment ago
      // (a walk lists a folder before it hands its entries over) was this
      // engine's own, and is rightly gone.
      const std::string folder = WorkingPath(path).substr(0, WorkingPath(path).rfind('/') + 1);
      const std::string name = WorkingPath(path).substr(folder.size());
      const std::string tag = tagIn(name);
      if (!tag.empty() && !documentsOf(folder, nullptr, name, tag).empty()) return Settlement::kGone;
      return Settlement::kNothing;
    }
    forgetListingUnless(facts.folder);
    if (facts.kind == PathFacts::kFolder) {
      settleFolder(facts.folder);
      return Settlement::kNothing;
    }
    if (facts.kind != PathFacts::kFile) return Settlement::kNothing;
    auto folder = Folder::Open(facts.folder);
    if (!folder) return Settlement::kNothing;
    Settlement found = Settlement::kNothing;
    // A work file is settled with its document; this engine's own are
    // never reached through a link.
    const std::string tag = tagIn(facts.name);
    if (!tag.empty() && InspectEntry(path).kind == EntryFacts::kFile) {
      for (const std::string& doc : documentsOf(facts.folder, folder->get(), facts.name, tag)) {
        bool wrote = false;
        if (settleDocument(**folder, doc, &wrote) == Settled::kBusy) found = Settlement::kInUse;
        if (wrote && putBack) *putBack = facts.folder + doc;
      }
      if ((*folder)->Inspect(facts.name).kind == EntryFacts::kMissing) return Settlement::kGone;
    }
    // What a replacement of the file itself left, beside the file a link
    // leads to.
    (void)settleDocument(**folder, facts.name);
    return found;
  } catch (const std::exception&) {
    // Out of memory: what is left stays for the next call.
    return Settlement::kNothing;
  }
}

namespace {
// The facts of an open file of ours, for removing its name later.
EntryFacts factsOfOpen(File& f) {
  EntryFacts facts;
  auto id = f.Identify();
  if (!id) return facts;
  facts.kind = EntryFacts::kFile;
  facts.volume = id->volume;
  facts.index = id->index;
  facts.links = id->links;
  return facts;
}
}  // namespace

Result<std::unique_ptr<FileReplacement>> FileReplacement::Begin(File& scanned, const File::Identity* asRead) {
  std::unique_ptr<FileReplacement> r(new FileReplacement());
  r->path_ = scanned.Path();
  if (!scanned.Place()) return pathError("write", r->path_, scanned.NotPlaced() + "; nothing was changed");
  if (!scanned.Unfixable().empty()) return pathError("write", r->path_, scanned.Unfixable() + "; nothing was changed");
  r->folder_ = scanned.Place();
  r->name_ = scanned.Name();
  auto scannedId = scanned.Identify();
  if (!scannedId) return scannedId.error();
  const WorkNames work = workNamesOf(r->name_, scannedId->index);
  r->freshName_ = work.fresh;
  r->copyName_ = work.copy;
  r->origName_ = work.orig;
  r->freshPath_ = r->folder_->Path() + work.fresh;
  r->origPath_ = r->folder_->Path() + work.orig;
  if (settleDocument(*r->folder_, r->name_) == Settled::kBusy)
    return pathError("write", r->path_, "another clean of this file is under way");

  // The file is opened for writing by its name in the folder the scan
  // held, and kept only when what was opened is the file scanned.
  if (Error e = scanned.CheckPlace()) return e;
  auto doc = r->folder_->OpenEntry(r->name_, r->folder_->Inspect(r->name_), File::Access::kUpdate);
  if (!doc) return doc.error();
  r->doc_ = std::move(*doc);
  auto id = r->doc_->Identify();
  if (!id) return id.error();
  r->docId_ = *id;
  if (!r->docId_.SameFile(*scannedId) || (asRead && !r->docId_.Unchanged(*asRead)))
    return pathError("write", r->path_, "the file changed while it was cleaned");
  // Every buffer the write-back needs, before anything is written.
  r->bufA_.resize(kChunk);
  r->bufB_.resize(kChunk);

  auto fresh = r->folder_->CreateHeld(r->freshName_);
  if (!fresh) return fresh.error();
  r->fresh_ = std::move(*fresh);
  r->freshFacts_ = factsOfOpen(*r->fresh_);
  return r;
}

FileReplacement::~FileReplacement() {
  if (keepWork_ || renamed_ || !fresh_) return;
  fresh_.reset();
  (void)folder_->RemoveEntry(freshName_, freshFacts_);
}

Result<std::unique_ptr<File>> FileReplacement::StagedFile() const {
  if (!fresh_) return pathError("open", freshPath_, "not open");
  return fresh_->Duplicate();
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
  if (Error e = doc_->CheckPlace()) return e;
  auto nowId = doc_->Identify();
  if (!nowId) return nowId.error();
  if (!nowId->Unchanged(docId_)) return pathError("write", path_, "the file changed while it was cleaned");

  if (docId_.links <= 1) {
    // A file of one name is never written over in place: a copy beside it
    // could not be told from one that someone else put there, so nothing
    // would put it back after a crash.
    if (Error e = fresh_->TakeAttributesOf(*doc_, notKept_)) return e;
    if (Error e = fresh_->Flush()) return e;
    if (Error e = fresh_->CheckPlace()) return e;
    doc_.reset();
    if (Error e = folder_->RenameOver(*fresh_, name_)) {
      // Should the old file be gone anyway, the new one is all there is.
      if (folder_->Inspect(name_).kind == EntryFacts::kMissing) keepWork_ = true;
      return e;
    }
    renamed_ = true;
    return NoError();
  }
  return rewriteInPlace();
}

Error FileReplacement::rewriteInPlace() {
  const int64_t oldSize = docId_.size;
  File::Identity copyId;
  {
    auto made = folder_->CreateNew(copyName_);
    if (!made) return made.error();
    std::unique_ptr<File> copy = std::move(*made);
    const EntryFacts copyFacts = factsOfOpen(*copy);
    // The copy carries the document's owner: the settling puts back only
    // a copy of the document's owner.
    Error failed = copy->TakeOwnerOf(*doc_);
    if (!failed) failed = copyContents(*doc_, *copy, oldSize, bufA_);
    if (!failed) failed = copy->Flush();
    if (!failed) {
      auto same = sameContents(*doc_, *copy, bufA_, bufB_);
      if (!same) failed = same.error();
      else if (!*same) failed = pathError("write", folder_->Path() + copyName_, "the copy differs from the original");
    }
    if (!failed) {
      auto id = copy->Identify();
      if (id) copyId = *id;
      else failed = id.error();
    }
    copy.reset();
    if (!failed) failed = folder_->Rename(copyName_, origName_);
    if (failed) {
      (void)folder_->RemoveEntry(copyName_, copyFacts);
      return failed;
    }
  }
  // The copy's name must still lead to it, not to a file put in its place,
  // before the write that the copy guards begins.
  const EntryFacts origFacts = folder_->Inspect(origName_);
  if (origFacts.kind != EntryFacts::kFile || origFacts.volume != copyId.volume || origFacts.index != copyId.index)
    return pathError("write", origPath_, "the copy of the original was replaced");
  // From here until the copy goes, a crash leaves the copy and the new
  // contents for the next run to settle.
  keepWork_ = true;
  Error failed = copyContents(*fresh_, *doc_, stagedSize_, bufA_);
  if (!failed) failed = doc_->Truncate(stagedSize_);
  if (!failed) failed = doc_->Flush();
  if (failed) {
    auto orig = folder_->OpenEntry(origName_, origFacts, File::Access::kRead);
    Error restored = orig ? NoError() : orig.error();
    if (!restored) restored = copyContents(**orig, *doc_, oldSize, bufA_);
    if (!restored) restored = doc_->Truncate(oldSize);
    if (!restored) restored = doc_->Flush();
    if (orig) orig->reset();
    if (restored)
      return Fail(failed.text() + "; restoring the original failed (" + restored.text() + "), it is kept in " +
                  origPath_);
    if (folder_->RemoveEntry(origName_, origFacts)) return failed;
    keepWork_ = false;
    return failed;
  }
  // Should the copy stay, the next run finds the document complete and
  // removes both.
  if (folder_->RemoveEntry(origName_, origFacts)) return NoError();
  keepWork_ = false;
  return NoError();
}

Error ReplaceFileContents(File& file, ByteView data, const std::function<Error(const std::string& staged)>& check) {
  auto r = FileReplacement::Begin(file);
  if (!r) return r.error();
  if (Error e = (*r)->Stage(data)) return e;
  if (check)
    if (Error e = check((*r)->StagedPath())) return e;
  return (*r)->Commit();
}

}  // namespace sifter::common
