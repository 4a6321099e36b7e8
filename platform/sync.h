// A Win32 critical section and its scope lock. Part of platform/platform.h.
#pragma once

#include <windows.h>

namespace platform {

// Ties a CRITICAL_SECTION's lifetime to an object and pairs it with a scope lock that enters on
// construction and leaves on destruction, so an early return or an exception still unlocks.
class CCriticalSection {
 public:
  CCriticalSection() { InitializeCriticalSection(&m_cs); }
  ~CCriticalSection() { DeleteCriticalSection(&m_cs); }
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;
  void Lock() { EnterCriticalSection(&m_cs); }
  void Unlock() { LeaveCriticalSection(&m_cs); }

 private:
  CRITICAL_SECTION m_cs;
};

class CCritSecLock {
 public:
  explicit CCritSecLock(CCriticalSection& cs) : m_cs(cs) { m_cs.Lock(); }
  ~CCritSecLock() { m_cs.Unlock(); }
  CCritSecLock(const CCritSecLock&) = delete;
  CCritSecLock& operator=(const CCritSecLock&) = delete;

 private:
  // Held by reference: the section has to outlive the lock.
  CCriticalSection& m_cs;
};

}  // namespace platform
