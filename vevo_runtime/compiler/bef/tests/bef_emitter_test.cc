// The byte emitter: VBR integers, 0xCC padding, alignment and strings.
#include "vevo_runtime/compiler/bef/bef_emitter.h"

#include <cstdint>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vevo_runtime/compiler/bef/tests/bef_test_support.h"

namespace vevo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::Bytes;
using testing::ToBytes;

// Pins the exact bytes that BefEmitter and BefStringEmitter produce, by emitting short sequences
// and comparing the buffer, its size or the returned offsets with literals. Each test builds its
// own emitters, but within a test the calls accumulate, so every padding count and offset depends
// on what was written before it. The VBR table also runs through GetVbrIntSize and ReadVbr, which
// holds encoder, size calculation and test decoder to the same bytes.
struct VbrCase {
  uint64_t value;
  Bytes bytes;
};

TEST(BefEmitterTest, VbrIntegersWriteMostSignificantGroupFirst) {
  // Each byte carries seven bits, and the top bit is set on all but the last: 300 = 2 * 128 + 44
  // gives 0x82 0x2C. UINT64_MAX needs nine full groups plus one bit, hence ten bytes starting with
  // 0x81.
  const VbrCase cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x81, 0x00}},
      {300, {0x82, 0x2C}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x81, 0x80, 0x00}},
      {UINT64_MAX, {0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const VbrCase& c : cases) {
    BefEmitter emitter;
    emitter.EmitVbrInt(c.value);
    EXPECT_THAT(ToBytes(emitter.result()), ElementsAreArray(c.bytes)) << c.value;
    EXPECT_EQ(BefEmitter::GetVbrIntSize(c.value), c.bytes.size()) << c.value;
    size_t pos = 0;
    EXPECT_EQ(testing::ReadVbr(c.bytes, &pos), c.value);
  }
}

TEST(BefEmitterTest, AlignmentPadsWithCCAndRaisesTheRequiredAlignment) {
  BefEmitter emitter;
  emitter.EmitRepeatedByte(0x11, 5);
  emitter.EmitAlignment(4);
  EXPECT_THAT(ToBytes(emitter.result()), ElementsAre(0x11, 0x11, 0x11, 0x11, 0x11, 0xCC, 0xCC, 0xCC));
  EXPECT_EQ(emitter.GetRequiredAlignment(), 4u);

  // Already aligned: nothing is appended, the alignment is still raised.
  emitter.EmitAlignment(8);
  EXPECT_EQ(emitter.size(), 8u);
  EXPECT_EQ(emitter.GetRequiredAlignment(), 8u);

  // Alignments 0 and 1 change nothing; the alignment is never lowered.
  emitter.EmitByte(0x22);
  emitter.EmitAlignment(0);
  emitter.EmitAlignment(1);
  // The size is 9 here, so one padding byte makes it 10, while the required alignment stays at 8.
  emitter.EmitAlignment(2);
  EXPECT_EQ(emitter.size(), 10u);
  EXPECT_EQ(emitter.GetRequiredAlignment(), 8u);

  // The second argument counts bytes still to come before the aligned position: 10 + 3 = 13 needs
  // 3 padding bytes to reach 16.
  emitter.EmitAlignment(4, 3);
  EXPECT_EQ(emitter.size(), 13u);
  EXPECT_EQ(emitter.result().back(), 0xCC);
}

TEST(BefEmitterTest, WordsAreLittleEndianAndAligned) {
  BefEmitter emitter;
  emitter.EmitByte(0x01);
  emitter.EmitInt4(0x0A0B0C0D);
  emitter.EmitInt2(0x1234);
  emitter.EmitInt8(0x0102030405060708);
  EXPECT_THAT(ToBytes(emitter.result()),
              ElementsAre(0x01, 0xCC, 0xCC, 0xCC, 0x0D, 0x0C, 0x0B, 0x0A, 0x34, 0x12, 0xCC, 0xCC,
                          0xCC, 0xCC, 0xCC, 0xCC, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01));
}

TEST(BefEmitterTest, EmbeddedEmitterStartsAtItsAlignment) {
  BefEmitter inner;
  inner.EmitInt8(7);
  BefEmitter outer;
  outer.EmitRepeatedByte(0x11, 3);
  // The inner emitter requires alignment 8, so 5 padding bytes follow the 3 already written.
  outer.EmitEmitter(inner);
  EXPECT_THAT(ToBytes(outer.result()), ElementsAre(0x11, 0x11, 0x11, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 7,
                                                   0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(outer.GetRequiredAlignment(), 8u);

  // An emitter without alignment needs is appended as it is.
  BefEmitter bytes;
  bytes.EmitByte(9);
  outer.EmitEmitter(bytes);
  EXPECT_EQ(outer.size(), 17u);
}

TEST(BefEmitterTest, OverwriteReplacesWrittenBytes) {
  BefEmitter emitter;
  emitter.EmitInt4(0);
  const uint8_t patch[] = {0xAA, 0xBB};
  emitter.OverwriteBytes(1, patch, 2);
  EXPECT_THAT(ToBytes(emitter.result()), ElementsAre(0, 0xAA, 0xBB, 0));
}

TEST(BefStringEmitterTest, EachTextIsWrittenOnce) {
  BefStringEmitter strings;
  EXPECT_EQ(strings.EmitString("ab"), 0u);
  // The empty string gets its own terminator at 3 instead of sharing the one at 2.
  EXPECT_EQ(strings.EmitString(""), 3u);
  EXPECT_EQ(strings.EmitString("ab"), 0u);
  EXPECT_EQ(strings.EmitString("a"), 4u);
  EXPECT_THAT(ToBytes(strings.result()), ElementsAre('a', 'b', 0, 0, 'a', 0));
}

TEST(BefEmitterTest, ResultStorageIsEightAligned) {
  BefEmitter emitter;
  emitter.EmitByte(1);
  // Aligned offsets give aligned addresses only if the buffer itself starts on such a boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(emitter.result().data()) % 8, 0u);
}

}  // namespace
}  // namespace vevo
