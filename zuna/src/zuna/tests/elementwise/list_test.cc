/*
 * Checks list columns for three operations: the length of each list, the element at a position,
 * and a Python-style slice. Inputs cover lists with 32-bit and 64-bit offsets, and fixed-size
 * lists for lengths and elements. Besides the public functions, some tests call the internal
 * templates directly, so that those paths run whatever the public functions choose. Sliced and
 * empty chunks recur because they expose mistakes in offsets, chunk layout and result type.
 */
#include "zuna/src/zuna/elementwise/list.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ArrayFromJSON;
using testing::ChunkedFromJSON;
using testing::ChunkLengths;

const auto kList = arrow::list(arrow::int64());

// Reports a failed status as a test failure and returns a null pointer in that case.
std::shared_ptr<arrow::ChunkedArray> Lengths(std::shared_ptr<arrow::ChunkedArray> column) {
  auto result = get_list_array_length(std::move(column));
  EXPECT_TRUE(result.ok()) << result.status().ToString();
  return result.ok() ? *result : nullptr;
}

std::shared_ptr<arrow::ChunkedArray> Elements(std::shared_ptr<arrow::ChunkedArray> column,
                                              int64_t position) {
  auto result = GetListElementByIndex(std::move(column), position);
  EXPECT_TRUE(result.ok()) << result.status().ToString();
  return result.ok() ? *result : nullptr;
}

TEST(ListLength, IsInt64WithNullsForNullLists) {
  auto i64 = arrow::int64();
  for (const auto& type : {kList, arrow::large_list(i64)}) {
    auto column = ChunkedFromJSON(type, {"[[1, 2, 3], [4]]", "[null, []]"});
    // A missing list has a null length, while an empty list has length 0; the two must not be
    // merged.
    testing::ExpectSameValues(*Lengths(column), *ChunkedFromJSON(i64, {"[3, 1, null, 0]"}));
  }
  auto fixed = ChunkedFromJSON(arrow::fixed_size_list(i64, 3), {"[[1, 2, 3], null]"});
  // The size 3 belongs to the type, yet a null row must still give null rather than 3.
  testing::ExpectSameValues(*Lengths(fixed), *ChunkedFromJSON(i64, {"[3, null]"}));

  // The own per-chunk paths, on sliced chunks: chunk layout kept, int64 even when empty.
  auto sliced = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{
      ArrayFromJSON(kList, "[[9], [1, 2], null, [3]]")->Slice(1, 2),
      ArrayFromJSON(kList, "[]")});
  // The slice leaves [1, 2] and null, so its first offset is 1, past the value 9. The empty second
  // chunk must survive as a chunk of length 0.
  auto own = internal::get_variable_size_list_length<arrow::ListArray>(sliced);
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(ChunkLengths(**own), (std::vector<int64_t>{2, 0}));
  testing::ExpectSameValues(**own, *ChunkedFromJSON(i64, {"[2, null]"}));
  auto own_fixed = internal::get_fixed_size_list_length(fixed);
  ASSERT_TRUE(own_fixed.ok());
  testing::ExpectSameValues(**own_fixed, *ChunkedFromJSON(i64, {"[3, null]"}));
  // With no chunks the result type cannot be taken from any piece, so it has to be given as int64
  // explicitly.
  auto no_chunks = internal::get_variable_size_list_length<arrow::ListArray>(
      ChunkedFromJSON(kList, {}));
  ASSERT_TRUE(no_chunks.ok()) << no_chunks.status().ToString();
  EXPECT_TRUE((*no_chunks)->type()->Equals(*i64));
}

