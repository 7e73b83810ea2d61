/*
 * Pins the typed scalars: their kind and unit numbers, default values, printed text and conversion
 * between time units. A table with one row per kind covers the common interface, and later tests
 * take the edge values of the separate kinds. An invalid scalar still holds its value, and whether
 * its text shows that value depends on the kind. ConvertTimeUnit returns a Result, so the tests
 * check that it holds a value before they read it.
 */
#include "velocane/lib/scalar.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velocane {
namespace {

using Type = Scalar::Type;
using TimeUnit = Scalar::TimeUnit;

// One row per kind, so that a new kind needs a single entry to have its number, name, text and
// validity checked.
struct KindCase {
  std::shared_ptr<Scalar> valid;    // made from a value
  std::shared_ptr<Scalar> invalid;  // default-made
  Type type;
  std::string type_name;
  std::string text;          // of `valid`
  std::string invalid_text;  // of `invalid`
};

TEST(ScalarTest, KindTypeNameAndTextOfEveryKind) {
  const std::vector<KindCase> cases = {
      {Scalar::Null(), std::make_shared<NullScalar>(), Type::Null, "null", "Null", "Null"},
      {std::make_shared<StringScalar>("ab"), std::make_shared<StringScalar>(), Type::String, "utf8",
       "'ab'", "invalid"},
      {std::make_shared<F32Scalar>(0.1f), std::make_shared<F32Scalar>(), Type::F32, "float",
       "0.100000", "invalid"},
      {std::make_shared<F64Scalar>(2.0), std::make_shared<F64Scalar>(), Type::F64, "double",
       "2.000000", "invalid"},
      {std::make_shared<I8Scalar>(-5), std::make_shared<I8Scalar>(), Type::I8, "int8", "-5",
       "invalid"},
      {std::make_shared<I16Scalar>(-32768), std::make_shared<I16Scalar>(), Type::I16, "int16",
       "-32768", "invalid"},
      {std::make_shared<I32Scalar>(std::numeric_limits<int32_t>::min()),
       std::make_shared<I32Scalar>(), Type::I32, "int32", "-2147483648", "invalid"},
      {std::make_shared<I64Scalar>(std::numeric_limits<int64_t>::min()),
       std::make_shared<I64Scalar>(), Type::I64, "int64", "-9223372036854775808", "invalid"},
      {std::make_shared<UI8Scalar>(255), std::make_shared<UI8Scalar>(), Type::UI8, "uint8", "255",
       "invalid"},
      {std::make_shared<UI16Scalar>(65535), std::make_shared<UI16Scalar>(), Type::UI16, "uint16",
       "65535", "invalid"},
      {std::make_shared<UI32Scalar>(4294967295u), std::make_shared<UI32Scalar>(), Type::UI32,
       "uint32", "4294967295", "invalid"},
      {std::make_shared<UI64Scalar>(std::numeric_limits<uint64_t>::max()),
       std::make_shared<UI64Scalar>(), Type::UI64, "uint64", "18446744073709551615", "invalid"},
      {std::make_shared<BoolScalar>(true), std::make_shared<BoolScalar>(), Type::Bool, "bool", "1",
       "invalid"},
      {std::make_shared<TimestampScalar>(1700000000, TimeUnit::S),
       std::make_shared<TimestampScalar>(), Type::Timestamp, "timestamp", "2023-11-14 22:13:20",
       "invalid"},
      {std::make_shared<DurationScalar>(5, TimeUnit::MS), std::make_shared<DurationScalar>(),
       Type::Duration, "duration", "5ms", "0ns"},
      {std::make_shared<Time64Scalar>(90000, TimeUnit::S), std::make_shared<Time64Scalar>(),
       Type::Time64, "time64", "90000s", "0ns"},
      {std::make_shared<BinaryScalar>(std::string("\x00\xff", 2)), std::make_shared<BinaryScalar>(),
       Type::Binary, "binary", "b'\\x00\\xff'", "b''"},
      {std::make_shared<Date32Scalar>(3), std::make_shared<Date32Scalar>(), Type::Date32,
       "date32[day]", "date32[day]: 3 days since epoch\n", "date32[day]: 0 days since epoch\n"},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.type_name);
    EXPECT_EQ(c.valid->type(), c.type);
    EXPECT_EQ(c.invalid->type(), c.type);
    EXPECT_EQ(c.valid->TypeName(), c.type_name);
    EXPECT_EQ(c.invalid->TypeName(), c.type_name);
    EXPECT_EQ(c.valid->ToString(), c.text);
    // Duration, time64, binary and date32 print their stored default even when invalid; the other
    // kinds print a fixed word.
    EXPECT_EQ(c.invalid->ToString(), c.invalid_text);
    // Null is the one kind that is invalid even when made through its own factory.
    EXPECT_EQ(c.valid->is_valid, c.type != Type::Null);
    EXPECT_FALSE(c.invalid->is_valid);
  }
}

