/*
 * Turns table columns into indicator columns, as pandas' get_dummies: one output column per
 * distinct value, holding 1 (or true) in the rows with that value and 0 elsewhere, null rows
 * included. GetDummies picks the columns, works out a prefix for each and hands them one by one to
 * EncodeColumn. That takes one of two paths: numeric-like columns are compared with each distinct
 * value, the others are dictionary-encoded and their index chunks expanded in parallel. Both paths
 * refuse an oversized result before building it and take their labels from IndicatorName, which
 * uses either the value itself or prefix plus toString.
 */
#include "velocane/backends/zuna/relational/encode.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bit_util.h>

#include "velocane/backends/zuna/issue_tracker.h"
#include "velocane/backends/zuna/pandas/temporal_text.h"
#include "velocane/backends/zuna/table/python_numbers.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "velocane/backends/zuna/table/column_name_utils.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/scalar_conversion.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "velocane/backends/zuna/table/time_text.h"
#include "velocane/lib/metadata/join.h"
#include "zuna/src/zuna/common/allocation_limit.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/column/concatenate.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/parallel.h"

namespace zunabe {
namespace internal {

// Closes the error message of CheckedIndices when the indices cannot be cast to int32.
const char kBugReportAddress[] = VELOCANE_ISSUE_TRACKER_URL;

}  // namespace internal

namespace {

using velocane::ColumnName;
using NamePtr = std::shared_ptr<ColumnName>;
using NameList = velocane::VectorOrScalarOf<NamePtr>;
using Arrays = std::vector<std::shared_ptr<arrow::Array>>;

// ---- Index arrays ----

// Calls visit(r) for every row r whose index is valid: all rows when there are no nulls, else
// the runs of set validity bits.
template <typename Visit>
void ForEachValidRow(const arrow::Int32Array& index, Visit&& visit) {
  // Without nulls an Arrow array may have no validity bitmap at all, so this path must not touch
  // null_bitmap_data().
  if (index.null_count() < 1) {
    for (int64_t r = 0; r < index.length(); ++r) visit(r);
    return;
  }
  // Positions are reported relative to the array's offset, so they index raw_values() directly,
  // also for a sliced array. Validity 1,1,0,1 gives the runs (0, 2) and (3, 1), hence rows 0, 1
  // and 3.
  arrow::internal::VisitSetBitRunsVoid(index.null_bitmap_data(), index.offset(), index.length(),
                                       [&](int64_t position, int64_t length) {
                                         for (int64_t r = position; r < position + length; ++r) visit(r);
                                       });
}

// The indices as int32, every valid one checked to lie in [0, k).
arrow::Result<std::shared_ptr<arrow::Int32Array>> CheckedIndices(const std::shared_ptr<arrow::Array>& indices,
                                                                 int64_t k) {
  std::shared_ptr<arrow::Array> array = indices;
  // Brings the other index widths to int32 so that the encoders need only one raw pointer type.
  // The cast asks for no threads of its own: EncodeByDictionary reaches this from inside a
  // parallel loop over chunks.
  if (array->type_id() != arrow::Type::INT32) {
    arrow::Result<arrow::Datum> cast = zuna::CastTo(array, arrow::int32(), /*safe=*/false, /*use_threads=*/false);
    if (!cast.ok()) {
      return arrow::Status::Invalid("EncodeAsSpecifiedType: error in casting indices from ", array->type()->ToString(),
                                    "to int32.", "Report Bug: ", internal::kBugReportAddress);
    }
    array = cast->make_array();
  }
  auto int32s = std::static_pointer_cast<arrow::Int32Array>(array);
  const int32_t* raw = int32s->raw_values();
  bool in_range = true;
  // The value stored under a null slot is unspecified, so only valid rows are tested. With k = 3
  // the indices 0, null, 2 pass, while 3 or -1 fail. The encoders rely on this test: they use
  // raw[r] to pick an output buffer without checking it again.
  ForEachValidRow(*int32s, [&](int64_t r) { in_range &= raw[r] >= 0 && raw[r] < k; });
  if (!in_range) return arrow::Status::Invalid("EncodeUsingIndexArray: index out of range");
  return int32s;
}

// One value buffer per entry, zero-filled, holding T(1) where the row's index is the entry.
template <typename T>
arrow::Result<Arrays> EncodeAsSpecifiedType(const std::shared_ptr<arrow::Array>& indices, int64_t k) {
  using ArrowType = typename arrow::CTypeTraits<T>::ArrowType;
  // Must come before the writes below, which trust each valid index to be in [0, k).
  ARROW_ASSIGN_OR_RAISE(auto index, CheckedIndices(indices, k));
  const int64_t n = index->length();
  std::vector<std::shared_ptr<arrow::Buffer>> buffers;
  std::vector<T*> values;
  for (int64_t j = 0; j < k; ++j) {
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> buffer,
                          arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(T))));
    // AllocateBuffer leaves the memory uninitialized, and the loop below writes only the ones; the
    // zeros of all other cells come from here.
    std::memset(buffer->mutable_data(), 0, static_cast<size_t>(buffer->size()));
    values.push_back(reinterpret_cast<T*>(buffer->mutable_data()));
    buffers.push_back(std::move(buffer));
  }
  const int32_t* raw = index->raw_values();
  // A valid row sets one cell in one buffer and a null row sets none, so it reads 0 in all k
  // arrays. Indices [1, null, 0] with k = 2 give [0, 0, 1] for entry 0 and [1, 0, 0] for entry 1.
  ForEachValidRow(*index, [&](int64_t r) { values[static_cast<size_t>(raw[r])][r] = T(1); });
  Arrays arrays;
  arrays.reserve(buffers.size());
  for (auto& buffer : buffers) {
    // No validity buffer and a null count of 0: the indicators themselves hold no nulls, whatever
    // the indices held.
    arrays.push_back(arrow::MakeArray(arrow::ArrayData::Make(arrow::TypeTraits<ArrowType>::type_singleton(), n,
                                                             {nullptr, std::move(buffer)}, 0, 0)));
  }
  return arrays;
}

