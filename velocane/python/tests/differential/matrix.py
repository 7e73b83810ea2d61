"""The matrix: cases of one operation family crossed with the columns they apply to.

A `Case` is one row of a family's table: the pandas call on the input, the program that asks
`execute` the same (built with the tests' `Program`), and the dtype families it applies to.
Each family module keeps, in one place, the differences it knows (`KNOWN`: strict expected
failures naming the family task that mends them), the refusals the design makes (`REFUSED`:
our clear error where pandas answers, listed in README), and pandas' own limits
(`PANDAS_LIMITS`: pandas fails by its implementation, with the text given, where we answer
soundly), and pandas' faults that only some values bring about (`PANDAS_FAULTS`: expected
failures where the column holds such values, see `ValueFault`). `table` makes the fixed table's parameters, `check` runs one entry, `search_test`
makes the derandomised hypothesis test that CI runs (`search.py` runs the long randomised
search).
"""
import fnmatch
import inspect
import os
import subprocess
import sys
from dataclasses import dataclass

import pandas as pd
import pyarrow as pa
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from differential import columns as cols
from differential.compare import Outcome, difference, internal_word, message, outcome
from programs import Program

# The family tasks that mend the differences the matrix marks.
DATES = "Dates, times and time zones as pandas"
REDUCTIONS = "Reductions, casts and nullable dtypes as pandas; exact group-by sums on every path"
STRINGS = "Strings and regular expressions with Python's rules"
ROWS = "Rows, labels and merges at the edges"
FILES = "Files, imports and errors in pandas' words"
WINDOWS = "Windows, membership and statistics as pandas"
# The refusal of the design that `REFUSED` marks name on columns of the mixed and bigint families.
MIXED_VALUES = ("operations other than the export, count, nunique, isnull, astype, string methods, fillna, "
                "filters, takes and concat on an object column of values of several types")

# The examples of each family's hypothesis test in CI (derandomised: the same every run).
CI_EXAMPLES = 60
DEFAULT_VARIANTS = "hostile"
EDGES = "hostile empty missing one own"
# A family of each kind, for the cases that repeat a rule already crossed with every family.
REPRESENTATIVE = "int8 int64 uint64 float32 float64 bool str mixed category datetime_ns tz_berlin timedelta Int64 string"
# Nullable dtypes of other widths than Int64 and Float64 (opt-in families: the cases that keep or
# widen a width name them).
WIDTHS = "Int8 UInt8 UInt64 Float32"
# Zones of odd offsets and daylight rules, UTC and fixed offsets in each spelling, zoned seconds and
# milliseconds (opt-in families: the cases of times name them).
ZONES = ("tz_kathmandu tz_st_johns tz_lord_howe tz_chatham tz_dublin tz_utc_pytz tz_utc_dateutil tz_plus0530 "
         "tz_kathmandu_s tz_st_johns_ms")
# The nullable integers of the widths between (opt-in families: the cases of the other widths
# name them where they apply).
MIDDLE_WIDTHS = "Int16 Int32 UInt16 UInt32"
# The string dtype in Arrow's storage (an opt-in family: the cases that keep or change the storage
# name it).
ARROW_STRINGS = "string_pyarrow"
# The families whose values pandas also holds in Arrow's storage (pd.ArrowDtype, "string[pyarrow]":
# `in_arrow` makes them so).
IN_ARROW = "int64 uint8 float64 bool str datetime_ns timedelta Int64 Float64 boolean string string_pyarrow"


@dataclass
class Case:
    name: str
    pandas: object              # input -> pandas' answer
    program: object             # (p, t) or (p, t, input) -> the result of the program
    on: str = "all"             # the dtype families (tags or keys) it applies to
    kind: str = "frame"         # "frame", or the type string of the result returned as it is
    make: object = None         # column Series -> input (Series or DataFrame); None: the column
    error: str = None           # a pattern our message must match where pandas' text varies
    child: bool = False         # may crash the process: run in a child process
    variants: str = DEFAULT_VARIANTS
    post: object = None         # our result -> pandas' form, as the Python layer above shapes it

    def input(self, series):
        return self.make(series.copy()) if self.make is not None else series.copy()


