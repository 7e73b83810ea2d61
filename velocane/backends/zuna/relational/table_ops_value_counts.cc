// value_counts: how often each distinct value of a series, or row of a frame, occurs.
#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include <arrow/array/builder_primitive.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/groupby/arrow_float_keys.h"
#include "velocane/backends/zuna/groupby/group_order.h"
#include "velocane/backends/zuna/pandas/numpy_sort_order.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "velocane/backends/zuna/relational/table_ops.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/groupby/value_counts.h"

namespace zunabe {
namespace {

// pandas counts a categorical over all its categories, unused ones included (count 0), in
// category order with the missing values last. Returns the keys (a dictionary column) and the
// counts.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> CountCategories(
    const std::shared_ptr<arrow::ChunkedArray>& column, const zuna::ValueCountsOptions& options) {
  ARROW_ASSIGN_OR_RAISE(auto unified, zuna::UnifyDictionaryChunkedArray(column, nullptr, true));
  const auto& type = static_cast<const arrow::DictionaryType&>(*unified->type());
  std::shared_ptr<arrow::Array> dictionary;
  for (const auto& chunk : unified->chunks()) {
    dictionary = static_cast<const arrow::DictionaryArray&>(*chunk).dictionary();
    break;
  }
  const int64_t num_categories = dictionary == nullptr ? 0 : dictionary->length();
  std::vector<int64_t> counts(static_cast<size_t>(num_categories) + 1, 0);  // the last: nulls
  for (const auto& chunk : unified->chunks()) {
    const auto& array = static_cast<const arrow::DictionaryArray&>(*chunk);
    ARROW_ASSIGN_OR_RAISE(auto codes, arrow::compute::Cast(*array.indices(), arrow::int64()));
    const auto& values = static_cast<const arrow::Int64Array&>(*codes);
    for (int64_t i = 0; i < values.length(); ++i) {
      const int64_t code = values.IsValid(i) ? values.Value(i) : num_categories;
      if (code < 0 || code > num_categories) return arrow::Status::Invalid("value_counts: category code out of range");
      ++counts[static_cast<size_t>(code)];
    }
  }
  std::vector<int64_t> order(static_cast<size_t>(num_categories));
  std::iota(order.begin(), order.end(), 0);
  if (!options.dropna && counts.back() > 0) order.push_back(num_categories);
  arrow::Int64Builder codes_builder;
  arrow::Int64Builder counts_builder;
  ARROW_RETURN_NOT_OK(codes_builder.Reserve(static_cast<int64_t>(order.size())));
  ARROW_RETURN_NOT_OK(counts_builder.Reserve(static_cast<int64_t>(order.size())));
  for (int64_t code : order) {
    if (code == num_categories) {
      codes_builder.UnsafeAppendNull();
    } else {
      codes_builder.UnsafeAppend(code);
    }
    counts_builder.UnsafeAppend(counts[static_cast<size_t>(code)]);
  }
  ARROW_ASSIGN_OR_RAISE(auto codes, codes_builder.Finish());
  ARROW_ASSIGN_OR_RAISE(auto cast_codes, arrow::compute::Cast(*codes, type.index_type()));
  if (dictionary == nullptr) {
    ARROW_ASSIGN_OR_RAISE(dictionary, arrow::MakeArrayOfNull(type.value_type(), 0));
  }
  ARROW_ASSIGN_OR_RAISE(auto keys, arrow::DictionaryArray::FromArrays(unified->type(), cast_codes, dictionary));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Array> count_array, counts_builder.Finish());
  return std::vector<std::shared_ptr<arrow::ChunkedArray>>{std::make_shared<arrow::ChunkedArray>(keys),
                                                           std::make_shared<arrow::ChunkedArray>(count_array)};
}

// pandas' masked arrays (Int64, Float64, boolean) count their missing values apart and put them
// after the values they count, before any sort: the missing key moves to the end.
arrow::Status MissingKeyLast(std::vector<std::shared_ptr<arrow::ChunkedArray>>& counted) {
  const auto& keys = counted.front();
  if (keys->null_count() == 0) return arrow::Status::OK();
  std::vector<int64_t> order;
  order.reserve(static_cast<size_t>(keys->length()));
  int64_t row = 0, missing = -1;
  for (const auto& chunk : keys->chunks()) {
    for (int64_t i = 0; i < chunk->length(); ++i, ++row) {
      if (chunk->IsNull(i)) {
        missing = row;
      } else {
        order.push_back(row);
      }
    }
  }
  order.push_back(missing);
  ARROW_ASSIGN_OR_RAISE(auto indices, zuna::MakeChunkedArray<int64_t>(order));
  for (auto& column : counted) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum taken, zuna::CallFunction("take", {arrow::Datum(column), arrow::Datum(indices)}));
    column = taken.chunked_array();
  }
  return arrow::Status::OK();
}

