// Package core: the rule database, the engine settings, the per-kind
// scanners and the per-kind cleaners.
#pragma once

#include "scanclean/scanclean.h"

namespace sifter::core {

// The rule folder and the settings file, relative to the current directory.
inline constexpr const char* kRuleFolder = "./vdb";
inline constexpr const char* kVersionFile = "./vdb/vdb.ver";
inline constexpr const char* kSettingsFile = "./quillcore.ini";

// Loads "./vdb/vdb.ver" and every "*.db" rule file of "./vdb" into
// settings.DatabaseVer and settings.RulesDB; the previous table stays when
// nothing loaded.
Error LoadDB(scanclean::ENGINECONTEXT& settings);
// Reads "./quillcore.ini" (section general, EnableHeuristic, EnableDeepScan);
// a missing or malformed file leaves both switches as they are and is silent.
void LoadSettings(scanclean::ENGINECONTEXT& settings);
// Parses the text of a settings file; an error for a malformed one.
Result<scanclean::IniFile> ParseIni(const std::string& text);

// The scanners, one per kind: a result, none (clean), or an error (which the
// caller also counts as clean).
Result<scanclean::ScanOutcome> ScanOLE2(scanclean::CONTEXT& ctx);
Result<scanclean::ScanOutcome> ScanOOXML(scanclean::CONTEXT& ctx);
Result<scanclean::ScanOutcome> ScanRTF(scanclean::CONTEXT& ctx);
Result<scanclean::ScanOutcome> ScanLNK(scanclean::CONTEXT& ctx);
Result<scanclean::ScanOutcome> ScanACAD(scanclean::CONTEXT& ctx);

// The cleaners: on success ctx.BaseBuff holds the cleaned file.
Error CleanOLE2(scanclean::CONTEXT& ctx, const scanclean::ACTION_RESULT& result);
Error CleanOOXML(scanclean::CONTEXT& ctx, const scanclean::ACTION_RESULT& result);
Error CleanACAD(scanclean::CONTEXT& ctx, const scanclean::ACTION_RESULT& result);

}  // namespace sifter::core
