"""duplicated and drop_duplicates through `execute`, compared with pandas."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from programs import Program

pytestmark = pytest.mark.filterwarnings("ignore:Mismatched null-like values")

KEEP = {"first": "first", "last": "last", False: "none"}

FRAME = pd.DataFrame({"a": ["x", "y", "x", "x", None, None],
                      "b": [1.0, np.nan, 1.0, 2.0, np.nan, np.nan],
                      "c": [1, 2, 3, 4, 5, 6]})
LABELLED = FRAME.set_axis(pd.Index(list("pqrstu"), name="i"))


def duplicated(ext, df, subset=(), keep="first", pd_under2=False):
    p = Program(ext)
    r = p.op("duplicated", p.frame(df), p.names(list(subset)), p.string(KEEP[keep]))
    return p.run(r, pd_under2=pd_under2).iloc[:, 0]


def drop_duplicates(ext, df, subset=(), keep="first", ignore_index=False):
    p = Program(ext)
    r = p.op("drop_duplicates", p.frame(df), p.names(list(subset)), p.string(KEEP[keep]),
             attrs={"ignore_index": ignore_index, "keep_org_index_when_no_dup": False})
    return p.run(r)


@pytest.mark.parametrize("df", [FRAME, LABELLED])
@pytest.mark.parametrize("keep", ["first", "last", False])
@pytest.mark.parametrize("subset", [(), ("a",), ("b",), ("a", "b")])
def test_duplicated_matches_pandas(ext, df, keep, subset):
    expected = df.duplicated(subset=list(subset) or None, keep=keep)
    pdt.assert_series_equal(duplicated(ext, df, subset, keep), expected, check_names=False)


@pytest.mark.parametrize("df", [FRAME, LABELLED])
@pytest.mark.parametrize("keep", ["first", "last", False])
@pytest.mark.parametrize("subset", [("a",), ("a", "b")])
@pytest.mark.parametrize("ignore_index", [False, True])
def test_drop_duplicates_matches_pandas(ext, df, keep, subset, ignore_index):
    expected = df.drop_duplicates(subset=list(subset), keep=keep, ignore_index=ignore_index)
    pdt.assert_frame_equal(drop_duplicates(ext, df, subset, keep, ignore_index), expected)


# Objects: one key column tells None, NaN and NA apart (a Series' hash table), several key
# columns do not (each is factorized); 1, 1.0 and True are one key.
OBJECTS = pd.DataFrame({"o": pd.Series(["a", None, np.nan, "a", None, pd.NA, np.nan], dtype=object),
                        "m": pd.Series([1, "a", 1.0, True, None, np.nan, None], dtype=object),
                        "k": [0, 0, 0, 0, 0, 0, 0]})


@pytest.mark.parametrize("keep", ["first", "last", False])
@pytest.mark.parametrize("subset", [("o",), ("m",), ("o", "k"), ("m", "k"), ("o", "m")])
def test_duplicates_of_objects_match_pandas(ext, keep, subset):
    expected = OBJECTS.duplicated(subset=list(subset), keep=keep)
    pdt.assert_series_equal(duplicated(ext, OBJECTS, subset, keep), expected, check_names=False)
    pdt.assert_frame_equal(drop_duplicates(ext, OBJECTS, subset, keep),
                           OBJECTS.drop_duplicates(subset=list(subset), keep=keep))


def test_duplicated_names_its_column_none_and_keeps_the_index(ext):
    p = Program(ext)
    out = p.run(p.op("duplicated", p.frame(LABELLED), p.names([]), p.string("first")))
    assert list(out.columns) == [None]
    pdt.assert_index_equal(out.index, LABELLED.index)


@pytest.mark.parametrize("pd_under2", [False, True])
def test_empty_tables(ext, pd_under2):
    empty = FRAME.iloc[:0]
    out = duplicated(ext, empty, pd_under2=pd_under2)
    assert len(out) == 0 and out.dtype == bool
    pdt.assert_frame_equal(drop_duplicates(ext, empty), empty)


def test_missing_subset_names_are_key_errors(ext):
    # pandas names the missing texts as an Index of them.
    with pytest.raises(KeyError) as expected:
        FRAME.drop_duplicates(subset=["z"])
    with pytest.raises(KeyError) as got:
        drop_duplicates(ext, FRAME, subset=("z",))
    assert str(got.value.args[0]) == str(expected.value.args[0])
    two_level = pd.DataFrame([[1, 2], [1, 2]], columns=pd.MultiIndex.from_tuples([("a", "x"), ("a", "y")]))
    with pytest.raises(KeyError):
        duplicated(ext, two_level, subset=("a",))
    pdt.assert_series_equal(duplicated(ext, two_level, subset=(("a", "x"),)),
                            two_level.duplicated(subset=[("a", "x")]), check_names=False)
