// The quarantine manager's work on entries made by the real holdbay.dll:
// listing, restoring (with the cases that must not touch the original
// path) and deleting, and records that are not of holdbay's layout.
#include <windows.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "recycle/tests/support.h"

namespace {

using platform::CStringW;
using recycletest::Exists;
using recycletest::KeptFiles;
using recycletest::ReadBytes;
using recycletest::Utf8;

// Files beside a path other than the path itself: what a restore leaves.
int Leftovers(const CStringW& folder, const CStringW& except) {
  // A folder that cannot be searched counts as 0 leftovers. Subfolders count like files, and the
  // name is compared by its exact characters, so a sibling that differs in case alone would count
  // too.
  int n = 0;
  WIN32_FIND_DATAW d;
  HANDLE f = FindFirstFileW(folder + L"\\*", &d);
  if (f == INVALID_HANDLE_VALUE) return 0;
  do {
    const CStringW name(d.cFileName);
    if (name != L"." && name != L".." && folder + L"\\" + name != except) ++n;
  } while (FindNextFileW(f, &d));
  FindClose(f);
  return n;
}

// Three entries cover different sizes and names: a short text, a large file under a Chinese name
// with a Chinese virus name, and an empty file, which must be listed with size 0 instead of being
// taken for a broken entry.
TEST(Quarantine, ListsWhatHoldbayKept) {
  KeptFiles kept;
  ASSERT_TRUE(kept.Ok());
  const std::string big = recycletest::Bytes(700000, 1);
  const CStringW a = kept.Keep(L"report.doc", "macro document");
  const CStringW b = kept.Keep(L"表格.xls", big, L"宏病毒.甲");
  const CStringW c = kept.Keep(L"empty.docm", "");
  const std::vector<QuarantineItem> items = kept.Items();
  ASSERT_EQ(items.size(), 3u);
  struct Want {
    CStringW path;
    const WCHAR* name;
    ULONGLONG size;
  };
  // The sizes are those of the original bytes: "macro document" is 5 + 1 + 8 = 14. Keep was given
  // no virus name for the first and third, so they carry its default, W97M.Test.
  const Want wants[] = {{a, L"W97M.Test", 14}, {b, L"宏病毒.甲", big.size()}, {c, L"W97M.Test", 0}};
  for (const Want& w : wants) {
    const QuarantineItem item = kept.ItemFor(w.path);
    ASSERT_EQ(item.originalPath, w.path) << Utf8(w.path);
    EXPECT_EQ(item.virusName, w.name);
    EXPECT_EQ(item.size, w.size);
    // A SHA-256 digest is 32 bytes, thus 64 hex digits. The time below is 10 characters of date,
    // T, 8 of time and Z, 20 together.
    EXPECT_EQ(item.sha256.GetLength(), 64);
    EXPECT_EQ(item.time.GetLength(), 20) << Utf8(item.time);
    EXPECT_TRUE(Exists(item.data));
    EXPECT_TRUE(Exists(item.record));
    EXPECT_EQ(item.record.Left(kept.Folder().GetLength()), kept.Folder());
  }
  // The recorded times have a fixed width with the largest unit first, so comparing them as text
  // orders them by time. Equal neighbours are accepted because entries kept in quick succession
  // can share a second.
  for (size_t i = 1; i < items.size(); ++i) EXPECT_GE(items[i - 1].time.Compare(items[i].time), 0) << "newest first";
}

TEST(Quarantine, RecordsOutsideTheLayoutAreNotListed) {
  KeptFiles kept;
  ASSERT_TRUE(kept.Ok());
  const CStringW good = kept.Keep(L"good.doc", "content");
  const QuarantineItem item = kept.ItemFor(good);
  ASSERT_FALSE(item.record.IsEmpty());
  // The raw bytes of a record known to be listed are the template. Each variant below then differs
  // from it in a single key, so that key is what keeps the variant off the list.
  const std::string record = ReadBytes(item.record);
  // Variants of the good record, each written as a record of its own.
  struct Row {
    const WCHAR* name;
    const WCHAR* key;
    const WCHAR* value;  // null removes the key
  };
  // The Data values break the rule that a record names an existing data file of its own folder.
  // The last two spoil the number: "12a" is not all digits, and the run of nines is above
  // 18446744073709551615, the largest ULONGLONG.
  const Row rows[] = {
      {L"elsewhere", L"Data", L"..\\other.qdat"},
      {L"absolute", L"Data", L"C:\\windows\\win.ini"},
      {L"notacopy", L"Data", L"good.txt"},
      {L"hidden", L"Data", L".qdat"},
      {L"nodata", L"Data", L"missing.qdat"},
      {L"nopath", L"OriginalPath", nullptr},
      {L"nosize", L"Size", L"12a"},
      {L"hugesize", L"Size", L"99999999999999999999999"},
  };
  for (const Row& r : rows) {
    const CStringW path = kept.Folder() + L"\\" + r.name + L".qinf";
    // The copy has to be written first: WritePrivateProfileStringW then changes the one key in
    // place and leaves the rest of the record valid.
    ASSERT_TRUE(recycletest::PutFile(path, record));
    WritePrivateProfileStringW(L"Quarantine", r.key, r.value, path);
  }
  // A part still being written.
  ASSERT_TRUE(recycletest::PutFile(kept.Folder() + L"\\late.qinf.part", record));
  const std::vector<QuarantineItem> items = kept.Items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].record, item.record);
  // A folder that does not exist and an empty folder name both give an empty list, not an error.
  EXPECT_TRUE(ListQuarantine(kept.Folder() + L"\\nowhere").empty());
  EXPECT_TRUE(ListQuarantine(L"").empty());
}

