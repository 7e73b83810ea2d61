"""Operand pairs where pandas' answer is easy to miss: mixed integer signedness, integers past
float precision, numpy's ones of a power, timestamp overflow, text repetition, duration
remainders and zero divisors, categorical order and comparisons pandas refuses. Each case runs
through `execute` and is compared with pandas, the exception class included."""
import operator

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from binops_helpers import NONE, Constant, Temporal, binop

S = pd.Series
PANDAS = {"add": operator.add, "sub": operator.sub, "mul": operator.mul, "truediv": operator.truediv,
          "floordiv": operator.floordiv, "mod": operator.mod, "pow": operator.pow,
          "eq": operator.eq, "ne": operator.ne, "lt": operator.lt, "le": operator.le,
          "gt": operator.gt, "ge": operator.ge}
PANDAS.update({"r" + stem: (lambda op: lambda a, b: op(b, a))(op) for stem, op in list(PANDAS.items())[:7]})


@pytest.fixture(scope="module")
def context(ext):
    return ext.VelocaneContext()


def pandas_operand(value):
    if value is NONE:
        return None
    if isinstance(value, Temporal):
        return pd.Timestamp(value.value) if value.kind == "timestamp" else pd.Timedelta(value.value)
    if isinstance(value, Constant):  # a Python integer, a NumPy float32
        return np.float32(value.value) if value.type == "f32" else value.value
    return value


def check(ext, context, left, stem, right, exact=False):
    """`left <stem> right` gives pandas' values and dtype (bit for bit where `exact`), or raises
    pandas' exception class with pandas' message."""
    try:
        expected = PANDAS[stem](left, pandas_operand(right))
    except Exception as error:  # noqa: BLE001 - the exception is what is compared
        with pytest.raises(Exception) as raised:
            binop(ext, context, stem, left, right)
        assert type(raised.value).__name__ == type(error).__name__, raised.value
        assert str(raised.value) == str(error)
        return
    if isinstance(expected, pd.DataFrame):
        pdt.assert_frame_equal(binop(ext, context, stem, left, right), expected, check_exact=exact)
    else:
        pdt.assert_series_equal(binop(ext, context, stem, left, right), expected, check_names=False,
                                check_exact=exact)


def days(n):
    return Temporal("duration", pd.Timedelta(days=n).value)


UINT64 = S([2**63 + 5, 7, 0], dtype="uint64")
SIGNED = S([-2, 3, 0])
DURATIONS = S(pd.to_timedelta(["1 day", None, "-2 hours", "90min"]))
ZERO_DURATIONS = S(pd.to_timedelta(["0s", "1s", "0s", "1h"]))
LATE = S(pd.to_datetime(["2262-04-01", None, "2020-01-01"]))


