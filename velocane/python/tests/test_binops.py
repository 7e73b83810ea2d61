"""pandas' binary operators through `execute`: every operator in the five operand shapes,
compared with what pandas gives for the same operands."""
import operator

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from binops_helpers import NONE, Temporal, binop


@pytest.fixture(scope="module")
def context(ext):
    return ext.VelocaneContext()


def reflected(op):
    return lambda a, b: op(b, a)


ARITHMETIC = {
    "add": operator.add, "sub": operator.sub, "mul": operator.mul, "truediv": operator.truediv,
    "floordiv": operator.floordiv, "mod": operator.mod, "pow": operator.pow,
}
ARITHMETIC.update({"r" + stem: reflected(op) for stem, op in list(ARITHMETIC.items())})
COMPARISONS = {"eq": operator.eq, "ne": operator.ne, "lt": operator.lt, "le": operator.le,
               "gt": operator.gt, "ge": operator.ge}
OPERATORS = {**ARITHMETIC, **COMPARISONS}

T0 = pd.Timestamp("2020-01-02")
D0 = pd.Timedelta("1 day")
# Columns of each dtype (missing values where the dtype can hold them) and a scalar of the
# dtype's own kind.
COLUMNS = {
    "int64": ([3, -7, 0, 12], 2),
    "int32": (pd.array([3, -7, 0, 12], dtype="int32").to_numpy(), 2),
    "float64": ([1.5, np.nan, -2.25, 0.0], 1.5),
    "float32": (np.array([1.5, np.nan, -2.25, 0.0], dtype="float32"), 1.5),
    "bool": ([True, False, True, False], True),
    "datetime": (pd.to_datetime(["2020-01-01", None, "2020-01-03", "2020-01-02"]),
                 Temporal("timestamp", T0.value)),
    # No zero duration: numpy's answers for a zero duration divisor are its own.
    "timedelta": (pd.to_timedelta(["1 day", None, "-2 hours", "90min"]), Temporal("duration", D0.value)),
    "string": (["a", np.nan, "b", "cd"], "x"),
}


def pandas_scalar(value):
    if isinstance(value, Temporal):
        return T0 if value.kind == "timestamp" else D0
    return value


def outcome(fn):
    try:
        return fn(), None
    except Exception as error:  # noqa: BLE001 - the exception is what is compared
        return None, error


def check(ext, context, stem, left, right, expected_right=None):
    pyop = OPERATORS[stem]
    expected, pandas_error = outcome(lambda: pyop(left, right if expected_right is None else expected_right))
    got, error = outcome(lambda: binop(ext, context, stem, left, right))
    if pandas_error is not None:
        assert error is not None, f"pandas raised {pandas_error!r}, got\n{got}"
        return
    assert error is None, f"pandas gave\n{expected}\nbut {error!r}"
    if isinstance(expected, pd.Series):
        pdt.assert_series_equal(got, expected, check_names=False)
    else:
        pdt.assert_frame_equal(got, expected)


def cases():
    # str % x is Python's string formatting, not arithmetic.
    return [(stem, dtype) for stem in OPERATORS for dtype in COLUMNS if (stem, dtype) != ("rmod", "string")]


@pytest.mark.parametrize("stem, dtype", cases())
def test_series_with_scalar(ext, context, dtype, stem):
    values, scalar = COLUMNS[dtype]
    check(ext, context, stem, pd.Series(values), scalar, pandas_scalar(scalar))


@pytest.mark.parametrize("stem, dtype", cases())
def test_series_with_series_frame_with_scalar_series_and_frame(ext, context, dtype, stem):
    values, scalar = COLUMNS[dtype]
    s = pd.Series(values, name="x")
    other = pd.Series(list(reversed(list(values))), name="x").astype(s.dtype)
    df = pd.DataFrame({"x": s, "y": other})
    df2 = pd.DataFrame({"x": other, "y": s})
    check(ext, context, stem, s, other)
    check(ext, context, stem, df, scalar, pandas_scalar(scalar))
    check(ext, context, stem, df, df2)
    expected, pandas_error = outcome(lambda: getattr(df, stem)(other, axis=0))
    got, error = outcome(lambda: binop(ext, context, stem, df, other))
    assert (error is None) == (pandas_error is None), (error, pandas_error)
    if error is None:
        pdt.assert_frame_equal(got, expected)


TEXTS = pd.Series(["a%s", None, "b"], dtype=object)


