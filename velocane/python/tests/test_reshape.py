"""explode, diff and the correlation matrix through `execute`, compared with pandas."""
import re

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from programs import Program


# ---- diff ----

def diff(ext, df, periods):
    p = Program(ext)
    t = p.frame(df)
    n = p._fresh("i64", "p")
    p.lines.append(f'{n} = "lumo.constant.i64"() {{value = {periods} : i64}} : () -> i64')
    return p.run(p.op("diff", t, n))


DIFF_FRAME = pd.DataFrame({
    "i8": np.array([-128, 127, 0, 5], dtype="int8"),
    "i16": np.array([1, 3, 6, -32768], dtype="int16"),
    "i64": np.array([1, 3, 6, 10], dtype="int64"),
    "f64": [1.5, np.nan, 4.0, 2.0],
}, index=pd.Index(["a", "b", "c", "d"], name="k"))


@pytest.mark.parametrize("periods", [1, -1, 2, 0, 7])
def test_diff_matches_pandas(ext, periods):
    # int8 and int16 give float32 without wrapping (-128 to 127 is 255.0), int64 float64.
    pdt.assert_frame_equal(diff(ext, DIFF_FRAME, periods), DIFF_FRAME.diff(periods))


def test_diff_wraps_wide_integers_as_pandas(ext):
    df = pd.DataFrame({"i64": np.array([-2**63, 2**63 - 1, 0], dtype="int64"),
                       "u8": np.array([255, 0, 3], dtype="uint8"),
                       "i32": np.array([-2**31, 2**31 - 1, 0], dtype="int32")})
    for periods in (1, -1):
        pdt.assert_frame_equal(diff(ext, df, periods), df.diff(periods))


def pandas_or_error(call):
    try:
        return call(), None
    except Exception as error:  # noqa: BLE001 - the answer may be an exception
        return None, error


@pytest.mark.parametrize("df", [
    # a time difference past int64 is pandas' overflow, one landing on INT64_MIN its NaT
    pd.DataFrame({"v": pd.to_datetime(["2262-04-11", "1677-09-22"])}),
    pd.DataFrame({"v": pd.to_datetime(["2262-04-11", "1677-09-22"]).tz_localize("UTC")}),
    pd.DataFrame({"v": pd.to_timedelta([pd.Timedelta.max, pd.Timedelta(-1)])}),
    pd.DataFrame({"v": pd.to_datetime(["2262-04-11", None, "1677-09-22"])}),
    pd.DataFrame({"v": pd.to_datetime(["2262-04-11", "1677-09-22"]).as_unit("s")}),
    # pandas refuses categoricals whatever the periods, rows or categories
    pd.DataFrame({"v": pd.Categorical([1, 2, None])}),
    pd.DataFrame({"v": pd.Categorical([], categories=["a"]), "i": pd.Series([], dtype="int64")}),
], ids=["naive", "zoned", "durations", "missing", "seconds", "category", "empty category"])
@pytest.mark.parametrize("periods", [1, -1, 0, 5])
def test_diff_of_times_and_categoricals_as_pandas(ext, df, periods):
    expected, error = pandas_or_error(lambda: df.diff(periods))
    if error is None:
        pdt.assert_frame_equal(diff(ext, df, periods), expected)
    else:
        with pytest.raises(type(error), match=f"^{re.escape(str(error))}$"):
            diff(ext, df, periods)


@pytest.mark.parametrize("periods", [1, 0, -2])
def test_diff_of_strings_is_a_type_error(ext, periods):
    df = pd.DataFrame({"s": ["a", "b", "c"], "i": [1, 2, 3]})
    with pytest.raises(TypeError) as ours:
        diff(ext, df, periods)
    with pytest.raises(TypeError) as theirs:
        df.diff(periods)
    assert str(ours.value) == str(theirs.value)


NULLABLE_DIFFS = pd.DataFrame({
    "F64": pd.array([np.inf, 1e16, -np.inf, -np.inf, None, -0.0], dtype="Float64"),
    "F32": pd.array([np.inf, None, 1.5, np.inf, np.inf, -np.inf], dtype="Float32"),
    "I64": pd.array([2**63 - 1, -1, None, -2**63, 5, 0], dtype="Int64"),
    "I8": pd.array([127, -128, None, 1, -1, 0], dtype="Int8"),
    "B": pd.array([True, None, False, False, True, None], dtype="boolean"),
})


