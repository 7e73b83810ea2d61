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
from differential.matrix import DATES, FILES, ROWS, STRINGS, Case
from programs import Program

FAMILY = FILES
TIME_FAMILY = FILES
FOLDER = tempfile.mkdtemp(prefix="matrix-files-")
# A folder of its own, so that what the other cases write does not change what a read of it finds.
EMPTY = tempfile.mkdtemp(prefix="matrix-empty-")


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


def read_csv_program(file, dtype=None):
    def program(p, t):
        given = p.ext.ReadCSVOptions()
        if dtype is not None:
            given.default_dtype = dtype
        options = p._input("!velocane.read_csv_options", given)
        r = p._fresh("!velocane.table", "r")
        p.lines.append(f'{r} = "velocane.read_csv"({p.string(file)}, {options}) : '
                       "(!vevo.string, !velocane.read_csv_options) -> !velocane.table")
        return r
    return program


def write_parquet(series):
    file = path("parquet")
    return series.to_frame(), file


def parquet_round_trip():
    def program(p, t, pair):
        # The file is written by a program of its own: a read takes no chain, so that in one
        # program it could run before the write.
        frame, file = pair
        w = Program(p.ext, p.context)
        options = w._input("!velocane.write_parquet_options", w.ext.WriteParquetOptions())
        table = w.frame(frame)
        c = w._fresh("!vevo.chain", "c")
        w.lines.append(f'{c} = "velocane.write_parquet"({table}, {w.string(file)}, {options}, {w.chain}) : '
                       "(!velocane.table, !vevo.string, !velocane.write_parquet_options, !vevo.chain) -> !vevo.chain")
        w.chain = c
        w.run(c, kind="!vevo.chain")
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


WRITTEN_BY_PYARROW = "all -mixed -bigint"


def target(where):
    return {"a missing file": os.path.join(FOLDER, "missing"), "a folder": EMPTY}[where]


def write_data_set(series):
    """The column's frame written by pandas as two Parquet files of one folder."""
    folder = tempfile.mkdtemp(dir=FOLDER)
    frame = series.to_frame()
    half = len(frame) // 2
    frame.iloc[:half].to_parquet(os.path.join(folder, "0.parquet"))
    frame.iloc[half:].to_parquet(os.path.join(folder, "1.parquet"))
    return folder


CASES = [
    *(bad_path(reader, read, where) for reader, read in [("read_parquet", pd.read_parquet),
                                                          ("read_feather", pd.read_feather),
                                                          ("read_json", lambda f: pd.read_json(f, lines=True))]
      for where in ["a missing file", "a folder"]),
    Case("import and export", lambda df: df, lambda p, t: t, make=lambda s: s.to_frame(), variants=matrix.EDGES),
    # Integers past uint64 and none below int64: neither 64-bit member holds them.
    matrix.fixed("import and export of integers past uint64",
                 pd.DataFrame({"v": pd.Series([2**64 + 5, 2**63, 2**70], dtype=object)}), lambda df: df, lambda p, t: t),
    # Integers past int64 beside negative ones: uint64 holds them not.
    matrix.fixed("import and export of integers past int64 and negative ones",
                 pd.DataFrame({"v": pd.Series([2**63, None, -6], dtype=object)}), lambda df: df, lambda p, t: t),
    # pandas writes no Parquet or Feather file of an object column of mixed values or big integers.
    reader("read_parquet", lambda df, f: df.to_parquet(f), pd.read_parquet, "parquet", on=WRITTEN_BY_PYARROW),
    # Where pandas fails (a half of missing values only, of Arrow's null type, beside texts), with
    # Arrow's text, ours is the worded refusal.
    Case("read_parquet of a data set", pd.read_parquet, lambda p, t, folder: read_program("read_parquet", folder)(p, t),
         on=WRITTEN_BY_PYARROW, make=write_data_set, error="^read_parquet is not supported"),
    reader("read_feather", lambda df, f: df.reset_index().to_feather(f), pd.read_feather, "feather",
           on=WRITTEN_BY_PYARROW),
    reader("read_json", lambda df, f: df.to_json(f, orient="records", lines=True),
           lambda f: pd.read_json(f, lines=True), "json"),
    Case("read_csv of pandas' file", lambda w: w.read(w.file), lambda p, t, w: read_csv_program(w.file)(p, t),
         make=lambda s: Written(s, lambda df, f: df.to_csv(f, index=False), pd.read_csv, "csv")),
    # One dtype for every column: texts as objects (nullable dtypes are refused by name).
    *(Case(f"read_csv(dtype={dtype!r}) of pandas' file", lambda w, dtype=dtype: pd.read_csv(w.file, dtype=dtype),
           lambda p, t, w, dtype=dtype: read_csv_program(w.file, dtype)(p, t), matrix.REPRESENTATIVE,
           make=lambda s: Written(s, lambda df, f: df.to_csv(f, index=False), pd.read_csv, "csv"))
      for dtype in ["object", "str"]),
    parquet_round_trip(),
    *(to_csv(quoting) for quoting in range(6)),
]

KNOWN = matrix.marks({
    # A fault of pandas, where we keep the sound answer: pandas' parser reads int64's least value
    # in a column of integers beside missing values as a missing value.
    "pandas reads int64's least value beside missing values as missing": [
        "read_csv of pandas' file Int64/hostile",
    ],
    FILES: [
    ],
})
REFUSED = matrix.marks({
    matrix.MIXED_VALUES: [
        'write_parquet then read_parquet bigint/*',
        'write_parquet then read_parquet mixed/*',
    ],
})


@pytest.mark.parametrize("case, column", matrix.table(CASES))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, KNOWN, REFUSED)


test_search = matrix.search_test(CASES, KNOWN, REFUSED)
