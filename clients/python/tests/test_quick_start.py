"""The README's quick start, run as written: the package installed the way
it says (pip, offline) and its example script against the test server."""

import os
import re
import shutil
import subprocess
import sys

from conftest import scaled


def readme_blocks(source_dir, language):
    with open(os.path.join(source_dir, "README.md")) as f:
        readme = f.read()
    quick_start = readme[readme.index("## Quick start"):]
    quick_start = quick_start[: quick_start.index("\n## ", 1)]
    return re.findall(rf"```{language}\n(.*?)```", quick_start, re.S)


def test_the_quick_start_runs_as_written(target, temp_dir):
    [install] = [line for block in readme_blocks(target.source_dir, "sh") for line in block.splitlines()
                 if "pip install" in line]
    assert install.split("#")[0].split()[-1] == "clients/python"
    # pip builds in the directory it is given: a copy, so the tree stays clean.
    copy = os.path.join(temp_dir, "client")
    shutil.copytree(os.path.join(target.source_dir, "clients/python"), copy)
    site = os.path.join(temp_dir, "site")
    subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "--no-index", "--no-build-isolation",
                    "--target", site, copy], check=True, capture_output=True, timeout=scaled(300))
    assert os.path.isfile(os.path.join(site, "ssh_shell_worker", "__init__.py"))

    [example] = readme_blocks(target.source_dir, "python")
    assert len(example.strip().splitlines()) <= 20
    script = os.path.join(temp_dir, "quick_start.py")
    with open(script, "w") as f:
        f.write(example)
    work = os.path.join(temp_dir, "work")
    os.mkdir(work)
    env = dict(os.environ, PYTHONPATH=site, SSH_HOST=target.host, SSH_PORT=str(target.port), SSH_USER=target.user,
               SSH_PASSWORD=target.password, PATH=os.path.dirname(target.worker) + os.pathsep + os.environ["PATH"])
    run = subprocess.run([sys.executable, script], cwd=work, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                         timeout=scaled(120))
    assert run.returncode == 0 and run.stderr == b"", run.stderr
    uname = subprocess.run(["uname", "-a"], check=True, capture_output=True).stdout
    assert run.stdout == uname  # the server is this machine
    with open(os.path.join(work, "known_hosts")) as f:
        assert f.read().startswith(f"[127.0.0.1]:{target.port} ")
