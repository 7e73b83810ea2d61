"""Row and reshaping operations on corner inputs, compared with pandas: frames without rows or
data columns, named range indexes, categoricals, booleans and infinities, masks to align."""
import warnings

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

import test_concat
import test_get_dummies
import test_reductions
import test_repeat as repeats
import test_reshape
import test_row_selection
import test_sort_and_drop
import test_value_counts
from frames import value_kinds
from programs import Program
from test_where_and_assignment import TARGET, assign_vector, s

pytestmark = pytest.mark.filterwarnings("ignore:Mismatched null-like values")

NAMED = pd.DataFrame({"a": [1, 1, 3]}, index=pd.RangeIndex(3, name="r"))
NAMED_SERIES = pd.Series([1, 2, 3], name="s", index=pd.RangeIndex(3, name="r"))


def drop_duplicates(ext, df, keep_org):
    p = Program(ext)
    return p.run(p.op("drop_duplicates", p.frame(df), p.names(["a"]), p.string("first"),
                      attrs={"ignore_index": False, "keep_org_index_when_no_dup": keep_org}))


@pytest.mark.parametrize("keep_org", [False, True])
@pytest.mark.parametrize("df", [NAMED, NAMED.iloc[[0, 2]], pd.DataFrame({"a": [1, 2, 3]})])
def test_drop_duplicates_index(ext, df, keep_org):
    # Nothing dropped with the flag on: the input comes back, a range index as a range index.
    expected = df.drop_duplicates(["a"])
    got = drop_duplicates(ext, df, keep_org)
    pdt.assert_frame_equal(got, expected, check_index_type=keep_org and len(expected) == len(df))


# (run through execute, the pandas answer)
REPEATS = {
    "named range index": (lambda ext: repeats.repeat(ext, NAMED_SERIES, [2]), lambda: NAMED_SERIES.repeat(2)),
    "named range index by vector": (lambda ext: repeats.repeat_vector(ext, NAMED_SERIES, pd.Series([1, 0, 2])),
                                    lambda: NAMED_SERIES.repeat([1, 0, 2])),
    "True": (lambda ext: repeats.repeat(ext, NAMED_SERIES, [True]), lambda: NAMED_SERIES.repeat(True)),
    "booleans": (lambda ext: repeats.repeat(ext, NAMED_SERIES, [True, False, True]),
                 lambda: NAMED_SERIES.repeat([True, False, True])),
    "boolean vector": (lambda ext: repeats.repeat_vector(ext, NAMED_SERIES, pd.Series([False, True, True])),
                       lambda: NAMED_SERIES.repeat(np.array([False, True, True]))),
    "empty by -1": (lambda ext: repeats.repeat(ext, NAMED_SERIES.iloc[:0], [-1]),
                    lambda: NAMED_SERIES.iloc[:0].repeat(-1)),
}


@pytest.mark.parametrize("case", REPEATS)
def test_repeat(ext, case):
    run, expected = REPEATS[case]
    pdt.assert_series_equal(run(ext), expected())


def test_concat_of_frames_without_data_columns_keeps_their_rows(ext):
    frames = [pd.DataFrame(index=range(3)), pd.DataFrame(index=range(2))]
    got = test_concat.concat(ext, frames, ignore_index=True)
    # The metadata holds no dtype of an empty column axis, which pandas makes a RangeIndex here
    # and an object index after a projection: the layer above the module picks it.
    pdt.assert_frame_equal(got, pd.concat(frames, ignore_index=True), check_column_type=False)


@pytest.mark.parametrize("other", [pd.Series([], dtype=object), pd.Series([], dtype=str),
                                   pd.Series([], dtype="float64")])
def test_concat_of_empty_columns(ext, other):
    frames = [pd.DataFrame({"a": pd.Series([], dtype="int64")}), pd.DataFrame({"a": other})]
    pdt.assert_frame_equal(test_concat.concat(ext, frames), pd.concat(frames))


MELT = pd.DataFrame({"a": ["x", "y"], "c": pd.Categorical(["p", "q"]), "d": pd.Categorical(["q", "r"]),
                     "e": pd.Categorical(["q", "p"], categories=["p", "q"]), "i": [1, 2]})


