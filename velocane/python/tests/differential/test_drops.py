"""Rows and columns dropped by the options a pandas user passes against pandas on every dtype
family: dropna by a subset, a threshold, along the columns and in a fresh index; drop_duplicates
of a Series in a fresh index; value_counts by share and in rising order; round by the column."""
import dataclasses

import pytest

from differential import matrix
from differential.matrix import ROWS, Case, two_columns

FAMILY = ROWS
TIME_FAMILY = ROWS


def described(name, kwargs):
    return f"{name}({', '.join(f'{k}={v!r}' for k, v in kwargs.items())})"


def dropna(subset=(), axis=0, how="any", thresh=None, ignore_index=False, series=False):
    """`dropna(...)` of the column and its reversal (or of the column alone as a Series)."""
    kwargs = {"subset": list(subset)} if subset else {}
    if axis:
        kwargs["axis"] = axis
    kwargs.update({"thresh": thresh} if thresh is not None else ({"how": how} if how != "any" else {}))
    if ignore_index:
        kwargs["ignore_index"] = True
    is_any = thresh is None and how == "any"
    limit = 0 if is_any else (1 if thresh is None else thresh)
    return Case(described("Series.dropna" if series else "dropna", kwargs), lambda x: x.dropna(**kwargs),
                lambda p, t: p.op("dropna", t, p.names(list(subset)), p.scalar(axis),
                                  attrs={"ignore_index": ignore_index, "is_any": is_any, "thresh": limit}),
                make=None if series else two_columns, variants=matrix.EDGES)


def drop_duplicates(keep, ignore_index=True):
    """`s.drop_duplicates(keep=..., ignore_index=True)`."""
    kwargs = {"keep": keep, "ignore_index": ignore_index}
    return Case(described("Series.drop_duplicates", kwargs), lambda s: s.drop_duplicates(**kwargs),
                lambda p, t: p.op("drop_duplicates", t, p.names([]), p.string({False: "none"}.get(keep, keep)),
                                  attrs={"ignore_index": ignore_index, "keep_org_index_when_no_dup": False}),
                variants="hostile empty missing nones")


def value_counts(**kwargs):
    options = {"ascending": False, "dropna": True, "normalize": False, "sort": True, **kwargs}
    return Case(described("value_counts", kwargs), lambda s: s.value_counts(**kwargs),
                lambda p, t: p.op("value_counts", t, attrs={"is_series": True, **options}),
                variants="hostile empty missing nones")


def round_by_column(decimals):
    """`df.round({"v": decimals})` beside the reversal, which keeps its values."""
    return Case(f"round({{v: {decimals}}})", lambda df: df.round({"v": decimals}),
                lambda p, t: p.op("column_wise_apply", t, p.string("round"), p.names(["v"]),
                                  p._tuple("scalar", [p.scalar(decimals)], "!velocane.scalar")),
                make=two_columns, variants=matrix.EDGES)


CASES = [
    dropna(subset=["w"]), dropna(subset=["v", "w"], how="all"), dropna(thresh=1), dropna(thresh=2),
    dropna(ignore_index=True), dropna(axis=1), dropna(axis=1, how="all"),
    dropna(series=True, ignore_index=True),
    *(drop_duplicates(keep) for keep in ["first", "last", False]),
    value_counts(normalize=True, ascending=True), value_counts(normalize=True, dropna=False),
    value_counts(normalize=True, sort=False), value_counts(ascending=True, dropna=False),
    round_by_column(1), round_by_column(-1),
    # (a table's round by its method's name: pandas leaves the columns of other kinds as they are)
    Case("round() by name", lambda s: s.to_frame().round(), lambda p, t: p.op("unary_op", t, p.string("round")),
         variants=matrix.EDGES),
]
# The same on columns in Arrow's storage.
CASES += [dataclasses.replace(case, name=f"{case.name} in Arrow's storage", on=matrix.IN_ARROW,
                              make=lambda s, case=case: case.input(matrix.in_arrow(s)), variants="hostile missing empty")
          for case in list(CASES)]

# (pandas drops the duplicates of pd.ArrowDtype floats by value: 0.0 and -0.0 alike, a NaN, a value
# there, apart from the missing ones)
CASES += [matrix.fixed(f"{case.name} of signed zeros{' and NaN' if nan else ''} in {dtype}",
                       matrix.signed_zeros(dtype, nan), case.pandas, case.program)
          for case in [drop_duplicates("first"), drop_duplicates(False)] for dtype in matrix.FLOAT_STORAGES
          for nan in ([False, True] if dtype.endswith("[pyarrow]") else [False])]

KNOWN = {}
REFUSED = matrix.marks({matrix.MIXED_VALUES: ["value_counts(*) mixed/*", "value_counts(*) bigint/*"]})


@pytest.mark.parametrize("case, column", matrix.table(CASES))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, KNOWN, REFUSED)


test_search = matrix.search_test(CASES, KNOWN, REFUSED)
