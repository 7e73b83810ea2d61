"""Readers, writers, import and export against pandas: a column of each family through
Parquet, Feather, JSON and CSV (every quoting mode), and the round trip through `execute`."""
import csv
import datetime
import decimal
import io
import os
import tempfile
import uuid
import zoneinfo

import numpy as np
import pandas as pd
import pyarrow as pa
import pyarrow.feather as feather
import pyarrow.parquet as pq
import pytest

from differential import columns as cols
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


def read_csv_program(file, dtype=None, **options):
    def program(p, t):
        given = p.ext.ReadCSVOptions()
        for name, value in options.items():
            if name == "column_types":
                for column, column_dtype in value.items():
                    given.set_column_type(column, column_dtype)
            else:
                setattr(given, name, value)
        if dtype is not None:
            given.default_dtype = dtype
        handle = p._input("!velocane.read_csv_options", given)
        r = p._fresh("!velocane.table", "r")
        p.lines.append(f'{r} = "velocane.read_csv"({p.string(file)}, {handle}) : '
                       "(!vevo.string, !velocane.read_csv_options) -> !velocane.table")
        return r
    return program


def write_parquet_program(preserve_index=False, keep_range=False, compression=""):
    def program(p, t, pair):
        # The file is written by a program of its own: a read takes no chain, so that in one
        # program it could run before the write.
        frame, file = pair
        w = Program(p.ext, p.context)
        given = w.ext.WriteParquetOptions()
        given.preserve_index, given.keep_range, given.compression = preserve_index, keep_range, compression
        options = w._input("!velocane.write_parquet_options", given)
        table = w.frame(frame)
        c = w._fresh("!vevo.chain", "c")
        w.lines.append(f'{c} = "velocane.write_parquet"({table}, {w.string(file)}, {options}, {w.chain}) : '
                       "(!velocane.table, !vevo.string, !velocane.write_parquet_options, !vevo.chain) -> !vevo.chain")
        w.chain = c
        w.run(c, kind="!vevo.chain")
        return read_program("read_parquet", file)(p, t)
    return program


def pandas_parquet_round_trip(pair):
    frame, file = pair
    frame.to_parquet(file + ".pandas")
    return pd.read_parquet(file + ".pandas")


def write_parquet(series):
    file = path("parquet")
    return series.to_frame(), file


def parquet_round_trip():
    return Case("write_parquet then read_parquet", pandas_parquet_round_trip, write_parquet_program(),
                make=write_parquet)


def csv_round_trip(index, on="all"):
    """A frame through our CSV writer and the reader (the index read back as the first column),
    beside pandas' to_csv and read_csv."""
    index_col = [0] if index else []
    program = write_csv_program(index=index, index_col=index_col)

    def pandas(frame):
        file = path("csv")
        frame.to_csv(file, index=index)
        return pd.read_csv(file, index_col=index_col or None)
    return Case(f"write_csv(index={index}) then read_csv", pandas, program, on,
                make=None if on == "labelled" else lambda s: s.to_frame())


def pyarrow_file(what, table):
    """read_parquet and read_feather of pyarrow's file of `table` (no pandas document)."""
    out = []
    for name, write, read in [("read_parquet", pq.write_table, pd.read_parquet),
                              ("read_feather", feather.write_feather, pd.read_feather)]:
        file = path(name)
        write(table, file)
        out.append(matrix.fixed(f"{name} of pyarrow's {what}", file, read,
                                lambda p, t, file=file, name=name: read_program(name, file)(p, t)))
    return out


