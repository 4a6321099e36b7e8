// Settings lookups and the filling of a verdict from a matching rule.
#include "scanclean/scanclean.h"

namespace sifter::scanclean {

// Turns a matching rule's metadata into a verdict in stages. FillRuleScanResult has
// FmtRuleMateData flatten the items into a table of strings, has GetMetaWBGStatus read the status
// from that table, then looks up the name itself; an error at any stage ends the fill. The
// settings and rule set lookups answer null for an absent entry.
const std::string* IniFile::Find(const std::string& section, const std::string& key) const {
  auto s = sections.find(section);
  if (s == sections.end()) return nullptr;
  auto k = s->second.find(key);
  // The pointer leads into the map itself, so it lasts only as long as that entry does.
  return k == s->second.end() ? nullptr : &k->second;
}

RuleSetPtr ENGINECONTEXT::Rules(const std::string& kind) const {
  if (!RulesDB) return nullptr;
  auto it = RulesDB->find(kind);
  return it == RulesDB->end() ? nullptr : it->second;
}

Result<MetaTable> FmtRuleMateData(const std::vector<RULEMETA>& metas) {
  MetaTable table;
  for (const RULEMETA& m : metas) {
    switch (m.Type) {
      case RULEMETA::Kind::String:
        // When an identifier repeats, the later item wins.
        table[m.Identifier] = m.String;
        break;
      case RULEMETA::Kind::Integer:
        // Rule integers are 32-bit.
        table[m.Identifier] = std::to_string(int32_t(m.Integer));
        break;
      case RULEMETA::Kind::Boolean:
        // One boolean item fails the whole table, whatever was gathered before it.
        return Fail("Unknown meta data type: bool, key:" + m.Identifier +
                    ", value:" + (m.Integer ? "true" : "false"));
    }
  }
  return table;
}

Result<FileWhiteBlackGrayStatus> GetMetaWBGStatus(const MetaTable& meta) {
  auto it = meta.find("wbgstatus");
  if (it == meta.end()) return Fail("not found wbgstatus in meta data");
  auto n = common::ParseInt(it->second);
  if (!n) return n.error();
  // A number out of range is no error: "5" gives 0.
  if (*n >= 0 && *n <= 2) return FileWhiteBlackGrayStatus(*n);
  return FileWhiteBlackGrayStatus(0);
}

Error FillRuleScanResult(ACTION_RESULT& result, const MATCHRULE& match) {
  auto table = FmtRuleMateData(match.Metas);
  if (!table) return table.error();
  auto status = GetMetaWBGStatus(*table);
  if (!status) return status.error();
  auto name = table->find("virusname");
  if (name == table->end()) return Fail("script not found virusname section");
  std::string virusName = common::ReplaceAll(name->second, "_", ".");
  // Every error return lies above, so result is still untouched there. The table keeps the raw
  // name: "Macro_Word_X" beside VirusName "Macro.Word.X".
  result.MetaDataForMatchRule = std::move(*table);
  result.MatchRule = match;
  result.WBGStatus = *status;
  result.VirusName = std::move(virusName);
  return NoError();
}

}  // namespace sifter::scanclean
