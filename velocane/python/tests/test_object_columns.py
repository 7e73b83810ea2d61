"""Object columns of values of one kind (numbers, booleans, times, or missing values only) keep
pandas' object dtype through `execute`: the export gives objects, and operations answer as
pandas answers on objects. The cases are the differential matrix's own."""
import numpy as np
import pandas as pd
import pytest

from differential import (matrix, test_casts, test_elementwise, test_files, test_groupby, test_merge, test_reductions,
                          test_rows, test_strings, test_windows)

pytestmark = pytest.mark.filterwarnings("ignore:Mismatched null-like values")

COLUMNS = {
    "ints": pd.Series([3, None, 1], dtype=object, name="v"),
    "floats": pd.Series([1.5, float("nan"), -2.0], dtype=object, name="v"),
    "booleans": pd.Series([True, False, None], dtype=object, name="v"),
    "times": pd.Series([pd.Timestamp("2020-01-02"), None, pd.Timestamp("2019-12-31")], dtype=object, name="v"),
    "nones": pd.Series([None, None], dtype=object, name="v"),
    "whole": pd.Series([3, 1, 3], dtype=object, name="v"),
    "whole booleans": pd.Series([True, False, False], dtype=object, name="v"),
    "whole times": pd.Series([pd.Timestamp("2020-01-02"), pd.Timestamp("2019-12-31")], dtype=object, name="v"),
    "large ints": pd.Series([2**62, 2**63 - 1, None, -3], dtype=object, name="v"),
    # group sums past uint64, which pandas adds as Python's integers
    "huge ints": pd.Series([2**63 - 1] * 6, dtype=object, name="v"),
}
# Python's integers past 64 bits: bitwise operators of two columns wrap; a column sum past uint64
# and a group product of more than 38 digits are refused.
DIFFERENT = {("large ints", "xor.vector.vector"), ("huge ints", "agg(sum, axis=0)"),
             ("huge ints", "groupby(k, dropna=True).prod()")}

NAMES = ["import and export", "filter(alternate)", "concat(twice)", "sort_values(ascending=True, na_position=last)",
         "shift(1)", "unique()", "to_numpy()", "diff(1)", "groupby(k, dropna=True).sum()",
         "groupby(k, dropna=True).prod()", "groupby(k, dropna=True).min()", "groupby(k, dropna=True).mean()",
         "groupby(k).transform(min)", "agg(sum, axis=0)", "quantile([0.25, 0.75], linear)",
         "series quantile(0.3, linear)",
         "agg(mean, axis=0)", "agg(min, axis=0)", "astype(float64)", "sub.vector.scalar(2)", "eq.vector.scalar(2)", "add.table.vector", "sub.table.table",
         "truediv.table.table", "and.vector.vector", "xor.vector.vector", "or.vector.scalar(True)",
         "mul.vector.scalar(2)", "floordiv.vector.scalar(0)", "pow.vector.scalar(2)", "rsub.vector.scalar(2)", "abs", "negate", "invert"]
MODULES = (test_casts, test_elementwise, test_files, test_groupby, test_merge, test_reductions, test_rows, test_strings,
           test_windows)
CASES = {case.name: case for module in MODULES for case in module.CASES}


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("column", COLUMNS)
def test_object_column_of_one_kind(ext, name, column):
    case = CASES[name]
    if "times" in column and (name == "sub.vector.scalar(2)" or ".table." in name):
        pytest.skip("objects of times meet operators as Python's Timestamps, which is not built")
    if "sub." in name and column == "booleans":
        pytest.skip("pandas refuses it")
    found, _ = matrix.run_case(ext, case, COLUMNS[column])
    if (column, name) in DIFFERENT:
        assert found is not None, "agrees with pandas now: remove it from DIFFERENT"
        pytest.xfail(found[:200])
    assert found is None, found


# Missing values of several kinds, and None among floats, stay as pandas held them: the export
# gives them back, and pandas' own reductions and differences answer (or fail on None - 1).
KEPT_MISSING = {
    "none and nan among floats": pd.Series([1.5, None, float("nan"), 2.0], dtype=object, name="v"),
    "none among floats": pd.Series([1.5, None], dtype=object, name="v"),
    "none and nan among ints": pd.Series([1, None, float("nan")], dtype=object, name="v"),
    "none and nat among times": pd.Series([pd.Timestamp("2020-01-02"), None, pd.NaT], dtype=object, name="v"),
    "bytes": pd.Series([b"ab", None, b"c"], name="v"),
}


