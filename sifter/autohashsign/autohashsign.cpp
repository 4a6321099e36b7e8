// Digest lookups in the two SQLite databases. Every statement is prepared
// with bound parameters; no SQL text is ever built from a value.
#include "autohashsign/autohashsign.h"
#include "fileio/fileio.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <limits>

namespace sifter::autohashsign {

namespace {

const char* const kCreateTable =
    "CREATE TABLE IF NOT EXISTS hashsign ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "hash_value VARCHAR(64), "
    "file_type VARCHAR(64), "
    "wbgstatus integer DEFAULT 0, "
    "action integer DEFAULT 0, "
    "virusname VARCHAR(64), "
    "comment VARCHAR(255), "
    "update_time timestamp DEFAULT CURRENT_TIMESTAMP, "
    "created_time timestamp DEFAULT CURRENT_TIMESTAMP)";

const char* const kSelect =
    "SELECT id, hash_value, file_type, wbgstatus, action, virusname, comment, update_time, "
    "created_time FROM hashsign WHERE hash_value = ?1 AND file_type = ?2 LIMIT 1";

// Every row of the kind whose digest is one of a JSON array of digests. A
// table is read in its natural order, and rows of one digest also come in
// that order when an index serves the lookup, so the first row of each
// digest is the one the single lookup takes.
const char* const kSelectEach =
    "SELECT id, hash_value, file_type, wbgstatus, action, virusname, comment, update_time, "
    "created_time FROM hashsign WHERE file_type = ?1 AND hash_value IN (SELECT value FROM json_each(?2))";

const char* const kInsert =
    "INSERT INTO hashsign (hash_value, file_type, wbgstatus, action, virusname, comment) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

struct Statement {
  sqlite3_stmt* s = nullptr;
  ~Statement() { sqlite3_finalize(s); }
};

// An integer column as the row reader takes it: an integer, a whole number
// stored as a real, or a text that is a decimal number, within the field's
// range. A word or a fraction cannot be read into the field, so its row does
// not count (rather than being taken as a row of verdict 0).
std::optional<int64_t> integerColumn(sqlite3_stmt* s, int i, int64_t lo, int64_t hi) {
  int64_t v = 0;
  switch (sqlite3_column_type(s, i)) {
    case SQLITE_INTEGER:
      v = sqlite3_column_int64(s, i);
      break;
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(s, i);
      if (!(d >= double(lo) && d <= double(hi)) || d != std::floor(d)) return std::nullopt;
      v = int64_t(d);
      break;
    }
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      const void* p = sqlite3_column_blob(s, i);
      std::string_view text(p ? static_cast<const char*>(p) : "", size_t(sqlite3_column_bytes(s, i)));
      auto n = common::ParseInt(text);
      if (!n) return std::nullopt;
      v = *n;
      break;
    }
    default:
      return std::nullopt;
  }
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

// SQLite out of memory is the engine's failure, not an answer of the
// database: the scan that asked has not had its lookup.
void noteNoMemory(sqlite3* db, int rc) {
  if (rc == SQLITE_NOMEM || !db || sqlite3_errcode(db) == SQLITE_NOMEM) common::NoteInternalFailure("out of memory");
}

Error dbError(sqlite3* db, const std::string& what) {
  noteNoMemory(db, SQLITE_OK);
  return Fail(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

HashSignDB::~HashSignDB() { sqlite3_close_v2(db_); }

Result<std::unique_ptr<HashSignDB>> OpenHashSignDb(const std::string& path) {
  bool make = true;
  if (auto f = common::File::Open(path); f.ok() && !(*f)->IsDirectory()) {
    auto size = (*f)->Size();
    make = !size || *size < 10;
  }
  auto native = common::PathForNativeLibrary(path);
  if (!native) return native.error();
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  if (sqlite3_open_v2(native->c_str(), &db, flags, nullptr) != SQLITE_OK) {
    Error e = dbError(db, "open " + path);
    sqlite3_close_v2(db);
    return e;
  }
  std::unique_ptr<HashSignDB> out(new HashSignDB(db));
  if (make) {
    char* msg = nullptr;
    if (sqlite3_exec(db, kCreateTable, nullptr, nullptr, &msg) != SQLITE_OK) {
      std::string text = msg ? msg : "create table failed";
      sqlite3_free(msg);
      return Fail(text);
    }
  }
  return out;
}

void CloseHashSignDb(std::unique_ptr<HashSignDB>& db) { db.reset(); }

namespace {

// The row a statement stands on, when it counts: all nine columns hold
// values, the integers read into their fields, and the id is not 0.
std::optional<TABLECOLUMNS> rowAt(sqlite3_stmt* s) {
  for (int i = 0; i < 9; ++i)
    if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
  auto text = [&](int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return std::string(t ? reinterpret_cast<const char*>(t) : "", size_t(sqlite3_column_bytes(s, i)));
  };
  constexpr int64_t kMin32 = std::numeric_limits<int32_t>::min();
  constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();
  auto id = integerColumn(s, 0, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  auto status = integerColumn(s, 3, kMin32, kMax32);
  auto action = integerColumn(s, 4, kMin32, kMax32);
  if (!id || !status || !action) return std::nullopt;
  TABLECOLUMNS row;
  row.Id = *id;
  row.HashValue = text(1);
  row.FileType = text(2);
  row.Wbgstatus = scanclean::FileWhiteBlackGrayStatus(*status);
  row.Action = int32_t(*action);
  row.VirusName = text(5);
  row.Comment = text(6);
  row.UpdateTime = text(7);
  row.CreateTime = text(8);
  if (row.Id == 0) return std::nullopt;
  return row;
}

}  // namespace

std::optional<TABLECOLUMNS> HashSignDB::GetExistSign(const std::string& digest,
                                                     const std::string& kind) {
  Statement st;
  if (int rc = sqlite3_prepare_v2(db_, kSelect, -1, &st.s, nullptr); rc != SQLITE_OK) {
    noteNoMemory(db_, rc);
    return std::nullopt;
  }
  int bound = sqlite3_bind_text(st.s, 1, digest.data(), int(digest.size()), SQLITE_TRANSIENT);
  if (bound == SQLITE_OK) bound = sqlite3_bind_text(st.s, 2, kind.data(), int(kind.size()), SQLITE_TRANSIENT);
  if (bound != SQLITE_OK) {
    noteNoMemory(db_, bound);
    return std::nullopt;
  }
  if (int rc = sqlite3_step(st.s); rc != SQLITE_ROW) {
    if (rc != SQLITE_DONE) noteNoMemory(db_, rc);
    return std::nullopt;
  }
  return rowAt(st.s);
}

std::vector<std::optional<TABLECOLUMNS>> HashSignDB::GetExistSigns(const std::vector<std::string>& digests,
                                                                  const std::string& kind) {
  std::vector<std::optional<TABLECOLUMNS>> out(digests.size());
  if (digests.empty()) return out;
  if (digests.size() == 1) {
    out[0] = GetExistSign(digests[0], kind);
    return out;
  }
  // The digests as a JSON array, bound as one value; a digest that is not
  // plain hexadecimal could not be found anyway and is left out.
  std::string list = "[";
  for (const std::string& d : digests) {
    if (d.empty() || !std::all_of(d.begin(), d.end(), [](char c) { return std::isxdigit((unsigned char)c); }))
      continue;
    if (list.size() > 1) list += ',';
    list += '"' + d + '"';
  }
  list += ']';
  Statement st;
  if (int rc = sqlite3_prepare_v2(db_, kSelectEach, -1, &st.s, nullptr); rc != SQLITE_OK) {
    if (rc == SQLITE_NOMEM || sqlite3_errcode(db_) == SQLITE_NOMEM) {
      noteNoMemory(db_, rc);
      return out;
    }
    // A library without JSON functions: one lookup per digest.
    for (size_t i = 0; i < digests.size(); ++i) out[i] = GetExistSign(digests[i], kind);
    return out;
  }
  int bound = sqlite3_bind_text(st.s, 1, kind.data(), int(kind.size()), SQLITE_TRANSIENT);
  if (bound == SQLITE_OK) bound = sqlite3_bind_text(st.s, 2, list.data(), int(list.size()), SQLITE_TRANSIENT);
  if (bound != SQLITE_OK) {
    noteNoMemory(db_, bound);
    return out;
  }
  std::map<std::string, std::optional<TABLECOLUMNS>> first;
  int rc;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st.s, 1);
    std::string digest(t ? reinterpret_cast<const char*>(t) : "", size_t(sqlite3_column_bytes(st.s, 1)));
    // Only a digest's first row counts, whether or not it can be read.
    if (!first.count(digest)) first.emplace(std::move(digest), rowAt(st.s));
  }
  if (rc != SQLITE_DONE) noteNoMemory(db_, rc);
  for (size_t i = 0; i < digests.size(); ++i)
    if (auto it = first.find(digests[i]); it != first.end()) out[i] = it->second;
  return out;
}

Error HashSignDB::AddSign(const TABLECOLUMNS& row) {
  Statement st;
  if (sqlite3_prepare_v2(db_, kInsert, -1, &st.s, nullptr) != SQLITE_OK)
    return dbError(db_, "prepare insert");
  sqlite3_bind_text(st.s, 1, row.HashValue.data(), int(row.HashValue.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st.s, 2, row.FileType.data(), int(row.FileType.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(st.s, 3, row.Wbgstatus);
  sqlite3_bind_int64(st.s, 4, row.Action);
  sqlite3_bind_text(st.s, 5, row.VirusName.data(), int(row.VirusName.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(st.s, 6, row.Comment.data(), int(row.Comment.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(st.s) != SQLITE_DONE) return dbError(db_, "insert");
  return NoError();
}

Result<std::optional<TABLECOLUMNS>> ScanAutoSign(common::ByteView data, const std::string& kind,
                                                 bool wholeFile) {
  return ScanAutoSignDigest(common::HashSHA256(data), kind, wholeFile);
}

Result<std::vector<std::optional<TABLECOLUMNS>>> ScanAutoSignEach(const std::vector<common::ByteView>& data,
                                                                   const std::string& kind) {
  std::vector<std::string> digests;
  digests.reserve(data.size());
  for (common::ByteView d : data) digests.push_back(common::HashSHA256(d));
  auto db = OpenHashSignDb(kContentDB);
  if (!db) return db.error();
  auto rows = (*db)->GetExistSigns(digests, kind);
  CloseHashSignDb(*db);
  return rows;
}

Result<std::optional<TABLECOLUMNS>> ScanAutoSignDigest(const std::string& digest,
                                                       const std::string& kind, bool wholeFile) {
  auto db = OpenHashSignDb(wholeFile ? kWholeFileDB : kContentDB);
  if (!db) return db.error();
  std::optional<TABLECOLUMNS> row = (*db)->GetExistSign(digest, kind);
  CloseHashSignDb(*db);
  return row;
}

}  // namespace sifter::autohashsign
