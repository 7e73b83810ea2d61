"""Parquet, Feather and CSV files through `execute`: files that pandas writes read back as pandas
reads them, and files that we write read back by pandas as the frames they came from."""
import csv
import datetime
import io
import json
import re

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pyarrow as pa
import pyarrow.feather as feather
import pyarrow.parquet as pq
import pytest
import pytz

from frames import metadata_of, restore
from programs import Program

FRAME_TYPES = ["!velocane.pyobj", "!velocane.metadata", "!vevo.chain"]

# READER reads PATH with the requested columns COLUMNS (a tuple of labels) and exports the table.
READ = """module {
  func.func @main() -> (!velocane.pyobj, !velocane.metadata, !vevo.chain) {
    %p = "lumo.get_string"() {value = "PATH"} : () -> !vevo.string
    COLUMNS
    %t = "velocane.READER"(%p, %cols) : (!vevo.string, TUPLE) -> !velocane.table
    %c = "vevo.new.chain"() : () -> !vevo.chain
    %f, %md, %c2 = "velocane.to_pandas.frame.metadata"(%t, %c) : (!velocane.table, !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain)
    vevo.return %f, %md, %c2 : !velocane.pyobj, !velocane.metadata, !vevo.chain
  }
}
"""

READ_METADATA = """module {
  func.func @main() -> !velocane.metadata {
    %p = "lumo.get_string"() {value = "PATH"} : () -> !vevo.string
    %cols = "velocane.make_tuple.column_name"() : () -> tuple<>
    %md = "velocane.READER"(%p, %cols) : (!vevo.string, tuple<>) -> !velocane.metadata
    vevo.return %md : !velocane.metadata
  }
}
"""

WRITE_PARQUET = """module {
  func.func @main(%o: !velocane.pyobj, %m: !velocane.metadata, %w: !velocane.write_parquet_options, %c: !vevo.chain) -> !vevo.chain {
    %t = "velocane.from_pandas.frame.metadata"(%o, %m) : (!velocane.pyobj, !velocane.metadata) -> !velocane.table
    %p = "lumo.get_string"() {value = "PATH"} : () -> !vevo.string
    %c2 = "velocane.write_parquet"(%t, %p, %w, %c) : (!velocane.table, !vevo.string, !velocane.write_parquet_options, !vevo.chain) -> !vevo.chain
    vevo.return %c2 : !vevo.chain
  }
}
"""

TO_CSV = """module {
  func.func @main(%o: !velocane.pyobj, %m: !velocane.metadata, %c: !vevo.chain) -> (!vevo.string, !vevo.chain) {
    %t = "velocane.from_pandas.frame.metadata"(%o, %m) : (!velocane.pyobj, !velocane.metadata) -> !velocane.table
    %s = "lumo.get_string"() {value = "SEP"} : () -> !vevo.string
    %n = "lumo.get_string"() {value = "NA"} : () -> !vevo.string
    %r:2 = "velocane.to_csv"(%t, %s, %n, %c) <{header = HEADER, index = INDEX, quoting_style = 0 : i32}> : (!velocane.table, !vevo.string, !vevo.string, !vevo.chain) -> (!vevo.string, !vevo.chain)
    vevo.return %r#0, %r#1 : !vevo.string, !vevo.chain
  }
}
"""

WRITE_CSV = """module {
  func.func @main(%o: !velocane.pyobj, %m: !velocane.metadata, %c: !vevo.chain) -> !vevo.chain {
    %t = "velocane.from_pandas.frame.metadata"(%o, %m) : (!velocane.pyobj, !velocane.metadata) -> !velocane.table
    %p = "lumo.get_string"() {value = "PATH"} : () -> !vevo.string
    %s = "lumo.get_string"() {value = "SEP"} : () -> !vevo.string
    %n = "lumo.get_string"() {value = "NA"} : () -> !vevo.string
    %c2 = "velocane.write_csv"(%t, %p, %s, %n, %c) <{header = HEADER, index = INDEX, quoting_style = 0 : i32}> : (!velocane.table, !vevo.string, !vevo.string, !vevo.string, !vevo.chain) -> !vevo.chain
    vevo.return %c2 : !vevo.chain
  }
}
"""


