"""The pushdown pass through `execute`: filters moved in front of joins and sorts, a CSV reader
narrowed and argument tables projected to the columns used. Each program gives, optimised, what
it gives without optimisation ("-O0") and what pandas gives."""
import pandas as pd
import pandas.testing as pdt
import pyarrow.parquet as pq
import pytest

from frames import metadata_of
from programs import Program, functions, optional_string, table_handle

pytestmark = pytest.mark.filterwarnings("ignore:Mismatched null-like values")

LEFT = pd.DataFrame({"k": [1, 2, 3, 1, 2, 3, 4, 1], "a": [5, 1, 7, 3, 9, 2, 8, 6],
                     "g": ["x", "y", "x", "y", "x", "y", "x", "x"], "b": [0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5]})
RIGHT = pd.DataFrame({"k": [1, 2, 3, 5], "u": [7, 8, 9, 10], "w": [10.0, 20.0, 30.0, 40.0],
                      "v": ["p", "q", "r", "s"], "z": [1, 2, 3, 4]})


def filtered(p, table, conditions):
    """`table` filtered by each (column, operator, value) in turn: a projection of the column,
    a comparison with a scalar and a filter."""
    for column, operator, value in conditions:
        column_table = p.op("project", table, p.const_name_list(column))
        mask = p.op(f"{operator}.vector.scalar", column_table, p.scalar(value))
        table = p.op("filter", table, mask, attrs={"no_align": False})
    return table


def grouped_sum(p, table, key, column):
    return p.op("groupby_agg", table, p.const_names([key]), functions(p, ["sum"]), p.const_names([column]), p.const_names([]),
                attrs={"as_index": True, "dropna": True, "sort": True})


def csv_join_program(ext, path, how, conditions):
    """read_csv(path) (LEFT) merged with the argument table RIGHT on k, filtered, then the sum of w
    by g."""
    p = Program(ext)
    left = p.op("read_csv_with_metadata", p.string(str(path)), p._input("!velocane.read_csv_options", ext.ReadCSVOptions()),
                p._input("!velocane.metadata", metadata_of(ext, LEFT)), chained=False)
    right = p._input("!velocane.table", table_handle(ext, RIGHT))
    joined = p.op("join", left, right, p.string(how), p.const_names(["k"]), p.const_names([]), p.const_names([]),
                  optional_string(p, "_x"), optional_string(p, "_y"), attrs={"leftIndex": False, "rightIndex": False})
    return p, grouped_sum(p, filtered(p, joined, conditions), "g", "w")


# The projection-motion passes run before this one; switched off, they leave its work alone to see.
# So does the pattern pass after it, which folds a filter moved before a join into the join.
WITHOUT_MOTION = {"mv_projection": None, "add_projection_groupby_agg": None,
                  "add_projection_groupby_select_agg": None, "pat": None}


def run_both(p, result, pass_options=None):
    """The optimised result with its optimised IR, checked against the result without
    optimisation."""
    logger = p.ext.ExecutionLogger()
    got = p.run(result, logger=logger, pass_options={**WITHOUT_MOTION, **(pass_options or {})})
    pdt.assert_frame_equal(got, p.run(result, flags="-O0"))
    return got, logger


def ops(ir):
    """The operation names of an IR text, in order."""
    return [line.split('"')[1] for line in ir.splitlines() if line.strip().startswith("%") and '"' in line]


def pandas_filter(df, conditions):
    for column, operator, value in conditions:
        df = df[getattr(df[column], operator)(value)]
    return df


@pytest.fixture
def csv_path(tmp_path):
    path = tmp_path / "left.csv"
    LEFT.to_csv(path, index=False)
    return path


def test_a_filter_on_the_read_table_moves_before_the_join(ext, csv_path):
    conditions = [("a", "gt", 2)]
    got, logger = run_both(*csv_join_program(ext, csv_path, "inner", conditions))
    order = ops(logger.optimized_ir)
    assert order.count("velocane.filter") == 1
    assert order.index("velocane.filter") < order.index("velocane.join")
    assert "velocane.update_read_csv_options" in order
    # The reader reads k, a and g, in the file's order; the argument table gives k and w.
    assert "update_read_csv_options(%arg0, ['k', 'a', 'g'])" in logger.optimized_pretty_ir
    assert "project(%arg2, ['k', 'w'])" in logger.optimized_pretty_ir
    merged = pandas_filter(pd.merge(pd.read_csv(csv_path), RIGHT, on="k"), conditions)
    pdt.assert_frame_equal(got, merged.groupby("g").agg({"w": "sum"}))


