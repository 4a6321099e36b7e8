// The fix run with the real engine and the real quarantine library: each
// threat quarantined while it is still whole, then fixed, in the order
// found; without the library; stopped during a pause, during an item and
// during the last one; paused during the last item; a quarantine that
// fails and an engine fix that fails; a file gone since the scan, and one
// replaced or overwritten since; fixes that did not take the threat away,
// whose entries the quarantine manager no longer lists; a clean that could
// not keep all the document carried; a new scan that begins while a
// stopped run still works; the program's end during an item; and threats
// under names that Win32's path rules would read as others.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scanner/engine.h"
#include "scanner/fixitems.h"
#include "scanner/logwriter.h"
#include "scanner/scanmanager.h"
#include "scanner/tests/test_support.h"
#include "sifter/tests/win32/exact_names.h"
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

class FixRunTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(LoadEngineFor(scantest::SharedEngine().ProgramPath()), 0); }
  void TearDown() override {
    for (const CStringW& p : m_threats) scantest::RemoveQuarantineEntries(p);
  }

  // n threats (t0.rtf ...) and a clean file in a folder, scanned.
  void ScanThreats(CScanManager& manager, const TempFolder& dir, int n) {
    for (int i = 0; i < n; ++i) {
      CStringW p;
      p.Format(L"%s\\t%d.rtf", dir.Path(), i);
      ASSERT_TRUE(scantest::PutFile(p, scantest::kEquationRtf));
    }
    ASSERT_TRUE(scantest::PutFile(dir / L"clean.txt", "nothing to see in this file"));
    Recorder scan;
    manager.AddUserPath(dir.Path());
    manager.Scan(1, &scan);
    for (const VirusItem& v : manager.GetThreats()) m_threats.push_back(v.path);
    ASSERT_EQ(int(m_threats.size()), n);
  }

  // Files of the given names and bytes in a folder, scanned; all must be
  // threats.
  void ScanFiles(CScanManager& manager, const TempFolder& dir,
                 const std::vector<std::pair<const WCHAR*, std::string>>& files) {
    for (const auto& [name, bytes] : files) ASSERT_TRUE(scantest::PutFile(dir / name, bytes));
    Recorder scan;
    manager.AddUserPath(dir.Path());
    manager.Scan(1, &scan);
    for (const VirusItem& v : manager.GetThreats()) m_threats.push_back(v.path);
    ASSERT_EQ(m_threats.size(), files.size());
  }

  std::vector<int> FixedIndexes(Recorder& r) {
    std::vector<int> out;
    for (const Recorder::Event& e : r.Events())
      if (e.kind == 'x') out.push_back(e.number);
    return out;
  }
  // The fixed argument of each OnThreatFixed, in order.
  std::vector<int> FixedFlags(Recorder& r) {
    std::vector<int> out;
    for (const Recorder::Event& e : r.Events())
      if (e.kind == 'x') out.push_back(e.extra);
    return out;
  }

  std::vector<CStringW> m_threats;
};

TEST_F(FixRunTest, QuarantinesEachThreatWholeThenFixesItInOrder) {
  TempFolder dir("fix");
  CScanManager manager;
  ASSERT_TRUE(manager.RecycleLoader().HasObject()) << "holdbay.dll beside the program";
  ScanThreats(manager, dir, 3);

  Recorder fix;
  Worker worker(manager, Worker::kFix, 1, &fix);
  ASSERT_TRUE(worker.Join());

  std::vector<Recorder::Event> events = fix.Events();
  ASSERT_EQ(events.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(events[size_t(i)].kind, 'x');
    EXPECT_EQ(events[size_t(i)].number, i);
    EXPECT_EQ(events[size_t(i)].extra, 1);
    EXPECT_EQ(Utf8(events[size_t(i)].path), Utf8(m_threats[size_t(i)]));
  }
  EXPECT_EQ(events[3].kind, 'f');

  std::string log = scantest::FlushedLog();
  std::vector<std::string> steps = scantest::LogLinesWith(log, Utf8(dir.Path()));
  std::vector<std::string> order;
  for (const std::string& line : steps) {
    if (line.find("]quarantine: ") != std::string::npos || line.find("]fix;") != std::string::npos)
      order.push_back(line.substr(line.find(']') + 1));
  }
  ASSERT_EQ(order.size(), 6u);
  for (size_t i = 0; i < 3; ++i) {
    std::string path = Utf8(m_threats[i]);
    EXPECT_EQ(order[2 * i], "quarantine: 0, " + path + ", " + scantest::kEquationVirus);
    EXPECT_EQ(order[2 * i + 1].rfind("fix;" + path + " {\"Success\":1,\"WBGStatus\":2,", 0), 0u) << order[2 * i + 1];
    EXPECT_NE(order[2 * i + 1].find("\"DoAction\":1,\"CleanState\":1"), std::string::npos);
  }

  for (const VirusItem& v : manager.GetThreats()) {
    EXPECT_EQ(v.fixed, 1);
    EXPECT_FALSE(scantest::Exists(v.path)) << "the rule's action deletes it";
    std::vector<scantest::QuarantineEntry> kept = scantest::QuarantineEntriesFor(v.path);
    ASSERT_EQ(kept.size(), 1u) << Utf8(v.path);
    std::string copy;
    ASSERT_TRUE(scantest::ReadQuarantineCopy(kept[0].data, copy));
    EXPECT_EQ(copy, scantest::kEquationRtf) << "quarantined before the engine deleted it";
    EXPECT_EQ(Utf8(kept[0].virusName), scantest::kEquationVirus);
  }
  EXPECT_TRUE(scantest::Exists(dir / L"clean.txt"));
}

