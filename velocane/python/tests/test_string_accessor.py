"""pandas' `.str` and `.cat.categories` on series through `execute`, compared with pandas."""
import os
import re

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from conftest import run_child
from programs import Program

TEXT = pd.Series(["apple", "Banana", None, "cherry pie", "", "a.b"], name="s", index=[5, 6, 7, 8, 9, 10])
WORDS = pd.Series(["a b c", "de", None, "f  g", ""], name="w")
LISTS = pd.Series([[1, 2, 3], [4], None, []], name="l")
# The na attribute: -1 keeps nulls, 0 makes them false, any other value true.
NA = {-1: np.nan, 0: False, 1: True, 7: True}


def run(ext, data, build, **options):
    p = Program(ext)
    return p.run(build(p, p.frame(data)), **options)


def check(got, want, **options):
    """`got` against pandas' `want`, missing values of object columns as NaN on both sides
    (pandas' string methods give None or NaN, the export None)."""
    def nan(frame):
        return frame.apply(lambda c: c.where(c.notna(), np.nan) if c.dtype == object else c)
    pdt.assert_frame_equal(nan(got), nan(want), **options)


@pytest.mark.parametrize("pattern, ignore_case, regex", [
    ("an", False, False),
    ("a.", False, False),          # a literal dot
    ("a.", False, True),
    ("^[ab]", False, True),
    ("AN", True, False),
    ("^B", True, True),
])
@pytest.mark.parametrize("na", NA)
def test_contains(ext, pattern, ignore_case, regex, na):
    got = run(ext, TEXT, lambda p, t: p.op("str_contains", t, p.string(pattern),
                                            attrs={"ignore_case": ignore_case, "na": na, "regex": regex}))
    want = TEXT.str.contains(pattern, case=not ignore_case, regex=regex, na=NA[na])
    check(got, want.to_frame())


@pytest.mark.parametrize("kernel, method", [("str_startswith", "startswith"), ("str_endswith", "endswith")])
@pytest.mark.parametrize("pattern", ["a", "e", ""])
@pytest.mark.parametrize("na", NA)
def test_prefix_and_suffix(ext, kernel, method, pattern, na):
    got = run(ext, TEXT, lambda p, t: p.op(kernel, t, p.string(pattern), attrs={"na": na}))
    check(got, getattr(TEXT.str, method)(pattern, na=NA[na]).to_frame())


@pytest.mark.parametrize("side", ["left", "right", "both"])
@pytest.mark.parametrize("width", [-3, 0, 5, 6, 7])
def test_pad(ext, side, width):
    data = pd.Series(["ab", "abc", None, "abcdefgh", ""], name="s")
    got = run(ext, data, lambda p, t: p.op("str_pad", t, p.i64(width), p.string(side), p.string("*")))
    check(got, data.str.pad(width, side, "*").to_frame())


def test_pad_both_as_python_center(ext):
    data = pd.Series(["ab", "abc"], name="s")
    got = run(ext, data, lambda p, t: p.op("str_pad", t, p.i64(5), p.string("both"), p.string("*")))
    assert list(got["s"]) == ["**ab*", "*abc*"]
    got = run(ext, data, lambda p, t: p.op("str_pad", t, p.i64(6), p.string("both"), p.string("*")))
    assert list(got["s"]) == ["**ab**", "*abc**"]


def test_pad_refusals(ext):
    with pytest.raises(TypeError, match="^fillchar must be a character, not str$"):
        run(ext, TEXT, lambda p, t: p.op("str_pad", t, p.i64(5), p.string("left"), p.string("**")))
    for width in [2 ** 62, 2 ** 63 - 1]:
        with pytest.raises(OverflowError, match=f"^str_pad: width too large: {width}$"):
            run(ext, TEXT, lambda p, t: p.op("str_pad", t, p.i64(width), p.string("both"), p.string("*")))


STRIPPED = pd.Series(["  a b  ", "xxaxx", None, "\ta\n", "x"], name="s")


