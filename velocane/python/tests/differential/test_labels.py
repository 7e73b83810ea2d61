"""Index and label operations against pandas on frames whose labels are the hostile part:
duplicated, mixed int/str and non-unique labels and indexes, two levels, no rows, no columns."""
import datetime
import operator

import numpy as np
import pandas as pd
import pytest

from differential import columns as cols
from differential import matrix
from differential.matrix import DATES, FILES, REDUCTIONS, ROWS, STRINGS, WINDOWS, Case

FAMILY = ROWS
TIME_FAMILY = ROWS
FRAMES = "frames"


def first_label(df):
    return df.columns[0] if len(df.columns) else "a"


def labels(name, call, program, **options):
    return Case(name, call, program, FRAMES, **options)


def set_index(drop=True, append=False):
    return labels(f"set_index(first column, drop={drop}, append={append})",
                  lambda df: df.set_index(first_label(df), drop=drop, append=append),
                  lambda p, t, df: p.op("set_index", t, p._tuple("scalar", [p.scalar(first_label(df))],
                                                                "!velocane.scalar"),
                                        t, p.names([]), attrs={"as_axis": False, "as_new": False, "drop": drop,
                                                                "to_append": append, "verify_integrity": False}))


def as_frame_array(array):
    """to_numpy of a one-column table gives one dimension (a Series' array); a frame's has two."""
    return array.reshape(-1, 1) if getattr(array, "ndim", 2) == 1 else array


def to_csv(p, t, na_rep="", quoting=0):
    r, c = p._fresh("!vevo.string", "r"), p._fresh("!vevo.chain", "c")
    p.lines.append(f'{r}, {c} = "velocane.to_csv"({t}, {p.string(",")}, {p.string(na_rep)}, {p.chain}) '
                   f"<{{header = true, index = true, quoting_style = {quoting} : i32}}> : "
                   "(!velocane.table, !vevo.string, !vevo.string, !vevo.chain) -> (!vevo.string, !vevo.chain)")
    p.chain = c
    return r


# Indexes of other kinds for a frame's rows stacked under it.
OTHER_INDEXES = {"categories": pd.CategoricalIndex(["x", None]), "booleans": pd.Index([True, False]),
                 "Int64": pd.Index(pd.array([1, None], dtype="Int64")),
                 "string": pd.Index(pd.array(["x", None], dtype="string")), "no booleans": pd.Index([], dtype=bool)}


def concat_with_index(kind):
    def other(df):
        index = OTHER_INDEXES[kind]
        return df.iloc[:len(index)].set_axis(index[:len(df)])

    return labels(f"concat(df, df with {kind} index)", lambda df: pd.concat([df, other(df)]),
                  lambda p, t, df: p.op("concat", p._tuple("table", [t, p.frame(other(df))], "!velocane.table"),
                                        attrs={"ignore_index": False, "no_align": False}))


# ---- indexing and setting by label and position ----

def first_row(df):
    """The first row's label as a one-entry list (of the first level), or none without rows."""
    return list(df.index.get_level_values(0)[:1])


def last_row(df):
    return list(df.index.get_level_values(0)[-1:])


def alternate_rows(df):
    return pd.Series([i % 2 == 0 for i in range(len(df))], index=df.index, dtype=bool)


def loc_set_frame(name, rows, label, value=0):
    """df.loc[rows(df), label(df)] = value, rows a boolean mask or (a list) index labels."""
    def theirs(df):
        out = df.copy()
        out.loc[rows(df), label(df)] = value
        return out

    def ours(p, t, df):
        chosen = rows(df)
        indexer = chosen if isinstance(chosen, pd.Series) else pd.Series(chosen, dtype=df.index.dtype if len(chosen) else None)
        return p.op("loc_setter_with_scalar", t, p.frame(indexer), p.scalar(value), p.name(label(df)),
                    attrs={"from_non_indexed_arraylike": False, "is_series": False})

    return labels(f"loc[{name}] = {value!r}", theirs, ours)