TEST(ListElement, PositionsFromEitherEndAndOutOfRangeNull) {
  auto i64 = arrow::int64();
  for (const auto& type : {kList, arrow::large_list(i64)}) {
    SCOPED_TRACE(type->ToString());
    auto column = ChunkedFromJSON(type, {"[[1, 2, 3], [4]]", "[null, []]"});
    struct Case {
      int64_t position;
      std::string want;
    };
    // A negative position counts from the end: -3 on [1, 2, 3] is 3 - 3 = 0 and gives 1, but on
    // [4] it is 1 - 3 = -2 and gives null. The smallest int64 tests overflow, since it cannot be
    // negated, while adding a list length to it is harmless.
    for (const auto& c : std::vector<Case>{{0, "[1, 4, null, null]"},
                                           {-1, "[3, 4, null, null]"},
                                           {-3, "[1, null, null, null]"},
                                           {5, "[null, null, null, null]"},
                                           {std::numeric_limits<int64_t>::min(),
                                            "[null, null, null, null]"}}) {
      auto elements = Elements(column, c.position);
      testing::ExpectSameValues(*elements, *ChunkedFromJSON(i64, {c.want}));
    }
  }
  // Arrow answers where it can: every list long enough.
  auto full = ChunkedFromJSON(kList, {"[[1, 2], [3, 4]]"});
  testing::ExpectSameValues(*Elements(full, 0), *ChunkedFromJSON(i64, {"[1, 3]"}));

  // A sliced chunk (first offset not 0) yields the elements of its own lists.
  auto sliced = std::make_shared<arrow::ChunkedArray>(
      ArrayFromJSON(kList, "[[9, 9], [1, 2], null, [3]]")->Slice(1));
  // The first remaining list spans values 2 to 4 of the child array, so -1 must read index 3,
  // which holds 2. Ignoring the slice would read the 9s.
  testing::ExpectSameValues(*Elements(sliced, -1), *ChunkedFromJSON(i64, {"[2, null, 3]"}));
  auto own = internal::get_variable_size_list_elem_index<arrow::ListArray>(
      ChunkedFromJSON(kList, {"[[5]]", "[]"}), 0);
  ASSERT_TRUE(own.ok());
  // The empty chunk stays in the output, so the layout matches the input's.
  EXPECT_EQ(ChunkLengths(**own), (std::vector<int64_t>{1, 0}));
}

TEST(ListElement, FixedSizeListsTestThePositionFirst) {
  auto fixed = ChunkedFromJSON(arrow::fixed_size_list(arrow::utf8(), 3),
                               {R"([["a", "b", "c"]])", R"([null, ["d", "e", "f"]])"});
  // With size 3, position -1 becomes index 2 in each non-null row, giving c and f; the null row
  // stays null.
  testing::ExpectSameValues(*Elements(fixed, -1),
                            *ChunkedFromJSON(arrow::utf8(), {R"(["c", null, "f"])"}));
  testing::ExpectSameValues(*Elements(fixed, 1),
                            *ChunkedFromJSON(arrow::utf8(), {R"(["b", null, "e"])"}));
  // Valid positions for size 3 run from -3 to 2, so these are the first ones outside at either
  // end. All three rows become null, while the chunk layout and the utf8 type stay as they would
  // for a valid position.
  for (int64_t position : {3, -4}) {
    auto nulls = Elements(fixed, position);
    EXPECT_EQ(ChunkLengths(*nulls), ChunkLengths(*fixed));
    EXPECT_TRUE(nulls->type()->Equals(*arrow::utf8()));
    EXPECT_EQ(nulls->null_count(), 3);
  }
}

