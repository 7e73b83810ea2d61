"""Datetime and duration accessors, to_datetime, strftime and formatted extraction against
pandas: naive datetimes in ns/us/ms/s, three zones, NaT, the bounds, date texts."""
import pytest

from differential import matrix
from differential.matrix import DATES, FILES, ROWS, STRINGS, Case

FAMILY = DATES
TIMES = "datetime category_time"
FIELDS = ["year", "month", "day", "hour", "minute", "second", "microsecond", "nanosecond", "dayofweek",
          "dayofyear", "quarter", "days_in_month", "is_leap_year", "date", "time",
          # pandas' other names of the same fields, and names it no longer has
          "weekday", "daysinmonth", "week", "day_of_week", "day_of_year",
          # the day against the first or last of its month, quarter or year
          "is_month_start", "is_month_end", "is_quarter_start", "is_quarter_end", "is_year_start", "is_year_end"]
FORMATS = ["%Y-%m-%d", "%H:%M:%S", "%Y-%m-%d %H:%M:%S.%f", "%j %U %W", "%Q", "%%Y %z",
           # the zone's directives, which the C library prints by the zone object's daylight answer
           "%z", "%Z", "%Ez", "%EZ %Oz %:z", "%c %x %X %G %V %u %s", "%k %l %P %e %C %D %T %r %R %h",
           "%+ %3f %L %q %E", "%a %A %b %B %y %I %p %w 年%Y月 %", ""]
SOURCES = "text dates int64 int32 float64 bool datetime timedelta uint64"


def field(name):
    # (durations have none of these fields: pandas' AttributeError of its TimedeltaProperties)
    return Case(f"dt.{name}", lambda s: getattr(s.dt, name), lambda p, t: p.op("datetime_extract", t, p.string(name)),
                TIMES + " int64 timedelta", variants=matrix.EDGES if name in ("year", "date", "time") else "hostile")


