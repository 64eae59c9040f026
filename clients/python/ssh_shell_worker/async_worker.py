"""AsyncWorker: the same client on asyncio subprocesses, for many sessions
from one thread."""

import asyncio
import tempfile
from typing import Optional

from . import steps
from .errors import WorkerError, WorkerGone
from .locate import worker_path
from .protocol import encode_request, parse_answer, shown_request
from .worker import Trace

# The longest answer line: "recv" hands out at most 2 MiB, in Base64.
_LINE_LIMIT = 8 * 1024 * 1024
_EXIT_WAIT = 30.0


class AsyncWorker:
    """As Worker, with every method a coroutine. Start it with
    `async with AsyncWorker() as w:` (or `await AsyncWorker(...).start()`).
    Requests from several tasks to one AsyncWorker take turns."""

    def __init__(self, path: Optional[str] = None, trace: Optional[Trace] = None):
        self._path = worker_path(path)
        self._trace = trace
        self._state = steps.State()
        self._process: Optional[asyncio.subprocess.Process] = None
        self._stderr = None
        self._turn: Optional[asyncio.Lock] = None

    async def start(self) -> "AsyncWorker":
        self._turn = asyncio.Lock()  # made in the running loop (Python 3.9 binds it at creation)
        self._stderr = tempfile.TemporaryFile()
        self._process = await asyncio.create_subprocess_exec(
            self._path, stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE, stderr=self._stderr,
            limit=_LINE_LIMIT)
        return self

    @property
    def pid(self) -> int:
        return self._process.pid

    @property
    def returncode(self) -> Optional[int]:
        return self._process.returncode

    async def __aenter__(self) -> "AsyncWorker":
        return await self.start()

    async def __aexit__(self, exc_type, *_) -> None:
        if exc_type is None and self._process.returncode is None:
            await self.close()
        await self._reap()

    async def call(self, request: dict) -> dict:
        """As Worker.call."""
        line = encode_request(request)
        async with self._turn:
            if self._trace:
                self._trace(">", shown_request(request))
            try:
                self._process.stdin.write(line)
                await self._process.stdin.drain()
            except (BrokenPipeError, ConnectionResetError):
                pass  # a worker that has ended may still have left its answer
            answer = await self._process.stdout.readline()
            if not answer.endswith(b"\n"):
                raise await self._gone(answer)
            if self._trace:
                self._trace("<", answer.decode("utf-8", "replace").rstrip("\n"))
        return parse_answer(answer)

    async def _drive(self, generator):
        try:
            request = next(generator)
            while True:
                try:
                    answer = await self.call(request)
                except WorkerError as error:
                    request = generator.throw(error)
                else:
                    request = generator.send(answer)
        except StopIteration as done:
            return done.value

    async def _wait_exit(self) -> int:
        try:
            return await asyncio.wait_for(self._process.wait(), _EXIT_WAIT)
        except asyncio.TimeoutError:
            self._process.kill()
            return await self._process.wait()

    async def _gone(self, partial: bytes) -> WorkerGone:
        status = await self._wait_exit()
        rest = await self._process.stdout.read()
        self._stderr.seek(0)
        return WorkerGone(status, partial + rest + self._stderr.read())

    async def _reap(self) -> None:
        if not self._process.stdin.is_closing():
            self._process.stdin.close()
        await self._wait_exit()
        self._stderr.close()

    async def connect(self, known_hosts: str, hostname: str, port: int, username: str, password: str,
                      timeout: Optional[float] = None) -> str:
        return await self._drive(steps.connect(self._state, known_hosts, hostname, port, username, password,
                                               timeout))

    async def invoke_shell(self, term: Optional[str] = None, width: Optional[int] = None,
                           height: Optional[int] = None, env: Optional[dict] = None) -> None:
        await self._drive(steps.invoke_shell(self._state, term, width, height, env))

    async def keepalive(self, seconds: int, count: Optional[int] = None) -> None:
        await self._drive(steps.keepalive(self._state, seconds, count))

    async def settimeout(self, seconds: float) -> None:
        await self._drive(steps.settimeout(self._state, seconds))

    async def send(self, data: str = "") -> int:
        return await self._drive(steps.send(self._state, data))

    async def recv_ready(self) -> bool:
        return await self._drive(steps.recv_ready(self._state))

    async def recv(self, size: Optional[int] = None) -> bytes:
        return await self._drive(steps.recv(self._state, size))

    async def close(self) -> None:
        await self._drive(steps.close(self._state))
        await self._reap()

    async def send_all(self, text: str) -> int:
        return await self._drive(steps.send_all(self._state, text))

    async def read_until(self, pattern, timeout: float = 30.0) -> bytes:
        return await self._drive(steps.read_until(self._state, pattern, timeout))

    async def read_available(self) -> bytes:
        return await self._drive(steps.read_available(self._state))

    async def run(self, command: str, prompt, timeout: float = 30.0) -> bytes:
        return await self._drive(steps.run(self._state, command, prompt, timeout))
