"""Element-wise arithmetic, comparisons, logic and unary operators against pandas, in every
shape: vector.scalar (and the reflected forms), vector.vector, table.scalar, table.vector and
table.table with both axes to align."""
import dataclasses
import operator

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from differential import columns as cols
from differential import matrix
from differential.matrix import DATES, FILES, ROWS, STRINGS, Case, scalar, two_columns

FAMILY = ROWS
TEXT_FAMILY = STRINGS
ARITHMETIC = {"add": operator.add, "sub": operator.sub, "mul": operator.mul, "truediv": operator.truediv,
              "floordiv": operator.floordiv, "mod": operator.mod, "pow": operator.pow}
COMPARISONS = {"eq": operator.eq, "ne": operator.ne, "lt": operator.lt, "le": operator.le, "gt": operator.gt,
               "ge": operator.ge}
LOGIC = {"and": operator.and_, "or": operator.or_, "xor": operator.xor}
STAMP, SPAN = pd.Timestamp("2020-01-01 12:00"), pd.Timedelta("1 day 1s")

# (scalar, the families it meets) for each kind of operator.
ARITHMETIC_SCALARS = [(2, "numeric bool nullable timedelta"), (-1.5, "float int8 int64 uint64 bool nullable timedelta"),
                      (0, "int float nullable"), (None, "int64 float64 str Int64 datetime_ns timedelta"),
                      (SPAN, "datetime timedelta"), (STAMP, "datetime_ns tz_berlin timedelta"),
                      ("ab", "str string mixed int64 float64")]
REFLECTED_SCALARS = [(2, "int64 uint8 uint64 float32 float64 bool Int64 boolean timedelta"),
                     (STAMP, "datetime_ns timedelta")]
COMPARISON_SCALARS = [(2, "numeric bool nullable category_int"), ("a", "text category ordered timedelta"),
                      (STAMP, "datetime category_time"), (None, "int64 float64 str timedelta datetime_ns Int64")]


def shifted(frame):
    """`frame` with its columns reversed and its index moved by one row: both axes to align."""
    return frame[frame.columns[::-1]].set_axis(frame.index + 1)


def reversed_values(series):
    return series.iloc[::-1].set_axis(series.index)


def label(value):
    return repr(value) if not isinstance(value, (pd.Timestamp, pd.Timedelta)) else type(value).__name__


def with_scalar(stem, op, value, on, variants=matrix.DEFAULT_VARIANTS, suffix=""):
    return Case(f"{stem}.vector.scalar({label(value)}){suffix}", lambda s: op(s, value),
                lambda p, t: p.op(f"{stem}.vector.scalar", t, scalar(p, value)), on,
                variants="hostile small" if stem == "floordiv" and value == 2 else variants)


def reflected(stem, op, value, on):
    return Case(f"r{stem}.vector.scalar({label(value)})", lambda s: op(value, s),
                lambda p, t: p.op(f"r{stem}.vector.scalar", t, scalar(p, value)), on)


def vectors(stem, op, on):
    return Case(f"{stem}.vector.vector", lambda s: op(s, reversed_values(s)),
                lambda p, t, s: p.op(f"{stem}.vector.vector", t, p.frame(reversed_values(s))), on)


# Partners of another dtype for a column of n rows: the nullable result dtypes of mixed operands.
PARTNERS = {
    "Int64": lambda n: pd.Series(pd.array([i - 1 if i % 3 else None for i in range(n)], dtype="Int64")),
    "float64": lambda n: pd.Series([0.5 * i - 1 for i in range(n)]),
    "boolean": lambda n: pd.Series(pd.array([[True, None, False][i % 3] for i in range(n)], dtype="boolean")),
}


# Partners of an object column of None only.
NONE_PARTNERS = {dtype: pd.Series(values, dtype=dtype, name="v") for dtype, values in [
    ("Int64", [1, None, 3]), ("UInt8", [1, 2, 0]), ("boolean", [True, None, False]), ("Float64", [1.5, None, 0.0]),
    ("float64", [1.5, 2.0, 0.0]), ("int64", [1, 2, 0]), ("bool", [True, False, True])]}


# Partners of every other kind for a column of texts.
TEXT_PARTNERS = {
    **PARTNERS,
    "Float64": lambda n: pd.Series(pd.array([[1.5, None][i % 2] for i in range(n)], dtype="Float64")),
    "int64": lambda n: pd.Series(range(n)),
    "bool": lambda n: pd.Series([i % 2 == 0 for i in range(n)]),
    "datetime": lambda n: pd.Series(pd.date_range("2020-01-01", periods=n)),
    "timedelta": lambda n: pd.Series(pd.to_timedelta(range(n), unit="s")),
}


# Texts of each kind, partners of the string dtype in Arrow's storage.
STRING_PARTNERS = {
    "string": lambda n: pd.Series(pd.array([["x", None][i % 2] for i in range(n)], dtype="string")),
    "texts": lambda n: pd.Series([["x", "yz"][i % 2] for i in range(n)], dtype=object),
    "Arrow's texts": lambda n: pd.Series(pd.array([["x", None][i % 2] for i in range(n)], dtype="string[pyarrow]")),
}


# float32 partners with a zero and a missing value: the float32 and float64 results of divisions.
FLOAT32_PARTNERS = {
    "float32": lambda n: pd.Series(np.array([[2.5, np.nan, 0.0, -1.0][i % 4] for i in range(n)], dtype="float32")),
    "Float32": lambda n: pd.Series(pd.array([[2.5, None, 0.0, -1.0][i % 4] for i in range(n)], dtype="Float32")),
}


# NumPy's objects of one kind, which pyarrow boxes as one type (None only as nulls).
OBJECT_PARTNERS = {
    "None objects": lambda n: pd.Series([None] * n, dtype=object),
    "boolean objects": lambda n: pd.Series([i % 2 == 0 for i in range(n)], dtype=object),
    "integer objects": lambda n: pd.Series([i - 1 for i in range(n)], dtype=object),
}


def against(stem, op, partner, on="nullable numeric bool", reflected=False, suffix="",
            variants=matrix.DEFAULT_VARIANTS):
    def other(s):
        partners = {**TEXT_PARTNERS, **FLOAT32_PARTNERS, **STRING_PARTNERS, **OBJECT_PARTNERS, **CATEGORY_PARTNERS}
        return partners[partner](len(s)).set_axis(s.index).rename("v")
    if reflected:
        return Case(f"{stem}.vector.vector of {partner} against{suffix}", lambda s: op(other(s), s),
                    lambda p, t, s: p.op(f"{stem}.vector.vector", p.frame(other(s)), t), on, variants=variants)
    return Case(f"{stem}.vector.vector against {partner}{suffix}", lambda s: op(s, other(s)),
                lambda p, t, s: p.op(f"{stem}.vector.vector", t, p.frame(other(s))), on, variants=variants)


def moved(s, partner):
    """A partner of the column under labels one past its own: alignment adds a missing row to each."""
    return TEXT_PARTNERS[partner](len(s)).set_axis(s.index + 1).rename("v")


def tables(stem, op, on):
    """table.scalar, table.vector and table.table of one operator."""
    return [
        Case(f"{stem}.table.scalar", lambda df: op(df, 2), lambda p, t: p.op(f"{stem}.table.scalar", t, p.scalar(2)),
             on, make=two_columns),
        Case(f"{stem}.table.vector", lambda df: getattr(df, stem)(df["w"], axis=0),
             lambda p, t, df: p.op(f"{stem}.table.vector", t, p.frame(df["w"])), on, make=two_columns),
        Case(f"{stem}.table.table", lambda df: op(df, shifted(df)),
             lambda p, t, df: p.op(f"{stem}.table.table", t, p.frame(shifted(df))), on, make=two_columns),
    ]


