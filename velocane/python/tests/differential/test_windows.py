"""Windows, membership and statistics against pandas: rolling functions with window sizes
incl. 1, 0, negative and larger than the column, diff and shift, isin with values of every
kind, unique, duplicated, value_counts, describe, corr and quantile."""
import dataclasses

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from differential import matrix
from differential.matrix import DATES, FILES, ROWS, STRINGS, WINDOWS, Case, scalars, two_columns

FAMILY = WINDOWS
TIME_FAMILY = WINDOWS
ROLLING = ["sum", "count", "mean", "median", "var", "std", "min", "max", "skew", "kurt"]
NUMBERS = "numeric bool nullable category_int"
ISIN_VALUES = [[1.5], [1, "b"], [None], [np.nan], [0], [2**63 - 1], ["a", pd.NaT], [pd.Timestamp("1970-01-01")],
               [pd.NaT], [-0.0], [True], [2**64 - 1], [pd.Timedelta(0)], ["a", 2.5]]


def rolling(name, window, min_periods=None, on=NUMBERS, suffix="", variants=None):
    return Case(f"rolling({window}, min_periods={min_periods}).{name}(){suffix}",
                lambda s: getattr(s.to_frame().rolling(window, min_periods=min_periods), name)(),
                lambda p, t: p.op("rolling_aggregate", t, p.i64(window), p.i64(-1 if min_periods is None else min_periods),
                                  p.str_list(name)), on,
                variants=variants or ("hostile offset spike" if window == 3 else "hostile"))


# Objects pandas casts to float64 before it aggregates them (numbers, numbers in texts and
# bytes, None), and objects it cannot cast (pd.NA, times, complex numbers, other texts).
OBJECT_WINDOWS = {
    "booleans beside numbers": [True, 1, 4, None, 2.5, False],
    "integers past 64 bits": [2**64 + 1, 2**64, 1, -2**70, None, 3],
    "numbers in texts and bytes": ["3", b"7", 1, np.nan, " 2.5", 2**65],
    "NA beside numbers": [pd.NA, 1, 2],
    "a time beside numbers": [pd.Timestamp(0), 1, 2],
    "a complex number beside numbers": [1j, 1, 2],
    "a text beside numbers": ["a", 1, 2],
}


def object_rolling(name, inputs, window=2, min_periods=None):
    case = rolling(name, window, min_periods)
    return matrix.fixed(f"{case.name} of objects, {inputs}", pd.Series(OBJECT_WINDOWS[inputs], dtype=object, name="v"),
                        case.pandas, case.program)


def periods(op, n):
    return Case(f"{op}({n})", lambda s: getattr(s, op)(n), lambda p, t: p.op(op, t, p.i64(n)),
                "all" if n == 1 else matrix.REPRESENTATIVE, variants=matrix.EDGES if n == 1 else matrix.DEFAULT_VARIANTS)


def isin(values, on="all"):
    return Case(f"isin({values!r})".replace("[", "(").replace("]", ")"), lambda s: s.isin(values),
                lambda p, t: p.op("isin", t, scalars(p, values)), on)


def value_counts(**kwargs):
    options = {"ascending": False, "dropna": True, "normalize": False, "sort": True, **kwargs}
    return Case(f"value_counts({kwargs})".replace("{", "").replace("}", "").replace("'", ""),
                lambda s: s.value_counts(**kwargs),
                lambda p, t: p.op("value_counts", t, attrs={"is_series": True, **options}),
                "all" if not kwargs else matrix.REPRESENTATIVE,
                variants=matrix.EDGES if not kwargs else matrix.DEFAULT_VARIANTS)


