"""isin with a list and with a series through `execute`, compared with pandas."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from programs import Program

FRAME = pd.DataFrame({"i": [1, 2, 3, 2],
                      "f": [1.5, np.nan, 2.0, 3.0],
                      "s": ["x", None, "y", "z"],
                      "c": pd.Categorical(["x", "y", None, "x"])},
                     index=pd.Index(list("pqrs"), name="k"))


def isin(ext, df, values):
    p = Program(ext)
    values = p._tuple("scalar", [p.scalar(v) for v in values], "!velocane.scalar")
    return p.run(p.op("isin", p.frame(df), values))


def isin_vector(ext, df, series):
    p = Program(ext)
    return p.run(p.op("isin.vector", p.frame(df), p.frame(series)))


@pytest.mark.parametrize("values", [
    [2, 3],
    [7],
    [2.0, np.nan],
    ["x", None],
    ["y"],
    [],
])
def test_isin_list_matches_pandas(ext, values):
    pdt.assert_frame_equal(isin(ext, FRAME, values), FRAME.isin(values))


@pytest.mark.parametrize("series", [
    pd.Series([2, 5], name="v"),
    pd.Series(["x", None, "q"], index=[9, 8, 7]),
    pd.Series(pd.Categorical(["z", "y", "y"])),
    pd.Series([2.0, 1.5]),
])
def test_isin_series_matches_pandas(ext, series):
    # The values' index plays no part (pandas: a Series is taken as a list of values).
    pdt.assert_frame_equal(isin_vector(ext, FRAME, series), FRAME.isin(series.tolist()))


def test_isin_errors(ext):
    # Values of several types have no kernel: refused, without the kernel library's text.
    with pytest.raises(ext.NotImplementedError, match="^isin is not supported for dtypes int64, float64, object, category$"):
        isin(ext, FRAME, [1, "x"])
    with pytest.raises(RuntimeError, match="^IsIn: number of columns is not 1: 2$"):
        isin_vector(ext, FRAME, FRAME[["i", "f"]])
