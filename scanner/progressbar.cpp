/*
 * Turns percentages into a bar that creeps forward on a thread of its own. SetTarget converts a
 * percentage to a pixel width, picks a pace and signals the wake event; FillThread then adds a few
 * pixels per tick, has DrawFill paint them into its buffer and DrawBar put background and fill on
 * the window. Positions, images and device contexts are shared under m_lock, which the same thread
 * takes again in nested calls, so it has to be re-entrant. OnCreate makes the events and the
 * window's device context, so Start before it creates no thread. StopThreads has to come before
 * FreeAll, which closes what the thread uses.
 */
#include "scanner/progressbar.h"

#include <algorithm>
#include <cmath>

#include "skinwin/gdip.h"

using platform::CPaintDC;

namespace {

// SetTarget takes the first rule whose upTo is not below the distance, so a table of these has to
// stay in ascending order. The interval is the wait between ticks in milliseconds, the step the
// pixels added per tick.
struct StepRule {
  int upTo;  // distance in pixels, inclusive
  int interval;
  int step;
};
// Further to go, faster: a move of up to 50 pixels takes about a second at
// most, a move across a whole bar a few seconds.
constexpr StepRule kStepRules[] = {
    {20, 50, 1}, {35, 28, 1}, {50, 20, 1}, {75, 20, 2}, {400, 10, 2},
};
// Used beyond the table's last limit of 400 pixels; its upTo is not compared with anything.
constexpr StepRule kFarRule = {0, 10, 3};

SIZE BitmapSize(HBITMAP bitmap) {
  BITMAP bm = {};
  if (!bitmap || ::GetObjectW(bitmap, sizeof(bm), &bm) != int(sizeof(bm))) return SIZE{0, 0};
  return SIZE{bm.bmWidth, bm.bmHeight};
}

// Clears the caller's handle as well, so freeing twice does nothing. The bitmap must not be
// selected into a device context at this point, or GDI will not delete it.
void DeleteBitmap(HBITMAP& bitmap) {
  if (bitmap) ::DeleteObject(bitmap);
  bitmap = nullptr;
}

}  // namespace

CGradualProgressBar::CGradualProgressBar() = default;

CGradualProgressBar::~CGradualProgressBar() {
  StopThreads();
  FreeAll();
}

// ---- images ----

IStream* CGradualProgressBar::LoadPngStream(int id) {
  HMODULE module = ::GetModuleHandleW(nullptr);
  HRSRC res = ::FindResourceW(module, MAKEINTRESOURCEW(id), L"PNG");
  if (!res) return nullptr;
  const DWORD size = ::SizeofResource(module, res);
  HGLOBAL loaded = ::LoadResource(module, res);
  const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
  if (!bytes || size == 0) return nullptr;
  // The stream needs movable global memory, which a locked resource is not, hence the copy.
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, size);
  if (!memory) return nullptr;
  void* target = ::GlobalLock(memory);
  if (!target) {
    ::GlobalFree(memory);
    return nullptr;
  }
  ::CopyMemory(target, bytes, size);
  ::GlobalUnlock(memory);
  IStream* stream = nullptr;
  // TRUE hands the memory to the stream, which frees it on its last Release. Only when no stream
  // was made is it still freed here.
  if (FAILED(::CreateStreamOnHGlobal(memory, TRUE, &stream)) || !stream) {
    ::GlobalFree(memory);
    return nullptr;
  }
  return stream;
}

// The caller owns the returned bitmap. On any failure the size comes back as 0 x 0, so callers
// need not initialise it.
HBITMAP CGradualProgressBar::LoadPngBitmap(int id, SIZE* size) {
  // Started once for the process and never shut down: images decoded
  // later may still need it.
  static const ULONG_PTR gdiplus = lqgdip::Startup();
  (void)gdiplus;
  if (size) *size = SIZE{0, 0};
  IStream* stream = LoadPngStream(id);
  if (!stream) return nullptr;
  Gdiplus::GpBitmap* image = nullptr;
  HBITMAP bitmap = nullptr;
  if (Gdiplus::DllExports::GdipCreateBitmapFromStream(stream, &image) == Gdiplus::Ok && image) {
    if (Gdiplus::DllExports::GdipCreateHBITMAPFromBitmap(image, &bitmap, 0) != Gdiplus::Ok) bitmap = nullptr;
    // GDI+ may read from the stream for as long as the image lives, so the image goes before the
    // stream is released.
    Gdiplus::DllExports::GdipDisposeImage(image);
  }
  stream->Release();
  if (size) *size = BitmapSize(bitmap);
  return bitmap;
}