// Each row sets up one state of the original path and the entry, restores once, and checks three
// things together: the bytes at the path, the folder around it, and whether the entry is still
// there.
TEST(Quarantine, Restore) {
  struct Row {
    const char* what;
    // Runs after the file was kept, with its original path and entry.
    std::function<void(const CStringW&, const QuarantineItem&)> before;
    bool overwrite;
    RestoreStatus status;
    // When false, the path must be exactly as it was before the restore, whether that means absent
    // or holding the other file.
    bool originalBack;  // the original bytes are at the path afterwards
    bool entryKept;
  };
  const std::string original = recycletest::Bytes(300000, 7);
  // Keep leaves the original on disk, so a row that wants it gone has to delete it. The rows
  // capture these helpers by reference, which holds because they run in this same function.
  auto remove = [](const CStringW& path, const QuarantineItem&) { DeleteFileW(path); };
  auto change = [](const CStringW& path, const QuarantineItem&) { recycletest::PutFile(path, "cleaned"); };
  // One bit changes and the kept file stays the same length, so comparing lengths would not reveal
  // it. Index 1000 relies on the original being far longer than that.
  auto flip = [](const CStringW&, const QuarantineItem& item) {
    std::string bytes = ReadBytes(item.data);
    bytes[1000] ^= 1;
    recycletest::PutFile(item.data, bytes);
  };
  const Row rows[] = {
      {"original gone", remove, false, RestoreStatus::kRestored, true, false},
      {"folder gone",
       [](const CStringW& path, const QuarantineItem&) {
         // The file goes first because RemoveDirectoryW removes empty folders only. The path is
         // cut at its last backslash, which leaves the "sub" folder that the restore has to make
         // again.
         DeleteFileW(path);
         RemoveDirectoryW(path.Left(path.ReverseFind(L'\\')));
       },
       false, RestoreStatus::kRestored, true, false},
      {"file in the way", change, false, RestoreStatus::kExists, false, true},
      {"file in the way, overwrite", change, true, RestoreStatus::kRestored, true, false},
      {"copy altered", [&](const CStringW& p, const QuarantineItem& i) { remove(p, i); flip(p, i); }, false,
       RestoreStatus::kDamaged, false, true},
      {"copy altered, over a file", [&](const CStringW& p, const QuarantineItem& i) { change(p, i); flip(p, i); },
       true, RestoreStatus::kDamaged, false, true},
      {"copy short",
       [&](const CStringW& p, const QuarantineItem& item) {
         remove(p, item);
         std::string bytes = ReadBytes(item.data);
         bytes.pop_back();
         recycletest::PutFile(item.data, bytes);
       },
       false, RestoreStatus::kDamaged, false, true},
      {"copy longer than recorded",
       [&](const CStringW& p, const QuarantineItem& item) {
         remove(p, item);
         recycletest::PutFile(item.data, ReadBytes(item.data) + "x");
       },
       false, RestoreStatus::kDamaged, false, true},
      {"not a copy",
       [&](const CStringW& p, const QuarantineItem& item) {
         // The original's own bytes stand in the kept file here. They would match the recorded
         // size and digest if taken as they are, so kDamaged shows that the kept file must be in
         // holdbay's encoded form.
         remove(p, item);
         recycletest::PutFile(item.data, original);
       },
       false, RestoreStatus::kDamaged, false, true},
      {"digest edited",
       [&](const CStringW& p, const QuarantineItem& item) {
         // The replacement has a digest's length and consists of hex digits, so the entry is still
         // listed and the mismatch comes to light only in the restore. The kept copy itself is
         // intact.
         remove(p, item);
         WritePrivateProfileStringW(L"Quarantine", L"SHA256", CStringW(L'0', 64), item.record);
       },
       false, RestoreStatus::kDamaged, false, true},
  };
  for (const Row& r : rows) {
    // A new set of files for each row keeps one row's damage or leftover entry from reaching the
    // next, and lets the last check count on 0 or 1 entries.
    KeptFiles kept;
    ASSERT_TRUE(kept.Ok());
    const CStringW path = kept.Keep(L"sub\\doc.xlsm", original);
    QuarantineItem item = kept.ItemFor(path);
    ASSERT_FALSE(item.record.IsEmpty()) << r.what;
    r.before(path, item);
    item = kept.ItemFor(path);  // as the manager reads it now
    ASSERT_FALSE(item.record.IsEmpty()) << r.what;
    // Taken after the row's change and before the restore, as the state a refused restore must
    // preserve. Existence is noted separately so that a newly created empty file cannot pass for
    // no file.
    const std::string at = ReadBytes(path);
    const bool existed = Exists(path);
    const RestoreResult got = RestoreItem(item, r.overwrite);
    EXPECT_EQ(int(got.status), int(r.status)) << r.what << " error " << got.error;
    if (r.originalBack) {
      // The strings are compared inside EXPECT_TRUE so that a failure does not print 300000 bytes,
      // as EXPECT_EQ would.
      EXPECT_TRUE(ReadBytes(path) == original) << r.what;
    } else {
      EXPECT_EQ(Exists(path), existed) << r.what;
      EXPECT_TRUE(ReadBytes(path) == at) << r.what << ": the path is left as it was";
    }
    const CStringW folder = path.Left(path.ReverseFind(L'\\'));
    EXPECT_EQ(Leftovers(folder, path), 0) << r.what << ": nothing half-written stays beside it";
    // Record and data file must share one fate: both go after a restore, both stay after a refusal
    // so that it can be tried again.
    EXPECT_EQ(Exists(item.record), r.entryKept) << r.what;
    EXPECT_EQ(Exists(item.data), r.entryKept) << r.what;
    EXPECT_EQ(kept.Items().size(), r.entryKept ? 1u : 0u) << r.what;
  }
}

