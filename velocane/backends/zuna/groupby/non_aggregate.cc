/*
 * Runs the group-by operations that work on rows rather than through the aggregation path: head
 * and tail, rank, shift and corrwith. The key names are resolved to columns of the table, the keys
 * and values are turned into chunked arrays for the engine, and its output is wrapped in columns
 * again with the names and dtypes pandas would give. Rank and shift return one row per input row
 * and so reuse the input's index; head and tail filter the input by a mask; corrwith returns one
 * row per group and builds its key columns anew.
 */
#include <algorithm>

#include <arrow/api.h>

#include "lumo/lib/log.h"
#include "velocane/backends/zuna/join/align.h"
#include "velocane/backends/zuna/table/arrow_result.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/groupby/arrow_float_keys.h"
#include "velocane/backends/zuna/groupby/groupby.h"
#include "velocane/backends/zuna/groupby/plan.h"
#include "velocane/backends/zuna/relational/projection.h"
#include "velocane/backends/zuna/relational/table_ops.h"
#include "velocane/lib/metadata/groupby.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/groupby/corrwith.h"
#include "zuna/src/zuna/groupby/head_tail.h"
#include "zuna/src/zuna/groupby/rank.h"
#include "zuna/src/zuna/groupby/shift.h"
#include "zuna/src/zuna/rows/filter.h"
#include "zuna/src/zuna/column/constructors.h"

// Ties the log statements below to this module's own name, so that they share one level setting.
#define GROUPBY_LOG(level) LUMO_LOG_AT("velocane/backends/zuna/groupby/non_aggregate", level)

namespace zunabe {

namespace {

// The table's own key columns, in key order.
arrow::Result<ColumnVector> getKeyColumns(const std::shared_ptr<ZunaTable>& table, const GroupByNames& keys) {
  // The names are resolved against the table's metadata, giving for each key whether it is a data
  // or an index column and its position there. A key may therefore be an index level.
  ARROW_ASSIGN_OR_RAISE(auto entries, ConvertToArrowResult(velocane::MakeGroupByKeyColumns(
                                          MakeMetadata(table), keys, false, false)));
  ColumnVector columns;
  for (const auto& entry : entries) {
    const auto& source = entry.is_data ? table->data_columns : table->index_columns;
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // number. With three columns, index 2 passes and 3 is refused.
    if (entry.index < 0 || static_cast<size_t>(entry.index) >= source.size()) {
      return arrow::Status::Invalid("group-by key column ", entry.index, " is out of range");
    }
    // The table's own column handle is stored, not a rebuilt column, because valueColumns
    // recognises keys by comparing handles.
    columns.push_back(source[static_cast<size_t>(entry.index)]);
  }
  return columns;
}

// The selected data columns, or every data column that is not itself a key.
arrow::Result<ColumnVector> valueColumns(const std::shared_ptr<ZunaTable>& table, const ColumnVector& key_columns,
                                         const GroupBySelector* selector) {
  // A selection is taken as given: a key column named in the selector stays among the values,
  // unlike in the whole-frame case below.
  if (selector != nullptr) {
    ARROW_ASSIGN_OR_RAISE(auto projected, ProjectColumns(table, *selector, false));
    return projected->data_columns;
  }
  ColumnVector values;
  for (const auto& column : table->data_columns) {
    // Columns are compared by identity, not by name or content, so a data column that merely
    // shares a key's name is still a value. A key that comes from the index excludes nothing here.
    if (std::find(key_columns.begin(), key_columns.end(), column) == key_columns.end()) values.push_back(column);
  }
  return values;
}

// The key columns the engine groups (those of pd.ArrowDtype floats coded where their values ask
// for it), and the coded keys into `coded`, where the caller labels groups.
arrow::Result<ChunkedArrayVector> KeyArrays(const ColumnVector& key_columns, groupby::CodedKeys* coded = nullptr) {
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(key_columns));
  ARROW_ASSIGN_OR_RAISE(auto codes, groupby::CodeArrowFloatKeys(key_columns, arrays));
  // Callers whose result holds input rows can drop the codes. One that returns the group keys
  // themselves must keep them, or its labels could not be turned back from codes into values.
  if (coded != nullptr) *coded = std::move(codes);
  return arrays;
}

// Operands of an engine call that yields one output per value column. value_columns and values run
// in parallel: values[i] holds the data of value_columns[i], whose name and dtype the callers use
// to wrap output i.
struct Inputs {
  ChunkedArrayVector keys;
  ColumnVector value_columns;
  ChunkedArrayVector values;
};

// Resolves the keys first, since the default choice of value columns is whatever is left once they
// are taken out.
arrow::Result<Inputs> MakeInputs(const std::shared_ptr<ZunaTable>& table, const GroupByNames& keys,
                                 const GroupBySelector* selector) {
  ARROW_ASSIGN_OR_RAISE(auto key_columns, getKeyColumns(table, keys));
  Inputs inputs;
  ARROW_ASSIGN_OR_RAISE(inputs.value_columns, valueColumns(table, key_columns, selector));
  ARROW_ASSIGN_OR_RAISE(inputs.keys, KeyArrays(key_columns));
  ARROW_ASSIGN_OR_RAISE(inputs.values, ToChunkedArrayVector(inputs.value_columns));
  return inputs;
}

}  // namespace

