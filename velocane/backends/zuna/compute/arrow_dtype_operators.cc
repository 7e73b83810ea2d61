/*
 * Evaluates operators on Arrow-typed columns with Arrow's own functions and reports failures as
 * pandas or pyarrow would. ArrowDtypeOperator turns a function name into a pandas method name,
 * reflects it if asked, and hands it to Comparison, Logical or Arithmetic. Those translate the
 * method back into an Arrow function and treat a NotImplemented status as a type pair that Arrow
 * lacks, which becomes a TypeError or, for comparisons, a fallback answer. A failure on chunked
 * input is run again on joined arrays before its message is used. ArrowDtypeDifference goes
 * through the same operator path, while ArrowDtypeUnary and ArrowDtypeRound call Arrow directly.
 */
#include "velocane/backends/zuna/compute/arrow_dtype_operators.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <arrow/array/concatenate.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/compute/arithmetic_rules.h"

namespace zunabe {
namespace {

namespace cp = arrow::compute;

// pandas' method of each operator's function name.
struct Method {
  // The name callers pass to ArrowDtypeOperator; for the comparisons it is also the name of
  // Arrow's function.
  const char* function;
  // The name used to choose the evaluation path and shown in refusals.
  const char* method;
};
// Searched in both directions, so neither column may hold a name twice. Reflected logical methods
// such as "rand_" have no entry: they arise only from Reflected.
constexpr Method kMethods[] = {
    {"add", "add"},          {"radd", "radd"},          {"subtract", "sub"},      {"rsubtract", "rsub"},
    {"multiply", "mul"},     {"rmultiply", "rmul"},     {"divide", "truediv"},    {"rdivide", "rtruediv"},
    {"floordiv-unsafe", "floordiv"}, {"rfloordiv-unsafe", "rfloordiv"},           {"modulo-unsafe", "mod"},
    {"rmodulo-unsafe", "rmod"},      {"power", "pow"},  {"rpower", "rpow"},       {"equal", "eq"},
    {"not_equal", "ne"},     {"less", "lt"},            {"less_equal", "le"},     {"greater", "gt"},
    {"greater_equal", "ge"}, {"and", "and_"},           {"or", "or_"},            {"xor", "xor"},
};

// Returns null for an unknown name, which IsArrowDtypeOperator reports as false and
// ArrowDtypeOperator as an error.
const char* MethodOf(const std::string& function) {
  for (const auto& entry : kMethods) {
    if (function == entry.function) return entry.method;
  }
  return nullptr;
}

bool IsComparison(const std::string& method) {
  return method == "eq" || method == "ne" || method == "lt" || method == "le" || method == "gt" || method == "ge";
}

// The forms with a leading "r" are listed because Reflected can produce them; without them "rand_"
// would fall through to Arithmetic.
bool IsLogical(const std::string& method) {
  return method == "and_" || method == "or_" || method == "xor" || method == "rand_" || method == "ror_" ||
         method == "rxor";
}

// The method pandas calls on the right operand of `method`: Python's reflected one.
std::string Reflected(const std::string& method) {
  if (method == "lt") return "gt";
  if (method == "gt") return "lt";
  if (method == "le") return "ge";
  if (method == "ge") return "le";
  if (method == "eq" || method == "ne") return method;
  // Toggles the prefix: "sub" becomes "rsub" and "rsub" becomes "sub". This relies on no
  // unreflected method in kMethods starting with "r", a rule that Arithmetic and Logical also
  // depend on when they strip the letter.
  return method.front() == 'r' ? method.substr(1) : "r" + method;
}

// The compute function of a comparison's method ("eq", "lt", ...): kMethods read backwards.
const char* ComparisonFunction(const std::string& method) {
  for (const auto& entry : kMethods) {
    if (method == entry.method) return entry.function;
  }
  // Comparison passes only the six comparison methods, all of them in the table, so this merely
  // keeps the result from being null.
  return "greater_equal";
}

arrow::Result<arrow::Datum> Call(const std::string& function, std::vector<arrow::Datum> args,
                                 const cp::FunctionOptions* options = nullptr) {
  return cp::CallFunction(function, args, options);
}

// pyarrow's exception of an Arrow error, as its builtin class (ArrowInvalid is a ValueError).
arrow::Status AsPyArrowError(const arrow::Status& status) {
  // The exception class travels as a prefix of an Invalid status. NotImplemented and OutOfMemory
  // keep their own codes and go through unchanged.
  if (status.IsTypeError()) return arrow::Status::Invalid("TypeError: ", status.message());
  if (status.IsNotImplemented()) return status;
  if (status.IsIndexError()) return arrow::Status::Invalid("IndexError: ", status.message());
  if (status.IsOutOfMemory()) return status;
  return arrow::Status::Invalid("ValueError: ", status.message());
}

// pandas' refusal of an operand pair that Arrow has no function for.
arrow::Status Unsupported(const std::string& method, const std::string& self_dtype, const ArrowOperand& other) {
  return arrow::Status::Invalid("TypeError: operation '", method, "' not supported for dtype '", self_dtype,
                                "' with ", other.described);
}

// Binary values count as texts too, so they are joined by "add" and repeated by "mul".
bool IsTextType(const arrow::DataType& type) {
  return arrow::is_string(type.id()) || arrow::is_binary(type.id());
}

// A scalar of `type` holding `value`.
arrow::Result<arrow::Datum> ScalarOf(const std::shared_ptr<arrow::DataType>& type, int64_t value) {
  // The literal takes the operand's type because an int64 literal beside an int8 column would make
  // Arrow widen the result.
  ARROW_ASSIGN_OR_RAISE(auto scalar, std::make_shared<arrow::Int64Scalar>(value)->CastTo(type));
  return arrow::Datum(std::move(scalar));
}

// pandas' floor division: integers by Arrow's checked division rounded toward negative infinity
// and kept in the left operand's type; other values floored after a true division.
arrow::Result<arrow::Datum> FloorDivision(const arrow::Datum& left, const arrow::Datum& right) {
  if (arrow::is_integer(left.type()->id()) && arrow::is_integer(right.type()->id())) {
    // The checked division makes an integer zero divisor an error. It truncates toward zero, which
    // the steps below correct for signed results.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum divided, Call("divide_checked", {left, right}));
    arrow::Datum result = divided;
    if (arrow::is_signed_integer(divided.type()->id())) {
      ARROW_ASSIGN_OR_RAISE(auto product, Call("multiply", {divided, right}));
      // One is subtracted only where the division left a remainder and the operands' signs differ
      // (their xor is negative). For -7 // 2 the quotient is -3, its product -6 differs from -7,
      // and the answer is -4; for -8 // 2 the product matches and -4 stands.
      ARROW_ASSIGN_OR_RAISE(auto remainder, Call("not_equal", {product, left}));
      ARROW_ASSIGN_OR_RAISE(auto signs, Call("bit_wise_xor", {left, right}));
      ARROW_ASSIGN_OR_RAISE(auto zero, ScalarOf(divided.type(), 0));
      ARROW_ASSIGN_OR_RAISE(auto negative, Call("less", {signs, zero}));
      ARROW_ASSIGN_OR_RAISE(auto down, Call("and", {remainder, negative}));
      ARROW_ASSIGN_OR_RAISE(auto one, ScalarOf(divided.type(), 1));
      // Unchecked on purpose of the rows that do not use it: int8 -128 // 1 wraps here to 127, but
      // has no remainder, so if_else keeps -128, where a checked subtraction would fail the whole
      // column.
      ARROW_ASSIGN_OR_RAISE(auto lower, Call("subtract", {divided, one}));
      ARROW_ASSIGN_OR_RAISE(result, Call("if_else", {down, lower, divided}));
    }
    // Operands of mixed types are divided in a common type, so the result is brought back. The
    // cast is safe, meaning an unsigned 5 // -1 fails because -5 does not fit, instead of
    // wrapping.
    cp::CastOptions options = cp::CastOptions::Safe(left.type());
    return cp::Cast(result, options);
  }
  // The unchecked division gives infinity or NaN for a floating zero divisor, and floor keeps
  // those values.
  ARROW_ASSIGN_OR_RAISE(auto divided, Call("divide", {left, right}));
  return Call("floor", {divided});
}

// Texts repeated by integers, a negative count as none.
arrow::Result<arrow::Datum> Repeated(const arrow::Datum& texts, const arrow::Datum& counts) {
  // Booleans are refused here as well, unlike in RepeatText, which takes them as counts.
  if (!arrow::is_integer(counts.type()->id())) {
    return arrow::Status::Invalid("TypeError: Can only string multiply by an integer.");
  }
  ARROW_ASSIGN_OR_RAISE(auto zero, ScalarOf(counts.type(), 0));
  ARROW_ASSIGN_OR_RAISE(auto negative, Call("less", {counts, zero}));
  // A missing count makes the condition missing, and if_else then leaves the count missing instead
  // of 0.
  ARROW_ASSIGN_OR_RAISE(auto clipped, Call("if_else", {negative, zero, counts}));
  ARROW_RETURN_NOT_OK(RefuseRepetitions(texts, clipped));
  return Call("binary_repeat", {texts, clipped});
}

// `x` and `y` are the column and the other operand, used for type tests; `a` and `b` are the same
// two in operator order, used for the calls. For "rsub" the column is `x` but also `b`, so other -
// column is computed.
arrow::Result<arrow::Datum> Arithmetic(const std::string& method, const arrow::Datum& self,
                                       const std::string& self_dtype, const ArrowOperand& other) {
  const bool reflected = method.front() == 'r';
  const std::string base = reflected ? method.substr(1) : method;
  const arrow::Datum& x = self;
  const arrow::Datum& y = other.values;
  const arrow::Datum& a = reflected ? y : x;
  const arrow::Datum& b = reflected ? x : y;
  const bool texts = IsTextType(*x.type());
  if (texts && base == "add") {
    // The join takes all its arguments in one type, so the separator is cast to the column's text
    // type. A missing text on either side gives a missing row under the function's default
    // options.
    ARROW_ASSIGN_OR_RAISE(auto sep, std::make_shared<arrow::StringScalar>("")->CastTo(x.type()));
    auto joined = Call("binary_join_element_wise", {a, b, arrow::Datum(std::move(sep))});
    if (!joined.ok() && joined.status().IsNotImplemented()) return Unsupported(method, self_dtype, other);
    return joined;
  }
  // Repetition has no operand order, so whichever side holds the texts goes first and the
  // reflected form needs no handling.
  if (texts && base == "mul") return Repeated(x, y);
  if (IsTextType(*y.type()) && base == "mul") return Repeated(y, x);
  // No remainder is computed for any type: string columns get pandas' TypeError and the others a
  // NotImplemented status.
  if (base == "mod") {
    if (arrow::is_string(x.type()->id())) return Unsupported(method, self_dtype, other);
    return arrow::Status::NotImplemented(method, " not implemented.");
  }
  arrow::Result<arrow::Datum> out;
  if (base == "add") {
    // The checked variants report integer overflow as an error, where the plain functions would
    // wrap around.
    out = Call("add_checked", {a, b});
  } else if (base == "sub") {
    out = Call("subtract_checked", {a, b});
  } else if (base == "mul") {
    out = Call("multiply_checked", {a, b});
  } else if (base == "pow") {
    out = Call("power_checked", {a, b});
  } else if (base == "truediv") {
    // (two integers divide as floats, each cast without a check)
    arrow::Datum p = a, q = b;
    // Arrow divides two integers as integers, so 7 / 2 would give 3 instead of 3.5. The unchecked
    // cast lets integers beyond 2^53 round to the nearest double instead of failing.
    if (arrow::is_integer(x.type()->id()) && arrow::is_integer(y.type()->id())) {
      cp::CastOptions options = cp::CastOptions::Unsafe(arrow::float64());
      ARROW_ASSIGN_OR_RAISE(p, cp::Cast(a, options));
      ARROW_ASSIGN_OR_RAISE(q, cp::Cast(b, options));
    }
    out = Call("divide", {p, q});
  } else {
    // The methods that reach this branch are "floordiv" and its reflected form, as the branches
    // above take the other arithmetic names.
    out = FloorDivision(a, b);
  }
  if (!out.ok() && out.status().IsNotImplemented()) return Unsupported(method, self_dtype, other);
  return out;
}

arrow::Result<arrow::Datum> Logical(const std::string& method, const arrow::Datum& self,
                                    const std::string& self_dtype, const ArrowOperand& other) {
  const bool reflected = method.front() == 'r';
  const std::string base = reflected ? method.substr(1) : method;
  arrow::Datum y = other.values;
  if (y.is_scalar() && y.type()->id() == arrow::Type::NA) {
    // (Kleene's functions take a typed null)
    y = arrow::Datum(arrow::MakeNullScalar(self.type()));
  }
  // The column's type alone picks the family: integers work bit by bit, the rest use three-valued
  // logic, in which true or missing is true and false and missing is false. Exclusive or has no
  // such shortcut, so a missing side gives a missing row.
  const bool bits = arrow::is_integer(self.type()->id());
  const std::string function = base == "and_" ? (bits ? "bit_wise_and" : "and_kleene")
                               : base == "or_" ? (bits ? "bit_wise_or" : "or_kleene")
                                               : (bits ? "bit_wise_xor" : "xor");
  auto out = reflected ? Call(function, {y, self}) : Call(function, {self, y});
  if (!out.ok() && out.status().IsNotImplemented()) return Unsupported(method, self_dtype, other);
  return out;
}

// A comparison pandas answers without Arrow's function (none for the operand types): a column
// is unequal everywhere and orders with nothing; a scalar is compared with each present value by
// NumPy's operator, which orders none of them (an array of numbers or times, even empty, neither),
// and a missing row stays missing.
arrow::Result<arrow::Datum> InvalidComparison(const std::string& method, const arrow::Datum& self,
                                              const std::string& self_dtype, const ArrowOperand& other) {
  const int64_t length = self.length();
  const bool column = !other.values.is_scalar();
  // (NumPy's objects of no present value meet a scalar nowhere: texts, booleans beside missing ones)
  const auto id = self.type()->id();
  const bool objects = arrow::is_string(id) || (id == arrow::Type::BOOL && self.null_count() > 0);
  // Decides whether an ordering raises. A text column with two missing rows compared with a number
  // by "lt" has no present value, so it passes and yields two missing rows; an integer column
  // raises even when empty.
  const bool met = column || !objects || self.null_count() < length;
  if (method != "eq" && method != "ne" && met) {
    return arrow::Status::Invalid("TypeError: Invalid comparison between dtype=", self_dtype, " and ",
                                  other.class_name);
  }
  // True everywhere for "ne" and false otherwise. Against a column this is returned as it is,
  // without missing rows even where an operand is missing.
  const auto answer = std::make_shared<arrow::BooleanScalar>(method == "ne");
  ARROW_ASSIGN_OR_RAISE(auto flags, arrow::MakeArrayFromScalar(*answer, length));
  if (column) return arrow::Datum(std::move(flags));
  ARROW_ASSIGN_OR_RAISE(auto valid, Call("is_valid", {self}));
  return Call("if_else", {valid, arrow::Datum(std::move(flags)), arrow::Datum(arrow::MakeNullScalar(arrow::boolean()))});
}

// A scalar number or boolean beside numbers, booleans or durations that Arrow does not compare:
// Python's operator takes True for 1 and NumPy a duration for its count. Both as numbers of one type; None otherwise.
std::optional<std::pair<arrow::Datum, arrow::Datum>> AsNumbers(const arrow::Datum& self, const arrow::Datum& scalar) {
  const auto id = self.type()->id(), other = scalar.type()->id();
  const auto numeric = [](arrow::Type::type t) {
    return arrow::is_integer(t) || arrow::is_floating(t) || t == arrow::Type::BOOL;
  };
  if (!(numeric(id) || id == arrow::Type::DURATION) || !numeric(other)) return std::nullopt;
  // Floating if either side is, otherwise int64: the integers [1, 2] compared for equality with
  // True become [1, 2] against 1 and give true, false.
  const auto type = arrow::is_floating(other) || arrow::is_floating(id) ? arrow::float64() : arrow::int64();
  // Durations go through int64 first to expose their count. If that step fails the original values
  // are tried, and a second failure yields no pair, which sends Comparison on to
  // InvalidComparison.
  auto left = cp::Cast(id == arrow::Type::DURATION ? cp::Cast(self, arrow::int64()).ValueOr(self) : self,
                       cp::CastOptions::Unsafe(type));
  auto right = cp::Cast(scalar, cp::CastOptions::Unsafe(type));
  if (!left.ok() || !right.ok()) return std::nullopt;
  return std::make_pair(*std::move(left), *std::move(right));
}

arrow::Result<arrow::Datum> Comparison(const std::string& method, const arrow::Datum& self,
                                       const std::string& self_dtype, const ArrowOperand& other) {
  auto out = Call(ComparisonFunction(method), {self, other.values});
  if (out.ok()) return out;
  // An Invalid status beside a scalar also counts as a pair that cannot be compared, while beside
  // a column it is returned as the error it is.
  const bool refused = out.status().IsNotImplemented() || (other.values.is_scalar() && out.status().IsInvalid());
  if (!refused) return out;
  if (other.values.is_scalar()) {
    if (auto numbers = AsNumbers(self, other.values)) return Call(ComparisonFunction(method), {numbers->first, numbers->second});
  }
  return InvalidComparison(method, self, self_dtype, other);
}

}  // namespace

bool IsArrowDtypeOperator(const std::string& function) { return MethodOf(function) != nullptr; }

std::string ArrowDtypeName(const arrow::DataType& type) { return type.ToString() + "[pyarrow]"; }

// Builds a shifted copy of the column, padded with missing rows, and subtracts it: [1, 4, 9] with
// one period gives missing, 3, 5.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ArrowDtypeDifference(const std::shared_ptr<arrow::ChunkedArray>& values,
                                                                        int64_t periods) {
  const int64_t rows = values->length();
  // Capped at the row count so that the slice length never goes negative. Five rows with two
  // periods keep rows 0 to 2 after two missing ones, with -2 periods keep rows 2 to 4 before two
  // missing ones, and with seven periods are all missing.
  const int64_t moved = std::min<int64_t>(rows, periods < 0 ? -periods : periods);
  ARROW_ASSIGN_OR_RAISE(auto missing, arrow::MakeArrayOfNull(values->type(), moved));
  arrow::ArrayVector chunks;
  if (periods >= 0) chunks.push_back(missing);
  const auto kept = values->Slice(periods >= 0 ? 0 : moved, rows - moved);
  for (const auto& chunk : kept->chunks()) chunks.push_back(chunk);
  if (periods < 0) chunks.push_back(missing);
  ARROW_ASSIGN_OR_RAISE(auto shifted, arrow::ChunkedArray::Make(std::move(chunks), values->type()));
  const std::string dtype = ArrowDtypeName(*values->type());
  // The two texts serve only the wording of refusals: the description for unsupported operations,
  // the class name for invalid comparisons.
  const ArrowOperand other{arrow::Datum(std::move(shifted)), "dtype '" + dtype + "'", "ArrowExtensionArray"};
  const bool booleans = values->type()->id() == arrow::Type::BOOL;
  // Booleans have no subtraction, so their difference is whether the two values differ. For the
  // rest the checked subtraction applies, and an overflow is an error.
  return ArrowDtypeOperator(booleans ? "xor" : "subtract", values, dtype, other, false);
}