def read_ir(reader, path, columns=None):
    """The reader's IR; `columns` None asks for all columns."""
    labels = []
    for i, name in enumerate(columns or []):
        labels.append(f'%v{i} = "lumo.get_string"() {{value = "{name}"}} : () -> !vevo.string\n'
                      f'%s{i} = "velocane.make_scalar.str"(%v{i}) : (!vevo.string) -> !velocane.scalar\n'
                      f'%e{i} = "velocane.make_column_name_element.from_scalar"(%s{i}) : (!velocane.scalar) -> !velocane.column_name_element\n'
                      f'%n{i} = "velocane.make_column_name.from_scalar"(%e{i}) : (!velocane.column_name_element) -> !velocane.column_name')
    tuple_type = "tuple<" + ", ".join(["!velocane.column_name"] * len(labels)) + ">"
    make = (f'%cols = "velocane.make_tuple.column_name"({", ".join(f"%n{i}" for i in range(len(labels)))}) '
            f': ({", ".join(["!velocane.column_name"] * len(labels))}) -> {tuple_type}')
    return (READ.replace("READER", reader).replace("PATH", str(path))
            .replace("COLUMNS", "\n".join(labels + [make])).replace("TUPLE", tuple_type))


def read(run, reader, path, columns=None):
    frame, md, _ = run(read_ir(reader, path, columns), output_types=FRAME_TYPES)
    return restore(frame, md)


def read_metadata(run, reader, path):
    [md] = run(READ_METADATA.replace("READER", reader).replace("PATH", str(path)), output_types=["!velocane.metadata"])
    return md


BASE = pd.DataFrame({"a": np.arange(4, dtype="int64"), "b": [0.5, np.nan, 2.0, 3.5], "s": list("wxyz")})

FILES = {
    "named index": BASE.set_index(pd.Index([10, 20, 30, 40], name="k")),
    "range index": BASE,
    "range index with a step": BASE.set_axis(pd.RangeIndex(0, 8, 2)),
    "two index levels": BASE.set_index([pd.Index([1, 1, 2, 2], name="k1"), pd.Index(list("pqpq"), name="k2")]),
    "unnamed index": BASE.set_axis(pd.Index(list("pqrs"))),
    "two column levels": BASE.set_axis(pd.MultiIndex.from_tuples([("a", "x"), ("a", "y"), ("b", "x")],
                                                                 names=["outer", "inner"]), axis=1),
    "integer labels": BASE.set_axis([0, 1, 2], axis=1),
}


@pytest.mark.parametrize("key", FILES)
def test_read_parquet_equals_pandas(run, tmp_path, key):
    path = tmp_path / "in.parquet"
    FILES[key].to_parquet(path)
    pdt.assert_frame_equal(read(run, "read_parquet", path), pd.read_parquet(path))
    md = read_metadata(run, "read_parquet_metadata", path)
    want = pd.read_parquet(path)
    assert [tuple(n) if isinstance(n, list) else n for n in md.column_names] == list(want.columns)
    assert md.is_multilevel_row_index == (want.index.nlevels > 1)


@pytest.mark.parametrize("key", ["named index", "range index", "two index levels", "unnamed index"])
def test_read_parquet_of_requested_columns_keeps_the_index(run, tmp_path, key):
    path = tmp_path / "in.parquet"
    FILES[key].to_parquet(path)
    got = read(run, "read_parquet", path, ["s", "a"])
    pdt.assert_frame_equal(got, pd.read_parquet(path, columns=["s", "a"]))
    # The metadata describes the whole file whatever is requested.
    assert read_metadata(run, "read_parquet_metadata", path).column_names == ["a", "b", "s"]


