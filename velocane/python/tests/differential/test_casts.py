"""astype to every dtype name of the cast table, and to names outside it (refused), against
pandas on every dtype family and on columns of kinds the families do not give; to_datetime of
values held as objects."""
import dataclasses
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest

from differential import matrix
from differential.matrix import DATES, FILES, REDUCTIONS, ROWS, STRINGS, Case, frame_with_key
from programs import null_scalar

FAMILY = REDUCTIONS
# The names the cast table accepts; the others are refused with pandas' TypeError.
NAMES = ["bool", "int8", "uint8", "int32", "int64", "float32", "float64", "str", "category", "datetime64[ns]",
         "datetime64[us]", "datetime64[ms]", "datetime64[s]", "timedelta64[ns]"]
OUTSIDE = ["int16", "uint64", "Int64", "string", "object"]
# More names pandas takes and the table does not: other widths, nullable and zoned dtypes, other
# units of durations, and a unit-less datetime64.
OUTSIDE_MORE = ["uint16", "uint32", "float16", "Int8", "UInt64", "Float32", "Float64", "boolean", "string[pyarrow]",
                "datetime64", "datetime64[ns, UTC]", "timedelta64[s]", "timedelta64[us]", "int", "float"]


def astype(name, variants=matrix.DEFAULT_VARIANTS, on=f"all {matrix.WIDTHS}"):
    return Case(f"astype({name})", lambda s: s.astype(name),
                lambda p, t: p.op("cast", t, p.names([]), p.strings([name])), on, variants=variants)


def astype_column(name, on=matrix.REPRESENTATIVE):
    """astype with a dtype for the one column "v" of a frame: the key "k" beside it is kept."""
    return Case(f"astype({{v: {name}}})", lambda df: df.astype({"v": name}),
                lambda p, t: p.op("cast", t, p.names(["v"]), p.strings([name])), on, make=frame_with_key,
                variants="hostile missing")


TEXTS = ["2916-09-01", "2020-01-05 10:11:12+01:00", "5 Jan 2020"]
# Zoned times in a coarse unit, past the nanoseconds' range at either end (one's wall time in the
# year 10000), and none.
WIDE_ZONED = {f"{unit}, {zone}{'' if values else ', no rows'}": pd.Series(np.array(values, dtype=f"datetime64[{unit}]"),
                                                                          name="v").dt.tz_localize("UTC").dt.tz_convert(zone)
              for unit, zone, values in [("s", "Europe/Berlin", ["1700-01-01", "9999-12-31T23:59:59", "NaT"]),
                                         ("ms", "Asia/Kolkata", ["1969-12-31T23:59:59.999", "2300-01-01", "NaT"]),
                                         ("us", "UTC", []), ("s", "Europe/Berlin", [])]}

# (each rule of empty and missing columns once: an integer, a float, a time; the other names share them)
CASES = [astype(name, matrix.EDGES if name in ("int64", "str", "category", "bool")
                else "hostile empty missing" if name in ("uint8", "float32", "datetime64[s]") else "hostile",
                on=matrix.REPRESENTATIVE if name == "timedelta64[ns]" else f"all {matrix.WIDTHS} object_float")
         for name in NAMES] + [astype(name, on=matrix.REPRESENTATIVE) for name in OUTSIDE] + [
    astype(name, on="int64 str") for name in OUTSIDE_MORE] + [
    # (the cast of one named column is the cast of every column: a name of each kind)
    astype_column(name) for name in ["bool", "int64", "float32", "str", "category", "datetime64[ns]",
                                     "timedelta64[ns]"]] + [
    # Texts the native layouts do not read, one past the nanosecond range: pandas' own reading.
    matrix.fixed(f"astype({unit}) of texts beside a UTC offset", pd.Series(TEXTS, name="v"),
                 lambda s, unit=unit: s.astype(unit), lambda p, t, unit=unit: p.op("cast", t, p.names([]),
                                                                                    p.strings([unit])))
    for unit in ["datetime64[s]", "datetime64[ns]"]] + [
    # Refused texts quoted as Python quotes them: characters it does not print escaped.
    matrix.fixed(f"astype({name}) of texts Python escapes", pd.Series([text], name="v"),
                 lambda s, name=name: s.astype(name),
                 lambda p, t, name=name: p.op("cast", t, p.names([]), p.strings([name])))
    for name, text in [("int64", "\x81a\u00a0b\u200b"), ("float64", "\U000e0bb2\u00a3\U0003d82f'"),
                       ("int32", "\x04G\u00d1\U00098329\"")]] + [
    # Texts of zoned times in their own unit (wall times past the nanoseconds' range, columns of no chunk).
    matrix.fixed(f"astype({name}) of zoned times in {what}", column, lambda s, name=name: s.astype(name),
                 lambda p, t, name=name: p.op("cast", t, p.names([]), p.strings([name])))
    for what, column in WIDE_ZONED.items() for name in ["str", "category", "datetime64[ns]"]]



