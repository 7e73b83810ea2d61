"""Rows and reshaping against pandas: sort, filter, take, slice, repeat, explode, melt, concat,
get_dummies, dropna, drop_duplicates, where/mask, fill and assignment, on columns of each family."""
import dataclasses
import datetime
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest

from differential import columns as cols
from differential import matrix
from differential.matrix import WIDTHS, DATES, FILES, ROWS, STRINGS, Case, frame_with_key, scalar, scalars

FAMILY = ROWS
TIME_FAMILY = ROWS


def alternate(x):
    return pd.Series([i % 2 == 0 for i in range(len(x))], index=x.index, name="m")


def sort(ascending, na_last):
    na_position = "last" if na_last else "first"
    return Case(f"sort_values(ascending={ascending}, na_position={na_position})",
                lambda df: df.sort_values("v", ascending=ascending, na_position=na_position, kind="stable"),
                lambda p, t: p.op("sort_values", t, p.names(["v"]), p._tuple("i1", [p.i1(ascending)], "i1"),
                                  attrs={"ignore_index": False, "is_series": False, "na_pos": na_last, "stable": True}),
                make=frame_with_key, variants=matrix.EDGES if ascending and na_last else matrix.DEFAULT_VARIANTS)


def sort_by_two(keys, ascending, na_last=True, on=matrix.REPRESENTATIVE, variants=matrix.DEFAULT_VARIANTS,
                make=frame_with_key, of=""):
    """A sort by two columns: pandas orders each key by its codes as an ordered Categorical."""
    na_position = "last" if na_last else "first"
    return Case(f"sort_values({'+'.join(keys)}, ascending={ascending}, na_position={na_position}){of}",
                lambda df: df.sort_values(keys, ascending=list(ascending), na_position=na_position, kind="stable"),
                lambda p, t: p.op("sort_values", t, p.names(keys), p._tuple("i1", [p.i1(a) for a in ascending], "i1"),
                                  attrs={"ignore_index": False, "is_series": False, "na_pos": na_last, "stable": True}),
                on, make=make, variants=variants)


# Values of several kinds held as objects under a key of ties: a sort by both puts the texts
# after the other values, or is pandas' TypeError where those are of kinds Python does not order.
SEVERAL_KINDS = {
    "numbers beside texts": [1, "a", 2.5, True, None, "B", -3, 1.0],
    "bytes beside texts": ["b", b"a", "a", None, b"c"],
    "a time beside texts": [pd.Timestamp(0), "a", pd.NaT, pd.Timestamp(-1)],
    "numbers beside missing values of each kind": [np.nan, None, "x", 2, pd.NaT, pd.NA, 0.5],
    "bytes beside numbers": [b"x", 1, "a"],
    "a time beside numbers": [pd.Timestamp(0), 1, "a"],
    # (Python orders no complex numbers, not even two; one beside texts is sorted)
    "a complex number beside texts": [1j, "a", None, 1j],
    "complex numbers beside texts": [1j, "a", 2j],
    "a complex number beside a number": [2, 1j],
}


def several_kinds(values):
    return pd.DataFrame({"v": pd.Series(values, dtype=object), "k": [i % 2 for i in range(len(values))]})


def dropna(how="any", thresh=None, on="all"):
    is_any = thresh is None and how == "any"
    limit = 0 if is_any else (1 if thresh is None else thresh)
    kwargs = {"thresh": thresh} if thresh is not None else {"how": how}
    return Case(f"dropna({kwargs})".replace("{", "").replace("}", "").replace("'", ""),
                lambda df: df.dropna(**kwargs),
                lambda p, t: p.op("dropna", t, p.names([]), p.scalar(0),
                                  attrs={"ignore_index": False, "is_any": is_any, "thresh": limit}),
                on, make=frame_with_key, variants=matrix.EDGES)


def drop_duplicates(keep):
    return Case(f"drop_duplicates(keep={keep})", lambda s: s.drop_duplicates(keep=keep),
                lambda p, t: p.op("drop_duplicates", t, p.names([]), p.string({False: "none"}.get(keep, keep)),
                                  attrs={"ignore_index": False, "keep_org_index_when_no_dup": False}),
                "all" if keep == "first" else matrix.REPRESENTATIVE)


def reversed_values(s):
    return s.iloc[::-1].set_axis(s.index)


def masked(df):
    out = df.copy()
    out.loc[alternate(df).values, "v"] = list(df["v"].iloc[:1])
    return out


# Columns of other kinds for where's other, by the length of the column.
WHERE_PARTNERS = {
    "Int8 of 0 and 1": lambda n: pd.array([[1, 0, None][i % 3] for i in range(n)], dtype="Int8"),
    "Int64": lambda n: pd.array([[2, None, -1][i % 3] for i in range(n)], dtype="Int64"),
    "float64": lambda n: np.array([0.5 * i for i in range(n)]),
    "string": lambda n: pd.array([["7", "", None][i % 3] for i in range(n)], dtype="string"),
    "texts of numbers": lambda n: pd.Series([["1.5", "2", None][i % 3] for i in range(n)], dtype=object),
}


# Partners of another kind for a melt of two columns, by the length of the column.
MELT_PARTNERS = {
    "bool": lambda n: np.array([i % 2 == 0 for i in range(n)], dtype=bool),
    "boolean": lambda n: pd.array([[True, None][i % 2] for i in range(n)], dtype="boolean"),
    "Int8": lambda n: pd.array([[3, None][i % 2] for i in range(n)], dtype="Int8"),
    "float64": lambda n: np.array([0.5 * i for i in range(n)]),
}


def beside(s, make):
    return pd.DataFrame({"v": s, "w": make(len(s))}, index=s.index)


def other_column(s, make):
    return pd.Series(make(len(s)), index=s.index, name="v")


def where(other, on="all"):
    return Case(f"where(alternate, {other!r})", lambda s: s.where(alternate(s), other),
                lambda p, t, s: p.op("where.scalar", t, p.frame(alternate(s)), scalar(p, other), p.scalar(None),
                                     attrs={"cond_is_series": True}), on)


# pandas words a position past the end by the call (take, iloc); ours is one text.
TAKE_ERRORS = r"^indices are out-of-bounds$|^invalid literal for int\(\) with base 10: 'x'$"


def take(label, positions, pandas=None, on="int64 str"):
    """take_rows at `positions` (a column of any dtype: numbers, booleans or texts)."""
    return Case(f"take({label})", pandas or (lambda s: s.take(positions)),
                lambda p, t: p.op("take_rows", t, p.frame(pd.DataFrame({"p": positions})),
                                  attrs={"check_boundary": True, "check_negative": True, "ignore_index": False,
                                         "is_scalar": False}), on, error=TAKE_ERRORS)


