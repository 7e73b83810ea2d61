"""Reductions against pandas: every name along both axes and with ddof, a series to a scalar,
and quantiles with every interpolation."""
import dataclasses
import datetime
from decimal import Decimal

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from differential import matrix
from differential.matrix import ARROW_STRINGS, WIDTHS, REDUCTIONS, ROWS, STRINGS, Case, as_series, frame_with_key, two_columns

FAMILY = REDUCTIONS
NAMES = ["sum", "mean", "min", "max", "count", "var", "std", "median", "prod", "nunique", "all", "any", "skew",
         "kurt", "sem"]
ROW_NAMES = ["sum", "mean", "count", "min", "max", "all", "any"]
INTERPOLATIONS = ["linear", "lower", "higher", "nearest", "midpoint"]


def degrees(ddof, x):
    """`ddof` of an input: a number, or "len" for the number of its rows (no degree left)."""
    return len(x) if ddof == "len" else ddof


def aggregate(name, ddof=1, axis=0, variants=matrix.DEFAULT_VARIANTS, on="all", of=""):
    label = f"agg({name}, axis={axis})" + (f", ddof={ddof}" if ddof != 1 else "") + of
    if axis == 0:
        call = (lambda s: s.to_frame().agg(name)) if ddof == 1 else \
            (lambda s: getattr(s.to_frame(), name)(ddof=degrees(ddof, s)))
        make = None
    else:
        call, make = (lambda df: df.agg(name, axis=1)), two_columns
    return Case(label, call, lambda p, t, x: p.op("aggregate", t, p.str_list(name),
                                                   p.aggregate_options(degrees(ddof, x)), attrs={"axis": axis}),
                on, make=make, variants=variants, post=as_series)


def to_scalar(name, on="all", ddof=1, variants=matrix.DEFAULT_VARIANTS, of=""):
    return Case((f"{name}()" if ddof == 1 else f"{name}(ddof={ddof})") + of,
                (lambda s: getattr(s, name)()) if ddof == 1 else (lambda s: getattr(s, name)(ddof=degrees(ddof, s))),
                lambda p, t, s: p.op("aggregate_column.scalar", t, p.string(name),
                                     p.aggregate_options(degrees(ddof, s)), result="!velocane.scalar", chained=False),
                on, kind="!velocane.scalar", variants=variants)


def beside(name, label, make, on="all", variants=matrix.EDGES):
    """A frame's reduction of the column beside a column of another dtype (pandas 2 reduces
    every column: numeric_only is off)."""
    return Case(f"agg({name}, axis=0) beside {label}", lambda df: df.agg(name),
                lambda p, t: p.op("aggregate", t, p.str_list(name), p.aggregate_options(1), attrs={"axis": 0}),
                on, make=make, variants=variants, post=None if isinstance(name, list) else as_series)


def beside_numbers(s):
    return pd.DataFrame({"a": range(len(s)), "v": s}, index=s.index)


def beside_texts(s):
    return pd.DataFrame({"v": s, "a": (["x", "y"] * len(s))[:len(s)]}, index=s.index)


def beside_nullable(s):
    return pd.DataFrame({"v": s, "a": pd.array(([1, None] * len(s))[:len(s)], dtype="Int64")}, index=s.index)


def by_column(mapping, on=matrix.REPRESENTATIVE, variants="hostile empty missing", relabels=()):
    """`df.agg({column: names})` beside the key "k": each column reduced as its Series, the
    scalars one Series, the lists side by side on the union of their names. `relabels`: the
    named form, `df.agg(label=(column, name), ...)` of the labels with the mapping's pairs."""
    def program(p, t):
        entries = [p.str_list(names) for names in mapping.values()]
        types = ", ".join(["!velocane.vector_or_scalar_of_str"] * len(entries))
        funcs = p._fresh(f"tuple<{types}>")
        p.lines.append(f'{funcs} = "velocane.make_tuple.vector_or_scalar_of_str"({", ".join(entries)}) : '
                       f"({types}) -> tuple<{types}>")
        columns = [column.split("#")[0] for column in mapping]
        return p.op("aggregate_specified", t, funcs, p.names(columns), p.names(list(relabels)), attrs={"axis": 0})
    if relabels:
        named = {label: (column.split("#")[0], name) for label, (column, name) in zip(relabels, mapping.items())}
        return Case(f"agg({named})".replace("'", ""), lambda df: df.agg(**named), program, on, make=frame_with_key,
                    variants=variants)
    lists = any(isinstance(names, list) for names in mapping.values())
    return Case(f"agg({mapping})".replace("'", ""), lambda df: df.agg(mapping), program, on, make=frame_with_key,
                variants=variants, post=None if lists else as_series)


def quantile(q, interpolation, variants=matrix.DEFAULT_VARIANTS, on=matrix.REPRESENTATIVE, make=None, of=""):
    return Case(f"quantile({q}, {interpolation}){of}",
                lambda df: (df if make else df.to_frame()).quantile(q, interpolation=interpolation),
                lambda p, t: p.op("quantile", t, p.scalar_list(q), p.string(interpolation)),
                on, post=(lambda f: as_series(f).rename(q)) if not isinstance(q, list) else None,
                variants=variants, make=make)


def quantile_scalar(q, interpolation, on=matrix.REPRESENTATIVE, variants=matrix.DEFAULT_VARIANTS, of=""):
    def program(p, t):
        qv = p._fresh("f64")
        p.lines.append(f'{qv} = "lumo.constant.f64"() {{value = {q!r} : f64}} : () -> f64')
        return p.op("quantile_scalar", t, qv, p.string(interpolation), result="!velocane.scalar", chained=False)
    return Case(f"series quantile({q}, {interpolation}){of}", lambda s: s.quantile(q, interpolation=interpolation),
                program, on, kind="!velocane.scalar", variants=variants)


# Frames whose object columns pandas reduces together (numbers, booleans and texts held as objects).
OBJECT_BLOCKS = [
    pd.DataFrame({"v": pd.Series([1, 2.5], dtype=object), "a": ["x", "y"], "b": [1.5, 2.0]}),
    pd.DataFrame({"v": pd.Series([2.5, True], dtype=object), "a": pd.Series([1, 2], dtype=object)}),
    pd.DataFrame({"v": pd.Series([True], dtype=object), "a": pd.Series([None], dtype=object)}),
]
EDGE_NAMES = ["sum", "mean", "min", "count", "prod"]
SCALAR_NAMES = ["sum", "mean", "min", "max", "count", "std", "median", "nunique", "prod", "any"]
MOMENTS = ["var", "std", "sem"]
BESIDE_NAMES = ["sum", "mean", "min", "max", "std", "median"]
# Families a moment's degrees of freedom reach: numbers, times and durations.
MOMENT_FAMILIES = "numeric bool nullable datetime timedelta"
# Floats and integers held as objects, past what float64 squares and int64 holds.
EXTREME_OBJECTS = "object_float bigint"

# A frame's reductions of columns in Arrow's storage are of it (pd.ArrowDtype's common dtype,
# booleans added as uint64), their any and all NumPy's booleans; beside a masked dtype, objects.
# (Names pandas' Arrow kernels lack on a family are left out.)
IN_ARROW_NAMES = {"int64 uint8 float64 Int64 Float64": ["sum", "mean", "min", "max", "count", "median", "std", "any"],
                  "bool boolean": ["sum", "mean", "min", "max", "prod", "all"],
                  "datetime_ns": ["mean", "min", "max", "median", "count"],
                  "timedelta": ["sum", "mean", "min", "max", "median"]}


def in_arrow_beside(other):
    return lambda s: pd.DataFrame({"v": matrix.in_arrow(s), "w": pd.Series(range(len(s)), index=s.index, dtype=other)})


def families_by_name(names_by_families):
    """{families: [names]} read as {name: its families}, in order of first appearance."""
    by_name = {}
    for families, names in names_by_families.items():
        for name in names:
            by_name[name] = f"{by_name.get(name, '')} {families}".strip()
    return by_name


