/*
 * Applies pandas' abs, ~, unary minus and round to the data columns of a table, and fillna or
 * round to columns chosen by label. The entry points for one operator go through CallUnaryFunc,
 * which answers tables without rows apart and otherwise sends each column to UnaryColumn, where
 * the dtype leads to a refusal, to pandas itself, to an Arrow function or to RoundColumn.
 * column_wise_apply takes ApplyColumnWise instead, straight to RoundColumn or
 * FillColumnWithScalar. Changed columns replace the old ones in a new table, which takes over the
 * index columns as they are. Errors travel inside as Arrow statuses with pandas' exception text
 * and become kernel results at the entry points.
 */
#include "velocane/backends/zuna/compute/unary_ops.h"

#include <cmath>
#include <limits>
#include <type_traits>
#include <map>
#include <optional>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/compute/arrow_dtype_operators.h"
#include "velocane/backends/zuna/compute/arrow_strings.h"
#include "velocane/backends/zuna/pandas/pandas_series_calls.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "velocane/backends/zuna/compute/value_kernels.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/kernel_result.h"
#include "velocane/backends/zuna/table/scalar_conversion.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"
#include "vevo_runtime/lib/runtime/support/tuple_error_info.h"
#include "zuna/src/zuna/common/pandas_dtype.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/column/nan_to_null.h"

namespace zunabe {
namespace {

using ColumnResult = arrow::Result<std::shared_ptr<Column>>;

std::shared_ptr<Column> WithValues(const std::shared_ptr<Column>& column,
                                   std::shared_ptr<arrow::ChunkedArray> values) {
  return WithValuesOf(*column, std::move(values));
}

// Accepts only a chunked result, the shape a column is rebuilt from; a scalar or a plain array
// ends in an error instead. NaN turns into null here, so results that pass this way need no
// further step for it.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ChunkedOf(arrow::Datum datum) {
  if (datum.kind() != arrow::Datum::CHUNKED_ARRAY) {
    return arrow::Status::Invalid("Unexpected result: ", datum.ToString());
  }
  return zuna::NaNToNull(datum.chunked_array());
}

// For types an Arrow function takes directly. The options may be null, as they are for calls from
// invert, negate and unary_op.
ColumnResult _ApplyFunc(const std::shared_ptr<Column>& column, const std::string& func,
                        const arrow::compute::FunctionOptions* options) {
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto out, zuna::CallFunction(func, {arrow::Datum(values)}, options));
  ARROW_ASSIGN_OR_RAISE(auto chunked, ChunkedOf(std::move(out)));
  return WithValues(column, std::move(chunked));
}

// Durations computed on their int64 counts, the type (unit included) restored.
ColumnResult _TreatAsIntAndApplyFunc(const std::shared_ptr<Column>& column,
                                     const std::string& func,
                                     const arrow::compute::FunctionOptions* options) {
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  // Kept before the cast because int64 carries no unit: -1500 in duration[ms] becomes the count
  // -1500, abs makes it 1500, and the cast back to this type makes it 1500 ms again.
  const auto type = values->type();
  ARROW_ASSIGN_OR_RAISE(auto counts, zuna::CastTo(arrow::Datum(values), arrow::int64(), false, true));
  ARROW_ASSIGN_OR_RAISE(auto out, zuna::CallFunction(func, {counts}, options));
  ARROW_ASSIGN_OR_RAISE(auto back, zuna::CastTo(std::move(out), type, false, true));
  ARROW_ASSIGN_OR_RAISE(auto chunked, ChunkedOf(std::move(back)));
  return WithValues(column, std::move(chunked));
}

// numpy takes the number of decimals as a C int and refuses any other, as pandas does.
arrow::Status CheckDecimals(int64_t ndigits) {
  // Holding ndigits to 32 bits also keeps its negation in RoundAsNumpy from overflowing, which the
  // lowest int64 would do.
  if (ndigits > std::numeric_limits<int32_t>::max()) {
    return arrow::Status::Invalid("OverflowError: round: signed integer is greater than maximum");
  }
  if (ndigits < std::numeric_limits<int32_t>::min()) {
    return arrow::Status::Invalid("OverflowError: round: signed integer is less than minimum");
  }
  return arrow::Status::OK();
}

