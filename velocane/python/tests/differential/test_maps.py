"""Series.map through a dictionary (a Series of its keys) against pandas on every dtype family:
keys from the column's own values, matched or not, with a missing key, of another dtype."""
import numpy as np
import pandas as pd
import pytest

from differential import matrix
from differential.matrix import ROWS, Case

FAMILY = ROWS


def first_values(s, n=3):
    """The column's first distinct values that are not missing, as Python's scalars."""
    return list(s[s.notna()].drop_duplicates().iloc[:n])


def as_dict(keys, values):
    """A dictionary's Series, as pandas makes one of a dict handed to map."""
    return pd.Series(dict(zip(keys, values)), dtype=None if keys else object)


def labelled(values):
    """A mapping Series of `values` (an array of three) labelled by the column's first values."""
    def mapping(s):
        keys = first_values(s)
        return pd.Series(values[:len(keys)], index=pd.Index(keys, dtype=object if not keys else None))
    return mapping


def as_floats(s):
    """The column's first numbers as float keys (other values as they are)."""
    keys = [float(v) if isinstance(v, (int, float)) and not isinstance(v, bool) else v for v in first_values(s)]
    return as_dict(keys, ["a", "b", "c"])


def mapped(name, mapping):
    """`s.map(d)` with d = mapping(column) a dictionary."""
    return Case(f"map({name})", lambda s: s.map(mapping(s)),
                lambda p, t, s: p.op("column_dict_map", t, p.frame(mapping(s)), attrs={"map_as_take": False}),
                variants="hostile missing empty random")


MAPPINGS = {
    "its first values to texts": lambda s: as_dict(first_values(s), ["a", "b", "c"]),
    "its first values to integers": lambda s: as_dict(first_values(s), [10, 20, 30]),
    "its first values to floats": lambda s: as_dict(first_values(s), [0.5, -1.5, 2.5]),
    "its first values to booleans": lambda s: as_dict(first_values(s), [True, False, True]),
    "its first values to their reversal": lambda s: as_dict(first_values(s), first_values(s)[::-1]),
    "its first value and NaN": lambda s: as_dict(first_values(s, 1) + [float("nan")], ["x", "m"]),
    "its first value and None": lambda s: as_dict(first_values(s, 1) + [None], ["x", "m"]),
    "its values as texts": lambda s: as_dict([str(v) for v in first_values(s)], ["a", "b", "c"]),
    "nothing": lambda s: as_dict([], []),
    "its first values as floats": as_floats,
    "its first values to Int64": labelled(pd.array([1, None, 3], dtype="Int64")),
    "its first values to the string dtype": labelled(pd.array(["p", None, "r"], dtype="string")),
    "its first values to categories": labelled(pd.Categorical(["p", "q", "p"])),
    "its first values to zoned times": labelled(pd.DatetimeIndex(["2020-03-29 01:30", None, "2021-01-01"],
                                                                 tz="Europe/Berlin")),
    "its first values to durations": labelled(pd.to_timedelta([1, None, -5], unit="s")),
}

def map_fixed(name, series, mapping):
    return matrix.fixed(f"map({name})", series, lambda s: s.map(mapping),
                        lambda p, t: p.op("column_dict_map", t, p.frame(mapping), attrs={"map_as_take": False}))


# Integers of both signs past int64's range meet exactly: 2**63 - 1 is not 2**63.
WIDE = [
    map_fixed("int64 keys) of uint64 past 2**63", pd.Series(np.array([7, 2 ** 63 - 1, 2 ** 63], dtype="uint64"), name="v"),
              pd.Series({7: 1, 2 ** 63 - 1: 2, -5: 3})),
    map_fixed("uint64 keys) of int64", pd.Series([5, -1, 2 ** 63 - 1], name="v"),
              pd.Series([1, 2, 3], index=pd.Index(np.array([5, 2 ** 63, 2 ** 63 - 1], dtype="uint64")))),
]

# The same on columns in Arrow's storage (pandas' ArrowExtensionArray maps them).
IN_ARROW = [Case(f"map({name}) in Arrow's storage", lambda s, m=mapping: s.map(m(s)),
                 lambda p, t, s, m=mapping: p.op("column_dict_map", t, p.frame(m(s)), attrs={"map_as_take": False}),
                 matrix.IN_ARROW, make=matrix.in_arrow, variants="hostile missing")
            for name, mapping in MAPPINGS.items() if name in ("its first values to texts", "its first value and NaN",
                                                              "its first values to their reversal")]

CASES = [mapped(name, mapping) for name, mapping in MAPPINGS.items()] + WIDE + IN_ARROW

KNOWN = matrix.marks({})
REFUSED = matrix.marks({})
# pandas fails by its own implementation where the map has a sound answer, which we keep: its
# index of the mapping's keys meets times of a coarse unit in nanoseconds.
PANDAS_LIMITS = matrix.marks({"Out of bounds nanosecond timestamp": ["map(*) datetime_*/*"]})
# pandas matches uint64 values against float keys through int64, which wraps those past 2**63:
# 2**63 - 1 finds the key 2.0**63, and 2**63 itself finds none.
WRAPPED_PAST_INT64 = matrix.ValueFault("pandas matches uint64 values past 2**63 against float keys wrapped",
                                       lambda column: column.dtype == "uint64" and bool((column >= 2 ** 63).any()))
PANDAS_FAULTS = matrix.value_marks({WRAPPED_PAST_INT64: ["map(its first values to floats) uint64/*",
                                                         "map(its first values as floats) uint64/*"]})


@pytest.mark.parametrize("case, column", matrix.table(CASES))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, KNOWN, REFUSED)


test_search = matrix.search_test(CASES, KNOWN, REFUSED, limits=PANDAS_LIMITS, faults=PANDAS_FAULTS)
