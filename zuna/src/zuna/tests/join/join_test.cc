/*
 * Tests Join by comparing it with a plain nested-loop join over many option combinations, then
 * with fixed cases for NaN, dictionary and empty inputs. A second group compares the own join,
 * called directly as JoinZuna, with the Arrow path. Which of the two Join picks is seen from
 * outside: a child process runs a shared list of cases, and the parent reads the log lines it
 * leaves. The last test covers the conversion of option numbers.
 */
#include "zuna/src/zuna/join/join.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zuna/src/zuna/join/join_zuna.h"
#include "zuna/src/zuna/tests/child_process.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using ac = arrow::acero::JoinType;
using testing::ChunkedFromJSON;
using Opt = std::optional<int64_t>;
using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// Flattens the chunks, so results compare by value whatever their chunk layout. The cast is
// unchecked: the column must be int64.
std::vector<Opt> Values(const arrow::ChunkedArray& column) {
  std::vector<Opt> values;
  for (const auto& chunk : column.chunks()) {
    const auto& typed = static_cast<const arrow::Int64Array&>(*chunk);
    for (int64_t i = 0; i < typed.length(); ++i) {
      values.push_back(typed.IsNull(i) ? Opt() : Opt(typed.Value(i)));
    }
  }
  return values;
}

// One output row: left row, right row (either absent), merged key.
using Row = std::tuple<Opt, Opt, Opt>;

// The nested-loop join: null keys equal null keys, masked-out rows take no part.
std::vector<Row> ReferenceJoin(const std::vector<Opt>& lkeys, const std::vector<Opt>& rkeys,
                               const std::vector<bool>& lmask, const std::vector<bool>& rmask,
                               ac type, int row_order) {
  const int64_t nl = static_cast<int64_t>(lkeys.size()), nr = static_cast<int64_t>(rkeys.size());
  // These flags are set by the pair loop and read by the two loops after it, so the pair loop has
  // to finish first.
  std::vector<bool> lmatched(lkeys.size()), rmatched(rkeys.size());
  std::vector<Row> rows;
  for (int64_t i = 0; i < nl; ++i) {
    for (int64_t j = 0; j < nr; ++j) {
      // Comparing optionals does the null rule: two empty ones are equal, and an empty one differs
      // from any value.
      if (!lmask[i] || !rmask[j] || lkeys[i] != rkeys[j]) continue;
      // The match is noted for each join type, even those that output no pairs, because semi and
      // anti joins are decided from these flags alone.
      lmatched[i] = rmatched[j] = true;
      if (type == ac::INNER || type == ac::LEFT_OUTER || type == ac::RIGHT_OUTER || type == ac::FULL_OUTER) {
        rows.emplace_back(i, j, lkeys[i]);
      }
    }
  }
  for (int64_t i = 0; i < nl; ++i) {
    // A masked-out row is dropped altogether; it does not come back as an unmatched row of an
    // outer or anti join.
    if (!lmask[i]) continue;
    if ((type == ac::LEFT_OUTER || type == ac::FULL_OUTER) && !lmatched[i]) rows.emplace_back(i, Opt(), lkeys[i]);
    // A semi join gives a left row once however many partners it has: left row 2 with key 2 meets
    // right rows 0 and 4, yet yields one row.
    if ((type == ac::LEFT_SEMI && lmatched[i]) || (type == ac::LEFT_ANTI && !lmatched[i])) {
      rows.emplace_back(i, Opt(), lkeys[i]);
    }
  }
  for (int64_t j = 0; j < nr; ++j) {
    if (!rmask[j]) continue;
    // With no left row, the merged key is the right side's key.
    if ((type == ac::RIGHT_OUTER || type == ac::FULL_OUTER) && !rmatched[j]) rows.emplace_back(Opt(), j, rkeys[j]);
    if ((type == ac::RIGHT_SEMI && rmatched[j]) || (type == ac::RIGHT_ANTI && !rmatched[j])) {
      rows.emplace_back(Opt(), j, rkeys[j]);
    }
  }
  // Absent values after present ones.
  auto key = [](const Opt& v) { return std::make_pair(!v.has_value(), v.value_or(0)); };
  // Makes the comparison for one row order: 3 sorts by left row then right row, 4 by right row
  // then left row, 1 by rising key and 2 by falling key, with equal keys in left, then right row
  // order.
  auto by = [&](int order) {
    // The order is captured by value, because the returned comparison is used after this call's
    // parameter is gone.
    return [&, order](const Row& a, const Row& b) {
      const auto [al, ar, ak] = a;
      const auto [bl, br, bk] = b;
      if (order == 3) return std::make_tuple(key(al), key(ar)) < std::make_tuple(key(bl), key(br));
      if (order == 4) return std::make_tuple(key(ar), key(al)) < std::make_tuple(key(br), key(bl));
      auto ka = key(ak), kb = key(bk);
      // Swapping the values turns the key order round. It happens only when both keys are present
      // or both absent, so nulls stay last either way: keys 1, 2, null sort as 2, 1, null.
      if (order == 2 && ka.first == kb.first) std::swap(ka.second, kb.second);
      return std::make_tuple(ka, key(al), key(ar)) < std::make_tuple(kb, key(bl), key(br));
    };
  };
  // Order 0 promises no order, so any will do here; the caller sorts both sides again before
  // comparing.
  std::stable_sort(rows.begin(), rows.end(), by(row_order == 0 ? 3 : row_order));
  return rows;
}

