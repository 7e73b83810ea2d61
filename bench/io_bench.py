#!/usr/bin/env python3
"""Times the Parquet reader and the NumPy export against pandas on a db-benchmark G1 file.

    python bench/io_bench.py data/G1_1e7_1e2_0.parquet

read:     pd.read_parquet(path)  vs  execute(read_parquet + to_pandas export), and the read alone
to_numpy: df[NUMERIC].to_numpy() vs  execute(to_numpy) on a table imported beforehand
Each side runs once to warm up, then --runs times; the best time counts. The answers are
compared with pandas' before timing.
"""
import argparse
import sys

import numpy as np
import pandas as pd
import pandas.testing as pdt

sys.path[:0] = ["build/python", "velocane/python/tests", "velocane/python/tests/stubs"]
import velocane_ext as ext  # noqa: E402
from frames import metadata_of, restore  # noqa: E402
from timing import best  # noqa: E402

NUMERIC = ["id4", "id5", "id6", "v1", "v2", "v3"]

READ_TABLE = """module {
  func.func @main() -> !velocane.table {
    %p = "lumo.get_string"() {value = "PATH"} : () -> !vevo.string
    %cols = "velocane.make_tuple.column_name"() : () -> tuple<>
    %t = "velocane.read_parquet"(%p, %cols) : (!vevo.string, tuple<>) -> !velocane.table
    vevo.return %t : !velocane.table
  }
}
"""
READ = """module {
  func.func @main() -> (!velocane.pyobj, !velocane.metadata, !vevo.chain) {
    %p = "lumo.get_string"() {value = "PATH"} : () -> !vevo.string
    %cols = "velocane.make_tuple.column_name"() : () -> tuple<>
    %t = "velocane.read_parquet"(%p, %cols) : (!vevo.string, tuple<>) -> !velocane.table
    %c = "vevo.new.chain"() : () -> !vevo.chain
    %f, %md, %c2 = "velocane.to_pandas.frame.metadata"(%t, %c) : (!velocane.table, !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain)
    vevo.return %f, %md, %c2 : !velocane.pyobj, !velocane.metadata, !vevo.chain
  }
}
"""
IMPORT = """module {
  func.func @main(%o: !velocane.pyobj, %m: !velocane.metadata) -> !velocane.table {
    %t = "velocane.from_pandas.frame.metadata"(%o, %m) : (!velocane.pyobj, !velocane.metadata) -> !velocane.table
    vevo.return %t : !velocane.table
  }
}
"""
TO_NUMPY = """module {
  func.func @main(%t: !velocane.table, %c: !vevo.chain) -> (!velocane.pyobj, !vevo.chain) {
    %r:2 = "velocane.to_numpy"(%t, %c) : (!velocane.table, !vevo.chain) -> (!velocane.pyobj, !vevo.chain)
    vevo.return %r#0, %r#1 : !velocane.pyobj, !vevo.chain
  }
}
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("path")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    context = ext.VelocaneContext()

    def run(ir, types, values, outs):
        inv = ext.FunctionInvocation()
        inv.ir, inv.input_types, inv.input_values, inv.output_types = ir, types, values, outs
        return ext.execute(context, ext.VelocaneCompileOptions(), inv, None)

    read_ir = READ.replace("PATH", args.path)
    outs = ["!velocane.pyobj", "!velocane.metadata", "!vevo.chain"]
    df = pd.read_parquet(args.path)
    frame, md, _ = run(read_ir, [], [], outs)
    pdt.assert_frame_equal(restore(frame, md), df)
    ours = best(lambda: run(read_ir, [], [], outs), args.runs)
    theirs = best(lambda: pd.read_parquet(args.path), args.runs)
    print(f"read      pandas {theirs:8.3f} s  velocane {ours:8.3f} s  ratio {theirs / ours:6.2f}")
    table_only = best(lambda: run(READ_TABLE.replace("PATH", args.path), [], [], ["!velocane.table"]), args.runs)
    print(f"read without the export to pandas: velocane {table_only:8.3f} s")

    numeric = df[NUMERIC]
    [table] = run(IMPORT, ["!velocane.pyobj", "!velocane.metadata"], [numeric, metadata_of(ext, numeric)],
                  ["!velocane.table"])
    got, _ = run(TO_NUMPY, ["!velocane.table", "!vevo.chain"], [table, None], ["!velocane.pyobj", "!vevo.chain"])
    np.testing.assert_array_equal(got, numeric.to_numpy())
    ours = best(lambda: run(TO_NUMPY, ["!velocane.table", "!vevo.chain"], [table, None],
                            ["!velocane.pyobj", "!vevo.chain"]), args.runs)
    theirs = best(lambda: numeric.to_numpy(), args.runs)
    print(f"to_numpy  pandas {theirs:8.3f} s  velocane {ours:8.3f} s  ratio {theirs / ours:6.2f}")


if __name__ == "__main__":
    main()
