"""String columns exported to pandas: object columns of str, missing values with the marker
they came with (None from a frame or a file of objects, NaN where Arrow's texts or an operation
made them), equal values sharing one object, whatever the cardinality, chunking or string type."""
import collections
import math
import sys

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pyarrow as pa
import pyarrow.parquet as pq
import pytest

from frames import metadata_of, restore
from test_files import read
from test_roundtrip import BACK_TYPES, FRAME_TYPES, ROUND_TRIP
from test_row_selection import sliced

# Past the row count from which the cardinality of a column is sampled.
ROWS = 120_000


def texts(period, rows=ROWS, missing_every=13):
    return [None if i % missing_every == 3 else f"v{i % period}" for i in range(rows)]


def assert_objects_as_pandas_holds_them(values, missing="NaN"):
    """Missing values are float NaN (or None, for `missing` "None"); each distinct text is one
    object."""
    present = [v for v in values if isinstance(v, str)]
    if missing == "None":
        assert all(v is None for v in values if not isinstance(v, str))
    else:
        assert all(isinstance(v, float) and math.isnan(v) for v in values if not isinstance(v, str))
    assert len({id(v) for v in present}) == len(set(present))


FRAMES = {
    "few values with missing ones": pd.DataFrame({"s": texts(7), "i": np.arange(ROWS)}),
    "many values with missing ones": pd.DataFrame({"s": texts(100_000), "f": np.arange(ROWS) / 2}),
    # (None beside NaN makes an object column of mixed values, which keeps them apart.)
    "a short column": pd.DataFrame({"s": ["b", None, "a", "b", None, ""]}),
    "NaN for missing texts": pd.DataFrame({"s": ["b", np.nan, "a", np.nan]}),
    "no rows": pd.DataFrame({"s": pd.Series([], dtype=object), "i": pd.Series([], dtype="int64")}),
    "categorical beside texts": pd.DataFrame({
        "c": pd.Categorical(texts(5), categories=[f"v{k}" for k in (4, 2, 0, 1, 3)], ordered=True),
        "s": texts(5)}),
    "text index": pd.DataFrame({"i": np.arange(ROWS)}, index=pd.Index(texts(50), name="key")),
}


def round_trip(ext, run, df):
    frame, md, _ = run(ROUND_TRIP, FRAME_TYPES, [df, metadata_of(ext, df), None], BACK_TYPES)
    return restore(frame, md)


@pytest.mark.parametrize("key", FRAMES)
def test_exported_texts_equal_pandas(ext, run, key):
    df = FRAMES[key]
    got = round_trip(ext, run, df)
    pdt.assert_frame_equal(got, df)
    missing = "NaN" if key.startswith("NaN") else "None"
    for i, dtype in enumerate(got.dtypes):
        if dtype == object:
            assert_objects_as_pandas_holds_them(got.iloc[:, i].tolist(), missing)
    if got.index.dtype == object:
        assert_objects_as_pandas_holds_them(list(got.index), missing)


@pytest.mark.parametrize("string_type", [pa.string(), pa.large_string()])
def test_chunked_texts_of_either_string_type(run, tmp_path, string_type):
    table = pa.table({"s": pa.array(texts(30_000), string_type), "i": pa.array(range(ROWS))})
    path = tmp_path / "texts.parquet"
    pq.write_table(table, path, row_group_size=25_000)
    got = read(run, "read_parquet", path)
    pdt.assert_frame_equal(got, pd.read_parquet(path))
    assert_objects_as_pandas_holds_them(got["s"].tolist(), "None")


def test_a_text_column_without_values(ext, run):
    got = round_trip(ext, run, pd.DataFrame({"s": pd.Series([None] * 4, dtype=object)}))
    pdt.assert_frame_equal(got, pd.DataFrame({"s": [None] * 4}, dtype=object))
    # pd.ArrowDtype texts come back in their dtype.
    arrow_texts = pd.DataFrame({"s": pd.Series([None] * 4, dtype=pd.ArrowDtype(pa.string()))})
    pdt.assert_frame_equal(round_trip(ext, run, arrow_texts), arrow_texts)


# Texts of every kind the export creates differently: empty, ASCII, two-, three- and four-byte
# UTF-8, long ones, missing ones.
KINDS = ["", "a", "é", "日本語", "ascii text", "🙂 emoji", "mixed é text", "x" * 40, None]


def kinds_of_texts(rows, distinct_every):
    """`rows` texts cycling through KINDS; every `distinct_every`-th row is made unique."""
    out = []
    for i in range(rows):
        kind = KINDS[i % len(KINDS)]
        out.append(f"{kind}{i}" if kind is not None and i % distinct_every == 0 else kind)
    return out


