"""concat of frames along the rows through `execute`, compared with pandas."""
import re

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from programs import Program

pytestmark = pytest.mark.filterwarnings("ignore:Mismatched null-like values")


def concat(ext, frames, ignore_index=False, no_align=False, pd_under2=False):
    p = Program(ext)
    tables = p._tuple("table", [p.frame(f) for f in frames], "!velocane.table")
    return p.run(p.op("concat", tables, attrs={"ignore_index": ignore_index, "no_align": no_align}),
                 pd_under2=pd_under2)


A = pd.DataFrame({"a": [1, 2, 3], "b": ["x", "y", "z"]})
B = pd.DataFrame({"a": [4, 5], "b": ["u", None]}, index=[7, 8])
C = pd.DataFrame({"b": ["p"], "c": [1.5]})


@pytest.mark.parametrize("frames", [
    [A, B],
    [A, C],                                                     # differing labels: fillers
    [C, A],
    [pd.DataFrame({"a": np.array([1, 2], np.int32)}), pd.DataFrame({"a": np.array([1.5], np.float32)})],
    [pd.DataFrame({"a": np.array([1, 2], np.int8)}), pd.DataFrame({"a": np.array([1.5], np.float32)})],
    [pd.DataFrame({"a": np.array([1, 2], np.uint64)}), pd.DataFrame({"a": np.array([-1], np.int8)})],
    [pd.DataFrame({"t": pd.to_datetime(["2020-01-01"]).astype("datetime64[ns]")}),
     pd.DataFrame({"t": pd.to_datetime(["2021-01-01 00:00:00.000001"]).astype("datetime64[us]")})],
    [A.set_index("b").rename_axis("k"), B.set_index("b").rename_axis("k")],   # index name kept
    [A.set_index("b").rename_axis("k"), B.set_index("b").rename_axis("m")],   # differing: None
    [A, A.iloc[:0]],
])
@pytest.mark.parametrize("ignore_index", [False, True])
def test_concat_matches_pandas(ext, frames, ignore_index):
    pdt.assert_frame_equal(concat(ext, frames, ignore_index), pd.concat(frames, ignore_index=ignore_index))


def test_concat_of_one_remaining_table(ext):
    empty = pd.DataFrame(index=pd.RangeIndex(0))
    pdt.assert_frame_equal(concat(ext, [B, empty], ignore_index=True), pd.concat([B], ignore_index=True))
    pdt.assert_frame_equal(concat(ext, [B, empty]), B)


@pytest.mark.parametrize("second", [
    pd.DataFrame({"c": pd.Categorical(["x", "y"])}),            # equal categories
    pd.DataFrame({"c": pd.Categorical(["q"])}),                 # different: strings
    pd.DataFrame({"d": [1]}),                                   # filler: stays categorical
])
@pytest.mark.parametrize("first_is_categorical", [True, False])
def test_concat_of_categoricals(ext, second, first_is_categorical):
    first = pd.DataFrame({"c": pd.Categorical(["y", "x", "y"])})
    frames = [first, second] if first_is_categorical else [second, first]
    pdt.assert_frame_equal(concat(ext, frames), pd.concat(frames))


@pytest.mark.parametrize("ordered", [False, True])
def test_concat_keeps_the_category_order(ext, ordered):
    dtype = pd.CategoricalDtype(["b", "a"], ordered=ordered)
    frames = [pd.DataFrame({"c": pd.Categorical(["a", None, "b"], dtype=dtype)}),
              pd.DataFrame({"c": pd.Categorical(["b", "a"], dtype=dtype)}, index=[5, 6])]
    got = concat(ext, frames)
    pdt.assert_frame_equal(got, pd.concat(frames))
    assert list(got["c"].cat.categories) == ["b", "a"]
    assert got["c"].cat.ordered == ordered


