/*
 * Binds the runtime's table kernels to the table operations that do the work. A typical kernel
 * takes table handles, values and attributes, hands a lambda to RunTableKernel, RunTablesKernel or
 * RunValueKernel, and inside it calls an operation that answers with an arrow::Result; the runner
 * turns that into the kernel's result or error. Some kernels add a pass afterwards that corrects
 * the storage or zone flags of the result's columns. Where behaviour differs between pandas 1 and
 * 2, the version switch is read during the call, so no kernel keeps state of its own. Nothing is
 * reachable until RegisterCcKernels has entered the functions under their names.
 */
#include "velocane/backends/zuna/kernels.h"

#include <cctype>
#include <cstdint>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <arrow/util/compression.h>
#include <parquet/arrow/writer.h>
#include <parquet/properties.h>

#include "lumo/lib/log.h"
#include "lumo/lib/repeated_arguments.h"
#include "velocane/backends/zuna/table/column_name_utils.h"
#include "velocane/backends/zuna/relational/concat.h"
#include "velocane/backends/zuna/pandas/csv_output.h"
#include "velocane/backends/zuna/pandas/parquet_document.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "velocane/backends/zuna/pandas/time_zones.h"
#include "velocane/backends/zuna/compute/binops.h"
#include "velocane/lib/column_name.h"
#include "velocane/lib/column_name_compare.h"
#include "velocane/lib/options.h"
#include "velocane/lib/scalar.h"
#include "velocane/backends/zuna/groupby/groupby_kernels.h"
#include "velocane/backends/zuna/table/cast.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/table/column_name_utils.h"
#include "velocane/backends/zuna/relational/encode.h"
#include "velocane/backends/zuna/relational/indexing.h"
#include "velocane/backends/zuna/join/arrow_key_pairs.h"
#include "velocane/backends/zuna/join/join_kernel.h"
#include "velocane/backends/zuna/join/merged_key_storage.h"
#include "velocane/backends/zuna/relational/melt.h"
#include "velocane/backends/zuna/relational/projection.h"
#include "velocane/backends/zuna/relational/table_kernels.h"
#include "velocane/backends/zuna/compute/value_kernels.h"
#include "velocane/backends/zuna/relational/table_ops.h"
#include "velocane/backends/zuna/relational/where.h"
#include "velocane/lib/pandas_version.h"
#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"
#include "vevo_runtime/lib/runtime/support/tuple_error_info.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/elementwise/list.h"