# Partners of a column stacked under it in a frame concat: their common dtype (booleans beside
# numbers: numbers or objects by pandas' rule), units that
# overflow nanoseconds (pandas' OutOfBoundsDatetime), zones and nullable dtypes; columns of
# missing values only, or of no rows, which pandas leaves out of the stacked dtype where their
# missing values fit it.
CONCAT_PARTNERS = ["int64", "float32", "bool", "boolean", "str", "category", "datetime_us", "tz_utc", "timedelta", "Int64",
                   "float64/missing", "str/missing", "category_float/empty", "Int64/missing", "datetime_ns/missing"]


NAT_BESIDE_TEXTS = {"texts of Python's storage": pd.DataFrame({"v": pd.array(["x", "y"], dtype="string[python]")}),
                    "texts of Arrow's storage": pd.DataFrame({"v": pd.array(["x", "y"], dtype="string[pyarrow]")}),
                    "NaT times": pd.DataFrame({"v": pd.Series([pd.NaT] * 2, dtype="datetime64[ns]")}),
                    "NaT durations": pd.DataFrame({"v": pd.Series([pd.NaT], dtype="timedelta64[s]")})}


def texts(kind):
    """Texts of the string dtype of a storage ("python", "pyarrow"), missing values only ("... NA") or no rows."""
    storage, _, what = kind.partition(" ")
    values = {"": ["a", None], "NA": [None, None], "no rows": []}[what]
    return pd.Series(values, dtype=f"string[{storage}]", name="v")


def concat_with(partner, first=False, series=False, on="all", of=""):
    other = cols.column(partner if "/" in partner else f"{partner}/hostile")

    def make(s):
        pair = (s.to_frame(), other.copy().to_frame())
        return pair[::-1] if first else pair

    def theirs(pair):
        if series:
            return pd.concat([f["v"] for f in pair]).to_frame()
        return pd.concat(list(pair))

    name = f"concat({partner}, v)" if first else f"concat(v, {partner})"
    name += of
    return Case(f"series {name}" if series else name, theirs,
                lambda p, t, pair: p.op("concat", p._tuple("table", [p.frame(pair[0]), p.frame(pair[1])],
                                                           "!velocane.table"),
                                        attrs={"ignore_index": False, "no_align": series}),
                on, make=make, variants="hostile empty missing")


def first_present(s):
    """The first value that is not missing, as a Python value (0 where none is)."""
    present = s.dropna()
    value = present.iloc[0] if len(present) else 0
    return value.item() if isinstance(value, np.generic) else value


def last_present(s):
    """The last distinct value that is not missing, as a Python value (0 where none is)."""
    present = s.dropna().unique()
    value = present[-1] if len(present) else 0
    return value.item() if isinstance(value, np.generic) else value


def value_scalar(p, v):
    """A scalar of `v` with times and durations in their own unit (beyond nanoseconds too)."""
    if isinstance(v, pd.Timestamp):
        return p.scalar(p.ext.Scalar.from_timestamp(v))
    if isinstance(v, pd.Timedelta):
        return p.scalar(p.ext.Scalar.from_timedelta(v))
    return scalar(p, v)


def fill(name, value=None, on=f"category numeric nullable bool text {WIDTHS}", per_column=False):
    def chosen(s):
        return first_present(s) if value is None else value

    def fill_value(p, s):
        return value_scalar(p, chosen(s))

    if per_column:
        return Case(f"fillna({{v: {name}}})", lambda s: s.to_frame().fillna({"v": chosen(s)}),
                    lambda p, t, s: p.op("column_wise_apply", t, p.string("fillna"), p.names(["v"]),
                                         p._tuple("scalar", [fill_value(p, s)], "!velocane.scalar")), on,
                    variants=matrix.EDGES)
    return Case(f"fillna({name})", lambda s: s.fillna(chosen(s)),
                lambda p, t, s: p.op("fillna_scalar", t, fill_value(p, s), p.names([]), p.strings([])), on,
                variants=matrix.EDGES)


# Times and durations as fills: kept units, inferred kinds, objects beside other values and
# pandas' refusals.
TIME_FILLS = {"Timestamp(s)": pd.Timestamp("2020-01-01 12:00"),
              "Timestamp(ns)": pd.Timestamp("2020-01-01 12:00:00.000000001"), "Timedelta": pd.Timedelta("-1us"),
              "NaT": pd.NaT}


def counts_of(s):
    """One count per row, of mixed kinds: ints, texts, floats and booleans."""
    return [[1, "2", 2.5, True, 0][i % 5] for i in range(len(s))]


def assigned(frame, mask, label, values, aligned):
    """pandas' df.loc[mask, label] = values: `aligned` values are a Series aligned by label (the
    boolean mask checked the way pandas' indexer checks it), else an array written in order."""
    from pandas.core.indexing import check_bool_indexer
    out = frame.copy()
    if aligned:
        check_bool_indexer(out.index, mask)
        out.loc[mask, label] = values
    else:
        out.loc[mask.reindex(out.index).to_numpy(), label] = values.to_numpy()
    return out


def assignment(name, frame, mask, label, values, aligned=False):
    op = "if_else_assignment_with_vector" if aligned else "mask_assignment_with_vector"
    return matrix.fixed(f"loc({name}", (frame, mask, values),
                        lambda given: assigned(given[0], given[1], label, given[2], aligned),
                        lambda p, t, given: p.op(op, p.frame(given[0]), p.frame(given[1]), p.frame(given[2]),
                                                 p.name_list([label])))


def replace(find, value, on=matrix.REPRESENTATIVE, regex=False, variants=matrix.DEFAULT_VARIANTS):
    """replace(find, value): each a constant, or first_present / last_present of the column."""
    def given(x, s):
        return x(s) if callable(x) else x

    def label(x):
        if isinstance(x, (pd.Timestamp, pd.Timedelta)) and x is not pd.NaT:
            return type(x).__name__
        return {first_present: "first present value", last_present: "last present value"}.get(x, repr(x))

    return Case(f"replace({label(find)}, {label(value)}{', regex=True' if regex else ''})",
                lambda s: s.replace(given(find, s), given(value, s), regex=regex),
                lambda p, t, s: p.op("replace.scalar", t, value_scalar(p, given(find, s)),
                                     value_scalar(p, given(value, s)), attrs={"regex": regex}), on, variants=variants)


TARGET = pd.DataFrame({"a": [1, 2, 3], "b": [4, 5, 6]}, index=["x", "y", "z"])
NOTHING = pd.Series([False] * 3, index=TARGET.index)


# ---- indexing and setting ----

# The variants of the indexing cases: a column's values, and no rows.
SETTING = "hostile empty"
# Cases whose rule lies in the indexer, not the column: a family of each kind of storage.
FEW = "int64 str category Int64"


def iloc_scalar(p, t, position):
    r = p._fresh("!velocane.scalar", "r")
    p.lines.append(f'{r} = "velocane.iloc_scalar"({t}, {p.i64(position)}) : (!velocane.table, i64) -> !velocane.scalar')
    return r


