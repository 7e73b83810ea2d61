"""value_counts of series and frames through `execute`, compared with pandas."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from programs import Program

SERIES = pd.Series(["b", "a", None, "a", "c", "b", "d"], name="s")
FRAME = pd.DataFrame({"x": [1, 2, 1, 2, 1], "y": ["p", "q", "p", "r", "p"]})


def value_counts(ext, df, is_series, sort=True, ascending=False, dropna=True, normalize=False, pd_under2=False):
    p = Program(ext)
    attrs = {"ascending": ascending, "dropna": dropna, "is_series": is_series, "normalize": normalize, "sort": sort}
    return p.run(p.op("value_counts", p.frame(df), attrs=attrs), pd_under2=pd_under2)


@pytest.mark.parametrize("kwargs", [
    {}, dict(ascending=True), dict(normalize=True), dict(dropna=False), dict(sort=False),
])
def test_series_value_counts_match_pandas(ext, kwargs):
    # Ties (b and a, c and d) keep their order of first appearance.
    out = value_counts(ext, SERIES, True, **kwargs).iloc[:, 0]
    pdt.assert_series_equal(out, SERIES.value_counts(**kwargs))


@pytest.mark.parametrize("kwargs", [{}, dict(normalize=True), dict(sort=False)])
def test_frame_value_counts_match_pandas(ext, kwargs):
    out = value_counts(ext, FRAME, False, **kwargs).iloc[:, 0]
    pdt.assert_series_equal(out, FRAME.value_counts(**kwargs))
    # The test helper restores a one-level index as a plain index.
    single = value_counts(ext, FRAME[["x"]], False, **kwargs).iloc[:, 0]
    expected = FRAME[["x"]].value_counts(**kwargs)
    pdt.assert_series_equal(single, expected.set_axis(expected.index.get_level_values(0)))


def test_below_2_naming(ext):
    out = value_counts(ext, SERIES, True, pd_under2=True)
    assert list(out.columns) == ["s"] and out.index.name is None


def test_empty_and_errors(ext):
    empty = value_counts(ext, SERIES.iloc[:0], True).iloc[:, 0]
    assert len(empty) == 0 and empty.dtype == np.int64
    with pytest.raises(RuntimeError, match="^value_counts: Series with multiple data columns!$"):
        value_counts(ext, FRAME, True)
