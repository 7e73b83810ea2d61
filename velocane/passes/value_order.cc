#include "velocane/passes/value_order.h"

#include <cstdint>
#include <functional>

#include "llvm/ADT/SmallVector.h"
#include "mlir/IR/Block.h"
#include "mlir/IR/Operation.h"
#include "mlir/IR/Region.h"

namespace velocane {
namespace {

// A value's place in one block: an argument (op null) or an operation, with the argument or
// result number; a value nested in `op` has number -1.
struct Place {
  mlir::Block* block = nullptr;
  mlir::Operation* op = nullptr;
  int64_t number = 0;
  mlir::Block* inner = nullptr;  // for a nested value: the block of `op` that holds it
};

// The value's place in its own block, then in every enclosing block, innermost first.
llvm::SmallVector<Place, 4> Places(mlir::Value value) {
  llvm::SmallVector<Place, 4> places;
  if (auto arg = mlir::dyn_cast<mlir::BlockArgument>(value)) {
    places.push_back({arg.getOwner(), nullptr, arg.getArgNumber(), nullptr});
  } else {
    auto result = mlir::cast<mlir::OpResult>(value);
    places.push_back({result.getOwner()->getBlock(), result.getOwner(),
                      result.getResultNumber(), nullptr});
  }
  for (mlir::Block* block = places.back().block; block != nullptr;) {
    mlir::Operation* parent = block->getParentOp();
    if (parent == nullptr) break;
    places.push_back({parent->getBlock(), parent, -1, block});
    block = parent->getBlock();
  }
  return places;
}

// The position of `block` among all blocks of the regions of its parent operation.
int64_t BlockPosition(mlir::Block* block) {
  int64_t position = 0;
  for (mlir::Region& region : block->getParentOp()->getRegions()) {
    for (mlir::Block& candidate : region) {
      if (&candidate == block) return position;
      ++position;
    }
  }
  return position;
}

// Two places in one block.
bool LessInBlock(const Place& a, const Place& b) {
  if (a.op != b.op) {
    if (a.op == nullptr || b.op == nullptr) return a.op == nullptr;  // arguments first
    return a.op->isBeforeInBlock(b.op);
  }
  if (a.number != b.number) return a.number < b.number;
  if (a.inner != b.inner && a.inner != nullptr && b.inner != nullptr)
    return BlockPosition(a.inner) < BlockPosition(b.inner);
  return false;
}

}  // namespace

bool CompValFunctor::less(const mlir::Value& a, const mlir::Value& b) {
  if (a == b) return false;
  if (!a || !b) return !a;
  mlir::Value x = a, y = b;
  if (x.getParentBlock() == y.getParentBlock()) {
    return LessInBlock(Places(a).front(), Places(b).front());
  }
  const llvm::SmallVector<Place, 4> pa = Places(a), pb = Places(b);
  for (const Place& x : pa) {
    if (x.block == nullptr) continue;
    for (const Place& y : pb) {
      if (x.block == y.block) return LessInBlock(x, y);
    }
  }
  return std::less<mlir::Operation*>()(pa.back().op, pb.back().op);
}

}  // namespace velocane
