"""Merges against pandas: every how on a key of each family, and keys of two families."""
import dataclasses

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from differential import columns as cols
from differential import matrix
from differential.matrix import DATES, FILES, REDUCTIONS, ROWS, STRINGS, Case
from frames import durations, zoned
from programs import optional_string

FAMILY = ROWS
TIME_FAMILY = ROWS
HOWS = ["inner", "left", "right", "outer"]
# The right key's family for the pairs of key dtypes.
PARTNERS = ["int64", "float64", "str", "category", "category_int", "datetime_us", "Int64", "bool"]
# The other key's family where an index meets a key column: every kind, times of another unit and zone.
INDEX_PARTNERS = PARTNERS + ["uint64", "float32", "string", "boolean", "Float64", "datetime_s", "tz_berlin", "timedelta",
                             "mixed"]


def sides(series, right=None):
    left = pd.DataFrame({"v": series, "a": range(len(series))})
    other = right if right is not None else series.iloc[::-1].iloc[: max(len(series) - 1, 1)]
    return left, pd.DataFrame({"v": other.to_numpy() if right is None else other, "b": range(len(other))})


def merge(how, partner=None):
    def make(series):
        return sides(series, None if partner is None else cols.column(f"{partner}/hostile"))

    def program(p, t, pair):
        return p.op("join", p.frame(pair[0]), p.frame(pair[1]), p.string(how), p.names(["v"]), p.names([]),
                    p.names([]), optional_string(p, "_x"), optional_string(p, "_y"),
                    attrs={"leftIndex": False, "rightIndex": False})

    name = f"merge(how={how})" + (f" with {partner} keys" if partner else "")
    return Case(name, lambda pair: pair[0].merge(pair[1], how=how, on="v"), program,
                "all" if partner is None else matrix.REPRESENTATIVE, make=make,
                variants=matrix.EDGES if partner is None and how == "outer" else matrix.DEFAULT_VARIANTS)


def against_index(how, partner=None, mirror=False, on=None, of=""):
    """A merge of the left frame's index against the right's key column "v" (`mirror`: the left's
    key column against the right's index): pandas matches the keys as it matches two columns, and
    the result's index is the other side's index taken at the matched rows."""
    def make(series):
        left, right = sides(series, None if partner is None else cols.column(f"{partner}/hostile"))
        left = left.set_index("v")
        return (right, left) if mirror else (left, right)

    def program(p, t, pair):
        return p.op("join", p.frame(pair[0]), p.frame(pair[1]), p.string(how), p.names([]),
                    p.names(["v"] if mirror else []), p.names([] if mirror else ["v"]), optional_string(p, "_x"),
                    optional_string(p, "_y"), attrs={"leftIndex": not mirror, "rightIndex": mirror})

    keys = dict(left_on="v", right_index=True) if mirror else dict(left_index=True, right_on="v")
    name = f"merge(how={how}, {'left_on, right_index' if mirror else 'left_index, right_on'})" + \
        (f" with {partner} keys" if partner else "") + of
    return Case(name, lambda pair: pair[0].merge(pair[1], how=how, **keys), program,
                on or ("all" if partner is None else matrix.REPRESENTATIVE), make=make,
                variants=matrix.EDGES if on else matrix.DEFAULT_VARIANTS)


def beside_unmatched(how, indexed=None):
    """The column as a data column of the right side, whose keys leave a row of each side
    without a partner: pandas fills the rows a side lacks with NaN among objects. `indexed`:
    the side ("left" or "right") whose index holds its keys."""
    def make(series):
        left = pd.DataFrame({"k": range(1, len(series) + 2)})
        right = pd.DataFrame({"k": range(len(series)), "v": series.to_numpy()}).astype({"v": series.dtype})
        return (left.set_index("k") if indexed == "left" else left, right.set_index("k") if indexed == "right" else right)

    keys = {None: dict(on="k"), "left": dict(left_index=True, right_on="k"),
            "right": dict(left_on="k", right_index=True)}[indexed]

    def program(p, t, pair):
        return p.op("join", p.frame(pair[0]), p.frame(pair[1]), p.string(how), p.names(["k"] if "on" in keys else []),
                    p.names(["k"] if "left_on" in keys else []), p.names(["k"] if "right_on" in keys else []),
                    optional_string(p, "_x"), optional_string(p, "_y"),
                    attrs={"leftIndex": indexed == "left", "rightIndex": indexed == "right"})
    name = f"merge(how={how}{'' if indexed is None else ', ' + ', '.join(keys)}) beside unmatched keys"
    return Case(name, lambda pair: pair[0].merge(pair[1], how=how, **keys), program, matrix.REPRESENTATIVE, make=make,
                variants="hostile empty missing")


def on_indexes(left, right, of, how):
    """A fixed pair merged on both indexes (pandas names the result's index by Index.join)."""
    def program(p, t, pair):
        return p.op("join", p.frame(pair[0]), p.frame(pair[1]), p.string(how), p.names([]), p.names([]),
                    p.names([]), optional_string(p, "_x"), optional_string(p, "_y"),
                    attrs={"leftIndex": True, "rightIndex": True})
    return matrix.fixed(f"merge(how={how}, left_index, right_index) of {of}", (left, right),
                        lambda pair: pair[0].merge(pair[1], how=how, left_index=True, right_index=True), program)


