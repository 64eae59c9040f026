"""The line protocol: a request dict to the line the worker reads, and the
line it answers back to a dict or an exception."""

import json

from .errors import WorkerError, error_from_text

# What traces show instead of the password.
MASK = "********"


def encode_request(request: dict) -> bytes:
    """One request line, UTF-8, ended by a line feed."""
    try:
        return (json.dumps(request, ensure_ascii=False) + "\n").encode("utf-8")
    except UnicodeEncodeError:
        # The exception would carry the whole line, password included.
        raise ValueError("the request holds text that is not Unicode (a lone surrogate)") from None


def shown_request(request: dict) -> str:
    """The request as a trace shows it: the password is replaced before the
    request is encoded, so no way of writing it (escapes, other characters)
    can show."""
    if "password" in request:
        request = dict(request, password=MASK)
    return json.dumps(request, ensure_ascii=False)


def parse_answer(line: bytes) -> dict:
    """The answer as a dict; an error answer raises its exception."""
    try:
        answer = json.loads(line)
    except ValueError:
        raise WorkerError(None, f"not an answer: {line[:200]!r}") from None
    if not isinstance(answer, dict) or "ok" not in answer:
        raise WorkerError(None, f"not an answer: {line[:200]!r}")
    if not answer["ok"]:
        raise error_from_text(str(answer.get("error", "")))
    return answer
