// The row filter, the row-wise nullity, dropna and shift over several chunks, at every pool
// capacity.
#include <gtest/gtest.h>

#include <arrow/api.h>

#include "zuna/src/zuna/rows/diff.h"
#include "zuna/src/zuna/rows/dropna.h"
#include "zuna/src/zuna/rows/filter.h"
#include "zuna/src/zuna/rows/row_nullity.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ArrayFromJSON;
using testing::ChunkedFromJSON;
using testing::ExpectSameValues;
using testing::kCapacities;
using testing::ScopedPoolCapacity;
using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// Two columns of 7 rows with chunk layouts that differ from each other and from the masks.
Columns Frame() {
  // Row by row the frame reads 0/a, 1/null, null/c, 3/d, 4/null, 5/f, 6/null. The ints are cut
  // after row 2, the strings after rows 0 and 4. Expected values in the filter, dropna and shift
  // tests are worked out from these rows, so a change here means redoing them all.
  return {ChunkedFromJSON(arrow::int64(), {"[0, 1, null]", "[3, 4, 5, 6]"}),
          ChunkedFromJSON(arrow::utf8(), {"[\"a\"]", "[null, \"c\", \"d\", null]", "[\"f\", null]"})};
}

// Checks the chunk layout that a value comparison does not pin down: a column without rows has
// exactly one, empty, chunk, and a column with rows has no empty chunk among its chunks.
void ExpectNoEmptyChunkUnlessEmpty(const arrow::ChunkedArray& column) {
  if (column.length() == 0) {
    EXPECT_EQ(column.num_chunks(), 1);
    return;
  }
  for (const auto& chunk : column.chunks()) EXPECT_GT(chunk->length(), 0);
}

TEST(FilterColumns, KeepsTrueRowsWithPositionsAtEveryCapacity) {
  struct Case {
    // One JSON text per mask chunk, so a case also fixes where the mask is cut.
    std::vector<std::string> mask;
    std::string positions, ints, strings;
  };
  // The first mask keeps rows 0, 2, 3 and 6 and is cut after row 1, where neither column is cut.
  // The second keeps every row. The third keeps none and checks that empty results still have the
  // right types and one chunk.
  const std::vector<Case> cases = {
      {{"[true, false]", "[true, true, false, false, true]"}, "[0, 2, 3, 6]", "[0, null, 3, 6]",
       "[\"a\", \"c\", \"d\", null]"},
      {{"[true, true, true, true, true, true, true]"}, "[0, 1, 2, 3, 4, 5, 6]", "[0, 1, null, 3, 4, 5, 6]",
       "[\"a\", null, \"c\", \"d\", null, \"f\", null]"},
      {{"[false, false, false]", "[false, false, false, false]"}, "[]", "[]", "[]"},
  };
  // The result may not depend on how the work is split, so each mask runs at each capacity, with
  // and without threads.
  for (int capacity : kCapacities) {
    ScopedPoolCapacity pool(capacity);
    for (const auto& c : cases) {
      for (bool threads : {true, false}) {
        FilterOptions options{.return_positions = true, .use_threads = threads, .allow_null_mask = false};
        auto result = FilterColumns(Frame(), ChunkedFromJSON(arrow::boolean(), c.mask), &options);
        ASSERT_TRUE(result.ok()) << result.status().ToString();
        ASSERT_EQ(result->size(), 3u);
        // The positions come first here, ahead of the data columns, so frame column i is at result
        // index i + 1. Explode puts its positions last.
        ExpectSameValues(*(*result)[0], *ChunkedFromJSON(arrow::int64(), {c.positions}));
        ExpectSameValues(*(*result)[1], *ChunkedFromJSON(arrow::int64(), {c.ints}));
        ExpectSameValues(*(*result)[2], *ChunkedFromJSON(arrow::utf8(), {c.strings}));
        for (const auto& column : *result) ExpectNoEmptyChunkUnlessEmpty(*column);
      }
    }
  }
}