def named(values, name):
    return pd.DataFrame({name or "v": [0] * len(values)}, index=pd.Index(values, dtype="int64", name=name))


# Indexes of two names: unique and rising, unique in another order, one of them with repeats,
# equal, or one side without rows.
INDEX_NAMES = {f"{shape} indexes named {a} and {b}": (named(l, a), named(r, b).rename(columns=lambda c: c + "_r"))
               for shape, (l, r) in {"rising": ([1, 2, 4], [2, 4]), "unordered": ([4, 1, 2], [2, 4]),
                                     "repeating": ([1, 2, 4], [2, 4, 4]), "unordered repeating": ([4, 1, 2], [4, 2, 4]),
                                     "equal": ([1, 2], [1, 2]), "no right rows": ([1, 2], [])}.items()
               for a, b in [("a", "b"), ("a", None), (None, "b")]}


def keyed(left, right, of="given frames", **keys):
    def program(p, t, pair):
        on = keys.get("on")
        return p.op("join", p.frame(pair[0]), p.frame(pair[1]), p.string(keys.get("how", "inner")),
                    p.names([on] if on else []), p.names([keys["left_on"]] if "left_on" in keys else []),
                    p.names([keys["right_on"]] if "right_on" in keys else []), optional_string(p, "_x"),
                    optional_string(p, "_y"), attrs={"leftIndex": False, "rightIndex": False})
    arguments = {k: v for k, v in keys.items()}
    return matrix.fixed(f"merge({arguments}) of {of}".replace("{", "").replace("}", "").replace("'", ""),
                        (left, right), lambda pair: pair[0].merge(pair[1], **arguments), program)


def indexed(left, right, of, how, mirror=False):
    """A fixed pair merged with the left's key "k" as its index against the right's column "k"
    (`mirror`: the left's column against the right's index)."""
    left, right = (left, right.set_index("k")) if mirror else (left.set_index("k"), right)
    keys = dict(left_on="k", right_index=True) if mirror else dict(left_index=True, right_on="k")

    def program(p, t, pair):
        return p.op("join", p.frame(pair[0]), p.frame(pair[1]), p.string(how), p.names([]),
                    p.names(["k"] if mirror else []), p.names([] if mirror else ["k"]), optional_string(p, "_x"),
                    optional_string(p, "_y"), attrs={"leftIndex": not mirror, "rightIndex": mirror})
    return matrix.fixed(f"merge(how={how}, {', '.join(keys)}) of {of}", (left, right),
                        lambda pair: pair[0].merge(pair[1], how=how, **keys), program)


# A side without rows checks no kinds: a nullable key keeps its dtype beside any other.
EMPTY_TEXTS = pd.DataFrame({"k": pd.Series([], dtype="string"), "v": pd.Series([], dtype="int64")})
SOME_FLAGS = pd.DataFrame({"k": pd.array([True, None], dtype="boolean"), "v": [1, 2]})
# A boolean key beside a nullable one: the left dtype where every row has a left row, else the
# common nullable dtype.
FLAGS = {"every row matched": (pd.DataFrame({"k": pd.array([True, False], dtype="boolean"), "v": [1, 2]}),
                               pd.DataFrame({"k": [True, False], "w": [3, 4]})),
         "a right row unmatched": (pd.DataFrame({"k": [True], "v": [1]}),
                                   pd.DataFrame({"k": pd.array([True, False], dtype="boolean"), "w": [3, 4]}))}


def no_rows(dtype):
    return pd.DataFrame({"k": pd.Series([], dtype=dtype), "v": pd.Series([], dtype="int64")})


# Two sides without rows are checked as pandas checks them: a right merge shows the left key,
# integers against booleans are objects.
NO_ROWS = {f"no {left} rows against no {right} rows": (no_rows(left), no_rows(right).rename(columns={"v": "w"}))
           for left, right in [("bool", "boolean"), ("boolean", "bool"), ("bool", "Int64"), ("Int64", "boolean"),
                               ("int8", "Int64")]}
# A nullable boolean or text key beside keys pandas matches it with as objects: a right merge
# shows the right key in its own dtype where no row has a left row.
AS_OBJECTS = {
    "texts against the string dtype": (pd.DataFrame({"k": ["x", None], "v": [1, 2]}),
                                       pd.DataFrame({"k": pd.array(["a", None, "x"], dtype="string"), "w": [3, 4, 5]})),
    "unmatched texts against the string dtype": (pd.DataFrame({"k": ["x"], "v": [1]}),
                                                 pd.DataFrame({"k": pd.array(["a"], dtype="string"), "w": [3]})),
    "missing objects against the boolean dtype": (pd.DataFrame({"k": pd.Series([None, None], dtype=object), "v": [1, 2]}),
                                                  pd.DataFrame({"k": pd.array([True, None], dtype="boolean"), "w": [3, 4]})),
    "the boolean dtype against missing objects": (pd.DataFrame({"k": pd.array([True, None], dtype="boolean"), "v": [3, 4]}),
                                                  pd.DataFrame({"k": pd.Series([None], dtype=object), "w": [1]})),
}

