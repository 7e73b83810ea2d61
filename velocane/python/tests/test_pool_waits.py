"""A call that waits for pool tasks lets go of the interpreter's lock meanwhile: a pool worker
that needs the lock (a Python function run by pyarrow on the pool, the release of a buffer that
Python owns) would otherwise never finish, and the call's own tasks, queued behind it, never run.
Nor does a call wait for tasks of its own that the pool has not started: it runs those itself.
"""
import json
import os

import pytest

from conftest import run_child

TESTS = os.path.dirname(os.path.abspath(__file__))

# The calls under test: a sort and the two joins on rows enough for them to fan out over the pool.
CALLS = """
import json, sys, threading
sys.path.insert(0, {tests!r})
import numpy as np, pandas as pd, pyarrow as pa, pyarrow.acero as acero, pyarrow.compute as pc
import velocane_ext as ext
from program import Program
from test_merge import merge

n = 100_000
frame = pd.DataFrame({{"k": np.arange(n)[::-1] % 977, "f": np.arange(n, dtype=float)[::-1]}})

def sort():
    p = Program(ext)
    t = p.frame(frame)
    return p.run(p.op("sort_values", [(t, "!velocane.table"), p.names(["f"]), p.flags([True])],
                      "ignore_index = false, is_series = false, na_pos = true, stable = false"))

def join(algo):
    return lambda: merge(ext, frame, frame.iloc[:977], on=["k"], flags=f"-Bzuna,join.algo={{algo}}")

call = {{"sort": sort, "join_zuna": join("zuna"), "join_arrow": join("arrow")}}[{operation!r}]

# Has pyarrow run the Python function `fn` on one pool worker, from another thread.
def run_on_pool(name, fn):
    pc.register_scalar_function(lambda ctx, x: fn(x), name, {{"summary": "", "description": ""}},
                                {{"x": pa.int64()}}, pa.int64())
    plan = acero.Declaration.from_sequence([
        acero.Declaration("table_source", acero.TableSourceNodeOptions(pa.table({{"x": [1]}}))),
        acero.Declaration("project", acero.ProjectNodeOptions([pc.Expression._call(name, [pc.field("x")])])),
    ])
    thread = threading.Thread(target=lambda: plan.to_table(use_threads=True))
    thread.start()
    return thread

pa.set_cpu_count(1)
expected = call()
"""

# The pool's one worker runs a Python function that sleeps without the lock and then needs it
# back; the main thread then calls `execute`, holding the lock.
HELD_WORKER = CALLS + """
import time
started = threading.Event()

def hold(x):
    started.set()
    time.sleep(0.5)
    return x

thread = run_on_pool("hold_worker", hold)
started.wait()
got = call()
thread.join()
print(json.dumps({{"same": got.equals(expected), "rows": len(got)}}))
"""


@pytest.mark.parametrize("operation", ["sort", "join_zuna", "join_arrow"])
def test_waits_for_the_pool_without_holding_the_interpreter_lock(operation):
    out = run_child(HELD_WORKER.format(tests=TESTS, operation=operation), timeout=120)
    assert out.returncode == 0, out.stderr
    assert json.loads(out.stdout.strip().splitlines()[-1])["same"]


# The pool's one worker is held by a Python function until the call has returned: the call's
# own tasks, queued behind it, are never started by the pool, so the call runs them itself.
# The limit of the hold only ends the child where the call waits for the worker instead.
BUSY_POOL = CALLS + """
started, returned = threading.Event(), threading.Event()
released = []

def hold(x):
    started.set()
    released.append(returned.wait(60))
    return x

thread = run_on_pool("hold_pool", hold)
started.wait()
got = call()
returned.set()
thread.join()
print(json.dumps({{"same": got.equals(expected), "released": released}}))
"""


@pytest.mark.parametrize("operation", ["sort", "join_zuna"])
def test_finishes_while_the_pool_is_busy_elsewhere(operation):
    out = run_child(BUSY_POOL.format(tests=TESTS, operation=operation), timeout=120)
    assert out.returncode == 0, out.stderr
    result = json.loads(out.stdout.strip().splitlines()[-1])
    assert result == {"same": True, "released": [True]}