// Threats under names that a plain Win32 path reads as another file or as
// a device (tests/win32/exact_names.h: "x.docm." beside a harmless
// "x.docm", "d.\\x.docm" beside "d\\x.docm", "aux.docm", ...; each holds the
// RTF threat, which the rules know by its contents), put there by Unix
// calls as Wine shows them: the walk hands every entry over under the name
// its folder lists, the scan lists each threat under that name, and the
// fix quarantines and deletes that very file, leaving the neighbours byte
// for byte.
TEST_F(FixRunTest, ThreatsAreFoundAndFixedUnderTheNamesTheirFoldersList) {
  namespace exact = sifter::testing::exactnames;
  TempFolder dir("exact");
  const std::string folder = Utf8(dir.Path()) + "\\";
  const std::string unixDir = scantest::UnixPath(dir.Path()) + "/";
  const std::string harmless = "a harmless letter beside it, long enough to be read";
  std::vector<std::string> threats, entries;
  for (const exact::Row& row : exact::Rows()) {
    ASSERT_TRUE(exact::PutUnix(unixDir + exact::UnixName(row.name), scantest::kEquationRtf)) << row.name;
    threats.push_back(folder + row.name);
    if (!row.neighbour.empty()) { ASSERT_TRUE(exact::PutUnix(unixDir + exact::UnixName(row.neighbour), harmless)); }
  }
  // Every entry as its folder lists it.
  for (const std::string& top : exact::UnixNamesWith(unixDir, "")) {
    if (top == "." || top == "..") continue;
    for (const std::string& inner : exact::UnixNamesWith(unixDir + top, ""))
      if (inner != "." && inner != "..") entries.push_back(folder + top + "\\" + inner);
    entries.push_back(folder + top);
  }
  std::sort(threats.begin(), threats.end());
  std::sort(entries.begin(), entries.end());

  CScanManager manager;
  Recorder scan;
  manager.AddUserPath(dir.Path());
  manager.Scan(1, &scan);
  std::vector<std::string> scanned = Show(scan.Scanned()), found;
  std::sort(scanned.begin(), scanned.end());
  EXPECT_EQ(scanned, entries);
  for (const VirusItem& v : manager.GetThreats()) {
    found.push_back(Utf8(v.path));
    m_threats.push_back(v.path);
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, threats);

  Recorder fix;
  manager.FixAll(1, &fix);
  for (const VirusItem& v : manager.GetThreats()) {
    SCOPED_TRACE(Utf8(v.path));
    EXPECT_EQ(v.fixed, 1);
    EXPECT_EQ(exact::UnixBytes(unixDir + exact::UnixName(Utf8(v.path).substr(folder.size()))), "(missing)")
        << "the rule's action deletes it";
    std::vector<scantest::QuarantineEntry> kept = scantest::QuarantineEntriesFor(v.path);
    ASSERT_EQ(kept.size(), 1u);
    std::string copy;
    ASSERT_TRUE(scantest::ReadQuarantineCopy(kept[0].data, copy));
    EXPECT_EQ(copy, scantest::kEquationRtf);
  }
  for (const exact::Row& row : exact::Rows()) {
    if (!row.neighbour.empty()) { EXPECT_EQ(exact::UnixBytes(unixDir + exact::UnixName(row.neighbour)), harmless); }
  }
  // What Win32 calls by plain paths could not remove.
  EXPECT_EQ(std::system(("rm -rf '" + unixDir + "'*").c_str()), 0);
}