@pytest.mark.parametrize("left, stem, right", [
    # uint64 beside a signed integer: float64 arithmetic, comparisons by value.
    *[(UINT64, stem, SIGNED) for stem in ("add", "sub", "mul", "pow", "eq", "lt", "ge")],
    *[(SIGNED, stem, UINT64) for stem in ("add", "sub", "rmul", "ne", "gt")],
    (UINT64, "le", -1),
    # Integers past 2^53 meet floats as numpy rounds them.
    (S([2**53 + 1, 1]), "add", 0.5),
    (S([2**64 - 1, 1], dtype="uint64"), "sub", 0.5),
    (S([2**53 + 1, 1]), "mul", S([0.5, 1.5])),
    (S([2**53 + 1, 1]), "eq", float(2**53)),
    # A Python int outside a narrow column's range in a true division.
    (S([1, 2], dtype="int8"), "truediv", 1000),
    (S([1, 2], dtype="uint8"), "rtruediv", -1000),
    # numpy's ones of a power, also on missing values.
    (S([np.nan, 2.0]), "pow", 0),
    (S([np.nan, 2.0]), "rpow", 1),
    (S([1.0, None, 2]), "pow", S([0, 0, 2])),
    (S([1, 2, 3]), "pow", S([1.0, np.nan, 0.0])),
    (S([1, 2]), "pow", -1),
    (S([1, 2]), "pow", S([1, -1])),
    (S([True, False]), "pow", 2),
    (S([True, False]), "pow", 3),
    (S([True, False]), "pow", True),
    (S([True, False]), "truediv", S([True, True])),
    (S([True, False]), "floordiv", True),
    (S([], dtype="int64"), "mod", 0),
    (S([], dtype="int64"), "floordiv", 0),
    # Timestamps past int64 raise; a missing timestamp does not.
    (LATE, "add", days(100)),
    (LATE, "sub", days(-100)),
    (LATE, "add", S(pd.to_timedelta(["100 days", "1 day", None]))),
    (LATE, "add", days(1)),
    # Texts repeat.
    (S(["ab", "c"]), "mul", 2),
    (S(["ab", "c", None, "d"]), "mul", S([2, 0, 1, -1])),
    (S(["ab", "c"]), "rmul", 3),
    (S(["ab", "c"]), "mul", True),
    # Duration remainders, boolean scales and zero divisors.
    (DURATIONS, "mod", 7),
    (DURATIONS, "mod", 0),
    (DURATIONS, "mod", S([0, 1, 7, 2])),
    (DURATIONS, "mod", 7.5),
    (DURATIONS, "mul", True),
    (DURATIONS, "rmul", S([True, False, True, True])),
    (DURATIONS, "floordiv", 0),
    (DURATIONS, "floordiv", S([0, 2, 0, 1])),
    (DURATIONS, "floordiv", ZERO_DURATIONS),
    (DURATIONS.fillna(pd.Timedelta(0)), "floordiv", ZERO_DURATIONS),
    (DURATIONS, "floordiv", DURATIONS),
    (DURATIONS, "mod", ZERO_DURATIONS),
    (DURATIONS, "truediv", ZERO_DURATIONS),
    (DURATIONS, "rfloordiv", days(1)),
])
def test_arithmetic(ext, context, left, stem, right):
    check(ext, context, left, stem, right)


F32, I32, BIG = Constant("f32", "f32", 1.5), Constant("i32", "i32", 3), Constant("ui64", "ui64", 2**63)


@pytest.mark.parametrize("left, stem, right", [
    # pandas makes a NumPy scalar a Python number: weak beside any column.
    *[(S([1, 2], dtype=dtype), stem, F32) for dtype in ("int8", "uint8", "int64", "bool")
      for stem in ("add", "rsub", "truediv", "floordiv", "mod", "pow", "rpow")],
    (S([0.5, 2.0], dtype="float32"), "mul", F32),
    (S([True, False]), "add", I32),
    (S([True, False]), "mul", I32),
    # An integer past int64 meets no column but uint64.
    (S([True, False]), "add", BIG),
    (S([True, False]), "lt", BIG),
    (S([1, 2], dtype="int8"), "mul", BIG),
    (S([1, 2], dtype="int64"), "floordiv", BIG),
    (S([1, 2], dtype="int64"), "truediv", BIG),
    (S([1, 2], dtype="int64"), "lt", BIG),
    (S([1, 2], dtype="uint64"), "add", BIG),
    # float32 floor division widens only where a present dividend meets a zero divisor.
    *[(S(values, dtype="float32"), "floordiv", 0) for values in ([], [np.nan, np.nan], [1.5, np.nan])],
    (S([np.nan, 1.5], dtype="float32"), "floordiv", S([0.0, 1.0], dtype="float32")),
    (S([np.nan, 0.0], dtype="float32"), "rfloordiv", 0),
    (S([], dtype="float32"), "rfloordiv", 0),
])
def test_weak_scalars_and_widening(ext, context, left, stem, right):
    check(ext, context, left, stem, right)


# Positive floats of many magnitudes and exponents of both signs.
BASES = S(np.abs(np.random.default_rng(5).standard_normal(400)) * 10.0 ** np.tile(np.arange(-3, 3), 67)[:400])
EXPONENTS = S(np.random.default_rng(6).standard_normal(400) * 3)


@pytest.mark.parametrize("dtype", ["float32", "float64", "Float64", "int64", "Int64"])
@pytest.mark.parametrize("stem, right", [("pow", 1.5), ("pow", 2), ("pow", 0.5), ("pow", -1), ("pow", 1),
                                         ("rpow", 1.5), ("pow", "column")])
