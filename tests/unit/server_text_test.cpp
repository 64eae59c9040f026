/*
 * Pins down what server_text makes of a server's string: control characters turn into question
 * marks, and text over a byte limit is cut and gets "..." added.
 */
#include "session/server_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using session::server_text;

TEST(ServerText, ReplacesControlCharactersAndKeepsTheRest) {
  EXPECT_EQ(server_text("SSH-2.0-OpenSSH_9.2p1 Debian"), "SSH-2.0-OpenSSH_9.2p1 Debian");
  EXPECT_EQ(server_text(std::string("a\0b\tc\r\nd\x1b[31me\x7f", 15)), "a?b?c??d?[31me?");
  // C1 controls (U+0080 to U+009F) too; other characters beyond ASCII stay.
  EXPECT_EQ(server_text("x\xc2\x9b"
                        "31m \xc2\xa0 \xc3\xa9 \xe2\x9c\x93"),
            "x?31m \xc2\xa0 \xc3\xa9 \xe2\x9c\x93");
}

TEST(ServerText, CutsLongTextBetweenCharacters) {
  EXPECT_EQ(server_text(std::string(500, 'a')), std::string(session::kMaxServerText, 'a') + "...");
  EXPECT_EQ(server_text("abcdef", 6), "abcdef");
  EXPECT_EQ(server_text("abcdefg", 6), "abcdef...");
  // Never half a character: "\xc3\xa9" is one.
  EXPECT_EQ(server_text("abcde\xc3\xa9", 6), "abcde...");
  // The check mark takes bytes 5 to 7, so a limit of 6 falls inside it and the cut moves back to 4
  // bytes.
  EXPECT_EQ(server_text("abcd\xe2\x9c\x93x", 6), "abcd...");
  EXPECT_EQ(server_text("\x01\x02\x03\x04", 2), "??...");
}

}  // namespace