def in_arrow_reductions():
    for name, families in families_by_name(IN_ARROW_NAMES).items():
        # (pyarrow's reductions of times without any are of other types: a duration's least an
        # integer, a time's mean a double)
        case = aggregate(name, on=families, variants="hostile empty missing random")
        yield Case(f"{case.name} in Arrow's storage", case.pandas, case.program, families, make=matrix.in_arrow,
                   variants=case.variants, post=as_series)
        # A series' answer is Arrow's scalar in Python (Python's numbers, NA for none).
        scalar = to_scalar(name, on=families.replace("uint8 ", ""), variants=case.variants)
        yield dataclasses.replace(scalar, name=f"{scalar.name} in Arrow's storage", make=matrix.in_arrow)
        if name in IN_ARROW_NAMES["int64 uint8 float64 Int64 Float64"] and name != "any":
            for other in ["float64", "Float64", "int64[pyarrow]"]:
                yield Case(f"agg({name}, axis=0) in Arrow's storage beside {other}", lambda df, name=name: df.agg(name),
                           case.program, "int64 float64", make=in_arrow_beside(other), variants="missing random",
                           post=as_series)


# pandas reduces pd.ArrowDtype by pyarrow's functions: a name without a kernel for the values it
# hands pyarrow is its TypeError naming the dtype and pyarrow's version (the kurtosis, which it
# looks up as pc.kurt, without it); the moments are Arrow's (missing where no degree of freedom
# is left, the skew biased, a time's deviation its integers' truncated); texts are joined and
# compared as Arrow's.
BY_ARROW_KERNEL = {"bool boolean": ["var", "std", "sem", "median", "skew", "kurt"],
                   "str": ["sum", "min", "max", "mean", "median", "prod", "any", "var", "skew"],
                   "datetime_ns": ["sum", "prod", "all", "any", "var", "std", "sem", "skew"],
                   "timedelta": ["var", "std", "sem", "prod", "skew", "all"],
                   "int64 uint8 float64 Int64 Float64": ["var", "sem", "skew", "kurt"]}
MOMENTS_IN_ARROW = "int64 uint8 float64 Int64 datetime_ns timedelta"


def by_arrow_kernel():
    for name, families in families_by_name(BY_ARROW_KERNEL).items():
        case = aggregate(name, on=families, variants="hostile missing random")
        yield dataclasses.replace(case, name=f"{case.name} by Arrow's kernels", make=matrix.in_arrow)
        scalar = to_scalar(name, on=families, variants="hostile missing random")
        yield dataclasses.replace(scalar, name=f"{scalar.name} by Arrow's kernels", make=matrix.in_arrow)
    for name in MOMENTS:
        for ddof in [0, "len", -1]:
            case = aggregate(name, ddof=ddof, on=MOMENTS_IN_ARROW, variants="hostile missing")
            yield dataclasses.replace(case, name=f"{case.name} in Arrow's storage", make=matrix.in_arrow)
            scalar = to_scalar(name, MOMENTS_IN_ARROW, ddof=ddof, variants="hostile missing")
            yield dataclasses.replace(scalar, name=f"{scalar.name} in Arrow's storage", make=matrix.in_arrow)
    # Each column's answers as its Series', and texts beside numbers as objects.
    for names in [["std", "var", "sem"], ["sum", "min", "skew"]]:
        case = beside(names, "numbers", lambda s: beside_numbers(matrix.in_arrow(s)),
                      on="int64 float64 str datetime_ns", variants="hostile missing")
        yield dataclasses.replace(case, name=f"{case.name} in Arrow's storage")
    for name in ["sum", "min", "max"]:
        case = beside(name, "numbers", lambda s: beside_numbers(matrix.in_arrow(s)), on="str",
                      variants="hostile empty missing")
        yield dataclasses.replace(case, name=f"{case.name} in Arrow's storage")
    # A list or mapping of names lists Python's scalars: a Series of NumPy's dtypes (texts as
    # objects, NA beside them objects, a NaN a float).
    lists = "uint8 float64 bool str datetime_ns timedelta Int64"
    for names in [["min", "max"], ["sum", "count"]]:
        case = beside(names, "numbers", lambda s: beside_numbers(matrix.in_arrow(s)), on=lists,
                      variants="hostile empty missing")
        yield dataclasses.replace(case, name=f"{case.name} in Arrow's storage")
    for mapping in [{"v": "sum"}, {"k": "sum", "v": "max"}, {"v": ["max", "sum"]}]:
        case = by_column(mapping, on=lists, variants="hostile empty missing")
        yield dataclasses.replace(case, name=f"{case.name} in Arrow's storage",
                                  make=lambda s: frame_with_key(matrix.in_arrow(s)))
    # pyarrow's quantiles: NaN skipped, a pick of integers an integer, times floored; its
    # interpolation names its own; booleans and texts, which it has no kernel for, refused
    # (pandas passes pyarrow's error on, whose text names its kernels).
    numbers = "int64 uint8 float64 Int64 Float64 datetime_ns timedelta"
    of_frame = lambda s: matrix.in_arrow(s).to_frame()
    for q, how in [(0.5, "linear"), (0.5, "lower"), (0.3, "nearest"), (0.3, "midpoint"), ([0.25, 0.75], "linear"),
                   ([], "lower"), (0.5, "foo"), (0.5, "hazen")]:
        case = quantile(q, how, variants="hostile empty missing", on=numbers, make=of_frame)
        yield dataclasses.replace(case, name=f"{case.name} in Arrow's storage")
    for how in INTERPOLATIONS:
        case = quantile_scalar(0.3, how, on=numbers, variants="hostile empty missing")
        yield dataclasses.replace(case, name=f"{case.name} in Arrow's storage", make=matrix.in_arrow)
    for case in [quantile(0.5, "linear", variants="hostile", on="bool str boolean", make=of_frame),
                 quantile_scalar(0.5, "lower", on="bool str boolean", variants="hostile")]:
        yield dataclasses.replace(case, name=f"{case.name} of no kernel in Arrow's storage",
                                  make=case.make or matrix.in_arrow,
                                  error="quantile(_scalar)? is not supported for dtype (bool|string)\\[pyarrow\\]")
    yield Case("quantile(0.5, linear) in Arrow's storage beside NumPy's", lambda df: df.quantile(0.5),
               quantile(0.5, "linear").program, "int64 datetime_ns timedelta",
               make=lambda s: pd.DataFrame({"v": matrix.in_arrow(s), "w": s}), variants="hostile missing",
               post=lambda f: as_series(f).rename(0.5))
    # Rows of one pd.ArrowDtype: pandas' group-by of the stacked columns, in pyarrow's types (the
    # sum of integers and booleans in 64 bits, a NaN missing), its truths and counts NumPy's,
    # texts joined and picked, pyarrow's refusals.
    for name in ROW_NAMES:
        case = aggregate(name, axis=1, on="int64 uint8 float64 bool Int64 Float64 boolean str",
                         variants="hostile empty missing")
        yield dataclasses.replace(case, name=f"{case.name} in Arrow's storage",
                                  make=lambda s: two_columns(matrix.in_arrow(s)))
    for name in ["all", "any"]:
        for label, make in [("Int64", beside_nullable), ("numbers", beside_numbers)]:
            yield Case(f"agg({name}, axis=1) in Arrow's storage beside {label}",
                       lambda df, name=name: df.agg(name, axis=1), aggregate(name, axis=1).program,
                       "int64 float64 Int64 bool", make=lambda s, make=make: make(matrix.in_arrow(s)),
                       post=as_series, variants="hostile missing")
    case = aggregate("sum", axis=1, on="datetime_ns", variants="hostile")
    yield dataclasses.replace(case, name=f"{case.name} of times in Arrow's storage",
                              make=lambda s: two_columns(matrix.in_arrow(s)))
    # (a row's sum of durations stays pd.ArrowDtype)
    case = aggregate("sum", axis=1, on="timedelta", variants="hostile missing one")
    yield dataclasses.replace(case, name=f"{case.name} of durations in Arrow's storage",
                              make=lambda s: two_columns(matrix.in_arrow(s)))
    # Arrow adds durations as integers, wrapping past int64; its median interpolates as pyarrow's
    # quantile (two equal subnormal neighbours give 0).
    for label, values, dtype, name in [
            ("durations past int64", [pd.Timedelta.max, pd.Timedelta(65027), pd.Timedelta(-23242)], pa.duration("ns"),
             "sum"),
            ("subnormal neighbours", [5e-324, -1.8545463447574117e-32, np.inf, 5e-324], pa.float64(), "median"),
            # (pyarrow's least and greatest keep the first of equal values: -0.0 before 0.0, or after)
            ("zeros of both signs", [-0.0, 0.0, 0.0, 5e-324], pa.float64(), "min"),
            ("zeros of both signs", [0.0, -0.0, -5e-324], pa.float32(), "max")]:
        data = pd.Series(values, name="v", dtype=pd.ArrowDtype(dtype))
        yield matrix.fixed(f"agg({name}, axis=0) of {label} in Arrow's storage", data.to_frame(),
                           lambda df, name=name: df.agg(name), aggregate(name).program, post=as_series)
        yield matrix.fixed(f"{name}() of {label} in Arrow's storage", data, lambda s, name=name: getattr(s, name)(),
                           to_scalar(name).program, kind="!velocane.scalar")
    # A time's mean or median of no value is pyarrow's missing double; a quantile past the
    # integers of times is pyarrow's ArrowInvalid.
    for name in ["mean", "median"]:
        case = aggregate(name, on="datetime_ns timedelta", variants="empty missing")
        yield dataclasses.replace(case, name=f"{case.name} of no time in Arrow's storage", make=matrix.in_arrow)
    yield matrix.fixed("series quantile(0.3, linear) of the latest time in Arrow's storage",
                       pd.Series([pd.Timestamp.max], dtype=pd.ArrowDtype(pa.timestamp("ns"))),
                       lambda s: s.quantile(0.3), quantile_scalar(0.3, "linear").program, kind="!velocane.scalar")
    for other in ["Int64", "boolean"]:
        yield Case(f"agg(mean, axis=0) in Arrow's storage beside {other}", lambda df: df.agg("mean"),
                   aggregate("mean").program, "float64 Float64", make=in_arrow_beside(other),
                   variants="hostile missing", post=as_series)


