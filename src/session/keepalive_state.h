// What keep-alives keep track of on a connection. Only keepalive.cpp writes
// it (through its functions); everything else reads.
#pragma once

#include <cstdint>

#include "session/deadline.h"

namespace session {

struct KeepaliveState {
  int seconds = 0;  // 0: off
  // Intervals in a row without a packet from the server after which the
  // connection counts as broken; 0: never, and keep-alives ask no answer.
  int count = 0;
  Clock::time_point last_sent = Clock::now();  // the last traffic to the server
  // What the keep-alives last saw of the connection's packet counter, and since when.
  std::uint64_t packets_seen = 0;
  Clock::time_point last_heard = Clock::now();
  Clock::time_point last_probe = Clock::now();  // the last answer-asking keep-alive
  int unanswered = 0;                           // such keep-alives since last_heard
};

}  // namespace session
