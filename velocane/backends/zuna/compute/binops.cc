#include "velocane/backends/zuna/compute/binops.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/compute/arithmetic_refusals.h"
#include "velocane/backends/zuna/compute/arrow_dtype_operators.h"
#include "velocane/backends/zuna/compute/arrow_strings.h"
#include "velocane/backends/zuna/compute/arithmetic_rules.h"
#include "velocane/backends/zuna/compute/categorical_compare.h"
#include "velocane/backends/zuna/compute/kinds_apart.h"
#include "velocane/backends/zuna/compute/logic_refusals.h"
#include "velocane/backends/zuna/compute/duration_division.h"
#include "velocane/backends/zuna/compute/masked_binops.h"
#include "velocane/backends/zuna/compute/python_bool_arithmetic.h"
#include "velocane/backends/zuna/compute/timestamp_compare.h"
#include "velocane/backends/zuna/join/align.h"
#include "velocane/backends/zuna/table/cast.h"
#include "velocane/backends/zuna/table/column_name_utils.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/dtype_name.h"
#include "velocane/backends/zuna/relational/table_ops.h"
#include "velocane/backends/zuna/table/kernel_result.h"
#include "velocane/backends/zuna/pandas/numpy_power.h"
#include "velocane/backends/zuna/pandas/pandas_astype.h"
#include "velocane/backends/zuna/pandas/pandas_series_calls.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "velocane/backends/zuna/pandas/python_operators.h"
#include "velocane/backends/zuna/table/integer_fit.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/table/scalar_conversion.h"
#include "velocane/lib/scalar.h"
#include "velocane/lib/pandas_version.h"
#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"
#include "zuna/src/zuna/common/pandas_dtype.h"
#include "zuna/src/zuna/elementwise/binop.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/aggregate/corrcoef.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/column/nan_to_null.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/compute/type_reduction.h"

namespace zunabe {
namespace {

// Whether operator `name` on objects gives objects, as arithmetic does; comparisons and the
// logical operators give booleans.
bool GivesObjects(const std::string& name) {
  return !is_comparison_op(name) && name != "and" && name != "or" && name != "xor";
}

using velocane::ColumnName;
using ScalarPtr = std::shared_ptr<velocane::Scalar>;
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> AsChunkedArray(arrow::Datum datum) {
  switch (datum.kind()) {
    case arrow::Datum::CHUNKED_ARRAY:
      return datum.chunked_array();
    case arrow::Datum::ARRAY:
      return std::make_shared<arrow::ChunkedArray>(datum.make_array());
    default:
      return arrow::Status::Invalid("Unexpected result: ", datum.ToString());
  }
}

// NaN is missing data: float results store it as null, chunk by chunk on the CPU pool.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> StoreNaNAsNull(
    std::shared_ptr<arrow::ChunkedArray> column) {
  const arrow::Type::type id = column->type()->id();
  if (id != arrow::Type::FLOAT && id != arrow::Type::DOUBLE) return column;
  if (column->num_chunks() < 2) return zuna::NaNToNull(column);
  arrow::ArrayVector chunks(column->num_chunks());
  ARROW_RETURN_NOT_OK(zuna::internal::ParallelFor(column->num_chunks(), [&](int i) -> arrow::Status {
    ARROW_ASSIGN_OR_RAISE(auto one, zuna::NaNToNull(std::make_shared<arrow::ChunkedArray>(
                                        column->chunk(i))));
    chunks[i] = one->chunk(0);
    return arrow::Status::OK();
  }));
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), column->type());
}

bool IsStringLike(const arrow::Datum& d) { return zuna::check_is_string_like(d.type()); }

bool IsAllNull(const arrow::Datum& d) {
  if (d.type()->id() == arrow::Type::NA) return true;
  if (d.is_scalar()) return !d.scalar()->is_valid;
  return d.null_count() == d.length();
}

// ---- Scalar operands ---------------------------------------------------------------------

// A float scalar without a value is NaN, not null; None itself is refused.
arrow::Result<arrow::Datum> ScalarToDatum(const ScalarPtr& scalar) {
  if (scalar == nullptr) return arrow::Status::Invalid("no scalar given");
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  switch (scalar->type()) {
    case velocane::Scalar::Type::F64: {
      const auto& s = static_cast<const velocane::F64Scalar&>(*scalar);
      return arrow::Datum(std::make_shared<arrow::DoubleScalar>(s.is_valid ? s.value : kNaN));
    }
    case velocane::Scalar::Type::F32: {
      const auto& s = static_cast<const velocane::F32Scalar&>(*scalar);
      return arrow::Datum(std::make_shared<arrow::FloatScalar>(
          s.is_valid ? s.value : static_cast<float>(kNaN)));
    }
    case velocane::Scalar::Type::Null:
      return arrow::Status::Invalid("Can not convert velocane::Scalar::Null to arrow:Datum");
    default: {
      ARROW_ASSIGN_OR_RAISE(auto arrow_scalar, ToArrow(scalar));
      return arrow::Datum(std::move(arrow_scalar));
    }
  }
}

// A comparison takes None as a missing value of the null type; other operators refuse it.
arrow::Result<arrow::Datum> NullOrScalarDatum(const std::string& name, const ScalarPtr& scalar) {
  if (scalar != nullptr && scalar->type() == velocane::Scalar::Type::Null && is_comparison_op(name)) {
    return arrow::Datum(std::make_shared<arrow::NullScalar>());
  }
  return ScalarToDatum(scalar);
}

bool IsLogicalOp(const std::string& name);

// A Python number is weak, as numpy treats it (pandas makes a NumPy scalar a Python number
// first): an integer takes an integer column's type (an arithmetic or logical operator refuses
// one outside its range, a comparison keeps it as it is), a number takes a floating column's
// type, a float meets an integer or boolean column as float64 and an integer a boolean column
// as int64. An integer beyond int64 meets no column but uint64 (NumPy reads it as a C long).
arrow::Result<arrow::Datum> WeakScalarFor(const std::string& name, const arrow::DataType& column,
                                          arrow::Datum scalar) {
  const arrow::Scalar& s = *scalar.scalar();
  const auto sid = s.type->id();
  const bool number = arrow::is_integer(sid) || arrow::is_floating(sid);
  if (!number || s.type->Equals(column)) return scalar;
  if (arrow::is_floating(column.id()) && column.id() != arrow::Type::HALF_FLOAT) {
    return zuna::CastTo(std::move(scalar), column.GetSharedPtr(), false, false);
  }
  const bool boolean = column.id() == arrow::Type::BOOL;
  if (!arrow::is_integer(column.id()) && !boolean) return scalar;
  if (arrow::is_floating(sid)) {
    if (sid == arrow::Type::DOUBLE) return scalar;
    return zuna::CastTo(std::move(scalar), arrow::float64(), false, false);
  }
  const bool past_int64 = s.is_valid && !FitsInteger(s, *arrow::int64());
  const bool divides = name == "divide" || name == "rdivide";
  // (NumPy reads one for a uint32 column as a C unsigned long)
  if (past_int64 && column.id() != arrow::Type::UINT64 && column.id() != arrow::Type::UINT32 && !divides &&
      !(is_comparison_op(name) && !boolean)) {
    return arrow::Status::Invalid("OverflowError: Python int too large to convert to C long");
  }
  if (boolean) {
    if (IsLogicalOp(name) || is_comparison_op(name) || past_int64) return scalar;
    return zuna::CastTo(std::move(scalar), arrow::int64(), false, false);
  }
  if (!s.is_valid || FitsInteger(s, column)) {
    return zuna::CastTo(std::move(scalar), column.GetSharedPtr(), false, false);
  }
  // A comparison takes any integer, and a true division computes in float64 anyway.
  if (is_comparison_op(name) || divides) return scalar;
  return arrow::Status::Invalid("OverflowError: Python integer ", s.ToString(),
                                " out of bounds for ", column.ToString());
}

// The type every result column of input type `type` ends as, keyed by the full input type.
struct ResultTypes {
  std::vector<std::pair<std::shared_ptr<arrow::DataType>, std::shared_ptr<arrow::DataType>>> chosen;

  void Note(const std::shared_ptr<arrow::DataType>& input,
            const std::shared_ptr<arrow::DataType>& result) {
    for (auto& [in, out] : chosen) {
      if (!in->Equals(*input)) continue;
      if (result->id() > out->id()) out = result;
      return;
    }
    chosen.emplace_back(input, result);
  }
  std::shared_ptr<arrow::DataType> For(const std::shared_ptr<arrow::DataType>& input) const {
    for (const auto& [in, out] : chosen) {
      if (in->Equals(*input)) return out;
    }
    return nullptr;
  }
};

arrow::Status RefusedOperands(const std::string& name, const arrow::Datum& left, const arrow::Datum& right);
bool IsObjectColumn(const arrow::Datum& d);
bool IsDictionary(const arrow::Datum& d);
bool IsTextOperand(const arrow::Datum& d);
bool IsNumberOrBoolean(const arrow::DataType& type);
std::string PythonTypeName(const arrow::DataType& type);
std::string NumpyTypeName(const arrow::DataType& type);