CASES = [
    *(aggregate(name, variants=matrix.EDGES if name in EDGE_NAMES else matrix.DEFAULT_VARIANTS) for name in NAMES),
    *in_arrow_reductions(),
    *by_arrow_kernel(),
    aggregate("std", ddof=0),
    *(aggregate(name, ddof=ddof, on=MOMENT_FAMILIES, variants="hostile missing") for name in MOMENTS
      for ddof in [0, "len"] if (name, ddof) != ("std", 0)),
    *(to_scalar(name, MOMENT_FAMILIES, ddof=ddof) for name in MOMENTS for ddof in [0, "len"]),
    *(aggregate(name, axis=1, on=f"all {WIDTHS}" if name not in ("min", "max") else matrix.REPRESENTATIVE,
                variants="hostile empty missing") for name in ROW_NAMES),
    *(to_scalar(name, "all" if name in EDGE_NAMES else matrix.REPRESENTATIVE) for name in SCALAR_NAMES),
    *(to_scalar(name, "all" if name in MOMENTS else matrix.REPRESENTATIVE, variants="hostile empty missing")
      for name in NAMES if name not in SCALAR_NAMES),
    # (the names whose results differ in kind: the common dtype rule is one for every name)
    *(beside(name, "numbers", beside_numbers, on="all" if name in BESIDE_NAMES else matrix.REPRESENTATIVE,
             variants=("hostile empty missing" if name in ("sum", "min") else "hostile missing") if name in BESIDE_NAMES
             else "hostile empty" if name == "prod" else "hostile") for name in NAMES),
    *(beside(name, "texts", beside_texts, on=matrix.REPRESENTATIVE, variants="hostile empty")
      for name in ["sum", "mean", "min", "count", "std", "median"]),
    *(beside(names, "numbers", beside_numbers, on=matrix.REPRESENTATIVE, variants="hostile empty missing")
      for names in [["sum", "mean"], ["min", "max"], ["count", "nunique"], ["std", "var", "sem"]]),
    # Each column's Series keeps float32 where pandas' routines answer in it, and holds Python's
    # counts beside unsigned integers as uint64.
    *(beside(names, "numbers", beside_numbers, on="numeric bool", variants=matrix.EDGES)
      for names in [["median", "prod", "skew", "kurt"], ["mean", "sem", "max"], ["nunique", "sum"]]),
    # first and last are pandas' selections by a time offset, which a reduction by name lacks.
    *(row for name in ["first", "last"] for row in [
        aggregate(name, on=matrix.REPRESENTATIVE, variants="hostile empty"),
        aggregate(name, axis=1, on=matrix.REPRESENTATIVE, variants="hostile"),
        to_scalar(name, matrix.REPRESENTATIVE, variants="hostile empty"),
        beside(["sum", name], "numbers", beside_numbers, on=matrix.REPRESENTATIVE, variants="hostile")]),
    # pandas reduces a frame's object columns as one block: the mean's error shows every sum, and
    # the median reads the block as numbers or not as a whole.
    *(matrix.fixed(f"agg({name}, axis=0) of object block {i}", frame, lambda df, name=name: df.agg(name),
                   lambda p, t, name=name: p.op("aggregate", t, p.str_list(name), p.aggregate_options(1),
                                                attrs={"axis": 0}), post=as_series)
      for name in ["mean", "median"] for i, frame in enumerate(OBJECT_BLOCKS)),
    beside(["nunique", "size"], "numbers", beside_numbers, variants="hostile empty"),
    Case("agg(size)", lambda s: s.agg("size"),
         lambda p, t: p.op("aggregate_column.scalar", t, p.string("size"), p.aggregate_options(1),
                           result="!velocane.scalar", chained=False), kind="!velocane.scalar", variants="hostile empty"),
    *(quantile(0.5, how) for how in INTERPOLATIONS),
    quantile([0.25, 0.75], "linear"),
    quantile([], "lower", matrix.EDGES),
    quantile([0.5], "lower", "empty missing"),
    Case("agg(sum, axis=1) beside numbers", lambda df: df.agg("sum", axis=1),
         lambda p, t: p.op("aggregate", t, p.str_list("sum"), p.aggregate_options(1), attrs={"axis": 1}),
         matrix.REPRESENTATIVE, make=lambda s: pd.DataFrame({"a": range(len(s)), "v": s}), post=as_series,
         variants=matrix.EDGES),
    *(Case(f"agg({name}, axis=1) beside texts", lambda df, name=name: df.agg(name, axis=1),
           lambda p, t, name=name: p.op("aggregate", t, p.str_list(name), p.aggregate_options(1), attrs={"axis": 1}),
           "numeric bool category", make=lambda s: pd.DataFrame({"v": s, "a": (["x", None] * len(s))[:len(s)]}),
           post=as_series, variants="hostile missing") for name in ["sum", "mean"]),
    *(quantile_scalar(0.3, how) for how in INTERPOLATIONS),
    # Numbers held as objects: pandas takes var, std and sem with Python's arithmetic, which
    # overflows where a deviation squares past the largest float.
    *(row for name in ["var", "std", "sem", "mean", "sum", "prod", "median", "skew", "kurt"] for row in [
        aggregate(name, on=EXTREME_OBJECTS, variants=matrix.EDGES, of=" of objects"),
        to_scalar(name, EXTREME_OBJECTS, variants=matrix.EDGES, of=" of objects")]),
    *(aggregate(name, ddof=0, on=EXTREME_OBJECTS, variants=matrix.EDGES, of=" of objects") for name in MOMENTS),
    beside(["var", "std", "sem"], "numbers", beside_numbers, on=EXTREME_OBJECTS, variants="hostile own"),
    # A list of names along rows: each row's values one Series, whose dtype pandas infers from
    # them (objects where booleans meet numbers); no rows is pandas' "No objects to concatenate".
    *(Case(f"agg({names}, axis=1){beside}", lambda df, names=names: df.agg(names, axis=1),
           lambda p, t, names=names: p.op("aggregate", t, p.str_list(names), p.aggregate_options(1), attrs={"axis": 1}),
           f"numeric bool nullable timedelta {WIDTHS}", make=make, variants=matrix.EDGES)
      for names in [["count", "all"], ["sum", "mean"], ["count", "mean"], ["mean", "any"], ["all", "any"],
                    ["sum", "count"], ["sum"]]
      for beside, make in [("", two_columns),
                           (" beside numbers", lambda s: pd.DataFrame({"a": range(len(s)), "v": s}))]),
    # A frame's reduction by a mapping of columns to names.
    by_column({"v": "sum"}, on="all"),
    by_column({"k": "sum", "v": "sum"}, on="all", variants="hostile missing"),
    *(by_column({"k": "sum", "v": name}) for name in ["mean", "min", "nunique"]),
    *(by_column({"v": [name, "count"]}) for name in ["sum", "min", "nunique"]),
    by_column({"k": ["sum", "min"], "v": ["max", "sum"]}),
    by_column({"k": "sum", "v": ["max", "max"]}, variants="hostile"),
    by_column({"k": ["count", "count"], "v": ["count", "count"]}, variants="hostile"),
    # (named: a count and a distinct count, which pandas' relabelling takes right: it drops a
    # missing reduction before it picks each label's row)
    by_column({"v": "nunique", "k": "sum", "v#": "count"}, on="all", relabels=["x", "y", "z"]),
]

