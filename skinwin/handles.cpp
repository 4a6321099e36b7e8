/*
 * Maps integer handles to window objects and group names to their members, with m_lock held during
 * each access. The tables hold plain pointers and delete nothing, so an object must be
 * unregistered and removed from its groups before it is destroyed.
 */
#include "skinwin/handles.h"

#include <climits>

#include "skinwin/object.h"

using platform::CCritSecLock;

LqWindowHandleTable& LqWindowHandleTable::Instance() {
  static LqWindowHandleTable* table = new LqWindowHandleTable;
  return *table;
}

// 0 stands for no handle. An object registered twice gets two handles, each needing its own
// Unregister.
int LqWindowHandleTable::Register(CLqWindow* object) {
  if (!object) return 0;
  CCritSecLock lock(m_lock);
  // Handles are never reused; after the last one there are none to give.
  if (m_counter == INT_MAX) return 0;
  m_objects[++m_counter] = object;
  return m_counter;
}

CLqWindow* LqWindowHandleTable::Lookup(int handle) {
  CCritSecLock lock(m_lock);
  auto it = m_objects.find(handle);
  return it == m_objects.end() ? nullptr : it->second;
}

BOOL LqWindowHandleTable::Unregister(int handle) {
  CCritSecLock lock(m_lock);
  return m_objects.erase(handle) != 0;
}

BOOL LqWindowHandleTable::AddToGroup(CLqWindow* object, const char* group) {
  if (!object || !group) return FALSE;
  CCritSecLock lock(m_lock);
  m_groups[group].push_back(object);
  return TRUE;
}

void LqWindowHandleTable::RemoveFromGroup(CLqWindow* object, const char* group) {
  if (!group) return;
  CCritSecLock lock(m_lock);
  auto& members = m_groups[group];
  // An object added twice is listed twice, so the loop goes on after a hit.
  for (auto it = members.begin(); it != members.end();) {
    if (*it == object) it = members.erase(it);
    else ++it;
  }
}

BOOL LqWindowHandleTable::FindCheckedInGroup(const char* group, CLqWindow** found) {
  if (found) *found = nullptr;
  if (!group) return FALSE;
  CCritSecLock lock(m_lock);
  for (CLqWindow* member : m_groups[group]) {
    if (member->GetState() & LqStateChecked) {
      if (found) *found = member;
      return TRUE;
    }
  }
  return FALSE;
}

// Reports the last member it unchecked: with B checked among A, B and C, checking C clears B and
// gives previous = B. A null object clears the whole group. Redraws are requested for the members
// unchecked here, not for the object.
void LqWindowHandleTable::CheckInGroup(CLqWindow* object, const char* group, CLqWindow** previous) {
  if (previous) *previous = nullptr;
  if (!group) return;
  CCritSecLock lock(m_lock);
  if (object) object->ModifyState(LqStateChecked, 0);
  // A copy: the redraw requests below may reach code that changes groups.
  std::vector<CLqWindow*> members = m_groups[group];
  CLqWindow* last = nullptr;
  for (CLqWindow* member : members) {
    if (member == object || !(member->GetState() & LqStateChecked)) continue;
    member->ModifyState(0, LqStateChecked);
    member->NotifyInvalidate();
    last = member;
  }
  if (previous) *previous = last;
}