# Numbers held as objects beside numbers of NumPy's or a nullable dtype: pandas turns both keys
# into objects, and each row shows its side's value (an int side's ints stay ints).
def objects(values):
    return pd.Series(values, dtype=object)


OBJECT_NUMBERS = {
    "object ints against int64": (objects([1, None, 3]), pd.Series([3, 4, 1])),
    "object floats against int64": (objects([3.0, np.nan]), pd.Series([3, 4, 1])),
    "object ints against Int64": (objects([1, 2, 3]), pd.array([3, 4, None], dtype="Int64")),
    "object ints against float64": (objects([1, None, 3]), pd.Series([3.0, 4.5])),
    "object floats against uint8": (objects([1.0, 3.5]), pd.Series([1, 7], dtype="uint8")),
    "object ints against booleans": (objects([1, None, 3]), pd.Series([True, False])),
}
# Complex numbers held as objects beside other values: keys equal as Python finds them equal (a
# complex number of no imaginary part equals its real part); an outer merge sorts them beside
# texts (beside numbers it is pandas' TypeError, whose pair of types is not yet the one named).
COMPLEX = {
    "complex numbers beside texts": (objects([1j, "a", 2j, None]), objects([2j, "a", 3])),
    "complex numbers beside numbers": (objects([1j, 1, 2.5]), objects([1 + 0j, 1j, "x"])),
}
# Missing keys that the sides mark differently: a row shows the marker of the side its key came
# from (the left where the row has a left row).
MARKED = {
    "texts of None against texts of NaN": (pd.Series(["x", None]), pd.Series(["a", np.nan, "x"])),
    "texts without missing ones against the string dtype": (pd.Series(["x", "b"]),
                                                            pd.array(["a", None, "x"], dtype="string")),
    "object ints of None against object ints of NaN": (objects([1, None]), objects([1, np.nan, 3])),
    "bytes of None against bytes of NaN": (pd.Series([b"x", None]), pd.Series([b"a", np.nan, b"x"])),
}


def key_frames_of(pairs):
    """Each pair of frames and the pair swapped."""
    return {of: frames for name, (left, right) in pairs.items()
            for of, frames in [(name, (left, right)), (f"{name} swapped", (right, left))]}


def key_frames(pairs):
    return {of: (pd.DataFrame({"k": left, "v": range(len(left))}), pd.DataFrame({"k": right, "w": range(len(right))}))
            for name, (left, right) in pairs.items()
            for of, (left, right) in [(name, (left, right)), (f"{name} swapped", (right, left))]}


# Keys of kinds Python does not compare: where both rise strictly, pandas' outer merge keeps the
# left rows, then the right ones; otherwise it sorts them as objects (numbers first).
# Outer merges whose sort of the keys meets kinds Python does not order: pandas names the first
# value of each kind it meets, the left keys' first, then the right's in the right's order.
STAMPS = [pd.Timestamp("2020-01-02"), pd.Timestamp("2019-12-31"), pd.NaT]
UNORDERED = {f"{left} against {right}": (pd.DataFrame({"k": keys, "v": range(len(keys))}),
                                         pd.DataFrame({"k": values, "w": range(len(values))}))
             for left, keys in {"times": STAMPS, "categorical times": pd.Categorical(STAMPS),
                                "a float and a time": [0.5, pd.Timestamp("2020-01-02")]}.items()
             for right, values in {"an int, then a float": [1, "a", 2.5, True, None],
                                   "a float, then an int": [2.5, 1, "a", None],
                                   "a boolean, then bytes": [True, b"x", 3], "bytes, then an int": [b"x", 3]}.items()}

APART = {
    "texts against a boolean": (pd.DataFrame({"k": ["a"], "v": [1]}),
                                pd.DataFrame({"k": pd.array([True], dtype="boolean"), "w": [1]})),
    "rising texts against rising booleans": (pd.DataFrame({"k": ["a", "b"], "v": [1, 2]}),
                                             pd.DataFrame({"k": [False, True], "w": [3, 4]})),
    "bytes against booleans": (pd.DataFrame({"k": [b"x"], "v": [1]}), pd.DataFrame({"k": [False, True], "w": [3, 4]})),
    "texts against falling booleans": (pd.DataFrame({"k": ["a"], "v": [1]}),
                                       pd.DataFrame({"k": pd.array([True, False], dtype="boolean"), "w": [3, 4]})),
    "falling texts against a boolean": (pd.DataFrame({"k": ["b", "a"], "v": [1, 2]}), pd.DataFrame({"k": [True], "w": [3]})),
}

def categories(values, of, ordered=False):
    return pd.Series(pd.Categorical(values, categories=of, ordered=ordered))


