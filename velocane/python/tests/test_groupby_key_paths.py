"""Group-by key paths compared with pandas at pool capacities 1, 2, 4 and 8: numeric keys of a
small range grouped through a dense table (integers, floats holding integers, with missing
keys), integer keys holding nulls that pandas holds as float64, and several string keys grouped
as one packed integer key."""
import functools

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.parquet as pq
import pytest

from programs import Program, functions
from test_groupby import agg, check

FUNCS = ["sum", "mean", "count", "min", "first", "size"]


def run_all(ext, df, keys, flags=None, dropnas=(True, False), funcs=FUNCS, values=("a", "b")):
    data = df[keys + list(values)]
    for sort in [True, False]:
        for dropna in dropnas:
            expected = data.groupby(keys, sort=sort, dropna=dropna).agg(funcs)
            got = agg(ext, data, keys, (funcs,), sort=sort, dropna=dropna, flags=flags)
            try:
                check(got, expected)
            except AssertionError as e:
                raise AssertionError(f"{keys} sort={sort} dropna={dropna}") from e


def numeric_frame(n=3000):
    rng = np.random.default_rng(5)
    small = rng.integers(-7, 40, n)
    halves = rng.integers(0, 9, n) / 2
    whole = rng.integers(-3, 12, n).astype(float)
    whole[rng.integers(0, n, 150)] = np.nan
    whole[rng.integers(0, n, 20)] = -0.0
    wide = rng.integers(0, 3, n) * 10**12 + rng.integers(0, 3, n)
    return pd.DataFrame({
        "small": small,                      # int64, dense
        "small32": small.astype("int32"),
        "whole": whole,                      # float with NaN and -0.0 holding integers: dense
        "whole32": whole.astype("float32"),
        "halves": halves,                    # fractions: hashed
        "wide": wide,                        # a range too wide for a table: hashed
        "big": np.where(rng.random(n) < 0.5, 2.0**60, 1.0),  # beyond exact float integers
        "late": np.r_[np.zeros(n - 5), [1e9, -1e9, 3, 3, 1e9]].astype(int),  # wide only at the end
        "a": rng.standard_normal(n).round(2),
        "b": rng.integers(0, 50, n),
    })


@pytest.mark.parametrize("key", ["small", "small32", "whole", "whole32", "halves", "wide", "big", "late"])
def test_numeric_keys_dense_or_hashed(ext, key, capacity):
    run_all(ext, numeric_frame(), [key])


@pytest.mark.parametrize("key", ["small", "small32", "whole", "whole32", "halves", "wide", "late", "rising"])
def test_sums_and_means_in_one_pass(ext, key, capacity):
    # Only sums and means: one pass per slice folds every column (values of each numeric type,
    # with nulls and NaN).
    df = numeric_frame()
    rng = np.random.default_rng(2)
    df["i32"] = pd.array(rng.integers(-9, 9, len(df)), dtype="int32")
    df["f32"] = df["a"].astype("float32").mask(rng.random(len(df)) < 0.1)
    df["c"] = df["a"].mask(rng.random(len(df)) < 0.1)
    df["rising"] = np.sort(df["small"].to_numpy())  # the range widens block by block
    run_all(ext, df, [key], funcs=["sum", "mean"], values=("a", "b", "i32", "f32", "c"))


@pytest.mark.parametrize("key", ["small", "whole32"])
def test_whole_float32_values_in_one_pass(ext, key, capacity):
    # float32 whole numbers with NaN (integers with missing values) add plainly in the joint
    # pass, beside float64 ones and int64; a late fraction sends the column back to the
    # compensated sums.
    df = numeric_frame()
    df["w32"] = df["whole"].astype("float32")
    df["late32"] = df["w32"].where(df.index < len(df) - 10, 0.25)
    run_all(ext, df, [key], funcs=["sum", "mean"], values=("w32", "late32", "whole", "b"))


@pytest.mark.parametrize("key", ["top", "top32", "infinite", "tiny"])
def test_float_keys_at_the_edges_of_whole_numbers(ext, key, capacity):
    # Whole floats just below 2^digits (dense), infinities and fractions under 1 (hashed).
    n = 3000
    rng = np.random.default_rng(6)
    small = rng.integers(0, 5, n).astype(float)
    df = pd.DataFrame({
        "top": 2.0**53 - 1 - small,
        "top32": (2.0**24 - 1 - small).astype("float32"),
        "infinite": np.where(small == 4, np.inf, np.where(small == 3, -np.inf, small)),
        "tiny": np.where(small == 4, 2.0**-30, small),
        "a": rng.standard_normal(n).round(2),
        "b": rng.integers(0, 50, n),
    })
    run_all(ext, df, [key])