# The families on which the comparisons that repeat eq's and lt's rules run.
NARROW = "int8 uint64 float32 float64 bool str category_int datetime_ns tz_berlin timedelta Int64"


def narrow(tags):
    """The families of `tags` that NARROW names."""
    return " ".join(f.key for f in cols.select(tags) if f.key in NARROW.split()) or "none"


TABLE_OPERATORS = ["add", "sub", "truediv", "pow", "eq", "lt"]

# Durations by a column of numbers: truncation toward zero, NaT for a zero, NaN or missing
# divisor and for quotients past int64.
DIVIDEND = pd.Series(pd.to_timedelta([-1, -3, 7, None, 2**62, -(2**62), 5], unit="ns"), name="v")
DIVISORS = {"ints": pd.Series([2, 2, -2, 3, 0, -1, 1], name="v"),
            "floats": pd.Series([2.0, -1.5, 0.5, 1.0, 1e-10, np.nan, 0.0], name="v")}


# Seconds against a Timestamp between two of them: no row equals it, each orders by the instant.
SECONDS = pd.Series(np.array(["2020-01-01T12:00:00", "2020-01-01T12:00:01", "NaT", "1500-01-01"],
                             dtype="datetime64[s]"), name="v")
HALF_SECOND = pd.Timestamp("2020-01-01 12:00:00.5")


TRUE_OR_MISSING = pd.Series([True, None, True], dtype="boolean", name="v")
WHOLE_INT64 = pd.DataFrame({"v": pd.array([1, 0, 3], dtype="Int64"), "w": pd.array([2, 1, -1], dtype="Int64")})


# Durations past 2**62: a remainder whose last subtraction leaves int64 (pandas' OverflowError),
# quotients near the bounds in exact int64 (float64 with a NaT), zero divisors.
FAR_DURATIONS = {
    "remainder past int64": ([3, 2**63 - 1], [2**63 - 1, -8388192122048793138]),
    "quotients at the bounds": ([-(2**63) + 1, -3, 3, 7], [-1, 0, 0, 2]),
    "quotients beside NaT": ([-(2**63) + 1, None, 2**63 - 1], [-1, 3, 3]),
}


def far_durations(stem, of):
    x, y = (pd.Series(pd.to_timedelta(v, unit="ns"), name="v") for v in FAR_DURATIONS[of])
    return matrix.fixed(f"{stem}.vector.vector(durations by durations, {of})", x,
                        lambda s: ARITHMETIC[stem](s, y), lambda p, t: p.op(f"{stem}.vector.vector", t, p.frame(y)))


def durations_by(stem, op, kind):
    divisor = DIVISORS[kind]
    return matrix.fixed(f"{stem}.vector.vector(durations by {kind})", DIVIDEND, lambda s: op(s, divisor),
                        lambda p, t: p.op(f"{stem}.vector.vector", t, p.frame(divisor)))


CASES = [
    *(with_scalar(stem, op, value, on) for stem, op in ARITHMETIC.items() for value, on in ARITHMETIC_SCALARS
      if value != 0 or stem in ("truediv", "floordiv", "mod", "pow")),
    *(reflected(stem, op, value, on) for stem, op in ARITHMETIC.items() if stem != "add"
      for value, on in REFLECTED_SCALARS),
    *(with_scalar(stem, op, value, on if stem in ("eq", "lt") else narrow(on))
      for stem, op in COMPARISONS.items() for value, on in COMPARISON_SCALARS),
    with_scalar("mod", operator.mod, True, "timedelta"),
    # Booleans as divisors: False is a zero, also under a float32 floor division.
    *(with_scalar(stem, ARITHMETIC[stem], value, "numeric", suffix=" of numbers")
      for stem in ("truediv", "floordiv", "mod") for value in (True, False)),
    # pandas' masked booleans hold False under a missing value and divide by it too.
    *(matrix.fixed(f"{stem}.vector.scalar({value}) of True or missing", TRUE_OR_MISSING,
                   lambda s, stem=stem, value=value: ARITHMETIC[stem.removeprefix("r")](*((value, s) if stem[0] == "r" else (s, value))),
                   lambda p, t, stem=stem, value=value: p.op(f"{stem}.vector.scalar", t, scalar(p, value)))
      for stem in ("floordiv", "rfloordiv", "mod", "rmod", "rtruediv", "rpow") for value in (2, 0)),
    *(durations_by(stem, ARITHMETIC[stem], kind) for stem in ("truediv", "floordiv", "mod") for kind in DIVISORS),
    *(far_durations(stem, of) for stem in ("floordiv", "mod") for of in FAR_DURATIONS),
    *(matrix.fixed(f"r{stem}.vector.scalar(far Timedelta)", pd.Series(pd.to_timedelta([-1, 0, 3, 2**62], unit="ns"), name="v"),
                   lambda s, stem=stem: ARITHMETIC[stem](pd.Timedelta(-(2**63) + 1), s),
                   lambda p, t, stem=stem: p.op(f"r{stem}.vector.scalar", t, scalar(p, pd.Timedelta(-(2**63) + 1))))
      for stem in ("floordiv", "mod")),
    *(matrix.fixed(f"{stem}.vector.scalar(Timestamp between seconds)", SECONDS, lambda s, op=op: op(s, HALF_SECOND),
                   lambda p, t, stem=stem: p.op(f"{stem}.vector.scalar", t, scalar(p, HALF_SECOND)))
      for stem, op in COMPARISONS.items()),
    # Empty and all-missing columns of every family.
    with_scalar("add", operator.add, 2, "all -bigint", matrix.EDGES, " edges"),
    # The weak-scalar dtype rule on empty and all-missing number columns too; a NumPy float32
    # scalar is a Python float to pandas (and NumPy's float powers round as its vector loops).
    *(with_scalar(stem, op, value, "numeric bool", matrix.EDGES, " edges") for stem, op in ARITHMETIC.items()
      for value in [0, np.float32(1.5)]),
    *(reflected(stem, op, np.float32(1.5), "numeric bool") for stem, op in ARITHMETIC.items() if stem != "add"),
    with_scalar("lt", operator.lt, 2, "all", matrix.EDGES, " edges"),
    *(vectors(stem, op, "all -bigint" if stem == "pow" else "all" if stem in ("add", "truediv", "eq", "lt")
              else matrix.REPRESENTATIVE) for stem, op in {**ARITHMETIC, **COMPARISONS}.items()),
    *(row for stem in TABLE_OPERATORS for row in tables(stem, {**ARITHMETIC, **COMPARISONS}[stem],
                                                       matrix.REPRESENTATIVE)),
    *(Case(f"{stem}.vector.scalar({value})", lambda s, op=op, value=value: op(s, value),
           lambda p, t, stem=stem, value=value: p.op(f"{stem}.vector.scalar", t, p.scalar(value)),
           "bool int nullable object" if value is True else "int nullable", variants=matrix.EDGES)
      for stem, op in LOGIC.items() for value in [True, 1]),
    *(vectors(stem, op, "bool int64 uint8 boolean Int64 mixed str category datetime timedelta")
      for stem, op in LOGIC.items()),
    *(against(stem, {**ARITHMETIC, **COMPARISONS}[stem], partner) for stem in ["add", "truediv", "eq", "lt"]
      for partner in PARTNERS),
    *(against(stem, LOGIC[stem], "boolean", "bool boolean") for stem in ["and", "or"]),
    # Texts against numbers, booleans, times and durations, in both orders: pandas compares the
    # pairs of present values by Python's operators (its arrays deferring to one another).
    *(against(stem, op, partner, "text", reflected) for stem, op in COMPARISONS.items()
      if stem not in ("eq", "lt") for partner in TEXT_PARTNERS for reflected in (False, True)),
    *(against(stem, COMPARISONS[stem], partner, "text", reflected) for stem in ("eq", "lt")
      for partner in TEXT_PARTNERS for reflected in (False, True) if partner not in PARTNERS or reflected),
    *(with_scalar(stem, op, value, "text", matrix.EDGES, " of texts") for stem, op in COMPARISONS.items()
      for value in [2, 1.5, True, STAMP, SPAN]),
    # Texts in code point order: an emoji sorts after U+FFFF (UTF-16 puts it before).
    *(with_scalar(stem, COMPARISONS[stem], "\uffff", "text") for stem in ("lt", "ge")),
    # Nullable integers without any value combine as integers still.
    *(matrix.fixed(f"{stem}.vector.vector of Int64 without values", pd.Series([None, None], dtype="Int64", name="v"),
                   lambda s, op=op: op(s, s), lambda p, t, stem=stem: p.op(f"{stem}.vector.vector", t, t))
      for stem, op in LOGIC.items()),
    Case("negate", lambda s: -s, lambda p, t: p.op("negate", t)),
    Case("invert", lambda s: ~s, lambda p, t: p.op("invert", t)),
    Case("abs", lambda s: s.abs(), lambda p, t: p.op("unary_op", t, p.string("abs"))),
    Case("isnull", lambda s: s.isnull(), lambda p, t: p.op("isnull", t), variants=matrix.EDGES),
    Case("round(1)", lambda s: s.round(1), lambda p, t: p.op("round", t, p.i64(1)), "numeric bool nullable"),
    Case("round(-2)", lambda s: s.round(-2), lambda p, t: p.op("round", t, p.i64(-2)), "numeric nullable"),
    Case("between(0, 2)", lambda s: s.between(0, 2),
         lambda p, t: p.op("between", t, p.scalar(0), p.scalar(2), p.string("both")), "numeric bool nullable"),
    # Alignment adds missing rows to a nullable Int64 column without any: it stays Int64.
    *(matrix.fixed(f"{stem}.table.table of Int64 without missing values", WHOLE_INT64,
                   lambda df, op=op: op(df, shifted(df)),
                   lambda p, t, df, stem=stem: p.op(f"{stem}.table.table", t, p.frame(shifted(df))))
      for stem, op in [("add", operator.add), ("truediv", operator.truediv), ("pow", operator.pow)]),
    matrix.fixed("pow.table.table of 1 and NaN aligned",
                 (pd.DataFrame({"a": [1.0, 1.0]}), pd.DataFrame({"a": [np.nan, np.nan]}, index=[1, 2])),
                 lambda pair: pair[0] ** pair[1],
                 lambda p, t, pair: p.op("pow.table.table", p.frame(pair[0]), p.frame(pair[1]))),
    Case("between('a', 'c', left)", lambda s: s.between("a", "c", inclusive="left"),
         lambda p, t: p.op("between", t, p.scalar("a"), p.scalar("c"), p.string("left")), "text object category"),
]

