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

#include <cstring>
#include <functional>
#include <iterator>
#include <utility>
#include <memory>
#include <mutex>
#include <new>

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

Result<RuleSetPtr> LoadCompiledRules(common::ByteView bytes) {
  if (Error e = InitYara()) return e;
  MemStream ms{bytes, 0};
  YR_STREAM stream{};
  stream.user_data = &ms;
  stream.read = streamRead;
  YR_RULES* rules = nullptr;
  int rc = yr_rules_load_stream(&stream, &rules);
  if (rc != ERROR_SUCCESS || !rules) return Fail("load compiled rules failed, error " + std::to_string(rc));
  return RuleSetPtr(std::make_shared<const RuleSet>(rules));
}

namespace {

// Sets the facts of VBA code read from `data` when the rules know them.
int defineCodeFacts(YR_SCANNER* scanner, common::ByteView data) {
  // Rules compiled without the variable do not know it: nothing to read.
  int rc = yr_scanner_define_string_variable(scanner, kSubNamesVariable, "");
  if (rc != ERROR_SUCCESS) return rc == ERROR_INSUFFICIENT_MEMORY ? rc : ERROR_SUCCESS;
  common::VBACodeFacts facts =
      common::ReadVBACodeFacts(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  rc = yr_scanner_define_string_variable(scanner, kSubNamesVariable, facts.SubNames.c_str());
  if (rc == ERROR_INSUFFICIENT_MEMORY) return rc;
  rc = yr_scanner_define_boolean_variable(scanner, kCallsShellVariable, facts.CallsShell ? 1 : 0);
  return rc == ERROR_INSUFFICIENT_MEMORY ? rc : ERROR_SUCCESS;
}

// Sets the facts of AutoLISP read from `data` that the rules know.
int defineAutoLispFacts(YR_SCANNER* scanner, common::ByteView data) {
  using Fact = bool common::AutoLispFacts::*;
  static constexpr std::pair<const char*, Fact> kFacts[] = {
      {kNamesStartupFileVariable, &common::AutoLispFacts::NamesStartupFile},
      {kOpensStartupFileVariable, &common::AutoLispFacts::OpensStartupFile},
      {kCopiesStartupFileVariable, &common::AutoLispFacts::CopiesStartupFile},
      {kFindsStartupFileVariable, &common::AutoLispFacts::FindsStartupFile},
      {kOpensFileVariable, &common::AutoLispFacts::OpensFile},
      {kWritesTextVariable, &common::AutoLispFacts::WritesText},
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
  const common::AutoLispFacts facts =
      common::ReadAutoLispFacts(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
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

// Without `define`, the buffer matches with the values the rules were
// compiled with.
void match(const RuleSet& rules, common::ByteView data, MatchRules& matches, const DefineVariables& define) {
  if (!rules.get()) return;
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
  // Other errors of the scan are the data's and are let pass; running out
  // of memory means the rules were not all matched.
  if (rc == ERROR_INSUFFICIENT_MEMORY) common::NoteInternalFailure("out of memory");
}

}  // namespace

void MatchBuffer(const RuleSet& rules, common::ByteView data, MatchRules& matches) {
  match(rules, data, matches, nullptr);
}

void MatchBuffer(const RuleSet& rules, common::ByteView data, MatchRules& matches, const std::string& documentKind) {
  match(rules, data, matches, [&](YR_SCANNER* scanner) {
    // Rules compiled without the variable do not know it: nothing to set.
    int rc = yr_scanner_define_string_variable(scanner, kDocumentKindVariable, documentKind.c_str());
    return rc == ERROR_INSUFFICIENT_MEMORY ? rc : defineCodeFacts(scanner, data);
  });
}

void MatchAutoLispBuffer(const RuleSet& rules, common::ByteView data, MatchRules& matches) {
  match(rules, data, matches, [&](YR_SCANNER* scanner) { return defineAutoLispFacts(scanner, data); });
}

}  // namespace sifter::scanclean
