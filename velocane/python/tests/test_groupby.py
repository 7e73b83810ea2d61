"""Group-by through `execute`, compared with pandas: agg and size in pandas' shape, dtypes and
group order; head, tail, rank, shift and corrwith within groups; transform."""
import re

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from programs import Program, functions, null_scalar, optional_string


def agg(ext, df, keys, funcs, columns=(), relabels=(), selector=None, as_index=True, sort=True, dropna=True,
        pd_under2=False, op="agg", flags=None):
    p = Program(ext)
    operands = [p.frame(df), p.names(keys), functions(p, funcs), p.names(list(columns)), p.names(list(relabels))]
    name = f"groupby_{op}"
    if selector is not None:
        operands.append(p.name_list(selector))
        name = f"groupby_select_{op}"
    attrs = {"as_index": as_index, "dropna": dropna, "sort": sort} if op == "agg" else None
    return p.run(p.op(name, *operands, attrs=attrs), pd_under2=pd_under2, flags=flags)


def check(got, expected):
    """A pandas Series comes back as the one-column table of that series. The levels of a
    MultiIndex made back from a table keep a missing key as None, where pandas' levels leave
    it out: such an index is compared by its values."""
    index_type = not (isinstance(expected.index, pd.MultiIndex) and expected.index.to_frame().isna().any().any())
    if isinstance(expected, pd.Series):
        got = got.iloc[:, 0] if isinstance(got, pd.DataFrame) else got
        pdt.assert_series_equal(got, expected, check_exact=False, check_index_type=index_type)
    else:
        pdt.assert_frame_equal(got, expected, check_exact=False, check_index_type=index_type)


def frame():
    return pd.DataFrame({
        "ki": [2, 1, 2, 1, 3, 2, 1, 3],
        "ks": ["b", None, "a", "b", None, "a", "b", "c"],
        "kf": [1.5, np.nan, 0.5, 1.5, np.nan, 0.5, 2.5, 0.5],
        "kt": pd.to_datetime(["2024-01-02", "2024-01-01", "2024-01-02", "2024-01-03",
                              None, "2024-01-02", "2024-01-03", "2024-01-01"]),
        "kc": pd.Categorical(["x", "y", "x", "z", "y", "x", "y", "z"], categories=["z", "y", "x", "w"]),
        "a": [1.0, 2.0, np.nan, 4.0, 5.0, 6.0, 7.0, 8.5],
        "b": [10, 20, 30, 40, 50, 60, 70, 80],
    })


KEY_SETS = [["ki"], ["ks"], ["kf"], ["kt"], ["kc"], ["ks", "ki"], ["kc", "kf"]]

# (request: funcs, columns, relabels, selector; the same request to pandas)
AGG_CASES = {
    **{name: ((name,), (), (), None, lambda g, name=name: g.agg(name))
       for name in ["sum", "mean", "min", "max", "count", "std", "var", "median", "first", "last", "nunique",
                    "quantile", "prod", "skew"]},
    "size": (("size",), (), (), None, lambda g: g.size()),
    "list": ((["sum", "mean", "size", "count"],), (), (), None, lambda g: g.agg(["sum", "mean", "size", "count"])),
    "dict": (("sum", ["min", "max"]), ("b", "a"), (), None, lambda g: g.agg({"b": "sum", "a": ["min", "max"]})),
    "named": (("sum", "max"), ("a", "b"), ("total", "top"), None,
              lambda g: g.agg(total=("a", "sum"), top=("b", "max"))),
    "one column": (("mean",), (), (), "a", lambda g: g["a"].agg("mean")),
    "two columns": (("sum",), (), (), ["b", "a"], lambda g: g[["b", "a"]].agg("sum")),
}


@pytest.mark.parametrize("keys", KEY_SETS, ids=lambda k: "+".join(k))
@pytest.mark.parametrize("case", AGG_CASES)
def test_agg_matches_pandas(ext, keys, case):
    funcs, columns, relabels, selector, call = AGG_CASES[case]
    df = frame()[keys + ["a", "b"]]
    got = agg(ext, df, keys, funcs, columns, relabels, selector)
    check(got, call(df.groupby(keys, observed=True)))