# ---- a new user's names, arguments and columns ----


def by_name(name, on=matrix.REPRESENTATIVE, variants=matrix.EDGES):
    """`Series.agg(name)`: a series reduced to one scalar by a name as given."""
    return Case(f"Series.agg({name})", lambda s: s.agg(name),
                lambda p, t: p.op("aggregate_column.scalar", t, p.string(name), p.aggregate_options(1),
                                  result="!velocane.scalar", chained=False), on, kind="!velocane.scalar",
                variants=variants)


def in_unit(unit):
    """The column's times or durations in another unit."""
    return lambda s: s.dt.as_unit(unit).to_frame()


def beside_times(s):
    return pd.DataFrame({"v": s, "a": pd.date_range("2020-01-01", periods=len(s))}, index=s.index)


def of_fixed(label, frame, names):
    """A frame's reductions by one name or a list of names, on a given frame."""
    return matrix.fixed(f"agg({names}, axis=0) of {label}", frame, lambda df: df.agg(names),
                        lambda p, t: p.op("aggregate", t, p.str_list(names), p.aggregate_options(1), attrs={"axis": 0}),
                        post=None if isinstance(names, list) else as_series)


# pandas' aliases, and names of Arrow's own reductions that pandas does not know.
ALIASES = ["product", "kurtosis"]
ARROW_NAMES = ["stddev", "variance", "count_distinct", "approximate_median"]
# Integers and nullable dtypes of the widths no family holds, at their limits.
OTHER_WIDTHS = {dtype: pd.DataFrame({"v": pd.Series(values, dtype=dtype)}) for dtype, values in [
    ("int16", [-2**15, 2**15 - 1, 0, 7]), ("uint16", [0, 2**16 - 1, 1, 1]), ("uint32", [0, 2**32 - 1, 5, 2**31]),
    ("Int16", [-2**15, 2**15 - 1, None, 7]), ("Int32", [-2**31, 2**31 - 1, None, 0]),
    ("UInt16", [0, 2**16 - 1, None, 1]), ("UInt32", [2**32 - 1, 2**32 - 1, None, 0])]}
FLOAT16 = pd.DataFrame({"v": np.array([1.5, -0.0, np.inf, 65504, np.nan], dtype="float16")})
TIMES = "datetime timedelta"

# Families whose reductions differ in kind (numbers, floats, texts, times, categoricals, nullable).
KINDS = "int64 float64 str category datetime_ns tz_utc timedelta Int64 Float64 string"

NEW_USER = [
    *(aggregate(name, on=matrix.REPRESENTATIVE) for name in ALIASES),
    *(by_name(name, variants="hostile") for name in ALIASES),
    by_name("quantile", variants="hostile empty"),
    Case("agg(quantile, axis=0)", lambda s: s.to_frame().agg("quantile").rename(None),
         lambda p, t: p.op("aggregate", t, p.str_list("quantile"), p.aggregate_options(1), attrs={"axis": 0}),
         KINDS, variants="hostile empty missing", post=as_series),
    *(row for name in ARROW_NAMES for row in [aggregate(name, on="int64"), by_name(name, "int64", "hostile")]),
    beside(["sum", "stddev"], "numbers", beside_numbers, on="int64", variants="hostile"),
    by_column({"v": "variance"}, on="int64", variants="hostile"),
    # (a negative ddof: NumPy divides by more than the count, also where there is no value but
    # rows: 0; no rows, and the masked dtypes without a value, are missing)
    *(row for name in MOMENTS for row in [
        to_scalar(name, f"{MOMENT_FAMILIES} {WIDTHS} {EXTREME_OBJECTS} str", ddof=-1, variants="empty missing"),
        aggregate(name, ddof=-1, on=f"{MOMENT_FAMILIES} {WIDTHS} {EXTREME_OBJECTS} str", variants="empty missing")]),
    # (past the count: no degree of freedom, and no deviation squared past the largest float)
    *(row for name in MOMENTS for row in [
        to_scalar(name, f"{MOMENT_FAMILIES} {WIDTHS} {EXTREME_OBJECTS}", ddof=2, variants="one own"),
        aggregate(name, ddof="len", on=EXTREME_OBJECTS, variants="own", of=" of objects")]),
    # float16: pandas answers in NumPy's float16 arithmetic, which is refused; the counts read no value.
    *(of_fixed("float16", FLOAT16, names) for names in ["mean", "var", "std", "median", "sum", ["count", "nunique"]]),
    matrix.fixed("quantile(0.5, linear) of float16", FLOAT16, lambda df: df.quantile(0.5),
                 lambda p, t: p.op("quantile", t, p.scalar_list(0.5), p.string("linear")),
                 post=lambda f: as_series(f).rename(0.5)),
    *(of_fixed(dtype, frame, NAMES) for dtype, frame in OTHER_WIDTHS.items()),
    # Quantiles at the ends (between infinities), of no rows, and by a name NumPy does not know
    # (which it reads only where a column has a value).
    quantile(1.0, "linear", matrix.EDGES, on="float Float64 Float32 object_float mixed Int64"),
    quantile_scalar(0.5, "linear", on=f"nullable {WIDTHS}", variants="empty one"),
    *(row for row in [quantile(0.5, "foo", "hostile empty missing", on="int64 float64 str datetime_ns Int64"),
                      quantile_scalar(0.5, "foo", on="int64 float64 str datetime_ns Int64",
                                      variants="hostile empty missing")]),
    quantile(0.5, "hazen", on="float64"),
    # Times and durations of other units: a frame's quantiles of no rows are nanoseconds.
    quantile(0.5, "linear", "empty one", on=TIMES, make=in_unit("s"), of=" in s"),
    *(Case(f"agg({name}, axis=0) in ms", lambda df, name=name: df.agg(name),
           lambda p, t, name=name: p.op("aggregate", t, p.str_list(name), p.aggregate_options(1), attrs={"axis": 0}),
           "timedelta tz_berlin", make=in_unit("ms"), variants="hostile empty", post=as_series)
      for name in ["min", "mean", "median", "std"]),
    # A frame of several dtypes: NA for the statistics beside a nullable column, and times of a
    # coarser unit beside nanoseconds (pandas' OutOfBounds error past 2262).
    *(beside(name, "Int64", beside_nullable, on="str mixed object_float float64 Int64", variants="missing one")
      for name in ["mean", "std"]),
    *(beside(name, "times", beside_times, on="datetime_us datetime_s timedelta", variants="hostile one")
      for name in ["min", "max", "mean", "std"]),
    # Rows of several dtypes are objects: each value's truth is Python's (a timestamp is true).
    *(Case(f"agg({name}, axis=1) beside {label}", lambda df, name=name: df.agg(name, axis=1),
           lambda p, t, name=name: p.op("aggregate", t, p.str_list(name), p.aggregate_options(1), attrs={"axis": 1}),
           KINDS, make=make, post=as_series, variants="hostile")
      for name in ["all", "any"] for label, make in [("Int64", beside_nullable), ("times", beside_times),
                                                     ("texts", beside_texts), ("numbers", beside_numbers)]),
    # (float32 beside integers of 16 bits or fewer stays float32, as NumPy's common type)
    *(Case(f"agg({name}, axis=1) beside float32", lambda df, name=name: df.agg(name, axis=1),
           lambda p, t, name=name: p.op("aggregate", t, p.str_list(name), p.aggregate_options(1), attrs={"axis": 1}),
           "int8 int16 uint8 int32 bool float32", variants="hostile", post=as_series,
           make=lambda s: pd.DataFrame({"v": s, "a": np.arange(len(s), dtype="float32") + 0.5}, index=s.index))
      for name in ["sum", "mean"]),
    # (a nullable column beside another dtype makes the rows objects: float32 values as Python floats)
    *(Case(f"agg({name}, axis=1) beside {label}", lambda df, name=name: df.agg(name, axis=1),
           lambda p, t, name=name: p.op("aggregate", t, p.str_list(name), p.aggregate_options(1), attrs={"axis": 1}),
           on, variants="hostile", post=as_series, make=make)
      for name in ["sum", "mean"] for label, make, on in [
          ("Int8", lambda s: pd.DataFrame({"v": s, "a": pd.array(([1, None] * len(s))[:len(s)], dtype="Int8")},
                                          index=s.index), "float32 int8 bool"),
          ("float32 tenths", lambda s: pd.DataFrame({"v": s, "a": (np.arange(len(s)) % 3 + 1).astype("float32") / 10},
                                                    index=s.index), f"nullable {WIDTHS}")]),
]
CASES += NEW_USER

