// The engine's information and error log.
//
// Two process-wide writers, made on first use and never changed: "[INFO] "
// lines on standard output, "[ERROR] " lines on standard error, each with the
// local date and time, each written with one call so lines never interleave.
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string_view>

#include "common/common.h"

namespace sifter::common {
namespace {

std::mutex& logLock() {
  static std::mutex m;
  return m;
}

// The local time of a moment.
std::tm localTime(std::time_t at) {
  std::tm out{};
#if defined(_MSC_VER) || defined(__MINGW32__)
  localtime_s(&out, &at);
#else
  localtime_r(&at, &out);
#endif
  return out;
}

std::string stamp() {
  std::time_t now = std::time(nullptr);
  const std::tm tmv = localTime(now);
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%04d/%02d/%02d %02d:%02d:%02d", tmv.tm_year + 1900,
                tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  return buf;
}

// A line of the log is one record: a control character in the message (a
// file's name may hold a line break) is written as \xNN, so no name starts
// a line that reads like the engine's own. Tabs stay: messages use them.
std::string oneLine(const std::string& message) {
  std::string_view body = message;
  if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  std::string line;
  line.reserve(body.size() + 1);
  for (const char c : body) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      line += "\\x";
      line += kHex[u >> 4];
      line += kHex[u & 15];
    } else {
      line += c;
    }
  }
  line += '\n';
  return line;
}

void writeLine(FILE* to, const std::string& message) {
  const std::string line = oneLine(message);
  std::lock_guard<std::mutex> hold(logLock());
  std::fwrite(line.data(), 1, line.size(), to);
  std::fflush(to);
}

}  // namespace

void WriteInfoLine(const std::string& message) {
  writeLine(stdout, "[INFO] " + stamp() + " " + message);
}

void WriteErrorLine(const std::string& message) {
  writeLine(stderr, "[ERROR] " + stamp() + " " + message);
}

void WritePlainLine(const std::string& message) { writeLine(stdout, message); }

}  // namespace sifter::common
