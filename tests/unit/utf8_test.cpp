/*
 * Checks that code points are counted rather than bytes, and that a byte limit rounds down to a
 * character boundary.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, CountsAndPrefixes) {
  const std::string text = "a\xc3\xa9\xe2\x9c\x93\xf0\x9f\x98\x80z";  // a é ✓ 😀 z
  EXPECT_EQ(common::utf8_count(text), 5u);
  EXPECT_EQ(common::utf8_prefix(text, 0), 0u);
  EXPECT_EQ(common::utf8_prefix(text, 2), 1u);
  EXPECT_EQ(common::utf8_prefix(text, 3), 3u);
  // ✓ fills bytes 3 to 5, so a limit of 5 drops it whole.
  EXPECT_EQ(common::utf8_prefix(text, 5), 3u);
  EXPECT_EQ(common::utf8_prefix(text, 10), 10u);
  EXPECT_EQ(common::utf8_prefix(text, 99), text.size());
}

}  // namespace
