#include "velocane/backends/zuna/compute/masked_binops.h"

#include <limits>
#include <utility>

#include <arrow/api.h>

#include "velocane/backends/zuna/compute/binops.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/compute/type_reduction.h"

namespace zunabe {
namespace {

bool IsMaskedNumberOrBoolean(const arrow::DataType& type) {
  return arrow::is_integer(type.id()) || arrow::is_floating(type.id()) || type.id() == arrow::Type::BOOL;
}

bool IsArithmetic(const std::string& name) {
  const std::string stem = name.front() == 'r' ? name.substr(1) : name;
  return stem == "add" || stem == "subtract" || stem == "multiply" || stem == "divide" ||
         stem == "floordiv-unsafe" || stem == "modulo-unsafe" || stem == "power";
}

bool IsLogical(const std::string& name) { return name == "and" || name == "or" || name == "xor"; }

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> AsChunked(arrow::Datum datum) {
  if (datum.is_chunked_array()) return datum.chunked_array();
  if (datum.is_array()) return std::make_shared<arrow::ChunkedArray>(datum.make_array());
  return arrow::Status::Invalid("masked operator: a column was expected, got ", datum.ToString());
}

// Whether each row of `d` is present (a scalar: whether it is valid).
arrow::Result<arrow::Datum> Present(const arrow::Datum& d) {
  if (d.is_scalar()) return arrow::Datum(std::make_shared<arrow::BooleanScalar>(d.scalar()->is_valid));
  return zuna::CallFunction("is_valid", {d});
}

// `d` with its missing rows holding what pandas' masked arrays hold there: NaN for floats, 1 for
// integers (a value every operator takes without an error), False for booleans. pandas computes
// on those values too, so that a masked False still divides by zero and widens a floor division
// (a masked float does not).
arrow::Result<arrow::Datum> Filled(const arrow::Datum& d) {
  if (d.is_scalar() || d.null_count() == 0) return d;
  std::shared_ptr<arrow::Scalar> fill;
  if (arrow::is_floating(d.type()->id())) {
    ARROW_ASSIGN_OR_RAISE(fill, arrow::MakeScalar(d.type(), std::numeric_limits<double>::quiet_NaN()));
  } else {
    ARROW_ASSIGN_OR_RAISE(fill, arrow::MakeScalar(d.type(), d.type()->id() == arrow::Type::BOOL ? 0 : 1));
  }
  return zuna::FillNull(d, arrow::Datum(std::move(fill)));
}

// Whether each row of `d` is present and equals `number`.
arrow::Result<arrow::Datum> PresentAndEqual(const arrow::Datum& d, int64_t number) {
  ARROW_ASSIGN_OR_RAISE(auto value, arrow::MakeScalar(d.type(), number));
  ARROW_ASSIGN_OR_RAISE(auto equal, zuna::CallFunction("equal", {d, arrow::Datum(std::move(value))}));
  return zuna::FillNull(equal, arrow::Datum(std::make_shared<arrow::BooleanScalar>(false)));
}

// Whether numpy takes two integer dtypes to float64: uint64 beside a signed integer.
bool MeetAsFloats(const arrow::DataType& a, const arrow::DataType& b) {
  const auto signed_int = [](const arrow::DataType& t) { return arrow::is_signed_integer(t.id()); };
  return (a.id() == arrow::Type::UINT64 && signed_int(b)) || (b.id() == arrow::Type::UINT64 && signed_int(a));
}

// numpy's integer floor division and remainder: a zero divisor gives 0.
arrow::Result<arrow::Datum> IntegerQuotient(const std::string& name, const arrow::Datum& left,
                                            const arrow::Datum& right) {
  ARROW_ASSIGN_OR_RAISE(auto zero, PresentAndEqual(right, 0));
  ARROW_ASSIGN_OR_RAISE(auto one, arrow::MakeScalar(right.type(), 1));
  ARROW_ASSIGN_OR_RAISE(auto divisor, zuna::CallFunction("if_else", {zero, arrow::Datum(std::move(one)), right}));
  ARROW_ASSIGN_OR_RAISE(auto values, binopDatum(name, left, divisor));
  ARROW_ASSIGN_OR_RAISE(auto nought, arrow::MakeScalar(values->type(), 0));
  return zuna::CallFunction("if_else", {zero, arrow::Datum(std::move(nought)), arrow::Datum(std::move(values))});
}

// Whether NumPy computes on these operands in float32: float32 beside float32, booleans or
// integers of at most 16 bits.
bool InFloat32(const arrow::DataType& a, const arrow::DataType& b) {
  const auto narrow = [](const arrow::DataType& t) {
    switch (t.id()) {
      case arrow::Type::FLOAT: case arrow::Type::BOOL: case arrow::Type::INT8: case arrow::Type::UINT8:
      case arrow::Type::INT16: case arrow::Type::UINT16:
        return true;
      default:
        return false;
    }
  };
  return (a.id() == arrow::Type::FLOAT || b.id() == arrow::Type::FLOAT) && narrow(a) && narrow(b);
}

}  // namespace

bool IsMaskedOperation(const std::string& name, const arrow::Datum& left, const arrow::Datum& right,
                       bool left_nullable, bool right_nullable) {
  if (!left_nullable && !right_nullable) return false;
  if (!IsMaskedNumberOrBoolean(*left.type()) || !IsMaskedNumberOrBoolean(*right.type())) return false;
  if (right.is_scalar() && !right.scalar()->is_valid) return false;
  if (IsLogical(name)) {
    return left.type()->id() == arrow::Type::BOOL && right.type()->id() == arrow::Type::BOOL;
  }
  return IsArithmetic(name);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MaskedBinop(const std::string& name, const arrow::Datum& left,
                                                                const arrow::Datum& right, bool left_nullable,
                                                                bool right_nullable) {
  if (IsLogical(name)) {
    ARROW_ASSIGN_OR_RAISE(auto kleene, zuna::CallFunction(name == "xor" ? "xor" : name + "_kleene", {left, right}));
    return AsChunked(std::move(kleene));
  }
  ARROW_ASSIGN_OR_RAISE(auto present, Present(left));
  ARROW_ASSIGN_OR_RAISE(auto right_present, Present(right));
  ARROW_ASSIGN_OR_RAISE(present, zuna::CallFunction("and", {present, right_present}));
  ARROW_ASSIGN_OR_RAISE(auto a, Filled(left));
  ARROW_ASSIGN_OR_RAISE(auto b, Filled(right));
  // A reflected operator is the right operand's forward one where that is a nullable column:
  // its dividend runs the masked array's own floor division and remainder.
  const bool reflected = name.front() == 'r';
  const bool right_runs = reflected && right_nullable && !right.is_scalar();
  const std::string forward = right_runs ? name.substr(1) : name;
  const arrow::Datum& dividend = right_runs ? b : a;
  const arrow::Datum& divisor = right_runs ? a : b;
  const bool dividend_nullable = right_runs || (!reflected && left_nullable);
  std::shared_ptr<arrow::ChunkedArray> values;
  if ((forward == "floordiv-unsafe" || forward == "modulo-unsafe") && dividend_nullable &&
      arrow::is_integer(dividend.type()->id()) &&
      (arrow::is_integer(divisor.type()->id()) || divisor.type()->id() == arrow::Type::BOOL) &&
      !MeetAsFloats(*dividend.type(), *divisor.type())) {
    ARROW_ASSIGN_OR_RAISE(auto quotient, IntegerQuotient(forward, dividend, divisor));
    ARROW_ASSIGN_OR_RAISE(values, AsChunked(std::move(quotient)));
  } else {
    ARROW_ASSIGN_OR_RAISE(values, binopDatum(name, a, b));
    // pandas divides a nullable integer column by NumPy's operator alone: by float32 and a zero,
    // float32 still (elsewhere a zero divisor widens to float64, as NumPy's columns do).
    if (forward == "floordiv-unsafe" && dividend_nullable && arrow::is_integer(dividend.type()->id()) &&
        values->type()->id() == arrow::Type::DOUBLE && InFloat32(*dividend.type(), *divisor.type())) {
      ARROW_ASSIGN_OR_RAISE(auto narrowed, zuna::CastTo(arrow::Datum(values), arrow::float32(), false, true));
      ARROW_ASSIGN_OR_RAISE(values, AsChunked(std::move(narrowed)));
    }
  }
  if (name == "power" || name == "rpower") {
    // 1 ** x and x ** 0 are 1 also where x is missing.
    const arrow::Datum& base = name == "power" ? left : right;
    const arrow::Datum& exponent = name == "power" ? right : left;
    ARROW_ASSIGN_OR_RAISE(auto one_base, PresentAndEqual(base, 1));
    ARROW_ASSIGN_OR_RAISE(auto zero_exponent, PresentAndEqual(exponent, 0));
    ARROW_ASSIGN_OR_RAISE(present, zuna::CallFunction("or", {present, one_base}));
    ARROW_ASSIGN_OR_RAISE(present, zuna::CallFunction("or", {present, zero_exponent}));
  }
  arrow::Datum out(values);
  if (arrow::is_floating(values->type()->id()) && values->null_count() > 0) {
    // The operands had no missing value left: a missing row of the result is a NaN it made.
    ARROW_ASSIGN_OR_RAISE(auto nan, arrow::MakeScalar(values->type(), std::numeric_limits<double>::quiet_NaN()));
    ARROW_ASSIGN_OR_RAISE(out, zuna::FillNull(out, arrow::Datum(std::move(nan))));
  }
  if (present.is_scalar()) {
    if (present.scalar_as<arrow::BooleanScalar>().value) return AsChunked(std::move(out));
    ARROW_ASSIGN_OR_RAISE(auto none, arrow::MakeArrayOfNull(values->type(), values->length()));
    return AsChunked(arrow::Datum(std::move(none)));
  }
  ARROW_ASSIGN_OR_RAISE(out, zuna::CallFunction("if_else", {present, out, arrow::MakeNullScalar(values->type())}));
  return AsChunked(std::move(out));
}

namespace {

bool IsNumberType(const arrow::DataType& type) { return arrow::is_integer(type.id()) || arrow::is_floating(type.id()); }

bool IsText(const arrow::DataType& type) { return arrow::is_string(type.id()); }

// NumPy's booleans of numbers or texts (np.asarray(values, dtype=bool)): a number is True where
// it is not 0, a text where it is not empty, a missing value `missing`.
arrow::Result<arrow::Datum> Truthiness(const std::shared_ptr<arrow::ChunkedArray>& values, bool missing) {
  arrow::Datum sizes(values);
  if (IsText(*values->type())) {
    ARROW_ASSIGN_OR_RAISE(sizes, zuna::CallFunction("binary_length", {sizes}));
  }
  ARROW_ASSIGN_OR_RAISE(auto zero, arrow::MakeScalar(sizes.type(), 0));
  ARROW_ASSIGN_OR_RAISE(auto truthy, zuna::CallFunction("not_equal", {sizes, arrow::Datum(std::move(zero))}));
  return zuna::FillNull(truthy, arrow::Datum(std::make_shared<arrow::BooleanScalar>(missing)));
}

// pandas' refusal to make NumPy's booleans of a nullable column holding a missing value.
arrow::Status MissingValuesAsBooleans(const arrow::DataType& type) {
  if (IsText(type)) return arrow::Status::Invalid("TypeError: boolean value of NA is ambiguous");
  return arrow::Status::Invalid("ValueError: cannot convert to 'bool'-dtype NumPy array with missing values. "
                                "Specify an appropriate 'na_value' for this dtype.");
}

}  // namespace

arrow::Result<std::optional<std::shared_ptr<arrow::ChunkedArray>>> BooleansBesideOtherKinds(
    const std::string& name, const std::shared_ptr<arrow::ChunkedArray>& left, bool left_nullable,
    const std::shared_ptr<arrow::ChunkedArray>& right, bool right_nullable, MissingMarker left_missing,
    MissingMarker right_missing) {
  if (!IsLogical(name)) return std::nullopt;
  const auto boolean = [](const arrow::ChunkedArray& values) { return values.type()->id() == arrow::Type::BOOL; };
  const auto number_or_text = [](const arrow::ChunkedArray& values) {
    return IsNumberType(*values.type()) || IsText(*values.type());
  };
  // (a nullable number on the left runs its own operator on the booleans' values; NumPy's
  // booleans meet NumPy's integers bit by bit, and texts held as objects value by value)
  const bool left_flags =
      boolean(*left) && number_or_text(*right) &&
      (left_nullable || (arrow::is_floating(right->type()->id()) && !right_nullable) || IsText(*right->type()));
  const bool right_flags = boolean(*right) && right_nullable && number_or_text(*left) &&
                           (!left_nullable || IsText(*left->type()));
  if (!left_flags && !right_flags) return std::nullopt;
  const auto& flags = left_flags ? left : right;
  const auto& others = left_flags ? right : left;
  const bool others_nullable = left_flags ? right_nullable : left_nullable;
  if (others_nullable && others->null_count() > 0) return MissingValuesAsBooleans(*others->type());
  const bool flags_nullable = left_flags ? left_nullable : right_nullable;
  if (!flags_nullable) {
    // NumPy's booleans beside floats or texts: pandas first makes their missing values False.
    ARROW_ASSIGN_OR_RAISE(auto truthy, Truthiness(others, false));
    ARROW_ASSIGN_OR_RAISE(auto plain, zuna::CallFunction(name, {arrow::Datum(flags), std::move(truthy)}));
    ARROW_ASSIGN_OR_RAISE(auto out, AsChunked(std::move(plain)));
    return std::optional<std::shared_ptr<arrow::ChunkedArray>>(std::move(out));
  }
  // (a NaN of NumPy's floats is True; objects as Python takes them)
  const MissingMarker missing = left_flags ? right_missing : left_missing;
  if (missing == MissingMarker::kNA && others->null_count() > 0) return MissingValuesAsBooleans(*arrow::utf8());
  const bool missing_truth = missing == MissingMarker::kOfType ? IsNumberType(*others->type())
                                                               : missing == MissingMarker::kNaN || missing == MissingMarker::kNaT;
  ARROW_ASSIGN_OR_RAISE(auto truthy, Truthiness(others, missing_truth));
  ARROW_ASSIGN_OR_RAISE(auto kleene, zuna::CallFunction(name == "xor" ? "xor" : name + "_kleene",
                                                        {arrow::Datum(flags), std::move(truthy)}));
  ARROW_ASSIGN_OR_RAISE(auto out, AsChunked(std::move(kleene)));
  return std::optional<std::shared_ptr<arrow::ChunkedArray>>(std::move(out));
}

}  // namespace zunabe
