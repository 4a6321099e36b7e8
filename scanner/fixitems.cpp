#include "scanner/fixitems.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Never destroyed: the program may be ending on another thread while the
// run time's exit handlers run.
struct FixItems {
  std::mutex lock;
  std::condition_variable idle;
  bool ending = false;
  int inHand = 0;
};

FixItems& Items() {
  static FixItems* items = new FixItems;
  return *items;
}

// The items the calling thread holds: a thread that ends the program from
// inside its own item (its X display lost in the middle of it) does not
// wait for itself.
thread_local int t_held = 0;

}  // namespace

bool BeginFixItem() {
  FixItems& items = Items();
  std::lock_guard<std::mutex> hold(items.lock);
  if (items.ending) return false;
  ++items.inHand;
  ++t_held;
  return true;
}

void EndFixItem() {
  FixItems& items = Items();
  std::lock_guard<std::mutex> hold(items.lock);
  if (t_held <= 0 || items.inHand <= 0) return;
  --t_held;
  --items.inHand;
  items.idle.notify_all();
}

bool FixItemsEnding() {
  FixItems& items = Items();
  std::lock_guard<std::mutex> hold(items.lock);
  return items.ending;
}

bool StopFixItems(int waitMs) {
  FixItems& items = Items();
  std::unique_lock<std::mutex> hold(items.lock);
  items.ending = true;
  const int own = t_held;
  auto none = [&items, own] { return items.inHand <= own; };
  if (waitMs < 0) {
    items.idle.wait(hold, none);
    return true;
  }
  return items.idle.wait_for(hold, std::chrono::milliseconds(waitMs), none);
}
