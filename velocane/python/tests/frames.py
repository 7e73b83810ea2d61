"""pandas frames and the metadata that travels beside them through `execute`.

`from_pandas.frame.metadata` takes a frame and its metadata: the labels of the data columns and
of the index levels, and where pyarrow stores each index level (a RangeIndex as a range entry
with position -1, any other level as a column after the data). `to_pandas.frame.metadata` gives
back a placeholder-labelled frame with the same kind of metadata; `restore` rebuilds the frame.
"""
import pandas as pd


def _scalar(ext, label):
    return ext.Scalar.from_timestamp(label) if isinstance(label, pd.Timestamp) else ext.Scalar(label)


def _name(ext, label, multi=False):
    if multi:
        return ext.ColumnName.MultiFromScalars([_scalar(ext, level) for level in label])
    if label is None:
        return ext.ColumnName.none()
    return ext.ColumnName.Single(_scalar(ext, label))


def metadata_of(ext, df):
    multi = df.columns.nlevels > 1
    data = [ext.ColumnMetadata(_name(ext, label, multi)) for label in df.columns]
    index, entries = [], []
    position = len(data)
    for name in df.index.names:
        column_name = _name(ext, name)
        index.append(ext.ColumnMetadata(column_name))
        if isinstance(df.index, pd.RangeIndex):
            rng = ext.IndexMetadataIndexRange(df.index.start, df.index.stop, df.index.step)
            entries.append(ext.IndexMetadataIndex(column_name, -1, rng))
        else:
            freq = getattr(df.index, "freqstr", None) if df.index.nlevels == 1 else None
            entries.append(ext.IndexMetadataIndex(column_name, position, ext.IndexMetadataIndexRange(0, 0, 0),
                                                  freq or ""))
            position += 1
    if multi:
        column_index_names = ext.ColumnName.MultiFromScalars([ext.Scalar(n) for n in df.columns.names])
    else:
        column_index_names = _name(ext, df.columns.name)
    md = ext.Metadata(data, index, column_index_names, df.index.nlevels > 1)
    return md.with_additional_index_metadata(ext.IndexMetadata(entries))


def placeholders(df):
    """`df` under unique one-level labels: the metadata carries the real ones."""
    flat = df.copy()
    flat.columns = [f"__c{i}" for i in range(df.shape[1])]
    return flat


def restore(frame, md):
    """The frame with its labels, index and column-index names back."""
    labels = [tuple(n) if isinstance(n, list) else n for n in md.column_names]
    out = frame.iloc[:, : len(labels)].copy()
    names = md.column_index_names
    if md.is_multi_level_column_index:
        out.columns = pd.MultiIndex.from_tuples(labels, names=names)
    else:
        out.columns = pd.Index(labels, name=names[0] if isinstance(names, list) else names)
    levels = []
    for entry in md.additional_index_metadata.indexes:
        if entry.is_range_index:
            levels.append(pd.RangeIndex(entry.range.start, entry.range.stop, entry.range.step, name=entry.name))
        elif entry.freq:
            levels.append(pd.DatetimeIndex(frame.iloc[:, entry.pos].array, name=entry.name, freq=entry.freq))
        elif len(md.additional_index_metadata.indexes) > 1:
            # (the values, as pandas' set_index hands them: a level infers its dtype from them)
            levels.append(pd.Series(frame.iloc[:, entry.pos].array, name=entry.name))
        else:
            levels.append(pd.Index(frame.iloc[:, entry.pos].array, name=entry.name))
    out.index = levels[0] if len(levels) == 1 else multi_index(levels)
    return out


def multi_index(levels):
    """The levels as one MultiIndex. pandas' from_arrays checks each level's distinct values as
    categories, which refuses a level of pd.ArrowDtype floats that holds both zeros (two values to
    its factorize, one to the check): such levels are laid by their own factorize, as pandas'
    group-by lays them."""
    try:
        return pd.MultiIndex.from_arrays(levels)
    except ValueError as error:
        if "categories must be unique" not in str(error):
            raise
    factorized = [pd.factorize(level) for level in levels]
    return pd.MultiIndex(levels=[uniques for _, uniques in factorized], codes=[codes for codes, _ in factorized],
                         names=[level.name for level in levels], verify_integrity=False)


def value_kinds(frame):
    """The Python types of the values of every object column (NumPy scalars as the Python
    values they stand for), which tell 1 from 1.0 and True where equality does not."""
    import numpy as np

    return {name: [type(v.item() if isinstance(v, np.generic) else v).__name__ for v in frame[name]]
            for name in frame.columns if frame[name].dtype == object}


def durations(unit, seconds):
    """Durations of `seconds` (None missing) in timedelta64 of `unit`."""
    return pd.Series(pd.to_timedelta(seconds, unit="s")).astype(f"m8[{unit}]")


def zoned(unit, zone, stamps):
    """UTC times of ISO texts (None missing) shown in `zone`, in datetime64 of `unit`."""
    values = pd.to_datetime(stamps, format="ISO8601").tz_localize("UTC").tz_convert(zone)
    return pd.Series(values).astype(f"datetime64[{unit}, {zone}]")