@pytest.mark.parametrize("kind", ["int", "int edges", "float", "late fraction", "near whole", "huge"])
def test_sums_and_means_of_dense_keys_met_out_of_order(ext, kind, capacity):
    # Blocks of 2048 rows: the second meets a key beyond the range so far and then a new key
    # inside it (groups in order of first appearance), or (int edges) keys just past either end
    # of the range so far, one of them among the table's spare entries; integers past 2^52 and
    # infinities of both signs in one group take the careful way. Float keys: missing ones
    # among them, or a fraction in the last block, or a key a hair off a whole one inside the
    # range (which rounds to it when the range's least key is taken off), or whole keys far
    # from zero.
    n = 6000
    rng = np.random.default_rng(11)
    key = rng.choice([0, 10], n)
    key[2048], key[2049] = 20, 5
    key[2050:] = rng.choice([0, 5, 10, 20], n - 2050)
    if kind == "int edges":
        key[2048], key[2049], key[4500] = 11, 5, -1
        key[2050:4500] = rng.choice([0, 5, 10, 11], 4500 - 2050)
    if kind not in ("int", "int edges"):
        key = key.astype(float)
        key[rng.integers(0, n, 40)] = np.nan
    if kind == "late fraction":
        key[5000] = 2.5
    inf = rng.standard_normal(n).round(2)
    zeros = np.flatnonzero(key == 0)
    inf[zeros[3]], inf[zeros[-3]] = np.inf, -np.inf
    inf[np.flatnonzero(key == 10)[7]] = np.inf
    if kind == "near whole":
        key[key == 0] = -1.0
        key[4100] = 1e-300
        key[4200] = -0.0
    if kind == "huge":
        key = key + 2.0**52 - 30
    # Sums of finite values that pass the largest float: NaN once a value follows, as a
    # compensated step per value ends.
    huge = np.where(key == 10, 1.7e308, 1.0)
    df = pd.DataFrame({"k": key, "big": 2**60 + rng.integers(-9, 9, n), "a": rng.integers(-50, 50, n), "inf": inf,
                       "huge": huge, "c": rng.integers(-3, 3, n)})
    run_all(ext, df, ["k"], funcs=["sum", "mean"], values=("big", "a", "inf", "huge", "c"))


@pytest.mark.parametrize("key", ["k", "small"])
def test_sums_and_means_over_null_patterns(ext, key, capacity):
    # Nulls in every shape a word of 64 rows can hold: whole words, words cut by the 2048-row
    # block boundary, scattered rows, the first and last row of each word; missing keys at word
    # edges. Slices start at any row, so the words do not align with the rows at every capacity.
    n = 5000
    rows = np.arange(n)
    rng = np.random.default_rng(9)
    base = rng.standard_normal(n).round(2)
    whole_words = ((rows >= 64) & (rows < 192)) | ((rows >= 2040) & (rows < 2060)) | (rows >= 4900)
    df = pd.DataFrame({
        "k": np.where((rows % 64 == 63) | (rows % 128 == 0), np.nan, rng.integers(0, 20, n)),
        "small": rng.integers(-3, 30, n),
        "words": np.where(whole_words, np.nan, base),
        "scattered": np.where(rng.random(n) < 0.05, np.nan, base),
        "edges": np.where(rows % 64 < 1, np.nan, base),
        "ints": np.where(rows % 64 == 63, np.nan, rng.integers(1, 6, n)),
        "f32": np.where(rng.random(n) < 0.3, np.nan, base).astype("float32"),
        "all": np.full(n, np.nan),
    })
    # Infinities of both signs among nulls: a block whose plain sums turn NaN is folded again.
    df["infs"] = df["scattered"].mask(rng.random(n) < 0.01, np.inf * rng.choice([-1, 1], n))
    run_all(ext, df, [key], funcs=["sum", "mean"],
            values=("words", "scattered", "edges", "ints", "f32", "all", "infs"))


