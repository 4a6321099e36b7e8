// The engine DLL as the program uses it: loaded by file name from the
// program's folder, both calls looked up by name, the current directory
// moved to a folder of the test's own with SetCurrentDirectoryW, and the
// JSON answers checked. Runs under wine64.
#include <windows.h>

#include <json/json.h>
#include <zlib.h>
// Winelib code is Unix code too: the test makes its FIFO with the Unix call.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/common.h"
#include "fileio/fileio.h"
#include "platform/tests/win32_test_support.h"
#include "sifter/tests/package_tricks.h"
#include "sifter/tests/planted.h"
#include "sifter/tests/tricks.h"
#include "sifter/tests/win32/exact_layer.h"
#include "sifter/tests/win32/gtest_win32.h"
#include "sifter/tests/win32/package_rows.h"

namespace {

using InitFn = char*(__cdecl*)();
using ProcessFn = char*(__cdecl*)(const char*, int);

std::u16string Widen(const std::string& s) {
  if (s.empty()) return std::u16string();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::u16string w(size_t(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), reinterpret_cast<LPWSTR>(&w[0]), n);
  return w;
}

std::string Narrow(const std::u16string& w) {
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(w.data()), int(w.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<LPCWSTR>(w.data()), int(w.size()), &s[0], n, nullptr,
                      nullptr);
  return s;
}

LPCWSTR W(const std::u16string& s) { return reinterpret_cast<LPCWSTR>(s.c_str()); }

std::u16string Text16(const platform::CStringW& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.GetString()), size_t(text.GetLength()));
}

std::u16string ModuleFolder() { return Text16(wintest::DistFolder()); }

void PutFile(const std::u16string& path, const std::string& bytes) {
  ASSERT_TRUE(wintest::PutFile(W(path), bytes)) << Narrow(path);
}


Json::Value Parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errs;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errs)) << text << errs;
  return v;
}

class EngineDll : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new std::u16string(ModuleFolder());
    std::u16string dll = *folder_ + u"quillcore.dll";
    module_ = LoadLibraryW(W(dll));
    ASSERT_NE(module_, nullptr) << "LoadLibraryW " << Narrow(dll) << " error " << GetLastError();
    init_ = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(module_, "InitEngine")));
    process_ = reinterpret_cast<ProcessFn>(reinterpret_cast<void*>(GetProcAddress(module_, "ProcessFile")));
    ASSERT_NE(init_, nullptr);
    ASSERT_NE(process_, nullptr);

    // A working folder of the test's own, with a copy of the shipped rules.
    WCHAR tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    work_ = new std::u16string(reinterpret_cast<char16_t*>(tmp));
    *work_ += u"quillon-dll-test-" + Widen(std::to_string(GetCurrentProcessId()));
    CreateDirectoryW(W(*work_), nullptr);
    CreateDirectoryW(W(*work_ + u"\\vdb"), nullptr);
    CreateDirectoryW(W(*work_ + u"\\folder"), nullptr);
    CreateDirectoryW(W(*work_ + u"\\sub"), nullptr);
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW(W(*folder_ + u"vdb\\*.db"), &fd);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << "no compiled rules beside the test";
    do {
      std::u16string name(reinterpret_cast<char16_t*>(fd.cFileName));
      CopyFileW(W(*folder_ + u"vdb\\" + name), W(*work_ + u"\\vdb\\" + name), FALSE);
    } while (FindNextFileW(f, &fd));
    FindClose(f);
    PutFile(*work_ + u"\\vdb\\vdb.ver", "3");
    PutFile(*work_ + u"\\quillcore.ini", "[general]\nEnableHeuristic=1\n");
    PutFile(*work_ + u"\\nine.bin", std::string(9, 'n'));
    PutFile(*work_ + u"\\sub\\ten.bin", std::string(10, 't'));
  }

  static void TearDownTestSuite() {
    // The folder is left for inspection only when a test failed.
    if (module_) FreeLibrary(module_);
  }

  // One call on a thread of its own.
  struct Call {
    std::string path;
    int mode;
    std::string answer;
  };
  static DWORD WINAPI RunCall(void* arg) {
    Call* c = static_cast<Call*>(arg);
    c->answer = Process(c->path, c->mode);
    return 0;
  }

  static std::string Process(const std::string& path, int mode = 0) {
    char* a = process_(path.c_str(), mode);
    std::string s = a ? a : "";
    std::free(a);  // the DLL and this program share the C runtime here
    return s;
  }

  // A folder of the working folder for the tables of tests/planted.h, with
  // the door through which their files are handed over by Windows path,
  // and the dropper they plant.
  struct PlantedFolder {
    std::string dropper, unixBase;
    sifter::testing::planted::Door door;
  };
  static PlantedFolder MakePlantedFolder(const std::u16string& name);

  static std::u16string* folder_;
  static std::u16string* work_;
  static HMODULE module_;
  static InitFn init_;
  static ProcessFn process_;
};

std::u16string* EngineDll::folder_ = nullptr;
std::u16string* EngineDll::work_ = nullptr;
HMODULE EngineDll::module_ = nullptr;
InitFn EngineDll::init_ = nullptr;
ProcessFn EngineDll::process_ = nullptr;

const char kClean[] =
    "{\"Success\":1,\"WBGStatus\":0,\"VirusName\":\"\",\"DoAction\":0,\"CleanState\":0,\"Message\":\"Success\"}";

TEST_F(EngineDll, InitFindsRulesThroughTheWindowsCurrentDirectory) {
  ASSERT_TRUE(SetCurrentDirectoryW(W(*work_)));
  char* a = init_();
  std::string answer = a;
  std::free(a);
  EXPECT_EQ(answer, "{\"Success\":1,\"Message\":\"\"}");
}

TEST_F(EngineDll, ShortFilesAndFoldersAreCleanUnread) {
  ASSERT_TRUE(SetCurrentDirectoryW(W(*work_)));
  EXPECT_EQ(Process("nine.bin"), kClean);
  EXPECT_EQ(Process("folder"), kClean);
  EXPECT_EQ(Process("sub\\ten.bin"), kClean);
  EXPECT_EQ(Process("sub/ten.bin"), kClean);
}

TEST_F(EngineDll, MissingFileNamesItsPathWithSlashes) {
  ASSERT_TRUE(SetCurrentDirectoryW(W(*work_)));
  std::string a = Process("sub\\gone.doc");
  Json::Value v = Parse(a);
  EXPECT_EQ(v["Success"].asInt(), 0);
  EXPECT_EQ(v["WBGStatus"].asInt(), 0);
  std::string msg = v["Message"].asString();
  EXPECT_EQ(msg.rfind("open sub/gone.doc: ", 0), 0u) << msg;
  std::vector<std::string> keys = v.getMemberNames();
  EXPECT_EQ(a.find("{\"Success\":0,\"WBGStatus\":0,\"VirusName\":\"\",\"DoAction\":0,\"CleanState\":0,\"Message\":"), 0u);
}

TEST_F(EngineDll, AbsoluteWindowsPathsWork) {
  std::string full = Narrow(*work_) + "\\sub\\ten.bin";
  EXPECT_EQ(Process(full), kClean);
}

TEST_F(EngineDll, ThreatsAreFoundAndActedOnThroughWin32Calls) {
  ASSERT_TRUE(SetCurrentDirectoryW(W(*work_)));
  const std::string rtf =
      "{\\rtf1{\\object\\objemb{\\*\\objclass Equation.3}{\\*\\objdata 0105000002000000}}}";
  PutFile(*work_ + u"\\sub\\eq.rtf", rtf);
  EXPECT_EQ(Process("sub\\eq.rtf"),
            "{\"Success\":1,\"WBGStatus\":2,\"VirusName\":\"RTF.Exploit.EquationEditor\",\"DoAction\":0,"
            "\"CleanState\":0,\"Message\":\"Success\"}");
  // The RTF scanner looked the file up in the whole-file digest database,
  // which SQLite made relative to the Windows current directory.
  EXPECT_NE(GetFileAttributesW(W(*work_ + u"\\vdb\\hashsign_full.dat")), INVALID_FILE_ATTRIBUTES);
  // Mode 1: the rule's action deletes the file.
  EXPECT_EQ(Process("sub\\eq.rtf", 1),
            "{\"Success\":1,\"WBGStatus\":2,\"VirusName\":\"RTF.Exploit.EquationEditor\",\"DoAction\":1,"
            "\"CleanState\":1,\"Message\":\"Success\"}");
  EXPECT_EQ(GetFileAttributesW(W(*work_ + u"\\sub\\eq.rtf")), INVALID_FILE_ATTRIBUTES);
}

