"""Renaming columns and index levels, and what a table tells about itself (metadata, shape,
memory), through `execute`, compared with pandas."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from programs import Program

TWO_LEVEL_INDEX = pd.DataFrame({"a": [1, 2], "b": [3.5, 4.5]},
                               index=pd.MultiIndex.from_tuples([("x", 1), ("y", 2)], names=["k", "n"]))
NAMED_AXIS = pd.DataFrame({"a": [1, 2], "b": ["p", "q"], "c": [0.5, None]}, index=pd.Index([7, 3], name="i"))
NAMED_AXIS.columns.name = "axis"
TWO_LEVEL_COLUMNS = pd.DataFrame([[1, 2, 3]], columns=pd.MultiIndex.from_tuples([("a", "x"), ("a", "y"), ("b", "z")]))


def run(ext, df, build, kind="frame"):
    p = Program(ext)
    return p.run(build(p, p.frame(df)), kind)


@pytest.mark.parametrize("df, names", [
    (NAMED_AXIS, ["x", "y", "z"]),          # the column axis loses its name
    (TWO_LEVEL_COLUMNS, [("p", 1), ("p", 2), ("q", 3)]),
    (TWO_LEVEL_INDEX, [10, 20]),
])
def test_rename_all_columns(ext, df, names):
    expected = df.copy()
    expected.columns = pd.MultiIndex.from_tuples(names) if isinstance(names[0], tuple) else names
    got = run(ext, df, lambda p, t: p.op("rename", t, p.names(names)))
    pdt.assert_frame_equal(got, expected)


def test_rename_needs_one_name_per_column(ext):
    with pytest.raises(RuntimeError, match="tried to rename 3 columns but only 2 names"):
        run(ext, NAMED_AXIS, lambda p, t: p.op("rename", t, p.names(["x", "y"])))


DUPLICATED = pd.DataFrame([[1, 2, 3]], columns=["a", "b", "a"])


@pytest.mark.parametrize("df, mapping", [
    (NAMED_AXIS, {"a": "z"}),
    (DUPLICATED, {"a": "z"}),               # every column of the label
    (DUPLICATED, {"a": "b", "b": "c"}),     # matched on the input's labels: no chaining
    (NAMED_AXIS, {"zz": "y"}),              # a label that matches nothing is skipped
    (pd.DataFrame({1: [1], 2: [2]}), {2: 5}),
])
def test_rename_specified(ext, df, mapping):
    got = run(ext, df, lambda p, t: p.op("rename_specified", t, p.names(list(mapping)), p.names(list(mapping.values()))))
    pdt.assert_frame_equal(got, df.rename(columns=mapping))


@pytest.mark.parametrize("old, new, error, text", [
    (["a", "b"], ["z"], ValueError, "rename: 1 new names for 2 columns"),
    (["a"], [("p", "q")], RuntimeError, "MultiLevel column is not yet implemented"),
])
def test_rename_specified_refusals(ext, old, new, error, text):
    with pytest.raises(error, match=f"^{text}$"):
        run(ext, NAMED_AXIS, lambda p, t: p.op("rename_specified", t, p.names(old), p.names(new)))


@pytest.mark.parametrize("df, names", [(NAMED_AXIS, ["j"]), (TWO_LEVEL_INDEX, ["p", None])])
def test_set_index_names(ext, df, names):
    expected = df.copy()
    expected.index.names = names
    pdt.assert_frame_equal(run(ext, df, lambda p, t: p.op("set_index_names", t, p.names(names))), expected)


def test_set_index_names_needs_one_name_per_level(ext):
    with pytest.raises(RuntimeError, match="tried to rename 2 columns but only 1 names"):
        run(ext, TWO_LEVEL_INDEX, lambda p, t: p.op("set_index_names", t, p.names(["p"])))


@pytest.mark.parametrize("df, name", [(NAMED_AXIS, "cols"), (NAMED_AXIS, None), (TWO_LEVEL_COLUMNS, ("u", "v"))])
def test_set_column_index_names(ext, df, name):
    expected = df.copy()
    if isinstance(name, tuple):
        expected.columns.names = list(name)
    else:
        expected.columns.name = name
    pdt.assert_frame_equal(run(ext, df, lambda p, t: p.op("set_column_index_names", t, p.name(name))), expected)


@pytest.mark.parametrize("deep", [False, True])
def test_copy(ext, deep):
    pdt.assert_frame_equal(run(ext, NAMED_AXIS, lambda p, t: p.op("copy", t, p.i1(deep))), NAMED_AXIS.copy(deep=deep))


@pytest.mark.parametrize("df", [NAMED_AXIS, TWO_LEVEL_INDEX, NAMED_AXIS[[]], NAMED_AXIS.iloc[:0]])
def test_get_shape_is_columns_then_rows(ext, df):
    shape = run(ext, df, lambda p, t: p.op("get_shape", t, result="!velocane.shape"), "!velocane.shape")
    assert (shape.y, shape.x) == df.shape


def test_get_metadata_dtype_facts(ext):
    df = pd.DataFrame({
        "i": [1, 2, 3],
        "f": [1.5, np.nan, np.nan],
        "b": [True, False, True],
        "s": ["x", None, "z"],
        "t": pd.to_datetime(["2020-01-01", None, "2020-01-03"]).tz_localize("Asia/Tokyo"),
        "d": pd.to_timedelta([1, 2, None], unit="s"),
        "c": pd.Categorical(["lo", "hi", "lo"], categories=["lo", "hi"], ordered=True),
        "u": pd.Categorical(["p", None, "q"]),
    })
    md = run(ext, df, lambda p, t: p.op("get_metadata", t, result="!velocane.metadata"), "!velocane.metadata")
    facts = md.additional_column_metadata_vector
    assert md.column_names == list(df.columns)
    assert [f.null_count for f in facts] == df.isna().sum().tolist()
    assert [f.dtype for f in facts] == [
        "int64", "double", "bool", "utf8", "timestamp", "duration[ns]",
        "dictionary<values=string, indices=int8, ordered=1>",
        "dictionary<values=string, indices=int8, ordered=0>"]
    assert facts[4].unit == df.t.dt.unit and facts[4].timezone == str(df.t.dt.tz)
    assert facts[5].unit == df.d.dt.unit and facts[5].timezone == ""
    assert [f.is_ordered_categorical_column for f in facts[6:]] == [df.c.cat.ordered, df.u.cat.ordered]
    assert all(f.unit == "" for f in facts[:4] + facts[6:])
    assert md.additional_index_metadata is None


MEMORY_FRAMES = [
    pd.DataFrame({"a": [1, 2, 3], "b": [0.5, np.nan, 2.5], "c": [True, False, True]}),
    pd.DataFrame({"a": np.arange(5, dtype=np.int32), "b": np.arange(5.0)}, index=pd.Index([5.0, 4, 3, 2, 1], name="k")),
    pd.DataFrame({"a": [1, 2]}, index=pd.RangeIndex(-2**40, 2**61, 2**60 + 2**39)),
    pd.DataFrame({"a": [1, 2]}, index=pd.Index([10, 20])),
]


@pytest.mark.parametrize("df", MEMORY_FRAMES)
@pytest.mark.parametrize("index", [True, False])
def test_table_memory_usage_of_numeric_columns(ext, df, index):
    got = run(ext, df, lambda p, t: p.op("get_table_memory_usage", t, attrs={"deep": False, "include_index": index}))
    expected = df.memory_usage(index=index)
    pdt.assert_series_equal(got.iloc[:, 0], expected, check_index_type=False, check_names=False)
    assert got.iloc[:, 0].name is None


@pytest.mark.parametrize("df", MEMORY_FRAMES)
@pytest.mark.parametrize("index", [True, False])
def test_column_memory_usage_of_a_series(ext, df, index):
    got = run(ext, df.a, lambda p, t: p.op("get_column_memory_usage", t,
                                           attrs={"deep": True, "include_index": index},
                                           result="!velocane.scalar", chained=False), "!velocane.scalar")
    assert got.to_pandas() == df.a.memory_usage(index=index)


def test_table_memory_usage_labels(ext):
    df = pd.DataFrame([[1, 2, 3]], columns=pd.MultiIndex.from_tuples([("x", 1), ("x", 2), ("y", 1)]))
    got = run(ext, df, lambda p, t: p.op("get_table_memory_usage", t, attrs={"deep": True, "include_index": True}))
    assert list(got.index) == ["Index", "(x, 1)", "(x, 2)", "(y, 1)"]
    got = run(ext, df, lambda p, t: p.op("get_table_memory_usage", t, attrs={"deep": True, "include_index": False}))
    pdt.assert_index_equal(got.index, df.columns)


def test_column_memory_usage_needs_a_data_column(ext):
    with pytest.raises(ValueError, match="^get_column_memory_usage: table has no data column$"):
        run(ext, NAMED_AXIS[[]], lambda p, t: p.op("get_column_memory_usage", t, attrs={"deep": False, "include_index": True},
                                                   result="!velocane.scalar", chained=False), "!velocane.scalar")
