// Rolling-window aggregation of every data column of a table.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>

#include "velocane/backends/zuna/compute/arrow_dtype_operators.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "velocane/backends/zuna/table/dtype_name.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/table/python_numbers.h"
#include "velocane/backends/zuna/relational/table_ops.h"
#include "velocane/backends/zuna/table/tracing.h"
#include "vevo_runtime/lib/runtime/tracing/tracing.h"
#include <arrow/array/concatenate.h>
#include <arrow/util/decimal.h>
#include "zuna/src/zuna/common/pandas_dtype.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/aggregate/rolling.h"

namespace zunabe {
namespace {

// float() of member `member` of a column of Python objects (null where it holds no value),
// as NumPy casts the objects to float64: numbers as they are, integers past 64 bits rounded
// to the nearest float, texts and bytes read by float(), None as NaN. pd.NA, times and
// complex numbers are no floats.
arrow::Result<std::shared_ptr<arrow::Array>> MemberFloats(const std::shared_ptr<arrow::Array>& member,
                                                          const std::string& name, bool* not_float) {
  const auto id = member->type()->id();
  if (id == arrow::Type::NA) {
    *not_float = name == kNAMember;
    return arrow::MakeArrayOfNull(arrow::float64(), member->length());
  }
  if (id == arrow::Type::DECIMAL128) {
    const auto& decimals = static_cast<const arrow::Decimal128Array&>(*member);
    if (static_cast<const arrow::Decimal128Type&>(*member->type()).scale() != 0) {
      *not_float = true;
      return member;
    }
    arrow::DoubleBuilder builder;
    ARROW_RETURN_NOT_OK(builder.Reserve(member->length()));
    for (int64_t i = 0; i < decimals.length(); ++i) {
      if (decimals.IsNull(i)) {
        builder.UnsafeAppendNull();
        continue;
      }
      const arrow::Decimal128 value(decimals.GetValue(i));
      const auto bits = static_cast<__int128>((static_cast<unsigned __int128>(value.high_bits()) << 64) |
                                              value.low_bits());
      builder.UnsafeAppend(static_cast<double>(bits));  // (rounded to nearest, as Python's float())
    }
    return builder.Finish();
  }
  if (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING || id == arrow::Type::BINARY ||
      id == arrow::Type::LARGE_BINARY) {
    auto texts = member;
    if (id == arrow::Type::BINARY || id == arrow::Type::LARGE_BINARY) {
      // float() of bytes reads them as ASCII text.
      const auto& data = *member->data();
      const int64_t offset_width = id == arrow::Type::BINARY ? 4 : 8;
      const auto* bytes = data.buffers[2] == nullptr ? nullptr : data.buffers[2]->data();
      const auto* offsets = data.buffers[1]->data() + data.offset * offset_width;
      const auto at = [&](int64_t i) {
        return id == arrow::Type::BINARY ? int64_t{reinterpret_cast<const int32_t*>(offsets)[i]}
                                         : reinterpret_cast<const int64_t*>(offsets)[i];
      };
      if (bytes != nullptr && !std::all_of(bytes + at(0), bytes + at(member->length()),
                                           [](uint8_t c) { return c < 0x80; })) {
        *not_float = true;
        return member;
      }
      ARROW_ASSIGN_OR_RAISE(texts, member->View(id == arrow::Type::BINARY ? arrow::utf8() : arrow::large_utf8()));
    }
    auto floats = PythonFloats(std::make_shared<arrow::ChunkedArray>(texts));
    if (!floats.ok()) {
      *not_float = true;
      return member;
    }
    ARROW_ASSIGN_OR_RAISE(auto one, arrow::Concatenate((*floats)->chunks()));
    return one;
  }
  if (id == arrow::Type::BOOL || (arrow::is_integer(id) || arrow::is_floating(id))) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum floats, zuna::CastTo(arrow::Datum(member), arrow::float64(), /*safe=*/false, /*use_threads=*/false));
    return floats.make_array();
  }
  *not_float = true;
  return member;
}

