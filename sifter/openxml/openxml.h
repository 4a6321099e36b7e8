// Package openxml: Office Open XML packages (ECMA-376 Open Packaging
// Conventions) taken apart for scanning, and rewritten for cleaning.
//
// InitOpenXmlFile reads a package once: its part names, the text of
// "[Content_Types].xml", the kind of document (word, xl, ppt) and the VBA
// source of its "vbaProject.bin". ReadContentByPath reads one part on demand.
// OOXML_WRITER rewrites a package part by part, and the macro removal works
// through it.
//
// Everything read from a package is untrusted: parts are read through the
// ZIP reader's bounds, XML is parsed without DTDs or external entities, and
// part names are only ever compared, never turned into paths on disk.
//
// Typical use:
//
//   auto pkg = openxml::InitOpenXmlFile(path);
//   if (!pkg) return pkg.error();
//   if (pkg->VBAMacros) for (auto& [project, modules] : *pkg->VBAMacros) ...
//
//   auto w = openxml::InitWriterOpenXMLFile(path, "");
//   openxml::XlsxCleanAllMacros(**w);
//   auto bytes = (*w)->SaveToBuffer();
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/common.h"
#include "fileio/fileio.h"
#include "olefile/olefile.h"
#include "ooxmlZip/ooxmlZip.h"

namespace sifter::openxml {

// The namespaces of the Open Packaging Conventions.
inline constexpr const char* kNamespaceContentTypes = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr const char* kNamespaceRelationships = "http://schemas.openxmlformats.org/package/2006/relationships";

// The vocabularies of the parts the engine reads, each in its transitional
// and its strict namespace (Office and LibreOffice read both).
enum class Vocabulary {
  kWordprocessing,       // w: document, settings, controls
  kSpreadsheet,          // workbook, sheets, external links
  kPresentation,         // p: slides
  kDocumentRelationships,  // r:id
  kExtendedProperties,   // docProps/app.xml
};
bool InVocabulary(std::string_view namespaceUri, Vocabulary v);

// ---------------------------------------------------------------------------
// Reading XML parts as an XML parser reads them. A part's encoding comes from
// its byte order mark and its declaration (XML 1.0, Appendix F): UTF-8,
// UTF-16 (little- or big-endian), ISO-8859-1 and US-ASCII are decoded to
// UTF-8, and so are Windows' pages of one byte a character (windows-1250 to
// windows-1258, which LibreOffice reads too); any other encoding is not read
// (an error, which a scan notes as not read: common::NoteScanCut). Every reading of a part's markup goes through
// one namespace-aware parser that refuses document type declarations, so
// that no entity is declared, expanded or loaded: names come as namespace
// URI and local name, attribute values and text with their references
// replaced, comments and processing instructions left out, CDATA as text.

enum class XmlEncoding {
  kUTF8,
  kUTF16LE,
  kUTF16BE,
  kLatin1,
  kASCII,
  // Windows' pages, by their numbers.
  kWindows1250 = 1250,
  kWindows1251,
  kWindows1252,
  kWindows1253,
  kWindows1254,
  kWindows1255,
  kWindows1256,
  kWindows1257,
  kWindows1258,
};
const char* XmlEncodingName(XmlEncoding e);

// The encoding of a part from its first bytes (a few, or up to the end of
// its declaration; `whole`: these are all of the part). Errors: an encoding
// that is not read ("XML in encoding windows-1252 is not read"), a
// declaration that names another encoding than the bytes are in, a
// declaration that does not end in the first 4 KiB.
Result<XmlEncoding> XmlEncodingOf(common::ByteView head, bool whole);

// A part's text, decoded to UTF-8 (without its byte order mark), with the
// encoding it was stored in. The declaration stays as written.
struct XML_TEXT {
  std::string Text;
  XmlEncoding Encoding = XmlEncoding::kUTF8;
};
Result<XML_TEXT> DecodeXmlPart(common::ByteView part);
// A decoded text of a part as a part stored in UTF-8: the encoding its
// declaration names (when the part was in another one) made "UTF-8".
std::string AsUTF8Part(const XML_TEXT& text);

// A part's text decoded as it streams by (DecodeXmlPart in pieces).
class XmlDecoder {
 public:
  // Appends the text of the next piece to `out`; an error ends the decoding.
  Error Take(common::ByteView piece, std::string& out);
  // The end of the part: what is held must decode.
  Error Finish(std::string& out);
  XmlEncoding Encoding() const { return encoding_; }

