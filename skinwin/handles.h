// Object handles: window objects refer to each other by a positive integer
// rather than by pointer, and radio boxes keep named groups. One table per
// process, guarded by one critical section. Part of skinwin/skinwin.h.
#pragma once

#include <windows.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"

class CLqWindow;

class LqWindowHandleTable {
 public:
  static LqWindowHandleTable& Instance();

  // A new handle for the object: 1, 2, ... never reused while the process
  // runs; 0 (nothing stored) for a null object.
  int Register(CLqWindow* object);
  // The object, or null for 0 and for handles no longer registered. The
  // table does not keep the object alive after it answered.
  CLqWindow* Lookup(int handle);
  BOOL Unregister(int handle);

  // Groups are made on first mention; a group keeps its members in order.
  BOOL AddToGroup(CLqWindow* object, const char* group);
  void RemoveFromGroup(CLqWindow* object, const char* group);
  // The first checked member (state bit 4).
  BOOL FindCheckedInGroup(const char* group, CLqWindow** found);
  // Checks the object; every other checked member is unchecked and asks to
  // be redrawn; previous (when given) receives the last one so unchecked,
  // or null. The members' own calls run under the table's lock.
  void CheckInGroup(CLqWindow* object, const char* group, CLqWindow** previous);

 private:
  LqWindowHandleTable() = default;

  platform::CCriticalSection m_lock;  // LqWindowHandleTableLock
  std::unordered_map<int, CLqWindow*> m_objects;
  std::unordered_map<std::string, std::vector<CLqWindow*>> m_groups;
  int m_counter = 0;
};
