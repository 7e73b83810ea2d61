"""The join exchange pass through `execute`: a table left-joined with two group-bys of itself over
the join keys becomes the join of the two group-bys, joined once with the table. Each program
gives what it gives with the pass switched off and what pandas gives; the optimised IR shows
whether the joins were exchanged."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from conftest import run_child
from programs import Program, functions, optional_string, table_handle

pytestmark = pytest.mark.filterwarnings("ignore:Mismatched null-like values")

DF = pd.DataFrame({"k": [3, 1, 2, 1, 3, 1], "j": [1, 1, 2, 2, 1, 1],
                   "v": [1.5, 2.5, 3.5, 4.5, 5.5, 6.5], "w": [10, 20, 30, 40, 50, 60]})


def named_agg(p, table, keys, func, column, label, dropna=True):
    """table.groupby(keys).agg(label=(column, func))."""
    return p.op("groupby_agg", table, p.const_names(keys), functions(p, [func]), p.const_names([column]),
                p.const_names([label]), attrs={"as_index": True, "dropna": dropna, "sort": True})


def merge_by_index(p, left, right, keys, how="left", suffixes=("_x", "_y")):
    """left.merge(right, how=how, left_on=keys, right_index=True, suffixes=suffixes)."""
    return p.op("join", left, right, p.string(how), p.const_names([]), p.const_names(keys), p.const_names([]),
                optional_string(p, suffixes[0]), optional_string(p, suffixes[1]),
                attrs={"leftIndex": False, "rightIndex": True})


def run_both(p, result):
    """The result with every pass, checked against the result without the "join" pass, and the
    number of joins in the optimised IR."""
    logger = p.ext.ExecutionLogger()
    got = p.run(result, logger=logger)
    pdt.assert_frame_equal(got, p.run(result, pass_options={"join": None}))
    return got, logger.optimized_ir


def exchanged(ir):
    """Whether the first join of the IR joins two tables on both indexes."""
    joins = [line for line in ir.splitlines() if '"velocane.join"' in line]
    return "leftIndex = true, rightIndex = true" in joins[0]


def merged(df, keys, *rights, how="left"):
    for right in rights:
        df = df.merge(right, how=how, left_on=keys, right_index=True)
    return df


@pytest.mark.parametrize("keys", [["k"], ["k", "j"]])
@pytest.mark.parametrize("y_first", [False, True], ids=["y before the first join", "y after it"])
def test_joins_with_two_group_bys_are_exchanged(ext, keys, y_first):
    p = Program(ext)
    table = p._input("!velocane.table", table_handle(ext, DF))
    x = named_agg(p, table, keys, "sum", "v", "v_sum")
    if y_first:
        y = named_agg(p, table, keys, "max", "w", "w_max")
        inner = merge_by_index(p, table, x, keys)
    else:
        inner = merge_by_index(p, table, x, keys)
        y = named_agg(p, table, keys, "max", "w", "w_max")
    got, ir = run_both(p, merge_by_index(p, inner, y, keys))
    assert exchanged(ir)
    assert ir.count('"velocane.join"') == 2
    pdt.assert_frame_equal(got, merged(DF, keys, DF.groupby(keys).agg(v_sum=("v", "sum")),
                                       DF.groupby(keys).agg(w_max=("w", "max"))))


def test_three_joins_are_exchanged_twice(ext):
    p = Program(ext)
    table = p._input("!velocane.table", table_handle(ext, DF))
    rights = [named_agg(p, table, ["k"], func, column, f"{column}_{func}")
              for func, column in [("sum", "v"), ("max", "w"), ("min", "v")]]
    result = table
    for right in rights:
        result = merge_by_index(p, result, right, ["k"])
    got, ir = run_both(p, result)
    assert ir.count("leftIndex = true, rightIndex = true") == 2
    g = DF.groupby("k")
    pdt.assert_frame_equal(got, merged(DF, ["k"], g.agg(v_sum=("v", "sum")), g.agg(w_max=("w", "max")),
                                       g.agg(v_min=("v", "min"))))


def test_no_exchange_where_names_or_null_groups_would_differ(ext):
    cases = []
    # X's column v is also T's: the chained joins suffix it.
    p = Program(ext)
    table = p._input("!velocane.table", table_handle(ext, DF))
    inner = merge_by_index(p, table, named_agg(p, table, ["k"], "sum", "v", "v"), ["k"])
    cases.append((p, merge_by_index(p, inner, named_agg(p, table, ["k"], "max", "w", "w_max"), ["k"]),
                  merged(DF, ["k"], DF.groupby("k").agg(v=("v", "sum")), DF.groupby("k").agg(w_max=("w", "max")))))
    # X and Y differ in dropna, over keys with a null.
    nulls = DF.assign(k=[3.0, np.nan, 2.0, 1.0, np.nan, 1.0])
    p = Program(ext)
    table = p._input("!velocane.table", table_handle(ext, nulls))
    inner = merge_by_index(p, table, named_agg(p, table, ["k"], "sum", "v", "v_sum", dropna=False), ["k"])
    cases.append((p, merge_by_index(p, inner, named_agg(p, table, ["k"], "max", "w", "w_max"), ["k"]),
                  merged(nulls, ["k"], nulls.groupby("k", dropna=False).agg(v_sum=("v", "sum")),
                         nulls.groupby("k").agg(w_max=("w", "max")))))
    # An inner join.
    p = Program(ext)
    table = p._input("!velocane.table", table_handle(ext, DF))
    inner = merge_by_index(p, table, named_agg(p, table, ["k"], "sum", "v", "v_sum"), ["k"], how="inner")
    cases.append((p, merge_by_index(p, inner, named_agg(p, table, ["k"], "max", "w", "w_max"), ["k"]),
                  merged(merged(DF, ["k"], DF.groupby("k").agg(v_sum=("v", "sum")), how="inner"), ["k"],
                         DF.groupby("k").agg(w_max=("w", "max")))))
    for p, result, expected in cases:
        got, ir = run_both(p, result)
        assert not exchanged(ir)
        pdt.assert_frame_equal(got, expected)


@pytest.mark.parametrize("y_first", [True, False], ids=["y before the first join", "y after it"])
def test_an_operation_reading_the_first_join_chain_keeps_the_program_runnable(ext, y_first):
    # Z reads the chain of the first join, and the second join's suffixes are made after Z: the
    # join of X and Y, placed after them, must not be read by Z.
    p = Program(ext)
    table = p._input("!velocane.table", table_handle(ext, DF))
    x = named_agg(p, table, ["k"], "sum", "v", "v_sum")
    y = named_agg(p, table, ["k"], "max", "w", "w_max") if y_first else None
    inner = merge_by_index(p, table, x, ["k"])
    z = named_agg(p, table, ["k"], "min", "v", "v_min")
    if not y_first:
        y = named_agg(p, table, ["k"], "max", "w", "w_max")
    outer = merge_by_index(p, inner, y, ["k"], suffixes=("_a", "_b"))
    got, ir = run_both(p, merge_by_index(p, outer, z, ["k"], suffixes=("_c", "_d")))
    assert exchanged(ir)
    g = DF.groupby("k")
    pdt.assert_frame_equal(got, merged(DF, ["k"], g.agg(v_sum=("v", "sum")), g.agg(w_max=("w", "max")),
                                       g.agg(v_min=("v", "min"))))


def test_a_frame_made_in_the_program_is_known_by_its_metadata(ext):
    p = Program(ext)
    table = p.frame(DF)
    inner = merge_by_index(p, table, named_agg(p, table, ["k"], "sum", "v", "v_sum"), ["k"])
    got, ir = run_both(p, merge_by_index(p, inner, named_agg(p, table, ["k"], "max", "w", "w_max"), ["k"]))
    assert exchanged(ir)
    pdt.assert_frame_equal(got, merged(DF, ["k"], DF.groupby("k").agg(v_sum=("v", "sum")),
                                       DF.groupby("k").agg(w_max=("w", "max"))))


CHILD = """
import sys
sys.path[:0] = {paths!r}
import velocane_ext as ext
import test_join_exchange as t
from programs import Program, table_handle
p = Program(ext)
table = p._input("!velocane.table", table_handle(ext, t.DF))
inner = t.merge_by_index(p, table, t.named_agg(p, table, ["k"], "sum", "v", "v_sum"), ["k"])
p.run(t.merge_by_index(p, inner, t.named_agg(p, table, ["k"], "max", "w", "w_max"), ["k"]))
"""


@pytest.mark.parametrize("level, noted", [("3", True), ("2", False)])
def test_the_rewrite_is_noted_at_level_three(level, noted):
    import sys
    done = run_child(CHILD.format(paths=sys.path), env={"LUMO_LOG_LEVEL": level})
    assert done.returncode == 0, done.stderr
    assert ("Optimize JoinOp: " in done.stdout) == noted
