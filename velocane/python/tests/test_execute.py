import datetime
import json

import pytest

from conftest import run_child

EMPTY_MAIN = "module {\n  func.func @main() {\n    vevo.return\n  }\n}\n"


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


def options(ext, target="zuna", flags=None):
    o = ext.VelocaneCompileOptions()
    o.target = target
    if flags is not None:
        assert ext.ParseVelocaneFlags(flags, o) == 0
    return o


def run(ext, context, ir, input_types=(), input_values=(), output_types=(), logger=None, opts=None):
    return ext.execute(context, opts or options(ext), invocation(ext, ir, input_types, input_values, output_types),
                       logger)


def main(signature, body):
    """A module whose `main` has `signature` ("(args) -> results") and `body` (ending in vevo.return)."""
    return "module {\n  func.func @main" + signature + " {\n" + body + "\n  }\n}\n"


ABC = main("(%c: !vevo.chain) -> !vevo.string", """
    %s = "lumo.get_string"() {value = "abc"} : () -> !vevo.string
    vevo.return %s : !vevo.string""")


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


# ---- The whole road on the backend "zuna" -----------------------------------------------------


def test_empty_main_returns_an_empty_list(ext, context):
    assert run(ext, context, EMPTY_MAIN) == []
    assert run(ext, context, EMPTY_MAIN, opts=options(ext, flags="-O0")) == []


def test_string_result_and_the_logger_texts(ext, context):
    logger = ext.ExecutionLogger()
    assert run(ext, context, ABC, ["!vevo.chain"], [None], ["!vevo.string"], logger) == ["abc"]
    assert logger.input_pretty_ir == "func @main(%arg0: !vevo.chain) {\n  return('abc')\n}"
    assert logger.optimized_pretty_ir == logger.input_pretty_ir
    assert logger.optimized_ir == (
        'module {\n  func.func @main(%arg0: !vevo.chain) -> !vevo.string {\n'
        '    %0 = "lumo.get_string"() <{value = "abc"}> : () -> !vevo.string\n'
        '    vevo.return %0 : !vevo.string\n  }\n}')


def test_a_logger_keeps_the_texts_of_the_steps_a_failed_call_did_not_reach(ext, context):
    logger = ext.ExecutionLogger()
    run(ext, context, ABC, ["!vevo.chain"], [None], ["!vevo.string"], logger)
    before = (logger.input_pretty_ir, logger.optimized_ir, logger.optimized_pretty_ir)
    with pytest.raises(RuntimeError, match="^Failed to parse IR$"):
        run(ext, context, "not IR", logger=logger)
    assert (logger.input_pretty_ir, logger.optimized_ir, logger.optimized_pretty_ir) == before
    with pytest.raises(RuntimeError, match="^Compilation failed$"):
        run(ext, context, NOT_EMITTABLE, logger=logger)
    assert logger.input_pretty_ir != before[0]
    assert logger.optimized_ir == before[1]


SCALAR_I64 = main("() -> !velocane.scalar", """
    %i = "lumo.constant.i64"() {value = -1 : i64} : () -> i64
    %s = "velocane.make_scalar.i64"(%i) : (i64) -> !velocane.scalar
    vevo.return %s : !velocane.scalar""")


def test_scalar_result(ext, context):
    [scalar] = run(ext, context, SCALAR_I64, output_types=["!velocane.scalar"])
    assert isinstance(scalar, ext.Scalar)
    assert scalar.to_pandas() == -1
    assert str(scalar) == "-1"


def time64_us(value):
    return main("() -> !velocane.scalar", f"""
    %i = "lumo.constant.i64"() {{value = {value} : i64}} : () -> i64
    %s = "velocane.make_scalar.time64_us"(%i) : (i64) -> !velocane.scalar
    vevo.return %s : !velocane.scalar""")


