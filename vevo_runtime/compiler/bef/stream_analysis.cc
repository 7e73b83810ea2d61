/*
 * Groups the operations of one block into streams. A forward pass computes costs and finish times
 * and schedules each operation under the operand definition that finishes last. A backward pass
 * then builds streams from users towards definitions, so a definition finds its scheduled users
 * already placed; the null operation, the block's start, comes last. Absorbed streams stay in the
 * table with a link to their absorber, and the final step follows these links to create the public
 * objects. Options must be read before the forward pass, which may replace the threshold.
 */
#include "vevo_runtime/compiler/bef/stream_analysis.h"

#include <algorithm>

#include "llvm/ADT/DenseSet.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/BuiltinOps.h"
#include "vevo_runtime/compiler/VevoInterfaces.h"
#include "vevo_runtime/compiler/VevoTypes.h"

namespace vevo::compiler {
namespace {

// Costs from `CostFunctionInterface`; no value for other operations.
class DefaultCostModel : public StreamAnalysis::CostModelInterface {
 public:
  std::optional<int64_t> GetOperationCost(mlir::Operation* op) const override {
    if (auto costed = llvm::dyn_cast<CostFunctionInterface>(op)) return costed.cost();
    return std::nullopt;
  }
};

const StreamAnalysis::CostModelInterface& GetDefaultCostModel() {
  // Created once and never deleted, so an analysis may keep the pointer for as long as the program
  // runs.
  static const auto* model = new DefaultCostModel();
  return *model;
}

bool IsReturn(mlir::Operation* op) {
  return op != nullptr && (op->getName().getStringRef() == "func.return" ||
                           op->getName().getStringRef() == "vevo.return");
}

// The option `name` from the block's `func.func` when it carries it, else
// from the nearest module around the block's parent operation.
mlir::Attribute GetOptionAttribute(mlir::Block& block, llvm::StringRef name) {
  mlir::Operation* parent = block.getParentOp();
  if (parent == nullptr) return nullptr;
  if (llvm::isa<mlir::func::FuncOp>(parent)) {
    if (mlir::Attribute attr = parent->getAttr(name)) return attr;
  }
  auto module = parent->getParentOfType<mlir::ModuleOp>();
  return module ? module->getAttr(name) : nullptr;
}

}  // namespace

llvm::ArrayRef<const Stream*> Stream::GetChildStreams(mlir::Operation* op) const {
  auto it = child_streams_.find(op);
  if (it == child_streams_.end()) return {};
  return it->second.getArrayRef();
}

StreamAnalysis::StreamAnalysis(mlir::func::FuncOp func, const CostModelInterface* cost_model)
    : cost_model_(cost_model ? cost_model : &GetDefaultCostModel()) {
  // The function needs a body, since a bare declaration has no front block.
  AnalyzeBlock(func.getBody().front());
}

StreamAnalysis::StreamAnalysis(mlir::Block& block, const CostModelInterface* cost_model)
    : cost_model_(cost_model ? cost_model : &GetDefaultCostModel()) {
  AnalyzeBlock(block);
}

void StreamAnalysis::AnalyzeBlock(mlir::Block& block) {
  GetOptionsForBlock(block);
  ScheduleOpForwardPass(block);
  for (mlir::Operation& op : llvm::reverse(block)) BuildStreamForOp(&op);
  BuildStreamForOp(kRootOperation);
  FinalizeStreams(block);
}

void StreamAnalysis::GetOptionsForBlock(mlir::Block& block) {
  if (auto threshold = llvm::dyn_cast_or_null<mlir::IntegerAttr>(
          GetOptionAttribute(block, kCostThresholdAttr))) {
    // A value too wide for int64_t is ignored; the threshold then stays at -1, which leads to
    // relative mode.
    if (std::optional<int64_t> value = threshold.getValue().trySExtValue())
      options_.cost_threshold = *value;
  }
  if (auto merge = llvm::dyn_cast_or_null<mlir::BoolAttr>(
          GetOptionAttribute(block, kMergeInterDependentStreamsAttr)))
    options_.merge_inter_dependent_streams = merge.getValue();
}

// Block starts, returns and chain merges cost 1 without asking the model. The forward pass calls
// this before it replaces a threshold below 1, so without a usable threshold an operation of
// unknown cost counts as 1.
int64_t StreamAnalysis::GetOperationCost(mlir::Operation* op) const {
  if (op == kRootOperation || IsReturn(op) || op->getName().getStringRef() == "vevo.merge.chains")
    return 1;
  if (std::optional<int64_t> cost = cost_model_->GetOperationCost(op)) return *cost;
  return options_.cost_threshold > 1 ? options_.cost_threshold : 1;
}

void StreamAnalysis::ScheduleOpForwardPass(mlir::Block& block) {
  // Every info exists before any is referenced: the map never grows later.
  build_info_.GetOpInfo(kRootOperation);
  for (mlir::Operation& op : block) build_info_.GetOpInfo(&op);

  BuildInfo::OpInfo& root = build_info_.GetOpInfo(kRootOperation);
  root.cost = 1;
  root.finish_time = 1;
  int64_t span = 1;
  for (mlir::Operation& op : block) {
    BuildInfo::OpInfo& info = build_info_.GetOpInfo(&op);
    info.cost = GetOperationCost(&op);
    if (op.getNumOperands() > 0) {
      int64_t latest_finish = 0;
      mlir::Operation* latest = kRootOperation;
      // Finds the definition that finishes last. If a finishes at 5 and b at 8, an operation of
      // cost 3 using both is scheduled under b and finishes at 11, while a keeps it only as a data
      // user. On a tie the earlier operand wins, because the comparison is strict.
      for (mlir::Value operand : op.getOperands()) {
        // Values from outside the block count as the block's start.
        mlir::Operation* def = operand.getDefiningOp();
        if (def != nullptr && def->getBlock() != &block) def = kRootOperation;
        BuildInfo::OpInfo& def_info = build_info_.GetOpInfo(def);
        // Chains carry order but no data, so they affect the finish time without creating a data
        // dependency.
        if (!llvm::isa<ChainType>(operand.getType())) def_info.data_users.insert(&op);
        if (def_info.finish_time > latest_finish) {
          latest_finish = def_info.finish_time;
          latest = def;
        }
      }
      BuildInfo::OpInfo& latest_info = build_info_.GetOpInfo(latest);
      // The chosen definition holds this operation as a scheduled user, so data_users is left with
      // the users scheduled elsewhere.
      latest_info.data_users.remove(&op);
      latest_info.scheduled_users.push_back(&op);
      info.finish_time = latest_finish + info.cost;
    } else {
      root.scheduled_users.push_back(&op);
      info.finish_time = info.cost;
    }
    span = std::max(span, info.finish_time);
  }
  // Without a positive threshold the critical path length takes its place, and later checks add an
  // operation's finish time to a stream's cost.
  if (options_.cost_threshold < 1) {
    options_.cost_threshold = span;
    options_.relative = true;
  }
}

bool StreamAnalysis::IsSmall(int32_t stream, mlir::Operation* op) {
  int64_t size = build_info_.stream_infos[stream].cost;
  // In relative mode, with a span of 20 and an operation finishing at 12, a child stream of cost 5
  // is small (17) and one of cost 8 is not (20).
  if (options_.relative) size += build_info_.GetOpInfo(op).finish_time;
  return size < Threshold();
}

void StreamAnalysis::BuildStreamForOp(mlir::Operation* op) {
  auto& streams = build_info_.stream_infos;
  BuildInfo::OpInfo& info = build_info_.GetOpInfo(op);
  // Nothing is scheduled after this operation, so it opens a new stream, which its definitions may
  // later continue.
  if (info.scheduled_users.empty()) {
    streams.emplace_back();
    AssignOpToStream(op, info, static_cast<int32_t>(streams.size() - 1));
    return;
  }

  llvm::SmallVector<int32_t, 4> children;
  for (mlir::Operation* user : info.scheduled_users) {
    // Each operation has a single scheduling parent, and a stream is merged only while that parent
    // is handled, so this id needs no resolving.
    int32_t id = build_info_.GetOpInfo(user).stream_id;
    streams[id].parent_op = op;
    children.push_back(id);
  }
  if (options_.merge_inter_dependent_streams && children.size() >= 2)
    MergeInterDependentStreams(options_.relative ? info.finish_time : 0, children);

  const int64_t threshold = Threshold();
  llvm::SmallVector<int32_t, 4> kept;
  int32_t best = -1;
  int64_t best_cost = 0;
  int32_t chosen_return = -1;
  int32_t first_candidate = -1;
  // Packs small children together. In absolute mode with threshold 10, children of cost 4, 7 and 3
  // go like this: 4 is kept, it absorbs 7 and becomes 11, and 3 is kept separately because 11 is
  // no longer below 10.
  for (int32_t child : children) {
    int32_t candidate = child;
    if (IsSmall(child, op)) {
      if (!kept.empty()) {
        int32_t last = kept.back();
        bool absorbs = options_.relative
                           ? streams[last].cost + streams[child].cost + info.finish_time < threshold
                           : streams[last].cost < threshold;
        if (absorbs) {
          MergeStreams(child, last);
        } else {
          kept.push_back(child);
        }
      } else {
        kept.push_back(child);
      }
      // After a merge the child lives on in the last kept stream, so that one competes for
      // continuation.
      candidate = kept.back();
    }
    if (first_candidate < 0) first_candidate = candidate;
    if (streams[candidate].cost > best_cost) {
      best = candidate;
      best_cost = streams[candidate].cost;
    }
    // A stream holding the return is preferred over a more expensive one.
    if (streams[candidate].has_return) chosen_return = candidate;
  }

  // Without a positive cost among the children (a cost model that answers 0
  // or less), the operation continues its first child.
  int32_t continued = chosen_return >= 0 ? chosen_return : (best >= 0 ? best : first_candidate);
  // The operation joins this stream itself, so the parent set in the loop above no longer applies.
  streams[continued].parent_op = nullptr;
  AssignOpToStream(op, info, continued);

  // Folds in a cheap leftover: in the example above, the stream of cost 3 joins the continued one
  // of cost 11, giving 14.
  if (!options_.relative && !kept.empty()) {
    int32_t last = kept.back();
    if (last != continued && streams[last].cost < threshold) MergeStreams(last, continued);
  }
}

void StreamAnalysis::AssignOpToStream(mlir::Operation* op, BuildInfo::OpInfo& info,
                                      int32_t stream_id) {
  auto& streams = build_info_.stream_infos;
  info.stream_id = stream_id;
  streams[stream_id].cost += info.cost;
  if (IsReturn(op)) streams[stream_id].has_return = true;
  // Links are stored on both sides, so either stream can find the other as a merge partner.
  for (mlir::Operation* user : info.data_users) {
    int32_t user_stream = build_info_.ResolveStreamId(user);
    if (user_stream < 0 || user_stream == stream_id) continue;
    streams[stream_id].dependents.insert(user_stream);
    streams[user_stream].dependents.insert(stream_id);
  }
}

// Both ids must be unmerged and different. The absorbed entry stays in place, so old ids still
// lead to the absorber, whose parent_op is unchanged.
void StreamAnalysis::MergeStreams(int32_t from, int32_t into) {
  auto& streams = build_info_.stream_infos;
  for (int32_t dependent : streams[from].dependents) {
    int32_t latest = build_info_.FindLatestStreamId(dependent);
    if (latest != into) streams[into].dependents.insert(latest);
  }
  streams[into].dependents.remove(from);
  streams[into].has_return |= streams[from].has_return;
  streams[into].cost += streams[from].cost;
  streams[from].merged_into = into;
}

void StreamAnalysis::MergeInterDependentStreams(int64_t base,
                                                llvm::SmallVectorImpl<int32_t>& children) {
  auto& streams = build_info_.stream_infos;
  const int64_t threshold = Threshold();
  llvm::DenseSet<int32_t> candidates(children.begin(), children.end());
  llvm::DenseSet<int32_t> merged;
  for (int32_t child : children) {
    if (merged.contains(child)) continue;
    // Partners are gathered before merging because MergeStreams inserts into
    // streams[child].dependents, the set being iterated here.
    llvm::SmallDenseSet<int32_t, 2> to_merge;
    for (int32_t dependent : streams[child].dependents) {
      if (!candidates.contains(dependent)) continue;
      int32_t latest = build_info_.FindLatestStreamId(dependent);
      // A dependent already folded into this child is not merged again: a
      // stream merged into itself would end in a cycle of merge links.
      if (latest != child && streams[latest].cost < threshold) to_merge.insert(latest);
    }
    for (int32_t latest : to_merge) {
      MergeStreams(latest, child);
      merged.insert(latest);
      // Stops once the child is large enough, so that further partners stay separate streams.
      if (streams[child].cost + base >= threshold) break;
    }
  }
  llvm::erase_if(children, [&](int32_t id) { return merged.contains(id); });
}

void StreamAnalysis::FinalizeStreams(mlir::Block& block) {
  llvm::DenseMap<int32_t, Stream*> by_id;
  auto make_stream = [&](int32_t id, int32_t parent_id, mlir::Operation* parent_op) {
    const BuildInfo::StreamInfo& info = build_info_.stream_infos[id];
    // The map holds plain pointers; they stay valid as the vector grows because each Stream is
    // allocated on its own.
    streams_.push_back(std::make_unique<Stream>(id, info.cost, parent_id, parent_op));
    by_id[id] = streams_.back().get();
    return streams_.back().get();
  };

  int32_t root_id = build_info_.FindLatestStreamId(build_info_.GetOpInfo(kRootOperation).stream_id);
  stream_map_[kRootOperation] =
      make_stream(root_id, -1, build_info_.stream_infos[root_id].parent_op);

  // Block order keeps each ops_ list ordered and reaches a parent operation, and so its stream,
  // before the streams that start after it.
  for (mlir::Operation& op : block) {
    int32_t id = build_info_.ResolveStreamId(&op);
    Stream* stream = by_id.lookup(id);
    if (stream == nullptr) {
      mlir::Operation* parent_op = build_info_.stream_infos[id].parent_op;
      // A null parent resolves to the root stream, since the block's start has its own entry in
      // op_infos.
      int32_t parent_id = build_info_.ResolveStreamId(parent_op);
      stream = make_stream(id, parent_id, parent_op);
      if (Stream* parent = by_id.lookup(parent_id)) parent->child_streams_[parent_op].insert(stream);
    }
    stream->ops_.push_back(&op);
    stream_map_[&op] = stream;
  }
}

int32_t StreamAnalysis::BuildInfo::FindLatestStreamId(int32_t id) const {
  while (id >= 0 && stream_infos[id].merged_into >= 0) id = stream_infos[id].merged_into;
  return id;
}

// Returns -1 for an operation that is unknown or not yet placed. Otherwise it shortens the links
// it followed: with 3 merged into 5 and 5 into 8, both 3 and 5 point straight at 8 afterwards, and
// the operation stores 8.
int32_t StreamAnalysis::BuildInfo::ResolveStreamId(mlir::Operation* op) {
  auto it = op_infos.find(op);
  if (it == op_infos.end() || it->second.stream_id < 0) return -1;
  int32_t latest = FindLatestStreamId(it->second.stream_id);
  for (int32_t id = it->second.stream_id; id != latest;) {
    int32_t next = stream_infos[id].merged_into;
    stream_infos[id].merged_into = latest;
    id = next;
  }
  it->second.stream_id = latest;
  return latest;
}

}  // namespace vevo::compiler