// A comparison on a nullable dtype is missing where an operand is (pandas' NA), not false.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MissingWhereOperandsAre(std::shared_ptr<arrow::ChunkedArray> out,
                                                                            const arrow::Datum& left,
                                                                            const arrow::Datum& right) {
  ARROW_ASSIGN_OR_RAISE(arrow::Datum valid, zuna::CallFunction("is_valid", {left}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum right_valid, zuna::CallFunction("is_valid", {right}));
  ARROW_ASSIGN_OR_RAISE(valid, zuna::CallFunction("and", {valid, right_valid}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum kept, zuna::CallFunction("if_else", {valid, arrow::Datum(std::move(out)),
                                                                          arrow::MakeNullScalar(arrow::boolean())}));
  return AsChunkedArray(std::move(kept));
}

bool IsOrderingComparison(const std::string& name) {
  return name == "less" || name == "less_equal" || name == "greater" || name == "greater_equal";
}

// Python's symbol of an ordering comparison.
const char* ComparisonSymbol(const std::string& name) {
  return name == "less" ? "<" : name == "less_equal" ? "<=" : name == "greater" ? ">" : ">=";
}

// A nullable column of numbers or booleans compared with None, as pandas compares its values
// with None: equal nowhere, ordered never (Python's TypeError where a value is held, missing
// rows included); a missing row stays missing.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> NullableComparedWithNone(
    const std::string& name, const std::shared_ptr<arrow::ChunkedArray>& values) {
  if (name != "equal" && name != "not_equal") {
    if (values->length() > 0) {
      return arrow::Status::Invalid("TypeError: '", ComparisonSymbol(name), "' not supported between instances of '",
                                    PythonTypeName(*values->type()), "' and 'NoneType'");
    }
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum present, zuna::CallFunction("is_valid", {arrow::Datum(values)}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum out,
                        zuna::CallFunction("if_else", {present, arrow::Datum(name == "not_equal"),
                                                       arrow::MakeNullScalar(arrow::boolean())}));
  return AsChunkedArray(std::move(out));
}

bool IsLogicalOp(const std::string& name) { return name == "and" || name == "or" || name == "xor"; }

// `status` as pandas words it for an object column: its NumPy dtype named "object".
arrow::Status AsObjectsError(const arrow::Status& status) {
  std::string text = status.message();
  const std::string dtyped = "with a dtyped [";
  const size_t start = text.find(dtyped);
  const size_t end = start == std::string::npos ? start : text.find(']', start);
  if (end == std::string::npos) return status;
  text.replace(start + dtyped.size(), end - start - dtyped.size(), "object");
  return arrow::Status(status.code(), std::move(text));
}

// A logical operator's answer on objects as pandas gives it: Python's operator on each pair of
// values (integers meet bitwise), then each answer's truth, False where a value is missing.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ObjectsLogicalAnswer(std::shared_ptr<arrow::ChunkedArray> out) {
  arrow::Datum truth(out);
  if (arrow::is_integer(out->type()->id())) {
    ARROW_ASSIGN_OR_RAISE(truth, zuna::CallFunction("not_equal", {truth, arrow::Datum(int64_t{0})}));
  }
  if (truth.type()->id() != arrow::Type::BOOL) return out;
  ARROW_ASSIGN_OR_RAISE(truth, zuna::CallFunction("coalesce", {truth, arrow::Datum(false)}));
  return AsChunkedArray(std::move(truth));
}

// Python's symbol of the logical operator `name` (and, or, xor), as its errors write it.
const char* LogicSymbol(const std::string& name) { return name == "and" ? "&" : name == "or" ? "|" : "^"; }

// and, or, xor on pandas' string dtype: its array refuses them in Python's words.
arrow::Status StringArrayLogical(const std::string& name, const std::string& other) {
  const std::string symbol = LogicSymbol(name);
  return arrow::Status::Invalid("TypeError: unsupported operand type(s) for ", symbol, ": 'StringArray' and '", other,
                                "'");
}

// ---- The four operand shapes -------------------------------------------------------------

arrow::Result<std::shared_ptr<Column>> SeriesColumn(const TableHandle& handle) {
  ARROW_RETURN_NOT_OK(CheckTable(handle));
  if (handle.table->data_columns.empty()) {
    return arrow::Status::Invalid("ValueError: series operand has no data column");
  }
  return handle.table->data_columns.front();
}

std::string DunderStem(const std::string& name);

// Whether an object column (numbers, booleans, times or missing values only, held as objects)
// meets a number as pandas' objects do, by Python's operator on each value (integers past 64
// bits, ZeroDivisionError, pow's floats of negative exponents, Python's refusals of times):
// pandas' own arithmetic answers.
arrow::Result<bool> NumberObjectsMeetNumber(const Column& column, const ScalarPtr& scalar, const std::string& name) {
  if (!column.IsObjectDtype()) return false;
  if (is_comparison_op(name) || IsLogicalOp(name) || scalar == nullptr) return false;
  auto value = ScalarToDatum(scalar);
  if (!value.ok() || !value->is_scalar() || !value->scalar()->is_valid) return false;
  const auto kind = value->type()->id();
  return arrow::is_integer(kind) || arrow::is_floating(kind) || kind == arrow::Type::BOOL;
}

// Whether pandas holds `column` as texts: its string dtype, or objects of texts or of missing
// values only.
bool HoldsTexts(const Column& column) {
  const auto id = column.Type()->id();
  return id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING ||
         (id == arrow::Type::NA && !column.IsNullableDtype());
}

// Whether a comparison meets texts with numbers, booleans, times or durations: pandas compares
// the pairs of values where both are present by Python's operators, which refuse to order them,
// and its arrays defer to one another in an order of their own (the masked dtypes first); its
// own comparison answers and words the refusal.
bool ComparesTextsWithOtherKind(const std::string& name, const Column& left, const Column& right) {
  if (!is_comparison_op(name)) return false;
  const auto other_kind = [](const Column& column) {
    const auto id = column.Type()->id();
    return IsNumberOrBoolean(*column.Type()) || id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION;
  };
  return (HoldsTexts(left) && other_kind(right)) || (other_kind(left) && HoldsTexts(right));
}

// The stem of a comparison's Python method ("lt" for "less").
std::string ComparisonDunder(const std::string& name) {
  static const std::pair<const char*, const char*> kStems[] = {
      {"equal", "__eq__"}, {"not_equal", "__ne__"},     {"less", "__lt__"},
      {"less_equal", "__le__"}, {"greater", "__gt__"}, {"greater_equal", "__ge__"}};
  for (const auto& [function, dunder] : kStems) {
    if (name == function) return dunder;
  }
  return name;
}

// ---- The string dtype in Arrow's storage ----

// Python's class of a scalar operand as pandas prints it ("<class 'int'>").
std::string PythonClassOf(const velocane::Scalar* scalar) {
  using Type = velocane::Scalar::Type;
  const Type type = scalar == nullptr ? Type::Null : scalar->type();
  std::string name;
  switch (type) {
    case Type::Null: name = "NoneType"; break;
    case Type::String: name = "str"; break;
    case Type::Binary: name = "bytes"; break;
    case Type::F32: case Type::F64: name = "float"; break;
    case Type::Bool: name = "bool"; break;
    case Type::Timestamp:
      name = scalar->is_valid ? "pandas._libs.tslibs.timestamps.Timestamp" : "pandas._libs.tslibs.nattype.NaTType";
      break;
    case Type::Duration:
      name = scalar->is_valid ? "pandas._libs.tslibs.timedeltas.Timedelta" : "pandas._libs.tslibs.nattype.NaTType";
      break;
    default: name = "int"; break;
  }
  return "<class '" + name + "'>";
}

// pandas' string dtype in Arrow's storage does arithmetic and logic by Arrow's functions: texts
// join texts and repeat by integers, and every other operand or operator is refused in pandas'
// words, by dtype whatever the values: the operator's method (reflected where the texts are the
// right operand of `name`) and the other operand, `other` ("dtype 'Int64'", "object of type
// <class 'int'>"); times on the left refuse first (a DatetimeArray all but + and -, a
// TimedeltaArray **). None where pandas answers.
std::optional<arrow::Status> ArrowTextsRefusal(const std::string& name, bool texts_left,
                                               const arrow::DataType& other_type, const std::string& other) {
  const bool reflected_name = name.front() == 'r';
  std::string base = DunderStem(name).substr(reflected_name ? 1 : 0);
  if (base == "add" && arrow::is_string(other_type.id())) return std::nullopt;
  const bool arithmetic = !IsLogicalOp(name);
  const bool reflected = reflected_name != !texts_left;
  if (arithmetic && !texts_left && other_type.id() == arrow::Type::TIMESTAMP && base != "add" && base != "sub") {
    return arrow::Status::Invalid("TypeError: cannot perform __", base, "__ with this index type: DatetimeArray");
  }
  if (!texts_left && other_type.id() == arrow::Type::DURATION && base == "pow") {
    return arrow::Status::Invalid("TypeError: cannot perform __pow__ with this index type: TimedeltaArray");
  }
  // (a duration on the left takes a remainder as x - (x // texts) * texts)
  if (base == "mod" && reflected && other_type.id() == arrow::Type::DURATION) base = "floordiv";
  if (base == "mul") {
    if (arrow::is_integer(other_type.id())) return std::nullopt;
    return arrow::Status::Invalid("TypeError: Can only string multiply by an integer.");
  }
  if (!arithmetic && base != "xor") base += "_";
  return arrow::Status::Invalid("TypeError: operation '", reflected ? "r" : "", base,
                                "' not supported for dtype 'string' with ", other);
}

// ArrowTextsRefusal of `texts` beside a column: the dtype pandas names (a masked array on the
// left hands NumPy's values of it over).
std::optional<arrow::Status> ArrowTextsRefusal(const std::string& name, bool texts_left, const Column& other,
                                               const arrow::DataType& other_type) {
  const bool masked_numbers = other.IsNullableDtype() && IsNumberOrBoolean(other_type);
  const std::string dtype = HoldsArrowDtype(other)                 ? ArrowDtypeName(other_type)
                            : !texts_left && masked_numbers ? toPandasDtypeName(other_type)
                                                            : PandasDtypeNameOf(other);
  return ArrowTextsRefusal(name, texts_left, other_type, "dtype '" + dtype + "'");
}

// ---- Columns held as pd.ArrowDtype ----

// A scalar beside an ArrowExtensionArray, as pandas boxes it: a missing value (None, NaT, NaN)
// is Arrow's null.
ArrowOperand ArrowScalarOperand(const ScalarPtr& scalar, const std::string& name) {
  const std::string python_class = PythonClassOf(scalar.get());
  const size_t dot = python_class.rfind('.'), quote = python_class.find('\'');
  const size_t from = dot == std::string::npos ? quote + 1 : dot + 1;
  const std::string class_name = python_class.substr(from, python_class.rfind('\'') - from);
  arrow::Datum values(std::make_shared<arrow::NullScalar>());
  if (scalar != nullptr && scalar->is_valid && scalar->type() != velocane::Scalar::Type::Null) {
    auto datum = ScalarToDatum(scalar);
    if (datum.ok() && datum->type()->id() == arrow::Type::FLOAT) {
      // (pandas meets a NumPy float32 as a Python float)
      datum = arrow::Datum(std::make_shared<arrow::DoubleScalar>(static_cast<const arrow::FloatScalar&>(*datum->scalar()).value));
    }
    const bool nan = datum.ok() && datum->type()->id() == arrow::Type::DOUBLE &&
                     std::isnan(static_cast<const arrow::DoubleScalar&>(*datum->scalar()).value);
    if (datum.ok() && !nan) values = *std::move(datum);
  }
  // (a NumPy float32 names its dtype beside and, or, xor, where no Python float stands for it)
  const bool float32 = scalar != nullptr && scalar->type() == velocane::Scalar::Type::F32 && IsLogicalOp(name);
  return ArrowOperand{std::move(values), float32 ? "dtype 'float32'" : "object of type " + python_class, class_name};
}

std::string ArrayClassName(const Column& column);
std::shared_ptr<Column> InArrowStorage(std::shared_ptr<Column> answer);

// An operator of two columns that pandas' ArrowExtensionArray answers: one held as pd.ArrowDtype
// on the left, or on the right of an array that hands the operator to it (NumPy's numbers and
// booleans, objects of one kind pyarrow boxes, texts held by Python; pandas' masked numbers their NumPy values for arithmetic and
// logic; NumPy's times and durations for arithmetic beside no integers). `other_objects`: the
// other operand is held as objects (booleans whose alignment added missing rows). None for other
// pairs.
std::optional<arrow::Result<std::shared_ptr<Column>>> ArrowDtypeColumns(const std::shared_ptr<Column>& left,
                                                                      const std::shared_ptr<Column>& right,
                                                                      const std::string& name,
                                                                      std::shared_ptr<ColumnName> result_name,
                                                                      bool other_objects) {
  if (!IsArrowDtypeOperator(name)) return std::nullopt;
  if (name.front() == 'r') {
    // A reflected operator of two columns is the right one's forward operator, as pandas runs it.
    return ArrowDtypeColumns(right, left, name.substr(1), std::move(result_name), other_objects);
  }
  const auto boxed = [](const Column& column) {
    const auto id = column.Type()->id();
    if (id == arrow::Type::DICTIONARY || id == arrow::Type::SPARSE_UNION || id == arrow::Type::DENSE_UNION) {
      return false;
    }
    return !column.IsObjectDtype() || arrow::is_string(id) || id == arrow::Type::NA;
  };
  const bool comparison = is_comparison_op(name);
  const bool masked_left = left->IsNullableDtype() && !HoldsArrowDtype(*left) && IsNumberOrBoolean(*left->Type());
  const auto hands_over = [&](const Column& column, const Column& arrow_side) {
    const auto id = column.Type()->id();
    // (a categorical compares by its own rules, and hands the rest over)
    if (id == arrow::Type::DICTIONARY) return !comparison;
    if (HoldsNullableTexts(column)) return !column.pyarrow_storage && arrow::is_string(id);
    if (arrow::is_string(id)) return !column.IsNullableDtype();
    // (NumPy's objects too, whatever their length, as pyarrow boxes them: None only as nulls,
    // booleans and numbers as Arrow's)
    if (column.IsObjectDtype()) {
      return id == arrow::Type::NA || id == arrow::Type::BOOL || arrow::is_integer(id) || arrow::is_floating(id);
    }
    if (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION) {
      // (their own arrays answer the rest: a duration divided, times refused)
      if (IsLogicalOp(name)) return !column.IsNullableDtype();
      const auto arrow_id = arrow_side.Type()->id();
      const bool plus_minus = name == "add" || name == "subtract";
      const bool number = arrow::is_integer(arrow_id) || arrow::is_floating(arrow_id);
      return !column.IsNullableDtype() && ((plus_minus && !arrow::is_integer(arrow_id)) ||
                                           (id == arrow::Type::DURATION && !number && !comparison));
    }
    if (masked_left) return !comparison && (id != arrow::Type::BOOL || !IsLogicalOp(name));
    // (NumPy's booleans meet texts by their truths: NumpyBooleansBesideArrowTexts)
    if (IsLogicalOp(name) && id == arrow::Type::BOOL && arrow::is_string(arrow_side.Type()->id())) return false;
    return !column.IsNullableDtype() && IsNumberOrBoolean(*column.Type());
  };
  // (a categorical is boxed as Arrow's dictionary, which Arrow's functions decode; "string[pyarrow]"
  // texts compare with it as the ArrowExtensionArray they are)
  const bool categories = right->Type()->id() == arrow::Type::DICTIONARY;
  const bool texts_with_categories = comparison && categories && HoldsArrowStringDtype(*left);
  const bool reflected = !HoldsArrowDtype(*left) && !texts_with_categories;
  if (reflected && !(HoldsArrowDtype(*right) && hands_over(*left, *right))) return std::nullopt;
  if (!reflected && !boxed(*right) && !categories) return std::nullopt;
  // "string[pyarrow]" on the right: pandas' ArrowStringArray, a subclass of the
  // ArrowExtensionArray, compares first (Python's reflected method of a subclass); the
  // ArrowExtensionArray's arithmetic and logic meet it boxed as Arrow's large_string.
  const bool texts_compare = !reflected && comparison && HoldsArrowStringDtype(*right);
  const Column& self = reflected || texts_compare ? *right : *left;
  const Column& other = reflected || texts_compare ? *left : *right;
  return [&]() -> arrow::Result<std::shared_ptr<Column>> {
    ARROW_ASSIGN_OR_RAISE(auto values, self.ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto others, other.ToChunkedArray());
    if (texts_compare) {
      std::string described = "dtype '" + ArrowDtypeName(*others->type()) + "'";
      ArrowOperand operand{arrow::Datum(std::move(others)), std::move(described), "ArrowExtensionArray"};
      ARROW_ASSIGN_OR_RAISE(auto out, ArrowDtypeOperator(name, std::move(values), PandasDtypeNameOf(self), operand, true));
      return ArrowDtypeColumn(std::move(result_name), std::move(out));
    }
    if (!reflected && HoldsArrowStringDtype(other)) {
      ARROW_ASSIGN_OR_RAISE(auto large, arrow::compute::Cast(arrow::Datum(others), arrow::large_utf8()));
      others = large.chunked_array();
    }
    const auto texts = [](const arrow::DataType& type) {
      return arrow::is_base_binary_like(type.id()) ||
             (type.id() == arrow::Type::DICTIONARY &&
              arrow::is_base_binary_like(static_cast<const arrow::DictionaryType&>(type).value_type()->id()));
    };
    // (Arrow's functions that join and repeat texts take no dictionary)
    const bool joins_texts = (name == "add" || name == "radd" || name == "multiply" || name == "rmultiply") &&
                             (texts(*values->type()) || texts(*others->type()));
    if (others->type()->id() == arrow::Type::DICTIONARY && !joins_texts) {
      const auto& decoded = static_cast<const arrow::DictionaryType&>(*others->type()).value_type();
      ARROW_ASSIGN_OR_RAISE(auto cast, arrow::compute::Cast(arrow::Datum(others), decoded));
      others = cast.chunked_array();
    }
    const std::string other_dtype = other_objects        ? std::string("object")
                                    : HoldsArrowDtype(other) ? ArrowDtypeName(*others->type())
                                    : masked_left && reflected ? toPandasDtypeName(*others->type())
                                                               : PandasDtypeNameOf(other);
    const std::string dtype = texts_with_categories ? PandasDtypeNameOf(self) : ArrowDtypeName(*values->type());
    ArrowOperand operand{arrow::Datum(std::move(others)), "dtype '" + other_dtype + "'", ArrayClassName(other)};
    ARROW_ASSIGN_OR_RAISE(auto out, ArrowDtypeOperator(name, std::move(values), dtype, operand, reflected));
    if (masked_left && reflected && IsNumberOrBoolean(*out->type())) {
      // pandas' masked array takes an answer of numbers back as its own values, which it refuses
      return arrow::Status::Invalid("TypeError: values should be integer numpy array. Use the 'pd.array' function instead");
    }
    if (masked_left && reflected) {
      // (an answer of another kind, texts or durations, stands, missing where the masked array is)
      ARROW_ASSIGN_OR_RAISE(auto masked, left->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(arrow::Datum valid, zuna::CallFunction("is_valid", {arrow::Datum(masked)}));
      ARROW_ASSIGN_OR_RAISE(arrow::Datum kept, zuna::CallFunction("if_else", {valid, arrow::Datum(out),
                                                                              arrow::MakeNullScalar(out->type())}));
      ARROW_ASSIGN_OR_RAISE(out, AsChunkedArray(std::move(kept)));
    }
    return ArrowDtypeColumn(std::move(result_name), std::move(out));
  }();
}

// NumPy's times and durations ordered with an ArrowExtensionArray: pandas' DatetimeArray and
// TimedeltaArray compare with no such array (unequal everywhere). None for other pairs.
std::optional<arrow::Result<std::shared_ptr<Column>>> TimesBesideArrowDtype(const Column& left, const Column& right,
                                                                          const std::string& name,
                                                                          std::shared_ptr<ColumnName> result_name) {
  const auto id = left.Type()->id();
  if (!is_comparison_op(name) || HoldsArrowDtype(left) || !HoldsArrowDtype(right) || left.IsObjectDtype() ||
      (id != arrow::Type::TIMESTAMP && id != arrow::Type::DURATION)) {
    return std::nullopt;
  }
  if (name != "equal" && name != "not_equal") {
    return arrow::Status::Invalid("TypeError: Invalid comparison between dtype=", PandasDtypeNameOf(left),
                                  " and ArrowExtensionArray");
  }
  return [&]() -> arrow::Result<std::shared_ptr<Column>> {
    const arrow::BooleanScalar answer(name == "not_equal");
    ARROW_ASSIGN_OR_RAISE(auto flags, arrow::MakeArrayFromScalar(answer, left.Length()));
    return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(
        std::move(result_name), std::make_shared<arrow::ChunkedArray>(std::move(flags))));
  }();
}

// NumPy's booleans on the left of and, or, xor beside texts held as pd.ArrowDtype: pandas casts
// the texts to NumPy's booleans (a text is true where it is not empty; a missing one asks pd.NA
// for its truth) and answers NumPy's booleans. None for other pairs.
std::optional<arrow::Result<std::shared_ptr<Column>>> NumpyBooleansBesideArrowTexts(
    const Column& left, const Column& right, const std::string& name, std::shared_ptr<ColumnName> result_name) {
  if (!IsLogicalOp(name) || left.IsNullableDtype() || left.IsObjectDtype() || left.Type()->id() != arrow::Type::BOOL ||
      !HoldsArrowTexts(right)) {
    return std::nullopt;
  }
  return [&]() -> arrow::Result<std::shared_ptr<Column>> {
    ARROW_ASSIGN_OR_RAISE(auto texts, right.ToChunkedArray());
    if (texts->null_count() > 0) return arrow::Status::Invalid("TypeError: boolean value of NA is ambiguous");
    ARROW_ASSIGN_OR_RAISE(auto lengths, zuna::CallFunction("binary_length", {arrow::Datum(texts)}));
    ARROW_ASSIGN_OR_RAISE(auto truths, zuna::CallFunction("greater", {lengths, arrow::Datum(int64_t{0})}));
    ARROW_ASSIGN_OR_RAISE(auto booleans, left.ToChunkedArray());
    const char* function = name == "and" ? "and" : name == "or" ? "or" : "xor";
    ARROW_ASSIGN_OR_RAISE(auto answer, zuna::CallFunction(function, {arrow::Datum(booleans), truths}));
    ARROW_ASSIGN_OR_RAISE(auto chunked, AsChunkedArray(std::move(answer)));
    return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(std::move(result_name), std::move(chunked)));
  }();
}

// pandas' masked booleans on the left of and, or, xor beside an ArrowExtensionArray of times,
// durations or dates: its NumPy truths by Kleene's logic (a tick other than 0 is true, and so is
// a missing one, NaT; dates are objects, all true, a missing one asking pd.NA for its truth).
// None for other pairs.
std::optional<arrow::Result<std::shared_ptr<Column>>> MaskedBooleansBesideArrowTimes(
    const Column& left, const Column& right, const std::string& name, std::shared_ptr<ColumnName> result_name) {
  const auto id = right.Type()->id();
  const bool dates = id == arrow::Type::DATE32 || id == arrow::Type::DATE64;
  if (!IsLogicalOp(name) || !left.IsNullableDtype() || HoldsArrowDtype(left) || left.Type()->id() != arrow::Type::BOOL ||
      !HoldsArrowDtype(right) || !(dates || id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION)) {
    return std::nullopt;
  }
  return [&]() -> arrow::Result<std::shared_ptr<Column>> {
    ARROW_ASSIGN_OR_RAISE(auto values, right.ToChunkedArray());
    arrow::Datum truths;
    if (dates) {
      if (values->null_count() > 0) return arrow::Status::Invalid("TypeError: boolean value of NA is ambiguous");
      ARROW_ASSIGN_OR_RAISE(auto all, arrow::MakeArrayFromScalar(arrow::BooleanScalar(true), values->length()));
      truths = arrow::Datum(std::move(all));
    } else {
      ARROW_ASSIGN_OR_RAISE(auto ticks, arrow::compute::Cast(arrow::Datum(values), arrow::int64()));
      ARROW_ASSIGN_OR_RAISE(auto nonzero, zuna::CallFunction("not_equal", {ticks, arrow::Datum(int64_t{0})}));
      ARROW_ASSIGN_OR_RAISE(truths, zuna::CallFunction("coalesce", {nonzero, arrow::Datum(true)}));
    }
    ARROW_ASSIGN_OR_RAISE(auto booleans, left.ToChunkedArray());
    const char* function = name == "and" ? "and_kleene" : name == "or" ? "or_kleene" : "xor";
    ARROW_ASSIGN_OR_RAISE(auto answer, zuna::CallFunction(function, {arrow::Datum(booleans), truths}));
    auto chunked = answer.is_array() ? std::make_shared<arrow::ChunkedArray>(answer.make_array()) : answer.chunked_array();
    return std::static_pointer_cast<Column>(
        ChunkedArrayColumn::Make(std::move(result_name), std::move(chunked), /*nullable_dtype=*/true));
  }();
}

