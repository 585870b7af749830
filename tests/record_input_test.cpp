// Loading the records of a stream: an input beyond the size bound (a device
// that never ends, or a file named by mistake) holds no records.
#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include "util/record_input.h"

namespace talvo {
namespace {

TEST(RecordInput, StreamBeyondTheBoundHoldsNoRecords) {
  std::FILE* zero = std::fopen("/dev/zero", "rb");
  ASSERT_NE(zero, nullptr);
  RecordInput in;
  EXPECT_FALSE(in.load_stream(zero, 1 << 20));
  std::fclose(zero);
  std::string_view rec;
  EXPECT_FALSE(in.next(rec));

  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fputs("first\nsecond\r\nthird", f);
  std::rewind(f);
  EXPECT_FALSE(in.load_stream(f, 18));   // 19 bytes
  std::rewind(f);
  EXPECT_TRUE(in.load_stream(f, 19));
  std::fclose(f);
  for (std::string_view want : {"first", "second", "third"}) {
    ASSERT_TRUE(in.next(rec));
    EXPECT_EQ(rec, want);
  }
  EXPECT_FALSE(in.next(rec));
}

}  // namespace
}  // namespace talvo
