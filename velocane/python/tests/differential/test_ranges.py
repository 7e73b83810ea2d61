"""Series.between against pandas on every dtype family: bounds from the column's own values with
each `inclusive`, bounds of another kind, and dates written as texts (as a user filters a column
of times by two days); the ordered comparisons of objects with a text."""
import operator

import pandas as pd
import pytest

from differential import matrix
from differential.matrix import WINDOWS, Case, scalar

FAMILY = WINDOWS
TIME_FAMILY = WINDOWS


def present(s):
    """The column's values that are not missing, in order where they order (else as they come)."""
    values = list(s[s.notna()].drop_duplicates())
    try:
        return sorted(values)
    except TypeError:
        return values


def own_bounds(s):
    """The column's second-least and greatest present values (its least and greatest where it
    holds fewer than three), as Python's scalars."""
    values = present(s)
    if not values:
        return 0, 0
    return (values[1] if len(values) > 2 else values[0]), values[-1]


def between(name, bounds, inclusive="both", on="all"):
    def program(p, t, s):
        left, right = bounds(s)
        return p.op("between", t, scalar(p, left), scalar(p, right), p.string(inclusive))
    return Case(f"between({name}, inclusive={inclusive})",
                lambda s: s.between(*bounds(s), inclusive=inclusive), program, on, variants=matrix.EDGES)


DAYS = ("2020-01-01", "2021-06-30")
# (a scalar of the programs is a naive timestamp in nanoseconds: the column's own times of a
# zone, or past the nanoseconds' years, have none)
OWN = "all -zoned -datetime_us -datetime_ms -datetime_s"

CASES = [
    *(between("its own values", own_bounds, inclusive, OWN) for inclusive in ["both", "neither", "left", "right"]),
    between("two texts", lambda s: ("a", "z")),
    between("0 and 1.5", lambda s: (0, 1.5)),
    between("the days as Timestamps", lambda s: tuple(map(pd.Timestamp, DAYS)), on="datetime category_time timedelta"),
]

# Objects (texts, bytes, values of several kinds) ordered against a text: Python orders no bytes
# with a text.
CASES += [Case(f"{stem}.vector.scalar('a') of objects", lambda s, op=op: op(s, "a"),
               lambda p, t, stem=stem: p.op(f"{stem}.vector.scalar", t, p.scalar("a")), "str mixed",
               variants="hostile bytes empty missing")
          for stem, op in {"lt": operator.lt, "le": operator.le, "gt": operator.gt, "ge": operator.ge}.items()]

KNOWN = matrix.marks({})
REFUSED = matrix.marks({matrix.MIXED_VALUES: ["between(*) mixed/*", "between(*) bigint/*",
                                              "*.vector.scalar(*) of objects mixed/hostile"]})


@pytest.mark.parametrize("case, column", matrix.table(CASES))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, KNOWN, REFUSED)


test_search = matrix.search_test(CASES, KNOWN, REFUSED)
