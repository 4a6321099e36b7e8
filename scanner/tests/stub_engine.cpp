// An engine library with ProcessFile but no InitEngine. Its answer calls
// every file a threat, so a binding that used it anyway would show.
#include <windows.h>

#include <cstdlib>
#include <cstring>

extern "C" char* __cdecl ProcessFile(const char*, int) {
  static const char kThreat[] =
      "{\"Success\":1,\"WBGStatus\":2,\"VirusName\":\"Stub.Everything\",\"DoAction\":1,\"CleanState\":1,"
      "\"Message\":\"Success\"}";
  char* text = static_cast<char*>(std::malloc(sizeof(kThreat)));
  if (text) std::memcpy(text, kThreat, sizeof(kThreat));
  return text;
}