 private:
  Error decide(bool whole);
  Error decode(common::ByteView bytes, std::string& out);

  std::string head_;  // the first bytes, until the encoding is known
  bool decided_ = false;
  XmlEncoding encoding_ = XmlEncoding::kUTF8;
  int carry_ = -1;           // an odd byte of UTF-16 held for the next piece
  uint32_t highSurrogate_ = 0;
};

struct XML_NAME {
  std::string_view Namespace;  // empty: no namespace
  std::string_view Local;
  std::string_view Prefix;  // as written (empty: none)
};
// A namespace declaration on an element: xmlns:Prefix="Uri" (no prefix:
// the default namespace).
struct XML_DECLARATION {
  std::string_view Prefix, Uri;
};
struct XML_ATTRIBUTE {
  XML_NAME Name;
  std::string_view Value;
};
// The first attribute of that namespace (empty: an unprefixed one) and
// local name, or none.
const XML_ATTRIBUTE* FindAttribute(const std::vector<XML_ATTRIBUTE>& attrs, std::string_view ns,
                                   std::string_view local);
// The first attribute of that local name in a namespace of the vocabulary.
const XML_ATTRIBUTE* FindAttribute(const std::vector<XML_ATTRIBUTE>& attrs, Vocabulary v, std::string_view local);

// What a reading of a part hands on, in document order. Views are valid
// during the call.
class XmlEvents {
 public:
  virtual ~XmlEvents() = default;
  virtual void StartElement(const XML_NAME& name, const std::vector<XML_ATTRIBUTE>& attrs) {}
  virtual void EndElement(const XML_NAME& name) {}
  // Character data, CDATA sections included, in as many pieces as it comes.
  virtual void Text(std::string_view text) {}
};

// One reading of a part: its bytes fed in pieces, as stored (decoded here)
// or already decoded (DecodeXmlPart). A single piece of markup (a start
// tag, a comment) longer than kMostMarkup is not read: a reader would hold
// it whole.
inline constexpr uint64_t kMostMarkup = uint64_t(4) << 20;
// Nor are elements nested deeper than this: the parser holds every open
// element (some hundred bytes each), and the parts an office application
// writes nest a few dozen deep.
inline constexpr size_t kMostDepth = size_t(1) << 16;
class XmlReader {
 public:
  enum class Input { kStored, kDecoded };
  explicit XmlReader(XmlEvents& events, Input input = Input::kStored);
  ~XmlReader();
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;

  // Reads no more than this many bytes, of the part as stored and of its
  // decoded text each (UTF-16 costs its stored bytes, text of other scripts
  // its UTF-8): beyond them the reading ends with an error naming the
  // budget (a cut of the reader's).
  void Limit(uint64_t bytes) { limit_ = bytes; }
  // Takes the next piece; false once the reading has ended (an error, or
  // Stop from an event).
  bool Take(common::ByteView piece);
  // The end of the part. The error of a part that does not decode, is not
  // well-formed XML (namespaces included) or declares a document type, or
  // one of the bounds above; none when it was read to its end or stopped.
  Error Finish();
  // From within an event: nothing more is read, and that is no error.
  void Stop();
  bool Stopped() const { return stopped_; }
  // Whether the reading ended at one of its bounds (kMostMarkup, kMostDepth, Limit)
  // rather than at a fault of the part.
  bool Cut() const { return cut_; }
  // Within an event: where its markup lies in the decoded text, and how
  // many bytes it takes (0 for the end of an empty element).
  uint64_t EventOffset() const;
  uint64_t EventSize() const;
  // Within a start element: the namespaces its own tag declares.
  const std::vector<XML_DECLARATION>& Declarations() const;
  // Bytes read so far: the more of those stored and those decoded.
  uint64_t Read() const { return std::max(taken_, fed_); }

 private:
  struct Parser;
  bool feed(std::string_view text, bool last);
  void fail(std::string error, bool cut);