@pytest.mark.parametrize("left, stem, right", [
    (pd.Series(["a%s", None, "b%d"], dtype=object), "mod", 5),   # Python's formatting answers
    (TEXTS, "mod", "x"),                    # the first row answers, the third refuses
    (pd.Series([None, "a"], dtype=object), "sub", NONE),
    (TEXTS, "rpow", 1),                     # numpy's 1 ** x: every row left missing
    (TEXTS, "mul", 2.5),
    (pd.Series([None, None], dtype=object), "truediv", 2),
    (pd.Series([1, 2]), "add", pd.Series(["a", None], dtype=object)),
    (TEXTS, "floordiv", pd.Series([None, "x", "y"], dtype=object)),
    (TEXTS, "xor", True),
    (TEXTS, "and", pd.Series([1, 2, None])),
    (pd.Series([None, "a"], dtype=object), "or", NONE),
])
def test_object_texts_meet_python_operators(ext, context, left, stem, right):
    # pandas runs Python's operator on each pair of present objects: its answer, or the first
    # refusal in Python's words.
    pyop = {**OPERATORS, "and": operator.and_, "or": operator.or_, "xor": operator.xor}[stem]
    expected, pandas_error = outcome(lambda: pyop(left, None if right is NONE else right))
    got, error = outcome(lambda: binop(ext, context, stem, left, right))
    if pandas_error is not None:
        assert (type(error), str(error)) == (type(pandas_error), str(pandas_error))
    else:
        assert error is None, error
        pdt.assert_series_equal(got, expected, check_names=False)


def test_weak_python_scalars(ext, context):
    cases = [
        (pd.Series([1, 2, 3], dtype="int32"), "add", 1),
        (pd.Series([1, 2, 3], dtype="uint8"), "sub", 2),  # wraps to 255 as numpy does
        (pd.Series([1.5, 2.0], dtype="float32"), "mul", 1.5),
        (pd.Series([1.5, 2.0], dtype="float32"), "add", 1),
        (pd.Series([1, 2], dtype="int16"), "mul", 1.5),
        (pd.Series([True, False]), "add", 1),
        (pd.Series([1, 2, 3], dtype="int8"), "eq", 1000),  # comparisons take any integer
        (pd.Series([1, 2, 3], dtype="int8"), "add", True),
    ]
    for left, stem, right in cases:
        check(ext, context, stem, left, right)
    for left, stem, right in [(pd.Series([1, 2], dtype="int8"), "add", 1000),
                              (pd.Series([1, 2], dtype="uint8"), "add", -1),
                              (pd.Series([1, 2], dtype="int32"), "rsub", 2**40),
                              (pd.Series([1, 2], dtype="int8"), "or", 1000)]:
        with pytest.raises(OverflowError, match=f"^Python integer {right} out of bounds for {left.dtype}$"):
            binop(ext, context, stem, left, right)


@pytest.mark.parametrize("left, stem, right", [
    (pd.Series([0, 1, -1, 5]), "floordiv", 0),
    (pd.Series([0, 1, -1, 5]), "mod", 0),
    (pd.Series([0, 1, -1, 5]), "truediv", 0),
    (pd.Series([0.0, 1.5, -1.5, np.nan]), "floordiv", 0.0),
    (pd.Series([0.0, 1.5, -1.5, np.nan]), "mod", 0.0),
    (pd.Series([True, False]), "truediv", 0),
    (pd.Series([True, False]), "floordiv", 0),
    (pd.Series([2**60 + 1, -7]), "mod", 3),
    (pd.Series([1.0, -1.0]), "floordiv", 0.1),
    (pd.Series([-128, 7], dtype="int8"), "floordiv", -1),
    (pd.Series([2**63 + 5, 7], dtype="uint64"), "floordiv", pd.Series([-2, 3], dtype="int64")),
    (pd.Series([0, 1, -1]), "floordiv", pd.Series([0, 0, 0])),
    (pd.Series([5, 1]), "rfloordiv", pd.Series([0, 3])),
])
def test_division_by_zero_and_floor_division(ext, context, left, stem, right):
    check(ext, context, stem, left, right)


