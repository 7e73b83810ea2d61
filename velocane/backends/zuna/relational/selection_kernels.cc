// Rows and columns chosen by position, and the null and range tests of a table's values.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/array.h>
#include <arrow/compute/api.h>
#include <arrow/scalar.h>

#include "velocane/backends/zuna/compute/binops.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/index_freq.h"
#include "velocane/backends/zuna/table/scalar_conversion.h"
#include "velocane/backends/zuna/table/python_numbers.h"
#include "velocane/backends/zuna/relational/table_kernels.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/rows/take.h"

namespace zunabe::kernels {
namespace {

using velocane::Scalar;

// The one error for a position outside the table, shared by the row and column paths, so a failed
// cast to int64 and a failed range test look the same to the caller.
arrow::Status OutOfBounds() { return arrow::Status::Invalid("IndexError: indices are out-of-bounds"); }

// Integer positions as int64; a value that int64 cannot hold is out of bounds.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PositionsAsInt64(
    const std::shared_ptr<arrow::ChunkedArray>& positions) {
  // The result is int64 only for integer input: any other type passes through untouched, so
  // callers must settle the type before they read values as int64.
  if (positions->type()->id() == arrow::Type::INT64 || !arrow::is_integer(positions->type()->id())) {
    return positions;
  }
  // The safe cast fails on overflow instead of wrapping: a uint64 position of 2^63 would otherwise
  // turn into a negative int64 and could be read as counted from the end.
  arrow::Result<arrow::Datum> cast = zuna::CastTo(positions, arrow::int64(), /*safe=*/true,
                                                  /*use_threads=*/true);
  if (!cast.ok()) return OutOfBounds();
  return cast->chunked_array();
}

// Every valid position in [0, rows).
arrow::Status CheckPositionRange(const std::shared_ptr<arrow::ChunkedArray>& positions, int64_t rows) {
  // With no valid position, the extremes would be null scalars whose values mean nothing, so empty
  // and all-null input passes here.
  if (positions->length() == positions->null_count()) return arrow::Status::OK();
  // Testing the two extremes covers every position between them. With 5 rows, [3, null, 1] gives 1
  // and 3 and passes, while [3, 5] fails because 5 >= 5.
  ARROW_ASSIGN_OR_RAISE(arrow::Datum extremes, zuna::CallFunction("min_max", {positions}));
  const auto& pair = extremes.scalar_as<arrow::StructScalar>();
  ARROW_ASSIGN_OR_RAISE(auto low, pair.value[0]->CastTo(arrow::int64()));
  ARROW_ASSIGN_OR_RAISE(auto high, pair.value[1]->CastTo(arrow::int64()));
  if (static_cast<const arrow::Int64Scalar&>(*low).value < 0 ||
      static_cast<const arrow::Int64Scalar&>(*high).value >= rows) {
    return OutOfBounds();
  }
  return arrow::Status::OK();
}

// Evenly spaced positions keep a DatetimeIndex's freq, scaled by their spacing, as pandas' take.
void KeepScaledFreq(const ZunaTable& table, const arrow::ChunkedArray& positions, ZunaTable& taken) {
  // A freq belongs to a single index column, so with several levels or an empty freq there is
  // nothing to scale and the spacing is never computed.
  if (table.index_columns.size() != 1 || table.index_columns.front()->freq.empty()) return;
  index_freq::KeepScaled(table, index_freq::EvenStep(positions, table.num_rows), taken);
}

// Normalises the positions to int64, then goes one of three ways: a table without rows is answered
// at once, a table with data columns gathers them (with the index where its labels matter), and a
// table of index columns alone builds only a new index.
arrow::Result<std::shared_ptr<ZunaTable>> TakeRows(const std::shared_ptr<ZunaTable>& table,
                                                   const std::shared_ptr<ZunaTable>& rowids,
                                                   bool check_boundary, bool check_negative,
                                                   bool ignore_index) {
  if (rowids->data_columns.size() != 1) {
    return arrow::Status::Invalid("TypeError: rowids have more than one column!");
  }
  ARROW_ASSIGN_OR_RAISE(auto positions, rowids->data_columns.front()->ToChunkedArray());
  // Floats, booleans and texts are positions as NumPy reads them (Python's int() of each).
  ARROW_ASSIGN_OR_RAISE(positions, PythonInts(positions));
  // Besides driving the gather, this array can itself become the new index of a table with a
  // default index, so its type is also the type of those labels.
  ARROW_ASSIGN_OR_RAISE(positions, PositionsAsInt64(positions));
  const int64_t n = positions->length();
  // Without rows no position can be valid, and even a null one is refused. Taking nothing returns
  // the same table object.
  if (table->num_rows == 0) {
    if (n > 0) return OutOfBounds();
    return table;
  }
  ARROW_ASSIGN_OR_RAISE(bool default_index, HasDefaultIndex(table));
  if (!table->data_columns.empty()) {
    // Positions taken from a default range index are the new index labels themselves.
    const bool append = default_index && !ignore_index;
    ChunkedArrayVector sources;
    // The index is gathered only when its labels must be looked up. With `ignore_index` they are
    // discarded, and with a default index the positions already are the labels, so the data
    // columns suffice.
    if (ignore_index || default_index) {
      ARROW_ASSIGN_OR_RAISE(sources, ToChunkedArrayVector(table->data_columns));
    } else {
      ARROW_ASSIGN_OR_RAISE(sources, table->AllColumnsAsChunkedArray());
    }
    // `append` asks for the positions as one more array after the gathered sources. Taking [4, 1]
    // from a default index thus gives the index labels 4 and 1 without gathering a range column.
    ARROW_ASSIGN_OR_RAISE(auto gathered,
                          zuna::internal::Take(sources, positions, /*use_threads=*/true,
                                               check_boundary, check_negative, append));
    if (n == 0) {
      // No row taken: an empty piece of each source keeps what its chunks carry (a
      // categorical's categories).
      for (size_t i = 0; i < sources.size(); ++i) {
        // The loop runs over `sources`, not `gathered`, so appended positions are left alone. A
        // source without chunks has no piece to slice and keeps what the gather returned.
        if (sources[i]->num_chunks() == 0) continue;
        gathered[i] = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{sources[i]->chunk(0)->Slice(0, 0)},
                                                            sources[i]->type());
      }
    }
    // `append` is false whenever `ignore_index` is set, so `gathered` holds exactly the data
    // columns here and pairs one to one with `table->data_columns`.
    if (ignore_index) {
      ColumnVector data = ToColumnVector(gathered, table->data_columns);
      return ZunaTable::Make(std::move(data), table->column_index_names, false, -1);
    }
    // Here `gathered` covers data and index alike: the index was either gathered among the sources
    // or appended as the positions.
    ARROW_ASSIGN_OR_RAISE(auto taken, table->WithChunkedArrays(gathered));
    KeepScaledFreq(*table, *positions, *taken);
    return taken;
  }
  // Only index columns.
  ChunkedArrayVector gathered;
  // Either flag needs the gather's own handling of positions, and an index that is not the default
  // has labels to look up. With no data columns, the sources are just the index columns.
  if (check_boundary || check_negative || !default_index) {
    ARROW_ASSIGN_OR_RAISE(auto sources, table->AllColumnsAsChunkedArray());
    ARROW_ASSIGN_OR_RAISE(gathered, zuna::internal::Take(sources, positions, /*use_threads=*/true,
                                                         check_boundary, check_negative, false));
  } else {
    // The positions are the labels of a default index; they are still checked.
    ARROW_RETURN_NOT_OK(CheckPositionRange(positions, table->num_rows));
    // No gather is needed: on a default index of 5 rows, positions [3, 0] are the labels 3 and 0.
    gathered = {positions};
  }
  // The choice comes after the checks above, so a bad position is an error even when the gathered
  // labels are then dropped for a fresh range. Positions [7, 7, 2] give the index 0, 1, 2.
  if (!ignore_index) {
    ARROW_ASSIGN_OR_RAISE(auto taken, table->WithChunkedArrays(gathered));
    KeepScaledFreq(*table, *positions, *taken);
    return taken;
  }
  // An unnamed default index, as pandas' ignore_index gives.
  return ZunaTable::Make({}, {RangeColumn::Make(Range{0, n, 1})}, table->column_index_names, false,
                         -1);
}

