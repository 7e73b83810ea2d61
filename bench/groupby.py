#!/usr/bin/env python3
"""Times the db-benchmark group-by questions through `execute` against pandas on the same
frame, in one process: per question the group-by to a native table, the export of that table
to pandas, and pandas' own group-by.

    PYTHONPATH=build/python:velocane/python/tests/stubs python bench/groupby.py \
        [--rows 1e7] [--k 100] [--nas 0] [--data DIR] [--questions q1,q2]

The data comes from `../shared/bench/gen.py groupby` (written into DIR once). The Parquet
file is read once with pandas and imported once into a table handle; what is timed on our
side is the group-by program on that handle to a table handle (native), and apart from it
the export of that handle to pandas (export). The group-by is timed as `peers.sh` times the
peers: one warm-up call, then the best of 3. Every call runs in one VelocaneContext, as a
session keeps one (a fresh context registers the dialects anew, about a millisecond). pandas
runs `df.groupby(keys).agg(...)` with its defaults (sort and dropna on); the ratio is pandas'
time over our native one.
Every result is checked equal to pandas; the exit status is non-zero only on a wrong result.
"""
import argparse
import os
import subprocess
import sys

import pandas as pd
import pandas.testing as tm

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "velocane", "python", "tests"))
import velocane_ext as ext  # noqa: E402
from frames import metadata_of, restore  # noqa: E402
from programs import Program, functions  # noqa: E402
from timing import best_of_3  # noqa: E402

# ../shared/bench beside the repository (or beside a worktree's parent).
SHARED = next((d for d in (os.path.join(HERE, "..", "..", "shared", "bench"),
                           os.path.join(HERE, "..", "..", "..", "shared", "bench")) if os.path.isdir(d)),
              os.path.join(HERE, "..", "..", "shared", "bench"))

# name: (keys, {column: function})
QUESTIONS = {
    "q1 sum v1 by id1": (["id1"], {"v1": "sum"}),
    "q2 sum v1 by id1:id2": (["id1", "id2"], {"v1": "sum"}),
    "q3 sum v1 mean v3 by id3": (["id3"], {"v1": "sum", "v3": "mean"}),
    "q4 mean v1:v3 by id4": (["id4"], {"v1": "mean", "v2": "mean", "v3": "mean"}),
    "q5 sum v1:v3 by id6": (["id6"], {"v1": "sum", "v2": "sum", "v3": "sum"}),
}

IMPORT = """module {
  func.func @main(%o: !velocane.pyobj, %m: !velocane.metadata) -> !velocane.table {
    %t = "velocane.from_pandas.frame.metadata"(%o, %m) : (!velocane.pyobj, !velocane.metadata) -> !velocane.table
    vevo.return %t : !velocane.table
  }
}
"""

EXPORT = """module {
  func.func @main(%t: !velocane.table, %c: !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain) {
    %f, %md, %c2 = "velocane.to_pandas.frame.metadata"(%t, %c) : (!velocane.table, !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain)
    vevo.return %f, %md, %c2 : !velocane.pyobj, !velocane.metadata, !vevo.chain
  }
}
"""


def count_text(value):
    return f"{value:.0e}".replace("+0", "").replace("+", "")


def data_file(args):
    name = f"G1_{count_text(args.rows)}_{count_text(args.k)}_{args.nas}.parquet"
    path = os.path.join(args.data, name)
    if not os.path.exists(path):
        subprocess.run([sys.executable, os.path.join(SHARED, "gen.py"), "groupby", "--rows", str(args.rows), "--k", str(args.k),
                        "--nas", str(args.nas), "--out", args.data], check=True)
    return path


CONTEXT = ext.VelocaneContext()


def import_table(df):
    inv = ext.FunctionInvocation()
    inv.ir = IMPORT
    inv.input_types = ["!velocane.pyobj", "!velocane.metadata"]
    inv.input_values = [df, metadata_of(ext, df)]
    inv.output_types = ["!velocane.table"]
    [table] = ext.execute(CONTEXT, ext.VelocaneCompileOptions(), inv, None)
    return table


def ours(table, keys, aggs):
    p = Program(ext, CONTEXT)
    t = p._input("!velocane.table", table)
    operands = [t, p.names(keys), functions(p, list(aggs.values())), p.names(list(aggs)), p.names([])]
    attrs = {"as_index": True, "dropna": True, "sort": True}
    return p.run(p.op("groupby_agg", *operands, attrs=attrs), kind="!velocane.table")


def export(table):
    inv = ext.FunctionInvocation()
    inv.ir = EXPORT
    inv.input_types = ["!velocane.table", "!vevo.chain"]
    inv.input_values = [table, None]
    inv.output_types = ["!velocane.pyobj", "!velocane.metadata", "!vevo.chain"]
    frame, metadata, _ = ext.execute(CONTEXT, ext.VelocaneCompileOptions(), inv, None)
    return restore(frame, metadata)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=lambda s: int(float(s)), default=10_000_000)
    parser.add_argument("--k", type=lambda s: int(float(s)), default=100)
    parser.add_argument("--nas", type=int, default=0)
    parser.add_argument("--data", default=os.path.join(SHARED, "data"))
    parser.add_argument("--questions", default="", help="comma-separated, e.g. q1,q4 (default: all)")
    args = parser.parse_args()
    df = pd.read_parquet(data_file(args))
    table = import_table(df)
    print(f"{'question':<28}{'native s':>10}{'export s':>10}{'pandas s':>10}{'ratio':>8}")
    wrong = 0
    for name, (keys, aggs) in QUESTIONS.items():
        if args.questions and name.split()[0] not in args.questions.split(","):
            continue
        ours(table, keys, aggs)  # one warm-up call, as the peers' timing has
        native_time, handle = best_of_3(lambda: ours(table, keys, aggs))
        export_time, got = best_of_3(lambda: export(handle))
        their_time, want = best_of_3(lambda: df.groupby(keys).agg(aggs))
        try:
            tm.assert_frame_equal(got, want, check_exact=False)
        except AssertionError as error:
            wrong += 1
            print(f"{name}: wrong result: {error}")
        print(f"{name:<28}{native_time:>10.4f}{export_time:>10.4f}{their_time:>10.3f}"
              f"{their_time / native_time:>8.2f}", flush=True)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
