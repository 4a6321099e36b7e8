// The quarantine library through its one export, as the program binds it:
// creation by interface id, missing libraries and exports, and what a
// quarantine leaves behind: an obscured but intact copy, a record read back
// with the Win32 INI reader, and the original untouched. Its second
// interface: a copy of the judged bytes of an open file only, and an entry
// taken back whole.
#include "holdbay/holdbay.h"

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "scanner/engine.h"
#include "scanner/recycle.h"
#include "scanner/tests/test_support.h"
#include "sifter/tests/win32/exact_names.h"
#include "sifter/tests/win32/gtest_win32.h"

namespace {

using platform::CStringW;
using scantest::TempFolder;
using scantest::Utf8;

class HoldbayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HMODULE module = nullptr;
    void* object = nullptr;
    ASSERT_EQ(LoadRecycleObject(scantest::DistFolder() + L"holdbay.dll", IID_IRecycleObject, &module, &object), S_OK);
    ASSERT_NE(module, nullptr);
    ASSERT_NE(object, nullptr);
    m_object = static_cast<IRecycleObject*>(object);
  }
  void TearDown() override {
    for (const CStringW& p : m_originals) scantest::RemoveQuarantineEntries(p);
    if (m_object) m_object->Release();
  }

  CStringW Original(const TempFolder& dir, const WCHAR* name, const std::string& bytes) {
    CStringW p = dir / name;
    EXPECT_TRUE(scantest::PutFile(p, bytes));
    m_originals.push_back(p);
    return p;
  }

  IRecycleObject* m_object = nullptr;
  std::vector<CStringW> m_originals;
};

std::vector<CStringW> PartFiles() {
  std::vector<CStringW> parts;
  WIN32_FIND_DATAW d;
  HANDLE f = FindFirstFileW(scantest::QuarantineFolder() + L"*.part", &d);
  if (f == INVALID_HANDLE_VALUE) return parts;
  do parts.push_back(d.cFileName);
  while (FindNextFileW(f, &d));
  FindClose(f);
  return parts;
}

TEST(HoldbayBinding, LoadingTable) {
  TempFolder dir("hbload");
  ASSERT_TRUE(CopyFileW(scantest::DistFolder() + L"scanner_test_engine.dll.so", dir / L"noexport.dll", FALSE));
  struct Row {
    CStringW library;
    const IID* iid;
    HRESULT result;
  };
  const Row rows[] = {
      {scantest::DistFolder() + L"holdbay.dll", &IID_IRecycleObject, S_OK},
      {scantest::DistFolder() + L"holdbay.dll", &IID_IUnknown, S_OK},
      {scantest::DistFolder() + L"holdbay.dll", &IID_IRecycleObject2, S_OK},
      {scantest::DistFolder() + L"holdbay.dll", &IID_IClassFactory, E_NOINTERFACE},
      {dir / L"missing.dll", &IID_IRecycleObject, E_FAIL},
      {dir / L"noexport.dll", &IID_IRecycleObject, E_FAIL},
  };
  for (const Row& r : rows) {
    HMODULE module = HMODULE(1);
    void* object = &module;
    EXPECT_EQ(LoadRecycleObject(r.library, *r.iid, &module, &object), r.result) << Utf8(r.library);
    EXPECT_EQ(module != nullptr, r.result == S_OK) << Utf8(r.library);
    EXPECT_EQ(object != nullptr, r.result == S_OK) << Utf8(r.library);
    if (object) static_cast<IUnknown*>(object)->Release();
  }
}

TEST(HoldbayBinding, WithoutAnObjectQuarantineAnswersOne) {
  CRecycleLoader loader;
  EXPECT_TRUE(loader.HasObject()) << "holdbay.dll lies beside the program";
  loader.Reset();
  EXPECT_EQ(loader.Quarantine(L"C:\\nowhere\\a.doc", L"X", 2), HRESULT(1));
}

