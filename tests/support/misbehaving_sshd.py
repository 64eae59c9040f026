#!/usr/bin/env python3
"""An SSH server for the tests that breaks the rules OpenSSH's sshd keeps.

Standard library only. It listens on 127.0.0.1, prints its port as the first
line of standard output, accepts any user with any password, opens the
session channel the client asks for, grants the pseudo-terminal and the
shell, and then behaves as told. It ends when its standard input closes
(the test that started it is gone) or after ten minutes.

    misbehaving_sshd.py flood           sends the numbered stream (stream_bytes)
                                        without regard to the client's window
    misbehaving_sshd.py flood-replaced  the same on the first shell's channel once
                                        the client has opened a second shell
    misbehaving_sshd.py interleave N    sends N bytes of the numbered stream keeping to
                                        the client's window, with a line of extended
                                        data (stderr) after every 100,000 bytes; then
                                        end of file and the channel's close (answers
                                        global requests with a failure, as sshd does)
    misbehaving_sshd.py max-packet N    announces N as the channel's maximum
                                        packet size, then echoes channel data
    misbehaving_sshd.py auth-disconnect HOW
                                        disconnects during authentication: HOW is
                                        message (a long reason with a terminal
                                        escape), hang-up (no message), banner (a
                                        1 MB banner first), password-change (asks
                                        for a new password first) or prompts
                                        (10,000 keyboard-interactive prompts first)
    misbehaving_sshd.py deaf WINDOW     announces WINDOW as the channel's window, then
                                        reads nothing more (its receive buffer is small)
    misbehaving_sshd.py reconfirm N     echoes channel data; before the first echo it
                                        confirms the open channel again, with
                                        maximum packet size N
    misbehaving_sshd.py rekey KEY       echoes channel data; after the first echo it
                                        starts a re-key signed with KEY: same (its
                                        host key) or other (another key)
    misbehaving_sshd.py unasked N       on the first channel data sends N each of
                                        unknown channel requests, "env" requests of
                                        32,000 bytes, global requests (all asking
                                        for replies) and channel opens of four
                                        kinds; once all are refused, echoes the
                                        data and " refused TOTAL"
    misbehaving_sshd.py chatter         reads nothing after the shell request and
                                        sends unimplemented messages and global
                                        requests (asking for replies) without end
    misbehaving_sshd.py greeting TEXT   sends TEXT as its first line, then bytes
                                        that are no SSH packet (no key exchange)
    misbehaving_sshd.py say-and-close TEXT   sends TEXT as it is and closes
    misbehaving_sshd.py say-and-wait TEXT    sends TEXT as it is, then nothing
    misbehaving_sshd.py http            an HTTP server (the standard library's):
                                        it answers the client's version line

Algorithms: curve25519-sha256, ssh-ed25519, chacha20-poly1305@openssh.com.
"""
import hashlib
import http.server
import os
import signal
import socket
import struct
import sys
import threading

MASK32 = 0xFFFFFFFF

# --- SSH wire encoding ------------------------------------------------------


def u32(n):
    return struct.pack(">I", n)


def string(b):
    if isinstance(b, str):
        b = b.encode()
    return u32(len(b)) + b


