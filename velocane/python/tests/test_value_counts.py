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
    # Ties (b and a, c and d) fall as pandas' unstable sort of the counts leaves them.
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


BOOLEANS = [
    pd.Series([False, True, True, False], name="b"),
    pd.Series([True, True, False, True], name="b"),
    pd.Series([None, True, False, True, False, None], dtype=object, name="b"),
    pd.Series([True, None, False, False, None, True], dtype=object, name="b"),
]


@pytest.mark.parametrize("series", BOOLEANS)
@pytest.mark.parametrize("kwargs", [
    {}, dict(ascending=True), dict(dropna=False), dict(dropna=False, ascending=True),
    dict(normalize=True), dict(normalize=True, dropna=False),
])
def test_boolean_value_counts_order_ties_as_pandas(ext, series, kwargs):
    out = value_counts(ext, series, True, **kwargs).iloc[:, 0]
    pdt.assert_series_equal(out, series.value_counts(**kwargs), check_index_type=False)


def test_normalize_divides_by_the_counts_shown(ext):
    series = pd.Series([1.0, None, 2.0, 2.0, None, 3.0], name="s")
    for dropna in (True, False):
        out = value_counts(ext, series, True, normalize=True, dropna=dropna).iloc[:, 0]
        pdt.assert_series_equal(out, series.value_counts(normalize=True, dropna=dropna))


@pytest.mark.parametrize("kwargs", [
    {}, dict(sort=False), dict(dropna=False), dict(dropna=False, sort=False), dict(normalize=True),
])
@pytest.mark.parametrize("values", [["a", "b", "a", "c", "b"], ["a", None, "a"], [None, None]])
def test_categorical_counts_every_category(ext, values, kwargs):
    # Unused categories count 0, in category order before the sort, missing values last.
    series = pd.Series(pd.Categorical(values, categories=["c", "b", "a", "d"]), name="s")
    out = value_counts(ext, series, True, **kwargs).iloc[:, 0]
    pdt.assert_series_equal(out, series.value_counts(**kwargs))
    framed = value_counts(ext, series.to_frame(), False, **kwargs).iloc[:, 0]
    want = series.to_frame().value_counts(**kwargs)
    assert list(framed.index.get_level_values(0)) == list(want.index.get_level_values(0))
    np.testing.assert_array_equal(framed.to_numpy(), want.to_numpy())


MASKED = [
    pd.Series([None, None, True, True, None, True], dtype="boolean", name="m"),
    pd.Series([None, False, False, None, None], dtype="boolean", name="m"),
    pd.Series([None, 1, 2], dtype="Int64", name="m"),
    pd.Series([None, 2.5, -0.0, -0.0, 0.0, 1.5], dtype="Float64", name="m"),
    pd.Series([None, "b", "a", None], dtype="string", name="m"),
]


@pytest.mark.parametrize("series", MASKED, ids=lambda s: str(s.dtype))
@pytest.mark.parametrize("kwargs", [
    dict(dropna=False), dict(dropna=False, sort=False), dict(dropna=False, ascending=True),
    dict(dropna=False, sort=False, ascending=True), dict(dropna=False, normalize=True),
])
def test_nullable_dtypes_count_missing_values_after_the_values(ext, series, kwargs):
    # pandas' masked arrays put the missing key after the values, before the (unstable) sort.
    out = value_counts(ext, series, True, **kwargs).iloc[:, 0]
    pdt.assert_series_equal(out, series.value_counts(**kwargs))


# Numbers held as objects beside a missing value: pandas' sort of a key's values leaves the
# missing one where it met it, and the values around it unsorted.
@pytest.mark.parametrize("values", [[-3, None, 5], [5, None, -3, 2, None], [True, None, False], [2, 1, 3]])
def test_frame_rows_counted_in_pandas_group_order_beside_a_missing_object(ext, values):
    frame = pd.DataFrame({"v": pd.Series(values, dtype=object), "w": pd.Series(values[::-1], dtype=object)})
    out = value_counts(ext, frame, False, dropna=False).iloc[:, 0]
    expected = frame.value_counts(dropna=False)
    # (the rows and their counts; pandas' levels hold the missing value, which ours leave out)
    assert [tuple(pd.isna(k) or k for k in key) for key in out.index] == \
        [tuple(pd.isna(k) or k for k in key) for key in expected.index]
    assert out.tolist() == expected.tolist()