TEST(FilterColumns, NullMaskIsRefusedUnlessAllowed) {
  auto mask = ChunkedFromJSON(arrow::boolean(), {"[true, null, true]", "[false, true, true, null]"});
  // Null options refuse a mask with nulls, the same as allow_null_mask set to false.
  auto refused = FilterColumns(Frame(), mask, nullptr);
  EXPECT_EQ(refused.status().message(), "ValueError: Cannot mask with non-boolean array containing NA / NaN values");
  FilterOptions allow{.return_positions = false, .use_threads = true, .allow_null_mask = true};
  auto kept = FilterColumns(Frame(), mask, &allow);
  ASSERT_TRUE(kept.ok()) << kept.status().ToString();
  // A null in the mask counts as false: rows 1 and 6 fall out with row 3, which leaves 0, 2, 4 and
  // 5. The null in the output is the frame's own value at row 2. Without positions, the ints are
  // at index 0.
  ExpectSameValues(*(*kept)[0], *ChunkedFromJSON(arrow::int64(), {"[0, null, 4, 5]"}));
  EXPECT_EQ(FilterColumns(Frame(), ChunkedFromJSON(arrow::boolean(), {"[true]"}), nullptr).status().message(),
            "Item wrong length 1 instead of 7.");
  // This mask has the right length, so only its type can be the reason for the refusal; ones and
  // zeros are not read as true and false.
  EXPECT_EQ(FilterColumns(Frame(), ChunkedFromJSON(arrow::int64(), {"[1, 0, 1, 0, 1, 0, 1]"}), nullptr)
                .status()
                .message(),
            "FilterColumns: mask must be boolean");
}

// Inside a pool task nothing fans out again, and the result is the same.
TEST(FilterColumns, RunsInsideAPoolTask) {
  ScopedPoolCapacity pool(2);
  auto mask = ChunkedFromJSON(arrow::boolean(), {"[true, false, true]", "[true, false, false, true]"});
  FilterOptions options{.return_positions = true, .use_threads = true, .allow_null_mask = false};
  // The task holds mask and options by reference. That works because result() below blocks until
  // the task is done, while both are still in scope.
  auto future = arrow::internal::GetCpuThreadPool()->Submit([&] { return FilterColumns(Frame(), mask, &options); });
  ASSERT_TRUE(future.ok());
  ASSERT_OK_AND_ASSIGN(auto inside, future->result());
  // The same call from the test's own thread, as the reference for the one made inside the pool.
  ASSERT_OK_AND_ASSIGN(auto outside, FilterColumns(Frame(), mask, &options));
  for (size_t i = 0; i < inside.size(); ++i) ExpectSameValues(*inside[i], *outside[i]);
  ExpectSameValues(*inside[0], *ChunkedFromJSON(arrow::int64(), {"[0, 2, 3, 6]"}));
}

// X = [null, 1, 2 | null, 5, 6, 7, 8, 9] (two chunks), Y = [3, null, 4, null, 5, 6, null, 8, 9]
// cut at other rows, Z null-free, N of the null type.
Columns NullityFrame(bool with_null_type) {
  auto x = ChunkedFromJSON(arrow::int64(), {"[null, 1, 2]", "[null, 5, 6, 7, 8, 9]"});
  // Y is a slice at a bit offset that is not a multiple of 8.
  auto y_long = ArrayFromJSON(arrow::float64(), "[0, 0, 0, 3, null, 4, null, 5, 6, null, 8, 9]");
  // Both slices share one buffer. The first covers rows 0 to 4 from offset 3, the second rows 5 to
  // 8 from offset 8, so an unaligned and a byte-aligned validity bitmap appear in one column. x is
  // cut after row 2 instead, so the chunks must be realigned.
  auto y = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{y_long->Slice(3, 5), y_long->Slice(8, 4)});
  auto z = ChunkedFromJSON(arrow::utf8(), {R"(["a", "b", "c", "d", "e", "f", "g", "h", "i"])"});
  Columns columns = {x, y, z};
  // The null type has no validity bitmap to read, so its nulls have to be counted from the type or
  // the length. The length 9 must match the other columns.
  if (with_null_type) columns.push_back(std::make_shared<arrow::ChunkedArray>(std::make_shared<arrow::NullArray>(9)));
  return columns;
}

