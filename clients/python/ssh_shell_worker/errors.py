"""The exceptions a worker's answers turn into.

Every error answer of the worker reads "<Kind>: <message>". Each kind has its
own class here, all under WorkerError; the kinds whose names Python already
uses for built-in exceptions (TimeoutError, ConnectionError) get names of
their own so that catching them never catches the built-ins by mistake.
"""

from typing import Optional


class WorkerError(Exception):
    """Base of every failure the client raises. `kind` is the kind as the
    worker wrote it (None when the answer named none), `message` the rest."""

    def __init__(self, kind: Optional[str], message: str):
        super().__init__(f"{kind}: {message}" if kind else message)
        self.kind = kind
        self.message = message


class ParseError(WorkerError):
    """The request line was not one JSON text."""


class InvalidRequest(WorkerError):
    """The request was JSON but not an object."""


class MissingMember(WorkerError):
    """A required member was absent; the message is its name."""


class InvalidArgument(WorkerError):
    """An unknown action, or a member of the wrong type or out of range."""


class NotConnected(WorkerError):
    """No connection, or no shell, for the action."""


class FileSystemError(WorkerError):
    """The host-key file or its directory could not be made, read or set private."""


class HostKeyMismatch(WorkerError):
    """The server's host key is revoked or not the one recorded."""


class AuthenticationFailed(WorkerError):
    """The server refused the password."""


class WorkerTimeout(WorkerError):
    """The worker's TimeoutError: connecting, opening the shell, a read or a
    write ran past its time-out. `read_until` raises it too when its pattern
    does not appear in time; `output` then holds everything read."""

    def __init__(self, kind: Optional[str], message: str, output: bytes = b""):
        super().__init__(kind, message)
        self.output = output


class WorkerConnectionError(WorkerError):
    """The worker's ConnectionError: name resolution or TCP failed, the peer
    is no SSH server, or the connection broke."""


class SSHError(WorkerError):
    """Any other failure of the worker's SSH library."""


class InternalError(WorkerError):
    """The worker ran out of memory."""


class ShellEnded(WorkerError):
    """Not an answer of the worker: the shell's output ended (its `recv`
    answered no data) before `read_until` found its pattern. `output` holds
    everything read."""

    def __init__(self, message: str, output: bytes = b""):
        super().__init__(None, message)
        self.output = output


class WorkerGone(WorkerError):
    """Not an answer of the worker: the process ended (or closed its output)
    before it answered. `status` is its exit status (negative: the signal
    that ended it), `output` whatever it wrote that was not an answer."""

    def __init__(self, status: Optional[int], output: bytes = b""):
        how = f"with status {status}" if status is not None else "its output"
        super().__init__(None, f"the worker ended {how} without answering")
        self.status = status
        self.output = output


# The kind on the wire -> the class raised for it.
ERROR_CLASSES = {
    "ParseError": ParseError,
    "InvalidRequest": InvalidRequest,
    "MissingMember": MissingMember,
    "InvalidArgument": InvalidArgument,
    "NotConnected": NotConnected,
    "FileSystemError": FileSystemError,
    "HostKeyMismatch": HostKeyMismatch,
    "AuthenticationFailed": AuthenticationFailed,
    "TimeoutError": WorkerTimeout,
    "ConnectionError": WorkerConnectionError,
    "SSHError": SSHError,
    "InternalError": InternalError,
}


def error_from_text(text: str) -> WorkerError:
    """The exception for an answer's "error" text. A text without a known
    kind (the answer of a worker refusing its libssh release has none) gives
    the base class with `kind` None and the whole text as message."""
    kind, sep, message = text.partition(": ")
    cls = ERROR_CLASSES.get(kind) if sep else None
    if cls is None:
        return WorkerError(None, text)
    return cls(kind, message)
