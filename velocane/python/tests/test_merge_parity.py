"""Merges on keys of two dtypes, compared with pandas on both join algorithms: categorical keys
of differing categories, missing datetime and categorical keys in an outer merge, uint64
against int64, integers against booleans and keys of kinds pandas matches as objects."""
import re

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from frames import durations, value_kinds, zoned
from test_merge import HOWS, LEFT, RIGHT, expected_merge, merge

pytestmark = pytest.mark.filterwarnings("ignore:Mismatched null-like values")


def merged(ext, left, right, how, algo):
    try:
        return merge(ext, left, right, how, on=["k"], flags=f"-Bzuna,join.algo={algo}")
    finally:
        merge(ext, left, right, "inner", on=["k"], flags="-Bzuna,join.algo=auto")


def frames(left_keys, right_keys):
    return (pd.DataFrame({"k": left_keys, "x": np.arange(len(left_keys))}),
            pd.DataFrame({"k": right_keys, "y": np.arange(len(right_keys)) * 10}))


CAT = pd.Categorical
KEY_PAIRS = {
    # Categorical keys keep their dtype only where both sides have one categorical dtype.
    "other categories": (CAT(["a", "b", "c"]), CAT(["b", "c", "d"])),
    "more categories": (CAT(["a", "b"], categories=["a", "b"]), CAT(["b", "a"], categories=["a", "b", "c"])),
    "reordered ordered": (CAT(["a", "b"], categories=["a", "b"], ordered=True),
                          CAT(["b", "a"], categories=["b", "a"], ordered=True)),
    "ordered against unordered": (CAT(["a", "b"], ordered=True), CAT(["b", "a"])),
    "reordered": (CAT(["a", "b", "a"], categories=["a", "b"]), CAT(["b", "a"], categories=["b", "a"])),
    # An outer merge puts a missing datetime or categorical key first.
    "missing datetimes": (pd.to_datetime(["2020-01-02", None, "2020-01-01"]),
                          pd.to_datetime(["2020-01-01", "2020-01-03", None])),
    "missing categories": (CAT(["b", None, "a"], categories=["b", "a", "c"]),
                           CAT(["a", "c", None], categories=["b", "a", "c"])),
    "missing durations beside a second key": (pd.to_timedelta([2, None, 1, 1], unit="s"),
                                              pd.to_timedelta([1, 3, None], unit="s")),
    "uint64 against int64": (np.array([2**64 - 1, 2**63 + 1, 5], dtype="uint64"),
                             np.array([-1, 5, -2**63 + 1], dtype="int64")),
    # Keys pandas matches as Python objects (1 meets 1.0 and True, missing values meet each
    # other), showing a categorical as its categories' type and any other key as object.
    "categorical against integers": (CAT(["a", "b", None]), np.array([1, 2, 3])),
    "integers against a categorical of numbers": (np.array([1, 2, 5, 2]), CAT([2.0, 1.0, np.nan])),
    "categorical of times against texts": (CAT(pd.to_datetime(["2020-01-01", None, "2019-05-01"])),
                                           np.array(["a", None], dtype=object)),
    "booleans against floats": (np.array([True, False, True]), np.array([1.0, 0.5, np.nan, 0.0])),
    "booleans against texts": (np.array([True, False]), np.array(["True", None, "x"], dtype=object)),
    "missing values only": (np.array([None, None], dtype=object), np.array([None], dtype=object)),
    "bytes against texts": (np.array([b"ab", b"c", None], dtype=object), np.array(["ab", None, "c"], dtype=object)),
    "texts against bytes": (np.array(["c", "ab"], dtype=object), np.array([b"ab", None, b"c"], dtype=object)),
    "bytes against a categorical": (np.array([b"ab", None, b"x"], dtype=object), CAT(["ab", "x", None])),
    # A right categorical of integers is taken as floats where it holds a missing value; a left
    # categorical of booleans with a missing value is shown as objects, NaN among them.
    "texts against integer categories with a missing one": (CAT(["a", None, "b"]), CAT([3, 1, None, 2])),
    "boolean categories against integer categories with a missing one": (CAT([True, False, None]),
                                                                          CAT([3, 1, None, 2])),
    "boolean categories with a missing one against integer categories": (CAT([True, False, None]), CAT([1, 0, 5])),
    "times against integer categories with a missing one": (CAT(pd.to_datetime(["2020-01-02", None])),
                                                            CAT([3, None])),
    "boolean categories with a missing one against other boolean categories": (CAT([True, False, None]), CAT([True])),
    "boolean categories with a missing one against booleans": (CAT([True, False, None]), np.array([False, False])),
    "boolean categories with a missing one against the boolean dtype": (CAT([True, False, None]),
                                                                         pd.array([False, None, True], dtype="boolean")),
    # pandas checks no kinds against a side without rows: each key keeps its own type.
    "booleans without rows against integers": (np.array([], dtype=bool), np.array([1, 0])),
    "uint64 without rows against int64": (np.array([], dtype="uint64"), np.array([-1, 5], dtype="int64")),
    # A nullable key: the left key's dtype where every row has a left row, the right key's where
    # none has, else both in their common type, nullable (the exact integers kept).
    "Int64 against floats": (pd.array([1, 2**62 + 1, None], dtype="Int64"), np.array([2.0, 5.0, np.nan])),
    "Int64 against floats it holds": (pd.array([1, 2**62 + 1, None], dtype="Int64"), np.array([np.nan, 1.0])),
    "floats against Int64": (np.array([2.0, 5.0]), pd.array([5, None], dtype="Int64")),
    "Int8 against float32": (pd.array([1, 2], dtype="Int8"), np.array([2.0, 7.0], dtype="float32")),
    "Float64 against int64": (pd.array([1.5, None], dtype="Float64"), np.array([3, 4])),
    "Int64 against uint64": (pd.array([1, 2], dtype="Int64"), np.array([3], dtype="uint64")),
}


