"""Unary operators, rounding and column-wise fillna and round through `execute`, compared with
pandas."""
import operator
import re

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from binops_helpers import unary


@pytest.fixture(scope="module")
def context(ext):
    return ext.VelocaneContext()


def method(name):
    return dict(operands=", %name", operand_types=", !vevo.string",
                prelude=f'    %name = "lumo.get_string"() {{value = "{name}"}} : () -> !vevo.string\n')


def digits(n):
    return dict(operands=", %n", operand_types=", i64",
                prelude=f'    %n = "lumo.constant.i64"() {{value = {n} : i64}} : () -> i64\n')


FRAME = pd.DataFrame({
    "i": [3, -7, 0],
    "i8": np.array([3, -7, 0], dtype="int8"),
    "f": [1.5, np.nan, -2.25],
    "b": [True, False, True],
    "td": pd.to_timedelta(["1 day", None, "-2 hours"]),
}, index=pd.Index(["x", "y", "z"], name="k"))


@pytest.mark.parametrize("op, expected", [
    ("invert", lambda df: ~df.drop(columns=["f", "td"])),
    ("negate", operator.neg),
    ("abs", abs),
])
def test_unary_operators(ext, context, op, expected):
    df = FRAME.drop(columns=["f", "td"]) if op == "invert" else FRAME
    if op == "abs":
        got = unary(ext, context, df, "unary_op", **method("abs"))
    else:
        got = unary(ext, context, df, op)
    pdt.assert_frame_equal(got, expected(df) if op != "invert" else expected(FRAME))


def run_unary(ext, context, df, op):
    return unary(ext, context, df, "unary_op", **method(op)) if op == "abs" else unary(ext, context, df, op)


@pytest.mark.parametrize("column, op, text", [
    (pd.to_datetime(["2020-01-01"]), "negate", "bad operand type for unary -: 'DatetimeArray'"),
    (pd.to_datetime(["2020-01-01"]), "invert", "bad operand type for unary ~: 'DatetimeArray'"),
    (pd.to_datetime(["2020-01-01"]), "abs", "ufunc 'absolute' did not contain a loop with signature matching "
                                            "types <class 'numpy.dtypes.DateTime64DType'> -> None"),
    (pd.to_datetime(["2020-01-01"], utc=True), "abs", "bad operand type for abs(): 'Timestamp'"),
    (pd.to_timedelta(["1 day"]), "invert", "bad operand type for unary ~: 'TimedeltaArray'"),
    (["a"], "negate", "bad operand type for unary -: 'str'"),
    (["a"], "abs", "bad operand type for abs(): 'str'"),
    ([None], "invert", "bad operand type for unary ~: 'NoneType'"),
    (pd.Categorical(["a"]), "invert", "bad operand type for unary ~: 'Categorical'"),
    (pd.Categorical([0.5]), "negate", "bad operand type for unary -: 'Categorical'"),
    (pd.Categorical([0.5]), "abs", "Object with dtype category cannot perform the numpy op absolute"),
])
def test_unary_refusals(ext, context, column, op, text):
    # The first refused column decides; a column before it is no help.
    with pytest.raises(TypeError, match=f"^{re.escape(text)}$"):
        run_unary(ext, context, pd.DataFrame({"a": [1], "c": column}), op)
    # Without rows pandas refuses by the dtype alone only some of these (times to a negation),
    # and takes abs of zoned times as objects.
    empty = pd.DataFrame({"c": column}).iloc[:0]
    try:
        want = {"negate": operator.neg, "invert": operator.invert, "abs": abs}[op](empty)
    except TypeError:
        with pytest.raises(TypeError, match=f"^{re.escape(text)}$"):
            run_unary(ext, context, empty, op)
    else:
        pdt.assert_frame_equal(run_unary(ext, context, empty, op), want)


def test_unary_methods_by_name(ext, context):
    df = pd.DataFrame({"f": [0.5, 1.5, -2.5], "i": [-1, 2, -3]})
    pdt.assert_frame_equal(unary(ext, context, df, "unary_op", **method("round")), df.round())
    pdt.assert_frame_equal(unary(ext, context, df, "unary_op", **method("negate")), -df)
    pdt.assert_frame_equal(unary(ext, context, df[["i"]], "unary_op", **method("invert")), ~df[["i"]])