namespace zunabe {
namespace {

using velocane::ColumnName;
using velocane::ColumnNameLevel;
using velocane::Scalar;
using velocane::VectorOrScalarOf;
using ScalarPtr = std::shared_ptr<Scalar>;
using NamePtr = std::shared_ptr<ColumnName>;
using TablePtr = std::shared_ptr<ZunaTable>;

// ---- Scalar constructors ---------------------------------------------------------------------

template <typename T>
struct ScalarOf;
// The primary template is declared without a body, so make_scalar for a type that has no line here
// fails to compile instead of picking a near scalar by conversion. A new operand type needs both a
// line here and a registration.
template <> struct ScalarOf<float> { using type = velocane::F32Scalar; };
template <> struct ScalarOf<double> { using type = velocane::F64Scalar; };
template <> struct ScalarOf<bool> { using type = velocane::BoolScalar; };
template <> struct ScalarOf<int32_t> { using type = velocane::I32Scalar; };
template <> struct ScalarOf<int64_t> { using type = velocane::I64Scalar; };
template <> struct ScalarOf<uint64_t> { using type = velocane::UI64Scalar; };
template <> struct ScalarOf<std::string> { using type = velocane::StringScalar; };

// A valid scalar holding the operand as it is.
template <typename T>
ScalarPtr make_scalar(const T& value) {
  // The second argument is the validity flag. make_null_scalar passes false in the same place,
  // with 0 as the value.
  return std::make_shared<typename ScalarOf<T>::type>(value, true);
}

// A null without a kind, unlike make_null_scalar, whose nulls are typed as a float, a timestamp or
// a duration.
ScalarPtr make_null_scalar_null() { return Scalar::Null(); }

// The operand as a constructor's log line shows it: bytes escaped.
int64_t OperandText(int64_t value) { return value; }
// LoggedScalar picks between these two overloads by its operand's type. For a built-in type such
// as int64_t the overload must be declared above that template, since argument-dependent lookup
// finds nothing for built-in types later on.
std::string OperandText(const std::string& bytes) { return internal::EscapeBytes(bytes); }

// `scalar`, made of `operand` by the constructor `name`, after the constructor's log line.
template <typename Operand>
ScalarPtr LoggedScalar(const char* name, const Operand& operand, ScalarPtr scalar) {
  // The scalar is dereferenced for its text, so callers must pass one that is not null. The log
  // line shows operand and result side by side, which tells a wrong operand from a wrong
  // conversion.
  KERNEL_LOG(4) << name << ": from " << OperandText(operand) << " to " << scalar->ToString() << "\n";
  return scalar;
}

// Builds a time of day from a count of microseconds. Unlike the timestamp and duration
// constructors below it can refuse its operand, hence the Expected around the result.
llvm::Expected<ScalarPtr> make_scalar_time64_us(int64_t value) {
  // The range is tested before the scalar is built, so a count that is no time of day yields an
  // error carrying the checker's message, and neither a scalar nor a log line.
  if (velocane::Status day = velocane::CheckTimeOfDay(value, Scalar::TimeUnit::US); !day.ok()) {
    return llvm::make_error<vevo::TupleErrorInfo>(day.message());
  }
  // The unit given here must be the one the check above used; otherwise the accepted range would
  // belong to another unit.
  return LoggedScalar("make_scalar_time64_us", value,
                      std::make_shared<velocane::Time64Scalar>(value, Scalar::TimeUnit::US, true));
}

// The operand is taken as nanoseconds since the epoch and passed on unscaled and unchecked:
// 1000000000 is one second after midnight of 1 January 1970, and a negative count lies before it.
ScalarPtr make_scalar_timestamp_ns(int64_t value) {
  return LoggedScalar("make_scalar_timestamp_ns", value,
                      std::make_shared<velocane::TimestampScalar>(value, Scalar::TimeUnit::NS, true));
}

// The scalar keeps the raw bytes, zero bytes included, as std::string carries its length. The
// escaped form goes to the log line alone.
ScalarPtr make_scalar_binary(const std::string& bytes) {
  return LoggedScalar("make_scalar_binary", bytes, std::make_shared<velocane::BinaryScalar>(bytes, true));
}

// The count is a signed number of nanoseconds, so 1500 is one and a half microseconds and -1500
// the same span backwards.
ScalarPtr make_scalar_duration_ns(int64_t value) {
  return LoggedScalar("make_scalar_duration_ns", value,
                      std::make_shared<velocane::DurationScalar>(value, Scalar::TimeUnit::NS, true));
}

// An invalid scalar of the kind, value 0 (unit ns for the temporal kinds).
template <Scalar::Type K>
ScalarPtr make_null_scalar() {
  // The branch is chosen at compile time, one scalar class for each kind. The zero is a mere
  // filler: the false after it is what makes the scalar null.
  if constexpr (K == Scalar::Type::F32) {
    return std::make_shared<velocane::F32Scalar>(0.0f, false);
  } else if constexpr (K == Scalar::Type::F64) {
    return std::make_shared<velocane::F64Scalar>(0.0, false);
  } else if constexpr (K == Scalar::Type::Timestamp) {
    return std::make_shared<velocane::TimestampScalar>(0, Scalar::TimeUnit::NS, false);
  } else {
    // The assertion depends on K, so it is tested only when this branch is instantiated. Asking
    // for a kind without a branch stops the build rather than giving a duration null.
    static_assert(K == Scalar::Type::Duration);
    return std::make_shared<velocane::DurationScalar>(0, Scalar::TimeUnit::NS, false);
  }
}

// ---- Names, tuples and optionals -------------------------------------------------------------

ColumnNameLevel make_column_name_element_from_scalar(const ScalarPtr& scalar) {
  // Names are built in two stages: scalars become levels here and in the next function, then
  // levels become a name in the two functions after that. This one makes a level of a single
  // value.
  KERNEL_LOG(4) << "make_column_name_element_from_scalar" << "\n";
  return ColumnNameLevel(scalar);
}

ColumnNameLevel make_column_name_element_from_vector(vevo::RepeatedArguments<ScalarPtr> scalars) {
  KERNEL_LOG(4) << "make_column_name_element_from_vector" << "\n";
  // The vector is asked for as ColumnNameLevel, not as ScalarPtr, so each scalar becomes a level
  // nested in the one returned. A label that is itself a tuple, such as ('a', 1), thus stays one
  // level with two parts.
  return ColumnNameLevel(lumo::RepeatedArgumentsToVec<ColumnNameLevel>(scalars));
}

NamePtr make_column_name_from_scalar(const ColumnNameLevel& element) {
  KERNEL_LOG(4) << "make_column_name_from_scalar" << "\n";
  // This hands over the scalar form of VectorOrScalarOf, where make_column_name_from_vector hands
  // over the vector form even for a list of one element.
  return std::make_shared<ColumnName>(VectorOrScalarOf<ColumnNameLevel>(element));
}

NamePtr make_column_name_from_vector(vevo::RepeatedArguments<ColumnNameLevel> elements) {
  KERNEL_LOG(4) << "make_column_name_from_vector" << "\n";
  return std::make_shared<ColumnName>(
      VectorOrScalarOf<ColumnNameLevel>(lumo::RepeatedArgumentsToVec<ColumnNameLevel>(elements)));
}

// Collects the names in argument order. Kernels that pair names with other lists by position, as
// create_table_from_columns takes names beside tables, depend on that order.
std::vector<NamePtr> make_tuple_column_name(vevo::RepeatedArguments<NamePtr> names) {
  KERNEL_LOG(4) << "make_tuple_column_name" << "\n";
  return lumo::RepeatedArgumentsToVec<NamePtr>(names);
}

std::vector<NamePtr> make_tuple_from_vector_or_scalar_of_column_name(
    const VectorOrScalarOf<NamePtr>& names) {
  KERNEL_LOG(4) << "make_tuple_from_vector_or_scalar_of_column_name" << "\n";
  // Whether the names came as a scalar or as a list is lost here: the caller gets the plain list
  // in both cases.
  return names.values;
}

// The handles are gathered without a look at their tables. A kernel that reads such a list, concat
// for one, has TablesOf check it.
std::vector<TableHandle> make_tuple_table(vevo::RepeatedArguments<TableHandle> tables) {
  KERNEL_LOG(4) << "make_tuple_table" << "\n";
  return lumo::RepeatedArgumentsToVec<TableHandle>(tables);
}

// Together with the vector variant below this keeps apart a lone name and a list of names, a
// difference that the kernels taking VectorOrScalarOf can still see.
VectorOrScalarOf<NamePtr> make_vector_or_scalar_of_column_name_from_scalar(const NamePtr& name) {
  return VectorOrScalarOf<NamePtr>(name);
}

VectorOrScalarOf<NamePtr> make_vector_or_scalar_of_column_name_from_vector(
    vevo::RepeatedArguments<NamePtr> names) {
  return VectorOrScalarOf<NamePtr>(lumo::RepeatedArgumentsToVec<NamePtr>(names));
}

// T appears in no parameter and cannot be deduced, so each registration spells it out.
template <typename T>
std::optional<T> make_nullopt_of() {
  return std::nullopt;
}

// Registered for strings. Tables go through make_optional_table instead, which also returns a
// chain.
template <typename T>
std::optional<T> make_optional(const T& value) {
  return value;
}

// The trailing input chain orders the call and is not read.
std::pair<std::optional<TableHandle>, runa::Chain> make_optional_table(const TableHandle& table) {
  return {table, runa::Chain()};
}

// A copy of `options` reading only the columns `names`, which must be single-level string
// labels.
llvm::Expected<velocane::ReadCSVOptions> update_read_csv_options(const velocane::ReadCSVOptions& options,
                                                                 const std::vector<NamePtr>& names) {
  // All changes are made on a copy, so the caller's options stay as they were, also when a name is
  // refused halfway through the list.
  velocane::ReadCSVOptions updated = options;
  // The earlier column list is replaced, not extended. With an empty `names` the list stays empty.
  updated.include_columns.clear();
  for (const NamePtr& name : names) {
    // The order of these tests matters, as each makes the next one valid: the name must exist
    // before its levels are read, there must be exactly one value before front(), the variant must
    // hold a scalar before std::get, and the scalar must exist before its type is asked for.
    const bool is_string = name != nullptr && name->IsSingleLevel() && name->levels().values.size() == 1 &&
                           std::holds_alternative<ScalarPtr>(name->levels().values.front()) &&
                           std::get<ScalarPtr>(name->levels().values.front()) != nullptr &&
                           std::get<ScalarPtr>(name->levels().values.front())->type() == Scalar::Type::String;
    if (!is_string) {
      // The first name that fails ends the call with an error; names already accepted are dropped
      // with the copy.
      return llvm::make_error<vevo::TupleErrorInfo>(std::string("InternalError: column name must be string"));
    }
    // The accessor relies on the test above: without it, the name might hold several levels or a
    // value that is no string.
    updated.include_columns.push_back(name->GetSingleLevelStringUnsafe());
  }
  return updated;
}

// ---- Console and Parquet output ----------------------------------------------------------------

// The column descriptions of the index, then of the data columns, on standard output.
runa::Chain printTable(const TableHandle& handle) {
  KERNEL_LOG(4) << "printTable" << "\n";
  // One printer serves both index and data columns, one line for each column, so the two sections
  // keep the same form.
  auto print_columns = [](const std::vector<std::shared_ptr<Column>>& columns) {
    for (const std::shared_ptr<Column>& column : columns) {
      std::cout << column->ToString();
      // A failure to measure is not passed on: the column's line then simply ends without the
      // memory figure, as printing should not fail the program over it.
      if (arrow::Result<int64_t> bytes = column->MemoryUsage(/*deep=*/true); bytes.ok()) {
        std::cout << "; memory_usage: " << *bytes << "bytes.";
      }
      std::cout << "\n";
    }
  };
  const std::shared_ptr<ZunaTable>& table = handle.table;
  std::cout << "--- index columns: ---\n";
  // A handle without a table still prints both headings, with nothing beneath them.
  if (table != nullptr) print_columns(table->index_columns);
  std::cout << "--- data columns: ---\n";
  if (table != nullptr) print_columns(table->data_columns);
  // The stream is flushed before the chain is returned, so that work ordered after this kernel by
  // the chain finds the text already handed to standard output.
  std::cout.flush();
  return runa::Chain();
}

// The codec of a compression name as pyarrow reads it (in any case: the names of Parquet's
// codecs and "none"); "" is pandas' default, snappy.
arrow::Result<arrow::Compression::type> ParquetCompression(const std::string& name) {
  // The empty name is settled before the comparisons below, which would otherwise let it fall
  // through to the error for an unsupported codec.
  if (name.empty()) return arrow::Compression::SNAPPY;
  std::string upper = name;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold for bytes outside ASCII. "gzip", "Gzip" and "GZIP" all compare equal after
  // this loop.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "NONE") return arrow::Compression::UNCOMPRESSED;
  if (upper == "SNAPPY") return arrow::Compression::SNAPPY;
  if (upper == "GZIP") return arrow::Compression::GZIP;
  if (upper == "BROTLI") return arrow::Compression::BROTLI;
  if (upper == "ZSTD") return arrow::Compression::ZSTD;
  // Parquet's LZ4 is the Hadoop framing, as pyarrow writes it for "lz4".
  if (upper == "LZ4") return arrow::Compression::LZ4_HADOOP;
  if (upper == "LZO") {
    // LZO is a known name and gets a message of its own, distinct from that for an unknown codec
    // below.
    return arrow::Status::IOError("While LZO compression is supported by the Parquet format in general, it is "
                                  "currently not supported by the C++ implementation.");
  }
  // The message repeats the name as the caller spelled it, not the upper-case copy.
  return arrow::Status::Invalid("ArrowException: Unsupported compression: " + name);
}

// pyarrow writes no frame whose labels repeat, in its words (the labels as Python lists them).
arrow::Status RefuseRepeatedLabels(const ZunaTable& table) {
  // Works in two steps: a cheap count of distinct texts settles the usual case, and only a
  // shortfall leads to the comparison of pairs.
  const auto& columns = table.data_columns;
  std::set<std::string> texts;
  for (const auto& column : columns) texts.insert(LabelFieldName(column->name));
  // With labels a, b, a the set holds two texts for three columns and the search goes on. A
  // shortfall alone proves nothing, since labels that differ may share one text.
  if (texts.size() == columns.size()) return arrow::Status::OK();  // (equal labels have one text)
  for (size_t i = 0; i < columns.size(); ++i) {
    // Each column is compared with the ones before it, so a pair is looked at once and a column
    // never with itself. For a, b, a the match is found at i = 2, j = 0.
    for (size_t j = 0; j < i; ++j) {
      if (!velocane::ColumnNameEquals(*columns[i]->name, *columns[j]->name, -1)) continue;
      std::string labels;
      for (const auto& column : columns) {
        // Every label goes into the message, not just the repeated one, so a, b, a reads ['a',
        // 'b', 'a']. Strings are quoted as Python would; other labels appear as their own text
        // without quotes.
        const std::optional<std::string> text = StringLabel(column->name);
        labels += (labels.empty() ? "" : ", ") + (text ? "'" + *text + "'" : column->name->ToString());
      }
      return arrow::Status::Invalid("ValueError: Duplicate column names found: [", labels, "]");
    }
  }
  // Reached when texts coincide but no two labels are equal; such a frame is let through.
  return arrow::Status::OK();
}

// The Arrow table that the Parquet file holds: the data columns under their labels' texts and,
// with `preserve_index`, the index columns after them, each under its string label or, as
// pandas writes a level without a name or with one that an earlier column already has,
// "__index_level_<i>__". With `keep_range` a lone range index is only described in the "pandas"
// document; otherwise it is written out as int64 values. An empty `metadata` option gets the
// document pyarrow writes for the same frame.
arrow::Result<std::shared_ptr<arrow::Table>> ParquetTable(const ZunaTable& table,
                                                          const velocane::WriteParquetOptions& options) {
  // Repeated labels are refused first, before any column is converted, so the caller gets
  // pyarrow's complaint about the labels rather than one about the values.
  ARROW_RETURN_NOT_OK(RefuseRepeatedLabels(table));
  arrow::FieldVector fields;
  arrow::ChunkedArrayVector arrays;
  for (const std::shared_ptr<Column>& column : table.data_columns) {
    // A column may be held in another form than an Arrow array, as RangeColumn is; this call
    // yields the values as chunks whatever the form, and its failure ends the write.
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::ChunkedArray> array, column->ToChunkedArray());
    if (IsMixedValues(*array->type())) {
      // pandas' writer converts the objects as pyarrow does (texts beside None and NaN are texts),
      // and fails where they have no one type
      auto converted = internal::PyArrowValuesOf(column);
      if (!converted.ok()) {
        // The converter's own error is dropped in favour of this one, which names the column.
        return arrow::Status::NotImplemented("write_parquet is not supported for the object column ",
                                             column->name->ToString(), " of values of several types");
      }
      array = *std::move(converted);
    }
    // The field takes its type from the array after any conversion, so schema and data agree, and
    // it must be made before the array is moved away on the next line.
    fields.push_back(arrow::field(LabelFieldName(column->name), array->type()));
    arrays.push_back(std::move(array));
  }
  // True for an index of exactly one column that is a range. The size is tested first, which also
  // keeps front() away from an empty index.
  const bool lone_range = table.index_columns.size() == 1 &&
                          dynamic_cast<const RangeColumn*>(table.index_columns.front().get()) != nullptr;
  // Without preserve_index no index is written. With it, the index is left out of the fields in
  // one case alone: keep_range is set and the index is a lone range. A range among several levels
  // is therefore written out as values.
  const bool index_fields = options.preserve_index && !(options.keep_range && lone_range);
  if (index_fields) {
    // Starts with the data columns' names and grows with each level, so neither a data column nor
    // an earlier level can share a name with a later level. With a data column a and levels a, b,
    // b the levels become __index_level_0__, b and __index_level_2__.
    std::set<std::string> taken;
    for (const auto& field : fields) taken.insert(field->name());
    for (size_t i = 0; i < table.index_columns.size(); ++i) {
      const std::shared_ptr<Column>& column = table.index_columns[i];
      ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::ChunkedArray> array, column->ToChunkedArray());
      // (a level's name as pyarrow writes it: its text, unless None or a data column's)
      std::optional<std::string> name;
      // A level may have no name object at all or one whose label is None. Both leave `name` empty
      // and lead to the generated label.
      if (column->name != nullptr && !IsNoneLabel(*column->name)) name = LabelFieldName(column->name);
      // The number in a generated label is the level's position in the index, not a count of
      // generated labels, hence the gap in the example above.
      const std::string label = name && !taken.count(*name)
                                    ? *name
                                    : "__index_level_" + std::to_string(i) + "__";
      // Generated labels are recorded too, so a later level that happens to bear such a name gets
      // its own generated one.
      taken.insert(label);
      fields.push_back(arrow::field(label, array->type()));
      arrays.push_back(std::move(array));
    }
  }
  // A document given by the caller is stored as it is. It is not compared with the fields built
  // above, so the caller answers for their agreement.
  std::string document = options.metadata;
  if (document.empty()) {
    // The document describes the final field names, so it can be made only after the index fields
    // are added. The schema is built from a copy of `fields`, because the list itself is needed
    // once more below. The last argument is true just where preserve_index and keep_range are set
    // and the index is a lone range: the case in which the document alone carries the index.
    ARROW_ASSIGN_OR_RAISE(document,
                          PandasParquetDocument(table, *arrow::schema(fields), index_fields,
                                                options.preserve_index && lone_range && !index_fields));
  }
  // The row count is passed explicitly, since Arrow could not infer it for a frame without
  // columns. The document goes into the schema's metadata under the key "pandas", where pandas and
  // pyarrow look for it.
  return arrow::Table::Make(
      arrow::schema(std::move(fields), arrow::key_value_metadata({"pandas"}, {std::move(document)})),
      std::move(arrays), table.num_rows);
}

