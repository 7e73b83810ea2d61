/*
 * Exercises the column builders that copy rows of a chunked Arrow column into new output chunks,
 * through their factory functions and the shared builder interface. A test describes its appends
 * as a list of steps, runs them on an initialised builder, finishes it with validation, and
 * compares the rows with what Arrow's take gives for the same steps. Chunk lengths are checked
 * apart from the values, because one sequence of rows may be cut in several ways. A first group
 * runs once per column type, and the later tests fix the size rules, the cut points, the error
 * texts and the exact bits copied. The order throughout is make, optionally push whole chunks,
 * Init, append, then Finish once.
 */
#include "zuna/src/zuna/join/join_builders.h"

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using internal::ChunkedIndex;
using internal::ColumnBuilder;
using testing::ArrayFromJSON;
using testing::ChunkedFromJSON;
using Builders = std::vector<std::shared_ptr<ColumnBuilder>>;

// Turns the run-time flag into the template argument, so that one test body can loop over both
// instances. Only the chosen branch of the conditional runs, so the column is moved from once.
std::shared_ptr<ColumnBuilder> MakeBuilder(bool single_chunk,
                                           std::shared_ptr<arrow::ChunkedArray> column,
                                           int64_t capacity, bool may_hold_nulls) {
  auto made = single_chunk
                  ? internal::makeColumnBuilder<true>(std::move(column), capacity, may_hold_nulls)
                  : internal::makeColumnBuilder<false>(std::move(column), capacity, may_hold_nulls);
  EXPECT_TRUE(made.ok()) << made.status().ToString();
  return made.ok() ? *made : nullptr;
}

// For tests that append straight away: Init has already run on the returned builder, so a second
// Init on it is an error, which RefusesWritesOutsideItsRoom relies on.
std::shared_ptr<ColumnBuilder> MakeInitialised(bool single_chunk,
                                               std::shared_ptr<arrow::ChunkedArray> column,
                                               int64_t capacity, bool may_hold_nulls) {
  auto builder = MakeBuilder(single_chunk, std::move(column), capacity, may_hold_nulls);
  EXPECT_TRUE(builder->Init().ok());
  return builder;
}

// The builder's output chunks, each one checked in full and of exactly the source type.
arrow::ArrayVector FinishChecked(ColumnBuilder& builder,
                                 const std::shared_ptr<arrow::DataType>& type) {
  auto finished = builder.Finish();
  EXPECT_TRUE(finished.ok()) << finished.status().ToString();
  // An empty vector stands for a failed Finish. A successful Finish gives at least one chunk in
  // these tests, even with no rows, so the callers' length checks also fail.
  if (!finished.ok()) return {};
  for (const auto& chunk : *finished) {
    EXPECT_TRUE(chunk->type()->Equals(*type)) << chunk->type()->ToString();
    // The full validation reads the offsets and the data as well as the buffer sizes, so a wrong
    // string or list offset shows up here and not as a puzzling value mismatch later.
    EXPECT_TRUE(chunk->ValidateFull().ok()) << chunk->ValidateFull().ToString();
  }
  return *finished;
}

std::vector<int64_t> Lengths(const arrow::ArrayVector& chunks) {
  std::vector<int64_t> lengths;
  for (const auto& chunk : chunks) lengths.push_back(chunk->length());
  return lengths;
}

// One append of a script: source row `at` `count` times (no count: the single-row form), or
// a null row when `at` is empty.
struct Step {
  // Chunk number and row within that chunk, not a row number over the whole column. In the tables
  // below, {{}, {}} is therefore a null row, and its count is not looked at.
  std::optional<ChunkedIndex> at;
  // Absent and 1 give the same row but call different overloads of Append. Zero and negative
  // counts are allowed, and go to the counted overload.
  std::optional<int64_t> count;
};

// Stops at the first failing step and returns its status. Rows appended by earlier steps stay in
// the builder.
arrow::Status RunSteps(ColumnBuilder& builder, const std::vector<Step>& steps) {
  for (const auto& step : steps) {
    if (!step.at) {
      ARROW_RETURN_NOT_OK(builder.AppendNull());
    } else if (step.count) {
      ARROW_RETURN_NOT_OK(builder.Append(*step.at, *step.count));
    } else {
      ARROW_RETURN_NOT_OK(builder.Append(*step.at));
    }
  }
  return arrow::Status::OK();
}

// What the steps should give, by Arrow's take: the source rows, with a null index for a
// null row.
std::shared_ptr<arrow::ChunkedArray> Expected(const arrow::ChunkedArray& source,
                                              const std::vector<Step>& steps) {
  arrow::Int64Builder indices;
  for (const auto& step : steps) {
    if (!step.at) {
      EXPECT_TRUE(indices.AppendNull().ok());
      continue;
    }
    int64_t row = step.at->row;
    // Turns the chunk-relative position into a row of the whole column by adding the lengths of
    // the earlier chunks. With chunks of three rows, {1, 2} becomes 2 + 3 = 5.
    for (int c = 0; c < step.at->chunk; ++c) row += source.chunk(c)->length();
    // A missing count appends one index. A count of 0 or -1 leaves the loop without appending,
    // which is the behaviour expected of the builder.
    for (int64_t k = 0; k < step.count.value_or(1); ++k) EXPECT_TRUE(indices.Append(row).ok());
  }
  // Take returns a null row for a null index, so null steps and null source rows both come out as
  // nulls without special handling here.
  auto taken = arrow::compute::Take(arrow::Datum(source), arrow::Datum(*indices.Finish()));
  EXPECT_TRUE(taken.ok()) << taken.status().ToString();
  return taken->chunked_array();
}

