// duplicated and drop_duplicates: rows whose key columns repeat another row's.
#include <string>
#include <utility>
#include <variant>

#include <arrow/compute/api.h>

#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "velocane/backends/zuna/table/index_freq.h"
#include "velocane/backends/zuna/table/backend_options.h"
#include "velocane/backends/zuna/join/object_keys.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/relational/table_ops.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/groupby/drop_duplicates.h"

namespace zunabe {
namespace {

using NameVector = std::vector<std::shared_ptr<velocane::ColumnName>>;

// Decides which form of KeyError a missing name gets. The level may hold something other than a
// scalar, or a null pointer, so both are ruled out before the scalar is read.
bool IsTextName(const velocane::ColumnName& name) {
  if (!name.IsSingleLevel()) return false;
  const auto* scalar = std::get_if<std::shared_ptr<velocane::Scalar>>(&name.levels().values.front());
  return scalar != nullptr && *scalar != nullptr && (*scalar)->is_valid &&
         (*scalar)->type() == velocane::Scalar::Type::String;
}

// The key columns named by `subset` (all data columns when it is empty). A name that matches
// nothing, or only as a partial key of multi-level names, is a KeyError.
arrow::Result<ColumnVector> get_keys_for_checking_duplicates(const std::shared_ptr<ZunaTable>& table,
                                                             const NameVector& subset) {
  if (subset.empty()) return table->data_columns;
  ColumnVector keys;
  // pandas names the missing texts as the Index of them (in its set's order; here as given).
  std::string missing_texts;
  // Missing texts are gathered so that one error lists them together. The first missing name that
  // is not text ends the loop with its own error, even if texts were gathered before it.
  for (const auto& name : subset) {
    const ColumnVector found = FindColumnsByName(table->data_columns, name, false);
    if (found.empty() || found.front()->name->LevelCount() != name->LevelCount()) {
      if (!IsTextName(*name)) return arrow::Status::Invalid("KeyError: ", name->ToString());
      missing_texts += (missing_texts.empty() ? "" : ", ") + name->ToString();
      continue;
    }
    // A name shared by several columns makes each of them a key, in the order of the subset.
    keys.insert(keys.end(), found.begin(), found.end());
  }
  if (!missing_texts.empty()) return arrow::Status::Invalid("KeyError: Index([", missing_texts, "], dtype='object')");
  return keys;
}

// The algorithm is the one MakeGroupByAggregateOptions picks, which ties duplicate checks to the
// group-by setting. The keep text goes to the engine unchecked.
zuna::DropDuplicatesOptions MakeOptions(bool append_row_numbers, const std::string& keep) {
  return {.append_row_numbers = append_row_numbers,
          .keep = keep,
          .use_threads = true,
          .algo = static_cast<int32_t>(MakeGroupByAggregateOptions(true, false).algo)};
}

// A label holding a null scalar, used for the column of Duplicated and for a rebuilt index that
// has no name to take over.
std::shared_ptr<velocane::ColumnName> NoneName() {
  return velocane::ColumnName::Single(velocane::Scalar::Null());
}

}  // namespace

// (with several columns pandas factorizes each, and every missing value is one key; a NaN of
// pd.ArrowDtype floats is a value there, apart from the missing ones, which the engine's NaN is
// not: such a key has its NaN flags beside it)
arrow::Result<ChunkedArrayVector> DistinctKeyArrays(const ColumnVector& key_columns) {
  ARROW_ASSIGN_OR_RAISE(auto keys, ToChunkedArrayVector(key_columns));
  // Read before any helper array is appended, since a lone float key with NaN flags beside it is
  // still one key to pandas.
  const bool one_key = keys.size() == 1;
  // The size is fixed up front because the loop appends to keys; i must also stay within
  // key_columns, which does not grow.
  for (size_t i = 0, n = keys.size(); i < n; ++i) {
    if (!HoldsArrowDtype(*key_columns[i]) || !arrow::is_floating(keys[i]->type()->id())) continue;
    // For 1.0, NaN, null the flags are false, true, null. The last two rows may share an engine
    // key, but their flags differ and keep them apart.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum nan, arrow::compute::CallFunction("is_nan", {keys[i]}));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum any, arrow::compute::CallFunction("any", {nan}));
    // Without a NaN in the column the flags would tell no rows apart, so no extra key is added.
    if (any.scalar_as<arrow::BooleanScalar>().value) keys.push_back(nan.chunked_array());
  }
  // The size is read anew and so takes in the NaN flags, but these are boolean and are skipped as
  // not mixed.
  for (size_t i = 0, n = keys.size(); i < n; ++i) {
    if (!IsMixedValues(*keys[i]->type())) continue;
    // With a lone key, missing values of different kinds must stay distinct, so a second key tells
    // them apart. It has to be computed before keys[i] is replaced by its match keys below, which
    // no longer are the original values.
    if (one_key) {
      ARROW_ASSIGN_OR_RAISE(auto missing, MissingMembers(*keys[i]));
      keys.push_back(std::move(missing));
    }
    ARROW_ASSIGN_OR_RAISE(keys[i], internal::ObjectMatchKeys(*keys[i]));
  }
  return keys;
}

// Returns one boolean column over the unchanged index, with a flag for every input row. A key
// column of 7, 8, 7 gives false, false, true for keep "first" and true, false, false for "last".
// pandas2 matters just for the empty result.
arrow::Result<std::shared_ptr<ZunaTable>> Duplicated(const std::shared_ptr<ZunaTable>& table,
                                                     const NameVector& subset, const std::string& keep,
                                                     bool pandas2) {
  if (table->IsEmpty()) return ZunaTable::MakeEmpty(arrow::boolean(), pandas2, arrow::null(), nullptr);
  ARROW_ASSIGN_OR_RAISE(auto all, table->AllColumnsAsChunkedArray());
  ARROW_ASSIGN_OR_RAISE(ColumnVector key_columns, get_keys_for_checking_duplicates(table, subset));
  ARROW_ASSIGN_OR_RAISE(auto keys, DistinctKeyArrays(key_columns));
  const zuna::DropDuplicatesOptions options = MakeOptions(false, keep);
  // Row numbers from 0, laid out like the first column of the table, for the engine to identify
  // rows by.
  ARROW_ASSIGN_OR_RAISE(auto row_numbers, zuna::MakeChunkedArrayIota(all.front(), 0, false));
  ARROW_ASSIGN_OR_RAISE(auto flags, zuna::Duplicated(all, row_numbers, keys, &options));
  auto name = NoneName();
  return ZunaTable::Make({ChunkedArrayColumn::Make(name, std::move(flags))}, table->index_columns, name, false,
                         -1);
}

// The index takes one of three ways: with ignore_index it is left out, a default index is rebuilt
// from the positions of the kept rows, and other index columns are filtered along with the data.
// Keys come from the data columns alone, so rows with equal data are duplicates even under
// different labels.
arrow::Result<std::shared_ptr<ZunaTable>> DropDuplicates(const std::shared_ptr<ZunaTable>& table,
                                                         const NameVector& subset, const std::string& keep,
                                                         bool ignore_index) {
  if (table->IsEmpty()) return table;
  ARROW_ASSIGN_OR_RAISE(bool default_index, HasDefaultIndex(table));
  ColumnVector working = table->data_columns;
  if (!default_index && !ignore_index) working = ConcatColumnVectors(working, table->index_columns);
  // When this is true, no index columns were added to working, so the positions appended by the
  // engine are the sole source of the new index.
  const bool return_indices = default_index && !ignore_index;
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(working));
  ARROW_ASSIGN_OR_RAISE(ColumnVector key_columns, get_keys_for_checking_duplicates(table, subset));
  ARROW_ASSIGN_OR_RAISE(auto keys, DistinctKeyArrays(key_columns));
  const zuna::DropDuplicatesOptions options = MakeOptions(return_indices, keep);
  ARROW_ASSIGN_OR_RAISE(auto kept, zuna::DropDuplicates(arrays, keys, &options));
  ColumnVector columns = ToColumnVector(kept, working);
  if (return_indices) {
    // The kept positions of the range index, under its name.
    const auto& name = table->index_columns.empty() ? NoneName() : table->index_columns.front()->name;
    // The positions are the last array, one beyond the columns of working. If rows a, b, a, c keep
    // their first occurrences, the positions 0, 1, 3 become the index labels, which are the labels
    // those rows had before.
    columns.back() = ChunkedArrayColumn::Make(name, kept.back());
  }
  // Data columns lead in working, so this count splits them from whatever index follows.
  const auto n = static_cast<std::ptrdiff_t>(table->data_columns.size());
  ColumnVector data(columns.begin(), columns.begin() + n);
  if (ignore_index) {
    // No index column is left in the result, so its row count is read from the first kept array
    // and passed on explicitly.
    const int64_t rows = kept.front()->length();
    return ZunaTable::Make(std::move(data), table->column_index_names, false, rows);
  }
  // Holds either the filtered index columns or the single column of kept positions.
  ColumnVector index(columns.begin() + n, columns.end());
  auto result = ZunaTable::Make(std::move(data), std::move(index), table->column_index_names,
                                table->is_multi_level_row_index, -1);
  ARROW_RETURN_NOT_OK(index_freq::KeepOfSelectedRows(*table, *result));
  return result;
}

}  // namespace zunabe
