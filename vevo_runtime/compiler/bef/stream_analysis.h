// `vevo::compiler::StreamAnalysis`: assigns every operation of one block (one
// BEF function) to a stream. Operations are costed, the critical path through
// the dataflow graph is followed, and a stream continues along the most
// expensive chain of dependents while cheap sibling chains are folded into
// neighbouring streams instead of becoming tasks of their own.
//
// Options come from "vevo.cost_threshold" and
// "vevo.merge_inter_dependent_streams" on the block's `func.func`, else on
// the nearest enclosing module.
#ifndef VEVO_RUNTIME_COMPILER_BEF_STREAM_ANALYSIS_H_
#define VEVO_RUNTIME_COMPILER_BEF_STREAM_ANALYSIS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/SetVector.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Block.h"
#include "mlir/IR/Operation.h"

namespace vevo::compiler {

inline constexpr llvm::StringLiteral kCostThresholdAttr = "vevo.cost_threshold";
inline constexpr llvm::StringLiteral kMergeInterDependentStreamsAttr =
    "vevo.merge_inter_dependent_streams";

// One resulting stream: its operations in block order and the streams that
// start after each of its operations.
class Stream {
 public:
  Stream(int32_t id, int64_t cost, int32_t parent_id, mlir::Operation* parent_op)
      : id_(id), cost_(cost), parent_id_(parent_id), parent_op_(parent_op) {}

  int32_t id() const { return id_; }
  int64_t cost() const { return cost_; }
  // -1 for the root stream.
  int32_t parent_id() const { return parent_id_; }
  // The operation after which the stream starts; null when it starts with the
  // block.
  mlir::Operation* parent_op() const { return parent_op_; }
  llvm::ArrayRef<mlir::Operation*> ops() const { return ops_; }
  // The child streams that start after `op` (null: the start of the block).
  llvm::ArrayRef<const Stream*> GetChildStreams(mlir::Operation* op) const;

 private:
  friend class StreamAnalysis;

  int32_t id_;
  int64_t cost_;
  int32_t parent_id_;
  mlir::Operation* parent_op_;
  llvm::SmallVector<mlir::Operation*, 6> ops_;
  llvm::DenseMap<mlir::Operation*, llvm::SetVector<const Stream*>> child_streams_;
};

class StreamAnalysis {
 public:
  // Supplies operation costs; no value falls back to the threshold.
  class CostModelInterface {
   public:
    virtual ~CostModelInterface() = default;
    virtual std::optional<int64_t> GetOperationCost(mlir::Operation* op) const = 0;
  };

  // The null operation stands for the start of the block.
  static constexpr mlir::Operation* kRootOperation = nullptr;

  // Analyses the first block of `func`'s body, or `block`; a null cost model
  // is the default one (`CostFunctionInterface` of the operation).
  explicit StreamAnalysis(mlir::func::FuncOp func, const CostModelInterface* cost_model = nullptr);
  explicit StreamAnalysis(mlir::Block& block, const CostModelInterface* cost_model = nullptr);

  const Stream& GetRootStream() const { return *stream_map_.lookup(kRootOperation); }
  // The stream of an operation of the block.
  const Stream& GetStream(mlir::Operation* op) const { return *stream_map_.lookup(op); }

 private:
  struct Options {
    int64_t cost_threshold = -1;
    bool merge_inter_dependent_streams = false;
    bool relative = false;
  };

  struct BuildInfo {
    struct OpInfo {
      int32_t stream_id = -1;
      int64_t cost = 0;
      int64_t finish_time = 0;
      llvm::SmallVector<mlir::Operation*, 4> scheduled_users;
      // Kept in insertion order, so that the analysis never depends on
      // operation addresses.
      llvm::SetVector<mlir::Operation*> data_users;
    };
    struct StreamInfo {
      int64_t cost = 0;
      mlir::Operation* parent_op = nullptr;
      int32_t merged_into = -1;
      llvm::SetVector<int32_t> dependents;
      bool has_return = false;
    };

    OpInfo& GetOpInfo(mlir::Operation* op) { return op_infos[op]; }
    int32_t FindLatestStreamId(int32_t id) const;
    int32_t ResolveStreamId(mlir::Operation* op);

    llvm::DenseMap<mlir::Operation*, OpInfo> op_infos;
    std::vector<StreamInfo> stream_infos;
  };

  void AnalyzeBlock(mlir::Block& block);
  void GetOptionsForBlock(mlir::Block& block);
  int64_t GetOperationCost(mlir::Operation* op) const;
  void ScheduleOpForwardPass(mlir::Block& block);
  void BuildStreamForOp(mlir::Operation* op);
  void AssignOpToStream(mlir::Operation* op, BuildInfo::OpInfo& info, int32_t stream_id);
  void MergeStreams(int32_t from, int32_t into);
  void MergeInterDependentStreams(int64_t base, llvm::SmallVectorImpl<int32_t>& children);
  void FinalizeStreams(mlir::Block& block);

  int64_t Threshold() const { return options_.cost_threshold > 1 ? options_.cost_threshold : 1; }
  bool IsSmall(int32_t stream, mlir::Operation* op);

  BuildInfo build_info_;
  Options options_;
  std::vector<std::unique_ptr<Stream>> streams_;
  llvm::DenseMap<mlir::Operation*, Stream*> stream_map_;
  const CostModelInterface* cost_model_;
};

}  // namespace vevo::compiler

#endif  // VEVO_RUNTIME_COMPILER_BEF_STREAM_ANALYSIS_H_