void ExpectOutput(const arrow::ArrayVector& chunks, const arrow::ChunkedArray& want) {
  // The type is passed explicitly so that a vector without chunks still makes a column, and Make
  // refuses chunks of another type. Values are compared across chunk borders: one expected column
  // serves both the {4, 4, 4} and the single-chunk output of CopiesRowsNullsAndRuns.
  auto got = arrow::ChunkedArray::Make(chunks, want.type());
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  testing::ExpectSameValues(**got, want);
}

// ---------------------------------------------------------------------------------------
// Every builder kind over a two-chunk source whose row 1 is null in both chunks.

struct Kind {
  std::string name;
  std::shared_ptr<arrow::DataType> type;
  std::string chunk0, chunk1;
  // True where the single-chunk instance must keep to one chunk and reports an error when full.
  // Strings and lists set it to false, since their builders may open another chunk even in that
  // instance.
  bool fixed_width = true;
};

std::ostream& operator<<(std::ostream& out, const Kind& kind) { return out << kind.name; }

// The integer rows use the smallest and largest value of their width, so a copy through a narrower
// or unsigned type would change them. Each chunk has three rows, and the tests' row indices and
// counts depend on that.
const Kind kKinds[] = {
    {"int8", arrow::int8(), "[-1, null, 127]", "[-128, null, 0]"},
    {"int16", arrow::int16(), "[-1, null, 32767]", "[-32768, null, 0]"},
    {"int32", arrow::int32(), "[-1, null, 2147483647]", "[-2147483648, null, 0]"},
    {"int64", arrow::int64(), "[-1, null, 9223372036854775807]", "[-9223372036854775808, null, 0]"},
    {"float32", arrow::float32(), "[1.5, null, -0.0]", "[1e30, null, -2.25]"},
    {"float64", arrow::float64(), "[1.5, null, -2.5]", "[1e300, null, 0.0]"},
    {"date32", arrow::date32(), "[0, null, 18000]", "[-1, null, 19000]"},
    {"date64", arrow::date64(), "[0, null, 86400000]", "[-86400000, null, 172800000]"},
    {"timestamp", arrow::timestamp(arrow::TimeUnit::MILLI, "Asia/Tokyo"), "[0, null, 1000]",
     "[-5, null, 1700000000000]"},
    {"utf8", arrow::utf8(), R"(["a", null, "ccc"])", R"(["dd", null, ""])", false},
    {"large_utf8", arrow::large_utf8(), R"(["a", null, "ccc"])", R"(["dd", null, ""])", false},
    // The third list of chunk 0 is long so that the script's chunks fit the value capacity.
    {"list<int64>", arrow::list(arrow::int64()),
     "[[1, 2], null, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, null, 19]]",
     "[[3], null, [4, null]]", false},
    // A value field not named as Arrow's default: every chunk must keep it.
    {"list<s: utf8>", arrow::list(arrow::field("s", arrow::utf8())),
     R"([["ab", null], null, ["xxxxxx"]])", R"([["d", "e"], null, ["c"]])", false},
};

class BuilderKind : public ::testing::TestWithParam<Kind> {
 protected:
  // With `sliced`, every chunk is a slice at offset 2 of an array whose first rows differ
  // from the chunk's (a null, then a valid row), so that reading past the offset shows.
  std::shared_ptr<arrow::ChunkedArray> Source(bool sliced = false) const {
    auto source = ChunkedFromJSON(GetParam().type, {GetParam().chunk0, GetParam().chunk1});
    if (!sliced) return source;
    arrow::ArrayVector chunks;
    for (const auto& chunk : source->chunks()) {
      // For a chunk [a, null, b] this gives [null, b, a, null, b], and the slice from 2 is [a,
      // null, b] again. A builder that ignored the offset would read null where a belongs, in both
      // the validity bits and the values.
      auto padded = arrow::Concatenate({chunk->Slice(1), chunk});
      EXPECT_TRUE(padded.ok());
      chunks.push_back((*padded)->Slice(2));
    }
    return std::make_shared<arrow::ChunkedArray>(std::move(chunks), source->type());
  }
  // The source without its null rows: chunks of two rows.
  std::shared_ptr<arrow::ChunkedArray> NullFreeSource() const {
    // Only null rows are dropped. Null values inside a list remain, so the list kinds still carry
    // child nulls in a column whose rows are all valid.
    auto dropped = arrow::compute::DropNull(arrow::Datum(Source()));
    EXPECT_TRUE(dropped.ok()) << dropped.status().ToString();
    return dropped->chunked_array();
  }
};

