// OLE compound documents: the VBA code of each project and, for workbooks
// without a code match, the Workbook stream's macro sheets are matched
// against the "ole2" rules; the code is looked up by digest; then the
// built-in detectors, in a fixed order of precedence.
#include <algorithm>
#include <set>

#include "autohashsign/autohashsign.h"
#include "cmem/cmem.h"
#include "core/core.h"
#include "core/project_codes.h"
#include "excel/excel.h"
#include "ext_scan_clean/ext_scan_clean.h"
#include "office_crypto/office_crypto.h"
#include "olefile/olefile.h"

namespace sifter::core {

using scanclean::ACTION_RESULT;
using scanclean::CONTEXT;
using scanclean::ScanOutcome;

namespace {

// Code of more than this many bytes goes to the VBA heuristic.
constexpr size_t kHeuristicAbove = 50;

// The Workbook stream, read through its sector table into a buffer of its
// sectors taken whole (GetStream when the table cannot be built), and
// decrypted when the default password opens it.
// Hands `use` the Workbook stream as read above, when there is one.
template <typename Use>
void withWorkbookStream(const olefile::OLEFILE& ole, Use use) {
  if (ole.DocumentSignStreamDirs.empty()) return;
  const olefile::DirectoryRef& entry = ole.DocumentSignStreamDirs.front();
  auto table = ole.GetStreamOffsetTable(*entry);
  if (table) {
    int64_t bytes = int64_t(table->OffsetTable.size()) * table->SectorSize;
    auto buffer = cmem::MakeByteSlice(bytes);
    if (!buffer) return;
    // A read error leaves the unread part zero.
    (void)ole.ReadStreamDataToBuffer(*table, buffer->span());
    (void)office_crypto::DecryptWorkbookStream(buffer->span());
    use(common::ByteView(buffer->span()));
    cmem::FreeByteSlice(*buffer);
    return;
  }
  std::optional<common::Bytes> stream = ole.GetStream(entry->Index);
  if (!stream) return;
  (void)office_crypto::DecryptWorkbookStream(std::span<uint8_t>(*stream));
  use(common::View(*stream));
}

void matchWorkbookStream(const olefile::OLEFILE& ole, const scanclean::RuleSet& rules,
                         scanclean::MatchRules& matches) {
  withWorkbookStream(ole, [&](common::ByteView stream) {
    if (excel::MiniHasMacroSheets(stream)) scanclean::MatchBuffer(rules, stream, matches, scanclean::kKindExcel);
  });
}

void takeRow(ACTION_RESULT& r, const autohashsign::TABLECOLUMNS& row) {
  r.ExtendVirusID = scanclean::kFinderDigestRow;
  r.VirusName = row.VirusName;
  r.WBGStatus = row.Wbgstatus;
  r.ExtendAction = row.Action;
}

void takeDetector(ACTION_RESULT& r, const ACTION_RESULT& hit, scanclean::DoActionType action) {
  r.ExtendVirusID = hit.ExtendVirusID;
  r.VirusName = hit.VirusName;
  r.WBGStatus = scanclean::kStatusBlack;
  r.ExtendAction = action;
}

bool found(const Result<ACTION_RESULT>& r) { return r.ok() && r->ExtendVirusID != 0 && !r->VirusName.empty(); }

// A workbook encrypted with a password other than the default one (the
// one Excel tries before it asks), or obfuscated by XOR: its Workbook
// stream, but for the records that stay in the clear, was not read, so its
// macro sheets were not seen. The FILEPASS record follows the BOF record at the start
// of the stream; the projects are never encrypted.
void noteWorkbookPassword(const olefile::OLEFILE& ole) {
  if (ole.DocumentSignStreamDirs.empty()) return;
  auto table = ole.GetStreamOffsetTable(*ole.DocumentSignStreamDirs.front());
  if (!table || table->SectorSize <= 0) return;
  constexpr int64_t kHead = 8192;
  const size_t sectors = size_t(std::min<int64_t>(int64_t(table->OffsetTable.size()),
                                                  (kHead + table->SectorSize - 1) / table->SectorSize));
  table->OffsetTable.resize(sectors);
  common::Bytes head(sectors * size_t(table->SectorSize), 0);
  if (ole.ReadStreamDataToBuffer(*table, std::span<uint8_t>(head))) return;
  for (size_t at = 0; at + 4 <= head.size();) {
    const uint16_t type = common::LE16(head.data() + at), size = common::LE16(head.data() + at + 2);
    if (type == 0x000A || at + 4 + size > head.size()) return;  // the globals' EOF, or beyond the head
    if (type == 0x002F) {
      auto opens = office_crypto::FilePassOpensWithDefaultPassword(common::ByteView(head.data() + at + 4, size));
      if (opens.ok() && !*opens) common::NoteScanCut("encrypted with a password");
      // XOR obfuscation is checked, not undone: its records were read obfuscated.
      else if (opens.ok() && size >= 2 && common::LE16(head.data() + at + 4) == 0)
        common::NoteScanCut("obfuscated (XOR), which is not read");
      return;
    }
    at += 4 + size;
  }
}

// The decryptor's refusals of a package that a reader with the right
// password or key opens: what it holds was not read.
void notePasswordNeeded(const Error& e) {
  if (e.text() == office_crypto::kErrVerifyFailed) common::NoteScanCut("encrypted with a password");
  else if (e.text() == office_crypto::kErrExtensible)
    common::NoteScanCut("encrypted with an extensible encryption, which is not read");
}

// The kind of document a project belongs to, as the rules see it: that of
// the Workbook or WordDocument stream beside it (a workbook embedded in a
// Word document is a workbook), else that of the file.
std::string projectKind(const olefile::OLEFILE& ole, const olefile::VBAMacrosMapInfo& project) {
  olefile::DOCUMENTTYPE kind = project.InvokeVBADocumentType;
  if (kind == olefile::kDocOther) kind = ole.DocumentType;
  switch (kind) {
    case olefile::kDocWord:
      return scanclean::kKindWord;
    case olefile::kDocExcel:
      return scanclean::kKindExcel;
    case olefile::kDocPowerPoint:
      return scanclean::kKindPowerPoint;
    default:
      return std::string();
  }
}

// A control's name as the rules see it, folded as VBA's names are
// (common::FoldCase), after a space. Names that are not VBA words (letters,
// digits, "_"; the letters of other scripts as VBA takes them) name no
// procedure the rules know.
void addControlName(std::string& names, std::string_view name) {
  if (name.empty() || !common::MayBeVBAName(name)) return;
  names += ' ';
  common::AppendFoldedCase(names, name);
}

// The names of the ActiveX controls of the document, each between spaces,
// from every place Office keeps them: each control's storage in a Word
// document's ObjectPool keeps its name in a stream "\x03OCXNAME", UTF-16 up
// to a NUL; a workbook's controls are named by their shapes on the sheets
// (excel::ControlNames).
std::string controlNames(const olefile::OLEFILE& ole) {
  static const std::string kNameStream = std::string("\x03") + "OCXNAME";
  std::string names;
  for (const olefile::DirectoryRef& d : ole.Directory) {
    if (!d || d->Header.ObjectType != olefile::kDirStream || d->Name != kNameStream) continue;
    auto bytes = ole.GetStream(d->Index);
    if (!bytes) continue;
    size_t units = 0;
    while (units * 2 + 1 < bytes->size() && ((*bytes)[units * 2] | (*bytes)[units * 2 + 1]) != 0) ++units;
    auto name = common::Unicode2String(common::ByteView(bytes->data(), units * 2));
    if (name) addControlName(names, *name);
  }
  if (ole.DocumentType == olefile::kDocExcel)
    withWorkbookStream(ole, [&](common::ByteView stream) {
      for (const std::string& name : excel::ControlNames(stream)) addControlName(names, name);
    });
  if (!names.empty()) names += ' ';
  return names;
}

}  // namespace

Result<ScanOutcome> ScanOLE2(CONTEXT& ctx) {
  scanclean::RuleSetPtr rules = ctx.EngineCtx ? ctx.EngineCtx->Rules("ole2") : nullptr;
  if (!rules) return Fail("ole2 database not exist, please reinstall");

  auto parsed = olefile::NewOLEFile(std::span<uint8_t>(ctx.BaseBuff.data(), size_t(ctx.BaseBuffSize)),
                                    ctx.Reader.get(), ctx.FileSize, false);
  if (!parsed) return parsed.error();
  auto ole = std::make_shared<olefile::OLEFILE>(std::move(*parsed));
  // What a damaged directory kept is scanned; the damage goes to the log.
  if (ole->DirectoryDamage.any()) common::PrintError(ctx.Filename + " \t " + ole->DirectoryDamage.Text());
  if (ole->DocumentType == olefile::kDocExcel) noteWorkbookPassword(*ole);

  // Whatever the extraction gave is used, possibly nothing. The code of each
  // project is matched until one matches; without a match, every project's
  // code goes on to the digest rows and the heuristic.
  // Projects that share their code (a stream that several of them name)
  // are matched once for each kind of document they belong to.
  // What the extraction reads is recorded with what the parse read, so that
  // the clean of the same bytes takes the projects on with the model.
  ole->RecordReads(true);
  auto projects = olefile::ExtractAllVBAMacros(*ole, true);
  ole->RecordReads(false);
  // The clean of this file takes the model on (see CONTEXT).
  bool handedOn = false;
  if (ctx.Reader) {
    if (auto as = ctx.Reader->Identify()) {
      ctx.ScannedOLE = ole;
      ctx.ScannedAs = *as;
      handedOn = true;
    }
  }
  std::vector<std::string> codes;
  scanclean::MatchRules matches;
  if (projects.ok()) {
    codes.reserve(projects->size());
    std::set<std::pair<std::string_view, std::string>> matched;
    // Read only for code that could bind an event to them.
    const bool anyCode = std::any_of(projects->begin(), projects->end(),
                                     [](const auto& p) { return !p.second.VBAModules.empty(); });
    const std::string controls = anyCode ? controlNames(*ole) : std::string();
    for (const auto& [path, project] : *projects) {
      if (project.VBAModules.empty()) continue;
      codes.push_back(olefile::MergeMacrosCode(project.VBAModules));
      std::string kind = projectKind(*ole, project);
      if (!matched.emplace(codes.back(), kind).second) continue;
      scanclean::MatchBuffer(*rules, common::View(codes.back()), matches, kind, controls);
      if (!matches.empty()) break;
    }
  }
  // The projects go with the model (nothing below looks at them again).
  if (handedOn && projects.ok()) ole->VBAMacrosMap = std::move(*projects);
  const bool codeMatched = !matches.empty();
  // Without a project, the empty text is what is looked up.
  if (codes.empty()) codes.emplace_back();
  if (!codeMatched && ole->DocumentType == olefile::kDocExcel) matchWorkbookStream(*ole, *rules, matches);

  ACTION_RESULT result;
  result.Filename = ctx.Filename;
  if (codeMatched) {
    // The matching project's code and its row decide.
    auto looked = autohashsign::ScanAutoSign(common::View(codes.back()), "ole2", false);
    if (looked.ok() && *looked && (*looked)->Wbgstatus != scanclean::kStatusBlack) {
      takeRow(result, **looked);  // a white or gray row overrides any rule
    } else if (Error e = scanclean::FillRuleScanResult(result, matches.front())) {
      return e;
    }
    return ScanOutcome(std::move(result));
  }

  const detail::CodeRows rows = detail::LookUpCodes(codes, "ole2");
  if (rows.AllSettled()) {
    takeRow(result, *rows.quiet);  // a white or gray row overrides any rule
  } else if (!matches.empty()) {
    if (Error e = scanclean::FillRuleScanResult(result, matches.front())) return e;
  } else if (rows.black) {
    takeRow(result, *rows.black);
  } else {
    // A detector that finds nothing (or fails) hands on to the next one.
    if (ole->DocumentTypeName == "OOXMLEncrypted") {
      auto hit = ext_scan_clean::ScanXlsxDefaultPwd(ctx, &*ole);
      if (found(hit)) {
        takeDetector(result, *hit, scanclean::kActionDelete);
        return ScanOutcome(std::move(result));
      }
      // A package that opens only with a password the engine does not know
      // was not read at all: whatever it holds, the scan has not seen it.
      if (!hit.ok()) notePasswordNeeded(hit.error());
    }
    if (ole->DocumentType == olefile::kDocWord) {
      auto hit = ext_scan_clean::ScanWord7Macro(ctx, *ole);
      if (found(hit)) {
        takeDetector(result, *hit, scanclean::kActionClean);
        return ScanOutcome(std::move(result));
      }
    }
    if (ctx.EngineCtx->EnableHeuristic == 1) {
      for (const std::string* code : rows.unsettled) {
        if (code->size() <= kHeuristicAbove) continue;
        ACTION_RESULT hit = ext_scan_clean::ScanHeuristicVBA(*code);
        if (hit.ExtendVirusID != 0) {
          takeDetector(result, hit, scanclean::kActionDelete);
          return ScanOutcome(std::move(result));
        }
      }
    }
    // Codes that a row settled keep its verdict.
    if (rows.quiet) takeRow(result, *rows.quiet);
  }
  return ScanOutcome(std::move(result));
}

}  // namespace sifter::core