@pytest.mark.parametrize("under", ["nan", "a key", "no key in the range", "beyond the range"])
@pytest.mark.parametrize("dtype", ["Float64", "Int64"])
def test_sums_and_means_whatever_lies_under_the_nulls(ext, dtype, under, capacity):
    # Nullable columns keep a value under each missing entry, which no result may show: a key
    # under its mask may lie in the range of keys, even on one no row holds (-1 here), and the
    # values under the masks of value columns are huge, infinite, NaN or fractions.
    n = 6000
    rng = np.random.default_rng(31)
    key = rng.choice([-3, -2, 0, 4], n).astype(float)
    key_mask = rng.random(n) < 0.07
    key[key_mask] = {"nan": np.nan, "a key": 4, "no key in the range": -1, "beyond the range": 1e6}[under]
    if dtype == "Int64":
        keys = pd.arrays.IntegerArray(np.nan_to_num(key, nan=7).astype("int64"), key_mask)
    else:
        keys = pd.arrays.FloatingArray(key, key_mask)

    def masked(values, share, under_mask):
        mask = rng.random(n) < share
        values = values.astype(float)
        values[mask] = rng.choice(under_mask, mask.sum())
        return pd.arrays.FloatingArray(values, mask)

    garbage = [1e300, -np.inf, np.nan, 0.5, 2.0**40]
    df = pd.DataFrame({
        "k": keys,
        "whole": masked(rng.integers(-20, 20, n), 0.05, garbage),
        "fractions": masked(rng.standard_normal(n).round(3), 0.05, garbage),
        "plain": np.where(rng.random(n) < 0.05, np.nan, rng.standard_normal(n)),
    })
    run_all(ext, df, ["k"], funcs=["sum", "mean"], values=("whole", "fractions", "plain"))


@pytest.mark.parametrize("late", ["none", "fraction", "beyond 2^32", "int32 edges", "infinity", "many groups"])
def test_sums_and_means_of_whole_floats(ext, late, capacity):
    # Whole floats with missing values (integers as pandas holds them) add plainly within a
    # block; a later value that is no whole number within int32's range sends the column back to
    # the compensated steps from its block on, as do blocks of more groups than a quarter of their
    # rows.
    n = 9000
    rng = np.random.default_rng(14)
    key = rng.integers(0, 3000 if late == "many groups" else 12, n)
    whole = rng.integers(-50, 50, n).astype(float)
    whole[rng.random(n) < 0.05] = np.nan
    other = whole.copy()
    if late == "fraction":
        other[6500] = 0.1
    elif late == "beyond 2^32":
        # whole, but a plain sum would lose the ones (a group of their own: pandas' steps are
        # exact there)
        key[6500:6504] = key.max() + 1
        other[6500:6504] = [1e16, 1.0, 1.0, -1e16]
    elif late == "int32 edges":
        # the last whole numbers within int32 and the first beyond it, on either side
        key[6500:6504] = key.max() + 1
        other[6500:6504] = [2.0**31 - 1, -2.0**31, 2.0**31, -2.0**31 - 1]
    elif late == "infinity":
        other[key == key[6500]] = np.where(np.arange(n)[key == key[6500]] >= 6500, np.inf, 3.0)
    df = pd.DataFrame({"k": key, "whole": whole, "other": other, "zeros": np.where(whole > 0, 0.0, -0.0),
                       "other32": other.astype("float32")})
    run_all(ext, df, ["k"], funcs=["sum", "mean"], values=("whole", "other", "zeros"))
    run_all(ext, df, ["k"], funcs=["sum", "mean"], values=("other32",))


def test_means_of_integers_past_int64_sums(ext, capacity):
    # A group's integer sum passes int64: its mean is still the true one, nulls skipped.
    n = 5000
    rng = np.random.default_rng(4)
    df = pd.DataFrame({"k": rng.integers(0, 3, n),
                       "a": 2**62 + rng.integers(-5, 5, n),
                       "b": rng.integers(-9, 9, n).astype(float)})
    df.loc[rng.random(n) < 0.1, "b"] = np.nan
    run_all(ext, df, ["k"], funcs=["mean"])