TEST(JoinTest, MatchesNestedLoopReference) {
  // Null and repeated keys, two left chunks, masks with a null entry (not true).
  const std::vector<Opt> lkeys = {1, Opt(), 2, 2, 5, 3, Opt(), 7};
  const std::vector<Opt> rkeys = {2, 9, Opt(), 1, 2, 3, 4};
  // The key comes in chunks of 3 and 5 rows while the id column below is one chunk of 8, so
  // positions found in the key cannot be used unchanged on the ids.
  auto left_key = ChunkedFromJSON(arrow::int64(), {"[1, null, 2]", "[2, 5, 3, null, 7]"});
  auto right_key = ChunkedFromJSON(arrow::int64(), {"[2, 9, null, 1, 2, 3, 4]"});
  // Each id equals its row number, so the id columns of the output tell which source rows were
  // joined.
  auto left_id = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3, 4, 5, 6, 7]"});
  auto right_id = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3, 4, 5, 6]"});
  auto left_mask = ChunkedFromJSON(arrow::boolean(), {"[true, true, true, false, true, true, true, null]"});
  auto right_mask = ChunkedFromJSON(arrow::boolean(), {"[true, true, true, true, false, true, true]"});
  const std::vector<bool> all_l(lkeys.size(), true), all_r(rkeys.size(), true);
  // The plain form of the masks above: left row 3 is false and left row 7 is null, and both count
  // as out. For an inner join this brings the pairs from 8 down to 5, since key 2 keeps one row on
  // each side instead of two.
  const std::vector<bool> lm = {true, true, true, false, true, true, true, false};
  const std::vector<bool> rm = {true, true, true, true, false, true, true};

  for (ac type : {ac::INNER, ac::LEFT_OUTER, ac::RIGHT_OUTER, ac::FULL_OUTER, ac::LEFT_SEMI,
                  ac::RIGHT_SEMI, ac::LEFT_ANTI, ac::RIGHT_ANTI}) {
    for (int row_order : {0, 1, 2, 3, 4}) {
      for (bool masked : {false, true}) {
        for (bool merge : {false, true}) {
          SCOPED_TRACE(arrow::acero::ToString(type) + " order " + std::to_string(row_order) +
                       (masked ? " masked" : "") + (merge ? " merged" : ""));
          JoinOptions options;
          options.row_order = ToJoinRowOrder(row_order).ValueOrDie();
          if (merge) options.merge_keys = {true};
          ASSERT_OK_AND_ASSIGN(
              auto out, Join({left_key, left_id}, {right_key, right_id}, masked ? left_mask : nullptr,
                             masked ? right_mask : nullptr, {0}, {0}, type, &options));
          auto want = ReferenceJoin(lkeys, rkeys, masked ? lm : all_l, masked ? rm : all_r, type, row_order);
          // Semi and anti joins return the columns of one side only, so the other side's columns
          // must be missing from the output, not filled with nulls.
          const bool has_left = type != ac::RIGHT_SEMI && type != ac::RIGHT_ANTI;
          const bool has_right = type != ac::LEFT_SEMI && type != ac::LEFT_ANTI;
          const bool merged = merge && has_left && has_right;
          // An inner join gives two columns per side, 4 in all. Merging drops the right key and
          // leaves 3; a semi or anti join has 2, merged or not.
          ASSERT_EQ(out.size(), (has_left ? 2u : 0u) + (has_right ? (merged ? 1u : 2u) : 0u));
          std::vector<Row> got(static_cast<size_t>(out.front()->length()));
          for (size_t r = 0; r < got.size(); ++r) {
            // Left columns come first and the right id is last in all the layouts, so position 1
            // and the back find the ids with and without merging.
            if (has_left) std::get<0>(got[r]) = Values(*out[1])[r];
            if (has_right) std::get<1>(got[r]) = Values(*out.back())[r];
            std::get<2>(got[r]) = has_left ? Values(*out[0])[r] : Values(*out[0])[r];
            if (has_left && has_right && !merged) {
              // The unmerged key columns hold each side's key.
              ASSERT_EQ(Values(*out[2])[r], std::get<1>(got[r]) ? rkeys[*std::get<1>(got[r])] : Opt());
              // Builds the merged key that the reference rows carry: the left key where there is a
              // left row, otherwise the right key.
              std::get<2>(got[r]) = std::get<0>(got[r]) ? lkeys[*std::get<0>(got[r])] : Values(*out[2])[r];
              ASSERT_EQ(Values(*out[0])[r], std::get<0>(got[r]) ? lkeys[*std::get<0>(got[r])] : Opt());
            }
          }
          // Without a requested order only the set of rows counts, repeats included, so both sides
          // are sorted alike. For the other orders the rows must agree position by position.
          if (row_order == 0) std::sort(got.begin(), got.end());
          if (row_order == 0) std::sort(want.begin(), want.end());
          EXPECT_EQ(got, want);
        }
      }
    }
  }
}