def iloc(label, position, on="all", variants=matrix.EDGES):
    """s.iloc[position] (and s.iat, the same call): the value as pandas boxes it for the column's
    dtype; `position` is a function of the column."""
    return Case(f"iloc[{label}]", lambda s: s.iloc[position(s)], lambda p, t, s: iloc_scalar(p, t, position(s)),
                on, kind="!velocane.scalar", variants=variants)


def nullable_alternate(x):
    """A nullable boolean mask, aligned by index: True, NA, False in turn."""
    return pd.Series(pd.array([[True, None, False][i % 3] for i in range(len(x))], dtype="boolean"),
                     index=x.index, name="m")


def loc_set(label, value, rows=alternate, keys=False, column=None, from_list=False, on="all", variants=SETTING):
    """s.loc[rows] = value (df.loc[rows, column] = value where a column is named; None: the first
    present value): rows a boolean mask aligned by index, taken in order `from_list`, or with
    `keys` the labels where it holds."""
    def indexer(x):
        mask = rows(x)
        return pd.Series(x.index[mask.to_numpy(dtype=bool, na_value=False)], name="k") if keys else mask

    def chosen(x):
        return first_present(x) if value is None else value

    def theirs(x):
        out = x.copy() if column is None else x.to_frame()
        at = indexer(x)
        at = list(at) if keys else (at.to_numpy(dtype=bool, na_value=False) if from_list else at)
        if column is None:
            out.loc[at] = chosen(x)
        else:
            out.loc[at, column] = chosen(x)
        return out

    def ours(p, t, x):
        table = t if column is None else p.frame(x.to_frame())
        return p.op("loc_setter_with_scalar", table, p.frame(indexer(x)), value_scalar(p, chosen(x)),
                    p.name(column if column is not None else "v"),
                    attrs={"from_non_indexed_arraylike": from_list, "is_series": column is None})

    rows_text = "keys" if keys else rows.__name__ + (" as list" if from_list else "")
    target = "" if column is None else f", {column}"
    return Case(f"loc[{rows_text}{target}] = {label}", theirs, ours, on, variants=variants)


def take_positions(label, positions, on=FEW):
    """s.iloc[list of positions], the positions a function of the column."""
    return Case(f"iloc[[{label}]]", lambda s: s.iloc[positions(s)],
                lambda p, t, s: p.op("take_rows", t, p.frame(pd.DataFrame({"p": pd.Series(positions(s), dtype="int64")})),
                                     attrs={"check_boundary": True, "check_negative": True, "ignore_index": False,
                                            "is_scalar": False}), on, variants=SETTING, error=TAKE_ERRORS)


def sliced(label, start, stop, on=matrix.REPRESENTATIVE, step=1):
    return Case(f"iloc[{label}]", lambda s: s.iloc[start:stop:step],
                lambda p, t: p.op("slice", t, p.i64(start), p.scalar(stop), p.i64(step)), on, variants=SETTING)


def shifted_index(x):
    """The column under labels one past its own, so that alignment leaves the first row missing."""
    return x.set_axis(pd.RangeIndex(1, len(x) + 1))


# Values held as objects come back as stored: NumPy's scalars as NumPy's of their own type,
# Python's own values as Python's.
HELD_AS_OBJECTS = {
    "np.float64": [np.float64(1.5), np.nan], "np.int64": [np.int64(-3), None], "np.bool_": [np.bool_(True), None],
    "np.uint64": [np.uint64(2**63)], "np.float32": [np.float32(1.5), np.float32(-0.0)], "np.int8": [np.int8(-128), None],
    "np.float32 beside None": [np.float32(1.5), None], "np.int64 beside an int": [np.int64(1), 2],
    "np.int8 beside np.int16": [np.int8(1), np.int16(300)], "Decimal": [Decimal("1.5"), None],
    "datetime": [datetime.datetime(2020, 1, 1), None], "ints": [1, None], "floats": [1.5, np.nan], "bools": [True, None],
}

INDEXING = [
    *(matrix.fixed(f"iloc[0] of {kind} held as objects", pd.Series(values, dtype=object, name="v"),
                   lambda s: s.iloc[0], lambda p, t: iloc_scalar(p, t, 0), kind="!velocane.scalar")
      for kind, values in HELD_AS_OBJECTS.items()),
    iloc("0", lambda s: 0, variants="hostile missing own"), iloc("-1", lambda s: -1, matrix.REPRESENTATIVE, "hostile own"),
    iloc("len", len, matrix.REPRESENTATIVE, SETTING),
    take_positions("len", lambda s: [len(s)]), take_positions("none", lambda s: []),
    sliced("-2:", -2, None), sliced("1:100", 1, 100, FEW), sliced("100:", 100, None, FEW), sliced(":-100", 0, -100, FEW),
    sliced("::2", 0, None, "int64", step=2),
    Case("filter(nullable alternate)", lambda s: s[nullable_alternate(s)],
         lambda p, t, s: p.op("filter", t, p.frame(nullable_alternate(s)), attrs={"no_align": False}),
         matrix.REPRESENTATIVE, variants=SETTING),
    Case("filter(alternate reversed)", lambda s: s[alternate(s).iloc[::-1]],
         lambda p, t, s: p.op("filter", t, p.frame(alternate(s).iloc[::-1]), attrs={"no_align": False}), FEW),
    # A value the dtype holds, or one it makes room for (objects, a wider type) or refuses
    # (nullable dtypes, categories): whether or not a row is chosen.
    loc_set("first value", None), loc_set("0", 0, on=matrix.REPRESENTATIVE),
    *(loc_set(label, value, on=matrix.REPRESENTATIVE) for label, value in [("1.5", 1.5), ("'x'", "x")]),
    loc_set("True", True, on="int64 float32 bool datetime_ns Int64 boolean string"),
    *(loc_set(f"{label} (Arrow's texts)", value, on=matrix.ARROW_STRINGS) for label, value in
      [("0", 0), ("True", True), ("Timestamp", pd.Timestamp("2020-01-01")), ("NaT", pd.NaT), ("'x'", "x")]),
    # NaN is the missing value of every nullable dtype.
    loc_set("nan", np.nan, on=f"nullable {WIDTHS} float64"),
    *(loc_set(label, value, on=f"int8 float32 {WIDTHS}", variants="hostile")
      for label, value in [("300", 300), ("2.0", 2.0), ("2**63", 2**63)]),
    loc_set("first value", None, keys=True, on=FEW), loc_set("first value", None, from_list=True, on=FEW),
    loc_set("first value", None, rows=nullable_alternate, on=FEW),
    # A frame without rows keeps its dtypes; it takes no new column.
    loc_set("0", 0, column="v", on=matrix.REPRESENTATIVE), loc_set("0", 0, column="w", on="int64 bool"),
    loc_set("first value", None, column="w", on=matrix.REPRESENTATIVE, variants="hostile"),
    Case("assign(x='x')", lambda df: df.assign(x="x"),
         lambda p, t: p.op("assign.scalar", t, p.name_list(["x"]), p.scalar_list(["x"])), FEW,
         make=lambda s: s.to_frame(), variants=SETTING),
    Case("df[w] = v with shifted index", lambda df: df.assign(w=shifted_index(df["v"])),
         lambda p, t, df: p.op("setitem", t, p.name_list(["w"]), p.frame(shifted_index(df["v"])),
                               attrs={"ignore_index": False}),
         f"{matrix.REPRESENTATIVE} bool", make=lambda s: s.to_frame(), variants="hostile"),
]

