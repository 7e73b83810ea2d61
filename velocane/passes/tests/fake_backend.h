// Input metadata for pass tests: a backend that knows the tables it was given by address.
#ifndef VELOCANE_PASSES_TESTS_FAKE_BACKEND_H_
#define VELOCANE_PASSES_TESTS_FAKE_BACKEND_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "llvm/ADT/ArrayRef.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/Transforms/Passes.h"
#include "velocane/lib/backend.h"
#include "velocane/lib/metadata/metadata.h"
#include "velocane/passes/passes.h"

namespace velocane::testing {

// Metadata of one-level string labels over a default index; with `dtypes` (one Arrow type name
// per label), also the column facts the backend reports.
inline std::shared_ptr<Metadata> Columns(const std::vector<std::string>& labels,
                                         const std::vector<std::string>& dtypes = {}) {
  Metadata::Columns data, index{std::make_shared<ColumnMetadata>(ColumnName::None())};
  for (const std::string& label : labels)
    data.push_back(std::make_shared<ColumnMetadata>(ColumnName::Single(label)));
  auto metadata = std::make_shared<Metadata>(data, index, ColumnName::None(), false);
  if (dtypes.empty()) return metadata;
  std::vector<AdditionalColumnMetadata> facts(dtypes.size());
  for (size_t i = 0; i < dtypes.size(); ++i) facts[i].dtype = dtypes[i];
  return metadata->WithAdditionalColumnMetadataVector(facts);
}

// A backend that knows the metadata of the inputs it was given, by address; it never reads them.
class FakeBackend : public PassBackendInterface {
 public:
  // The stand-in input value for argument `i`.
  runa::AsyncValue* Input(size_t i, std::shared_ptr<Metadata> metadata) {
    auto* value = reinterpret_cast<runa::AsyncValue*>(0x1000 + 0x10 * i);
    metadata_[value] = std::move(metadata);
    return value;
  }
  std::shared_ptr<Metadata> GetMetadata(runa::AsyncValue* value) const override {
    auto it = metadata_.find(value);
    return it == metadata_.end() ? nullptr : it->second;
  }

 private:
  std::map<runa::AsyncValue*, std::shared_ptr<Metadata>> metadata_;
};

// Runs CSE on every function of `module` (the pipeline runs it first, and the passes compare
// constants by identity), then `pass`, given the call state when `backend` is set.
inline mlir::LogicalResult RunAfterCse(mlir::ModuleOp module, std::unique_ptr<mlir::Pass> pass,
                                       llvm::ArrayRef<runa::AsyncValue*> inputs,
                                       const PassBackendInterface* backend) {
  mlir::PassManager pm(module.getContext());
  mlir::OpPassManager& fpm = pm.nest<mlir::func::FuncOp>();
  fpm.addPass(mlir::createCSEPass());
  if (backend != nullptr) SetCallState(*pass, inputs, *backend);
  fpm.addPass(std::move(pass));
  return pm.run(module);
}

}  // namespace velocane::testing

#endif  // VELOCANE_PASSES_TESTS_FAKE_BACKEND_H_
