/*
 * Implements two forms of column, one holding an Arrow chunked array and one holding just start,
 * stop and step, with the helpers that build, compare, slice and fill them. Where real values are
 * needed, a range produces them through Range::ToChunkedArray. Besides its values a column carries
 * markers such as missing and zoneinfo; Make sets only nullable_dtype and object_dtype, so Slice,
 * Rename and WithValuesOf copy the others one by one, and a new marker has to be added to each.
 * Range arithmetic passes through 128-bit integers because distances and products of int64 values
 * can leave int64.
 */
#include "velocane/backends/zuna/table/column.h"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/byte_size.h>

#include "velocane/backends/zuna/table/storage_kinds.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/groupby/groupby.h"
#include "zuna/src/zuna/compute/type_reduction.h"

namespace zunabe {
namespace {

using int128 = __int128;

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// One text for a row outside a column, whatever its kind: Arrow's own words.
arrow::Status RowOutOfBounds(int64_t row, int64_t length) {
  return arrow::Status::IndexError("index with value of ", row,
                                   " is out-of-bounds for chunked array of length ", length);
}

arrow::Status NegativeSlice(int64_t offset, int64_t length) {
  return arrow::Status::Invalid("IndexError: negative slice offset or length: offset=", offset,
                                " length=", length);
}

// `v` limited to the stop side of a range with step sign `step`.
int64_t LimitToStop(int128 v, int64_t stop, int64_t step) {
  // With stop 10 and step 3, 15 becomes 10; with stop 0 and step -3, -5 becomes 0. The narrowing
  // is lossless for Slice, whose `v` starts at the range's start and moves only in the direction
  // of the step, so the result lies between int64 values.
  if (step > 0) return static_cast<int64_t>(std::min<int128>(v, stop));
  return static_cast<int64_t>(std::max<int128>(v, stop));
}

bool IsNumericType(arrow::Type::type id) {
  return arrow::is_integer(id) || arrow::is_floating(id);
}

// Compares the integer values of `array` with v, v + step, ...; advances `expected`.
template <typename ArrowType>
bool MatchesRange(const arrow::Array& array, int128* expected, int64_t step) {
  // Values are read without looking at the validity bitmap, so the caller must have ruled out
  // nulls.
  const auto& typed = static_cast<const arrow::NumericArray<ArrowType>&>(array);
  for (int64_t i = 0; i < typed.length(); ++i) {
    // Both sides are 128-bit, so uint64 values above the int64 maximum compare correctly, and
    // `expected` can move one step past the last value without overflow.
    if (static_cast<int128>(typed.Value(i)) != *expected) return false;
    *expected += step;
  }
  return true;
}

// `expected` is carried from chunk to chunk, so chunks must come in order. After a false answer it
// stands at the mismatch and is of no further use.
bool ChunkMatchesRange(const arrow::Array& chunk, int128* expected, int64_t step) {
  switch (chunk.type_id()) {
    case arrow::Type::INT8: return MatchesRange<arrow::Int8Type>(chunk, expected, step);
    case arrow::Type::UINT8: return MatchesRange<arrow::UInt8Type>(chunk, expected, step);
    case arrow::Type::INT16: return MatchesRange<arrow::Int16Type>(chunk, expected, step);
    case arrow::Type::UINT16: return MatchesRange<arrow::UInt16Type>(chunk, expected, step);
    case arrow::Type::INT32: return MatchesRange<arrow::Int32Type>(chunk, expected, step);
    case arrow::Type::UINT32: return MatchesRange<arrow::UInt32Type>(chunk, expected, step);
    case arrow::Type::INT64: return MatchesRange<arrow::Int64Type>(chunk, expected, step);
    case arrow::Type::UINT64: return MatchesRange<arrow::UInt64Type>(chunk, expected, step);
    // Non-integer types never match, even for a chunk of length zero or for floats with whole
    // values.
    default: return false;
  }
}

}  // namespace

// Half floats, dates, timestamps and durations are not among these types.
bool HasNullableDtype(const arrow::DataType& type) {
  const auto id = type.id();
  return arrow::is_integer(id) || id == arrow::Type::FLOAT || id == arrow::Type::DOUBLE ||
         id == arrow::Type::BOOL || id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING ||
         id == arrow::Type::STRING_VIEW;
}

bool IsNullableDtypeName(const std::string& name) {
  static const std::set<std::string> kNames = {"Int8",  "Int16",  "Int32",   "Int64",   "UInt8",  "UInt16",
                                               "UInt32", "UInt64", "Float32", "Float64", "boolean", "string"};
  return kNames.count(name) > 0;
}

// Texts are not included; ObjectMissingMarker treats them as objects without needing the object
// flag.
bool HasObjectForm(const arrow::DataType& type) {
  const auto id = type.id();
  return arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL || id == arrow::Type::NA ||
         id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION || id == arrow::Type::DATE32 ||
         id == arrow::Type::DATE64;
}

bool Column::HasNullableCategories() const {
  const auto type = Type();
  // The id test must come before the cast, which is valid only for a dictionary type.
  return nullable_dtype && type->id() == arrow::Type::DICTIONARY &&
         HasNullableDtype(*static_cast<const arrow::DictionaryType&>(*type).value_type());
}

std::shared_ptr<velocane::ColumnName> NullScalarName() {
  return velocane::ColumnName::Single(velocane::Scalar::Null());
}

// ---- ChunkedArrayColumn ----------------------------------------------------------------------

std::shared_ptr<ChunkedArrayColumn> ChunkedArrayColumn::Make(
    std::shared_ptr<velocane::ColumnName> name, std::shared_ptr<arrow::ChunkedArray> data, bool nullable_dtype,
    bool object_dtype) {
  return std::make_shared<ChunkedArrayColumn>(std::move(name), std::move(data), nullable_dtype, object_dtype);
}

std::shared_ptr<ChunkedArrayColumn> ChunkedArrayColumn::Make(
    std::shared_ptr<arrow::ChunkedArray> data) {
  return Make(NullScalarName(), std::move(data));
}

arrow::Result<std::shared_ptr<ChunkedArrayColumn>> ChunkedArrayColumn::MakeEmpty(
    std::shared_ptr<velocane::ColumnName> name, const std::shared_ptr<arrow::DataType>& type) {
  // Memory comes from the engine's pool, as in the other builders here that pass one.
  ARROW_ASSIGN_OR_RAISE(auto data,
                        arrow::ChunkedArray::MakeEmpty(type, zuna::EngineMemoryPool()));
  return Make(std::move(name), std::move(data));
}

int64_t ChunkedArrayColumn::NullCount() const {
  // A sparse union has no validity bitmap of its own, so null_count() would say 0. The logical
  // count looks at the member each row selects.
  if (data->type()->id() != arrow::Type::SPARSE_UNION) return data->null_count();
  int64_t nulls = 0;
  for (const auto& chunk : data->chunks()) nulls += chunk->ComputeLogicalNullCount();
  return nulls;
}

arrow::Result<std::shared_ptr<arrow::Scalar>> ChunkedArrayColumn::GetScalar(int64_t row) const {
  // Arrow checks only the upper bound; a negative row would reach into a chunk.
  if (row < 0 || row >= data->length()) return RowOutOfBounds(row, data->length());
  return data->GetScalar(row);
}

arrow::Result<int64_t> ChunkedArrayColumn::MemoryUsage(bool deep) const {
  switch (data->type()->id()) {
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::LIST:
    case arrow::Type::LARGE_LIST:
    case arrow::Type::FIXED_SIZE_LIST:
      // A shallow count takes 8 bytes per row for texts and lists, whatever their contents: 1000
      // rows give 8000.
      if (!deep) {
        int64_t bytes;
        if (__builtin_mul_overflow(data->length(), int64_t{8}, &bytes)) {
          return arrow::Status::Invalid("memory usage overflows int64");
        }
        return bytes;
      }
      break;
    default:
      break;
  }
  // Counts the buffer ranges the chunks refer to, so a small slice of a large array is not charged
  // for the whole array.
  return arrow::util::ReferencedBufferSize(*data);
}

arrow::Result<std::shared_ptr<Column>> ChunkedArrayColumn::Slice(int64_t offset,
                                                                 int64_t length) const {
  if (offset < 0 || length < 0) return NegativeSlice(offset, length);
  // Arrow's Slice aborts the process when the offset lies past the end, so this case is answered
  // with an empty column of the same type. An offset equal to the length takes the normal path.
  if (data->length() < offset) {
    ARROW_ASSIGN_OR_RAISE(auto empty, arrow::ChunkedArray::MakeEmpty(data->type()));
    return WithValuesOf(*this, std::move(empty));
  }
  auto sliced =
      Make(name, data->Slice(offset, std::min(length, data->length() - offset)), nullable_dtype, object_dtype);
  // freq is copied here and in Rename, but not by WithValuesOf, so the empty column returned above
  // does not have it.
  sliced->freq = freq;
  sliced->missing = missing;
  sliced->zoneinfo = zoneinfo;
  sliced->numpy_scalars = numpy_scalars;
  sliced->pyarrow_storage = pyarrow_storage;
  return sliced;
}

std::shared_ptr<Column> ChunkedArrayColumn::Rename(
    std::shared_ptr<velocane::ColumnName> new_name) const {
  // The new column shares the same chunked array; no values are copied. MarkedMissing relies on
  // this to get a cheap copy with all markers.
  auto renamed = Make(std::move(new_name), data, nullable_dtype, object_dtype);
  renamed->freq = freq;
  renamed->missing = missing;
  renamed->zoneinfo = zoneinfo;
  renamed->numpy_scalars = numpy_scalars;
  renamed->pyarrow_storage = pyarrow_storage;
  return renamed;
}

std::string ChunkedArrayColumn::ToString() const {
  return "ChunkedArrayColumn(name=" + name->ToString() + ",dtype=" + data->type()->ToString() +
         ")";
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ChunkedArrayColumn::unique(bool sort) const {
  return zuna::get_unique_elements(data, sort);
}

arrow::Result<int64_t> ChunkedArrayColumn::nunique() const {
  // The order does not matter for a count, so sorting is skipped.
  ARROW_ASSIGN_OR_RAISE(auto values, unique(false));
  // An empty column gives an empty answer: no distinct value.
  return values->length();
}

arrow::Result<bool> ChunkedArrayColumn::is_unique() const {
  ARROW_ASSIGN_OR_RAISE(int64_t n, nunique());
  // An empty column is unique, as 0 equals 0.
  return n == Length();
}

// ---- Range -----------------------------------------------------------------------------------

int64_t Range::Length() const {
  int128 n = 0;
  if (step > 0 && start < stop) {
    // Division rounded up. From 0 to 10 by 3 it is (10 - 0 - 1 + 3) / 3 = 4, for 0, 3, 6 and 9.
    // The stop itself is excluded.
    n = (static_cast<int128>(stop) - start - 1 + step) / step;
  } else if (step < 0 && start > stop) {
    // The same with the signs turned: from 10 down to 0 by -3 gives (10 - 0 - 1 + 3) / 3 = 4, for
    // 10, 7, 4 and 1. The step is widened before it is negated, since the smallest int64 has no
    // int64 negative.
    n = (static_cast<int128>(start) - stop - 1 - step) / -static_cast<int128>(step);
  }
  // A range from near the int64 minimum to near its maximum by 1 has more values than int64 can
  // count, so the count is capped. A zero step, or one pointing away from stop, leaves 0.
  return static_cast<int64_t>(std::min<int128>(n, kInt64Max));
}

int64_t Range::ValueAt(int64_t position) const {
  // No bounds are checked. For a position from 0 up to Length() - 1 the result fits int64, even
  // where position * step alone does not.
  return static_cast<int64_t>(static_cast<int128>(start) + static_cast<int128>(position) * step);
}

std::string Range::ToString() const {
  return "Range(start=" + std::to_string(start) + ",stop=" + std::to_string(stop) +
         ",step=" + std::to_string(step) + ")";
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Range::ToChunkedArray() const {
  // The builder gets the count, not the stop, so Length() alone decides where the values end.
  return zuna::MakeChunkedArrayOfRange(Length(), start, step, true);
}

// ---- RangeColumn -----------------------------------------------------------------------------

std::shared_ptr<RangeColumn> RangeColumn::Make(std::shared_ptr<velocane::ColumnName> name,
                                               const Range& range) {
  return std::make_shared<RangeColumn>(std::move(name), range);
}

std::shared_ptr<RangeColumn> RangeColumn::Make(const Range& range) {
  return Make(NullScalarName(), range);
}

arrow::Result<std::shared_ptr<arrow::Scalar>> RangeColumn::GetScalar(int64_t row) const {
  const int64_t length = Length();
  if (row < 0 || row >= length) return RowOutOfBounds(row, length);
  return arrow::MakeScalar(range.ValueAt(row));
}

arrow::Result<std::shared_ptr<Column>> RangeColumn::Slice(int64_t offset, int64_t length) const {
  if (offset < 0 || length < 0) return NegativeSlice(offset, length);
  const int64_t s = range.start, e = range.stop, d = range.step;
  if (d == 0) return Make(name, range);  // holds nothing; any slice of it is itself
  // 128-bit: offset·d and (offset + length)·d may leave int64 before the limit applies.
  const int64_t new_start = LimitToStop(static_cast<int128>(s) + static_cast<int128>(offset) * d,
                                        e, d);
  const int64_t new_stop = LimitToStop(
      static_cast<int128>(s) + (static_cast<int128>(offset) + length) * d, e, d);
  return Make(name, Range{new_start, new_stop, d});
}

std::shared_ptr<Column> RangeColumn::Rename(std::shared_ptr<velocane::ColumnName> new_name) const {
  return Make(std::move(new_name), range);
}

std::string RangeColumn::ToString() const {
  return "RangeColumn(name=" + name->ToString() + "," + range.ToString() + ")";
}

std::shared_ptr<arrow::DataType> RangeColumn::Type() const { return arrow::int64(); }

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RangeColumn::unique(bool sort) const {
  const int64_t n = Length();
  // A range never repeats a value, so all of its values are the answer. Only a falling range needs
  // reordering when sorting is asked for.
  if (!sort || range.step >= 0 || n == 0) return range.ToChunkedArray();
  if (range.step == std::numeric_limits<int64_t>::min()) {
    // At most two values, whose distance 2^63 is no int64 step: listed one by one.
    arrow::Int64Builder builder;
    for (int64_t i = n - 1; i >= 0; --i) ARROW_RETURN_NOT_OK(builder.Append(range.ValueAt(i)));
    ARROW_ASSIGN_OR_RAISE(auto values, builder.Finish());
    return std::make_shared<arrow::ChunkedArray>(std::move(values));
  }
  // Walks the range backwards: 10 to 0 by -3 has the last value 1, so four values from 1 by 3 give
  // 1, 4, 7, 10. The smallest int64 step is handled above because it cannot be negated.
  return zuna::MakeChunkedArrayOfRange(n, range.ValueAt(n - 1), -range.step, true);
}

// ---- Free functions --------------------------------------------------------------------------

std::shared_ptr<ChunkedArrayColumn> WithValuesOf(const Column& like, std::shared_ptr<arrow::ChunkedArray> data) {
  // The name object is shared with `like`, not copied. Nothing checks that the type of `data`
  // suits the markers taken over.
  auto column = ChunkedArrayColumn::Make(like.name, std::move(data), like.nullable_dtype, like.object_dtype);
  column->missing = like.missing;
  column->zoneinfo = like.zoneinfo;
  column->numpy_scalars = like.numpy_scalars;
  column->pyarrow_storage = like.pyarrow_storage;
  return column;
}

std::shared_ptr<ChunkedArrayColumn> WithNewMissingOf(const Column& like, std::shared_ptr<arrow::ChunkedArray> data,
                                                     bool new_missing, bool kept_missing, MissingMarker new_marker) {
  auto column = WithValuesOf(like, std::move(data));
  // The new marker applies only if every missing value is new. If some were kept, the column's old
  // marker stays, since one column has a single marker for all of them.
  if (new_missing && !kept_missing) column->missing = new_marker;
  return column;
}

std::shared_ptr<ChunkedArrayColumn> WithMissingMarker(std::shared_ptr<ChunkedArrayColumn> column,
                                                      MissingMarker marker) {
  // Changes the given column itself and returns it, so it suits a column just made; MarkedMissing
  // is the form for a column that others may hold.
  column->missing = marker;
  return column;
}

std::shared_ptr<Column> MarkedMissing(const std::shared_ptr<Column>& column, MissingMarker marker) {
  // A range has no missing values, so there is nothing to mark and the same column is returned.
  if (dynamic_cast<const ChunkedArrayColumn*>(column.get()) == nullptr) return column;
  auto copy = column->Rename(column->name);
  copy->missing = marker;
  return copy;
}

std::shared_ptr<ChunkedArrayColumn> WithPlainValuesOf(const Column& like, std::shared_ptr<arrow::ChunkedArray> data) {
  // Keeps only the name and nullable_dtype; object_dtype, missing, zoneinfo and the storage
  // markers fall back to their defaults.
  return ChunkedArrayColumn::Make(like.name, std::move(data), like.nullable_dtype);
}

MissingMarker StackedMissingMarker(const std::vector<std::shared_ptr<Column>>& columns, MissingMarker made) {
  for (const auto& column : columns) {
    // The first column that has nulls decides, so the order of `columns` matters. `made` is the
    // answer only when none has any, or the list is empty.
    if (column->NullCount() > 0) return column->missing;
  }
  return made;
}

MissingMarker ObjectMissingMarker(const Column& column) {
  const auto type = column.Type();
  const auto id = type->id();
  // Types listed here count as objects even without the object flag. Numbers, booleans and times
  // count only when the column has it.
  const bool objects = column.IsObjectDtype() || id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING ||
                       id == arrow::Type::BINARY || id == arrow::Type::LARGE_BINARY || id == arrow::Type::NA ||
                       id == arrow::Type::DATE32 || id == arrow::Type::DATE64;
  if (!objects || column.IsNullableDtype() || HoldsArrowDtype(column)) return MissingMarker::kOfType;
  // An explicit marker on the column wins over the choice by type below.
  if (column.missing != MissingMarker::kOfType) return column.missing;
  if (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING || arrow::is_integer(id) ||
      arrow::is_floating(id) || id == arrow::Type::BOOL) {
    return MissingMarker::kNaN;
  }
  if (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION) return MissingMarker::kNaT;
  // What remains includes the null type, binary values and dates.
  return MissingMarker::kNone;
}

bool AnyObjectDtype(const std::vector<std::shared_ptr<Column>>& columns) {
  return std::any_of(columns.begin(), columns.end(),
                     [](const std::shared_ptr<Column>& column) { return column->IsObjectDtype(); });
}

bool AnyNullableDtype(const std::vector<std::shared_ptr<Column>>& columns) {
  return std::any_of(columns.begin(), columns.end(),
                     [](const std::shared_ptr<Column>& column) { return column->IsNullableDtype(); });
}

arrow::Result<std::shared_ptr<ChunkedArrayColumn>> MakeColumnOfNulls(
    int64_t length, std::shared_ptr<velocane::ColumnName> name,
    const std::shared_ptr<arrow::DataType>& type) {
  ARROW_ASSIGN_OR_RAISE(auto data, zuna::MakeChunkedArrayOfNull(length, type));
  // A null name pointer becomes the null scalar name, so the column always has a name object.
  return ChunkedArrayColumn::Make(name ? std::move(name) : NullScalarName(), std::move(data));
}

arrow::Result<std::shared_ptr<ChunkedArrayColumn>> NullsLike(const Column& like, int64_t length) {
  const auto type = like.Type();
  // Other types need only nulls of the type; a dictionary column must also keep its categories,
  // though no row uses them.
  if (type->id() != arrow::Type::DICTIONARY) {
    ARROW_ASSIGN_OR_RAISE(auto data, zuna::MakeChunkedArrayOfNull(length, type));
    return WithValuesOf(like, std::move(data));
  }
  const auto& dictionary_type = static_cast<const arrow::DictionaryType&>(*type);
  ARROW_ASSIGN_OR_RAISE(auto values, like.ToChunkedArray());
  // The chunks may have different dictionaries, and the result has a single chunk, so they are
  // merged into one first.
  ARROW_ASSIGN_OR_RAISE(values, zuna::internal::UnifyDictionaryInAppearanceOrder(values, /*use_threads=*/false));
  std::shared_ptr<arrow::Array> categories;
  if (values->num_chunks() > 0) {
    categories = static_cast<const arrow::DictionaryArray&>(*values->chunk(0)).dictionary();
  } else {
    ARROW_ASSIGN_OR_RAISE(categories, arrow::MakeEmptyArray(dictionary_type.value_type(), zuna::EngineMemoryPool()));
  }
  // Three rows like a column with categories [a, b] become the codes [null, null, null] over [a,
  // b].
  ARROW_ASSIGN_OR_RAISE(auto codes,
                        arrow::MakeArrayOfNull(dictionary_type.index_type(), length, zuna::EngineMemoryPool()));
  ARROW_ASSIGN_OR_RAISE(auto nulls, arrow::DictionaryArray::FromArrays(type, codes, categories));
  return WithValuesOf(like, std::make_shared<arrow::ChunkedArray>(std::move(nulls)));
}

bool IsEquivalentToRange(const std::shared_ptr<arrow::ChunkedArray>& array, const Range& range) {
  // Equal lengths are required first, so the walk below covers the range exactly and need not
  // check for its end.
  if (array->length() != range.Length()) return false;
  // A range holds no nulls, so a column with one never stands for it.
  if (array->null_count() > 0) return false;
  int128 expected = range.start;
  for (const auto& chunk : array->chunks()) {
    if (!ChunkMatchesRange(*chunk, &expected, range.step)) return false;
  }
  return true;
}

arrow::Result<bool> EqualColumns(const std::shared_ptr<Column>& a,
                                 const std::shared_ptr<Column>& b) {
  const auto* ra = dynamic_cast<const RangeColumn*>(a.get());
  const auto* rb = dynamic_cast<const RangeColumn*>(b.get());
  if (ra != nullptr && rb != nullptr) {
    // Two ranges are compared by their fields alone, without building values.
    return ra->range.start == rb->range.start && ra->range.stop == rb->range.stop &&
           ra->range.step == rb->range.step;
  }
  if (ra != nullptr || rb != nullptr) {
    const Column& other = ra != nullptr ? *b : *a;
    const Range& range = ra != nullptr ? ra->range : rb->range;
    ARROW_ASSIGN_OR_RAISE(auto values, other.ToChunkedArray());
    // Integer width does not matter here: an int32 column holding 0, 1, 2 equals the range from 0
    // to 3 by 1, though a range's type is int64.
    return IsEquivalentToRange(values, range);
  }
  ARROW_ASSIGN_OR_RAISE(auto va, a->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto vb, b->ToChunkedArray());
  // Compares type and values, not how the rows are split into chunks. Names and markers play no
  // part in any of these comparisons.
  return va->Equals(*vb);
}

arrow::Result<bool> EqualColumnVectors(const std::vector<std::shared_ptr<Column>>& a,
                                       const std::vector<std::shared_ptr<Column>>& b) {
  // Columns are compared pairwise by position, so the same columns in another order are unequal.
  // Two empty lists are equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(bool equal, EqualColumns(a[i], b[i]));
    if (!equal) return false;
  }
  return true;
}

namespace {

bool IsDateTimeLikeType(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::DATE32:
    case arrow::Type::DATE64:
    case arrow::Type::TIMESTAMP:
      return true;
    case arrow::Type::DICTIONARY:
      // A categorical column counts by the type of its categories. Durations do not count.
      return IsDateTimeLikeType(*static_cast<const arrow::DictionaryType&>(type).value_type());
    default:
      return false;
  }
}

}  // namespace

bool IsDateTimeLikeColumn(const std::shared_ptr<Column>& column) {
  return IsDateTimeLikeType(*column->Type());
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> DateTimeLikeValues(const Column& column) {
  ARROW_ASSIGN_OR_RAISE(auto values, column.ToChunkedArray());
  if (values->type()->id() != arrow::Type::DICTIONARY) return values;
  const auto& value_type = static_cast<const arrow::DictionaryType&>(*values->type()).value_type();
  // Casting a dictionary to its value type replaces each code with its category, so callers get
  // plain times whether or not the column was categorical.
  ARROW_ASSIGN_OR_RAISE(auto decoded, zuna::CastTo(arrow::Datum(values), value_type, false, true));
  return decoded.chunked_array();
}

arrow::Result<std::shared_ptr<ChunkedArrayColumn>> ColumnFillNAWithScalar(
    const std::shared_ptr<Column>& column, const std::shared_ptr<arrow::Scalar>& fill,
    bool to_float64) {
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  std::shared_ptr<arrow::Scalar> fill_value = fill;
  // The fill must have the column's type, so a number going into a text column is turned into text
  // first: 0 fills as "0".
  if (values->type()->id() == arrow::Type::STRING &&
      (IsNumericType(fill->type->id()) || fill->type->id() == arrow::Type::HALF_FLOAT)) {
    ARROW_ASSIGN_OR_RAISE(fill_value, fill->CastTo(arrow::utf8()));
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum filled, zuna::FillNull(values, fill_value));
  const auto type_id = column->Type()->id();
  // The test looks at the column's type from before the fill. Texts are left as they are, and a
  // float64 column needs no cast.
  if (to_float64 && type_id != arrow::Type::DOUBLE && type_id != arrow::Type::STRING) {
    // Unsafe options let large integers round where a safe cast would fail: 2^53 + 1 becomes 2^53.
    const auto options = arrow::compute::CastOptions::Unsafe(arrow::float64());
    ARROW_ASSIGN_OR_RAISE(filled, zuna::CallFunction("cast", {filled}, &options));
  }
  return ChunkedArrayColumn::Make(column->name, filled.chunked_array());
}

arrow::Result<std::shared_ptr<Column>> SliceColumn(const std::shared_ptr<Column>& column,
                                                   int64_t offset, int64_t length) {
  // A slice that covers everything returns the same column object, not a copy, so changing a
  // marker on the result would change the input too.
  if (offset == 0 && length == column->Length()) return column;
  return column->Slice(offset, length);
}

}  // namespace zunabe