TEST(HorizontalNullityAggregator, FiveHowsAtEveryCapacity) {
  struct Case {
    bool null_type;
    std::string how, want;
  };
  // Nulls per row over x, y and z are 1, 1, 0, 2, 0, 0, 1, 0, 0. "any" is true where that is above
  // zero, "all" would need 3, and "mean" divides by the number of columns: row 3 gives 2/3. The
  // null-typed column adds one to each row and makes the divisor 4, so row 3 becomes 3/4.
  const std::vector<Case> cases = {
      {false, "any", "[true, true, false, true, false, false, true, false, false]"},
      {false, "all", "[false, false, false, false, false, false, false, false, false]"},
      {false, "sum", "[1, 1, 0, 2, 0, 0, 1, 0, 0]"},
      {false, "count", "[1, 1, 0, 2, 0, 0, 1, 0, 0]"},
      {false, "mean", "[0.3333333333333333, 0.3333333333333333, 0, 0.6666666666666666, 0, 0, 0.3333333333333333, 0, 0]"},
      // A column of the null type is null in every row.
      {true, "any", "[true, true, true, true, true, true, true, true, true]"},
      {true, "count", "[2, 2, 1, 3, 1, 1, 2, 1, 1]"},
      {true, "mean", "[0.5, 0.5, 0.25, 0.75, 0.25, 0.25, 0.5, 0.25, 0.25]"},
  };
  for (int capacity : kCapacities) {
    ScopedPoolCapacity pool(capacity);
    for (bool threads : {true, false}) {
      arrow::compute::ExecContext ctx;
      // Threading is switched through the Arrow context here, not through an options struct as in
      // the filter.
      ctx.set_use_threads(threads);
      for (const auto& c : cases) {
        SCOPED_TRACE(c.how + (c.null_type ? " with a null-typed column" : ""));
        ASSERT_OK_AND_ASSIGN(auto got, HorizontalNullityAggregator(NullityFrame(c.null_type), c.how, &ctx));
        // The result type follows from the name: float64 for "mean", int32 for "sum" and "count",
        // boolean for "any" and "all".
        const auto type = c.how == "mean"                      ? arrow::float64()
                          : c.how == "sum" || c.how == "count" ? arrow::int32()
                                                               : arrow::boolean();
        ExpectSameValues(*got, *ChunkedFromJSON(type, {c.want}));
        // The answer about nulls has no nulls itself, also for rows where the inputs are null.
        EXPECT_EQ(got->null_count(), 0);
      }
    }
  }
  // "all": only rows where every column is null; a null-free column rules out every row.
  arrow::compute::ExecContext ctx;
  // Row 1 has a value only in the ints and row 2 only in the strings, and either is enough to make
  // "all" false. Rows 0 and 3 are null in all three columns.
  const Columns pair = {ChunkedFromJSON(arrow::int64(), {"[null, 1]", "[null, null]"}),
                        ChunkedFromJSON(arrow::utf8(), {R"([null, null, "a", null])"}),
                        std::make_shared<arrow::ChunkedArray>(std::make_shared<arrow::NullArray>(4))};
  ASSERT_OK_AND_ASSIGN(auto all, HorizontalNullityAggregator(pair, "all", &ctx));
  ExpectSameValues(*all, *ChunkedFromJSON(arrow::boolean(), {"[true, false, false, true]"}));
  // A column without nulls gives a mean of 0, not null.
  ASSERT_OK_AND_ASSIGN(auto none, HorizontalNullityAggregator({ChunkedFromJSON(arrow::int64(), {"[1, 2]"})}, "mean", &ctx));
  ExpectSameValues(*none, *ChunkedFromJSON(arrow::float64(), {"[0, 0]"}));
  ASSERT_OK_AND_ASSIGN(auto empty, HorizontalNullityAggregator({ChunkedFromJSON(arrow::int64(), {"[]"})}, "any", &ctx));
  EXPECT_EQ(empty->length(), 0);
}

