// The pandas interchange and CSV kernels, run in an embedded interpreter of the project's venv
// and compared with pandas itself through pandas.testing.
#include "velocane/backends/zuna/pandas/python_kernels.h"

#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <fstream>
#include <string>

#include <arrow/api.h>
#include <arrow/util/thread_pool.h>

#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/tests/test_util.h"
#include "vevo_runtime/lib/runtime/host/kernel_registry.h"
#include "zuna/src/zuna/tests/column_test_util.h"
#include "zuna/src/zuna/tests/failing_pool.h"

namespace py = pybind11;

namespace zunabe {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using velocane::ColumnName;
using velocane::Metadata;

// One interpreter for the whole test binary, started on first use and never finalised (pyarrow
// and numpy do not support re-initialisation). The main thread keeps the interpreter lock.
void EnsureInterpreter() {
  // A function-local static is initialised once, even when several threads arrive together, so
  // repeated calls from SetUp cost one check. The bool carries no information; it exists to give
  // the lambda a place to run.
  static const bool started = [] {
    py::initialize_interpreter();
    // Position 0 puts the venv's packages ahead of whatever the interpreter finds by itself. This
    // has to happen before the first import of pandas, since an imported module stays in
    // sys.modules and a later path change would not replace it.
    py::module_::import("sys").attr("path").attr("insert")(0, VELOCANE_TEST_SITE_PACKAGES);
    return true;
  }();
  (void)started;
}

// ---- labels and metadata, as the Python layer builds and reads them -------------------------

std::shared_ptr<velocane::Scalar> ScalarOf(py::handle value) {
  if (value.is_none()) return velocane::Scalar::Null();
  // The bool test has to come before the int test: Python's bool is a subclass of int, so True
  // would otherwise become the integer label 1.
  if (py::isinstance<py::bool_>(value)) {
    return std::make_shared<velocane::BoolScalar>(value.cast<bool>(), true);
  }
  // Matches Python ints and their subclasses. A numpy integer is neither and would fall through to
  // the text branch; an int outside the 64-bit range makes the cast throw.
  if (py::isinstance<py::int_>(value)) {
    return std::make_shared<velocane::I64Scalar>(value.cast<int64_t>(), true);
  }
  // Whatever is left is stored as its str() text. A float label 1.5 thus becomes the string "1.5"
  // and comes back from PyOf as a string, so frames meant to round-trip need str, int, bool or
  // None labels.
  return std::make_shared<velocane::StringScalar>(py::str(value).cast<std::string>(), true);
}

// A str/int/None label; a tuple is a multi-level label when `multi` is set.
std::shared_ptr<ColumnName> NameOf(py::handle label, bool multi) {
  // Without `multi` a tuple is not taken apart; ScalarOf would store its printed form as one text.
  if (!multi) return ColumnName::Single(ScalarOf(label));
  std::vector<std::shared_ptr<velocane::Scalar>> levels;
  for (py::handle level : label) levels.push_back(ScalarOf(level));
  return ColumnName::MultiFromScalars(levels);
}

// The inverse of ScalarOf for text, integer, bool and null. The static casts rely on type() naming
// the concrete class, and a scalar of another type comes back as None.
py::object PyOf(const std::shared_ptr<velocane::Scalar>& scalar) {
  switch (scalar->type()) {
    case velocane::Scalar::Type::String:
      return py::str(static_cast<const velocane::StringScalar&>(*scalar).value);
    case velocane::Scalar::Type::I64:
      return py::int_(static_cast<const velocane::I64Scalar&>(*scalar).value);
    case velocane::Scalar::Type::Bool:
      return py::bool_(static_cast<const velocane::BoolScalar&>(*scalar).value);
    default:
      return py::none();
  }
}

py::object LabelOf(const std::shared_ptr<ColumnName>& name) {
  // One level gives the bare value, several give a tuple, which is the form that both
  // MultiIndex.from_tuples and its `names` argument take in Restore.
  const auto scalars = name->GetColumnNameToScalarsUnsafe();
  if (name->IsSingleLevel()) return PyOf(scalars.at(0));
  py::list levels;
  for (const auto& s : scalars) levels.append(PyOf(s));
  return py::tuple(levels);
}

// The metadata that travels beside `df`: a RangeIndex as an entry with position -1, other
// index levels as columns after the data.
Metadata MetadataOf(const py::object& df) {
  py::object columns = df.attr("columns");
  // With several column levels, iterating over `columns` yields tuples, and NameOf splits them
  // into one scalar per level.
  const bool multi = columns.attr("nlevels").cast<int>() > 1;
  Metadata::Columns data, index;
  for (py::handle label : columns) {
    data.push_back(std::make_shared<velocane::ColumnMetadata>(NameOf(label, multi)));
  }
  py::object pandas = py::module_::import("pandas");
  py::object idx = df.attr("index");
  velocane::IndexMetadata entries;
  // Index levels that are stored as columns are numbered on from the data. With eight data columns
  // and a two-level index the levels get positions 8 and 9.
  int32_t position = static_cast<int32_t>(data.size());
  py::list names = idx.attr("names");
  // A RangeIndex has a single name, so the range branch below runs at most once for a frame.
  // `index` and `entries.indexes` grow together, and Restore depends on that pairing when it looks
  // up level names.
  for (size_t k = 0; k < names.size(); ++k) {
    index.push_back(std::make_shared<velocane::ColumnMetadata>(NameOf(names[k], false)));
    velocane::IndexMetadata::Index entry;
    entry.name = index.back()->name;
    if (py::isinstance(idx, pandas.attr("RangeIndex"))) {
      // A range takes up no column, so `position` is not advanced here; start, stop and step are
      // enough to rebuild the level.
      entry.pos = -1;
      entry.range = {idx.attr("start").cast<int64_t>(), idx.attr("stop").cast<int64_t>(),
                     idx.attr("step").cast<int64_t>()};
    } else {
      entry.pos = position++;
    }
    entries.indexes.push_back(entry);
  }
  py::list column_names = columns.attr("names");
  // The names of a multi-level header form one label with as many levels as the header, hence the
  // conversion to a tuple. A single-level header has exactly one name, which may be None.
  std::shared_ptr<ColumnName> column_index_names =
      multi ? NameOf(py::tuple(column_names), true) : NameOf(column_names[0], false);
  return Metadata(data, index, column_index_names, idx.attr("nlevels").cast<int>() > 1,
                  std::nullopt, entries);
}

// The DataFrame with its labels, index and column-index names restored from the exported
// placeholder-labelled frame and its metadata.
py::object Restore(const py::object& frame, const Metadata& md) {
  py::object pandas = py::module_::import("pandas");
  const size_t num_data = md.dataColumns.size();
  // Takes all rows and the first num_data columns, which drops the stored index levels at the end.
  // The copy keeps the label and index assignments below from touching the exported frame, which
  // is read again for the index values.
  py::object out = frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                          py::slice(0, static_cast<py::ssize_t>(num_data), 1))]
            .attr("copy")();
  py::list labels;
  for (const auto& column : md.dataColumns) labels.append(LabelOf(column->name));
  const bool multi = md.IsMultiLevelColumnIndex();
  py::object column_names = LabelOf(md.column_index_names);
  if (multi) {
    out.attr("columns") = pandas.attr("MultiIndex").attr("from_tuples")(
        labels, py::arg("names") = column_names);
  } else {
    out.attr("columns") = pandas.attr("Index")(labels, py::arg("name") = column_names);
  }
  py::list levels;
  for (size_t i = 0; i < md.additional_index_metadata->indexes.size(); ++i) {
    // Entry i describes the level whose name is in indexColumns[i], so both lists must have the
    // same order and length. The index description itself must be present, as it is dereferenced
    // without a test.
    const auto& entry = md.additional_index_metadata->indexes[i];
    py::object name = LabelOf(md.indexColumns[i]->name);
    if (entry.pos < 0) {
      levels.append(pandas.attr("RangeIndex")(entry.range.start, entry.range.stop,
                                              entry.range.step, py::arg("name") = name));
    } else {
      // `.array` hands over the column's pandas array with its own dtype, so a time zone or a
      // categorical type is not lost on the way to the new Index.
      py::object values = frame.attr("iloc")[py::make_tuple(
          py::slice(py::none(), py::none(), py::none()), py::int_(entry.pos))].attr("array");
      levels.append(pandas.attr("Index")(values, py::arg("name") = name));
    }
  }
  // A single level must become a plain Index: a MultiIndex of one level is a different index type,
  // and the comparison with the input would fail.
  if (levels.size() == 1) {
    out.attr("index") = levels[0];
  } else {
    out.attr("index") = pandas.attr("MultiIndex").attr("from_arrays")(levels);
  }
  return out;
}

