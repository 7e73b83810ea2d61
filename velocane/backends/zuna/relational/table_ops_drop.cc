// Dropping rows by index label and columns by name.
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api_scalar.h>
#include <arrow/util/bit_util.h>

#include "lumo/lib/log.h"
#include "velocane/backends/zuna/table/column_name_utils.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/join/object_keys.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "velocane/backends/zuna/relational/table_ops.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/join/join.h"
#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/common/wall_clock.h"

namespace zunabe {
namespace {

#define DROP_LOG(level) LUMO_LOG_AT("velocane/backends/zuna/table_ops_drop", level)

arrow::Status KeysNotFound() { return arrow::Status::Invalid("KeyError: some keys are not found in axis"); }

// One side of the label join: the index columns, then the row positions laid out like the first.
arrow::Result<ChunkedArrayVector> JoinSide(const ZunaTable& table) {
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(table.index_columns));
  ARROW_ASSIGN_OR_RAISE(auto positions, zuna::MakeChunkedArrayIota(arrays.front(), 0, /*parallel=*/true));
  arrays.push_back(std::move(positions));
  return arrays;
}

// True for every row of a `rows`-row table that no joined pair reached: a pair's left position
// in `left` with a right position present in `right`. Repeated labels reach a row more than once.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> UnmatchedRows(int64_t rows, const arrow::ChunkedArray& left,
                                                                  const arrow::ChunkedArray& right) {
  ARROW_ASSIGN_OR_RAISE(auto bits, arrow::AllocateBitmap(rows));
  uint8_t* keep = bits->mutable_data();
  if (rows > 0) arrow::bit_util::SetBitsTo(keep, 0, rows, true);
  ARROW_ASSIGN_OR_RAISE(auto rechunked, zuna::internal::RechunkChunkedArraysConsistently(
                                            {std::make_shared<arrow::ChunkedArray>(left.chunks(), left.type()),
                                             std::make_shared<arrow::ChunkedArray>(right.chunks(), right.type())},
                                            0, false, false));
  for (int j = 0; j < rechunked[0]->num_chunks(); ++j) {
    const auto& positions = static_cast<const arrow::Int64Array&>(*rechunked[0]->chunk(j));
    const auto& partners = *rechunked[1]->chunk(j);
    const int64_t* raw = positions.raw_values();
    for (int64_t i = 0; i < positions.length(); ++i) {
      if (partners.IsValid(i)) arrow::bit_util::ClearBit(keep, raw[i]);
    }
  }
  return std::make_shared<arrow::ChunkedArray>(std::make_shared<arrow::BooleanArray>(rows, std::move(bits)));
}

// Whether the kept rows are one run that starts at the first row or ends at the last: pandas
// keeps a DatetimeIndex's freq where rows are dropped from its ends only.
bool KeepsAnEnd(const arrow::ChunkedArray& keep) {
  const auto& flags = static_cast<const arrow::BooleanArray&>(*keep.chunk(0));
  const int64_t rows = flags.length();
  int64_t first = -1, last = -1, kept = 0;
  for (int64_t i = 0; i < rows; ++i) {
    if (!flags.Value(i)) continue;
    if (first < 0) first = i;
    last = i;
    ++kept;
  }
  return kept > 0 && kept == last - first + 1 && (first == 0 || last == rows - 1);
}

// Text labels as timestamps of `type`, in the format pandas guesses from the first label; none
// when the first label is missing or the labels do not read as dates.
arrow::Result<std::optional<arrow::Datum>> LabelsAsTimestamps(const std::shared_ptr<arrow::ChunkedArray>& labels,
                                                              const arrow::DataType& type) {
  ARROW_ASSIGN_OR_RAISE(auto first, labels->GetScalar(0));
  if (!first->is_valid) return std::optional<arrow::Datum>();
  std::shared_ptr<arrow::ChunkedArray> texts = labels;
  if (texts->type()->id() == arrow::Type::DICTIONARY) {
    ARROW_ASSIGN_OR_RAISE(texts, zuna::CastChunkedArray(texts, arrow::utf8()));
    ARROW_ASSIGN_OR_RAISE(first, texts->GetScalar(0));
  }
  ARROW_ASSIGN_OR_RAISE(auto text, first->CastTo(arrow::utf8()));
  return ParseTimestampsInGuessedFormat(texts, static_cast<const arrow::StringScalar&>(*text).ToString(), type);
}

}  // namespace