TEST(HorizontalNullityAggregator, Refusals) {
  arrow::compute::ExecContext ctx;
  // Both arguments are bad here; the message shows that the missing columns are reported before
  // the unknown name.
  EXPECT_EQ(HorizontalNullityAggregator({}, "max", &ctx).status().message(), "columns is empty");
  // Names must match exactly, so "ANY" is refused although "any" is supported.
  for (const std::string how : {"max", "ANY", ""}) {
    auto refused = HorizontalNullityAggregator(NullityFrame(false), how, &ctx);
    EXPECT_TRUE(refused.status().IsNotImplemented());
    EXPECT_EQ(refused.status().message(), "HorizontalNullityAggregator doesn't support: " + how);
  }
  auto lengths = HorizontalNullityAggregator({NullityFrame(false)[0], ChunkedFromJSON(arrow::int64(), {"[null]"})},
                                             "count", &ctx);
  EXPECT_EQ(lengths.status().message(), "All ChunkedArrays in groups must have the same length.");
}

TEST(HorizontalNullityAggregator, ChunkBuildingBlocks) {
  // Offsets 3 and 0: the bit-by-bit walk; both at offset 3: the byte-wise one.
  auto long_a = ArrayFromJSON(arrow::int8(), "[0, 0, 0, null, 1, null, 1, 1, 1, 1, 1, null, 1, 1]");
  // The slice reads null, 1, null, 1, 1, 1, 1, 1, null, 1, 1. Its eleven rows need more than one
  // byte of validity bits, so the walk has to cross a byte boundary.
  auto a = long_a->Slice(3, 11);
  auto b = ArrayFromJSON(arrow::int8(), "[null, null, 1, 1, 1, 1, 1, 1, null, 1, 1]");
  auto b_shifted = ArrayFromJSON(arrow::int8(), "[7, 7, 7, null, null, 1, 1, 1, 1, 1, 1, null, 1, 1]")->Slice(3, 11);
  // Both partners hold the same values and differ only in their offset, so one set of expected
  // results serves both walks.
  for (const auto& other : {b, b_shifted}) {
    // With false the validity bits are combined by AND: 1 means that both rows have a value. Row 1
    // is null only in the partner and row 2 only in a, so both give 0.
    ASSERT_OK_AND_ASSIGN(auto both, compute_chunk_row_wise_logical_op({a, other}, false));
    ExpectSameValues(arrow::ChunkedArray(both), *ChunkedFromJSON(arrow::int32(), {"[0, 0, 0, 1, 1, 1, 1, 1, 0, 1, 1]"}));
    // With true the bits are combined by OR, so rows 1 and 2 turn to 1 and only rows 0 and 8, null
    // on both sides, stay 0.
    ASSERT_OK_AND_ASSIGN(auto either, compute_chunk_row_wise_logical_op({a, other}, true));
    ExpectSameValues(arrow::ChunkedArray(either), *ChunkedFromJSON(arrow::int32(), {"[0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1]"}));
    // Here the sense is reversed: nulls are counted, not values. An array passed twice counts
    // twice, so row 2, null in a alone, gives 2, and row 1, null in the partner alone, gives 1.
    ASSERT_OK_AND_ASSIGN(auto count, compute_chunk_row_wise_null_count({a, other, a}));
    ExpectSameValues(arrow::ChunkedArray(count), *ChunkedFromJSON(arrow::int32(), {"[3, 1, 2, 0, 0, 0, 0, 0, 3, 0, 0]"}));
  }
  // No input arrays is not an error at this level, unlike in HorizontalNullityAggregator: the
  // result is an empty int32 array.
  ASSERT_OK_AND_ASSIGN(auto nothing, compute_chunk_row_wise_null_count({}));
  EXPECT_EQ(nothing->length(), 0);
  EXPECT_EQ(nothing->type_id(), arrow::Type::INT32);
}

