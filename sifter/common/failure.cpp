// The per-thread record of the engine's own failures during a scan.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "common/common.h"

namespace sifter::common {

namespace {

struct FailureRecord {
  bool active = false;
  bool failed = false;
  char text[160] = {};
};

thread_local FailureRecord t_record;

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
  const size_t n = std::min(what.size(), sizeof r.text - 1);
  std::memcpy(r.text, what.data(), n);
  r.text[n] = '\0';
}

ScanFailureWatch::ScanFailureWatch() noexcept
    : outerActive_(t_record.active), outerFailed_(t_record.failed) {
  std::memcpy(outerText_, t_record.text, sizeof outerText_);
  t_record.active = true;
  t_record.failed = false;
  t_record.text[0] = '\0';
}

ScanFailureWatch::~ScanFailureWatch() {
  t_record.active = outerActive_;
  t_record.failed = outerFailed_;
  std::memcpy(t_record.text, outerText_, sizeof outerText_);
}

bool ScanFailureWatch::failed() const noexcept { return t_record.failed; }

std::string ScanFailureWatch::text() const { return t_record.failed ? std::string(t_record.text) : std::string(); }

void WatchAllocationFailures() {
  static std::once_flag once;
  std::call_once(once, [] { g_previousHandler = std::set_new_handler(onAllocationFailure); });
}

}  // namespace sifter::common