@pytest.mark.parametrize("value_vars, names", [
    (["c"], {}), (["c", "d"], {}), (["c", "e"], {}), (["c", "a"], {}),   # categoricals: kept where alike
    (["i"], dict(var_name="a")),                                         # the variable named like an identifier
    (["i"], dict(var_name="v", value_name="v")),                         # ... and like the values
    (["a", "i"], {}), (["a"], {}),                                       # an identifier is not melted
])
def test_melt(ext, value_vars, names):
    ids = ["a"] if value_vars[0] != "c" or "a" not in value_vars else ["i"]
    got = test_reshape.melt(ext, MELT, ids, value_vars, **names)
    pdt.assert_frame_equal(got, MELT.melt(id_vars=ids, value_vars=value_vars, **names))


MIXED = pd.DataFrame({"i": [1, 2], "s": ["x", np.nan], "f": [1.5, np.nan], "b": [True, False],
                      "c": pd.Categorical(["p", "q"]), "t": pd.to_datetime(["2020-01-01", None])})


@pytest.mark.parametrize("value_vars", [["i", "s"], ["s", "i"], ["f", "s"], ["b", "i"], ["i", "b", "s", "f"],
                                        ["c", "i"], ["t", "s"]])
def test_melt_of_values_without_a_common_type(ext, value_vars):
    # pandas makes one object column holding every value as it is.
    got = test_reshape.melt(ext, MIXED, None, value_vars)
    expected = MIXED.melt(value_vars=value_vars)
    pdt.assert_frame_equal(got, expected)
    assert value_kinds(got) == value_kinds(expected)


@pytest.mark.parametrize("ignore_index", [False, True])
@pytest.mark.parametrize("lists", [
    [[1, 2], [], None, [3]], [[1.5], [np.nan, 2.5]], [[True], [], [False, True]], [[1, 2], [3]],
    [["x"], [], ["y", "z"]], [[1, None], [], None], [None, None],
])
def test_explode_keeps_objects(ext, lists, ignore_index):
    # pandas explodes into an object column of the elements, NaN for an empty or missing list.
    df = pd.DataFrame({"l": lists, "k": range(len(lists))}, index=pd.Index(list("abcd")[:len(lists)], name="r"))
    got = test_reshape.explode(ext, df, ["l"], ignore_index)
    expected = df.explode("l", ignore_index=ignore_index)
    pdt.assert_frame_equal(got, expected)
    assert value_kinds(got) == value_kinds(expected)


def test_explode_refuses_a_repeated_column(ext):
    df = pd.DataFrame({"l": [[1, 2], [3]], "m": [["a"], ["b"]]})
    for columns in [["l", "l"], ["m", "l", "m"]]:
        with pytest.raises(ValueError) as expected:
            df.explode(columns)
        with pytest.raises(ValueError, match=f"^{expected.value}$"):
            test_reshape.explode(ext, df, columns)


def test_value_counts_of_a_categorical_without_rows(ext):
    series = pd.Series(pd.Categorical(["a", "b"], categories=["c", "a", "b"]), name="s")
    p = Program(ext)
    none = p.op("filter", p.frame(series), p.frame(pd.Series([False, False], name="m")), attrs={"no_align": False})
    got = p.run(p.op("value_counts", none, attrs={"ascending": False, "dropna": True, "is_series": True,
                                                  "normalize": False, "sort": True}))
    pdt.assert_series_equal(got.iloc[:, 0], series.iloc[:0].value_counts())
    got = test_value_counts.value_counts(ext, series.iloc[:0], True)
    pdt.assert_series_equal(got.iloc[:, 0], series.iloc[:0].value_counts())


@pytest.mark.parametrize("drop_first", [False, True])
@pytest.mark.parametrize("dtype", ["bool", "float64"])
def test_get_dummies_without_rows(ext, drop_first, dtype):
    df = pd.DataFrame({"c": pd.Categorical(["a"], categories=["b", "a"]), "i": [1], "s": ["x"]}).iloc[:0]
    got = test_get_dummies.get_dummies(ext, df, drop_first=drop_first, dtype=dtype)
    pdt.assert_frame_equal(got, pd.get_dummies(df, drop_first=drop_first, dtype=dtype))


def test_quantile_of_no_probabilities(ext):
    df = pd.DataFrame({"i": [1, 2, 3], "f": [1.5, 2.5, None]})
    pdt.assert_frame_equal(test_reductions.quantile(ext, df, []), df.quantile([]))


