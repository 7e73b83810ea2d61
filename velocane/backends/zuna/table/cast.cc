/*
 * Turns pandas dtype names into Arrow types and back, and casts values and columns to an Arrow
 * type. The column overload of AsType settles the cases that need no cast or allow none, then
 * hands the column's chunked array to the Datum overload, which chooses between returning the
 * value, dictionary encoding and the library's cast. Encoded results pass through SortCategories,
 * so a new categorical column has its categories in ascending order. Both overloads refuse a null
 * target type before anything reads it.
 */
#include "velocane/backends/zuna/table/cast.h"

#include <unordered_map>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/common/pandas_dtype.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/dict.h"

namespace zunabe {

std::string toPandasDtypeName(const arrow::DataType& type) { return zuna::PandasDtypeName(type); }

arrow::Result<std::shared_ptr<arrow::DataType>> toArrowDataType(const std::string& dtype) {
  // Built on the first call and never freed, so no destructor can run at exit while other static
  // objects still use the map. Callers share the type objects it holds.
  static const auto* const kTypes =
      new std::unordered_map<std::string, std::shared_ptr<arrow::DataType>>{
          {"category", arrow::dictionary(arrow::int32(), arrow::null(), /*ordered=*/false)},
          {"uint8", arrow::uint8()},
          {"int8", arrow::int8()},
          {"bool", arrow::boolean()},
          {"int32", arrow::int32()},
          {"int64", arrow::int64()},
          {"float32", arrow::float32()},
          {"float64", arrow::float64()},
          {"str", arrow::utf8()},
          {"datetime64[ns]", arrow::timestamp(arrow::TimeUnit::NANO)},
          {"datetime64[us]", arrow::timestamp(arrow::TimeUnit::MICRO)},
          {"datetime64[ms]", arrow::timestamp(arrow::TimeUnit::MILLI)},
          {"datetime64[s]", arrow::timestamp(arrow::TimeUnit::SECOND)},
          {"timedelta64[ns]", arrow::duration(arrow::TimeUnit::NANO)},
      };
  // The match is exact and case-sensitive: "Int64", or "datetime64" without a unit, finds no
  // entry.
  auto it = kTypes->find(dtype);
  if (it == kTypes->end()) {
    return arrow::Status::Invalid("TypeError: data type '", dtype, "' not understood");
  }
  return it->second;
}

namespace {

// The kinds that a cast to their own type leaves alone.
bool IsUnchanged(const std::shared_ptr<arrow::DataType>& from,
                 const std::shared_ptr<arrow::DataType>& to) {
  // (mixed values too: Arrow's cast of a union to its own type cuts a member of missing values
  // only to its slices)
  const bool plain = zuna::check_is_numeric(from, true, true) || from->id() == arrow::Type::STRING ||
                     from->id() == arrow::Type::LARGE_STRING || from->id() == arrow::Type::SPARSE_UNION;
  // Being of a listed kind is not enough, since int32 and int64 are both numeric; Equals also
  // demands the same type. Dictionaries are not listed, so a categorical value bound for a
  // dictionary type is encoded and sorted again.
  return plain && from->Equals(*to);
}

// The categories in ascending order, as pandas infers them, each chunk's codes moved with
// them. Every chunk shares one dictionary (the encoder's).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> SortCategories(
    std::shared_ptr<arrow::ChunkedArray> encoded) {
  // The code below reads the dictionary from chunk 0, which does not exist here.
  if (encoded->num_chunks() == 0) return encoded;
  if (!zuna::IsIdenticalDictionary(encoded)) {
    ARROW_ASSIGN_OR_RAISE(encoded, zuna::UnifyDictionaryChunkedArray(encoded, nullptr, false));
  }
  const auto& type = std::static_pointer_cast<arrow::DictionaryType>(encoded->type());
  const auto dictionary = static_cast<const arrow::DictionaryArray&>(*encoded->chunk(0)).dictionary();
  // order[i] is the old position of the i-th smallest category. For the dictionary [b, c, a] it is
  // [2, 0, 1].
  ARROW_ASSIGN_OR_RAISE(auto order, arrow::compute::SortIndices(*dictionary));
  const auto& positions = static_cast<const arrow::UInt64Array&>(*order);
  bool sorted = true;
  for (int64_t i = 0; i < positions.length() && sorted; ++i) sorted = positions.Value(i) == static_cast<uint64_t>(i);
  if (sorted) return encoded;
  arrow::Int64Builder ranks;
  ARROW_RETURN_NOT_OK(ranks.AppendEmptyValues(positions.length()));
  // Inverts the permutation, giving each old code its new one. With order [2, 0, 1], ranks becomes
  // [1, 2, 0], so the codes [0, 0, 2] (b, b, a) turn into [1, 1, 0] over [a, b, c].
  for (int64_t i = 0; i < positions.length(); ++i) ranks[positions.Value(i)] = i;
  ARROW_ASSIGN_OR_RAISE(auto rank, ranks.Finish());
  ARROW_ASSIGN_OR_RAISE(auto categories, arrow::compute::Take(dictionary, order));
  arrow::ArrayVector chunks;
  for (const auto& chunk : encoded->chunks()) {
    const auto& codes = static_cast<const arrow::DictionaryArray&>(*chunk).indices();
    // Take gives null for a null code, so missing rows stay missing.
    ARROW_ASSIGN_OR_RAISE(auto moved, arrow::compute::Take(rank, codes));
    // The ranks are int64, while FromArrays wants indices of exactly the type's index type. The
    // unchecked cast loses nothing: a rank is below the dictionary's length, as the old codes
    // were.
    ARROW_ASSIGN_OR_RAISE(auto typed, zuna::CastTo(arrow::Datum(moved), type->index_type(), false, false));
    ARROW_ASSIGN_OR_RAISE(auto array, arrow::DictionaryArray::FromArrays(type, typed.make_array(),
                                                                        categories.make_array()));
    chunks.push_back(std::move(array));
  }
  return arrow::ChunkedArray::Make(std::move(chunks), type);
}

}  // namespace

