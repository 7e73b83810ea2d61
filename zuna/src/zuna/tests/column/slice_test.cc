/*
 * Checks slices of chunked columns and of bitmaps, above all what they share with their source.
 * ExpectPieces compares a slice with a list of expected pieces: chunks taken whole must be the
 * same objects, partial ones views of the same values. SliceBitmapBuffer returns a view at offset
 * 0; at a bit offset such as 3 it has to write new bytes, since a buffer can start at a byte but
 * not at a bit.
 */
#include "zuna/src/zuna/column/slice.h"

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ChunkedFromJSON;

// A piece of a slice: the chunk it comes from, its offset and length in that chunk, and
// whether it must be the chunk object itself.
struct Piece {
  int chunk;
  int64_t offset, length;
  bool same;
};

void ExpectPieces(const arrow::ChunkedArray& column, const arrow::ChunkedArray& slice,
                  const std::vector<Piece>& pieces) {
  EXPECT_TRUE(slice.type()->Equals(*column.type()));
  // The loop indexes both lists by i, so a different number of chunks ends the helper here.
  ASSERT_EQ(slice.num_chunks(), static_cast<int>(pieces.size())) << slice.ToString();
  for (size_t i = 0; i < pieces.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& got = slice.chunk(static_cast<int>(i));
    const auto& source = column.chunk(pieces[i].chunk);
    if (pieces[i].same) {
      EXPECT_EQ(got.get(), source.get());
    } else {
      EXPECT_NE(got.get(), source.get());
      EXPECT_EQ(got->data()->buffers[1], source->data()->buffers[1]);  // a view, no copy
    }
    EXPECT_TRUE(got->Equals(source->Slice(pieces[i].offset, pieces[i].length)));
  }
}

TEST(SliceChunkedArray, ReusesWholeChunksAndSlicesPartialOnes) {
  auto column = ChunkedFromJSON(arrow::int32(), {"[1, 2, 3]", "[]", "[4, 5]"});
  struct Case {
    int64_t offset, length;
    std::vector<Piece> pieces;
  };
  // Rows 0 to 2 are in chunk 0, rows 3 and 4 in chunk 2. Offset 3 starts right at chunk 2 and
  // leaves out the empty chunk. Offset 2 with length 2 takes the last row of chunk 0, the empty
  // chunk as it is, and the first row of chunk 2. A length of 100 ends at row 5. Length 0 still
  // gives one empty piece, so a column that has chunks never loses them all.
  for (const auto& c : std::vector<Case>{
           {0, 5, {{0, 0, 3, true}, {1, 0, 0, true}, {2, 0, 2, true}}},
           {3, 2, {{2, 0, 2, true}}},
           {2, 2, {{0, 2, 1, false}, {1, 0, 0, true}, {2, 0, 1, false}}},
           {1, 100, {{0, 1, 2, false}, {1, 0, 0, true}, {2, 0, 2, true}}},
           {1, 0, {{0, 0, 0, false}}},
           {5, 0, {{2, 0, 0, false}}},
           {5, 3, {{2, 0, 0, false}}},
           // Outside the column: one empty chunk of its type.
           {6, 0, {{0, 0, 0, false}}},
           {6, 2, {{0, 0, 0, false}}},
           {-1, 2, {{0, 0, 0, false}}},
           {0, -1, {{0, 0, 0, false}}},
       }) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset << " length " << c.length);
    auto slice = SliceChunkedArray(column, c.offset, c.length);
    ExpectPieces(*column, *slice, c.pieces);
  }
}

TEST(SliceChunkedArray, ColumnWithoutChunksStaysWithoutChunks) {
  auto column = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::utf8());
  for (auto [offset, length] : std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {0, 3}, {2, 1}}) {
    auto slice = SliceChunkedArray(column, offset, length);
    // There is no chunk here to take an empty piece from, so the result has none, even for ranges
    // outside the column.
    EXPECT_EQ(slice->num_chunks(), 0);
    EXPECT_TRUE(slice->type()->Equals(*arrow::utf8()));
  }
}

std::shared_ptr<arrow::Buffer> Bitmap(const std::vector<bool>& bits) {
  auto buffer = *arrow::AllocateBuffer(arrow::bit_util::BytesForBits(bits.size()));
  // Ones beyond the last bit mean that code reading too far does not happen to find zeros.
  std::memset(buffer->mutable_data(), 0xff, buffer->size());  // trailing bits set
  for (size_t i = 0; i < bits.size(); ++i) {
    arrow::bit_util::SetBitTo(buffer->mutable_data(), i, bits[i]);
  }
  return std::shared_ptr<arrow::Buffer>(std::move(buffer));
}

TEST(SliceBitmapBuffer, OffsetZeroIsAViewOtherOffsetsAreRebased) {
  std::vector<bool> bits;
  for (int i = 0; i < 20; ++i) bits.push_back(i % 3 != 0);
  auto source = Bitmap(bits);

  auto view = *internal::SliceBitmapBuffer(source, 0, 10);
  EXPECT_EQ(view->size(), 2);
  EXPECT_EQ(view->data(), source->data());

  auto rebased = *internal::SliceBitmapBuffer(source, 3, 10);
  ASSERT_EQ(rebased->size(), 2);
  EXPECT_NE(rebased->data(), source->data());
  // Looks at all 16 bits of the two bytes: bits 10 to 15 lie past the slice and must be cleared in
  // the new bitmap.
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(arrow::bit_util::GetBit(rebased->data(), i), i < 10 && bits[3 + i]) << i;
  }

  EXPECT_EQ((*internal::SliceBitmapBuffer(source, 5, 0))->size(), 0);
  EXPECT_EQ((*internal::SliceBitmapBuffer(source, 0, 0))->size(), 0);
  // The limit is the buffer's 3 bytes, not the 20 bits written: 12 + 12 = 24 just fits.
  EXPECT_EQ((*internal::SliceBitmapBuffer(source, 12, 12))->size(), 2);  // up to bit 24
}

TEST(SliceBitmapBuffer, RangesTheSourceDoesNotHoldAreInvalid) {
  auto source = Bitmap(std::vector<bool>(16, true));
  // The source holds 16 bits, and both 0 + 17 and 9 + 8 end one bit too far. INT64_MAX + 2 does
  // not fit in int64_t, so a range check that adds first could see a negative end and let it
  // through.
  for (auto [offset, length] : std::vector<std::pair<int64_t, int64_t>>{
           {0, 17}, {9, 8}, {-1, 4}, {2, -1}, {INT64_MAX, 2}}) {
    EXPECT_TRUE(internal::SliceBitmapBuffer(source, offset, length).status().IsInvalid())
        << offset << " " << length;
  }
}

}  // namespace
}  // namespace zuna
