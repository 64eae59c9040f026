// The interactive shell on an open connection: opening it, tuning the
// connection and the channel, and carrying the terminal's traffic. Every
// operation takes the slot's object from require_connection/require_shell.
#pragma once

#include <cstddef>
#include <string_view>

#include "session/connection.h"
#include "session/shell_channel.h"
#include "session/slots.h"
#include "session/keepalive.h"
#include "session/pump.h"
#include "session/terminal.h"

namespace session {

// On the connection in the client slot: a session channel, the
// pseudo-terminal and environment of `terminal`, a shell; only then does the
// channel go into the shell slot, replacing (without closing) any channel
// held before.
void open_shell(Slots& slots, const TerminalOptions& terminal = {});

// How long a send or a receive may wait, from 0 to kMaxTimeoutSeconds.
void set_timeout(Shell& shell, double seconds);

// Writes as much of `text` (UTF-8) as the channel's window takes now, never
// part of a character, waiting through `wait` (within the channel's
// time-out) while the window is shut. Returns the count of characters
// accepted. TimeoutError when nothing was taken in time, ConnectionError
// once the channel is closed.
std::size_t send(Shell& shell, std::string_view text, const Wait& wait);

// True when a receive would answer at once: output is waiting, or the
// shell's data has ended. Never waits.
bool data_ready(Shell& shell);

// Waits through `wait` (within the channel's time-out) until output is
// waiting or the data has ended, and returns at most `max` bytes of it
// (empty at the end of data) without taking them: consume() them once they
// are delivered. TimeoutError when nothing came in time.
std::string_view receive(Shell& shell, std::size_t max, const Wait& wait);

// Sends end-of-file and close on the shell channel once queued data is out.
// A channel whose connection is already gone has nothing left to close.
void close_shell(Slots& slots);

}  // namespace session
