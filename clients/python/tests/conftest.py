"""What the tests share: the connection details the test runner passes in
the environment (tests/e2e/python_client_test.cpp starts the sshd and sets
up the account), private temporary directories, and a shell at a known
prompt."""

import os
import shutil
import sys
import tempfile
from dataclasses import dataclass, field

import pytest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from ssh_shell_worker import SHELL_PROMPT, Worker  # noqa: E402

# The prompt the `shell` fixture sets: its echo reads "$((6*7))", so only the
# prompt itself shows "42".
PS1 = "PS1='[py-$((6*7))]\\$ '"
PROMPT = rb"\[py-42\][$#] $"
# Any shell prompt (the account's own, before PS1 is set).
ANY_PROMPT = SHELL_PROMPT


def scaled(seconds: float) -> float:
    """A bound that only catches a hang, stretched where the worker runs slower."""
    return seconds * float(os.environ.get("SSW_TEST_TIME_SCALE", "1"))


@dataclass
class Target:
    worker: str
    wrong_pin_worker: str
    source_dir: str
    host: str
    port: int
    user: str
    password: str = field(repr=False)  # never in a failure report
    sanitized: bool

    def connect(self, worker, known_hosts: str, **changes) -> str:
        members = dict(known_hosts=known_hosts, hostname=self.host, port=self.port, username=self.user,
                       password=self.password, timeout=scaled(30))
        members.update(changes)
        return worker.connect(**members)


@pytest.fixture(scope="session")
def target() -> Target:
    if "SSW_TEST_PORT" not in os.environ:
        pytest.skip("run by tests/e2e/python_client_test.cpp, which starts the server")
    with open(os.environ["SSW_TEST_PASSWORD_FILE"]) as f:
        password = f.read()
    return Target(worker=os.environ["SSW_TEST_WORKER"], wrong_pin_worker=os.environ["SSW_TEST_WRONG_PIN_WORKER"],
                  source_dir=os.environ["SSW_TEST_SOURCE_DIR"], host="127.0.0.1", port=int(os.environ["SSW_TEST_PORT"]),
                  user=os.environ["SSW_TEST_USER"], password=password,
                  sanitized=os.environ.get("SSW_TEST_SANITIZED") == "1")


@pytest.fixture
def temp_dir():
    """A private directory, removed with everything in it (pytest's own
    tmp_path keeps the last runs' directories)."""
    path = tempfile.mkdtemp(prefix="ssw-python-")
    yield path
    shutil.rmtree(path, ignore_errors=True)


def open_shell(worker, target: Target, known_hosts: str, **shell) -> None:
    """Connects, opens a shell and sets the prompt to PROMPT, with everything
    before it read."""
    target.connect(worker, known_hosts)
    worker.invoke_shell(**shell)
    worker.read_until(ANY_PROMPT, scaled(60))
    worker.run(PS1, PROMPT, scaled(60))


@pytest.fixture
def shell(target, temp_dir):
    with Worker(target.worker) as worker:
        open_shell(worker, target, os.path.join(temp_dir, "known_hosts"), term="vt100", width=200, height=50)
        yield worker
