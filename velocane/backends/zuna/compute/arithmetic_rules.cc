/*
 * Wraps compute calls with checks made beforehand and repairs made afterwards, keeping no state
 * between calls. RepeatText finds which operand is the text, has RefuseRepetitions look for a row
 * that cannot be built, and only then lets binary_repeat run. PowerOnes and DurationZeroDivisor
 * instead take a finished result: they build a mask without nulls through EqualsNumber, return
 * early when AnyTrue finds no row to change, and otherwise overwrite the marked rows with if_else.
 * An empty optional from RepeatText or NaTAddedOrSubtracted means the pair is not theirs, while an
 * error status ends the operation, with Python's exception name leading the message where Python
 * would raise.
 */
#include "velocane/backends/zuna/compute/arithmetic_rules.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/function.h"

namespace zunabe {
namespace {

bool IsText(const arrow::Datum& d) {
  return d.type()->id() == arrow::Type::STRING || d.type()->id() == arrow::Type::LARGE_STRING;
}

bool IsNumber(const arrow::Datum& d) {
  return arrow::is_integer(d.type()->id()) || arrow::is_floating(d.type()->id()) ||
         d.type()->id() == arrow::Type::BOOL;
}

// Floats are left out on purpose: RepeatText gives no answer for a text column times a float,
// whereas IsNumber admits floats so that one text times a float column is refused in numpy's
// words.
bool IsCount(const arrow::Datum& d) {
  return arrow::is_integer(d.type()->id()) || d.type()->id() == arrow::Type::BOOL;
}

// A boolean mask with its missing rows false.
arrow::Result<arrow::Datum> MaskWithoutNulls(arrow::Datum mask) {
  return zuna::CallFunction("coalesce",
                            {std::move(mask), arrow::Datum(std::make_shared<arrow::BooleanScalar>(false))});
}

// "any" over no rows, or over missing rows only, gives a missing scalar, which counts as false
// here.
arrow::Result<bool> AnyTrue(const arrow::Datum& mask) {
  ARROW_ASSIGN_OR_RAISE(auto any, zuna::CallFunction("any", {mask}));
  const auto& found = any.scalar_as<arrow::BooleanScalar>();
  return found.is_valid && found.value;
}

// The number is made in the type of `values`, so both sides compare in one type. A missing row
// compares as missing and then becomes false, which keeps a later if_else from turning a row
// missing through its condition.
arrow::Result<arrow::Datum> EqualsNumber(const arrow::Datum& values, int64_t number) {
  ARROW_ASSIGN_OR_RAISE(auto scalar, arrow::MakeScalar(values.type(), number));
  ARROW_ASSIGN_OR_RAISE(auto equal, zuna::CallFunction("equal", {values, arrow::Datum(scalar)}));
  return MaskWithoutNulls(std::move(equal));
}

// A column of numbers times one text is numpy's multiplication of a number array by a text,
// which numpy refuses (in its two wordings); only a column of texts repeats.
arrow::Status NumbersTimesText(const arrow::Datum& text, const arrow::Datum& count, bool text_first) {
  const arrow::Type::type id = count.type()->id();
  if (arrow::is_integer(id)) {
    return arrow::Status::Invalid(
        "TypeError: The 'out' kwarg is necessary when using the string multiply ufunc directly. Use "
        "numpy.strings.multiply to multiply strings without specifying 'out'.");
  }
  const auto& scalar = static_cast<const arrow::BaseBinaryScalar&>(*text.scalar());
  int64_t characters = 0;
  if (scalar.is_valid) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting the others counts code points:
    // "é" is two bytes and one character.
    for (uint8_t byte : scalar.view()) characters += (byte & 0xC0) != 0x80;
  }
  // An empty or missing text is reported with width 1, and "abc" with width 3.
  const std::string unicode = "dtype('<U" + std::to_string(std::max<int64_t>(characters, 1)) + "')";
  const std::string number = std::string("dtype('") +
                             (id == arrow::Type::BOOL    ? "bool"
                              : id == arrow::Type::FLOAT ? "float32"
                              : id == arrow::Type::HALF_FLOAT ? "float16"
                                                              : "float64") +
                             "')";
  return arrow::Status::Invalid("TypeError: ufunc 'multiply' did not contain a loop with signature matching types (",
                                text_first ? unicode : number, ", ", text_first ? number : unicode, ") -> None");
}

// The largest value of `d` (itself where it is a scalar), missing where none is present.
arrow::Result<arrow::Datum> Largest(const arrow::Datum& d) {
  if (d.is_scalar()) return d;
  return zuna::CallFunction("max", {d});
}

// `d` (a scalar, an array or a chunked array) as one array of `length` rows.
arrow::Result<std::shared_ptr<arrow::Array>> AsOneArray(const arrow::Datum& d, int64_t length) {
  if (d.is_scalar()) return arrow::MakeArrayFromScalar(*d.scalar(), length);
  if (d.is_array()) return d.make_array();
  const auto& chunks = d.chunked_array();
  // Concatenate refuses an empty list of arrays, so a column without chunks needs its own answer.
  if (chunks->num_chunks() == 0) return arrow::MakeEmptyArray(chunks->type());
  return arrow::Concatenate(chunks->chunks());
}

}  // namespace

