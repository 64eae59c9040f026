// The shell's output: the buffer's rules, and the data callbacks that bound
// what the worker and libssh hold of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "session/channel_output.h"
#include "session/connection.h"

namespace {

class OutputBuffer : public testing::Test {
 protected:
  session::OutputBuffer shell;
};

TEST_F(OutputBuffer, HandsOutBytesInOrderOnce) {
  EXPECT_EQ(shell.keep("abcdef"), 6u);
  EXPECT_EQ(shell.pending(2), "ab");
  shell.consume(2);
  EXPECT_EQ(shell.buffered(), 4u);
  EXPECT_EQ(shell.keep("gh"), 2u);
  EXPECT_EQ(shell.pending(100), "cdefgh");
  shell.consume(1);  // past half of what is stored: the rest moves to the front
  EXPECT_EQ(shell.pending(100), "defgh");
  shell.consume(5);
  EXPECT_EQ(shell.buffered(), 0u);
  EXPECT_EQ(shell.pending(10), "");
  EXPECT_EQ(shell.output.size(), 0u) << "nothing kept once all is consumed";
}

TEST_F(OutputBuffer, ManySmallReceivesKeepTheStreamIntact) {
  std::string sent, received;
  for (int i = 0; i < 2000; ++i) {
    const std::string piece = std::to_string(i) + ",";
    sent += piece;
    shell.keep(piece);
    if (i % 3 == 0) {
      const std::size_t n = std::min<std::size_t>(shell.buffered(), 1 + i % 7);
      received += shell.pending(n);
      shell.consume(n);
    }
  }
  received += shell.pending(shell.buffered());
  shell.consume(shell.buffered());
  EXPECT_EQ(received, sent);
  EXPECT_LE(shell.output.size(), 2 * sent.size());
}

// Past the limit the rest stays with libssh (whose window then closes) and
// is taken in later: nothing is dropped and the buffer does not grow.
TEST_F(OutputBuffer, TakesNoMoreThanItsLimit) {
  const std::string big(session::OutputBuffer::kMaxBuffered - 10, 'x');
  EXPECT_EQ(shell.keep(big), big.size());
  EXPECT_FALSE(shell.libssh_holds_output());
  EXPECT_EQ(shell.keep(std::string(25, 'y')), 10u);
  EXPECT_TRUE(shell.libssh_holds_output());
  EXPECT_EQ(shell.buffered(), session::OutputBuffer::kMaxBuffered);
  EXPECT_EQ(shell.keep("z"), 0u);
  shell.consume(100);
  EXPECT_EQ(shell.keep(std::string(150, 'y')), 100u);
  EXPECT_EQ(shell.buffered(), session::OutputBuffer::kMaxBuffered);
}

// ---------------------------------------------------------------------------
// The data callbacks' work, driven as libssh drives them: each call is
// handed everything libssh holds of the stream, the new packet last, and
// libssh keeps whatever is not taken. libssh's own window count reads 0
// here (as when it is unreadable): the worker's count decides.

using session::ChannelWindow;

// The shell's output and its connection, with what libssh holds of the
// standard stream.
struct Stream {
  Stream() {
    connection.name = "[example.org]:2222";
    output.window.left = ChannelWindow::kLibsshSize;
  }

  // One packet of `n` bytes of standard output (or extended data) arrives
  // at the shell in use (or at a replaced one); returns how much libssh may
  // let go of.
  std::size_t arrive(std::size_t n, bool extended = false, bool replaced = false) {
    std::string packet;
    for (std::size_t i = 0; i < n; ++i) packet += static_cast<char>('a' + (sent++ % 26));
    if (!extended) held += packet;
    const std::string& data = extended ? packet : held;
    const std::size_t taken = replaced ? session::hold_packet(output, connection, data.size(), extended, 0)
                                       : session::take_packet(output, connection, data, extended, 0);
    if (!extended) held.erase(0, taken);
    return taken;
  }

  session::Connection connection;
  session::OutputBuffer output;
  std::string held;
  std::size_t sent = 0;
};

class ShellOutput : public testing::Test, public Stream {};

// A server that keeps to the window can fill the buffer and then libssh, but
// no further: the two together stay within their bounds, the stream stays in
// order, and the server is held back from the moment libssh could come to
// hold more than its mark.
TEST_F(ShellOutput, AServerKeepingToTheWindowStaysWithinTheBound) {
  while (output.window.left > 0) {
    arrive(std::min<std::size_t>(32'000, output.window.left));
    ASSERT_FALSE(connection.ended()) << connection.reason();
    ASSERT_LE(output.buffered(), session::OutputBuffer::kMaxBuffered);
    ASSERT_EQ(output.held_by_libssh, held.size());
    ASSERT_EQ(connection.output_backlog, held.size() + output.window.left > session::OutputBuffer::kMaxHeldByLibssh);
  }
  EXPECT_EQ(output.buffered(), session::OutputBuffer::kMaxBuffered);
  EXPECT_GT(held.size(), 0u);
  EXPECT_LE(held.size(), session::OutputBuffer::kMaxHeldByLibssh);
  EXPECT_TRUE(output.libssh_holds_output());
  EXPECT_EQ(output.buffered() + held.size(), sent) << "nothing dropped";
  EXPECT_EQ(output.pending(26), "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(held.substr(0, 1)[0], static_cast<char>('a' + output.buffered() % 26)) << "libssh holds what follows";
}

// Extended data is dropped as it arrives, but still counts against the window.
TEST_F(ShellOutput, ExtendedDataIsDroppedButCounted) {
  EXPECT_EQ(arrive(1000, true), 1000u);
  EXPECT_EQ(output.buffered(), 0u);
  EXPECT_EQ(output.window.left, ChannelWindow::kLibsshSize - 1000);
  EXPECT_EQ(arrive(10), 10u);
  EXPECT_EQ(output.buffered(), 10u);
}

// Past the window and its grace the connection is ended, with the answer
// every later request gets, and nothing more is kept.
TEST(ShellOutputOverrun, AServerBeyondTheWindowEndsTheConnection) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced shell" : "shell in use");
    Stream within;
    within.output.window.left = 100;
    within.arrive(100 + ChannelWindow::kGrace, false, replaced);
    EXPECT_FALSE(within.connection.ended()) << "the grace";

    Stream beyond;
    beyond.output.window.left = 100;
    EXPECT_EQ(beyond.arrive(100 + ChannelWindow::kGrace + 1, false, replaced), 100 + ChannelWindow::kGrace + 1)
        << "taken off libssh's hands";
    ASSERT_TRUE(beyond.connection.ended());
    EXPECT_EQ(beyond.connection.reason(),
              "[example.org]:2222: the server sent more data than the channel window allows");
    EXPECT_EQ(beyond.arrive(5000, false, replaced), 5000u);
    EXPECT_EQ(beyond.output.buffered(), 0u) << "nothing kept";
    EXPECT_FALSE(beyond.output.libssh_holds_output());
  }
}

// A replaced shell's output stays with libssh, unread, up to the mark; past
// it, libssh is made to let it go.
TEST_F(ShellOutput, AReplacedShellHoldsNothingBeyondTheMark) {
  output.window.left = 0;
  EXPECT_EQ(arrive(1000, false, true), 0u) << "held by libssh, unread";
  EXPECT_EQ(output.held_by_libssh, 1000u);
  output.window.left = session::OutputBuffer::kMaxHeldByLibssh;
  EXPECT_EQ(arrive(1000, false, true), 2000u) << "let go";
  EXPECT_EQ(output.held_by_libssh, 0u);
  EXPECT_EQ(output.buffered(), 0u);
}

}  // namespace