def test_concat_of_single_and_two_level_labels(ext):
    two = pd.DataFrame([[1, 2]], columns=pd.MultiIndex.from_tuples([("a", "x"), ("b", "y")]))
    one = pd.DataFrame({"c": [3]})
    out = concat(ext, [one, two])
    assert list(out.columns) == ["c", ("a", "x"), ("b", "y")]
    with pytest.raises(ValueError, match="^Level of column label is different$"):
        concat(ext, [one, two], pd_under2=True)


FAR_SECONDS = pd.DataFrame({"t": pd.Series(np.array(["1500-01-01", "2000-01-01"], dtype="datetime64[s]"))})
NS_TIMES = pd.DataFrame({"t": pd.to_datetime(["2020-01-01", None])})
LONG_SECONDS = pd.DataFrame({"t": pd.Series(np.array([10**12, 5], dtype="timedelta64[s]"))})
NS_DURATIONS = pd.DataFrame({"t": pd.to_timedelta([1, None])})


@pytest.mark.parametrize("frames", [
    # Units that overflow nanoseconds once converted: pandas' error, never wrapped values.
    [NS_TIMES, FAR_SECONDS], [FAR_SECONDS, NS_TIMES], [FAR_SECONDS.astype("category"), NS_TIMES],
    [NS_DURATIONS, LONG_SECONDS],
    # Units that fit.
    [NS_TIMES, FAR_SECONDS.iloc[1:]], [NS_DURATIONS, LONG_SECONDS.iloc[1:]],
    # Objects of None only take no part in the stacked dtype.
    *([pd.DataFrame({"a": pd.Series([None, None], dtype=object)}), other]
      for other in [pd.DataFrame({"a": pd.Categorical(["x", None, "y"])}),
                    pd.DataFrame({"a": pd.Categorical([3, 1], categories=[3, 1, 2])})]),
], ids=lambda frames: "+".join(str(f.iloc[:, 0].dtype) for f in frames))
def test_concat_of_units_and_missing_columns(ext, frames):
    try:
        want = pd.concat(frames)
    except Exception as error:  # noqa: BLE001 - pandas' exception is the answer
        with pytest.raises(type(error), match=f"^{re.escape(str(error))}$"):
            concat(ext, frames)
        return
    pdt.assert_frame_equal(concat(ext, frames), want)


def frame(values, dtype=None, **kwargs):
    return pd.DataFrame({"v": pd.Series(values, dtype=dtype)}, **kwargs)


ALL_NAN = frame([np.nan] * 3)


@pytest.mark.parametrize("frames", [
    # Columns of missing values only, or of no rows, take no part in the stacked dtype where
    # their missing values fit the other columns' dtype.
    [ALL_NAN, frame(pd.Categorical([3, 1]))],
    [frame(pd.Categorical([], categories=[0.5, 2.0])), frame([1.5], "float32")],
    [frame([1.5], "float32"), ALL_NAN],
    [ALL_NAN, frame(pd.array([1, None], dtype="Int64"))],
    [frame(pd.array([None, None], dtype="Int64")), frame([1.5], "float32")],
    [ALL_NAN, frame(pd.to_datetime(["2020-01-01"]).as_unit("us"))],
    [frame([None, None], object), frame([2.5])],
    # ... and count where they do not: NaT beside numbers, a zone beside another.
    [frame(pd.to_datetime([None, None])), frame(pd.Categorical(["a"]))],
    [frame(pd.to_datetime([None]).tz_localize("UTC")), frame(pd.to_datetime(["2020-01-01"]).tz_localize("UTC"))],
    # Integers keep every column where no label is missing: NaN makes them float, None objects.
    [frame([1, 2]), ALL_NAN],
    [frame([1, 2]), frame([None], object)],
    [frame([1, 2]), pd.DataFrame({"w": [1.5]})],
    # ... also where the frame that lacks the label has no rows: floats, and booleans as objects.
    *([first, pd.DataFrame({"w": pd.Series([], dtype="float64")})][::order]
      for first in [frame([1, 2]), frame([3], "int8"), frame([True])] for order in [1, -1]),
    # Nullable dtypes and categoricals stack with what follows them by their common dtype.
    [frame(pd.Categorical([None, None], categories=[0.5])), frame(pd.array([1, None], dtype="Int64"))],
    [frame(pd.array([True], dtype="boolean")), frame(pd.array([None], dtype="Float64"))],
    # Every column missing values only: all of them count.
    [frame([np.nan], "float32"), frame(pd.array([None], dtype="Int64"))],
], ids=lambda frames: "+".join(str(f.iloc[:, 0].dtype) for f in frames))
def test_concat_leaves_out_columns_of_missing_values(ext, frames):
    pdt.assert_frame_equal(concat(ext, frames), pd.concat(frames))


