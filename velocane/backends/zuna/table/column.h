// The backend's columns: a named, immutable sequence of values held by `std::shared_ptr`.
//
// `ChunkedArrayColumn` keeps its values as an Arrow chunked array. `RangeColumn` keeps only a
// `Range` and stands for the arithmetic sequence of a pandas RangeIndex: it is the default row
// index of every table and is materialised into int64 values only when asked for them.
#ifndef VELOCANE_BACKENDS_ZUNA_COLUMN_H_
#define VELOCANE_BACKENDS_ZUNA_COLUMN_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/scalar.h>
#include <arrow/type_fwd.h>

#include "velocane/lib/column_name.h"

namespace zunabe {

// The single-level label holding None; every column made without a label carries it.
std::shared_ptr<velocane::ColumnName> NullScalarName();

// Whether pandas has a nullable dtype for values of `type`: integers (Int64, UInt8, ...),
// floats (Float32, Float64), booleans (boolean) and strings (string).
bool HasNullableDtype(const arrow::DataType& type);

// Whether `name` is pandas' name of one of its nullable dtypes ("Int64", "UInt8", "Float64",
// "boolean", "string", ...).
bool IsNullableDtypeName(const std::string& name);

// Whether values of `type` become pandas' object dtype only where the column was one: numbers,
// booleans, times, durations and missing values only (texts and mixed values are objects
// anyway).
bool HasObjectForm(const arrow::DataType& type);

// The Python object pandas holds for a missing value of an object column. pandas keeps the
// marker a value came with: None from a list of None or a file, NaN from read_csv or from an
// operation that makes a missing value. `kOfType` leaves it to the export's rule for the type
// (NaN for texts and numbers held as objects, NaT for times, None for bytes, dates and missing
// values only).
enum class MissingMarker : uint8_t { kOfType, kNone, kNaN, kNaT, kNA };

class Column {
 public:
  explicit Column(std::shared_ptr<velocane::ColumnName> name, bool nullable_dtype = false,
                  bool object_dtype = false)
      : name(std::move(name)), nullable_dtype(nullable_dtype), object_dtype(object_dtype) {}
  virtual ~Column() = default;

  // The value at `row`; a row outside [0, Length()) is an IndexError.
  virtual arrow::Result<std::shared_ptr<arrow::Scalar>> GetScalar(int64_t row) const = 0;
  virtual int64_t Length() const = 0;
  virtual int64_t NullCount() const = 0;
  // Bytes the column counts as using; without `deep`, string and list rows count 8 each.
  virtual arrow::Result<int64_t> MemoryUsage(bool deep) const = 0;
  // Rows [offset, offset + length), cut at the end, under the same name. A negative offset or
  // length is an IndexError.
  virtual arrow::Result<std::shared_ptr<Column>> Slice(int64_t offset, int64_t length) const = 0;
  virtual std::shared_ptr<Column> Rename(std::shared_ptr<velocane::ColumnName> name) const = 0;
  // A one-line description, not the values.
  virtual std::string ToString() const = 0;
  virtual arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ToChunkedArray() const = 0;
  virtual std::shared_ptr<arrow::DataType> Type() const = 0;
  virtual arrow::Result<bool> is_unique() const = 0;
  virtual arrow::Result<int64_t> nunique() const = 0;
  // The distinct values (a null among them once when the column holds nulls); `sort` asks for
  // ascending order with the null last.
  virtual arrow::Result<std::shared_ptr<arrow::ChunkedArray>> unique(bool sort) const = 0;