TEST(JoinTest, NanAndNullKeysMatchEachOther) {
  auto left = ChunkedFromJSON(arrow::float64(), {"[1.5, NaN, null]"});
  auto right = ChunkedFromJSON(arrow::float64(), {"[null, 1.5]"});
  JoinOptions options;
  // Left-first order puts the pair of left row 0 at the front, which lets the last check read 1.5
  // from a fixed place.
  options.row_order = JoinOptions::LeftFirst;
  options.merge_keys = {true};
  ASSERT_OK_AND_ASSIGN(auto out, Join({left}, {right}, {0}, {0}, ac::INNER, &options));
  ASSERT_EQ(out.size(), 1u);
  // 1.5 with 1.5; NaN and null each with the null.
  EXPECT_EQ(out[0]->length(), 3);
  EXPECT_DOUBLE_EQ(std::static_pointer_cast<arrow::DoubleArray>(out[0]->chunk(0))->Value(0), 1.5);
}

TEST(JoinTest, DictionaryKeysAndMergeIntoLeft) {
  auto dict_type = arrow::dictionary(arrow::int32(), arrow::utf8());
  // Code 0 means "a" in the first left chunk, "c" in the second, and "c" again on the right.
  // Matching by code would pair "a" with "c"; the join has to match by the strings behind the
  // codes.
  auto left = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{
      *arrow::DictionaryArray::FromArrays(dict_type, testing::ArrayFromJSON(arrow::int32(), "[0, 1]"),
                                          testing::ArrayFromJSON(arrow::utf8(), R"(["a", "b"])")),
      *arrow::DictionaryArray::FromArrays(dict_type, testing::ArrayFromJSON(arrow::int32(), "[0]"),
                                          testing::ArrayFromJSON(arrow::utf8(), R"(["c"])"))});
  auto right = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{
      *arrow::DictionaryArray::FromArrays(dict_type, testing::ArrayFromJSON(arrow::int32(), "[0, 1]"),
                                          testing::ArrayFromJSON(arrow::utf8(), R"(["c", "z"])"))});
  JoinOptions options;
  options.row_order = JoinOptions::LeftFirst;
  options.merge_keys = {true};
  // Left rows "a", "b" and "c" come first, "c" with its partner. The unmatched right row "z"
  // follows, and its key must land in the single merged column.
  ASSERT_OK_AND_ASSIGN(auto out, Join({left}, {right}, {0}, {0}, ac::FULL_OUTER, &options));
  ASSERT_EQ(out.size(), 1u);
  // Casting to strings makes the check independent of how the output numbers its dictionary.
  ASSERT_OK_AND_ASSIGN(auto decoded, arrow::compute::Cast(out[0], arrow::utf8()));
  testing::ExpectSameValues(*decoded.chunked_array(),
                            *ChunkedFromJSON(arrow::utf8(), {R"(["a", "b", "c", "z"])"}));
}

