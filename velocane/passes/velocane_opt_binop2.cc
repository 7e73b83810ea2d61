// The "binop2" pass: two chained binary operations on vectors, the first one's result feeding
// only the second one's left operand, become one fused operation that carries both operator
// codes and computes (a op0 b) op1 c.
#include <cstdint>
#include <iterator>

#include "llvm/ADT/StringRef.h"
#include "lumo/lib/log.h"
#include "mlir/IR/Builders.h"
#include "velocane/ir/VelocaneOps.h"
#include "velocane/passes/passes.h"

namespace velocane {

#define GEN_PASS_DEF_BINOP2PASS
#include "velocane/passes/Passes.h.inc"

namespace {

constexpr const char* kBinop2LogFile = "velocane/passes/velocane_opt_binop2";

// The operator words by operator code: the codes the vector-shaped arithmetic operations read
// when their `binop2_id` is absent.
constexpr llvm::StringLiteral kArithmeticWords[] = {
    "add",  "floordiv",  "mod",  "mul",  "pow",  "sub",  "truediv",
    "radd", "rfloordiv", "rmod", "rmul", "rpow", "rsub", "rtruediv",
};

// The code of an operator word; -1 for the operators without one (comparisons, logical).
int32_t OwnCode(llvm::StringRef word) {
  for (size_t i = 0; i < std::size(kArithmeticWords); ++i) {
    if (kArithmeticWords[i] == word) return static_cast<int32_t>(i);
  }
  return -1;
}

// Whether the operation's code may be fused: an arithmetic operator carrying its own code. The
// single-operator kernels run the operator of their name whatever `binop2_id` says, so a fused
// operation built from any other code would compute something else.
template <typename Interface>
bool FusibleCode(Interface op) {
  const auto code = static_cast<int32_t>(op.getBinop2ID());
  return checkID(code) && code >= 0 && code == OwnCode(op.getShortOpName());
}

void NoteRewrite(const char* pass, mlir::Location loc) {
  if (lumo::log::LogMessage::getMinLogLevel() < 3) return;
  lumo::log::LogMessage(kBinop2LogFile, __LINE__, false, /*echo_to_stdout=*/true, /*level=*/3)
      << "Optimize " << pass << ": " << loc << "\n";
}

// Fuses `op` (outer) with the operation that makes its left operand (inner) into a `Fused`
// operation when both are operations of `Interface` that may be fused. `same_rhs_type` also
// asks for right operands of one type.
template <typename Interface, typename Fused>
bool Fuse(mlir::Operation* op, bool same_rhs_type, const char* pass) {
  auto outer = mlir::dyn_cast<Interface>(op);
  if (!outer) return false;
  mlir::Operation* producer = outer.getTable().getDefiningOp();
  if (producer == nullptr) return false;
  auto inner = mlir::dyn_cast<Interface>(producer);
  if (!inner || !inner.getResult().hasOneUse()) return false;
  if (!FusibleCode(outer) || !FusibleCode(inner)) return false;
  if (same_rhs_type && outer.getRhs().getType() != inner.getRhs().getType()) return false;

  if (!same_rhs_type) {
    LUMO_LOG_AT(kBinop2LogFile, 4) << "Binop2VecVec: 1\n";
  }
  const mlir::Location loc = op->getLoc();
  mlir::OpBuilder builder(op);
  auto fused = builder.create<Fused>(loc, outer.getResult().getType(),
                                     outer.getOutChain().getType(), inner.getTable(),
                                     inner.getRhs(), outer.getRhs(), inner.getBinop2ID(),
                                     outer.getBinop2ID(), outer.getInChain());
  outer.getResult().replaceAllUsesWith(fused.getResult());
  outer.getOutChain().replaceAllUsesWith(fused.getOutChain());
  // What followed the inner operation on the chain now follows its input chain; when that was
  // the outer operation's input chain, the fused operation moves onto it too.
  inner.getOutChain().replaceAllUsesWith(inner.getInChain());
  op->erase();
  producer->erase();
  NoteRewrite(pass, loc);
  return true;
}

}  // namespace

bool checkID(int32_t id) { return id != 8 && id != 9; }

class Binop2Pass : public impl::Binop2PassBase<Binop2Pass> {
 public:
  void runOnOperation() override {
    bool changed = false;
    // Post-order, each block from first to last; the walk takes the next operation before it
    // visits one, so a rewrite may erase the visited operation and its producer.
    getOperation()->walk<mlir::WalkOrder::PostOrder>([&](mlir::Operation* op) {
      if (Binop2VecScalar(op) || Binop2VecVec(op)) changed = true;
    });
    if (!changed) markAllAnalysesPreserved();
  }

  bool Binop2VecScalar(mlir::Operation* op) {
    return Fuse<BinopVecScalarInterface, Binop2ScalarScalar>(op, /*same_rhs_type=*/true,
                                                             "Binop2VecScalarPass");
  }

  bool Binop2VecVec(mlir::Operation* op) {
    return Fuse<BinopVecVecInterface, Binop2Vector>(op, /*same_rhs_type=*/false,
                                                    "Binop2VecVecPass");
  }
};

std::unique_ptr<mlir::Pass> CreateBinop2Pass() { return std::make_unique<Binop2Pass>(); }

}  // namespace velocane