@pytest.mark.parametrize("side, method", [("left", "lstrip"), ("right", "rstrip"), ("both", "strip")])
def test_strip(ext, side, method):
    got = run(ext, STRIPPED, lambda p, t: p.op("str_trim", t, p.string("x "), p.string(side)))
    check(got, getattr(STRIPPED.str, method)("x ").to_frame())
    got = run(ext, STRIPPED, lambda p, t: p.op("str_trim_wsp", t, p.string(side)))
    check(got, getattr(STRIPPED.str, method)().to_frame())


@pytest.mark.parametrize("pattern, replacement, n, regex", [
    ("a", "_", -1, False),
    ("a", "_", 1, False),
    ("a", "_", 0, False),          # no replacement
    ("a", "_", 0, True),           # re.sub: every one
    (".", "_", -1, False),
    ("[ae]", "<\\g<0>>", -1, True),
    ("(a)(n)", "\\2\\1", 1, True),
])
def test_replace(ext, pattern, replacement, n, regex):
    got = run(ext, TEXT, lambda p, t: p.op("str_replace", t, p.string(pattern), p.string(replacement),
                                            p.i64(n), attrs={"regex": regex}))
    check(got, TEXT.str.replace(pattern, replacement, n=n, regex=regex).to_frame())


BIG = 2 ** 62  # a stop past every string, lowered to what the rows allow


@pytest.mark.parametrize("start, stop, step", [(1, 3, 1), (0, BIG, 2), (-2, BIG, 1), (-3, -1, 1), (2, 3, 1)])
def test_slice_strings(ext, start, stop, step):
    got = run(ext, TEXT, lambda p, t: p.op("str_slice", t, p.i64(start), p.i64(stop), p.i64(step),
                                            attrs={"as_element": False}))
    want = TEXT.str.slice(start, None if stop == BIG else stop, step)
    check(got, want.to_frame())


def test_slice_refusals(ext):
    with pytest.raises(ValueError, match="^slice step cannot be zero$"):
        run(ext, TEXT, lambda p, t: p.op("str_slice", t, p.i64(0), p.i64(2), p.i64(0), attrs={"as_element": False}))
    with pytest.raises(ValueError, match="^slice step cannot be zero$"):
        TEXT.str.slice(0, 2, 0)
    with pytest.raises(RuntimeError, match="regular expression"):
        run(ext, TEXT, lambda p, t: p.op("str_contains", t, p.string("(a"),
                                          attrs={"ignore_case": False, "na": -1, "regex": True}))


M = 2 ** 63 - 1


@pytest.mark.parametrize("start, stop, step", [
    (M, 0, -1), (-M - 1, -2, 1), (0, 10, M), (-1, -M - 1, -M - 1), (M, M, 1), (-M - 1, M, 1), (2 ** 62, 1, -1),
])
@pytest.mark.parametrize("as_element", [False, True])
def test_slice_with_far_operands(ext, start, stop, step, as_element):
    # Python's slice of every string; Arrow alone overflows its reservation on these.
    got = run(ext, TEXT, lambda p, t: p.op("str_slice", t, p.i64(start), p.i64(stop), p.i64(step),
                                            attrs={"as_element": as_element}))
    check(got, TEXT.map(lambda v: v if v is None else v[start:stop:step], na_action="ignore").to_frame())


def test_slice_of_an_empty_series(ext):
    empty = TEXT.iloc[:0]
    got = run(ext, empty, lambda p, t: p.op("str_slice", t, p.i64(1), p.i64(BIG), p.i64(1),
                                             attrs={"as_element": False}))
    check(got, empty.str.slice(1).to_frame())


@pytest.mark.parametrize("position", [0, 1, 4, -1, -3, 9, -2 ** 62])
def test_element_of_strings(ext, position):
    got = run(ext, TEXT, lambda p, t: p.op("str_slice", t, p.i64(position), p.i64(position + 1), p.i64(1),
                                            attrs={"as_element": True}))
    check(got, TEXT.str[position].to_frame())   # float64 where no string reaches the position