# A field of each type pyarrow writes, and the same types holding missing values only.
ARROW_VALUES = {
    "uint32": pa.array([1, None, 2**32 - 1], pa.uint32()), "uint64": pa.array([0, 2**64 - 1, 1], pa.uint64()),
    "int16": pa.array([1, None, -2], pa.int16()), "float16": pa.array(np.array([0.5, np.nan, 2], dtype="float16")),
    "bool": pa.array([True, None, False]), "large_string": pa.array(["a", None, "é"], pa.large_string()),
    "binary": pa.array([b"a", None, b"\xff"]), "dictionary": pa.array(["a", "b", None]).dictionary_encode(),
    "date32": pa.array([datetime.date(2020, 1, 1), None, datetime.date(1, 1, 1)]),
    "time64": pa.array([datetime.time(1, 2, 3), None, datetime.time(0)], pa.time64("us")),
    "timestamp_s": pa.array([0, None, -10**11], pa.timestamp("s")),
    "timestamp_ms_zoned": pa.array([0, None, 1], pa.timestamp("ms", "Europe/Berlin")),
    "timestamp_us_offset": pa.array([0, None, 1], pa.timestamp("us", "+01:00")),
    "duration_s": pa.array([1, None, -1], pa.duration("s")),
    "decimal": pa.array([decimal.Decimal("1.10"), None, decimal.Decimal("-0.01")], pa.decimal128(5, 2)),
    "null": pa.array([None, None, None], pa.null()),
}
ARROW_MISSING = {name: pa.nulls(3, values.type) for name, values in ARROW_VALUES.items()}


def parquet_compression(name):
    def pandas(pair):
        frame, file = pair
        frame.to_parquet(file + ".pandas", compression=None if name == "none" else name)
        return pd.read_parquet(file + ".pandas")
    return matrix.fixed(f"write_parquet(compression={name!r})", (pd.DataFrame({"a": [1, 2]}), path("parquet")),
                        pandas, write_parquet_program(compression=name))


def parquet_round_trip_of(what, frame, index=True):
    """A frame through our writer, its index kept as pandas keeps it (or dropped), and pandas'
    round trip."""
    def pandas(pair):
        frame, file = pair
        frame.to_parquet(file + ".pandas", index=None if index else False)
        return pd.read_parquet(file + ".pandas")
    return matrix.fixed(f"write_parquet(index {'kept' if index else 'dropped'}) then read_parquet of {what}",
                        (frame, path("parquet")), pandas, write_parquet_program(index, index))


# Labels of every kind, which pyarrow stores as texts and restores by the kind of the column
# index (kept for texts and mixed kinds, none where the index is dropped).
LABEL_KINDS = {
    "integer labels": pd.DataFrame({0: [1], 1: [2.5]}), "float labels": pd.DataFrame({1.5: [1], -0.0: [2]}),
    "boolean labels": pd.DataFrame({True: [1], False: [2]}), "labels None and a": pd.DataFrame({None: [1], "a": [2]}),
    "labels of mixed kinds": pd.DataFrame({0: [1], "0b": [2], 1.5: [3]}),
    "a named column index": pd.DataFrame({"a": [1]}).rename_axis("cols", axis=1),
    "an index named 0": pd.DataFrame({"a": [1]}, index=pd.Index([5], name=0)),
    "an index named as a column": pd.DataFrame({"a": [1]}, index=pd.Index([5], name="a")),
    "two column levels": pd.DataFrame([[1, 2]], columns=pd.MultiIndex.from_tuples([("a", "x"), ("a", "y")],
                                                                                 names=["o", "i"])),
    # (pyarrow writes a NaN label as a bare NaN in its document, as None is null)
    "a NaN label among floats": pd.DataFrame({1.5: [1], np.nan: [2.5]}),
    # (a text that the document's stand-in for a bare NaN would spell stays a text)
    "a label of U+FFFF and NaN": pd.DataFrame({"\uffffNaN": [1], "a": [2.5]}),
}


def read_json_of(what, text):
    """read_json of a JSON-lines file of `text` (bytes as they are)."""
    file = path("json")
    with open(file, "wb") as out:
        out.write(text if isinstance(text, bytes) else text.encode())
    return matrix.fixed(f"read_json of {what}", file, lambda f: pd.read_json(f, lines=True),
                        lambda p, t: read_program("read_json", file)(p, t))