// Booleans need their own version because Arrow packs them eight to a byte, so a row is a bit to
// set and not an element of type T. AllocateEmptyBitmap returns cleared bits, which makes false
// the value of unmatched and null rows.
arrow::Result<Arrays> EncodeAsBoolean(const std::shared_ptr<arrow::Array>& indices, int64_t k) {
  ARROW_ASSIGN_OR_RAISE(auto index, CheckedIndices(indices, k));
  const int64_t n = index->length();
  std::vector<std::shared_ptr<arrow::Buffer>> bitmaps;
  for (int64_t j = 0; j < k; ++j) {
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bitmap, arrow::AllocateEmptyBitmap(n));
    bitmaps.push_back(std::move(bitmap));
  }
  const int32_t* raw = index->raw_values();
  ForEachValidRow(*index, [&](int64_t r) {
    arrow::bit_util::SetBit(bitmaps[static_cast<size_t>(raw[r])]->mutable_data(), r);
  });
  Arrays arrays;
  for (auto& bitmap : bitmaps) arrays.push_back(std::make_shared<arrow::BooleanArray>(n, std::move(bitmap)));
  return arrays;
}

// ---- Texts of values ----

int64_t UnitsPerSecond(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return 1;
    case arrow::TimeUnit::MILLI: return 1000;
    case arrow::TimeUnit::MICRO: return 1000000;
    // Stands for nanoseconds, the one unit of arrow::TimeUnit not listed above.
    default: return 1000000000;
  }
}

// Seconds and nanoseconds of a count of `unit`.
std::pair<int64_t, int64_t> SplitSeconds(int64_t value, arrow::TimeUnit::type unit) {
  const int64_t per_second = UnitsPerSecond(unit);
  const int64_t seconds = FloorDivide(value, per_second);
  // Rounding the seconds down keeps the remainder non-negative for values before zero: -1500 ms
  // becomes -2 s and (-1500 + 2000) * 1000000 = 500000000 ns. The last factor is the number of
  // nanoseconds in one tick of the unit.
  return {seconds, (value - seconds * per_second) * (1000000000 / per_second)};
}