INSTANTIATE_TEST_SUITE_P(JoinBuilders, BuilderKind, ::testing::ValuesIn(kKinds),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so "list<s: utf8>" becomes "list_s__utf8_". Names
                             // in the table must stay distinct after this replacement. The cast is
                             // needed because isalnum is undefined for negative char values.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// Capacity 4: the runs fit a chunk exactly, cross into a new one and straddle two; counts
// below 1 append nothing; the last row fills the third chunk, after which none is opened.
const std::vector<Step> kScript = {
    {ChunkedIndex{0, 0}, {}},  {ChunkedIndex{0, 1}, {}},  {ChunkedIndex{1, 2}, 2},
    {ChunkedIndex{1, 0}, 0},   {ChunkedIndex{1, 0}, -1},  {ChunkedIndex{1, 0}, 3},
    {ChunkedIndex{1, 1}, 2},   {{}, {}},                  {ChunkedIndex{0, 2}, 1},
    {{}, {}},
};

TEST_P(BuilderKind, CopiesRowsNullsAndRuns) {
  for (bool sliced : {false, true}) {
    SCOPED_TRACE(sliced ? "sliced source chunks" : "whole source chunks");
    const auto source = Source(sliced);
    const auto want = Expected(*source, kScript);
    {
      SCOPED_TRACE("chunked, capacity 4");
      auto builder = MakeInitialised(false, source, 4, true);
      ASSERT_TRUE(RunSteps(*builder, kScript).ok());
      const auto chunks = FinishChecked(*builder, source->type());
      // The counts add up as 1 + 1 + 2, then 3 + 1, then 1 + 1 + 1 + 1, with the run of two null
      // rows split over the second and third chunk. For list<int64> the value capacity is 20, the
      // length of the longest list, and the third chunk holds exactly that one list beside three
      // nulls.
      EXPECT_EQ(Lengths(chunks), (std::vector<int64_t>{4, 4, 4}));
      ExpectOutput(chunks, *want);
    }
    {
      SCOPED_TRACE("single chunk, capacity 12");
      auto builder = MakeInitialised(true, source, 12, true);
      ASSERT_TRUE(RunSteps(*builder, kScript).ok());
      const auto chunks = FinishChecked(*builder, source->type());
      // The script gives 12 rows, the exact capacity. String and list kinds are compared by value
      // alone here, because their size limits may add cuts.
      if (GetParam().fixed_width) {
        EXPECT_EQ(Lengths(chunks), std::vector<int64_t>{12});
      }
      ExpectOutput(chunks, *want);
    }
  }
}

TEST_P(BuilderKind, ValidityOnlyWhereNullsCanArrive) {
  const auto source = NullFreeSource();
  const std::vector<Step> steps = {{ChunkedIndex{0, 0}, {}}, {ChunkedIndex{1, 1}, 2}};
  {
    SCOPED_TRACE("no nulls possible");
    auto builder = MakeInitialised(true, source, 3, /*may_hold_nulls=*/false);
    ASSERT_TRUE(RunSteps(*builder, steps).ok());
    // Without room for validity bits a null row has to be refused. The refusal must leave the rows
    // already appended intact, since the same builder is finished and compared next.
    EXPECT_TRUE(builder->AppendNull().IsInvalid());
    const auto chunks = FinishChecked(*builder, source->type());
    ASSERT_EQ(chunks.size(), 1u);
    // Buffer 0 of an Arrow array is its validity bitmap, and a missing one means that every row is
    // valid. For lists this concerns the list rows; the child array has its own bitmap.
    EXPECT_EQ(chunks[0]->data()->buffers[0], nullptr);
    EXPECT_EQ(chunks[0]->null_count(), 0);
    ExpectOutput(chunks, *Expected(*source, steps));
  }
  {
    SCOPED_TRACE("null rows may be appended");
    auto builder = MakeInitialised(true, source, 4, /*may_hold_nulls=*/true);
    ASSERT_TRUE(RunSteps(*builder, steps).ok());
    ASSERT_TRUE(builder->AppendNull().ok());
    const auto chunks = FinishChecked(*builder, source->type());
    ASSERT_EQ(chunks.size(), 1u);
    // The bitmap has to exist here although the source has no nulls: the null comes from
    // AppendNull, as for a join row without a match.
    EXPECT_NE(chunks[0]->data()->buffers[0], nullptr);
    EXPECT_EQ(chunks[0]->null_count(), 1);
  }
}

TEST_P(BuilderKind, PassesChunksThroughBeforeAppendedRows) {
  const auto source = Source();
  // Leaves Init to the caller, which is the state in which whole chunks can be pushed before room
  // for rows is allocated. The capacity of 3 counts appended rows only; the two pushed chunks hold
  // six rows between them.
  auto make_deferred = [&](bool single_chunk) {
    auto made = single_chunk
                    ? internal::makeColumnBuilders<true>({source}, 3, true, /*deferInit=*/true)
                    : internal::makeColumnBuilders<false>({source}, 3, true, /*deferInit=*/true);
    EXPECT_TRUE(made.ok() && made->size() == 1u);
    return made->front();
  };
  {
    SCOPED_TRACE("pushed chunks, then rows");
    auto builder = make_deferred(true);
    ASSERT_TRUE(builder->PushChunkAsIs(1).ok());
    ASSERT_TRUE(builder->PushChunkAsIs(0).ok());
    // The refused append must not spoil the builder: Init and the later appends on it still have
    // to succeed.
    EXPECT_EQ(builder->Append(ChunkedIndex{0, 0}).ToString(),
              "Invalid: column builder: append before Init");
    ASSERT_TRUE(builder->Init().ok());
    const std::vector<Step> steps = {{ChunkedIndex{1, 2}, {}}, {{}, {}}};
    ASSERT_TRUE(RunSteps(*builder, steps).ok());
    const auto chunks = FinishChecked(*builder, source->type());
    ASSERT_EQ(chunks.size(), 3u);
    // Compares the pointers, not the contents, so a copied chunk would fail. The chunks were
    // pushed as 1 then 0 and must come out in that order, ahead of the chunk built from rows.
    EXPECT_EQ(chunks[0], source->chunk(1));
    EXPECT_EQ(chunks[1], source->chunk(0));
    ExpectOutput({chunks[2]}, *Expected(*source, steps));
  }
  {
    SCOPED_TRACE("only pushed chunks");
    auto builder = make_deferred(true);
    ASSERT_TRUE(builder->PushChunkAsIs(0).ok());
    // Finish without Init is valid when nothing was appended, and adds no empty chunk after the
    // pushed ones.
    const auto chunks = FinishChecked(*builder, source->type());
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0], source->chunk(0));
  }
  for (bool single_chunk : {true, false}) {
    SCOPED_TRACE(single_chunk ? "nothing received, deferred" : "nothing received, chunked");
    auto builder = make_deferred(single_chunk);
    const auto chunks = FinishChecked(*builder, source->type());
    // With neither chunks nor rows, the output is one chunk of length zero, not an empty vector,
    // so the result still carries an array of the column's type.
    EXPECT_EQ(Lengths(chunks), std::vector<int64_t>{0});
  }
  {
    SCOPED_TRACE("the chunked instance initialises regardless");
    auto builder = make_deferred(false);
    // Deferring applies to the single-chunk instance only. The chunked one accepts an append right
    // after it is made, with no call to Init.
    EXPECT_TRUE(builder->Append(ChunkedIndex{0, 0}).ok());
  }
}

