#!/usr/bin/env python3
"""Times merges of the db-benchmark join tables through `execute` against pandas' merge on the
same frames, in one process.

    python ../shared/bench/gen.py join --rows 1e7 --out DIR
    PYTHONPATH=build/python:velocane/python/tests/stubs python bench/join.py DIR

The four tables are read once with pandas and each imported once into a table handle; that is
not timed. Each question runs as the merge program on the two handles with default options
(the own join where it applies), its result exported to pandas (timed; the test helper's
relabelling of the exported frame is not), and as
`left.merge(right, on=..., how=...)` in pandas; both best of 3. Every result is checked equal
to pandas (rows in pandas' order); the exit status is non-zero only on a wrong result.
"""
import glob
import os
import sys

import pandas as pd
import pandas.testing as tm
import pyarrow.parquet as pq

sys.path[:0] = [os.path.join(os.path.dirname(__file__), "..", "velocane", "python", "tests")]
import velocane_ext as ext  # noqa: E402
from frames import metadata_of, placeholders, restore  # noqa: E402
from program import Program  # noqa: E402
from test_merge import optional_string  # noqa: E402
from timing import best_of_3  # noqa: E402

# name: (right table, key, how)
QUESTIONS = {
    "q1 small inner id1": ("small", "id1", "inner"),
    "q2 medium inner id2": ("medium", "id2", "inner"),
    "q3 medium left id2": ("medium", "id2", "left"),
    "q4 medium inner id5": ("medium", "id5", "inner"),
    "q5 big inner id3": ("big", "id3", "inner"),
}
IMPORT = """module {
  func.func @main(%o: !velocane.pyobj, %m: !velocane.metadata) -> !velocane.table {
    %t = "velocane.from_pandas.frame.metadata"(%o, %m) : (!velocane.pyobj, !velocane.metadata) -> !velocane.table
    vevo.return %t : !velocane.table
  }
}
"""
OUTPUTS = ["!velocane.pyobj", "!velocane.metadata", "!vevo.chain"]


def tables(directory):
    """The left frame and the right frames by size name, read with pandas."""
    files = glob.glob(os.path.join(directory, "J1_*.parquet"))
    left = [f for f in files if "_NA_" in os.path.basename(f)]
    if len(left) != 1 or len(files) != 4:
        sys.exit(f"{directory}: expected one left and three right J1_ tables")
    right = sorted((pq.ParquetFile(f).metadata.num_rows, f) for f in files if f not in left)
    return pd.read_parquet(left[0]), {name: pd.read_parquet(f) for name, (_, f) in
                                      zip(("small", "medium", "big"), right)}


def handle(context, options, df):
    """`df` imported once into a table."""
    inv = ext.FunctionInvocation()
    inv.ir, inv.input_types = IMPORT, ["!velocane.pyobj", "!velocane.metadata"]
    inv.input_values, inv.output_types = [placeholders(df), metadata_of(ext, df)], ["!velocane.table"]
    [table] = ext.execute(context, options, inv, None)
    return table


def merge_invocation(left, right, how, key):
    """The merge of two table handles on `key`, its result exported to pandas."""
    p = Program(ext)
    p.params += [("%lt", "!velocane.table", left), ("%rt", "!velocane.table", right)]
    g = p._ssa("how")
    p.lines.append(f'{g} = "lumo.get_string"() {{value = "{how}"}} : () -> !vevo.string')
    operands = [("%lt", "!velocane.table"), ("%rt", "!velocane.table"), (g, "!vevo.string"),
                p.names([key]), p.names([]), p.names([]), optional_string(p, "_x"), optional_string(p, "_y")]
    result = p.op("join", operands, "leftIndex = false, rightIndex = false")
    p.lines.append(f'%f, %md, %cr = "velocane.to_pandas.frame.metadata"({result}, {p.chain}) : (!velocane.table, !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain)')
    p.lines.append("vevo.return %f, %md, %cr : !velocane.pyobj, !velocane.metadata, !vevo.chain")
    args = ", ".join(f"{n}: {t}" for n, t, _ in p.params) + ", %c: !vevo.chain"
    inv = ext.FunctionInvocation()
    inv.ir = ("module {\n  func.func @main(" + args + ") -> (" + ", ".join(OUTPUTS) + ") {\n    "
              + "\n    ".join(p.lines) + "\n  }\n}\n")
    inv.input_types = [t for _, t, _ in p.params] + ["!vevo.chain"]
    inv.input_values = [v for _, _, v in p.params] + [None]
    inv.output_types = OUTPUTS
    return inv


def main(directory):
    context, options = ext.VelocaneContext(), ext.VelocaneCompileOptions()
    left, rights = tables(directory)
    left_table = handle(context, options, left)
    right_tables = {name: handle(context, options, df) for name, df in rights.items()}
    print(f"{len(left)} left rows; right rows: " + ", ".join(f"{k} {len(v)}" for k, v in rights.items()))
    print(f"{'question':<22}{'velocane s':>12}{'pandas s':>12}{'ratio':>8}")
    wrong = 0
    for name, (right, key, how) in QUESTIONS.items():
        inv = merge_invocation(left_table, right_tables[right], how, key)
        ours, exported = best_of_3(lambda: ext.execute(context, options, inv, None))
        got = restore(*exported[:2])
        theirs, want = best_of_3(lambda: left.merge(rights[right], on=key, how=how))
        try:
            tm.assert_frame_equal(got, want)
        except AssertionError as error:
            wrong += 1
            print(f"{name}: wrong result: {error}")
        print(f"{name:<22}{ours:>12.3f}{theirs:>12.3f}{theirs / ours:>8.2f}", flush=True)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
