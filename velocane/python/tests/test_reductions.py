"""Reductions through `execute`: agg by names along both axes, the reduction of a series to a
scalar, quantile, describe, agg by a mapping of columns, and the correlation of two series."""
import math
import re

import numpy as np
import pandas as pd
import pandas.testing as tm
import pytest

from differential.compare import difference, outcome, scalar_difference
from programs import Program
from test_reshape import pandas_or_error

FRAME = pd.DataFrame({
    "i": [1, 2, 3, 4],
    "f": [1.5, np.nan, -2.0, 8.0],
    "b": [True, False, True, True],
    "u": np.array([1, 2, 3, 9], dtype="uint8"),
})


def aggregate(ext, df, funcs, axis=0, ddof=1, pd_under2=False):
    p = Program(ext)
    t = p.frame(df)
    r = p.op("aggregate", t, p.str_list(funcs), p.aggregate_options(ddof), attrs={"axis": axis})
    return p.run(r, pd_under2=pd_under2)


def as_series(frame):
    s = frame.iloc[:, 0]
    s.name = None
    s.index.name = None
    return s


@pytest.mark.parametrize("name", ["sum", "mean", "min", "max", "count", "var", "median", "prod",
                                  "nunique", "all", "any", "skew", "kurt"])
def test_frame_reductions_match_pandas(ext, name):
    # pandas answers min and max over booleans and numbers in an object series.
    df = FRAME.drop(columns="b") if name in ("min", "max") else FRAME
    tm.assert_series_equal(as_series(aggregate(ext, df, name)), df.agg(name))


# Texts of two decimals in several magnitudes, with missing values, over lengths on both sides
# of NumPy's pairwise blocks: pandas' float sums round in NumPy's order, which differs from
# other orders in the last digits.
ROUNDED = pd.DataFrame({f"c{n}": np.resize(np.round(np.random.default_rng(n).normal(size=n) * 10.0 ** (n % 7 - 2), 2),
                                           3001) for n in (9, 130, 1001, 3001)})
ROUNDED.iloc[::11, 1] = np.nan
# Integers, whose moments pandas takes in float64.
WHOLE = pd.DataFrame({"i64": np.random.default_rng(3).integers(-10**6, 10**6, 3001),
                      "i32": np.random.default_rng(4).integers(-10**4, 10**4, 3001).astype("int32")})

# float32 of pandas' masked dtype (NumPy sums its valid values run by run) and of NumPy's (NaN
# taken as 0 in one sum).
_F32 = np.random.default_rng(5)
_GAPS = _F32.random(3001) < 0.3
_VALUES = (_F32.standard_normal(3001) * 10.0 ** _F32.integers(-3, 6, 3001)).astype("float32")
FLOAT32 = pd.DataFrame({"masked": pd.arrays.FloatingArray(_VALUES, _GAPS),
                        "numpy": np.where(_GAPS, np.float32(np.nan), _VALUES)})


@pytest.mark.parametrize("name", ["sum", "mean", "var", "std", "sem"])
@pytest.mark.parametrize("ddof", [0, 1])
@pytest.mark.parametrize("frame", [ROUNDED, WHOLE, FLOAT32], ids=["floats", "integers", "float32"])
def test_float_sums_round_as_pandas(ext, name, ddof, frame):
    for length in (9, 130, 1001, 3001):
        df = frame.iloc[:length]
        got = as_series(aggregate(ext, df, name, ddof=ddof))
        want = df.agg(name, ddof=ddof) if name in ("var", "std", "sem") else df.agg(name)
        tm.assert_series_equal(got, want, check_exact=True)
        # (pandas compares extension arrays within a tolerance, whatever check_exact says)
        np.testing.assert_array_equal(got.to_numpy("float64", na_value=np.nan), want.to_numpy("float64", na_value=np.nan))


@pytest.mark.parametrize("ddof", [0, 1])
def test_std_honours_ddof(ext, ddof):
    tm.assert_series_equal(as_series(aggregate(ext, FRAME, "std", ddof=ddof)), FRAME.std(ddof=ddof))


@pytest.mark.parametrize("df", [
    pd.DataFrame({"a": pd.Series([], dtype="int8"), "b": pd.Series([], dtype="uint16"),
                  "c": pd.Series([], dtype="float32"), "d": pd.Series([], dtype="bool")}),
    pd.DataFrame({"a": [np.nan, np.nan], "b": pd.Series([np.nan, np.nan], dtype="float32")}),
    pd.DataFrame({"a": [2.0, 2.0, 2.0, 2.0], "b": [1.0, 2.0, 4.0, 0.5]}),  # a constant column
    # Sums of squares below 1e-14 count as zero.
    pd.DataFrame({"a": [1.0, 1.0, 1.0, 1.0 + 1e-9], "b": [1e-8, 2e-8, 4e-8, 1e-8]}),
])
@pytest.mark.parametrize("name", ["sum", "mean", "count", "skew", "kurt", "all", "any", "prod"])
def test_empty_all_null_and_constant_columns(ext, df, name):
    tm.assert_series_equal(as_series(aggregate(ext, df, name)), df.agg(name))


# float32 reduces to float32 (overflowing to inf); nullable columns to nullable results.
KEPT_DTYPES = {
    "float32 overflow": pd.DataFrame({"a": np.array([3.4e38, 3.4e38], dtype="float32")}),
    "float32": pd.DataFrame({"a": np.array([0.1, 0.2, 0.7], dtype="float32")}),
    "Int64 beside int64": pd.DataFrame({"a": pd.array([3, None, 2**62 + 1], dtype="Int64"), "b": [1, 2, 3]}),
    "Float64 beside boolean": pd.DataFrame({"a": pd.array([1.5, None], dtype="Float64"),
                                            "b": pd.array([True, None], dtype="boolean")}),
}


@pytest.mark.parametrize("key, name", [(key, name) for key in KEPT_DTYPES for name in ["sum", "mean", "prod", "count"]
                                       if (key, name) != ("float32 overflow", "mean")])
def test_reductions_keep_float32_and_nullable_dtypes(ext, key, name):
    df = KEPT_DTYPES[key]
    tm.assert_series_equal(as_series(aggregate(ext, df, name)), df.agg(name))


def test_time_columns(ext):
    df = pd.DataFrame({"t": pd.to_datetime(["2020-01-01", "2020-01-03", None]),
                       "d": pd.to_timedelta([1, 2, None], unit="s")})
    for column in ["t", "d"]:
        for name in ["min", "max", "count"]:
            one = df[[column]]
            tm.assert_series_equal(as_series(aggregate(ext, one, name)), one.agg(name))
    got = as_series(aggregate(ext, df[["d"]], "sum"))
    assert got.iloc[0] == df["d"].sum()
    assert as_series(aggregate(ext, df[["t"]], "mean")).iloc[0] == df["t"].mean()