@pytest.mark.parametrize("values", [["hi", None, "lo"], [None, None], []])
@pytest.mark.parametrize("position", [2, 5, -3])
def test_element_of_categories(ext, values, position):
    # pandas answers from the categories: float64 where no category reaches the position,
    # whatever the rows hold.
    data = pd.Series(pd.Categorical(values, categories=["lo", "mid", "hi"], ordered=True), name="c")
    got = run(ext, data, lambda p, t: p.op("str_slice", t, p.i64(position), p.i64(position + 1), p.i64(1),
                                            attrs={"as_element": True}))
    check(got, data.str[position].to_frame())


@pytest.mark.parametrize("position", [0, 1, -1, 5])
def test_element_of_lists(ext, position):
    got = run(ext, LISTS, lambda p, t: p.op("str_slice", t, p.i64(position), p.i64(position + 1), p.i64(1),
                                             attrs={"as_element": True}))
    check(got, LISTS.str[position].to_frame())


@pytest.mark.parametrize("start, stop, as_element", [(0, 2, False), (1, 3, True), (0, BIG, False), (-2, BIG, False),
                                                    (-2, -1, False), (-5, 2, False), (1, -1, False)])
def test_slice_lists(ext, start, stop, as_element):
    got = run(ext, LISTS, lambda p, t: p.op("str_slice", t, p.i64(start), p.i64(stop), p.i64(1),
                                             attrs={"as_element": as_element}))
    want = LISTS.str.slice(start, None if stop == BIG else stop)
    check(got, want.to_frame())


def test_element_refusals(ext):
    two = pd.DataFrame({"a": LISTS, "b": LISTS})
    with pytest.raises(RuntimeError, match="^GetListElement: called with multiple columns!$"):
        run(ext, two, lambda p, t: p.op("str_slice", t, p.i64(0), p.i64(1), p.i64(1), attrs={"as_element": True}))
    mixed = pd.DataFrame({"a": LISTS, "b": ["x", "y", "z", "w"]})
    with pytest.raises(RuntimeError, match="^GetListElement: called with multiple columns!$"):
        run(ext, mixed, lambda p, t: p.op("str_slice", t, p.i64(0), p.i64(1), p.i64(1), attrs={"as_element": True}))


@pytest.mark.parametrize("pattern, n, regex, reverse", [
    (" ", -1, False, False),
    (" ", 1, False, False),
    (" ", 0, False, False),        # pandas: no limit
    (" ", 1, False, True),         # rsplit
    (" +", -1, True, False),
])
@pytest.mark.parametrize("expand", [False, True])
def test_split(ext, pattern, n, regex, reverse, expand):
    got = run(ext, WORDS, lambda p, t: p.op("str_split", t, p.string(pattern), p.i64(n),
                                             attrs={"expand": expand, "regex": regex, "reverse": reverse}))
    method = WORDS.str.rsplit if reverse else WORDS.str.split
    want = method(pattern, n=n, expand=expand, **({} if reverse else {"regex": regex}))
    if not expand:
        want = want.to_frame()
    check(got, want)


def test_split_refuses_an_empty_separator(ext):
    with pytest.raises(ValueError, match="^empty separator$"):
        run(ext, WORDS, lambda p, t: p.op("str_split", t, p.string(""), p.i64(-1),
                                          attrs={"expand": False, "regex": False, "reverse": False}))
    with pytest.raises(ValueError, match="^empty separator$"):
        WORDS.str.split("", regex=False)


@pytest.mark.parametrize("data", [
    pd.Series([None, None], dtype=object, name="w"),   # no list at all: one column of nulls
    pd.Series([], dtype=object, name="w"),             # no rows: no column
    pd.Series(["x", "y"], dtype="category", name="w"),
])
def test_split_expand_edges(ext, data):
    got = run(ext, data, lambda p, t: p.op("str_split", t, p.string(" "), p.i64(-1),
                                            attrs={"expand": True, "regex": False, "reverse": False}))
    want = data.astype(object).str.split(" ", expand=True)
    check(got, want, check_column_type=False, check_index_type=False)


