// The scan manager: walks every fixed and RAM drive (full scan) or the
// paths the user picked (custom scan) on the scan thread, hands every entry
// to the engine, keeps the threats found, quarantines and fixes them on the
// fix thread, and reports to the main dialog through IZScanStatusCallback.
//
// Threads: Scan runs on the scan thread and FixAll on the fix thread; the
// rest is called from the UI thread. The state the workers use is shared
// between the manager and every running worker, so a worker that is still
// inside an engine call when the manager is destroyed touches only that
// state: destruction resets both run events (the worker parks at its next
// wait until the process ends) and waits for a callback that is running to
// return; no callback starts afterwards. While it waits it lets messages
// sent to the UI thread through, so a callback may SendMessage to the
// dialog's windows. Scan and FixAll take their share of the state on
// entry; a worker that may start after the manager is gone takes its share
// on the UI thread beforehand (ShareWithWorker).
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "scanner/recycle.h"

// Called on the worker thread that does the work, never on the UI thread.
class IZScanStatusCallback {
 public:
  // After every entry handed to the engine; reserved is always 0.
  virtual void OnFileScanned(platform::CStringW path, int foundCount, int reserved) = 0;
  // For every threat, right after it was recorded.
  virtual void OnThreatFound(platform::CStringW path, platform::CStringW virusName) = 0;
  // After every item of a fix run; fixed is a FixOutcome.
  virtual void OnThreatFixed(platform::CStringW path, int index, int fixed) = 0;
  // Once, after the last item of a fix run that was not stopped (also not
  // while its last item was worked on).
  virtual void OnFixFinished() = 0;

 protected:
  ~IZScanStatusCallback() = default;
};

// Whether a path lies on a drive ("C:\...") or a network share
// ("\\host\share..."), what a scan covers. Paths of the Win32 file and
// device namespaces ("\\?\...", "\\.\...") are neither: under Wine
// "\\?\unix\" is the host's whole file system.
BOOL IsPathOnDriveOrShare(const WCHAR* path);

// What a fix run did with one threat.
enum FixOutcome : int {
  // Nothing that lasts: its quarantine or the engine's fix failed, or the
  // fix changed nothing; the file is as it was (or as the engine left it),
  // and no copy of it stays in the quarantine.
  kFixNotDone = 0,
  // Quarantined, then deleted or cleaned by the engine.
  kFixDone = 1,
  // The file at the name is not the one the scan judged (another file
  // there, or other bytes): neither kept nor fixed.
  kFixChangedSinceScan = 2,
  // Quarantined and cleaned, but the clean could not keep all that the
  // document carries besides its bytes (extended attributes, alternate data
  // streams).
  kFixDoneNotAllKept = 3,
};

struct VirusItem {
  platform::CStringW path;
  platform::CStringW virusName;
  int fixed = 0;  // a FixOutcome once the fix run has handled the item
  // What the file held when the engine had called it a threat, read by the
  // program through the name right after the engine's answer; unknown
  // when it could not be read then.
  bool judgedKnown = false;
  platform::FileMark judged;
};

// Why a file handed to the engine got no verdict, as far as the program
// can tell by opening it itself after the engine's answer.
enum UnscannedReason : int {
  kUnscannedInUse,        // another program holds it without sharing it
  kUnscannedNoAccess,     // the user may not read it
  kUnscannedGone,         // it is no longer there
  kUnscannedUnreadable,   // it cannot be opened for another reason
  kUnscannedNotFinished,  // it opens: the engine could not finish its scan
  kUnscannedNoRules,      // the rule file of its kind is missing (the
                          // engine says so): the installation is damaged
  kUnscannedEncrypted,    // encrypted with a password the engine does not
                          // know (the engine says so): nothing of it was read
};

// A file that the engine answered without a verdict: it was not read, or
// not read through, so it is not known to be clean. Also a folder whose
// entries could not be listed (folder set): nothing in it was scanned.
struct UnscannedItem {
  platform::CStringW path;
  UnscannedReason reason = kUnscannedUnreadable;
  bool folder = false;
};

