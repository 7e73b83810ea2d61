"""Tables handed to NumPy through `execute` (to_numpy, unique) and a series made a frame
(to_frame), compared with what pandas gives for the same frames."""
import re

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from frames import metadata_of, restore

FRAME_TYPES = ["!velocane.pyobj", "!velocane.metadata", "!vevo.chain"]

# A frame in, one Python object out of the operation OP.
TO_PYTHON = """module {
  func.func @main(%o: !velocane.pyobj, %m: !velocane.metadata, %c: !vevo.chain) -> (!velocane.pyobj, !vevo.chain) {
    %t = "velocane.from_pandas.frame.metadata"(%o, %m) : (!velocane.pyobj, !velocane.metadata) -> !velocane.table
    %r:2 = "velocane.OP"(%t, %c) : (!velocane.table, !vevo.chain) -> (!velocane.pyobj, !vevo.chain)
    vevo.return %r#0, %r#1 : !velocane.pyobj, !vevo.chain
  }
}
"""

# LABEL makes %s, the scalar of the new label.
TO_FRAME = """module {
  func.func @main(%o: !velocane.pyobj, %m: !velocane.metadata, %c: !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain) {
    %t = "velocane.from_pandas.frame.metadata"(%o, %m) : (!velocane.pyobj, !velocane.metadata) -> !velocane.table
    LABEL
    %e = "velocane.make_column_name_element.from_scalar"(%s) : (!velocane.scalar) -> !velocane.column_name_element
    %n = "velocane.make_column_name.from_scalar"(%e) : (!velocane.column_name_element) -> !velocane.column_name
    %r:2 = "velocane.to_frame"(%t, %n, %c) <{to_rename = RENAME}> : (!velocane.table, !velocane.column_name, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %f, %md, %c2 = "velocane.to_pandas.frame.metadata"(%r#0, %r#1) : (!velocane.table, !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain)
    vevo.return %f, %md, %c2 : !velocane.pyobj, !velocane.metadata, !vevo.chain
  }
}
"""


@pytest.fixture
def apply(ext, run):
    def apply(op, df):
        result, chain = run(TO_PYTHON.replace("OP", op), FRAME_TYPES, [df, metadata_of(ext, df), None],
                            ["!velocane.pyobj", "!vevo.chain"])
        assert chain is None
        return result

    return apply


def assert_same_array(got, want):
    assert got.dtype == want.dtype
    assert got.shape == want.shape
    np.testing.assert_array_equal(got, want)


def assert_same_objects(got, want):
    """Equal dtype and values, missing values in the same places (object arrays included)."""
    assert got.dtype == want.dtype
    pdt.assert_series_equal(pd.Series(got), pd.Series(want))


NUMERIC = ["uint8", "int8", "uint16", "int16", "uint32", "int32", "uint64", "int64", "float32", "float64"]
# Values in every type's range; a long column so that several copy tasks share it.
VALUES = np.arange(1000) % 100


@pytest.mark.parametrize("dtype", NUMERIC)
def test_one_numeric_column_exports_as_series_to_numpy(apply, dtype):
    s = pd.Series(VALUES.astype(dtype), name="a")
    assert_same_array(apply("to_numpy", s.to_frame()), s.to_numpy())


@pytest.mark.parametrize("pair", [
    ("uint8", "int8"),      # int16
    ("uint64", "int64"),    # float64
    ("int32", "float32"),   # float64
    ("int16", "float32"),   # float32
    ("uint16", "int16"),    # int32
    ("uint32", "int8"),     # int64
    ("int64", "int64"),
    ("float32", "float32"),
])
def test_numeric_pairs_export_in_pandas_common_type_fortran_ordered(apply, pair):
    df = pd.DataFrame({"a": VALUES.astype(pair[0]), "b": VALUES[::-1].astype(pair[1])})
    got = apply("to_numpy", df)
    assert_same_array(got, df.to_numpy())
    assert got.flags["F_CONTIGUOUS"]


def test_extreme_values_keep_their_value_in_the_common_type(apply):
    df = pd.DataFrame({"a": np.array([-128, 127], dtype="int8"), "b": np.array([0, 255], dtype="uint8"),
                       "c": np.array([0, 65535], dtype="uint16")})
    assert_same_array(apply("to_numpy", df), df.to_numpy())


