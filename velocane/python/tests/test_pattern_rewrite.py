"""The declarative rewrite patterns through `execute`: every program runs with the pattern pass
on and switched off ("pat"), both results are compared with pandas, and the optimised IR shows
whether the pattern fired."""
import os
import re

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from conftest import run_child
from programs import Program, functions, null_scalar

pytestmark = pytest.mark.filterwarnings("ignore:Mismatched null-like values")

TABLE = "!velocane.table"
OPTIONAL_STRING = "!velocane.optional<!vevo.string>"


def run(ext, build, on, enable=None):
    """The frame of the program `build(p)` and the optimised IR, the pattern pass on (with its
    default list, or the patterns named in `enable`) or switched off."""
    p = Program(ext)
    result = build(p)
    logger = ext.ExecutionLogger()
    options = {"pat": None} if not on else ({"pat": "enable=" + ",".join(enable)} if enable else None)
    return p.run(result, pass_options=options, logger=logger), logger.optimized_ir


def on_and_off(ext, build, expected, enable=None, **compare):
    """Both runs equal `expected`; returns the optimised IR with the pass on and off."""
    on, on_ir = run(ext, build, True, enable)
    off, off_ir = run(ext, build, False)
    pdt.assert_frame_equal(on, expected, **compare)
    pdt.assert_frame_equal(off, expected, **compare)
    return on_ir, off_ir


def ops(ir):
    """The names of the operations in the IR text, in order."""
    return re.findall(r'"((?:velocane|vevo|lumo)\.[\w.]+)"\(', ir)


def line_of(ir, name):
    """The one line of operation `name`."""
    lines = [line for line in ir.splitlines() if f'"{name}"(' in line]
    assert len(lines) == 1, lines
    return lines[0]


def reset(p, table, drop=True):
    return p.op("reset_index", table, attrs={"allow_duplicates": False, "drop": drop, "is_series": False})


# ---- df[df[a].notna()] ----

FRAME = pd.DataFrame({"a": [1.0, np.nan, 3.0, None, 5.0], "b": ["x", None, "z", "w", None]},
                     index=[10, 11, 12, 13, 14])


def select_notna(df, names, then_reset=False):
    """df[df[names].notna()], optionally .reset_index(drop=True)."""
    def build(p):
        t = p.frame(df)
        mask = p.op("invert", p.op("isnull", p.op("project", t, p.name_list(names))))
        r = p.op("filter", t, mask, attrs={"no_align": False})
        return reset(p, r) if then_reset else r
    return build


@pytest.mark.parametrize("index", [FRAME.index, pd.RangeIndex(5)], ids=["labels", "range"])
@pytest.mark.parametrize("column", ["a", "b"])
def test_filter_by_notna_becomes_dropna(ext, index, column):
    df = FRAME.set_axis(index)
    on_ir, off_ir = on_and_off(ext, select_notna(df, column), df[df[column].notna()])
    assert "velocane.dropna" in ops(on_ir) and "velocane.filter" not in ops(on_ir)
    assert "velocane.filter" in ops(off_ir) and "velocane.dropna" not in ops(off_ir)
    # A one-name list gives a one-column mask, which filters rows alike.
    on_ir, _ = on_and_off(ext, select_notna(df, [column]), df[df[column].notna()])
    assert "velocane.dropna" in ops(on_ir)


def test_filter_by_notna_then_reset_index_is_one_dropna(ext):
    expected = FRAME[FRAME["a"].notna()].reset_index(drop=True)
    on_ir, off_ir = on_and_off(ext, select_notna(FRAME, "a", then_reset=True), expected)
    assert [op for op in ops(on_ir) if not op.startswith(("lumo.", "velocane.make"))] == [
        "velocane.from_pandas.frame.metadata", "velocane.dropna", "velocane.to_pandas.frame.metadata"]
    assert "ignore_index = true" in line_of(on_ir, "velocane.dropna")
    assert "velocane.reset_index" in ops(off_ir)


def test_a_mask_of_two_columns_stays_an_error(ext):
    errors = []
    for on in (True, False):
        with pytest.raises(Exception) as info:
            run(ext, select_notna(FRAME, ["a", "b"]), on)
        errors.append((type(info.value), str(info.value)))
    assert errors[0] == errors[1]


