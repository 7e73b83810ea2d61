"""pandas' where, `s.iloc[i]` and the `.loc` assignments by mask, labels and vectors, through
`execute`, compared with what pandas itself gives."""
import re
import warnings

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from frames import metadata_of, restore, value_kinds

TABLE_CHAIN = "(!velocane.table, !vevo.chain)"


class Program:
    """A `main` over imported frames (%t0, %t1, ...) and scalars (%s0, ...) whose body the test
    writes; `name` and `labels` add IR building column names from Python labels."""

    def __init__(self, frames, scalars=()):
        self.frames = [f.to_frame() if isinstance(f, pd.Series) else f for f in frames]
        self.scalars = list(scalars)
        self.lines = []

    def scalar(self, value):
        self.scalars.append(value)
        return f"%s{len(self.scalars) - 1}"

    def name(self, label):
        members = list(label) if isinstance(label, tuple) else [label]
        elements = []
        for member in members:
            s = self.scalar(member)
            e = f"%e{len(self.lines)}"
            self.lines.append(f'{e} = "velocane.make_column_name_element.from_scalar"({s}) : (!velocane.scalar) -> !velocane.column_name_element')
            elements.append(e)
        n = f"%n{len(self.lines)}"
        if isinstance(label, tuple):
            types = ", ".join(["!velocane.column_name_element"] * len(elements))
            self.lines.append(f'{n} = "velocane.make_column_name.from_vector"({", ".join(elements)}) : ({types}) -> !velocane.column_name')
        else:
            self.lines.append(f'{n} = "velocane.make_column_name.from_scalar"({elements[0]}) : (!velocane.column_name_element) -> !velocane.column_name')
        return n

    def labels(self, labels):
        v = f"%v{len(self.lines)}"
        if isinstance(labels, list):
            names = [self.name(label) for label in labels]
            types = ", ".join(["!velocane.column_name"] * len(names))
            self.lines.append(f'{v} = "velocane.make_vector_or_scalar_of_column_name.from_vector"({", ".join(names)}) : ({types}) -> !velocane.vector_or_scalar_of_column_name')
        else:
            n = self.name(labels)
            self.lines.append(f'{v} = "velocane.make_vector_or_scalar_of_column_name.from_scalar"({n}) : (!velocane.column_name) -> !velocane.vector_or_scalar_of_column_name')
        return v

    def run(self, ext, result, result_type=None):
        """Runs with `result` (an SSA value: a table with %r#1 its chain, or a scalar)."""
        args = [f"%o{i}: !velocane.pyobj, %m{i}: !velocane.metadata" for i in range(len(self.frames))]
        args += [f"%s{i}: !velocane.scalar" for i in range(len(self.scalars))] + ["%c: !vevo.chain"]
        body = [f'%t{i} = "velocane.from_pandas.frame.metadata"(%o{i}, %m{i}) : (!velocane.pyobj, !velocane.metadata) -> !velocane.table'
                for i in range(len(self.frames))] + self.lines
        if result_type == "!velocane.scalar":
            outs = ["!velocane.scalar"]
            body.append(f"vevo.return {result} : !velocane.scalar")
        else:
            outs = ["!velocane.pyobj", "!velocane.metadata", "!vevo.chain"]
            body.append(f'%f, %md, %c9 = "velocane.to_pandas.frame.metadata"({result}#0, {result}#1) : {TABLE_CHAIN} -> (!velocane.pyobj, !velocane.metadata, !vevo.chain)')
            body.append("vevo.return %f, %md, %c9 : !velocane.pyobj, !velocane.metadata, !vevo.chain")
        inv = ext.FunctionInvocation()
        inv.ir = ("module {\n  func.func @main(" + ", ".join(args) + ") -> (" + ", ".join(outs) + ") {\n    "
                  + "\n    ".join(body) + "\n  }\n}\n")
        inv.input_types = (["!velocane.pyobj", "!velocane.metadata"] * len(self.frames)
                           + ["!velocane.scalar"] * len(self.scalars) + ["!vevo.chain"])
        inv.input_values = [v for df in self.frames for v in (_placeholders(df), metadata_of(ext, df))]
        inv.input_values += [s if isinstance(s, ext.Scalar) else ext.Scalar(s) for s in self.scalars] + [None]
        inv.output_types = outs
        got = ext.execute(ext.VelocaneContext(), ext.VelocaneCompileOptions(), inv, None)
        if result_type == "!velocane.scalar":
            return got[0].to_pandas()
        return restore(got[0], got[1])