// Everything that can be refused from the arguments alone is settled before the file is opened, as
// opening truncates what stood at `path`. A repeated label, a mixed column or an unknown codec
// thus leaves an existing file untouched.
arrow::Status WriteParquet(const ZunaTable& table, const std::string& path,
                           const velocane::WriteParquetOptions& options) {
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Table> arrow_table, ParquetTable(table, options));
  // Readers of the file take a fixed offset in one spelling only.
  arrow_table = RespellFixedOffsets(arrow_table, /*pytz=*/false);
  ARROW_ASSIGN_OR_RAISE(arrow::Compression::type codec, ParquetCompression(options.compression));
  // A codec can have a valid name and still be absent from the Arrow library in use, which may be
  // built without it. Asking here gives a clear message in place of a failure in the middle of the
  // write.
  if (!arrow::util::Codec::IsAvailable(codec)) {
    return arrow::Status::NotImplemented("compression '", options.compression, "' is not available");
  }
  std::shared_ptr<parquet::WriterProperties> properties =
      parquet::WriterProperties::Builder().compression(codec)->build();
  // Stores the Arrow schema in the file as well, so that an Arrow reader can restore types that
  // Parquet's own schema does not tell apart, such as large strings from plain ones.
  std::shared_ptr<parquet::ArrowWriterProperties> arrow_properties =
      parquet::ArrowWriterProperties::Builder().store_schema()->build();
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::io::FileOutputStream> file,
                        arrow::io::FileOutputStream::Open(path));
  // The status is kept rather than returned at once, so that the file is closed on failure too.
  // Rows are split into groups of Arrow's default maximum length, and working memory comes from
  // the engine's pool.
  arrow::Status written = parquet::arrow::WriteTable(*arrow_table, zuna::EngineMemoryPool(), file,
                                                     parquet::DEFAULT_MAX_ROW_GROUP_LENGTH, properties,
                                                     arrow_properties);
  arrow::Status closed = file->Close();
  // An error of the write takes precedence over one of the close, being the earlier cause. A
  // failed close is still reported after a good write, since the file may then be incomplete.
  ARROW_RETURN_NOT_OK(written);
  return closed;
}