# ---- the nullable widths, objects of floats and every name along a column ----

# Numbers held as objects, some as texts, beside texts of numbers or not.
NUMBER_TEXT_BLOCKS = [pd.DataFrame({"v": pd.Series([1, "8", 2.5], dtype=object), "a": ["x", "y", "z"]}),
                      pd.DataFrame({"v": pd.Series([1, "8", 2.5], dtype=object), "a": ["3", "4", None]})]
# Families that "all" leaves out (each is named by its key): the nullable widths and floats
# held as objects.
OPT_IN = f"{WIDTHS} object_float"
CASES += [
    *(aggregate(name, on=WIDTHS, variants=matrix.EDGES, of=" of widths") for name in NAMES + ["first", "last"]),
    *(to_scalar(name, WIDTHS, variants="hostile missing", of=" of widths") for name in NAMES),
    *(to_scalar(name, WIDTHS, variants="hostile", of=" of widths") for name in ALIASES),
    *(beside(names, "numbers", beside_numbers, on=WIDTHS, variants="hostile empty missing")
      for names in [["sum", "mean", "var"], ["min", "max", "count"], ["median", "prod", "nunique"], ["skew", "kurt", "sem"]]),
    *(beside(name, "Int64", beside_nullable, on=OPT_IN, variants="hostile missing")
      for name in ["sum", "min", "max", "median"]),
    by_column({"k": "sum", "v": ["min", "mean", "nunique"]}, on=WIDTHS),
    *(quantile(0.5, how, matrix.EDGES if how == "linear" else "hostile", on=WIDTHS, of=" of widths")
      for how in ["linear", "lower", "nearest"]),
    *(aggregate(name, on="object_float", variants="hostile empty", of=" of objects")
      for name in ["min", "max", "count", "nunique", "all", "any", "first", "last"]),
    # first and last in a mapping are the Series' selections by a time offset too, met column by
    # column and name by name in order (an earlier name's error comes first).
    *(by_column({"v": name}, variants="hostile empty") for name in ["first", "last"]),
    by_column({"k": "sum", "v": ["sum", "last"]}, variants="hostile"),
    by_column({"v": "first", "k": "sum"}, on="int64 category datetime_ns", relabels=["x", "y"], variants="hostile"),
    *(Case(f"agg({names}, axis=0)".replace("'", ""), lambda s, names=names: s.to_frame().agg(names),
           lambda p, t, names=names: p.op("aggregate", t, p.str_list(names), p.aggregate_options(1), attrs={"axis": 0}),
           matrix.REPRESENTATIVE) for names in [["sum", "first"], ["median", "last"]]),
    # A moment of object columns is the block's too: texts of numbers read as numbers by the block's
    # sums, and the first value no float reads its error, whichever column holds it.
    *(matrix.fixed(f"agg({name}, axis=0) of object block {i}", frame, lambda df, name=name: df.agg(name),
                   lambda p, t, name=name: p.op("aggregate", t, p.str_list(name), p.aggregate_options(1),
                                                attrs={"axis": 0}), post=as_series)
      for i, frame in enumerate(OBJECT_BLOCKS + NUMBER_TEXT_BLOCKS) for name in MOMENTS + ["mean", "median"]
      if i >= len(OBJECT_BLOCKS) or name in MOMENTS),
    # pandas' masked float32 values: the variance and deviation in NumPy's float32 arithmetic (a
    # mean past the range is infinite).
    *(of_fixed(f"Float32 {label}", pd.DataFrame({"v": pd.array(values, dtype="Float32")}), ["var", "std", "sem"])
      for label, values in [("past its range", [3.4e38, 3.4e38, None]),
                            ("of large values", [-7.134676e16, -3.7795867e16, -7.134676e16, 1.5])]),
    # Labels of several types (0 beside "0", a text beside NaN) are an object index of the reductions.
    *(Case(f"agg({name}, axis=0) of labelled frames", lambda df, name=name: df.agg(name),
           lambda p, t, name=name: p.op("aggregate", t, p.str_list(name), p.aggregate_options(1), attrs={"axis": 0}),
           "frames", post=as_series) for name in ["count", "sum", "nunique"]),
]

# Values spanning 2^64, whose squared second moment NumPy rounds apart by the path: a Series'
# kurtosis takes the C library's pow of a scalar, a frame's block the array's square.
SPANNING = [0, 202, 2**64 - 1, 0, 0, 2**64 - 1, 0, 89586]
CASES += [
    *(row for dtype in ["uint64", "UInt64", "float64", "Float64", "float32", "object"] for row in [
        of_fixed(f"{dtype} spanning 2^64", pd.DataFrame({"v": pd.Series(SPANNING, dtype=dtype)}), name)
        for name in ["kurt", ["kurt", "skew"]]] + [
        matrix.fixed(f"{name}() of {dtype} spanning 2^64", pd.Series(SPANNING, dtype=dtype, name="v"),
                     lambda s, name=name: getattr(s, name)(),
                     lambda p, t, name=name: p.op("aggregate_column.scalar", t, p.string(name), p.aggregate_options(1),
                                                  result="!velocane.scalar", chained=False),
                     kind="!velocane.scalar") for name in ["kurt", "skew"]]),
]

# Equal values whose sum overflows: NumPy's mean is infinite, so is each deviation, and with no
# degree of freedom left pandas' masked dtypes divide them by 0 (inf), NumPy's own give NaN.
CASES += [
    matrix.fixed(f"{row.name} of {dtype} past the largest sum", pd.Series([-1.7976931348623157e308] * 2 + extra,
                                                                          dtype=dtype, name="v"),
                 row.pandas, row.program, kind=row.kind)
    for dtype, extra in [("Float64", [None]), ("float64", [])] for name in MOMENTS
    for row in [aggregate(name, ddof="len"), to_scalar(name, ddof="len")]
]

# Unsigned integers past int64's range: NumPy interpolates between them in their own order and
# difference, converted to float64 (pandas' masked dtype then casts a whole quantile back).
PAST_INT64 = {"low": [17182475342324737719, 0, 5500138225583773852],
              "high": [7340351658859682339, 2**64 - 1, 16487721484613792565]}
CASES += [
    *(matrix.fixed(f"{row.name} of {dtype} past int64 ({label})", pd.Series(values + extra, dtype=dtype, name="v"),
                   row.pandas, row.program, kind=row.kind, post=row.post)
      for dtype, extra in [("uint64", []), ("UInt64", [None])] for label, values in PAST_INT64.items()
      for how in ["linear", "midpoint"] for row in [quantile_scalar(0.3, how), quantile([0.3, 0.5], how)]),
]

