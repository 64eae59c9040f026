#!/usr/bin/env python3
"""A minimal controller: drives ssh-shell-worker through one typical session.

usage: example-controller.py WORKER HOST PORT USER PASSWORD KNOWN_HOSTS COMMAND
Prints every request and response line, then the decoded terminal output.
"""
import base64
import json
import re
import subprocess
import sys
import time

worker_path, host, port, user, password, known_hosts, command = sys.argv[1:8]
worker = subprocess.Popen([worker_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)


def call(request):
    line = json.dumps(request)
    shown = line.replace(password, "********")
    print(f"> {shown}")
    worker.stdin.write(line + "\n")
    worker.stdin.flush()
    answer = worker.stdout.readline()
    print(f"< {answer}", end="")
    return json.loads(answer)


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
terminal = read_until_prompt()
call({"action": "send", "data": command + "\r"})
terminal += read_until_prompt()
call({"action": "close"})
worker.wait()

print("\n--- terminal output (decoded) ---")
text = terminal.decode("utf-8", "replace").replace("\r\n", "\n")
print(text.replace("\x1b", "^[").replace("\x07", "^G"))  # show terminal controls
print(f"--- worker exited with status {worker.returncode} ---")
