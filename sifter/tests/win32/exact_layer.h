// The rows of exact_names.h through the file layer itself, in the build
// that the test program compiles (the Wine build's in the engine DLL's
// test, the Windows build's in the handle test).
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/common.h"
#include "fileio/fileio.h"
#include "sifter/tests/win32/exact_names.h"

namespace sifter::testing::exactnames {

inline std::string ReadAll(common::File& f) {
  auto size = f.Size();
  if (!size || *size <= 0) return std::string();
  std::string out(size_t(*size), '\0');
  auto n = f.ReadAt(0, reinterpret_cast<uint8_t*>(&out[0]), out.size());
  if (!n) return "(" + n.errorText() + ")";
  out.resize(*n);
  return out;
}

// What the file layer does with the row's path that it must not, each as a
// text: every way it reads a file, looks at it or its folder, and changes
// it (the clean's last step, the fix's delete, renames, new files, writes
// in place) must reach the file at the exact name and leave its neighbour
// byte for byte. `dir` is an empty folder, as a Windows path ending in "\",
// `unixDir` its Unix path ending in "/". Nothing is changed when the file
// is not read as it is.
inline std::vector<std::string> CheckFileLayer(const Row& row, const std::string& dir, const std::string& unixDir) {
  using common::EntryFacts;
  using common::File;
  using common::Folder;
  std::vector<std::string> failed;
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) failed.push_back(what);
    return ok;
  };
  const std::string path = dir + row.name;
  const std::string unixPath = unixDir + UnixName(row.name);
  const std::string mine = "the file at the exact name " + row.name;
  const std::string other = "the file beside it, " + row.neighbour;
  const std::string unixOther = unixDir + UnixName(row.neighbour);
  if (!expect(PutUnix(unixPath, mine), "put " + unixPath)) return failed;
  if (!row.neighbour.empty() && !expect(PutUnix(unixOther, other), "put " + unixOther)) return failed;
  const size_t sep = path.rfind('\\');
  const std::string folder = path.substr(0, sep + 1), name = path.substr(sep + 1);
  auto bytesAre = [&](const std::string& want, const std::string& step) {
    const std::string now = UnixBytes(unixPath);
    expect(now == want, step + ": the exact name holds \"" + now + "\", not \"" + want + "\"");
    if (!row.neighbour.empty()) {
      const std::string beside = UnixBytes(unixOther);
      expect(beside == other, step + ": the neighbour holds \"" + beside + "\"");
    }
  };

  // Reading and looking.
  auto opened = File::Open(path);
  const bool read = expect(opened && ReadAll(**opened) == mine, "File::Open reads another file or nothing");
  opened = Fail("closed");
  auto resolved = File::OpenResolved(path);
  if (!expect(bool(resolved), "File::OpenResolved fails")) return failed;
  File& scanned = **resolved;
  expect(ReadAll(scanned) == mine, "File::OpenResolved reads another file or nothing");
  const bool held = expect(scanned.Place() && scanned.Name() == name && scanned.Unfixable().empty(),
                           "File::OpenResolved holds no folder, or names the file \"" + scanned.Name() + "\"") &&
                    expect(!scanned.CheckPlace(), "File::CheckPlace: " + scanned.CheckPlace().text());
  auto id = scanned.Identify();
  if (!expect(bool(id), "File::Identify fails")) return failed;
  const EntryFacts facts = common::InspectEntry(path);
  expect(facts.kind == EntryFacts::kFile && facts.index == id->index, "InspectEntry looks at another file");
  const common::PathFacts place = common::InspectPath(path);
  expect(place.kind == common::PathFacts::kFile && place.name == name &&
             common::InspectEntry(place.folder + place.name).index == id->index,
         "InspectPath finds \"" + place.folder + place.name + "\"");
  auto listed = common::ListDir(folder);
  expect(listed && std::any_of(listed->begin(), listed->end(), [&](const common::DirEntry& e) { return e.name == name; }),
         "ListDir does not list the name");
  auto absolute = common::AbsolutePath(path);
  expect(absolute && *absolute == common::SlashPath(path), "AbsolutePath gives " + (absolute ? *absolute : "nothing"));
  auto inFolder = Folder::Open(folder);
  if (expect(bool(inFolder), "Folder::Open fails")) {
    const EntryFacts there = (*inFolder)->Inspect(name);
    expect(there.kind == EntryFacts::kFile && there.index == id->index, "Folder::Inspect looks at another file");
    auto fromFolder = (*inFolder)->OpenEntry(name, there, File::Access::kRead);
    expect(fromFolder && *fromFolder && ReadAll(**fromFolder) == mine, "Folder::OpenEntry reads another file");
  }
  if (!read || !held || !failed.empty()) return failed;

  // Changing.
  std::shared_ptr<Folder> heldFolder = scanned.Place();
  if (expect(!heldFolder->Rename(name, name + "-renamed"), "Folder::Rename away fails")) {
    bytesAre("(missing)", "Folder::Rename away");
    expect(UnixBytes(unixPath + "-renamed") == mine, "Folder::Rename moved another file");
    expect(!heldFolder->Rename(name + "-renamed", name), "Folder::Rename back fails");
  }
  bytesAre(mine, "Folder::Rename");
  // The clean's last step: a new file made in the folder held, renamed
  // over the name once the scan has let the file go.
  auto fresh = heldFolder->CreateHeld(".quillon-t.new");
  resolved = Fail("closed");
  if (expect(bool(fresh), "Folder::CreateHeld fails")) {
    const std::string cleaned = "cleaned";
    expect(!(*fresh)->WriteAt(0, reinterpret_cast<const uint8_t*>(cleaned.data()), cleaned.size()), "write");
    const sifter::Error over = heldFolder->RenameOver(**fresh, name);
    expect(!over, "Folder::RenameOver: " + over.text());
    fresh = Fail("closed");
    bytesAre(cleaned, "Folder::RenameOver");
  }
  heldFolder.reset();
  // The fix's delete.
  auto again = File::OpenResolved(path);
  if (expect(again && (*again)->Place(), "File::OpenResolved holds no folder the second time")) {
    const sifter::Error removed = (*again)->RemoveFromPlace();
    expect(!removed, "File::RemoveFromPlace: " + removed.text());
  }
  again = Fail("closed");
  bytesAre("(missing)", "File::RemoveFromPlace");
  auto made = File::CreateNew(path);
  if (expect(bool(made), "File::CreateNew fails")) {
    expect(!(*made)->WriteAll(reinterpret_cast<const uint8_t*>(mine.data()), mine.size()), "write");
    (void)(*made)->Close();
    bytesAre(mine, "File::CreateNew");
  }
  const std::string written = "written whole";
  expect(!common::WriteWholeFile(path, common::View(written)), "WriteWholeFile fails");
  bytesAre(written, "WriteWholeFile");
  auto update = File::OpenForUpdate(path);
  if (expect(bool(update), "File::OpenForUpdate fails")) {
    expect(!(*update)->WriteAt(0, reinterpret_cast<const uint8_t*>("W"), 1), "write");
    (void)(*update)->Close();
    bytesAre("Written whole", "File::OpenForUpdate");
  }
  auto removing = Folder::Open(folder);
  if (expect(bool(removing), "Folder::Open fails")) {
    const sifter::Error gone = (*removing)->RemoveEntry(name, (*removing)->Inspect(name));
    expect(!gone, "Folder::RemoveEntry: " + gone.text());
  }
  bytesAre("(missing)", "Folder::RemoveEntry");
  expect(PutUnix(unixPath, mine) && !common::RemoveFile(path), "RemoveFile fails");
  bytesAre("(missing)", "RemoveFile");
  return failed;
}

