// The scan manager over folder trees of the tests' making, with the real
// engine: the walk's order, custom scans of files, folders and missing
// paths, threats recorded and reported, pause, resume and cancel, a full
// scan over fake drives of each type, and a manager destroyed while its
// worker is still busy.
#include "scanner/scanmanager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "scanner/engine.h"
#include "scanner/logwriter.h"
#include "scanner/tests/test_support.h"
#include "sifter/tests/win32/gtest_win32.h"

namespace {

using platform::CStringW;
using scantest::Recorder;
using scantest::TempFolder;
using scantest::Utf8;
using scantest::Worker;

std::vector<std::string> Show(const std::vector<CStringW>& paths) {
  std::vector<std::string> out;
  for (const CStringW& p : paths) out.push_back(Utf8(p));
  return out;
}

// What the walk must hand over: every entry in the order the file system
// lists it, a folder's entries before the folder itself.
void ExpectedWalk(const CStringW& folder, std::vector<CStringW>& out) {
  WIN32_FIND_DATAW d;
  HANDLE f = FindFirstFileW(folder + L"\\*", &d);
  if (f == INVALID_HANDLE_VALUE) return;
  do {
    if (!lstrcmpW(d.cFileName, L".") || !lstrcmpW(d.cFileName, L"..")) continue;
    CStringW full = folder + L"\\" + d.cFileName;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ExpectedWalk(full, out);
    out.push_back(full);
  } while (FindNextFileW(f, &d));
  FindClose(f);
}

std::vector<CStringW> ExpectedWalk(const CStringW& folder) {
  std::vector<CStringW> out;
  ExpectedWalk(folder, out);
  return out;
}

class ScanManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(LoadEngineFor(scantest::SharedEngine().ProgramPath()), 0); }

  // root\A\B\f.rtf (threat), root\A\B\f2.txt, root\A\g.txt, root\A\empty\,
  // root\h.rtf (threat), root\hidden.bin (hidden and system).
  CStringW BuildTree(const TempFolder& dir) {
    CStringW root = dir / L"root";
    CreateDirectoryW(root, nullptr);
    scantest::MakeFolders(root, L"A\\B");
    scantest::MakeFolders(root, L"A\\empty");
    scantest::PutFile(root + L"\\A\\B\\f.rtf", scantest::kEquationRtf);
    scantest::PutFile(root + L"\\A\\B\\f2.txt", "plain text, long enough to be read");
    scantest::PutFile(root + L"\\A\\g.txt", "another plain text file here");
    scantest::PutFile(root + L"\\h.rtf", scantest::kEquationRtf);
    scantest::PutFile(root + L"\\hidden.bin", "hidden and system entries are scanned too");
    SetFileAttributesW(root + L"\\hidden.bin", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    return root;
  }

};

