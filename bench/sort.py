#!/usr/bin/env python3
"""Times sort_values against pandas on a db-benchmark G1 file.

    python ../shared/bench/gen.py groupby --rows 1e7 --k 100 --nas 5 --out data
    python bench/sort.py data/G1_1e7_1e2_5.parquet

Cases: sort_values("v3") (float with NaN when the file has nulls) and
sort_values(["id4", "v3"]). The frame is read once with pandas and imported once into a
table; our side times the `execute` call of the sort and the export of its result to
pandas, pandas' side `sort_values(kind="stable")` on the same frame. Each side runs once to
warm up, then --runs times; the best time counts. Every answer is compared with pandas'
(values and index) first; the exit status is non-zero only for a wrong answer.
"""
import argparse
import sys

import pandas as pd
import pandas.testing as pdt

sys.path[:0] = ["build/python", "velocane/python/tests", "velocane/python/tests/stubs"]
import velocane_ext as ext  # noqa: E402
from frames import restore  # noqa: E402
from program import Program, table_of  # noqa: E402
from timing import best  # noqa: E402

CASES = [(["v3"], [True]), (["id4", "v3"], [True, True])]


def sort_invocation(table, by, ascending):
    """The invocation of sort_values on the imported table, its result exported to pandas."""
    p = Program(ext)
    attrs = "ignore_index = false, is_series = false, na_pos = true, stable = true"
    t = p.table(table)
    result = p.op("sort_values", [(t, "!velocane.table"), p.names(by), p.flags(ascending)], attrs)
    return p.invocation(result)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("path")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    context = ext.VelocaneContext()
    options = ext.VelocaneCompileOptions()

    df = pd.read_parquet(args.path)
    table = table_of(ext, context, options, df)

    wrong = 0
    print(f"{len(df)} rows, {int(df['v3'].isna().sum())} NaN in v3")
    for by, ascending in CASES:
        sort = sort_invocation(table, by, ascending)
        expected = df.sort_values(by, ascending=ascending, kind="stable")
        frame, md, _ = ext.execute(context, options, sort, None)
        try:
            pdt.assert_frame_equal(restore(frame, md), expected)
        except AssertionError as error:
            wrong += 1
            print(f"sort_values({by}): WRONG RESULT\n{error}")
            continue
        ours = best(lambda: restore(*ext.execute(context, options, sort, None)[:2]), args.runs)
        theirs = best(lambda: df.sort_values(by, ascending=ascending, kind="stable"), args.runs)
        print(f"sort_values({by!s:15}) pandas {theirs:8.3f} s  velocane {ours:8.3f} s  ratio {theirs / ours:6.2f}")
    sys.exit(1 if wrong else 0)


if __name__ == "__main__":
    main()