TIMES = pd.to_datetime(["2020-01-01", "2020-01-03", None, "2021-06-30 12:00:00.000000001"], format="ISO8601")
DURATIONS = pd.to_timedelta([1, 2, None, 4.5], unit="s")


@pytest.mark.parametrize("df", [
    pd.DataFrame({"i": [1, 2, 3, 4], "t": TIMES}),                                # std moves last
    pd.DataFrame({"t": TIMES, "u": TIMES.tz_localize("Europe/Paris"), "s": list("abcd")}),  # t only
    pd.DataFrame({"u": TIMES.tz_localize("Europe/Paris")}),
    pd.DataFrame({"t": TIMES[[2]]}),                                               # no values: NaT
    pd.DataFrame({"f": [0.5, np.nan], "t": TIMES[[1, 3]], "b": [True, False]}),
    # Nanoseconds that a float64 sum rounds: the mean follows NumPy's summation order.
    pd.DataFrame({"t": pd.to_datetime(np.random.default_rng(5).integers(15 * 10**17, 17 * 10**17, 300))}),
    # Durations as numbers are described, in an object column of the count and durations.
    pd.DataFrame({"d": DURATIONS}),
    pd.DataFrame({"d": DURATIONS, "i": [1, 2, 3, 4]}),
    pd.DataFrame({"t": TIMES, "d": DURATIONS}),                                   # std moves last
    pd.DataFrame({"d": DURATIONS[[2]], "e": DURATIONS[[1]]}),                     # NaT; one value: std NaT
    # Means, quartiles and std truncated toward zero; NumPy's pairwise sums.
    pd.DataFrame({"d": pd.to_timedelta([-1, -2, 4], unit="ns")}),
    pd.DataFrame({"d": pd.to_timedelta(np.random.default_rng(6).integers(-10**17, 10**17, 300))}),
])
def test_describe_of_datetime_columns(ext, df):
    # pandas 2 describes datetimes in an object column of the count and timestamps.
    p = Program(ext)
    got = p.run(p.op("describe", p.frame(df)))
    expected = df.describe()
    pdt.assert_frame_equal(got, expected, check_index_type=False)
    assert value_kinds(got) == value_kinds(expected)


def test_describe_of_durations_whose_std_overflows(ext):
    df = pd.DataFrame({"d": pd.to_timedelta([-(2**63 - 1), 2**63 - 1], unit="ns")})
    p = Program(ext)
    with pytest.raises(ValueError, match="^overflow in timedelta operation$"):
        p.run(p.op("describe", p.frame(df)))
    with pytest.raises(ValueError, match="^overflow in timedelta operation$"):
        df.describe()


@pytest.mark.parametrize("periods", [0, 1, -1, 2, 5])
def test_diff_of_infinities_and_booleans(ext, periods):
    df = pd.DataFrame({"f": [np.inf, 1.0, np.inf, -np.inf], "b": [True, False, False, True]})
    pdt.assert_frame_equal(test_reshape.diff(ext, df[["f"]], periods), df[["f"]].diff(periods))
    # Booleans differ by change, in an object column with NaN where no row precedes.
    for frame in (df[["b"]], df[["b"]].iloc[:0]):
        got, expected = test_reshape.diff(ext, frame, periods), frame.diff(periods)
        pdt.assert_frame_equal(got, expected)
        assert value_kinds(got) == value_kinds(expected)


@pytest.mark.parametrize("kwargs", [dict(thresh=-2**31), dict(thresh=0), dict(how="all", axis=1),
                                    dict(how="any", axis=1), dict(thresh=1, axis=1), dict(how="all")])
@pytest.mark.parametrize("rows", [0, 2])
def test_dropna_limits(ext, kwargs, rows):
    df = pd.DataFrame({"a": [1.0, np.nan], "b": [np.nan, np.nan], "c": [1, 2]}).iloc[:rows]
    pdt.assert_frame_equal(test_sort_and_drop.dropna(ext, df, **kwargs), df.dropna(**kwargs))


MASK = s([True, False, True], index=["x", "y", "z"])