  XmlEvents& events_;
  Input input_;
  XmlDecoder decoder_;
  std::unique_ptr<Parser> parser_;
  std::string decoded_;
  uint64_t taken_ = 0, fed_ = 0, limit_ = UINT64_MAX;
  bool stopped_ = false, failed_ = false, cut_ = false, finished_ = false;
  std::string error_;
  friend struct XmlReaderAccess;
};

// A part that a scan could not read as XML (its encoding is not read, it
// does not decode or parse, or a bound of the reading's cut it): what it
// holds was not looked at, which a scan notes (common::NoteScanCut), never
// "clean".
void NoteUnreadPart(const std::string& part, const Error& e);

// Hands a part's bytes as stored, in pieces of 64 KiB, to `take` until it
// answers false: a large part is never held whole. The error of reading the
// member ("archive is empty" when the package holds none of that name).
Error ForEachPiece(const ooxmlZip::File& part, const std::function<bool(common::ByteView)>& take);
Error ForEachPiece(const ooxmlZip::Reader& zip, const std::string& name,
                   const std::function<bool(common::ByteView)>& take);

// Reads a whole decoded text (or stored part) through one reader.
Error ReadXml(std::string_view text, XmlEvents& events, XmlReader::Input input = XmlReader::Input::kDecoded);

// Reads one part of a package piece by piece (never whole) through a
// reader, until it ends or is stopped: the error of the part's reading, of
// the reader's, or of reading the member ("archive is empty" when there is
// none).
Error ReadXmlPart(const ooxmlZip::Reader& zip, const std::string& name, XmlReader& reader);
// Whether a part's decoded text (read piece by piece) holds, for each group
// of words (in lower case), one of them in any ASCII letter case. A name of
// an element or attribute is never escaped, so a part that holds none of
// the names a reading looks for need not be parsed for them. The error of a
// part that does not decode or cannot be read.
Result<bool> XmlPartHolds(const ooxmlZip::Reader& zip, const std::string& name,
                          std::initializer_list<std::initializer_list<std::string_view>> groups);

// What a scan parses of one group of streamed parts (the document parts for
// their fields, the external links, the parts that place ActiveX controls):
// beyond this it reads no further and notes the rest as not read. It grows
// with the package as the other groups' budgets do (PartGroupBudget: 100
// times the package's size), from what the ZIP reader lets one part be at
// any ratio (its free size, 16 MiB) up to what it lets one part be at all
// (256 MiB). Why 100: office markup packs up to that and beyond
// (LibreOffice writes running text 9:1, tables of figures 34:1, a list of
// cross-reference fields 53:1, tables of empty cells 84:1 to 169:1), and
// the ZIP reader refuses a part that packs better than 100:1 beyond its
// free size; so a part that the ZIP reader lets through alone is never
// cut. Parsing costs some 12 ms per MiB of markup
// at its densest in fields (runs without text between them), up to some 21
// ms for empty elements alone, and inflating it some 2 ms more: a package
// built to cost takes some 1.4 s a group per MiB of it, 3.6 s at most (see
// sifter/bench/README.md). The parts are first searched for the names the
// reading looks for, and only those that hold them are parsed.
inline constexpr uint64_t kMinXmlReadBudget = uint64_t(16) << 20;
inline constexpr uint64_t kMostXmlReadBudget = uint64_t(256) << 20;
uint64_t XmlReadBudget(const ooxmlZip::Reader& zip);

// Reads the parts of such a group one after another within that budget:
// each part that holds the names `holds` asks for (XmlPartHolds) is read by
// `read` through a reader of `events()`, until `read` answers that it found
// what the group looks for. A part that does not decode, parse or fit is
// noted as not read ("<what> were not read: ..."), unless the group found
// it. `read` gets the part's name and the reader, and sets the error of its
// reading (ReadXmlPart's).
bool ReadXmlGroup(const ooxmlZip::Reader& zip, const std::vector<std::string>& parts,
                  std::initializer_list<std::initializer_list<std::string_view>> holds, const char* what,
                  const std::function<XmlEvents&()>& events,
                  const std::function<bool(const std::string&, XmlReader&, Error&)>& read);

// ---------------------------------------------------------------------------
// Records of the package's XML parts, parsed from their decoded text
// (DecodeXmlPart; the declaration's encoding is not read again). Child
// elements are matched by their local names (LibreOffice reads the
// unprefixed names whatever their namespace, Office the names of the
// record's namespace whatever their prefix); attributes by their unprefixed
// names, as both read them; attributes a record does not list are ignored.

struct TAG_OVERRIDES {
  std::string PartName;
  std::string ContentType;
};
struct TAG_DEFAULT {
  std::string Extension;
  std::string ContentType;
};
// "[Content_Types].xml": the root must be Types in the content-types namespace.
struct CONTENTTYPES {
  std::vector<TAG_OVERRIDES> Overrides;
  std::vector<TAG_DEFAULT> Defaults;
};

struct TAG_RELATIONSHIP {
  std::string Id;
  std::string Type;
  std::string Target;
  std::string TargetMode;
};
// A relationships part: the root must be Relationships in the
// relationships namespace.
struct RELATIONSHIPS {
  std::vector<TAG_RELATIONSHIP> Relationships;
};

// One attribute as written: its qualified name and its value.
struct XMLATTR {
  std::string Name;
  std::string Value;
};
struct TAG_DEFINEDNAME {
  std::string Name;            // attribute name
  std::string Value;           // the element's text
  std::vector<XMLATTR> Attrs;  // every attribute, in document order
};
// The definedNames element of a workbook part.
struct DEFINEDNAMES {
  std::vector<TAG_DEFINEDNAME> DefinedNames;
};

struct TAG_SHEET {
  std::string Name;
  std::string SheetId;
  std::string State;
  std::string Rid;  // r:id, matched by its local name
};
// The sheets element of a workbook part.
struct SHEETS {
  std::vector<TAG_SHEET> Sheets;
};

struct OLELINK_ATTRIBUTES {
  std::string DdeService;
  std::string DdeTopic;
};
// An external-link part: its ddeLink child (the root's name is not tested).
struct DDELINK {
  OLELINK_ATTRIBUTES DdeLink;
};

Result<CONTENTTYPES> ParseContentTypes(std::string_view xml);
Result<RELATIONSHIPS> ParseRelationships(std::string_view xml);

// One relationship as it stands in the parsed part, valid during the call
// it is handed to.
struct RELATIONSHIP_VIEW {
  std::string_view Id;
  std::string_view Type;
  std::string_view Target;
  std::string_view TargetMode;
};
// A relationships part parsed once, with the same parse and checks as
// ParseRelationships, from the part as stored (decoded here: a part in
// UTF-8 is parsed where it is, and held as long as the parse), and walked as
// often as needed.
class ParsedRelationships {
 public:
  ParsedRelationships();
  ~ParsedRelationships();
  ParsedRelationships(ParsedRelationships&&) noexcept;
  ParsedRelationships& operator=(ParsedRelationships&&) noexcept;

