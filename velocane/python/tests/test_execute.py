import json

import pytest

from conftest import run_child

EMPTY_MAIN = "module {\n  func.func @main() {\n    return\n  }\n}\n"


@pytest.fixture(scope="session")
def context(ext):
    return ext.VelocaneContext()


def invocation(ext, ir=EMPTY_MAIN, input_types=(), input_values=(), output_types=()):
    inv = ext.FunctionInvocation()
    inv.ir = ir
    inv.input_types = list(input_types)
    inv.input_values = list(input_values)
    inv.output_types = list(output_types)
    return inv


def options(ext, target="zuna"):
    o = ext.VelocaneCompileOptions()
    o.target = target
    return o


def test_input_sizes_must_match(ext, context):
    inv = invocation(ext, input_types=["!vevo.chain"], input_values=[])
    with pytest.raises(RuntimeError, match="^size of input types and values mismatch$"):
        ext.execute(context, options(ext), inv, None)


def test_unknown_target(ext, context):
    with pytest.raises(RuntimeError, match="^backend not found$"):
        ext.execute(context, options(ext, "no-such-backend"), invocation(ext), ext.ExecutionLogger())


def test_wrong_arguments_fail_in_the_binding_layer(ext, context):
    with pytest.raises(TypeError):
        ext.execute(context, options(ext), "ir", None)
    with pytest.raises(TypeError):
        ext.execute(context, None, invocation(ext), None)


def test_tracing_scope_encloses_a_call_that_raised(ext, context):
    tracing = ext.tracing
    tracing.enable_tracing(tracing.TracingLevel.Default)
    try:
        with pytest.raises(RuntimeError):
            ext.execute(context, options(ext, "no-such-backend"), invocation(ext), None)
    finally:
        tracing.disable_tracing()
    names = [e["name"] for e in json.loads(tracing.to_json())["traceEvents"] if e]
    assert names == ["velocane_ext.execute"]


def test_no_scope_at_level_none(ext, context):
    tracing = ext.tracing
    tracing.enable_tracing(tracing.TracingLevel.NONE)
    try:
        with pytest.raises(RuntimeError):
            ext.execute(context, options(ext, "no-such-backend"), invocation(ext), None)
    finally:
        tracing.disable_tracing()
    assert [e for e in json.loads(tracing.to_json())["traceEvents"] if e] == []


CALL = (
    "import velocane_ext as v\n"
    "inv = v.FunctionInvocation(); inv.ir = {ir!r}\n"
    "o = v.VelocaneCompileOptions(); o.target = {target!r}\n"
    "try:\n"
    "    print(v.execute(v.VelocaneContext(), o, inv, None))\n"
    "except RuntimeError as e:\n"
    "    print('RuntimeError', e)\n")


@pytest.mark.parametrize("level, logged", [("4", True), ("3", False)])
def test_start_is_logged_at_level_4(level, logged):
    out = run_child(CALL.format(ir="line one\nline two", target="no-such-backend"), env={"LUMO_LOG_LEVEL": level})
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "RuntimeError backend not found"
    assert ("] execute\n" in out.stderr) == logged
    assert ("   1| line one\n   2| line two\n" in out.stderr) == logged