def test_numeric_only_names_on_strings(ext):
    df = pd.DataFrame({"s": ["a", "b"], "i": [1, 2]})
    # texts are summed as Python adds them, beside the numbers in one object column
    tm.assert_series_equal(as_series(aggregate(ext, df, "sum")), df.sum())
    tm.assert_series_equal(as_series(aggregate(ext, df[["s"]], "max")), df[["s"]].max())
    # pandas below 2 leaves the string column out.
    tm.assert_series_equal(as_series(aggregate(ext, df, "sum", pd_under2=True)),
                           df.sum(numeric_only=True))


def test_lists_of_names(ext):
    names = ["sum", "mean", "min"]
    df = FRAME.drop(columns="b")
    tm.assert_frame_equal(aggregate(ext, df, names), df.agg(names), check_index_type=False)
    with pytest.raises(ValueError, match="^No objects to concatenate$"):
        aggregate(ext, FRAME[[]], ["sum"])


NULLS = pd.DataFrame({"a": [1.0, np.nan, 3.0, np.nan], "b": [2, 5, 1, 0], "c": [True, False, True, False]})


@pytest.mark.parametrize("name", ["sum", "mean", "count", "all", "any"])
def test_row_wise(ext, name):
    got = aggregate(ext, NULLS, name, axis=1)
    want = NULLS.agg(name, axis=1)
    tm.assert_series_equal(as_series(got), want, check_names=False)
    listed = aggregate(ext, NULLS, [name, "count"], axis=1)
    assert list(listed.columns) == [name, "count"]


@pytest.mark.parametrize("df", [
    NULLS[["b", "c"]],                                   # booleans and integers: Python ints
    NULLS[["a", "c"]],
    NULLS[["c"]],                                        # booleans alone: int64 and float64
    pd.DataFrame({"a": [np.nan, np.nan], "c": [True, False]}),
    # A nullable column beside another dtype: objects, Python's integers exact past 64 bits.
    pd.DataFrame({"i": pd.array([2**63 - 1, None, 2**62 + 1], dtype="Int64"), "b": [3, 4, 5]}),
    pd.DataFrame({"i": pd.array([1, None, 3], dtype="Int64"), "f": pd.array([0.5, 2.0, None], dtype="Float64")}),
    pd.DataFrame({"i": pd.array([1, None], dtype="Int8"), "j": pd.array([None, None], dtype="Int64")}),
    pd.DataFrame({"i": pd.array([1, None], dtype="Int64"), "j": pd.array([4, None], dtype="Int64")}),  # Int64
    # No rows: float64.
    pd.DataFrame({"i": pd.array([], dtype="Int64"), "b": np.array([], dtype="int64")}),
    pd.DataFrame({"a": np.array([], dtype=bool), "b": np.array([], dtype="int64")}),
])
@pytest.mark.parametrize("name", ["sum", "mean"])
def test_row_wise_sums_of_rows_pandas_holds_as_objects(ext, df, name):
    got = as_series(aggregate(ext, df, name, axis=1))
    want = df.agg(name, axis=1)
    tm.assert_series_equal(got, want, check_names=False)
    assert [type(v) for v in got] == [type(v) for v in want]


def test_row_wise_mean_counts_valid_numeric_values(ext):
    df = pd.DataFrame({"a": [1.0, np.nan, np.nan], "b": [3, 4, 5], "s": ["x", "y", "z"]})
    got = as_series(aggregate(ext, df[["a", "b"]], "mean", axis=1))
    tm.assert_series_equal(got, df.mean(axis=1, numeric_only=True), check_names=False)
    # a text beside numbers fails to add, as in pandas
    for name in ["mean", "sum"]:
        with pytest.raises(TypeError, match=r"^unsupported operand type\(s\) for \+: 'float' and 'str'$"):
            aggregate(ext, df, name, axis=1)


# Row sums and means of times add their counts in float64: 2**53 + 1 rounds, a negative mean
# truncates toward zero, a row without values is NaT (a sum 0).
TIMES = {
    "durations": pd.DataFrame({"a": pd.to_timedelta([2**53 + 1, 2**53 + 1, -5, None], unit="ns"),
                               "b": pd.to_timedelta([0, 2, 0, None], unit="ns"),
                               "c": pd.to_timedelta([0, 1, 0, None], unit="ns")}),
    "zoned": pd.DataFrame({"a": pd.to_datetime([2**53 + 1, -7, None], unit="ns").tz_localize("Asia/Tokyo"),
                           "b": pd.to_datetime([0, 0, None], unit="ns").tz_localize("Asia/Tokyo")}),
}


@pytest.mark.parametrize("key, name", [("durations", "sum"), ("durations", "mean"), ("zoned", "mean")])
def test_row_wise_sums_and_means_of_times(ext, key, name):
    df = TIMES[key]
    tm.assert_series_equal(as_series(aggregate(ext, df, name, axis=1)), df.agg(name, axis=1), check_names=False)


LIST_FORM = {
    "floats": pd.DataFrame({"a": [1.5, None], "b": [2.0, 3.0]}),
    "integers": pd.DataFrame({"a": [1, 2], "b": [3, 4]}, dtype="int32"),
    "float32": pd.DataFrame({"a": [1.5, 2], "b": [1, None]}, dtype="float32"),
    "Int64": pd.DataFrame({"a": pd.array([1, None], dtype="Int64"), "b": pd.array([1, 2], dtype="Int64")}),
    "Float64": pd.DataFrame({"a": pd.array([1.5, None], dtype="Float64"), "b": pd.array([1, 2], dtype="Float64")}),
}


@pytest.mark.parametrize("names", [["sum", "count"], ["sum", "mean"], ["mean", "count", "sum"], ["sum"]])
@pytest.mark.parametrize("key", list(LIST_FORM))
def test_row_reductions_of_a_list_share_one_number_type(ext, key, names):
    # pandas reduces each transposed row to a Series of the names' values: one NumPy dtype for
    # all of them where every value is a number
    df = LIST_FORM[key]
    tm.assert_frame_equal(aggregate(ext, df, names, axis=1), df.agg(names, axis=1))


