// The object handle table: issue order, lookups after destruction, named
// groups with their check rule, and use from two threads at once.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "sifter/tests/win32/gtest_win32.h"
#include "skinwin/tests/test_support.h"

using skintest::Host;
using skintest::Probe;

namespace {

// Exercises the shared table that numbers objects when they are created and forgets them when they
// are destroyed. The tests create Probe objects, look their handles up again, and watch which
// group member loses its check when another gains it. As the table outlives each test, issued
// handles are compared with one another instead of with fixed numbers, and the group is emptied at
// the end.
TEST(HandleTable, IssuedInOrderAndNeverReused) {
  auto& table = LqWindowHandleTable::Instance();
  auto first = std::make_unique<Probe>();
  auto second = std::make_unique<Probe>();
  int h1 = first->GetHandle(), h2 = second->GetHandle();
  EXPECT_GT(h1, 0);
  EXPECT_EQ(h2, h1 + 1);
  EXPECT_EQ(table.Lookup(h1), first.get());
  first.reset();
  EXPECT_EQ(table.Lookup(h1), nullptr);
  EXPECT_FALSE(table.Unregister(h1));
  auto third = std::make_unique<Probe>();
  EXPECT_EQ(third->GetHandle(), h2 + 1);
  EXPECT_EQ(table.Lookup(h2), second.get());
  EXPECT_EQ(table.Lookup(0), nullptr);
  EXPECT_EQ(table.Lookup(-1), nullptr);
  EXPECT_EQ(table.Register(nullptr), 0);
}

TEST(HandleTable, GroupsOfRadioBoxes) {
  auto& table = LqWindowHandleTable::Instance();
  Host host;
  // Declared after the host, so the probes are destroyed while their container still exists.
  Probe a, b, c;
  for (Probe* p : {&a, &b, &c}) {
    p->SetContainer(host.container);
    ASSERT_TRUE(table.AddToGroup(p, "scan_kind"));
  }
  EXPECT_FALSE(table.AddToGroup(nullptr, "scan_kind"));
  // Starts out non-null to show that a failed search clears the result.
  CLqWindow* found = &a;
  EXPECT_FALSE(table.FindCheckedInGroup("scan_kind", &found));
  EXPECT_EQ(found, nullptr);

  b.ModifyState(LqStateChecked, 0);
  EXPECT_TRUE(table.FindCheckedInGroup("scan_kind", &found));
  EXPECT_EQ(found, &b);

  CLqWindow* previous = nullptr;
  table.CheckInGroup(&a, "scan_kind", &previous);
  EXPECT_EQ(previous, &b);
  EXPECT_TRUE(a.IsChecked());
  EXPECT_FALSE(b.IsChecked());
  EXPECT_FALSE(c.IsChecked());
  // The member that lost the bit asked to be redrawn, and only it.
  ASSERT_EQ(host.container.got.size(), 1u);
  EXPECT_EQ(host.container.got[0].code, UINT(LqNotifyInvalidate));
  EXPECT_EQ(host.container.got[0].first, b.GetHandle());
  EXPECT_TRUE(table.FindCheckedInGroup("scan_kind", &found));
  EXPECT_EQ(found, &a);

  // Checking the checked one again unchecks nobody.
  host.container.got.clear();
  table.CheckInGroup(&a, "scan_kind", &previous);
  EXPECT_EQ(previous, nullptr);
  EXPECT_TRUE(host.container.got.empty());

  // Groups are separate, and names compare exactly.
  EXPECT_FALSE(table.FindCheckedInGroup("Scan_kind", &found));
  // The object keeps its checked bit but no longer counts, because only members are searched.
  table.RemoveFromGroup(&a, "scan_kind");
  EXPECT_FALSE(table.FindCheckedInGroup("scan_kind", &found));
  // Removing takes every entry of the object.
  table.AddToGroup(&c, "scan_kind");
  c.ModifyState(LqStateChecked, 0);
  table.RemoveFromGroup(&c, "scan_kind");
  EXPECT_FALSE(table.FindCheckedInGroup("scan_kind", &found));
  table.RemoveFromGroup(&b, "scan_kind");
}

// Each thread fills its own instance, so no lock is needed as long as the other's is read only
// after that thread has ended.
struct ThreadWork {
  std::vector<int> handles;
  int mismatches = 0;
};

DWORD WINAPI MakeAndDropObjects(void* arg) {
  auto* work = static_cast<ThreadWork*>(arg);
  auto& table = LqWindowHandleTable::Instance();
  std::vector<std::unique_ptr<Probe>> made;
  for (int round = 0; round < 20; ++round) {
    // 20 rounds of 50 objects issue 1000 handles per thread. Dropping each batch mixes removals in
    // one thread with registrations in the other.
    for (int i = 0; i < 50; ++i) {
      made.push_back(std::make_unique<Probe>());
      work->handles.push_back(made.back()->GetHandle());
    }
    for (const auto& p : made)
      if (table.Lookup(p->GetHandle()) != p.get()) ++work->mismatches;
    made.clear();
  }
  return 0;
}

TEST(HandleTable, TwoThreadsAtOnce) {
  ThreadWork other, own;
  HANDLE t = CreateThread(nullptr, 0, MakeAndDropObjects, &other, 0, nullptr);
  ASSERT_NE(t, nullptr);
  MakeAndDropObjects(&own);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  EXPECT_EQ(other.mismatches, 0);
  EXPECT_EQ(own.mismatches, 0);
  std::set<int> all(other.handles.begin(), other.handles.end());
  all.insert(own.handles.begin(), own.handles.end());
  // A handle issued to both threads would collapse in the set and make it smaller than 1000 +
  // 1000.
  EXPECT_EQ(all.size(), other.handles.size() + own.handles.size());
  // The threads' numbers may interleave, so each list must ascend but need not be consecutive.
  EXPECT_TRUE(std::is_sorted(other.handles.begin(), other.handles.end()));
  EXPECT_TRUE(std::is_sorted(own.handles.begin(), own.handles.end()));
  for (int h : all) EXPECT_EQ(LqWindowHandleTable::Instance().Lookup(h), nullptr);
}

}  // namespace