CASES = [
    *(sort(ascending, na_last) for ascending in [True, False] for na_last in [True, False]),
    *(sort_by_two(keys, ascending, na_last) for keys in [["v", "k"], ["k", "v"]]
      for ascending, na_last in [((True, False), True), ((False, True), False)]),
    *(sort_by_two(["v", "k"], ascending, na_last, on="object", variants="hostile own", of=" of objects")
      for ascending, na_last in [((True, True), True), ((False, True), False)]),
    *(matrix.fixed(f"sort_values(v+k, ascending={ascending}) of {kind}", several_kinds(values),
                   sort_by_two(["v", "k"], ascending).pandas, sort_by_two(["v", "k"], ascending).program)
      for kind, values in SEVERAL_KINDS.items() for ascending in [(True, False), (False, True)]),
    Case("sort_index(descending)", lambda s: s.sort_index(ascending=False),
         lambda p, t: p.op("sort_index", t, p.scalar_list(False),
                           attrs={"ignore_index": False, "is_series": True, "na_pos": True, "stable": True})),
    Case("filter(alternate)", lambda s: s[alternate(s)],
         lambda p, t, s: p.op("filter", t, p.frame(alternate(s)), attrs={"no_align": False}), variants=matrix.EDGES),
    take("-1, 0", [-1, 0], lambda s: s.iloc[[-1, 0]], on="all"),
    Case("iloc(1:-1)", lambda s: s.iloc[1:-1],
         lambda p, t: p.op("slice", t, p.i64(1), p.scalar(-1), p.i64(1))),
    Case("repeat(2)", lambda s: s.repeat(2), lambda p, t: p.op("repeat", t, scalars(p, [2]))),
    Case("explode()", lambda df: df.explode("v"), lambda p, t: p.op("explode", t, p.names(["v"]), attrs={"ignore_index": False}),
         make=lambda s: s.to_frame()),
    Case("melt(k)", lambda df: df.melt(id_vars=["k"]),
         lambda p, t: p.op("melt", t, p.name_list(["k"]), p.name_list(None), p.name(None), p.name("value"),
                           attrs={"ignore_index": True}), make=frame_with_key, variants=matrix.EDGES),
    # Values of two kinds stack as pandas finds their common dtype: objects of each value's own
    # kind where a nullable dtype meets another kind.
    *(Case(f"melt() beside {kind}", lambda s, make=make: beside(s, make).melt(),
           lambda p, t, s, make=make: p.op("melt", p.frame(beside(s, make)), p.name_list(None), p.name_list(None),
                                           p.name(None), p.name("value"), attrs={"ignore_index": True}),
           f"nullable {WIDTHS} bool int8 float64", variants=matrix.EDGES) for kind, make in MELT_PARTNERS.items()),
    Case("melt(id_vars=v, value_vars=v)", lambda df: df.melt(id_vars=["v"], value_vars=["v"]),
         lambda p, t: p.op("melt", t, p.name_list(["v"]), p.name_list(["v"]), p.name(None), p.name("value"),
                           attrs={"ignore_index": True}), matrix.REPRESENTATIVE, make=frame_with_key),
    Case("repeat('2')", lambda s: s.repeat("2"), lambda p, t: p.op("repeat", t, scalars(p, ["2"])), "int64 str"),
    take("0.0, 1.0", [0.0, 1.0], lambda s: s.iloc[np.array([0.0, 1.0])]),
    # A one-column table is a Series here: its array has one dimension (a frame's is reshaped above).
    Case("to_numpy()", lambda s: s.to_numpy(), lambda p, t: p.op("to_numpy", t, result="!velocane.pyobj"),
         kind="!velocane.pyobj", variants=matrix.EDGES),
    # Beside a key of int64: the numbers' common type, or objects where a nullable dtype takes part.
    Case("to_numpy() beside a key", lambda df: df.to_numpy(), lambda p, t: p.op("to_numpy", t, result="!velocane.pyobj"),
         f"numeric nullable {WIDTHS} {matrix.ARROW_STRINGS}", kind="!velocane.pyobj", make=frame_with_key,
         variants=matrix.EDGES),
    take("True, False", [True, False]), take("'1', '0'", ["1", "0"]), take("0.5", [0.5]), take("'x'", ["x"]),
    Case("repeat(1, '2', 2.5, True, 0)", lambda s: s.repeat(counts_of(s)),
         lambda p, t, s: p.op("repeat", t, scalars(p, counts_of(s))), "int64 str"),
    Case("repeat('x')", lambda s: s.repeat("x"), lambda p, t: p.op("repeat", t, scalars(p, ["x"])), "int64"),
    assignment("mask not aligned, a) = aligned values", TARGET, pd.Series([True, False, True], index=["x", "y", "q"]),
               "a", pd.Series([7, 8, 9], index=TARGET.index), aligned=True),
    assignment("no rows, new c) = aligned texts", TARGET, NOTHING, "c",
               pd.Series(["p", "q", "r"], index=TARGET.index), aligned=True),
    assignment("no rows, new c) = empty object array", TARGET, NOTHING, "c", pd.Series([], dtype=object)),
    assignment("no rows, a) = empty object array", TARGET, NOTHING, "a", pd.Series([], dtype=object)),
    assignment("no rows, a) = one text", TARGET, NOTHING, "a", pd.Series(["p"], dtype=object)),
    assignment("no rows, a) = two numbers", TARGET, NOTHING, "a", pd.Series([1, 2])),
    Case("concat(twice)", lambda s: pd.concat([s, s.iloc[::-1]]),
         lambda p, t, s: p.op("concat", p._tuple("table", [t, p.frame(s.iloc[::-1])], "!velocane.table"),
                              attrs={"ignore_index": False, "no_align": False}), variants=matrix.EDGES),
    *(concat_with(partner) for partner in CONCAT_PARTNERS),
    # An object column of nothing but NaN and None takes no part in the stacked dtype beside
    # values of other dtypes (every one of them fits), as objects of None.
    *(Case(f"concat({'objects of NaN and None, v' if first else 'v, objects of NaN and None'})",
           lambda pair: pd.concat(list(pair)),
           lambda p, t, pair: p.op("concat", p._tuple("table", [p.frame(pair[0]), p.frame(pair[1])], "!velocane.table"),
                                   attrs={"ignore_index": False, "no_align": False}),
           f"{matrix.REPRESENTATIVE} {matrix.WIDTHS} {matrix.ARROW_STRINGS}",
           make=lambda s, first=first: (lambda pair: pair[::-1] if first else pair)(
               (s.to_frame(), pd.Series([np.nan, None], dtype=object, name="v").to_frame())))
      for first in [False, True]),
    # An object column of NaT only, which fits no dtype of numbers or booleans: objects of both there.
    *(Case(f"concat({'objects of NaT, v' if first else 'v, objects of NaT'})",
           lambda pair: pd.concat(list(pair)),
           lambda p, t, pair: p.op("concat", p._tuple("table", [p.frame(pair[0]), p.frame(pair[1])], "!velocane.table"),
                                   attrs={"ignore_index": False, "no_align": False}),
           f"{matrix.REPRESENTATIVE} {matrix.WIDTHS}",
           make=lambda s, first=first: (lambda pair: pair[::-1] if first else pair)(
               (s.to_frame(), pd.Series([pd.NaT, pd.NaT], dtype=object, name="v").to_frame())))
      for first in [False, True]),
    # A frame's column of NaT only beside texts of the string dtype keeps its NaT among the objects.
    *(matrix.fixed(f"concat({' and '.join(order)})", tuple(NAT_BESIDE_TEXTS[k] for k in order),
                   lambda pair: pd.concat(list(pair)),
                   lambda p, t, pair: p.op("concat", p._tuple("table", [p.frame(pair[0]), p.frame(pair[1])],
                                                              "!velocane.table"),
                                           attrs={"ignore_index": False, "no_align": False}))
      for texts in ["texts of Python's storage", "texts of Arrow's storage"] for times in ["NaT times", "NaT durations"]
      for order in [(texts, times), (times, texts)]),
    # Texts of the string dtype in both storages: Arrow's where a piece that takes part in the
    # stacked dtype holds it (in a frame, missing values only beside values take none; no rows never).
    *(matrix.fixed(f"{'series ' if series else ''}concat(texts of {a} and {b})", (texts(a), texts(b)),
                   lambda pair, series=series: (pd.concat(list(pair)).to_frame() if series else
                                                pd.concat([s.to_frame() for s in pair])),
                   lambda p, t, pair, series=series: p.op(
                       "concat", p._tuple("table", [p.frame(pair[0]), p.frame(pair[1])], "!velocane.table"),
                       attrs={"ignore_index": False, "no_align": series}))
      for a, b in [("python", "pyarrow NA"), ("pyarrow NA", "python"), ("python NA", "pyarrow"), ("python", "pyarrow"),
                   ("python", "pyarrow no rows"), ("pyarrow no rows", "python")] for series in [False, True]),
    # Times and durations held as objects beside other dtypes: objects, each missing value its own.
    *(matrix.fixed(f"concat(texts, {kind} held as objects)",
                   (pd.DataFrame({"v": ["a", None]}), pd.DataFrame({"v": pd.Series(values, dtype=object)})),
                   lambda pair: pd.concat(list(pair)),
                   lambda p, t, pair: p.op("concat", p._tuple("table", [p.frame(pair[0]), p.frame(pair[1])],
                                                              "!velocane.table"),
                                           attrs={"ignore_index": False, "no_align": False}))
      for kind, values in [("times", [pd.Timestamp("2020-01-01"), pd.NaT]), ("durations", [pd.Timedelta(5), None])]),
    # Categoricals of one set of categories in another order are one dtype where unordered: the
    # first's categories, the second's codes recoded; ordered ones stack as their values.
    *(matrix.fixed(f"concat(categories {'/'.join(a)} and {'/'.join(b)}{', ordered' if ordered else ''})",
                   (pd.DataFrame({"v": pd.Categorical(["x", None, "y"], categories=a, ordered=ordered)}),
                    pd.DataFrame({"v": pd.Categorical(["y", "z", None], categories=b, ordered=ordered)})),
                   lambda pair: pd.concat(list(pair)),
                   lambda p, t, pair: p.op("concat", p._tuple("table", [p.frame(pair[0]), p.frame(pair[1])],
                                                              "!velocane.table"),
                                           attrs={"ignore_index": False, "no_align": False}))
      for a, b in [(["x", "y", "z"], ["z", "y", "x"]), (["x", "y", "z"], ["y", "x", "z", "w"])]
      for ordered in (False, True)),
    concat_with("datetime_us", first=True), concat_with("float64/missing", first=True),
    # Nullable numbers of other widths stack with numbers in pandas' common dtype.
    *(concat_with(partner, on=f"numeric bool nullable {WIDTHS}") for partner in ["Int8", "UInt64", "Float32"]),
    # Arrow's texts beside other kinds stack as objects of each kind, their NA kept.
    *(concat_with(partner, first=first, series=series, on=matrix.ARROW_STRINGS, of=" of Arrow's texts")
      for partner in ["int64", "bool", "boolean", "datetime_us", "timedelta", "Int64", "float64/missing"]
      for first, series in [(False, False), (True, False), (False, True)]),
    # A series' empty pieces take no part in its dtype; its all-missing ones do.
    *(concat_with(partner, series=True) for partner in ["float32", "bool", "boolean", "category_float/empty",
                                                         "float64/missing"]),
    Case("get_dummies()", lambda df: pd.get_dummies(df),
         lambda p, t: p.op("get_dummies", t, p.name_list(None), p.name_list(None), p.string("_"), p.string("bool"),
                           attrs={"drop_first": False}), "text category bool int8", make=frame_with_key),
    # (indicators of pd.ArrowDtype are bool[pyarrow], of the string dtype boolean)
    Case("get_dummies() in Arrow's storage", lambda df: pd.get_dummies(df),
         lambda p, t: p.op("get_dummies", t, p.name_list(None), p.name_list(None), p.string("_"), p.string("bool"),
                           attrs={"drop_first": False}), matrix.IN_ARROW,
         make=lambda s: frame_with_key(matrix.in_arrow(s)), variants=matrix.EDGES),
    dropna(), dropna(how="all", on=matrix.REPRESENTATIVE), dropna(thresh=-2**31, on=matrix.REPRESENTATIVE),
    *(drop_duplicates(keep) for keep in ["first", "last", False]),
    where(None), where(0, matrix.REPRESENTATIVE),
    # Values a dtype may refuse (nullable dtypes in pandas' words), NaT beside values of no time,
    # a negative integer beside unsigned ones.
    *(where(other, f"{matrix.REPRESENTATIVE} uint8 {WIDTHS}") for other in [pd.NaT, "x", True, 2.5, -1, 300]),
    # A text written among bytes and bytes among texts stay what they are: objects of both.
    *(Case(f"where(alternate, {other!r}) among {kind}", lambda s, other=other: s.where(alternate(s), other),
           lambda p, t, s, other=other: p.op("where.scalar", t, p.frame(alternate(s)), scalar(p, other), p.scalar(None),
                                             attrs={"cond_is_series": True}), on, variants=variants)
      for other, kind, on, variants in [("x", "bytes", "mixed", "bytes"), (b"x", "texts", "str", "hostile missing")]),
    # Another column's values: a nullable number column keeps its dtype (integers wrapped, floats
    # that are no whole numbers refused).
    Case("where(alternate, reversed)", lambda s: s.where(alternate(s), reversed_values(s)),
         lambda p, t, s: p.op("where.table", t, p.frame(alternate(s)), p.frame(reversed_values(s)), p.scalar(None),
                              attrs={"cond_is_series": True}), f"numeric bool nullable category text {WIDTHS}",
         variants="hostile missing"),
    *(matrix.fixed(f"where(alternate, {label}) of Int8", (pd.Series([1, None, 3], dtype="Int8", name="v"), other),
                   lambda given: given[0].where(pd.Series([False, True, True]), given[1]),
                   lambda p, t, given: p.op("where.table", p.frame(given[0]), p.frame(pd.Series([False, True, True])),
                                            p.frame(given[1]), p.scalar(None), attrs={"cond_is_series": True}))
      for label, other in [("Int64 past int8", pd.Series([7, 300, None], dtype="Int64", name="v")),
                           ("fractions", pd.Series([2.0, 2.5, 3.0], name="v")),
                           ("floats past int8", pd.Series([1.0, 1e300, 3.0], name="v"))]),
    # Another column of another kind: pandas coerces it into a nullable dtype by its own rules
    # (booleans from 0 and 1 only, numbers from texts by int() and float(), texts kept as objects).
    *(Case(f"where(alternate, {kind} column)", lambda s, make=make: s.where(alternate(s), other_column(s, make)),
           lambda p, t, s, make=make: p.op("where.table", t, p.frame(alternate(s)), p.frame(other_column(s, make)),
                                           p.scalar(None), attrs={"cond_is_series": True}),
           f"nullable {WIDTHS} bool int8 float64", variants="hostile missing") for kind, make in WHERE_PARTNERS.items()),
    # Durations written into times of every unit: objects of both kinds; into floats, times or
    # texts that keep only missing values, durations again; into nullable dtypes, pandas' refusal.
    where(pd.Timedelta("-1us"), "naive timedelta float nullable text"),
    where(pd.Timestamp("2020-01-01"), "naive timedelta float nullable text"),
    # The Python layer hands the list over as the Series pandas makes of it.
    Case("loc(alternate, v) = first value", masked,
         lambda p, t, df: p.op("mask_assignment_with_vector", t, p.frame(alternate(df)),
                               p.frame(pd.Series(list(df["v"].iloc[:1]))), p.name_list(["v"])),
         matrix.REPRESENTATIVE, make=lambda s: s.to_frame()),
    Case("fillna(0)", lambda s: s.fillna(0), lambda p, t: p.op("fillna_scalar", t, p.scalar(0), p.names([]),
                                                                 p.strings([])), f"all {WIDTHS}", variants=matrix.EDGES),
    # A present value (a categorical's own category), a Python float (weak beside float32, refused
    # by nullable integers), a text and a boolean (refused by nullable numbers).
    fill("first present value"), fill("0.5", 0.5), fill("'x'", "x", on="numeric nullable datetime timedelta"),
    fill("True", True, on="nullable category float"),
    # NaN fills nothing (objects hold it as NaN, and pandas infers their dtype again); None is no fill.
    Case("fillna(nan)", lambda s: s.fillna(np.nan), lambda p, t: p.op("fillna_scalar", t, p.scalar(np.nan), p.names([]),
                                                                         p.strings([])),
         f"{matrix.REPRESENTATIVE} bigint datestr Int8", variants="hostile missing one"),
    Case("fillna(None)", lambda s: s.fillna(None), lambda p, t: p.op("fillna_scalar", t, p.scalar(None), p.names([]),
                                                                       p.strings([])), matrix.REPRESENTATIVE),
    *(fill(name, value, on="datetime timedelta nullable category numeric object")
      for name, value in TIME_FILLS.items()),
    # (a present integer past 64 bits is no scalar of a program)
    fill("first present value", on=f"datetime timedelta nullable category numeric object -bigint {WIDTHS}",
         per_column=True),
    # A nullable integer takes a fill of its width only (pandas' OverflowError past it, a C long's
    # first); a whole float is an integer there.
    *(fill(name, value, on=f"nullable int {WIDTHS}") for name, value in [("300", 300), ("-1.0", -1.0),
                                                                          ("2**63", 2**63), ("1e30", 1e30)]),
    fill("-2**63", -2**63, on=f"Int8 UInt64 Int64", per_column=True),
    *(fill(name, value, on="datetime timedelta nullable category numeric object", per_column=True)
      for name, value in TIME_FILLS.items()),
    # Numbers replaced as NumPy's putmask writes them: the narrowest type that holds both (pandas'
    # OverflowError or TypeError for a nullable integer, as its fill).
    *(Case(f"replace(first present value, {value!r})", lambda s, value=value: s.replace(first_present(s), value),
           lambda p, t, s, value=value: p.op("replace.scalar", t, scalar(p, first_present(s)), scalar(p, value),
                                             attrs={"regex": False}), f"int float Int64 Float64 {WIDTHS}",
           variants="hostile missing") for value in [7, 300, -1, 2.5, 2**63]),
    # Values of every kind written over a value found: the dtype pandas' replace makes (objects,
    # NaT in times, NA in nullable dtypes, a categorical's categories renamed, merged or dropped).
    # (a present integer past 64 bits is no scalar of a program)
    replace(first_present, None, f"all -bigint {WIDTHS}", variants="hostile missing one"),
    replace(first_present, last_present, "all -bigint", variants="hostile one"),
    *(replace(first_present, value) for value in [np.nan, pd.NaT, "x", True, 0, 7.0, pd.Timestamp("2020-01-01"),
                                                   pd.Timedelta("1s")]),
    # Missing values found (NaN, NaT: each only where the dtype holds it) and a number that only
    # some dtypes hold exactly.
    *(replace(find, 7, variants="hostile missing") for find in [np.nan, pd.NaT]),
    *(replace(find, 5, f"numeric nullable {WIDTHS}") for find in [0.5, 1.0, 16777217, True]),
    replace("a", 7, "text category mixed"),
    # A pattern in texts: a text put in place of each match, another value in place of the text.
    *(replace("^a|b$", value, "text category mixed", regex=True) for value in ["z", 1]),
    Case("assign(x=1.5)", lambda df: df.assign(x=1.5),
         lambda p, t: p.op("assign.scalar", t, p.name_list(["x"]), p.scalar_list([1.5])), matrix.REPRESENTATIVE,
         make=lambda s: s.to_frame()),
    Case("df[w] = v", lambda df: df.assign(w=df["v"]),
         lambda p, t, df: p.op("setitem", t, p.name_list(["w"]), p.frame(df["v"]), attrs={"ignore_index": False}),
         matrix.REPRESENTATIVE, make=lambda s: s.to_frame()),
    *INDEXING,
]