@pytest.mark.parametrize("left, stem, right", [
    (pd.Series([1.0, np.nan, 3.0]), "eq", np.nan),
    (pd.Series([1.0, np.nan, 3.0]), "ne", np.nan),
    (pd.Series(["a", None, "b"]), "eq", np.nan),
    (pd.Series([1.0, np.nan, 3.0]), "gt", 1.0),
    (pd.Series([1.0, np.nan, 3.0]), "ne", 1.0),
    (pd.Series(["a", None, "b"]), "eq", 1),
    (pd.Series(["a", None, "b"]), "ne", 1),
    (pd.Series(["a", None, "b"]), "le", "a"),
    (pd.Series(pd.to_datetime(["2020-01-01", None, "2020-01-03"])), "lt", "2020-01-02"),
    (pd.Series(pd.to_datetime(["2020-01-01", None, "2020-01-03"])), "ge", "2020-01-02 00:00:00"),
    (pd.Series(pd.to_timedelta(["2 days", None, "1 hour"])), "gt", "1 day"),
    (pd.Series(["2020-01-01", "2020-01-03"]), "eq", pd.Series(pd.to_datetime(["2020-01-01", "2020-01-02"]))),
    (pd.Series(["2020-01-01", "2020-01-03"]), "lt", pd.Series(pd.to_datetime(["2020-01-01", "2020-01-02"]))),
    (pd.Series(pd.to_datetime(["2020-01-01", "2020-01-02"])), "lt", pd.Series(["2020-01-01", "2020-01-03"])),
    (pd.Series([1.0, np.nan, 3.0]), "eq", pd.Series([1.0, np.nan, 4.0])),
    (pd.Series([1.0, np.nan, 3.0]), "ne", pd.Series([1.0, np.nan, 4.0])),
])
def test_comparisons_with_missing_values_and_texts(ext, context, left, stem, right):
    check(ext, context, stem, left, right)


def test_comparisons_of_datetimes_with_texts_pandas_cannot_read(ext, context):
    dates = pd.Series(pd.to_datetime(["2020-01-01", None]))
    # An empty text is a missing timestamp: every row compares false (true under ne).
    assert binop(ext, context, "lt", dates, "").tolist() == [False, False]
    assert binop(ext, context, "ne", dates, "").tolist() == [True, True]
    with pytest.raises(TypeError, match=r"^Invalid comparison between dtype=datetime64\[ns\] and str$"):
        binop(ext, context, "lt", dates, "not a date")
    with pytest.raises(TypeError, match=r"^Invalid comparison between dtype=timedelta64\[ns\] and str$"):
        binop(ext, context, "gt", pd.Series(pd.to_timedelta(["1 day"])), "soon")


def _s(values, index, name="v", index_name=None):
    return pd.Series(values, index=pd.Index(index, name=index_name), name=name)


@pytest.mark.parametrize("left, right", [
    (_s([1, 2, 3], [0, 1, 2]), _s([10, 20, 30], [1, 2, 3])),
    (_s([1, 2], [0, 1]), _s([10, 20], [5, 6])),
    (_s([1, 2, 3], [2, 0, 1]), _s([10, 20, 30], [1, 2, 3], name="w")),
    (_s([1, 2], [0, 1], index_name="a"), _s([10, 20], [0, 1], index_name="b")),
    (_s([1, 2], [0, 1], index_name="a"), _s([10, 20], [1, 2], index_name="b")),
    (_s([1, 2], ["x", "y"], index_name="k"), _s([10, 20], ["y", "z"], index_name="k")),
])
def test_series_align_on_their_indexes(ext, context, left, right):
    got = binop(ext, context, "add", left, right)
    expected = left + right
    pdt.assert_series_equal(got, expected)


TWO_LEVELS = pd.MultiIndex.from_tuples([("a", "x"), ("b", "y")], names=["outer", "inner"])


@pytest.mark.parametrize("left, right", [
    (pd.DataFrame({"a": [1, 2], "b": [3, 4]}), pd.DataFrame({"b": [10, 20], "a": [30, 40]})),
    (pd.DataFrame({"a": [1, 2], "b": [3, 4]}), pd.DataFrame({"b": [10, 20], "c": [30, 40]})),
    (pd.DataFrame({"a": [1, 2], "b": [3, 4]}, index=[0, 1]),
     pd.DataFrame({"a": [10, 20], "b": [30, 40]}, index=[1, 2])),
    (pd.DataFrame([[1, 2, 3]], columns=["x", "x", "y"]), pd.DataFrame([[10, 20, 30]], columns=["y", "x", "x"])),
    (pd.DataFrame([[1, 2]], columns=["x", "x"]), pd.DataFrame([[10, 20]], columns=["x", "x"])),
    (pd.DataFrame([[1, 2]], columns=TWO_LEVELS), pd.DataFrame([[10, 20]], columns=TWO_LEVELS[::-1])),
    (pd.DataFrame({"a": [1.5, 2.5], "b": [3, 4]}).rename_axis(columns="k"),
     pd.DataFrame({"b": [10, 20], "c": [30, 40]}).rename_axis(columns="m")),
])
def test_frames_align_rows_and_pair_columns_by_label(ext, context, left, right):
    pdt.assert_frame_equal(binop(ext, context, "sub", left, right), left - right)