def take_rows(name, positions):
    return labels(f"iloc[{name}]", lambda df: df.iloc[positions(df)],
                  lambda p, t, df: p.op("take_rows", t, p.frame(pd.DataFrame({"p": pd.Series(positions(df), dtype="int64")})),
                                        attrs={"check_boundary": True, "check_negative": True, "ignore_index": False,
                                               "is_scalar": False}), error=r"^indices are out-of-bounds$")


def first_cell(p, t):
    column = p.op("take_cols", t, p.scalar_list([0]),
                  attrs={"check_boundary": True, "check_negative": True, "ignore_index": False})
    r = p._fresh("!velocane.scalar", "r")
    p.lines.append(f'{r} = "velocane.iloc_scalar"({column}, {p.i64(0)}) : (!velocane.table, i64) -> !velocane.scalar')
    return r


INDEXING = [
    take_rows("[-1, 0]", lambda df: [-1, 0] if len(df) else []),
    labels("iloc[1:]", lambda df: df.iloc[1:], lambda p, t: p.op("slice", t, p.i64(1), p.scalar(None), p.i64(1))),
    labels("iloc[-1:]", lambda df: df.iloc[-1:], lambda p, t: p.op("slice", t, p.i64(-1), p.scalar(None), p.i64(1))),
    labels("df[alternate rows]", lambda df: df[alternate_rows(df)],
           lambda p, t, df: p.op("filter", t, p.frame(alternate_rows(df)), attrs={"no_align": False})),
    labels("iloc[:, 0].iloc[0]", lambda df: df.iloc[:, 0].iloc[0], lambda p, t: first_cell(p, t), kind="!velocane.scalar",
           error=r"^indices are out-of-bounds$|^single positional indexer is out-of-bounds$"),
    labels("df[[first, first]]", lambda df: df[[first_label(df)] * 2],
           lambda p, t, df: p.op("project", t, p.name_list([first_label(df)] * 2))),
    labels("df[['zz']]", lambda df: df[["zz"]], lambda p, t: p.op("project", t, p.name_list(["zz"]))),
    labels("iloc[:, [-1]]", lambda df: df.iloc[:, [-1]],
           lambda p, t: p.op("take_cols", t, p.scalar_list([-1]),
                             attrs={"check_boundary": True, "check_negative": True, "ignore_index": False}),
           error=r"^indices are out-of-bounds$"),
    loc_set_frame("first row, first", first_row, first_label),
    loc_set_frame("alternate rows, 'w'", alternate_rows, lambda df: "w"),
    loc_set_frame("alternate rows, first", alternate_rows, first_label, 1.5),
    loc_set_frame("last row, 'a'", last_row, lambda df: "a", 7),
    loc_set_frame("alternate rows, 'w'", alternate_rows, lambda df: "w", None),
    labels("df['w'] = df[first]", lambda df: df.assign(w=df[first_label(df)]) if len(df.columns) else df.assign(w=1),
           lambda p, t, df: p.op("setitem", t, p.name_list(["w"]),
                                 p.frame(df[first_label(df)] if len(df.columns) else pd.Series(1, index=df.index)),
                                 attrs={"ignore_index": False})),
    labels("df['w'] = 'x'", lambda df: df.assign(w="x"),
           lambda p, t: p.op("assign.scalar", t, p.name_list(["w"]), p.scalar_list(["x"]))),
]


# Labels of every kind in a header: pandas writes a missing column label as na_rep, an index
# level named None as nothing and one named NaN as "nan" (a number, unquoted).
LABEL_KINDS = pd.DataFrame([[1, 2, 3, 4, 5, 6]], columns=[np.nan, None, 1.5, True, -2, "a"])
HEADERS = {"": LABEL_KINDS, " under an index named NaN": LABEL_KINDS.rename_axis(np.nan),
           " under an index named 1.5": LABEL_KINDS.rename_axis(1.5),
           " under index levels named NaN and None": LABEL_KINDS.set_index([-2, "a"]).rename_axis([np.nan, None]),
           " under index levels named True and 0": LABEL_KINDS.set_index([-2, "a"]).rename_axis([True, 0])}


