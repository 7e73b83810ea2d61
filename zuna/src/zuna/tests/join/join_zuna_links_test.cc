// The own join's chain: build-side choice, key conversion links and the last link.
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/join/join.h"
#include "zuna/src/zuna/join/join_zuna.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna::internal {
namespace {

using JT = arrow::acero::JoinType;
using zuna::testing::ChunkedFromJSON;
using ChunkedArrayPtr = std::shared_ptr<arrow::ChunkedArray>;

// What the link after the build-side choice saw.
struct Seen {
  // Kept as a pointer so that a test can tell which side arrived as the left one: if it equals the
  // caller's right key, the sides were exchanged.
  ChunkedArrayPtr leftKey;
  JT type = JT::INNER;
  // Starts outside the tested modes 0 to 2, so a link that was not reached cannot pass for one
  // that saw mode 0.
  int32_t buildMode = -1;
  int32_t rowOrder = -1;
};

// JoinSelect over a link that records its call and answers ({its left key}, {its right key}).
arrow::Result<JoinResult> Select(const ChunkedArrayPtr& left, const ChunkedArrayPtr& right,
                                 const ChunkedArrayPtr& leftMask, const ChunkedArrayPtr& rightMask,
                                 JT type, const JoinOptions& options, Seen& seen) {
  auto record = JoinZunaMiddleware::Make(
      [&seen](JoinSide l, JoinSide r, JT t, const JoinOptions& o,
              const JoinZunaMiddleware&) -> arrow::Result<JoinResult> {
        seen = {l.key, t, o.BuildMode, o.row_order};
        // Answering with the two keys as received leaves an exchange visible in the result, so the
        // caller's order comes back only if JoinSelect turns the halves round again.
        return JoinResult({l.key}, {r.key});
      },
      nullptr);
  auto chain = JoinZunaMiddleware::Make(JoinSelect, std::move(record));
  return (*chain)({left, {left}, leftMask}, {right, {right}, rightMask}, type, options);
}

ChunkedArrayPtr Rows(int64_t n) { return *MakeChunkedArrayIota(n, 0, false); }

// Spreads the true values at a stride of n / trues: 1000000 rows with 10 trues set rows 0, 100000
// and so on to 900000. With trues at 0 the loop body does not run, so nothing is divided by zero.
ChunkedArrayPtr MaskOf(int64_t n, int64_t trues) {
  std::vector<bool> values(static_cast<size_t>(n), false);
  for (int64_t i = 0; i < trues; ++i) values[static_cast<size_t>(i * (n / trues))] = true;
  return std::make_shared<arrow::ChunkedArray>(*MakeArray<bool>(values, {}));
}

TEST(JoinSelect, BuildSideFromRowCountsModesAndOrders) {
  struct Case {
    const char* name;
    int64_t left, right;
    ChunkedArrayPtr leftMask;
    JT type;
    int32_t buildMode, rowOrder;
    bool exchanged;
    JT seenType;
    int32_t seenBuildMode, seenRowOrder;
  };
  // With mode and order 0, an inner join is exchanged when the left has fewer selected rows: a
  // mask with 10 trues counts as 10 against 100. A left join keeps its sides and gets a mode
  // instead, 400 right rows to 100 left giving 1 and 401 giving 2. A right outer join arrives as
  // an exchanged left join, so mode 1 becomes 2 and order 3 becomes 4.
  const std::vector<Case> cases = {
      {"inner tie hashes right", 1000, 1000, nullptr, JT::INNER, 0, 0, false, JT::INNER, 0, 0},
      {"inner fewer left rows", 999, 1000, nullptr, JT::INNER, 0, 0, true, JT::INNER, 0, 0},
      {"inner mask counts 10", 1000000, 100, MaskOf(1000000, 10), JT::INNER, 0, 0, true, JT::INNER, 0, 0},
      {"inner RightFirst", 10, 1, nullptr, JT::INNER, 0, 4, true, JT::INNER, 0, 4},
      {"inner LeftFirst", 1, 10, nullptr, JT::INNER, 0, 3, false, JT::INNER, 0, 3},
      {"inner rightHash", 1, 10, nullptr, JT::INNER, 1, 0, false, JT::INNER, 1, 0},
      {"inner leftHash", 10, 1, nullptr, JT::INNER, 2, 0, true, JT::INNER, 2, 0},
      {"left 400 inner rows", 100, 400, nullptr, JT::LEFT_OUTER, 0, 0, false, JT::LEFT_OUTER, 1, 0},
      {"left 401 inner rows", 100, 401, nullptr, JT::LEFT_OUTER, 0, 0, false, JT::LEFT_OUTER, 2, 0},
      {"left leftHash kept", 100, 1, nullptr, JT::LEFT_OUTER, 2, 3, false, JT::LEFT_OUTER, 2, 3},
      {"left RightFirst", 100, 1, nullptr, JT::LEFT_OUTER, 0, 4, false, JT::LEFT_OUTER, 2, 4},
      {"right outer exchanged", 401, 100, nullptr, JT::RIGHT_OUTER, 0, 0, true, JT::LEFT_OUTER, 2, 0},
      {"right rightHash", 1, 1, nullptr, JT::RIGHT_OUTER, 1, 0, true, JT::LEFT_OUTER, 2, 0},
      {"right LeftFirst", 1, 1, nullptr, JT::RIGHT_OUTER, 0, 3, true, JT::LEFT_OUTER, 2, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto left = Rows(c.left), right = Rows(c.right);
    JoinOptions options;
    options.BuildMode = ToJoinBuildSide(c.buildMode).ValueOrDie();
    options.row_order = ToJoinRowOrder(c.rowOrder).ValueOrDie();
    Seen seen;
    ASSERT_OK_AND_ASSIGN(auto result, Select(left, right, c.leftMask, nullptr, c.type, options, seen));
    EXPECT_EQ(seen.leftKey == right, c.exchanged);
    EXPECT_EQ(seen.type, c.seenType);
    EXPECT_EQ(seen.buildMode, c.seenBuildMode);
    EXPECT_EQ(seen.rowOrder, c.seenRowOrder);
    // The halves are the caller's sides again.
    EXPECT_EQ(result.first.front(), left);
    EXPECT_EQ(result.second.front(), right);
  }
  Seen seen;
  auto refused = Select(Rows(1), Rows(1), nullptr, nullptr, JT::FULL_OUTER, {}, seen);
  // The refusal comes from JoinSelect itself, since the recording link would answer any type.
  ASSERT_TRUE(refused.status().IsNotImplemented());
  EXPECT_EQ(refused.status().message(), "Unsupported join type: FULL_OUTER");
}

TEST(JoinSelect, MaskCountsTrueValuesOnly) {
  // One row of three counts: null and false are left out, and the empty chunk adds nothing.
  EXPECT_EQ(countMask(ChunkedFromJSON(arrow::boolean(), {"[true, null]", "[false]", "[]"})), 1);
}

TEST(JoinZunaChain, SharedKeyOutputForPlainKeysOnly) {
  auto ints = ChunkedFromJSON(arrow::int64(), {"[1, 2, 2, 3]"});
  auto stamps = ChunkedFromJSON(arrow::timestamp(arrow::TimeUnit::NANO), {"[1, 2, 2, 3]"});
  auto values = ChunkedFromJSON(arrow::utf8(), {R"(["a", "b", "c", "d"])"});
  for (const auto& key : {ints, stamps}) {
    SCOPED_TRACE(key->type()->ToString());
    // The output is the left columns followed by the right ones, so the keys stand at 0 and 3
    // although the right side holds its key second.
    ASSERT_OK_AND_ASSIGN(auto out, JoinZuna({{key, values}, {0}}, {{values, key}, {1}}, JT::INNER, {}));
    ASSERT_EQ(out.size(), 4u);
    // This compares pointers: the int64 key is put out once and shared by both sides, while the
    // timestamp key gives two arrays of equal content.
    EXPECT_EQ(out[0] == out[3], key == ints);
    EXPECT_TRUE(out[0]->Equals(*out[3]));
    EXPECT_TRUE(out[3]->type()->Equals(*key->type()));
    // The count is 1 + 2 * 2 + 1, since the repeated key 2 pairs two left rows with two right
    // ones.
    EXPECT_EQ(out[0]->length(), 6);
  }
}

ChunkedArrayPtr Dictionary(const std::string& values) {
  return (*arrow::compute::DictionaryEncode(ChunkedFromJSON(arrow::utf8(), {values}))).chunked_array();
}

TEST(JoinZunaChain, DictionaryKeysMatchByValueAndPayloadsComeBack) {
  // Indices 1 ("b") on the left and 0 ("b") on the right.
  auto left = Dictionary(R"(["a", "b", null])");
  auto right = Dictionary(R"(["b", "c"])");
  auto ids = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2]"});
  // By index, left 0 ("a") would pair with right 0 ("b") and left 1 with right 1. By value the
  // single pair is left row 1 with right row 0.
  ASSERT_OK_AND_ASSIGN(auto inner, JoinZuna({{left, ids}, {0}}, {{right}, {0}}, JT::INNER, {}));
  ASSERT_EQ(inner.size(), 3u);
  zuna::testing::ExpectSameValues(*inner[1], *ChunkedFromJSON(arrow::int64(), {"[1]"}));
  EXPECT_TRUE(inner[2]->type()->Equals(*right->type()));
  ASSERT_OK_AND_ASSIGN(auto decoded, arrow::compute::Cast(inner[2], arrow::utf8()));
  zuna::testing::ExpectSameValues(*decoded.chunked_array(), *ChunkedFromJSON(arrow::utf8(), {R"(["b"])"}));

  // A left outer join: the right dictionary payload is null where no row matched.
  JoinOptions ordered;
  // Fixes the output to left row order, which the expected list below relies on.
  ordered.row_order = JoinOptions::LeftFirst;
  ASSERT_OK_AND_ASSIGN(auto outer, JoinZuna({{ids, left}, {1}}, {{right, right}, {0}}, JT::LEFT_OUTER, ordered));
  ASSERT_EQ(outer.size(), 4u);
  ASSERT_OK_AND_ASSIGN(decoded, arrow::compute::Cast(outer[3], arrow::utf8()));
  EXPECT_TRUE(outer[3]->type()->Equals(*right->type()));
  // The left rows are "a", "b" and null; the null key matches nothing but stays in the left join,
  // so three rows come out.
  zuna::testing::ExpectSameValues(*decoded.chunked_array(),
                                  *ChunkedFromJSON(arrow::utf8(), {R"([null, "b", null])"}));
}

TEST(JoinZunaChain, OutputListsChooseAndOrderThePayloads) {
  auto key = ChunkedFromJSON(arrow::int32(), {"[1, 2]", "[3]"});
  auto a = ChunkedFromJSON(arrow::utf8(), {R"(["x", "y", "z"])"});
  auto right = ChunkedFromJSON(arrow::int32(), {"[3, 1]"});
  JoinOptions options;
  options.row_order = JoinOptions::LeftFirst;
  // The third list picks and orders the output columns: 2, 0, 1 gives key, key, a, and the right
  // column follows as out[3]. Keys 1 and 3 match, so a yields "x" and "z".
  ASSERT_OK_AND_ASSIGN(auto out, JoinZuna({{key, a, key}, {0}, {2, 0, 1}}, {{right}, {0}, {0}}, JT::INNER, options));
  ASSERT_EQ(out.size(), 4u);
  zuna::testing::ExpectSameValues(*out[2], *ChunkedFromJSON(arrow::utf8(), {R"(["x", "z"])"}));
  zuna::testing::ExpectSameValues(*out[3], *ChunkedFromJSON(arrow::int32(), {"[1, 3]"}));
}

TEST(JoinZunaChain, UnsupportedKeyAtTheLastLink) {
  auto flags = ChunkedFromJSON(arrow::boolean(), {"[true]"});
  auto out = JoinZuna({{flags}, {0}}, {{flags}, {0}}, JT::INNER, {});
  ASSERT_TRUE(out.status().IsNotImplemented());
  EXPECT_EQ(out.status().message(), "Unsupported probe key type: bool");
}

}  // namespace
}  // namespace zuna::internal