OBJECT_NUMBERS = [frame([-3], object), frame([1.5, None], object), frame([True], object), frame([2**70], object),
                  frame([pd.Timestamp("2020-01-01"), pd.NaT], object), frame([pd.Timedelta(1), None], object)]
OTHER_DTYPES = [frame([7, 8]), frame([0.5], "float32"), frame(["x"]), frame(pd.Categorical(["a"])),
                frame(pd.to_datetime(["2020-01-01"]).as_unit("us")), frame(pd.to_timedelta([1])),
                frame(pd.array([1, None], dtype="Int64")), frame(pd.array([None, None], dtype="Int64")),
                frame(pd.to_datetime([None, None])), ALL_NAN, frame(["x", None]), pd.DataFrame({"w": [1]})]


# Numbers, booleans, times and durations held as objects stay objects beside any other dtype, each
# value (and each missing value) as it was.
@pytest.mark.parametrize("objects", OBJECT_NUMBERS, ids=lambda f: repr(list(f.v)))
@pytest.mark.parametrize("other", OTHER_DTYPES, ids=lambda f: f"{f.columns[0]}:{f.iloc[:, 0].dtype}:{list(f.iloc[:, 0])}")
@pytest.mark.parametrize("objects_first", [True, False])
def test_concat_of_numbers_held_as_objects(ext, objects, other, objects_first):
    frames = [objects, other] if objects_first else [other, objects]
    got, want = concat(ext, frames), pd.concat(frames)
    pdt.assert_frame_equal(got, want)
    assert value_types(got.v) == value_types(want.v)


@pytest.mark.parametrize("series", [
    [pd.Series([1.5], dtype="float32"), pd.Series([], dtype="float64")],          # empty: left out
    [pd.Series([1.5], dtype="float32"), pd.Series([np.nan])],                     # all-NaN: counts
    [pd.Series(pd.Categorical([3, 1])), pd.Series([], dtype="float64")],
    [pd.Series([None, None], dtype=object), pd.Series(pd.Categorical(["a"]))],
    [pd.Series([5], dtype=object), pd.Series(pd.array([None], dtype="boolean"))],  # objects beside anything
])
def test_concat_of_series_leaves_out_empty_ones(ext, series):
    got = concat(ext, [s.to_frame("v") for s in series], no_align=True)
    pdt.assert_series_equal(got["v"], pd.concat(series).rename("v"))


NUMBERS = [frame([1, 2]), frame([2**64 - 1], "uint64"), frame([1.5, np.nan]), frame([1.5], "float32"),
           frame([1, None], "Int64"), frame([1.5, None], "Float64"), frame(pd.Categorical([3, 1])), ALL_NAN,
           frame([], "int64"), frame([], "float64"), frame(pd.array([None], dtype="Int64"))]
BOOLEANS = [frame([True, False]), frame([True, None], "boolean"), frame(pd.array([None], dtype="boolean")),
            frame([], "bool"), frame(pd.Categorical([True, False]))]


def value_types(s):
    return [type(v) for v in s]


