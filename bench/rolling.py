#!/usr/bin/env python3
"""Times rolling-window aggregation against pandas on a db-benchmark G1 file.

    python ../shared/bench/gen.py groupby --rows 1e7 --k 100 --nas 5 --out data
    python bench/rolling.py data/G1_1e7_1e2_5.parquet

Cases: rolling(100).mean() and rolling(100).sum() of the float64 column v3 (NaN where the
file has nulls). The column is read once with pandas and imported once into a table; our
side times the `execute` call of "velocane.rolling_aggregate" and the export of its result
to a pandas series, pandas' side the same rolling call on the same series. Each side runs once to
warm up, then --runs times; the best time counts. Every answer is compared with pandas'
first (rtol 1e-9); the exit status is non-zero only for a wrong answer.
"""
import argparse
import sys

import pandas as pd
import pandas.testing as pdt

sys.path[:0] = ["build/python", "velocane/python/tests", "velocane/python/tests/stubs"]
import velocane_ext as ext  # noqa: E402
from program import Program, table_of  # noqa: E402
from timing import best  # noqa: E402

WINDOW = 100
CASES = ["mean", "sum"]


def rolling_invocation(table, name):
    """The invocation of rolling(WINDOW).<name>() on the imported table, exported to pandas."""
    p = Program(ext)
    t = p.table(table)
    window, min_periods = p.i64(WINDOW), p.i64(-1)
    s = p._ssa("s")
    p.lines.append(f'{s} = "lumo.get_string"() {{value = "{name}"}} : () -> !vevo.string')
    funcs, funcs_type = p.vector_or_scalar("str", s, "!vevo.string")
    result = p.op("rolling_aggregate", [(t, "!velocane.table"), (window, "i64"), (min_periods, "i64"),
                                        (funcs, funcs_type)])
    return p.invocation(result)


def to_series(frame, md):
    """The exported frame's one data column as a series, relabelled without a copy (the
    tests' `restore` copies the frame, which is no part of the export)."""
    series = frame.iloc[:, 0]
    series.name = md.column_names[0]
    [entry] = md.additional_index_metadata.indexes
    series.index = pd.RangeIndex(entry.range.start, entry.range.stop, entry.range.step, name=entry.name)
    return series


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("path")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    context = ext.VelocaneContext()
    options = ext.VelocaneCompileOptions()

    df = pd.read_parquet(args.path, columns=["v3"])
    table = table_of(ext, context, options, df)
    series = df["v3"]

    wrong = 0
    print(f"{len(df)} rows, {int(series.isna().sum())} NaN in v3, window {WINDOW}")
    for name in CASES:
        call = rolling_invocation(table, name)
        expected = getattr(series.rolling(WINDOW), name)()
        frame, md, _ = ext.execute(context, options, call, None)
        try:
            pdt.assert_series_equal(to_series(frame, md), expected, rtol=1e-9)
        except AssertionError as error:
            wrong += 1
            print(f"rolling({WINDOW}).{name}(): WRONG RESULT\n{error}")
            continue
        ours = best(lambda: to_series(*ext.execute(context, options, call, None)[:2]), args.runs)
        theirs = best(lambda: getattr(series.rolling(WINDOW), name)(), args.runs)
        print(f"rolling({WINDOW}).{name + '()':7} pandas {theirs:8.3f} s  velocane {ours:8.3f} s  "
              f"ratio {theirs / ours:6.2f}")
    sys.exit(1 if wrong else 0)


if __name__ == "__main__":
    main()
