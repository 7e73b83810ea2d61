"""Running out of memory under an address-space limit (`ulimit -v`, as batch schedulers set
it): every engine's failure is a MemoryError, what it took is given back, and the process,
its table handles included, goes on working.

The child sets the limit a little above the address space it maps once its inputs are built
and every thread has started, so that each large step fails whatever the machine's speed
or load; it waits for nothing but its own calls."""
import json
import os
import textwrap

from conftest import run_child

TESTS = os.path.dirname(os.path.abspath(__file__))

CHILD = f"""
import json, os, resource, sys
sys.path.insert(0, {TESTS!r})
import numpy as np, pandas as pd, pandas.testing as pdt, pyarrow as pa, pyarrow.parquet as pq
import velocane_ext as ext
from programs import Program, optional_string, table_handle

PATH = os.environ["OOM_PARQUET"]
context = ext.VelocaneContext()


def program():
    return Program(ext, context)


def merge(left, right, on):
    p = program()
    lt, rt = p._input("!velocane.table", left), p._input("!velocane.table", right)
    return p.run(p.op("join", lt, rt, p.string("inner"), p.names([on]), p.names([]), p.names([]),
                      optional_string(p, "_x"), optional_string(p, "_y"),
                      attrs={{"leftIndex": False, "rightIndex": False}}), kind="!velocane.table")


def sort(table, by):
    p = program()
    t = p._input("!velocane.table", table)
    return p.run(p.op("sort_values", t, p.names([by]), p._tuple("i1", [p.i1(True)], "i1"),
                      attrs={{"ignore_index": False, "is_series": False, "na_pos": True, "stable": True}}),
                 kind="!velocane.table")


def group_sum(table, key, column):
    p = program()
    t = p._input("!velocane.table", table)
    sums = p._tuple("vector_or_scalar_of_str", [p._vector_or_scalar("str", [p.string("sum")], "!vevo.string",
                                                                     vector=False)],
                    "!velocane.vector_or_scalar_of_str")
    return p.run(p.op("groupby_agg", t, p.names([key]), sums, p.names([column]), p.names([]),
                      attrs={{"as_index": True, "dropna": True, "sort": True}}), kind="!velocane.table")


def read_parquet(path):
    p = program()
    return p.run(p.op("read_parquet", p.string(path), p.names([]), chained=False), kind="!velocane.table")


def export(table):
    p = program()
    return p.run(p._input("!velocane.table", table))


def outcome(fn):
    try:
        fn()
        return "ok"
    except BaseException as error:  # the class is the answer
        return f"{{type(error).__name__}}: {{error}}"


pa.set_cpu_count(2)
pa.set_io_thread_count(2)
small = pd.DataFrame({{"k": [1, 2, 2], "v": [0.5, 1.5, 2.5]}})
smallt = table_handle(ext, small)
rows = 1 << 24
frame = pd.DataFrame({{"k": np.arange(rows, dtype="int64")[::-1].copy() % 100, "v": np.arange(rows, dtype="int64")}})
distinct = pd.DataFrame({{"k": np.arange(rows, dtype="int64")[::-1].copy(), "v": np.ones(rows)}})
# One row group: reading it decodes one block larger than the room the limit leaves.
pq.write_table(pa.table({{"k": np.arange(rows, dtype="int64")}}), PATH, row_group_size=rows)
pq.write_table(pa.table({{"k": np.arange(1 << 20, dtype="int64")}}), PATH + ".warm", row_group_size=1 << 16)
big, many = table_handle(ext, frame), table_handle(ext, distinct)
# Every step once on inputs large enough to start every thread (a thread that cannot start is
# no memory failure) and to compile every program.
warm = table_handle(ext, distinct.head(1 << 20))
for step in (lambda: merge(warm, warm, "k"), lambda: sort(warm, "k"), lambda: group_sum(warm, "k", "v"),
             lambda: export(read_parquet(PATH + ".warm")), lambda: merge(smallt, smallt, "k")):
    step()
del warm


def limit_address_space():
    # 64 MiB more than the process maps now: less than any large step takes.
    mapped = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (mapped + (64 << 20), saved[1]))


saved = resource.getrlimit(resource.RLIMIT_AS)
steps = {{
    "merge of few keys": lambda: merge(big, big, "k"),
    "sort": lambda: sort(many, "k"),
    "group-by of many keys": lambda: group_sum(many, "k", "v"),
    "read_parquet": lambda: read_parquet(PATH),
    "export": lambda: export(big),
}}
got = {{}}
for name, step in steps.items():
    limit_address_space()
    got[name] = outcome(step)
    got[name + ", then"] = outcome(lambda: pdt.assert_frame_equal(export(merge(smallt, smallt, "k")).reset_index(drop=True),
                                                                  small.merge(small, on="k")))
resource.setrlimit(resource.RLIMIT_AS, saved)
got["the handles afterwards"] = outcome(lambda: pdt.assert_frame_equal(export(group_sum(big, "k", "v")),
                                                                       frame.groupby("k").agg({{"v": "sum"}})))
print(json.dumps(got))
"""


def test_out_of_memory_is_a_memory_error_and_the_process_goes_on(tmp_path):
    # Arrow's system allocator gives large blocks back when they are freed, so that what one
    # failed step took cannot serve the next.
    done = run_child(textwrap.dedent(CHILD),
                     env={"ARROW_DEFAULT_MEMORY_POOL": "system", "OOM_PARQUET": str(tmp_path / "big.parquet")})
    assert done.returncode == 0, f"child died ({done.returncode}): {done.stderr[-3000:]}"
    got = json.loads(done.stdout.strip().splitlines()[-1])
    for name, text in got.items():
        if name.endswith(", then") or name == "the handles afterwards":
            assert text == "ok", f"{name}: {text}"
        else:
            assert text.startswith("MemoryError: Unable to allocate "), f"{name}: {text}"
    # The export's arrays are numpy's, which words its own refusal.
    assert "for an array with shape (16777216,) and data type int64" in got["export"], got["export"]
