"""Group-by against pandas: every aggregation of a column of each family under a small integer
key, the column itself as the key, transform, head, tail, shift and rank within groups."""
import dataclasses

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from differential import matrix
from differential.matrix import FILES, REDUCTIONS, ROWS, STRINGS, Case, frame_with_key
from programs import functions

FAMILY = REDUCTIONS
NAMES = ["sum", "mean", "min", "max", "count", "std", "var", "sem", "median", "first", "last", "nunique", "prod",
         "skew", "size", "quantile", "any", "all"]


# Floats and integers held as objects, past what float64 squares and int64 holds.
EXTREME_OBJECTS = "object_float bigint"
OBJECT_NAMES = ["var", "std", "sem", "mean", "median", "skew", "sum", "prod", "min", "max", "quantile"]
CORE = ["sum", "mean", "min", "max", "count", "first", "size", "any"]
# The names crossed with every variant: the missing and own ones bring their own answers (those
# of any are all's too, and its empty and one-row columns those of the other names).
EDGE_NAMES = ["sum", "mean", "size", "prod"]
# Every name a transform takes: the aggregate of each group broadcast to its rows.
TRANSFORM_NAMES = [name for name in NAMES if name not in ("size", "quantile")]


def keyed_by_value(series):
    """The column as the key "v" of an integer value column "n"."""
    return pd.DataFrame({"v": series, "n": range(len(series))}, index=series.index)


def indexed_by_value(series):
    """The column as the index level "v" of an integer value column "n"."""
    return keyed_by_value(series).set_index("v")


def keyed_beside_k(series):
    """The column as the second key "v" beside the key "k" of an integer value column "n"."""
    return frame_with_key(series).assign(n=range(len(series)))


def agg(name, key="k", dropna=True, make=frame_with_key, on="all", variants=matrix.DEFAULT_VARIANTS, of="", sort=True):
    keys = key if isinstance(key, list) else [key]
    label = "+".join(keys) + ("" if sort else ", sort=False")
    call = (lambda df: df.groupby(key, dropna=dropna, observed=True, sort=sort).size()) if name == "size" else \
        (lambda df: df.groupby(key, dropna=dropna, observed=True, sort=sort).agg(name))
    return Case(f"groupby({label}, dropna={dropna}).{name}(){of}", call,
                lambda p, t: p.op("groupby_agg", t, p.names(keys), functions(p, [name]), p.names([]), p.names([]),
                                  attrs={"as_index": True, "dropna": dropna, "sort": sort}),
                on, make=make, variants=variants)


def keyed_with_missing(series):
    """The column beside a float key "k" that misses every third row's key."""
    return pd.DataFrame({"k": [[1.0, np.nan, 0.0][i % 3] for i in range(len(series))], "v": series}, index=series.index)


def transform(name, on=matrix.REPRESENTATIVE, of=" of objects", make=frame_with_key, variants=None):
    by = "" if make is frame_with_key else " by missing keys"
    return Case(f"groupby(k).transform({name})" + by + ("" if on == matrix.REPRESENTATIVE else of),
                lambda df: df.groupby("k").transform(name),
                lambda p, t: p.op("groupby_transform", t, p.names(["k"]), functions(p, [name]), p.names([]),
                                  p.names([])), on, make=make,
                variants=variants or ("hostile offset" if on == matrix.REPRESENTATIVE else "hostile own"))


def selecting(op, n, call):
    return Case(f"groupby(k).{op}({n})", call,
                lambda p, t: p.op(f"groupby_{op}", t, p.names(["k"]), p.name_list([]), p.i64(n),
                                  attrs={"dropna": True, "with_selector": False}), matrix.REPRESENTATIVE,
                make=frame_with_key)


# Objects of several types for a shift within groups (under keys 0, 1, 0, 1, ...).
SHIFTED_OBJECTS = {"numbers after a text": [None, "\x05", 2, 3, -1.5e-87, 3, -2, 0],
                   "missing values beside texts": [None, "a", np.nan, "b"],
                   "booleans beside NA": [True, pd.NA, 1, "a", pd.NaT, 2.5]}


def rank(method, ascending=True, na_option="keep"):
    return Case(f"groupby(k).rank({method}, ascending={ascending}"
                + ("" if na_option == "keep" else f", na_option={na_option}") + ")",
                lambda df: df.groupby("k").rank(method=method, ascending=ascending, na_option=na_option),
                lambda p, t: p.op("groupby_rank", t, p.names(["k"]), p.string(method), p.string(na_option),
                                  attrs={"ascending": ascending, "dropna": True}),
                "int8 int64 uint64 float32 float64 bool Int64 datetime_ns tz_berlin category", make=frame_with_key)


def listed(names, on, variants=matrix.EDGES):
    """One list of names over the column: each name's answer beside the others'."""
    return Case(f"groupby(k).agg([{', '.join(names)}])", lambda df: df.groupby("k").agg(names),
                lambda p, t: p.op("groupby_agg", t, p.names(["k"]), functions(p, [names]), p.names([]), p.names([]),
                                  attrs={"as_index": True, "dropna": True, "sort": True}), on,
                make=frame_with_key, variants=variants)


def selected(name, on, as_index=True, variants="hostile empty"):
    """The column's SeriesGroupBy: `df.groupby("k").v.name()`."""
    call = (lambda g: g["v"].size()) if name == "size" else (lambda g: g["v"].agg(name))
    return Case(f"groupby(k, as_index={as_index}).v.{name}()", lambda df: call(df.groupby("k", as_index=as_index)),
                lambda p, t: p.op("groupby_select_agg", t, p.names(["k"]), functions(p, [name]), p.names([]),
                                  p.names([]), p.name_list("v"), attrs={"as_index": as_index, "dropna": True, "sort": True}),
                on, make=frame_with_key, variants=variants)


def sized(key, selector=None, on=matrix.REPRESENTATIVE, variants="hostile missing"):
    """transform("size"): each row its group's size, as a Series (of the selected column)."""
    make = frame_with_key if key == "k" else keyed_by_value

    def program(p, t):
        operands = [t, p.names([key]), functions(p, ["size"]), p.names([]), p.names([])]
        if selector is None:
            return p.op("groupby_transform", *operands)
        return p.op("groupby_select_transform", *operands, p.name_list(selector))
    return Case(f"groupby({key}){'' if selector is None else '.' + selector}.transform(size)",
                lambda df: (df.groupby(key) if selector is None else df.groupby(key)[selector]).transform("size"),
                program, on, make=make, variants=variants)