def to_datetime(format, errors, child=False, on=SOURCES, what=""):
    def program(p, t):
        fmt = p.scalar(format) if format is not None else p.scalar(None)
        return p.op("to_datetime", t, fmt, p.string(errors))
    return Case(f"to_datetime(format={format!r}, errors={errors}){what}",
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


def other_unit(series):
    """The column's instants in a unit of the other end, reversed: nanoseconds in seconds (some
    past the nanoseconds' range), other units in nanoseconds where they fit."""
    if series.dt.unit == "ns":
        values = series.dt.as_unit("s")
    else:
        values = series.where(series.isna() | series.between(pd.Timestamp.min, pd.Timestamp.max)).dt.as_unit("ns")
    return values.iloc[::-1].set_axis(series.index)


def seconds_of(series):
    """Durations of whole seconds (a unit other than the column's) beside the column."""
    spans = [pd.Timedelta(seconds=37 * i + 5) if i % 3 else pd.Timedelta(-1, "ms") for i in range(len(series))]
    return pd.Series(pd.to_timedelta(spans).as_unit("s"), index=series.index, name="v")


def other_zone(series):
    """The column's instants in another zone and unit."""
    return series.dt.tz_convert("Asia/Kolkata").dt.as_unit("us").iloc[::-1].set_axis(series.index)


def with_stamp(stem, op, value, on, reflected=False):
    """A column against a nanosecond Timestamp (as the program's scalar holds it)."""
    name = f"{'r' if reflected else ''}{stem}.vector.scalar({value})"
    return Case(name, (lambda s: op(value, s)) if reflected else (lambda s: op(s, value)),
                lambda p, t: p.op(f"{'r' if reflected else ''}{stem}.vector.scalar", t, matrix.scalar(p, value)), on)


def durations_in(unit):
    """The duration column in another unit (values past it are NaT)."""
    return lambda s: s.where(s.abs() < pd.Timedelta(days=100000)).astype(f"timedelta64[{unit}]")


def scaled_in(unit, stem, value):
    """Durations in a unit other than nanoseconds against a number or a Timedelta: NumPy keeps
    the unit (and truncates in it)."""
    return Case(f"{stem}.vector.scalar({value!r}) of durations in {unit}", lambda s: getattr(operator, stem)(s, value),
                lambda p, t: p.op(f"{stem}.vector.scalar", t, matrix.scalar(p, value)), "timedelta",
                make=durations_in(unit))


# Durations of two units near int64's limits (NaT among them or not, a quotient past the coarser
# unit's range or not): pandas takes the remainder's product in the divisor's unit.
TWO_UNIT_COUNTS = {"near the limits": ([10**18, 5, -10**18, None, 7, 0], [3, 2**40, -7, 1, 3, 5]),
                   "near the limits without NaT": ([10**18, 5, -10**18, 4, 7, 9], [3, 2, -7, 1, 0, -4]),
                   "with NaT": ([10**15, -5, None, 7], [3, 2, 1, None])}


def two_units(stem, what, x_unit, y_unit):
    x, y = TWO_UNIT_COUNTS[what]
    def durations(counts, unit):
        nat = -2**63
        return pd.Series(np.array([nat if v is None else v for v in counts], "int64").view(f"m8[{unit}]"), name="v")
    x, y = durations(x, x_unit), durations(y, y_unit)
    op = getattr(operator, stem)
    return matrix.fixed(f"{stem} of durations in {x_unit} and {y_unit} {what}", x, lambda s: op(s, y),
                        lambda p, t: p.op(f"{stem}.vector.vector", t, p.frame(y)))


def against(stem, op, other, what, on):
    return Case(f"{stem} of {what}", lambda s: op(s, other(s)),
                lambda p, t, s: p.op(f"{stem}.vector.vector", t, p.frame(other(s))), on)


import dataclasses  # noqa: E402
import importlib  # noqa: E402
import operator  # noqa: E402
import zoneinfo  # noqa: E402

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402 (the cases above close over it)

from differential.test_casts import WIDE_ZONED  # noqa: E402

NAIVE_STAMP = pd.Timestamp("2021-03-28 01:30:00").as_unit("ns")

ZONEINFO_TIMES = pd.Series(pd.to_datetime(["1900-01-01 00:00", "2021-06-01 12:00", "2040-07-01 00:00", None]), name="v") \
    .dt.tz_localize("UTC").dt.tz_convert(zoneinfo.ZoneInfo("Europe/Berlin"))
# The zone's daylight-saving edges (the hour that repeats, the hour that is skipped), in UTC.
ZONEINFO_EDGES = pd.Series(pd.to_datetime(["2021-03-28 00:59:59", "2021-03-28 01:00:00", "2021-10-31 00:30:00",
                                           "2021-10-31 01:30:00", None, "2021-10-31 00:30:00"]), name="v") \
    .dt.tz_localize("UTC").dt.tz_convert(zoneinfo.ZoneInfo("Europe/Berlin"))
ZONEINFO_UTC = ZONEINFO_EDGES.dt.tz_convert(zoneinfo.ZoneInfo("UTC"))
ZONEINFO_COLUMNS = {"a zoneinfo zone": ZONEINFO_TIMES, "a zoneinfo zone at its edges": ZONEINFO_EDGES,
                    "zoneinfo's UTC": ZONEINFO_UTC}
# Cases of other families on zoneinfo columns: pandas keeps the zone object through each.
ON_ZONEINFO = {"test_rows": ["concat(twice)", "melt(k)", "iloc[0]", "iloc[-1]"],
               "test_merge": ["merge(how=outer, left_on, right_index)", "merge(how=outer)", "merge(how=right) with tz_utc keys",
                              # (the merged key takes the zone object of the side its values come from)
                              "merge(how=left, left_index, right_on) with tz_berlin keys",
                              "merge(how=outer, left_index, right_on) with tz_berlin keys"],
               "test_groupby": ["groupby(k, dropna=True).min()", "groupby(v, dropna=False).size()",
                                "groupby(k).transform(first)", "groupby(v, dropna=True).first()"],
               # (a scalar keeps the zone object of the column it is reduced from)
               "test_reductions": ["agg(max, axis=0)", "quantile(0.5, linear)", "min()", "max()", "median()",
                                   "series quantile(0.3, nearest)"],
               "test_windows": ["unique()"], "test_casts": ["astype(category)", "astype(str)", "astype({v: str})"],
               "test_files": ["to_csv(quoting=0)"],
               __name__: ["dt.hour", "dt.day", "dt.dayofweek", "strftime('%Y-%m-%d %H:%M:%S.%f')", "strftime('%z')",
                          "add of times and durations in seconds", "lt of columns of two zones and units"]}


def on_zoneinfo(module, name, what):
    cases = CASES if module == __name__ else importlib.import_module(f"differential.{module}").CASES
    case = next(c for c in cases if c.name == name)
    column = ZONEINFO_COLUMNS[what]
    return dataclasses.replace(case, name=f"{name} on {what}", on="int64", variants="hostile",
                               make=lambda _: case.input(column))

# The arguments a user passes: formats of the common spellings of dates (texts, and integers
# of %Y%m%d), errors="ignore" (the input given back where pandas' conversion fails), formats of
# reports and extractions cast to other dtypes.
USER_FORMATS = ["%Y-%m-%d %H:%M:%S", "%m/%d/%Y", "%d.%m.%Y", "%Y/%m/%d", "%Y-%m-%dT%H:%M:%S.%f",
                "%Y-%m-%dT%H:%M:%SZ", "%d-%b-%Y", "%Y-%m-%d %H:%M", "%Y-%m"]
USER_STRFTIME = ["%Y-%m", "%d/%m/%Y", "%Y%m%d", "%B %Y", "%Y-%m-%dT%H:%M:%S", "%m/%d/%Y %I:%M %p", "%A, %d %b",
                 "%Y-%m-%d %H:%M:%S%z", "W%V-%G", "%H%M%S.%f"]
OPTIONS = [
    *(to_datetime(format, errors, on="dates string") for format in USER_FORMATS for errors in ["raise", "coerce"]),
    *(to_datetime(format, errors, on="int64 int32 uint64 float64 Int64 str", what=" of numbers") for format in ["%Y%m%d", "%Y"]
      for errors in ["raise", "coerce"]),
    *(to_datetime(format, "ignore") for format in [None, "%Y-%m-%d", "ISO8601"]),
    *(strftime(format) for format in USER_STRFTIME),
    *(extract(format, dtype) for format, dtype in [("%Y", "int32"), ("%m", "float32"), ("%Y%m%d", "int64"),
                                                  ("%Y-%m", "str"), ("%Y", "category")]),
]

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
    # Two units, values past the nanoseconds' range among them: pandas compares the instants.
    *(against(stem, getattr(operator, stem), other_unit, "columns of two units",
              "datetime" if stem in ("eq", "lt", "ge") else "datetime_ns datetime_s")
      for stem in ["eq", "ne", "lt", "le", "gt", "ge"]),
    against("sub", operator.sub, other_unit, "columns of two units", "datetime"),
    against("sub", operator.sub, other_zone, "columns of two zones and units", "zoned"),
    *(against(stem, getattr(operator, stem), seconds_of, "times and durations in seconds", "datetime timedelta")
      for stem in ["add", "sub"]),
    *(with_stamp(stem, getattr(operator, stem), pd.Timestamp("2021-03-28 01:30:00").as_unit("ns"),
                 "datetime_us datetime_s tz_berlin", reflected)
      for stem in ["sub", "lt"] for reflected in [False, True] if stem == "sub" or not reflected),
    *(with_stamp(stem, getattr(operator, stem), pd.Timedelta(days=106000), "datetime_s timedelta") for stem in ["add", "sub"]),
    *(Case(f"dt.total_seconds() of durations in {unit}", lambda s, unit=unit: durations_in(unit)(s).dt.total_seconds(),
           lambda p, t: p.op("datetime_total_seconds", t), "timedelta", make=durations_in(unit),
           variants=matrix.EDGES if unit == "s" else "hostile")
      for unit in ["s", "ms", "us"]),
    *(scaled_in(unit, stem, value) for unit in ["s", "ms", "us"] for stem, value in
      [("truediv", 2), ("floordiv", -1.5), ("mod", 3), ("mul", 1.5), ("truediv", pd.Timedelta("1500ms")),
       ("mod", pd.Timedelta("1500ms")), ("mul", pd.Timedelta("1500ms"))] if unit != "us" or stem in ("truediv", "mod")),
    # Two units meet in the finer.
    *(against(stem, getattr(operator, stem), seconds_of, "durations and durations in seconds", "timedelta")
      for stem in ["floordiv", "mod", "truediv", "mul"]),
    *(two_units(stem, what, x_unit, y_unit) for stem in ["mod", "floordiv"] for what in TWO_UNIT_COUNTS
      for x_unit, y_unit in [("ns", "s"), ("s", "ns"), ("us", "ms"), ("ms", "ms")]),
    Case("dt.total_seconds() of other values", lambda s: s.dt.total_seconds(),
         lambda p, t: p.op("datetime_total_seconds", t), "int64 str category_time datetime_s"),
    *(to_datetime(format, errors, on="dates string") for format, errors in
      [("%d/%m/%Y", "raise"), ("%Y-%m-%dT%H:%M:%S", "coerce"), ("%Y-%m-%d %H:%M:%S%z", "coerce"),
       ("%b %d %Y", "coerce"), ("%H:%M", "coerce"), ("%Y-%j", "raise")]),
    to_datetime(None, "coerce", on="int8 uint8 float32 nullable category_time mixed", what=" of other values"),
    # Zoned times in a coarse unit past the nanoseconds' range (a wall time in the year 10000).
    *(matrix.fixed(f"{name} of zoned times in {what}", column, pandas, program)
      for what, column in WIDE_ZONED.items() if len(column)
      for name, pandas, program in [
          ("dt.date", lambda s: s.dt.date, lambda p, t: p.op("datetime_extract", t, p.string("date"))),
          ("dt.hour", lambda s: s.dt.hour, lambda p, t: p.op("datetime_extract", t, p.string("hour"))),
          ("strftime('%Y %H:%M %z')", lambda s: s.dt.strftime("%Y %H:%M %z"),
           lambda p, t: p.op("strftime", t, p.string("%Y %H:%M %z"), p.string("C"))),
          # (pandas meets the units before it looks at the zones)
          *((f"{stem} a naive Timestamp", lambda s, stem=stem: getattr(operator, stem)(s, NAIVE_STAMP),
             lambda p, t, stem=stem: p.op(f"{stem}.vector.scalar", t, matrix.scalar(p, NAIVE_STAMP)))
            for stem in ["sub", "lt"])]),
    # A zone of the standard library: pandas keeps its object (and its rules past 2037).
    matrix.fixed("import and export of a zoneinfo zone", ZONEINFO_TIMES, lambda s: s.to_frame(), lambda p, t: t),
    matrix.fixed("dt.hour of a zoneinfo zone", ZONEINFO_TIMES, lambda s: s.dt.hour,
                 lambda p, t: p.op("datetime_extract", t, p.string("hour"))),
    *OPTIONS,
]
CASES += [on_zoneinfo(module, name, what) for module, names in ON_ZONEINFO.items() for name in names
          for what in ZONEINFO_COLUMNS]

