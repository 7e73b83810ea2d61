"""Means of times and durations in Arrow's storage near int64's bounds: pandas' float64 path
rounds them past the bounds (or onto NaT's value) and fails; ours is the exact mean of the
ticks, truncated toward zero as pandas' cast truncates."""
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
