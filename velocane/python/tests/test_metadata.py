import numpy as np
import pytest


def name(ext, *levels):
    if len(levels) == 1:
        return ext.ColumnName.Single(ext.Scalar(levels[0]))
    return ext.ColumnName.MultiFromScalars([ext.Scalar(level) for level in levels])


def meta(ext, data, index=(), column_index_names=None, multi_row=False):
    return ext.Metadata([ext.ColumnMetadata(n) for n in data], [ext.ColumnMetadata(n) for n in index],
                        column_index_names or ext.ColumnName.none(), multi_row)


def test_column_names_read_back(ext):
    m = meta(ext, [name(ext, "a"), name(ext, 0), name(ext, "x", "y")], index=[name(ext, "i")])
    names = m.column_names
    assert names[0] == "a"
    assert type(names[1]) is np.int64 and names[1] == 0
    assert names[2] == ["x", "y"]
    assert meta(ext, []).column_names == []
    assert m.column_index_names == [None]
    assert not m.is_multi_level_column_index
    assert not m.is_multilevel_row_index
    assert m.additional_column_metadata_vector is None
    assert m.additional_index_metadata is None


def test_multi_level_column_index(ext):
    m = meta(ext, [name(ext, "a", "b")], column_index_names=name(ext, "l0", "l1"), multi_row=True)
    assert m.column_index_names == ["l0", "l1"]
    assert m.is_multi_level_column_index
    assert m.is_multilevel_row_index


def test_tuple_labels_and_levels(ext):
    a, b = ext.Scalar("a"), ext.Scalar("b")
    single = ext.ColumnName.SingleFromScalars([a, [b, ext.Scalar(1)]])
    multi = ext.ColumnName.MultiFromScalars((a, [b]))
    m = meta(ext, [single, multi, ext.ColumnName.SingleFromScalars(a), ext.ColumnName.MultiFromScalars([])])
    assert m.column_names == [("a", ("b", 1)), ["a", ("b",)], "a", []]


@pytest.mark.parametrize("value", [("a",), None, 1, "a"])
def test_single_from_scalars_refuses_other_objects(ext, value):
    with pytest.raises(TypeError, match="^obj is not Scalar or list of Scalars$"):
        ext.ColumnName.SingleFromScalars(value)
    with pytest.raises(TypeError, match="^obj is not Scalar or list of Scalars$"):
        ext.ColumnName.SingleFromScalars([ext.Scalar(1), [value]])


def test_multi_from_scalars_refuses_strings(ext):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        ext.ColumnName.MultiFromScalars("ab")


def test_deeply_nested_label_raises_recursion_error(ext):
    nested = []
    for _ in range(100000):
        nested = [nested]
    with pytest.raises(RecursionError):
        ext.ColumnName.SingleFromScalars(nested)


def test_none_is_refused_where_an_object_is_needed(ext):
    with pytest.raises(TypeError):
        ext.ColumnMetadata(None)
    with pytest.raises(TypeError):
        ext.ColumnName.Single(None)
    with pytest.raises(TypeError):
        ext.Metadata([None], [], ext.ColumnName.none(), False)
    with pytest.raises(TypeError):
        ext.Metadata([], [], None, False)
    with pytest.raises(TypeError):
        ext.VectorOrScalarOfColumnNames.make_vector([None])
    with pytest.raises(TypeError):
        ext.metadata.project(None, ext.VectorOrScalarOfColumnNames.make_vector([]), False)
    with pytest.raises(TypeError):
        ext.IndexMetadata([None])
    with pytest.raises(TypeError):
        meta(ext, []).with_additional_index_metadata(None)


def test_index_metadata(ext):
    rng = ext.IndexMetadataIndexRange(0, 10, 2)
    assert (rng.start, rng.stop, rng.step) == (0, 10, 2)
    ranged = ext.IndexMetadataIndex(ext.ColumnName.none(), -1, rng)
    stored = ext.IndexMetadataIndex(name(ext, "k"), 0, rng)
    assert ranged.is_range_index and not stored.is_range_index
    assert ranged.name is None and stored.name == "k"
    assert stored.pos == 0 and stored.range.stop == 10
    index = ext.IndexMetadata([ranged, stored])
    assert [i.pos for i in index.indexes] == [-1, 0]
    m = meta(ext, [name(ext, "a")]).with_additional_index_metadata(index)
    assert [i.pos for i in m.additional_index_metadata.indexes] == [-1, 0]
    with pytest.raises(AttributeError):
        stored.pos = 1
    with pytest.raises(TypeError):
        ext.IndexMetadataIndex(name(ext, "k"), 2**31, rng)


def test_str(ext):
    m = meta(ext, [name(ext, "a")], index=[name(ext, "i")])
    assert str(m) == ("Metadata(dataColumns=[ColumnMetadata(name='a')],indexColumns=[ColumnMetadata(name='i')],"
                      "column_index_names=Null,isMultiLevelColumnIndex=0,isMultiLevelRowIndex=0)")


def test_project(ext):
    m = meta(ext, [name(ext, "a"), name(ext, "b"), name(ext, "c")])
    picked = ext.metadata.project(m, ext.VectorOrScalarOfColumnNames.make_vector([name(ext, "c"), name(ext, "a")]), False)
    assert picked.column_names == ["c", "a"]
    one = ext.metadata.project(m, ext.VectorOrScalarOfColumnNames.make_scalar(name(ext, "b")), False)
    assert one.column_names == ["b"]
    missing = ext.VectorOrScalarOfColumnNames.make_vector([name(ext, "zz")])
    assert ext.metadata.project(m, missing, False) is None