# ---- statistics a new user meets: bounds of every kind and side, decimals, other widths ----
WIDE = f"{matrix.WIDTHS} int32 uint64 float32"
BOUNDS = [(0, 2, "int8 uint64 float32 Int64 boolean"), (-1.5, 7, WIDE), (2, 0, "int64 Float64"),
          (None, 2, "float64 Int64"), (STAMP, pd.Timestamp("2262-01-01"), "datetime_ns datetime_s"),
          (pd.Timedelta(-1), SPAN, "timedelta"), ("a", "z", "str string category")]


def between(low, high, inclusive, on):
    return Case(f"between({label(low)}, {label(high)}, {inclusive})",
                lambda s: s.between(low, high, inclusive=inclusive),
                lambda p, t: p.op("between", t, scalar(p, low), scalar(p, high), p.string(inclusive)), on)


STATISTICS = [
    *(between(low, high, inclusive, on) for low, high, on in BOUNDS for inclusive in ["neither", "right"]),
    *(between("2020-01-01", "2021-01-01", inclusive, "datetime_ns tz_utc datestr") for inclusive in ["both", "left"]),
    # Bounds no value is ordered with: the refusal in pandas' words (NumPy's, or its nullable arrays').
    *(between(low, high, "both", on) for low, high, on in [
        (STAMP, pd.Timestamp("2030-01-01"), "int8 float64 bool Int64 boolean ordered"),
        (pd.Timedelta(0), SPAN, "uint64 float32 Float64"), ("a", "c", "Int64 Float32 boolean UInt8"),
        (None, 1, "ordered category")]),
    *(Case(f"round({n}) of other widths", lambda s, n=n: s.round(n), lambda p, t, n=n: p.op("round", t, p.i64(n)),
           f"{WIDE} int8 int64 bool") for n in [0, -1]),
    *(Case(f"round({n})", lambda s, n=n: s.round(n), lambda p, t, n=n: p.op("round", t, p.i64(n)),
           "int8 uint64 float32 float64 Int64 Float64") for n in [3, 20, -20]),
    # (a table's round: pandas leaves the columns of other kinds as they are)
    Case("round(-1) of every family", lambda s: s.to_frame().round(-1), lambda p, t: p.op("round", t, p.i64(-1)),
         "text object category datetime timedelta bool", variants="hostile one"),
    Case("abs of other widths", lambda s: s.abs(), lambda p, t: p.op("unary_op", t, p.string("abs")), WIDE),
    Case("abs edges", lambda s: s.abs(), lambda p, t: p.op("unary_op", t, p.string("abs")),
         "string str datetime_ns tz_utc timedelta category Int64 float64 bool", variants="empty missing"),
]
CASES += STATISTICS

