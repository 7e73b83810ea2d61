"""The projection-motion passes through `execute`: projections moved above sorts, drops,
assignments, renames, joins and group-bys, and projections inserted before group-bys. Each program
gives, optimised, what it gives without optimisation ("-O0") and what pandas gives; the pushdown
pass, which would add projections of its own, is switched off."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from conftest import run_child
from programs import Program, functions, optional_string, outcome

pytestmark = pytest.mark.filterwarnings("ignore:Mismatched null-like values")

DF = pd.DataFrame({"k": [3, 1, 2, 1, 3], "a": [1.5, 2.5, 3.5, 4.5, 5.5], "b": [10, 20, 30, 40, 50],
                   "d": ["p", "q", "r", "s", "t"], "g": ["x", "y", "x", "y", "x"]})
RIGHT = pd.DataFrame({"k": [1, 2, 3], "w": [7.0, 8.0, 9.0], "d": ["u", "v", "w"]})
WITHOUT_PUSHDOWN = {"pushdown": None}


def ops(ir):
    """The operation names of an IR text, in order."""
    return [line.split('"')[1] for line in ir.splitlines() if line.strip().startswith("%") and '"' in line]


def run_both(p, result):
    """The optimised result and operation names, checked against the result without
    optimisation."""
    logger = p.ext.ExecutionLogger()
    got = outcome(p, result, logger=logger, pass_options=WITHOUT_PUSHDOWN)
    plain = outcome(p, result, flags="-O0")
    if isinstance(got, pd.DataFrame):
        pdt.assert_frame_equal(got, plain)
    else:
        assert got == plain
    return got, ops(logger.optimized_ir)


def sort(p, table, by):
    return p.op("sort_values", table, p.const_names(by), p._tuple("i1", [p.i1(True)] * len(by), "i1"),
                attrs={"ignore_index": False, "is_series": False, "na_pos": True, "stable": True})


def project(p, table, labels):
    return p.op("project", table, p.const_name_list(labels))


@pytest.mark.parametrize("labels, consumer_stays", [(["a", "k"], False), ("a", True), (["a"], True)])
def test_a_projection_moves_above_a_sort(ext, labels, consumer_stays):
    p = Program(ext)
    got, order = run_both(p, project(p, sort(p, p.frame(DF), ["k"]), labels))
    projections = [i for i, name in enumerate(order) if name.startswith("velocane.project")]
    assert projections[0] < order.index("velocane.sort_values")
    assert (projections[-1] > order.index("velocane.sort_values")) == consumer_stays
    expected = DF.sort_values("k", kind="stable")[labels]
    pdt.assert_frame_equal(got, expected.to_frame() if isinstance(expected, pd.Series) else expected)


def test_reordering_nested_projections_change_nothing(ext):
    p = Program(ext)
    got, order = run_both(p, project(p, project(p, p.frame(DF), ["a", "b"]), ["b", "a"]))
    assert order.count("velocane.project") == 2
    pdt.assert_frame_equal(got, DF[["a", "b"]][["b", "a"]])


def drop(p, table, labels):
    return p.op("drop_columns", table, p.const_name_list(labels), attrs={"level": -1})


def test_a_drop_goes_and_a_sibling_projection_keeps_it(ext):
    p = Program(ext)
    dropped = drop(p, sort(p, p.frame(DF), ["k"]), ["d"])
    first = project(p, dropped, ["a"])
    second = p.op("project_intersect", dropped, p.const_name_list(["a", "d"]))
    both = p._tuple("table", [first, second], "!velocane.table")
    got, order = run_both(p, p.op("concat", both, attrs={"ignore_index": False, "no_align": False}))
    assert "velocane.drop_columns" in order  # the sibling asks for d: the drop stays
    kept = DF.sort_values("k", kind="stable").drop(columns="d")
    pdt.assert_frame_equal(got, pd.concat([kept[["a"]], kept[["a"]]]))

    p = Program(ext)
    got, order = run_both(p, project(p, drop(p, sort(p, p.frame(DF), ["k"]), ["d"]), ["a", "b"]))
    assert "velocane.drop_columns" not in order
    pdt.assert_frame_equal(got, DF.sort_values("k", kind="stable").drop(columns="d")[["a", "b"]])


def test_asking_for_a_dropped_column_raises_as_without_optimisation(ext):
    p = Program(ext)
    got, _ = run_both(p, project(p, drop(p, p.frame(DF), ["d"]), ["d"]))
    assert got[0] is KeyError
    with pytest.raises(KeyError):
        DF.drop(columns="d")[["d"]]


def test_setitem_and_rename_keep_their_consumer(ext):
    p = Program(ext)
    value = p.frame(pd.DataFrame({"c": [9, 8, 7, 6, 5]}))
    assigned = p.op("setitem", sort(p, p.frame(DF), ["k"]), p.const_name_list(["c"]), value,
                    attrs={"ignore_index": False})
    got, order = run_both(p, project(p, assigned, ["a", "c"]))
    assert order.index("velocane.project") < order.index("velocane.setitem")
    expected = DF.sort_values("k", kind="stable").copy()
    expected["c"] = pd.Series([9, 8, 7, 6, 5])  # aligned by index label
    pdt.assert_frame_equal(got, expected[["a", "c"]])

    p = Program(ext)
    renamed = p.op("rename_specified", p.frame(DF), p.const_names(["a"]), p.const_names(["x"]))
    got, order = run_both(p, project(p, renamed, ["x", "b"]))
    assert order.index("velocane.rename_specified") > order.index("velocane.project_intersect")
    pdt.assert_frame_equal(got, DF.rename(columns={"a": "x"})[["x", "b"]])


def test_a_filter_with_another_user_is_left_alone(ext):
    p = Program(ext)
    table = sort(p, p.frame(DF), ["k"])
    mask = p.op("gt.vector.scalar", project(p, table, "b"), p.scalar(15))
    filtered = p.op("filter", table, mask, attrs={"no_align": False})
    copied = p.op("copy", filtered, p.i1(False))
    both = p._tuple("table", [project(p, filtered, ["a"]), copied], "!velocane.table")
    got, order = run_both(p, p.op("concat", both, attrs={"ignore_index": False, "no_align": False}))
    assert order.count("velocane.project") == 2
    f = DF.sort_values("k", kind="stable")
    f = f[f.b > 15]
    pdt.assert_frame_equal(got, pd.concat([f[["a"]], f]))


def join(p, left, right, on=(), left_on=(), right_on=(), index=False):
    return p.op("join", left, right, p.string("inner"), p.const_names(list(on)), p.const_names(list(left_on)),
                p.const_names(list(right_on)), optional_string(p, "_x"), optional_string(p, "_y"),
                attrs={"leftIndex": index, "rightIndex": index})


@pytest.mark.parametrize("keys, labels", [
    (dict(on=["k"]), ["a", "w"]),
    (dict(left_on=["k"], right_on=["k"]), ["a", "w"]),
    (dict(index=True), ["a", "w"]),
    (dict(on=["k"]), ["d_x", "w"]),  # a suffixed column: no rewrite
], ids=["on", "left_on and right_on", "indexes", "suffix"])
def test_a_projection_narrows_both_inputs_of_a_join(ext, keys, labels):
    left, right = DF, RIGHT.assign(w=[20.0, 30.0, 40.0])
    if keys.get("index"):
        left, right = DF.set_index("k"), RIGHT.set_index("k")
    p = Program(ext)
    got, order = run_both(p, project(p, join(p, p.frame(left), p.frame(right), **keys), labels))
    narrowed = "d_x" not in labels
    assert (order.count("velocane.project_intersect") == 2) == narrowed
    if keys.get("index"):
        expected = pd.merge(left, right, left_index=True, right_index=True)
    else:
        expected = pd.merge(left, right, **{k: v for k, v in keys.items() if k != "index"})
    pdt.assert_frame_equal(got, expected[labels])


FLAGS = {"as_index": True, "dropna": True, "sort": True}


def test_group_bys_read_only_what_their_consumer_needs(ext):
    p = Program(ext)
    grouped = p.op("groupby_agg", p.frame(DF), p.const_names(["g"]), functions(p, ["sum", "max"]),
                   p.const_names(["a", "b"]), p.const_names(["total", "top"]), attrs=FLAGS)
    got, order = run_both(p, project(p, grouped, ["total"]))
    assert order.index("velocane.project_intersect") < order.index("velocane.groupby_agg")
    pdt.assert_frame_equal(got, DF.groupby("g").agg(total=("a", "sum"), top=("b", "max"))[["total"]])

    p = Program(ext)
    selected = p.op("groupby_select_agg", p.frame(DF), p.const_names(["g"]), functions(p, ["sum"]),
                    p.const_names([]), p.const_names([]), p.const_name_list(["a", "b"]), attrs=FLAGS)
    got, order = run_both(p, project(p, selected, ["a"]))
    assert order.index("velocane.project_intersect") < order.index("velocane.groupby_select_agg")
    pdt.assert_frame_equal(got, DF.groupby("g")[["a", "b"]].agg("sum")[["a"]])


@pytest.mark.parametrize("select", [False, True])
def test_a_group_by_after_a_sort_narrows_the_sort(ext, select):
    p = Program(ext)
    table = sort(p, p.frame(DF), ["d"])
    if select:
        grouped = p.op("groupby_select_agg", table, p.const_names(["g"]), functions(p, ["sum"]),
                       p.const_names([]), p.const_names([]), p.const_name_list(["a"]), attrs=FLAGS)
        expected = DF.sort_values("d").groupby("g")[["a"]].agg("sum")
    else:
        grouped = p.op("groupby_agg", table, p.const_names(["g"]), functions(p, ["sum"]), p.const_names(["a"]),
                       p.const_names([]), attrs=FLAGS)
        expected = DF.sort_values("d").groupby("g").agg({"a": "sum"})
    got, order = run_both(p, grouped)
    assert order.index("velocane.project_intersect") < order.index("velocane.sort_values")
    pdt.assert_frame_equal(got, expected)


def test_keys_naming_index_levels(ext):
    df = DF.drop(columns="d").set_index("g")
    p = Program(ext)
    got, _ = run_both(p, project(p, sort(p, p.frame(df), ["g"]), ["a"]))
    pdt.assert_frame_equal(got, df.sort_values(by="g", kind="stable")[["a"]])

    p = Program(ext)
    grouped = p.op("groupby_agg", p.frame(df), p.const_names(["g"]), functions(p, ["sum"]), p.const_names([]),
                   p.const_names([]), attrs=FLAGS)
    got, _ = run_both(p, project(p, grouped, ["a"]))
    pdt.assert_frame_equal(got, df.groupby("g")[["a"]].sum())


def test_rewrites_and_refusals_are_logged(ext):
    code = """
