#!/usr/bin/env python3
"""Times read_csv with categorical columns against pandas on a db-benchmark G1 file.

    python ../shared/bench/gen.py groupby --rows 1e7 --k 100 --nas 5 --out data
    python bench/categorical.py data/G1_1e7_1e2_5.parquet

The Parquet file is written once as CSV beside it. Both sides read that CSV with id1, id2
(K categories) and id3 (N/K categories) as categoricals: our side times the `execute` call
of read_csv and the export of its table to pandas, whose read blocks each carry dictionaries
of their own that are merged into one sorted dictionary per column; pandas' side times
`pd.read_csv(..., dtype=...)`. Each side runs once to warm up, then --runs times; the best
time counts. The answers are compared first, with pandas' answer read in one piece
(low_memory=False): read in pieces, pandas appends the categories that later pieces bring
after the earlier ones instead of sorting them all. The exit status is non-zero only for a
wrong answer.
"""
import argparse
import pathlib
import sys

import pandas as pd
import pandas.testing as pdt

sys.path[:0] = ["build/python", "velocane/python/tests", "velocane/python/tests/stubs"]
import velocane_ext as ext  # noqa: E402
from test_roundtrip import EXPORT, READ_CSV, csv_options  # noqa: E402
from frames import restore  # noqa: E402
from timing import best  # noqa: E402

CATEGORIES = {"id1": "category", "id2": "category", "id3": "category"}
OUTPUTS = ["!velocane.pyobj", "!velocane.metadata", "!vevo.chain"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("path")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    csv = pathlib.Path(args.path).with_suffix(".csv")
    if not csv.exists():
        pd.read_parquet(args.path).to_csv(csv, index=False)

    context = ext.VelocaneContext()

    def call(ir, types, values, outputs):
        inv = ext.FunctionInvocation()
        inv.ir, inv.input_types, inv.input_values, inv.output_types = ir, types, values, outputs
        return ext.execute(context, ext.VelocaneCompileOptions(), inv, None)

    def ours():
        [table] = call(READ_CSV.replace("PATH", str(csv)), ["!velocane.read_csv_options"],
                       [csv_options(ext, {"dtype": CATEGORIES})], ["!velocane.table"])
        frame, md, _ = call(EXPORT, ["!velocane.table", "!vevo.chain"], [table, None], OUTPUTS)
        return restore(frame, md)

    def theirs():
        return pd.read_csv(csv, dtype=CATEGORIES)

    try:
        pdt.assert_frame_equal(ours(), pd.read_csv(csv, dtype=CATEGORIES, low_memory=False))
    except AssertionError as e:
        print(f"WRONG ANSWER: {e}")
        return 1
    t_ours, t_pandas = best(ours, args.runs), best(theirs, args.runs)
    print(f"read_csv categorical: velocane {t_ours:.3f} s, pandas {t_pandas:.3f} s, "
          f"ratio {t_pandas / t_ours:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