# ---- columns of every pair of kinds: numbers against times, categoricals against the rest ----
NUMBERS_AND_TIMES = "int8 float32 bool Int64 boolean datetime_ns tz_berlin timedelta"
PAIRS = [
    # Numbers never equal times or durations, and order with neither: pandas' refusal names the
    # array that decides (NumPy's, a masked array's or the times').
    *(against(stem, COMPARISONS[stem], partner, NUMBERS_AND_TIMES, reflected, " (kinds apart)")
      for stem in ("eq", "lt") for partner in ("datetime", "timedelta", "Int64", "float64")
      for reflected in (False, True)),
    # (a masked array hands its stored values, missing ones too, to the zoned Timestamps: the first
    # row's pair refuses the order, NaT naming itself)
    *(against(stem, COMPARISONS[stem], partner, "tz_berlin tz_utc", True, " (kinds apart, first row)", "missing one")
      for stem in ("lt", "ge") for partner in ("Int64", "Float64", "boolean")),
    # Masked floats refuse and, or, xor value by value, the first pair naming the types it meets.
    *(Case(f"{stem}.vector.vector of masked floats", lambda s, op=op: op(s, reversed_values(s)),
           lambda p, t, s, stem=stem: p.op(f"{stem}.vector.vector", t, p.frame(reversed_values(s))),
           "Float64 Float32", variants=matrix.EDGES) for stem, op in LOGIC.items()),
    *(against(stem, LOGIC[stem], "float64", "Float64 Float32", reflected, " (masked floats)", "hostile missing one")
      for stem in ["and", "xor"] for reflected in (False, True)),
    # (NumPy meets pandas' masked unsigned integers with durations as durations of their counts,
    # but has no such loop for uint64: it equals nothing and does not order)
    *(against(stem, COMPARISONS[stem], "timedelta", "UInt64 UInt8", False, " (kinds apart, unsigned)",
              "hostile missing") for stem in ("eq", "ne", "lt")),
    # Numbers plus or minus times or durations: integers refuse both, floats meet NumPy's ufunc.
    # (zoned times meet floats and booleans by Python's operator, first row first: NaT names itself)
    *(against(stem, ARITHMETIC[stem], partner, on, reflected, " (kinds apart)",
              "hostile empty missing" if partner in ("float64", "bool") else matrix.DEFAULT_VARIANTS)
      for stem in ("add", "sub") for reflected in (False, True)
      for partner, on in [("datetime", "int8 uint64 float32 Int64 Float64 bool boolean"),
                          ("timedelta", "int8 float32 Int64 Float64"),
                          ("Int64", "datetime_ns tz_berlin timedelta"), ("float64", "datetime_ns tz_berlin timedelta"),
                          ("bool", "tz_berlin")]),
    # A categorical orders with no other kind; its equality with nullable numbers is NumPy's, as bool.
    *(against("lt", operator.lt, partner, "category", reflected, " (categories)", "hostile empty")
      for partner in ("int64", "Int64", "datetime") for reflected in (False, True)),
    *(against("eq", operator.eq, partner, "category", suffix=" (categories)", variants="hostile missing")
      for partner in ("Int64", "Float64")),
    # Masked numbers and times ordered with a categorical's texts take them value by value: masked
    # numbers refuse a present text and answer missing rows without one, times answer no rows.
    *(against(stem, COMPARISONS[stem], partner, "category", True, " (categories)", "hostile empty missing")
      for stem, partner in [("gt", "Float64"), ("le", "boolean"), ("ge", "timedelta"), ("gt", "datetime")]),
    # uint64 beside a signed integer divides as floats: a zero divisor gives inf or NaN.
    *(against(stem, ARITHMETIC[stem], partner, "UInt64 uint64 Int64", reflected, " (signs apart)")
      for stem in ("floordiv", "mod") for partner in ("Int64", "int64") for reflected in (False, True)),
]
CASES += PAIRS

# NaT is a time or a duration, whichever the operator needs: times and durations add and
# subtract it, numbers refuse it in NumPy's words, or hand it their values on its right.
NAT_FAMILIES = "int8 float64 bool Int64 boolean datetime_ns tz_berlin timedelta category"
CASES += [
    *(with_scalar(stem, op, pd.NaT, NAT_FAMILIES) for stem, op in ARITHMETIC.items()),
    # (on the right of NaT, numbers are handed to it value by value: none, when empty)
    *(Case(f"r{stem}.vector.scalar(NaT)", lambda s, op=op: op(pd.NaT, s),
           lambda p, t, stem=stem: p.op(f"r{stem}.vector.scalar", t, scalar(p, pd.NaT)), NAT_FAMILIES,
           variants="hostile empty") for stem, op in ARITHMETIC.items() if stem != "add"),
]

# Logic of booleans beside other kinds: pandas makes NumPy's booleans of numbers and texts
# (Kleene's logic beside the boolean dtype, refused where a nullable partner holds a missing
# value), and uint64 beside signed integers meets as Python's integers.
CASES += [
    *(against(stem, op, partner, "bool boolean str string", reflected) for stem, op in LOGIC.items()
      for partner in ("int64", "float64", "Int64", "Float64") for reflected in (False, True)),
    # An object column of None only is NumPy's False beside numbers and booleans.
    *(matrix.fixed(f"{stem}.vector.vector of {partner} against None objects{' reflected' if reflected else ''}",
                   pd.Series([None, None, None], dtype=object, name="v"),
                   lambda s, op=op, partner=partner, reflected=reflected:
                       op(s, NONE_PARTNERS[partner]) if reflected else op(NONE_PARTNERS[partner], s),
                   lambda p, t, stem=stem, partner=partner, reflected=reflected:
                       p.op(f"{stem}.vector.vector", *((t, p.frame(NONE_PARTNERS[partner].to_frame()))[::-1 if not reflected else 1])))
      for stem, op in LOGIC.items() for partner in NONE_PARTNERS for reflected in (False, True)),
    # pandas' string dtype asks a boolean partner for the truth of its NA; held by Python and of NA
    # only, on the left of NumPy's booleans, it answers by NA's own logic.
    *(against(stem, op, partner, "string", reflected, " (texts)", "hostile missing") for stem, op in LOGIC.items()
      for partner in ("bool", "boolean") for reflected in (False, True)),
    # Texts held as objects whose first value is missing: pandas makes it False before floats refuse
    # it (NumPy's on the left, a nullable dtype's on the right); the boolean dtype takes NaN and NaT
    # for True, None for False, and asks pd.NA for its truth.
    *(matrix.fixed(f"{stem}.vector.vector of texts after {marker!r} against {partner}{' reflected' if reflected else ''}",
                   pd.Series([marker, "a", ""], dtype=object, name="v"),
                   lambda s, op=op, partner=partner, reflected=reflected:
                       op(TEXT_PARTNERS[partner](3).rename("v"), s) if reflected else op(s, TEXT_PARTNERS[partner](3).rename("v")),
                   lambda p, t, stem=stem, partner=partner, reflected=reflected:
                       p.op(f"{stem}.vector.vector", *((t, p.frame(TEXT_PARTNERS[partner](3).rename("v")))[::-1 if reflected else 1])))
      for stem, op in LOGIC.items() for marker in [None, np.nan, pd.NaT, pd.NA]
      for partner in ("float64", "Float64", "boolean", "int64", "bool") for reflected in (False, True)),
    *(against(stem, op, partner, "uint64 UInt64", reflected, " (signs apart)") for stem, op in LOGIC.items()
      for partner in ("int64", "Int64") for reflected in (False, True)),
    *(with_scalar(stem, op, None, f"nullable {matrix.WIDTHS}", matrix.EDGES) for stem, op in LOGIC.items()),
    # A nullable integer column divided by float32 stays float32 by a zero; other masked arrays
    # and NumPy's columns widen to float64 there.
    *(against(stem, ARITHMETIC[stem], partner, f"{matrix.WIDTHS} int8 float32 Int64 Float64 boolean", reflected)
      for stem in ("floordiv", "mod") for partner in FLOAT32_PARTNERS for reflected in (False, True)),
    with_scalar("floordiv", operator.floordiv, 0, "Float32 Int8 UInt8", matrix.EDGES, " edges of nullable widths"),
    # Booleans whose alignment adds missing rows are objects: Python's values meet numbers of every dtype.
    *(Case(f"{stem}.vector.vector against {partner} one row on", lambda s, op=op, partner=partner: op(s, moved(s, partner)),
           lambda p, t, s, stem=stem, partner=partner: p.op(f"{stem}.vector.vector", t, p.frame(moved(s, partner))),
           f"Int64 Float64 boolean {matrix.WIDTHS} int8 float64 bool")
      for stem, op in [("add", operator.add), ("mul", operator.mul)] for partner in ("bool", "Int64")),
]