def test_read_parquet_without_pandas_metadata(run, tmp_path):
    path = tmp_path / "plain.parquet"
    pq.write_table(pa.table({"": [1, 2], "x": [0.5, 1.5]}), path)
    got = read(run, "read_parquet", path)
    # pandas keeps the empty name; the reader names it as read_csv does.
    pdt.assert_frame_equal(got, pd.read_parquet(path).rename(columns={"": "Unnamed: 0"}))
    assert read_metadata(run, "read_parquet_metadata", path).column_names == ["Unnamed: 0", "x"]


@pytest.mark.parametrize("key", ["named index", "range index", "two index levels", "two column levels"])
def test_read_feather_equals_pandas(run, tmp_path, key):
    path = tmp_path / "in.feather"
    df = FILES[key]
    # Feather files hold no index: pandas writes it as columns after reset_index.
    stored = df.reset_index() if not isinstance(df.index, pd.RangeIndex) else df
    feather.write_feather(pa.Table.from_pandas(stored if df.columns.nlevels == 1 else df, preserve_index=None), path)
    pdt.assert_frame_equal(read(run, "read_feather", path), pd.read_feather(path))
    md = read_metadata(run, "read_feather_metadata", path)
    assert [tuple(n) if isinstance(n, list) else n for n in md.column_names] == list(pd.read_feather(path).columns)
    if df.columns.nlevels == 1:
        pdt.assert_frame_equal(read(run, "read_feather", path, ["b"]), pd.read_feather(path, columns=["b"]))


# pandas' readers give index levels in NumPy's dtypes: integers with a missing value as floats,
# texts as objects.
NULLABLE_INDEX = {
    "Int64": pd.Index(pd.array([1, None, 3], dtype="Int64"), name="k"),
    "UInt8": pd.Index(pd.array([1, 2, 3], dtype="UInt8"), name="k"),
    "Float64": pd.Index(pd.array([1.5, None, 3], dtype="Float64")),
    "string": pd.Index(pd.array(["x", None, "z"], dtype="string"), name="k"),
    "boolean": pd.Index(pd.array([True, None, False], dtype="boolean"), name="k"),
}


@pytest.mark.parametrize("key", NULLABLE_INDEX)
def test_nullable_index_levels_read_as_pandas_reads_them(ext, run, tmp_path, key):
    df = pd.DataFrame({"a": pd.array([1, None, 3], dtype="Int64")}, index=NULLABLE_INDEX[key])
    pandas_file, ours = tmp_path / "pandas.parquet", tmp_path / "ours.parquet"
    df.to_parquet(pandas_file)
    want = pd.read_parquet(pandas_file)
    pdt.assert_frame_equal(read(run, "read_parquet", pandas_file), want)
    write_parquet(ext, run, df, ours)
    pdt.assert_frame_equal(pd.read_parquet(ours), want)
    pdt.assert_frame_equal(read(run, "read_parquet", ours), want)


def zoned(zone):
    return pd.to_datetime(["2020-01-01 10:00", None, "2021-06-30 00:00"]).tz_localize(zone)


# pandas' two zone objects of a fixed offset (pandas tells their dtypes apart), in columns and
# in the index; the zone of no fixed offset stays as it is.
OFFSETS = pd.DataFrame(
    {"timezone": zoned(datetime.timezone(datetime.timedelta(hours=1))), "pytz": zoned(pytz.FixedOffset(-90)),
     "named": zoned("Europe/Berlin")},
    index=pd.Index(zoned(datetime.timezone(datetime.timedelta(hours=5, minutes=30))), name="k"))


def test_fixed_offsets_read_as_pandas_reads_them(ext, run, tmp_path):
    # pandas' readers give every fixed offset as pytz's zone, whichever object wrote it; a frame
    # given to us keeps its own objects, and what we write reads back as what pandas writes.
    folder = tmp_path / "set"
    folder.mkdir()
    written = folder / "pandas.parquet"
    OFFSETS.to_parquet(written)
    stored = tmp_path / "pandas.feather"
    OFFSETS.reset_index().to_feather(stored)
    assert_zones_equal(read(run, "read_parquet", written), pd.read_parquet(written))
    assert_zones_equal(read(run, "read_parquet", folder), pd.read_parquet(folder))
    assert_zones_equal(read(run, "read_feather", stored), pd.read_feather(stored))
    ours = tmp_path / "ours.parquet"
    for frame in [OFFSETS, pd.read_parquet(written)]:
        write_parquet(ext, run, frame, ours)
        frame.to_parquet(written)
        assert_zones_equal(pd.read_parquet(ours), pd.read_parquet(written))
        assert_zones_equal(read(run, "read_parquet", ours), pd.read_parquet(written))