@pytest.mark.parametrize("method", ["len", "upper", "lower", "title", "capitalize", "swapcase", "isdigit",
                                    "isalpha", "isalnum", "isspace", "islower", "isupper", "istitle",
                                    "isnumeric", "isdecimal"])
@pytest.mark.parametrize("kernel", ["str_unary_method", "str_unary_bool_returning_method"])
def test_unary_methods(ext, method, kernel):
    data = pd.Series(["ab Cd", "12", None, "", " ", "ÄB", "x3"], name="s", index=list("abcdefg"))
    got = run(ext, data, lambda p, t: p.op(kernel, t, p.string(method)))
    check(got, getattr(data.str, method)().to_frame())


def test_len_of_lists_and_of_categories(ext):
    got = run(ext, LISTS, lambda p, t: p.op("str_unary_method", t, p.string("len")))
    check(got, LISTS.str.len().to_frame())
    cat = pd.Series(["ab", "c", "ab"], dtype="category", name="c")
    got = run(ext, cat, lambda p, t: p.op("str_unary_method", t, p.string("len")))
    check(got, cat.str.len().to_frame())


@pytest.mark.parametrize("method", ["is_alnum", "length", "foo", "utf8_upper"])
def test_unknown_method(ext, method):
    with pytest.raises(AttributeError) as got:
        run(ext, TEXT, lambda p, t: p.op("str_unary_method", t, p.string(method)))
    assert got.value.args[0] == f"'StringMethods' object has no attribute '{method}'"


def test_a_column_without_text(ext):
    numbers = pd.Series([1, 2], name="n")
    with pytest.raises(AttributeError, match="^Can only use .str accessor with string values!$"):
        run(ext, numbers, lambda p, t: p.op("str_unary_method", t, p.string("upper")))
    with pytest.raises(AttributeError, match="^Can only use .str accessor with string values!$"):
        numbers.str.upper()


def test_dictionary_columns(ext):
    cat = pd.Series(["apple", None, "Banana", "apple"], dtype="category", name="c")
    got = run(ext, cat, lambda p, t: p.op("str_contains", t, p.string("an"),
                                           attrs={"ignore_case": False, "na": 0, "regex": False}))
    check(got, cat.str.contains("an", regex=False, na=False).to_frame())
    got = run(ext, cat, lambda p, t: p.op("str_unary_method", t, p.string("upper")))
    check(got, cat.str.upper().to_frame())


CAT_FRAME = pd.DataFrame({"a": ["x", "y", None, "w"], "b": ["1", "2", "3", None], "c": ["p", "q", "r", "s"]})


@pytest.mark.parametrize("others", [["b"], ["b", "c"], []])
def test_cat(ext, others):
    got = run(ext, CAT_FRAME["a"], lambda p, t: p.op("str_concat", t, p.frame(CAT_FRAME[others]), p.string("-")))
    want = CAT_FRAME["a"].str.cat(CAT_FRAME[others], sep="-") if others else CAT_FRAME["a"]
    check(got, want.to_frame())


def test_cat_of_dictionary_columns(ext):
    a = CAT_FRAME["a"].astype("category")
    others = CAT_FRAME[["c"]].astype("category")
    got = run(ext, a, lambda p, t: p.op("str_concat", t, p.frame(others), p.string("")))
    check(got, CAT_FRAME["a"].str.cat(CAT_FRAME[["c"]], sep="").to_frame())


def test_cat_refusals(ext):
    numbers = pd.DataFrame({"n": [1, 2, 3, 4]})
    with pytest.raises(TypeError) as got:
        run(ext, CAT_FRAME["a"], lambda p, t: p.op("str_concat", t, p.frame(numbers), p.string("-")))
    with pytest.raises(TypeError) as want:
        CAT_FRAME["a"].str.cat(numbers, sep="-")
    # pandas adds where it found the values.
    assert want.value.args[0].startswith(got.value.args[0])
    with pytest.raises(AttributeError, match="^Can only use .str accessor with string values!$"):
        run(ext, numbers["n"], lambda p, t: p.op("str_concat", t, p.frame(CAT_FRAME[["b"]]), p.string("-")))


