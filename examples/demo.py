"""A tour of velocane_ext: small programs run through `execute` on the table backend "zuna".

A program is the MLIR text of a module whose function `main` is run; its inputs and results
cross the Python boundary declared by their IR type strings. Tables stay native between calls:
Python holds them only as opaque handles.
"""
import os
import tempfile

import pandas as pd
import pyarrow as pa

import velocane_ext as v

# A pandas frame in as a table: the frame and the metadata that labels its columns and index.
FROM_PANDAS = """module {
  func.func @main(%df: !velocane.pyobj, %md: !velocane.metadata) -> !velocane.table {
    %t = "velocane.from_pandas.frame.metadata"(%df, %md) : (!velocane.pyobj, !velocane.metadata) -> !velocane.table
    vevo.return %t : !velocane.table
  }
}
"""

# A table out as a placeholder-labelled frame and its metadata.
TO_PANDAS = """module {
  func.func @main(%t: !velocane.table, %c: !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain) {
    %f, %md, %c2 = "velocane.to_pandas.frame.metadata"(%t, %c) : (!velocane.table, !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain)
    vevo.return %f, %md, %c2 : !velocane.pyobj, !velocane.metadata, !vevo.chain
  }
}
"""

# The column listing of a table on standard output.
PRINT_TABLE = """module {
  func.func @main(%t: !velocane.table, %c: !vevo.chain) -> !vevo.chain {
    %c2 = "velocane.print.table"(%t, %c) : (!velocane.table, !vevo.chain) -> !vevo.chain
    vevo.return %c2 : !vevo.chain
  }
}
"""

READ_CSV = """module {
  func.func @main(%o: !velocane.read_csv_options) -> !velocane.table {
    %p = "lumo.get_string"() {value = "PATH"} : () -> !vevo.string
    %t = "velocane.read_csv"(%p, %o) : (!vevo.string, !velocane.read_csv_options) -> !velocane.table
    vevo.return %t : !velocane.table
  }
}
"""

CONTEXT = v.VelocaneContext()


def execute(ir, inputs=(), output_types=(), logger=None):
    invocation = v.FunctionInvocation()
    invocation.ir = ir
    invocation.input_types = [t for t, _ in inputs]
    invocation.input_values = [value for _, value in inputs]
    invocation.output_types = list(output_types)
    return v.execute(CONTEXT, v.VelocaneCompileOptions(), invocation, logger)


def label(name):
    return v.ColumnName.none() if name is None else v.ColumnName.Single(v.Scalar(name))


def metadata_of(df):
    """Single-level labels; a RangeIndex is described as a range, any other index as a column."""
    data = [v.ColumnMetadata(label(name)) for name in df.columns]
    if isinstance(df.index, pd.RangeIndex):
        entry = v.IndexMetadataIndex(label(df.index.name), -1,
                                     v.IndexMetadataIndexRange(df.index.start, df.index.stop, df.index.step))
    else:
        entry = v.IndexMetadataIndex(label(df.index.name), len(data), v.IndexMetadataIndexRange(0, 0, 0))
    md = v.Metadata(data, [v.ColumnMetadata(label(df.index.name))], label(df.columns.name), False)
    return md.with_additional_index_metadata(v.IndexMetadata([entry]))


def to_pandas(table):
    frame, md, _ = execute(TO_PANDAS, [("!velocane.table", table), ("!vevo.chain", None)],
                           ["!velocane.pyobj", "!velocane.metadata", "!vevo.chain"])
    out = frame.iloc[:, : len(md.column_names)].copy()
    out.columns = md.column_names
    [entry] = md.additional_index_metadata.indexes
    if entry.is_range_index:
        out.index = pd.RangeIndex(entry.range.start, entry.range.stop, entry.range.step, name=entry.name)
    else:
        out.index = pd.Index(frame.iloc[:, entry.pos].array, name=entry.name)
    return out


def main():
    print(f"velocane_ext: {v.__doc__}; pyarrow {pa.__version__}, pandas {pd.__version__}")

    logger = v.ExecutionLogger()
    [text] = execute("""module {
  func.func @main() -> !vevo.string {
    %s = "lumo.get_string"() {value = "hello from main"} : () -> !vevo.string
    vevo.return %s : !vevo.string
  }
}
""", output_types=["!vevo.string"], logger=logger)
    print(f"\nmain returned {text!r}; the program as the compiler read it:\n{logger.input_pretty_ir}")

    frame = pd.DataFrame({"a": [1, 2, 3], "b": [0.5, None, 2.5], "s": ["x", "y", None]},
                         index=pd.Index([10, 20, 30], name="key"))
    [table] = execute(FROM_PANDAS, [("!velocane.pyobj", frame), ("!velocane.metadata", metadata_of(frame))],
                      ["!velocane.table"])
    print(f"\nthe frame as a table handle: {type(table).__name__}")
    print("its columns (velocane.print.table):", flush=True)
    execute(PRINT_TABLE, [("!velocane.table", table), ("!vevo.chain", None)], ["!vevo.chain"])
    back = to_pandas(table)
    print(f"back in pandas ({back.shape[0]} rows, {back.shape[1]} columns), equal to the input: "
          f"{back.equals(frame)}\n{back}")

    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "prices.csv")
        with open(path, "w") as f:
            f.write("item,price\napple,1.25\npear,0.8\nplum,\n")
        options = v.ReadCSVOptions()
        options.index_col = [0]
        [csv_table] = execute(READ_CSV.replace("PATH", path), [("!velocane.read_csv_options", options)],
                              ["!velocane.table"])
        print(f"\n{path} read through execute:\n{to_pandas(csv_table)}")


if __name__ == "__main__":
    main()
