/*
 * Maps values to the codes of a categorical column's dictionary and rebuilds such a column from
 * codes. UnifyCategories gives all chunks the same dictionary and returns it; CategoryCode looks a
 * value up in such categories; WithCategoriesOf puts codes back over the dictionary of the
 * column's first chunk. A code is a position in one particular dictionary, so these steps must
 * work on the same unified column.
 */
#include "velocane/backends/zuna/table/category_codes.h"

#include <cmath>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/table/python_numbers.h"
#include "zuna/src/zuna/compute/dict.h"

namespace zunabe {
namespace {

// A value can match a category only within its own kind, so the text "1" never matches the number
// 1. kOther matches nothing, not even another kOther.
enum class ValueKind { kNumber, kText, kTime, kOther };

// Booleans are not integers to Arrow and land in kOther, as does DATE64.
ValueKind ValueKindOf(const arrow::DataType& type) {
  const auto id = type.id();
  if (arrow::is_integer(id) || arrow::is_floating(id)) return ValueKind::kNumber;
  if (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING) return ValueKind::kText;
  if (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION || id == arrow::Type::DATE32) return ValueKind::kTime;
  return ValueKind::kOther;
}

bool IsNaNScalar(const arrow::Scalar& value) {
  if (!value.is_valid) return false;
  if (value.type->id() == arrow::Type::DOUBLE) return std::isnan(static_cast<const arrow::DoubleScalar&>(value).value);
  if (value.type->id() == arrow::Type::FLOAT) return std::isnan(static_cast<const arrow::FloatScalar&>(value).value);
  return false;
}

arrow::Status NewCategory(const arrow::Scalar& value) {
  return arrow::Status::Invalid("TypeError: Cannot setitem on a Categorical with a new category (", PythonStrOfScalar(value),
                                "), set the categories first");
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::Scalar>> CategoryCode(const arrow::Array& categories,
                                                           const std::shared_ptr<arrow::DataType>& index_type,
                                                           const arrow::Scalar& value) {
  // NaN must leave here: it is unequal to itself, so the round trip below would report it as a new
  // category.
  if (!value.is_valid || IsNaNScalar(value)) return arrow::MakeNullScalar(index_type);
  const ValueKind kind = ValueKindOf(*categories.type());
  if (kind == ValueKind::kOther || kind != ValueKindOf(*value.type)) return NewCategory(value);
  // A number equal to a category converts to its type exactly; one that does not is none.
  auto converted = value.CastTo(categories.type());
  if (!converted.ok()) return NewCategory(value);
  // With int64 categories, 2.0 converts to 2 and back to 2.0, so it goes on to the lookup. 1.5
  // either fails to convert or gives 1, which comes back as 1.0 and is refused.
  if (kind == ValueKind::kNumber) {
    auto back = (*converted)->CastTo(value.type);
    if (!back.ok() || !(*back)->Equals(value)) return NewCategory(value);
  }
  // The options need an owning pointer and only a reference is at hand; Slice(0) makes one over
  // the same buffers without copying the values.
  arrow::compute::SetLookupOptions lookup(categories.Slice(0));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum position, arrow::compute::CallFunction("index_in", {arrow::Datum(*converted)}, &lookup));
  // index_in answers null when the value is not in the set. Otherwise its position is the code: 1
  // for "b" in [a, b, c].
  if (!position.scalar()->is_valid) return NewCategory(value);
  return position.scalar()->CastTo(index_type);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> WithCategoriesOf(const arrow::ChunkedArray& column,
                                                                     const arrow::ChunkedArray& codes) {
  const auto& type = column.type();
  const auto& index_type = static_cast<const arrow::DictionaryType&>(*type).index_type();
  // The first chunk's dictionary is used for all codes, so `column` must already have one
  // dictionary throughout, as UnifyCategories leaves it.
  std::shared_ptr<arrow::Array> categories =
      column.num_chunks() > 0 ? static_cast<const arrow::DictionaryArray&>(*column.chunk(0)).dictionary()
                              : nullptr;
  if (categories == nullptr) {
    ARROW_ASSIGN_OR_RAISE(categories,
                          arrow::MakeEmptyArray(static_cast<const arrow::DictionaryType&>(*type).value_type()));
  }
  arrow::ArrayVector chunks;
  for (const auto& chunk : codes.chunks()) {
    std::shared_ptr<arrow::Array> indices = chunk;
    if (!indices->type()->Equals(*index_type)) {
      // The default cast options are safe, so a code too large for the index type is an error and
      // does not wrap.
      ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, arrow::compute::Cast(indices, index_type));
      indices = cast.make_array();
    }
    // FromArrays also checks the bounds: a code that is negative or not below the number of
    // categories fails. Null codes pass, even over empty categories.
    ARROW_ASSIGN_OR_RAISE(auto dictionary, arrow::DictionaryArray::FromArrays(type, indices, categories));
    chunks.push_back(std::move(dictionary));
  }
  // The type is passed explicitly because it cannot be inferred when `codes` has no chunks.
  return arrow::ChunkedArray::Make(std::move(chunks), type);
}

arrow::Result<UnifiedCategories> UnifyCategories(std::shared_ptr<arrow::ChunkedArray> column, bool use_threads) {
  // Unifying can renumber codes, so codes found in the old dictionaries must not be used with the
  // returned column.
  if (!zuna::IsIdenticalDictionary(column)) {
    ARROW_ASSIGN_OR_RAISE(column, zuna::UnifyDictionaryChunkedArray(column, nullptr, use_threads));
  }
  std::shared_ptr<arrow::Array> categories;
  if (column->num_chunks() > 0) {
    categories = static_cast<const arrow::DictionaryArray&>(*column->chunk(0)).dictionary();
  } else {
    ARROW_ASSIGN_OR_RAISE(categories, arrow::MakeEmptyArray(
                                          static_cast<const arrow::DictionaryType&>(*column->type()).value_type()));
  }
  return UnifiedCategories{std::move(column), std::move(categories)};
}

}  // namespace zunabe
