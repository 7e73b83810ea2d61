// Every allocation of one representative call per engine made to fail in turn: each run
// answers OutOfMemory, gives back all it took, and the next call succeeds.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>

#include "zuna/src/zuna/join/join.h"
#include "zuna/src/zuna/tests/column_test_util.h"
#include "zuna/src/zuna/tests/failing_pool.h"

namespace zuna {
namespace {

using testing::ChunkedFromJSON;
using testing::ScopedPoolCapacity;
using testing::WalkAllocationFailures;
using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// The walks run on a pool of several threads, so that the engines' parallel paths fail too.
class AllocationFailureTest : public ::testing::Test {
 protected:
  ScopedPoolCapacity capacity_{4};
};

TEST_F(AllocationFailureTest, Join) {
  JoinOptions options;
  options.algo = 2;
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    std::vector<std::string> left, right;
  };
  const Case cases[] = {
      // Keys repeated on both sides: the build side goes to a multimap.
      {arrow::int64(), {"[1, 2, 2, null]", "[3, 1, 5]"}, {"[2, 1, 1]", "[7, 2, 4, 3]"}},
      {arrow::utf8(), {R"(["a", "b", "b"])", R"(["c", null])"}, {R"(["b", "a", "b"])", R"(["c"])"}},
      // Distinct build keys: a dense index, a flat string table.
      {arrow::int64(), {"[1, 2, 2, null]", "[3, 1, 5]"}, {"[2, 1]", "[7, 3]"}},
      {arrow::utf8(), {R"(["a", "b", "b"])", R"(["c", null])"}, {R"(["b", "a"])", R"(["c"])"}},
      // Null keys on both sides: Arrow's hash join.
      {arrow::int64(), {"[1, 2, 2, null]", "[3, 1, 5]"}, {"[2, 1, 1]", "[7, 2, null, 3]"}},
  };
  for (const auto& c : cases) {
    const Columns left = {ChunkedFromJSON(c.type, c.left)};
    const Columns right = {ChunkedFromJSON(c.type, c.right)};
    for (const auto type : {arrow::acero::JoinType::INNER, arrow::acero::JoinType::LEFT_OUTER}) {
      const int64_t walked = WalkAllocationFailures([&]() -> arrow::Status {
        return Join(left, right, {0}, {0}, type, &options).status();
      });
      ASSERT_FALSE(HasFailure()) << c.type->ToString() << " after " << walked << " allocations";
    }
  }
}

}  // namespace
}  // namespace zuna
