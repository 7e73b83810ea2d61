/*
 * Checks which chunked columns count as constant, by sending one table of columns and expected
 * answers through internal::is_constant_vector. JSON text supplies the data, and WithNulls turns
 * chosen rows null while their numbers stay in the buffer. Each column is tried with a threaded, a
 * serial and a null execution context, and the answer has to be the same for the three.
 */
#include "zuna/src/zuna/compute/constant.h"

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ArrayFromJSON;
using testing::ChunkedFromJSON;

// `values` with the rows in `nulls` marked null, their stored values kept.
std::shared_ptr<arrow::Array> WithNulls(std::shared_ptr<arrow::Array> values,
                                        const std::vector<int64_t>& nulls) {
  auto bitmap = *arrow::AllocateBitmap(values->length());
  arrow::bit_util::SetBitsTo(bitmap->mutable_data(), 0, values->length(), true);
  for (int64_t row : nulls) arrow::bit_util::ClearBit(bitmap->mutable_data(), row);
  // The copy is shallow: it shares the value buffer but has its own buffer list, so swapping the
  // bitmap leaves the input array as it was.
  auto data = values->data()->Copy();
  data->buffers[0] = std::move(bitmap);
  // The count comes from the length of the list, so rows must be distinct and inside the array, or
  // it would disagree with the bitmap.
  data->null_count = static_cast<int64_t>(nulls.size());
  return arrow::MakeArray(data);
}

TEST(IsConstantVector, AnswersForEveryPath) {
  struct Case {
    std::string label;
    std::shared_ptr<arrow::ChunkedArray> column;
    bool constant;
  };
  auto f64 = arrow::float64();
  auto i64 = arrow::int64();
  // A column without a valid value is not constant, and NaN does not even match itself, so [NaN,
  // NaN] answers false. For [9, 1, 7, 1] with rows 0 and 2 null, 1 and 1 remain, hence true.
  const std::vector<Case> cases = {
      {"empty", ChunkedFromJSON(f64, {}), false},
      {"empty chunk", ChunkedFromJSON(f64, {"[]"}), false},
      {"one row", ChunkedFromJSON(i64, {"[4]"}), true},
      {"double over chunks", ChunkedFromJSON(f64, {"[1.0]", "[]", "[1.0, 1.0]"}), true},
      {"double differing", ChunkedFromJSON(f64, {"[1.0]", "[1.0000001]"}), false},
      {"double with NaN", ChunkedFromJSON(f64, {"[1.0, NaN]", "[1.0]"}), false},
      {"NaN only", ChunkedFromJSON(f64, {"[NaN, NaN]"}), false},
      {"float", ChunkedFromJSON(arrow::float32(), {"[2.5]", "[2.5]"}), true},
      {"int32 differing", ChunkedFromJSON(arrow::int32(), {"[2]", "[2, 3]"}), false},
      // Null rows are skipped; the first valid value is the reference.
      {"nulls skipped", ChunkedFromJSON(f64, {"[null, 2.5]", "[null, 2.5]"}), true},
      {"all null", ChunkedFromJSON(i64, {"[null, null]"}), false},
      {"stored values under nulls ignored",
       std::make_shared<arrow::ChunkedArray>(
           WithNulls(ArrayFromJSON(i64, "[9, 1, 7, 1]"), {0, 2})),
       true},
      {"zeros under nulls are not a value",
       std::make_shared<arrow::ChunkedArray>(
           WithNulls(ArrayFromJSON(i64, "[0, 0, 5]"), {0, 1})),
       true},
      {"string twice", ChunkedFromJSON(arrow::utf8(), {R"(["a"])", R"(["a"])"}), true},
      {"string and null", ChunkedFromJSON(arrow::utf8(), {R"(["a", null])"}), true},
      {"strings differing", ChunkedFromJSON(arrow::utf8(), {R"(["a", "b"])"}), false},
      {"uint64", ChunkedFromJSON(arrow::uint64(), {"[3]", "[3]"}), true},
      {"boolean", ChunkedFromJSON(arrow::boolean(), {"[true, false]"}), false},
  };
  arrow::compute::ExecContext threaded, serial;
  serial.set_use_threads(false);
  for (const auto& c : cases) {
    // The cast gives the braced list one element type; a bare nullptr would make the deduction
    // fail.
    for (auto* ctx : {&threaded, &serial, static_cast<arrow::compute::ExecContext*>(nullptr)}) {
      auto result = internal::is_constant_vector(c.column, ctx);
      ASSERT_TRUE(result.ok()) << c.label << ": " << result.status().ToString();
      EXPECT_EQ(*result, c.constant) << c.label;
    }
  }
}

}  // namespace
}  // namespace zuna
