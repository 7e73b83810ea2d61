"""rolling(window, min_periods).<aggregation>() through `execute`, compared with pandas."""
import re

import numpy as np
import pandas as pd
import pandas.testing as tm
import pytest

from programs import Program

NAMES = ["sum", "count", "mean", "median", "var", "std", "min", "max", "skew", "kurt"]


def frame(rows=150):
    """int32, int64, float32 and float64 columns; the floats hold NaN, inf and -inf, runs of
    equal values and large magnitudes; the index is named."""
    rng = np.random.default_rng(7)
    ints = rng.integers(-1000, 1000, rows)
    ints[20:30] = 5
    floats = rng.normal(0, 100, rows)
    floats[[3, 40, 41, 90]] = np.nan
    floats[[7, 60]] = np.inf
    floats[[8, 100]] = -np.inf
    floats[110:125] = 0.1
    return pd.DataFrame(
        {
            "i32": ints.astype("int32"),
            "i64": ints.astype("int64") * 3_000_000_000,
            "f32": floats.astype("float32"),
            "f64": floats,
        },
        index=pd.Index(np.arange(rows) * 2, name="row"),
    )


def rolling(ext, df, window, min_periods, funcs):
    p = Program(ext)
    t = p.frame(df)
    r = p.op("rolling_aggregate", t, p.i64(window), p.i64(-1 if min_periods is None else min_periods),
             p.str_list(funcs))
    return p.run(r)


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("window", [1, 3, 100, 400])
@pytest.mark.parametrize("min_periods", [0, 1, None])
def test_matches_pandas(ext, name, window, min_periods):
    df = frame()
    expected = getattr(df.rolling(window, min_periods=min_periods), name)()
    tm.assert_frame_equal(rolling(ext, df, window, min_periods, name), expected, rtol=1e-9)


def test_moments_round_as_pandas_on_offsets_and_after_a_huge_value(ext):
    # pandas centres skew and kurt on the column's rounded mean, and a huge value that has left
    # the window leaves its residue in every later window (a variance may even turn negative).
    rng = np.random.default_rng(3)
    spike = rng.normal(0, 10, 2000)
    spike[5] = 1e16
    df = pd.DataFrame({"offset": 1e15 + np.array([1.0, 5, 2, 8, 3, 3, 9] * 300), "spike": np.resize(spike, 2100),
                       "big": np.resize(rng.normal(0, 1, 500), 2100) + 1e9})
    for name in ["var", "std", "skew", "kurt"]:
        for window in [3, 4, 50]:
            expected = getattr(df.rolling(window), name)()
            tm.assert_frame_equal(rolling(ext, df, window, None, name), expected, rtol=1e-9, obj=f"{name} {window}")


def test_a_series_and_the_scalar_form_of_the_name(ext):
    s = pd.Series([1.0, 2.0, np.inf, 3.0, 4.0], name="x")
    got = rolling(ext, s.to_frame(), 2, 1, "sum")
    tm.assert_frame_equal(got, s.rolling(2, min_periods=1).sum().to_frame())
    got = rolling(ext, s.to_frame(), 2, None, ["mean"])
    tm.assert_frame_equal(got, s.rolling(2).mean().to_frame())


def test_window_zero_and_an_empty_frame(ext):
    df = frame().iloc[:5]
    for name in NAMES:
        tm.assert_frame_equal(rolling(ext, df, 0, None, name), getattr(df.rolling(0), name)())
        tm.assert_frame_equal(rolling(ext, df.iloc[:0], 3, None, name), getattr(df.iloc[:0].rolling(3), name)())


def test_refusals(ext):
    df = frame().iloc[:5]
    for funcs in (["sum", "mean"], []):
        with pytest.raises(ext.NotImplementedError, match="^size of aggregate functions is not 1$"):
            rolling(ext, df, 2, None, funcs)
    with pytest.raises(ValueError) as expected:
        df.rolling(2, min_periods=3).sum()
    with pytest.raises(ValueError, match=f"^{expected.value}$"):
        rolling(ext, df, 2, 3, "sum")
    with pytest.raises(ValueError) as expected:
        df.rolling(-1).sum()
    with pytest.raises(Exception, match=f"{expected.value}$"):
        rolling(ext, df, -1, None, "sum")