# ---- DataFrame.where by a frame of conditions: each column by its own ----


def conditions(df):
    """A condition per column: "v" alternating from True, "w" from False."""
    flags = alternate(df["v"])
    return pd.DataFrame({"v": flags.to_numpy(), "w": ~flags.to_numpy()}, index=df.index)


def frame_where(other, on=matrix.REPRESENTATIVE, variants=matrix.DEFAULT_VARIANTS):
    return Case(f"DataFrame.where(conditions, {other!r})", lambda df: df.where(conditions(df), other),
                lambda p, t, df: p.op("where.scalar", t, p.frame(conditions(df)), scalar(p, other), p.scalar(None),
                                      attrs={"cond_is_series": False}), on, make=matrix.two_columns, variants=variants)


CASES += [
    frame_where(None, "all", matrix.EDGES), frame_where(0), frame_where("x"), frame_where(pd.NaT),
    Case("DataFrame.where(conditions, reversed)", lambda df: df.where(conditions(df), df[::-1].set_axis(df.index)),
         lambda p, t, df: p.op("where.table", t, p.frame(conditions(df)), p.frame(df[::-1].set_axis(df.index)),
                               p.scalar(None), attrs={"cond_is_series": False}), make=matrix.two_columns),
    # Every row takes the other: pandas infers the dtype of a column it made objects of.
    *(Case(f"where(none, {other!r})", lambda s, other=other: s.where(pd.Series(False, index=s.index), other),
           lambda p, t, s, other=other: p.op("where.scalar", t, p.frame(pd.Series(False, index=s.index, name="m")),
                                             scalar(p, other), p.scalar(None), attrs={"cond_is_series": True}),
           "all", variants=matrix.EDGES) for other in [0, 2.5, "x", None, True, pd.Timestamp("2020-01-01")]),
    *(Case(f"where(none, {kind} column)", lambda s, make=make: s.where(pd.Series(False, index=s.index), other_column(s, make)),
           lambda p, t, s, make=make: p.op("where.table", t, p.frame(pd.Series(False, index=s.index, name="m")),
                                           p.frame(other_column(s, make)), p.scalar(None), attrs={"cond_is_series": True}),
           matrix.REPRESENTATIVE, variants=matrix.EDGES) for kind, make in [("int64", lambda n: np.arange(n)),
                                                                             ("bool", MELT_PARTNERS["bool"])]),
    # (a condition of one column: the others are false, their values the other)
    Case("DataFrame.where(condition of v, 0)", lambda df: df.where(conditions(df)[["v"]], 0),
         lambda p, t, df: p.op("where.scalar", t, p.frame(conditions(df)[["v"]]), p.scalar(0), p.scalar(None),
                               attrs={"cond_is_series": False}), matrix.REPRESENTATIVE, make=matrix.two_columns),
]

