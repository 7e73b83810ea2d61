// Aligning tables on their row index, as pandas does before combining them column by column.
#ifndef VELOCANE_BACKENDS_ZUNA_ALIGN_H_
#define VELOCANE_BACKENDS_ZUNA_ALIGN_H_

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/result.h>

#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/table.h"

namespace zunabe {

struct AlignOptions {
  enum class AlignMode : int32_t {
    // The sorted union of every table's index.
    All = 0,
    // The second table laid on the first table's index.
    Left = 1,
    // The outer alignment of two tables.
    Outer = 2,
  };
  AlignMode mode = AlignMode::All;
  // Outer mode between tables that are both (or neither) multi-level: order the index levels
  // keys first, as pandas 1 did.
  bool legacy_order = false;
};

struct AlignedTables {
  // The common index.
  ColumnVector index_columns;
  // Per input table, in input order: its data columns laid on the common index.
  std::vector<ColumnVector> data_columns;
};

// Whether pandas takes the row indexes of two tables for equal (Index.equals), and so aligns
// nothing: equal values of one type, or of types pandas compares (numbers of several types, a
// categorical and its values).
arrow::Result<bool> EqualIndexes(const ZunaTable& first, const ZunaTable& second);

// The tables aligned on one common index, as the mode says; a null `options` is the default
// record. Only mode All takes other than two tables. Labels match as pandas aligns them (a
// null label matches a null or NaN label); a label repeated in a table repeats the rows it
// matches.
arrow::Result<AlignedTables> AlignTablesOnIndex(const std::vector<std::shared_ptr<ZunaTable>>& tables,
                                                const AlignOptions* options);

// `source_values` (rows of `source_index`) laid on `target_index`: for every target row the
// source rows of its label, a null row where there is none; names kept.
arrow::Result<ColumnVector> AlignColumns(const ColumnVector& target_index,
                                         const ColumnVector& source_index,
                                         const ColumnVector& source_values);

// A column as long as `mask` holding the k-th value of `values` at the k-th true position
// of the mask and nulls elsewhere (a null mask entry is not true), named like `values`. The
// true count must equal the values' length.
arrow::Result<std::shared_ptr<Column>> AlignColumnUsingMask(const std::shared_ptr<Column>& values,
                                                            const std::shared_ptr<Column>& mask,
                                                            bool use_threads);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_ALIGN_H_