namespace exact = sifter::testing::exactnames;

// The Unix folder that holds a Unix path.
std::string UnixFolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Names of a Unix folder that a restore writes on its way.
std::vector<std::string> HalfWritten(const std::string& folder) {
  std::vector<std::string> out;
  // The mark ".restoring" is looked for anywhere in the name, so text before or after it does not
  // hide a file.
  for (const std::string& name : exact::UnixNamesWith(folder, ""))
    if (name.find(".restoring") != std::string::npos) out.push_back(name);
  return out;
}

// Files under names that Win32's plain paths read as other files or as
// devices, or that an INI value loses blanks of (recycletest::OddNames),
// each put there by Unix calls beside the file a plain path would reach:
// holdbay keeps the file at its exact name, the manager lists it under
// that name, finds it there or not (never its neighbour), and puts it
// back there byte for byte, over what took its place only when asked; the
// neighbour keeps its bytes.
TEST(Quarantine, RestoresAtTheExactNameBesideItsNeighbour) {
  // Three different contents tell the files apart: whichever one turns up at a path shows whether
  // the kept file, its neighbour or the replacement was read or written.
  const std::string original = recycletest::Bytes(5000, 3);
  const std::string neighbour = "the neighbour's own letter", later = "what took its place";
  for (const exact::Row& row : recycletest::OddNames()) {
    for (const bool replaced : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (replaced ? ", something in its place" : ", gone"));
      KeptFiles kept;
      ASSERT_TRUE(kept.Ok());
      const std::string at = kept.UnixOf(row.name), beside = kept.UnixOf(row.neighbour);
      // The neighbour is in place before the file is kept, so that a plain path would already
      // reach the wrong file at that step. Rows without a neighbour never use beside.
      if (!row.neighbour.empty()) { ASSERT_TRUE(exact::PutUnix(beside, neighbour)); }
      const CStringW path = kept.KeepOdd(row.name, original);
      const QuarantineItem item = kept.ItemFor(path);
      ASSERT_FALSE(item.record.IsEmpty()) << "not listed under its exact name";
      if (replaced) {
        ASSERT_TRUE(exact::PutUnix(at, later));
      } else {
        // unlink removes exactly this name, where a plain Win32 path could reach the neighbour.
        // The rmdir below succeeds on an empty folder only, so nothing else may be left in it.
        ASSERT_EQ(::unlink(at.c_str()), 0);
        // A folder of its own goes with it, and is made again.
        if (UnixFolderOf(at) != UnixFolderOf(kept.UnixOf("x"))) { ASSERT_EQ(::rmdir(UnixFolderOf(at).c_str()), 0); }
      }
      // With the original gone and its neighbour present this must be false; true would mean the
      // neighbour was taken for the original.
      EXPECT_EQ(OriginalExists(item), replaced);
      if (replaced) {
        // The refused attempt must leave the entry whole, since the restore that follows uses the
        // same item.
        EXPECT_EQ(int(RestoreItem(item, false).status), int(RestoreStatus::kExists));
        EXPECT_EQ(exact::UnixBytes(at), later);
      }
      // Overwrite is asked for only when something took the place. In the other case it is false,
      // so a restore that mistook the neighbour for the original would end in kExists.
      const RestoreResult r = RestoreItem(item, replaced);
      EXPECT_EQ(int(r.status), int(RestoreStatus::kRestored)) << "error " << r.error;
      EXPECT_TRUE(exact::UnixBytes(at) == original) << "not back at its exact name";
      if (!row.neighbour.empty()) { EXPECT_EQ(exact::UnixBytes(beside), neighbour); }
      EXPECT_TRUE(HalfWritten(UnixFolderOf(at)).empty());
      EXPECT_TRUE(kept.Items().empty());
    }
  }
}

