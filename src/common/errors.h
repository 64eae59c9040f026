// The failures a request can end in. Each class name is the kind written on
// the wire ("<Kind>: <message>"), so the names are part of the protocol.
//
// They live here, below both layers, because both raise them: the worker
// layer for what a request line says (ParseError, MissingMember, ...), the
// session layer for what the file system and libssh report (TimeoutError,
// HostKeyMismatch, ...). Neither layer includes the other's headers for
// them, and the whole list of kinds stays in one place.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace common {

// The message is kept whole as a string: it may quote request text, NUL
// characters included, which what()'s C string would cut short.
struct Failure : std::exception {
  explicit Failure(std::string message) : message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }
  virtual const char* kind() const noexcept = 0;

 private:
  std::string message_;
};

#define WORKER_FAILURE(Name)                                     \
  struct Name : Failure {                                        \
    using Failure::Failure;                                      \
    const char* kind() const noexcept override { return #Name; } \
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

}  // namespace common
