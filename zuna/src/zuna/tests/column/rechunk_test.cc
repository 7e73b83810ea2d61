/*
 * Checks RechunkChunkedArraysConsistently, which cuts columns of equal length at the same rows, so
 * that chunk i covers the same rows in each of them. The cuts come from the columns' own
 * boundaries, and a minimum chunk count adds more cuts and then empty padding. A flag has
 * fixed-width buffers moved to 64-byte aligned addresses. The tests compare chunk lengths and
 * values, and use pointers where an input should pass through untouched.
 */
#include "zuna/src/zuna/column/rechunk.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include <regex>

#include "zuna/src/zuna/tests/child_process.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using internal::RechunkChunkedArraysConsistently;
using testing::ArrayFromJSON;
using testing::ChunkedFromJSON;
using testing::ChunkLengths;
using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// Makes a column of zero rows in the given number of chunks. With 0 chunks the type is all the
// column has.
std::shared_ptr<arrow::ChunkedArray> Empty(const std::shared_ptr<arrow::DataType>& type,
                                           int chunks) {
  return ChunkedFromJSON(type, std::vector<std::string>(chunks, "[]"));
}

TEST(Rechunk, CommonBoundariesAndMinimumChunks) {
  auto a = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3]", "[4, 5, 6, 7, 8, 9]"});
  auto b = ChunkedFromJSON(arrow::utf8(), {R"(["a", "b", "c", "d", "e"])",
                                           R"(["f", "g", "h", "i", "j"])"});
  struct Case {
    Columns columns;
    int64_t min_chunks;
    std::vector<int64_t> lengths;
  };
  // The lengths result from cutting at each column boundary and, given a minimum, at each multiple
  // of rows / min_chunks, rounded down but at least 1. For `a` and `b` with 4 the step is 10 / 4 =
  // 2: cuts 2, 4, 6, 8 and boundaries 4 and 5 give 2, 2, 1, 1, 2, 2. For `a` with 3, cuts 3, 6, 9
  // and boundary 4 give 3, 1, 2, 3, 1. Three rows with 8 give three chunks of one row and five
  // empty ones.
  for (const auto& c : std::vector<Case>{
           {{a, b}, 0, {4, 1, 5}},
           {{a, b}, 2, {4, 1, 5}},
           {{a, b}, 4, {2, 2, 1, 1, 2, 2}},
           {{a}, 4, {2, 2, 2, 2, 2}},
           {{a}, 3, {3, 1, 2, 3, 1}},
           {{ChunkedFromJSON(arrow::int64(), {"[0, 1, 2]"})}, 8, {1, 1, 1, 0, 0, 0, 0, 0}},
       }) {
    SCOPED_TRACE(c.min_chunks);
    for (bool use_threads : {false, true}) {
      auto result = *RechunkChunkedArraysConsistently(c.columns, c.min_chunks, false, use_threads);
      ASSERT_EQ(result.size(), c.columns.size());
      for (size_t i = 0; i < result.size(); ++i) {
        EXPECT_EQ(ChunkLengths(*result[i]), c.lengths);
        testing::ExpectSameValues(*result[i], *c.columns[i]);
      }
    }
  }
  // Padding shares one empty array per column.
  auto padded = *RechunkChunkedArraysConsistently({ChunkedFromJSON(arrow::int64(), {"[0, 1, 2]"})},
                                                  8, false, false);
  EXPECT_EQ(padded[0]->chunk(3).get(), padded[0]->chunk(7).get());
}

TEST(Rechunk, ShortcutsAndRefusal) {
  EXPECT_TRUE((*RechunkChunkedArraysConsistently({}, 4, true, true)).empty());
  auto a = ChunkedFromJSON(arrow::int64(), {"[0]", "[]", "[1, 2]"});
  // A lone column with no minimum already agrees with itself, so the same object returns, empty
  // middle chunk included.
  EXPECT_EQ((*RechunkChunkedArraysConsistently({a}, 0, false, true))[0].get(), a.get());
  auto six = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3, 4, 5]"});
  auto five = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3, 4]"});
  // The length check must answer the same with and without a minimum.
  for (int64_t min_chunks : {0, 3}) {
    auto st = RechunkChunkedArraysConsistently({five, six}, min_chunks, false, false).status();
    EXPECT_TRUE(st.IsNotImplemented());
    EXPECT_EQ(st.message(), "All ChunkedArrays in groups must have the same length.");
  }
}

