/*
 * Checks that repeating rows gives the same values whichever way the work is done. A single column
 * of a supported type takes a typed path, while several columns or other types go through a take
 * of row positions, so passing the same column twice yields a reference answer for the typed
 * result. The tests rerun this at several pool capacities, since the capacity decides how the
 * input is sliced and so how the output is chunked. The remaining tests pin the order and wording
 * of refusals, the shape of empty results, and calls made from a pool thread.
 */
#include "zuna/src/zuna/rows/repeat.h"

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ChunkedFromJSON;
using testing::ChunkLengths;
using testing::ExpectSameValues;
using testing::kCapacities;
using testing::ScopedPoolCapacity;
using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// The check is EXPECT because ASSERT returns without a value and so cannot stand in a function
// that returns one. A chunked input gives a chunked result, which is what makes chunked_array()
// valid here.
std::shared_ptr<arrow::ChunkedArray> Cast(const std::shared_ptr<arrow::ChunkedArray>& column,
                                          const std::shared_ptr<arrow::DataType>& type) {
  auto cast = arrow::compute::Cast(column, type);
  EXPECT_TRUE(cast.ok()) << cast.status().ToString();
  return cast->chunked_array();
}

std::shared_ptr<arrow::ChunkedArray> I64(const std::vector<std::string>& chunks) {
  return ChunkedFromJSON(arrow::int64(), chunks);
}

// A call that succeeds against expectation yields "ok", so it shows up as a plain text mismatch
// instead of needing a check of its own.
std::string Message(const arrow::Result<Columns>& result) {
  return result.ok() ? "ok" : result.status().message();
}

// Values in three chunks, counts with zeros and a large count in two other chunks.
const std::vector<std::string> kValues = {"[1, 2, 3, 4]", "[5, 6, 7]", "[8, 9, 10, 11, 12]"};
// The counts sum to 714. They break after row 6 while the values break after rows 4 and 7, so a
// slice must follow two chunk layouts at once. Paired from the start, (2, 0), (1, 0), (3, 1), (0,
// 700), (1, 2) and (0, 4), no pair sums to zero, so slices of two rows all produce output.
const std::vector<std::string> kCounts = {"[2, 0, 1, 0, 3, 1]", "[0, 700, 1, 2, 0, 4]"};

// The typed one-column paths give what the take path gives (forced here by a second column),
// at every capacity and for every value and count type, with one chunk per non-empty slice.
TEST(RepeatTest, TypedPathsEqualTakePath) {
  const auto counts = I64(kCounts);
  std::shared_ptr<arrow::ChunkedArray> first;  // the answer at the first capacity
  for (int capacity : kCapacities) {
    ScopedPoolCapacity pool(capacity);
    SCOPED_TRACE(capacity);
    // The 12 input rows are cut into slices of the rounded-up share, which can give fewer slices
    // than the capacity: 8 gives a size of 2 and 6 slices, and 5 gives a size of 3 and 4 slices.
    // The slicing goes by input rows, so the 700 does not change the number of chunks.
    const int64_t size = (12 + capacity - 1) / capacity;
    const int64_t slices = (12 + size - 1) / size;
    for (const auto& type : {arrow::int32(), arrow::uint32(), arrow::int64(), arrow::uint64(),
                             arrow::float32(), arrow::float64()}) {
      SCOPED_TRACE(type->ToString());
      const auto column = Cast(I64(kValues), type);
      for (bool append : {false, true}) {
        const RepeatOptions options{.append_indices = append, .use_threads = true};
        ASSERT_OK_AND_ASSIGN(auto typed, Repeat({column}, counts, &options));
        // Two input columns put the positions at index 2 of this result, while they sit at index 1
        // of the typed one. That is why typed[1] is compared with taken[2] below.
        ASSERT_OK_AND_ASSIGN(auto taken, Repeat({column, column}, counts, &options));
        ASSERT_EQ(typed.size(), append ? 2u : 1u);
        ExpectSameValues(*typed[0], *taken[0]);
        EXPECT_EQ(typed[0]->length(), 714);
        EXPECT_EQ(static_cast<int64_t>(typed[0]->num_chunks()), slices);
        if (append) ExpectSameValues(*typed[1], *taken[2]);

        // A fixed count has its own overload, yet it must cut the input into the same number of
        // slices as the counts do.
        ASSERT_OK_AND_ASSIGN(auto fixed, Repeat({column}, int64_t{3}, &options));
        ASSERT_OK_AND_ASSIGN(auto fixed_taken, Repeat({column, column}, int64_t{3}, &options));
        ExpectSameValues(*fixed[0], *fixed_taken[0]);
        EXPECT_EQ(static_cast<int64_t>(fixed[0]->num_chunks()), slices);
        if (append) ExpectSameValues(*fixed[1], *fixed_taken[2]);
      }
    }
    // Every count type gives the int64 counts' rows; serial runs give the same chunks.
    const auto column = I64(kValues);
    ASSERT_OK_AND_ASSIGN(auto want, Repeat({column}, counts));
    // (8-bit counts cannot hold 700; uint8 is tested below.)
    for (const auto& type : {arrow::int16(), arrow::uint16(), arrow::int32(), arrow::uint32(),
                             arrow::uint64()}) {
      ASSERT_OK_AND_ASSIGN(auto got, Repeat({column}, Cast(counts, type)));
      ExpectSameValues(*got[0], *want[0]);
    }
    // The first capacity's answer is kept across the loop, so later capacities are held to the
    // same rows even though their chunks differ.
    if (first == nullptr) first = want[0];
    ExpectSameValues(*want[0], *first);
    // Chunk lengths are compared here, not only values: turning threads off must leave the slicing
    // as the capacity sets it.
    const RepeatOptions serial{.append_indices = true, .use_threads = false};
    ASSERT_OK_AND_ASSIGN(auto serial_out, Repeat({column}, counts, &serial));
    EXPECT_EQ(ChunkLengths(*serial_out[0]), ChunkLengths(*want[0]));
  }
}

