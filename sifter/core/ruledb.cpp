// The rule database ("./vdb") and the engine settings ("./quillcore.ini").
#include <ini.h>

#include "core/core.h"
#include "fileio/fileio.h"

namespace sifter::core {

using scanclean::ENGINECONTEXT;
using scanclean::IniFile;
using scanclean::RulesTable;

namespace {
// A version file is one number; anything near this size is not one.
constexpr int64_t kVersionFileLimit = 64 * 1024;
// Compiled rule files of a deployment are megabytes at most.
constexpr int64_t kRuleFileLimit = 512 * 1024 * 1024;
constexpr int64_t kSettingsFileLimit = 1024 * 1024;
}  // namespace

Error LoadDB(ENGINECONTEXT& settings) {
  auto table = std::make_shared<RulesTable>();

  auto version = common::ReadWholeFile(kVersionFile, kVersionFileLimit);
  if (!version) return version.error();
  auto number = common::ParseInt(common::AsString(common::View(*version)));
  if (!number) {
    settings.DatabaseVer = 0;
    // The number parser's words alone would not say which file is damaged.
    return Fail("load virus database failed. " + std::string(kVersionFile) +
                " holds no version number: " + number.errorText());
  }
  settings.DatabaseVer = *number;

  auto entries = common::ListDir(kRuleFolder);
  if (!entries) return entries.error();
  for (const common::DirEntry& e : *entries) {
    if (e.isDir || e.name.size() < 3 || !common::EndsWith(e.name, ".db")) continue;
    const std::string path = std::string(kRuleFolder) + "/" + e.name;
    auto bytes = common::ReadWholeFile(path, kRuleFileLimit);
    auto rules =
        bytes ? scanclean::LoadCompiledRules(common::View(*bytes)) : Result<scanclean::RuleSetPtr>(bytes.error());
    if (!rules) {
      // Skipped, a damaged rule file would leave its kind without rules
      // while the engine looks whole: the load fails and names it, and the
      // table in use stays.
      const std::string text = "load virus database failed. " + path + " cannot be loaded: " + rules.errorText();
      common::PrintError(text);
      return Fail(text);
    }
    std::string key = common::ToLower(e.name.substr(0, e.name.find('.')));
    (*table)[key] = *rules;
  }
  if (table->empty()) {
    // The host ignores the answer of InitEngine: say it where it is seen.
    common::PrintError("load virus database failed. not loaded any thing");
    return Fail("load virus database failed. not loaded any thing");
  }
  settings.RulesDB = std::move(table);
  return NoError();
}

Result<IniFile> ParseIni(const std::string& text) {
  IniFile ini;
  auto handler = [](void* user, const char* section, const char* name, const char* value) -> int {
    auto* f = static_cast<IniFile*>(user);
    if (name) f->sections[section][name] = value ? value : "";
    else f->sections[section];
    return 1;
  };
  // Indented lines are settings like any other; the INI reader would take one
  // that follows a key as a continuation of that key's value. Whole-line
  // comments are left out: the reader cuts lines at 200 bytes and would take
  // the rest of a long comment for a malformed line.
  std::string flat;
  flat.reserve(text.size());
  bool lineStart = true;
  bool comment = false;
  for (char c : text) {
    if (lineStart && (c == ' ' || c == '\t')) continue;
    if (lineStart) comment = c == ';' || c == '#';
    lineStart = c == '\n';
    if (!comment || lineStart) flat += c;
  }
  int rc = ini_parse_string(flat.c_str(), handler, &ini);
  if (rc != 0) return Fail("malformed settings file, line " + std::to_string(rc));
  return ini;
}

void LoadSettings(ENGINECONTEXT& settings) {
  auto bytes = common::ReadWholeFile(kSettingsFile, kSettingsFileLimit);
  if (!bytes) return;
  auto ini = ParseIni(common::AsString(common::View(*bytes)));
  if (!ini) return;
  auto loaded = std::make_shared<const IniFile>(std::move(*ini));
  settings.ConfigIni = loaded;
  auto on = [&](const char* key) {
    const std::string* v = loaded->Find("general", key);
    if (!v) return 0;
    auto n = common::ParseIntAnyBase(*v);
    return (n && *n == 1) ? 1 : 0;
  };
  settings.EnableHeuristic = on("EnableHeuristic");
  settings.EnableDeepScan = on("EnableDeepScan");
}

}  // namespace sifter::core