# Rows whose Series of the names' values pandas infers as objects in some row (a boolean, an NA
# or an unsigned sum beside a count), or as several number types across rows.
LIST_KINDS = {
    "integers beside booleans": pd.DataFrame({"a": [1, 0, 2], "b": [True, False, True]}),
    "floats beside booleans": pd.DataFrame({"a": [1.5, np.nan, 2.0], "b": [True, False, True]}),
    "uint8": pd.DataFrame({"a": np.array([1, 0, 200], dtype="uint8"), "b": np.array([3, 4, 255], dtype="uint8")}),
    "float32 with a row of NaN": pd.DataFrame({"a": [1.5, np.nan], "b": [0.25, np.nan]}, dtype="float32"),
    "Int64 with a row of NA": pd.DataFrame({"a": pd.array([1, None, 2**62 + 1], dtype="Int64"),
                                            "b": pd.array([2, None, 0], dtype="Int64")}),
    "boolean": pd.DataFrame({"a": pd.array([True, None], dtype="boolean"), "b": pd.array([False, None], dtype="boolean")}),
    "Int64 beside int64": pd.DataFrame({"a": pd.array([1, None], dtype="Int64"), "b": [3, 4]}),
    "durations": pd.DataFrame({"a": pd.to_timedelta([1, 2], unit="s"), "b": pd.to_timedelta([3, None], unit="s")}),
    # a row's sum of durations rounds to 2**63 in float64 (NaT), or passes it (pandas' overflow)
    "durations at int64's end": pd.DataFrame({"a": pd.to_timedelta([363, 1], unit="ns"),
                                              "b": pd.to_timedelta([2**63 - 1, 2], unit="ns")}),
    "durations summing to NaT": pd.DataFrame({"a": pd.to_timedelta([363], unit="ns"),
                                              "b": pd.to_timedelta([2**63 - 1], unit="ns")}),
    "durations past int64": pd.DataFrame({"a": pd.to_timedelta([2**62, 1], unit="ns"),
                                          "b": pd.to_timedelta([2**63 - 1, 2], unit="ns")}),
    # inf + -inf is NaN, which the nullable dtype holds as NA
    "Float64 infinities": pd.DataFrame({"a": pd.array([np.inf, 1.5, None], dtype="Float64"),
                                        "b": pd.array([-np.inf, 2.0, None], dtype="Float64")}),
}


@pytest.mark.parametrize("names", [["sum"], ["mean"], ["sum", "mean"], ["count", "mean"], ["sum", "count"],
                                   ["mean", "any"], ["count", "all", "sum"]])
@pytest.mark.parametrize("key", list(LIST_KINDS))
def test_row_reductions_of_a_list_take_the_dtype_of_each_rows_series(ext, key, names):
    df = LIST_KINDS[key]
    want, error = pandas_or_error(lambda: df.agg(names, axis=1))
    if error is not None:
        with pytest.raises(type(error), match=re.escape(str(error))):
            aggregate(ext, df, names, axis=1)
        return
    got = aggregate(ext, df, names, axis=1)
    tm.assert_frame_equal(got, want)
    for name in names:
        kinds = [[type(v.item() if isinstance(v, np.generic) else v).__name__ for v in frame[name]]
                 for frame in (got, want)]
        assert kinds[0] == kinds[1], name
    if len(names) == 1:
        tm.assert_series_equal(as_series(aggregate(ext, df, names[0], axis=1)), df.agg(names[0], axis=1),
                               check_names=False)


@pytest.mark.parametrize("df", [
    pd.DataFrame({"i": [0, 1], "s": pd.array([None, None], dtype="string")}),
    pd.DataFrame({"i": [0, 1], "s": pd.array(["x", None], dtype="string")}),
])
@pytest.mark.parametrize("name", ["sum", "mean", "count", "all", "any"])
def test_rows_of_the_string_dtype_beside_numbers_reduce_as_objects(ext, df, name):
    # pandas' rows are objects there: the string dtype's own refusals do not apply
    want, error = pandas_or_error(lambda: df.agg(name, axis=1))
    if error is not None:
        with pytest.raises(type(error), match=re.escape(str(error))):
            aggregate(ext, df, name, axis=1)
        return
    tm.assert_series_equal(as_series(aggregate(ext, df, name, axis=1)), want, check_names=False)


STRING_DTYPE = pd.DataFrame({"a": pd.array([None, "x", None, "p"], dtype="string"),
                             "b": pd.array([None, None, "y", "q"], dtype="string")})


@pytest.mark.parametrize("df", [STRING_DTYPE, STRING_DTYPE.iloc[:1], STRING_DTYPE.iloc[:0]])
def test_sums_of_the_string_dtype_join_its_texts(ext, df):
    # missing texts skipped; without any, "0" in a row (pandas' agg sums the transposed rows,
    # where df.sum(axis=1) gives ""), float64 without rows, and 0 for a column
    tm.assert_series_equal(as_series(aggregate(ext, df, "sum", axis=1)), df.agg("sum", axis=1), check_names=False)
    tm.assert_series_equal(as_series(aggregate(ext, df, "sum")), df.sum())
    for label in df:
        got, want = column_scalar(ext, df[label], "sum"), df[label].sum()
        assert got == want and type(got) is type(want)


@pytest.mark.parametrize("series, name", [(pd.Series([1.5, -0.0, np.inf], dtype="Float64"), "prod"),
                                          (pd.Series([None], dtype="Int64"), "max"),
                                          (pd.Series([None, None], dtype="boolean"), "min")])
def test_missing_answers_of_nullable_dtypes_are_pandas_na(ext, series, name):
    assert series.agg(name) is pd.NA
    assert column_scalar(ext, series, name) is pd.NA


def test_row_wise_median_is_refused(ext):
    with pytest.raises(ext.NotImplementedError, match="^unsupported function: median$"):
        aggregate(ext, NULLS, "median", axis=1)


def column_scalar(ext, series, name, ddof=1):
    p = Program(ext)
    t = p.frame(series)
    r = p.op("aggregate_column.scalar", t, p.string(name), p.aggregate_options(ddof),
             result="!velocane.scalar", chained=False)
    return p.run(r, kind="!velocane.scalar").to_pandas()


NEAR_LIMITS = {
    "opposite extremes": [pd.Timedelta.max, -pd.Timedelta.max],
    "extremes": [pd.Timedelta.min, pd.Timedelta.max],
    "days apart": [pd.Timedelta("106751D"), pd.Timedelta("-106751D"), pd.NaT],
    "largest twice": [pd.Timedelta.max, pd.Timedelta.max],
    "largest beside zero": [pd.Timedelta.max, pd.Timedelta(0)],
    "smallest": [pd.Timedelta.min, pd.Timedelta(-1)],
}


@pytest.mark.parametrize("name", ["std", "sum", "mean", "median", "var", "sem"])
@pytest.mark.parametrize("key", list(NEAR_LIMITS))
def test_durations_near_the_limits_as_pandas(ext, key, name):
    # A series' std or sum past int64 is pandas' ValueError; a frame's reduction answers.
    series = pd.Series(NEAR_LIMITS[key], dtype="timedelta64[ns]", name="v")
    expected, error = pandas_or_error(lambda: getattr(series, name)())
    if error is None:
        got = column_scalar(ext, series, name)
        assert got == expected or (pd.isna(got) and pd.isna(expected))
    else:
        with pytest.raises(type(error), match=f"^{re.escape(str(error))}$"):
            column_scalar(ext, series, name)
    frame = series.to_frame()
    expected, error = pandas_or_error(lambda: frame.agg(name))
    if error is None:
        tm.assert_series_equal(as_series(aggregate(ext, frame, name)), expected, check_names=False)
    else:
        with pytest.raises(type(error), match=f"^{re.escape(str(error))}$"):
            aggregate(ext, frame, name)