TEST(Rechunk, ZeroLengthColumns) {
  auto none = Empty(arrow::int32(), 0);
  auto one = Empty(arrow::int32(), 1);
  auto two = Empty(arrow::utf8(), 2);
  // Columns of zero, one and two empty chunks have no boundary in common to cut at; they meet at
  // one empty chunk each. `one` already has that shape and passes through as the same object.
  auto result = *RechunkChunkedArraysConsistently({none, one, two}, 0, false, false);
  for (const auto& column : result) EXPECT_EQ(ChunkLengths(*column), std::vector<int64_t>{0});
  EXPECT_EQ(result[1].get(), one.get());
  EXPECT_TRUE(result[2]->type()->Equals(*arrow::utf8()));

  auto padded = *RechunkChunkedArraysConsistently({none, two}, 3, false, false);
  for (const auto& column : padded) EXPECT_EQ(ChunkLengths(*column), (std::vector<int64_t>{0, 0, 0}));
  // `none` has no chunk to take padding from, so the type of the padding comes from the column
  // itself.
  EXPECT_TRUE(padded[0]->type()->Equals(*arrow::int32()));

  // A dictionary column without chunks gets an empty dictionary of its value type.
  auto dict_type = arrow::dictionary(arrow::int8(), arrow::utf8());
  auto dict = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, dict_type);
  for (int64_t min_chunks : {0, 2}) {
    // The second column keeps this call off the shortcut for a lone column, which would hand
    // `dict` back without chunks when min_chunks is 0.
    auto column = (*RechunkChunkedArraysConsistently({dict, none}, min_chunks, false, false))[0];
    ASSERT_EQ(column->num_chunks(), std::max<int64_t>(min_chunks, 1));
    const auto& chunk = static_cast<const arrow::DictionaryArray&>(*column->chunk(0));
    EXPECT_TRUE(chunk.type()->Equals(*dict_type));
    EXPECT_EQ(chunk.dictionary()->length(), 0);
    EXPECT_TRUE(chunk.dictionary()->type()->Equals(*arrow::utf8()));
  }
}

// An int64 chunk whose values start 8 bytes into a 64-byte aligned buffer.
std::shared_ptr<arrow::Array> MisalignedInts() {
  auto ints = ArrayFromJSON(arrow::int64(), "[0, 1, 2, 3, 4]");
  // Copying ArrayData is shallow: it gives a separate list of buffers, so one can be swapped
  // without changing `ints`.
  auto data = ints->data()->Copy();
  // 48 bytes are 8 bytes of lead-in and five 8-byte values. The slice keeps its parent alive, so
  // the array stays valid after `whole` goes out of scope.
  std::shared_ptr<arrow::Buffer> whole = *arrow::AllocateBuffer(48);
  auto values = arrow::SliceMutableBuffer(whole, 8, 40);
  std::memcpy(values->mutable_data(), ints->data()->buffers[1]->data(), 40);
  data->buffers[1] = values;
  return arrow::MakeArray(data);
}

bool Aligned(const std::shared_ptr<arrow::Buffer>& buffer) {
  // An absent buffer, such as the validity bitmap of a column without nulls, has nothing to align
  // and passes.
  return buffer == nullptr || reinterpret_cast<uintptr_t>(buffer->data()) % 64 == 0;
}

TEST(Rechunk, AlignsFixedWidthColumnsOnly) {
  auto ints = std::make_shared<arrow::ChunkedArray>(MisalignedInts());
  // Guards the setup: with input that was aligned from the start, the checks below would pass
  // without any work being done.
  ASSERT_FALSE(Aligned(ints->chunk(0)->data()->buffers[1]));
  auto strings = ChunkedFromJSON(arrow::utf8(), {R"(["a", "b", "c", "d", "e"])"});
  // Indices and dictionary are both misaligned, so each needs its own copy. The values 0 to 4
  // serve as indices because the dictionary has five entries.
  auto dict = std::make_shared<arrow::ChunkedArray>(*arrow::DictionaryArray::FromArrays(
      arrow::dictionary(arrow::int64(), arrow::int64()), MisalignedInts(), MisalignedInts()));
  for (bool use_threads : {false, true}) {
    auto result = *RechunkChunkedArraysConsistently({ints, strings, dict}, 0, true, use_threads);
    EXPECT_TRUE(Aligned(result[0]->chunk(0)->data()->buffers[1]));
    testing::ExpectSameValues(*result[0], *ints);
    // This compares buffer pointers: string columns keep their buffers even with alignment asked
    // for.
    EXPECT_EQ(result[1]->chunk(0)->data()->buffers, strings->chunk(0)->data()->buffers);
    const auto& aligned_dict = static_cast<const arrow::DictionaryArray&>(*result[2]->chunk(0));
    EXPECT_TRUE(Aligned(aligned_dict.indices()->data()->buffers[1]));
    EXPECT_TRUE(Aligned(aligned_dict.dictionary()->data()->buffers[1]));
    testing::ExpectSameValues(*result[2], *dict);
  }
}

// Run in a child process only (at ZUNA_LOG_LEVEL=4 by the parent).
TEST(RechunkChild, LoggedCalls) {
  if (!testing::IsChild()) GTEST_SKIP() << "helper of the trace line test";
  auto a = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]"});
  // Just this first call may leave a trace. The second runs without threads, and the third returns
  // its lone column at once.
  ASSERT_TRUE(RechunkChunkedArraysConsistently({a, a}, 4, false, true).ok());
  ASSERT_TRUE(RechunkChunkedArraysConsistently({a, a}, 4, false, false).ok());
  ASSERT_TRUE(RechunkChunkedArraysConsistently({a}, 0, false, true).ok());
}

TEST(Rechunk, TracesThreadedCallsAtLevelFour) {
  if (testing::IsChild()) GTEST_SKIP();
  auto child = testing::RunSelf("RechunkChild.LoggedCalls", {{"ZUNA_LOG_LEVEL", "4"}});
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  // All of stderr must be this one line. The length in it is the 10 rows that the two columns have
  // in common, not their sum of 20.
  EXPECT_TRUE(std::regex_match(
      child.err, std::regex(R"(\S+ \S+: \S+ zuna/src/zuna/rechunk\.cc:\d+\] )"
                            R"(RechunkChunkedArraysConsistently length=10 min_chunks=4\n)")))
      << child.err;
}

}  // namespace
}  // namespace zuna