CASES = [
    *(rolling(name, 3) for name in ROLLING),
    *(rolling(name, window, min_periods, on="int64 float32 float64 bool Int64 category_int") for name in ["sum", "mean", "std"]
      for window, min_periods in [(1, None), (20, 1), (0, None), (2, 0)]),
    rolling("sum", -1), rolling("max", 3, on="datetime timedelta text", suffix=" of times and texts"),
    # Columns without values of every family, and numbers in texts (pandas reads them by float()).
    *(rolling(name, 3, on="all", suffix=" without values", variants="empty missing") for name in ROLLING),
    *(rolling(name, 2, on="str", suffix=" of numbers in texts", variants="numbers") for name in ["sum", "std"]),
    # None and NaN in one object column: neither is a value to count.
    rolling("count", 3, on="mixed bigint", suffix=" of objects", variants="hostile nones"),
    *(object_rolling(name, inputs) for name in ROLLING for inputs in OBJECT_WINDOWS),
    # (an expanding window: the whole column, one value enough)
    *(object_rolling(name, inputs, 6, 1) for name in ["sum", "max"] for inputs in list(OBJECT_WINDOWS)[:3]),
    *(periods(op, n) for op in ["diff", "shift"] for n in [0, 1, -1, 100]),
    # Arrow's texts have no subtraction, whether or not a row is subtracted.
    *(Case(f"diff({n}) of Arrow's texts", lambda s, n=n: s.diff(n), lambda p, t, n=n: p.op("diff", t, p.i64(n)),
           matrix.ARROW_STRINGS, variants=matrix.EDGES) for n in [0, 1, 100]),
    Case("diff() of Arrow's texts beside numbers", lambda df: df.diff(), lambda p, t: p.op("diff", t, p.i64(1)),
         matrix.ARROW_STRINGS, make=lambda s: pd.DataFrame({"k": range(len(s)), "v": s}, index=s.index),
         variants=matrix.EDGES),
    *(isin(values) for values in ISIN_VALUES),
    Case("isin(self)", lambda s: s.isin(s), lambda p, t, s: p.op("isin.vector", t, p.frame(s))),
    Case("unique()", lambda s: s.unique(), lambda p, t: p.op("unique", t, result="!velocane.pyobj"),
         kind="!velocane.pyobj", variants=matrix.EDGES),
    *(Case(f"duplicated(keep={keep})", lambda s, keep=keep: s.to_frame().duplicated(keep=keep),
           lambda p, t, keep=keep: p.op("duplicated", t, p.names([]), p.string({False: "none"}.get(keep, keep))),
           "all" if keep == "first" else matrix.REPRESENTATIVE, variants="hostile nones")
      for keep in ["first", "last", False]),
    value_counts(), value_counts(normalize=True), value_counts(dropna=False), value_counts(sort=False),
    # pandas counts values of Arrow's storage by Arrow: ties in order of first appearance, the
    # missing key where it first appears, the counts in int64[pyarrow].
    *(dataclasses.replace(value_counts(**kwargs), name=f"{value_counts(**kwargs).name} in Arrow's storage",
                          on=matrix.IN_ARROW, make=matrix.in_arrow, variants="hostile missing random")
      for kwargs in [{}, {"dropna": False}, {"ascending": True, "dropna": False}, {"normalize": True},
                     {"sort": False, "dropna": False}]),
    # (Arrow tells 0.0 from -0.0)
    *(matrix.fixed(f"value_counts() of 0.0 and -0.0 in {dtype}",
                   pd.Series([0.0, -0.0, 1.5, -0.0, None, 0.0], dtype=dtype, name="v"),
                   lambda s: s.value_counts(dropna=False), value_counts(dropna=False).program)
      for dtype in ["double[pyarrow]", "float[pyarrow]", "float64", "Float64"]),
    # (... and unique and isin of such floats alike; duplicated compares them by value, a NaN apart
    # from the missing values)
    *(matrix.fixed(f"{case.name} of signed zeros{' and NaN' if nan else ''} in {dtype}", matrix.signed_zeros(dtype, nan),
                   case.pandas, case.program, kind=case.kind)
      for case in [Case("unique()", lambda s: s.unique(), lambda p, t: p.op("unique", t, result="!velocane.pyobj"),
                        kind="!velocane.pyobj"),
                   isin([0.0]), isin([-0.0]), Case("isin(self)", lambda s: s.isin(s),
                                                   lambda p, t, s: p.op("isin.vector", t, p.frame(s))),
                   Case("duplicated()", lambda s: s.to_frame().duplicated(),
                        lambda p, t: p.op("duplicated", t, p.names([]), p.string("first")))]
      for dtype in matrix.FLOAT_STORAGES for nan in ([False, True] if dtype.endswith("[pyarrow]") else [False])),
    Case("describe()", lambda s: s.to_frame().describe(), lambda p, t: p.op("describe", t), variants=matrix.EDGES),
    # Texts are described by count, unique, top and freq, in either storage, alone or two.
    Case("describe() of Arrow's texts", lambda s: s.to_frame().describe(), lambda p, t: p.op("describe", t),
         matrix.ARROW_STRINGS, variants=matrix.EDGES),
    Case("describe() of two columns of Arrow's texts", lambda df: df.describe(), lambda p, t: p.op("describe", t),
         matrix.ARROW_STRINGS, make=two_columns, variants=matrix.EDGES),
    Case("describe() beside a duration", lambda df: df.describe(), lambda p, t: p.op("describe", t),
         f"datetime nullable {matrix.WIDTHS}",
         make=lambda s: pd.DataFrame({"v": s, "d": pd.to_timedelta(range(len(s)), unit="s")}, index=s.index)),
    Case("corr(min_periods=1)", lambda df: df.corr(min_periods=1),
         lambda p, t: p.op("table_corr", t, p.string("pearson"), attrs={"min_periods": "1 : ui32",
                                                                        "numeric_only": False}),
         make=two_columns),
    Case("corr(min_periods=4)", lambda df: df.corr(min_periods=4),
         lambda p, t: p.op("table_corr", t, p.string("pearson"), attrs={"min_periods": "4 : ui32",
                                                                        "numeric_only": False}),
         matrix.REPRESENTATIVE, make=two_columns),
    Case("corr(method=spearman)", lambda df: df.corr(method="spearman"),
         lambda p, t: p.op("table_corr", t, p.string("spearman"), attrs={"min_periods": "1 : ui32",
                                                                          "numeric_only": False}),
         "int64 float64", make=two_columns),
]