  // Whether pandas holds the column in its nullable dtype of the column's type (see
  // HasNullableDtype) rather than NumPy's: a missing value is NA and keeps the type, so that
  // integers with a missing value stay integers. A type without such a dtype ignores it.
  bool IsNullableDtype() const { return nullable_dtype && HasNullableDtype(*Type()); }
  // Whether pandas holds the column's values (of a type with HasObjectForm) as Python objects:
  // an object column of numbers, booleans or times, or of missing values only. The export gives
  // objects, and operations follow pandas' rules for objects.
  bool IsObjectDtype() const { return object_dtype && HasObjectForm(*Type()); }
  // The marker of the column's missing values once they stand among objects (a mixed column):
  // pandas' NA for a nullable dtype or pd.ArrowDtype (but a categorical's), else `missing`.
  MissingMarker MissingAmongObjects() const {
    const bool arrow_values = pyarrow_storage && Type()->id() != arrow::Type::DICTIONARY;
    return IsNullableDtype() || arrow_values ? MissingMarker::kNA : missing;
  }
  // Whether the column is a categorical whose categories pandas holds in a nullable dtype (a
  // nullable column cast to "category" keeps its values' dtype as the categories').
  bool HasNullableCategories() const;

  const std::shared_ptr<velocane::ColumnName> name;
  // Set where pandas held, or would hold, the column in a nullable dtype; IsNullableDtype
  // tells whether its type has one.
  const bool nullable_dtype;
  // Set where pandas held, or would hold, the column as objects; IsObjectDtype tells whether it
  // matters for its type.
  const bool object_dtype;
  // pandas' frequency of a DatetimeIndex level ("D", "2h", ...), empty for none: set on the
  // level as it is imported, kept while the column object is (projections, arithmetic on an
  // unchanged index), by a rename and by a contiguous slice; every other operation makes a
  // new column without it, as pandas drops it.
  std::string freq;
  // The marker of the column's missing values, where pandas holds them as objects (texts,
  // bytes, values held as objects, missing values only); set as the column is made, kept by the
  // operations that keep the values (WithValuesOf), ignored by the other types.
  MissingMarker missing = MissingMarker::kOfType;
  // Set where pandas holds the column's zone (of its times or its categories' times) as a
  // zoneinfo.ZoneInfo rather than the zone object pandas makes of its name (pytz's): the export
  // gives that object, and pandas computes by its rules. Kept as `missing` is; a new zone
  // (tz_convert, tz_localize by name) is pandas' own.
  bool zoneinfo = false;
  // Set where pandas holds the column's numbers or booleans as NumPy scalars of one type (an
  // object column of np.int64, np.float32, ...) rather than as Python's own: a value read alone
  // is NumPy's, as stored; on lists, where pandas holds each as a NumPy array (as its readers of
  // Parquet and Feather files give them), not as Python's list. Kept as `missing` is.
  bool numpy_scalars = false;
  // Set where pandas holds the column's texts (of its nullable string dtype, or a categorical's
  // categories of it) in Arrow's storage, "string[pyarrow]": the export gives that dtype, and
  // string methods follow Arrow's rules as pandas does for it. Kept as `zoneinfo` is.
  bool pyarrow_storage = false;
};

class ChunkedArrayColumn final : public Column {
 public:
  ChunkedArrayColumn(std::shared_ptr<velocane::ColumnName> name,
                     std::shared_ptr<arrow::ChunkedArray> data, bool nullable_dtype = false,
                     bool object_dtype = false)
      : Column(std::move(name), nullable_dtype, object_dtype), data(std::move(data)) {}

  static std::shared_ptr<ChunkedArrayColumn> Make(std::shared_ptr<velocane::ColumnName> name,
                                                  std::shared_ptr<arrow::ChunkedArray> data,
                                                  bool nullable_dtype = false, bool object_dtype = false);
  // Named None.
  static std::shared_ptr<ChunkedArrayColumn> Make(std::shared_ptr<arrow::ChunkedArray> data);
  // Zero rows of `type` in one empty chunk.
  static arrow::Result<std::shared_ptr<ChunkedArrayColumn>> MakeEmpty(
      std::shared_ptr<velocane::ColumnName> name, const std::shared_ptr<arrow::DataType>& type);

