"""String methods and regular expressions against pandas (Python's rules) on texts of many
scripts, on categoricals of texts, on pandas' string dtype and on columns without texts."""
import dataclasses
import operator
import sys

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from differential import (matrix, test_casts, test_elementwise, test_groupby, test_merge, test_reductions, test_rows,
                          test_windows)
from differential.matrix import DATES, FILES, ROWS, STRINGS, Case

FAMILY = STRINGS
TEXTS = "text object category_int category datetime_ns int64"
UNARY = ["len", "upper", "lower", "title", "capitalize", "swapcase"]
PREDICATES = ["isdigit", "isalpha", "isalnum", "isspace", "islower", "isupper", "istitle", "isnumeric", "isdecimal"]


# Columns of texts, of Python objects, of numbers and of categories of numbers.
REFUSED_ARGUMENTS = "int64 str mixed bigint category_int string"


def method(name, call, program, on=TEXTS, **options):
    return Case(name, call, program, on, **options)


# The `na` attribute's codes as pandas' argument: -1 gives none (pandas' default).
NA_ARGUMENT = {-1: {}, 0: {"na": False}, 1: {"na": True}}


def na_text(na):
    return "".join(f", na={value}" for value in NA_ARGUMENT[na].values())


def contains(pat, case=True, regex=True, na=-1):
    return method(f"contains({pat!r}, case={case}, regex={regex}{na_text(na)})",
                  lambda s: s.str.contains(pat, case=case, regex=regex, **NA_ARGUMENT[na]),
                  lambda p, t: p.op("str_contains", t, p.string(pat),
                                    attrs={"ignore_case": not case, "na": na, "regex": regex}))


def affix(method_name, text, na=-1):
    return method(f"{method_name}({text!r}{na_text(na)})",
                  lambda s: getattr(s.str, method_name)(text, **NA_ARGUMENT[na]),
                  lambda p, t: p.op(f"str_{method_name}", t, p.string(text), attrs={"na": na}))


def replace(pat, repl, n=-1, regex=True, ours=None):
    return method(f"replace({pat!r}, {repl!r}, n={n}, regex={regex})",
                  lambda s: s.str.replace(pat, repl, n=n, regex=regex),
                  lambda p, t: p.op("str_replace", t, p.string(pat), p.string(ours if ours is not None else repl),
                                    p.i64(n), attrs={"regex": regex}))


def split(pat, n=-1, expand=False, regex=False, reverse=False):
    call = (lambda s: s.str.rsplit(pat, n=n, expand=expand)) if reverse else \
        (lambda s: s.str.split(pat, n=n, expand=expand, regex=regex))
    return method(f"{'rsplit' if reverse else 'split'}({pat!r}, n={n}, expand={expand}, regex={regex})", call,
                  lambda p, t: p.op("str_split", t, p.string(pat), p.i64(n),
                                    attrs={"expand": expand, "regex": regex, "reverse": reverse}),
                  variants="hostile missing parts present_parts")


def slice_(start, stop, step=1, element=False):
    big = 2**62
    name = f"str[{start}]" if element else f"slice({start}, {stop}, {step})"
    call = (lambda s: s.str[start]) if element else (lambda s: s.str.slice(start, None if stop == big else stop, step))
    return method(name.replace("[", "(").replace("]", ")"), call,
                  lambda p, t: p.op("str_slice", t, p.i64(start), p.i64(start + 1 if element else stop), p.i64(step),
                                    attrs={"as_element": element}))


# Texts whose case mappings, classes and lengths differ by script: final sigma, ligatures and
# characters that map to several, titlecase digraphs, combining marks alone, numbers that are
# no digits, every kind of space, scripts written right to left, emoji sequences, NUL.
SCRIPTS = ["ΣΑΣ", "ὈΔΥΣΣΕΎΣ", "İstanbul", "ß", "ŉ", "ǅ", "ﬃ", "a\u0301b", "\u0301", "²", "Ⅻ", "½", "\u00a0x\u2003",
           "\x1c", "\u200b", "\u3000全角\u3000", "한국어", "עברית", "العربية", "🇩🇪", "👩\u200d👩\u200d👧", "", "\x00", "K",
           "Å", "ῼ", "ᾳ", "\t\n",
           # the long s, the dotless i and the dotted I lowered, capital sharp s, a figure space, digits
           # and numbers of other scripts, a flag and a skin tone of ZWJ and modifier sequences, a
           # mathematical letter past the BMP, signed numbers
           "ſ", "ı", "i\u0307", "ẞ", "\u2007", "٣", "⅓", "𝟘", "🏳️\u200d🌈", "👍🏽", "\U0001d400", "\u0345", "-12", "+\u0663"]