// The numbers are pinned as literals, so inserting or reordering an enumerator fails here instead
// of silently changing the values of those after it.
TEST(ScalarTest, KindNumbersAndUnitNumbersAreFixed) {
  EXPECT_EQ(static_cast<int32_t>(Type::Null), 0);
  EXPECT_EQ(static_cast<int32_t>(Type::UI64), 11);
  EXPECT_EQ(static_cast<int32_t>(Type::Bool), 12);
  EXPECT_EQ(static_cast<int32_t>(Type::Binary), 16);
  EXPECT_EQ(static_cast<int32_t>(Type::Date32), 17);
  EXPECT_EQ(static_cast<int32_t>(TimeUnit::NS), 0);
  EXPECT_EQ(static_cast<int32_t>(TimeUnit::S), 3);
  // Checked at compile time: both enums must stay four bytes wide.
  static_assert(sizeof(Type) == 4 && sizeof(TimeUnit) == 4);
}

TEST(ScalarTest, DefaultMadeScalarsHoldZeroValues) {
  // Being invalid does not leave the value uninitialised: default-made scalars hold zero or empty
  // values that can be read.
  EXPECT_EQ(StringScalar().value, "");
  EXPECT_EQ(I64Scalar().value, 0);
  EXPECT_EQ(F64Scalar().value, 0.0);
  EXPECT_EQ(BinaryScalar().value, "");
  EXPECT_EQ(Date32Scalar().value, 0);
  // The default unit is nanoseconds, which is also why the default-made duration prints "0ns" in
  // the table above.
  const TimestampScalar ts;
  EXPECT_EQ(ts.value, 0);
  EXPECT_EQ(ts.unit, TimeUnit::NS);
}

TEST(ScalarTest, StringTexts) {
  EXPECT_EQ(StringScalar("").ToString(), "''");
  // For strings, validity is looked at first and the stored text stays hidden.
  EXPECT_EQ(StringScalar("ab", false).ToString(), "invalid");
  // An inner quote is not escaped, so the text cannot be parsed back without ambiguity.
  EXPECT_EQ(StringScalar("a'b").ToString(), "'a'b'");
}

TEST(ScalarTest, FloatsPrintFixedWithSixDecimals) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Large values print in full rather than with an exponent, and small ones are rounded: 0.0000004
  // gives 0.000000, while 0.0000005000001 lies just above half of the last place and gives
  // 0.000001. The sign of a NaN is dropped, but that of an infinity is kept.
  const struct {
    double value;
    const char* text;
  } f64_cases[] = {
      {1.5, "1.500000"},
      {-0.5, "-0.500000"},
      {0.0, "0.000000"},
      {1e20, "100000000000000000000.000000"},
      {0.0000004, "0.000000"},
      {0.0000005000001, "0.000001"},
      {nan, "nan"},
      {-nan, "nan"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& c : f64_cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(F64Scalar(c.value).ToString(), c.text);
  }
  // A 32-bit float is widened first: 16777217 is not representable and prints as its neighbour.
  EXPECT_EQ(F32Scalar(16777217.0f).ToString(), "16777216.000000");
  EXPECT_EQ(F32Scalar(std::numeric_limits<float>::quiet_NaN()).ToString(), "nan");
  EXPECT_EQ(F32Scalar(-std::numeric_limits<float>::infinity()).ToString(), "-inf");

  const std::string max_text = F64Scalar(std::numeric_limits<double>::max()).ToString();
  // The largest double has 309 digits before the point; with the point and six decimals that makes
  // 316 characters. A fixed buffer for this text must also leave room for a minus sign.
  EXPECT_EQ(max_text.size(), 316u);
  EXPECT_EQ(max_text.substr(0, 6), "179769");
  EXPECT_EQ(max_text.substr(max_text.size() - 7), ".000000");
  EXPECT_EQ(F64Scalar(-std::numeric_limits<double>::max()).ToString(), "-" + max_text);
}