void CGradualProgressBar::SetImages(int fillId, int backgroundId, int) {
  SIZE fillSize, backSize;
  // Decoding happens before the lock is taken, so a running fill thread is not held up by it.
  HBITMAP fill = LoadPngBitmap(fillId, &fillSize);
  HBITMAP back = LoadPngBitmap(backgroundId, &backSize);
  ProgressLock lock(m_lock);
  // Neither bitmap stays selected anywhere outside this lock.
  DeleteBitmap(m_fillBitmap);
  DeleteBitmap(m_backBitmapImage);
  m_fillBitmap = fill;
  m_backBitmapImage = back;
  m_fillSize = fillSize;
  m_backSize = backSize;
  m_targetPercent = 0;
  m_filledWidth = 0;
  m_targetWidth = 0;
  m_step = 1;
  if (m_hWnd && m_stopEvent && m_wakeEvent) BuildBackground();
}

// ---- window ----

LRESULT CGradualProgressBar::OnCreate(UINT msg, WPARAM wp, LPARAM lp, BOOL&) {
  LRESULT r = DefWindowProc(msg, wp, lp);
  if (r == -1) return r;
  // Both events are manual-reset: stop stays set until the next Start, wake until the fill thread
  // or Stop resets it.
  m_stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_wakeEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  {
    ProgressLock lock(m_lock);
    m_windowDc = ::GetDC(m_hWnd);
  }
  UpdateLayout();
  return r;
}

void CGradualProgressBar::UpdateLayout() {
  RECT rc = {0, 0, 0, 0};
  GetWindowRect(&rc);
  ProgressLock lock(m_lock);
  m_barWidth = rc.right - rc.left;
  m_barHeight = rc.bottom - rc.top;
  if (m_imageMode == 1) BuildBackground();
}

// The old object is selected back first, because a bitmap still selected into a device context
// cannot be deleted. Callers hold the lock.
void CGradualProgressBar::FreeBackground() {
  if (m_backDc) {
    ::SelectObject(m_backDc, m_backDcOld);
    ::DeleteDC(m_backDc);
  }
  m_backDc = nullptr;
  m_backDcOld = nullptr;
  DeleteBitmap(m_backDcBitmap);
}

void CGradualProgressBar::BuildBackground() {
  FreeBackground();
  if (!m_windowDc || m_barWidth <= 0 || m_barHeight <= 0) return;
  m_backDc = ::CreateCompatibleDC(m_windowDc);
  m_backDcBitmap = ::CreateCompatibleBitmap(m_windowDc, m_barWidth, m_barHeight);
  if (!m_backDc || !m_backDcBitmap) {
    FreeBackground();
    return;
  }
  m_backDcOld = ::SelectObject(m_backDc, m_backDcBitmap);
  if (!m_backBitmapImage) return;
  HDC source = ::CreateCompatibleDC(m_windowDc);
  HGDIOBJ old = ::SelectObject(source, m_backBitmapImage);
  // The end thirds are copied unscaled and only the middle is stretched. With a 7 pixel wide image
  // and a 300 pixel bar, third is 2: the caps land at x 0 and 298, and source columns 2 and 3 are
  // stretched over the 296 pixels between. Height is not scaled.
  const int w = m_backSize.cx, h = m_backSize.cy, third = w / 3;
  ::SetStretchBltMode(m_backDc, COLORONCOLOR);
  ::BitBlt(m_backDc, 0, 0, third, h, source, 0, 0, SRCCOPY);
  ::StretchBlt(m_backDc, third, 0, m_barWidth - 2 * third, h, source, third, 0, third, h, SRCCOPY);
  ::BitBlt(m_backDc, m_barWidth - third, 0, third, h, source, w - third, 0, SRCCOPY);
  ::SelectObject(source, old);
  ::DeleteDC(source);
}

// Every handle is nulled once freed, so the destructor can run this again after OnDestroy.
void CGradualProgressBar::FreeAll() {
  if (m_stopEvent) ::CloseHandle(m_stopEvent);
  if (m_wakeEvent) ::CloseHandle(m_wakeEvent);
  m_stopEvent = m_wakeEvent = nullptr;
  ProgressLock lock(m_lock);
  FreeBackground();
  DeleteBitmap(m_fillBitmap);
  DeleteBitmap(m_backBitmapImage);
  if (m_windowDc) ::ReleaseDC(m_hWnd, m_windowDc);
  m_windowDc = nullptr;
}

LRESULT CGradualProgressBar::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  StopThreads();
  FreeAll();
  // Leaves the message to further handling after this clean-up.
  handled = FALSE;
  return 0;
}