# ---- a new user's arguments: other widths, periods, bounds, subsets and option combinations ----
WIDE = f"{matrix.WIDTHS} int32 uint64 float32"


def series_corr(method, min_periods, on):
    return Case(f"Series.corr(method={method}, min_periods={min_periods})",
                lambda df: df["v"].corr(df["w"], method=method, min_periods=min_periods),
                lambda p, t, df: p.op("series_corr", p.frame(df[["v"]]), p.frame(df[["w"]]), p.string(method),
                                      attrs={"min_periods": f"{min_periods} : ui32"}, result="!velocane.scalar",
                                      chained=False),
                on, kind="!velocane.scalar", make=two_columns)


OBJECT_FAMILIES = "int64 uint64 float64 bool str category datetime_ns tz_berlin timedelta Int64 string mixed"
MARKERS = [None, np.nan, pd.NaT, pd.NA]
# Series whose missing values pandas holds as NaN (NumPy's floats, nullable numbers), NA (the
# other nullable dtypes), NaT (times) or as they came (objects).
OBJECT_SETS = {"Int64": lambda: pd.Series([1, None], dtype="Int64"),
               "boolean": lambda: pd.Series([True, None], dtype="boolean"),
               "float64": lambda: pd.Series([0.0, np.nan]),
               "times": lambda: pd.Series(pd.to_datetime(["1970-01-01", None])),
               "texts of None": lambda: pd.Series(["a", None], dtype=object),
               "texts of NaN": lambda: pd.Series(["a", np.nan], dtype=object),
               "texts of NaT": lambda: pd.Series(["a", pd.NaT], dtype=object),
               "None only": lambda: pd.Series([None, None], dtype=object),
               "string": lambda: pd.Series(["a", None], dtype="string")}


def beside_objects(series, marker):
    """The column's values as objects, then `marker`."""
    return pd.Series(list(series.astype(object)) + [marker], dtype=object, name="v")


