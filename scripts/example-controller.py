#!/usr/bin/env python3
"""A minimal controller: one typical session through the Python client
(clients/python, the module ssh_shell_worker).

usage: example-controller.py WORKER HOST PORT USER PASSWORD KNOWN_HOSTS COMMAND
A PASSWORD of "-" means: take it from the environment variable SSW_PASSWORD
(a command line is visible to every local user; the environment is not).
Prints every request (with the password masked) and every answer line,
then the decoded terminal output. Exits 1 if a request fails or the worker
ends early.
"""
import os
import sys

# The module from this source tree, when it is not installed (and no
# compiled files left in that tree).
sys.dont_write_bytecode = True
sys.path.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "clients", "python"))
from ssh_shell_worker import SHELL_PROMPT, Worker, WorkerError, WorkerGone  # noqa: E402

worker_path, host, port, user, password, known_hosts, command = sys.argv[1:8]
if password == "-":
    password = os.environ["SSW_PASSWORD"]


def trace(direction, line):
    """Shows each request (the client masks the password before it encodes
    the request, so no way of writing it can show) and each answer."""
    print(f"{direction} {line}")


try:
    with Worker(worker_path, trace=trace) as worker:
        worker.connect(known_hosts, host, int(port), user, password)
        worker.invoke_shell()
        worker.settimeout(5)
        terminal = worker.read_until(SHELL_PROMPT, timeout=10)  # type only once the shell listens
        worker.send_all(command + "\r")
        terminal += worker.read_until(SHELL_PROMPT, timeout=10)
except WorkerGone as gone:
    print(f"--- the worker ended (status {gone.status}) without answering ---")
    sys.exit(1)
except WorkerError as error:
    print(f"--- {error.kind or 'failed'}; the worker exited with status {worker.returncode} ---")
    sys.exit(1)

print("\n--- terminal output (decoded) ---")
text = terminal.decode("utf-8", "replace").replace("\r\n", "\n")
print(text.replace("\x1b", "^[").replace("\x07", "^G"))  # show terminal controls
print(f"--- worker exited with status {worker.returncode} ---")
