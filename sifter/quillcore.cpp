// The engine library's main source: InitEngine, ProcessFile and their answers.
#include "quillcore.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "common/common.h"
#include "core/core.h"
#include "engine/engine.h"
#include "fileio/fileio.h"

namespace sifter {

scanclean::ENGINECONTEXT gl_engine_info;

std::string JsonQuote(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += char(c);
          }
      }
      ++i;
      continue;
    }
    uint32_t cp = 0;
    size_t len = common::DecodeUTF8(text, i, &cp);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (cp == 0x2028) out += "\\u2028";
    else if (cp == 0x2029) out += "\\u2029";
    else out.append(text.substr(i, len));
    i += len;
  }
  out += '"';
  return out;
}

std::string ToJson(const RETURNINFO& r) {
  return "{\"Success\":" + std::to_string(r.Success) + ",\"Message\":" + JsonQuote(r.Message) + "}";
}

std::string ToJson(const PROCESS_RESULT& r) {
  return "{\"Success\":" + std::to_string(r.Success) + ",\"WBGStatus\":" + std::to_string(r.WBGStatus) +
         ",\"VirusName\":" + JsonQuote(r.VirusName) + ",\"DoAction\":" + std::to_string(r.DoAction) +
         ",\"CleanState\":" + std::to_string(r.CleanState) + ",\"Message\":" + JsonQuote(r.Message) +
         "}";
}

std::string InitEngineJson() {
  gl_engine_info.EngineVer = 1;
  gl_engine_info.EnableHeuristic = 0;
  gl_engine_info.EnableDeepScan = 0;
  RETURNINFO answer;
  if (Error err = core::LoadDB(gl_engine_info)) {
    answer.Success = 0;
    answer.Message = err.text();
  } else {
    answer.Success = 1;
  }
  core::LoadSettings(gl_engine_info);
  return ToJson(answer);
}

std::string ProcessFileJson(const char* rawPath, int32_t mode) {
  const std::string received = rawPath ? rawPath : "";
  common::PrintInfo("Scan file: " + received);
  scanclean::CONTEXT ctx;
  ctx.EngineCtx = &gl_engine_info;
  const std::string path = common::WorkingPath(received);

  PROCESS_RESULT answer;
  // What an interrupted clean left beside the file (or in the folder) is
  // settled first; whatever is still there is scanned as any file is.
  std::string putBack;
  const common::Settlement settled = common::SettleWorkFiles(path, &putBack);
  if (settled == common::Settlement::kGone && putBack.empty()) {
    // The file was the engine's own leftover, and nothing is there now.
    answer.Success = 1;
    answer.Message = "Success";
    common::PrintInfo("OK::" + path);
    return ToJson(answer);
  }
  // A work file whose settling put its document back from the copy of the
  // original answers with what it put there, read in this call: the
  // document may have been scanned already, or never be handed over under
  // its own name (a walk hands a file of several names over once).
  const std::string& target = putBack.empty() ? path : putBack;
  auto scanned = engine::Scan_file(target, ctx);
  if (!scanned) {
    answer.Message = scanned.errorText();
    return ToJson(answer);
  }
  const scanclean::ACTION_RESULT& result = *scanned;
  answer.Success = 1;
  answer.WBGStatus = result.WBGStatus;
  answer.Message = "Success";
  if (result.WBGStatus != scanclean::kStatusBlack) {
    common::PrintInfo("OK::" + target);
    return ToJson(answer);
  }
  answer.VirusName = result.VirusName;
  common::PrintInfo(result.VirusName + "::" + target);
  if (mode != 1) return ToJson(answer);

  if (!putBack.empty()) {
    // The threat is the document's, which this call was not given: it is
    // reported, and acted on by the call of the document itself.
    answer.DoAction = scanclean::kActionNone;
    answer.Message = "the document " + putBack + " was put back from this copy of its original and holds the threat; "
                     "the threat was left as it is";
    common::PrintError(path + " \t failed, error:" + answer.Message);
    return ToJson(answer);
  }

  if (settled == common::Settlement::kInUse) {
    // A clean under way reads and writes this file: it is reported, and
    // left to that clean.
    answer.DoAction = scanclean::kActionNone;
    answer.Message = "a clean of the document beside it is under way; the threat was left as it is";
    common::PrintError(path + " \t failed, error:" + answer.Message);
    return ToJson(answer);
  }
  if (!result.IncompleteScan.empty() && !(result.IncompleteIsCut && engine::CleanRemovesEveryProject(result))) {
    // A verdict the scan reached while it failed on the way, or without what
    // a budget left unread, is not enough to delete or rewrite the user's
    // document by; only a clean that takes every project with it, whatever
    // they held, may still run.
    answer.DoAction = scanclean::kActionNone;
    answer.Message = (result.IncompleteIsCut ? "scan incomplete: " : "scan failed: ") + result.IncompleteScan +
                     "; the threat was left as it is";
    common::PrintError(path + " \t failed, error:" + answer.Message);
    return ToJson(answer);
  }
  common::PrintInfo("Clean virus: " + path);
  engine::CleanOutcome outcome = engine::Clean_file(ctx, result);
  answer.DoAction = outcome.action;
  if (outcome.err) {
    common::PrintError(path + " \t failed, error:" + outcome.err.text());
  } else {
    common::PrintInfo(path + " \t success");
    answer.CleanState = 1;
    // The threat is gone, but the document lost something it carried
    // besides its bytes: no full success.
    if (!outcome.notKept.empty()) {
      answer.Message = "cleaned; not kept: ";
      for (size_t i = 0; i < outcome.notKept.size(); ++i) answer.Message += (i ? "; " : "") + outcome.notKept[i];
      common::PrintError(path + " \t " + answer.Message);
    }
  }
  return ToJson(answer);
}

