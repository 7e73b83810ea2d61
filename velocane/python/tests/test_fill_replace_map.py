"""Filling nulls, replacing values and mapping a series through another, through `execute`,
compared with pandas."""
import re

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from programs import Program

FRAME = pd.DataFrame({"i": [1.0, np.nan, 3.0], "s": ["x", np.nan, "z"], "f": [np.nan, 2.5, np.nan],
                      "n": [4, 5, 6]}, index=pd.Index([7, 8, 9], name="k"))


def fillna(ext, df, value, keys=(), dtypes=()):
    p = Program(ext)
    return p.run(p.op("fillna_scalar", p.frame(df), p.scalar(value), p.names(list(keys)), p.strings(list(dtypes))))


@pytest.mark.parametrize("df, value", [
    (FRAME[["i", "f", "n"]], 0),
    (FRAME[["i", "f"]], 1.5),
    (FRAME[["s"]], "w"),
    (FRAME[["i", "f"]], np.nan),                 # NaN fills nothing
])
def test_fillna_with_a_scalar(ext, df, value):
    pdt.assert_frame_equal(fillna(ext, df, value), df.fillna(value))


@pytest.mark.parametrize("df, value", [
    (FRAME[["i", "f", "n"]], "x"),
    (pd.DataFrame({"b": [True, None]}, dtype=object), "x"),
    (FRAME[["s"]], 5),
    (FRAME[["s"]], 2.5),
])
def test_fillna_of_numbers_and_texts_makes_an_object_column(ext, df, value):
    got, want = fillna(ext, df, value), df.fillna(value)
    pdt.assert_frame_equal(got, want)
    for column in want:
        assert [type(v) for v in got[column]] == [type(v) for v in want[column]]


@pytest.mark.parametrize("keys, dtypes", [
    ((), ["float32"]),                           # every column cast, and the fill
    (["n"], ["float64"]),
    (["i", "n"], ["float32", "int32"]),
    (["n", "n"], ["float32", "float64"]),        # the last dtype of a column wins
])
def test_fillna_after_casting(ext, keys, dtypes):
    df = FRAME[["i", "f", "n"]]
    cast = dict(zip(keys, dtypes)) if keys else dtypes[0]
    got = fillna(ext, df, 2, keys, dtypes)
    pdt.assert_frame_equal(got, df.astype(cast).fillna(2))


@pytest.mark.parametrize("keys, dtypes, error, text", [
    (["zz"], ["int64"], KeyError, "no column found: 'zz'"),
    (["i"], ["int64", "int32"], RuntimeError, "InternalError: CastColumns: keys.size != dtypes.size"),
    ((), ["int64", "int32"], RuntimeError, "InternalError: CastColumns: keys.size != dtypes.size"),
    ((), ["complex"], TypeError, "data type 'complex' not understood"),
])
def test_fillna_refusals(ext, keys, dtypes, error, text):
    with pytest.raises(error) as got:
        fillna(ext, FRAME, 0, keys, dtypes)
    assert got.value.args[0] == text


def time_scalar(ext, value):
    if value is pd.NaT:
        return ext.Scalar.from_datetime(value)
    if isinstance(value, pd.Timestamp):
        return ext.Scalar.from_timestamp(value)
    return ext.Scalar.from_timedelta(value)


def fillna_per_column(ext, df, value):
    p = Program(ext)
    column = p.names(["v"])
    return p.run(p.op("column_wise_apply", p.frame(df), p.string("fillna"), column,
                      p._tuple("scalar", [p.scalar(value)], "!velocane.scalar")))


def times(unit, *values):
    return pd.Series(np.array(values, dtype=f"datetime64[{unit}]"))


STAMP = pd.Timestamp("2020-01-01 12:00")                       # unit s
STAMP_NS = pd.Timestamp("2020-01-01 12:00:00.000000001")
DAY = pd.Timedelta("1 day")