arrow::Status NullPosition() {
  return arrow::Status::Invalid("ValueError: take_cols: positions must not be null");
}
arrow::Status NotPositions() {
  return arrow::Status::Invalid("TypeError: take_cols: positions must be integers or booleans");
}

// The data columns that the selector picks: a boolean mask over them (a null slot picks
// nothing) or integer positions (negative ones from the end with `check_negative`).
arrow::Result<std::shared_ptr<ZunaTable>> TakeCols(const std::shared_ptr<ZunaTable>& table,
                                                   const std::shared_ptr<arrow::ChunkedArray>& selector,
                                                   bool check_negative, bool ignore_index) {
  // Signed, so that it can be added to and compared with negative positions below.
  const auto m = static_cast<int64_t>(table->data_columns.size());
  ColumnVector selection;
  if (selector->type()->id() == arrow::Type::BOOL) {
    // The mask is laid on the data columns alone; index columns have no slot in it.
    if (selector->length() != m) {
      return arrow::Status::Invalid("IndexError: Boolean index has wrong length: ", selector->length(),
                                    " instead of ", m);
    }
    // `i` counts columns across all chunks while `k` restarts in each. With chunks of 2 and 3
    // slots, the second chunk's first slot is column 2.
    int64_t i = 0;
    for (const auto& chunk : selector->chunks()) {
      const auto& mask = static_cast<const arrow::BooleanArray&>(*chunk);
      for (int64_t k = 0; k < mask.length(); ++k, ++i) {
        if (mask.IsValid(k) && mask.Value(k)) selection.push_back(table->data_columns[i]);
      }
    }
  } else if (arrow::is_integer(selector->type()->id()) || selector->type()->id() == arrow::Type::NA) {
    // Each slot of a null-typed array counts as null, so such a selector gets past this test only
    // when it is empty, and then picks no column.
    if (selector->null_count() > 0) return NullPosition();
    if (selector->type()->id() != arrow::Type::NA) {
      // The cast to Int64Array below relies on this conversion; narrower or unsigned integers
      // would be misread without it.
      ARROW_ASSIGN_OR_RAISE(auto positions, PositionsAsInt64(selector));
      for (const auto& chunk : positions->chunks()) {
        const auto& values = static_cast<const arrow::Int64Array&>(*chunk);
        for (int64_t k = 0; k < values.length(); ++k) {
          int64_t p = values.Value(k);
          // A negative position wraps once only. With 4 columns, -1 becomes 3, while -5 becomes -1
          // and is refused by the next test. Without `check_negative`, -1 is refused too.
          if (p < 0 && check_negative) p += m;
          if (p < 0 || p >= m) return OutOfBounds();
          // Order and repeats follow the selector: [2, 0, 2] gives three columns, the first and
          // last sharing one column object.
          selection.push_back(table->data_columns[p]);
        }
      }
    }
  } else {
    return NotPositions();
  }
  // The row count is passed explicitly in both results, because an empty selection leaves no data
  // column to tell it from.
  if (ignore_index) {
    return ZunaTable::Make(std::move(selection), table->column_index_names, false, table->num_rows);
  }
  return ZunaTable::Make(std::move(selection), table->index_columns, table->column_index_names,
                         table->is_multi_level_row_index, table->num_rows);
}