// "" when pandas.testing finds the frames equal, else its message.
std::string FrameDifference(const py::object& got, const py::object& want) {
  // In its default form assert_frame_equal also compares dtypes, index and the names of index and
  // columns, so a lost name counts as a difference. Any other Python exception raised in the call
  // is turned into a message as well, rather than leaving the test as a C++ exception.
  try {
    py::module_::import("pandas.testing").attr("assert_frame_equal")(got, want);
    return "";
  } catch (const py::error_already_set& e) {
    return std::string(e.what()) + "\ngot:\n" + py::str(got).cast<std::string>() + "\nwant:\n" +
           py::str(want).cast<std::string>();
  }
}

// llvm::toString consumes the error. An llvm::Error that is destroyed unhandled aborts the process
// in builds with LLVM's checks on, so the failure paths in these tests pass theirs through here.
std::string Text(llvm::Error error) { return llvm::toString(std::move(error)); }

// The exported frame of `table`, restored.
py::object Export(const TableHandle& table) {
  auto exported = to_pandas_frame_metadata(table);
  EXPECT_TRUE(static_cast<bool>(exported));
  // gtest's ASSERT macros return void and cannot be used in a function with a result. The failure
  // is recorded by hand and None returned, which the caller's frame comparison then reports too.
  if (!exported) {
    ADD_FAILURE() << Text(exported.takeError());
    return py::none();
  }
  return Restore(std::get<0>(*exported), *std::get<1>(*exported));
}

// Starts the interpreter before a test body runs and gives it a Python namespace with np, pd and
// pa in it. Tests pass C++ objects to Python by assigning them in that namespace and then
// evaluating an expression that names them.
class PythonKernelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureInterpreter();
    // pybind11's dict constructor takes a new reference to an object that is already a dict, so
    // this is the namespace of __main__ itself and not a copy. Names such as `path`, `frame` or
    // `frames` stay there after a test, so a test should set what it reads.
    scope_ = py::dict(py::module_::import("__main__").attr("__dict__"));
    py::exec("import numpy as np, pandas as pd, pyarrow as pa", scope_);
  }
  // Takes a single expression and returns its value; statements and assignments have to go through
  // py::exec.
  py::object Eval(const std::string& expression) { return py::eval(expression, scope_); }

  py::object scope_;  // a dict, made once the interpreter runs
};

// ---- pandas interchange --------------------------------------------------------------------