TEST(ListFunctions, EmptyColumnsGiveEmptyColumnsOfTheResultType) {
  for (const auto& type : {kList, arrow::large_list(arrow::utf8()),
                           arrow::fixed_size_list(arrow::utf8(), 2)}) {
    // No chunks and one chunk without rows are different inputs, and both must keep the result
    // type.
    for (const auto& empty : {ChunkedFromJSON(type, {}), ChunkedFromJSON(type, {"[]"})}) {
      SCOPED_TRACE(type->ToString());
      auto lengths = Lengths(empty);
      ASSERT_NE(lengths, nullptr);
      EXPECT_EQ(lengths->length(), 0);
      EXPECT_TRUE(lengths->type()->Equals(*arrow::int64()));
      for (int64_t position : {0, -1, 7}) {
        auto elements = Elements(empty, position);
        ASSERT_NE(elements, nullptr);
        EXPECT_EQ(elements->length(), 0);
        // The cast holds because all the types in the loop are list types deriving from
        // BaseListType. Elements take the list's value type, unlike lengths, which are int64.
        EXPECT_TRUE(elements->type()->Equals(
            *static_cast<const arrow::BaseListType&>(*type).value_type()));
      }
    }
  }
}

// Both functions must give the same message for a column that is not a list, naming the type it
// has.
TEST(ListFunctions, RefuseOtherTypes) {
  auto ints = ChunkedFromJSON(arrow::int64(), {"[1]"});
  auto length = get_list_array_length(ints);
  auto element = GetListElementByIndex(ints, 0);
  for (const auto& status : {length.status(), element.status()}) {
    ASSERT_TRUE(status.IsInvalid());
    EXPECT_EQ(status.message(), "TypeError: Unknown list type: int64");
  }
}

TEST(SliceLists, AsPythonSlicesEachList) {
  auto i64 = arrow::int64();
  const std::vector<std::string> data = {"[[1, 2, 3, 4], [5]]", "[null, []]"};
  struct Case {
    int64_t start, stop, step;
    std::string expected;
  };
  // Bounds are resolved per list, then clamped. For -3:-1, [1, 2, 3, 4] takes indexes 1 and 2,
  // while [5] gets start -2, clamped to 0, and stop 0, so it is empty. For -1:-100:-2 the walk
  // runs backwards over indexes 3 and 1, giving [4, 2].
  const Case cases[] = {
      {-2, 100, 1, "[[3, 4], [5], null, []]"},
      {-3, -1, 1, "[[2, 3], [], null, []]"},
      {-9, 2, 1, "[[1, 2], [5], null, []]"},
      {1, -1, 1, "[[2, 3], [], null, []]"},
      {-1, -100, -2, "[[4, 2], [5], null, []]"},
      {0, 100, 3, "[[1, 4], [5], null, []]"},
  };
  for (const auto& type : {kList, arrow::large_list(i64)}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(type->ToString() + " " + std::to_string(c.start) + ":" + std::to_string(c.stop) +
                   ":" + std::to_string(c.step));
      auto sliced = SliceLists(ChunkedFromJSON(type, data), c.start, c.stop, c.step);
      ASSERT_TRUE(sliced.ok()) << sliced.status().ToString();
      // Slicing shortens lists but never drops rows, so both chunks keep two rows, and a null list
      // stays null instead of becoming empty.
      EXPECT_EQ(ChunkLengths(**sliced), (std::vector<int64_t>{2, 2}));
      testing::ExpectSameValues(**sliced, *ChunkedFromJSON(type, {c.expected}));
    }
  }
  // A sliced chunk keeps its own rows and missing lists.
  auto offset = std::make_shared<arrow::ChunkedArray>(
      ArrayFromJSON(kList, "[[9], [1, 2], null, [3]]")->Slice(1, 3));
  // Start -1 keeps the last element of each list: [1, 2] gives [2] and [3] stays whole. The [9]
  // before the slice must not appear.
  auto sliced = SliceLists(offset, -1, 100, 1);
  ASSERT_TRUE(sliced.ok());
  testing::ExpectSameValues(**sliced, *ChunkedFromJSON(kList, {"[[2], null, [3]]"}));
  // A step of 0 would never advance, so it is an error, as in Python.
  EXPECT_FALSE(SliceLists(offset, 0, 1, 0).ok());
  EXPECT_FALSE(SliceLists(ChunkedFromJSON(i64, {"[1]"}), 0, 1, 1).ok());
}

}  // namespace
}  // namespace zuna
