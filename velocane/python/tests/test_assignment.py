"""Whole columns set from scalars and from other tables, through `execute`, compared with pandas'
`df[keys] = value`."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from programs import Program, Tuple1

FLAT = pd.DataFrame({"a": [1, 2, 3, 4], "b": [0.5, 1.5, np.nan, 3.5]})
TWO_LEVEL = pd.DataFrame([[1, 2], [3, 4]], columns=pd.MultiIndex.from_tuples([("a", "x"), ("a", "y")]))


def pandas_set(df, keys, value):
    expected = df.copy()
    expected[keys] = value
    return expected


def assign_scalar(ext, df, keys, values):
    p = Program(ext)
    return p.run(p.op("assign.scalar", p.frame(df), p.name_list(keys), p.scalar_list(values)))


@pytest.mark.parametrize("df, keys, values", [
    (FLAT, ["x", "y", "z"], 7),                 # new columns of one value
    (FLAT, ["a", "x"], [1.5, "s"]),             # one value per key
    (FLAT, "b", np.nan),                        # NaN is missing data
    (FLAT, ["x", "x"], [1, 2]),                 # a repeated key: the last value wins
    (FLAT, ["a", "a"], [1, 2]),
    (FLAT[[]], "x", True),                      # no data columns: the index gives the length
    (FLAT.iloc[:0], "x", 5),
    (TWO_LEVEL, "b", 7),                        # a new key: empty levels appended
    (TWO_LEVEL, "a", 7),                        # a partial key: both columns, labels kept
    (TWO_LEVEL, ("a", "x"), 9),
    (TWO_LEVEL, Tuple1("a", "y"), 9),           # a tuple label names the levels
])
def test_assign_scalar(ext, df, keys, values):
    key = keys.members if isinstance(keys, Tuple1) else keys
    pdt.assert_frame_equal(assign_scalar(ext, df, keys, values), pandas_set(df, key, values))


def test_assign_scalar_refusals(ext):
    with pytest.raises(ValueError, match="^Columns must be same length as key$"):
        FLAT.copy()[["x", "y", "z"]] = [1, 2]
    with pytest.raises(ValueError, match="^Columns must be same length as key$"):
        assign_scalar(ext, FLAT, ["x", "y", "z"], [1, 2])
    with pytest.raises(ext.NotImplementedError, match="given name is multi-level"):
        assign_scalar(ext, FLAT, [("p", "q")], [1])


def setitem(ext, df, keys, values, ignore_index=False):
    p = Program(ext)
    return p.run(p.op("setitem", p.frame(df), p.name_list(keys), p.frame(values),
                      attrs={"ignore_index": ignore_index}))


LABELLED = FLAT.set_axis(pd.Index([40, 30, 20, 10], name="k"))


@pytest.mark.parametrize("df, keys, value", [
    # The same index: taken as it is.
    (FLAT, "x", pd.Series([9, 8, 7, 6], name="v")),
    (LABELLED, ["a", "x"], pd.DataFrame({"p": ["q", "r", "s", "t"], "q": [1, 2, 3, 4]}, index=LABELLED.index)),
    # Aligned on a labelled index: missing labels null, extra labels dropped.
    (LABELLED, "x", pd.Series([1.5, 2.5, 3.5], index=pd.Index([10, 40, 99]))),
    (LABELLED, ["a", "b"], pd.DataFrame({"p": [1, 2], "q": ["u", "v"]}, index=[20, 40])),
    # Positionally on a range index: labels are row positions.
    (FLAT, "a", pd.Series([20, 0, 50, -10], index=[2, 0, 5, -1])),
    (FLAT, "x", pd.Series(["s"], index=[3])),
    (FLAT, "x", pd.Series([], dtype="float64")),
    # A range index against labels of another type.
    (FLAT, "x", pd.Series([1, 2], index=["0", "1"])),
    (TWO_LEVEL, "a", pd.Series([5, 6], name="v")),            # labels kept on replace
    (TWO_LEVEL, ["b", "b"], pd.DataFrame({"p": [5, 6], "q": [7, 8]})),
])
def test_setitem_aligns_on_the_index(ext, df, keys, value):
    frame = value.to_frame() if isinstance(value, pd.Series) else value
    pdt.assert_frame_equal(setitem(ext, df, keys, frame), pandas_set(df, keys, value))


@pytest.mark.parametrize("df", [FLAT, LABELLED])
def test_setitem_refuses_repeated_labels(ext, df):
    value = pd.Series([1, 2, 3], index=[10, 10, 2])
    with pytest.raises(ValueError) as expected:
        pandas_set(df, "x", value)
    with pytest.raises(ValueError) as got:
        setitem(ext, df, "x", value.to_frame())
    assert str(got.value) == str(expected.value) == "cannot reindex on an axis with duplicate labels"


def test_setitem_by_position(ext):
    value = pd.DataFrame({"p": [5, 6, 7, 8]}, index=[9, 9, 9, 9])
    pdt.assert_frame_equal(setitem(ext, LABELLED, "x", value, ignore_index=True),
                           pandas_set(LABELLED, "x", value.p.to_numpy()))
    with pytest.raises(ValueError) as expected:
        pandas_set(LABELLED, "x", np.arange(3))
    with pytest.raises(ValueError) as got:
        setitem(ext, LABELLED, "x", value.iloc[:3], ignore_index=True)
    assert str(got.value) == str(expected.value)


def test_setitem_key_count(ext):
    with pytest.raises(ValueError, match="^Columns must be same length as key$"):
        setitem(ext, FLAT, ["x", "y"], pd.DataFrame({"p": [1, 2, 3, 4]}))


@pytest.mark.parametrize("value", [
    pd.Series([1, 2, 3], index=pd.Index([5, 6, 7], name="k")),
    pd.Series([], dtype="int64"),
])
def test_setitem_on_a_table_without_rows_takes_the_values_rows(ext, value):
    # Reindexed columns keep their dtype where pandas keeps it: categories, nullable dtypes.
    df = pd.DataFrame({"a": pd.Series([], dtype="float64"), "b": pd.Series([], dtype="int64"),
                       "c": pd.Categorical([], categories=[3, 1, 2]), "d": pd.Series([], dtype="Int64"),
                       "e": pd.Categorical(pd.to_datetime([]), categories=pd.to_datetime(["2020-01-02"]))})
    pdt.assert_frame_equal(setitem(ext, df, "f", value.to_frame()), pandas_set(df, "f", value))
    pdt.assert_frame_equal(setitem(ext, df, "c", df[["c"]]), pandas_set(df, "c", df["c"]))


def test_setitem_of_labels_of_another_type_keeps_categories(ext):
    value = pd.Series(pd.Categorical(["p", "q"], categories=["q", "p", "r"]), index=["0", "1"])
    pdt.assert_frame_equal(setitem(ext, FLAT, "x", value.to_frame()), pandas_set(FLAT, "x", value))