// A range test over the enumerators: it holds only while the integer kinds lie together from I8 to
// UI64 with no other kind between them.
bool IsIntegerKind(Scalar::Type kind) {
  return kind >= Scalar::Type::I8 && kind <= Scalar::Type::UI64;
}

// The selector of a list of scalars: Bool values are a mask; integers of any width are
// positions; None, or an invalid scalar, is a null slot of either. An empty list is no
// positions: pandas' take of [] selects no column of any frame.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> SelectorOf(const ScalarList& colids) {
  // A bare scalar starts as false and so is never a mask: a lone True goes to the positions branch
  // and is refused there as a type error.
  bool all_bool = !colids.is_scalar;
  bool any_bool = false;
  for (const auto& scalar : colids.values) {
    any_bool |= scalar->type() == Scalar::Type::Bool;
    all_bool &= scalar->type() == Scalar::Type::Bool || scalar->type() == Scalar::Type::Null;
  }
  // A list without a Bool would otherwise pass as a mask. So [None, True] is a mask, [None] is one
  // null position, [] is no positions, and [True, 1] fails as positions.
  all_bool &= any_bool;
  std::vector<int64_t> nulls;
  std::shared_ptr<arrow::Array> array;
  if (all_bool) {
    std::vector<bool> mask;
    for (const auto& scalar : colids.values) {
      // The slot number is noted before the push, while the size still equals this slot's own
      // index.
      if (!scalar->is_valid) nulls.push_back(static_cast<int64_t>(mask.size()));
      // Validity is tested first because a None here is not a BoolScalar and must not be read as
      // one. The false it pushes only fills the slot.
      mask.push_back(scalar->is_valid && static_cast<const velocane::BoolScalar&>(*scalar).value);
    }
    ARROW_ASSIGN_OR_RAISE(array, zuna::MakeArray(mask, nulls));
  } else {
    std::vector<int64_t> positions;
    for (const auto& scalar : colids.values) {
      if (!scalar->is_valid) {
        // A missing value passes only if it is untyped or of an integer kind; a missing text, or a
        // missing Bool in a list that is no mask, is a type error.
        if (scalar->type() != Scalar::Type::Null && !IsIntegerKind(scalar->type())) {
          return NotPositions();
        }
        nulls.push_back(static_cast<int64_t>(positions.size()));
        // A placeholder that keeps `positions` in step with the list. The slot is marked in
        // `nulls`, so TakeCols reports a null position instead of picking column 0.
        positions.push_back(0);
        continue;
      }
      if (!IsIntegerKind(scalar->type())) return NotPositions();
      ARROW_ASSIGN_OR_RAISE(auto value, ToArrow(scalar));
      // Past int64 is past every column.
      arrow::Result<std::shared_ptr<arrow::Scalar>> wide = value->CastTo(arrow::int64());
      if (!wide.ok()) return OutOfBounds();
      positions.push_back(static_cast<const arrow::Int64Scalar&>(**wide).value);
    }
    ARROW_ASSIGN_OR_RAISE(array, zuna::MakeArray(positions, nulls));
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(array));
}

