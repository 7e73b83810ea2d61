"""Row filtering, positional slices and shifts through `execute`, compared with pandas."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from program import Program

# Missing strings come back as None where pandas' own result holds NaN: both are missing.
pytestmark = pytest.mark.filterwarnings("ignore:Mismatched null-like values")

# The categorical keeps its categories also when no row is left.
FRAME = pd.DataFrame({"a": [1, 2, 3, 4], "b": ["w", "x", None, "z"],
                      "c": pd.Categorical(["u", "v", "u", None], categories=["v", "u"])},
                     index=pd.Index(["p", "q", "r", "s"], name="i"))


def filtered(ext, df, mask, no_align=False):
    p = Program(ext)
    t, m = p.frame(df), p.frame(mask.to_frame())
    return p.run(p.op("filter", [(t, "!velocane.table"), (m, "!velocane.table")], f"no_align = {str(no_align).lower()}"))


def _mask(values, index):
    return pd.Series(values, index=pd.Index(index, name="i"), name="m")


@pytest.mark.filterwarnings("ignore:Boolean Series key will be reindexed")
@pytest.mark.parametrize("df, mask", [
    (FRAME, _mask([True, False, True, False], ["s", "r", "q", "p"])),            # labels in another order
    (FRAME, _mask([False, True, True, True, True], ["p", "q", "x", "r", "s"])),  # an extra label
    (FRAME, _mask([True] * 4, list("pqrs"))),
    (FRAME, _mask([False] * 4, list("pqrs"))),
    (FRAME.reset_index(drop=True), pd.Series([True, False, False, True], name="m")),  # positions become labels
    (FRAME.set_axis(pd.RangeIndex(10, 14)), pd.Series([False, True, True, False], index=pd.RangeIndex(10, 14))),
])
def test_filter_by_aligned_mask_matches_pandas(ext, df, mask):
    pdt.assert_frame_equal(filtered(ext, df, mask), df[mask])


def test_filter_without_alignment_uses_positions(ext):
    mask = _mask([True, False, False, True], ["x", "y", "z", "w"])
    pdt.assert_frame_equal(filtered(ext, FRAME, mask, no_align=True), FRAME[mask.to_numpy()])
    with pytest.raises(ValueError, match="^Item wrong length$"):
        filtered(ext, FRAME, mask.iloc[:3], no_align=True)


def test_filter_mask_errors(ext):
    with pytest.raises(pd.errors.IndexingError):
        FRAME[_mask([True, False, True], ["p", "q", "r"])]
    with pytest.raises(ext.IndexingError, match=r"^Unalignable boolean Series \(index of the boolean Series"):
        filtered(ext, FRAME, _mask([True, False, True], ["p", "q", "r"]))
    with pytest.raises(ValueError, match="^Cannot mask with non-boolean array containing NA / NaN values$"):
        FRAME[_mask([True, None, False, True], list("pqrs"))]
    for no_align in (False, True):
        with pytest.raises(ValueError, match="^Cannot mask with non-boolean array containing NA / NaN values$"):
            filtered(ext, FRAME, _mask([True, None, False, True], list("pqrs")), no_align)


def sliced(ext, df, start, stop, step=1):
    p = Program(ext)
    t = p.frame(df)
    stop_value = p.scalar(stop)
    return p.run(p.op("slice", [(t, "!velocane.table"), (p.i64(start), "i64"), (stop_value, "!velocane.scalar"),
                                (p.i64(step), "i64")]))


@pytest.mark.parametrize("start, stop", [
    (0, None), (-2, None), (-10, None), (1, 100), (0, -1), (0, -10), (3, 1), (4, None), (7, 9),
    (-3, -1), (-(2**63), 2**63 - 1),
])
@pytest.mark.parametrize("df", [FRAME, FRAME.reset_index(drop=True)])
def test_iloc_slice_matches_pandas(ext, df, start, stop):
    pdt.assert_frame_equal(sliced(ext, df, start, stop), df.iloc[start:stop])


def test_slice_refuses_other_steps_and_stops(ext):
    with pytest.raises(ext.NotImplementedError, match="^slice: step is not 1$"):
        sliced(ext, FRAME, 0, "x", 2)
    with pytest.raises(ext.NotImplementedError, match="^slice: stop must be none or int64$"):
        sliced(ext, FRAME, 0, 1.5)


def shifted(ext, df, periods):
    p = Program(ext)
    t = p.frame(df)
    return p.run(p.op("shift", [(t, "!velocane.table"), (p.i64(periods), "i64")]))


SHIFT_FRAME = pd.DataFrame({"i": [1, 2, 3, 4], "f": [0.5, np.nan, 2.5, 3.5], "b": [True, False, True, True],
                            "s": ["w", "x", None, "z"],
                            "c": pd.Categorical(["y", None, "x", "y"], categories=["y", "x"])},  # categories kept
                           index=pd.Index([9, 7, 5, 3], name="k"))


@pytest.mark.parametrize("periods", [1, -1, 0, 4, -6, 2**63 - 1, -(2**63)])
def test_shift_matches_pandas(ext, periods):
    got = shifted(ext, SHIFT_FRAME, periods)
    if abs(periods) > 100:
        expected = SHIFT_FRAME.shift(len(SHIFT_FRAME) if periods > 0 else -len(SHIFT_FRAME))
    else:
        expected = SHIFT_FRAME.shift(periods)
    pdt.assert_frame_equal(got, expected)