// The folder of scantest::kOddFolder, put there by Unix calls, with the
// RTF threat as each threat. Each threat is listed under its own name and
// fixed (the rule's action deletes it, after a whole copy went to the
// quarantine); each harmless file keeps its bytes, is neither listed nor
// quarantined; nothing is left unscanned, and no new file appears. A name that a drive's path
// cannot spell is reached through the folder's Unix namespace, and the log
// writes its line break escaped.
TEST_F(FixRunTest, AFolderOfNamesThatWin32ChangesIsScannedAndFixedNameByName) {
  namespace exact = sifter::testing::exactnames;
  using Entry = scantest::OddEntry;
  const auto& kEntries = scantest::kOddFolder;
  TempFolder dir("exactall");
  const std::string folder = Utf8(dir.Path()) + "\\";
  const std::string unixDir = scantest::UnixPath(dir.Path()) + "/";
  std::string unixNamespace = "\\\\?\\unix" + unixDir;
  std::replace(unixNamespace.begin(), unixNamespace.end(), '/', '\\');
  const std::string harmless = "a harmless letter beside it, long enough to be read";
  std::vector<std::string> threats;
  for (const Entry& e : kEntries) {
    ASSERT_TRUE(exact::PutUnix(unixDir + e.name, e.threat ? scantest::kEquationRtf : harmless)) << e.name;
    std::string shown = (e.onlyUnix ? unixNamespace : folder) + e.name;
    std::replace(shown.begin(), shown.end(), '/', '\\');
    if (e.threat) threats.push_back(shown);
  }
  std::sort(threats.begin(), threats.end());
  const std::string logBefore = scantest::FlushedLog();

  CScanManager manager;
  Recorder scan;
  manager.AddUserPath(dir.Path());
  manager.Scan(1, &scan);
  std::vector<std::string> found, unscanned;
  for (const VirusItem& v : manager.GetThreats()) {
    found.push_back(Utf8(v.path));
    m_threats.push_back(v.path);
  }
  for (const UnscannedItem& u : manager.GetUnscanned()) unscanned.push_back(Utf8(u.path));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, threats);
  EXPECT_EQ(unscanned, std::vector<std::string>());

  Recorder fix;
  manager.FixAll(1, &fix);
  for (const VirusItem& v : manager.GetThreats()) {
    SCOPED_TRACE(Utf8(v.path));
    EXPECT_EQ(v.fixed, 1);
    std::vector<scantest::QuarantineEntry> kept = scantest::QuarantineEntriesFor(v.path);
    ASSERT_EQ(kept.size(), 1u);
    std::string copy;
    ASSERT_TRUE(scantest::ReadQuarantineCopy(kept[0].data, copy));
    EXPECT_EQ(copy, scantest::kEquationRtf);
  }
  for (const Entry& e : kEntries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(exact::UnixBytes(unixDir + e.name), e.threat ? "(missing)" : harmless);
    if (!e.threat) {
      std::string path = folder + e.name;
      std::replace(path.begin(), path.end(), '/', '\\');
      EXPECT_TRUE(scantest::QuarantineEntriesFor(platform::Utf8ToWide(path.c_str())).empty());
    }
  }
  std::vector<std::string> left = exact::UnixNamesWith(unixDir, "");
  for (const char* inner : {"资料", "资料."})
    for (const std::string& name : exact::UnixNamesWith(unixDir + inner, ""))
      if (name != "." && name != "..") left.push_back(std::string(inner) + "/" + name);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, std::vector<std::string>(std::begin(scantest::kOddFolderLeft), std::end(scantest::kOddFolderLeft)));
  const std::string log = scantest::FlushedLog().substr(logBefore.size());
  EXPECT_EQ(log.find("\nbreak.docm"), std::string::npos) << "a name starts a line";
  EXPECT_EQ(scantest::LogLinesWith(log, "\\x0Abreak.docm").size(), 4u) << log;
  EXPECT_EQ(std::system(("rm -rf '" + unixDir + "'*").c_str()), 0);
}