// "velocane.write_parquet": the table to a Parquet file at `path`.
llvm::Expected<runa::Chain> write_parquet(const TableHandle& handle, const std::string& path,
                                          const velocane::WriteParquetOptions& options) {
  KERNEL_LOG(4) << "write_parquet" << "\n";
  // WriteParquet takes the table by reference, so a handle without one has to be turned away
  // before the dereference on the next line.
  if (handle.table == nullptr) return TranslateError(arrow::Status::Invalid("write_parquet: no table"));
  if (arrow::Status status = WriteParquet(*handle.table, path, options); !status.ok()) {
    return TranslateError(status);
  }
  // A write has no value to give; the chain is what lets later work wait for the finished file.
  return runa::Chain();
}

// ---- Projection and tables from columns ------------------------------------------------------

// "velocane.project" (strict) and "velocane.project_intersect" (missing labels skipped).
template <bool kIntersect>
TableResult project(const TableHandle& handle, const VectorOrScalarOf<NamePtr>& names) {
  // kIntersect decides both the name passed to the runner and what becomes of a label the table
  // lacks, so the two registered kernels cannot drift apart.
  return RunTableKernel(kIntersect ? "project_intersect" : "project", handle,
                        [&](const TablePtr& table) { return ProjectColumns(table, names, kIntersect); });
}

// A kernel over a list of tables names no single handles: TablesOf checks the list.
TableResult create_table_from_columns(const std::vector<TableHandle>& handles,
                                      const std::vector<NamePtr>& names) {
  return RunTablesKernel("create_table_from_columns", {}, [&]() -> arrow::Result<TablePtr> {
    ARROW_ASSIGN_OR_RAISE(std::vector<TablePtr> tables, TablesOf(handles));
    // The last argument is true from pandas 2 on; the switch itself asks the opposite question,
    // hence the negation here and in other kernels.
    ARROW_ASSIGN_OR_RAISE(auto out, CreateTableFromColumns(tables, names, !velocane::_GetPdVersionUnder2()));
    // The passes run from the inside out: zone kinds first, then storage kinds on that result.
    // Both need the input tables, as the flags come from there.
    return WithStorageKindsOf(tables, WithZoneKindsOf(tables, std::move(out)));
  });
}

// ---- Row selection, reshaping and sorting ----------------------------------------------------

TableResult drop_columns(const TableHandle& handle, const VectorOrScalarOf<NamePtr>& names,
                         vevo::Attribute<int> level) {
  return RunTableKernel("drop_columns", handle,
                        [&](const TablePtr& table) { return DropColumns(table, names, *level); });
}

TableResult drop_rows(const TableHandle& handle, const TableHandle& labels) {
  // The body reads both tables directly, so both handles must stand in the runner's list; a new
  // table parameter has to be added there as well.
  return RunTablesKernel("drop_rows", {handle, labels},
                         [&] { return DropRows(handle.table, labels.table); });
}

TableResult dropna_table(const TableHandle& handle, const std::vector<NamePtr>& subset, const ScalarPtr& axis,
                         vevo::Attribute<bool> ignore_index, vevo::Attribute<bool> is_any,
                         vevo::Attribute<int> thresh) {
  return RunTableKernel("dropna_table", handle, [&](const TablePtr& table) {
    // The order changes here: the kernel receives ignore_index, is_any, thresh, while Dropna wants
    // is_any, thresh, ignore_index. Bools and ints convert into each other silently, so a mix-up
    // would compile.
    return Dropna(table, subset, axis, *is_any, *thresh, *ignore_index);
  });
}

TableResult duplicated(const TableHandle& handle, const std::vector<NamePtr>& subset, const std::string& keep) {
  return RunTableKernel("duplicated", handle, [&](const TablePtr& table) {
    return Duplicated(table, subset, keep, !velocane::_GetPdVersionUnder2());
  });
}

TableResult drop_duplicates(const TableHandle& handle, const std::vector<NamePtr>& subset,
                            const std::string& keep, vevo::Attribute<bool> ignore_index,
                            vevo::Attribute<bool> keep_org_index_when_no_dup) {
  return RunTableKernel("drop_duplicates", handle, [&](const TablePtr& table) -> arrow::Result<TablePtr> {
    // Duplicates are removed first because the row count of the result is the only sign used for
    // whether there were any: five rows in and five out mean none. With ignore_index the result is
    // returned even then, since its index was asked to be new.
    ARROW_ASSIGN_OR_RAISE(TablePtr result, DropDuplicates(table, subset, keep, *ignore_index));
    // Nothing dropped: the input itself, its index (a range index, say) as it was.
    if (!*ignore_index && *keep_org_index_when_no_dup && result->num_rows == table->num_rows) return table;
    return result;
  });
}

TableResult isin(const TableHandle& handle, const std::vector<ScalarPtr>& values) {
  return RunTableKernel("isin", handle, [&](const TablePtr& table) { return IsIn(table, values); });
}

TableResult isin_vector(const TableHandle& handle, const TableHandle& values) {
  return RunTablesKernel("isin_vector", {handle, values}, [&] { return IsIn(handle.table, values.table); });
}

TableResult set_index(const TableHandle& handle, const std::vector<ScalarPtr>& keys, const TableHandle& arrays,
                      const std::vector<NamePtr>& names, vevo::Attribute<bool> as_axis, vevo::Attribute<bool> as_new,
                      vevo::Attribute<bool> drop, vevo::Attribute<bool> to_append,
                      vevo::Attribute<bool> verify_integrity) {
  return RunTableKernel("set_index", handle, [&](const TablePtr& table) -> arrow::Result<TablePtr> {
    // `arrays` and `names` have a meaning only with as_new. Otherwise they are not looked at, and
    // a null table and an empty list stand in for them, so callers may pass a handle without a
    // table.
    if (*as_new) {
      // The runner was given `handle` alone, so this second handle needs a check of its own before
      // its table is used.
      ARROW_RETURN_NOT_OK(CheckTable(arrays));
      return SetIndex(table, keys, *as_axis, *drop, *to_append, *verify_integrity, arrays.table, names);
    }
    return SetIndex(table, keys, *as_axis, *drop, *to_append, *verify_integrity, nullptr, {});
  });
}

TableResult reset_index(const TableHandle& handle, vevo::Attribute<bool> allow_duplicates, vevo::Attribute<bool> drop,
                        vevo::Attribute<bool> is_series) {
  return RunTableKernel("reset_index", handle, [&](const TablePtr& table) {
    return ResetIndex(table, *allow_duplicates, *drop, *is_series);
  });
}

TableResult value_counts(const TableHandle& handle, vevo::Attribute<bool> ascending, vevo::Attribute<bool> dropna,
                         vevo::Attribute<bool> is_series, vevo::Attribute<bool> normalize, vevo::Attribute<bool> sort) {
  return RunTableKernel("value_counts", handle, [&](const TablePtr& table) -> arrow::Result<TablePtr> {
    // Stays null below pandas 2, where the counts get no name from here. From pandas 2 on it is
    // "count", or "proportion" when the counts are normalized.
    std::shared_ptr<velocane::ColumnName> name;
    if (!velocane::_GetPdVersionUnder2()) name = velocane::ColumnName::Single(*normalize ? "proportion" : "count");
    // pandas counts texts of Arrow's storage in pd.ArrowDtype.
    ARROW_ASSIGN_OR_RAISE(auto counts, ValueCounts(table, *sort, *ascending, *dropna, *normalize, *is_series, name));
    // The counts are made first and then passed on with the input table, from which the pass
    // learns about the storage of the texts counted.
    return WithArrowAnswersOf({table.get()}, std::move(counts));
  });
}

TableResult repeat(const TableHandle& handle, const std::vector<ScalarPtr>& counts) {
  return RunTableKernel("repeat", handle, [&](const TablePtr& table) { return Repeat(table, counts); });
}

TableResult repeat_vector(const TableHandle& handle, const TableHandle& counts) {
  return RunTablesKernel("repeat_vector", {handle, counts}, [&] { return Repeat(handle.table, counts.table); });
}