TEST_P(BuilderKind, EmptySourceTakesNullRows) {
  // A column without chunks cannot derive its type, so the type is given. Capacity estimates that
  // average over the source rows have zero rows to divide by here, and the builder must still take
  // null rows up to its capacity.
  const auto source = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, GetParam().type);
  for (bool single_chunk : {true, false}) {
    SCOPED_TRACE(single_chunk ? "single chunk" : "chunked");
    auto builder = MakeInitialised(single_chunk, source, 2, true);
    ASSERT_TRUE(builder->AppendNull().ok());
    ASSERT_TRUE(builder->AppendNull().ok());
    const auto chunks = FinishChecked(*builder, source->type());
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0]->null_count(), 2);
  }
}

// A run longer than the load-ahead distance, over both chunks and their null rows, gives
// the same chunks as row-by-row appends; a run stops at a row outside the source.
TEST_P(BuilderKind, AppendRowsMatchesSingleAppends) {
  const auto source = Source(true);
  std::vector<ChunkedIndex> rows;
  // Since 7 leaves 1 when divided by 3, the row is k % 3 and the chunk k % 2. Any six consecutive
  // entries therefore visit all six source rows, nulls included, and neighbours lie in different
  // chunks.
  for (uint32_t k = 0; k < 70; ++k) rows.push_back({static_cast<int32_t>(k % 2), (k * 7) % 3});
  for (bool single_chunk : {true, false}) {
    SCOPED_TRACE(single_chunk ? "single chunk" : "chunked, capacity 4");
    // The single chunk needs room for all 70 rows. At capacity 4 the run has to cross many chunk
    // borders within one call.
    const int64_t capacity = single_chunk ? 70 : 4;
    auto batch = MakeInitialised(single_chunk, source, capacity, true);
    auto single = MakeInitialised(single_chunk, source, capacity, true);
    ASSERT_TRUE(batch->AppendRows(rows.data(), static_cast<int64_t>(rows.size())).ok());
    for (const ChunkedIndex& at : rows) ASSERT_TRUE(single->Append(at).ok());
    const auto got = FinishChecked(*batch, source->type());
    const auto want = FinishChecked(*single, source->type());
    // The lengths are compared with the row-by-row builder and not with fixed numbers, because
    // string and list kinds may also cut by size.
    EXPECT_EQ(Lengths(got), Lengths(want));
    ExpectOutput(got, *arrow::ChunkedArray::Make(want, source->type()).ValueOrDie());
  }
  auto builder = MakeInitialised(false, source, 8, true);
  std::vector<ChunkedIndex> bad(rows.begin(), rows.begin() + 40);
  // The source has chunks 0 and 1 only. Entries 0 to 19 come before the bad one and must be kept,
  // while the 19 valid entries after it must not be appended.
  bad[20] = ChunkedIndex{2, 0};
  EXPECT_TRUE(builder->AppendRows(bad.data(), static_cast<int64_t>(bad.size())).IsInvalid());
  const auto kept = Lengths(FinishChecked(*builder, source->type()));
  // Sums the lengths because the 20 kept rows are spread over chunks of at most 8, and the cuts
  // depend on the kind.
  EXPECT_EQ(std::accumulate(kept.begin(), kept.end(), int64_t{0}), 20);
}