# Zeros of both signs under float keys: pandas labels a key's zero by its first zero, whatever
# the group's own rows hold.
SIGNED_ZEROS = pd.DataFrame({"w": ["b", "a", "b", "a"], "v": [-0.0, 0.0, 0.0, 1.5], "n": [1, 2, 3, 4],
                             "f": np.array([0.0, -0.0, 2.5, -0.0], dtype="float32")})


def zeros(keys, name):
    call = (lambda g: g.size()) if name == "size" else (lambda g: g.agg(name))
    return matrix.fixed(f"groupby({'+'.join(keys)}, as_index=False).{name}() of signed zeros", SIGNED_ZEROS,
                        lambda df: call(df.groupby(keys, as_index=False)),
                        lambda p, t: p.op("groupby_agg", t, p.names(keys), functions(p, [name]), p.names([]),
                                          p.names([]), attrs={"as_index": False, "dropna": True, "sort": True}))


# A frame of numbers beside texts, for the answers to the names themselves.
REQUESTED = pd.DataFrame({"k": [0, 1, 0], "v": [1.5, 2.0, -0.5], "w": ["x", "ü", "x"]})


def requested(label, funcs, call, columns=(), relabels=(), selector=None, transform=False, as_index=True, keys=("k",),
              frame=REQUESTED, of="beside texts"):
    """A request by names on REQUESTED (or `frame`): `call` of its group-by, the program of the same names."""
    def program(p, t):
        operands = [t, p.names(list(keys)), functions(p, funcs), p.names(list(columns)), p.names(list(relabels))]
        op = "groupby_transform" if transform else "groupby_agg"
        if selector is not None:
            operands.append(p.name_list(selector))
            op = op.replace("groupby_", "groupby_select_")
        return p.op(op, *operands, attrs=None if transform else {"as_index": as_index, "dropna": True, "sort": True})
    return matrix.fixed(f"groupby({'+'.join(map(str, keys))}{'' if as_index else ', as_index=False'}).{label} {of}",
                        frame, lambda df: call(df.groupby(list(keys) if len(keys) > 1 else keys[0], as_index=as_index)),
                        program)


def sums(name, frame, key="k", of=None):
    return matrix.fixed(f"groupby({key}).v.{name}() of {of or f'{len(frame)} rows'}", frame,
                        lambda df: getattr(df.groupby(key)["v"], name)(),
                        lambda p, t: p.op("groupby_select_agg", t, p.names([key]), functions(p, [name]), p.names([]),
                                          p.names([]), p.name_list("v"),
                                          attrs={"as_index": True, "dropna": True, "sort": True}))


def transformed(name, frame, of):
    return matrix.fixed(f"groupby(k).transform({name}) of {of}", frame, lambda df: df.groupby("k").transform(name),
                        lambda p, t: p.op("groupby_transform", t, p.names(["k"]), functions(p, [name]), p.names([]),
                                          p.names([])))


CANCELLING = pd.DataFrame({"k": [0] * 4096, "v": np.tile([1e16, 1.0, 1.0, -1e16], 1024)})
HALVES = pd.DataFrame({"k": [0] * 64, "v": np.tile(np.array([2**62 + 1, -2**62], dtype="int64"), 32)})
SLICES = pd.DataFrame({"k": ["a"] * 64, "v": [1e16] + [1.0] * 62 + [-1e16]})
# Far times, where the variance rounds differently by any other order of operations than pandas'.
FAR = [2390978841596054555, -738703391925352938, 4387680874226200204, 2579017282314613682, 301245584965428525,
       -2620705663635407595, -1591985476673731613]
FAR_ZONED = pd.DataFrame({"k": [0, 1, 0, 1, 0], "v": pd.to_datetime(FAR[:5], utc=True).tz_convert("Europe/Berlin")})
FAR_NAIVE = pd.DataFrame({"k": [0, 1, 0, 1, 0, 1, 0], "v": pd.to_datetime(FAR)})
FAR_US = pd.DataFrame({"k": [0, 1, 0, 1, 0, 1, 0], "v": pd.to_datetime(FAR).as_unit("us")})
# Means that pandas' compensated sum in row order rounds by some 256ns apart from other sums.
APART = [-2212710492110586221, None, 87584048090776238, 100432232501163296, 2333791742199823419,
         -3247346049933787143, 2948036143356375582]
APART_KEYS = [0, 1, 1, 1, 1, 0, 1]
APART_TIMES = {
    "far times apart": pd.DataFrame({"k": APART_KEYS, "v": pd.to_datetime(APART)}),
    "far zoned times apart": pd.DataFrame({"k": APART_KEYS, "v": pd.to_datetime(APART, utc=True).tz_convert("Europe/Berlin")}),
    "far durations apart": pd.DataFrame({"k": APART_KEYS, "v": pd.to_timedelta(APART)}),
}
# float32 groups that pandas adds and updates in float32 steps: a sum that cancels, one that
# overflows and then meets a finite value; their deviations and medians in float64 or float32.
FLOAT32 = pd.DataFrame({"k": [0, 0, 0, 0, 1, 1, 1, 2, 2, 2],
                        "v": np.array([-1.1, 0.1, 3.4e38, -3.4e38, 3.4e38, 3.4e38, 1.0, 0.1, 0.2, 0.7],
                                      dtype="float32")})
# A float32 standard error that pandas computes from the float64 variance and gives back in
# float32 only where it rounds to float32 within 5e-4: one step apart from that form loses the dtype.
FAR_FLOAT32 = pd.DataFrame({"k": [0, 1, 0], "v": np.array([-3.4e38, 9185836608258048.0, -2.668639274663936e16],
                                                          dtype="float32")})
# Texts and bytes that pandas reads as floats for std, sem and skew (skew in an object column); the
# first text that is no number is its ValueError.
NUMBER_TEXTS = {
    "number texts": pd.DataFrame({"k": [0, 1, 0, 1, 0, 1, 0], "v": [" 3", "+4", "007", "1_0", "2.5", None, "-1e1"]}),
    "texts with a word": pd.DataFrame({"k": [0, 1, 0, 1], "v": ["1", "2", None, "x"]}),
    "number bytes": pd.DataFrame({"k": [0, 1, 0, 1], "v": [b"1", b"2", b"3e1", None]}),
}
NONES = pd.DataFrame({"k": [0, 1, 0], "v": pd.Series([None] * 3, dtype=object)})
# Skews within 1e-8 of whole numbers, which pandas gives back in the column's dtype.
NEARLY_WHOLE = {
    "int64": [0, 10369963, 2**63 - 1, -21, 10369963, -2**63, -21, 2**63 - 1],
    "uint64": [2**63, 618981822893, 0, 2**63, 191, 2**63, 2**63, 78],
    "bool": [True, False, True, True, False, False, True, False, False, True],
}

