"""Sorting, dropping by label and dropna through `execute`, compared with pandas."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from program import Program

pytestmark = pytest.mark.filterwarnings("ignore:Mismatched null-like values")

VALUES = pd.DataFrame({
    "f": [2.0, np.nan, 1.0, 2.0, np.nan, 1.0],
    "s": ["b", None, "a", "b", "a", None],
    "k": [1, 2, 1, 2, 1, 2],
}, index=pd.Index([10, 11, 12, 13, 14, 15], name="i"))


def sort_values(ext, df, by, ascending, na_last=True, is_series=False, ignore_index=False):
    p = Program(ext)
    t = p.frame(df)
    attrs = (f"ignore_index = {str(ignore_index).lower()}, is_series = {str(is_series).lower()}, "
             f"na_pos = {str(na_last).lower()}, stable = false")
    return p.run(p.op("sort_values", [(t, "!velocane.table"), p.names(by), p.flags(ascending)], attrs))


@pytest.mark.parametrize("by, ascending", [
    (["f"], [True]), (["f"], [False]), (["s"], [True]), (["s"], [False]),
    (["k", "f"], [True, False]), (["f", "s"], [False, True]), (["k"], [False]),  # ties keep input order
    (["k", "i"], [True, False]),                                                 # an index level as key
])
@pytest.mark.parametrize("na_last", [True, False])
def test_sort_values_matches_pandas(ext, by, ascending, na_last):
    na_position = "last" if na_last else "first"
    expected = VALUES.sort_values(by, ascending=ascending, na_position=na_position, kind="stable")
    pdt.assert_frame_equal(sort_values(ext, VALUES, by, ascending, na_last), expected)


def test_sort_values_ignore_index_and_series(ext):
    pdt.assert_frame_equal(sort_values(ext, VALUES, ["f", "k"], [True, True], ignore_index=True),
                           VALUES.sort_values(["f", "k"], ignore_index=True))
    series = VALUES[["f"]]
    got = sort_values(ext, series, [], [False], is_series=True)
    pdt.assert_frame_equal(got, series["f"].sort_values(ascending=False).to_frame())


def test_sort_values_errors(ext):
    with pytest.raises(ValueError, match="^SortValues: length mismatch among keys and orders$"):
        sort_values(ext, VALUES, ["f", "k"], [True])
    with pytest.raises(KeyError) as expected:
        VALUES.sort_values("x")
    with pytest.raises(KeyError) as got:
        sort_values(ext, VALUES, ["x"], [True])
    assert got.value.args[0] == repr(expected.value.args[0])
    with pytest.raises(KeyError, match="'i'"):
        sort_values(ext, VALUES, ["i"], [True], ignore_index=True)


TWO_LEVEL = pd.DataFrame({"v": [1, 2, 3, 4, 5]},
                         index=pd.MultiIndex.from_arrays([["b", "a", "b", "a", "c"], [1, 2, 0, 1, 3]], names=["x", "y"]))


def sort_index(ext, df, ascending, ignore_index=False):
    p = Program(ext)
    t = p.frame(df)
    if isinstance(ascending, list):
        asc = p.vector_or_scalar("scalar", [p.scalar(a) for a in ascending], "!velocane.scalar")
    else:
        asc = p.vector_or_scalar("scalar", p.scalar(ascending), "!velocane.scalar")
    attrs = f"ignore_index = {str(ignore_index).lower()}, is_series = false, na_pos = true, stable = true"
    return p.run(p.op("sort_index", [(t, "!velocane.table"), asc], attrs))


@pytest.mark.parametrize("ascending", [True, False, [True], [True, False], [False, True], [1, 0]])
@pytest.mark.parametrize("ignore_index", [False, True])
def test_sort_index_matches_pandas(ext, ascending, ignore_index):
    expected = TWO_LEVEL.sort_index(ascending=ascending, ignore_index=ignore_index)
    pdt.assert_frame_equal(sort_index(ext, TWO_LEVEL, ascending, ignore_index), expected)


def test_sort_index_ascending_checks(ext):
    for bad, kind in (("x", "str"), (1.5, "float"), ([True, None], "NoneType")):
        with pytest.raises(ValueError) as expected:
            TWO_LEVEL.sort_index(ascending=bad)
        with pytest.raises(ValueError) as got:
            sort_index(ext, TWO_LEVEL, bad)
        assert str(got.value) == str(expected.value) == f'For argument "ascending" expected type bool, received type {kind}.'
    pdt.assert_frame_equal(sort_index(ext, TWO_LEVEL, []), TWO_LEVEL)
    # An int is taken as a bool (pandas itself fails on a scalar int over several levels).
    pdt.assert_frame_equal(sort_index(ext, VALUES, 0), VALUES.sort_index(ascending=0))


def drop_rows(ext, df, labels):
    p = Program(ext)
    t, l = p.frame(df), p.frame(pd.DataFrame(index=labels))
    return p.run(p.op("drop_rows", [(t, "!velocane.table"), (l, "!velocane.table")]))


DATES = pd.DataFrame({"v": [1, 2, 3]}, index=pd.DatetimeIndex(["2021-01-01", "2021-01-02", "2021-01-03"], name="d"))


@pytest.mark.parametrize("df, labels, level", [
    (pd.DataFrame({"v": range(5)}, index=list("abcde")), ["b", "d"], None),
    (pd.DataFrame({"v": range(5)}, index=list("abcde")), ["b", "d", "b"], None),   # a repeated label
    (pd.DataFrame({"v": range(5)}), [1, 3], None),
    (pd.DataFrame({"v": pd.Categorical(["a", "b"])}, index=["x", "y"]), ["x", "y"], None),  # no row left
    (pd.DataFrame({"v": range(5)}), [], None),
    (TWO_LEVEL, ["a"], 0),
    (TWO_LEVEL, [("a", 2), ("b", 0)], None),
    (DATES, ["2021-01-02"], None),
])
def test_drop_rows_matches_pandas(ext, df, labels, level):
    expected = df.drop(labels, level=level)
    index = pd.Index(labels, dtype=object if not labels else None)
    pdt.assert_frame_equal(drop_rows(ext, df, index), expected)


def test_drop_rows_missing_labels(ext):
    df = pd.DataFrame({"v": range(5)}, index=list("abcde"))
    for labels in (pd.Index(["x"]), pd.Index(["b", "x"]), pd.MultiIndex.from_arrays([["b"], [1]])):
        with pytest.raises(KeyError, match="some keys are not found in axis"):
            drop_rows(ext, df, labels)
    with pytest.raises(KeyError, match="some keys are not found in axis"):
        drop_rows(ext, DATES, pd.Index(["not a date"]))
    with pytest.raises(KeyError, match="some keys are not found in axis"):
        drop_rows(ext, pd.DataFrame({"v": range(3)}), pd.Index([1.5]))


COLUMNS = pd.DataFrame([[1, 2, 3]], columns=pd.MultiIndex.from_tuples([("A", "x"), ("A", "y"), ("B", "x")]))


def drop_columns(ext, df, names, level=-1):
    p = Program(ext)
    t = p.frame(df)
    selector = p.vector_or_scalar("column_name", [p.name(n) for n in names], "!velocane.column_name")
    return p.run(p.op("drop_columns", [(t, "!velocane.table"), selector], f"level = {level} : i32"))


@pytest.mark.parametrize("df, names, level", [
    (pd.DataFrame({"a": [1], "b": [2], "c": [3]}), ["a", "c"], -1),
    (COLUMNS, ["A"], -1),
    (COLUMNS, [("A", "x"), ("A", "y")], -1),
    (COLUMNS, ["B"], 0),
])
def test_drop_columns_matches_pandas(ext, df, names, level):
    expected = df.drop(columns=names, level=None if level < 0 else level)
    pdt.assert_frame_equal(drop_columns(ext, df, names, level), expected)


def test_drop_columns_errors(ext):
    df = pd.DataFrame({"a": [1], "b": [2], "c": [3]})
    with pytest.raises(KeyError) as expected:
        df.drop(columns=["a", "x", "y"])
    with pytest.raises(KeyError) as got:
        drop_columns(ext, df, ["a", "x", "y"])
    assert got.value.args[0] == expected.value.args[0]
    with pytest.raises(ValueError, match="^DropColumns: Unsupported level: 1$"):
        drop_columns(ext, COLUMNS, ["x"], 1)
    with pytest.raises(ext.AssertionError, match="^axis must be a MultiIndex$"):
        drop_columns(ext, df, ["a"], 0)


NULLS = pd.DataFrame({
    "a": [1.0, np.nan, 3.0, np.nan, 5.0],
    "b": ["x", None, None, "y", "z"],
    "c": [1, 2, 3, 4, 5],
}, index=pd.Index(list("pqrst"), name="i"))


def dropna(ext, df, how="any", thresh=None, subset=(), axis=0, ignore_index=False):
    p = Program(ext)
    t = p.frame(df)
    is_any = thresh is None and how == "any"
    lib_thresh = 0 if is_any else (1 if thresh is None else thresh)
    attrs = f"ignore_index = {str(ignore_index).lower()}, is_any = {str(is_any).lower()}, thresh = {lib_thresh} : i32"
    return p.run(p.op("dropna", [(t, "!velocane.table"), p.names(list(subset)), (p.scalar(axis), "!velocane.scalar")],
                      attrs))


@pytest.mark.parametrize("kwargs", [
    dict(how="any"), dict(how="all"), dict(thresh=2), dict(thresh=3), dict(thresh=4),
    dict(how="any", subset=["a"]), dict(how="all", subset=["a", "b"]), dict(thresh=2, subset=["a", "a"]),
    dict(how="any", ignore_index=True), dict(thresh=2, ignore_index=True), dict(how="any", subset=["c"], ignore_index=True),
    dict(how="any", axis=1), dict(thresh=4, axis=1), dict(how="all", axis=1),
])
def test_dropna_matches_pandas(ext, kwargs):
    subset = kwargs.get("subset")
    expected_kwargs = dict(kwargs)
    if subset is not None:
        # pandas counts a name given twice twice, as its subset takes the columns twice.
        expected_kwargs["subset"] = subset
    pdt.assert_frame_equal(dropna(ext, NULLS, **kwargs), NULLS.dropna(**expected_kwargs))


@pytest.mark.parametrize("kwargs", [dict(how="any"), dict(how="all"), dict(thresh=3), dict(how="all", subset=["n", "a"])])
def test_dropna_with_a_column_of_only_none(ext, kwargs):
    df = NULLS.assign(n=None)
    pdt.assert_frame_equal(dropna(ext, df, **kwargs), df.dropna(**kwargs))


def test_dropna_edge_cases(ext):
    empty = NULLS.iloc[:0]
    pdt.assert_frame_equal(dropna(ext, empty, ignore_index=True), empty)
    all_null = NULLS.assign(d=np.nan)
    pdt.assert_frame_equal(dropna(ext, all_null), all_null.dropna())
    with pytest.raises(KeyError, match=r"\['x'\]"):
        dropna(ext, NULLS, subset=["x"])
    with pytest.raises(ValueError, match="^No axis named 2 for object type DataFrame$"):
        dropna(ext, NULLS, axis=2)
    with pytest.raises(ValueError, match="^No axis named x for object type DataFrame$"):
        dropna(ext, NULLS, axis="x")
    with pytest.raises(ext.NotImplementedError, match="^dropna: subset with axis=1$"):
        dropna(ext, NULLS, subset=["a"], axis=1)


def random_frame(n=3000, seed=3):
    rng = np.random.default_rng(seed)
    f = rng.integers(-40, 40, n).astype(float)
    f[rng.random(n) < 0.1] = np.nan
    f[(f == 0) & (rng.random(n) < 0.5)] = -0.0
    words = np.array(["pear", "fig", "apple", "kiwi", "date", "lime"], dtype=object)
    s = words[rng.integers(0, len(words), n)]
    s[rng.random(n) < 0.05] = None
    t = pd.to_datetime(rng.integers(0, 50, n), unit="D")
    t = t.where(rng.random(n) >= 0.05)
    lexical = pd.Categorical(words[rng.integers(0, 4, n)], categories=["apple", "fig", "kiwi", "pear"])
    custom = pd.Categorical(words[rng.integers(0, 4, n)], categories=["pear", "apple", "kiwi", "fig"])
    return pd.DataFrame({"f": f, "i": rng.integers(0, 30, n), "s": s, "t": t, "lex": lexical,
                         "cat": custom, "row": np.arange(n)})


RANDOM = random_frame()


# The parallel sort at several pool sizes: keys of every kind, NaN and nulls placed by
# na_position in both orders, categoricals in category order, ties in input order.
@pytest.mark.parametrize("by", [["f"], ["i"], ["s"], ["t"], ["lex"], ["cat"], ["i", "f"], ["f", "s"],
                                ["cat", "t"], ["s", "i", "f"]])
def test_parallel_sort_matches_pandas(ext, capacity, by):
    for ascending in ([True] * len(by), [False] * len(by), [i % 2 == 0 for i in range(len(by))]):
        for na_last in (True, False):
            expected = RANDOM.sort_values(by, ascending=ascending, na_position="last" if na_last else "first",
                                          kind="stable")
            pdt.assert_frame_equal(sort_values(ext, RANDOM, by, ascending, na_last), expected)


def large_frame(n=70_000, seed=5):
    """Rows enough for the sort's partitions and several gather ranges at every capacity."""
    rng = np.random.default_rng(seed)
    f = np.round(rng.normal(0, 50, n), 1)
    f[rng.random(n) < 0.05] = np.nan
    f[(f == 0) & (rng.random(n) < 0.5)] = -0.0
    words = np.array(["pear", "fig", "apple", "a much longer string than sixteen bytes", ""], dtype=object)
    s = words[rng.integers(0, len(words), n)]
    s[rng.random(n) < 0.05] = None
    t = pd.to_datetime(rng.integers(0, 5000, n), unit="s")
    t = t.where(rng.random(n) >= 0.02)
    cat = pd.Categorical(words[rng.integers(0, 3, n)], categories=["pear", "apple", "fig"])
    g = rng.integers(1, 101, n).astype(float)  # an integer column with missing values
    g[rng.random(n) < 0.05] = np.nan
    return pd.DataFrame({"f": f, "g": g, "i": rng.integers(-2**62, 2**62, n) // rng.integers(1, 2**40, n),
                         "b": rng.random(n) < 0.5, "t": t, "cat": cat, "s": s,
                         "u": rng.integers(0, 200, n).astype(np.uint8)})


LARGE = large_frame()


# The radix sort of key bits and the parallel gather at every pool size, against pandas'
# stable sort: NaN and -0.0, NaT, categories in their order, booleans, unsigned, wide ints,
# floats of whole numbers.
@pytest.mark.parametrize("by, ascending", [
    (["f"], [False]), (["i"], [True]), (["t", "f"], [False, True]), (["g", "f"], [True, False]), (["cat", "b", "u", "f"], [True, False, True, True]),
])
def test_large_sort_matches_pandas(ext, capacity, by, ascending):
    for na_last in (True, False):
        expected = LARGE.sort_values(by, ascending=ascending, na_position="last" if na_last else "first",
                                     kind="stable")
        pdt.assert_frame_equal(sort_values(ext, LARGE, by, ascending, na_last), expected)
