// A process whose operator new fails once the memory it hands out would
// grow by more than a budget, as it fails when the process's address space
// runs out: it finds no memory, calls the new-handler, and throws
// std::bad_alloc when there is none. It works under the sanitizers, whose
// own operator new ends the process instead, and it leaves malloc alone.
//
//   sifter_alloc_probe [--fix] [--from SOURCE] RULE_FOLDER FILE OUTPUT BUDGET...
//
// Initialises the engine in RULE_FOLDER (unbounded), then scans FILE once
// per budget (in bytes, or "none"), each time with operator new bounded to
// the budget above what it had handed out before the call, and writes one
// line per scan to OUTPUT: the budget, a blank and the JSON answer. With
// --fix each call acts on a threat it finds (mode 1). With --from, FILE is
// written anew from SOURCE before each call, and each line ends with a tab
// and what the call left of FILE: "same" (SOURCE's bytes), "changed" or
// "gone".
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "quillcore.h"

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_limit{-1};  // -1: unbounded

void* take(size_t n, size_t align, bool nothrow) {
  if (n == 0) n = 1;
  for (;;) {
    const int64_t limit = g_limit.load();
    if (limit < 0 || g_live.load() + int64_t(n) <= limit) {
      void* p = nullptr;
      if (align <= alignof(std::max_align_t)) {
        p = std::malloc(n);
      } else if (posix_memalign(&p, align, n) != 0) {
        p = nullptr;
      }
      if (p) {
        g_live += int64_t(malloc_usable_size(p));
        return p;
      }
    }
    std::new_handler handler = std::get_new_handler();
    if (!handler) {
      if (nothrow) return nullptr;
      throw std::bad_alloc();
    }
    if (nothrow) {
      try {
        handler();
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    } else {
      handler();
    }
  }
}

void give(void* p) noexcept {
  if (!p) return;
  g_live -= int64_t(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return take(n, 0, false); }
void* operator new[](size_t n) { return take(n, 0, false); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return take(n, 0, true); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return take(n, 0, true); }
void* operator new(size_t n, std::align_val_t a) { return take(n, size_t(a), false); }
void* operator new[](size_t n, std::align_val_t a) { return take(n, size_t(a), false); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return take(n, size_t(a), true); }
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return take(n, size_t(a), true);
}
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, size_t) noexcept { give(p); }
void operator delete[](void* p, size_t) noexcept { give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete(void* p, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { give(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { give(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { give(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { give(p); }

namespace {

// The bytes of a file, or none when it cannot be opened.
bool readAll(const char* path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int mode = 0;
  if (argc > 1 && std::strcmp(argv[1], "--fix") == 0) {
    mode = 1;
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  std::string source;
  bool fromSource = false;
  if (argc > 2 && std::strcmp(argv[1], "--from") == 0) {
    if (!readAll(argv[2], source)) {
      std::perror(argv[2]);
      return 2;
    }
    fromSource = true;
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s [--fix] [--from SOURCE] RULE_FOLDER FILE OUTPUT BUDGET...\n", argv[0]);
    return 2;
  }
  if (chdir(argv[1]) != 0) {
    std::perror(argv[1]);
    return 2;
  }
  std::free(InitEngine());
  FILE* out = std::fopen(argv[3], "w");
  if (!out) {
    std::perror(argv[3]);
    return 2;
  }
  for (int i = 4; i < argc; ++i) {
    if (fromSource) {
      std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
      file.write(source.data(), std::streamsize(source.size()));
      if (!file.flush()) {
        std::perror(argv[2]);
        return 2;
      }
    }
    const bool bounded = std::strcmp(argv[i], "none") != 0;
    const int64_t budget = bounded ? std::strtoll(argv[i], nullptr, 10) : 0;
    if (bounded) g_limit = g_live.load() + budget;
    char* answer = ProcessFile(argv[2], mode);
    g_limit = -1;
    std::fprintf(out, "%s %s", argv[i], answer);
    std::free(answer);
    if (fromSource) {
      std::string left;
      std::fprintf(out, "\t%s", !readAll(argv[2], left) ? "gone" : left == source ? "same" : "changed");
    }
    std::fputc('\n', out);
  }
  std::fclose(out);
  return 0;
}