def test_a_missing_column_is_a_key_error_either_way(ext):
    for on in (True, False):
        with pytest.raises(KeyError):
            run(ext, select_notna(FRAME, "zz"), on)


# ---- s.dt.strftime(f).astype(t) ----

TIMES = pd.Series(pd.to_datetime(["2024-01-31 10:00", "1999-12-01 23:59", "2024-02-29 00:00"]),
                  index=[3, 1, 2], name="t")


@pytest.mark.parametrize("series, format, dtype", [
    (TIMES, "%Y%m%d", "int64"),
    (TIMES, "%H", "int32"),
    (pd.concat([TIMES, pd.Series([pd.NaT], index=[9], name="t")]), "%Y", "float64"),
])
def test_strftime_then_astype_is_one_kernel(ext, series, format, dtype):
    def build(p):
        text = p.op("strftime", p.frame(series), p.string(format), p.string("C"))
        return p.op("cast", text, p.names([]), p.strings([dtype]))
    expected = series.dt.strftime(format).astype(dtype).to_frame()
    on_ir, off_ir = on_and_off(ext, build, expected)
    assert "velocane.extract_as_formatted" in ops(on_ir)
    assert not {"velocane.strftime", "velocane.cast"} & set(ops(on_ir))
    assert "velocane.extract_as_formatted" not in ops(off_ir)


def test_strftime_with_nat_to_integers_is_refused_as_in_pandas(ext):
    series = pd.concat([TIMES, pd.Series([pd.NaT], index=[9], name="t")])

    def build(p):
        text = p.op("strftime", p.frame(series), p.string("%Y"), p.string("C"))
        return p.op("cast", text, p.names([]), p.strings(["int64"]))
    with pytest.raises(ValueError, match="^cannot convert float NaN to integer$"):
        series.dt.strftime("%Y").astype("int64")
    with pytest.raises(ValueError, match="^cannot convert float NaN to integer$"):
        run(ext, build, True)


# ---- reset_index(drop=True) after a producer ----

LEFT = pd.DataFrame({"k": ["a", "b", "a", None], "a": [3.0, 1.0, None, 2.0], "b": [1, 1, 2, 2]},
                    index=[7, 5, 6, 9])
RIGHT = pd.DataFrame({"k": ["c"], "a": [0.5], "b": [4]}, index=[5])
LISTS = pd.DataFrame({"a": [["x", "y"], ["z"], [], ["w", "v"]], "b": [1.5, 2.5, 3.5, 4.5]}, index=[4, 3, 2, 1])

PRODUCERS = {
    "concat": (lambda p: p.op("concat", p._tuple("table", [p.frame(LEFT), p.frame(RIGHT)], TABLE),
                              attrs={"ignore_index": False, "no_align": False}),
               lambda: pd.concat([LEFT, RIGHT])),
    "explode": (lambda p: p.op("explode", p.frame(LISTS), p.names(["a"]), attrs={"ignore_index": False}),
                lambda: LISTS.explode("a")),
    "melt": (lambda p: p.op("melt", p.frame(LEFT), p.name_list(["k"]), p.name_list(["a", "b"]),
                            p.name("variable"), p.name("value"), attrs={"ignore_index": False}),
             lambda: LEFT.melt(id_vars=["k"], value_vars=["a", "b"], ignore_index=False)),
    "sort_values": (lambda p: p.op("sort_values", p.frame(LEFT), p.names(["b", "a"]),
                                   p._tuple("i1", [p.i1(True), p.i1(False)], "i1"),
                                   attrs={"ignore_index": False, "is_series": False, "na_pos": True,
                                          "stable": True}),
                    lambda: LEFT.sort_values(["b", "a"], ascending=[True, False], kind="stable")),
    "dropna": (lambda p: p.op("dropna", p.frame(LEFT), p.names(["a"]), p.scalar(0),
                              attrs={"ignore_index": False, "is_any": True, "thresh": 0}),
               lambda: LEFT.dropna(subset=["a"])),
    "drop_duplicates": (lambda p: p.op("drop_duplicates", p.frame(LEFT), p.names(["k"]), p.string("first"),
                                       attrs={"ignore_index": False, "keep_org_index_when_no_dup": False}),
                        lambda: LEFT.drop_duplicates(subset=["k"])),
}