# Times and durations in Arrow's storage: pandas answers their fields by Arrow's kernels
# (int64[pyarrow], bool[pyarrow], date32[pyarrow], double[pyarrow] seconds), formats them by
# Arrow's strftime (texts of pd.ArrowDtype: "%S" with the unit's fraction, "%z" refused without
# a zone), and reads every other value of Arrow's storage into NumPy's datetime64.
ARROW_FIELDS = FIELDS  # (dt.time: time64[ns][pyarrow])
ARROW_FORMATS = ["%Y-%m-%d", "%H:%M:%S", "%Y-%m-%d %H:%M:%S.%f", "%z", "%Z", "%%Y %z", "%j %U %W", ""]
CASES += [dataclasses.replace(case, name=f"{case.name} in Arrow's storage", on=on, make=matrix.in_arrow,
                              variants=matrix.EDGES)
          for case, on in [*((field(name), "datetime_ns int64 str") for name in ARROW_FIELDS),
                           (next(c for c in CASES if c.name == "dt.total_seconds()"), "timedelta datetime_ns"),
                           *((strftime(format), "datetime_ns") for format in ARROW_FORMATS),
                           *((extract(format, dtype), "datetime_ns")
                             for format, dtype in [("%S.%f", "float64"), ("%Y", "int64"), ("%Y", "float64")]),
                           *((to_datetime(format, errors), matrix.IN_ARROW + " datestr")
                             for format in [None, "%Y-%m-%d", "ISO8601"] for errors in ["raise", "coerce"])]]