@pytest.mark.parametrize("name", ["sum", "mean", "std", "median", "max", "nunique", "count"])
def test_series_to_scalar(ext, name):
    s = pd.Series([3.0, np.nan, 1.0, 1.0, 10.0])
    got = column_scalar(ext, s, name)
    assert got == pytest.approx(s.agg(name))
    empty = column_scalar(ext, pd.Series([], dtype="float64"), name)
    want = pd.Series([], dtype="float64").agg(name)
    assert empty == want or (pd.isna(empty) and pd.isna(want))


@pytest.mark.parametrize("series", [
    pd.Series([True, None, False, True], dtype="boolean"),
    pd.Series(["b", None, "a", "b"]),
    pd.Series([3, None, 3, 1], dtype="Int64"),
    pd.Series(pd.Categorical(["b", None, "b"], categories=["a", "b", "c"])),
    pd.Series([], dtype="int64"),
], ids=["booleans", "strings", "Int64", "categorical with unused categories", "empty int64"])
def test_series_nunique_leaves_out_missing_values(ext, series):
    assert column_scalar(ext, series, "nunique") == series.nunique()


def test_series_to_scalar_without_data_column(ext):
    with pytest.raises(ValueError, match="table has no data column"):
        column_scalar(ext, pd.DataFrame(index=[0, 1]), "sum")


QUANTILE_FRAME = pd.DataFrame({"a": [1.0, 5.0, np.nan, 2.0, 7.0], "b": [4, 3, 2, 1, 0]})


def quantile(ext, df, q, interpolation="linear"):
    p = Program(ext)
    t = p.frame(df)
    r = p.op("quantile", t, p.scalar_list(q), p.string(interpolation))
    return p.run(r)


@pytest.mark.parametrize("dtype", ["int8", "float32", "Int64"])
@pytest.mark.parametrize("rows", [0, 2])
@pytest.mark.parametrize("interpolation", ["linear", "lower"])
def test_no_quantile_asked_has_the_dtype_of_one(ext, dtype, rows, interpolation):
    # a column without rows gives float64 (Float64), as a quantile of it would be
    df = pd.DataFrame({"v": pd.Series([3, 1][:rows], dtype=dtype)})
    tm.assert_frame_equal(quantile(ext, df, [], interpolation), df.quantile([], interpolation=interpolation),
                          check_index_type=False)


@pytest.mark.parametrize("interpolation", ["linear", "lower", "higher", "nearest", "midpoint"])
def test_quantile(ext, interpolation):
    want = QUANTILE_FRAME.quantile([0.25, 0.5], interpolation=interpolation)
    got = quantile(ext, QUANTILE_FRAME, [0.25, 0.5], interpolation)
    tm.assert_frame_equal(got, want, check_index_type=False)
    got = as_series(quantile(ext, QUANTILE_FRAME, 0.3, interpolation))
    tm.assert_series_equal(got, QUANTILE_FRAME.quantile(0.3, interpolation=interpolation),
                           check_dtype=False, check_names=False)


def test_linear_quantiles_of_floats_round_as_numpy(ext):
    # Neighbours of an infinity give NaN; float32 differences round in float32, and the
    # quantiles of a float32 column with missing values round to float32; the difference of
    # integer neighbours wraps in the column's type, as NumPy's.
    df = pd.DataFrame({"one": [np.inf, np.nan, np.nan, np.nan], "edges": [1.0, np.inf, -np.inf, 2.0],
                       "f32": np.array([0.1, 0.2, 0.7, np.nan], dtype="float32"),
                       "tiny": np.array([1e-45, -0.0, 3.4e38, 2.5], dtype="float32"),
                       "i16": np.array([-846, 32767, 32767, 5], dtype="int16"),
                       "i64": [-2**63, 2**63 - 1, 0, 2**53 + 1]})
    qs = [0.0, 0.1, 0.25, 0.5, 0.75, 1.0]
    got = quantile(ext, df, qs)
    # (dtypes aside: pandas quantiles a frame by blocks, its float32 columns together)
    tm.assert_frame_equal(got.astype("float64"), df.quantile(qs).astype("float64"), check_index_type=False)


def test_quantile_probabilities(ext):
    got = as_series(quantile(ext, QUANTILE_FRAME, 1))
    tm.assert_series_equal(got, QUANTILE_FRAME.quantile(1.0), check_names=False, check_dtype=False)
    for q in [float("nan"), 1.5, [0.5, -0.1]]:
        with pytest.raises(ValueError, match=r"^percentiles should all be in the interval \[0, 1\]$"):
            quantile(ext, QUANTILE_FRAME, q)
    with pytest.raises(TypeError, match="^quantile: q must be a number$"):
        quantile(ext, QUANTILE_FRAME, "x")
    with pytest.raises(ValueError, match="^'Linear' is not a valid method"):
        quantile(ext, QUANTILE_FRAME, 0.5, "Linear")


def test_describe(ext):
    df = pd.DataFrame({"i": [1, 2, 3, 4], "s": list("wxyz"), "f": [0.5, np.nan, 2.5, 1.0]})
    p = Program(ext)
    got = p.run(p.op("describe", p.frame(df)))
    tm.assert_frame_equal(got, df.describe(), check_index_type=False)


# The mean of integers is NumPy's pairwise float64 sum over the count: near int64's ends the
# order of the additions shows in the rounding.
@pytest.mark.parametrize("values", [
    np.array([-698717, 0, -2**63, -280, 2**63 - 1, -208, 0, -2362240], dtype="int64"),
    np.array([2**64 - 1, 3, 2**63, 1000, 5, 7, 11, 13, 2**62], dtype="uint64"),
    np.tile(np.array([2**62 + 1, -(2**62) - 3, 7], dtype="int64"), 3000),
])
def test_integer_mean_sums_as_numpy(ext, values):
    df = pd.DataFrame({"v": values})
    tm.assert_series_equal(as_series(aggregate(ext, df, ["mean"])), as_series(df.agg(["mean"])))
    p = Program(ext)
    tm.assert_frame_equal(p.run(p.op("describe", p.frame(df))), df.describe(), check_index_type=False)


