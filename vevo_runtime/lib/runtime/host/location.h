// Source locations of running code and their decoded forms.
//
// A `Location` is an opaque data word (for BEF images an offset into the
// image's Locations section) and the handler that can decode it.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_LOCATION_H_
#define VEVO_RUNTIME_LIB_RUNTIME_LOCATION_H_

#include <cstdint>
#include <optional>
#include <string>

#include "llvm/Support/raw_ostream.h"
#include "vevo_runtime/lib/runtime/support/variant.h"

namespace vevo {

struct FileLineColLocation {
  std::string filename;
  int32_t line = -1;
  int32_t column = -1;
};

struct OpaqueLocation {
  std::string loc;
};

using DecodedLocation = Variant<FileLineColLocation, OpaqueLocation>;

class Location;

class LocationHandler {
 public:
  virtual ~LocationHandler();
  virtual DecodedLocation DecodeLocation(Location loc) const = 0;
  // Debug information recorded for `loc`; none by default.
  virtual std::optional<std::string> GetDebugInfo(Location loc) const;
};

class Location {
 public:
  // No location.
  Location() = default;
  Location(const LocationHandler* handler, intptr_t data) : data_(data), handler_(handler) {}

  intptr_t data() const { return data_; }
  const LocationHandler* GetHandler() const { return handler_; }

  // Requires a handler.
  DecodedLocation Decode() const { return handler_->DecodeLocation(*this); }

 private:
  intptr_t data_ = 0;
  const LocationHandler* handler_ = nullptr;
};

// "<file>:<line>:<column>", the opaque text, or the alternative held.
llvm::raw_ostream& operator<<(llvm::raw_ostream& os, const FileLineColLocation& loc);
llvm::raw_ostream& operator<<(llvm::raw_ostream& os, const OpaqueLocation& loc);
llvm::raw_ostream& operator<<(llvm::raw_ostream& os, const DecodedLocation& loc);

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_LOCATION_H_