@pytest.mark.parametrize("data", [
    pd.Series(["b", "a", None, "b"], dtype="category", name="c"),
    pd.Series(pd.Categorical(["lo", None, "hi"], categories=["lo", "mid", "hi"], ordered=True), name="c"),
    pd.Series([3, 1, None], dtype="category", name="c"),
    pd.Series([], dtype="category", name="c"),
])
def test_categories(ext, data):
    got = run(ext, data, lambda p, t: p.op("cat_categories", t))
    want = pd.DataFrame({None: data.cat.categories})
    check(got, want, check_index_type=False, check_dtype=len(data) > 0)


def test_categories_of_a_column_without_categories(ext):
    with pytest.raises(AttributeError, match="^Can only use .cat accessor with a 'category' dtype$"):
        run(ext, TEXT, lambda p, t: p.op("cat_categories", t))
    with pytest.raises(AttributeError, match="^Can only use .cat accessor with a 'category' dtype$"):
        TEXT.cat


NO_DATA = pd.DataFrame(index=[1, 2])


@pytest.mark.parametrize("kernel, build", [
    ("cat_categories", lambda p, t: p.op("cat_categories", t)),
    ("str_slice", lambda p, t: p.op("str_slice", t, p.i64(0), p.i64(1), p.i64(1), attrs={"as_element": True})),
    ("str_split", lambda p, t: p.op("str_split", t, p.string(" "), p.i64(-1),
                                    attrs={"expand": True, "regex": False, "reverse": False})),
])
def test_a_table_without_data_columns(ext, kernel, build):
    with pytest.raises(ValueError) as got:
        run(ext, NO_DATA, build)
    assert got.value.args[0] == f"{kernel}: table has no data column"


def test_log_lines():
    code = (
        f"import sys; sys.path.insert(0, {os.path.dirname(__file__)!r})\n"
        "import velocane_ext as v\n"
        "from test_string_accessor import TEXT, run\n"
        "run(v, TEXT, lambda p, t: p.op('str_slice', t, p.i64(-2), p.i64(2 ** 62), p.i64(1), attrs={'as_element': True}))\n"
        "run(v, TEXT, lambda p, t: p.op('str_unary_bool_returning_method', t, p.string('isdigit')))\n"
        "run(v, TEXT, lambda p, t: p.op('cat_categories', p.frame(TEXT.astype('category'))))\n")
    out = run_child(code, env={"LUMO_LOG_LEVEL": "4"})
    assert out.returncode == 0, out.stderr
    # The slice's operands as given, before the stop is bounded.
    assert re.search(r"\] str_slice start=-2 stop=4611686018427387904 step=1 as_element=1\n", out.stderr)
    assert re.search(r"\] str_isdigit\n", out.stderr)
    assert re.search(r"\] cat_categories\n", out.stderr)


def test_slice_lists_with_a_negative_step(ext):
    lists = pd.Series([[1, 2, 3, 4], [5], None, []], name="l")
    got = run(ext, lists, lambda p, t: p.op("str_slice", t, p.i64(-1), p.i64(-2 ** 62), p.i64(-2),
                                             attrs={"as_element": False}))
    check(got, lists.str.slice(None, None, -2).to_frame())


def test_sides_other_than_left_right_and_both_are_refused(ext):
    with pytest.raises(ValueError, match="^Invalid side$"):
        TEXT.str.pad(5, "middle")
    for build in (lambda p, t: p.op("str_pad", t, p.i64(5), p.string("middle"), p.string("*")),
                  lambda p, t: p.op("str_trim", t, p.string("x"), p.string("middle")),
                  lambda p, t: p.op("str_trim_wsp", t, p.string("")),):
        with pytest.raises(ValueError, match="^Invalid side$"):
            run(ext, TEXT, build)


