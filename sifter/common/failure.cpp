// The per-thread record of the engine's own failures during a scan, and of what
// its budgets left unread.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "common/common.h"

namespace sifter::common {

namespace {

using detail::FailureRecord;

thread_local FailureRecord t_record;

// A text cut to the record's room ends on a whole UTF-8 character.
template <size_t N>
void copyText(char (&into)[N], std::string_view what) noexcept {
  size_t n = std::min(what.size(), N - 1);
  if (n < what.size())
    while (n > 0 && (uint8_t(what[n]) & 0xC0) == 0x80) --n;
  std::memcpy(into, what.data(), n);
  into[n] = '\0';
}

std::new_handler g_previousHandler = nullptr;

void onAllocationFailure() {
  NoteInternalFailure("out of memory");
  if (g_previousHandler) {
    g_previousHandler();
    return;
  }
  throw std::bad_alloc();
}

}  // namespace

void NoteInternalFailure(std::string_view what) noexcept {
  FailureRecord& r = t_record;
  if (!r.active || r.failed) return;
  r.failed = true;
  copyText(r.text, what);
}

void NoteScanCut(std::string_view what) noexcept {
  FailureRecord& r = t_record;
  if (!r.active || r.cut) return;
  r.cut = true;
  copyText(r.cutText, what);
}

ScanFailureWatch::ScanFailureWatch() noexcept : outer_(t_record) {
  t_record = FailureRecord();
  t_record.active = true;
}

ScanFailureWatch::~ScanFailureWatch() { t_record = outer_; }

bool ScanFailureWatch::failed() const noexcept { return t_record.failed || t_record.cut; }

bool ScanFailureWatch::cutOnly() const noexcept { return t_record.cut && !t_record.failed; }

std::string ScanFailureWatch::text() const {
  if (t_record.failed) return std::string(t_record.text);
  return t_record.cut ? std::string(t_record.cutText) : std::string();
}

void WatchAllocationFailures() {
  static std::once_flag once;
  std::call_once(once, [] { g_previousHandler = std::set_new_handler(onAllocationFailure); });
}

}  // namespace sifter::common
