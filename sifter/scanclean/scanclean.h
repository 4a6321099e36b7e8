// Package scanclean: the engine's result model.
//
// The per-call context of one file (CONTEXT), the process-wide settings
// (ENGINECONTEXT), the scan result (ACTION_RESULT) with the codes of the
// finders that produce verdicts, and the filling of a verdict from the first
// matching YARA rule.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmem/cmem.h"
#include "common/common.h"
#include "core/rtf_facts.h"
#include "fileio/fileio.h"

namespace sifter::olefile {
class OLEFILE;
}
namespace sifter::openxml {
struct PARSEDPART;
}

namespace sifter::scanclean {

// The verdict on a file: 2 is black (a threat); 0 a file without a finding.
using FileWhiteBlackGrayStatus = int32_t;
constexpr FileWhiteBlackGrayStatus kStatusBlack = 2;

// The action for a black file; -1 only as the answer of a clean step that
// failed before an action was chosen.
using DoActionType = int32_t;
constexpr DoActionType kActionIgnore = 0;
constexpr DoActionType kActionDelete = 1;
constexpr DoActionType kActionClean = 2;
constexpr DoActionType kActionNone = -1;

// Which finder produced a verdict (ACTION_RESULT::ExtendVirusID).
constexpr uint32_t kFinderRule = 0;
constexpr uint32_t kFinderOOXMLExtendAttack = 0x10000000;
constexpr uint32_t kFinderDigestRow = 0x30000000;
constexpr uint32_t kFinderBuiltinWholeFile = 0x30000001;
constexpr uint32_t kFinderHeuristic = 0x50000000;
constexpr uint32_t kFinderDefaultPasswordWorkbook = 0x50000001;
constexpr uint32_t kFinderWord7Macro = 0x50000002;
constexpr uint32_t kFinderShellLinkExploit = 0x50000003;

// One metadata item of a YARA rule, as libyara reports it.
struct RULEMETA {
  enum class Kind { Integer, String, Boolean };
  std::string Identifier;
  Kind Type = Kind::String;
  int64_t Integer = 0;  // integer and boolean values
  std::string String;
};

struct MATCHSTRING {
  std::string Identifier;
  int64_t Offset = 0;
  common::Bytes Data;
};

// A matching rule: identifier, namespace, tags, metadata and matched strings.
struct MATCHRULE {
  std::string Rule;
  std::string Namespace;
  std::vector<std::string> Tags;
  std::vector<RULEMETA> Metas;
  std::vector<MATCHSTRING> Strings;
};
using MatchRules = std::vector<MATCHRULE>;

}  // namespace sifter::scanclean

struct YR_RULES;

namespace sifter::scanclean {

// A loaded, compiled YARA rule set; released with its last reference.
class RuleSet {
 public:
  explicit RuleSet(YR_RULES* rules) : rules_(rules) {}
  ~RuleSet();
  RuleSet(const RuleSet&) = delete;
  RuleSet& operator=(const RuleSet&) = delete;
  YR_RULES* get() const { return rules_; }
  // The libyara error with which the rules broke off inside themselves as
  // they ran (a damaged rule file), 0 while they never did. Broken rules are
  // not run again: each such run ends the same way and leaves behind what
  // libyara had set up for it.
  int Broken() const { return broken_.load(); }
  void MarkBroken(int error) const { broken_.store(error); }

 private:
  YR_RULES* rules_;
  mutable std::atomic<int> broken_{0};
};
using RuleSetPtr = std::shared_ptr<const RuleSet>;
// Document-kind name (lower case) to its rule set.
using RulesTable = std::map<std::string, RuleSetPtr>;

// The loaded settings file: section -> key -> value.
struct IniFile {
  std::map<std::string, std::map<std::string, std::string>> sections;
  const std::string* Find(const std::string& section, const std::string& key) const;
};

// The engine's process-wide settings.
struct ENGINECONTEXT {
  int32_t EngineVer = 0;
  int64_t DatabaseVer = 0;
  // Shared so that a rule table replaced by a later InitEngine is released
  // only once nothing refers to it.
  std::shared_ptr<const RulesTable> RulesDB;
  int32_t EnableHeuristic = 0;
  int32_t EnableDeepScan = 0;
  std::shared_ptr<const IniFile> ConfigIni;

