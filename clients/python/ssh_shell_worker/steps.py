"""What each method of Worker and AsyncWorker does, written once for both.

Each function here is a generator: it yields the requests to send, one at a
time, is sent each answer back (or has the answer's exception thrown in), and
returns the method's result. Worker drives them with blocking pipes,
AsyncWorker with asyncio's.
"""

import base64
import re
import time
from typing import Optional, Union

from .control import Output
from .errors import ShellEnded, WorkerTimeout

# The longest time-out the worker takes: about 24.8 days, as good as none.
LONGEST_TIMEOUT = 2147483.647
# The most UTF-8 bytes of text one "send" of send_all carries.
SEND_PIECE_BYTES = 64 * 1024


class State:
    """What a client keeps between requests: output read but not handed out
    yet, and the channel time-out its caller set."""

    def __init__(self):
        self.output = Output()
        self.timeout: Optional[float] = None


def _optional(request: dict, **members) -> dict:
    request.update((name, value) for name, value in members.items() if value is not None)
    return request


def connect(state, known_hosts, hostname, port, username, password, timeout=None):
    request = {"action": "connect", "known_hosts": known_hosts, "hostname": hostname, "port": port,
               "username": username, "password": password}
    answer = yield _optional(request, timeout=timeout)
    return answer["libssh_version"]


def invoke_shell(state, term=None, width=None, height=None, env=None):
    yield _optional({"action": "invoke_shell"}, term=term, width=width, height=height, env=env)
    state.output = Output()  # what the old shell printed is not this one's
    state.timeout = None


def keepalive(state, seconds, count=None):
    yield _optional({"action": "keepalive", "seconds": seconds}, count=count)


def settimeout(state, seconds):
    yield {"action": "settimeout", "seconds": seconds}
    state.timeout = seconds


def send(state, data=""):
    answer = yield {"action": "send", "data": data}
    return answer["sent"]


def recv_ready(state):
    if len(state.output):
        return True
    answer = yield {"action": "recv_ready"}
    return answer["ready"]


def recv(state, size=None):
    if len(state.output):
        return state.output.take(65535 if size is None else size)
    answer = yield _optional({"action": "recv"}, size=size)
    return base64.b64decode(answer["data"])


def close(state):
    yield {"action": "close"}


def _piece(text: str, start: int) -> str:
    """The longest piece of text from `start` whose UTF-8 fits one send."""
    piece = text[start:start + SEND_PIECE_BYTES]
    encoded = piece.encode("utf-8", "surrogatepass")
    if len(encoded) > SEND_PIECE_BYTES:
        piece = encoded[:SEND_PIECE_BYTES].decode("utf-8", "ignore")  # drops a cut character
    return piece


def send_all(state, text: str):
    """Sends all of `text`, in requests of at most 64 KiB, each taking up
    where the worker's "sent" (a count of code points, as Python counts a
    str) says the last one stopped."""
    done = 0
    while done < len(text):
        answer = yield {"action": "send", "data": _piece(text, done)}
        done += answer["sent"]
    return done


def _compile(pattern: Union[bytes, str, "re.Pattern[bytes]"]) -> "re.Pattern[bytes]":
    if isinstance(pattern, str):
        pattern = pattern.encode("utf-8")
    return re.compile(pattern)


def _read_until(state, regex, timeout: float):
    """Reads until `regex` matches the output without control sequences;
    hands out the raw bytes through the match and returns them, the clean
    text through the match and the match."""
    output = state.output
    deadline = time.monotonic() + timeout
    while True:
        match = output.search(regex)
        if match:
            clean = output.clean[: match.end()]
            raw = output.take_through(match.end())
            yield {"action": "settimeout", "seconds": state.timeout if state.timeout is not None else LONGEST_TIMEOUT}
            return raw, clean, match
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            yield {"action": "settimeout", "seconds": state.timeout if state.timeout is not None else LONGEST_TIMEOUT}
            raise WorkerTimeout("TimeoutError", f"{regex.pattern!r} did not appear within {timeout:g} s",
                                output=output.raw)
        yield {"action": "settimeout", "seconds": max(round(remaining, 3), 0.001)}
        try:
            answer = yield {"action": "recv"}
        except WorkerTimeout:
            continue
        data = base64.b64decode(answer["data"])
        if not data:
            raise ShellEnded(f"the shell's output ended before {regex.pattern!r} appeared", output=output.raw)
        output.feed(data)


def read_until(state, pattern, timeout: float = 30.0):
    raw, _, _ = yield from _read_until(state, _compile(pattern), timeout)
    return raw


def read_available(state):
    """Everything the worker can hand out now, without waiting."""
    output = state.output
    while True:
        answer = yield {"action": "recv_ready"}
        if not answer["ready"]:
            break
        answer = yield {"action": "recv"}
        data = base64.b64decode(answer["data"])
        if not data:
            break  # the shell's output has ended
        output.feed(data)
    return output.take_all()


def run(state, command: str, prompt, timeout: float = 30.0):
    """Types `command` (one line) and Enter, reads its echo and then up to
    the prompt, and returns what the command printed: without control
    sequences, with the terminal's CR LF line ends as LF. Carriage returns
    right after the echo are the shell's (bash ends bracketed paste with
    ESC [ ? 2004 l CR) and are left out too."""
    deadline = time.monotonic() + timeout
    yield from send_all(state, command + "\r")
    # The echo first, so nothing in it can pass for the prompt.
    yield from _read_until(state, re.compile(rb"\n"), max(deadline - time.monotonic(), 0.001))
    _, clean, match = yield from _read_until(state, _compile(prompt), max(deadline - time.monotonic(), 0.001))
    return clean[: match.start()].lstrip(b"\r").replace(b"\r\n", b"\n")
