"""Float group sums and means of frames of a user's size, bit for bit as pandas' compensated
step in row order gives them, at pool capacities 1, 2, 4 and 8: values of one sign, of both
signs, with missing values, and int64 means past 2**52 (converted to float64 one by one)."""
import numpy as np
import pandas as pd
import pytest

from test_groupby import agg, run_algo
from test_groupby_cancelling_sums import check_exact, check_transforms_and_named_sums


def values_frame(n, groups, seed):
    """Keys of every kind the group-by paths take (int, text, float with missing keys, two
    columns) over ~n / groups rows per group, and value columns whose sums round."""
    rng = np.random.default_rng(seed)
    k = rng.integers(0, groups, n)
    positive = rng.lognormal(0, 2, n)
    mixed = rng.standard_normal(n) * 10.0 ** rng.integers(-3, 4, n)
    with_nan = mixed.copy()
    with_nan[rng.random(n) < 0.1] = np.nan
    big = rng.integers(2**52, 2**62, n) * rng.choice([-1, 1], n)
    return pd.DataFrame({
        "ki": k, "ks": np.array([f"g{x}" for x in k], dtype=object),
        "kf": np.where(rng.random(n) < 0.05, np.nan, k * 0.5), "kj": (k % 3).astype("int32"),
        "p": positive, "m": mixed, "f": pd.array(with_nan, dtype="Float64"), "b": big,
    })


# (rows, groups): one slice today, a few slices, many groups over many slices
SHAPES = [(700, 5, 1), (3000, 30, 2), (40000, 400, 3), (100000, 50, 4)]
FRAMES = {f"{n}x{g}": values_frame(n, g, seed) for n, g, seed in SHAPES}
KEYS = [["ki"], ["ks"], ["kf"], ["kj", "ki"]]


@pytest.mark.parametrize("shape", FRAMES)
@pytest.mark.parametrize("algo", ["Auto", "Zuna", "SplitAndZuna"])
def test_float_sums_and_means_as_pandas(ext, shape, algo, capacity):
    df = FRAMES[shape]
    try:
        for keys in KEYS:
            data = df[keys + ["p", "m", "f"]]
            for sort, dropna in [(True, True), (False, False)]:
                where = f"{shape} {algo} {keys} sort={sort} dropna={dropna}"
                got = run_algo(ext, algo, lambda flags: agg(ext, data, keys, (["sum", "mean"],), sort=sort,
                                                            dropna=dropna, flags=flags))
                if got is not None:
                    check_exact(got, data.groupby(keys, sort=sort, dropna=dropna).agg(["sum", "mean"]), where)
    finally:
        # the algorithm flag outlives the call: back to the default
        agg(ext, df[["ki", "p"]], ["ki"], ("sum",), flags="-Bzuna,groupby.algo=Auto")


@pytest.mark.parametrize("shape", FRAMES)
def test_int64_means_past_2_52_as_pandas(ext, shape, capacity):
    df = FRAMES[shape]
    for keys in KEYS:
        data = df[keys + ["b"]]
        check_exact(agg(ext, data, keys, ("mean",)), data.groupby(keys).agg("mean"), f"{shape} {keys} mean")


@pytest.mark.parametrize("shape", FRAMES)
def test_float_transforms_and_named_sums_as_pandas(ext, shape, capacity):
    df = FRAMES[shape]
    for keys in [["ki"], ["ks"]]:
        check_transforms_and_named_sums(ext, df[keys + ["m", "f"]], keys, "m", "f", shape)