def aggregate_specified(ext, df, funcs, columns, relabels=(), axis=0):
    p = Program(ext)
    t = p.frame(df)
    entries = [p.str_list(f) for f in funcs]
    types = ", ".join(["!velocane.vector_or_scalar_of_str"] * len(entries))
    u = p._fresh(f"tuple<{types}>")
    p.lines.append(f'{u} = "velocane.make_tuple.vector_or_scalar_of_str"({", ".join(entries)}) : '
                   f"({types}) -> tuple<{types}>")
    r = p.op("aggregate_specified", t, u, p.names(list(columns)), p.names(list(relabels)),
             attrs={"axis": axis})
    return p.run(r)


SPEC = pd.DataFrame({"A": [1, 2, 3], "B": [1.5, np.nan, 0.5], "C": ["x", "y", "z"]})


def test_aggregate_by_mapping(ext):
    got = aggregate_specified(ext, SPEC, [["sum", "min"], "max"], ["A", "B"])
    tm.assert_frame_equal(got, SPEC.agg({"A": ["sum", "min"], "B": "max"}), check_index_type=False)
    got = aggregate_specified(ext, SPEC, ["sum", "mean"], ["A", "B"])
    tm.assert_series_equal(as_series(got), SPEC.agg({"A": "sum", "B": "mean"}), check_names=False)


def test_named_aggregation(ext):
    got = aggregate_specified(ext, SPEC, ["max", "min", "sum"], ["B", "A", "A"], ["x", "y", "z"])
    want = SPEC.agg(x=("B", "max"), y=("A", "min"), z=("A", "sum"))
    tm.assert_frame_equal(got, want, check_index_type=False)
    # (one column naming one function twice is kept as it is)
    got = aggregate_specified(ext, SPEC, ["sum", "sum"], ["A", "A"], ["x", "y"])
    tm.assert_frame_equal(got, SPEC.agg(x=("A", "sum"), y=("A", "sum")), check_index_type=False)


def test_aggregate_by_mapping_refusals(ext):
    with pytest.raises(ValueError, match="^cannot reindex on an axis with duplicate labels$"):
        aggregate_specified(ext, SPEC, [["sum", "sum"], "max"], ["A", "B"])
    with pytest.raises(KeyError, match="table has no such column"):
        aggregate_specified(ext, SPEC, ["sum"], ["Z"])
    with pytest.raises(TypeError, match="^Could not convert string 'xyz' to numeric$"):
        aggregate_specified(ext, SPEC, ["mean"], ["C"])
    # A column naming a function twice is refused where the others name other functions, after
    # each column's own reduction.
    with pytest.raises(ValueError, match="^cannot reindex on an axis with duplicate labels$"):
        SPEC.agg(x=("A", "sum"), y=("B", "max"), z=("A", "sum"))
    with pytest.raises(ValueError, match="^cannot reindex on an axis with duplicate labels$"):
        aggregate_specified(ext, SPEC, ["sum", "max", "sum"], ["A", "B", "A"], ["x", "y", "z"])
    with pytest.raises(TypeError, match="^Could not convert string 'xyz' to numeric$"):
        SPEC.agg({"A": ["sum", "sum"], "C": ["mean"]})
    with pytest.raises(TypeError, match="^Could not convert string 'xyz' to numeric$"):
        aggregate_specified(ext, SPEC, [["sum", "sum"], ["mean"]], ["A", "C"])
    with pytest.raises(ValueError, match="^aggregateDict does not support axis=1$"):
        aggregate_specified(ext, SPEC, ["sum"], ["A"], axis=1)


def series_corr(ext, left, right, min_periods=1, method="pearson"):
    p = Program(ext)
    a, b = p.frame(left), p.frame(right)
    r = p._fresh("!velocane.scalar", "r")
    p.lines.append(f'{r} = "velocane.series_corr"({a}, {b}, {p.string(method)}) '
                   f'<{{min_periods = {min_periods} : ui32}}> : '
                   "(!velocane.table, !velocane.table, !vevo.string) -> !velocane.scalar")
    return p.run(r, kind="!velocane.scalar").to_pandas()


def test_series_corr(ext):
    x = pd.Series([1.0, 2.0, np.nan, 4.0, 7.0])
    y = pd.Series([2, 1, 5, 9, 8])
    assert series_corr(ext, x, y) == pytest.approx(x.corr(y))
    shifted = pd.Series([3.0, 1.0, 2.0, 6.0], index=[4, 3, 1, 9])
    assert series_corr(ext, x, shifted) == pytest.approx(x.corr(shifted))
    got = series_corr(ext, x, y, min_periods=5)
    assert got is None or math.isnan(got)
    with pytest.raises(ext.NotImplementedError, match="supports only calculation of pearson"):
        series_corr(ext, x, y, method="Pearson")


@pytest.mark.parametrize("x, y", [
    ([1.0, np.inf, 3.0, 4.0], [2.0, 1.0, 5.0, 9.0]),     # an infinity in a complete row: NaN
    ([1.0, np.inf, 3.0, 4.0], [2.0, np.nan, 5.0, 9.0]),  # ... left out with its row
    ([1.0, 1.0, 1.0], [2.0, 1.0, 5.0]),                  # a constant side
    ([1.0, 2.0, 3.0, 4.0], [4.0, 3.0, 2.0, 1.0]),
])
@pytest.mark.filterwarnings("ignore::RuntimeWarning")
def test_series_corr_skips_nulls_but_not_infinities(ext, x, y):
    x, y = pd.Series(x), pd.Series(y)
    got, expected = series_corr(ext, x, y), x.corr(y)
    if np.isnan(expected):
        assert got is None or math.isnan(got)
    else:
        assert got == pytest.approx(expected, abs=1e-12)


def test_pandas_below_2_keeps_numbers_booleans_and_durations(ext):
    df = pd.DataFrame({"s": ["a", "b"], "t": pd.to_datetime(["2020-01-01", "2020-01-02"]),
                       "b": [True, True], "d": pd.to_timedelta([1, 3], unit="s"), "i": [1, 2]})
    got = aggregate(ext, df, ["sum", "mean"], pd_under2=True)
    assert list(got.columns) == ["b", "d", "i"]
    assert got.loc["sum", "i"] == 3 and got.loc["mean", "b"] == 1.0
    assert got.loc["sum", "d"] == pd.Timedelta(seconds=4)


def test_series_to_scalar_of_a_null_column(ext):
    assert pd.isna(column_scalar(ext, pd.Series([None, None], dtype=object), "max"))


def quantile_scalar(ext, series, q, interpolation="linear"):
    p = Program(ext)
    t = p.frame(series)
    qv = p._fresh("f64")
    p.lines.append(f'{qv} = "lumo.constant.f64"() {{value = {q!r} : f64}} : () -> f64')
    r = p.op("quantile_scalar", t, qv, p.string(interpolation), result="!velocane.scalar", chained=False)
    return p.run(r, kind="!velocane.scalar").to_pandas()