# Keys with missing values under a transform: the rows dropna leaves out are NaN (not a sum of
# no text, nor the None of a group without values).
DROPPED_KEYS = {
    "categorical keys": pd.Categorical(["x", None, "y", "x"]),
    "float keys": [1.5, np.nan, -0.0, 1.5],
    "boolean keys": pd.array([True, None, False, True]),
}


def dropped(of, keys):
    return pd.DataFrame({"k": keys, "s": ["a", "b", "c", None], "x": [1.0, 2.0, 3.0, 4.0]})


# Texts under keys that dropna leaves no group of: pandas refuses their means group by group, so
# it answers none (its quantile of objects and its floats of texts fail all the same).
NO_GROUP = pd.DataFrame({"k": [np.nan, 1.0, np.nan], "j": ["x", None, None], "s": ["a", "b", None]})


def no_group(name, keys=("j",), as_index=True):
    label = name if isinstance(name, str) else f"[{', '.join(name)}]"
    return matrix.fixed(f"groupby({'+'.join(keys)}, as_index={as_index})[[s]].agg({label}) of texts without a group",
                        NO_GROUP.iloc[1:] if keys == ("j",) else NO_GROUP,
                        lambda df: df.groupby(list(keys), as_index=as_index)[["s"]].agg(name),
                        lambda p, t: p.op("groupby_select_agg", t, p.names(list(keys)), functions(p, [name]), p.names([]),
                                          p.names([]), p.name_list(["s"]),
                                          attrs={"as_index": as_index, "dropna": True, "sort": True}))


# Texts of pyarrow storage: sums join them, and the sizes of the column's SeriesGroupBy are
# Int64, as of a masked column (not as of pandas' other string storage).
ARROW_TEXTS = pd.DataFrame({"k": [0, 1, 0, 1, 0, 2], "v": pd.array(["x", "ü", None, "", "ß", None], dtype="string[pyarrow]")})
# ... beside texts of the other storage: each result keeps its source's, under names no input bears.
BOTH_STORAGES = ARROW_TEXTS.assign(w=pd.array(["p", None, "q", "p", "r", "s"], dtype="string"))
# Masked values under missing keys: pandas ranks the rows dropna leaves out NaN (a Float64 NaN that
# is no NA) where we give NA.
MASKED_UNDER_MISSING_KEYS = pd.DataFrame({"k": [1.5, np.nan, 2.0, 1.5, np.nan],
                                          "v": pd.array([3, 1, None, 2, None], dtype="Int64")})
MASKED_NAN_RANKS = matrix.ValueFault("pandas ranks a masked column's rows of missing keys NaN, not NA", lambda _: True)


# corrwith labels its groups as the aggregations do: nullable keys keep their dtype.
CORRELATED = pd.DataFrame({"k": pd.array([1, 2, 1, None, 2, 1], dtype="Int64"), "a": [1.0, 2.5, 3.0, 4.0, 0.5, 7.0]})
OTHER = pd.Series([2.0, 1.0, 4.5, 3.0, 6.5, 1.5], name="o")


def correlated(keys, dropna, frame=CORRELATED):
    return matrix.fixed(f"groupby(k, dropna={dropna}).corrwith(o) of {keys}", frame,
                        lambda df: df.groupby("k", dropna=dropna, observed=True).corrwith(OTHER),
                        lambda p, t: p.op("groupby_corrwith", t, p.names(["k"]), p.name_list([]), p.frame(OTHER),
                                          attrs={"as_index": True, "dropna": dropna, "sort": True,
                                                 "with_selector": False}))


