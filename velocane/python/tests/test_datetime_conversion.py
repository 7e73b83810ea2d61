"""to_datetime, strftime and extract_as_formatted through `execute`, compared with pandas."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from programs import Program


def to_datetime(ext, series, format=None, errors="raise"):
    p = Program(ext)
    fmt = p.scalar(format) if format is not None else p.scalar(ext.Scalar(None))
    return p.run(p.op("to_datetime", p.frame(series), fmt, p.string(errors)))


def pandas_to_datetime(series, format=None, errors="raise"):
    return pd.to_datetime(series, format=format, errors=errors).to_frame()


DATES = ["2020-01-%02d" % d for d in range(1, 13)]


@pytest.mark.parametrize("values, format, errors", [
    (pd.Series([0, 1000], name="i"), None, "raise"),                    # integers are nanoseconds
    (pd.Series([1.9, None], name="f"), None, "raise"),
    (pd.Series([20200101, 20211231], name="i"), "%Y%m%d", "raise"),     # read as their text
    (pd.Series(["2020-01-01", None, "2020-01-03"], name="s"), None, "raise"),
    (pd.Series(["01/02/2020", "12/31/2021"], name="s"), None, "raise"),  # an inferred format
    (pd.Series(["2020-01-02 10:11:12", "2021-03-04 05:06:07"]), "%Y-%m-%d %H:%M:%S", "raise"),
    (pd.Series(["2020-01-02", "03 Jan 2021"], name="s"), None, "coerce"),  # mixed: pandas decides
    (pd.Series(["2020-01-02", "03 Jan 2021"], name="s"), "mixed", "raise"),
    (pd.Series(["abc"], name="s"), None, "coerce"),
    (pd.Series(DATES[:10] + ["2020/01/11", DATES[11]], name="s"), None, "coerce"),
    (pd.Series([None, None], dtype=object, name="s"), None, "raise"),
    (pd.Series([], dtype=object, name="s"), None, "raise"),
    (pd.Series(pd.Categorical(["2020-01-01", "2020-01-02", "2020-01-01"]), name="c"), None, "raise"),
    # Texts pandas reads in another layout than the first one's: pandas decides.
    *((pd.Series(["2020-01-05T10:11:12.5", "2020-01-05", None], name="s"), format, "coerce")
      for format in [None, "ISO8601", "mixed"]),
    (pd.Series(["2020-02-30", "2020-01-01", " 2020-01-01"], name="s"), "%Y-%m-%d", "coerce"),
    (pd.Series(["2020-01-05", None], name="s"), "", "coerce"),
    (pd.Series(["2020-01-05 10:11:12+01:00", None], name="s"), None, "raise"),   # the offset's zone
    (pd.Series(["2020-01-05T10:11:12Z"], name="s"), "ISO8601", "raise"),
    # Several UTC offsets, or zoned beside naive: pandas' object column of its Timestamps.
    *((pd.Series(["2020-01-05 10:11:12+01:00", "2020-01-06 00:00:00+02:00", None], name="s"), format, errors)
      for format, errors in [("mixed", "raise"), ("ISO8601", "raise"), (None, "coerce"), (None, "raise")]),
    *((pd.Series(values, name="s"), format, "coerce")
      for values in [["2020-01-05 10:11:12+01:00", "2020-01-06 00:00:00"],
                     ["2020-01-06 00:00:00", "2020-01-05 10:11:12+01:00"],
                     ["2020-01-05 10:11:12+01:00", "2020-01-06 00:00:00", "2020-01-07 00:00:00+02:00"]]
      for format in [None, "mixed"]),
    (pd.Series([2**64 - 1, 5], dtype="uint64", name="u"), None, "coerce"),
    (pd.Series([-2**63, 7], dtype="int64", name="i"), None, "raise"),             # the smallest is NaT
    (pd.Series([2, -3], dtype="int32", name="i"), None, "raise"),
    (pd.Series([True, False], name="b"), None, "coerce"),
    (pd.Series(pd.to_timedelta(["1s", None]), name="d"), "%Y", "coerce"),
    # Times stay as they are, whatever the format.
    (pd.Series(pd.to_datetime(["2020-01-01", "2020-06-01"], utc=True).tz_convert("Europe/Berlin"), name="z"),
     None, "raise"),
    (pd.Series(np.array(["1500-01-01"], dtype="datetime64[s]"), name="t"), "%Y%m%d", "raise"),
])
def test_to_datetime(ext, values, format, errors):
    pdt.assert_frame_equal(to_datetime(ext, values, format, errors),
                           pandas_to_datetime(values, format, errors))


@pytest.mark.parametrize("values, format", [
    (["2020-01-02", "soon"], None),                         # fails in the Arrow parse
    (["2020-01-02", "03 Jan 2021"], None),                  # formats disagree
    (["2020-01-02", "2020-31-12"], "%Y-%m-%d"),
    (["2020-01-05", "2020-02-30"], "%Y-%m-%d"),             # strict: no day past the month's end
    ([" 2020-01-05"], "%Y-%m-%d"),
    (["2020-01-05", None], ""),
    (["2020-01-05"], "%Q"),
    (["2020-01-05"], "%s"),
    (["2020-01-05", "0001-01-01"], None),                  # out of the nanosecond range
])
def test_to_datetime_passes_pandas_errors_through(ext, values, format):
    series = pd.Series(values, name="s")
    with pytest.raises(Exception) as want:
        pd.to_datetime(series, format=format)
    with pytest.raises(Exception) as got:
        to_datetime(ext, series, format)
    assert type(got.value) is type(want.value)
    assert str(got.value) == str(want.value)


def test_to_datetime_refusals(ext):
    with pytest.raises(ext.NotImplementedError, match="^to_datetime: input must be Series$"):
        to_datetime(ext, pd.DataFrame({"a": ["2020-01-01"], "b": ["2020-01-01"]}))
    with pytest.raises(ext.NotImplementedError,
                       match="^to_datetime: Only None or a string-type format is supported$"):
        to_datetime(ext, pd.Series(["2020-01-01"]), format=5)


TIMES = pd.Series(pd.to_datetime(["2021-03-04 01:02:03.25", "1969-12-31 23:59:59.000005", "2021-01-01",
                                  "2021-01-04 00:00:00.000000123", "2020-12-31 23:59:59.999999999"],
                                 format="ISO8601"), name="t", index=pd.Index(list("abcde"), name="k"))
WITH_NAT = pd.Series(pd.to_datetime(["2021-03-04 01:02:03.25", None], format="ISO8601"), name="t")


def strftime(ext, series, format, locale="C"):
    p = Program(ext)
    return p.run(p.op("strftime", p.frame(series), p.string(format), p.string(locale)))


@pytest.mark.parametrize("format", [
    "%Y-%m-%d", "%Y-%m-%d %H:%M:%S", "%W", "%U", "%j", "%f", ".%f", "%S.%f", "%H:%M:%S.%f", "%T",
    "%a %d %b %Y",
    # pandas formats these itself.
    "%T.%f", "%S %S.%f", "%%S %S", "%f%%",
])
@pytest.mark.parametrize("series", [TIMES, WITH_NAT], ids=["times", "with NaT"])
def test_strftime(ext, series, format):
    pdt.assert_frame_equal(strftime(ext, series, format), series.dt.strftime(format).to_frame())


def test_strftime_of_an_unknown_locale_falls_back_to_pandas(ext):
    pdt.assert_frame_equal(strftime(ext, TIMES, "%Y %b", locale="xx_XX"),
                           TIMES.dt.strftime("%Y %b").to_frame())


def test_strftime_of_dates(ext):
    import datetime
    frame = pd.DataFrame({"d": [datetime.date(2020, 1, 2), None]})
    got = strftime(ext, frame, "%d.%m.%Y")
    pdt.assert_frame_equal(got, pd.DataFrame({"d": ["02.01.2020", np.nan]}))


def extract(ext, series, format, dtypes, locale="C"):
    p = Program(ext)
    return p.run(p.op("extract_as_formatted", p.frame(series), p.string(format), p.string(locale),
                      p.strings(dtypes)))


@pytest.mark.parametrize("format, dtype", [
    ("%Y", "int64"), ("%m", "int32"), ("%d", "int8"), ("%H", "int64"), ("%M", "int64"),
    ("%S", "int64"), ("%OS", "int64"), ("%j", "int64"), ("%W", "int64"), ("%y", "int64"),
    ("%Y%m%d", "int32"), ("%y%m%d", "int64"), ("%H%M%S", "int64"), ("%f", "int64"),
    (".%f", "float64"), ("%S.%f", "float64"), ("%S.%f", "float32"),
    ("%Y", "str"), ("%Y-%m-%d", "str"), ("%Y%m", "int64"), ("%d/%m", "category"),
])
def test_extract_as_formatted(ext, format, dtype):
    want = TIMES.dt.strftime(format).astype(dtype).to_frame()
    pdt.assert_frame_equal(extract(ext, TIMES, format, [dtype]), want)


@pytest.mark.parametrize("format, dtype", [
    (".%f", "float64"), ("%S.%f", "float64"), ("%Y", "float64"),    # NaT stays missing
    ("%Y", "str"), ("%Y-%m", "bool"), ("%Y-%m", "category"),        # NaN prints "nan", is truthy
])
def test_extract_as_formatted_with_nat(ext, format, dtype):
    want = WITH_NAT.dt.strftime(format).astype(dtype).to_frame()
    pdt.assert_frame_equal(extract(ext, WITH_NAT, format, [dtype]), want)


@pytest.mark.parametrize("series, format, dtypes, error, text", [
    (pd.DataFrame({"a": TIMES, "b": TIMES}), "%Y", ["int64"], RuntimeError, "^strftime: input must be Series$"),
    (TIMES, "%Y", ["int32", "int64"], RuntimeError, "^dtype: must be a scalar$"),
    (TIMES, "%Y", ["int16"], TypeError, "data type 'int16' not understood"),
    (pd.Series([1, 2]), "%Y", ["int64"], AttributeError, "Can only use .dt accessor with datetimelike values"),
    (TIMES, "%Y-%m", ["int64"], ValueError, None),          # the text does not parse
    (WITH_NAT, "%Y", ["int32"], ValueError, "^cannot convert float NaN to integer$"),
])
def test_extract_as_formatted_refusals(ext, series, format, dtypes, error, text):
    with pytest.raises(error, match=text):
        extract(ext, series, format, dtypes)


def test_strftime_refusals(ext):
    with pytest.raises(RuntimeError, match="^strftime: input must be Series$"):
        strftime(ext, pd.DataFrame({"a": TIMES, "b": TIMES}), "%Y")
    with pytest.raises(AttributeError, match="Can only use .dt accessor with datetimelike values"):
        strftime(ext, pd.Series([1, 2]), "%Y")