@pytest.mark.parametrize("mask, values, labels", [
    (s([True, False, True, True], index=["x", "y", "z", "w"]), [10, 20], ["a"]),  # an extra label
    (s([True, False, True, False], index=["w", "x", "y", "z"]), [10], ["a"]),
    (MASK, [10], ["a"]),                                                         # one value for every row
    (MASK, [10], ["a", "b"]),
    (MASK, [10], ["c"]),                                                         # refused for a new column
])
def test_mask_assignment_aligns_and_broadcasts(ext, mask, values, labels):
    expected = TARGET.copy()
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", FutureWarning)
            expected.loc[mask.reindex(TARGET.index).values, labels if len(labels) > 1 else labels[0]] = values
    except ValueError as error:
        with pytest.raises(ValueError, match=f"^{error}$"):
            assign_vector(ext, "mask_assignment_with_vector", TARGET, mask, s(values), labels)
        return
    got = assign_vector(ext, "mask_assignment_with_vector", TARGET, mask, s(values), labels)
    pdt.assert_frame_equal(got, expected)


def test_mask_assignment_refuses_a_mask_without_every_label(ext):
    with pytest.raises(ext.IndexingError, match="^Unalignable boolean Series provided as indexer"):
        assign_vector(ext, "mask_assignment_with_vector", TARGET, s([True, False], index=["x", "y"]), s([10]), ["a"])


DAILY = pd.DataFrame({"a": [1, 2, 3, 4], "b": [5.0, 6.0, 7.0, 8.0]},
                     index=pd.date_range("2020-01-01", periods=4, freq="D", name="d"))


@pytest.mark.parametrize("call, program", [
    (lambda df: df, lambda p, t, df: t),
    (lambda df: df[["b"]], lambda p, t, df: p.op("project", t, p.name_list(["b"]))),
    (lambda df: df.rename_axis(["e"]), lambda p, t, df: p.op("set_index_names", t, p.names(["e"]))),
    # Rows dropped from an end keep it, from the middle not; an index in order keeps it.
    (lambda df: df.drop(index=df.index[:2]), lambda p, t, df: p.op("drop_rows", t, p.frame(pd.DataFrame(index=df.index[:2])))),
    (lambda df: df.drop(index=df.index[1:2]), lambda p, t, df: p.op("drop_rows", t, p.frame(pd.DataFrame(index=df.index[1:2])))),
    (lambda df: df.sort_index(), lambda p, t, df: p.op("sort_index", t, p.scalar_list(True),
                                                        attrs={"ignore_index": False, "is_series": False, "na_pos": True,
                                                               "stable": True})),
    (lambda df: df.sort_index(ascending=False),
     lambda p, t, df: p.op("sort_index", t, p.scalar_list(False),
                           attrs={"ignore_index": False, "is_series": False, "na_pos": True, "stable": True})),
    # Evenly spaced rows scale it by their spacing (a reverse by -1), a single row keeps it.
    *((lambda df, m=mask: df[np.array(m)],
       lambda p, t, df, m=mask: p.op("filter", t, p.frame(pd.DataFrame({"m": m}, index=df.index)),
                                     attrs={"no_align": False}))
      for mask in ([True, False, True, False], [False, True, True, False], [False, False, True, False],
                   [True, True, False, True])),
    *((lambda df, at=positions: df.take(at),
       lambda p, t, df, at=positions: p.op("take_rows", t, p.frame(pd.DataFrame({"p": np.array(at, dtype="int64")})),
                                           attrs={"check_boundary": True, "check_negative": True,
                                                  "ignore_index": False, "is_scalar": False}))
      for positions in ([3, 2, 1, 0], [3, 1], [-1, -3], [], [2, 2], [0, 1, 3])),
])
@pytest.mark.parametrize("df", [DAILY, DAILY.iloc[::-1], DAILY.set_axis(pd.date_range("2020-01-31", periods=4, freq="ME"))])
def test_datetime_index_freq_is_kept_where_pandas_keeps_it(ext, df, call, program):
    p = Program(ext)
    got = p.run(program(p, p.frame(df), df))
    expected = call(df)
    pdt.assert_frame_equal(got, expected)
    assert got.index.freq == expected.index.freq


