"""A call that waits for pool tasks lets go of the interpreter's lock meanwhile: a pool worker
that needs the lock (a Python function run by pyarrow on the pool, the release of a buffer that
Python owns) would otherwise never finish, and the call's own tasks, queued behind it, never run.
"""
import json
import os

import pytest

from conftest import run_child

TESTS = os.path.dirname(os.path.abspath(__file__))

# The pool has one worker; another thread has it run a Python function that sleeps without the
# lock and then needs it back. The main thread then calls `execute` (holding the lock) on rows
# enough for the operation to fan out over the pool.
HELD_WORKER = """
import json, sys, threading, time
sys.path.insert(0, {tests!r})
import numpy as np, pandas as pd, pyarrow as pa, pyarrow.acero as acero, pyarrow.compute as pc
import velocane_ext as ext
from program import Program
from test_merge import merge

pa.set_cpu_count(1)
started = threading.Event()

def hold(ctx, x):
    started.set()
    time.sleep(0.5)
    return x

pc.register_scalar_function(hold, "hold_worker", {{"summary": "", "description": ""}}, {{"x": pa.int64()}},
                            pa.int64())

def busy():
    acero.Declaration.from_sequence([
        acero.Declaration("table_source", acero.TableSourceNodeOptions(pa.table({{"x": [1]}}))),
        acero.Declaration("project", acero.ProjectNodeOptions([pc.Expression._call("hold_worker", [pc.field("x")])])),
    ]).to_table(use_threads=True)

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
expected = call()
thread = threading.Thread(target=busy)
thread.start()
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
