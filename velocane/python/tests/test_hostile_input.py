"""Hostile input through `execute`: corrupt files, extreme arguments and odd data end in pandas'
answer or a pandas-worded exception, never in a crash, a hang or memory filled. What could crash
or hang runs in a child process with a time limit."""
import json
import os
import random
import textwrap

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from conftest import run_child
from programs import Program, null_scalar
from test_groupby import agg
from test_reductions import quantile
from test_rolling import rolling

TESTS = os.path.dirname(os.path.abspath(__file__))

# Run at the top of every child: the module, the test helpers, and an address-space cap, so
# that a kernel that fills memory again fails in the child instead of starving the machine. The
# cap leaves 16 GB above what the interpreter and its libraries map, plus room for each pool
# thread's stack and allocator arenas, whose number follows the machine's CPUs.
PRELUDE = f"""
import json, os, resource, sys
sys.path.insert(0, {TESTS!r})
import numpy as np, pandas as pd
import velocane_ext as ext

with open("/proc/self/status") as status:
    mapped = next(int(line.split()[1]) << 10 for line in status if line.startswith("VmSize:"))
cap = mapped + (16 << 30) + (os.cpu_count() + 8) * (256 << 20)
resource.setrlimit(resource.RLIMIT_AS, (cap, cap))

def outcome(fn):
    try:
        fn()
        return "ok"
    except BaseException as e:
        return f"{{type(e).__name__}}: {{e}}"
"""


def in_child(body, timeout=120):
    """The JSON that `body` prints in a fresh interpreter; the child must exit normally in time."""
    done = run_child(PRELUDE + textwrap.dedent(body), timeout=timeout)
    assert done.returncode == 0, f"child died ({done.returncode}): {done.stderr[-2000:]}"
    return json.loads(done.stdout.strip().splitlines()[-1])


# ---- Corrupt files ----------------------------------------------------------------------

DATA = pd.DataFrame({"i": np.arange(2000), "f": np.linspace(0, 1, 2000),
                     "s": [f"str{i}" * (i % 5) for i in range(2000)]})

WRITERS = {
    "parquet": lambda path: DATA.to_parquet(path, compression=None),
    "feather": lambda path: DATA.to_feather(path, compression="uncompressed"),
    "json": lambda path: DATA.to_json(path, orient="records", lines=True),
    "csv": lambda path: DATA.to_csv(path, index=False),
}

# The damaged files that pandas refuses on every read (a flipped bit may fall in plain values,
# and pandas' own Parquet and Feather readers may crash on those, so they are not asked).
REFUSED = {
    "parquet": ["zero-byte", "garbage", "truncated"],
    "feather": ["zero-byte", "garbage", "truncated"],
    "json": ["garbage", "truncated"],
    "csv": ["zero-byte"],
}


def flipped(data, seed):
    """`data` with 16 bits flipped in its middle half."""
    out, rng = bytearray(data), random.Random(seed)
    for _ in range(16):
        position = len(out) // 2 + rng.randrange(-len(out) // 4, len(out) // 4)
        out[position] ^= 1 << rng.randrange(8)
    return bytes(out)