@pytest.mark.parametrize("value, expected", [
    (0, datetime.time(0, 0)),
    (86_399_999_999, datetime.time(23, 59, 59, 999_999)),
    (86_400_000_000, None),
    (-1, None),
    (-(2**63), None),
])
def test_time64_scalars_are_times_of_day(ext, context, value, expected):
    if expected is not None:
        [scalar] = run(ext, context, time64_us(value), output_types=["!velocane.scalar"])
        assert scalar.to_pandas() == expected
        return
    with pytest.raises(ValueError, match=rf"^time64 value {value}us is not a time of day \(0 <= value < 86400000000us\)$"):
        run(ext, context, time64_us(value), output_types=["!velocane.scalar"])


def test_tuple_and_vector_or_scalar_results(ext, context):
    ir = main("() -> (tuple<!vevo.string, !vevo.string>, !velocane.vector_or_scalar_of_str, "
              "!velocane.vector_or_scalar_of_str)", """
    %a = "lumo.get_string"() {value = "a"} : () -> !vevo.string
    %b = "lumo.get_string"() {value = "b"} : () -> !vevo.string
    %t = "velocane.make_tuple.str"(%a, %b) : (!vevo.string, !vevo.string) -> tuple<!vevo.string, !vevo.string>
    %s = "velocane.make_vector_or_scalar_of_str.from_scalar"(%a) : (!vevo.string) -> !velocane.vector_or_scalar_of_str
    %v = "velocane.make_vector_or_scalar_of_str.from_vector"(%b) : (!vevo.string) -> !velocane.vector_or_scalar_of_str
    vevo.return %t, %s, %v : tuple<!vevo.string, !vevo.string>, !velocane.vector_or_scalar_of_str, !velocane.vector_or_scalar_of_str""")
    out = run(ext, context, ir, output_types=["tuple<!vevo.string, !vevo.string>",
                                               "!velocane.vector_or_scalar_of_str",
                                               "!velocane.vector_or_scalar_of_str"])
    assert out == [["a", "b"], "a", ["b"]]


def test_inputs_reach_main(ext, context):
    ir = main("(%o: !velocane.pyobj, %s: !velocane.scalar, %c: !vevo.chain) -> "
              "(!velocane.pyobj, !velocane.scalar, !vevo.chain)", """
    vevo.return %o, %s, %c : !velocane.pyobj, !velocane.scalar, !vevo.chain""")
    obj = object()
    scalar = ext.Scalar(2.5)
    out = run(ext, context, ir, ["!velocane.pyobj", "!velocane.scalar", "!vevo.chain"], [obj, scalar, None],
              ["!velocane.pyobj", "!velocane.scalar", "!vevo.chain"])
    assert out[0] is obj
    assert str(out[1]) == str(scalar)
    assert out[2] is None
    # A plain Python value declared as a scalar stays a Python object.
    assert run(ext, context, ir, ["!velocane.pyobj", "!velocane.scalar", "!vevo.chain"], [1, 7, None],
               ["!velocane.pyobj", "!velocane.scalar", "!vevo.chain"])[1] == 7


def test_unknown_input_type(ext, context):
    ir = main("(%s: !vevo.string) -> ()", "    vevo.return")
    with pytest.raises(RuntimeError, match="^Unknown input type: !vevo.string$"):
        run(ext, context, ir, ["!vevo.string"], ["x"])


NOT_EMITTABLE = main("() -> ()", "    func.return")


@pytest.mark.parametrize("ir, message", [
    ("garbage", "Failed to parse IR"),
    # Parses, but does not verify: vevo.return gives a value main does not declare.
    (main("() -> ()", '    %s = "lumo.get_string"() {value = "x"} : () -> !vevo.string\n'
          "    vevo.return %s : !vevo.string"), "Failed to parse IR"),
    (NOT_EMITTABLE, "Compilation failed"),
    # A module without main compiles and then cannot run.
    ("module {\n  func.func @other() {\n    vevo.return\n  }\n}\n", "Execution failed"),
])
def test_fixed_failure_texts(ext, context, ir, message):
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        run(ext, context, ir)