// float() of every value of an object column of several kinds (a union of members), or
// an error where a row holds a value float() refuses.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ObjectFloats(const arrow::ChunkedArray& objects) {
  arrow::ArrayVector chunks;
  for (const auto& chunk : objects.chunks()) {
    const auto& mixed = static_cast<const arrow::SparseUnionArray&>(*chunk);
    const auto& type = *mixed.union_type();
    std::vector<bool> used(static_cast<size_t>(type.num_fields()), false);
    for (int64_t i = 0; i < mixed.length(); ++i) used[static_cast<size_t>(mixed.child_id(i))] = true;
    std::vector<std::shared_ptr<arrow::DoubleArray>> members(used.size());
    for (size_t m = 0; m < used.size(); ++m) {
      if (!used[m]) continue;
      bool not_float = false;
      ARROW_ASSIGN_OR_RAISE(auto floats, MemberFloats(mixed.field(static_cast<int>(m)),
                                                      type.field(static_cast<int>(m))->name(), &not_float));
      if (not_float) return arrow::Status::Invalid("not float");
      members[m] = std::static_pointer_cast<arrow::DoubleArray>(floats);
    }
    arrow::DoubleBuilder builder;
    ARROW_RETURN_NOT_OK(builder.Reserve(mixed.length()));
    for (int64_t i = 0; i < mixed.length(); ++i) {
      const auto& member = *members[static_cast<size_t>(mixed.child_id(i))];
      if (member.IsNull(i) || std::isnan(member.Value(i))) {
        builder.UnsafeAppendNull();
      } else {
        builder.UnsafeAppend(member.Value(i));
      }
    }
    ARROW_ASSIGN_OR_RAISE(auto floats, builder.Finish());
    chunks.push_back(std::move(floats));
  }
  return arrow::ChunkedArray::Make(std::move(chunks), arrow::float64());
}

// The values pandas aggregates for a column: a categorical's category values (times as their
// nanoseconds), texts as the numbers they spell; numbers only, count excepted.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RollingValues(const Column& column,
                                                                  std::shared_ptr<arrow::ChunkedArray> array,
                                                                  const std::string& func) {
  const std::string dtype = HoldsArrowDtype(column) ? ArrowDtypeName(*array->type()) : PandasDtypeNameOf(column);
  if (HoldsArrowDtype(column) && func != "count") {
    // pandas aggregates pd.ArrowDtype as NumPy's floats of its values: times and durations by
    // their counts, texts as the numbers they spell (as texts held as objects).
    const auto id = array->type()->id();
    if (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION || id == arrow::Type::DATE32 ||
        id == arrow::Type::DATE64) {
      ARROW_ASSIGN_OR_RAISE(array, zuna::CastChunkedArray(array, arrow::int64()));
    }
  }
  if (array->type()->id() == arrow::Type::DICTIONARY) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum decoded, zuna::CallFunction("dictionary_decode", {arrow::Datum(array)}));
    array = decoded.chunked_array();
    if (array->type()->id() == arrow::Type::TIMESTAMP) {
      ARROW_ASSIGN_OR_RAISE(array, zuna::CastChunkedArray(array, arrow::timestamp(arrow::TimeUnit::NANO)));
      ARROW_ASSIGN_OR_RAISE(array, zuna::CastChunkedArray(array, arrow::int64()));
    }
  }
  if (func == "count" && IsMixedValues(*array->type())) {
    // A mixed column counts its values: a row holding a missing member (None, NaN, NA, NaT) is none.
    ARROW_ASSIGN_OR_RAISE(auto members, MissingMembers(*array));
    ARROW_ASSIGN_OR_RAISE(auto present, zuna::CallFunction("equal", {arrow::Datum(members), arrow::Datum(int8_t{-1})}));
    ARROW_ASSIGN_OR_RAISE(auto ones, zuna::CallFunction("if_else", {present, arrow::Datum(1.0),
                                                                     arrow::MakeNullScalar(arrow::float64())}));
    return ones.chunked_array();
  }
  if (func == "count") return array;
  if (column.object_dtype && column.NullCount() > 0 &&
      (column.missing == MissingMarker::kNA || column.missing == MissingMarker::kNaT)) {
    // (float() takes neither pd.NA nor NaT)
    return arrow::Status::Invalid("DataError: Cannot aggregate non-numeric type: ", dtype);
  }
  const auto id = array->type()->id();
  if (IsMixedValues(*array->type())) {
    // pandas casts the objects to float64 and aggregates them where every one is a number.
    auto floats = ObjectFloats(*array);
    if (floats.ok()) return *std::move(floats);
    return arrow::Status::Invalid("DataError: Cannot aggregate non-numeric type: ", dtype);
  }
  if (id == arrow::Type::DECIMAL128 || id == arrow::Type::BINARY || id == arrow::Type::LARGE_BINARY) {
    // (Python integers past 64 bits, bytes: objects to pandas)
    arrow::ArrayVector chunks;
    for (const auto& chunk : array->chunks()) {
      bool not_float = false;
      ARROW_ASSIGN_OR_RAISE(auto floats, MemberFloats(chunk, kIntMember, &not_float));
      if (not_float) return arrow::Status::Invalid("DataError: Cannot aggregate non-numeric type: ", dtype);
      chunks.push_back(std::move(floats));
    }
    return arrow::ChunkedArray::Make(std::move(chunks), arrow::float64());
  }
  if (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING) {
    // pandas reads texts as NumPy casts them to float64, by float(): numbers in texts
    // aggregate, and a column without any text (no rows, or missing values only) is NaN.
    auto floats = PythonFloats(array);
    if (floats.ok()) return *std::move(floats);
  } else if (zuna::check_is_numeric(array->type(), /*allow_boolean=*/true, /*allow_duration=*/false)) {
    return array;
  }
  return arrow::Status::Invalid("DataError: Cannot aggregate non-numeric type: ", dtype);
}

}  // namespace

