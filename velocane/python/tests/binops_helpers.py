"""Binary and unary operators through `execute`: the IR of one operation between imported
frames, series and scalars, and the pandas object of its result."""
import pandas as pd

from frames import metadata_of, placeholders, restore

IMPORT = ('    %t{i} = "velocane.from_pandas.frame.metadata"(%o{i}, %m{i}) : '
          "(!velocane.pyobj, !velocane.metadata) -> !velocane.table\n")
EXPORT = ('    %f, %md, %c2 = "velocane.to_pandas.frame.metadata"(%r#0, %r#1) : '
          "(!velocane.table, !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain)\n"
          "    vevo.return %f, %md, %c2 : !velocane.pyobj, !velocane.metadata, !vevo.chain\n")
FRAME_TYPES = ["!velocane.pyobj", "!velocane.metadata"]
BACK_TYPES = ["!velocane.pyobj", "!velocane.metadata", "!vevo.chain"]


# Python's None as the scalar operand (None itself means "no scalar").
NONE = object()


class Constant:
    """A scalar made inside the program from a constant: `make` names the make_scalar form,
    `type` the constant's type ("i64", "i32", "ui64", "f32")."""

    def __init__(self, make, type, value):
        self.make, self.type, self.value = make, type, value

    def literal(self):
        return repr(float(self.value)) if self.type.startswith("f") else str(int(self.value))


class Temporal(Constant):
    """A timestamp or duration scalar in nanoseconds, made inside the program."""

    def __init__(self, kind, value):
        super().__init__(f"{kind}_ns", "i64", value)
        self.kind = kind


def _frame(obj):
    return obj.to_frame(name=obj.name) if isinstance(obj, pd.Series) else obj


def _module(frames, body, scalar=None, prelude=""):
    params = [f"%o{i}: !velocane.pyobj, %m{i}: !velocane.metadata" for i in range(frames)]
    inputs, types = [], []
    lines = "".join(IMPORT.format(i=i) for i in range(frames))
    if isinstance(scalar, Constant):
        kind = scalar.type
        lines += (f'    %v = "lumo.constant.{kind}"() {{value = {scalar.literal()} : {kind}}} : () -> {kind}\n'
                  f'    %s = "velocane.make_scalar.{scalar.make}"(%v) : ({kind}) -> !velocane.scalar\n')
    elif scalar is not None:
        params.append("%s: !velocane.scalar")
    params.append("%c: !vevo.chain")
    lines += prelude
    head = ("module {\n  func.func @main(" + ", ".join(params) +
            ") -> (!velocane.pyobj, !velocane.metadata, !vevo.chain) {\n")
    return head + lines + "    " + body + "\n" + EXPORT + "  }\n}\n"


def execute(ext, context, ir, values, types):
    inv = ext.FunctionInvocation()
    inv.ir = ir
    inv.input_types = types + ["!vevo.chain"]
    inv.input_values = values + [None]
    inv.output_types = BACK_TYPES
    frame, md, _ = ext.execute(context, ext.VelocaneCompileOptions(), inv, None)
    return restore(frame, md)


def _as_result(out, like):
    if isinstance(like, pd.Series):
        return out.iloc[:, 0].rename(out.columns[0])
    return out


def binop(ext, context, stem, left, right):
    """`left <stem> right` by the kernel of their shapes; the result as a Series or DataFrame."""
    lshape = "vector" if isinstance(left, pd.Series) else "table"
    frames = [left]
    if isinstance(right, (pd.Series, pd.DataFrame)):
        rshape = "vector" if isinstance(right, pd.Series) else "table"
        frames.append(right)
        rtype, rname, scalar = "!velocane.table", "%t1", None
    else:
        rshape, rtype, rname, scalar = "scalar", "!velocane.scalar", "%s", right
    body = (f'%r:2 = "velocane.{stem}.{lshape}.{rshape}"(%t0, {rname}, %c) : '
            f"(!velocane.table, {rtype}, !vevo.chain) -> (!velocane.table, !vevo.chain)")
    values, types = [], []
    for obj in frames:
        values += [placeholders(_frame(obj)), metadata_of(ext, _frame(obj))]
        types += FRAME_TYPES
    if scalar is not None and not isinstance(scalar, Constant):
        values.append(ext.Scalar(None if scalar is NONE else scalar))
        types.append("!velocane.scalar")
    out = execute(ext, context, _module(len(frames), body, scalar), values, types)
    return _as_result(out, left)


def unary(ext, context, left, op, operands="", operand_types="", prelude=""):
    """One table operation on `left` ("invert", "round", ...) with extra IR operands, made by
    the lines of `prelude`."""
    body = (f'%r:2 = "velocane.{op}"(%t0{operands}, %c) : '
            f"(!velocane.table{operand_types}, !vevo.chain) -> (!velocane.table, !vevo.chain)")
    frame = _frame(left)
    out = execute(ext, context, _module(1, body, prelude=prelude), [placeholders(frame), metadata_of(ext, frame)],
                  FRAME_TYPES)
    return _as_result(out, left)
