"""set_index and reset_index through `execute`, compared with pandas."""
import pandas as pd
import pandas.testing as pdt
import pytest

from programs import Program

FRAME = pd.DataFrame({"a": [1, 1, 2], "b": ["x", "y", None], "c": [1.0, 2.0, 3.0]})


def set_index(ext, df, keys=(), drop=True, append=False, verify_integrity=False, arrays=None, names=(),
              as_axis=False):
    p = Program(ext)
    t = p.frame(df)
    key_tuple = p._tuple("scalar", [p.scalar(k) for k in keys], "!velocane.scalar")
    array_table = p.frame(arrays if arrays is not None else df)
    attrs = {"as_axis": as_axis, "as_new": arrays is not None, "drop": drop, "to_append": append,
             "verify_integrity": verify_integrity}
    return p.run(p.op("set_index", t, key_tuple, array_table, p.names(list(names)), attrs=attrs))


def reset_index(ext, df, drop=False, allow_duplicates=False, is_series=False):
    p = Program(ext)
    attrs = {"allow_duplicates": allow_duplicates, "drop": drop, "is_series": is_series}
    return p.run(p.op("reset_index", p.frame(df), attrs=attrs))


@pytest.mark.parametrize("keys, kwargs", [
    (["a"], {}),
    (["a"], dict(drop=False)),
    (["b"], dict(append=True)),
    (["a", "b"], dict(verify_integrity=True)),
    ([], dict(append=True)),                        # nothing added beside the index
])
def test_set_index_by_keys_matches_pandas(ext, keys, kwargs):
    pdt.assert_frame_equal(set_index(ext, FRAME, keys, **kwargs), FRAME.set_index(keys, **kwargs))


def test_set_index_with_arrays(ext):
    arrays = pd.DataFrame({"k": [7, 8, 9]})
    pdt.assert_frame_equal(set_index(ext, FRAME, arrays=arrays, names=["n"]),
                           FRAME.set_index(pd.Index([7, 8, 9], name="n")))
    # With as_axis a table without data columns takes the arrays' length.
    empty = pd.DataFrame(index=pd.RangeIndex(0))
    out = set_index(ext, empty, arrays=arrays, names=["n"], as_axis=True)
    assert len(out) == 3 and out.index.name == "n"


def test_set_index_errors(ext):
    with pytest.raises(ValueError, match="^Index has duplicate keys$"):
        set_index(ext, FRAME, ["a"], verify_integrity=True)
    nulls = pd.DataFrame({"a": [1, 1], "b": [None, None], "c": [1, 2]})
    with pytest.raises(ValueError, match="^Index has duplicate keys$"):
        set_index(ext, nulls, ["a", "b"], verify_integrity=True)
    with pytest.raises(KeyError, match=r"None of \['z'\] are in the columns"):
        set_index(ext, FRAME, ["z"])
    with pytest.raises(ValueError, match="^Length mismatch: Expected 3 rows, received array of length 2$"):
        set_index(ext, FRAME, arrays=pd.DataFrame({"k": [1, 2]}))
    with pytest.raises(ValueError, match="^Length mismatch: Expected 1 columns, received 2$"):
        set_index(ext, FRAME, arrays=pd.DataFrame({"k": [1, 2, 3]}), names=["m", "n"])
    with pytest.raises(ValueError, match="^Must pass non-zero number of levels/codes$"):
        set_index(ext, FRAME, [])


# pandas reads a label that several columns carry as the list of their labels: appended beside
# the index it makes a level of one label per column, which must be one per row.
TWICE = pd.DataFrame([[1, 2.5, "x"], [3, 4.5, "y"]], columns=["a", "a", "b"])


@pytest.mark.parametrize("df, drop", [(TWICE, True), (TWICE, False), (TWICE.iloc[:1], True)])
def test_set_index_appends_a_repeated_label_as_pandas(ext, df, drop):
    try:
        expected = df.set_index("a", drop=drop, append=True)
    except ValueError as error:
        with pytest.raises(ValueError, match="^setting an array element with a sequence"):
            set_index(ext, df, ["a"], drop=drop, append=True)
        return
    pdt.assert_frame_equal(set_index(ext, df, ["a"], drop=drop, append=True), expected)
    with pytest.raises(ValueError, match="^Index data must be 1-dimensional$"):
        set_index(ext, df, ["a"], drop=drop)


@pytest.mark.parametrize("df", [
    FRAME,                                                     # unnamed range index
    FRAME.set_index("a"),                                      # named
    FRAME.set_index(["a", "b"]).rename_axis([None, "b"]),      # levels None and b
    FRAME.set_axis(pd.MultiIndex.from_tuples([("p", "x"), ("p", "y"), ("q", "z")]), axis=1).rename_axis("k"),
    FRAME.rename(columns={"a": "index"}),                      # "index" taken: level_0
])
@pytest.mark.parametrize("drop", [False, True])
def test_reset_index_matches_pandas(ext, df, drop):
    pdt.assert_frame_equal(reset_index(ext, df, drop=drop), df.reset_index(drop=drop))


def test_reset_index_of_a_series(ext):
    s = pd.Series([1.5, 2.5], index=pd.Index(["x", "y"]))
    pdt.assert_frame_equal(reset_index(ext, s, is_series=True), s.reset_index(), check_column_type=False)


def test_reset_index_clashes(ext):
    named = FRAME.set_index(pd.Index([5, 6, 7], name="a"))
    with pytest.raises(ValueError, match="^cannot insert a, already exists$"):
        reset_index(ext, named)
    pdt.assert_frame_equal(reset_index(ext, named, allow_duplicates=True), named.reset_index(allow_duplicates=True))
    taken = FRAME.rename(columns={"a": "index", "b": "level_0"})
    with pytest.raises(ValueError, match="^cannot insert level_0, already exists$"):
        reset_index(ext, taken)
