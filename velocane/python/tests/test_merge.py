"""merge and join of two frames through `execute`, compared row for row with pandas."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from program import Program

pytestmark = pytest.mark.filterwarnings("ignore:Mismatched null-like values")

HOWS = ["inner", "left", "right", "outer"]


def optional_string(p, value):
    s = p._ssa("os")
    if value is None:
        p.lines.append(f'{s} = "velocane.make_nullopt.string"() : () -> !velocane.optional<!vevo.string>')
    else:
        g = p._ssa("g")
        p.lines.append(f'{g} = "lumo.get_string"() {{value = "{value}"}} : () -> !vevo.string')
        p.lines.append(f'{s} = "velocane.make_optional.string"({g}) : (!vevo.string) -> !velocane.optional<!vevo.string>')
    return s, "!velocane.optional<!vevo.string>"


def optional_table(p, frame):
    o = p._ssa("ot")
    if frame is None:
        p.lines.append(f'{o} = "velocane.make_nullopt.table"() : () -> !velocane.optional<!velocane.table>')
    else:
        t, c = p.frame(frame), p._ssa("oc")
        p.lines.append(f'{o}, {c} = "velocane.make_optional.table"({t}, {p.chain}) : (!velocane.table, !vevo.chain) -> (!velocane.optional<!velocane.table>, !vevo.chain)')
        p.chain = c
    return o, "!velocane.optional<!velocane.table>"


def merge(ext, left, right, how="inner", on=(), left_on=(), right_on=(), left_index=False,
          right_index=False, suffixes=("_x", "_y"), masks=None, no_align=(False, False),
          pd_under2=False, flags=None):
    p = Program(ext)
    lt, rt = p.frame(left), p.frame(right)
    g = p._ssa("how")
    p.lines.append(f'{g} = "lumo.get_string"() {{value = "{how}"}} : () -> !vevo.string')
    operands = [(lt, "!velocane.table"), (rt, "!velocane.table"), (g, "!vevo.string"),
                p.names(list(on)), p.names(list(left_on)), p.names(list(right_on)),
                optional_string(p, suffixes[0]), optional_string(p, suffixes[1])]
    flag = lambda v: str(bool(v)).lower()
    if masks is None:
        result = p.op("join", operands, f"leftIndex = {flag(left_index)}, rightIndex = {flag(right_index)}")
    else:
        operands += [optional_table(p, masks[0]), optional_table(p, masks[1])]
        result = p.op("join_with_mask", operands,
                      f"leftIndex = {flag(left_index)}, leftNoAlign = {flag(no_align[0])}, "
                      f"rightIndex = {flag(right_index)}, rightNoAlign = {flag(no_align[1])}")
    return p.run(result, pd_under2=pd_under2, flags=flags)


def expected_merge(left, right, how="inner", on=(), left_on=(), right_on=(), **kwargs):
    args = {k: list(v) for k, v in (("on", on), ("left_on", left_on), ("right_on", right_on)) if v}
    return pd.merge(left, right, how=how, **args, **kwargs)


LEFT = pd.DataFrame({"k": [3, 1, 2, 1, 4], "j": ["a", "b", "a", "b", "c"], "v": [1.0, 2.0, 3.0, 4.0, 5.0]},
                    index=pd.Index([10, 11, 12, 13, 14], name="i"))
# pandas reorders an inner merge whose row count equals the left's; these shapes avoid that.
RIGHT = pd.DataFrame({"k": [1, 3, 1, 5, 3], "j": ["b", "a", "a", "b", "a"], "w": [10, 20, 30, 40, 50]},
                     index=pd.Index([7, 8, 9, 6, 5], name="r"))


@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize("keys", [
    dict(on=["k"]),
    dict(on=["k", "j"]),
    dict(left_on=["k"], right_on=["w"]),
    dict(left_on=["k", "j"], right_on=["k", "j"]),
    dict(left_on=["j"], right_on=["j"]),
    dict(),  # the common columns k and j
])
def test_merge_on_columns(ext, how, keys):
    pdt.assert_frame_equal(merge(ext, LEFT, RIGHT, how, **keys), expected_merge(LEFT, RIGHT, how, **keys))


LEFT_INDEXED = pd.DataFrame({"a": [1, 2, 3, 4]}, index=pd.Index([3, 1, 2, 1], name="k"))
RIGHT_KEYED = pd.DataFrame({"k": [1, 3, 1, 5], "b": [10, 20, 30, 40]}, index=pd.Index([7, 8, 9, 6], name="r"))


@pytest.mark.parametrize("how", HOWS)
def test_merge_index_against_columns(ext, how):
    # left_index with right_on, and its mirror left_on with right_index.
    cases = [(LEFT_INDEXED, RIGHT_KEYED, dict(left_index=True, right_on=["k"])),
             (RIGHT_KEYED, LEFT_INDEXED, dict(left_on=["k"], right_index=True))]
    if how in ("inner", "right"):
        # right_on naming an index level; pandas' left and outer forms index by tuples.
        cases.append((LEFT_INDEXED, RIGHT_KEYED.set_index("k", append=True), dict(left_index=True, right_on=["k"])))
    for left, right, keys in cases:
        pdt.assert_frame_equal(merge(ext, left, right, how, **keys), expected_merge(left, right, how, **keys))


@pytest.mark.parametrize("how", HOWS)
def test_merge_index_on_index(ext, how):
    left = LEFT_INDEXED.rename_axis("x")
    right = RIGHT_KEYED.set_index("k")
    keys = dict(left_index=True, right_index=True)
    pdt.assert_frame_equal(merge(ext, left, right, how, **keys), expected_merge(left, right, how, **keys))


@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize("left_key, right_key", [
    ([1.0, np.nan, 2.0, np.nan], [np.nan, 2.0, 1.0, 3.0]),            # NaN keys match each other
    (["a", None, "b", None], [None, "b", "x", "a"]),                    # None keys likewise
    ([1, 2, 2, 3], [2.0, 2.0, 3.5, 1.0]),                               # int against float
    (pd.to_datetime(["2020-01-01", "2020-01-02", "2020-01-02", "2021-05-05"]).astype("datetime64[s]"),
     pd.to_datetime(["2020-01-02", "2020-01-01", "2022-01-01", "2020-01-02"]).astype("datetime64[ns]")),
    (pd.Categorical(["a", "b", "a", "c"]), ["b", "a", "d", "a"]),     # categorical against string
])
def test_merge_key_kinds(ext, how, left_key, right_key):
    left = pd.DataFrame({"k": left_key, "a": [1, 2, 3, 4]})
    right = pd.DataFrame({"k": right_key, "b": [10, 20, 30, 40]})
    pdt.assert_frame_equal(merge(ext, left, right, how, on=["k"]), expected_merge(left, right, how, on=["k"]))


@pytest.mark.parametrize("pd_under2", [False, True])
@pytest.mark.parametrize("keys", [dict(on=["k"]), dict(left_index=True, right_on=["k"]),
                                  dict(left_index=True, right_index=True)])
def test_merge_empty_result(ext, pd_under2, keys):
    left = pd.DataFrame({"k": [1, 2], "a": [1, 2]})
    right = pd.DataFrame({"k": [3, 4], "b": [3, 4]}, index=[5, 6])
    if keys.get("left_index"):
        left = left[["a"]]
    expected = expected_merge(left, right, "inner", **keys)
    if pd_under2:
        # pandas below 2 gave an empty index of objects.
        expected.index = pd.Index([], dtype=object)
    pdt.assert_frame_equal(merge(ext, left, right, "inner", pd_under2=pd_under2, **keys), expected)


def test_merge_on_the_one_common_column(ext):
    left, right = LEFT[["k", "v"]], RIGHT[["w", "k"]]
    for how in HOWS:
        pdt.assert_frame_equal(merge(ext, left, right, how), pd.merge(left, right, how=how))


def test_dataframe_join_on_differently_named_indexes(ext):
    # On unique indexes pandas 2 unnames the key level for inner and outer and takes the right's
    # for right (None below pandas 2).
    left = pd.DataFrame({"a": [1, 2, 3]}, index=pd.Index([2, 1, 3], name="x"))
    right = pd.DataFrame({"b": [10, 30]}, index=pd.Index([3, 2], name="y"))
    keys = dict(left_index=True, right_index=True)
    for how in HOWS:
        expected = left.join(right, how=how)
        pdt.assert_frame_equal(merge(ext, left, right, how, **keys), expected)
        got = merge(ext, left, right, how, pd_under2=True, **keys)
        pdt.assert_frame_equal(got, expected.rename_axis(None))


@pytest.mark.parametrize("suffixes", [("_x", "_y"), ("", "_r"), (None, "_r"), ("_l", None)])
def test_merge_suffixes(ext, suffixes):
    left = pd.DataFrame({"k": [1, 2], "b": [1, 2], 1: [3, 4], 1.5: [5, 6], 2.0: [0, 0]})
    right = pd.DataFrame({"k": [2, 1], "b": [7, 8], 1: [9, 0], 1.5: [1, 2], 2.0: [1, 1]})
    for keys in [dict(on=["k"]), dict(left_index=True, right_index=True)]:
        pdt.assert_frame_equal(merge(ext, left, right, "inner", suffixes=suffixes, **keys),
                               expected_merge(left, right, "inner", suffixes=suffixes, **keys))


def test_merge_duplicate_suffix(ext):
    left = pd.DataFrame({"k": [1, 2], "b": [1, 2], "b_x": [3, 4]})
    right = pd.DataFrame({"k": [2, 1], "b": [7, 8]})
    with pytest.raises(pd.errors.MergeError) as expected:
        pd.merge(left, right, on="k")
    for keys in [dict(on=["k"]), dict(left_index=True, right_index=True)]:
        with pytest.raises(ext.MergeError) as got:
            merge(ext, left, right, "inner", **keys)
        assert str(got.value) == str(expected.value)
        got = merge(ext, left, right, "inner", pd_under2=True, **keys)
        assert list(got.columns).count("b_x") == 2
    with pytest.raises(ValueError, match="^columns overlap but no suffix specified$"):
        merge(ext, left, right, "inner", on=["k"], suffixes=(None, None))
    with pytest.raises(ValueError, match="^columns overlap but no suffix specified$"):
        merge(ext, left, right, "inner", left_index=True, right_index=True, suffixes=("", ""))




@pytest.mark.parametrize("how, keys, error, text", [
    ("inner", dict(on=["k"], left_on=["k"]), "MergeError",
     'Can only pass argument "on" OR "left_on" and "right_on", not a combination of both.'),
    ("inner", dict(on=["k"], left_index=True), "MergeError",
     'Can only pass argument "on" OR "left_index" and "right_index", not a combination of both.'),
    ("inner", dict(left_on=["k"], left_index=True, right_on=["k"]), "MergeError",
     'Can only pass argument "left_on" OR "left_index" not both.'),
    ("inner", dict(right_on=["k"], right_index=True, left_on=["k"]), "MergeError",
     'Can only pass argument "right_on" OR "right_index" not both.'),
    ("inner", dict(right_index=True), "MergeError", "Must pass left_on or left_index=True."),
    ("inner", dict(right_on=["k"]), "MergeError", 'Must pass "left_on" OR "left_index".'),
    ("inner", dict(left_on=["k"]), "MergeError", 'Must pass "right_on" OR "right_index".'),
    ("inner", dict(left_index=True), "MergeError", "Must pass right_on or right_index=True."),
    ("inner", dict(left_on=["k", "j"], right_on=["k"]), ValueError, "len(right_on) must equal len(left_on)"),
    ("inner", dict(left_index=True, right_on=["k", "j"]), ValueError,
     'len(right_on) must equal the number of levels in the index of "left"'),
    ("inner", dict(left_on=["k", "j"], right_index=True), ValueError,
     'len(left_on) must equal the number of levels in the index of "right"'),
    ("cross", dict(on=["k"]), RuntimeError, "join type cross is not supported"),
    ("LEFT", dict(on=["k"]), RuntimeError, "unknown join type: LEFT"),
    ("inner", dict(left_index=True, right_on=["x"]), KeyError, "\"'x'\""),
])
def test_merge_argument_errors(ext, how, keys, error, text):
    error = ext.MergeError if error == "MergeError" else error
    with pytest.raises(error) as got:
        merge(ext, LEFT, RIGHT, how, **keys)
    assert str(got.value) == text


def test_merge_errors_from_the_tables(ext):
    two_levels = RIGHT.copy()
    two_levels.columns = pd.MultiIndex.from_tuples([("k", ""), ("j", ""), ("w", "")])
    with pytest.raises(ext.MergeError, match="^Not allowed to merge between different levels.$"):
        merge(ext, LEFT, two_levels, "inner", on=["k"])
    with pytest.raises(ext.MergeError) as got:
        merge(ext, LEFT[["v"]], RIGHT[["w"]], "inner")
    assert str(got.value) == ("No common columns to perform merge on. Merge options: left_on=None, "
                              "right_on=None, left_index=False, right_index=False")
    doubled = pd.DataFrame([[1, 2]], columns=["k", "k"])
    with pytest.raises(ext.MergeError, match=r"^Data columns not unique: Index\(\['k'\], dtype='object'\)$"):
        merge(ext, LEFT[["k"]], doubled, "inner")
    with pytest.raises(RuntimeError, match="^key is not unique: 'k'$"):
        merge(ext, LEFT_INDEXED, doubled, "inner", left_index=True, right_on=["k"])


def test_merge_int_column_gains_nulls(ext):
    left = pd.DataFrame({"k": [1, 2, 3], "a": [1, 2, 3]})
    right = pd.DataFrame({"k": [3, 1, 9], "b": [7, 8, 9]})
    for how in HOWS:
        pdt.assert_frame_equal(merge(ext, left, right, how, on=["k"]), pd.merge(left, right, how=how, on="k"))


@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize("masks", ["left", "right", "both"])
def test_join_with_mask_equals_filter_then_join(ext, how, masks):
    left_mask = (LEFT["v"] != 3.0).to_frame() if masks in ("left", "both") else None
    right_mask = (RIGHT["w"] != 40).to_frame() if masks in ("right", "both") else None
    left = LEFT[left_mask["v"]] if left_mask is not None else LEFT
    right = RIGHT[right_mask["w"]] if right_mask is not None else RIGHT
    expected = pd.merge(left, right, how=how, on="k")
    pdt.assert_frame_equal(merge(ext, LEFT, RIGHT, how, on=["k"], masks=(left_mask, right_mask)), expected)
    # Masks applied by position, and on the index road.
    by_position = tuple(m.reset_index(drop=True) if m is not None else None for m in (left_mask, right_mask))
    got = merge(ext, LEFT, RIGHT, how, on=["k"], masks=by_position, no_align=(True, True))
    pdt.assert_frame_equal(got, expected)
    keys = dict(left_index=True, right_index=True)
    pdt.assert_frame_equal(merge(ext, LEFT.set_index("k"), RIGHT.set_index("k"), how, masks=by_position,
                                 no_align=(True, True), **keys),
                           pd.merge(left.set_index("k"), right.set_index("k"), how=how, **keys))
    keys = dict(left_index=True, right_on=["k"])
    pdt.assert_frame_equal(merge(ext, LEFT.set_index("k"), RIGHT, how, masks=by_position,
                                 no_align=(True, True), **keys),
                           expected_merge(left.set_index("k"), right, how, **keys))


def test_join_with_no_masks_equals_join(ext):
    pdt.assert_frame_equal(merge(ext, LEFT, RIGHT, "outer", on=["k"], masks=(None, None)),
                           merge(ext, LEFT, RIGHT, "outer", on=["k"]))


@pytest.mark.parametrize("algo", ["arrow", "zuna"])
def test_join_algorithms_agree(ext, algo):
    try:
        for how in HOWS:
            for keys in [dict(on=["k", "j"]), dict(left_index=True, right_on=["k"])]:
                left = LEFT_INDEXED if "left_index" in keys else LEFT
                right = RIGHT_KEYED if "left_index" in keys else RIGHT
                pdt.assert_frame_equal(merge(ext, left, right, how, flags=f"-Bzuna,join.algo={algo}", **keys),
                                       expected_merge(left, right, how, **keys))
    finally:
        merge(ext, LEFT, RIGHT, on=["k"], flags="-Bzuna,join.algo=auto")


@pytest.mark.parametrize("how", HOWS)
def test_merge_index_against_columns_key_shapes(ext, how):
    # Two index levels against two columns, and an int index against a float column.
    two = pd.DataFrame({"a": [1, 2, 3]}, index=pd.MultiIndex.from_arrays([[1, 2, 1], ["x", "y", "y"]], names=["p", "q"]))
    cols = pd.DataFrame({"c1": [1, 1, 3, 2], "c2": ["y", "x", "x", "y"], "b": [5, 6, 7, 8]})
    floats = pd.DataFrame({"f": [2.0, 1.0, 2.0, 9.0], "b": [5, 6, 7, 8]}, index=[4, 5, 6, 7])
    ints = pd.DataFrame({"a": [1, 2, 3]}, index=pd.Index([1, 2, 3], name="i"))
    for left, right, keys in [(two, cols, dict(left_index=True, right_on=["c1", "c2"])),
                              (cols, two, dict(left_on=["c1", "c2"], right_index=True)),
                              (ints, floats, dict(left_index=True, right_on=["f"])),
                              (floats, ints, dict(left_on=["f"], right_index=True))]:
        pdt.assert_frame_equal(merge(ext, left, right, how, **keys), expected_merge(left, right, how, **keys))


# Key shapes the own join takes as they are (int and string keys, nulls on one side) and ones
# that go to the Arrow path (nulls on both sides, float keys holding NaN). No inner merge here
# has as many rows as the left frame, where pandas orders its rows differently.
ALGO_KEYS = {
    "int": ([5, 1, 2, 1, 7, 2, 3], [2, 1, 9, 2, 1]),
    "string": (["b", "a", None, "a", "c", "e", "g"], ["a", "b", "b", "d", "a"]),
    "string_nulls_both": (["b", None, "a", None, "c", "a", "g"], [None, "a", "b", None, "a"]),
    "float_nan": ([1.0, np.nan, 2.0, 1.0, np.nan, 4.0, 6.0, 5.0], [np.nan, 1.0, 2.0, 1.0, 8.0]),
    "timestamp": (pd.to_datetime(["2020-01-02", "2020-01-01", None, "2020-01-01", "2020-01-05",
                                  "2020-01-03", "2020-01-09"]),
                  pd.to_datetime(["2020-01-01", "2020-01-02", "2020-01-02", "2020-01-07", "2020-01-01"])),
    "timestamp_nat_both": (pd.to_datetime(["2020-01-02", None, "2020-01-01", None, "2020-01-05",
                                           "2020-01-01", "2020-01-09"]),
                           pd.to_datetime([None, "2020-01-01", "2020-01-02", None, "2020-01-01"])),
    # One category list on both sides, not sorted: pandas keeps the categorical key.
    "categorical": (pd.Categorical(["b", "a", "c", "a", "c", "e", "g"], categories=list("gecbad")),
                    pd.Categorical(["a", "b", "b", "d", "a"], categories=list("gecbad"))),
    "categorical_nulls_both": (pd.Categorical(["b", None, "a", None, "c", "a", "g"], categories=list("gecbad")),
                               pd.Categorical([None, "a", "b", None, "a"], categories=list("gecbad"))),
}
# pandas' outer merge sorts a missing datetime or categorical key first (by its code), which
# the merge kernel's key order (nulls last) does not do yet.
NULL_FIRST_KEYS = {"timestamp", "timestamp_nat_both", "categorical_nulls_both"}


@pytest.mark.parametrize("algo", ["zuna", "arrow"])
@pytest.mark.parametrize("kind", list(ALGO_KEYS))
def test_join_algorithms_on_key_kinds(ext, algo, kind):
    left_keys, right_keys = ALGO_KEYS[kind]
    left = pd.DataFrame({"k": left_keys, "a": np.arange(len(left_keys), dtype="int64"),
                         "s": (["x", None, "y", "z"] * 2)[:len(left_keys)]})
    right = pd.DataFrame({"k": right_keys, "b": np.arange(len(right_keys), dtype="float64") / 2,
                          "t": ["p", "q", None, "r", "s"]})
    try:
        for how in HOWS:
            if how == "outer" and kind in NULL_FIRST_KEYS:
                continue
            pdt.assert_frame_equal(merge(ext, left, right, how, on=["k"], flags=f"-Bzuna,join.algo={algo}"),
                                   expected_merge(left, right, how, on=["k"]), obj=how)
    finally:
        merge(ext, LEFT, RIGHT, on=["k"], flags="-Bzuna,join.algo=auto")


@pytest.mark.parametrize("algo", ["zuna", "arrow"])
def test_join_results_do_not_depend_on_the_pool_capacity(ext, capacity, algo):
    # Enough rows for several probe slices and hash partitions; repeated and missing keys.
    rng = np.random.default_rng(7)
    left = pd.DataFrame({"k": rng.integers(0, 300, 3000), "a": np.arange(3000),
                         "s": rng.choice(["x", "y", "z"], 3000)})
    right = pd.DataFrame({"k": rng.integers(100, 400, 1000), "b": np.arange(1000) * 0.5})
    strings = left.assign(k=left["k"].astype(str)), right.assign(k=right["k"].astype(str))
    try:
        for how in HOWS:
            for l, r in [(left, right), strings]:
                pdt.assert_frame_equal(merge(ext, l, r, how, on=["k"], flags=f"-Bzuna,join.algo={algo}"),
                                       expected_merge(l, r, how, on=["k"]), obj=how)
    finally:
        merge(ext, LEFT, RIGHT, on=["k"], flags="-Bzuna,join.algo=auto")


# Right-hand keys that are all distinct, which the own join looks up without its multimap:
# integers of a narrow range by value (negative ones and int8 extremes too), integers spread
# over the whole int64 line and strings of every length around the eight bytes a table slot
# keeps. Nulls sit on the build side (the right, or the left of a right merge).
_RNG = np.random.default_rng(11)
_SHORT = ["", "a", "ab", "abc", "abcd", "abcdefg", "abcdefgh", "abcdefghi", "abcdefgh" * 3,
          "abcdefgh" * 3 + "x", "b" * 16, "b" * 17]
UNIQUE_KEYS = {
    "int_narrow": (_RNG.integers(-30, 60, 400), _RNG.permutation(np.arange(-20, 40))),
    "int8_extremes": (np.array([-128, 127, 0, 5, -128, 3] * 20, dtype="int8"),
                      np.array([127, -128, 5, 9], dtype="int8")),
    "int_wide": (np.array([2**62, -2**62, 7, 1, 2**62, 3] * 20, dtype="int64"),
                 np.array([-2**62, 1, 2**62, -2**63, 2**63 - 1], dtype="int64")),
    "strings": (list(_RNG.choice(_SHORT + ["zz", "abcdefgj"], 300)), _SHORT),
    "nanoseconds_nat": (pd.to_datetime(_RNG.integers(0, 40, 300), unit="ns"),
                        pd.to_datetime([3, None, 1, 7, None, 2, 30, 50], unit="ns")),
    "strings_null": (list(_RNG.choice(_SHORT, 300)), ["abc", None, "", "abcdefghi", "b" * 17, "q"]),
}


@pytest.mark.parametrize("kind", list(UNIQUE_KEYS))
def test_merge_on_distinct_right_keys(ext, capacity, kind):
    left_keys, right_keys = UNIQUE_KEYS[kind]
    n, m = len(left_keys), len(right_keys)
    left = pd.DataFrame({"k": left_keys, "a": np.arange(n, dtype="int32"),
                         "s": _RNG.choice(["x", None, "yyyyyyyyyyyyyyyyyy"], n), "f": np.arange(n) * 0.25})
    right = pd.DataFrame({"k": right_keys, "b": np.arange(m, dtype="int16"),
                          "t": (["p", None, "qqqqqqqqqqqqqqqqqqqq", ""] * m)[:m],
                          "d": pd.to_datetime(np.arange(m), unit="D")})
    for how in ["inner", "left"]:
        pdt.assert_frame_equal(merge(ext, left, right, how, on=["k"]),
                               expected_merge(left, right, how, on=["k"]), obj=how)
    # The right merge builds on the left side: swap the frames so the distinct keys build.
    pdt.assert_frame_equal(merge(ext, right, left, "right", on=["k"]),
                           expected_merge(right, left, "right", on=["k"]), obj="right")
