"""isin with a list and with a series through `execute`, compared with pandas."""
import re

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from differential.matrix import scalars
from programs import Program

FRAME = pd.DataFrame({"i": [1, 2, 3, 2],
                      "f": [1.5, np.nan, 2.0, 3.0],
                      "s": ["x", None, "y", "z"],
                      "c": pd.Categorical(["x", "y", None, "x"])},
                     index=pd.Index(list("pqrs"), name="k"))


def isin(ext, df, values):
    p = Program(ext)
    return p.run(p.op("isin", p.frame(df), scalars(p, values)))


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
    [1, "x"],
])
def test_isin_list_matches_pandas(ext, values):
    pdt.assert_frame_equal(isin(ext, FRAME, values), FRAME.isin(values))


# One column of each kind, each with the values other kinds confuse it with.
KINDS = pd.DataFrame({
    "i": [2**63 - 1, 1, 0, -1],
    "u": pd.Series([2**64 - 1, 1, 0, 2**63], dtype="uint64"),
    "f": [1.5, np.nan, -0.0, 1.0],
    "f32": pd.Series([0.1, np.nan, -0.0, 16777216.0], dtype="float32"),
    "b": [True, False, True, False],
    "s": ["a", None, "1", "b"],
    "t": pd.to_datetime(["1970-01-01", None, "2020-01-01", "1970-01-02"]),
    "tz": pd.to_datetime(["1970-01-01", None, "2020-01-01", "2021-01-01"]).tz_localize("UTC"),
    "d": pd.to_timedelta([0, None, 1, 86400], unit="s"),
    "ci": pd.Categorical([1, None, 2, 1]),
    "cs": pd.Categorical(["a", None, "b", "a"]),
})


@pytest.mark.parametrize("values", [
    [1.5], [1, "b"], [None], [np.nan], [0], [-0.0], [True], [False, 1.5], [2**63 - 1], [2**64 - 1],
    [1.0, 2**63 - 1], ["a", pd.NaT], [pd.NaT], [pd.Timestamp("1970-01-01")], [pd.Timedelta(0)],
    [np.float32(0.1)], [16777217],
], ids=repr)
def test_isin_compares_as_pandas_across_kinds(ext, values):
    for column in KINDS:
        df = KINDS[[column]]
        try:
            expected = df.isin(values)
        except TypeError as error:
            with pytest.raises(TypeError, match=f"^{re.escape(str(error))}$"):
                isin(ext, df, values)
            continue
        pdt.assert_frame_equal(isin(ext, df, values), expected, obj=column)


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
    with pytest.raises(RuntimeError, match="^IsIn: number of columns is not 1: 2$"):
        isin_vector(ext, FRAME, FRAME[["i", "f"]])