@pytest.mark.parametrize("column, fill", [
    # A time column keeps its unit (a finer fill cut to it), also beyond the nanosecond range.
    (times("us", "1500-01-01", "NaT"), STAMP_NS),
    (times("s", "9999-12-31", "NaT"), STAMP_NS),
    (times("ms", "2000-01-01", "NaT"), STAMP),
    (times("us", "NaT", "NaT"), STAMP_NS),
    (pd.Series(pd.to_timedelta([None, 5])), pd.Timedelta("-1us")),
    # A column of missing values only takes the fill's kind, in nanoseconds.
    (pd.Series([np.nan, np.nan]), STAMP),
    (pd.Series([None, None], dtype=object), STAMP),
    (pd.Series([np.nan, np.nan]), DAY),
    (pd.Series(pd.array([None, None], dtype="string")), STAMP),
    (pd.Series(pd.to_datetime([None, None]).tz_localize("UTC")), STAMP),
    # pandas' refusals: nullable numbers and booleans, categoricals without the value.
    (pd.Series(pd.array([1, None], dtype="Int64")), STAMP),
    (pd.Series(pd.array([None, None], dtype="Float64")), DAY),
    (pd.Series(pd.array([True, None], dtype="boolean")), pd.Timedelta("-1ns")),
    (pd.Series(pd.Categorical([None, "a"])), DAY),
    (pd.Series(pd.Categorical([None, None], categories=[1, 2])), STAMP),
    # Objects of both kinds, each value as it is: times beside durations, numbers or texts.
    (times("us", "1500-01-01", "NaT"), DAY),
    (pd.Series(pd.to_timedelta([None, 5])), STAMP),
    (pd.Series([1.5, np.nan]), STAMP), (pd.Series([1.5, np.nan], dtype="float32"), DAY),
    (pd.Series(["a", None]), STAMP_NS), (pd.Series(pd.array(["a", None], dtype="string")), DAY),
    (pd.Series([1, "a", None], dtype=object), STAMP), (pd.Series([2**70, None], dtype=object), DAY),
    # NaT: objects among floats and texts, no change where NaT is the missing value or none is
    # missing, refused by nullable dtypes and categories of numbers.
    *((column, pd.NaT) for column in [
        pd.Series([1.5, np.nan]), pd.Series([np.nan, np.nan]), pd.Series(["a", None]),
        pd.Series([None, None], dtype=object), pd.Series([1, "a", None], dtype=object), pd.Series([3, 4]),
        times("ms", "1500-01-01", "NaT"), pd.Series(pd.to_timedelta([None, 5])),
        pd.Series(pd.to_datetime([None, "2020-01-01"]).tz_localize("Europe/Berlin")),
        pd.Series(pd.array(["a", None], dtype="string")), pd.Series(pd.Categorical(["a", None])),
        pd.Series(pd.array([1, None], dtype="Int64")), pd.Series(pd.array([None], dtype="Float64")),
        pd.Series(pd.array([True, None], dtype="boolean")), pd.Series(pd.Categorical([1, 2])),
        pd.Series(pd.Categorical([True, None]))]),
], ids=lambda x: str(x.dtype) if isinstance(x, pd.Series) else repr(x))
@pytest.mark.parametrize("per_column", [False, True])
def test_fillna_with_a_time(ext, column, fill, per_column):
    df = column.to_frame("v")
    value = time_scalar(ext, fill)
    try:
        want = df.fillna({"v": fill}) if per_column else df.fillna(fill)
    except Exception as error:  # noqa: BLE001 - pandas' exception is the answer
        with pytest.raises(type(error), match=f"^{re.escape(str(error))}$"):
            fillna_per_column(ext, df, value) if per_column else fillna(ext, df, value)
        return
    got = fillna_per_column(ext, df, value) if per_column else fillna(ext, df, value)
    pdt.assert_frame_equal(got, want)
    assert [type(v) for v in got["v"]] == [type(v) for v in want["v"]]


def replace(ext, df, to_replace, value, regex=False):
    p = Program(ext)
    return p.run(p.op("replace.scalar", p.frame(df), p.scalar(to_replace), p.scalar(value), attrs={"regex": regex}))


@pytest.mark.parametrize("df, to_replace, value", [
    (pd.DataFrame({"a": [1, 2, None, 1], "b": [1, 1, 3, 4]}), 1, 100),
    (pd.DataFrame({"a": [1.5, np.nan, 2.5]}), np.nan, 0.0),      # NaN matches the nulls
    (pd.DataFrame({"a": [1, 2, 3]}), 2, np.nan),                 # a NaN value is missing data
    (pd.DataFrame({"a": [1, 2, 3]}), 2, 2.5),
    (pd.DataFrame({"s": ["a", "b", np.nan], "n": [1, 2, 3]}), "b", "c"),
    (pd.DataFrame({"s": ["a", "1"], "n": [1, 2]}), 1, 5),        # text is never a number
])
def test_replace_a_scalar(ext, df, to_replace, value):
    pdt.assert_frame_equal(replace(ext, df, to_replace, value), df.replace(to_replace, value))