  static Result<ParsedRelationships> Parse(common::Bytes&& xml);
  // Hands every relationship, in document order, to `fn` until it answers
  // false, without a copy of any of them.
  void ForEach(const std::function<bool(const RELATIONSHIP_VIEW&)>& fn) const;
  // How many bytes the part had.
  size_t Size() const { return size_; }

 private:
  struct Doc;
  std::unique_ptr<Doc> doc_;
  size_t size_ = 0;
};

// Whether a part as stored may hold a word (in lower case) in any letter
// case once it is parsed: it holds the word, or a character reference
// (behind which any letter can stand), or it is not in an encoding whose
// letters are single ASCII bytes as themselves (UTF-16, or an encoding that
// is not read: XmlEncodingOf). A part that cannot hold the word need not be
// parsed for it.
bool MayHoldWord(common::ByteView xml, std::string_view lower);
// Whether a part as stored may hold words that a search of its bytes does
// not see: it holds a character reference, or it is not in an encoding
// whose letters are single ASCII bytes (the same tests as MayHoldWord's). A
// search for many words at once that finds none of them settles nothing for
// such a part.
bool MayHideWords(common::ByteView xml);

// Hands every relationship of a relationships part as stored, in document
// order, to `fn` until it answers false: a ParsedRelationships walked once. What large
// parts cost is the parse alone.
Error ForEachRelationship(common::Bytes&& xml, const std::function<bool(const RELATIONSHIP_VIEW&)>& fn);
Result<DEFINEDNAMES> ParseDefinedNames(std::string_view xml);
Result<SHEETS> ParseSheets(std::string_view xml);
// The first ddeLink element of an external-link part's decoded text
// (DdeLinkEvents); none gives an empty record.
Result<DDELINK> ParseDDELink(std::string_view xml);

// Parses the first element from the start tag to the next end tag of a text,
// with an XML declaration before it; "Tag: %s not found" names a missing tag.
Error ParseXMLTag(const std::string& text, const std::string& startTag, const std::string& endTag, DEFINEDNAMES& out);
Error ParseXMLTag(const std::string& text, const std::string& startTag, const std::string& endTag, SHEETS& out);

// The sheets and defined names of a workbook part, read from its decoded
// text: every sheet element of a sheets element and every definedName
// element of a definedNames element, in the spreadsheet vocabulary, handed
// in document order to `sheet` and `name` (views valid during the call)
// instead of copied: a workbook of 12 MB may name 100,000 of each. The
// sheet's relationship id is its id in the relationships vocabulary (r:id).
struct WORKBOOK_SHEET {
  std::string_view Name, SheetId, State, Rid;
  uint64_t Offset = 0, Size = 0;  // the element in the text
};
struct WORKBOOK_DEFINEDNAME {
  std::string_view Name;          // attribute name
  std::string_view Value;         // the element's character data
  uint64_t Offset = 0, Size = 0;  // the element in the text
  uint64_t StartTagSize = 0;      // its start tag
  // The start tag's name, namespace declarations and attributes.
  XML_NAME Element;
  const std::vector<XML_DECLARATION>* Declarations = nullptr;
  const std::vector<XML_ATTRIBUTE>* Attrs = nullptr;
};
// Where the definedNames elements lie in the text.
struct WORKBOOK_SPAN {
  uint64_t Offset = 0, Size = 0;
};
Error ReadWorkbook(std::string_view text, const std::function<void(const WORKBOOK_SHEET&)>& sheet,
                   const std::function<void(const WORKBOOK_DEFINEDNAME&)>& name,
                   std::vector<WORKBOOK_SPAN>* definedNamesElements = nullptr);

// The sheet that a defined name's reference names, as Excel writes one:
// the part before the "!", or, quoted, the text between the quotes with a
// doubled quote read as one ('Macro 1'!$A$1 is Macro 1, 'it''s'!A1 it's,
// 'a!b'!A1 a!b); "" when the reference names no sheet.
std::string ReferencedSheet(std::string_view ref);

// The ddeLink elements (in the spreadsheet vocabulary, wherever they
// stand) of an external-link part as its reading streams by, each handed to
// `found` with its ddeService and ddeTopic; the reading stops when `found`
// answers false.
class DdeLinkEvents : public XmlEvents {
 public:
  explicit DdeLinkEvents(std::function<bool(const OLELINK_ATTRIBUTES&)> found, XmlReader* reader = nullptr)
      : found_(std::move(found)), reader_(reader) {}
  void Attach(XmlReader* reader) { reader_ = reader; }
  void StartElement(const XML_NAME& name, const std::vector<XML_ATTRIBUTE>& attrs) override;