@pytest.mark.parametrize("periods", [1, -1, 2, -3, 0, 10])
def test_diff_of_nullable_dtypes_keeps_made_nans_as_values(ext, periods):
    # inf - inf is a NaN of the Float dtypes, not a missing value; missing only where a side is.
    pdt.assert_frame_equal(diff(ext, NULLABLE_DIFFS, periods), NULLABLE_DIFFS.diff(periods))


def test_diff_of_a_frame_without_rows_takes_the_types_of_differences(ext):
    empty = DIFF_FRAME.iloc[:0].assign(b=pd.Series([], dtype=bool), t=pd.Series([], dtype="datetime64[s]"))
    for periods in (1, 0):
        pdt.assert_frame_equal(diff(ext, empty, periods), empty.diff(periods))


# ---- explode ----

def explode(ext, df, columns, ignore_index=False):
    p = Program(ext)
    t = p.frame(df)
    return p.run(p.op("explode", t, p.names(columns), attrs={"ignore_index": ignore_index}))


@pytest.mark.parametrize("ignore_index", [False, True])
def test_explode_series_of_lists(ext, ignore_index):
    s = pd.Series([[1, 2], [], None, [3]], index=pd.Index(["a", "b", "c", "d"], name="i"), name="v")
    got = explode(ext, s.to_frame(), [], ignore_index)
    expected = s.explode(ignore_index=ignore_index).to_frame()
    pdt.assert_frame_equal(got, expected)


@pytest.mark.parametrize("ignore_index", [False, True])
def test_explode_two_list_columns(ext, ignore_index):
    df = pd.DataFrame({"a": [[1, 2], [3], []], "b": [["x", "y"], ["z"], []], "c": [10, 20, 30]},
                      index=[5, 6, 7])
    got = explode(ext, df, ["a", "b"], ignore_index)
    expected = df.explode(["a", "b"], ignore_index=ignore_index)
    pdt.assert_frame_equal(got, expected)


def test_explode_without_list_columns(ext):
    df = pd.DataFrame({"a": [1, 2], "b": ["x", "y"]}, index=[3, 4])
    pdt.assert_frame_equal(explode(ext, df, ["a"]), df.explode("a").infer_objects())
    pdt.assert_frame_equal(explode(ext, df, ["a"], True), df.explode("a", ignore_index=True).infer_objects())


def test_explode_errors(ext):
    df = pd.DataFrame({"a": [[1, 2], [3]], "b": [["x"], ["y"]]})
    with pytest.raises(ValueError, match="^columns must have matching element counts$"):
        df.explode(["a", "b"])
    with pytest.raises(ValueError, match="^columns must have matching element counts$"):
        explode(ext, df, ["a", "b"])
    with pytest.raises(KeyError):
        explode(ext, df, ["z"])
    with pytest.raises(RuntimeError, match="^Invalid Series with 2 columns$"):
        explode(ext, df, [])
    twin = pd.DataFrame([[[1], [2]]], columns=["a", "a"])
    with pytest.raises(ValueError, match="^columns must be unique$"):
        explode(ext, twin, ["a"])


def test_explode_two_level_labels(ext):
    df = pd.DataFrame({("A", "x"): [[1, 2], [3]], ("A", "y"): [0, 1]})
    pdt.assert_frame_equal(explode(ext, df, [("A", "x")]), df.explode(("A", "x")))
    with pytest.raises(ValueError, match="^columns must be unique$"):
        explode(ext, df, ["A"])


# ---- corr ----

def corr(ext, df, method="pearson", min_periods=1, numeric_only=True):
    p = Program(ext)
    t = p.frame(df)
    return p.run(p.op("table_corr", t, p.string(method),
                      attrs={"min_periods": f"{min_periods} : ui32", "numeric_only": numeric_only}))


CORR_FRAME = pd.DataFrame({
    "i": [1, 2, 3, 4, 5],
    "f": [2.0, np.nan, 1.0, 7.0, 3.5],
    "s": list("abcde"),
    "b": [True, False, True, True, False],
    "bn": pd.array([True, None, False, True, False], dtype=object),
    "d": pd.to_timedelta([1, 2, 3, 4, 6], unit="s"),
    "c": [1.0, 1.0, 1.0, 1.0, 1.0],
})