def headers(what, na_rep, quoting):
    return matrix.fixed(f"to_csv(na_rep={na_rep!r}, quoting={quoting}) of labels of every kind{what}", HEADERS[what],
                        lambda df: df.to_csv(na_rep=na_rep, quoting=quoting),
                        lambda p, t: to_csv(p, t, na_rep, quoting), kind="!vevo.string")


def aligned(name, op, pair):
    return matrix.fixed(f"{name} of {pair}", INDEX_PAIRS[pair], lambda frames: OPERATORS[op](*frames),
                        lambda p, t, frames: p.op(f"{op}.table.table", p.frame(frames[0]), p.frame(frames[1])))


def pair(first, second, columns=None):
    columns = columns or {"a": [1, 2, 3]}
    return pd.DataFrame(columns, index=first), pd.DataFrame(columns, index=second)


# Indexes pandas takes for equal (Index.equals: it aligns nothing and keeps the first), and
# indexes that share no label, under columns of every nullable dtype.
CATEGORIES = pd.CategoricalIndex(["b", "a", "b"], categories=["b", "a", "c"])
NULLABLE = {"a": pd.array([1, None, 3], dtype="Int64"), "b": pd.array([1.5, None, 2], dtype="Float64"),
            "c": pd.array([2**64 - 1, None, 3], dtype="UInt64"), "d": pd.array([True, None, False], dtype="boolean"),
            "e": pd.array([0.5, None, 1], dtype="Float32"), "f": pd.array(["x", None, "z"], dtype="string")}
INDEX_PAIRS = {
    "a CategoricalIndex and its texts": pair(CATEGORIES, pd.Index(["b", "a", "b"])),
    "texts and a CategoricalIndex of them": pair(pd.Index(["b", "a", "b"]), CATEGORIES),
    "a CategoricalIndex and texts outside its categories": pair(CATEGORIES, pd.Index(["b", "d", "b"])),
    "a CategoricalIndex and its values in Int64": pair(pd.CategoricalIndex([1, 2, 1]),
                                                       pd.Index(pd.array([1, 2, 1], dtype="Int64"))),
    "a CategoricalIndex and its values under categories in another order":
        pair(CATEGORIES, pd.CategoricalIndex(["b", "a", "b"], categories=["c", "a", "b"])),
    "ordered categories in another order": pair(CATEGORIES.as_ordered(),
                                                pd.CategoricalIndex(["b", "a", "b"], categories=["c", "a", "b"],
                                                                    ordered=True)),
    "integers and equal floats": pair(pd.Index([1, 2, 1]), pd.Index([1.0, 2.0, 1.0])),
    "integers and equal booleans": pair(pd.Index([1, 0, 1]), pd.Index([True, False, True])),
    "uint8 and equal int16": pair(pd.Index([1, 1, 2], dtype="uint8"), pd.Index([1, 1, 2], dtype="int16")),
    "a range and equal floats": pair(pd.RangeIndex(3), pd.Index([0.0, 1.0, 2.0])),
    "empty indexes of numbers and texts": pair(pd.Index([], dtype="float64"), pd.Index([], dtype=object), {"a": []}),
    "numbers and texts under nullable columns": pair(pd.Index([1, 2, 3]), pd.Index(["1", "2", "3"]), NULLABLE),
}
OPERATORS = {"add": operator.add, "mul": operator.mul, "eq": operator.eq, "lt": operator.lt}