@pytest.mark.parametrize("interpolation", ["linear", "lower", "nearest"])
def test_quantile_scalar(ext, interpolation):
    s = pd.Series([4.0, np.nan, 1.0, 2.5])
    assert quantile_scalar(ext, s, 0.4, interpolation) == s.quantile(0.4, interpolation=interpolation)
    with pytest.raises(ValueError, match=r"^percentiles should all be in the interval \[0, 1\]$"):
        quantile_scalar(ext, s, 1.5)
    with pytest.raises(ValueError, match="^quantile_scalar: table has no data column$"):
        quantile_scalar(ext, pd.DataFrame(index=[0]), 0.5)


def test_describe_refusals(ext):
    for df, error, text in [
            (pd.DataFrame(index=[0, 1]), ValueError, "^Cannot describe a DataFrame without columns$"),
            (pd.DataFrame({"s": ["a"], "b": [True]}), ext.NotImplementedError,
             "^describe is not supported for non-numeric columns!$")]:
        p = Program(ext)
        with pytest.raises(error, match=text):
            p.run(p.op("describe", p.frame(df)))


def test_named_aggregation_needs_string_labels(ext):
    df = pd.DataFrame({1: [1, 2], "B": [3, 4]})
    with pytest.raises(TypeError, match="^aggregate_specified: column labels must be strings$"):
        aggregate_specified(ext, df, ["max"], [1], ["x"])


NULLITY = pd.DataFrame({"f": [np.nan, 1.0, 2.0, np.nan, 5.0], "s": ["a", None, "c", None, "e"],
                        "i": [1, 2, 3, 4, 5], "n": [None] * 5})


@pytest.mark.parametrize("name", ["any", "all", "sum", "mean"])
@pytest.mark.parametrize("columns", [["f", "s", "i"], ["f", "s", "i", "n"], ["f", "s"]])
def test_row_wise_nullity_matches_pandas(ext, name, columns):
    df = NULLITY[columns]
    p = Program(ext)
    nulls = p.op("isnull", p.frame(df))
    got = p.run(p.op("aggregate", nulls, p.str_list([name]), p.aggregate_options(1), attrs={"axis": 1}))
    tm.assert_series_equal(as_series(got), df.isna().agg(name, axis=1), check_names=False)


@pytest.mark.parametrize("columns", [["f", "s", "i"], ["f", "s", "i", "n"], ["n"]])
def test_row_wise_count_of_valid_values(ext, columns):
    df = NULLITY[columns]
    tm.assert_series_equal(as_series(aggregate(ext, df, "count", axis=1)), df.count(axis=1), check_names=False)


@pytest.mark.parametrize("values", [[1.4e-45, -3.4e38], [3e19, -3e19, 1.0], [2e19, 0.0], [np.nan, 1.5], []])
@pytest.mark.parametrize("name, ddof", [("std", 1), ("std", 0), ("var", 1), ("sem", 1), ("sem", 0), ("median", 1)])
def test_float32_moments_as_pandas(ext, values, name, ddof):
    # pandas rounds a float32 variance to float32 before its root (inf past float32's range);
    # no values give NaN of float64.
    df = pd.DataFrame({"v": np.array(values, dtype="float32")})
    want = df.agg(name) if ddof == 1 else getattr(df, name)(ddof=ddof)
    tm.assert_series_equal(as_series(aggregate(ext, df, name, ddof=ddof)), want, check_names=False)


@pytest.mark.parametrize("dtype", ["Int64", "UInt8", "boolean", "Float64"])
@pytest.mark.parametrize("rows", [0, 2])
@pytest.mark.parametrize("interpolation", ["linear", "lower", "midpoint"])
def test_quantiles_of_nullable_columns_without_values(ext, dtype, rows, interpolation):
    # No rows: NaN (a value) of Float64; missing values only: NA of the integer's own dtype
    # (Float64 for booleans and floats), a scalar NA.
    s = pd.Series([None] * rows, dtype=dtype, name="v")
    for q in (0.5, [0.25, 0.75]):
        want = s.to_frame().quantile(q, interpolation=interpolation)
        got = quantile(ext, s.to_frame(), q, interpolation)
        if isinstance(want, pd.Series):
            got = as_series(got).rename(q)
            want.name = q
            tm.assert_series_equal(got, want)
        else:
            tm.assert_frame_equal(got, want)
    want = s.quantile(0.3, interpolation=interpolation)
    got = quantile_scalar(ext, s, 0.3, interpolation)
    assert type(got) is type(want) and (got is pd.NA) == (want is pd.NA)


@pytest.mark.parametrize("interpolation", ["linear", "lower", "nearest"])
@pytest.mark.parametrize("values", [pd.Categorical(["lo", "hi", None], categories=["lo", "hi"], ordered=True),
                                    pd.Categorical([3, 1]), pd.Categorical([], categories=["a"])])
def test_quantiles_of_categoricals_are_refused(ext, values, interpolation):
    s = pd.Series(values, name="v")
    with pytest.raises(ext.NotImplementedError, match="^quantile is not supported for dtype category$"):
        quantile(ext, s.to_frame(), 0.5, interpolation)
    with pytest.raises(ext.NotImplementedError, match="^quantile_scalar is not supported for dtype category$"):
        quantile_scalar(ext, s, 0.5, interpolation)


def assert_same_floats(got, want):
    """Equal as pandas compares, and zeros of the same sign."""
    tm.assert_series_equal(got, want, check_names=False)
    got, want = got.to_numpy(dtype="float64"), want.to_numpy(dtype="float64")
    assert (np.signbit(got) == np.signbit(want))[want == 0].all()


# Zeros of both signs beside missing values in lane-sized runs, float32 overflow in sums,
# products and medians, and a product that meets an infinity and a zero.
FLOAT_VALUES = [[-0.0], [-0.0, 0.0], [0.0, -0.0], [0.0, 0.0, -0.0, 1.0, 1.0, np.nan, np.nan],
                [np.inf, -0.0, 0.0, -0.0, 0.0, -0.0, np.inf, np.nan, np.nan] * 5, [3.4e38, 3.4e38, 1.0, 3.4e38],
                [0.0, 0.0, -3.4e38, -3.4e38, np.nan, np.inf, 0.0, 0.0], [-3.4e38, 16777216.0, 0.0],
                [0.1, 0.2, 0.7] * 50, [np.nan]]


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("dtype", ["float32", "float64"])
@pytest.mark.parametrize("values", FLOAT_VALUES)
@pytest.mark.parametrize("name", ["sum", "mean", "prod", "min", "max", "median"])
def test_float_reductions_as_numpy_computes_them(ext, values, dtype, name):
    # float32 is added, multiplied and averaged in float32; ties of zeros keep the sign NumPy's
    # vectorised min and max keep; a median is a mean of the middle values (never -0.0).
    s = pd.Series(np.array(values, dtype=dtype), name="v")
    assert_same_floats(as_series(aggregate(ext, s.to_frame(), name)), s.to_frame().agg(name))
    got, want = column_scalar(ext, s, name), getattr(s, name)()
    if pd.isna(want):
        assert pd.isna(got)
    else:
        assert np.asarray(got).dtype == np.asarray(want).dtype and np.signbit(got) == np.signbit(want)
        assert got == (want if dtype == "float32" else pytest.approx(want, rel=1e-15))


