"""get_dummies through `execute`, compared with pandas."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from programs import Program

pytestmark = pytest.mark.filterwarnings("ignore:Mismatched null-like values")

FRAME = pd.DataFrame({
    "i": [3, 1, 3, 2],
    "f": [1.0, np.nan, 2.5, 1.0],
    "s": ["b", "a", None, "b"],
    "bn": pd.array([True, None, False, True], dtype=object),
    "b": [True, False, True, True],
    "c": pd.Categorical(["y", "x", "y", None], categories=["x", "y", "z"]),
    "t": pd.to_datetime(["2020-01-02 03:04:05", "2020-01-02", "2020-01-02", "2021-05-06 07:08:09.5"], format="ISO8601"),
    "d": pd.to_timedelta([-1, 2, 2, 1.5], unit="s"),
}, index=pd.Index([10, 11, 12, 13], name="r"))


def get_dummies(ext, df, columns=None, prefix=None, prefix_sep="_", dtype="bool", drop_first=False):
    p = Program(ext)
    t = p.frame(df)
    return p.run(p.op("get_dummies", t, p.name_list(columns), p.name_list(prefix), p.string(prefix_sep),
                      p.string(dtype), attrs={"drop_first": drop_first}))


DTYPES = {"bool": bool, "uint8": np.uint8, "int64": np.int64, "float64": np.float64}


@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("drop_first", [False, True])
def test_default_selection(ext, dtype, drop_first):
    # Strings, booleans with nulls and categoricals are encoded; numbers, plain booleans,
    # timestamps and durations stay.
    got = get_dummies(ext, FRAME, dtype=dtype, drop_first=drop_first)
    expected = pd.get_dummies(FRAME, dtype=DTYPES[dtype], drop_first=drop_first)
    pdt.assert_frame_equal(got, expected)


@pytest.mark.parametrize("columns, prefix, prefix_sep", [
    (["c", "i"], None, "_"),            # listed order, kept columns in table order
    (["i", "f", "bn"], "p", "/"),       # one prefix for all
    (["i", "s"], ["x", "y"], "-"),      # one prefix each
    (["t", "s"], None, "_"),            # timestamps when listed
    (["i", "i"], None, "_"),            # listed twice, encoded twice
    (["d", "s"], [1, 2.5], "_"),        # durations when listed; prefixes that are not strings
])
def test_columns_and_prefixes(ext, columns, prefix, prefix_sep):
    got = get_dummies(ext, FRAME, columns, prefix, prefix_sep)
    expected = pd.get_dummies(FRAME, columns=columns, prefix=prefix, prefix_sep=prefix_sep)
    pdt.assert_frame_equal(got, expected)


def test_unnamed_series_takes_the_values_as_labels(ext):
    for values in ([2, 1, 2], ["b", "a", None]):
        s = pd.Series(values)
        got = get_dummies(ext, s.to_frame(name=None), [None], dtype="int64")
        pdt.assert_frame_equal(got, pd.get_dummies(s, dtype=np.int64), check_column_type=False)


def test_errors(ext):
    with pytest.raises(TypeError, match="^Input must be a list-like for parameter `columns`$"):
        get_dummies(ext, FRAME, "s")
    with pytest.raises(KeyError, match="not in index"):
        get_dummies(ext, FRAME, ["q"])
    with pytest.raises(ValueError) as expected:
        pd.get_dummies(FRAME, columns=["i", "s"], prefix=["x", "y", "z"])
    with pytest.raises(ValueError) as got:
        get_dummies(ext, FRAME, ["i", "s"], ["x", "y", "z"])
    assert str(got.value) == str(expected.value)
    two = FRAME[["s"]].copy()
    two.columns = pd.MultiIndex.from_tuples([("s", "x")])
    with pytest.raises(ext.NotImplementedError, match="^MultiLevel column is not yet implemented$"):
        get_dummies(ext, two)
    with pytest.raises(TypeError, match="^data type 'float16' not understood$"):
        get_dummies(ext, FRAME, dtype="float16")


def test_two_level_labels_with_string_prefixes(ext):
    two = FRAME[["s"]].copy()
    two.columns = pd.MultiIndex.from_tuples([("a", "s")])
    pdt.assert_frame_equal(get_dummies(ext, two, prefix=["p"]), pd.get_dummies(two, prefix=["p"]))


def test_frame_without_rows_is_encoded(ext):
    empty = FRAME.iloc[:0]
    pdt.assert_frame_equal(get_dummies(ext, empty, ["c"]), pd.get_dummies(empty, columns=["c"]))
    with pytest.raises(KeyError):
        pd.get_dummies(empty, columns=["nope"])
    with pytest.raises(KeyError):
        get_dummies(ext, empty, ["nope"])