TEST(RepeatTest, SmallCases) {
  const RepeatOptions append{.append_indices = true, .use_threads = true};
  for (int capacity : kCapacities) {
    ScopedPoolCapacity pool(capacity);
    SCOPED_TRACE(capacity);
    // Typed path, and the positions.
    ASSERT_OK_AND_ASSIGN(auto typed, Repeat({I64({"[10, 20, 30]"})}, I64({"[2, 0, 1]"}), &append));
    ExpectSameValues(*typed[0], *I64({"[10, 10, 30]"}));
    ExpectSameValues(*typed[1], *I64({"[0, 0, 2]"}));

    // Two columns by counts and by a fixed n.
    const auto letters = ChunkedFromJSON(arrow::utf8(), {R"(["a", "b"])"});
    // The same rows as a one-chunk column would hold, but split in two, so the columns of one call
    // need not share a chunk layout.
    const auto other = ChunkedFromJSON(arrow::utf8(), {R"(["x"])", R"(["y"])"});
    ASSERT_OK_AND_ASSIGN(auto two, Repeat({letters, other}, I64({"[3, 1]"}), &append));
    ASSERT_EQ(two.size(), 3u);
    ExpectSameValues(*two[0], *ChunkedFromJSON(arrow::utf8(), {R"(["a", "a", "a", "b"])"}));
    ExpectSameValues(*two[1], *ChunkedFromJSON(arrow::utf8(), {R"(["x", "x", "x", "y"])"}));
    ExpectSameValues(*two[2], *I64({"[0, 0, 0, 1]"}));
    ASSERT_OK_AND_ASSIGN(auto twice, Repeat({letters, other}, int64_t{2}, &append));
    ExpectSameValues(*twice[0], *ChunkedFromJSON(arrow::utf8(), {R"(["a", "a", "b", "b"])"}));
    ExpectSameValues(*twice[1], *ChunkedFromJSON(arrow::utf8(), {R"(["x", "x", "y", "y"])"}));
    ExpectSameValues(*twice[2], *I64({"[0, 0, 1, 1]"}));

    // Types the typed paths leave to the take path, and a column with a null.
    for (const auto& [type, values, want] : std::vector<std::tuple<std::shared_ptr<arrow::DataType>,
                                                                   std::string, std::string>>{
             {arrow::int8(), "[1, 2, 3]", "[1, 1, 3]"},
             {arrow::utf8(), R"(["p", "q", "r"])", R"(["p", "p", "r"])"},
             {arrow::float64(), "[1.5, null, 4]", "[1.5, 1.5, 4]"},
             {arrow::float64(), "[null, 2, 3]", "[null, null, 3]"},
         }) {
      // Row 0 is written twice, row 1 dropped and row 2 written once. A null therefore appears
      // twice when it is in row 0 and vanishes when it is in row 1.
      ASSERT_OK_AND_ASSIGN(auto out, Repeat({ChunkedFromJSON(type, {values})}, I64({"[2, 0, 1]"})));
      ExpectSameValues(*out[0], *ChunkedFromJSON(type, {want}));
    }

    // Float counts truncate; uint8 counts read at their width (255 is no negative number).
    const auto column = ChunkedFromJSON(arrow::float32(), {"[0.5, -0.0, 7.25]"});
    // The counts become 1, 0 and 3, so -0.0 drops out and 7.25 appears three times. Rounding would
    // have given 2 for the first.
    ASSERT_OK_AND_ASSIGN(auto truncated,
                         Repeat({column}, ChunkedFromJSON(arrow::float64(), {"[1.9, 0.2, 3.0]"})));
    ExpectSameValues(*truncated[0], *ChunkedFromJSON(arrow::float32(), {"[0.5, 7.25, 7.25, 7.25]"}));
    // The total is 255 + 0 + 1 = 256. Read as a signed byte, 255 would be -1 and the call would be
    // refused as negative.
    ASSERT_OK_AND_ASSIGN(auto wide, Repeat({column}, ChunkedFromJSON(arrow::uint8(), {"[255, 0, 1]"})));
    EXPECT_EQ(wide[0]->length(), 256);
  }
}

