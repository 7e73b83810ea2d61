"""The group-by sharing pass through `execute`: a coarser group-by of a table computed from the
result of a finer one. Each program gives what it gives with the pass switched off and what pandas
gives; the optimised IR shows whether the group-by was shared."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from conftest import run_child
from programs import Program, functions, outcome, table_handle

pytestmark = pytest.mark.filterwarnings("ignore:Mismatched null-like values")

DF = pd.DataFrame({
    "a": [2, 1, 2, 1, 2, 1, 3],
    "b": [1.0, np.nan, 2.0, 1.0, np.nan, 1.0, 4.0],
    "c": [1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5],
    "n": [1, 2, 3, 4, 5, 6, 7],
    "f": [True, False, True, True, False, True, False],
    "s": ["p", "q", "r", "s", "t", "u", "v"],
})


def groupby(p, table, keys, funcs, selection, dropna):
    return p.op("groupby_select_agg", table, p.const_names(keys), functions(p, funcs), p.const_names([]),
                p.const_names([]), p.const_name_list(selection),
                attrs={"as_index": True, "dropna": dropna, "sort": True})


def run_both(p, result):
    """The result with every pass, checked against the result without the "groupby" pass, and
    whether a group-by was shared."""
    logger = p.ext.ExecutionLogger()
    got = outcome(p, result, logger=logger)
    plain = outcome(p, result, pass_options={"groupby": None})
    if isinstance(got, pd.DataFrame):
        pdt.assert_frame_equal(got, plain)
    else:
        assert got == plain
    return got, '"velocane.groupby_agg"' in logger.optimized_ir


def finer_then_coarser(ext, funcs, selection, dropna=(False, False), df=DF, keys=(["a", "b"], ["a"])):
    """The coarser group-by of a table handle after the finer one; the coarser result."""
    p = Program(ext)
    table = p._input("!velocane.table", table_handle(ext, df))
    groupby(p, table, keys[0], funcs, selection, dropna[0])
    return p, groupby(p, table, keys[1], funcs, selection, dropna[1])


def expected(df, keys, func, selection, dropna):
    result = df.groupby(keys, dropna=dropna)[selection].agg(func)
    return result.to_frame() if isinstance(result, pd.Series) else result


@pytest.mark.parametrize("func, selection, dropna, shared", [
    ("sum", ["c", "n"], (False, False), True),
    ("sum", ["c", "n", "f"], (False, True), True),   # the coarser one may drop its own null keys
    ("sum", ["c"], (True, True), False),             # the finer one dropped rows with a null b
    ("sum", ["c"], (True, False), False),
    ("min", ["c", "s"], (False, False), True),
    ("max", ["s"], (False, False), True),
    ("count", ["c"], (False, False), False),
    ("mean", ["c"], (False, False), False),
    ("sum", "c", (False, False), True),              # a series group-by
], ids=lambda v: str(v))
def test_a_coarser_group_by_is_computed_from_a_finer_one(ext, func, selection, dropna, shared):
    p, coarser = finer_then_coarser(ext, [func], selection, dropna)
    got, was_shared = run_both(p, coarser)
    assert was_shared == shared
    pdt.assert_frame_equal(got, expected(DF, ["a"], func, selection, dropna[1]))


@pytest.mark.parametrize("selection", [["s"], ["c", "s"]])
def test_a_sum_of_strings_is_not_shared(ext, selection):
    """pandas concatenates strings in row order; the shared result would be in key order."""
    p, coarser = finer_then_coarser(ext, ["sum"], selection)
    got, was_shared = run_both(p, coarser)
    assert not was_shared
    if isinstance(got, pd.DataFrame):
        pdt.assert_frame_equal(got, expected(DF, ["a"], "sum", selection, False))


def test_a_list_of_functions_is_not_shared(ext):
    p, coarser = finer_then_coarser(ext, [["min", "max"]], ["c"])
    got, was_shared = run_both(p, coarser)
    assert not was_shared
    pdt.assert_frame_equal(got, DF.groupby("a", dropna=False)[["c"]].agg(["min", "max"]))


def test_sum_needs_the_dtypes_of_the_backend(ext):
    """A frame made in the program has no dtype facts: only min and max are shared."""
    for func, shared in [("sum", False), ("max", True)]:
        p = Program(ext)
        table = p.frame(DF)
        groupby(p, table, ["a", "b"], [func], ["c"], False)
        got, was_shared = run_both(p, groupby(p, table, ["a"], [func], ["c"], False))
        assert was_shared == shared
        pdt.assert_frame_equal(got, expected(DF, ["a"], func, ["c"], False))


@pytest.mark.parametrize("keys, shared", [
    ((["a", "b"], ["a", "b"]), True),   # the same group-by twice: the second reads the first
    ((["a", "b"], ["b", "a"]), True),   # the same keys in another order: grouped again
    ((["a"], ["b"]), False),
], ids=["duplicate", "reordered", "disjoint"])
def test_group_bys_over_the_same_keys(ext, keys, shared):
    p, second = finer_then_coarser(ext, ["sum"], ["c"], keys=keys)
    logger = ext.ExecutionLogger()
    got = p.run(second, logger=logger)
    pdt.assert_frame_equal(got, p.run(second, pass_options={"groupby": None}))
    pdt.assert_frame_equal(got, expected(DF, keys[1], "sum", ["c"], False))
    assert (logger.optimized_ir.count('"velocane.groupby_select_agg"') == 1) == shared


def test_a_coarser_group_by_made_first_is_shared(ext):
    """The finer group-by follows the coarser one in chain order only: the coarser one leaves the
    chain and is computed from the finer one."""
    p = Program(ext)
    table = p._input("!velocane.table", table_handle(ext, DF))
    coarser = groupby(p, table, ["a"], ["sum"], ["c"], False)
    groupby(p, table, ["a", "b"], ["sum"], ["c"], False)
    got, was_shared = run_both(p, coarser)
    assert was_shared
    pdt.assert_frame_equal(got, expected(DF, ["a"], "sum", ["c"], False))


def test_a_selected_key_is_not_shared(ext):
    p, coarser = finer_then_coarser(ext, ["max"], ["c", "b"], keys=(["a", "b"], ["a"]))
    got, was_shared = run_both(p, coarser)
    assert not was_shared
    pdt.assert_frame_equal(got, expected(DF, ["a"], "max", ["c", "b"], False))


CHILD = """
import sys
sys.path[:0] = {paths!r}
import velocane_ext as ext
from test_groupby_sharing import finer_then_coarser
p, coarser = finer_then_coarser(ext, ["sum"], ["c"])
p.run(coarser)
"""


@pytest.mark.parametrize("level, noted", [("3", True), ("2", False)])
def test_the_rewrite_is_noted_at_level_three(level, noted):
    import sys
    done = run_child(CHILD.format(paths=sys.path), env={"LUMO_LOG_LEVEL": level})
    assert done.returncode == 0, done.stderr
    assert ("Optimize GroupbySelectAggOp: child=1" in done.stdout + done.stderr) == noted