TEST(WithPyarrowErrorAsBuiltinTest, WordsPyarrowsExceptionsAsTheirBuiltinClassesWithoutTheTraceback) {
  // The pairs pin three rules. The text from the blank line and "At:" onwards is cut off, a
  // pyarrow class name with or without its module becomes the builtin name (ArrowInvalid turns
  // into ValueError), and a text that already starts with a builtin class keeps it.
  const struct {
    const char* captured;
    const char* worded;
  } kCases[] = {
      {"ArrowInvalid: Could not convert 'x' with type str: tried to convert to int64\n\nAt:\n  pyarrow/error.pxi(92)",
       "ValueError: Could not convert 'x' with type str: tried to convert to int64"},
      {"pyarrow.lib.ArrowTypeError: Expected bytes", "TypeError: Expected bytes"},
      {"ArrowNotImplementedError: no kernel", "NotImplemented: no kernel"},
      {"OverflowError: can't convert negative value to unsigned int\n\nAt:\n  pyarrow/scalar.pxi",
       "OverflowError: can't convert negative value to unsigned int"},
      {"TypeError: Invalid value 'x' for dtype 'Int64'", "TypeError: Invalid value 'x' for dtype 'Int64'"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(WithPyarrowErrorAsBuiltin(arrow::Status::Invalid(c.captured)).message(), c.worded) << c.captured;
  }
  EXPECT_TRUE(WithPyarrowErrorAsBuiltin(arrow::Status::OK()).ok());
}

TEST_F(PythonKernelsTest, FramesRoundTripEqualToTheInput) {
  // The frames cover the index forms that MetadataOf tells apart. RangeIndex(10, 22, 2) has the
  // six values 10, 12 up to 20, so a start or step lost on the way would show. The others have a
  // named stored level, two levels of which one is unnamed and both hold duplicates, a two-level
  // header, and no rows at all.
  py::exec(R"(
n = 6
base = pd.DataFrame({
    "i": np.arange(n, dtype="int64"),
    "f": [1.5, np.nan, 3.0, 4.0, np.nan, 6.25],
    "b": [True, False, True, True, False, False],
    "s": ["a", None, "c", "d", "e", None],
    "t": pd.to_datetime(["2020-01-01 00:00", None, "2021-06-30 12:00", "2022-02-02 00:00", "2023-03-03 00:30", None]),
    "tz": pd.to_datetime(["2020-01-01", None, "2021-06-30", "2022-02-02", "2023-03-03", "2024-04-04"]).tz_localize("Asia/Tokyo"),
    "td": pd.to_timedelta([1, 2, None, 4, 5, 6], unit="s"),
    "c": pd.Categorical(["x", "y", None, "x", "z", "y"]),
})
frames = [
    base,
    base.set_axis(pd.RangeIndex(10, 10 + 2 * n, 2)),
    base.set_index(pd.Index(list("uvwxyz"), name="key")),
    base.set_index([pd.Index([1, 1, 2, 2, 3, 3], name="k1"), pd.Index(list("ababab"), name=None)]),
    base[["i", "f"]].set_axis(pd.MultiIndex.from_tuples([("a", "x"), ("b", "y")], names=["outer", "inner"]), axis=1),
    base.iloc[:0],
]
)",
           scope_);
  py::list frames = scope_["frames"];
  for (size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    py::object df = frames[k];
    // The metadata is built from the same frame that is imported, so the column positions in it
    // match the order in which the data and index columns are laid out.
    auto imported = from_pandas_frame_metadata(df, MetadataOf(df));
    ASSERT_TRUE(static_cast<bool>(imported)) << Text(imported.takeError());
    // The handle of one call is the input of the next.
    TableHandle handle = *imported;
    EXPECT_EQ(FrameDifference(Export(handle), df), "");
  }
}

TEST_F(PythonKernelsTest, ImportRefusesMetadataThatDoesNotMatchTheFrame) {
  py::object df = Eval("pd.DataFrame({'a': [1, 2], 'b': [3, 4]}, index=pd.Index([7, 8], name='k'))");
  Metadata md = MetadataOf(df);
  // The unchanged metadata must be accepted first. Otherwise the refusals below could come from
  // something other than the one thing that is altered in each variant.
  ASSERT_TRUE(static_cast<bool>(from_pandas_frame_metadata(df, md)));

  // One data column too few: pyarrow's table has a column more than the metadata says.
  Metadata short_md({md.dataColumns[0]}, md.indexColumns, md.column_index_names, false,
                    std::nullopt, md.additional_index_metadata);
  // The stored level said to be at position 7.
  velocane::IndexMetadata moved = *md.additional_index_metadata;
  // Two data columns and one stored level occupy positions 0 to 2, so 7 lies outside the table.
  moved.indexes[0].pos = 7;
  Metadata moved_md(md.dataColumns, md.indexColumns, md.column_index_names, false, std::nullopt,
                    moved);
  // More entries than index columns, and no index description at all.
  velocane::IndexMetadata two = *md.additional_index_metadata;
  // The same level is described twice while indexColumns still holds one column.
  two.indexes.push_back(two.indexes[0]);
  Metadata two_md(md.dataColumns, md.indexColumns, md.column_index_names, false, std::nullopt,
                  two);
  Metadata bare_md(md.dataColumns, md.indexColumns, md.column_index_names, false);
  // A range level of another length than the frame.
  velocane::IndexMetadata range = *md.additional_index_metadata;
  range.indexes[0].pos = -1;
  // Start 0, stop 5 and step 1 describe five rows, while the frame it is tried on has two.
  range.indexes[0].range = {0, 5, 1};
  Metadata range_md(md.dataColumns, md.indexColumns, md.column_index_names, false, std::nullopt,
                    range);
  // An empty index description for the one index level.
  Metadata empty_md(md.dataColumns, md.indexColumns, md.column_index_names, false, std::nullopt,
                    velocane::IndexMetadata{});
  // Multi-level column index names over single-level labels, and the reverse.
  Metadata multi_md(md.dataColumns, md.indexColumns, ColumnName::MultiFromStrings({"outer", "inner"}),
                    false, std::nullopt,
                    md.additional_index_metadata);
  // The labels become ('a', 'x') and ('a', 'y'), two levels deep, while the column-index name
  // taken from `md` stays at one level.
  Metadata::Columns tuple_labels;
  for (const char* level : {"x", "y"}) {
    tuple_labels.push_back(
        std::make_shared<velocane::ColumnMetadata>(ColumnName::MultiFromStrings({"a", level})));
  }
  Metadata tuples_md(tuple_labels, md.indexColumns, md.column_index_names, false, std::nullopt,
                     md.additional_index_metadata);
  // range_md is left out of this list, because `df` stores its index level as a column and a range
  // entry would clash with that as well. It is tried below on a frame whose index is a range.
  for (const Metadata* bad :
       {&short_md, &moved_md, &two_md, &bare_md, &empty_md, &multi_md, &tuples_md}) {
    auto result = from_pandas_frame_metadata(df, *bad);
    ASSERT_FALSE(static_cast<bool>(result));
    EXPECT_THAT(Text(result.takeError()), StartsWith("ValueError: from_pandas_frame_metadata: "));
  }
  py::object plain = Eval("pd.DataFrame({'a': [1, 2], 'b': [3, 4]})");
  auto result = from_pandas_frame_metadata(plain, range_md);
  ASSERT_FALSE(static_cast<bool>(result));
  EXPECT_THAT(Text(result.takeError()), StartsWith("ValueError: "));
}

