#!/usr/bin/env python3
"""Times frame reductions (sum, mean, std, median, nunique, quantile, row-wise sum and mean)
on the value columns of a db-benchmark group-by file, against pandas on the same frame.

    PYTHONPATH=build/python:velocane/python/tests/stubs python bench/reductions.py G1_1e7_1e2_5.parquet

The answer is checked against pandas; each side is timed best of 3. Our time is one `execute`
call, which here also imports the input frame (the programs take the frame as their input).
"""
import os
import sys

import pandas as pd
import pandas.testing as tm

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "velocane", "python", "tests"))
import velocane_ext as ext  # noqa: E402
from timing import best_of_3  # noqa: E402
from programs import Program  # noqa: E402

QUESTIONS = {
    "sum": ("aggregate", "sum", 0), "mean": ("aggregate", "mean", 0), "std": ("aggregate", "std", 0),
    "median": ("aggregate", "median", 0), "nunique": ("aggregate", "nunique", 0),
    "sum axis=1": ("aggregate", "sum", 1), "mean axis=1": ("aggregate", "mean", 1),
    "quantile 0.9": ("quantile", 0.9, 0),
}


def pandas_answer(df, op, arg, axis):
    if op == "quantile":
        return df.quantile(arg)
    return df.agg(arg, axis=axis)


def program(df, op, arg, axis):
    p = Program(ext)
    t = p.frame(df)
    if op == "quantile":
        return p, p.op("quantile", t, p.scalar_list(arg), p.string("linear"))
    return p, p.op("aggregate", t, p.str_list(arg), p.aggregate_options(1), attrs={"axis": axis})


def main(path):
    df = pd.read_parquet(path, columns=["v1", "v2", "v3"])
    print(f"{path}: {len(df)} rows; v1, v2 and v3 as pandas reads them (nulls as NaN)")
    print(f"{'question':<14}{'velocane s':>12}{'pandas s':>12}{'ratio':>8}")
    for name, (op, arg, axis) in QUESTIONS.items():
        p, r = program(df, op, arg, axis)
        ours, got = best_of_3(lambda: p.run(r))
        theirs, want = best_of_3(lambda: pandas_answer(df, op, arg, axis))
        tm.assert_series_equal(got.iloc[:, 0], want, check_names=False, check_dtype=False,
                               check_index=axis != 1, rtol=1e-9)
        print(f"{name:<14}{ours:>12.3f}{theirs:>12.3f}{theirs / ours:>8.2f}")


if __name__ == "__main__":
    main(sys.argv[1])