// Two names in GBK bytes (as unzip leaves an archive made on Chinese
// Windows), "报表.doc" holding the threat and "资料.doc" harmless: Wine shows
// both as "����.doc" and opens whichever it meets first under that name;
// and a threat named "d\\x.doc" beside a folder "d" holding a harmless
// "x.doc", which the name's path reaches. Neither threat is answered
// clean nor fixed: each name that no path spells is left unscanned as a
// file that cannot be read, and everything keeps its bytes.
TEST_F(FixRunTest, NamesThatNoPathSpellsAreNeitherAnsweredCleanNorFixed) {
  namespace exact = sifter::testing::exactnames;
  TempFolder dir("gbk");
  const std::string unixDir = scantest::UnixPath(dir.Path()) + "/";
  const std::string threat = unixDir + "\xB1\xA8\xB1\xED.doc", harmless = unixDir + "\xD7\xCA\xC1\xCF.doc";
  const std::string letter = "a harmless letter beside it, long enough to be read";
  ASSERT_TRUE(exact::PutUnix(threat, scantest::kEquationRtf));
  ASSERT_TRUE(exact::PutUnix(harmless, letter));
  const std::string slashed = unixDir + "d\\x.doc", inFolder = unixDir + "d/x.doc";
  ASSERT_TRUE(exact::PutUnix(slashed, scantest::kEquationRtf));
  ASSERT_TRUE(exact::PutUnix(inFolder, letter));
  CScanManager manager;
  Recorder scan;
  manager.AddUserPath(dir.Path());
  manager.Scan(1, &scan);
  EXPECT_TRUE(manager.GetThreats().empty());
  std::vector<std::string> paths;
  for (const UnscannedItem& u : manager.GetUnscanned()) {
    paths.push_back(Utf8(u.path));
    EXPECT_EQ(int(u.reason), int(kUnscannedUnreadable));
    EXPECT_FALSE(u.folder);
  }
  std::sort(paths.begin(), paths.end());
  const std::string shown = Utf8(dir.Path()) + "\\\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.doc";
  EXPECT_EQ(paths, (std::vector<std::string>{Utf8(dir.Path()) + "\\d\\x.doc", shown, shown}));
  Recorder fix;
  manager.FixAll(1, &fix);
  EXPECT_EQ(exact::UnixBytes(threat), scantest::kEquationRtf);
  EXPECT_EQ(exact::UnixBytes(harmless), letter);
  EXPECT_EQ(exact::UnixBytes(slashed), scantest::kEquationRtf);
  EXPECT_EQ(exact::UnixBytes(inFolder), letter);
  EXPECT_EQ(exact::UnixNamesWith(unixDir, "").size(), 6u) << "a new file appeared";
}

TEST_F(FixRunTest, WithoutTheQuarantineLibraryTheFixRunsTheSame) {
  TempFolder dir("fixnolib");
  CScanManager manager;
  manager.RecycleLoader().Reset();
  ScanThreats(manager, dir, 2);
  Recorder fix;
  manager.FixAll(1, &fix);
  EXPECT_EQ(FixedIndexes(fix), (std::vector<int>{0, 1}));
  EXPECT_EQ(fix.Count('f'), 1);
  std::string log = scantest::FlushedLog();
  for (const CStringW& p : m_threats) {
    EXPECT_FALSE(scantest::Exists(p));
    EXPECT_TRUE(scantest::QuarantineEntriesFor(p).empty());
    EXPECT_EQ(scantest::LogLinesWith(log, "]quarantine: 1, " + Utf8(p) + ", ").size(), 1u);
  }
}

struct FixControl {
  CScanManager* manager;
  HANDLE reached;
};

TEST_F(FixRunTest, StoppedDuringAPauseEndsWithoutTheFinish) {
  TempFolder dir("fixstop");
  CScanManager manager;
  ScanThreats(manager, dir, 3);
  Recorder fix;
  FixControl control{&manager, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  fix.context = &control;
  fix.onFixed = [](Recorder& r, int index) {
    auto* c = static_cast<FixControl*>(r.context);
    if (index == 0) {
      c->manager->PauseFix();
      SetEvent(c->reached);
    }
  };
  Worker worker(manager, Worker::kFix, 1, &fix);
  ASSERT_EQ(WaitForSingleObject(control.reached, 10000), WAIT_OBJECT_0);
  EXPECT_FALSE(worker.Join(300)) << "paused";
  // Stopped while paused, then resumed: the run sees the flag at its next
  // item (the dialog resumes first; this order leaves no race to the test).
  manager.StopFix();
  manager.ResumeFix();
  ASSERT_TRUE(worker.Join());
  EXPECT_EQ(FixedIndexes(fix), (std::vector<int>{0}));
  EXPECT_EQ(fix.Count('f'), 0);
  std::vector<VirusItem> threats = manager.GetThreats();
  EXPECT_EQ(threats[0].fixed, 1);
  EXPECT_FALSE(scantest::Exists(threats[0].path));
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(threats[i].fixed, 0);
    EXPECT_TRUE(scantest::Exists(threats[i].path));
    EXPECT_TRUE(scantest::QuarantineEntriesFor(threats[i].path).empty());
  }
  CloseHandle(control.reached);
}

TEST_F(FixRunTest, AFileGoneSinceTheScanIsNotMarkedHandled) {
  TempFolder dir("fixgone");
  CScanManager manager;
  ScanThreats(manager, dir, 1);
  ASSERT_TRUE(DeleteFileW(m_threats[0]));
  Recorder fix;
  manager.FixAll(1, &fix);
  EXPECT_EQ(FixedIndexes(fix), (std::vector<int>{0}));
  EXPECT_EQ(FixedFlags(fix), (std::vector<int>{0}));
  EXPECT_EQ(fix.Count('f'), 1);
  EXPECT_EQ(manager.GetThreats()[0].fixed, 0);
  std::string log = scantest::FlushedLog();
  std::string path = Utf8(m_threats[0]);
  EXPECT_EQ(scantest::LogLinesWith(log, "]quarantine: 80070002, " + path + ", " + scantest::kEquationVirus).size(),
            1u);
  EXPECT_TRUE(scantest::LogLinesWith(log, "]fix;" + path).empty()) << "no copy, so no fix";
}

