"""Every error kind the worker answers has its class; the worker's own
answers raise them; a worker that dies raises WorkerGone."""

import builtins
import os
import re
import signal
import socket
import subprocess
import threading

import pytest

from conftest import open_shell
import ssh_shell_worker
from ssh_shell_worker import (ERROR_CLASSES, AuthenticationFailed, FileSystemError, HostKeyMismatch, InvalidArgument,
                              InvalidRequest, MissingMember, NotConnected, ParseError, Worker, WorkerConnectionError,
                              WorkerError, WorkerGone, WorkerTimeout, error_from_text)
from ssh_shell_worker.protocol import parse_answer


def worker_kinds(source_dir):
    """The kinds the worker can answer: its failure classes, whose names are
    the kinds on the wire."""
    with open(os.path.join(source_dir, "src/common/errors.h")) as header:
        return set(re.findall(r"^WORKER_FAILURE\((\w+)\);", header.read(), re.M))


def test_every_kind_has_its_own_class(target):
    kinds = worker_kinds(target.source_dir)
    assert "TimeoutError" in kinds and len(kinds) >= 12
    assert set(ERROR_CLASSES) == kinds
    assert len(set(ERROR_CLASSES.values())) == len(kinds)
    for kind, cls in ERROR_CLASSES.items():
        assert issubclass(cls, WorkerError)
        assert not hasattr(builtins, cls.__name__), f"{cls.__name__} shadows a built-in"
        assert getattr(ssh_shell_worker, cls.__name__) is cls
        error = error_from_text(f"{kind}: [10.0.0.1]:22: a message: with colons")
        assert type(error) is cls
        assert (error.kind, error.message) == (kind, "[10.0.0.1]:22: a message: with colons")
        assert str(error) == f"{kind}: [10.0.0.1]:22: a message: with colons"


@pytest.mark.parametrize("text", ["Legacy worker requires libssh 0.10.6; found 0.10.5.", "NoSuchKind: x", ""])
def test_text_without_a_known_kind_is_the_base_class(text):
    error = error_from_text(text)
    assert type(error) is WorkerError and error.kind is None and error.message == text


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def raw_line(worker, line: bytes):
    worker._process.stdin.write(line)
    worker._process.stdin.flush()
    return parse_answer(worker._process.stdout.readline())


def test_the_workers_answers_raise_their_classes(target, temp_dir):
    other_key = os.path.join(temp_dir, "other")
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", other_key], check=True)
    with open(other_key + ".pub") as pub:
        mismatch = os.path.join(temp_dir, "mismatch")
        with open(mismatch, "w") as f:
            f.write(f"[127.0.0.1]:{target.port} {' '.join(pub.read().split()[:2])}\n")
    known_hosts = os.path.join(temp_dir, "known_hosts")

    def in_shell(worker):
        open_shell(worker, target, known_hosts)
        worker.settimeout(0)
        worker.recv()  # nothing waits: fails at once

    cases = [
        (ParseError, lambda w: raw_line(w, b"{\n")),
        (InvalidRequest, lambda w: raw_line(w, b"[1]\n")),
        (MissingMember, lambda w: w.call({"action": "connect"})),
        (InvalidArgument, lambda w: w.call({"action": "no_such_action"})),
        (NotConnected, lambda w: w.invoke_shell()),
        (FileSystemError, lambda w: target.connect(w, temp_dir)),  # a directory
        (HostKeyMismatch, lambda w: target.connect(w, mismatch)),
        (AuthenticationFailed, lambda w: target.connect(w, known_hosts, password=target.password + "x")),
        (WorkerConnectionError, lambda w: target.connect(w, known_hosts, port=free_port())),
        (WorkerTimeout, in_shell),
    ]
    for cls, provoke in cases:
        with Worker(target.worker) as worker:
            with pytest.raises(cls) as raised:
                provoke(worker)
            assert raised.value.kind == next(k for k, c in ERROR_CLASSES.items() if c is cls)
            assert target.password not in str(raised.value)
            if cls is WorkerTimeout:
                assert worker.send("") == 0  # the channel stays usable


def test_a_worker_killed_in_a_request_raises_worker_gone(target, temp_dir):
    with Worker(target.worker) as worker:
        open_shell(worker, target, os.path.join(temp_dir, "known_hosts"))
        killer = threading.Timer(0.5, os.kill, (worker.pid, signal.SIGKILL))
        killer.start()
        try:
            with pytest.raises(WorkerGone) as raised:
                worker.recv()  # nothing comes and no time-out is set: it waits until killed
        finally:
            killer.cancel()
        assert raised.value.status == -signal.SIGKILL
        with pytest.raises(WorkerGone):
            worker.recv_ready()


def test_a_worker_refusing_its_libssh_release(target):
    with Worker(target.wrong_pin_worker) as worker:
        with pytest.raises(WorkerError) as raised:
            worker.recv_ready()
        assert type(raised.value) is WorkerError and raised.value.kind is None
        assert raised.value.message.startswith("Legacy worker requires libssh 0.0.0-not-installed; found ")
        with pytest.raises(WorkerGone) as gone:
            worker.recv_ready()
        assert gone.value.status == 2
