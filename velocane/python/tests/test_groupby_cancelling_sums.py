"""Float group sums and means whose values cancel, bit for bit as pandas' compensated step in
row order gives them, at pool capacities 1, 2, 4 and 8: where the running sum climbs far above
the final one, pandas' answer can lie far from the exact sum, and it must not depend on the
slices that the rows fall into."""
import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from test_groupby import ALGOS, agg, run_algo

N = 12000

# Values of group 0 at rows from the start (non-negative) or the end (negative), the group's
# other rows missing; group 1 holds small values throughout, which must come out unchanged.
SPREAD = {
    # pandas 1024.0 where the exact sum is 627 (2**63 - 1 is 2**63 as a double)
    "lost_below_2_63": {0: 2.0**63, N // 3: 627.0, -1: -2.0**63},
    "ones_between_1e16": {0: 1e16, 1: 1.0, N // 2: 1.0, -2: 1.0, -1: -1e16},
    "cancelled_then_small": {0: 1e16, 1: 1.0, N // 4: -1e16, -1: 1e8},
    "negative_first": {0: -1e17, N // 2: 3.0, -1: 1e17},
}

# Whole frames: one or two groups (k) over rows that every pool thread gets a slice of.
WHOLE = {
    "pairs_of_ones": pd.DataFrame({"k": np.zeros(4096, dtype="int64"), "v": np.tile([1e16, 1.0, 1.0, -1e16], 1024)}),
    "alternating_groups": pd.DataFrame({
        "k": np.arange(8192) % 2,
        "v": np.tile([2.0**63 - 1, -746147, 0, 5, 627, 1, -2.0**63, -2100], 1024)}),
    "ones_inside": pd.DataFrame({"k": np.zeros(4096, dtype="int64"), "v": [1e16] + [1.0] * 4094 + [-1e16]}),
}


def spread_frame(shape):
    in_1 = np.arange(N) % 3 == 1
    v = np.where(in_1, 0.25, np.nan)
    rows_of_0 = np.flatnonzero(~in_1)
    for at, value in SPREAD[shape].items():
        v[rows_of_0[at]] = value
    return pd.DataFrame({"k": in_1.astype("int64"), "v": v})


def random_cancelling_frame(n=20000, groups=7, seed=3):
    """Large values of both signs whose negatives follow them in random rows of random groups,
    with small values between: each group's sum is that of its small values, and pandas' order
    loses digits of it."""
    rng = np.random.default_rng(seed)
    large = rng.standard_normal(n // 4) * 10.0 ** rng.integers(8, 18, n // 4)
    small = rng.standard_normal(n // 2) * 10.0 ** rng.integers(-2, 4, n // 2)
    small[rng.random(n // 2) < 0.1] = np.nan
    v = np.concatenate([large, -large, small])
    k = np.concatenate([np.tile(rng.integers(0, groups, n // 4), 2), rng.integers(0, groups, n // 2)])
    order = rng.permutation(n)
    v, k = v[order], k[order]
    return pd.DataFrame({"k": k, "v": v})


def frames():
    cases = {name: spread_frame(name) for name in SPREAD}
    cases.update(WHOLE)
    cases["random"] = random_cancelling_frame()
    cases["random_small_groups"] = random_cancelling_frame(groups=900, seed=4)
    return cases


FRAMES = frames()


def with_keys(df):
    """The value columns beside keys of every kind the group-by paths take: int (the fused
    pass), string, float with missing keys, and two keys."""
    k = df["k"].to_numpy()
    out = pd.DataFrame({
        "ki": k, "ks": np.array([f"g{x}" for x in k], dtype=object),
        # missing keys only where the value is missing too: the groups' sums stay as they are
        "kf": np.where(df["v"].isna() & (np.arange(len(k)) % 3 == 0), np.nan, k * 0.5), "kj": (k % 2).astype("int32"),
        "v": df["v"].to_numpy(), "n": pd.array(df["v"].to_numpy(), dtype="Float64")})
    return out


def check_exact(got, want, where):
    if isinstance(want, pd.Series):
        got = got.iloc[:, 0] if isinstance(got, pd.DataFrame) else got
        pdt.assert_series_equal(got, want, check_exact=True, obj=where)
        got, want = got.to_frame(), want.to_frame()
    else:
        pdt.assert_frame_equal(got, want, check_exact=True, obj=where)
    # pandas compares extension arrays (Float64) within a tolerance, whatever check_exact says
    for j in range(want.shape[1]):
        if pd.api.types.is_float_dtype(want.dtypes.iloc[j]):
            np.testing.assert_array_equal(got.iloc[:, j].to_numpy("float64", na_value=np.nan),
                                          want.iloc[:, j].to_numpy("float64", na_value=np.nan), err_msg=where)


@pytest.mark.parametrize("case", FRAMES)
@pytest.mark.parametrize("algo", ["Auto", "Zuna", "Arrow", "SplitAndZuna"])
def test_cancelling_sums_as_pandas(ext, case, algo, capacity):
    df = with_keys(FRAMES[case])
    try:
        for keys in [["ki"], ["ks"], ["kf"], ["kj", "ki"]]:
            data = df[keys + ["v", "n"]]
            for sort, dropna in [(True, True), (False, False)]:
                grouped = data.groupby(keys, sort=sort, dropna=dropna)
                where = f"{case} {algo} {keys} sort={sort} dropna={dropna}"
                got = run_algo(ext, algo, lambda flags: agg(ext, data, keys, (["sum", "mean"],), sort=sort,
                                                            dropna=dropna, flags=flags))
                if got is not None:
                    check_exact(got, grouped.agg(["sum", "mean"]), where)
    finally:
        # the algorithm flag outlives the call: back to the default
        agg(ext, df[["ki", "v"]], ["ki"], ("sum",), flags="-Bzuna,groupby.algo=Auto")


def check_transforms_and_named_sums(ext, data, keys, summed, averaged, where):
    """Transform sum and mean of every value column, and the named sum of `summed` beside the
    named mean of `averaged`, bit for bit as pandas."""
    grouped = data.groupby(keys)
    for name in ["sum", "mean"]:
        check_exact(agg(ext, data, keys, (name,), op="transform"), grouped.transform(name),
                    f"{where} {keys} transform {name}")
    got = agg(ext, data, keys, ("sum", "mean"), (summed, averaged), ("total", "average"))
    check_exact(got, grouped.agg(total=(summed, "sum"), average=(averaged, "mean")), f"{where} {keys} named")


@pytest.mark.parametrize("case", FRAMES)
def test_cancelling_transforms_and_named_sums(ext, case, capacity):
    df = with_keys(FRAMES[case])
    for keys in [["ki"], ["ks"]]:
        check_transforms_and_named_sums(ext, df[keys + ["v", "n"]], keys, "v", "n", case)


# Rows of 2**62, 1000 and -2**62 (n = 8192): in one block of 2048 rows, or 1000 alone in a
# block of values within 2**52 between blocks that hold the large ones, before or after 2**62.
@pytest.mark.parametrize("rows", [(0, 1, 2), (0, 4000, 4001), (0, 3000, 8191), (3000, 0, 8191)])
def test_integer_means_that_cancel_as_doubles(ext, rows, capacity):
    # pandas converts each integer to a double before its compensated mean: 1024 / n, not 1000 / n
    n = 8192
    v = np.zeros(n, dtype="int64")
    v[list(rows)] = [2**62, 1000, -(2**62)]
    nullable = pd.array(v, dtype="Int64")
    nullable[5] = pd.NA
    df = pd.DataFrame({"k": np.zeros(n, dtype="int64"), "ks": np.array(["a"] * n, dtype=object), "v": v,
                       "n": nullable, "f": np.full(n, 0.5)})
    for keys in [["k"], ["ks"]]:
        data = df[keys + ["v", "n", "f"]]
        check_exact(agg(ext, data, keys, ("mean",)), data.groupby(keys).agg("mean"), f"{keys} mean")