# Labels of every kind that select nothing: pandas prints them by Python's repr, in the Index or
# the NumPy array it makes of them (numbers beside floats as floats, booleans beside numbers as
# numbers; objects where the columns' labels repeat).
MISSING = {"5": [5], "1.5": [1.5], "7, 1.5": [7, 1.5], "True, 7": [True, 7], "None": [None], "nan, 1": [np.nan, 1],
           "'é'": ["é"], "1e16, 1e-05": [1e16, 1e-05]}
# Frames whose column labels carry a name, and whose labels clash with an index level's name.
NAMED_COLUMNS = {"'c'": pd.DataFrame({"a": [1]}).rename_axis(columns="c"),
                 "7": pd.DataFrame({"a": [1], "b": [2]}).rename_axis(columns=7)}
TIMES = pd.DataFrame([[1, 2]], columns=pd.DatetimeIndex(["2020-01-01", "2021-01-01 12:30"], name="t"))
CLASHES = {label: pd.DataFrame({label: [1]}, index=pd.Index([2], name=label)) for label in [1.5, True, 1e16, "é"]}


def stamps(p, times):
    """Labels that are times, as the program's scalars of them."""
    return [p.ext.Scalar.from_timestamp(time) for time in times]


def set_index_keys(p, t, keys):
    return p.op("set_index", t, p._tuple("scalar", [p.scalar(k) for k in keys], "!velocane.scalar"), t, p.names([]),
                attrs={"as_axis": False, "as_new": False, "drop": True, "to_append": False, "verify_integrity": False})


def reset_index(p, t):
    return p.op("reset_index", t, attrs={"allow_duplicates": False, "drop": False, "is_series": False})


LABEL_ERRORS = [
    *(labels(f"df[[{name}]]", lambda df, k=k: df[k], lambda p, t, k=k: p.op("project", t, p.name_list(k)))
      for name, k in MISSING.items()),
    labels("df[[first, 7, 1.5, 7]]", lambda df: df[[first_label(df), 7, 1.5, 7]],
           lambda p, t, df: p.op("project", t, p.name_list([first_label(df), 7, 1.5, 7]))),
    labels("df[1.5]", lambda df: df[1.5], lambda p, t: p.op("project", t, p.name_list(1.5))),
    *(labels(f"drop(columns=[first, {name}])", lambda df, k=k: df.drop(columns=[first_label(df), *k]),
             lambda p, t, df, k=k: p.op("drop_columns", t, p.name_list([first_label(df), *k]), attrs={"level": -1}))
      for name, k in [("7, 1.5", [7, 1.5]), ("None", [None])]),
    labels("set_index([1.5, 'zz', 1.5])", lambda df: df.set_index([1.5, "zz", 1.5]),
           lambda p, t: set_index_keys(p, t, [1.5, "zz", 1.5])),
    *(matrix.fixed(f"df[[7, 1.5]] of columns named {name}", frame, lambda df: df[[7, 1.5]],
                   lambda p, t: p.op("project", t, p.name_list([7, 1.5]))) for name, frame in NAMED_COLUMNS.items()),
    # A series' frame names no column labels, whatever the frame it came from named.
    *(matrix.fixed(f"df['a'].to_frame({label}) of columns named {name}", frame,
                   lambda df, label=label: df["a"].to_frame(*([label] if label else [])),
                   lambda p, t, label=label: p.op("to_frame", p.op("project", t, p.name_list("a")), p.name(label),
                                                  attrs={"to_rename": label is not None}))
      for name, frame in NAMED_COLUMNS.items() for label in [None, "q"]),
    # Times as labels: a DatetimeIndex of the missing ones.
    *(matrix.fixed(f"df[{name}] of columns labelled by times", TIMES, lambda df, k=k: df[k],
                   lambda p, t, k=k: p.op("project", t, p.name_list(stamps(p, k))))
      for name, k in [("[first]", [TIMES.columns[0]]), ("[midnight missing]", [pd.Timestamp("2022-01-01")]),
                      ("[noon missing]", [pd.Timestamp("2022-01-01 12:00")])]),
    matrix.fixed("drop(columns=[first]) of columns labelled by times", TIMES,
                 lambda df: df.drop(columns=[TIMES.columns[0]]),
                 lambda p, t: p.op("drop_columns", t, p.name_list(stamps(p, TIMES.columns[:1])), attrs={"level": -1})),
    *(matrix.fixed(f"reset_index() of column {label!r} beside a level of that name", frame,
                   lambda df: df.reset_index(), reset_index) for label, frame in CLASHES.items()),
    # A column whose first level is "index" makes the new level "level_0", as pandas' `"index" in df`.
    matrix.fixed("reset_index() twice under labels of two levels",
                 pd.DataFrame([[1, 2]], columns=pd.MultiIndex.from_tuples([("a", "x"), ("b", "y")])),
                 lambda df: df.reset_index().reset_index(), lambda p, t: reset_index(p, reset_index(p, t))),
]