def widened(cases, families, like):
    """`cases` with the opt-in `families` added to each case that applies to the family `like`
    (a family of the same kind): the same rows, on more columns."""
    import dataclasses

    return [dataclasses.replace(case, on=f"{case.on} {families}")
            if any(f.key == like for f in cols.select(case.on)) else case for case in cases]


def frame_with_key(series):
    """The column beside a small integer key "k" (for group-by and merge)."""
    return pd.DataFrame({"k": [i % 2 for i in range(len(series))], "v": series}, index=series.index)


def fixed(name, data, pandas, program, **options):
    """A row on one given input (an issue's reproducer), whatever the column: it runs once in
    the fixed table (under int64's hostile column)."""
    return Case(name, pandas, program, "int64", make=lambda _: data.copy(deep=True) if hasattr(data, "copy")
                else data, **options)


def as_series(frame):
    """A reduction's one-column table as pandas' Series (labels from the index, no name)."""
    s = frame.iloc[:, 0]
    s.name = None
    s.index.name = None
    return s


def in_arrow(series):
    """The column in Arrow's storage: texts as "string[pyarrow]" (of the string dtype) or
    pd.ArrowDtype(pa.string()) (objects), other values as pd.ArrowDtype of their type."""
    dtype = series.dtype
    if isinstance(dtype, pd.ArrowDtype):
        return series
    if isinstance(dtype, pd.StringDtype):
        return series.astype("string[pyarrow]")
    if dtype == object:
        return series.astype(pd.ArrowDtype(pa.string()))
    return series.astype(pd.ArrowDtype(pa.from_numpy_dtype(getattr(dtype, "numpy_dtype", dtype))))


# Float dtypes of both storages: pandas finds and counts the distinct values of pd.ArrowDtype floats
# by Arrow's hashing (0.0 and -0.0 two, a NaN, which is a value there, one), of NumPy's and its own
# by value.
FLOAT_STORAGES = ["double[pyarrow]", "float[pyarrow]", "float64", "Float64"]


def signed_zeros(dtype, nan=False):
    """Zeros of both signs (0.0 first) beside numbers and a missing value in `dtype`, named "v";
    `nan`: a NaN beside them, kept as a value in Arrow's storage."""
    values = [0.0, -0.0, 1.5, -0.0, None, 0.0, -1.5] + ([float("nan")] if nan else [])
    if nan and dtype.endswith("[pyarrow]"):
        arrow_type = pa.float64() if dtype.startswith("double") else pa.float32()
        return pd.Series(pd.arrays.ArrowExtensionArray(pa.array(values, arrow_type)), name=cols.NAME)
    return pd.Series(values, dtype=dtype, name=cols.NAME)


def two_columns(series):
    """The column "v" and the same values reversed as "w"."""
    other = series.iloc[::-1].reset_index(drop=True).set_axis(series.index)
    return pd.DataFrame({"v": series, "w": other})


_context = None


def context(ext):
    global _context
    if _context is None:
        _context = ext.VelocaneContext()
    return _context


def ours(ext, case, x):
    p = Program(ext, context(ext))
    t = p.frame(x) if isinstance(x, (pd.Series, pd.DataFrame)) else None
    arity = sum(1 for q in inspect.signature(case.program).parameters.values() if q.default is q.empty)
    result = case.program(p, t, x) if arity == 3 else case.program(p, t)
    got = p.run(result, kind=case.kind)
    if isinstance(got, ext.Scalar):
        got = got.to_pandas()
    return case.post(got) if case.post is not None else got