// The three pandas-2 switches of the options follow the pandas-below-2 switch together.
// The tables with each data column that pd.ArrowDtype values stack beside another dtype
// replaced by its pieces of pandas' stacking (its common dtype, objects where there is none,
// pyarrow's refusals): where every table holds the column once, by one name of one level.
arrow::Result<std::vector<TablePtr>> WithArrowDtypesStackedByPandas(std::vector<TablePtr> tables, bool series) {
  // With fewer than two tables nothing is stacked. The test also keeps front() below away from an
  // empty list.
  if (tables.size() < 2) return tables;
  // Walking the first table's columns is enough: a column absent there is not in every table and
  // so would not qualify. Replacing columns keeps their positions, so the loop's bound holds
  // although the tables are exchanged on the way.
  for (size_t i = 0; i < tables.front()->data_columns.size(); ++i) {
    // This is a reference into the first table, which the loop at the end of this pass replaces.
    // It must not be read after that loop has begun.
    const auto& name = tables.front()->data_columns[i]->name;
    std::vector<std::shared_ptr<Column>> pieces;
    std::vector<size_t> positions;
    for (const auto& table : tables) {
      // `position` means something only if `found` ends at 1: with two matches it would hold the
      // later one, and with none it stays 0.
      size_t found = 0, position = 0;
      for (size_t j = 0; j < table->data_columns.size(); ++j) {
        if (table->data_columns[j]->name->Equals(*name, -1)) found++, position = j;
      }
      // Leaving early makes `pieces` shorter than `tables`, which the test below takes as the sign
      // to skip the column. With three tables, the second of which has the column twice, one piece
      // is gathered and 1 differs from 3.
      if (found != 1) break;
      pieces.push_back(table->data_columns[position]);
      positions.push_back(position);
    }
    // Three reasons leave a column as it is: it is not once in every table, its pieces are not of
    // the kind pandas stacks in its own way, or its name has several levels. The size is tested
    // first, so the second question is asked of complete sets only.
    if (pieces.size() != tables.size() || !internal::ArrowDtypesStackedByPandas(pieces) || !name->IsSingleLevel()) continue;
    auto stacked = internal::PandasStackedPieces(pieces, series);
    // One column that cannot be stacked ends the whole call; replacements made for earlier columns
    // are discarded with the local list.
    if (!stacked.ok()) return WithPyarrowErrorAsBuiltin(stacked.status());
    for (size_t t = 0; t < tables.size(); ++t) {
      // The columns are changed in a separate list and put into a new table, because the input
      // tables are shared with their handles and must keep their columns.
      ColumnVector columns = tables[t]->data_columns;
      // The pieces were gathered in the order of the tables, so piece t belongs to table t, though
      // the column may sit at a different position in each.
      columns[positions[t]] = (*stacked)[t];
      tables[t] = tables[t]->WithDataColumns(std::move(columns));
    }
  }
  return tables;
}

TableResult concat(const std::vector<TableHandle>& handles, vevo::Attribute<bool> ignore_index,
                   vevo::Attribute<bool> no_align) {
  return RunTablesKernel("concat", {}, [&]() -> arrow::Result<TablePtr> {
    // The runner got no handles to look at, so the list is checked here, before any table is read.
    ARROW_ASSIGN_OR_RAISE(std::vector<TablePtr> tables, TablesOf(handles));
    // Read once, so that the three switches below cannot disagree within a call.
    const bool pandas2 = !velocane::_GetPdVersionUnder2();
    const ConcatOptions options{.ignore_index = *ignore_index,
                                .no_align = *no_align,
                                .empty_range_index = pandas2,
                                .null_differing_index_names = pandas2,
                                .flatten_mixed_column_levels = pandas2};
    // The list is replaced by the adjusted one, so the concatenation and the flag passes after it
    // see the same columns. `no_align` also serves as the `series` argument of the stacking.
    ARROW_ASSIGN_OR_RAISE(tables, WithArrowDtypesStackedByPandas(std::move(tables), *no_align));
    ARROW_ASSIGN_OR_RAISE(auto out, ConcatTables(tables, &options));
    // Passes over the result from the inside out: zone kinds, then storage kinds, then the
    // storages of stacked texts. The last comes on top because it has to correct what the general
    // passes carried over.
    return WithStackedTextStorages(tables, *no_align, WithStorageKindsOf(tables, WithZoneKindsOf(tables, std::move(out))));
  });
}

TableResult filter(const TableHandle& handle, const TableHandle& mask, vevo::Attribute<bool> no_align) {
  return RunTablesKernel("filter", {handle, mask},
                         [&] { return Filter(handle.table, mask.table, *no_align); });
}

// ---- Joins ----------------------------------------------------------------------------------

// The join switches all follow the pandas-below-2 switch, read at each call.
JoinOptions CurrentJoinOptions() {
  const bool under2 = velocane::_GetPdVersionUnder2();
  // All three are true below pandas 2 and false from 2 on.
  return {.legacy_empty_index = under2, .allow_duplicate_suffix = under2, .unname_differing_keys = under2};
}

// "velocane.join" and "velocane.join_with_mask" write no log line of their own.
TableResult join(const TableHandle& left, const TableHandle& right, const std::string& how,
                 const std::vector<NamePtr>& on, const std::vector<NamePtr>& left_on,
                 const std::vector<NamePtr>& right_on, const std::optional<std::string>& left_suffix,
                 const std::optional<std::string>& right_suffix, vevo::Attribute<bool> left_index,
                 vevo::Attribute<bool> right_index) {
  // The tables are dereferenced in several places below, so both handles are checked before
  // anything else. The rest is the join itself, followed by passes that set the flags of the
  // result, each building on the one before.
  if (arrow::Status status = CheckTables({left, right}); !status.ok()) return TranslateError(status);
  // The two nulls are the row masks of the left and right side: no row is filtered out beforehand.
  // join_with_mask fills the same two places.
  auto joined = Join(left.table, right.table, nullptr, nullptr, how, on, left_on, right_on, left_suffix, right_suffix,
                     *left_index, *right_index, CurrentJoinOptions());
  if (!joined.ok()) return TranslateError(joined.status());
  const auto inputs = TablesRead({left, right});
  // Gathers the keys of every form: shared names, then those of the left side, then those of the
  // right. The lists not in use are empty and add nothing; a name in both side lists appears
  // twice.
  std::vector<NamePtr> keys = on;
  keys.insert(keys.end(), left_on.begin(), left_on.end());
  keys.insert(keys.end(), right_on.begin(), right_on.end());
  // `*joined` is passed here without a move, since the step after this one still reads the join's
  // own result through it.
  auto objects = WithArrowKeysAsObjects(*left.table, *right.table, keys,
                                        WithStorageKindsOf(inputs, WithZoneKindsOf(inputs, *joined)));
  if (!objects.ok()) return TranslateError(objects.status());
  // Compares with `**joined`, the table as the join left it, because the passes above may have put
  // an input's flags over the storage that the join gave a key column.
  auto leveled = WithKeyStoragesAgainstLevels(**joined, *left_index, *right_index, left_on, right_on, *std::move(objects));
  // Comes last, as it settles the storage of the shared keys in `on` from the two inputs and
  // `how`, over whatever the earlier passes carried across.
  auto shown = WithMergedKeyStorages(*left.table, *right.table, how, on, std::move(leveled));
  if (!shown.ok()) return TranslateError(shown.status());
  return NewHandleWithChain(*shown);
}

// The mask column of `table` from an optional mask table; none for an absent mask.
arrow::Result<std::shared_ptr<Column>> OptionalMaskColumn(const TablePtr& table,
                                                          const std::optional<TableHandle>& mask,
                                                          bool no_align) {
  // No mask gives a null column, which Join takes as no filter, just as the plain join passes it.
  if (!mask.has_value()) return std::shared_ptr<Column>();
  // A mask that is present but has no usable table is an error, not the same as an absent mask.
  ARROW_RETURN_NOT_OK(CheckTable(*mask));
  return GetFilterMaskColumn(table, mask->table, no_align);
}

