#include "velocane/python/interpreter_lock.h"

#include <Python.h>

#include "zuna/src/zuna/common/pool_wait.h"

namespace velocane::python {
namespace {

void* LetGo() {
  // A finalising interpreter is not handed back and forth.
  if (Py_IsInitialized() == 0 || Py_IsFinalizing() != 0 || PyGILState_Check() == 0) return nullptr;
  return PyEval_SaveThread();
}

void TakeBack(void* state) {
  if (state != nullptr) PyEval_RestoreThread(static_cast<PyThreadState*>(state));
}

}  // namespace

void ReleaseInterpreterLockWhileWaitingForPool() { zuna::internal::SetPoolWaitHooks({&LetGo, &TakeBack}); }

}  // namespace velocane::python