def frame_value_counts(**kwargs):
    options = {"ascending": False, "dropna": True, "normalize": False, "sort": True, **kwargs}
    return Case(f"DataFrame.value_counts({kwargs})".replace("{", "").replace("}", "").replace("'", ""),
                lambda df: df.value_counts(**kwargs),
                lambda p, t: p.op("value_counts", t, attrs={"is_series": False, **options}),
                matrix.REPRESENTATIVE, make=two_columns, variants="hostile empty")


def subset_duplicates(op, subset, keep, ignore_index=False):
    keep_text = {False: "none"}.get(keep, keep)
    if op == "duplicated":
        return Case(f"duplicated(subset={subset}, keep={keep})", lambda df: df.duplicated(subset=subset, keep=keep),
                    lambda p, t: p.op("duplicated", t, p.names(subset), p.string(keep_text)),
                    matrix.REPRESENTATIVE, make=two_columns, variants="hostile nones")
    return Case(f"drop_duplicates(subset={subset}, keep={keep}, ignore_index={ignore_index})",
                lambda df: df.drop_duplicates(subset=subset or None, keep=keep, ignore_index=ignore_index),
                lambda p, t: p.op("drop_duplicates", t, p.names(subset), p.string(keep_text),
                                  attrs={"ignore_index": ignore_index, "keep_org_index_when_no_dup": False}),
                matrix.REPRESENTATIVE, make=two_columns, variants="hostile nones")