TEST_F(HoldbayTest, KeepsAnObscuredIntactCopyWithItsRecord) {
  TempFolder dir("hbcopy");
  // Every byte value, and more than one read's worth of them.
  std::string bytes;
  for (int i = 0; i < 600000; ++i) bytes.push_back(char((i * 7 + i / 256) & 0xff));
  CStringW original = Original(dir, L"report.doc", bytes);
  SYSTEMTIME before;
  GetSystemTime(&before);
  ASSERT_EQ(m_object->Quarantine(original, L"W97M.Test.Macro", 2), S_OK);

  EXPECT_EQ(scantest::ReadBytes(original), bytes) << "the original is only read";
  std::vector<scantest::QuarantineEntry> kept = scantest::QuarantineEntriesFor(original);
  ASSERT_EQ(kept.size(), 1u);
  const scantest::QuarantineEntry& e = kept[0];
  EXPECT_EQ(Utf8(e.virusName), "W97M.Test.Macro");
  EXPECT_EQ(Utf8(e.mode), "2");
  EXPECT_EQ(e.size, bytes.size());
  EXPECT_TRUE(std::regex_match(Utf8(e.sha256), std::regex("[0-9a-f]{64}")));
  std::smatch m;
  std::string time = Utf8(e.time);
  ASSERT_TRUE(std::regex_match(time, m, std::regex(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)Z)"))) << time;
  EXPECT_EQ(std::stoi(m[1]), before.wYear);
  EXPECT_EQ(Utf8(e.data).substr(Utf8(e.data).size() - 5), ".qdat");

  std::string stored = scantest::ReadBytes(e.data);
  ASSERT_EQ(stored.size(), bytes.size() + 16);
  size_t same = 0;
  for (size_t i = 0; i < bytes.size(); ++i) same += stored[i + 16] == bytes[i];
  EXPECT_EQ(same, 0u) << "no byte is kept as it was";
  std::string copy;
  ASSERT_TRUE(scantest::ReadQuarantineCopy(e.data, copy));
  EXPECT_TRUE(copy == bytes);
  EXPECT_TRUE(PartFiles().empty());
}

TEST_F(HoldbayTest, RecordsTheDigestOfTheOriginal) {
  TempFolder dir("hbsha");
  struct Row {
    const WCHAR* name;
    std::string bytes;
    const char* sha256;  // FIPS 180-2 examples
  };
  const Row rows[] = {
      {L"abc.txt", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {L"empty.txt", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
  };
  for (const Row& r : rows) {
    CStringW original = Original(dir, r.name, r.bytes);
    ASSERT_EQ(m_object->Quarantine(original, L"N", 2), S_OK) << Utf8(r.name);
    std::vector<scantest::QuarantineEntry> kept = scantest::QuarantineEntriesFor(original);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(Utf8(kept[0].sha256), r.sha256);
    EXPECT_EQ(kept[0].size, r.bytes.size());
    std::string copy = "x";
    ASSERT_TRUE(scantest::ReadQuarantineCopy(kept[0].data, copy));
    EXPECT_EQ(copy, r.bytes);
  }
}

TEST_F(HoldbayTest, AQuarantinedThreatIsNoThreatToTheEngine) {
  const scantest::EngineFolder& engine = scantest::SharedEngine();
  ASSERT_EQ(LoadEngineFor(engine.ProgramPath()), 0);
  TempFolder dir("hbengine");
  CStringW original = Original(dir, L"eq.rtf", scantest::kEquationRtf);
  ASSERT_EQ(m_object->Quarantine(original, L"RTF.Exploit.EquationEditor", 2), S_OK);
  std::vector<scantest::QuarantineEntry> kept = scantest::QuarantineEntriesFor(original);
  ASSERT_EQ(kept.size(), 1u);
  for (const CStringW& p : {original, kept[0].data}) {
    platform::CStringA answer;
    EngineScanFile(platform::WideToUtf8(p), answer);
    BOOL threat = FALSE;
    platform::CStringA name;
    ASSERT_EQ(ReadScanAnswer(answer, threat, name), 0) << Utf8(p);
    EXPECT_EQ(threat, p == original ? TRUE : FALSE) << Utf8(p);
  }
}

TEST_F(HoldbayTest, FailuresLeaveNothingBehind) {
  TempFolder dir("hbfail");
  CStringW present = Original(dir, L"present.doc", "some content of a document");
  CStringW missing = dir / L"missing.doc";
  m_originals.push_back(missing);
  struct Row {
    const WCHAR* path;
    const WCHAR* name;
    int mode;
    HRESULT result;
  };
  const Row rows[] = {
      {missing, L"N", 2, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {dir.Path(), L"N", 2, E_ACCESSDENIED},  // a folder is no file to keep
      {present, L"N", 1, E_INVALIDARG},
      {present, L"N", 0, E_INVALIDARG},
      {nullptr, L"N", 2, E_POINTER},
      {present, nullptr, 2, E_POINTER},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(m_object->Quarantine(r.path, r.name, r.mode), r.result) << Utf8(r.path) << " mode " << r.mode;
  }
  EXPECT_TRUE(scantest::QuarantineEntriesFor(present).empty());
  EXPECT_TRUE(scantest::QuarantineEntriesFor(missing).empty());
  EXPECT_TRUE(PartFiles().empty());
}

TEST_F(HoldbayTest, ANameCannotAddLinesToTheRecord) {
  TempFolder dir("hbname");
  CStringW original = Original(dir, L"n.doc", "named content");
  ASSERT_EQ(m_object->Quarantine(original, L"Bad\r\nOriginalPath=C:\\evil\r\nMode=9", 2), S_OK);
  std::vector<scantest::QuarantineEntry> kept = scantest::QuarantineEntriesFor(original);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(Utf8(kept[0].virusName), "Bad??OriginalPath=C:\\evil??Mode=9");
  EXPECT_EQ(Utf8(kept[0].mode), "2");
}

// Detection names that an INI value would lose parts of: blanks at either
// end, a pair of quotes or of apostrophes around it, ';' and '='.
const WCHAR* const kOddVirusNames[] = {L" Macro.Word.Lead", L"Macro.Word.Trail ", L"\"Macro.Word.Quoted\"",
                                       L"'Macro.Word.Apostrophes'", L"Macro;Word=Odd", L"宏病毒 甲 "};

// The first interface, by path (what the program calls on a library
// without the second): under names that Win32's plain paths read as other
// files or as devices ("x.docm." beside "x.docm", "aux.docm", ...), and
// names with blanks at either end, ';', '=' or Chinese, all put there by
// Unix calls, the copy holds the bytes of the file at the exact name, and
// the record gives the path and the detection name back whole to the
// Win32 INI reader; the neighbour keeps its bytes.
TEST_F(HoldbayTest, ThePathInterfaceKeepsTheFileAtItsExactNameAndRecordsBothNamesWhole) {
  namespace exact = sifter::testing::exactnames;
  std::vector<exact::Row> rows = exact::Rows();
  rows.push_back({"a name beginning with a space", " x.docm", "x.docm"});
  rows.push_back({"';' and '=' in a name", "a;b=c.docm", ""});
  rows.push_back({"a Chinese name ending in a space", "宏 文档.docm ", "宏 文档.docm"});
  const std::string bytes = "the document at its own name", neighbour = "the neighbour's own letter";
  TempFolder dir("hbexact");
  const std::string unixDir = scantest::UnixPath(dir.Path()) + "/";
  size_t i = 0;
  for (const exact::Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A folder of each row's own, so that the neighbours are apart.
    const std::string folder = "r" + std::to_string(i) + "\\";
    const WCHAR* const virusName = kOddVirusNames[i++ % (sizeof(kOddVirusNames) / sizeof(kOddVirusNames[0]))];
    const std::string at = unixDir + exact::UnixName(folder + row.name);
    const std::string beside = unixDir + exact::UnixName(folder + row.neighbour);
    ASSERT_TRUE(exact::PutUnix(at, bytes));
    if (!row.neighbour.empty()) { ASSERT_TRUE(exact::PutUnix(beside, neighbour)); }
    const CStringW path = dir.Path() + L"\\" + platform::Utf8ToWide((folder + row.name).c_str());
    m_originals.push_back(path);
    ASSERT_EQ(m_object->Quarantine(path, virusName, 2), S_OK);
    const std::vector<scantest::QuarantineEntry> kept = scantest::QuarantineEntriesFor(path);
    ASSERT_EQ(kept.size(), 1u) << "no record of the exact name";
    EXPECT_EQ(Utf8(kept[0].originalPath), Utf8(path));
    EXPECT_EQ(Utf8(kept[0].virusName), Utf8(virusName));
    std::string copy;
    ASSERT_TRUE(scantest::ReadQuarantineCopy(kept[0].data, copy));
    EXPECT_EQ(copy, bytes) << "another file's bytes were kept";
    EXPECT_EQ(exact::UnixBytes(at), bytes);
    if (!row.neighbour.empty()) { EXPECT_EQ(exact::UnixBytes(beside), neighbour); }
  }
  // What Win32 calls by plain paths could not remove.
  EXPECT_EQ(std::system(("rm -rf '" + unixDir + "'*").c_str()), 0);
}

// A file opened as the program opens it, and what it held then.
struct Judged {
  explicit Judged(const CStringW& path) : file(platform::OpenExactForReading(path)) {
    ok = file.Valid() && platform::ReadFileMark(file.Get(), mark);
  }
  platform::CFileHandle file;
  platform::FileMark mark;
  bool ok = false;
};

IRecycleObject2* SecondInterface(IRecycleObject* object) {
  void* second = nullptr;
  if (FAILED(object->QueryInterface(IID_IRecycleObject2, &second))) return nullptr;
  return static_cast<IRecycleObject2*>(second);
}

// A copy is made of the bytes of the file that the caller holds open, read
// through its handle, and only when they are the bytes it judged: another
// file renamed over the name since it was opened does not get into the
// copy, and the same file with other bytes since it was judged is not
// kept. The quarantine manager lists what was kept under the original's
// name.
TEST_F(HoldbayTest, TheSecondInterfaceKeepsOnlyTheJudgedBytesOfTheOpenFile) {
  IRecycleObject2* second = SecondInterface(m_object);
  ASSERT_NE(second, nullptr);
  const std::string judged = "the document as it was judged, " + std::string(300000, 'j');
  const std::string other = "a clean document the user put there";
  struct Row {
    const char* what;
    // What happens to the file at the name after it was opened and judged.
    void (*change)(const CStringW& path, const CStringW& spare, const std::string& other);
    HRESULT result;
  };
  const Row rows[] = {
      {"nothing", [](const CStringW&, const CStringW&, const std::string&) {}, S_OK},
      // By a program of the host: Wine renames over no file that is open.
      {"another file renamed over the name",
       [](const CStringW& path, const CStringW& spare, const std::string& bytes) {
         ASSERT_TRUE(scantest::PutFile(spare, bytes));
         ASSERT_EQ(rename(scantest::UnixPath(spare).c_str(), scantest::UnixPath(path).c_str()), 0);
       },
       S_OK},
      {"the same file overwritten",
       [](const CStringW& path, const CStringW&, const std::string& bytes) {
         HANDLE h = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                TRUNCATE_EXISTING, 0, nullptr);
         ASSERT_NE(h, INVALID_HANDLE_VALUE);
         DWORD put = 0;
         EXPECT_TRUE(WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr));
         CloseHandle(h);
       },
       HOLDBAY_E_CHANGED},
      {"the same file grown by a byte",
       [](const CStringW& path, const CStringW&, const std::string&) {
         HANDLE h = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
         ASSERT_NE(h, INVALID_HANDLE_VALUE);
         DWORD put = 0;
         EXPECT_TRUE(WriteFile(h, "!", 1, &put, nullptr));
         CloseHandle(h);
       },
       HOLDBAY_E_CHANGED},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TempFolder dir("hbopen");
    const CStringW original = Original(dir, L"report.doc", judged);
    Judged open(original);
    ASSERT_TRUE(open.ok);
    r.change(original, dir / L"spare.doc", other);
    WCHAR id[kHoldbayIdRoom] = L"x";
    EXPECT_EQ(second->QuarantineFile(open.file.Get(), original, L"W97M.Test", 2, open.mark.size, open.mark.sha256, id),
              r.result);
    open.file.Close();
    const std::vector<QuarantineItem> listed = scantest::ManagerListUnder(dir.Path());
    if (r.result != S_OK) {
      EXPECT_TRUE(listed.empty());
      EXPECT_TRUE(PartFiles().empty());
      EXPECT_EQ(id[0], 0);
      continue;
    }
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(Utf8(listed[0].originalPath), Utf8(original));
    EXPECT_EQ(listed[0].size, judged.size());
    EXPECT_EQ(Utf8(listed[0].record), Utf8(scantest::QuarantineFolder() + id + L".qinf"));
    std::string copy;
    ASSERT_TRUE(scantest::ReadQuarantineCopy(listed[0].data, copy));
    EXPECT_TRUE(copy == judged) << "the copy holds another file's bytes";
  }
  second->Release();
}

// A path is text to the second interface: one with quotes of its own
// (which no Win32 name holds, but a caller may pass), at its end and
// within it, comes back whole from the manager's reader, as do the
// detection names that an INI value would lose parts of.
TEST_F(HoldbayTest, TheRecordGivesBackQuotesAndBlanksOfBothNames) {
  IRecycleObject2* second = SecondInterface(m_object);
  ASSERT_NE(second, nullptr);
  TempFolder dir("hbquote");
  Judged open(Original(dir, L"quoted.doc", "a document"));
  ASSERT_TRUE(open.ok);
  const WCHAR* const names[] = {L"\"x.docm\"", L"a\"b;c=d.docm", L"'x.docm'", L"x.docm\" "};
  size_t i = 0;
  for (const WCHAR* name : names) {
    const CStringW path = dir / name;
    const WCHAR* const virusName = kOddVirusNames[i++ % (sizeof(kOddVirusNames) / sizeof(kOddVirusNames[0]))];
    m_originals.push_back(path);
    WCHAR id[kHoldbayIdRoom] = {0};
    ASSERT_EQ(second->QuarantineFile(open.file.Get(), path, virusName, 2, open.mark.size, open.mark.sha256, id), S_OK)
        << Utf8(name);
    int found = 0;
    for (const QuarantineItem& item : scantest::ManagerListUnder(dir.Path())) {
      if (item.record != scantest::QuarantineFolder() + id + L".qinf") continue;
      ++found;
      EXPECT_EQ(Utf8(item.originalPath), Utf8(path));
      EXPECT_EQ(Utf8(item.virusName), Utf8(virusName));
    }
    EXPECT_EQ(found, 1) << Utf8(name);
  }
  second->Release();
}

// An entry taken back is gone from the manager's list at once and whole;
// a text that is no entry id names nothing to remove, not even beside the
// quarantine folder.
TEST_F(HoldbayTest, TakeBackRemovesTheWholeEntryAndNothingElse) {
  IRecycleObject2* second = SecondInterface(m_object);
  ASSERT_NE(second, nullptr);
  TempFolder dir("hbback");
  const CStringW original = Original(dir, L"back.doc", "a threat that the fix could not take away");
  Judged open(original);
  ASSERT_TRUE(open.ok);
  WCHAR id[kHoldbayIdRoom] = {0};
  ASSERT_EQ(second->QuarantineFile(open.file.Get(), original, L"W97M.Test", 2, open.mark.size, open.mark.sha256, id),
            S_OK);
  const std::vector<QuarantineItem> kept = scantest::ManagerListUnder(dir.Path());
  ASSERT_EQ(kept.size(), 1u);

  const CStringW beside = scantest::QuarantineFolder() + L"..\\x.qinf";
  ASSERT_TRUE(scantest::PutFile(beside, "not the quarantine's"));
  const CStringW upper = CStringW(id).MakeUpper();
  const WCHAR* const notIds[] = {L"", L"..\\x", L"C:\\x", upper, nullptr};
  for (const WCHAR* notId : notIds)
    EXPECT_EQ(second->TakeBack(notId), E_INVALIDARG) << (notId ? Utf8(notId) : std::string("(null)"));
  EXPECT_EQ(second->TakeBack((CStringW(id) + L".qinf")), E_INVALIDARG);
  EXPECT_TRUE(scantest::Exists(beside));
  DeleteFileW(beside);
  EXPECT_EQ(scantest::ManagerListUnder(dir.Path()).size(), 1u);

  EXPECT_EQ(second->TakeBack(id), S_OK);
  EXPECT_TRUE(scantest::ManagerListUnder(dir.Path()).empty());
  EXPECT_FALSE(scantest::Exists(kept[0].record));
  EXPECT_FALSE(scantest::Exists(kept[0].data));
  EXPECT_EQ(second->TakeBack(id), S_OK) << "an entry gone already";
  EXPECT_EQ(scantest::ReadBytes(original), "a threat that the fix could not take away");
  second->Release();
}

struct Parallel {
  IRecycleObject* object;
  const WCHAR* path;
  HRESULT hr;
};

DWORD WINAPI QuarantineOnce(void* p) {
  auto* a = static_cast<Parallel*>(p);
  a->hr = a->object->Quarantine(a->path, L"Parallel", 2);
  return 0;
}

TEST_F(HoldbayTest, CallsFromSeveralThreadsKeepSeparateCopies) {
  TempFolder dir("hbpar");
  std::string bytes(100000, 'p');
  CStringW original = Original(dir, L"same.doc", bytes);
  Parallel args[4];
  HANDLE threads[4];
  for (int i = 0; i < 4; ++i) {
    args[i] = {m_object, original, E_FAIL};
    threads[i] = CreateThread(nullptr, 0, QuarantineOnce, &args[i], 0, nullptr);
  }
  WaitForMultipleObjects(4, threads, TRUE, INFINITE);
  for (int i = 0; i < 4; ++i) {
    CloseHandle(threads[i]);
    EXPECT_EQ(args[i].hr, S_OK);
  }
  std::vector<scantest::QuarantineEntry> kept = scantest::QuarantineEntriesFor(original);
  ASSERT_EQ(kept.size(), 4u);
  for (const scantest::QuarantineEntry& e : kept) {
    std::string copy;
    ASSERT_TRUE(scantest::ReadQuarantineCopy(e.data, copy));
    EXPECT_TRUE(copy == bytes);
  }
}

}  // namespace