STAMPS = [pd.Timestamp("2020-01-02"), pd.Timestamp("2019-12-31")]
# A categorical key beside a key of another kind or other categories, which pandas coerces: a
# right categorical of integers shows floats where some row has no right row; a left one beside
# a nullable key shows the nullable dtype; a categorical rises in its categories' order.
CATEGORIES = {
    "integer categories against texts": (pd.Series(["a", "x", None]), categories([3, 1, 3, 2], [3, 1, 2])),
    "integer categories against floats": (pd.Series([3.0, 0.5, np.nan]), categories([3, 1], [3, 1, 2])),
    "integer categories against uint8": (pd.Series([3, 200, 1], dtype="uint8"), categories([3, 1, 2], [3, 1, 2])),
    "integer categories against Int64": (categories([3, 1, 2], [3, 1, 2]), pd.array([3, None, 9], dtype="Int64")),
    "float categories against Int64": (categories([0.5, 2.0], [0.5, 2.0]), pd.array([2, None], dtype="Int64")),
    "integer categories against Float64": (categories([3, 1], [3, 1, 2]), pd.array([3.0, 1.5], dtype="Float64")),
    "boolean categories against the boolean dtype": (categories([True], [True, False]),
                                                      pd.array([True, None], dtype="boolean")),
    # A left categorical of booleans with a missing value is taken as objects: every missing key
    # shows NaN, a right row's NA as well.
    "boolean categories with a missing one against the boolean dtype": (
        categories([True, None, False], [True, False]), pd.array([True, None, False], dtype="boolean")),
    "boolean categories with a missing one against booleans of the boolean dtype": (
        categories([True, None], [True, False]), pd.array([False, True], dtype="boolean")),
    "text categories against other text categories": (categories(["a", "c"], ["b", "a", "c"]),
                                                      categories(["hi", "lo"], ["lo", "mid", "hi"], True)),
    "texts against ordered categories": (pd.Series(["a", "b"]), categories(["hi", "lo"], ["lo", "mid", "hi"], True)),
    "rising texts against integer categories": (pd.Series(["a", "b"]), categories([1, 3], [3, 1, 2])),
    "boolean categories against time categories": (categories([True, False], [True, False]),
                                                   categories(STAMPS, STAMPS)),
    "time categories against integers": (categories(STAMPS[:1], STAMPS), pd.Series([1, 2])),
}

# Times of two units: durations meet as objects of Timedelta values; zoned times of two zones
# show the left key's dtype unless a right-only value is finer than its unit (then objects, each
# in its side's zone).
UNITS = {
    "durations of seconds against nanoseconds": (durations("s", [1, None, 3]), durations("ns", [3, 2.5, None])),
    "durations of milliseconds against microseconds": (durations("ms", [1, 2]), durations("us", [2, 1])),
    "zoned seconds against finer nanoseconds of another zone": (
        zoned("s", "UTC", ["2020-01-01 00:00:01", None]),
        zoned("ns", "Asia/Tokyo", ["2020-01-01 00:00:01", "2020-01-01 00:00:03.5", None])),
    "zoned seconds against whole nanoseconds of another zone": (
        zoned("s", "UTC", ["2020-01-01 00:00:01", None]),
        zoned("ns", "Asia/Tokyo", ["2020-01-01 00:00:01", "2020-01-01 00:00:03", None])),
}
# Keys that an index meets as two columns meet them: booleans against floats and texts, numbers
# held as objects against numbers.
INDEX_KEYS = {
    "booleans against floats": (pd.Series([True, False, True]), pd.Series([1.0, np.nan, 0.0, 2.5])),
    "booleans against texts": (pd.Series([True, False]), pd.Series(["a", None])),
    "object ints against int64": OBJECT_NUMBERS["object ints against int64"],
    "integer categories against texts": CATEGORIES["integer categories against texts"],
    "mixed values against floats held as objects": (objects(["x", 2.5, 0.0]), objects([0.0, 2.5])),
    # A nullable key takes the other side's values in its own kind where it can: booleans as 0
    # and 1 of nullable numbers, 0 and 1 as booleans of the boolean dtype.
    "Int64 against booleans": (pd.Series(pd.array([7, None], dtype="Int64")), pd.Series([True, False])),
    "Float32 against booleans": (pd.Series(pd.array([1.5, None], dtype="Float32")),
                                 pd.Series(pd.array([True, None], dtype="boolean"))),
    "nullable booleans against 0 and 1": (pd.Series(pd.array([True, None], dtype="boolean")), pd.Series([0, 1])),
    "nullable booleans against 0.0 and 1.0": (pd.Series(pd.array([True, None], dtype="boolean")),
                                              pd.Series([0.0, 1.0])),
}
def levels(left, right, of, how, mirror=False):
    """A fixed pair merged on two keys "k" and "q": the left's index levels against the right's
    columns (`mirror`: the left's columns against the right's levels)."""
    left, right = (left, right.set_index(["k", "q"])) if mirror else (left.set_index(["k", "q"]), right)
    keys = dict(left_on=["k", "q"], right_index=True) if mirror else dict(left_index=True, right_on=["k", "q"])

    def program(p, t, pair):
        return p.op("join", p.frame(pair[0]), p.frame(pair[1]), p.string(how), p.names([]),
                    p.names(["k", "q"] if mirror else []), p.names([] if mirror else ["k", "q"]),
                    optional_string(p, "_x"), optional_string(p, "_y"),
                    attrs={"leftIndex": not mirror, "rightIndex": mirror})
    return matrix.fixed(f"merge(how={how}, {', '.join(keys)}) on two levels of {of}", (left, right),
                        lambda pair: pair[0].merge(pair[1], how=how, **keys), program)


