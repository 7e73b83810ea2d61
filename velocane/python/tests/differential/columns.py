"""Columns of every dtype family, with the values that break things.

A family is one line of `FAMILIES`: its key, the tags that cases select it by, how a list of
values becomes a Series, the hostile values, and a strategy of further values for the
randomised search. Each family gives the fixed table its variants ("hostile": every hostile
value and a missing one; "empty"; "one": one row; "missing": missing values only, where the
dtype holds them; plus variants of its own) and gives hypothesis a strategy of short columns.
`LABELLED` holds frames whose labels and indexes are the hostile part.
"""
import datetime
from dataclasses import dataclass, field
from decimal import Decimal

import numpy as np
import pandas as pd
import pytz
from hypothesis import strategies as st

NAME = "v"          # the label of a generated column

I64 = (-2**63, 2**63 - 1)
NO_MISSING = object()
_COLUMNS = {}


@dataclass(frozen=True)
class Family:
    key: str
    tags: frozenset
    make: object            # list of values -> Series
    hostile: tuple
    missing: object = None  # the missing value, or None where the dtype holds none
    extra: st.SearchStrategy = None   # further random values
    variants: dict = field(default_factory=dict)   # name -> Series (own variants)

    def columns(self):
        """variant name -> Series, for the fixed table (made once; callers copy)."""
        cached = _COLUMNS.get(self.key)
        if cached is None:
            cached = _COLUMNS[self.key] = self._columns()
        return cached

    def _columns(self):
        if self.make is None:   # a family of whole frames
            return dict(self.variants)
        values = list(self.hostile) + ([self.missing] if self.has_missing else [])
        out = {"hostile": values, "empty": [], "one": values[:1]}
        if self.has_missing:
            out["missing"] = [self.missing] * 3
        out = {name: self.make(v) for name, v in out.items()}
        out.update(self.variants)
        return out

    @property
    def has_missing(self):
        return self.missing is not NO_MISSING

    def strategy(self, max_size=8):
        if self.make is None:
            return st.sampled_from(list(self.variants.values()))
        pool = list(self.hostile) + ([self.missing] if self.has_missing else [])
        element = st.sampled_from(pool)
        if self.extra is not None:
            element = st.one_of(element, self.extra)
        return st.lists(element, max_size=max_size).map(self.make)


def typed(dtype):
    return lambda values: pd.Series(values, dtype=dtype, name=NAME)


def objects(values):
    return pd.Series(values, dtype=object, name=NAME)


def categorical(categories=None, ordered=False):
    def make(values):
        return pd.Series(pd.Categorical(values, categories=categories, ordered=ordered), name=NAME)
    return make


def integers(dtype):
    info = np.iinfo(dtype)
    hostile = (int(info.min), int(info.max), 0, -1 if info.min < 0 else 1, 7)
    return typed(dtype), hostile, NO_MISSING, st.integers(int(info.min), int(info.max))


def times(unit, tz=None):
    def make(values):
        index = pd.DatetimeIndex(pd.Series(values, dtype=f"datetime64[{unit}]"))
        if tz is not None:
            index = index.tz_localize("UTC").tz_convert(tz)
        return pd.Series(index, name=NAME)
    return make


NS_BOUNDS = (pd.Timestamp.min, pd.Timestamp.max)
STAMPS = (pd.Timestamp("1970-01-01"), pd.Timestamp("2020-02-29 12:34:56.789123"),
          pd.Timestamp("1969-12-31 23:59:59.999999999"), pd.Timestamp("2021-03-28 01:30:00"),
          pd.Timestamp("2021-10-31 00:30:00"))
WIDE_STAMPS = (np.datetime64("1500-01-01", "s"), np.datetime64("9999-12-31T23:59:59", "s"))
# Nanoseconds since the epoch that every unit and zone can hold.
RANDOM_STAMP = st.integers(-2**62, 2**62).map(lambda ns: pd.Timestamp(ns))

