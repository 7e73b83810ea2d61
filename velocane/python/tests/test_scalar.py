import datetime
import decimal

import numpy as np
import pandas as pd
import pytest


@pytest.mark.parametrize("value, text, expected", [
    (None, "Null", None),
    ("abc", "'abc'", "abc"),
    (True, "1", np.True_),                 # NumPy's bool, as pandas' reductions give
    (np.bool_(False), "0", np.False_),
    (1, "1", np.int64(1)),
    (np.int32(-3), "-3", np.int64(-3)),
    (1.0, "1.000000", np.float64(1.0)),
    (np.float64(2.5), "2.500000", np.float64(2.5)),
])
def test_constructor_overloads(ext, value, text, expected):
    scalar = ext.Scalar(value)
    assert str(scalar) == text
    result = scalar.to_pandas()
    assert type(result) is type(expected)
    assert result == expected


def test_bytes_and_bytearray_make_string_scalars(ext):
    assert ext.Scalar(b"ab").to_pandas() == "ab"
    assert ext.Scalar(bytearray(b"cd")).to_pandas() == "cd"
    with pytest.raises(UnicodeDecodeError):
        ext.Scalar(b"\xff").to_pandas()


@pytest.mark.parametrize("value", [np.float32(1.5), decimal.Decimal("1.5")])
def test_float_like_values_become_f64(ext, value):
    result = ext.Scalar(value).to_pandas()
    assert type(result) is np.float64 and result == 1.5


@pytest.mark.parametrize("value", [2**64, -(2**63) - 1, [1], object()])
def test_values_of_no_kind_are_refused(ext, value):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        ext.Scalar(value)


def test_int64_bounds(ext):
    assert ext.Scalar(2**63 - 1).to_pandas() == np.int64(2**63 - 1)
    assert ext.Scalar(-(2**63)).to_pandas() == np.int64(-(2**63))


@pytest.mark.parametrize("unit", ["s", "ms", "us", "ns"])
def test_timestamp_round_trip_keeps_unit(ext, unit):
    ts = pd.Timestamp("2021-03-04 05:06:07.123456789").as_unit(unit)
    result = ext.Scalar.from_timestamp(ts).to_pandas()
    assert result == ts
    assert result.unit == unit


@pytest.mark.parametrize("unit", ["s", "ms", "us", "ns"])
def test_timedelta_round_trip_keeps_unit(ext, unit):
    td = pd.Timedelta("1 days 02:03:04.005006007").as_unit(unit)
    result = ext.Scalar.from_timedelta(td).to_pandas()
    assert type(result) is pd.Timedelta
    assert result == td
    assert result.unit == unit


def test_timestamp_with_time_zone_keeps_the_utc_value(ext):
    ts = pd.Timestamp("2021-01-01 12:00", tz="US/Eastern")
    assert ext.Scalar.from_timestamp(ts).to_pandas() == pd.Timestamp(ts.value, unit="ns")


def test_from_datetime(ext):
    naive = datetime.datetime(2020, 5, 6, 7, 8, 9, 10)
    assert ext.Scalar.from_datetime(naive).to_pandas() == pd.Timestamp(naive)
    aware = datetime.datetime(2020, 5, 6, 7, tzinfo=datetime.timezone.utc)
    assert ext.Scalar.from_datetime(aware).to_pandas() == pd.Timestamp("2020-05-06 07:00")
    # pandas Timestamps are datetimes: converted in ns.
    assert ext.Scalar.from_datetime(pd.Timestamp("2020-01-01", unit="s")).to_pandas().unit == "ns"


def test_from_datetime_of_nat_is_an_invalid_timestamp(ext):
    assert ext.Scalar.from_datetime(pd.NaT).to_pandas() is pd.NaT
    assert str(ext.Scalar.from_datetime(pd.NaT)) == "invalid"


class OtherUtc(datetime.tzinfo):
    def utcoffset(self, dt):
        return datetime.timedelta(0)


@pytest.mark.parametrize("tz", [datetime.timezone(datetime.timedelta(hours=1)), OtherUtc()])
def test_from_datetime_refuses_other_zones(ext, tz):
    with pytest.raises(TypeError, match="^datetime to scalar conversion is not supported for timezone-aware input$"):
        ext.Scalar.from_datetime(datetime.datetime(2020, 1, 1, tzinfo=tz))


@pytest.mark.parametrize("factory, value, message", [
    ("from_datetime", datetime.date(2020, 1, 1), "obj is not datetime"),
    ("from_datetime", "2020-01-01", "obj is not datetime"),
    ("from_timestamp", pd.NaT, "obj is not pandas.Timestamp"),
    ("from_timestamp", datetime.datetime(2020, 1, 1), "obj is not pandas.Timestamp"),
    ("from_timedelta", pd.NaT, "obj is not pandas.Timedelta"),
    ("from_timedelta", datetime.timedelta(1), "obj is not pandas.Timedelta"),
])
def test_factory_refusals(ext, factory, value, message):
    with pytest.raises(TypeError, match=f"^{message}$"):
        getattr(ext.Scalar, factory)(value)


def test_from_bytes(ext):
    assert ext.Scalar.from_bytes(b"\x00\xff").to_pandas() == b"\x00\xff"
    empty = ext.Scalar.from_bytes(b"").to_pandas()
    assert type(empty) is bytes and empty == b""
    with pytest.raises(TypeError):
        ext.Scalar.from_bytes(bytearray(b"x"))
    with pytest.raises(TypeError):
        ext.Scalar.from_bytes("x")


def test_pandas_below_2_flag_from_the_python_layer(tmp_path):
    # With the flag set, Timedeltas keep pandas' own unit and units read as ns.
    from conftest import run_child

    stubs = tmp_path / "velocane" / "pandas"
    stubs.mkdir(parents=True)
    (tmp_path / "velocane" / "__init__.py").write_text("")
    (stubs / "__init__.py").write_text("")
    (stubs / "utils.py").write_text("_pd_version_under2 = True\n")
    import os
    out = run_child(
        "import pandas as pd, velocane_ext as v\n"
        "s = v.Scalar.from_timedelta(pd.Timedelta(3, unit='s').as_unit('s'))\n"
        "print(str(s), s.to_pandas().unit)\n",
        env={"PYTHONPATH": os.pathsep.join([str(tmp_path), os.environ["PYTHONPATH"]])})
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["3000000000ns", "ns"]