arrow::Result<std::shared_ptr<ZunaTable>> TableWithScalar(const TableHandle& handle,
                                                          const ScalarPtr& scalar,
                                                          const std::string& name) {
  ARROW_RETURN_NOT_OK(CheckTable(handle));
  const auto& table = *handle.table;
  ZunaTable::Columns results(table.data_columns.size());
  ResultTypes types;
  std::set<size_t> by_pandas;
  for (size_t i = 0; i < results.size(); ++i) {
    const auto& column = table.data_columns[i];
    if ((HoldsArrowTexts(*column) || HoldsArrowStringDtype(*column)) && (name == "multiply" || name == "rmultiply") &&
        scalar != nullptr && scalar->is_valid && scalar->type() == velocane::Scalar::Type::UI64 &&
        static_cast<const velocane::UI64Scalar&>(*scalar).value >
            static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      // (texts in Arrow's storage take the count of a repetition as a C long first)
      return arrow::Status::Invalid("OverflowError: Python int too large to convert to C long");
    }
    if (HoldsArrowDtype(*column) && IsArrowDtypeOperator(name)) {
      ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
      const std::string dtype = ArrowDtypeName(*values->type());
      ARROW_ASSIGN_OR_RAISE(auto out, ArrowDtypeOperator(name, std::move(values), dtype, ArrowScalarOperand(scalar, name), false));
      results[i] = ArrowDtypeColumn(column->name, std::move(out));
      by_pandas.insert(i);
      continue;
    }
    if (HoldsArrowStringDtype(*column) && !is_comparison_op(name)) {
      std::shared_ptr<arrow::DataType> type = arrow::null();
      if (scalar != nullptr && scalar->type() != velocane::Scalar::Type::Null) {
        ARROW_ASSIGN_OR_RAISE(arrow::Datum value, ScalarToDatum(scalar));
        type = value.type();
      }
      const bool float32 = scalar != nullptr && scalar->type() == velocane::Scalar::Type::F32 && IsLogicalOp(name);
      const std::string other = float32 ? "dtype 'float32'" : "object of type " + PythonClassOf(scalar.get());
      if (auto refused = ArrowTextsRefusal(name, true, *type, other)) {
        return *refused;
      }
    }
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(bool numbers_as_objects, NumberObjectsMeetNumber(*column, scalar, name));
    if (numbers_as_objects) {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum value, ScalarToDatum(scalar));
      const std::string method = "__" + DunderStem(name) + "__";
      ARROW_ASSIGN_OR_RAISE(results[i], internal::PandasSeriesCall(column, method, value.scalar(),
                                                                   internal::PandasScalarForm::kPyArrowValue));
      by_pandas.insert(i);
      continue;
    }
    const std::string dunder = DunderStem(name);
    if (scalar != nullptr && scalar->type() == velocane::Scalar::Type::Timestamp && !scalar->is_valid &&
        dunder.front() == 'r' && dunder != "radd" && dunder != "rsub" && !column->IsObjectDtype() &&
        IsNumberOrBoolean(*values->type())) {
      // pandas hands NaT with numbers on its right to NaT, value by value: objects (NaT, or NaN
      // where the number is missing) or Python's TypeError of the first value.
      ARROW_ASSIGN_OR_RAISE(arrow::Datum value, ScalarToDatum(scalar));
      ARROW_ASSIGN_OR_RAISE(results[i], internal::PandasSeriesCall(column, "__" + dunder + "__", value.scalar(),
                                                                   internal::PandasScalarForm::kFillValue));
      by_pandas.insert(i);
      continue;
    }
    if (is_comparison_op(name) && HoldsTexts(*column) && scalar != nullptr &&
        scalar->type() != velocane::Scalar::Type::Null) {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum value, ScalarToDatum(scalar));
      const auto kind = value.type()->id();
      if (value.is_scalar() && value.scalar()->is_valid &&
          (IsNumberOrBoolean(*value.type()) || kind == arrow::Type::TIMESTAMP || kind == arrow::Type::DURATION)) {
        // (texts against a number, a boolean, a time or a duration: as for a column of them)
        const std::string method = ComparisonDunder(name);
        ARROW_ASSIGN_OR_RAISE(results[i], internal::PandasSeriesCall(column, method, value.scalar(),
                                                                     internal::PandasScalarForm::kOperand));
        by_pandas.insert(i);
        continue;
      }
    }
    if (IsOrderingComparison(name) && scalar != nullptr && scalar->is_valid && !column->IsObjectDtype() &&
        IsNumberOrBoolean(*values->type()) &&
        (scalar->type() == velocane::Scalar::Type::Timestamp || scalar->type() == velocane::Scalar::Type::Duration)) {
      // Numbers are ordered with no time: NumPy's array refuses it in Python's words, pandas'
      // nullable arrays in their own.
      const std::string time = scalar->type() == velocane::Scalar::Type::Timestamp ? "Timestamp" : "Timedelta";
      if (column->IsNullableDtype()) {
        return arrow::Status::Invalid("TypeError: Invalid comparison between dtype=",
                                      zuna::PandasDtypeName(*values->type()), " and ", time);
      }
      return arrow::Status::Invalid("TypeError: '", ComparisonSymbol(name),
                                    "' not supported between instances of 'numpy.ndarray' and '", time, "'");
    }
    if (IsOrderingComparison(name) && scalar != nullptr && scalar->is_valid && column->IsNullableDtype() &&
        IsNumberOrBoolean(*values->type()) && scalar->type() == velocane::Scalar::Type::String) {
      // pandas' nullable numbers hand the text to NumPy, which has no loop for it.
      return arrow::Status::Invalid("TypeError: ufunc '", name, "' did not contain a loop with signature matching "
                                    "types (<class 'numpy.dtypes.", NumpyDTypeClass(*values->type()),
                                    "'>, <class 'numpy.dtypes.StrDType'>) -> None");
    }
    if (IsLogicalOp(name) && scalar != nullptr) {
      if (const char* array = LogicRefusingArray(*column)) {
        if (scalar->type() == velocane::Scalar::Type::Null) return ArrayRefusesLogic(name, array, "NoneType");
        ARROW_ASSIGN_OR_RAISE(arrow::Datum other, ScalarToDatum(scalar));
        return ArrayRefusesLogic(name, array, PythonTypeName(*other.type()));
      }
    }
    const bool none = scalar != nullptr && scalar->type() == velocane::Scalar::Type::Null;
    if (none && !is_comparison_op(name)) {
      ARROW_RETURN_NOT_OK(RefuseTimeArithmetic(name, values, arrow::Datum(arrow::MakeNullScalar(arrow::null()))));
    }
    if (none && IsLogicalOp(name) && column->IsNullableDtype() && IsTextOperand(arrow::Datum(values))) {
      return StringArrayLogical(name, "NoneType");
    }
    if (none && IsLogicalOp(name) && column->IsNullableDtype() && IsNumberOrBoolean(*values->type())) {
      // pandas' masked arrays take None for no operand of and, or and xor: the boolean dtype
      // refuses it, numbers refuse it value by value (none in a column without rows).
      if (values->type()->id() == arrow::Type::BOOL) {
        return arrow::Status::Invalid("TypeError: 'other' should be pandas.NA or a bool. Got NoneType instead.");
      }
      if (values->length() > 0) {
        return arrow::Status::Invalid("TypeError: Cannot perform '", name == "xor" ? "xor" : name + "_",
                                      "' with a dtyped [", NumpyTypeName(*values->type()),
                                      "] array and scalar of type [NoneType]");
      }
      ARROW_ASSIGN_OR_RAISE(auto empty, zuna::MakeChunkedArrayOfNull(0, arrow::boolean()));
      results[i] = ChunkedArrayColumn::Make(column->name, std::move(empty), true, false);
      continue;
    }
    if (none && values->length() == 0 && !is_comparison_op(name)) {
      // No element meets None: pandas gives an empty column of objects.
      ARROW_ASSIGN_OR_RAISE(auto empty, zuna::MakeChunkedArrayOfNull(0, arrow::null()));
      results[i] = ChunkedArrayColumn::Make(column->name, std::move(empty));
      continue;
    }
    if (!is_comparison_op(name) && name != "and" && name != "or" && name != "xor") {
      ARROW_RETURN_NOT_OK(RefusedOperands(
          name, arrow::Datum(values),
          none ? arrow::Datum(std::make_shared<arrow::NullScalar>()) : ScalarToDatum(scalar).ValueOr(arrow::Datum())));
    }
    if (!none) {
      ARROW_ASSIGN_OR_RAISE(auto given, ScalarToDatum(scalar));
      ARROW_ASSIGN_OR_RAISE(auto nat, NaTAddedOrSubtracted(name, arrow::Datum(values), given));
      if (nat.has_value()) {
        types.Note(values->type(), (*nat)->type());
        results[i] = WithPlainValuesOf(*column, std::move(*nat));
        continue;
      }
    }
    // An object column meets None as Python meets it, value by value.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum right, none && IsObjectColumn(arrow::Datum(values))
                                                  ? arrow::Datum(std::make_shared<arrow::NullScalar>())
                                                  : NullOrScalarDatum(name, scalar));
    ARROW_ASSIGN_OR_RAISE(right, WeakScalarFor(name, *values->type(), std::move(right)));
    if (column->IsNullableDtype() && IsLogicalOp(name) && IsTextOperand(arrow::Datum(values))) {
      return StringArrayLogical(name, right.is_scalar() ? PythonTypeName(*right.type()) : "StringArray");
    }
    const bool nullable_logic = column->IsNullableDtype() && IsLogicalOp(name) && !none && right.is_scalar();
    // (nullable floats without a value too)
    if (nullable_logic && arrow::is_floating(values->type()->id())) return ScalarRefusedByLogic(name, *values->type());
    if (nullable_logic && values->type()->id() == arrow::Type::BOOL && right.type()->id() != arrow::Type::BOOL) {
      // pandas' boolean dtype takes nothing but a boolean or NA
      return arrow::Status::Invalid("TypeError: 'other' should be pandas.NA or a bool. Got ",
                                    PythonTypeName(*right.type()), " instead.");
    }
    const bool masked = IsMaskedOperation(name, arrow::Datum(values), right, column->IsNullableDtype(), false);
    std::shared_ptr<arrow::ChunkedArray> out;
    if (nullable_logic && arrow::is_integer(values->type()->id()) && values->null_count() == values->length() &&
        (arrow::is_integer(right.type()->id()) || right.type()->id() == arrow::Type::BOOL)) {
      // pandas' nullable integers without a value stay missing, boolean beside a boolean
      // (no three-valued logic), integers beside an integer.
      const auto type = right.type()->id() == arrow::Type::BOOL ? arrow::boolean() : values->type();
      ARROW_ASSIGN_OR_RAISE(out, zuna::MakeChunkedArrayOfNull(values->length(), type));
    } else if (none && column->IsNullableDtype() && is_comparison_op(name) && IsNumberOrBoolean(*values->type())) {
      ARROW_ASSIGN_OR_RAISE(out, NullableComparedWithNone(name, values));
    } else if (masked) {
      ARROW_ASSIGN_OR_RAISE(out, MaskedBinop(name, arrow::Datum(values), right, true, false));
    } else {
      auto answer = binopDatum(name, arrow::Datum(values), right);
      if (!answer.ok() && column->IsObjectDtype() && IsLogicalOp(name) &&
          answer.status().message().starts_with("TypeError: ")) {
        // pandas meets the scalar value by value and words any failure so.
        return arrow::Status::Invalid("TypeError: Cannot perform '", name == "xor" ? "xor" : name + "_",
                                      "' with a dtyped [object] array and scalar of type [",
                                      PythonTypeName(*right.type()), "]");
      }
      if (!answer.ok()) return column->IsObjectDtype() ? AsObjectsError(answer.status()) : answer.status();
      out = *std::move(answer);
      if (column->IsNullableDtype() && is_comparison_op(name)) {
        ARROW_ASSIGN_OR_RAISE(out, MissingWhereOperandsAre(std::move(out), arrow::Datum(values), right));
      }
    }
    if (IsLogicalOp(name) && column->IsObjectDtype()) {
      ARROW_ASSIGN_OR_RAISE(out, ObjectsLogicalAnswer(std::move(out)));
    }
    types.Note(values->type(), out->type());
    // (pandas' arithmetic of objects leaves NaN where an operand is missing)
    results[i] = GivesObjects(name) ? WithMissingMarker(WithValuesOf(*column, std::move(out)), MissingMarker::kNaN)
                                    : WithPlainValuesOf(*column, std::move(out));
  }
  // Columns of one input type end with one result type, also where a result type depends on
  // the values (an integer division by a column holding 0 gives float64).
  for (size_t i = 0; i < results.size(); ++i) {
    const auto chosen = types.For(table.data_columns[i]->Type());
    if (chosen == nullptr || results[i]->Type()->Equals(*chosen) || by_pandas.count(i) > 0) continue;
    ARROW_ASSIGN_OR_RAISE(auto values, results[i]->ToChunkedArray());
    arrow::compute::CastOptions options = arrow::compute::CastOptions::Unsafe(chosen);
    ARROW_ASSIGN_OR_RAISE(auto cast, zuna::CastTo(arrow::Datum(values), &options, true));
    ARROW_ASSIGN_OR_RAISE(auto cast_values, AsChunkedArray(std::move(cast)));
    results[i] = WithValuesOf(*results[i], std::move(cast_values));
  }
  for (size_t i = 0; i < results.size() && is_comparison_op(name); ++i) {
    // (texts of "string[pyarrow]" answer in bool[pyarrow])
    if (HoldsArrowStringDtype(*table.data_columns[i])) results[i] = InArrowStorage(std::move(results[i]));
  }
  return ZunaTable::Make(std::move(results), table.index_columns, table.column_index_names,
                         table.is_multi_level_row_index, table.num_rows);
}

// The aligned columns as pandas holds them: an integer column without missing values whose
// alignment added missing rows is float64 (pandas reindexes it to float64 before the operator runs, so that no integer
// wraps); pandas' nullable Int64 stays integer. `given` are the columns before the alignment, in the same order.
arrow::Status MissingRowsAsFloat(ColumnVector& aligned, const ColumnVector& given) {
  for (size_t i = 0; i < aligned.size() && i < given.size(); ++i) {
    const auto type = aligned[i]->Type();
    if (!arrow::is_integer(type->id()) || given[i]->IsNullableDtype()) continue;
    ARROW_ASSIGN_OR_RAISE(auto values, aligned[i]->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto before, given[i]->ToChunkedArray());
    // (a column that held missing values already is pandas' nullable Int64, which stays integer;
    // an object column holds Python's integers beside the missing values)
    if (before->null_count() > 0 || values->null_count() == 0 || given[i]->IsObjectDtype()) continue;
    ARROW_ASSIGN_OR_RAISE(auto cast, zuna::CastTo(arrow::Datum(values), arrow::float64(), false, true));
    ARROW_ASSIGN_OR_RAISE(auto floats, AsChunkedArray(std::move(cast)));
    aligned[i] = ChunkedArrayColumn::Make(aligned[i]->name, std::move(floats));
  }
  return arrow::Status::OK();
}

// The aligned boolean columns that pandas holds as objects, whose arithmetic is Python's: those
// of an object column, and those whose alignment added missing rows. `given` are the columns
// before the alignment, in the same order.
std::set<const Column*> BooleansMadeObjects(const ColumnVector& aligned, const ColumnVector& given) {
  std::set<const Column*> out;
  for (size_t i = 0; i < aligned.size() && i < given.size(); ++i) {
    if (aligned[i]->Type()->id() != arrow::Type::BOOL || given[i]->IsNullableDtype()) continue;
    if (aligned[i]->NullCount() > given[i]->NullCount() || given[i]->IsObjectDtype()) out.insert(aligned[i].get());
  }
  return out;
}

// Whether pandas' ArrowStringArray answers the comparison of `left` with `right` (in
// bool[pyarrow]): texts of "string[pyarrow]" on the left, or on the right of an array that does
// not answer first itself (pandas' masked numbers and booleans and its categoricals compare by
// their own rules, in their own dtypes, whatever the storage of the texts).
bool ArrowStringsCompare(const Column& left, const Column& right) {
  if (HoldsArrowStringDtype(left)) return true;
  if (!HoldsArrowStringDtype(right)) return false;
  const bool masked = left.IsNullableDtype() && !HoldsArrowDtype(left) && IsNumberOrBoolean(*left.Type());
  return !masked && left.Type()->id() != arrow::Type::DICTIONARY;
}

// A comparison's answer of pandas' nullable booleans as bool[pyarrow].
std::shared_ptr<Column> InArrowStorage(std::shared_ptr<Column> answer) {
  if (answer->pyarrow_storage || !HasArrowDtypeForm(*answer)) return answer;
  auto flagged = answer->Rename(answer->name);
  flagged->pyarrow_storage = true;
  return flagged;
}

arrow::Result<std::shared_ptr<Column>> PairAnswer(const std::shared_ptr<Column>& left,
                                                  const std::shared_ptr<Column>& right, const std::string& name,
                                                  bool keep_left_name, const std::set<const Column*>& objects);