CASES = [
    sums("sum", CANCELLING), sums("mean", CANCELLING), sums("mean", HALVES), sums("sum", SLICES),
    sums("sum", pd.DataFrame({"k": [1, 1], "v": ["a", "b"]})),
    *(sums(name, frame, of=of) for name in ["mean", "std", "sem"]
      for of, frame in [("far zoned times", FAR_ZONED), ("far times", FAR_NAIVE), ("far times in us", FAR_US),
                        *APART_TIMES.items()]),
    *(transformed(name, frame, of) for name in ["mean", "std", "sem"]
      for of, frame in [("far zoned times", FAR_ZONED), ("far times in us", FAR_US), *APART_TIMES.items()]),
    *(sums(name, FLOAT32, of="float32") for name in ["sum", "mean", "var", "std", "median", "skew", "quantile"]),
    *(matrix.fixed(f"groupby(k).transform({name}) of float32", FLOAT32, lambda df, name=name: df.groupby("k").transform(name),
                   lambda p, t, name=name: p.op("groupby_transform", t, p.names(["k"]), functions(p, [name]),
                                                p.names([]), p.names([])))
      for name in ["sum", "mean", "var", "std", "sem", "median", "skew", "prod"]),
    *(sums(name, FAR_FLOAT32, of="far float32") for name in ["std", "sem"]),
    *(transformed(name, FAR_FLOAT32, of="far float32") for name in ["std", "sem"]),
    *(transformed(name, dropped(of, keys), of) for name in ["sum", "first", "last", "min"]
      for of, keys in DROPPED_KEYS.items()),
    *(no_group(name) for name in ["mean", "median", "var", "prod", "quantile", "std", ["mean", "sum"]]),
    no_group("mean", keys=("k", "j"), as_index=False),
    *(correlated(of, dropna, frame) for dropna in [True, False] for of, frame in [
        ("nullable keys", CORRELATED), ("ordered categories", CORRELATED.assign(
            k=pd.Categorical(["b", "a", "b", None, "a", "b"], categories=["b", "a"], ordered=True)))]),
    *(sums("skew", pd.DataFrame({"k": [i % 2 for i in range(len(v))], "v": np.array(v, dtype=dtype)}), of=dtype)
      for dtype, v in NEARLY_WHOLE.items()),
    *(sums("skew", pd.DataFrame({"k": [0, 0, 0, 1, 1, 1], "v": pd.array(v, dtype=dtype)}), of=f"whole {dtype}")
      for dtype, v in [("Int64", [1, 2, 3, 4, 4, 4]), ("boolean", [True, True, True, False, False, False])]),
    *(sums(name, frame, of=of) for name in ["std", "sem", "skew", "var"] for of, frame in NUMBER_TEXTS.items()),
    *(transformed(name, frame, of) for name in ["std", "sem", "skew"] for of, frame in NUMBER_TEXTS.items()),
    *(sums(name, NONES, of="objects of None") for name in ["std", "var", "skew", "first", "last", "nunique"]),
    sums("quantile", pd.DataFrame({"k": pd.Series([], dtype="int64"), "v": pd.Categorical([], categories=[1.5, 2.5])}),
         of="no categories of numbers"),
    # Categories of booleans are numbers to pandas' quantile.
    *(sums("quantile", pd.DataFrame({"k": pd.Series([0] * len(v), dtype="int64"),
                                     "v": pd.Categorical(v, categories=[True, False])}), of=of)
      for of, v in [("no boolean categories", []), ("boolean categories", [True, None, False, True, False]),
                    ("missing boolean categories", [None, None])]),
    *(agg(name, variants=matrix.EDGES if name in EDGE_NAMES else "hostile missing own" if name == "any"
          else matrix.DEFAULT_VARIANTS,
          on="all" if name in CORE else matrix.REPRESENTATIVE) for name in NAMES),
    *(agg(name, key="v", dropna=dropna, make=keyed_by_value, variants=matrix.EDGES if name == "sum" else "hostile")
      for name in ["sum", "size"] for dropna in [True, False]),
    # Nullable keys under the other aggregations: the key keeps its dtype in the labels.
    *(agg(name, key="v", dropna=dropna, make=keyed_by_value, on="nullable", variants=matrix.EDGES)
      for name in ["mean", "min", "count", "first", "nunique"] for dropna in [True, False]),
    *(transform(name) for name in TRANSFORM_NAMES),
    # (the values' family changes no size, the key's and a masked selection's dtype do)
    sized("k", variants="hostile"), sized("k", "v", "nullable " + matrix.WIDTHS, "hostile empty"), sized("v"),
    *(zeros(keys, name) for keys in [["v"], ["w", "v"], ["v", "f"]] for name in ["sum", "any", "size"]),
    selecting("head", 1, lambda df: df.groupby("k").head(1)),
    selecting("tail", -1, lambda df: df.groupby("k").tail(-1)),
    selecting("shift", 1, lambda df: df.groupby("k").shift(1)),
    selecting("shift", -2, lambda df: df.groupby("k").shift(-2)),
    # Values of several types whose shifted rows hold no text, or nothing: the emptied rows are
    # NaN, the missing values shifted keep their own.
    *(matrix.fixed(f"groupby(k).shift({n}) of objects of {kind}", frame_with_key(pd.Series(values, dtype=object, name="v")),
                   lambda df, n=n: df.groupby("k").shift(n), selecting("shift", n, None).program)
      for n in [1, -2, 3] for kind, values in SHIFTED_OBJECTS.items()),
    rank("average"), rank("min", ascending=False), rank("dense"), rank("first", na_option="bottom"),
    rank("max", ascending=False, na_option="top"),
    # A time column's aggregates read it each in its own form (NaT a value of medians, any and all).
    listed(["median", "mean", "count", "sem"], "datetime timedelta", "hostile one"),
    listed(["any", "count", "all"], "datetime timedelta", "missing"),
    listed(["min", "std", "first", "median"], "datetime timedelta", "hostile"),
    selected("size", "nullable " + matrix.WIDTHS), selected("size", "nullable " + matrix.WIDTHS, as_index=False),
    requested("agg(foo)", ["foo"], lambda g: g.agg("foo")), requested("v.agg(foo)", ["foo"], lambda g: g["v"].agg("foo"), selector="v"),
    requested("agg([sum, foo])", [["sum", "foo"]], lambda g: g.agg(["sum", "foo"])),
    requested("agg({v: foo})", ["foo"], lambda g: g.agg({"v": "foo"}), columns=["v"]),
    requested("agg(nth)", ["nth"], lambda g: g.agg("nth")), requested("agg({w: nth})", ["nth"], lambda g: g.agg({"w": "nth"}), columns=["w"]),
    requested("agg([mean, mean])", [["mean", "mean"]], lambda g: g.agg(["mean", "mean"])),
    requested("[[v]].agg([max, max])", [["max", "max"]], lambda g: g[["v"]].agg(["max", "max"]), selector=["v"]),
    requested("v.agg([sum, sum])", [["sum", "sum"]], lambda g: g["v"].agg(["sum", "sum"]), selector="v"),
    requested("agg({v: [sum, sum]})", [["sum", "sum"]], lambda g: g.agg({"v": ["sum", "sum"]}), columns=["v"]),
    *(requested(f"transform({name})", [name], lambda g, name=name: g.transform(name), transform=True)
      for name in ["kurt", "nth", "foo", "list"]),
    # Without an index, a key column stands beside the aggregates only where none bears its name.
    requested("[[k, v]].agg(sum)", ["sum"], lambda g: g[["k", "v"]].agg("sum"), selector=["k", "v"], as_index=False),
    requested("[[k, v]].agg([sum])", [["sum"]], lambda g: g[["k", "v"]].agg(["sum"]), selector=["k", "v"], as_index=False),
    requested("agg(k=(v, sum))", ["sum"], lambda g: g.agg(k=("v", "sum")), columns=["v"], relabels=["k"], as_index=False),
    requested("agg({k: sum, w: max})", ["sum", "max"], lambda g: g.agg({"k": "sum", "w": "max"}), columns=["k", "w"],
              as_index=False),
    requested("k.agg(mean)", ["mean"], lambda g: g["k"].agg("mean"), selector="k", as_index=False),
    # Names pandas' group-by has no kernel of: no attribute of it (mode), a method that wants an
    # argument, an attribute that is no method; asked of the frame, of a column, by a dict. ("kurt" and
    # "list" name the callables Series.kurt and list here, which pandas takes.)
    *(requested(shape.format(name), funcs, call, **options)
      for name in ["mode", "filter", "corrwith", "dtype", "agg", "fillna", "is_monotonic_increasing"]
      for shape, funcs, call, options in [
          ("agg({})", [name], lambda g, name=name: g.agg(name), {}),
          ("v.agg({})", [name], lambda g, name=name: g["v"].agg(name), {"selector": "v"}),
          ("agg({{v: {}}})", [name], lambda g, name=name: g.agg({"v": name}), {"columns": ["v"]})]),
    # Labels that name no column: of a key, of a selection, of a dict or a named aggregation.
    requested("sum()", ["sum"], lambda g: g.sum(), keys=["zz"]),
    requested("size()", ["size"], lambda g: g.size(), keys=["k", 5]),
    requested("zz.sum()", ["sum"], lambda g: g["zz"].sum(), selector="zz"),
    requested("[[v, zz]].sum()", ["sum"], lambda g: g[["v", "zz"]].sum(), selector=["v", "zz"]),
    requested("agg({zz: sum, v: sum, yy: max})", ["sum", "sum", "max"], lambda g: g.agg({"zz": "sum", "v": "sum", "yy": "max"}),
              columns=["zz", "v", "yy"]),
    requested("agg(x=(zz, sum))", ["sum"], lambda g: g.agg(x=("zz", "sum")), columns=["zz"], relabels=["x"]),
    requested("[[v]].agg({w: max})", ["max"], lambda g: g[["v"]].agg({"w": "max"}), columns=["w"], selector=["v"]),
    requested("agg({})", [], lambda g: g.agg({})),
    # A key named twice: pandas inserts it twice beside the result without an index.
    *(requested(label, funcs, call, keys=["k", "k"], as_index=as_index, **options)
      for as_index in [True, False] for label, funcs, call, options in [
          ("sum()", ["sum"], lambda g: g.sum(), {}), ("size()", ["size"], lambda g: g.size(), {}),
          ("agg([max])", [["max"]], lambda g: g.agg(["max"]), {}),
          ("k.sum()", ["sum"], lambda g: g["k"].sum(), {"selector": "k"}),
          ("v.sum()", ["sum"], lambda g: g["v"].sum(), {"selector": "v"})]),
    requested("transform(sum)", ["sum"], lambda g: g.transform("sum"), transform=True, keys=["k", "k"]),
    requested("transform([sum])", [["sum"]], lambda g: g.transform(["sum"]), transform=True),
    requested("transform({v: sum})", ["sum"], lambda g: g.transform({"v": "sum"}), columns=["v"], transform=True),
    requested("agg([sum])", [["sum"]], lambda g: g.agg(["sum"]), frame=REQUESTED[["k"]], of="of keys alone"),
    # Keys that are index levels: without an index pandas leaves them out of the aggregations by
    # names and by dictionaries, not of the sizes and the lists of names.
    *(requested(label, funcs, call, keys=keys, as_index=False, frame=frame, of=of, **options)
      for keys, frame, of in [(["k"], REQUESTED.set_index("k"), "by its index"),
                              (["w", "k"], REQUESTED.set_index("w"), "by its index and a column")]
      for label, funcs, call, options in [
          ("sum()", ["sum"], lambda g: g.sum(), {}), ("size()", ["size"], lambda g: g.size(), {}),
          ("agg([max])", [["max"]], lambda g: g.agg(["max"]), {}),
          ("agg({v: [max]})", [["max"]], lambda g: g.agg({"v": ["max"]}), {"columns": ["v"]}),
          ("agg(x=(v, max))", ["max"], lambda g: g.agg(x=("v", "max")), {"columns": ["v"], "relabels": ["x"]}),
          ("v.max()", ["max"], lambda g: g["v"].max(), {"selector": "v"}),
          ("v.agg([max])", [["max"]], lambda g: g["v"].agg(["max"]), {"selector": "v"})]),
    requested("sum()", ["sum"], lambda g: g.sum(), frame=REQUESTED.set_index(pd.Index([5, 6, 5], name="k")),
              of="by a label of a column and the index"),
    # Numbers held as objects: pandas takes the variance with Python's arithmetic, which overflows
    # where a deviation squares past the largest float; std and sem go through float64.
    *(agg(name, on=EXTREME_OBJECTS, variants=matrix.EDGES, of=" of objects") for name in OBJECT_NAMES),
    *(transform(name, on=EXTREME_OBJECTS) for name in ["var", "std", "sem", "mean", "sum"]),
    listed(["var", "std"], EXTREME_OBJECTS),
    # Nullable dtypes of other widths: sums and products keep a width they fit, quantiles of Float32 stay Float32.
    *(agg(name, on=matrix.WIDTHS, variants=matrix.EDGES, of=" of widths") for name in ["sum", "prod", "quantile"]),
    *(transform(name, on=matrix.WIDTHS, of=" of widths") for name in ["sum", "prod"]),
    listed(["count", "size", "nunique"], "nullable " + matrix.WIDTHS, "hostile empty"),
    # Keys of every family in pandas' order of first appearance, as an index level, and beside another key.
    *(agg(name, key="v", dropna=dropna, make=keyed_by_value, variants="hostile", sort=False)
      for name, dropna in [("first", True), ("size", False)]),
    *(agg(name, key="v", dropna=dropna, make=indexed_by_value, variants="hostile", of=" by its index")
      for name, dropna in [("sum", True), ("size", False)]),
    # An index level of pd.ArrowDtype groups into labels of its dtype (int64[pyarrow] kept).
    *(agg(name, key="v", dropna=dropna, on=matrix.IN_ARROW, make=lambda s: indexed_by_value(matrix.in_arrow(s)),
          variants="hostile missing", of=" by its index in Arrow's storage")
      for name, dropna in [("sum", True), ("size", False)]),
    *(agg(name, key=["k", "v"], dropna=dropna, make=keyed_beside_k, variants="hostile", sort=dropna)
      for name, dropna in [("sum", True), ("size", False)]),
    *(sums(name, ARROW_TEXTS, of="texts of pyarrow storage") for name in ["sum", "min", "first", "size", "nunique"]),
    transformed("sum", ARROW_TEXTS, "texts of pyarrow storage"),
    requested("agg([sum, size, count])", [["sum", "size", "count"]], lambda g: g.agg(["sum", "size", "count"]),
              frame=ARROW_TEXTS, of="of texts of pyarrow storage"),
    requested("v.size()", ["size"], lambda g: g["v"].size(), selector="v", as_index=False, frame=ARROW_TEXTS,
              of="of texts of pyarrow storage"),
    *(requested("agg({v: [first, max], w: [first]})", [["first", "max"], ["first"]],
                lambda g: g.agg({"v": ["first", "max"], "w": ["first"]}), columns=["v", "w"], as_index=as_index,
                frame=BOTH_STORAGES, of="of texts of both storages") for as_index in [True, False]),
    requested("agg({w: [first]})", [["first"]], lambda g: g.agg({"w": ["first"]}), columns=["w"], keys=["v"],
              as_index=False, frame=BOTH_STORAGES, of="by texts of pyarrow storage"),
    # pandas runs a list's names in order: the first that fails gives the error.
    requested("[[w]].agg([std, var])", [["std", "var"]], lambda g: g[["w"]].agg(["std", "var"]), selector=["w"]),
    requested("[[w]].agg([prod, skew])", [["prod", "skew"]], lambda g: g[["w"]].agg(["prod", "skew"]), selector=["w"]),
    *(matrix.fixed(f"groupby(k, dropna={dropna}).rank({method}) of Int64 under missing keys", MASKED_UNDER_MISSING_KEYS,
                   lambda df, method=method, dropna=dropna: df.groupby("k", dropna=dropna).rank(method=method),
                   lambda p, t, method=method, dropna=dropna: p.op("groupby_rank", t, p.names(["k"]), p.string(method),
                                                                   p.string("keep"),
                                                                   attrs={"ascending": True, "dropna": dropna}))
      for method in ["average", "dense"] for dropna in [True, False]),
    # The rows whose key dropna leaves out are missing in every transform (NaN among objects).
    *(transform(name, make=keyed_with_missing, variants="hostile empty") for name in ["sum", "prod", "any", "first", "count"]),
]

