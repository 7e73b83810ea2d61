// What a pass may know of the call it compiles for: the input values of `main` and the backend
// that reads their metadata. The passes that analyse the real input tables ("pushdown",
// "groupby", "join") hold one and get it through `SetCallState` (passes.h).
#ifndef VELOCANE_PASSES_CALL_STATE_H_
#define VELOCANE_PASSES_CALL_STATE_H_

#include "llvm/ADT/ArrayRef.h"

namespace runa {
class AsyncValue;
}  // namespace runa

namespace velocane {

class PassBackendInterface;

class CallStateHolder {
 public:
  virtual ~CallStateHolder() = default;

  void setCallState(llvm::ArrayRef<runa::AsyncValue*> inputs,
                    const PassBackendInterface& backend) {
    inputs_ = inputs;
    backend_ = &backend;
  }

 protected:
  llvm::ArrayRef<runa::AsyncValue*> inputs_;       // not owned
  const PassBackendInterface* backend_ = nullptr;  // not owned; null: nothing known of the inputs
};

}  // namespace velocane

#endif  // VELOCANE_PASSES_CALL_STATE_H_