// `binopColumns`, or Python's arithmetic where a boolean operand is held as objects; a
// comparison that pandas' ArrowStringArray answers in pd.ArrowDtype.
arrow::Result<std::shared_ptr<Column>> AlignedColumns(const std::shared_ptr<Column>& left,
                                                      const std::shared_ptr<Column>& right, const std::string& name,
                                                      bool keep_left_name, const std::set<const Column*>& objects) {
  ARROW_ASSIGN_OR_RAISE(auto answer, PairAnswer(left, right, name, keep_left_name, objects));
  if (!is_comparison_op(name) || !ArrowStringsCompare(*left, *right)) return answer;
  return InArrowStorage(std::move(answer));
}

arrow::Result<std::shared_ptr<Column>> PairAnswer(const std::shared_ptr<Column>& left,
                                                  const std::shared_ptr<Column>& right, const std::string& name,
                                                  bool keep_left_name, const std::set<const Column*>& objects) {
  auto result_name = [&]() {
    return keep_left_name || left->name->Equals(*right->name, -1)
               ? left->name
               : ColumnName::MakeDefaultColumnNames(left->name->LevelCount(), !left->name->IsSingleLevel());
  };
  if ((name == "equal" || name == "not_equal") && left->Type()->id() == arrow::Type::DICTIONARY &&
      (HoldsArrowDtype(*right) || (HoldsNullableTexts(*right) && right->Type()->id() != arrow::Type::DICTIONARY))) {
    // A categorical compares its values with those of another array as NumPy's objects (pd.NA
    // for a missing value of pandas' nullable arrays, whose truth pandas asks): pandas itself.
    ARROW_ASSIGN_OR_RAISE(auto out, internal::PandasSeriesPairCall(left, right, ComparisonDunder(name)));
    return out->Rename(result_name());
  }
  const bool other_objects = objects.count((HoldsArrowDtype(*left) ? right : left).get()) > 0;
  if (auto answer = ArrowDtypeColumns(left, right, name, result_name(), other_objects)) return std::move(*answer);
  if (auto answer = TimesBesideArrowDtype(*left, *right, name, result_name())) return std::move(*answer);
  if (auto answer = MaskedBooleansBesideArrowTimes(*left, *right, name, result_name())) return std::move(*answer);
  if (auto answer = NumpyBooleansBesideArrowTexts(*left, *right, name, result_name())) return std::move(*answer);
  if ((left->IsObjectDtype() || right->IsObjectDtype()) && GivesObjects(name)) {
    // pandas' own arithmetic of objects: Python's operator on each pair of values
    const std::string method = "__" + DunderStem(name) + "__";
    ARROW_ASSIGN_OR_RAISE(auto out, internal::PandasSeriesPairCall(left, right, method));
    return out->Rename(result_name());
  }
  if (ComparesTextsWithOtherKind(name, *left, *right)) {
    const std::string method = ComparisonDunder(name);
    ARROW_ASSIGN_OR_RAISE(auto out, internal::PandasSeriesPairCall(left, right, method));
    return out->Rename(result_name());
  }
  const bool left_objects = objects.count(left.get()) > 0, right_objects = objects.count(right.get()) > 0;
  if ((left_objects != right_objects) && GivesObjects(name) &&
      (left_objects ? right : left)->Type()->id() != arrow::Type::BOOL) {
    // Booleans made objects by their missing rows meet numbers of any dtype as Python's values.
    const auto as_objects = [](const std::shared_ptr<Column>& column) -> arrow::Result<std::shared_ptr<Column>> {
      ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
      return std::static_pointer_cast<Column>(
          WithMissingMarker(ChunkedArrayColumn::Make(column->name, std::move(values), false, true), MissingMarker::kNaN));
    };
    ARROW_ASSIGN_OR_RAISE(auto l, left_objects ? as_objects(left) : arrow::Result<std::shared_ptr<Column>>(left));
    ARROW_ASSIGN_OR_RAISE(auto r, right_objects ? as_objects(right) : arrow::Result<std::shared_ptr<Column>>(right));
    ARROW_ASSIGN_OR_RAISE(auto out, internal::PandasSeriesPairCall(l, r, "__" + DunderStem(name) + "__"));
    return out->Rename(result_name());
  }
  if ((left_objects || right_objects) && IsPythonBooleanArithmetic(name) &&
      left->Type()->id() == arrow::Type::BOOL && right->Type()->id() == arrow::Type::BOOL) {
    ARROW_ASSIGN_OR_RAISE(auto l, left->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto r, right->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto out, PythonBooleanArithmetic(name, *l, *r));
    return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(result_name(), std::move(out)));
  }
  return binopColumns(left, right, name, keep_left_name);
}

arrow::Result<std::shared_ptr<ZunaTable>> VectorWithVector(const TableHandle& left,
                                                           const TableHandle& right,
                                                           const std::string& name) {
  ARROW_RETURN_NOT_OK(SeriesColumn(left).status());
  ARROW_RETURN_NOT_OK(SeriesColumn(right).status());
  if (is_comparison_op(name)) {
    ARROW_ASSIGN_OR_RAISE(bool same, EqualIndexes(*left.table, *right.table));
    if (!same) {
      return arrow::Status::Invalid(
          "ValueError: Can only compare identically-labeled Series objects");
    }
  }
  ARROW_ASSIGN_OR_RAISE(AlignedTables aligned, alignRowIndex(left.table, right.table));
  ARROW_RETURN_NOT_OK(MissingRowsAsFloat(aligned.data_columns[0], left.table->data_columns));
  ARROW_RETURN_NOT_OK(MissingRowsAsFloat(aligned.data_columns[1], right.table->data_columns));
  auto objects = BooleansMadeObjects(aligned.data_columns[0], left.table->data_columns);
  const auto right_objects = BooleansMadeObjects(aligned.data_columns[1], right.table->data_columns);
  objects.insert(right_objects.begin(), right_objects.end());
  ARROW_ASSIGN_OR_RAISE(auto column, AlignedColumns(aligned.data_columns[0].front(),
                                                    aligned.data_columns[1].front(), name, false, objects));
  return ZunaTable::Make({std::move(column)}, std::move(aligned.index_columns),
                         left.table->column_index_names, left.table->is_multi_level_row_index,
                         -1);
}

arrow::Result<std::shared_ptr<ZunaTable>> TableWithVector(const TableHandle& left,
                                                          const TableHandle& right,
                                                          const std::string& name) {
  ZUNA_LOG(4) << "binopTableVector" << ": func=" << name << "\n";
  ARROW_RETURN_NOT_OK(CheckTable(left));
  ARROW_ASSIGN_OR_RAISE(auto vector, SeriesColumn(right));
  const auto& table = *left.table;
  if (vector->Length() != table.num_rows) {
    return arrow::Status::Invalid("ValueError: Unable to coerce to Series, length must be ",
                                  table.num_rows, ": given ", vector->Length());
  }
  ZunaTable::Columns results;
  results.reserve(table.data_columns.size());
  auto objects = BooleansMadeObjects(table.data_columns, table.data_columns);
  const auto vector_objects = BooleansMadeObjects({vector}, {vector});
  objects.insert(vector_objects.begin(), vector_objects.end());
  for (const auto& column : table.data_columns) {
    ARROW_ASSIGN_OR_RAISE(auto out, AlignedColumns(column, vector, name, true, objects));
    results.push_back(std::move(out));
  }
  return ZunaTable::Make(std::move(results), table.index_columns, table.column_index_names,
                         table.is_multi_level_row_index, table.num_rows);
}

arrow::Result<std::shared_ptr<ZunaTable>> TableWithTable(const TableHandle& left,
                                                         const TableHandle& right,
                                                         const std::string& name) {
  ARROW_RETURN_NOT_OK(CheckTable(left));
  ARROW_RETURN_NOT_OK(CheckTable(right));
  return binopTableTable(left.table, right.table, name);
}

// ---- Column pairing of two frames ---------------------------------------------------------

struct ColumnPair {
  std::shared_ptr<Column> left;   // null: the label is absent on the left
  std::shared_ptr<Column> right;  // null: absent on the right
  std::shared_ptr<ColumnName> name;
};

struct ColumnAlignResult {
  std::shared_ptr<ColumnName> column_index_names;
  std::vector<ColumnPair> pairs;
};

// Where a one-level label sorts among labels of mixed kinds, as pandas sorts them: other
// labels first, then texts, then NaN, then the missing label.
int MixedSortRank(const ColumnName& name) {
  if (!name.IsSingleLevel()) return 0;
  const auto* scalar = std::get_if<std::shared_ptr<velocane::Scalar>>(&name.levels().values.front());
  if (scalar == nullptr || *scalar == nullptr) return 0;
  if (!(*scalar)->is_valid) return 3;
  const auto type = (*scalar)->type();
  if (type == velocane::Scalar::Type::F64) {
    return std::isnan(static_cast<const velocane::F64Scalar&>(**scalar).value) ? 2 : 0;
  }
  if (type == velocane::Scalar::Type::F32) {
    return std::isnan(static_cast<const velocane::F32Scalar&>(**scalar).value) ? 2 : 0;
  }
  return type == velocane::Scalar::Type::String ? 1 : 0;
}

// Every distinct label of both sides, sorted; one pair per combination of like-labelled
// columns.
ColumnAlignResult PairByUnion(const ZunaTable& left, const ZunaTable& right) {
  std::vector<std::shared_ptr<ColumnName>> names;
  for (const auto* table : {&left, &right}) {
    for (const auto& column : table->data_columns) {
      bool seen = false;
      for (const auto& name : names) seen = seen || name->Equals(*column->name, -1);
      if (!seen) names.push_back(column->name);
    }
  }
  std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
    const int ra = MixedSortRank(*a), rb = MixedSortRank(*b);
    return ra != rb ? ra < rb : *a < *b;
  });
  ColumnAlignResult result{left.column_index_names, {}};
  for (const auto& name : names) {
    ColumnVector ls = FindColumnsByName(left.data_columns, name, false);
    ColumnVector rs = FindColumnsByName(right.data_columns, name, false);
    if (ls.empty()) ls.push_back(nullptr);
    if (rs.empty()) rs.push_back(nullptr);
    for (const auto& l : ls) {
      for (const auto& r : rs) result.pairs.push_back({l, r, name});
    }
  }
  return result;
}

arrow::Result<std::shared_ptr<velocane::Scalar>> LabelAt(const Column& column, int64_t row) {
  ARROW_ASSIGN_OR_RAISE(auto scalar, column.GetScalar(row));
  if (!scalar->is_valid) return velocane::Scalar::Null();
  return ToVelocane(std::move(scalar));
}

// Column labels aligned as rows are, through tables of the labels.
arrow::Result<ColumnAlignResult> PairByLabelTables(const std::shared_ptr<ZunaTable>& left,
                                                   const std::shared_ptr<ZunaTable>& right) {
  ARROW_ASSIGN_OR_RAISE(auto left_labels, MakeColumnIndexTable(left));
  ARROW_ASSIGN_OR_RAISE(auto right_labels, MakeColumnIndexTable(right));
  ARROW_ASSIGN_OR_RAISE(AlignedTables aligned, alignRowIndex(left_labels, right_labels));
  const auto& levels = aligned.index_columns;
  const auto& left_positions = aligned.data_columns[0].front();
  const auto& right_positions = aligned.data_columns[1].front();
  ColumnAlignResult result;
  if (levels.size() == 1) {
    result.column_index_names = levels.front()->name;
  } else {
    std::vector<ScalarPtr> names;
    for (const auto& level : levels) {
      names.push_back(level->name->GetColumnNameToScalarsUnsafe().front());
    }
    result.column_index_names = ColumnName::MultiFromScalars(names);
  }
  auto pick = [](const ZunaTable& table, const Column& positions,
                 int64_t row) -> arrow::Result<std::shared_ptr<Column>> {
    ARROW_ASSIGN_OR_RAISE(auto position, positions.GetScalar(row));
    if (!position->is_valid) return nullptr;
    const int64_t p = static_cast<const arrow::Int64Scalar&>(*position).value;
    if (p < 0 || p >= static_cast<int64_t>(table.data_columns.size())) {
      return arrow::Status::Invalid("column position out of range: ", p);
    }
    return table.data_columns[p];
  };
  for (int64_t i = 0; i < left_positions->Length(); ++i) {
    ColumnPair pair;
    ARROW_ASSIGN_OR_RAISE(pair.left, pick(*left, *left_positions, i));
    ARROW_ASSIGN_OR_RAISE(pair.right, pick(*right, *right_positions, i));
    std::vector<ScalarPtr> label;
    for (const auto& level : levels) {
      ARROW_ASSIGN_OR_RAISE(auto scalar, LabelAt(*level, i));
      label.push_back(std::move(scalar));
    }
    // One level is a plain label, as pandas keeps it.
    pair.name = label.size() == 1 ? ColumnName::Single(label.front())
                                  : ColumnName::MultiFromScalars(label);
    result.pairs.push_back(std::move(pair));
  }
  return result;
}

// ---- The rule of one operand pair -----------------------------------------------------------

// The text of a plain string scalar; empty for a missing value.
arrow::Result<std::string> StringOf(const std::shared_ptr<arrow::Scalar>& scalar) {
  if (scalar->type->id() != arrow::Type::STRING) {
    return arrow::Status::Invalid("not a string scalar: ", scalar->type->ToString());
  }
  if (!scalar->is_valid) return std::string();
  return static_cast<const arrow::StringScalar&>(*scalar).value->ToString();
}

// numpy's name of a column type, as pandas prints it in its messages (texts by Arrow's name).
std::string NumpyTypeName(const arrow::DataType& type) {
  return zuna::check_is_string_like(type.GetSharedPtr()) ? type.ToString() : toPandasDtypeName(type);
}

// Python's name of a scalar's type.
std::string PythonTypeName(const arrow::DataType& type) {
  if (arrow::is_integer(type.id())) return "int";
  if (arrow::is_floating(type.id())) return "float";
  if (type.id() == arrow::Type::BOOL) return "bool";
  if (type.id() == arrow::Type::NA) return "NoneType";
  if (zuna::check_is_string_like(type.GetSharedPtr())) return "str";
  if (type.id() == arrow::Type::TIMESTAMP) return "Timestamp";
  if (type.id() == arrow::Type::DURATION) return "Timedelta";
  return type.ToString();
}

arrow::Status InvalidComparison(const arrow::DataType& column, const arrow::DataType& scalar) {
  return arrow::Status::Invalid("TypeError: Invalid comparison between dtype=",
                                zuna::PandasDtypeName(column), " and ", PythonTypeName(scalar));
}

arrow::Status InvalidDatetimeComparison(const std::shared_ptr<arrow::DataType>& type,
                                        const arrow::Datum& operand) {
  return InvalidComparison(*type, *operand.type());
}

