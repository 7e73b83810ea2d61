"""The benchmark questions as `execute` programs on table handles: the Parquet read, the
group-by, the sort and the merge, and a table's chosen columns as a NumPy array (for checking
an answer too large to export whole). Each call runs in the given VelocaneContext
and returns a table handle unless said otherwise."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# The module of the build in VELOCANE_BUILD (as the scripts name it), else of build/.
BUILD = os.path.join(HERE, "..", os.environ.get("VELOCANE_BUILD", "build"))
sys.path[:0] = [os.path.join(BUILD, "python"),
                os.path.join(HERE, "..", "velocane", "python", "tests"),
                os.path.join(HERE, "..", "velocane", "python", "tests", "stubs")]
import velocane_ext as ext  # noqa: E402
from programs import Program, functions, optional_string  # noqa: E402

SORT_ATTRS = {"ignore_index": False, "is_series": False, "na_pos": True, "stable": True}


def read_parquet(context, path, columns=()):
    """The file at `path` read by our reader: the columns named, else all."""
    p = Program(ext, context)
    return p.run(p.op("read_parquet", p.string(path), p.names(list(columns)), chained=False), kind="!velocane.table")


def groupby(context, table, keys, aggs, flags=None):
    """`df.groupby(keys).agg(aggs)` with pandas' defaults; `aggs` maps a column to a function;
    `flags`: compile flags such as "-Bzuna,groupby.algo=Zuna"."""
    p = Program(ext, context)
    t = p._input("!velocane.table", table)
    operands = [t, p.names(keys), functions(p, list(aggs.values())), p.names(list(aggs)), p.names([])]
    attrs = {"as_index": True, "dropna": True, "sort": True}
    return p.run(p.op("groupby_agg", *operands, attrs=attrs), kind="!velocane.table", flags=flags)


def sort_values(context, table, by, ascending=None):
    """`df.sort_values(by, ascending=ascending, kind="stable")`, nulls last."""
    p = Program(ext, context)
    t = p._input("!velocane.table", table)
    flags = p._tuple("i1", [p.i1(a) for a in (ascending or [True] * len(by))], "i1")
    return p.run(p.op("sort_values", t, p.names(by), flags, attrs=SORT_ATTRS), kind="!velocane.table")


def merge(context, left, right, how, key):
    """`left.merge(right, on=key, how=how)` (suffixes "_x", "_y")."""
    p = Program(ext, context)
    lt, rt = p._input("!velocane.table", left), p._input("!velocane.table", right)
    operands = [lt, rt, p.string(how), p.names([key]), p.names([]), p.names([]),
                optional_string(p, "_x"), optional_string(p, "_y")]
    attrs = {"leftIndex": False, "rightIndex": False}
    return p.run(p.op("join", *operands, attrs=attrs), kind="!velocane.table")


def columns_array(context, table, names):
    """The columns `names` of `table` as one NumPy array (rows by columns), without the index."""
    p = Program(ext, context)
    t = p._input("!velocane.table", table)
    return p.run(p.op("to_numpy", p.op("project", t, p.name_list(list(names))), result="!velocane.pyobj"),
                 kind="!velocane.pyobj")