# pandas reduces a frame block by block: where a NumPy dtype's columns stand apart it sorts the
# blocks (extension dtypes first, then by dtype name), so the first error is not the first column's.
TEXTS4 = pd.Series(["x", "y", "z", "w"], dtype=object)
BLOCK_ORDERS = {
    "texts, categories, numbers as objects": pd.DataFrame({"o": TEXTS4, "c": pd.Categorical(list("abab")),
                                                           "n": pd.Series([1, 2.5, 3, True], dtype=object)}),
    "integers apart around texts and dates": pd.DataFrame({"i": [1, 2, 3, 4], "o": TEXTS4,
                                                           "d": pd.to_datetime(["2020-01-01"] * 4), "j": [5, 6, 7, 8]}),
    "categories before texts": pd.DataFrame({"c": pd.Categorical(list("abab")), "o": TEXTS4,
                                             "s": pd.array(list("pqrs"), dtype="string")}),
}
CASES += [of_fixed(label, frame, name) for label, frame in BLOCK_ORDERS.items()
          for name in ["std", "mean", "median", "prod", "skew", "sum"]]

# Texts of the string dtype in Arrow's storage: a frame's answers keep the storage (Arrow's is
# the common dtype of both storages, along columns), a sum of no text is '' where Python's storage
# gives 0, rows of both storages are objects, and every quantile is refused as pandas refuses it.
BOTH_STORAGES = {
    "texts of Arrow's storage beside Python's": pd.DataFrame({"v": pd.array(["b", None, "a"], dtype="string[pyarrow]"),
                                                             "w": pd.array(["x", None, None], dtype="string")}),
    "texts of Python's storage beside Arrow's": pd.DataFrame({"v": pd.array(["x", None, None], dtype="string"),
                                                             "w": pd.array(["b", None, "a"], dtype="string[pyarrow]")}),
}
ARROW_QUANTILE = "^quantile(_scalar)? is not supported for dtype string\\[pyarrow\\]$"


def refused_quantile(case):
    case.error = ARROW_QUANTILE
    return case


OF_ARROW = " of Arrow's texts"
CASES += [
    *(aggregate(name, on=ARROW_STRINGS, variants=matrix.EDGES, of=OF_ARROW)
      for name in ["sum", "min", "max", "count", "nunique", "mean", "first"]),
    *(to_scalar(name, ARROW_STRINGS, variants=matrix.EDGES, of=OF_ARROW)
      for name in ["sum", "min", "max", "count", "nunique", "median"]),
    *(Case(f"agg({names}, axis=1){OF_ARROW}".replace("'", ""), lambda df, names=names: df.agg(names, axis=1),
           lambda p, t, names=names: p.op("aggregate", t, p.str_list(names), p.aggregate_options(1), attrs={"axis": 1}),
           ARROW_STRINGS, make=two_columns, variants=matrix.EDGES, post=None if isinstance(names, list) else as_series)
      for names in ["sum", "mean", "count", "all", "any", ["sum", "count"]]),
    *(beside(names, "numbers and Arrow's texts", beside_numbers, on=ARROW_STRINGS, variants=matrix.EDGES)
      for names in ["sum", "max", "count", ["sum", "min", "count"]]),
    by_column({"k": "sum", "v": ["sum", "max"]}, on=ARROW_STRINGS),
    *(of_fixed(label, frame, names) for label, frame in BOTH_STORAGES.items()
      for names in ["sum", "min", "max", ["sum", "min"]]),
    *(matrix.fixed(f"agg({names}, axis=1) of {label}".replace("'", ""), frame,
                   lambda df, names=names: df.agg(names, axis=1),
                   lambda p, t, names=names: p.op("aggregate", t, p.str_list(names), p.aggregate_options(1),
                                                  attrs={"axis": 1}), post=None if isinstance(names, list) else as_series)
      for label, frame in BOTH_STORAGES.items() for names in ["sum", "count", "any", ["sum", "count"]]),
    *(refused_quantile(row) for row in [
        quantile(0.5, "linear", matrix.EDGES, on=ARROW_STRINGS, of=OF_ARROW),
        quantile([0.25, 0.5], "lower", "hostile", on=ARROW_STRINGS, of=OF_ARROW),
        quantile_scalar(0.5, "nearest", on=ARROW_STRINGS, variants=matrix.EDGES, of=OF_ARROW),
        to_scalar("quantile", ARROW_STRINGS, variants="hostile missing", of=OF_ARROW),
        beside("quantile", "numbers and Arrow's texts", beside_numbers, on=ARROW_STRINGS, variants="hostile empty")]),
]

# Ordered categoricals whose categories are a nullable dtype (in either storage): the least and
# greatest keep that dtype; categoricals of two such dtypes meet as their categories' common dtype.
def ordered(values, dtype):
    return pd.Categorical(pd.array(values, dtype=dtype), ordered=True)


NULLABLE_CATEGORIES = {
    "Int64": ordered([3, None, 1], "Int64"), "string": ordered(["b", None, "a"], "string"),
    "Arrow's texts": ordered(["b", None, "a"], "string[pyarrow]"),
}
CATEGORIES_APART = {
    "categories of Int64 beside int64's": pd.DataFrame({"v": NULLABLE_CATEGORIES["Int64"],
                                                        "w": pd.Categorical([3, None, 1], ordered=True)}),
    "categories of Arrow's texts beside Python's": pd.DataFrame({"v": NULLABLE_CATEGORIES["Arrow's texts"],
                                                                 "w": NULLABLE_CATEGORIES["string"]}),
}
CASES += [
    *(of_fixed(f"ordered categories of {label}", pd.DataFrame({"v": values, "w": values}), names)
      for label, values in NULLABLE_CATEGORIES.items() for names in ["min", "max", ["min", "count"]]),
    *(matrix.fixed(f"{name}() of ordered categories of {label}", pd.Series(values, name="v"),
                   lambda s, name=name: getattr(s, name)(),
                   lambda p, t, name=name: p.op("aggregate_column.scalar", t, p.string(name), p.aggregate_options(1),
                                                result="!velocane.scalar", chained=False), kind="!velocane.scalar")
      for label, values in NULLABLE_CATEGORIES.items() for name in ["min", "max"]),
    *(of_fixed(label, frame, name) for label, frame in CATEGORIES_APART.items() for name in ["min", "max"]),
]

# A nullable column's missing least or greatest beside numbers held as objects is NA.
CASES += [beside(name, "numbers held as objects", lambda s: pd.DataFrame(
              {"v": s, "a": pd.Series(([1, 2.5, None, True] * len(s))[:len(s)], dtype=object)}, index=s.index),
                 on=f"nullable {WIDTHS} {ARROW_STRINGS}", variants="missing one")
          for name in ["min", "max", "median"]]

# A list of names along rows over texts and times: each row's mean is a Series' (its error names
# the row's text), and a zoned row of NaT alone is naive NaT (objects beside the zoned rows).
CASES += [Case(f"agg({names}, axis=1) of {label}texts and times".replace("'", ""),
               lambda df, names=names: df.agg(names, axis=1),
               lambda p, t, names=names: p.op("aggregate", t, p.str_list(names), p.aggregate_options(1),
                                              attrs={"axis": 1}), "text datetime", make=make, variants=matrix.EDGES)
          for names in [["mean"], ["mean", "count"]] for label, make in [("", lambda s: s.to_frame()), ("two columns of ", two_columns)]]

# A frame's quantile at one probability beside a column of another kind: the common dtype of
# the columns' quantiles, objects where none is (booleans or times beside numbers, two zones).
CASES += [quantile(0.5, how, "hostile empty missing", on=f"{matrix.REPRESENTATIVE} {WIDTHS}", make=make,
                   of=f" beside {label}")
          for how in ["linear", "lower"] for label, make in [("numbers", beside_numbers), ("times", beside_times)]]

