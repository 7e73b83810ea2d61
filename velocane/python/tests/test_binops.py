"""pandas' binary operators through `execute`: every operator in the five operand shapes,
compared with what pandas gives for the same operands."""
import operator

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from binops_helpers import Temporal, binop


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