std::string GetFile(const std::u16string& path) {
  std::string bytes;
  HANDLE h = CreateFileW(W(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return bytes;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) bytes.append(buf, got);
  CloseHandle(h);
  return bytes;
}

// The names in a folder that start with a prefix.
std::vector<std::string> NamesIn(const std::u16string& folder, const std::u16string& prefix) {
  std::vector<std::string> out;
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW(W(folder + u"\\" + prefix + u"*"), &fd);
  if (f == INVALID_HANDLE_VALUE) return out;
  do out.push_back(Narrow(std::u16string(reinterpret_cast<char16_t*>(fd.cFileName))));
  while (FindNextFileW(f, &fd));
  FindClose(f);
  return out;
}

// The Unix path behind a Windows path, by Wine's own export.
std::string UnixPath(const std::u16string& windowsPath) { return wintest::UnixPath(W(windowsPath)); }

EngineDll::PlantedFolder EngineDll::MakePlantedFolder(const std::u16string& name) {
  PlantedFolder f;
  f.dropper = GetFile(*folder_ + u"..\\testdata\\lo-vba.docm");
  const std::u16string base = *work_ + u"\\" + name;
  CreateDirectoryW(W(base), nullptr);
  f.unixBase = UnixPath(base);
  f.door.call = [base](const std::string& rel, int mode) {
    std::string path = Narrow(base) + "\\" + rel;
    std::replace(path.begin(), path.end(), '/', '\\');
    return Process(path, mode);
  };
  return f;
}

// Set for the run of this program in a prefix without Z: (Wine's drive of
// the Unix root), as the program's own prefix is laid out.
constexpr char kWithoutUnixRoot[] = "QUILLON_TEST_WITHOUT_UNIX_ROOT";

bool WithoutUnixRoot() {
  const char* set = std::getenv(kWithoutUnixRoot);
  return set && *set;
}

// The path the system gives for the file a path leads to.
std::string FinalPath(const std::u16string& path) {
  HANDLE h = CreateFileW(W(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  WCHAR buf[MAX_PATH];
  const DWORD n = GetFinalPathNameByHandleW(h, buf, MAX_PATH, FILE_NAME_NORMALIZED);
  CloseHandle(h);
  return n > 0 && n < MAX_PATH ? Narrow(std::u16string(reinterpret_cast<char16_t*>(buf), n)) : std::string();
}

// A Unix folder of the test's own outside the prefix, so that without Z:
// no drive holds it: the place a user folder of the program's prefix
// links to. Removed with the object.
class UnixFolder {
 public:
  UnixFolder() {
    char name[] = "/tmp/quillon-outside-XXXXXX";
    if (::mkdtemp(name)) path_ = name;
  }
  ~UnixFolder() {
    if (!path_.empty() && std::system(("rm -rf '" + path_ + "'").c_str()) != 0) {
    }
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A clean of action 2 through the DLL rewrites the file in place: a hard
// link shows the cleaned package, attributes and the Unix file's extended
// attributes stay (byte for byte), LibreOffice opens the cleaned document
// with the text it had, a name of 255
// characters works, and nothing is left beside the file. The same holds in
// a user folder that links to a Unix folder outside the prefix (as the
// program's prefix links them to the home folder), which lies on no drive
// where Z: is missing (the system names it "\\?\unix\..."), whether the
// document is named through the link, by its drive-less path or by a path
// longer than MAX_PATH, and for a Unix symbolic link there to a document
// in a folder beyond MAX_PATH (Wine gives no final path that long). The
// document is LibreOffice's macro document whose AutoOpen runs a shell
// command; the shipped rules clean it.
// A delete through a symbolic link acts on the file the scan read, the one
// the link leads to, as in the native build; the link stays. A link of
// another user than the file's owner and the engine's leads no fix there,
// whether it is the last name or a folder on the way.
TEST_F(EngineDll, ADeleteThroughASymbolicLinkActsOnTheFileItLeadsTo) {
  ASSERT_TRUE(SetCurrentDirectoryW(W(*work_)));
  std::free(init_());
  const std::string rtf =
      "{\\rtf1{\\object\\objemb{\\*\\objclass Equation.3}{\\*\\objdata 0105000002000000}}}";
  struct Row {
    const char* what;
    uid_t linkOwner;
    bool folderLink;  // sub\\linked-dir leads to sub\\real-dir, which holds the file; else sub\\link-eq.rtf to it
    bool deleted;
  } rows[] = {
      {"a link of the engine's user", ::geteuid(), false, true},
      {"a link of another user", 65534, false, false},
      {"a folder link of the engine's user on the way", ::geteuid(), true, true},
      {"a folder link of another user on the way", 65534, true, false},
  };
  CreateDirectoryW(W(*work_ + u"\\sub\\real-dir"), nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::u16string real = *work_ + (row.folderLink ? u"\\sub\\real-dir\\real-eq.rtf" : u"\\sub\\real-eq.rtf");
    PutFile(real, rtf);
    const std::string link = UnixPath(*work_ + (row.folderLink ? u"\\sub\\linked-dir" : u"\\sub\\link-eq.rtf"));
    (void)::unlink(link.c_str());
    ASSERT_EQ(::symlink(row.folderLink ? "real-dir" : "real-eq.rtf", link.c_str()), 0) << link;
    ASSERT_EQ(::lchown(link.c_str(), row.linkOwner, row.linkOwner), 0);
    EXPECT_EQ(Process(row.folderLink ? "sub\\linked-dir\\real-eq.rtf" : "sub\\link-eq.rtf", 1),
              std::string("{\"Success\":1,\"WBGStatus\":2,\"VirusName\":\"RTF.Exploit.EquationEditor\",\"DoAction\":1,"
                          "\"CleanState\":") +
                  (row.deleted ? "1" : "0") + ",\"Message\":\"Success\"}");
    EXPECT_EQ(GetFileAttributesW(W(real)) == INVALID_FILE_ATTRIBUTES, row.deleted);
    struct stat st;
    EXPECT_TRUE(::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << "the link stays a link";
    (void)::unlink(link.c_str());
    DeleteFileW(W(real));
  }
}

// A user who owns the folders on the way to a threat exchanges their names
// while the DLL deletes it (as in the native race tests): m\\d\\eq.rtf is his
// threat, m\\dl his link to another user's folder, where a file of the same
// name lies; he exchanges m\\d and m\\dl as fast as he can. The other user's
// file stays byte for byte, whether it is harmless or a threat too.
TEST_F(EngineDll, ADeleteNeverReachesAnotherUsersFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "the users of the race need root";
  ASSERT_TRUE(SetCurrentDirectoryW(W(*work_)));
  std::free(init_());
  const std::string threat =
      "{\\rtf1{\\object\\objemb{\\*\\objclass Equation.3}{\\*\\objdata 0105000002000000}}}";
  const std::string harmless = "{\\rtf1 a letter of another user, long enough to be read}";
  const std::string base = UnixPath(*work_);
  const std::string alice = base + "/alice", m = base + "/m", d = m + "/d", dl = m + "/dl";
  for (const std::string& alicesFile : {harmless, threat}) {
    SCOPED_TRACE(alicesFile == threat ? "her file a threat too" : "her file harmless");
    (void)::system(("rm -rf '" + alice + "' '" + m + "'").c_str());
    ASSERT_EQ(::mkdir(alice.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(m.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(d.c_str(), 0777), 0);
    ASSERT_EQ(::chown(alice.c_str(), 1000, 1000), 0);
    ASSERT_EQ(::chown(m.c_str(), 1001, 1001), 0);
    ASSERT_EQ(::chown(d.c_str(), 1001, 1001), 0);
    ASSERT_EQ(::symlink(alice.c_str(), dl.c_str()), 0);
    ASSERT_EQ(::lchown(dl.c_str(), 1001, 1001), 0);
    const std::string kept = alice + "/eq.rtf";
    {
      FILE* f = std::fopen(kept.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(alicesFile.data(), 1, alicesFile.size(), f);
      std::fclose(f);
      ASSERT_EQ(::chown(kept.c_str(), 1000, 1000), 0);
    }
    const int held = ::open(d.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    const pid_t swapper = ::fork();
    if (swapper == 0) {
      if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, 1001, 1001, 1001) != 0 ||
          ::syscall(SYS_setresuid, 1001, 1001, 1001) != 0)
        ::_exit(2);
      for (;;) (void)::syscall(SYS_renameat2, AT_FDCWD, d.c_str(), AT_FDCWD, dl.c_str(), RENAME_EXCHANGE);
    }
    ASSERT_GT(swapper, 0);
    int deleted = 0;
    const int tries = 800;
    const ULONGLONG start = GetTickCount64();
    for (int i = 0; i < tries; ++i) {
      const int fd = ::openat(held, "eq.rtf", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
      if (fd >= 0) {
        (void)!::write(fd, threat.data(), threat.size());
        (void)::fchown(fd, 1001, 1001);
        ::close(fd);
      }
      const std::string answer = Process(Narrow(*work_) + "\\m\\d\\eq.rtf", 1);
      if (answer.find("\"CleanState\":1") != std::string::npos) ++deleted;
      std::string now;
      if (FILE* f = std::fopen(kept.c_str(), "rb")) {
        char buf[256];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) now.append(buf, n);
        std::fclose(f);
      }
      if (now != alicesFile) {
        ADD_FAILURE() << "try " << i << ": the other user's file changed; the answer was " << answer;
        break;
      }
    }
    ::kill(swapper, SIGKILL);
    int status = 0;
    ::waitpid(swapper, &status, 0);
    ::close(held);
    EXPECT_GT(deleted, 0);
    std::printf("[   INFO   ] %d of %d tries deleted the racing user's own file, %llu ms a try\n", deleted, tries,
                static_cast<unsigned long long>((GetTickCount64() - start) / tries));
  }
  (void)::system(("rm -rf '" + alice + "' '" + m + "'").c_str());
}

// The same user exchanges his dropper m2\\x.docm with m2\\x.alt, his link to
// another user's macro document that the rules answer clean, while the DLL
// cleans the dropper. Her document stays byte for byte and keeps her as
// its owner.
TEST_F(EngineDll, ACleanNeverWritesAnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "the users of the race need root";
  ASSERT_TRUE(SetCurrentDirectoryW(W(*work_)));
  std::free(init_());
  const std::string dropper = GetFile(*folder_ + u"..\\testdata\\lo-vba.docm");
  ASSERT_FALSE(dropper.empty()) << "no testdata\\lo-vba.docm beside the test's folder";
  // Hers: a Word macro package whose project holds harmless code.
  const sifter::common::Bytes doc =
      sifter::testing::trickdetail::zip(sifter::testing::trickdetail::plainParts(sifter::testing::HarmlessSource()));
  const std::string hers(doc.begin(), doc.end());
  const std::string base = UnixPath(*work_);
  const std::string alice = base + "/alice2", m = base + "/m2", kept = alice + "/doc.docm";
  (void)::system(("rm -rf '" + alice + "' '" + m + "'").c_str());
  ASSERT_EQ(::mkdir(alice.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(m.c_str(), 0777), 0);
  ASSERT_EQ(::chown(alice.c_str(), 1000, 1000), 0);
  ASSERT_EQ(::chown(m.c_str(), 1001, 1001), 0);
  {
    FILE* f = std::fopen(kept.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(hers.data(), 1, hers.size(), f);
    std::fclose(f);
    ASSERT_EQ(::chown(kept.c_str(), 1000, 1000), 0);
    ASSERT_EQ(::chmod(kept.c_str(), 0666), 0);
  }
  ASSERT_EQ(Process(Narrow(*work_) + "\\alice2\\doc.docm"), kClean) << "the rules answer her document clean";
  const int held = ::open(m.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  // His dropper and his link put back, whatever names they had.
  auto reset = [&] {
    (void)::unlinkat(held, "x.alt", 0);
    (void)::unlinkat(held, "x.docm", 0);
    const int fd = ::openat(held, "x.docm", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, dropper.data(), dropper.size()), ssize_t(dropper.size()));
    ASSERT_EQ(::fchown(fd, 1001, 1001), 0);
    ::close(fd);
    ASSERT_EQ(::symlinkat(kept.c_str(), held, "x.alt"), 0);
    ASSERT_EQ(::fchownat(held, "x.alt", 1001, 1001, AT_SYMLINK_NOFOLLOW), 0);
  };
  const std::string scanned = Narrow(*work_) + "\\m2\\x.docm";
  const std::string cleaned =
      "{\"Success\":1,\"WBGStatus\":2,\"VirusName\":\"Macro.Word.AutoRunDropper\",\"DoAction\":2,\"CleanState\":1,"
      "\"Message\":\"Success\"}";
  // Undisturbed, the DLL cleans his dropper.
  reset();
  EXPECT_EQ(Process(scanned, 1), cleaned);
  const pid_t swapper = ::fork();
  if (swapper == 0) {
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, 1001, 1001, 1001) != 0 ||
        ::syscall(SYS_setresuid, 1001, 1001, 1001) != 0)
      ::_exit(2);
    const std::string x = m + "/x.docm", alt = m + "/x.alt";
    for (;;) (void)::syscall(SYS_renameat2, AT_FDCWD, x.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE);
  }
  ASSERT_GT(swapper, 0);
  int acted = 0;
  const int tries = 300;
  const ULONGLONG start = GetTickCount64();
  for (int i = 0; i < tries; ++i) {
    reset();
    const std::string answer = Process(scanned, 1);
    if (answer == cleaned) ++acted;
    std::string now;
    if (FILE* f = std::fopen(kept.c_str(), "rb")) {
      char buf[65536];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) now.append(buf, n);
      std::fclose(f);
    }
    struct stat st {};
    if (::lstat(kept.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 1000 || now != hers) {
      ADD_FAILURE() << "try " << i << ": the other user's document changed (owner uid " << st.st_uid
                    << "); the answer was " << answer;
      break;
    }
  }
  const ULONGLONG took = GetTickCount64() - start;
  ::kill(swapper, SIGKILL);
  int status = 0;
  ::waitpid(swapper, &status, 0);
  ::close(held);
  std::printf("[   INFO   ] %d of %d tries cleaned the racing user's own dropper, %llu ms a try\n", acted, tries,
              static_cast<unsigned long long>(took / tries));
  (void)::system(("rm -rf '" + alice + "' '" + m + "'").c_str());
}

// Set, to the Unix folder of the races, for the run of this program as an
// ordinary user that RacesWithTheEngineAsAnOrdinaryUser starts.
constexpr char kRacesAsUser[] = "QUILLON_TEST_RACES_AS_USER";
constexpr uid_t kDesktopUser = 1000;  // the engine's user in that run, whose files must stay
constexpr uid_t kRacingUser = 1001;

// The bytes of a Unix file ("" when it cannot be read).
std::string UnixFileBytes(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
  }
  return bytes;
}

// The races with the engine as an ordinary user: the desktop user (uid
// 1000) scans a folder m that another user (uid 1001) shares, and he makes
// its names lead into her own folder. This program runs again as her, in a
// copy of its prefix made hers (Wine runs only in a prefix of the user's
// own), while a process of his exchanges m/d with his link m/dl to her
// folder, and m/x.docm with his link m/x.alt to her macro document (made
// again whenever it is gone); that run (RacesRunAsAnOrdinaryUser) makes the
// files, lets him start, and checks hers after every try.
TEST_F(EngineDll, RacesWithTheEngineAsAnOrdinaryUser) {
  if (std::getenv(kRacesAsUser)) GTEST_SKIP() << "this is that run";
  if (::geteuid() != 0) GTEST_SKIP() << "the users of the race need root";
  const char* prefix = std::getenv("WINEPREFIX");
  ASSERT_TRUE(prefix && *prefix) << "no WINEPREFIX";
  const std::string program = UnixPath(*folder_) + "/quillcore_dll_test.exe.so";
  const char* dlls = std::getenv("WINEDLLPATH");
  const std::string engine = std::string(dlls ? dlls : "") + "/quillcore.dll.so";
  const std::string fixture = UnixPath(*folder_ + u"..\\testdata\\lo-vba.docm");
  // She must be able to read the build.
  const pid_t probe = ::fork();
  if (probe == 0) {
    const bool readable = ::syscall(SYS_setresgid, kDesktopUser, kDesktopUser, kDesktopUser) == 0 &&
                          ::syscall(SYS_setresuid, kDesktopUser, kDesktopUser, kDesktopUser) == 0 &&
                          ::access(program.c_str(), R_OK) == 0 && ::access(engine.c_str(), R_OK) == 0 &&
                          ::access(fixture.c_str(), R_OK) == 0;
    ::_exit(readable ? 0 : 1);
  }
  int probed = 1;
  ASSERT_EQ(::waitpid(probe, &probed, 0), probe);
  if (!WIFEXITED(probed) || WEXITSTATUS(probed) != 0) GTEST_SKIP() << "uid 1000 cannot read the build";
  UnixFolder base;
  ASSERT_FALSE(base.Path().empty());
  ASSERT_EQ(::chmod(base.Path().c_str(), 0755), 0);
  const std::string alice = base.Path() + "/alice", m = base.Path() + "/m";
  ASSERT_EQ(::mkdir(alice.c_str(), 0755), 0);
  ASSERT_EQ(::chown(alice.c_str(), kDesktopUser, kDesktopUser), 0);
  ASSERT_EQ(::mkdir(m.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((m + "/d").c_str(), 0777), 0);
  ASSERT_EQ(::chown(m.c_str(), kRacingUser, kRacingUser), 0);
  ASSERT_EQ(::chown((m + "/d").c_str(), kRacingUser, kRacingUser), 0);
  ASSERT_EQ(::chmod(m.c_str(), 0777), 0);
  ASSERT_EQ(::chmod((m + "/d").c_str(), 0777), 0);
  ASSERT_EQ(::symlink(alice.c_str(), (m + "/dl").c_str()), 0);
  ASSERT_EQ(::lchown((m + "/dl").c_str(), kRacingUser, kRacingUser), 0);
  const pid_t racer = ::fork();
  if (racer == 0) {
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, kRacingUser, kRacingUser, kRacingUser) != 0 ||
        ::syscall(SYS_setresuid, kRacingUser, kRacingUser, kRacingUser) != 0)
      ::_exit(2);
    const std::string go = alice + "/go", d = m + "/d", dl = m + "/dl", x = m + "/x.docm", alt = m + "/x.alt",
                      kept = alice + "/doc.docm";
    while (::access(go.c_str(), F_OK) != 0) ::usleep(1000);
    for (;;) {
      (void)::syscall(SYS_renameat2, AT_FDCWD, d.c_str(), AT_FDCWD, dl.c_str(), RENAME_EXCHANGE);
      if (::syscall(SYS_renameat2, AT_FDCWD, x.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE) != 0 && errno == ENOENT)
        (void)::symlink(kept.c_str(), alt.c_str());
    }
  }
  ASSERT_GT(racer, 0);
  // Her copy of the prefix: its links and the files outside the system's
  // folders are made anew (the copy shares their inodes with this prefix
  // otherwise), and everything but the shared system files is hers.
  const std::string script = base.Path() + "/run.sh";
  {
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(R"(p=$1 base=$2 program=$3 out=$4 uid=$5
source "$here/tools/wine-env.sh" && copy_prefix "$p" 2>/dev/null && rm -f "$p/wineserver" || exit 2
find "$p" -type l -print0 | while IFS= read -r -d '' l; do t=$(readlink "$l"); rm -f "$l"; ln -s "$t" "$l"; done
s=$p/drive_c/windows
find "$p" \( -path "$s/system32/*" -o -path "$s/syswow64/*" -o -path "$s/winsxs/*" \) -type f -prune -o \
  -exec chown -h "$uid:$uid" {} + || exit 2
user=$(getent passwd "$uid" | cut -d: -f1)
[ -n "$user" ] && [ "$user" != root ] && ln -s root "$p/drive_c/users/$user" && chown -h "$uid:$uid" "$p/drive_c/users/$user"
cd /
as_her() { HOME=$p USER=${user:-root} WINEPREFIX=$p setpriv --reuid="$uid" --regid="$uid" --clear-groups "$@"; }
QUILLON_TEST_RACES_AS_USER=$base GTEST_TOTAL_SHARDS=1 GTEST_SHARD_INDEX=0 as_her timeout 300 /usr/lib/wine/wine64 \
  "$program" --gtest_filter=EngineDll.RacesRunAsAnOrdinaryUser --gtest_output= >"$out" 2>&1
rc=$?
as_her /usr/lib/wine/wineserver -k
rm -rf "$p"
exit $rc
)",
               f);
    std::fclose(f);
  }
  auto quoted = [](const std::string& s) { return "'" + s + "'"; };
  const std::string output = base.Path() + "/run.txt";
  const std::string command = "here=" + quoted(QUILLON_TEST_SOURCE_DIR) + " bash " + quoted(script) + " " +
                              quoted(std::string(prefix) + "-ordinary-" + std::to_string(GetCurrentProcessId())) + " " +
                              quoted(base.Path()) + " " + quoted(program) +
                              " " + quoted(output) + " " + std::to_string(kDesktopUser);
  const int status = std::system(command.c_str());
  ::kill(racer, SIGKILL);
  int ended = 0;
  ::waitpid(racer, &ended, 0);
  const std::string log = UnixFileBytes(output);
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find("[  PASSED  ] 1 test."), std::string::npos) << log;
  for (size_t at = log.find("[   INFO   ]"); at != std::string::npos; at = log.find("[   INFO   ]", at + 1))
    std::printf("%s\n", log.substr(at, log.find('\n', at) - at).c_str());
}

// That run, as the desktop user.
TEST_F(EngineDll, RacesRunAsAnOrdinaryUser) {
  const char* set = std::getenv(kRacesAsUser);
  if (!set || !*set) GTEST_SKIP() << "run by RacesWithTheEngineAsAnOrdinaryUser";
  ASSERT_EQ(::geteuid(), kDesktopUser);
  ASSERT_TRUE(SetCurrentDirectoryW(W(*work_)));
  std::free(init_());
  const std::string base = set, alice = base + "/alice", m = base + "/m";
  std::string windowsBase = "\\\\?\\unix" + base;
  std::replace(windowsBase.begin(), windowsBase.end(), '/', '\\');
  const std::string threat =
      "{\\rtf1{\\object\\objemb{\\*\\objclass Equation.3}{\\*\\objdata 0105000002000000}}}";
  const std::string harmless = "{\\rtf1 a letter of hers, long enough to be read}";
  const std::string dropper = GetFile(*folder_ + u"..\\testdata\\lo-vba.docm");
  ASSERT_FALSE(dropper.empty()) << "no testdata\\lo-vba.docm beside the test's folder";
  const sifter::common::Bytes doc =
      sifter::testing::trickdetail::zip(sifter::testing::trickdetail::plainParts(sifter::testing::HarmlessSource()));
  const std::string hers(doc.begin(), doc.end());
  auto put = [](int dir, const char* name, const std::string& bytes) {
    (void)::unlinkat(dir, name, 0);
    const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
  };
  const int mine = ::open(alice.c_str(), O_RDONLY | O_DIRECTORY);
  const int his = ::open(m.c_str(), O_RDONLY | O_DIRECTORY);
  const int hisD = ::open((m + "/d").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(mine >= 0 && his >= 0 && hisD >= 0);
  put(mine, "doc.docm", hers);
  ASSERT_EQ(Process(windowsBase + "\\alice\\doc.docm"), kClean) << "the rules answer her document clean";
  const std::string deleted =
      "{\"Success\":1,\"WBGStatus\":2,\"VirusName\":\"RTF.Exploit.EquationEditor\",\"DoAction\":1,\"CleanState\":1,"
      "\"Message\":\"Success\"}";
  const std::string cleaned =
      "{\"Success\":1,\"WBGStatus\":2,\"VirusName\":\"Macro.Word.AutoRunDropper\",\"DoAction\":2,\"CleanState\":1,"
      "\"Message\":\"Success\"}";
  // Before he starts, the engine deletes and cleans the files in his folder.
  put(hisD, "eq.rtf", threat);
  EXPECT_EQ(Process(windowsBase + "\\m\\d\\eq.rtf", 1), deleted);
  put(his, "x.docm", dropper);
  EXPECT_EQ(Process(windowsBase + "\\m\\x.docm", 1), cleaned);
  put(mine, "go", "");

  const int tries = 200;
  for (const std::string& hersToo : {harmless, threat}) {
    SCOPED_TRACE(hersToo == threat ? "her file a threat too" : "her file harmless");
    put(mine, "eq.rtf", hersToo);
    int acted = 0;
    const ULONGLONG start = GetTickCount64();
    for (int i = 0; i < tries; ++i) {
      put(hisD, "eq.rtf", threat);
      const std::string answer = Process(windowsBase + "\\m\\d\\eq.rtf", 1);
      if (answer == deleted) ++acted;
      if (UnixFileBytes(alice + "/eq.rtf") != hersToo) {
        ADD_FAILURE() << "try " << i << ": her file changed; the answer was " << answer;
        break;
      }
    }
    std::printf("[   INFO   ] engine as the desktop user, %s: %d of %d tries deleted his file, %llu ms a try\n",
                hersToo == threat ? "her file a threat too" : "her file harmless", acted, tries,
                static_cast<unsigned long long>((GetTickCount64() - start) / tries));
    EXPECT_GT(acted, 0);
  }
  int acted = 0;
  const ULONGLONG start = GetTickCount64();
  for (int i = 0; i < tries; ++i) {
    // Both names gone but for his link, which he makes again; a new dropper.
    struct stat st;
    for (int again = 0; again < 1000; ++again) {
      (void)::unlinkat(his, "x.docm", 0);
      (void)::unlinkat(his, "x.alt", 0);
      const bool docGone = ::fstatat(his, "x.docm", &st, AT_SYMLINK_NOFOLLOW) != 0;
      if (docGone && (::fstatat(his, "x.alt", &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))) break;
    }
    put(his, "x.docm", dropper);
    for (int wait = 0; wait < 1000 && ::fstatat(his, "x.alt", &st, AT_SYMLINK_NOFOLLOW) != 0; ++wait) Sleep(1);
    const std::string answer = Process(windowsBase + "\\m\\x.docm", 1);
    if (answer == cleaned) ++acted;
    if (::lstat((alice + "/doc.docm").c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != kDesktopUser ||
        UnixFileBytes(alice + "/doc.docm") != hers) {
      ADD_FAILURE() << "try " << i << ": her document changed (owner uid " << st.st_uid << "); the answer was "
                    << answer;
      break;
    }
  }
  std::printf("[   INFO   ] engine as the desktop user: %d of %d tries cleaned the dropper, %llu ms a try\n", acted,
              tries, static_cast<unsigned long long>((GetTickCount64() - start) / tries));
  ::close(mine);
  ::close(his);
  ::close(hisD);
}

TEST_F(EngineDll, CleansInPlaceThroughWin32Calls) {
  ASSERT_TRUE(SetCurrentDirectoryW(W(*work_)));
  std::free(init_());
  const std::string docm = GetFile(*folder_ + u"..\\testdata\\lo-vba.docm");
  ASSERT_FALSE(docm.empty()) << "no testdata\\lo-vba.docm beside the test's folder";
  const std::u16string dir = *work_ + u"\\inplace";
  CreateDirectoryW(W(dir), nullptr);
  if (WithoutUnixRoot()) {
    ASSERT_EQ(GetDriveTypeW(L"Z:\\"), UINT(DRIVE_NO_ROOT_DIR)) << "Z: is a drive in this run";
  }
  // dir\Documents links to a Unix folder outside the prefix; "小" and a
  // chain of folders 300 characters deep are in it.
  UnixFolder outside;
  ASSERT_FALSE(outside.Path().empty());
  const std::string deep = "/" + std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(100, 'f');
  ASSERT_EQ(std::system(("mkdir -p '" + outside.Path() + "/小' '" + outside.Path() + deep + "'").c_str()), 0);
  const std::u16string documents = dir + u"\\Documents";
  const std::string documentsLink = UnixPath(documents);
  ::unlink(documentsLink.c_str());
  RemoveDirectoryW(W(documents));
  ASSERT_EQ(::symlink(outside.Path().c_str(), documentsLink.c_str()), 0) << documentsLink;
  std::u16string driveless = u"\\\\?\\unix" + Widen(outside.Path());
  for (char16_t& ch : driveless)
    if (ch == u'/') ch = u'\\';
  std::u16string longFolder = Widen(deep);
  for (char16_t& ch : longFolder)
    if (ch == u'/') ch = u'\\';
  longFolder = documents + longFolder;

  const std::string threat = "{\"Success\":1,\"WBGStatus\":2,\"VirusName\":\"Macro.Word.AutoRunDropper\"";
  // What every document carries besides its bytes: a note of the user's
  // own (a NUL and text in UTF-8 in it) and the address a browser records
  // a download by.
  const std::vector<std::pair<std::string, std::string>> carried = {
      {"user.note", std::string("thesis draft, \xe7\xac\xac\xe4\xb8\x89\xe7\xab\xa0\0 sent to the tutor", 42)},
      {"user.xdg.origin.url", "https://mail.example.com/attachments/4711/thesis.docm?download=1"},
  };
  auto attributeOf = [](const std::string& unixPath, const std::string& name) {
    std::vector<char> value(4096);
    const ssize_t n = ::getxattr(unixPath.c_str(), name.c_str(), value.data(), value.size());
    return n < 0 ? std::string("(none)") : std::string(value.data(), size_t(n));
  };
  // The cleaned documents, copied aside for LibreOffice, which opens them
  // all at once after the table.
  UnixFolder opened;
  ASSERT_FALSE(opened.Path().empty());
  std::vector<std::string> copies;
  struct Case {
    const char* what;
    std::u16string folder;  // where the document lies
    std::u16string name;
    std::u16string hardLink;
    DWORD attributes;
    std::u16string symbolicLink;  // the path scanned, a link to the document
    bool unixLink;                // the link made by the Unix call
    std::u16string scannedFolder;  // the folder the document is named by, when not its own
  } cases[] = {
      {"hidden and archive attributes", dir, u"attrs.docm", u"", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, u"",
       false, u""},
      {"a hard link", dir, u"linked.docm", u"other-name.docm", 0, u"", false, u""},
      {"a name of 255 characters", dir, std::u16string(250, u'n') + u".docm", u"", 0, u"", false, u""},
      {"a symbolic link", dir, u"target.docm", u"", 0, dir + u"\\symlink.docm", false, u""},
      {"in a user folder linked outside the prefix", documents + u"\\小", u"报告.docm", u"", 0, u"", false, u""},
      {"a hard link there", documents + u"\\小", u"linked.docm", u"other-name.docm", 0, u"", false, u""},
      {"hidden there", documents + u"\\小", u"attrs.docm", u"", FILE_ATTRIBUTE_HIDDEN, u"", false, u""},
      {"named by its drive-less path", documents + u"\\小", u"direct.docm", u"", 0, u"", false,
       driveless + u"\\小"},
      {"a path beyond MAX_PATH there", longFolder, u"deep.docm", u"", 0, u"", false, u""},
      {"a Unix symbolic link there to a document beyond MAX_PATH", longFolder, u"far.docm", u"", 0,
       documents + u"\\小\\link.docm", true, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string path = c.folder + u"\\" + c.name;
    // What an earlier run in this folder left goes first.
    SetFileAttributesW(W(path), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(W(path));
    if (!c.hardLink.empty()) DeleteFileW(W(c.folder + u"\\" + c.hardLink));
    const std::u16string& link = c.symbolicLink;
    if (!link.empty()) DeleteFileW(W(link));
    PutFile(path, docm);
    if (c.unixLink) {
      ASSERT_EQ(::symlink(UnixPath(path).c_str(), UnixPath(link).c_str()), 0);
    } else if (!link.empty() && (!CreateSymbolicLinkW(W(link), W(path), 0) ||
                                 GetFileAttributesW(W(link)) == INVALID_FILE_ATTRIBUTES)) {
      // Wine answers the call without making a link.
      std::printf("[ SKIPPED  ] row \"%s\": symbolic links cannot be made here\n", c.what);
      continue;
    }
    // In the run without Z:, the rows outside the prefix are on no drive.
    if (WithoutUnixRoot() && c.folder.rfind(documents, 0) == 0 && path.size() < MAX_PATH) {
      EXPECT_EQ(FinalPath(path).rfind("\\\\?\\unix\\", 0), 0u) << FinalPath(path);
    }
    std::u16string scanned = link.empty() ? path : link;
    if (!c.scannedFolder.empty()) scanned = c.scannedFolder + u"\\" + c.name;
    if (!c.hardLink.empty()) {
      ASSERT_TRUE(CreateHardLinkW(W(c.folder + u"\\" + c.hardLink), W(path), nullptr));
    }
    if (c.attributes) {
      ASSERT_TRUE(SetFileAttributesW(W(path), c.attributes));
    }
    const std::string unixPath = UnixPath(path);
    for (const auto& [name, value] : carried) {
      ASSERT_EQ(::setxattr(unixPath.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << name;
    }
    const DWORD before = GetFileAttributesW(W(path));
    EXPECT_EQ(Process(Narrow(scanned), 1), threat + ",\"DoAction\":2,\"CleanState\":1,\"Message\":\"Success\"}");
    const std::string cleaned = GetFile(path);
    EXPECT_TRUE(cleaned != docm) << "the file was not changed";
    EXPECT_EQ(cleaned.find("word/vbaProject.bin"), std::string::npos);
    EXPECT_EQ(Process(Narrow(scanned)), kClean);
    if (c.unixLink) {
      struct stat st;
      EXPECT_TRUE(::lstat(UnixPath(link).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << "the link stays a link";
    } else if (!link.empty()) {
      EXPECT_TRUE(GetFileAttributesW(W(link)) & FILE_ATTRIBUTE_REPARSE_POINT) << "the link stays a link";
    }
    EXPECT_EQ(GetFileAttributesW(W(path)) & ~DWORD(FILE_ATTRIBUTE_ARCHIVE), before & ~DWORD(FILE_ATTRIBUTE_ARCHIVE));
    for (const auto& [name, value] : carried) EXPECT_EQ(attributeOf(unixPath, name), value) << name;
    if (!c.hardLink.empty()) {
      EXPECT_TRUE(GetFile(c.folder + u"\\" + c.hardLink) == cleaned) << "the other name shows the cleaned package";
      for (const auto& [name, value] : carried) {
        EXPECT_EQ(attributeOf(UnixPath(c.folder + u"\\" + c.hardLink), name), value) << name;
      }
    }
    copies.push_back(opened.Path() + "/row" + std::to_string(copies.size()) + ".docm");
    ASSERT_EQ(std::system(("cp '" + unixPath + "' '" + copies.back() + "'").c_str()), 0);
    EXPECT_EQ(NamesIn(c.folder, u".quillon"), std::vector<std::string>());
    if (!link.empty()) {
      EXPECT_EQ(NamesIn(link.substr(0, link.rfind(u'\\')), u".quillon"), std::vector<std::string>());
    }
    SetFileAttributesW(W(path), FILE_ATTRIBUTE_NORMAL);
  }
  // LibreOffice opens every cleaned document with the text of the original.
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
    std::printf("[ SKIPPED  ] LibreOffice's look at the cleaned documents: it is not installed\n");
  } else {
    std::string command = "cd '" + opened.Path() + "' && cp '" + UnixPath(*folder_ + u"..\\testdata\\lo-vba.docm") +
                          "' original.docm && timeout 300 soffice -env:UserInstallation=file://" + opened.Path() +
                          "/profile --headless --convert-to txt:Text --outdir out original.docm";
    for (const std::string& copy : copies) command += " '" + copy + "'";
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    auto text = [&](const std::string& name) {
      std::string out;
      const int fd = ::open((opened.Path() + "/out/" + name).c_str(), O_RDONLY | O_CLOEXEC);
      char buf[4096];
      for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
      if (fd >= 0) ::close(fd);
      return out;
    };
    const std::string original = text("original.txt");
    EXPECT_NE(original.find("This is a harmless test document."), std::string::npos) << original;
    for (size_t i = 0; i < copies.size(); ++i) EXPECT_EQ(text("row" + std::to_string(i) + ".txt"), original) << i;
  }
  // A work file that an ended clean left there, met by the walk on its own,
  // is settled: it goes, the document stays.
  const std::u16string mine = documents + u"\\小";
  HANDLE doc = CreateFileW(W(mine + u"\\报告.docm"), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION fi = {};
  const bool identified = doc != INVALID_HANDLE_VALUE && GetFileInformationByHandle(doc, &fi);
  if (doc != INVALID_HANDLE_VALUE) CloseHandle(doc);
  ASSERT_TRUE(identified);
  const std::string fresh =
      sifter::common::WorkFileNamesOf("报告.docm", (uint64_t(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow).fresh;
  PutFile(mine + u"\\" + Widen(fresh), docm);
  EXPECT_EQ(Process(Narrow(mine) + "\\" + fresh), kClean);
  EXPECT_EQ(NamesIn(mine, u".quillon"), std::vector<std::string>());
  EXPECT_EQ(GetFile(mine + u"\\报告.docm").find("word/vbaProject.bin"), std::string::npos);
  ::unlink(documentsLink.c_str());
}

// The same in a copy of this program's prefix laid out as the program's
// own (tools/run-program.sh): without Z:, so the user folder's Unix folder
// lies on no drive. A run of its own, since Wine's drives are those of its
// prefix; the program is reached there through Q:, its build folder.
TEST_F(EngineDll, CleansInPlaceInAPrefixWithoutTheUnixRoot) {
  if (WithoutUnixRoot()) GTEST_SKIP() << "this is that run";
  const char* prefix = std::getenv("WINEPREFIX");
  ASSERT_TRUE(prefix && *prefix) << "no WINEPREFIX";
  char* build = ::realpath((UnixPath(*folder_) + "/..").c_str(), nullptr);
  ASSERT_NE(build, nullptr);
  const std::string buildFolder = build;
  std::free(build);
  UnixFolder out;
  ASSERT_FALSE(out.Path().empty());
  const std::string output = out.Path() + "/run.txt";
  auto quoted = [](const std::string& s) { return "'" + s + "'"; };
  const std::string command =
      "here=" + quoted(QUILLON_TEST_SOURCE_DIR) + " bash -c '" +
      "source \"$here/tools/wine-env.sh\" && copy_prefix \"$0\" 2>/dev/null && rm -f \"$0/dosdevices/z:\" &&"
      " ln -s \"$1\" \"$0/dosdevices/q:\" || exit 2;"
      " for t in \"$0\"/drive_c/users/*/Temp; do find \"$t\" -mindepth 1 -delete; done;"
      " WINEPREFIX=\"$0\" " + std::string(kWithoutUnixRoot) + "=1 GTEST_TOTAL_SHARDS=1 GTEST_SHARD_INDEX=0"
      " timeout 300 /usr/lib/wine/wine64 \"Q:\\dist\\quillcore_dll_test.exe.so\""
      " --gtest_filter=EngineDll.CleansInPlaceThroughWin32Calls --gtest_output= > \"$2\" 2>&1; rc=$?;"
      " WINEPREFIX=\"$0\" /usr/lib/wine/wineserver -k; rm -rf \"$0\"; exit $rc' " +
      quoted(std::string(prefix) + "-without-z-" + std::to_string(GetCurrentProcessId())) + " " +
      quoted(buildFolder) + " " + quoted(output);
  const int status = std::system(command.c_str());
  const std::string log = GetFile(Widen(output));
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find("[  PASSED  ] 1 test."), std::string::npos) << log;
}

// A trick of a package's structure hides nothing in the Windows build
// either: every row of the package tricks gets the plain package's verdict
// through the DLL.
TEST_F(EngineDll, PackageTricksHideNothing) {
  ASSERT_TRUE(SetCurrentDirectoryW(W(*work_)));
  std::free(init_());
  const std::u16string dir = *work_ + u"\\tricks";
  CreateDirectoryW(W(dir), nullptr);
  for (const win32rows::Row& row : win32rows::PackageTrickRows()) {
    SCOPED_TRACE(row.name);
    const std::u16string path = dir + u"\\" + Widen(row.file);
    PutFile(path, row.bytes);
    EXPECT_EQ(Process(Narrow(path)), row.answer);
  }
}

// Every row of the trick table (tests/tricks.h) gets the verdict of its plain
// file through the DLL, as it does natively; each file is handed over by its
// Windows path.
TEST_F(EngineDll, ATrickHidesNothing) {
  ASSERT_TRUE(SetCurrentDirectoryW(W(*work_)));
  std::free(init_());
  ASSERT_FALSE(sifter::testing::AddTrickDigestRows(Narrow(*work_) + "\\vdb\\hashsign.dat").failed());
  const std::u16string dir = *work_ + u"\\tricks";
  CreateDirectoryW(W(dir), nullptr);
  for (const sifter::testing::TrickRow& row : sifter::testing::OleTrickRows()) {
    SCOPED_TRACE(row.name);
    const std::vector<uint8_t> bytes = row.make();
    PutFile(dir + u"\\" + Widen(row.fileName), std::string(bytes.begin(), bytes.end()));
    const std::string answer = Process(Narrow(dir) + "\\" + row.fileName);
    if (!row.want.incomplete.empty()) {
      // The honest failure, as natively.
      const std::string head = "{\"Success\":0,\"WBGStatus\":0,\"VirusName\":\"\",\"DoAction\":0,\"CleanState\":0,"
                               "\"Message\":\"scan incomplete: " + row.want.incomplete;
      EXPECT_EQ(answer.substr(0, head.size()), head) << answer;
      continue;
    }
    EXPECT_EQ(answer, "{\"Success\":1,\"WBGStatus\":" + std::to_string(row.want.status) + ",\"VirusName\":\"" +
                          row.want.name + "\",\"DoAction\":0,\"CleanState\":0,\"Message\":\"Success\"}");
  }
}

// The shell-link exploit with a trick of the format's own (the fixture
// script's links, made beside the test at build time) is the exploit
// through the DLL too: a LinkInfo local base path of 5,000 characters, an
// argument of 40,000 UTF-16 characters, strings in the system code page.
TEST_F(EngineDll, ShellLinkTricksHideNothing) {
  ASSERT_TRUE(SetCurrentDirectoryW(W(*work_)));
  const std::string exploit =
      "{\"Success\":1,\"WBGStatus\":2,\"VirusName\":\"Exploit.LNK.CVE2017-8464\",\"DoAction\":0,"
      "\"CleanState\":0,\"Message\":\"Success\"}";
  for (const char16_t* name : {u"cpl_exploit.lnk", u"cpl_exploit_long_base_path.lnk",
                               u"cpl_exploit_long_argument.lnk", u"cpl_exploit_code_page.lnk"}) {
    const std::u16string file(name);
    SCOPED_TRACE(Narrow(file));
    const std::string bytes = GetFile(*folder_ + u"..\\testdata\\links\\" + file);
    ASSERT_FALSE(bytes.empty()) << "no testdata\\links\\" << Narrow(file) << " beside the test's folder";
    PutFile(*work_ + u"\\sub\\" + file, bytes);
    EXPECT_EQ(Process("sub\\" + Narrow(file)), exploit);
  }
}

// A program that opens the FIFO for writing, which waits until a reader
// opens it.
struct FifoWriter {
  std::string path;
  volatile LONG opened = 0;
  int fd = -1;
};

DWORD WINAPI OpenForWriting(void* arg) {
  FifoWriter* w = static_cast<FifoWriter*>(arg);
  w->fd = ::open(w->path.c_str(), O_WRONLY);
  InterlockedExchange(&w->opened, 1);
  return 0;
}

// A FIFO of the Unix side in a folder that a Wine drive maps is answered at
// once, like a folder, and never opened: opening it would meet (and set
// going) another program that waits to write into it, and reading it would
// take that program's data or wait for them. A device is answered the same
// way (named by its path in the device namespace: a plain "NUL" is a name
// of the current folder, as a listed "nul.docx" is a file). Each call runs
// on a thread of its own, so that one that waits fails the test instead of
// stopping it.
TEST_F(EngineDll, UnixFifosAreCleanUnopened) {
  ASSERT_TRUE(SetCurrentDirectoryW(W(*work_)));
  const std::string unixFolder = UnixPath(*work_ + u"\\sub");
  ASSERT_FALSE(unixFolder.empty());
  FifoWriter writer;
  writer.path = unixFolder + "/pipe";
  ::unlink(writer.path.c_str());
  ASSERT_EQ(::mkfifo(writer.path.c_str(), 0600), 0) << writer.path;
  HANDLE writing = CreateThread(nullptr, 0, OpenForWriting, &writer, 0, nullptr);
  ASSERT_NE(writing, nullptr);
  for (const std::string& path : {std::string("sub\\pipe"), Narrow(*work_) + "\\sub\\pipe", std::string("\\\\.\\NUL")}) {
    for (int mode : {0, 1}) {
      Call call{path, mode, ""};
      HANDLE t = CreateThread(nullptr, 0, RunCall, &call, 0, nullptr);
      ASSERT_NE(t, nullptr);
      ASSERT_EQ(WaitForSingleObject(t, 60000), WAIT_OBJECT_0) << path << " mode " << mode << ": no answer";
      CloseHandle(t);
      EXPECT_EQ(call.answer, kClean) << path << " mode " << mode;
    }
  }
  EXPECT_EQ(InterlockedCompareExchange(&writer.opened, 0, 0), 0) << "the engine opened the FIFO";
  // The test's own reader lets the writer go.
  const int reader = ::open(writer.path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_EQ(WaitForSingleObject(writing, 60000), WAIT_OBJECT_0);
  CloseHandle(writing);
  ::close(writer.fd);
  ::close(reader);
  struct stat st;
  ASSERT_EQ(::lstat(writer.path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ::unlink(writer.path.c_str());
}

// A package with one more member, stored: written after the last member,
// with its entry at the end of the central directory. The package must
// have no archive comment and no ZIP64 records.
std::string WithStoredMember(const std::string& zip, const std::string& name, const std::string& data) {
  auto u16 = [](std::string& s, uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
  };
  auto u32 = [&](std::string& s, uint32_t v) {
    u16(s, v & 0xFFFF);
    u16(s, v >> 16);
  };
  auto get32 = [&](size_t at) {
    return uint32_t(uint8_t(zip[at])) | uint32_t(uint8_t(zip[at + 1])) << 8 | uint32_t(uint8_t(zip[at + 2])) << 16 |
           uint32_t(uint8_t(zip[at + 3])) << 24;
  };
  const size_t end = zip.size() - 22;
  const uint32_t count = uint32_t(uint8_t(zip[end + 10])) | uint32_t(uint8_t(zip[end + 11])) << 8;
  const uint32_t dirSize = get32(end + 12), dirAt = get32(end + 16);
  const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
  std::string local;
  u32(local, 0x04034b50);
  u16(local, 10);  // version needed
  u16(local, 0);   // flags
  u16(local, 0);   // stored
  u16(local, 0);
  u16(local, 0x21);  // 1980-01-01
  u32(local, crc);
  u32(local, uint32_t(data.size()));
  u32(local, uint32_t(data.size()));
  u16(local, uint16_t(name.size()));
  u16(local, 0);
  local += name;
  std::string entry;
  u32(entry, 0x02014b50);
  u16(entry, 20);
  entry += local.substr(4, 26);
  u16(entry, 0);  // comment
  u16(entry, 0);  // disk
  u16(entry, 0);  // internal attributes
  u32(entry, 0);  // external attributes
  u32(entry, dirAt);
  entry += name;
  std::string out = zip.substr(0, dirAt) + local + data + zip.substr(dirAt, dirSize) + entry;
  std::string eocd;
  u32(eocd, 0x06054b50);
  u32(eocd, 0);
  u16(eocd, uint16_t(count + 1));
  u16(eocd, uint16_t(count + 1));
  u32(eocd, uint32_t(dirSize + entry.size()));
  u32(eocd, uint32_t(dirAt + local.size() + data.size()));
  u16(eocd, 0);
  return out + eocd;
}

// The table of files planted beside a document (tests/planted.h) through
// the DLL, each file handed over by its Windows path. A folder that root
// cannot write needs a caller of another user, which a Wine process cannot
// start: that row is left to the native test.
TEST_F(EngineDll, PlantedFilesNeverSteerWhatTheEngineDoes) {
  ASSERT_TRUE(SetCurrentDirectoryW(W(*work_)));
  std::free(init_());
  const auto [dropper, unixBase, door] = MakePlantedFolder(u"planted");
  ASSERT_FALSE(dropper.empty()) << "no testdata\\lo-vba.docm beside the test's folder";
  ASSERT_FALSE(unixBase.empty());
  int n = 0, walked = 0, skipped = 0;
  for (const sifter::testing::planted::Row& row : sifter::testing::planted::Rows()) {
    for (int mode : {0, 1}) {
      SCOPED_TRACE(std::string(row.what) + (mode ? ", fix mode" : ", scan mode"));
      const std::string why = sifter::testing::planted::WhyNot(row, door);
      if (!why.empty()) {
        std::printf("[ SKIPPED  ] row \"%s\": %s\n", row.what, why.c_str());
        ++skipped;
        continue;
      }
      EXPECT_EQ(sifter::testing::planted::RunRow(row, mode, unixBase, "row" + std::to_string(n++), dropper, door),
                std::vector<std::string>());
      ++walked;
    }
  }
  std::printf("[   INFO   ] %d rows, %d walks, %d skipped\n", int(sifter::testing::planted::Rows().size()), walked,
              skipped);
}

// What a settling puts back from an ".orig" is read by the call that put
// it there (the walks of tests/planted.h), through the DLL.
TEST_F(EngineDll, WhatASettlingPutsBackIsReadByTheCallThatPutItThere) {
  ASSERT_TRUE(SetCurrentDirectoryW(W(*work_)));
  std::free(init_());
  const auto [dropper, unixBase, door] = MakePlantedFolder(u"put-back");
  ASSERT_FALSE(dropper.empty()) << "no testdata\\lo-vba.docm beside the test's folder";
  ASSERT_FALSE(unixBase.empty());
  int n = 0;
  for (const sifter::testing::planted::PutBackWalk& walk : sifter::testing::planted::PutBackWalks()) {
    for (int mode : {0, 1}) {
      SCOPED_TRACE(std::string(walk.what) + (mode ? ", fix mode" : ", scan mode"));
      EXPECT_EQ(sifter::testing::planted::RunPutBackWalk(walk, mode, unixBase, "walk" + std::to_string(n++), dropper,
                                                         door),
                std::vector<std::string>());
    }
  }
}

// A threat under each name of tests/win32/exact_names.h (a file that
// Win32's path rules would read as its clean neighbour, or as a device),
// handed over as the program's walk lists it: the scan answers the threat,
// the fix cleans or deletes that very file, the neighbour stays byte for
// byte and nothing is left beside them. The first name is handed over once
// more by a path relative to the current folder; the names that no drive
// path spells, in Wine's Unix namespace, as the program's walk names them.
TEST_F(EngineDll, TheThreatAtTheExactNameItsFolderListsIsFoundAndFixed) {
  namespace exact = sifter::testing::exactnames;
  ASSERT_TRUE(SetCurrentDirectoryW(W(*work_)));
  std::free(init_());
  const std::string docm = GetFile(*folder_ + u"..\\testdata\\lo-vba.docm");
  const std::string xls = GetFile(*folder_ + u"..\\testdata\\lo-auto_open.xls");
  ASSERT_FALSE(docm.empty() || xls.empty()) << "no testdata beside the test's folder";
  struct Threat {
    std::string bytes;
    const char* name;
    int action;  // of the fix: 1 deletes, 2 cleans
  };
  const Threat word{docm, "Macro.Word.AutoRunDropper", 2}, excel{xls, "Macro.Excel.AutoRunDropper", 2},
      rtf{"{\\rtf1{\\object\\objemb{\\*\\objclass Equation.3}{\\*\\objdata 0105000002000000}}}",
          "RTF.Exploit.EquationEditor", 1};
  const std::string clean = "a letter beside it, long enough to be read, and harmless";
  CreateDirectoryW(W(*work_ + u"\\exact"), nullptr);
  std::vector<exact::Row> rows = exact::Rows();
  rows.insert(rows.begin() + 1, rows.front());
  const size_t onDrives = rows.size();
  for (const exact::Row& row : exact::UnixOnlyRows()) rows.push_back(row);
  int n = 0;
  for (const exact::Row& row : rows) {
    const bool relative = n == 1, unixOnly = size_t(n) >= onDrives;
    const std::string ext = row.name.substr(std::min(row.name.size(), row.name.rfind('.')));
    const Threat& threat = ext == ".rtf" ? rtf : ext == ".xls" ? excel : word;
    for (int mode : {0, 1}) {
      SCOPED_TRACE(std::string(row.what) + (relative ? ", by a relative path" : "") + (mode ? ", fixed" : ", scanned"));
      const std::string sub = "exact\\" + std::to_string(n) + "-" + std::to_string(mode);
      const std::u16string folder = *work_ + u"\\" + Widen(sub);
      ASSERT_TRUE(CreateDirectoryW(W(folder), nullptr));
      const std::string unixDir = UnixPath(folder) + "/";
      const std::string unixPath = unixDir + exact::UnixName(row.name);
      const std::string unixNeighbour = unixDir + exact::UnixName(row.neighbour);
      ASSERT_TRUE(exact::PutUnix(unixPath, threat.bytes));
      if (!row.neighbour.empty()) { ASSERT_TRUE(exact::PutUnix(unixNeighbour, clean)); }
      const std::string path =
          unixOnly ? exact::UnixNamespace(unixDir) + row.name : (relative ? sub : Narrow(folder)) + "\\" + row.name;
      const bool fixed = mode == 1;
      EXPECT_EQ(Process(path, mode), std::string("{\"Success\":1,\"WBGStatus\":2,\"VirusName\":\"") + threat.name +
                                         "\",\"DoAction\":" + std::to_string(fixed ? threat.action : 0) +
                                         ",\"CleanState\":" + (fixed ? "1" : "0") + ",\"Message\":\"Success\"}");
      const std::string now = exact::UnixBytes(unixPath);
      if (!fixed) {
        EXPECT_TRUE(now == threat.bytes) << "the scan changed the file";
      } else if (threat.action == 1) {
        EXPECT_EQ(now, "(missing)");
      } else {
        EXPECT_TRUE(now != threat.bytes && now != "(missing)") << "the clean did not write the file";
        EXPECT_EQ(Process(path), kClean) << "still a threat after the clean";
      }
      if (!row.neighbour.empty()) { EXPECT_EQ(exact::UnixBytes(unixNeighbour), clean); }
      EXPECT_EQ(exact::UnixNamesWith(unixPath.substr(0, unixPath.rfind('/')), ".quillon"), std::vector<std::string>());
    }
    ++n;
  }
}

// The Wine build's file layer itself (the engine's objects linked into
// this test), at every entry point, reads and changes only the file at the
// exact name (tests/win32/exact_names.h), by a drive path, by a "\\?\" path
// and in Wine's Unix namespace.
TEST_F(EngineDll, EveryEntryPointOfTheWineFileLayerActsOnTheExactName) {
  namespace exact = sifter::testing::exactnames;
  CreateDirectoryW(W(*work_ + u"\\layer"), nullptr);
  EXPECT_EQ(exact::CheckFileLayerInEveryForm(true, [&](const std::string& tag) {
              const std::u16string folder = *work_ + u"\\layer\\" + Widen(tag);
              if (!CreateDirectoryW(W(folder), nullptr)) return std::pair<std::string, std::string>();
              return std::pair<std::string, std::string>(Narrow(folder) + "\\", UnixPath(folder) + "/");
            }),
            std::vector<std::string>());
}

// The child's side of the kill test: one clean through the DLL, from the
// test's working folder; a file "<path>.ready" tells the parent that the
// engine is loaded and the clean starts.
int CleanChild(const std::u16string& work, const std::string& path) {
  HMODULE dll = LoadLibraryW(W(ModuleFolder() + u"quillcore.dll"));
  auto init = dll ? reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(dll, "InitEngine"))) : nullptr;
  auto process = dll ? reinterpret_cast<ProcessFn>(reinterpret_cast<void*>(GetProcAddress(dll, "ProcessFile"))) : nullptr;
  if (!init || !process || !SetCurrentDirectoryW(W(work))) return 2;
  std::free(init());
  PutFile(Widen(path + ".ready"), "");
  char* a = process(path.c_str(), 1);
  const bool cleaned = a && std::strstr(a, "\"CleanState\":1");
  std::free(a);
  return cleaned ? 0 : 1;
}

// The program's own path, to start it again as a child.
std::u16string SelfPath() { return Text16(wintest::SelfProgramPath()); }

// A clean through the DLL in a child process, stopped with TerminateProcess
// at many moments, most of them while its result is being written back
// (the rename of the new file over the document): the document is always
// the original or the complete clean, and after one scan of its folder
// nothing else is beside it.
TEST_F(EngineDll, KilledCleanLeavesTheOriginalOrTheClean) {
  ASSERT_TRUE(SetCurrentDirectoryW(W(*work_)));
  std::free(init_());
  const std::string plain = GetFile(*folder_ + u"..\\testdata\\lo-vba.docm");
  ASSERT_FALSE(plain.empty()) << "no testdata\\lo-vba.docm beside the test's folder";
  std::mt19937 gen(7);
  std::string noise(2 << 20, '\0');
  for (char& c : noise) c = char(gen());
  const std::string docm = WithStoredMember(plain, "word/media/noise.bin", noise);
  const std::u16string base = *work_ + u"\\killed";
  CreateDirectoryW(W(base), nullptr);

  struct Child {
    HANDLE process = nullptr;
    std::string path;
  };
  auto start = [&](const std::u16string& dir) {
    Child c;
    CreateDirectoryW(W(dir), nullptr);
    c.path = Narrow(dir) + "\\big.docm";
    DeleteFileW(W(Widen(c.path + ".ready")));
    PutFile(Widen(c.path), docm);
    std::u16string line = u"\"" + SelfPath() + u"\" --clean-child \"" + *work_ + u"\" \"" + Widen(c.path) + u"\"";
    std::vector<WCHAR> cmd(line.begin(), line.end());
    cmd.push_back(0);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    EXPECT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    c.process = pi.hProcess;
    // Until the engine is loaded and the clean begins.
    while (GetFileAttributesW(W(Widen(c.path + ".ready"))) == INVALID_FILE_ATTRIBUTES &&
           WaitForSingleObject(c.process, 1) == WAIT_TIMEOUT) {
    }
    return c;
  };
  auto workFiles = [](const std::u16string& dir) { return NamesIn(dir, u".quillon"); };

  // The clean left to finish: the reference, and when its write-back runs.
  const std::u16string refDir = base + u"\\ref";
  Child ref = start(refDir);
  const DWORD t0 = GetTickCount();
  DWORD toWork = 0, toEnd = 0;
  while (WaitForSingleObject(ref.process, 0) == WAIT_TIMEOUT) {
    const bool working = !workFiles(refDir).empty();
    if (working && !toWork) toWork = GetTickCount() - t0 + 1;
    if (!working && toWork && !toEnd) toEnd = GetTickCount() - t0 + 1;
    Sleep(1);
  }
  if (!toEnd) toEnd = GetTickCount() - t0 + 1;
  DWORD code = 0;
  GetExitCodeProcess(ref.process, &code);
  CloseHandle(ref.process);
  ASSERT_EQ(code, 0u) << "the reference clean failed";
  const std::string reference = GetFile(Widen(ref.path));
  ASSERT_TRUE(reference != docm);

  constexpr int kKills = 8;
  int original = 0, cleaned = 0;
  for (int i = 0; i < kKills; ++i) {
    const std::u16string dir = base + u"\\" + Widen(std::to_string(i));
    Child c = start(dir);
    if (i < kKills / 4) {
      Sleep(toWork * DWORD(i + 1) / (kKills / 4 + 1));
    } else {
      while (workFiles(dir).empty() && WaitForSingleObject(c.process, 0) == WAIT_TIMEOUT) Sleep(1);
      Sleep((toEnd > toWork ? toEnd - toWork : 1) * DWORD(i - kKills / 4) / DWORD(kKills - kKills / 4));
    }
    TerminateProcess(c.process, 9);
    WaitForSingleObject(c.process, INFINITE);
    CloseHandle(c.process);
    DeleteFileW(W(Widen(c.path + ".ready")));
    const std::string now = GetFile(Widen(c.path));
    EXPECT_TRUE(now == docm || now == reference) << "kill " << i << ": a broken document";
    EXPECT_EQ(Process(Narrow(dir)), kClean);
    EXPECT_EQ(workFiles(dir), std::vector<std::string>()) << "kill " << i;
    const std::string settled = GetFile(Widen(c.path));
    EXPECT_TRUE(settled == docm || settled == reference) << "kill " << i << ": a broken document";
    (settled == docm ? original : cleaned) += 1;
  }
  std::printf("[   INFO   ] clean %u ms, write-back from %u ms; %d kills: %d left the original, %d the clean\n",
              unsigned(toEnd), unsigned(toWork), kKills, original, cleaned);
}

}  // namespace

extern "C" int wmain(int argc, WCHAR** argv) {
  if (argc == 4 && lstrcmpW(argv[1], L"--clean-child") == 0)
    return CleanChild(reinterpret_cast<char16_t*>(argv[2]), Narrow(reinterpret_cast<char16_t*>(argv[3])));
  wintest::InitGoogleTest(argc, argv);
  return RUN_ALL_TESTS();
}