def sort_index(ascending=True, na_first=False, ignore_index=False, on=FRAMES, make=None, of=""):
    """sort_index with pandas' options: ascending (one flag, or one per level), na_position and
    ignore_index."""
    options = {"ascending": ascending, "na_position": "first" if na_first else "last", "ignore_index": ignore_index}
    shown = ", ".join(f"{k}={v!r}" for k, v in options.items() if v != {"ascending": True, "na_position": "last",
                                                                          "ignore_index": False}[k])
    return Case(f"sort_index({shown}){of}", lambda df: df.sort_index(**options),
                lambda p, t: p.op("sort_index", t, p.scalar_list(ascending),
                                  attrs={"ignore_index": ignore_index, "is_series": False, "na_pos": not na_first,
                                         "stable": True}), on, make=make)


def indexed_by(series):
    """A frame whose row index is the column (its values as labels)."""
    return pd.DataFrame({"a": range(len(series))}, index=pd.Index(series))


def set_index_of(keys, drop=True, append=False, verify_integrity=False, on=FRAMES, make=None, of=""):
    """set_index of labels given (a function of the frame) with pandas' options."""
    return Case(f"set_index({keys.__doc__}, drop={drop}, append={append}, verify_integrity={verify_integrity}){of}",
                lambda df: df.set_index(keys(df), drop=drop, append=append, verify_integrity=verify_integrity),
                lambda p, t, df: p.op("set_index", t, p._tuple("scalar", [p.scalar(k) for k in keys(df)],
                                                               "!velocane.scalar"),
                                      t, p.names([]), attrs={"as_axis": False, "as_new": False, "drop": drop,
                                                             "to_append": append, "verify_integrity": verify_integrity}),
                on, make=make)


def first_labels(df):
    """[first]"""
    return [first_label(df)]


def first_two_labels(df):
    """[first, second]"""
    return list(df.columns[:2]) if len(df.columns) >= 2 else [first_label(df)]


def value_label(df):
    """['v']"""
    return ["v"]


def key_and_value(df):
    """['k', 'v']"""
    return ["k", "v"]


def reset_index_of(drop=False, allow_duplicates=False, series=False, on=FRAMES, make=None, of=""):
    if series:
        call = (lambda s: s.reset_index(drop=drop)) if not allow_duplicates else \
            (lambda s: s.reset_index(drop=drop, allow_duplicates=True))
    else:
        call = lambda df: df.reset_index(drop=drop, allow_duplicates=allow_duplicates)  # noqa: E731
    return Case(f"{'series ' if series else ''}reset_index(drop={drop}, allow_duplicates={allow_duplicates}){of}",
                call, lambda p, t: p.op("reset_index", t, attrs={"allow_duplicates": allow_duplicates, "drop": drop,
                                                                  "is_series": series}), on, make=make)


def series_indexed_by(series):
    """The column's values under a row index of its own reversal, named "i"."""
    return pd.Series(series.iloc[::-1].to_numpy(), index=pd.Index(series, name="i"), name=series.name,
                     dtype=series.dtype)