@pytest.mark.parametrize("as_index", [True, False])
@pytest.mark.parametrize("sort", [True, False])
@pytest.mark.parametrize("dropna", [True, False])
@pytest.mark.parametrize("keys", [["ks"], ["kf"], ["kt"], ["ks", "kf"], ["kc"]], ids=lambda k: "+".join(k))
@pytest.mark.parametrize("case", ["list", "size", "median", "two columns"])
def test_agg_flags_place_and_order_groups(ext, keys, case, as_index, sort, dropna):
    funcs, columns, relabels, selector, call = AGG_CASES[case]
    df = frame()[keys + ["a", "b"]]
    got = agg(ext, df, keys, funcs, columns, relabels, selector, as_index=as_index, sort=sort, dropna=dropna)
    grouped = df.groupby(keys, as_index=as_index, sort=sort, dropna=dropna, observed=True)
    check(got, call(grouped))


def test_median_and_quantile_of_large_groups_are_exact(ext):
    rng = np.random.default_rng(7)
    n = 30_000
    df = pd.DataFrame({"k": rng.integers(0, 2, n), "v": rng.standard_normal(n) * 1e6})
    df.loc[rng.integers(0, n, 100), "v"] = np.nan
    got = agg(ext, df, ["k"], (["median", "quantile"],))
    pdt.assert_frame_equal(got, df.groupby(["k"]).agg(["median", "quantile"]), check_exact=True)


@pytest.mark.parametrize("dtype", ["float64", "float32", "Float64"])
def test_quantiles_of_tied_zeros_keep_the_zero_numpy_places(ext, dtype):
    # pandas takes a group's middle value through NumPy's argsort, whose order of tied zeros
    # follows the CPU's vectorised sort (networks up to 256 values, partitions above, std::sort
    # where NaN is present): groups of every size, with missing values or without.
    rng = np.random.default_rng(11)
    for n in [3, 9, 17, 255, 257, 301, 1001, 5003]:
        for pool in ([-0.0, 0.0], [-0.0, 0.0, 1.0, -1.0], [-0.0, 0.0, np.nan]):
            df = pd.DataFrame({"k": rng.integers(0, 2, n), "v": pd.Series(rng.choice(pool, n)).astype(dtype)})
            got, want = agg(ext, df, ["k"], ("quantile",)), df.groupby("k").agg("quantile")
            pdt.assert_frame_equal(got, want)
            assert list(np.signbit(got["v"].astype(float))) == list(np.signbit(want["v"].astype(float))), (n, pool)


def test_narrow_value_types_keep_pandas_dtypes(ext):
    df = pd.DataFrame({"k": [1, 1, 2, 2, 3],
                       "f": np.array([1.5, 2.5, 3.0, np.nan, 1.0], dtype="float32"),
                       "i": np.array([2147483647, 1, 5, 6, -3], dtype="int32"),
                       "u": np.array([1, 2, 3, 4, 5], dtype="uint8")})
    funcs = ["sum", "mean", "std", "var", "median", "quantile", "min", "max"]
    check(agg(ext, df, ["k"], (funcs,)), df.groupby(["k"]).agg(funcs))
    # Without the overflowing group the int32 sum stays int32.
    small = df.iloc[1:]
    check(agg(ext, small, ["k"], ("sum",)), small.groupby(["k"]).agg("sum"))
    check(agg(ext, df, ["k"], ("mean",), op="transform"), df.groupby(["k"]).transform("mean"))
    # Booleans count as 0 and 1 where pandas computes with them.
    flags = pd.DataFrame({"k": [1, 2, 1, 1], "t": [True, False, True, False]})
    funcs = ["sum", "prod", "mean", "std", "min", "first"]
    check(agg(ext, flags, ["k"], (funcs,)), flags.groupby(["k"]).agg(funcs))


def test_datetime_and_categorical_values(ext):
    df = pd.DataFrame({"k": [1, 2, 1, 1], "t": pd.to_datetime(["2024-01-05", None, "2024-01-03", "2024-01-04"]),
                       "c": pd.Categorical(["x", "y", None, "z"], categories=["z", "y", "x"])})
    funcs = ["first", "last", "count", "nunique"]
    check(agg(ext, df, ["k"], (funcs,)), df.groupby(["k"]).agg(funcs))
    check(agg(ext, df[["k", "t"]], ["k"], (["min", "max"],)), df[["k", "t"]].groupby(["k"]).agg(["min", "max"]))


