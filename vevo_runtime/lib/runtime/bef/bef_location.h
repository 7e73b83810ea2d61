// The locations of a BEF image: the records of its Locations section decoded
// into diagnostic locations, texts and debug names.
//
// A record starts with a kind byte: 0 unknown; 1 file-line-col (VBR filename
// offset into LocationStrings, VBR line, VBR column); 2 name (VBR name offset,
// then the child record); 3 call site (callee record, then caller record);
// 4 fused (VBR count, then that many records). Records are decoded within the
// bytes given: one that is cut, nests more than `kMaxNesting` deep or has
// another kind byte reads as an unknown location, and a string offset outside
// LocationStrings reads as the empty string.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_BEF_LOCATION_H_
#define VEVO_RUNTIME_LIB_RUNTIME_BEF_LOCATION_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "vevo_runtime/lib/runtime/host/location.h"

namespace vevo {

class BEFFileImpl;

class BefLocation {
 public:
  enum Kind : uint8_t { kUnknown = 0, kFileLineCol = 1, kName = 2, kCallSite = 3, kFused = 4 };
  static constexpr int kMaxNesting = 1000;

  // The record at the start of `data`, which runs to the end of the section.
  // An empty view is the null location.
  explicit BefLocation(llvm::ArrayRef<uint8_t> data);

  // The kind byte, `kUnknown` for the null location and malformed records.
  Kind kind() const { return kind_; }
  // The encoded size in bytes, nested records included; 0 for the null location.
  size_t size() const { return size_; }
  llvm::ArrayRef<uint8_t> data() const { return data_; }

  // The bytes after the record that starts `data` (none when it is malformed).
  static llvm::ArrayRef<uint8_t> NextLocation(llvm::ArrayRef<uint8_t> data);
  // The NUL-terminated string at `offset` of `strings`; empty when the offset
  // lies outside, or the string runs past the end of, the section.
  static llvm::StringRef OffsetToString(llvm::ArrayRef<uint8_t> strings, uint64_t offset);

 private:
  llvm::ArrayRef<uint8_t> data_;
  Kind kind_ = kUnknown;
  size_t size_ = 0;
};

// A record of kind `kUnknown`: nothing follows the kind byte.
class BefUnknownLocation {
 public:
  // `location` must be of kind `kUnknown`.
  explicit BefUnknownLocation(const BefLocation& location) : location_(location) {}
  size_t size() const { return location_.size(); }

 private:
  BefLocation location_;
};

class BefFileLineColLocation {
 public:
  // `location` must be of kind `kFileLineCol`.
  explicit BefFileLineColLocation(const BefLocation& location);
  uint64_t filename_offset() const { return filename_offset_; }
  uint64_t line() const { return line_; }
  uint64_t column() const { return column_; }

 private:
  uint64_t filename_offset_ = 0;
  uint64_t line_ = 0;
  uint64_t column_ = 0;
};

class BefNameLocation {
 public:
  // `location` must be of kind `kName`.
  explicit BefNameLocation(const BefLocation& location);
  uint64_t name_offset() const { return name_offset_; }
  BefLocation child() const { return BefLocation(child_); }

 private:
  uint64_t name_offset_ = 0;
  llvm::ArrayRef<uint8_t> child_;
};

class BefCallSiteLocation {
 public:
  // `location` must be of kind `kCallSite`.
  explicit BefCallSiteLocation(const BefLocation& location);
  BefLocation callee() const { return BefLocation(callee_); }
  BefLocation caller() const { return BefLocation(caller_); }

 private:
  llvm::ArrayRef<uint8_t> callee_;
  llvm::ArrayRef<uint8_t> caller_;
};

class BefFusedLocation {
 public:
  // `location` must be of kind `kFused`.
  explicit BefFusedLocation(const BefLocation& location);
  size_t size() const { return members_.size(); }
  BefLocation GetLocation(size_t index) const { return BefLocation(members_[index]); }

 private:
  llvm::SmallVector<llvm::ArrayRef<uint8_t>, 4> members_;
};

// A file-line-col record as `FileLineColLocation` (filename from
// `location_strings`, empty without that section); any other as an
// `OpaqueLocation` holding `BefLocationToStr`.
DecodedLocation DecodeBefLocation(llvm::ArrayRef<uint8_t> location_strings, const BefLocation& location);

// "(unknown)"; "file;line;column"; "child(name)", or the name alone when the
// child is unknown; "callee<-caller"; the members joined by ",".
std::string BefLocationToStr(llvm::ArrayRef<uint8_t> location_strings, const BefLocation& location);

// The name of a name record; the callee's name of a call site whose callee is
// a name record; the concatenated names of a fused record's name members
// (present even when empty); none otherwise.
std::optional<std::string> GetDebugInfoFromBefLocation(llvm::ArrayRef<uint8_t> location_strings,
                                                       const BefLocation& location);

// The location handler of one opened image: a location's data is an offset
// into the image's Locations section.
class BEFLocationHandler : public LocationHandler {
 public:
  explicit BEFLocationHandler(const BEFFileImpl* file) : file_(file) {}
  DecodedLocation DecodeLocation(Location loc) const override;
  std::optional<std::string> GetDebugInfo(Location loc) const override;

 private:
  const BEFFileImpl* file_;
};

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_BEF_LOCATION_H_