def test_a_pass_that_cannot_be_created_fails_compilation(ext, context):
    o = options(ext)
    pushdown = ext.PassOptions()
    pushdown.enabled = True
    pushdown.options = "no-equals-sign"
    o.pass_options = {"pushdown": pushdown}
    with pytest.raises(RuntimeError, match="^Compilation failed$"):
        run(ext, context, EMPTY_MAIN, opts=o)


@pytest.mark.parametrize("input_types, input_values, output_types", [
    (["!vevo.chain"], [None], []),  # main returns one result
    (["!vevo.chain"], [None], ["!vevo.string", "!vevo.string"]),
    ([], [], ["!vevo.string"]),  # main takes one argument
    (["!vevo.chain", "!vevo.chain"], [None, None], ["!vevo.string"]),
])
def test_counts_that_do_not_match_main(ext, context, input_types, input_values, output_types):
    with pytest.raises(RuntimeError, match="^Execution failed$"):
        run(ext, context, ABC, input_types, input_values, output_types)


def test_a_failing_builtin_kernel_raises(ext, context):
    ir = main("() -> i32", """
    %a = "lumo.constant.i32"() {value = 7 : i32} : () -> i32
    %b = "lumo.constant.i32"() {value = 0 : i32} : () -> i32
    %q:2 = vevo.div.i32 %a, %b
    vevo.return %q#0 : i32""")
    # The error is found before the result's (unconvertible) type is looked at.
    with pytest.raises(RuntimeError, match="^Divide by zero$"):
        run(ext, context, ir, output_types=["i32"])


def test_a_result_of_an_unknown_or_unfitting_type(ext, context):
    with pytest.raises(RuntimeError, match="^Result is of unknown type: !velocane.table$"):
        run(ext, context, SCALAR_I64, output_types=["!velocane.table"])
    with pytest.raises(RuntimeError, match="^Result is of unknown type: i64$"):
        run(ext, context, SCALAR_I64, output_types=["i64"])


def test_kernel_error_heads_choose_the_exception(ext, context, tmp_path):
    frame_ir = main("(%o: !velocane.pyobj, %m: !velocane.metadata, %w: !velocane.write_parquet_options, "
                    "%c: !vevo.chain) -> !vevo.chain", """
    %t = "velocane.from_pandas.frame.metadata"(%o, %m) : (!velocane.pyobj, !velocane.metadata) -> !velocane.table
    %p = "lumo.get_string"() {value = "PATH"} : () -> !vevo.string
    %c2 = "velocane.write_parquet"(%t, %p, %w, %c) : (!velocane.table, !vevo.string, !velocane.write_parquet_options, !vevo.chain) -> !vevo.chain
    vevo.return %c2 : !vevo.chain""")
    import pandas as pd
    import pyarrow as pa
    from frames import metadata_of

    df = pd.DataFrame({"a": [1, 2]})
    types = ["!velocane.pyobj", "!velocane.metadata", "!velocane.write_parquet_options", "!vevo.chain"]
    w = ext.WriteParquetOptions()
    w.compression = "nonesuch"
    with pytest.raises(pa.lib.ArrowException, match="^Unsupported compression: nonesuch$"):
        run(ext, context, frame_ir.replace("PATH", str(tmp_path / "x.parquet")), types,
            [df, metadata_of(ext, df), w, None], ["!vevo.chain"])
    w.compression = ""
    with pytest.raises(ext.OSError) as raised:
        run(ext, context, frame_ir.replace("PATH", str(tmp_path / "no" / "dir" / "x.parquet")), types,
            [df, metadata_of(ext, df), w, None], ["!vevo.chain"])
    assert isinstance(raised.value, OSError)


