import pandas as pd
import pytest

from frames import metadata_of

# One operation of each group of table operations, chained so that none is
# erased as unused. The first has no kernel: the module must parse, verify and
# compile, and running it must fail cleanly.
TABLE_OPS = """module {
  func.func @main(%o: !velocane.pyobj, %m: !velocane.metadata, %c0: !vevo.chain) -> !vevo.chain {
    %t = "velocane.from_pandas.frame.metadata"(%o, %m) : (!velocane.pyobj, !velocane.metadata) -> !velocane.table
    %no_names = "velocane.make_tuple.column_name"() : () -> tuple<>
    %no_dtypes = "velocane.make_tuple.str"() : () -> tuple<>
    %label = "velocane.make_vector_or_scalar_of_column_name.from_vector"() : () -> !velocane.vector_or_scalar_of_column_name
    %zero = "lumo.constant.i64"() {value = 0 : i64} : () -> i64
    %axis = "velocane.make_scalar.i64"(%zero) : (i64) -> !velocane.scalar
    %tables = "velocane.make_tuple.table"(%t) : (!velocane.table) -> tuple<!velocane.table>
    %counts = "velocane.make_tuple.scalar"(%axis) : (!velocane.scalar) -> tuple<!velocane.scalar>
    %a:2 = "velocane.apply_row"(%t, %o, %c0) : (!velocane.table, !velocane.pyobj, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %b:2 = "velocane.describe"(%a#0, %a#1) : (!velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %d:2 = "velocane.concat"(%tables, %b#1) <{ignore_index = true, no_align = false}> : (tuple<!velocane.table>, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %e:2 = "velocane.get_shape"(%d#0, %d#1) : (!velocane.table, !vevo.chain) -> (!velocane.shape, !vevo.chain)
    %f:2 = "velocane.setitem"(%b#0, %label, %t, %e#1) <{ignore_index = true}> : (!velocane.table, !velocane.vector_or_scalar_of_column_name, !velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %g:2 = "velocane.repeat"(%f#0, %counts, %f#1) : (!velocane.table, tuple<!velocane.scalar>, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %h:2 = "velocane.isnull"(%g#0, %g#1) : (!velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %i:2 = "velocane.cast"(%h#0, %no_names, %no_dtypes, %h#1) : (!velocane.table, tuple<>, tuple<>, !vevo.chain) -> (!velocane.table, !vevo.chain)
    vevo.return %i#1 : !vevo.chain
  }
}
"""


def test_table_operations_compile_and_fail_cleanly_without_kernels(ext):
    df = pd.DataFrame({"a": [1.0, None], "b": ["x", "y"]})
    inv = ext.FunctionInvocation()
    inv.ir = TABLE_OPS
    inv.input_types = ["!velocane.pyobj", "!velocane.metadata", "!vevo.chain"]
    inv.input_values = [df, metadata_of(ext, df), None]
    inv.output_types = ["!vevo.chain"]
    logger = ext.ExecutionLogger()
    with pytest.raises(RuntimeError, match="^Execution failed$"):
        ext.execute(ext.VelocaneContext(), ext.VelocaneCompileOptions(), inv, logger)
    # Compilation got as far as the optimised module: every operation is still there.
    for name in ("apply_row", "describe", "concat", "get_shape", "setitem", "repeat", "isnull", "cast"):
        assert f'"velocane.{name}"' in logger.optimized_ir
