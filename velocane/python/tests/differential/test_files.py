"""Readers, writers, import and export against pandas: a column of each family through
Parquet, Feather, JSON and CSV (every quoting mode), and the round trip through `execute`."""
import csv
import io
import os
import tempfile
import uuid

import pandas as pd
import pyarrow as pa
import pyarrow.feather as feather
import pytest

from differential import matrix
from differential.matrix import DATES, FILES, REDUCTIONS, ROWS, STRINGS, Case

FAMILY = FILES
TIME_FAMILY = FILES
FOLDER = tempfile.mkdtemp(prefix="matrix-files-")


def path(suffix):
    return os.path.join(FOLDER, f"{uuid.uuid4().hex}.{suffix}")


def read_program(reader, file):
    def program(p, t):
        s = p.string(file)
        r = p._fresh("!velocane.table", "r")
        operands = [s] if reader == "read_json" else [s, p.names([])]
        types = ", ".join(p.types[o] for o in operands)
        p.lines.append(f'{r} = "velocane.{reader}"({", ".join(operands)}) : ({types}) -> !velocane.table')
        return r
    return program


class Written:
    """A file pandas wrote from the column, and the frame pandas reads back."""

    def __init__(self, series, write, read, suffix):
        self.file = path(suffix)
        write(series.to_frame(), self.file)
        self.read = read


def reader(name, write, read, suffix, on="all"):
    return Case(f"{name} of pandas' file", lambda w: w.read(w.file), lambda p, t, w: read_program(name, w.file)(p, t),
                on, make=lambda s: Written(s, write, read, suffix))


def write_parquet(series):
    file = path("parquet")
    return series.to_frame(), file


def parquet_round_trip():
    def program(p, t, pair):
        frame, file = pair
        options = p._input("!velocane.write_parquet_options", p.ext.WriteParquetOptions())
        table = p.frame(frame)
        c = p._fresh("!vevo.chain", "c")
        p.lines.append(f'{c} = "velocane.write_parquet"({table}, {p.string(file)}, {options}, {p.chain}) : '
                       "(!velocane.table, !vevo.string, !velocane.write_parquet_options, !vevo.chain) -> !vevo.chain")
        p.chain = c
        return read_program("read_parquet", file)(p, t)

    def pandas(pair):
        frame, file = pair
        frame.to_parquet(file + ".pandas")
        return pd.read_parquet(file + ".pandas")
    return Case("write_parquet then read_parquet", pandas, program, make=write_parquet)


def to_csv(quoting):
    def program(p, t):
        r = p._fresh("!vevo.string", "r")
        c = p._fresh("!vevo.chain", "c")
        p.lines.append(f'{r}, {c} = "velocane.to_csv"({t}, {p.string(",")}, {p.string("")}, {p.chain}) '
                       f"<{{header = true, index = true, quoting_style = {quoting} : i32}}> : "
                       "(!velocane.table, !vevo.string, !vevo.string, !vevo.chain) -> (!vevo.string, !vevo.chain)")
        p.chain = c
        return r
    return Case(f"to_csv(quoting={quoting})", lambda df: df.to_csv(quoting=quoting), program,
                kind="!vevo.string", make=lambda s: s.to_frame())


def bad_path(reader, read, where):
    return matrix.fixed(f"{reader} of {where}", where, lambda w: read(target(w)),
                        lambda p, t, w: read_program(reader, target(w))(p, t))


def target(where):
    return {"a missing file": os.path.join(FOLDER, "missing"), "a folder": FOLDER}[where]


CASES = [
    *(bad_path(reader, read, where) for reader, read in [("read_parquet", pd.read_parquet),
                                                          ("read_feather", pd.read_feather),
                                                          ("read_json", lambda f: pd.read_json(f, lines=True))]
      for where in ["a missing file", "a folder"]),
    Case("import and export", lambda df: df, lambda p, t: t, make=lambda s: s.to_frame(), variants=matrix.EDGES),
    reader("read_parquet", lambda df, f: df.to_parquet(f), pd.read_parquet, "parquet"),
    reader("read_feather", lambda df, f: df.reset_index().to_feather(f), pd.read_feather, "feather"),
    reader("read_json", lambda df, f: df.to_json(f, orient="records", lines=True),
           lambda f: pd.read_json(f, lines=True), "json"),
    parquet_round_trip(),
    *(to_csv(quoting) for quoting in range(6)),
]