// A threat that the user replaced between the scan and the fix (a new file
// renamed over it, the same file overwritten, another threat put there) is
// not the file the scan judged: no copy of it goes into the quarantine,
// and the engine does not touch it. The next threat is handled as ever.
TEST_F(FixRunTest, AFileChangedSinceTheScanIsNeitherKeptNorFixed) {
  const std::string clean = "{\\rtf1 the report as the user wrote it again}";
  const std::string otherThreat = std::string(scantest::kEquationRtf) + "{\\rtf1 another}";
  struct Row {
    const char* what;
    bool inPlace;  // else renamed over
    const std::string* bytes;
  };
  const Row rows[] = {
      {"a clean file renamed over it", false, &clean},
      {"the same file overwritten with a clean document", true, &clean},
      {"another threat renamed over it", false, &otherThreat},
      {"the same file overwritten with another threat", true, &otherThreat},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TempFolder dir("fixchanged");
    CScanManager manager;
    m_threats.clear();
    ScanThreats(manager, dir, 2);
    if (r.inPlace) {
      platform::FileIdentity before, after;
      bool several = false;
      ASSERT_TRUE(platform::ReadFileIdentity(m_threats[0], before, several));
      ASSERT_TRUE(scantest::PutFile(m_threats[0], *r.bytes));
      ASSERT_TRUE(platform::ReadFileIdentity(m_threats[0], after, several));
      ASSERT_TRUE(before == after) << "not the same file";
    } else {
      ASSERT_TRUE(scantest::PutFile(dir / L"new.rtf", *r.bytes));
      ASSERT_TRUE(MoveFileExW(dir / L"new.rtf", m_threats[0], MOVEFILE_REPLACE_EXISTING));
    }
    Recorder fix;
    manager.FixAll(1, &fix);
    EXPECT_EQ(FixedFlags(fix), (std::vector<int>{kFixChangedSinceScan, kFixDone}));
    EXPECT_EQ(fix.Count('f'), 1);
    EXPECT_EQ(manager.GetThreats()[0].fixed, kFixChangedSinceScan);
    EXPECT_TRUE(scantest::ReadBytes(m_threats[0]) == *r.bytes) << "the engine acted on a file nobody judged";
    EXPECT_FALSE(scantest::Exists(m_threats[1]));
    std::vector<std::string> listed;
    for (const QuarantineItem& item : scantest::ManagerListUnder(dir.Path())) listed.push_back(Utf8(item.originalPath));
    EXPECT_EQ(listed, std::vector<std::string>{Utf8(m_threats[1])}) << "the manager lists the file put there";
    const std::string log = scantest::FlushedLog();
    const std::string path = Utf8(m_threats[0]);
    EXPECT_EQ(scantest::LogLinesWith(log, "]changed since the scan:" + path).size(), 1u);
    EXPECT_TRUE(scantest::LogLinesWith(log, "]fix;" + path).empty());
    for (const CStringW& p : m_threats) scantest::RemoveQuarantineEntries(p);
  }
}