# Index levels against key columns: each key shown as one key is, a row without a row of the
# keyed side labelled with that side's last label (pandas fills no label against levels).
LEVELS = {
    "int8 against int64": (pd.DataFrame({"k": np.array([1, 2, 9], dtype="int8"), "q": ["a", "b", "c"], "v": [0, 1, 2]}),
                           pd.DataFrame({"k": [2, 1, 5, 1], "q": ["b", "a", "z", "q"], "w": [10, 20, 30, 40]})),
    "int8 against floats": (pd.DataFrame({"k": np.array([1, 2, 9], dtype="int8"), "q": ["a", "b", "c"], "v": [0, 1, 2]}),
                            pd.DataFrame({"k": [2.0, 1.0, 5.5, np.nan], "q": ["b", "a", "z", "q"], "w": [1, 2, 3, 4]})),
    "int8 against booleans": (pd.DataFrame({"k": np.array([1, 0, 9], dtype="int8"), "q": ["a", "b", "c"], "v": [0, 1, 2]}),
                              pd.DataFrame({"k": [True, False, True, True], "q": ["a", "b", "z", "q"], "w": [1, 2, 3, 4]})),
}
# A side without rows beside keys of another kind: pandas coerces neither key, and a merge that
# keeps the keyed side's rows keeps its index.
AGAINST_NO_ROWS = {
    "no int8 rows against zoned times": (pd.Series([], dtype="int8"),
                                         zoned("ns", "Europe/Berlin", ["2020-01-01 00:00:01", None])),
    "no int8 rows against the boolean dtype": (pd.Series([], dtype="int8"), pd.array([True, None], dtype="boolean")),
    "no int8 rows against the string dtype": (pd.Series([], dtype="int8"), pd.array(["a", None], dtype="string")),
    "no float32 rows against booleans": (pd.Series([], dtype="float32"), pd.Series([True, False])),
    "no booleans against seconds": (pd.Series([], dtype="bool"), pd.Series(pd.to_datetime(["2020-01-02", None]),
                                                                          dtype="datetime64[s]")),
    # (an outer merge sorts the keys as pandas factorizes them beside the other dtype: as objects)
    "no int8 rows against categories": (pd.Series([], dtype="int8"), categories(["a", "c", "b", None], ["c", "b", "a"])),
    "no int8 rows against mixed values": (pd.Series([], dtype="int8"), objects([2.5, "a", 1, None, True])),
    "no zoned rows against naive times": (zoned("ns", "UTC", []),
                                          pd.Series(pd.to_datetime(["2020-01-02", None, "2020-01-01"]))),
    "no int8 rows against large uint64": (pd.Series([], dtype="int8"),
                                          pd.Series([2**63, 2**63 - 1, 1], dtype="uint64")),
}
# Categorical keys of two names: an outer merge orders the rows by category code (the left key's
# where the row has a left row, else the right's), a missing key first.
NAMED_CATEGORIES = {
    f"{'ordered ' if ordered else ''}categories {'/'.join(of)} of two names": (
        pd.DataFrame({"a": categories(["a", None, "c"], of, ordered), "v": [1, 2, 3]}),
        pd.DataFrame({"b": categories(["b", "a", None], of, ordered), "w": [4, 5, 6]}))
    for of in (["b", "a", "c"], ["c", "b", "a"]) for ordered in (False, True)}

# Texts of two dtypes (pandas' string dtype in Python's or Arrow's storage, pd.ArrowDtype,
# objects): pandas matches them as objects (NA for the missing keys of the first three), but
# beside a side without rows, and a right merge without a left row shows the right key.
TEXT_DTYPES = {"Python's string dtype": "string[python]", "Arrow's string dtype": "string[pyarrow]",
               "pd.ArrowDtype": pd.ArrowDtype(pa.string()), "objects": object}
STORAGES = {f"texts of {a} against {b}{what}": (
    pd.DataFrame({"k": pd.Series(left, dtype=TEXT_DTYPES[a]), "v": range(len(left))}),
    pd.DataFrame({"k": pd.Series(right, dtype=TEXT_DTYPES[b]), "w": range(len(right))}))
    for a, b in [("Python's string dtype", "Arrow's string dtype"), ("Arrow's string dtype", "Python's string dtype"),
                 ("pd.ArrowDtype", "objects"), ("objects", "pd.ArrowDtype"), ("pd.ArrowDtype", "Python's string dtype"),
                 ("Arrow's string dtype", "pd.ArrowDtype")]
    for what, left, right in [("", ["é", None, "a", "ß"], ["a", None, "é", "x"]), (" of no match", ["é", None], ["x"]),
                              (" without rows", ["é", None], [])]}

