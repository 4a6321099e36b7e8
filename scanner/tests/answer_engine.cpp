// An engine library of the tests' own, for answers that the real engine
// gives for documents the tests cannot make: it calls a file a threat when
// its first bytes are "QUILLON-ANSWER " and a word, which tells its fix:
//  - "noop": the fix answers that it cleaned the file and leaves it as it
//    was (an engine that claims what it did not do);
//  - "notkept": the fix writes "cleaned by the answer engine" over the
//    file in place and answers that the clean could not keep the
//    document's attributes.
// Every other file is clean. The tests copy its code under the name
// quillcore.dll into a folder of their own.
#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

char* Answer(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// The file's first bytes, NUL-terminated; empty when it cannot be read.
void Head(HANDLE h, char* out, DWORD room) {
  DWORD got = 0;
  if (!ReadFile(h, out, room - 1, &got, nullptr)) got = 0;
  out[got] = 0;
}

}  // namespace

extern "C" char* __cdecl InitEngine() { return Answer("{\"Success\":1,\"Message\":\"\"}"); }

extern "C" char* __cdecl ProcessFile(const char* utf8Path, int mode) {
  WCHAR path[1024] = {0};
  if (!MultiByteToWideChar(CP_UTF8, 0, utf8Path, -1, path, 1024))
    return Answer("{\"Success\":0,\"WBGStatus\":0,\"VirusName\":\"\",\"DoAction\":0,\"CleanState\":0,"
                  "\"Message\":\"bad path\"}");
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return Answer("{\"Success\":0,\"WBGStatus\":0,\"VirusName\":\"\",\"DoAction\":0,\"CleanState\":0,"
                  "\"Message\":\"open failed\"}");
  char head[64];
  Head(h, head, sizeof(head));
  CloseHandle(h);
  const bool noop = std::strncmp(head, "QUILLON-ANSWER noop", 19) == 0;
  const bool notKept = std::strncmp(head, "QUILLON-ANSWER notkept", 22) == 0;
  const char* answer = "{\"Success\":1,\"WBGStatus\":0,\"VirusName\":\"\",\"DoAction\":0,\"CleanState\":0,"
                       "\"Message\":\"Success\"}";
  if ((noop || notKept) && mode == 0)
    answer = "{\"Success\":1,\"WBGStatus\":2,\"VirusName\":\"Test.Answer\",\"DoAction\":0,\"CleanState\":0,"
             "\"Message\":\"Success\"}";
  if (noop && mode == 1)
    answer = "{\"Success\":1,\"WBGStatus\":2,\"VirusName\":\"Test.Answer\",\"DoAction\":2,\"CleanState\":1,"
             "\"Message\":\"Success\"}";
  if (notKept && mode == 1) {
    static const char kCleaned[] = "cleaned by the answer engine";
    h = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING, 0, nullptr);
    DWORD put = 0;
    const bool written = h != INVALID_HANDLE_VALUE &&
                         WriteFile(h, kCleaned, DWORD(sizeof(kCleaned) - 1), &put, nullptr) &&
                         put == sizeof(kCleaned) - 1;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    answer = written ? "{\"Success\":1,\"WBGStatus\":2,\"VirusName\":\"Test.Answer\",\"DoAction\":2,"
                       "\"CleanState\":1,\"Message\":\"cleaned; not kept: user.note\"}"
                     : "{\"Success\":1,\"WBGStatus\":2,\"VirusName\":\"Test.Answer\",\"DoAction\":2,"
                       "\"CleanState\":0,\"Message\":\"write failed\"}";
  }
  return Answer(answer);
}
