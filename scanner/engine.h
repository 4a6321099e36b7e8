// The binding to the engine library quillcore.dll: loaded at run time from
// the program's folder, its two exports resolved by name, and the JSON
// answers of ProcessFile read. When the library or an export is missing,
// every later call answers nothing (no threat); GetEngineBindState tells
// why, so that the program can say that it cannot scan.
#pragma once

#include <windows.h>

#include "platform/platform.h"

// 0 when quillcore.dll of the program's folder and both exports were found
// and InitEngine was called (with that folder as the current directory,
// where the engine finds its relative data files) and said that its rules
// loaded, 1 otherwise: without its rules the engine would call almost every
// document clean, an all-clear that no scan earned. Called
// once, on the UI thread, before any worker exists.
int LoadEngine();
// The same for a program file at programPath (LoadEngine passes the
// program's own): the library is looked for in that file's folder.
int LoadEngineFor(const WCHAR* programPath);

// Why the last LoadEngine left no engine bound, for the user: scanning is
// not possible then.
enum EngineBindState : int {
  kEngineBound = 0,
  kEngineNotTried,         // LoadEngine has not run
  kEngineFileMissing,      // no quillcore.dll in the program's folder
  kEngineNotLoadable,      // there, but it would not load (error kept)
  kEngineExportsMissing,   // loaded, without ProcessFile or InitEngine
  kEngineNoRules,          // InitEngine loaded no rule database (its
                           // answer's message kept)
};
// The state of the last LoadEngine; with kEngineNotLoadable, error gets the
// Win32 error of the load (when error is given).
EngineBindState GetEngineBindState(DWORD* error = nullptr);
// With kEngineNoRules, the "Message" of InitEngine's answer (UTF-8; empty
// when the answer could not be read).
platform::CStringA GetEngineInitMessage();

// ProcessFile(path, 0) / (path, 1) with a UTF-8 path: answer gets a copy of
// the engine's text, or stays as it was when no engine is bound. Answer 0.
// The calls of all threads are serialised: a fix run that the user stopped
// may still be finishing its last call when the next scan makes its first.
int EngineScanFile(const char* utf8Path, platform::CStringA& answer);
int EngineFixFile(const char* utf8Path, platform::CStringA& answer);

// What a scan answer says. 0 when it was read ("Success" 1 and the keys
// "WBGStatus" and "VirusName" there): threat is set when "WBGStatus" is 2,
// and then virusName holds "VirusName" as received (UTF-8). 1 when the
// answer is empty, not JSON, lacks a key or has "Success" other than 1.
int ReadScanAnswer(const platform::CStringA& answer, BOOL& threat, platform::CStringA& virusName);

// What an answer says about itself, for the log: its "Message" as received
// (UTF-8), else the whole answer, or "no answer" for an empty one; on one
// line.
platform::CStringA ReadAnswerMessage(const platform::CStringA& answer);

struct FIX_ANSWER {
  int Success = 0;
  int WBGStatus = 0;
  int DoAction = 0;
  int CleanState = 0;
  platform::CStringA VirusName;
  platform::CStringA Message;  // empty when the answer has none
};
// 0 when the answer has all five keys "Success", "WBGStatus", "VirusName",
// "DoAction" and "CleanState" (read into out, with "Message" when it is
// there), 1 otherwise.
int ReadFixAnswer(const platform::CStringA& answer, FIX_ANSWER& out);

// What a fix answer says was done about the threat.
enum FixAnswerOutcome : int {
  // Nothing: the answer was not read, "Success" is not 1, the engine no
  // longer calls the file a threat ("WBGStatus" other than 2), it chose no
  // delete or clean ("DoAction" other than 1 or 2: the rule leaves the
  // file, or no action could be chosen), or the action failed
  // ("CleanState" other than 1).
  kFixAnswerNotDone = 0,
  // The threat was deleted or cleaned away.
  kFixAnswerDone,
  // Cleaned away, but the clean could not keep everything the document
  // carries besides its bytes (extended attributes, alternate data
  // streams): the engine's "Message" begins with kFixNotKeptPrefix.
  kFixAnswerDoneNotAllKept,
};
inline constexpr char kFixNotKeptPrefix[] = "cleaned; not kept: ";
FixAnswerOutcome ReadFixOutcome(const platform::CStringA& answer);

// A path or a stored name as the log shows it: the thread's ANSI code page,
// with its default character for what it cannot show, and each control
// character as "\x" and two hex digits, so that a name holding a line break
// cannot start a line of the log.
platform::CStringA ToLogText(const WCHAR* text);