@pytest.mark.parametrize("at", [0, 7, 61, 2047, 4095, 4998])
def test_means_of_one_integer_past_2_52(ext, at, capacity):
    # One integer past 2^52 beside its near negation in a group of two: pandas makes each a
    # float first (mean 0.0, where an exact sum gives 0.5). Wherever the pair lies in a run of
    # rows, its block must go the float way.
    n = 5000
    rng = np.random.default_rng(8)
    key = rng.integers(0, 3, n)
    a = rng.integers(-9, 9, n)
    key[at] = key[at + 1] = 3
    a[at], a[at + 1] = 2**62 + 1, -2**62
    run_all(ext, pd.DataFrame({"k": key, "a": a, "b": rng.integers(0, 5, n)}), ["k"], funcs=["mean"])


def test_many_short_string_keys(ext, capacity):
    # More distinct keys than a slice's table keeps in cache, with missing keys among them.
    n = 40000
    rng = np.random.default_rng(6)
    keys = np.array([f"id{v:010}" for v in rng.integers(0, 12000, n)], dtype=object)
    keys[rng.random(n) < 0.05] = None
    df = pd.DataFrame({"k": keys, "a": rng.standard_normal(n).round(2), "b": rng.integers(0, 50, n)})
    run_all(ext, df, ["k"], funcs=["sum", "mean", "count"])


@pytest.mark.parametrize("width", ["two words", "one word"])
def test_short_string_keys_ordered_by_bytes(ext, width, capacity):
    # Enough rows and groups for the sliced path whose slices merge in hash parts: keys that
    # order by their bytes only (a prefix, a NUL inside, the empty key, non-ASCII, 15 bytes);
    # with keys of at most 7 bytes, each is held in one word.
    n = 120000
    rng = np.random.default_rng(8)
    edges = ["", "a", "a\x00", "a\x00b", "ab", "b", "é", "ü", "Z", "\x00", "z" * 15, "z" * 14, "zz\x00", "z" * 7,
             "z" * 8, "zzzzzz\x00"]
    if width == "one word":
        edges = [e for e in edges if len(e.encode()) <= 7]
    values = np.array(edges + [f"k{v}" for v in range(3000)], dtype=object)
    keys = values[rng.integers(0, len(values), n)]
    keys[rng.random(n) < 0.05] = None
    df = pd.DataFrame({"k": keys, "a": rng.standard_normal(n).round(2), "b": rng.integers(0, 50, n)})
    run_all(ext, df, ["k"], funcs=["sum", "mean", "count"])


def test_numeric_key_all_missing_and_tiny(ext, capacity):
    df = numeric_frame(12)
    df["whole"] = np.nan
    run_all(ext, df, ["whole"])
    run_all(ext, df.iloc[:1], ["small"])


def string_frame(n=3000):
    rng = np.random.default_rng(9)

    def strings(values, missing):
        column = np.array(values, dtype=object)[rng.integers(0, len(values), n)]
        column[rng.random(n) < missing] = None
        return column

    return pd.DataFrame({
        "s1": strings([f"id{v:03}" for v in range(40)], 0.05),
        "s2": strings(["b", "a", "", "é", "z", "ab", "Z", "ü"], 0.1),   # empty, non-ASCII: code point order
        "s3": strings(["x", "y", "w"], 0.0),
        "long": strings(["a fairly long key of many bytes", "short", "another fairly long key"], 0.05),
        "a": rng.standard_normal(n).round(2),
        "b": rng.integers(0, 50, n),
    })


STRING_KEY_SETS = [["s1"], ["long"], ["s1", "s2"], ["s2", "s3"], ["s1", "s2", "s3"], ["s3", "long"], ["s1", "s2", "s3", "long"]]


@pytest.mark.parametrize("keys", STRING_KEY_SETS, ids=lambda k: "+".join(k))
def test_several_string_keys(ext, keys, capacity):
    run_all(ext, string_frame(), keys)


@pytest.mark.parametrize("algo", ["Zuna", "Arrow", "SplitAndZuna", "SplitAndArrow"])
def test_several_string_keys_on_every_algorithm(ext, algo):
    try:
        run_all(ext, string_frame(600), ["s2", "s1"], flags=f"-Bzuna,groupby.algo={algo}")
    finally:
        # The choice is process-wide.
        agg(ext, string_frame(10)[["s1", "a"]], ["s1"], ("sum",), flags="-Bzuna,groupby.algo=Auto")