@pytest.mark.parametrize("column", ["timezone", "pytz"])
def test_a_fixed_offset_scalar_keeps_its_zone_object(ext, tmp_path, column):
    written = tmp_path / "pandas.parquet"
    OFFSETS.to_parquet(written)
    for values in [OFFSETS[[column]], pd.read_parquet(written)[[column]]]:
        p = Program(ext)
        r = p.op("aggregate_column.scalar", p.frame(values), p.string("max"), p.aggregate_options(1),
                 result="!velocane.scalar", chained=False)
        got, want = p.run(r, kind="!velocane.scalar").to_pandas(), values[column].max()
        assert got == want and type(got.tz) is type(want.tz)


def assert_zones_equal(got, want):
    pdt.assert_frame_equal(got, want)
    def zones(frame):
        return [type(getattr(t, "tz", None)) for t in [*frame.dtypes, frame.index.dtype]]
    assert zones(got) == zones(want)


@pytest.mark.filterwarnings("ignore:Feather V1:DeprecationWarning")
def test_read_feather_version_1_reads_every_column(run, tmp_path):
    path = tmp_path / "v1.feather"
    feather.write_feather(BASE, path, version=1)
    pdt.assert_frame_equal(read(run, "read_feather", path), pd.read_feather(path))


def with_document(tmp_path, document):
    path = tmp_path / "doc.parquet"
    table = pa.table({"a": [1, 2], "k": [5, 6]}).replace_schema_metadata(
        {"pandas": document if isinstance(document, str) else json.dumps(document)})
    pq.write_table(table, path)
    return path


GOOD = {"index_columns": ["k"], "column_indexes": [{"name": None, "pandas_type": "unicode"}],
        "columns": [{"name": "a", "field_name": "a"}, {"name": "k", "field_name": "k"}]}


# Each bad document is refused by the table read and the metadata read, or by the one that reads
# what is wrong: the range's length matters to the table only, and the table read projects onto
# the fields that "columns" lists, so that an extra entry fails the scan.
@pytest.mark.parametrize("document, error, text, where", [
    ("{not json", ValueError, "^invalid pandas metadata: not valid JSON$", "both"),
    ({**GOOD, "columns": None}, ValueError, '^invalid pandas metadata: "columns" is missing or not an array$', "both"),
    ({k: v for k, v in GOOD.items() if k != "index_columns"}, ValueError,
     '^invalid pandas metadata: "index_columns" is missing or not an array$', "both"),
    ({k: v for k, v in GOOD.items() if k != "column_indexes"}, ValueError,
     '^invalid pandas metadata: "column_indexes" is missing or not an array$', "both"),
    ({**GOOD, "columns": GOOD["columns"] + [{"name": "c", "field_name": "c"}]}, ValueError,
     '^invalid pandas metadata: 3 "columns" entries for 2 fields$', "metadata"),
    ({**GOOD, "index_columns": ["a", "a", "k"]}, ValueError,
     "^invalid pandas metadata: 3 index fields for 2 fields$", "both"),
    ({**GOOD, "index_columns": ["a"]}, ValueError, "^invalid pandas metadata: index field 'a' is not field 1$", "both"),
    ({**GOOD, "columns": [{"name": "a"}, GOOD["columns"][1]]}, ValueError,
     '^invalid pandas metadata: a "columns" entry has no string "field_name"$', "both"),
    ({**GOOD, "column_indexes": [{"name": None, "pandas_type": "int64"}]}, ValueError,
     "^invalid pandas metadata: integer label expected: a$", "both"),
    ({**GOOD, "index_columns": [{"kind": "range", "name": None, "start": 1, "stop": 3, "step": 1}]},
     NotImplementedError, "^range index's start is not 0. Not supported at the moment$", "both"),
    ({**GOOD, "index_columns": [{"kind": "range", "name": None, "start": 0, "stop": 7, "step": 1}]},
     ValueError, "^invalid pandas metadata: a range index of 7 rows for 2 rows$", "table"),
    ({**GOOD, "index_columns": [5]}, NotImplementedError, '^unknown index_column type: 5$', "both"),
])
def test_bad_documents_are_refused(ext, run, tmp_path, document, error, text, where):
    path = with_document(tmp_path, document)
    raised = {ValueError: ValueError, NotImplementedError: ext.NotImplementedError}[error]
    if where != "metadata":
        with pytest.raises(raised, match=text):
            read(run, "read_parquet", path)
    if where != "table":
        with pytest.raises(raised, match=text):
            read_metadata(run, "read_parquet_metadata", path)