def test_numeric_only_rules_and_empty_requests(ext):
    df = pd.DataFrame({"k": [1, 1, 2], "s": ["x", "y", "z"], "v": [1.0, 2.0, 3.0],
                       "t": pd.to_datetime(["2024-01-01", "2024-01-02", "2024-01-03"])})
    with pytest.raises(TypeError, match=r"^agg function failed \[how->mean,dtype->object\]$"):
        agg(ext, df[["k", "s", "v"]], ["k"], ("mean",))
    with pytest.raises(TypeError, match="^datetime64 type does not support sum operations$"):
        agg(ext, df[["k", "t"]], ["k"], ("sum",))
    # pandas below 2 drops the nuisance column of a whole-frame aggregation.
    got = agg(ext, df[["k", "s", "v"]], ["k"], ("mean",), pd_under2=True)
    check(got, df[["k", "v"]].groupby(["k"]).agg("mean"))
    with pytest.raises(TypeError, match="^Cannot use numeric_only=True with SeriesGroupBy and non-numeric dtypes.$"):
        agg(ext, df, ["k"], ("mean",), selector="s", pd_under2=True)
    with pytest.raises(ValueError, match="^no result$"):
        agg(ext, df[["k", "s"]], ["k"], (["mean"],), pd_under2=True)
    # An empty function list: no rows, no columns; an empty range index under pandas 2 only.
    expected = df[["k", "v"]].groupby(["k"]).agg([])
    got = agg(ext, df[["k", "v"]], ["k"], ([],))
    assert got.shape == expected.shape == (0, 0)
    pdt.assert_index_equal(got.index, expected.index)
    got = agg(ext, df[["k", "v"]], ["k"], ([],), pd_under2=True)
    assert got.shape == (0, 0) and not isinstance(got.index, pd.RangeIndex)


def test_no_key(ext):
    df = frame()[["a", "b"]]
    with pytest.raises(ValueError, match="^No group keys passed!$"):
        agg(ext, df, [], ("size",))
    p = Program(ext)
    op = p.op("groupby_rank", p.frame(df), p.names([]), p.string("average"), p.string("keep"),
              attrs={"ascending": True, "dropna": True})
    with pytest.raises(Exception, match="GroupBy keys must not be empty!|No group keys passed!"):
        p.run(op)


# ---- the group-by algorithms ----

def algo_frame(n=240):
    """Keys of every kind the algorithms take, with missing values, over enough rows that
    every pool thread gets a slice."""
    rng = np.random.default_rng(11)
    ints = rng.integers(-5, 25, n)
    floats = rng.integers(0, 12, n) / 2
    floats[rng.integers(0, n, 20)] = np.nan
    strings = np.array([f"s{v}" for v in rng.integers(0, 15, n)], dtype=object)
    strings[rng.integers(0, n, 15)] = None
    times = pd.to_datetime("2024-01-01") + pd.to_timedelta(rng.integers(0, 9, n), unit="D")
    times = pd.Series(times).mask(rng.random(n) < 0.05)
    values = rng.standard_normal(n).round(3)
    values[rng.integers(0, n, 25)] = np.nan
    return pd.DataFrame({
        "ki": ints, "kj": rng.integers(0, 3, n).astype("int32"), "kk": rng.integers(0, 4, n).astype("int32"),
        "km": pd.array(rng.integers(0, 2, n), dtype="int32"), "kf": floats, "ks": strings, "kt": times,
        "kd": pd.to_timedelta(rng.integers(0, 5, n), unit="s"),
        "kc": pd.Categorical.from_codes(rng.integers(-1, 6, n), categories=list("fedcba")),
        "a": values, "b": rng.integers(0, 100, n),
    })


ALGO_KEY_SETS = [["ki"], ["kf"], ["ks"], ["kt"], ["kd"], ["kc"], ["ki", "kf"], ["ks", "ki"],
                 ["kj", "kk", "km"], ["kj", "kk", "km", "ki"]]
ALGOS = ["Zuna", "Arrow", "SplitAndZuna", "SplitAndArrow", "NoCardEst", "Auto"]
# What a forced algorithm answers when it cannot serve the request.
REFUSALS = r"^(groupby zuna is not available|No splittable key in groupby keys|" \
           r"sort flag is true, but Key\[0\] is not splittable)$"