def test_several_string_keys_all_missing_in_one(ext):
    # Dropping them all leaves an empty index, whose level types the export does not keep.
    df = string_frame(50)
    df["s3"] = None
    run_all(ext, df, ["s1", "s3"], dropnas=(False,))


@pytest.mark.parametrize("missing", ["none", "last rows"])
def test_several_string_keys_missing_nowhere_or_only_at_the_end(ext, missing, capacity):
    # The packed key carries a validity only when some slice met a missing key; a row count
    # that is no multiple of 8 ends the last slice inside a byte of it.
    df = string_frame(3003)
    df["s4"] = df["s3"].map({"x": "p", "y": "q", "w": "r"})
    if missing == "last rows":
        df.loc[len(df) - 3:, "s4"] = None
    run_all(ext, df, ["s3", "s4"])
    run_all(ext, df, ["s4", "s3"])


def test_several_string_keys_one_longer_than_a_word_at_the_end(ext, capacity):
    # A key of short values is coded a word per value until its last rows bring a longer one:
    # the last slice codes that key again, keeping the codes of the keys before it.
    df = string_frame(3003)
    df["s5"] = df["s3"]
    df.loc[len(df) - 4:, "s5"] = "a longer one"
    run_all(ext, df, ["s2", "s5"])
    run_all(ext, df, ["s5", "s2", "s3"])


