"""Tables through `execute` and back: pandas frames, CSV files and Parquet files, compared with
what pandas itself gives."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from frames import metadata_of, restore

FRAME_TYPES = ["!velocane.pyobj", "!velocane.metadata", "!vevo.chain"]
BACK_TYPES = ["!velocane.pyobj", "!velocane.metadata", "!vevo.chain"]

# A frame into a table and straight back out.
ROUND_TRIP = """module {
  func.func @main(%o: !velocane.pyobj, %m: !velocane.metadata, %c: !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain) {
    %t = "velocane.from_pandas.frame.metadata"(%o, %m) : (!velocane.pyobj, !velocane.metadata) -> !velocane.table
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

EXPORT = """module {
  func.func @main(%t: !velocane.table, %c: !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain) {
    %f, %md, %c2 = "velocane.to_pandas.frame.metadata"(%t, %c) : (!velocane.table, !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain)
    vevo.return %f, %md, %c2 : !velocane.pyobj, !velocane.metadata, !vevo.chain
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

WRITE_PARQUET = """module {
  func.func @main(%t: !velocane.table, %w: !velocane.write_parquet_options, %c: !vevo.chain) -> !vevo.chain {
    %p = "lumo.get_string"() {value = "PATH"} : () -> !vevo.string
    %c2 = "velocane.write_parquet"(%t, %p, %w, %c) : (!velocane.table, !vevo.string, !velocane.write_parquet_options, !vevo.chain) -> !vevo.chain
    vevo.return %c2 : !vevo.chain
  }
}
"""

PRINT_TABLE = """module {
  func.func @main(%t: !velocane.table, %c: !vevo.chain) -> !vevo.chain {
    %c2 = "velocane.print.table"(%t, %c) : (!velocane.table, !vevo.chain) -> !vevo.chain
    vevo.return %c2 : !vevo.chain
  }
}
"""


@pytest.fixture(scope="module")
def run(ext):
    context = ext.VelocaneContext()

    def run(ir, input_types, input_values, output_types):
        inv = ext.FunctionInvocation()
        inv.ir = ir
        inv.input_types = list(input_types)
        inv.input_values = list(input_values)
        inv.output_types = list(output_types)
        return ext.execute(context, ext.VelocaneCompileOptions(), inv, None)

    return run


def to_table(ext, run, df):
    [table] = run(IMPORT, ["!velocane.pyobj", "!velocane.metadata"], [df, metadata_of(ext, df)], ["!velocane.table"])
    return table


def to_frame(run, table):
    frame, md, _ = run(EXPORT, ["!velocane.table", "!vevo.chain"], [table, None], BACK_TYPES)
    return restore(frame, md)


N = 6
BASE = pd.DataFrame({
    "i": np.arange(N, dtype="int64"),
    "f": [1.5, np.nan, 3.0, 4.0, np.nan, 6.25],
    "b": [True, False, True, True, False, False],
    "s": ["a", None, "c", "d", "e", None],
    "t": pd.to_datetime(["2020-01-01 00:00", None, "2021-06-30 12:00", "2022-02-02 00:00", "2023-03-03 00:30", None]),
    "tz": pd.to_datetime(["2020-01-01", None, "2021-06-30", "2022-02-02", "2023-03-03", "2024-04-04"])
    .tz_localize("Asia/Tokyo"),
    "td": pd.to_timedelta([1, 2, None, 4, 5, 6], unit="s"),
    "c": pd.Categorical(["x", "y", None, "x", "z", "y"]),
})

FRAMES = {
    "default index": BASE,
    "range index with a step": BASE.set_axis(pd.RangeIndex(10, 10 + 2 * N, 2)),
    "named index": BASE.set_index(pd.Index(list("uvwxyz"), name="key")),
    "two index levels": BASE.set_index([pd.Index([1, 1, 2, 2, 3, 3], name="k1"), pd.Index(list("ababab"))]),
    "two column levels": BASE[["i", "f"]].set_axis(
        pd.MultiIndex.from_tuples([("a", "x"), ("b", "y")], names=["outer", "inner"]), axis=1),
    "integer labels": pd.DataFrame({0: [1, 2], 1: ["p", "q"]}),
    "no rows": BASE.iloc[:0],
}


@pytest.mark.parametrize("key", FRAMES)
def test_frames_round_trip(ext, run, key):
    df = FRAMES[key]
    frame, md, chain = run(ROUND_TRIP, FRAME_TYPES, [df, metadata_of(ext, df), None], BACK_TYPES)
    assert chain is None
    assert isinstance(md, ext.Metadata)
    pdt.assert_frame_equal(restore(frame, md), df)


def test_a_table_handle_outlives_its_call(ext, run):
    df = FRAMES["named index"]
    table = to_table(ext, run, df)
    pdt.assert_frame_equal(to_frame(run, table), df)
    pdt.assert_frame_equal(to_frame(run, table), df)


CSV_CASES = {
    # Read natively.
    "header": ("a,b,c\n1,x,1.5\n2,y,\n3,,2.5\n", {}),
    "index column": ("a,b,c\n1,x,1.5\n2,y,\n3,,2.5\n", {"index_col": [0]}),
    "names": ("1,x,1.5\n2,y,\n", {"names": ["p", "q", "r"]}),
    "usecols": ("a,b,c\n1,x,1.5\n2,y,\n", {"include_columns": ["c", "a"]}),
    "semicolon": ("a;b\n1;2\n", {"delimiter": ";"}),
    # More fields than the header: refused natively, read by pandas (which makes an index).
    "ragged rows": ("a,b\n1,2,3\n4,5,6\n", {}),
}

PANDAS_KWARGS = {"include_columns": "usecols"}


@pytest.mark.parametrize("key", CSV_CASES)
def test_read_csv_equals_pandas(ext, run, tmp_path, key):
    text, fields = CSV_CASES[key]
    path = tmp_path / "in.csv"
    path.write_text(text)
    options = ext.ReadCSVOptions()
    for field, value in fields.items():
        setattr(options, field, value)
    [table] = run(READ_CSV.replace("PATH", str(path)), ["!velocane.read_csv_options"], [options], ["!velocane.table"])
    want = pd.read_csv(path, **{PANDAS_KWARGS.get(k, k): v for k, v in fields.items()})
    pdt.assert_frame_equal(to_frame(run, table), want)


def test_read_csv_raises_what_pandas_raises(ext, run, tmp_path):
    missing = tmp_path / "missing.csv"
    with pytest.raises(FileNotFoundError) as raised:
        run(READ_CSV.replace("PATH", str(missing)), ["!velocane.read_csv_options"], [ext.ReadCSVOptions()],
            ["!velocane.table"])
    with pytest.raises(FileNotFoundError) as want:
        pd.read_csv(missing)
    assert str(raised.value) == str(want.value)
    with pytest.raises(ext.OSError, match="only local file paths"):
        run(READ_CSV.replace("PATH", "https://example.invalid/x.csv"), ["!velocane.read_csv_options"],
            [ext.ReadCSVOptions()], ["!velocane.table"])


@pytest.mark.parametrize("preserve_index", [False, True])
def test_write_parquet_reads_back_in_pandas(ext, run, tmp_path, preserve_index):
    df = pd.DataFrame({"a": [1, 2, 3], "s": ["x", None, "z"], "f": [0.5, np.nan, 1.5]},
                      index=pd.Index([7, 8, 9], name="k"))
    path = tmp_path / "out.parquet"
    options = ext.WriteParquetOptions()
    options.preserve_index = preserve_index
    run(WRITE_PARQUET.replace("PATH", str(path)), ["!velocane.table", "!velocane.write_parquet_options", "!vevo.chain"],
        [to_table(ext, run, df), options, None], ["!vevo.chain"])
    got = pd.read_parquet(path)
    if preserve_index:
        got = got.set_index("k")
        pdt.assert_frame_equal(got, df)
    else:
        pdt.assert_frame_equal(got, df.reset_index(drop=True))


def test_print_table_lists_the_columns(ext, run, capfd):
    table = to_table(ext, run, pd.DataFrame({"a": [1, 2, 3]}))
    assert run(PRINT_TABLE, ["!velocane.table", "!vevo.chain"], [table, None], ["!vevo.chain"]) == [None]
    out = capfd.readouterr().out
    assert out == ("--- index columns: ---\n"
                   "RangeColumn(name=Null,Range(start=0,stop=3,step=1)); memory_usage: 24bytes.\n"
                   "--- data columns: ---\n"
                   "ChunkedArrayColumn(name='a',dtype=int64); memory_usage: 24bytes.\n")
