"""A client for ssh-shell-worker: one SSH shell session per worker process,
driven over its JSON-lines protocol.

    from ssh_shell_worker import SHELL_PROMPT, Worker
    with Worker() as w:
        w.connect("known_hosts", "10.0.0.1", 22, "admin", password)
        w.invoke_shell()
        w.read_until(SHELL_PROMPT)
        print(w.run("uname -a", SHELL_PROMPT).decode())
"""

from .async_worker import AsyncWorker
from .control import SHELL_PROMPT, strip_control
from .errors import (ERROR_CLASSES, AuthenticationFailed, FileSystemError, HostKeyMismatch, InternalError,
                     InvalidArgument, InvalidRequest, MissingMember, NotConnected, ParseError, ShellEnded, SSHError,
                     WorkerConnectionError, WorkerError, WorkerGone, WorkerTimeout, error_from_text)
from .protocol import MASK
from .worker import Worker

__version__ = "0.1.0"

__all__ = [
    "AsyncWorker", "Worker", "SHELL_PROMPT", "strip_control", "error_from_text", "ERROR_CLASSES", "MASK", "WorkerError",
    "WorkerGone", "ShellEnded", "ParseError", "InvalidRequest", "MissingMember", "InvalidArgument", "NotConnected",
    "FileSystemError", "HostKeyMismatch", "AuthenticationFailed", "WorkerTimeout", "WorkerConnectionError",
    "SSHError", "InternalError",
]