def test_the_patterns_fold_a_moved_filter_into_its_join(ext, csv_path):
    conditions = [("a", "gt", 2)]
    p, result = csv_join_program(ext, csv_path, "inner", conditions)
    logger = ext.ExecutionLogger()
    got = p.run(result, logger=logger)
    order = ops(logger.optimized_ir)
    assert "velocane.join_with_mask" in order
    assert "velocane.join" not in order and "velocane.filter" not in order
    merged = pandas_filter(pd.merge(pd.read_csv(csv_path), RIGHT, on="k"), conditions)
    pdt.assert_frame_equal(got, merged.groupby("g").agg({"w": "sum"}))


@pytest.mark.parametrize("merge, filters, ands", [("true", 1, 1), ("false", 2, 0)])
def test_two_filters_move_merged_or_in_a_row(ext, csv_path, merge, filters, ands):
    conditions = [("a", "gt", 2), ("b", "lt", 7.0)]
    p, result = csv_join_program(ext, csv_path, "inner", conditions)
    got, logger = run_both(p, result, pass_options={"pushdown": f"merge={merge}"})
    order = ops(logger.optimized_ir)
    assert order.count("velocane.filter") == filters
    assert order.count("velocane.and.vector.vector") == ands
    assert max(i for i, n in enumerate(order) if n == "velocane.filter") < order.index("velocane.join")
    merged = pandas_filter(pd.merge(pd.read_csv(csv_path), RIGHT, on="k"), conditions)
    pdt.assert_frame_equal(got, merged.groupby("g").agg({"w": "sum"}))


@pytest.mark.parametrize("how", ["left", "right", "outer"])
def test_filters_on_left_columns_stay_after_joins_that_keep_unmatched_rows(ext, csv_path, how):
    # "right" and "outer" keep right rows that a filtered left input would leave unmatched;
    # under "left" the unmatched left row (k=4) makes RIGHT's int columns float64 in pandas,
    # also when the filter removes that row afterwards, and RIGHT's dtypes are not known.
    conditions = [("a", "lt", 6)]
    got, logger = run_both(*csv_join_program(ext, csv_path, how, conditions))
    order = ops(logger.optimized_ir)
    assert order.index("velocane.filter") > order.index("velocane.join")
    merged = pandas_filter(pd.merge(pd.read_csv(csv_path), RIGHT, on="k", how=how), conditions)
    pdt.assert_frame_equal(got, merged.groupby("g").agg({"w": "sum"}))


@pytest.mark.parametrize("ignore_index", [False, True])
def test_a_filter_after_a_sort_moves_before_it(ext, ignore_index):
    p = Program(ext)
    flags = p._tuple("i1", [p.i1(True)], "i1")
    table = p.op("sort_values", p.frame(LEFT), p.const_names(["a"]), flags,
                 attrs={"ignore_index": ignore_index, "is_series": False, "na_pos": True, "stable": True})
    result = filtered(p, table, [("b", "gt", 2.0)])
    got, logger = run_both(p, result)
    order = ops(logger.optimized_ir)
    # With ignore_index the filter would have to renumber the rows: it stays.
    assert (order.index("velocane.filter") < order.index("velocane.sort_values")) == (not ignore_index)
    expected = LEFT.sort_values("a", kind="stable", ignore_index=ignore_index)
    pdt.assert_frame_equal(got, expected[expected.b > 2.0])


def test_an_argument_table_is_projected_to_the_columns_used(ext):
    p = Program(ext)
    table = p._input("!velocane.table", table_handle(ext, RIGHT))
    result = grouped_sum(p, table, "v", "u")
    got, logger = run_both(p, result)
    assert "project(%arg0, ['u', 'v'])" in logger.optimized_pretty_ir
    pdt.assert_frame_equal(got, RIGHT.groupby("v").agg({"u": "sum"}))


def test_a_two_level_column_index_is_never_projected(ext):
    df = pd.DataFrame([[1, 2.5, 3], [1, 4.5, 6], [2, 0.5, 9]],
                      columns=pd.MultiIndex.from_tuples([("k", ""), ("x", "a"), ("x", "b")]))
    p = Program(ext)
    table = p._input("!velocane.table", table_handle(ext, df))
    result = p.op("sort_values", table, p.names([("x", "a")]), p._tuple("i1", [p.i1(True)], "i1"),
                  attrs={"ignore_index": False, "is_series": False, "na_pos": True, "stable": True})
    projected = p.op("project", result, p.name_list([("x", "a"), ("k", "")]))
    got, logger = run_both(p, projected)
    assert "project(%arg0" not in logger.optimized_pretty_ir
    pdt.assert_frame_equal(got, df.sort_values(("x", "a"))[[("x", "a"), ("k", "")]])