# Differences the matrix knows, each with the family task that mends it.
# The string dtype in Arrow's storage does arithmetic and logic by Arrow's functions: texts join
# texts and repeat by integers; every other operand or operator is refused by dtype, with or
# without values, naming the operator's method and the other operand (a masked array on the left
# hands NumPy's values over, a DatetimeArray refuses first); the unary operators likewise.
OF_ARROW = " of Arrow's texts"
CASES += [
    *(with_scalar(stem, op, value, matrix.ARROW_STRINGS, matrix.EDGES, OF_ARROW)
      for stem, op in {**ARITHMETIC, **LOGIC}.items() for value in [2, -1.5, None, "ab", True, SPAN, STAMP, pd.NaT]),
    # (the Series' own reflected method: Python's str % leaves a Series to format with)
    *(Case(f"r{stem}.vector.scalar({label(value)}){OF_ARROW}", lambda s, stem=stem, value=value: getattr(s, f"r{stem}")(value),
           lambda p, t, stem=stem, value=value: p.op(f"r{stem}.vector.scalar", t, scalar(p, value)),
           matrix.ARROW_STRINGS, variants=matrix.EDGES)
      for stem in ARITHMETIC for value in [2, "ab", 1.5, STAMP, SPAN]),
    *(Case(f"{stem}.vector.vector{OF_ARROW}", lambda s, op=op: op(s, reversed_values(s)),
           lambda p, t, s, stem=stem: p.op(f"{stem}.vector.vector", t, p.frame(reversed_values(s))), matrix.ARROW_STRINGS,
           variants=matrix.EDGES) for stem, op in {**ARITHMETIC, **LOGIC}.items()),
    *(against(stem, {**ARITHMETIC, **LOGIC}[stem], partner, matrix.ARROW_STRINGS, reflected, " (Arrow's texts)",
              "hostile empty")
      for stem in ["add", "sub", "mul", "mod", "pow", "and", "xor"] for partner in [*TEXT_PARTNERS, *STRING_PARTNERS]
      for reflected in (False, True)),
    *(dataclasses.replace(row, name=row.name + OF_ARROW) for stem in ["add", "sub", "mul"]
      for row in tables(stem, ARITHMETIC[stem], matrix.ARROW_STRINGS)),
    *(Case(f"{name}{OF_ARROW}", call, program, matrix.ARROW_STRINGS, variants=matrix.EDGES,
           error="^abs is not supported for dtype string\\[pyarrow\\]$" if name == "abs" else None)
      for name, call, program in [("negate", lambda s: -s, lambda p, t: p.op("negate", t)),
                                  ("invert", lambda s: ~s, lambda p, t: p.op("invert", t)),
                                  ("abs", lambda s: s.abs(), lambda p, t: p.op("unary_op", t, p.string("abs")))]),
]

# A text on the left of %: pandas refuses it before it meets any value (Python would format the
# text), naming the Series, or the array of a frame's first column.
CASES += [
    *(Case(f"rmod.vector.scalar({text!r})", lambda s, text=text: s.rmod(text),
           lambda p, t, text=text: p.op("rmod.vector.scalar", t, scalar(p, text)), "all", variants=variants)
      for text, variants in [("ab", matrix.EDGES), ("", "hostile")]),
    Case("rmod.table.scalar('ab')", lambda df: df.rmod("ab"), lambda p, t: p.op("rmod.table.scalar", t, scalar(p, "ab")),
         "all", make=two_columns, variants="hostile empty"),
    *(matrix.fixed(f"rmod.table.scalar('ab') of {label}", frame, lambda df: df.rmod("ab"),
                   lambda p, t: p.op("rmod.table.scalar", t, scalar(p, "ab")))
      for label, frame in [("Int64 before int64", pd.DataFrame({"a": pd.array([1], dtype="Int64"), "b": [2]})),
                           ("no columns", pd.DataFrame(index=[0, 1]))]),
]

# Python's decimals and complex numbers against texts: Python's own operator on each value (its
# TypeError names the Decimal or the complex number, not a text or a list).
COMPLEX_NUMBERS = pd.Series([1 + 2j, 2.5, None, -1j], dtype=object, name="v")
CASES += [
    *(against(stem, ARITHMETIC[stem], partner, "decimal", reflected, variants="hostile one numbers")
      for stem in ["add", "sub", "mul"] for partner in ["texts", "string"] for reflected in (False, True)),
    *(matrix.fixed(f"{stem}.vector.vector of complex numbers against texts", COMPLEX_NUMBERS,
                   lambda s, op=ARITHMETIC[stem]: op(s, STRING_PARTNERS["texts"](len(s)).rename("v")),
                   lambda p, t, s, stem=stem: p.op(f"{stem}.vector.vector", t,
                                                    p.frame(STRING_PARTNERS["texts"](len(s)).rename("v"))))
      for stem in ["add", "sub", "mul"]),
]

# Columns in Arrow's storage (pd.ArrowDtype, "string[pyarrow]"): pandas' ArrowExtensionArray
# answers by Arrow's functions in pd.ArrowDtype (checked integer arithmetic, int64[pyarrow] of
# uint8 + 2, double[pyarrow] of a division, bool[pyarrow] of a comparison, NA beside None),
# refuses a remainder and the operand pairs without a function in its own words; NumPy's arrays
# and texts hand it their operators, pandas' masked numbers their NumPy values.
def in_arrow(row, variants=matrix.DEFAULT_VARIANTS):
    return dataclasses.replace(row, name=f"{row.name} in Arrow's storage", on=matrix.IN_ARROW, make=matrix.in_arrow,
                               variants=variants)


ARROW_SCALARS = [2, -1.5, 0, None, True, "ab", SPAN, STAMP, pd.NaT, np.float32(1.5)]
CASES += [
    *(in_arrow(with_scalar(stem, op, value, "all")) for stem, op in {**ARITHMETIC, **LOGIC}.items()
      for value in ARROW_SCALARS),
    *(in_arrow(with_scalar(stem, op, value, "all", suffix=" edges"), matrix.EDGES) for stem, op in ARITHMETIC.items()
      for value in [2, None]),
    *(in_arrow(reflected(stem, op, value, "all")) for stem, op in ARITHMETIC.items() if stem != "add"
      for value in [2, -1.5, STAMP]),
    *(in_arrow(with_scalar(stem, op, value, "all"), matrix.EDGES) for stem, op in COMPARISONS.items()
      for value in [2, "a", None, True, STAMP, SPAN]),
    *(in_arrow(vectors(stem, op, "all")) for stem, op in {**ARITHMETIC, **COMPARISONS, **LOGIC}.items()),
    *(in_arrow(row) for stem in ["add", "truediv", "eq", "lt"] for row in tables(stem, {**ARITHMETIC, **COMPARISONS}[stem], "all")),
    *(in_arrow(against(stem, {**ARITHMETIC, **COMPARISONS, **LOGIC}[stem], partner, "all", reflected))
      for stem in ["add", "sub", "truediv", "floordiv", "eq", "lt", "and"]
      for partner in ["int64", "float64", "bool", "Int64", "boolean", "datetime", "timedelta", "texts", "string"]
      for reflected in (False, True)),
    # pyarrow's round of numbers (half to even, an integer rounded past its type refused); a
    # table's columns of other kinds as they are.
    *(in_arrow(Case(f"round({n})", lambda s, n=n: s.round(n), lambda p, t, n=n: p.op("round", t, p.i64(n))),
               matrix.EDGES) for n in [1, 0, -1, -2, -20]),
    in_arrow(Case("round(-1) of a table", lambda s: s.to_frame().round(-1), lambda p, t: p.op("round", t, p.i64(-1)))),
    # pandas' masked booleans meet times and durations by NumPy's truths of them (NaT true).
    *(dataclasses.replace(in_arrow(against(stem, LOGIC[stem], "boolean", reflected=True, suffix=" times"), matrix.EDGES),
                          on="datetime_ns timedelta") for stem in LOGIC),
    # NumPy's objects on the left hand the operator to the ArrowExtensionArray at every length,
    # an empty column too: its answer is of pd.ArrowDtype.
    *(in_arrow(against(stem, {**ARITHMETIC, **COMPARISONS, **LOGIC}[stem], partner, "all", True), matrix.EDGES)
      for stem in ["add", "sub", "eq", "lt", "and", "xor"] for partner in OBJECT_PARTNERS),
    *(in_arrow(Case(f"{stem}.vector.vector against {partner} one row on", lambda s, op=op, partner=partner: op(s, moved(s, partner)),
                    lambda p, t, s, stem=stem, partner=partner: p.op(f"{stem}.vector.vector", t, p.frame(moved(s, partner)))))
      for stem, op in [("add", operator.add), ("lt", operator.lt)] for partner in ("bool", "int64")),
    # (Arrow has no ~ of floats, times or texts nor abs of booleans or texts: pandas' text is Arrow's own)
    *(in_arrow(Case(name, call, program, error=f"^({name} is not supported for dtype \\S+|overflow|"
                    "unary '-' not supported for dtype '\\S+'|__invert__ is not supported for string dtypes)$"),
               matrix.EDGES) for name, call, program in [
        ("negate", lambda s: -s, lambda p, t: p.op("negate", t)),
        ("invert", lambda s: ~s, lambda p, t: p.op("invert", t)),
        ("abs", lambda s: s.abs(), lambda p, t: p.op("unary_op", t, p.string("abs")))]),
]