SCRIPT_COLUMNS = {"object": pd.Series(SCRIPTS + [None], name="v"),
                  "string": pd.Series(SCRIPTS + [None], dtype="string", name="v"),
                  "category": pd.Series(SCRIPTS + [None], dtype="category", name="v")}


def on_scripts(case, kinds=SCRIPT_COLUMNS):
    """`case` on the texts of many scripts, as objects, pandas' string dtype and a categorical."""
    return [matrix.fixed(f"{case.name} of scripts as {kind}", SCRIPT_COLUMNS[kind], case.pandas, case.program)
            for kind in kinds]


def pad(width, side, fillchar="*"):
    return method(f"pad({width}, {side}, {fillchar!r})", lambda s: s.str.pad(width, side, fillchar),
                  lambda p, t: p.op("str_pad", t, p.i64(width), p.string(side), p.string(fillchar)))


def strip(chars, side):
    name = {"both": "strip", "left": "lstrip", "right": "rstrip"}[side]
    return method(f"{name}({chars!r})", lambda s: getattr(s.str, name)(chars),
                  lambda p, t: p.op("str_trim", t, p.string(chars), p.string(side)))


CASES = [
    *(method(f"str.{name}()", lambda s, name=name: getattr(s.str, name)(),
             lambda p, t, name=name: p.op("str_unary_method", t, p.string(name)),
             variants=matrix.EDGES if name == "len" else matrix.DEFAULT_VARIANTS) for name in UNARY),
    *(method(f"str.{name}()", lambda s, name=name: getattr(s.str, name)(),
             lambda p, t, name=name: p.op("str_unary_bool_returning_method", t, p.string(name))) for name in PREDICATES),
    contains("a"), contains("ß", case=False, regex=False), contains("STRASSE", case=False, regex=False),
    contains(r"\w\d"), contains(r"^\s|\s$", na=0), contains("(?i)İ"), contains("[[:digit:]]"), contains(r"\bx"),
    contains(".", regex=False, na=1), contains(r"\p{L}"),
    *(affix(name, "a") for name in ["startswith", "endswith"]), affix("endswith", "e", na=0),
    replace(r"\w", "#"), replace(r"\d", "0"), replace("a", "_", n=1, regex=False), replace(".", "-", regex=False),
    replace(r"(\w)(\w)", r"\2\1", ours=r"\2\1"), replace("x*", "-"), replace("s", r"\0"),
    replace(r"(a)\1", "b"),
    *(method(f"pad({width}, {side})", lambda s, width=width, side=side: s.str.pad(width, side, "*"),
             lambda p, t, width=width, side=side: p.op("str_pad", t, p.i64(width), p.string(side), p.string("*")))
      for width, side in [(5, "left"), (4, "both"), (0, "right")]),
    *(method(f"{name}()", lambda s, name=name: getattr(s.str, name)(),
             lambda p, t, side=side: p.op("str_trim_wsp", t, p.string(side)))
      for name, side in [("strip", "both"), ("lstrip", "left")]),
    method("rstrip('ax')", lambda s: s.str.rstrip("ax"),
           lambda p, t: p.op("str_trim", t, p.string("ax"), p.string("right"))),
    slice_(1, 3), slice_(-2, 2**62), slice_(0, 2**62, -1), slice_(0, None, element=True), slice_(-1, None, element=True),
    slice_(5, None, element=True),
    split(" "), split(",", expand=True), split("(,)", regex=True), split("(,)", expand=True, regex=True),
    method("split(',').str(5)", lambda s: s.str.split(",").str[5],
           lambda p, t: p.op("str_slice", p.op("str_split", t, p.string(","), p.i64(-1),
                                                attrs={"expand": False, "regex": False, "reverse": False}),
                             p.i64(5), p.i64(6), p.i64(1), attrs={"as_element": True})), split(" ", n=1, reverse=True), split("é"),
    split(",", expand=True, reverse=True), split(" ", n=1, expand=True, reverse=True),
    method("cat(sep='-')", lambda s: s.str.cat(s.rename("w"), sep="-"),
           lambda p, t, s: p.op("str_concat", t, p.frame(s.rename("w")), p.string("-"))),
    method("cat.categories", lambda s: s.cat.categories.to_frame(name=None, index=False),
           lambda p, t: p.op("cat_categories", t), "category text"),
    method("str.casefold()", lambda s: s.str.casefold(), lambda p, t: p.op("str_unary_method", t, p.string("casefold"))),
    # A name pandas' accessor lacks, and arguments refused on each text: a column of no texts is
    # refused first, one without any text answers.
    method("str.isascii()", lambda s: s.str.isascii(), lambda p, t: p.op("str_unary_method", t, p.string("isascii")),
           "int64 str category_int"),
    *(Case(case.name, case.pandas, case.program, REFUSED_ARGUMENTS, variants="hostile missing")
      for case in [split("", regex=False), slice_(0, 2, 0), pad(5, "left", "ab"), pad(5, "middle")]),
]
# Every method above on the texts of many scripts as objects, and these of each kind.
CASES += [row for case in CASES if case.name != "cat.categories" and case.on == TEXTS
          for row in on_scripts(case, ["object"])]