TEST(ScalarTest, IntegerAndBoolTexts) {
  EXPECT_EQ(I8Scalar(-128).ToString(), "-128");
  EXPECT_EQ(I8Scalar(65).ToString(), "65");  // a number, not the character A
  EXPECT_EQ(UI8Scalar(0).ToString(), "0");
  EXPECT_EQ(I64Scalar(std::numeric_limits<int64_t>::max()).ToString(), "9223372036854775807");
  // Booleans print as the digits 0 and 1, not as words.
  EXPECT_EQ(BoolScalar(false).ToString(), "0");
  EXPECT_EQ(BoolScalar(true, false).ToString(), "invalid");
  EXPECT_EQ(I64Scalar(7, false).ToString(), "invalid");
}

TEST(ScalarTest, TimestampTexts) {
  // Fractions of a second are cut off toward zero, not rounded down. For -1500 ms, which is -1.5
  // s, the text is that of -1 s, 23:59:59; rounding down would give 23:59:58. The same holds for
  // the smallest nanosecond count, about -9223372036.85 s, which ends in 44 and not 43.
  const struct {
    int64_t value;
    TimeUnit unit;
    const char* text;
  } cases[] = {
      {-1, TimeUnit::NS, "1970-01-01 00:00:00"},  // truncated toward zero
      {-1500, TimeUnit::MS, "1969-12-31 23:59:59"},
      {86399999, TimeUnit::MS, "1970-01-01 23:59:59"},
      {1, TimeUnit::S, "1970-01-01 00:00:01"},
      {1000, TimeUnit::MS, "1970-01-01 00:00:01"},
      {1999999, TimeUnit::US, "1970-01-01 00:00:01"},
      {1000000000, TimeUnit::NS, "1970-01-01 00:00:01"},
      {1700000000123456789, TimeUnit::NS, "2023-11-14 22:13:20"},
      {std::numeric_limits<int64_t>::max(), TimeUnit::NS, "2262-04-11 23:47:16"},
      {std::numeric_limits<int64_t>::min(), TimeUnit::NS, "1677-09-21 00:12:44"},
      {-62135596800, TimeUnit::S, "0001-01-01 00:00:00"},  // four-digit year
      {9223372036854, TimeUnit::S, "294247-01-10 04:00:54"},
      // A unit number outside 0..3 counts as seconds.
      {2, static_cast<TimeUnit>(7), "1970-01-01 00:00:02"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TimestampScalar(c.value, c.unit).ToString(), c.text);
  }
  // A count of zero is a real date, so only the validity flag tells a missing timestamp from the
  // epoch.
  EXPECT_EQ(TimestampScalar(0, TimeUnit::NS, false).ToString(), "invalid");
}

TEST(ScalarTest, TimestampTooFarFromTheEpochPrintsItsCount) {
  // Counts whose microseconds leave the int64 range cannot be dated.
  EXPECT_EQ(TimestampScalar(9223372036855, TimeUnit::S).ToString(), "9223372036855s");
  EXPECT_EQ(TimestampScalar(std::numeric_limits<int64_t>::max(), TimeUnit::S).ToString(),
            "9223372036854775807s");
  EXPECT_EQ(TimestampScalar(std::numeric_limits<int64_t>::min(), TimeUnit::MS).ToString(),
            "-9223372036854775808ms");
  // The last millisecond count that can be dated: times 1000 it is 9223372036854775000, just under
  // the int64 maximum of 9223372036854775807. One more gives 9223372036854776000, which no longer
  // fits, so the next line expects the plain count.
  EXPECT_EQ(TimestampScalar(9223372036854775, TimeUnit::MS).ToString(), "294247-01-10 04:00:54");
  EXPECT_EQ(TimestampScalar(9223372036854776, TimeUnit::MS).ToString(), "9223372036854776ms");
  // Validity is decided before the range, so an invalid timestamp does not fall back to its count.
  EXPECT_EQ(TimestampScalar(std::numeric_limits<int64_t>::max(), TimeUnit::S, false).ToString(),
            "invalid");
}

TEST(ScalarTest, DurationAndTime64TextsInEveryUnit) {
  // The last row holds a unit number below the enum's range, which must fall back to seconds.
  const struct {
    TimeUnit unit;
    const char* suffix;
  } units[] = {{TimeUnit::NS, "ns"}, {TimeUnit::US, "us"}, {TimeUnit::MS, "ms"},
               {TimeUnit::S, "s"}, {static_cast<TimeUnit>(-1), "s"}};
  for (const auto& u : units) {
    SCOPED_TRACE(u.suffix);
    // The count prints as stored, with its sign and without conversion to another unit.
    EXPECT_EQ(DurationScalar(-7, u.unit).ToString(), std::string("-7") + u.suffix);
    EXPECT_EQ(Time64Scalar(42, u.unit).ToString(), std::string("42") + u.suffix);
    // Not valid: the stored count still prints.
    EXPECT_EQ(DurationScalar(9, u.unit, false).ToString(), std::string("9") + u.suffix);
    EXPECT_EQ(Time64Scalar(9, u.unit, false).ToString(), std::string("9") + u.suffix);
  }
}