TableResult join_with_mask(const TableHandle& left, const TableHandle& right, const std::string& how,
                           const std::vector<NamePtr>& on, const std::vector<NamePtr>& left_on,
                           const std::vector<NamePtr>& right_on,
                           const std::optional<std::string>& left_suffix,
                           const std::optional<std::string>& right_suffix,
                           const std::optional<TableHandle>& left_mask,
                           const std::optional<TableHandle>& right_mask, vevo::Attribute<bool> left_index,
                           vevo::Attribute<bool> left_no_align, vevo::Attribute<bool> right_index,
                           vevo::Attribute<bool> right_no_align) {
  if (arrow::Status status = CheckTables({left, right}); !status.ok()) return TranslateError(status);
  // The lambda is called on the spot. It exists so that the ARROW_ macros inside can return an
  // arrow status, which they could not do from a function returning TableResult.
  return TableOrError([&]() -> arrow::Result<TablePtr> {
    // Each mask is resolved against its own side's table and with its own no_align switch. Both
    // are settled before the join starts, so a bad mask costs no join work.
    ARROW_ASSIGN_OR_RAISE(auto left_column, OptionalMaskColumn(left.table, left_mask, *left_no_align));
    ARROW_ASSIGN_OR_RAISE(auto right_column, OptionalMaskColumn(right.table, right_mask, *right_no_align));
    return Join(left.table, right.table, left_column, right_column, how, on, left_on, right_on, left_suffix,
                right_suffix, *left_index, *right_index, CurrentJoinOptions());
  }(), {left, right});
}

TableResult shift(const TableHandle& handle, int64_t periods) {
  return RunTableKernel("shift", handle, [&](const TablePtr& table) { return Shift(table, periods); });
}

TableResult slice(const TableHandle& handle, int64_t start, const ScalarPtr& stop, int64_t step) {
  return RunTableKernel("slice", handle,
                        [&](const TablePtr& table) { return SliceTable(table, start, stop, step); });
}

// `stable` is not read: the sorts keep equal keys in input order.
TableResult sort_index(const TableHandle& handle, const VectorOrScalarOf<ScalarPtr>& ascending,
                       vevo::Attribute<bool> ignore_index, vevo::Attribute<bool> is_series,
                       vevo::Attribute<bool> na_pos, vevo::Attribute<bool> /*stable*/) {
  return RunTableKernel("sort_index", handle, [&](const TablePtr& table) {
    // na_pos, is_series and ignore_index are passed on in the reverse of the order in which they
    // arrive. All three are bools, so a swap would go unnoticed by the compiler.
    return SortIndex(table, ascending, *na_pos, *is_series, *ignore_index);
  });
}

TableResult sort_values(const TableHandle& handle, const std::vector<NamePtr>& by, const std::vector<bool>& ascending,
                        vevo::Attribute<bool> ignore_index, vevo::Attribute<bool> is_series,
                        vevo::Attribute<bool> na_pos, vevo::Attribute<bool> /*stable*/) {
  return RunTableKernel("sort_values", handle, [&](const TablePtr& table) {
    // The same reversal of the three flags as in sort_index. `ascending` is a list here, given
    // beside the list of columns to sort by.
    return SortValues(table, by, ascending, *na_pos, *is_series, *ignore_index);
  });
}

TableResult explode(const TableHandle& handle, const std::vector<NamePtr>& columns,
                    vevo::Attribute<bool> ignore_index) {
  return RunTableKernel("explode", handle,
                        [&](const TablePtr& table) { return ExplodeTable(table, columns, *ignore_index); });
}

TableResult rolling_aggregate(const TableHandle& handle, int64_t window, int64_t min_periods,
                              const VectorOrScalarOf<std::string>& funcs) {
  return RunTableKernel("rolling_aggregate", handle, [&](const TablePtr& table) -> arrow::Result<TablePtr> {
    // pandas' class for a window it refuses.
    if (window < 0) return arrow::Status::Invalid("ValueError: window must be an integer 0 or greater");
    // A window of 0 passes the test above; -1 is the first value refused. `funcs.values` is a
    // plain list whether one function or several were asked for.
    return RollingAggregate(table, window, min_periods, funcs.values);
  });
}

TableResult diff(const TableHandle& handle, int64_t periods) {
  return RunTableKernel("diff", handle, [&](const TablePtr& table) { return Diff(table, periods); });
}

TableResult corr_table(const TableHandle& handle, const std::string& method,
                       vevo::Attribute<uint32_t> min_periods, vevo::Attribute<bool> numeric_only) {
  return RunTableKernel("corr_table", handle, [&](const TablePtr& table) {
    return CorrTable(table, method, *min_periods, *numeric_only);
  });
}

// Without value columns the variable column is int64 for a frame without data columns and
// an unnamed column axis (pandas 2's empty RangeIndex of labels), else utf8.
TableResult melt(const TableHandle& handle, const VectorOrScalarOf<NamePtr>& id_vars,
                 const VectorOrScalarOf<NamePtr>& value_vars, const NamePtr& var_name, const NamePtr& value_name,
                 vevo::Attribute<bool> ignore_index) {
  auto melted = RunTableKernel("melt", handle, [&](const TablePtr& table) {
    // An axis without a name object does not count as unnamed here: the object must exist and hold
    // the label None. The choice of the label further down treats both cases alike.
    const bool unnamed_axis = table->column_index_names != nullptr && IsNoneLabel(*table->column_index_names);
    // All three conditions must hold. A frame with no data columns but an axis named "k" therefore
    // gets utf8, as does any frame below pandas 2.
    const bool int_labels = table->data_columns.empty() && unnamed_axis && !velocane::_GetPdVersionUnder2();
    return Melt(table, id_vars, value_vars, var_name, value_name, *ignore_index,
                int_labels ? arrow::int64() : arrow::utf8(), arrow::float64());
  });
  // An error is handed back untouched. Without a table or a variable name there is nothing to find
  // the variable column by, so the flag pass is skipped.
  if (!melted || handle.table == nullptr || var_name == nullptr) return melted;
  // The variable column holds the column labels, objects whatever the values' storage.
  NamePtr label = var_name;
  if (IsNoneLabel(*var_name)) {
    const auto& axis = handle.table->column_index_names;
    // The label that the variable column ends up with: the given name if there is one, else the
    // name of the column axis, else "variable".
    label = axis == nullptr || IsNoneLabel(*axis) ? ColumnName::Single("variable") : axis;
  }
  // The flag for Arrow's storage is set to false on the columns that pass the test, so that texts
  // which are really column labels do not appear in the storage of the melted values.
  melted->first.table = WithFlaggedColumns(
      melted->first.table, &Column::pyarrow_storage,
      [&](const Column& column) {
        // The name alone is not enough: an int64 variable column has no text storage to correct,
        // and a column of a nullable dtype keeps its flag.
        return column.name->Equals(*label, -1) && arrow::is_string(column.Type()->id()) && !column.nullable_dtype;
      },
      false);
  return melted;
}

TableResult get_dummies(const TableHandle& handle, const VectorOrScalarOf<NamePtr>& columns,
                        const VectorOrScalarOf<NamePtr>& prefix, const std::string& prefix_sep,
                        const std::string& dtype, vevo::Attribute<bool> drop_first) {
  return RunTableKernel("get_dummies", handle, [&](const TablePtr& table) -> arrow::Result<TablePtr> {
    // The dtype's name is resolved inside the lambda, so an unknown one comes back as this
    // kernel's error by the same path as any other.
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::DataType> type, toArrowDataType(dtype));
    return GetDummies(table, columns, prefix, prefix_sep, type, *drop_first);
  });
}

// ---- Indexed reads, assignment and where ------------------------------------------------------

llvm::Expected<ScalarPtr> iloc_scalar(const TableHandle& handle, int64_t position) {
  return RunValueKernel("iloc_scalar", {handle}, [&]() -> arrow::Result<ScalarPtr> {
    ARROW_ASSIGN_OR_RAISE(ScalarPtr value, ILocScalar(handle.table, position));
    // The scalar is taken out of its column here, so what the input table knows of its zone has to
    // be put back on it.
    return WithZoneKindOf({handle.table.get()}, std::move(value));
  });
}

