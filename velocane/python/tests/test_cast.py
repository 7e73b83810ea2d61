"""astype by dtype names ("velocane.cast") through `execute`, compared with pandas."""
import datetime

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from programs import Program


def cast(ext, df, keys, dtypes):
    p = Program(ext)
    return p.run(p.op("cast", p.frame(df), p.names(list(keys)), p.strings(list(dtypes))))


def astype(df, keys, dtypes):
    return df.astype(dtypes[0]) if not keys else df.astype(dict(zip(keys, dtypes)))


def times(*texts):
    return pd.to_datetime(list(texts), format="ISO8601")


TIMES = times("2020-01-01", None, "2020-01-03")
NUMBERS = pd.DataFrame({"i": [1, -2, 0], "f": [1.5, -0.25, 0.0], "b": [True, False, True]},
                       index=pd.Index([7, 8, 9], name="k"))


@pytest.mark.parametrize("df, dtype", [
    (NUMBERS, "float64"),
    (NUMBERS, "float32"),
    (NUMBERS, "int64"),                                  # floats truncate toward zero
    (NUMBERS, "int32"),
    (NUMBERS, "int8"),
    (NUMBERS[["i", "b"]], "uint8"),                    # -2 wraps, as numpy's cast
    (NUMBERS[["i", "f"]], "bool"),
    (pd.DataFrame({"f": [0.0, 1.5, np.nan, -1.0]}), "bool"),          # NaN is truthy
    (pd.DataFrame({"s": ["a", "", None]}), "bool"),                    # None is not
    (pd.DataFrame({"t": times("1970-01-01", None, "2020-01-01")}), "bool"),
    (NUMBERS, "str"),
    (pd.DataFrame({"f": [1.0, 0.1, 1e16, 1e-05, np.nan, -0.0, 123456789.125]}), "str"),
    (pd.DataFrame({"b": [True, None, False]}, dtype=object), "str"),
    (pd.DataFrame({"s": ["a", None]}), "str"),
    (pd.DataFrame({"c": pd.Categorical(["a", None, "b"])}), "str"),
    (pd.DataFrame({"d": [datetime.date(2020, 1, 2), None]}), "str"),
    (pd.DataFrame({"d": [datetime.date(2020, 1, 2), None]}), "bool"),
    (pd.DataFrame({"t": TIMES}), "str"),                                # dates only
    (pd.DataFrame({"t": times("2020-01-01", "1969-12-31 23:59:59.5", None)}), "str"),
    (pd.DataFrame({"t": times("2020-01-01 00:00:01", "2020-01-01 00:00:00.000001")}), "str"),
    (pd.DataFrame({"t": times("2020-01-01 00:00:01", "2020-01-01 00:00:00.000000001")}), "str"),
    (pd.DataFrame({"t": pd.to_datetime(["2020-01-01 10:00:00"])}), "str"),
    (pd.DataFrame({"s": ["b", "a", "b", None]}), "category"),
    (pd.DataFrame({"s": ["1.5", "nan", "2"]}), "float64"),              # "nan" is missing
    (pd.DataFrame({"s": ["2020-01-02", None, "2021-03-04"]}), "datetime64[s]"),
    (pd.DataFrame({"s": ["2020-01-02", "2021-03-04"]}), "datetime64[ns]"),
    (pd.DataFrame({"s": pd.Categorical(["2020-01-02", "2021-03-04", "2020-01-02"])}), "datetime64[ms]"),
    (pd.DataFrame({"s": pd.Series([None, None], dtype=object)}), "datetime64[ms]"),
    (pd.DataFrame({"i": [0, 1600000000]}), "datetime64[s]"),
    (pd.DataFrame({"t": TIMES}), "datetime64[ms]"),
    (pd.DataFrame({"t": times("1969-12-31 23:59:59.5", "2020-01-01 00:00:00.7")}), "datetime64[s]"),  # floors
    (pd.DataFrame({"c": pd.Categorical(["a", None, "b"])}), "category"),
    # texts as Python's int() and float() read them
    (pd.DataFrame({"s": [" 3", "+4", "007", "1_0"]}), "int64"),
    (pd.DataFrame({"s": [" 3", "255"]}), "uint8"),
    (pd.DataFrame({"s": [" 1.5", "1_0", "-inf", None, "NaN", "1e39"]}), "float32"),
    # (Unicode digits and blanks count too)
    (pd.DataFrame({"s": ["٣", "\u00a0١٢\u2003", "1"]}), "int64"),
    (pd.DataFrame({"s": ["٣.٥", "\u2003-1"]}), "float64"),
    # a categorical casts its categories, then takes them by the codes
    (pd.DataFrame({"c": pd.Categorical([3, None, 1], categories=[3, 1, 2])}), "str"),
    (pd.DataFrame({"c": pd.Categorical([0.5, None, -1.5])}), "datetime64[ns]"),
    (pd.DataFrame({"c": pd.Categorical([0.5, -1.5])}), "int64"),
    (pd.DataFrame({"c": pd.Categorical(["3", None])}), "float64"),
    (pd.DataFrame({"c": pd.Categorical([3, None])}), "timedelta64[ns]"),
    # durations of numbers: NaN, infinities and floats past int64 are NaT
    (pd.DataFrame({"i": [1, -1, 0], "f": [1.9, np.nan, -np.inf], "b": [True, False, True]}), "timedelta64[ns]"),
    (pd.DataFrame({"u": np.array([2**64 - 1, 1], dtype="uint64"), "f": np.array([3.4e38, -1.5], dtype="float32")}),
     "timedelta64[ns]"),
    (pd.DataFrame({"s": ["1 day", None, "3"]}), "timedelta64[ns]"),
])
def test_astype_every_column(ext, df, dtype):
    pdt.assert_frame_equal(cast(ext, df, [], [dtype]), df.astype(dtype))


