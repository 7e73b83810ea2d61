"""Keys compare by value as in pandas: -0.0 and 0.0 are one key on every grouping, merge and
duplicates path; NaN is a missing key."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from differential.matrix import scalars
from programs import Program
from test_duplicates import drop_duplicates, duplicated
from test_groupby import ALGOS, agg, check, i64, run_algo, selecting
from test_merge import HOWS, expected_merge, merge

pytestmark = pytest.mark.filterwarnings("ignore:Mismatched null-like values")

SIGNED = pd.DataFrame({"k": [0.0, -0.0, 1.0, -0.0, np.nan], "s": ["a", "a", "b", "a", "a"],
                       "v": [2, 3, 4, 5, 6], "f": [1.5, np.nan, 2.0, 0.5, 1.0]})


OTHER = pd.Series([2.0, 1.0, 4.0, 3.0, 6.5], name="o")


def rank(ext, df, keys):
    p = Program(ext)
    return p.run(p.op("groupby_rank", p.frame(df), p.names(keys), p.string("average"), p.string("keep"),
                      attrs={"ascending": True, "dropna": True}))


# (run through execute, the pandas answer) over SIGNED
GROUPING_CASES = {
    **{f"agg {name}": (lambda ext, df, name=name: agg(ext, df[["k", "v", "f"]], ["k"], (name,)),
                       lambda df, name=name: df[["k", "v", "f"]].groupby("k").agg(name))
       for name in ["prod", "any", "all", "quantile", "skew", "sum", "median", "first"]},
    "float beside string key": (lambda ext, df: agg(ext, df, ["k", "s"], (["sum", "prod"],)),
                                lambda df: df.groupby(["k", "s"]).agg(["sum", "prod"])),
    "transform": (lambda ext, df: agg(ext, df[["k", "v"]], ["k"], ("sum",), op="transform"),
                  lambda df: df[["k", "v"]].groupby("k").transform("sum")),
    "head": (lambda ext, df: selecting(ext, "groupby_head", df, ["k"], lambda p: i64(p, 1)),
             lambda df: df.groupby("k").head(1)),
    "tail": (lambda ext, df: selecting(ext, "groupby_tail", df, ["k", "s"], lambda p: i64(p, 1)),
             lambda df: df.groupby(["k", "s"]).tail(1)),
    "rank": (lambda ext, df: rank(ext, df[["k", "s", "v"]], ["k", "s"]),
             lambda df: df[["k", "s", "v"]].groupby(["k", "s"]).rank()),
    "corrwith": (lambda ext, df: selecting(ext, "groupby_corrwith", df[["k", "f"]], ["k"], lambda p: p.frame(OTHER),
                                           extra={"as_index": True, "sort": True}),
                 lambda df: df[["k", "f"]].groupby("k").corrwith(OTHER)),
    "duplicated": (lambda ext, df: duplicated(ext, df, ("k", "s")), lambda df: df.duplicated(["k", "s"])),
    "duplicated keep=False": (lambda ext, df: duplicated(ext, df, ("k", "s"), keep=False),
                              lambda df: df.duplicated(["k", "s"], keep=False)),
    "drop_duplicates": (lambda ext, df: drop_duplicates(ext, df, ("k", "s"), keep="last"),
                        lambda df: df.drop_duplicates(["k", "s"], keep="last")),
}


@pytest.mark.parametrize("algo", ALGOS)
@pytest.mark.parametrize("case", GROUPING_CASES)
def test_negative_zero_groups_with_zero(ext, case, algo):
    run, expected = GROUPING_CASES[case]
    # The algorithm chosen by one call holds for the calls after it.
    setter = pd.DataFrame({"k": [1], "v": [1]})
    try:
        agg(ext, setter, ["k"], ("count",), flags=f"-Bzuna,groupby.algo={algo}")
        got = run_algo(ext, algo, lambda flags: run(ext, SIGNED))
        if got is None:
            return
        answer = expected(SIGNED)
        if isinstance(answer, pd.Series):
            pdt.assert_series_equal(got, answer, check_names=False)
        else:
            check(got, answer)
        if case == "drop_duplicates":  # the kept rows keep their own sign
            assert np.signbit(got["k"]).tolist() == np.signbit(answer["k"]).tolist()
    finally:
        agg(ext, setter, ["k"], ("count",), flags="-Bzuna,groupby.algo=Auto")


@pytest.mark.parametrize("algo", ["arrow", "zuna", "auto"])
@pytest.mark.parametrize("how", HOWS)
def test_negative_zero_merges_with_zero(ext, algo, how):
    cases = [(pd.DataFrame({"k": [0.0], "a": [1]}), pd.DataFrame({"k": [-0.0], "b": [2]})),
             (pd.DataFrame({"k": [-0.0, 1.0, np.nan, 0.0], "j": ["x", "x", "y", "x"], "a": [1, 2, 3, 4]}),
              pd.DataFrame({"k": [0.0, np.nan, 2.0], "j": ["x", "y", "x"], "b": [5, 6, 7]}))]
    try:
        for left, right in cases:
            for on in [["k"], ["k", "j"]] if "j" in left else [["k"]]:
                got = merge(ext, left, right, how, on=on, flags=f"-Bzuna,join.algo={algo}")
                pdt.assert_frame_equal(got, expected_merge(left, right, how, on=on), obj=f"{how} {on}")
    finally:
        merge(ext, cases[0][0], cases[0][1], on=["k"], flags="-Bzuna,join.algo=auto")


@pytest.mark.parametrize("dropped", [[2**53 + 1], [float(2**53)], [np.nan], [16777217]])
def test_number_labels_match_by_exact_value(ext, dropped):
    # pandas' labels hash by exact value: 2**53 + 1 is not 2.0**53, NaN finds NaN.
    from test_sort_and_drop import drop_columns
    df = pd.DataFrame([[1, 2, 3, 4, 5]], columns=pd.Index([float(2**53), 2**53 + 1, np.nan, np.float32(16777216),
                                                          16777217], dtype=object))
    # The values tell which columns stayed (the restored labels lose their Python types).
    np.testing.assert_array_equal(drop_columns(ext, df, dropped).to_numpy(), df.drop(columns=dropped).to_numpy())


# Python integers past 64 bits beside their neighbours, and the floats and bools that equal
# (or only nearly equal) them: pandas compares the objects exactly, as Python does.
BIG = 32589158477190044730
BIG_KEYS = {
    "neighbours": [BIG, BIG + 1, BIG, 2**64, 2**64 + 1, BIG + 1],
    "beside floats": [2**64, 2.0**64, 2**64 + 1, 2**53 + 1, float(2**53), 2**53 + 1],
    "beside bools and texts": [2**70, 2**70 + 1, True, 1, "a", 2**70 + 1, -2**70, -2**70 - 1],
}
def isin(ext, df, values):
    p = Program(ext)
    return p.run(p.op("isin", p.frame(df), scalars(p, values)))


def sort_values(ext, df, ascending):
    p = Program(ext)
    return p.run(p.op("sort_values", p.frame(df), p.names(["k"]), p._tuple("i1", [p.i1(ascending)], "i1"),
                      attrs={"ignore_index": False, "is_series": False, "na_pos": True, "stable": True}))


BIG_CASES = {
    "duplicated": (lambda ext, df: duplicated(ext, df, ("k",)), lambda df: df.duplicated(["k"])),
    "duplicated keep=False": (lambda ext, df: duplicated(ext, df, ("k",), keep=False),
                              lambda df: df.duplicated(["k"], keep=False)),
    "drop_duplicates": (lambda ext, df: drop_duplicates(ext, df, ("k",), keep="last"),
                        lambda df: df.drop_duplicates(["k"], keep="last")),
    "isin": (lambda ext, df: isin(ext, df[["k"]], [float(BIG), 2.0**64, 2**53 + 1, True]).iloc[:, 0],
             lambda df: df["k"].isin([float(BIG), 2.0**64, 2**53 + 1, True])),
    **{f"sort_values ascending={ascending}": (
        lambda ext, df, ascending=ascending: sort_values(ext, df, ascending),
        lambda df, ascending=ascending: df.sort_values("k", ascending=ascending, kind="stable"))
       for ascending in [True, False]},
    "self merge": (lambda ext, df: merge(ext, df, df, on=["k"]), lambda df: expected_merge(df, df, on=["k"])),
}


@pytest.mark.parametrize("keys", BIG_KEYS)
@pytest.mark.parametrize("case", BIG_CASES)
def test_big_integer_objects_compare_exactly(ext, case, keys):
    df = pd.DataFrame({"k": pd.Series(BIG_KEYS[keys], dtype=object), "v": range(len(BIG_KEYS[keys]))})
    run, expected = BIG_CASES[case]
    try:
        answer = expected(df)
    except TypeError:  # (Python orders no text against a number)
        with pytest.raises(TypeError, match="'<' not supported between instances of"):
            run(ext, df)
        return
    got = run(ext, df)
    if isinstance(answer, pd.Series):
        pdt.assert_series_equal(got, answer, check_names=False)
    else:
        # (the keys come back as Python's objects: compared by their values and types)
        pdt.assert_frame_equal(got, answer, check_exact=True)