# Texts of several parts and none, for splits whose parts run past the end of some rows.
PARTS = ["a,b c", "d", None, "e,f,g h"]
TEXTS = ("a", "", "straße", "ΟΔΟΣ", "ǆemal", "ﬁne", "e\u0301", "٣½", "İı", "აბ", "😀x", "a\x00b", " pad ", "A,b")
FIXED = datetime.timezone(datetime.timedelta(hours=1))
# Zones of odd offsets and daylight rules, each with the instants (in UTC) on either side of one
# of its changes: Kathmandu's move from +05:30 to +05:45, St John's half-hour zone, Lord Howe's
# half-hour saving, Chatham's +12:45, Dublin's saving below its standard time (its winter is the
# saving); and UTC as other libraries' objects, and a fixed offset spelt as users spell it.
ZONE_EDGES = {
    "kathmandu": ("Asia/Kathmandu", ("1985-12-31 18:29:59.999999999", "1985-12-31 18:30:00")),
    "st_johns": ("America/St_Johns", ("2021-03-14 05:29:59", "2021-03-14 05:30:00", "2021-11-07 04:30:00")),
    "lord_howe": ("Australia/Lord_Howe", ("2021-04-03 14:59:59", "2021-04-03 15:00:00", "2021-10-02 15:30:00")),
    "chatham": ("Pacific/Chatham", ("2021-04-03 13:59:59", "2021-04-03 14:00:00", "2021-09-25 14:00:00")),
    "dublin": ("Europe/Dublin", ("2021-03-28 00:59:59", "2021-03-28 01:00:00", "2021-10-31 01:00:00")),
    "utc_pytz": (pytz.utc, ()),
    "utc_dateutil": ("dateutil/UTC", ()),
    "plus0530": ("+05:30", ()),
}
# Instants before pandas' nanoseconds and the epoch that every zone's table reaches (a wall time
# before the zone's first rule, in its local mean time).
OLD_STAMPS = (pd.Timestamp("1900-01-01 00:00"), pd.Timestamp("1969-07-20 20:17:40"))
# Seconds and milliseconds near their unit's bounds (past the nanoseconds'), after pandas'
# earliest offset of a zone's table (1677-09-21).
WIDE_ZONED_STAMPS = (np.datetime64("1700-01-01T00:00:00", "s"), np.datetime64("9999-12-31T23:59:59", "s"),
                     np.datetime64("1969-12-31T23:59:59", "s"), np.datetime64("2500-07-01T12:00:00", "s"))


def family(key, tags, make, hostile, missing=NO_MISSING, extra=None, **variants):
    return Family(key, frozenset(tags.split()), make, tuple(hostile), missing, extra, variants)