def test_replace_null(ext):
    df = pd.DataFrame({"a": [1.0, None], "s": ["x", None]})
    pdt.assert_frame_equal(replace(ext, df[["a"]], None, 0), df[["a"]].fillna(0))


@pytest.mark.parametrize("pattern, value", [("a+", "b"), ("^x(.)", r"\1y"), ("q", "r")])
def test_replace_with_regex_on_string_columns(ext, pattern, value):
    df = pd.DataFrame({"s": ["aab", np.nan, "xza"], "n": [1, 2, 3]})
    pdt.assert_frame_equal(replace(ext, df, pattern, value, regex=True),
                           df.replace(pattern, value.replace("\\1", r"\1"), regex=True))


def test_replace_with_regex_and_a_number_writes_it_over_the_matching_text(ext):
    df = pd.DataFrame({"s": ["ab", "b"], "n": [1, 2]})
    pdt.assert_frame_equal(replace(ext, df, "a", 1, regex=True), df.replace("a", 1, regex=True))
    pdt.assert_frame_equal(replace(ext, df, 2, 7, regex=True), df.replace(2, 7))


def column_map(ext, series, mapping, map_as_take=False):
    p = Program(ext)
    return p.run(p.op("column_dict_map", p.frame(series), p.frame(mapping), attrs={"map_as_take": map_as_take}))


S = pd.Series([1, 2, 3, 1, None], index=pd.Index(list("vwxyz"), name="k"), name="s")


@pytest.mark.parametrize("series, mapping", [
    (S, pd.Series(["p", "q"], index=[1, 2])),                      # unmatched: NaN
    (S, pd.Series([10.5, 20.5], index=[2.0, 3.0])),                # keys meet in their common type
    (S.astype("Int64").astype("float64"), pd.Series(["m", "n"], index=[np.nan, 1.0])),  # NaN maps too
    (pd.Series([1, 2, 3], dtype="int32", name="s"), pd.Series(["a", "b"], index=[1.0, 2.5])),
    (pd.Series(["b", "a", "c"], name="s"), pd.Series([1, 2], index=["a", "b"])),
    (pd.Series([1, 2], name="s"), pd.Series([1, 2], index=["1", "2"])),   # no key of that type
    (pd.Series(pd.Categorical(["b", "a", "b"]), name="s"), pd.Series([1.5, 2.5], index=["a", "b"])),
])
def test_map_by_a_series(ext, series, mapping):
    got = column_map(ext, series, mapping)
    pdt.assert_series_equal(got.iloc[:, 0], series.map(mapping))


@pytest.mark.parametrize("hit", [True, False])
def test_map_refuses_repeated_keys(ext, hit):
    mapping = pd.Series(["p", "q", "r"], index=[1, 1, 9])
    series = pd.Series([1, 2] if hit else [2, 3], name="s")
    with pytest.raises(pd.errors.InvalidIndexError) as expected:
        series.map(mapping)
    with pytest.raises(IndexError) as got:
        column_map(ext, series, mapping)
    assert str(got.value) == str(expected.value)


@pytest.mark.parametrize("series", [
    pd.Series([2, 0, None, 1], name="s"),
    pd.Series([2, -1, 3, 7], dtype="int8", name="s"),             # outside the mapping: NaN
    pd.Series(np.array([2**64 - 1, 1], dtype=np.uint64), name="s"),
])
def test_map_as_take(ext, series):
    mapping = pd.Series(["a", "b", "c"])
    got = column_map(ext, series, mapping, map_as_take=True)
    pdt.assert_series_equal(got.iloc[:, 0], series.map(mapping))


@pytest.mark.parametrize("series, mapping, text", [
    (pd.DataFrame({"a": [1], "b": [2]}), pd.Series([1]), "column_dict_map: input must be Series"),
    (pd.Series([1], name="s"), pd.Series([1], index=pd.MultiIndex.from_tuples([(1, 2)])),
     "column_dict_map: input series must have single index column"),
])
def test_map_shape_refusals(ext, series, mapping, text):
    with pytest.raises(RuntimeError, match=f"^{text}$"):
        column_map(ext, series, mapping)