TEST(ScalarTest, BinaryEscapesEveryByte) {
  // Printable bytes are escaped as well, so 'A' becomes \x41. The length is passed explicitly,
  // which matters for data with a zero byte, as in the table of kinds, where a plain C string
  // would end early.
  EXPECT_EQ(BinaryScalar(std::string("A\n\x7f", 3)).ToString(), "b'\\x41\\x0a\\x7f'");
  EXPECT_EQ(BinaryScalar("").ToString(), "b''");
  // An invalid binary scalar still shows its bytes, unlike an invalid string.
  EXPECT_EQ(BinaryScalar(std::string("\x10", 1), false).ToString(), "b'\\x10'");
}

TEST(ScalarTest, Date32TextEndsWithALineBreak) {
  // The line break belongs to the text itself, so code that joins scalar texts gets it too.
  EXPECT_EQ(Date32Scalar(-1).ToString(), "date32[day]: -1 days since epoch\n");
  EXPECT_EQ(Date32Scalar(std::numeric_limits<int32_t>::min(), false).ToString(),
            "date32[day]: -2147483648 days since epoch\n");
}

TEST(ScalarTest, NullGivesANewNoneOnEveryCall) {
  const std::shared_ptr<Scalar> a = Scalar::Null();
  const std::shared_ptr<Scalar> b = Scalar::Null();
  // Both pointers are still held here, so different addresses prove two objects and not a reused
  // allocation.
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->type(), Type::Null);
  EXPECT_FALSE(a->is_valid);
  EXPECT_NE(dynamic_cast<NullScalar*>(a.get()), nullptr);
}

TEST(ScalarTest, ToUnitStr) {
  EXPECT_EQ(Scalar::ToUnitStr(TimeUnit::NS), "ns");
  EXPECT_EQ(Scalar::ToUnitStr(TimeUnit::US), "us");
  EXPECT_EQ(Scalar::ToUnitStr(TimeUnit::MS), "ms");
  EXPECT_EQ(Scalar::ToUnitStr(TimeUnit::S), "s");
  // Unit numbers above and below the enum's range both give seconds, the same fallback that the
  // timestamp text and ConvertTimeUnit use.
  EXPECT_EQ(Scalar::ToUnitStr(static_cast<TimeUnit>(7)), "s");
  EXPECT_EQ(Scalar::ToUnitStr(static_cast<TimeUnit>(-1)), "s");
}

TEST(ScalarTest, MakeScalarMakesAStringScalar) {
  const std::shared_ptr<Scalar> s = MakeScalar("x", true);
  // Must be fatal: the static_cast below is valid only if the object really is a StringScalar.
  ASSERT_EQ(s->type(), Type::String);
  EXPECT_TRUE(s->is_valid);
  EXPECT_EQ(static_cast<const StringScalar&>(*s).value, "x");
  EXPECT_EQ(s->ToString(), "'x'");

  const std::shared_ptr<Scalar> empty = MakeScalar("", true);
  EXPECT_EQ(empty->ToString(), "''");
  EXPECT_EQ(MakeScalar("x", false)->ToString(), "invalid");
  // A null pointer with the valid flag set gives a valid empty string, not an invalid scalar.
  EXPECT_EQ(MakeScalar(nullptr, true)->ToString(), "''");
}