// 10**n as numpy computes it for round (a double, inf past its range).
double PowerOfTen(int64_t n) {
  static constexpr double kSmall[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  // n indexes the table, so it must not be negative; RoundAsNumpy passes the absolute number of
  // digits. From 9 on the power is multiplied up, and the loop ends once it reaches inf, near n =
  // 309, so even a count of two billion takes only some three hundred steps.
  if (n < 9) return kSmall[n];
  double out = 1e9;
  for (int64_t i = 9; i < n && std::isfinite(out); ++i) out *= 10.;
  return out;
}

// A double as the C cast of x86-64 gives it to an integer type out of its range, as numpy's cast
// of round's float result does: the 64-bit types through one conversion (the sign bit where it
// does not fit), the narrower through a 32- or 64-bit one whose low bits are kept.
template <typename T>
T CastAsNumpy(double x) {
  // C++ leaves the cast of a double outside the target's range undefined, so the range is tested
  // first. The upper bound is excluded because 2^63 itself does not fit, and NaN fails the
  // comparison and gives the minimum as well.
  auto to_i64 = [](double v) {
    return v >= -0x1p63 && v < 0x1p63 ? static_cast<int64_t>(v) : std::numeric_limits<int64_t>::min();
  };
  auto to_i32 = [](double v) {
    return v >= -0x1p31 && v < 0x1p31 ? static_cast<int32_t>(v) : std::numeric_limits<int32_t>::min();
  };
  if constexpr (std::is_same_v<T, uint64_t>) {
    // Below 2^63 the signed conversion serves, and a negative value wraps. Above, 2^63 is taken
    // off first and its bit put back after: 2^63 + 2048 converts as 2048 and regains the top bit,
    // while 2^64 leaves 2^63, which does not fit, so the two top bits cancel to 0.
    if (x < 0x1p63) return static_cast<uint64_t>(to_i64(x));
    return static_cast<uint64_t>(to_i64(x - 0x1p63)) ^ (uint64_t{1} << 63);
  } else if constexpr (sizeof(T) == 8 || std::is_same_v<T, uint32_t>) {
    // A uint32 goes through 64 bits and keeps the low 32: 4294967295 rounded to tens is 4294967300
    // in double, which comes out as 4.
    return static_cast<T>(to_i64(x));
  } else {
    // The int32 value is cut to the width of T: an int8 of 127 rounded to tens gives 130, stored
    // as -126. For int32 itself, 2147483647 rounds to 2147483650, which does not fit and becomes
    // the minimum.
    return static_cast<T>(to_i32(x));
  }
}

// numpy's round: floats scaled by 10**|ndigits| in their own type, rounded half to even and
// scaled back (an overflow of the scaling gives inf, as there); integers left of the point in
// doubles, cast back as numpy casts.
template <typename ArrowType>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RoundAsNumpy(const arrow::ChunkedArray& values,
                                                                 int64_t ndigits) {
  using T = typename ArrowType::c_type;
  using Work = std::conditional_t<std::is_floating_point_v<T>, T, double>;
  // The power is positive for both signs of ndigits, and a negative count divides by it below,
  // since 0.1 or 0.01 has no exact binary form. For float columns it is a float, so that scaling
  // happens in the column's own precision.
  const auto scale = static_cast<Work>(PowerOfTen(ndigits < 0 ? -ndigits : ndigits));
  arrow::ArrayVector chunks;
  for (const auto& chunk : values.chunks()) {
    const auto& in = static_cast<const arrow::NumericArray<ArrowType>&>(*chunk);
    // (values at the chunk's offset, beside its validity bits)
    ARROW_ASSIGN_OR_RAISE(auto buffer, arrow::AllocateBuffer((in.offset() + in.length()) *
                                                             static_cast<int64_t>(sizeof(T))));
    // The result shares the input's validity bitmap, and an Arrow array has one offset for both
    // buffers. Values therefore start at the input's offset, and the slots before it stay
    // unwritten; starting at 0 would pair values with the wrong validity bits.
    T* out = reinterpret_cast<T*>(buffer->mutable_data()) + in.offset();
    const T* raw = in.raw_values();
    // Null slots are computed too, which does no harm because the shared bitmap keeps them null.
    for (int64_t i = 0; i < in.length(); ++i) {
      const auto x = static_cast<Work>(raw[i]);
      // nearbyint follows the current rounding mode, by default nearest with ties to even. So
      // 0.125 at 2 digits goes by 12.5 to 12 and 0.12, and 1250 at -2 digits goes by 12.5 to 12
      // and 1200.
      const Work y = ndigits == 0 ? std::nearbyint(x)
                     : ndigits > 0 ? static_cast<Work>(std::nearbyint(static_cast<Work>(x * scale)) / scale)
                                   : static_cast<Work>(std::nearbyint(static_cast<Work>(x / scale)) * scale);
      if constexpr (std::is_floating_point_v<T>) {
        out[i] = y;
      } else {
        out[i] = CastAsNumpy<T>(y);
      }
    }
    chunks.push_back(std::make_shared<arrow::NumericArray<ArrowType>>(
        in.length(), std::shared_ptr<arrow::Buffer>(std::move(buffer)), in.null_bitmap(), in.null_count(),
        in.offset()));
  }
  // The type is passed explicitly because a chunked array without chunks has nothing to take it
  // from.
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), values.type());
}

