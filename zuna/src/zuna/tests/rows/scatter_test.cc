/*
 * Checks a scatter, which builds a column of a given length by putting value i at row positions[i]
 * and leaving the remaining rows null. One test runs tables of accepted inputs and compares whole
 * columns; the other runs inputs that must fail and compares status code and message. Together
 * they draw a line between two kinds of unusual position: one past the end is dropped quietly,
 * while a negative, repeated or null one fails the call.
 */
#include "zuna/src/zuna/rows/scatter.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ChunkedFromJSON;
using testing::ExpectSameValues;

TEST(Scatter, PlacesValuesAndLeavesOtherRowsNull) {
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    std::vector<std::string> values;
    std::vector<std::string> positions;
    int64_t length;
    std::string expected;
  };
  // In the first case 10 goes to row 2, 20 to row 0 and 30 to row 3. Length 0 drops all values and
  // still succeeds.
  const std::vector<Case> cases = {
      // Chunk layouts of values and positions differ; row 1 is named by no value.
      {arrow::int64(), {"[10, 20]", "[30]"}, {"[2]", "[0, 3]"}, 4, "[20, null, 10, 30]"},
      // Positions past the end are left out; a null value stays null.
      {arrow::utf8(), {R"(["a", "b", null, "d"])"}, {"[4, 5, 1, 0]"}, 3, R"(["d", null, null])"},
      {arrow::utf8(), {R"(["a", "b"])"}, {"[3, 1]"}, 5, R"([null, "b", null, "a", null])"},
      {arrow::float64(), {"[1.5]"}, {"[0]"}, 3, "[1.5, null, null]"},
      {arrow::boolean(), {"[]"}, {"[]"}, 2, "[null, null]"},
      {arrow::int32(), {"[7, 8]"}, {"[4, 9]"}, 0, "[]"},
  };
  for (const Case& c : cases) {
    auto got = Scatter(ChunkedFromJSON(c.type, c.values), ChunkedFromJSON(arrow::int64(), c.positions),
                       c.length);
    ASSERT_TRUE(got.ok()) << got.status().ToString();
    // The output is one chunk, however the inputs were cut.
    EXPECT_EQ((*got)->num_chunks(), 1);
    ExpectSameValues(**got, *ChunkedFromJSON(c.type, {c.expected}));
  }
}

TEST(Scatter, RefusesBadPositions) {
  auto values = ChunkedFromJSON(arrow::int64(), {"[1, 2, 3]"});
  struct Case {
    std::shared_ptr<arrow::ChunkedArray> positions;
    int64_t length;
    arrow::StatusCode code;
    std::string message;
  };
  const std::string refused = "Scatter: positions must be distinct and non-negative";
  // The first two cases fail on length and type, before any position matters. With length 0
  // nothing could be placed, yet -5 is still refused.
  const std::vector<Case> cases = {
      {ChunkedFromJSON(arrow::int64(), {"[0, 1]"}), 3, arrow::StatusCode::Invalid,
       "Scatter: length of values is different of length of indices"},
      {ChunkedFromJSON(arrow::int32(), {"[0, 1, 2]"}), 3, arrow::StatusCode::NotImplemented,
       "Scatter: indices is not int64"},
      {ChunkedFromJSON(arrow::int64(), {"[0, -1, 2]"}), 3, arrow::StatusCode::Invalid, refused},
      // Repeats are refused across chunks, also with a length that skips nothing else.
      {ChunkedFromJSON(arrow::int64(), {"[2]", "[0, 2]"}), 3, arrow::StatusCode::Invalid, refused},
      {ChunkedFromJSON(arrow::int64(), {"[-5, 7, 8]"}), 0, arrow::StatusCode::Invalid, refused},
      {ChunkedFromJSON(arrow::int64(), {"[0, null, 2]"}), 3, arrow::StatusCode::Invalid, refused},
  };
  for (const Case& c : cases) {
    auto got = Scatter(values, c.positions, c.length);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().code(), c.code);
    EXPECT_EQ(got.status().message(), c.message);
  }
  // These positions are valid for three values, so the negative length alone must cause the
  // failure.
  EXPECT_FALSE(Scatter(values, ChunkedFromJSON(arrow::int64(), {"[0, 1, 2]"}), -1).ok());
}

}  // namespace
}  // namespace zuna
