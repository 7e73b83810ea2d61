"""Group-by answers pandas gives for corner inputs: groups without values, names without a
kernel, integers beyond 2^53, empty inputs and the names of results."""
import re

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from programs import Program
from test_groupby import ALGOS, agg, check, run_algo
from test_rolling import rolling

ALL_NAN = pd.DataFrame({"k": [1, 1, 2, 2, 3], "v": [np.nan, np.nan, 1.5, 2.0, 0.0],
                        "w": [1.0, 2.0, 3.0, 4.0, np.nan]})


@pytest.mark.parametrize("algo", ALGOS)
@pytest.mark.parametrize("name", ["prod", "any", "all", "sum", "sem"])
def test_groups_without_values(ext, name, algo):
    # pandas' min_count 0: product 1.0, any False, all True (bool dtype); sem NaN.
    setter = ALL_NAN[["k", "w"]]
    try:
        got = run_algo(ext, algo, lambda flags: agg(ext, ALL_NAN, ["k"], (name,), flags=flags))
        if got is not None:
            check(got, ALL_NAN.groupby("k").agg(name))
            check(agg(ext, ALL_NAN, ["k"], (name,), op="transform"), ALL_NAN.groupby("k").transform(name))
            empty = ALL_NAN.iloc[:0]
            check(agg(ext, empty, ["k"], (name,)), empty.groupby("k").agg(name))
    finally:
        agg(ext, setter, ["k"], ("count",), flags="-Bzuna,groupby.algo=Auto")


NO_VALUES = pd.DataFrame({"k": [1, 2, 1], "v": pd.Series([None, None, None], dtype=object), "w": [1.5, 2.0, 3.0]})


@pytest.mark.parametrize("algo", ALGOS)
def test_object_column_without_values(ext, algo):
    # no distinct value, no deviation, a missing first value: pandas answers from the groups alone
    names = ["nunique", "std", "var", "sem", "skew", "first", "last", "count", "sum"]
    try:
        got = run_algo(ext, algo, lambda flags: agg(ext, NO_VALUES, ["k"], (names,), flags=flags))
        if got is not None:
            check(got, NO_VALUES.groupby("k").agg(names))
    finally:
        agg(ext, NO_VALUES[["k", "w"]], ["k"], ("count",), flags="-Bzuna,groupby.algo=Auto")
    for name in ["nunique", "std", "first"]:
        check(agg(ext, NO_VALUES, ["k"], (name,), op="transform"), NO_VALUES.groupby("k").transform(name))
        check(agg(ext, NO_VALUES, ["k"], (name,), selector="v"), getattr(NO_VALUES.groupby("k")["v"], name)())


@pytest.mark.parametrize("name", ["sum", "prod"])
def test_object_integers_past_64_bits_add_up_as_python_ints(ext, name):
    # pandas adds and multiplies Python's integers, past int64 and uint64 too
    for values in ([2**62, 2**62, 3], [2**63 - 1, 2**63 - 1, -5], [2**20, -3, 5]):
        frame = pd.DataFrame({"k": [0, 0, 1], "v": pd.Series(values, dtype=object)})
        got = agg(ext, frame, ["k"], (name,))
        check(got, frame.groupby("k").agg(name))
        assert [type(x) for x in got["v"]] == [int, int]


def test_sem_matches_pandas(ext):
    df = pd.DataFrame({"k": ["x", "y", "x", "x", "y", "z"], "a": [1.0, 2.5, np.nan, 4.0, 8.0, 3.0],
                       "b": [1, 2, 3, 4, 5, 6]})
    check(agg(ext, df, ["k"], (["sem", "std", "sum"],)), df.groupby("k").agg(["sem", "std", "sum"]))
    check(agg(ext, df, ["k"], ("sem",), selector="a"), df.groupby("k")["a"].sem())
    check(agg(ext, df, ["k"], ("sem",), op="transform"), df.groupby("k").transform("sem"))