# pandas' freq of the union of two datetime indexes that arithmetic aligns: kept where both
# join in order and adjoin, the union's step where both have fixed freqs, else inferred.
DAYS = pd.date_range("2020-01-01", periods=5, freq="D", name="d")
ALIGNED_INDEXES = {
    "reversed": (DAYS, DAYS[::-1]),
    "shifted a day": (DAYS, DAYS + pd.Timedelta(days=1)),
    "apart": (DAYS, DAYS + pd.Timedelta(days=30)),
    "every other one": (DAYS, DAYS[::2][::-1]),
    "without freq": (DAYS, pd.DatetimeIndex(DAYS[[4, 0, 2, 1, 3]])),
    "weekly without freq": (pd.date_range("2020-01-01", periods=4, freq="7D", name="d"),
                            pd.DatetimeIndex(["2020-01-22", "2020-01-01", "2020-01-15"], name="d")),
    "hours in UTC": (pd.date_range("2020-01-01", periods=4, freq="2h", tz="UTC", name="d"),
                     pd.date_range("2020-01-01 06:00", periods=4, freq="-2h", tz="UTC", name="d")),
    "month ends": (pd.date_range("2020-01-31", periods=4, freq="ME", name="d"),
                   pd.date_range("2020-01-31", periods=4, freq="ME", name="d")[::-1]),
    "weeks": (pd.date_range("2020-01-05", periods=4, freq="W", name="d"),
              pd.DatetimeIndex(pd.date_range("2020-01-05", periods=4, freq="W")[[2, 0, 1, 3]], name="d")),
    "without rows": (DAYS[::-1], DAYS[:0]),
    # Labels without freq: pandas infers one of their union by its calendar rules.
    **{f"inferred {freq}": (pd.DatetimeIndex(list(labels), name="d"), pd.DatetimeIndex(list(labels[::-1]), name="d"))
       for freq in ["MS", "2ME", "QS-FEB", "BQE-MAR", "YE", "B", "C", "SME", "WOM-1MON", "3W", "90min"]
       for labels in [pd.date_range("2021-01-04", periods=6, freq=freq)]},
    "irregular days": (pd.DatetimeIndex(["2021-01-01", "2021-01-02", "2021-01-05"], name="d"),
                       pd.DatetimeIndex(["2021-01-06", "2021-01-01"], name="d")),
    "repeated labels": (DAYS, DAYS[[0, 0, 1]]),
}


@pytest.mark.parametrize("case", ALIGNED_INDEXES)
def test_aligned_datetime_index_freq(ext, case):
    left, right = (pd.DataFrame({"a": np.arange(float(len(i)))}, index=i) for i in ALIGNED_INDEXES[case])
    p = Program(ext)
    got = p.run(p.op("add.table.table", p.frame(left), p.frame(right)))
    expected = left + right
    pdt.assert_frame_equal(got, expected)
    assert got.index.freq == expected.index.freq


# Rows selected by value: evenly spaced ones keep the freq scaled by their spacing.
SPACED = pd.DataFrame({"v": [4.0, np.nan, 3.0, np.nan, 2.0, 1.0]},
                      index=pd.date_range("2020-01-31", periods=6, freq="ME", name="d"))


@pytest.mark.parametrize("df", [SPACED, SPACED.iloc[[0, 2, 4, 5]], SPACED.iloc[::-1]])
@pytest.mark.parametrize("call, program", [
    (lambda df: df.sort_values("v", ascending=False, kind="stable"),
     lambda p, t: p.op("sort_values", t, p.names(["v"]), p._tuple("i1", [p.i1(False)], "i1"),
                       attrs={"ignore_index": False, "is_series": False, "na_pos": True, "stable": True})),
    (lambda df: df.dropna(), lambda p, t: p.op("dropna", t, p.names(["v"]), p.scalar(0),
                                               attrs={"ignore_index": False, "is_any": True, "thresh": 0})),
    *((lambda df, keep=keep: df.drop_duplicates(keep=keep),
       lambda p, t, keep=keep: p.op("drop_duplicates", t, p.names([]), p.string({False: "none"}.get(keep, keep)),
                                    attrs={"ignore_index": False, "keep_org_index_when_no_dup": False}))
      for keep in ["first", "last", False]),
])
def test_datetime_index_freq_of_rows_selected_by_value(ext, df, call, program):
    p = Program(ext)
    got = p.run(program(p, p.frame(df)))
    expected = call(df)
    pdt.assert_frame_equal(got, expected)
    assert got.index.freq == expected.index.freq