TEST_F(PythonKernelsTest, ObjectColumnThatPyarrowRefusesIsRefusedByName) {
  // No member holds a list, and pyarrow refuses a list beside a number: the refusal names the
  // column and the types of its values, not pyarrow's text.
  py::object df = Eval("pd.DataFrame({'x': [1.5, 2.5], 'a': [1, [2]]})");
  auto result = from_pandas_frame_metadata(df, MetadataOf(df));
  ASSERT_FALSE(static_cast<bool>(result));
  EXPECT_THAT(Text(result.takeError()),
              HasSubstr("from_pandas is not supported for the object column 'a' of values of types int, list"));
  // A Python exception left pending would surface in some later, unrelated call into the
  // interpreter, so a refusal has to travel in the returned error alone.
  ASSERT_FALSE(PyErr_Occurred());
  // A captured exception outlives the call that raised it, so it is dropped here instead of being
  // carried into the following tests.
  ClearCapturedPythonErrors();
}

TEST_F(PythonKernelsTest, ExportDescribesRangeAndStoredIndexLevels) {
  // Range 0, 4, 2 stands for the values 0 and 2, which matches the two rows of the columns. The
  // range level comes before the stored one on purpose: it must not shift the position of `k`.
  auto table = ZunaTable::Make(
      {testing::Int64Col("a", "[1, 2]"), testing::Int64Col("b", "[3, 4]"),
       testing::Int64Col("c", "[5, 6]")},
      {RangeColumn::Make(testing::Name("r"), Range{0, 4, 2}), testing::Int64Col("k", "[8, 9]")},
      ColumnName::None(), true, -1);
  auto exported = to_pandas_frame_metadata(TableHandle{table});
  ASSERT_TRUE(static_cast<bool>(exported)) << Text(exported.takeError());
  py::object frame = std::get<0>(*exported);
  // Three data columns plus the stored level make four placeholders; the range level has no column
  // in the frame.
  EXPECT_EQ(py::str(frame.attr("columns").attr("tolist")()).cast<std::string>(),
            "['__dummy_column_name__0', '__dummy_column_name__1', '__dummy_column_name__2', "
            "'__dummy_column_name__3']");
  const auto& entries = std::get<1>(*exported)->additional_index_metadata->indexes;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].pos, -1);
  EXPECT_EQ(entries[0].range.stop, 4);
  EXPECT_EQ(entries[0].range.step, 2);
  // Positions 0 to 2 belong to a, b and c. The range took none, so the stored level sits at 3
  // although it is the second index entry.
  EXPECT_EQ(entries[1].pos, 3);
  // A stored level leaves its range fields at zero.
  EXPECT_EQ(entries[1].range.start + entries[1].range.stop + entries[1].range.step, 0);

  // A table made without index columns is still exported with one index entry, a range over its
  // three rows.
  auto plain = ZunaTable::Make({testing::Int64Col("a", "[1, 2, 3]")});
  auto plain_exported = to_pandas_frame_metadata(TableHandle{plain});
  ASSERT_TRUE(static_cast<bool>(plain_exported));
  const auto& plain_entries = std::get<1>(*plain_exported)->additional_index_metadata->indexes;
  ASSERT_EQ(plain_entries.size(), 1u);
  EXPECT_EQ(plain_entries[0].pos, -1);
  EXPECT_EQ(plain_entries[0].range.stop, 3);
}

TEST_F(PythonKernelsTest, LargeDictionariesOfShortColumnsAreRebuilt) {
  // Builds one dictionary chunk whose indices are 0 to rows - 1, so exactly `rows` entries of the
  // dictionary are in use. `rows` must not exceed `dictionary_size`, because FromArrays refuses
  // indices outside the dictionary.
  auto column = [](int64_t rows, int64_t dictionary_size) {
    arrow::StringBuilder values;
    for (int64_t i = 0; i < dictionary_size; ++i) EXPECT_TRUE(values.Append("v" + std::to_string(i)).ok());
    auto dictionary = *values.Finish();
    arrow::Int32Builder indices;
    for (int64_t i = 0; i < rows; ++i) EXPECT_TRUE(indices.Append(static_cast<int32_t>(i)).ok());
    auto type = arrow::dictionary(arrow::int32(), arrow::utf8());
    auto chunk = *arrow::DictionaryArray::FromArrays(type, *indices.Finish(), dictionary);
    return std::vector<std::shared_ptr<Column>>{ChunkedArrayColumn::Make(
        std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{chunk}, type))};
  };
  auto dictionary_length = [](const std::vector<std::shared_ptr<arrow::ChunkedArray>>& arrays) {
    return static_cast<const arrow::DictionaryArray&>(*arrays[0]->chunk(0)).dictionary()->length();
  };
  // Five rows over 1000 entries, 200 per row, are rebuilt to the five entries in use. Ten rows
  // over 1000 or 1099 entries, about 100 and 110 per row, keep their dictionary whole, so the
  // switch lies above 109.9 entries per row.
  EXPECT_EQ(dictionary_length(*createDataColumnsForToPandas(column(5, 1000))), 5);
  EXPECT_EQ(dictionary_length(*createDataColumnsForToPandas(column(10, 1000))), 1000);
  EXPECT_EQ(dictionary_length(*createDataColumnsForToPandas(column(10, 1099))), 1099);
  auto type = arrow::dictionary(arrow::int32(), arrow::utf8());
  // A chunked array cannot take its type from an empty vector, so the type is passed in.
  auto no_chunks = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, type);
  auto unchanged = createDataColumnsForToPandas({ChunkedArrayColumn::Make(no_chunks)});
  ASSERT_TRUE(unchanged.ok());
  // Compares pointers: with no chunk to look at, the very same array must be handed back.
  EXPECT_EQ((*unchanged)[0], no_chunks);
  EXPECT_FALSE(to_pandas_columns({}).ok());
}