def test_astype_float_to_datetime_drops_the_fraction(ext):
    df = pd.DataFrame({"f": [1.9, 2.0]})
    want = pd.DataFrame({"f": pd.to_datetime([1, 2], unit="ns")})
    pdt.assert_frame_equal(cast(ext, df, [], ["datetime64[ns]"]), want)


def test_astype_texts_that_arrow_cannot_parse_go_to_pandas(ext):
    df = pd.DataFrame({"s": ["2020-01-02", "03 Jan 2021"]})
    pdt.assert_frame_equal(cast(ext, df, [], ["datetime64[ns]"]), df.astype("datetime64[ns]"))
    # pandas' own error reaches the caller as the same exception.
    with pytest.raises(ValueError) as got:
        cast(ext, pd.DataFrame({"s": ["2020-01-02", "soon"]}), [], ["datetime64[ns]"])
    with pytest.raises(ValueError) as want:
        pd.DataFrame({"s": ["2020-01-02", "soon"]}).astype("datetime64[ns]")
    assert str(got.value) == str(want.value)


@pytest.mark.parametrize("keys, dtypes", [
    (["i"], ["float32"]),
    (["i", "f"], ["str", "int64"]),
    (["i", "i"], ["float64", "int8"]),                   # cast twice, in order
    ([], []),
])
def test_astype_named_columns(ext, keys, dtypes):
    pdt.assert_frame_equal(cast(ext, NUMBERS, keys, dtypes),
                           NUMBERS.astype(dict(zip(keys, dtypes))) if keys != ["i", "i"]
                           else NUMBERS.astype({"i": "float64"}).astype({"i": "int8"}))


def test_astype_a_name_shared_by_two_columns(ext):
    df = pd.DataFrame([[1, 2.5]], columns=["a", "a"])
    got = cast(ext, df, ["a"], ["str"])
    pdt.assert_frame_equal(got, df.astype("str"))