# pandas' masked numbers and booleans and its categoricals on the left compare by their own
# rules in their own dtypes (boolean, NumPy's bool), also beside an empty column of texts in
# Arrow's storage; "string[pyarrow]" texts answer in bool[pyarrow] beside any other array, one
# column of a frame at a time.
CATEGORY_PARTNERS = {
    "category": lambda n: pd.Series(pd.Categorical([["x", "1", None][i % 3] for i in range(n)])),
    "integer categories": lambda n: pd.Series(pd.Categorical([[1, 2, None][i % 3] for i in range(n)], categories=[1, 2])),
    "ordered categories": lambda n: pd.Series(pd.Categorical([["x", "1", None][i % 3] for i in range(n)], ordered=True)),
}
MIXED_FRAME = pd.DataFrame({"a": pd.array([1, None, 3], dtype="Int64"), "b": pd.array(["x", "1", None], dtype="string[pyarrow]"),
                            "c": [1.5, 2.0, 3.0], "d": pd.array([True, None, False], dtype="boolean"),
                            "e": pd.array(["x", "y", "x"], dtype=pd.ArrowDtype(pa.string()))})
TEXTS_VECTOR = pd.Series(pd.array(["x", "1", "y"], dtype="string[pyarrow]"), name="v")
CASES += [
    *(in_arrow(against(stem, op, partner, "all", True, " edges"), "hostile empty") for stem, op in COMPARISONS.items()
      for partner in ["Int64", "boolean", "Float64", "Float32", "category"]),
    *(in_arrow(against(stem, COMPARISONS[stem], "category", "all"), "hostile empty") for stem in ["eq", "ne", "lt"]),
    # (the ArrowExtensionArray answers the other operators beside a categorical on either side,
    # which it boxes as Arrow's dictionary: Arrow decodes it but where it joins or repeats texts)
    *(in_arrow(against(stem, {**ARITHMETIC, **COMPARISONS, **LOGIC}[stem], partner, "all", reflected), "hostile empty")
      for partner in CATEGORY_PARTNERS for stem in ["add", "sub", "mul", "and", "xor", "eq", "lt"]
      for reflected in (False, True) if not (partner == "category" and stem in COMPARISONS)),
    *(matrix.fixed(f"{stem}.{shape} of masked numbers beside Arrow's texts", MIXED_FRAME, call, program)
      for stem, op in [("eq", operator.eq), ("ne", operator.ne)] for shape, call, program in [
          ("table.scalar", lambda df, op=op: op(df, "x"), lambda p, t, stem=stem: p.op(f"{stem}.table.scalar", t, p.scalar("x"))),
          ("table.table", lambda df, op=op: op(df, df), lambda p, t, stem=stem: p.op(f"{stem}.table.table", t, t)),
          ("table.vector", lambda df, stem=stem: getattr(df, stem)(TEXTS_VECTOR, axis=0),
           lambda p, t, stem=stem: p.op(f"{stem}.table.vector", t, p.frame(TEXTS_VECTOR)))]),
]

# NumPy's booleans on the left of and, or, xor beside texts in Arrow's storage meet the texts'
# truths (pandas casts them to NumPy's booleans, asking pd.NA for a missing one's); the texts on
# the left refuse the booleans.
LARGE_TEXTS = pd.Series(pd.array(["x", "", "y", "1"], dtype=pd.ArrowDtype(pa.large_string())), name="v")
BOOLEANS = pd.Series([True, False, False, True], name="v")
CASES += [
    *(in_arrow(against(stem, op, "bool", "all", reflected, " edges"), matrix.EDGES) for stem, op in LOGIC.items()
      for reflected in (False, True)),
    *(matrix.fixed(f"{stem}.vector.vector of booleans beside large texts in Arrow's storage", BOOLEANS,
                   lambda s, op=op: op(s, LARGE_TEXTS), lambda p, t, stem=stem: p.op(f"{stem}.vector.vector", t, p.frame(LARGE_TEXTS)))
      for stem, op in LOGIC.items()),
]

# pandas' masked numbers on the left hand their values to the ArrowExtensionArray and take an
# answer of numbers back as their own, which they refuse; an answer of texts or durations (a
# product) stands, missing where the masked array is.
CASES += [in_arrow(against("mul", operator.mul, partner, "all", True), "hostile empty missing one")
          for partner in ["Int64", "Float64", "boolean"]]

# "string[pyarrow]" beside a column in pd.ArrowDtype: its ArrowStringArray, a subclass of the
# ArrowExtensionArray, compares first; the ArrowExtensionArray's arithmetic meets it as Arrow's
# large_string (texts repeated in large_string[pyarrow], pd.ArrowDtype texts refused).
CASES += [in_arrow(against(stem, {**ARITHMETIC, **COMPARISONS, **LOGIC}[stem], "Arrow's texts", "all", reflected),
                   "hostile empty")
          for stem in ["add", "sub", "mul", "truediv", "eq", "lt", "and", "xor"] for reflected in (False, True)]

# ---- frames under the other operators: df > 0, df % 2, 1 - df, df.rsub(df["w"]) ----
REFLECTED = {"radd": lambda x, y: y + x, "rsub": lambda x, y: y - x, "rmul": lambda x, y: y * x,
             "rtruediv": lambda x, y: y / x, "rfloordiv": lambda x, y: y // x, "rmod": lambda x, y: y % x,
             "rpow": lambda x, y: y ** x}


def reflected_tables(stem, on):
    """table.scalar, table.vector and table.table of one reflected operator: the operand on the left."""
    method = getattr(pd.DataFrame, stem)
    return [
        Case(f"{stem}.table.scalar", lambda df: REFLECTED[stem](df, 2),
             lambda p, t: p.op(f"{stem}.table.scalar", t, p.scalar(2)), on, make=two_columns),
        Case(f"{stem}.table.vector", lambda df: method(df, df["w"], axis=0),
             lambda p, t, df: p.op(f"{stem}.table.vector", t, p.frame(df["w"])), on, make=two_columns),
        Case(f"{stem}.table.table", lambda df: method(df, shifted(df)),
             lambda p, t, df: p.op(f"{stem}.table.table", t, p.frame(shifted(df))), on, make=two_columns),
    ]