# Every other name over the nullable widths and floats held as objects (which "all" leaves out).
CASES += [
    *(agg(name, on=matrix.WIDTHS, variants="hostile empty missing", of=" of widths")
      for name in NAMES if name not in ("sum", "prod", "quantile")),
    *(agg(name, on="object_float", variants="hostile empty", of=" of objects")
      for name in NAMES if name not in OBJECT_NAMES),
    listed(["min", "mean", "std", "first"], matrix.WIDTHS, "hostile missing"),
]



def after(first):
    """The column after a column `w` of another family (`first(rows)`), beside the key "k"."""
    return lambda s: pd.DataFrame({"k": [i % 2 for i in range(len(s))], "w": first(len(s)), "v": s}, index=s.index)


# pandas answers a frame's columns in order: an earlier column's error (texts read as floats, a
# product of texts) comes before a later column's refusal, and a refusal before a later answer.
TEXTS_FIRST = after(lambda n: pd.Series((["x", "y"] * n)[:n], dtype=object))
CATEGORIES_FIRST = after(lambda n: pd.Categorical((["a", "b"] * n)[:n]))
CASES += [
    *(agg(name, make=make, on=matrix.REPRESENTATIVE, variants="hostile", of=f" after {label}")
      for label, make, names in [("texts", TEXTS_FIRST, ["std", "sem", "skew", "prod", "var", "mean"]),
                                 ("categories", CATEGORIES_FIRST, ["std", "prod"])]
      for name in names),
]