# Rows of times beside durations, of two zones or of several units: pandas' common dtype (the
# finest unit) where the columns have one, else the rows' Python objects: a Timestamp plus its
# Timedeltas (0 where every value is missing), a mean float() of a Timestamp; a list of names
# infers each row's Series (in nanoseconds).
STAMPS4 = pd.to_datetime(["2020-01-01", None, "2020-03-01", None])
SPANS4 = pd.to_timedelta(["1D", None, "2h", None])
STAMPS2 = pd.to_datetime(["2020-01-01 00:00:00.001", "2020-03-01 00:00:00.000"])
SPANS2 = pd.to_timedelta(["1D", "1us"])
TIME_ROWS = {
    "times beside durations": pd.DataFrame({"v": STAMPS4, "w": SPANS4}),
    "durations before zoned times": pd.DataFrame({"w": SPANS4, "x": SPANS4, "v": STAMPS4.tz_localize("Asia/Tokyo")}),
    "times in ms beside durations in us": pd.DataFrame({"v": STAMPS2.as_unit("ms"), "w": SPANS2.as_unit("us")}),
    "durations in s and ms": pd.DataFrame({"v": SPANS4.as_unit("s"), "w": SPANS4.as_unit("ms")}),
    "times in s and ns": pd.DataFrame({"v": STAMPS4.as_unit("s"), "w": STAMPS4[::-1]}),
    "zoned times in s and ns": pd.DataFrame({"v": STAMPS2.as_unit("s").tz_localize("UTC"), "w": STAMPS2.tz_localize("UTC")}),
    "missing times beside durations": pd.DataFrame({"v": STAMPS4[[1, 3]], "w": SPANS4[[1, 3]]}),
    "a duration past 2262 in ns": pd.DataFrame({"w": pd.to_timedelta(["1000D"]), "v": pd.to_datetime(["2262-01-01"])}),
    "a duration past 2262 in s": pd.DataFrame({"v": pd.to_datetime(["2262-01-01"]).as_unit("s"),
                                               "w": pd.to_timedelta(["1000D"]).as_unit("s")}),
    "durations past int64 beside a time": pd.DataFrame({"w": pd.to_timedelta(["100000D"]), "x": pd.to_timedelta(["100000D"]),
                                                        "v": pd.to_datetime(["1970-01-01"])}),
    "durations in s alone": pd.DataFrame({"v": SPANS4.as_unit("s")}),
    "times in s alone": pd.DataFrame({"v": STAMPS4.as_unit("s")}),
    "durations in s of NaT only": pd.DataFrame({"v": SPANS4[[1, 3]].as_unit("s")}),
    "times beside durations, a later row partly missing": pd.DataFrame({"v": STAMPS4, "w": SPANS4,
                                                                        "x": pd.to_timedelta(["1h", "2h", None, "3h"])}),
    "durations beside times in s before 1677": pd.DataFrame({"w": SPANS4, "v": pd.Series(np.array(
        ["2020-01-01", "NaT", "1500-01-01", "NaT"], dtype="datetime64[s]"))}),
    "booleans beside zoned NaT": pd.DataFrame({"v": pd.array([True, None, False, None], dtype="boolean"),
                                               "w": pd.to_datetime([None] * 4).tz_localize("UTC")}),
    "texts beside texts of the string dtype": pd.DataFrame({"v": pd.Series(["a", None, "b", None], dtype=object),
                                                            "w": pd.array(["x", None, None, "y"], dtype="string")}),
}
CASES += [
    matrix.fixed(f"agg({names}, axis=1) of {label}".replace("'", ""), frame,
                 lambda df, names=names: df.agg(names, axis=1),
                 lambda p, t, names=names: p.op("aggregate", t, p.str_list(names), p.aggregate_options(1),
                                                attrs={"axis": 1}), post=None if isinstance(names, list) else as_series)
    for label, frame in TIME_ROWS.items()
    for names in ["sum", "mean", ["sum"], ["mean"], ["sum", "count"], ["mean", "count"], ["sum", "mean"]]
]

# Python's decimals held as objects: pandas reduces the Decimal objects with Python's
# arithmetic (a sum stays a Decimal, a mean is a float, a float beside them is a TypeError).
DECIMALS = "decimal"
CASES += [
    *(aggregate(name, on=DECIMALS, variants=matrix.EDGES, of=" of decimals") for name in NAMES + ["first", "last"]),
    *(to_scalar(name, DECIMALS, variants=matrix.EDGES, of=" of decimals") for name in NAMES),
    *(quantile(0.5, how, matrix.EDGES, on=DECIMALS, of=" of decimals") for how in INTERPOLATIONS),
    quantile([0.25, 0.75], "lower", matrix.EDGES, on=DECIMALS, of=" of decimals"),
    *(quantile_scalar(0.3, how, on=DECIMALS, variants=matrix.EDGES, of=" of decimals") for how in INTERPOLATIONS),
    *(beside(names, "numbers, of decimals", beside_numbers, on=DECIMALS, variants=matrix.EDGES)
      for names in ["sum", "max", "median", ["sum", "mean", "count"], ["min", "nunique", "std"]]),
    beside("sum", "floats, of decimals", lambda s: pd.DataFrame({"v": s, "a": [0.5] * len(s)}, index=s.index), on=DECIMALS,
           variants=matrix.EDGES),
    by_column({"k": "sum", "v": ["sum", "max", "mean"]}, on=DECIMALS, variants=matrix.EDGES),
]

# Object columns with rows but no value, of every missing marker (None beside NaN, NaT, NA, a
# Decimal NaN): a frame's least and greatest are None, its quantiles NaN of float64.
NO_VALUE_OBJECTS = {f"no value of {label}": pd.DataFrame({"v": pd.Series(values, dtype=object), "a": [1] * len(values)})
                    for label, values in [("NaN", [np.nan] * 3), ("None and NaN", [None, np.nan]),
                                          ("NaT and NaN", [pd.NaT, np.nan]), ("NA", [pd.NA] * 2), ("NaT", [pd.NaT] * 2),
                                          ("None and a Decimal NaN", [None, Decimal("NaN")])]}
CASES += [
    *(of_fixed(label, frame, names) for label, frame in NO_VALUE_OBJECTS.items()
      for names in ["min", "max", ["min", "max"], "sum"]),
    *(of_fixed(f"{label} beside Int64", frame.assign(a=pd.array([None] * len(frame), dtype="Int64")), "min")
      for label, frame in NO_VALUE_OBJECTS.items()),
    *(matrix.fixed(f"quantile({q}, {how}) of {label}", frame[["v"]], lambda df, q=q, how=how: df.quantile(q, interpolation=how),
                   lambda p, t, q=q, how=how: p.op("quantile", t, p.scalar_list(q), p.string(how)),
                   post=(lambda f, q=q: as_series(f).rename(q)) if not isinstance(q, list) else None)
      for label, frame in NO_VALUE_OBJECTS.items() for q, how in [([0.5], "lower"), (0.5, "linear"), ([0.1, 0.9], "linear")]),
]

# Dates of pd.ArrowDtype: pyarrow's statistics of their integers, a missing double where none is.
DATES_IN_ARROW = {"no date": [], "missing dates": [None, None],
                  "dates": [datetime.date(2020, 1, 1), None, datetime.date(2020, 1, 6)]}
CASES += [dataclasses.replace(case, name=f"{case.name} of {label} in Arrow's storage",
                              make=lambda _, values=values: pd.Series(values, dtype="date32[pyarrow]", name="v"))
          for label, values in DATES_IN_ARROW.items() for name in ["min", "max", "mean", "median", "count"]
          for case in [aggregate(name, on="int64"), to_scalar(name, on="int64")]]


# pandas counts the distinct values of pd.ArrowDtype floats by Arrow's hashing: 0.0 and -0.0 two,
# a NaN (a value there) one; of NumPy's floats and its own by value.
CASES += [matrix.fixed(f"{case.name} of signed zeros{' and NaN' if nan else ''} in {dtype}", matrix.signed_zeros(dtype, nan),
                       case.pandas, case.program, kind=case.kind, post=post)
          for case, post in [(aggregate("nunique"), as_series), (to_scalar("nunique"), None),
                             (aggregate(["count", "nunique"]), None)]
          for dtype in matrix.FLOAT_STORAGES for nan in ([False, True] if dtype.endswith("[pyarrow]") else [False])]


def with_arrow_nan(series):
    """The column in Arrow's storage with a NaN that is no missing value (as pyarrow's 0/0 makes
    one) after its first row: `in_arrow` would make it missing."""
    values = pa.array(matrix.in_arrow(series).array)
    nan = pa.array([float("nan")], values.type)
    return pd.Series(pd.arrays.ArrowExtensionArray(pa.concat_arrays([values[:1], nan, values[1:]])), name=series.name)


FLOAT32_NAN = pd.Series(pd.arrays.ArrowExtensionArray(pa.array([1.5, float("nan"), None, 2.25, -0.0], pa.float32())),
                        name="v")
