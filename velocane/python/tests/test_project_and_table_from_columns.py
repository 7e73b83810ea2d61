"""Column selection by label and frames built from several series, through `execute`, compared
with what pandas itself gives."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from frames import metadata_of, placeholders, restore

BACK = ["!velocane.pyobj", "!velocane.metadata", "!vevo.chain"]


def _name_ir(label, scalars, lines):
    """IR lines building the column name of `label` (a tuple: one level per member); returns its SSA name."""
    members = list(label) if isinstance(label, tuple) else [label]
    elements = []
    for member in members:
        s = f"%s{len(scalars)}"
        scalars.append(member)
        e = f"%e{len(scalars)}"
        lines.append(f'{e} = "velocane.make_column_name_element.from_scalar"({s}) : (!velocane.scalar) -> !velocane.column_name_element')
        elements.append(e)
    n = f"%n{len(lines)}"
    if isinstance(label, tuple):
        types = ", ".join(["!velocane.column_name_element"] * len(elements))
        lines.append(f'{n} = "velocane.make_column_name.from_vector"({", ".join(elements)}) : ({types}) -> !velocane.column_name')
    else:
        lines.append(f'{n} = "velocane.make_column_name.from_scalar"({elements[0]}) : (!velocane.column_name_element) -> !velocane.column_name')
    return n


def _module(frame_count, scalar_count, lines, result):
    args = [f"%o{i}: !velocane.pyobj, %m{i}: !velocane.metadata" for i in range(frame_count)]
    args += [f"%s{i}: !velocane.scalar" for i in range(scalar_count)]
    args.append("%c: !vevo.chain")
    body = [f'%t{i} = "velocane.from_pandas.frame.metadata"(%o{i}, %m{i}) : (!velocane.pyobj, !velocane.metadata) -> !velocane.table'
            for i in range(frame_count)]
    body += lines
    body.append(f'%f, %md, %c3 = "velocane.to_pandas.frame.metadata"({result}, %c2) : (!velocane.table, !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain)')
    body.append("vevo.return %f, %md, %c3 : !velocane.pyobj, !velocane.metadata, !vevo.chain")
    return ("module {\n  func.func @main(" + ", ".join(args) + ") -> (!velocane.pyobj, !velocane.metadata, !vevo.chain) {\n    "
            + "\n    ".join(body) + "\n  }\n}\n")


def _execute(ext, ir, frames, scalars, pd_under2=False):
    inv = ext.FunctionInvocation()
    inv.ir = ir
    inv.input_types = (["!velocane.pyobj", "!velocane.metadata"] * len(frames) + ["!velocane.scalar"] * len(scalars)
                       + ["!vevo.chain"])
    inv.input_values = [v for df in frames for v in (placeholders(df), metadata_of(ext, df))]
    inv.input_values += [ext.Scalar(s) for s in scalars] + [None]
    inv.output_types = BACK
    opts = ext.VelocaneCompileOptions()
    opts._pd_version_under2 = pd_under2
    frame, md, _ = ext.execute(ext.VelocaneContext(), opts, inv, None)
    return restore(frame, md)


def project(ext, df, selector, op="project"):
    """`op` of `df` by `selector`: a label, or a list of labels."""
    scalars, lines = [], []
    if isinstance(selector, list):
        names = [_name_ir(label, scalars, lines) for label in selector]
        types = ", ".join(["!velocane.column_name"] * len(names))
        lines.append(f'%v = "velocane.make_vector_or_scalar_of_column_name.from_vector"({", ".join(names)}) : ({types}) -> !velocane.vector_or_scalar_of_column_name')
    else:
        name = _name_ir(selector, scalars, lines)
        lines.append(f'%v = "velocane.make_vector_or_scalar_of_column_name.from_scalar"({name}) : (!velocane.column_name) -> !velocane.vector_or_scalar_of_column_name')
    lines.append(f'%p, %c2 = "velocane.{op}"(%t0, %v, %c) : (!velocane.table, !velocane.vector_or_scalar_of_column_name, !vevo.chain) -> (!velocane.table, !vevo.chain)')
    return _execute(ext, _module(1, len(scalars), lines, "%p"), [df], scalars)


def from_columns(ext, series, names, pd_under2=False):
    """A frame of the series (each given as a one-column frame) under `names`."""
    scalars, lines = [], []
    refs = [_name_ir(name, scalars, lines) for name in names]
    tables = ", ".join(f"%t{i}" for i in range(len(series)))
    table_types = ", ".join(["!velocane.table"] * len(series))
    name_types = ", ".join(["!velocane.column_name"] * len(refs))
    lines.append(f'%tt = "velocane.make_tuple.table"({tables}) : ({table_types}) -> tuple<{table_types}>')
    lines.append(f'%nt = "velocane.make_tuple.column_name"({", ".join(refs)}) : ({name_types}) -> tuple<{name_types}>')
    lines.append(f'%r, %c2 = "velocane.create_table.from_columns"(%tt, %nt, %c) : (tuple<{table_types}>, tuple<{name_types}>, !vevo.chain) -> (!velocane.table, !vevo.chain)')
    frames = [s.to_frame() for s in series]
    return _execute(ext, _module(len(series), len(scalars), lines, "%r"), frames, scalars, pd_under2)


DUPLICATED = pd.DataFrame([[1, 2.5, 3], [4, 5.5, 6]], columns=["a", "b", "a"], index=pd.Index([10, 20], name="i"))
TWO_LEVEL = pd.DataFrame([[1, 2, 3]], columns=pd.MultiIndex.from_tuples([("a", "x"), ("a", "y"), ("b", "z")]))
EMPTY_REST = pd.DataFrame([[1, 2]], columns=pd.MultiIndex.from_tuples([("a", ""), ("b", "x")]))


@pytest.mark.parametrize("df, selector", [
    (DUPLICATED, "a"),                # a label two columns share
    (DUPLICATED, ["b", "a", "b"]),    # a list repeating a label
    (DUPLICATED, []),                 # an empty list
    (TWO_LEVEL, "a"),                 # a partial key: the remaining level names the columns
    (TWO_LEVEL, ["b", "a"]),          # a list keeps the full names
    (TWO_LEVEL, [("b", "z"), ("a", "x")]),
    (EMPTY_REST, "a"),                # a partial key over (a, ""): one column named a
])
def test_project_matches_pandas(ext, df, selector):
    expected = df[selector]
    if isinstance(expected, pd.Series):
        expected = expected.to_frame()
    pdt.assert_frame_equal(project(ext, df, selector), expected)


@pytest.mark.parametrize("selector, present", [
    (["zz", "b", "yy"], ["b"]),
    (["zz"], []),
    ("zz", []),
])
def test_project_intersect_skips_missing_labels(ext, selector, present):
    pdt.assert_frame_equal(project(ext, DUPLICATED, selector, "project_intersect"), DUPLICATED[present])


@pytest.mark.parametrize("selector", ["zz", ["zz", "yy", "zz"], ["yy", "a", "zz", "yy"]])
def test_project_missing_labels_raise_pandas_key_errors(ext, selector):
    with pytest.raises(KeyError) as expected:
        DUPLICATED[selector]
    with pytest.raises(KeyError) as got:
        project(ext, DUPLICATED, selector)
    # The same text as pandas' traceback line: a single label is quoted as its repr.
    assert got.value.args[0] in (expected.value.args[0], repr(expected.value.args[0]))


def _series(values, index, name=None, dtype=None):
    return pd.Series(values, index=pd.Index(index, name=name), dtype=dtype)


@pytest.mark.parametrize("series", [
    [_series([1, 2, 3], [3, 1, 2]), _series([4.5, 5.5, 6.5], [3, 1, 2])],           # equal indexes: order kept
    [_series([1, 2, 3], [0, 1, 2]), _series([4, 5, 6], [1, 2, 3])],                 # overlapping; ints gain nulls
    [_series([1, 2], [5, 1]), _series([3, 4], [3, 0])],                            # disjoint, unsorted
    [_series(["p", "q"], ["b", "a"]), _series(["r"], ["c"]), _series(["s"], ["a"])],  # strings, three inputs
    [_series([1.5, 2.5], [1.0, np.nan]), _series([3.5, 4.5], [np.nan, 2.0])],      # NaN labels match
    [_series([1, 2], [0, 1], name="i"), _series([3, 4], [0, 1], name="j")],         # differing names: None
    [_series([1, 2], [0, 1], name="i"), _series([3, 4], [1, 2], name="j")],
    [_series([1, 2], [0, 1], name="i"), _series([3, 4], [1, 2], name="i")],         # a shared name stays
    [_series([1, 2], [1, 2]), _series([3, 4], [1.5, 2.0])],                         # int and float labels
    [_series([1, 2], pd.to_datetime(["2020-01-02", "2020-01-01"])), _series([3.0], pd.to_datetime(["2020-01-03"]))],
    [_series([1, 2], pd.CategoricalIndex(["b", "a"], categories=["z", "a", "b"])),  # shared categories stay,
     _series([3, 4], pd.CategoricalIndex(["a", "z"], categories=["z", "a", "b"]))],  # in their order
    [_series([1, 2], pd.CategoricalIndex(["b", "a"])), _series([3, 4], pd.CategoricalIndex(["a", "c"]))],
])
def test_create_table_from_columns_matches_pandas(ext, series):
    names = [f"c{i}" for i in range(len(series))]
    expected = pd.DataFrame(dict(zip(names, series)))
    # pandas infers a frequency for the union of datetime labels; it is no value.
    pdt.assert_frame_equal(from_columns(ext, series, names), expected, check_freq=False)


# The union of a nullable index with numbers (or booleans with booleans) keeps the nullable dtype.
@pytest.mark.parametrize("first, second", [
    (pd.array([1, None], dtype="Int64"), [10, 20]), ([10, 20], pd.array([1, None], dtype="Int64")),
    (pd.array([1, None], dtype="Int64"), [1.5, np.nan]), ([1.5], pd.array([1, None], dtype="Int64")),
    (pd.array([1, None], dtype="Int64"), pd.Index([], dtype="int64")),
    (pd.array([1.5, None], dtype="Float64"), [2, 3]), (pd.array([1, None], dtype="Int64"), pd.CategoricalIndex([1, 2])),
    ([True, False], pd.array([True, None], dtype="boolean")), (pd.array([True, None], dtype="boolean"), [False]),
])
def test_create_table_from_columns_of_a_nullable_index(ext, first, second):
    series = [pd.Series(range(len(first)), index=pd.Index(first)), pd.Series(range(len(second)), index=pd.Index(second))]
    expected = pd.DataFrame({"c0": series[0], "c1": series[1]})
    pdt.assert_frame_equal(from_columns(ext, series, ["c0", "c1"]), expected)


@pytest.mark.parametrize("pd_under2", [False, True])
def test_create_table_from_no_columns(ext, pd_under2):
    got = from_columns(ext, [], [], pd_under2)
    assert got.shape == (0, 0)
    if pd_under2:
        assert got.index.dtype == object and not isinstance(got.index, pd.RangeIndex)
    else:
        pdt.assert_index_equal(got.index, pd.DataFrame({}).index)


@pytest.mark.parametrize("series", [
    [_series([1, 2], [0, 0]), _series([4, 5], [0, 0])],      # equal indexes: kept as they are
    [_series([1, 2, 3], [0, 0, 1]), _series([4, 5], [0, 1])],
    [_series([1, 2], [0, 0]), _series([4], [0])],
    [_series([1, 2], [0, 0]), _series([4, 5], [1, 2])],
])
def test_create_table_from_columns_with_repeated_labels(ext, series):
    names = [f"c{i}" for i in range(len(series))]
    try:
        expected = pd.DataFrame(dict(zip(names, series)))
    except ValueError as error:
        with pytest.raises(ValueError, match=str(error)):
            from_columns(ext, series, names)
    else:
        pdt.assert_frame_equal(from_columns(ext, series, names), expected)
