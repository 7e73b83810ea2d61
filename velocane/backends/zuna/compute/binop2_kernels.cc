// The kernels of the fused two-operator operations: (a op0 b) op1 c, computed as two calls of
// the single-operator path, so that every step aligns, widens and stores NaN as null as the
// unfused operators do.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <arrow/api.h>

#include "velocane/backends/zuna/compute/binops.h"
#include "velocane/backends/zuna/table/kernel_result.h"
#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"

namespace zunabe {
namespace {

using ScalarPtr = std::shared_ptr<velocane::Scalar>;

// The function name of one operator code; only the arithmetic codes (0 to 13) have one.
arrow::Result<std::string> OperatorFunction(int32_t code) {
  const char* function = arithmeticOperatorFunction(code);
  if (function == nullptr) {
    return arrow::Status::NotImplemented("binop2: unsupported operator code ", code);
  }
  return std::string(function);
}

// `step` with operator `op0` on a and b, then with `op1` on that and c.
template <typename Right, typename Step>
arrow::Result<std::shared_ptr<ZunaTable>> TwoSteps(Step step, const TableHandle& a,
                                                   const Right& b, const Right& c, int32_t op0,
                                                   int32_t op1) {
  ARROW_ASSIGN_OR_RAISE(std::string first, OperatorFunction(op0));
  ARROW_ASSIGN_OR_RAISE(std::string second, OperatorFunction(op1));
  ARROW_ASSIGN_OR_RAISE(auto inner, step(a, b, first));
  return step(TableHandle{std::move(inner)}, c, second);
}

TableResult VectorScalarScalar(const TableHandle& vector, const ScalarPtr& scalar1,
                               const ScalarPtr& scalar2, vevo::Attribute<int32_t> op0,
                               vevo::Attribute<int32_t> op1) {
  return TableOrError(TwoSteps(binopVectorScalar, vector, scalar1, scalar2, *op0, *op1), {vector});
}

TableResult VectorVectorVector(const TableHandle& a, const TableHandle& b, const TableHandle& c,
                               vevo::Attribute<int32_t> op0, vevo::Attribute<int32_t> op1) {
  return TableOrError(TwoSteps(binopVectorVector, a, b, c, *op0, *op1), {a, b, c});
}

}  // namespace

void RegisterZunaBinop2Kernels(vevo::KernelRegistry& registry) {
  registry.AddKernel("velocane.binop2.vector.scalar.scalar", VEVO_KERNEL(VectorScalarScalar));
  registry.AddKernel("velocane.binop2.vector", VEVO_KERNEL(VectorVectorVector));
}

}  // namespace zunabe