def _placeholders(df):
    flat = df.copy()
    flat.columns = [f"__c{i}" for i in range(df.shape[1])]
    return flat


def _as_frame(x):
    return x.to_frame() if isinstance(x, pd.Series) else x


def _pandas(fn):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        return fn()


# ---- where ----------------------------------------------------------------------------------------

def where(ext, data, cond, other, axis=None, cond_is_series=None):
    if cond_is_series is None:
        cond_is_series = isinstance(cond, pd.Series)
    tables = [data, cond] + ([other] if isinstance(other, (pd.Series, pd.DataFrame)) else [])
    p = Program(tables)
    kind = "table" if len(tables) == 3 else "scalar"
    other_ref = "%t2" if kind == "table" else p.scalar(other)
    axis_ref = p.scalar(axis)
    flag = "true" if cond_is_series else "false"
    other_type = "!velocane.table" if kind == "table" else "!velocane.scalar"
    p.lines.append(f'%r:2 = "velocane.where.{kind}"(%t0, %t1, {other_ref}, {axis_ref}, %c) <{{cond_is_series = {flag}}}> : '
                   f"(!velocane.table, !velocane.table, {other_type}, !velocane.scalar, !vevo.chain) -> {TABLE_CHAIN}")
    return p.run(ext, "%r")


def s(values, dtype=None, index=None, name=None):
    return pd.Series(values, dtype=dtype, index=index, name=name)


COND = s([True, False, True])
TD_S = s(pd.to_timedelta([1, 2, 3], unit="s")).astype("timedelta64[s]")
TD_MS = s(pd.to_timedelta([1000, 3500, 2000], unit="ms")).astype("timedelta64[ms]")


@pytest.mark.parametrize("data, cond, other", [
    (s([1, 2, 3], "int32"), COND, 7),                      # integral: stays int32
    (s([1, 2, 3], "int32"), COND, 3.0),
    (s([1, 2, 3], "int8"), COND, 300),                     # int16 holds 300
    (s([1, 2, 3], "int32"), COND, 1.5),                    # fractional: float64
    (s([1, 2, 3], "int32"), s([True, True, True]), 1.5),   # nothing taken: unchanged
    (s([1, 2, 3], "float32"), COND, 1.5),                  # a Python float is weak
    (s([1.5, 2.5, 3.5]), COND, None),
    (s([1, 2, 3]), s([True, False], index=[0, 2]), 9),     # a label the condition lacks takes other
    (s([1, 2, 3]), s([True, None, True], dtype="boolean"), 9),
    (s(["a", "b", "c"]), COND, "z"),
    (s([1, 2, 3], "uint8"), COND, 300),                    # uint16, then inferred as int64
    (s([1, 2, 3], "uint32"), COND, -1),
    (TD_S, COND, pd.Timedelta(milliseconds=1500)),         # floored to the data's unit
    (s(pd.to_datetime(["2020-01-01", "2020-01-02", "2020-01-03"]).tz_localize("UTC")), COND,
     pd.Timestamp("2021-01-01", tz="UTC")),
])
def test_series_where_scalar_matches_pandas(ext, data, cond, other):
    # A missing condition value counts as false.
    pandas_cond = cond.fillna(False).astype(bool) if cond.dtype == "boolean" else cond
    expected = _pandas(lambda: data.where(pandas_cond, other))
    value = other
    if isinstance(other, pd.Timedelta):
        value = ext.Scalar.from_timedelta(other)
    elif isinstance(other, pd.Timestamp):
        value = ext.Scalar.from_timestamp(other)
    got = where(ext, data, cond, value)
    pdt.assert_frame_equal(got, _as_frame(expected).astype(got.dtypes) if other is None else _as_frame(expected))