@pytest.mark.parametrize("min_periods", [1, 4, 5])
def test_corr_matches_pandas(ext, min_periods):
    got = corr(ext, CORR_FRAME, min_periods=min_periods)
    pdt.assert_frame_equal(got, CORR_FRAME.corr(min_periods=min_periods, numeric_only=True))


def test_corr_skips_missing_and_infinite_values_pairwise(ext):
    rng = np.random.default_rng(3)
    df = pd.DataFrame(rng.normal(size=(40, 6)), columns=list("abcdef"))
    df.loc[[1, 7, 20], "b"] = np.nan
    df.loc[[3, 7], "c"] = np.inf
    df.loc[[5], "d"] = -np.inf
    df.loc[[2, 9, 30], "d"] = np.nan
    df["e"] = 4.25                      # constant
    df.loc[0:36, "f"] = np.nan          # three values left
    for min_periods in (1, 3, 4, 38):
        got = corr(ext, df, min_periods=min_periods)
        pdt.assert_frame_equal(got, df.corr(min_periods=min_periods), rtol=0, atol=1e-12)


def test_corr_rounds_as_pandas(ext):
    # pandas updates the co-moments row by row; extreme and offset values show its rounding,
    # which must be reproduced bit for bit (a coefficient may round past 1).
    rng = np.random.default_rng(11)
    big = pd.to_timedelta([-(2**63 - 1), 2**63 - 1, 0, -1, 86_400_000_001_000, None])
    frames = [
        pd.DataFrame({"v": big, "w": big[::-1]}),
        pd.DataFrame({"a": 1e15 + rng.normal(size=200), "b": rng.normal(size=200) * 1e-9, "c": rng.integers(0, 3, 200)}),
        pd.DataFrame({"a": [0.1, 0.2, 0.3] * 50, "b": [0.3, 0.6, 0.9] * 50}),
    ]
    for df in frames:
        for min_periods in (1, 4):
            pdt.assert_frame_equal(corr(ext, df, min_periods=min_periods, numeric_only=False),
                                   df.corr(min_periods=min_periods), rtol=0, atol=0)


def test_corr_without_numeric_only_and_two_level_labels(ext):
    numbers = CORR_FRAME[["i", "f", "b"]]
    pdt.assert_frame_equal(corr(ext, numbers, numeric_only=False), numbers.corr())
    two = numbers.copy()
    two.columns = pd.MultiIndex.from_tuples([("x", "i"), ("x", "f"), ("y", "b")])
    pdt.assert_frame_equal(corr(ext, two), two.corr())


def test_corr_reads_texts_and_categoricals_as_pandas(ext):
    # Texts go through float() in row-major order over the frame (the first refused fails it
    # all, whatever min_periods asks); categoricals count by their values.
    frames = [
        pd.DataFrame({"a": [1.0, 2.0, 3.0], "s": ["1", "x", "z"], "t": ["y", "2", "3"]}),
        pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0], "s": [" 1", "2_0", "inf", None]}),
        pd.DataFrame({"c": pd.Categorical(["3", "1", None], categories=["1", "3", "no"]), "a": [1, 5, 2]}),
        pd.DataFrame({"t": pd.Categorical(pd.to_datetime(["2020-01-02", None, "2019-12-31", "2020-01-02"])),
                      "a": [1.0, 2.0, 3.0, 5.0]}),
    ]
    for df in frames:
        for min_periods in [1, 9]:
            try:
                expected = df.corr(min_periods=min_periods)
            except ValueError as error:
                with pytest.raises(ValueError, match=f"^{re.escape(str(error))}$"):
                    corr(ext, df, min_periods=min_periods, numeric_only=False)
                continue
            pdt.assert_frame_equal(corr(ext, df, min_periods=min_periods, numeric_only=False), expected)


@pytest.mark.parametrize("method", ["kendall", "spearman", "Pearson"])
def test_corr_other_methods_are_not_implemented(ext, method):
    with pytest.raises(ext.NotImplementedError, match="^corr: supports only calculation of pearson correlation!$"):
        corr(ext, CORR_FRAME[["i", "f"]], method=method)


# ---- melt ----

