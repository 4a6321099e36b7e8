// The engine library's two exported calls and their JSON answers.
//
// InitEngine loads the rule database and the settings into the process-wide
// gl_engine_info; ProcessFile scans one file (UTF-8 path) and, with mode 1,
// acts on a threat. Each answer is a fresh malloc block holding one line of
// JSON; the library never frees it and exports no call to free it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "scanclean/scanclean.h"

#if defined(_WIN32)
#define QUILLCORE_CALL __cdecl
#define QUILLCORE_API
#else
#define QUILLCORE_CALL
#define QUILLCORE_API __attribute__((visibility("default")))
#endif

extern "C" {
QUILLCORE_API char* QUILLCORE_CALL InitEngine(void);
QUILLCORE_API char* QUILLCORE_CALL ProcessFile(const char* path, int32_t mode);
}

namespace sifter {

// The one process-wide settings record.
extern scanclean::ENGINECONTEXT gl_engine_info;

struct RETURNINFO {
  int32_t Success = 0;
  std::string Message;
};

struct PROCESS_RESULT {
  int32_t Success = 0;
  int32_t WBGStatus = 0;
  std::string VirusName;
  int32_t DoAction = 0;
  int32_t CleanState = 0;
  std::string Message;
};

// A JSON string literal: quote and backslash escaped; \n \r \t; other bytes
// below 0x20 as \u00xx; < > & as \u003c \u003e \u0026; U+2028 and U+2029
// escaped; each byte that is not part of valid UTF-8 as \ufffd.
std::string JsonQuote(std::string_view text);
std::string ToJson(const RETURNINFO& r);
std::string ToJson(const PROCESS_RESULT& r);

// The calls' bodies, answering in JSON text (what the exports copy out).
std::string InitEngineJson();
std::string ProcessFileJson(const char* path, int32_t mode);

}  // namespace sifter
