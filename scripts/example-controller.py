#!/usr/bin/env python3
"""A minimal controller: drives ssh-shell-worker through one typical session.

usage: example-controller.py WORKER HOST PORT USER PASSWORD KNOWN_HOSTS COMMAND
A PASSWORD of "-" means: take it from the environment variable SSW_PASSWORD
(a command line is visible to every local user; the environment is not).
Prints every request (with the password masked) and every response line,
then the decoded terminal output. Exits 1 if the connect fails or the worker
ends early.
"""
import base64
import json
import os
import re
import subprocess
import sys
import time

MASK = "********"

worker_path, host, port, user, password, known_hosts, command = sys.argv[1:8]
if password == "-":
    password = os.environ["SSW_PASSWORD"]
worker = subprocess.Popen([worker_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          text=True, encoding="utf-8")


def shown(request):
    """The request as printed: the password is replaced before the request is
    encoded, so no way of writing it (escapes, other characters) can show."""
    if "password" in request:
        request = dict(request, password=MASK)
    return json.dumps(request)


def call(request):
    """Sends one request and returns its answer. A worker that has ended can
    answer nothing: say so and stop, rather than wait or fail on an empty line."""
    print(f"> {shown(request)}")
    try:
        worker.stdin.write(json.dumps(request) + "\n")
        worker.stdin.flush()
        answer = worker.stdout.readline()
    except BrokenPipeError:
        answer = ""
    if not answer:
        print(f"--- the worker ended (status {worker.wait()}) without answering ---")
        sys.exit(1)
    print(f"< {answer}", end="")
    return json.loads(answer)


def send(text):
    """Sends all of `text`: each "send" takes what the channel's window takes
    now, and "sent" says how many characters that was."""
    while text:
        answer = call({"action": "send", "data": text})
        if not answer["ok"]:
            return False
        text = text[answer["sent"]:]
    return True


# A shell prompt at the end of the output, maybe followed by terminal controls.
PROMPT = re.compile(rb"[$#] (\x1b\[[0-9;?]*[A-Za-z])*$")


def read_until_prompt(limit=10.0):
    """recv until the shell prints its prompt again (or `limit` seconds pass)."""
    output = b""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        answer = call({"action": "recv"})  # waits up to the channel time-out
        if not answer["ok"]:
            continue  # TimeoutError: nothing arrived in time; ask again
        chunk = base64.b64decode(answer["data"])
        if not chunk:
            break  # empty data: the shell has ended
        output += chunk
        if PROMPT.search(output):
            break
    return output


answer = call({"action": "connect", "known_hosts": known_hosts, "hostname": host,
               "port": int(port), "username": user, "password": password})
if not answer["ok"]:
    sys.exit(1)
call({"action": "invoke_shell"})
call({"action": "settimeout", "seconds": 5})
while not call({"action": "recv_ready"})["ready"]:  # poll without blocking the worker
    time.sleep(0.1)
terminal = read_until_prompt()  # type only once the shell is listening
send(command + "\r")
terminal += read_until_prompt()
call({"action": "close"})
worker.wait()

print("\n--- terminal output (decoded) ---")
text = terminal.decode("utf-8", "replace").replace("\r\n", "\n")
print(text.replace("\x1b", "^[").replace("\x07", "^G"))  # show terminal controls
print(f"--- worker exited with status {worker.returncode} ---")