// Floats rounded; integers (and the null type) only to the left of the point; the rest, and
// a column of objects whatever it holds, as is; numbers of pd.ArrowDtype by pyarrow.
ColumnResult RoundColumn(const std::shared_ptr<Column>& column,
                         const arrow::compute::RoundOptions& options) {
  // Checked before any early return, so a count out of range is refused even for a column that
  // rounding would leave alone.
  ARROW_RETURN_NOT_OK(CheckDecimals(options.ndigits));
  if (column->IsObjectDtype()) return column;
  const auto type = column->Type();
  const bool floating = arrow::is_floating(type->id());
  const bool integral = zuna::check_is_numeric(type, false, false) && !floating;
  // This has to stand before the test that returns integers unchanged, so that pd.ArrowDtype
  // integers reach pyarrow's round for any ndigits, zero and positive included.
  if (HoldsArrowDtype(*column) && (floating || arrow::is_integer(type->id()))) {
    // pandas rounds pd.ArrowDtype numbers by pyarrow's round
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto rounded, ArrowDtypeRound(values, options.ndigits));
    return ArrowDtypeColumn(column->name, std::move(rounded));
  }
  // Integers have no digits right of the point, so at ndigits of 0 or more the same column is
  // returned without reading its values. With -2 they go on, and 1234 becomes 1200.
  if (!floating && !(integral && options.ndigits < 0)) return column;
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  std::shared_ptr<arrow::ChunkedArray> out;
  // The type id selects the instantiation whose array class matches the chunks, which RoundAsNumpy
  // relies on when it casts them without a check.
  switch (type->id()) {
#define ROUND_CASE(ID, TYPE) \
    case arrow::Type::ID: {                                                                             \
      ARROW_ASSIGN_OR_RAISE(out, RoundAsNumpy<arrow::TYPE>(*values, options.ndigits));                  \
      break;                                                                                            \
    }
    ROUND_CASE(INT8, Int8Type) ROUND_CASE(INT16, Int16Type) ROUND_CASE(INT32, Int32Type)
    ROUND_CASE(INT64, Int64Type) ROUND_CASE(UINT8, UInt8Type) ROUND_CASE(UINT16, UInt16Type)
    ROUND_CASE(UINT32, UInt32Type) ROUND_CASE(UINT64, UInt64Type) ROUND_CASE(FLOAT, FloatType)
    ROUND_CASE(DOUBLE, DoubleType)
#undef ROUND_CASE
    default: {
      // (half floats and the null type)
      ARROW_ASSIGN_OR_RAISE(auto rounded, zuna::CallFunction("round", {arrow::Datum(values)}, &options));
      ARROW_ASSIGN_OR_RAISE(out, ChunkedOf(std::move(rounded)));
    }
  }
  // Scaling can itself create NaN: at 400 digits the power is inf, so 1.5 becomes inf / inf, and
  // that has to be stored as null.
  ARROW_ASSIGN_OR_RAISE(auto chunked, zuna::NaNToNull(out));
  return WithValues(column, std::move(chunked));
}