  // The rule set of a kind, or none.
  RuleSetPtr Rules(const std::string& kind) const;
};

struct SCStatistics {
  int32_t TotalCount = 0;
  int32_t VirusCount = 0;
  int32_t WhiteCount = 0;
  int32_t DeleteVirusCount = 0;
  int32_t CleanVirusCount = 0;
  int32_t CleanSuccessCount = 0;
  int32_t CleanFailedCount = 0;
};

// The state of one call about one file.
struct CONTEXT {
  std::string Filename;  // absolute, "/" separators
  int64_t FileSize = 0;
  std::unique_ptr<common::File> Reader;  // the open file
  // The file the scan read, held open with the folder it lies in after the
  // scan: the clean reads its bytes from it and the fix acts on it there,
  // never on whatever its path leads to by then.
  std::unique_ptr<common::File> Scanned;
  // While scanning the first min(FileSize, 4096) bytes; while cleaning the
  // whole file, which cleaners may change or replace.
  cmem::ByteSlice BaseBuff;
  int64_t BaseBuffSize = 0;
  const ENGINECONTEXT* EngineCtx = nullptr;
  SCStatistics ScanCleanStatistics;
  // The compound file model the scan made, and the file as it was then: the
  // clean of the same file, unchanged (OLEFILE::ReadsAsBefore), takes the
  // model on instead of reading a directory of many thousand entries again.
  // Its buffer and open file are the scan's, gone by then: whoever takes it
  // points it at its own.
  std::shared_ptr<olefile::OLEFILE> ScannedOLE;
  std::optional<common::File::Identity> ScannedAs;
  // The scan's parse of a package's main-part relationships, marked by the
  // member it was made of: the clean's reading of the package takes it on
  // when it finds that very member (openxml::PARSEDPART).
  std::shared_ptr<const openxml::PARSEDPART> ScannedRelationships;