# ... and a least or greatest of texts among missing values (its TypeError) or a variance of
# floats held as objects past the largest float (its OverflowError) before a later column's
# refusal or a later name's; an unordered categorical's least or greatest only where no earlier
# name of it fails.
MISSING_TEXTS_FIRST = after(lambda n: pd.Series((["x", "y", None, None] * n)[:n], dtype=object))
HUGE_OBJECTS_FIRST = after(lambda n: pd.Series(([1e200, -1e200, 1.0, 2.0] * n)[:n], dtype=object))
CASES += [
    *(agg(name, make=MISSING_TEXTS_FIRST, on=matrix.REPRESENTATIVE, variants="hostile", of=" after missing texts")
      for name in ["min", "max", "std", ["max", "mean"], ["min", "quantile"], ["sum", "max"]]),
    *(agg(name, make=HUGE_OBJECTS_FIRST, on=matrix.REPRESENTATIVE, variants="hostile", of=" after huge objects")
      for name in ["var", ["var", "sum"], ["sum", "var"]]),
    *(agg(names, on="category ordered", variants="hostile", of=" in order")
      for names in [["sum", "min"], ["mean", "max"], ["std", "min"], ["quantile", "min"], ["min", "sum"], ["first", "max"]]),
]

# Ordered categoricals whose categories are a nullable dtype (in either storage): the groups'
# least, greatest and first keep the categories' dtype.
NULLABLE_CATEGORIES = {dtype: pd.DataFrame({"k": [1, 1, 2], "v": pd.Categorical(pd.array(values, dtype=dtype),
                                                                                ordered=True)})
                       for dtype, values in [("Int64", [3, None, 1]), ("string", ["b", None, "a"]),
                                             ("string[pyarrow]", ["b", None, "a"])]}
CASES += [sums(name, frame, of=f"ordered categories of {dtype}") for dtype, frame in NULLABLE_CATEGORIES.items()
          for name in ["min", "max", "first", "nunique"]]

# Masked floats between infinities: a group's median is NA, its mean, sum and quantile NaN.
INFINITIES = {dtype: pd.DataFrame({"k": [1, 1, 2, 2, 3, 3],
                                   "v": pd.array([np.inf, -np.inf, 1.5, None, np.inf, np.inf], dtype=dtype)})
              for dtype in ["Float64", "Float32", "double[pyarrow]"]}
CASES += [sums(name, frame, of=f"{dtype} between infinities") for dtype, frame in INFINITIES.items()
          for name in ["median", "mean", "quantile", "std"]]

# Python's decimals held as objects: pandas' own group-by adds and picks the Decimal objects
# (a group's mean is a float); the key holds them too, beside another key.
CASES += [
    *(agg(name, on="decimal", variants=matrix.EDGES, of=" of decimals") for name in NAMES),
    *(transform(name, on="decimal", of=" of decimals") for name in ["sum", "mean", "min", "first", "count"]),
    listed(["sum", "max", "mean", "nunique"], "decimal"),
    selected("sum", "decimal", as_index=False, variants=matrix.EDGES),
]

# Keys of pd.ArrowDtype floats: pandas groups them by Arrow's hashing, 0.0 and -0.0 apart (each
# labelled by its own zero), and a NaN, a value there beside the missing ones, a group of its own
# that sorts after the numbers; its sort keeps the two zeros in order of first appearance.
ARROW_KEYS = [0.0, -0.0, 1.5, None, -0.0, float("nan"), 0.0, -1.5]


def by_arrow_zeros(keys, index=()):
    """The column in Arrow's storage beside the keys named: "z" of double[pyarrow] (0.0 first),
    "y" of float[pyarrow] (-0.0 first) and the integer "k"; those of `index` as index levels."""
    def make(series):
        n = len(series)
        columns = {"k": [i % 2 for i in range(n)],
                   "z": pd.arrays.ArrowExtensionArray(pa.array([ARROW_KEYS[i % 8] for i in range(n)], pa.float64())),
                   "y": pd.arrays.ArrowExtensionArray(pa.array([ARROW_KEYS[(i + 1) % 8] for i in range(n)],
                                                               pa.float32()))}
        frame = pd.DataFrame({key: columns[key] for key in keys}, index=series.index).assign(v=matrix.in_arrow(series))
        return frame.set_index(list(index)) if index else frame
    return make