CASES += [row for case in [
    contains("σ", case=False), contains("SS", case=False, regex=False), contains("\x00", regex=False), contains(""),
    affix("endswith", "\u0301"), replace("", "-", regex=False), replace(r"\s+", " "), replace("$", "!"),
    split(r"\s+", regex=True), split("\x00"), slice_(-1, 2**62, -1), slice_(-3, -1),
    pad(7, "both", "é"), pad(-1, "both"), strip("Σ", "both"), strip("\u0301", "right"), strip("", "left"),
    method("cat(sep='é') reversed", lambda s: s.str.cat(s.iloc[::-1].set_axis(s.index).rename("w"), sep="é"),
           lambda p, t, s: p.op("str_concat", t, p.frame(s.iloc[::-1].set_axis(s.index).rename("w")), p.string("é"))),
] for row in on_scripts(case)]

# The arguments a user passes: rstrip, a first split, steps of slices, wide fill characters,
# case-blind matches of texts beyond ASCII, the empty affix, a count of replacements; the case
# mappings of texts of many scripts in each kind of column.
OPTIONS = [
    method("rstrip()", lambda s: s.str.rstrip(), lambda p, t: p.op("str_trim_wsp", t, p.string("right"))),
    split(" ", n=1), split(",", n=1, expand=True), split(",", n=0), slice_(0, 2**62, 2), slice_(1, 2**62),
    slice_(-1, 2**62, -2), pad(6, "right", "全"), pad(5, "both", "😀"),
    pad(3, "left", "\u0301"), contains("STRASSE", case=False), contains("ǅ", case=False), contains("ΣΑΣ", case=False),
    contains("İ", case=False, regex=False), contains("a.", regex=False), affix("startswith", ""), affix("endswith", "", na=1),
    affix("startswith", "😀", na=0), affix("startswith", "a", na=1), replace("a", "_", n=2, regex=False), replace(r"\s", "_", n=1),
    replace("ß", "ss", regex=False),
]
CASES += [row for case in OPTIONS for row in [case, *on_scripts(case)]]
CASES += [row for case in CASES if case.name in {f"str.{name}()" for name in UNARY + ["casefold"]}
          for row in on_scripts(case, ["string", "category"])]