def test_where_none_other_keeps_integers_until_export(ext):
    # A typed column holds the null; pandas shows it as NaN in float64.
    got = where(ext, s([1, 2, 3], "int32"), COND, None)
    pdt.assert_frame_equal(got, _as_frame(s([1, 2, 3], "int32").where(COND, None)), check_dtype=False)
    assert got.iloc[1, 0] != got.iloc[1, 0]


@pytest.mark.parametrize("data, cond, other", [
    (s([1, 2, 3], "int32"), COND, s([5, 6, 7], "int16")),
    (s([1, 2, 3], "int32"), COND, s([1.0, 2.0, 3.0])),                 # exact floats: int32
    (s([1, 2, 3], "int8"), COND, s([1, 2, 300], "int64")),             # wider integers: int64
    (s([1, 2, 3], "int32"), s([True, True, False]), s([1.5, 2.5, 3.0])),  # all-integral result: int64
    (s([1, 2, 3], "float32"), s([True, True, False]), s([1.5, 0.1, 2.0])),
    (s([2**53 + 1, 5, 6]), s([True, True, False]), s([0.5, 0.5, 3.0])),  # through float64, as pandas
    (s([1, 2, 3], "int32"), COND, s([1, 2], "int16", index=[0, 1])),     # a null in an untaken row
    (s([1, 2, 3], "int32"), s([True, True, False]), s([1, 2], "int16", index=[0, 1])),
    (s([1, 2, 3], "int16"), s([True, True, False]), s([5, 6], "float32")),  # numpy keeps float32
    (s([1, 2, 3], "int64"), COND, s([5, 6, 7], "uint64")),              # held as is: no inference
    (s([1, 2, 3], "uint32"), COND, s([5, 6, 7], "uint64")),             # coerced, then inferred
    (s([1, 2, 3], "uint8"), COND, s([5, -6, 7], "int8")),
    (TD_S, COND, TD_MS),                                                # other's finer unit
    (TD_S, s([False, True, False]), s(pd.to_timedelta([1000, 3000, 2000], unit="ms")).astype("timedelta64[ms]")),
])
def test_series_where_series_matches_pandas(ext, data, cond, other):
    expected = _pandas(lambda: data.where(cond, other))
    pdt.assert_frame_equal(where(ext, data, cond, other), _as_frame(expected))


DAY = pd.Timedelta("1 day")
DAYS = s(pd.to_timedelta([1, 2, 3], unit="D"))
STAMPS = s(pd.to_datetime(["2020-01-01", "2020-01-02", "2020-01-03"]))


# Durations beside nothing but missing values are durations again (floats, times, the string
# dtype where no row is kept); objects where other values stay; nullable numbers and booleans
# refuse times and durations as pandas does.
@pytest.mark.parametrize("data", [
    s([np.nan] * 3), s([np.nan] * 3, "float32"), s([1.5, np.nan, 2.0]), s(pd.to_datetime([None] * 3)),
    s([None] * 3, "string"), s([None] * 3, object), s(["a", None, "b"]),
    s([None] * 3, "Int64"), s([1.5, None, 2.5], "Float64"), s([None] * 3, "boolean"),
], ids=lambda d: f"{d.dtype}:{list(d)}")
@pytest.mark.parametrize("other", [DAY, DAYS, TD_S, pd.Timestamp("2020-01-01"), STAMPS,
                                   s(pd.to_datetime(["2020-01-01"] * 3).tz_localize("UTC"))],
                         ids=lambda o: str(o.dtype) if isinstance(o, pd.Series) else repr(o))
@pytest.mark.parametrize("cond", [COND, ~COND, s([False] * 3)], ids=["alternate", "inverse", "none"])
def test_where_of_missing_values_with_times(ext, data, other, cond):
    try:
        expected = _as_frame(_pandas(lambda: data.where(cond, other)))
    except TypeError as error:
        with pytest.raises(TypeError, match=f"^{re.escape(str(error))}$"):
            where(ext, data, cond, time_value(ext, other))
        return
    if data.dtype == "datetime64[ns]" and getattr(other, "dtype", None) == "datetime64[ns, UTC]":
        with pytest.raises(ext.NotImplementedError, match="^where: writing datetime64"):  # (README)
            where(ext, data, cond, other)
        return
    got = where(ext, data, cond, time_value(ext, other))
    pdt.assert_frame_equal(got, expected)
    assert [type(v) for v in got.iloc[:, 0]] == [type(v) for v in expected.iloc[:, 0]]