def test_range_bounds_beyond_32_bits(run, tmp_path):
    path = with_document(tmp_path, {**GOOD, "index_columns": [
        {"kind": "range", "name": "r", "start": 0, "stop": 2**40, "step": 2**39}]})
    got = read(run, "read_parquet", path)
    pdt.assert_index_equal(got.index, pd.RangeIndex(0, 2**40, 2**39, name="r"))


def test_a_projection_with_an_unknown_index_node_is_a_type_error(ext, run, tmp_path):
    path = with_document(tmp_path, {**GOOD, "index_columns": [{"kind": "other"}, "k"]})
    with pytest.raises(TypeError, match="^Unknown index node!$"):
        read(run, "read_parquet", path, ["a"])


@pytest.mark.parametrize("reader", ["read_parquet", "read_feather", "read_parquet_metadata"])
def test_readers_refuse_urls(ext, run, reader):
    with pytest.raises(ext.OSError, match=f"^{reader}: only local file paths are supported: s3://bucket/x$"):
        if reader.endswith("metadata"):
            read_metadata(run, reader, "s3://bucket/x")
        else:
            read(run, reader, "s3://bucket/x")


def write_parquet(ext, run, df, path, preserve_index=True, keep_range=False, compression="", metadata=""):
    options = ext.WriteParquetOptions()
    options.preserve_index = preserve_index
    options.keep_range = keep_range
    options.compression = compression
    options.metadata = metadata
    run(WRITE_PARQUET.replace("PATH", str(path)), FRAME_TYPES[:2] + ["!velocane.write_parquet_options", "!vevo.chain"],
        [df, metadata_of(ext, df), options, None], ["!vevo.chain"])


@pytest.mark.parametrize("key", FILES)
@pytest.mark.parametrize("keep_range", [False, True])
def test_write_parquet_reads_back_as_the_frame(ext, run, tmp_path, key, keep_range):
    df = FILES[key]
    path = tmp_path / "out.parquet"
    write_parquet(ext, run, df, path, keep_range=keep_range)
    # A range index written out as values comes back as an integer index.
    check_index_type = keep_range or not isinstance(df.index, pd.RangeIndex)
    pdt.assert_frame_equal(pd.read_parquet(path), df, check_index_type=check_index_type)
    if not (keep_range and isinstance(df.index, pd.RangeIndex) and df.index.start != 0):
        pdt.assert_frame_equal(read(run, "read_parquet", path), df, check_index_type=check_index_type)


@pytest.mark.parametrize("compression", ["", "none", "snappy", "gzip", "zstd", "lz4", "brotli"])
def test_write_parquet_without_index_and_with_each_compression(ext, run, tmp_path, compression):
    df = FILES["named index"]
    path = tmp_path / "out.parquet"
    write_parquet(ext, run, df, path, preserve_index=False, compression=compression)
    pdt.assert_frame_equal(pd.read_parquet(path), df.reset_index(drop=True))
    pdt.assert_frame_equal(read(run, "read_parquet", path), df.reset_index(drop=True))