// A fix that did not take the threat away leaves no copy in the quarantine
// (the manager lists only threats that are gone from their place): the
// engine refused it (a link of another user leads to the file), or the
// engine said it cleaned a file that it left as the scan found it (an
// engine of the tests' own). A read-only folder, which stops no one with
// root's permission override, is the program test's.
TEST_F(FixRunTest, AFixThatDidNotTakeTheThreatAwayLeavesNoEntry) {
  const std::string noop = "QUILLON-ANSWER noop: said to be cleaned, left as it was";
  struct Row {
    const char* what;
    const scantest::EngineFolder* engine;
    std::function<void(const TempFolder& dir, const TempFolder& elsewhere, std::unique_ptr<scantest::FolderLink>&)>
        put;
    const char* logged;
  };
  const Row rows[] = {
      {"a link of another user", &scantest::SharedEngine(),
       [](const TempFolder& dir, const TempFolder& elsewhere, std::unique_ptr<scantest::FolderLink>& link) {
         ASSERT_TRUE(scantest::PutFile(elsewhere / L"real.rtf", scantest::kEquationRtf));
         link = std::make_unique<scantest::FolderLink>(dir / L"t.rtf", elsewhere / L"real.rtf");
         ASSERT_TRUE(link->Ok());
         ASSERT_TRUE(link->GiveTo(65534));
       },
       "]fix;"},
      {"a clean said done that changed nothing", &scantest::SharedAnswerEngine(),
       [noop](const TempFolder& dir, const TempFolder&, std::unique_ptr<scantest::FolderLink>&) {
         ASSERT_TRUE(scantest::PutFile(dir / L"t.doc", noop));
       },
       "]fix changed nothing:"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(LoadEngineFor(r.engine->ProgramPath()), 0);
    TempFolder dir("fixleft"), elsewhere("fixleftreal");
    std::unique_ptr<scantest::FolderLink> link;
    r.put(dir, elsewhere, link);
    CScanManager manager;
    Recorder scan;
    manager.AddUserPath(dir.Path());
    manager.Scan(1, &scan);
    const std::vector<VirusItem> threats = manager.GetThreats();
    ASSERT_EQ(threats.size(), 1u);
    const std::string before = scantest::ReadBytes(threats[0].path);
    Recorder fix;
    manager.FixAll(1, &fix);
    EXPECT_EQ(FixedFlags(fix), (std::vector<int>{kFixNotDone}));
    EXPECT_EQ(fix.Count('f'), 1);
    EXPECT_TRUE(scantest::ReadBytes(threats[0].path) == before);
    EXPECT_TRUE(scantest::ManagerListUnder(dir.Path()).empty()) << "the manager lists a threat still in place";
    const std::string log = scantest::FlushedLog();
    const std::string path = Utf8(threats[0].path);
    EXPECT_EQ(scantest::LogLinesWith(log, "]quarantine: 0, " + path).size(), 1u);
    EXPECT_EQ(scantest::LogLinesWith(log, r.logged + path).size(), 1u);
    EXPECT_EQ(scantest::LogLinesWith(log, "]quarantine taken back: 0, " + path).size(), 1u);
    scantest::RemoveQuarantineEntries(threats[0].path);
  }
}

// A clean that took the threat away but could not keep all that the
// document carried (the engine's message says so; here an engine of the
// tests' own): the entry stays, and the outcome says what was lost.
TEST_F(FixRunTest, ACleanThatCouldNotKeepAllKeepsItsEntryAndSaysSo) {
  ASSERT_EQ(LoadEngineFor(scantest::SharedAnswerEngine().ProgramPath()), 0);
  TempFolder dir("fixnotkept");
  CScanManager manager;
  const std::string original = "QUILLON-ANSWER notkept: a document with a note beside its bytes";
  ScanFiles(manager, dir, {{L"n.doc", original}});
  Recorder fix;
  manager.FixAll(1, &fix);
  EXPECT_EQ(FixedFlags(fix), (std::vector<int>{kFixDoneNotAllKept}));
  EXPECT_EQ(manager.GetThreats()[0].fixed, kFixDoneNotAllKept);
  EXPECT_EQ(scantest::ReadBytes(m_threats[0]), "cleaned by the answer engine");
  const std::vector<QuarantineItem> listed = scantest::ManagerListUnder(dir.Path());
  ASSERT_EQ(listed.size(), 1u);
  std::string copy;
  ASSERT_TRUE(scantest::ReadQuarantineCopy(listed[0].data, copy));
  EXPECT_EQ(copy, original);
}

// Stops and pauses that come while an item is in the quarantine: the item
// is finished, nothing after the stop is touched, and a stopped run never
// reports its finish, even when the stop came during its last item.
TEST_F(FixRunTest, StopsAndPausesDuringAnItem) {
  struct Row {
    const char* what;
    int threats;
    int heldItem;
    bool stop;  // else pause
    int quarantined;
    bool finished;
  };
  const Row rows[] = {
      {"stop during the first of two items", 2, 0, true, 1, false},
      {"stop during the last item", 2, 1, true, 2, false},
      {"pause during the last item: nothing is left to wait for", 2, 1, false, 2, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TempFolder dir("fixedge");
    CScanManager manager;
    m_threats.clear();
    ScanThreats(manager, dir, r.threats);
    scantest::HeldRecycle held;
    held.Hold(r.heldItem);
    manager.RecycleLoader().Attach(&held);
    Recorder fix;
    Worker worker(manager, Worker::kFix, 1, &fix);
    ASSERT_TRUE(held.WaitHeld());
    if (r.stop)
      manager.StopFix();
    else
      manager.PauseFix();
    held.Free();
    ASSERT_TRUE(worker.Join());
    manager.RecycleLoader().Reset();
    EXPECT_EQ(held.Calls(), r.quarantined);
    std::vector<int> fixed;
    for (int i = 0; i < r.quarantined; ++i) fixed.push_back(i);
    EXPECT_EQ(FixedIndexes(fix), fixed);
    EXPECT_EQ(fix.Count('f'), r.finished ? 1 : 0);
    std::vector<VirusItem> threats = manager.GetThreats();
    for (int i = 0; i < r.threats; ++i) {
      EXPECT_EQ(threats[size_t(i)].fixed, i < r.quarantined ? 1 : 0) << i;
      EXPECT_EQ(scantest::Exists(threats[size_t(i)].path), i >= r.quarantined) << i;
    }
  }
}

// A quarantine that answers a failure (here: the disk is full) keeps the
// engine away from the file; the run goes on with the next threat.
TEST_F(FixRunTest, AFailedQuarantineLeavesTheFileAsItWas) {
  TempFolder dir("fixnocopy");
  CScanManager manager;
  ScanThreats(manager, dir, 2);
  scantest::HeldRecycle failing;
  failing.answer = [](int index, const WCHAR*) { return index == 0 ? HRESULT_FROM_WIN32(ERROR_DISK_FULL) : S_OK; };
  manager.RecycleLoader().Attach(&failing);
  Recorder fix;
  manager.FixAll(1, &fix);
  manager.RecycleLoader().Reset();
  EXPECT_EQ(FixedIndexes(fix), (std::vector<int>{0, 1}));
  EXPECT_EQ(FixedFlags(fix), (std::vector<int>{0, 1}));
  EXPECT_EQ(fix.Count('f'), 1);
  std::vector<VirusItem> threats = manager.GetThreats();
  EXPECT_EQ(threats[0].fixed, 0);
  EXPECT_EQ(scantest::ReadBytes(threats[0].path), scantest::kEquationRtf) << "the file without a copy is kept";
  EXPECT_EQ(threats[1].fixed, 1);
  EXPECT_FALSE(scantest::Exists(threats[1].path));
  const std::string log = scantest::FlushedLog();
  EXPECT_EQ(scantest::LogLinesWith(log, "]quarantine: 80070070, " + Utf8(threats[0].path)).size(), 1u);
  EXPECT_TRUE(scantest::LogLinesWith(log, "]fix;" + Utf8(threats[0].path)).empty());
  EXPECT_EQ(scantest::LogLinesWith(log, "]fix;" + Utf8(threats[1].path)).size(), 1u);
}

// The engine cannot open a file that another program holds without
// sharing: its answer reports the failure, and the threat is not handled.
TEST_F(FixRunTest, AFixTheEngineCouldNotDoIsNotHandled) {
  TempFolder dir("fixlocked");
  CScanManager manager;
  ScanThreats(manager, dir, 2);
  HANDLE locked = INVALID_HANDLE_VALUE;
  scantest::HeldRecycle locking;
  locking.answer = [&locked](int index, const WCHAR* path) {
    if (index == 0) locked = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    return S_OK;
  };
  manager.RecycleLoader().Attach(&locking);
  Recorder fix;
  manager.FixAll(1, &fix);
  manager.RecycleLoader().Reset();
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  CloseHandle(locked);
  EXPECT_EQ(FixedFlags(fix), (std::vector<int>{0, 1}));
  EXPECT_EQ(fix.Count('f'), 1);
  std::vector<VirusItem> threats = manager.GetThreats();
  EXPECT_EQ(threats[0].fixed, 0);
  EXPECT_EQ(scantest::ReadBytes(threats[0].path), scantest::kEquationRtf);
  EXPECT_EQ(threats[1].fixed, 1);
  const std::string log = scantest::FlushedLog();
  EXPECT_EQ(scantest::LogLinesWith(log, "]fix;" + Utf8(threats[0].path) + " {\"Success\":0,").size(), 1u);
}

TEST_F(FixRunTest, ANewScanBetweenItemsEndsAStoppedRun) {
  // The user stops the run and starts a new scan while the run finishes
  // its item: the run must neither go on with the old list (the new scan
  // cleared the stop flag) nor report the finish or mark the new threats.
  TempFolder dir("fixrescan");
  CScanManager manager;
  ScanThreats(manager, dir, 3);
  CStringW fresh = dir / L"fresh.rtf";
  ASSERT_TRUE(scantest::PutFile(fresh, scantest::kEquationRtf));
  struct Ctx {
    CScanManager* manager;
    const CStringW* fresh;
  } ctx{&manager, &fresh};
  Recorder fix;
  fix.context = &ctx;
  fix.onFixed = [](Recorder& r, int index) {
    auto* c = static_cast<Ctx*>(r.context);
    if (index != 0) return;
    c->manager->StopFix();
    c->manager->Reset();
    c->manager->AddThreat(*c->fresh, L"RTF.Exploit.EquationEditor");
  };
  manager.FixAll(1, &fix);
  EXPECT_EQ(FixedIndexes(fix), (std::vector<int>{0}));
  EXPECT_EQ(fix.Count('f'), 0);
  std::vector<VirusItem> now = manager.GetThreats();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].fixed, 0);
  EXPECT_TRUE(scantest::Exists(fresh));
  EXPECT_TRUE(scantest::Exists(m_threats[1]));
  EXPECT_TRUE(scantest::Exists(m_threats[2]));
}