def to_csv(quoting, sep=",", na_rep="", header=True, index=True, on="all", of=""):
    def program(p, t):
        r = p._fresh("!vevo.string", "r")
        c = p._fresh("!vevo.chain", "c")
        p.lines.append(f'{r}, {c} = "velocane.to_csv"({t}, {p.string(sep)}, {p.string(na_rep)}, {p.chain}) '
                       f"<{{header = {str(header).lower()}, index = {str(index).lower()}, quoting_style = {quoting} : i32}}> : "
                       "(!velocane.table, !vevo.string, !vevo.string, !vevo.chain) -> (!vevo.string, !vevo.chain)")
        p.chain = c
        return r
    options = "" if (sep, na_rep, header, index) == (",", "", True, True) else \
        f", sep={sep!r}, na_rep={na_rep!r}, header={header}, index={index}"
    return Case(f"to_csv(quoting={quoting}{options}){of}",
                lambda df: df.to_csv(quoting=quoting, sep=sep, na_rep=na_rep, header=header, index=index), program,
                on, kind="!vevo.string", make=lambda s: s.to_frame())


def text_file(text):
    """A file of `text` (bytes as they are)."""
    file = path("csv")
    with open(file, "wb") as out:
        out.write(text if isinstance(text, bytes) else text.encode())
    return file


# The reader's options by pandas' keywords.
PANDAS_KEYWORDS = {"index_col": "index_col", "names": "names", "skiprows": "skiprows", "delimiter": "delimiter",
                   "comment": "comment", "include_columns": "usecols", "default_dtype": "dtype", "column_types": "dtype"}


def read_csv_of(what, text, **options):
    """read_csv of a file of `text` with the reader's options and pandas' keywords for them."""
    keywords = {PANDAS_KEYWORDS[name]: value for name, value in options.items() if name != "autogenerate_column_names"}
    if options.get("autogenerate_column_names"):
        keywords["header"] = None
    file = text_file(text)
    return matrix.fixed(f"read_csv of {what}", file, lambda f: pd.read_csv(f, **keywords),
                        lambda p, t: read_csv_program(file, **options)(p, t))


TEXTS = "a,b,c\n1,x,2.5\n2,,\n3,\"q,\"\"r\",-1e3\n"
# Fields Python's csv writer is handed as objects that are neither texts nor numbers (bytes,
# Timestamps, Timedeltas: QUOTE_STRINGS leaves them unquoted) beside texts with a quote (no
# separator: QUOTE_NONE writes them as they are).
OBJECT_FIELDS = pd.DataFrame({"t": ['a"b', "c"], "b": [b'x"y', None],
                              "d": pd.Categorical(pd.to_timedelta(["1 days 1s", None])),
                              "m": pd.Series([pd.Timestamp("2020-01-01"), b"z"], dtype=object),
                              "c": pd.Categorical(pd.to_datetime(["2020-01-01", None]))})
MISSING_MARKERS = "a,b,c,d\nNA,null,,nan\n#N/A,None,N/A,NaN\n1,x,2,-\nn/a,<NA>,NULL,1.0\n"


def read_parquet_columns(what, frame, names):
    file = path("parquet")
    frame.to_parquet(file)

    def program(p, t):
        r = p._fresh("!velocane.table", "r")
        operands = [p.string(file), p.names(names)]
        p.lines.append(f'{r} = "velocane.read_parquet"({", ".join(operands)}) : '
                       f'({", ".join(p.types[o] for o in operands)}) -> !velocane.table')
        return r
    return matrix.fixed(f"read_parquet(columns={names!r}) of {what}", file,
                        lambda f: pd.read_parquet(f, columns=names or None), program)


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


def written_csv(sep=",", index=False):
    """pandas' CSV file of the column (with its index, or not), by `sep`."""
    return lambda s: Written(s, lambda df, f: df.to_csv(f, sep=sep, index=index), None, "csv")


def read_csv_with(keywords, on="all", sep=",", index=False, **options):
    """read_csv of pandas' file of the column with the reader's options and pandas' keywords."""
    shown = ", ".join(f"{k}={v!r}" for k, v in keywords.items())
    return Case(f"read_csv({shown}) of pandas' file{' with its index' if index else ''}",
                lambda w: pd.read_csv(w.file, **keywords), lambda p, t, w: read_csv_program(w.file, **options)(p, t),
                on, make=written_csv(sep, index))


def indexed_by(series):
    """A frame whose row index is the column, named "i"."""
    return pd.DataFrame({"a": range(len(series))}, index=pd.Index(series, name="i"))