  arrow::Result<std::shared_ptr<arrow::Scalar>> GetScalar(int64_t row) const override;
  int64_t Length() const override { return data->length(); }
  // A column of mixed values (a union) counts the missing values of its members.
  int64_t NullCount() const override;
  arrow::Result<int64_t> MemoryUsage(bool deep) const override;
  arrow::Result<std::shared_ptr<Column>> Slice(int64_t offset, int64_t length) const override;
  std::shared_ptr<Column> Rename(std::shared_ptr<velocane::ColumnName> name) const override;
  // ChunkedArrayColumn(name=<name>,dtype=<type>)
  std::string ToString() const override;
  arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ToChunkedArray() const override {
    return data;
  }
  std::shared_ptr<arrow::DataType> Type() const override { return data->type(); }
  arrow::Result<bool> is_unique() const override;
  arrow::Result<int64_t> nunique() const override;
  arrow::Result<std::shared_ptr<arrow::ChunkedArray>> unique(bool sort) const override;

  const std::shared_ptr<arrow::ChunkedArray> data;
};

// start, start + step, ... while on the start side of stop; a step of 0 holds nothing.
struct Range {
  int64_t start = 0;
  int64_t stop = 0;
  int64_t step = 1;

  // The number of values. Computed without overflow; a range of more than INT64_MAX values
  // counts INT64_MAX.
  int64_t Length() const;
  // The value at `position` (0 <= position < Length(): always representable).
  int64_t ValueAt(int64_t position) const;
  // Range(start=0,stop=10,step=2)
  std::string ToString() const;
  arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ToChunkedArray() const;
};

class RangeColumn final : public Column {
 public:
  RangeColumn(std::shared_ptr<velocane::ColumnName> name, const Range& range)
      : Column(std::move(name)), range(range) {}

  static std::shared_ptr<RangeColumn> Make(std::shared_ptr<velocane::ColumnName> name,
                                           const Range& range);
  // Named None.
  static std::shared_ptr<RangeColumn> Make(const Range& range);

  arrow::Result<std::shared_ptr<arrow::Scalar>> GetScalar(int64_t row) const override;
  int64_t Length() const override { return range.Length(); }
  int64_t NullCount() const override { return 0; }
  // Three integers, whatever `deep` says.
  arrow::Result<int64_t> MemoryUsage(bool) const override { return 24; }
  arrow::Result<std::shared_ptr<Column>> Slice(int64_t offset, int64_t length) const override;
  std::shared_ptr<Column> Rename(std::shared_ptr<velocane::ColumnName> name) const override;
  // RangeColumn(name=<name>,Range(start=..,stop=..,step=..))
  std::string ToString() const override;
  arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ToChunkedArray() const override {
    return range.ToChunkedArray();
  }
  std::shared_ptr<arrow::DataType> Type() const override;
  arrow::Result<bool> is_unique() const override { return true; }
  arrow::Result<int64_t> nunique() const override { return Length(); }
  arrow::Result<std::shared_ptr<arrow::ChunkedArray>> unique(bool sort) const override;