 private:
  std::function<bool(const OLELINK_ATTRIBUTES&)> found_;
  XmlReader* reader_;
};

// A text with &, <, > and " written as character entities.
std::string EscapeXML(std::string_view text);

// ---------------------------------------------------------------------------
// The package.

// A relationships part as one reading of a package parsed it, with the member
// it was made of: its stored name, where its local header lies, its method,
// sizes and checksum, and (for a part of a megabyte or more) the SHA-256 of
// its compressed bytes. A later reading of the same package (the clean's,
// after the scan's) takes the parse on when the member it finds is that one
// and its compressed bytes have that digest still: the very bytes the parse
// was made of.
struct PARSEDPART {
  std::string Name;
  int64_t HeaderOffset = 0;
  uint64_t CompressedSize = 0, UncompressedSize = 0;
  uint16_t Method = 0;
  uint32_t CRC32 = 0;
  std::string Digest;  // empty: not marked, never taken on
  std::shared_ptr<const ParsedRelationships> Parsed;
};

// The compound file of a package's "vbaProject.bin", with the bytes it is
// parsed over.
struct VBAOLE {
  common::Bytes Data;
  olefile::OLEFILE File;
};

// A project's path inside "vbaProject.bin" to its modules.
using VBAMacrosTable = std::map<std::string, std::vector<olefile::VBAMODULE>>;

struct OPENXML {
  // No "[Content_Types].xml", but an "EncryptionInfo" member.
  bool Encrypted = false;
  bool HasVBAProject = false;
  std::string DocumentTypeName;  // "word", "xl" or "ppt"
  // The text of "[Content_Types].xml", decoded to UTF-8 (DecodeXmlPart).
  std::string ContentTypesText;
  // Every member name exactly as stored: true for a file, false for a folder.
  std::map<std::string, bool> Paths;
  // The main document part as stored ("word/document.xml"): the target of
  // the package's officeDocument relationship, whose content type gave the
  // kind; without one, the usual part that the first main-part override
  // names (as written there when the package lacks it).
  std::string MainPart;
  // The VBA project parts as stored, each once, all found without regard
  // to case: the first and the last target of the main part's vbaProject
  // relationships, "<kind>/vbaProject.bin" and "vbaProject.bin" in the main
  // part's folder, then the other targets; eight at most.
  std::vector<std::string> VBAProjectParts;
  // The parts that the main part's relationships of these types lead to,
  // as stored, each once, in the relationships' order (parts that are
  // missing left out): Word's settings and web settings, a workbook's
  // external links.
  std::vector<std::string> SettingsParts;
  std::vector<std::string> WebSettingsParts;
  std::vector<std::string> ExternalLinkParts;
  // A word-processing document's stories beside its main part, as stored,
  // each once, in the relationships' order: the parts that the main part's
  // relationships of the header, footer, footnotes, endnotes and comments
  // types lead to. Empty for other kinds.
  std::vector<std::string> StoryParts;
  // A workbook's worksheets, chart sheets and dialog sheets, or a
  // presentation's slides, as stored, each once, in the relationships'
  // order: the parts that the main part's relationships of those types lead
  // to, wherever they lie. Empty for a word-processing document.
  std::vector<std::string> SheetParts;
  // A workbook's Excel 4.0 macro sheets as stored, each once, in name
  // order: every part in "xl/macrosheets/" when the content types name that
  // folder, every part whose content type is a macro sheet's (or an
  // international macro sheet's), and every target of the main part's
  // macro-sheet relationships. Empty for other kinds.
  std::vector<std::string> MacroSheetParts;
  // For a workbook with macro sheets (by folder, by content type or among
  // MacroSheetParts): the ids of the main part's relationships that lead to
  // a macro sheet (MacroSheetTargets), found in the same reading of that
  // part as the targets above, for the auto-run detector (a workbook may
  // relate 100,000 sheets). None for other packages, and none when the
  // part is missing or does not parse.
  std::shared_ptr<const common::NameSet> MainPartMacroSheetIds;
  // The main part's relationships part as this reading parsed it (or took
  // on, PARSEDPART): whoever looks at that part again (the detectors, the
  // macro removal) walks this parse instead of inflating and parsing a part
  // that may run to tens of megabytes once more. None when the part is
  // missing or does not parse.
  std::shared_ptr<const PARSEDPART> MainPartRelationships;
  // The compound file of the first project part that parsed; none when
  // absent or unparsable.
  std::shared_ptr<const VBAOLE> VbaOLE;
  // The projects of every project part: those of the first part by their
  // path, those of later parts by "<part>:<path>". None when there is no
  // project or every extraction failed.
  std::optional<VBAMacrosTable> VBAMacros;

