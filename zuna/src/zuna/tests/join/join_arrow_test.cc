// The join's Arrow path: list columns, null-typed columns, merged keys, row orders with
// output lists, the Acero plan's key dedup and chunking, and the entry's argument checks.
#include <algorithm>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/thread_pool.h>
#include <gtest/gtest.h>

#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/join/join.h"
#include "zuna/src/zuna/join/join_arrow.h"
#include "zuna/src/zuna/tests/child_process.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using JT = arrow::acero::JoinType;
using testing::ChunkedFromJSON;
using testing::ExpectSameValues;
using ChunkedArrayPtr = std::shared_ptr<arrow::ChunkedArray>;
using ChunkedArrayVector = std::vector<ChunkedArrayPtr>;

// The row orders, as the cases below show: 1 and 2 sort by key, ascending and descending, 3
// follows the left rows and 4 the right rows. ValueOrDie ends the process on a number that is no
// row order.
JoinOptions ArrowPath(int32_t row_order = 0) {
  JoinOptions options;
  options.algo = 1;
  options.row_order = ToJoinRowOrder(row_order).ValueOrDie();
  return options;
}

ChunkedArrayPtr Ints(const std::string& json) { return ChunkedFromJSON(arrow::int64(), {json}); }

TEST(JoinArrowPath, ListPayloads) {
  auto lists = ChunkedFromJSON(arrow::list(arrow::int64()), {"[[1], [], null]", "[[4, 5]]"});
  auto left_key = Ints("[1, 2, 3, 4]");
  auto right_key = Ints("[4, 9, 1]");
  auto right_lists = ChunkedFromJSON(arrow::large_list(arrow::utf8()), {R"([["a"], ["b"], ["c", "d"]])"});
  const auto options = ArrowPath(3);
  // Left rows 1 to 4 come first and the unmatched right key 9 last. Key 1 finds ["c", "d"], key 4
  // finds ["a"], and 9 brings ["b"] with nulls on the left. The left list column has a null of its
  // own in row 3 besides the one filled in for key 9, and its chunks are cut differently from the
  // key's.
  ASSERT_OK_AND_ASSIGN(auto out, Join({lists, left_key}, {right_lists, right_key}, {1}, {1},
                                      JT::FULL_OUTER, &options));
  ASSERT_EQ(out.size(), 4u);
  ExpectSameValues(*out[0], *ChunkedFromJSON(arrow::list(arrow::int64()), {"[[1], [], null, [4, 5], null]"}));
  ExpectSameValues(*out[2], *ChunkedFromJSON(arrow::large_list(arrow::utf8()),
                                             {R"([["c", "d"], null, null, ["a"], ["b"]])"}));
  // A merged key next to a list column: the right part holds the list only.
  JoinOptions merged = ArrowPath(3);
  // Merging drops the right key column, which leaves two columns: the left key and the right
  // lists.
  merged.merge_keys = {true};
  ASSERT_OK_AND_ASSIGN(out, Join({left_key}, {right_lists, right_key}, {0}, {1}, JT::LEFT_OUTER, &merged));
  ASSERT_EQ(out.size(), 2u);
  ExpectSameValues(*out[1], *ChunkedFromJSON(arrow::large_list(arrow::utf8()),
                                             {R"([["c", "d"], null, null, ["a"]])"}));

  struct Refusal {
    ChunkedArrayVector left;
    std::vector<uint32_t> left_outputs;
    JT type;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {{lists}, {}, JT::INNER, "Data type list<item: int64> is not supported in join key"},
      {{left_key, lists}, {0}, JT::INNER, "Output option is not supported with list-type columns"},
      {{left_key, lists}, {}, JT::LEFT_SEMI, "Join type LEFT_SEMI is not supported with list-type columns"},
  };
  for (const auto& r : refusals) {
    // The output lists are given on both sides or on neither, so the list column is what each call
    // is refused for.
    auto result = Join(r.left, {right_key}, {0}, {0}, r.type, r.left_outputs,
                       r.left_outputs.empty() ? std::vector<uint32_t>{} : std::vector<uint32_t>{0}, &options);
    ASSERT_TRUE(result.status().IsNotImplemented()) << r.message;
    EXPECT_EQ(result.status().message(), r.message);
  }
}