TEST_F(ScanManagerTest, CustomScanWalksEveryEntryContentBeforeItsFolder) {
  TempFolder dir("walk");
  CStringW root = BuildTree(dir);
  std::vector<CStringW> want = ExpectedWalk(root);
  ASSERT_EQ(want.size(), 8u);

  CScanManager manager;
  Recorder recorder;
  manager.AddUserPath(root);
  manager.Scan(1, &recorder);

  EXPECT_EQ(Show(recorder.Scanned()), Show(want));
  // Found counts as they stood after each entry, and each threat reported
  // right after it was recorded, before its entry's scanned report.
  int found = 0;
  std::vector<std::string> threats;
  const std::vector<Recorder::Event> events = recorder.Events();
  for (size_t i = 0; i < events.size(); ++i) {
    const Recorder::Event& e = events[i];
    if (e.kind == 't') {
      ++found;
      threats.push_back(Utf8(e.path));
      EXPECT_EQ(Utf8(e.name), scantest::kEquationVirus);
      ASSERT_LT(i + 1, events.size());
      EXPECT_EQ(events[i + 1].kind, 's');
      EXPECT_EQ(Utf8(events[i + 1].path), Utf8(e.path));
    } else {
      ASSERT_EQ(e.kind, 's');
      EXPECT_EQ(e.number, found) << Utf8(e.path);
      EXPECT_EQ(e.extra, 0);
    }
  }
  std::vector<std::string> wantThreats;
  for (const CStringW& p : want)
    if (p.Find(L".rtf") > 0) wantThreats.push_back(Utf8(p));
  EXPECT_EQ(threats, wantThreats);

  int count = 0;
  std::map<CStringW, CStringW> items;
  manager.GetFoundItems(count, items);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(Utf8(items[root + L"\\h.rtf"]), scantest::kEquationVirus);
  EXPECT_EQ(Utf8(items[root + L"\\A\\B\\f.rtf"]), scantest::kEquationVirus);
  EXPECT_EQ(Utf8(manager.GetCurrentPath()), Utf8(want.back()));

  // Each entry was logged before its engine call, in walk order.
  std::string log = scantest::FlushedLog();
  std::vector<std::string> logged = scantest::LogLinesWith(log, "]scan " + Utf8(root));
  ASSERT_EQ(logged.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_NE(logged[i].find("]scan " + Utf8(want[i])), std::string::npos) << logged[i];
}

TEST_F(ScanManagerTest, CustomScanOfFilesFoldersAndMissingPaths) {
  TempFolder dir("custom");
  CStringW root = BuildTree(dir);
  CStringW single = dir / L"single.rtf";
  scantest::PutFile(single, scantest::kEquationRtf);
  CStringW missing = dir / L"missing.doc";

  CScanManager manager;
  Recorder recorder;
  manager.AddUserPath(single);
  manager.AddUserPath(missing);
  manager.AddUserPath(root + L"\\A");
  manager.Scan(2, &recorder);

  std::vector<CStringW> want = {single, missing};
  for (const CStringW& p : ExpectedWalk(root + L"\\A")) want.push_back(p);
  // The picked folder itself is not handed over, only what lies below it.
  EXPECT_EQ(Show(recorder.Scanned()), Show(want));
  EXPECT_EQ(recorder.Count('t'), 2);  // single.rtf and A\B\f.rtf

  // A second scan forgets the first one's threats but keeps the paths.
  Recorder again;
  manager.Scan(1, &again);
  EXPECT_EQ(Show(again.Scanned()), Show(want));
  EXPECT_EQ(manager.GetThreats().size(), 2u);
}

// A file that the engine answers without a verdict is kept for the result
// page, with what keeps it from being read, and logged with the engine's
// message: one held open by another program without sharing, and a picked
// path that is not there. Readable files and folders are not kept, and the
// next scan starts without them.
TEST_F(ScanManagerTest, FilesWithoutAVerdictAreKeptWithWhy) {
  TempFolder dir("noverdict");
  CStringW root = BuildTree(dir);
  const CStringW held = root + L"\\h.rtf", missing = dir / L"missing.doc";
  HANDLE lock = CreateFileW(held, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  const size_t mark = scantest::FlushedLog().size();
  CScanManager manager;
  Recorder recorder;
  manager.AddUserPath(root);
  manager.AddUserPath(missing);
  manager.Scan(1, &recorder);
  CloseHandle(lock);

  std::vector<std::pair<std::string, int>> kept;
  for (const UnscannedItem& item : manager.GetUnscanned()) kept.push_back({Utf8(item.path), int(item.reason)});
  const std::vector<std::pair<std::string, int>> want = {{Utf8(held), kUnscannedInUse},
                                                        {Utf8(missing), kUnscannedGone}};
  EXPECT_EQ(kept, want);
  EXPECT_EQ(manager.GetThreats().size(), 1u) << "only A\\B\\f.rtf was read";
  const std::string log = scantest::FlushedLog().substr(mark);
  for (const CStringW& path : {held, missing})
    EXPECT_EQ(scantest::LogLinesWith(log, "]not scanned:" + Utf8(path) + ", open ").size(), 1u) << log;
  EXPECT_EQ(scantest::LogLinesWith(log, "]not scanned:").size(), 2u) << log;

  Recorder again;
  manager.Scan(1, &again);
  ASSERT_EQ(manager.GetUnscanned().size(), 1u);
  EXPECT_EQ(Utf8(manager.GetUnscanned()[0].path), Utf8(missing));
  EXPECT_EQ(manager.GetThreats().size(), 2u);
}

// Under Wine "\\?\unix\" names the host's whole file system, which a scan
// of the user's drives never covers: a picked path there is not walked,
// not even when it can be listed.
TEST_F(ScanManagerTest, UserPathsBeyondTheDrivesAreNotWalked) {
  TempFolder dir("beyond");
  CStringW root = BuildTree(dir);
  std::string unix = scantest::UnixPath(root);
  ASSERT_FALSE(unix.empty());
  CStringW beyond = L"\\\\?\\unix";
  for (char c : unix) beyond += WCHAR(c == '/' ? L'\\' : WCHAR(static_cast<unsigned char>(c)));
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(beyond + L"\\*", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE) << "Wine does not list " << Utf8(beyond);
  FindClose(find);
  EXPECT_FALSE(IsPathOnDriveOrShare(beyond));
  EXPECT_FALSE(IsPathOnDriveOrShare(L"\\\\.\\PhysicalDrive0"));
  EXPECT_TRUE(IsPathOnDriveOrShare(L"\\\\host\\share\\folder"));
  EXPECT_TRUE(IsPathOnDriveOrShare(root));

  CScanManager manager;
  Recorder recorder;
  manager.AddUserPath(beyond);
  manager.AddUserPath(beyond + L"\\h.rtf");
  manager.AddUserPath(root + L"\\A");
  manager.Scan(1, &recorder);
  EXPECT_EQ(Show(recorder.Scanned()), Show(ExpectedWalk(root + L"\\A")));
}

TEST_F(ScanManagerTest, LinksBackIntoTheWalkAreNeitherWalkedNorHandedOverAgain) {
  TempFolder dir("links");
  CStringW root = BuildTree(dir);
  scantest::MakeFolders(root, L"C");
  scantest::PutFile(root + L"\\C\\x.txt", "reached through a link only");
  const size_t plain = ExpectedWalk(root + L"\\A").size();
  // Two links back up in one folder would double the walk at every level.
  scantest::FolderLink up(root + L"\\A\\B\\up", root + L"\\A\\B");
  scantest::FolderLink top(root + L"\\A\\B\\top", root + L"\\A");
  scantest::FolderLink side(root + L"\\A\\side", root + L"\\C");
  ASSERT_TRUE(up.Ok() && top.Ok() && side.Ok());

  CScanManager manager;
  Recorder recorder;
  manager.AddUserPath(root + L"\\A");
  Worker worker(manager, Worker::kScan, 1, &recorder);
  if (!worker.Join(30000)) {
    manager.CancelScan();
    ASSERT_TRUE(worker.Join(30000)) << "the walk went round the links";
    FAIL() << "the walk went round the links";
  }
  std::vector<CStringW> scanned = recorder.Scanned();
  auto has = [&](const CStringW& p) { return std::find(scanned.begin(), scanned.end(), p) != scanned.end(); };
  // They name A\B and A, which the walk is already in.
  EXPECT_FALSE(has(root + L"\\A\\B\\up"));
  EXPECT_FALSE(has(root + L"\\A\\B\\top"));
  EXPECT_TRUE(has(root + L"\\A\\side\\x.txt")) << "a link elsewhere is walked like any folder";
  EXPECT_TRUE(has(root + L"\\A\\side"));
  for (const CStringW& p : scanned) {
    EXPECT_LT(p.Find(L"\\up\\"), 0) << Utf8(p);
    EXPECT_LT(p.Find(L"\\top\\"), 0) << Utf8(p);
  }
  EXPECT_EQ(scanned.size(), plain + 2);  // side and x.txt
}

// The program's folder (build/win/dist, the program's drive under
// tools/run-program.sh, which a full scan covers) holds the program, its
// libraries, rules and the test programs, and no document that a scan
// would report: the tests keep theirs in folders of their own.
TEST_F(ScanManagerTest, TheProgramsFolderHoldsNoThreat) {
  CStringW dist = scantest::DistFolder();
  dist = dist.Left(dist.GetLength() - 1);
  CScanManager manager;
  Recorder recorder;
  manager.AddUserPath(dist);
  manager.Scan(1, &recorder);
  EXPECT_GT(recorder.Count('s'), 10);
  std::vector<std::string> found;
  for (const VirusItem& v : manager.GetThreats()) found.push_back(Utf8(v.path));
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

TEST_F(ScanManagerTest, WithoutACallbackNothingIsWalked) {
  TempFolder dir("nocb");
  CStringW root = BuildTree(dir);
  CScanManager manager;
  manager.AddUserPath(root);
  manager.AddThreat(root + L"\\old", L"Old.Threat");
  manager.Scan(1, nullptr);
  EXPECT_TRUE(manager.GetThreats().empty());
  EXPECT_TRUE(manager.GetCurrentPath().IsEmpty());
}

TEST_F(ScanManagerTest, ALaterDetectionOfAPathReplacesItsName) {
  CScanManager manager;
  Recorder recorder;
  manager.Scan(1, &recorder);  // no user paths: only keeps the callback
  manager.AddThreat(L"C:\\x\\a.doc", L"First.Name");
  manager.AddThreat(L"C:\\x\\b.doc", L"Other");
  manager.AddThreat(L"C:\\x\\a.doc", L"Second.Name");
  int count = 0;
  std::map<CStringW, CStringW> items;
  manager.GetFoundItems(count, items);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(Utf8(items[L"C:\\x\\a.doc"]), "Second.Name");
  std::vector<VirusItem> threats = manager.GetThreats();
  ASSERT_EQ(threats.size(), 3u);
  EXPECT_EQ(Utf8(threats[2].virusName), "Second.Name");
  EXPECT_EQ(threats[2].fixed, 0);
  EXPECT_EQ(recorder.Count('t'), 3);
}

// A threat keeps what its file held when the program read it after the
// engine's answer, through the name as its folder lists it: a name that
// ends in a dot (a program of the host may make one, and Wine lists it as
// it is) is read as it is, not as Win32 would rewrite it, the name without
// the dot. A file that is gone by then has nothing kept.
TEST_F(ScanManagerTest, AThreatKeepsWhatTheFileAtItsListedNameHeld) {
  TempFolder dir("listed");
  ASSERT_TRUE(scantest::PutFile(dir / L"x.rtf", "the file of the name without the dot"));
  const std::string dotted = "the file of the name with a dot at its end";
  FILE* f = std::fopen((scantest::UnixPath(dir.Path()) + "/x.rtf.").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(dotted.data(), 1, dotted.size(), f), dotted.size());
  std::fclose(f);
  CScanManager manager;
  manager.AddThreat(dir / L"x.rtf.", L"N");
  manager.AddThreat(dir / L"gone.rtf", L"N");
  const std::vector<VirusItem> threats = manager.GetThreats();
  ASSERT_EQ(threats.size(), 2u);
  ASSERT_TRUE(threats[0].judgedKnown);
  platform::CSha256 sha;
  BYTE digest[32];
  ASSERT_TRUE(sha.Add(reinterpret_cast<const BYTE*>(dotted.data()), DWORD(dotted.size())) && sha.Finish(digest));
  EXPECT_EQ(threats[0].judged.size, dotted.size());
  EXPECT_EQ(std::memcmp(threats[0].judged.sha256, digest, 32), 0);
  EXPECT_FALSE(threats[1].judgedKnown);
}

struct Control {
  CScanManager* manager;
  int at;
  HANDLE reached;
};

TEST_F(ScanManagerTest, CancelStopsBeforeTheNextEntry) {
  TempFolder dir("cancel");
  CStringW root = BuildTree(dir);
  std::vector<CStringW> want = ExpectedWalk(root);
  for (int at : {1, 3, 7}) {
    CScanManager manager;
    Recorder recorder;
    Control control{&manager, at, nullptr};
    recorder.context = &control;
    recorder.onScanned = [](Recorder& r, int n) {
      auto* c = static_cast<Control*>(r.context);
      if (n == c->at) c->manager->CancelScan();
    };
    manager.AddUserPath(root);
    manager.AddUserPath(dir / L"never.doc");
    manager.Scan(1, &recorder);
    EXPECT_EQ(Show(recorder.Scanned()), Show(std::vector<CStringW>(want.begin(), want.begin() + at))) << at;
  }
}

// The main dialog resets the manager on the UI thread and then starts the
// scan thread; an "exit scan" clicked before that thread reaches the walk
// still stops it, at once.
TEST_F(ScanManagerTest, ACancelBeforeTheWalkBeginsIsKept) {
  TempFolder dir("earlycancel");
  CStringW root = BuildTree(dir);
  CScanManager manager;
  manager.AddUserPath(root);
  manager.AddUserPath(dir / L"never.doc");
  manager.Reset();
  manager.CancelScan();
  Recorder recorder;
  manager.Scan(1, &recorder);
  EXPECT_TRUE(recorder.Scanned().empty()) << "the walk went on after the cancel";
  // The next scan's reset clears it again.
  manager.Reset();
  Recorder next;
  manager.Scan(1, &next);
  std::vector<CStringW> want = ExpectedWalk(root);
  want.push_back(dir / L"never.doc");
  EXPECT_EQ(Show(next.Scanned()), Show(want));
}

TEST_F(ScanManagerTest, PauseParksTheWalkAndResumeGoesOn) {
  TempFolder dir("pause");
  CStringW root = BuildTree(dir);
  std::vector<CStringW> want = ExpectedWalk(root);
  CScanManager manager;
  Recorder recorder;
  Control control{&manager, 2, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  recorder.context = &control;
  recorder.onScanned = [](Recorder& r, int n) {
    auto* c = static_cast<Control*>(r.context);
    if (n == c->at) {
      c->manager->PauseScan();
      SetEvent(c->reached);
    }
  };
  manager.AddUserPath(root);
  Worker worker(manager, Worker::kScan, 1, &recorder);
  ASSERT_EQ(WaitForSingleObject(control.reached, 10000), WAIT_OBJECT_0);
  EXPECT_FALSE(worker.Join(300));
  EXPECT_EQ(recorder.Count('s'), 2);
  manager.ResumeScan();
  ASSERT_TRUE(worker.Join());
  EXPECT_EQ(Show(recorder.Scanned()), Show(want));
  CloseHandle(control.reached);
}

TEST_F(ScanManagerTest, CancelWhilePausedTakesEffectOnResume) {
  TempFolder dir("pausecancel");
  CStringW root = BuildTree(dir);
  CScanManager manager;
  Recorder recorder;
  Control control{&manager, 2, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  recorder.context = &control;
  recorder.onScanned = [](Recorder& r, int n) {
    auto* c = static_cast<Control*>(r.context);
    if (n == c->at) {
      c->manager->PauseScan();
      SetEvent(c->reached);
    }
  };
  manager.AddUserPath(root);
  Worker worker(manager, Worker::kScan, 1, &recorder);
  ASSERT_EQ(WaitForSingleObject(control.reached, 10000), WAIT_OBJECT_0);
  manager.CancelScan();
  EXPECT_FALSE(worker.Join(300)) << "a paused walk stays parked until it is resumed";
  manager.ResumeScan();
  ASSERT_TRUE(worker.Join());
  EXPECT_EQ(recorder.Count('s'), 2);
  CloseHandle(control.reached);
}

// Drive types by letter for the full-scan tests; unlisted letters have no
// root folder. A letter whose type is 100 cancels the scan when asked.
UINT g_driveTypes[26];
CScanManager* g_cancelTarget = nullptr;

UINT WINAPI FakeDriveType(LPCWSTR root) {
  if (!root || root[0] < L'A' || root[0] > L'Z' || lstrcmpW(root + 1, L":") != 0) return DRIVE_NO_ROOT_DIR;
  UINT t = g_driveTypes[root[0] - L'A'];
  if (t == 100) {
    if (g_cancelTarget) g_cancelTarget->CancelScan();
    return DRIVE_FIXED;
  }
  return t ? t : DRIVE_NO_ROOT_DIR;
}

TEST_F(ScanManagerTest, FullScanWalksOnlyFixedAndRamDrives) {
  TempFolder dir("drives");
  const struct {
    const WCHAR* folder;
    UINT type;
  } kinds[] = {{L"fixed", DRIVE_FIXED},     {L"ram", DRIVE_RAMDISK}, {L"usb", DRIVE_REMOVABLE},
               {L"network", DRIVE_REMOTE}, {L"cd", DRIVE_CDROM}};
  std::vector<std::unique_ptr<scantest::FakeDrive>> drives;
  std::memset(g_driveTypes, 0, sizeof(g_driveTypes));
  std::vector<CStringW> wantRoots, wantScanned;
  for (const auto& k : kinds) {
    CStringW folder = dir / k.folder;
    CreateDirectoryW(folder, nullptr);
    scantest::MakeFolders(folder, L"sub");
    scantest::PutFile(folder + L"\\sub\\file.txt", "a file on a drive of its kind");
    drives.push_back(std::make_unique<scantest::FakeDrive>(folder));
    ASSERT_TRUE(drives.back()->Ok());
    g_driveTypes[drives.back()->Letter() - L'A'] = k.type;
  }
  // Letters are handed out in order, and the walk goes from A: to Z:.
  for (size_t i = 0; i < 2; ++i) {
    CStringW root = drives[i]->Root();
    wantRoots.push_back(root);
    wantScanned.push_back(root + L"\\sub\\file.txt");
    wantScanned.push_back(root + L"\\sub");
  }
  CScanManager manager;
  manager.SetDriveTypeQuery(FakeDriveType);
  Recorder recorder;
  manager.Scan(0, &recorder);
  EXPECT_EQ(Show(manager.GetDriveRoots()), Show(wantRoots));
  EXPECT_EQ(Show(recorder.Scanned()), Show(wantScanned));

  // Cancelled while the drives are enumerated: no roots, nothing walked.
  g_driveTypes[1] = 100;
  g_cancelTarget = &manager;
  Recorder cancelled;
  manager.Scan(0, &cancelled);
  g_cancelTarget = nullptr;
  EXPECT_TRUE(manager.GetDriveRoots().empty());
  EXPECT_TRUE(cancelled.Scanned().empty());
}

// A drive root is handed over as "C:", which names the drive's current
// folder: the program runs from its own folder, which a full scan and a
// scan of the picked drive root still walk.
TEST_F(ScanManagerTest, TheCurrentFolderOfAWalkedDriveIsWalked) {
  TempFolder dir("current");
  const CStringW root = dir / L"root";
  CreateDirectoryW(root, nullptr);
  scantest::MakeFolders(root, L"program");
  scantest::PutFile(root + L"\\program\\threat.rtf", scantest::kEquationRtf);
  scantest::FakeDrive drive(root);
  ASSERT_TRUE(drive.Ok());
  WCHAR before[MAX_PATH] = {};
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, before), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(drive.Root() + L"\\program"));
  for (int scanType : {0, 1}) {
    SCOPED_TRACE(scanType ? "the drive root picked" : "a full scan");
    CScanManager manager;
    std::memset(g_driveTypes, 0, sizeof(g_driveTypes));
    g_driveTypes[drive.Letter() - L'A'] = DRIVE_FIXED;
    manager.SetDriveTypeQuery(FakeDriveType);
    if (scanType) manager.AddUserPath(drive.Root());
    Recorder recorder;
    manager.Scan(scanType, &recorder);
    EXPECT_EQ(Show(recorder.Scanned()),
              Show({drive.Root() + L"\\program\\threat.rtf", drive.Root() + L"\\program"}));
    EXPECT_EQ(manager.GetThreats().size(), 1u);
  }
  SetCurrentDirectoryW(before);
}

// The file behind a path: its Unix device and inode.
std::pair<unsigned long long, unsigned long long> FileBehind(const CStringW& path) {
  struct stat st = {};
  const std::string unix = scantest::UnixPath(path);
  if (unix.empty() || stat(unix.c_str(), &st) != 0) return {0, 0};
  return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

// A folder and files reachable under several names, as a Wine prefix's
// user folders are links to one home folder: every file and folder is
// handed to the engine once, a threat is recorded once, and no file that
// lies behind the names is left out.
TEST_F(ScanManagerTest, EachFileAndFolderIsScannedOnceWhateverItsNames) {
  TempFolder dir("names");
  const CStringW root = dir / L"root";
  CreateDirectoryW(root, nullptr);
  scantest::MakeFolders(root, L"home\\sub");
  scantest::PutFile(root + L"\\home\\report.rtf", scantest::kEquationRtf);
  scantest::PutFile(root + L"\\home\\notes.txt", "plain text, long enough to be read");
  scantest::PutFile(root + L"\\home\\sub\\deep.txt", "another plain text file here");
  scantest::PutFile(root + L"\\own.txt", "a file of one name only");
  scantest::FolderLink desktop(root + L"\\Desktop", root + L"\\home");
  scantest::FolderLink documents(root + L"\\Documents", root + L"\\home");
  scantest::FolderLink loop(root + L"\\home\\sub\\back", root + L"\\home");
  scantest::FolderLink alias(root + L"\\alias.rtf", root + L"\\home\\report.rtf");
  ASSERT_TRUE(desktop.Ok() && documents.Ok() && loop.Ok() && alias.Ok());
  ASSERT_TRUE(CreateHardLinkW(root + L"\\hard.rtf", root + L"\\home\\report.rtf", nullptr));
  // The files behind the names.
  std::set<std::pair<unsigned long long, unsigned long long>> behind;
  for (const WCHAR* p : {L"\\home\\report.rtf", L"\\home\\notes.txt", L"\\home\\sub\\deep.txt", L"\\own.txt"})
    behind.insert(FileBehind(root + p));
  ASSERT_EQ(behind.size(), 4u);

  scantest::FakeDrive drive(root);
  ASSERT_TRUE(drive.Ok());
  struct Row {
    const char* what;
    int scanType;
    std::vector<CStringW> userPaths;
  };
  const Row rows[] = {
      {"one picked folder", 1, {root}},
      // The same folder picked under two names, and a file inside it
      // picked on its own (its turn comes after the folder's).
      {"a folder picked twice, a file inside it", 1,
       {root + L"\\Documents", root, root + L"\\Desktop\\notes.txt"}},
      {"a file picked before its folder", 1, {root + L"\\Documents\\notes.txt", root}},
      // A full scan meets the folder through the fake drive only.
      {"a full scan", 0, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    CScanManager manager;
    if (r.scanType == 0) {
      std::memset(g_driveTypes, 0, sizeof(g_driveTypes));
      g_driveTypes[drive.Letter() - L'A'] = DRIVE_FIXED;
      manager.SetDriveTypeQuery(FakeDriveType);
    }
    for (const CStringW& p : r.userPaths) manager.AddUserPath(p);
    Recorder recorder;
    Worker worker(manager, Worker::kScan, r.scanType, &recorder);
    if (!worker.Join(30000)) {
      manager.CancelScan();
      ASSERT_TRUE(worker.Join(30000));
      FAIL() << "the walk went round the links";
    }
    std::map<std::pair<unsigned long long, unsigned long long>, std::vector<std::string>> handed;
    for (const CStringW& p : recorder.Scanned()) handed[FileBehind(p)].push_back(Utf8(p));
    // Folders too: the home folder (unless it was picked itself, under
    // another name) and its sub-folder, each once.
    for (const auto& [file, names] : handed)
      EXPECT_EQ(names.size(), 1u) << "handed over as " << ::testing::PrintToString(names);
    for (const auto& file : behind) EXPECT_EQ(handed.count(file), 1u) << "a file behind the names was left out";
    EXPECT_EQ(handed.count(FileBehind(root + L"\\home\\sub")), 1u);
    EXPECT_EQ(recorder.Count('t'), 1);
    EXPECT_EQ(manager.GetThreats().size(), 1u);
  }
}

// The user's folders as a fresh Wine prefix links them: Desktop and
// Documents to the home folder's own, Templates and Music to the home
// folder itself. A walk that meets Desktop and Documents through
// ...\Templates\ or ...\Music\ walks them under their own names, once,
// whether or not it meets them under those names too; the home folder's
// own files keep the name met.
TEST_F(ScanManagerTest, AShellFolderMetThroughAnAliasIsWalkedUnderItsOwnName) {
  // Outside the user's profile, which holds the temporary folders.
  struct Home {
    CStringW path;
    ~Home() { scantest::RemoveTree(path); }
  } made{L"C:\\quillon-shell-home"};
  scantest::RemoveTree(made.path);
  ASSERT_TRUE(CreateDirectoryW(made.path, nullptr));
  const CStringW& home = made.path;
  scantest::MakeFolders(home, L"Desktop");
  scantest::MakeFolders(home, L"Documents\\reports");
  scantest::PutFile(home + L"\\Desktop\\report.rtf", scantest::kEquationRtf);
  scantest::PutFile(home + L"\\Documents\\reports\\notes.txt", "plain text, long enough to be read");
  scantest::PutFile(home + L"\\own.txt", "a file of the home folder itself");
  const std::string unixHome = scantest::UnixPath(home);
  scantest::ShellFolderLink desktop(FOLDERID_Desktop, unixHome + "/Desktop");
  scantest::ShellFolderLink documents(FOLDERID_Documents, unixHome + "/Documents");
  scantest::ShellFolderLink templates(FOLDERID_Templates, unixHome);
  scantest::ShellFolderLink music(FOLDERID_Music, unixHome);
  ASSERT_TRUE(desktop.Ok() && documents.Ok() && templates.Ok() && music.Ok());
  const CStringW report = desktop.Path() + L"\\report.rtf", notes = documents.Path() + L"\\reports\\notes.txt";
  struct Row {
    const char* what;
    std::vector<CStringW> userPaths;
    CStringW own;  // the name of the home folder's own file
  };
  const Row rows[] = {
      {"an alias first, then the folders' own names",
       {templates.Path(), desktop.Path(), documents.Path()},
       templates.Path() + L"\\own.txt"},
      {"an alias only", {music.Path()}, music.Path() + L"\\own.txt"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    CScanManager manager;
    for (const CStringW& p : r.userPaths) manager.AddUserPath(p);
    Recorder recorder;
    Worker worker(manager, Worker::kScan, 1, &recorder);
    ASSERT_TRUE(worker.Join(30000));
    std::map<std::pair<unsigned long long, unsigned long long>, std::vector<std::string>> handed;
    for (const CStringW& p : recorder.Scanned()) handed[FileBehind(p)].push_back(Utf8(p));
    for (const auto& [path, name] :
         std::vector<std::pair<CStringW, CStringW>>{{home + L"\\Desktop\\report.rtf", report},
                                                    {home + L"\\Desktop", desktop.Path()},
                                                    {home + L"\\Documents\\reports\\notes.txt", notes},
                                                    {home + L"\\Documents\\reports", documents.Path() + L"\\reports"},
                                                    {home + L"\\Documents", documents.Path()}})
      EXPECT_EQ(handed[FileBehind(path)], std::vector<std::string>{Utf8(name)});
    EXPECT_EQ(handed[FileBehind(home + L"\\own.txt")], std::vector<std::string>{Utf8(r.own)});
    const std::vector<VirusItem> threats = manager.GetThreats();
    ASSERT_EQ(threats.size(), 1u);
    EXPECT_EQ(Utf8(threats[0].path), Utf8(report));
  }
}

// The manager lives in a buffer that is scribbled over once it has been
// destroyed: a worker that still touched it would read garbage.
struct ManagerInBuffer {
  alignas(CScanManager) unsigned char bytes[sizeof(CScanManager)];
  CScanManager* Make() { return new (bytes) CScanManager; }
  void Destroy(CScanManager* m) {
    m->~CScanManager();
    std::memset(bytes, 0xdd, sizeof(bytes));
  }
};

struct Busy {
  HANDLE inside;
  HWND window;  // when set, the callback sends it a message
  volatile LONG returned;
};

TEST_F(ScanManagerTest, DestroyedWhileTheWorkerIsInACallback) {
  TempFolder dir("shutdown");
  CStringW root = BuildTree(dir);
  static ManagerInBuffer buffer;
  CScanManager* manager = buffer.Make();
  Recorder recorder;
  Busy busy{CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr, 0};
  recorder.context = &busy;
  recorder.onScanned = [](Recorder& r, int n) {
    auto* b = static_cast<Busy*>(r.context);
    if (n != 1) return;
    SetEvent(b->inside);
    Sleep(300);
    InterlockedExchange(&b->returned, 1);
  };
  manager->AddUserPath(root);
  Worker worker(*manager, Worker::kScan, 1, &recorder);
  ASSERT_EQ(WaitForSingleObject(busy.inside, 10000), WAIT_OBJECT_0);
  buffer.Destroy(manager);
  EXPECT_EQ(busy.returned, 1) << "destruction waits for the running callback";
  EXPECT_FALSE(worker.Join(500)) << "the worker parks at its next wait";
  EXPECT_EQ(recorder.Count('s'), 1) << "no callback after destruction";
  TerminateThread(worker.Handle(), 0);
  CloseHandle(busy.inside);
}

// A worker whose share was taken before the manager went, calling in only
// afterwards (a close queued behind the scan click).
struct LateWorker {
  CScanManager::CWorkerShare share;
  int kind;  // 0 scan, 1 fix
  Recorder* recorder;
  HANDLE go;
  volatile LONG returned;
};

DWORD WINAPI RunLateWorker(void* param) {
  auto* w = static_cast<LateWorker*>(param);
  WaitForSingleObject(w->go, INFINITE);
  if (w->kind == 0) w->share.Scan(1, w->recorder);
  else w->share.FixAll(1, w->recorder);
  InterlockedExchange(&w->returned, 1);
  return 0;
}

TEST_F(ScanManagerTest, AWorkerSharingTheStateMayCallInAfterTheManagerIsGone) {
  TempFolder dir("late");
  CStringW root = BuildTree(dir);
  for (int kind : {0, 1}) {
    static ManagerInBuffer buffer;
    CScanManager* manager = buffer.Make();
    manager->AddUserPath(root);
    manager->AddThreat(root + L"\\A\\B\\f2.txt", L"Test.Threat");
    Recorder recorder;
    LateWorker late{manager->ShareWithWorker(), kind, &recorder, CreateEventW(nullptr, TRUE, FALSE, nullptr), 0};
    HANDLE thread = CreateThread(nullptr, 0, RunLateWorker, &late, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    buffer.Destroy(manager);
    SetEvent(late.go);
    // Its walk or run parks at the first wait of a closed state: it never
    // reads the destroyed manager and never calls back.
    EXPECT_EQ(WaitForSingleObject(thread, 500), DWORD(WAIT_TIMEOUT)) << kind;
    EXPECT_EQ(late.returned, 0) << kind;
    EXPECT_EQ(recorder.Count('s') + recorder.Count('t') + recorder.Count('x') + recorder.Count('f'), 0) << kind;
    TerminateThread(thread, 0);
    CloseHandle(thread);
    CloseHandle(late.go);
  }
}

DWORD WINAPI Watchdog(void* done) {
  if (WaitForSingleObject(static_cast<HANDLE>(done), 15000) != WAIT_OBJECT_0) {
    fprintf(stderr, "destruction deadlocked with a callback's SendMessage\n");
    ExitProcess(1);
  }
  return 0;
}

LRESULT CALLBACK Answer(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return m == WM_USER + 7 ? 42 : DefWindowProcW(w, m, wp, lp);
}

TEST_F(ScanManagerTest, DestructionLetsACallbackSendToTheUiThread) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = Answer;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QuillonScanTestWindow";
  RegisterClassW(&wc);
  HWND window = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(window, nullptr);

  TempFolder dir("sendui");
  CStringW root = BuildTree(dir);
  static ManagerInBuffer buffer;
  CScanManager* manager = buffer.Make();
  Recorder recorder;
  Busy busy{CreateEventW(nullptr, TRUE, FALSE, nullptr), window, 0};
  recorder.context = &busy;
  recorder.onScanned = [](Recorder& r, int n) {
    auto* b = static_cast<Busy*>(r.context);
    if (n != 1) return;
    SetEvent(b->inside);
    Sleep(100);  // the UI thread is in the destruction by now
    if (SendMessageW(b->window, WM_USER + 7, 0, 0) == 42) InterlockedExchange(&b->returned, 1);
  };
  manager->AddUserPath(root);
  Worker worker(*manager, Worker::kScan, 1, &recorder);
  ASSERT_EQ(WaitForSingleObject(busy.inside, 10000), WAIT_OBJECT_0);
  // A deadlock here would hang the test program: a watchdog ends it.
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE watchdog = CreateThread(nullptr, 0, Watchdog, done, 0, nullptr);
  buffer.Destroy(manager);
  SetEvent(done);
  WaitForSingleObject(watchdog, INFINITE);
  CloseHandle(watchdog);
  CloseHandle(done);
  EXPECT_EQ(busy.returned, 1);
  EXPECT_FALSE(worker.Join(300));
  TerminateThread(worker.Handle(), 0);
  CloseHandle(busy.inside);
  DestroyWindow(window);
}

}  // namespace