def test_means_of_floats_that_turn_whole_or_fractional_as_pandas(ext, capacity):
    """Float columns with missing values whose slices start with whole numbers and turn to
    fractions, or start with fractions and turn whole: each slice's first block chooses the
    plain or the compensated sums, and either must end as pandas' steps do."""
    n = 60000
    rng = np.random.default_rng(7)
    whole = rng.integers(-50, 50, n).astype(float)
    fraction = rng.standard_normal(n) * 1e3
    late = np.where(np.arange(n) < n // 2, whole, fraction)
    early = np.where(np.arange(n) < n // 2, fraction, whole)
    patchy = np.where((np.arange(n) // 3000) % 2 == 0, whole, fraction)
    df = pd.DataFrame({"k": rng.integers(0, 40, n)})
    for name, values in [("late", late), ("early", early), ("patchy", patchy)]:
        # missing values over values of their own, which no sum may read
        df[name] = pd.arrays.FloatingArray(values * 1.0, rng.random(n) < 0.05)
    check_exact(agg(ext, df, ["k"], (["sum", "mean"],)), df.groupby("k").agg(["sum", "mean"]), "turning floats")


# Past the rows one thread takes: many short groups (cut by key into parts), and a few or some
# hundred long groups (slices over the whole input, whose sums go by group across them).
LARGE = {groups: values_frame(200000, groups, seed) for groups, seed in [(4000, 5), (300, 6), (30, 8)]}


@pytest.mark.parametrize("groups", LARGE)
@pytest.mark.parametrize("keys", KEYS)
def test_float_sums_and_means_of_many_rows_as_pandas(ext, keys, groups, capacity):
    data = LARGE[groups][keys + ["p", "m", "f"]]
    for sort, dropna in [(True, True), (False, False)]:
        check_exact(agg(ext, data, keys, (["sum", "mean"],), sort=sort, dropna=dropna),
                    data.groupby(keys, sort=sort, dropna=dropna).agg(["sum", "mean"]),
                    f"{keys} sort={sort} dropna={dropna}")


def test_whole_floats_of_many_rows_as_pandas(ext, capacity):
    """Whole floats: small ones (with NaN) sum exactly in any order; large ones round as pandas'
    steps do."""
    df = LARGE[300][["ki", "ks"]].copy()
    rng = np.random.default_rng(9)
    small = rng.integers(-5, 6, len(df)).astype(float)
    small[rng.random(len(df)) < 0.05] = np.nan
    df["small"] = small
    df["large"] = rng.integers(2**50, 2**53, len(df)).astype(float) * rng.choice([-1.0, 1.0], len(df))
    for keys in [["ki"], ["ks"]]:
        data = df[keys + ["small", "large"]]
        check_exact(agg(ext, data, keys, (["sum", "mean"],)), data.groupby(keys).agg(["sum", "mean"]), f"{keys}")


# A few groups of more than 65536 rows each, whose sums cancel: pandas' steps across the slices.
FEW_LONG = values_frame(2**18, 3, 10)


@pytest.mark.parametrize("keys", [["ki"], ["ks"]])
def test_few_long_groups_of_both_signs_as_pandas(ext, keys, capacity):
    data = FEW_LONG[keys + ["m", "f"]]
    check_exact(agg(ext, data, keys, (["sum", "mean"],)), data.groupby(keys).agg(["sum", "mean"]), f"{keys}")
    means = FEW_LONG[keys + ["b"]]
    check_exact(agg(ext, means, keys, ("mean",)), means.groupby(keys).agg("mean"), f"{keys} int64 mean")


@pytest.mark.parametrize("keys, dropna", [(["ki"], True), (["ks"], True), (["kn"], False)])
def test_few_long_groups_of_one_sign_as_pandas(ext, keys, dropna, capacity):
    """Values of one sign take pandas' steps across the slices by summaries of each slice's
    steps: positive ones over six decimal digits, with missing values, and negative decimals;
    whole numbers too, small ones with missing values (exact in any order), ones among which a
    single fraction lies, and ones too large to sum exactly; beside a group of missing keys."""
    data = FEW_LONG[[k for k in keys if k != "kn"] + ["p"]].copy()
    rng = np.random.default_rng(13)
    if keys == ["kn"]:
        data.insert(0, "kn", pd.array(np.where(rng.random(len(data)) < 0.05, None, FEW_LONG["ki"]), dtype="Int64"))
    decimals = np.round(rng.random(len(data)) * 100, 6)
    data["d"] = np.where(rng.random(len(data)) < 0.05, np.nan, decimals)
    data["n"] = -decimals / 1000
    whole = rng.integers(1, 16, len(data)).astype(float)
    data["w"] = np.where(rng.random(len(data)) < 0.05, np.nan, whole)
    data["h"] = whole
    data.loc[data.index[len(data) // 3], "h"] = 0.5
    data["g"] = rng.integers(2**40, 2**41, len(data)).astype(float)
    check_exact(agg(ext, data, keys, (["sum", "mean"],), dropna=dropna),
                data.groupby(keys, dropna=dropna).agg(["sum", "mean"]), f"{keys}")


@pytest.mark.parametrize("keys", [["ki"], ["ks"]])
def test_small_whole_numbers_but_one_pair_as_pandas(ext, keys, capacity):
    """Small whole numbers, as a sample of the column shows them, but for one pair far past 2**53
    between the sample's rows: the slices find it, and the means take pandas' steps."""
    data = FEW_LONG[keys].copy()
    ints = np.random.default_rng(17).integers(1, 16, len(data))
    at = len(data) // 3 + 1500
    ints[at], ints[at + 1] = 2**62 + 1, -2**62
    data["i"] = ints
    data["x"] = ints.astype(float)
    data["x"] = data["x"].where(data.index % 20 != 3)
    check_exact(agg(ext, data, keys, ("mean",)), data.groupby(keys).agg("mean"), f"{keys} mean")
    check_exact(agg(ext, data[keys + ["x"]], keys, ("sum",)), data[keys + ["x"]].groupby(keys).agg("sum"), f"{keys}")


@pytest.mark.parametrize("groups", LARGE)
def test_int64_means_past_2_52_of_many_rows_as_pandas(ext, groups, capacity):
    for keys in KEYS:
        data = LARGE[groups][keys + ["b"]]
        check_exact(agg(ext, data, keys, ("mean",)), data.groupby(keys).agg("mean"), f"{groups} {keys} mean")


# Transforms past the same size: many groups (cut by key) and few groups of many rows.
FEW = values_frame(200000, 40, 6)


@pytest.mark.parametrize("frame", ["many", "few"])
@pytest.mark.parametrize("keys", [["ki"], ["ks"], ["kf"], ["kj", "ki"]])
def test_float_transforms_of_many_rows_as_pandas(ext, frame, keys, capacity):
    data = {"many": LARGE[4000], "few": FEW}[frame][keys + ["p", "m", "f"]]
    grouped = data.groupby(keys)
    for name in ["sum", "mean"]:
        check_exact(agg(ext, data, keys, (name,), op="transform"), grouped.transform(name),
                    f"{frame} {keys} transform {name}")
    got = agg(ext, data, keys, ("sum", "mean"), ("p", "f"), ("total", "average"))
    check_exact(got, grouped.agg(total=("p", "sum"), average=("f", "mean")), f"{frame} {keys} named")


def sorted_key_frame():
    """A key in order (or whose first rows hold one value) over 128 groups of 2048 rows, with
    values of mixed signs and magnitudes, on which pandas' steps end several units from the
    exact sum in half the groups."""
    n = 2**18
    rng = np.random.default_rng(11)
    k = np.repeat(np.arange(n // 2048), 2048)
    return pd.DataFrame({
        "ki": k, "ks": np.array([f"g{x:03d}" for x in k], dtype=object),
        "kc": pd.Categorical.from_codes(k, categories=[f"c{x}" for x in range(n // 2048)]),
        "kt": pd.Timestamp("2024-01-01") + pd.to_timedelta(k, unit="s"),
        "v": rng.uniform(0, 100, n) * 10.0 ** rng.integers(-3, 4, n) * rng.choice([-1, 1], n)})


SORTED = sorted_key_frame()


def test_float_sums_and_means_by_a_key_in_order_as_pandas(ext, capacity):
    """Its first rows hold one key: its groups are no few long ones."""
    for key in ["ki", "ks", "kc", "kt"]:
        data = SORTED[[key, "v"]]
        check_exact(agg(ext, data, [key], (["sum", "mean"],)), data.groupby(key, observed=True).agg(["sum", "mean"]),
                    f"{key}")


# Variances, standard deviations and standard errors take pandas' steps per group in row order
# (its running mean and sum of squared deviations); merged slices' moments part from them.
MOMENTS = ["var", "std", "sem"]


@pytest.mark.parametrize("groups", LARGE)
def test_variances_of_many_rows_as_pandas(ext, groups, capacity):
    # the null key group kept, and placed where it first appears, with the float keys
    for keys, sort, dropna in [(["ki"], True, True), (["ks"], True, True), (["kf"], False, False),
                               (["kj", "ki"], False, False)]:
        data = LARGE[groups][keys + ["p", "m", "f", "b"]]
        check_exact(agg(ext, data, keys, (MOMENTS,), sort=sort, dropna=dropna),
                    data.groupby(keys, sort=sort, dropna=dropna).agg(MOMENTS), f"{groups} {keys} sort={sort}")


def test_variances_of_narrow_types_as_pandas(ext, capacity):
    """int32, float32 and boolean values enter the steps as float64 (pandas' float32 variance
    stays float32)."""
    df = LARGE[300][["ki", "ks"]].copy()
    rng = np.random.default_rng(12)
    df["i"] = rng.integers(-1000, 1000, len(df)).astype("int32")
    df["x"] = (rng.standard_normal(len(df)) * 100).astype("float32")
    df["t"] = rng.random(len(df)) < 0.3
    for keys in [["ki"], ["ks"]]:
        data = df[keys + ["i", "x", "t"]]
        check_exact(agg(ext, data, keys, (MOMENTS,)), data.groupby(keys).agg(MOMENTS), f"{keys}")


@pytest.mark.parametrize("keys", [["ki"], ["ks"]])
def test_variances_of_few_long_groups_as_pandas(ext, keys, capacity):
    data = FEW_LONG[keys + ["p", "m", "f", "b"]]
    check_exact(agg(ext, data, keys, (MOMENTS,)), data.groupby(keys).agg(MOMENTS), f"{keys}")


@pytest.mark.parametrize("frame", ["many", "few"])
def test_variance_transforms_of_many_rows_as_pandas(ext, frame, capacity):
    for keys in [["ki"], ["ks"]]:
        data = {"many": LARGE[4000], "few": FEW}[frame][keys + ["p", "m", "f"]]
        grouped = data.groupby(keys)
        for name in MOMENTS:
            check_exact(agg(ext, data, keys, (name,), op="transform"), grouped.transform(name),
                        f"{frame} {keys} transform {name}")


def test_sums_of_groups_without_values_beside_missing_keys_as_pandas(ext, capacity):
    """Groups whose values are all missing or cancel to 0 exactly, beside a sum that overflows and
    a missing key of no values: a group of no values stays 0, the null key's group only where
    dropna=False keeps it."""
    n = 40000
    rng = np.random.default_rng(11)
    k = rng.integers(0, 5, n).astype(float)
    v = rng.standard_normal(n)
    v[k == 0] = np.nan
    ones = np.flatnonzero(k == 1)
    v[ones] = np.where(np.arange(len(ones)) % 2 == 0, 1.5, -1.5)
    v[ones[-1]] = 0.0 if len(ones) % 2 else v[ones[-1]]
    v[k == 2] = 1e308
    v[k == 4] = np.nan
    df = pd.DataFrame({"kf": np.where(k == 4, np.nan, k), "v": v})
    df["ki"] = df["kf"].fillna(-1).astype("int64")
    for keys in [["kf"], ["ki"]]:
        for sort, dropna in [(True, True), (False, False)]:
            data = df[keys + ["v"]]
            check_exact(agg(ext, data, keys, ("sum",), sort=sort, dropna=dropna),
                        data.groupby(keys, sort=sort, dropna=dropna).agg("sum"), f"{keys} sort={sort} dropna={dropna}")
