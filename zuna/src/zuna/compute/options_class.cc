/*
 * Compares, as text, the options class named in a registered function's doc with the type name the
 * given record reports, before a kernel reads that record.
 */
#include "zuna/src/zuna/compute/options_class.h"

#include <arrow/compute/function.h>

namespace zuna::internal {

arrow::Status CheckOptionsClass(const std::string& name,
                                const arrow::compute::FunctionOptions* options,
                                const arrow::compute::FunctionRegistry* registry) {
  if (options == nullptr || registry == nullptr) return arrow::Status::OK();
  auto function = registry->GetFunction(name);
  if (!function.ok()) return arrow::Status::OK();
  // The reference stays valid because the Result above keeps the function alive.
  const std::string& expected = (*function)->doc().options_class;
  if (expected.empty() || expected == options->type_name()) return arrow::Status::OK();
  return arrow::Status::Invalid("TypeError: ", name, ": expected options of class ", expected,
                                ", got ", options->type_name());
}

}  // namespace zuna::internal