@pytest.mark.parametrize("name", NAMES)
def test_booleans_small_integers_and_missing_values_as_numbers(ext, name):
    df = pd.DataFrame({"b": [True, False, True, True, False], "i8": np.array([1, -2, 3, 4, 5], dtype="int8"),
                       "u16": np.array([1, 2, 60000, 4, 5], dtype="uint16"), "none": [None] * 5})
    tm.assert_frame_equal(rolling(ext, df, 3, 2, name), getattr(df.rolling(3, min_periods=2), name)())


def test_non_numeric_columns(ext):
    df = pd.DataFrame({"s": ["x", None, "z"], "d": pd.to_datetime(["2020-01-01", None, "2020-01-03"])})
    tm.assert_frame_equal(rolling(ext, df, 2, None, "count"), df.rolling(2).count())
    for column in ["s", "d"]:
        with pytest.raises(pd.errors.DataError) as expected:
            df[[column]].rolling(2).sum()
        with pytest.raises(pd.errors.DataError, match=f"^{re.escape(str(expected.value))}$"):
            rolling(ext, df[[column]], 2, None, "sum")


def test_categoricals_roll_over_their_values(ext):
    df = pd.DataFrame({"i": pd.Categorical([1, 2, None, 1, 3]),
                       "t": pd.Categorical(pd.to_datetime(["2020-01-02", "2019-12-31", None, "2020-01-02", None]))})
    for name in ["sum", "max", "median", "count"]:
        tm.assert_frame_equal(rolling(ext, df, 2, None, name), getattr(df.rolling(2), name)())
    texts = pd.DataFrame({"s": pd.Categorical(["a", "b"])})
    with pytest.raises(pd.errors.DataError, match="^Cannot aggregate non-numeric type: category$"):
        rolling(ext, texts, 2, None, "sum")


def test_a_frame_without_data_columns_keeps_its_index(ext):
    df = pd.DataFrame(index=pd.Index([3, 1, 2], name="k"))
    # (the empty column axis comes back from the export as an empty object index)
    tm.assert_frame_equal(rolling(ext, df, 2, None, "sum"), df.rolling(2).sum(), check_column_type=False)


TEXTS = {
    "numbers in texts": pd.Series([" 3", "+4", "1_0", None, "inf", "1e3"]),
    "unicode digits": pd.Series(["٣", " ١٢ ", "1"]),
    "string dtype": pd.Series(["1", None, "2.5", "-0"], dtype="string"),
    "categories of numbers in texts": pd.Series(pd.Categorical(["1", "2", None, "3"], categories=["3", "1", "2", "x"])),
    "no texts": pd.Series([], dtype="string"),
    "missing texts only": pd.Series([None, None], dtype="string"),
    "no categories used": pd.Series(pd.Categorical([], categories=["a"])),
    "missing categories only": pd.Series(pd.Categorical([None, None], categories=["a"])),
}


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("key", list(TEXTS))
def test_texts_roll_over_the_numbers_they_spell(ext, key, name):
    # pandas casts the values to float64 by float(): numbers in texts aggregate, and a column
    # without texts (no rows, or missing values only) rolls to NaN of float64.
    df = TEXTS[key].to_frame("v")
    tm.assert_frame_equal(rolling(ext, df, 2, None, name), getattr(df.rolling(2), name)())


@pytest.mark.parametrize("series", [pd.Series(["1", "x"]), pd.Series(["1", "x"], dtype="string"),
                                    pd.Series(["1", "٣x"])])
def test_texts_that_spell_no_number_are_refused(ext, series):
    df = series.to_frame("v")
    with pytest.raises(pd.errors.DataError) as expected:
        df.rolling(2).sum()
    with pytest.raises(pd.errors.DataError, match=f"^{re.escape(str(expected.value))}$"):
        rolling(ext, df, 2, None, "sum")