def time_value(ext, other):
    if isinstance(other, pd.Timedelta):
        return ext.Scalar.from_timedelta(other)
    if isinstance(other, pd.Timestamp):
        return ext.Scalar.from_timestamp(other)
    return other


CATEGORIES = s(pd.Categorical(["b", None, "a"], categories=["c", "b", "a"]))


# A categorical keeps its categories, unused ones too; a value that is none is pandas' TypeError.
@pytest.mark.parametrize("other", ["a", None, s(["c", "a", None]), "z", s(["c", "z", "z"]), 1])
def test_categorical_where_keeps_its_categories(ext, other):
    try:
        expected = _as_frame(CATEGORIES.where(COND, other))
    except TypeError as error:
        with pytest.raises(TypeError, match=f"^{error}$".replace("(", r"\(").replace(")", r"\)")):
            where(ext, CATEGORIES, COND, other)
        return
    pdt.assert_frame_equal(where(ext, CATEGORIES, COND, other), expected)


# Values of two kinds that no type holds both make pandas' object column of each as it is.
@pytest.mark.parametrize("data, other", [
    (s(["a", "b", "c"]), 1),
    (s(["a", None, "c"]), 0.5),
    (s(["a", "b", "c"]), s([7, 8, 9])),
    (s([1.5, 2.5, 3.5]), "x"),
    (s([1, 2, 3]), True),
    (s([True, False, True]), 0),
    (s(pd.to_datetime(["2020-01-01", None, "2021-01-01"])), 0),
    (s(pd.to_timedelta(["1D", "2D", None])), 1.5),
    # numbers or booleans held as objects keep each value's kind
    (s([1.5, 2.5, 3.5], dtype=object), 0),
    (s([1, 2, 3], dtype=object), 0.5),
    (s([True, False, True], dtype=object), 1),
    (s([1.5, None, 3.5], dtype=object), True),
    # ... also where `other` is a column of another kind
    *((data, other) for data in [s([1.5, 2.5, 3.5], dtype=object), s([1, 2, 3], dtype=object),
                                 s([True, False, True], dtype=object), s([1.5, None, 3.5], dtype=object)]
      for other in [s([7, 8, 9]), s([0.5, np.nan, 1.5]), s([True, False, True]), s([1, None, 3], dtype="Int64"),
                    s([7, 8, 9], dtype=object), s([7.5, 8.5, 9.5], dtype=object), s(["a", "b", "c"])]),
])
def test_values_of_two_kinds_make_an_object_column(ext, data, other):
    got, expected = where(ext, data, COND, other), _as_frame(data.where(COND, other))
    pdt.assert_frame_equal(got, expected)
    assert value_kinds(got) == value_kinds(expected)


FRAME = pd.DataFrame({"a": [1, 2, 3], "b": [4.5, 5.5, 6.5]}, index=[10, 20, 30])


@pytest.mark.parametrize("cond, other, axis", [
    (FRAME > 2, -1, None),
    ((FRAME > 2)[["b"]], 0, None),                          # a missing condition column: all other
    ((FRAME > 2)[["b"]], None, None),
    ((FRAME > 2).iloc[:2], 0, None),                        # missing labels: other
    (FRAME > 2, FRAME * 10, None),
    (FRAME > 2, (FRAME * 10)[["a"]], None),                 # other missing a column: nulls
    (FRAME > 2, (FRAME * 10).iloc[[2, 0, 1]], None),        # other aligned by label
    (FRAME > 2, FRAME["a"] * 100, 0),                       # axis 0, one column for all
])
def test_frame_where_matches_pandas(ext, cond, other, axis):
    expected = _pandas(lambda: FRAME.where(cond, other, axis=axis))
    got = where(ext, FRAME, cond, other.to_frame() if isinstance(other, pd.Series) else other, axis=axis,
                cond_is_series=False)
    pdt.assert_frame_equal(got, expected, check_dtype=other is not None)