arrow::compute::RoundOptions RoundingTo(int64_t ndigits) {
  // Ties to even send 0.5 to 0, and 1.5 and 2.5 both to 2. The mode matters only where RoundColumn
  // hands the options to Arrow's function; RoundAsNumpy and ArrowDtypeRound receive just the
  // digits.
  return arrow::compute::RoundOptions(ndigits, arrow::compute::RoundMode::HALF_TO_EVEN);
}

// pandas' refusal of a unary operator, naming the array of times as pandas does.
arrow::Status BadOperand(const std::string& what, const arrow::DataType& type) {
  // The special texts depend on the exact word "abs"; callers pass "unary ~" and "unary -" for the
  // other operators, whose refusal of times takes the general text below.
  if (what == "abs" && type.id() == arrow::Type::TIMESTAMP) {
    // NumPy refuses naive times; a zoned column is a column of Timestamp objects.
    if (static_cast<const arrow::TimestampType&>(type).timezone().empty()) {
      return arrow::Status::Invalid("TypeError: ufunc 'absolute' did not contain a loop with signature matching "
                                    "types <class 'numpy.dtypes.DateTime64DType'> -> None");
    }
    return arrow::Status::Invalid("TypeError: bad operand type for abs(): 'Timestamp'");
  }
  const bool time = type.id() == arrow::Type::TIMESTAMP || type.id() == arrow::Type::DURATION;
  return arrow::Status::Invalid("TypeError: bad operand type for ", what, ": '",
                                time ? zuna::PandasArrayName(type)
                                     : type.id() == arrow::Type::DICTIONARY ? "Categorical" : type.name(), "'");
}

// A categorical does no arithmetic.
bool RefusesCategorical(const arrow::DataType& type, const std::string& name) {
  // round is absent from the names because UnaryColumn hands it to RoundColumn before asking here.
  return type.id() == arrow::Type::DICTIONARY && (name == "abs" || name == "invert" || name == "negate");
}

// pandas' string dtype in Arrow's storage refuses abs, ~ and - by its dtype, with or without
// values (abs as Arrow's missing kernel: NotImplementedError). None for other columns and names.
std::optional<arrow::Status> RefuseArrowTexts(const Column& column, const std::string& name) {
  if (!HoldsArrowStringDtype(column)) return std::nullopt;
  if (name == "negate") return arrow::Status::Invalid("TypeError: unary '-' not supported for dtype 'string'");
  if (name == "invert") return arrow::Status::Invalid("TypeError: __invert__ is not supported for string dtypes");
  if (name == "abs") return arrow::Status::NotImplemented("abs is not supported for dtype string[pyarrow]");
  return std::nullopt;
}