// Works in two stages. The longest text and the largest count bound every row at once; only when
// that bound is too large are the rows walked, because the two extremes may sit in different rows
// and each real product may still fit.
arrow::Status RefuseRepetitions(const arrow::Datum& text, const arrow::Datum& count) {
  constexpr int64_t kTextBytes = (int64_t{1} << 31) - 1;
  const int64_t length = text.is_scalar() ? (count.is_scalar() ? 1 : count.length()) : text.length();
  ARROW_ASSIGN_OR_RAISE(arrow::Datum most, Largest(count));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum lengths, zuna::CallFunction("binary_length", {text}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum longest, Largest(lengths));
  // With no present text or no present count, no row repeats anything.
  if (!most.scalar()->is_valid || !longest.scalar()->is_valid) return arrow::Status::OK();
  ARROW_ASSIGN_OR_RAISE(auto widest, longest.scalar()->CastTo(arrow::int64()));
  const int64_t bytes = static_cast<const arrow::Int64Scalar&>(*widest).value;
  // Unsigned 64-bit counts skip the shortcut, since their maximum may not fit the signed type used
  // for the bound.
  if (count.type()->id() != arrow::Type::UINT64) {
    ARROW_ASSIGN_OR_RAISE(auto top, most.scalar()->CastTo(arrow::int64()));
    const int64_t times = static_cast<const arrow::Int64Scalar&>(*top).value;
    // Dividing the limit avoids overflowing a product. For a longest text of 3 bytes, 2147483647 /
    // 3 is 715827882: that many repetitions pass at once, one more goes on to the row walk.
    if (times <= 0 || bytes == 0 || times <= kTextBytes / bytes) return arrow::Status::OK();
  }
  ARROW_ASSIGN_OR_RAISE(auto texts_array, AsOneArray(text, length));
  ARROW_ASSIGN_OR_RAISE(auto counts_array, AsOneArray(count, length));
  const auto as = [length](const std::shared_ptr<arrow::Array>& values,
                           std::shared_ptr<arrow::DataType> type) -> arrow::Result<std::shared_ptr<arrow::Array>> {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, zuna::CastTo(arrow::Datum(values), std::move(type), false, false));
    return AsOneArray(cast, length);
  };
  // One wide text type lets a single array class read both text widths.
  ARROW_ASSIGN_OR_RAISE(auto wide_texts, as(texts_array, arrow::large_utf8()));
  ARROW_ASSIGN_OR_RAISE(auto as_unsigned, as(counts_array, arrow::uint64()));
  ARROW_ASSIGN_OR_RAISE(auto as_signed, as(counts_array, arrow::int64()));
  // The loop indexes all three arrays up to `length`, so a shorter one would be read past its end.
  if (wide_texts->length() < length || as_unsigned->length() < length || as_signed->length() < length) {
    return arrow::Status::Invalid("mul: texts and counts of different lengths");
  }
  const auto& texts = static_cast<const arrow::LargeStringArray&>(*wide_texts);
  const bool unsigned_counts = counts_array->type_id() == arrow::Type::UINT64;
  const auto& unsigned_values = static_cast<const arrow::UInt64Array&>(*as_unsigned);
  const auto& signed_values = static_cast<const arrow::Int64Array&>(*as_signed);
  for (int64_t i = 0; i < length; ++i) {
    if (texts.IsNull(i) || signed_values.IsNull(i)) continue;
    // This comes before the test for an empty text, so a count above the signed range is refused
    // even where the text is empty.
    if (unsigned_counts && unsigned_values.Value(i) > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return arrow::Status::Invalid("OverflowError: cannot fit 'int' into an index-sized integer");
    }
    const int64_t times = signed_values.Value(i);
    const std::string_view value = texts.GetView(i);
    if (times <= 0 || value.empty()) continue;
    int64_t characters = 0;
    for (const char byte : value) characters += (static_cast<uint8_t>(byte) & 0xC0) != 0x80;
    // The character limit is tested before the byte limit, and that order picks the error. For
    // "ab", a count of 2^62 exceeds 2^62 - 1 and raises OverflowError, while 2^30 passes here,
    // exceeds 2^30 - 1 below and raises MemoryError.
    if (times > std::numeric_limits<int64_t>::max() / characters) {
      return arrow::Status::Invalid("OverflowError: repeated string is too long");
    }
    if (times > kTextBytes / static_cast<int64_t>(value.size())) {
      return arrow::Status::OutOfMemory("MemoryError: ");
    }
  }
  return arrow::Status::OK();
}

