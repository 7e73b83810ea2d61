#include "velocane/backends/zuna/join/arrow_key_pairs.h"

#include <arrow/type.h>

#include "velocane/backends/zuna/join/merged_key_storage.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "velocane/lib/column_name_compare.h"

namespace zunabe {
namespace {

// A key's dtype as pandas' checks see it.
enum class Kind {
  kNumber,        // is_numeric_dtype: NumPy's and the nullable numbers and booleans, Arrow's numbers
  kArrowBoolean,  // bool[pyarrow]: a boolean dtype, no number
  kTexts,         // objects or texts of any storage
  kNumpyTime,     // datetime64, timedelta64, zoned times (needs_i8_conversion)
  kArrowStamp,    // timestamp[...][pyarrow] (kind "M")
  kArrowDuration, // duration[...][pyarrow] (kind "m")
  kOther,         // categoricals, dates and times of day of Arrow
};

Kind KindOf(const Column& column) {
  const auto id = column.Type()->id();
  const bool numeric = arrow::is_integer(id) || arrow::is_floating(id);
  if (HoldsArrowDtype(column)) {
    if (numeric) return Kind::kNumber;
    if (id == arrow::Type::BOOL) return Kind::kArrowBoolean;
    if (arrow::is_string(id)) return Kind::kTexts;
    if (id == arrow::Type::TIMESTAMP) return Kind::kArrowStamp;
    if (id == arrow::Type::DURATION) return Kind::kArrowDuration;
    return Kind::kOther;
  }
  if (id == arrow::Type::DICTIONARY) return Kind::kOther;
  if (column.IsObjectDtype() || IsMixedValues(*column.Type()) || arrow::is_base_binary_like(id) ||
      id == arrow::Type::NA) {
    return Kind::kTexts;
  }
  if (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION) return Kind::kNumpyTime;
  if (numeric || id == arrow::Type::BOOL) return Kind::kNumber;
  return Kind::kOther;
}

// The kind pandas infers for numbers held as objects: 'b' (booleans), 'f' (floats) or 'i' (integers).
char NumberKindOf(arrow::Type::type id) {
  if (id == arrow::Type::BOOL) return 'b';
  return arrow::is_floating(id) ? 'f' : 'i';
}

// is_bool_dtype: NumPy's, the nullable and Arrow's booleans (no objects).
bool IsBooleanDtype(const Column& column) {
  return column.Type()->id() == arrow::Type::BOOL && !column.IsObjectDtype();
}

}  // namespace

ArrowKeyPair ArrowKeyPairOf(const Column& left, const Column& right) {
  const bool left_arrow = HoldsArrowDtype(left), right_arrow = HoldsArrowDtype(right);
  if (!left_arrow && !right_arrow) return ArrowKeyPair::kNotAsked;
  if (left_arrow && right_arrow && left.Type()->Equals(*right.Type())) return ArrowKeyPair::kNotAsked;
  const Kind l = KindOf(left), r = KindOf(right);
  const auto lid = left.Type()->id(), rid = right.Type()->id();
  // (integers against booleans, and categoricals beside all but Arrow's times, are matched as
  // objects by the rules of NumPy's dtypes already)
  if ((lid == arrow::Type::BOOL && arrow::is_integer(rid)) || (rid == arrow::Type::BOOL && arrow::is_integer(lid))) {
    return ArrowKeyPair::kNotAsked;
  }
  const auto arrow_time = [](Kind kind) { return kind == Kind::kArrowStamp || kind == Kind::kArrowDuration; };
  if ((lid == arrow::Type::DICTIONARY && !arrow_time(r)) || (rid == arrow::Type::DICTIONARY && !arrow_time(l))) {
    return ArrowKeyPair::kNotAsked;
  }
  // (in the order of pandas' checks)
  if (l == Kind::kNumber && r == Kind::kNumber) {
    // pd.ArrowDtype and a nullable dtype have no common dtype but objects, whose kinds pandas then
    // infers: integers beside floats are turned into objects
    const bool masked = (left_arrow && right.IsNullableDtype() && !right_arrow) ||
                        (right_arrow && left.IsNullableDtype() && !left_arrow);
    return masked && NumberKindOf(lid) != NumberKindOf(rid) ? ArrowKeyPair::kAsObjects : ArrowKeyPair::kNotAsked;
  }
  if ((l == Kind::kTexts && IsBooleanDtype(right)) || (IsBooleanDtype(left) && r == Kind::kTexts)) {
    return ArrowKeyPair::kAsObjects;
  }
  if ((l == Kind::kTexts && r == Kind::kNumber) || (l == Kind::kNumber && r == Kind::kTexts)) {
    // (texts of pd.ArrowDtype infer as texts whatever they hold; objects are inferred by the other rules)
    const bool arrow_texts = (l == Kind::kTexts && left_arrow) || (r == Kind::kTexts && right_arrow);
    return arrow_texts ? ArrowKeyPair::kRefused : ArrowKeyPair::kNotAsked;
  }
  if (l == Kind::kTexts && r == Kind::kTexts) return ArrowKeyPair::kNotAsked;
  if ((l == Kind::kNumpyTime) != (r == Kind::kNumpyTime)) return ArrowKeyPair::kRefused;
  if (l == Kind::kArrowStamp && r == Kind::kArrowStamp) return ArrowKeyPair::kNotAsked;
  if ((l == Kind::kArrowStamp && r == Kind::kArrowDuration) || (l == Kind::kArrowDuration && r == Kind::kArrowStamp)) {
    return ArrowKeyPair::kRefused;
  }
  if (l == Kind::kArrowDuration && r == Kind::kArrowDuration) return ArrowKeyPair::kNotAsked;
  return ArrowKeyPair::kAsObjects;
}

arrow::Result<std::shared_ptr<ZunaTable>> WithArrowKeysAsObjects(
    const ZunaTable& left, const ZunaTable& right, const std::vector<std::shared_ptr<velocane::ColumnName>>& keys,
    std::shared_ptr<ZunaTable> output) {
  if (output == nullptr || left.num_rows == 0 || right.num_rows == 0) return output;
  // (the data column, else the index level, of the name; whether it is a level)
  const auto named = [](const ZunaTable& table, const std::shared_ptr<velocane::ColumnName>& name,
                        bool& level) -> const Column* {
    for (const auto* columns : {&table.data_columns, &table.index_columns}) {
      level = columns == &table.index_columns;
      for (const auto& column : *columns) {
        if (column->name == name) return column.get();
      }
    }
    return nullptr;
  };
  // (`of_columns`: a pair of key columns, not an index level)
  bool of_columns = false;
  const auto shown_as_objects = [&](const Column& column) {
    if (!column.pyarrow_storage || column.name == nullptr) return false;
    bool key = false;
    for (const auto& name : keys) key |= name == column.name;
    if (!key) return false;
    bool left_level = false, right_level = false;
    const Column* l = named(left, column.name, left_level);
    const Column* r = named(right, column.name, right_level);
    if (l == nullptr || r == nullptr || (left_level && right_level)) return false;
    // (a categorical beside pd.ArrowDtype shows its categories' type, the other key objects)
    const bool categorical = (HoldsArrowDtype(*l) || HoldsArrowDtype(*r)) &&
                             (l->Type()->id() == arrow::Type::DICTIONARY || r->Type()->id() == arrow::Type::DICTIONARY);
    // (texts of two storages against an index level: pandas turns the key column into objects)
    const bool texts = (left_level || right_level) && TextKeysOfTwoDtypes(*l, *r);
    if (!categorical && !texts && ArrowKeyPairOf(*l, *r) != ArrowKeyPair::kAsObjects) return false;
    of_columns = !(left_level || right_level);
    // (a key shown from the level's values keeps the level's dtype)
    return of_columns || texts || !column.Type()->Equals(*(left_level ? l : r)->Type());
  };
  // (as objects, the missing keys of pd.ArrowDtype are pandas' NA; pandas shows a key against an
  // index level from the column it coerced with NaN)
  const auto as_objects = [&](const std::shared_ptr<Column>& column) -> arrow::Result<std::shared_ptr<Column>> {
    if (!shown_as_objects(*column)) return column;
    if (!of_columns || !arrow::is_string(column->Type()->id()) || column->missing != MissingMarker::kOfType) {
      auto copy = column->Rename(column->name);
      copy->pyarrow_storage = false;
      return copy;
    }
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    return std::static_pointer_cast<Column>(
        WithMissingMarker(ChunkedArrayColumn::Make(column->name, std::move(values)), MissingMarker::kNA));
  };
  ZunaTable::Columns data, index;
  for (const auto& column : output->data_columns) {
    ARROW_ASSIGN_OR_RAISE(data.emplace_back(), as_objects(column));
  }
  for (const auto& column : output->index_columns) {
    ARROW_ASSIGN_OR_RAISE(index.emplace_back(), as_objects(column));
  }
  if (data == output->data_columns && index == output->index_columns) return output;
  return std::make_shared<ZunaTable>(std::move(data), std::move(index), output->column_index_names, output->num_rows,
                                     output->is_multi_level_row_index);
}

}  // namespace zunabe