TEST_P(BuilderKind, RefusesWritesOutsideItsRoom) {
  const auto source = Source();
  auto builder = MakeInitialised(false, source, 3, true);
  // One row past the end of a three-row chunk, one chunk past the end, and a negative chunk. Both
  // overloads of Append have to check the position themselves.
  for (const ChunkedIndex at : {ChunkedIndex{0, 3}, ChunkedIndex{2, 0}, ChunkedIndex{-1, 0}}) {
    EXPECT_TRUE(builder->Append(at).IsInvalid());
    EXPECT_TRUE(builder->Append(at, 2).IsInvalid());
  }
  EXPECT_TRUE(builder->PushChunkAsIs(2).IsInvalid());
  EXPECT_TRUE(builder->PushChunkAsIs(-1).IsInvalid());
  EXPECT_EQ(builder->Init().ToString(), "Invalid: column builder: Init called twice");
  ASSERT_TRUE(builder->Append(ChunkedIndex{0, 0}).ok());
  // Exactly one row: none of the refused calls above may have left a row behind or used up room.
  EXPECT_EQ(Lengths(FinishChecked(*builder, source->type())), std::vector<int64_t>{1});
  EXPECT_EQ(builder->Append(ChunkedIndex{0, 0}).ToString(),
            "Invalid: column builder: used after Finish");
  EXPECT_TRUE(builder->Finish().status().IsInvalid());

  const std::string exceeded = "Invalid: column builder: capacity exceeded";
  for (bool single_chunk : {true, false}) {
    SCOPED_TRACE(single_chunk ? "capacity 0, single chunk" : "capacity 0, chunked");
    // Capacity 0 is valid to construct and initialise, unlike a negative one. Even the instance
    // that normally opens new chunks must then refuse, since a new chunk would have no room
    // either.
    auto empty = MakeInitialised(single_chunk, source, 0, true);
    EXPECT_EQ(empty->Append(ChunkedIndex{0, 0}).ToString(), exceeded);
    EXPECT_EQ(empty->Append(ChunkedIndex{0, 0}, 3).ToString(), exceeded);
    EXPECT_EQ(empty->AppendNull().ToString(), exceeded);
    EXPECT_EQ(Lengths(FinishChecked(*empty, source->type())), std::vector<int64_t>{0});
  }
  // Only the single-chunk fixed-width builders keep to one chunk; the others cut.
  auto single = MakeInitialised(true, source, 2, true);
  // Fills both rows, so the next append finds the chunk full. This separates the fixed-width
  // kinds, which report an error, from the others, which go on in a new chunk.
  ASSERT_TRUE(single->Append(ChunkedIndex{0, 0}, 2).ok());
  const auto status = single->Append(ChunkedIndex{1, 0});
  if (GetParam().fixed_width) {
    EXPECT_EQ(status.ToString(), exceeded);
    EXPECT_EQ(single->AppendNull().ToString(), exceeded);
  } else {
    EXPECT_TRUE(status.ok());
  }
}

// ---------------------------------------------------------------------------------------

TEST(JoinBuilders, FactoryRefusesUnsupportedTypes) {
  // Support for a list depends on its value type as well: large_utf8 works as a column of its own
  // but not inside a list. The text is the type's own ToString form and has to match the error
  // message exactly.
  const std::vector<std::pair<std::shared_ptr<arrow::DataType>, std::string>> cases = {
      {arrow::boolean(), "bool"},
      {arrow::uint32(), "uint32"},
      {arrow::null(), "null"},
      {arrow::binary(), "binary"},
      {arrow::list(arrow::boolean()), "list<item: bool>"},
      {arrow::list(arrow::large_utf8()), "list<item: large_string>"},
      {arrow::large_list(arrow::int64()), "large_list<item: int64>"},
  };
  for (const auto& [type, text] : cases) {
    SCOPED_TRACE(text);
    // The column has no chunks, so the refusal must come from the type alone, when the builder is
    // made and before any data is seen.
    auto column = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, type);
    auto made = internal::makeColumnBuilders<false>({column}, 4, false, false);
    EXPECT_EQ(made.status().ToString(), "NotImplemented: makeColumnBuilder: " + text);
  }
}