# ---- repeat by a column of counts; explode, melt and concat renumbering their rows ----
def counts_column(s, kind):
    counts = {"ints": [i % 3 for i in range(len(s))], "negative": [1 - i for i in range(len(s))],
              "Int64": pd.array([[1, 2, None][i % 3] for i in range(len(s))], dtype="Int64"),
              "floats": [float(i % 2) for i in range(len(s))], "bools": [i % 2 == 0 for i in range(len(s))]}[kind]
    return pd.Series(counts, index=s.index, name="n")


CASES += [
    *(Case(f"repeat({kind} column)", lambda s, kind=kind: s.repeat(counts_column(s, kind)),
           lambda p, t, s, kind=kind: p.op("repeat.vector", t, p.frame(counts_column(s, kind))),
           "all" if kind == "ints" else matrix.REPRESENTATIVE, variants=matrix.EDGES if kind == "ints" else "hostile")
      for kind in ["ints", "negative", "Int64", "floats", "bools"]),
    Case("repeat(-1)", lambda s: s.repeat(-1), lambda p, t: p.op("repeat", t, scalars(p, [-1])), matrix.REPRESENTATIVE,
         variants=matrix.EDGES),
    Case("repeat(1, -1, ...)", lambda s: s.repeat([1 - i for i in range(len(s))]),
         lambda p, t, s: p.op("repeat", t, scalars(p, [1 - i for i in range(len(s))])), matrix.REPRESENTATIVE),
    # (the counts in Arrow's storage, the values too)
    *(Case(f"repeat({kind} column in Arrow's storage)", lambda s, kind=kind: s.repeat(matrix.in_arrow(counts_column(s, kind))),
           lambda p, t, s, kind=kind: p.op("repeat.vector", t, p.frame(matrix.in_arrow(counts_column(s, kind)))),
           matrix.IN_ARROW, make=matrix.in_arrow, variants=matrix.EDGES) for kind in ["ints", "negative", "Int64"]),
    Case("explode(ignore_index=True)", lambda df: df.explode("v", ignore_index=True),
         lambda p, t: p.op("explode", t, p.names(["v"]), attrs={"ignore_index": True}),
         make=lambda s: s.to_frame().set_axis(s.index + 10), variants=matrix.EDGES),
    Case("melt(k, ignore_index=False)", lambda df: df.melt(id_vars=["k"], ignore_index=False),
         lambda p, t: p.op("melt", t, p.name_list(["k"]), p.name_list(None), p.name(None), p.name("value"),
                           attrs={"ignore_index": False}), make=frame_with_key, variants=matrix.EDGES),
    Case("concat(twice, ignore_index=True)", lambda s: pd.concat([s, s.iloc[::-1]], ignore_index=True),
         lambda p, t, s: p.op("concat", p._tuple("table", [t, p.frame(s.iloc[::-1])], "!velocane.table"),
                              attrs={"ignore_index": True, "no_align": False}), variants=matrix.EDGES),
]