def test_write_parquet_writes_a_given_document_as_given(ext, run, tmp_path):
    path = tmp_path / "out.parquet"
    document = '{"index_columns": [], "column_indexes": [], "columns": [], "mine": 1}'
    write_parquet(ext, run, BASE, path, preserve_index=False, metadata=document)
    assert pq.read_schema(path).metadata[b"pandas"] == document.encode()


def test_write_parquet_refuses_an_unknown_compression(ext, run, tmp_path):
    with pytest.raises(pa.lib.ArrowException, match="^Unsupported compression: lzma$"):
        write_parquet(ext, run, BASE, tmp_path / "out.parquet", compression="lzma")


CSV_FRAME = pd.DataFrame({
    "i": [1, 2, 3],
    "f": [1.0, 0.1, np.nan],
    "g": np.array([1e20, 1.5e-05, 100000.0], dtype="float64"),
    "h": np.array([0.1, 2.5, -1.0], dtype="float32"),
    "b": [True, False, True],
    "d": pd.to_datetime(["2020-01-01", "2020-01-02", None]),
    "t": pd.to_datetime(["2020-01-01 10:00:00.500", "2020-01-02 00:00:00.000", None]),
    "n": pd.to_datetime(["2020-01-01 00:00:00.000001", "2020-01-02 00:00:00.000000", None]),
    "z": pd.to_datetime(["2020-01-01", "2020-06-01", None]).tz_localize("Europe/Berlin"),
    "s": ["x", np.nan, "y"],
})

CSV_FRAMES = {
    "range index": CSV_FRAME,
    "range index with a step": CSV_FRAME.set_axis(pd.RangeIndex(10, 16, 2)),
    "named index": CSV_FRAME.set_axis(pd.Index(["p", "q", "r"], name="key")),
    "two index levels": CSV_FRAME.set_axis(pd.MultiIndex.from_arrays([[1, 1, 2], ["a", "b", "a"]], names=["k", None])),
    "labels of other kinds": CSV_FRAME.iloc[:, :4].set_axis([None, 7, 1.5, True], axis=1),
}


def csv_ir(template, sep, na_rep, header, index):
    return (template.replace("SEP", sep).replace("NA", na_rep).replace("HEADER", str(header).lower())
            .replace("INDEX", str(index).lower()))


# pyarrow warns when the import meets labels of several kinds; the labels travel beside the data.
@pytest.mark.filterwarnings("ignore:The DataFrame has column names of mixed type")
@pytest.mark.parametrize("key", CSV_FRAMES)
@pytest.mark.parametrize("sep", [",", ";", "\\t"])
@pytest.mark.parametrize("header, index", [(True, True), (True, False), (False, True), (False, False)])
def test_to_csv_equals_pandas(ext, run, key, sep, header, index):
    df = CSV_FRAMES[key]
    text, _ = run(csv_ir(TO_CSV, sep, "", header, index), FRAME_TYPES, [df, metadata_of(ext, df), None],
                  ["!vevo.string", "!vevo.chain"])
    assert text == df.to_csv(sep=sep.replace("\\t", "\t"), header=header, index=index)


def test_write_csv_equals_pandas_and_names_nulls(ext, run, tmp_path):
    df = CSV_FRAMES["named index"]
    path = tmp_path / "out.csv"
    run(csv_ir(WRITE_CSV, ",", "NA", True, True).replace("PATH", str(path)), FRAME_TYPES,
        [df, metadata_of(ext, df), None], ["!vevo.chain"])
    assert path.read_text() == df.to_csv(na_rep="NA")