// CheckFileLayer for every row with its folder named each way the
// program and its callers may name it: the drive path, the same in the
// "\\?\" form, and, with unixNamespace (the Wine build's: Windows has no
// such names), Wine's Unix namespace, where the names of UnixOnlyRows are
// checked too. `fresh(tag)` makes a new empty folder and gives its
// drive path ending in "\\" and its Unix path ending in "/" (or two empty
// texts when it could not). The failures, each led by the row and the
// form.
template <class Fresh>
std::vector<std::string> CheckFileLayerInEveryForm(bool unixNamespace, Fresh fresh) {
  std::vector<std::string> failed;
  auto check = [&](const Row& row, const char* form, const std::string& dir, const std::string& unixDir) {
    for (const std::string& f : CheckFileLayer(row, dir, unixDir))
      failed.push_back(std::string(row.what) + ", " + form + ": " + f);
  };
  std::vector<Row> rows = Rows(), unixOnly = UnixOnlyRows();
  if (unixNamespace) rows.insert(rows.end(), unixOnly.begin(), unixOnly.end());
  int n = 0;
  for (const Row& row : rows) {
    const bool drive = n < int(Rows().size());
    for (int form = drive ? 0 : 2; form < (unixNamespace ? 3 : 2); ++form) {
      const auto [dir, unixDir] = fresh(std::to_string(n) + "-" + std::to_string(form));
      if (dir.empty() || unixDir.empty()) {
        failed.push_back("no folder for " + std::string(row.what));
        continue;
      }
      if (form == 0) check(row, "by its drive path", dir, unixDir);
      if (form == 1) check(row, "in the \"\\\\?\\\" form", "\\\\?\\" + dir, unixDir);
      if (form == 2) check(row, "in Wine's Unix namespace", UnixNamespace(unixDir), unixDir);
    }
    ++n;
  }
  return failed;
}

}  // namespace sifter::testing::exactnames