// Strings to compare with timestamps of `type`: parsed with the format pandas guesses from
// the first text; an empty or missing first text stands for a missing timestamp.
arrow::Result<arrow::Datum> prepare_for_datetime_comparison(
    const arrow::Datum& operand, const std::shared_ptr<arrow::DataType>& type) {
  if (operand.type()->id() != arrow::Type::STRING) return InvalidDatetimeComparison(type, operand);
  std::shared_ptr<arrow::Scalar> sample;
  if (operand.is_scalar()) {
    sample = operand.scalar();
  } else if (operand.is_chunked_array() && operand.length() > 0) {
    ARROW_ASSIGN_OR_RAISE(sample, operand.chunked_array()->GetScalar(0));
  } else if (operand.is_array() && operand.length() > 0) {
    ARROW_ASSIGN_OR_RAISE(sample, operand.make_array()->GetScalar(0));
  } else {
    return InvalidDatetimeComparison(type, operand);
  }
  ARROW_ASSIGN_OR_RAISE(std::string text, StringOf(sample));
  if (text.empty()) return arrow::Datum(arrow::MakeNullScalar(type));
  ARROW_ASSIGN_OR_RAISE(auto parsed, ParseTimestampsInGuessedFormat(operand, text, *type));
  if (!parsed.has_value()) return InvalidDatetimeComparison(type, operand);
  const auto& zone = static_cast<const arrow::TimestampType&>(*type).timezone();
  const auto& parsed_zone = static_cast<const arrow::TimestampType&>(*parsed->type()).timezone();
  if (!zone.empty() && parsed_zone.empty()) {
    // A text without an offset is a wall time in the column's zone.
    arrow::compute::AssumeTimezoneOptions in_zone(zone);
    return zuna::CallFunction("assume_timezone", {*parsed}, &in_zone);
  }
  return std::move(*parsed);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Compare(const std::string& name,
                                                            arrow::Datum left, arrow::Datum right) {
  const auto fill = std::make_shared<arrow::BooleanScalar>(name == "not_equal");
  const bool equality = name == "equal" || name == "not_equal";
  if (equality && right.is_scalar() && IsDictionary(left)) {
    // Categories of times meet a scalar as the times themselves (a number equals none).
    const auto& categories = static_cast<const arrow::DictionaryType&>(*left.type()).value_type();
    if (categories->id() == arrow::Type::TIMESTAMP || categories->id() == arrow::Type::DURATION) {
      ARROW_ASSIGN_OR_RAISE(left, zuna::CastTo(std::move(left), categories, false, true));
    }
  }
  const auto& column = left.chunked_array();
  const auto lid = left.type()->id();
  const auto rid = right.type()->id();
  const bool temporal = lid == arrow::Type::TIMESTAMP || lid == arrow::Type::DURATION;
  if (rid == arrow::Type::NA) {
    // None is missing: no row equals it; times and categories refuse to be ordered with it.
    if (temporal && !equality) return InvalidComparison(*left.type(), *right.type());
    if (IsDictionary(left) && !equality) ARROW_RETURN_NOT_OK(CompareCategorical(name, left, right).status());
    return zuna::MakeChunkedArrayFromScalar(*fill, column->length());
  }
  ARROW_ASSIGN_OR_RAISE(auto categorical, CompareCategorical(name, left, right));
  if (categorical.has_value()) return AsChunkedArray(std::move(*categorical));
  const bool left_string = IsStringLike(left);
  const bool right_string = IsStringLike(right);
  const bool number_like = arrow::is_integer(lid) || arrow::is_floating(lid) || lid == arrow::Type::BOOL;
  if (right.is_scalar() && !right_string && temporal && rid != lid) {
    // A timestamp or duration against a number: never equal, never ordered.
    if (equality) return zuna::MakeChunkedArrayFromScalar(*fill, column->length());
    return InvalidComparison(*left.type(), *right.type());
  }
  if (right.is_scalar() && right_string && number_like && !equality) {
    return InvalidComparison(*left.type(), *right.type());
  }
  if (right.is_scalar() && !equality && (arrow::is_string(lid) || arrow::is_binary(lid)) &&
      (arrow::is_integer(rid) || arrow::is_floating(rid) || rid == arrow::Type::BOOL)) {
    // Python orders no text with a number: each value refuses, so only a column without
    // values answers (missing everywhere).
    if (IsAllNull(left)) return zuna::MakeChunkedArrayFromScalar(*fill, column->length());
    return arrow::Status::Invalid("TypeError: '", ComparisonSymbol(name), "' not supported between instances of '",
                                  arrow::is_binary(lid) ? "bytes" : "str", "' and '", PythonTypeName(*right.type()), "'");
  }
  if (right.is_scalar() && !equality && arrow::is_binary(lid) && arrow::is_string(rid)) {
    // Nor bytes (objects) with a text: as above.
    if (IsAllNull(left)) return zuna::MakeChunkedArrayFromScalar(*fill, column->length());
    return arrow::Status::Invalid("TypeError: '", ComparisonSymbol(name),
                                  "' not supported between instances of 'bytes' and 'str'");
  }
  if (right.is_scalar() && arrow::is_floating(right.type()->id())) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum nan, arrow::compute::IsNan(right));
    const auto& is_nan = nan.scalar_as<arrow::BooleanScalar>();
    if (is_nan.is_valid && is_nan.value) {
      return zuna::MakeChunkedArrayFromScalar(*fill, column, /*parallel=*/true);
    }
  }
  if (lid == arrow::Type::TIMESTAMP && right_string) {
    auto parsed = prepare_for_datetime_comparison(right, left.type());
    // A text that is no date equals no timestamp.
    if (!parsed.ok() && equality) return zuna::MakeChunkedArrayFromScalar(*fill, column->length());
    ARROW_ASSIGN_OR_RAISE(right, std::move(parsed));
  } else if (left_string && rid == arrow::Type::TIMESTAMP) {
    if (right.is_scalar()) {
      return arrow::Status::Invalid("TypeError: ", name,
                                    ": not supported between instances of 'str' and 'datetime'");
    }
    ARROW_ASSIGN_OR_RAISE(left, prepare_for_datetime_comparison(left, right.type()));
  } else if (lid == arrow::Type::DURATION && right_string && right.is_scalar()) {
    // A text that is no duration equals none and is not ordered with them.
    const auto refused = equality ? zuna::MakeChunkedArrayFromScalar(*fill, column->length())
                                  : InvalidComparison(*left.type(), *right.type());
    auto text = StringOf(right.scalar());
    if (!text.ok()) return refused;
    auto ns = infer_duration_ns(*text);
    if (!ns.ok()) return refused;
    arrow::compute::CastOptions options =
        arrow::compute::CastOptions::Unsafe(arrow::duration(arrow::TimeUnit::NANO));
    ARROW_ASSIGN_OR_RAISE(right, zuna::CallFunction(
                                     "cast", {arrow::Datum(arrow::MakeScalar(int64_t{*ns}))},
                                     &options));
  } else if (equality && left_string != right_string) {
    return zuna::MakeChunkedArrayFromScalar(*fill, column->length());
  }
  ARROW_ASSIGN_OR_RAISE(right, InZoneOf(std::move(right), left));
  ARROW_ASSIGN_OR_RAISE(std::optional<arrow::Datum> stamps, CompareZonedWithNaive(name, left, right));
  if (!stamps.has_value()) {
    ARROW_ASSIGN_OR_RAISE(stamps, CompareTimestampScalar(name, left, right));
  }
  if (!stamps.has_value()) {
    ARROW_ASSIGN_OR_RAISE(stamps, CompareAcrossUnits(name, left, right));
  }
  arrow::Datum result;
  if (stamps.has_value()) {
    result = std::move(*stamps);
  } else {
    ARROW_ASSIGN_OR_RAISE(result, zuna::binop(name, std::move(left), std::move(right)));
  }
  ARROW_ASSIGN_OR_RAISE(result, zuna::FillNull(result, arrow::Datum(fill)));
  return AsChunkedArray(std::move(result));
}

// Python's name of the first value of an object column of texts as pandas meets it beside floats
// that refuse every value (NumPy's on the left, a nullable dtype's on the right): a missing one
// is False by then.
std::string FirstObjectTypeName(const arrow::ChunkedArray& objects) {
  const auto first = objects.GetScalar(0);
  if (!first.ok() || !(*first)->is_valid) return "bool";
  return PythonTypeName(*objects.type());
}

// and, or, xor on an object column, as pandas runs object arrays: a missing value meets nothing
// (its row is False). A scalar other than None meets each value as a boolean, refused for a text
// in pandas' words; a column meets each value with its own (False where missing), refused in
// Python's words. Without a present value every row is False.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ObjectLogical(const std::string& name, const arrow::Datum& left,
                                                                  const arrow::Datum& right) {
  const auto& values = *left.chunked_array();
  int64_t first = 0;
  for (const auto& chunk : values.chunks()) {
    if (chunk->null_count() < chunk->length()) {
      for (int64_t i = 0; i < chunk->length() && chunk->IsNull(i); ++i) ++first;
      break;
    }
    first += chunk->length();
  }
  const bool right_missing = right.is_scalar() ? !right.scalar()->is_valid : false;
  if (first == values.length() || (right.is_scalar() && right_missing)) {
    ARROW_ASSIGN_OR_RAISE(auto falses, arrow::MakeArrayFromScalar(arrow::BooleanScalar(false), values.length()));
    return std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{std::move(falses)}, arrow::boolean());
  }
  if (right.is_scalar()) {
    return arrow::Status::Invalid("TypeError: Cannot perform '", name == "xor" ? "xor" : name + "_",
                                  "' with a dtyped [object] array and scalar of type [bool]");
  }
  ARROW_ASSIGN_OR_RAISE(auto other, right.chunked_array()->GetScalar(first));
  const std::string symbol = LogicSymbol(name);
  // (a missing number is pandas' masked value, a number still)
  const bool number = arrow::is_integer(other->type->id()) || arrow::is_floating(other->type->id());
  return arrow::Status::Invalid("TypeError: unsupported operand type(s) for ", symbol, ": 'str' and '",
                                other->is_valid || number ? PythonTypeName(*other->type) : "bool", "'");
}

// and, or, xor: logical on booleans (a missing value counts as false), bit-wise on integers.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Logical(const std::string& name,
                                                            const arrow::Datum& left,
                                                            arrow::Datum right) {
  ZUNA_LOG(4) << "binop_logical" << "\n";
  if (IsObjectColumn(left)) return ObjectLogical(name, left, right);
  const auto false_value = arrow::Datum(std::make_shared<arrow::BooleanScalar>(false));
  // (a column without rows keeps its type: it holds no missing value)
  auto all_missing = [](const arrow::Datum& d) {
    return IsAllNull(d) && (d.type()->id() == arrow::Type::NA || !d.is_chunked_array() || d.length() > 0);
  };
  const bool left_null = all_missing(left);
  const bool right_null = all_missing(right);
  arrow::Datum a = left;
  if (left_null && left.is_chunked_array()) {
    ARROW_ASSIGN_OR_RAISE(auto nulls, zuna::MakeChunkedArrayOfNull(left.length(), arrow::null()));
    a = arrow::Datum(std::move(nulls));
  }
  auto boolean = [](const arrow::Datum& d) { return d.type()->id() == arrow::Type::BOOL; };
  auto integer = [](const arrow::Datum& d) { return arrow::is_integer(d.type()->id()); };
  const bool logical = (boolean(a) && (boolean(right) || right_null)) ||
                       (left_null && (boolean(right) || right_null));
  const bool bitwise = (boolean(a) || left_null || integer(a)) &&
                       (boolean(right) || right_null || integer(right));
  if (!logical && !bitwise) {
    // (numbers and booleans refuse a scalar of another kind, floats any scalar; missing values
    // only too)
    if (right.is_scalar() && (arrow::is_floating(left.type()->id()) || boolean(left) || integer(left))) {
      return ScalarRefusedByLogic(name, *left.type());
    }
    const std::string symbol = LogicSymbol(name);
    // (a column without a value still names the type of its values)
    const bool texts_beside_floats = arrow::is_floating(a.type()->id()) && IsObjectColumn(right) &&
                                     right.is_chunked_array() && right.length() > 0;
    return arrow::Status::Invalid("TypeError: unsupported operand type(s) for ", symbol, ": '",
                                  PythonTypeName(*left.type()), "' and '",
                                  texts_beside_floats ? FirstObjectTypeName(*right.chunked_array())
                                                      : PythonTypeName(*right.type()), "'");
  }
  if (logical) {
    ARROW_ASSIGN_OR_RAISE(right, zuna::FillNull(right, false_value));
    ARROW_ASSIGN_OR_RAISE(auto result, zuna::binop(name, a, right));
    ARROW_ASSIGN_OR_RAISE(result, zuna::FillNull(result, false_value));
    return AsChunkedArray(std::move(result));
  }
  if (right_null) {
    ARROW_ASSIGN_OR_RAISE(right, zuna::FillNull(right, false_value));
  }
  ARROW_ASSIGN_OR_RAISE(auto result, zuna::binop("bit_wise_" + name, a, right));
  if (left_null) {
    ARROW_ASSIGN_OR_RAISE(result, zuna::FillNull(result, false_value));
  } else if (boolean(a) || boolean(right)) {
    ARROW_ASSIGN_OR_RAISE(result, zuna::CastTo(std::move(result), arrow::boolean(), false, true));
  }
  return AsChunkedArray(std::move(result));
}

bool IsDuration(const arrow::Datum& d) { return d.type()->id() == arrow::Type::DURATION; }

arrow::TimeUnit::type DurationUnit(const arrow::Datum& d) {
  return static_cast<const arrow::DurationType&>(*d.type()).unit();
}

// The int64 counts of a duration operand in `unit`.
arrow::Result<arrow::Datum> CountsIn(arrow::Datum d, arrow::TimeUnit::type unit) {
  ARROW_ASSIGN_OR_RAISE(d, zuna::CastTo(std::move(d), arrow::duration(unit), false, true));
  return zuna::CastTo(std::move(d), arrow::int64(), false, true);
}

// Counts (int64 or float64, NaN for missing) back to durations in `unit`, truncated.
arrow::Result<arrow::Datum> ToDurations(arrow::Datum counts, arrow::TimeUnit::type unit) {
  if (counts.is_chunked_array()) {
    ARROW_ASSIGN_OR_RAISE(auto column, StoreNaNAsNull(counts.chunked_array()));
    counts = arrow::Datum(std::move(column));
  }
  ARROW_ASSIGN_OR_RAISE(counts, zuna::CastTo(std::move(counts), arrow::int64(), false, true));
  return zuna::CastTo(std::move(counts), arrow::duration(unit), false, true);
}

// What Arrow lacks of pandas' timedelta arithmetic: division and modulo of two durations, and
// a duration scaled by a number. Other pairs: nothing, for the general road. As NumPy, a
// duration scaled keeps its unit; two durations meet in the finer of theirs.
arrow::Result<std::optional<arrow::Datum>> DurationArithmetic(const std::string& working,
                                                              const arrow::Datum& a,
                                                              const arrow::Datum& b) {
  const bool divides = working == "truediv-unsafe" || working == "floordiv-unsafe" ||
                       working == "modulo-unsafe" || working == "divide";
  if (IsDuration(a) && IsDuration(b) && divides) {
    if (working == "modulo-unsafe") return DurationRemainder(a, b);
    const arrow::TimeUnit::type unit = std::max(DurationUnit(a), DurationUnit(b));
    ARROW_ASSIGN_OR_RAISE(auto x, CountsIn(a, unit));
    ARROW_ASSIGN_OR_RAISE(auto y, CountsIn(b, unit));
    if (working == "floordiv-unsafe") return DurationFloorQuotient(x, y);
    const std::string op = working == "divide" ? "truediv-unsafe" : working;
    ARROW_ASSIGN_OR_RAISE(auto counts, zuna::binop(op, x, y));
    if (op != "truediv-unsafe") {
      ARROW_ASSIGN_OR_RAISE(counts, DurationZeroDivisor(op, std::move(counts), x, y));
    }
    return counts;
  }
  const bool scales = working == "multiply" || working == "truediv-unsafe" ||
                      working == "floordiv-unsafe";
  const auto numeric = [](const arrow::Datum& d) {
    return zuna::check_is_numeric(d.type(), false, false) && d.type()->id() != arrow::Type::NA;
  };
  if (divides && IsDuration(a) && (numeric(b) || b.type()->id() == arrow::Type::BOOL)) {
    ARROW_ASSIGN_OR_RAISE(auto x, CountsIn(a, DurationUnit(a)));
    const std::string op = working == "divide" ? "truediv-unsafe" : working;
    return DivideDurationByNumber(op, x, b, DurationUnit(a));
  }
  if (!scales || !((IsDuration(a) && numeric(b)) || (working == "multiply" && numeric(a) && IsDuration(b)))) {
    return std::nullopt;
  }
  const bool floating = arrow::is_floating(a.type()->id()) || arrow::is_floating(b.type()->id());
  if (working == "multiply" && !floating) return std::nullopt;  // Arrow's own kernel
  const arrow::TimeUnit::type unit = DurationUnit(IsDuration(a) ? a : b);
  ARROW_ASSIGN_OR_RAISE(auto x, IsDuration(a) ? CountsIn(a, unit) : a);
  ARROW_ASSIGN_OR_RAISE(auto y, IsDuration(b) ? CountsIn(b, unit) : b);
  ARROW_ASSIGN_OR_RAISE(x, zuna::CastTo(std::move(x), arrow::float64(), false, true));
  ARROW_ASSIGN_OR_RAISE(y, zuna::CastTo(std::move(y), arrow::float64(), false, true));
  const std::string op = working == "truediv-unsafe" ? "divide" : working;
  ARROW_ASSIGN_OR_RAISE(auto counts, zuna::binop(op, std::move(x), std::move(y)));
  return ToDurations(std::move(counts), unit);
}

// pandas widens a float32 floor division to float64 where it fills x // 0 with an infinity or
// NaN: some row divides a present dividend by zero (an empty or all-missing one stays float32).
arrow::Result<arrow::Datum> WidenForZeroDivisor(arrow::Datum values, const arrow::Datum& dividend,
                                                const arrow::Datum& divisor) {
  // (a boolean or integer divisor compares as a number: False is a zero)
  ARROW_ASSIGN_OR_RAISE(auto number, zuna::CastTo(divisor, arrow::float32(), false, true));
  ARROW_ASSIGN_OR_RAISE(auto zero, zuna::CallFunction("equal", {number, arrow::Datum(0.0f)}));
  arrow::compute::NullOptions nan_is_null(/*nan_is_null=*/true);
  ARROW_ASSIGN_OR_RAISE(auto missing, zuna::CallFunction("is_null", {dividend}, &nan_is_null));
  ARROW_ASSIGN_OR_RAISE(auto present, zuna::CallFunction("invert", {missing}));
  ARROW_ASSIGN_OR_RAISE(auto filled, zuna::CallFunction("and", {zero, present}));
  ARROW_ASSIGN_OR_RAISE(auto any, zuna::CallFunction("any", {filled}));
  const auto& found = any.scalar_as<arrow::BooleanScalar>();
  if (!found.is_valid || !found.value) return values;
  return zuna::CastTo(std::move(values), arrow::float64(), false, true);
}

bool IsTemporal(const arrow::Datum& d) {
  return d.type()->id() == arrow::Type::TIMESTAMP || d.type()->id() == arrow::Type::DURATION;
}

// Whether `d` is a valid integer scalar equal to `value`.
bool IsIntegerScalar(const arrow::Datum& d, int64_t value) {
  if (!d.is_scalar() || !arrow::is_integer(d.type()->id()) || !d.scalar()->is_valid) return false;
  auto as_int64 = zuna::CastTo(d, arrow::int64(), false, false);
  return as_int64.ok() && as_int64->scalar_as<arrow::Int64Scalar>().value == value;
}