def test_a_python_exception_inside_a_kernel_is_raised_as_itself(ext, context):
    import pandas as pd
    from frames import metadata_of

    class Exploding(pd.DataFrame):
        @property
        def dtypes(self):
            raise ZeroDivisionError("no dtypes")

    ir = main("(%o: !velocane.pyobj, %m: !velocane.metadata) -> !velocane.table", """
    %t = "velocane.from_pandas.frame.metadata"(%o, %m) : (!velocane.pyobj, !velocane.metadata) -> !velocane.table
    vevo.return %t : !velocane.table""")
    # pandas' own error, raised inside the kernel, reaches the caller as it was.
    df = pd.DataFrame({"a": [1]})
    with pytest.raises(ZeroDivisionError):
        run(ext, context, ir, ["!velocane.pyobj", "!velocane.metadata"], [Exploding(df), metadata_of(ext, df)],
            ["!velocane.table"])


def test_backend_options(ext, context):
    with pytest.raises(RuntimeError, match="^failed to set backend options$"):
        run(ext, context, EMPTY_MAIN, opts=options(ext, flags="-Bzuna,groupby.algo=auto"))
    # Options for another backend are not handed to this one.
    assert run(ext, context, EMPTY_MAIN, opts=options(ext, flags="-Bother,groupby.algo=auto")) == []
    assert run(ext, context, EMPTY_MAIN, opts=options(ext, flags="-Bzuna,block_size=1048576")) == []


def test_tracing_at_debug_level_records_the_kernels(ext, context):
    tracing = ext.tracing
    tracing.enable_tracing(tracing.TracingLevel.Debug)
    try:
        run(ext, context, SCALAR_I64, output_types=["!velocane.scalar"])
    finally:
        tracing.disable_tracing()
    document = json.loads(tracing.to_json())
    assert document["displayTimeUnit"] == "ns"
    names = [e["name"] for e in document["traceEvents"] if e]
    assert set(names) == {"velocane_ext.execute", "lumo::ExecuteBEF", "lumo.constant.i64",
                          "velocane.make_scalar.i64"}
    events = {e["name"]: e for e in document["traceEvents"] if e}
    outer, inner = events["velocane_ext.execute"], events["velocane.make_scalar.i64"]
    assert outer["ts"] <= inner["ts"] and inner["ts"] + inner["dur"] <= outer["ts"] + outer["dur"]


def test_a_table_handle_goes_back_in(ext, context):
    import pandas as pd
    from frames import metadata_of

    make = main("(%o: !velocane.pyobj, %m: !velocane.metadata) -> !velocane.table", """
    %t = "velocane.from_pandas.frame.metadata"(%o, %m) : (!velocane.pyobj, !velocane.metadata) -> !velocane.table
    vevo.return %t : !velocane.table""")
    df = pd.DataFrame({"a": [1, 2, 3]})
    [handle] = run(ext, context, make, ["!velocane.pyobj", "!velocane.metadata"], [df, metadata_of(ext, df)],
                   ["!velocane.table"])
    assert type(handle).__name__ == "vevo::RCReference<vevo::AsyncValue>"
    twice = main("(%a: !velocane.table, %b: !velocane.table) -> (!velocane.table, !velocane.table)",
                 "    vevo.return %b, %a : !velocane.table, !velocane.table")
    out = run(ext, context, twice, ["!velocane.table"] * 2, [handle, handle], ["!velocane.table"] * 2)
    assert len(out) == 2
    # A table is not a scalar.
    with pytest.raises(RuntimeError, match="^Result is of unknown type: !velocane.scalar$"):
        run(ext, context, twice, ["!velocane.table"] * 2, [handle, handle], ["!velocane.scalar"] * 2)