# Object columns a user meets beside texts: missing texts that are pandas' NA (pandas keeps the
# answers objects beside it), lists (of a split, or imported: no text method but the length and
# the slices reads a list), texts differing only by their normal form, and code points past
# U+FFFF beside U+FFFF itself (code point order, not UTF-16's).
OBJECTS = {"NA among objects": pd.Series(["é", pd.NA, "ß", "١٢"], dtype=object, name="v"),
           "lists": pd.Series([["é", "a"], [], None, ["😀"]], dtype=object, name="v"),
           "forms": pd.Series(["é", "e\u0301", "é", "\uffff", "😀", "", "Z", "ｚ", None], dtype=object, name="v"),
           "surrogates": pd.Series(["a\udcff", "b", None], dtype=object, name="v"),
           "string[pyarrow]": pd.Series(SCRIPTS + [None], dtype="string[pyarrow]", name="v"),
           "str[pyarrow]": pd.Series(SCRIPTS + [None], dtype=pd.StringDtype("pyarrow", na_value=np.nan), name="v"),
           # pd.ArrowDtype columns, as read_parquet(dtype_backend="pyarrow") gives them.
           "int64[pyarrow]": pd.Series([3, -1, 0, 2**40, 3, None], dtype="int64[pyarrow]", name="v"),
           "double[pyarrow]": pd.Series([1.5, -0.0, 2.25, 1e300, 1.5, None], dtype="double[pyarrow]", name="v"),
           "bool[pyarrow]": pd.Series([True, False, True, None], dtype="bool[pyarrow]", name="v"),
           "timestamp[ns][pyarrow]": pd.Series(pd.to_datetime(["2020-01-01 00:00", "2021-06-30 12:00", None,
                                                               "2020-01-01 00:00"]), name="v").astype("timestamp[ns][pyarrow]"),
           "Arrow texts": pd.Series(SCRIPTS + [None], dtype=pd.ArrowDtype(pa.string()), name="v"),
           "date32[pyarrow]": pd.Series(pd.to_datetime(["2020-01-01", None, "2021-06-30", "2020-01-01"]).date,
                                        name="v").astype("date32[pyarrow]"),
           "duration[ns][pyarrow]": pd.Series(pd.to_timedelta(["1s", "-2h", None, "1s"]), name="v").astype("duration[ns][pyarrow]"),
           "Arrow large texts": pd.Series(SCRIPTS + [None], dtype=pd.ArrowDtype(pa.large_string()), name="v"),
           "Arrow missing texts": pd.Series([None] * 4, dtype=pd.ArrowDtype(pa.string()), name="v"),
           # (a frame's column of two label levels: an expanded split's parts are labelled 0, 1, ...)
           "two label levels": pd.Series(["a é", None, "😀 b c"], name=("a", "b"))}


def on_objects(case, kind):
    """`case` (its input made as it makes it) on the column `kind` of OBJECTS, once."""
    return dataclasses.replace(case, name=f"{case.name} of {kind}", on="int64", variants="hostile",
                               make=lambda _, case=case: case.input(OBJECTS[kind]))


def of_split(case, dtype=object):
    """`case` on the lists that a split of texts (of `dtype`) makes."""
    texts = pd.Series(["a é", None, "😀"], name="v", dtype=dtype)
    kind = "" if dtype is object else f" of {dtype}"
    return dataclasses.replace(
        case, name=f"{case.name} of split lists{kind}", on="int64", variants="hostile", make=lambda _: texts.copy(),
        pandas=lambda s: case.pandas(s.str.split(" ")),
        program=lambda p, t: case.program(p, p.op("str_split", t, p.string(" "), p.i64(-1),
                                                  attrs={"expand": False, "regex": False, "reverse": False})))


def unary(name):
    return [case for case in CASES if case.name == f"str.{name}()"][0]


def unary_of(module, name):
    """The case `name` of `module`'s table."""
    return next(case for case in module.CASES if case.name == name)


LIST_CASES = [unary(name) for name in ["len", "upper", "isdigit", "casefold"]] + [
    contains("a", regex=False), contains("é", case=False, regex=False), contains(r"\w", na=0), affix("startswith", "a"),
    replace("a", "b", regex=False), replace(r"\s", "", regex=True), split(" "), split("a", expand=True, reverse=True),
    pad(3, "left"), strip("a", "both"), dataclasses.replace(slice_(2**31, 2**62), child=True), slice_(-1, 2**62, -1),
    slice_(-1, -2**63, -2**63), slice_(0, None, element=True),
    method("cat(sep='-')", lambda s: s.str.cat(s.rename("w"), sep="-"),
           lambda p, t, s: p.op("str_concat", t, p.frame(s.rename("w")), p.string("-")))]