ColumnResult UnaryColumn(const std::shared_ptr<Column>& column, const std::string& name,
                         const arrow::compute::FunctionOptions* options) {
  // The order of the tests below matters, because several dtypes share an Arrow type: a string
  // column may be pandas' Arrow string dtype, a pd.ArrowDtype, plain objects or the nullable
  // string dtype, and each has its own answer. The special dtypes are settled first, and only then
  // does the Arrow type decide.
  if (auto refused = RefuseArrowTexts(*column, name)) return *refused;
  if (HoldsArrowDtype(*column)) {
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    // An empty answer means that ArrowDtypeUnary leaves this operator to the rules below; an
    // answer that is present may still hold an error, which is returned.
    if (auto answer = ArrowDtypeUnary(name, values, ArrowDtypeName(*values->type()))) {
      ARROW_ASSIGN_OR_RAISE(auto out, *std::move(answer));
      return ArrowDtypeColumn(column->name, std::move(out));
    }
  }
  const auto type = column->Type();
  const auto id = type->id();
  // Durations are left out of this set since abs and negate accept them; only invert refuses them,
  // with a test of its own.
  const bool refused_kind = zuna::check_is_list_like(type) || zuna::check_is_string_like(type) ||
                            id == arrow::Type::TIMESTAMP;
  const bool boolean = id == arrow::Type::BOOL;
  const bool duration = id == arrow::Type::DURATION;
  // Taken before the refusals, because round leaves unsuitable types unchanged instead of raising.
  // Without options, as when unary_op is called with "round", it rounds to 0 decimals.
  if (name == "round") {
    const auto* round = static_cast<const arrow::compute::RoundOptions*>(options);
    return RoundColumn(column, round != nullptr ? *round : RoundingTo(0));
  }
  if (column->IsObjectDtype() && (name == "abs" || name == "invert" || name == "negate")) {
    // pandas applies Python's operator to the objects (numbers, booleans, times): abs(True) is 1.
    return internal::PandasSeriesCall(column, name == "abs" ? "abs" : name == "invert" ? "__invert__" : "__neg__");
  }
  if (RefusesCategorical(*type, name)) {
    if (name == "abs") {
      return arrow::Status::Invalid("TypeError: Object with dtype category cannot perform the numpy op absolute");
    }
    return BadOperand(name == "invert" ? "unary ~" : "unary -", *type);
  }
  const bool objects = id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING || id == arrow::Type::NA;
  if (objects && (name == "abs" || name == "invert" || name == "negate")) {
    // pandas applies Python's operator to the objects: the first, a text or None, refuses it.
    // The string dtype's pd.NA passes every operator, so its first text refuses it, and a
    // column of NA alone stays as it is.
    const bool string_dtype = column->IsNullableDtype();
    // Must precede the look at the first value, since with nothing but NA there is no text to
    // refuse the operator.
    if (string_dtype && column->NullCount() == column->Length()) return column;
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto first, values->GetScalar(0));
    // For the string dtype a leading null is passed over: NA followed by "a" reports 'str'. In a
    // plain object column a leading null is None and is itself the operand that fails.
    const std::string operand = first->is_valid || string_dtype ? "'str'" : "'NoneType'";
    return arrow::Status::Invalid("TypeError: bad operand type for ",
                                  name == "abs" ? "abs()" : name == "invert" ? "unary ~" : "unary -", ": ", operand);
  }
  if (name == "abs") {
    if (id == arrow::Type::TIMESTAMP && !static_cast<const arrow::TimestampType&>(*type).timezone().empty()) {
      // pandas takes abs of a zoned column's objects, the first of which refuses it.
      ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
      // The first value decides the text: a null reports 'NaTType' here, and any other falls
      // through to BadOperand, which reports 'Timestamp'.
      ARROW_ASSIGN_OR_RAISE(auto first, values->GetScalar(0));
      if (!first->is_valid) return arrow::Status::Invalid("TypeError: bad operand type for abs(): 'NaTType'");
    }
    if (refused_kind) return BadOperand("abs", *type);
    if (boolean) return column;
    // By now the categorical, text, list and time types are gone, and a boolean column has been
    // returned as its own absolute value.
    return duration ? _TreatAsIntAndApplyFunc(column, "abs", options)
                    : _ApplyFunc(column, "abs", options);
  }
  if (name == "invert") {
    if (refused_kind || duration) return BadOperand("unary ~", *type);
    if (arrow::is_floating(id)) {
      return arrow::Status::Invalid("TypeError: ufunc 'invert' not supported for the input types, and the inputs "
                                    "could not be safely coerced to any supported types according to the casting "
                                    "rule ''safe''");
    }
    // Arrow keeps two functions apart where pandas has one operator: the logical one turns true
    // into false, the bitwise one turns 5 into -6.
    return _ApplyFunc(column, boolean ? "invert" : "bit_wise_not", options);
  }
  if (name == "negate") {
    if (refused_kind) return BadOperand("unary -", *type);
    if (boolean) return _ApplyFunc(column, "invert", options);
    return duration ? _TreatAsIntAndApplyFunc(column, "negate", options)
                    : _ApplyFunc(column, "negate", options);
  }
  if (!zuna::check_is_numeric(type, true, true)) return BadOperand(name, *type);
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  arrow::Datum input(values);
  if (boolean) {
    ARROW_ASSIGN_OR_RAISE(input, zuna::CastTo(input, arrow::int8(), true, true));
  }
  ARROW_ASSIGN_OR_RAISE(auto out, zuna::CallFunction(name, {input}, options));
  ARROW_ASSIGN_OR_RAISE(auto chunked, ChunkedOf(std::move(out)));
  return WithValues(column, std::move(chunked));
}