def test_progress_lines_at_level_4():
    code = (
        "import velocane_ext as v\n"
        f"inv = v.FunctionInvocation(); inv.ir = {ABC!r}\n"
        "inv.input_types = ['!vevo.chain']; inv.input_values = [None]; inv.output_types = ['!vevo.string']\n"
        "print(v.execute(v.VelocaneContext(), v.VelocaneCompileOptions(), inv, None))\n"
        "inv.output_types = []\n"
        "try:\n"
        "    v.execute(v.VelocaneContext(), v.VelocaneCompileOptions(), inv, None)\n"
        "except RuntimeError as e:\n"
        "    print(e)\n")
    for level, logged in (("4", True), ("3", False)):
        out = run_child(code, env={"LUMO_LOG_LEVEL": level})
        assert out.returncode == 0, out.stderr
        assert out.stdout.strip() == "['abc']\nExecution failed"
        lines = out.stderr
        assert ("] execute\n" in lines) == logged
        assert ("   1| module {\n" in lines) == logged
        assert ("] MainModule: results.size=1\n" in lines) == logged
        # The pool report follows the successful call only.
        assert lines.count("ArrowMemoryPool: ") == (4 if logged else 0)
        if logged:
            assert lines.index("] execute\n") < lines.index("MainModule: results.size=1")


# One binary operation of each family, then an operation that has no kernel.
BINARY_OPERATIONS = main(
    "(%o: !velocane.pyobj, %m: !velocane.metadata, %s: !velocane.scalar, %c: !vevo.chain)"
    " -> (!velocane.table, !velocane.table, !velocane.table, !velocane.table, !vevo.chain)", """
    %t = "velocane.from_pandas.frame.metadata"(%o, %m) : (!velocane.pyobj, !velocane.metadata) -> !velocane.table
    %a:2 = "velocane.rsub.table.scalar"(%t, %s, %c) : (!velocane.table, !velocane.scalar, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %b:2 = "velocane.ge.vector.vector"(%a#0, %t, %a#1) <{binop2_id = 3 : i32}> : (!velocane.table, !velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %x:2 = "velocane.xor.vector.scalar"(%b#0, %s, %b#1) : (!velocane.table, !velocane.scalar, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %f:2 = "velocane.apply_row"(%t, %o, %x#1) : (!velocane.table, !velocane.pyobj, !vevo.chain) -> (!velocane.table, !vevo.chain)
    vevo.return %a#0, %b#0, %x#0, %f#0, %f#1 : !velocane.table, !velocane.table, !velocane.table, !velocane.table, !vevo.chain""")


@pytest.mark.parametrize("flags", [None, "-O0"])
def test_binary_operations_compile_and_an_operation_without_kernel_does_not_run(ext, context, flags, capfd):
    import pandas as pd
    from frames import metadata_of

    df = pd.DataFrame({"a": [1, 2, 3]})
    with pytest.raises(RuntimeError, match="^Execution failed$"):
        run(ext, context, BINARY_OPERATIONS,
            ["!velocane.pyobj", "!velocane.metadata", "!velocane.scalar", "!vevo.chain"],
            [df, metadata_of(ext, df), ext.Scalar(2), None], ["!velocane.table"] * 4 + ["!vevo.chain"],
            opts=options(ext, flags=flags))
    assert "unknown kernel name 'velocane.apply_row'" in capfd.readouterr().err
    # The failed call leaves the context usable.
    assert run(ext, context, ABC, ["!vevo.chain"], [None], ["!vevo.string"]) == ["abc"]


# How deeply `execute` lets IR text nest (brackets of every kind); one level more is refused
# before anything recursive runs.
NESTING_LIMIT = 256


def nested_ifs(depth):
    """A program whose text nests `depth` levels: module, main and depth - 2 nested vevo.if."""
    levels = depth - 2
    head = ('    %c = "lumo.constant.i1"() {value = true} : () -> i1\n'
            '    %s = "lumo.get_string"() {value = "abc"} : () -> !vevo.string\n')
    opening = "".join(f"    %r{k} = vevo.if %c, %c, %s : (i1, !vevo.string) -> (!vevo.string) {{\n"
                      for k in range(levels))
    closing = "".join(f"    vevo.return %r{k + 1} : !vevo.string\n"
                      "    } else {\n    vevo.return %s : !vevo.string\n    }\n"
                      for k in reversed(range(levels - 1)))
    innermost = "    vevo.return %s : !vevo.string\n    } else {\n    vevo.return %s : !vevo.string\n    }\n"
    return main("() -> !vevo.string", head + opening + innermost + closing + "    vevo.return %r0 : !vevo.string")


