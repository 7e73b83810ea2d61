#!/usr/bin/env python3
"""Times merges of db-benchmark join tables through `execute` against pandas' merge on the
same frames, in one process.

    python ../shared/bench/gen.py join --rows 1e7 --out DIR
    PYTHONPATH=build/python:velocane/python/tests/stubs python bench/join.py DIR

Each question runs as the merge program with default options (the own join where it
applies) and as `left.merge(right, on=..., how=...)`; both best of 3. Our time is one
`execute` call, which imports both frames and exports the result to pandas. Every result
is checked equal to pandas (rows in pandas' order); the exit status is non-zero only on a
wrong result.
"""
import glob
import os
import sys

import pandas as pd
import pandas.testing as tm
import pyarrow.parquet as pq

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "velocane", "python", "tests"))
import velocane_ext as ext  # noqa: E402
from timing import best_of_3, report  # noqa: E402
from test_merge import merge  # noqa: E402

# name: (right table, key, how)
QUESTIONS = {
    "q1 small inner id1": ("small", "id1", "inner"),
    "q2 medium inner id2": ("medium", "id2", "inner"),
    "q3 medium left id2": ("medium", "id2", "left"),
    "q4 medium inner id5": ("medium", "id5", "inner"),
    "q5 big inner id3": ("big", "id3", "inner"),
}


def tables(directory):
    """The left frame and the right frames by size name, read with pandas."""
    files = glob.glob(os.path.join(directory, "J1_*.parquet"))
    left = [f for f in files if "_NA_" in os.path.basename(f)]
    if len(left) != 1 or len(files) != 4:
        sys.exit(f"{directory}: expected one left and three right J1_ tables")
    right = sorted((pq.ParquetFile(f).metadata.num_rows, f) for f in files if f not in left)
    return pd.read_parquet(left[0]), {name: pd.read_parquet(f) for name, (_, f) in
                                      zip(("small", "medium", "big"), right)}


def main(directory):
    left, rights = tables(directory)
    print(f"{'question':<22}{'velocane s':>12}{'pandas s':>12}{'ratio':>8}")
    wrong = 0
    for name, (right, key, how) in QUESTIONS.items():
        ours, got = best_of_3(lambda: merge(ext, left, rights[right], how, on=[key]))
        theirs, want = best_of_3(lambda: left.merge(rights[right], on=key, how=how))
        wrong += not report(name, 22, ours, theirs, lambda: tm.assert_frame_equal(got, want))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
