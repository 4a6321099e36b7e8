// recycle.exe, the quarantine manager that the program starts from its
// folder (no arguments): one window over holdbay's quarantine folder of
// the user running it.
#include <windows.h>
#include <commctrl.h>

#include "recycle/managerwnd.h"
#include "recycle/quarantine.h"

extern "C" int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int show) {
  INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  CRecycleWnd wnd(DefaultQuarantineFolder());
  if (!wnd.CreateMain()) return 1;
  wnd.SetQuitOnDestroy(true);
  wnd.ShowWindow(show);
  wnd.UpdateWindow();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (IsDialogMessageW(wnd, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
