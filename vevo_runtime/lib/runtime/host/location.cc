/*
 * Prints locations and supplies the defaults of the handler base class.
 */
#include "vevo_runtime/lib/runtime/host/location.h"

#include <variant>

namespace vevo {

LocationHandler::~LocationHandler() = default;

std::optional<std::string> LocationHandler::GetDebugInfo(Location) const { return std::nullopt; }

llvm::raw_ostream& operator<<(llvm::raw_ostream& os, const FileLineColLocation& loc) {
  return os << loc.filename << ':' << loc.line << ':' << loc.column;
}

llvm::raw_ostream& operator<<(llvm::raw_ostream& os, const OpaqueLocation& loc) { return os << loc.loc; }

llvm::raw_ostream& operator<<(llvm::raw_ostream& os, const DecodedLocation& loc) {
  std::visit([&os](const auto& alternative) { os << alternative; }, loc);
  return os;
}

}  // namespace vevo
