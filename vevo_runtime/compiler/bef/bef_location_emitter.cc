/*
 * Turns an operation's MLIR location into a byte record and returns the offset where that record
 * starts. A support check decides first whether anything is written; the writer then recurses, so
 * nested locations lie inline in their parent's record. File and name texts go to a separate
 * string emitter, and the record keeps only their offsets. The check and the writer must accept
 * the same kinds, because the writer adds no byte for a kind it does not know.
 */
#include "vevo_runtime/compiler/bef/bef_location_emitter.h"

#include "llvm/ADT/STLExtras.h"

namespace vevo {

bool BefLocationEmitter::IsSupportedLocation(mlir::Location loc) {
  if (llvm::isa<mlir::UnknownLoc, mlir::FileLineColLoc, mlir::NameLoc>(loc)) return true;
  if (auto call = llvm::dyn_cast<mlir::CallSiteLoc>(loc))
    return IsSupportedLocation(call.getCallee()) && IsSupportedLocation(call.getCaller());
  if (auto fused = llvm::dyn_cast<mlir::FusedLoc>(loc)) return CountSupportedLocations(fused) != 0;
  return false;
}

size_t BefLocationEmitter::CountSupportedLocations(mlir::FusedLoc loc) {
  return llvm::count_if(loc.getLocations(), [](mlir::Location l) { return IsSupportedLocation(l); });
}

uint32_t BefLocationEmitter::EmitOpLocation(mlir::Operation* op) {
  if (IsSupportedLocation(op->getLoc())) {
    ++num_locations_;
    return static_cast<uint32_t>(EmitLocation(op->getLoc()));
  }
  // The counter starts at -1 and is lowered before use, so the first result is -2, which reads as
  // 0xFFFFFFFE unsigned.
  return static_cast<uint32_t>(--unsupported_countdown_);
}

void BefLocationEmitter::EmitLocationStringAsVbrOffset(llvm::StringRef text) {
  EmitVbrInt(strings_.EmitString(text));
}

size_t BefLocationEmitter::EmitLocation(mlir::Location loc) {
  size_t offset = size();
  if (llvm::isa<mlir::UnknownLoc>(loc)) {
    EmitByte(kUnknown);
  } else if (auto file = llvm::dyn_cast<mlir::FileLineColLoc>(loc)) {
    EmitByte(kFileLineCol);
    EmitLocationStringAsVbrOffset(file.getFilename());
    EmitVbrInt(file.getLine());
    EmitVbrInt(file.getColumn());
  } else if (auto name = llvm::dyn_cast<mlir::NameLoc>(loc)) {
    EmitByte(kName);
    EmitLocationStringAsVbrOffset(name.getName());
    // A child that has no record of its own is written as an unknown
    // location, so that every name record decodes.
    if (IsSupportedLocation(name.getChildLoc())) {
      EmitLocation(name.getChildLoc());
    } else {
      EmitByte(kUnknown);
    }
  } else if (auto call = llvm::dyn_cast<mlir::CallSiteLoc>(loc)) {
    EmitByte(kCallSite);
    EmitLocation(call.getCallee());
    EmitLocation(call.getCaller());
  } else if (auto fused = llvm::dyn_cast<mlir::FusedLoc>(loc)) {
    size_t count = CountSupportedLocations(fused);
    if (count == 0) return offset;
    EmitByte(kFused);
    // Counts only the members that the loop below writes; counting skipped ones would make a
    // reader expect records that do not follow.
    EmitVbrInt(count);
    for (mlir::Location member : fused.getLocations())
      if (IsSupportedLocation(member)) EmitLocation(member);
  }
  return offset;
}

}  // namespace vevo
