"""Whole sessions through Worker and its terminal helpers."""

import re

import pytest

from conftest import ANY_PROMPT, PROMPT, scaled
from ssh_shell_worker import strip_control

# Commands and exactly what `run` must return for them: line ends as LF,
# no echo, no prompt, no control sequences.
RUN_CASES = [
    ("stty size", b"50 200\n"),  # the terminal the fixture asked for
    ("echo $TERM", b"vt100\n"),
    ("printf 'one\\ntwo  three\\n'", b"one\ntwo  three\n"),
    ("printf abc", b"abc"),  # no line end: the prompt follows on the same line
    ("true", b""),
    ("printf '\\303\\251t\\303\\251 \\342\\234\\223\\n'", "été ✓\n".encode()),
    ("printf '\\033[1;31mred\\033[0m\\n'", b"red\n"),
    ("echo 'a > b $ c # d >'", b"a > b $ c # d >\n"),  # prompt-like characters in the echo and output
    ("seq 20000", b"".join(b"%d\n" % i for i in range(1, 20001))),
]


def test_run_returns_exactly_the_commands_output(shell):
    for command, expected in RUN_CASES:
        assert shell.run(command, PROMPT, scaled(60)) == expected, command


def test_less_quitting_is_not_a_prompt(shell):
    shell.send_all("seq 300 | less\r")
    shell.read_until(rb"\n49\r?\n", scaled(60))  # less has filled the screen
    shell.send("q")
    out = shell.read_until(ANY_PROMPT, scaled(60))
    # less switched the keypad back with ESC > on quitting, which a pattern
    # on the raw bytes takes for the end of a prompt ...
    keypad_off = out.find(b"\x1b>")
    assert keypad_off >= 0, out
    assert re.search(rb"[$#>] ?(\x1b\[[0-9;?]*[A-Za-z])*$", out[: keypad_off + 2])
    # ... but the wait ended only at the real prompt, with nothing left unread.
    assert strip_control(out).endswith(b"[py-42]$ "), out
    assert shell.run("echo after-less", PROMPT, scaled(60)) == b"after-less\n"


def test_a_wrong_password_at_su(shell):
    shell.send_all("su -c true root\r")
    shell.read_until(rb"[Pp]assword: ?$", scaled(60))
    shell.send_all("not-the-password\r")
    out = strip_control(shell.read_until(PROMPT, scaled(60)))
    assert b"su: Authentication failure" in out, out
    assert b"not-the-password" not in out  # nothing typed at the prompt is echoed
    assert shell.run("echo status-$?", PROMPT, scaled(60)) == b"status-1\n"


def test_helpers_hand_out_each_byte_once(shell):
    # Output after the matched prompt stays for the next read, and the
    # plain recv and recv_ready see it too.
    shell.send_all("echo one; sleep 1; echo two\r")
    assert strip_control(shell.read_until(rb"one\r\n", scaled(60))).endswith(b"one\r\n")
    assert strip_control(shell.read_until(PROMPT, scaled(60))).endswith(b"two\r\n[py-42]$ ")
    shell.send_all("printf 'x%.0s' $(seq 5); echo; exit\r")
    out = shell.read_until(rb"xxxxx\r\n", scaled(60))
    assert out.endswith(b"xxxxx\r\n")
    shell.settimeout(scaled(30))
    rest = b""
    while True:
        chunk = shell.recv()
        if not chunk:
            break
        rest += chunk
    assert b"xxxxx" not in rest  # taken once
    assert shell.recv_ready()  # the shell has ended: recv answers at once
    assert shell.read_available() == b""


def test_read_until_gives_up_with_what_it_read(shell):
    from ssh_shell_worker import WorkerTimeout

    shell.send_all("echo partial-$((6*7))\r")
    with pytest.raises(WorkerTimeout) as raised:
        shell.read_until(rb"never-printed", 2)
    assert b"partial-42" in raised.value.output
    # What it read is not lost.
    assert b"partial-42" in shell.read_until(PROMPT, scaled(60))
    assert shell.run("echo still-$((1+1))", PROMPT, scaled(60)) == b"still-2\n"