TEST(JoinArrowPath, RowOrdersWithOutputListsAndSemiJoins) {
  auto left_key = Ints("[3, 1, 2, 1]");
  auto left_v = ChunkedFromJSON(arrow::utf8(), {R"(["a", "b", "c", "d"])"});
  auto right_key = Ints("[1, 5, 3, 1]");
  auto right_v = ChunkedFromJSON(arrow::utf8(), {R"(["p", "q", "r", "s"])"});
  struct Case {
    int32_t row_order;
    JT type;
    std::vector<uint32_t> left_outputs, right_outputs;
    std::vector<std::string> want;
  };
  // Traced for the first two: the left keys a=3, b=1, c=2, d=1 meet the right keys p=1, q=5, r=3,
  // s=1. Order 3 walks the left rows: a finds r, b finds p and s, d finds p and s. Order 4 walks
  // the right rows: p finds b and d, r finds a, s finds b and d. In the right outer case q has no
  // left row to follow, so it comes last. Empty output lists give a semi join all left columns.
  const std::vector<Case> cases = {
      {3, JT::INNER, {1}, {1}, {R"(["a", "b", "b", "d", "d"])", R"(["r", "p", "s", "p", "s"])"}},
      {4, JT::INNER, {1}, {1}, {R"(["b", "d", "a", "b", "d"])", R"(["p", "p", "r", "s", "s"])"}},
      {1, JT::LEFT_OUTER, {1}, {1}, {R"(["b", "b", "d", "d", "c", "a"])", R"(["p", "s", "p", "s", null, "r"])"}},
      {2, JT::LEFT_OUTER, {1}, {1}, {R"(["a", "c", "b", "b", "d", "d"])", R"(["r", null, "p", "s", "p", "s"])"}},
      {3, JT::RIGHT_OUTER, {}, {1}, {R"(["r", "p", "s", "p", "s", "q"])"}},
      {3, JT::LEFT_SEMI, {}, {}, {"[3, 1, 1]", R"(["a", "b", "d"])"}},
      {4, JT::LEFT_ANTI, {1}, {}, {R"(["c"])"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.row_order) + " " + arrow::acero::ToString(c.type));
    const auto options = ArrowPath(c.row_order);
    ASSERT_OK_AND_ASSIGN(auto out, Join({left_key, left_v}, {right_key, right_v}, {0}, {0}, c.type,
                                        c.left_outputs, c.right_outputs, &options));
    ASSERT_EQ(out.size(), c.want.size());
    for (size_t i = 0; i < out.size(); ++i) {
      // The expected text is parsed as the output's own type, so this compares values and leaves
      // the type unchecked.
      ExpectSameValues(*out[i], *ChunkedFromJSON(out[i]->type(), {c.want[i]}));
    }
  }
}

TEST(JoinArrowPath, NullTypedColumnsStayOutOfThePlan) {
  auto key = Ints("[1, 2, 2]");
  auto nulls = std::make_shared<arrow::ChunkedArray>(std::make_shared<arrow::NullArray>(3));
  const auto options = ArrowPath();
  // Key 1 matches once and key 2 matches 2 x 2 times, so 5 rows are expected.
  ASSERT_OK_AND_ASSIGN(auto out, Join({nulls, key}, {key}, {1}, {0}, JT::INNER, &options));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]->type()->id(), arrow::Type::NA);
  EXPECT_EQ(out[0]->length(), 5);
  // Only null-typed outputs: the plan's row count still sizes them.
  ASSERT_OK_AND_ASSIGN(out, Join({nulls, key}, {key, nulls}, {1}, {0}, JT::INNER, {0}, {1}, &options));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]->length(), 5);
  EXPECT_EQ(out[1]->length(), 5);
  EXPECT_EQ(out[1]->type()->id(), arrow::Type::NA);
}