NEW_USER = [
    *(rolling(name, 2, on=WIDE, suffix=" of other widths") for name in ["sum", "var", "max"]),
    rolling("sum", 2, 3, on="int64 Int64", suffix=" past the window"),
    *(rolling(name, 0, 0, on="float64") for name in ["sum", "count"]),
    rolling("count", 2, on="datetime timedelta text category object", suffix=" of every family"),
    *(Case(f"{op}(-2) of other widths", lambda s, op=op: getattr(s, op)(-2),
           lambda p, t, op=op: p.op(op, t, p.i64(-2)), WIDE) for op in ["diff", "shift"]),
    isin([], "int64 float64 bool str category datetime timedelta Int64 string"),
    *(isin(values, on) for values, on in [([255, -128], WIDE), ([2**63], f"{WIDE} int64"), ([1.0, None], matrix.REPRESENTATIVE),
                                          (["straße", "😀x"], "text"), ([3, "c"], "category"), ([True, 0], "category"),
                                          ([b"c"], "datetime timedelta"),
                                          ([pd.Timestamp("2020-02-29 12:34:56.789123")], "datetime")]),
    Case("isin(self) of other widths", lambda s: s.isin(s), lambda p, t, s: p.op("isin.vector", t, p.frame(s)), WIDE),
    # A series of another kind than the column's: pandas matches it as the list of its values.
    Case("isin(floats)", lambda s: s.isin(pd.Series([1.0, 0.5, np.nan])),
         lambda p, t: p.op("isin.vector", t, p.frame(pd.Series([1.0, 0.5, np.nan], name="v"))), matrix.REPRESENTATIVE),
    *(Case(f"isin({name} series)", lambda s, values=values: s.isin(values()),
           lambda p, t, values=values: p.op("isin.vector", t, p.frame(values().rename("v"))), matrix.REPRESENTATIVE)
      for name, values in [("Int64", lambda: pd.Series([1, None, 7], dtype="Int64")),
                           ("category", lambda: pd.Series(["a", None, "c"], dtype="category")),
                           ("times", lambda: pd.Series(pd.to_datetime(["1970-01-01", None]))),
                           ("bool", lambda: pd.Series([True, True])),
                           # (-0.0 and 0.0 alike)
                           ("zero", lambda: pd.Series([0.0, 2.5])), ("float32 zero", lambda: pd.Series([0.0], dtype="float32")),
                           ("negative zero", lambda: pd.Series([-0.0, 1.0])),
                           ("zoned times", lambda: pd.Series(pd.to_datetime(["1970-01-01", None]).tz_localize("UTC"))),
                           ("durations", lambda: pd.Series(pd.to_timedelta([0, None])).astype("timedelta64[s]"))]),
    # Each family's values held as objects beside one kind of missing value: pandas' hash table of
    # objects finds None, NaN, NaT and NA each by itself alone, in a list or in another series.
    *(Case(f"isin({values!r}) of objects beside {marker!r}".replace("[", "(").replace("]", ")"),
           lambda s, values=values: s.isin(values), lambda p, t, values=values: p.op("isin", t, scalars(p, values)),
           OBJECT_FAMILIES, make=lambda s, marker=marker: beside_objects(s, marker))
      for marker in MARKERS for values in [[1.0, 0.5, np.nan], [None], [np.nan], [pd.NaT], [0, None]]),
    *(Case(f"isin({name} series) of objects beside {marker!r}", lambda s, values=values: s.isin(values()),
           lambda p, t, values=values: p.op("isin.vector", t, p.frame(values().rename("v"))), OBJECT_FAMILIES,
           make=lambda s, marker=marker: beside_objects(s, marker))
      for marker in MARKERS for name, values in OBJECT_SETS.items()),
    # (and each family's own missing value against those series)
    *(Case(f"isin({name} series) beside missing values", lambda s, values=values: s.isin(values()),
           lambda p, t, values=values: p.op("isin.vector", t, p.frame(values().rename("v"))),
           f"{matrix.REPRESENTATIVE} category_int", variants="hostile missing")
      for name, values in OBJECT_SETS.items()),
    Case("unique() of other widths", lambda s: s.unique(), lambda p, t: p.op("unique", t, result="!velocane.pyobj"),
         WIDE, kind="!velocane.pyobj"),
    *(value_counts(**kwargs) for kwargs in [{"ascending": True}, {"normalize": True, "dropna": False}]),
    Case("value_counts() of other widths", lambda s: s.value_counts(),
         lambda p, t: p.op("value_counts", t, attrs={"is_series": True, "ascending": False, "dropna": True,
                                                     "normalize": False, "sort": True}), WIDE),
    *(frame_value_counts(**kwargs) for kwargs in [{}, {"dropna": False}]),
    subset_duplicates("duplicated", ["w", "v"], False),
    *(subset_duplicates("drop_duplicates", subset, keep, ignore) for subset, keep, ignore in [(["v"], "last", False),
                                                                                          (["w"], False, True)]),
    Case("describe() of other widths", lambda s: s.to_frame().describe(), lambda p, t: p.op("describe", t), WIDE),
    Case("describe() of two columns", lambda df: df.describe(), lambda p, t: p.op("describe", t),
         "numeric bool nullable", make=two_columns),
    series_corr("pearson", 3, "numeric bool nullable category datetime timedelta"),
    # Bytes are read by float() as texts are, its error naming them by their repr.
    Case("corr(min_periods=1) of bytes", lambda df: df.corr(min_periods=1),
         lambda p, t: p.op("table_corr", t, p.string("pearson"), attrs={"min_periods": "1 : ui32",
                                                                        "numeric_only": False}),
         "mixed", make=two_columns, variants="bytes"),
    Case("Series.corr of bytes", lambda df: df["v"].corr(df["w"]),
         lambda p, t, df: p.op("series_corr", p.frame(df[["v"]]), p.frame(df[["w"]]), p.string("pearson"),
                               attrs={"min_periods": "1 : ui32"}, result="!velocane.scalar", chained=False),
         "mixed", kind="!velocane.scalar", make=two_columns, variants="bytes"),
]
CASES += NEW_USER

# corr(numeric_only=True): the columns of numbers and booleans only, beside a column of texts.
CASES += [Case("corr(numeric_only=True)", lambda df: df.corr(numeric_only=True),
               lambda p, t: p.op("table_corr", t, p.string("pearson"), attrs={"min_periods": "1 : ui32",
                                                                              "numeric_only": True}),
               make=lambda s: two_columns(s).assign(t=[str(i) for i in range(len(s))]), variants=matrix.EDGES)]

