/*
 * Tests the steps that turn category indices into indicator columns. EncodeUsingIndexArray is
 * checked first on single index arrays, EncodeColumn then runs a whole string column through its
 * dictionary, and EncodeChunks is driven with a callback that fails on chosen chunks. The last two
 * are repeated at pool capacities 1 and 8 and must give the same outcome at both, so the result
 * may not depend on how the chunks are scheduled.
 */
#include "velocane/backends/zuna/relational/encode.h"

#include <string>
#include <vector>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "velocane/backends/zuna/tests/test_util.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zunabe {
namespace {

using testing::Array;
using testing::Col;
using testing::Name;

TEST(EncodeUsingIndexArrayTest, Cases) {
  struct Case {
    std::shared_ptr<arrow::DataType> index_type;
    std::string indices;
    std::shared_ptr<arrow::DataType> dtype;
    int64_t k;
    // One entry per category, in category order, so its size must equal k; each entry has as many
    // rows as the indices.
    std::vector<std::string> expected;  // as the arrays of `dtype` in JSON
  };
  // With indices [2, 0, 2] and k = 3, array 0 is [0, 1, 0] because only row 1 holds 0, array 1 is
  // all zero because no row holds 1, and array 2 is [1, 0, 1]. A null index sets its row in none
  // of the arrays. No rows with k = 2 still gives two empty arrays, while k = 0 gives none.
  const std::vector<Case> cases = {
      {arrow::int32(), "[]", arrow::int8(), 0, {}},
      {arrow::int32(), "[]", arrow::int8(), 2, {"[]", "[]"}},
      {arrow::int32(), "[null, null]", arrow::boolean(), 2, {"[false, false]", "[false, false]"}},
      {arrow::int32(), "[2, 0, 2]", arrow::int8(), 3, {"[0, 1, 0]", "[0, 0, 0]", "[1, 0, 1]"}},
      {arrow::int16(), "[2, 0, 2]", arrow::int8(), 3, {"[0, 1, 0]", "[0, 0, 0]", "[1, 0, 1]"}},
      {arrow::int8(), "[1, null, 0]", arrow::boolean(), 2, {"[false, false, true]", "[true, false, false]"}},
      {arrow::int32(), "[1, null, 0]", arrow::float64(), 2, {"[0, 0, 1]", "[1, 0, 0]"}},
      {arrow::int32(), "[1, 0]", arrow::float32(), 2, {"[0, 1]", "[1, 0]"}},
      {arrow::int32(), "[1, 0]", arrow::uint16(), 2, {"[0, 1]", "[1, 0]"}},
      {arrow::int32(), "[1, 0]", arrow::int64(), 2, {"[0, 1]", "[1, 0]"}},
      {arrow::int32(), "[1, 0]", arrow::uint32(), 2, {"[0, 1]", "[1, 0]"}},
      {arrow::int32(), "[1, 0]", arrow::utf8(), 2, {R"(["0", "1"])", R"(["1", "0"])"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.indices + " as " + c.dtype->ToString());
    auto encoded = internal::EncodeUsingIndexArray(Array(c.index_type, c.indices), c.dtype, c.k);
    ASSERT_TRUE(encoded.ok()) << encoded.status().ToString();
    ASSERT_EQ(encoded->size(), c.expected.size());
    for (size_t j = 0; j < c.expected.size(); ++j) {
      EXPECT_TRUE((*encoded)[j]->type()->Equals(*c.dtype));
      // A null index has to become a plain zero or false, not a null in the output.
      EXPECT_EQ((*encoded)[j]->null_count(), 0);
      EXPECT_TRUE((*encoded)[j]->Equals(*Array(c.dtype, c.expected[j]))) << (*encoded)[j]->ToString();
    }
  }
  // A sliced chunk reads its own rows.
  auto sliced = Array(arrow::int32(), "[1, 0, 1, 1]")->Slice(1, 2);
  // The slice holds [0, 1], so category 0 gives [1, 0]. Code that ignored the slice offset would
  // read [1, 0] from the start of the buffer and give [0, 1].
  auto encoded = internal::EncodeUsingIndexArray(sliced, arrow::int8(), 2);
  ASSERT_TRUE(encoded.ok());
  EXPECT_TRUE((*encoded)[0]->Equals(*Array(arrow::int8(), "[1, 0]")));
}

TEST(EncodeUsingIndexArrayTest, RefusesIndicesOutsideTheDictionary) {
  // With k = 2 only 0 and 1 are valid. The cases go over the top, below zero, and over the top
  // after a null, which shows that a null does not end the range check.
  for (const char* indices : {"[0, 3]", "[-1]", "[null, 2]"}) {
    for (const auto& dtype : {arrow::int8(), arrow::boolean(), arrow::utf8()}) {
      auto encoded = internal::EncodeUsingIndexArray(Array(arrow::int32(), indices), dtype, 2);
      ASSERT_FALSE(encoded.ok());
      EXPECT_EQ(encoded.status().message(), "EncodeUsingIndexArray: index out of range");
    }
  }
  // Text indices fail in the cast to int32, so the message is the cast's and not the range error.
  auto texts = internal::EncodeUsingIndexArray(Array(arrow::utf8(), R"(["x"])"), arrow::int8(), 1);
  ASSERT_FALSE(texts.ok());
  EXPECT_EQ(texts.status().message(), std::string("EncodeAsSpecifiedType: error in casting indices from stringto "
                                                  "int32.Report Bug: ") +
                                          internal::kBugReportAddress);
}

// Renders each column as name=values. The chunks are joined first so that the comparison does not
// depend on where the chunk borders fall.
std::vector<std::string> ColumnTexts(const std::vector<std::shared_ptr<Column>>& columns) {
  std::vector<std::string> texts;
  for (const auto& column : columns) {
    auto data = column->ToChunkedArray();
    EXPECT_TRUE(data.ok());
    auto joined = arrow::Concatenate((*data)->chunks());
    EXPECT_TRUE(joined.ok());
    texts.push_back(column->name->ToString() + "=" + (*joined)->ToString());
  }
  return texts;
}

TEST(EncodeColumnTest, DictionaryPathAtEveryCapacity) {
  // Strings over several chunks, an empty one among them, and a null.
  auto strings = Col(Name("s"), arrow::utf8(), {R"(["b", "a"])", "[]", R"([null, "b"])", R"(["c"])"});
  for (int capacity : {1, 8}) {
    zuna::testing::ScopedPoolCapacity pool(capacity);
    // The rows are b, a, null, b, c and the categories come out sorted, so x_b is 1 in rows 0 and
    // 3. Row 2, the null, is 0 in all three columns.
    auto columns = internal::EncodeColumn(strings, "x_", arrow::int8(), false);
    ASSERT_TRUE(columns.ok()) << columns.status().ToString();
    auto text = [](const std::string& name, const std::string& values) { return "'" + name + "'=" + values; };
    EXPECT_EQ(ColumnTexts(*columns),
              (std::vector<std::string>{text("x_a", "[\n  0,\n  1,\n  0,\n  0,\n  0\n]"),
                                        text("x_b", "[\n  1,\n  0,\n  0,\n  1,\n  0\n]"),
                                        text("x_c", "[\n  0,\n  0,\n  0,\n  0,\n  1\n]")}));
    // With the last argument true, one of the three categories gets no column.
    auto dropped = internal::EncodeColumn(strings, "x_", arrow::boolean(), true);
    ASSERT_TRUE(dropped.ok());
    EXPECT_EQ(dropped->size(), 2u);
  }
}

TEST(EncodeColumnTest, AnEarlierFailingChunkWins) {
  std::vector<std::shared_ptr<arrow::Array>> chunks(6, Array(arrow::int32(), "[0]"));
  for (int capacity : {1, 8}) {
    zuna::testing::ScopedPoolCapacity pool(capacity);
    // Both chunk 1 and chunk 4 fail. With several workers chunk 4 may fail first in time, yet the
    // error of the lower chunk number must be returned.
    auto result = internal::EncodeChunks(chunks, [](const std::shared_ptr<arrow::Array>& indices, size_t chunk)
                                                     -> arrow::Result<std::vector<std::shared_ptr<arrow::Array>>> {
      if (chunk == 1) return arrow::Status::Invalid("chunk one");
      if (chunk == 4) return arrow::Status::IOError("chunk four");
      return internal::EncodeUsingIndexArray(indices, arrow::int8(), 1);
    });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.status().message(), "chunk one");
  }
}

}  // namespace
}  // namespace zunabe