KNOWN = matrix.marks({
    # A timestamp scalar carries no zone: it fills a zoned column as an instant of its zone
    # (README), where pandas makes objects of naive and zoned times.
    "a timestamp scalar is an instant": ['fillna(Timestamp(*)) tz_*/hostile', 'fillna({v: Timestamp(*)}) tz_*/hostile',
                                         'replace(*, Timestamp) tz_*/*', 'where(none, Timestamp(*)) tz_*/[hom]*'],
    ROWS: [
        # Beside columns without rows (none holds a value) pandas writes every missing value of
        # an object column of missing values only as the stacked objects' NaN (None where the
        # first is None); we keep each (NaN and None, NaT).
        'concat(objects of NaN and None, v) */random', 'concat(v, objects of NaN and None) */random',
        'concat(objects of NaT, v) */random', 'concat(v, objects of NaT) */random',
    ],
    FILES: [
    ],
})
REFUSED = matrix.marks({
    # pandas stacks columns without a common dtype (numbers beside texts, booleans or times, naive
    # beside zoned times) as objects of several kinds.
    "concat of columns without a common dtype (README)": ['concat(*v*) *', 'series concat(*v*) *'],
    # pandas renames a category to a value of another type: categories of several types.
    "replace into categories of values of several types (README)": ['replace(*) category*/*', 'replace(*) ordered/*'],
    # A first value NaT makes the written column naive times.
    "writing naive times into zoned times (README)": ['loc(alternate, v) = first value tz_*/*'],
    matrix.MIXED_VALUES: [
        'DataFrame.where(*) mixed/*',
        'loc(alternate, v) = first value mixed/*',
        'sort_values(ascending=False, na_position=first) mixed/*',
        'sort_values(ascending=False, na_position=last) mixed/*',
        'sort_values(ascending=True, na_position=first) mixed/*',
        'sort_values(ascending=True, na_position=last) mixed/hostile',
        'to_numpy() bigint/*',
        'to_numpy() mixed/*',
    ],
})

