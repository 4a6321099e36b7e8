// Package fileio: the one layer through which the engine touches the file
// system (POSIX natively, Win32 calls in the Windows build, so relative
// paths follow the Windows current directory).
//
// A fix acts on the file its scan read, under the name its folder listed,
// and on nothing else. The layer keeps that by these rules.
//
// What is held from the scan on. File::OpenResolved resolves the path once
// and keeps three things for as long as the call lasts: the open file the
// scan reads (a descriptor, or a Windows handle); the folder the file lies
// in, open too (Place: a descriptor natively and under Wine, a directory
// handle on Windows), with the file's name in it (Name); and the verdict on
// the links that led there (Unfixable). Resolving sees every symbolic link
// on the way; the kernel's rule for links in shared folders is applied
// everywhere: a link of neither the engine's user nor the owner of what it
// leads to lets the scan read, never a fix act. A file whose folder could
// not be held (under Wine, one on no Unix drive) is scanned and never fixed.
//
// What is checked before each act. Every act is made in the held folder,
// by the name the resolution reached there, never by a path again, and
// never through a link at that name (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW,
// FILE_OPEN_REPARSE_POINT):
// - a delete first checks that the name leads to the very file read (a
//   regular file, its volume and index), then removes the name;
// - a clean opens the file for writing by its name only when the name leads
//   to the file read and the file is unchanged since it was read (size and
//   time of its last write); makes its staging file there, a name that must
//   not exist yet; and before the staged file takes the name it checks
//   again that the name leads to the file read, unchanged, and that the
//   staging name still leads to the staging file. Bytes are written only
//   through the descriptors of the work files it made or, for a file of
//   several names, of the file read itself.
//
// What the window between a check and its act allows, and why that is
// safe. Natively and under Wine a check and its act are two calls (an
// fstatat, then an unlinkat or renameat of the name), so between them
// someone may change the name: exchange it with another entry of the same
// folder, or rename another file to it. Only someone who may change that
// folder's names can (who may write to it, and in a folder with the sticky
// bit only the owner of the entries or of the folder), and what the act
// then does is what that one could do himself: a name of the held folder
// goes or is replaced, in that folder only; no act follows a link, leaves
// the held folder, or writes into a file other than the one read and the
// staging file, so no file of anyone who cannot change the folder's names
// is touched. On Windows a delete or rename is made through a handle of
// the file found at the name, checked to be the file read, so the file that
// goes or moves is always that one; the name that a staged file replaces is
// open to the same window as natively.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/common.h"

namespace sifter::common {

// The file-access layer. Paths are UTF-8; "/" separates, and in the Windows
// build "\" too (natively it is a character of a name). Error
// texts are the platform's: the operation, a blank, the path, ": " and the
// system's message (e.g. "open /x/y.doc: No such file or directory"). In
// the Windows build every name of a path is the name as its folder lists
// it: none loses its trailing dots or spaces, and a last name such as
// "aux.docm" or "CON" is a file, not a device (a device has a path of the
// device namespace, "\\.\NUL"); "." and ".." parts are read as Win32
// reads them, by the text.

struct EntryFacts;
class Folder;

class File : public ReaderAt {
 public:
  ~File() override;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens for reading. A folder opens too: it answers IsDirectory() and has
  // size 0, and cannot be read. So does anything that is neither a folder
  // nor a regular file (a FIFO, a socket, a device): it answers IsSpecial(),
  // and the open never waits for it nor touches it.
  static Result<std::unique_ptr<File>> Open(const std::string& path);
  // Opens for reading and writing, created when missing, truncated, 0666.
  static Result<std::unique_ptr<File>> Create(const std::string& path);
  // Opens an existing regular file for reading and writing in place; a
  // symbolic link opens its target.
  static Result<std::unique_ptr<File>> OpenForUpdate(const std::string& path);
  // Creates a file that must not exist yet, readable and writable by its
  // owner only.
  static Result<std::unique_ptr<File>> CreateNew(const std::string& path);
  // How Folder::OpenEntry opens a file: kRead for reading, kUpdate for
  // reading and writing in place, kHold for reading and held as
  // Folder::CreateHeld holds it.
  enum class Access { kRead, kUpdate, kHold };
  // Opens for reading, as Open does, the file a path leads to, resolved
  // once: the folder it lies in is held open with it (Place, Name), and
  // whatever is done to the file later is done there, by that name, each
  // act after a check that the name still leads to this very file (see the
  // head of this file for the window between the two). A symbolic link at
  // the end of the path is followed to the file it leads to; a link that
  // belongs to neither the file's owner nor the engine's user still leads
  // the read there, but no fix (Unfixable).
  static Result<std::unique_ptr<File>> OpenResolved(const std::string& path);
  // A second handle of this same open file, found by no name.
  Result<std::unique_ptr<File>> Duplicate() const;
  // The folder this file lies in and its name there: set for a file that
  // OpenResolved or a Folder opened, else empty.
  const std::shared_ptr<Folder>& Place() const { return folder_; }
  const std::string& Name() const { return name_; }
  // Why no fix may act on this file ("" when one may).
  const std::string& Unfixable() const { return unfixable_; }
  // Why no fix can act on what was opened, "" when it is a regular file
  // whose folder is held: a folder, a special file, or a regular file whose
  // folder could not be held.
  std::string NotPlaced() const;
  // Fails, naming what changed, unless the file's name in its folder still
  // leads to this very file (not to a link, not to another file).
  Error CheckPlace();
  // Removes the file's name from its folder, after CheckPlace.
  Error RemoveFromPlace();

