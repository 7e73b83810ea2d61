// isin: whether every cell belongs to a set of values (a list, or another series).
#include <cmath>
#include <string>
#include <utility>

#include <arrow/array/concatenate.h>
#include <arrow/builder.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/scalar_conversion.h"
#include "velocane/backends/zuna/relational/table_ops.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/function.h"

namespace zunabe {
namespace {

using ScalarVector = std::vector<std::shared_ptr<velocane::Scalar>>;

bool IsNaN(const arrow::Scalar& scalar) {
  if (!scalar.is_valid) return false;
  if (scalar.type->id() == arrow::Type::DOUBLE) return std::isnan(static_cast<const arrow::DoubleScalar&>(scalar).value);
  if (scalar.type->id() == arrow::Type::FLOAT) return std::isnan(static_cast<const arrow::FloatScalar&>(scalar).value);
  return false;
}

// Every cell of the column a valid false, in the column's chunk layout.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> AllFalse(const std::shared_ptr<arrow::ChunkedArray>& column) {
  return zuna::MakeChunkedArrayFromScalar(arrow::BooleanScalar(false), column, true);
}

arrow::Result<std::shared_ptr<ZunaTable>> MakeResult(const std::shared_ptr<ZunaTable>& table,
                                                     const ChunkedArrayVector& columns) {
  return ZunaTable::Make(ToColumnVector(columns, table->data_columns), table->index_columns,
                         table->column_index_names, table->is_multi_level_row_index, table->num_rows);
}

arrow::Result<arrow::Datum> Lookup(const arrow::Datum& values, const arrow::Datum& set, bool through_gate,
                                   arrow::compute::ExecContext* context) {
  const arrow::compute::SetLookupOptions options(set, arrow::compute::SetLookupOptions::MATCH);
  if (through_gate) return zuna::CallFunction("is_in", {values}, &options, context);
  return arrow::compute::IsIn(values, options, context);
}

bool SetHasNull(const arrow::Datum& set) { return set.null_count() > 0; }

// The membership of a dictionary column, looked up once per distinct dictionary.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> DictionaryMembership(const arrow::ChunkedArray& column,
                                                                         const arrow::Datum& set, bool through_gate,
                                                                         arrow::compute::ExecContext* context) {
  if (column.num_chunks() == 0) return arrow::ChunkedArray::MakeEmpty(arrow::boolean());
  arrow::ArrayVector chunks;
  std::shared_ptr<arrow::Array> last_dictionary;
  std::shared_ptr<arrow::Array> membership;
  for (const auto& chunk : column.chunks()) {
    const auto& dictionary_array = static_cast<const arrow::DictionaryArray&>(*chunk);
    const auto& dictionary = dictionary_array.dictionary();
    if (last_dictionary == nullptr || dictionary->data() != last_dictionary->data()) {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum found, Lookup(dictionary, set, through_gate, context));
      membership = found.make_array();
      last_dictionary = dictionary;
    }
    const auto& index_type = static_cast<const arrow::DictionaryType&>(*chunk->type()).index_type();
    ARROW_ASSIGN_OR_RAISE(auto rebuilt,
                          arrow::DictionaryArray::FromArrays(arrow::dictionary(index_type, membership->type()),
                                                             dictionary_array.indices(), membership));
    chunks.push_back(std::move(rebuilt));
  }
  ARROW_ASSIGN_OR_RAISE(auto encoded, arrow::ChunkedArray::Make(std::move(chunks)));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum decoded, zuna::CallFunction("dictionary_decode", {arrow::Datum(encoded)}, context));
  // A null cell (a null index) is a member when the set holds a null.
  if (decoded.null_count() == 0) return decoded.chunked_array();
  ARROW_ASSIGN_OR_RAISE(arrow::Datum filled,
                        zuna::CallFunction("coalesce", {decoded, arrow::Datum(SetHasNull(set))}, context));
  return filled.chunked_array();
}