# Nullable integer keys of two widths or signs whose values the other dtype cannot hold.
WIDTHS_APART = {f"{a} keys against {b}": (pd.DataFrame({"k": pd.array(left, dtype=a), "v": range(len(left))}),
                                          pd.DataFrame({"k": pd.array(right, dtype=b), "w": range(len(right))}))
                for a, left, b, right in [("Int16", [1, None, -3, 2], "UInt32", [0, None, 4000000000, 2]),
                                          ("UInt32", [0, None, 4000000000, 2], "Int16", [1, None, -3, 2]),
                                          ("Int8", [1, None, -128], "UInt8", [1, None, 255]),
                                          ("Int64", [2, None, 1, 0], "UInt64", [2**64 - 1, None, 2])]}

def in_arrow(case, pair=None):
    """The case with the left side's column "v" (a key column or an index) in Arrow's storage, and
    the right side's as its partner holds it; `pair`: the sides made of the stored column instead."""
    def make(series):
        stored = matrix.in_arrow(series)
        return pair(stored) if pair is not None else case.make(stored)

    of = " beside the same dtype" if pair is not None else ""
    return dataclasses.replace(case, name=f"{case.name} in Arrow's storage{of}", on=matrix.IN_ARROW, make=make,
                               variants="hostile missing")


def stored_sides(stored, indexed=False, mirror=False):
    """The sides of `sides` in the column's own dtype (`indexed`: the left's key as its index,
    `mirror`: then swapped)."""
    left, right = sides(stored, stored.iloc[::-1].iloc[: max(len(stored) - 1, 1)].reset_index(drop=True))
    if not indexed:
        return left, right
    left = left.set_index("v")
    return (right, left) if mirror else (left, right)


# Keys of pd.ArrowDtype: pandas' kind checks ask NumPy's questions of them. Against another dtype
# Arrow's booleans, times and durations are no numbers and need no NumPy conversion: pandas refuses
# NumPy's times beside them, turns both keys into objects beside other kinds (NA for a missing
# value), and names pd.ArrowDtype in its refusals; its texts infer as texts whatever they hold.
IN_ARROW = [
    *(in_arrow(merge(how)) for how in HOWS),
    *(in_arrow(merge("inner", partner)) for partner in PARTNERS),
    *(in_arrow(merge("outer", partner)) for partner in PARTNERS[:3]),
    # (pandas coerces the key column, not the index level, beside an index)
    *(in_arrow(against_index(how, partner, mirror)) for how in ["inner", "left"] for partner in ["int64", "str", "bool"]
      for mirror in (False, True)),
    # (where a row lacks the key column's row, pandas shows the key in the common dtype of the
    # key column and the level: pd.ArrowDtype of the NumPy one beside NumPy's dtypes, objects
    # beside a nullable dtype, the other string storage or a categorical of texts)
    *(in_arrow(against_index(how, partner, mirror)) for how in ["inner", "left", "right"]
      for partner in ["int64", "float64", "Int64", "Float64", "str", "string", "category", "bool"]
      for mirror in (False, True) if how == "right" or partner not in ("int64", "str", "bool")),
    *(in_arrow(merge(how), stored_sides) for how in HOWS),
    *(in_arrow(against_index(how, mirror=mirror), lambda s, mirror=mirror: stored_sides(s, True, mirror))
      for how in HOWS for mirror in (False, True)),
]