import sys
sys.path[:0] = {paths!r}
import velocane_ext as ext
import test_projection_motion as t
from programs import Program
p = Program(ext)
p.run(t.project(p, t.join(p, p.frame(t.DF), p.frame(t.RIGHT), on=["k"]), ["a", "w"]))
p = Program(ext)
p.run(t.project(p, t.join(p, p.frame(t.DF), p.frame(t.RIGHT), on=["k"]), ["d_x"]))
p = Program(ext)
grouped = p.op("groupby_agg", p.frame(t.DF), p.const_names(["g"]), t.functions(p, ["size"]), p.const_names([]),
               p.const_names([]), attrs=t.FLAGS)
try:
    p.run(t.project(p, grouped, ["a"]))  # only the refusal matters: the size has no column a
except KeyError:
    pass
"""
    import sys
    out = run_child(code.format(paths=sys.path), env={"LUMO_LOG_LEVEL": "4"})
    assert out.returncode == 0, out.stderr
    assert "] Optimize Projection (Join): " in out.stderr
    assert "Optimize Projection (Join): " in out.stdout  # the note is copied to standard output
    assert "] done\n" in out.stderr
    assert "] suffix is not supported\n" in out.stderr
    assert "] aggregate functions contain special funcs (e.g. size)\n" in out.stderr


def test_a_join_of_a_table_with_itself_keeps_both_sides_whole(ext):
    p = Program(ext)
    table = sort(p, p.frame(DF), ["k"])
    got, _ = run_both(p, project(p, join(p, table, table, on=["k"]), ["a_x", "b_y"]))
    s = DF.sort_values("k", kind="stable")
    pdt.assert_frame_equal(got, pd.merge(s, s, on="k")[["a_x", "b_y"]])


def test_functions_in_a_list_leave_the_group_by_alone(ext):
    df = DF.drop(columns="d")
    p = Program(ext)
    refs = [p._vector_or_scalar("str", [p.string("sum"), p.string("max")], "!vevo.string", vector=True)]
    funcs = p._tuple("vector_or_scalar_of_str", refs, "!velocane.vector_or_scalar_of_str")
    grouped = p.op("groupby_agg", p.frame(df), p.const_names(["g"]), funcs, p.const_names([]), p.const_names([]),
                   attrs=FLAGS)
    got, order = run_both(p, p.op("project", grouped, p.const_name_list([("a", "sum")])))
    assert "velocane.project_intersect" not in order
    expected = df.groupby("g").agg(["sum", "max"])[[("a", "sum")]]
    pdt.assert_frame_equal(got, expected)


def test_an_inner_projection_naming_more_keeps_its_key_error(ext):
    p = Program(ext)
    inner = project(p, sort(p, p.frame(DF), ["k"]), ["a", "b", "g"])
    got, order = run_both(p, project(p, sort(p, inner, ["a"]), ["a"]))
    # The inner projection stays; one of [a] before the outer sort takes the consumer's place.
    assert order.count("velocane.project") == 2
    assert order.index("velocane.project_intersect") < order.index("velocane.sort_values")
    pdt.assert_frame_equal(got, DF.sort_values("k", kind="stable")[["a", "b", "g"]].sort_values("a")[["a"]])

    p = Program(ext)
    got, _ = run_both(p, project(p, project(p, p.frame(DF), ["a", "zz"]), ["a"]))
    assert got[0] is KeyError
    with pytest.raises(KeyError):
        DF[["a", "zz"]]