def test_only_the_fields_that_need_quotes_are_quoted(ext, run, tmp_path):
    df = pd.DataFrame({"s": ["a,b", "c", 'd"e', "f\ng"], "f": [1.5, 2.0, None, 3.0], "i": [1, 2, 3, 4]})
    text, _ = run(csv_ir(TO_CSV, ",", "", True, False), FRAME_TYPES, [df, metadata_of(ext, df), None],
                  ["!vevo.string", "!vevo.chain"])
    assert text == df.to_csv(index=False)
    path = tmp_path / "out.csv"
    run(csv_ir(WRITE_CSV, ",", "", True, False).replace("PATH", str(path)), FRAME_TYPES,
        [df, metadata_of(ext, df), None], ["!vevo.chain"])
    assert path.read_text() == text


@pytest.mark.parametrize("sep", ["", ";;"])
def test_a_separator_of_other_than_one_character_is_a_type_error(ext, run, sep):
    df = pd.DataFrame({"a": [1]})
    with pytest.raises(TypeError) as want:
        df.to_csv(sep=sep)
    with pytest.raises(TypeError, match=f'^{want.value}$'):
        run(csv_ir(TO_CSV, sep, "", True, True), FRAME_TYPES, [df, metadata_of(ext, df), None],
            ["!vevo.string", "!vevo.chain"])


def test_a_two_level_label_needs_header_false(ext, run):
    df = pd.DataFrame({("a", "x"): [1, 2]})
    with pytest.raises(ext.NotImplementedError, match="^to_csv supports only single-level scalar column name"):
        run(csv_ir(TO_CSV, ",", "", True, True), FRAME_TYPES, [df, metadata_of(ext, df), None],
            ["!vevo.string", "!vevo.chain"])
    text, _ = run(csv_ir(TO_CSV, ",", "", False, True), FRAME_TYPES, [df, metadata_of(ext, df), None],
                  ["!vevo.string", "!vevo.chain"])
    assert text == df.to_csv(header=False)


def test_write_csv_to_a_missing_directory_fails(ext, run, tmp_path):
    df = pd.DataFrame({"a": [1]})
    target = tmp_path / "none" / "out.csv"
    with pytest.raises(OSError) as want:
        df.to_csv(target)
    with pytest.raises(OSError, match=f"^{re.escape(str(want.value))}$"):
        run(csv_ir(WRITE_CSV, ",", "", True, True).replace("PATH", str(target)),
            FRAME_TYPES, [df, metadata_of(ext, df), None], ["!vevo.chain"])


def to_csv_text(ext, run, df, sep=",", na_rep="", header=True, index=True, quoting=0):
    ir = csv_ir(TO_CSV, sep, na_rep, header, index).replace("quoting_style = 0", f"quoting_style = {quoting}")
    text, _ = run(ir, FRAME_TYPES, [df, metadata_of(ext, df), None], ["!vevo.string", "!vevo.chain"])
    return text


QUOTED = pd.DataFrame({"a": [1.5, np.nan], "s": ["x", None]})


# pandas holds a named zone through pytz: offsets rounded to the minute, a zone's local mean
# time before 1901-12-13 20:45:52 UTC, and after 2038-01-19 the offset then in effect.
ZONE_ERAS = pd.to_datetime(["1823-11-12 00:06:21.572612097", "1893-03-31 23:00", "1893-04-01 00:00",
                            "1901-12-13 20:45:51", "1901-12-13 20:45:52", None, "2021-07-01 12:00",
                            "2038-01-19 03:14:07", "2040-07-01 00:00"], format="ISO8601").tz_localize("UTC")


@pytest.mark.parametrize("zone", ["Europe/Berlin", "America/New_York", "Asia/Kolkata", "Australia/Sydney", "UTC"])
def test_to_csv_of_zoned_times_as_pandas(ext, run, zone):
    df = pd.DataFrame({"t": ZONE_ERAS.tz_convert(zone)})
    assert to_csv_text(ext, run, df) == df.to_csv()