# Columns in Arrow's storage: pandas' ArrowExtensionArray looks values up by Arrow's is_in in the
# set pyarrow makes of them (its refusals of values of several kinds, Arrow's casts between the
# two types) and subtracts itself shifted by Arrow's checked subtraction (booleans by xor).
# Rolling windows, describe and corr read times and durations by their counts (missing ones
# missing), quantiles of times by Arrow's, floored; unique gives an ArrowExtensionArray.
def in_arrow_made(case):
    return lambda s: case.make(matrix.in_arrow(s)) if case.make is not None else matrix.in_arrow(s)


CASES += [dataclasses.replace(case, name=f"{case.name} in Arrow's storage", on=matrix.IN_ARROW, make=in_arrow_made(case),
                              variants="hostile missing")
          for case in list(CASES)
          if case.name.startswith(("isin(", "diff(", "shift(", "rolling(", "describe()", "corr(", "Series.corr(", "unique()"))
          and (case.make is None or case.name.startswith(("corr(", "Series.corr(", "describe()")))
          and "Arrow's" not in case.name and "objects" not in case.name and "other widths" not in case.name]

# Texts of every storage that spell numbers are aggregated as the float64 pandas casts them to
# (as texts held as objects): a missing text is NaN, a text that spells none pandas' DataError.
TEXT_WINDOWS = {"numbers": [" 3", "+4", None, "1_0", "1e3", "-0"], "a text that is no number": ["1", "x", "3"],
                "missing values only": [None, None]}
TEXT_DTYPES = {"string[pyarrow]": "string[pyarrow]", "string[python]": "string[python]",
               "pd.ArrowDtype(string)": pd.ArrowDtype(pa.string()),
               "pd.ArrowDtype(large_string)": pd.ArrowDtype(pa.large_string())}


def text_rolling(name, inputs, dtype, window=2, min_periods=None):
    case = rolling(name, window, min_periods)
    return matrix.fixed(f"{case.name} of texts in {dtype}, {inputs}",
                        pd.Series(TEXT_WINDOWS[inputs], dtype=TEXT_DTYPES[dtype], name="v"), case.pandas, case.program)


CASES += [
    *(text_rolling(name, inputs, dtype) for name in ROLLING for inputs in TEXT_WINDOWS for dtype in TEXT_DTYPES),
    # (an expanding window)
    *(text_rolling(name, inputs, dtype, 6, 1) for name in ["sum", "max"] for inputs in TEXT_WINDOWS
      for dtype in TEXT_DTYPES),
]

# pandas' describe takes the quartiles of pd.ArrowDtype by pyarrow's quantile, which picks a value
# beside an infinity where NumPy's interpolation makes NaN.
CASES += [matrix.fixed(f"describe() of {values} in {dtype}",
                       pd.Series(values, dtype=dtype, name="v"), lambda s: s.to_frame().describe(),
                       lambda p, t: p.op("describe", t))
          for dtype in ["double[pyarrow]", "float[pyarrow]"]
          for values in [[-0.0, 0.1, 1.5, 1e16, float("inf"), None],
                         [float("-inf"), float("inf"), 1.0]]]

# A frame's rows counted by pandas' group-by of its columns: pd.ArrowDtype floats by Arrow's hashing.
CASES += [matrix.fixed(f"{case.name} of signed zeros{' and NaN' if nan else ''} in {dtype} beside ones", frame, case.pandas,
                       case.program)
          for case in [frame_value_counts(), frame_value_counts(dropna=False), frame_value_counts(sort=False)]
          for dtype in matrix.FLOAT_STORAGES for nan in ([False, True] if dtype.endswith("[pyarrow]") else [False])
          for frame in [matrix.signed_zeros(dtype, nan).to_frame().assign(w=1)]]