@pytest.mark.parametrize("empty", [False, True])
@pytest.mark.parametrize("op", ["agg", "transform"])
@pytest.mark.parametrize("name", ["cumsum", "cumcount", "rank", "ngroup", "diff", "idxmax", "bogus", "nth"])
def test_names_without_a_kernel(ext, op, name, empty):
    # pandas computes its own names (refused here, naming the function) and refuses others.
    df = ALL_NAN.iloc[:0] if empty else ALL_NAN
    from pandas.core.groupby import base
    if name in base.reduction_kernels | base.transformation_kernels:
        with pytest.raises(ext.NotImplementedError, match=f"^group-by {'transform' if op == 'transform' else 'aggregation'} of '{name}' is not supported$"):
            agg(ext, df, ["k"], (name,), op=op)
    else:
        with pytest.raises((AttributeError, TypeError, ValueError)) as expected:
            getattr(df.groupby("k"), op)(name)
        with pytest.raises(type(expected.value), match=f"^{re.escape(str(expected.value))}$"):
            agg(ext, df, ["k"], (name,), op=op)


BIG = pd.DataFrame({"k": [1, 1, 1, 2, 2],
                    "i": np.array([2**62, 2**62 + 1, 2**62 + 3, -2**60, 2**53 + 1], dtype="int64"),
                    "u": np.array([2**63 + 5, 2**63 + 7, 1, 2, 2**64 - 1], dtype="uint64")})


@pytest.mark.parametrize("algo", ALGOS)
def test_integers_beyond_double_precision(ext, algo):
    try:
        for name in ["median", "quantile", "mean", "min", "max"]:
            got = run_algo(ext, algo, lambda flags: agg(ext, BIG, ["k"], (name,), flags=flags))
            if got is not None:
                check(got, BIG.groupby("k").agg(name))
        got = run_algo(ext, algo, lambda flags: agg(ext, BIG, ["k"], ("median",), op="transform", flags=flags))
        if got is not None:
            check(got, BIG.groupby("k").transform("median"))
    finally:
        agg(ext, BIG, ["k"], ("count",), flags="-Bzuna,groupby.algo=Auto")


@pytest.mark.parametrize("name", ["min", "max", "median", "sum", "mean"])
def test_rolling_integers_beyond_double_precision(ext, name):
    values = BIG[["i", "u"]]
    check(rolling(ext, values, 2, None, [name]), values.rolling(2).agg(name))


@pytest.mark.parametrize("window, min_periods", [(5, None), (4, 1), (10, 2), (3, None)])
def test_rolling_kurt(ext, window, min_periods):
    # Runs of equal values (pandas: -3), too few values (NaN), NaN and infinities.
    from test_rolling import frame
    df = frame()
    check(rolling(ext, df, window, min_periods, ["kurt"]), df.rolling(window, min_periods=min_periods).kurt())


def test_rolling_names_without_a_kernel(ext):
    with pytest.raises(ext.NotImplementedError, match="^rolling sem is not supported$"):
        rolling(ext, BIG, 2, None, ["sem"])


@pytest.mark.parametrize("as_index", [True, False])
@pytest.mark.parametrize("selector", ["i", ["i"], None])
def test_size_names(ext, selector, as_index):
    df = pd.DataFrame({"k": [1, 2, 1], "i": [1, 2, 3], "j": [4, 5, 6]})
    grouped = df.groupby("k", as_index=as_index)
    expected = (grouped if selector is None else grouped[selector]).size()
    check(agg(ext, df, ["k"], ("size",), selector=selector, as_index=as_index), expected)


@pytest.mark.parametrize("algo", ALGOS)
@pytest.mark.parametrize("name", ["sum", "size", "median", "first", "sem", "skew"])
def test_empty_inputs(ext, name, algo):
    # No rows: a categorical key keeps its categories; sem and skew of integers are float64.
    df = pd.DataFrame({"k": pd.Categorical(["a"], categories=["b", "a"]), "v": [1.0], "i": [1]}).iloc[:0]
    try:
        got = run_algo(ext, algo, lambda flags: agg(ext, df, ["k"], (name,), flags=flags))
        if got is not None:
            grouped = df.groupby("k", observed=True)
            check(got, grouped.size() if name == "size" else grouped.agg(name))
    finally:
        agg(ext, ALL_NAN, ["k"], ("count",), flags="-Bzuna,groupby.algo=Auto")


