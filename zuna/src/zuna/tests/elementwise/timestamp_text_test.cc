/*
 * Tests ParseTimestampTexts, which turns a text column into timestamps only when the whole column
 * fits one rule, and otherwise answers nullopt. Texts go in as JSON chunks through the local
 * Parse, which keeps an error status (a test failure) apart from nullopt (a legitimate answer).
 * The cases fix the accepted layouts and their instants, then the columns left unread, then how a
 * rule widens or narrows the choice and how the unit bounds the range. The last test holds the
 * values steady across chunks and threading.
 */
#include "zuna/src/zuna/elementwise/timestamp_text.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using Kind = TimestampTextRule::Kind;
using testing::ChunkedFromJSON;

// An error status is recorded as a failure here before it comes back as nullopt, so a test that
// expects an unread column cannot pass on an error.
std::optional<std::shared_ptr<arrow::ChunkedArray>> Parse(const std::vector<std::string>& chunks,
                                                          TimestampTextRule rule = {},
                                                          bool use_threads = true) {
  auto result = ParseTimestampTexts(ChunkedFromJSON(arrow::utf8(), chunks), rule, use_threads);
  EXPECT_TRUE(result.ok()) << result.status().ToString();
  return result.ok() ? *result : std::nullopt;
}

// Texts pandas reads alike by every route, and their instants (pd.to_datetime(texts)).
TEST(ParseTimestampTexts, ReadsTheIsoLayouts) {
  const auto ns = arrow::timestamp(arrow::TimeUnit::NANO);
  struct Case {
    std::string texts;
    std::shared_ptr<arrow::DataType> type;
    std::string expected;
  };
  // Instants count from 1970: 2020-01-05 is day 18266, and 18266 * 86400 s = 1578182400 s. A zone
  // shifts the instant: 10:11:12+01:00 is 09:11:12 UTC, 3600 s below the value for Z. The lowest
  // text gives -(2^63 - 1), one above the smallest int64, which pandas keeps for NaT.
  const Case cases[] = {
      {R"(["2020-01-05", null, "", "2020-02-29"])", ns, R"([1578182400000000000, null, null, 1582934400000000000])"},
      {R"(["1969-12-31 23:59:59.999999999"])", ns, "[-1]"},
      {R"(["2020-01-05T10:11:12.5"])", ns, "[1578219072500000000]"},
      {R"(["1677-09-21 00:12:43.145224193", "2262-04-11 23:47:16.854775807"])", ns,
       "[-9223372036854775807, 9223372036854775807]"},
      {R"(["20200105"])", ns, "[1578182400000000000]"},
      {R"(["2020-01-05 10:11:12Z", "2020-01-05 10:11:12Z"])", arrow::timestamp(arrow::TimeUnit::NANO, "UTC"),
       "[1578219072000000000, 1578219072000000000]"},
      {R"(["2020-01-05 10:11:12+01:00"])", arrow::timestamp(arrow::TimeUnit::NANO, "+01:00"),
       "[1578215472000000000]"},
      {R"(["2020-01-05 10:11:12-00:00"])", arrow::timestamp(arrow::TimeUnit::NANO, "UTC"),
       "[1578219072000000000]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.texts);
    auto parsed = Parse({c.texts});
    ASSERT_TRUE(parsed.has_value());
    testing::ExpectSameValues(**parsed, *ChunkedFromJSON(c.type, {c.expected}));
  }
}

// Every text that pandas reads otherwise than plainly (or refuses) leaves the column unread.
TEST(ParseTimestampTexts, LeavesEveryOtherColumnUnread) {
  // Each entry is a column of its own, so one bad text is enough to leave it unread. 2021-02-29 is
  // refused where 2020-02-29 was read above, since only 2020 is a leap year.
  const std::string unread[] = {
      R"(["2020-02-30"])", R"(["2021-02-29"])", R"(["2020-13-01"])", R"([" 2020-01-01"])",
      R"(["2020-01-01 "])", R"(["2020-1-5"])", R"(["2020-01-05 24:00:00"])",
      R"(["2020-01-05 23:59:60"])", R"(["2020-01-05 10:11"])", R"(["2020-01-05 10:11:12."])",
      R"(["2020-01-05 10:11:12.1234567891"])", R"(["2020-01-05+01:00"])",
      R"(["2020-01-05 10:11:12+0100"])", R"(["NaT"])", R"(["5 Jan 2020"])",
      // past the nanosecond range, and the one instant that is NaT
      R"(["2262-04-11 23:47:16.854775808"])", R"(["1677-09-21 00:12:43.145224192"])",
      R"(["0001-01-01"])",
      // two zones, or a zone beside none
      R"(["2020-01-05 10:11:12+01:00", "2020-01-05 10:11:12+02:00"])",
      R"(["2020-01-05 10:11:12+01:00", "2020-01-05 10:11:12"])",
      // pandas guesses its format from the first text and holds every other to it
      R"(["2020-01-05", "2020-01-05 10:11:12"])", R"(["2020-01-05 10:11:12", "2020-01-05T10:11:12"])",
      R"(["2020-01-05 10:11:12.5", "2020-01-05 10:11:12"])", R"(["20200105", "2020-01-05"])",
  };
  for (const auto& texts : unread) {
    SCOPED_TRACE(texts);
    EXPECT_FALSE(Parse({texts}).has_value());
  }
}

TEST(ParseTimestampTexts, RulesOfTheFormat) {
  // Three layouts in one column: the default rule refuses the mixture, kAnyIso reads it.
  const auto dates_and_times = R"(["2020-01-05", "2020-01-05 10:11:12", "2020-01-05T10:11:12.5"])";
  EXPECT_FALSE(Parse({dates_and_times}).has_value());
  EXPECT_TRUE(Parse({dates_and_times}, {.kind = Kind::kAnyIso}).has_value());
  // Compact dates stand only beside compact dates.
  EXPECT_FALSE(Parse({R"(["20200105", "2020-01-05"])"}, {.kind = Kind::kAnyIso}).has_value());

  const auto layout = LayoutOfFormat("%Y-%m-%d %H:%M:%S.%f");
  ASSERT_TRUE(layout.has_value());
  // The layout demands a fraction but leaves its length free, from one digit to nine; with zones
  // off, a trailing Z is a mismatch.
  const TimestampTextRule exact{.kind = Kind::kExact, .layout = *layout, .zones = false};
  EXPECT_TRUE(Parse({R"(["2020-01-05 10:11:12.5", "2020-01-05 10:11:12.123456789"])"}, exact).has_value());
  EXPECT_FALSE(Parse({R"(["2020-01-05 10:11:12"])"}, exact).has_value());
  EXPECT_FALSE(Parse({R"(["2020-01-05 10:11:12.5Z"])"}, exact).has_value());
  // A format without a supported layout answers nullopt, for example a day-first date, or hours
  // and minutes without seconds.
  for (const std::string format : {"%d/%m/%Y", "%Y-%m-%d %z", "", "%Q", "%Y-%m-%dT%H:%M"}) {
    EXPECT_FALSE(LayoutOfFormat(format).has_value()) << format;
  }
}

TEST(ParseTimestampTexts, UnitsHoldTheInstantExactly) {
  // Both years lie outside the nanosecond range of 1677 to 2262, so they can be read only because
  // the rule asks for a coarser unit.
  TimestampTextRule seconds{.kind = Kind::kAnyIso, .unit = arrow::TimeUnit::SECOND};
  auto parsed = Parse({R"(["1500-01-01", "9999-12-31 23:59:59"])"}, seconds);
  ASSERT_TRUE(parsed.has_value());
  testing::ExpectSameValues(**parsed, *ChunkedFromJSON(arrow::timestamp(arrow::TimeUnit::SECOND),
                                                       {"[-14831769600, 253402300799]"}));
  // A fraction the unit cannot hold is left to pandas.
  EXPECT_FALSE(Parse({R"(["2020-01-05 10:11:12.5"])"}, seconds).has_value());
}

TEST(ParseTimestampTexts, ChunksAndSlicesAgree) {
  std::vector<std::string> chunks;
  std::string expected = "[";
  for (int chunk = 0; chunk < 3; ++chunk) {
    std::string texts = "[";
    for (int i = 0; i < 5000; ++i) {
      // Nulls come every 7 rows and days repeat every 9, so the two patterns drift against each
      // other. Row 4 is 2021-03-05, row 10 is null.
      const bool missing = i % 7 == 3;
      // The day runs from 1 to 9, which is why a fixed leading zero is enough.
      texts += std::string(i ? ", " : "") + (missing ? "null" : "\"2021-03-0" + std::to_string(1 + i % 9) + "\"");
      // Day 18687 is 2021-03-01 and the factor is the nanoseconds in a day. The comma also depends
      // on the chunk, because the expected values form one array over all three chunks.
      expected += std::string(chunk || i ? ", " : "") +
                  (missing ? "null" : std::to_string((18687 + i % 9) * int64_t{86400000000000}));
    }
    chunks.push_back(texts + "]");
  }
  expected += "]";
  const auto want = ChunkedFromJSON(arrow::timestamp(arrow::TimeUnit::NANO), {expected});
  // Threads may change how the work is divided, never the 15000 values or their order.
  for (const bool threads : {false, true}) {
    auto parsed = Parse(chunks, {}, threads);
    ASSERT_TRUE(parsed.has_value());
    testing::ExpectSameValues(**parsed, *want);
  }
}

}  // namespace
}  // namespace zuna
