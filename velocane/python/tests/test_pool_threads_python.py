"""Work that needs Python (pandas' casts of objects, Decimals, zoneinfo's times, Python's int()
and float() of texts beyond ASCII) stays on the thread that holds the interpreter's lock, also
where a wide frame spreads its columns over the pool. Each case runs in a child process, for
pool capacities 1, 2, 4 and 8: on a pool thread such work crashed the process or failed.
"""
import json
import os

import pytest

from conftest import run_child

TESTS = os.path.dirname(os.path.abspath(__file__))

CHILD = """
import decimal, json, sys, zoneinfo
sys.path.insert(0, {tests!r})
import pandas as pd, pyarrow as pa
import velocane_ext as ext
from programs import Program

D = decimal.Decimal
BERLIN = zoneinfo.ZoneInfo("Europe/Berlin")
COLUMNS = {{
    "numbers held as objects": pd.Series([1, None, 2], dtype=object),
    "Decimals": pd.Series([D("1.5"), D("2.25"), None]),
    "mixed values": pd.Series([1, "a", 2.5], dtype=object),
    "bytes": pd.Series([b"a", b"bc", None], dtype=object),
    "zoneinfo times": pd.Series(pd.to_datetime(["2020-03-29 01:30", "2040-07-01 12:00", None])
                                .tz_localize("UTC").tz_convert(BERLIN)),
    "texts": pd.Series(["2020-01-01", "2020-01-02 10:00", None]),
    "duration texts": pd.Series(["1 day", "3", None]),
    "digits beyond ASCII": pd.Series(["\\uff11\\uff12", "3", "\\u0664"]),
    "string digits beyond ASCII": pd.Series(["\\uff11\\uff12", "3", "\\u0664"], dtype="string"),
    "categories of digits beyond ASCII": pd.Series(["\\uff11\\uff12", "3", "\\u0664"], dtype="category"),
}}
# Plain columns of the same cast, which need no Python.
PLAIN = {{"float64": pd.Series([1.5, 2.0, None]), "str": pd.Series([1.5, 2.0, None]), "int64": pd.Series([1, 2, 3]),
          "datetime64[ns]": pd.Series([1, 2, 3]), "timedelta64[ns]": pd.Series([1, 2, 3])}}
column, dtype, plain = COLUMNS[{column!r}], {dtype!r}, {plain!r}

def cast(df):
    p = Program(ext)
    return p.run(p.op("cast", p.frame(df), p.names([]), p.strings([dtype])))

answers = {{}}
for capacity in [1, 2, 4, 8]:
    pa.set_cpu_count(capacity)
    # Eight columns or more per pool thread: one pool task per column where no column needs Python.
    width = 8 * capacity + 8
    df = pd.DataFrame({{f"c{{i}}": column if i % 2 or not plain else PLAIN[dtype]
                       for i in range(width)}})
    try:
        pd.testing.assert_frame_equal(cast(df), df.astype(dtype))
        answers[capacity] = "same"
    except Exception as error:
        answers[capacity] = f"{{type(error).__name__}}: {{error}}"[:300]
print(json.dumps(answers))
"""

CASES = [
    ("numbers held as objects", "float64"),
    ("numbers held as objects", "str"),
    ("Decimals", "float64"),
    ("mixed values", "str"),
    ("bytes", "str"),
    ("zoneinfo times", "str"),
    ("texts", "datetime64[ns]"),
    ("duration texts", "timedelta64[ns]"),
    ("digits beyond ASCII", "float64"),
    ("digits beyond ASCII", "int64"),
    ("string digits beyond ASCII", "float64"),
    ("categories of digits beyond ASCII", "float64"),
]


@pytest.mark.parametrize("plain", [False, True], ids=["alone", "beside floats"])
@pytest.mark.parametrize("column,dtype", CASES, ids=[f"{c} as {d}" for c, d in CASES])
def test_cast_of_a_wide_frame_that_needs_python(column, dtype, plain):
    out = run_child(CHILD.format(tests=TESTS, column=column, dtype=dtype, plain=plain), timeout=300)
    assert out.returncode == 0, f"child ended with {out.returncode}: {out.stderr[-1000:]}"
    answers = json.loads(out.stdout.strip().splitlines()[-1])
    assert answers == {str(c): "same" for c in [1, 2, 4, 8]}