  common::ByteView Head() const {
    return common::ByteView(BaseBuff.data(), size_t(BaseBuffSize));
  }
};

using MetaTable = std::map<std::string, std::string>;

// The result of scanning one file.
struct ACTION_RESULT {
  std::string Filename;
  FileWhiteBlackGrayStatus WBGStatus = 0;
  std::string VirusName;
  std::optional<MATCHRULE> MatchRule;
  // Present only when a rule's verdict was filled and is the result's
  // (ExtendVirusID 0): the clean step then takes its action and script from
  // the rule's metadata.
  std::optional<MetaTable> MetaDataForMatchRule;
  uint32_t ExtendVirusID = kFinderRule;
  DoActionType ExtendAction = 0;
  int32_t CleanState = 0;
  std::string Message;
  // The engine's own failure (out of memory, say) during a scan that found
  // the threat all the same, or what a budget of the scan left unread; empty
  // when the scan was whole. Such a verdict may come from another finder
  // than the whole scan's would, with another action, so it is reported but
  // not acted on; after a cut alone (IncompleteIsCut), only an action that
  // what was left unread could not change is taken.
  std::string IncompleteScan;
  bool IncompleteIsCut = false;
};

// What a scanner answers: a result, or none (the file is clean).
using ScanOutcome = std::optional<ACTION_RESULT>;

// Sets libyara up once for the process (never from a static constructor).
Error InitYara();
// Loads a compiled rule file from its bytes: refused when it is cut short
// or its rules fail to run.
Result<RuleSetPtr> LoadCompiledRules(common::ByteView bytes);
// Matches a buffer in fast mode, without a time limit, appending every
// matching rule to `matches` in the order libyara reports them. A scan that
// libyara could not finish is noted as a failure of the engine's
// (common::NoteInternalFailure), so that it is not answered clean; whatever
// was appended counts. The rules' external variables keep the values they
// were compiled with.
void MatchBuffer(const RuleSet& rules, common::ByteView data, MatchRules& matches);
// The same for the text of a document (its VBA code, or a Workbook stream),
// with the rules' external variables set: "document_kind" to the kind of
// document the data came from ("word", "excel", "powerpoint", or empty when
// it is none of these), so that a rule can hand each kind its own clean
// program; "vba_sub_names", "vba_calls_shell", "vba_object_by_name" and
// "vba_binary_file" to the facts of VBA code read from the data
// (olefile::ReadVBACodeFacts), which a pattern could only find by trying a
// regular expression at every few bytes; "vba_control_events" to the
// events of the document's ActiveX controls that the code handles
// (olefile::ReadControlEvents), given the names of the controls the
// document holds (lower case, between spaces; empty when it holds none). A
// variable that a rule file was compiled without is not set (the facts are
// not even read).
inline constexpr const char* kDocumentKindVariable = "document_kind";
inline constexpr const char* kSubNamesVariable = "vba_sub_names";
inline constexpr const char* kCallsShellVariable = "vba_calls_shell";
inline constexpr const char* kObjectByNameVariable = "vba_object_by_name";
inline constexpr const char* kBinaryFileVariable = "vba_binary_file";
inline constexpr const char* kControlEventsVariable = "vba_control_events";
inline constexpr const char* kKindWord = "word";
inline constexpr const char* kKindExcel = "excel";
inline constexpr const char* kKindPowerPoint = "powerpoint";
void MatchBuffer(const RuleSet& rules, common::ByteView data, MatchRules& matches, const std::string& documentKind,
                 const std::string& controlNames = "");
// The same for a window of an AutoLISP source, with the facts of the
// window's text (core::ReadAutoLispFacts) that the rules know:
// "lisp_names_startup", "lisp_opens_startup", "lisp_copies_startup", "lisp_finds_startup",
// "lisp_opens_file", "lisp_writes", "lisp_names_write_mode",
// "lisp_opens_startup_to_write" and "lisp_copies_to_startup".
inline constexpr const char* kNamesStartupFileVariable = "lisp_names_startup";
inline constexpr const char* kOpensStartupFileVariable = "lisp_opens_startup";
inline constexpr const char* kCopiesStartupFileVariable = "lisp_copies_startup";
inline constexpr const char* kFindsStartupFileVariable = "lisp_finds_startup";
inline constexpr const char* kOpensFileVariable = "lisp_opens_file";
inline constexpr const char* kWritesTextVariable = "lisp_writes";
inline constexpr const char* kNamesWriteModeVariable = "lisp_names_write_mode";
inline constexpr const char* kOpensStartupToWriteVariable = "lisp_opens_startup_to_write";
inline constexpr const char* kCopiesToStartupVariable = "lisp_copies_to_startup";
void MatchAutoLispBuffer(const RuleSet& rules, common::ByteView data, MatchRules& matches);
// The same for the text of an RTF document, with "rtf_objdata_hex" and
// "rtf_object_classes" set to the data of its objects and their class names,
// "rtf_package_files" and "rtf_package_images" to the file names of its
// Package objects and the count of those that carry an executable, as read
// from its raw bytes (core::ReadRtfFacts), given here because the text the
// rules see has lost what a reader takes them by. The facts are released
// before the match (libyara keeps its own copy).
inline constexpr const char* kObjectDataVariable = "rtf_objdata_hex";
inline constexpr const char* kObjectClassesVariable = "rtf_object_classes";
inline constexpr const char* kPackageFilesVariable = "rtf_package_files";
inline constexpr const char* kPackageImagesVariable = "rtf_package_images";
void MatchRtfBuffer(const RuleSet& rules, common::ByteView text, MatchRules& matches, core::RtfFacts facts);
// Whether the rules were compiled with the external variable: the facts
// for one they do not know need not be read.
bool RulesKnowVariable(const RuleSet& rules, const char* name);

// Verdict filling from the first matching rule.
Result<MetaTable> FmtRuleMateData(const std::vector<RULEMETA>& metas);
Result<FileWhiteBlackGrayStatus> GetMetaWBGStatus(const MetaTable& meta);
// Fills verdict, name, metadata table and match record; a failed fill leaves
// the result as it was.
Error FillRuleScanResult(ACTION_RESULT& result, const MATCHRULE& match);

}  // namespace sifter::scanclean