  // What tells a file from every other file, and from its own earlier state.
  struct Identity {
    uint64_t volume = 0;
    uint64_t index = 0;  // inode, or the Windows file index
    int64_t size = 0;
    int64_t modified = 0;  // last write, in the platform's unit
    uint32_t links = 0;    // names the file has
    bool SameFile(const Identity& o) const { return volume == o.volume && index == o.index; }
    bool Unchanged(const Identity& o) const { return SameFile(o) && size == o.size && modified == o.modified; }
  };
  Result<Identity> Identify();
  // Gives this file what another carries besides its bytes: its owner,
  // group, mode and extended attributes (under Wine, its attributes and the
  // Unix file's owner, group, mode and extended attributes; on Windows its
  // attributes and alternate data streams, such as the Zone.Identifier that
  // marks a download). Fails when what decides who may reach it (owner,
  // group, mode, an access list or a security label) cannot be given;
  // anything else that cannot be given is named in `notKept` with why
  // ("extended attribute user.x (Operation not permitted)"), and the rest
  // is given.
  Error TakeAttributesOf(File& original, std::vector<std::string>& notKept);
  // Gives this file the owner and group of another; fails when they cannot
  // be given.
  Error TakeOwnerOf(File& original);
  const std::string& Path() const { return path_; }
  bool IsDirectory() const { return isDir_; }
  bool IsSpecial() const { return isSpecial_; }
  Result<int64_t> Size();
  Result<size_t> ReadAt(int64_t offset, uint8_t* buf, size_t n) override;
  Error WriteAll(const uint8_t* data, size_t n);
  Error WriteAt(int64_t offset, const uint8_t* data, size_t n);
  // Cuts or extends the file to `size` bytes.
  Error Truncate(int64_t size);
  // Waits until what was written is on the disk.
  Error Flush();
  Error Close();