@pytest.mark.parametrize("name", ["import and export", "diff(1)", "agg(sum, axis=0)", "agg(min, axis=0)",
                                  "agg(count, axis=1)"])
@pytest.mark.parametrize("column", KEPT_MISSING)
def test_missing_values_of_several_kinds(ext, name, column):
    found, _ = matrix.run_case(ext, CASES[name], KEPT_MISSING[column])
    assert found is None, found


# Values of several kinds in groups: pandas' own group-by answers them (Python's arithmetic and
# comparisons decide), or its exception (a text beside numbers, quantiles of objects).
MIXED = {**KEPT_MISSING,
         "numbers and texts": pd.Series([1, "a", None, 2.5, "b", 3], dtype=object, name="v"),
         "numbers and booleans": pd.Series([1, True, 2.5, None, False, 2**70], dtype=object, name="v")}
GROUPED = [f"groupby(k, dropna=True).{name}()" for name in
           ["sum", "prod", "min", "max", "mean", "median", "std", "nunique", "first", "last", "count", "quantile"]]


@pytest.mark.parametrize("name", GROUPED + ["groupby(k).transform(min)", "groupby(k).transform(sum)",
                                            "groupby(k).transform(count)"])
@pytest.mark.parametrize("column", MIXED)
def test_groups_of_several_kinds(ext, name, column):
    found, _ = matrix.run_case(ext, CASES[name], MIXED[column])
    assert found is None, found


# Object keys against keys of other kinds: pandas matches them as Python objects, or refuses them
# by the kind it infers (None and NA infer as texts, NaN and NaT do not); two keys held as
# objects match whatever they hold.
OBJECT_KEYS = {"nones": [None, None], "nans": [float("nan")] * 2, "nats": [pd.NaT] * 2, "nas": [pd.NA] * 2,
               "numbers and texts": [None, 1, "a"], "numbers and booleans": [True, 2, 2.5]}
BESIDE_TEXTS = {"floats": [1.5, 2.5], "ints": [1, 2, 3], "booleans": [True, False], "numbers and texts": [None, 1, "a"]}
KEY_PAIRS = [(f"merge(how={how}) with {kind} keys", keys) for keys in OBJECT_KEYS for how, kind in
             [("inner", "int64"), ("outer", "int64"), ("inner", "float64"), ("inner", "Int64"), ("inner", "bool"),
              ("inner", "datetime_us"), ("inner", "str")]] + [
    (f"merge(how={how}) with str keys", keys) for keys in BESIDE_TEXTS for how in ["inner", "outer"]]


@pytest.mark.parametrize("name, keys", KEY_PAIRS)
def test_object_keys_beside_other_kinds(ext, name, keys):
    values = OBJECT_KEYS.get(keys, BESIDE_TEXTS.get(keys))
    found, _ = matrix.run_case(ext, CASES[name], pd.Series(values, dtype=object, name="v"))
    assert found is None, found


@pytest.mark.parametrize("name", ["min()", "max()"])
def test_python_integers_past_int64_reduce_to_python_ints(ext, name):
    found, _ = matrix.run_case(ext, CASES[name], pd.Series([None, 2**63, 2**63 + 5], dtype=object, name="v"))
    assert found is None, found


@pytest.mark.parametrize("name", ["split(' ', n=-1, expand=False, regex=False)", "str.upper()", "str.len()"])
@pytest.mark.parametrize("values", [["a b", 1, 2.5], ["a b", 1, None]])
def test_string_methods_of_several_kinds(ext, name, values):
    # a value that is no text gives NaN, a missing one stays the object it was
    found, _ = matrix.run_case(ext, CASES[name], pd.Series(values, dtype=object, name="v"))
    assert found is None, found


def held_types(frame):
    """The Python type of every value of the frame's object columns and index, beside its dtypes."""
    frame = frame.reset_index()
    return {c: (str(frame[c].dtype), [type(v).__name__ for v in frame[c]]) for c in frame.columns}


# Numbers and booleans held as objects as group keys: a frame's key column keeps Python's values
# (integers apart, not float64), an index infers its dtype as pandas' Index does.
GROUP_KEYS = {"ints and None": [1, None, 1, 2], "ints": [1, 2, 1, 2], "ints and NaN": [1, float("nan"), 1, 2],
              "booleans and None": [True, None, True, False], "ints apart in float64": [2**53, 2**53 + 1, 2**53, 1]}