def test_nulls_are_nan_in_float64(apply):
    df = pd.DataFrame({"a": [1.0, None, 3.0], "b": np.array([1, 2, 3], dtype="int64")})
    assert_same_array(apply("to_numpy", df), df.to_numpy())
    float32 = pd.DataFrame({"a": np.array([1.5, np.nan], dtype="float32"), "b": np.array([1, 2], dtype="float32")})
    assert_same_array(apply("to_numpy", float32), float32.to_numpy())
    single = pd.Series([1.0, None, 2.0]).to_frame("a")
    assert_same_array(apply("to_numpy", single), single["a"].to_numpy())


def test_half_float_columns_are_decoded(apply):
    df = pd.DataFrame({"a": np.array([1.0, 2.5], dtype="float16"), "b": np.array([3.0, -1.0], dtype="float16")})
    assert_same_array(apply("to_numpy", df), df.to_numpy().astype("float32"))
    mixed = pd.DataFrame({"a": np.array([1.0, 2.5], dtype="float16"), "b": np.array([3, 4], dtype="int8")})
    assert_same_array(apply("to_numpy", mixed), mixed.to_numpy().astype("float32"))


@pytest.mark.parametrize("series", [
    # pandas' own marker of a missing value in an object column.
    pd.Series(["x", np.nan, "y"], name="a"),
    pd.Series(pd.to_datetime(["2020-01-01 00:00", None, "2021-06-30 12:00"]), name="a"),
    pd.Series([True, False, True], name="a"),
    pd.Series(["x", None, "y", "x"], name="a", dtype="category"),
    pd.Series([3, None, 1], name="a", dtype="category"),
], ids=["strings", "timestamps", "booleans", "categorical texts", "categorical numbers"])
def test_other_types_go_through_pyarrow_as_pandas_gives_them(apply, series):
    assert_same_objects(apply("to_numpy", series.to_frame()), series.to_numpy())


def test_frames_that_cannot_be_exported_are_refused(ext, apply):
    no_columns = pd.DataFrame(index=pd.RangeIndex(2))
    assert_same_array(apply("to_numpy", no_columns), no_columns.to_numpy())
    with pytest.raises(ext.NotImplementedError, match="^to_numpy\\(frame\\): Unsupported reduced dtype: bool$"):
        apply("to_numpy", pd.DataFrame({"a": [True], "b": [False]}))
    with pytest.raises(ext.NotImplementedError, match="^to_numpy\\(frame\\): Unsupported column dtype: bool$"):
        apply("to_numpy", pd.DataFrame({"a": [True, None], "b": [False, True]}, dtype="object").astype({"b": bool}))

# The refusals name pandas' dtypes, the common one of the columns before where it is not the first's.
@pytest.mark.parametrize("frame, text", [
    (pd.DataFrame({"a": [1], "b": ["x"]}), "no common type of int64 and object"),
    (pd.DataFrame({"a": np.array([1], dtype="int8"), "b": np.array([0.5], dtype="float32"), "c": pd.to_timedelta([1])}),
     "no common type of float32 and timedelta64[ns]"),
    (pd.DataFrame({"a": [1.5], "b": pd.Series(["x"], dtype="category")}), "no common type of float64 and category"),
    (pd.DataFrame({"a": pd.to_datetime(["2020-01-01"]), "b": pd.to_datetime(["2021-01-01"])}), "datetime64[ns]"),
])
def test_frames_without_a_common_number_type_are_refused_in_pandas_words(ext, apply, frame, text):
    with pytest.raises(ext.NotImplementedError, match=f"^to_numpy\\(frame\\): Unsupported reduced dtype: {re.escape(text)}$"):
        apply("to_numpy", frame)