arrow::Result<arrow::Datum> AsType(arrow::Datum value, const std::shared_ptr<arrow::DataType>& type,
                                   bool safe, bool use_threads) {
  if (type == nullptr) return arrow::Status::Invalid("AsType: no target type given");
  // A Datum without a single type, such as an empty one or a table, gives null here, hence the
  // null tests before `from` is used.
  const std::shared_ptr<arrow::DataType> from = value.type();
  if (from != nullptr && IsUnchanged(from, type)) return value;
  // Only the target's id matters here. Its index and value types are not read, which is why the
  // "category" entry can have null values.
  if (type->id() == arrow::Type::DICTIONARY) {
    if (!value.is_chunked_array()) {
      return arrow::Status::NotImplemented(
          "Currently, only ChunkedArray is supported for casting to dictionary types");
    }
    ARROW_ASSIGN_OR_RAISE(auto encoded,
                          zuna::DictionaryEncode(value.chunked_array(), /*use_threads=*/true));
    ARROW_ASSIGN_OR_RAISE(encoded, SortCategories(std::move(encoded)));
    return arrow::Datum(std::move(encoded));
  }
  // Arrow has no direct cast from floating to timestamp. With unsafe options 1.5 becomes 1 and
  // then one second after the epoch for a seconds target; with safe options the lost fraction is
  // an error.
  if (from != nullptr && arrow::is_floating(from->id()) && type->id() == arrow::Type::TIMESTAMP) {
    ARROW_ASSIGN_OR_RAISE(value, zuna::CastTo(std::move(value), arrow::int64(), safe, use_threads));
  }
  return zuna::CastTo(std::move(value), type, safe, use_threads);
}

arrow::Result<std::shared_ptr<Column>> AsType(const std::shared_ptr<Column>& column,
                                              const std::shared_ptr<arrow::DataType>& type,
                                              bool safe, bool use_threads) {
  if (type == nullptr) return arrow::Status::Invalid("AsType: no target type given");
  if (IsUnchanged(column->Type(), type)) return column;
  // Reached only when the target differs from the range's own int64 type, since the test above has
  // already returned the column otherwise.
  if (dynamic_cast<const RangeColumn*>(column.get()) != nullptr) {
    return arrow::Status::Invalid("Casting RangeColumn is currently not supported");
  }
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, AsType(arrow::Datum(values), type, safe, use_threads));
  // Only the name is carried over. Markers of the old column such as missing or zoneinfo are not
  // copied to the new one.
  return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(column->name, cast.chunked_array()));
}

}  // namespace zunabe