def cast(p, t, name):
    return p.op("cast", t, p.names([]), p.strings([name]))


def series(values, dtype=None):
    return pd.Series(values, dtype=dtype, name="v")


def categories(values):
    return pd.Series(pd.Categorical(values), name="v")


# Columns of kinds the families do not give, each crossed with every name of the cast table.
SOURCES = {
    "half floats": series([1.5, -0.0, 65504, 0.1, 2.0], "float16"),
    "half floats with NaN and inf": series([-1.5, np.nan, np.inf], "float16"),
    # (durations of a coarse unit past the nanoseconds' range, where pandas prints them right)
    "seconds past the nanoseconds": series(np.array([10**12, 5, "NaT"], dtype="timedelta64[s]")),
    "milliseconds past the nanoseconds": series(np.array([10**15, -10**15, 5, "NaT"], dtype="timedelta64[ms]")),
    "microseconds past the nanoseconds": series(np.array([2**62, -2**62, 5], dtype="timedelta64[us]")),
    "whole days in seconds": series(np.array([86400, -3 * 86400], dtype="timedelta64[s]")),
    "texts of Arrow storage with NA": series(["1", "x", None], "string[pyarrow]"),
    "texts of integers Python reads": series(["\u0663", "\uff11\uff12", " -5 ", "1_000", "+7"]),
    "texts of floats Python reads": series(["1e3", "-inf", "nan", "\u0663.5", " 2_0.5 "]),
    "categories of zoned times": categories(pd.to_datetime(["2020-01-01", None]).tz_localize("UTC")),
    "categories of seconds before 1677": categories(np.array(["1500-01-01", "2020-01-01"], dtype="datetime64[s]")),
    "categories of durations": categories(pd.to_timedelta(["1D", None])),
    "categories of durations, none missing": categories(pd.to_timedelta(["1D", "2h"])),
    "categories of Int64": categories(pd.array([1, None], dtype="Int64")),
    "categories of boolean": categories(pd.array([True, None], dtype="boolean")),
    "categories of string": categories(pd.array(["a", None], dtype="string")),
    "categories of Arrow-stored texts": categories(pd.array(["1", "2"], dtype="string[pyarrow]")),
    "categories of texts of numbers": categories(["1", "2", None]),
    "categories of texts of durations": categories(["1 day", "2h"]),
    "Decimals": series([Decimal("1.5"), Decimal("-2.25"), None]),
}
# Values held as objects for to_datetime: pandas reads each by its type.
HELD_AS_OBJECTS = {"times": [pd.Timestamp("2020-01-01 10:00"), None],
                   "zoned times": [pd.Timestamp("2020-01-01", tz="UTC"), None],
                   "durations": [pd.Timedelta("1D"), None], "booleans": [True, None]}
# A frame of several kinds, cast by a dict naming a dtype per column.
KINDS = pd.DataFrame({"a": SOURCES["seconds past the nanoseconds"], "b": series([1.5, 0.0, 2.0], "float16"),
                      "c": categories(pd.array([1, None, 2], dtype="Int64")), "d": ["1", "2", "3"]})
# Enough columns that each of 16 pool threads casts eight of them (Decimals and numbers held as
# objects need pandas, on the calling thread).
WIDE_DURATIONS = pd.DataFrame({f"c{i}": SOURCES["seconds past the nanoseconds"] for i in range(128)})
WIDE_OBJECTS = pd.DataFrame({f"c{i}": SOURCES["Decimals"] if i % 2 else series([1, None, 2], object)
                             for i in range(128)})

