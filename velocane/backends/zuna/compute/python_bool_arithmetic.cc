/*
 * Computes Python-style arithmetic between two boolean columns with missing values. An operator
 * name is looked up in a fixed table, both columns are flattened to small integer flags, and one
 * loop works out each row. Results go into two parallel arrays, one of ints and one of floats,
 * while a code per row records which array holds that row's answer; the three are merged at the
 * end. The first row with a zero divisor ends the whole call with an error.
 */
#include "velocane/backends/zuna/compute/python_bool_arithmetic.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <arrow/api.h>

#include "velocane/backends/zuna/table/object_column.h"

namespace zunabe {
namespace {

enum class Op { kAdd, kSub, kMul, kDiv, kFloorDiv, kMod, kPow };

struct Named {
  const char* name;
  Op op;
  bool reflected;
};

// A reflected entry shares its plain twin's op and differs only in operand order, so the row loop
// needs no cases for it.
constexpr Named kOps[] = {
    {"add", Op::kAdd, false},          {"subtract", Op::kSub, false},      {"multiply", Op::kMul, false},
    {"divide", Op::kDiv, false},       {"floordiv-unsafe", Op::kFloorDiv, false},
    {"modulo-unsafe", Op::kMod, false}, {"power", Op::kPow, false},      {"radd", Op::kAdd, true},
    {"rsubtract", Op::kSub, true},     {"rmultiply", Op::kMul, true},      {"rdivide", Op::kDiv, true},
    {"rfloordiv-unsafe", Op::kFloorDiv, true}, {"rmodulo-unsafe", Op::kMod, true}, {"rpower", Op::kPow, true},
};

std::optional<Named> Find(const std::string& name) {
  for (const Named& named : kOps) {
    if (name == named.name) return named;
  }
  return std::nullopt;
}

// Row values: 0, 1 or missing (-1).
std::vector<int8_t> Flags(const arrow::ChunkedArray& column) {
  std::vector<int8_t> out;
  out.reserve(static_cast<size_t>(column.length()));
  for (const auto& chunk : column.chunks()) {
    // The cast is unchecked, so every chunk must already be boolean. Flattening the chunks lets
    // the two columns be chunked differently and still pair up by row.
    const auto& flags = static_cast<const arrow::BooleanArray&>(*chunk);
    for (int64_t i = 0; i < flags.length(); ++i) out.push_back(flags.IsValid(i) ? (flags.Value(i) ? 1 : 0) : -1);
  }
  return out;
}

arrow::Status ZeroDivision(const char* text) { return arrow::Status::Invalid("ZeroDivisionError: ", text); }

}  // namespace

bool IsPythonBooleanArithmetic(const std::string& name) { return Find(name).has_value(); }

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PythonBooleanArithmetic(const std::string& name,
                                                                            const arrow::ChunkedArray& left,
                                                                            const arrow::ChunkedArray& right) {
  const std::optional<Named> named = Find(name);
  if (!named.has_value() || left.length() != right.length()) {
    return arrow::Status::Invalid("PythonBooleanArithmetic: no such operator or lengths differ");
  }
  std::vector<int8_t> xs = Flags(left), ys = Flags(right);
  // Swapping once here makes y the divisor or exponent from now on: "rsubtract" with left 1 and
  // right 0 computes 0 - 1 = -1.
  if (named->reflected) std::swap(xs, ys);
  const size_t n = xs.size();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<int64_t> ints(n, 0);
  // Prefilled with NaN, so a row with a missing side needs a write only when its answer is a
  // number.
  std::vector<double> floats(n, nan);
  std::vector<int8_t> codes(n, 0);  // 0 an int, 1 a float
  for (size_t i = 0; i < n; ++i) {
    const int64_t x = xs[i], y = ys[i];
    if (x >= 0 && y >= 0) {
      switch (named->op) {
        case Op::kAdd: ints[i] = x + y; break;
        case Op::kSub: ints[i] = x - y; break;
        case Op::kMul: ints[i] = x * y; break;
        case Op::kDiv:
          if (y == 0) return ZeroDivision("division by zero");
          floats[i] = static_cast<double>(x);
          codes[i] = 1;
          break;
        case Op::kFloorDiv:
          if (y == 0) return ZeroDivision("integer division or modulo by zero");
          // Only y == 1 gets here, so the quotient is x itself, and the remainder below is 0.
          ints[i] = x;
          break;
        case Op::kMod:
          if (y == 0) return ZeroDivision("integer modulo by zero");
          ints[i] = 0;
          break;
        // 0 ** 0 and 1 ** 0 give 1; with exponent 1 the result is x.
        case Op::kPow: ints[i] = y == 0 ? 1 : x; break;
      }
      continue;
    }
    // A missing side is NaN, a float.
    codes[i] = 1;
    // Missing is -1, so y == 0 means a present False divisor under a missing x, which still
    // raises. A missing y falls through and leaves NaN.
    switch (named->op) {
      case Op::kDiv:
        if (y == 0) return ZeroDivision("float division by zero");
        break;
      case Op::kFloorDiv:
        if (y == 0) return ZeroDivision("float floor division by zero");
        break;
      case Op::kMod:
        if (y == 0) return ZeroDivision("float modulo by zero");
        break;
      case Op::kPow:
        if (y == 0 || x == 1) floats[i] = 1.0;
        break;
      default: break;
    }
  }
  arrow::Int64Builder int_builder;
  ARROW_RETURN_NOT_OK(int_builder.AppendValues(ints));
  ARROW_ASSIGN_OR_RAISE(auto int_array, int_builder.Finish());
  arrow::DoubleBuilder float_builder;
  ARROW_RETURN_NOT_OK(float_builder.AppendValues(floats));
  ARROW_ASSIGN_OR_RAISE(auto float_array, float_builder.Finish());
  return MixedRows({int_array, float_array}, codes);
}

}  // namespace zunabe