// pandas' Timestamp text of a time-zone-naive timestamp.
std::string TimestampText(int64_t value, arrow::TimeUnit::type unit) {
  const auto [seconds, nanos] = SplitSeconds(value, unit);
  // Days are rounded down too, so the time of day stays within 0 to 24 hours for dates before
  // 1970. 90061 s is day 1 with 3661 s left: 1970-01-02 01:01:01.
  const int64_t days = FloorDivide(seconds, 86400);
  return CivilDate(days) + " " + TimeOfDay((seconds - days * 86400) * 1000000000 + nanos);
}

// pandas' Timedelta text: "-1 days +23:59:59", "0 days 00:00:02.500000".
std::string DurationText(int64_t value, arrow::TimeUnit::type unit) {
  const auto [seconds, nanos] = SplitSeconds(value, unit);
  const int64_t days = FloorDivide(seconds, 86400);
  // A span of -1 s splits into day -1 and 86399 s, which reads "-1 days +23:59:59". The zunabe::
  // qualifier is needed: the bare name would find this function, whose second parameter is a time
  // unit, and hide the one taking days and nanoseconds.
  return zunabe::DurationText(days, (seconds - days * 86400) * 1000000000 + nanos);
}

// ---- Labels ----

// The text of a label used as a prefix: Python's str() of its one scalar.
arrow::Result<std::string> get_string_name(const ColumnName& name) {
  if (SingleLevelScalar(name) == nullptr) {
    return arrow::Status::NotImplemented("MultiLevel column is not yet implemented");
  }
  return velocane::internal::SuffixBaseText(name.levels().values.front());
}

// pandas labels the indicators by the values of its categories, where float32 values are
// Python's floats (0.1f is 0.10000000149011612).
arrow::Result<std::shared_ptr<arrow::Scalar>> AsCategoryValue(std::shared_ptr<arrow::Scalar> value) {
  // The value must be valid, since the double scalar made below is marked valid regardless. Both
  // encoding paths skip null values before they ask for a name.
  if (value->type->id() != arrow::Type::FLOAT) return value;
  return std::make_shared<arrow::DoubleScalar>(static_cast<const arrow::FloatScalar&>(*value).value);
}

// Makes the label of one indicator. With `value_labels` the label is the value itself, keeping its
// type, and `prefix` is not used; otherwise it is text, where `prefix` already ends in the
// separator: "col_" and "a" give "col_a".
arrow::Result<std::shared_ptr<ColumnName>> IndicatorName(std::shared_ptr<arrow::Scalar> value,
                                                         const std::string& prefix, bool value_labels) {
  ARROW_ASSIGN_OR_RAISE(value, AsCategoryValue(std::move(value)));
  if (value_labels) {
    ARROW_ASSIGN_OR_RAISE(auto scalar, ToVelocane(value));
    return ColumnName::Single(std::move(scalar));
  }
  ARROW_ASSIGN_OR_RAISE(std::string text, internal::toString(value));
  return ColumnName::Single(prefix + text);
}

// pandas builds the indicators of a column as one (rows, k) array of `dtype`: one that cannot
// fit is refused before any indicator is made.
arrow::Status CheckIndicators(int64_t rows, int64_t k, const arrow::DataType& dtype) {
  const auto* fixed = dynamic_cast<const arrow::FixedWidthType*>(&dtype);
  // Bytes per cell as NumPy would store it. Arrow's boolean has a bit width of 1, which the
  // division turns into 0, so it is raised to 1 byte; types without a fixed width count as 8.
  const int64_t element = fixed != nullptr ? std::max(1, fixed->bit_width() / 8) : 8;
  int64_t width;
  // Bytes per row: 3 categories of int64 take 24. On overflow the largest int64 is passed on, so
  // the check sees a huge width and not a small wrapped-around one.
  if (__builtin_mul_overflow(k, element, &width)) width = std::numeric_limits<int64_t>::max();
  return zuna::internal::CheckShape(rows, k, width, zuna::internal::NumpyTypeName(dtype));
}

// ---- The two paths of a column ----

