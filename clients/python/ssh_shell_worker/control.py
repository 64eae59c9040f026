"""Terminal control sequences: taking them out of a terminal's output.

A prompt pattern is matched on the text a person would see, so the escape
sequences around it (colours, bracketed paste, the keypad switch `ESC >` that
`less` prints when it quits) neither hide a prompt nor look like one.
"""

import re
from typing import Union

# What is taken out: CSI sequences (ESC [ ...), OSC strings ended by BEL or
# ESC \ (window titles), DCS/SOS/PM/APC strings ended by ESC \, the other
# escape sequences (ESC > , ESC ( B, ESC 7 ...), and every C0 control but
# tab, line feed and carriage return, with DEL.
CONTROL = re.compile(
    rb"\x1b\[[\x30-\x3f]*[\x20-\x2f]*[\x40-\x7e]"
    rb"|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)"
    rb"|\x1b[PX^_][^\x1b]*\x1b\\"
    rb"|\x1b[\x20-\x2f]*[\x30-\x7e]"
    rb"|[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]"
)

# A shell's or a device's prompt, matched on text without control sequences:
# the last line (from its start, or from a carriage return in it) when it
# ends in $, # or > and maybe a space: "user@host:~$ ", "router#", "[py]# ".
# Matching it from the line's start keeps the prompt's text out of what
# Worker.run returns.
SHELL_PROMPT = re.compile(rb"(?m)(?:^|(?<=\r))[^\r\n]*[$#>] ?\Z")

# The start of a sequence that may still be completed by bytes to come.
_UNFINISHED = re.compile(
    rb"\x1b(?:\[[\x30-\x3f]*[\x20-\x2f]*|\][^\x07\x1b]*\x1b?|[PX^_][^\x1b]*\x1b?|[\x20-\x2f]*)"
)
# A sequence unfinished for longer than this is not waited for.
_LONGEST_WAIT = 4096


def strip_control(text: Union[bytes, str]) -> Union[bytes, str]:
    """`text` without terminal control sequences (bytes in, bytes out; str
    in, str out)."""
    if isinstance(text, str):
        return CONTROL.sub(b"", text.encode("utf-8", "surrogateescape")).decode("utf-8", "surrogateescape")
    return CONTROL.sub(b"", text)


def _unfinished_from(raw: bytes, start: int) -> int:
    """Where an unfinished sequence begins in raw[start:], else len(raw)."""
    at = raw.find(b"\x1b", max(start, len(raw) - _LONGEST_WAIT))
    while at != -1:
        if _UNFINISHED.fullmatch(raw, at):
            return at
        at = raw.find(b"\x1b", at + 1)
    return len(raw)


def _raw_offset(raw: bytes, kept: int) -> int:
    """The offset in `raw` just past its `kept`-th byte that is not part of
    a control sequence."""
    pos = seen = 0
    for m in CONTROL.finditer(raw):
        gap = m.start() - pos
        if seen + gap >= kept:
            break
        seen += gap
        pos = m.end()
    return pos + (kept - seen)


class Output:
    """Terminal output read but not yet handed out, with the same text
    without control sequences, kept up to date as bytes arrive."""

    def __init__(self):
        self.raw = b""
        self.clean = b""  # raw[:self._scanned] without control sequences
        self._scanned = 0

    def __len__(self):
        return len(self.raw)

    def feed(self, data: bytes) -> None:
        self.raw += data
        end = _unfinished_from(self.raw, self._scanned)
        self.clean += CONTROL.sub(b"", self.raw[self._scanned:end])
        self._scanned = end

    def search(self, regex: "re.Pattern[bytes]"):
        return regex.search(self.clean)

    def take_through(self, clean_end: int) -> bytes:
        """Hands out the raw bytes up to the clean text's offset `clean_end`."""
        cut = _raw_offset(self.raw[: self._scanned], clean_end)
        taken, self.raw = self.raw[:cut], self.raw[cut:]
        self.clean = self.clean[clean_end:]
        self._scanned -= cut
        return taken

    def take(self, size: int) -> bytes:
        """Hands out at most `size` raw bytes, from the front."""
        taken, rest = self.raw[:size], self.raw[size:]
        self.raw, self.clean, self._scanned = b"", b"", 0
        self.feed(rest)
        return taken

    def take_all(self) -> bytes:
        taken = self.raw
        self.raw, self.clean, self._scanned = b"", b"", 0
        return taken