TEST(Dropna, ThresholdOverSubsetAtEveryCapacity) {
  struct Case {
    std::vector<int32_t> subset;
    int32_t thresh;
    std::string ints;  // the first column after the drop
  };
  // Non-null counts per row over both columns: 2 1 1 2 1 2 1; the null-typed third column
  // counts nothing.
  const std::vector<Case> cases = {
      {{}, 2, "[0, 3, 5]"},
      {{}, 1, "[0, 1, null, 3, 4, 5, 6]"},
      {{}, 3, "[]"},
      {{1}, 1, "[0, null, 3, 5]"},
      {{1, 1}, 2, "[0, null, 3, 5]"},  // a repeated position counts twice
      {{0, 1, 1}, 3, "[0, 3, 5]"},
      {{0, 1, 2}, 3, "[]"},            // "any" over a null-typed column
      {{2}, 1, "[]"},
      {{0, 2}, 1, "[0, 1, 3, 4, 5, 6]"},  // "all"
      {{0, 1, 2}, 2, "[0, 3, 5]"},
  };
  for (int capacity : kCapacities) {
    ScopedPoolCapacity pool(capacity);
    for (const auto& c : cases) {
      for (bool threads : {true, false}) {
        Columns frame = Frame();
        // The length must equal the frame's 7 rows, since Dropna refuses columns of unequal
        // length.
        frame.push_back(std::make_shared<arrow::ChunkedArray>(std::make_shared<arrow::NullArray>(7)));
        DropnaOptions options{.subset = c.subset, .thresh = c.thresh, .use_threads = threads};
        auto result = Dropna(frame, &options);
        ASSERT_TRUE(result.ok()) << result.status().ToString();
        ExpectSameValues(*(*result)[0], *ChunkedFromJSON(arrow::int64(), {c.ints}));
        for (const auto& column : *result) {
          // All columns must lose the same rows, including those outside the subset.
          EXPECT_EQ(column->length(), (*result)[0]->length());
          ExpectNoEmptyChunkUnlessEmpty(*column);
        }
        // Dropping rows must not change the null type, even when no row is left.
        EXPECT_EQ((*result)[2]->type()->id(), arrow::Type::NA);
      }
    }
  }
  // Each row has at least zero values, so nothing can be dropped, and the original column pointers
  // come back instead of copies.
  DropnaOptions none{.subset = {}, .thresh = 0, .use_threads = true};
  const Columns frame = Frame();
  auto unchanged = Dropna(frame, &none);
  ASSERT_TRUE(unchanged.ok());
  EXPECT_EQ((*unchanged)[0], frame[0]);
  EXPECT_EQ(Dropna({}, &none).status().message(), "columns is empty");
  // The frame has two columns, so 2 is the first position past the end. -1 is refused too and does
  // not count from the back.
  for (int32_t position : {2, -1}) {
    DropnaOptions outside{.subset = {position}, .thresh = 1, .use_threads = true};
    EXPECT_EQ(Dropna(frame, &outside).status().message(), "IndexError: subset position out of range");
  }
  // Unequal lengths give NotImplemented here, while Shift and Diff report them with a message of
  // their own.
  EXPECT_TRUE(Dropna({frame[0], ChunkedFromJSON(arrow::int64(), {"[1]"})}, nullptr).status().IsNotImplemented());
}

TEST(Shift, MovesRowsAndFillsNulls) {
  struct Case {
    int64_t periods;
    std::string ints;
  };
  // A positive period moves values down and a negative one up: with -2, row 0 takes the null of
  // row 2. At 6 only the first value remains, in the last row, and from 7 on nothing does.
  // INT64_MIN has no positive counterpart in int64_t, so its size cannot be found by plain
  // negation.
  const std::vector<Case> cases = {
      {1, "[null, 0, 1, null, 3, 4, 5]"},
      {-2, "[null, 3, 4, 5, 6, null, null]"},
      {6, "[null, null, null, null, null, null, 0]"},
      {7, "[null, null, null, null, null, null, null]"},
      {-7, "[null, null, null, null, null, null, null]"},
      {INT64_MAX, "[null, null, null, null, null, null, null]"},
      {INT64_MIN, "[null, null, null, null, null, null, null]"},
  };
  for (const auto& c : cases) {
    ShiftOptions options{.periods = c.periods, .use_threads = true};
    auto result = Shift(Frame(), &options);
    ASSERT_TRUE(result.ok()) << c.periods << ": " << result.status().ToString();
    ExpectSameValues(*(*result)[0], *ChunkedFromJSON(arrow::int64(), {c.ints}));
    EXPECT_TRUE((*result)[1]->type()->Equals(*arrow::utf8()));
    // The length stays at 7 for each period: rows pushed out at one end are made up by nulls at
    // the other.
    EXPECT_EQ((*result)[1]->length(), 7);
  }
  const Columns frame = Frame();
  ShiftOptions zero{.periods = 0, .use_threads = true};
  // With a period of zero the column itself is returned, which the pointer comparison checks.
  EXPECT_EQ((*Shift(frame, &zero))[1], frame[1]);
  EXPECT_EQ(Shift({}, nullptr).status().message(), "columns is empty");
  EXPECT_EQ(Shift({frame[0], ChunkedFromJSON(arrow::int64(), {"[1]"})}, nullptr).status().message(),
            "length of column is not same");
}

