#include "scanner/logwriter.h"

#include <winternl.h>

#include "scanner/apppath.h"

using platform::CStringA;
using platform::CStringW;

CLogWriter g_logWriter;

CLogWriter::CLogWriter() {
  InitializeCriticalSection(&m_cs);
  InitializeCriticalSection(&m_finishCs);
}

CLogWriter::~CLogWriter() {
  if (RtlDllShutdownInProgress()) return;
  Stop();
  EnterCriticalSection(&m_cs);
  m_gate = nullptr;  // not closed: outside processes may still hold it
  m_queue.clear();
  LeaveCriticalSection(&m_cs);
}

CStringW CLogWriter::GateEventName(DWORD processId) {
  CStringW name;
  name.Format(L"Global\\3C7A1E95-58D2-4b6f-9A04-E1D3B2C4F687-%d", int(processId));
  return name;
}

int CLogWriter::Init(const WCHAR* path) {
  if (m_thread) return 1;
  m_path = path;
  Rotate();
  // A null access list: any process may set or reset the gate.
  SECURITY_DESCRIPTOR sd;
  InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);
  SECURITY_ATTRIBUTES sa = {sizeof(sa), &sd, FALSE};
  HANDLE gate = CreateEventW(&sa, TRUE, TRUE, GateEventName(GetCurrentProcessId()));
  HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EnterCriticalSection(&m_cs);
  m_gate = gate;
  m_wake = wake;
  LeaveCriticalSection(&m_cs);
  if (!gate || !wake) return 0;
  m_quit = 0;
  m_thread = CreateThread(nullptr, 0, WriterThread, this, 0, nullptr);
  return m_thread ? 1 : 0;
}

ULONGLONG CLogWriter::GetFileSize(const WCHAR* path) {
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER size;
  ULONGLONG n = GetFileSizeEx(h, &size) ? ULONGLONG(size.QuadPart) : 0;
  CloseHandle(h);
  return n;
}

BOOL CLogWriter::ReplaceFile(const WCHAR* from, const WCHAR* to) {
  return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING);
}

int CLogWriter::Rotate() {
  if (GetFileSize(m_path) < kRotateSize) return 1;
  CStringW older = m_path + L"0";
  SetFileAttributesW(older, FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(older);
  SetFileAttributesW(m_path, FILE_ATTRIBUTE_NORMAL);
  ReplaceFile(m_path, older);
  return 1;
}

void CLogWriter::Stop() {
  if (!m_thread) return;
  InterlockedExchange(&m_quit, 1);
  EnterCriticalSection(&m_cs);
  if (m_wake) SetEvent(m_wake);
  LeaveCriticalSection(&m_cs);
  WaitForSingleObject(m_thread, INFINITE);
  // The writer may have taken its last look at the queue just before a
  // line came and then seen the quit flag: what is still queued (or held
  // while the file could not be opened) is written here, now that the
  // writer has gone.
  Drain();
  EnterCriticalSection(&m_cs);
  if (m_wake) CloseHandle(m_wake);
  m_wake = nullptr;
  LeaveCriticalSection(&m_cs);
  CloseHandle(m_thread);
  m_thread = nullptr;
}

void CLogWriter::Finish(const char* message) {
  EnterCriticalSection(&m_finishCs);
  if (!m_finished) {
    const platform::FormatArg args[] = {platform::FormatArg(message ? message : ""), platform::FormatArg()};
    Append("%s", args, 1, true);
    Stop();
    m_finished = true;
  }
  LeaveCriticalSection(&m_finishCs);
}

int CLogWriter::PrintList(const char* format, const platform::FormatArg* args, int count) {
  return Append(format, args, count, false);
}

int CLogWriter::Append(const char* format, const platform::FormatArg* args, int count, bool last) {
  HANDLE gate = m_gate;
  if (!gate || WaitForSingleObject(gate, 0) != WAIT_OBJECT_0) return 0;
  CStringA message;
  message.FormatList(format ? format : "", args, count);
  int result = message.GetLength();
  if (result > kMaxMessage) {
    message = message.Left(kMaxMessage);
    result = -1;
  }
  SYSTEMTIME t;
  GetLocalTime(&t);
  std::list<CStringA> line(1);
  line.front().Format("%d-%d-%d %02d:%02d:%02d %03d [%d]", int(t.wYear), int(t.wMonth), int(t.wDay), int(t.wHour),
                      int(t.wMinute), int(t.wSecond), int(t.wMilliseconds), int(GetCurrentThreadId()));
  line.front() += message;
  EnterCriticalSection(&m_cs);
  if (m_gate && !m_closed) {
    m_queue.splice(m_queue.end(), line);
    if (m_wake) SetEvent(m_wake);
    m_closed = last;
  }
  LeaveCriticalSection(&m_cs);
  return result;
}

DWORD WINAPI CLogWriter::WriterThread(void* self) {
  CLogWriter* w = static_cast<CLogWriter*>(self);
  for (;;) {
    if (WaitForSingleObject(w->m_wake, INFINITE) != WAIT_OBJECT_0) return 1;
    w->Drain();
    if (w->m_quit) return 0;
  }
}

void CLogWriter::Drain() {
  for (;;) {
    std::list<CStringA> batch;
    EnterCriticalSection(&m_cs);
    batch.swap(m_queue);
    ResetEvent(m_wake);
    LeaveCriticalSection(&m_cs);
    if (batch.empty() && m_held.empty()) return;
    m_held.splice(m_held.end(), batch);
    if (!WriteHeld()) {
      // The file cannot be written now: keep the lines in order for the
      // next wake (the next line logged, or Stop) rather than retrying in
      // a loop; hold a bounded number, dropping the oldest.
      while (m_held.size() > kMaxHeldLines) m_held.pop_front();
      return;
    }
  }
}

bool CLogWriter::WriteHeld() {
  HANDLE file = CreateFileW(m_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  while (!m_held.empty()) {
    CStringA& line = m_held.front();
    line += "\r\n";
    DWORD put = 0;
    if (!WriteFile(file, line.GetString(), DWORD(line.GetLength()), &put, nullptr) ||
        put != DWORD(line.GetLength())) {
      // Taken back off so that the retry does not end the line twice; a
      // partly written line is written again whole.
      line = line.Left(line.GetLength() - 2);
      ok = false;
      break;
    }
    m_held.pop_front();
  }
  CloseHandle(file);
  return ok;
}

void InitLogFile() {
  CStringW path = GetFolderOfPath(GetModuleFilePath(nullptr));
  if (path.IsEmpty()) return;
  path += L"quillon.log";
  g_logWriter.Init(path);
}

void StopLogFile() { g_logWriter.Stop(); }