@pytest.mark.parametrize("op", ["agg", "transform"])
@pytest.mark.parametrize("name", ["min", "max", "first"])
@pytest.mark.parametrize("values", [["a", "b", None], ["a", None, "b"], [None, None, "b"], [np.nan, "a", "b"]])
def test_extremes_of_strings_with_missing_values(ext, values, name, op):
    # pandas cannot order a missing value against a string within one group.
    df = pd.DataFrame({"k": [1, 1, 2], "s": values})
    try:
        expected = getattr(df.groupby("k"), op)(name)
    except TypeError as error:
        with pytest.raises(TypeError, match=f"^{re.escape(str(error))}$"):
            agg(ext, df, ["k"], (name,), op=op)
        return
    check(agg(ext, df, ["k"], (name,), op=op), expected)


@pytest.mark.parametrize("as_index", [True, False])
@pytest.mark.parametrize("keys", [["v"], ["v", "w"]])
@pytest.mark.parametrize("name", ["sum", "size"])
@pytest.mark.parametrize("values", [
    pd.Categorical(["hi", "lo", None, "lo"], categories=["lo", "hi"], ordered=True),
    pd.Categorical(["hi", "lo", "hi", "lo"], categories=["lo", "hi"], ordered=True),
    pd.Series([None] * 4, dtype=object), pd.Series([None] * 4, dtype="string")])
def test_labels_of_missing_groups(ext, values, name, keys, as_index):
    # With dropna=False a missing group unorders a categorical's labels, and texts that are all
    # missing are labelled by NaN.
    df = pd.DataFrame({"v": values, "w": [1, 1, 2, 1], "n": range(4)})
    grouped = df.groupby(keys, dropna=False, observed=True, as_index=as_index)
    check(agg(ext, df, keys, (name,), as_index=as_index, dropna=False), getattr(grouped, name)())


@pytest.mark.parametrize("as_index", [True, False])
@pytest.mark.parametrize("keys", [["v"], ["v", "w"], ["w", "v"]])
@pytest.mark.parametrize("name", ["sum", "size"])
@pytest.mark.parametrize("values", [
    [None, -3, 3, 5],                   # the missing key came first: its group too
    [3, None, 1, 3, 2],                 # NaN beside numbers leaves them unsorted around it
    [True, None, False, True],
    [*range(20, 13, -1), None, *range(13, 0, -1), 7],   # past NumPy's insertion sort
    [5, 1, 3, None],
])
def test_order_of_missing_groups_of_objects(ext, values, name, keys, as_index):
    # pandas sorts numbers and booleans held as objects beside NaN by NumPy's argsort of objects.
    df = pd.DataFrame({"v": pd.Series(values, dtype=object), "w": (["x", None, "y"] * 10)[:len(values)],
                       "n": range(len(values))})
    grouped = df.groupby(keys, dropna=False, as_index=as_index)
    check(agg(ext, df, keys, (name,), as_index=as_index, dropna=False), getattr(grouped, name)())


@pytest.mark.parametrize("algo", ALGOS)
@pytest.mark.parametrize("key", [[0, 1] * 6, ["a", "b"] * 6])
def test_float32_products_overflow_as_pandas(ext, key, algo, capacity):
    # pandas multiplies float32 in float32: the product overflows to inf, and inf times 0 is NaN;
    # a group of missing values only multiplies to 1.
    v = np.array([3e38, -3e38, 10, 16777216, np.nan, -0.0, 0.5, 2.5, 1, 1, 1, 1], dtype="float32")
    df = pd.DataFrame({"k": key, "v": v, "w": np.full(12, np.nan, dtype="float32")})
    try:
        got = run_algo(ext, algo, lambda flags: agg(ext, df, ["k"], ("prod",), flags=flags))
        if got is not None:
            check(got, df.groupby("k").prod())
    finally:
        agg(ext, ALL_NAN, ["k"], ("count",), flags="-Bzuna,groupby.algo=Auto")


