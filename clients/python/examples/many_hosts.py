#!/usr/bin/env python3
"""Runs one command on many hosts at once and prints one JSON line per host:
{"host": "10.0.0.1", "ok": true, "output": "..."} or
{"host": "10.0.0.2", "ok": false, "error": "AuthenticationFailed", "message": "..."}.

usage: many_hosts.py HOSTS_FILE USER COMMAND [KNOWN_HOSTS]
HOSTS_FILE holds one host a line (host or host:port). The password is taken
from the environment variable SSH_PASSWORD, else asked for once. At most
CONCURRENCY (default 20) sessions are open at a time: each is one worker
process, and an SSH server refuses too many logins at once (OpenSSH's
MaxStartups starts refusing at 10).
"""

import asyncio
import getpass
import json
import os
import sys

from ssh_shell_worker import SHELL_PROMPT, AsyncWorker, WorkerError


async def run_on_host(host: str, port: int, username: str, password: str, command: str, known_hosts: str,
                      pool: asyncio.Semaphore, timeout: float, worker_path=None) -> dict:
    result = {"host": host if port == 22 else f"{host}:{port}"}
    async with pool:
        try:
            async with AsyncWorker(worker_path) as worker:
                await worker.connect(known_hosts, host, port, username, password, timeout=timeout)
                await worker.invoke_shell()
                await worker.read_until(SHELL_PROMPT, timeout)
                output = await worker.run(command, SHELL_PROMPT, timeout)
            result.update(ok=True, output=output.decode("utf-8", "replace"))
        except WorkerError as error:
            result.update(ok=False, error=error.kind or type(error).__name__, message=error.message)
    return result


async def run_everywhere(hosts, username, password, command, known_hosts="known_hosts", concurrency=20,
                         timeout=30.0, worker_path=None):
    """One result per entry of `hosts` ("host" or "host:port"), in their order."""
    pool = asyncio.Semaphore(concurrency)
    jobs = []
    for entry in hosts:
        host, _, port = entry.rpartition(":") if entry.count(":") == 1 else (entry, "", "22")
        jobs.append(run_on_host(host, int(port), username, password, command, known_hosts, pool, timeout,
                                worker_path))
    return await asyncio.gather(*jobs)


def main() -> None:
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    hosts_file, username, command = sys.argv[1:4]
    known_hosts = sys.argv[4] if len(sys.argv) == 5 else "known_hosts"
    with open(hosts_file) as f:
        hosts = [line.strip() for line in f if line.strip()]
    password = os.environ.get("SSH_PASSWORD") or getpass.getpass(f"password for {username}: ")
    concurrency = int(os.environ.get("CONCURRENCY", "20"))
    for result in asyncio.run(run_everywhere(hosts, username, password, command, known_hosts, concurrency)):
        print(json.dumps(result, ensure_ascii=False))


if __name__ == "__main__":
    main()
