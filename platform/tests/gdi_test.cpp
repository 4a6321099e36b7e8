// GDI wrappers: owning forms delete their handles, handle forms never do;
// the DC helpers put back what they changed.
#include <windows.h>

#include "platform/platform.h"
#include "sifter/tests/win32/gtest_win32.h"

namespace {

using platform::CBitmap;
using platform::CBitmapHandle;
using platform::CDC;
using platform::CRect;
using platform::CRgn;

// Checks on live GDI objects who deletes a handle and what a DC holds after a helper has run, then
// covers region and rectangle edges. Deletion is observed through GetObjectType, which answers 0
// for a handle that is no longer valid, so the tests keep raw copies of handles past their owners.
TEST(GdiWrappers, OwningAndBorrowedBitmaps) {
  HBITMAP kept;
  {
    CBitmap owned;
    void* bits = nullptr;
    ASSERT_NE(owned.Create32BitDib(8, 4, true, &bits), nullptr);
    EXPECT_NE(bits, nullptr);
    SIZE size;
    ASSERT_TRUE(owned.GetSize(size));
    EXPECT_EQ(size.cx, 8);
    EXPECT_EQ(size.cy, 4);
    kept = owned;
    CBitmapHandle borrowed(kept);
    EXPECT_EQ(GetObjectType(borrowed), DWORD(OBJ_BITMAP));
  }
  // The owner's scope ended: the bitmap is gone.
  EXPECT_EQ(GetObjectType(kept), 0u);

  HBITMAP lent = CreateCompatibleBitmap(GetDC(nullptr), 2, 2);
  { CBitmapHandle borrowed(lent); }
  EXPECT_EQ(GetObjectType(lent), DWORD(OBJ_BITMAP));
  CBitmap adopt;
  adopt.Attach(lent);
  HBITMAP other = CreateCompatibleBitmap(GetDC(nullptr), 2, 2);
  adopt.Attach(other);  // the first one is deleted on replacement
  EXPECT_EQ(GetObjectType(lent), 0u);
  // Detach hands ownership back, so the test deletes this bitmap itself.
  EXPECT_EQ(adopt.Detach(), other);
  EXPECT_EQ(GetObjectType(other), DWORD(OBJ_BITMAP));
  DeleteObject(other);
}

TEST(GdiWrappers, MemoryDcFillAndSelectScope) {
  CBitmap bmp;
  void* bits = nullptr;
  ASSERT_NE(bmp.Create32BitDib(10, 10, true, &bits), nullptr);
  HDC made;
  {
    CDC dc;
    ASSERT_NE(dc.CreateCompatibleDC(), nullptr);
    made = dc;
    HBITMAP before = static_cast<HBITMAP>(GetCurrentObject(dc, OBJ_BITMAP));
    {
      // The inner scope puts the old bitmap back while the DC still exists.
      platform::CSelectScope select(dc, bmp);
      EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), HGDIOBJ(HBITMAP(bmp)));
      dc.SetBkColor(RGB(1, 2, 3));
      dc.FillSolidRect(CRect(2, 2, 5, 5), RGB(0x23, 0x55, 0x8A));
      EXPECT_EQ(dc.GetBkColor(), RGB(1, 2, 3));
      EXPECT_EQ(dc.GetPixel(3, 3), RGB(0x23, 0x55, 0x8A));
      // Outside the filled square, whose pixels run from 2 to 4; a new DIB starts zeroed, hence
      // black.
      EXPECT_EQ(dc.GetPixel(6, 6), RGB(0, 0, 0));
      // Top-down DIB: row 3 starts at 3 * 10 pixels; 0x00RRGGBB in memory.
      EXPECT_EQ(static_cast<const DWORD*>(bits)[3 * 10 + 3] & 0xFFFFFF, 0x23558Au);
    }
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), HGDIOBJ(before));
  }
  EXPECT_EQ(GetObjectType(made), 0u);  // the owning DC was deleted
}

TEST(GdiWrappers, Regions) {
  CRgn a, b, both;
  a.CreateRectRgn(0, 0, 10, 10);
  b.CreateRectRgn(20, 20, 30, 30);
  // CombineRgn needs an existing destination region, so an empty one is made first.
  both.CreateRectRgn(0, 0, 0, 0);
  EXPECT_NE(both.CombineRgn(a, b, RGN_OR), ERROR);
  EXPECT_TRUE(both.RectInRegion(CRect(5, 5, 8, 8)));
  EXPECT_TRUE(both.RectInRegion(CRect(25, 25, 40, 40)));
  // Lies in the gap but within the union's bounding box, so a test against the box alone would
  // wrongly pass it.
  EXPECT_FALSE(both.RectInRegion(CRect(12, 12, 18, 18)));
  EXPECT_TRUE(both.PtInRegion(0, 0));
  EXPECT_FALSE(both.PtInRegion(10, 10));
  CRgn none;
  // No region was created here; the query answers false.
  EXPECT_FALSE(none.RectInRegion(CRect(0, 0, 1, 1)));
}

TEST(Geometry, RectRules) {
  CRect r(10, 20, 30, 60);
  EXPECT_EQ(r.Width(), 20);
  EXPECT_EQ(r.Height(), 40);
  EXPECT_TRUE(r.PtInRect({10, 20}));
  EXPECT_FALSE(r.PtInRect({30, 20}));  // right and bottom edges are outside
  EXPECT_FALSE(r.PtInRect({10, 60}));
  r.MoveToXY(0, 0);
  EXPECT_TRUE(r == CRect(0, 0, 20, 40));
  r.DeflateRect(4, 2);
  EXPECT_TRUE(r == CRect(4, 2, 16, 38));
  EXPECT_TRUE(CRect(5, 5, 5, 9).IsRectEmpty());
  // The low word holds 0xFFFD; without sign extension x would come out as 65533.
  EXPECT_EQ(platform::CPoint::FromLParam(MAKELPARAM(-3, 7)).x, -3);
}

}  // namespace