arrow::Result<std::vector<std::shared_ptr<Column>>> EncodeByComparison(const Column& column, const std::string& prefix,
                                                                       const std::shared_ptr<arrow::DataType>& dtype,
                                                                       bool drop_first, bool value_labels) {
  // Scans the column once per distinct value, where the dictionary path reads its indices once for
  // all values. Sorting here fixes the order of the output columns, and with it which one
  // `drop_first` leaves out.
  ARROW_ASSIGN_OR_RAISE(auto unique, column.unique(/*sort=*/true));
  // Joins the distinct values into one array so that they can be fetched by a single position.
  ARROW_ASSIGN_OR_RAISE(auto distinct, zuna::Concatenate(unique->chunks(), false));
  ARROW_ASSIGN_OR_RAISE(auto data, column.ToChunkedArray());
  const bool nulls = data->null_count() > 0;
  ARROW_RETURN_NOT_OK(CheckIndicators(data->length(), distinct->length(), *dtype));
  std::vector<std::shared_ptr<Column>> columns;
  // For the data 3, 1, 3 the distinct values are 1 and 3; `drop_first` starts at 3 and leaves the
  // single indicator 1, 0, 1. A column without distinct values yields no indicators.
  for (int64_t i = drop_first ? 1 : 0; i < distinct->length(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto value, distinct->GetScalar(i));
    if (!value->is_valid) continue;
    ARROW_ASSIGN_OR_RAISE(arrow::Datum equal, zuna::CallFunction("equal", {data, value}));
    // Comparing a null row gives null, not false. Filling with false makes that row 0 in each
    // indicator; the step is skipped when the data has no nulls.
    if (nulls) {
      ARROW_ASSIGN_OR_RAISE(equal, zuna::CallFunction("coalesce", {equal, arrow::Datum(false)}));
    }
    // The comparison already yields booleans, so only other types need a cast, which turns true
    // into 1 and false into 0.
    if (dtype->id() != arrow::Type::BOOL) {
      ARROW_ASSIGN_OR_RAISE(equal, zuna::CastTo(equal, dtype, /*safe=*/false, /*use_threads=*/true));
    }
    ARROW_ASSIGN_OR_RAISE(auto name, IndicatorName(value, prefix, value_labels));
    columns.push_back(ChunkedArrayColumn::Make(std::move(name), equal.chunked_array()));
  }
  return columns;
}

// The column dictionary-encoded over one dictionary; true when that dictionary is the column's
// own (its order is the categories' order), false when it was made here (ascending).
arrow::Result<std::pair<std::shared_ptr<arrow::ChunkedArray>, bool>> Encoded(const Column& column) {
  ARROW_ASSIGN_OR_RAISE(auto data, column.ToChunkedArray());
  if (data->type()->id() == arrow::Type::DICTIONARY) {
    // A category column whose chunks share one dictionary is used as it is. Its unused categories
    // stay in the dictionary and so still get an indicator, all zeros.
    if (data->num_chunks() > 0 && zuna::IsIdenticalDictionary(data)) return std::make_pair(data, true);
    const auto& type = static_cast<const arrow::DictionaryType&>(*data->type());
    // Chunks with differing dictionaries number their values differently, so the column is decoded
    // to plain values and encoded anew below. Categories that no row uses are lost on this way.
    ARROW_ASSIGN_OR_RAISE(data, zuna::CastChunkedArray(data, type.value_type()));
  }
  // EncodeByDictionary reads the dictionary of the first chunk only, so the chunks must share one.
  // The false returned with it tells the caller to work out the ascending order itself.
  ARROW_ASSIGN_OR_RAISE(auto encoded, zuna::DictionaryEncode(data, /*use_threads=*/true));
  return std::make_pair(encoded, false);
}