@pytest.mark.parametrize("df, options", [
    # A row of one missing field is quoted, so that it is not blank.
    (pd.DataFrame({"a": [1.0, None]}), {"index": False}),
    (pd.DataFrame({"s": ["x", None, ""]}), {"index": False, "header": False}),
    (pd.DataFrame({"s": ["x", None]}), {"index": False, "na_rep": "NA"}),
    (pd.DataFrame({"a": [1.0, None]}), {}),
    # QUOTE_ALL quotes every field, the header, the index and missing values too.
    (QUOTED, {"quoting": csv.QUOTE_ALL}),
    (QUOTED, {"quoting": csv.QUOTE_ALL, "index": False, "header": False, "na_rep": "NA"}),
    # QUOTE_NONE writes what needs no quotes.
    (pd.DataFrame({"s": ["xy", "z"], "b": [1, 2]}), {"quoting": csv.QUOTE_NONE}),
    # A one-character separator outside ASCII.
    (pd.DataFrame({"s": ["xy", "z"], "b": [1, 2]}), {"sep": "§"}),
    # QUOTE_NONNUMERIC and QUOTE_STRINGS leave numbers, booleans and number labels unquoted, not
    # the null text; QUOTE_NOTNULL quotes everything pandas hands it.
    *((QUOTED.assign(b=[True, False], n=pd.Series([1, 2], dtype="float32")).rename(columns={"n": 0}),
       {"quoting": quoting}) for quoting in (csv.QUOTE_NONNUMERIC, csv.QUOTE_STRINGS, csv.QUOTE_NOTNULL)),
    # A year below 1000 is written without leading zeros.
    (pd.DataFrame({"t": np.array(["0500-01-01T10:00", "1500-01-01"], dtype="datetime64[s]")}), {}),
    # No columns: a header of the index label alone, one field per row, or empty rows.
    (pd.DataFrame(index=[1, 2]), {}),
    (pd.DataFrame(index=[1, 2]), {"index": False}),
])
def test_to_csv_quoting_as_pandas(ext, run, df, options):
    assert to_csv_text(ext, run, df, **options) == df.to_csv(**options)


@pytest.mark.parametrize("df, options", [
    (pd.DataFrame({"s": ["x", ""]}), {"quoting": csv.QUOTE_NONE, "index": False, "header": False}),
    (pd.DataFrame({"s": ["x"]}), {"quoting": 7}),
])
def test_to_csv_refusals_as_pandas(ext, run, df, options):
    with pytest.raises(Exception) as want:
        df.to_csv(**options)
    with pytest.raises(type(want.value), match=f"^{re.escape(str(want.value))}$"):
        to_csv_text(ext, run, df, **options)


def test_quote_none_refuses_fields_that_need_escaping(ext, run, tmp_path):
    for df, sep in [(pd.DataFrame({"s": ["x,y", "z"]}), ","), (pd.DataFrame({"s": ["x§y", "z"]}), "§")]:
        with pytest.raises(csv.Error, match="^need to escape, but no escapechar set$"):
            df.to_csv(quoting=csv.QUOTE_NONE, sep=sep)
        with pytest.raises(csv.Error, match="^need to escape, but no escapechar set$"):
            to_csv_text(ext, run, df, sep=sep, quoting=csv.QUOTE_NONE)
    path = tmp_path / "out.csv"
    ir = (csv_ir(WRITE_CSV, ",", "", True, True).replace("PATH", str(path))
          .replace("quoting_style = 0", f"quoting_style = {csv.QUOTE_NONE}"))
    with pytest.raises(csv.Error):
        run(ir, FRAME_TYPES, [pd.DataFrame({"s": ["x,y"]}), metadata_of(ext, pd.DataFrame({"s": ["x,y"]})), None],
            ["!vevo.chain"])
    assert not path.exists()


def test_write_csv_with_a_separator_outside_ascii(ext, run, tmp_path):
    df = pd.DataFrame({"s": ["x§y", "z"], "b": [1, 2]})
    path = tmp_path / "out.csv"
    run(csv_ir(WRITE_CSV, "§", "", True, True).replace("PATH", str(path)), FRAME_TYPES,
        [df, metadata_of(ext, df), None], ["!vevo.chain"])
    pdt.assert_frame_equal(pd.read_csv(path, sep="§", index_col=0, engine="python"), df)
