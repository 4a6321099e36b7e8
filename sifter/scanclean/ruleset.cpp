// libyara behind the engine's rule sets: loading compiled rules from memory
// and matching buffers.
// libyara is a native library: its headers must see the native platform even
// in the Windows (Winelib) build, or their structure layouts would differ.
#pragma push_macro("_WIN32")
#pragma push_macro("WIN32")
#undef _WIN32
#undef WIN32
#include <yara.h>
#pragma pop_macro("WIN32")
#pragma pop_macro("_WIN32")

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <utility>
#include <memory>
#include <mutex>
#include <new>

#include "core/lisp_facts.h"
#include "olefile/vba_facts.h"
#include "scanclean/scanclean.h"

namespace sifter::scanclean {

RuleSet::~RuleSet() {
  if (rules_) yr_rules_destroy(rules_);
}

Error InitYara() {
  static std::once_flag once;
  static int rc = ERROR_SUCCESS;
  std::call_once(once, [] { rc = yr_initialize(); });
  if (rc != ERROR_SUCCESS) return Fail("libyara initialisation failed, error " + std::to_string(rc));
  return NoError();
}

namespace {

struct MemStream {
  common::ByteView data;
  size_t pos = 0;
};

size_t streamRead(void* ptr, size_t size, size_t count, void* user) {
  auto* s = static_cast<MemStream*>(user);
  if (size == 0) return 0;
  size_t left = s->data.size() - s->pos;
  size_t items = std::min(count, left / size);
  // An empty file has no bytes to copy from.
  if (items == 0) return 0;
  std::memcpy(ptr, s->data.data() + s->pos, items * size);
  s->pos += items * size;
  return items;
}

struct ScanState {
  MatchRules* matches;
};

int recordMatch(YR_SCAN_CONTEXT* context, void* messageData, ScanState* state);

// No exception may cross libyara's frames: a match that cannot be recorded
// ends the scan, as a failure of the engine's.
int onScan(YR_SCAN_CONTEXT* context, int message, void* messageData, void* user) {
  if (message != CALLBACK_MSG_RULE_MATCHING) return CALLBACK_CONTINUE;
  try {
    return recordMatch(context, messageData, static_cast<ScanState*>(user));
  } catch (const std::exception&) {
    common::NoteInternalFailure("out of memory");
    return CALLBACK_ERROR;
  }
}

int recordMatch(YR_SCAN_CONTEXT* context, void* messageData, ScanState* state) {
  auto* rule = static_cast<YR_RULE*>(messageData);
  MATCHRULE m;
  m.Rule = rule->identifier ? rule->identifier : "";
  m.Namespace = (rule->ns && rule->ns->name) ? rule->ns->name : "";
  const char* tag;
  yr_rule_tags_foreach(rule, tag) { m.Tags.emplace_back(tag); }
  YR_META* meta;
  yr_rule_metas_foreach(rule, meta) {
    RULEMETA item;
    item.Identifier = meta->identifier ? meta->identifier : "";
    switch (meta->type) {
      case META_TYPE_INTEGER:
        item.Type = RULEMETA::Kind::Integer;
        item.Integer = meta->integer;
        break;
      case META_TYPE_BOOLEAN:
        item.Type = RULEMETA::Kind::Boolean;
        item.Integer = meta->integer;
        break;
      default:
        item.Type = RULEMETA::Kind::String;
        item.String = meta->string ? meta->string : "";
        break;
    }
    m.Metas.push_back(std::move(item));
  }
  YR_STRING* str;
  yr_rule_strings_foreach(rule, str) {
    // libyara keeps its match records in a notebook that does not align
    // them: read each one by copy rather than through the pointer.
    const YR_MATCH* at = context->matches[str->idx].head;
    for (size_t guard = 0; at && guard < 1000000; ++guard) {
      YR_MATCH match;
      std::memcpy(&match, at, sizeof match);
      MATCHSTRING s;
      s.Identifier = str->identifier ? str->identifier : "";
      s.Offset = match.base + match.offset;
      if (match.data && match.data_length > 0) s.Data.assign(match.data, match.data + match.data_length);
      m.Strings.push_back(std::move(s));
      at = match.next;
    }
  }
  state->matches->push_back(std::move(m));
  return CALLBACK_CONTINUE;
}

}  // namespace

// A compiled rule file is a header, the rule set's buffers and, last, the
// table of the places in them that hold pointers (8 bytes each), without a
// count or an end mark: libyara loads a file cut anywhere in that table,
// and leaves the pointers that the lost entries named as file offsets that
// a scan then follows. Two checks find such a cut: the table must be whole
// entries, and every pointer of the rule set's tables must lead into its
// own buffers. A cut that takes off nothing but the last references of the
// rules' code passes both: nothing in the file tells it, but the rules then
// follow a file offset as a pointer when they run. The rules are run once
// on no data as they are loaded, which meets such a reference (libyara
// stops the run with an error); one that only a match reaches is met by the
// scan that reaches it, which then fails (match below).
namespace {

uint64_t readLE(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Whether the file's last part is whole entries of the pointer table
// (true when the layout is not the one this check knows: libyara judges).
bool wholePointerTable(common::ByteView bytes) {
  constexpr size_t kHeader = 6, kBufferEntry = 12;  // "YARA", version, count; offset (8), size (4)
  if (bytes.size() < kHeader || std::memcmp(bytes.data(), "YARA", 4) != 0 || bytes[4] != YR_ARENA_FILE_VERSION)
    return true;
  const size_t buffers = bytes[5];
  const size_t dataStart = kHeader + buffers * kBufferEntry;
  if (buffers == 0 || bytes.size() < dataStart || readLE(bytes.data() + kHeader, 8) != dataStart) return true;
  uint64_t end = dataStart;
  for (size_t i = 0; i < buffers; ++i) {
    const uint8_t* entry = bytes.data() + kHeader + i * kBufferEntry;
    const uint64_t at = readLE(entry, 8), size = readLE(entry + 8, 4);
    if (at > bytes.size() || size > bytes.size() - at) return true;
    end = std::max(end, at + size);
  }
  return (bytes.size() - end) % sizeof(YR_ARENA_REF) == 0;
}

// Whether every pointer of the loaded tables is null or leads into the
// buffer its kind lives in.
bool pointersResolved(const YR_RULES* rules) {
  const YR_ARENA* arena = rules->arena;
  auto in = [&](const void* p, uint32_t buffer) {
    if (!p) return true;
    if (buffer >= arena->num_buffers) return false;
    const YR_ARENA_BUFFER& b = arena->buffers[buffer];
    const uint8_t* at = static_cast<const uint8_t*>(p);
    return b.data && at >= b.data && at < b.data + b.used;
  };
  auto count = [&](uint32_t buffer, size_t size) {
    return buffer < arena->num_buffers ? arena->buffers[buffer].used / size : 0;
  };
  for (size_t i = 0, n = count(YR_RULES_TABLE, sizeof(YR_RULE)); i < n; ++i) {
    const YR_RULE& r = rules->rules_table[i];
    if (RULE_IS_NULL(&r)) continue;
    if (!in(r.identifier, YR_SZ_POOL) || !in(r.tags, YR_SZ_POOL) || !in(r.metas, YR_METAS_TABLE) ||
        !in(r.strings, YR_STRINGS_TABLE) || !in(r.ns, YR_NAMESPACES_TABLE))
      return false;
  }
  const auto* metas = reinterpret_cast<const YR_META*>(arena->buffers[YR_METAS_TABLE].data);
  for (size_t i = 0, n = count(YR_METAS_TABLE, sizeof(YR_META)); i < n; ++i)
    if (!in(metas[i].identifier, YR_SZ_POOL) || !in(metas[i].string, YR_SZ_POOL)) return false;
  for (size_t i = 0, n = count(YR_STRINGS_TABLE, sizeof(YR_STRING)); i < n; ++i) {
    const YR_STRING& s = rules->strings_table[i];
    if (!in(s.string, YR_SZ_POOL) || !in(s.chained_to, YR_STRINGS_TABLE) || !in(s.identifier, YR_SZ_POOL))
      return false;
  }
  const auto* spaces = reinterpret_cast<const YR_NAMESPACE*>(arena->buffers[YR_NAMESPACES_TABLE].data);
  for (size_t i = 0, n = count(YR_NAMESPACES_TABLE, sizeof(YR_NAMESPACE)); i < n; ++i)
    if (!in(spaces[i].name, YR_SZ_POOL)) return false;
  for (size_t i = 0, n = count(YR_EXTERNAL_VARIABLES_TABLE, sizeof(YR_EXTERNAL_VARIABLE)); i < n; ++i) {
    const YR_EXTERNAL_VARIABLE& e = rules->ext_vars_table[i];
    if (EXTERNAL_VARIABLE_IS_NULL(&e)) continue;
    if (!in(e.identifier, YR_SZ_POOL)) return false;
    if (e.type == EXTERNAL_VARIABLE_TYPE_STRING && !in(e.value.s, YR_SZ_POOL)) return false;
  }
  for (size_t i = 0, n = count(YR_AC_STATE_MATCHES_POOL, sizeof(YR_AC_MATCH)); i < n; ++i) {
    const YR_AC_MATCH& m = rules->ac_match_pool[i];
    if (!in(m.string, YR_STRINGS_TABLE) || !in(m.forward_code, YR_RE_CODE_SECTION) ||
        !in(m.backward_code, YR_RE_CODE_SECTION) || !in(m.next, YR_AC_STATE_MATCHES_POOL))
      return false;
  }
  return true;
}

int ignoreMatches(YR_SCAN_CONTEXT*, int, void*, void*) { return CALLBACK_CONTINUE; }

// libyara's answer to a run of every rule's condition on no data, with the
// values the rules were compiled with.
int runOnNothing(YR_RULES* rules) {
  static const uint8_t kNothing[1] = {0};
  YR_SCANNER* scanner = nullptr;
  int rc = yr_scanner_create(rules, &scanner);
  if (rc != ERROR_SUCCESS) return rc;
  yr_scanner_set_flags(scanner, SCAN_FLAGS_FAST_MODE);
  yr_scanner_set_callback(scanner, ignoreMatches, nullptr);
  rc = yr_scanner_scan_mem(scanner, kNothing, 0);
  yr_scanner_destroy(scanner);
  return rc;
}

}  // namespace

Result<RuleSetPtr> LoadCompiledRules(common::ByteView bytes) {
  if (Error e = InitYara()) return e;
  const char* const kCut = "load compiled rules failed: the file is cut short";
  if (!wholePointerTable(bytes)) return Fail(kCut);
  MemStream ms{bytes, 0};
  YR_STREAM stream{};
  stream.user_data = &ms;
  stream.read = streamRead;
  YR_RULES* rules = nullptr;
  int rc = yr_rules_load_stream(&stream, &rules);
  if (rc != ERROR_SUCCESS || !rules) return Fail("load compiled rules failed, error " + std::to_string(rc));
  auto set = RuleSetPtr(std::make_shared<const RuleSet>(rules));
  if (!pointersResolved(rules)) return Fail(kCut);
  if (const int run = runOnNothing(rules); run != ERROR_SUCCESS)
    return Fail(run == ERROR_INSUFFICIENT_MEMORY ? std::string("out of memory")
                                                 : "load compiled rules failed: the rules fail to run, error " +
                                                       std::to_string(run));
  return set;
}

namespace {

// Sets the facts of VBA code read from `data` when the rules know them.
int defineCodeFacts(YR_SCANNER* scanner, common::ByteView data, const std::string& controlNames) {
  // Rules compiled without the variable do not know it: nothing to read.
  int rc = yr_scanner_define_string_variable(scanner, kSubNamesVariable, "");
  if (rc != ERROR_SUCCESS) return rc == ERROR_INSUFFICIENT_MEMORY ? rc : ERROR_SUCCESS;
  olefile::VBACodeFacts facts =
      olefile::ReadVBACodeFacts(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  rc = yr_scanner_define_string_variable(scanner, kSubNamesVariable, facts.SubNames.c_str());
  if (rc == ERROR_INSUFFICIENT_MEMORY) return rc;
  // Names left out may be the ones a rule asks for.
  if (facts.SubNamesCut)
    common::NoteScanCut("the names of the procedures beyond the first " + common::SizeText(int64_t(olefile::kMaxSubNamesBytes)) +
                        " of them were not read");
  for (const auto& [name, value] : {std::pair{kCallsShellVariable, facts.CallsShell},
                                    std::pair{kObjectByNameVariable, facts.CreatesObjectByName},
                                    std::pair{kBinaryFileVariable, facts.BinaryFile}}) {
    rc = yr_scanner_define_boolean_variable(scanner, name, value ? 1 : 0);
    if (rc == ERROR_INSUFFICIENT_MEMORY) return rc;
  }
  const std::string events = olefile::ReadControlEvents(facts.SubNames, controlNames);
  rc = yr_scanner_define_string_variable(scanner, kControlEventsVariable, events.c_str());
  return rc == ERROR_INSUFFICIENT_MEMORY ? rc : ERROR_SUCCESS;
}

// Sets the facts of AutoLISP read from `data` that the rules know.
int defineAutoLispFacts(YR_SCANNER* scanner, common::ByteView data) {
  using Fact = bool core::AutoLispFacts::*;
  static constexpr std::pair<const char*, Fact> kFacts[] = {
      {kNamesStartupFileVariable, &core::AutoLispFacts::NamesStartupFile},
      {kOpensStartupFileVariable, &core::AutoLispFacts::OpensStartupFile},
      {kCopiesStartupFileVariable, &core::AutoLispFacts::CopiesStartupFile},
      {kFindsStartupFileVariable, &core::AutoLispFacts::FindsStartupFile},
      {kOpensFileVariable, &core::AutoLispFacts::OpensFile},
      {kWritesTextVariable, &core::AutoLispFacts::WritesText},
      {kNamesWriteModeVariable, &core::AutoLispFacts::NamesWriteMode},
      {kOpensStartupToWriteVariable, &core::AutoLispFacts::OpensStartupToWrite},
      {kCopiesToStartupVariable, &core::AutoLispFacts::CopiesToStartup},
  };
  // Rules compiled without a variable do not know it: the facts are read
  // only when they know one.
  bool known[std::size(kFacts)] = {};
  bool any = false;
  for (size_t k = 0; k < std::size(kFacts); ++k) {
    int rc = yr_scanner_define_boolean_variable(scanner, kFacts[k].first, 0);
    if (rc == ERROR_INSUFFICIENT_MEMORY) return rc;
    known[k] = rc == ERROR_SUCCESS;
    any = any || known[k];
  }
  if (!any) return ERROR_SUCCESS;
  const core::AutoLispFacts facts =
      core::ReadAutoLispFacts(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  for (size_t k = 0; k < std::size(kFacts); ++k) {
    if (!known[k]) continue;
    int rc = yr_scanner_define_boolean_variable(scanner, kFacts[k].first, facts.*kFacts[k].second ? 1 : 0);
    if (rc == ERROR_INSUFFICIENT_MEMORY) return rc;
  }
  return ERROR_SUCCESS;
}

struct ScannerDeleter {
  void operator()(YR_SCANNER* s) const { yr_scanner_destroy(s); }
};

// Sets a call's external variables on its scanner: a libyara error code.
using DefineVariables = std::function<int(YR_SCANNER*)>;

// The note of rules that did not run to their end.
void noteFailedRun(int error) {
  char text[64];
  std::snprintf(text, sizeof text, "the rules failed to run, error %d", error);
  common::NoteInternalFailure(text);
}

// Without `define`, the buffer matches with the values the rules were
// compiled with.
void match(const RuleSet& rules, common::ByteView data, MatchRules& matches, const DefineVariables& define) {
  if (!rules.get()) return;
  if (const int broken = rules.Broken()) {
    noteFailedRun(broken);
    return;
  }
  ScanState state{&matches};
  static const uint8_t kEmpty[1] = {0};
  const uint8_t* p = data.empty() ? kEmpty : data.data();
  // A scanner of its own per call: the variables are this call's, whatever
  // else runs on the same rules. Making one fails only for want of memory.
  YR_SCANNER* made = nullptr;
  if (yr_scanner_create(rules.get(), &made) != ERROR_SUCCESS || !made) {
    common::NoteInternalFailure("out of memory");
    return;
  }
  std::unique_ptr<YR_SCANNER, ScannerDeleter> scanner(made);
  yr_scanner_set_flags(made, SCAN_FLAGS_FAST_MODE);
  yr_scanner_set_callback(made, onScan, &state);
  int rc = ERROR_SUCCESS;
  if (define) {
    try {
      rc = define(made);
    } catch (const std::bad_alloc&) {
      rc = ERROR_INSUFFICIENT_MEMORY;
    }
  }
  if (rc != ERROR_INSUFFICIENT_MEMORY) rc = yr_scanner_scan_mem(made, p, data.size());
  // A scan that libyara did not finish has not matched every rule: out of
  // memory, or rules that fail as they run (a damaged rule file whose
  // broken part only this data reaches). A match that could not be
  // recorded was noted first, as it failed.
  if (rc == ERROR_INSUFFICIENT_MEMORY) {
    common::NoteInternalFailure("out of memory");
  } else if (rc != ERROR_SUCCESS) {
    // libyara answers a fault inside the rules (caught) and a state its
    // code should never reach with these two.
    if (rc == ERROR_COULD_NOT_MAP_FILE || rc == ERROR_INTERNAL_FATAL_ERROR) rules.MarkBroken(rc);
    noteFailedRun(rc);
  }
}

}  // namespace

void MatchBuffer(const RuleSet& rules, common::ByteView data, MatchRules& matches) {
  match(rules, data, matches, nullptr);
}

void MatchBuffer(const RuleSet& rules, common::ByteView data, MatchRules& matches, const std::string& documentKind,
                 const std::string& controlNames) {
  match(rules, data, matches, [&](YR_SCANNER* scanner) {
    // Rules compiled without the variable do not know it: nothing to set.
    int rc = yr_scanner_define_string_variable(scanner, kDocumentKindVariable, documentKind.c_str());
    return rc == ERROR_INSUFFICIENT_MEMORY ? rc : defineCodeFacts(scanner, data, controlNames);
  });
}

void MatchAutoLispBuffer(const RuleSet& rules, common::ByteView data, MatchRules& matches) {
  match(rules, data, matches, [&](YR_SCANNER* scanner) { return defineAutoLispFacts(scanner, data); });
}

void MatchRtfBuffer(const RuleSet& rules, common::ByteView text, MatchRules& matches, core::RtfFacts facts) {
  match(rules, text, matches, [&](YR_SCANNER* scanner) {
    // Rules compiled without a variable do not know it: nothing to set.
    int rc = yr_scanner_define_string_variable(scanner, kObjectDataVariable, facts.ObjectDataHex.c_str());
    std::string().swap(facts.ObjectDataHex);
    if (rc == ERROR_INSUFFICIENT_MEMORY) return rc;
    rc = yr_scanner_define_string_variable(scanner, kObjectClassesVariable, facts.ObjectClasses.c_str());
    if (rc == ERROR_INSUFFICIENT_MEMORY) return rc;
    rc = yr_scanner_define_string_variable(scanner, kPackageFilesVariable, facts.PackageFiles.c_str());
    if (rc == ERROR_INSUFFICIENT_MEMORY) return rc;
    rc = yr_scanner_define_integer_variable(scanner, kPackageImagesVariable, facts.PackageImages);
    return rc == ERROR_INSUFFICIENT_MEMORY ? rc : ERROR_SUCCESS;
  });
}

bool RulesKnowVariable(const RuleSet& rules, const char* name) {
  const YR_RULES* r = rules.get();
  if (!r || !r->ext_vars_table || !r->arena || YR_EXTERNAL_VARIABLES_TABLE >= r->arena->num_buffers) return false;
  // Within the table as loaded, whatever its end says.
  const size_t n = r->arena->buffers[YR_EXTERNAL_VARIABLES_TABLE].used / sizeof(YR_EXTERNAL_VARIABLE);
  for (size_t i = 0; i < n && !EXTERNAL_VARIABLE_IS_NULL(&r->ext_vars_table[i]); ++i)
    if (r->ext_vars_table[i].identifier && std::strcmp(r->ext_vars_table[i].identifier, name) == 0) return true;
  return false;
}

}  // namespace sifter::scanclean