// Expands each chunk's indices into k arrays, then regroups these arrays by dictionary entry into
// output columns. Rows keep their order because chunks are taken in order at both steps.
arrow::Result<std::vector<std::shared_ptr<Column>>> EncodeByDictionary(const Column& column, const std::string& prefix,
                                                                       const std::shared_ptr<arrow::DataType>& dtype,
                                                                       bool drop_first, bool value_labels) {
  ZUNA_LOG(4) << "EncodeColumn: ToDictionary\n";
  ARROW_ASSIGN_OR_RAISE(auto encoded, Encoded(column));
  const auto& [dictionary_column, own_order] = encoded;
  // Without a chunk there is no dictionary to read, so such a column yields no indicators.
  if (dictionary_column->num_chunks() == 0) return std::vector<std::shared_ptr<Column>>{};
  Arrays indices;
  for (const auto& chunk : dictionary_column->chunks()) {
    // Chunks without rows add nothing to the output and are left out; the dictionary is still read
    // from chunk 0, even if that chunk is empty.
    if (chunk->length() > 0) indices.push_back(static_cast<const arrow::DictionaryArray&>(*chunk).indices());
  }
  ZUNA_LOG(4) << "EncodeColumn: ParallelEncoding\n";
  const std::shared_ptr<arrow::Array> dictionary =
      static_cast<const arrow::DictionaryArray&>(*dictionary_column->chunk(0)).dictionary();
  const int64_t k = dictionary->length();
  // Has to precede the encoding, which allocates k arrays for each chunk.
  ARROW_RETURN_NOT_OK(CheckIndicators(dictionary_column->length(), k, *dtype));
  // slots[c][j] is the part of entry j's indicator that covers the c-th non-empty chunk.
  ARROW_ASSIGN_OR_RAISE(auto slots, internal::EncodeChunks(indices, [&](const std::shared_ptr<arrow::Array>& chunk,
                                                                        size_t) {
    return internal::EncodeUsingIndexArray(chunk, dtype, k);
  }));
  ZUNA_LOG(4) << "EncodeColumn: Merge\n";
  // Dictionary positions in the order of the output columns. For a dictionary "b", "a" made by
  // Encoded, sort_indices gives 1, 0, so the column for "a" comes first; a column's own dictionary
  // keeps its order.
  std::vector<int64_t> order;
  if (own_order) {
    for (int64_t j = 0; j < k; ++j) order.push_back(j);
  } else {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum sorted, zuna::CallFunction("sort_indices", {dictionary}));
    // The array is held here: a reference into make_array()'s temporary would dangle.
    const std::shared_ptr<arrow::Array> sorted_array = sorted.make_array();
    const auto& positions = static_cast<const arrow::UInt64Array&>(*sorted_array);
    for (int64_t j = 0; j < positions.length(); ++j) order.push_back(static_cast<int64_t>(positions.Value(j)));
  }
  std::vector<std::shared_ptr<Column>> columns;
  // `drop_first` skips the first entry in output order, not dictionary position 0: in the example
  // of "b", "a" it drops "a".
  for (size_t j = drop_first ? 1 : 0; j < order.size(); ++j) {
    const auto entry = static_cast<size_t>(order[j]);
    ARROW_ASSIGN_OR_RAISE(auto value, dictionary->GetScalar(order[j]));
    // A null can be a dictionary entry, but a missing value gets no indicator of its own.
    if (!value->is_valid) continue;
    Arrays pieces;
    for (const auto& slot : slots) pieces.push_back(slot[entry]);
    std::shared_ptr<arrow::ChunkedArray> data;
    // With no rows there are no pieces to take a type from, so the empty column is given `dtype`
    // explicitly. A category column without rows thus still yields its labels.
    if (pieces.empty()) {
      ARROW_ASSIGN_OR_RAISE(data, arrow::ChunkedArray::MakeEmpty(dtype));
    } else {
      ARROW_ASSIGN_OR_RAISE(data, arrow::ChunkedArray::Make(std::move(pieces)));
    }
    ARROW_ASSIGN_OR_RAISE(auto name, IndicatorName(value, prefix, value_labels));
    columns.push_back(ChunkedArrayColumn::Make(std::move(name), std::move(data)));
  }
  ZUNA_LOG(4) << "EncodeColumn: Finish\n";
  return columns;
}

}  // namespace