CASES += [on_objects(case, "lists") for case in LIST_CASES]
CASES += [of_split(case) for case in LIST_CASES if case.name != "cat(sep='-')"]
CASES += [of_split(case, "string") for case in [split("a", expand=True, reverse=True), unary("upper"), unary("len")]]
CASES += [on_objects(case, "NA among objects") for case in [
    unary("len"), unary("isdecimal"), unary("upper"), slice_(1, None, element=True), slice_(-1, None, element=True),
    slice_(0, 1), contains("ß", case=False, regex=False)]]
CASES += [on_objects(case, "forms") for case in [
    test_rows.sort(True, True), test_rows.sort(False, False), test_windows.value_counts(),
    Case("unique()", lambda s: s.unique(), lambda p, t: p.op("unique", t, result="!velocane.pyobj"),
         kind="!velocane.pyobj"),
    unary("len"), slice_(-1, 2**62, -1), replace("e\u0301", "é", regex=False), contains("^.$"), pad(3, "both", "😀")]]

CASES += [on_objects(unary(name), kind) for name in ["upper", "isdigit"] for kind in ["surrogates", "string[pyarrow]"]]
# pandas' string dtype of pyarrow storage through every family of operation (the storage kept,
# as data and as group-by or merge keys), its methods by Arrow's rules (casefold by Python's).
CASES += [on_objects(case, "string[pyarrow]") for case in [
    test_rows.sort(False, False), test_rows.dropna(), test_rows.drop_duplicates("last"), test_rows.where("z"),
    test_rows.concat_with("string"), test_rows.concat_with("str", first=True), test_rows.fill("'x'", "x"),
    test_rows.replace("a", "b"), test_rows.sliced("1:3", 1, 3), test_windows.value_counts(),
    test_groupby.agg("first"), test_groupby.agg("max"), test_groupby.agg("size", key="v", make=test_groupby.keyed_by_value),
    test_merge.merge("inner"), test_merge.merge("outer", "str"),
    *[unary(name) for name in UNARY + PREDICATES + ["casefold"] if name not in ("upper", "isdigit")], contains(r"\d"), contains("é", case=False, regex=False),
    replace(r"(\w)\s", r"\1", regex=True), split(" ", expand=True), slice_(1, None, element=True), slice_(0, 2),
    pad(3, "left"), strip("a", "both"), affix("startswith", "a")]]
CASES += [on_objects(case, "string[pyarrow]") for case in [
    test_casts.astype("category"),
    Case("unique()", lambda s: s.unique(), lambda p, t: p.op("unique", t, result="!velocane.pyobj"),
         kind="!velocane.pyobj"), contains("a", regex=False), contains(r"^\w+$"), replace(r"\s", "", regex=True),
    test_rows.concat_with("string", first=True)]]
CASES += [on_objects(test_rows.sliced("1:3", 1, 3), "str[pyarrow]")]
# What pandas answers for such texts in pd.ArrowDtype: comparisons (bool[pyarrow]) and counts
# (int64[pyarrow], double[pyarrow]); beside them the nullable and NumPy answers it keeps.
ELEMENTWISE = test_elementwise
CASES += [on_objects(case, "string[pyarrow]") for case in [
    ELEMENTWISE.with_scalar("eq", operator.eq, "a", "text"), ELEMENTWISE.with_scalar("lt", operator.lt, "b", "text"),
    ELEMENTWISE.with_scalar("ne", operator.ne, None, "text"), ELEMENTWISE.vectors("eq", operator.eq, "text"),
    ELEMENTWISE.vectors("add", operator.add, "text"), ELEMENTWISE.with_scalar("add", operator.add, "é", "text"),
    ELEMENTWISE.between("a", "z", "both", "text"), test_windows.value_counts(normalize=True),
    test_windows.value_counts(dropna=False), test_windows.value_counts(ascending=True),
    test_windows.isin(["a", None]), test_windows.frame_value_counts()]]
