"""Index labels of several kinds (pandas' object index of ints, texts, floats, booleans and
missing labels) through drops, sorts and alignment, compared with pandas."""
import pandas as pd
import pandas.testing as pdt
import pytest

from programs import Program

pytestmark = pytest.mark.filterwarnings("ignore::RuntimeWarning")


def frame(labels, scale=1.0):
    return pd.DataFrame({"a": [scale * (i + 1) for i in range(len(labels))]}, index=pd.Index(labels, dtype=object))


def run(ext, call, df, *args):
    p = Program(ext)
    return p.run(call(p, p.frame(df), *args))


def drop(p, t, labels):
    return p.op("drop_rows", t, p.frame(pd.DataFrame(index=pd.Index(labels, dtype=object))))


def sort_index(ascending, na_first=False):
    return lambda p, t: p.op("sort_index", t, p.scalar_list(ascending),
                             attrs={"ignore_index": False, "is_series": False, "na_pos": not na_first,
                                    "stable": True})



def add(p, t, other):
    return p.op("add.table.table", t, p.frame(other))


MIXED = [1, "1", None, 2.5, "b", True]


@pytest.mark.parametrize("labels, dropped", [
    (MIXED, [1]), (MIXED, ["1"]), (MIXED, [None]), (MIXED, [2.5, "b"]),
    (MIXED, [1.0]),           # 1.0 == 1: Python's equality, as pandas' object index matches
    ([1, "x", 1], [1]),       # a repeated label drops every row it names
])
def test_drop_matches_labels_as_python_compares_them(ext, labels, dropped):
    df = frame(labels)
    pdt.assert_frame_equal(run(ext, drop, df, dropped), df.drop(index=dropped))


def test_drop_of_a_missing_label_raises_as_pandas(ext):
    df = frame(MIXED)
    with pytest.raises(KeyError):
        df.drop(index=["x"])
    with pytest.raises(KeyError, match="not found in axis"):
        run(ext, drop, df, ["x"])


@pytest.mark.parametrize("labels", [[2.5, None, True, 0, -1], [3, 1.5, 1, True]])
@pytest.mark.parametrize("ascending, na_first", [(True, False), (False, False), (True, True)])
def test_sort_index_of_labels_python_orders(ext, labels, ascending, na_first):
    df = frame(labels)
    want = df.sort_index(ascending=ascending, na_position="first" if na_first else "last")
    pdt.assert_frame_equal(run(ext, sort_index(ascending, na_first), df), want)


@pytest.mark.parametrize("labels", [[1, "1", None], ["b", 2, "a"], [2.5, "x", True], [1, "a", 2, "b"],
                                    [pd.Timestamp("2020-01-01"), 1]])
@pytest.mark.parametrize("ascending", [True, False])
def test_sort_index_of_labels_python_cannot_order_raises_as_pandas(ext, labels, ascending):
    df = frame(labels)
    with pytest.raises(TypeError) as want:
        df.sort_index(ascending=ascending)
    with pytest.raises(TypeError, match=f"^{want.value}$"):
        run(ext, sort_index(ascending), df)


@pytest.mark.parametrize("left, right", [
    ([1, "1", None], [None, "1", 1]),
    ([1, "1", None], ["1", "1", "None"]),     # a repeated label on one side
    (["b", 2, "a"], [1, "a"]),
    (["b", 2, None, "a"], [1, "a", None]),
    (["b", 2, "b"], [1, "a"]),
    (["b", 2, "a"], [1, "a", 1]),
    ([True, 2, 1.5], [1, 3]),                  # True is 1 to Python
    (["x", 2], [1, 2, 3]),                     # one side of one kind
])
def test_arithmetic_aligns_labels_as_pandas(ext, left, right):
    a, b = frame(left), frame(right, 10.0)
    got, want = run(ext, add, a, b), a + b
    pdt.assert_frame_equal(got, want)
    assert [type(label) for label in got.index] == [type(label) for label in want.index]
