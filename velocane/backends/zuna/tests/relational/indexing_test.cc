/*
 * Tests the conversion of a list of row positions into a boolean keep-mask, where listed rows are
 * false and the others true. One table of cases covers both outcomes: a mask compared by value, or
 * an error whose text must match exactly, including which positions it lists.
 */
#include "velocane/backends/zuna/relational/indexing.h"

#include <string>
#include <vector>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "velocane/backends/zuna/tests/test_util.h"

namespace zunabe {
namespace {

using testing::Chunked;

struct MaskCase {
  std::string title;
  std::shared_ptr<arrow::DataType> type;
  std::vector<std::string> chunks;
  int64_t length;
  // When set, a negative position counts from the end: -1 over 5 rows clears row 4, while -6 is
  // still out of range.
  bool allow_negative;
  // The keep-mask as JSON, or the error text.
  std::string expected;
  bool fails = false;
};

TEST(GetPositionToMaskTest, MasksAndRefusals) {
  // The two error listings differ. In [3, 7, 3] over 5 rows some positions are valid, and only the
  // bad 7 is named; in [7, 9, 7] none is valid, and the whole list is given with its repeat. A
  // null is reported as nan, even with an out-of-range 9 after it. The largest uint64 must be
  // printed unsigned, although the same bits read as int64 would be -1.
  const std::vector<MaskCase> cases = {
      {"nothing listed, no rows", arrow::int64(), {"[]"}, 0, false, "[]"},
      {"any position of no rows", arrow::int64(), {"[0, 1]"}, 0, false, "KeyError: [0, 1] not in index", true},
      {"listed rows cleared", arrow::int32(), {"[0, 2]"}, 4, false, "[false, true, false, true]"},
      {"a repeat clears once", arrow::uint16(), {"[2, 2, 2]"}, 3, false, "[true, true, false]"},
      {"chunks as one", arrow::int16(), {"[0]", "[]", "[2]"}, 4, false, "[false, true, false, true]"},
      {"out of range listed", arrow::int64(), {"[3, 7, 3]"}, 5, false, "KeyError: [7] not in index", true},
      {"repeats listed", arrow::int64(), {"[7, 9, 7]"}, 5, false, "KeyError: [7, 9, 7] not in index", true},
      {"negative refused", arrow::int64(), {"[-1]"}, 5, false, "KeyError: [-1] not in index", true},
      {"negative from the end", arrow::int32(), {"[-1]"}, 5, true, "[true, true, true, true, false]"},
      {"negative beyond the start", arrow::int64(), {"[-6]"}, 5, true, "KeyError: [-6] not in index", true},
      {"unsigned beyond int64", arrow::uint64(), {"[18446744073709551615]"}, 5, false,
       "KeyError: [18446744073709551615] not in index", true},
      {"a null first", arrow::uint32(), {"[1, null, 9]"}, 3, false, "KeyError: [nan] not in index", true},
      {"int8 positions", arrow::int8(), {"[0]"}, 3, false, "unsupported index type", true},
      {"uint8 positions", arrow::uint8(), {"[]"}, 3, false, "unsupported index type", true},
      {"float positions", arrow::float64(), {"[1.0]"}, 3, false, "unsupported index type", true},
      {"string positions", arrow::utf8(), {"[]"}, 3, false, "unsupported index type", true},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.title);
    auto mask = internal::GetPositionToMask(Chunked(c.type, c.chunks), c.length, c.allow_negative);
    if (c.fails) {
      ASSERT_FALSE(mask.ok());
      EXPECT_EQ(mask.status().message(), c.expected);
      continue;
    }
    ASSERT_TRUE(mask.ok()) << mask.status().ToString();
    // The mask is a single chunk even when the positions arrive in several.
    ASSERT_EQ((*mask)->num_chunks(), 1);
    EXPECT_EQ((*mask)->null_count(), 0);
    EXPECT_TRUE((*mask)->Equals(*Chunked(arrow::boolean(), {c.expected}))) << (*mask)->ToString();
  }
}

}  // namespace
}  // namespace zunabe