llvm::Expected<ScalarPtr> series_corr(const TableHandle& left, const TableHandle& right,
                                      const std::string& method, vevo::Attribute<uint32_t> min_periods) {
  // The runner gets the name "corr_vec_vec", although the kernel is registered as
  // "velocane.series_corr"; keep this in mind when searching logs for it.
  return RunValueKernel("corr_vec_vec", {left, right},
                        [&] { return CorrVecVec(left.table, right.table, method, *min_periods); });
}

TableResult loc_setter_with_scalar(const TableHandle& handle, const TableHandle& selector,
                                   const ScalarPtr& value, const NamePtr& name,
                                   vevo::Attribute<bool> from_non_indexed_arraylike,
                                   vevo::Attribute<bool> is_series) {
  auto set = RunTablesKernel("loc_setter_with_scalar", {handle, selector}, [&] {
    return LocSetterWithScalar(handle.table, selector.table, value, name, *from_non_indexed_arraylike, *is_series,
                               /*allow_negative=*/false);
  });
  // Runs after a successful set only. The input table is passed too, since the result by itself
  // does not tell which columns the assignment added.
  if (set && handle.table != nullptr) set->first.table = WithNewColumnsOfNumpyStorage(*handle.table, set->first.table);
  return set;
}

// "velocane.mask_assignment_with_vector" and "velocane.if_else_assignment_with_vector".
template <auto kAssign>
TableResult assign_with_vector(const TableHandle& handle, const TableHandle& mask,
                               const TableHandle& values, const VectorOrScalarOf<NamePtr>& keys) {
  // The operation is a template argument, so both kernels share this body. The name is found by
  // comparing function addresses: anything other than MaskAssignmentTable is given the if_else
  // name, and a third operation would need its own case here.
  return RunTablesKernel(
      kAssign == &MaskAssignmentTable ? "mask_assignment_with_vector" : "if_else_assignment_with_vector",
      {handle, mask, values}, [&] { return kAssign(handle.table, mask.table, values.table, keys); });
}

TableResult where_scalar(const TableHandle& handle, const TableHandle& condition, const ScalarPtr& other,
                         const ScalarPtr& axis, vevo::Attribute<bool> cond_is_series) {
  return RunTablesKernel("where_scalar", {handle, condition}, [&] {
    return WhereScalar(handle.table, condition.table, other, axis, *cond_is_series);
  });
}

TableResult where_table(const TableHandle& handle, const TableHandle& condition, const TableHandle& other,
                        const ScalarPtr& axis, vevo::Attribute<bool> cond_is_series) {
  return RunTablesKernel("where_table", {handle, condition, other}, [&] {
    return WhereTable(handle.table, condition.table, other.table, axis, *cond_is_series);
  });
}

}  // namespace

