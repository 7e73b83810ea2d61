#!/usr/bin/env python3
"""Times sort_values against pandas on db-benchmark G1 files.

    python bench/sort.py /work/data/G1_1e7_1e2_0.parquet /work/data/G1_1e7_1e2_5.parquet

Cases: s1 sort_values("v3") (float with NaN when the file has nulls) and s2
sort_values(["id4", "v3"]). Each frame is read once with pandas and imported once into a
table; our side times the `execute` call of the sort to a native table ("native", what the
Python layer keeps between calls; compare with the peers of ../shared/bench/peers.sh) and the
export of that table to pandas ("export", beside pyarrow's Table.to_pandas() of the same
rows); pandas' side `sort_values(kind="stable")` on the same frame. Each side runs once to
warm up, then --runs times; the best time counts. Every answer is compared with pandas'
(values and index) first; the exit status is non-zero only for a wrong answer.
"""
import argparse
import sys
import warnings

import pandas as pd
import pandas.testing as pdt
import pyarrow as pa

sys.path[:0] = ["build/python", "velocane/python/tests", "velocane/python/tests/stubs"]
import velocane_ext as ext  # noqa: E402
from frames import restore  # noqa: E402
from program import Program, table_of  # noqa: E402
from timing import best  # noqa: E402

CASES = [("s1", ["v3"], [True]), ("s2", ["id4", "v3"], [True, True])]
ATTRS = "ignore_index = false, is_series = false, na_pos = true, stable = true"


def native_invocation(table, by, ascending):
    """sort_values on the imported table, its result returned as a table handle."""
    p = Program(ext)
    t = p.table(table)
    result = p.op("sort_values", [(t, "!velocane.table"), p.names(by), p.flags(ascending)], ATTRS)
    return p.table_invocation(result)


def export_invocation(table):
    """The export of a table handle to pandas (frame, metadata)."""
    p = Program(ext)
    return p.invocation(p.table(table))


def run_file(path, runs, context, options):
    df = pd.read_parquet(path)
    table = table_of(ext, context, options, df)
    wrong = 0
    print(f"{path}: {len(df)} rows, {int(df['v3'].isna().sum())} NaN in v3")
    print(f"{'case':<22}{'native s':>10}{'export s':>10}{'pa export':>10}{'pandas s':>10}{'ratio':>8}")
    for name, by, ascending in CASES:
        sort = native_invocation(table, by, ascending)
        sorted_table = ext.execute(context, options, sort, None)[0]
        export = export_invocation(sorted_table)
        frame, md, _ = ext.execute(context, options, export, None)
        expected = df.sort_values(by, ascending=ascending, kind="stable")
        try:
            pdt.assert_frame_equal(restore(frame, md), expected)
        except AssertionError as error:
            wrong += 1
            print(f"{name} sort_values({by}): WRONG RESULT\n{error}")
            continue
        finally:
            del frame, md
        native = best(lambda: ext.execute(context, options, sort, None), runs)
        exported = best(lambda: ext.execute(context, options, export, None), runs)
        del export, sorted_table
        arrow_table = pa.Table.from_pandas(expected, preserve_index=False)
        del expected
        arrow_export = best(lambda: arrow_table.to_pandas(), runs)
        del arrow_table
        theirs = best(lambda: df.sort_values(by, ascending=ascending, kind="stable"), runs)
        label = f"{name} {','.join(by)}"
        print(f"{label:<22}{native:>10.3f}{exported:>10.3f}{arrow_export:>10.3f}{theirs:>10.3f}"
              f"{theirs / native:>8.2f}", flush=True)
    return wrong


def main():
    warnings.filterwarnings("ignore", "Mismatched null-like values")  # None and NaN in object columns
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("paths", nargs="+")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    context = ext.VelocaneContext()
    options = ext.VelocaneCompileOptions()
    wrong = sum(run_file(path, args.runs, context, options) for path in args.paths)
    sys.exit(1 if wrong else 0)


if __name__ == "__main__":
    main()