@pytest.mark.parametrize("dtype", ["float32", "float64"])
@pytest.mark.parametrize("name", ["min", "max"])
def test_extremes_keep_the_zero_numpy_keeps_on_this_cpu(ext, dtype, name):
    # Which of two tied zeros survives depends on NumPy's vector width and fold order, which
    # follow the CPU: random runs of signed zeros across block, vector and tail lengths.
    rng = np.random.default_rng(7)
    for n in rng.integers(1, 400, size=40):
        s = pd.Series(rng.choice([0.0, -0.0, 1.0, -1.0], size=n).astype(dtype), name="v")
        got, want = column_scalar(ext, s, name), getattr(s, name)()
        assert got == want and np.signbit(got) == np.signbit(want), (n, s.tolist())


@pytest.mark.parametrize("dtype", ["float32", "float64"])
@pytest.mark.parametrize("name", ["sum", "mean"])
def test_row_sums_of_negative_zeros_are_positive(ext, dtype, name):
    df = pd.DataFrame({"v": np.array([-0.0, -0.0, 1.0], dtype=dtype), "w": np.array([-0.0, np.nan, -1.0], dtype=dtype)})
    assert_same_floats(as_series(aggregate(ext, df, name, axis=1)), df.agg(name, axis=1))
    # no rows: float64 whatever the columns' dtypes
    empty = pd.DataFrame({"v": pd.Series([], dtype=dtype), "c": pd.Categorical([])})
    tm.assert_series_equal(as_series(aggregate(ext, empty, name, axis=1)), empty.agg(name, axis=1))


@pytest.mark.parametrize("values", [["1", "2", "5", "11"], ["0"], ["1", None, "3"], [None, "x"], ["1e3", " 2 ", "1_0"],
                                    ["NN\x8e\x08"], ["\U0004e07d]½"]])
@pytest.mark.parametrize("name", ["var", "std", "sem", "skew", "kurt"])
def test_moments_of_texts_as_pandas(ext, values, name):
    # pandas reads the texts as floats (its error shows the text's repr), then subtracts their
    # mean from the texts for a deviation (which fails) and goes on with the floats otherwise.
    df = pd.DataFrame({"v": pd.Series(values, dtype=object)})
    try:
        want = df.agg(name)
    except TypeError as error:
        with pytest.raises(TypeError) as raised:
            aggregate(ext, df, name)
        assert str(raised.value) == str(error)
        return
    tm.assert_series_equal(as_series(aggregate(ext, df, name)), want, check_names=False)


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("dtype", ["float32", "float64"])
@pytest.mark.parametrize("values", FLOAT_VALUES + [[6.3e16, -1e7, -0.0, 0.0], [0.0, -0.0] * 40 + [1.0]])
@pytest.mark.parametrize("interpolation", ["linear", "lower", "higher", "nearest", "midpoint"])
def test_float_quantiles_pick_zeros_as_numpy_partitions(ext, values, dtype, interpolation):
    df = pd.DataFrame({"v": np.array(values, dtype=dtype)})
    want = df.quantile([0.0, 0.3, 0.5, 0.75, 1.0], interpolation=interpolation)
    got = quantile(ext, df, [0.0, 0.3, 0.5, 0.75, 1.0], interpolation)
    assert_same_floats(got["v"], want["v"])


@pytest.mark.parametrize("dtype", ["float32", "float64", "int64", "uint8", "bool", "Int64"])
@pytest.mark.parametrize("values", [[7, 7, 0, 0, 0, 0, 0, 0], [1, 2, 4, 8, 100, 3], [3, 3, 3, 3], [1, 2, 250], [5, 1]])
@pytest.mark.parametrize("name", ["skew", "kurt"])
def test_skew_and_kurtosis_round_as_pandas(ext, values, dtype, name):
    # pandas' steps in NumPy's sums: rounding noise below 1e-14 is zero, float32 stays float32.
    s = pd.Series(values, name="v").astype(dtype)
    if dtype == "float32":
        s.iloc[0] = np.nan
    tm.assert_series_equal(as_series(aggregate(ext, s.to_frame(), name)), s.to_frame().agg(name), check_exact=True,
                           check_names=False)


@pytest.mark.parametrize("values, dtype", [([], "bool"), ([], "object"), ([None, None], "object")])
@pytest.mark.parametrize("q, interpolation", [(0.5, "lower"), (0.5, "nearest"), ([], "lower"), ([0.25, 0.75], "linear"),
                                              ([0.25, 0.75], "higher")])
def test_quantiles_of_no_booleans_or_texts_are_float64(ext, values, dtype, q, interpolation):
    df = pd.DataFrame({"v": pd.Series(values, dtype=dtype)})
    want = df.quantile(q, interpolation=interpolation)
    got = quantile(ext, df, q, interpolation)
    if isinstance(want, pd.Series):
        tm.assert_series_equal(as_series(got), want, check_names=False)
    else:
        tm.assert_frame_equal(got, want)


@pytest.mark.parametrize("dtype", ["int64", "uint64", "int8", "Int64"])
def test_integer_means_add_floats_as_numpy(ext, dtype):
    # each value rounded to float64 before NumPy's pairwise sum: the extremes cancel as in pandas
    info = np.iinfo(dtype.lower())
    for values in ([0, info.min, 0, 0, info.max, 1, 0, 0], [info.max] * 3 + [info.min] + list(range(0, 100, 3)) * 300):
        s = pd.Series(np.array(values).astype(dtype.lower()), name="v").astype(dtype)
        assert column_scalar(ext, s, "mean") == s.mean()
        tm.assert_series_equal(as_series(aggregate(ext, s.to_frame(), "mean")), s.to_frame().agg("mean"),
                               check_exact=True, check_names=False)


@pytest.mark.parametrize("values", [[1], [1, 2], [1, None], ["a", "b"], [None, "a"], [None]])
@pytest.mark.parametrize("interpolation", ["linear", "lower", "nearest"])
def test_quantile_of_an_object_column_of_one_kind(ext, values, interpolation):
    # objects stay objects (Python's numbers or texts); without a value, NaN of float64
    df = pd.DataFrame({"v": pd.Series(values, dtype=object)})
    try:
        want = df.quantile(0.5, interpolation=interpolation)
    except TypeError:
        with pytest.raises(TypeError):
            quantile(ext, df, 0.5, interpolation)
        return
    got = as_series(quantile(ext, df, 0.5, interpolation))
    tm.assert_series_equal(got, want, check_names=False)
    assert [type(x) for x in got] == [type(x) for x in want]