@pytest.mark.parametrize("stem", ["add", "sub", "mul", "truediv", "floordiv", "mod", "pow"])
@pytest.mark.parametrize("left, right", [
    (_s([True, False, True], [0, 1, 2]), _s([True, True, False], [1, 2, 3])),
    (_s([False, True], [0, 1]), _s([True, True], [1, 2])),
    (_s([True], [0]), _s([False], [1])),
])
def test_booleans_left_missing_by_the_alignment_follow_python(ext, context, stem, left, right):
    # pandas holds them as objects: True + True is 2, x ** 0 and 1 ** x are 1.0 beside NaN, and
    # a zero divisor raises Python's ZeroDivisionError.
    op = getattr(operator, stem)
    try:
        expected = op(left, right)
    except ZeroDivisionError as error:
        with pytest.raises(ZeroDivisionError, match=f"^{error}$"):
            binop(ext, context, stem, left, right)
        return
    pdt.assert_series_equal(binop(ext, context, stem, left, right), expected)


def test_comparisons_need_identical_labels(ext, context):
    df = pd.DataFrame({"a": [1, 2], "b": [3, 4]})
    for other in (df[["b", "a"]], df.set_axis([5, 6])):
        with pytest.raises(ValueError, match=r"^Can only compare identically-labeled \(both index and columns\) "
                                             r"DataFrame objects$"):
            binop(ext, context, "eq", df, other)
    s = pd.Series([1, 2])
    with pytest.raises(ValueError, match="^Can only compare identically-labeled Series objects$"):
        binop(ext, context, "eq", s, s.set_axis([1, 2]))


def test_a_frame_and_a_series_of_another_length(ext, context):
    with pytest.raises(ValueError, match="^Unable to coerce to Series, length must be 2: given 3$"):
        binop(ext, context, "add", pd.DataFrame({"a": [1, 2]}), pd.Series([1, 2, 3]))


@pytest.mark.parametrize("left, stem, right", [
    (pd.Series([True, None, False, None], dtype=object), "or", pd.Series([True, True, None, False], dtype=object)),
    (pd.Series([True, None, False]), "and", pd.Series([True, True, False])),
    (pd.Series([True, False, True]), "xor", True),
    (pd.Series([True, False, True]), "or", 2),
    (pd.Series([12, 10, 7]), "and", pd.Series([10, 6, 1])),
    (pd.Series([12, 10, 7], dtype="int8"), "and", pd.Series([10, 6, 1], dtype="int8")),
    (pd.Series([12, 10, 7], dtype="int32"), "xor", True),
    (pd.Series([12, 10, 7]), "or", 1),
    (pd.Series([], dtype="uint8"), "xor", pd.Series([], dtype="uint8")),
])
def test_logical_operators(ext, context, left, stem, right):
    pyop = {"and": operator.and_, "or": operator.or_, "xor": operator.xor}[stem]
    pdt.assert_series_equal(binop(ext, context, stem, left, right), pyop(left, right).astype(
        "bool" if pyop(left, right).dtype == object else pyop(left, right).dtype), check_names=False)


def test_an_all_null_left_operand(ext, context):
    missing = pd.Series([None, None], dtype=object)
    assert binop(ext, context, "and", missing, pd.Series([3, 1])).tolist() == [False, False]
    assert binop(ext, context, "or", missing, pd.Series([True, False])).tolist() == [False, False]
    # (a missing object meets nothing, so floats are no refusal either)
    assert binop(ext, context, "and", missing, pd.Series([1.5, 2.5])).tolist() == (missing & pd.Series([1.5, 2.5])).tolist()


def test_logical_operators_refuse_floats(ext, context):
    # pandas' words, for a column and for a scalar
    with pytest.raises(TypeError, match=r"^unsupported operand type\(s\) for \^: 'float' and 'bool'$"):
        binop(ext, context, "xor", pd.Series([1.5, 2.5]), pd.Series([True, False]))
    with pytest.raises(TypeError, match=r"^Cannot perform 'and_' with a dtyped \[float32\] array and scalar of type \[bool\]$"):
        binop(ext, context, "and", pd.Series([1.5], dtype="float32"), True)