// Whether pandas counts the series' values with Arrow's own value counts (pd.ArrowDtype, and
// the string dtype in Arrow's storage): the keys in order of first appearance, the missing one
// where it first appears, sorted stably by count, the counts in int64[pyarrow] (double[pyarrow]
// normalized).
bool CountedByArrow(const Column& column) {
  if (column.Type()->id() == arrow::Type::DICTIONARY) return false;
  return HoldsArrowDtype(column) || (HoldsNullableTexts(column) && column.pyarrow_storage);
}

// The positions of `counts` sorted stably, as Arrow's sort of the counts is.
std::vector<int64_t> StableCountOrder(const std::vector<int64_t>& counts, bool ascending) {
  std::vector<int64_t> order(counts.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
    const auto x = counts[static_cast<size_t>(a)], y = counts[static_cast<size_t>(b)];
    return ascending ? x < y : x > y;
  });
  return order;
}

// The keys and counts sorted by count as pandas sorts them (ties included; stably where Arrow
// sorts them), then the counts as shares of their total where `normalize` asks.
arrow::Status SortAndNormalize(std::vector<std::shared_ptr<arrow::ChunkedArray>>& counted, bool sort, bool ascending,
                               bool normalize, bool stable) {
  ARROW_ASSIGN_OR_RAISE(auto as_int64, zuna::CastChunkedArray(counted.back(), arrow::int64()));
  std::vector<int64_t> counts;
  counts.reserve(static_cast<size_t>(as_int64->length()));
  for (const auto& chunk : as_int64->chunks()) {
    const auto& values = static_cast<const arrow::Int64Array&>(*chunk);
    counts.insert(counts.end(), values.raw_values(), values.raw_values() + values.length());
  }
  if (sort) {
    std::vector<int64_t> order;
    if (stable) {
      order = StableCountOrder(counts, ascending);
    } else {
      ARROW_ASSIGN_OR_RAISE(order, PandasSortOrder(counts, ascending));
    }
    ARROW_ASSIGN_OR_RAISE(auto indices, zuna::MakeChunkedArray<int64_t>(order));
    for (auto& column : counted) {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum taken, zuna::CallFunction("take", {arrow::Datum(column), arrow::Datum(indices)}));
      column = taken.chunked_array();
    }
  }
  if (normalize) {
    int64_t total = 0;
    for (int64_t count : counts) total += count;
    ARROW_ASSIGN_OR_RAISE(auto as_double, zuna::CastChunkedArray(counted.back(), arrow::float64()));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum divided, zuna::CallFunction("divide", {arrow::Datum(as_double),
                                                                              arrow::Datum(static_cast<double>(total))}));
    counted.back() = divided.chunked_array();
  }
  return arrow::Status::OK();
}

// A frame's rows counted in pandas' order of its group-by (sort=True, dropna=False), where a
// column holds numbers as objects beside a missing value that pandas' sort leaves in place.
arrow::Status InGroupOrder(const ZunaTable& table, std::vector<std::shared_ptr<arrow::ChunkedArray>>& counted) {
  velocane::GroupByAggPlan plan;
  plan.dropna = false;
  for (size_t i = 0; i < table.data_columns.size(); ++i) {
    plan.keys.push_back({true, static_cast<int32_t>(i), table.data_columns[i]->name});
  }
  const ChunkedArrayVector keys(counted.begin(), counted.end() - 1);
  ARROW_ASSIGN_OR_RAISE(auto positions, groupby::PandasGroupOrder(table, plan, keys));
  if (positions == nullptr) return arrow::Status::OK();
  for (auto& column : counted) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum taken, zuna::CallFunction("take", {arrow::Datum(column), arrow::Datum(positions)}));
    column = taken.chunked_array();
  }
  return arrow::Status::OK();
}

}  // namespace