@pytest.mark.parametrize("others", [
    CAT_FRAME[["b"]].set_axis([3, 2, 1, 0]),                   # the same labels in another order
    CAT_FRAME[["b", "c"]].set_axis([1, 2, 3, 4]),              # labels partly missing
    CAT_FRAME[["c"]].iloc[:2],                                 # fewer rows
])
def test_cat_aligns_others_by_index(ext, others):
    got = run(ext, CAT_FRAME["a"], lambda p, t: p.op("str_concat", t, p.frame(others), p.string("-")))
    check(got, CAT_FRAME["a"].str.cat(others, sep="-").to_frame())


# Texts where Python's Unicode rules and a code point at a time differ: full case mappings
# (ß, ligatures, ǆ), the final sigma, Turkish dotted I, Georgian, combining marks, digits of
# other scripts, vulgar fractions, Python's extra spaces; ASCII rows beside them.
SCRIPTS = pd.Series(["straße", "ΟΔΟΣ ΣΑΣ", "ǆemal ǅ", "ﬁne ﬂy", "İstanbul ı", "აბ გ", "e\u0301x", "٣४", "½", "༳",
                     "²", "Ⅻ", "\x1c\x85\u2028", "😀x", "a\x00b", None, "", "They're 1a_b", "ΣΑ.Σ"],
                    name="s")
# Every ASCII character on its own, and words of ASCII: Arrow's own rules answer these.
ASCII = pd.Series([chr(c) for c in range(128)] + ["they're bill's", "1a b2c", "a_b A_B", "Ab Cd", "aB", " \t"],
                  name="s")
CASE_AND_CLASSES = ["upper", "lower", "title", "capitalize", "swapcase", "isdigit", "isalpha", "isalnum",
                    "isspace", "islower", "isupper", "istitle", "isnumeric", "isdecimal", "len"]


@pytest.mark.parametrize("data", [SCRIPTS, ASCII, SCRIPTS.astype("category")], ids=["scripts", "ascii", "category"])
@pytest.mark.parametrize("method", CASE_AND_CLASSES)
def test_python_case_mappings_and_character_classes(ext, data, method):
    got = run(ext, data, lambda p, t: p.op("str_unary_method", t, p.string(method)))
    check(got, getattr(data.str, method)().to_frame())


# ASCII characters beside others: an ASCII character settles some tests on its own (x is no
# digit, X makes islower false), others need Python's answer for the rest. Final sigmas at the
# ends of neighbouring texts, and a NUL inside a text beyond ASCII.
MIXED = pd.Series(["a½", "½a", "1٣", "x٣", "ǅa", "aǅ", "Ǆ A", "Xä", "xÄ", " \u2028", "a\u2028", "ß", None,
                   "ΑΣ", "Σa", "ΣΑΣ\x00ΣΑΣ"], name="s")
# Long enough for several slices of the CPU pool: texts beyond ASCII in every slice, or only at
# the end (mapped together: final sigmas before the next text).
EVERYWHERE = pd.Series(["ab Cd", "12", None, "ΑΣ", "Σa", "", "A1"] * 5_000, name="s")
AT_THE_END = pd.Series(["ab Cd", "12", None, "xY", "", "A1"] * 6_000 + ["straße"], name="s")


@pytest.mark.parametrize("data", [MIXED, EVERYWHERE, AT_THE_END], ids=["mixed", "everywhere", "at-the-end"])
def test_texts_beyond_ascii_beside_ascii_ones(ext, data):
    for method in CASE_AND_CLASSES:
        got = run(ext, data, lambda p, t: p.op("str_unary_method", t, p.string(method)))
        check(got, getattr(data.str, method)().to_frame())
    for pattern in ["A", "Ss", ""]:
        got = run(ext, data, lambda p, t: p.op("str_contains", t, p.string(pattern),
                                               attrs={"ignore_case": True, "na": -1, "regex": False}))
        check(got, data.str.contains(pattern, case=False, regex=False).to_frame())


