"""Operations that parse, verify and compile but have no kernel yet: `execute` of a program that
uses one fails cleanly, and one that does not verify fails to parse."""
import pandas as pd
import pytest

from frames import metadata_of

INPUT_TYPES = ["!velocane.pyobj", "!velocane.metadata", "!velocane.aggregate_options", "!vevo.chain"]


def program(body, result="%r#0", result_type="!velocane.table"):
    """The IR of a `main` that imports a frame as %t, runs `body` (which may use %t, %g, %c, %s
    and %keys) and returns `result`, and the type of that result."""
    return f"""module {{
  func.func @main(%o: !velocane.pyobj, %m: !velocane.metadata, %g: !velocane.aggregate_options, %c: !vevo.chain) -> {result_type} {{
    %t = "velocane.from_pandas.frame.metadata"(%o, %m) : (!velocane.pyobj, !velocane.metadata) -> !velocane.table
    %s = "lumo.get_string"() {{value = "a"}} : () -> !vevo.string
    %keys = "velocane.make_tuple.column_name"() : () -> tuple<>
    {body}
    vevo.return {result} : {result_type}
  }}
}}
""", result_type


TABLE = "(!velocane.table, !vevo.chain)"

# One operation of each group.
OPERATIONS = {
    "apply_row": program('%r:2 = "velocane.apply_row"(%t, %o, %c) : (!velocane.table, !velocane.pyobj, !vevo.chain) -> ' + TABLE),
}


@pytest.fixture(scope="module")
def run(ext):
    context = ext.VelocaneContext()
    df = pd.DataFrame({"a": ["x", "y", "x"]})
    inputs = [df, metadata_of(ext, df), ext.AggregateOptions(), None]

    def run(ir, output_type):
        inv = ext.FunctionInvocation()
        inv.ir = ir
        inv.input_types = INPUT_TYPES
        inv.input_values = inputs
        inv.output_types = [output_type]
        return ext.execute(context, ext.VelocaneCompileOptions(), inv, None)

    return run


@pytest.mark.parametrize("name", OPERATIONS)
def test_an_operation_without_a_kernel_fails_execution(run, capfd, name):
    ir, output_type = OPERATIONS[name]
    with pytest.raises(RuntimeError, match="^Execution failed$"):
        run(ir, output_type)
    assert f"unknown kernel name 'velocane.{name}'" in capfd.readouterr().err


@pytest.mark.parametrize("body", [
    # An attribute missing, and one of the wrong width.
    '%r:2 = "velocane.value_counts"(%t, %c) <{ascending = false, dropna = true, is_series = true, '
    "normalize = false}> : (!velocane.table, !vevo.chain) -> " + TABLE,
    '%r:2 = "velocane.str_contains"(%t, %s, %c) <{ignore_case = false, na = -1 : i64, regex = true}> : '
    "(!velocane.table, !vevo.string, !vevo.chain) -> " + TABLE,
    # An operand of the wrong kind.
    '%r:2 = "velocane.to_datetime"(%t, %s, %s, %c) : '
    "(!velocane.table, !vevo.string, !vevo.string, !vevo.chain) -> " + TABLE,
])
def test_an_operation_that_does_not_verify_fails_to_parse(run, body):
    with pytest.raises(RuntimeError, match="^Failed to parse IR$"):
        run(*program(body))