def mpint(n):
    if n == 0:
        return u32(0)
    return string(n.to_bytes(n.bit_length() // 8 + 1, "big"))  # room for a sign bit


class Fields:
    """Reads the fields of one message, in order."""

    def __init__(self, data):
        self.data, self.at = data, 0

    def byte(self):
        self.at += 1
        return self.data[self.at - 1]

    def u32(self):
        self.at += 4
        return struct.unpack(">I", self.data[self.at - 4:self.at])[0]

    def string(self):
        n = self.u32()
        self.at += n
        return self.data[self.at - n:self.at]


# --- Curve25519 key agreement (RFC 7748) -------------------------------------

P = 2**255 - 19


def x25519(scalar, u_bytes):
    k = bytearray(scalar)
    k[0] &= 248
    k[31] = (k[31] & 127) | 64
    k = int.from_bytes(k, "little")
    x1 = int.from_bytes(u_bytes, "little") & ((1 << 255) - 1)
    x2, z2, x3, z3, swap = 1, 0, x1, 1, 0
    for t in range(254, -1, -1):
        bit = (k >> t) & 1
        if swap ^ bit:
            x2, x3, z2, z3 = x3, x2, z3, z2
        swap = bit
        a, b = x2 + z2, x2 - z2
        aa, bb = a * a % P, b * b % P
        e = aa - bb
        da, cb = (x3 - z3) * a % P, (x3 + z3) * b % P
        x3, z3 = (da + cb) ** 2 % P, x1 * (da - cb) ** 2 % P
        x2, z2 = aa * bb % P, e * (aa + 121665 * e) % P
    if swap:
        x2, z2 = x3, z3
    return (x2 * pow(z2, P - 2, P) % P).to_bytes(32, "little")


# --- Ed25519 signatures (RFC 8032) -------------------------------------------

ORDER = 2**252 + 27742317777372353535851937790883648493
D = -121665 * pow(121666, P - 2, P) % P


def edwards_add(p1, p2):
    x1, y1, z1, t1 = p1
    x2, y2, z2, t2 = p2
    a, b = (y1 - x1) * (y2 - x2) % P, (y1 + x1) * (y2 + x2) % P
    c, d = 2 * D * t1 * t2 % P, 2 * z1 * z2 % P
    e, f, g, h = b - a, d - c, d + c, b + a
    return e * f % P, g * h % P, f * g % P, e * h % P


def edwards_multiply(n, point):
    result = (0, 1, 1, 0)
    while n:
        if n & 1:
            result = edwards_add(result, point)
        point = edwards_add(point, point)
        n >>= 1
    return result


def edwards_encode(point):
    x, y, z, _ = point
    inverse = pow(z, P - 2, P)
    x, y = x * inverse % P, y * inverse % P
    return (y | (x & 1) << 255).to_bytes(32, "little")


def base_point():
    y = 4 * pow(5, P - 2, P) % P
    xx = (y * y - 1) * pow(D * y * y + 1, P - 2, P) % P
    x = pow(xx, (P + 3) // 8, P)
    if (x * x - xx) % P:
        x = x * pow(2, (P - 1) // 4, P) % P
    if x & 1:
        x = P - x
    return x, y, 1, x * y % P


BASE = base_point()


class Ed25519Key:
    def __init__(self, seed):
        digest = hashlib.sha512(seed).digest()
        a = int.from_bytes(digest[:32], "little")
        self.scalar = (a & ~7 & ((1 << 254) - 1)) | (1 << 254)
        self.prefix = digest[32:]
        self.public = edwards_encode(edwards_multiply(self.scalar, BASE))

    def sign(self, message):
        r = int.from_bytes(hashlib.sha512(self.prefix + message).digest(), "little") % ORDER
        big_r = edwards_encode(edwards_multiply(r, BASE))
        k = int.from_bytes(hashlib.sha512(big_r + self.public + message).digest(), "little") % ORDER
        return big_r + ((r + k * self.scalar) % ORDER).to_bytes(32, "little")


# --- ChaCha20 (64-bit counter and nonce, as OpenSSH uses it) and Poly1305 ----
#
# ChaCha20 runs many blocks at once: word j of every block sits in one big
# integer, block i in bits 64i to 64i+31, with the 32 bits above each word
# catching the carries that the mask then drops. Python's big-integer
# arithmetic then does the work of a vector unit, some ten times faster than
# one block at a time.


def _chacha_rounds_source():
    steps = []
    for a, b, c, d in ((0, 4, 8, 12), (1, 5, 9, 13), (2, 6, 10, 14), (3, 7, 11, 15),
                       (0, 5, 10, 15), (1, 6, 11, 12), (2, 7, 8, 13), (3, 4, 9, 14)):
        for x, y, z, n in ((a, b, d, 16), (c, d, b, 12), (a, b, d, 8), (c, d, b, 7)):
            steps.append(f"x{x} = (x{x} + x{y}) & m; x{z} ^= x{x}; x{z} = ((x{z} << {n}) | (x{z} >> {32 - n})) & m")
    names = ", ".join(f"x{i}" for i in range(16))
    body = "\n".join("        " + s for s in steps)
    return (f"def chacha_rounds(words, m):\n"
            f"    {names} = words\n"
            f"    for _ in range(10):\n{body}\n"
            f"    return [(v + w) & m for v, w in zip(({names}), words)]\n")


exec(_chacha_rounds_source())

SIGMA = struct.unpack("<4I", b"expand 32-byte k")


def chacha_stream(key, nonce, counter, length):
    blocks = (length + 63) // 64
    ones = int.from_bytes(b"\1\0\0\0\0\0\0\0" * blocks, "little")
    mask = ones * MASK32
    counters = range(counter, counter + blocks)
    low = int.from_bytes(struct.pack(f"<{blocks}Q", *(n & MASK32 for n in counters)), "little")
    high = int.from_bytes(struct.pack(f"<{blocks}Q", *(n >> 32 for n in counters)), "little")
    fixed = SIGMA + struct.unpack("<8I", key)
    words = [w * ones for w in fixed] + [low, high] + [w * ones for w in struct.unpack("<2I", nonce)]
    lanes = [struct.unpack(f"<{2 * blocks}I", w.to_bytes(8 * blocks, "little"))[0::2]
             for w in chacha_rounds(words, mask)]
    return struct.pack(f"<{16 * blocks}I", *(w for block in zip(*lanes) for w in block))[:length]


def xor(data, stream):
    n = len(data)
    return (int.from_bytes(data, "little") ^ int.from_bytes(stream[:n], "little")).to_bytes(n, "little")


def poly1305(key, message):
    r = int.from_bytes(key[:16], "little") & 0x0FFFFFFC0FFFFFFC0FFFFFFC0FFFFFFF
    s = int.from_bytes(key[16:32], "little")
    p, acc = (1 << 130) - 5, 0
    for i in range(0, len(message), 16):
        acc = (acc + int.from_bytes(message[i:i + 16] + b"\x01", "little")) * r % p
    return ((acc + s) & ((1 << 128) - 1)).to_bytes(16, "little")


class Direction:
    """One direction of chacha20-poly1305@openssh.com: its key and sequence number."""

    def __init__(self):
        self.key = None  # 64 bytes once keys are in use
        self.sequence = 0

    def nonce(self):
        return struct.pack(">Q", self.sequence)


# --- The transport ------------------------------------------------------------


class Transport:
    def __init__(self, sock):
        self.sock = sock
        self.pending = b""
        self.incoming, self.outgoing = Direction(), Direction()
        self.send_lock = threading.Lock()
        self.client_version = None
        self.session_id = None  # the first exchange hash
        self.deferred = []  # messages that came in during a re-key

    def receive_exactly(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("the client closed the connection")
            self.pending += chunk
        data, self.pending = self.pending[:n], self.pending[n:]
        return data

    def receive_line(self):
        while b"\n" not in self.pending:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise EOFError("the client closed the connection")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.rstrip(b"\r")

    def receive(self):
        d = self.incoming
        if d.key is None:
            body = self.receive_exactly(struct.unpack(">I", self.receive_exactly(4))[0])
        else:
            nonce, main, header = d.nonce(), d.key[:32], d.key[32:]
            sealed_length = self.receive_exactly(4)
            length = struct.unpack(">I", xor(sealed_length, chacha_stream(header, nonce, 0, 4)))[0]
            sealed = self.receive_exactly(length)
            tag = self.receive_exactly(16)
            if poly1305(chacha_stream(main, nonce, 0, 32), sealed_length + sealed) != tag:
                raise ValueError("a packet from the client failed its check")
            body = xor(sealed, chacha_stream(main, nonce, 1, length))
        d.sequence = (d.sequence + 1) & MASK32
        return body[1:len(body) - body[0]]

    def send(self, payload):
        with self.send_lock:
            d = self.outgoing
            if d.key is None:
                padding = 8 - (5 + len(payload)) % 8
                padding += 8 if padding < 4 else 0
                packet = u32(1 + len(payload) + padding) + bytes([padding]) + payload + os.urandom(padding)
            else:
                padding = 8 - (1 + len(payload)) % 8
                padding += 8 if padding < 4 else 0
                body = bytes([padding]) + payload + bytes(padding)
                nonce, main, header = d.nonce(), d.key[:32], d.key[32:]
                sealed_length = xor(u32(len(body)), chacha_stream(header, nonce, 0, 4))
                stream = chacha_stream(main, nonce, 0, 64 + len(body))
                sealed = xor(body, stream[64:])
                packet = sealed_length + sealed + poly1305(stream[:32], sealed_length + sealed)
            d.sequence = (d.sequence + 1) & MASK32
            self.sock.sendall(packet)


SERVER_VERSION = b"SSH-2.0-MisbehavingTestServer_1.0"
HOST_KEY = Ed25519Key(hashlib.sha256(b"misbehaving test server host key").digest())
OTHER_HOST_KEY = Ed25519Key(hashlib.sha256(b"another host's key").digest())

MSG_DISCONNECT, MSG_IGNORE, MSG_DEBUG = 1, 2, 4
MSG_SERVICE_REQUEST, MSG_SERVICE_ACCEPT = 5, 6
MSG_KEXINIT, MSG_NEWKEYS, MSG_KEX_ECDH_INIT, MSG_KEX_ECDH_REPLY = 20, 21, 30, 31
MSG_USERAUTH_REQUEST, MSG_USERAUTH_FAILURE, MSG_USERAUTH_SUCCESS, MSG_USERAUTH_BANNER = 50, 51, 52, 53
MSG_USERAUTH_INFO_REQUEST = MSG_USERAUTH_PASSWD_CHANGEREQ = 60
MSG_CHANNEL_OPEN, MSG_CHANNEL_OPEN_CONFIRMATION = 90, 91
MSG_CHANNEL_WINDOW_ADJUST, MSG_CHANNEL_DATA, MSG_CHANNEL_EXTENDED_DATA = 93, 94, 95
MSG_CHANNEL_EOF, MSG_CHANNEL_CLOSE = 96, 97
MSG_CHANNEL_REQUEST, MSG_CHANNEL_SUCCESS, MSG_CHANNEL_FAILURE = 98, 99, 100
MSG_GLOBAL_REQUEST, MSG_REQUEST_FAILURE, MSG_CHANNEL_OPEN_FAILURE = 80, 82, 92


def key_exchange(t, host_key=HOST_KEY):
    """The first key exchange, or a later one (a re-key) once t.session_id is set."""
    if t.session_id is None:
        t.sock.sendall(SERVER_VERSION + b"\r\n")
        t.client_version = t.receive_line()
        while not t.client_version.startswith(b"SSH-"):
            t.client_version = t.receive_line()
    lists = ["curve25519-sha256,curve25519-sha256@libssh.org", "ssh-ed25519",
             "chacha20-poly1305@openssh.com", "chacha20-poly1305@openssh.com",
             "hmac-sha2-256,hmac-sha1", "hmac-sha2-256,hmac-sha1", "none", "none", "", ""]
    server_kexinit = bytes([MSG_KEXINIT]) + os.urandom(16) + b"".join(map(string, lists)) + b"\0" + u32(0)
    t.send(server_kexinit)
    client_kexinit = None
    while True:
        message = t.receive()
        if message[0] == MSG_KEXINIT:
            client_kexinit = message
        elif message[0] == MSG_KEX_ECDH_INIT:
            break
        else:
            t.deferred.append(message)  # sent before the client saw the re-key begin
    client_public = Fields(message[1:]).string()
    secret = os.urandom(32)
    server_public = x25519(secret, (9).to_bytes(32, "little"))
    shared = mpint(int.from_bytes(x25519(secret, client_public), "big"))
    key_blob = string("ssh-ed25519") + string(host_key.public)
    exchange_hash = hashlib.sha256(
        string(t.client_version) + string(SERVER_VERSION) + string(client_kexinit) + string(server_kexinit) +
        string(key_blob) + string(client_public) + string(server_public) + shared).digest()
    if t.session_id is None:
        t.session_id = exchange_hash
    signature = string("ssh-ed25519") + string(host_key.sign(exchange_hash))
    t.send(bytes([MSG_KEX_ECDH_REPLY]) + string(key_blob) + string(server_public) + string(signature))
    t.send(bytes([MSG_NEWKEYS]))

    def derive(letter):
        first = hashlib.sha256(shared + exchange_hash + letter + t.session_id).digest()
        return first + hashlib.sha256(shared + exchange_hash + first).digest()

    t.outgoing.key = derive(b"D")
    while t.receive()[0] != MSG_NEWKEYS:
        pass
    t.incoming.key = derive(b"C")


def open_shell(t, max_packet, window=2 << 20):
    """Serves the client up to its shell request; returns its channel number."""
    channel = None
    while True:
        message = t.receive()
        kind, fields = message[0], Fields(message[1:])
        if kind == MSG_SERVICE_REQUEST:
            t.send(bytes([MSG_SERVICE_ACCEPT]) + string(fields.string()))
        elif kind == MSG_USERAUTH_REQUEST:
            t.send(bytes([MSG_USERAUTH_SUCCESS]))
        elif kind == MSG_CHANNEL_OPEN:
            fields.string()
            channel = fields.u32()
            t.client_window = fields.u32()
            t.send(bytes([MSG_CHANNEL_OPEN_CONFIRMATION]) + u32(channel) + u32(0) + u32(window) + u32(max_packet))
        elif kind == MSG_CHANNEL_REQUEST:
            fields.u32()
            request, want_reply = fields.string(), fields.byte()
            if want_reply:
                t.send(bytes([MSG_CHANNEL_SUCCESS]) + u32(channel))
            if request == b"shell":
                return channel
        elif kind == MSG_DISCONNECT:
            raise EOFError("the client disconnected")


# Why the server says it disconnects: a terminal escape and far more text
# than any answer should quote.
DISCONNECT_REASON = "Too many\x1b[2J authentication failures; " + "go away " * 200


def disconnect(t, reason=DISCONNECT_REASON):
    t.send(bytes([MSG_DISCONNECT]) + u32(2) + string(reason) + string(""))


def disconnect_during_auth(t, how):
    """Hangs up on the client in the middle of authentication, in one of several ways."""
    while True:
        message = t.receive()
        kind, fields = message[0], Fields(message[1:])
        if kind == MSG_SERVICE_REQUEST:
            t.send(bytes([MSG_SERVICE_ACCEPT]) + string(fields.string()))
            continue
        if kind != MSG_USERAUTH_REQUEST:
            continue
        fields.string()
        fields.string()
        method = fields.string()
        if how == "message":
            return disconnect(t)
        if how == "hang-up":
            return
        if how == "banner":
            t.send(bytes([MSG_USERAUTH_BANNER]) + string("welcome " * (1 << 17)) + string(""))
            return disconnect(t)
        if method == b"none":
            allowed = "keyboard-interactive" if how == "prompts" else "password"
            t.send(bytes([MSG_USERAUTH_FAILURE]) + string(allowed) + b"\0")
        elif how == "password-change":
            t.send(bytes([MSG_USERAUTH_PASSWD_CHANGEREQ]) + string("Your password has expired") + string(""))
            return disconnect(t)
        elif how == "prompts":
            prompts = b"".join(string(f"Prompt {i}: ") + b"\0" for i in range(10000))
            t.send(bytes([MSG_USERAUTH_INFO_REQUEST]) + string("") + string("") + string("") + u32(10000) + prompts)
            return disconnect(t)


def stream_bytes(start, length):
    """The flood's numbered stream: line k is k in seven decimal digits and a line feed."""
    first, skip = divmod(start, 8)
    lines = "".join(f"{k:07d}\n" for k in range(first, first + (skip + length + 7) // 8 + 1))
    return lines.encode()[skip:skip + length]


def flood(t, channel):
    def discard():
        try:
            while t.sock.recv(65536):
                pass
        except OSError:
            pass

    threading.Thread(target=discard, daemon=True).start()
    sent, chunk = 0, 32000
    while True:
        t.send(bytes([MSG_CHANNEL_DATA]) + u32(channel) + string(stream_bytes(sent, chunk)))
        sent += chunk


def interleave(t, channel, total):
    """Sends `total` bytes of the numbered stream within the window the client
    grants, a line of extended data after every 100,000 bytes, then the end."""
    window = t.client_window
    granted = threading.Condition()

    def count_adjustments():
        nonlocal window
        try:
            while True:
                message = t.receive()
                if message[0] == MSG_CHANNEL_WINDOW_ADJUST:
                    fields = Fields(message[1:])
                    fields.u32()
                    with granted:
                        window += fields.u32()
                        granted.notify()
                elif message[0] == MSG_GLOBAL_REQUEST:  # keep-alives: answered as sshd does
                    fields = Fields(message[1:])
                    fields.string()
                    if fields.byte():
                        t.send(bytes([MSG_REQUEST_FAILURE]))
        except (EOFError, OSError, ValueError):
            with granted:
                window = -1  # the client is gone
                granted.notify()

    def take(n):
        nonlocal window
        with granted:
            while window == 0:
                granted.wait()
            if window < 0:
                raise EOFError("the client closed the connection")
            n = min(n, window)
            window -= n
            return n

    threading.Thread(target=count_adjustments, daemon=True).start()
    sent, since_stderr = 0, 0
    while sent < total:
        n = take(min(32000, total - sent))
        t.send(bytes([MSG_CHANNEL_DATA]) + u32(channel) + string(stream_bytes(sent, n)))
        sent, since_stderr = sent + n, since_stderr + n
        if since_stderr >= 100000:
            line = b"warning: not a line of output\n"
            n = take(len(line))
            t.send(bytes([MSG_CHANNEL_EXTENDED_DATA]) + u32(channel) + u32(1) + string(line[:n]))
            since_stderr = 0
    t.send(bytes([MSG_CHANNEL_EOF]) + u32(channel))
    t.send(bytes([MSG_CHANNEL_CLOSE]) + u32(channel))
    threading.Event().wait()  # the client's close ends the connection


def echo(t, channel):
    while True:
        message = t.receive()
        if message[0] == MSG_CHANNEL_DATA:
            fields = Fields(message[1:])
            fields.u32()
            t.send(bytes([MSG_CHANNEL_DATA]) + u32(channel) + string(fields.string()))
        elif message[0] in (MSG_CHANNEL_CLOSE, MSG_DISCONNECT):
            return


def reconfirm(t, channel, max_packet):
    """Echoes; before the first echo, confirms the open channel a second time."""
    message = t.receive()
    while message[0] != MSG_CHANNEL_DATA:
        message = t.receive()
    t.send(bytes([MSG_CHANNEL_OPEN_CONFIRMATION]) + u32(channel) + u32(0) + u32(2 << 20) + u32(max_packet))
    fields = Fields(message[1:])
    fields.u32()
    t.send(bytes([MSG_CHANNEL_DATA]) + u32(channel) + string(fields.string()))
    echo(t, channel)


def rekey(t, channel, host_key):
    """Echoes the first channel data, then starts a re-key signed with
    host_key, then echoes on."""
    message = t.receive()
    while message[0] != MSG_CHANNEL_DATA:
        message = t.receive()
    fields = Fields(message[1:])
    fields.u32()
    t.send(bytes([MSG_CHANNEL_DATA]) + u32(channel) + string(fields.string()))
    key_exchange(t, host_key)
    for message in t.deferred:
        if message[0] == MSG_CHANNEL_DATA:
            fields = Fields(message[1:])
            fields.u32()
            t.send(bytes([MSG_CHANNEL_DATA]) + u32(channel) + string(fields.string()))
    echo(t, channel)


def unasked(t, channel, count):
    """On the first channel data: count unknown channel requests and count
    "env" requests of 32,000 bytes, all asking for a reply, count channel
    opens of each kind, and count global requests asking for a reply. Once
    every one has been refused, echoes the data and reports the refusals."""
    message = t.receive()
    while message[0] != MSG_CHANNEL_DATA:
        message = t.receive()
    fields = Fields(message[1:])
    fields.u32()
    data = fields.string()
    opens = [("session", b""), ("x11", string("127.0.0.1") + u32(6010)),
             ("forwarded-tcpip", string("127.0.0.1") + u32(22) + string("127.0.0.1") + u32(5555)),
             ("auth-agent@openssh.com", b"")]
    value = "v" * 32000

    def flood():
        for i in range(count):
            t.send(bytes([MSG_CHANNEL_REQUEST]) + u32(channel) + string("nonsense@example.com") + b"\1")
            t.send(bytes([MSG_CHANNEL_REQUEST]) + u32(channel) + string("env") + b"\1" + string(f"V{i}") +
                   string(value))
            t.send(bytes([MSG_GLOBAL_REQUEST]) + string("nonsense@example.com") + b"\1")
            for name, details in opens:
                t.send(bytes([MSG_CHANNEL_OPEN]) + string(name) + u32(1000 + i) + u32(32768) + u32(32768) + details)

    threading.Thread(target=flood, daemon=True).start()
    expected = {MSG_CHANNEL_FAILURE: 2 * count, MSG_CHANNEL_OPEN_FAILURE: len(opens) * count,
                MSG_REQUEST_FAILURE: count}
    seen = dict.fromkeys(expected, 0)
    while seen != expected:
        kind = t.receive()[0]
        if kind in seen:
            seen[kind] += 1
    t.send(bytes([MSG_CHANNEL_DATA]) + u32(channel) + string(data + b" refused %d\n" % sum(seen.values())))
    echo(t, channel)


def chatter(t, channel):
    """Reads nothing more, and sends without end what the client must answer:
    unimplemented messages and global requests asking for a reply."""
    unknown = bytes([199]) + bytes(16)
    request = bytes([MSG_GLOBAL_REQUEST]) + string("nonsense@example.com") + b"\1"
    while True:
        t.send(unknown)
        t.send(request)


def deaf(t, channel):
    """Reads nothing more, ever; the connection stays open."""
    threading.Event().wait()


class QuietHttpHandler(http.server.BaseHTTPRequestHandler):
    default_request_version = "HTTP/1.1"  # answers with a status line and headers

    def log_message(self, format, *args):
        pass


def serve(sock, behaviour):
    try:
        if behaviour[0] == "greeting":
            sock.sendall(os.fsencode(behaviour[1]) + b"\r\n" + b"\xff\xff\xff\xf0" + bytes(60))
            while sock.recv(4096):
                pass
            return
        if behaviour[0] in ("say-and-close", "say-and-wait"):
            sock.sendall(os.fsencode(behaviour[1]))
            if behaviour[0] == "say-and-close":
                sock.shutdown(socket.SHUT_WR)  # the client's own line is read: no reset
            while sock.recv(4096):
                pass
            return
        if behaviour[0] == "http":
            QuietHttpHandler(sock, sock.getpeername(), None)
            return
        t = Transport(sock)
        key_exchange(t)
        if behaviour[0] == "auth-disconnect":
            disconnect_during_auth(t, behaviour[1])
        elif behaviour[0] == "flood":
            flood(t, open_shell(t, 32768))
        elif behaviour[0] == "flood-replaced":
            first = open_shell(t, 32768)
            open_shell(t, 32768)
            flood(t, first)
        elif behaviour[0] == "reconfirm":
            reconfirm(t, open_shell(t, 32768), int(behaviour[1]))
        elif behaviour[0] == "rekey":
            rekey(t, open_shell(t, 32768), {"same": HOST_KEY, "other": OTHER_HOST_KEY}[behaviour[1]])
        elif behaviour[0] == "unasked":
            unasked(t, open_shell(t, 32768), int(behaviour[1]))
        elif behaviour[0] == "chatter":
            chatter(t, open_shell(t, 32768))
        elif behaviour[0] == "deaf":
            deaf(t, open_shell(t, 32768, int(behaviour[1])))
        elif behaviour[0] == "interleave":
            interleave(t, open_shell(t, 32768), int(behaviour[1]))
        elif behaviour[0] == "max-packet":
            echo(t, open_shell(t, int(behaviour[1])))
    except (EOFError, OSError, ValueError):
        pass
    finally:
        sock.close()


def main():
    behaviour = sys.argv[1:]
    arguments = {"auth-disconnect": 1, "deaf": 1, "reconfirm": 1, "rekey": 1, "unasked": 1, "chatter": 0, "flood": 0,
                 "flood-replaced": 0, "interleave": 1, "max-packet": 1, "greeting": 1, "say-and-close": 1, "say-and-wait": 1, "http": 0}
    if not behaviour or arguments.get(behaviour[0]) != len(behaviour) - 1:
        sys.exit(__doc__)
    signal.alarm(600)
    listener = socket.socket()
    if behaviour[0] in ("deaf", "chatter"):  # what it leaves unread fills the client's buffers sooner
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)

    def end_with_stdin():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=end_with_stdin, daemon=True).start()
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=serve, args=(sock, behaviour), daemon=True).start()


if __name__ == "__main__":
    main()
