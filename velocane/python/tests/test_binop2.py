"""Two chained operators on series through `execute` with the fusion pass on and off: the fused
program gives what the unfused one and pandas give."""
import os
import re

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from conftest import run_child
from frames import metadata_of, placeholders, restore

FUSED_SCALARS = "velocane.binop2.vector.scalar.scalar"
FUSED_VECTORS = "velocane.binop2.vector"


def program(series, scalars, steps):
    """The IR of `steps` applied one after the other, starting from series 0: each step is
    (operator, right operand, attributes), the right operand ("s", i) for scalar i or ("t", j)
    for series j. Returns the module text and its input types."""
    params, types, lines = [], [], []
    for i in range(len(series)):
        params.append(f"%o{i}: !velocane.pyobj, %m{i}: !velocane.metadata")
        types += ["!velocane.pyobj", "!velocane.metadata"]
        lines.append(f'%t{i} = "velocane.from_pandas.frame.metadata"(%o{i}, %m{i}) : '
                     "(!velocane.pyobj, !velocane.metadata) -> !velocane.table")
    for i in range(len(scalars)):
        params.append(f"%s{i}: !velocane.scalar")
        types.append("!velocane.scalar")
    params.append("%c: !vevo.chain")
    left, chain = "%t0", "%c"
    for k, (op, (kind, index), attrs) in enumerate(steps):
        shape, rtype = ("scalar", "!velocane.scalar") if kind == "s" else ("vector", "!velocane.table")
        props = f" <{{{attrs}}}>" if attrs else ""
        lines.append(f'%r{k}:2 = "velocane.{op}.vector.{shape}"({left}, %{kind}{index}, {chain}){props} : '
                     f"(!velocane.table, {rtype}, !vevo.chain) -> (!velocane.table, !vevo.chain)")
        left, chain = f"%r{k}#0", f"%r{k}#1"
    lines.append(f'%f, %md, %cz = "velocane.to_pandas.frame.metadata"({left}, {chain}) : '
                 "(!velocane.table, !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain)")
    lines.append("vevo.return %f, %md, %cz : !velocane.pyobj, !velocane.metadata, !vevo.chain")
    ir = ("module {\n  func.func @main(" + ", ".join(params) +
          ") -> (!velocane.pyobj, !velocane.metadata, !vevo.chain) {\n    " + "\n    ".join(lines) + "\n  }\n}\n")
    return ir, types


def invocation(ext, ir, types, series, scalars):
    inv = ext.FunctionInvocation()
    inv.ir = ir
    values = []
    for s in series:
        frame = s.to_frame()
        values += [placeholders(frame), metadata_of(ext, frame)]
    inv.input_types = types + ["!vevo.chain"]
    inv.input_values = values + [ext.Scalar(v) for v in scalars] + [None]
    inv.output_types = ["!velocane.pyobj", "!velocane.metadata", "!vevo.chain"]
    return inv


def compile_options(ext, binop2):
    options = ext.VelocaneCompileOptions()
    switch = ext.PassOptions()
    switch.enabled = binop2
    options.pass_options = {"binop2": switch}
    return options


def run(ext, series, scalars, steps, binop2):
    """The result series and the optimised IR."""
    ir, types = program(series, scalars, steps)
    logger = ext.ExecutionLogger()
    frame, md, _ = ext.execute(ext.VelocaneContext(), compile_options(ext, binop2),
                               invocation(ext, ir, types, series, scalars), logger)
    out = restore(frame, md)
    return out.iloc[:, 0].rename(out.columns[0]), logger.optimized_ir


COLUMNS = {
    "int64": pd.Series([3, -7, 0, 12], name="x"),
    "int32": pd.Series(np.array([3, -7, 0, 12], dtype="int32"), name="x"),
    "float64 with nulls": pd.Series([1.5, np.nan, -2.25, 0.0], name="x"),
}