def nested_modules(depth):
    """main beside depth - 1 nested modules, kept as text in the image (not compiled)."""
    return ("module {\n  func.func @main() -> !vevo.string {\n"
            '    %s = "lumo.get_string"() {value = "abc"} : () -> !vevo.string\n'
            "    vevo.return %s : !vevo.string\n  }\n"
            + "module attributes {vevo.compiled} {" + "module {" * (depth - 2) + "}" * (depth - 1) + "\n}\n")


def nested_tuple(depth):
    """main beside a function whose argument is a tuple nested depth - 2 levels."""
    levels = depth - 2
    tuple_type = "tuple<" * levels + "i32" + ">" * levels
    return ("module {\n  func.func @main() -> !vevo.string {\n"
            '    %s = "lumo.get_string"() {value = "abc"} : () -> !vevo.string\n'
            "    vevo.return %s : !vevo.string\n  }\n"
            f"  func.func @deep(%t: {tuple_type}) -> {tuple_type} {{\n"
            f"    vevo.return %t : {tuple_type}\n  }}\n}}\n")


def nested_array(depth):
    """An extra attribute nested depth - 3 levels on an operation of main."""
    levels = depth - 3
    array = "[" * levels + "1" + "]" * levels
    return main("() -> !vevo.string", f'    %s = "lumo.get_string"() {{value = "abc", x = {array}}} : () -> !vevo.string\n'
                "    vevo.return %s : !vevo.string")


@pytest.mark.parametrize("program", [nested_ifs, nested_modules, nested_tuple, nested_array])
def test_ir_nested_to_the_limit_runs_and_deeper_is_refused(ext, context, program):
    logger = ext.ExecutionLogger()  # the printers run too
    assert run(ext, context, program(NESTING_LIMIT), output_types=["!vevo.string"], logger=logger) == ["abc"]
    with pytest.raises(RuntimeError, match="^Failed to parse IR$"):
        run(ext, context, program(NESTING_LIMIT + 1), output_types=["!vevo.string"])


def test_ir_nested_far_beyond_the_limit_is_refused(ext, context):
    for text in ["module {" * 10000 + "}" * 10000,
                 nested_tuple(100000), nested_array(100000),
                 # Aliases nest a type without nesting the text.
                 "".join(f"!t{k + 1} = tuple<!t{k}>\n" for k in range(1, 5000)).replace("!t1>", "i32>", 1)
                 + "module {\n  func.func private @f(!t5000)\n}\n"]:
        with pytest.raises(RuntimeError, match="^Failed to parse IR$"):
            run(ext, context, text)


@pytest.mark.parametrize("operation, output_type, expected", [
    ('%v = "lumo.constant.i64"() {a = 5 : i64, value = -1 : i64} : () -> i64\n'
     '    %r = "velocane.make_scalar.i64"(%v) : (i64) -> !velocane.scalar', "!velocane.scalar", -1),
    ('%r = "lumo.get_string"() {a = "other", value = "abc"} : () -> !vevo.string', "!vevo.string", "abc"),
    ('%r = "lumo.get_string"() {a = 1 : i64, value = "abc"} : () -> !vevo.string', "!vevo.string", "abc"),
])
def test_an_extra_attribute_never_replaces_a_declared_one(ext, context, operation, output_type, expected):
    ir = main(f"() -> {output_type}", f"    {operation}\n    vevo.return %r : {output_type}")
    [result] = run(ext, context, ir, output_types=[output_type])
    assert (result.to_pandas() if output_type == "!velocane.scalar" else result) == expected