arrow::Result<std::shared_ptr<ZunaTable>> CallUnaryFunc(
    const std::shared_ptr<ZunaTable>& table, const std::string& name,
    const arrow::compute::FunctionOptions* options) {
  if (table == nullptr) return arrow::Status::Invalid("no table given");
  if (table->IsEmpty()) {
    // Without rows only pandas' refusals by the dtype remain: a negation or abs of a
    // categorical, a negation of times and abs of naive times; abs of zoned times is pandas'
    // object column of the Timestamps' answers.
    ZunaTable::Columns columns = table->data_columns;
    for (auto& column : columns) {
      const auto type = column->Type();
      // (pandas answers ~ of no rows with the rows themselves)
      if (auto refused = RefuseArrowTexts(*column, name); refused && name != "invert") return *refused;
      if (HoldsArrowDtype(*column) && name != "invert") {
        // (Arrow's functions refuse by the type: pd.ArrowDtype answers in its own)
        ARROW_ASSIGN_OR_RAISE(column, UnaryColumn(column, name, options));
        continue;
      }
      if (type->id() == arrow::Type::DICTIONARY && (name == "negate" || name == "abs")) {
        return UnaryColumn(column, name, options).status();
      }
      if (type->id() != arrow::Type::TIMESTAMP) continue;
      const bool naive = static_cast<const arrow::TimestampType&>(*type).timezone().empty();
      if (name == "negate") return BadOperand("unary -", *type);
      if (name == "abs" && naive) return BadOperand("abs", *type);
      if (name == "abs") {
        // Strings stand in for pandas' object dtype here, so the result's type differs from the
        // input's although neither has a row.
        ARROW_ASSIGN_OR_RAISE(auto none, arrow::ChunkedArray::MakeEmpty(arrow::utf8()));
        column = WithValues(column, std::move(none));
      }
    }
    return ZunaTable::Make(std::move(columns), table->index_columns, table->column_index_names,
                           table->is_multi_level_row_index, table->num_rows);
  }
  ZunaTable::Columns columns(table->data_columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    // One refused column fails the whole table; no table with only some columns changed is ever
    // returned.
    ARROW_ASSIGN_OR_RAISE(columns[i], UnaryColumn(table->data_columns[i], name, options));
  }
  return ZunaTable::Make(std::move(columns), table->index_columns, table->column_index_names,
                         table->is_multi_level_row_index, table->num_rows);
}

arrow::Result<std::string> toArrowComputeMethodName(const std::string& method) {
  // The names map to themselves, so the table serves as the list of what unary_op lets through;
  // UnaryColumn chooses the actual Arrow function later by type, as with bit_wise_not for the
  // invert of integers.
  static const std::map<std::string, std::string> supported_methods = {
      {"abs", "abs"}, {"invert", "invert"}, {"negate", "negate"}, {"round", "round"}};
  const auto found = supported_methods.find(method);
  if (found == supported_methods.end()) {
    return arrow::Status::Invalid("AttributeError: '", method, "' is not a supported unary method");
  }
  return found->second;
}