@pytest.mark.parametrize("column", COLUMNS)
@pytest.mark.parametrize("steps, scalars, expected", [
    ([("add", ("s", 0), ""), ("mul", ("s", 1), "")], [1, 2], lambda s: (s + 1) * 2),
    ([("sub", ("s", 0), ""), ("truediv", ("s", 1), "")], [2.5, 3], lambda s: (s - 2.5) / 3),
    ([("rsub", ("s", 0), ""), ("mod", ("s", 1), "")], [1, 4], lambda s: (1 - s) % 4),
], ids=["(s + 1) * 2", "(s - 2.5) / 3", "(1 - s) % 4"])
def test_vector_scalar_chains_fuse_and_match_pandas(ext, column, steps, scalars, expected):
    s = COLUMNS[column]
    fused, fused_ir = run(ext, [s], scalars, steps, binop2=True)
    plain, plain_ir = run(ext, [s], scalars, steps, binop2=False)
    assert FUSED_SCALARS in fused_ir and FUSED_SCALARS not in plain_ir
    pdt.assert_series_equal(fused, plain)
    pdt.assert_series_equal(fused, expected(s))


def test_vector_chains_align_at_each_step(ext):
    a = pd.Series([1.0, 2.0, 3.0, 4.0], index=[0, 1, 2, 3], name="x")
    b = pd.Series([10, 20, 30, 40], index=[3, 2, 1, 0], name="x")
    c = pd.Series([0.5, np.nan, 2.0, 3.0, 7.0], index=[2, 0, 3, 1, 9], name="x")
    steps = [("add", ("t", 1), ""), ("mul", ("t", 2), "")]
    fused, fused_ir = run(ext, [a, b, c], [], steps, binop2=True)
    plain, plain_ir = run(ext, [a, b, c], [], steps, binop2=False)
    assert FUSED_VECTORS in fused_ir and FUSED_VECTORS not in plain_ir
    pdt.assert_series_equal(fused, plain)
    pdt.assert_series_equal(fused, (a + b) * c)


def test_an_operation_carrying_another_code_is_not_fused(ext):
    s = COLUMNS["int64"]
    steps = [("add", ("s", 0), "binop2_id = 3 : i32"), ("mul", ("s", 1), "")]
    out, ir = run(ext, [s], [1, 2], steps, binop2=True)
    assert "binop2.vector" not in ir
    pdt.assert_series_equal(out, (s + 1) * 2)


@pytest.mark.parametrize("operation, operands, types, codes, bad", [
    (FUSED_VECTORS, "%t0, %t0, %t0", "!velocane.table, !velocane.table, !velocane.table",
     "op0 = -1 : i32, op1 = 0 : i32", "-1"),
    (FUSED_SCALARS, "%t0, %s0, %s0", "!velocane.table, !velocane.scalar, !velocane.scalar",
     "op0 = 3 : i32, op1 = 14 : i32", "14"),
])
def test_a_fused_operation_with_an_unknown_code_is_refused(ext, operation, operands, types, codes, bad):
    s = COLUMNS["int64"]
    ir, input_types = program([s], [1], [])
    # The hand-written fused operation goes between the import and the export.
    fused = (f'%r:2 = "{operation}"({operands}, %c) <{{{codes}}}> : ({types}, !vevo.chain) -> '
             "(!velocane.table, !vevo.chain)\n    ")
    ir = ir.replace("    %f, %md", "    " + fused + "%f, %md").replace("(%t0, %c)", "(%r#0, %r#1)")
    with pytest.raises(ext.NotImplementedError, match=f"^binop2: unsupported operator code {bad}$"):
        ext.execute(ext.VelocaneContext(), compile_options(ext, False),
                    invocation(ext, ir, input_types, [s], [1]), None)


def test_the_rewrite_is_noted_at_level_3():
    ir, types = program([COLUMNS["int64"]], [1, 2], [("add", ("s", 0), ""), ("mul", ("s", 1), "")])
    code = (
        f"import sys; sys.path.insert(0, {os.path.dirname(__file__)!r})\n"
        "import velocane_ext as v\n"
        "from test_binop2 import COLUMNS, compile_options, invocation\n"
        f"ir, types = {ir!r}, {types!r}\n"
        "inv = invocation(v, ir, types, [COLUMNS['int64']], [1, 2])\n"
        "v.execute(v.VelocaneContext(), compile_options(v, True), inv, None)\n")
    out = run_child(code, env={"LUMO_LOG_LEVEL": "3"})
    assert out.returncode == 0, out.stderr
    # The location is the outer operation's: the mul on line 5 of the module text.
    note = re.compile(r'\] Optimize Binop2VecScalarPass: loc\("[^"]*":5:\d+\)\n')
    assert note.search(out.stderr) and note.search(out.stdout)
    assert "Binop2VecVec" not in out.stderr