// pandas' between: (column >= left) & (column <= right), each bound open or closed as
// `inclusive` says, with the comparisons' own rules and errors (the left one's first).
arrow::Result<std::shared_ptr<ZunaTable>> Between(const TableHandle& handle, const std::shared_ptr<ZunaTable>& table,
                                                  const std::shared_ptr<Scalar>& left,
                                                  const std::shared_ptr<Scalar>& right,
                                                  const std::string& inclusive) {
  // The two comparisons are joined through their first data column only, so a wider table must be
  // refused here.
  if (table->data_columns.size() != 1) return arrow::Status::Invalid("between with multiple columns!");
  bool left_closed;
  bool right_closed;
  // With bounds 2 and 5, "left" tests x >= 2 and x < 5, so 2 passes and 5 does not.
  if (inclusive == "both") {
    left_closed = right_closed = true;
  } else if (inclusive == "left") {
    left_closed = true, right_closed = false;
  } else if (inclusive == "right") {
    left_closed = false, right_closed = true;
  } else if (inclusive == "neither") {
    left_closed = right_closed = false;
  } else {
    return arrow::Status::Invalid(
        "ValueError: Inclusive has to be either string of 'both','left', 'right', or 'neither'.");
  }
  ARROW_ASSIGN_OR_RAISE(auto above, binopVectorScalar(handle, left, left_closed ? "greater_equal" : "greater"));
  ARROW_ASSIGN_OR_RAISE(auto below, binopVectorScalar(handle, right, right_closed ? "less_equal" : "less"));
  // The two answers are joined as bare columns, with no index alignment; both come from the same
  // table, so their rows already correspond. The table's index is put back in the result below.
  ARROW_ASSIGN_OR_RAISE(auto tested, binopColumns(above->data_columns.front(), below->data_columns.front(), "and",
                                                  /*keep_left_name=*/true));
  return ZunaTable::Make({tested}, table->index_columns, table->column_index_names,
                         table->is_multi_level_row_index, table->num_rows);
}

}  // namespace

