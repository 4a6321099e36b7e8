// Digest lookups in the two databases, with sqlite3 and sha256sum as the
// independent tools that make the rows and the digests.
#include <gtest/gtest.h>

#include "autohashsign/autohashsign.h"
#include "tests/testing.h"

namespace sifter::autohashsign {
namespace {

using testing::ShellQuote;
using testing::TempDir;

// Checks the lookups against rows written by the sqlite3 tool and digests printed by sha256sum, so
// a mistake in the library's hashing cannot hide by appearing on both sides. The lookup functions
// open relative paths under vdb, so their tests fill a temporary folder first and change into it
// before the first call. The last test instead opens a database by its own path and sends a row
// through insertion and back. The sha256sum helper keeps the first 64 characters of the output,
// which are the digest; the file name follows them.
std::string sha256sum(const std::string& path) {
  std::string out;
  EXPECT_EQ(testing::Run("sha256sum " + ShellQuote(path), &out), 0);
  return out.substr(0, 64);
}

// A failed ASSERT leaves only this helper, not the test that called it, so the test goes on to its
// lookups after a failed statement has been reported.
void sql(const std::string& db, const std::string& statements) {
  ASSERT_EQ(testing::Run("sqlite3 " + ShellQuote(db) + " " + ShellQuote(statements) + " 2>&1"), 0) << statements;
}

// The tests' rows leave out both time columns, so the CURRENT_TIMESTAMP defaults must stay: rowAt
// rejects a row with a NULL in one of the nine columns.
const char kSchema[] =
    "CREATE TABLE hashsign (id INTEGER PRIMARY KEY AUTOINCREMENT, hash_value VARCHAR(64), "
    "file_type VARCHAR(64), wbgstatus integer DEFAULT 0, action integer DEFAULT 0, virusname VARCHAR(64), "
    "comment VARCHAR(255), update_time timestamp DEFAULT CURRENT_TIMESTAMP, created_time timestamp DEFAULT "
    "CURRENT_TIMESTAMP);";

TEST(ScanAutoSign, RowsFoundAndNotFound) {
  TempDir dir;
  testing::MakeDirs(dir / "vdb");
  testing::WriteFile(dir / "sample.bin", std::string("a document's extracted macro code"));
  const std::string digest = sha256sum(dir / "sample.bin");
  // Reading /dev/null gives no bytes, so this is the digest the acad case gets by hashing its
  // empty text.
  const std::string other = sha256sum("/dev/null");
  std::string upper = digest;
  for (char& c : upper) c = char(toupper(c));
  // Each kind isolates one rule of the row reader. The integer columns keep 'black' as text and
  // 1.5 as a real, and both are refused. 4294967297 is 2^32 + 1, which would become 1 if cut to 32
  // bits, so the range check has to refuse it. SQLite's integer affinity turns 2.0 and '1' into 2
  // and 1, so the whole-real row reads normally.
  sql(dir / "vdb/hashsign.dat",
      std::string(kSchema) +
          "INSERT INTO hashsign (hash_value, file_type, wbgstatus, action, virusname, comment) VALUES "
          "('" + digest + "', 'ole2', 2, 2, 'Black.Row', ''),"
          "('" + digest + "', 'ole2', 0, 0, 'Second.Row', 'later rows never count'),"
          "('" + upper + "', 'ooxml', 2, 1, 'Upper.Row', ''),"
          "('" + digest + "', 'rtf', 2, 1, 'No.Comment', NULL),"
          "('" + other + "', 'acad', 1, 0, 'Empty.Input', 'the digest of nothing'),"
          "('" + digest + "', 'word-status', 'black', 1, 'Word.Status', ''),"
          "('" + digest + "', 'wide-action', 2, 4294967297, 'Wide.Action', ''),"
          "('" + digest + "', 'half-status', 1.5, 1, 'Half.Status', ''),"
          "('" + digest + "', 'whole-real', 2.0, '1', 'Whole.Real', ''),"
          "('" + digest + "', 'first-unreadable', 2, 1, 'Unreadable', NULL),"
          "('" + digest + "', 'first-unreadable', 2, 1, 'Readable', '');");

  struct Case {
    std::string kind;
    std::string data;
    std::string name;  // "" : no row
    int status, action;
  } cases[] = {
      {"ole2", "a document's extracted macro code", "Black.Row", 2, 2},
      {"ooxml", "a document's extracted macro code", "", 0, 0},  // stored upper-case: never found
      {"rtf", "a document's extracted macro code", "", 0, 0},    // a NULL column: not a row
      {"OLE2", "a document's extracted macro code", "", 0, 0},   // kinds compare exactly
      {"lnk", "a document's extracted macro code", "", 0, 0},
      {"acad", "", "Empty.Input", 1, 0},
      {"ole2' OR '1'='1", "a document's extracted macro code", "", 0, 0},  // a value is never SQL
      // Integer columns whose values cannot be read as the row's numbers: no row,
      // not a row of verdict 0.
      {"word-status", "a document's extracted macro code", "", 0, 0},
      {"wide-action", "a document's extracted macro code", "", 0, 0},
      {"half-status", "a document's extracted macro code", "", 0, 0},
      {"whole-real", "a document's extracted macro code", "Whole.Real", 2, 1},
      {"first-unreadable", "a document's extracted macro code", "", 0, 0},  // only the first row counts
  };
  // Must come before the first lookup, since the database paths are relative to the current
  // folder.
  testing::ChangeDir in(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto row = ScanAutoSign(common::View(c.data), c.kind, false);
    // Finding no row is still a successful result, holding an empty optional; an error would mean
    // that the database could not be opened.
    ASSERT_TRUE(row.ok()) << row.errorText();
    if (c.name.empty()) {
      EXPECT_FALSE(row->has_value());
      continue;
    }
    ASSERT_TRUE(row->has_value());
    EXPECT_EQ((*row)->VirusName, c.name);
    EXPECT_EQ((*row)->Wbgstatus, c.status);
    EXPECT_EQ((*row)->Action, c.action);
    EXPECT_EQ((*row)->HashValue.size(), 64u);
    // The insert never names created_time, so a value here comes from the column's default.
    EXPECT_FALSE((*row)->CreateTime.empty());
  }
  // Many texts looked up at once give each text the row its own lookup gives:
  // the first row of its digest, when that one can be read.
  const std::vector<std::string> texts = {"a document's extracted macro code", "", "no row has this digest",
                                          "a document's extracted macro code"};
  // The views point into the strings of texts, which therefore has to outlive them and stay
  // unchanged.
  const std::vector<common::ByteView> views = {common::View(texts[0]), common::View(texts[1]), common::View(texts[2]),
                                               common::View(texts[3])};
  // Four texts keep GetExistSigns off its single-digest shortcut, and the repeated text checks
  // that one stored row can answer two positions. For ole2 the query yields ids 1 and 2, the map
  // keeps id 1, positions 0 and 3 both receive it, and positions 1 and 2 stay empty.
  for (const Case& c : cases) {
    SCOPED_TRACE("each: " + c.kind);
    auto rows = ScanAutoSignEach(views, c.kind);
    ASSERT_TRUE(rows.ok()) << rows.errorText();
    ASSERT_EQ(rows->size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      auto one = ScanAutoSign(views[i], c.kind, false);
      ASSERT_TRUE(one.ok());
      ASSERT_EQ((*rows)[i].has_value(), one->has_value()) << i;
      if (one->has_value()) {
        EXPECT_EQ((*rows)[i]->VirusName, (*one)->VirusName);
        EXPECT_EQ((*rows)[i]->Id, (*one)->Id);
      }
    }
  }
  // The whole-file database is another file: a lookup there makes it, empty.
  EXPECT_FALSE(testing::Exists(dir / "vdb/hashsign_full.dat"));
  // The temporary string lives until the end of this statement, long enough for its view to be
  // hashed; the result keeps only the row.
  auto none = ScanAutoSign(common::View(std::string("a document's extracted macro code")), "ole2", true);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_TRUE(testing::Exists(dir / "vdb/hashsign_full.dat"));
  std::string tables;
  testing::Run("sqlite3 vdb/hashsign_full.dat .tables", &tables);
  EXPECT_NE(tables.find("hashsign"), std::string::npos);
}

TEST(ScanAutoSign, BrokenAndForeignDatabaseFiles) {
  struct Case {
    const char* what;
    std::string bytes;  // contents of vdb/hashsign.dat; "<missing>" for none
    bool lookupWorks;
  } cases[] = {
      {"missing file is made with its table", "<missing>", true},
      {"empty file gets the table", "", true},
      {"five junk bytes", "junk!", false},
      {"junk of a page", std::string(4096, 'j'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::MakeDirs(dir / "vdb");
    // The vdb folder is made even for the missing file, because SQLite creates a database file but
    // not the folder that holds it.
    if (c.bytes != "<missing>") testing::WriteFile(dir / "vdb/hashsign.dat", c.bytes);
    testing::ChangeDir in(dir.path());
    auto row = ScanAutoSign(common::View(std::string("x")), "ole2", false);
    // The marker for a missing file is nine characters long, so that case passes the size test
    // together with the empty file, and both must give a clean answer without a row.
    if (c.lookupWorks && c.bytes.size() < 10) {
      ASSERT_TRUE(row.ok()) << row.errorText();
      EXPECT_FALSE(row->has_value());
    } else {
      // Junk SQLite cannot read: the lookup fails or finds nothing, never a row.
      EXPECT_TRUE(!row.ok() || !row->has_value());
    }
  }
  // A foreign SQLite file without our table: no row.
  TempDir dir;
  testing::MakeDirs(dir / "vdb");
  // This file is well over 10 bytes, so opening it adds no hashsign table; preparing the query
  // then fails, which GetExistSign answers with no row.
  sql(dir / "vdb/hashsign.dat", "CREATE TABLE other (x); INSERT INTO other VALUES (1);");
  testing::ChangeDir in(dir.path());
  auto row = ScanAutoSign(common::View(std::string("x")), "ole2", false);
  EXPECT_TRUE(!row.ok() || !row->has_value());
}

TEST(HashSignDB, AddSignBindsEveryValue) {
  TempDir dir;
  auto db = OpenHashSignDb(dir / "h.dat");
  ASSERT_TRUE(db.ok()) << db.errorText();
  TABLECOLUMNS row;
  // Joined into the SQL text, this value would close its string and drop the table; as a bound
  // parameter it is stored and matched character for character.
  row.HashValue = "ab'; DROP TABLE hashsign; --";
  row.FileType = "ole2";
  row.Wbgstatus = 2;
  row.Action = 1;
  row.VirusName = "Quote'Name";
  // An empty string is bound as empty text, not NULL, so the row still counts when it is read
  // back.
  row.Comment = "";
  ASSERT_FALSE((*db)->AddSign(row).failed());
  auto found = (*db)->GetExistSign(row.HashValue, "ole2");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->VirusName, "Quote'Name");
  // The table was made by this open, so its first AUTOINCREMENT id is 1.
  EXPECT_EQ(found->Id, 1);
  EXPECT_FALSE((*db)->GetExistSign(row.HashValue, "ooxml").has_value());
}

}  // namespace
}  // namespace sifter::autohashsign
