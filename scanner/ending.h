// How the program ends without leaving a document half written: its close
// and the end of the session wait on the UI thread, a signal on a thread
// of its own, for the fix item in hand (fixitems.h); the fix run stops
// before its next item.
#pragma once

// The exit code of a program ended by a signal: 128 + the signal's number,
// as a shell reports a process that the signal ended.
inline constexpr int kSignalExitCodeBase = 128;

// From the call on, TERM, INT (Ctrl-C in a terminal; Wine would otherwise
// end the process at once) and HUP end the program once the fix item in
// hand is done: "exit" is logged, the log written out, and the process
// ends with kSignalExitCodeBase + the signal. Called once, before the
// first window; the thread it starts also ends the program for
// EndForTheLostDisplay.
void EndWithTheSignals();

// On the UI thread: stops the fix items and waits for the one in hand,
// carrying out the messages other threads send to this one meanwhile (the
// fix run reports to the UI thread).
void FinishTheFixInHand();

// "exit" as the log's last line, and the log written out: once, however
// the program ends (a later call from any thread returns once the log is
// written). Called after the fix item in hand is done, so its "fix;" line
// comes before it.
void LogTheEnd();

// For the handler of a lost X display, which runs inside Wine's display
// driver and may make no Win32 call: hands the end of the program to the
// thread of EndWithTheSignals (which logs "exit" and ends the process with
// kDisplayLostExitCode) and waits until the log is written, by that thread
// or by one already ending the program, at most waitMs milliseconds.
// Called once the fix item in hand is done.
void EndForTheLostDisplay(int waitMs);

// Whether the calling thread is the one that ends the program: false when
// another thread is already ending it (a signal while the program closes),
// which then ends the process.
bool ClaimTheEnd();
