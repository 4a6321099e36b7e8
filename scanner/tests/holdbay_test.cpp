// The quarantine library through its one export, as the program binds it:
// creation by interface id, missing libraries and exports, and what a
// quarantine leaves behind: an obscured but intact copy, a record read back
// with the Win32 INI reader, and the original untouched.
#include "holdbay/holdbay.h"

#include <regex>
#include <string>
#include <vector>

#include "scanner/engine.h"
#include "scanner/recycle.h"
#include "scanner/tests/test_support.h"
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