TEST(JoinTest, EmptyResultsKeepTheColumnTypes) {
  auto ints = ChunkedFromJSON(arrow::int64(), {"[1, 2]"});
  auto none = ChunkedFromJSON(arrow::int64(), {"[]"});
  auto strings = ChunkedFromJSON(arrow::utf8(), {R"(["a", "b"])"});
  // Both ways to an empty result are tried: a right key without a partner, and a right side with
  // no rows.
  for (const auto& right_key : {ChunkedFromJSON(arrow::int64(), {"[7]"}), none}) {
    ASSERT_OK_AND_ASSIGN(auto out, Join({ints, strings}, {right_key}, {0}, {0}, ac::INNER, nullptr));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0]->length(), 0);
    EXPECT_TRUE(out[1]->type()->Equals(*arrow::utf8()));
  }
  // With nothing on the right, both left rows are kept and the right key column holds a null for
  // each.
  ASSERT_OK_AND_ASSIGN(auto left_only, Join({ints, strings}, {none}, {0}, {0}, ac::LEFT_OUTER, nullptr));
  EXPECT_EQ(left_only[2]->null_count(), 2);
}

// Each output row as text, one field per column; sorted when no order was asked.
std::vector<std::vector<std::string>> RowTexts(const ChunkedArrayVector& columns, bool sorted) {
  // The row count comes from the first column, so the list must not be empty.
  std::vector<std::vector<std::string>> rows(static_cast<size_t>(columns.front()->length()));
  for (size_t r = 0; r < rows.size(); ++r) {
    for (const auto& column : columns) {
      auto scalar = column->GetScalar(static_cast<int64_t>(r));
      // A failed read puts its error text into the field, so it appears in the comparison instead
      // of ending the test.
      rows[r].push_back(scalar.ok() ? (*scalar)->ToString() : scalar.status().ToString());
    }
  }
  if (sorted) std::sort(rows.begin(), rows.end());
  return rows;
}

