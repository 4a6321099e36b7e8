// The VBA map: every project's modules with their sources decompressed,
// converted to UTF-8 and prepared for matching, and the joining of a
// project's sources into one text.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <unordered_map>
#include <unordered_set>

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

// Entries that name the same first sector and size hold the same bytes.
uint64_t streamKey(const DIRECTORY& entry) { return (uint64_t(entry.Header.SectStart) << 32) | entry.Header.SizeLow; }

// Whether a result of at most `limit` bytes may have been cut there (a
// character of UTF-8 may end up to three bytes short of it). A source that
// fills its budget to the byte is taken as cut: the rest was not looked at.
bool reachedLimit(size_t size, size_t limit) { return size + 4 > limit; }

void noteSourcesCut(const VBAEXTRACTBUDGET& budget, const std::string& module, const std::string& project) {
  // The budget that ran out first.
  const bool work = budget.WorkBytes <= 0 || budget.WorkBytes < budget.SourceBytes;
  const std::string beyond =
      work ? "what one extraction decompresses (" + common::SizeText(budget.WorkBudget) + ")"
           : "their budget of " + common::SizeText(budget.SourceBudget);
  common::NoteScanCut("VBA sources beyond " + beyond + " were not read, from module " + module + " of " + project +
                      " on");
}

// The dir stream of a project, decompressed and parsed once however many
// projects name it; its decompressed bytes count against the work.
std::shared_ptr<const Result<VBADIRINFO>> parsedDir(const OLEFILE& file, const DIRECTORY& entry,
                                                    const std::string& project, VBAEXTRACTBUDGET& budget) {
  const uint64_t key = streamKey(entry);
  if (auto it = budget.Dirs.find(key); it != budget.Dirs.end()) return it->second;
  auto parse = [&]() -> Result<VBADIRINFO> {
    std::shared_ptr<const Bytes> bytes = ReadVBAStream(file, entry, budget);
    if (!bytes) return Fail("read dir stream failed");
    if (budget.WorkBytes <= 0) {
      common::NoteScanCut("the dir stream of " + project + " was not read: the extraction decompressed what it may (" +
                          common::SizeText(budget.WorkBudget) + ")");
      return Fail("decompress stream failed");
    }
    if (bytes->empty()) return Fail("decompress stream failed");
    // A dir stream of nothing but zeros (a project a cleaner blanked) holds
    // no project that anything could run.
    if (std::all_of(bytes->begin(), bytes->end(), [](uint8_t c) { return c == 0; })) return VBADIRINFO();
    common::ByteReader r(common::View(*bytes));
    const size_t limit = size_t(budget.WorkBytes);
    auto dir = DeCompressStream(r, limit);
    if (!dir || dir->empty()) return Fail("decompress stream failed");
    budget.WorkBytes -= int64_t(dir->size());
    if (reachedLimit(dir->size(), limit))
      common::NoteScanCut("the dir stream of " + project + " beyond what one extraction decompresses (" +
                          common::SizeText(budget.WorkBudget) + ") was not read");
    return ParseDirStream(common::View(*dir));
  };
  auto parsed = std::make_shared<const Result<VBADIRINFO>>(parse());
  budget.Dirs.emplace(key, parsed);
  return parsed;
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return uint8_t(c) < 0x80; });
}

// Text of a page nothing decodes reads right where it is ASCII only: any
// other byte leaves the project not wholly read.
void noteUndecodable(int codePage, const std::string& project) {
  common::NoteScanCut("project " + project + " not read: its code page " + std::to_string(codePage) +
                      " cannot be decoded");
}

// A module the dir stream names whose source could not be read: Office
// reads the project whole or not at all, so the module is no module without
// text but what the scan has not seen.
void noteModuleUnread(const std::string& module, const std::string& project, const std::string& why) {
  common::NoteScanCut("module " + module + " of project " + project + " not read: " + why);
}