FAMILIES = [
    family("int8", "int signed numeric", *integers("int8")),
    family("int16", "int signed numeric", *integers("int16")),
    family("int32", "int signed numeric", *integers("int32")),
    family("int64", "int signed numeric", typed("int64"), (I64[0], I64[1], 0, -1, 2**53 + 1),
           extra=st.integers(*I64)),
    family("uint8", "int unsigned numeric", *integers("uint8")),
    family("uint64", "int unsigned numeric", typed("uint64"), (0, 2**64 - 1, 2**63, 2**63 - 1, 1),
           extra=st.integers(0, 2**64 - 1)),
    family("float32", "float numeric", typed("float32"),
           (3.4e38, -3.4e38, 0.1, 16777217.0, 1e-45, -0.0, np.inf, 2.5), np.nan, st.floats(width=32),
           large=pd.Series([3.4e38, 3.4e38], dtype="float32", name=NAME),
           tenths=pd.Series([0.1, 0.2, 0.7], dtype="float32", name=NAME)),
    family("float64", "float numeric", typed("float64"),
           (np.inf, -np.inf, -0.0, 5e-324, 2.0**53 + 2, 1e16, 0.1, -2.5), np.nan, st.floats(),
           offset=pd.Series(1e15 + np.array([1.0, 5, 2, 8, 3, 3, 9]), name=NAME),
           spike=pd.Series([1.0, 2.0, 1e16, 3.0, 4.0, 5.0, 6.0], name=NAME)),
    family("bool", "bool", typed("bool"), (True, False, True), extra=st.booleans()),
    family("str", "text object", objects, TEXTS, None, st.text(max_size=4),
           numbers=pd.Series([" 3", "+4", "007", "1_0"], name=NAME), parts=objects(PARTS[:2] + PARTS[3:])),
    family("mixed", "object", objects, (1, "a", 2.5, True), None,
           st.one_of(st.integers(-5, 5), st.text(max_size=2), st.floats(allow_nan=False)),
           bytes=pd.Series([b"ab", b"c", None], name=NAME),
           nones=pd.Series(["a", None, np.nan, "a"], dtype=object, name=NAME)),
    family("bigint", "object", objects, (2**63, 2**64 + 5, -2**63 - 1, 1), None, st.integers(2**63, 2**70)),
    # Floats held as objects whose deviations Python squares past the largest float (opt-in: the
    # reductions' and group-by's cases name it).
    family("object_float", "object explicit", objects, (-6.65e277, 2.5, -1.69e174, 1e200, np.inf, -0.0, 5e-324),
           None, st.one_of(st.floats(), st.sampled_from([1e154, -1.4e154, 1e300, 3e-300])),
           extremes=objects([-6.65e277, -1.69e174, 2.5, 2.5]), spread=objects([1e200, -1e200, 7.0, 1e-300]),
           nan=objects([1e200, np.nan, 3.0, 1.5])),
    # Python's decimals held as objects, each with its own digits and exponent; a NaN among them
    # is missing (opt-in: the reductions' and group-by's cases name it).
    family("decimal", "object explicit", objects,
           tuple(map(Decimal, ["1.5", "-0", "1E+30", "0.1", "NaN", "2.50", "12345678901234567890.123456789"])), None,
           st.decimals(allow_nan=False, allow_infinity=False, places=3, min_value=-10**6, max_value=10**6),
           numbers=objects([Decimal("1.5"), 2, None, Decimal("-3")]), nans=objects([Decimal("NaN"), None, Decimal("NaN")])),
    family("category", "category", categorical(["b", "a", "unused", "c"]), ("a", "b", "a", "c"), None,
           st.sampled_from(["a", "b", "c"]), inferred=pd.Series(["y", None, "x"], dtype="category", name=NAME),
           parts=categorical()(PARTS), present_parts=categorical()(PARTS[:2])),
    family("category_int", "category", categorical([3, 1, 2]), (3, 1, 3, 2), None, st.sampled_from([1, 2, 3])),
    family("category_float", "category", categorical([0.5, -1.5, 2.0]), (0.5, -1.5, 0.5), None,
           st.sampled_from([0.5, -1.5, 2.0])),
    family("category_time", "category",
           categorical([pd.Timestamp("2020-01-02"), pd.Timestamp("2019-12-31")]),
           (pd.Timestamp("2020-01-02"), pd.Timestamp("2019-12-31")), None),
    family("ordered", "category", categorical(["lo", "mid", "hi"], ordered=True), ("hi", "lo", "mid", "lo"), None,
           st.sampled_from(["lo", "mid", "hi"])),
    family("datetime_ns", "datetime naive", times("ns"), NS_BOUNDS + STAMPS, pd.NaT, RANDOM_STAMP),
    family("datetime_us", "datetime naive", times("us"), WIDE_STAMPS + STAMPS[:3], pd.NaT, RANDOM_STAMP),
    family("datetime_ms", "datetime naive", times("ms"), WIDE_STAMPS + STAMPS[:3], pd.NaT, RANDOM_STAMP),
    family("datetime_s", "datetime naive", times("s"), WIDE_STAMPS + STAMPS[:2], pd.NaT, RANDOM_STAMP),
    family("tz_berlin", "datetime zoned", times("ns", "Europe/Berlin"), STAMPS, pd.NaT, RANDOM_STAMP),
    family("tz_fixed", "datetime zoned", times("ns", FIXED), STAMPS, pd.NaT, RANDOM_STAMP),
    family("tz_utc", "datetime zoned", times("ns", "UTC"), STAMPS, pd.NaT, RANDOM_STAMP),
    # Zones of odd offsets and rules, UTC and fixed offsets as texts or objects (opt-in: matrix.ZONES).
    *(family(f"tz_{key}", "datetime zoned explicit", times("ns", zone),
             STAMPS + OLD_STAMPS + tuple(map(pd.Timestamp, edges)), pd.NaT, RANDOM_STAMP)
      for key, (zone, edges) in ZONE_EDGES.items()),
    family("tz_kathmandu_s", "datetime zoned explicit", times("s", "Asia/Kathmandu"), WIDE_ZONED_STAMPS, pd.NaT,
           RANDOM_STAMP),
    family("tz_st_johns_ms", "datetime zoned explicit", times("ms", "America/St_Johns"), WIDE_ZONED_STAMPS, pd.NaT,
           RANDOM_STAMP),
    family("timedelta", "timedelta", typed("timedelta64[ns]"),
           (pd.Timedelta.min, pd.Timedelta.max, pd.Timedelta(0), pd.Timedelta(-1), pd.Timedelta("1 day 1us")),
           pd.NaT, st.integers(*I64).map(pd.Timedelta),
           large=pd.Series(pd.to_timedelta(["106751D", "106751D"]), name=NAME),
           small=pd.Series(pd.to_timedelta(["-1ns", "-3ns"]), name=NAME)),
    family("datestr", "text dates", objects,
           ("2020-01-05", "2020-01-05T10:11:12.5", "2020-02-30", " 2020-01-01", "2020-01-05 10:11:12+01:00",
            "1677-09-21", "2262-04-12", "", "20200105", "5 Jan 2020"), None,
           st.dates().map(str), iso=pd.Series(["2020-01-05", None, "1999-12-31", "2020-02-29"], name=NAME),
           offsets=pd.Series(["2020-01-05 10:11:12+01:00", "2020-01-06 00:00:00+01:00", None], name=NAME)),
    family("Int64", "nullable int", typed("Int64"), (1, 2**62 + 1, I64[0], I64[1], 0), pd.NA, st.integers(*I64)),
    family("Float64", "nullable float", typed("Float64"), (1.5, -0.0, np.inf, 1e16, 0.1), pd.NA,
           st.floats(allow_nan=False)),
    family("boolean", "nullable bool", typed("boolean"), (True, False, True), pd.NA, st.booleans()),
    family("string", "nullable text", typed("string"), TEXTS[:10], pd.NA, st.text(max_size=4),
           parts=typed("string")(PARTS)),
    # Nullable dtypes of other widths (opt-in: matrix.WIDTHS).
    family("Int8", "nullable int explicit", typed("Int8"), (-128, 127, 0, 1), pd.NA, st.integers(-128, 127)),
    family("UInt8", "nullable int explicit", typed("UInt8"), (0, 255, 1, 7), pd.NA, st.integers(0, 255)),
    family("Int16", "nullable int explicit", typed("Int16"), (-2**15, 2**15 - 1, 0, -1), pd.NA, st.integers(-2**15, 2**15 - 1)),
    family("Int32", "nullable int explicit", typed("Int32"), (-2**31, 2**31 - 1, 0, -1), pd.NA, st.integers(-2**31, 2**31 - 1)),
    family("UInt16", "nullable int explicit", typed("UInt16"), (0, 2**16 - 1, 1, 7), pd.NA, st.integers(0, 2**16 - 1)),
    family("UInt32", "nullable int explicit", typed("UInt32"), (0, 2**32 - 1, 1, 7), pd.NA, st.integers(0, 2**32 - 1)),
    family("UInt64", "nullable int explicit", typed("UInt64"), (0, 2**64 - 1, 2**63, 1), pd.NA,
           st.integers(0, 2**64 - 1)),
    family("Float32", "nullable float explicit", typed("Float32"), (1.5, -0.0, np.inf, 3.4e38, 0.1), pd.NA,
           st.floats(width=32, allow_nan=False)),
    # The string dtype in Arrow's storage (opt-in: matrix.ARROW_STRINGS).
    family("string_pyarrow", "nullable text explicit", typed("string[pyarrow]"), TEXTS[:10], pd.NA,
           st.text(max_size=4)),
]