TEST(JoinBuilders, BuilderSetsAndFinishing) {
  auto none = internal::makeColumnBuilders<true>({}, 4, true, false);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // A set without builders finishes successfully with no columns; it is not an error.
  EXPECT_TRUE(internal::finishBuilders(*none)->empty());

  auto column = ChunkedFromJSON(arrow::int32(), {"[1, 2]"});
  auto set = internal::makeColumnBuilders<true>({column, column}, 2, false, false);
  ASSERT_TRUE(set.ok());
  // Only the first builder receives a row. Both share the same source column but keep separate
  // output, and the result has one entry per builder, including the one left without rows.
  ASSERT_TRUE((*set)[0]->Append(ChunkedIndex{0, 1}).ok());
  auto finished = internal::finishBuilders(*set);
  ASSERT_TRUE(finished.ok());
  EXPECT_EQ(finished->size(), 2u);
  EXPECT_EQ(Lengths((*finished)[0]), std::vector<int64_t>{1});
  // A builder finished twice fails the set.
  EXPECT_EQ(internal::finishBuilders(*set).status().ToString(),
            "Invalid: column builder: used after Finish");
  // A negative capacity is refused by the factory itself, before there is a builder to initialise.
  EXPECT_TRUE(internal::makeColumnBuilders<true>({column}, -1, false, false).status().IsInvalid());
}

TEST(JoinBuilders, ChunkSizeRules) {
  // Strings: average bytes per row times the row capacity, at least 1 MiB.
  auto strings = [](int64_t rows, int64_t bytes_per_row) {
    arrow::StringBuilder builder;
    const std::string value(static_cast<size_t>(bytes_per_row), 'x');
    for (int64_t i = 0; i < rows; ++i) EXPECT_TRUE(builder.Append(value).ok());
    return std::make_shared<arrow::ChunkedArray>(*builder.Finish());
  };
  // 10 bytes times 4 rows is 40, raised to the minimum of 1048576. The next case gives 4000 * 500
  // = 2000000, which is above the minimum and stays as it is.
  EXPECT_EQ(internal::StringByteCapacity(*strings(10, 10), 4), 1048576);
  EXPECT_EQ(internal::StringByteCapacity(*strings(1000, 4000), 500), 2000000);
  // No rows means no average, so the minimum applies and nothing is divided by zero.
  EXPECT_EQ(internal::StringByteCapacity(*strings(0, 0), 500), 1048576);
  // 100 times 2^40 is far beyond 32 bits. The result stops at the largest int32, the highest
  // offset a utf8 array can hold.
  EXPECT_EQ(internal::StringByteCapacity(*strings(10, 100), int64_t{1} << 40),
            std::numeric_limits<int32_t>::max());

  // Lists: average values per list times the row capacity, at least the longest list.
  auto lists = ChunkedFromJSON(arrow::list(arrow::int64()),
                               {"[[1, 2, 3, 4, 5, 6], [], null]", "[[7], [8, 9], [10]]"});
  // There are 10 values over 6 lists, with the null and empty lists counted. One row gives under 2
  // and three rows give 5, both raised to 6, the longest list; twelve rows give 10 * 12 / 6 = 20.
  EXPECT_EQ(internal::ListValueCapacity(*lists, 1), 6);
  EXPECT_EQ(internal::ListValueCapacity(*lists, 3), 6);
  EXPECT_EQ(internal::ListValueCapacity(*lists, 12), 20);
  EXPECT_EQ(internal::ListValueCapacity(*lists, int64_t{1} << 40),
            std::numeric_limits<int32_t>::max());

  // Lists of strings: the largest chunk's string bytes, at least the average per list.
  const auto list_of_strings = arrow::list(arrow::utf8());
  // The first chunk holds 30 string bytes and the second 50, while the average is 80 / 8 = 10 per
  // list, so the larger chunk decides. Unlike the other two rules, this one takes no row capacity.
  EXPECT_EQ(internal::StringListByteCapacity(*ChunkedFromJSON(
                list_of_strings, {R"([["aaaaaaaaaa", "bbbbbbbbbb"], ["cccccccccc"], [], null])",
                                  R"([["dddddddddd", "eeeeeeeeee"], ["ffffffffff"], [], ["gggggggggg", "hhhhhhhhhh"]])"})),
            50);
  EXPECT_EQ(internal::StringListByteCapacity(
                *ChunkedFromJSON(list_of_strings, {R"([["ab", "c"], null, []])"})),
            3);
  // The result can be 0, as there is no minimum here. StringListsCutAtRowsAndBytes shows how a
  // builder behaves with that capacity.
  EXPECT_EQ(internal::StringListByteCapacity(
                *ChunkedFromJSON(list_of_strings, {R"([[""], ["", ""]])"})),
            0);
}