// A column (or scalar) with its missing slots holding 0, still missing.
arrow::Result<arrow::Datum> ZeroNullSlots(const arrow::Datum& d) {
  if (d.is_scalar() || d.null_count() == 0) return d;
  ARROW_ASSIGN_OR_RAISE(auto valid, zuna::CallFunction("is_valid", {d}));
  ARROW_ASSIGN_OR_RAISE(auto zero, zuna::CastTo(arrow::Datum(int64_t{0}), d.type(), false, false));
  ARROW_ASSIGN_OR_RAISE(auto filled, zuna::CallFunction("coalesce", {d, zero}));
  return zuna::CallFunction("if_else", {valid, filled, arrow::Datum(arrow::MakeNullScalar(d.type()))});
}

arrow::Result<arrow::Datum> CheckedWithoutNullSlots(const std::string& working,
                                                    const arrow::Datum& a, const arrow::Datum& b) {
  ARROW_ASSIGN_OR_RAISE(auto x, ZeroNullSlots(a));
  ARROW_ASSIGN_OR_RAISE(auto y, ZeroNullSlots(b));
  return zuna::binop(working, std::move(x), std::move(y));
}

// pandas' exceptions for the refusals of the library and of Arrow's kernels that pandas words
// otherwise; OK for the others.
arrow::Status PandasArithmeticError(const arrow::Status& status, const std::string& working) {
  const std::string& message = status.message();
  if (working.ends_with("_checked") && message.find("overflow") != std::string::npos) {
    return arrow::Status::Invalid("OverflowError: Overflow in int64 addition");
  }
  if (message.find("integers to negative integer powers are not allowed") != std::string::npos) {
    return arrow::Status::Invalid("ValueError: Integers to negative integer powers are not allowed.");
  }
  if (message.ends_with("not implemented for bool dtypes")) {
    return arrow::Status::Invalid("NotImplemented: ", message);
  }
  return arrow::Status::OK();
}

// Whether a text begins with an exception name ("TypeError: ", "NotImplemented: ", ...).
bool HasExceptionHead(const std::string& text) {
  const size_t colon = text.find(": ");
  if (colon == std::string::npos) return false;
  const std::string_view head(text.data(), colon);
  return head.find(' ') == std::string_view::npos &&
         (head.ends_with("Error") || head == "NotImplemented");
}

// pandas converts a column of times to the finer unit of the other time it meets in an addition
// or subtraction: one that leaves int64 there is its OutOfBoundsDatetime.
arrow::Status CheckTimesMeetUnit(const arrow::Datum& time, const arrow::Datum& other) {
  if (!time.is_chunked_array() || time.type()->id() != arrow::Type::TIMESTAMP || !IsTemporal(other)) {
    return arrow::Status::OK();
  }
  const auto unit = other.type()->id() == arrow::Type::TIMESTAMP
                        ? static_cast<const arrow::TimestampType&>(*other.type()).unit()
                        : static_cast<const arrow::DurationType&>(*other.type()).unit();
  // (pandas names the instant in UTC, whatever the zone)
  const auto& type = static_cast<const arrow::TimestampType&>(*time.type());
  ARROW_ASSIGN_OR_RAISE(auto naive, time.chunked_array()->View(arrow::timestamp(type.unit())));
  return CheckTimesFit(*naive, static_cast<const arrow::TimestampType&>(*naive->type()), unit);
}

// The name of the method pandas calls for an operator's function name ("rmodulo-unsafe" is
// "rmod").
std::string DunderStem(const std::string& name) {
  const bool reflected = name.front() == 'r';
  std::string stem = name.substr(reflected ? 1 : 0);
  stem = stem.substr(0, stem.find('-'));
  static const std::pair<const char*, const char*> kStems[] = {
      {"multiply", "mul"}, {"divide", "truediv"}, {"modulo", "mod"}, {"power", "pow"},
      {"subtract", "sub"}};
  for (const auto& [function, dunder] : kStems) {
    if (stem == function) stem = dunder;
  }
  return (reflected ? "r" : "") + stem;
}

// An arithmetic operator as Python prints it and as numpy names its ufunc.
struct OperatorNames {
  const char* stem;
  const char* symbol;
  const char* ufunc;
};
constexpr OperatorNames kOperatorNames[] = {
    {"add", "+", "add"},          {"sub", "-", "subtract"},           {"mul", "*", "multiply"},
    {"truediv", "/", "divide"},   {"floordiv", "//", "floor_divide"}, {"mod", "%", "remainder"},
    {"pow", "** or pow()", "power"}};

bool IsDictionary(const arrow::Datum& d) { return d.type() != nullptr && d.type()->id() == arrow::Type::DICTIONARY; }

// The name Python gives an operand in "unsupported operand type(s)": a categorical column is a
// Categorical, a column of numbers or booleans holds Python's numbers, a scalar is its value
// (NaT for a missing timestamp).
std::string OperandName(const arrow::Datum& d) {
  if (d.is_scalar() && !d.scalar()->is_valid && d.type()->id() == arrow::Type::TIMESTAMP) return "NaTType";
  return IsDictionary(d) ? "Categorical" : PythonTypeName(*d.type());
}

bool IsNumberOrBoolean(const arrow::DataType& type) {
  return arrow::is_integer(type.id()) || arrow::is_floating(type.id()) || type.id() == arrow::Type::BOOL;
}

// pandas' refusals of operand pairs before any kernel runs: arithmetic on a categorical, a
// number column with None (Python's TypeError on each element), and a number column with a
// text (numpy's ufunc refusal). `left` is a column; `right` a column or a scalar (None as the
// null scalar).
arrow::Status RefusedOperands(const std::string& name, const arrow::Datum& left, const arrow::Datum& right) {
  if (right.kind() == arrow::Datum::NONE) return arrow::Status::OK();
  const std::string dunder = DunderStem(name);
  const bool reflected = dunder.front() == 'r';
  const std::string stem = reflected ? dunder.substr(1) : dunder;
  const OperatorNames* names = nullptr;
  for (const auto& entry : kOperatorNames) {
    if (stem == entry.stem) names = &entry;
  }
  if (names == nullptr) return arrow::Status::OK();
  auto unsupported = [&](std::string a, std::string b) {
    if (reflected) std::swap(a, b);
    return arrow::Status::Invalid("TypeError: unsupported operand type(s) for ", names->symbol, ": '", a,
                                  "' and '", b, "'");
  };
  const bool none = right.is_scalar() && right.type()->id() == arrow::Type::NA;
  if (IsDictionary(left) || IsDictionary(right)) {
    if (right.is_scalar() || (IsDictionary(left) && IsDictionary(right))) {
      return unsupported(OperandName(left), OperandName(right));
    }
    return arrow::Status::Invalid("TypeError: Object with dtype category cannot perform the numpy op ",
                                  names->ufunc);
  }
  if (!IsNumberOrBoolean(*left.type()) || !right.is_scalar()) return arrow::Status::OK();
  if (none) return unsupported(OperandName(left), "NoneType");
  if (!zuna::check_is_string_like(right.type())) return arrow::Status::OK();
  // numpy names the text by its length in code points.
  const auto& text = static_cast<const arrow::BaseBinaryScalar&>(*right.scalar());
  int64_t points = 0;
  if (text.is_valid) {
    for (uint8_t byte : std::string_view(reinterpret_cast<const char*>(text.value->data()), text.value->size())) {
      points += (byte & 0xC0) != 0x80;
    }
  }
  std::string a = "dtype('" + NumpyTypeName(*left.type()) + "')";
  std::string b = "dtype('<U" + std::to_string(std::max<int64_t>(points, 1)) + "')";
  if (reflected) std::swap(a, b);
  if (stem == "mul" && arrow::is_integer(left.type()->id())) {
    return arrow::Status::Invalid(
        "TypeError: The 'out' kwarg is necessary when using the string multiply ufunc directly. Use "
        "numpy.strings.multiply to multiply strings without specifying 'out'.");
  }
  if (stem == "add" || stem == "sub" || stem == "mul") {
    return arrow::Status::Invalid("TypeError: ufunc '", names->ufunc,
                                  "' did not contain a loop with signature matching types (", a, ", ", b,
                                  ") -> None");
  }
  return arrow::Status::Invalid("TypeError: ufunc '", names->ufunc,
                                "' not supported for the input types, and the inputs could not be safely "
                                "coerced to any supported types according to the casting rule ''safe''");
}

// A column pandas holds as objects: texts, bytes, or no values at all (the null type).
bool IsObjectColumn(const arrow::Datum& d) {
  if (!d.is_arraylike()) return false;
  const auto id = d.type()->id();
  return id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING || id == arrow::Type::NA ||
         id == arrow::Type::BINARY || id == arrow::Type::LARGE_BINARY;
}

bool IsTextOperand(const arrow::Datum& d) {
  const auto id = d.type()->id();
  return id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING;
}

// Whether pandas' arithmetic on object arrays (Python's operator value by value) answers: an
// object column takes part, and the pair is neither a concatenation of texts nor a repetition
// of texts by integers, which have kernels.
bool ByPythonOperator(const std::string& dunder, const arrow::Datum& left, const arrow::Datum& right) {
  if (!IsObjectColumn(left) && !IsObjectColumn(right)) return false;
  const std::string stem = dunder.substr(dunder.front() == 'r' ? 1 : 0);
  auto count = [](const arrow::Datum& d) {
    return arrow::is_integer(d.type()->id()) || d.type()->id() == arrow::Type::BOOL;
  };
  if (stem == "add" && IsTextOperand(left) && IsTextOperand(right)) return false;
  if (stem == "mul" && ((IsTextOperand(left) && count(right)) || (count(left) && IsTextOperand(right)))) {
    return false;
  }
  return true;
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Arithmetic(const std::string& name,
                                                               const arrow::Datum& left,
                                                               const arrow::Datum& right) {
  const bool times = left.type()->id() == arrow::Type::TIMESTAMP && right.type()->id() == arrow::Type::TIMESTAMP;
  if (times && (name == "subtract" || name == "rsubtract")) {
    // pandas meets the units of two times before it looks at their zones.
    ARROW_RETURN_NOT_OK(CheckTimesMeetUnit(left, right));
    ARROW_RETURN_NOT_OK(CheckTimesMeetUnit(right, left));
  }
  ARROW_RETURN_NOT_OK(RefuseTimeArithmetic(name, left, right));
  if (ZonedTimesWithNumbersOfNoRows(name, left, right)) {
    return arrow::ChunkedArray::MakeEmpty(arrow::null());  // (pandas' empty object column)
  }
  ARROW_RETURN_NOT_OK(RefusedOperands(name, left, right));
  if (ByPythonOperator(DunderStem(name), left, right)) {
    return internal::PythonObjectArithmetic(DunderStem(name), *left.chunked_array(), right);
  }
  std::string working = name;
  const bool doubles =
      left.type()->id() == arrow::Type::DOUBLE && right.type()->id() == arrow::Type::DOUBLE;
  if (!doubles && name == "divide") working = "truediv-unsafe";
  if (!doubles && name == "rdivide") working = "rtruediv-unsafe";
  arrow::Datum a = left;
  arrow::Datum b = right;
  if (name.front() == 'r') {
    working.erase(0, 1);
    std::swap(a, b);
  }
  const bool temporal = IsTemporal(a) || IsTemporal(b);
  if (temporal && (working == "add" || working == "subtract")) {
    ARROW_RETURN_NOT_OK(CheckTimesMeetUnit(a, b));
    ARROW_RETURN_NOT_OK(CheckTimesMeetUnit(b, a));
    working += "_checked";  // a timestamp or duration past int64 raises, as pandas
  } else if (working == "multiply" && IsDuration(a) != IsDuration(b)) {
    // A duration scaled by a boolean is scaled by 0 or 1.
    arrow::Datum& other = IsDuration(a) ? b : a;
    if (other.type()->id() == arrow::Type::BOOL) {
      ARROW_ASSIGN_OR_RAISE(other, zuna::CastTo(std::move(other), arrow::int64(), false, true));
    }
  }
  ARROW_ASSIGN_OR_RAISE(std::optional<arrow::Datum> duration, DurationArithmetic(working, a, b));
  arrow::Result<arrow::Datum> result;
  std::optional<arrow::Datum> repeated;
  if (working == "multiply") {
    ARROW_ASSIGN_OR_RAISE(repeated, RepeatText(a, b));
  }
  std::optional<arrow::Datum> float_power;
  if (working == "power" && !temporal) {
    ARROW_ASSIGN_OR_RAISE(float_power, internal::NumPyFloatPower(a, b));
  }
  if (duration.has_value()) {
    result = std::move(*duration);
  } else if (repeated.has_value()) {
    result = std::move(*repeated);
  } else if (float_power.has_value()) {
    result = std::move(*float_power);
  } else if (arrow::is_string(left.type()->id()) && arrow::is_string(right.type()->id()) && working == "add") {
    // Texts of either offset width (pyarrow's storage holds large ones) join in the wider.
    const bool large = left.type()->id() == arrow::Type::LARGE_STRING || right.type()->id() == arrow::Type::LARGE_STRING;
    arrow::Datum x = a;
    arrow::Datum y = b;
    if (large) {
      ARROW_ASSIGN_OR_RAISE(x, arrow::compute::Cast(a, arrow::large_utf8()));
      ARROW_ASSIGN_OR_RAISE(y, arrow::compute::Cast(b, arrow::large_utf8()));
    }
    arrow::Datum separator = large ? arrow::Datum(std::make_shared<arrow::LargeStringScalar>(""))
                                   : arrow::Datum(std::make_shared<arrow::StringScalar>(""));
    result = zuna::CallFunction("binary_join_element_wise", {x, y, separator});
  } else {
    result = zuna::binop(working, a, b);
  }
  if (!result.ok() && working.ends_with("_checked")) {
    // A missing timestamp may hold any value under its null bit, which the checked kernel
    // reads: retry with those slots zeroed before calling it an overflow.
    result = CheckedWithoutNullSlots(working, a, b);
  }
  if (!result.ok()) {
    ARROW_RETURN_NOT_OK(PandasArithmeticError(result.status(), working));
  }
  if (result.status().IsNotImplemented()) {
    // Arrow has no kernel for the pair: pandas' refusal of the operand types.
    return arrow::Status::Invalid("TypeError: unsupported operand type(s) for ", name, ": '",
                                  a.type()->ToString(), "' and '", b.type()->ToString(), "'");
  }
  if (result.status().IsInvalid() && !HasExceptionHead(result.status().message())) {
    // The library's refusals of boolean operands are pandas' TypeErrors.
    return arrow::Status::Invalid("TypeError: ", result.status().message());
  }
  ARROW_ASSIGN_OR_RAISE(auto values, std::move(result));
  if (working == "floordiv-unsafe" && values.type()->id() == arrow::Type::FLOAT) {
    ARROW_ASSIGN_OR_RAISE(values, WidenForZeroDivisor(std::move(values), a, b));
  }
  if (working == "power" && !temporal && !float_power.has_value()) {
    ARROW_ASSIGN_OR_RAISE(values, PowerOnes(std::move(values), a, b));
    // numpy squares a boolean into int8.
    if (a.type()->id() == arrow::Type::BOOL && IsIntegerScalar(b, 2)) {
      ARROW_ASSIGN_OR_RAISE(values, zuna::CastTo(std::move(values), arrow::int8(), false, true));
    }
  }
  if (working == "modulo-unsafe" && arrow::is_integer(values.type()->id()) && IsIntegerScalar(b, 0)) {
    // x % 0 is NaN, so the integer remainder by a zero scalar is float64 also without rows.
    ARROW_ASSIGN_OR_RAISE(values, zuna::CastTo(std::move(values), arrow::float64(), false, true));
  }
  ARROW_ASSIGN_OR_RAISE(auto column, AsChunkedArray(std::move(values)));
  return StoreNaNAsNull(std::move(column));
}

// ---- Kernels --------------------------------------------------------------------------------

// The operators in registration order: the kernel-name stem and the function name every kernel
// of the operator passes on. A reflected operator passes its forward name behind an "r".
struct Operator {
  const char* stem;
  const char* function;
};
constexpr Operator kOperators[] = {
    {"add", "add"},           {"floordiv", "floordiv-unsafe"},   {"mod", "modulo-unsafe"},
    {"mul", "multiply"},      {"pow", "power"},                  {"sub", "subtract"},
    {"truediv", "divide"},    {"radd", "radd"},                  {"rfloordiv", "rfloordiv-unsafe"},
    {"rmod", "rmodulo-unsafe"}, {"rmul", "rmultiply"},           {"rpow", "rpower"},
    {"rsub", "rsubtract"},    {"rtruediv", "rdivide"},           {"eq", "equal"},
    {"ge", "greater_equal"},  {"gt", "greater"},                 {"le", "less_equal"},
    {"lt", "less"},           {"ne", "not_equal"},               {"and", "and"},
    {"or", "or"},             {"xor", "xor"},
};

// The class of pandas' array that holds `column` in a frame's block.
std::string ArrayClassName(const Column& column) {
  if (column.Type()->id() == arrow::Type::DICTIONARY) return "Categorical";
  if (HoldsArrowStringDtype(column)) return "ArrowStringArray";
  if (HoldsArrowDtype(column)) return "ArrowExtensionArray";
  if (column.IsObjectDtype()) return "ndarray";
  const std::string path = PandasArrayClassPath(*column.Type(), column.IsNullableDtype());
  return path.substr(path.rfind('.') + 1);
}

// pandas refuses a text on the left of % before it meets any value (Python would format the
// text with them), naming what it met: the Series, or the array of a frame's first column (a
// frame's objects of no rows meet no value, Python's operator is never called). OK otherwise.
arrow::Status CheckNoTextFormatted(const std::string& function, const TableHandle& left, const ScalarPtr& right,
                                   bool series) {
  if (function != "rmodulo-unsafe" || right == nullptr || right->type() != velocane::Scalar::Type::String ||
      left.table == nullptr) {
    return arrow::Status::OK();
  }
  if (series) return arrow::Status::Invalid("TypeError: Series cannot perform the operation mod");
  for (const auto& column : left.table->data_columns) {
    const auto id = column->Type()->id();
    const bool objects = column->IsObjectDtype() || HoldsPythonObjects(*column->Type()) ||
                         (!column->IsNullableDtype() && (arrow::is_base_binary_like(id) || id == arrow::Type::NA));
    if (objects && left.table->num_rows == 0) continue;
    return arrow::Status::Invalid("TypeError: ", ArrayClassName(*column), " cannot perform the operation mod");
  }
  return arrow::Status::OK();
}

// An operator's answer as a handle: the storage of texts and categories carried from the
// operands; an answer in pd.ArrowDtype is flagged where pandas' ArrowExtensionArray gave it (the
// operand whose array answers keeps its storage).
TableResult OperatorAnswer(const arrow::Result<std::shared_ptr<ZunaTable>>& table, TableHandles read) {
  if (!table.ok()) return TranslateError(table.status());
  const auto inputs = TablesRead(read);
  return NewHandleWithChain(WithTextStorageKindsOf(inputs, WithZoneKindsOf(inputs, *table)));
}

template <size_t kOp, bool kSeries>
TableResult ScalarShape(const TableHandle& left, const ScalarPtr& right) {
  if (arrow::Status status = CheckNoTextFormatted(kOperators[kOp].function, left, right, kSeries); !status.ok()) {
    return TranslateError(status);
  }
  return OperatorAnswer(TableWithScalar(left, right, kOperators[kOp].function), {left});
}
using TablesFunction = arrow::Result<std::shared_ptr<ZunaTable>> (*)(const TableHandle&,
                                                                     const TableHandle&,
                                                                     const std::string&);
template <TablesFunction kShape, size_t kOp>
TableResult TablesShape(const TableHandle& left, const TableHandle& right) {
  return OperatorAnswer(kShape(left, right, kOperators[kOp].function), {left, right});
}

// The five shapes of one operator, in registration order.
template <size_t kOp>
void AddOperator(vevo::KernelRegistry& registry) {
  const std::string head = std::string("velocane.") + kOperators[kOp].stem + ".";
  registry.AddKernel(head + "vector.scalar", VEVO_KERNEL(ScalarShape<kOp, true>));
  registry.AddKernel(head + "vector.vector", VEVO_KERNEL(TablesShape<VectorWithVector, kOp>));
  registry.AddKernel(head + "table.scalar", VEVO_KERNEL(ScalarShape<kOp, false>));
  registry.AddKernel(head + "table.vector", VEVO_KERNEL(TablesShape<TableWithVector, kOp>));
  registry.AddKernel(head + "table.table", VEVO_KERNEL(TablesShape<TableWithTable, kOp>));
}

template <size_t... kOps>
void AddOperators(vevo::KernelRegistry& registry, std::index_sequence<kOps...>) {
  (AddOperator<kOps>(registry), ...);
}

}  // namespace

