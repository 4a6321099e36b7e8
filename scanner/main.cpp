// The program's entry: start-up in the documented order, the main dialog's
// modal loop as the main loop, and the log written out before returning.
#include <windows.h>

#include "scanner/demodlg.h"
#include "scanner/display.h"
#include "scanner/ending.h"
#include "scanner/logwriter.h"
#include "scanner/startup.h"

extern "C" int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  EndWithTheDisplay();
  EndWithTheSignals();
  CheckOsVersion();
  if (!CheckSingleInstance()) return 0;
  StartDumpMonitor(nullptr);
  InitLogFile();
  LogPrintf("entry");
  LoadSkinResources();
  {
    CDemoDlg dialog;
    dialog.DoModal(nullptr);
    // The window is gone; a fix run may still be rewriting a document. It
    // stops before its next item, and the process waits for the one in
    // hand.
    FinishTheFixInHand();
    // A signal that came meanwhile ends the process itself.
    if (!ClaimTheEnd()) Sleep(INFINITE);
    // Under Winelib static objects are destroyed only after the other
    // threads are gone, the log writer's included: the log is written out
    // now.
    LogTheEnd();
  }
  return 0;
}
