"""repeat by one count or by per-row counts through `execute`, compared with pandas."""
import re

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from programs import Program

pytestmark = pytest.mark.filterwarnings("ignore:Mismatched null-like values")

DEFAULT = pd.Series(["a", None, "c"], name="s")
LABELLED = pd.Series([1.5, np.nan, 3.0], index=pd.Index(list("xyz"), name="k"), name="s")


def repeat(ext, s, counts):
    p = Program(ext)
    counts = p._tuple("scalar", [p.scalar(c) for c in counts], "!velocane.scalar")
    return p.run(p.op("repeat", p.frame(s), counts)).iloc[:, 0]


def repeat_vector(ext, s, counts):
    p = Program(ext)
    return p.run(p.op("repeat.vector", p.frame(s), p.frame(counts))).iloc[:, 0]


@pytest.mark.parametrize("s", [DEFAULT, LABELLED])
@pytest.mark.parametrize("counts, expected", [([2], 2), ([2.9], 2), ([0], 0), ([1, 0, 2], [1, 0, 2])])
def test_repeat_matches_pandas(ext, s, counts, expected):
    pdt.assert_series_equal(repeat(ext, s, counts), s.repeat(expected))


@pytest.mark.parametrize("s", [DEFAULT, LABELLED])
def test_repeat_by_a_series_matches_the_scalar_form(ext, s):
    pdt.assert_series_equal(repeat_vector(ext, s, pd.Series([1, 0, 2])), s.repeat([1, 0, 2]))
    pdt.assert_series_equal(repeat_vector(ext, s, pd.Series([1.7, 0.2, 2.0])), s.repeat([1, 0, 2]))


@pytest.mark.parametrize("run, counts", [
    (repeat, [1, -1, 0]), (repeat, [-1]), (repeat, [1, 2]),
    (repeat_vector, pd.Series([1.0, None, 2.0])), (repeat_vector, pd.Series([1.0, np.inf, 2.0])),
    (repeat_vector, pd.Series([1.0, 1e19, 2.0])), (repeat_vector, pd.Series([1, None, 2], dtype="Int64")),
    (repeat_vector, pd.Series([1, -1, 2])), (repeat_vector, pd.Series([1, 2])),
])
def test_repeat_errors_are_pandas(ext, run, counts):
    with pytest.raises(Exception) as theirs:
        DEFAULT.repeat(counts[0] if isinstance(counts, list) and len(counts) == 1 else counts)
    with pytest.raises(builtin(type(theirs.value)), match=f"^{re.escape(str(theirs.value))}$"):
        run(ext, DEFAULT, counts)


def builtin(error_type):
    return next(base for base in error_type.__mro__ if base.__module__ == "builtins")


def test_repeat_by_a_table_of_two_columns_is_refused(ext):
    with pytest.raises(RuntimeError, match="^Repeat: number of columns is not 1: 2$"):
        repeat_vector(ext, DEFAULT, pd.DataFrame({"a": [1, 1, 1], "b": [1, 1, 1]}))


# A list of counts becomes integers as NumPy makes them: Python's int() of each value.
@pytest.mark.parametrize("counts", [["2"], [" 1_0 "], [1, "2", True], [2.5, 0, "-0"], [True]])
def test_repeat_by_counts_of_any_kind_matches_pandas(ext, counts):
    counts = counts * (3 // len(counts)) if len(counts) > 1 else counts
    pdt.assert_series_equal(repeat(ext, DEFAULT, counts), DEFAULT.repeat(counts[0] if len(counts) == 1 else counts))


@pytest.mark.parametrize("counts", [["x"], ["2.5"], [None, 1, 1], [float("nan")], [float("inf")], ["1__0"], ["+"]])
def test_repeat_by_counts_that_are_no_integers(ext, counts):
    try:
        DEFAULT.repeat(counts[0] if len(counts) == 1 else counts)
    except Exception as error:  # pandas' (NumPy's) error: class and text
        with pytest.raises(type(error), match=f"^{re.escape(str(error))}$"):
            repeat(ext, DEFAULT, counts)


RNG = np.random.default_rng(44)
ROWS = 1000
COUNTS = RNG.integers(0, 4, ROWS)
COUNTS[RNG.random(ROWS) < 0.3] = 0
MIXED = pd.DataFrame({"i": RNG.integers(-50, 50, ROWS),
                      "f": np.where(RNG.random(ROWS) < 0.1, np.nan, RNG.random(ROWS)),
                      "s": np.where(RNG.random(ROWS) < 0.1, None, RNG.choice(["x", "y", "z"], ROWS))},
                     index=pd.Index(np.arange(ROWS) * 3, name="k"))
# One null-free numeric column takes the typed path; everything else the row positions.
FRAMES = [pd.DataFrame({"v": RNG.integers(0, 10**12, ROWS)}),
          pd.DataFrame({"v": RNG.random(ROWS).astype("float32")}),
          MIXED,
          MIXED.reset_index(drop=True)]


def repeat_frame(ext, df, counts):
    p = Program(ext)
    if np.ndim(counts) == 0:
        tuple_ = p._tuple("scalar", [p.scalar(int(counts))], "!velocane.scalar")
        return p.run(p.op("repeat", p.frame(df), tuple_))
    return p.run(p.op("repeat.vector", p.frame(df), p.frame(pd.Series(counts, name="n"))))


# The pool's capacity sets the slices; results never depend on it.
@pytest.mark.parametrize("frame", range(len(FRAMES)))
@pytest.mark.parametrize("counts", [3, 0, "per row", "all zero"])
def test_repeat_frames_match_pandas_at_every_capacity(ext, capacity, frame, counts):
    df = FRAMES[frame]
    counts = {"per row": COUNTS, "all zero": np.zeros(ROWS, dtype="int64")}.get(counts, counts)
    pdt.assert_frame_equal(repeat_frame(ext, df, counts), df.loc[df.index.repeat(counts)])


def test_repeat_of_an_empty_frame_is_empty(ext):
    df = pd.DataFrame({"i": pd.Series([], dtype="int64"), "s": pd.Series([], dtype="object")})
    for counts in (2, np.array([], dtype="int64")):
        pdt.assert_frame_equal(repeat_frame(ext, df, counts), df.loc[df.index.repeat(counts)])
    # (per-row counts of no rows, as objects or texts: of no type to refuse)
    for counts in (pd.Series([], dtype="object"), pd.Series([], dtype="string")):
        pdt.assert_series_equal(repeat_vector(ext, df["i"], counts), df["i"].repeat(counts))