def test_unknown_unary_method(ext, context):
    with pytest.raises(AttributeError, match="^'sqrt' is not a supported unary method$"):
        unary(ext, context, FRAME, "unary_op", **method("sqrt"))


@pytest.mark.parametrize("df, n", [
    (pd.DataFrame({"f": [0.5, 1.5, 2.5, -0.5, np.nan], "i": [25, 35, -25, 14, 0]}), 0),
    (pd.DataFrame({"f": [0.5, 1.5, 2.5, -0.5, np.nan], "i": [25, 35, -25, 14, 0]}), -1),
    (pd.DataFrame({"f": [0.125, 0.135, 2.5], "s": ["a", "b", "c"], "b": [True, False, True]}), 2),
])
def test_round_half_to_even(ext, context, df, n):
    pdt.assert_frame_equal(unary(ext, context, df, "round", **digits(n)), df.round(n))


def column_wise(ext, context, df, name, labels, args):
    lines = [f'    %name = "lumo.get_string"() {{value = "{name}"}} : () -> !vevo.string\n']
    names, scalars = [], []
    for i, (label, arg) in enumerate(zip(labels, args)):
        lines.append(f'    %l{i} = "lumo.get_string"() {{value = "{label}"}} : () -> !vevo.string\n')
        lines.append(f'    %ls{i} = "velocane.make_scalar.str"(%l{i}) : (!vevo.string) -> !velocane.scalar\n')
        lines.append(f'    %e{i} = "velocane.make_column_name_element.from_scalar"(%ls{i}) : '
                     "(!velocane.scalar) -> !velocane.column_name_element\n")
        lines.append(f'    %cn{i} = "velocane.make_column_name.from_scalar"(%e{i}) : '
                     "(!velocane.column_name_element) -> !velocane.column_name\n")
        kind, value = ("i64", f"{arg} : i64") if isinstance(arg, int) else ("f64", f"{float(arg)!r} : f64")
        lines.append(f'    %a{i} = "lumo.constant.{kind}"() {{value = {value}}} : () -> {kind}\n')
        lines.append(f'    %as{i} = "velocane.make_scalar.{kind}"(%a{i}) : ({kind}) -> !velocane.scalar\n')
        names.append(f"%cn{i}")
        scalars.append(f"%as{i}")
    name_types = ", ".join(["!velocane.column_name"] * len(names))
    scalar_types = ", ".join(["!velocane.scalar"] * len(scalars))
    lines.append(f'    %names = "velocane.make_tuple.column_name"({", ".join(names)}) : ({name_types}) -> tuple<{name_types}>\n')
    lines.append(f'    %args = "velocane.make_tuple.scalar"({", ".join(scalars)}) : ({scalar_types}) -> tuple<{scalar_types}>\n')
    return unary(ext, context, df, "column_wise_apply", operands=", %name, %names, %args",
                 operand_types=f", !vevo.string, tuple<{name_types}>, tuple<{scalar_types}>", prelude="".join(lines))


def test_column_wise_round_and_fillna(ext, context):
    df = pd.DataFrame([[0.125, 1.5, np.nan, 25], [np.nan, 2.5, 4.0, 35]], columns=["a", "b", "a", "c"])
    pdt.assert_frame_equal(column_wise(ext, context, df, "round", ["b", "c", "x"], [0, -1, 3]),
                           df.round({"b": 0, "c": -1}))
    expected = df.copy()
    expected.iloc[:, [0, 2]] = expected.iloc[:, [0, 2]].fillna(9.0)
    pdt.assert_frame_equal(column_wise(ext, context, df, "fillna", ["a"], [9.0]), expected)
    with pytest.raises(TypeError, match="^round: decimals must be an integer$"):
        column_wise(ext, context, df, "round", ["b"], [1.5])
    with pytest.raises(RuntimeError, match="^Unknown method to be applied column-wise: Round$"):
        column_wise(ext, context, df, "Round", [], [])