@pytest.mark.parametrize("algo", ["arrow", "zuna"])
@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize("case", KEY_PAIRS)
def test_keys_of_two_dtypes(ext, case, how, algo):
    left, right = frames(*KEY_PAIRS[case])
    try:
        want = expected_merge(left, right, how, on=["k"])
    except TypeError as error:  # pandas' own answer: its sort of keys of two kinds fails
        with pytest.raises(TypeError, match=f"^{re.escape(str(error))}$"):
            merged(ext, left, right, how, algo)
        return
    got = merged(ext, left, right, how, algo)
    pdt.assert_frame_equal(got, want)
    assert value_kinds(got) == value_kinds(want)


# Keys of two dtypes, one of them with no rows: pandas checks no kinds, and each shown key keeps
# the dtype of the side its values come from (a right merge without right rows shows the left key).
EMPTY_SIDE_KEYS = {
    "int64, uint64": (np.array([1, 5]), np.array([5, 7], dtype="uint64")),
    "uint64, int64": (np.array([5, 7], dtype="uint64"), np.array([1, 5])),
    "int8, uint32": (np.array([1, 5], dtype="int8"), np.array([5, 7], dtype="uint32")),
    "float32, int16": (np.array([1.5, 5.0], dtype="float32"), np.array([5, 7], dtype="int16")),
    "bool, int64": (np.array([True, False]), np.array([1, 0])),
    "float64, bool": (np.array([1.0, np.nan]), np.array([True, False])),
    "Int64, uint64": (pd.array([1, None], dtype="Int64"), np.array([1, 2], dtype="uint64")),
    "Float64, float64": (pd.array([1.5, None], dtype="Float64"), np.array([1.5, 2.0])),
    "category, int64": (CAT(["b", None, "a"]), np.array([1, 2])),
    "category, other categories": (CAT(["b", None, "a"]), CAT(["a", "c"])),
    "timedelta, datetime": (pd.to_timedelta([2, None, 1], unit="s"), pd.to_datetime(["2020-01-01", None])),
    "string, object": (pd.array(["a", None], dtype="string"), np.array(["a", "b"], dtype=object)),
    "boolean, int64": (pd.array([True, None], dtype="boolean"), np.array([1, 0])),
    "datetime, float64": (pd.to_datetime(["2020-01-01", None]), np.array([1.0, 2.0])),
}