arrow::Result<std::shared_ptr<ZunaTable>> DropRows(const std::shared_ptr<ZunaTable>& table,
                                                   const std::shared_ptr<ZunaTable>& labels) {
  if (labels->num_rows == 0) return table;
  if (table->index_columns.empty()) return arrow::Status::Invalid("KeyError: No keys are found in axis");
  const size_t levels = labels->index_columns.size();
  if (levels > table->index_columns.size()) return KeysNotFound();

  double t0 = zuna::internal::get_dtime();
  ARROW_ASSIGN_OR_RAISE(auto left, JoinSide(*table));
  ARROW_ASSIGN_OR_RAISE(auto right, JoinSide(*labels));
  double t1 = zuna::internal::get_dtime();
  DROP_LOG(4) << "drop_rows::init-time: " << t1 - t0 << " sec.\n";

  std::vector<uint32_t> keys;
  for (size_t i = 0; i < levels; ++i) {
    if (IsMixedValues(*left[i]->type()) || IsMixedValues(*right[i]->type())) {
      // Labels of mixed kinds match as Python finds them equal.
      ARROW_ASSIGN_OR_RAISE(left[i], internal::ObjectMatchKeys(*left[i]));
      ARROW_ASSIGN_OR_RAISE(right[i], internal::ObjectMatchKeys(*right[i]));
      keys.push_back(static_cast<uint32_t>(i));
      continue;
    }
    if (right[i]->type()->id() == arrow::Type::NA && left[i]->type()->id() != arrow::Type::NA) {
      // Labels that are all missing (None) match the missing labels of any index.
      ARROW_ASSIGN_OR_RAISE(right[i], zuna::MakeChunkedArrayOfNull(right[i]->length(), left[i]->type()));
    }
    if (left[i]->type()->id() != right[i]->type()->id()) {
      if (left[i]->type()->id() != arrow::Type::TIMESTAMP || !zuna::check_is_string_like(right[i]->type())) {
        return KeysNotFound();
      }
      // A label that is no date is no label of this index.
      auto parsed = LabelsAsTimestamps(right[i], *left[i]->type());
      if (!parsed.ok() || !parsed->has_value()) return KeysNotFound();
      right[i] = (*parsed)->chunked_array();
    }
    keys.push_back(static_cast<uint32_t>(i));
  }
  ARROW_ASSIGN_OR_RAISE(auto joined, zuna::Join(left, right, keys, keys, arrow::acero::JoinType::FULL_OUTER, nullptr));
  t0 = zuna::internal::get_dtime();
  DROP_LOG(4) << "drop_rows::full-outer-join-time: " << t0 - t1 << " sec.\n";

  const auto& left_positions = joined[table->index_columns.size()];
  const auto& right_positions = joined.back();
  if (left_positions->null_count() > 0) return KeysNotFound();
  ARROW_ASSIGN_OR_RAISE(auto keep, UnmatchedRows(table->num_rows, *left_positions, *right_positions));
  t1 = zuna::internal::get_dtime();
  DROP_LOG(4) << "drop_rows::isnull-check-time: " << t1 - t0 << " sec.\n";

  ARROW_ASSIGN_OR_RAISE(bool default_index, HasDefaultIndex(table));
  const zuna::FilterOptions options{.return_positions = default_index, .use_threads = true, .allow_null_mask = false};
  auto result = FilterHelper(table, keep, &options);
  DROP_LOG(4) << "drop_rows::filter-time: " << zuna::internal::get_dtime() - t1 << " sec.\n";
  const auto& level = table->index_columns.front();
  if (result.ok() && table->index_columns.size() == 1 && !level->freq.empty() && KeepsAnEnd(*keep) &&
      (*result)->index_columns.front() != level) {
    (*result)->index_columns.front()->freq = level->freq;
  }
  return result;
}

namespace {

// pandas' KeyError for labels to drop that are not among the columns: the missing labels as a
// list, or over columns whose labels repeat, every given label as the NumPy array of them
// (space-separated).
arrow::Status LabelsNotFound(const ColumnVector& columns,
                             const std::vector<std::shared_ptr<velocane::ColumnName>>& given,
                             const std::vector<std::shared_ptr<velocane::ColumnName>>& missing) {
  if (IsUniqueColumnNames(columns)) {
    // pandas makes the labels an array of the columns' dtype where that is objects: they keep
    // their kinds.
    std::vector<std::shared_ptr<velocane::ColumnName>> labels;
    for (const auto& column : columns) labels.push_back(column->name);
    const bool objects = columns.empty() || LabelsAreObjects(labels);
    return arrow::Status::Invalid("KeyError: ", objects ? LabelListRepr(missing) : LabelArrayRepr(missing, given),
                                  " not found in axis");
  }
  return arrow::Status::Invalid("KeyError: ", LabelArrayRepr(given, given, " "), " not found in axis");
}

}  // namespace

arrow::Result<std::shared_ptr<ZunaTable>> DropColumns(
    const std::shared_ptr<ZunaTable>& table,
    const velocane::VectorOrScalarOf<std::shared_ptr<velocane::ColumnName>>& names, int32_t level) {
  if (level != -1 && level != 0) {
    return arrow::Status::Invalid("ValueError: DropColumns: Unsupported level: ", level);
  }
  if (level == 0 && !HasMultiLevelColumnName(table->data_columns)) {
    return arrow::Status::Invalid("AssertionError: axis must be a MultiIndex");
  }
  std::set<int> dropped;
  std::vector<std::shared_ptr<velocane::ColumnName>> missing;
  for (const auto& name : names.values) {
    std::vector<int> found = FindColumnIndicesByName(table->data_columns, name);
    // None and NaN name the same missing label, as pandas matches them.
    if (found.empty() && IsMissingLabel(*name)) {
      for (size_t i = 0; i < table->data_columns.size(); ++i) {
        if (IsMissingLabel(*table->data_columns[i]->name)) found.push_back(static_cast<int>(i));
      }
    }
    if (found.empty()) missing.push_back(name);
    dropped.insert(found.begin(), found.end());
  }
  if (!missing.empty()) return LabelsNotFound(table->data_columns, names.values, missing);
  ColumnVector kept;
  for (size_t i = 0; i < table->data_columns.size(); ++i) {
    if (dropped.count(static_cast<int>(i)) == 0) kept.push_back(table->data_columns[i]);
  }
  return table->WithDataColumns(std::move(kept));
}

}  // namespace zunabe
