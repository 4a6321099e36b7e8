// Shared by the quarantine manager's tests: the real holdbay.dll keeping
// files of a test folder, and those entries moved out of the user's
// quarantine into a folder of the test's own, where the manager works on
// them.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "holdbay/holdbay.h"
#include "platform/platform.h"
#include "platform/tests/win32_test_support.h"
#include "recycle/quarantine.h"
#include "sifter/tests/win32/exact_names.h"
#include "sifter/tests/win32/gtest_win32.h"

namespace recycletest {

using platform::CStringA;
using platform::CStringW;

using wintest::DistFolder;
using wintest::Exists;
using wintest::PutFile;
using wintest::ReadBytes;
using wintest::RemoveTree;
using wintest::UnixPath;
using wintest::Utf8;

// A new empty folder under the temporary folder, removed with its content.
class TempFolder {
 public:
  explicit TempFolder(const WCHAR* tag) {
    static int count = 0;
    WCHAR base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    m_path.Format(L"%srecycle_%s_%lu_%d", base, tag, static_cast<unsigned long>(GetCurrentProcessId()), ++count);
    RemoveTree(m_path);
    CreateDirectoryW(m_path, nullptr);
  }
  // By a Unix call: Win32's plain paths cannot remove "x.docm " or
  // "aux.docm" (they would remove "x.docm" or reach a device).
  ~TempFolder() {
    const std::string unix = UnixPath(m_path);
    if (unix.empty() || std::system(("rm -rf '" + unix + "'").c_str()) != 0) RemoveTree(m_path);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const CStringW& Path() const { return m_path; }
  CStringW operator/(const WCHAR* relative) const { return m_path + L"\\" + relative; }

 private:
  CStringW m_path;
};

// The quarantine library of the program's folder, through its one export.
class Holdbay {
 public:
  Holdbay() {
    m_module = LoadLibraryW(DistFolder() + L"holdbay.dll");
    auto create = m_module ? reinterpret_cast<PFN_CreateRecycleObject>(
                                 reinterpret_cast<void*>(GetProcAddress(m_module, "CreateRecycleObject")))
                           : nullptr;
    void* object = nullptr;
    if (create && SUCCEEDED(create(IID_IRecycleObject, &object))) m_object = static_cast<IRecycleObject*>(object);
  }
  ~Holdbay() {
    if (m_object) m_object->Release();
  }
  bool Ok() const { return m_object != nullptr; }
  HRESULT Keep(const WCHAR* path, const WCHAR* virusName) {
    return m_object ? m_object->Quarantine(path, virusName, kHoldbayMode) : E_FAIL;
  }

 private:
  HMODULE m_module = nullptr;  // stays loaded
  IRecycleObject* m_object = nullptr;
};

// Moves the user's quarantine entries whose original lies under the folder
// into a folder of the test's own (their records name their copies by bare
// file names, so they work there as well).
inline int MoveEntriesOf(const CStringW& originals, const CStringW& to) {
  int moved = 0;
  // The folder's names in Wine's Unix namespace too (OddNames).
  const CStringW unixForm = platform::UnixNamespaceOf(originals);
  auto under = [&](const CStringW& path, const CStringW& folder) {
    return !folder.IsEmpty() && path.Left(folder.GetLength()).CompareNoCase(folder) == 0;
  };
  for (const QuarantineItem& item : ListQuarantine(DefaultQuarantineFolder())) {
    if (!under(item.originalPath, originals) && !under(item.originalPath, unixForm)) continue;
    const CStringW recordName = item.record.Mid(item.record.ReverseFind(L'\\') + 1);
    const CStringW dataName = item.data.Mid(item.data.ReverseFind(L'\\') + 1);
    if (MoveFileExW(item.data, to + L"\\" + dataName, MOVEFILE_COPY_ALLOWED) &&
        MoveFileExW(item.record, to + L"\\" + recordName, MOVEFILE_COPY_ALLOWED))
      ++moved;
  }
  return moved;
}

// Some bytes that vary with the seed.
inline std::string Bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = char(x >> 16);
  }
  return s;
}

