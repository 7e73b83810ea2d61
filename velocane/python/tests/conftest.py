import os
import subprocess
import sys

import pytest


def pytest_collection_modifyitems(config, items):
    """With VELOCANE_TEST_SHARD=k/n, keeps the k-th of every n tests: one of the n processes that
    run the suite side by side (scripts/test.sh)."""
    shard = os.environ.get("VELOCANE_TEST_SHARD")
    if not shard:
        return
    k, n = (int(part) for part in shard.split("/"))
    kept = [item for i, item in enumerate(items) if i % n == k]
    config.hook.pytest_deselected(items=[item for i, item in enumerate(items) if i % n != k])
    items[:] = kept


@pytest.fixture(scope="session")
def ext():
    import velocane_ext

    return velocane_ext


@pytest.fixture(scope="module")
def run(ext):
    """Runs IR text through `execute` on one context per test module."""
    context = ext.VelocaneContext()

    def run(ir, input_types=(), input_values=(), output_types=()):
        inv = ext.FunctionInvocation()
        inv.ir = ir
        inv.input_types = list(input_types)
        inv.input_values = list(input_values)
        inv.output_types = list(output_types)
        return ext.execute(context, ext.VelocaneCompileOptions(), inv, None)

    return run


@pytest.fixture(params=[1, 2, 4, 8])
def capacity(request):
    """Arrow's CPU pool pinned to 1, 2, 4 and 8 threads, where slice geometry matters."""
    import pyarrow as pa
    saved = pa.cpu_count()
    pa.set_cpu_count(request.param)
    yield request.param
    pa.set_cpu_count(saved)


def run_child(code, env=None, timeout=600):
    """Runs `code` in a fresh interpreter (log thresholds are read once per process). The time
    limit only ends a hang: children take seconds."""
    child_env = dict(os.environ)
    child_env.update(env or {})
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=child_env,
                          timeout=timeout)
