// The animated progress bar: a thin bar drawn from a background image
// stretched over its width and a fill image stretched over the filled part.
// A new position does not jump: a fill thread of the bar's own grows the
// filled part towards it a few pixels at a time, faster when it has further
// to go. Positions only grow between two Start calls.
//
// The UI thread calls every operation (Stop may also come from a worker);
// the fill thread draws into the window's kept device context. One critical
// section guards positions, images and device contexts between them.
#pragma once

#include <windows.h>
#include <objidl.h>

#include "platform/platform.h"

// The program's PNG resources of the bar.
constexpr int kProgressFillPng = 140;        // 7 x 4
constexpr int kProgressBackgroundPng = 141;  // 7 x 5

class CGradualProgressBar : public platform::CWindowImpl<CGradualProgressBar> {
 public:
  DECLARE_WND_SUPERCLASS(nullptr, L"STATIC")

  static constexpr DWORD kStopWaitMs = 500;

  CGradualProgressBar();
  // Stops a fill thread that a window destroyed without WM_DESTROY (or no
  // window at all) left behind, and frees what the bar holds.
  ~CGradualProgressBar() override;

  // The PNG resources of the program's module for the fill and the
  // background; the highlight (-1: none) is not drawn. Positions go back to
  // 0. With a window, the background is built again.
  void SetImages(int fillId, int backgroundId, int highlightId);
  // The percentage text is not drawn; the switch is kept.
  void SetShowPercent(BOOL on) { m_showPercent = on; }
  // From 0 (or towards percent), starting the fill thread when none runs.
  void Start(int percent);
  void SetPos(int percent);
  // Only forward, and at most 100.
  void SetTarget(int percent);
  void Pause(BOOL on);
  // The fill thread ends; the filled width stays until the next Start.
  void Stop();
  void StopThreads();

  // Background, then the filled part, composed off-screen and copied to
  // (0, 0) of the device context.
  void DrawBar(HDC dc);

  struct State {
    int targetPercent;
    int filledWidth;
    int targetWidth;
    int step;
    int interval;
    BOOL paused;
    int barWidth;
    int barHeight;
    SIZE fillSize;
    SIZE backgroundSize;
    DWORD threadId;  // 0 when no fill thread runs
  };
  State GetState();

  // A PNG resource of the program's module as a stream over movable global
  // memory (released with the stream); null when it is missing.
  static IStream* LoadPngStream(int id);
  // A GDI bitmap decoded from it (background colour 0), or null; size
  // receives its size.
  static HBITMAP LoadPngBitmap(int id, SIZE* size);

  BEGIN_MSG_MAP(CGradualProgressBar)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBkgnd)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
  END_MSG_MAP()

 private:
  LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnEraseBkgnd(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
  LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL&);

  static DWORD WINAPI FillThreadEntry(void* self);
  void FillThread();
  void UpdateLayout();
  void BuildBackground();
  void FreeBackground();
  void FreeAll();
  // Draws the fill image over the filled width into the fill buffer.
  void DrawFill(HDC fillDc, HDC source);

  const int m_imageMode = 1;
  HBITMAP m_fillBitmap = nullptr;
  HBITMAP m_backBitmapImage = nullptr;  // the background image
  SIZE m_fillSize = {0, 0};
  SIZE m_backSize = {0, 0};
  int m_barWidth = 0;
  int m_barHeight = 0;
  HDC m_backDc = nullptr;  // the background at the bar's size
  HBITMAP m_backDcBitmap = nullptr;
  HGDIOBJ m_backDcOld = nullptr;
  HDC m_fillDc = nullptr;  // the fill thread's
  HDC m_windowDc = nullptr;
  HANDLE m_stopEvent = nullptr;
  HANDLE m_wakeEvent = nullptr;
  HANDLE m_thread = nullptr;
  DWORD m_threadId = 0;
  BOOL m_paused = FALSE;
  BOOL m_showPercent = FALSE;
  int m_targetPercent = 0;
  int m_filledWidth = 0;
  int m_targetWidth = 0;
  int m_step = 1;
  int m_interval = 25;
  platform::CCriticalSection m_lock;
};

// The bar's lock for one scope.
using ProgressLock = platform::CCritSecLock;
