/*
 * Gives the Win32 tests their contact with the system: files, the X display, the command line, and
 * polling for things that happen in their own time. Failures come back as false or an empty text
 * instead of a test failure, so the caller decides what to assert. Paths are wide on the Windows
 * side, and UnixPath turns them into what the shell tools and POSIX calls need; Screenshot follows
 * that route from the program's folder to a PNG file. Waiting for a log is ReadBytes repeated
 * under WaitUntil, with the whole file read again at each poll.
 */
#include "platform/tests/win32_test_support.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "sifter/tests/win32/gtest_win32.h"

namespace wintest {

using platform::CStringA;
using platform::CStringW;

std::string Utf8(const WCHAR* text) {
  CStringA u = platform::WideToUtf8(text ? text : L"(null)");
  return std::string(u.GetString(), size_t(u.GetLength()));
}

// Splits the tip at CR LF, then checks line ends, joined text and line count in that order, and
// returns the first fault. "C:\a\" and "b" on two lines join to "C:\a\b" and pass for minLines up
// to 2. An empty tip counts as one empty line.
std::string TipWrapFault(const std::string& tip, const std::string& path, size_t minLines) {
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    const size_t end = tip.find("\r\n", start);
    lines.push_back(tip.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i + 1 < lines.size() && (lines[i].empty() || lines[i].back() != '\\'))
      return "line " + std::to_string(i + 1) + " ends inside a name: \"" + lines[i] + "\"";
    joined += lines[i];
  }
  if (joined != path) return "the tip holds \"" + tip + "\"";
  if (lines.size() < minLines) return "the tip has " + std::to_string(lines.size()) + " lines: \"" + tip + "\"";
  return std::string();
}

void InitGoogleTest(int argc, WCHAR** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(Utf8(argv[i]));
  std::vector<char*> cargs;
  // The pointers are taken only once args is complete, since a growing vector could move the
  // strings they point into.
  for (auto& s : args) cargs.push_back(&s[0]);
  int n = int(cargs.size());
  // GoogleTest keeps its own copy of the arguments.
  ::testing::InitGoogleTest(&n, cargs.data());
}

namespace {
CStringW ModulePath() {
  WCHAR self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return CStringW(self);
}
}  // namespace

CStringW DistFolder() {
  CStringW p = ModulePath();
  return p.Left(p.ReverseFind(L'\\') + 1);
}

CStringW SelfProgramPath() {
  CStringW program = ModulePath();
  // Probes for the file with the suffix, so the same code gives the plain module path where no
  // such file exists.
  if (Exists(program + L".so")) program += L".so";
  return program;
}

bool Exists(const WCHAR* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

bool PutFile(const WCHAR* path, const std::string& bytes) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  // Nothing is written for empty content; put stays 0, which equals the size, so an empty file
  // counts as success.
  BOOL ok = bytes.empty() || WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr);
  CloseHandle(h);
  return ok && put == bytes.size();
}

std::string ReadBytes(const WCHAR* path) {
  // Sharing read, write and delete lets a file be read while another process still has it open for
  // writing.
  HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string out;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof(buf), &got, nullptr) && got) out.append(buf, got);
  CloseHandle(h);
  return out;
}

void RemoveTree(const WCHAR* path) {
  DWORD attr = GetFileAttributesW(path);
  if (attr == INVALID_FILE_ATTRIBUTES) return;
  // A read-only file cannot be deleted, so the attribute is cleared first. The folder test below
  // uses the value read before this change.
  SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
  if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(path);
    return;
  }
  WIN32_FIND_DATAW d;
  HANDLE f = FindFirstFileW(CStringW(path) + L"\\*", &d);
  if (f != INVALID_HANDLE_VALUE) {
    do {
      // Without this test the recursion would enter the folder itself and its parent.
      if (lstrcmpW(d.cFileName, L".") && lstrcmpW(d.cFileName, L".."))
        RemoveTree(CStringW(path) + L"\\" + d.cFileName);
    } while (FindNextFileW(f, &d));
    // The search handle has to be closed before the folder is removed, because an open handle
    // keeps the folder in place.
    FindClose(f);
  }
  RemoveDirectoryW(path);
}

std::string UnixPath(const WCHAR* path) {
  // Looked up, not linked: kernel32 has the export only under Wine.
  using ToUnix = char*(CDECL*)(LPCWSTR);
  static const auto toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  char* unix = toUnix ? toUnix(path) : nullptr;
  if (!unix) return std::string();
  std::string out(unix);
  // The returned text is allocated on the process heap and belongs to the caller, so it is copied
  // and then freed here.
  HeapFree(GetProcessHeap(), 0, unix);
  return out;
}

bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (done()) return true;
    // The unsigned difference stays right when the tick count wraps round to zero. The condition
    // is asked once more at the deadline, so a late success still counts.
    if (GetTickCount() - start >= timeoutMs) return done();
    Sleep(20);
  }
}

bool XdoTool(const std::string& arguments) {
  const std::string command = "xdotool " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool RealClick(POINT screen) {
  if (screen.x < 0 || screen.y < 0) return false;
  char arguments[96];
  std::snprintf(arguments, sizeof(arguments), "mousemove %ld %ld sleep 0.15 click 1", long(screen.x), long(screen.y));
  bool ok = XdoTool(arguments);
  Sleep(150);
  return ok;
}

bool ImportScreen(const std::string& unixPath) {
  const std::string command = "import -window root '" + unixPath + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string Screenshot(const char* name) {
  // Beside the program's folder by its Unix path: a run in a prefix of its
  // own may have that folder as a drive root.
  char* real = realpath(UnixPath(DistFolder()).c_str(), nullptr);
  // Also taken when UnixPath gave an empty text, which realpath rejects.
  if (!real) return std::string();
  std::string dist(real);
  std::free(real);
  while (!dist.empty() && dist.back() == '/') dist.pop_back();
  // The last part of the path is replaced: "/x/dist" leads to "/x/shots".
  const size_t cut = dist.rfind('/');
  if (cut == std::string::npos) return std::string();
  const std::string folder = dist.substr(0, cut) + "/shots";
  mkdir(folder.c_str(), 0755);
  const std::string unix = folder + "/" + name + ".png";
  return ImportScreen(unix) ? unix : std::string();
}

bool WaitForLogText(const WCHAR* logPath, const std::string& text, DWORD timeoutMs) {
  return WaitUntil([&] { return ReadBytes(logPath).find(text) != std::string::npos; }, timeoutMs);
}

std::vector<std::string> LogLinesWith(const std::string& log, const std::string& needle) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find("\r\n", start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    if (line.find(needle) != std::string::npos) lines.push_back(line);
    // Skips the CR LF. After a last line without one, this passes the end of the log and stops the
    // loop.
    start = end + 2;
  }
  return lines;
}

}  // namespace wintest