@pytest.mark.parametrize("as_index", [True, False])
@pytest.mark.parametrize("name", ["sum", "mean", "size"])
@pytest.mark.parametrize("keys", GROUP_KEYS)
def test_object_group_keys_as_pandas_labels_them(ext, keys, name, as_index):
    from test_groupby import agg
    frame = pd.DataFrame({"k": pd.Series(GROUP_KEYS[keys], dtype=object), "w": [1, 2, 3, 4]})
    got = agg(ext, frame, ["k"], (name,), as_index=as_index)
    expected = getattr(frame.groupby("k", as_index=as_index), name)()
    if name == "size" and as_index:
        got, expected = got.iloc[:, 0].rename(None), expected
    assert held_types(got) == held_types(expected)
    if isinstance(expected, pd.Series):
        pd.testing.assert_series_equal(got, expected)
    else:
        pd.testing.assert_frame_equal(got, expected)


def test_pandas_answers_go_to_their_groups_beside_a_missing_object_key(ext):
    """pandas orders Python's numbers beside None in an order of its own where it keeps a missing
    group (NaN stays where NumPy's sort of objects leaves it); pandas' answers of the values, in
    the engine's groups, follow the groups into that order."""
    from test_groupby import agg, check
    frame = pd.DataFrame({"k": pd.Series([3, 1, None, 2], dtype=object), "w": pd.Series([10, 20, 30, 40], dtype=object)})
    check(agg(ext, frame, ["k"], ("sum",), dropna=False), frame.groupby("k", dropna=False).sum())


def deep_types(value):
    """A value's Python type, a list's elements' too, a missing float by its NaN."""
    if isinstance(value, list):
        return [deep_types(v) for v in value]
    return "NaN" if isinstance(value, float) and value != value else type(value).__name__


@pytest.mark.parametrize("values", [[[1, 2], [3]], [["a", None], [], None], [[1.5, float("nan")], [2.0]],
                                    [[pd.Timestamp("2020-01-01")], []], [[[1], [2, 3]]],
                                    [float("nan"), ["a"]]])
def test_lists_come_back_as_lists(ext, values):
    """pandas holds an object column of lists as Python lists (of Python values), where pyarrow
    gives NumPy arrays."""
    frame = pd.DataFrame({"v": pd.Series(values, dtype=object)})
    got = matrix.ours(ext, CASES["import and export"], frame)
    assert [deep_types(v) for v in got["v"]] == [deep_types(v) for v in frame["v"]]
    assert repr(got["v"].tolist()) == repr(frame["v"].tolist())


@pytest.mark.parametrize("values", [[np.int64(-3), None], [np.float32(1.5), np.float32(-0.0)], [np.bool_(True), None],
                                    [np.uint64(2**63), None, np.uint64(5)], [np.int8(-128), float("nan")]])
@pytest.mark.parametrize("name", ["import and export", "filter(alternate)", "concat(twice)", "shift(1)",
                                  "sort_values(ascending=True, na_position=last)", "take(-1, 0)", "unique()"])
def test_numpy_scalars_come_back_as_numpy_scalars(ext, values, name):
    """pandas holds an object column of NumPy scalars of one type as they are: operations that
    hand the objects back give NumPy's scalars of that type."""
    column = pd.Series(values, dtype=object, name="v")
    case = CASES[name]
    got, want = matrix.ours(ext, case, column), case.pandas(case.input(column))
    got, want = (x["v"] if hasattr(x, "columns") else x for x in (got, want))
    assert [deep_types(v) for v in got] == [deep_types(v) for v in want]


@pytest.mark.parametrize("values", [[True, 3, 2.5], [1, "a", None]])
def test_categories_of_several_kinds_are_refused_by_name(ext, values):
    """pandas makes a categorical of them; ours holds categories of one kind only."""
    outcome = matrix.outcome(lambda: matrix.ours(ext, CASES["astype(category)"], pd.Series(values, dtype=object, name="v")))
    assert type(outcome.error).__name__ == "NotImplementedError"
    assert str(outcome.error).startswith("astype('category') is not supported for the object column 'v'")


@pytest.mark.parametrize("name", ["corr(min_periods=1)", "corr(min_periods=4)"])
@pytest.mark.parametrize("values", [["\x10", True], ["a", 1, 2.5, 3, 4], [True, 1.5, None, 4, 2], ["1.5", 2, 3, None, 7]])
def test_correlation_reads_mixed_values_as_floats(ext, name, values):
    # pandas reads each value by float() first: a text without a number raises even where too
    # few rows would leave the answer NaN
    found, _ = matrix.run_case(ext, CASES[name], pd.Series(values, dtype=object, name="v"))
    assert found is None, found
