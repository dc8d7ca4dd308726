// Line breaks as the windows show them.
#include <gtest/gtest.h>

#include "ui/DisplayText.h"

namespace {

TEST(DisplayLinesTest, EveryKindOfLineBreakBecomesOneNewline) {
  EXPECT_EQ(DisplayLines("one\r\ntwo\rthree\nfour"), "one\ntwo\nthree\nfour");
  EXPECT_EQ(DisplayLines("a\r\r\nb"), "a\n\nb");
  EXPECT_EQ(DisplayLines("end\r"), "end\n");
  EXPECT_EQ(DisplayLines("\n\r"), "\n\n");
}

}  // namespace