# Index levels of objects, which reset_index turns into columns of the dtype pandas infers.
OBJECT_LEVELS = {"floats": [-6.1e-05, 2.5], "integers": [1, 2], "integers and None": [1, None],
                 "floats and None": [1.5, None], "booleans": [True, False], "booleans and None": [True, None],
                 "texts and numbers": ["a", 1], "integers and floats": [1, 2.5],
                 "times and None": [pd.Timestamp("2020-01-01"), None],
                 "zoned times": [pd.Timestamp("2020-01-01", tz="Europe/Berlin"), pd.Timestamp("2020-06-01", tz="Europe/Berlin")],
                 "durations": [pd.Timedelta("1s"), pd.Timedelta("-2h")], "dates": [datetime.date(2020, 1, 1), None],
                 "None only": [None, None], "no values": [], "integers past 64 bits": [2**64, 1]}


def with_object_index(values, levels, second=lambda n: [f"x{i}" for i in range(n)]):
    """A frame under an index level of objects, and a second level of texts (`levels` 2)."""
    index = pd.Index(values, dtype=object, name="i")
    frame = pd.DataFrame({"a": range(len(values))}, index=index)
    return frame.set_index(pd.Index(second(len(values)), name="j"), append=True) if levels == 2 else frame


REPEATED_OF_THREE = pd.DataFrame([[1, 2.5, "x"], [3, np.nan, "y"], [4, 5.0, "z"]], columns=["a", "a", "b"])
# The options a user passes to the label operations, on frames of every kind of label and on an
# index of every dtype family.
OPTIONS = [
    *(sort_index(ascending, na_first, ignore_index) for ascending, na_first, ignore_index in
      [(False, False, False), (True, True, False), (False, True, False), (True, False, True)]),
    *(sort_index(ascending, na_first, on="all", make=indexed_by, of=" of an index of the column")
      for ascending, na_first in [(True, False), (False, False), (True, True), (False, True)]),
    *(matrix.fixed(f"sort_index(ascending={ascending}) of two index levels",
                   cols.LABELLED["two-index-levels"].iloc[::-1], sort_index(ascending).pandas, sort_index(ascending).program)
      for ascending in [[False, True], [True, False], [False], False]),
    set_index_of(first_labels, verify_integrity=True), set_index_of(first_two_labels),
    set_index_of(first_two_labels, drop=False, append=True),
    *(set_index_of(keys, verify_integrity=verify, on="all", make=matrix.frame_with_key, of=" of a frame of the column")
      for keys, verify in [(value_label, False), (value_label, True), (key_and_value, False), (key_and_value, True)]),
    # A label of two columns among several levels is the list of their labels: one per row.
    *(matrix.fixed(f"set_index({keys}) of three rows under a label of two columns", REPEATED_OF_THREE,
                   lambda df, keys=keys: df.set_index(keys), lambda p, t, keys=keys: set_index_keys(p, t, keys))
      for keys in (["a", "a"], ["a", "b"], ["a"])),
    reset_index_of(allow_duplicates=True),
    *(matrix.fixed(f"reset_index() of {levels} index level{'s' if levels == 2 else ''} of objects: {what}",
                   with_object_index(values, levels), lambda df: df.reset_index(), reset_index)
      for what, values in OBJECT_LEVELS.items() for levels in (1, 2)),
    # (a second level of consecutive integers, which pandas gives back as a RangeIndex)
    matrix.fixed("reset_index() of a level of objects beside a level of consecutive integers",
                 with_object_index([1, 2], 2, range), lambda df: df.reset_index(), reset_index),
    *(matrix.fixed(f"series reset_index() of an index of objects: {what}", with_object_index(values, 1)["a"],
                   lambda s: s.reset_index(), reset_index_of(series=True).program) for what, values in OBJECT_LEVELS.items()),
    *(reset_index_of(drop, on="all", make=series_indexed_by, series=True, of=" of a series indexed by the column")
      for drop in [False, True]),
    reset_index_of(on="all", make=lambda s: indexed_by(s).rename_axis("v"), of=" of an index of the column"),
    *(matrix.fixed(f"reset_index(allow_duplicates=True) of column {label!r} beside a level of that name", frame,
                   lambda df: df.reset_index(allow_duplicates=True),
                   lambda p, t: p.op("reset_index", t, attrs={"allow_duplicates": True, "drop": False, "is_series": False}))
      for label, frame in CLASHES.items()),
    labels("rename({first: last})", lambda df: df.rename(columns={first_label(df): df.columns[-1] if len(df.columns) else "a"}),
           lambda p, t, df: p.op("rename_specified", t, p.names([first_label(df)]),
                                 p.names([df.columns[-1] if len(df.columns) else "a"]))),
    labels("rename({'zz': 'y'})", lambda df: df.rename(columns={"zz": "y"}),
           lambda p, t: p.op("rename_specified", t, p.names(["zz"]), p.names(["y"]))),
    labels("rename_axis(columns='c')", lambda df: df.rename_axis(columns="c"),
           lambda p, t: p.op("set_column_index_names", t, p.name("c"))),
    labels("rename_axis(index=None)", lambda df: df.rename_axis([None] * df.index.nlevels),
           lambda p, t, df: p.op("set_index_names", t, p.names([None] * df.index.nlevels))),
]

