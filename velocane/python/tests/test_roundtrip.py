"""Tables through `execute` and back: pandas frames, CSV files and Parquet files, compared with
what pandas itself gives."""
import datetime
import re

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pyarrow as pa
import pytest
import pytz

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
    # pandas' own marker of a missing value in an object column.
    "s": ["a", np.nan, "c", "d", "e", np.nan],
    "t": pd.to_datetime(["2020-01-01 00:00", None, "2021-06-30 12:00", "2022-02-02 00:00", "2023-03-03 00:30", None]),
    "tz": pd.to_datetime(["2020-01-01", None, "2021-06-30", "2022-02-02", "2023-03-03", "2024-04-04"])
    .tz_localize("Asia/Tokyo"),
    "td": pd.to_timedelta([1, 2, None, 4, 5, 6], unit="s"),
    "c": pd.Categorical(["x", "y", None, "x", "z", "y"]),
})

# pandas' nullable dtypes, each with a missing value; the integers beyond float64's precision.
NULLABLE = pd.DataFrame({
    "i": pd.array([3, None, 2**62 + 1], dtype="Int64"),
    "u": pd.array([None, 255, 0], dtype="UInt8"),
    "f": pd.array([1.5, None, np.nan], dtype="Float32"),
    "b": pd.array([True, None, False], dtype="boolean"),
    "s": pd.array(["x", None, "y"], dtype="string"),
})

# pandas' string dtype of pyarrow storage, as data, index level and a categorical's categories.
PYARROW_TEXTS = pd.DataFrame({
    "s": pd.array(["x", None, "é"], dtype="string[pyarrow]"),
    "c": pd.Series(["b", "a", None], dtype="string[pyarrow]").astype("category"),
    "p": pd.array(["u", None, "w"], dtype="string[python]"),
}, index=pd.Index(["k", None, "m"], dtype="string[pyarrow]", name="key"))

# pd.ArrowDtype columns, as data and as an index level.
ARROW_DTYPES = pd.DataFrame({
    "i": pd.array([1, None, -3], dtype="int64[pyarrow]"),
    "u": pd.array([1, 2, None], dtype="uint8[pyarrow]"),
    "f": pd.array([0.5, None, -0.0], dtype="float[pyarrow]"),
    "b": pd.array([True, None, False], dtype="bool[pyarrow]"),
    "s": pd.array(["x", None, "é"], dtype=pd.ArrowDtype(pa.string())),
    "t": pd.array([pd.Timestamp("2020-01-01", tz="Europe/Berlin"), None, pd.Timestamp("1900-01-01", tz="Europe/Berlin")],
                  dtype=pd.ArrowDtype(pa.timestamp("us", tz="Europe/Berlin"))),
    "d": pd.array([pd.Timedelta(1), None, pd.Timedelta(-5)], dtype=pd.ArrowDtype(pa.duration("ns"))),
    "day": pd.array([datetime.date(2020, 1, 1), None, datetime.date(1, 1, 1)], dtype=pd.ArrowDtype(pa.date32())),
}, index=pd.Index([7, 8, 9], dtype="int64[pyarrow]", name="key"))

FRAMES = {
    "default index": BASE,
    "texts of pyarrow storage": PYARROW_TEXTS,
    "pd.ArrowDtype columns": ARROW_DTYPES,
    "nullable dtypes": NULLABLE,
    "nullable dtypes in the index": NULLABLE.set_index(["i", "s"]),
    "range index with a step": BASE.set_axis(pd.RangeIndex(10, 10 + 2 * N, 2)),
    "named index": BASE.set_index(pd.Index(list("uvwxyz"), name="key")),
    "two index levels": BASE.set_index([pd.Index([1, 1, 2, 2, 3, 3], name="k1"), pd.Index(list("ababab"))]),
    "two column levels": BASE[["i", "f"]].set_axis(
        pd.MultiIndex.from_tuples([("a", "x"), ("b", "y")], names=["outer", "inner"]), axis=1),
    "integer labels": pd.DataFrame({0: [1, 2], 1: ["p", "q"]}),
    # pandas tells its two zone objects of one fixed offset apart.
    "fixed offsets": pd.DataFrame(
        {"timezone": BASE["t"].dt.tz_localize(datetime.timezone(datetime.timedelta(hours=-2))),
         "pytz": BASE["t"].dt.tz_localize(pytz.FixedOffset(90))},
        index=pd.Index(BASE["t"].dt.tz_localize(pytz.FixedOffset(-30)), name="k")),
    "no rows": BASE.iloc[:0],
}