// A quarantine object of the test's own: records what it is handed, and
// whether the file was still there, and may start a new scan meanwhile.
class FakeRecycle : public IRecycleObject {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Quarantine(LPCWSTR path, LPCWSTR virusName, int mode) override {
    calls.push_back(Utf8(path) + "|" + Utf8(virusName) + "|" + std::to_string(mode) +
                    (scantest::Exists(path) ? "|there" : "|gone"));
    if (rescan && calls.size() == 2) {
      rescan->Reset();
      rescan->AddThreat(L"C:\\elsewhere\\new.doc", L"New.Threat");
    }
    return HRESULT(0xabc);
  }
  std::vector<std::string> calls;
  CScanManager* rescan = nullptr;
};

TEST_F(FixRunTest, TheQuarantineObjectGetsPathNameAndModeTwoBeforeTheFix) {
  TempFolder dir("fixfake");
  CScanManager manager;
  ScanThreats(manager, dir, 2);
  FakeRecycle fake;
  manager.RecycleLoader().Attach(&fake);
  Recorder fix;
  manager.FixAll(1, &fix);
  manager.RecycleLoader().Reset();
  std::string name = scantest::kEquationVirus;
  EXPECT_EQ(fake.calls, (std::vector<std::string>{Utf8(m_threats[0]) + "|" + name + "|2|there",
                                                  Utf8(m_threats[1]) + "|" + name + "|2|there"}));
  std::string log = scantest::FlushedLog();
  EXPECT_EQ(scantest::LogLinesWith(log, "]quarantine: abc, " + Utf8(m_threats[1])).size(), 1u);
}