@pytest.mark.parametrize("algo", ["arrow", "zuna"])
@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize("empty", ["left", "right"])
@pytest.mark.parametrize("case", EMPTY_SIDE_KEYS)
@pytest.mark.parametrize("named", [False, True], ids=["on", "left_on"])
def test_keys_against_a_side_without_rows(ext, case, empty, how, algo, named):
    left, right = frames(*EMPTY_SIDE_KEYS[case])
    left, right = (left.iloc[:0], right) if empty == "left" else (left, right.iloc[:0])
    keys = dict(on=["k"])
    if named:
        right = right.rename(columns={"k": "q"})
        keys = dict(left_on=["k"], right_on=["q"])
    got = merge(ext, left, right, how, **keys, flags=f"-Bzuna,join.algo={algo}")
    pdt.assert_frame_equal(got, expected_merge(left, right, how, **keys))


# A merged key of numbers or booleans of two dtypes: the left key's dtype where every row has a
# left row, the right key's (a right merge) where none has, else their common type.
MERGED_KEY_DTYPES = ["int32", "int64", "uint8", "int16", "float32", "float64", "bool", "boolean", "Float32"]
KEY_VALUES = {"every row has a left row": ([1, 2, 3], [2, 1]), "some have": ([1, 2], [2, 5]),
              "none has": ([1], [2, 2])}


def key_array(dtype, values):
    return pd.array([bool(v % 2) if dtype in ("bool", "boolean") else v for v in values], dtype=dtype)


@pytest.mark.parametrize("how", ["right", "outer"])
@pytest.mark.parametrize("rows", KEY_VALUES)
@pytest.mark.parametrize("left_dtype, right_dtype", [(a, b) for a in MERGED_KEY_DTYPES for b in MERGED_KEY_DTYPES
                                                     if a != b])
def test_merged_key_dtype(ext, left_dtype, right_dtype, rows, how):
    left_values, right_values = KEY_VALUES[rows]
    left, right = frames(key_array(left_dtype, left_values), key_array(right_dtype, right_values))
    pdt.assert_frame_equal(merge(ext, left, right, how, on=["k"]), expected_merge(left, right, how, on=["k"]))


# A merged key of timestamps of two units or zones: the left key's dtype where every row has a
# left row, the right key's where none has, else the finer unit of their one zone, or the left
# key's dtype where the zones differ. Two columns shown for two names keep their own dtypes.
TIME_DTYPES = ["datetime64[ns, UTC]", "datetime64[ns, Europe/Berlin]", "datetime64[us, UTC]", "datetime64[ns]",
               "datetime64[us]"]
TIME_KEY_VALUES = {**KEY_VALUES, "missing keys": ([1, None], [None, 3])}


def time_keys(dtype, days):
    values = pd.to_datetime([None if d is None else f"2020-01-0{d}" for d in days]).as_unit("ns")
    values = values.tz_localize("UTC") if "UTC" in dtype or "Berlin" in dtype else values
    return pd.Series(values).astype(dtype)


@pytest.mark.parametrize("named", [False, True], ids=["on", "left_on"])
@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize("rows", TIME_KEY_VALUES)
@pytest.mark.parametrize("left_dtype, right_dtype", [(a, b) for a in TIME_DTYPES for b in TIME_DTYPES
                                                     if a != b and ("," in a) == ("," in b)])  # (both zoned or naive)