TEST(JoinBuilders, StringsCutAtTheByteCapacity) {
  constexpr int64_t kMiB = 1 << 20;
  const std::string mib(kMiB, 'm');
  const std::string two_mib(2 * kMiB, 'w');
  for (const auto& type : {arrow::utf8(), arrow::large_utf8()}) {
    SCOPED_TRACE(type->ToString());
    auto builder = arrow::MakeBuilder(type).ValueOrDie();
    auto append = [&](const std::optional<std::string>& value) {
      const auto status =
          !value ? builder->AppendNull()
          : type->id() == arrow::Type::STRING
              ? static_cast<arrow::StringBuilder&>(*builder).Append(*value)
              : static_cast<arrow::LargeStringBuilder&>(*builder).Append(*value);
      ASSERT_TRUE(status.ok());
    };
    // Rows 0..4: a string of exactly the byte capacity (1 MiB), one of 2 MiB, "", null, "x";
    // then 95 short rows that keep the average low.
    for (const auto& value : std::vector<std::optional<std::string>>{mib, two_mib, "", {}, "x"}) {
      append(value);
    }
    for (int i = 0; i < 95; ++i) append("ab");
    auto source = std::make_shared<arrow::ChunkedArray>(builder->Finish().ValueOrDie());
    // About 3 MiB over 100 rows is some 31 KB per row, or roughly 630 KB for 20 rows, so the 1 MiB
    // minimum applies. The cases below depend on it: with more capacity the full string would no
    // longer fill a chunk.
    ASSERT_EQ(internal::StringByteCapacity(*source, 20), kMiB);

    const ChunkedIndex full{0, 0}, big{0, 1}, empty{0, 2}, null{0, 3}, x{0, 4};
    // Each case pairs the steps with the expected chunk lengths. In the first, the full and empty
    // strings share a chunk, the null's one byte opens another, the next full string does not fit
    // beside that byte, and the two "x" rows follow in a fourth: {2, 1, 1, 2}. In the third, even
    // the empty string does not join the oversized chunk before it.
    const std::vector<std::pair<std::vector<Step>, std::vector<int64_t>>> cases = {
        // The full string leaves room for an empty one only; a null counts one byte.
        {{{full, {}}, {empty, {}}, {null, {}}, {full, {}}, {x, 2}}, {2, 1, 1, 2}},
        {{{full, {}}, {{}, {}}, {x, {}}}, {1, 2}},
        // A string beyond the byte capacity gets a chunk of its own, rows kept in order.
        {{{x, {}}, {x, {}}, {big, {}}, {x, {}}, {big, 2}, {empty, {}}}, {2, 1, 1, 1, 1, 1}},
        {{{big, {}}, {{}, {}}}, {1, 1}},
    };
    for (const auto& [steps, lengths] : cases) {
      // No case reaches the 20 rows, so every cut comes from the byte capacity, and it happens
      // although the single-chunk instance is used.
      auto builder = MakeInitialised(true, source, 20, true);
      ASSERT_TRUE(RunSteps(*builder, steps).ok());
      const auto chunks = FinishChecked(*builder, type);
      EXPECT_EQ(Lengths(chunks), lengths);
      ExpectOutput(chunks, *Expected(*source, steps));
    }
  }
}

TEST(JoinBuilders, ListsCutAtRowsAndValues) {
  // Value capacity: 10 values over 5 lists times 2 rows = 4, raised to the longest list, 6.
  auto source = ChunkedFromJSON(arrow::list(arrow::int64()),
                                {"[[1, 2, 3], [4], [5, 6, 7, 8, 9, 10]]", "[null, []]"});
  ASSERT_EQ(internal::ListValueCapacity(*source, 2), 6);
  const ChunkedIndex three{0, 0}, one{0, 1}, six{0, 2}, null{1, 0}, empty{1, 1};
  // In the first case [1, 2, 3] and [4] fill the two rows, the second [4] starts a chunk, and the
  // list of six does not fit beside it as 1 + 6 > 6. That list then shares a chunk with the null,
  // and the last list stands alone: {2, 1, 2, 1}. In the third case two lists of three fill rows
  // and values together.
  const std::vector<std::pair<std::vector<Step>, std::vector<int64_t>>> cases = {
      // Rows: the third list opens a chunk; values: 3 + 6 > 6.
      {{{three, {}}, {one, {}}, {one, {}}, {six, {}}, {null, {}}, {three, {}}}, {2, 1, 2, 1}},
      // An exact fill of the values leaves room for null and empty lists only.
      {{{six, {}}, {empty, {}}, {one, {}}}, {2, 1}},
      {{{six, {}}, {{}, {}}, {three, 2}}, {2, 2}},
      {{{one, 5}}, {2, 2, 1}},
  };
  // The same lengths are expected from both instances, since list builders cut in the single-chunk
  // one too.
  for (bool single_chunk : {true, false}) {
    for (const auto& [steps, lengths] : cases) {
      auto builder = MakeInitialised(single_chunk, source, 2, true);
      ASSERT_TRUE(RunSteps(*builder, steps).ok());
      const auto chunks = FinishChecked(*builder, source->type());
      EXPECT_EQ(Lengths(chunks), lengths);
      ExpectOutput(chunks, *Expected(*source, steps));
    }
  }
}

