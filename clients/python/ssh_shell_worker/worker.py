"""Worker: one ssh-shell-worker process, driven with blocking pipes."""

import subprocess
import tempfile
from typing import Callable, Optional

from . import steps
from .errors import WorkerError, WorkerGone
from .locate import worker_path
from .protocol import encode_request, parse_answer, shown_request

# How long to wait for a worker that closed its output to exit.
_EXIT_WAIT = 30.0

Trace = Callable[[str, str], None]


class Worker:
    """Starts the worker (`path`, else ssh-shell-worker on PATH, else the
    source tree's build) and talks to it. As a context manager it sends
    "close" on the way out (after an exception, only the end of input, on
    which the worker ends the session too) and reaps the process.

    `trace`, if given, is called with (">", request) for every request, the
    password replaced by ********, and ("<", answer) for every answer.
    One Worker serves one thread at a time."""

    def __init__(self, path: Optional[str] = None, trace: Optional[Trace] = None):
        binary = worker_path(path)
        self._stderr = tempfile.TemporaryFile()
        self._process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=self._stderr)
        self._trace = trace
        self._state = steps.State()

    @property
    def pid(self) -> int:
        return self._process.pid

    @property
    def returncode(self) -> Optional[int]:
        return self._process.poll()

    def __enter__(self) -> "Worker":
        return self

    def __exit__(self, exc_type, *_) -> None:
        # After a failure the worker is only sent the end of its input: it
        # then closes the session and exits without another answer.
        if exc_type is None and self._process.poll() is None:
            self.close()
        self._reap()

    def call(self, request: dict) -> dict:
        """Sends one request and returns its answer; an error answer raises
        its WorkerError, a worker that ends without answering WorkerGone."""
        line = encode_request(request)
        if self._trace:
            self._trace(">", shown_request(request))
        try:
            self._process.stdin.write(line)
            self._process.stdin.flush()
        except (BrokenPipeError, ValueError):  # ValueError: the pipe was closed
            pass  # a worker that has ended may still have left its answer
        try:
            answer = self._process.stdout.readline()
        except ValueError:
            answer = b""
        if not answer.endswith(b"\n"):
            raise self._gone(answer)
        if self._trace:
            self._trace("<", answer.decode("utf-8", "replace").rstrip("\n"))
        return parse_answer(answer)

    def _drive(self, generator):
        try:
            request = next(generator)
            while True:
                try:
                    answer = self.call(request)
                except WorkerError as error:
                    request = generator.throw(error)
                else:
                    request = generator.send(answer)
        except StopIteration as done:
            return done.value

    def _gone(self, partial: bytes) -> WorkerGone:
        try:
            status = self._process.wait(_EXIT_WAIT)
        except subprocess.TimeoutExpired:
            self._process.kill()
            status = self._process.wait()
        rest = self._process.stdout.read() if not self._process.stdout.closed else b""
        self._stderr.seek(0)
        return WorkerGone(status, partial + rest + self._stderr.read())

    def _reap(self) -> None:
        for stream in (self._process.stdin, self._process.stdout):
            try:
                stream.close()
            except OSError:
                pass
        try:
            self._process.wait(_EXIT_WAIT)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        self._stderr.close()

    # The worker's actions, one method each, with the request's members.
    def connect(self, known_hosts: str, hostname: str, port: int, username: str, password: str,
                timeout: Optional[float] = None) -> str:
        """Returns libssh's version."""
        return self._drive(steps.connect(self._state, known_hosts, hostname, port, username, password, timeout))

    def invoke_shell(self, term: Optional[str] = None, width: Optional[int] = None, height: Optional[int] = None,
                     env: Optional[dict] = None) -> None:
        self._drive(steps.invoke_shell(self._state, term, width, height, env))

    def keepalive(self, seconds: int, count: Optional[int] = None) -> None:
        self._drive(steps.keepalive(self._state, seconds, count))

    def settimeout(self, seconds: float) -> None:
        self._drive(steps.settimeout(self._state, seconds))

    def send(self, data: str = "") -> int:
        """Returns how many characters (code points) the worker took."""
        return self._drive(steps.send(self._state, data))

    def recv_ready(self) -> bool:
        return self._drive(steps.recv_ready(self._state))

    def recv(self, size: Optional[int] = None) -> bytes:
        """Output bytes; b"" once the shell's output has ended."""
        return self._drive(steps.recv(self._state, size))

    def close(self) -> None:
        """Closes the session; the worker exits."""
        self._drive(steps.close(self._state))
        self._reap()

    # Terminal helpers.
    def send_all(self, text: str) -> int:
        return self._drive(steps.send_all(self._state, text))

    def read_until(self, pattern, timeout: float = 30.0) -> bytes:
        return self._drive(steps.read_until(self._state, pattern, timeout))

    def read_available(self) -> bytes:
        return self._drive(steps.read_available(self._state))

    def run(self, command: str, prompt, timeout: float = 30.0) -> bytes:
        return self._drive(steps.run(self._state, command, prompt, timeout))
