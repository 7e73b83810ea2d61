"""A small builder of `main` functions for `execute`: frames, scalars and constants in, one
table operation after another, one frame out (compared with pandas by the tests)."""
from frames import metadata_of, placeholders, restore

IMPORT = """module {
  func.func @main(%o: !velocane.pyobj, %m: !velocane.metadata) -> !velocane.table {
    %t = "velocane.from_pandas.frame.metadata"(%o, %m) : (!velocane.pyobj, !velocane.metadata) -> !velocane.table
    vevo.return %t : !velocane.table
  }
}
"""


def table_of(ext, context, options, df):
    """`df` imported into a table handle by its own `execute` call."""
    inv = ext.FunctionInvocation()
    inv.ir, inv.input_types = IMPORT, ["!velocane.pyobj", "!velocane.metadata"]
    inv.input_values, inv.output_types = [placeholders(df), metadata_of(ext, df)], ["!velocane.table"]
    [table] = ext.execute(context, options, inv, None)
    return table


class Program:
    def __init__(self, ext):
        self.ext = ext
        self.params = []  # (ssa name, type string, value)
        self.lines = []
        self.chain = "%c"

    def _ssa(self, prefix):
        return f"%{prefix}{len(self.lines) + len(self.params)}"

    def frame(self, df):
        """The table of `df` (its labels travel in the metadata)."""
        o, m = self._ssa("o"), self._ssa("m")
        flat = df.copy()
        flat.columns = [f"__c{i}" for i in range(df.shape[1])]
        self.params += [(o, "!velocane.pyobj", flat), (m, "!velocane.metadata", metadata_of(self.ext, df))]
        t = self._ssa("t")
        self.lines.append(f'{t} = "velocane.from_pandas.frame.metadata"({o}, {m}) : (!velocane.pyobj, !velocane.metadata) -> !velocane.table')
        return t

    def scalar(self, value):
        s = self._ssa("s")
        self.params.append((s, "!velocane.scalar", self.ext.Scalar(value)))
        return s

    def i64(self, value):
        v = self._ssa("i")
        self.lines.append(f'{v} = "lumo.constant.i64"() {{value = {value} : i64}} : () -> i64')
        return v

    def name(self, label):
        """A column name: a tuple label gives one level per member."""
        members = list(label) if isinstance(label, tuple) else [label]
        elements = []
        for member in members:
            e = self._ssa("e")
            self.lines.append(f'{e} = "velocane.make_column_name_element.from_scalar"({self.scalar(member)}) : (!velocane.scalar) -> !velocane.column_name_element')
            elements.append(e)
        n = self._ssa("n")
        if isinstance(label, tuple):
            types = ", ".join(["!velocane.column_name_element"] * len(elements))
            self.lines.append(f'{n} = "velocane.make_column_name.from_vector"({", ".join(elements)}) : ({types}) -> !velocane.column_name')
        else:
            self.lines.append(f'{n} = "velocane.make_column_name.from_scalar"({elements[0]}) : (!velocane.column_name_element) -> !velocane.column_name')
        return n

    def tuple(self, kind, values, element_type):
        """`velocane.make_tuple.<kind>` of the SSA values; returns (value, type)."""
        t = self._ssa("u")
        types = ", ".join([element_type] * len(values))
        tuple_type = f"tuple<{types}>"
        self.lines.append(f'{t} = "velocane.make_tuple.{kind}"({", ".join(values)}) : ({types}) -> {tuple_type}')
        return t, tuple_type

    def names(self, labels):
        return self.tuple("column_name", [self.name(label) for label in labels], "!velocane.column_name")

    def flags(self, values):
        consts = []
        for value in values:
            v = self._ssa("b")
            self.lines.append(f'{v} = "lumo.constant.i1"() {{value = {str(bool(value)).lower()}}} : () -> i1')
            consts.append(v)
        return self.tuple("i1", consts, "i1")

    def vector_or_scalar(self, kind, values, element_type):
        """A vector-or-scalar of column names or scalars: a list, or one value."""
        v = self._ssa("v")
        result = f"!velocane.vector_or_scalar_of_{kind}"
        if isinstance(values, list):
            types = ", ".join([element_type] * len(values))
            self.lines.append(f'{v} = "velocane.make_vector_or_scalar_of_{kind}.from_vector"({", ".join(values)}) : ({types}) -> {result}')
        else:
            self.lines.append(f'{v} = "velocane.make_vector_or_scalar_of_{kind}.from_scalar"({values}) : ({element_type}) -> {result}')
        return v, result

    def op(self, name, operands, attributes=""):
        """A chained table operation; `operands` are (value, type) pairs after the table."""
        r, c = self._ssa("r"), self._ssa("c")
        values = ", ".join([v for v, _ in operands] + [self.chain])
        types = ", ".join([t for _, t in operands] + ["!vevo.chain"])
        attrs = f" <{{{attributes}}}>" if attributes else ""
        self.lines.append(f'{r}, {c} = "velocane.{name}"({values}){attrs} : ({types}) -> (!velocane.table, !vevo.chain)')
        self.chain = c
        return r

    def table(self, handle):
        """A table handle made by an earlier `execute`, as a parameter."""
        t = self._ssa("t")
        self.params.append((t, "!velocane.table", handle))
        return t

    def invocation(self, result):
        """The invocation of the program with `result` exported to pandas (frame, metadata)."""
        f, md, c = self._ssa("f"), self._ssa("md"), self._ssa("c")
        self.lines.append(f'{f}, {md}, {c} = "velocane.to_pandas.frame.metadata"({result}, {self.chain}) : (!velocane.table, !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain)')
        self.lines.append(f"vevo.return {f}, {md}, {c} : !velocane.pyobj, !velocane.metadata, !vevo.chain")
        args = ", ".join(f"{n}: {t}" for n, t, _ in self.params) + ", %c: !vevo.chain"
        inv = self.ext.FunctionInvocation()
        inv.ir = ("module {\n  func.func @main(" + args + ") -> (!velocane.pyobj, !velocane.metadata, !vevo.chain) {\n    "
                  + "\n    ".join(self.lines) + "\n  }\n}\n")
        inv.input_types = [t for _, t, _ in self.params] + ["!vevo.chain"]
        inv.input_values = [v for _, _, v in self.params] + [None]
        inv.output_types = ["!velocane.pyobj", "!velocane.metadata", "!vevo.chain"]
        return inv

    def table_invocation(self, result):
        """The invocation of the program returning the table `result` itself, as a handle."""
        args = ", ".join(f"{n}: {t}" for n, t, _ in self.params) + ", %c: !vevo.chain"
        inv = self.ext.FunctionInvocation()
        inv.ir = ("module {\n  func.func @main(" + args + ") -> (!velocane.table, !vevo.chain) {\n    "
                  + "\n    ".join(self.lines)
                  + f"\n    vevo.return {result}, {self.chain} : !velocane.table, !vevo.chain\n  }}\n}}\n")
        inv.input_types = [t for _, t, _ in self.params] + ["!vevo.chain"]
        inv.input_values = [v for _, _, v in self.params] + [None]
        inv.output_types = ["!velocane.table", "!vevo.chain"]
        return inv

    def run(self, result, pd_under2=False, flags=None):
        """Executes the program and returns the frame of `result`, labels restored; `flags`
        are compile flags such as "-Bzuna,join.algo=arrow"."""
        inv = self.invocation(result)
        opts = self.ext.VelocaneCompileOptions()
        opts._pd_version_under2 = pd_under2
        if flags is not None:
            assert self.ext.ParseVelocaneFlags(flags, opts) == 0
        frame, md, _ = self.ext.execute(self.ext.VelocaneContext(), opts, inv, None)
        return restore(frame, md)