arrow::Result<std::shared_ptr<ZunaTable>> RollingAggregate(const std::shared_ptr<ZunaTable>& table, int64_t window,
                                                           int64_t min_periods, std::vector<std::string> funcs) {
  vevo::tracing::TracingScope scope(vevo::tracing::TracingLevel::Default, [&] {
    std::string names;
    for (const auto& func : funcs) names += (names.empty() ? "" : ",") + func;
    return tracing::internal::KernelParams("RollingAggregate", {{"window", std::to_string(window)},
                                                                {"min_periods", std::to_string(min_periods)},
                                                                {"funcs", names},
                                                                {"shape", tracing::Shape(table)},
                                                                {"dtypes", tracing::DataTypes(table)}});
  });
  if (funcs.size() != 1) return arrow::Status::NotImplemented("size of aggregate functions is not 1");
  static const std::set<std::string> kWithKernel = {"count", "kurt", "max", "mean", "median", "min",
                                                    "skew",  "std",  "sum", "var"};
  if (kWithKernel.count(funcs.front()) == 0) {
    return arrow::Status::NotImplemented("rolling ", funcs.front(), " is not supported");
  }
  // (pandas checks the window before it reads a value)
  if (window >= 0 && min_periods > window) {
    return arrow::Status::Invalid("ValueError: min_periods ", min_periods, " must be <= window ", window);
  }
  // pandas gives float64 for every aggregation, int min and max and counts included.
  const zuna::RollingAggregateOptions options{.output_type = arrow::float64(), .parallel = true,
                                              .min_periods = min_periods};
  ColumnVector columns;
  columns.reserve(table->data_columns.size());
  for (const auto& column : table->data_columns) {
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(array, RollingValues(*column, std::move(array), funcs.front()));
    // pandas computes in float64: booleans, small integers and all-missing columns too.
    const auto id = array->type()->id();
    if (id == arrow::Type::BOOL || id == arrow::Type::NA || id == arrow::Type::INT8 || id == arrow::Type::INT16 ||
        id == arrow::Type::UINT8 || id == arrow::Type::UINT16) {
      ARROW_ASSIGN_OR_RAISE(array, zuna::CastChunkedArray(array, arrow::float64()));
    }
    ARROW_ASSIGN_OR_RAISE(auto results, zuna::RollingAggregate(array, window, funcs, &options));
    columns.push_back(std::make_shared<ChunkedArrayColumn>(column->name, std::move(results.front())));
  }
  return ZunaTable::Make(std::move(columns), table->index_columns, table->column_index_names,
                         table->is_multi_level_row_index, table->num_rows);
}

}  // namespace zunabe