// Several cases break two rules at once, and the message shows which check comes first. Two counts
// with a null against three rows report the null, not the length; a -1 behind two huge counts
// reports the negative value, although the running sum has already passed int64 by then.
TEST(RepeatTest, RefusalsInCheckOrder) {
  const auto three = I64({"[1, 2, 3]"});
  struct Case {
    std::string label;
    Columns columns;
    std::shared_ptr<arrow::ChunkedArray> counts;
    std::string message;
  };
  // This one message covers three limits: a sum of counts beyond int64, a single uint64 count
  // beyond int64, and a total whose 8-byte values would not fit. For the last, 2^60 + 2 rows are a
  // valid int64, but times 8 they exceed 2^63 - 1 bytes.
  const std::string overflow = "repeat: total number of rows overflows int64";
  for (const auto& c : std::vector<Case>{
           {"no columns, no counts", {}, I64({"[]"}), "columns is empty"},
           {"no counts", {three}, I64({"[]"}), "length of repeat_array is 0"},
           {"null count, other length", {three}, I64({"[1, null]"}), "repeat_array has null"},
           {"other length", {three, I64({"[1, 2]"})}, I64({"[1, 1, 1]"}), "length of column is not same"},
           {"negative", {three}, I64({"[1, -1, 2]"}), "repeats may not contain negative values"},
           {"negative float", {three}, ChunkedFromJSON(arrow::float64(), {"[1.9, -1.5, 1]"}),
            "repeats may not contain negative values"},
           {"negative before overflow", {three}, I64({"[9223372036854775807, 9223372036854775807, -1]"}),
            "repeats may not contain negative values"},
           {"total", {three}, I64({"[9223372036854775807, 9223372036854775807, 1]"}), overflow},
           {"total beyond an int64 buffer", {three}, I64({"[1152921504606846976, 1, 1]"}), overflow},
           {"uint64 of 2^63", {three},
            ChunkedFromJSON(arrow::uint64(), {"[1, 9223372036854775808, 1]"}), overflow},
           {"beyond the machine's memory", {three}, I64({"[1099511627776, 1, 1]"}),
            "MemoryError: Unable to allocate 8.00 TiB for an array with shape (1099511627778,) and "
            "data type int64"},
           {"NaN", {three}, ChunkedFromJSON(arrow::float64(), {"[1, NaN, 1]"}), "Repeat: count out of range"},
           {"inf", {three}, ChunkedFromJSON(arrow::float32(), {"[1, 1, Inf]"}), "Repeat: count out of range"},
           {"beyond int64", {three}, ChunkedFromJSON(arrow::float64(), {"[1e19, 1, 1]"}),
            "Repeat: count out of range"},
       }) {
    SCOPED_TRACE(c.label);
    // Errors must not depend on which slice finishes first, so both modes have to give the
    // identical message.
    for (bool threads : {true, false}) {
      const RepeatOptions options{.append_indices = false, .use_threads = threads};
      EXPECT_EQ(Message(Repeat(c.columns, c.counts, &options)), c.message);
    }
  }
  EXPECT_EQ(Message(Repeat({}, int64_t{1})), "columns is empty");
  EXPECT_EQ(Message(Repeat({three, I64({"[1]"})}, int64_t{1})), "length of column is not same");
  EXPECT_EQ(Message(Repeat({three}, int64_t{-1})), "repeats may not contain negative values");
  // One column and two columns lead to different paths, and each has to refuse a negative n.
  EXPECT_EQ(Message(Repeat({three, three}, int64_t{-1})), "repeats may not contain negative values");
  EXPECT_EQ(Message(Repeat({three}, int64_t{9223372036854775807})), overflow);
  // Three rows times 2^61 still fit in int64 as a row count; it is the size in bytes, 8 times
  // that, which does not.
  EXPECT_EQ(Message(Repeat({three}, int64_t{1} << 61)), overflow);
  // The size counts both columns: 3 * 2^40 rows * 2 columns * 8 bytes = 48 TiB, and the shape in
  // the message names the 2.
  EXPECT_EQ(Message(Repeat({three, three}, int64_t{1} << 40)),
            "MemoryError: Unable to allocate 48.0 TiB for an array with shape (3298534883328, 2) and "
            "data type int64");

  // The inner functions are stricter than Repeat. Float counts and int8 columns work through
  // Repeat, as the small cases show, but are refused here, so a direct caller has to convert the
  // counts or choose the take path itself.
  auto indices = internal::RepeatIndices(ChunkedFromJSON(arrow::float64(), {"[1]"}), nullptr);
  EXPECT_EQ(indices.status().message(), "Unexpected repeats data type: double");
  auto typed = internal::RepeatColumn(ChunkedFromJSON(arrow::int8(), {"[1]"}), I64({"[1]"}), nullptr);
  EXPECT_TRUE(typed.status().IsNotImplemented());
  EXPECT_EQ(typed.status().message(), "Unsupported column data type: int8");
}