def corrupt_files(tmp_path, fmt):
    good = tmp_path / f"good.{fmt}"
    WRITERS[fmt](good)
    data = good.read_bytes()
    files = {"zero-byte": b"", "garbage": bytes(random.Random(1).randrange(256) for _ in range(3000)),
             "truncated": data[: len(data) // 2]}
    files.update({f"flipped {seed}": flipped(data, seed) for seed in range(4)})
    paths = {}
    for name, content in files.items():
        paths[name] = tmp_path / f"{name.replace(' ', '_')}.{fmt}"
        paths[name].write_bytes(content)
    return paths


READ_IN_CHILD = """
from test_files import read_ir, FRAME_TYPES
from test_read_json import READ as JSON_READ
from test_roundtrip import READ_CSV, csv_options
context = ext.VelocaneContext()

def run(ir, input_types=(), input_values=(), output_types=()):
    inv = ext.FunctionInvocation()
    inv.ir, inv.input_types, inv.input_values, inv.output_types = ir, list(input_types), list(input_values), list(output_types)
    return ext.execute(context, ext.VelocaneCompileOptions(), inv, None)

def read(fmt, path):
    if fmt == "csv":
        return run(READ_CSV.replace("PATH", path), ["!velocane.read_csv_options"], [csv_options(ext, {})],
                   ["!velocane.table"])
    ir = JSON_READ.replace("PATH", path) if fmt == "json" else read_ir("read_" + fmt, path)
    return run(ir, output_types=FRAME_TYPES)

print(json.dumps({name: outcome(lambda: read(FMT, path)) for name, path in PATHS.items()}))
"""


@pytest.mark.parametrize("fmt", ["parquet", "feather", "json", "csv"])
def test_damaged_files_are_refused_never_crash(tmp_path, fmt):
    paths = corrupt_files(tmp_path, fmt)
    got = in_child(READ_IN_CHILD.replace("FMT", repr(fmt)).replace(
        "PATHS", repr({name: str(path) for name, path in paths.items()})))
    for name in REFUSED[fmt]:
        assert got[name] != "ok", f"{fmt} {name}: read where pandas refuses"
    # Refusals carry the reader's error, never a C++ or Arrow type name.
    assert not any("arrow::" in text or "zuna" in text for text in got.values()), got


def test_corrupt_string_offsets_are_named(tmp_path):
    # Flipped bits in an uncompressed Feather file land in the string offsets: the reader
    # names the file instead of reading out of bounds.
    paths = corrupt_files(tmp_path, "feather")
    got = in_child(READ_IN_CHILD.replace("FMT", "'feather'").replace(
        "PATHS", repr({"flipped": str(paths["flipped 0"])})))
    assert got["flipped"].startswith(f"OSError: read_feather: corrupt file {paths['flipped 0']}: ")


def test_an_empty_json_file_is_an_empty_frame(run, tmp_path):
    from test_read_json import read_json
    for text in ["", "\n \n"]:
        path = tmp_path / "empty.json"
        path.write_text(text)
        got = read_json(run, path)
        want = pd.read_json(path, lines=True)
        assert got.shape == want.shape == (0, 0)


# ---- Deep JSON ----------------------------------------------------------------------------

@pytest.mark.parametrize("levels, refused", [(10_000, True), (1024, True), (1023, False)])
def test_json_nested_beyond_pandas_depth_limit(tmp_path, levels, refused):
    # Levels count the line's object and the arrays inside it; a bracket inside a string is text.
    path = tmp_path / "deep.json"
    inner = "[" * (levels - 1) + "]" * (levels - 1)
    path.write_text(f'{{"s": "[[[{{", "a": {inner}}}\n')
    got = in_child(READ_IN_CHILD.replace("FMT", "'json'").replace("PATHS", repr({"deep": str(path)})))
    if refused:
        with pytest.raises(ValueError, match="^Reached object decoding depth limit$"):
            pd.read_json(path, lines=True)
        assert got["deep"] == "ValueError: Reached object decoding depth limit"
    else:
        assert "depth limit" not in got["deep"]


# ---- Outputs sized from data ------------------------------------------------------------

def test_outputs_too_large_for_the_machine_raise_memory_error_at_once():
    got = in_child("""
    from programs import Program, null_scalar
    from test_get_dummies import get_dummies
    from test_merge import merge
    from test_string_accessor import run as str_run

    def repeat(counts):
        p = Program(ext)
        counts = p._tuple("scalar", [p.scalar(c) for c in counts], "!velocane.scalar")
        return p.run(p.op("repeat", p.frame(pd.Series([1.5, 2.5], name="s")), counts))

    def repeat_vector():
        p = Program(ext)
        s = pd.Series([1.5, 2.5], name="s")
        return p.run(p.op("repeat.vector", p.frame(s), p.frame(pd.Series([2**40, 2**40]))))

    # Every output is far beyond any machine's memory and swap, which the check compares with.
    n = 200_000
    keys = pd.DataFrame({"k": np.zeros(n, dtype="int64"), "a": np.arange(n)})
    keys2 = keys.assign(j="x")
    distinct = pd.DataFrame({"s": [f"v{i}" for i in range(2 * n)]})
    texts = pd.Series(["ab"] * 100, name="s")
    cases = {
        "repeat": lambda: repeat([2**40]),
        "repeat by counts": repeat_vector,
        "merge": lambda: merge(ext, keys, keys.rename(columns={"a": "b"}), on=["k"]),
        "outer merge on two keys": lambda: merge(ext, keys2, keys2.rename(columns={"a": "b"}), how="outer",
                                                 on=["k", "j"]),
        "merge on Arrow's engine": lambda: merge(ext, keys, keys.rename(columns={"a": "b"}), how="left",
                                                 on=["k"], flags="-Bzuna,join.algo=arrow"),
        "get_dummies": lambda: get_dummies(ext, distinct, dtype="float64"),
        "str_pad": lambda: str_run(ext, texts, lambda p, t: p.op("str_pad", t, p.i64(2**40), p.string("left"),
                                                                  p.string("*"))),
    }
    print(json.dumps({name: outcome(fn) for name, fn in cases.items()}))
    """, timeout=180)
    for name, text in got.items():
        assert text.startswith("MemoryError: Unable to allocate "), f"{name}: {text}"
    assert got["repeat"] == ("MemoryError: Unable to allocate 16.0 TiB for an array with shape "
                             "(2199023255552,) and data type float64")
    assert "shape (40000000000, 3) and data type int64" in got["merge"]
    assert "shape (400000, 400000) and data type float64" in got["get_dummies"]


def test_outputs_that_fit_are_not_refused():
    # A many-to-many merge just short of large, and get_dummies of text with many values
    # (which once read the sorted value order after it was freed).
    got = in_child("""
    import pandas.testing as pdt
    from test_get_dummies import get_dummies
    from test_merge import merge, expected_merge
    keys = pd.DataFrame({"k": np.zeros(2000, dtype="int64"), "a": np.arange(2000)})
    right = keys.rename(columns={"a": "b"})
    text = pd.DataFrame({"s": [f"v{i % 300}" for i in range(900)]})
    cases = {
        "merge": lambda: pdt.assert_frame_equal(merge(ext, keys, right, on=["k"]),
                                                expected_merge(keys, right, on=["k"])),
        "get_dummies": lambda: pdt.assert_frame_equal(get_dummies(ext, text), pd.get_dummies(text)),
    }
    print(json.dumps({name: outcome(fn) for name, fn in cases.items()}))
    """)
    assert got == {"merge": "ok", "get_dummies": "ok"}


# ---- Zero-width patterns, huge counts and decimals --------------------------------------

REPLACE_CASES = [
    # (pattern, n, regex)
    ("", -1, False), ("", 1, False), ("", 2, False), ("", 0, False),
    ("", 2**63 - 1, False), ("", -2**63, False),
    ("", 2**63 - 1, True), ("", -2**63, True), ("", 2, True),
    ("^", 2**63 - 1, True), ("^", -2**63, True), ("^", 3, True),
    ("x*", -1, True), ("x*", 2, True), (r"\b", -1, True), ("a|", -1, True),
    ("a", -2**63, False), ("a", 2**63 - 1, True), ("a", 2**63 - 1, False),
]
SPLIT_CASES = [
    # (pattern, n, regex, reverse)
    ("", -1, True, False), ("", 1, True, False), (r"\b", -1, True, False), ("x*", -1, True, False),
    (r"\b", 1, True, False), ("a", 2**63 - 1, False, False), ("a", 2**63 - 1, False, True),
    ("a", 10**12, False, True), ("a", -2**63, False, True), ("a+", -2**63, True, False),
    ("a+", 2**63 - 1, True, False),
]
TEXTS = ["", "ab", "xaby", "a b a", None]


def test_zero_width_patterns_and_extreme_counts_answer_as_pandas():
    got = in_child(f"""
    from test_string_accessor import run
    s = pd.Series({TEXTS!r}, name="s")
    out = {{}}
    for i, (pattern, n, regex) in enumerate({REPLACE_CASES!r}):
        r = run(ext, s, lambda p, t: p.op("str_replace", t, p.string(pattern), p.string("X"), p.i64(n),
                                          attrs={{"regex": regex}}))
        out[f"replace {{i}}"] = [None if v is None or v != v else v for v in r.iloc[:, 0]]
    for i, (pattern, n, regex, reverse) in enumerate({SPLIT_CASES!r}):
        r = run(ext, s, lambda p, t: p.op("str_split", t, p.string(pattern), p.i64(n),
                                          attrs={{"expand": False, "regex": regex, "reverse": reverse}}))
        out[f"split {{i}}"] = [list(v) if isinstance(v, (list, np.ndarray)) else None for v in r.iloc[:, 0]]
    print(json.dumps(out))
    """)
    s = pd.Series(TEXTS, name="s")
    for i, (pattern, n, regex) in enumerate(REPLACE_CASES):
        want = s.str.replace(pattern, "X", n=n, regex=regex).tolist()
        assert got[f"replace {i}"] == [v if isinstance(v, str) else None for v in want], (pattern, n, regex)
    for i, (pattern, n, regex, reverse) in enumerate(SPLIT_CASES):
        want = (s.str.rsplit(pattern, n=n) if reverse else s.str.split(pattern, n=n, regex=regex)).tolist()
        assert got[f"split {i}"] == [v if isinstance(v, list) else None for v in want], (pattern, n, regex)


def test_zero_width_regex_replacement_keeps_group_references(ext):
    from test_string_accessor import run
    s = pd.Series(["ab", None], name="s")
    got = run(ext, s, lambda p, t: p.op("str_replace", t, p.string("(a)?"), p.string("<\\1>"), p.i64(-1),
                                        attrs={"regex": True}))
    assert got.iloc[:, 0].tolist()[0] == s.str.replace("(a)?", "<\\1>", regex=True)[0]


def test_round_with_decimals_beyond_a_c_int_is_refused_as_numpy():
    got = in_child("""
    from binops_helpers import unary
    def rounded(n, dtype):
        df = pd.DataFrame({"a": np.array([1.5, 2.25, 100], dtype=dtype)})
        prelude = f'    %n = "lumo.constant.i64"() {{value = {n} : i64}} : () -> i64\\n'
        return unary(ext, ext.VelocaneContext(), df, "round", operands=", %n", operand_types=", i64",
                     prelude=prelude)
    print(json.dumps({f"{n} {dtype}": outcome(lambda: rounded(n, dtype))
                      for n in [2**63 - 1, 2**31, -2**63, -2**31 - 1] for dtype in ["float64", "int8"]}))
    """)
    for key, text in got.items():
        n = int(key.split()[0])
        with pytest.raises(OverflowError) as raised:
            pd.Series([1.5]).round(n)
        assert text == f"OverflowError: round: {raised.value}", key


def test_integer_rounding_past_the_type_wraps_as_numpy(ext):
    # numpy rounds integers in doubles and casts back without a check: 127 to tens is -126.
    from binops_helpers import unary
    df = pd.DataFrame({"a": np.array([127, 10, -128], dtype="int8")})
    prelude = '    %n = "lumo.constant.i64"() {value = -1 : i64} : () -> i64\n'
    got = unary(ext, ext.VelocaneContext(), df, "round", operands=", %n", operand_types=", i64", prelude=prelude)
    pdt.assert_frame_equal(got, df.round(-1))


# ---- Rolling skew and kurtosis ------------------------------------------------------------

SKEW_FRAME = pd.DataFrame({
    "f": [3., 1, 4, 1, 5, 9, 2, 6, np.nan, 5, 3, 5, 5, 5, 5, 8, 9, 7, 9],
    "i": [3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 5, 5, 5, 5, 8, 9, 7, 9],
})


@pytest.mark.parametrize("name", ["skew", "kurt"])
@pytest.mark.parametrize("window, min_periods", [(3, None), (4, None), (5, 1), (2, 1), (19, 0)])
def test_rolling_skew_and_kurt_match_pandas_every_time(ext, name, window, min_periods):
    # Windows with too few values are NaN; equal values give 0 (skew) and -3 (kurt), as pandas.
    expected = getattr(SKEW_FRAME.rolling(window, min_periods=min_periods), name)()
    for _ in range(5):
        pdt.assert_frame_equal(rolling(ext, SKEW_FRAME, window, min_periods, name), expected, rtol=1e-9)


# ---- Refusals in pandas' words ------------------------------------------------------------

def test_refusals_name_the_operation(ext):
    df = pd.DataFrame({"k": [1, 1, 2], "a": [1.0, 2.0, 3.0]})
    with pytest.raises(ext.NotImplementedError, match="^group-by aggregation of 'cumsum' is not supported$"):
        agg(ext, df, ["k"], ("cumsum",))
    with pytest.raises(TypeError, match=r"^unsupported operand type\(s\) for \+: 'int' and 'NoneType'$"):
        p = Program(ext)
        p.run(p.op("add.table.scalar", p.frame(pd.DataFrame({"a": [1, 2]})), null_scalar(p)))


def test_quantile_of_no_probability_is_empty_as_pandas(ext):
    df = pd.DataFrame({"a": [1.0, 2.0, 4.0], "b": [3, 4, 5]})
    got = quantile(ext, df, [])
    want = df.quantile([])
    assert got.shape == want.shape and list(got.columns) == list(want.columns)
    assert (got.dtypes == want.dtypes).all()