def test_merged_time_key_dtype(ext, left_dtype, right_dtype, rows, how, named):
    left_values, right_values = TIME_KEY_VALUES[rows]
    left, right = frames(time_keys(left_dtype, left_values), time_keys(right_dtype, right_values))
    keys = dict(on=["k"])
    if named:
        right = right.rename(columns={"k": "q"})
        keys = dict(left_on=["k"], right_on=["q"])
    pdt.assert_frame_equal(merge(ext, left, right, how, **keys), expected_merge(left, right, how, **keys))


@pytest.mark.parametrize("empty", ["left", "right"])
def test_outer_merge_of_naive_and_zoned_times_beside_no_rows(ext, empty):
    # pandas joins the keys as indexes, which it refuses for naive against zoned times
    left, right = frames(time_keys("datetime64[ns]", [1, 2]), time_keys("datetime64[ns, UTC]", [1]))
    left, right = (left.iloc[:0], right) if empty == "left" else (left, right.iloc[:0])
    with pytest.raises(TypeError, match="^Cannot join tz-naive with tz-aware DatetimeIndex$"):
        expected_merge(left, right, "outer", on=["k"])
    with pytest.raises(TypeError, match="^Cannot join tz-naive with tz-aware DatetimeIndex$"):
        merge(ext, left, right, "outer", on=["k"])


@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize("bytes_left", [False, True])
@pytest.mark.parametrize("other", [np.array([True, False]), np.array([1, 2]), np.array([0.5, np.nan])],
                         ids=["booleans", "integers", "floats"])
def test_bytes_against_numbers(ext, how, bytes_left, other):
    # pandas matches bytes with booleans (nothing meets) but sorts no outer merge of them, and
    # refuses bytes against numbers
    left, right = frames(np.array([b"ab", None, b"c"], dtype=object), other)
    if not bytes_left:
        left, right = right.rename(columns={"y": "x"}), left.rename(columns={"x": "y"})
    try:
        expected = expected_merge(left, right, how, on=["k"])
    except (TypeError, ValueError) as error:
        with pytest.raises(type(error)) as got:
            merged(ext, left, right, how, "auto")
        assert str(got.value) == str(error)
        return
    pdt.assert_frame_equal(merged(ext, left, right, how, "auto"), expected)


@pytest.mark.parametrize("how", HOWS)
def test_int64_against_uint64(ext, how):
    # pandas' right and outer merges of these fail to cast the key back ("Cannot cast array data
    # from dtype('uint64') to dtype('int64')"); the mirror image's float64 key is given.
    right, left = frames(*KEY_PAIRS["uint64 against int64"])
    got = merged(ext, left.rename(columns={"y": "x"}), right.rename(columns={"x": "y"}), how, "auto")
    try:
        expected = expected_merge(left.rename(columns={"y": "x"}), right.rename(columns={"x": "y"}), how, on=["k"])
    except TypeError:
        assert how in ("right", "outer")
        assert got["k"].dtype == np.float64
        mirrored = expected_merge(right, left, {"right": "left", "outer": "outer"}[how], on=["k"])
        assert sorted(got["k"].tolist()) == sorted(mirrored["k"].astype(float).tolist())
        return
    pdt.assert_frame_equal(got, expected)


@pytest.mark.parametrize("algo", ["arrow", "zuna"])
@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize("bool_left", [False, True])
@pytest.mark.parametrize("integers", [[1, 0, 3], [1, 3], [5]])
def test_integers_against_booleans(ext, how, bool_left, integers, algo):
    # pandas matches True with 1 and False with 0, in an object key column holding the left value
    # where the row has a left row, else the right one.
    left, right = frames(np.array(integers, dtype="int64"), [True, False, True])
    if bool_left:
        left, right = right.rename(columns={"y": "x"}), left.rename(columns={"x": "y"})
    got = merged(ext, left, right, how, algo)
    expected = expected_merge(left, right, how, on=["k"])
    pdt.assert_frame_equal(got, expected)
    assert value_kinds(got) == value_kinds(expected)