TEST_F(FixRunTest, ANewScanDuringAnItemGetsNoReportOfIt) {
  TempFolder dir("fixinflight");
  CScanManager manager;
  ScanThreats(manager, dir, 3);
  FakeRecycle fake;
  fake.rescan = &manager;
  manager.RecycleLoader().Attach(&fake);
  Recorder fix;
  manager.FixAll(1, &fix);
  manager.RecycleLoader().Reset();
  EXPECT_EQ(FixedIndexes(fix), (std::vector<int>{0})) << "item 1 was in flight when the new scan began";
  EXPECT_EQ(fix.Count('f'), 0);
  std::vector<VirusItem> now = manager.GetThreats();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].fixed, 0);
  EXPECT_TRUE(scantest::Exists(m_threats[2]));
}

// The program begins to end (its close, a signal) while an item's
// quarantine is under way: the quarantine finishes, the engine is kept away
// from the file, the run stops before its next item and no item begins
// afterwards. The end is for good, so it happens in a run of its own.
TEST_F(FixRunTest, TheProgramsEndStopsTheRunBeforeTheEngineFix) {
  if (!scantest::InTestRunOfAParent()) {
    SetEnvironmentVariableW(scantest::kTestRunSwitch, L"1");
    const int code = scantest::RunChild(L"--gtest_filter=FixRunTest.TheProgramsEndStopsTheRunBeforeTheEngineFix");
    SetEnvironmentVariableW(scantest::kTestRunSwitch, nullptr);
    EXPECT_EQ(code, 0) << "the run in which the program ends failed (its output is above)";
    return;
  }
  TempFolder dir("fixending");
  CScanManager manager;
  ScanThreats(manager, dir, 2);
  scantest::HeldRecycle held;
  held.Hold(0);
  manager.RecycleLoader().Attach(&held);
  Recorder fix;
  Worker worker(manager, Worker::kFix, 1, &fix);
  ASSERT_TRUE(held.WaitHeld());
  EXPECT_FALSE(StopFixItems(300)) << "the end did not wait for the item in hand";
  held.Free();
  ASSERT_TRUE(worker.Join());
  EXPECT_TRUE(StopFixItems(0));
  EXPECT_EQ(held.Calls(), 1);
  EXPECT_EQ(FixedFlags(fix), (std::vector<int>{0}));
  EXPECT_EQ(fix.Count('f'), 0);
  std::vector<VirusItem> threats = manager.GetThreats();
  for (const VirusItem& t : threats) EXPECT_EQ(scantest::ReadBytes(t.path), scantest::kEquationRtf) << Utf8(t.path);
  EXPECT_TRUE(scantest::LogLinesWith(scantest::FlushedLog(), "]fix;").empty()) << "the engine was asked to fix";
  // No run begins an item any more.
  Recorder again;
  manager.FixAll(1, &again);
  EXPECT_EQ(held.Calls(), 1);
  EXPECT_EQ(again.Count('x'), 0);
  manager.RecycleLoader().Reset();
}

}  // namespace