LRESULT CGradualProgressBar::OnPaint(UINT, WPARAM wp, LPARAM, BOOL&) {
  // A non-zero wParam is taken as a device context to draw into, without BeginPaint.
  if (wp) {
    ProgressLock lock(m_lock);
    DrawBar(reinterpret_cast<HDC>(wp));
  } else {
    CPaintDC dc(m_hWnd);
    ProgressLock lock(m_lock);
    DrawBar(dc);
  }
  return 0;
}

void CGradualProgressBar::DrawBar(HDC dc) {
  ProgressLock lock(m_lock);
  if (!dc || m_barWidth <= 0 || m_barHeight <= 0) return;
  HDC compose = ::CreateCompatibleDC(dc);
  HBITMAP bitmap = ::CreateCompatibleBitmap(dc, m_barWidth, m_barHeight);
  if (!compose || !bitmap) {
    if (compose) ::DeleteDC(compose);
    DeleteBitmap(bitmap);
    return;
  }
  HGDIOBJ old = ::SelectObject(compose, bitmap);
  if (m_backDc) ::BitBlt(compose, 0, 0, m_barWidth, m_barHeight, m_backDc, 0, 0, SRCCOPY);
  // m_fillDc exists only while a fill thread runs with its buffer; otherwise just the background
  // shows.
  if (m_fillDc && m_filledWidth > 0) ::BitBlt(compose, 0, 0, m_filledWidth, m_barHeight, m_fillDc, 0, 0, SRCCOPY);
  ::BitBlt(dc, 0, 0, m_barWidth, m_barHeight, compose, 0, 0, SRCCOPY);
  ::SelectObject(compose, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(compose);
}

// ---- positions ----

void CGradualProgressBar::Start(int percent) {
  ProgressLock lock(m_lock);
  m_paused = FALSE;
  m_targetPercent = 0;
  m_filledWidth = 0;
  // Still set from the last StopThreads; left so, a new thread would end at its first wait. The
  // thread created below blocks on the lock until the positions here are settled.
  if (m_stopEvent) ::ResetEvent(m_stopEvent);
  // Without a window there are no events for a fill thread to wait on.
  if (!m_thread && m_stopEvent && m_wakeEvent) {
    m_thread = ::CreateThread(nullptr, 0, FillThreadEntry, this, 0, &m_threadId);
    if (!m_thread) m_threadId = 0;
  }
  if (percent > 0) {
    SetPos(percent);
  } else {
    m_targetWidth = 0;
    m_step = 1;
    m_interval = 50;
    if (m_wakeEvent) ::SetEvent(m_wakeEvent);
  }
}

void CGradualProgressBar::SetPos(int percent) {
  if (m_imageMode == 1) SetTarget(percent);
}

void CGradualProgressBar::SetTarget(int percent) {
  ProgressLock lock(m_lock);
  // The target starts at 0, so zero and negative values are refused too.
  if (percent <= m_targetPercent || percent > 100) return;
  m_targetPercent = percent;
  int width = int(std::ceil(float(m_barWidth) * float(percent) / 100.0f));
  // The last pixel column stays background, as the bar has always looked.
  if (width == m_barWidth) width = m_barWidth - 1;
  m_targetWidth = width;
  // The pace depends on the pixels left, not on the percentage. On a 300 pixel bar standing at 0,
  // 10 percent gives 30 pixels at 1 per 28 ms, about 0.84 seconds; 50 percent gives 150 pixels at
  // 2 per 10 ms, about 0.75 seconds.
  const int distance = m_targetWidth - m_filledWidth;
  StepRule rule = kFarRule;
  for (const StepRule& r : kStepRules) {
    if (distance <= r.upTo) {
      rule = r;
      break;
    }
  }
  m_interval = rule.interval;
  m_step = rule.step;
  if (!m_paused && m_wakeEvent) ::SetEvent(m_wakeEvent);
}

void CGradualProgressBar::Pause(BOOL on) {
  ProgressLock lock(m_lock);
  m_paused = on;
  // A paused thread waits without a timeout, so resuming has to signal it. Pausing needs no
  // signal: the flag is seen at the next tick.
  if (!on && m_wakeEvent) ::SetEvent(m_wakeEvent);
}

void CGradualProgressBar::Stop() {
  StopThreads();
  if (m_wakeEvent) ::ResetEvent(m_wakeEvent);
}

void CGradualProgressBar::StopThreads() {
  HANDLE thread = nullptr;
  {
    ProgressLock lock(m_lock);
    // Taking the handle under the lock lets only one of two simultaneous callers wait for the
    // thread and close it; the other returns at once.
    thread = m_thread;
    m_thread = nullptr;
    m_threadId = 0;
  }
  if (!thread) return;
  if (m_stopEvent) ::SetEvent(m_stopEvent);
  if (::WaitForSingleObject(thread, kStopWaitMs) == WAIT_TIMEOUT) {
    // The fill thread waits on nothing but its two events and the lock,
    // which this thread does not hold here: it reaches the stop event
    // after its current tick. Cutting it off instead could leave the lock
    // or a device context half-used, so it is waited for.
    ::WaitForSingleObject(thread, INFINITE);
  }
  ::CloseHandle(thread);
}

CGradualProgressBar::State CGradualProgressBar::GetState() {
  ProgressLock lock(m_lock);
  // The values are listed in the order of State's members and copied under one lock, so they
  // belong to the same moment.
  return State{m_targetPercent, m_filledWidth, m_targetWidth, m_step,      m_interval, m_paused,
               m_barWidth,      m_barHeight,   m_fillSize,    m_backSize,  m_threadId};
}

// ---- the fill thread ----

DWORD WINAPI CGradualProgressBar::FillThreadEntry(void* self) {
  static_cast<CGradualProgressBar*>(self)->FillThread();
  return 0;
}

void CGradualProgressBar::DrawFill(HDC fillDc, HDC source) {
  if (!m_fillBitmap) return;
  HGDIOBJ old = ::SelectObject(source, m_fillBitmap);
  // The cap width comes from the background image, the right cap's source position from the fill
  // image. With both 7 wide, third is 2: a fill of 1 shows one column of the left cap, a fill of 3
  // puts the right cap at x 1 over the left one, and a fill of 10 puts it at x 8 with 6 stretched
  // pixels between. Each tick paints over the previous right cap.
  const int w = m_fillSize.cx, h = m_fillSize.cy, third = m_backSize.cx / 3;
  const int filled = m_filledWidth;
  ::SetStretchBltMode(fillDc, COLORONCOLOR);
  ::BitBlt(fillDc, 0, 0, std::min(third, filled), h, source, 0, 0, SRCCOPY);
  if (filled >= third) ::BitBlt(fillDc, filled - third, 0, third, h, source, w - third, 0, SRCCOPY);
  if (filled > 2 * third) ::StretchBlt(fillDc, third, 0, filled - 2 * third, h, source, third, 0, third, h, SRCCOPY);
  ::SelectObject(source, old);
}

void CGradualProgressBar::FillThread() {
  HANDLE events[2] = {nullptr, nullptr};
  HDC fillDc = nullptr, source = nullptr;
  HBITMAP fillBitmap = nullptr;
  HGDIOBJ fillOld = nullptr;
  {
    ProgressLock lock(m_lock);
    events[0] = m_stopEvent;
    events[1] = m_wakeEvent;
    if (m_windowDc && m_barWidth > 0 && m_barHeight > 0) {
      fillDc = ::CreateCompatibleDC(m_windowDc);
      source = ::CreateCompatibleDC(m_windowDc);
      fillBitmap = ::CreateCompatibleBitmap(m_windowDc, m_barWidth, m_barHeight);
      if (fillDc && source && fillBitmap) {
        fillOld = ::SelectObject(fillDc, fillBitmap);
        // Published only when all three objects exist. Without it the width still grows, but no
        // fill is drawn.
        m_fillDc = fillDc;
      }
    }
  }
  DWORD wait = 50;
  bool woken = false;
  for (;;) {
    {
      ProgressLock lock(m_lock);
      if (m_paused) {
        wait = INFINITE;
      } else if (m_filledWidth < m_targetWidth) {
        wait = DWORD(m_interval);
        // The last step is shortened to land on the target: from 9 towards 10 with step 2 gives
        // 10.
        m_filledWidth = std::min(m_filledWidth + m_step, m_targetWidth);
        if (m_fillDc) DrawFill(m_fillDc, source);
        DrawBar(m_windowDc);
      } else {
        DrawBar(m_windowDc);
        wait = INFINITE;
      }
      // Setters change positions and signal under this same lock, so a signal cleared here belongs
      // to values just read and no wake is lost.
      if (woken) ::ResetEvent(events[1]);
    }
    const DWORD r = ::WaitForMultipleObjects(2, events, FALSE, wait);
    // The stop event comes first in the array and wins when both are set. A failed wait also ends
    // the loop.
    if (r != WAIT_TIMEOUT && r != WAIT_OBJECT_0 + 1) break;
    woken = r == WAIT_OBJECT_0 + 1;
  }
  ProgressLock lock(m_lock);
  // Cleared under the lock before the context is deleted, so DrawBar cannot copy from a dead one.
  m_fillDc = nullptr;
  if (fillDc) {
    if (fillOld) ::SelectObject(fillDc, fillOld);
    ::DeleteDC(fillDc);
  }
  if (source) ::DeleteDC(source);
  DeleteBitmap(fillBitmap);
}