# pandas reduces pd.ArrowDtype floats by pyarrow's functions, where a NaN is a value: the sum,
# mean and moments meet it (NaN), the least, greatest, median and quantiles skip it; its
# description is made from those numbers as pd.ArrowDtype, a NaN there missing.
NAN_NAMES = ["sum", "mean", "min", "max", "prod", "std", "var", "median", "sem", "skew"]
CASES += [
    *(dataclasses.replace(case, name=f"{case.name} of a NaN in Arrow's storage", make=with_arrow_nan)
      for name in NAN_NAMES
      for case in [aggregate(name, on="float64 Float64", variants=matrix.EDGES),
                   to_scalar(name, on="float64 Float64", variants=matrix.EDGES)]),
    # (float32 in Arrow's storage: its sum, mean and product are pyarrow's doubles)
    *(matrix.fixed(f"{case.name} of a NaN in Arrow's float32", FLOAT32_NAN, case.pandas, case.program,
                   kind=case.kind, post=case.post)
      for name in NAN_NAMES for case in [aggregate(name), to_scalar(name)]),
    *(dataclasses.replace(case, name=f"{case.name} of a NaN", make=lambda s: with_arrow_nan(s).to_frame())
      for case in [quantile(0.5, "linear", on="float64", variants=matrix.EDGES, make=True)]),
    dataclasses.replace(quantile_scalar(0.3, "linear", on="float64", variants=matrix.EDGES),
                        name="series quantile(0.3, linear) of a NaN in Arrow's storage", make=with_arrow_nan),
    Case("describe() of a NaN in Arrow's storage", lambda s: s.to_frame().describe(), lambda p, t: p.op("describe", t),
         "float64 Float64", make=with_arrow_nan, variants=matrix.EDGES),
    Case("agg([sum, mean, max], axis=0) of a NaN in Arrow's storage beside floats",
         lambda df: df.agg(["sum", "mean", "max"]),
         lambda p, t: p.op("aggregate", t, p.str_list(["sum", "mean", "max"]), p.aggregate_options(1),
                           attrs={"axis": 0}),
         "float64", make=lambda s: pd.DataFrame({"v": with_arrow_nan(s), "w": with_arrow_nan(s)[::-1].values}),
         variants="hostile one"),
]

KNOWN = matrix.marks({
    # A fault of pandas, where we keep the sound answer: pandas casts a missing category beside
    # int64 to int64's least value and adds it; we skip the missing value.
    "pandas adds int64's least value for a missing category": [
        *(f'agg(sum, axis=1) beside numbers category_int/{variant}' for variant in ["hostile", "missing", "random"]),
    ],
    # pandas counts a missing category of numbers beside numbers as true in a row's any (its
    # NaN), where it skips every other missing value; we skip it too.
    "a row's any over a missing category of numbers": ["agg(any, axis=1) beside numbers category_int/missing"],
    # The columns of a frame without any are a range or a list of no labels: the table keeps no
    # such kind, and its reductions' labels are an empty object index.
    ROWS: ["agg(*, axis=0) of labelled frames labelled/no-columns"],
})
REFUSED = matrix.marks({"row-wise reductions other than sum, mean, count, all and any": [
    f"agg({name}, axis=1) *" for name in ["min", "max"]],
    # pandas takes them on the category codes and answers a category or a fraction of codes by the path.
    "quantiles of categoricals": [f"{quantile}* {family}/*"
                                  for quantile in ["quantile(", "series quantile(", "agg(quantile", "Series.agg(quantile"]
                                  for family in ["category", "category_int", "category_float", "category_time",
                                                 "ordered"]],
    "reductions of float16 other than the counts": ["agg(*, axis=0) of float16 int64/*", "quantile(*) of float16 int64/*"],
    "quantile interpolations of NumPy's beyond pandas' five": ["quantile(0.5, hazen) *"],
    # (a Series' answer that is a Decimal: no scalar holds it)
    "a series' reduction to one Decimal": [f"{name} of decimals decimal/*" for name in
                                           ["sum()", "min()", "max()", "prod()", "series quantile(0.3, lower)",
                                            "series quantile(0.3, higher)", "series quantile(0.3, nearest)"]],
    matrix.MIXED_VALUES: [
        'agg(*, axis=0) beside numbers bigint/hostile',
        'agg(max, axis=0) bigint/*',
        'agg(min, axis=0) bigint/hostile',
        'agg(prod, axis=0) bigint/hostile',
        'agg(sum, axis=0) bigint/hostile',
        'min() bigint/*',
        'prod() bigint/*',
        'sum() bigint/*',
        '*sum* of objects bigint/hostile',
        '*prod* of objects bigint/hostile',
        'agg({*}) bigint/hostile',
    ],
})

PANDAS_LIMITS = matrix.marks({
    # pandas builds the string dtype's quantiles of no text from float64 NaN, which it refuses.
    "StringArray requires a sequence of strings or pandas.NA": ['quantile* string/*', 'series quantile* string/*',
                                                                'agg(quantile, axis=0) string/*',
                                                                'Series.agg(quantile) string/*'],
    # pandas builds no quantile of no times as float64, which its time arrays refuse: we answer
    # no rows of the column's dtype.
    "Unexpected value for 'dtype': 'float64'": ['quantile([[][]], *) datetime*/*', 'quantile([[][]], *) tz_*/*'],
    "dtype 'float64' is invalid, should be np.timedelta64 dtype": ['quantile([[][]], *) timedelta/*'],
    # pyarrow casts no integer past 2**53 to float64 for the common dtype beside floats: we answer.
    "outside of the range exactly representable by a IEEE 754 double": ["agg(*) in Arrow's storage beside * int64/*"],
    # pandas' median of times in Arrow's storage truncates onto NaT where the least time meets a
    # missing one, which it then cannot read as a time: we answer NA.
    "NaTType does not support utcoffset": ["*median* in Arrow's storage datetime*/*",
                                           "agg(mean*in Arrow's storage datetime*/*"],
    # pandas' mean and deviation of Arrow times and durations pass through float64: near the
    # bounds they round onto NaT's value, which pandas then cannot read as a number; we answer
    # the exact mean (the deviation NA), as for times, whose mean pandas fails on as a zone.
    "NaTType'> cannot be converted to int": ["agg(mean*in Arrow's storage timedelta/*",
                                              "agg(median*in Arrow's storage timedelta/*",
                                              "agg(std*in Arrow's storage datetime*/*"],
})

# Where a column of texts holds no missing value, pandas' factorize hashes them as C strings and
# takes texts equal up to a NUL ("a\x00b" and "a") for one distinct value.
# pandas' masked floats keep the NaN that a quantile between infinities makes as a value (a NaN
# that is not missing).
MASKED_NAN = matrix.ValueFault(
    "pandas' masked floats hold the NaN of a quantile between infinities as a value",
    lambda column: column.dtype in ("Float32", "Float64") and bool(np.isinf(column.dropna().to_numpy(float)).any()))
# pandas' quantiles of Arrow times and durations beside NumPy's pass through float64, which rounds
# the least ones (within 2**10 of int64's least) onto NaT's value: pandas answers NA.
LEAST_TIMES = matrix.ValueFault(
    "pandas rounds the least times through float64 onto NaT's value",
    lambda column: column.dtype.kind in "mM" and bool((column.dropna().to_numpy().view("int64") < -2**63 + 1025).any()))
PANDAS_FAULTS = matrix.value_marks({LEAST_TIMES: ["quantile(*) in Arrow's storage beside NumPy's timedelta/*",
                                                  "quantile(*) in Arrow's storage beside NumPy's datetime*/*"],
                                    matrix.NUL_TEXTS: ["agg(*nunique*, axis=0)* str*/*", "agg({*nunique*}) str*/*",
                                                       "nunique() str*/*"],
                                    MASKED_NAN: ["quantile(* Float*/*", "series quantile(* Float*/*",
                                                 "agg(quantile*) Float*/*"]})


@pytest.mark.parametrize("case, column", matrix.table(CASES))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, KNOWN, REFUSED)


test_search = matrix.search_test(CASES, KNOWN, REFUSED, PANDAS_LIMITS, PANDAS_FAULTS)
