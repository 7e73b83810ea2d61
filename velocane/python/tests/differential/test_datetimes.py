"""Datetime and duration accessors, to_datetime, strftime and formatted extraction against
pandas: naive datetimes in ns/us/ms/s, three zones, NaT, the bounds, date texts."""
import pytest

from differential import matrix
from differential.matrix import DATES, FILES, REDUCTIONS, ROWS, STRINGS, Case

FAMILY = DATES
TIMES = "datetime category_time"
FIELDS = ["year", "month", "day", "hour", "minute", "second", "microsecond", "nanosecond", "dayofweek",
          "dayofyear", "quarter", "days_in_month", "is_leap_year", "date", "time"]
FORMATS = ["%Y-%m-%d", "%H:%M:%S", "%Y-%m-%d %H:%M:%S.%f", "%j %U %W", "%Q", "%%Y %z"]
SOURCES = "text dates int64 int32 float64 bool datetime timedelta uint64"


def field(name):
    return Case(f"dt.{name}", lambda s: getattr(s.dt, name), lambda p, t: p.op("datetime_extract", t, p.string(name)),
                TIMES + " timedelta int64", variants=matrix.EDGES if name in ("year", "date", "time") else "hostile")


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
]

KNOWN = matrix.marks({
    DATES: [
        "to_datetime(format='%Q', errors=raise) datestr/random",
        "to_datetime(format='%s', errors=raise) datestr/random",
        "to_datetime(format='mixed', errors=raise) tz_utc/random",
        '* category_time/*',
        'dt.date datetime_s/missing',
        'dt.date timedelta/*',
        'dt.date datetime_ms/missing',
        'dt.date tz_berlin/missing',
        'dt.date tz_fixed/missing',
        'dt.date datetime_ns/missing',
        'dt.date datetime_us/missing',
        'dt.date tz_utc/missing',
        'dt.day timedelta/*',
        'dt.dayofweek timedelta/*',
        'dt.dayofyear timedelta/*',
        'dt.days_in_month timedelta/*',
        'dt.hour timedelta/*',
        'dt.is_leap_year timedelta/*',
        'dt.microsecond timedelta/*',
        'dt.minute timedelta/*',
        'dt.month timedelta/*',
        'dt.nanosecond timedelta/*',
        'dt.quarter timedelta/*',
        'dt.second timedelta/*',
        'dt.time timedelta/*',
        'dt.time tz_berlin/missing',
        'dt.time datetime_s/missing',
        'dt.time tz_fixed/missing',
        'dt.time datetime_ns/missing',
        'dt.time tz_utc/missing',
        'dt.time datetime_us/missing',
        'dt.time datetime_ms/missing',
        'dt.year timedelta/*',
        "strftime('%H:%M:%S') datetime_ns/*",
        "strftime('%Q') *",
        "strftime('%S.%f').astype(int64) *",
        "strftime('%Y-%m-%d %H:%M:%S.%f') datetime_ns/*",
        "to_datetime(format='%Y%m%d', errors=coerce) tz_utc/*",
        "to_datetime(format='%Y%m%d', errors=coerce) datetime_ms/*",
        "to_datetime(format='%Y%m%d', errors=coerce) datetime_s/*",
        "to_datetime(format='%Y%m%d', errors=coerce) datetime_us/*",
        "to_datetime(format='%Y%m%d', errors=coerce) tz_fixed/*",
        "to_datetime(format='%Y%m%d', errors=coerce) datetime_ns/*",
        "to_datetime(format='%Y%m%d', errors=coerce) tz_berlin/*",
        "to_datetime(format='%Y%m%d', errors=raise) datetime_ms/*",
        "to_datetime(format='%Y%m%d', errors=raise) tz_berlin/*",
        "to_datetime(format='%Y%m%d', errors=raise) float64/*",
        "to_datetime(format='%Y%m%d', errors=raise) tz_utc/*",
        "to_datetime(format='%Y%m%d', errors=raise) timedelta/*",
        "to_datetime(format='%Y%m%d', errors=raise) bool/*",
        "to_datetime(format='%Y%m%d', errors=raise) datetime_s/*",
        "to_datetime(format='%Y%m%d', errors=raise) datetime_us/*",
        "to_datetime(format='%Y%m%d', errors=raise) tz_fixed/*",
        "to_datetime(format='%Y%m%d', errors=raise) int64/*",
        "to_datetime(format='%Y%m%d', errors=raise) datetime_ns/*",
        "to_datetime(format='%Y-%m-%d', errors=coerce) datetime_s/*",
        "to_datetime(format='%Y-%m-%d', errors=coerce) datetime_us/*",
        "to_datetime(format='%Y-%m-%d', errors=coerce) tz_fixed/*",
        "to_datetime(format='%Y-%m-%d', errors=coerce) datetime_ns/*",
        "to_datetime(format='%Y-%m-%d', errors=coerce) tz_berlin/*",
        "to_datetime(format='%Y-%m-%d', errors=coerce) datestr/hostile",
        "to_datetime(format='%Y-%m-%d', errors=coerce) datetime_ms/*",
        "to_datetime(format='%Y-%m-%d', errors=coerce) tz_utc/*",
        "to_datetime(format='%Y-%m-%d', errors=raise) int64/*",
        "to_datetime(format='%Y-%m-%d', errors=raise) tz_berlin/*",
        "to_datetime(format='%Y-%m-%d', errors=raise) tz_fixed/*",
        "to_datetime(format='%Y-%m-%d', errors=raise) datetime_ns/*",
        "to_datetime(format='%Y-%m-%d', errors=raise) datetime_ms/*",
        "to_datetime(format='%Y-%m-%d', errors=raise) float64/*",
        "to_datetime(format='%Y-%m-%d', errors=raise) datetime_s/*",
        "to_datetime(format='%Y-%m-%d', errors=raise) tz_utc/*",
        "to_datetime(format='%Y-%m-%d', errors=raise) timedelta/*",
        "to_datetime(format='%Y-%m-%d', errors=raise) bool/*",
        "to_datetime(format='%Y-%m-%d', errors=raise) datetime_us/*",
        "to_datetime(format='', errors=coerce) *",
        "to_datetime(format='', errors=raise) *",
        "to_datetime(format='ISO8601', errors=coerce) tz_utc/*",
        "to_datetime(format='ISO8601', errors=coerce) datetime_s/*",
        "to_datetime(format='ISO8601', errors=coerce) tz_berlin/*",
        "to_datetime(format='ISO8601', errors=coerce) datetime_us/*",
        "to_datetime(format='ISO8601', errors=coerce) tz_fixed/*",
        "to_datetime(format='ISO8601', errors=coerce) datestr/*",
        "to_datetime(format='ISO8601', errors=coerce) datetime_ns/*",
        "to_datetime(format='ISO8601', errors=coerce) datetime_ms/*",
        "to_datetime(format='ISO8601', errors=raise) float64/*",
        "to_datetime(format='ISO8601', errors=raise) timedelta/*",
        "to_datetime(format='ISO8601', errors=raise) bool/*",
        "to_datetime(format='ISO8601', errors=raise) datetime_s/*",
        "to_datetime(format='ISO8601', errors=raise) datetime_us/*",
        "to_datetime(format='ISO8601', errors=raise) int64/*",
        "to_datetime(format='ISO8601', errors=raise) datetime_ms/*",
        "to_datetime(format='ISO8601', errors=raise) tz_berlin/*",
        "to_datetime(format='mixed', errors=coerce) datestr/*",
        "to_datetime(format='mixed', errors=coerce) datetime_ms/*",
        "to_datetime(format='mixed', errors=coerce) float64/*",
        "to_datetime(format='mixed', errors=coerce) datetime_s/*",
        "to_datetime(format='mixed', errors=coerce) tz_utc/*",
        "to_datetime(format='mixed', errors=coerce) datetime_us/*",
        "to_datetime(format='mixed', errors=coerce) int64/*",
        "to_datetime(format='mixed', errors=coerce) uint64/*",
        "to_datetime(format='mixed', errors=coerce) int32/*",
        "to_datetime(format='mixed', errors=coerce) tz_berlin/*",
        "to_datetime(format='mixed', errors=coerce) tz_fixed/*",
        "to_datetime(format='mixed', errors=coerce) datetime_ns/*",
        "to_datetime(format='mixed', errors=raise) tz_berlin/*",
        "to_datetime(format='mixed', errors=raise) datetime_ms/*",
        "to_datetime(format='mixed', errors=raise) float64/*",
        "to_datetime(format='mixed', errors=raise) datetime_s/*",
        "to_datetime(format='mixed', errors=raise) timedelta/*",
        "to_datetime(format='mixed', errors=raise) bool/*",
        "to_datetime(format='mixed', errors=raise) datetime_us/*",
        "to_datetime(format='mixed', errors=raise) int64/*",
        "to_datetime(format='mixed', errors=raise) uint64/*",
        "to_datetime(format='mixed', errors=raise) int32/*",
        'to_datetime(format=None, errors=coerce) datetime_ms/*',
        'to_datetime(format=None, errors=coerce) tz_utc/*',
        'to_datetime(format=None, errors=coerce) uint64/*',
        'to_datetime(format=None, errors=coerce) datetime_s/*',
        'to_datetime(format=None, errors=coerce) tz_berlin/*',
        'to_datetime(format=None, errors=coerce) datetime_us/*',
        'to_datetime(format=None, errors=coerce) tz_fixed/*',
        'to_datetime(format=None, errors=coerce) datestr/offsets',
        'to_datetime(format=None, errors=raise) uint64/*',
        'to_datetime(format=None, errors=raise) tz_berlin/*',
        'to_datetime(format=None, errors=raise) tz_fixed/*',
        'to_datetime(format=None, errors=raise) datestr/offsets',
        'to_datetime(format=None, errors=raise) datetime_ms/*',
        'to_datetime(format=None, errors=raise) datetime_s/*',
        'to_datetime(format=None, errors=raise) tz_utc/*',
        'to_datetime(format=None, errors=raise) datetime_us/*',
    ],
    REDUCTIONS: [
        "to_datetime(format='%Y%m%d', errors=raise) boolean/*",
        "to_datetime(format='%Y-%m-%d', errors=raise) boolean/*",
        "to_datetime(format='ISO8601', errors=raise) boolean/*",
        "to_datetime(format='mixed', errors=raise) boolean/*",
    ],
    FILES: [
        'to_datetime(format=None, errors=coerce) boolean/*',
        'to_datetime(format=None, errors=coerce) int32/*',
        'to_datetime(format=None, errors=coerce) timedelta/*',
        'to_datetime(format=None, errors=coerce) bool/*',
        'to_datetime(format=None, errors=raise) bool/*',
        'to_datetime(format=None, errors=raise) int32/*',
        'to_datetime(format=None, errors=raise) timedelta/*',
        'to_datetime(format=None, errors=raise) boolean/*',
    ],
})
REFUSED = matrix.marks({})


@pytest.mark.parametrize("case, column", matrix.table(CASES))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, KNOWN, REFUSED)


test_search = matrix.search_test(CASES, KNOWN, REFUSED)