CASES += [on_objects(ELEMENTWISE.with_scalar("eq", operator.eq, "a", "text"), "str[pyarrow]")]
# Their regular expressions and substrings by RE2 and Arrow's case folding, zero-width ones and
# counts included.
CASES += [on_objects(case, "string[pyarrow]") for case in [
    contains(r"\w\d"), contains("(?i)İ"), contains(r"\bx"), contains("SS", case=False, regex=False),
    contains("σ", case=False), contains(r"\s$", na=0), replace(r"\w", "#"), replace("x*", "-"), replace("$", "!"),
    replace("a", "_", n=0), replace(r"(\w)(\w)", r"\2\1", ours=r"\2\1"), replace("(?P<x>a)", r"\g<x>!"),
    replace("", "-", n=1, regex=False)]]
# pandas holds them in Arrow's large strings: the kernels over texts take them all the same.
CASES += [on_objects(case, "string[pyarrow]") for case in [
    test_rows.iloc("0", 0), test_rows.iloc("-1", -1), test_rows.fill("0", 0), unary_of(test_reductions, "min()"),
    unary_of(test_reductions, "max()"), unary_of(sys.modules[__name__], "cat(sep='-')")]]


def twice():
    """The column stacked on itself."""
    return Case("concat(v, v)", lambda pair: pd.concat(list(pair)),
                lambda p, t, pair: p.op("concat", p._tuple("table", [p.frame(pair[0]), p.frame(pair[1])],
                                                           "!velocane.table"), attrs={"ignore_index": False, "no_align": False}),
                make=lambda s: (s.to_frame(), s.to_frame()))


def merged_alike(how):
    """A merge on the column's values with its reversal of the same dtype."""
    return Case(f"merge(how={how}) alike", lambda pair: pair[0].merge(pair[1], how=how, on="v"),
                test_merge.merge(how).program,
                make=lambda s: (pd.DataFrame({"v": s, "a": range(len(s))}),
                                pd.DataFrame({"v": s.iloc[::-1].reset_index(drop=True), "b": range(len(s))})))


# pd.ArrowDtype columns kept through their round trip and the row operations; the arithmetic,
# comparisons and counts of their values in it, membership in NumPy's booleans.
ARROW_VALUES = ["int64[pyarrow]", "double[pyarrow]", "bool[pyarrow]", "timestamp[ns][pyarrow]", "Arrow texts"]
ROW_CASES = [Case("as it is", lambda s: s, lambda p, t: t), test_rows.sort(True, True), test_rows.sort(False, False),
             test_rows.dropna(), test_rows.drop_duplicates("first"), test_rows.sliced("1:3", 1, 3), twice(),
             test_rows.fill("first present"), test_merge.merge("inner"), test_merge.merge("left"),
             test_groupby.agg("size", key="v", make=test_groupby.keyed_by_value), test_groupby.agg("max"),
             test_rows.take("[2, 0]", [2, 0]), merged_alike("inner"), merged_alike("outer")]
CASES += [on_objects(case, kind) for kind in ARROW_VALUES for case in ROW_CASES]
# astype names NumPy's dtypes: the cast leaves Arrow's storage (a categorical keeps it).
CASES += [on_objects(test_casts.astype(name), kind) for kind in ARROW_VALUES
          for name in ["str", "float64", "int64", "bool", "category", "datetime64[ns]"]]
# Their categoricals (categories kept in Arrow's dtype) through the categorical's operations.
CASES += [dataclasses.replace(case, name=f"{case.name} of categories of {kind}", on="int64", variants="hostile",
                              make=lambda _, case=case, kind=kind: case.input(OBJECTS[kind].astype("category")))
          for kind in ARROW_VALUES for case in [
              Case("as it is", lambda s: s, lambda p, t: t), test_rows.sort(True, True), test_rows.sort(False, False),
              test_windows.value_counts(), test_windows.value_counts(dropna=False), test_rows.sliced("1:3", 1, 3),
              test_rows.take("[2, 0]", [2, 0]), test_rows.drop_duplicates("first"), test_rows.dropna(), twice(),
              test_groupby.agg("size", key="v", make=test_groupby.keyed_by_value),
              test_groupby.agg("sum", key="v", make=test_groupby.keyed_by_value),
              test_groupby.agg("first", key="k"), test_groupby.agg("count", key="k"), test_merge.merge("inner"),
              unary_of(sys.modules[__name__], "cat.categories"), test_casts.astype("str")]]