CASES = [
    *IN_ARROW,
    *(keyed(*frames, of, on="k", how="outer") for of, frames in WIDTHS_APART.items()),
    *(keyed(*frames, of, on="k", how=how) for of, frames in key_frames(UNITS).items() for how in HOWS),
    *(keyed(*frames, of, on="k", how=how) for of, frames in STORAGES.items() for how in HOWS),
    *(keyed(*frames, of, left_on="a", right_on="b", how=how) for of, frames in NAMED_CATEGORIES.items()
      for how in HOWS),
    *(keyed(*frames, of, on="k", how=how) for of, frames in key_frames(CATEGORIES).items() for how in HOWS),
    *(keyed(*frames, of, on="k", how="outer") for of, frames in APART.items()),
    *(keyed(*frames, of, on="k", how="outer") for of, frames in UNORDERED.items()),
    *(indexed(*frames, of, "outer", mirror) for of, frames in UNORDERED.items() for mirror in [False, True]),
    *(keyed(*frames, of, on="k", how=how) for of, frames in FLAGS.items() for how in ["right", "outer"]),
    *(keyed(*frames, of, on="k", how=how) for of, frames in {**NO_ROWS, **AS_OBJECTS}.items() for how in HOWS),
    *(keyed(*frames, of, on="k", how=how) for of, frames in key_frames({**OBJECT_NUMBERS, **MARKED, **COMPLEX}).items()
      for how in HOWS if how != "outer" or "complex numbers beside numbers" not in of),
    *(keyed(EMPTY_TEXTS, pd.DataFrame({"k": [1, 2], "w": [3, 4]}), "no texts", on="k", how=how) for how in ["inner", "left"]),
    *(keyed(SOME_FLAGS, pd.DataFrame({"k": pd.Series([], dtype=object), "w": pd.Series([], dtype="int64")}),
            "no objects", on="k", how=how) for how in ["inner", "left"]),
    *(keyed(pd.DataFrame({"k": [-0.0], "v": [2]}), pd.DataFrame({"k": [0.0], "w": [5]}), on="k", how=how)
      for how in HOWS),
    keyed(pd.DataFrame({"a": pd.Categorical(["x", "y"]), "v": [1, 2]}),
          pd.DataFrame({"b": pd.Categorical(["y", "z"]), "w": [3, 4]}), left_on="a", right_on="b"),
    keyed(pd.DataFrame({"k": pd.Series([None, None], dtype=object), "v": [1, 2]}),
          pd.DataFrame({"k": pd.Series([], dtype=object), "w": pd.Series([], dtype="int64")}), on="k", how="outer",
          suffixes=("_x", "_y")),*(merge(how) for how in HOWS), *(merge("inner", partner) for partner in PARTNERS),
         *(merge("outer", partner) for partner in PARTNERS[:3]),
         # Nullable keys of other widths meet every kind as Int64 and Float64 keys do.
         *(merge("inner", partner) for partner in ["Int8", "UInt64", "Float32"]),
         # Zoned keys of another zone meet as instants; booleans beside uint64 keys past int64.
         *(merge(how, "tz_utc") for how in ["left", "right", "outer"]), merge("outer", "bool"),
         # An index against a key column matches as two columns do, in either direction.
         *(against_index(how, mirror=mirror) for how in HOWS for mirror in (False, True)),
         *(indexed(*frames, of, how, mirror) for of, frames in key_frames({**UNITS, **INDEX_KEYS, **AGAINST_NO_ROWS}).items()
           for how in HOWS for mirror in (False, True)),
         *(levels(*frames, of, how, mirror) for of, frames in key_frames_of(LEVELS).items() for how in HOWS
           for mirror in (False, True)),
         *(against_index(how, partner, mirror) for how in HOWS for partner in INDEX_PARTNERS
           for mirror in (False, True)),
         *(against_index("outer", partner, on=f"nullable {matrix.WIDTHS}", of=" of nullable keys")
           for partner in ["bool", "boolean"]),
         *(beside_unmatched(how, indexed) for how in ["left", "right", "outer"] for indexed in [None, "left", "right"]),
         *(on_indexes(*frames, of, how) for of, frames in INDEX_NAMES.items() for how in HOWS)]

# (pandas matches merge keys of pd.ArrowDtype floats by value: 0.0 and -0.0 alike)
CASES += [matrix.fixed(f"{merge(how).name} of signed zeros in {dtype}",
                       (pd.DataFrame({"v": matrix.signed_zeros(dtype), "a": range(7)}),
                        pd.DataFrame({"v": pd.Series([-0.0, 0.0, None, 2.5], dtype=dtype), "w": range(4)})),
                       merge(how).pandas, merge(how).program)
          for how in ["inner", "left", "outer"] for dtype in matrix.FLOAT_STORAGES]

