#include "scanner/engine.h"

#include <shlwapi.h>

#include <json/json.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "scanner/apppath.h"

using platform::CStringA;
using platform::CStringW;

namespace {

using InitEngineFn = char*(__cdecl*)();
using ProcessFileFn = char*(__cdecl*)(const char*, int);

// Written by LoadEngine on the UI thread before any worker exists, only
// read afterwards.
HMODULE g_engineModule = nullptr;
ProcessFileFn g_pfnProcessFile = nullptr;
InitEngineFn g_pfnInitEngine = nullptr;
EngineBindState g_bindState = kEngineNotTried;
DWORD g_bindError = 0;
// Never deleted (see the lock below).
CStringA* g_initMessage = nullptr;

// Never deleted, so that no exit-time destructor makes a Win32 call.
struct CEngineLock {
  CRITICAL_SECTION cs;
  CEngineLock() { InitializeCriticalSection(&cs); }
};
CEngineLock g_engineLock;

// The engine's texts are malloc blocks of the one C run time that the
// Winelib DLL and the program share, so the program can free them once
// copied; left alone, every walked entry would leak its answer.
void TakeAnswer(char* text, CStringA& answer) {
  if (!text) return;
  answer = text;
  std::free(text);
}

int CallEngine(const char* path, int mode, CStringA& answer) {
  if (!g_engineModule || !g_pfnProcessFile) return 0;
  EnterCriticalSection(&g_engineLock.cs);
  char* text = g_pfnProcessFile(path ? path : "", mode);
  LeaveCriticalSection(&g_engineLock.cs);
  TakeAnswer(text, answer);
  return 0;
}

bool ParseObject(const CStringA& answer, Json::Value& root) {
  if (answer.IsEmpty()) return false;
  try {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    const char* text = answer.GetString();
    if (!reader->parse(text, text + answer.GetLength(), &root, &errors)) return false;
  } catch (...) {  // JsonCpp throws on exhaustion and on its own limits
    return false;
  }
  return root.isObject();
}

// JsonCpp's conversions, without the exception it throws for a value of a
// kind that does not convert.
bool ReadInt(const Json::Value& v, int& out) {
  if (!v.isConvertibleTo(Json::intValue)) return false;
  out = v.asInt();
  return true;
}

bool ReadText(const Json::Value& v, CStringA& out) {
  if (!v.isConvertibleTo(Json::stringValue)) return false;
  std::string s = v.asString();
  out = CStringA(s.data(), int(s.size()));
  return true;
}

// Whether InitEngine's answer says that the rules loaded ("Success" 1);
// message gets its "Message" otherwise.
bool RulesLoaded(const CStringA& answer, CStringA& message) {
  Json::Value root;
  if (!ParseObject(answer, root)) return false;
  int success = 0;
  if (!root.isMember("Success") || !ReadInt(root["Success"], success)) return false;
  if (success == 1) return true;
  if (root.isMember("Message")) ReadText(root["Message"], message);
  return false;
}

}  // namespace

int LoadEngine() { return LoadEngineFor(GetModuleFilePath(nullptr)); }

EngineBindState GetEngineBindState(DWORD* error) {
  if (error) *error = g_bindError;
  return g_bindState;
}

int LoadEngineFor(const WCHAR* programPath) {
  g_engineModule = nullptr;
  g_pfnProcessFile = nullptr;
  g_pfnInitEngine = nullptr;
  g_bindState = kEngineFileMissing;
  g_bindError = 0;
  if (!programPath || lstrlenW(programPath) >= MAX_PATH) return 1;
  WCHAR folder[MAX_PATH];
  lstrcpynW(folder, programPath, MAX_PATH);
  PathRemoveFileSpecW(folder);
  // Without a folder the library name would be looked up along the DLL
  // search path (the current directory, PATH) instead of beside the program.
  if (!folder[0]) return 1;
  WCHAR library[MAX_PATH];
  lstrcpynW(library, folder, MAX_PATH);
  if (!PathAddBackslashW(library) || !PathAppendW(library, L"quillcore.dll")) return 1;

  HMODULE module = LoadLibraryW(library);
  if (!module) {
    const DWORD error = GetLastError();
    if (GetFileAttributesW(library) != INVALID_FILE_ATTRIBUTES) {
      g_bindState = kEngineNotLoadable;
      g_bindError = error;
    }
    return 1;
  }
  auto process = reinterpret_cast<ProcessFileFn>(reinterpret_cast<void*>(GetProcAddress(module, "ProcessFile")));
  auto init = reinterpret_cast<InitEngineFn>(reinterpret_cast<void*>(GetProcAddress(module, "InitEngine")));
  if (!process || !init) {
    FreeLibrary(module);
    g_bindState = kEngineExportsMissing;
    return 1;
  }
  SetCurrentDirectoryW(folder);
  g_pfnProcessFile = process;
  g_pfnInitEngine = init;
  g_engineModule = module;
  g_bindState = kEngineBound;
  CStringA answer;
  EnterCriticalSection(&g_engineLock.cs);
  char* text = g_pfnInitEngine();
  LeaveCriticalSection(&g_engineLock.cs);
  TakeAnswer(text, answer);
  CStringA message;
  if (!RulesLoaded(answer, message)) {
    // Bound, but no scan may run: every document would be called clean.
    g_bindState = kEngineNoRules;
    if (!g_initMessage) g_initMessage = new CStringA;
    *g_initMessage = message;
    return 1;
  }
  return 0;
}

