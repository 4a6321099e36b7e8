/*
 * Exercises the file layer against real files in a temporary folder, so each expectation is about
 * what the file system ends up holding. The first test runs as one sequence: the later listing
 * counts and contents depend on the files made, removed and replaced before them. The second
 * compares path texts first, then reads a file through a folder link to show where ".." really
 * leads.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "common/common.h"
#include "fileio/fileio.h"
#include "tests/testing.h"

namespace sifter::common {
namespace {

TEST(FileLayer, OpenSizeReadListRemove) {
  testing::TempDir dir;
  testing::WriteFile(dir / "b.bin", std::string("0123456789"));
  testing::WriteFile(dir / "a.txt", std::string("x"));
  testing::MakeDirs(dir / "sub");

  auto f = File::Open(dir / "b.bin");
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE((*f)->IsDirectory());
  EXPECT_EQ(*(*f)->Size(), 10);
  uint8_t buf[8];
  // Bytes 6 to 9 are left of the 10, so asking for 8 gives 4; past the end the count is 0, not an
  // error.
  EXPECT_EQ(*(*f)->ReadAt(6, buf, 8), 4u);
  EXPECT_EQ(*(*f)->ReadAt(20, buf, 8), 0u);

  auto d = File::Open(dir / "sub");
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE((*d)->IsDirectory());
  EXPECT_EQ(*(*d)->Size(), 0);

  auto missing = File::Open(dir / "nope.doc");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.errorText().rfind("open " + (dir / "nope.doc") + ": ", 0), 0u);

  auto list = ListDir(dir.path());
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].name, "a.txt");
  EXPECT_EQ((*list)[2].name, "sub");
  EXPECT_TRUE((*list)[2].isDir);

  EXPECT_FALSE(RemoveFile(dir / "a.txt").failed());
  EXPECT_FALSE(FileExists(dir / "a.txt"));
  EXPECT_TRUE(RemoveFile(dir / "a.txt").failed());

  auto replaced = File::OpenResolved(dir / "b.bin");
  ASSERT_TRUE(replaced.ok());
  EXPECT_FALSE(ReplaceFileContents(**replaced, View(std::string("new"))).failed());
  // Assigning a failure drops the open File before its contents are read back by name.
  replaced = Fail("closed");
  EXPECT_EQ(testing::ReadFile(dir / "b.bin"), "new");
  EXPECT_EQ(ListDir(dir.path())->size(), 2u);  // no temporary file left behind
  // The file now holds 3 bytes, one more than the limit of 2.
  EXPECT_EQ(ReadWholeFile(dir / "b.bin", 2).ok(), false);
}

// "." parts and doubled separators go; ".." stays, so the absolute path
// names the very file the given one does, also after a folder link.
TEST(FileLayer, AbsolutePathsNameTheSameFile) {
  testing::TempDir dir;
  testing::ChangeDir in(dir.path());
  std::string base = *AbsolutePath(".");
  EXPECT_EQ(*AbsolutePath("x/./y/../z"), base + "/x/y/../z");
  EXPECT_EQ(*AbsolutePath("/a//b/../c/"), "/a/b/../c");
  EXPECT_EQ(*AbsolutePath("/"), "/");

  testing::MakeDirs(dir / "real/sub");
  ASSERT_EQ(::symlink((dir / "real/sub").c_str(), (dir / "link").c_str()), 0);
  testing::WriteFile(dir / "real/f.txt", std::string("behind the link"));
  testing::WriteFile(dir / "f.txt", std::string("beside the link"));
  // Cancelling "link/.." as text would read the file beside the link instead.
  EXPECT_EQ(testing::ReadFile(*AbsolutePath("link/../f.txt")), "behind the link");
}

}  // namespace
}  // namespace sifter::common
