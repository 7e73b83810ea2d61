// Rolling-window aggregation of every data column of a table.
#include <set>
#include <string>
#include <utility>

#include "velocane/backends/zuna/table/dtype_name.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/table/python_numbers.h"
#include "velocane/backends/zuna/relational/table_ops.h"
#include "velocane/backends/zuna/table/tracing.h"
#include "vevo_runtime/lib/runtime/tracing/tracing.h"
#include "zuna/src/zuna/common/pandas_dtype.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/aggregate/rolling.h"

namespace zunabe {
namespace {

// The values pandas aggregates for a column: a categorical's category values (times as their
// nanoseconds), texts as the numbers they spell; numbers only, count excepted.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RollingValues(const Column& column,
                                                                  std::shared_ptr<arrow::ChunkedArray> array,
                                                                  const std::string& func) {
  const std::string dtype = PandasDtypeNameOf(column);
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
  const auto id = array->type()->id();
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