def write_csv_program(sep=",", na_rep="", header=True, index=True, quoting=0, **reading):
    """Our writer's file of the frame, read back by our reader with `reading`."""
    def program(p, t, frame):
        file = path("csv")
        w = Program(p.ext, p.context)
        table = w.frame(frame)
        c = w._fresh("!vevo.chain", "c")
        w.lines.append(f'{c} = "velocane.write_csv"({table}, {w.string(file)}, {w.string(sep)}, {w.string(na_rep)}, '
                       f"{w.chain}) <{{header = {str(header).lower()}, index = {str(index).lower()}, "
                       f"quoting_style = {quoting} : i32}}> : "
                       "(!velocane.table, !vevo.string, !vevo.string, !vevo.string, !vevo.chain) -> !vevo.chain")
        w.chain = c
        w.run(c, kind="!vevo.chain")
        return read_csv_program(file, **reading)(p, t)
    return program


def write_csv_with(sep=",", na_rep="", header=True, index=False, quoting=0, on="all"):
    """A frame through our writer with pandas' options, read back by pandas' rules."""
    reading = {"delimiter": sep} if sep != "," else {}
    keywords = {"sep": sep} if sep != "," else {}
    if not header:
        reading["autogenerate_column_names"] = True
        keywords["header"] = None
    if index:
        reading["index_col"] = [0]
        keywords["index_col"] = 0

    def pandas(frame):
        file = path("csv")
        frame.to_csv(file, sep=sep, na_rep=na_rep, header=header, index=index, quoting=quoting)
        return pd.read_csv(file, **keywords)
    return Case(f"write_csv(sep={sep!r}, na_rep={na_rep!r}, header={header}, index={index}, quoting={quoting}) then "
                "read_csv", pandas, write_csv_program(sep, na_rep, header, index, quoting, **reading), on,
                make=lambda s: s.to_frame())


def read_feather_columns(names):
    def program(p, t, file):
        r = p._fresh("!velocane.table", "r")
        operands = [p.string(file), p.names(names)]
        p.lines.append(f'{r} = "velocane.read_feather"({", ".join(operands)}) : '
                       f'({", ".join(p.types[o] for o in operands)}) -> !velocane.table')
        return r

    def written(s):
        file = path("feather")
        pd.DataFrame({"k": range(len(s)), "v": s}).to_feather(file)
        return file
    return Case(f"read_feather(columns={names!r}) of pandas' file", lambda f: pd.read_feather(f, columns=names), program,
                WRITTEN_BY_PYARROW, make=written)