arrow::Result<std::optional<arrow::Datum>> RepeatText(const arrow::Datum& a, const arrow::Datum& b) {
  if (!IsText(a) && !IsText(b)) return std::nullopt;
  const bool text_first = IsText(a);
  const arrow::Datum& text = text_first ? a : b;
  const arrow::Datum& count = text_first ? b : a;
  if (IsText(count)) {
    return arrow::Status::Invalid("TypeError: can't multiply sequence by non-int of type 'str'");
  }
  // Must precede the IsCount test: an integer column would pass that test and be repeated instead
  // of refused.
  if (text.is_scalar() && !count.is_scalar() && IsNumber(count)) {
    return NumbersTimesText(text, count, text_first);
  }
  if (!IsCount(count)) return std::nullopt;
  ARROW_RETURN_NOT_OK(RefuseRepetitions(text, count));
  ARROW_ASSIGN_OR_RAISE(auto counts, zuna::CastTo(text_first ? b : a, arrow::int64(), false, true));
  // Python repeats a text a negative number of times into "".
  arrow::compute::ElementWiseAggregateOptions keep_nulls(/*skip_nulls=*/false);
  // Nulls are not skipped, so a count of -2 becomes 0 while a missing count stays missing;
  // skipping them would turn the missing count into 0 and its row into "".
  ARROW_ASSIGN_OR_RAISE(counts, zuna::CallFunction("max_element_wise",
                                                   {std::move(counts), arrow::Datum(int64_t{0})},
                                                   &keep_nulls));
  ARROW_ASSIGN_OR_RAISE(auto repeated, zuna::CallFunction("binary_repeat", {text, counts}));
  return repeated;
}