@pytest.mark.parametrize("keys", [dict(on=["q"]), dict(left_on=["k"], right_on=["q"]),
                                  dict(left_index=True, right_on=["q"])])
def test_a_missing_key_is_a_key_error(ext, keys):
    with pytest.raises(KeyError) as expected:
        expected_merge(LEFT, RIGHT, "inner", **keys)
    with pytest.raises(KeyError) as got:
        merge(ext, LEFT, RIGHT, "inner", **keys)
    # The text of pandas' traceback line: the label as its repr.
    assert got.value.args[0] in (expected.value.args[0], repr(expected.value.args[0]))


# Inner merges with as many rows as the left side because some keys match several times and
# others none: pandas orders their rows by its key numbering (first appearance, a missing key
# last except for times and categoricals), not by left row.
INNER_SHAPES = {
    "integers": ([1, 2, 1], [2, 2, 2]),
    "texts": (np.array(["a", "b", "a", "c"], dtype=object), np.array(["b", "x", "b", "c", "b"], dtype=object)),
    "missing texts": (np.array(["b", None, "a", None, "b"], dtype=object), np.array(["b", "b", "a"], dtype=object)),
    "floats with NaN": ([np.nan, 2.0, 1.0, 2.0, 3.0], [2.0, np.nan, 2.0, 7.0]),
    "missing times": (pd.to_datetime(["2020-01-02", None, "2020-01-01", None, "2020-01-02"]),
                      pd.to_datetime(["2020-01-02", "2020-01-02", "2020-01-01"])),
    "categorical": (CAT(["b", None, "a", None, "b"], categories=["a", "b"]), CAT(["b", "b", "a"], categories=["a", "b"])),
    "booleans against floats": (np.array([True, False, True]), np.array([0.0, 0.0, 0.0])),
    "categorical against texts": (CAT(["a", "b", "a"]), np.array(["b", "b", "b"], dtype=object)),
    # Every left row has one partner: left order.
    "one partner each": ([3, 1, 2], [1, 2, 3]),
}


@pytest.mark.parametrize("algo", ["arrow", "zuna"])
@pytest.mark.parametrize("case", INNER_SHAPES)
def test_inner_merge_row_order(ext, case, algo):
    left, right = frames(*INNER_SHAPES[case])
    expected = expected_merge(left, right, "inner", on=["k"])
    assert len(expected) == len(left)
    pdt.assert_frame_equal(merged(ext, left, right, "inner", algo), expected)


def test_inner_merge_row_order_on_two_keys(ext):
    # On two keys a missing value is numbered like any other.
    left = pd.DataFrame({"k": [1.0, np.nan, 2.0, np.nan], "j": ["x", "y", "y", "y"], "a": range(4)})
    right = pd.DataFrame({"k": [np.nan, 1.0, np.nan], "j": ["y", "y", "y"], "b": range(3)})
    expected = expected_merge(left, right, "inner", on=["k", "j"])
    assert len(expected) == len(left)
    pdt.assert_frame_equal(merge(ext, left, right, "inner", on=["k", "j"]), expected)


def test_inner_merge_row_order_of_masked_rows(ext):
    # The order is that of the rows the masks keep.
    left = pd.DataFrame({"k": [1, 9, 2, 1, 7], "x": range(5)})
    right = pd.DataFrame({"k": [2, 5, 2, 2], "y": range(4)})
    left_mask = pd.DataFrame({"m": [True, False, True, True, False]})
    right_mask = pd.DataFrame({"m": [True, True, True, True]})
    expected = expected_merge(left[left_mask["m"]], right, "inner", on=["k"])
    assert len(expected) == 3 and list(expected["y"]) != sorted(expected["y"])
    pdt.assert_frame_equal(merge(ext, left, right, "inner", on=["k"], masks=(left_mask, right_mask)), expected)


