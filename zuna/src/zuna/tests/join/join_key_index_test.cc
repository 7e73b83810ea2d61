/*
 * Tests two indexes that map a join key to the chunk and row holding it, one for integers and one
 * for strings. Each maker returns a status around an optional: an error, no index because the keys
 * do not suit it, or an index whose find returns a pointer, null for a missing key. The tests
 * therefore check ok, then has_value, and only then look keys up.
 */
#include <gtest/gtest.h>

#include <arrow/api.h>

#include <cstdint>
#include <string>
#include <vector>

#include "zuna/src/zuna/join/join_dense_index.h"
#include "zuna/src/zuna/join/join_string_index.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using internal::ChunkedIndex;
using testing::ArrayFromJSON;
using testing::ChunkedFromJSON;

// The pointer is tested first, so a key that was not found fails the expectation instead of
// crashing the test.
bool Same(const ChunkedIndex* got, ChunkedIndex want) {
  return got != nullptr && got->chunk == want.chunk && got->row == want.row;
}

TEST(DenseKeyIndexTest, FindsEveryKeyAcrossChunksAndSkipsNulls) {
  // The slice leaves -3, null, 7, and its rows count from the slice's start: -3 is {1, 0} and 7 is
  // {1, 2}. The dropped 100 must not be found.
  auto sliced = ArrayFromJSON(arrow::int32(), "[100, -3, null, 7]")->Slice(1);
  auto keys = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{ArrayFromJSON(arrow::int32(), "[5, null, -2]"), sliced}, arrow::int32());
  auto made = internal::MakeDenseKeyIndex<int32_t>(*keys);
  ASSERT_TRUE(made.ok());
  ASSERT_TRUE(made->has_value());
  const auto& index = **made;
  EXPECT_TRUE(Same(index.find(5), {0, 0}));
  EXPECT_TRUE(Same(index.find(-2), {0, 2}));
  EXPECT_TRUE(Same(index.find(-3), {1, 0}));
  EXPECT_TRUE(Same(index.find(7), {1, 2}));
  // The keys span -3 to 7. Here -4 and 8 lie just outside, -1, 0 and 6 are holes inside, and the
  // two extremes would overflow a plain 32-bit subtraction of the smallest key.
  for (int32_t missing : {-4, -1, 0, 6, 8, 100, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(index.find(missing), nullptr) << missing;
  }
}

TEST(DenseKeyIndexTest, RefusesRepeatedKeysWideRangesAndAllNulls) {
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    std::string json;
    bool taken;
  };
  // The first case spans the whole int8 range and is taken. The others are refused: a repeated 1,
  // a span that overflows int64, two keys five million apart, and two columns without a key.
  for (const Case& c : std::vector<Case>{
           {arrow::int8(), "[-128, 127, 0]", true},
           {arrow::int8(), "[1, 2, null, 1]", false},
           {arrow::int64(), "[-9223372036854775808, 9223372036854775807]", false},
           {arrow::int64(), "[0, 5000000]", false},
           {arrow::int64(), "[null, null]", false},
           {arrow::int64(), "[]", false}}) {
    SCOPED_TRACE(c.type->ToString() + " " + c.json);
    auto keys = ChunkedFromJSON(c.type, {c.json});
    bool taken = false;
    if (c.type->id() == arrow::Type::INT8) {
      auto made = internal::MakeDenseKeyIndex<int8_t>(*keys);
      ASSERT_TRUE(made.ok());
      taken = made->has_value();
      if (taken) {
        // From -128 to 127 is a distance of 255, more than int8 holds, so finding 127 shows that
        // the distance is taken in a wider type.
        EXPECT_TRUE(Same((*made)->find(int8_t{127}), {0, 1}));
      }
    } else {
      auto made = internal::MakeDenseKeyIndex<int64_t>(*keys);
      ASSERT_TRUE(made.ok());
      taken = made->has_value();
    }
    EXPECT_EQ(taken, c.taken);
  }
}

TEST(StringKeyIndexTest, KeysAroundTheSlotPrefixAreFoundExactly) {
  // Keys that share bytes and differ in length only, or only past their eighth byte.
  const std::string json =
      R"(["", "a", "ab", "abc", "abcd", "abcde", "abcdefgh", "abcdefghi", "abcdefghij",
          "abcdefgh12345678", "abcdefgh12345679", "abcdefgh123456789", null, "b"])";
  auto keys = ChunkedFromJSON(arrow::utf8(), {json, R"(["x", "aa"])"});
  auto made = internal::MakeStringKeyIndex(*keys);
  ASSERT_TRUE(made.ok());
  ASSERT_TRUE(made->has_value());
  const auto& index = **made;
  const std::vector<std::string> present = {"", "a", "ab", "abc", "abcd", "abcde", "abcdefgh",
                                            "abcdefghi", "abcdefghij", "abcdefgh12345678",
                                            "abcdefgh12345679", "abcdefgh123456789"};
  // The strings stand in the order of the first chunk's first twelve values, so i is also the
  // expected row.
  for (uint32_t i = 0; i < present.size(); ++i) {
    EXPECT_TRUE(Same(index.find(present[i]), {0, i})) << present[i];
  }
  // The null takes row 12 without becoming a key, which leaves "b" at row 13.
  EXPECT_TRUE(Same(index.find("b"), {0, 13}));
  EXPECT_TRUE(Same(index.find("aa"), {1, 1}));
  // These are near misses: a key cut short, a changed last byte, a longer key. "a" with a zero
  // byte is built with an explicit length, since it must differ from "a" even if short keys are
  // padded with zeros.
  for (const std::string& missing : std::vector<std::string>{"abcdefg", "abcdefgh1234567", "abcdefgh12345677", "ba",
                                    std::string("a\0", 2), "abcdefghijk", "aaa"}) {
    EXPECT_EQ(index.find(missing), nullptr) << missing;
  }
}

TEST(StringKeyIndexTest, RefusesRepeatedKeys) {
  // The repeated key is longer than eight bytes and has one copy in each chunk, so chunks checked
  // separately would miss it.
  auto keys = ChunkedFromJSON(arrow::utf8(), {R"(["abc", null, "abcdefghijk"])", R"([null, "abcdefghijk"])"});
  auto made = internal::MakeStringKeyIndex(*keys);
  ASSERT_TRUE(made.ok());
  EXPECT_FALSE(made->has_value());
  // Nulls repeat without counting as keys.
  made = internal::MakeStringKeyIndex(*ChunkedFromJSON(arrow::utf8(), {"[null, \"a\", null]"}));
  ASSERT_TRUE(made.ok());
  EXPECT_TRUE(made->has_value());
}

}  // namespace
}  // namespace zuna
