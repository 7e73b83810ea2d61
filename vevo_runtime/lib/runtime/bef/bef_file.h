// An opened BEF image: its kernel names resolved once against a kernel
// registry, its type names interned and its functions ready to run.
//
// The image is read in place and never copied: the caller's buffer must stay
// valid and unchanged while the opened image or any of its functions lives.
// Failures go to the diagnostic handler given to `Open`; nothing is thrown.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_BEF_FILE_H_
#define VEVO_RUNTIME_LIB_RUNTIME_BEF_FILE_H_

#include <cstdint>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "vevo_runtime/lib/runtime/bef/bef_location.h"
#include "vevo_runtime/lib/runtime/bef/function.h"
#include "vevo_runtime/lib/runtime/host/host_allocator.h"
#include "vevo_runtime/lib/runtime/host/host_context.h"
#include "vevo_runtime/lib/runtime/host/kernel_registry.h"
#include "vevo_runtime/lib/runtime/support/reference_counted.h"

namespace vevo {

// Reference-counted: the caller of `Open`, every running executor and every
// `AddRef` of one of its functions hold it.
class BEFFile : public runa::ReferenceCounted<BEFFile> {
 public:
  // The opened image, or an empty reference after one diagnostic (status
  // INTERNAL) to `diag_handler`, which must be callable. `allocator` serves
  // the function headers read while reporting an unknown kernel.
  static runa::RCReference<BEFFile> Open(llvm::ArrayRef<uint8_t> file, KernelRegistry* registry,
                                         DiagnosticHandler diag_handler, HostAllocator* allocator);

  virtual ~BEFFile();

  // The function entered under `name`, or null (also for the empty name).
  const Function* GetFunction(llvm::StringRef name) const;
  // Appends every function in function-index order.
  void GetFunctionList(llvm::SmallVectorImpl<const Function*>* results) const;

  const BEFLocationHandler* location_handler() const { return &location_handler_; }

 protected:
  explicit BEFFile(const BEFFileImpl* self);

 private:
  BEFLocationHandler location_handler_;
};

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_BEF_FILE_H_