@pytest.mark.parametrize("pattern, case, regex", [
    ("STRASSE", False, False),     # upper-cased as Python: ß is SS
    ("ﬁ", False, False),
    ("ı", False, False),
    ("are", False, False),         # ASCII both sides: RE2's case folding
    ("(?i)İ", True, True),         # Python's own flags
    ("i̇", False, True),
    ("STRASSE|ΟΔΟΣ", False, True),
    ("s", False, True),
])
def test_contains_ignoring_case_as_python(ext, pattern, case, regex):
    for data in (SCRIPTS, ASCII):
        got = run(ext, data, lambda p, t: p.op("str_contains", t, p.string(pattern),
                                               attrs={"ignore_case": not case, "na": -1, "regex": regex}))
        check(got, data.str.contains(pattern, case=case, regex=regex).to_frame())


# Python's \d \w \s \b are Unicode classes; $ also matches before a final newline; POSIX classes,
# {,n} and \p are not Python's.
PYTHON_PATTERNS = [r"\w", r"\W+", r"\d", r"\D", r"\s", r"\S+", r"[\w.]+", r"[^\d\s]", r"[\D]", r"[\W]",
                   r"\bx", r"\Bb", r"b$", r"[[:digit:]]", r"x{,2}", r"a{2}", r"\w\Z", r"(?P<w>\w)b", r"\u00df",
                   r"[]a]", r"(?:ab)+?"]
REGEX_TEXTS = pd.Series(["é2 ٣", "straße", "ab\n", "a_b-c", "ΟΔΟΣ", "\u2028x\xa0", "x[:]d", "xx aa", "e\u0301",
                         "]a", None, ""], name="s")


def check_regex_methods(ext, data, pattern):
    """str.contains, str.replace(pattern, "#") and str.split of a regex, against pandas."""
    got = run(ext, data, lambda p, t: p.op("str_contains", t, p.string(pattern),
                                           attrs={"ignore_case": False, "na": -1, "regex": True}))
    check(got, data.str.contains(pattern, regex=True).to_frame())
    got = run(ext, data, lambda p, t: p.op("str_replace", t, p.string(pattern), p.string("#"), p.i64(-1),
                                           attrs={"regex": True}))
    check(got, data.str.replace(pattern, "#", regex=True).to_frame())
    got = run(ext, data, lambda p, t: p.op("str_split", t, p.string(pattern), p.i64(-1),
                                           attrs={"expand": False, "regex": True, "reverse": False}))
    check(got, data.str.split(pattern, regex=True).to_frame())


@pytest.mark.parametrize("pattern", PYTHON_PATTERNS)
def test_regexes_with_python_rules(ext, pattern):
    check_regex_methods(ext, REGEX_TEXTS, pattern)


@pytest.mark.parametrize("text", ["x" * 1200, "é" * 1200])
@pytest.mark.parametrize("pattern", [r"\w{1000}", r"[\w\d]{500}x?"])
def test_long_repeats_of_python_classes(ext, text, pattern):
    """Beyond what RE2 holds with Unicode classes: ASCII classes on ASCII texts, Python's re on others."""
    check_regex_methods(ext, pd.Series([text, "ab", None], name="s"), pattern)


@pytest.mark.parametrize("pattern, replacement", [
    ("(s)", "\\0"),                # the NUL character, not the match
    ("(s)", "<\\g<1>>"),
    ("(s)(t)", "\\2\\1"),
    ("s", "\\\\"),              # one backslash
    ("s", "\\n"),
    ("(?P<x>s)", "\\g<x>"),
    ("s", "\\1"),                # no such group: Python's error
])
def test_replacement_templates_as_python(ext, pattern, replacement):
    data = pd.Series(["straße", "st", None], name="s")
    got = outcome(lambda: run(ext, data, lambda p, t: p.op("str_replace", t, p.string(pattern),
                                                             p.string(replacement), p.i64(-1),
                                                             attrs={"regex": True})))
    want = outcome(lambda: data.str.replace(pattern, replacement, regex=True).to_frame())
    if isinstance(want, Exception):
        assert type(got) is type(want) and str(got) == str(want)
    else:
        check(got, want)