// Names that Win32's plain paths read as other files or as devices, each
// beside the file such a path reaches (sifter/tests/win32/exact_names.h:
// "x.docm." beside "x.docm", "d.\\x.docm" beside "d\\x.docm", "aux.docm",
// ...), and names that an INI value would lose parts of: blanks at either
// end, ';' and '=', Chinese; the plain name beside the ones a plain path
// makes of others; and names that Wine shows from a Unix folder but no
// drive path spells, a line break and a quote among them, which the
// program names in the folder's "\\?\unix\" form (platform::ListedName).
inline std::vector<sifter::testing::exactnames::Row> OddNames() {
  std::vector<sifter::testing::exactnames::Row> rows = sifter::testing::exactnames::Rows();
  rows.push_back({"a name beginning with a space", " x.docm", "x.docm"});
  rows.push_back({"';' and '=' in a name", "a;b=c.docm", ""});
  rows.push_back({"a Chinese name ending in a space", "宏 文档.docm ", "宏 文档.docm"});
  rows.push_back({"the plain name beside one ending in a dot", "报表.xls", "报表.xls."});
  rows.push_back({"a line break in a name", "一行\nbreak.docm", ""});
  rows.push_back({"a question mark and a quote in a name", "问?\"引\".docm", ""});
  return rows;
}

// Originals in one folder, kept by holdbay and moved to a quarantine
// folder of the test's own.
class KeptFiles {
 public:
  KeptFiles() : m_originals(L"orig"), m_quarantine(L"q") {}
  ~KeptFiles() {
    // Nothing of the test may stay in the user's quarantine.
    MoveEntriesOf(m_originals.Path(), m_quarantine.Path());
  }
  // Writes the file, has holdbay keep it; the original stays.
  CStringW Keep(const WCHAR* relative, const std::string& bytes, const WCHAR* virusName = L"W97M.Test") {
    CStringW path = m_originals / relative;
    const int slash = path.ReverseFind(L'\\');
    CreateDirectoryW(path.Left(slash), nullptr);
    EXPECT_TRUE(PutFile(path, bytes)) << Utf8(path);
    EXPECT_EQ(m_holdbay.Keep(path, virusName), S_OK) << Utf8(path);
    EXPECT_EQ(MoveEntriesOf(m_originals.Path(), m_quarantine.Path()), 1) << Utf8(path);
    return path;
  }
  // The Unix path of a name ("\\"-separated, UTF-8) in the originals'
  // folder.
  std::string UnixOf(const std::string& relative) const {
    return UnixPath(m_originals.Path()) + "/" + sifter::testing::exactnames::UnixName(relative);
  }
  // Keep, with the file put there by a Unix call, under a name that Win32's
  // plain paths would read as another (OddNames); the full path as its
  // folder lists it.
  CStringW KeepOdd(const std::string& relative, const std::string& bytes, const WCHAR* virusName = L"W97M.Test") {
    const CStringW path = platform::ListedName(m_originals.Path(), platform::Utf8ToWide(relative.c_str()));
    EXPECT_TRUE(sifter::testing::exactnames::PutUnix(UnixOf(relative), bytes)) << relative;
    EXPECT_EQ(m_holdbay.Keep(path, virusName), S_OK) << relative;
    EXPECT_EQ(MoveEntriesOf(m_originals.Path(), m_quarantine.Path()), 1) << relative;
    return path;
  }
  bool Ok() const { return m_holdbay.Ok(); }
  const CStringW& Folder() const { return m_quarantine.Path(); }
  const TempFolder& Originals() const { return m_originals; }
  std::vector<QuarantineItem> Items() const { return ListQuarantine(m_quarantine.Path()); }
  // The entry kept for an original path.
  QuarantineItem ItemFor(const CStringW& original) const {
    for (const QuarantineItem& i : Items())
      if (i.originalPath == original) return i;
    return QuarantineItem();
  }

 private:
  Holdbay m_holdbay;
  TempFolder m_originals;
  TempFolder m_quarantine;
};

}  // namespace recycletest