# Numbers beside booleans: NumPy's promotion where pandas stacks the blocks as they are, else
# objects (promoted first where only NumPy's dtypes take part), in a frame and in a series.
@pytest.mark.parametrize("numbers", NUMBERS, ids=lambda f: f"{f.v.dtype}:{list(f.v)}")
@pytest.mark.parametrize("booleans", BOOLEANS, ids=lambda f: f"{f.v.dtype}:{list(f.v)}")
@pytest.mark.parametrize("numbers_first", [True, False])
def test_concat_of_numbers_beside_booleans(ext, numbers, booleans, numbers_first):
    frames = [numbers, booleans] if numbers_first else [booleans, numbers]
    got, want = concat(ext, frames), pd.concat(frames)
    pdt.assert_frame_equal(got, want)
    assert value_types(got.v) == value_types(want.v)
    got = concat(ext, frames, no_align=True)["v"]
    want = pd.concat([f.v for f in frames])
    pdt.assert_series_equal(got, want)
    assert value_types(got) == value_types(want)


# An index of booleans beside numbers: NumPy's numbers again, objects beside a nullable dtype.
@pytest.mark.parametrize("labels", [
    [pd.Index([True, False]), pd.Index([5])], [pd.Index([5]), pd.Index([True])], [pd.Index([True]), pd.Index([5.5])],
    [pd.Index([True, None], dtype="boolean"), pd.Index([5])], [pd.Index([7, None], dtype="Int64"), pd.Index([False])],
    [pd.Index([], dtype=bool), pd.Index([5])],
], ids=lambda labels: "+".join(str(i.dtype) for i in labels))
def test_concat_of_an_index_of_booleans_beside_numbers(ext, labels):
    frames = [pd.DataFrame({"x": range(len(i))}, index=i) for i in labels]
    got, want = concat(ext, frames), pd.concat(frames)
    pdt.assert_frame_equal(got, want)
    assert [type(v) for v in got.index] == [type(v) for v in want.index]


INDEX_KINDS = {
    "range": pd.RangeIndex(2), "int64": pd.Index([10, 20, 10]), "float64": pd.Index([1.5, np.nan]),
    "texts": pd.Index(["x", None]), "booleans": pd.Index([True, False]), "one boolean": pd.Index([True]),
    "no booleans": pd.Index([], dtype=bool), "no int8": pd.Index([], dtype="int8"), "no float32": pd.Index([], dtype="float32"),
    "no objects": pd.Index([], dtype=object), "categories": pd.CategoricalIndex(["a", None]),
    "integer categories": pd.CategoricalIndex([1, 2]), "boolean categories": pd.CategoricalIndex([True, False]),
    "int8 categories": pd.CategoricalIndex(np.array([1, 2], dtype="int8")), "whole floats": pd.Index([2.0, 300.0]),
    "Int64": pd.Index(pd.array([1, None], dtype="Int64")), "Int64 of categories": pd.Index(pd.array([2], dtype="Int64")),
    "boolean": pd.Index(pd.array([True, None], dtype="boolean")), "string": pd.Index(pd.array(["a", None], dtype="string")),
    "times": pd.date_range("2020-01-01", periods=2), "uint64": pd.Index(np.array([2**63, 1], dtype="uint64")),
    "object numbers": pd.Index([1, 2.5], dtype=object), "object booleans": pd.Index([False], dtype=object),
    "object ints": pd.Index([3, None], dtype=object),
}


def lost_to_categories(frames):
    """pandas' CategoricalIndex append takes a value outside its categories for NaN where the
    other index holds a missing value; the values are kept here, as objects."""
    stacked = pd.concat(frames).index
    return isinstance(stacked, pd.CategoricalIndex) and stacked.isna().sum() > sum(f.index.isna().sum() for f in frames)


# The index of frames stacked along the rows, for each pair of index kinds: pandas' common dtype,
# its inference of what it holds as objects, a CategoricalIndex that takes values among its
# categories, kinds without a common dtype as objects, and each piece's missing value kept.
@pytest.mark.parametrize("second", INDEX_KINDS)
@pytest.mark.parametrize("first", INDEX_KINDS)
def test_concat_of_index_kinds(ext, first, second):
    labels = [INDEX_KINDS[first], INDEX_KINDS[second]]
    frames = [pd.DataFrame({"x": range(len(i))}, index=i) for i in labels]
    if lost_to_categories(frames):
        frames[0].index = labels[0].astype(object)
    got, want = concat(ext, frames), pd.concat(frames)
    pdt.assert_frame_equal(got, want)
    assert value_types(got.index) == value_types(want.index)
    got = concat(ext, frames, no_align=True)["x"]
    pdt.assert_index_equal(got.index, pd.concat([f.x for f in frames]).index, exact=True)