// A module's source as UTF-8 text, its decompression counted against the
// work, and no longer than the sources' budget leaves (the caller counts
// what it keeps of it). The text may be three times the bytes it came from.
// What the budgets leave of it is *cut; a text of other than ASCII in a
// page nothing decodes is *undecoded; a container that holds data but
// decompresses to nothing, or a text the page's decoder refuses, is
// *unread, with why.
std::string sourceTextCounted(ByteView container, int codePage, VBAEXTRACTBUDGET& budget, bool* cut,
                              bool* undecoded, std::string* unread) {
  if (container.empty()) return std::string();
  // Room for the line end that the preparation gives a last line.
  const int64_t room = budget.SourceBytes - 1;
  if (room <= 0 || budget.WorkBytes <= 0) {
    *cut = true;
    return std::string();
  }
  const size_t limit = size_t(std::min(room, budget.WorkBytes));
  common::ByteReader r(container);
  auto bytes = DeCompressStreamText(r, limit);
  if (!bytes) return std::string();
  // Only the signature byte decompresses to nothing as it should; a
  // container of chunks that gives nothing could not be decompressed (a
  // copy token that reaches before the first byte).
  if (bytes->empty() && container.size() > 1) {
    *unread = "its compressed source (" + std::to_string(container.size()) + " bytes) does not decompress";
    return std::string();
  }
  budget.WorkBytes -= int64_t(bytes->size());
  const bool decompressedToLimit = reachedLimit(bytes->size(), limit);
  if (!common::CodePageDecodes(codePage) && !isAscii(*bytes)) *undecoded = true;
  auto text = common::ConvertToUTF8String(std::move(*bytes), codePage, size_t(room));
  if (!text) {
    *unread = "its source could not be decoded: " + text.errorText();
    return std::string();
  }
  *cut = decompressedToLimit || reachedLimit(text->size(), size_t(room));
  return std::move(*text);
}

// What makes a trimmed line of a source more than an attribute line.
bool moreThanAttribute(std::string_view line) {
  if (line.size() < 3) return false;
  if (line.size() <= 8) return true;
  static constexpr std::string_view kAttribute = "attribute";
  for (size_t i = 0; i < kAttribute.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != kAttribute[i]) return true;
  }
  return false;
}

// The source as the scanners want it: CR LF line ends, no NUL characters,
// no blank lines, line continuations joined. Sources may be tens of
// megabytes, so it is one pass over the text:
//   - when the text holds no CR LF, every LF becomes CR LF, or, when it has
//     no LF either, every CR does;
//   - NUL characters go;
//   - the lines (up to each LF) that hold more than white space are kept,
//     each followed by an LF;
//   - every " _" CR LF (a line continuation) becomes one blank. It can only
//     end a kept line, since its LF is the one that follows the line.
// With dropAttributeOnly, a source without a line that is more than an
// attribute line (hasMoreVBA) is dropped. Without CRs to add, the result is
// written over the text itself, never ahead of where it is read (only a last
// line without LF gains a byte); with them it is a new text made once.
std::string prepareSource(std::string text, bool dropAttributeOnly, bool* dropped) {
  char separator = '\n';
  bool addCR = false;  // each line that a separator ends gets a CR before its LF
  if (text.find("\r\n") == std::string::npos) {
    if (text.find('\n') != std::string::npos) {
      addCR = true;
    } else if (text.find('\r') != std::string::npos) {
      separator = '\r';
      addCR = true;
    }
  }
  std::string grown;
  if (addCR) grown.reserve(text.size() + size_t(std::count(text.begin(), text.end(), separator)) + 1);
  size_t w = 0;
  auto emit = [&](std::string_view piece, bool lf) {
    if (addCR) {
      grown.append(piece);
      if (lf) grown.push_back('\n');
      return;
    }
    std::memmove(&text[w], piece.data(), piece.size());
    w += piece.size();
    if (!lf) return;
    if (w < text.size()) text[w] = '\n';
    else text.push_back('\n');
    ++w;
  };
  const size_t size = text.size();
  const bool anyNul = text.find('\0') != std::string::npos;
  std::string line;
  bool more = false;
  for (size_t r = 0;;) {
    size_t end = text.find(separator, r);
    const bool last = end == std::string::npos || end >= size;
    if (last) end = size;
    std::string_view piece(text.data() + r, end - r);
    const bool hasNul = anyNul && piece.find('\0') != std::string_view::npos;
    if (hasNul || (addCR && !last)) {
      line.assign(piece);
      if (hasNul) line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
      if (addCR && !last) line.push_back('\r');
      piece = line;
    }
    const std::string_view trimmed = trimSpace(piece);
    if (!trimmed.empty()) {
      more = more || moreThanAttribute(trimmed);
      if (piece.size() >= 3 && piece.substr(piece.size() - 3) == " _\r") emit(piece.substr(0, piece.size() - 2), false);
      else emit(piece, true);
    }
    if (last) break;
    r = end + 1;
  }
  if (dropAttributeOnly && !more) {
    *dropped = true;
    return std::string();
  }
  if (addCR) return grown;
  text.resize(w);
  return text;
}

}  // namespace