CASES = [
    *(aligned(f"df {op} df", op, name) for name in INDEX_PAIRS for op in OPERATORS
      if op in ("add", "eq") or name.startswith("numbers and texts")),
    *(headers(what, na_rep, quoting) for what in HEADERS for na_rep, quoting in [("", 0), ("NULL", 0), ("N", 2)]),
    set_index(), set_index(drop=False), set_index(append=True),
    *(concat_with_index(kind) for kind in OTHER_INDEXES),
    labels("set_index([])", lambda df: df.set_index([]),
           lambda p, t: p.op("set_index", t, p._tuple("scalar", [], "!velocane.scalar"), t, p.names([]),
                             attrs={"as_axis": False, "as_new": False, "drop": True, "to_append": False,
                                    "verify_integrity": False})),
    *(labels(f"reset_index(drop={drop})", lambda df, drop=drop: df.reset_index(drop=drop),
             lambda p, t, drop=drop: p.op("reset_index", t, attrs={"allow_duplicates": False, "drop": drop,
                                                                    "is_series": False})) for drop in [False, True]),
    labels("rename(columns in order)", lambda df: df.set_axis([f"c{i}" for i in range(df.shape[1])], axis=1),
           lambda p, t, df: p.op("rename", t, p.names([f"c{i}" for i in range(df.shape[1])]))),
    labels("rename({first: 'z'})", lambda df: df.rename(columns={first_label(df): "z"}),
           lambda p, t, df: p.op("rename_specified", t, p.names([first_label(df)]), p.names(["z"]))),
    labels("drop(columns=first)", lambda df: df.drop(columns=[first_label(df)]),
           lambda p, t, df: p.op("drop_columns", t, p.name_list([first_label(df)]), attrs={"level": -1})),
    labels("drop(index=first)", lambda df: df.drop(index=df.index[:1]),
           lambda p, t, df: p.op("drop_rows", t, p.frame(pd.DataFrame(index=df.index[:1])))),
    labels("df + df shifted", lambda df: df + df.set_axis(df.index[::-1]),
           lambda p, t, df: p.op("add.table.table", t, p.frame(df.set_axis(df.index[::-1])))),
    labels("df + df with text index", lambda df: df + df.set_axis(df.index.astype(str)),
           lambda p, t, df: p.op("add.table.table", t, p.frame(df.set_axis(df.index.astype(str))))),
    labels("df + df columns reversed", lambda df: df + df[df.columns[::-1]],
           lambda p, t, df: p.op("add.table.table", t, p.frame(df[df.columns[::-1]]))),
    labels("drop(index=last)", lambda df: df.drop(index=df.index[-1:]),
           lambda p, t, df: p.op("drop_rows", t, p.frame(pd.DataFrame(index=df.index[-1:])))),
    labels("to_csv()", lambda df: df.to_csv(), lambda p, t: to_csv(p, t), kind="!vevo.string"),
    labels("df[first]", lambda df: df[[first_label(df)]],
           lambda p, t, df: p.op("project", t, p.name_list([first_label(df)]))),
    labels("sort_index()", lambda df: df.sort_index(),
           lambda p, t: p.op("sort_index", t, p.scalar_list(True),
                             attrs={"ignore_index": False, "is_series": False, "na_pos": True, "stable": True})),
    labels("rename_axis(index=names)", lambda df: df.rename_axis([f"n{i}" for i in range(df.index.nlevels)]),
           lambda p, t, df: p.op("set_index_names", t, p.names([f"n{i}" for i in range(df.index.nlevels)]))),
    labels("to_numpy()", lambda df: df.to_numpy(), lambda p, t: p.op("to_numpy", t, result="!velocane.pyobj"),
           kind="!velocane.pyobj", post=as_frame_array),
    labels("take_cols([])", lambda df: df.take([], axis=1),
           lambda p, t: p.op("take_cols", t, p.scalar_list([]),
                             attrs={"check_boundary": True, "check_negative": True, "ignore_index": False})),
    matrix.fixed("series + series with text index",
                 (pd.Series([1, 2], index=[1, 2], name="v"), pd.Series([5, 6], index=["1", "2"], name="v")),
                 lambda pair: pair[0] + pair[1],
                 lambda p, t, pair: p.op("add.vector.vector", p.frame(pair[0]), p.frame(pair[1]))),
    *INDEXING,
    *LABEL_ERRORS,
    *OPTIONS,
]