def test_string_keys_with_more_values_than_a_slice_codes(ext, capacity):
    # 70000 distinct values: past the 16-bit slice-local codes at capacity 1.
    n = 70000
    df = pd.DataFrame({"s1": [f"k{i}" for i in range(n)], "s2": ["a", "b"] * (n // 2),
                       "a": np.arange(n, dtype=float), "b": np.arange(n)})
    data = df.sample(frac=1, random_state=3)
    for sort in [True, False]:
        check(agg(ext, data, ["s1", "s2"], (["sum"],), sort=sort), data.groupby(["s1", "s2"], sort=sort).agg(["sum"]))


def test_few_short_string_keys_over_many_rows(ext, capacity):
    # One string key of few values, nulls among them, over enough rows that the slices are cut
    # finer than one per thread.
    n = 20000
    rng = np.random.default_rng(12)
    key = rng.choice(["a", "bb", "", "id001", "é"], n).astype(object)
    key[rng.random(n) < 0.05] = None
    df = pd.DataFrame({"k": key, "a": rng.standard_normal(n).round(2), "b": rng.integers(0, 50, n)})
    run_all(ext, df, ["k"])


# ---- integer keys holding nulls ----
# Read from Parquet they stay Arrow integers beside a validity, where pandas reads them as
# float64: the groups and their float64 labels must be pandas' (keys that round to one float64
# are one group).

def file_agg(ext, path, keys, funcs, values, as_index=True, sort=True, dropna=True, op="agg"):
    p = Program(ext)
    table = p.op("read_parquet", p.string(str(path)), p.names(list(keys) + list(values)), chained=False)
    operands = [table, p.names(keys), functions(p, funcs), p.names([]), p.names([])]
    attrs = {"as_index": as_index, "dropna": dropna, "sort": sort} if op == "agg" else None
    return p.run(p.op(f"groupby_{op}", *operands, attrs=attrs))


def integer_keys_file(tmp_path, n=5000):
    rng = np.random.default_rng(21)
    small = rng.integers(-3, 40, n)

    def nulls(share):
        return rng.random(n) < share

    columns = {dtype: pa.array((np.abs(small) if dtype[0] == "u" else small).astype(dtype), mask=nulls(0.08))
               for dtype in ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64"]}
    exact = np.array([2**53, -2**53, 2**53 - 1, 0, -7])
    beyond = np.array([2**53, 2**53 + 1, 2**53 + 2, 2**62, 2**62 + 1, -2**53 - 1, -2**53 - 2, 3])
    ubeyond = np.array([2**63 + 1, 2**63 + 2, 2**64 - 1, 2**53 + 1, 2**53, 5], dtype="uint64")
    columns.update({
        "wide": pa.array(rng.integers(0, 4, n) * 10**12 + rng.integers(0, 3, n), mask=nulls(0.05)),  # hashed
        "exact": pa.array(rng.choice(exact, n), mask=nulls(0.05)),          # at 2^53: still exact
        "beyond": pa.array(rng.choice(beyond, n), mask=nulls(0.05)),        # neighbours share a float64
        "ubeyond": pa.array(rng.choice(ubeyond, n), mask=nulls(0.05)),
        "late": pa.array(small, mask=np.arange(n) >= n - 3),                # nulls in the last rows only
        "first": pa.array(small, mask=np.arange(n) == 0),                   # a null in the first row only
        "a": pa.array(rng.standard_normal(n).round(2), mask=nulls(0.1)),
        "b": pa.array(rng.integers(-50, 50, n)),
    })
    path = tmp_path / "keys.parquet"
    pq.write_table(pa.table(columns), path)
    return path


INTEGER_KEYS = ["int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64", "wide", "exact", "beyond",
                "ubeyond", "late", "first"]


@pytest.mark.parametrize("key", INTEGER_KEYS)
def test_integer_keys_with_nulls(ext, tmp_path, key, capacity):
    path = integer_keys_file(tmp_path)
    df = pd.read_parquet(path, columns=[key, "a", "b"])
    for sort in [True, False]:
        for dropna in [True, False]:
            for as_index in [True, False]:
                expected = df.groupby(key, sort=sort, dropna=dropna, as_index=as_index).agg(FUNCS)
                got = file_agg(ext, path, [key], (FUNCS,), ("a", "b"), as_index=as_index, sort=sort, dropna=dropna)
                try:
                    check(got, expected)
                except AssertionError as e:
                    raise AssertionError(f"{key} sort={sort} dropna={dropna} as_index={as_index}") from e
            got = file_agg(ext, path, [key], ("size",), (), sort=sort, dropna=dropna)
            check(got, df.groupby(key, sort=sort, dropna=dropna).size())


def test_sums_and_means_of_integers_with_nulls_in_one_pass(ext, tmp_path, capacity):
    # Integer value columns with nulls, read from Parquet, fold beside the key in one pass: a null
    # adds nothing and is not counted; a column with values past 2^52 takes them as floats.
    n = 7000
    rng = np.random.default_rng(23)
    key = rng.integers(0, 30, n)
    small = rng.integers(-20, 20, n)
    big = 2**62 + rng.integers(-9, 9, n)
    path = tmp_path / "values.parquet"
    pq.write_table(pa.table({
        "k": pa.array(key, mask=rng.random(n) < 0.05),
        "small": pa.array(small, mask=rng.random(n) < 0.1),
        "sparse": pa.array(small, mask=rng.random(n) < 0.9),
        "big": pa.array(np.where(np.arange(n) < 5000, small, big), mask=rng.random(n) < 0.1),
        "i32": pa.array(small.astype("int32"), mask=rng.random(n) < 0.1),
        "f": pa.array(rng.standard_normal(n), mask=rng.random(n) < 0.1),
    }), path)
    values = ("small", "sparse", "i32", "f")
    df = pd.read_parquet(path)
    for sort in [True, False]:
        for dropna in [True, False]:
            got = file_agg(ext, path, ["k"], (["sum", "mean"],), values, sort=sort, dropna=dropna)
            check(got, df.groupby("k", sort=sort, dropna=dropna)[list(values)].agg(["sum", "mean"]))
            got = file_agg(ext, path, ["k"], ("mean",), ("big", "small"), sort=sort, dropna=dropna)
            check(got, df.groupby("k", sort=sort, dropna=dropna)[["big", "small"]].agg("mean"))


@pytest.mark.parametrize("keys", [["int64", "int8"], ["beyond", "uint32"], ["int8", "uint16", "int16"]],
                         ids=lambda k: "+".join(k))
def test_several_integer_keys_with_nulls(ext, tmp_path, keys, capacity):
    # Two numeric keys are grouped as pairs; three narrow ones widen to int32 and are packed.
    path = integer_keys_file(tmp_path)
    df = pd.read_parquet(path, columns=keys + ["a", "b"])
    for sort in [True, False]:
        for dropna in [True, False]:
            got = file_agg(ext, path, keys, (["sum", "mean", "count"],), ("a", "b"), sort=sort, dropna=dropna)
            check(got, df.groupby(keys, sort=sort, dropna=dropna).agg(["sum", "mean", "count"]))


@pytest.mark.parametrize("key", ["int64", "uint8", "beyond"])
@pytest.mark.parametrize("name", ["mean", "count", "min"])
def test_transform_over_integer_keys_with_nulls(ext, tmp_path, key, name, capacity):
    path = integer_keys_file(tmp_path)
    df = pd.read_parquet(path, columns=[key, "a", "b"])
    check(file_agg(ext, path, [key], (name,), ("a", "b"), op="transform"), df.groupby(key).transform(name))


@pytest.mark.parametrize("key", ["ids", "long", "mixed", "nulls"])
@pytest.mark.parametrize("algo", ["SplitAndZuna", "Auto"])
def test_many_string_keys_cut_into_ranges(ext, key, algo, capacity):
    # The split path cuts string keys into ranges by their first 16 bytes: keys that share
    # them ("id" and ten digits, a long common prefix) or are prefixes of one another; keys
    # with nulls, which only the split in runs cuts, are grouped whole at this size.
    n = 6000
    rng = np.random.default_rng(8)
    numbers = rng.integers(0, 4000, n)
    df = pd.DataFrame({
        "ids": [f"id{v:010d}" for v in numbers],
        "long": [f"a-shared-prefix-{v}" for v in numbers],
        "mixed": [("id" + "0" * (v % 12))[: 2 + v % 15] + ("" if v % 3 else str(v)) for v in numbers],
        "nulls": [None if v % 19 == 4 else f"id{v:010d}" for v in numbers],
        "a": rng.standard_normal(n).round(2),
        "b": rng.integers(0, 50, n),
    })
    try:
        run_all(ext, df, [key], flags=f"-Bzuna,groupby.algo={algo}")
    finally:
        # The choice is process-wide.
        agg(ext, df[[key, "a"]].head(10), [key], ("sum",), flags="-Bzuna,groupby.algo=Auto")


@functools.cache
def many_string_keys_frame(keys=70000, repeats=6):
    """Every one of `keys` short string keys once in each of `repeats` runs of rows, so that
    every slice holds most groups; each group's floats cancel (1e16 against -1e16) or overflow
    and then meet only NaN, its integers wrap."""
    n = keys * repeats
    run = np.arange(n) // keys
    ints = np.where(run % 2 == 0, 2**62, 2**62 + 7).astype("int64")
    ints[::97] = -5
    return pd.DataFrame({
        "k": pd.Series([f"key{r:06d}" for r in np.arange(n) % keys], dtype=object),
        "v": np.array([1e16, 1.0, 1.0, -1e16, 0.5, 3.0])[run % 6],
        "o": np.where(run < 2, 1.7e308, np.nan),
        "i": ints,
    })


@pytest.mark.parametrize("funcs", [{"v": ["mean"], "i": ["sum"]}, {"o": ["mean"], "v": ["count"]},
                                   {"v": ["sum", "mean"], "i": ["mean"]}, {"o": ["sum", "mean"], "v": ["sum"]}],
                         ids=["mean-sum", "mean-count", "floats", "overflow"])
@pytest.mark.parametrize("sort", [True, False])
def test_sums_means_and_counts_of_many_string_keys(ext, funcs, sort, capacity):
    # Slices that together hold many groups merge their states in runs of slices, the runs'
    # states after them: every group must still add its slices in row order.
    df = many_string_keys_frame().copy()
    want = df.groupby("k", sort=sort).agg(funcs)
    got = agg(ext, df, ["k"], tuple(funcs.values()), columns=list(funcs), sort=sort, flags="-Bzuna,groupby.algo=Zuna")
    pd.testing.assert_frame_equal(got, want, check_exact=True)


@functools.cache
def string_key_sums_frame(width, n=20000, distinct=3000):
    """String keys of one width class with missing keys, beside the value columns that sums and
    means fold in one pass with the keys: floats with NaN, a group whose floats are all NaN,
    one of negative zeros only, int32 and int64 values."""
    rng = np.random.default_rng(12)
    make = {"word": lambda v: f"k{v}", "two words": lambda v: f"id{v:010d}", "long": lambda v: f"a-long-shared-{v:06d}"}
    names = np.array([make[width](v) for v in range(distinct)], dtype=object)
    codes = rng.integers(0, len(names), n)
    keys = names[codes]
    keys[rng.random(n) < 0.05] = None
    # Quarters: every order of adding them gives one sum, so the answer is pandas' exactly.
    f = rng.integers(-400, 400, n) / 4
    f[rng.random(n) < 0.1] = np.nan
    f[codes == 3] = np.nan
    f[codes == 4] = -0.0
    return pd.DataFrame({
        "k": keys,
        "f": f,
        "i": rng.integers(-2**40, 2**40, n),
        "j": rng.integers(-1000, 1000, n).astype("int32"),
    })


@pytest.mark.parametrize("width,n,distinct", [("word", 20000, 3000), ("two words", 20000, 3000), ("long", 20000, 3000),
                                              # more groups in every slice's first rows than its cache holds
                                              ("two words", 200000, 100000)])
@pytest.mark.parametrize("algo", ["Zuna", "Auto"])
def test_sums_and_means_of_string_keys_in_one_pass(ext, width, n, distinct, algo, capacity):
    # Auto splits many groups by key range, a key with nulls in one run of rows.
    df = string_key_sums_frame(width, n, distinct)
    funcs = {"f": ["sum", "mean"], "i": ["sum"], "j": ["sum"]}
    try:
        for sort in [True, False]:
            for dropna in [True, False]:
                want = df.groupby("k", sort=sort, dropna=dropna).agg(funcs)
                got = agg(ext, df, ["k"], tuple(funcs.values()), columns=list(funcs), sort=sort, dropna=dropna,
                          flags=f"-Bzuna,groupby.algo={algo}")
                try:
                    pd.testing.assert_frame_equal(got, want, check_exact=True)
                except AssertionError as e:
                    raise AssertionError(f"sort={sort} dropna={dropna}") from e
    finally:
        # The choice is process-wide.
        agg(ext, df[["k", "f"]].head(10), ["k"], ("sum",), flags="-Bzuna,groupby.algo=Auto")


@pytest.mark.filterwarnings("ignore:overflow encountered")
@pytest.mark.parametrize("shape", ["overflow_cancelled_in_a_later_slice", "later_overflow_kept_finite_by_earlier_rows"])
def test_string_key_sums_near_overflow_in_one_pass(ext, shape, capacity):
    # Many groups beside the one that comes near overflow, so that every slice folds its keys
    # and values in one pass; the sums must still end as pandas' row order ends them.
    big = 1.7e308
    n = 60000
    v = np.arange(n) % 7 + 0.25
    at = {"overflow_cancelled_in_a_later_slice": [big, big, -big],
          "later_overflow_kept_finite_by_earlier_rows": [-big, big, big]}[shape]
    v[[0, 30000, 30001]] = at
    keys = np.array([f"id{r % 2000:05d}" for r in range(n)], dtype=object)
    keys[[0, 30000, 30001]] = "huge"
    df = pd.DataFrame({"k": keys, "v": v})
    for algo in ["Zuna", "Auto"]:
        got = agg(ext, df, ["k"], (["sum", "mean"],), flags=f"-Bzuna,groupby.algo={algo}")
        pd.testing.assert_frame_equal(got, df.groupby("k").agg(["sum", "mean"]), check_exact=True)


@pytest.mark.parametrize("n", [1, 1023, 2047, 2048, 2049, 5000])
def test_sums_and_means_around_the_one_slice_threshold(ext, n, capacity):
    # Few rows go through one slice on the caller, more are cut into slices of at least 1024
    # rows: either way the answer is pandas' own, with compensated float sums (1e16, 1, 1, -1e16
    # repeated), integer means made of floats (2^62 + 1 beside -2^62) and missing floats.
    rng = np.random.default_rng(n)
    key = np.arange(n) // 4 % 5  # each group meets the pattern whole, as pandas' steps keep it exact
    a = np.tile([1e16, 1.0, 1.0, -1e16], n // 4 + 1)[:n]
    b = rng.integers(-9, 9, n)
    at = n // 8 * 4 + 1  # a group of its own: two rows of 1.0 in `a`
    if at + 1 < n:
        key[at:at + 2] = 7
        b[at:at + 2] = [2**62 + 1, -2**62]
    c = rng.standard_normal(n)
    c[rng.random(n) < 0.1] = np.nan
    df = pd.DataFrame({"k": key, "a": a, "b": b, "c": c})
    run_all(ext, df, ["k"], funcs=["sum", "mean"], values=("a", "b", "c"))
