"""read_json through `execute`, compared with pandas.read_json(path, lines=True)."""
import json
import re

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pytest

from frames import restore

READ = """module {
  func.func @main() -> (!velocane.pyobj, !velocane.metadata, !vevo.chain) {
    %p = "lumo.get_string"() {value = "PATH"} : () -> !vevo.string
    %t = "velocane.read_json"(%p) : (!vevo.string) -> !velocane.table
    %c = "vevo.new.chain"() : () -> !vevo.chain
    %f, %md, %c2 = "velocane.to_pandas.frame.metadata"(%t, %c) : (!velocane.table, !vevo.chain) -> (!velocane.pyobj, !velocane.metadata, !vevo.chain)
    vevo.return %f, %md, %c2 : !velocane.pyobj, !velocane.metadata, !vevo.chain
  }
}
"""


def read_json(run, path):
    frame, md, _ = run(READ.replace("PATH", str(path)),
                       output_types=["!velocane.pyobj", "!velocane.metadata", "!vevo.chain"])
    return restore(frame, md)


def write(tmp_path, columns):
    rows = [dict(zip(columns, values)) for values in zip(*columns.values())]
    path = tmp_path / "rows.json"
    path.write_text("\n".join(json.dumps(row) for row in rows))
    return path


S, MS, NS = 1600000000, 1600000000000, 1600000000000000000

CASES = {
    "seconds": {"created_at": [S, None, S + 1]},
    "milliseconds": {"date": [MS, MS + 1]},
    "nanoseconds": {"timestamp": [NS, NS + 1]},
    # The unit fits every value, not only the first: seconds would overflow the second one.
    "units by the largest value": {"modified": [S, MS]},
    "names as pandas lower-cases them": {"Updated_At": [S, S + 2], "DateTime": [S, S], "TIMESTAMP_utc": [S, S]},
    "small integers left alone": {"start_time": [S, 5], "date": [20200101, 20200102]},
    "other names left alone": {"count": [S, S], "dates": [S, S], "at": [S, S], "x_time_y": [S, S]},
    "only nulls": {"created_at": [None, None], "n": [1, 2]},
    "mixed types": {"created_at": [S, S], "f": [1.5, None], "s": ["a", "b"], "b": [True, False]},
    "float epochs": {"created_at": [S + 0.5, None, S + 1.25], "date": [MS + 0.5, MS + 1.0],
                     "modified": [1.5, 4e7], "timestamp": [NS / 1e3 + 0.001, NS / 1e3]},
    "integers and floats in one column": {"n": [1, 2.5]},
}


@pytest.mark.parametrize("columns", CASES.values(), ids=CASES.keys())
def test_read_json_equals_pandas(run, tmp_path, columns):
    path = write(tmp_path, columns)
    pdt.assert_frame_equal(read_json(run, path), pd.read_json(path, lines=True))


def test_date_texts_convert_only_under_date_like_names(run, tmp_path):
    # Arrow's reader takes ISO texts for timestamps under any name; pandas converts only
    # date-like names and keeps the others as texts.
    path = write(tmp_path, {"iso_time": ["2020-01-02T03:04:05", None], "when": ["2020-01-02", "2020-01-03"],
                            "day": ["2020-01-02", "2020-01-04"]})
    pdt.assert_frame_equal(read_json(run, path), pd.read_json(path, lines=True))


# A missing path that does not end like a JSON file is JSON text to pandas (ValueError).
@pytest.mark.parametrize("name", ["missing.json", "missing.JSON.gz", "missing", "."])
def test_read_json_of_no_file_raises_pandas_error(run, tmp_path, name):
    path = str(tmp_path / name)
    with pytest.raises((OSError, ValueError)) as want:
        pd.read_json(path, lines=True)
    with pytest.raises(type(want.value), match=f"^{re.escape(str(want.value))}$"):
        read_json(run, path)


@pytest.mark.parametrize("text", [
    b"",                                                          # an empty frame
    b'{"a": 1, "a": 2, "b": 3}\n{"a": 4, "b": 5}\n',             # the last of a repeated key
    b'{"a": 1, "b": 1}\n{"a": "x", "b": 2}\n{"a": 2.5, "b": 3}\n',  # numbers and texts in one column
])
def test_read_json_of_texts_pyarrow_refuses(run, tmp_path, text):
    path = tmp_path / "rows.json"
    path.write_bytes(text)
    got, want = read_json(run, path), pd.read_json(path, lines=True)
    pdt.assert_frame_equal(got, want, check_column_type=False, check_index_type=False)
    for column in want:
        assert [type(v) for v in got[column]] == [type(v) for v in want[column]]


def test_read_json_refuses_a_byte_order_mark(run, tmp_path):
    path = tmp_path / "rows.json"
    path.write_bytes(b'\xef\xbb\xbf{"a": 1}\n')
    with pytest.raises(ValueError, match="^Expected object or value$"):
        pd.read_json(path, lines=True)
    with pytest.raises(ValueError, match="^Expected object or value$"):
        read_json(run, path)


# Texts of numbers as they stand in the file: pandas' decoder sums the fraction's digits scaled
# by a table of powers of ten (0.3 reads as 0.30000000000000004), keeps 15 of them, multiplies
# by pow(10, exponent), and reads integers past int64 as uint64 (or, beside other values, as
# floats); whole floats become integers, texts of numbers and booleans with nulls floats.
NUMBER_TEXTS = {
    "rounding": ["0.3", "2.220446049e-16", "4.940656458e-324", "-0.0", "1.2345678901234567890123", "1e-7",
                 "123456.789e3", "-1.5E+2", "9007199254740993.5", "0.1e308", "0"],
    "uint64": ["18446744073709551615", "9223372036854775808", "0"],
    "past int64 beside negatives": ["9223372036854775808", "-1"],
    "past int64 beside null": ["9223372036854775808", "null"],
    # The decoder misses this overflow of 64 bits and reads the wrapped integer.
    "wrapped": ["30000000000000000000", "1"],
    "whole floats": ["1.0", "-2.0", "1e3"],
    "whole floats past int64": ["1.0", "9.3e18"],
    "whole floats with null": ["1.0", "null"],
    "texts of numbers": ['"1.5"', '" 3"', '"1_0"', "null"],
    "texts of whole numbers": ['"1"', '"-2"'],
    "texts of numbers and words": ['"1.5"', '"x"'],
    "booleans with null": ["true", "null", "false"],
    "booleans": ["true", "false"],
    "nulls": ["null", "null"],
}


@pytest.mark.parametrize("texts", NUMBER_TEXTS.values(), ids=NUMBER_TEXTS.keys())
def test_numbers_read_as_pandas_decodes_them(run, tmp_path, texts):
    path = tmp_path / "rows.json"
    path.write_text("".join(f'{{"v": {text}, "k": {i}}}\n' for i, text in enumerate(texts)))
    pdt.assert_frame_equal(read_json(run, path), pd.read_json(path, lines=True))


@pytest.mark.parametrize("text", ["18446744073709551616", "-9223372036854775809", "18446744073709551616.5",
                                  "-99999999999999999999e-3"])
def test_integer_parts_past_64_bits_raise_as_pandas(run, tmp_path, text):
    path = tmp_path / "rows.json"
    path.write_text(f'{{"v": 1}}\n{{"v": {text}}}\n')
    with pytest.raises(ValueError) as want:
        pd.read_json(path, lines=True)
    with pytest.raises(ValueError, match=f"^{re.escape(str(want.value))}$"):
        read_json(run, path)