arrow::Result<std::shared_ptr<ZunaTable>> ApplyColumnWise(
    const std::shared_ptr<ZunaTable>& table, const std::string& method,
    const std::vector<std::shared_ptr<velocane::ColumnName>>& labels,
    const std::vector<std::shared_ptr<velocane::Scalar>>& arguments) {
  if (table == nullptr) return arrow::Status::Invalid("no table given");
  // Arguments belong to labels by position. Extra ones are ignored, while too few would make the
  // loop read past the end.
  if (arguments.size() < labels.size()) {
    return arrow::Status::Invalid("ValueError: column_wise_apply: ", arguments.size(),
                                  " arguments for ", labels.size(), " labels");
  }
  const bool fillna = method == "fillna";
  const ColumnVector& source = table->data_columns;
  // Results go to this copy while inputs are read from the source, so a column named twice takes
  // the last argument alone: 1.46 with decimals 1 and then 0 gives 1, where rounding the rounded
  // 1.5 would give 2.
  ColumnVector output = source;
  for (size_t i = 0; i < labels.size(); ++i) {
    if (arguments[i] == nullptr) return arrow::Status::Invalid("no scalar given");
    ARROW_ASSIGN_OR_RAISE(auto argument, ToArrow(arguments[i]));
    // Only int64 passes, which the cast to Int64Scalar below depends on. A fill may have any type
    // that ToArrow converts.
    if (!fillna && argument->type->id() != arrow::Type::INT64) {
      return arrow::Status::Invalid("TypeError: round: decimals must be an integer");
    }
    // A label can match several columns, as pandas allows duplicate names, and each of them gets
    // the same argument; with no match the loop changes nothing.
    for (int p : FindColumnIndicesByName(source, labels[i])) {
      if (fillna) {
        // A fill per column follows the rules of one fill for every column.
        ARROW_ASSIGN_OR_RAISE(output[p], FillColumnWithScalar(source[p], arguments[i]));
      } else {
        const auto& decimals = static_cast<const arrow::Int64Scalar&>(*argument);
        // An int64 scalar can still be null, and its value must not be read as a number of digits.
        if (!decimals.is_valid) {
          return arrow::Status::Invalid("TypeError: round: decimals must be an integer");
        }
        ARROW_ASSIGN_OR_RAISE(output[p], RoundColumn(source[p], RoundingTo(decimals.value)));
      }
    }
  }
  return ZunaTable::Make(std::move(output), table->index_columns, table->column_index_names,
                         table->is_multi_level_row_index, table->num_rows);
}

}  // namespace

TableResult invert(const TableHandle& table) {
  ZUNA_LOG(4) << "invert" << "\n";
  return TableOrError(CallUnaryFunc(table.table, "invert", nullptr), {table});
}

TableResult negate(const TableHandle& table) {
  ZUNA_LOG(4) << "negate" << "\n";
  return TableOrError(CallUnaryFunc(table.table, "negate", nullptr), {table});
}

TableResult unary_op(const TableHandle& table, const std::string& method) {
  ZUNA_LOG(4) << "unary_op" << " with func: " << method << "\n";
  auto func = toArrowComputeMethodName(method);
  // An unknown name ends here, before the table is looked at.
  if (!func.ok()) return TranslateError(func.status());
  return TableOrError(CallUnaryFunc(table.table, *func, nullptr), {table});
}

TableResult round(const TableHandle& table, int64_t ndigits) {
  ZUNA_LOG(4) << "round" << " with ndigits: " << ndigits << "\n";
  // Passed by address, which is sound because the options outlive the call that reads them.
  const arrow::compute::RoundOptions options = RoundingTo(ndigits);
  return TableOrError(CallUnaryFunc(table.table, "round", &options), {table});
}

TableResult column_wise_apply(const TableHandle& table, const std::string& method,
                              const std::vector<std::shared_ptr<velocane::ColumnName>>& labels,
                              const std::vector<std::shared_ptr<velocane::Scalar>>& arguments) {
  ZUNA_LOG(4) << "column_wise_apply" << "\n";
  // The names are checked here because ApplyColumnWise treats whatever is not "fillna" as round.
  if (method != "fillna" && method != "round") {
    return llvm::make_error<vevo::TupleErrorInfo>("Unknown method to be applied column-wise: " +
                                                  method);
  }
  return TableOrError(ApplyColumnWise(table.table, method, labels, arguments), {table});
}

void RegisterZunaUnaryOpsKernels(vevo::KernelRegistry& registry) {
  registry.AddKernel("velocane.column_wise_apply", VEVO_KERNEL(column_wise_apply));
  registry.AddKernel("velocane.invert", VEVO_KERNEL(invert));
  registry.AddKernel("velocane.negate", VEVO_KERNEL(negate));
  registry.AddKernel("velocane.round", VEVO_KERNEL(zunabe::round));
  registry.AddKernel("velocane.unary_op", VEVO_KERNEL(unary_op));
}

}  // namespace zunabe
