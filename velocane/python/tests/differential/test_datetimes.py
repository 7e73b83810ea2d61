"""Datetime and duration accessors, to_datetime, strftime and formatted extraction against
pandas: naive datetimes in ns/us/ms/s, three zones, NaT, the bounds, date texts."""
import pytest

from differential import matrix
from differential.matrix import DATES, FILES, ROWS, STRINGS, Case

FAMILY = DATES
TIMES = "datetime category_time"
FIELDS = ["year", "month", "day", "hour", "minute", "second", "microsecond", "nanosecond", "dayofweek",
          "dayofyear", "quarter", "days_in_month", "is_leap_year", "date", "time"]
FORMATS = ["%Y-%m-%d", "%H:%M:%S", "%Y-%m-%d %H:%M:%S.%f", "%j %U %W", "%Q", "%%Y %z",
           # the zone's directives, which the C library prints by the zone object's daylight answer
           "%z", "%Z", "%Ez", "%EZ %Oz %:z", "%c %x %X %G %V %u %s", "%k %l %P %e %C %D %T %r %R %h",
           "%+ %3f %L %q %E"]
SOURCES = "text dates int64 int32 float64 bool datetime timedelta uint64"


def field(name):
    # Durations have none of these fields: pandas' AttributeError, in the design's words.
    return Case(f"dt.{name}", lambda s: getattr(s.dt, name), lambda p, t: p.op("datetime_extract", t, p.string(name)),
                TIMES + " timedelta int64", variants=matrix.EDGES if name in ("year", "date", "time") else "hostile",
                error=r"^Can only use \.dt accessor with datetimelike values!$")


def to_datetime(format, errors, child=False, on=SOURCES):
    def program(p, t):
        fmt = p.scalar(format) if format is not None else p.scalar(None)
        return p.op("to_datetime", t, fmt, p.string(errors))
    return Case(f"to_datetime(format={format!r}, errors={errors})",
                lambda s: pd.to_datetime(s, format=format, errors=errors), program, on, child=child,
                variants="hostile" if child else "hostile iso offsets")


def strftime(format):
    return Case(f"strftime({format!r})", lambda s: s.dt.strftime(format),
                lambda p, t: p.op("strftime", t, p.string(format), p.string("C")), TIMES)


def extract(format, dtype):
    return Case(f"strftime({format!r}).astype({dtype})", lambda s: s.dt.strftime(format).astype(dtype),
                lambda p, t: p.op("extract_as_formatted", t, p.string(format), p.string("C"), p.strings([dtype])),
                "datetime")


def other_zoning(series):
    """The column's instants with a zone where it has none, and without its zone where it has one."""
    values = series.dt.tz_localize(None) if series.dt.tz is not None else series.dt.tz_localize("UTC")
    return values.iloc[::-1].set_axis(series.index)


def other_zone(series):
    """The column's instants in another zone and unit."""
    return series.dt.tz_convert("Asia/Kolkata").dt.as_unit("us").iloc[::-1].set_axis(series.index)


def against(stem, op, other, what, on):
    return Case(f"{stem} of {what}", lambda s: op(s, other(s)),
                lambda p, t, s: p.op(f"{stem}.vector.vector", t, p.frame(other(s))), on)


import operator  # noqa: E402
import pandas as pd  # noqa: E402 (the cases above close over it)

CASES = [
    *(field(name) for name in FIELDS),
    Case("dt.total_seconds()", lambda s: s.dt.total_seconds(), lambda p, t: p.op("datetime_total_seconds", t),
         "timedelta datetime_ns", variants=matrix.EDGES),
    *(to_datetime(format, errors) for format in [None, "%Y-%m-%d", "ISO8601", "mixed", "%Y%m%d"]
      for errors in ["raise", "coerce"]),
    *(to_datetime(format, "raise", on="datestr") for format in ["%Q", "%s", "%Y-%m-%d %z"]),
    # An empty format has crashed the process: run in a child, on date texts only.
    *(to_datetime("", errors, child=True, on="datestr") for errors in ["raise", "coerce"]),
    *(strftime(format) for format in FORMATS),
    extract("%S.%f", "float64"), extract("%Y", "int64"), extract("%S.%f", "int64"),
    *(against(stem, getattr(operator, stem), other_zoning, "a zoned and a naive column", "datetime")
      for stem in ["eq", "ne", "lt", "ge"]),
    *(against(stem, getattr(operator, stem), other_zone, "columns of two zones and units", "zoned")
      for stem in ["eq", "lt"]),
]

KNOWN = matrix.marks({
    FILES: [
    ],
})
# Texts of several UTC offsets (or naive beside zoned ones) are pandas' object column of its
# Timestamps and other values, which no column here holds.
OBJECT_TIMES = "to_datetime where pandas gives an object column of values of several types"
REFUSED = matrix.marks({OBJECT_TIMES: [
    "to_datetime(format='mixed', errors=coerce) datestr/hostile",
    "to_datetime(format='ISO8601', errors=raise) datestr/random",
    "to_datetime(format='mixed', errors=raise) datestr/random",
]})


@pytest.mark.parametrize("case, column", matrix.table(CASES))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, KNOWN, REFUSED)


test_search = matrix.search_test(CASES, KNOWN, REFUSED)
