"""String columns exported to pandas: object columns of str, missing values as NaN, equal
values sharing one object, whatever the cardinality, chunking or string type."""
import math

import numpy as np
import pandas as pd
import pandas.testing as pdt
import pyarrow as pa
import pyarrow.parquet as pq
import pytest

from frames import metadata_of, restore
from test_files import read
from test_roundtrip import BACK_TYPES, FRAME_TYPES, ROUND_TRIP

# Past the row count from which the cardinality of a column is sampled.
ROWS = 120_000


def texts(period, rows=ROWS, missing_every=13):
    return [None if i % missing_every == 3 else f"v{i % period}" for i in range(rows)]


def with_nan_for_missing(df):
    """pandas' marker of a missing value in an object column: NaN, not None."""
    out = df.copy()
    for i in range(out.shape[1]):
        if out.dtypes.iloc[i] == object:
            column = out.iloc[:, i]
            out.isetitem(i, column.where(column.notna(), np.nan))
    return out


def assert_objects_as_pandas_holds_them(values):
    """Missing values are float NaN (not None); each distinct text is one object."""
    present = [v for v in values if isinstance(v, str)]
    assert all(isinstance(v, float) and math.isnan(v) for v in values if not isinstance(v, str))
    assert len({id(v) for v in present}) == len(set(present))


FRAMES = {
    "few values with missing ones": pd.DataFrame({"s": texts(7), "i": np.arange(ROWS)}),
    "many values with missing ones": pd.DataFrame({"s": texts(100_000), "f": np.arange(ROWS) / 2}),
    "a short column": pd.DataFrame({"s": ["b", None, "a", "b", np.nan, ""]}),
    "no rows": pd.DataFrame({"s": pd.Series([], dtype=object), "i": pd.Series([], dtype="int64")}),
    "categorical beside texts": pd.DataFrame({
        "c": pd.Categorical(texts(5), categories=[f"v{k}" for k in (4, 2, 0, 1, 3)], ordered=True),
        "s": texts(5)}),
    "text index": pd.DataFrame({"i": np.arange(ROWS)}, index=pd.Index(texts(50), name="key")),
}


def round_trip(ext, run, df):
    frame, md, _ = run(ROUND_TRIP, FRAME_TYPES, [df, metadata_of(ext, df), None], BACK_TYPES)
    return restore(frame, md)


@pytest.mark.parametrize("key", FRAMES)
def test_exported_texts_equal_pandas(ext, run, key):
    df = FRAMES[key]
    got = round_trip(ext, run, df)
    want = with_nan_for_missing(df)
    if isinstance(want.index.dtype, np.dtype) and want.index.dtype == object:
        want.index = pd.Index(want.index.to_series().where(want.index.notna(), np.nan), name=want.index.name)
    pdt.assert_frame_equal(got, want)
    for i, dtype in enumerate(got.dtypes):
        if dtype == object:
            assert_objects_as_pandas_holds_them(got.iloc[:, i].tolist())
    if got.index.dtype == object:
        assert_objects_as_pandas_holds_them(list(got.index))


@pytest.mark.parametrize("string_type", [pa.string(), pa.large_string()])
def test_chunked_texts_of_either_string_type(run, tmp_path, string_type):
    table = pa.table({"s": pa.array(texts(30_000), string_type), "i": pa.array(range(ROWS))})
    path = tmp_path / "texts.parquet"
    pq.write_table(table, path, row_group_size=25_000)
    got = read(run, "read_parquet", path)
    pdt.assert_frame_equal(got, with_nan_for_missing(pd.read_parquet(path)))
    assert_objects_as_pandas_holds_them(got["s"].tolist())


def test_a_text_column_without_values(ext, run):
    got = round_trip(ext, run, pd.DataFrame({"s": pd.Series([None] * 4, dtype=pd.ArrowDtype(pa.string()))}))
    pdt.assert_frame_equal(got, pd.DataFrame({"s": [np.nan] * 4}, dtype=object))
    assert_objects_as_pandas_holds_them(got["s"].tolist())