TEST(JoinArrowPath, MergedKeysAcrossJoinTypes) {
  auto left_a = Ints("[1, 2, null]");
  auto left_b = Ints("[7, 8, 9]");
  auto right_b = Ints("[8, 10, 11]");
  auto right_a = Ints("[2, null, 5]");
  // Pairs (left 0, right 1) merged, (left 1, right 0) not.
  ChunkedArrayVector joined = {left_a, left_b, right_b, right_a};
  ASSERT_OK_AND_ASSIGN(auto merged, internal::mergeJoinedKeys(joined, 2, 2, {0, 1}, {1, 0}, {true, false}));
  ASSERT_EQ(merged.size(), 3u);
  // The left value wins and the right one only fills its nulls: row 0 keeps 1 although the right
  // has 2, and row 2 takes 5. The right column of the merged pair is then dropped, which leaves 3
  // columns.
  ExpectSameValues(*merged[0], *Ints("[1, 2, 5]"));
  // Compares pointers: a column outside the merged pair is passed on as it is.
  EXPECT_EQ(merged[2], right_b);
  // An empty merge list means no pair is merged.
  ASSERT_OK_AND_ASSIGN(auto unchanged, internal::mergeJoinedKeys(joined, 2, 2, {0, 1}, {1, 0}, {}));
  EXPECT_EQ(unchanged, joined);

  // A right outer join's unmatched right row gives its key at the left key's place.
  JoinOptions options = ArrowPath(4);
  options.merge_keys = {true};
  ASSERT_OK_AND_ASSIGN(auto out, Join({Ints("[1, 2]")}, {Ints("[2, 3]")}, {0}, {0}, JT::RIGHT_OUTER, &options));
  ASSERT_EQ(out.size(), 1u);
  ExpectSameValues(*out[0], *Ints("[2, 3]"));
}

TEST(JoinArrowPath, InnerDedupSharesTheLeftKeyColumn) {
  namespace ac = arrow::acero;
  auto key = Ints("[1, 2, 2]");
  auto v = ChunkedFromJSON(arrow::utf8(), {R"(["a", "b", "c"])"});
  const std::vector<arrow::FieldRef> keys = {arrow::FieldRef(arrow::FieldPath({0}))};
  const std::vector<arrow::FieldRef> both = {arrow::FieldRef(arrow::FieldPath({0})),
                                             arrow::FieldRef(arrow::FieldPath({1}))};
  const auto options = ArrowPath();
  // Both sides ask for both of their columns, so the output is left key, left v, right key, right
  // v, and the two keys stand at 0 and 2.
  ac::HashJoinNodeOptions inner(JT::INNER, keys, keys, both, both);
  ASSERT_OK_AND_ASSIGN(auto out, internal::JoinImpl({key, v}, {key, v}, inner, &options));
  ASSERT_EQ(out.size(), 4u);
  // In an inner join the two key columns hold equal values on each row, so one column can serve
  // both outputs.
  EXPECT_EQ(out[0], out[2]);
  EXPECT_EQ(out[0]->length(), 5);
  ac::HashJoinNodeOptions outer(JT::LEFT_OUTER, keys, keys, both, both);
  ASSERT_OK_AND_ASSIGN(out, internal::JoinImpl({key, v}, {key, v}, outer, &options));
  // Every row matches here, so even the outer join's keys are equal. They still must be separate
  // columns, which shows that sharing depends on the join type and not on the values found.
  EXPECT_NE(out[0], out[2]);
}

// Cutting the inputs into more chunks must not change the result. Row order 3 fixes the order of
// the rows, so both results can be compared row by row; the number of chunks is checked by the log
// test further down.
TEST(JoinArrowPath, MinimumChunksFromThePoolCapacity) {
  testing::ScopedPoolCapacity capacity(8);
  auto key = Ints("[1, 2, 3, 4, 5, 6, 7, 8]");
  JoinOptions half = ArrowPath(3), none = ArrowPath(3);
  half.min_chunks_factor = 0.5f;
  ASSERT_OK_AND_ASSIGN(auto chunked, Join({key}, {key}, {0}, {0}, JT::LEFT_OUTER, &half));
  ASSERT_OK_AND_ASSIGN(auto plain, Join({key}, {key}, {0}, {0}, JT::LEFT_OUTER, &none));
  ASSERT_EQ(chunked.size(), plain.size());
  for (size_t i = 0; i < plain.size(); ++i) ExpectSameValues(*chunked[i], *plain[i]);
}

// Does the join whose log the next test reads. It runs only in the child process which that test
// starts, and is skipped in a normal run.
TEST(JoinChunksChild, HalfTheCapacity) {
  if (!testing::IsChild()) GTEST_SKIP() << "helper of the chunking test";
  testing::ScopedPoolCapacity capacity(8);
  JoinOptions options = ArrowPath();
  options.min_chunks_factor = 0.5f;
  auto key = Ints("[1, 2, 3, 4, 5, 6, 7, 8]");
  ASSERT_TRUE(Join({key}, {key}, {0}, {0}, JT::INNER, &options).ok());
}