CStringA GetEngineInitMessage() { return g_initMessage ? *g_initMessage : CStringA(); }

int EngineScanFile(const char* utf8Path, CStringA& answer) { return CallEngine(utf8Path, 0, answer); }

int EngineFixFile(const char* utf8Path, CStringA& answer) { return CallEngine(utf8Path, 1, answer); }

int ReadScanAnswer(const CStringA& answer, BOOL& threat, CStringA& virusName) {
  threat = FALSE;
  Json::Value root;
  if (!ParseObject(answer, root)) return 1;
  if (!root.isMember("Success") || !root.isMember("WBGStatus") || !root.isMember("VirusName")) return 1;
  int success = 0, status = 0;
  if (!ReadInt(root["Success"], success) || !ReadInt(root["WBGStatus"], status)) return 1;
  if (success != 1) return 1;
  if (status != 2) return 0;
  if (!ReadText(root["VirusName"], virusName)) return 1;
  threat = TRUE;
  return 0;
}

CStringA ReadAnswerMessage(const CStringA& answer) {
  if (answer.IsEmpty()) return "no answer";
  CStringA message;
  Json::Value root;
  if (!ParseObject(answer, root) || !root.isMember("Message") || !ReadText(root["Message"], message))
    message = answer;
  message.Replace('\r', ' ');
  message.Replace('\n', ' ');
  return message;
}

int ReadFixAnswer(const CStringA& answer, FIX_ANSWER& out) {
  Json::Value root;
  if (!ParseObject(answer, root)) return 1;
  for (const char* key : {"Success", "WBGStatus", "VirusName", "DoAction", "CleanState"})
    if (!root.isMember(key)) return 1;
  if (!ReadInt(root["Success"], out.Success) || !ReadInt(root["WBGStatus"], out.WBGStatus) ||
      !ReadInt(root["DoAction"], out.DoAction) || !ReadInt(root["CleanState"], out.CleanState))
    return 1;
  ReadText(root["VirusName"], out.VirusName);
  if (root.isMember("Message")) ReadText(root["Message"], out.Message);
  return 0;
}

FixAnswerOutcome ReadFixOutcome(const CStringA& answer) {
  FIX_ANSWER fix;
  if (ReadFixAnswer(answer, fix) != 0 || fix.Success != 1 || fix.WBGStatus != 2) return kFixAnswerNotDone;
  if ((fix.DoAction != 1 && fix.DoAction != 2) || fix.CleanState != 1) return kFixAnswerNotDone;
  const int prefix = int(sizeof(kFixNotKeptPrefix) - 1);
  const bool notAllKept =
      fix.DoAction == 2 && fix.Message.GetLength() >= prefix && fix.Message.Left(prefix) == kFixNotKeptPrefix;
  return notAllKept ? kFixAnswerDoneNotAllKept : kFixAnswerDone;
}

CStringA ToLogText(const WCHAR* text) {
  CStringW shown;
  for (const WCHAR* c = text; c && *c; ++c) {
    if (*c < 0x20 || *c == 0x7F)
      shown.AppendFormat(L"\\x%02X", unsigned(*c));
    else
      shown += *c;
  }
  return platform::WideToCodePage(CP_THREAD_ACP, shown);
}