@pytest.mark.parametrize("producer", PRODUCERS)
def test_reset_index_folds_into_its_producer(ext, producer):
    make, expected = PRODUCERS[producer]
    on_ir, off_ir = on_and_off(ext, lambda p: reset(p, make(p)), expected().reset_index(drop=True))
    assert "velocane.reset_index" not in ops(on_ir)
    assert "ignore_index = true" in line_of(on_ir, f"velocane.{producer}")
    assert "velocane.reset_index" in ops(off_ir)


@pytest.mark.parametrize("producer", ["concat", "sort_values", "dropna"])
def test_reset_index_near_misses(ext, producer):
    make, expected = PRODUCERS[producer]
    # Keeping the old index as a column.
    on_ir, off_ir = on_and_off(ext, lambda p: reset(p, make(p), drop=False), expected().reset_index())
    assert on_ir == off_ir
    # The producer's table used by another operation too.

    def build(p):
        x = make(p)
        return p.op("concat", p._tuple("table", [reset(p, x), x], TABLE),
                    attrs={"ignore_index": False, "no_align": False})
    x = expected()
    on_ir, off_ir = on_and_off(ext, build, pd.concat([x.reset_index(drop=True), x]))
    assert on_ir == off_ir


# ---- merges of filtered frames ----

PEOPLE = pd.DataFrame({"k": [1, 2, 3, 4, 5], "v": [1.5, 3.0, 4.5, 6.0, 7.5]}, index=[4, 3, 2, 1, 0])
ORDERS = pd.DataFrame({"k": [2, 4, 2, 5], "w": [10, 20, 30, 40]})
KEEP_PEOPLE = pd.Series([True, True, False, True, True], index=PEOPLE.index)
KEEP_ORDERS = pd.Series([True, False, True, True])


def optional_string(p, text):
    s = p._fresh(OPTIONAL_STRING)
    p.lines.append(f'{s} = "velocane.make_optional.string"({p.string(text)}) : (!vevo.string) -> {OPTIONAL_STRING}')
    return s


def join(p, left, right, how):
    return p.op("join", left, right, p.string(how), p.names(["k"]), p.names([]), p.names([]),
                optional_string(p, "_x"), optional_string(p, "_y"),
                attrs={"leftIndex": False, "rightIndex": False})


def filtered(p, df, mask, no_align):
    values = mask.reset_index(drop=True) if no_align else mask
    return p.op("filter", p.frame(df), p.frame(values), attrs={"no_align": no_align})


@pytest.mark.parametrize("how", ["inner", "left", "right", "outer"])
@pytest.mark.parametrize("sides, no_align", [
    ("left", False), ("left", True), ("right", False), ("right", True), ("both", False), ("both", True),
])
def test_merge_of_filtered_frames_becomes_join_with_mask(ext, how, sides, no_align):
    def build(p):
        left = filtered(p, PEOPLE, KEEP_PEOPLE, no_align) if sides != "right" else p.frame(PEOPLE)
        right = filtered(p, ORDERS, KEEP_ORDERS, no_align) if sides != "left" else p.frame(ORDERS)
        return join(p, left, right, how)
    left = PEOPLE[KEEP_PEOPLE] if sides != "right" else PEOPLE
    right = ORDERS[KEEP_ORDERS] if sides != "left" else ORDERS
    on_ir, off_ir = on_and_off(ext, build, pd.merge(left, right, how=how, on="k"))
    assert "velocane.join" not in ops(on_ir)
    joined = line_of(on_ir, "velocane.join_with_mask")
    flag = str(no_align).lower()
    assert f"leftNoAlign = {flag if sides != 'right' else 'false'}" in joined
    assert f"rightNoAlign = {flag if sides != 'left' else 'false'}" in joined
    optionals = [op for op in ops(on_ir) if op.startswith(("velocane.make_optional.table", "velocane.make_nullopt"))]
    assert optionals == {"left": ["velocane.make_optional.table", "velocane.make_nullopt.table"],
                         "right": ["velocane.make_nullopt.table", "velocane.make_optional.table"],
                         "both": ["velocane.make_optional.table"] * 2}[sides]
    assert ("vevo.merge.chains" in on_ir) == (sides == "both")
    assert "velocane.join_with_mask" not in ops(off_ir)