TEST(ConvertTimeUnitTest, ConvertsAndTruncatesTowardZero) {
  // Each row runs for timestamps and for durations. Going to a coarser unit divides and drops the
  // remainder, so -1500 ms becomes -1 s. Going to a finer one multiplies, so 2 s becomes
  // 2000000000 ns. The row with the int64 maximum in seconds on both sides shows that an unchanged
  // unit needs no scaling; a detour through a finer unit would overflow.
  const struct {
    int64_t value;
    TimeUnit from;
    TimeUnit to;
    int64_t expected;
  } cases[] = {
      {1500, TimeUnit::MS, TimeUnit::S, 1},
      {-1500, TimeUnit::MS, TimeUnit::S, -1},
      {2, TimeUnit::S, TimeUnit::NS, 2000000000},
      {2, TimeUnit::S, TimeUnit::US, 2000000},
      {2, TimeUnit::S, TimeUnit::MS, 2000},
      {3, TimeUnit::US, TimeUnit::NS, 3000},
      {-1999999, TimeUnit::NS, TimeUnit::MS, -1},
      {123456789, TimeUnit::NS, TimeUnit::S, 0},
      {std::numeric_limits<int64_t>::min(), TimeUnit::NS, TimeUnit::S, -9223372036},
      {5, TimeUnit::US, TimeUnit::US, 5},
      {std::numeric_limits<int64_t>::max(), TimeUnit::S, TimeUnit::S,
       std::numeric_limits<int64_t>::max()},
      {9223372036, TimeUnit::S, TimeUnit::NS, 9223372036000000000},
      {2, static_cast<TimeUnit>(7), TimeUnit::MS, 2000},  // an unknown unit counts as seconds
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << Scalar::ToUnitStr(c.from) << " to "
                                    << Scalar::ToUnitStr(c.to));
    const auto ts = std::make_shared<TimestampScalar>(c.value, c.from);
    const Result<std::shared_ptr<TimestampScalar>> t = ConvertTimeUnit(ts, c.to);
    // Fatal, because the lines below dereference the result.
    ASSERT_TRUE(t.has_value()) << t.error().message();
    EXPECT_EQ((*t)->value, c.expected);
    EXPECT_EQ((*t)->unit, c.to);
    EXPECT_TRUE((*t)->is_valid);

    // The same row as a duration, where the result must also keep its own kind.
    const auto d = ConvertTimeUnit(std::make_shared<DurationScalar>(c.value, c.from), c.to);
    ASSERT_TRUE(d.has_value()) << d.error().message();
    EXPECT_EQ((*d)->value, c.expected);
    EXPECT_EQ((*d)->type(), Type::Duration);
  }
}

TEST(ConvertTimeUnitTest, MakesANewScalarAndKeepsValidity) {
  // Invalid on purpose: the flag must be carried over while the count is still converted, from
  // 3000 ms to 3 s.
  const auto source = std::make_shared<TimestampScalar>(3000, TimeUnit::MS, false);
  const auto converted = ConvertTimeUnit(source, TimeUnit::S);
  ASSERT_TRUE(converted.has_value());
  EXPECT_NE(converted->get(), source.get());
  EXPECT_FALSE((*converted)->is_valid);
  EXPECT_EQ((*converted)->value, 3);  // the stored count is converted all the same
  // The source is left as it was, so other holders of the shared pointer see no change.
  EXPECT_EQ(source->value, 3000);
  EXPECT_EQ(source->unit, TimeUnit::MS);
}

TEST(ConvertTimeUnitTest, RefusesACountThatLeavesTheInt64Range) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Counts that fit in the source unit but not in the target. 9223372037 s is 9223372037000000000
  // ns, above the int64 maximum, while 9223372036 s still converts in the test above. On the
  // negative side, kMin / 1000 truncates to -9223372036854775, and one less, times 1000, falls
  // below the minimum.
  const struct {
    int64_t value;
    TimeUnit from;
    TimeUnit to;
  } cases[] = {
      {9223372037, TimeUnit::S, TimeUnit::NS},
      {kMax, TimeUnit::S, TimeUnit::MS},
      {kMin, TimeUnit::MS, TimeUnit::US},
      {kMin / 1000 - 1, TimeUnit::US, TimeUnit::NS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto t = ConvertTimeUnit(std::make_shared<TimestampScalar>(c.value, c.from), c.to);
    ASSERT_FALSE(t.has_value());
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(t.error().message().rfind("ValueError: ", 0), 0u) << t.error().message();
    // The duration is made invalid here to show that the range is checked whatever the validity
    // flag says.
    const auto d =
        ConvertTimeUnit(std::make_shared<DurationScalar>(c.value, c.from, false), c.to);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().message().rfind("ValueError: ", 0), 0u) << d.error().message();
  }
  // The full message gives the count with its source unit and then the target unit.
  EXPECT_EQ(
      ConvertTimeUnit(std::make_shared<DurationScalar>(9223372037, TimeUnit::S), TimeUnit::NS)
          .error()
          .message(),
      "ValueError: cannot convert 9223372037s to ns: out of the int64 range");
}

}  // namespace
}  // namespace velocane
