"""Float group sums past the largest double, compared with pandas at pool capacities 1, 2, 4
and 8: an overflow or an infinity must end as pandas' row order ends it, whatever slices the
rows fall into. A slice where a group has only missing values adds nothing; one whose values
sum to 0 exactly still turns a finite overflow into NaN, and values that cancel within a slice
still overflow where pandas' running sum does."""
import numpy as np
import pandas as pd
import pytest

from test_groupby import agg, check

N = 80000
BIG = 1.7e308

# Values of group "a" placed at rows from the start (non-negative) or the end (negative); its
# other rows are missing. Group "b" holds ordinary values throughout.
SHAPES = {
    "overflow_then_missing": {0: BIG, 1: BIG},
    "overflow_then_zero": {0: BIG, 1: BIG, -1: 0.0},
    "overflow_then_negative_zero": {0: BIG, 1: BIG, -1: -0.0},
    "negative_zeros": {0: -0.0, -1: -0.0},
    "overflow_then_cancelling": {0: BIG, 1: BIG, -2: 1.0, -1: -1.0},
    "negative_overflow_then_missing": {0: -BIG, 1: -BIG},
    "zero_then_overflow": {0: 0.0, -2: BIG, -1: BIG},
    "inf_then_missing": {0: np.inf},
    "inf_then_zero": {0: np.inf, -1: 0.0},
    "minus_inf_then_missing": {0: -np.inf},
    "inf_and_minus_inf": {0: np.inf, -1: -np.inf},
    "overflow_then_inf": {0: BIG, 1: BIG, -1: np.inf},
    # Near overflow inside a later slice, where the earlier rows decide what pandas' order gives:
    # past the range and back (NaN), or kept inside it by what came before (finite).
    "overflow_cancelled_in_a_later_slice": {0: BIG, 30000: BIG, 30001: -BIG},
    "negative_overflow_cancelled_in_a_later_slice": {0: -BIG, 30000: -BIG, 30001: BIG},
    "later_overflow_kept_finite_by_earlier_rows": {0: -BIG, 30000: BIG, 30001: BIG},
}


def shaped_frame(shape, key_kind, dtype="float64", big=BIG):
    in_b = np.arange(N) % 3 == 1
    v = np.where(in_b, 1.5, np.nan)
    rows_of_a = np.flatnonzero(~in_b)
    for at, value in SHAPES[shape].items():
        v[rows_of_a[at]] = value / BIG * big if np.isfinite(value) else value
    codes = np.where(in_b, 1, 0)
    keys = {"int": np.array([7, 3])[codes],
            "float": np.array([7.5, -3.0])[codes],
            "string": np.array(["a", "b"], dtype=object)[codes]}[key_kind]
    return pd.DataFrame({"k": keys, "v": v.astype(dtype)})


@pytest.mark.filterwarnings("ignore:overflow encountered")
@pytest.mark.parametrize("shape", list(SHAPES))
@pytest.mark.parametrize("key_kind", ["int", "string", "float"])
def test_float_sums_past_overflow(ext, shape, key_kind, capacity):
    df = shaped_frame(shape, key_kind, "float64")
    expected = df.groupby("k").agg(["sum", "mean"])
    for algo in ["Auto", "Zuna"]:
        got = agg(ext, df, ["k"], (["sum", "mean"],), flags=f"-Bzuna,groupby.algo={algo}")
        try:
            check(got, expected)
        except AssertionError as e:
            raise AssertionError(f"algo={algo}") from e


@pytest.mark.filterwarnings("ignore:overflow encountered")
@pytest.mark.parametrize("shape", ["overflow_then_missing", "overflow_then_zero", "inf_and_minus_inf"])
def test_float32_sums_past_overflow(ext, shape, capacity):
    df = shaped_frame(shape, "int", "float32", big=3e38)
    expected = df.groupby("k").agg(["sum", "mean"])
    check(agg(ext, df, ["k"], (["sum", "mean"],), flags="-Bzuna,groupby.algo=Auto"), expected)


@pytest.mark.filterwarnings("ignore:overflow encountered")
@pytest.mark.parametrize("shape", ["overflow_cancelled_in_a_later_slice", "later_overflow_kept_finite_by_earlier_rows"])
@pytest.mark.parametrize("key_kind", ["int", "string"])
def test_float_sum_transforms_past_overflow(ext, shape, key_kind, capacity):
    df = shaped_frame(shape, key_kind)
    for name in ["sum", "mean"]:
        check(agg(ext, df, ["k"], (name,), op="transform"), df.groupby("k").transform(name))