// Builds a boolean mask over the input rows from the keys alone and filters the table by it, so
// the surviving rows keep their input order and index labels. Without a selector the key columns
// remain in the result.
arrow::Result<std::shared_ptr<ZunaTable>> GroupByHeadOrTailTable(const std::shared_ptr<ZunaTable>& table,
                                                                 const GroupByNames& keys,
                                                                 const GroupBySelector* selector, int64_t n,
                                                                 bool dropna, bool head) {
  GROUPBY_LOG(4) << (head ? "zunabe::GroupByHeadTable\n" : "zunabe::GroupByTailTable\n");
  std::shared_ptr<ZunaTable> working = table;
  // Only the output is narrowed. The keys are still looked up in the full table below, as the
  // projection may have dropped them.
  if (selector != nullptr) {
    ARROW_ASSIGN_OR_RAISE(working, ProjectColumns(table, *selector, false));
  }
  // No row can survive, so an empty slice with the right columns is returned before the keys are
  // resolved or any grouping is done.
  if (n == 0) return SliceTable(working, 0, 0, 1);
  ARROW_ASSIGN_OR_RAISE(auto key_columns, getKeyColumns(table, keys));
  ARROW_ASSIGN_OR_RAISE(auto key_arrays, KeyArrays(key_columns));
  ARROW_ASSIGN_OR_RAISE(auto mask, head ? zuna::GroupByHeadMask(key_arrays, n, dropna, true)
                                        : zuna::GroupByTailMask(key_arrays, n, dropna, true));
  zuna::FilterOptions options;
  options.return_positions = false;
  options.use_threads = true;
  options.allow_null_mask = true;
  return FilterHelper(working, mask, &options);
}

