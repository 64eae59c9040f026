"""A 3 MiB paste through send_all: every byte arrives, and the worker's
memory stays within its documented bound."""

import hashlib
import json
import random
import re

from conftest import PROMPT, scaled

# The memory bound (docs/performance.md, "Memory bound"): the worker's peak resident
# memory stays under 16 MiB whatever the controller does.
MEMORY_BOUND_KIB = 16 * 1024
PASTE_BYTES = 3 * 1024 * 1024


def paste_text() -> str:
    """Lines of 100 characters, some of them two, three and four UTF-8 bytes
    long, so that "sent" (characters) and the bytes differ; cut to 3 MiB of
    UTF-8 on a character boundary."""
    rng = random.Random(20)
    alphabet = "abcdefghijklmnopqrstuvwxyz0123456789 .,;:-_=+*/\\'\"$#<>!?éü✓€😀"
    lines = []
    size = 0
    while size < PASTE_BYTES:
        line = "".join(rng.choice(alphabet) for _ in range(99)) + "\n"
        lines.append(line)
        size += len(line.encode())
    return "".join(lines).encode()[:PASTE_BYTES].decode("utf-8", "ignore")


def peak_rss_kib(pid: int) -> int:
    with open(f"/proc/{pid}/status") as status:
        return int(re.search(r"^VmHWM:\s+(\d+) kB", status.read(), re.M).group(1))


def test_a_3_mib_paste_arrives_whole(shell, target):
    text = paste_text()
    data = text.encode()
    sends = []
    shell._trace = lambda direction, line: direction == ">" and sends.append(json.loads(line))
    # A raw terminal without echo: no line-length limit, nothing echoed back,
    # every byte as typed. The marker appears only once the mode is set.
    shell.send_all(f"stty raw -echo; echo ready-$((6*7)); head -c {len(data)} | sha256sum; stty sane\r")
    shell.read_until(rb"ready-42", scaled(60))
    assert shell.send_all(text) == len(text)
    digest = re.search(rb"([0-9a-f]{64})  -", shell.read_until(rb"[0-9a-f]{64}  -", scaled(120))).group(1)
    shell.read_until(PROMPT, scaled(60))
    assert digest.decode() == hashlib.sha256(data).hexdigest()

    pieces = [request["data"] for request in sends if request["action"] == "send"][1:]
    assert "".join(pieces) != "" and max(len(piece.encode()) for piece in pieces) <= 64 * 1024
    assert len(pieces) >= len(data) // (64 * 1024)
    if not target.sanitized:  # AddressSanitizer's shadow memory says nothing of the worker's own
        assert peak_rss_kib(shell.pid) < MEMORY_BOUND_KIB


def test_send_all_goes_on_where_sent_says():
    # A worker whose window takes a different number of characters each time,
    # never a whole piece: the characters taken must add up to the text.
    from ssh_shell_worker import steps

    text = "a" + "é✓😀" * 30000  # pieces cut at 64 KiB fall inside characters
    taken = []
    generator = steps.send_all(steps.State(), text)
    request = next(generator)
    try:
        for n in range(10**6):
            data = request["data"]
            assert len(data.encode()) <= 64 * 1024
            sent = min(len(data), 1 + n * 7919 % 50000)
            taken.append(data[:sent])
            request = generator.send({"ok": True, "sent": sent})
    except StopIteration as done:
        assert done.value == len(text)
    assert "".join(taken) == text