arrow::Result<arrow::Datum> PowerOnes(arrow::Datum power, const arrow::Datum& a,
                                      const arrow::Datum& b) {
  if (power.is_scalar()) return power;
  ARROW_ASSIGN_OR_RAISE(auto zero_exponent, EqualsNumber(b, 0));
  ARROW_ASSIGN_OR_RAISE(auto one_base, EqualsNumber(a, 1));
  ARROW_ASSIGN_OR_RAISE(auto ones, zuna::CallFunction("or", {zero_exponent, one_base}));
  // Tested before the ones are filled in, so the type follows the kernel's nulls even if all of
  // them are then replaced: [missing, 2] ** [0, 3] arrives as [missing, 8] and leaves as [1.0,
  // 8.0].
  if (arrow::is_integer(power.type()->id()) && power.null_count() > 0) {
    ARROW_ASSIGN_OR_RAISE(power, zuna::CastTo(std::move(power), arrow::float64(), false, true));
  }
  ARROW_ASSIGN_OR_RAISE(bool any, AnyTrue(ones));
  if (!any) return power;
  ARROW_ASSIGN_OR_RAISE(auto one, arrow::MakeScalar(power.type(), 1));
  return zuna::CallFunction("if_else", {ones, arrow::Datum(one), power});
}

arrow::Result<arrow::Datum> DurationZeroDivisor(const std::string& working, arrow::Datum result,
                                                const arrow::Datum& x, const arrow::Datum& y) {
  if (result.is_scalar() || !arrow::is_floating(result.type()->id())) return result;
  ARROW_ASSIGN_OR_RAISE(auto zero, EqualsNumber(y, 0));
  // Only a present dividend gets the 0; a missing `x` over a zero duration stays missing.
  ARROW_ASSIGN_OR_RAISE(auto present, zuna::CallFunction("is_valid", {x}));
  ARROW_ASSIGN_OR_RAISE(zero, zuna::CallFunction("and", {zero, present}));
  ARROW_ASSIGN_OR_RAISE(bool any, AnyTrue(zero));
  if (!any) return result;
  ARROW_ASSIGN_OR_RAISE(auto none, arrow::MakeScalar(result.type(), 0));
  ARROW_ASSIGN_OR_RAISE(result, zuna::CallFunction("if_else", {zero, arrow::Datum(std::move(none)), result}));
  // Without a missing row the quotient stays integral, as numpy's int64 division gives it.
  if (working == "floordiv-unsafe" && result.null_count() == 0) {
    // With x = [5, 6] and y = [0, 2] the answer is the integers [0, 3]; a missing row anywhere
    // keeps it floating. Results without a zero divisor have already returned unchanged.
    ARROW_ASSIGN_OR_RAISE(result, zuna::CastTo(std::move(result), arrow::int64(), false, true));
  }
  return result;
}

arrow::Result<std::optional<std::shared_ptr<arrow::ChunkedArray>>> NaTAddedOrSubtracted(
    const std::string& name, const arrow::Datum& column, const arrow::Datum& other) {
  const bool add = name == "add" || name == "radd";
  // The prefixes also accept names that carry a suffix after the underscore.
  const bool subtract = name == "subtract" || name == "rsubtract" || name.starts_with("subtract_") ||
                        name.starts_with("rsubtract_");
  if (!(add || subtract) || !other.is_scalar() || other.scalar()->is_valid ||
      other.type()->id() != arrow::Type::TIMESTAMP) {
    return std::nullopt;
  }
  const auto type = column.type();
  std::shared_ptr<arrow::DataType> result;
  if (type->id() == arrow::Type::DURATION) {
    result = type;
  } else if (type->id() == arrow::Type::TIMESTAMP) {
    // Adding keeps the full timestamp type, zone included, while a difference keeps only its unit.
    result = add ? type : arrow::duration(static_cast<const arrow::TimestampType&>(*type).unit());
  } else {
    return std::nullopt;
  }
  ARROW_ASSIGN_OR_RAISE(auto none, arrow::MakeArrayOfNull(result, column.length()));
  return std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{std::move(none)}, result);
}

}  // namespace zunabe