// Ranks the values within their groups. A rank belongs to an input row, so the table's index
// columns are passed on unchanged.
arrow::Result<std::shared_ptr<ZunaTable>> GroupByRank(const std::shared_ptr<ZunaTable>& table,
                                                      const GroupByNames& keys, const GroupBySelector* selector,
                                                      const std::string& method, const std::string& na_option,
                                                      bool ascending, bool dropna) {
  GROUPBY_LOG(4) << "zunabe::GroupByRank\n";
  ARROW_ASSIGN_OR_RAISE(auto inputs, MakeInputs(table, keys, selector));
  // Checked over all value columns before the engine runs, so one unordered categorical fails the
  // whole call and no partial result is built.
  for (const auto& column : inputs.value_columns) {
    const auto& type = *column->Type();
    if (type.id() == arrow::Type::DICTIONARY && !static_cast<const arrow::DictionaryType&>(type).ordered()) {
      return arrow::Status::Invalid("TypeError: Cannot perform rank with non-ordered Categorical");
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto ranks, zuna::GroupByRank(inputs.values, inputs.keys, method, na_option, ascending,
                                                      dropna, arrow::float64(), true));
  // Ranks are floats: Float64 for the nullable dtypes of numbers and booleans, NumPy's else.
  ColumnVector columns;
  for (size_t i = 0; i < ranks.size(); ++i) {
    const auto& source = *inputs.value_columns[i];
    // Strings are left out even when their dtype is nullable: an Int64 column gets Float64 ranks,
    // a nullable string column plain float64 ones.
    const bool nullable = source.IsNullableDtype() && !arrow::is_base_binary_like(source.Type()->id());
    columns.push_back(ChunkedArrayColumn::Make(source.name, ranks[i], nullable));
  }
  return ZunaTable::Make(std::move(columns), table->index_columns, table->column_index_names,
                         table->is_multi_level_row_index, -1);
}

// Shifts the values by periods within their groups, then decides column by column how the emptied
// rows and the shifted missing values are marked. Mixed-value columns take a path of their own.
arrow::Result<std::shared_ptr<ZunaTable>> GroupByShift(const std::shared_ptr<ZunaTable>& table,
                                                       const GroupByNames& keys, const GroupBySelector* selector,
                                                       int64_t periods, bool dropna) {
  GROUPBY_LOG(4) << "zunabe::GroupByShift\n";
  ARROW_ASSIGN_OR_RAISE(auto inputs, MakeInputs(table, keys, selector));
  ARROW_ASSIGN_OR_RAISE(auto shifted, zuna::GroupByShift(inputs.values, inputs.keys, periods, dropna, true));
  // pandas fills the rows a shift within groups empties with NaN, in object columns too; the
  // missing values shifted keep their marker (where some are kept, shifted as the values are).
  std::shared_ptr<arrow::ChunkedArray> positions;
  ColumnVector columns;
  for (size_t i = 0; i < shifted.size(); ++i) {
    const Column& source = *inputs.value_columns[i];
    if (IsMixedValues(*source.Type())) {
      // Values of several types are taken by their shifted positions: each value and missing
      // value keeps its own member, and an emptied row is NaN.
      if (positions == nullptr) {
        // Row numbers are shifted in place of the values. If rows 0, 2 and 5 form a group and
        // periods is 1, those rows get null, 0 and 2, and the null is the emptied row. The result
        // depends only on keys, periods and length, so it is computed once and serves later mixed
        // columns too.
        ARROW_ASSIGN_OR_RAISE(auto rows, zuna::MakeChunkedArrayIota(source.Length(), 0, false));
        ARROW_ASSIGN_OR_RAISE(auto moved, zuna::GroupByShift({rows}, inputs.keys, periods, dropna, true));
        positions = moved.front();
      }
      ARROW_ASSIGN_OR_RAISE(auto taken, TakeMixedRows(inputs.values[i], positions));
      columns.push_back(WithValuesOf(source, std::move(taken)));
      continue;
    }
    // Tells whether a missing value of the source is still there after the shift. In a group
    // holding 1, None, 3 a shift by 1 leaves empty, 1, None, so one is kept; from 1, 3, None it
    // leaves empty, 1, 3, and none is.
    bool kept = false;
    if (source.NullCount() > 0 && source.missing != MissingMarker::kOfType) {
      // In the shifted data an emptied row and a moved missing value are both null. Shifting the
      // null mask instead tells them apart: a moved missing value is true, an emptied row is null
      // and is not counted.
      ARROW_ASSIGN_OR_RAISE(arrow::Datum missing, zuna::CallFunction("is_null", {inputs.values[i]}));
      ARROW_ASSIGN_OR_RAISE(auto moved, zuna::GroupByShift({missing.chunked_array()}, inputs.keys, periods, dropna, true));
      kept = zuna::GetMaskVectorTrueCount(arrow::Datum(moved.front())) > 0;
    }
    columns.push_back(WithNewMissingOf(source, shifted[i], true, kept));
  }
  return ZunaTable::Make(std::move(columns), table->index_columns, table->column_index_names,
                         table->is_multi_level_row_index, -1);
}

// Correlates one value column with one other column per group. The other is first aligned to the
// table's rows, then the engine's output, keys first and correlations after, is split into
// labelled columns.
arrow::Result<std::shared_ptr<ZunaTable>> GroupByCorrwith(const std::shared_ptr<ZunaTable>& table,
                                                          const GroupByNames& keys, const GroupBySelector* selector,
                                                          const std::shared_ptr<ZunaTable>& other, bool as_index,
                                                          bool dropna, bool sort) {
  GROUPBY_LOG(4) << "zunabe::GroupByCorrwith\n";
  ARROW_ASSIGN_OR_RAISE(auto key_columns, getKeyColumns(table, keys));
  ARROW_ASSIGN_OR_RAISE(auto value_columns, valueColumns(table, key_columns, selector));
  if (other == nullptr) return arrow::Status::Invalid("no table given");
  // Only the one-to-one form is handled. The message gives the shape that was asked for, such as
  // N:1 for several value columns against a single other.
  if (value_columns.size() > 1 || other->data_columns.size() > 1) {
    return arrow::Status::NotImplemented("Unsupported GroupByCorrwith: ", value_columns.size() > 1 ? "N" : "1", ":",
                                         other->data_columns.size() > 1 ? "N" : "1");
  }
  if (value_columns.empty() || other->data_columns.empty()) {
    return arrow::Status::Invalid("ValueError: corrwith needs one value column and a one-column other");
  }
  // The other series laid on the input's rows by index label, as pandas aligns it.
  AlignOptions align;
  // A left alignment keeps the table's rows, so the other column can be paired row by row with
  // keys and values that are read from the unaligned table.
  align.mode = AlignOptions::AlignMode::Left;
  ARROW_ASSIGN_OR_RAISE(auto aligned, AlignTablesOnIndex({table, other}, &align));
  // The aligned data columns come grouped by input table, so entry 1 belongs to other and must
  // hold exactly its one column before it is indexed below.
  if (aligned.data_columns.size() != 2 || aligned.data_columns[1].size() != 1) {
    return arrow::Status::Invalid("corrwith: alignment lost the other column");
  }
  groupby::CodedKeys coded;
  ARROW_ASSIGN_OR_RAISE(auto key_arrays, KeyArrays(key_columns, &coded));
  ARROW_ASSIGN_OR_RAISE(auto x, value_columns[0]->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto y, aligned.data_columns[1][0]->ToChunkedArray());
  // Repeated labels in the other index can match a row more than once: labels a, b against a, a, b
  // would give three rows for two. The rows would then no longer pair up with the keys.
  if (x->length() != y->length()) {
    return arrow::Status::NotImplemented("corrwith with an other index that repeats the table's labels");
  }
  ARROW_ASSIGN_OR_RAISE(auto arrays, zuna::GroupByCorrwith(key_arrays, x, y, dropna, sort));
  // This has to come before the key columns are built below, which read the leading arrays as real
  // key values and not as codes.
  ARROW_RETURN_NOT_OK(groupby::LabelCodedKeys(coded, arrays));
  // The groups labelled as the aggregations label them (nullable dtypes kept, ...).
  velocane::GroupByAggPlan plan;
  plan.as_index = as_index;
  plan.dropna = dropna;
  plan.sort = sort;
  // The same call with the same arguments as in getKeyColumns, so plan.keys[i], key_columns[i] and
  // arrays[i] all speak of the same key.
  ARROW_ASSIGN_OR_RAISE(plan.keys, ConvertToArrowResult(velocane::MakeGroupByKeyColumns(MakeMetadata(table), keys,
                                                                                         false, false)));
  ColumnVector group_keys;
  for (size_t i = 0; i < key_columns.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto column, groupby::GroupKeyColumn(*table, plan, i, arrays[i]));
    group_keys.push_back(std::move(column));
  }
  ColumnVector correlations;
  // The arrays after the keys are the correlations. With two keys, arrays[2] takes its name from
  // value_columns[0].
  for (size_t i = key_columns.size(); i < arrays.size(); ++i) {
    correlations.push_back(ChunkedArrayColumn::Make(value_columns[i - key_columns.size()]->name, arrays[i]));
  }
  if (as_index) {
    return ZunaTable::Make(std::move(correlations), std::move(group_keys), table->column_index_names, false, -1);
  }
  // Without as_index the group keys become the leading data columns, followed by the correlation.
  return ZunaTable::Make(ConcatColumnVectors(std::move(group_keys), correlations), table->column_index_names, false,
                         -1);
}

}  // namespace zunabe