 private:
  friend class Folder;
  File() = default;
  std::string path_;
  bool isDir_ = false;
  bool isSpecial_ = false;
  intptr_t handle_ = -1;  // fd, or HANDLE in the Windows build
  std::shared_ptr<Folder> folder_;
  std::string name_;
  std::string unfixable_;
};

struct DirEntry {
  std::string name;
  bool isDir = false;
};

// The entries of a folder (without "." and ".."), in ascending byte order of names.
Result<std::vector<DirEntry>> ListDir(const std::string& path);
Error RemoveFile(const std::string& path);
// The absolute form of a path against the current directory, naming the
// same file: "." parts and doubled separators go, ".." parts stay where they
// are (a ".." after a symbolic link leads out of the link's target, so
// dropping it with the part before it could name another file). On Windows,
// where the system itself resolves ".." by the text, it is resolved the same
// way, and every other name stays as written.
Result<std::string> AbsolutePath(const std::string& path);
// Whole file, refused when it is larger than `limit` bytes.
Result<Bytes> ReadWholeFile(const std::string& path, int64_t limit);
// Writes a whole file (created or truncated).
Error WriteWholeFile(const std::string& path, ByteView data);
bool FileExists(const std::string& path);

// What a path names, with the folder and name of the file it leads to (a
// symbolic link at the end is followed; in the Windows build the name is
// the one the folder stores).
struct PathFacts {
  enum Kind { kMissing, kFile, kFolder, kSpecial } kind = kMissing;
  std::string folder;  // ends in a separator; "" for the current folder
  std::string name;
};
PathFacts InspectPath(const std::string& path);

// What a name is, looked at without following a symbolic link (or, in the
// Windows build, any reparse point) at its end: the facts by which a file
// that lies at that very name is told from one that a link leads to, from
// one with other names besides and from another user's.
struct EntryFacts {
  enum Kind { kMissing, kFile, kFolder, kLink, kSpecial } kind = kMissing;
  uint64_t volume = 0;
  uint64_t index = 0;  // inode, or the Windows file index
  uint32_t links = 0;  // names the file has
  // The user who owns it, as a text that is only compared ("uid 1000", or
  // a security identifier); empty on a volume that keeps no owners.
  std::string owner;
  bool SameFile(const EntryFacts& o) const { return volume == o.volume && index == o.index; }
};
EntryFacts InspectEntry(const std::string& path);
// Whether an owner of EntryFacts is the user this process runs as.
bool IsEngineUser(const std::string& owner);
// What tells a folder's state of names: `id` changes whenever a name in
// the folder is made, removed or renamed (it holds the folder's identity
// and the times its entries last changed, as finely as the file system
// keeps them; "" when they cannot be told), `changed` is the later of those
// times in nanoseconds since 1970.
struct FolderVersion {
  std::string id;
  int64_t changed = 0;
};
FolderVersion InspectFolderVersion(const std::string& folder);

// A folder held open. Its names are looked at, opened, made, renamed and
// removed in the folder itself, whatever becomes of the path that led to
// it, and a symbolic link at a name is never followed.
class Folder : public std::enable_shared_from_this<Folder> {
 public:
  // Opens the folder a path names ("" for the current one).
  static Result<std::shared_ptr<Folder>> Open(const std::string& path);
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // The path it was opened by, ending in a separator ("" for the current
  // folder): for messages, and for what only a path can be given to.
  const std::string& Path() const { return path_; }
  EntryFacts Inspect(const std::string& name) const;
  // Opens the regular file that `facts` (Inspect of the same name)
  // describe, never through a symbolic link or other reparse point at the
  // name, and fails when the name now leads to another file or to anything
  // but a regular file; an empty pointer for kHold when someone else holds
  // it.
  Result<std::unique_ptr<File>> OpenEntry(const std::string& name, const EntryFacts& facts, File::Access access);
  // Creates a file that must not exist yet, readable and writable by its
  // owner only.
  Result<std::unique_ptr<File>> CreateNew(const std::string& name);
  // CreateNew, and the file is held while this object is open: OpenEntry of
  // it for holding, in this process or another, answers that it is in use.
  // A process that ends, even by a crash, holds nothing.
  Result<std::unique_ptr<File>> CreateHeld(const std::string& name);
  // Removes the name of the regular file that `facts` describe, and nothing
  // else: neither a link found at the name nor another file put there since.
  Error RemoveEntry(const std::string& name, const EntryFacts& facts);
  // Renames; fails, touching nothing, when `to` names something already.
  Error Rename(const std::string& from, const std::string& to);
  // Puts a file of this folder in the place of `to` in one step (a rename
  // that replaces it; on Windows the file first takes the access list of
  // the file it replaces, as ReplaceFileW would give it). Closes the file.
  Error RenameOver(File& from, const std::string& to);

 private:
  friend class File;
  Folder() = default;
  static std::shared_ptr<Folder> make(intptr_t handle, const std::string& path);
  std::string path_;
  intptr_t handle_ = -1;  // fd, or HANDLE in the Windows build
};

// A file's new contents, staged in a work file beside it and then put in
// its place, so that a crash at any moment leaves the file with its old or
// its complete new contents and nothing broken.
//
// The work files of a file are named by a tag made from the file's name
// and its file index (which no file made before the file itself can
// foretell) and carry the file's own extension, so that each is recognised
// as the file would be: ".quillon-<tag>.new<ext>" holds the new contents,
// ".quillon-<tag>.copy<ext>" is a copy of the old contents being made and
// ".quillon-<tag>.orig<ext>" one that is complete and checked. The new file
// is held for as long as the replacement lasts, so that nothing settles the
// work files of a replacement that is still under way.
class FileReplacement {
 public:
  // For a file that OpenResolved opened: settles what an earlier
  // replacement of the file left, opens the file for update (a file that
  // cannot be written is refused here) and creates the staging file beside
  // it, in the folder it lies in (for a symbolic link, the folder of the
  // file it led to). Every name operation is made in that folder. A file
  // that no fix may act on (File::Unfixable, or no folder held) is refused.
  // With `asRead`, the file must still be the one read then, unchanged.
  static Result<std::unique_ptr<FileReplacement>> Begin(File& scanned, const File::Identity* asRead = nullptr);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Where the new contents are staged, to be checked there.
  const std::string& StagedPath() const { return freshPath_; }
  // The staging file itself, opened once more (found by no name).
  Result<std::unique_ptr<File>> StagedFile() const;
  // The staging file holds exactly these bytes.
  Error Stage(ByteView data);
  // Puts the staged contents in the file's place. A file with one name is
  // replaced by renaming the new file over it once the new file has taken
  // what the file carries besides its bytes (File::TakeAttributesOf; a
  // symbolic link stays a link); when it cannot take what decides who may
  // reach it, nothing is replaced, and what else it could not take is
  // named in NotKept. A file with several names (hard links) is written
  // over itself, so it keeps all of that, after a checked copy of the old
  // contents, with the file's owner, has been made beside it; a failed
  // write puts them back. Fails, touching nothing, when the file changed
  // since Begin.
  Error Commit();
  // What the file carried that a committed replacement could not keep,
  // each with why ("extended attribute user.x (Operation not permitted)").
  const std::vector<std::string>& NotKept() const { return notKept_; }

