// The end of the program with its X display (Winelib only). When the X
// server goes away, every thread of Wine's display driver meets a broken
// connection, and Xlib's default answer calls exit() on each of them at
// once: the run time's exit handlers then race each other and the threads
// that go on, and the process is left spinning at full load. The program
// ends instead, without exit handlers, as soon as the fix item in hand (a
// document being rewritten) is done and the log, "exit" last, is written:
// it has no window left to work in. Xlib must not see the handler return,
// so the waiting thread stays inside it until the process ends. The
// handler runs inside Wine's display driver, on the Unix side of the
// thread, where a Win32 call corrupts the thread's state: it waits and
// hands over through plain Unix calls only (fixitems.h, ending.h), and the
// log is written by a thread of the program's own.
//
// Xlib's headers and the Win32 headers do not mix: nothing of Windows is
// included here.
#include <X11/Xlib.h>
#include <unistd.h>

#include "scanner/display.h"
#include "scanner/ending.h"
#include "scanner/fixitems.h"

namespace {

// Writing out a log takes a moment; a thread that ends the program and
// never gets there must not keep the process alive.
constexpr int kLogEndWaitMs = 10000;

int OnDisplayLost(Display*) {
  StopFixItems(-1);
  EndForTheLostDisplay(kLogEndWaitMs);
  _exit(kDisplayLostExitCode);
}

}  // namespace

void EndWithTheDisplay() { XSetIOErrorHandler(OnDisplayLost); }