KNOWN = matrix.marks({
    # pandas' statistics of pd.ArrowDtype times without a value are NA; the export makes NaT
    matrix.DATES: ["describe() in Arrow's storage datetime_ns/missing",
                   "describe() of two columns in Arrow's storage datetime_ns/missing",
                   "describe()*in Arrow's storage timedelta/missing"],
    FILES: [
    ],
    WINDOWS: [
        # The export builds a frame's count index without the NaN key of objects that pandas'
        # group-by keeps as a level value.
        "DataFrame.value_counts(dropna: False) str/hostile",
        "DataFrame.value_counts(dropna: False) mixed/random",
        # Where every row holds a missing value, pandas' index keeps the levels of the values
        # dropped; ours has empty levels.
        "DataFrame.value_counts() */random",
    ],
})
REFUSED = matrix.marks({
    "describe of non-numeric columns": ["describe() *", "describe() of two columns bool/*",
                                         "describe()*in Arrow's storage bool/*", "describe()*in Arrow's storage boolean/*",
                                         "describe() of two columns boolean/*", "describe() of two columns string/*"],
    "corr methods other than pearson": ["corr(method=spearman) *", "corr(method=spearman) in Arrow's storage *"],
    matrix.MIXED_VALUES: [
        "isin(('a', NaT)) bigint/*",
        "isin(('a', NaT)) mixed/*",
        "isin((1, 'b')) bigint/*",
        "isin((1, 'b')) mixed/*",
        "isin((Timestamp('1970-01-01 00:00:00'))) bigint/*",
        "isin((Timestamp('1970-01-01 00:00:00'))) mixed/*",
        'corr(min_periods=1) bigint/*',
        'corr(min_periods=1) mixed/*',
        'corr(min_periods=4) mixed/*',
        'isin(self) bigint/*',
        'isin(self) mixed/*',
        'unique() bigint/hostile',
        'unique() bigint/one',
        'unique() mixed/hostile',
        'unique() mixed/nones',
        'value_counts() bigint/hostile',
        'value_counts() bigint/one',
        'value_counts() mixed/hostile',
        'value_counts() mixed/nones',
        'value_counts(dropna: False) mixed/*',
        'value_counts(normalize: True) mixed/*',
        'value_counts(sort: False) mixed/*',
        'value_counts(*) mixed/*',
        'DataFrame.value_counts(*) mixed/*',
    ],
})

# Where a column of texts holds no missing value, pandas' factorize hashes them as C strings and
# takes texts equal up to a NUL ("a\x00b" and "a") for one distinct value.
# pandas' group-by without dropna builds the key of an ordered categorical that misses a value
# unordered, so a frame's value_counts loses the order.
ORDERED_KEY = matrix.ValueFault(
    "pandas' group-by with dropna=False makes an ordered categorical key with a missing value unordered",
    lambda column: isinstance(column.dtype, pd.CategoricalDtype) and column.dtype.ordered and column.isna().any())


def constant_numbers(column):
    """Whether the column's values that read as numbers are one value, at least twice."""
    values = pd.to_numeric(pd.Series([float(v) if isinstance(v, bytes) else v for v in column], dtype=object),
                           errors="coerce").dropna()
    return len(values) >= 2 and values.nunique() == 1


CONSTANT_CORR = matrix.ValueFault(
    "pandas' Series.corr of a constant column: NumPy's mean of the equal values can round, and the "
    "coefficient is then that rounding's (1 or another value), not NaN", constant_numbers)
PANDAS_FAULTS = matrix.value_marks({matrix.NUL_TEXTS: ["unique() str*/*", "describe()* str*/*"],
                                    ORDERED_KEY: ["DataFrame.value_counts(dropna: False) ordered/*"],
                                    CONSTANT_CORR: ["Series.corr* */*"]})


@pytest.mark.parametrize("case, column", matrix.table(CASES))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, KNOWN, REFUSED)


# pandas' own limits where we answer soundly.
PANDAS_LIMITS = matrix.marks({
    # pyarrow casts no integer past 2**53 to float64 for the quantiles of describe: we answer.
    "outside of the range exactly representable by a IEEE 754 double": ["describe()*in Arrow's storage int64/*",
                                                                        "describe()*in Arrow's storage Int64/*"],
})

test_search = matrix.search_test(CASES, KNOWN, REFUSED, PANDAS_LIMITS, PANDAS_FAULTS)