def outcome(call):
    try:
        return call()
    except Exception as error:  # noqa: BLE001 - the error is the answer
        return error


def test_a_pattern_python_refuses_raises_its_error(ext):
    data = pd.Series(["a"], name="s")
    with pytest.raises(re.error, match=r"^bad escape \\p at position 0$"):
        run(ext, data, lambda p, t: p.op("str_contains", t, p.string(r"\p{L}"),
                                         attrs={"ignore_case": False, "na": -1, "regex": True}))


@pytest.mark.parametrize("expand", [False, True])
@pytest.mark.parametrize("pattern", ["(,)", "(,)|(;)", "(?:,)", ","])
def test_split_keeps_captured_separators(ext, pattern, expand):
    data = pd.Series(["a,b", "c;d,e", None, ""], name="s")
    for nothing in (data.iloc[:0], data.iloc[2:3]):    # no rows; no texts
        got = run(ext, nothing, lambda p, t: p.op("str_split", t, p.string(pattern), p.i64(-1),
                                                  attrs={"expand": expand, "regex": True, "reverse": False}))
        want = nothing.str.split(pattern, regex=True, expand=expand)
        if expand:
            assert got.shape == want.shape and got.isna().all().all()
        else:
            check(got, want.to_frame())
    got = run(ext, data, lambda p, t: p.op("str_split", t, p.string(pattern), p.i64(-1),
                                           attrs={"expand": expand, "regex": True, "reverse": False}))
    want = data.str.split(pattern, regex=True, expand=expand)
    if expand:
        check(got, want, check_column_type=False)
    else:
        check(got, want.to_frame())


@pytest.mark.parametrize("kernel, pattern", [("str_contains", r"(a)\1"), ("str_replace", r"a(?=b)"),
                                             ("str_split", r"(?<!a)b"), ("str_contains", r"(?P<x>a)(?P=x)")])
def test_back_references_and_look_arounds_are_refused(ext, kernel, pattern):
    data = pd.Series(["aab"], name="s")
    operands = {"str_contains": lambda p, t: p.op(kernel, t, p.string(pattern),
                                                  attrs={"ignore_case": False, "na": -1, "regex": True}),
                "str_replace": lambda p, t: p.op(kernel, t, p.string(pattern), p.string("x"), p.i64(-1),
                                                 attrs={"regex": True}),
                "str_split": lambda p, t: p.op(kernel, t, p.string(pattern), p.i64(-1),
                                               attrs={"expand": False, "regex": True, "reverse": False})}
    method = kernel.replace("str_", "str.")
    with pytest.raises(ext.NotImplementedError, match=f"^{re.escape(method)}: back-references and look-arounds"):
        run(ext, data, operands[kernel])


@pytest.mark.parametrize("data", [pd.Series([None, None], dtype=object, name="s"),
                                  pd.Series(["a", None], dtype="category", name="s").iloc[1:]])
def test_len_of_a_column_without_values(ext, data):
    got = run(ext, data, lambda p, t: p.op("str_unary_method", t, p.string("len")))
    check(got, data.str.len().to_frame())


@pytest.mark.parametrize("start", [0, -2, 3])
def test_backward_slice_to_the_end(ext, start):
    got = run(ext, SCRIPTS, lambda p, t: p.op("str_slice", t, p.i64(start), p.i64(BIG), p.i64(-1),
                                               attrs={"as_element": False}))
    check(got, SCRIPTS.str.slice(start, None, -1).to_frame())


def test_element_past_every_list(ext):
    data = pd.Series(["a,b", None, "c"], name="s")
    got = run(ext, data, lambda p, t: p.op("str_slice", p.op("str_split", t, p.string(","), p.i64(-1),
                                                             attrs={"expand": False, "regex": False,
                                                                    "reverse": False}),
                                           p.i64(5), p.i64(6), p.i64(1), attrs={"as_element": True}))
    check(got, data.str.split(",").str[5].to_frame())
