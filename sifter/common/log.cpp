// The engine's information and error log.
//
// Two process-wide writers, made on first use and never changed: "[INFO] "
// lines on standard output, "[ERROR] " lines on standard error, each with the
// local date and time, each written with one call so lines never interleave.
#include <cstdio>
#include <ctime>
#include <mutex>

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

void writeLine(FILE* to, std::string line) {
  if (line.empty() || line.back() != '\n') line += '\n';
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
