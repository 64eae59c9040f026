// The failures a request can end in. Each class name is the kind written on
// the wire ("<Kind>: <message>"), so the names are part of the protocol.
#pragma once

#include <stdexcept>
#include <string>

namespace worker {

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
  virtual const char* kind() const noexcept = 0;
};

#define WORKER_FAILURE(Name)                                         \
  struct Name : Failure {                                            \
    using Failure::Failure;                                          \
    const char* kind() const noexcept override { return #Name; }     \
  }

WORKER_FAILURE(ParseError);            // the line is not one JSON text
WORKER_FAILURE(InvalidRequest);        // the JSON text is not an object
WORKER_FAILURE(MissingMember);         // a required member is absent
WORKER_FAILURE(InvalidArgument);       // a member or action has an unusable value
WORKER_FAILURE(NotConnected);          // no connection or no shell to act on
WORKER_FAILURE(FileSystemError);       // the host-key file or its directory
WORKER_FAILURE(HostKeyMismatch);       // the server's key is not the recorded one
WORKER_FAILURE(AuthenticationFailed);  // the server refused the credentials
WORKER_FAILURE(TimeoutError);          // a wait ran past its time-out
WORKER_FAILURE(ConnectionError);       // name resolution, TCP, or the link broke
WORKER_FAILURE(SSHError);              // any other libssh failure
WORKER_FAILURE(InternalError);         // resources ran out (memory)

#undef WORKER_FAILURE

// Raised when a response cannot be written: the worker must end, since it
// can no longer answer anyone. Deliberately not a Failure.
struct OutputClosed {};

}  // namespace worker