@pytest.mark.parametrize("df, keys, dtypes, error, text", [
    (NUMBERS, ["i", "f"], ["int64"], RuntimeError, "InternalError: CastColumns: keys.size != dtypes.size"),
    (NUMBERS, ["x"], ["int64"], KeyError, "no column found: 'x'"),
    (NUMBERS, [], ["int16"], TypeError, "data type 'int16' not understood"),
    (NUMBERS, [], ["object"], TypeError, "data type 'object' not understood"),
    (pd.DataFrame({"f": [1.0, np.nan]}), [], ["int32"], ValueError,
     r"^Cannot convert non-finite values \(NA or inf\) to integer$"),
    (pd.DataFrame({"f": [1.0, np.inf]}), [], ["int64"], ValueError,
     r"^Cannot convert non-finite values \(NA or inf\) to integer$"),
    (pd.DataFrame({"s": ["1", None]}), [], ["int64"], TypeError,
     "int\\(\\) argument must be a string, a bytes-like object or a real number, not 'NoneType'"),
    (pd.DataFrame({"f": [1.5, -1.0]}), [], ["uint8"], ValueError, "^Cannot losslessly cast from float64 to uint8$"),
    (pd.DataFrame({"f": np.array([-0.5, 2], dtype="float32")}), [], ["uint8"], ValueError,
     "^Cannot losslessly cast from float32 to uint8$"),
    (pd.DataFrame({"t": TIMES}), [], ["int32"], TypeError,
     r"^Converting from datetime64\[ns\] to int32 is not supported. Do obj.astype\('int64'\).astype\(dtype\) "
     "instead$"),
])
def test_astype_refusals(ext, df, keys, dtypes, error, text):
    with pytest.raises(error, match=text):
        cast(ext, df, keys, dtypes)


@pytest.mark.parametrize("df, dtype", [
    (pd.DataFrame({"s": ["a", None]}), "int64"),                 # the first value that fails
    (pd.DataFrame({"s": [None, "a"]}), "int32"),
    (pd.DataFrame({"s": ["300"]}), "uint8"),
    (pd.DataFrame({"s": ["99999999999999999999"]}), "int64"),
    (pd.DataFrame({"s": ["1.5", "a", None]}), "float64"),
    (pd.DataFrame({"c": pd.Categorical([3, None])}), "int8"),
    (pd.DataFrame({"c": pd.Categorical(["a"], categories=["a", "b"])}), "int64"),
    (pd.DataFrame({"c": pd.Categorical(["x", None])}), "datetime64[ns]"),
    (pd.DataFrame({"c": pd.Categorical(["x"])}), "timedelta64[ns]"),
    (pd.DataFrame({"f": [-1.0, np.nan]}), "uint8"),               # NaN before the sign
    (pd.DataFrame({"t": TIMES}), "timedelta64[ns]"),
    # the text as Python's repr writes it: code points it does not print escaped
    (pd.DataFrame({"s": ["x\x97\xa0\u200b\U0006c589\ue000 é😀'"]}), "int64"),
    (pd.DataFrame({"s": ["\x7f\t\"'"]}), "float32"),
    (pd.DataFrame({"s": pd.Series([1, "\U0001921f"], dtype=object)}), "uint8"),
    (pd.DataFrame({"s": ["٣" * 30]}), "int64"),
    (pd.DataFrame({"s": ["٣x"]}), "float64"),
    # the first value to fail, in row order, whichever check it fails
    (pd.DataFrame({"s": ["20200105", "1781-05-30"]}), "int8"),
    (pd.DataFrame({"s": ["-1", "x"]}), "uint8"),
    (pd.DataFrame({"s": ["300", None]}), "int8"),
    (pd.DataFrame({"s": ["1", None, "300"]}), "int8"),
    (pd.DataFrame({"s": ["99999999999999999999", "x"]}), "int32"),
    (pd.DataFrame({"s": pd.array(["70000", None], dtype="string")}), "int32"),
])
def test_astype_refuses_as_pandas(ext, df, dtype):
    with pytest.raises(Exception) as want:
        df.astype(dtype)
    with pytest.raises(Exception) as got:
        cast(ext, df, [], [dtype])
    # pandas' own classes (IntCastingNaNError) derive from the builtin one we raise
    assert type(got.value) is next(c for c in type(want.value).__mro__ if c.__module__ == "builtins")
    assert str(got.value) == str(want.value)


@pytest.mark.parametrize("texts, dtype", [(["2020-01-05 10:11:12+01:00", None, "2020-01-05"], "datetime64[s]"),
                                          (["7486-08-29", "2020-01-05 10:11:12+01:00"], "datetime64[us]")])
