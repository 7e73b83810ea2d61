"""Sorts a pandas user writes first against pandas on every dtype family: a Series sorted by its
values, a frame's rows in a fresh index, and rows sorted by an index of the column's values
(set by `set_index`, as a user sets a column of dates or names as the index)."""
import dataclasses

import pandas as pd
import pytest

from differential import matrix
from differential.matrix import ROWS, Case

FAMILY = ROWS
TIME_FAMILY = ROWS


def na_position(na_last):
    return "last" if na_last else "first"


def series_sort(ascending, na_last, ignore_index=False):
    """`s.sort_values(...)` of the column as a Series."""
    return Case(f"Series.sort_values(ascending={ascending}, na_position={na_position(na_last)}"
                f"{', ignore_index=True' if ignore_index else ''})",
                lambda s: s.sort_values(ascending=ascending, na_position=na_position(na_last), kind="stable",
                                        ignore_index=ignore_index),
                lambda p, t: p.op("sort_values", t, p.names([]), p._tuple("i1", [p.i1(ascending)], "i1"),
                                  attrs={"ignore_index": ignore_index, "is_series": True, "na_pos": na_last,
                                         "stable": True}),
                variants=matrix.EDGES if ascending and na_last else matrix.DEFAULT_VARIANTS)


def frame_sort(ascending, na_last):
    """`df.sort_values("v", ..., ignore_index=True)` beside a key column."""
    return Case(f"sort_values(v, ascending={ascending}, na_position={na_position(na_last)}, ignore_index=True)",
                lambda df: df.sort_values("v", ascending=ascending, na_position=na_position(na_last), kind="stable",
                                          ignore_index=True),
                lambda p, t: p.op("sort_values", t, p.names(["v"]), p._tuple("i1", [p.i1(ascending)], "i1"),
                                  attrs={"ignore_index": True, "is_series": False, "na_pos": na_last, "stable": True}),
                make=matrix.frame_with_key)


def indexed_by_values(s):
    """A Series of row numbers whose index is the column's values (named "v")."""
    return pd.Series(range(len(s)), index=pd.Index(s, name="v"), name="n", dtype="int64")


def frame_indexed_by_values(s):
    """The frame of the key and the column, indexed by the column (set_index("v"))."""
    return matrix.frame_with_key(s).set_index("v")


def index_sort(ascending, na_last, ignore_index=False, series=True):
    """`sort_index(...)` of a Series or frame indexed by the column's values."""
    target = "Series" if series else "DataFrame"
    return Case(f"{target}.sort_index(ascending={ascending}, na_position={na_position(na_last)}"
                f"{', ignore_index=True' if ignore_index else ''}) by an index of the column",
                lambda x: x.sort_index(ascending=ascending, na_position=na_position(na_last), kind="stable",
                                       ignore_index=ignore_index),
                lambda p, t: p.op("sort_index", t, p.scalar_list(ascending),
                                  attrs={"ignore_index": ignore_index, "is_series": series, "na_pos": na_last,
                                         "stable": True}),
                make=indexed_by_values if series else frame_indexed_by_values,
                variants=matrix.EDGES if ascending and na_last and series else matrix.DEFAULT_VARIANTS)


def set_index_of_column(drop):
    return Case(f"set_index(v, drop={drop})", lambda df: df.set_index("v", drop=drop),
                lambda p, t: p.op("set_index", t, p._tuple("scalar", [p.scalar("v")], "!velocane.scalar"), t,
                                  p.names([]), attrs={"as_axis": False, "as_new": False, "drop": drop,
                                                      "to_append": False, "verify_integrity": False}),
                make=matrix.frame_with_key, variants=matrix.EDGES)


CASES = [
    *(series_sort(ascending, na_last) for ascending in [True, False] for na_last in [True, False]),
    series_sort(True, True, ignore_index=True), series_sort(False, False, ignore_index=True),
    *(frame_sort(ascending, na_last) for ascending, na_last in [(True, True), (False, False)]),
    *(index_sort(ascending, na_last) for ascending in [True, False] for na_last in [True, False]),
    index_sort(True, True, ignore_index=True), index_sort(False, False, series=False),
    set_index_of_column(True), set_index_of_column(False),
]
# The same on columns in Arrow's storage.
CASES += [dataclasses.replace(case, name=f"{case.name} in Arrow's storage", on=matrix.IN_ARROW,
                              make=lambda s, case=case: case.input(matrix.in_arrow(s)), variants="hostile missing empty")
          for case in list(CASES) if "ignore_index" not in case.name]

KNOWN = matrix.marks({})
# (Python's TypeError of the first two values it does not order: named in the order of pandas'
# default sort, not of its stable one)
REFUSED = matrix.marks({matrix.MIXED_VALUES: ['*sort_values(* mixed/hostile', '*sort_index(* mixed/hostile']})



def categories_in_code_order(column):
    """Whether the column is a categorical with a missing value whose codes are already in order
    (pandas' sort_index hands such an index back as it is, its missing values where they stand)."""
    if not isinstance(column.dtype, pd.CategoricalDtype) or not column.isna().any():
        return False
    codes = pd.Series(column.cat.codes)
    return codes.is_monotonic_increasing or codes.is_monotonic_decreasing


PANDAS_FAULTS = matrix.value_marks({
    matrix.ValueFault("pandas' sort_index keeps a categorical index whose codes are in order, missing values "
                      "where they stand, whatever na_position", categories_in_code_order):
        ["*sort_index(*) by an index of the column category*/*", "*sort_index(*) by an index of the column ordered/*"]})


@pytest.mark.parametrize("case, column", matrix.table(CASES))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, KNOWN, REFUSED)


test_search = matrix.search_test(CASES, KNOWN, REFUSED, faults=PANDAS_FAULTS)
