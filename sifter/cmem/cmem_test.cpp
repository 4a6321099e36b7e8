#include <gtest/gtest.h>

#include "cmem/cmem.h"

namespace sifter::cmem {
namespace {

TEST(ByteSlice, ZeroFilledFreedAndRefusedWhenTooBig) {
  auto s = MakeByteSlice(4096);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->size(), 4096u);
  for (uint8_t b : s->span()) ASSERT_EQ(b, 0);
  FreeByteSlice(*s);
  EXPECT_TRUE(s->empty());
  FreeByteSlice(*s);  // an empty one too

  EXPECT_TRUE(MakeByteSlice(0).ok());
  EXPECT_FALSE(MakeByteSlice(-1).ok());
  // More than any heap can give is an error of the scan, not the end of the process.
  auto huge = MakeByteSlice(int64_t(1) << 60);
  EXPECT_FALSE(huge.ok());
  EXPECT_NE(huge.errorText().find("out of memory"), std::string::npos);
}

}  // namespace
}  // namespace sifter::cmem
