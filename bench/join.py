#!/usr/bin/env python3
"""Times merges of the db-benchmark join tables through `execute` against pandas' merge on the
same frames, in one process.

    python ../shared/bench/gen.py join --rows 1e7 --out DIR
    PYTHONPATH=build/python:velocane/python/tests/stubs python bench/join.py DIR [q1,q3,...]

The four tables are read once with pandas and each imported once into a table handle; that is
not timed. Each question runs as the merge program on the two handles with default options
(the own join where it applies) to a native table ("native"), then that table's export to
pandas ("export"; the test helper's relabelling of the exported frame is not timed), and as
`left.merge(right, on=..., how=...)` in pandas; all best of 3. Every result is checked equal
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
from frames import restore  # noqa: E402
from program import Program, table_of  # noqa: E402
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


def tables(directory, sizes=("small", "medium", "big")):
    """The left frame and the right frames of `sizes` by size name, read with pandas."""
    files = glob.glob(os.path.join(directory, "J1_*.parquet"))
    left = [f for f in files if "_NA_" in os.path.basename(f)]
    if len(left) != 1 or len(files) != 4:
        sys.exit(f"{directory}: expected one left and three right J1_ tables")
    right = sorted((pq.ParquetFile(f).metadata.num_rows, f) for f in files if f not in left)
    return pd.read_parquet(left[0]), {name: pd.read_parquet(f) for name, (_, f) in
                                      zip(("small", "medium", "big"), right) if name in sizes}


def export_invocation(table):
    """The export of a table handle to pandas (frame, metadata)."""
    p = Program(ext)
    return p.invocation(p.table(table))


def merge_invocation(left, right, how, key):
    """The merge of two table handles on `key`, to a native table."""
    p = Program(ext)
    lt, rt = p.table(left), p.table(right)
    g = p._ssa("how")
    p.lines.append(f'{g} = "lumo.get_string"() {{value = "{how}"}} : () -> !vevo.string')
    operands = [(lt, "!velocane.table"), (rt, "!velocane.table"), (g, "!vevo.string"),
                p.names([key]), p.names([]), p.names([]), optional_string(p, "_x"), optional_string(p, "_y")]
    return p.table_invocation(p.op("join", operands, "leftIndex = false, rightIndex = false"))


def main(directory, only=""):
    """Runs every question, or those named in `only` (comma-separated, e.g. "q1,q5"): fewer
    questions load fewer right tables, which keeps a loaded machine's memory free."""
    questions = {name: q for name, q in QUESTIONS.items() if not only or name.split()[0] in only.split(",")}
    context, options = ext.VelocaneContext(), ext.VelocaneCompileOptions()
    left, rights = tables(directory, {right for right, _, _ in questions.values()})
    left_table = table_of(ext, context, options, left)
    right_tables = {name: table_of(ext, context, options, df) for name, df in rights.items()}
    print(f"{len(left)} left rows; right rows: " + ", ".join(f"{k} {len(v)}" for k, v in rights.items()))
    print(f"{'question':<22}{'native s':>12}{'export s':>12}{'pandas s':>12}{'ratio':>8}")
    wrong = 0
    for name, (right, key, how) in questions.items():
        inv = merge_invocation(left_table, right_tables[right], how, key)
        ours, native = best_of_3(lambda: ext.execute(context, options, inv, None))
        export = export_invocation(native[0])
        out, exported = best_of_3(lambda: ext.execute(context, options, export, None))
        got = restore(*exported[:2])
        theirs, want = best_of_3(lambda: left.merge(rights[right], on=key, how=how))
        try:
            tm.assert_frame_equal(got, want)
        except AssertionError as error:
            wrong += 1
            print(f"{name}: wrong result: {error}")
        print(f"{name:<22}{ours:>12.3f}{out:>12.3f}{theirs:>12.3f}{theirs / ours:>8.2f}", flush=True)
        del native, exported, got, want
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
