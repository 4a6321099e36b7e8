// Notifications an object sends to its container window: the redraw
// request (code 1000) and mouse tracking (code 6), received by a real
// window; and the records' layout.
#include <windows.h>

#include <cstddef>

#include "sifter/tests/win32/gtest_win32.h"
#include "skinwin/tests/test_support.h"

using skintest::Host;
using skintest::LoadFrom;
using skintest::Probe;

namespace {

// Each record continues right after the NMHDR.
static_assert(offsetof(LqNmClick, cmdId) == sizeof(NMHDR));
// A receiver casts the NMHDR pointer to one of these records, so padding or a new field before the
// checked member would make it read the wrong bytes.
static_assert(offsetof(LqNmRealWndMoved, cmdId) == sizeof(NMHDR));
// The 4-byte id is followed by the rectangle without a gap.
static_assert(offsetof(LqNmRealWndMoved, rect) == sizeof(NMHDR) + 4);
static_assert(offsetof(LqNmCommand, cmdId) == sizeof(NMHDR));
// Twelve bytes lie between the header and this member, the room of three 4-byte fields.
static_assert(offsetof(LqNmTab, cancel) == sizeof(NMHDR) + 12);
static_assert(offsetof(LqNmSlider, cancel) == sizeof(NMHDR) + 12);
static_assert(offsetof(LqNmInvalidate, rect) == sizeof(NMHDR) + 4);
// A pointer has stricter alignment in a 64-bit build, where a 4-byte field straight before it
// could misplace it in a packed record.
static_assert(offsetof(LqNmMouseTrack, className) % alignof(const char*) == 0);

// The container answers 77, a value no default would give, which shows that its answer comes back
// to the caller.
TEST(Notify, RedrawRequestGoesToTheContainer) {
  Host host;
  host.container.answer = 77;
  auto p = LoadFrom<Probe>(R"(<text id="9"/>)");
  p->SetContainer(host.container);
  p->m_rect = {1, 2, 3, 4};
  EXPECT_EQ(p->NotifyInvalidate(), 77);
  ASSERT_EQ(host.container.got.size(), 1u);
  const auto& r = host.container.got[0];
  EXPECT_EQ(r.code, UINT(LqNotifyInvalidate));
  // The object has no window of its own, so the sender's handle is null and its id identifies it
  // in idFrom and wParam. The record's first field carries the object handle.
  EXPECT_EQ(r.hwndFrom, nullptr);
  EXPECT_EQ(r.idFrom, UINT_PTR(9));
  EXPECT_EQ(r.wParam, WPARAM(9));
  EXPECT_EQ(r.first, p->GetHandle());
  EXPECT_EQ(r.rect.left, 1);
  EXPECT_EQ(r.rect.bottom, 4);

  RECT other = {5, 6, 7, 8};
  // Sends the rectangle passed in; the object's own m_rect still starts at top 2.
  EXPECT_EQ(p->NotifyInvalidateRect(other), 77);
  ASSERT_EQ(host.container.got.size(), 2u);
  EXPECT_EQ(host.container.got[1].rect.top, 6);
}

TEST(Notify, NoRedrawRequestWhileHidden) {
  Host host;
  Probe parent;
  auto p = LoadFrom<Probe>(R"(<text id="9" show="0"/>)");
  p->SetContainer(host.container);
  EXPECT_EQ(p->NotifyInvalidate(), 0);
  // Clears the object's own hidden bit, so that only the parent's state can stop the next request.
  p->ModifyState(0, LqStateHidden);
  p->SetParentHandle(parent.GetHandle());
  parent.ModifyState(LqStateHidden, 0);
  EXPECT_EQ(p->NotifyInvalidate(), 0);
  EXPECT_TRUE(host.container.got.empty());
  parent.ModifyState(0, LqStateHidden);
  Probe orphan;  // no container window
  EXPECT_EQ(orphan.NotifyInvalidate(), 0);
  EXPECT_EQ(p->NotifyInvalidate(), 0);  // the container's answer
  // Both this request and a suppressed one return 0, so the count is what proves that exactly one
  // was sent.
  EXPECT_EQ(host.container.got.size(), 1u);
}

// Bit 1 of "notify" asks for the move record and bit 2 for the leave record; 3 asks for both and a
// missing attribute for neither.
TEST(Notify, MouseTrackingByNotifyBits) {
  struct Row {
    const char* xml;
    bool onMove, onLeave;
  };
  const Row rows[] = {
      {R"(<text id="42" notify="3"/>)", true, true},
      {R"(<text id="42" notify="1"/>)", true, false},
      {R"(<text id="42" notify="2"/>)", false, true},
      {R"(<text id="42"/>)", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.xml);
    Host host;
    auto p = LoadFrom<Probe>(row.xml);
    p->SetContainer(host.container);
    SendObjectMessage(p.get(), WM_MOUSEMOVE, 0, MAKELPARAM(3, 4));
    SendObjectMessage(p.get(), WM_MOUSELEAVE, 0, 0);
    size_t want = (row.onMove ? 1 : 0) + (row.onLeave ? 1 : 0);
    // Must stop the test on a mismatch, because the loop below indexes into the list.
    ASSERT_EQ(host.container.got.size(), want);
    size_t at = 0;
    for (int action : {LqTrackMoved, LqTrackLeft}) {
      // Skips an action the row does not expect without advancing the index, so with notify="2"
      // the leave record is looked for at position 0.
      if ((action == LqTrackMoved && !row.onMove) || (action == LqTrackLeft && !row.onLeave)) continue;
      const auto& r = host.container.got[at++];
      EXPECT_EQ(r.code, UINT(LqNotifyMouseTrack));
      // Unlike a redraw request, the header names the container window and its control id; the
      // object's own id moves to the record's first field.
      EXPECT_EQ(r.hwndFrom, host.container.m_hWnd);
      EXPECT_EQ(r.idFrom, UINT_PTR(LqViewCtrlId));
      EXPECT_EQ(r.wParam, WPARAM(LqViewCtrlId));
      EXPECT_EQ(r.first, 42);
      // The object's class tag, not the "text" tag it was loaded from.
      EXPECT_EQ(r.text, "wnd");
      EXPECT_EQ(r.action, action);
    }
  }
}

// Containers pass mouse moves to their children and send no tracking of
// their own, for leaves neither.
TEST(Notify, ContainersSendNoMouseTracking) {
  const char* xml = R"(<any id="42" notify="3"/>)";
  std::unique_ptr<CLqPanel> containers[] = {std::make_unique<CLqPanel>(), std::make_unique<CLqDialog>(),
                                            std::make_unique<CLqDialogButton>()};
  for (auto& container : containers) {
    SCOPED_TRACE(container->GetTagName());
    Host host;
    TiXmlDocument doc;
    LqParseXml(doc, xml);
    container->LoadXml(doc.RootElement());
    container->SetContainer(host.container);
    SendObjectMessage(container.get(), WM_MOUSEMOVE, 0, MAKELPARAM(3, 4));
    // Shows that the message was taken, so the empty list at the end can't be explained by a
    // message that never arrived.
    EXPECT_TRUE(container->WasHandled());
    SendObjectMessage(container.get(), WM_MOUSELEAVE, 0, 0);
    EXPECT_TRUE(container->WasHandled());
    EXPECT_TRUE(host.container.got.empty());
  }
}

}  // namespace