BY_KEY = {f.key: f for f in FAMILIES}


def select(tags):
    """The families a case applies to: `tags` is a space-separated list of tags or keys
    (a family matches when it has any of them); "all" is every family; "-name" leaves out the
    families with that tag or key. A family tagged "explicit" is selected by its key only."""
    words = tags.split()
    wanted = {w for w in words if not w.startswith("-")}
    unwanted = {w[1:] for w in words if w.startswith("-")}

    def chosen(f):
        if f.key in wanted:
            return True
        return "explicit" not in f.tags and (("all" in wanted and f.make is not None) or bool(f.tags & wanted))

    return [f for f in FAMILIES if chosen(f) and not (f.key in unwanted or f.tags & unwanted)]


def fixed_columns(tags, variants="hostile empty missing"):
    """(column id "family/variant", family key, Series) for the fixed table: the variants named
    (where the family has them); "own" names every variant of the family's own (a family of
    frames gives all its frames)."""
    wanted = set(variants.split())
    for f in select(tags):
        for variant, series in f.columns().items():
            if variant in wanted or (variant in f.variants and ("own" in wanted or f.make is None)):
                yield f"{f.key}/{variant}", f.key, series


def column(column_id):
    key, variant = column_id.split("/")
    return BY_KEY[key].columns()[variant]