TEST(JoinBuilders, StringListsCutAtRowsAndBytes) {
  const auto type = arrow::list(arrow::utf8());
  // Byte capacity 4; a list takes the larger of its bytes and its strings.
  auto source = ChunkedFromJSON(type, {R"([["ab", "c"], null, [], ["a", null]])"});
  ASSERT_EQ(internal::StringListByteCapacity(*source), 4);
  // Byte capacity 3: ["ab", "c"] fills a chunk, a null or empty list still fits.
  auto exact = ChunkedFromJSON(type, {R"([["ab", "c"], null, []])"});
  // All strings empty: byte capacity 0, so every non-empty list needs a chunk of its own.
  auto all_empty = ChunkedFromJSON(type, {R"([[""], ["", "", ""], null, []])"});
  struct Case {
    std::shared_ptr<arrow::ChunkedArray> source;
    int64_t capacity;
    std::vector<Step> steps;
    std::vector<int64_t> lengths;
  };
  // Positions only, shared by all three sources. The source named exact has just three rows, so r3
  // must not be used with it.
  const ChunkedIndex r0{0, 0}, r1{0, 1}, r2{0, 2}, r3{0, 3};
  // In the second case r0 takes 3 of 4 bytes and the null r1 fills the second row; r3 has one byte
  // but two strings, so it takes 2, and the three empty lists complete that chunk and fill
  // another. In the third, each non-empty list takes at least 1 against a capacity of 0 and stands
  // alone, while the null and the empty list share a chunk.
  for (const auto& c : std::vector<Case>{
           {exact, 10, {{r0, {}}, {r2, {}}, {r1, {}}, {r0, {}}}, {3, 1}},
           {source, 2, {{r0, {}}, {r1, {}}, {r3, {}}, {r2, 3}}, {2, 2, 2}},
           {all_empty, 10, {{r0, {}}, {r1, 2}, {r2, {}}, {r3, {}}, {r0, {}}}, {1, 1, 1, 2, 1}},
       }) {
    auto builder = MakeInitialised(false, c.source, c.capacity, true);
    ASSERT_TRUE(RunSteps(*builder, c.steps).ok());
    const auto chunks = FinishChecked(*builder, type);
    EXPECT_EQ(Lengths(chunks), c.lengths);
    ExpectOutput(chunks, *Expected(*c.source, c.steps));
  }
}

// Values travel as raw bits: a NaN's payload and a negative zero unchanged; a null row's
// or null list value's slot holds zero bits, whatever the source slot holds.
TEST(JoinBuilders, CopiesFloatingPointBits) {
  const uint64_t payload_nan = 0x7ff8000000000abcULL;
  double nan = 0;
  // Copies the bits so that the NaN keeps its payload; converting the integer to double would give
  // an ordinary number instead.
  std::memcpy(&nan, &payload_nan, sizeof nan);
  // [nan, -0.0, null], the null slot holding 1.0.
  auto validity = arrow::AllocateBitmap(3).ValueOrDie();
  // Arrow bitmaps start at the lowest bit, so 0b011 marks rows 0 and 1 valid and row 2 null,
  // although row 2's value slot holds 1.0.
  validity->mutable_data()[0] = 0b011;
  auto values = arrow::MakeArray(arrow::ArrayData::Make(
      arrow::float64(), 3, {std::move(validity), arrow::Buffer::FromVector<double>({nan, -0.0, 1.0})},
      1));
  // The last two entries are the null source row and the row from AppendNull. A plain copy of the
  // source slot would give the bits of 1.0 in the third place.
  const std::vector<uint64_t> want = {payload_nan, 0x8000000000000000ULL, 0, 0};
  auto bits_of = [](const arrow::ArrayData& data, int64_t n) {
    // Reads the doubles as integers, starting at the array's offset. Compared as doubles, NaN
    // would not equal itself, and -0.0 would equal 0.0.
    const auto* bits = data.GetValues<uint64_t>(1);
    return std::vector<uint64_t>(bits, bits + n);
  };

  auto column = std::make_shared<arrow::ChunkedArray>(values);
  auto builder = MakeInitialised(true, column, 4, true);
  ASSERT_TRUE(RunSteps(*builder, {{ChunkedIndex{0, 0}, {}}, {ChunkedIndex{0, 1}, {}},
                                  {ChunkedIndex{0, 2}, {}}, {{}, {}}})
                  .ok());
  auto chunks = FinishChecked(*builder, arrow::float64());
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(bits_of(*chunks[0]->data(), 4), want);

  // The offsets 0 and 3 make a single list holding all three values, so the same NaN, negative
  // zero and null now travel through the copy of list values.
  auto lists = arrow::ListArray::FromArrays(*ArrayFromJSON(arrow::int32(), "[0, 3]"), *values)
                   .ValueOrDie();
  auto list_column = std::make_shared<arrow::ChunkedArray>(lists);
  // The flag says that no list row is null. The null among the list's values must still be copied
  // with a zeroed slot.
  auto list_builder = MakeInitialised(true, list_column, 1, false);
  ASSERT_TRUE(list_builder->Append(ChunkedIndex{0, 0}).ok());
  chunks = FinishChecked(*list_builder, lists->type());
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(bits_of(*chunks[0]->data()->child_data[0], 3),
            std::vector<uint64_t>(want.begin(), want.begin() + 3));
}

}  // namespace
}  // namespace zuna
