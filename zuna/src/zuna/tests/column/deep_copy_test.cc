/*
 * Checks that DeepCopy returns equal arrays in memory of their own. ExpectNothingShared walks copy
 * and source side by side, down through children and dictionaries, and wants the same structure at
 * different addresses. The tests apply it to several kinds of type and to each chunk of a column,
 * and also write into a copy to see that the source stays as it was. A slice is copied with its
 * offset and its whole buffers.
 */
#include "zuna/src/zuna/column/deep_copy.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ArrayFromJSON;
using testing::ChunkedFromJSON;

// No buffer of `copy` (children and dictionary included) is memory of `source`.
void ExpectNothingShared(const arrow::ArrayData& copy, const arrow::ArrayData& source) {
  ASSERT_EQ(copy.buffers.size(), source.buffers.size());
  for (size_t i = 0; i < copy.buffers.size(); ++i) {
    // Absent buffers must be absent on both sides: a copy neither invents a validity bitmap nor
    // drops one.
    ASSERT_EQ(copy.buffers[i] == nullptr, source.buffers[i] == nullptr) << "buffer " << i;
    if (copy.buffers[i] == nullptr) continue;
    EXPECT_EQ(copy.buffers[i]->size(), source.buffers[i]->size()) << "buffer " << i;
    // Buffers without bytes have nothing to share and may have equal addresses, so they are left
    // out.
    if (source.buffers[i]->size() > 0) {
      EXPECT_NE(copy.buffers[i]->data(), source.buffers[i]->data()) << "buffer " << i;
    }
  }
  ASSERT_EQ(copy.child_data.size(), source.child_data.size());
  for (size_t i = 0; i < copy.child_data.size(); ++i) {
    ExpectNothingShared(*copy.child_data[i], *source.child_data[i]);
  }
  ASSERT_EQ(copy.dictionary == nullptr, source.dictionary == nullptr);
  if (copy.dictionary) ExpectNothingShared(*copy.dictionary, *source.dictionary);
}

TEST(DeepCopy, CopiesShareNothingWithTheirSource) {
  const std::vector<std::shared_ptr<arrow::Array>> arrays = {
      ArrayFromJSON(arrow::int64(), "[1, 2, 3]"),
      ArrayFromJSON(arrow::int64(), "[1, null, 3]"),
      ArrayFromJSON(arrow::boolean(), "[true, null, false, true]")->Slice(1),
      ArrayFromJSON(arrow::utf8(), R"(["a", "bc", null])"),
      ArrayFromJSON(arrow::list(arrow::int32()), "[[1, 2], null, [3]]"),
      ArrayFromJSON(arrow::struct_({arrow::field("a", arrow::int8())}), R"([{"a": 1}, null])"),
      ArrayFromJSON(arrow::dictionary(arrow::int8(), arrow::utf8()), R"(["x", "y", "x", null])"),
  };
  for (const auto& array : arrays) {
    SCOPED_TRACE(array->type()->ToString());
    auto copy = DeepCopy(array);
    ASSERT_TRUE(copy.ok()) << copy.status().ToString();
    EXPECT_TRUE((*copy)->Equals(*array));
    // Equals does not look at the offset. The sliced boolean has offset 1, and since its buffers
    // are copied whole, the copy needs the same offset to show the same rows.
    EXPECT_EQ((*copy)->offset(), array->offset());
    // The type object is shared on purpose: data types are immutable, so nothing can be changed
    // through it.
    EXPECT_EQ((*copy)->type().get(), array->type().get());
    ExpectNothingShared(*(*copy)->data(), *array->data());
  }
}

TEST(DeepCopy, ChangingTheCopyLeavesTheSource) {
  auto source = ArrayFromJSON(arrow::int64(), "[1, 2, 3]");
  // This slice uses the buffers of `source`, so a write that reached them would show up in both
  // arrays.
  auto sharing = source->Slice(0);
  auto copy = *DeepCopy(source);
  copy->data()->GetMutableValues<int64_t>(1)[1] = 99;
  EXPECT_TRUE(source->Equals(*ArrayFromJSON(arrow::int64(), "[1, 2, 3]")));
  EXPECT_TRUE(sharing->Equals(*ArrayFromJSON(arrow::int64(), "[1, 2, 3]")));
  EXPECT_TRUE(copy->Equals(*ArrayFromJSON(arrow::int64(), "[1, 99, 3]")));
}

TEST(DeepCopy, SliceKeepsOffsetAndWholeBuffers) {
  auto whole = ArrayFromJSON(arrow::int32(), "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]");
  auto copy = *DeepCopy(whole->Slice(5, 3));
  EXPECT_EQ(copy->offset(), 5);
  EXPECT_EQ(copy->length(), 3);
  EXPECT_EQ(copy->data()->buffers[0], nullptr);
  // All ten values are copied, not just the three visible ones, which is why offset 5 still leads
  // to 5, 6, 7.
  EXPECT_EQ(copy->data()->buffers[1]->size(), whole->data()->buffers[1]->size());
  EXPECT_TRUE(copy->Equals(*ArrayFromJSON(arrow::int32(), "[5, 6, 7]")));
}

TEST(DeepCopy, ColumnsChunkByChunk) {
  auto column = ChunkedFromJSON(arrow::int64(), {"[1, 2]", "[]", "[3]"});
  auto copy = DeepCopy(column);
  ASSERT_TRUE(copy.ok());
  // The empty chunk is kept, so chunk i of the copy belongs to chunk i of the source in the loop
  // below.
  EXPECT_EQ(testing::ChunkLengths(**copy), (std::vector<int64_t>{2, 0, 1}));
  EXPECT_TRUE((*copy)->Equals(*column));
  for (int i = 0; i < column->num_chunks(); ++i) {
    ExpectNothingShared(*(*copy)->chunk(i)->data(), *column->chunk(i)->data());
  }
  // No chunks: an empty column of the same type.
  auto none = DeepCopy(ChunkedFromJSON(arrow::utf8(), {}));
  ASSERT_TRUE(none.ok()) << none.status().ToString();
  EXPECT_EQ((*none)->num_chunks(), 0);
  EXPECT_TRUE((*none)->type()->Equals(*arrow::utf8()));
}

}  // namespace
}  // namespace zuna