// Each side enters the plan cut into at least trunc(0.5 x 8) = 4 chunks.
TEST(JoinArrowPath, MinimumChunksLogged) {
  // The child must not start a child of its own.
  if (testing::IsChild()) GTEST_SKIP();
  // The log level is set in the child's environment, so this process's own logging stays as it is,
  // and the messages are read from the child's error output.
  auto child = testing::RunSelf("JoinChunksChild.HalfTheCapacity", {{"ZUNA_LOG_LEVEL", "4"}});
  ASSERT_EQ(child.exit_code, 0) << child.err;
  EXPECT_NE(child.err.find("] Join: min_chunks_factor=0.5 min_chunks=4\n"), std::string::npos) << child.err;
  EXPECT_NE(child.err.find("RechunkChunkedArraysConsistently length=8 min_chunks=4"), std::string::npos);
}

TEST(JoinArrowPath, AlignOrderedKeepsEachChunksDictionary) {
  auto unordered = arrow::dictionary(arrow::int8(), arrow::utf8());
  auto first = *arrow::DictionaryArray::FromArrays(unordered, testing::ArrayFromJSON(arrow::int8(), "[0, 1]"),
                                                   testing::ArrayFromJSON(arrow::utf8(), R"(["a", "b"])"));
  auto second = *arrow::DictionaryArray::FromArrays(unordered, testing::ArrayFromJSON(arrow::int8(), "[0]"),
                                                    testing::ArrayFromJSON(arrow::utf8(), R"(["z"])"));
  auto column = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{first, second});
  // Index 0 means "a" in the first chunk and "z" in the second. If the chunks were read with one
  // shared dictionary, the last row would decode to "a" instead of "z".
  ASSERT_OK_AND_ASSIGN(auto aligned, internal::alignOrdered(column, true));
  EXPECT_TRUE(static_cast<const arrow::DictionaryType&>(*aligned->type()).ordered());
  // Decoding to text compares what the rows mean, whichever dictionaries and indices carry them.
  ASSERT_OK_AND_ASSIGN(auto decoded, arrow::compute::Cast(aligned, arrow::utf8()));
  ExpectSameValues(*decoded.chunked_array(), *ChunkedFromJSON(arrow::utf8(), {R"(["a", "b", "z"])"}));
}

TEST(JoinArrowPath, RowNumbersOfAColumnWithoutChunks) {
  // With no chunk to take a type from, the column's type has to be given explicitly. The result
  // must be an int64 column of length 0 and not an error.
  ASSERT_OK_AND_ASSIGN(auto numbers,
                       internal::makeInt64Index(std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::utf8())));
  EXPECT_EQ(numbers->length(), 0);
  EXPECT_TRUE(numbers->type()->Equals(*arrow::int64()));
  auto empty = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::int64());
  const auto options = ArrowPath(3);
  // The only output row is the unmatched right one, so the left key is null and the right key 1.
  ASSERT_OK_AND_ASSIGN(auto out, Join({empty}, {Ints("[1]")}, {0}, {0}, JT::FULL_OUTER, &options));
  ASSERT_EQ(out.size(), 2u);
  ExpectSameValues(*out[1], *Ints("[1]"));
}