@pytest.mark.parametrize("key", FRAMES)
def test_frames_round_trip(ext, run, key):
    df = FRAMES[key]
    frame, md, chain = run(ROUND_TRIP, FRAME_TYPES, [df, metadata_of(ext, df), None], BACK_TYPES)
    assert chain is None
    assert isinstance(md, ext.Metadata)
    assert_same_frame(restore(frame, md), df)


def test_arrow_dtypes_of_a_file_round_trip_and_the_others_are_refused(ext, run, tmp_path):
    ARROW_DTYPES.reset_index().to_parquet(tmp_path / "frame.parquet")
    df = pd.read_parquet(tmp_path / "frame.parquet", dtype_backend="pyarrow")
    frame, md, _ = run(ROUND_TRIP, FRAME_TYPES, [df, metadata_of(ext, df), None], BACK_TYPES)
    pdt.assert_frame_equal(restore(frame, md), df)
    for dtype in [pd.ArrowDtype(pa.list_(pa.int64())), pd.ArrowDtype(pa.decimal128(5, 2)), pd.ArrowDtype(pa.binary())]:
        other = pd.DataFrame({"x": pd.array([None, None], dtype=dtype)})
        with pytest.raises(ext.NotImplementedError, match=re.escape(f"columns of dtype {dtype} (pd.ArrowDtype) are not supported")):
            run(ROUND_TRIP, FRAME_TYPES, [other, metadata_of(ext, other), None], BACK_TYPES)


def test_utc_comes_back_under_the_zone_object_pandas_makes_of_it(ext, run):
    # pandas makes datetime.timezone.utc of "UTC" (pyarrow would give pytz's, which the C
    # library's strftime answers otherwise: "%Ez" prints nothing for pandas' zone).
    df = pd.DataFrame({"u": BASE["t"].dt.tz_localize("UTC")})
    frame, md, _ = run(ROUND_TRIP, FRAME_TYPES, [df, metadata_of(ext, df), None], BACK_TYPES)
    got = restore(frame, md)
    assert got["u"].dt.tz is df["u"].dt.tz
    assert got["u"].dt.strftime("%Ez|%z").tolist() == df["u"].dt.strftime("%Ez|%z").tolist()


def test_integer_level_with_a_missing_value_comes_back_as_pandas_stores_it(ext, run, tmp_path):
    # pandas gives such a level's values as float64 (get_level_values), and so stores them:
    # its own Parquet round trip reads the level back as float64 too.
    df = pd.DataFrame({"a": [1, 2, 3]}, index=pd.MultiIndex.from_arrays([[1, None, 2], [3, 4, 5]], names=["x", "y"]))
    df.to_parquet(tmp_path / "frame.parquet")
    frame, md, _ = run(ROUND_TRIP, FRAME_TYPES, [df, metadata_of(ext, df), None], BACK_TYPES)
    pdt.assert_frame_equal(restore(frame, md), pd.read_parquet(tmp_path / "frame.parquet"))


def test_a_table_handle_outlives_its_call(ext, run):
    df = FRAMES["named index"]
    table = to_table(ext, run, df)
    pdt.assert_frame_equal(to_frame(run, table), df)
    pdt.assert_frame_equal(to_frame(run, table), df)


THREE = "a,b,c\n1,x,1.5\n2,y,\n3,,2.5\n"
HEADLESS = "1,x,1.5\n2,y,\n3,,2.5\n"