# The options a user passes to the readers and writers, on a column of every family.
READ_DTYPES = ["float64", "int64", "float32", "int32", "bool", "category", "datetime64[ns]", "str", "uint8"]
OPTIONS = [
    *(Case(f"read_csv(dtype={dtype!r}) of pandas' file", lambda w, dtype=dtype: pd.read_csv(w.file, dtype=dtype),
           lambda p, t, w, dtype=dtype: read_csv_program(w.file, dtype)(p, t), matrix.REPRESENTATIVE,
           make=written_csv()) for dtype in READ_DTYPES if dtype != "str"),
    *(Case(f"read_csv(dtype={{'v': {dtype!r}}}) of pandas' file with its index",
           lambda w, dtype=dtype: pd.read_csv(w.file, dtype={"v": dtype}, index_col=0),
           lambda p, t, w, dtype=dtype: read_csv_program(w.file, column_types={"v": dtype}, index_col=[0])(p, t),
           matrix.REPRESENTATIVE, make=written_csv(index=True)) for dtype in ["float64", "str", "category", "int64"]),
    read_csv_with({"sep": "\t"}, delimiter="\t", sep="\t"), read_csv_with({"sep": "|"}, delimiter="|", sep="|"),
    read_csv_with({"sep": ";"}, matrix.REPRESENTATIVE, delimiter=";", sep=";", index=True),
    read_csv_with({"header": None}, autogenerate_column_names=True),
    read_csv_with({"usecols": ["v"]}, include_columns=["v"], index=True),
    read_csv_with({"usecols": ["v"], "index_col": 0}, matrix.REPRESENTATIVE, include_columns=["v"], index_col=[0],
                  index=True),
    read_csv_with({"skiprows": 1, "header": None}, matrix.REPRESENTATIVE, skiprows=1, autogenerate_column_names=True),
    read_csv_with({"names": ["x"], "skiprows": 1}, names=["x"], skiprows=1),
    read_csv_with({"index_col": 0}, index_col=[0], index=True),
    *(write_csv_with(*options) for options in [(";", "NA"), (",", "", False), ("\t", "-", True, True),
                                                (",", "", True, False, 1), ("|", "NULL", True, True, 2)]),
    *(Case(f"to_csv(quoting={quoting}) of a frame indexed by the column", lambda df, quoting=quoting: df.to_csv(quoting=quoting),
           to_csv(quoting).program, make=indexed_by, kind="!vevo.string") for quoting in (0, 1)),
    Case("write_parquet(index kept) then read_parquet of a frame indexed by the column", pandas_parquet_round_trip,
         write_parquet_program(True, True), WRITTEN_BY_PYARROW, make=lambda s: (indexed_by(s), path("parquet"))),
    Case("write_csv(index=True) then read_csv(index_col=[0]) of a frame indexed by the column",
         lambda frame: (frame.to_csv(file := path("csv")), pd.read_csv(file, index_col=0))[1],
         write_csv_program(index=True, index_col=[0]), make=indexed_by),
    read_feather_columns(["v"]), read_feather_columns(["v", "k"]),
]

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
    # pandas' file with its index, each family's column read as the index.
    Case("read_csv(index_col=[1]) of pandas' file", lambda w: w.read(w.file),
         lambda p, t, w: read_csv_program(w.file, index_col=[1])(p, t),
         make=lambda s: Written(s, lambda df, f: df.to_csv(f), lambda f: pd.read_csv(f, index_col=[1]), "csv")),
    read_csv_of("booleans beside missing values as the index", "a,b\nTrue,1\n,2\nFalse,3\n", index_col=[0]),
    read_csv_of("booleans beside missing values as an index level", "a,b,c\nTrue,1,x\n,2,y\n", index_col=[0, 1]),
    parquet_round_trip(),
    *(to_csv(quoting) for quoting in range(6)),
    # Zoned times without rows, the zone held by pytz or by zoneinfo.
    *(matrix.fixed(f"to_csv() of zoned times of {kind} without rows",
                   pd.DataFrame({"v": pd.Series([], dtype="datetime64[ns, UTC]").dt.tz_convert(zone)}),
                   lambda df: df.to_csv(), to_csv(0).program, kind="!vevo.string")
      for kind, zone in [("pytz", "Europe/Berlin"), ("zoneinfo", zoneinfo.ZoneInfo("Europe/Berlin"))]),
    # Other separators, missing markers, no header or no index, on every family.
    to_csv(0, sep=";", na_rep="NA", on=matrix.REPRESENTATIVE + " category_time"),
    to_csv(1, na_rep="-", index=False, on=matrix.REPRESENTATIVE + " category_time"),
    to_csv(2, sep="\t", header=False, on=matrix.REPRESENTATIVE),
    to_csv(0, sep="é", na_rep="NaT", on=matrix.REPRESENTATIVE + " category_time"),
    # The reader's options on small files: quoting, scripts, pandas' missing markers, labels and index.
    read_csv_of("quoted texts", TEXTS), read_csv_of("texts of several scripts", "名前,値\nä,1\n😀,2\n\"line\nbreak\",3\n"),
    read_csv_of("missing markers", MISSING_MARKERS), read_csv_of("a byte order mark", "\ufeffa,b\n1,2\n"),
    read_csv_of("CRLF lines", "a,b\r\n1,2\r\n3,4\r\n"), read_csv_of("a header alone", "a,b\n"),
    read_csv_of("repeated labels", "a,a,b\n1,2,3\n"), read_csv_of("a missing label", "a,,b\n1,2,3\n"),
    read_csv_of("short rows", "a,b,c\n1,2\n"), read_csv_of("booleans", "a,b,c\nTrue,true,TRUE\nFalse,false,FALSE\n"),
    read_csv_of("integers at their bounds", "a,b\n9223372036854775807,18446744073709551615\n-9223372036854775808,1\n"),
    read_csv_of("integers past uint64", "a\n18446744073709551616\n"), read_csv_of("NUL", "a\nx\x00y\n"),
    read_csv_of("an empty file", ""), read_csv_of("bytes that are no UTF-8", b"a\nx\n\xe9\n"),
    read_csv_of("a header that is no UTF-8", b"\xe9,b\n1,2\n"),
    *(read_csv_of(f"texts with index_col={index}", TEXTS, index_col=index) for index in ([0], [1, 0], [5], [-1])),
    *(read_csv_of(f"texts with names={names}", TEXTS, names=names) for names in (["x", "y", "z"], ["x", "y"],
                                                                                  ["x", "y", "z", "w"], ["x", "x", "z"])),
    read_csv_of("texts without a header", TEXTS, autogenerate_column_names=True),
    read_csv_of("texts without a header, named", TEXTS, autogenerate_column_names=True, names=["x", "y", "z"]),
    read_csv_of("texts without a header, named, index_col=[1]", TEXTS, autogenerate_column_names=True,
                names=["x", "y", "z"], index_col=[1]),
    *(read_csv_of(f"texts with skiprows={rows}", TEXTS, skiprows=rows) for rows in (1, 10)),
    read_csv_of("semicolons", "a;b\n1;2,5\n", delimiter=";"), read_csv_of("comments", "a,b\n#c\n1,2#x\n3,4\n", comment="#"),
    read_csv_of("texts with usecols", TEXTS, include_columns=["c", "a"]),
    read_csv_of("texts with a missing usecol", TEXTS, include_columns=["zz"]),
    read_csv_of("texts with dtypes by column", TEXTS, column_types={"a": "float32", "c": "str"}),
    read_csv_of("texts with a category column", TEXTS, column_types={"b": "category"}),
    read_csv_of("texts with a dtype of a text column", TEXTS, column_types={"b": "int64"}),
    read_csv_of("int8 past its range", "a\n300\n", default_dtype="int8"),
    *(read_parquet_columns(label, frame, names) for label, frame in
      [("a named index", cols.LABELLED["named-index"]), ("two index levels", cols.LABELLED["two-index-levels"])]
      for names in (["a"], ["zz"], ["a", "zz"])),
    read_parquet_columns("labels 0 and '0'", cols.LABELLED["mixed-labels"], []),
    # Our writer's file through the reader, of every family and of frames of every kind of label.
    csv_round_trip(False), Case("write_csv(index=True) then read_csv of labelled frames", csv_round_trip(True).pandas,
                                csv_round_trip(True).program, "labelled"),
    # Spellings of NaN that are no missing-value text: pandas keeps the column's texts.
    read_csv_of("NaN spelled otherwise", "a,b\nNAN,+nan\n1,nAn\n"),
    # Lines of spaces and tabs, which pandas skips as empty lines; numbers just past int64.
    read_csv_of("white space only", "  \t\n"), read_csv_of("a line of white space", "a\n \n1\n"),
    read_csv_of("white space before the header", " \na\n1\n"), read_csv_of("-2**63 - 1", "a\n-9223372036854775809\n"),
    # Frames of every kind of label and index, and separators Python's writer refuses.
    *(to_csv(quoting, on="labelled", of=" of labelled frames") for quoting in (0, 2)),
    to_csv(1, sep=";", na_rep="NA", header=False, index=False, on="labelled", of=" of labelled frames"),
    *(to_csv(quoting, sep=sep, on="int64") for sep in ('"',) for quoting in (0, 3)),
    *(matrix.fixed(f"to_csv(quoting={quoting}, na_rep={na_rep!r}) of objects", OBJECT_FIELDS,
                   lambda df, quoting=quoting, na_rep=na_rep: df.to_csv(quoting=quoting, na_rep=na_rep),
                   to_csv(quoting, na_rep=na_rep).program, kind="!vevo.string")
      for quoting in range(6) for na_rep in ("", "NA")),
    # pandas fills zoned categories with na_rep as a category, which it refuses.
    matrix.fixed("to_csv(na_rep='NA') of zoned categories",
                 pd.DataFrame({"v": pd.Categorical(pd.to_datetime(["2020-01-01 10:00", None]).tz_localize("UTC"))}),
                 lambda df: df.to_csv(na_rep="NA"), to_csv(0, na_rep="NA").program, kind="!vevo.string"),
    matrix.fixed("to_csv() of float16", pd.DataFrame({"v": np.array([0.1, 1000, 65504, 1e-5, -0.0, np.nan, 3.14159],
                                                                     dtype="float16")}),
                 lambda df: df.to_csv(), to_csv(0).program, kind="!vevo.string"),
    Case("write_parquet(index kept) then read_parquet", pandas_parquet_round_trip, write_parquet_program(True, True),
         "labelled", make=lambda frame: (frame, path("parquet"))),
    *(parquet_round_trip_of(what, frame) for what, frame in [
        ("float16", pd.DataFrame({"v": np.array([0.1, 1.5], dtype="float16")})),
        ("unsigned widths", pd.DataFrame({"a": np.array([1, 2**32 - 1], dtype="uint32"),
                                          "b": np.array([0, 65535], dtype="uint16")})),
        ("zones of each kind", pd.DataFrame({"pytz": pd.to_datetime(["2020-01-01", None]).tz_localize("Asia/Kolkata"),
                                             "zoneinfo": pd.to_datetime(["2020-01-01", "2021-06-01"]).tz_localize(
                                                 zoneinfo.ZoneInfo("Asia/Tokyo")),
                                             "fixed": pd.to_datetime(["2020-01-01", None]).tz_localize(cols.FIXED)})),
        ("times and durations of other units", pd.DataFrame({
            "t": pd.to_datetime(["2020-01-01 01:02:03.004", None]).tz_localize("UTC").astype("datetime64[ms, UTC]"),
            "d": pd.to_timedelta(["1 days", None]).astype("timedelta64[s]")})),
        ("an empty ordered categorical", pd.DataFrame({"v": pd.Categorical([], categories=["b", "a"], ordered=True)})),
        ("no columns", pd.DataFrame()),
        ("a zoned index", pd.DataFrame({"a": [1, 2]}, index=pd.DatetimeIndex(["2020-01-01", "2020-06-01"],
                                                                            name="t").tz_localize("Europe/Berlin"))),
    ]),
    *(parquet_round_trip_of(what, frame, index) for what, frame in LABEL_KINDS.items() for index in (True, False)),
    *(parquet_compression(name) for name in ("gzip", "ZSTD", "Lz4", "none", "lzo", "bz2", "brotli", "nonesuch")),
    *(read_parquet_columns(what, frame, []) for what, frame in LABEL_KINDS.items()),
    *pyarrow_file("fields of each type", pa.table(ARROW_VALUES)),
    *pyarrow_file("missing values of each type", pa.table(ARROW_MISSING)),
    *pyarrow_file("lists", pa.table({"v": pa.array([[1, 2], None, []])})),
    *pyarrow_file("lists of each kind", pa.table({
        "texts": pa.array([["a", None], None, []]), "floats": pa.array([[1.5, None], [], None]),
        "nested": pa.array([[[1], []], None, [None]]), "large": pa.array([[1], None, [2, 3]], pa.large_list(pa.int64())),
        "times": pa.array([[datetime.datetime(2020, 1, 1)], None, []])})),
    read_parquet_columns("a NaN label", cols.LABELLED["nan-label"], ["nan", "a"]),
    read_parquet_columns("a column asked for twice", cols.LABELLED["nullable-columns"], ["a", "b", "a"]),
    # Labels pandas converts as values (texts of numbers to numbers), lines of arrays, bytes no UTF-8.
    *(read_json_of(what, text) for what, text in [
        ("integer labels", '{"0": 1, "-5": 2, " 7": 3}\n'), ("float labels", '{"1e22": 1}\n'),
        ("labels of texts and numbers", '{"a": 1, "2": 2, "": 3}\n'), ("labels pandas reads as dates", '{"2020-01-01": 1}\n'),
        ("lines of arrays", "[1, 2]\n[3, 4]\n"), ("bytes that are no UTF-8", b'{"a": "\xe9"}\n'),
        ("keys missing from some lines", '{"a": 1}\n{"b": "x"}\n'),
        # (a null beside a key missing in one column; colons and quotes inside texts)
        ("a null beside a key missing", '{"a": "x", "b": null}\n{"a": "y"}\n{"b": "z", "a": null}\n'),
        ("keys missing beside colons in texts", '{"a": "x:y", "b": "\\":"}\n\n{"a": "z"}\n'),
        ("keys missing from lines of numbers and booleans", '{"a": 1, "b": 2.5, "c": true}\n{"a": 3}\n'),
        ("nested keys and a key missing", '{"a": {"x": 1, "y": [1]}, "b": "t"}\n{"a": {"x": 2}}\n'),
        # Date-like names: texts as pandas.to_datetime takes them (zones, fractions past
        # microseconds, texts of epochs), kept where it refuses them (naive beside zoned, past 2262).
        ("zoned dates", '{"date": "2020-01-01T10:00:00Z", "created_at": "2020-01-01T10:00:00+01:00"}\n'),
        ("naive beside zoned dates", '{"date": "2020-01-01"}\n{"date": "2020-01-02T10:00:00Z"}\n'),
        ("dates of nanoseconds", '{"date": "2020-01-01T10:00:00.123456789"}\n{"date": null}\n'),
        ("dates past 2262", '{"date": "2300-01-01"}\n'), ("texts of epochs", '{"modified": "1600000000"}\n'),
    ]),
    *OPTIONS,
]

