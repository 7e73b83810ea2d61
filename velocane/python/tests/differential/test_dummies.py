"""pd.get_dummies with the options a pandas user passes against pandas on every dtype family:
the first category dropped, indicators of another dtype, a prefix and separator of one's own,
the columns named."""
import pandas as pd
import pytest

from differential import matrix
from differential.matrix import ROWS, Case, frame_with_key

FAMILY = ROWS
TIME_FAMILY = ROWS


def dummies(columns=None, prefix=None, prefix_sep="_", dtype="bool", drop_first=False):
    kwargs = {k: v for k, v in {"columns": columns, "prefix": prefix}.items() if v is not None}
    if prefix_sep != "_":
        kwargs["prefix_sep"] = prefix_sep
    if dtype != "bool":
        kwargs["dtype"] = dtype
    if drop_first:
        kwargs["drop_first"] = True
    return Case(f"get_dummies({', '.join(f'{k}={v!r}' for k, v in kwargs.items())})",
                lambda df: pd.get_dummies(df, **kwargs),
                lambda p, t: p.op("get_dummies", t, p.name_list(columns), p.name_list(prefix), p.string(prefix_sep),
                                  p.string(dtype), attrs={"drop_first": drop_first}),
                make=frame_with_key, variants=matrix.EDGES)


CASES = [
    dummies(drop_first=True), dummies(dtype="int64"), dummies(dtype="float64"), dummies(dtype="uint8"),
    dummies(columns=["v"]), dummies(columns=["k", "v"], drop_first=True), dummies(prefix="p", prefix_sep="-"),
]

# Indicators of floats of both storages with zeros of both signs.
CASES += [matrix.fixed(f"{case.name} of signed zeros in {dtype}", frame_with_key(matrix.signed_zeros(dtype)), case.pandas,
                       case.program)
          for case in [dummies(columns=["v"]), dummies(columns=["k", "v"], drop_first=True)]
          for dtype in matrix.FLOAT_STORAGES]

KNOWN = matrix.marks({})
REFUSED = matrix.marks({matrix.MIXED_VALUES: ["get_dummies(*) mixed/*", "get_dummies(*) bigint/*"]})
PANDAS_FAULTS = matrix.value_marks({matrix.NUL_TEXTS: ["get_dummies(*) str*/*"]})
# pandas' indicators of pd.ArrowDtype floats make categories of their factorize, which tells 0.0
# from -0.0, and then refuse the two as one category twice; ours give one indicator of both zeros.
PANDAS_LIMITS = matrix.marks({"Categorical categories must be unique": ["get_dummies(*) of signed zeros in *pyarrow* *"]})


@pytest.mark.parametrize("case, column", matrix.table(CASES))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, KNOWN, REFUSED)


test_search = matrix.search_test(CASES, KNOWN, REFUSED, limits=PANDAS_LIMITS, faults=PANDAS_FAULTS)
