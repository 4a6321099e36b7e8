// The file layer's Windows code (not Wine's branches: this program builds
// sifter/fileio/windows.cpp), run under Wine: a fix
// reaches the file its scan read through the folder's handle, deletes and
// renames through a handle of the very file, and changes nothing when the
// name now leads elsewhere. Wine runs the calls one after another; it
// cannot show that they are free of races, only that they act where they
// should.
#include <windows.h>
#include <unistd.h>

#include <string>

#include "common/common.h"
#include "fileio/fileio.h"
#include "platform/tests/win32_test_support.h"
#include "sifter/tests/win32/exact_layer.h"
#include "sifter/tests/win32/gtest_win32.h"

namespace {

using sifter::common::EntryFacts;
using sifter::common::File;
using sifter::common::Folder;

std::u16string wide(const std::string& s) {
  std::u16string w(s.size() + 1, u'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), reinterpret_cast<LPWSTR>(&w[0]),
                                    int(w.size()));
  w.resize(size_t(n));
  return w;
}
const WCHAR* wz(const std::u16string& w) { return reinterpret_cast<const WCHAR*>(w.c_str()); }

bool exists(const std::string& path) { return wintest::Exists(wz(wide(path))); }
std::string bytesOf(const std::string& path) { return wintest::ReadBytes(wz(wide(path))); }
void put(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(wintest::PutFile(wz(wide(path)), bytes)) << path;
}
void move(const std::string& from, const std::string& to) {
  ASSERT_TRUE(MoveFileExW(wz(wide(from)), wz(wide(to)), 0)) << from << " -> " << to << ": " << GetLastError();
}

// A folder of the test's own in the prefix's temporary folder, removed
// afterwards.
class Handles : public ::testing::Test {
 protected:
  void SetUp() override {
    WCHAR temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    root_ = wintest::Utf8(temp) + "quillon-handles-" + std::to_string(GetCurrentProcessId()) + "\\";
    wintest::RemoveTree(wz(wide(root_)));
    ASSERT_TRUE(CreateDirectoryW(wz(wide(root_)), nullptr));
    dir_ = root_ + "d\\";
    ASSERT_TRUE(CreateDirectoryW(wz(wide(dir_)), nullptr));
  }
  void TearDown() override {
    SetCurrentDirectoryW(L"C:\\");
    wintest::RemoveTree(wz(wide(root_)));
  }

  // The document, written and opened as a scan opens it.
  std::unique_ptr<File> scanned(const std::string& bytes) {
    put(dir_ + "thesis.docm", bytes);
    auto f = File::OpenResolved(dir_ + "thesis.docm");
    EXPECT_TRUE(f) << (f ? "" : f.error().text());
    if (!f) return nullptr;
    EXPECT_TRUE((*f)->Place()) << "no folder held";
    EXPECT_EQ((*f)->Name(), "thesis.docm");
    EXPECT_EQ((*f)->Unfixable(), "");
    return std::move(*f);
  }

  std::string root_, dir_;
};

TEST_F(Handles, TheScannedFileIsDeletedThroughItsHandle) {
  put(dir_ + "other.docx", "other");
  auto f = scanned("macro document");
  ASSERT_TRUE(f && f->Place());
  EXPECT_FALSE(f->CheckPlace());
  const sifter::Error e = f->RemoveFromPlace();
  EXPECT_FALSE(e) << e.text();
  // Where the file system keeps a deleted name until the last handle goes
  // (Wine, and Windows without POSIX semantics), the scan's handle is that.
  f.reset();
  EXPECT_FALSE(exists(dir_ + "thesis.docm"));
  EXPECT_EQ(bytesOf(dir_ + "other.docx"), "other");
}

// A document in a folder of the user's own that is a link (the Wine
// layout's user folders): the fix acts on the file in the folder the link
// leads to, and the link stays.
TEST_F(Handles, AFolderOfTheUsersOwnThatIsALinkStillLeadsTheFix) {
  put(dir_ + "thesis.docm", "macro document");
  const std::string unixDir = wintest::UnixPath(wz(wide(root_ + "d")));
  ASSERT_FALSE(unixDir.empty());
  ASSERT_EQ(::symlink(unixDir.c_str(), (unixDir + "-link").c_str()), 0);
  auto f = File::OpenResolved(root_ + "d-link\\thesis.docm");
  ASSERT_TRUE(f) << f.error().text();
  ASSERT_TRUE((*f)->Place());
  EXPECT_EQ((*f)->Unfixable(), "");
  const sifter::Error e = (*f)->RemoveFromPlace();
  EXPECT_FALSE(e) << e.text();
  f->reset();
  EXPECT_FALSE(exists(dir_ + "thesis.docm"));
  const DWORD attrs = GetFileAttributesW(wz(wide(root_ + "d-link")));
  EXPECT_TRUE(attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY));
  // Removing the folder afterwards would follow the link.
  EXPECT_EQ(::unlink((unixDir + "-link").c_str()), 0);
}

