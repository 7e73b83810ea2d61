import subprocess
import sys

import pytest


@pytest.fixture(scope="session")
def ext():
    import velocane_ext

    return velocane_ext


def run_child(code, env=None, timeout=None):
    """Runs `code` in a fresh interpreter (log thresholds are read once per process)."""
    import os

    child_env = dict(os.environ)
    child_env.update(env or {})
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=child_env,
                          timeout=timeout)