def run_case(ext, case, series):
    """The difference between pandas and `execute` on one column, or None."""
    theirs = outcome(lambda: case.pandas(case.input(series)))
    mine = outcome(lambda: ours(ext, case, case.input(series)))
    return difference(theirs, mine, case.error), mine


def beyond_pandas(limits, case_name, key, found, by_family=False):
    """Whether pandas fails here by a limit of its own implementation (the text of an entry that
    names the case and column) where we answer: the sound answer is kept, not marked."""
    if not found.startswith("answers where pandas raises"):
        return False
    column = key.split("/")[0] if by_family else key
    for (case_pattern, column_pattern), text in (limits or {}).items():
        if by_family:
            column_pattern = column_pattern.split("/")[0]
        if (fnmatch.fnmatchcase(case_name, case_pattern) and fnmatch.fnmatchcase(column, column_pattern)
                and text in found):
            return True
    return False


def clear_refusal(ext, mine):
    """Our error is a refusal a user can read: NotImplementedError or TypeError, no internal word."""
    error = mine.error
    return (error is not None and type(error).__name__ in ("NotImplementedError", "TypeError")
            and internal_word(error) is None and message(error))


# ---- the marks ----

def marks(by_family):
    """{family task: ["case-pattern column-pattern", ...]} as {(case, column): task}: each
    module writes its marks grouped by the task that removes them."""
    out = {}
    for reason, entries in by_family.items():
        for entry in entries:
            case_pattern, column_pattern = entry.rsplit(" ", 1)
            out[(case_pattern, column_pattern)] = reason
    return out


# ---- pandas' faults that some values bring about ----

@dataclass(frozen=True)
class ValueFault:
    """A fault of pandas, where we keep the sound answer, that only some values of a column bring
    about: `applies(column)` says whether the column holds them."""
    reason: str
    applies: object


def texts_equal_up_to_a_nul(column):
    """Whether pandas' hash table of texts takes two distinct texts of the column for one: it
    hashes a column of texts without a missing value as C strings, which end at the first NUL."""
    values = list(column)
    if not values or not all(isinstance(v, str) for v in values):
        return False
    distinct = set(values)
    return len({v.split("\x00", 1)[0] for v in distinct}) < len(distinct)


NUL_TEXTS = ValueFault("pandas takes texts equal up to a NUL for one", texts_equal_up_to_a_nul)


def value_marks(by_fault):
    """{ValueFault: ["case-pattern column-pattern", ...]} as {(case, column): fault}."""
    return {key: fault for fault, entries in by_fault.items() for key in marks({fault: entries})}


def value_fault(table, case_name, column_id, column):
    """The fault of `table` that the column's values bring about in this case (a mark of the case
    and the column's family), or None."""
    for (case_pattern, column_pattern), fault in (table or {}).items():
        if (fnmatch.fnmatchcase(case_name, case_pattern)
                and fnmatch.fnmatchcase(column_id.split("/")[0], column_pattern.split("/")[0])
                and fault.applies(column)):
            return fault
    return None


def lookup(table, case_name, column_id):
    for (case_pattern, column_pattern), reason in table.items():
        if fnmatch.fnmatchcase(case_name, case_pattern) and fnmatch.fnmatchcase(column_id, column_pattern):
            return reason
    return None


def lookup_family(table, case_name, family_key):
    """A mark for any column of the family (the randomised search knows families, not variants)."""
    for (case_pattern, column_pattern), reason in table.items():
        family_pattern = column_pattern.split("/")[0]
        if fnmatch.fnmatchcase(case_name, case_pattern) and fnmatch.fnmatchcase(family_key, family_pattern):
            return reason
    return None


def table(cases):
    """The fixed table: one parameter per case and column."""
    names = [c.name for c in cases]
    assert len(names) == len(set(names)), "case names repeat"
    return [pytest.param(case, column_id, id=f"{case.name}|{column_id}")
            for case in cases for column_id, _, _ in cols.fixed_columns(case.on, case.variants)]