KNOWN = matrix.marks({
    # A fault of pandas, where we keep the sound answer: pandas' parser reads int64's least value
    # in a column of integers beside missing values as a missing value.
    "pandas reads int64's least value beside missing values as missing": [
        "read_csv of pandas' file Int64/hostile",
        "write_csv(index=False) then read_csv Int64/hostile",
        "read_csv(index_col=[[]1]) of pandas' file Int64/hostile",
        "read_csv(sep=*) of pandas' file* Int64/hostile", "read_csv(usecols=*) of pandas' file with its index Int64/hostile",
        "read_csv(skiprows=1, header=None) of pandas' file Int64/hostile",
        "read_csv(names=[[]'x'], skiprows=1) of pandas' file Int64/hostile",
        "read_csv(index_col=0) of pandas' file with its index Int64/hostile",
        *(f"write_csv(sep='{sep}', * then read_csv Int64/hostile" for sep in ";,|"),
        "write_csv(index=True) then read_csv(index_col=[[]0]) of a frame indexed by the column Int64/hostile",
    ],
    FILES: [
        # Nested objects are read as Arrow structs, whose member a line lacks is None, where
        # pandas' dict has no such key.
        "read_json of nested keys and a key missing int64/*",
    ],
})
REFUSED = matrix.marks({
    # (README) pandas parses no times by dtype, and refuses them where a row holds one; a file
    # without rows it reads as empty columns of the dtype.
    "read_csv of times by dtype (pandas' TypeError), also without rows": [
        "read_csv(dtype='datetime64[[]ns]') of pandas' file */random",
    ],
    "column labels that pandas reads as dates (Timestamp labels)": [
        "read_json of labels pandas reads as dates int64/*",
    ],
    matrix.MIXED_VALUES: [
        "write_parquet(index kept) then read_parquet labelled/mixed-index",
        'write_parquet then read_parquet bigint/*',
        'write_parquet then read_parquet mixed/*',
    ],
})


PANDAS_LIMITS = {("to_csv(na_rep='NA') of zoned categories", "int64/*"): "value should be a 'Timestamp' or 'NaT'"}


@pytest.mark.parametrize("case, column", matrix.table(CASES))
def test_table(ext, case, column):
    matrix.check(ext, __name__, case, column, KNOWN, REFUSED)


test_search = matrix.search_test(CASES, KNOWN, REFUSED, limits=PANDAS_LIMITS)