TEST(JoinTest, OwnJoinAgreesWithArrowPath) {
  // Nulls on the left key only; the key's chunks differ from its payload's; repeated keys on
  // both sides and rows without partners on both sides.
  struct KeyCase {
    std::shared_ptr<arrow::ChunkedArray> left, right;
  };
  // All three key types carry the same pattern. Unmasked, the inner join has 7 pairs: 2 for the
  // first key, 4 for the one repeated on both sides, and 1 for the third. The left null and the
  // fifth left row have no partner, nor do two right rows, so each outer join gives 9.
  const std::vector<KeyCase> keys = {
      {ChunkedFromJSON(arrow::int64(), {"[1, null, 2]", "[2, 5, 3, 1]"}),
       ChunkedFromJSON(arrow::int64(), {"[2, 9, 1]", "[2, 3, 4]"})},
      {ChunkedFromJSON(arrow::int8(), {"[1, null, 2, 2, 5, 3, 1]"}),
       ChunkedFromJSON(arrow::int8(), {"[2, 9]", "[1, 2, 3, 4]"})},
      {ChunkedFromJSON(arrow::utf8(), {R"(["a", null, "b"])", R"(["b", "e", "c", "a"])"}),
       ChunkedFromJSON(arrow::utf8(), {R"(["b", "z", "a", "b", "c", "d"])"})}};
  auto left_id = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3, 4, 5, 6]"});
  auto right_s = ChunkedFromJSON(arrow::utf8(), {R"(["p", null, "q", "r", "s", "t"])"});
  auto left_mask = ChunkedFromJSON(arrow::boolean(), {"[true, true, false, true, true, true, true]"});
  auto right_mask = ChunkedFromJSON(arrow::boolean(), {"[true, true, true, false, true, true]"});
  for (size_t k = 0; k < keys.size(); ++k) {
    // The right key stands second, behind its payload, so mixing up the two sides' key positions
    // would read the wrong column.
    const ChunkedArrayVector left = {keys[k].left, left_id}, right = {right_s, keys[k].right};
    for (ac type : {ac::INNER, ac::LEFT_OUTER, ac::RIGHT_OUTER}) {
      for (int row_order : {0, 3, 4}) {
        for (int build : {0, 1, 2}) {
          for (bool masked : {false, true}) {
            SCOPED_TRACE(std::to_string(k) + " " + arrow::acero::ToString(type) + " order " +
                         std::to_string(row_order) + " build " + std::to_string(build) +
                         (masked ? " masked" : ""));
            JoinOptions options;
            options.row_order = ToJoinRowOrder(row_order).ValueOrDie();
            options.BuildMode = ToJoinBuildSide(build).ValueOrDie();
            const auto lm = masked ? left_mask : nullptr, rm = masked ? right_mask : nullptr;
            // Row order 3 with build mode 2, and row order 4 with build mode 1, are the
            // combinations the own join must turn down. JoinZuna is called only after the
            // availability check has agreed.
            const bool refused = (row_order == 3 && build == 2) || (row_order == 4 && build == 1);
            ASSERT_EQ(internal::IsJoinZunaAvailable(left, right, {0}, {1}, type, options), !refused);
            if (refused) continue;
            ASSERT_OK_AND_ASSIGN(auto native, internal::JoinZuna({left, {0}, {}, lm},
                                                                 {right, {1}, {}, rm}, type, options));
            // Set after the own join has run, this sends Join down the Arrow path. Without it Join
            // could choose the own join again and the test would compare it with itself.
            options.algo = 1;
            ASSERT_OK_AND_ASSIGN(auto arrow_path, Join(left, right, lm, rm, {0}, {1}, type, &options));
            ASSERT_EQ(native.size(), arrow_path.size());
            for (size_t c = 0; c < arrow_path.size(); ++c) {
              // The rows below are compared as text, which would not show a column of the wrong
              // type.
              EXPECT_TRUE(native[c]->type()->Equals(*arrow_path[c]->type()));
            }
            EXPECT_EQ(RowTexts(native, row_order == 0), RowTexts(arrow_path, row_order == 0));
          }
        }
      }
    }
  }
}

// Each case with the engine line it must log: the own join, the Arrow path, or no line.
struct EngineCase {
  const char* name;
  ChunkedArrayVector left, right;
  std::shared_ptr<arrow::ChunkedArray> left_mask;
  // Used for both sides, so each case keeps its keys at the same positions left and right.
  std::vector<uint32_t> keys;
  ac type;
  JoinOptions options;
  // The exact text expected after the log prefix, or null when the availability of the own join
  // must not be logged at all.
  const char* line;
  // Comes last with a default, so cases that succeed can leave it out of their braces.
  bool fails = false;
};

