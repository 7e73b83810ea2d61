"""Invocations shared by the benchmarks: a frame imported once into a table, and a program
over that table whose result is exported to pandas. Import after putting build/python and
the tests' directories on sys.path."""
import velocane_ext as ext
from frames import metadata_of

IMPORT = """module {
  func.func @main(%o: !velocane.pyobj, %m: !velocane.metadata) -> !velocane.table {
    %t = "velocane.from_pandas.frame.metadata"(%o, %m) : (!velocane.pyobj, !velocane.metadata) -> !velocane.table
    vevo.return %t : !velocane.table
  }
}
"""
OUTPUTS = ["!velocane.pyobj", "!velocane.metadata", "!vevo.chain"]


def import_table(context, options, df):
    """The table of `df`, imported once (outside any timing)."""
    inv = ext.FunctionInvocation()
    inv.ir, inv.input_types = IMPORT, ["!velocane.pyobj", "!velocane.metadata"]
    inv.input_values, inv.output_types = [df, metadata_of(ext, df)], ["!velocane.table"]
    [table] = ext.execute(context, options, inv, None)
    return table


def export_invocation(p, result):
    """The invocation of the tests' Program `p` with `result` exported to pandas."""
    p.lines.append(f'%f, %md, %cr = "velocane.to_pandas.frame.metadata"({result}, {p.chain}) : (!velocane.table, !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain)')
    p.lines.append("vevo.return %f, %md, %cr : !velocane.pyobj, !velocane.metadata, !vevo.chain")
    args = ", ".join(f"{n}: {t}" for n, t, _ in p.params) + ", %c: !vevo.chain"
    inv = ext.FunctionInvocation()
    inv.ir = ("module {\n  func.func @main(" + args + ") -> (" + ", ".join(OUTPUTS) + ") {\n    "
              + "\n    ".join(p.lines) + "\n  }\n}\n")
    inv.input_types = [t for _, t, _ in p.params] + ["!vevo.chain"]
    inv.input_values = [v for _, _, v in p.params] + [None]
    inv.output_types = OUTPUTS
    return inv
