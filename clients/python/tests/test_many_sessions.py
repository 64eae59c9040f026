"""Many sessions from one process through AsyncWorker, and the example that
runs one command on many hosts."""

import asyncio
import json
import os
import signal
import socket
import subprocess
import sys

import pytest

from conftest import ANY_PROMPT, scaled
from ssh_shell_worker import AsyncWorker, WorkerGone

SESSIONS = 100
CONCURRENCY = 10
EXAMPLE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples", "many_hosts.py")


async def one_session(target, known_hosts, n, pool):
    async with pool:
        async with AsyncWorker(target.worker) as worker:
            await target.connect(worker, known_hosts)
            await worker.invoke_shell()
            await worker.read_until(ANY_PROMPT, scaled(120))
            # Each session its own answer, so crossed output would show.
            return await worker.run(f"echo session-{n}-$(({n}*{n}))", ANY_PROMPT, scaled(120))


def test_a_hundred_sessions_from_one_process(target, temp_dir):
    known_hosts = os.path.join(temp_dir, "known_hosts")

    async def all_sessions():
        pool = asyncio.Semaphore(CONCURRENCY)
        return await asyncio.gather(*(one_session(target, known_hosts, n, pool) for n in range(SESSIONS)))

    results = asyncio.run(all_sessions())
    assert results == [f"session-{n}-{n * n}\n".encode() for n in range(SESSIONS)]
    with open(known_hosts) as f:
        assert len(f.readlines()) == 1  # recorded once, under the file's lock


def test_an_async_worker_killed_in_a_request_raises_worker_gone(target, temp_dir):
    async def session():
        async with AsyncWorker(target.worker) as worker:
            await target.connect(worker, os.path.join(temp_dir, "known_hosts"))
            await worker.invoke_shell()
            await worker.read_until(ANY_PROMPT, scaled(60))
            asyncio.get_running_loop().call_later(0.5, os.kill, worker.pid, signal.SIGKILL)
            with pytest.raises(WorkerGone) as raised:
                await worker.recv()  # nothing comes and no time-out is set
            return raised.value.status

    assert asyncio.run(session()) == -signal.SIGKILL


def test_the_many_hosts_example(target, temp_dir):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        dead = s.getsockname()[1]  # nothing listens once the socket is closed
    hosts = os.path.join(temp_dir, "hosts")
    with open(hosts, "w") as f:
        f.write("".join(f"127.0.0.1:{target.port}\n" for _ in range(4)) + f"127.0.0.1:{dead}\n")
    env = dict(os.environ, SSH_PASSWORD=target.password, CONCURRENCY="3",
               PATH=os.path.dirname(target.worker) + os.pathsep + os.environ["PATH"],
               PYTHONPATH=os.path.dirname(os.path.dirname(EXAMPLE)))
    run = subprocess.run([sys.executable, EXAMPLE, hosts, target.user, "echo many-$((6*7))",
                          os.path.join(temp_dir, "known_hosts")], env=env, capture_output=True,
                         timeout=scaled(300))
    assert run.returncode == 0 and run.stderr == b"", run.stderr
    results = [json.loads(line) for line in run.stdout.decode().splitlines()]
    assert results[:4] == [{"host": f"127.0.0.1:{target.port}", "ok": True, "output": "many-42\n"}] * 4
    assert results[4]["host"] == f"127.0.0.1:{dead}" and results[4]["ok"] is False
    assert results[4]["error"] == "ConnectionError"
    assert target.password.encode() not in run.stdout