// Lines are taken at LF and trimmed, which also drops the CR of a CR LF.
bool hasMoreVBA(std::string_view text) {
  if (text.size() < 3) return false;
  for (std::string_view rest = text;;) {
    const size_t lf = rest.find('\n');
    if (moreThanAttribute(trimSpace(rest.substr(0, lf)))) return true;
    if (lf == std::string_view::npos) return false;
    rest.remove_prefix(lf + 1);
  }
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

int64_t VBAStreamBudget(int64_t fileSize) {
  return std::min(kMaxVBAStreamBytes, 2 * std::max<int64_t>(fileSize, 0) + (int64_t(1) << 20));
}

int64_t VBASourceBudget(int64_t fileSize) {
  const int64_t size = std::clamp<int64_t>(fileSize, 0, kMaxVBASourceBytes);
  return std::clamp(kVBASourcePerFileByte * size, kMinVBASourceBytes, kMaxVBASourceBytes);
}

VBAEXTRACTBUDGET VBAExtractBudgetFor(int64_t fileSize) {
  VBAEXTRACTBUDGET b;
  b.StreamBytes = b.StreamBudget = VBAStreamBudget(fileSize);
  b.SourceBytes = b.SourceBudget = VBASourceBudget(fileSize);
  b.WorkBytes = b.WorkBudget = kVBAWorkPerSourceByte * b.SourceBudget;
  b.KeepBytes = std::max<int64_t>(fileSize, 0);
  return b;
}

std::shared_ptr<const Bytes> ReadVBAStream(const OLEFILE& file, const DIRECTORY& entry, VBAEXTRACTBUDGET& budget) {
  const uint64_t key = streamKey(entry);
  if (auto it = budget.Streams.find(key); it != budget.Streams.end()) return it->second;
  if (budget.StreamBytes <= 0) {
    common::NoteScanCut("the VBA stream " + file.PathOf(entry) +
                        " was not read: the reads of VBA streams reached their budget of " +
                        common::SizeText(budget.StreamBudget));
    return nullptr;
  }
  int64_t cost = 0;
  auto bytes = file.readStream(entry.Index, &cost);
  budget.StreamBytes -= cost;
  std::shared_ptr<const Bytes> read;
  if (bytes) read = std::make_shared<const Bytes>(std::move(*bytes));
  const int64_t size = read ? int64_t(read->size()) : 0;
  if (size <= budget.KeepBytes) {
    budget.KeepBytes -= size;
    budget.Streams.emplace(key, read);
  }
  return read;
}

Result<std::vector<VBAMODULE>> extractMacros(const OLEFILE& file, const VBAMacrosContextStreamsInfo& info,
                                             bool dropAttributeOnly, VBAEXTRACTBUDGET* budget) {
  VBAEXTRACTBUDGET own;
  VBAEXTRACTBUDGET& b = budget ? *budget : own;
  // The PROJECT stream only gives the modules their kinds: Office and
  // LibreOffice run a project without it.
  if (!info.DirStreamDir) return Fail("not found dir stream");
  const std::shared_ptr<const Result<VBADIRINFO>> parsedRef =
      parsedDir(file, *info.DirStreamDir, info.VBAProjectsRootPathName, b);
  if (!*parsedRef) return parsedRef->error();
  const VBADIRINFO* parsed = &**parsedRef;
  const int codePage = parsed->CodePage;
  bool undecoded = false;
  if (!common::CodePageDecodes(codePage))
    for (const VBADIRMODULE& m : parsed->Modules)
      if (!isAscii(m.ModuleName) || !isAscii(m.StreamName)) undecoded = true;
  std::shared_ptr<const VBAModuleKinds> kindsRef = std::make_shared<const VBAModuleKinds>();
  if (info.ProjectStreamDir) {
    const auto kindsKey = std::make_pair(streamKey(*info.ProjectStreamDir), codePage);
    if (auto it = b.Kinds.find(kindsKey); it != b.Kinds.end()) {
      kindsRef = it->second;
    } else {
      auto k = GetVBACodeModules(file, codePage, *info.ProjectStreamDir, &b);
      kindsRef = std::make_shared<const VBAModuleKinds>(k ? std::move(*k) : VBAModuleKinds());
      b.Kinds.emplace(kindsKey, kindsRef);
    }
  }
  const VBAModuleKinds& kinds = *kindsRef;

  // The project's streams that the dir stream names, by name without regard
  // to case; the first of equal names counts. Only the names the records
  // give are held: a VBA storage may hold a hundred thousand entries.
  std::unordered_map<std::string_view, DirectoryRef, common::FoldedNameHasher, common::FoldedNameEqual> byName;
  const VBADIRMODULE* previous = nullptr;
  for (const VBADIRMODULE& m : parsed->Modules) {
    // Records of one name in a row are looked at once.
    if (previous && previous->StreamName == m.StreamName && previous->ModuleName == m.ModuleName) continue;
    byName.emplace(m.StreamName, nullptr);
    byName.emplace(m.ModuleName, nullptr);
    previous = &m;
  }
  // Only a name of a length that some record gives can match: a project's
  // storage may hold a hundred thousand streams of long names beside its
  // modules, each of which would be hashed whole.
  std::vector<bool> lengths;
  for (const auto& named : byName) {
    if (named.first.size() >= lengths.size()) lengths.resize(named.first.size() + 1);
    lengths[named.first.size()] = true;
  }
  for (const DirectoryRef& e : info.VBAStorageSubStreamDirs) {
    if (e->Name.size() >= lengths.size() || !lengths[e->Name.size()]) continue;
    if (auto it = byName.find(e->Name); it != byName.end() && !it->second) it->second = e;
  }
  auto lookup = [&](const std::string& name) -> const DirectoryRef* {
    auto it = byName.find(name);
    return it == byName.end() || !it->second ? nullptr : &it->second;
  };

  // The modules grouped by the bytes their stream holds (its first sector
  // and size: entries that share their sectors hold the same bytes), so that
  // each stream is read once however many module records name it; within a
  // group, a record that names the same text offset as an earlier one names
  // the same source and adds nothing to the project. The modules kept are
  // put back in the order of the dir stream.
  struct Named {
    size_t record;
    const DirectoryRef* entry;  // a value of byName
  };
  std::vector<std::vector<Named>> groups;
  std::unordered_map<uint64_t, size_t> groupOf;
  previous = nullptr;
  const DirectoryRef* entry = nullptr;
  size_t group = 0;
  for (size_t i = 0; i < parsed->Modules.size(); ++i) {
    const VBADIRMODULE& m = parsed->Modules[i];
    if (!previous || previous->StreamName != m.StreamName || previous->ModuleName != m.ModuleName) {
      previous = &m;
      entry = lookup(m.StreamName);
      if (!entry) entry = lookup(m.ModuleName);
      if (!entry) {
        noteModuleUnread(m.ModuleName, info.VBAProjectsRootPathName,
                         "no stream of the project is named " + (m.StreamName.empty() ? m.ModuleName : m.StreamName));
        continue;
      }
      auto [it, added] = groupOf.emplace(streamKey(**entry), groups.size());
      if (added) groups.emplace_back();
      group = it->second;
    }
    if (!entry) continue;
    groups[group].push_back({i, entry});
  }

  std::vector<std::pair<size_t, VBAMODULE>> kept;
  bool cutNoted = false;
  for (const std::vector<Named>& group : groups) {
    const std::shared_ptr<const Bytes> data = ReadVBAStream(file, **group.front().entry, b);
    if (!data || data->empty()) {
      const std::string stream = file.PathOf(**group.front().entry);
      for (const Named& n : group)
        noteModuleUnread(parsed->Modules[n.record].ModuleName, info.VBAProjectsRootPathName,
                         data ? "its stream " + stream + " is empty" : "its stream " + stream + " could not be read");
      continue;
    }
    std::unordered_set<uint32_t> offsets;
    uint32_t lastOffset = 0;
    bool any = false;
    for (const Named& n : group) {
      const VBADIRMODULE& m = parsed->Modules[n.record];
      if (any && m.TextOffset == lastOffset) continue;
      any = true;
      lastOffset = m.TextOffset;
      if (m.TextOffset >= data->size()) {
        noteModuleUnread(m.ModuleName, info.VBAProjectsRootPathName,
                         "its source offset " + std::to_string(m.TextOffset) + " lies past the end of its stream (" +
                             std::to_string(data->size()) + " bytes)");
        continue;
      }
      if (!offsets.insert(m.TextOffset).second) continue;
      bool cut = false;
      std::string unread;
      std::string text =
          sourceTextCounted(common::View(*data).subspan(m.TextOffset), codePage, b, &cut, &undecoded, &unread);
      if (!unread.empty()) {
        noteModuleUnread(m.ModuleName, info.VBAProjectsRootPathName, unread);
        continue;
      }
      if (cut && !cutNoted) {
        noteSourcesCut(b, m.ModuleName, info.VBAProjectsRootPathName);
        cutNoted = true;
      }
      bool dropped = false;
      std::string code = prepareSource(std::move(text), dropAttributeOnly, &dropped);
      // The room made for the source is kept by the code for as long as the
      // map lives; a small source (or one mostly of blank lines) gives it back.
      if (code.capacity() > 2 * code.size()) code.shrink_to_fit();
      if (dropped || code.empty()) continue;
      b.SourceBytes -= int64_t(code.size());
      VBAMODULE mod;
      mod.Code = std::move(code);
      const DirectoryRef& stream = *n.entry;
      mod.StreamFullPath = file.PathOf(*stream);
      mod.ModuleName = m.ModuleName;
      mod.StreamName = m.StreamName;
      if (auto it = kinds.find(common::ToLower(m.ModuleName)); it != kinds.end()) mod.Type = it->second;
      mod.StreamDirectory = stream;
      mod.DataRva = m.TextOffset;
      mod.DataSize = int64_t(data->size()) - int64_t(m.TextOffset);
      // What a module holds besides its code counts against the budget too,
      // so that the records of a dir stream cannot make the map large.
      b.SourceBytes -= int64_t(sizeof(VBAMODULE) + mod.StreamFullPath.size() + mod.ModuleName.size() +
                               mod.StreamName.size());
      kept.emplace_back(n.record, std::move(mod));
    }
  }
  if (undecoded) noteUndecodable(codePage, info.VBAProjectsRootPathName);
  std::sort(kept.begin(), kept.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<VBAMODULE> modules;
  modules.reserve(kept.size());
  for (auto& [record, mod] : kept) modules.push_back(std::move(mod));
  return modules;
}

Result<VBAMacrosMapTable> ExtractAllVBAMacros(const OLEFILE& file, bool dropAttributeOnly) {
  try {
    // One budget and one record of what was read for every project: a
    // stream that several projects name is read once, and what all of them
    // read and keep stays in proportion to the file.
    VBAEXTRACTBUDGET budget = VBAExtractBudgetFor(file.FileSize);
    return ExtractAllVBAMacros(file, dropAttributeOnly, budget);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}

Result<VBAMacrosMapTable> ExtractAllVBAMacros(const OLEFILE& file, bool dropAttributeOnly, VBAEXTRACTBUDGET& budget) {
  try {
    // The streams are recorded by the sectors they hold: another file's
    // record would give its bytes for this file's entries.
    budget.Streams.clear();
    budget.Dirs.clear();
    budget.Kinds.clear();
    budget.KeepBytes = std::max<int64_t>(file.FileSize, 0);
    auto infos = getAllVBAContextStreamsMap(file);
    if (!infos) return infos.error();
    VBAMacrosMapTable map;
    for (const VBAMacrosContextStreamsInfo& info : *infos) {
      // Without its dir stream a VBA storage holds no project anything runs.
      if (!info.DirStreamDir) continue;
      auto modules = extractMacros(file, info, dropAttributeOnly, &budget);
      // A project that Office or LibreOffice might run, but whose records
      // could not be read, leaves the file not wholly read.
      if (!modules) {
        common::NoteScanCut("project " + info.VBAProjectsRootPathName + " not read: " + modules.errorText());
        continue;
      }
      if (modules->empty()) continue;
      auto invoke = getInvokeVBAMacrosModuleInfo(file, info.VBAProjectsRootPathName);
      if (!invoke) continue;
      VBAMacrosMapInfo project;
      project.ItemRootEntryPath = invoke->Entry ? parentOf(file.PathOf(*invoke->Entry)) : file.RootEntryDirPathName;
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
  // Made once: a line never grows by more than the CR of its CR LF.
  size_t most = 0;
  for (const VBAMODULE& m : modules) most += m.Code.size() + size_t(std::count(m.Code.begin(), m.Code.end(), '\n'));
  out.reserve(most + 2);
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
  if (!hasCode) return std::string();
  return out;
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