def arrow_frame(values, string_type, cut):
    """A frame of one pd.ArrowDtype text column in two chunks, both slices with offsets."""
    padded = pa.array(["pad"] + values + ["pad"], string_type)
    chunks = [padded.slice(1, cut), padded.slice(1 + cut, len(values) - cut)]
    return pd.DataFrame({"s": pd.arrays.ArrowExtensionArray(pa.chunked_array(chunks, string_type))})


def first_objects(column):
    """Each text of an object array once, by value."""
    first = {}
    for v in column:
        if isinstance(v, str):
            first.setdefault(v, v)
    return first


def assert_held_once_per_row(ext, run, df, values):
    """The export of `df` holds exactly one reference per row of each text in its first column,
    and nothing else does: once the frame is gone, a text is held as a text made here is (an
    immortal text has no count to check)."""
    frame, _, _ = run(ROUND_TRIP, FRAME_TYPES, [df, metadata_of(ext, df), None], BACK_TYPES)
    first = first_objects(frame.iloc[:, 0].to_numpy())
    probe = "".join(["pro", "be"])
    first[probe] = probe
    del probe
    before = [sys.getrefcount(obj) for obj in first.values()]
    del frame
    after = [sys.getrefcount(obj) for obj in first.values()]
    rows_of = collections.Counter(values)
    for text, held, left in zip(first, before, after):
        assert held >= 2**30 or (held - left == rows_of[text] and left == after[-1]), text


def expected_objects(values):
    return pd.DataFrame({"s": pd.Series(values, dtype=object)}).fillna(np.nan)


@pytest.mark.parametrize("string_type", [pa.string(), pa.large_string()])
@pytest.mark.parametrize("rows, distinct_every", [(50, 1000), (50, 1), (70_000, 40), (70_000, 1)],
                         ids=["few values", "all distinct", "many rows, few values", "many rows, mostly distinct"])