@pytest.mark.parametrize("algo", ALGOS)
def test_algorithms_match_pandas(ext, algo, capacity):
    df = algo_frame()
    funcs = ["sum", "mean", "count", "min", "max", "first", "last", "size"]
    flags = f"-Bzuna,groupby.algo={algo}"
    try:
        for keys in ALGO_KEY_SETS:
            data = df[keys + ["a", "b"]]
            for sort in [True, False]:
                for dropna in [True, False]:
                    grouped = data.groupby(keys, sort=sort, dropna=dropna, observed=True)
                    where = f"{algo} {keys} sort={sort} dropna={dropna}"
                    try:
                        got = agg(ext, data, keys, (funcs,), sort=sort, dropna=dropna, flags=flags)
                    except ext.NotImplementedError as e:
                        assert algo not in ("Auto", "NoCardEst"), where
                        assert re.match(REFUSALS, str(e)), f"{where}: {e}"
                        continue
                    try:
                        check(got, grouped.agg(funcs))
                    except AssertionError as e:
                        raise AssertionError(where) from e
    finally:
        agg(ext, df[["ki", "a"]], ["ki"], ("sum",), flags="-Bzuna,groupby.algo=Auto")


def cancelling_sums_frame(n=4096):
    """Values whose sums cancel: each group's plain sum loses what pandas' compensated sum
    keeps, wherever the rows are cut. "v" repeats 1e16, 1, 1, -1e16; "w" starts with 1e16, ends
    with -1e16 and holds ones between; "i" repeats 2**62 + 1, -2**62 (pandas converts each to a
    double before its mean); "f" float32 values whose mean pandas divides in float32; "g" float32
    values that pandas adds in float32 steps, which cancel and overflow."""
    rng = np.random.default_rng(5)
    w = np.ones(n)
    w[0], w[-1] = 1e16, -1e16
    keys = np.zeros(n, dtype="int64")
    keys[n // 2:] = 1
    return pd.DataFrame({
        "ki": keys, "ks": np.where(keys == 0, "a", "b").astype(object), "kb": keys == 0,
        "kj": keys.astype("int32"), "kk": np.zeros(n, dtype="int32"),
        "v": np.tile([1e16, 1.0, 1.0, -1e16], n // 4), "w": w,
        "i": np.tile(np.array([2**62 + 1, -2**62], dtype="int64"), n // 2),
        "f": (rng.random(n) * 1000).astype("float32"),
        "g": np.tile(np.array([-1.1, 0.1, 3.4e38, -3.4e38, 3.4e38, 3.4e38, 1.0, 0.5], dtype="float32"), n // 8),
    })


@pytest.mark.parametrize("algo", ALGOS)
def test_float_sums_as_pandas_at_every_capacity(ext, algo, capacity):
    df = cancelling_sums_frame()
    flags = f"-Bzuna,groupby.algo={algo}"
    try:
        for keys in [["ki"], ["ks"], ["kb"], ["ks", "ki"], ["kj", "kk", "ki"]]:
            data = df[keys + ["v", "w", "i", "f", "g"]]
            grouped = data.groupby(keys)
            for op, funcs, want in [("agg", (["sum", "mean"],), grouped.agg(["sum", "mean"])),
                                    ("transform", ("sum",), grouped.transform("sum")),
                                    ("transform", ("mean",), grouped.transform("mean"))]:
                try:
                    got = agg(ext, data, keys, funcs, op=op, flags=flags)
                except ext.NotImplementedError as e:
                    assert algo not in ("Auto", "NoCardEst") and re.match(REFUSALS, str(e)), f"{algo} {keys}: {e}"
                    continue
                pdt.assert_frame_equal(got, want, check_exact=True, obj=f"{algo} {keys} {op} {funcs}")
    finally:
        agg(ext, df[["ki", "v"]], ["ki"], ("sum",), flags="-Bzuna,groupby.algo=Auto")


@pytest.mark.parametrize("algo", ["Zuna", "Arrow", "SplitAndZuna"])
def test_time_values_come_back_in_time_types(ext, algo):
    # Means of timestamps are timestamps, their standard deviations durations; the own engine
    # refuses those (pandas takes them in float64 steps in row order), not the rest.
    df = pd.DataFrame({"k": [1, 2, 1, 1], "t": pd.to_datetime(["2024-01-05", None, "2024-01-03", "2024-01-04"]),
                       "d": pd.to_timedelta([1, 2, None, 4], unit="s")})
    for funcs in [["mean", "std", "min", "max", "first", "count"], ["min", "max", "first", "count", "median"]]:
        try:
            got = run_algo(ext, algo, lambda flags: agg(ext, df, ["k"], (funcs,), flags=flags))
            if got is not None:
                check(got, df.groupby("k").agg(funcs))
        finally:
            agg(ext, df, ["k"], ("count",), flags="-Bzuna,groupby.algo=Auto")


# ---- head, tail, rank, shift, corrwith ----

def selecting(ext, op, df, keys, value, selector=None, dropna=True, extra=None):
    p = Program(ext)
    select = p.name_list(selector if selector is not None else [])
    operands = [p.frame(df), p.names(keys), select, value(p)]
    attrs = {"dropna": dropna, "with_selector": selector is not None, **(extra or {})}
    return p.run(p.op(op, *operands, attrs=attrs))


def i64(p, value):
    v = p._fresh("i64")
    p.lines.append(f'{v} = "lumo.constant.i64"() {{value = {value} : i64}} : () -> i64')
    return v


@pytest.mark.parametrize("n", [2, -1, 0])
@pytest.mark.parametrize("which", ["head", "tail"])
@pytest.mark.parametrize("selector", [None, ["b"]])
@pytest.mark.parametrize("dropna", [True, False])
def test_head_and_tail(ext, which, n, selector, dropna):
    df = frame()[["ks", "a", "b"]].set_index(pd.Index([9, 8, 7, 6, 5, 4, 3, 2]))
    got = selecting(ext, f"groupby_{which}", df, ["ks"], lambda p: i64(p, n), selector, dropna)
    grouped = df.groupby("ks", dropna=dropna)
    expected = getattr(grouped if selector is None else grouped[selector], which)(n)
    check(got, expected)


@pytest.mark.parametrize("method", ["average", "min", "max", "first", "dense"])
@pytest.mark.parametrize("ascending", [True, False])
@pytest.mark.parametrize("na_option", ["keep", "top"])
def test_rank(ext, method, ascending, na_option):
    df = pd.DataFrame({"k": ["x", "y", "x", "x", "y", "x", None],
                       "a": [3.0, 1.0, np.nan, 3.0, 2.0, 1.0, 5.0],
                       "b": [5, 5, 4, 5, 1, 4, 2]})
    p = Program(ext)
    op = p.op("groupby_rank", p.frame(df), p.names(["k"]), p.string(method), p.string(na_option),
              attrs={"ascending": ascending, "dropna": True})
    expected = df.groupby("k").rank(method=method, ascending=ascending, na_option=na_option)
    check(p.run(op), expected)
    p = Program(ext)
    op = p.op("groupby_select_rank", p.frame(df), p.names(["k"]), p.name_list(["b"]), p.string(method),
              p.string(na_option), attrs={"ascending": ascending, "dropna": True})
    expected = df.groupby("k")[["b"]].rank(method=method, ascending=ascending, na_option=na_option)
    check(p.run(op), expected)


@pytest.mark.parametrize("periods", [1, -1])
@pytest.mark.parametrize("dropna", [True, False])
def test_shift(ext, periods, dropna):
    df = pd.DataFrame({"k": ["x", "y", "x", None, "y", "x", None], "a": [1.0, 2.0, 3.0, 4.0, np.nan, 6.0, 7.0],
                       "s": ["p", "q", "r", "s", "t", "u", "v"]}, index=[5, 4, 3, 2, 1, 0, 9])
    got = selecting(ext, "groupby_shift", df, ["k"], lambda p: i64(p, periods), dropna=dropna)
    check(got, df.groupby("k", dropna=dropna).shift(periods))
    got = selecting(ext, "groupby_shift", df, ["k"], lambda p: i64(p, periods), selector=["a"], dropna=dropna)
    check(got, df.groupby("k", dropna=dropna)[["a"]].shift(periods))


def test_an_index_level_key_leaves_every_data_column(ext):
    df = pd.DataFrame({"k": ["x", "y", "x", None, "y"], "a": [3.0, 1.0, np.nan, 3.0, 2.0],
                       "b": [1, 1, 2, 2, 3]}).set_index("k")
    p = Program(ext)
    op = p.op("groupby_rank", p.frame(df), p.names(["k"]), p.string("min"), p.string("bottom"),
              attrs={"ascending": False, "dropna": False})
    check(p.run(op), df.groupby("k", dropna=False).rank(method="min", na_option="bottom", ascending=False))
    check(agg(ext, df, ["k"], ("mean",)), df.groupby("k").agg("mean"))


@pytest.mark.parametrize("as_index", [True, False])
@pytest.mark.parametrize("reordered", [False, True])
def test_corrwith(ext, as_index, reordered):
    df = pd.DataFrame({"k": ["x", "y", "x", "y", "x", "y", "x"],
                       "a": [1.0, 2.0, 3.5, 4.0, 5.0, 7.0, np.nan]}, index=list("abcdefg"))
    other = pd.Series([2.0, 1.0, 4.0, 3.0, 6.5, 1.5, 3.0], index=list("abcdefg"), name="o")
    if reordered:
        other = other.iloc[::-1]
    got = selecting(ext, "groupby_corrwith", df, ["k"], lambda p: p.frame(other), selector=None,
                    extra={"as_index": as_index, "sort": True})
    expected = df.groupby("k", as_index=as_index).corrwith(other)
    if not as_index:
        expected = expected.reset_index(drop=True)
    check(got, expected)


def test_corrwith_needs_one_column_each_side(ext):
    df = pd.DataFrame({"k": ["x", "y"], "a": [1.0, 2.0], "b": [3.0, 4.0]})
    other = pd.Series([1.0, 2.0])
    with pytest.raises(ext.NotImplementedError, match="^Unsupported GroupByCorrwith: N:1$"):
        selecting(ext, "groupby_corrwith", df, ["k"], lambda p: p.frame(other),
                  extra={"as_index": True, "sort": True})
    with pytest.raises(ValueError, match="^corrwith needs one value column and a one-column other$"):
        selecting(ext, "groupby_corrwith", df[["k"]], ["k"], lambda p: p.frame(other),
                  extra={"as_index": True, "sort": True})


# ---- transform ----

@pytest.mark.parametrize("name", ["sum", "mean", "std", "var", "skew", "nunique", "median", "count"])
def test_transform_with_null_keys(ext, name):
    df = pd.DataFrame({"k": ["x", None, "y", "x", "y", None, "x"],
                       "a": [1.0, 2.0, np.nan, 4.0, 5.0, 6.0, 7.5],
                       "b": [1, 2, 3, 1, 5, 6, 9]}, index=[7, 6, 5, 4, 3, 2, 1])
    check(agg(ext, df, ["k"], (name,), op="transform"), df.groupby("k").transform(name))
    got = agg(ext, df, ["k"], (name,), selector=["b", "a"], op="transform")
    check(got, df.groupby("k")[["b", "a"]].transform(name))


def test_transform_refusals(ext):
    df = pd.DataFrame({"k": ["x", "y"], "a": [1.0, 2.0]})
    with pytest.raises(ext.NotImplementedError, match="^transform of quantile$"):
        agg(ext, df, ["k"], ("quantile",), op="transform")


def test_integer_values_with_missing_rows_aggregate_as_float(ext):
    # A left merge leaves int64 `b` with missing rows, which pandas holds as float64.
    left = pd.DataFrame({"k": [1, 1, 2, 3], "x": [1, 2, 3, 4]})
    right = pd.DataFrame({"x": [1, 2, 4], "b": [10, 20, 40]})
    p = Program(ext)
    merged = p.op("join", p.frame(left), p.frame(right), p.string("left"), p.names(["x"]), p.names([]),
                  p.names([]), optional_string(p, None), optional_string(p, None),
                  attrs={"leftIndex": False, "rightIndex": False})
    funcs = ["sum", "min", "max", "first", "last", "mean", "count"]
    result = p.op("groupby_agg", merged, p.names(["k"]), functions(p, [funcs]), p.names(["b"]), p.names([]),
                  attrs={"as_index": True, "dropna": True, "sort": True})
    expected = left.merge(right, how="left", on="x").groupby(["k"])[["b"]].agg(funcs)
    check(p.run(result), expected)


def test_integer_keys_with_missing_rows_group_as_float(ext):
    # where masks a row: pandas' int64 key becomes float64, and so do the group labels.
    df = pd.DataFrame({"k": [1, 2, 1, 2], "v": [1.5, 2.5, 3.5, 4.5]})
    cond = pd.Series([True, False, True, True])
    for dropna in [True, False]:
        p = Program(ext)
        masked = p.op("where.scalar", p.frame(df), p.frame(cond), null_scalar(p), null_scalar(p),
                      attrs={"cond_is_series": True})
        result = p.op("groupby_agg", masked, p.names(["k"]), functions(p, ["sum"]), p.names([]), p.names([]),
                      attrs={"as_index": True, "dropna": dropna, "sort": True})
        check(p.run(result), df.where(cond, axis=0).groupby("k", dropna=dropna).agg("sum"))


# ---- transform and the list-state aggregates on every algorithm ----

def missing_key_frame(n=400):
    """A float key with NaN and a string key with None; enough rows for a slice per thread."""
    rng = np.random.default_rng(5)
    kf = rng.integers(0, 9, n) / 2
    kf[rng.integers(0, n, 30)] = np.nan
    ks = np.array([f"s{v}" for v in rng.integers(0, 7, n)], dtype=object)
    ks[rng.integers(0, n, 25)] = None
    a = rng.standard_normal(n).round(3)
    a[rng.integers(0, n, 30)] = np.nan
    return pd.DataFrame({"kf": kf, "ks": ks, "ki": rng.integers(-3, 12, n), "a": a,
                         "b": rng.integers(0, 50, n)})


def run_algo(ext, algo, call):
    """The request under a forced algorithm; None where the algorithm refuses it."""
    try:
        return call(f"-Bzuna,groupby.algo={algo}")
    except ext.NotImplementedError as e:
        assert algo not in ("Auto", "NoCardEst") and re.match(REFUSALS, str(e)), f"{algo}: {e}"
        return None


@pytest.mark.parametrize("algo", ALGOS)
def test_transform_with_missing_keys_on_every_algorithm(ext, algo, capacity):
    df = missing_key_frame()
    chain = algo_frame()
    cases = [(df, keys) for keys in [["kf"], ["ks"], ["ki"], ["ki", "kf"]]]
    cases += [(chain, keys) for keys in [["kt"], ["kc"], ["ks", "ki"], ["kj", "kk", "km"]]]
    try:
        for frame_, keys in cases:
            data = frame_[keys + ["a", "b"]]
            for name in ["sum", "mean", "min", "count"]:
                got = run_algo(ext, algo, lambda flags: agg(ext, data, keys, (name,), op="transform", flags=flags))
                if got is not None:
                    check(got, data.groupby(keys, observed=True).transform(name))
    finally:
        agg(ext, df[["ki", "a"]], ["ki"], ("sum",), flags="-Bzuna,groupby.algo=Auto")


@pytest.mark.parametrize("algo", ALGOS)
def test_median_nunique_and_list_on_every_algorithm(ext, algo, capacity):
    df = missing_key_frame()
    try:
        for keys in [["kf"], ["ks"], ["ki", "kf"]]:
            data = df[keys + ["a", "b"]]
            for dropna in [True, False]:
                grouped = data.groupby(keys, dropna=dropna)
                for name in ["median", "nunique", "list"]:
                    func = list if name == "list" else name
                    got = run_algo(ext, algo, lambda flags: agg(ext, data, keys, (name,), dropna=dropna, flags=flags))
                    if got is not None:
                        check(got, grouped.agg(func))
    finally:
        agg(ext, df[["ki", "a"]], ["ki"], ("sum",), flags="-Bzuna,groupby.algo=Auto")


@pytest.mark.parametrize("algo", ALGOS)
def test_median_of_large_groups_on_every_algorithm(ext, algo):
    rng = np.random.default_rng(3)
    n = 24_000
    df = pd.DataFrame({"k": rng.integers(0, 2, n), "v": rng.standard_normal(n) * 1e3,
                       "i": rng.integers(-1000, 1000, n)})
    df.loc[rng.integers(0, n, 50), "v"] = np.nan
    try:
        got = run_algo(ext, algo, lambda flags: agg(ext, df, ["k"], ("median",), flags=flags))
        if got is not None:
            pdt.assert_frame_equal(got, df.groupby(["k"]).agg("median"), check_exact=True)
        got = run_algo(ext, algo, lambda flags: agg(ext, df, ["k"], ("median",), op="transform", flags=flags))
        if got is not None:
            pdt.assert_frame_equal(got, df.groupby(["k"]).transform("median"), check_exact=True)
    finally:
        agg(ext, df, ["k"], ("count",), flags="-Bzuna,groupby.algo=Auto")