TableResult take_rows(const TableHandle& table, const TableHandle& rowids, Flag check_boundary,
                      Flag check_negative, Flag ignore_index, Flag /*is_scalar*/) {
  return RunTableKernel(
      "take_rows", table, [&](const std::shared_ptr<ZunaTable>& t) -> arrow::Result<std::shared_ptr<ZunaTable>> {
        // The runner is handed only `table`, so the second handle is checked here before its table
        // is read.
        ARROW_RETURN_NOT_OK(CheckTable(rowids));
        return TakeRows(t, rowids.table, check_boundary.get(), check_negative.get(), ignore_index.get());
      });
}

// `check_boundary` is not read because TakeCols refuses every position outside the columns
// regardless.
TableResult take_cols(const TableHandle& table, const ScalarList& colids, Flag /*check_boundary*/,
                      Flag check_negative, Flag ignore_index) {
  return RunTableKernel(
      "take_cols", table, [&](const std::shared_ptr<ZunaTable>& t) -> arrow::Result<std::shared_ptr<ZunaTable>> {
        ARROW_ASSIGN_OR_RAISE(auto selector, SelectorOf(colids));
        return TakeCols(t, selector, check_negative.get(), ignore_index.get());
      });
}

// Differs from take_cols in where the selector comes from: the column's own type decides between
// mask and positions, so a float column is refused even if its values are whole.
TableResult take_cols_table(const TableHandle& table, const TableHandle& colids,
                            Flag /*check_boundary*/, Flag check_negative, Flag ignore_index) {
  return RunTableKernel(
      "take_cols_table", table,
      [&](const std::shared_ptr<ZunaTable>& t) -> arrow::Result<std::shared_ptr<ZunaTable>> {
        ARROW_RETURN_NOT_OK(CheckTable(colids));
        if (colids.table->data_columns.size() != 1) {
          return arrow::Status::Invalid("ValueError: unsupported `colids` with",
                                        colids.table->data_columns.size(), " columns");
        }
        ARROW_ASSIGN_OR_RAISE(auto selector, colids.table->data_columns.front()->ToChunkedArray());
        return TakeCols(t, selector, check_negative.get(), ignore_index.get());
      });
}

TableResult isnull(const TableHandle& table) {
  // A NaN that reaches here is missing too, as in pandas.
  static const arrow::compute::NullOptions kNaNIsNull(/*nan_is_null=*/true);
  // The options are static, so the lambda can use them without a capture and their address stays
  // valid for every call.
  return RunTableKernel("isnull", table, [](const std::shared_ptr<ZunaTable>& t) {
    return internal::CallFunctionForEachDataColumn(t, "is_null", &kNaNIsNull, false);
  });
}

TableResult between(const TableHandle& table, const std::shared_ptr<Scalar>& left,
                    const std::shared_ptr<Scalar>& right, const std::string& inclusive) {
  // (two comparisons: texts of pyarrow storage answer in bool[pyarrow])
  return RunTableKernel("between", table, [&](const std::shared_ptr<ZunaTable>& t) -> arrow::Result<std::shared_ptr<ZunaTable>> {
    // Both forms of the table are needed: the comparisons take the handle, while the unwrapped
    // table supplies the index and column axis of the result.
    ARROW_ASSIGN_OR_RAISE(auto tested, Between(table, t, left, right, inclusive));
    return WithArrowAnswersOf({t.get()}, std::move(tested));
  });
}

}  // namespace zunabe::kernels