def zeros_agg(name, keys=("z",), dropna=True, sort=True, as_index=True, index=(), on=matrix.IN_ARROW):
    label = "+".join(keys) + ("" if sort else ", sort=False") + ("" if as_index else ", as_index=False")
    by = list(keys) if len(keys) > 1 else keys[0]

    def call(df):
        grouped = df.groupby(by, dropna=dropna, sort=sort, as_index=as_index)
        return grouped.size() if name == "size" else grouped.agg(name)
    return Case(f"groupby({label}, dropna={dropna}).{name}() by Arrow's zeros" + (" of its index" if index else ""),
                call, lambda p, t: p.op("groupby_agg", t, p.names(list(keys)), functions(p, [name]), p.names([]),
                                        p.names([]), attrs={"as_index": as_index, "dropna": dropna, "sort": sort}),
                on, make=by_arrow_zeros(keys, index), variants="hostile empty")


def zeros_within(label, call, program, keys=("z",), on=matrix.IN_ARROW, dropna=True):
    """A group-by of rows (transform, rank, shift, head, tail) by keys of Arrow's zeros: `call(groupby)`,
    `program(p, t, key names)`."""
    by = list(keys) if len(keys) > 1 else keys[0]
    return Case(f"groupby({'+'.join(keys)}{'' if dropna else ', dropna=False'}).{label} by Arrow's zeros",
                lambda df: call(df.groupby(by, dropna=dropna)),
                lambda p, t: program(p, t, p.names(list(keys))), on, make=by_arrow_zeros(keys),
                variants="hostile empty")


def zeros_transform(name, keys=("z",), on=matrix.IN_ARROW):
    return zeros_within(f"transform({name})", lambda g: g.transform(name),
                        lambda p, t, k: p.op("groupby_transform", t, k, functions(p, [name]), p.names([]), p.names([])),
                        keys, on)


def zeros_rows(op, n, dropna=True, keys=("z",), on=matrix.IN_ARROW):
    return zeros_within(f"{op}({n})", lambda g: getattr(g, op)(n),
                        lambda p, t, k: p.op(f"groupby_{op}", t, k, p.name_list([]), p.i64(n),
                                             attrs={"dropna": dropna, "with_selector": False}), keys, on, dropna)


CASES += [
    *(zeros_agg(name, dropna=dropna, sort=sort) for name in ["sum", "size"] for dropna in [True, False]
      for sort in [True, False]),
    *(zeros_agg(name) for name in ["count", "nunique", "first", "last", "min", "mean"]),
    *(zeros_agg(name, keys=("y",), dropna=False) for name in ["sum", "size"]),
    *(zeros_agg(name, keys=keys, dropna=dropna, sort=dropna) for name in ["sum", "size"]
      for keys in [("k", "z"), ("z", "y")] for dropna in [True, False]),
    *(zeros_agg(name, as_index=False) for name in ["sum", "size"]),
    # (a Series' distinct values by group: the frame's nunique by such keys is pandas' limit)
    *(Case(f"groupby(z, dropna={dropna}).v.nunique() by Arrow's zeros",
           lambda df, dropna=dropna: df.groupby("z", dropna=dropna)["v"].nunique(),
           lambda p, t, dropna=dropna: p.op("groupby_select_agg", t, p.names(["z"]), functions(p, ["nunique"]),
                                            p.names([]), p.names([]), p.name_list("v"),
                                            attrs={"as_index": True, "dropna": dropna, "sort": True}),
           matrix.IN_ARROW, make=by_arrow_zeros(("z",)), variants="hostile empty") for dropna in [True, False]),
    *(zeros_agg(name, keys=keys, index=keys[-1:], dropna=dropna) for name in ["sum", "size"]
      for keys in [("z",), ("k", "y")] for dropna in [True, False]),
    *(zeros_transform(name) for name in ["sum", "size", "first", "count"]),
    zeros_transform("sum", keys=("k", "y")),
    # (the rows of a missing key are all one group: pandas ranks a masked column's rows of missing
    # keys NaN, not NA, where dropna leaves them out)
    *(zeros_within(f"rank({method})", lambda g, method=method: g.rank(method=method),
                   lambda p, t, k, method=method: p.op("groupby_rank", t, k, p.string(method), p.string("keep"),
                                                       attrs={"ascending": True, "dropna": False}),
                   on="int64 float64 Int64", dropna=False)
      for method in ["average", "dense"]),
    *(zeros_rows(op, n, dropna) for op, n in [("shift", 1), ("head", 1), ("tail", 1)] for dropna in [True, False]),
    *(correlated("keys of Arrow's zeros", dropna, CORRELATED.assign(k=pd.arrays.ArrowExtensionArray(
        pa.array([0.0, -0.0, float("nan"), None, -0.0, 0.0])))) for dropna in [True, False]),
]

# ---- the selected column's transforms, ranks, heads, tails and shifts ----


def selected_transform(name, on=matrix.REPRESENTATIVE, variants="hostile offset", of=""):
    """`df.groupby("k").v.transform(name)`: each row its group's aggregate, as a Series."""
    return Case(f"groupby(k).v.transform({name}){of}", lambda df: df.groupby("k")["v"].transform(name),
                lambda p, t: p.op("groupby_select_transform", t, p.names(["k"]), functions(p, [name]), p.names([]),
                                  p.names([]), p.name_list("v")), on, make=frame_with_key, variants=variants)


def selected_rank(method, ascending=True, na_option="keep"):
    return Case(f"groupby(k).v.rank({method}, ascending={ascending}"
                + ("" if na_option == "keep" else f", na_option={na_option}") + ")",
                lambda df: df.groupby("k")["v"].rank(method=method, ascending=ascending, na_option=na_option),
                lambda p, t: p.op("groupby_select_rank", t, p.names(["k"]), p.name_list("v"), p.string(method),
                                  p.string(na_option), attrs={"ascending": ascending, "dropna": True}),
                "int8 int64 uint64 float32 float64 bool Int64 datetime_ns tz_berlin category", make=frame_with_key)


def selected_rows(op, n, dropna=True):
    """`df.groupby("k", dropna=dropna).v.head(n)` (tail, shift): the rows of the selected column;
    under dropna=False the key misses every third row's value."""
    call = lambda df: getattr(df.groupby("k", dropna=dropna)["v"], op)(n)
    return Case(f"groupby(k, dropna={dropna}).v.{op}({n})", call,
                lambda p, t: p.op(f"groupby_{op}", t, p.names(["k"]), p.name_list("v"), p.i64(n),
                                  attrs={"dropna": dropna, "with_selector": True}), matrix.REPRESENTATIVE,
                make=frame_with_key if dropna else keyed_with_missing)