def test_a_filter_joined_with_itself_stays(ext):
    def build(p):
        f = filtered(p, PEOPLE, KEEP_PEOPLE, False)
        return join(p, f, f, "inner")
    f = PEOPLE[KEEP_PEOPLE]
    on_ir, off_ir = on_and_off(ext, build, pd.merge(f, f, on="k"))
    assert on_ir == off_ir and "velocane.join_with_mask" not in ops(on_ir)


# ---- group-bys ----

def groupby(p, table, keys, funcs, selector=None, as_index=True, dropna=True, sort=True):
    """groupby(keys)[selector].agg(funcs) over the name values `keys`."""
    operands = [table, p._tuple("column_name", keys, "!velocane.column_name"), functions(p, funcs),
                p.names([]), p.names([])]
    name = "groupby_agg"
    if selector is not None:
        operands.append(p.name_list(selector))
        name = "groupby_select_agg"
    return p.op(name, *operands, attrs={"as_index": as_index, "dropna": dropna, "sort": sort})


SALES = pd.DataFrame({"k": ["b", "a", "b", None, "c", "a", "c"],
                      "v": [1.5, 2.0, np.nan, 4.0, 5.0, 6.5, 7.0],
                      "w": [0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5]}, index=[6, 5, 4, 3, 2, 1, 0])
# A missing condition entry counts as false, as in where.
COND = pd.Series([True, None, True, True, False, True, None], index=SALES.index, dtype="boolean")
# The where rewrites see no column metadata (see the departures below), so they are not in the
# pass's default list and run only when named.
WHERE_PATTERNS = ["GroupbyAggOnWhereScalarPat", "GroupbySelectAggOnWhereScalarPat"]


@pytest.mark.parametrize("selector", [None, "v", ["w", "v"]])
@pytest.mark.parametrize("func", ["sum", "max", "count"])
def test_groupby_of_where_groups_the_kept_rows(ext, selector, func):
    def build(p):
        w = p.op("where.scalar", p.frame(SALES), p.frame(COND), null_scalar(p), null_scalar(p),
                 attrs={"cond_is_series": True})
        return groupby(p, w, [p.name("k")], [func], selector=selector)
    grouped = SALES.where(COND.fillna(False).astype(bool), axis=0).groupby("k")
    expected = (grouped if selector is None else grouped[selector]).agg(func)
    if isinstance(expected, pd.Series):
        expected = expected.to_frame()
    on_ir, off_ir = on_and_off(ext, build, expected, enable=WHERE_PATTERNS)
    assert "velocane.where.scalar" not in ops(on_ir)
    assert {"velocane.fillna_scalar", "velocane.filter"} <= set(ops(on_ir))
    assert "velocane.where.scalar" in ops(off_ir)


def test_groupby_of_where_keeping_null_keys_stays(ext):
    def build(p):
        w = p.op("where.scalar", p.frame(SALES), p.frame(COND), null_scalar(p), null_scalar(p),
                 attrs={"cond_is_series": True})
        return groupby(p, w, [p.name("k")], ["sum"], dropna=False)
    expected = SALES.where(COND.fillna(False).astype(bool), axis=0).groupby("k", dropna=False).agg("sum")
    on_ir, off_ir = on_and_off(ext, build, expected, enable=WHERE_PATTERNS)
    assert on_ir == off_ir


# Known departures of the where rewrite, which sees no column metadata: where makes integer
# columns float when it masks a row; a condition lacking some row labels masks those rows,
# where the filter refuses it; an index level as key is not nulled by where, so its masked rows
# still count.
@pytest.mark.xfail(strict=True, reason="needs the columns' metadata to decide")
@pytest.mark.parametrize("df, cond, key, func", [
    (pd.DataFrame({"k": [1, 2, 1, 2], "v": [1, 2, 3, 4]}), pd.Series([True, False, True, True]), "k", "sum"),
    (SALES, COND.iloc[:4], "k", "sum"),
    (SALES.set_index("k"), COND.set_axis(SALES["k"]), "k", "size"),
], ids=["integer columns", "condition lacking labels", "index level as key"])
def test_groupby_of_where_departures(ext, df, cond, key, func):
    def build(p):
        w = p.op("where.scalar", p.frame(df), p.frame(cond), null_scalar(p), null_scalar(p),
                 attrs={"cond_is_series": True})
        return groupby(p, w, [p.name(key)], [func])
    expected = df.where(cond.reindex(df.index).fillna(False).astype(bool), axis=0).groupby(key).agg(func)
    if isinstance(expected, pd.Series):
        expected = expected.to_frame()
    on_and_off(ext, build, expected, enable=WHERE_PATTERNS)


