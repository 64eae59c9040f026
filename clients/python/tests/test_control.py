"""Control sequences taken out of terminal output, at once and as it
arrives in pieces."""

import pytest

from ssh_shell_worker import SHELL_PROMPT, strip_control
from ssh_shell_worker.control import Output

# Terminal output and the text a person sees of it.
CASES = [
    (b"plain text\r\n", b"plain text\r\n"),
    (b"\x1b[?1l\x1b>$ ", b"$ "),  # less quitting, then a prompt
    (b"\x1b[01;32muser@host\x1b[00m:\x1b[01;34m~\x1b[00m$ ", b"user@host:~$ "),
    (b"\x1b[?2004huser$ ", b"user$ "),  # bracketed paste on
    (b"\x1b]0;user@host: ~\x07$ ", b"$ "),  # window title ended by BEL
    (b"\x1b]2;title\x1b\\# ", b"# "),  # ... and by ESC \
    (b"\x1bP1$r0m\x1b\\ok", b"ok"),  # DCS
    (b"\x1b(B\x1b7\x1b8\x1b=text", b"text"),  # charset, save/restore, keypad
    (b"tab\there\x07\x08\x7f", b"tab\there"),  # BEL, BS and DEL go; tab stays
    ("été ✓ \x1b[1m😀\x1b[0m\n".encode(), "été ✓ 😀\n".encode()),
]


@pytest.mark.parametrize("raw, seen", CASES)
def test_strip_control(raw, seen):
    assert strip_control(raw) == seen
    assert strip_control(raw.decode()) == seen.decode()


@pytest.mark.parametrize("raw, seen", CASES)
def test_pieces_give_the_same_text_as_the_whole(raw, seen):
    # Cut anywhere, even inside a sequence: the text matched is the same.
    for cut in range(len(raw) + 1):
        output = Output()
        output.feed(raw[:cut])
        output.feed(raw[cut:])
        assert output.clean == seen, cut


def test_handing_out_through_a_match_keeps_the_rest():
    output = Output()
    output.feed(b"\x1b[1mone\x1b[0m\r\n$ \x1b[?2004htwo\x1b[")
    match = output.search(__import__("re").compile(rb"\$ "))
    assert output.take_through(match.end()) == b"\x1b[1mone\x1b[0m\r\n$ "
    output.feed(b"Kthree")
    assert output.raw == b"\x1b[?2004htwo\x1b[Kthree"
    assert output.clean == b"twothree"
    assert output.take(4) == b"\x1b[?2"
    assert output.take_all() == b"004htwo\x1b[Kthree"
    assert output.clean == b"" and len(output) == 0


# Text without control sequences, and what SHELL_PROMPT finds in it.
PROMPTS = [
    (b"out\r\nuser@host:~$ ", b"user@host:~$ "),
    (b"show version\r\nrouter#", b"router#"),
    (b"router>", b"router>"),
    (b"seq\r\n1\r\n:\r[py-42]$ ", b"[py-42]$ "),  # after less erased its own prompt line
    (b"echo a > b\r\n", None),  # the prompt is the last line
    (b"cost: 5 $ \r\nmore", None),
    (b"user@host:~$ ls\r\n", None),
    (b"", None),
]


@pytest.mark.parametrize("text, prompt", PROMPTS)
def test_shell_prompt(text, prompt):
    match = SHELL_PROMPT.search(text)
    assert (match.group() if match else None) == prompt
