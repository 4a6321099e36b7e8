// The end of the program with its X display (Winelib only). When the X
// server goes away, every thread of Wine's display driver meets a broken
// connection, and Xlib's default answer calls exit() on each of them at
// once: the run time's exit handlers then race each other and the threads
// that go on, and the process is left spinning at full load. The program
// ends instead, without exit handlers, as soon as the fix item in hand (a
// document being rewritten) is done: it has no window left to work in.
// Log lines still queued are lost. Xlib must not see the handler return,
// so the waiting thread stays inside it until the process ends.
//
// Xlib's headers and the Win32 headers do not mix: nothing of Windows is
// included here.
#include <X11/Xlib.h>
#include <unistd.h>

#include "scanner/display.h"
#include "scanner/fixitems.h"

namespace {

int OnDisplayLost(Display*) {
  StopFixItems(-1);
  _exit(kDisplayLostExitCode);
}

}  // namespace

void EndWithTheDisplay() { XSetIOErrorHandler(OnDisplayLost); }