// A name that leads elsewhere than to the file scanned: the fix refuses,
// names what is there, and changes nothing.
TEST_F(Handles, ANameThatNowLeadsElsewhereChangesNothing) {
  struct Row {
    const char* put;  // what is put at the name once the scanned file has moved away
    const char* said;
  };
  for (const Row& row : {Row{"file", "another file"}, Row{"folder", "a folder"}, Row{"", "nothing"}}) {
    SCOPED_TRACE(row.said);
    auto f = scanned("macro document");
    ASSERT_TRUE(f && f->Place());
    move(dir_ + "thesis.docm", dir_ + "aside.docm");
    if (std::string(row.put) == "file") put(dir_ + "thesis.docm", "another user's document");
    if (std::string(row.put) == "folder") { ASSERT_TRUE(CreateDirectoryW(wz(wide(dir_ + "thesis.docm")), nullptr)); }

    const std::string expected = dir_ + "thesis.docm no longer leads to the file that was scanned: " + row.said +
                                 " is there now; nothing was changed";
    const sifter::Error checked = f->CheckPlace();
    EXPECT_EQ(checked.text(), expected);
    const sifter::Error removed = f->RemoveFromPlace();
    EXPECT_EQ(removed.text(), expected);
    // Nor does the folder's own delete (or opening for writing) of the
    // scanned file's identity reach what is at the name.
    auto id = f->Identify();
    ASSERT_TRUE(id);
    EntryFacts facts;
    facts.kind = EntryFacts::kFile;
    facts.volume = id->volume;
    facts.index = id->index;
    EXPECT_TRUE(f->Place()->RemoveEntry("thesis.docm", facts));
    EXPECT_FALSE(f->Place()->OpenEntry("thesis.docm", facts, File::Access::kUpdate));
    f.reset();

    EXPECT_EQ(bytesOf(dir_ + "aside.docm"), "macro document");
    if (std::string(row.put) == "file") { EXPECT_EQ(bytesOf(dir_ + "thesis.docm"), "another user's document"); }
    if (std::string(row.put) == "folder") {
      const DWORD attrs = GetFileAttributesW(wz(wide(dir_ + "thesis.docm")));
      EXPECT_TRUE(attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY));
      ASSERT_TRUE(RemoveDirectoryW(wz(wide(dir_ + "thesis.docm"))));
    }
    if (!*row.put) { EXPECT_FALSE(exists(dir_ + "thesis.docm")); }
    wintest::RemoveTree(wz(wide(dir_ + "thesis.docm")));
    ASSERT_TRUE(DeleteFileW(wz(wide(dir_ + "aside.docm"))));
  }
}