KNOWN = matrix.marks({
    # A fault of pandas, where we keep the labels: stacking a CategoricalIndex with labels outside
    # its categories, pandas makes them NaN.
    "pandas makes labels outside a CategoricalIndex's categories NaN": [
        'concat(df, df with Int64 index) labelled/category-index',
        'concat(df, df with string index) labelled/category-index',
    ],
    ROWS: [
        # A level named by a NaN label: its name is a NaN of ours, not the label's own object,
        # which pandas keeps (and its comparison of names tells NaNs apart by identity).
        'set_index([[]first, second], *) labelled/nan-label',
    ],
    FILES: [
    ],
    WINDOWS: [
    ],
})
REFUSED = matrix.marks({
    "concat of indexes of different levels": ['concat(df, df with * index) labelled/two-index-levels'],
    "to_numpy of a frame of columns without a common number type (README)": [
        'to_numpy() labelled/duplicated-labels',
        'to_numpy() labelled/mixed-labels',
        'to_numpy() labelled/named-index',
        'to_numpy() labelled/no-rows',
        'to_numpy() labelled/nullable-columns',
    ],
})

# The indexing section's own refusals.
REFUSED.update(matrix.marks({
    "setting a scalar by row labels of an index of several levels (README)": [
        'loc[[]*row, *] = * labelled/two-index-levels'],
    matrix.MIXED_VALUES: ['loc[[]*row, *] = * labelled/mixed-index'],
}))


# pandas sorts labels by NumPy's quicksort (its default kind), which orders equal labels as its
# partitions fall, not by position.
PANDAS_FAULTS = matrix.value_marks({
    matrix.ValueFault("pandas orders equal labels by NumPy's unstable quicksort",
                      lambda column: bool(column.dropna().duplicated().any())):
        ["sort_index(*) of an index of the column */*"],
})


@pytest.mark.parametrize("case, column", matrix.table(CASES))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, KNOWN, REFUSED)


test_search = matrix.search_test(CASES, KNOWN, REFUSED, faults=PANDAS_FAULTS)