def test_every_kind_of_text_exports_as_pandas_object_column(ext, run, tmp_path, string_type, rows, distinct_every):
    values = kinds_of_texts(rows, distinct_every)
    # Texts of a file in chunks of its row groups become objects; pd.ArrowDtype ones keep it.
    path = tmp_path / "texts.parquet"
    pq.write_table(pa.table({"s": pa.array(values, string_type)}), path, row_group_size=rows // 3)
    got = read(run, "read_parquet", path)
    pdt.assert_frame_equal(got, expected_objects(values).replace({np.nan: None}))
    objects = got["s"].tolist()
    assert all(type(v) is str for v in objects if v is not None)
    assert_objects_as_pandas_holds_them(objects, "None")
    assert_held_once_per_row(ext, run, expected_objects(values), values)
    df = arrow_frame(values, string_type, rows // 3)
    pdt.assert_frame_equal(round_trip(ext, run, df), df)


def test_texts_that_look_distinct_but_repeat_share_their_objects(ext, run):
    """A long column whose sample repeats nothing, with a few values that do repeat."""
    values = [f"t{i}" for i in range(70_000)]
    values[60_000], values[69_999], values[5] = values[10], "é", None
    df = expected_objects(values)
    got = round_trip(ext, run, df)
    pdt.assert_frame_equal(got, expected_objects(values))
    assert_objects_as_pandas_holds_them(got["s"].tolist())
    assert_held_once_per_row(ext, run, df, values)


@pytest.mark.parametrize("string_type", [pa.string(), pa.large_string()])
def test_null_rows_that_keep_bytes_export_as_missing(ext, run, string_type):
    """Arrow leaves the bytes under a null row unspecified: here they spell "hidden" (a text no
    valid row holds) and "é" (one that others do); neither counts for the null rows."""
    texts_under = ["a", "hidden", "é", "é", "b"]
    valid = [True, False, True, False, True]
    rows = 70_000
    data = "".join(texts_under * (rows // 5)).encode()
    offsets = np.cumsum([0] + [len(t.encode()) for t in texts_under] * (rows // 5))
    mask = np.packbits(np.array(valid * (rows // 5)), bitorder="little")
    array = pa.Array.from_buffers(string_type, rows, [pa.py_buffer(mask), pa.py_buffer(offsets.astype(
        np.int64 if string_type == pa.large_string() else np.int32)), pa.py_buffer(data)])
    values = [t if v else None for t, v in zip(texts_under * (rows // 5), valid * (rows // 5))]
    df = pd.DataFrame({"s": pd.arrays.ArrowExtensionArray(pa.chunked_array([array.slice(1), array.slice(0, 1)]))})
    values = values[1:] + values[:1]
    # (pd.ArrowDtype texts keep their dtype: the bytes under their nulls stay unread)
    got = round_trip(ext, run, df)
    pdt.assert_frame_equal(got, df)
    pdt.assert_frame_equal(got.astype(object).fillna(np.nan), expected_objects(values))


@pytest.mark.parametrize("string_type", [pa.string(), pa.large_string()])
def test_a_slice_of_chunked_texts_exports_its_own_rows(ext, string_type):
    values = kinds_of_texts(2000, 7)
    df = arrow_frame(values, string_type, 700)
    pdt.assert_frame_equal(sliced(ext, df, 650, 1900), df.iloc[650:1900])
    got = sliced(ext, expected_objects(values), 650, 1900)
    pdt.assert_frame_equal(got, expected_objects(values).iloc[650:1900])
    assert_objects_as_pandas_holds_them(got["s"].tolist())


@pytest.mark.parametrize("good", [pa.array(["a", "é", "b", "é"] * 10), pa.array([f"é{i}" for i in range(40_000)])],
                         ids=["few values", "distinct values"])
def test_text_that_is_not_utf8_never_becomes_objects(ext, run, tmp_path, good):
    """A file's is refused as corrupt; pd.ArrowDtype texts come back as pandas holds them."""
    offsets = np.array([0, 1, 3, 4], dtype=np.int32)
    bad = pa.Array.from_buffers(pa.string(), 3, [None, pa.py_buffer(offsets), pa.py_buffer(b"ab\xff\xfe")])
    path = tmp_path / "bad.parquet"
    pq.write_table(pa.table({"s": pa.chunked_array([good, bad])}), path)
    with pytest.raises(OSError, match="Invalid UTF8"):
        read(run, "read_parquet", path)
    df = pd.DataFrame({"s": pd.arrays.ArrowExtensionArray(pa.chunked_array([good, bad]))})
    assert round_trip(ext, run, df)["s"].array._pa_array.equals(df["s"].array._pa_array)
    # Nothing the failed export created is left half-owned: the interpreter goes on.
    pdt.assert_frame_equal(round_trip(ext, run, expected_objects(["é", None, "a"])),
                           expected_objects(["é", None, "a"]))


def test_every_other_type_exports_as_pyarrow_converts_it(ext, run, tmp_path):
    """Numbers are copied by the export itself, every other type by pyarrow; each column comes
    back as pyarrow's to_pandas gives it, missing texts as NaN."""
    n = 6
    columns = {
        "i8": pa.array([1, -2, 3, 4, 5, 6], pa.int8()),
        "i8 nulls": pa.array([1, None, 3, 4, None, 6], pa.int8()),
        "u64": pa.array([2**64 - 1, 0, 1, 2, 3, 4], pa.uint64()),
        "u64 nulls": pa.array([2**63, None, 1, 2, 3, 4], pa.uint64()),
        "i64 nulls": pa.array([2**53 + 1, None, -1, 0, 1, 2], pa.int64()),
        "f32 nulls": pa.array([0.5, None, float("nan"), 1, 2, 3], pa.float32()),
        "f64": pa.array([0.5, -1.5, float("inf"), 1, 2, 3], pa.float64()),
        "bool": pa.array([True, False, True, True, False, False]),
        "bool nulls": pa.array([True, None, True, True, False, False]),
        "text": pa.array(["a", None, "b", "a", "", "c"]),
        "timestamp": pa.array([0, 1, None, 3, 4, 5], pa.timestamp("ns")),
        "timestamp tz": pa.array([0, 1, None, 3, 4, 5], pa.timestamp("ns", tz="Europe/Paris")),
        "duration": pa.array([0, 1, None, 3, 4, 5], pa.duration("ns")),
        "category": pa.array(["x", "y", None, "x", "y", "x"]).dictionary_encode(),
        "binary": pa.array([b"a", None, b"b", b"", b"c", b"d"]),
        "string_view": pa.array(["a", None, "b", "a", "", "c"], pa.string_view()),
    }
    # (a file of the Arrow columns: pd.ArrowDtype ones would keep their dtype)
    path = tmp_path / "types.parquet"
    pq.write_table(pa.table({**columns, "numpy f64": np.arange(n) / 2, "numpy i32": np.arange(n, dtype=np.int32)}), path)
    got = read(run, "read_parquet", path)
    pdt.assert_frame_equal(got, pd.read_parquet(path))
    assert got["binary"][1] is None
    assert all(got[c].to_numpy().flags.writeable for c in got.columns if got[c].dtype.kind in "iufb")


def test_a_frame_without_columns_keeps_its_rows(ext, run):
    got = round_trip(ext, run, pd.DataFrame(index=pd.RangeIndex(4)))
    assert got.shape == (4, 0)
    pdt.assert_index_equal(got.index, pd.RangeIndex(4))