# Every case of zoned times on zones of odd offsets and rules too.
CASES = matrix.widened(CASES, matrix.ZONES, "tz_berlin")

KNOWN = matrix.marks({
    FILES: [
    ],
    DATES: [
        # pytz's UTC comes back as datetime.timezone's, whose daylight answer strftime's E and O
        # modifiers print as nothing (the zone object of UTC is not kept).
        "strftime('%E*') tz_utc_pytz/*",
        # dateutil's UTC comes back as datetime.timezone's: pandas names the dtype by its file
        # (tzfile('/usr/share/zoneinfo/UTC')) in its refusals, and strftime's E and O modifiers
        # print its daylight answer (the zone object of UTC is not kept).
        "strftime('%E*') tz_utc_dateutil/*",
        'ge of a zoned and a naive column tz_utc_dateutil/hostile',
        'lt of a zoned and a naive column tz_utc_dateutil/hostile',
        'lt.vector.scalar(2021-03-28 01:30:00) tz_utc_dateutil/hostile',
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

# pandas' Arrow kernels of these fields answer otherwise than its own: microseconds within the
# millisecond, and the days between the month's floor and ceiling, which overflow at the
# bounds of nanoseconds; its accessor of such times fails an assertion on a name of durations.
PANDAS_FAULTS = matrix.value_marks({
    matrix.ValueFault("pandas counts the microseconds of pd.ArrowDtype times within their millisecond",
                      lambda column: bool(((column.dropna().dt.microsecond // 1000) > 0).any())):
        ["dt.microsecond in Arrow's storage datetime_ns/*"],
    matrix.ValueFault("pandas' days in the month of pd.ArrowDtype times overflow in the bounds' months",
                      lambda column: bool(((column.dropna() < pd.Timestamp("1677-10-01"))
                                           | (column.dropna() > pd.Timestamp("2262-04-01"))).any())):
        ["dt.days*in*month in Arrow's storage datetime_ns/*"],
    matrix.ValueFault("pandas asserts on total_seconds of pd.ArrowDtype times", lambda column: True):
        ["dt.total_seconds() in Arrow's storage datetime_ns/*"],
})


@pytest.mark.parametrize("case, column", matrix.table(CASES))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, KNOWN, REFUSED)


test_search = matrix.search_test(CASES, KNOWN, REFUSED, faults=PANDAS_FAULTS)