def test_float_powers_round_as_numpy(ext, context, dtype, stem, right):
    """NumPy's vector loops round a float power otherwise than the C library (by the CPU they
    dispatch to), and x ** 2, x ** 0.5, x ** -1 and x ** 1 take exact shortcuts: bit for bit."""
    left = (BASES * 10).round().astype(dtype) if dtype.lower().startswith("int") else BASES.astype(dtype)
    if right == "column":
        right = EXPONENTS.astype("float32" if dtype == "float32" else "float64")
    check(ext, context, left, stem, right, exact=True)
    if not isinstance(right, pd.Series):
        check(ext, context, left.to_frame("v"), stem, right, exact=True)


@pytest.mark.parametrize("left, stem, right", [
    (S([1, 2]), "mul", "ab"),
    (S([1, 2], dtype="uint8"), "rmul", "ab"),
    (S([True, False]), "mul", "é😀"),
    (S([True]), "rmul", ""),
    (S([1.5, None]), "mul", "ab"),
    (S([1.5], dtype="float32"), "rmul", "ab"),
    (S(["ab", "c"]), "mul", "ab"),
    (S(["ab", "c"]), "mul", S(["x", "y"])),
])
def test_only_texts_repeat(ext, context, left, stem, right):
    """Numbers times a text, and text times text, raise numpy's and Python's TypeError (numpy's
    UFuncTypeError is one)."""
    with pytest.raises(TypeError) as expected:
        PANDAS[stem](left, right)
    with pytest.raises(TypeError) as raised:
        binop(ext, context, stem, left, right)
    assert str(raised.value) == str(expected.value)


ORDERED = pd.CategoricalDtype(["c", "b", "a"], ordered=True)
BY_CATEGORY = S(["a", "b", "c", "a", None], dtype=ORDERED)
UNORDERED = S(["a", "b", None], dtype="category")
DATES = S(pd.to_datetime(["2020-01-01", None]))
ZONED = S(pd.to_datetime(["2020-01-01 05:00", None, "2020-06-01 05:00"]).tz_localize("Europe/Paris"))


@pytest.mark.parametrize("left, stem, right", [
    # Ordered categoricals compare in category order; unordered ones only for equality.
    (BY_CATEGORY, "lt", "b"),
    (BY_CATEGORY, "ge", "b"),
    (BY_CATEGORY, "eq", "b"),
    (BY_CATEGORY, "gt", S(["b", "b", "a", "c", "a"], dtype=ORDERED)),
    (BY_CATEGORY, "lt", "z"),
    (BY_CATEGORY, "lt", S(["a", "b", "c", "a", "b"], dtype=pd.CategoricalDtype(["a", "b", "c"], ordered=True))),
    (UNORDERED, "lt", "b"),
    (UNORDERED, "ge", S(["a", "a", "b"], dtype="category")),
    (UNORDERED, "eq", "b"),
    (UNORDERED, "eq", S(["a", "a", "b"], dtype=pd.CategoricalDtype(["b", "a"]))),
    (UNORDERED, "eq", S(["a", "a", "b"], dtype=pd.CategoricalDtype(["a", "b", "z"]))),
    # None is missing.
    (S([1, 2]), "eq", NONE),
    (S([1, 2]), "ne", NONE),
    (S(["a", None]), "eq", NONE),
    (S([1.5, None]), "lt", NONE),
    # Texts against timestamps: no date equals no row; a zone-aware column reads the text in
    # its zone.
    (DATES, "eq", "x"),
    (DATES, "ne", "x"),
    (DATES, "lt", "x"),
    (ZONED, "lt", "2020-01-01 05:30"),
    (ZONED, "eq", "2020-01-01 05:00"),
    (ZONED, "ge", "2020-06-01 05:00"),
    # Comparisons and operations pandas refuses.
    (S([True, False]), "lt", "x"),
    (S([True, False]), "eq", "x"),
    (S([1.5, 2.5]), "ge", "x"),
    (DATES, "lt", np.nan),
    (DATES, "eq", np.nan),
    (S(pd.to_timedelta(["1d", None])), "lt", np.nan),
    (S(pd.to_timedelta(["1d", None])), "gt", 2),
    (DATES, "mod", True),
    (DATES, "rmul", 2),
    (DATES, "truediv", 1.5),
])
def test_comparisons(ext, context, left, stem, right):
    check(ext, context, left, stem, right)