// Records written before the names were put in quotes hold them bare: the
// manager lists them with the path and the name they hold, and restores
// them at their exact names.
TEST(Quarantine, ARecordOfTheEarlierFormStillRestores) {
  const std::string original = recycletest::Bytes(3000, 5), neighbour = "the neighbour's own letter";
  const exact::Row rows[] = {
      {"a plain name", "old.doc", ""},
      {"a name ending in a dot", "x.docm.", "x.docm"},
      {"AUX with an extension", "aux.docm", ""},
  };
  for (const exact::Row& row : rows) {
    SCOPED_TRACE(row.what);
    KeptFiles kept;
    ASSERT_TRUE(kept.Ok());
    if (!row.neighbour.empty()) { ASSERT_TRUE(exact::PutUnix(kept.UnixOf(row.neighbour), neighbour)); }
    // A real entry is made first, so the data file, size and digest are right and only the form of
    // the record changes below.
    const CStringW path = kept.KeepOdd(row.name, original, L"W97M.Old");
    const QuarantineItem item = kept.ItemFor(path);
    ASSERT_FALSE(item.record.IsEmpty());
    CStringW text;
    // The byte order mark comes first in the file, as FF FE once stored, and marks the text as
    // UTF-16 for the profile functions.
    text.AppendChar(WCHAR(0xfeff));
    // OriginalPath and VirusName stand without quotes here, and Data holds only the file name
    // after the last backslash, as a record may name only a file of its own folder.
    text.AppendFormat(L"[Quarantine]\r\nOriginalPath=%s\r\nVirusName=W97M.Old\r\nTime=%s\r\nSize=%I64u\r\n"
                      L"SHA256=%s\r\nMode=2\r\nData=%s\r\n",
                      path.GetString(), item.time.GetString(), item.size, item.sha256.GetString(),
                      item.data.Mid(item.data.ReverseFind(L'\\') + 1).GetString());
    // The length counts 16-bit characters, so it is doubled to give bytes; the terminating null is
    // not written.
    ASSERT_TRUE(recycletest::PutFile(
        item.record, std::string(reinterpret_cast<const char*>(text.GetString()), size_t(text.GetLength()) * 2)));
    // The lookup is by full path, so it finds the entry only if the bare value was read back with
    // its last character, such as the dot of "x.docm.".
    const QuarantineItem old = kept.ItemFor(path);
    ASSERT_FALSE(old.record.IsEmpty());
    EXPECT_EQ(Utf8(old.virusName), "W97M.Old");
    ASSERT_EQ(::unlink(kept.UnixOf(row.name).c_str()), 0);
    const RestoreResult r = RestoreItem(old, false);
    EXPECT_EQ(int(r.status), int(RestoreStatus::kRestored)) << "error " << r.error;
    EXPECT_TRUE(exact::UnixBytes(kept.UnixOf(row.name)) == original);
    if (!row.neighbour.empty()) { EXPECT_EQ(exact::UnixBytes(kept.UnixOf(row.neighbour)), neighbour); }
  }
}