@pytest.mark.parametrize("writer", ["write_parquet", "print.table"])
def test_an_effect_after_a_moved_filter_still_happens(ext, tmp_path, capfd, writer):
    path = tmp_path / "out.parquet"
    p = Program(ext)
    joined = p.op("join", p.frame(LEFT), p._input("!velocane.table", table_handle(ext, RIGHT)), p.string("inner"),
                  p.const_names(["k"]), p.const_names([]), p.const_names([]), optional_string(p, "_x"), optional_string(p, "_y"),
                  attrs={"leftIndex": False, "rightIndex": False})
    result = grouped_sum(p, filtered(p, joined, [("a", "gt", 2)]), "g", "w")
    if writer == "write_parquet":
        options = ext.WriteParquetOptions()
        c = p._fresh("!vevo.chain", "c")
        p.lines.append(f'{c} = "velocane.write_parquet"({result}, {p.string(str(path))}, '
                       f'{p._input("!velocane.write_parquet_options", options)}, {p.chain}) : '
                       "(!velocane.table, !vevo.string, !velocane.write_parquet_options, !vevo.chain) -> !vevo.chain")
    else:
        c = p._fresh("!vevo.chain", "c")
        p.lines.append(f'{c} = "velocane.print.table"({result}, {p.chain}) : (!velocane.table, !vevo.chain) -> !vevo.chain')
    p.chain = c
    logger = ext.ExecutionLogger()
    got = p.run(result, logger=logger, pass_options=WITHOUT_MOTION)
    order = ops(logger.optimized_ir)
    assert order.index("velocane.filter") < order.index("velocane.join")
    assert f"velocane.{writer}" in order
    merged = pd.merge(LEFT, RIGHT, on="k")
    expected = merged[merged.a > 2].groupby("g").agg({"w": "sum"})
    pdt.assert_frame_equal(got, expected)
    if writer == "write_parquet":
        assert pq.read_table(path).num_rows == len(expected)
    else:
        assert "x" in capfd.readouterr().out


@pytest.mark.parametrize("new", ["u2", "w"], ids=["fresh label", "label of another column"])
def test_a_renamed_argument_table_keeps_what_the_new_label_needs(ext, new):
    p = Program(ext)
    table = p._input("!velocane.table", table_handle(ext, RIGHT))
    renamed = p.op("rename_specified", table, p.const_names(["u"]), p.const_names([new]))
    result = p.op("project", renamed, p.const_name_list([new]))
    got, logger = run_both(p, result)
    assert "project(%arg0" in logger.optimized_pretty_ir
    pdt.assert_frame_equal(got, RIGHT.rename(columns={"u": new})[[new]])


@pytest.mark.parametrize("listed", [[], ["w", "u", "k", "v"]], ids=["all columns", "listed columns"])
def test_a_parquet_reader_reads_only_the_columns_used(ext, tmp_path, listed):
    path = tmp_path / "right.parquet"
    RIGHT.to_parquet(path, index=False)
    p = Program(ext)
    table = p.op("read_parquet_with_metadata", p.string(str(path)), p.const_names(listed),
                 p._input("!velocane.metadata", metadata_of(ext, pd.read_parquet(path))), chained=False)
    result = grouped_sum(p, table, "v", "u")
    got, logger = run_both(p, result)
    # The listed order is kept; without a list, the file's.
    assert ("read_parquet_with_metadata('" + str(path) + "', ['u', 'v']") in logger.optimized_pretty_ir
    pdt.assert_frame_equal(got, RIGHT.groupby("v").agg({"u": "sum"}))


def test_the_whole_pipeline_gives_pandas_results(ext, csv_path):
    conditions = [("a", "gt", 2), ("b", "lt", 7.0)]
    p, result = csv_join_program(ext, csv_path, "inner", conditions)
    logger = ext.ExecutionLogger()
    got = p.run(result, logger=logger)
    assert "velocane.update_read_csv_options" in ops(logger.optimized_ir)
    pdt.assert_frame_equal(got, p.run(result, flags="-O0"))
    merged = pandas_filter(pd.merge(pd.read_csv(csv_path), RIGHT, on="k"), conditions)
    pdt.assert_frame_equal(got, merged.groupby("g").agg({"w": "sum"}))