// Parent and child each build this list, and names are what ties a log line to its case. They must
// stay unique, or the lines of two cases would be counted together.
std::vector<EngineCase> EngineCases() {
  auto ints = ChunkedFromJSON(arrow::int64(), {"[1, 2, 2]"});
  auto with_null = ChunkedFromJSON(arrow::int64(), {"[1, null, 3]"});
  auto doubles = ChunkedFromJSON(arrow::float64(), {"[1, 2, 3]"});
  auto stamps = ChunkedFromJSON(arrow::timestamp(arrow::TimeUnit::SECOND), {"[1, 2, 3]"});
  // Encoding returns a general Arrow value, which is why the cases below take the chunked array
  // out of it.
  auto dict = *arrow::compute::DictionaryEncode(ChunkedFromJSON(arrow::utf8(), {R"(["a", "b", "a"])"}));
  auto null_mask = ChunkedFromJSON(arrow::boolean(), {"[true, null, true]"});
  JoinOptions arrow_algo, seven, by_key, merged;
  arrow_algo.algo = 1;
  seven.algo = 7;
  by_key.row_order = JoinOptions::KeysAscending;
  merged.merge_keys = {true};
  // An index outside its dictionary: the own join's key unification refuses it.
  auto dict_type = arrow::dictionary(arrow::int32(), arrow::utf8());
  // The index 5 points past a dictionary of one entry. This constructor does not check the range,
  // so the bad array reaches the join.
  auto broken = std::make_shared<arrow::ChunkedArray>(std::make_shared<arrow::DictionaryArray>(
      dict_type, testing::ArrayFromJSON(arrow::int32(), "[0, 5]"),
      testing::ArrayFromJSON(arrow::utf8(), R"(["a"])")));
  auto other_dict = std::make_shared<arrow::ChunkedArray>(std::make_shared<arrow::DictionaryArray>(
      dict_type, testing::ArrayFromJSON(arrow::int32(), "[0]"),
      testing::ArrayFromJSON(arrow::utf8(), R"(["b"])")));
  const char* own = "JoinZuna is available";
  const char* other = "JoinZuna is NOT available";
  // The own join takes one integer, timestamp or dictionary key with nulls on at most one side.
  // The cases marked as not available each change one thing: the join type, key order, merging,
  // nulls on both sides, a float key, a second key, or a null in the mask. With algo 1 or 7
  // neither line is logged.
  return {
      {"int keys", {ints}, {ints}, nullptr, {0}, ac::INNER, {}, own},
      {"timestamp keys", {stamps}, {stamps}, nullptr, {0}, ac::LEFT_OUTER, {}, own},
      {"dictionary keys", {dict.chunked_array()}, {dict.chunked_array()}, nullptr, {0}, ac::RIGHT_OUTER, {}, own},
      {"nulls on one side", {with_null}, {ints}, nullptr, {0}, ac::INNER, {}, own},
      {"full outer", {ints}, {ints}, nullptr, {0}, ac::FULL_OUTER, {}, other},
      {"semi", {ints}, {ints}, nullptr, {0}, ac::LEFT_SEMI, {}, other},
      {"algo 1", {ints}, {ints}, nullptr, {0}, ac::INNER, arrow_algo, nullptr},
      {"algo 7", {ints}, {ints}, nullptr, {0}, ac::INNER, seven, nullptr},
      {"key order", {ints}, {ints}, nullptr, {0}, ac::LEFT_OUTER, by_key, other},
      {"merged keys", {ints}, {ints}, nullptr, {0}, ac::INNER, merged, other},
      {"nulls on both sides", {with_null}, {with_null}, nullptr, {0}, ac::INNER, {}, other},
      {"float keys", {doubles}, {doubles}, nullptr, {0}, ac::INNER, {}, other},
      {"two keys", {ints, ints}, {ints, ints}, nullptr, {0, 1}, ac::INNER, {}, other},
      {"mask with nulls", {ints}, {ints}, null_mask, {0}, ac::INNER, {}, other},
      {"own join fails", {broken}, {other_dict}, nullptr, {0}, ac::INNER, {}, own, true},
  };
}