TEST(Diff, DifferencesWithPandasWidthsAndVacantRows) {
  // The output type is given apart from the input type because it depends on both the type and the
  // period.
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    std::string values;
    int64_t periods;
    std::shared_ptr<arrow::DataType> out_type;
    std::string want;
  };
  // A period of 0 subtracts each value from itself: integers then give float64 zeros, timestamps
  // stay durations, and nulls stay null. int8 widens to int16 so that 127 - (-128) = 255 fits.
  // int64 keeps its width, and the largest minus the smallest value, 2^64 - 1, wraps to -1. For
  // uint8, 0 - 255 wraps to 1.
  const std::vector<Case> cases = {
      {arrow::int64(), "[1, 4, 9]", 1, arrow::int64(), "[null, 3, 5]"},
      {arrow::int64(), "[1, 4, 9]", -1, arrow::int64(), "[-3, -5, null]"},
      {arrow::int64(), "[1, 4, 9]", 0, arrow::float64(), "[0, 0, 0]"},
      {arrow::int64(), "[1, 4, 9]", 3, arrow::int64(), "[null, null, null]"},
      {arrow::int64(), "[1, 4, 9]", INT64_MIN, arrow::int64(), "[null, null, null]"},
      {arrow::float64(), "[1.5, null]", 0, arrow::float64(), "[0, null]"},
      {arrow::float64(), "[1.5, null, 4, 2]", 2, arrow::float64(), "[null, null, 2.5, null]"},
      {arrow::int32(), "[null, null]", 0, arrow::float64(), "[null, null]"},
      // int8 and int16 exactly; int64 and unsigned wrap in their own width (as pandas).
      {arrow::int8(), "[-128, 127]", 1, arrow::int16(), "[null, 255]"},
      {arrow::int16(), "[-32768, 32767]", -1, arrow::int32(), "[-65535, null]"},
      {arrow::int64(), "[-9223372036854775808, 9223372036854775807]", 1, arrow::int64(), "[null, -1]"},
      {arrow::uint8(), "[255, 0]", 1, arrow::uint8(), "[null, 1]"},
      {arrow::timestamp(arrow::TimeUnit::SECOND), "[0, 5]", 1, arrow::duration(arrow::TimeUnit::SECOND), "[null, 5]"},
      {arrow::timestamp(arrow::TimeUnit::SECOND), "[0, 5]", 2, arrow::duration(arrow::TimeUnit::SECOND), "[null, null]"},
      {arrow::timestamp(arrow::TimeUnit::SECOND), "[0, null]", 0, arrow::duration(arrow::TimeUnit::SECOND), "[0, null]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values + " by " + std::to_string(c.periods));
    ShiftOptions options{.periods = c.periods, .use_threads = true};
    ASSERT_OK_AND_ASSIGN(auto got, Diff({ChunkedFromJSON(c.type, {c.values})}, &options));
    ExpectSameValues(*got[0], *ChunkedFromJSON(c.out_type, {c.want}));
  }
  // Strings cannot be subtracted. Period 0 is tried as well because it has its own output rule for
  // numbers and must still refuse them.
  for (int64_t periods : {1, 0}) {
    ShiftOptions options{.periods = periods, .use_threads = true};
    EXPECT_FALSE(Diff({ChunkedFromJSON(arrow::utf8(), {R"(["a", "b"])"})}, &options).ok());
  }
  EXPECT_EQ(Diff({}, nullptr).status().message(), "columns is empty");
  EXPECT_EQ(Diff({ChunkedFromJSON(arrow::int64(), {"[1, 2]"}), ChunkedFromJSON(arrow::int64(), {"[1]"})}, nullptr)
                .status()
                .message(),
            "length of column is not same");
}

}  // namespace
}  // namespace zuna
