"""Finding the worker binary."""

import os
import shutil
from typing import Optional

NAME = "ssh-shell-worker"


def worker_path(path: Optional[str] = None) -> str:
    """`path` if given; else ssh-shell-worker on PATH; else, for a package
    used from its source tree, the worker built in that tree's build/."""
    if path is not None:
        return os.fspath(path)
    found = shutil.which(NAME)
    if found:
        return found
    tree = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    built = os.path.join(os.path.dirname(tree), "build", NAME)
    if os.access(built, os.X_OK):
        return built
    raise FileNotFoundError(f"{NAME} is neither on PATH nor built in {os.path.dirname(built)}; "
                            "give its path to Worker(path=...)")
