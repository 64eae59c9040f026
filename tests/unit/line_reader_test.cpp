/*
 * Sends text through a temporary file and checks the lines that come back: split at line feeds
 * only, with a carriage return kept and an unterminated last line still delivered.
 */
#include "worker/line_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Feeds `input` through a file and collects the lines.
std::vector<std::string> lines_of(const std::string& input) {
  FILE* file = std::tmpfile();
  EXPECT_EQ(std::fwrite(input.data(), 1, input.size(), file), input.size());
  // The reader uses the descriptor directly, so the bytes must leave the stdio buffer first and
  // the file offset must go back to the start.
  std::fflush(file);
  std::rewind(file);
  worker::LineReader reader(fileno(file));
  std::vector<std::string> lines;
  for (;;) {
    // Lines already buffered are taken before more is read. At the end of the input a last pass
    // collects what remains, including a line without a line feed.
    if (auto line = reader.next_line()) {
      lines.emplace_back(line->data(), line->size());
    } else if (!reader.fill() && reader.at_end()) {
      while (auto last = reader.next_line()) lines.emplace_back(last->data(), last->size());
      break;
    }
  }
  std::fclose(file);
  return lines;
}

TEST(LineReader, SplitsLinesAndKeepsAnUnterminatedLast) {
  EXPECT_EQ(lines_of(""), std::vector<std::string>{});
  EXPECT_EQ(lines_of("a\n\nb\r\nc"), (std::vector<std::string>{"a", "", "b\r", "c"}));
  EXPECT_EQ(lines_of("x\n"), std::vector<std::string>{"x"});
}

TEST(LineReader, HandlesLinesLongerThanItsChunks) {
  const std::string big(300000, 'x');  // several of the reader's chunks
  const auto lines = lines_of(big + "\n" + big + "y");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], big);
  EXPECT_EQ(lines[1], big + "y");
}

}  // namespace