@pytest.mark.parametrize("algo", ALGOS)
@pytest.mark.parametrize("op", ["agg", "transform"])
@pytest.mark.parametrize("rows", [5, 0])
def test_extremes_of_ordered_categoricals(ext, rows, op, algo):
    # min and max follow the category order; no rows keep the categories.
    v = pd.Categorical(["hi", "lo", None, "mid", "lo"], categories=["lo", "mid", "hi"], ordered=True)
    df = pd.DataFrame({"k": [1, 2, 1, 2, 2], "v": v}).iloc[:rows]
    try:
        got = run_algo(ext, algo, lambda flags: agg(ext, df, ["k"], (["min", "max"] if op == "agg" else "min",),
                                                    op=op, flags=flags))
        if got is not None:
            grouped = df.groupby("k", observed=True)
            check(got, grouped.agg(["min", "max"]) if op == "agg" else grouped.transform("min"))
    finally:
        agg(ext, ALL_NAN, ["k"], ("count",), flags="-Bzuna,groupby.algo=Auto")


@pytest.mark.parametrize("algo", ALGOS)
@pytest.mark.parametrize("values", [
    np.array([0, 0, 2**63 - 1, 2, 2, -2**63, -2**63, 1, 5, 5], dtype="int64"),
    np.array([-128, 0, 7, 0, 0, 0, 0, 0, 3, 3], dtype="int8"),
    np.array([1.5, 2.5, np.nan, 1e300, 3, 3, 3, -1, 0.25, 7], dtype="float64"),
    np.array([1, 1, 1, 1, 1, 1, 1, 1, 1, 1], dtype="int32"),      # whole skews keep the dtype
    np.array([True, True, True, True, True, True, False, True, True, True]),
])
def test_skew_as_pandas_updates_it(ext, values, algo, capacity):
    # pandas updates the moments value by value in row order; under three values is NaN.
    df = pd.DataFrame({"k": [0, 1, 0, 1, 0, 1, 0, 1, 2, 2], "v": values})
    try:
        got = run_algo(ext, algo, lambda flags: agg(ext, df, ["k"], ("skew",), flags=flags))
        if got is not None:
            pdt.assert_frame_equal(got, df.groupby("k").skew(), check_exact=True)
    finally:
        agg(ext, ALL_NAN, ["k"], ("count",), flags="-Bzuna,groupby.algo=Auto")


# Floats held as objects whose variance pandas takes with Python's arithmetic: a deviation that
# squares past the largest float (a missing value's deviation is the mean itself) is its
# OverflowError; an infinite or NaN deviation, a group without values or of one value and std are
# not.
OBJECT_VARIANCES = {
    "far apart": [-6.65e277, -1.69e174, 2.5, 2.5],
    "a missing value beside a large mean": [1e200, 1.0, None, 1.0],
    "an infinite value": [np.inf, 1.0, 1e200, 2.0],
    "squares just below the largest float": [1.3e154, 1.0, -1.3e154, 1.0],
    "squares just past the largest float": [1.4e154, 1.0, -1.4e154, 1.0],
    "one group without values": [np.nan, 1e300, np.nan, 1e300],
    "one value beside a missing one (no degree of freedom)": [np.nan, np.nan, -3.9e186, 1e154],
}


@pytest.mark.parametrize("op", ["agg", "transform"])
@pytest.mark.parametrize("name", ["var", "std", "sem"])
@pytest.mark.parametrize("values", OBJECT_VARIANCES.values(), ids=OBJECT_VARIANCES.keys())
def test_variance_of_floats_held_as_objects(ext, values, name, op):
    df = pd.DataFrame({"k": [0, 1, 0, 1], "v": pd.Series(values, dtype=object)})
    try:
        expected = getattr(df.groupby("k"), op)(name)
    except OverflowError as error:
        with pytest.raises(OverflowError, match=f"^{re.escape(str(error))}$"):
            agg(ext, df, ["k"], (name,), op=op)
        return
    check(agg(ext, df, ["k"], (name,), op=op), expected)