CASES += [on_objects(case, kind) for kind in ["int64[pyarrow]", "double[pyarrow]"] for case in [
    ELEMENTWISE.with_scalar("add", operator.add, 1, "numeric"), ELEMENTWISE.with_scalar("truediv", operator.truediv, 2, "numeric"),
    ELEMENTWISE.with_scalar("eq", operator.eq, 3, "numeric"), ELEMENTWISE.vectors("lt", operator.lt, "numeric"),
    test_windows.value_counts(), test_windows.value_counts(normalize=True), test_windows.isin([3, None])]]

# Texts in Arrow's storage (pd.ArrowDtype, "string[pyarrow]") by pandas' Arrow kernels: their
# answers in pd.ArrowDtype (lengths int32[pyarrow], tests bool[pyarrow]), Arrow's case mappings,
# Python's check of a pattern before RE2 runs it, and Arrow's refusals.
ARROW_METHODS = [*(unary(name) for name in UNARY + PREDICATES + ["casefold"]), contains("a"), contains(r"\p{L}"),
                 contains("(?i)İ"), contains(".", regex=False, na=1), affix("endswith", "e", na=0),
                 affix("startswith", "a"), replace(r"(\w)(\w)", r"\2\1", ours=r"\2\1"),
                 replace("a", r"\g<0>", regex=False), replace("a", "_", n=0),
                 split("", regex=False),
                 # (lists of pd.ArrowDtype, list<item: string>[pyarrow], by Arrow's split of the
                 # pattern as it is; they have no text accessor)
                 split(" "), split("é"), split(" ", n=1, reverse=True), split("(,)", regex=True),
                 split("(,)", expand=True, regex=True), split(r"\s+", n=2, regex=True),
                 method("split(',').str(5)", lambda s: s.str.split(",").str[5],
                        lambda p, t: p.op("str_slice", p.op("str_split", t, p.string(","), p.i64(-1),
                                                            attrs={"expand": False, "regex": False, "reverse": False}),
                                          p.i64(5), p.i64(6), p.i64(1), attrs={"as_element": True})),
                 split(",", expand=True), slice_(0, 2, 0), slice_(5, None, element=True), slice_(-2, 2**62),
                 pad(4, "both"), strip("a", "both")]
CASES += [dataclasses.replace(case, name=f"{case.name} in Arrow's storage", on=matrix.IN_ARROW, make=matrix.in_arrow,
                              variants=matrix.EDGES if case.name != "split('', n=-1, expand=False, regex=False)"
                              else "hostile missing")  # (no rows: lists of pd.ArrowDtype)
          for case in ARROW_METHODS]
CASES += [dataclasses.replace(case, name=f"{case.name} in Arrow's storage", on=matrix.IN_ARROW, make=matrix.in_arrow,
                              variants=matrix.EDGES) for case in OPTIONS]


# Group-by reductions of texts in Arrow's storage: pandas skips their missing texts, answers in
# their dtype (counts in int64[pyarrow]), refuses the rest by its own rules, and answers a group
# without texts ("" for a sum) and no group at all.
GROUPED_TEXTS = ["min", "max", "first", "last", "sum", "count", "nunique", "any", "mean", "std", "prod", "quantile"]
CASES += [case for case in (on_objects(test_groupby.agg(name, dropna=dropna, sort=sort, make=make), kind)
                             for kind in ["Arrow texts", "Arrow large texts", "Arrow missing texts", "string[pyarrow]"]
                             for name in GROUPED_TEXTS
                             for dropna, sort, make in [(True, True, matrix.frame_with_key),
                                                        (False, False, test_groupby.keyed_with_missing)])
          if case.name not in {row.name for row in CASES}]
CASES += [on_objects(test_groupby.agg(name), "str[pyarrow]") for name in ["max", "count"]]
CASES += [on_objects(test_groupby.agg(name, dropna=True, make=lambda s: test_groupby.keyed_with_missing(s).iloc[1:2], of=" without a group"),
                     "Arrow texts") for name in ["sum", "mean", "count", "any", "quantile"]]

