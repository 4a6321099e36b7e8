// The program's end when its X display goes away (display.cpp). Kept free
// of Win32 and Xlib types, so that either side may include it.
#pragma once

// The exit code of a program whose display went away.
inline constexpr int kDisplayLostExitCode = 1;

// From the call on, a broken connection to the X display ends the process
// with kDisplayLostExitCode once the fix item in hand is done (fixitems.h).
// Called once, before the first window.
void EndWithTheDisplay();