def test_frame_where_with_a_series_condition(ext):
    cond = s([True, False, True], index=[10, 20, 30])
    expected = FRAME.where(cond, -1, axis=0)
    pdt.assert_frame_equal(where(ext, FRAME, cond, -1, axis=0), expected)


@pytest.mark.parametrize("cond, other, axis, text", [
    (pd.DataFrame([[True, False]] * 3, columns=["a", "a"], index=[10, 20, 30]), 0, None, "duplicate labels"),
    (FRAME > 2, 0, 1, "axis must be 0 or None"),
    (FRAME > 2, pd.DataFrame({"x": [1] * 3, "y": [1] * 3, "z": [1] * 3}, index=[10, 20, 30]), 0,
     "Number of Columns must be 1"),
    (pd.DataFrame(index=[10, 20, 30]), 0, None, "condition has no columns"),
    (FRAME > 2, pd.DataFrame(index=[10, 20, 30]), None, "other has no columns"),
    (pd.DataFrame({"a": [1, 0, 1], "b": [1, 1, 1]}, index=[10, 20, 30]), 0, None, "Boolean array expected"),
])
def test_where_refusals(ext, cond, other, axis, text):
    with pytest.raises(ValueError, match=text):
        where(ext, FRAME, cond, other, axis=axis, cond_is_series=False)


def test_where_on_an_empty_frame_returns_it(ext):
    empty = FRAME.iloc[:0]
    pdt.assert_frame_equal(where(ext, empty, pd.DataFrame(index=[]), 0), empty, check_index_type=False)


# ---- iloc -----------------------------------------------------------------------------------------

def iloc(ext, data, position):
    p = Program([data])
    p.lines.append(f'%i = "lumo.constant.i64"() {{value = {position} : i64}} : () -> i64')
    p.lines.append('%r = "velocane.iloc_scalar"(%t0, %i) : (!velocane.table, i64) -> !velocane.scalar')
    return p.run(ext, "%r", "!velocane.scalar")


@pytest.mark.parametrize("position", [0, 1, -1, -3])
def test_iloc_reads_the_row(ext, position):
    data = s([1.5, 2.5, 3.5], index=["x", "y", "z"])
    assert iloc(ext, data, position) == data.iloc[position]


@pytest.mark.parametrize("data, position, error, text", [
    (s([1, 2, 3]), 3, IndexError, "single positional indexer is out-of-bounds"),
    (s([1, 2, 3]), -4, IndexError, "single positional indexer is out-of-bounds"),
    (s([], dtype="int64"), 0, IndexError, "single positional indexer is out-of-bounds"),
    (FRAME, 0, "NotImplementedError", "iloc with multiple data column"),
])
def test_iloc_refusals(ext, data, position, error, text):
    error = getattr(ext, error) if isinstance(error, str) else error
    with pytest.raises(error, match=text):
        iloc(ext, data, position)


# ---- loc assignment of a scalar -------------------------------------------------------------------

def loc_set(ext, target, indexer, value, label=None, from_non_indexed=False):
    is_series = isinstance(target, pd.Series)
    indexer = indexer if isinstance(indexer, pd.Series) else s(indexer)
    p = Program([target, indexer])
    v = p.scalar(value)
    n = p.name(label if label is not None else "__unused")
    p.lines.append(f'%r:2 = "velocane.loc_setter_with_scalar"(%t0, %t1, {v}, {n}, %c) '
                   f'<{{from_non_indexed_arraylike = {str(from_non_indexed).lower()}, is_series = {str(is_series).lower()}}}> : '
                   f"(!velocane.table, !velocane.table, !velocane.scalar, !velocane.column_name, !vevo.chain) -> {TABLE_CHAIN}")
    return p.run(ext, "%r")


def _loc_expected(target, rows, value, label=None):
    expected = target.copy()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        if isinstance(target, pd.Series):
            expected.loc[rows] = value
        else:
            expected.loc[rows, label] = value
    return _as_frame(expected)