KNOWN = matrix.marks({
    REDUCTIONS: [
        '* Float64/empty',
        '* Float64/one',
        '* Float64/missing',
        '* string/empty',
        '* string/one',
        '* string/missing',
        '* boolean/empty',
        '* boolean/one',
        '* boolean/missing',
        '* Int64/empty',
        '* Int64/one',
        '* Int64/missing',
        'import and export string/*',
        'import and export Int64/*',
        'import and export Float64/*',
        'import and export boolean/*',
        "read_feather of pandas' file string/*",
        "read_feather of pandas' file Int64/*",
        "read_feather of pandas' file Float64/*",
        "read_feather of pandas' file boolean/*",
        "read_json of pandas' file boolean/*",
        "read_parquet of pandas' file string/*",
        "read_parquet of pandas' file Int64/*",
        "read_parquet of pandas' file Float64/*",
        "read_parquet of pandas' file boolean/*",
        'to_csv(quoting=2) string/*',
        'to_csv(quoting=2) Int64/*',
        'to_csv(quoting=2) Float64/*',
        'to_csv(quoting=2) boolean/*',
        'to_csv(quoting=4) string/*',
        'to_csv(quoting=4) Int64/*',
        'to_csv(quoting=4) Float64/*',
        'to_csv(quoting=4) boolean/*',
        'to_csv(quoting=5) Float64/*',
        'to_csv(quoting=5) boolean/*',
        'to_csv(quoting=5) string/*',
        'to_csv(quoting=5) Int64/*',
        'write_parquet then read_parquet string/*',
        'write_parquet then read_parquet Int64/*',
        'write_parquet then read_parquet Float64/*',
        'write_parquet then read_parquet boolean/*',
    ],
    FILES: [
        "read_feather of pandas' file tz_fixed/*",
        "read_parquet of pandas' file tz_fixed/*",
        "read_json of pandas' file bool/random",
        "read_json of pandas' file category/random",
        "read_json of pandas' file category_float/random",
        "read_json of pandas' file category_time/random",
        "read_json of pandas' file datestr/random",
        "read_json of pandas' file datetime_ns/random",
        "read_json of pandas' file datetime_s/random",
        "read_json of pandas' file float32/random",
        "read_json of pandas' file int16/random",
        "read_json of pandas' file int64/random",
        "read_json of pandas' file ordered/random",
        "read_json of pandas' file str/random",
        "read_json of pandas' file tz_berlin/random",
        "read_json of pandas' file tz_utc/random",
        "read_json of pandas' file uint8/random",
        '* mixed/one',
        '* bigint/one',
        'import and export bigint/hostile',
        'import and export mixed/hostile',
        'read_feather of a folder *',
        'read_feather of a missing file *',
        "read_feather of pandas' file mixed/*",
        'read_json of a folder *',
        'read_json of a missing file *',
        "read_json of pandas' file uint64/*",
        "read_json of pandas' file bigint/*",
        "read_json of pandas' file float64/*",
        'read_parquet of a folder *',
        'read_parquet of a missing file *',
        "read_parquet of pandas' file mixed/*",
        'to_csv(quoting=0) bigint/*',
        'to_csv(quoting=0) tz_fixed/*',
        'to_csv(quoting=0) mixed/*',
        'to_csv(quoting=0) tz_utc/*',
        'to_csv(quoting=0) tz_berlin/*',
        'to_csv(quoting=0) timedelta/*',
        'to_csv(quoting=0) str/*',
        'to_csv(quoting=1) float32/*',
        'to_csv(quoting=1) mixed/*',
        'to_csv(quoting=1) tz_utc/*',
        'to_csv(quoting=1) bigint/*',
        'to_csv(quoting=1) tz_fixed/*',
        'to_csv(quoting=1) tz_berlin/*',
        'to_csv(quoting=1) timedelta/*',
        'to_csv(quoting=2) float64/*',
        'to_csv(quoting=2) ordered/*',
        'to_csv(quoting=2) mixed/*',
        'to_csv(quoting=2) uint64/*',
        'to_csv(quoting=2) tz_utc/*',
        'to_csv(quoting=2) category_float/*',
        'to_csv(quoting=2) int16/*',
        'to_csv(quoting=2) tz_berlin/*',
        'to_csv(quoting=2) category/*',
        'to_csv(quoting=2) category_time/*',
        'to_csv(quoting=2) int32/*',
        'to_csv(quoting=2) datetime_s/*',
        'to_csv(quoting=2) bool/*',
        'to_csv(quoting=2) timedelta/*',
        'to_csv(quoting=2) datetime_ms/*',
        'to_csv(quoting=2) int64/*',
        'to_csv(quoting=2) uint8/*',
        'to_csv(quoting=2) datetime_ns/*',
        'to_csv(quoting=2) datestr/*',
        'to_csv(quoting=2) int8/*',
        'to_csv(quoting=2) category_int/*',
        'to_csv(quoting=2) str/*',
        'to_csv(quoting=2) datetime_us/*',
        'to_csv(quoting=2) bigint/*',
        'to_csv(quoting=2) float32/*',
        'to_csv(quoting=2) tz_fixed/*',
        'to_csv(quoting=3) timedelta/*',
        'to_csv(quoting=3) float32/*',
        'to_csv(quoting=3) tz_utc/*',
        'to_csv(quoting=3) bigint/*',
        'to_csv(quoting=3) tz_fixed/*',
        'to_csv(quoting=3) mixed/*',
        'to_csv(quoting=3) tz_berlin/*',
        'to_csv(quoting=4) bool/*',
        'to_csv(quoting=4) timedelta/*',
        'to_csv(quoting=4) datetime_ms/*',
        'to_csv(quoting=4) int64/*',
        'to_csv(quoting=4) uint8/*',
        'to_csv(quoting=4) datetime_ns/*',
        'to_csv(quoting=4) datestr/*',
        'to_csv(quoting=4) int8/*',
        'to_csv(quoting=4) category_int/*',
        'to_csv(quoting=4) str/*',
        'to_csv(quoting=4) datetime_us/*',
        'to_csv(quoting=4) bigint/*',
        'to_csv(quoting=4) float32/*',
        'to_csv(quoting=4) tz_fixed/*',
        'to_csv(quoting=4) float64/*',
        'to_csv(quoting=4) ordered/*',
        'to_csv(quoting=4) mixed/*',
        'to_csv(quoting=4) uint64/*',
        'to_csv(quoting=4) tz_utc/*',
        'to_csv(quoting=4) int16/*',
        'to_csv(quoting=4) tz_berlin/*',
        'to_csv(quoting=4) category/*',
        'to_csv(quoting=4) int32/*',
        'to_csv(quoting=4) category_time/*',
        'to_csv(quoting=4) datetime_s/*',
        'to_csv(quoting=4) category_float/*',
        'to_csv(quoting=5) int64/*',
        'to_csv(quoting=5) uint8/*',
        'to_csv(quoting=5) datetime_ns/*',
        'to_csv(quoting=5) datestr/*',
        'to_csv(quoting=5) int8/*',
        'to_csv(quoting=5) category_int/*',
        'to_csv(quoting=5) bigint/*',
        'to_csv(quoting=5) float32/*',
        'to_csv(quoting=5) tz_fixed/*',
        'to_csv(quoting=5) float64/*',
        'to_csv(quoting=5) ordered/*',
        'to_csv(quoting=5) int16/*',
        'to_csv(quoting=5) mixed/*',
        'to_csv(quoting=5) category_time/*',
        'to_csv(quoting=5) int32/*',
        'to_csv(quoting=5) uint64/*',
        'to_csv(quoting=5) tz_utc/*',
        'to_csv(quoting=5) category_float/*',
        'to_csv(quoting=5) tz_berlin/*',
        'to_csv(quoting=5) category/*',
        'to_csv(quoting=5) datetime_s/*',
        'to_csv(quoting=5) bool/*',
        'to_csv(quoting=5) timedelta/*',
        'to_csv(quoting=5) str/*',
        'to_csv(quoting=5) datetime_us/*',
        'to_csv(quoting=5) datetime_ms/*',
        'write_parquet then read_parquet float32/*',
        'write_parquet then read_parquet tz_fixed/*',
        'write_parquet then read_parquet float64/*',
        'write_parquet then read_parquet ordered/*',
        'write_parquet then read_parquet mixed/*',
        'write_parquet then read_parquet int32/*',
        'write_parquet then read_parquet uint64/*',
        'write_parquet then read_parquet tz_utc/*',
        'write_parquet then read_parquet category_float/*',
        'write_parquet then read_parquet int16/*',
        'write_parquet then read_parquet tz_berlin/*',
        'write_parquet then read_parquet category/*',
        'write_parquet then read_parquet category_time/*',
        'write_parquet then read_parquet datetime_s/*',
        'write_parquet then read_parquet bool/*',
        'write_parquet then read_parquet timedelta/*',
        'write_parquet then read_parquet datetime_ms/*',
        'write_parquet then read_parquet int64/*',
        'write_parquet then read_parquet uint8/*',
        'write_parquet then read_parquet datetime_ns/*',
        'write_parquet then read_parquet datestr/*',
        'write_parquet then read_parquet int8/*',
        'write_parquet then read_parquet category_int/*',
        'write_parquet then read_parquet str/*',
        'write_parquet then read_parquet datetime_us/*',
        "read_json of pandas' file int8/random",
    ],
})
REFUSED = matrix.marks({})


@pytest.mark.parametrize("case, column", matrix.table(CASES))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, KNOWN, REFUSED)


test_search = matrix.search_test(CASES, KNOWN, REFUSED)
