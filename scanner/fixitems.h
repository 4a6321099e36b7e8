// The item a fix run has in hand (a threat's quarantine and the engine's
// fix, which rewrites or deletes the document), process-wide: the program
// never ends while one is in hand, or the document could be left half
// written. Whatever ends the program (its close, the end of the session, a
// signal, the loss of its X display) first stops the items and waits for
// the one in hand; the run then stops before its next item.
//
// Kept free of Win32 and Xlib types and calls, so that the handler of a
// broken X connection may wait here too.
#pragma once

// Whether an item may begin: false once the program is ending (the run
// then stops). Every true answer is followed by EndFixItem.
bool BeginFixItem();
void EndFixItem();
// Whether the program is ending: an item in hand then goes no further
// than the step it is at (no engine fix after its quarantine).
bool FixItemsEnding();
// From now on no item begins. True when no other thread has one in hand,
// waiting for it up to waitMs milliseconds (negative: as long as it takes).
bool StopFixItems(int waitMs);