std::shared_ptr<Column> ArrowDtypeColumn(std::shared_ptr<velocane::ColumnName> name,
                                         std::shared_ptr<arrow::ChunkedArray> values) {
  const auto id = values->type()->id();
  const bool masked = arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL;
  auto column = ChunkedArrayColumn::Make(std::move(name), std::move(values), masked, false);
  column->pyarrow_storage = true;
  return column;
}

// The two layers of the result differ in meaning: an empty optional says the name is not handled
// here, while an error inside says the operator was recognised but failed.
std::optional<arrow::Result<std::shared_ptr<arrow::ChunkedArray>>> ArrowDtypeUnary(
    const std::string& name, const std::shared_ptr<arrow::ChunkedArray>& values, const std::string& dtype) {
  const auto id = values->type()->id();
  std::string function;
  if (name == "negate") {
    // Minus on booleans is taken as logical not. Elsewhere the checked form fails for values
    // without a negative, such as -128 in int8.
    function = id == arrow::Type::BOOL ? "invert" : "negate_checked";
  } else if (name == "invert") {
    if (arrow::is_string(id)) {
      return arrow::Status::Invalid("TypeError: __invert__ is not supported for string dtypes");
    }
    // Integers flip their bits, so 5 becomes -6; booleans take the logical inversion.
    function = arrow::is_integer(id) ? "bit_wise_not" : "invert";
  } else if (name == "abs") {
    function = "abs_checked";
  } else {
    return std::nullopt;
  }
  auto out = Call(function, {arrow::Datum(values)});
  if (!out.ok() && out.status().IsNotImplemented()) {
    // (pandas meets Arrow's missing function itself for abs and ~)
    if (name != "negate") return arrow::Status::NotImplemented(name, " is not supported for dtype ", dtype);
    return arrow::Status::Invalid("TypeError: unary '-' not supported for dtype '", dtype, "'");
  }
  if (!out.ok()) return AsPyArrowError(out.status());
  return out->chunked_array();
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ArrowDtypeRound(const std::shared_ptr<arrow::ChunkedArray>& values,
                                                                   int64_t ndigits) {
  // Ties go to the even neighbour: 2.5 rounds to 2 and 3.5 to 4. A negative `ndigits` rounds to
  // the left of the decimal point.
  const cp::RoundOptions options(ndigits, cp::RoundMode::HALF_TO_EVEN);
  auto out = Call("round", {arrow::Datum(values)}, &options);
  if (!out.ok()) {
    // (Arrow prints a byte-wide integer of its overflow text as a character, which pyarrow
    // decodes with replacement)
    std::string text;
    // Works byte by byte, so a character of several bytes becomes several replacement characters,
    // and the message ends up as valid UTF-8.
    for (const unsigned char c : out.status().message()) {
      if (c < 0x80) {
        text += static_cast<char>(c);
      } else {
        text += "\xEF\xBF\xBD";
      }
    }
    // The original status code is kept, because AsPyArrowError picks the exception class from it.
    return AsPyArrowError(arrow::Status(out.status().code(), text));
  }
  if (out->is_array()) return std::make_shared<arrow::ChunkedArray>(out->make_array());
  return out->chunked_array();
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ArrowDtypeOperator(const std::string& function,
                                                                      std::shared_ptr<arrow::ChunkedArray> self,
                                                                      const std::string& self_dtype,
                                                                      const ArrowOperand& other, bool reflected) {
  const char* named = MethodOf(function);
  if (named == nullptr) return arrow::Status::Invalid("ArrowDtypeOperator: no operator ", function);
  const std::string method = reflected ? Reflected(named) : std::string(named);
  // Held as a lambda so that the retry below takes the same path with the same method and differs
  // only in how the operands are laid out.
  const auto run = [&](const arrow::Datum& values, const ArrowOperand& operand) {
    return IsComparison(method) ? Comparison(method, values, self_dtype, operand)
           : IsLogical(method)  ? Logical(method, values, self_dtype, operand)
                                : Arithmetic(method, values, self_dtype, operand);
  };
  arrow::Result<arrow::Datum> out = run(arrow::Datum(self), other);
  const bool chunked_other = other.values.is_chunked_array() && other.values.chunked_array()->num_chunks() > 1;
  if (!out.ok() && (self->num_chunks() > 1 || chunked_other)) {
    // Arrow names the last failing row of one array, and pandas' column is one array: its error
    // is that of the whole column.
    arrow::Datum whole(self);
    // Only operands of more than one chunk are joined; the cost is paid after a failure, never on
    // success.
    if (self->num_chunks() > 1) {
      ARROW_ASSIGN_OR_RAISE(auto array, arrow::Concatenate(self->chunks()));
      whole = arrow::Datum(std::move(array));
    }
    ArrowOperand operand = other;
    if (chunked_other) {
      ARROW_ASSIGN_OR_RAISE(auto values, arrow::Concatenate(other.values.chunked_array()->chunks()));
      operand.values = arrow::Datum(std::move(values));
    }
    out = run(arrow::Datum(std::move(whole)), operand);
  }
  if (!out.ok()) {
    const std::string& text = out.status().message();
    // Recognises messages that already open with an exception name, so that they are not prefixed
    // twice. In "TypeError: operation" the match starts at 4, before the first space at 10, and
    // the status passes as it is; a message with "Error: " later in its text still gets a class.
    const bool worded = out.status().IsInvalid() && text.find("Error: ") != std::string::npos &&
                        text.find("Error: ") < text.find(' ');
    return worded ? out.status() : AsPyArrowError(out.status());
  }
  arrow::Datum answer = *std::move(out);
  // Arrow answers in the shape of its inputs, so the joined retry can yield a plain array, which
  // is wrapped to keep the return type chunked.
  if (answer.is_array()) return std::make_shared<arrow::ChunkedArray>(answer.make_array());
  if (answer.is_chunked_array()) return answer.chunked_array();
  // (a scalar against no column: one row per row of none)
  ARROW_ASSIGN_OR_RAISE(auto array, arrow::MakeArrayFromScalar(*answer.scalar(), self->length()));
  return std::make_shared<arrow::ChunkedArray>(std::move(array));
}

}  // namespace zunabe