  bool Has(const std::string& name) const { return Paths.count(name) != 0; }
};

// Whether relationships of a workbook part lead to one of the package's
// macro sheets: a target in Excel's folder for them ("macrosheets/" as
// written, case-sensitive), a relationship of a macro sheet's type (its
// type ending in "/relationships/xlMacrosheet" or
// "/relationships/xlIntlMacrosheet", in any case), or a target that
// resolves to one of MacroSheetParts, wherever it lies. Targets are
// resolved once each; the relationships handed over must stay valid as long
// as this lives.
class MacroSheetTargets {
 public:
  MacroSheetTargets(const std::vector<std::string>& macroSheetParts, std::string_view workbookPart);
  bool Leads(const RELATIONSHIP_VIEW& r);

 private:
  std::string workbookPart_;
  common::NameSet sheetParts_;  // lower case
  // By target; [1]: external.
  std::unordered_map<std::string_view, bool, common::NameHasher, std::equal_to<>> resolved_[2];
};

// Parses the package at a path; it is opened and closed again here.
// Errors: the ZIP reader's, "target file encrypted", "invalid OpenXML file",
// the content types' parse error, "unsupported file type: <path>".
Result<OPENXML> InitOpenXmlFile(const std::string& path);
// The same over an archive that is already open (a package in memory); the
// name stands for the path in the errors. Without readProjects the project
// parts are found and listed (VBAProjectParts, HasVBAProject) but not read:
// VbaOLE and VBAMacros stay empty. `known`: an earlier reading's parse of the
// main part's relationships, taken on when it was made of the very member
// this package holds (PARSEDPART).
Result<OPENXML> ParseOpenXmlPackage(const ooxmlZip::Reader& zip, const std::string& name, bool readProjects = true,
                                    const std::shared_ptr<const PARSEDPART>& known = nullptr);

// The bytes of the first member (in directory order) whose name equals
// `name` without regard to case; "archive is empty" when none does.
Result<common::Bytes> ReadContentByPath(const ooxmlZip::Reader& zip, const std::string& name);

// What a scan inflates of one group of parts (the relationships of slides
// and external links, the external links, the embedded objects, the macro
// sheets' text) grows with the package: 100 times the package's size, at
// least 1 MiB, at most `most` (the cost of the group's reading). Why 100: it
// is what the ZIP reader takes as the most a real member compresses (its
// ratio bound, Limits), so a group of such members cannot inflate to more
// than 100 times the package that holds them; parts that compress further
// are padding, and what a budget leaves of them is noted as not read.
inline constexpr uint64_t kPartsPerPackageByte = 100;
inline constexpr uint64_t kMinPartsBudget = uint64_t(1) << 20;
uint64_t PartGroupBudget(const ooxmlZip::Reader& zip, uint64_t most);

// What one step (a scan, a clean) holds of a package's parts read whole, in
// all (ooxmlZip::Reader::LimitWholeReads): the content types, the
// relationships, the settings, the workbook, the project parts and every
// other part a step parses whole, each read counted. It grows with the
// package as the groups' budgets do (100 times its size), from the most the
// ZIP reader takes of one part at any ratio (its free size, 16 MiB: what it
// lets through alone, a step reads whole) and 1 MiB for the package's other
// parts, up to 32 MiB. Real packages hold
// a few kilobytes of such parts, a few megabytes at most (150,000 links make
// 20 MB of relationships); a part of a hundred megabytes is one built to
// cost, some 10-50 ms of CPU per MiB to inflate, copy and parse in each step
// of a fix (scan, clean, rescan). What lies beyond is noted as not read.
inline constexpr uint64_t kMinWholeReadsBudget = uint64_t(17) << 20;
inline constexpr uint64_t kWholeReadsBudget = uint64_t(32) << 20;
// Gives the archive's reader that bound.
void LimitWholeReads(ooxmlZip::Reader& zip);

// Part names as relationships give them, without the leading "/".
// The relationships part of a part ("word/_rels/document.xml.rels"; of the
// package itself, for "", "_rels/.rels").
std::string RelationshipsPartOf(std::string_view part);
// The part that a relationship of `sourcePart` leads to, relative to that
// part's folder (or absolute), "." and ".." applied, without a fragment;
// empty for an external target or one with a scheme.
std::string ResolveTarget(std::string_view sourcePart, std::string_view target, std::string_view targetMode);
inline std::string ResolveTarget(std::string_view sourcePart, const TAG_RELATIONSHIP& r) {
  return ResolveTarget(sourcePart, r.Target, r.TargetMode);
}
// A relationship's target as Office resolves the URI it is: each "%" and two
// hexadecimal digits is the byte they give, decoded once, on top of the
// character references the XML reading decoded; any other "%" stays.
std::string PercentDecoded(std::string_view target);
// A part's content type: its override, else the default of its extension,
// names and extensions compared without regard to case; empty when none.
std::string ContentTypeOf(const CONTENTTYPES& types, std::string_view part);

// ---------------------------------------------------------------------------
// Rewriting a package.

struct ARCHIVE_FILE {
  std::string pathName;
  common::Bytes data;  // empty: the source's content
};

class OOXML_WRITER {
 public:
  ~OOXML_WRITER();