# Keys compared with pandas on both names and every how: durations of two units (objects of
# Timedelta values: the merged key, or the left one of two shown keys); times of two zones and
# units where a right-only value is finer than the left unit; categoricals with missing values
# on two names, which an outer merge orders by category code (sort=True the same).
NAMED_KEY_PAIRS = {
    "seconds against nanoseconds": (durations("s", [1, 2, None, 3]), durations("ns", [2, None, 3, 4])),
    "nanoseconds against milliseconds": (durations("ns", [1.5, 2]), durations("ms", [2, 4.25, 1.5])),
    "durations of two units, none met": (durations("us", [1, 2]), durations("s", [3])),
    "zones and units, a finer right-only time": (
        zoned("s", "UTC", ["2020-01-01 00:00:01", None, "2020-01-01 00:00:02"]),
        zoned("ns", "Asia/Tokyo", ["2020-01-01 00:00:02", "2020-01-01 00:00:03.5", None])),
    "zones and units, whole right-only times": (
        zoned("s", "UTC", ["2020-01-01 00:00:01", "2020-01-01 00:00:02"]),
        zoned("ns", "Asia/Tokyo", ["2020-01-01 00:00:02", "2020-01-01 00:00:03"])),
    **{f"{'ordered' if ordered else 'unordered'} categories {'/'.join(of)}": (
        CAT(["a", "b", None, "c"], categories=of, ordered=ordered),
        CAT(["c", None, "b", "a"], categories=of, ordered=ordered))
       for of in (["b", "a", "c"], ["c", "b", "a"], ["a", "b", "c"]) for ordered in (False, True)},
    "categories of the left only on each side": (CAT(["c", "a", None], categories=["c", "b", "a"]),
                                                 CAT(["b", None, "a"], categories=["c", "b", "a"])),
}


@pytest.mark.parametrize("named", [False, True], ids=["on", "left_on"])
@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize("case", NAMED_KEY_PAIRS)
def test_keys_of_two_units_and_categories_on_two_names(ext, case, how, named):
    left, right = frames(*NAMED_KEY_PAIRS[case])
    keys = dict(on=["k"])
    if named:
        right = right.rename(columns={"k": "q"})
        keys = dict(left_on=["k"], right_on=["q"])
    got = merge(ext, left, right, how, **keys)
    for sort in (False, True):
        want = expected_merge(left, right, how, **keys, sort=sort)
        if how == "outer" or not sort:
            pdt.assert_frame_equal(got, want)
            assert value_kinds(got) == value_kinds(want)


# An index against a key column: pandas matches the two as it matches two columns (Python's
# values for booleans against floats, Timedelta values for durations of two units) and shows the
# key column as it coerces it.
INDEX_KEY_PAIRS = {
    "booleans against floats": (np.array([True, False, True]), np.array([1.0, np.nan, 0.0, 2.5])),
    "durations of two units": (durations("s", [1, None, 3]), durations("ns", [3, 2.5, None])),
    "int8 against int64": (np.array([1, 2, 9], dtype="int8"), np.array([2, 1, 5])),
    "integer categories against texts": (CAT([3, 1, 3], categories=[3, 1, 2]), np.array(["a", None], dtype=object)),
}


@pytest.mark.parametrize("how", HOWS)
@pytest.mark.parametrize("index_left", [True, False], ids=["left_index", "right_index"])
@pytest.mark.parametrize("case", INDEX_KEY_PAIRS)
def test_index_against_a_key_column(ext, case, index_left, how):
    left, right = frames(*INDEX_KEY_PAIRS[case])
    if index_left:
        left, keys = left.set_index("k"), dict(left_index=True, right_on=["k"])
    else:
        left, right, keys = right, left.set_index("k"), dict(left_on=["k"], right_index=True)
    expected = expected_merge(left, right, how, **keys)
    got = merge(ext, left, right, how, **keys)
    pdt.assert_frame_equal(got, expected)
    assert value_kinds(got) == value_kinds(expected)
