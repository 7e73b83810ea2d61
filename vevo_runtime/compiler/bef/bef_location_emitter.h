// `vevo::BefLocationEmitter`: writes MLIR locations into the `Locations` and
// `LocationStrings` sections of a BEF image. Each request writes a fresh
// record; an operation whose location cannot be encoded gets a value from a
// countdown (0xFFFFFFFE, 0xFFFFFFFD, ...) that no record offset reaches.
#ifndef VEVO_RUNTIME_COMPILER_BEF_BEF_LOCATION_EMITTER_H_
#define VEVO_RUNTIME_COMPILER_BEF_BEF_LOCATION_EMITTER_H_

#include <cstddef>
#include <cstdint>

#include "llvm/ADT/StringRef.h"
#include "mlir/IR/Location.h"
#include "mlir/IR/Operation.h"
#include "vevo_runtime/compiler/bef/bef_emitter.h"

namespace vevo {

class BefLocationEmitter : public BefEmitter {
 public:
  // Record kinds.
  static constexpr uint8_t kUnknown = 0;
  static constexpr uint8_t kFileLineCol = 1;
  static constexpr uint8_t kName = 2;
  static constexpr uint8_t kCallSite = 3;
  static constexpr uint8_t kFused = 4;

  // Unknown, file-line-column and name locations; call sites whose callee and
  // caller are encodable; fused locations with an encodable member.
  static bool IsSupportedLocation(mlir::Location loc);
  static size_t CountSupportedLocations(mlir::FusedLoc loc);

  // The offset of a new record of `op`'s location, or the next countdown value.
  uint32_t EmitOpLocation(mlir::Operation* op);
  // Writes the record of `loc` and returns its offset.
  size_t EmitLocation(mlir::Location loc);
  void EmitLocationStringAsVbrOffset(llvm::StringRef text);

  const BefStringEmitter& GetStringsSection() const { return strings_; }
  uint64_t GetNumLocations() const { return num_locations_; }

 private:
  BefStringEmitter strings_;
  int32_t unsupported_countdown_ = -1;
  uint64_t num_locations_ = 0;
};

}  // namespace vevo

#endif  // VEVO_RUNTIME_COMPILER_BEF_BEF_LOCATION_EMITTER_H_