namespace {

// One block set aside for an answer, so that a call can still answer when
// no memory is left even for its text: the caller frees it as any other.
// Taken by one call at a time; the next call sets another aside.
constexpr size_t kReserveSize = 256;
std::atomic<char*> gReserve{static_cast<char*>(std::malloc(kReserveSize))};

void keepReserve() noexcept {
  if (gReserve.load()) return;
  char* block = static_cast<char*>(std::malloc(kReserveSize));
  char* none = nullptr;
  if (block && !gReserve.compare_exchange_strong(none, block)) std::free(block);
}

// A fixed answer of at most kReserveSize bytes, in the block set aside.
char* reservedAnswer(const char* fixed) noexcept {
  char* block = gReserve.exchange(nullptr);
  if (!block) block = static_cast<char*>(std::malloc(kReserveSize));
  if (!block) std::abort();  // no way to answer at all
  std::strncpy(block, fixed, kReserveSize - 1);
  block[kReserveSize - 1] = '\0';
  return block;
}

constexpr char kInitOutOfMemory[] = "{\"Success\":0,\"Message\":\"engine initialisation failed: out of memory\"}";
constexpr char kScanOutOfMemory[] =
    "{\"Success\":0,\"WBGStatus\":0,\"VirusName\":\"\",\"DoAction\":0,\"CleanState\":0,"
    "\"Message\":\"scan failed: out of memory\"}";

// The answer's text in a block of its own, or null when there is no room.
char* copyOut(const std::string& json) noexcept {
  char* block = static_cast<char*>(std::malloc(json.size() + 1));
  if (!block) return nullptr;
  std::memcpy(block, json.data(), json.size());
  block[json.size()] = '\0';
  return block;
}

// What a call frees is kept for the rest of the call, and given back when
// the call ends with much of it free. A scan and clean of a 13 MB package
// inflate, parse and write parts of 30 MB one after the other; with the
// allocator's own thresholds each such buffer came from the system anew (and
// went back when freed), and a page first touched costs some 10 us here:
// half of that clean's CPU time was spent so. Buffers below 32 MiB (the most
// the allocator takes from its heap) come from the heap, and the heap is not
// cut back while a call (InitEngine's too) runs. A call that ends with more
// than kKeptFree free gives it back; less stays for the next call, as the
// allocator would keep it, so that a folder of small documents does not
// fault its pages in anew for each one.
constexpr size_t kKeptFree = size_t(16) << 20;

void keepFreedMemoryWithinCalls() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}
// `all`: whatever is free goes back (at the end of InitEngine, whose
// loading of the rules frees what the calls after it need not find).
void giveBackFreedMemory(bool all) {
#if defined(__GLIBC__)
  if (all || mallinfo2().fordblks > kKeptFree) malloc_trim(0);
#endif
}

// The answer of a call that failed on the way: with the failure's text when
// it can still be written, else a fixed one.
char* failedScanAnswer(const char* what) noexcept {
  try {
    PROCESS_RESULT r;
    r.Message = what ? std::string("scan failed: ") + what : std::string("scan failed");
    if (char* block = copyOut(ToJson(r))) return block;
  } catch (...) {
  }
  return reservedAnswer(kScanOutOfMemory);
}

char* failedInitAnswer(const char* what) noexcept {
  try {
    RETURNINFO r;
    r.Message = std::string("engine initialisation failed") + (what ? std::string(": ") + what : std::string());
    if (char* block = copyOut(ToJson(r))) return block;
  } catch (...) {
  }
  return reservedAnswer(kInitOutOfMemory);
}

}  // namespace

}  // namespace sifter

extern "C" QUILLCORE_API char* QUILLCORE_CALL InitEngine(void) {
  sifter::keepReserve();
  sifter::keepFreedMemoryWithinCalls();
  char* answer = nullptr;
  try {
    answer = sifter::copyOut(sifter::InitEngineJson());
    if (!answer) answer = sifter::reservedAnswer(sifter::kInitOutOfMemory);
  } catch (const std::exception& e) {
    answer = sifter::failedInitAnswer(e.what());
  } catch (...) {
    answer = sifter::failedInitAnswer(nullptr);
  }
  sifter::giveBackFreedMemory(true);
  return answer;
}

extern "C" QUILLCORE_API char* QUILLCORE_CALL ProcessFile(const char* path, int32_t mode) {
  sifter::keepReserve();
  char* answer = nullptr;
  try {
    answer = sifter::copyOut(sifter::ProcessFileJson(path, mode));
    if (!answer) answer = sifter::reservedAnswer(sifter::kScanOutOfMemory);
  } catch (const std::exception& e) {
    answer = sifter::failedScanAnswer(e.what());
  } catch (...) {
    answer = sifter::failedScanAnswer(nullptr);
  }
  sifter::giveBackFreedMemory(false);
  return answer;
}
