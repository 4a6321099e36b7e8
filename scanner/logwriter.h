// The program's log: any thread formats a line with LogPrintf, one writer
// thread appends the queued lines to the file in batches. Lines are made
// only while the named gate event is signalled, so another process can
// switch logging off and on.
//
// Each line: "<year>-<month>-<day> hh:mm:ss mmm [<thread id>]" directly
// followed by the message and "\r\n". Paths in messages are narrowed to the
// ANSI code page by the caller; engine answers stay UTF-8.
#pragma once

#include <windows.h>

#include <list>

#include "platform/platform.h"

class CLogWriter {
 public:
  static constexpr int kMaxMessage = 2047;  // bytes of a message kept
  static constexpr ULONGLONG kRotateSize = 0x80000;
  // Lines held while the file cannot be opened; the oldest go first.
  static constexpr size_t kMaxHeldLines = 20000;

  CLogWriter();
  // Stops the writer (every queued line is written) unless the process is
  // already being torn down: under Winelib static objects are destroyed
  // only after every other thread has ended, when no file can be written
  // any more; the start-up code stops the log itself (StopLogFile).
  ~CLogWriter();
  CLogWriter(const CLogWriter&) = delete;
  CLogWriter& operator=(const CLogWriter&) = delete;

  // 1 when the gate and wake events and the writer thread exist, else 0.
  // Rotates the old log first.
  int Init(const WCHAR* path);
  // A log of kRotateSize bytes or more becomes path + "0" (an older copy
  // there is deleted). Failures are ignored; answers 1.
  int Rotate();
  // Writes every line queued so far, then ends the writer thread. Lines
  // logged afterwards are dropped.
  void Stop();
  // Logs the message as the log's last line (while the gate is on), then
  // Stop: lines that any thread logs afterwards are dropped, so none comes
  // after it. Only the first call does so; a later one, from any thread,
  // returns once the first has written the log.
  void Finish(const char* message);

  // LogPrintf for this writer: the length of the message, -1 when it was
  // cut at kMaxMessage bytes, 0 when the gate is off (nothing logged).
  template <class... A>
  int Printf(const char* format, const A&... args) {
    const platform::FormatArg list[] = {platform::FormatArg(args)..., platform::FormatArg()};
    return PrintList(format, list, int(sizeof...(A)));
  }
  int PrintList(const char* format, const platform::FormatArg* args, int count);

  // "Global\3C7A1E95-58D2-4b6f-9A04-E1D3B2C4F687-<process id>".
  static platform::CStringW GateEventName(DWORD processId);
  // Size of a file opened for reading with read and write sharing; 0 when
  // it is missing or unreadable.
  static ULONGLONG GetFileSize(const WCHAR* path);
  static BOOL ReplaceFile(const WCHAR* from, const WCHAR* to);

 private:
  static DWORD WINAPI WriterThread(void* self);
  // Queues a formatted line unless the gate is off or the log finished;
  // with last, no later line is queued.
  int Append(const char* format, const platform::FormatArg* args, int count, bool last);
  void Drain();
  bool WriteHeld();

  volatile LONG m_quit = 0;
  HANDLE m_gate = nullptr;
  HANDLE m_wake = nullptr;
  HANDLE m_thread = nullptr;
  platform::CStringW m_path;
  // Never deleted: a late LogPrintf of another static object's destructor
  // still finds it valid and sees the gate gone.
  CRITICAL_SECTION m_cs;
  std::list<platform::CStringA> m_queue;  // guarded by m_cs
  bool m_closed = false;                  // guarded by m_cs: the last line is queued
  std::list<platform::CStringA> m_held;   // the writer thread's own, then Stop's
  // Held for the whole of Finish; never deleted either.
  CRITICAL_SECTION m_finishCs;
  bool m_finished = false;
};

// The program's one log, constructed before wWinMain runs.
extern CLogWriter g_logWriter;

template <class... A>
int LogPrintf(const char* format, const A&... args) {
  return g_logWriter.Printf(format, args...);
}

// Starts g_logWriter on "quillon.log" in the program's folder.
void InitLogFile();
// Writes what is queued and ends the writer: called by the start-up code
// before wWinMain returns (see ~CLogWriter).
void StopLogFile();