# Frames whose labels and indexes are the hostile part, for label and row operations.
LABELLED = {
    "duplicated-labels": pd.DataFrame([[1, 2.5, "x"], [3, np.nan, "y"]], columns=["a", "a", "b"]),
    "mixed-labels": pd.DataFrame({0: [1, 2], "0": [3.5, 4.5], "b": ["x", None]}),
    "non-unique-index": pd.DataFrame({"a": [1, 2, 3], "b": [0.5, 1.5, np.nan]}, index=["x", "x", "y"]),
    "named-index": pd.DataFrame({"a": [3, 1, 2], "b": ["p", "q", "r"]}, index=pd.Index([10, 20, 10], name="k")),
    "mixed-index": pd.DataFrame({"a": [1.0, 2.0, 3.0]}, index=[1, "1", None]),
    "missing-label": pd.DataFrame({"v": [1, 2]}, index=["x", None]),
    "datetime-index": pd.DataFrame({"a": [1, 2, 3]}, index=pd.date_range("2020-01-01", periods=3, freq="D",
                                                                            name="d")),
    "two-index-levels": pd.DataFrame({"a": [1, 2, 3]}, index=pd.MultiIndex.from_arrays([["x", "x", "y"], [1, 2, 1]],
                                                                                        names=["p", "q"])),
    "no-rows": pd.DataFrame({"a": pd.Series([], dtype="int64"), "b": pd.Series([], dtype=object)}),
    "no-columns": pd.DataFrame(index=[1, 2]),
    "nan-label": pd.DataFrame([[1, 2.5]], columns=["a", np.nan]),
    "nullable-columns": pd.DataFrame({"a": pd.array([1, None], dtype="Int8"), "b": pd.array([True, None], dtype="boolean"),
                                      "c": pd.array(["x", None], dtype="string")}),
    "category-index": pd.DataFrame({"a": [1, 2, 3]}, index=pd.CategoricalIndex(["b", "a", "b"], categories=["b", "a", "c"])),
    "float-index": pd.DataFrame({"a": [1, 2, 3]}, index=[1.5, np.nan, -0.0]),
    "Int64-index": pd.DataFrame({"a": [1, 2, 3]}, index=pd.Index(pd.array([3, None, 1], dtype="Int64"))),
}

FAMILIES.append(Family("labelled", frozenset({"frames"}), None, (), NO_MISSING, None, LABELLED))
BY_KEY["labelled"] = FAMILIES[-1]