namespace internal {

// Expands one index array into k arrays of `dtype`, the j-th marking the rows whose index is j.
// With k = 0 the result is empty, and a valid index is then an error, as none lies in [0, 0).
arrow::Result<Arrays> EncodeUsingIndexArray(const std::shared_ptr<arrow::Array>& indices,
                                            const std::shared_ptr<arrow::DataType>& dtype, int64_t k) {
  if (k < 0) return arrow::Status::Invalid("EncodeUsingIndexArray: negative dictionary length");
  switch (dtype->id()) {
    case arrow::Type::BOOL: return EncodeAsBoolean(indices, k);
    case arrow::Type::UINT8: return EncodeAsSpecifiedType<uint8_t>(indices, k);
    case arrow::Type::INT8: return EncodeAsSpecifiedType<int8_t>(indices, k);
    case arrow::Type::UINT16: return EncodeAsSpecifiedType<uint16_t>(indices, k);
    case arrow::Type::INT16: return EncodeAsSpecifiedType<int16_t>(indices, k);
    case arrow::Type::INT32: return EncodeAsSpecifiedType<int32_t>(indices, k);
    case arrow::Type::INT64: return EncodeAsSpecifiedType<int64_t>(indices, k);
    case arrow::Type::FLOAT: return EncodeAsSpecifiedType<float>(indices, k);
    case arrow::Type::DOUBLE: return EncodeAsSpecifiedType<double>(indices, k);
    default: break;
  }
  // Types without a direct encoder are built as 0 and 1 in uint8 and then cast array by array, at
  // the cost of a second pass; the first cast that fails ends the call.
  ARROW_ASSIGN_OR_RAISE(Arrays arrays, EncodeAsSpecifiedType<uint8_t>(indices, k));
  for (auto& array : arrays) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, zuna::CastTo(array, dtype, /*safe=*/false, /*use_threads=*/false));
    array = cast.make_array();
  }
  return arrays;
}

// Runs `encode` on the chunks, possibly several at once, so the callable must not change shared
// state without guarding it. The result at position i belongs to chunk i, whatever order the tasks
// finish in.
arrow::Result<std::vector<Arrays>> EncodeChunks(const Arrays& chunks, const ChunkEncoder& encode) {
  // ParallelFor counts with int, so a larger number of chunks would not survive the cast below.
  if (chunks.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return arrow::Status::Invalid("EncodeColumn: too many chunks");
  }
  // Sized up front so that each task assigns only its own element and the vector never reallocates
  // while tasks run.
  std::vector<Arrays> slots(chunks.size());
  ARROW_RETURN_NOT_OK(zuna::internal::ParallelFor(static_cast<int>(chunks.size()), [&](int i) -> arrow::Status {
    const auto chunk = static_cast<size_t>(i);
    ARROW_ASSIGN_OR_RAISE(slots[chunk], encode(chunks[chunk], chunk));
    return arrow::Status::OK();
  }));
  return slots;
}

// Chooses the path by type: numbers, booleans and durations are compared, other types, timestamps
// among them, go through a dictionary. Either way a distinct valid value gives one column as long
// as the input, less the first value with `drop_first`.
arrow::Result<std::vector<std::shared_ptr<Column>>> EncodeColumn(const std::shared_ptr<Column>& column,
                                                                 const std::string& prefix,
                                                                 const std::shared_ptr<arrow::DataType>& dtype,
                                                                 bool drop_first, bool value_labels) {
  if (zuna::check_is_numeric(column->Type(), /*allow_boolean=*/true, /*allow_duration=*/true)) {
    return EncodeByComparison(*column, prefix, dtype, drop_first, value_labels);
  }
  return EncodeByDictionary(*column, prefix, dtype, drop_first, value_labels);
}