  std::string InFile;
  // The source, open until SaveFile succeeds or the writer goes.
  std::unique_ptr<ooxmlZip::ReadCloser> Reader;
  std::string OutFile;
  // The parts of the new package in the order they will be written.
  std::vector<ARCHIVE_FILE> ArchiveFiles;
  OPENXML ParsedInfo;

  // New data for the first part whose name equals file.pathName without
  // regard to case; "update failed. %s not exist".
  Error UpdateFile(const ARCHIVE_FILE& file);
  // Removes the part of exactly this name; "Delete failed. %s not exist".
  Error DeleteFile(const std::string& name);
  // A new last part; "add file failed. file is exist:%s" for a name in use.
  Error AddFile(const ARCHIVE_FILE& file);
  // The whole new package: a part with new data deflated, every other part
  // copied as the source holds it (compressed bytes, method, CRC and sizes
  // as they are); no part has a time.
  Error WriteData(ooxmlZip::ByteSink& dst);
  // Whether the new package differs from the source in what it holds: a
  // part removed or added, or new data for a part that differ from its
  // source content (which is read to compare).
  bool Changed() const;
  // Writes the new package to OutFile ("outfile name is empty" without one).
  Error SaveFile();
  Result<common::Bytes> SaveToBuffer();
  // Removes an attached template of a word-processing package.
  void DocxRemoveWordTemplateInjection();