// The clean's last step: the new file, made and held in the folder, is
// renamed over the document through its own handle with the folder as the
// rename's root, never by a path (the current folder keeps its own file of
// that name). Wine itself reaches a name relative to a folder handle by the
// folder's path again, so a folder moved away cannot be shown here.
TEST_F(Handles, TheNewFileIsRenamedOverTheDocumentInTheFolderHeld) {
  auto f = scanned("macro document");
  ASSERT_TRUE(f && f->Place());
  // A hidden document stays hidden once cleaned.
  ASSERT_TRUE(SetFileAttributesW(wz(wide(dir_ + "thesis.docm")), FILE_ATTRIBUTE_HIDDEN));
  std::shared_ptr<Folder> folder = f->Place();
  auto fresh = folder->CreateHeld(".quillon-t.new.docm");
  ASSERT_TRUE(fresh) << fresh.error().text();
  const std::string cleaned = "cleaned document";
  ASSERT_FALSE((*fresh)->WriteAt(0, reinterpret_cast<const uint8_t*>(cleaned.data()), cleaned.size()));
  ASSERT_FALSE((*fresh)->Flush());
  // Wine keeps no alternate data streams (a name "x:stream" is a file of
  // its own there): none to give, nothing said lost.
  std::vector<std::string> notKept;
  const sifter::Error taken = (*fresh)->TakeAttributesOf(*f, notKept);
  ASSERT_FALSE(taken) << taken.text();
  EXPECT_EQ(notKept, std::vector<std::string>());
  // Held: an opening for settling is refused.
  auto again = folder->OpenEntry(".quillon-t.new.docm", folder->Inspect(".quillon-t.new.docm"), File::Access::kHold);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again) << "the new file was not held";

  put(root_ + "thesis.docm", "the current folder's document");
  ASSERT_TRUE(SetCurrentDirectoryW(wz(wide(root_))));

  // While the scan still has the document open, the rename replaces it
  // where the file system can (POSIX semantics); where it cannot (Wine,
  // older Windows) it is refused and both files stay as they were.
  const sifter::Error whileOpen = folder->RenameOver(**fresh, "thesis.docm");
  if (whileOpen) {
    EXPECT_EQ(bytesOf(dir_ + "thesis.docm"), "macro document") << whileOpen.text();
    EXPECT_EQ(bytesOf(dir_ + ".quillon-t.new.docm"), cleaned);
    EXPECT_EQ((*fresh)->Name(), ".quillon-t.new.docm");
    // Once the scan has let go, the same rename (the new file opened
    // again, as a settled replacement would find it) replaces it.
    f.reset();
    auto reopened = folder->OpenEntry(".quillon-t.new.docm", folder->Inspect(".quillon-t.new.docm"),
                                      File::Access::kHold);
    ASSERT_TRUE(reopened && *reopened);
    *fresh = std::move(*reopened);
    const sifter::Error e = folder->RenameOver(**fresh, "thesis.docm");
    EXPECT_FALSE(e) << e.text();
  }
  EXPECT_EQ((*fresh)->Name(), "thesis.docm");
  fresh->reset();
  f.reset();
  EXPECT_EQ(bytesOf(dir_ + "thesis.docm"), cleaned);
  const DWORD attrs = GetFileAttributesW(wz(wide(dir_ + "thesis.docm")));
  EXPECT_TRUE(attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_HIDDEN)) << attrs;
  EXPECT_FALSE(exists(dir_ + ".quillon-t.new.docm"));
  EXPECT_EQ(bytesOf(root_ + "thesis.docm"), "the current folder's document");
}

// A rename that must not replace: refused while the name is taken, made in
// the folder held once it is free.
TEST_F(Handles, ARenameInTheFolderNeverReplaces) {
  put(dir_ + "a.docm", "a");
  put(dir_ + "b.docm", "b");
  auto folder = Folder::Open(dir_);
  ASSERT_TRUE(folder) << folder.error().text();
  EXPECT_TRUE((*folder)->Rename("a.docm", "b.docm"));
  EXPECT_EQ(bytesOf(dir_ + "a.docm"), "a");
  EXPECT_EQ(bytesOf(dir_ + "b.docm"), "b");
  EXPECT_FALSE((*folder)->Rename("a.docm", "c.docm"));
  EXPECT_FALSE(exists(dir_ + "a.docm"));
  EXPECT_EQ(bytesOf(dir_ + "c.docm"), "a");
  // A name is one name of the folder: none leads out of it.
  EXPECT_TRUE((*folder)->Rename("c.docm", "..\\c.docm"));
  EXPECT_EQ((*folder)->Inspect("..\\b.docm").kind, EntryFacts::kSpecial);
  EXPECT_EQ((*folder)->Inspect("c.docm").kind, EntryFacts::kFile);
  EXPECT_EQ((*folder)->Inspect("gone.docm").kind, EntryFacts::kMissing);
}

// Every entry point reads and changes the file at the name as its folder
// lists it, never the one Win32's path rules would make of the name, nor
// a device (tests/win32/exact_names.h), by a drive path and by a "\\?\"
// path.
TEST_F(Handles, EveryEntryPointActsOnTheExactName) {
  EXPECT_EQ(sifter::testing::exactnames::CheckFileLayerInEveryForm(false, [&](const std::string& tag) {
              const std::string dir = root_ + "exact" + tag + "\\";
              if (!CreateDirectoryW(wz(wide(dir)), nullptr)) return std::pair<std::string, std::string>();
              return std::pair<std::string, std::string>(dir, wintest::UnixPath(wz(wide(dir))) + "/");
            }),
            std::vector<std::string>());
}

}  // namespace

// GoogleTest on the wide command line (the main of every Win32 test
// program, here in the test's own file: one compile of GoogleTest's headers).
extern "C" int wmain(int argc, WCHAR** argv) {
  wintest::InitGoogleTest(argc, argv);
  return RUN_ALL_TESTS();
}
