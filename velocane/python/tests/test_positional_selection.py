"""Rows and columns by position, and the null and range tests, through `execute`, compared with
pandas."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from programs import Program

RANGE = pd.DataFrame({"a": [10, 11, 12, 13], "b": ["p", "q", np.nan, "s"], "c": [0.5, np.nan, 2.5, 3.5]})
LABELLED = RANGE.set_axis(pd.Index([40, 30, 20, 10], name="k"))
TWO_LEVEL = RANGE.set_axis(pd.MultiIndex.from_arrays([list("wxyz"), [1, 2, 1, 2]], names=["s", "n"]))


def take_rows(ext, df, positions, dtype="int64", check_boundary=True, check_negative=False, ignore_index=False):
    p = Program(ext)
    rowids = p.frame(pd.DataFrame({"p": np.array(positions, dtype=dtype)}))
    attrs = {"check_boundary": check_boundary, "check_negative": check_negative,
             "ignore_index": ignore_index, "is_scalar": False}
    return p.run(p.op("take_rows", p.frame(df), rowids, attrs=attrs))


@pytest.mark.parametrize("df", [RANGE, LABELLED, TWO_LEVEL, RANGE[[]], LABELLED[[]]])
@pytest.mark.parametrize("positions, dtype", [([3, 0], "int64"), ([2, 2, 1], "int32"), ([], "int64"), ([1], "uint8"),
                                             ([2.9, 0.0], "float64"), ([True, False], "bool"), ([" 2", "0"], "object")])
@pytest.mark.parametrize("ignore_index", [False, True])
def test_take_rows(ext, df, positions, dtype, ignore_index):
    # Positions of any kind are integers as NumPy makes them (Python's int() of each value).
    expected = df.take(np.array(positions, dtype=dtype))
    if ignore_index:
        expected = expected.reset_index(drop=True)
    # An empty multi-level index comes back without level types.
    pdt.assert_frame_equal(take_rows(ext, df, positions, dtype, ignore_index=ignore_index), expected,
                           check_index_type=bool(positions))


@pytest.mark.parametrize("df", [RANGE, LABELLED, RANGE[[]]])
def test_take_rows_negative_positions_count_from_the_end(ext, df):
    pdt.assert_frame_equal(take_rows(ext, df, [-1, 0, -4], check_negative=True), df.iloc[[-1, 0, -4]])


@pytest.mark.parametrize("df", [RANGE, LABELLED, RANGE[[]], RANGE.iloc[:0]])
@pytest.mark.parametrize("positions, check_negative", [([4], False), ([0, -1], False), ([-5], True)])
@pytest.mark.parametrize("check_boundary", [False, True])
def test_take_rows_out_of_bounds(ext, df, positions, check_negative, check_boundary):
    # Positions are checked whatever `check_boundary` says.
    with pytest.raises(IndexError, match="^indices are out-of-bounds$"):
        take_rows(ext, df, positions, check_boundary=check_boundary, check_negative=check_negative)


@pytest.mark.parametrize("rowids, error, text", [
    (pd.DataFrame({"p": [0], "q": [1]}), TypeError, "rowids have more than one column!"),
    (pd.DataFrame({"p": ["one"]}), ValueError, "invalid literal for int() with base 10: 'one'"),
    (pd.DataFrame({"p": [None]}), TypeError,
     "int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"),
])
def test_take_rows_refuses_other_positions(ext, rowids, error, text):
    p = Program(ext)
    attrs = {"check_boundary": True, "check_negative": False, "ignore_index": False, "is_scalar": True}
    with pytest.raises(error) as got:
        p.run(p.op("take_rows", p.frame(RANGE), p.frame(rowids), attrs=attrs))
    assert got.value.args[0] == text


def take_cols(ext, df, colids, check_negative=False, ignore_index=False, as_table=False):
    p = Program(ext)
    attrs = {"check_boundary": False, "check_negative": check_negative, "ignore_index": ignore_index}
    if as_table:
        return p.run(p.op("take_cols_table", p.frame(df), p.frame(colids), attrs=attrs))
    return p.run(p.op("take_cols", p.frame(df), p.scalar_list(colids), attrs=attrs))


@pytest.mark.parametrize("df", [LABELLED, TWO_LEVEL])
@pytest.mark.parametrize("colids, check_negative", [
    ([1, -1], True),
    ([2, 0, 2], False),                   # a column twice
    (1, False),                           # one position
    ([True, False, True], False),         # a mask
    ([np.int32(2)], False),
    ([], False),                          # no column: positions, not a mask
])
@pytest.mark.parametrize("ignore_index", [False, True])
def test_take_cols(ext, df, colids, check_negative, ignore_index):
    expected = df.iloc[:, colids]
    if isinstance(expected, pd.Series):
        expected = expected.to_frame()
    if ignore_index:
        expected = expected.reset_index(drop=True)
    got = take_cols(ext, df, colids, check_negative, ignore_index)
    pdt.assert_frame_equal(got, expected)


def test_take_cols_null_mask_slot_selects_nothing(ext):
    pdt.assert_frame_equal(take_cols(ext, LABELLED, [True, ext.Scalar(None), True]), LABELLED[["a", "c"]])


@pytest.mark.parametrize("colids, error, text", [
    ([3], IndexError, "indices are out-of-bounds"),
    ([-1], IndexError, "indices are out-of-bounds"),       # without check_negative
    ([True], IndexError, "Boolean index has wrong length: 1 instead of 3"),
    (["a"], TypeError, "take_cols: positions must be integers or booleans"),
    ([1.5], TypeError, "take_cols: positions must be integers or booleans"),
    ([1, True], TypeError, "take_cols: positions must be integers or booleans"),
    ([0, None], ValueError, "take_cols: positions must not be null"),
])
def test_take_cols_refusals(ext, colids, error, text):
    with pytest.raises(error, match=f"^{text}$"):
        take_cols(ext, LABELLED, colids)


@pytest.mark.parametrize("selector", [
    pd.DataFrame({"p": np.array([2, -3], dtype=np.int8)}),
    pd.DataFrame({"p": [False, True, True]}),
    pd.DataFrame({"p": np.array([1], dtype=np.uint64)}),
])
def test_take_cols_table(ext, selector):
    got = take_cols(ext, LABELLED, selector, check_negative=True, as_table=True)
    pdt.assert_frame_equal(got, LABELLED.iloc[:, selector.p.to_numpy()])


@pytest.mark.parametrize("selector, error, text", [
    (pd.DataFrame({"p": [0], "q": [1]}), ValueError, "unsupported `colids` with2 columns"),
    (pd.DataFrame({"p": [0.0]}), TypeError, "take_cols: positions must be integers or booleans"),
    (pd.DataFrame({"p": [0, None]}, dtype="Int64"), ValueError, "take_cols: positions must not be null"),
    (pd.DataFrame({"p": np.array([2**63], dtype=np.uint64)}), IndexError, "indices are out-of-bounds"),
])
def test_take_cols_table_refusals(ext, selector, error, text):
    with pytest.raises(error, match=f"^{text}$"):
        take_cols(ext, LABELLED, selector, as_table=True)


SERIES = pd.Series([1.0, np.nan, 3.0, 5.0, None, 2.0], index=pd.Index(list("uvwxyz"), name="k"), name="s")


@pytest.mark.parametrize("inclusive", ["both", "neither", "left", "right"])
@pytest.mark.parametrize("series, left, right", [
    (SERIES, 2.0, 5.0),
    (SERIES, 5, 1),                       # an empty range
    (pd.Series([3, 1, 2, 4], name=0), 1, 3),
    (pd.Series(["b", "a", None, "c"], name="t"), "a", "b"),
])
def test_between(ext, series, left, right, inclusive):
    p = Program(ext)
    got = p.run(p.op("between", p.frame(series), p.scalar(left), p.scalar(right), p.string(inclusive)))
    pdt.assert_series_equal(got.iloc[:, 0], series.between(left, right, inclusive=inclusive))


def test_between_refuses_an_unknown_inclusive(ext):
    with pytest.raises(ValueError) as expected:
        SERIES.between(1, 2, inclusive="both ")
    p = Program(ext)
    with pytest.raises(ValueError) as got:
        p.run(p.op("between", p.frame(SERIES), p.scalar(1.0), p.scalar(2.0), p.string("both ")))
    assert str(got.value) == str(expected.value)


def test_isnull_sees_nan_and_none(ext):
    df = pd.DataFrame({"f": [1.5, np.nan, None], "s": ["x", None, np.nan], "i": [1, 2, 3],
                       "t": pd.to_datetime(["2020-01-01", None, "2020-01-02"])}, index=pd.Index([3, 1, 2], name="k"))
    p = Program(ext)
    pdt.assert_frame_equal(p.run(p.op("isnull", p.frame(df))), df.isnull())