CASES += [
    *(row for stem in ["mul", "floordiv", "mod", "ne", "le", "gt", "ge"]
      for row in tables(stem, {**ARITHMETIC, **COMPARISONS}[stem], matrix.REPRESENTATIVE)),
    *(row for stem in REFLECTED for row in reflected_tables(stem, matrix.REPRESENTATIVE)),
    # (pandas' Series.rfloordiv of a Series skips its own rules of zero divisors and booleans, which
    # the operator it documents as the same, `other // series`, keeps: compared with that)
    *(Case(f"{stem}.vector.vector", lambda s, stem=stem: REFLECTED[stem](s, reversed_values(s)),
           lambda p, t, s, stem=stem: p.op(f"{stem}.vector.vector", t, p.frame(reversed_values(s))),
           matrix.REPRESENTATIVE) for stem in REFLECTED),
    # A reflected operator against a column of another kind: the other column's operator runs.
    *(Case(f"{stem}.vector.vector against {partner}", lambda s, stem=stem, partner=partner:
           REFLECTED[stem](s, TEXT_PARTNERS[partner](len(s)).set_axis(s.index).rename("v")),
           lambda p, t, s, stem=stem, partner=partner:
           p.op(f"{stem}.vector.vector", t, p.frame(TEXT_PARTNERS[partner](len(s)).set_axis(s.index).rename("v"))),
           NUMBERS_AND_TIMES) for stem in REFLECTED for partner in ["datetime", "timedelta", "Int64", "float64"]),
    # The same in Arrow's storage.
    *(dataclasses.replace(row, name=f"{row.name} in Arrow's storage", on=matrix.IN_ARROW, make=matrix.in_arrow)
      for stem in ["rfloordiv", "rmod", "rpow", "rmul"]
      for row in [Case(f"{stem}.vector.vector", lambda s, stem=stem: REFLECTED[stem](s, reversed_values(s)),
                       lambda p, t, s, stem=stem: p.op(f"{stem}.vector.vector", t, p.frame(reversed_values(s))))]),
    *(dataclasses.replace(row, name=f"{row.name} in Arrow's storage", on=matrix.IN_ARROW,
                          make=lambda s: two_columns(matrix.in_arrow(s)))
      for stem in ["rfloordiv", "rmod", "rpow"] for row in reflected_tables(stem, "all")[1:]),
    # Frames without rows or values of every family under a comparison and a reflected operator.
    *(dataclasses.replace(row, name=f"{row.name} edges", on="all -bigint", variants="empty missing one")
      for row in [*tables("gt", operator.gt, "all")[:1], *reflected_tables("rsub", "all")[:1]]),
]
# Quotients, remainders and powers by a negative number (int64's least // -1, a negative power
# of an integer).
CASES += [with_scalar(stem, ARITHMETIC[stem], value, f"int nullable {matrix.WIDTHS}", matrix.EDGES, " by a negative")
          for stem in ("floordiv", "mod", "pow") for value in (-1, -2)]
# and, or and xor with a scalar of every kind on every family: pandas' categoricals, times and
# durations refuse them naming their array, numbers and booleans a scalar of another kind; the
# same in Arrow's storage.
LOGIC_SCALARS = [2.5, "a", STAMP, SPAN]
CASES += [with_scalar(stem, op, value, "all", matrix.EDGES) for stem, op in LOGIC.items() for value in LOGIC_SCALARS]
CASES += [with_scalar(stem, op, value, "category datetime timedelta", "hostile empty", " of every family")
          for stem, op in LOGIC.items() for value in [True, 1, None]]
CASES += [dataclasses.replace(with_scalar(stem, op, value, matrix.IN_ARROW), name=f"{stem}.vector.scalar({label(value)}) in Arrow's storage",
                              make=matrix.in_arrow, variants="hostile empty")
          for stem, op in LOGIC.items() for value in [2.5, "a", 1]]
# Texts repeated past what Python can make: a count past the index-sized integers, a repeated
# text longer than they count (Python's OverflowError) or one it has no memory for (MemoryError);
# in Arrow's storage too (where pyarrow's own repetition by 2**62 ends pandas' process).
REPEATS = [2**64 - 1, 2**63, 2**62]
CASES += [with_scalar("mul", operator.mul, value, "text category", "hostile empty missing", " repeats")
          for value in REPEATS]
CASES += [dataclasses.replace(reflected("mul", operator.mul, value, "text"), name=f"rmul.vector.scalar({value!r}) repeats")
          for value in REPEATS]
CASES += [dataclasses.replace(with_scalar("mul", operator.mul, value, "str string string_pyarrow"),
                              name=f"mul.vector.scalar({value!r}) repeats in Arrow's storage", make=matrix.in_arrow,
                              variants="hostile missing") for value in REPEATS[:2]]
# Every case of nullable integers of another width on those between, and of zoned times on zones
# of odd offsets and rules.
CASES = matrix.widened(matrix.widened(CASES, matrix.MIDDLE_WIDTHS, "Int8"), matrix.ZONES, "tz_berlin")