 private:
  FileReplacement() = default;
  Error rewriteInPlace();

  std::string path_;  // as given
  std::shared_ptr<Folder> folder_;  // where the file lies (a symbolic link's target's folder)
  std::string name_;                // its name there
  std::string freshName_, copyName_, origName_;
  std::string freshPath_, origPath_;
  std::unique_ptr<File> doc_, fresh_;
  EntryFacts freshFacts_;
  File::Identity docId_;
  int64_t stagedSize_ = 0;
  std::vector<uint8_t> bufA_, bufB_;
  std::vector<std::string> notKept_;
  bool renamed_ = false;
  bool keepWork_ = false;  // the file may be half written: the next run settles it
};

// The work names of the document `name` (as its folder stores it) whose
// file index (EntryFacts::index, File::Identity::index) is `index`.
struct WorkFileNames {
  std::string tag;
  std::string fresh, copy, orig;  // ".new", ".copy", ".orig"
};
WorkFileNames WorkFileNamesOf(const std::string& name, uint64_t index);

// Stages the new contents of a file that OpenResolved opened, runs `check`
// on the staged file (its path given), and on success puts them in the
// file's place (FileReplacement; what the file carried besides its bytes
// and could not keep is not told).
Error ReplaceFileContents(File& file, ByteView data,
                          const std::function<Error(const std::string& staged)>& check = nullptr);

// Settles the work files that an interrupted replacement left, for the
// call that is about to scan or clean `path`: of the file itself (beside
// the file a symbolic link leads to), of every file in it when it is a
// folder, or of the document a work file belongs to. Only the exact work
// names of a document that lies in the folder itself are work files, and
// only those this engine could have written are acted on (regular files at
// their names, with one name, of the document's owner or the engine's
// user); anything else stays as it is. A work file of a replacement still
// under way is left to it.
//
// Settling a document's work files: a ".copy" goes. An ".orig" beside a
// document of several names and of its owner: the document is put back
// from it when it holds the new contents written over the old ones from
// the start and stopped somewhere; when it holds the old contents, the
// complete new ones or anything else (someone changed it since), it stays
// as it is. Then the ".orig" goes, and last the ".new". Work files whose
// document is not there are left alone.
//
// When `path` is a work file and its settling wrote its document (put it
// back from the ".orig"), `putBack` is set to the document's path: what
// the ".orig" held is in the document now, still unread.
enum class Settlement {
  kNothing,  // `path` is to be scanned as it is
  kGone,     // `path` was a work file of an ended replacement, and is gone
  kInUse,    // `path` is a work file of a replacement still under way
};
// A missing `path` that is a work name of a document beside it (one that
// a settling removed since it was listed) answers kGone.
Settlement SettleWorkFiles(const std::string& path, std::string* putBack = nullptr);
// The path to hand to a library that opens files with the C runtime itself
// (SQLite): in the Winelib build the Unix path of the Windows path, else the
// absolute path.
Result<std::string> PathForNativeLibrary(const std::string& path);
// Every "\" as "/".
std::string SlashPath(std::string path);
// The path as the engine works with it and names it: in the Windows build
// every "\" as "/", both separating names there; natively the path as it
// is, since "\" is a character of a name on POSIX systems, and a name that
// holds one names that file, not another one below a folder.
std::string WorkingPath(std::string path);

// For tests: a hand in the layer, as an overridable table of system calls
// gives one. The hook runs right after the scan's open and right before
// each call that looks at, opens, makes, renames or removes a name of a
// held folder (natively), so that a test can change the names exactly
// there, at every step in turn, and see that no act reaches another file,
// and a test that no longer reaches those steps fails instead of passing.
namespace fileio {

enum class NameStep {
  kOpened,  // the scan's open of the file resolved (the name is its name)
  kLook,    // a name is looked at (fstatat)
  kOpen,    // an existing name is opened
  kMake,    // a new name is made
  kRename,  // a name is renamed, or a name takes another's place
  kRemove,  // a name is removed
};
using NameHook = std::function<void(NameStep step, const std::string& name)>;

// Sets the hook (an empty one: none). Only while no other thread uses the
// file layer.
void SetNameHook(NameHook hook);

}  // namespace fileio

}  // namespace sifter::common
