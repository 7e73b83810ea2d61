"""Small IR programs built operation by operation and run through `execute`.

Frames enter through "velocane.from_pandas.frame.metadata" and come back through
"velocane.to_pandas.frame.metadata"; scalars are inputs of the program. Operations that take a
chain are threaded on one chain in the order they are added.
"""
from frames import metadata_of, placeholders, restore

FRAME_OUT = ["!velocane.pyobj", "!velocane.metadata", "!vevo.chain"]


class Program:
    def __init__(self, ext, context=None):
        """`context`: a VelocaneContext to run in, as a session keeps one; a fresh one per run
        when none is given."""
        self.ext = ext
        self.context = context
        self.args = []      # (ssa, type, value)
        self.lines = []
        self.types = {"%c": "!vevo.chain"}
        self.chain = "%c"
        self.count = 0

    def _fresh(self, type_, prefix="v"):
        self.count += 1
        ssa = f"%{prefix}{self.count}"
        self.types[ssa] = type_
        return ssa

    def _input(self, type_, value):
        ssa = self._fresh(type_, "a")
        self.args.append((ssa, type_, value))
        return ssa

    # ---- values ----

    def frame(self, df):
        """A table of `df` (a Series is taken as its one-column frame)."""
        if not hasattr(df, "columns"):
            df = df.to_frame()
        obj = self._input("!velocane.pyobj", placeholders(df))
        md = self._input("!velocane.metadata", metadata_of(self.ext, df))
        t = self._fresh("!velocane.table", "t")
        self.lines.append(f'{t} = "velocane.from_pandas.frame.metadata"({obj}, {md}) : '
                          "(!velocane.pyobj, !velocane.metadata) -> !velocane.table")
        return t

    def scalar(self, value):
        """An input scalar; an `ext.Scalar` is taken as it is."""
        if not isinstance(value, self.ext.Scalar):
            value = self.ext.Scalar(value)
        return self._input("!velocane.scalar", value)

    def name(self, label):
        """A column name: a tuple is a multi-level name, `Tuple1(t)` a single-level tuple label."""
        if isinstance(label, Tuple1):
            scalars = [self.scalar(m) for m in label.members]
            e = self._fresh("!velocane.column_name_element")
            types = ", ".join(["!velocane.scalar"] * len(scalars))
            self.lines.append(f'{e} = "velocane.make_column_name_element.from_vector"({", ".join(scalars)}) : '
                              f"({types}) -> !velocane.column_name_element")
            elements, multi = [e], False
        else:
            members = list(label) if isinstance(label, tuple) else [label]
            elements = []
            for member in members:
                e = self._fresh("!velocane.column_name_element")
                self.lines.append(f'{e} = "velocane.make_column_name_element.from_scalar"({self.scalar(member)}) : '
                                  "(!velocane.scalar) -> !velocane.column_name_element")
                elements.append(e)
            multi = isinstance(label, tuple)
        n = self._fresh("!velocane.column_name", "n")
        if multi:
            types = ", ".join(["!velocane.column_name_element"] * len(elements))
            self.lines.append(f'{n} = "velocane.make_column_name.from_vector"({", ".join(elements)}) : '
                              f"({types}) -> !velocane.column_name")
        else:
            self.lines.append(f'{n} = "velocane.make_column_name.from_scalar"({elements[0]}) : '
                              "(!velocane.column_name_element) -> !velocane.column_name")
        return n

    def const_name(self, label):
        """A column name built from constants (string or int labels, a tuple for several levels),
        which the optimiser can read; `name` builds it from scalar inputs, known only when the
        program runs."""
        elements = []
        for member in (label if isinstance(label, tuple) else (label,)):
            scalar = self._fresh("!velocane.scalar", "s")
            if isinstance(member, str):
                self.lines.append(f'{scalar} = "velocane.make_scalar.str"({self.string(member)}) : (!vevo.string) -> !velocane.scalar')
            else:
                number = self._fresh("i64")
                self.lines.append(f'{number} = "lumo.constant.i64"() {{value = {member} : i64}} : () -> i64')
                self.lines.append(f'{scalar} = "velocane.make_scalar.i64"({number}) : (i64) -> !velocane.scalar')
            element = self._fresh("!velocane.column_name_element")
            self.lines.append(f'{element} = "velocane.make_column_name_element.from_scalar"({scalar}) : '
                              "(!velocane.scalar) -> !velocane.column_name_element")
            elements.append(element)
        name = self._fresh("!velocane.column_name", "n")
        form = "from_vector" if isinstance(label, tuple) else "from_scalar"
        types = ", ".join(["!velocane.column_name_element"] * len(elements))
        self.lines.append(f'{name} = "velocane.make_column_name.{form}"({", ".join(elements)}) : '
                          f"({types}) -> !velocane.column_name")
        return name

    def const_names(self, labels):
        """A tuple of constant column names."""
        return self._tuple("column_name", [self.const_name(label) for label in labels], "!velocane.column_name")

    def const_name_list(self, labels):
        """A vector-or-scalar of constant column names: a list is the vector form, anything else
        one label."""
        if isinstance(labels, list):
            refs = [self.const_name(label) for label in labels]
            return self._vector_or_scalar("column_name", refs, "!velocane.column_name", vector=True)
        return self._vector_or_scalar("column_name", [self.const_name(labels)], "!velocane.column_name", vector=False)

    def names(self, labels):
        """A tuple of column names."""
        refs = [self.name(label) for label in labels]
        return self._tuple("column_name", refs, "!velocane.column_name")

    def name_list(self, labels):
        """A vector-or-scalar of column names: a list is the vector form, anything else one label."""
        if isinstance(labels, list):
            refs = [self.name(label) for label in labels]
            return self._vector_or_scalar("column_name", refs, "!velocane.column_name", vector=True)
        return self._vector_or_scalar("column_name", [self.name(labels)], "!velocane.column_name", vector=False)

    def scalar_list(self, values):
        if isinstance(values, list):
            refs = [self.scalar(v) for v in values]
            return self._vector_or_scalar("scalar", refs, "!velocane.scalar", vector=True)
        return self._vector_or_scalar("scalar", [self.scalar(values)], "!velocane.scalar", vector=False)

    def string(self, text):
        s = self._fresh("!vevo.string", "s")
        quoted = text.replace("\\", "\\\\").replace('"', '\\"')
        self.lines.append(f'{s} = "lumo.get_string"() {{value = "{quoted}"}} : () -> !vevo.string')
        return s

    def strings(self, texts):
        return self._tuple("str", [self.string(t) for t in texts], "!vevo.string")

    def str_list(self, names):
        """A vector-or-scalar of strings: a list is the vector form, a string the scalar form."""
        if isinstance(names, list):
            return self._vector_or_scalar("str", [self.string(n) for n in names], "!vevo.string", vector=True)
        return self._vector_or_scalar("str", [self.string(names)], "!vevo.string", vector=False)

    def aggregate_options(self, ddof=1):
        options = self.ext.AggregateOptions()
        options.ddof = ddof
        return self._input("!velocane.aggregate_options", options)

    def i64(self, value):
        v = self._fresh("i64", "i")
        self.lines.append(f'{v} = "lumo.constant.i64"() {{value = {value} : i64}} : () -> i64')
        return v

    def i1(self, value):
        v = self._fresh("i1")
        self.lines.append(f'{v} = "lumo.constant.i1"() {{value = {str(bool(value)).lower()}}} : () -> i1')
        return v

    def _tuple(self, kind, refs, type_):
        types = ", ".join([type_] * len(refs))
        t = self._fresh(f"tuple<{types}>")
        self.lines.append(f'{t} = "velocane.make_tuple.{kind}"({", ".join(refs)}) : ({types}) -> tuple<{types}>')
        return t

    def _vector_or_scalar(self, kind, refs, type_, vector):
        v = self._fresh(f"!velocane.vector_or_scalar_of_{kind}")
        form = "from_vector" if vector else "from_scalar"
        types = ", ".join([type_] * len(refs))
        self.lines.append(f'{v} = "velocane.make_vector_or_scalar_of_{kind}.{form}"({", ".join(refs)}) : '
                          f"({types}) -> !velocane.vector_or_scalar_of_{kind}")
        return v

    # ---- operations ----

    def op(self, name, *operands, attrs=None, result="!velocane.table", chained=True):
        """Adds "velocane.<name>"; returns its (first) result."""
        operands = list(operands) + ([self.chain] if chained else [])
        types = [self.types[o] for o in operands]
        props = ""
        if attrs:
            props = " <{" + ", ".join(f"{k} = {self._attr(v)}" for k, v in attrs.items()) + "}>"
        r = self._fresh(result, "r")
        results = [result] + (["!vevo.chain"] if chained else [])
        if chained:
            c = self._fresh("!vevo.chain", "c")
            lhs = f"{r}, {c}"
            self.chain = c
        else:
            lhs = r
        self.lines.append(f'{lhs} = "velocane.{name}"({", ".join(operands)}){props} : '
                          f'({", ".join(types)}) -> ({", ".join(results)})')
        return r

    @staticmethod
    def _attr(value):
        if isinstance(value, bool):
            return str(value).lower()
        if isinstance(value, str):  # written as it is, e.g. "3 : ui32"
            return value
        return f"{value} : i32"

    # ---- running ----

    def run(self, result, kind="frame", pd_under2=False, flags=None, logger=None, pass_options=None):
        """Runs the program; `kind` says what `result` is: "frame" (restored from its metadata),
        or the type string of a value returned as it is ("!velocane.shape", ...). `pd_under2`
        sets the pandas-below-2 switch; `flags` are compile flags such as "-O0"; `logger` is an
        `ExecutionLogger` to fill; `pass_options` maps a pass key to its option string, or to None
        to switch the pass off."""
        ext = self.ext
        body = list(self.lines)
        if kind == "frame":
            body.append(f'%f, %md, %cz = "velocane.to_pandas.frame.metadata"({result}, {self.chain}) : '
                        "(!velocane.table, !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain)")
            body.append("vevo.return %f, %md, %cz : !velocane.pyobj, !velocane.metadata, !vevo.chain")
            outputs = FRAME_OUT
        else:
            body.append(f"vevo.return {result}, {self.chain} : {kind}, !vevo.chain")
            outputs = [kind, "!vevo.chain"]
        args = [f"{ssa}: {type_}" for ssa, type_, _ in self.args] + ["%c: !vevo.chain"]
        ir = ("module {\n  func.func @main(" + ", ".join(args) + ") -> (" + ", ".join(outputs) + ") {\n    "
              + "\n    ".join(body) + "\n  }\n}\n")
        inv = ext.FunctionInvocation()
        inv.ir = ir
        inv.input_types = [type_ for _, type_, _ in self.args] + ["!vevo.chain"]
        inv.input_values = [value for _, _, value in self.args] + [None]
        inv.output_types = outputs
        options = ext.VelocaneCompileOptions()
        options._pd_version_under2 = pd_under2
        if flags is not None:
            assert ext.ParseVelocaneFlags(flags, options) == 0
        if pass_options:
            overrides = {}
            for key, text in pass_options.items():
                overrides[key] = ext.PassOptions()
                overrides[key].enabled = text is not None
                overrides[key].options = text or ""
            options.pass_options = overrides
        context = self.context if self.context is not None else ext.VelocaneContext()
        results = ext.execute(context, options, inv, logger)
        if kind == "frame":
            return restore(results[0], results[1])
        return results[0]