// Zero-length results keep the input types, on the typed and the take path alike.
TEST(RepeatTest, EmptyResults) {
  const RepeatOptions append{.append_indices = true, .use_threads = true};
  for (int capacity : kCapacities) {
    ScopedPoolCapacity pool(capacity);
    for (const auto& type : {arrow::float64(), arrow::utf8()}) {
      SCOPED_TRACE(type->ToString());
      const auto column = Cast(I64({"[1, 2]", "[3]"}), type);
      const auto none = ChunkedFromJSON(type, {"[]"});
      // Rows vanish in three ways, each with one column and with two: all counts zero, a fixed n
      // of zero, and input without rows. Since positions are requested, front() is the first data
      // column and back() is the int64 positions, whatever the number of columns.
      for (const auto& result : {Repeat({column}, I64({"[0, 0, 0]"}), &append),
                                 Repeat({column, column}, I64({"[0, 0, 0]"}), &append),
                                 Repeat({column}, int64_t{0}, &append),
                                 Repeat({column, column}, int64_t{0}, &append),
                                 Repeat({none}, int64_t{4}, &append),
                                 Repeat({none, none}, int64_t{4}, &append)}) {
        ASSERT_TRUE(result.ok()) << result.status().ToString();
        ExpectSameValues(*result->front(), *none);
        ExpectSameValues(*result->back(), *I64({"[]"}));
      }
    }
  }
}

// Called from inside a pool task the repeat runs its slices there and finishes.
TEST(RepeatTest, InsidePoolTask) {
  // A task that waits for further tasks on its own pool can hang once every thread is waiting.
  // With so few threads, such a wait inside Repeat would be likely to show up as a test that never
  // ends.
  ScopedPoolCapacity pool(2);
  const auto column = ChunkedFromJSON(arrow::utf8(), {R"(["a", "b", "c"])"});
  // The lambda borrows the column by reference, which holds because result() below waits for the
  // task before the test returns. Failures inside travel out through the returned Result, where
  // the ASSERT on the test's own thread reports them.
  auto future = arrow::internal::GetCpuThreadPool()->Submit([&]() -> arrow::Result<Columns> {
    ARROW_ASSIGN_OR_RAISE(auto by_counts, Repeat({column}, I64({"[1, 2, 0]"})));
    ARROW_ASSIGN_OR_RAISE(auto fixed, Repeat({column, column}, int64_t{2}));
    return Columns{by_counts[0], fixed[1]};
  });
  ASSERT_TRUE(future.ok());
  ASSERT_OK_AND_ASSIGN(auto out, future->result());
  ExpectSameValues(*out[0], *ChunkedFromJSON(arrow::utf8(), {R"(["a", "b", "b"])"}));
  ExpectSameValues(*out[1], *ChunkedFromJSON(arrow::utf8(), {R"(["a", "a", "b", "b", "c", "c"])"}));
}

}  // namespace
}  // namespace zuna