// Enters each kernel under the name by which programs call it. The names are plain strings matched
// at run time, so a misspelt one compiles and shows up only when a program asks for it. Functions
// qualified with kernels:: are shared with other code; most of the unqualified ones are local to
// this namespace.
void RegisterCcKernels(vevo::KernelRegistry& registry) {
  // Kernels whose bodies belong to the table operations of later work join this table in its
  // order as they are built.
  registry.AddKernel("velocane.assign.scalar", VEVO_KERNEL(kernels::assign_scalar));
  registry.AddKernel("velocane.between", VEVO_KERNEL(kernels::between));
  registry.AddKernel("velocane.cat_categories", VEVO_KERNEL(kernels::cat_categories));
  registry.AddKernel("velocane.concat", VEVO_KERNEL(concat));
  registry.AddKernel("velocane.copy", VEVO_KERNEL(kernels::copy));
  registry.AddKernel("velocane.column_dict_map", VEVO_KERNEL(kernels::column_dict_map));
  // Name and function do not always match word for word: this entry is table_corr for corr_table,
  // and "velocane.dropna" below stands for dropna_table. Search by the string to find what a
  // program calls.
  registry.AddKernel("velocane.table_corr", VEVO_KERNEL(corr_table));
  registry.AddKernel("velocane.create_table.from_columns", VEVO_KERNEL(create_table_from_columns));
  registry.AddKernel("velocane.datetime_extract", VEVO_KERNEL(kernels::datetime_extract));
  registry.AddKernel("velocane.datetime_total_seconds", VEVO_KERNEL(kernels::total_seconds));
  registry.AddKernel("velocane.diff", VEVO_KERNEL(diff));
  registry.AddKernel("velocane.drop_columns", VEVO_KERNEL(drop_columns));
  registry.AddKernel("velocane.drop_rows", VEVO_KERNEL(drop_rows));
  registry.AddKernel("velocane.drop_duplicates", VEVO_KERNEL(drop_duplicates));
  registry.AddKernel("velocane.dropna", VEVO_KERNEL(dropna_table));
  registry.AddKernel("velocane.duplicated", VEVO_KERNEL(duplicated));
  registry.AddKernel("velocane.explode", VEVO_KERNEL(explode));
  registry.AddKernel("velocane.fillna_scalar", VEVO_KERNEL(kernels::fillna_scalar));
  registry.AddKernel("velocane.filter", VEVO_KERNEL(filter));
  registry.AddKernel("velocane.get_column_memory_usage",
                     VEVO_KERNEL(kernels::get_column_memory_usage));
  registry.AddKernel("velocane.get_dummies", VEVO_KERNEL(get_dummies));
  registry.AddKernel("velocane.get_metadata", VEVO_KERNEL(kernels::get_metadata));
  registry.AddKernel("velocane.get_shape", VEVO_KERNEL(kernels::get_shape));
  registry.AddKernel("velocane.groupby_agg", VEVO_KERNEL(kernels::groupby_agg));
  registry.AddKernel("velocane.groupby_corrwith", VEVO_KERNEL(kernels::groupby_corrwith));
  registry.AddKernel("velocane.groupby_head", VEVO_KERNEL(kernels::groupby_head));
  registry.AddKernel("velocane.groupby_rank", VEVO_KERNEL(kernels::groupby_rank));
  registry.AddKernel("velocane.groupby_select_rank", VEVO_KERNEL(kernels::groupby_select_rank));
  registry.AddKernel("velocane.groupby_shift", VEVO_KERNEL(kernels::groupby_shift));
  registry.AddKernel("velocane.groupby_tail", VEVO_KERNEL(kernels::groupby_tail));
  registry.AddKernel("velocane.groupby_select_agg", VEVO_KERNEL(kernels::groupby_select_agg));
  registry.AddKernel("velocane.groupby_select_transform", VEVO_KERNEL(kernels::groupby_select_transform));
  registry.AddKernel("velocane.groupby_transform", VEVO_KERNEL(kernels::groupby_transform));
  registry.AddKernel("velocane.get_table_memory_usage",
                     VEVO_KERNEL(kernels::get_table_memory_usage));
  // The template argument picks the operation; the entry for mask_assignment_with_vector uses the
  // same template with the other one. Exchanging the two would compile, as their signatures fit
  // the same call.
  registry.AddKernel("velocane.if_else_assignment_with_vector",
                     VEVO_KERNEL(assign_with_vector<&IfElseAssignmentTable>));
  registry.AddKernel("velocane.iloc_scalar", VEVO_KERNEL(iloc_scalar));
  registry.AddKernel("velocane.isin", VEVO_KERNEL(isin));
  registry.AddKernel("velocane.isin.vector", VEVO_KERNEL(isin_vector));
  registry.AddKernel("velocane.isnull", VEVO_KERNEL(kernels::isnull));
  registry.AddKernel("velocane.join", VEVO_KERNEL(join));
  registry.AddKernel("velocane.join_with_mask", VEVO_KERNEL(join_with_mask));
  registry.AddKernel("velocane.loc_setter_with_scalar", VEVO_KERNEL(loc_setter_with_scalar));
  registry.AddKernel("velocane.mask_assignment_with_vector",
                     VEVO_KERNEL(assign_with_vector<&MaskAssignmentTable>));
  registry.AddKernel("velocane.melt", VEVO_KERNEL(melt));
  registry.AddKernel("velocane.print.table", VEVO_KERNEL(printTable));
  // False is the strict form, which does not skip missing labels; the next entry passes true.
  registry.AddKernel("velocane.project", VEVO_KERNEL(project<false>));
  registry.AddKernel("velocane.project_intersect", VEVO_KERNEL(project<true>));
  registry.AddKernel("velocane.rename", VEVO_KERNEL(kernels::rename));
  registry.AddKernel("velocane.rename_specified", VEVO_KERNEL(kernels::rename_specified));
  registry.AddKernel("velocane.repeat", VEVO_KERNEL(repeat));
  registry.AddKernel("velocane.repeat.vector", VEVO_KERNEL(repeat_vector));
  registry.AddKernel("velocane.replace.scalar", VEVO_KERNEL(kernels::replace_scalar));
  registry.AddKernel("velocane.reset_index", VEVO_KERNEL(reset_index));
  registry.AddKernel("velocane.rolling_aggregate", VEVO_KERNEL(rolling_aggregate));
  registry.AddKernel("velocane.set_column_index_names",
                     VEVO_KERNEL(kernels::set_column_index_names));
  registry.AddKernel("velocane.series_corr", VEVO_KERNEL(series_corr));
  registry.AddKernel("velocane.set_index", VEVO_KERNEL(set_index));
  registry.AddKernel("velocane.set_index_names", VEVO_KERNEL(kernels::set_index_names));
  registry.AddKernel("velocane.setitem", VEVO_KERNEL(kernels::setitem));
  registry.AddKernel("velocane.shift", VEVO_KERNEL(shift));
  registry.AddKernel("velocane.slice", VEVO_KERNEL(slice));
  registry.AddKernel("velocane.sort_index", VEVO_KERNEL(sort_index));
  registry.AddKernel("velocane.sort_values", VEVO_KERNEL(sort_values));
  registry.AddKernel("velocane.str_endswith", VEVO_KERNEL(kernels::str_endswith));
  registry.AddKernel("velocane.str_contains", VEVO_KERNEL(kernels::str_contains));
  registry.AddKernel("velocane.str_concat", VEVO_KERNEL(kernels::str_concat));
  registry.AddKernel("velocane.str_pad", VEVO_KERNEL(kernels::str_pad));
  registry.AddKernel("velocane.str_replace", VEVO_KERNEL(kernels::str_replace));
  registry.AddKernel("velocane.str_slice", VEVO_KERNEL(kernels::str_slice));
  registry.AddKernel("velocane.str_split", VEVO_KERNEL(kernels::str_split));
  registry.AddKernel("velocane.str_startswith", VEVO_KERNEL(kernels::str_startswith));
  registry.AddKernel("velocane.str_trim", VEVO_KERNEL(kernels::str_trim));
  registry.AddKernel("velocane.str_trim_wsp", VEVO_KERNEL(kernels::str_trim_wsp));
  registry.AddKernel("velocane.str_unary_method", VEVO_KERNEL(kernels::str_unary_method));
  // Shares its function with the entry above: methods that return booleans have a name of their
  // own but no separate body.
  registry.AddKernel("velocane.str_unary_bool_returning_method", VEVO_KERNEL(kernels::str_unary_method));
  registry.AddKernel("velocane.take_cols", VEVO_KERNEL(kernels::take_cols));
  registry.AddKernel("velocane.take_cols_table", VEVO_KERNEL(kernels::take_cols_table));
  registry.AddKernel("velocane.take_rows", VEVO_KERNEL(kernels::take_rows));
  registry.AddKernel("velocane.to_csv", VEVO_KERNEL(to_csv));
  registry.AddKernel("velocane.value_counts", VEVO_KERNEL(value_counts));
  registry.AddKernel("velocane.where.scalar", VEVO_KERNEL(where_scalar));
  registry.AddKernel("velocane.where.table", VEVO_KERNEL(where_table));
  registry.AddKernel("velocane.write_csv", VEVO_KERNEL(write_csv));
  registry.AddKernel("velocane.write_parquet", VEVO_KERNEL(write_parquet));
  registry.AddKernel("velocane.make_null_scalar.null", VEVO_KERNEL(make_null_scalar_null));
  // The ending names the operand's type as the programs write it, with i1 for bool. It must agree
  // with the template argument, as that decides which scalar class is built.
  registry.AddKernel("velocane.make_scalar.f32", VEVO_KERNEL(make_scalar<float>));
  registry.AddKernel("velocane.make_scalar.f64", VEVO_KERNEL(make_scalar<double>));
  registry.AddKernel("velocane.make_scalar.i1", VEVO_KERNEL(make_scalar<bool>));
  registry.AddKernel("velocane.make_scalar.i32", VEVO_KERNEL(make_scalar<int32_t>));
  registry.AddKernel("velocane.make_scalar.i64", VEVO_KERNEL(make_scalar<int64_t>));
  registry.AddKernel("velocane.make_scalar.ui64", VEVO_KERNEL(make_scalar<uint64_t>));
  registry.AddKernel("velocane.make_scalar.str", VEVO_KERNEL(make_scalar<std::string>));
  // From here on the constructors are separate functions, because an int64 or a string alone does
  // not tell a time from a plain number, or bytes from text.
  registry.AddKernel("velocane.make_scalar.time64_us", VEVO_KERNEL(make_scalar_time64_us));
  registry.AddKernel("velocane.make_scalar.timestamp_ns", VEVO_KERNEL(make_scalar_timestamp_ns));
  registry.AddKernel("velocane.make_scalar.binary", VEVO_KERNEL(make_scalar_binary));
  registry.AddKernel("velocane.make_scalar.duration_ns", VEVO_KERNEL(make_scalar_duration_ns));
  // Typed nulls exist for these four kinds. Each one needs a branch in make_null_scalar, or the
  // template argument fails its assertion.
  registry.AddKernel("velocane.make_null_scalar.f32",
                     VEVO_KERNEL(make_null_scalar<Scalar::Type::F32>));
  registry.AddKernel("velocane.make_null_scalar.f64",
                     VEVO_KERNEL(make_null_scalar<Scalar::Type::F64>));
  registry.AddKernel("velocane.make_null_scalar.timestamp_ns",
                     VEVO_KERNEL(make_null_scalar<Scalar::Type::Timestamp>));
  registry.AddKernel("velocane.make_null_scalar.duration_ns",
                     VEVO_KERNEL(make_null_scalar<Scalar::Type::Duration>));
  // (The reduction kernels come here.)
  registry.AddKernel("velocane.make_column_name_element.from_scalar",
                     VEVO_KERNEL(make_column_name_element_from_scalar));
  registry.AddKernel("velocane.make_column_name_element.from_vector",
                     VEVO_KERNEL(make_column_name_element_from_vector));
  registry.AddKernel("velocane.make_column_name.from_scalar",
                     VEVO_KERNEL(make_column_name_from_scalar));
  registry.AddKernel("velocane.make_column_name.from_vector",
                     VEVO_KERNEL(make_column_name_from_vector));
  registry.AddKernel("velocane.make_tuple.column_name", VEVO_KERNEL(make_tuple_column_name));
  registry.AddKernel("velocane.make_tuple_from_vector_or_scalar_of_column_name",
                     VEVO_KERNEL(make_tuple_from_vector_or_scalar_of_column_name));
  registry.AddKernel("velocane.make_tuple.table", VEVO_KERNEL(make_tuple_table));
  registry.AddKernel("velocane.make_vector_or_scalar_of_column_name.from_scalar",
                     VEVO_KERNEL(make_vector_or_scalar_of_column_name_from_scalar));
  registry.AddKernel("velocane.make_vector_or_scalar_of_column_name.from_vector",
                     VEVO_KERNEL(make_vector_or_scalar_of_column_name_from_vector));
  // Optional arguments come in pairs of entries, one for an absent value and one for a present
  // value, so that a kernel such as join receives an std::optional in either case.
  registry.AddKernel("velocane.make_nullopt.string", VEVO_KERNEL(make_nullopt_of<std::string>));
  registry.AddKernel("velocane.make_optional.string", VEVO_KERNEL(make_optional<std::string>));
  registry.AddKernel("velocane.make_nullopt.table", VEVO_KERNEL(make_nullopt_of<TableHandle>));
  registry.AddKernel("velocane.make_optional.table", VEVO_KERNEL(make_optional_table));
  registry.AddKernel("velocane.update_read_csv_options", VEVO_KERNEL(update_read_csv_options));
}

}  // namespace zunabe