# Among several columns a nullable dtype makes pandas' array objects (pd.NA where missing), with
# or without a missing value.
@pytest.mark.parametrize("frame", [
    pd.DataFrame({"a": [1, 2], "b": pd.array([3, None], dtype="Int64")}),
    pd.DataFrame({"a": pd.array([1, 2], dtype="Int8"), "b": pd.array([3, 4], dtype="UInt64")}),
    pd.DataFrame({"a": [0.5, 1.0], "b": pd.array([1.5, None], dtype="Float32")}),
    pd.DataFrame({"a": pd.array([True, None], dtype="boolean"), "b": ["x", "y"]}),
    pd.DataFrame({"a": pd.array(["x", None], dtype="string"), "b": pd.to_datetime(["2020-01-01", None])}),
    pd.DataFrame({"a": pd.Series([], dtype="Int64"), "b": pd.Series([], dtype="float64")}),
], ids=["Int64", "Int8+UInt64", "Float32", "boolean+texts", "string+times", "no rows"])
def test_frames_with_a_nullable_dtype_are_objects(apply, frame):
    got, want = apply("to_numpy", frame), frame.to_numpy()
    assert got.dtype == want.dtype and got.shape == want.shape
    for got_column, want_column in zip(got.T, want.T):
        assert_same_objects(got_column, want_column)
        assert [type(v) for v in got_column] == [type(v) for v in want_column]


@pytest.mark.parametrize("series", [
    pd.Series([3, 1, 3, 2, 1], name="a"),
    pd.Series([1.5, np.nan, 1.5, 0.5, np.nan], name="a"),
    pd.Series(["b", np.nan, "a", "b", np.nan], name="a"),
    pd.Series([True, False, True], name="a"),
    pd.Series([], name="a", dtype="int64"),
], ids=["int64", "float with NaN", "strings with NaN", "booleans", "empty int64"])
def test_unique_in_order_of_appearance(apply, series):
    assert_same_objects(apply("unique", series.to_frame()), series.unique())


def missing_as_none(values):
    return [None if pd.isna(v) else v for v in values]


@pytest.mark.parametrize("series", [
    pd.Series([False, True, None, False], name="a", dtype="boolean"),
    pd.Series([3, None, 3, 1], name="a", dtype="Int64"),
    pd.Series(["b", "a", None, "b"], name="a", dtype="category"),
], ids=["booleans with NA", "Int64 with NA", "categorical with NaN"])
def test_unique_of_nullable_and_categorical_columns(apply, series):
    # pandas answers extension arrays here; the values, their order and the missing one agree.
    assert missing_as_none(apply("unique", series.to_frame())) == missing_as_none(series.unique())


def test_unique_needs_one_column(apply):
    with pytest.raises(RuntimeError, match="^unique: Unexpected number of data columns: 2$"):
        apply("unique", pd.DataFrame({"a": [1], "b": [2]}))


LABELS = {
    type(None): lambda _: '%s = "velocane.make_null_scalar.null"() : () -> !velocane.scalar',
    str: lambda v: (f'%v = "lumo.get_string"() {{value = "{v}"}} : () -> !vevo.string\n'
                    '%s = "velocane.make_scalar.str"(%v) : (!vevo.string) -> !velocane.scalar'),
    int: lambda v: (f'%v = "lumo.constant.i64"() {{value = {v} : i64}} : () -> i64\n'
                    '%s = "velocane.make_scalar.i64"(%v) : (i64) -> !velocane.scalar'),
}


@pytest.mark.parametrize("series, label, rename", [
    (pd.Series([1, 2], name=None), None, False),
    (pd.Series([1, 2], name="s"), None, False),
    (pd.Series([1, 2], name="s", index=pd.Index(["x", "y"], name="k")), "new", True),
    (pd.Series([1, 2], name=None), 7, True),
    (pd.Series([1, 2], name="s"), None, True),
])
def test_to_frame_labels_the_column_as_pandas(ext, run, series, label, rename):
    df = series.to_frame()
    # The table holds the series under its own label, None included.
    md = metadata_of(ext, df.set_axis([series.name], axis=1))
    ir = TO_FRAME.replace("RENAME", "true" if rename else "false").replace("LABEL", LABELS[type(label)](label))
    frame, out_md, _ = run(ir, FRAME_TYPES, [df, md, None], FRAME_TYPES)
    want = series.to_frame(label) if rename else series.to_frame()
    pdt.assert_frame_equal(restore(frame, out_md), want)