// Does its work only inside the child process; in a normal run it skips itself.
TEST(JoinEngineChild, JoinEachCase) {
  if (!testing::IsChild()) GTEST_SKIP() << "helper of the engine-choice test";
  for (const auto& c : EngineCases()) {
    // Goes to the stream the parent reads, before the join starts, so the log lines that follow
    // belong to this case.
    std::cerr << "case " << c.name << "\n";
    auto joined = Join(c.left, c.right, c.left_mask, nullptr, c.keys, c.keys, c.type, &c.options);
    ASSERT_EQ(joined.ok(), !c.fails) << c.name << ": " << joined.status().ToString();
  }
}

TEST(JoinTest, EngineChoiceLines) {
  // Keeps a child from starting a child of its own.
  if (testing::IsChild()) GTEST_SKIP();
  // The log level is passed in the child's environment, which leaves the parent's own logging as
  // it was.
  auto child = testing::RunSelf("JoinEngineChild.JoinEachCase", {{"ZUNA_LOG_LEVEL", "4"}});
  ASSERT_EQ(child.exit_code, 0) << child.err;
  std::istringstream lines(child.err);
  std::string line, current;
  std::map<std::string, std::vector<std::string>> seen;
  std::map<std::string, bool> arrow_path;
  // Reads the output in order: a "case " line names the current case, and later lines are booked
  // under it until the next one.
  while (std::getline(lines, line)) {
    if (line.rfind("case ", 0) == 0) {
      current = line.substr(5);
    } else if (line.find("] zuna::Join") != std::string::npos) {
      arrow_path[current] = true;
    } else if (auto at = line.find("] JoinZuna is "); at != std::string::npos) {
      EXPECT_NE(line.find("zuna/src/zuna/join:"), std::string::npos) << line;
      // Skipping two characters drops the "] " and leaves just the message to compare. Lines are
      // collected in a list, so a message logged twice for one case fails the test.
      seen[current].push_back(line.substr(at + 2));
    }
  }
  for (const auto& c : EngineCases()) {
    const auto want = c.line != nullptr ? std::vector<std::string>{c.line} : std::vector<std::string>{};
    // Looking up a case that logged nothing creates an empty list, which equals the empty
    // expectation for a null line.
    EXPECT_EQ(seen[c.name], want) << c.name;
    // The own join's failure is the result: the Arrow path does not run after it.
    EXPECT_EQ(arrow_path[c.name], c.line == nullptr || std::string(c.line) != "JoinZuna is available") << c.name;
  }
}

TEST(JoinOptionsTest, ModesConvertFromTheirNumbersOnly) {
  // The enumerators compare directly with the numbers, which pins their values: renumbering one
  // would change what callers passing plain integers get.
  for (int32_t number = 0; number <= 4; ++number) {
    ASSERT_OK_AND_ASSIGN(auto order, ToJoinRowOrder(number));
    EXPECT_EQ(order, number);
  }
  for (int32_t number = 0; number <= 2; ++number) {
    ASSERT_OK_AND_ASSIGN(auto side, ToJoinBuildSide(number));
    EXPECT_EQ(side, number);
  }
  // Takes the first number outside on each side and the ends of the int32 range; all must give an
  // Invalid status, not a mode.
  for (int32_t number : {-1, 5, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
    EXPECT_TRUE(ToJoinRowOrder(number).status().IsInvalid()) << number;
  }
  for (int32_t number : {-1, 3}) EXPECT_TRUE(ToJoinBuildSide(number).status().IsInvalid()) << number;
  // The full texts are fixed here: they name the option, the number passed and the accepted range,
  // so a new mode means changing the message and this test too.
  EXPECT_EQ(ToJoinRowOrder(7).status().message(), "zuna::Join: row_order 7 is not one of 0 to 4");
  EXPECT_EQ(ToJoinBuildSide(3).status().message(), "zuna::Join: BuildMode 3 is not one of 0 to 2");
}

}  // namespace
}  // namespace zuna
