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


def test_read_json_differs_from_pandas_in_type_inference(run, tmp_path):
    # pyarrow reads ISO texts as timestamps under any name, where pandas converts only date-like
    # names; an all-null column is float64 NaN for both.
    path = write(tmp_path, {"iso_time": ["2020-01-02T03:04:05", None], "when": ["2020-01-02", "2020-01-03"]})
    got = read_json(run, path)
    want = pd.read_json(path, lines=True)
    pdt.assert_series_equal(got["iso_time"], want["iso_time"])
    assert got["when"].dtype == "datetime64[ns]" and want["when"].dtype == object
    pdt.assert_series_equal(got["when"], pd.to_datetime(want["when"]))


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