void RegisterZunaBinopKernels(vevo::KernelRegistry& registry) {
  AddOperators(registry, std::make_index_sequence<std::size(kOperators)>());
}

arrow::Result<std::shared_ptr<velocane::Scalar>> CorrVecVec(std::shared_ptr<ZunaTable> left,
                                                           std::shared_ptr<ZunaTable> right,
                                                           const std::string& method,
                                                           uint32_t min_periods) {
  if (method != "pearson") {
    return arrow::Status::NotImplemented("corr: supports only calculation of pearson correlation!");
  }
  if (left->data_columns.empty() || right->data_columns.empty()) {
    return arrow::Status::Invalid("ValueError: series_corr: both operands need a data column");
  }
  ARROW_ASSIGN_OR_RAISE(AlignedTables aligned, alignRowIndex(std::move(left), std::move(right)));
  ColumnVector columns = ConcatColumnVectors(aligned.data_columns[0], aligned.data_columns[1]);
  // Each side as floats, the left first, as the frame's correlation reads its columns.
  ARROW_RETURN_NOT_OK(MixedValuesAsFloats(columns));
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(columns));
  std::vector<bool> arrow_dtypes;
  for (const auto& column : columns) arrow_dtypes.push_back(HoldsArrowDtype(*column));
  ARROW_RETURN_NOT_OK(AsNumbersForCorrelation(arrays, arrow_dtypes));
  ARROW_ASSIGN_OR_RAISE(auto coefficient, zuna::ComputeCorrelation(arrays[0], arrays[1], min_periods, nullptr));
  return ToVelocane(std::move(coefficient));
}

bool is_comparison_op(const std::string& name) {
  return name == "equal" || name == "not_equal" || name == "greater" ||
         name == "greater_equal" || name == "less" || name == "less_equal";
}

const char* arithmeticOperatorFunction(int64_t code) {
  // The first 14 operators are the arithmetic ones, in code order.
  constexpr int64_t kArithmetic = 14;
  if (code < 0 || code >= kArithmetic) return nullptr;
  return kOperators[code].function;
}

arrow::Result<std::shared_ptr<ZunaTable>> binopVectorScalar(
    const TableHandle& left, const std::shared_ptr<velocane::Scalar>& right,
    const std::string& name) {
  return TableWithScalar(left, right, name);
}

arrow::Result<std::shared_ptr<ZunaTable>> binopVectorVector(const TableHandle& left,
                                                            const TableHandle& right,
                                                            const std::string& name) {
  return VectorWithVector(left, right, name);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> binopDatum(const std::string& name,
                                                               const arrow::Datum& left,
                                                               const arrow::Datum& right) {
  ZUNA_LOG(4) << "binopDatum" << ": func=" << name << "\n";
  if (!left.is_chunked_array() || !(right.is_chunked_array() || right.is_scalar())) {
    return arrow::Status::Invalid("binopDatum: the left operand must be a column and the right ",
                                  "a column or a scalar");
  }
  if (right.is_chunked_array() && right.length() != left.length()) {
    return arrow::Status::Invalid("lengths of arguments are different");
  }
  if (is_comparison_op(name)) return Compare(name, left, right);
  if (name == "and" || name == "or" || name == "xor") return Logical(name, left, right);
  if (name.empty()) return arrow::Status::Invalid("binopDatum: no operator");
  return Arithmetic(name, left, right);
}

arrow::Result<AlignedTables> alignRowIndex(std::shared_ptr<ZunaTable> left,
                                           std::shared_ptr<ZunaTable> right) {
  AlignOptions options;
  options.mode = AlignOptions::AlignMode::Outer;
  options.legacy_order = velocane::_GetPdVersionUnder2();
  return AlignTablesOnIndex({std::move(left), std::move(right)}, &options);
}

// The class of NumPy's dtype of a number or boolean type ("Int64DType", "UInt8DType", "BoolDType").
std::string NumpyDTypeClass(const arrow::DataType& type) {
  std::string name = toPandasDtypeName(type);
  if (name.starts_with("uint")) return "UInt" + name.substr(4) + "DType";
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name + "DType";
}

namespace {

// Booleans plus or minus naive times or durations count as 1 and 0 of the times' unit, as
// NumPy adds them; pandas' nullable booleans hand NumPy objects, which times refuse. (Times
// subtracted from booleans are refused with the other numbers.)
arrow::Status BooleansAsNanoseconds(const std::string& name, const Column& left,
                                    std::shared_ptr<arrow::ChunkedArray>& l, const Column& right,
                                    std::shared_ptr<arrow::ChunkedArray>& r) {
  // (a reflected operator as written: its right operand first)
  if (name == "radd" || name == "rsubtract") return BooleansAsNanoseconds(name.substr(1), right, r, left, l);
  if (name != "add" && name != "subtract") return arrow::Status::OK();
  const auto naive_or_duration = [](const arrow::DataType& type) {
    return type.id() == arrow::Type::DURATION ||
           (type.id() == arrow::Type::TIMESTAMP && static_cast<const arrow::TimestampType&>(type).timezone().empty());
  };
  const bool left_bool = l->type()->id() == arrow::Type::BOOL && naive_or_duration(*r->type());
  const bool right_bool = r->type()->id() == arrow::Type::BOOL && naive_or_duration(*l->type());
  if (!left_bool && !right_bool) return arrow::Status::OK();
  auto& flags = left_bool ? l : r;
  const auto& time = left_bool ? r->type() : l->type();
  if (left_bool && name == "subtract" && time->id() == arrow::Type::TIMESTAMP) return arrow::Status::OK();
  if ((left_bool ? left : right).IsNullableDtype() && time->id() == arrow::Type::TIMESTAMP) {
    return arrow::Status::Invalid("ValueError: Could not convert object to NumPy datetime");
  }
  const auto unit = time->id() == arrow::Type::TIMESTAMP ? static_cast<const arrow::TimestampType&>(*time).unit()
                                                         : static_cast<const arrow::DurationType&>(*time).unit();
  ARROW_ASSIGN_OR_RAISE(auto counts, zuna::CastChunkedArray(flags, arrow::int64()));
  ARROW_ASSIGN_OR_RAISE(flags, zuna::CastChunkedArray(counts, arrow::duration(unit)));
  return arrow::Status::OK();
}

// The left operand's name, or the default name where the two differ and it is not kept.
std::shared_ptr<ColumnName> ResultName(const Column& left, const Column& right, bool keep_left_name) {
  if (keep_left_name || left.name->Equals(*right.name, -1)) return left.name;
  return ColumnName::MakeDefaultColumnNames(left.name->LevelCount(), !left.name->IsSingleLevel());
}

// and, or, xor of pandas' string dtype (`texts`, the left operand where `texts_left`) beside a
// column of numbers or booleans (`other`), refused as pandas refuses them: a boolean asks a
// missing text (pd.NA) for its truth; Arrow-backed texts refuse the other dtype; Python-backed
// texts meet the other column value by value from the first row (a masked number is its stored
// value). None where pandas answers, for other operands, and for columns without rows.
std::optional<arrow::Status> StringDtypeLogic(const std::string& name, const Column& texts,
                                              const arrow::ChunkedArray& text_values, const Column& other,
                                              const arrow::ChunkedArray& other_values, bool texts_left) {
  if (!IsNumberOrBoolean(*other_values.type()) || other.IsObjectDtype() || text_values.length() == 0 ||
      other_values.length() == 0) {
    return std::nullopt;
  }
  const bool boolean = other_values.type()->id() == arrow::Type::BOOL;
  const bool arrow_backed = texts.pyarrow_storage;
  if (boolean && (!texts_left || (!arrow_backed && other.IsNullableDtype()))) {
    // (texts without a missing value are NumPy's booleans of them)
    if (text_values.null_count() == 0) return std::nullopt;
    return arrow::Status::Invalid("TypeError: boolean value of NA is ambiguous");
  }
  const std::string op = name == "xor" ? "xor" : name + "_";
  if (arrow_backed) {
    return arrow::Status::Invalid("TypeError: operation '", texts_left ? op : "r" + op,
                                  "' not supported for dtype 'string' with dtype '",
                                  texts_left ? PandasDtypeNameOf(other) : toPandasDtypeName(*other_values.type()), "'");
  }
  const std::string symbol = LogicSymbol(name);
  const auto first = text_values.GetScalar(0);
  const bool first_missing = first.ok() && !(*first)->is_valid;
  const std::string text = boolean || !first_missing ? "str" : "NAType";
  const std::string number = PythonTypeName(*other_values.type());
  return arrow::Status::Invalid("TypeError: unsupported operand type(s) for ", symbol, ": '",
                                texts_left ? text : number, "' and '", texts_left ? number : text, "'");
}

// and, or, xor of pandas' string dtype held by Python, of missing texts only, on the left of
// NumPy's booleans: pandas takes NA's own logic row by row, Kleene's, and answers objects (NA
// and booleans) for and, or, and the string dtype of NA only for xor. None for other operands.
std::optional<arrow::Result<std::shared_ptr<Column>>> MissingTextsLogic(const std::string& name, const Column& texts,
                                                                       const std::shared_ptr<arrow::ChunkedArray>& text_values,
                                                                       const Column& other,
                                                                       const std::shared_ptr<arrow::ChunkedArray>& other_values,
                                                                       std::shared_ptr<velocane::ColumnName> result_name) {
  if (texts.pyarrow_storage || other_values->type()->id() != arrow::Type::BOOL || other.IsNullableDtype() ||
      other.IsObjectDtype() || text_values->length() == 0 || text_values->null_count() != text_values->length() ||
      other_values->length() != text_values->length()) {
    return std::nullopt;
  }
  if (name == "xor") return ChunkedArrayColumn::Make(std::move(result_name), text_values, /*nullable_dtype=*/true);
  const auto missing = [&]() -> arrow::Result<std::shared_ptr<Column>> {
    ARROW_ASSIGN_OR_RAISE(auto nulls, zuna::MakeChunkedArrayOfNull(text_values->length(), arrow::boolean()));
    ARROW_ASSIGN_OR_RAISE(auto answer, arrow::compute::CallFunction(name == "and" ? "and_kleene" : "or_kleene",
                                                                   {arrow::Datum(nulls), arrow::Datum(other_values)}));
    return WithMissingMarker(ChunkedArrayColumn::Make(std::move(result_name), answer.chunked_array(), /*nullable_dtype=*/false,
                                                      /*object_dtype=*/true),
                             MissingMarker::kNA);
  };
  return missing();
}

// and, or, xor of numbers or booleans beside an object column of None only (`nones`, the right
// operand where `nones_right`): pandas makes NumPy's booleans of the objects, None being False.
// A masked integer column then answers NA in every row, the boolean dtype meets False by
// Kleene's logic, and floats refuse the boolean in Python's words. None for other operands.
std::optional<arrow::Result<std::shared_ptr<arrow::ChunkedArray>>> NoneObjectsLogic(
    const std::string& name, const Column& other, const std::shared_ptr<arrow::ChunkedArray>& values,
    bool nones_right) {
  const auto id = values->type()->id();
  const bool masked = other.IsNullableDtype();
  if (masked && arrow::is_integer(id)) return zuna::MakeChunkedArrayOfNull(values->length(), arrow::boolean());
  if (masked && id == arrow::Type::BOOL) {
    if (name != "and") return values;
    ARROW_ASSIGN_OR_RAISE(auto falses, arrow::MakeArrayFromScalar(arrow::BooleanScalar(false), values->length()));
    return std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{std::move(falses)}, arrow::boolean());
  }
  if (arrow::is_floating(id) && (masked || nones_right)) {
    const std::string symbol = LogicSymbol(name);
    return arrow::Status::Invalid("TypeError: unsupported operand type(s) for ", symbol, ": '",
                                  nones_right ? "float" : "bool", "' and '", nones_right ? "bool" : "float", "'");
  }
  return std::nullopt;
}

}  // namespace

// and, or, xor of pandas' masked floats beside floats: pandas hands the masked array's stored
// values and the other's to Python's operator pair by pair (on the masked array's side), the
// other's missing ones as False, skipping the pairs whose masked value is missing: the first
// other pair refuses the operator ('float' beside 'float' or 'bool'); without one, every row is
// missing, of the boolean dtype. None for other operands.
std::optional<arrow::Result<std::shared_ptr<Column>>> MaskedFloatsLogic(const std::string& name, const Column& left,
                                                                       const arrow::ChunkedArray& l,
                                                                       const Column& right,
                                                                       const arrow::ChunkedArray& r,
                                                                       std::shared_ptr<ColumnName> result_name) {
  const auto masked_floats = [](const Column& column, const arrow::ChunkedArray& values) {
    return column.IsNullableDtype() && arrow::is_floating(values.type()->id());
  };
  const auto floats = [](const Column& column, const arrow::ChunkedArray& values) {
    return !column.IsObjectDtype() && arrow::is_floating(values.type()->id());
  };
  const bool masked_left = masked_floats(left, l);
  if (!IsLogicalOp(name) || !floats(left, l) || !floats(right, r) || (!masked_left && !masked_floats(right, r)) ||
      l.length() == 0 || l.length() != r.length()) {
    return std::nullopt;
  }
  const arrow::ChunkedArray& masked = masked_left ? l : r;
  const arrow::ChunkedArray& other = masked_left ? r : l;
  int64_t row = 0;
  for (const auto& chunk : masked.chunks()) {
    for (int64_t i = 0; i < chunk->length(); ++i, ++row) {
      if (!chunk->IsValid(i)) continue;
      auto value = other.GetScalar(row);
      if (!value.ok()) return value.status();
      const std::string other_type = (*value)->is_valid ? "float" : "bool";
      return arrow::Status::Invalid("TypeError: unsupported operand type(s) for ", LogicSymbol(name), ": '",
                                    masked_left ? "float" : other_type, "' and '", masked_left ? other_type : "float",
                                    "'");
    }
  }
  auto missing = zuna::MakeChunkedArrayOfNull(l.length(), arrow::boolean());
  if (!missing.ok()) return missing.status();
  return ChunkedArrayColumn::Make(std::move(result_name), *std::move(missing), /*nullable_dtype=*/true);
}