  const Range range;
};

// `data` in `like`'s place: its name, its nullable or object dtype where it had one, and the
// marker of its missing values.
std::shared_ptr<ChunkedArrayColumn> WithValuesOf(const Column& like, std::shared_ptr<arrow::ChunkedArray> data);

// `data` in `like`'s place (WithValuesOf) where some missing values are new (`new_missing`),
// which pandas marks `new_marker` (NaN where an operation makes them: reindexing, unmatched rows
// of a merge, `where`), beside missing values `like` held (`kept_missing`). A column holds one
// marker: its own where it keeps some of its missing values, else `new_marker`.
std::shared_ptr<ChunkedArrayColumn> WithNewMissingOf(const Column& like, std::shared_ptr<arrow::ChunkedArray> data,
                                                     bool new_missing, bool kept_missing,
                                                     MissingMarker new_marker = MissingMarker::kNaN);

// `column`, just made, with its missing values marked by `marker`.
std::shared_ptr<ChunkedArrayColumn> WithMissingMarker(std::shared_ptr<ChunkedArrayColumn> column, MissingMarker marker);

// A copy of `column` (its name, dtype and freq) with its missing values marked by `marker`; a
// range column, which holds none, as it is.
std::shared_ptr<Column> MarkedMissing(const std::shared_ptr<Column>& column, MissingMarker marker);

// `data` in `like`'s place as plain values: its name and nullable dtype, not its object dtype
// (a comparison or a test of objects gives booleans).
std::shared_ptr<ChunkedArrayColumn> WithPlainValuesOf(const Column& like, std::shared_ptr<arrow::ChunkedArray> data);

// The marker of the missing values of `columns` stacked (concat, melt): the marker of the
// columns that hold missing values (the first one's where they differ, as a column holds one),
// `made` where none does (the marker of missing values the stacking makes, kOfType for none).
MissingMarker StackedMissingMarker(const std::vector<std::shared_ptr<Column>>& columns,
                                   MissingMarker made = MissingMarker::kOfType);

// The missing value pandas holds where it holds `column`'s values as Python objects of one kind
// (texts, bytes, dates, numbers, booleans or times as objects, missing values only): its
// marker, or the export's for kOfType (NaN for texts, numbers and booleans, NaT for times and
// durations, None for the rest). kOfType for a column pandas holds otherwise (a nullable dtype,
// pd.ArrowDtype, a categorical, mixed values, NumPy's numbers and times).
MissingMarker ObjectMissingMarker(const Column& column);

// Whether some of `columns` is held as objects (Column::IsObjectDtype).
bool AnyObjectDtype(const std::vector<std::shared_ptr<Column>>& columns);

// Whether some of `columns` is held in a nullable dtype (Column::IsNullableDtype).
bool AnyNullableDtype(const std::vector<std::shared_ptr<Column>>& columns);

// `length` nulls of `type`; a null name becomes None.
arrow::Result<std::shared_ptr<ChunkedArrayColumn>> MakeColumnOfNulls(
    int64_t length, std::shared_ptr<velocane::ColumnName> name,
    const std::shared_ptr<arrow::DataType>& type);

// `length` nulls in `like`'s place: its name, type and nullable dtype, and a categorical's
// categories, as pandas reindexes a column to labels it does not have.
arrow::Result<std::shared_ptr<ChunkedArrayColumn>> NullsLike(const Column& like, int64_t length);

// Whether `array` holds exactly the values of `range`, compared as integers; a non-integer type
// or a null answers false.
bool IsEquivalentToRange(const std::shared_ptr<arrow::ChunkedArray>& array, const Range& range);

// Equal values; names are not compared. Two range columns are equal when their parameters are.
arrow::Result<bool> EqualColumns(const std::shared_ptr<Column>& a,
                                 const std::shared_ptr<Column>& b);
arrow::Result<bool> EqualColumnVectors(const std::vector<std::shared_ptr<Column>>& a,
                                       const std::vector<std::shared_ptr<Column>>& b);

// date32, date64 or timestamp values, or a categorical of them.
bool IsDateTimeLikeColumn(const std::shared_ptr<Column>& column);

// The dates or timestamps of a column of `IsDateTimeLikeColumn`, a categorical's decoded, as
// pandas' `.dt` reads a categorical through its categories.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> DateTimeLikeValues(const Column& column);

// The column with its nulls replaced by `fill` (a number is cast to text for a utf8 column);
// with `to_float64`, a result that is neither double nor utf8 is cast to float64.
arrow::Result<std::shared_ptr<ChunkedArrayColumn>> ColumnFillNAWithScalar(
    const std::shared_ptr<Column>& column, const std::shared_ptr<arrow::Scalar>& fill,
    bool to_float64);

// The column itself when the slice covers it whole, else its `Slice`.
arrow::Result<std::shared_ptr<Column>> SliceColumn(const std::shared_ptr<Column>& column,
                                                   int64_t offset, int64_t length);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_COLUMN_H_