class CScanCore;

class CScanManager {
 public:
  // Loads the quarantine library at once.
  CScanManager();
  ~CScanManager();
  CScanManager(const CScanManager&) = delete;
  CScanManager& operator=(const CScanManager&) = delete;

  // Reset, then BindEngine (LoadEngine; its result is ignored). Answers 0.
  int Init();
  int BindEngine();
  // Forgets the flags, the count, the threats, the files not scanned, the
  // drive roots and the current path; the user paths stay.
  void Reset();

  // The scan thread's work. Types 1 and 2 walk the user paths (those on a
  // drive or a share), any other type the drives. A file or folder reached
  // under several names is walked and scanned once, under the first name
  // met; a user's shell folder (Desktop, Documents, ...) that the walk meets
  // through an alias, under the shell folder's own name. Without a
  // callback nothing is done.
  void Scan(int scanType, IZScanStatusCallback* callback);
  // The fix thread's work: for every threat in the order found, quarantine
  // (mode 2) of the file only while it is the one the scan judged (same
  // identity and bytes), engine fix (only when the quarantine did not
  // fail), the quarantine's entry taken back when the fix did not take the
  // threat away, the item's outcome, OnThreatFixed; OnFixFinished when not
  // stopped. A run ends as stopped also when a new scan's Reset came in
  // between: it never works on threats of a later scan. Each item is a fix
  // item of fixitems.h, so the program does not end while one is in hand;
  // once the program is ending the run stops before its next item, and
  // before the engine's fix of an item whose quarantine was under way.
  void FixAll(int scanType, IZScanStatusCallback* callback);

  // The state a worker thread works on, shared before the thread starts:
  // its Scan and FixAll are the manager's, and stay safe to call when the
  // manager has been destroyed meanwhile (they then do nothing visible).
  class CWorkerShare {
   public:
    void Scan(int scanType, IZScanStatusCallback* callback);
    void FixAll(int scanType, IZScanStatusCallback* callback);

   private:
    friend class CScanManager;
    std::shared_ptr<CScanCore> m_core;
  };
  CWorkerShare ShareWithWorker() const;

  void CancelScan();
  void StopFix();
  void PauseScan();
  void ResumeScan();
  void PauseFix();
  void ResumeFix();

  // For custom scans: filled by the main dialog before the scan starts.
  void ClearUserPaths();
  void AddUserPath(const WCHAR* path);

  platform::CStringW GetCurrentPath();
  // foundCount and a copy of the path -> detection name map, consistent
  // with each other.
  void GetFoundItems(int& foundCount, std::map<platform::CStringW, platform::CStringW>& items);
  // A copy of the threats in the order found.
  std::vector<VirusItem> GetThreats();
  // A copy of the files of the last scan that the engine answered without
  // a verdict, in the order met.
  std::vector<UnscannedItem> GetUnscanned();
  // The drive roots of the last full scan ("C:" form).
  std::vector<platform::CStringW> GetDriveRoots();

  // Scans one entry and records a threat: 0 when the answer was read, 1
  // when it was unreadable or unsuccessful. Then the entry is recorded
  // among the files not scanned, and logged with the engine's message.
  int ScanFile(const WCHAR* path);
  // Asks the engine to fix one file: 0 when its answer says the threat was
  // taken away (ReadFixOutcome), 1 otherwise.
  int FixFile(const WCHAR* path);
  // Records a threat with what its file holds now (VirusItem::judged).
  void AddThreat(const WCHAR* path, const WCHAR* virusName);
  // 0 for every path: no path is left out of a scan.
  int IsExcluded(const WCHAR* path);

  CRecycleLoader& RecycleLoader();
  // The drive type query of full scans (GetDriveTypeW); tests stand in
  // their own so that a full scan walks only folders of their making.
  void SetDriveTypeQuery(UINT(WINAPI* query)(LPCWSTR root));

 private:
  std::shared_ptr<CScanCore> m_core;
};