NULLS = "a,b,c\n1,x,True\n,y,False\n3,,\n"
CSV_CASES = {
    # Read natively.
    "header": (THREE, {}),
    "index column": (THREE, {"index_col": [0]}),
    "negative index column": (THREE, {"index_col": [-1]}),
    "string index with a missing value": (THREE, {"index_col": [1]}),
    "names": (HEADLESS, {"names": ["p", "q", "r"]}),
    "names and index column": (HEADLESS, {"names": ["p", "q", "r"], "index_col": [0]}),
    "fewer names than fields": (HEADLESS, {"names": ["p", "q"]}),
    "usecols": ("a,b,c\n1,x,1.5\n2,y,\n", {"include_columns": ["c", "a"]}),
    "skiprows": ("junk line\n" + THREE, {"skiprows": 1}),
    "quoted newlines": ('a,b\n1,"x\ny"\n2,"z"\n', {}),
    "empty column": ("a,b,c\n1,,x\n2,,y\n", {}),
    "categories": ("a,b\n10,x\n9,y\n10,\n", {"dtype": {"a": "category", "b": "category"}}),
    "semicolon": ("a;b\n1;2\n", {"delimiter": ";"}),
    # Comments are left to pandas.
    "comment": ("a,b\n#skip,me\n1,x\n3,# tail\n", {"comment": "#"}),
    # More fields than the header: refused natively, read by pandas (which makes an index).
    "ragged rows": ("a,b\n1,2,3\n4,5,6\n", {}),
    # Integers beyond int64: uint64, or the digits as text past 2^64 - 1 or beside negatives.
    "integer beyond int64": ("a,b\n9223372036854775808,1.5\n1,2.5\n", {}),
    "integer beyond uint64": ("a\n18446744073709551616\n1\n", {}),
    "large integer beside a negative": ("a\n9223372036854775808\n-1\n", {}),
    "most negative int64": ("a\n-9223372036854775808\n1\n", {}),
    "large float": ("a\n1e300\n-2.5\n", {}),
    # A NUL byte ends its field.
    "NUL byte": ("a,b\n1\x002,x\n3,y\x00z\n", {}),
    # pandas reads a leading plus sign as part of an integer, and "0x" as the start of a text.
    "plus sign": ("a,b\n+1,+x\n2,y\n", {}),
    "quoted plus sign beside an exponent": ('a,b\n"+1",1e+05\n2,2.5\n', {}),
    "hexadecimal prefix": ("a,b\n0x10,1\n0X1f,2\n", {}),
    "hexadecimal prefix in a text": ("a,b\nx0x1,1\n-0x2,2\n", {}),
    # A column of missing values only keeps the dtype it is given.
    "given dtypes of columns of missing values": ("a,b,c\n,,1\n,,2\n", {"dtype": {"a": "str", "b": "float32"}}),
    "default text dtype of a column of missing values": ("a,b\n,1\n,2\n", {"default_dtype": "str"}),
    # Texts as objects, as "str".
    **{f"{dtype} dtype of every column": (NULLS, {"default_dtype": dtype}) for dtype in ["object", "O"]},
    "object dtype of a column": (NULLS, {"dtype": {"a": "object"}}),
    "None and <NA> as missing values": ("a,b\n1,None\n<NA>,x\nNone,<NA>\n", {}),
    # Booleans are "true" and "false" in any case and nothing else: beside "1" or "0" they stay texts.
    "boolean words in any case": ("a,b\ntRue,FALSE\nTRUE,false\n", {}),
    "boolean words beside numbers": ("a,b,c\nTrue,1,0\n1,False,1.5\n,0,True\n", {}),
    # Without a header the columns keep their positions as labels, the index's too.
    "no header and an index column": (HEADLESS, {"autogenerate_column_names": True, "index_col": [1]}),
}

PANDAS_KWARGS = {"include_columns": "usecols", "default_dtype": "dtype"}


def pandas_kwargs(fields):
    kwargs = {PANDAS_KWARGS.get(k, k): v for k, v in fields.items() if k != "autogenerate_column_names"}
    return {**kwargs, "header": None} if fields.get("autogenerate_column_names") else kwargs


@pytest.mark.parametrize("key", CSV_CASES)
def test_read_csv_equals_pandas(ext, run, tmp_path, key):
    text, fields = CSV_CASES[key]
    path = tmp_path / "in.csv"
    path.write_text(text)
    [table] = run(READ_CSV.replace("PATH", str(path)), ["!velocane.read_csv_options"], [csv_options(ext, fields)],
                  ["!velocane.table"])
    want = pd.read_csv(path, **pandas_kwargs(fields))
    assert_same_frame(to_frame(run, table), want)