SCORES = pd.DataFrame({"k": ["d", "b", "a", "c", "b", "a", "d"], "j": [1, 2, 1, 2, 2, 1, 1],
                       "v": [4.0, 1.0, 2.5, 2.5, 1.5, 0.0, 1.0]})


@pytest.mark.parametrize("selector", [None, ["v"]])
@pytest.mark.parametrize("as_index, ignore_index", [(True, False), (False, True), (False, False)])
@pytest.mark.parametrize("by, ascending", [
    (["k", "j"], [True, True]), (["v", "j", "k"], [False, True, False]), (["j", "k"], [False, True]),
])
def test_sort_of_groupby_by_every_key_skips_the_group_sort(ext, selector, as_index, ignore_index, by, ascending):
    def build(p):
        names = {n: p.name(n) for n in ["k", "j", "v"]}
        g = groupby(p, p.frame(SCORES), [names["k"], names["j"]], ["sum"], selector=selector,
                    as_index=as_index)
        return p.op("sort_values", g, p._tuple("column_name", [names[n] for n in by], "!velocane.column_name"),
                    p._tuple("i1", [p.i1(a) for a in ascending], "i1"),
                    attrs={"ignore_index": ignore_index, "is_series": False, "na_pos": True, "stable": False})
    grouped = SCORES.groupby(["k", "j"], as_index=as_index)
    expected = (grouped if selector is None else grouped[selector]).agg("sum").sort_values(
        by, ascending=ascending, ignore_index=ignore_index)
    on_ir, off_ir = on_and_off(ext, build, expected)
    # Without as_index the labels number the groups in key order: the group-by must sort.
    group_sort = "false" if as_index or ignore_index else "true"
    op = "velocane.groupby_agg" if selector is None else "velocane.groupby_select_agg"
    assert f"sort = {group_sort}" in line_of(on_ir, op)
    assert "sort = true" in line_of(off_ir, op)


def test_sort_of_groupby_by_the_values_keeps_the_group_sort(ext):
    # Ties in v between groups keep the groups' key order, as in pandas.
    def build(p):
        g = groupby(p, p.frame(SCORES), [p.name("k")], ["sum"], selector=["v"])
        return p.op("sort_values", g, p.names(["v"]), p._tuple("i1", [p.i1(True)], "i1"),
                    attrs={"ignore_index": False, "is_series": False, "na_pos": True, "stable": False})
    expected = SCORES.groupby("k")[["v"]].agg("sum").sort_values("v")
    assert expected["v"].duplicated().any()
    on_ir, off_ir = on_and_off(ext, build, expected)
    assert on_ir == off_ir


# ---- the notes at log level 3 ----

def test_each_rewrite_is_noted_at_level_3():
    code = (
        f"import sys; sys.path.insert(0, {os.path.dirname(__file__)!r})\n"
        "import velocane_ext as v\n"
        "from test_pattern_rewrite import FRAME, run, select_notna\n"
        "run(v, select_notna(FRAME, 'a', then_reset=True), True)\n")
    out = run_child(code, env={"LUMO_LOG_LEVEL": "3"})
    assert out.returncode == 0, out.stderr
    for stream in (out.stderr, out.stdout):
        notes = re.findall(r"\] (Optimize \w+)\n", stream)
        assert notes == ["Optimize FilterToDropnaPat", "Optimize DropnaResetIndexPat"]
    quiet = run_child(code, env={"LUMO_LOG_LEVEL": "2"})
    assert quiet.returncode == 0, quiet.stderr
    assert "Optimize" not in quiet.stderr and "Optimize" not in quiet.stdout