# The group-by reductions of the other pd.ArrowDtype kinds: counts in int64[pyarrow], quantiles
# in float64 (refused for times), the others of dates pandas' own; transforms by missing keys.
CASES += [case for case in (on_objects(test_groupby.agg(name), kind)
                             for kind in ARROW_VALUES + ["date32[pyarrow]", "duration[ns][pyarrow]"]
                             for name in ["count", "quantile", "mean", "std", "min", "sum"])
          if case.name not in {row.name for row in CASES}]
CASES += [on_objects(test_groupby.transform(name, make=test_groupby.keyed_with_missing), kind)
          for kind in ["int64[pyarrow]", "timestamp[ns][pyarrow]", "Arrow texts"] for name in ["sum", "any", "count"]]


def cat_on(labels, name):
    """str.cat of the column with its values reversed under other labels (`labels(n)`)."""
    def others(s):
        return s.iloc[::-1].rename("w").set_axis(labels(len(s)))
    return method(f"cat(sep='-') of others on {name}", lambda s: s.str.cat(others(s), sep="-"),
                  lambda p, t, s: p.op("str_concat", t, p.frame(others(s)), p.string("-")))


# Others on labels partly the caller's, of no common type with them, and one label repeated.
CASES += [cat_on(lambda n: range(1, n + 1), "labels moved by one"), cat_on(lambda n: [f"é{i}" for i in range(n)], "texts"),
          cat_on(lambda n: [0] * n, "one label")]
CASES += [on_objects(case, "two label levels") for case in [split(" ", expand=True), split(" ", n=1, expand=True, reverse=True),
                                                            split("(,)", expand=True, regex=True), unary("upper")]]

KNOWN = matrix.marks({
    FILES: [
    ],
    # pandas refuses an outer merge of these keys with repeated object keys (its categories of
    # the keys' union are not unique); we answer.
    ROWS: ["merge(how=outer) with str keys of string?pyarrow? int64/*", "merge(how=outer) alike of Arrow texts int64/*",
           # pandas' "str" dtype (NaN for a missing text) comes back as objects: its own flag and
           # its methods' NumPy results are still to come.
           "iloc?1:3? of str?pyarrow? int64/*", "groupby(k, dropna=True).max() of str?pyarrow? int64/*",
           # A categorical key of nullable booleans beside objects of them with NA: pandas shows
           # the categories' dtype, we objects (as for categories of "boolean").
           "merge(how=inner) of categories of bool?pyarrow? int64/*"],
})
REFUSED = matrix.marks({"back-references in a regular expression (RE2)": ["replace('(a)* *"],
                        "texts that UTF-8 cannot encode (a lone surrogate)": ["* of surrogates int64/*"],
                        "others whose index repeats a label of the caller's": ["cat* of others on one label *"]})
PANDAS_LIMITS = matrix.marks({
    # pandas' expanded split of texts of pd.ArrowDtype fails where no row holds a text.
    "TypeError: ": ["split(*, expand=True, *) in Arrow's storage str/*"],
})
NO_TEXT = matrix.ValueFault("pandas' casefold of pd.ArrowDtype texts without a text loses their type (null[pyarrow])",
                            lambda column: column.notna().sum() == 0)
PANDAS_FAULTS = matrix.value_marks({NO_TEXT: ["str.casefold() in Arrow's storage str/*"]})


@pytest.mark.parametrize("case, column", matrix.table(CASES))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, KNOWN, REFUSED)


test_search = matrix.search_test(CASES, KNOWN, REFUSED, PANDAS_LIMITS, PANDAS_FAULTS)


def test_an_empty_substring_replaced_everywhere_in_texts_of_pyarrow_storage(ext):
    """pandas hands it to Arrow, whose loop never ends; we answer Python's str.replace."""
    texts = pd.Series(["ab", "", None], dtype="string[pyarrow]", name="v")
    got = matrix.ours(ext, replace("", "-", regex=False), texts)
    pd.testing.assert_frame_equal(got, texts.astype(object).str.replace("", "-").astype("string[pyarrow]").to_frame())