KNOWN = matrix.marks({
    ROWS: [
        # A key of texts of pd.ArrowDtype on both sides, shown from the index where a row lacks
        # the keyed side's row, loses its storage.
        "merge(how=outer, *) in Arrow's storage beside the same dtype str/random",
        # A key of pd.ArrowDtype without rows against texts of objects (or of the string dtype's
        # Python storage) beside an index level keeps Arrow's storage on the texts (pandas: the
        # texts' own dtype).
        "merge(how=*, *) with str keys in Arrow's storage */random",
        "merge(how=*, *) with string keys in Arrow's storage */random",
        # A nullable key column with a missing value against an index level of pd.ArrowDtype of
        # the other sign: pandas turns the key column into objects (we keep its dtype).
        "merge(how=inner, left_on, right_index) with Int64 keys in Arrow's storage uint8/hostile",
        "merge(how=left, left_on, right_index) with Int64 keys in Arrow's storage uint8/hostile",
    ],
    FILES: [
        # Numbers or booleans held as objects beside a missing value, against a nullable key:
        # pandas matches an index with the boolean dtype as objects (we refuse the kinds), and
        # refuses the Int64 dtype beside booleans as objects (we match them).
        'merge(how=*, *) with boolean keys mixed/random',
        'merge(how=*) with Int64 keys mixed/random',
        'merge(how=*, *) with Int64 keys mixed/random',
    ],
})
REFUSED = matrix.marks({
    matrix.MIXED_VALUES: [
        # The right key is the object column of [NA, True, False] the left boolean key gives.
        'merge(how=*) boolean/hostile',
    ],
})
# pandas fails by its own implementation where the merge has a sound answer, which we keep:
# categorical keys of integers with missing values, an outer merge of texts holding both None and
# NaN, and microsecond keys before 1677 met with nanosecond ones.
PANDAS_LIMITS = matrix.marks({
    "Cannot convert float NaN to integer": ['merge* category_int/*', 'merge(how=*) with category_int keys */*'],
    "values should be unique if codes is not None": ['merge(how=outer)* str/*', 'merge(how=outer) with str keys */*',
                                                     "merge(how=outer) with str keys in Arrow's storage */*",
                                                     'merge(how=outer)* category/*',
                                                     'merge(how=outer)* ordered/*',
                                                     'merge(how=outer, *)* str/*', 'merge(how=outer, *)* category/*',
                                                     'merge(how=outer, *) with str keys */*',
                                                     'merge(how=outer, *)* ordered/*', 'merge(how=outer, *)* string/*'],
    "Out of bounds nanosecond timestamp": ['merge(how=inner) with datetime_us keys datetime_ns/*',
                                           'merge(how=*, *) with datetime_* keys datetime_ns/*'],
    # A nullable integer key filled from a float key that holds no integer.
    "cannot convert float infinity to integer": ['merge(how=right)* Int64/*', 'merge(how=outer)* Int64/*',
                                                 'merge(how=*, *) with Int64 keys float*/*',
                                                 'merge(how=outer, *) with *Float* keys Int64/*',
                                                 'merge(how=outer, *) with float* keys Int64/*'],
    "cannot safely cast non-equivalent": ['merge(how=*) Int64/*', 'merge(how=*) with float64 keys Int64/*',
                                          'merge(how=*) with Int64 keys */*', 'merge(how=*) with uint64 keys Int64/*'],
    # (an index against a key column meets these as two columns do)
    "Cannot cast array data from dtype('uint64') to dtype('int64')": ['merge(how=*, *) with int64 keys uint64/*',
                                                                      'merge(how=*, *) with uint64 keys int64/*'],
    # pandas builds the outer merge's key of booleans beside other values in its boolean dtype.
    "Need to pass bool-like values": ['merge(how=outer, *) with * keys boolean/*',
                                      'merge(how=outer, *) of Float32 against booleans swapped */*'],
    # pandas casts a key of pd.ArrowDtype to the other key's numbers by pyarrow's safe cast.
    "was truncated converting to": ["merge(how=*) in Arrow's storage Int64/*",
                                    "merge(how=*) with float64 keys in Arrow's storage */*"],
    "not in range": ["merge(how=*) with int64 keys in Arrow's storage */*"],
    "Could not convert 1 with type int": ["merge(how=*, *) with bool keys in Arrow's storage */*"],
    # pandas' right merge of Arrow times whose right keys repeat a left key fails building its
    # result's index; the answer is that of the same keys in NumPy's times.
    "Length mismatch: Expected axis has": ["merge(how=right) in Arrow's storage beside the same dtype datetime*/*"],
    "invalid literal for int() with base 10": ['merge(how=outer, *) with category keys Int64/*',
                                               'merge(how=outer, *) with mixed keys Int64/*'],
})

# Where a column of texts holds no missing value, pandas' factorize hashes them as C strings and
# takes texts equal up to a NUL ("a\x00b" and "a") for one key, which its outer merge then
# fails to sort ("values should be unique if codes is not None", a limit of pandas above for texts
# held as objects whatever their values).
# pandas factorizes a numeric left key beside a right categorical of numbers as floats, so that
# its outer merge orders the partner's uint64 keys 2**63 - 1 and 2**63 as ties (whatever the
# categories hold); we order them as integers.
PARTNER_PAST_FLOATS = matrix.ValueFault("pandas orders uint64 keys past 2**53 as floats", lambda column: True)
# pandas reads the missing value of an index level as the level's last (largest) value where
# it matches the level against a key column.
LEVEL_MISSING_AS_LAST = matrix.ValueFault("pandas reads a missing value of an index level as the level's last one",
                                          lambda column: True)
# pandas' outer merge of nullable integer keys of two widths or signs writes the right keys into
# the left key's dtype before it joins the two (wrapping the values it cannot hold: 4000000000
# as 10240 in Int16, 255 as -1 in Int8); we keep each key's own value.
WRAPPED_KEYS = matrix.ValueFault("pandas wraps the right keys into the left key's integer dtype", lambda column: True)
PANDAS_FAULTS = matrix.value_marks({matrix.NUL_TEXTS: ["merge(how=outer)* string/*"],
                                    WRAPPED_KEYS: ["merge(on: k, how: outer) of * keys against * *"],
                                    LEVEL_MISSING_AS_LAST: ["merge(how=right, left_on, right_index) on two levels of "
                                                            "int8 against floats *",
                                                            "merge(how=outer, left_on, right_index) on two levels of "
                                                            "int8 against floats *",
                                                            "merge(how=left, left_index, right_on) on two levels of "
                                                            "int8 against floats swapped *",
                                                            "merge(how=outer, left_index, right_on) on two levels of "
                                                            "int8 against floats swapped *"],
                                    PARTNER_PAST_FLOATS: ["merge(how=outer, left_on, right_index) with uint64 keys "
                                                          "category_*/*"]})


@pytest.mark.parametrize("case, column", matrix.table(CASES))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, KNOWN, REFUSED)


test_search = matrix.search_test(CASES, KNOWN, REFUSED, PANDAS_LIMITS, PANDAS_FAULTS)