arrow::Result<std::shared_ptr<ZunaTable>> ValueCounts(const std::shared_ptr<ZunaTable>& table, bool sort,
                                                      bool ascending, bool dropna, bool normalize, bool is_series,
                                                      const std::shared_ptr<velocane::ColumnName>& name) {
  const auto count_type = normalize ? arrow::float64() : arrow::int64();
  // A categorical counts every category, also without rows.
  const bool categorical = is_series && table->data_columns.size() == 1 &&
                           table->data_columns.front()->Type()->id() == arrow::Type::DICTIONARY;
  // A series without rows is named as one with rows (below), its index keeping the name.
  const bool empty_series = is_series && table->data_columns.size() == 1 && table->num_rows == 0;
  // (a frame's rows without any: counted as rows, under the index of its columns' levels)
  const bool empty_frame = !is_series && table->num_rows == 0 && !table->data_columns.empty();
  if (table->IsEmpty() && !categorical && !empty_series && !empty_frame) {
    return ZunaTable::MakeEmpty(count_type, false, arrow::int64(), name);
  }
  if (is_series && table->data_columns.size() != 1) {
    return arrow::Status::Invalid("value_counts: Series with multiple data columns!");
  }
  const bool by_arrow = is_series && CountedByArrow(*table->data_columns.front());
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(table->data_columns));
  // Counted in order of appearance (category order, key order for a frame), then sorted here.
  const zuna::ValueCountsOptions options{.sort = false,
                                         .ascending = ascending,
                                         .dropna = dropna,
                                         .normalize = false,
                                         .preserve_order = is_series,
                                         .use_threads = true};
  std::vector<std::shared_ptr<arrow::ChunkedArray>> counted;
  if (empty_series && !categorical) {
    ARROW_ASSIGN_OR_RAISE(auto values, arrow::ChunkedArray::MakeEmpty(arrays.front()->type()));
    ARROW_ASSIGN_OR_RAISE(auto counts, arrow::ChunkedArray::MakeEmpty(count_type));
    counted = {std::move(values), std::move(counts)};
  } else if (arrays.size() == 1 && arrays.front()->type()->id() == arrow::Type::DICTIONARY) {
    ARROW_ASSIGN_OR_RAISE(counted, CountCategories(arrays.front(), options));
  } else {
    const auto& column = *table->data_columns.front();
    // Arrow tells floats apart by their bits (0.0 from -0.0), as pandas counts them by Arrow.
    const auto& type = arrays.front()->type();
    std::shared_ptr<arrow::DataType> bits;
    if (by_arrow && (type->id() == arrow::Type::DOUBLE || type->id() == arrow::Type::FLOAT)) {
      bits = type->id() == arrow::Type::DOUBLE ? arrow::int64() : arrow::int32();
      ARROW_ASSIGN_OR_RAISE(arrays.front(), arrays.front()->View(bits));
    }
    // (a frame's rows are counted by pandas' group-by of its columns: keys of pd.ArrowDtype floats
    // by Arrow's hashing)
    groupby::CodedKeys coded;
    if (!is_series) {
      ARROW_ASSIGN_OR_RAISE(coded, groupby::CodeArrowFloatKeys(table->data_columns, arrays));
    }
    ARROW_ASSIGN_OR_RAISE(counted, zuna::ValueCounts(arrays, &options));
    ARROW_RETURN_NOT_OK(groupby::LabelCodedKeys(coded, counted));
    if (bits != nullptr) {
      ARROW_ASSIGN_OR_RAISE(counted.front(), counted.front()->View(type));
    }
    if (!is_series && !dropna) ARROW_RETURN_NOT_OK(InGroupOrder(*table, counted));
    if (is_series && column.IsNullableDtype() && !arrow::is_base_binary_like(column.Type()->id()) && !by_arrow) {
      ARROW_RETURN_NOT_OK(MissingKeyLast(counted));
    }
  }
  if (!(empty_series && !categorical)) {
    ARROW_RETURN_NOT_OK(SortAndNormalize(counted, sort, ascending, normalize, by_arrow));
  }
  auto counts = counted.back();
  counted.pop_back();
  ColumnVector index;
  std::shared_ptr<velocane::ColumnName> count_name = name != nullptr ? name : velocane::ColumnName::None();
  if (!is_series) {
    index = ToColumnVector(counted, table->data_columns);
  } else if (name != nullptr) {
    index = ToColumnVector(counted, table->data_columns);
  } else {
    index = {ChunkedArrayColumn::Make(velocane::ColumnName::None(), counted.front(),
                                      table->data_columns.front()->nullable_dtype)};
    count_name = table->data_columns.front()->name;
  }
  // A series of a nullable dtype counts in one (Int64, Float64 where normalized), one Arrow counts
  // in Arrow's; a frame's counts are NumPy's.
  const bool nullable_counts = is_series && (table->data_columns.front()->IsNullableDtype() || by_arrow);
  auto column_index_names =
      velocane::ColumnName::MakeDefaultColumnNames(count_name->LevelCount(), !count_name->IsSingleLevel());
  auto count_column = ChunkedArrayColumn::Make(count_name, std::move(counts), nullable_counts);
  count_column->pyarrow_storage = by_arrow;
  return ZunaTable::Make({std::move(count_column)}, std::move(index), column_index_names, !is_series, -1);
}

}  // namespace zunabe