def test_astype_of_texts_pandas_converts_fails_as_a_series(ext, texts, dtype):
    # pandas' frame fails here with a text of its internals; its Series answers
    series = pd.Series(texts, name="s")
    with pytest.raises(Exception) as want:
        series.astype(dtype)
    with pytest.raises(Exception) as got:
        cast(ext, series.to_frame(), [], [dtype])
    assert isinstance(got.value, next(c for c in type(want.value).__mro__ if c.__module__ == "builtins"))
    assert str(got.value) == str(want.value)


def test_astype_without_data_columns_looks_no_dtype_up(ext):
    df = pd.DataFrame(index=pd.Index([1, 2], name="k"))
    got = cast(ext, df, [], ["int16"])
    assert got.shape == (2, 0)
    pdt.assert_index_equal(got.index, df.index)


WIDE = pd.DataFrame({f"c{i}": np.arange(5, dtype="int64") * (i + 1) for i in range(40)})
WIDE["s"] = ["2020-01-0" + str(d) for d in range(1, 6)]

def test_row_and_column_parallel_casts_agree(ext, capacity):
    # 40 columns are cast one per pool task with up to 4 threads, one after another above that;
    # a text column bound for timestamps keeps every cast on the calling thread.
    for df, dtype in [(WIDE.drop(columns="s"), "float64"), (WIDE.drop(columns="s"), "str"),
                      (WIDE, "datetime64[ns]")]:
        pdt.assert_frame_equal(cast(ext, df, [], [dtype]), df.astype(dtype))


ZONED = pd.Series(pd.DatetimeIndex(["2020-01-01 05:00:00.5", None, "2020-07-02", "2020-01-01 00:00:00.000000001"])
                  .tz_localize("Europe/Paris"))


@pytest.mark.parametrize("df, dtype", [
    # Categories sort for every sortable dtype.
    (pd.DataFrame({"x": [True, False, True]}), "category"),
    (pd.DataFrame({"x": [3, None, 1, 3]}), "category"),
    (pd.DataFrame({"x": times("2021-01-01", None, "2020-01-01")}), "category"),
    (pd.DataFrame({"x": pd.to_timedelta(["2s", "1s", None])}), "category"),
    (pd.DataFrame({"x": [datetime.date(2021, 1, 1), datetime.date(2020, 1, 1)]}), "category"),
    # Durations, zone-aware timestamps and float32 as pandas writes them.
    (pd.DataFrame({"d": pd.to_timedelta(["1s", None, "1 day 02:00:00.5", "-1s", "1us", "-1ns"])}), "str"),
    (pd.DataFrame({"d": pd.to_timedelta(["1 day", None, "-3 days"])}), "str"),
    (pd.DataFrame({"t": ZONED}), "str"),
    (pd.DataFrame({"t": ZONED.dt.tz_convert("America/St_Johns")}), "str"),
    (pd.DataFrame({"f": np.array([1e6, 100.0, 1.5, np.nan, 1e-4, 0.000125, 123456789.0, 999999.94, -0.0, np.inf],
                                 dtype="float32")}), "str"),
    # A missing category stays missing; NaT is the smallest int64.
    (pd.DataFrame({"c": pd.Categorical([True, None, False])}), "bool"),
    (pd.DataFrame({"c": pd.Categorical(["a", None, ""])}), "bool"),
    (pd.DataFrame({"t": TIMES}), "int64"),
    (pd.DataFrame({"d": pd.to_timedelta(["1s", None])}), "int64"),
    (pd.DataFrame({"f": [1.5, 300.0]}), "uint8"),
    # Nullable floats and float categories without missing values wrap as NumPy casts them,
    # infinities included.
    *((pd.DataFrame({"f": pd.array([0.5, 1075777.88, -1.2, 300.0, np.inf, -np.inf, 1e20], dtype=dtype)}), target)
      for dtype in ["Float64", "Float32"] for target in ["uint8", "int8", "int32", "int64"]),
    *((pd.DataFrame({"c": pd.Categorical([300.5, -1.0, np.inf, 0.5])}), target) for target in ["uint8", "int64"]),
])
def test_astype_as_pandas(ext, df, dtype):
    # pandas holds a missing truth value of a categorical as NaN, this module's export as None.
    pdt.assert_frame_equal(cast(ext, df, [], [dtype]), df.astype(dtype).replace({np.nan: None})
                           if dtype == "bool" else df.astype(dtype))
