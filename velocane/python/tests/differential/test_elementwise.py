"""Element-wise arithmetic, comparisons, logic and unary operators against pandas, in every
shape: vector.scalar (and the reflected forms), vector.vector, table.scalar, table.vector and
table.table with both axes to align."""
import operator

import numpy as np
import pandas as pd
import pytest

from differential import matrix
from differential.matrix import DATES, FILES, REDUCTIONS, ROWS, STRINGS, Case, scalar, two_columns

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
REFLECTED_SCALARS = [(2, "numeric bool nullable timedelta"), (STAMP, "datetime_ns timedelta")]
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
                lambda p, t: p.op(f"{stem}.vector.scalar", t, scalar(p, value)), on, variants=variants)


def reflected(stem, op, value, on):
    return Case(f"r{stem}.vector.scalar({label(value)})", lambda s: op(value, s),
                lambda p, t: p.op(f"r{stem}.vector.scalar", t, scalar(p, value)), on)


def vectors(stem, op, on):
    return Case(f"{stem}.vector.vector", lambda s: op(s, reversed_values(s)),
                lambda p, t, s: p.op(f"{stem}.vector.vector", t, p.frame(reversed_values(s))), on)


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


TABLE_OPERATORS = ["add", "sub", "truediv", "pow", "eq", "lt"]

CASES = [
    *(with_scalar(stem, op, value, on) for stem, op in ARITHMETIC.items() for value, on in ARITHMETIC_SCALARS
      if value != 0 or stem in ("truediv", "floordiv", "mod", "pow")),
    *(reflected(stem, op, value, on) for stem, op in ARITHMETIC.items() if stem != "add"
      for value, on in REFLECTED_SCALARS),
    *(with_scalar(stem, op, value, on) for stem, op in COMPARISONS.items() for value, on in COMPARISON_SCALARS),
    # Empty and all-missing columns of every family.
    with_scalar("add", operator.add, 2, "all -bigint", matrix.EDGES, " edges"),
    with_scalar("lt", operator.lt, 2, "all", matrix.EDGES, " edges"),
    *(vectors(stem, op, "all -bigint" if stem == "pow" else "all") for stem, op in {**ARITHMETIC, **COMPARISONS}.items()),
    *(row for stem in TABLE_OPERATORS for row in tables(stem, {**ARITHMETIC, **COMPARISONS}[stem],
                                                       matrix.REPRESENTATIVE)),
    *(Case(f"{stem}.vector.scalar(True)", lambda s, op=op: op(s, True),
           lambda p, t, stem=stem: p.op(f"{stem}.vector.scalar", t, p.scalar(True)), "bool int nullable object")
      for stem, op in LOGIC.items()),
    *(vectors(stem, op, "bool int64 uint8 boolean Int64 mixed str") for stem, op in LOGIC.items()),
    Case("negate", lambda s: -s, lambda p, t: p.op("negate", t)),
    Case("invert", lambda s: ~s, lambda p, t: p.op("invert", t)),
    Case("abs", lambda s: s.abs(), lambda p, t: p.op("unary_op", t, p.string("abs"))),
    Case("isnull", lambda s: s.isnull(), lambda p, t: p.op("isnull", t), variants=matrix.EDGES),
    Case("round(1)", lambda s: s.round(1), lambda p, t: p.op("round", t, p.i64(1)), "numeric bool nullable"),
    Case("round(-2)", lambda s: s.round(-2), lambda p, t: p.op("round", t, p.i64(-2)), "numeric nullable"),
    Case("between(0, 2)", lambda s: s.between(0, 2),
         lambda p, t: p.op("between", t, p.scalar(0), p.scalar(2), p.string("both")), "numeric bool nullable"),
    Case("between('a', 'c', left)", lambda s: s.between("a", "c", inclusive="left"),
         lambda p, t: p.op("between", t, p.scalar("a"), p.scalar("c"), p.string("left")), "text object category"),
]

# Differences the matrix knows, each with the family task that mends it.
KNOWN = {}
# Refusals of the design: our error is clear where pandas answers.
REFUSED = {}


@pytest.mark.parametrize("case, column", matrix.table(CASES, KNOWN))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, REFUSED)


test_search = matrix.search_test(CASES, KNOWN, REFUSED)