def melt(ext, df, id_vars=None, value_vars=None, var_name=None, value_name="value", ignore_index=True,
         pd_under2=False):
    p = Program(ext)
    t = p.frame(df)
    return p.run(p.op("melt", t, p.name_list(id_vars), p.name_list(value_vars), p.name(var_name),
                      p.name(value_name), attrs={"ignore_index": ignore_index}), pd_under2=pd_under2)


MELT_FRAME = pd.DataFrame({"a": ["x", "y", "z"], "b": [1, 2, 3], "c": [4, 5, 6], "d": [0.5, None, 1.5]},
                          index=pd.Index([7, 8, 9], name="r"))


@pytest.mark.parametrize("id_vars, value_vars", [
    (["a"], ["b", "c"]),
    ("a", None),            # every other column
    (None, None),           # every column is a value column
    (["a"], ["b", "b"]),    # a repeated value column melts once
    (["a"], ["b", "d"]),    # int64 with float64 gives float64
    (["a"], []),            # nothing to melt
])
@pytest.mark.parametrize("ignore_index", [True, False])
def test_melt_matches_pandas(ext, id_vars, value_vars, ignore_index):
    df = MELT_FRAME if id_vars is not None else MELT_FRAME[["b", "c"]]
    got = melt(ext, df, id_vars, value_vars, ignore_index=ignore_index)
    expected = df.melt(id_vars=id_vars, value_vars=value_vars, ignore_index=ignore_index)
    pdt.assert_frame_equal(got, expected)


def test_melt_repeated_identifier(ext):
    # pandas itself fails on this; each mention of an identifier gives one column.
    got = melt(ext, MELT_FRAME, ["a", "a"], ["b"])
    once = MELT_FRAME.melt(id_vars=["a"], value_vars=["b"])
    assert list(got.columns) == ["a", "a", "variable", "value"]
    pdt.assert_frame_equal(got.iloc[:, [0, 2, 3]], once)
    pdt.assert_frame_equal(got.iloc[:, [1, 2, 3]], once)


def test_melt_names(ext):
    named = MELT_FRAME.rename_axis(columns="x")
    pdt.assert_frame_equal(melt(ext, named, ["a"], ["b"]), named.melt(id_vars=["a"], value_vars=["b"]))
    pdt.assert_frame_equal(melt(ext, MELT_FRAME, ["a"], ["b"], var_name="v", value_name="w"),
                           MELT_FRAME.melt(id_vars=["a"], value_vars=["b"], var_name="v", value_name="w"))
    numbered = pd.DataFrame({0: [1, 2], 1: [3, 4]})
    pdt.assert_frame_equal(melt(ext, numbered), numbered.melt())


def test_melt_errors(ext):
    # pandas names every missing identifier and value column, in the order given.
    for id_vars, value_vars in [(["q"], None), (["a"], ["q"]), (["q", "a", "r"], ["s"])]:
        with pytest.raises(KeyError) as theirs:
            MELT_FRAME.melt(id_vars=id_vars, value_vars=value_vars)
        with pytest.raises(KeyError) as ours:
            melt(ext, MELT_FRAME, id_vars, value_vars)
        assert ours.value.args == theirs.value.args
    with pytest.raises(ext.NotImplementedError, match="^melt supports only single-level scalar column name$"):
        melt(ext, MELT_FRAME, ["a"], ["b"], value_name=("x", "y"))


def test_melt_value_name_clash(ext, capfd):
    with pytest.raises(ValueError) as expected:
        MELT_FRAME.melt(id_vars=["a"], value_name="b")
    with pytest.raises(ValueError) as got:
        melt(ext, MELT_FRAME, ["a"], ["c"], value_name="b")
    assert str(got.value) == str(expected.value)
    got = melt(ext, MELT_FRAME, ["a"], ["c"], value_name="b", pd_under2=True)
    assert list(got.columns) == ["a", "variable", "b"]
    assert capfd.readouterr().err.count("FutureWarning: This dataframe has a column name that matches") == 1


@pytest.mark.parametrize("pd_under2", [False, True])
def test_melt_of_a_frame_without_columns(ext, pd_under2):
    # pandas 2 names the empty variable column by an empty integer axis: int64; before 2 object.
    got = melt(ext, pd.DataFrame(index=[0, 1]), pd_under2=pd_under2)
    expected = pd.DataFrame(index=[0, 1]).melt()
    if pd_under2:
        expected = expected.astype({"variable": object})
    pdt.assert_frame_equal(got, expected)