def test_read_csv_category_over_several_blocks_equals_pandas(ext, run, tmp_path):
    # Over 3 MiB: several read blocks (1 MiB at least each), each block with categories of its
    # own, so that the blocks' dictionaries differ and are merged.
    words = ["pear", "apple", "fig", "kiwi", "date", "lime", "plum", "yam"]
    rows = 400_000
    i = np.arange(rows)
    b = np.array(words, dtype=object)[(i // 50_000 + i % 3) % len(words)]
    b[i % 7 == 0] = ""  # missing
    path = tmp_path / "blocks.csv"
    pd.DataFrame({"a": i, "b": b}).to_csv(path, index=False)
    fields = {"dtype": {"b": "category"}}
    [table] = run(READ_CSV.replace("PATH", str(path)), ["!velocane.read_csv_options"], [csv_options(ext, fields)],
                  ["!velocane.table"])
    want = pd.read_csv(path, **fields)
    got = to_frame(run, table)
    pdt.assert_frame_equal(got, want)
    assert list(got["b"].cat.categories) == sorted(set(b) - {""})
    assert not got["b"].cat.ordered


CATEGORICALS = {
    "nulls": pd.Categorical(["x", None, "y", "x", None] * 2001),
    "ordered, unused category": pd.Categorical(["y", "x", None] * 3001, categories=["y", "x", "w"], ordered=True),
    "unsorted categories": pd.Categorical(["a", "b", None, "a"] * 2500, categories=["b", "a"]),
    "integers": pd.Categorical([3, None, 1, 3] * 2500, categories=[3, 1, 2]),
    # categories in pandas' nullable dtypes keep them
    "Int64 categories": pd.Series([3, None, 2**62 + 1], dtype="Int64").astype("category").array,
    "boolean categories": pd.Series([True, None], dtype="boolean").astype("category").array,
    "string categories, ordered": pd.Categorical(pd.array(["b", None, "a"], dtype="string"),
                                                 categories=pd.array(["b", "a"], dtype="string"), ordered=True),
}


@pytest.mark.parametrize("key", CATEGORICALS)
def test_categorical_round_trips_with_its_dtype(ext, run, capacity, key):
    df = pd.DataFrame({"c": CATEGORICALS[key]})
    frame, md, _ = run(ROUND_TRIP, FRAME_TYPES, [df, metadata_of(ext, df), None], BACK_TYPES)
    got = restore(frame, md)
    pdt.assert_frame_equal(got, df)
    assert list(got["c"].cat.categories) == list(df["c"].cat.categories)
    assert got["c"].cat.ordered == df["c"].cat.ordered


def csv_options(ext, fields):
    options = ext.ReadCSVOptions()
    for field, value in fields.items():
        if field == "dtype":
            for column, dtype in value.items():
                options.set_column_type(column, dtype)
        else:
            setattr(options, field, value)
    return options


def assert_same_frame(got, want):
    """assert_frame_equal, and the same missing-value marker (None or NaN) in object columns and
    index, which assert_frame_equal does not tell apart."""
    pdt.assert_frame_equal(got, want)

    def markers(values):
        return [type(x) for x in values if pd.isna(x)] if values.dtype == object else []

    for position in range(want.shape[1]):
        assert markers(got.iloc[:, position]) == markers(want.iloc[:, position]), want.columns[position]
    for level in range(want.index.nlevels):
        assert markers(got.index.get_level_values(level)) == markers(want.index.get_level_values(level))


CSV_ERROR_CASES = {
    "open quote at the end": ('a,b\n1,"open\n2,3\n', {}),
    "open quote in the last field": ('a,b\n1,"open', {}),
    "duplicate names": ("1,2\n3,4\n", {"names": ["x", "x"]}),
    "hexadecimal prefix in an integer dtype": ("a\n0x10\n1\n", {"dtype": {"a": "int64"}}),
    **{f"missing value in a {dtype} dtype": ("a,b\n1,x\n,y\n", {"dtype": {"a": dtype}})
       for dtype in ["int64", "int8", "uint8", "int32", "bool"]},
    "missing value in an integer dtype of every column": ("a,b\n1,2\n3,\n", {"default_dtype": "int64"}),
    "unknown dtype name": ("a\n1\n", {"dtype": {"a": "np.int64"}}),
    **{f"{dtype} dtype, which pandas does not parse": ("a\n1\n", {"dtype": {"a": dtype}})
       for dtype in ["timedelta64[ns]", "datetime64[ns]", "complex128"]},
}


@pytest.mark.parametrize("key", CSV_ERROR_CASES)
def test_read_csv_raises_what_pandas_read_csv_raises(ext, run, tmp_path, key):
    text, fields = CSV_ERROR_CASES[key]
    path = tmp_path / "in.csv"
    path.write_text(text)
    with pytest.raises(Exception) as want:
        pd.read_csv(path, **pandas_kwargs(fields))
    with pytest.raises(Exception) as got:
        run(READ_CSV.replace("PATH", str(path)), ["!velocane.read_csv_options"], [csv_options(ext, fields)],
            ["!velocane.table"])
    assert (got.type, str(got.value)) == (want.type, str(want.value))


# pandas dtypes outside the cast table, nullable ones included: refused in their names, never
# read with pandas instead.
@pytest.mark.parametrize("fields", [{"dtype": {"a": dtype}} for dtype in ["float16", "Int64", "UInt8", "Float64", "boolean", "int16", "uint64"]]
                         + [{"default_dtype": dtype} for dtype in ["string[pyarrow]", "string"]])
def test_read_csv_refuses_a_dtype_it_cannot_hold_in_its_name(ext, run, tmp_path, fields):
    dtype = fields.get("default_dtype") or fields["dtype"]["a"]
    path = tmp_path / "in.csv"
    path.write_text("a\n1\n")
    with pytest.raises(ext.NotImplementedError, match=rf"^read_csv: dtype '{re.escape(dtype)}' is not supported$"):
        run(READ_CSV.replace("PATH", str(path)), ["!velocane.read_csv_options"], [csv_options(ext, fields)],
            ["!velocane.table"])


def test_read_csv_refuses_a_delimiter_that_is_not_one_character(ext, run, tmp_path):
    path = tmp_path / "in.csv"
    path.write_text("a;;b\n1;;2\n")
    for delimiter in ["", ";;"]:
        with pytest.raises(RuntimeError, match="^read_csv: delimiter must be single character$"):
            run(READ_CSV.replace("PATH", str(path)), ["!velocane.read_csv_options"],
                [csv_options(ext, {"delimiter": delimiter})], ["!velocane.table"])


FALLBACK = """
import pandas as pd, velocane_ext as v
ir = {ir!r}
inv = v.FunctionInvocation(); inv.ir = ir
o = v.ReadCSVOptions(); o.index_col = [5]
inv.input_types = ["!velocane.read_csv_options"]; inv.input_values = [o]; inv.output_types = ["!velocane.table"]
try:
    v.execute(v.VelocaneContext(), v.VelocaneCompileOptions(), inv, None)
except Exception as ours:
    try:
        pd.read_csv({path!r}, index_col=[5])
    except Exception as theirs:
        print(type(ours) is type(theirs), str(ours) == str(theirs))
"""


def test_read_csv_falls_back_to_pandas_and_raises_its_exception(tmp_path):
    from conftest import run_child

    path = tmp_path / "in.csv"
    path.write_text("a,b,c\n1,2,3\n")
    out = run_child(FALLBACK.format(ir=READ_CSV.replace("PATH", str(path)), path=str(path)),
                    env={"LUMO_LOG_LEVEL": "4"})
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "True True"
    # The reason's line break is escaped in the log.
    assert "fallback_attr: name=pandas.read_csv reason=IndexError: index_col: 5 is out-of-bound\\n\n" in out.stderr
    assert f"pandas.read_csv: filename={path}\n" in out.stderr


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


def mlir_string(text):
    """`text` as the body of an MLIR string literal: every byte that is not plain ASCII escaped."""
    return "".join(chr(b) if 0x20 <= b < 0x7F and b not in b'"\\' else f"\\{b:02X}" for b in text.encode())


# Never fetched: every URL names a closed loopback port, and a refused path reaches no network call.
PATHS_THAT_LOOK_REMOTE = [
    "http://127.0.0.1:9/x.csv", " http://127.0.0.1:9/x.csv", "\thttp://127.0.0.1:9/x.csv",
    "\x01\x1fhttp://127.0.0.1:9/x.csv", "ht\ttp://127.0.0.1:9/x.csv", "HTTPS://127.0.0.1:9/x.csv",
    "s3://bucket/x.csv", "file:///nonexistent/x.csv", "file:/nonexistent/x.csv", "ftp://127.0.0.1:9/x.csv",
    "simplecache::s3://bucket/x.csv", "a::b", "notes:2020.csv", " /nonexistent/x.csv",
]


@pytest.mark.parametrize("path", PATHS_THAT_LOOK_REMOTE)
def test_read_csv_refuses_what_pandas_would_open_remotely(ext, run, tmp_path, monkeypatch, path):
    from pandas.io import common

    monkeypatch.chdir(tmp_path)
    text = common.stringify_path(path)
    remote = common.is_url(text) or common.is_fsspec_url(text)
    ir = READ_CSV.replace("PATH", mlir_string(path))
    with pytest.raises(Exception) as raised:
        run(ir, ["!velocane.read_csv_options"], [ext.ReadCSVOptions()], ["!velocane.table"])
    if remote:
        assert raised.type is ext.OSError
        assert str(raised.value) == "read_csv: only local file paths are supported: " + path
    else:
        # A local path: what pandas itself raises for the missing file.
        with pytest.raises(Exception) as want:
            pd.read_csv(path)
        assert (raised.type, str(raised.value)) == (want.type, str(want.value))


READ_CSV_TO_PANDAS = """module {
  func.func @main(%o: !velocane.read_csv_options, %c: !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain) {
    %p = "lumo.get_string"() {value = "PATH"} : () -> !vevo.string
    %t = "velocane.read_csv"(%p, %o) : (!vevo.string, !velocane.read_csv_options) -> !velocane.table
    %f, %md, %c2 = "velocane.to_pandas.frame.metadata"(%t, %c) : (!velocane.table, !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain)
    vevo.return %f, %md, %c2 : !velocane.pyobj, !velocane.metadata, !vevo.chain
  }
}
"""

# Ctrl-C lands while the read is under way, whatever the machine's speed or load: an alarm every
# millisecond whose handler raises KeyboardInterrupt only while the file is open (Python runs it at
# the read's own check before a block, or at the next bytecode once the call is over); a read
# that ends before an alarm lands in it is simply run again.
INTERRUPTED_READ = """
import json, os, signal, time, traceback
import pyarrow as pa
import velocane_ext as v

path = {path!r}

def reading():
    fds = "/proc/self/fd"
    for fd in os.listdir(fds):
        try:
            if os.readlink(os.path.join(fds, fd)) == path:
                return True
        except OSError:
            pass
    return False

interrupted = False

def on_alarm(signum, frame):
    # Raises once, while the file is open; alarms that land meanwhile or later are dropped.
    global interrupted
    if interrupted:
        return
    interrupted = True
    if reading():
        signal.setitimer(signal.ITIMER_REAL, 0)
        raise KeyboardInterrupt
    interrupted = False

inv = v.FunctionInvocation(); inv.ir = {ir!r}
inv.input_types = ["!velocane.read_csv_options", "!vevo.chain"]; inv.input_values = [v.ReadCSVOptions(), None]
inv.output_types = ["!velocane.pyobj", "!velocane.metadata", "!vevo.chain"]
options = v.VelocaneCompileOptions()
assert v.ParseVelocaneFlags("-Bzuna,block_size=1048576", options) == 0
context = v.VelocaneContext()

def rows():
    return len(v.execute(context, options, inv, None)[0])

def released():
    return sorted(os.listdir("/proc/self/fd")) == fds and pa.total_allocated_bytes() == held

whole = rows()
fds, held = sorted(os.listdir("/proc/self/fd")), pa.total_allocated_bytes()
signal.signal(signal.SIGALRM, on_alarm)
signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
try:
    while True:
        rows()
except KeyboardInterrupt as interrupt:
    frames = [frame.name for frame in traceback.extract_tb(interrupt.__traceback__)]
# A block read that was under way when the read stopped may end a moment after the call: wait
# for the file to close and every buffer to come back (a leak ends in the time limit).
deadline = time.monotonic() + 60
while not released() and time.monotonic() < deadline:
    time.sleep(0.01)
print(json.dumps({{"path": [frames[0], frames[1], frames[-1]],
                  "between": sorted(set(frames[2:]) - {{"on_alarm", "reading"}}),
                  "released": released(), "rows": [whole, rows()]}}))
"""


def test_read_csv_stops_on_keyboard_interrupt_and_keeps_nothing(tmp_path):
    import json

    from conftest import run_child

    # Short lines: the read of a few blocks holds little memory, wherever the interrupt lands.
    path = tmp_path / "long.csv"
    path.write_text("a,b\n" + "1,2\n" * (2 << 20))
    out = run_child(INTERRUPTED_READ.format(ir=READ_CSV_TO_PANDAS.replace("PATH", str(path)), path=str(path)),
                    timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    # Raised by the handler straight from inside `execute` (the native read's check; pandas'
    # fallback would show its frames between); then the file closed, every buffer given back,
    # and the next read whole.
    assert json.loads(out.stdout) == {"path": ["<module>", "rows", "on_alarm"], "between": [], "released": True,
                                      "rows": [2 << 20, 2 << 20]}


@pytest.mark.parametrize("preserve_index", [False, True])
@pytest.mark.parametrize("nullable", [False, True])
def test_write_parquet_reads_back_in_pandas(ext, run, tmp_path, preserve_index, nullable):
    df = pd.DataFrame({"a": [1, 2, 3], "s": ["x", None, "z"], "f": [0.5, np.nan, 1.5]},
                      index=pd.Index([7, 8, 9], name="k"))
    if nullable:  # pandas' nullable dtypes are read back as such
        df = NULLABLE.set_axis(df.index)
    path = tmp_path / "out.parquet"
    options = ext.WriteParquetOptions()
    options.preserve_index = preserve_index
    run(WRITE_PARQUET.replace("PATH", str(path)), ["!velocane.table", "!velocane.write_parquet_options", "!vevo.chain"],
        [to_table(ext, run, df), options, None], ["!vevo.chain"])
    got = pd.read_parquet(path)
    pdt.assert_frame_equal(got, df if preserve_index else df.reset_index(drop=True))


@pytest.mark.parametrize("names", [["k", "k"], ["a", None], [None, "__index_level_0__"]])
def test_write_parquet_names_index_levels_as_pandas_does(ext, run, tmp_path, names):
    import pyarrow.parquet as pq

    df = pd.DataFrame({"a": [1, 2, 3]}, index=pd.MultiIndex.from_arrays([[1, 1, 2], [3, 4, 5]], names=names))
    theirs, ours = tmp_path / "theirs.parquet", tmp_path / "ours.parquet"
    df.to_parquet(theirs)
    options = ext.WriteParquetOptions()
    options.preserve_index = True
    options.metadata = pq.read_schema(theirs).metadata[b"pandas"].decode()
    run(WRITE_PARQUET.replace("PATH", str(ours)), ["!velocane.table", "!velocane.write_parquet_options", "!vevo.chain"],
        [to_table(ext, run, df), options, None], ["!vevo.chain"])
    assert pq.read_schema(ours).names == pq.read_schema(theirs).names
    pdt.assert_frame_equal(pd.read_parquet(ours), pd.read_parquet(theirs))


def test_print_table_lists_the_columns(ext, run, capfd):
    table = to_table(ext, run, pd.DataFrame({"a": [1, 2, 3]}))
    assert run(PRINT_TABLE, ["!velocane.table", "!vevo.chain"], [table, None], ["!vevo.chain"]) == [None]
    out = capfd.readouterr().out
    assert out == ("--- index columns: ---\n"
                   "RangeColumn(name=Null,Range(start=0,stop=3,step=1)); memory_usage: 24bytes.\n"
                   "--- data columns: ---\n"
                   "ChunkedArrayColumn(name='a',dtype=int64); memory_usage: 24bytes.\n")