def check(ext, module, case, column_id, known, refused=None):
    """Runs one entry of the table, a strict expected failure where `known` marks it: it must
    differ (and is reported as xfailed, naming its task), and agreeing with pandas fails the
    test until the mark is removed. A case that may crash runs in a child process."""
    if case.child:
        found = child_difference(module, case.name, column_id)
    else:
        found, mine = run_case(ext, case, cols.column(column_id))
        if found and refused and lookup(refused, case.name, column_id) and clear_refusal(ext, mine):
            found = None
    if found and beyond_pandas(getattr(sys.modules.get(module), "PANDAS_LIMITS", None), case.name, column_id, found):
        found = None
    fault = found and value_fault(getattr(sys.modules.get(module), "PANDAS_FAULTS", None), case.name, column_id,
                                  cols.column(column_id))
    if fault:
        raise pytest.xfail.Exception(f"{fault.reason}: {found[:200]}", pytrace=False)
    reason = lookup(known, case.name, column_id)
    if reason is not None:
        if found is None:
            pytest.fail(f"[XPASS(strict)] {case.name} on {column_id} agrees with pandas: remove its mark "
                        f"({reason})", pytrace=False)
        # (no traceback: the message says it all, and formatting one costs more than the case)
        raise pytest.xfail.Exception(f"{reason}: {found[:200]}", pytrace=False)
    if found is not None:
        pytest.fail(f"{case.name} on {column_id}: {found}", pytrace=False)


CHILD = """
import sys
sys.path[:0] = {path!r}
import importlib
import velocane_ext
from differential import columns, matrix
module = importlib.import_module({module!r})
case = next(c for c in module.CASES if c.name == {case!r})
found, _ = matrix.run_case(velocane_ext, case, columns.column({column!r}))
print("DIFFERENCE:" + repr(found))
"""


def child_difference(module, case_name, column_id, timeout=120):
    code = CHILD.format(path=sys.path, module=module, case=case_name, column=column_id)
    try:
        child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout,
                               env=dict(os.environ, OMP_NUM_THREADS=str(pa.cpu_count())))
    except subprocess.TimeoutExpired:
        return f"hangs (more than {timeout}s)"
    if child.returncode < 0:
        return f"crashes the process (signal {-child.returncode})"
    for line in child.stdout.splitlines():
        if line.startswith("DIFFERENCE:"):
            text = line[len("DIFFERENCE:"):]
            return None if text == "None" else eval(text)  # noqa: S307 - our own repr of a str
    return f"child failed: {child.stderr[-500:]}"


# ---- the randomised search ----

def search_examples():
    return int(os.environ.get("VELOCANE_MATRIX_EXAMPLES", CI_EXAMPLES))


def draw_entry(data, cases):
    case = data.draw(st.sampled_from(cases), label="case")
    family = data.draw(st.sampled_from(cols.select(case.on)), label="family")
    series = data.draw(family.strategy(), label="column")
    return case, family, series


def unless_beyond_pandas(report, limits):
    """`report` for the differences that are not pandas' own limits."""
    def filtered(case, family, series, found):
        if not beyond_pandas(limits, case.name, family.key, found, by_family=True):
            report(case, family, series, found)
    return filtered


def unless_pandas_fault(report, faults):
    """`report` for the differences that no fault of pandas the column's values bring about explains."""
    def filtered(case, family, series, found):
        if not value_fault(faults, case.name, family.key, series):
            report(case, family, series, found)
    return filtered