CASES += [
    matrix.fixed(f"astype({name}) of {what}", column, lambda s, name=name: s.astype(name),
                 lambda p, t, name=name: cast(p, t, name))
    for what, column in SOURCES.items() for name in NAMES] + [
    matrix.fixed(f"to_datetime(errors={errors}) of {what} held as objects", series(values, object),
                 lambda s, errors=errors: pd.to_datetime(s, errors=errors),
                 lambda p, t, errors=errors: p.op("to_datetime", t, null_scalar(p), p.string(errors)))
    for what, values in HELD_AS_OBJECTS.items() for errors in ["raise", "coerce"]] + [
    matrix.fixed("astype({a: str, b: bool, c: float64, d: int8}) of several kinds", KINDS,
                 lambda df: df.astype({"a": "str", "b": "bool", "c": "float64", "d": "int8"}),
                 lambda p, t: p.op("cast", t, p.names(["a", "b", "c", "d"]),
                                   p.strings(["str", "bool", "float64", "int8"]))),
    *(matrix.fixed(f"astype(category) of {what} beside numbers held as objects", series(values, object),
                   lambda s: s.astype("category"), lambda p, t: cast(p, t, "category"))
      for what, values in [("durations", [pd.Timedelta("1D"), 5]), ("times", [pd.Timestamp("2020-01-01"), 2.5]),
                           # (pandas' categories are objects where a boolean stays beside other
                           # numbers; where it equals one, one number)
                           ("booleans", [-5, 2.5e-161, True]), ("a boolean equal to one", [1, True, 2.5]),
                           ("booleans equal to them", [0, 1, True, False])]),
    matrix.fixed("astype(str) of a wide frame of durations", WIDE_DURATIONS, lambda df: df.astype("str"),
                 lambda p, t: cast(p, t, "str")),
    matrix.fixed("astype(float64) of a wide frame of Decimals and numbers held as objects", WIDE_OBJECTS,
                 lambda df: df.astype("float64"), lambda p, t: cast(p, t, "float64")),
    # A dict names every column before any is cast: a name of no column is the KeyError, whatever
    # the dtypes beside it (the message is ours).
    *(matrix.fixed(f"astype({mapping}) of a frame without x".replace("'", ""), KINDS[["a", "d"]],
                   lambda df, mapping=mapping: df.astype(mapping),
                   lambda p, t, mapping=mapping: p.op("cast", t, p.names(list(mapping)), p.strings(list(mapping.values()))),
                   error="^no column found: 'x'$")
      for mapping in [{"x": "int64"}, {"d": "int8", "x": "int64"}, {"d": "foo", "x": "int8"}]),
    # Labels of every kind (repeated, of several types, none) are kept by every cast.
    *(Case(f"astype({name}) of labelled frames", lambda df, name=name: df.astype(name),
           lambda p, t, name=name: cast(p, t, name), "frames") for name in ["str", "float64", "category"]),
]

OUTSIDE_IN_ARROW = ["int16", "Int64"]
# Casts from Arrow's storage (pd.ArrowDtype, "string[pyarrow]") by the table's names: pandas'
# values and NumPy's dtypes, the names outside the table refused as for NumPy's dtypes.
CASES += [dataclasses.replace(astype(name, "hostile empty missing", on=matrix.IN_ARROW), name=f"astype({name}) in Arrow's storage",
                              make=matrix.in_arrow)
          for name in NAMES + OUTSIDE_IN_ARROW]

# Every case of zoned times on zones of odd offsets and rules too, and of nullable integers of
# another width on those between.
CASES = matrix.widened(matrix.widened(CASES, matrix.ZONES, "tz_berlin"), matrix.MIDDLE_WIDTHS, "Int8")

KNOWN = matrix.marks({
    FILES: [
    ],
    DATES: [
        # dateutil's UTC comes back as datetime.timezone's: pandas names the dtype by its file
        # (tzfile('/usr/share/zoneinfo/UTC')) in its refusals (the zone object of UTC is not kept).
        'astype(int32) tz_utc_dateutil/hostile',
        'astype(int8) tz_utc_dateutil/hostile',
        'astype(uint8) tz_utc_dateutil/empty',
        'astype(uint8) tz_utc_dateutil/hostile',
        'astype(uint8) tz_utc_dateutil/missing',
    ],
})
REFUSED = matrix.marks({"a dtype name outside the cast table": [f"astype({name}) *".replace("[", "[[]")
                                                              for name in OUTSIDE + OUTSIDE_MORE] + [
    *(f"astype({name}) in Arrow's storage *" for name in OUTSIDE_IN_ARROW)] + [
    # (the names' brackets are patterns of their own above)
    f"astype(timedelta64[[]ns[]]) {family}/*" for family in ["datetime_ns", "tz_berlin", "timedelta"]],
    "astype of Decimals to texts or categories (README)": [f"astype({name}) of Decimals int64/*"
                                                            for name in ["str", "category"]],
    matrix.MIXED_VALUES: [
        'astype(category) of * beside numbers held as objects int64/*',
        'astype(category) bigint/hostile',
        'astype(category) mixed/hostile',
        'astype({v: category}) mixed/hostile',
    ],
})

# Where a column of texts holds no missing value, pandas' factorize hashes them as C strings and
# takes texts equal up to a NUL ("a\x00b" and "a") for one category.
# pandas writes the nullable uint8's texts as NumPy texts of uint8's widest number: "<NA" for NA.
CUT_NA = matrix.ValueFault("pandas cuts <NA> to three characters in a uint8's texts",
                           lambda column: str(column.dtype) == "UInt8" and bool(column.isna().any()))
PANDAS_FAULTS = matrix.value_marks({matrix.NUL_TEXTS: ["astype(category) str*/*", "astype({v: category}) str*/*"],
                                    CUT_NA: ["astype(str) UInt8/*"]})


@pytest.mark.parametrize("case, column", matrix.table(CASES))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, KNOWN, REFUSED)


test_search = matrix.search_test(CASES, KNOWN, REFUSED, faults=PANDAS_FAULTS)