LABELLED = s([1.5, 2.5, 3.5], index=["a", "b", "c"])
DUP = pd.DataFrame([[1, 2, 3], [4, 5, 6]], columns=["a", "a", "b"])
TWO_LEVEL = pd.DataFrame([[1, 2, 3], [4, 5, 6]], columns=pd.MultiIndex.from_tuples([("x", 1), ("x", 2), ("y", 1)]))


@pytest.mark.parametrize("target, rows, value, label", [
    (s([1, 2, 3]), s([True, False, True]), 0, None),
    (s([1, 2, 3]), [1, 2], 9, None),                                         # positions of a default index
    (s([1, 2, 3]), [1, 1], 9, None),
    (LABELLED, ["c", "a"], 0.5, None),
    (LABELLED, ["b", "b"], 0.5, None),                                       # a repeated key writes once
    (s([1.5, 2.5, 3.5], index=["a", "a", "b"]), ["a"], 0.5, None),          # a repeated label: both rows
    (LABELLED, s([True, False, True], index=["c", "b", "a"]), 0.5, None),   # aligned by label
    (LABELLED, s([True, None, False], index=["a", "b", "c"], dtype=object), 0.5, None),  # null: not selected
    (pd.DataFrame({"a": [1, 2], "b": [3, 4]}), s([True, False]), 7, "a"),
    (pd.DataFrame({"a": [1, 2], "b": [3, 4]}), s([True, False]), 7.5, "c"),  # a new column
    (DUP, s([False, True]), 0, "a"),                                         # both columns of the label
    (TWO_LEVEL, s([True, False]), 0, ("x", 1)),
    (TWO_LEVEL, s([True, False]), 0, "x"),
])
def test_loc_setter_matches_pandas(ext, target, rows, value, label):
    pandas_rows = rows
    if isinstance(rows, pd.Series) and rows.dtype == object:
        pandas_rows = rows.astype("boolean").fillna(False).astype(bool)
    expected = _loc_expected(target, pandas_rows, value, label)
    pdt.assert_frame_equal(loc_set(ext, target, rows, value, label), expected)


def test_numbers_written_into_texts_stay_numbers(ext):
    texts = s(["a", "b", "c"])
    pdt.assert_frame_equal(loc_set(ext, texts, [0, 2], 0), _loc_expected(texts, [0, 2], 0))
    frame = pd.DataFrame({"a": ["x", "y", "z"], "b": [4, 5, 6]}, index=["x", "y", "z"])
    got = assign_vector(ext, "mask_assignment_with_vector", frame, MASK, s([10, 20]), ["a"])
    expected = frame.copy()
    expected.loc[MASK.values, "a"] = [10, 20]
    pdt.assert_frame_equal(got, expected)


def test_loc_setter_mask_without_index_applies_by_position(ext):
    mask = s([True, False, False], index=["x", "y", "z"])
    got = loc_set(ext, LABELLED, mask, 0.0, from_non_indexed=True)
    pdt.assert_frame_equal(got, _loc_expected(LABELLED, [True, False, False], 0.0))


@pytest.mark.parametrize("target, rows, label, from_non_indexed, error, text", [
    (LABELLED, s([True, False], index=["a", "b"]), None, False, "IndexingError", "Unalignable boolean Series"),
    (LABELLED, s([True, False]), None, True, IndexError, "Boolean index has wrong length: 2 instead of 3"),
    (LABELLED, ["a", "z"], None, False, KeyError, "some keys are not in index"),
    (LABELLED, [5], None, False, KeyError, "some keys are not in index"),           # a key of another type
    (s([1, 2, 3]), [3], None, False, KeyError, r"\[3\] not in index"),
    (s([1, 2, 3]), [-1], None, False, KeyError, r"\[-1\] not in index"),
    (s([1, 2, 3]), [1.0], None, False, "NotImplementedError", "unsupported index type"),
    (pd.DataFrame({"a": [1]}).iloc[:0], s([], dtype=bool), "c", False, ValueError,
     "cannot set a frame with no defined index and a scalar"),
])
def test_loc_setter_refusals(ext, target, rows, label, from_non_indexed, error, text):
    error = getattr(ext, error) if isinstance(error, str) else error
    with pytest.raises(error, match=text) as raised:
        loc_set(ext, target, rows, 0, label, from_non_indexed)
    if "Unalignable" in text:
        assert type(raised.value).__name__ == "IndexingError"
        with pytest.raises(pd.errors.IndexingError, match=text):
            _loc_expected(LABELLED, rows, 0)


