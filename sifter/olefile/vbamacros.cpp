// The VBA map: every project's modules with their sources decompressed,
// converted to UTF-8 and prepared for matching, and the joining of a
// project's sources into one text.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <unordered_map>

#include "olefile/olefile.h"

namespace sifter::olefile {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Calls fn for each piece of s between separators (n separators give n + 1
// pieces), without copying.
template <class Fn>
void forEachPiece(std::string_view s, std::string_view sep, Fn fn) {
  while (true) {
    const size_t at = s.find(sep);
    if (at == std::string_view::npos) {
      fn(s);
      return;
    }
    fn(s.substr(0, at));
    s.remove_prefix(at + sep.size());
  }
}

// The path without its last "/" and name; empty when it has no "/".
std::string parentOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// A stream of the project, counted against what the extraction may read.
std::optional<Bytes> readCounted(const OLEFILE& file, const DIRECTORY& entry, VBAEXTRACTBUDGET& budget) {
  if (budget.StreamBytes <= 0) return std::nullopt;
  int64_t cost = 0;
  auto bytes = file.readStream(entry.Index, &cost);
  budget.StreamBytes -= cost;
  return bytes;
}

Bytes decompressCounted(ByteView container, VBAEXTRACTBUDGET& budget) {
  if (budget.SourceBytes <= 0 || container.empty()) return Bytes();
  common::ByteReader r(container);
  auto out = DeCompressStream(r, size_t(budget.SourceBytes));
  if (!out) return Bytes();
  budget.SourceBytes -= int64_t(out->size());
  return std::move(*out);
}

// The source as the scanners want it: CR LF line ends, no NUL characters,
// no blank lines, line continuations joined. Sources may be tens of
// megabytes, so the text is rewritten in place.
std::string prepareSource(std::string text, bool dropAttributeOnly, bool* dropped) {
  if (text.find("\r\n") == std::string::npos) {
    text = common::ReplaceAll(text, "\n", "\r\n");
    if (text.find("\r\n") == std::string::npos) text = common::ReplaceAll(text, "\r", "\r\n");
  }
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  if (dropAttributeOnly && !hasMoreVBA(text)) {
    *dropped = true;
    return std::string();
  }
  // Keep the lines that hold more than white space, each with its LF. The
  // write position never passes the read position, except by the LF added
  // to a last line that had none.
  size_t w = 0, r = 0;
  const size_t n = text.size();
  while (r <= n) {
    size_t lf = text.find('\n', r);
    const bool last = lf == std::string::npos;
    if (last) lf = n;
    if (!trimSpace(std::string_view(text).substr(r, lf - r)).empty()) {
      if (w != r) std::memmove(&text[w], &text[r], lf - r);
      w += lf - r;
      if (last) {
        text.resize(w);
        text.push_back('\n');
        w = text.size();
      } else {
        text[w++] = '\n';
      }
    }
    if (last) break;
    r = lf + 1;
  }
  text.resize(w);
  // Every " _" CR LF (a line continuation) becomes one blank, left to right.
  static constexpr std::string_view kContinuation = " _\r\n";
  w = 0;
  for (r = 0; r < text.size();) {
    if (std::string_view(text).substr(r, kContinuation.size()) == kContinuation) {
      text[w++] = ' ';
      r += kContinuation.size();
    } else {
      text[w++] = text[r++];
    }
  }
  text.resize(w);
  return text;
}

}  // namespace

// Lines are taken at LF and trimmed, which also drops the CR of a CR LF.
bool hasMoreVBA(std::string_view text) {
  if (text.size() < 3) return false;
  bool more = false;
  std::string lower;
  std::string_view rest = text;
  while (!more) {
    const size_t lf = rest.find('\n');
    const std::string_view line = trimSpace(rest.substr(0, lf));
    if (line.size() >= 3) {
      lower = common::ToLower(line.substr(0, std::min<size_t>(line.size(), 9)));
      more = line.size() <= 8 || !common::StartsWith(lower, "attribute");
    }
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return more;
}

Result<INVOKEVBAINFO> getInvokeVBAMacrosModuleInfo(const OLEFILE& file, std::string_view path) {
  if (path.empty()) return Fail("vbaprojectRootpathname is null");
  const std::string parent = parentOf(path);
  INVOKEVBAINFO info;
  if (auto book = file.findDirectoryByPath("WorkBook", parent, kDirStream)) {
    info.Entry = book;
    info.Kind = kDocExcel;
  } else if (auto word = file.findDirectoryByPath("WordDocument", parent, kDirStream)) {
    info.Entry = word;
    info.Kind = kDocWord;
  }
  return info;
}

Result<std::vector<VBAMODULE>> extractMacros(const OLEFILE& file, const VBAMacrosContextStreamsInfo& info,
                                             bool dropAttributeOnly, VBAEXTRACTBUDGET* budget) {
  VBAEXTRACTBUDGET own;
  VBAEXTRACTBUDGET& b = budget ? *budget : own;
  if (!info.DirStreamDir || !info.ProjectStreamDir) return Fail("not found dir stream/project stream");
  auto dirBytes = readCounted(file, *info.DirStreamDir, b);
  if (!dirBytes) return Fail("read dir stream failed");
  Bytes dir = decompressCounted(common::View(*dirBytes), b);
  if (dir.empty()) return Fail("decompress stream failed");
  dirBytes.reset();
  auto parsed = ParseDirStream(common::View(dir));
  if (!parsed) return parsed.error();
  dir = Bytes();
  const int codePage = parsed->CodePage;
  VBAModuleKinds kinds;
  if (auto k = GetVBACodeModules(file, codePage, *info.ProjectStreamDir, &b)) kinds = std::move(*k);

  std::unordered_map<std::string, DirectoryRef> byName;
  for (const DirectoryRef& e : info.VBAStorageSubStreamDirs) byName.emplace(common::ToLower(e->Name), e);
  auto lookup = [&](const std::string& name) -> DirectoryRef {
    auto it = byName.find(common::ToLower(name));
    return it == byName.end() ? nullptr : it->second;
  };

  std::vector<VBAMODULE> modules;
  for (const VBADIRMODULE& m : parsed->Modules) {
    DirectoryRef entry = lookup(m.StreamName);
    if (!entry) entry = lookup(m.ModuleName);
    if (!entry) continue;
    auto data = readCounted(file, *entry, b);
    if (!data || data->empty() || m.TextOffset >= data->size()) continue;
    Bytes source = decompressCounted(common::View(*data).subspan(m.TextOffset), b);
    std::string text = *common::ConvertToUTF8String(common::View(source), codePage);
    source = Bytes();
    bool dropped = false;
    std::string code = prepareSource(std::move(text), dropAttributeOnly, &dropped);
    if (dropped || code.empty()) continue;
    VBAMODULE mod;
    mod.Code = std::move(code);
    mod.StreamFullPath = entry->Path;
    mod.ModuleName = m.ModuleName;
    mod.StreamName = m.StreamName;
    if (auto it = kinds.find(common::ToLower(m.ModuleName)); it != kinds.end()) mod.Type = it->second;
    mod.StreamDirectory = entry;
    mod.DataRva = m.TextOffset;
    mod.DataSize = int64_t(data->size()) - int64_t(m.TextOffset);
    modules.push_back(std::move(mod));
  }
  return modules;
}

Result<VBAMacrosMapTable> ExtractAllVBAMacros(const OLEFILE& file, bool dropAttributeOnly) {
  try {
    auto infos = getAllVBAContextStreamsMap(file);
    if (!infos) return infos.error();
    VBAEXTRACTBUDGET budget;
    VBAMacrosMapTable map;
    for (const VBAMacrosContextStreamsInfo& info : *infos) {
      if (!info.DirStreamDir || !info.ProjectStreamDir) continue;
      auto modules = extractMacros(file, info, dropAttributeOnly, &budget);
      if (!modules || modules->empty()) continue;
      auto invoke = getInvokeVBAMacrosModuleInfo(file, info.VBAProjectsRootPathName);
      if (!invoke) continue;
      VBAMacrosMapInfo project;
      project.ItemRootEntryPath = invoke->Entry ? parentOf(invoke->Entry->Path) : file.RootEntryDirPathName;
      project.InvokeVBADocumentType = invoke->Kind;
      project.InvokeVBAStreamDir = invoke->Entry;
      project.VBAProjectsRootPathName = info.VBAProjectsRootPathName;
      project.VBAStorageDir = info.VBAStorageDir;
      project.VBAModules = std::move(*modules);
      map[info.VBAProjectsRootPathName] = std::move(project);
    }
    return map;
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

std::string MergeMacrosCode(const std::vector<VBAMODULE>& modules) {
  std::string out;
  bool hasCode = false;
  for (const VBAMODULE& m : modules) {
    forEachPiece(m.Code, "\r\n", [&](std::string_view piece) {
      const std::string_view line = trimSpace(piece);
      if (line.empty() || common::StartsWith(line, "Attribute VB_")) return;
      if (common::StartsWith(line, "Attribute ") && common::Contains(line, "VB_Invoke_Func =")) return;
      out.append(line);
      out.append("\r\n");
      if (line.front() != '\'') hasCode = true;
    });
  }
  return hasCode ? out : std::string();
}

std::string GetVBAMacroAttributeCode(std::string_view source, std::string_view kind) {
  std::string out;
  bool header = true;
  forEachPiece(source, "\n", [&](std::string_view line) {
    const std::string_view t = trimSpace(line);
    if (!header || !common::StartsWith(t, "Attribute VB_")) {
      header = false;
      return;
    }
    if (common::StartsWith(t, "Attribute VB_Name") && kind != "dcls") {
      out += "Attribute VB_Name=\"Clean_" + std::to_string(int64_t(std::time(nullptr))) + "\"";
    } else {
      out.append(line);
    }
    out.push_back('\n');
  });
  return out;
}

}  // namespace sifter::olefile