// Text of a valid value as it appears after the prefix in a label. Types whose text needs special
// care are handled first, and a cast to utf8 is the last resort.
arrow::Result<std::string> toString(const std::shared_ptr<arrow::Scalar>& value) {
  switch (value->type->id()) {
    case arrow::Type::TIMESTAMP: {
      const auto& type = static_cast<const arrow::TimestampType&>(*value->type);
      if (!type.timezone().empty()) {
        // (Python's str() of the Timestamp: its wall time and offset in its zone)
        ARROW_ASSIGN_OR_RAISE(auto one, arrow::MakeArrayFromScalar(*value, 1));
        ARROW_ASSIGN_OR_RAISE(auto texts, ZonedTimestampTexts(std::make_shared<arrow::ChunkedArray>(one)));
        ARROW_ASSIGN_OR_RAISE(auto text, texts->GetScalar(0));
        return static_cast<const arrow::StringScalar&>(*text).ToString();
      }
      return TimestampText(static_cast<const arrow::TimestampScalar&>(*value).value, type.unit());
    }
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_BINARY:
      // (Python's str() of bytes is their repr: b'ab')
      return PythonBytesRepr(static_cast<const arrow::BaseBinaryScalar&>(*value).view());
    case arrow::Type::DURATION:
      return DurationText(static_cast<const arrow::DurationScalar&>(*value).value,
                          static_cast<const arrow::DurationType&>(*value->type).unit());
    default: {
      // A failed conversion is not an error here: the value falls through to the cast at the end.
      // So do the kinds listed below, while the others get their text from SuffixBaseText, which
      // get_string_name uses for prefixes too.
      arrow::Result<std::shared_ptr<velocane::Scalar>> scalar = ToVelocane(value);
      if (scalar.ok()) {
        switch ((*scalar)->type()) {
          case velocane::Scalar::Type::Timestamp:
          case velocane::Scalar::Type::Duration:
          case velocane::Scalar::Type::Time64:
          case velocane::Scalar::Type::Date32:
          case velocane::Scalar::Type::Binary:
            break;
          default:
            return velocane::internal::SuffixBaseText(velocane::ColumnNameLevel(*scalar));
        }
      }
    }
  }
  // If this cast fails as well, its error is returned and the column cannot be labelled.
  ARROW_ASSIGN_OR_RAISE(arrow::Datum text, zuna::CastTo(value, arrow::utf8(), /*safe=*/false, /*use_threads=*/false));
  return static_cast<const arrow::StringScalar&>(*text.scalar()).ToString();
}

}  // namespace internal