class Tuple1:
    """A single-level label holding a tuple (pandas' ('a', 'x') on flat columns)."""

    def __init__(self, *members):
        self.members = members


def table_handle(ext, df):
    """`df` as a table handle, the way an earlier call hands a table back."""
    p = Program(ext)
    return p.run(p.frame(df), kind="!velocane.table")


def optional_string(p, text):
    """A `velocane.make_optional.string` of `text`; None makes the empty optional."""
    s = p._fresh("!velocane.optional<!vevo.string>", "o")
    if text is None:
        p.lines.append(f'{s} = "velocane.make_nullopt.string"() : () -> !velocane.optional<!vevo.string>')
    else:
        p.lines.append(f'{s} = "velocane.make_optional.string"({p.string(text)}) : '
                       "(!vevo.string) -> !velocane.optional<!vevo.string>")
    return s


def null_scalar(p):
    """A null `!velocane.scalar`."""
    s = p._fresh("!velocane.scalar", "n")
    p.lines.append(f'{s} = "velocane.make_null_scalar.null"() : () -> !velocane.scalar')
    return s


def functions(p, entries):
    """A tuple of vector-or-scalar of strings: a list is the vector form, a text one function."""
    refs = []
    for entry in entries:
        vector = isinstance(entry, list)
        texts = entry if vector else [entry]
        refs.append(p._vector_or_scalar("str", [p.string(t) for t in texts], "!vevo.string", vector=vector))
    return p._tuple("vector_or_scalar_of_str", refs, "!velocane.vector_or_scalar_of_str")


def outcome(p, result, **kwargs):
    """The frame, or the type and text of the exception (for comparing two runs)."""
    try:
        return p.run(result, **kwargs)
    except Exception as error:
        return (type(error), str(error))