// Rows as text, sorted: the order of an unordered join is free.
std::vector<std::string> SortedRows(const ChunkedArrayVector& columns) {
  std::vector<std::string> rows(static_cast<size_t>(columns.front()->length()));
  for (size_t r = 0; r < rows.size(); ++r) {
    // The bar after each value keeps rows such as 1, 23 and 12, 3 apart. At least one column is
    // needed, since the first one gives the row count. Sorting keeps repeated rows, so a wrong
    // number of matches shows up as well.
    for (const auto& column : columns) rows[r] += (*column->GetScalar(static_cast<int64_t>(r)))->ToString() + "|";
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST(JoinEntry, CapacitiesAndPoolTasksGiveOneResult) {
  std::vector<int64_t> lk, rk;
  // 7919 shares no factor with 1500, so each key from 0 to 1499 occurs 3 or 4 times on the left.
  // In the same way the right side has 2000 different keys below 2500. At least 500 of these are
  // 1500 or more and match nothing, and key 271 is among those missing on the right, so both sides
  // have matched and unmatched rows.
  for (int64_t i = 0; i < 5000; ++i) lk.push_back((i * 7919) % 1500);
  for (int64_t i = 0; i < 2000; ++i) rk.push_back((i * 104729) % 2500);
  auto left = *MakeChunkedArray<int64_t>(lk);
  auto right = *MakeChunkedArray<int64_t>(rk);
  // The row ids make left rows with the same key distinguishable, so a lost or doubled row can't
  // hide behind an equal key.
  auto ids = *MakeChunkedArrayIota(5000, 0, false);
  for (int algo : {1, 2}) {
    for (JT type : {JT::INNER, JT::LEFT_OUTER, JT::RIGHT_OUTER}) {
      JoinOptions options;
      options.algo = algo;
      std::vector<std::string> want;
      for (int capacity : testing::kCapacities) {
        SCOPED_TRACE(std::to_string(algo) + " " + arrow::acero::ToString(type) + " " + std::to_string(capacity));
        testing::ScopedPoolCapacity pinned(capacity);
        ASSERT_OK_AND_ASSIGN(auto out, Join({left, ids}, {right}, {0}, {0}, type, &options));
        // The first capacity's result becomes the reference for the later capacities and for the
        // joins inside tasks. Each algorithm and join type has its own reference.
        if (want.empty()) want = SortedRows(out);
        EXPECT_EQ(SortedRows(out), want);
        // The same join inside a pool task runs without waiting on other pool tasks.
        auto task = arrow::internal::GetCpuThreadPool()->Submit(
            [&] { return Join({left, ids}, {right}, {0}, {0}, type, &options); });
        ASSERT_TRUE(task.ok());
        // Waits for the task to finish, so the local variables its lambda refers to are still
        // alive while it runs.
        ASSERT_OK_AND_ASSIGN(auto inside, task->result());
        EXPECT_EQ(SortedRows(inside), want);
      }
    }
  }
}

// Several cases carry two mistakes at once, and the message shows which check comes first. A
// missing right key is reported before an int32 mask, a bad left mask before a bad right one, a
// key position before an output position, and an output position before a mask of the wrong
// length.
TEST(JoinEntry, ArgumentMessagesInCheckOrder) {
  auto ints = Ints("[1, 2]");
  auto int_mask = ChunkedFromJSON(arrow::int32(), {"[1, 0]"});
  auto text_mask = ChunkedFromJSON(arrow::utf8(), {R"(["a", "b"])"});
  auto short_mask = ChunkedFromJSON(arrow::boolean(), {"[true]"});
  JoinOptions merge_one, merge_all_false, merge_two;
  merge_one.merge_keys = {true};
  // A merge list with no true entry merges nothing, so it may be combined with output lists; the
  // case that uses it expects success.
  merge_all_false.merge_keys = {false};
  merge_two.merge_keys = {true, false};
  struct Case {
    std::vector<uint32_t> lkeys, rkeys, louts, routs;
    ChunkedArrayPtr lmask, rmask;
    // Points at the option objects above, which have to live as long as the cases do.
    const JoinOptions* options;
    std::string message;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {{}, {}, {}, {}, nullptr, nullptr, nullptr, "zuna::Join: no key was given"},
      {{0}, {}, {}, {}, int_mask, nullptr, nullptr, "zuna::Join: key size mismatch"},
      {{0}, {0}, {}, {}, nullptr, nullptr, &merge_two, "size of merge_keys is not same as number of join keys"},
      {{0}, {0}, {}, {0}, nullptr, nullptr, &merge_one, "both merge_keys option and output option were given"},
      {{0}, {0}, {0}, {0}, nullptr, nullptr, &merge_all_false, ""},
      {{0}, {0}, {}, {}, int_mask, text_mask, nullptr, "type of leftMask is not boolean"},
      {{0}, {0}, {}, {}, nullptr, text_mask, nullptr, "type of rightMask is not boolean"},
      {{0}, {3}, {5}, {}, nullptr, short_mask, nullptr, "zuna::Join: key position out of range"},
      {{0}, {0}, {5}, {}, short_mask, nullptr, nullptr, "zuna::Join: output position out of range"},
      {{0}, {0}, {}, {}, nullptr, short_mask, nullptr, "zuna::Join: mask length does not match its side"},
  };
  for (const auto& c : cases) {
    auto result = Join({ints}, {ints}, c.lmask, c.rmask, c.lkeys, c.rkeys, JT::INNER, c.louts, c.routs, c.options);
    if (c.message.empty()) {
      EXPECT_TRUE(result.ok()) << result.status().ToString();
      continue;
    }
    ASSERT_FALSE(result.ok()) << c.message;
    EXPECT_TRUE(result.status().IsInvalid());
    EXPECT_EQ(result.status().message(), c.message);
  }
}

}  // namespace
}  // namespace zuna