TEST(Quarantine, RestoreRefusesAPathThatIsNotFull) {
  KeptFiles kept;
  ASSERT_TRUE(kept.Ok());
  const CStringW path = kept.Keep(L"a.doc", "bytes");
  QuarantineItem item = kept.ItemFor(path);
  // In turn: a bare name, a relative path, a path rooted on the current drive, a path relative to
  // the current folder of drive C, and a full path with a tab character in its file name.
  for (const WCHAR* bad : {L"a.doc", L"sub\\a.doc", L"\\a.doc", L"C:a.doc", L"C:\\x\ty.doc"}) {
    QuarantineItem edited = item;
    edited.originalPath = bad;
    // Overwrite is on, so the refusal can come only from the path and not from a file in the way.
    const RestoreResult r = RestoreItem(edited, true);
    EXPECT_EQ(int(r.status), int(RestoreStatus::kFailed)) << Utf8(bad);
    EXPECT_EQ(r.error, DWORD(ERROR_BAD_PATHNAME)) << Utf8(bad);
  }
  EXPECT_TRUE(Exists(item.record));
}

TEST(Quarantine, DeleteRemovesTheEntryAndLeavesTheOriginal) {
  KeptFiles kept;
  ASSERT_TRUE(kept.Ok());
  const CStringW a = kept.Keep(L"a.doc", "first");
  const CStringW b = kept.Keep(L"b.doc", "second");
  const QuarantineItem item = kept.ItemFor(a);
  EXPECT_TRUE(DeleteItem(item));
  EXPECT_FALSE(Exists(item.record));
  EXPECT_FALSE(Exists(item.data));
  // Keep left the original where it was, and deleting the entry must not reach out to that path.
  EXPECT_EQ(ReadBytes(a), "first");
  const std::vector<QuarantineItem> left = kept.Items();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].originalPath, b);
  // The item still holds the paths of files already removed. Success is judged by the record being
  // absent, so a second delete returns true as well.
  EXPECT_TRUE(DeleteItem(item)) << "an entry already gone is gone";
}

TEST(Quarantine, LocalTimeText) {
  TIME_ZONE_INFORMATION tz;
  GetTimeZoneInformation(&tz);
  // The third field is the day of the week, which the conversion ignores; the day of the month is
  // the 7 after it.
  SYSTEMTIME utc = {2026, 3, 0, 7, 9, 5, 2, 0};
  SYSTEMTIME local;
  // The expected text is computed with the machine's own time zone, so the test holds anywhere: at
  // UTC+8, 09:05:02 becomes 17:05:02.
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
  CStringW want;
  want.Format(L"%04u-%02u-%02u %02u:%02u:%02u", unsigned(local.wYear), unsigned(local.wMonth), unsigned(local.wDay),
              unsigned(local.wHour), unsigned(local.wMinute), unsigned(local.wSecond));
  EXPECT_EQ(LocalTimeText(L"2026-03-07T09:05:02Z"), want);
  // Each value misses the form in one way, such as a space for the T, no Z, a one-digit month or a
  // letter among the seconds, and must come back unchanged, the empty text included.
  for (const WCHAR* odd : {L"", L"2026-03-07 09:05:02", L"2026-03-07T09:05:02", L"2026-3-07T09:05:02Z",
                           L"2026-03-07T09:05:0xZ", L"yesterday"})
    EXPECT_EQ(LocalTimeText(odd), odd) << Utf8(odd);
}

}  // namespace