// Works in three steps: collect the positions to encode, settle one prefix for each, then build
// the result with the untouched columns first and the indicators after them. `encoded`, `prefixes`
// and `value_labels` run in parallel, so an entry must be added to the last two for each position.
arrow::Result<std::shared_ptr<ZunaTable>> GetDummies(const std::shared_ptr<ZunaTable>& table, const NameList& columns,
                                                     const NameList& prefix, const std::string& prefix_sep,
                                                     const std::shared_ptr<arrow::DataType>& dtype, bool drop_first) {
  const ColumnVector& data = table->data_columns;
  std::vector<size_t> encoded;
  if (!columns.is_scalar) {
    for (const NamePtr& name : columns.values) {
      // A name may match several columns, and all of them are encoded. The indicators later follow
      // the order of the names given, not that of the table.
      const std::vector<int> found = FindColumnIndicesByName(data, name);
      if (found.empty()) return arrow::Status::Invalid("KeyError: not in index");
      for (int position : found) encoded.push_back(static_cast<size_t>(position));
    }
  } else if (!columns.values.empty() && columns.values.front() != nullptr && IsNoneLabel(*columns.values.front())) {
    // No columns were named, so they are chosen by type: an int64 or timestamp column stays, a
    // text column is encoded, and so is one of numbers held as objects.
    for (size_t i = 0; i < data.size(); ++i) {
      const auto type = data[i]->Type();
      // (booleans with a missing value are objects, unless of pandas' boolean dtype)
      const bool plain_boolean =
          type->id() == arrow::Type::BOOL && (data[i]->NullCount() == 0 || data[i]->IsNullableDtype());
      // pandas encodes object, string and category columns only (numbers held as objects too).
      // A null-typed column is pandas' object column without values.
      const bool kept = type->id() != arrow::Type::NA && !data[i]->IsObjectDtype() &&
                        (zuna::check_is_numeric(type, plain_boolean, /*allow_duration=*/true) ||
                         type->id() == arrow::Type::TIMESTAMP);
      if (!kept) encoded.push_back(i);
    }
  } else {
    // Reached by a single label other than None; a lone column has to be passed as a list of one.
    return arrow::Status::Invalid("TypeError: Input must be a list-like for parameter `columns`");
  }

  // The prefix of each encoded column; none (the values become the labels) for a column
  // labelled None when no prefix is given.
  std::vector<std::string> prefixes;
  std::vector<bool> value_labels;
  // A list of prefixes is matched against the columns found, not the names given: if "a" names two
  // columns, two prefixes are needed.
  if (!prefix.is_scalar && prefix.values.size() != encoded.size()) {
    return arrow::Status::Invalid("ValueError: Length of 'prefix' (", prefix.values.size(),
                                  ") did not match the length of the columns being encoded (", encoded.size(),
                                  ").");
  }
  const bool prefix_none = prefix.is_scalar && (prefix.values.empty() || prefix.values.front() == nullptr ||
                                                IsNoneLabel(*prefix.values.front()));
  for (size_t i = 0; i < encoded.size(); ++i) {
    // Takes the column's own label, the one prefix shared by all columns, or the i-th of the list.
    const NamePtr& label = prefix_none ? data[encoded[i]]->name : prefix.values[prefix.is_scalar ? 0 : i];
    if (prefix_none && (label == nullptr || IsNoneLabel(*label))) {
      // The empty prefix is a placeholder that keeps the positions aligned; IndicatorName does not
      // read it when values are the labels.
      prefixes.emplace_back();
      value_labels.push_back(true);
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(std::string text, get_string_name(*label));
    // The separator is added once here, so "col" with "_" is handed on as "col_".
    prefixes.push_back(text + prefix_sep);
    value_labels.push_back(false);
  }

  ColumnVector result;
  // Flags by position let the untouched columns keep their table order, and a position that occurs
  // twice in `encoded` is still removed just once.
  std::vector<bool> is_encoded(data.size(), false);
  for (size_t position : encoded) is_encoded[position] = true;
  for (size_t i = 0; i < data.size(); ++i) {
    if (!is_encoded[i]) result.push_back(data[i]);
  }
  for (size_t i = 0; i < encoded.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto indicators, internal::EncodeColumn(data[encoded[i]], prefixes[i], dtype, drop_first,
                                                                  value_labels[i]));
    // pandas' string dtype gives boolean indicators of its nullable dtype (its other nullable
    // dtypes and categoricals NumPy's booleans), pd.ArrowDtype bool[pyarrow] ones.
    const Column& source = *data[encoded[i]];
    const bool arrow_dtype = HoldsArrowDtype(source);
    // Applies to boolean output only; a category column is excluded from the text case even if its
    // categories are nullable texts.
    if (((HoldsNullableTexts(source) && source.Type()->id() != arrow::Type::DICTIONARY) || arrow_dtype) &&
        dtype->id() == arrow::Type::BOOL) {
      for (auto& indicator : indicators) {
        ARROW_ASSIGN_OR_RAISE(auto values, indicator->ToChunkedArray());
        // Rebuilds the column under the same name and with the same values; only the marks that
        // tell its pandas dtype change.
        auto made = ChunkedArrayColumn::Make(indicator->name, std::move(values), /*nullable_dtype=*/true);
        made->pyarrow_storage = arrow_dtype;
        indicator = std::move(made);
      }
    }
    // May add nothing: a column of nulls only has no indicators and so vanishes from the result.
    result.insert(result.end(), indicators.begin(), indicators.end());
  }
  // Indicator labels are single-level: without a multi-level label left, the column axis is
  // one unnamed level, as pandas' result.
  NamePtr axis_names = table->column_index_names;
  if (axis_names != nullptr && !axis_names->IsSingleLevel() && !HasMultiLevelColumnName(result)) {
    axis_names = ColumnName::None();
  }
  // Encoding leaves rows alone, so the index columns carry over. The row count is passed
  // explicitly because the result may have no columns left to take it from, as when a lone column
  // with one distinct value is encoded with `drop_first`.
  return ZunaTable::Make(std::move(result), table->index_columns, axis_names, table->is_multi_level_row_index,
                         table->num_rows);
}

}  // namespace zunabe