def explorer(cases, known, refused, examples, derandomize, report, limits=None, faults=None):
    """A hypothesis function over the cases and the families' strategies that hands each
    difference no mark of the case's family (nor a fault of pandas its values bring about) knows
    to `report(case, family, series, found)`."""
    report = unless_pandas_fault(unless_beyond_pandas(report, limits), faults)
    usable = [c for c in cases if not c.child]

    @settings(max_examples=examples, derandomize=derandomize, deadline=None, database=None,
              suppress_health_check=list(HealthCheck), print_blob=False)
    @given(data=st.data())
    def explore(ext, data):
        case, family, series = draw_entry(data, usable)
        found, mine = run_case(ext, case, series)
        if found is None or lookup_family(known, case.name, family.key):
            return
        if refused and lookup_family(refused, case.name, family.key) and clear_refusal(ext, mine):
            return
        report(case, family, series, found)

    return explore


def search_test(cases, known, refused=None, limits=None, faults=None):
    """The derandomised hypothesis test of CI's budget (random, and longer, where
    VELOCANE_MATRIX_EXAMPLES asks for more): a difference that no mark of the case's family
    knows fails and shrinks. Marks of "family/random" columns are met only here."""
    examples = search_examples()

    def fail(case, family, series, found):
        raise AssertionError(f"{case.name} on {family.key} {list(series)!r} ({series.dtype}): {found}")

    return explorer(cases, known, refused, examples, examples <= CI_EXAMPLES, fail, limits, faults)


def family_of(family_key, found, module):
    """The family task a difference belongs to, by the rules the tasks set: internal texts and
    imports of object columns are the files task's, nullable dtypes the reductions task's, times
    the module's TIME_FAMILY (the dates task's unless the module says), texts its TEXT_FAMILY,
    the rest the module's FAMILY."""
    default = getattr(module, "FAMILY", ROWS)
    tags = cols.BY_KEY[family_key].tags
    if found.startswith("internal text"):
        return FILES
    if "nullable" in tags:
        return REDUCTIONS
    if family_key in ("mixed", "bigint"):
        return FILES
    if tags & {"datetime", "timedelta"} or family_key == "category_time":
        return getattr(module, "TIME_FAMILY", DATES)
    if "text" in tags:
        return getattr(module, "TEXT_FAMILY", default)
    return default


# ---- operands the Program builder has no helper for ----

def scalar(p, value):
    """A `!velocane.scalar` of a Python, NumPy or pandas value: timestamps in their unit, durations
    in nanoseconds, integers past int64 as uint64, float32 as f32."""
    import numpy as np

    def constant(kind, literal, make):
        v = p._fresh(kind)
        p.lines.append(f'{v} = "lumo.constant.{kind}"() {{value = {literal} : {kind}}} : () -> {kind}')
        s = p._fresh("!velocane.scalar", "s")
        p.lines.append(f'{s} = "velocane.make_scalar.{make}"({v}) : ({kind}) -> !velocane.scalar')
        return s

    if value is pd.NaT:
        s = p._fresh("!velocane.scalar", "s")
        p.lines.append(f'{s} = "velocane.make_null_scalar.timestamp_ns"() : () -> !velocane.scalar')
        return s
    if isinstance(value, pd.Timestamp) and value.unit != "ns":
        # (in its own unit: pandas meets a coarser unit after the zones, nanoseconds before them)
        return p.scalar(p.ext.Scalar.from_timestamp(value))
    if isinstance(value, pd.Timestamp):
        return constant("i64", value.value, "timestamp_ns")
    if isinstance(value, pd.Timedelta):
        return constant("i64", value.value, "duration_ns")
    if isinstance(value, np.float32):
        return constant("f32", repr(float(value)), "f32")
    if isinstance(value, int) and not isinstance(value, bool) and value >= 2**63:
        if value >= 2**64:
            # (as the layer above refuses it: no scalar of the core holds it)
            raise NotImplementedError("a scalar of an integer past 64 bits")
        return constant("ui64", value, "ui64")
    if isinstance(value, bytes):
        return p.scalar(p.ext.Scalar.from_bytes(value))
    return p.scalar(value)


def scalars(p, values):
    """A tuple of scalars (isin's values, repeat's counts)."""
    return p._tuple("scalar", [scalar(p, v) for v in values], "!velocane.scalar")