arrow::Result<std::shared_ptr<Column>> binopColumns(std::shared_ptr<Column> left,
                                                    std::shared_ptr<Column> right,
                                                    const std::string& name, bool keep_left_name) {
  ARROW_ASSIGN_OR_RAISE(auto l, left->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto r, right->ToChunkedArray());
  if ((HoldsArrowStringDtype(*left) || HoldsArrowStringDtype(*right)) && !is_comparison_op(name)) {
    // (NumPy's booleans on the left meet the texts' truths, which StringDtypeLogic words; booleans
    // held as objects hand the operator over)
    const bool texts_left = HoldsArrowStringDtype(*left);
    // (a reflected operator of two such columns is the right one's forward operator)
    const bool right_runs = texts_left && HoldsArrowStringDtype(*right) && name.front() == 'r';
    if (texts_left || !IsLogicalOp(name) || l->type()->id() != arrow::Type::BOOL || left->IsObjectDtype()) {
      auto refused = right_runs   ? ArrowTextsRefusal(name.substr(1), true, *left, *l->type())
                     : texts_left ? ArrowTextsRefusal(name, true, *right, *r->type())
                                  : ArrowTextsRefusal(name, false, *left, *l->type());
      if (refused) return *refused;
    }
  }
  if (IsLogicalOp(name)) {
    const char* left_array = LogicRefusingArray(*left);
    const char* right_array = LogicRefusingArray(*right);
    if (left_array != nullptr && right_array != nullptr) return ArrayRefusesLogic(name, left_array, right_array);
  }
  // A nullable operand makes the result nullable, as pandas' nullable dtypes do.
  const bool nullable = left->IsNullableDtype() || right->IsNullableDtype();
  auto string_dtype = [](const Column& column, const std::shared_ptr<arrow::ChunkedArray>& values) {
    return column.IsNullableDtype() && IsTextOperand(arrow::Datum(values));
  };
  if (IsLogicalOp(name) && string_dtype(*left, l) && string_dtype(*right, r)) {
    return StringArrayLogical(name, "StringArray");
  }
  if (auto answer = MaskedFloatsLogic(name, *left, *l, *right, *r, ResultName(*left, *right, keep_left_name))) {
    return std::move(*answer);
  }
  const bool left_nones = l->type()->id() == arrow::Type::NA, right_nones = r->type()->id() == arrow::Type::NA;
  if (IsLogicalOp(name) && left_nones != right_nones && l->length() > 0) {
    auto answer = right_nones ? NoneObjectsLogic(name, *left, l, true) : NoneObjectsLogic(name, *right, r, false);
    if (answer) {
      ARROW_ASSIGN_OR_RAISE(auto values, std::move(*answer));
      return ChunkedArrayColumn::Make(ResultName(*left, *right, keep_left_name), std::move(values), true, false);
    }
  }
  if (IsLogicalOp(name) && string_dtype(*left, l) != string_dtype(*right, r)) {
    const bool texts_left = string_dtype(*left, l);
    if (texts_left) {
      if (auto answer = MissingTextsLogic(name, *left, l, *right, r, ResultName(*left, *right, keep_left_name))) {
        return std::move(*answer);
      }
    }
    const auto refused = texts_left ? StringDtypeLogic(name, *left, *l, *right, *r, true)
                                    : StringDtypeLogic(name, *right, *r, *left, *l, false);
    if (refused) return *refused;
  }
  if (IsLogicalOp(name) && IsObjectColumn(arrow::Datum(l)) && !left->IsNullableDtype() && l->length() > 0 &&
      right->IsNullableDtype() && arrow::is_floating(r->type()->id())) {
    const std::string symbol = LogicSymbol(name);
    return arrow::Status::Invalid("TypeError: unsupported operand type(s) for ", symbol, ": '",
                                  FirstObjectTypeName(*l), "' and 'float'");
  }
  // (NumPy's numbers meet NaT and pd.NA among texts, which refuse them, where they skip None and NaN)
  const MissingMarker left_missing = ObjectMissingMarker(*left);
  if (IsLogicalOp(name) && IsObjectColumn(arrow::Datum(l)) && l->length() > 0 &&
      FirstObjectTypeName(*l) == "bool" && !right->IsNullableDtype() && IsNumberOrBoolean(*r->type()) &&
      (left_missing == MissingMarker::kNaT ||
       (left_missing == MissingMarker::kNA && r->type()->id() != arrow::Type::BOOL))) {
    const std::string symbol = LogicSymbol(name);
    return arrow::Status::Invalid("TypeError: unsupported operand type(s) for ", symbol, ": '",
                                  left_missing == MissingMarker::kNaT ? "NaTType" : "NAType", "' and '",
                                  PythonTypeName(*r->type()), "'");
  }
  ARROW_RETURN_NOT_OK(BooleansAsNanoseconds(name, *left, l, *right, r));
  ARROW_ASSIGN_OR_RAISE(auto flags, BooleansBesideOtherKinds(name, l, left->IsNullableDtype(), r,
                                                             right->IsNullableDtype(), left_missing,
                                                             ObjectMissingMarker(*right)));
  if (flags.has_value()) {
    // (pandas' boolean dtype where one decides by Kleene's logic, else NumPy's)
    const bool kleene = (l->type()->id() == arrow::Type::BOOL && left->IsNullableDtype()) ||
                        (r->type()->id() == arrow::Type::BOOL && right->IsNullableDtype());
    return ChunkedArrayColumn::Make(ResultName(*left, *right, keep_left_name), std::move(*flags), kleene, false);
  }
  ARROW_ASSIGN_OR_RAISE(auto apart,
                        CompareKindsApart(name, l, left->IsNullableDtype(), r, right->IsNullableDtype()));
  if (apart.has_value()) {
    // Nullable where pandas' masked numbers answer (the left operand), bool beside times.
    const auto lid = l->type()->id();
    const bool masked_answer = left->IsNullableDtype() && lid != arrow::Type::TIMESTAMP && lid != arrow::Type::DURATION;
    return ChunkedArrayColumn::Make(ResultName(*left, *right, keep_left_name), std::move(*apart), masked_answer,
                                    false);
  }
  ARROW_ASSIGN_OR_RAISE(auto by_texts, OrderWithCategoryValues(name, *l, left->IsNullableDtype(), *r));
  if (by_texts.has_value()) {
    // (boolean where pandas' masked numbers answer)
    return ChunkedArrayColumn::Make(ResultName(*left, *right, keep_left_name), std::move(*by_texts),
                                    left->IsNullableDtype(), false);
  }
  const Column& beside_categories = l->type()->id() == arrow::Type::DICTIONARY ? *right : *left;
  const std::string arrow_class = HoldsArrowStringDtype(beside_categories) ? "pandas.core.arrays.string_arrow.ArrowStringArray"
                                  : HoldsArrowDtype(beside_categories)     ? "pandas.core.arrays.arrow.array.ArrowExtensionArray"
                                                                           : "";
  ARROW_RETURN_NOT_OK(CheckCategoricalOrderingWithArray(name, *l->type(), left->IsNullableDtype(), *r->type(),
                                                        right->IsNullableDtype(), arrow_class));
  const bool masked =
      IsMaskedOperation(name, arrow::Datum(l), arrow::Datum(r), left->IsNullableDtype(), right->IsNullableDtype());
  const bool integers = arrow::is_integer(l->type()->id()) && arrow::is_integer(r->type()->id());
  const auto masked_number = [](const Column& column, const arrow::ChunkedArray& values) {
    return !column.IsNullableDtype() || IsNumberOrBoolean(*values.type());
  };
  const bool left_texts = string_dtype(*left, l);
  const auto& others = left_texts ? *right : *left;
  const auto& other_values = left_texts ? r : l;
  if (IsLogicalOp(name) && l->length() == 0 && left_texts != string_dtype(*right, r) &&
      (others.IsObjectDtype() || (IsNumberOrBoolean(*other_values->type()) &&
                                  !(others.IsNullableDtype() && other_values->type()->id() == arrow::Type::BOOL)))) {
    // No value meets another: pandas' string dtype answers its own dtype beside numbers and
    // objects (beside its boolean dtype, that).
    const auto& texts = left_texts ? left : right;
    return texts->Rename(ResultName(*left, *right, keep_left_name));
  }
  if (IsLogicalOp(name) && nullable && l->length() == 0 && !integers && masked_number(*left, *l) &&
      masked_number(*right, *r) && (IsNumberOrBoolean(*l->type()) || IsNumberOrBoolean(*r->type()))) {
    // No value meets another: pandas' masked arrays answer their boolean dtype.
    ARROW_ASSIGN_OR_RAISE(auto empty, zuna::MakeChunkedArrayOfNull(0, arrow::boolean()));
    return ChunkedArrayColumn::Make(ResultName(*left, *right, keep_left_name), std::move(empty), true, false);
  }
  const auto uint64_beside_signed = [](const arrow::DataType& a, const arrow::DataType& b) {
    return a.id() == arrow::Type::UINT64 && arrow::is_signed_integer(b.id());
  };
  if (IsLogicalOp(name) && (uint64_beside_signed(*l->type(), *r->type()) ||
                            uint64_beside_signed(*r->type(), *l->type()))) {
    // NumPy has no bit-wise loop for uint64 beside a signed integer: pandas combines Python's
    // integers, as objects.
    const std::string method = name == "and" ? "__and__" : name == "or" ? "__or__" : "__xor__";
    ARROW_ASSIGN_OR_RAISE(auto objects, internal::PandasSeriesPairCall(left, right, method));
    return objects->Rename(ResultName(*left, *right, keep_left_name));
  }
  const auto masked_integers = [](const Column& column, const arrow::ChunkedArray& values) {
    return column.IsNullableDtype() && arrow::is_integer(values.type()->id());
  };
  const auto booleans = [](const Column& column, const arrow::ChunkedArray& values) {
    return !column.IsObjectDtype() && values.type()->id() == arrow::Type::BOOL;
  };
  // (the boolean dtype on the left makes booleans of the integers instead)
  if (IsLogicalOp(name) && ((masked_integers(*left, *l) && booleans(*right, *r)) ||
                            (booleans(*left, *l) && !left->IsNullableDtype() && masked_integers(*right, *r)))) {
    // Booleans beside pandas' nullable integers: bit by bit as integers, True where not 0,
    // missing where an operand is (all-missing integers too).
    const auto& integers = arrow::is_integer(l->type()->id()) ? l : r;
    ARROW_ASSIGN_OR_RAISE(auto a, zuna::CastChunkedArray(l, integers->type()));
    ARROW_ASSIGN_OR_RAISE(auto b, zuna::CastChunkedArray(r, integers->type()));
    ARROW_ASSIGN_OR_RAISE(auto bits, zuna::binop("bit_wise_" + name, arrow::Datum(a), arrow::Datum(b)));
    ARROW_ASSIGN_OR_RAISE(auto zero, arrow::MakeScalar(integers->type(), 0));
    ARROW_ASSIGN_OR_RAISE(auto flags, zuna::CallFunction("not_equal", {bits, arrow::Datum(std::move(zero))}));
    ARROW_ASSIGN_OR_RAISE(auto out, AsChunkedArray(std::move(flags)));
    return ChunkedArrayColumn::Make(ResultName(*left, *right, keep_left_name), std::move(out), true, false);
  }
  // pandas' nullable integers combine bit by bit, missing where an operand is, all-missing ones too.
  const bool masked_bits = nullable && IsLogicalOp(name) && arrow::is_integer(l->type()->id()) &&
                           arrow::is_integer(r->type()->id());
  std::shared_ptr<arrow::ChunkedArray> out;
  if (masked_bits) {
    ARROW_ASSIGN_OR_RAISE(auto bits, zuna::binop("bit_wise_" + name, arrow::Datum(l), arrow::Datum(r)));
    ARROW_ASSIGN_OR_RAISE(out, AsChunkedArray(std::move(bits)));
  } else {
    ARROW_ASSIGN_OR_RAISE(out, masked ? MaskedBinop(name, arrow::Datum(l), arrow::Datum(r), left->IsNullableDtype(),
                                                          right->IsNullableDtype())
                                      : binopDatum(name, arrow::Datum(l), arrow::Datum(r)));
  }
  // A categorical's == and != against nullable numbers compare NumPy's floats of them: a
  // missing row is unequal, and the answer bool.
  const bool categorical_decides = (name == "equal" || name == "not_equal") &&
                                   l->type()->id() == arrow::Type::DICTIONARY && right->IsNullableDtype() &&
                                   (arrow::is_integer(r->type()->id()) || arrow::is_floating(r->type()->id()));
  if (categorical_decides) {
    const auto fill = std::make_shared<arrow::BooleanScalar>(name == "not_equal");
    ARROW_ASSIGN_OR_RAISE(auto filled, zuna::CallFunction("coalesce", {arrow::Datum(out), arrow::Datum(fill)}));
    ARROW_ASSIGN_OR_RAISE(out, AsChunkedArray(std::move(filled)));
    return ChunkedArrayColumn::Make(ResultName(*left, *right, keep_left_name), std::move(out), false, false);
  }
  if (nullable && is_comparison_op(name)) {
    ARROW_ASSIGN_OR_RAISE(out, MissingWhereOperandsAre(std::move(out), arrow::Datum(l), arrow::Datum(r)));
  }
  if (IsLogicalOp(name) && !nullable && (left->IsObjectDtype() || right->IsObjectDtype())) {
    ARROW_ASSIGN_OR_RAISE(out, ObjectsLogicalAnswer(std::move(out)));
  }
  const bool objects = GivesObjects(name) && (left->IsObjectDtype() || right->IsObjectDtype());
  return ChunkedArrayColumn::Make(ResultName(*left, *right, keep_left_name), std::move(out), nullable, objects);
}

arrow::Result<std::shared_ptr<ZunaTable>> binopTableTable(std::shared_ptr<ZunaTable> left,
                                                          std::shared_ptr<ZunaTable> right,
                                                          const std::string& name) {
  ZUNA_LOG(4) << "binopTableTable" << ": func=" << name << "\n";
  const bool names_equal = EqualColumnNames(left->data_columns, right->data_columns);
  if (is_comparison_op(name)) {
    bool same = names_equal;
    if (same) {
      ARROW_ASSIGN_OR_RAISE(same, EqualIndexes(*left, *right));
    }
    if (!same) {
      return arrow::Status::Invalid(
          "ValueError: Can only compare identically-labeled (both index and columns) DataFrame "
          "objects");
    }
  }
  ARROW_ASSIGN_OR_RAISE(AlignedTables aligned, alignRowIndex(left, right));
  ARROW_RETURN_NOT_OK(MissingRowsAsFloat(aligned.data_columns[0], left->data_columns));
  ARROW_RETURN_NOT_OK(MissingRowsAsFloat(aligned.data_columns[1], right->data_columns));
  auto objects = BooleansMadeObjects(aligned.data_columns[0], left->data_columns);
  const auto right_objects = BooleansMadeObjects(aligned.data_columns[1], right->data_columns);
  objects.insert(right_objects.begin(), right_objects.end());
  const auto working_left = ZunaTable::Make(aligned.data_columns[0], left->column_index_names,
                                            left->is_multi_level_row_index, -1);
  const auto working_right = ZunaTable::Make(aligned.data_columns[1], right->column_index_names,
                                             right->is_multi_level_row_index, -1);

  ColumnAlignResult paired;
  if (names_equal) {
    paired.column_index_names = left->column_index_names;
    for (size_t i = 0; i < working_left->data_columns.size(); ++i) {
      paired.pairs.push_back({working_left->data_columns[i], working_right->data_columns[i],
                              working_left->data_columns[i]->name});
    }
  } else if (left->column_index_names->Equals(*right->column_index_names, -1)) {
    paired = PairByUnion(*working_left, *working_right);
  } else {
    ARROW_ASSIGN_OR_RAISE(paired, PairByLabelTables(working_left, working_right));
  }

  const int64_t num_rows = aligned.index_columns.empty() ? -1 : aligned.index_columns[0]->Length();
  ZunaTable::Columns results;
  results.reserve(paired.pairs.size());
  for (const auto& pair : paired.pairs) {
    if (pair.left != nullptr && pair.right != nullptr) {
      ARROW_ASSIGN_OR_RAISE(auto out, AlignedColumns(pair.left, pair.right, name, true, objects));
      results.push_back(out->Rename(pair.name));
    } else {
      const auto& present = pair.left != nullptr ? pair.left : pair.right;
      ARROW_ASSIGN_OR_RAISE(auto nulls,
                            zuna::MakeChunkedArrayOfNull(present->Length(), arrow::float64()));
      results.push_back(ChunkedArrayColumn::Make(pair.name, std::move(nulls)));
    }
  }
  return ZunaTable::Make(std::move(results), std::move(aligned.index_columns),
                         paired.column_index_names, left->is_multi_level_row_index, num_rows);
}

}  // namespace zunabe