@pytest.mark.parametrize("target, indexer, is_series, text", [
    (LABELLED, pd.DataFrame({"x": [True] * 3, "y": [True] * 3}, index=["a", "b", "c"]), True, "expected a series!"),
    (FRAME, s([True] * 3, index=[10, 20, 30]), True, "target is not a series!"),
    (FRAME.set_index("a", append=True), s([10]), False, "expected single index column in input table!"),
])
def test_loc_setter_type_errors(ext, target, indexer, is_series, text):
    p = Program([target, indexer])
    v, n = p.scalar(0), p.name("b")
    p.lines.append(f'%r:2 = "velocane.loc_setter_with_scalar"(%t0, %t1, {v}, {n}, %c) '
                   f'<{{from_non_indexed_arraylike = false, is_series = {str(is_series).lower()}}}> : '
                   f"(!velocane.table, !velocane.table, !velocane.scalar, !velocane.column_name, !vevo.chain) -> {TABLE_CHAIN}")
    with pytest.raises(TypeError, match=text):
        p.run(ext, "%r")


@pytest.mark.parametrize("target, label", [
    (s([], dtype="int64"), None),                         # a series makes room for the value
    (pd.DataFrame({"a": pd.Series([], dtype="int64")}), "a"),  # a frame keeps its dtypes
    (s([1, 2]), None),                                    # no row chosen, room made all the same
])
def test_loc_setter_choosing_no_row(ext, target, label):
    rows = s([False] * len(target), index=target.index)
    pdt.assert_frame_equal(loc_set(ext, target, rows, 1.5, label), _loc_expected(target, rows, 1.5, label))


# ---- assignment of vectors ------------------------------------------------------------------------

def assign_vector(ext, op, target, mask, values, labels):
    p = Program([target, mask, values])
    v = p.labels(labels)
    p.lines.append(f'%r:2 = "velocane.{op}"(%t0, %t1, %t2, {v}, %c) : (!velocane.table, !velocane.table, !velocane.table, '
                   f"!velocane.vector_or_scalar_of_column_name, !vevo.chain) -> {TABLE_CHAIN}")
    return p.run(ext, "%r")


TARGET = pd.DataFrame({"a": [1, 2, 3], "b": [4, 5, 6]}, index=["x", "y", "z"])
MASK = s([True, False, True], index=["x", "y", "z"])


@pytest.mark.parametrize("mask, values, labels, pandas_value", [
    (MASK, [10, 20], ["a"], [10, 20]),
    (MASK, [10, 20], [], [10, 20]),
    (MASK, [1.5, 2.5], ["b"], [1.5, 2.5]),
    (MASK, [1, 2], ["a", "b"], [1, 2]),
    (MASK, [1, 2], ["a", "z"], [1, 2]),                    # a new column from the second value
    (s([True, False, True], index=["z", "y", "x"]), [10, 20], ["a"], [10, 20]),  # the mask aligned by label
])
def test_mask_assignment_matches_pandas(ext, mask, values, labels, pandas_value):
    expected = TARGET.copy()
    rows = mask.reindex(TARGET.index).values
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        if len(labels) > 1:
            expected.loc[rows, labels] = pandas_value          # one value per label
        else:
            for label in labels or list(TARGET.columns):     # one value per selected row
                expected.loc[rows, label] = pandas_value
    values = s(values, dtype=None if values else float)
    got = assign_vector(ext, "mask_assignment_with_vector", TARGET, mask, values, labels)
    pdt.assert_frame_equal(got, expected)


def test_mask_assignment_of_naive_times_into_zoned_times_is_refused(ext):
    # pandas turns the column into objects of both kinds (zoned Timestamps beside NumPy's NaT).
    target = pd.DataFrame({"t": pd.to_datetime([None, "2020-01-01", None]).tz_localize("Europe/Berlin")})
    with pytest.raises(ext.NotImplementedError,
                       match=r"^where: writing datetime64\[ns\] values into a datetime64\[ns, Europe/Berlin\] column"):
        assign_vector(ext, "mask_assignment_with_vector", target, s([True, False, True]), s(pd.to_datetime([None, None])),
                      ["t"])


