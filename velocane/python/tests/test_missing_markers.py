"""The marker of a missing value in an object column (None, NaN, NA or NaT) as pandas keeps it:
through the import and export, the readers and writers, the operations that move values, and
as pandas sets it where an operation makes a missing value. The cases are the differential
matrix's own, whose comparer tells the markers apart."""
import numpy as np
import pandas as pd
import pytest

from differential import matrix, test_casts, test_files, test_groupby, test_merge, test_rows, test_strings, test_windows

COLUMNS = {
    "texts and None": pd.Series(["a", None, "b"], name="v"),
    "texts and NaN": pd.Series(["a", np.nan, "b"], name="v"),
    "texts and NA": pd.Series(["a", pd.NA, "b"], dtype=object, name="v"),
    "texts and NaT": pd.Series(["a", pd.NaT, "b"], dtype=object, name="v"),
    "texts, None and NaN": pd.Series(["a", None, "b", np.nan], name="v"),
    "booleans, None and NaN": pd.Series([True, None, False, np.nan], name="v"),
    "integers and None": pd.Series([1, None, 3], dtype=object, name="v"),
    "booleans and NA": pd.Series([True, pd.NA, False], dtype=object, name="v"),
    "NaN only": pd.Series([np.nan, np.nan], dtype=object, name="v"),
    "NaT only": pd.Series([pd.NaT, pd.NaT], dtype=object, name="v"),
    "bytes and NaN": pd.Series([b"a", np.nan], dtype=object, name="v"),
    # pyarrow would cut these to microseconds
    "nanosecond times and NaT": pd.Series([pd.Timestamp(1), pd.NaT], dtype=object, name="v"),
    "nanosecond durations and None": pd.Series([pd.Timedelta(1), None], dtype=object, name="v"),
}
FILES = ["read_parquet of pandas' file", "read_feather of pandas' file", "read_json of pandas' file",
         "read_csv of pandas' file", "write_parquet then read_parquet"]
NAMES = ["import and export", *FILES, "filter(alternate)", "sort_values(ascending=True, na_position=last)",
         "concat(twice)", "melt(k)", "where(alternate, None)", "where(alternate, 0)", "shift(1)", "shift(100)",
         "groupby(k).shift(1)", "merge(how=left)", "str.upper()", "str.isupper()", "startswith('a')",
         "astype(category)",
         "groupby(k, dropna=True).first()", "groupby(k, dropna=True).last()", "groupby(k, dropna=True).min()"]
MODULES = (test_casts, test_files, test_groupby, test_merge, test_rows, test_strings, test_windows)
CASES = {case.name: case for module in MODULES for case in module.CASES if case.name in NAMES}
# pandas writes no file of these, or reads them as other values than they were (its writer cuts
# times to microseconds).
UNWRITTEN = {"texts and NA", "texts and NaT", "integers and None", "booleans and NA", "bytes and NaN",
             "nanosecond times and NaT", "nanosecond durations and None"}
# Columns of times, which pandas infers back to their dtype where it stacks, merges or reads them
# as texts: only the operations that move their values.
TIMES = {"NaT only", "nanosecond times and NaT", "nanosecond durations and None"}
MOVES = {"import and export", "filter(alternate)", "sort_values(ascending=True, na_position=last)", "concat(twice)",
         "shift(1)", "shift(100)", "where(alternate, None)", "groupby(k, dropna=True).first()",
         "groupby(k, dropna=True).last()"}


PAIRS = [(column, name) for column in COLUMNS for name in NAMES
         if not (name in FILES and column in UNWRITTEN) and not (column in TIMES and name not in MOVES)]


@pytest.mark.parametrize("column, name", PAIRS)
def test_missing_marker_as_pandas_keeps_it(ext, column, name):
    found, _ = matrix.run_case(ext, CASES[name], COLUMNS[column])
    assert found is None, found


def test_a_file_read_back_gives_none_where_pandas_wrote_nan(ext, tmp_path):
    """pandas reads a missing text of a Parquet, Feather or JSON file as None, whatever the frame
    it wrote held; read_csv gives NaN."""
    frame = pd.DataFrame({"s": ["a", np.nan]})
    for reader, write in [("read_parquet", frame.to_parquet), ("read_feather", frame.to_feather),
                          ("read_json", lambda f: frame.to_json(f, orient="records", lines=True))]:
        path = str(tmp_path / reader)
        write(path)
        got = matrix.ours(ext, matrix.Case(reader, None, test_files.read_program(reader, path)), None)
        assert got["s"].tolist() == ["a", None], reader


@pytest.mark.parametrize("values", [[None] * 4, ["a", pd.NA, "a", pd.NA], [b"a", None, b"a", None], [pd.NaT] * 4])
@pytest.mark.parametrize("name", ["sum", "size"])
def test_missing_group_of_object_keys_is_labelled_nan(ext, values, name):
    """pandas labels the group of missing keys held as objects NaN, whatever marker they held."""
    from test_groupby import agg
    frame = pd.DataFrame({"v": pd.Series(values, dtype=object), "w": [1, 1, 2, 1]})
    got = agg(ext, frame, ["v"], (name,), as_index=False, dropna=False)
    expected = getattr(frame.groupby("v", dropna=False, as_index=False), name)()
    assert [type(x) for x in got["v"]] == [type(x) for x in expected["v"]]
    pd.testing.assert_frame_equal(got, expected)
