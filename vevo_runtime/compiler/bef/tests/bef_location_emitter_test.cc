// Location records and the countdown for locations without one.
#include "vevo_runtime/compiler/bef/bef_location_emitter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mlir/IR/Builders.h"
#include "mlir/IR/OperationSupport.h"
#include "vevo_runtime/compiler/bef/tests/bef_test_support.h"

namespace vevo {
namespace {

using ::testing::ElementsAre;
using testing::ToBytes;

// Checks how BefLocationEmitter turns MLIR locations into records, with the strings kept in a
// separate section that the records refer to by offset. The fixture's helpers build locations in
// the shared context, using an opaque one wherever a test needs a location that cannot be encoded.
// EmitLocation is tested on locations directly, EmitOpLocation through detached operations that
// the fixture keeps until it is destroyed.
class BefLocationEmitterTest : public testing::BefTest {
 protected:
  mlir::Location Opaque() { return mlir::OpaqueLoc::get<uintptr_t>(1, &context_); }
  mlir::Location File(llvm::StringRef name, unsigned line, unsigned col) {
    return mlir::FileLineColLoc::get(&context_, name, line, col);
  }
  mlir::Location Name(llvm::StringRef name, mlir::Location child) {
    return mlir::NameLoc::get(mlir::StringAttr::get(&context_, name), child);
  }
  mlir::Location Unknown() { return mlir::UnknownLoc::get(&context_); }

  // An unregistered operation at `loc`, owned by the test.
  mlir::Operation* OpAt(mlir::Location loc) {
    mlir::OperationState state(loc, "vevo.k");
    // A created operation belongs to no block, so it must be kept here to be destroyed later.
    ops_.push_back(mlir::Operation::create(state));
    return ops_.back();
  }

  // This body runs before the base class is torn down, so context_ still exists while the
  // operations are destroyed.
  ~BefLocationEmitterTest() override {
    for (mlir::Operation* op : ops_) op->destroy();
  }

  std::vector<mlir::Operation*> ops_;
};

TEST_F(BefLocationEmitterTest, RecordsOfEachKind) {
  // Each expected offset is the sum of the earlier record sizes: 1 byte for unknown, 5 for a.py
  // because column 200 takes two VBR bytes, then 6 and 8, giving 1, 6, 12 and 20.
  BefLocationEmitter emitter;
  EXPECT_EQ(emitter.EmitLocation(Unknown()), 0u);
  EXPECT_EQ(emitter.EmitLocation(File("a.py", 3, 200)), 1u);
  EXPECT_EQ(emitter.EmitLocation(Name("n", File("a.py", 1, 2))), 6u);
  EXPECT_EQ(emitter.EmitLocation(mlir::CallSiteLoc::get(Name("n", Unknown()), File("b", 5, 6))), 12u);
  EXPECT_EQ(emitter.EmitLocation(
                mlir::FusedLoc::get(&context_, {Opaque(), File("b", 7, 8), Name("m", Unknown())})),
            20u);
  EXPECT_THAT(ToBytes(emitter.result()),
              ElementsAre(0,                       // unknown
                          1, 0, 3, 0x81, 0x48,     // a.py:3:200
                          2, 5, 1, 0, 1, 2,        // "n"(a.py:1:2)
                          3, 2, 5, 0, 1, 7, 5, 6,  // callsite("n"(unknown), b:5:6)
                          4, 2, 1, 7, 7, 8, 2, 9, 0));  // fused: the encodable members
  EXPECT_THAT(ToBytes(emitter.GetStringsSection().result()),
              ElementsAre('a', '.', 'p', 'y', 0, 'n', 0, 'b', 0, 'm', 0));
}

TEST_F(BefLocationEmitterTest, NameWithUnencodableChildGetsAnUnknownChild) {
  BefLocationEmitter emitter;
  EXPECT_TRUE(BefLocationEmitter::IsSupportedLocation(Name("n", Opaque())));
  emitter.EmitLocation(Name("n", Opaque()));
  EXPECT_THAT(ToBytes(emitter.result()), ElementsAre(2, 0, 0));
}

TEST_F(BefLocationEmitterTest, UnencodableLocationsTakeCountdownValues) {
  EXPECT_FALSE(BefLocationEmitter::IsSupportedLocation(Opaque()));
  EXPECT_FALSE(BefLocationEmitter::IsSupportedLocation(mlir::CallSiteLoc::get(Opaque(), Unknown())));
  // A fused location is rejected only when no member can be encoded; one with some encodable
  // members is written without the others.
  EXPECT_FALSE(BefLocationEmitter::IsSupportedLocation(mlir::FusedLoc::get(&context_, {Opaque(), Opaque()})));

  BefLocationEmitter emitter;
  mlir::Operation* same = OpAt(File("f", 1, 1));
  // Countdown values start at 0xFFFFFFFE and write no record, so the next real location still
  // lands at offset 0.
  EXPECT_EQ(emitter.EmitOpLocation(OpAt(Opaque())), 0xFFFFFFFEu);
  EXPECT_EQ(emitter.EmitOpLocation(same), 0u);
  EXPECT_EQ(emitter.EmitOpLocation(OpAt(Opaque())), 0xFFFFFFFDu);
  // The same location asked twice is written twice.
  EXPECT_EQ(emitter.EmitOpLocation(same), 4u);
  // Only the two written records count, not the two countdown values.
  EXPECT_EQ(emitter.GetNumLocations(), 2u);
}

}  // namespace
}  // namespace vevo