def test_mask_assignment_selecting_nothing(ext):
    nothing = s([False] * 3, index=["x", "y", "z"])
    # An existing label: unchanged (pandas casts a to float64 for the empty write).
    pdt.assert_frame_equal(assign_vector(ext, "mask_assignment_with_vector", TARGET, nothing, s([], dtype=float), ["a"]),
                           TARGET)
    # A new label: a column of NaN, as pandas adds it.
    expected = TARGET.copy()
    expected.loc[[False] * 3, "z"] = []
    pdt.assert_frame_equal(assign_vector(ext, "mask_assignment_with_vector", TARGET, nothing, s([], dtype=float), ["z"]),
                           expected)


@pytest.mark.parametrize("mask, values, labels, text", [
    (MASK, [10, 20, 30], ["a"], "cannot set using a list-like indexer with a different length than the value"),
    (MASK, [1, 2, 3], ["a", "b"], "Must have equal len keys and value when setting with an iterable"),
    (s([1, 0, 1], index=["x", "y", "z"]), [10, 20], ["a"], "cannot set using a list-like indexer"),
])
def test_mask_assignment_refusals(ext, mask, values, labels, text):
    with pytest.raises(ValueError, match=text):
        assign_vector(ext, "mask_assignment_with_vector", TARGET, mask, s(values), labels)


def test_mask_assignment_refuses_a_two_column_mask_and_repeated_labels(ext):
    two = pd.DataFrame({"p": [True] * 3, "q": [True] * 3}, index=["x", "y", "z"])
    with pytest.raises(ValueError, match="unsupported `mask` with2 columns"):
        assign_vector(ext, "mask_assignment_with_vector", TARGET, two, s([1, 2, 3]), ["a"])
    dup = pd.DataFrame([[1, 2]], columns=["a", "a"])
    with pytest.raises(ValueError, match="duplicate labels"):
        assign_vector(ext, "mask_assignment_with_vector", dup, s([True]), s([5]), ["a"])


@pytest.mark.parametrize("mask, values, labels, same_dtypes", [
    (MASK, s([100, 200, 300], index=["z", "y", "x"]), ["a"], True),         # by label, not position
    # A missing label writes null; pandas then also turns the unwritten b into float64 (it
    # shares a block with a), which a column of its own does not.
    (MASK, s([100, 200], index=["z", "y"]), ["a"], False),
    (MASK, s([1.5, 2.5, 3.5], index=["x", "y", "z"]), ["b"], True),
    (s([True] * 3, index=["x", "y", "z"]), s([7, 8, 9], index=["z", "y", "x"]), ["c"], True),  # new, every row
    (MASK, s([7, 8, 9], index=["z", "y", "x"]), ["c"], True),                # new column, some rows
    (MASK, s([7, 8, 9], index=["z", "y", "x"]), [], True),
])
def test_if_else_assignment_matches_pandas(ext, mask, values, labels, same_dtypes):
    expected = TARGET.copy()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", FutureWarning)
        for label in labels or list(TARGET.columns):
            expected.loc[mask, label] = values
    got = assign_vector(ext, "if_else_assignment_with_vector", TARGET, mask, values, labels)
    pdt.assert_frame_equal(got, expected, check_dtype=same_dtypes)


@pytest.mark.parametrize("op", ["mask_assignment_with_vector", "if_else_assignment_with_vector"])
def test_vector_assignment_into_an_empty_target(ext, op):
    empty = TARGET.iloc[:0]
    got = assign_vector(ext, op, empty, s([], dtype=bool), s([], dtype="int64"), ["a"])
    pdt.assert_frame_equal(got, empty)


def test_if_else_assignment_needs_a_boolean_mask(ext):
    with pytest.raises(ValueError, match="Boolean array expected for the condition"):
        assign_vector(ext, "if_else_assignment_with_vector", TARGET, s([1, 0, 1], index=["x", "y", "z"]),
                      s([7, 8, 9], index=["x", "y", "z"]), ["a"])