# Values written into columns in Arrow's storage by where, fillna and replace: pandas converts
# them by pyarrow into the column's pd.ArrowDtype (a number into times as a count of its unit),
# with pyarrow's refusals (a ValueError for a value of another kind, OverflowError past a width).
ARROW_ROWS = ["where(alternate, None)", "where(alternate, 0)", "where(alternate, NaT)", "where(alternate, 'x')",
                "where(alternate, True)", "where(alternate, 2.5)", "where(alternate, -1)", "where(alternate, 300)",
                "where(alternate, reversed)", "where(alternate, string column)", "where(alternate, float64 column)",
                "where(alternate, Timestamp('2020-01-01 00:00:00'))", "fillna(0)", "fillna(0.5)", "fillna('x')",
                "fillna(True)", "fillna(nan)", "fillna(first present value)", "fillna(Timestamp(ns))", "fillna(300)",
                "fillna(2**63)", "replace(first present value, None)", "replace(first present value, 'x')",
                "replace(first present value, 0)", "replace(first present value, -1)", "replace(first present value, 2.5)",
                "replace(first present value, 9223372036854775808)", "replace(nan, 7)", "replace('^a|b$', 1, regex=True)"]
# (and set by loc, one value of a list-like for many rows refused, read by iloc: Python's
# numbers and booleans, NA where missing); a new column of a scalar beside them, and melt's
# variable column, are NumPy's or objects.
ARROW_ROWS += ["DataFrame.where(conditions, None)", "DataFrame.where(conditions, 0)",
               "DataFrame.where(conditions, reversed)", "where(none, 0)", "where(none, True)",
               "where(none, int64 column)"]
ARROW_ROWS += ["loc[alternate] = 0", "loc[alternate] = 1.5", "loc[alternate] = 'x'", "loc[alternate] = True",
                 "loc[alternate, v] = 0", "loc(alternate, v) = first value", "loc[alternate, w] = first value",
                 "iloc[0]", "iloc[-1]", "assign(x='x')", "assign(x=1.5)", "melt(k)", "melt(id_vars=v, value_vars=v)"]
# (and melted beside values of another dtype: stacked by pandas' concatenation, as concat below)
ARROW_ROWS += [f"melt() beside {kind}" for kind in MELT_PARTNERS]
# (and stacked beside other dtypes: pandas' common dtype of pd.ArrowDtype with NumPy's numbers
# in Arrow's storage, objects beside texts, times, nullable dtypes and categoricals, pyarrow's
# refusal of integers past 2**53 beside floats)
ARROW_ROWS += ["concat(twice)", *(f"concat(v, {other})" for other in
                                  ["int64", "float32", "bool", "boolean", "str", "category", "datetime_us", "timedelta",
                                   "Int64", "float64/missing", "Int64/missing", "Int8", "UInt64"]),
               "series concat(v, bool)", "series concat(v, boolean)", "series concat(v, float32)"]
CASES += [dataclasses.replace(case, name=f"{case.name} in Arrow's storage", on=matrix.IN_ARROW,
                              make=lambda s, case=case: case.input(matrix.in_arrow(s)), variants="hostile missing empty")
          for case in CASES if case.name in ARROW_ROWS]

PANDAS_LIMITS = matrix.marks({
    # pandas finds no type for an integer past int64 written into signed integers.
    "Something has gone wrong, please report a bug": ['replace(first present value, 9223372036854775808) int*/*'],
})

# The indexing section's own marks.
KNOWN.update(matrix.marks({
    "a timestamp scalar is an instant": ['loc[[]alternate, w] = first value tz_*/hostile'],
    # Objects of several kinds (NumPy's beside Python's or of two widths, None beside floats)
    # are held by kind of value, not by Python type: a NumPy scalar among them comes back as
    # Python's or of another width. Decimals and datetimes have no scalar of their own.
    ROWS: [f"iloc[[]0] of {kind} held as objects int64/*" for kind in
           ["np.float32 beside None", "np.int64 beside an int", "np.int8 beside np.int16", "Decimal", "datetime"]],
}))
REFUSED.update(matrix.marks({
    "a row slice with a step other than 1 (README)": ['iloc[[]::2] int64/*'],
    # (a scalar of an integer past 64 bits has no form the core takes)
    matrix.MIXED_VALUES: ['iloc[[]*] bigint/*', 'loc[[]*] = first value bigint/*'],
}))
PANDAS_LIMITS.update(matrix.marks({
    "Something has gone wrong, please report a bug": ['loc[[]alternate] = 2[*][*]63 int*/*'],
}))

# Where a column of texts holds no missing value, pandas' factorize hashes them as C strings and
# takes texts equal up to a NUL ("a\x00b" and "a") for one dummy column.
PANDAS_FAULTS = matrix.value_marks({
    # (a sort by several keys orders each by its codes as a Categorical: texts equal up to a NUL
    # take one code)
    matrix.NUL_TEXTS: ["get_dummies() str*/*", "sort_values(*+*)* */*"],
    # (floats written into times of pd.ArrowDtype: pandas passes on pyarrow's text of the cast it
    # lacks, in Arrow's internal words; ours is a NotImplementedError naming the dtypes)
    matrix.ValueFault("pandas refuses in pyarrow's internal words", lambda column: True):
        ["where(alternate, float64 column) in Arrow's storage datetime_ns/*"],
    # (NumPy's booleans of two columns share one block, where pandas writes None as NaN; one
    # boolean column alone keeps None)
    matrix.ValueFault("pandas writes None into a block of several boolean columns as NaN", lambda column: True):
        ["DataFrame.where(conditions, None) bool/*"]})


@pytest.mark.parametrize("case, column", matrix.table(CASES))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, KNOWN, REFUSED)


test_search = matrix.search_test(CASES, KNOWN, REFUSED, PANDAS_LIMITS, PANDAS_FAULTS)