 private:
  friend Result<std::unique_ptr<OOXML_WRITER>> InitWriterOpenXMLFile(const std::string&, std::unique_ptr<common::File>,
                                                                      const std::string&,
                                                                      std::shared_ptr<const PARSEDPART>);
  // The source member of each part, by name.
  std::map<std::string, size_t> source_;
};

// A writer over the package at inPath; outPath may be empty. `known`: the
// scan's parse of the main part's relationships, for the writer's reading of
// the package to take on (ParseOpenXmlPackage).
Result<std::unique_ptr<OOXML_WRITER>> InitWriterOpenXMLFile(const std::string& inPath, const std::string& outPath,
                                                            std::shared_ptr<const PARSEDPART> known = nullptr);
// The same over a package already open (the file a scan read, found by no
// name); its path names it in messages.
Result<std::unique_ptr<OOXML_WRITER>> InitWriterOpenXMLFile(std::unique_ptr<common::File> in,
                                                            const std::string& outPath,
                                                            std::shared_ptr<const PARSEDPART> known = nullptr);
// Either: the package open as `in`, or without it the one at inPath.
Result<std::unique_ptr<OOXML_WRITER>> InitWriterOpenXMLFile(const std::string& inPath, std::unique_ptr<common::File> in,
                                                            const std::string& outPath,
                                                            std::shared_ptr<const PARSEDPART> known);

// ---------------------------------------------------------------------------
// Macro removal, on the writer's part list (written afterwards by the caller).

// The VBA project of a word-processing package, with its relationship and
// its content types; an error, and nothing removed, when the document's
// relationships part cannot be read or parsed.
Error DocxCleanAllMacros(OOXML_WRITER& w);
// The VBA project and the Excel 4.0 macro sheets of a spreadsheet; an error
// when a part it needs cannot be read or parsed.
Error XlsxCleanAllMacros(OOXML_WRITER& w);

}  // namespace sifter::openxml