// The shared core: each data column's membership in `set`.
arrow::Result<std::shared_ptr<ZunaTable>> _IsIn(const std::shared_ptr<ZunaTable>& table, const arrow::Datum& set,
                                                bool through_gate) {
  arrow::compute::ExecContext context(zuna::EngineMemoryPool(), nullptr,
                                      arrow::compute::GetFunctionRegistry());
  const bool set_is_string = zuna::check_is_string_like(set.type());
  ARROW_ASSIGN_OR_RAISE(auto columns, ToChunkedArrayVector(table->data_columns));
  ChunkedArrayVector results;
  for (const auto& column : columns) {
    if (zuna::check_is_string_like(column->type()) != set_is_string) {
      // No value matches across strings and numbers; a missing categorical cell still matches
      // a missing value in the set (pandas compares the categories' codes).
      if (column->type()->id() == arrow::Type::DICTIONARY && SetHasNull(set) && column->null_count() > 0) {
        ARROW_ASSIGN_OR_RAISE(arrow::Datum missing, zuna::CallFunction("is_null", {arrow::Datum(column)}, &context));
        results.push_back(missing.chunked_array());
        continue;
      }
      ARROW_ASSIGN_OR_RAISE(auto result, AllFalse(column));
      results.push_back(std::move(result));
    } else if (column->type()->id() == arrow::Type::DICTIONARY) {
      ARROW_ASSIGN_OR_RAISE(auto result, DictionaryMembership(*column, set, through_gate, &context));
      results.push_back(std::move(result));
    } else {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum found, Lookup(column, set, through_gate, &context));
      results.push_back(found.chunked_array());
    }
  }
  return MakeResult(table, results);
}

}  // namespace

// One array of the scalars, in order; a missing value (null scalar) joins any type.
arrow::Result<std::shared_ptr<arrow::Array>> makeArray(const ScalarVector& values) {
  if (values.empty()) return arrow::Status::NotImplemented("makeArray does not support empty input");
  std::vector<std::shared_ptr<arrow::Scalar>> scalars;
  std::shared_ptr<arrow::DataType> type;
  for (const auto& value : values) {
    ARROW_ASSIGN_OR_RAISE(auto scalar, ToArrow(value));
    if (scalar->type->id() != arrow::Type::NA) {
      if (type == nullptr) {
        type = scalar->type;
      } else if (scalar->type->id() != type->id()) {
        return arrow::Status::Invalid("makeArray: input has multiple types");
      }
    }
    scalars.push_back(std::move(scalar));
  }
  if (type == nullptr) type = arrow::null();
  ARROW_ASSIGN_OR_RAISE(auto builder, arrow::MakeBuilder(type, zuna::EngineMemoryPool()));
  for (const auto& scalar : scalars) {
    if (scalar->type->id() == arrow::Type::NA) {
      ARROW_RETURN_NOT_OK(builder->AppendNull());
    } else {
      ARROW_RETURN_NOT_OK(builder->AppendScalar(*scalar));
    }
  }
  return builder->Finish();
}

arrow::Result<std::shared_ptr<ZunaTable>> IsIn(const std::shared_ptr<ZunaTable>& table, const ScalarVector& values) {
  if (values.empty()) {
    ARROW_ASSIGN_OR_RAISE(auto columns, ToChunkedArrayVector(table->data_columns));
    ChunkedArrayVector results;
    for (const auto& column : columns) {
      ARROW_ASSIGN_OR_RAISE(auto result, AllFalse(column));
      results.push_back(std::move(result));
    }
    return MakeResult(table, results);
  }
  ARROW_ASSIGN_OR_RAISE(auto array, makeArray(values));
  // NaN is a missing value in the tables: a NaN in the set also finds the null cells.
  bool has_nan = false;
  for (const auto& value : values) {
    ARROW_ASSIGN_OR_RAISE(auto scalar, ToArrow(value));
    has_nan = has_nan || IsNaN(*scalar);
  }
  if (has_nan) {
    ARROW_ASSIGN_OR_RAISE(auto null, arrow::MakeArrayOfNull(array->type(), 1));
    ARROW_ASSIGN_OR_RAISE(array, arrow::Concatenate({array, null}));
  }
  return _IsIn(table, arrow::Datum(array), true);
}

arrow::Result<std::shared_ptr<ZunaTable>> IsIn(const std::shared_ptr<ZunaTable>& table,
                                               const std::shared_ptr<ZunaTable>& values) {
  if (values->data_columns.size() != 1) {
    return arrow::Status::Invalid("IsIn: number of columns is not 1: ", values->data_columns.size());
  }
  ARROW_ASSIGN_OR_RAISE(auto set, values->data_columns.front()->ToChunkedArray());
  if (set->type()->id() == arrow::Type::DICTIONARY) {
    arrow::ArrayVector dictionaries;
    for (const auto& chunk : set->chunks()) {
      dictionaries.push_back(static_cast<const arrow::DictionaryArray&>(*chunk).dictionary());
    }
    const auto& value_type = static_cast<const arrow::DictionaryType&>(*set->type()).value_type();
    ARROW_ASSIGN_OR_RAISE(set, arrow::ChunkedArray::Make(std::move(dictionaries), value_type));
  }
  return _IsIn(table, arrow::Datum(set), false);
}

}  // namespace zunabe