@pytest.mark.parametrize("frames", [
    [frame([1, 2]), pd.DataFrame({"w": [0.5]}), frame([True])],                 # a label missing
    [frame([True]), pd.DataFrame({"w": [0.5]}), frame([7], "int8")],
    [frame([True, False]), pd.DataFrame({"w": [0.5]}), ALL_NAN],              # NaN objects beside booleans
    [ALL_NAN, frame([3]), frame([False])],
    [frame([1.5]), frame([2]), frame([True]), frame([], "float64")],
    [frame([5], object), frame([], "bool")], [frame([], "bool"), frame([5], object)],
], ids=lambda frames: "+".join(str(f.iloc[:, 0].dtype) for f in frames))
def test_concat_of_numbers_beside_booleans_among_more_frames(ext, frames):
    got, want = concat(ext, frames), pd.concat(frames)
    pdt.assert_frame_equal(got, want)
    assert value_types(got.v) == value_types(want.v)


@pytest.mark.parametrize("left, right, text", [
    (pd.to_datetime(["2020-01-01"]), pd.to_datetime(["2020-01-01"]).tz_localize("UTC"),
     "datetime64[ns] and datetime64[ns, UTC]"),
    (pd.to_datetime(["2020-01-01"]).tz_localize("Europe/Berlin"), pd.to_datetime(["2020-01-01"]).tz_localize("UTC"),
     "datetime64[ns, Europe/Berlin] and datetime64[ns, UTC]"),
    (pd.to_timedelta([1]), np.array([1.5], dtype="float32"), "timedelta64[ns] and float32"),
    # (nullable dtypes by their own names)
    (pd.array([1, None], dtype="Int8"), ["x", "y"], "Int8 and object"),
    (pd.array([True, None], dtype="boolean"), pd.to_datetime(["2020-01-01"]), "boolean and datetime64[ns]"),
    (pd.to_timedelta([1]), pd.array([1.5, None], dtype="Float32"), "timedelta64[ns] and Float32"),
    (pd.array([2**64 - 1], dtype="UInt64"), pd.to_timedelta([1]), "UInt64 and timedelta64[ns]"),
])
def test_concat_without_a_common_dtype_names_pandas_dtypes(ext, left, right, text):
    # pandas stacks these as objects of both kinds; the refusal names the dtypes in its words.
    with pytest.raises(ext.NotImplementedError, match=f"^can not concatenate {re.escape(text)}$"):
        concat(ext, [pd.DataFrame({"a": left}), pd.DataFrame({"a": right})])


def test_concat_refusal_names_the_nullable_dtype_stacked_so_far(ext):
    # Int64 beside float64 stack as Float64, which then meets the texts.
    frames = [pd.DataFrame({"a": pd.array([1, None], dtype="Int64")}), pd.DataFrame({"a": [0.5]}),
              pd.DataFrame({"a": ["x"]})]
    assert pd.concat(frames[:2]).a.dtype == "Float64"
    with pytest.raises(ext.NotImplementedError, match="^can not concatenate Float64 and object$"):
        concat(ext, frames)


def test_concat_errors(ext):
    dup = pd.DataFrame([[1, 2]], columns=["a", "a"])
    with pytest.raises(ext.InvalidIndexError, match="^Reindexing only valid with uniquely valued Index objects: 'a'$"):
        concat(ext, [dup, C])
    two_level = A.set_index(["a", "b"])
    with pytest.raises(ext.NotImplementedError, match="^concat does not support different level of index$"):
        concat(ext, [two_level, B])
    with pytest.raises(RuntimeError, match="^Internal error: concat with no_align=True, but number of data columns "
                                           "of 1-th table is not 1: 2$"):
        concat(ext, [A[["a"]], A], no_align=True)
