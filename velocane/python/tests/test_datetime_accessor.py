"""pandas' `.dt` fields and `total_seconds` on series through `execute`, compared with pandas."""
import pandas as pd
import pandas.testing as pdt
import pytest

from programs import Program

STAMPS = ["2020-02-29 13:45:10.123456789", "2021-12-31 00:00:01", "1969-07-20 20:17:40.5", "1900-03-01"]
WITHOUT_NAT = pd.Series(pd.to_datetime(STAMPS, format="ISO8601"), name="d", index=[3, 1, 4, 1])
WITH_NAT = pd.Series(pd.to_datetime(STAMPS + [None], format="ISO8601"), name="d")

FIELDS = ["year", "month", "day", "hour", "minute", "second", "microsecond", "nanosecond", "dayofweek",
          "day_of_week", "weekday", "dayofyear", "day_of_year", "quarter", "days_in_month", "daysinmonth"]


def extract(ext, data, field, pd_under2=False):
    p = Program(ext)
    return p.run(p.op("datetime_extract", p.frame(data), p.string(field)), pd_under2=pd_under2)


@pytest.mark.parametrize("field", FIELDS)
@pytest.mark.parametrize("data", [WITHOUT_NAT, WITH_NAT], ids=["int32", "NaT"])
def test_fields_under_pandas_2(ext, field, data):
    # int32 without NaT; float64 with NaN where NaT is.
    pdt.assert_frame_equal(extract(ext, data, field), getattr(data.dt, field).to_frame())


@pytest.mark.parametrize("field", ["year", "dayofweek", "microsecond", "days_in_month"])
@pytest.mark.parametrize("data", [WITHOUT_NAT, WITH_NAT], ids=["int64", "NaT"])
def test_fields_below_pandas_2(ext, field, data):
    want = getattr(data.dt, field)
    if not want.isna().any():
        want = want.astype("int64")
    pdt.assert_frame_equal(extract(ext, data, field, pd_under2=True), want.to_frame())


@pytest.mark.parametrize("pd_under2", [False, True])
def test_is_leap_year_is_false_at_nat(ext, pd_under2):
    got = extract(ext, WITH_NAT, "is_leap_year", pd_under2)
    pdt.assert_frame_equal(got, WITH_NAT.dt.is_leap_year.to_frame())


@pytest.mark.parametrize("field", ["date", "time"])
def test_date_and_time(ext, field):
    pdt.assert_frame_equal(extract(ext, WITHOUT_NAT, field), getattr(WITHOUT_NAT.dt, field).to_frame())


# Before 1901-12-13 pandas' zones keep their first offset (rounded to the minute), after 2037
# their last, and some zones' history before 1970 is pandas' own.
FAR = pd.Series(pd.to_datetime(STAMPS + ["1850-06-15 12:30", "1901-12-13 20:45:52", "2100-07-01 01:30", None], format="ISO8601"),
                name="d")


@pytest.mark.parametrize("zone", ["Asia/Kolkata", "Europe/Berlin", "America/New_York", "Africa/Accra"])
def test_fields_of_a_zoned_series(ext, zone):
    for data in [WITHOUT_NAT.iloc[:2], FAR]:
        zoned = data.dt.tz_localize("UTC").dt.tz_convert(zone)
        for field in ["year", "day", "hour", "minute", "second", "time"]:
            pdt.assert_frame_equal(extract(ext, zoned, field), getattr(zoned.dt, field).to_frame())
        for format in ["%Y-%m-%d %H:%M:%S", "%H%M", "%z"]:
            p = Program(ext)
            got = p.run(p.op("strftime", p.frame(zoned), p.string(format), p.string("C")))
            pdt.assert_frame_equal(got, zoned.dt.strftime(format).to_frame())


# pandas' texts of NaT are NaN on every path: its own formats and the ones it hands to Python.
@pytest.mark.parametrize("format", ["%Y", "%Q", "%Y %z"])
@pytest.mark.parametrize("times", [pd.Series(pd.to_datetime(["2020-01-01", None])),
                                   pd.Series(pd.to_datetime([None, None])),
                                   pd.Series(pd.to_datetime([None])).dt.tz_localize("Europe/Berlin"),
                                   pd.Series(pd.Categorical(pd.to_datetime([None, None])))],
                         ids=["naive", "only NaT", "zoned NaT", "categorical NaT"])
def test_strftime_of_nat_is_nan(ext, times, format):
    p = Program(ext)
    got = p.run(p.op("strftime", p.frame(times.rename("d")), p.string(format), p.string("C")))
    expected = times.rename("d").dt.strftime(format).to_frame()
    pdt.assert_frame_equal(got, expected)
    assert [type(v) for v in got["d"]] == [type(v) for v in expected["d"]]


@pytest.mark.parametrize("field", ["yearr", "Year", "total_seconds", "strftime", "is_leap"])
def test_an_unknown_field(ext, field):
    with pytest.raises(AttributeError) as got:
        extract(ext, WITHOUT_NAT, field)
    assert got.value.args[0] == f"'DatetimeProperties' object has no attribute '{field}'"


def test_a_field_without_a_kernel(ext):
    with pytest.raises(ext.NotImplementedError, match="^datetime_extract: the field 'timetz' is not supported$"):
        extract(ext, WITHOUT_NAT, "timetz")


def test_extract_refusals(ext):
    with pytest.raises(AttributeError, match="^Can only use .dt accessor with datetimelike values!$"):
        extract(ext, pd.Series(["2020-01-01"], name="s"), "year")
    with pytest.raises(RuntimeError, match="^DatatimeExtract with multiple columns$"):
        extract(ext, pd.DataFrame({"a": WITH_NAT, "b": WITH_NAT}), "year")


def total_seconds(ext, data):
    p = Program(ext)
    return p.run(p.op("datetime_total_seconds", p.frame(data)))


DURATIONS = pd.Series(pd.to_timedelta(["1s", "1500ms", None, "-2 days 3us", "0s"]), name="x", index=list("abcde"))


@pytest.mark.parametrize("unit", ["ns", "us", "ms", "s"])
def test_total_seconds(ext, unit):
    data = DURATIONS.astype(f"timedelta64[{unit}]")
    got = total_seconds(ext, data)
    pdt.assert_frame_equal(got, data.dt.total_seconds().to_frame())
    assert got["x"].isna().tolist() == [False, False, True, False, False]


def test_total_seconds_refusals(ext):
    with pytest.raises(AttributeError) as got:
        total_seconds(ext, WITHOUT_NAT)
    with pytest.raises(AttributeError) as want:
        WITHOUT_NAT.dt.total_seconds()
    assert got.value.args[0] == want.value.args[0]
    with pytest.raises(RuntimeError, match="^total_seconds with multiple columns!$"):
        total_seconds(ext, pd.DataFrame({"a": DURATIONS, "b": DURATIONS}))
