"""Means in Arrow's storage near int64's bounds. Of times and durations: pandas' float64 path
rounds them past the bounds (or onto NaT's value) and fails; ours is the exact mean of the
ticks, truncated toward zero as pandas' cast truncates. Of integers: pyarrow's mean, as
pandas'."""
import pandas as pd
import pytest

from differential import matrix, test_reductions

CASE = next(c for c in test_reductions.CASES if c.name == "agg(mean, axis=0) in Arrow's storage")
LEAST, MOST, NAT = -2**63 + 1, 2**63 - 1, -2**63


@pytest.mark.parametrize("ticks", [[MOST], [LEAST], [MOST, MOST - 5, MOST - 2], [LEAST, LEAST + 3, NAT]])
@pytest.mark.parametrize("dtype", ["datetime64[ns]", "timedelta64[ns]"])
def test_means_near_the_bounds_are_exact(ext, ticks, dtype):
    _, mine = matrix.run_case(ext, CASE, pd.Series(ticks, dtype="int64").view(dtype))
    valid = [t for t in ticks if t != NAT]
    total = sum(valid)
    exact = (abs(total) // len(valid)) * (1 if total >= 0 else -1)
    assert mine.error is None, mine
    assert mine.value.iloc[0] == pd.Series([exact], dtype="int64").view(dtype).iloc[0]


@pytest.mark.parametrize("dtype", ["Int64", "int64"])
def test_means_of_integers_past_2_53_are_pyarrows(ext, dtype):
    found, _ = matrix.run_case(ext, CASE, pd.Series([MOST, 384543, NAT, 237128, 0, 0, -584, -892], dtype=dtype))
    assert found is None, found