# pandas' masked dtypes divide the squared deviations by max(count - ddof, 0): with no degree
# of freedom left, values that differ have an infinite variance, equal ones NA; NumPy's dtypes
# give NaN.
@pytest.mark.parametrize("values, dtype, ddof", [
    ([1.5, 2.5, None], "Float64", 2), ([1.5, 2.5, None], "Float64", 3), ([3, 3], "Int64", 2),
    ([3, -4, None], "Int64", 5), ([True, False], "boolean", 2), ([1.5, 2.5], "float64", 2),
    ([1.5, np.inf], "Float64", 2),
])
@pytest.mark.parametrize("name", ["var", "std", "sem"])
def test_moments_without_degrees_of_freedom(ext, values, dtype, ddof, name):
    series = pd.Series(values, dtype=dtype, name="v")
    assert scalar_difference(getattr(series, name)(ddof=ddof), column_scalar(ext, series, name, ddof)) is None
    frame = series.to_frame()
    tm.assert_series_equal(as_series(aggregate(ext, frame, name, ddof=ddof)), getattr(frame, name)(ddof=ddof))


@pytest.mark.parametrize("unit", ["s", "ms", "us"])
def test_deviation_of_times_past_the_nanosecond_range_keeps_their_unit(ext, unit):
    series = pd.Series(np.array(["1500-01-01", "9999-12-31T23:59:59", "1970-01-01"], dtype=f"datetime64[{unit}]"),
                       name="v")
    got = column_scalar(ext, series, "std")
    assert scalar_difference(series.std(), got) is None and got.unit == unit


# Names outside the reductions (pandas' methods of other shapes, Arrow's other aggregate
# functions) are refused by name, never answered or failed in Arrow's terms.
@pytest.mark.parametrize("name", ["mode", "tdigest", "min_max", "idxmin", "cumsum", "index"])
def test_names_outside_the_reductions_are_refused(ext, name):
    frame = pd.DataFrame({"v": [3, 1, 2]})
    with pytest.raises(ext.NotImplementedError, match=f"^unsupported function: {name}$"):
        aggregate(ext, frame, name)
    with pytest.raises(ext.NotImplementedError, match=f"^unsupported function: {name}$"):
        column_scalar(ext, frame["v"], name)


# A frame's reduction takes the common dtype of its columns' results, as pandas' blocks do:
# NumPy's promotion of numbers, a nullable dtype beside NumPy's, one categorical only where the
# categories are the same (else their values), objects where no dtype holds both.
TWO_DTYPES = {
    "categoricals of other categories": pd.DataFrame({
        "a": pd.Categorical(["x", "y"], categories=["x", "y"], ordered=True),
        "b": pd.Categorical(["p", "q"], categories=["q", "p"], ordered=True)}),
    "categoricals of the same categories": pd.DataFrame({
        "a": pd.Categorical(["x", "y"], categories=["x", "y"], ordered=True),
        "b": pd.Categorical(["y", "y"], categories=["x", "y"], ordered=True)}),
    "categorical of ints beside ints": pd.DataFrame({"a": pd.Categorical([3, 1], categories=[3, 1, 2], ordered=True),
                                                      "b": [5, 6]}),
    "Int64 beside Float64": pd.DataFrame({"a": pd.array([1, None], dtype="Int64"),
                                          "b": pd.array([0.5, None], dtype="Float64")}),
    "Int64 beside int64": pd.DataFrame({"a": pd.array([2**62 + 1, None], dtype="Int64"), "b": [1, 2]}),
    "uint64 beside int64": pd.DataFrame({"a": np.array([2**63, 1], dtype="uint64"), "b": [1, -2]}),
    "int8 beside uint8": pd.DataFrame({"a": np.array([1, -1], dtype="int8"), "b": np.array([200, 1], dtype="uint8")}),
    "float32 beside int16": pd.DataFrame({"a": np.array([1.5, 2], dtype="float32"), "b": np.array([3, 1], dtype="int16")}),
    "float32 beside int32": pd.DataFrame({"a": np.array([1.5, 2], dtype="float32"), "b": np.array([3, 1], dtype="int32")}),
    "bool beside int64": pd.DataFrame({"a": [True, False], "b": [3, 4]}),
    "bool beside boolean": pd.DataFrame({"a": [True, False], "b": pd.array([True, None], dtype="boolean")}),
    "two zones": pd.DataFrame({"a": pd.to_datetime(["2020-01-01"]).tz_localize("UTC"),
                               "b": pd.to_datetime(["2020-01-01"]).tz_localize("Europe/Berlin")}),
    "seconds beside nanoseconds": pd.DataFrame({"a": pd.Series(pd.to_datetime(["2020-01-01"])).astype("datetime64[s]"),
                                                "b": pd.to_datetime(["2021-01-01"])}),
    "times beside ints": pd.DataFrame({"a": pd.to_datetime(["2020-01-01", None]), "b": [1, 2]}),
    "string dtype beside texts": pd.DataFrame({"a": pd.array(["x", "y"], dtype="string"), "b": ["p", "q"]}),
}


@pytest.mark.parametrize("name", ["min", "max", "sum", "mean"])
@pytest.mark.parametrize("key", list(TWO_DTYPES))
def test_reduction_of_two_dtypes_takes_their_common_dtype(ext, key, name):
    df = TWO_DTYPES[key]
    assert difference(outcome(lambda: df.agg(name)), outcome(lambda: as_series(aggregate(ext, df, name)))) is None


# Floats held as objects, whose var, std and sem pandas takes with Python's arithmetic: a
# deviation from the mean (a missing value's is the mean) that squares past the largest float
# is its OverflowError, an infinite deviation is not.
OBJECT_FLOATS = {
    "far apart": [-6.65e277, -1.69e174, 2.5, 2.5],
    "a missing value beside a large mean": [1e200, None],
    "an infinite value": [np.inf, 1e200, 2.0],
    "squares just below the largest float": [1.3e154, -1.3e154],
    "squares just past the largest float": [1.4e154, -1.4e154],
}


@pytest.mark.parametrize("name", ["var", "std", "sem", "mean", "skew"])
@pytest.mark.parametrize("key", list(OBJECT_FLOATS))
def test_moments_of_floats_held_as_objects(ext, key, name):
    series = pd.Series(OBJECT_FLOATS[key], dtype=object, name="v")
    for ours, theirs in [(lambda: column_scalar(ext, series, name), lambda: getattr(series, name)()),
                         (lambda: as_series(aggregate(ext, series.to_frame(), name)), lambda: series.to_frame().agg(name))]:
        assert difference(outcome(theirs), outcome(ours)) is None