// Every allocation of an export made to fail in turn: a "MemoryError: " text, nothing held
// afterwards, and the next export works.
TEST_F(PythonKernelsTest, ExportUnderFailingAllocations) {
  const zuna::testing::ScopedPoolCapacity capacity(4);
  arrow::StringBuilder values;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(values.Append("v" + std::to_string(i)).ok());
  const auto categories =
      *arrow::DictionaryArray::FromArrays(testing::Array(arrow::int32(), "[3, 1, 3]"), *values.Finish());
  // The columns have three rows each and differ in what the export has to convert: integers in two
  // chunks with a null, floats with a null, a text repeated across chunks, and a dictionary of 100
  // entries of which two are used.
  const auto table = ZunaTable::Make({
      testing::Col(testing::Name("i"), arrow::int64(), {"[1, null]", "[3]"}),
      testing::Col(testing::Name("f"), arrow::float64(), {"[0.5, 1.5, null]"}),
      testing::Col(testing::Name("s"), arrow::utf8(), {R"(["x", null])", R"(["x"])"}),
      ChunkedArrayColumn::Make(testing::Name("c"), std::make_shared<arrow::ChunkedArray>(categories)),
  });
  int64_t walked = 0;
  EXPECT_TRUE(zuna::testing::WalkAllocationFailures(
      [&]() -> arrow::Status {
        // The lambda is the operation to be repeated, so it starts from the same table and keeps
        // nothing between runs. The exported frame is released when it returns, before the walk
        // can look at what is still held.
        auto exported = to_pandas_frame_metadata(TableHandle{table});
        if (exported) return arrow::Status::OK();
        const std::string text = Text(exported.takeError());
        // Just the expected wording becomes OutOfMemory. A failure with any other text reaches the
        // walk as UnknownError, so a badly worded error is not mistaken for an allocation failure.
        if (text.starts_with("MemoryError: ")) return arrow::Status::OutOfMemory(text);
        return arrow::Status::UnknownError(text);
      },
      &walked));
  // Puts the number of allocations into the test's report, where a change in it can be seen
  // without making the test depend on an exact count.
  RecordProperty("allocations", std::to_string(walked));
}

TEST_F(PythonKernelsTest, ColumnsForPandasCallsKeepNoneForMissingTexts) {
  // The two types differ in the width of their offsets, 32 and 64 bits, and must give the same
  // Python objects.
  for (const auto& type : {arrow::utf8(), arrow::large_utf8()}) {
    SCOPED_TRACE(type->ToString());
    auto frame = to_pandas_columns(
        {testing::Col(testing::Name("s"), type, {R"(["a", null])", "[]", R"(["b", "a", null])"}),
         testing::Int64Col("i", "[1, 2, 3, 4, 5]")});
    ASSERT_TRUE(frame.ok()) << frame.status().ToString();
    scope_["frame"] = *frame;
    // The chunks join to a, None, b, a, None, so rows 0 and 3 come from different chunks. `is`
    // asks for the same Python string object in both, and the object dtype together with the list
    // comparison shows that a missing text is None and not NaN.
    EXPECT_TRUE(Eval("frame.iloc[:, 0].tolist() == ['a', None, 'b', 'a', None] and "
                     "frame.iloc[:, 0].dtype == object and frame.iloc[0, 0] is frame.iloc[3, 0] and "
                     "frame.iloc[:, 1].tolist() == [1, 2, 3, 4, 5]")
                    .cast<bool>());
  }
}

TEST_F(PythonKernelsTest, RegistersEveryPythonKernel) {
  vevo::KernelRegistry registry;
  RegisterPythonKernels(registry);
  // The check runs from this list to the registry, so a newly registered kernel is not noticed
  // here until its name is added.
  for (const char* name :
       {"velocane.cast", "velocane.extract_as_formatted", "velocane.from_pandas.frame.metadata",
        "velocane.read_csv", "velocane.read_csv_metadata", "velocane.read_csv_with_metadata",
        "velocane.read_json", "velocane.strftime", "velocane.to_datetime",
        "velocane.to_pandas.frame.metadata", "velocane.to_numpy", "velocane.to_frame",
        "velocane.unique", "velocane.read_parquet", "velocane.read_parquet_metadata",
        "velocane.read_parquet_with_metadata", "velocane.read_feather",
        "velocane.read_feather_metadata", "velocane.read_feather_with_metadata"}) {
    EXPECT_TRUE(std::holds_alternative<vevo::AsyncKernelImplementation>(registry.GetKernel(name)))
        << name;
  }
}

// ---- CSV -----------------------------------------------------------------------------------