def unselected_rows(op, n):
    """`df.groupby("k", dropna=False).head(n)` (tail, shift) under keys that miss every third row's."""
    return Case(f"groupby(k, dropna=False).{op}({n})", lambda df: getattr(df.groupby("k", dropna=False), op)(n),
                lambda p, t: p.op(f"groupby_{op}", t, p.names(["k"]), p.name_list([]), p.i64(n),
                                  attrs={"dropna": False, "with_selector": False}), matrix.REPRESENTATIVE,
                make=keyed_with_missing)


CASES += [
    *(selected_transform(name) for name in TRANSFORM_NAMES),
    *(selected_transform(name, "all", matrix.EDGES, " of every family") for name in ["sum", "mean", "count", "first"]),
    selected_rank("average"), selected_rank("min", ascending=False), selected_rank("dense"),
    selected_rank("first", na_option="bottom"), selected_rank("max", ascending=False, na_option="top"),
    *(selected_rows(op, n, dropna) for op, n in [("head", 1), ("tail", -1), ("shift", 1), ("shift", -2)]
      for dropna in [True, False]),
    *(unselected_rows(op, n) for op, n in [("head", 1), ("tail", 1), ("shift", 1)]),
]

# Durations and timestamps in Arrow's storage holding int64's least value, NumPy's NaT (which
# `in_arrow` would make missing), built by pyarrow: pandas' group-by takes them through NumPy, so
# such a value is skipped as missing, and a group's answer that lands on it (the sum of a group
# that wraps onto it) is missing.
LEAST_TICKS = [-2**63, 5, -2**63, None, 2**63 - 1, 1, 7, -2**63]


def with_least_ticks(series):
    """The column in Arrow's storage beside the key "k", followed by groups of LEAST_TICKS' pairs."""
    arrow = pa.array(matrix.in_arrow(series).array).cast(pa.int64())
    ticks = pa.concat_arrays([arrow, pa.array(LEAST_TICKS, pa.int64())]).cast(matrix.in_arrow(series).dtype.pyarrow_dtype)
    keys = [i % 2 for i in range(len(series))] + [2 + i // 2 for i in range(len(LEAST_TICKS))]
    return pd.DataFrame({"k": keys, "v": pd.arrays.ArrowExtensionArray(ticks)})


LEAST_NAMES = ["sum", "min", "max", "first", "last", "mean", "std", "count", "nunique"]
CASES += [
    *(dataclasses.replace(agg(name, on="timedelta datetime_ns", make=with_least_ticks, variants="hostile empty"),
                          name=f"groupby(k).{name}() of Arrow's least ticks") for name in LEAST_NAMES),
    *(dataclasses.replace(transform(name, on="timedelta datetime_ns", make=with_least_ticks, variants="hostile empty"),
                          name=f"groupby(k).transform({name}) of Arrow's least ticks")
      for name in LEAST_NAMES if name != "nunique"),
]

KNOWN = matrix.marks({
    FILES: [
    ],
    REDUCTIONS: [
    ],
    ROWS: [
        # (pandas' levels hold the missing label of an object key, as NaN; ours mark it by code -1)
        'groupby(k+v, sort=False, dropna=False).*() str/hostile',
        'groupby(k+v, sort=False, dropna=False).*() datestr/hostile',
        # (pandas' MultiIndex.from_arrays, which the export calls, takes texts equal up to a NUL for one)
        'groupby(k+v, dropna=True).*() str/hostile',
    ],
})
REFUSED = matrix.marks({
    matrix.MIXED_VALUES: [
        'groupby(v, dropna=False).size() bigint/*',
        'groupby(v, dropna=False).size() mixed/*',
        'groupby(v, dropna=False).sum() bigint/hostile',
        'groupby(v, dropna=False).sum() bigint/one',
        'groupby(v, dropna=False).sum() mixed/hostile',
        'groupby(v, dropna=False).sum() mixed/nones',
        'groupby(v, dropna=True).size() bigint/*',
        'groupby(v, dropna=True).size() mixed/*',
        'groupby(v, dropna=True).sum() bigint/hostile',
        'groupby(v, dropna=True).sum() bigint/one',
        'groupby(v, dropna=True).sum() mixed/hostile',
        'groupby(v, dropna=True).sum() mixed/nones',
        'groupby(v)*.transform(size) bigint/*',
        'groupby(v)*.transform(size) mixed/*',
        'groupby(v, sort=False, dropna=*).*() bigint/hostile',
        'groupby(v, sort=False, dropna=*).*() mixed/hostile',
        'groupby(k+v*).*() bigint/hostile',
        'groupby(k+v*).*() mixed/hostile',
        'groupby(v, dropna=*).*() by its index bigint/hostile',
        'groupby(v, dropna=*).*() by its index mixed/hostile',
        # (a product of integers held as objects may pass 38 digits, which a column cannot hold)
        'groupby(k, dropna=True).prod() of objects bigint/*',
    ],
})

# pandas' transform of sizes by a key of missing values only takes from no groups.
# ... and its nunique of a frame by keys of pd.ArrowDtype floats that hold both zeros and a NaN
# reindexes its answer on labels it takes for duplicates (the two zeros).
PANDAS_LIMITS = {("groupby(v).transform(size)", "*/missing"): "cannot do a non-empty take from an empty axes",
                 ("groupby(z, dropna=True).nunique() by Arrow's zeros", "*"):
                     "cannot reindex on an axis with duplicate labels"}

# Where a column of texts holds no missing value, pandas' factorize hashes them as C strings and
# takes texts equal up to a NUL ("a\x00b" and "a") for one group or one distinct value.
PANDAS_FAULTS = matrix.value_marks({
    matrix.NUL_TEXTS: ['groupby(v, dropna=*).*() str*/*', 'groupby(k, dropna=True).nunique() str*/*',
                       'groupby(k).transform(nunique) str*/*'],
    MASKED_NAN_RANKS: ['groupby(k, dropna=True).rank(*) of Int64 under missing keys int64/*'],
})


@pytest.mark.parametrize("case, column", matrix.table(CASES))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, KNOWN, REFUSED)


test_search = matrix.search_test(CASES, KNOWN, REFUSED, limits=PANDAS_LIMITS, faults=PANDAS_FAULTS)