KNOWN = matrix.marks({
    ROWS: [
        # pyarrow's ArrowCapacityError (no builtin class) of texts repeated past 2**31 bytes
        "mul.vector.scalar('ab') in Arrow's storage int64/hostile",
        # (and pyarrow's ArrowMemoryError of texts repeated past the memory, its malloc's size named)
        "mul.vector.vector against Arrow's texts in Arrow's storage int64/hostile",
        "mul.vector.vector of Arrow's texts against in Arrow's storage int64/hostile",
    ],
    FILES: [
    ],
    DATES: [
        # dateutil's UTC comes back as datetime.timezone's: pandas names the dtype by its file
        # (tzfile('/usr/share/zoneinfo/UTC')) in its refusals (the zone object of UTC is not kept).
        'ge.vector.scalar(Timestamp) tz_utc_dateutil/hostile',
        'gt.vector.scalar(Timestamp) tz_utc_dateutil/hostile',
        'le.vector.scalar(Timestamp) tz_utc_dateutil/hostile',
        'lt.table.scalar tz_utc_dateutil/hostile',
        'le.table.scalar tz_utc_dateutil/hostile',
        'gt.table.scalar tz_utc_dateutil/hostile',
        'ge.table.scalar tz_utc_dateutil/hostile',
        'gt.table.scalar edges tz_utc_dateutil/*',
        'lt.vector.scalar(2) edges tz_utc_dateutil/empty',
        'lt.vector.scalar(2) edges tz_utc_dateutil/hostile',
        'lt.vector.scalar(2) edges tz_utc_dateutil/missing',
        'lt.vector.scalar(2) edges tz_utc_dateutil/one',
        'lt.vector.scalar(Timestamp) tz_utc_dateutil/hostile',
        'lt.vector.vector against Int64 (kinds apart) tz_utc_dateutil/hostile',
        'lt.vector.vector against datetime (kinds apart) tz_utc_dateutil/hostile',
        'lt.vector.vector against float64 (kinds apart) tz_utc_dateutil/hostile',
        'lt.vector.vector against timedelta (kinds apart) tz_utc_dateutil/hostile',
        'lt.vector.vector of float64 against (kinds apart) tz_utc_dateutil/hostile',
    ],
})
# Refusals of the design: our error is clear where pandas answers.
REFUSED = matrix.marks({
    matrix.MIXED_VALUES: [
        *(f"{stem}.vector.scalar({label(value)}) {family}/*" for stem in LOGIC for value in LOGIC_SCALARS
          for family in ("mixed", "bigint")),
        "add.vector.scalar('ab') mixed/*",
        "between('a', 'c', left) bigint/*",
        "between('a', 'c', left) mixed/*",
        "floordiv.vector.scalar('ab') mixed/*",
        "mod.vector.scalar('ab') mixed/*",
        "mul.vector.scalar('ab') mixed/*",
        "pow.vector.scalar('ab') mixed/*",
        "sub.vector.scalar('ab') mixed/*",
        "truediv.vector.scalar('ab') mixed/*",
        'abs bigint/*',
        'abs mixed/*',
        'add.table.scalar mixed/*',
        'add.table.table mixed/*',
        'add.table.vector mixed/*',
        'add.vector.scalar(2) edges mixed/hostile',
        'add.vector.scalar(2) edges mixed/nones',
        'add.vector.vector bigint/*',
        'add.vector.vector mixed/*',
        'and.vector.scalar(True) bigint/*',
        'and.vector.scalar(True) mixed/*',
        'and.vector.vector mixed/*',
        'eq.table.scalar mixed/*',
        'eq.table.vector mixed/*',
        'eq.vector.vector bigint/*',
        'eq.vector.vector mixed/*',
        'floordiv.vector.vector mixed/*',
        'ge.vector.vector mixed/*',
        'gt.vector.vector mixed/*',
        'invert bigint/*',
        'invert mixed/*',
        'le.vector.vector mixed/*',
        'lt.table.scalar mixed/*',
        'lt.table.vector mixed/*',
        'lt.vector.scalar(2) edges bigint/hostile',
        'lt.vector.scalar(2) edges bigint/one',
        'lt.vector.scalar(2) edges mixed/hostile',
        'lt.vector.scalar(2) edges mixed/nones',
        'lt.vector.vector bigint/*',
        'lt.vector.vector mixed/*',
        'mod.vector.vector mixed/*',
        'mul.vector.vector mixed/*',
        'ne.vector.vector mixed/*',
        'negate bigint/*',
        'negate mixed/*',
        'or.vector.scalar(True) bigint/*',
        'or.vector.scalar(True) mixed/*',
        'or.vector.vector mixed/*',
        'pow.table.scalar mixed/*',
        'pow.table.table mixed/*',
        'pow.table.vector mixed/*',
        'pow.vector.vector mixed/*',
        'sub.table.scalar mixed/*',
        'sub.table.table mixed/*',
        'sub.table.vector mixed/*',
        'sub.vector.vector mixed/*',
        'truediv.table.scalar mixed/*',
        'truediv.table.table mixed/*',
        'truediv.table.vector mixed/*',
        'truediv.vector.vector bigint/*',
        'truediv.vector.vector mixed/*',
        'xor.vector.scalar(True) bigint/*',
        'xor.vector.scalar(True) mixed/*',
        'xor.vector.vector mixed/*',
        *(f'{stem}.table.{shape} mixed/*' for stem in ['mul', 'floordiv', 'mod', *REFLECTED]
          for shape in ['scalar', 'vector', 'table']),
        *(f'{stem}.table.{shape} mixed/*' for stem in ['ne', 'le', 'gt', 'ge'] for shape in ['scalar', 'vector']),
        *(f'{stem}.vector.vector mixed/*' for stem in REFLECTED),
    ],
})

# NumPy names the type of an unsigned array made of Python integers past 2^63 ULongLongDType (its
# 'Q' type), where one of the same dtype made otherwise is UInt64DType: pandas' refusal of such a
# masked column beside durations names whichever its values were made of.
ULONGLONG = matrix.ValueFault(
    "NumPy names the uint64 of Python integers past 2^63 by another type",
    lambda column: column.dtype == "UInt64" and bool((column.dropna().to_numpy("uint64") >= 2**63).any()))
# pandas' masked arrays and NumPy's booleans beside booleans or texts in Arrow's storage that hold
# a missing value ask pd.NA for its truth ("boolean value of NA is ambiguous").
NA_TRUTH = matrix.ValueFault("pandas asks pd.NA for its truth beside Arrow's missing values",
                             lambda column: bool(column.isna().any()))
# pandas' masked integers hand Arrow the values under their mask, which may overflow, and refuse
# Arrow's answer where none does.
MASKED_VALUES = matrix.ValueFault("pandas hands Arrow the values under a masked array's missing ones",
                                  lambda column: bool(column.isna().any()) or len(column) > 0)
# pandas makes its ArrowStringArray of the answer beside durations in pd.ArrowDtype and refuses
# the texts it holds then ("requires a PyArrow (chunked) array of large_string type").
TEXTS_BESIDE_DURATIONS = matrix.ValueFault("pandas builds the answer beside Arrow's durations as texts it refuses",
                                           lambda column: len(column) > 0)


def rounds_past_width(column):
    """Whether an integer of the column rounds to tens past its width's range."""
    import numpy as np

    info = np.iinfo(column.dtype.numpy_dtype if hasattr(column.dtype, "numpy_dtype") else column.dtype)
    return any(not info.min <= round(int(v), -1) <= info.max for v in column.dropna())


# NumPy rounds integers by float64 and casts the rounded float past the width's range back as the
# machine does: 32-bit unsigned values wrap one at a time, but turn 0 in vectorised loops (by the
# array's length).
ROUNDED_PAST_WIDTH = matrix.ValueFault("NumPy casts a rounded integer past its width as the loop's length decides",
                                       rounds_past_width)
# pyarrow repeats texts by counts whose bytes pass its buffers' sizes into a negative size, which
# pandas passes on in pyarrow's words (ArrowInvalid); we give Python's refusal.
PAST_BUFFERS = matrix.ValueFault("pandas refuses texts repeated past pyarrow's buffers in pyarrow's words",
                                 lambda column: bool((column.dropna().astype("float64").abs() >= 2**31).any()))
PANDAS_FAULTS = matrix.value_marks({
    TEXTS_BESIDE_DURATIONS: ["*.vector.vector against Arrow's texts in Arrow's storage timedelta/*",
                             "*.vector.vector of Arrow's texts against in Arrow's storage timedelta/*"],
    ROUNDED_PAST_WIDTH: ["round(-*) of other widths UInt32/*"],
    PAST_BUFFERS: ["mul.vector.scalar('ab') in Arrow's storage Int64/*"],
    ULONGLONG: ["*against timedelta (kinds apart, unsigned) UInt64/*"],
    NA_TRUTH: ["eq.vector.vector of Int64 against in Arrow's storage boolean/*",
               "eq.vector.vector of boolean against in Arrow's storage boolean/*",
               "lt.vector.vector of Int64 against in Arrow's storage boolean/*",
               "lt.vector.vector of boolean against in Arrow's storage boolean/*",
               *(f"{stem}.vector.vector of {partner} against edges in Arrow's storage boolean/*" for stem in COMPARISONS
                 for partner in ["Int64", "boolean", "Float64", "Float32"]),
               "and.vector.vector of bool against in Arrow's storage str/*",
               # (not times, which NumPy reads as integers)
               *(f"and.vector.vector of boolean against in Arrow's storage {family}/*"
                 for family in matrix.IN_ARROW.split() if family not in ("datetime_ns", "timedelta"))],
    MASKED_VALUES: ["add.vector.vector of Int64 against in Arrow's storage *",
                    "sub.vector.vector of Int64 against in Arrow's storage *"],
})

# pandas' masked arrays assert on durations handed to them: durations times, or modulo, pandas'
# nullable numbers answer as NumPy's numbers do.
PANDAS_LIMITS = {(f"{stem}.vector.vector against timedelta", family): "AssertionError"
                 for stem in ["rmul", "rmod"] for family in ["Int64/*", "boolean/*"]}


@pytest.mark.parametrize("case, column", matrix.table(CASES))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, KNOWN, REFUSED)


test_search = matrix.search_test(CASES, KNOWN, REFUSED, limits=PANDAS_LIMITS, faults=PANDAS_FAULTS)