class TempFile {
 public:
  explicit TempFile(const std::string& text) {
    static int counter = 0;
    // The process id keeps test processes that share a temp directory apart, and the counter does
    // the same for files within one process.
    path_ = ::testing::TempDir() + "zunabe_csv_" + std::to_string(::getpid()) + "_" +
            std::to_string(counter++) + ".csv";
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // reader sees the full text. Binary mode keeps the line ends as they are written in the test.
    std::ofstream(path_, std::ios::binary) << text;
  }
  // The file goes with the object. A copy would hold the same path and remove the file when the
  // first of the two is destroyed, so keep these as plain locals that outlive the reads.
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// `options` and `pandas_kwargs` have to state the same request in two forms; if they drift apart,
// the comparison fails although both readers work as told.
struct CsvCase {
  std::string name;
  std::string text;
  velocane::ReadCSVOptions options;
  std::string pandas_kwargs;  // the same request to pandas.read_csv
};

// Lets a table entry change a few fields of a default-constructed options object inside an
// initialiser list.
velocane::ReadCSVOptions Options(std::function<void(velocane::ReadCSVOptions&)> fill) {
  velocane::ReadCSVOptions options;
  fill(options);
  return options;
}

TEST_F(PythonKernelsTest, ReadCsvEqualsPandas) {
  // Row 2 has no value in c and row 3 none in b, so both a number column and a text column contain
  // a gap.
  const std::string three = "a,b,c\n1,x,1.5\n2,y,\n3,,2.5\n";
  const std::string headless = "1,x,1.5\n2,y,\n3,z,2.5\n";
  const std::vector<CsvCase> cases = {
      {"header", three, {}, ""},
      {"index_col", three, Options([](auto& o) { o.index_col = {0}; }), "index_col=[0]"},
      {"negative index_col", three, Options([](auto& o) { o.index_col = {-1}; }),
       "index_col=[2]"},
      {"two index levels", three, Options([](auto& o) { o.index_col = {2, 0}; }),
       "index_col=[2, 0]"},
      {"names", headless, Options([](auto& o) { o.names = {"p", "q", "r"}; }),
       "names=['p', 'q', 'r']"},
      {"names with index", headless,
       Options([](auto& o) {
         o.names = {"p", "q", "r"};
         o.index_col = {0};
       }),
       "names=['p', 'q', 'r'], index_col=[0]"},
      {"fewer names", headless, Options([](auto& o) { o.names = {"p", "q"}; }),
       "names=['p', 'q']"},
      {"fewer names, index 1", headless,
       Options([](auto& o) {
         // Two names for three fields leave one field for the index, here field 1. In the first
         // row p takes 1, the index x and q 1.5.
         o.names = {"p", "q"};
         o.index_col = {1};
       }),
       "names=['p', 'q'], index_col=[1]"},
      {"usecols out of order", three, Options([](auto& o) { o.include_columns = {"c", "a"}; }),
       "usecols=['c', 'a']"},
      {"usecols with index", three,
       Options([](auto& o) {
         // pandas ignores the order of usecols and keeps that of the file, so the columns read are
         // a and c, and index position 0 means a.
         o.include_columns = {"c", "a"};
         o.index_col = {0};
       }),
       "usecols=['c', 'a'], index_col=[0]"},
      {"skiprows", "junk\n" + three, Options([](auto& o) { o.skiprows = 1; }), "skiprows=1"},
      {"header None", headless, Options([](auto& o) { o.autogenerate_column_names = true; }),
       "header=None"},
      {"header None, index 1", headless,
       Options([](auto& o) {
         // Without a header pandas labels the fields 0, 1 and 2. Field 1 becomes the index, which
         // leaves the columns 0 and 2.
         o.autogenerate_column_names = true;
         o.index_col = {1};
       }),
       "header=None, index_col=[1]"},
      {"quoted newlines", "a,b\n1,\"x\ny\"\n2,\"z\"\n", {}, ""},
      {"empty column", "a,b,c\n1,,x\n2,,y\n", {}, ""},
      {"unnamed column", ",a\n1,2\n3,4\n", {}, ""},
      {"categories", "a,b\n10,x\n9,y\n10,\n", Options([](auto& o) {
         // read_csv in pandas keeps categories as texts when asked for plain "category", so "10"
         // sorts before "9". The last row also leaves b without a value.
         o.set_column_type("a", "category");
         o.set_column_type("b", "category");
       }),
       "dtype={'a': 'category', 'b': 'category'}"},
      {"default dtype", "a,b\n1,2\n3,4\n", Options([](auto& o) { o.default_dtype = "float64"; }),
       "dtype='float64'"},
      {"default dtype and column type", "a,b\n1,2\n3,4\n",
       Options([](auto& o) {
         // The type set for one column takes precedence over the default, so a is read as float64
         // and b as int32.
         o.default_dtype = "float64";
         o.set_column_type("b", "int32");
       }),
       "dtype={'a': 'float64', 'b': 'int32'}"},
      {"semicolon", "a;b\n1;2\n", Options([](auto& o) { o.delimiter = ";"; }), "delimiter=';'"},
      {"comment", "a,b\n#skip,me\n1,2\n3,4 # tail\n", Options([](auto& o) { o.comment = "#"; }),
       "comment='#'"},
  };
  for (const CsvCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(c.text);
    auto table = read_csv(file.path(), c.options);
    ASSERT_TRUE(static_cast<bool>(table)) << Text(table.takeError());
    // The path is handed over as a variable and not pasted into the expression, so it needs no
    // quoting.
    scope_["path"] = file.path();
    py::object want = Eval("pd.read_csv(path" +
                           (c.pandas_kwargs.empty() ? "" : ", " + c.pandas_kwargs) + ")");
    EXPECT_EQ(FrameDifference(Export(*table), want), "");

    // The metadata-only read has to agree with what the full read produced for the same file and
    // options. Comparing it with the metadata of that table catches the two paths drifting apart.
    auto metadata = read_csv_metadata(file.path(), c.options);
    ASSERT_TRUE(static_cast<bool>(metadata)) << Text(metadata.takeError());
    EXPECT_TRUE((*metadata)->Equals(MakeMetadata(table->table)))
        << (*metadata)->ToString() << "\nvs\n" << MakeMetadata(table->table)->ToString();
  }
}

TEST_F(PythonKernelsTest, ReadCsvFailuresAndFallbackErrors) {
  TempFile file("a,b,c\n1,2,3\n");
  // No character and two characters are both refused before any file is read as CSV, with a
  // message that carries no Python class name.
  for (const char* delimiter : {"", ";;"}) {
    auto result = read_csv(file.path(), Options([&](auto& o) { o.delimiter = delimiter; }));
    ASSERT_FALSE(static_cast<bool>(result));
    EXPECT_EQ(Text(result.takeError()), "read_csv: delimiter must be single character");
  }
  auto bad_dtype = read_csv(file.path(), Options([](auto& o) { o.default_dtype = "int128"; }));
  ASSERT_FALSE(static_cast<bool>(bad_dtype));
  EXPECT_EQ(Text(bad_dtype.takeError()), "TypeError: data type 'int128' not understood");

  // Refused natively, then pandas' own exception is captured and raised again unchanged.
  struct Case {
    std::string path;
    velocane::ReadCSVOptions options;
    std::string pandas_call;
  };
  // In turn: an index position past the three columns, a file that does not exist, and an empty
  // path.
  const std::vector<Case> cases = {
      {file.path(), Options([](auto& o) { o.index_col = {5}; }), "pd.read_csv(path, index_col=[5])"},
      {file.path() + ".missing", {}, "pd.read_csv(path)"},
      {"", {}, "pd.read_csv(path)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pandas_call + " " + c.path);
    auto result = read_csv(c.path, c.options);
    ASSERT_FALSE(static_cast<bool>(result));
    const std::string text = Text(result.takeError());
    // The error text is what leads back to the captured exception, so it must be passed on
    // unchanged. On success the exception is pending in the interpreter, which the next line
    // depends on.
    ASSERT_TRUE(RestoreCapturedPythonError(text)) << text;
    // The constructor takes over the pending Python error and clears it, so it has to come right
    // after the restore and before Eval runs more Python code.
    py::error_already_set ours;
    scope_["path"] = c.path;
    try {
      Eval(c.pandas_call);
      // Reached when pandas accepts the request, in which case there is no exception to compare
      // with.
      ADD_FAILURE() << "pandas read it";
    } catch (py::error_already_set& theirs) {
      EXPECT_TRUE(ours.matches(theirs.type())) << text << " vs " << theirs.what();
      EXPECT_EQ(py::str(ours.value()).cast<std::string>(),
                py::str(theirs.value()).cast<std::string>());
    }
  }
  ClearCapturedPythonErrors();

  // Even a file: URL to a local file is refused; a local file has to be given as a plain path.
  for (const char* url : {"http://example.invalid/x.csv", "s3://bucket/x.csv", "file:///etc/hostname"}) {
    auto result = read_csv(url, {});
    ASSERT_FALSE(static_cast<bool>(result));
    EXPECT_EQ(Text(result.takeError()),
              std::string("IOError: read_csv: only local file paths are supported: ") + url);
  }
  // pandas' own reading: leading blanks and control bytes before a scheme still make a URL.
  for (const char* url : {"HTTPS://x", "file:/tmp/x.csv", " http://x", "\x01\thttp://x", "s3://b/x"}) {
    // The scheme is matched without regard to case, and "file:" needs no double slash after it.
    EXPECT_TRUE(internal::PandasOpensRemotely(url)) << url;
  }
  // A colon by itself does not make a URL: it may follow a slash, or a word that is no known
  // scheme. A chained form with "::" does not count either.
  for (const char* path : {"/tmp/a:b.csv", "notes:2020.csv", "a::b", "simplecache::s3://b/x"}) {
    EXPECT_FALSE(internal::PandasOpensRemotely(path)) << path;
  }
}

TEST_F(PythonKernelsTest, SchemaStepRulesForNamesAndIndexPositions) {
  // Three fields per line, which the cases below set against the number of names plus index
  // positions.
  TempFile file("1,2,3\n4,5,6\n");
  struct Case {
    std::vector<std::string> names;
    std::vector<int32_t> index_col;
    std::string error;  // empty: accepted
    std::vector<std::string> final_names;
    std::vector<int32_t> positions;
  };
  // Two names for three fields get a placeholder for the missing one, put in front when no index
  // position is given and at position 1 when that is asked for. One name and one index position
  // make 2, not 3, and are refused. With three names, -4 resolves to -4 + 3 = -1, which is still
  // out of bounds.
  const std::vector<Case> cases = {
      {{"a", "b"}, {}, "", {"__index_level_0__", "a", "b"}, {0}},
      {{"a", "b"}, {1}, "", {"a", "__index_level_0__", "b"}, {1}},
      {{"a", "b", "c", "d"}, {}, "Expected 4 fields, Observed: 3\n", {}, {}},
      {{"a"}, {0}, "Expected 2 fields, Observed: 3\n", {}, {}},
      {{"a", "b", "c"}, {-4}, "IndexError: index_col: -1 is out-of-bound\n", {}, {}},
  };
  for (const Case& c : cases) {
    auto options = internal::GetZunaReadCsvOptions(Options([&](auto& o) { o.names = c.names; }));
    ASSERT_TRUE(options.ok());
    // The call rewrites both the positions and the column names inside the options, as the checks
    // below show, so each case works on a fresh copy of them.
    std::vector<int32_t> positions = c.index_col;
    auto schema = internal::validate_inputs_and_get_schema(file.path(), *options, positions);
    if (!c.error.empty()) {
      ASSERT_FALSE(schema.ok());
      EXPECT_EQ(schema.status().message(), c.error);
      continue;
    }
    ASSERT_TRUE(schema.ok()) << schema.status().ToString();
    EXPECT_EQ(options->read_options.column_names, c.final_names);
    EXPECT_EQ(positions, c.positions);
  }
}

// ---- date and duration texts ---------------------------------------------------------------

TEST_F(PythonKernelsTest, DateFormatsAndDurationsAsPandasReadsThem) {
  // A text for which no format can be guessed is not an error: the result is the string "None".
  for (const auto& [text, format] : std::vector<std::pair<std::string, std::string>>{
           {"2021-01-02", "%Y-%m-%d"}, {"2021/01/02 10:11:12", "%Y/%m/%d %H:%M:%S"}, {"not a date", "None"}}) {
    auto guessed = infer_datetime_format(text);
    ASSERT_TRUE(guessed.ok()) << guessed.status().ToString();
    EXPECT_EQ(*guessed, format) << text;
  }
  auto day = infer_duration_ns("1 day");
  ASSERT_TRUE(day.ok()) << day.status().ToString();
  // One day is 86,400 seconds, or 86,400,000,000,000 nanoseconds. The LL suffix on the first
  // factor keeps the product in 64 bits; in 32-bit int it would overflow.
  EXPECT_EQ(*day, 86400LL * 1000 * 1000 * 1000);
  auto refused = infer_duration_ns("soon");
  EXPECT_THAT(refused.status().message(), StartsWith("ValueError: "));
  EXPECT_FALSE(PyErr_Occurred());
}

// ---- casts and texts to timestamps ----------------------------------------------------------

TEST_F(PythonKernelsTest, CastKeepsColumnsThatAlreadyHaveTheType) {
  auto ints = testing::Int64Col("i", "[1, 2]");
  auto texts = testing::Col(testing::Name("s"), arrow::utf8(), {R"(["a", "b"])"});
  for (const auto& [column, dtype] : {std::pair{ints, "int64"}, std::pair{texts, "str"}}) {
    auto cast = internal::CastColumnImpl(column, dtype, false, true);
    ASSERT_TRUE(cast.ok()) << cast.status().ToString();
    // Compares the pointers, not the values: a column that already has the wanted type is passed
    // through and no copy is made.
    EXPECT_EQ(*cast, column) << dtype;
  }
}

TEST_F(PythonKernelsTest, AllNullTextsBecomeNullTimestampsInTheirChunks) {
  // There is no text from which a format could be inferred, so the result has to come from the
  // nulls alone. The uneven chunks, one row and two, show that the layout is kept.
  auto nulls = testing::Col(testing::Name("s"), arrow::utf8(), {"[null]", "[null, null]"});
  auto cast = internal::CastColumnImpl(nulls, "datetime64[ms]", false, true);
  ASSERT_TRUE(cast.ok()) << cast.status().ToString();
  auto values = *(*cast)->ToChunkedArray();
  EXPECT_TRUE(values->type()->Equals(arrow::timestamp(arrow::TimeUnit::MILLI)));
  ASSERT_EQ(values->num_chunks(), 2);
  EXPECT_EQ(values->chunk(1)->length(), 2);
  EXPECT_EQ(values->null_count(), 3);
}

TEST_F(PythonKernelsTest, StringToDatetimeRefusals) {
  auto texts = testing::Col(testing::Name("s"), arrow::utf8(), {R"(["2020-01-01"])"});
  auto refused = internal::string_to_datetime(texts, "datetime64[ns]", "raise", false,
                                              std::make_shared<velocane::I64Scalar>(5), true);
  EXPECT_TRUE(refused.status().IsNotImplemented());
  EXPECT_EQ(refused.status().message(),
            "to_datetime: Only None or a string-type format is supported");
  // Never without the interpreter's lock (a pool thread, or this thread once it let go of the
  // lock): inference and the fallback need the interpreter.
  const auto without_lock = [&] {
    return internal::string_to_datetime(texts, "datetime64[ns]", "raise", false, velocane::Scalar::Null(), true)
        .status();
  };
  arrow::Status on_pool;
  // The task may start while this thread still holds the lock or after it has let go. The pool
  // thread does not own the lock in either case, so the answer must be the same.
  auto task = arrow::internal::GetCpuThreadPool()->Submit([&] { on_pool = without_lock(); });
  ASSERT_TRUE(task.ok());
  {
    // Waiting while holding the lock would deadlock if the task tried to take it. The inner block
    // ends the release, so the lock is held again before the test goes on.
    pybind11::gil_scoped_release release;
    task->Wait();
    // The same thread that may call the function outside this block is refused inside it, so what
    // counts is holding the lock and not which thread it is.
    EXPECT_EQ(without_lock().message(), "string_to_datetime: called without the interpreter's lock");
  }
  // Read after Wait has returned, so the write on the pool thread is complete.
  EXPECT_EQ(on_pool.message(), "string_to_datetime: called without the interpreter's lock");
}

TEST_F(PythonKernelsTest, PandasErrorsOfTheFallbackAreKeptForTheBridge) {
  // The first text is a valid date and the second is not, so the failure depends on a value in the
  // middle of the data and its message must name that value.
  auto texts = testing::Col(testing::Name("s"), arrow::utf8(), {R"(["2020-01-02", "soon"])"});
  auto failed = internal::string_to_datetime(texts, "datetime64[ns]", "raise", false,
                                             velocane::Scalar::Null(), true);
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.status().message(), HasSubstr("soon"));
  // The order matters: nothing may be pending when the kernel returns, and the exception comes
  // back into the interpreter through the restore on the next line, found by its message.
  EXPECT_FALSE(PyErr_Occurred());
  EXPECT_TRUE(RestoreCapturedPythonError(failed.status().message()));
  // Matches ValueError and its subclasses, so a more specific pandas parsing error passes as well.
  EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_ValueError));
  // The restored exception is still pending and would disturb the next Python call made in this
  // process.
  PyErr_Clear();
}

}  // namespace
}  // namespace zunabe
