/*
 * Decodes location records in place, working over views of the section's bytes. RecordSize is the
 * gate: the BefLocation constructor runs it before it accepts a kind byte, so the typed readers
 * and PrintLocation can walk a record without checking their reads again. Views of nested records
 * start at the right byte but run on to the end of the given data, and a record's extent is
 * measured again when it is wrapped in a BefLocation. Texts, diagnostic locations and debug names
 * are built on top of these readers.
 */
#include "vevo_runtime/lib/runtime/bef/bef_location.h"

#include <cstring>
#include <limits>

#include "llvm/Support/raw_ostream.h"
#include "vevo_runtime/lib/runtime/bef/bef_reader.h"

namespace vevo {
namespace {

// The size of the well-formed record at the start of `data`, or none.
std::optional<size_t> RecordSize(llvm::ArrayRef<uint8_t> data, int depth) {
  // The outermost record has depth 0, so a record at depth 1000 is still read and one at 1001
  // makes the whole outer record malformed. This also bounds the recursion here and in
  // PrintLocation, which descends only into records that passed.
  if (depth > BefLocation::kMaxNesting) return std::nullopt;
  BEFReader reader(data);
  uint8_t kind;
  if (!reader.ReadByte(&kind)) return std::nullopt;
  uint64_t field;
  // Measures the record at the cursor and steps over it, so that a second call starts at the next
  // sibling.
  auto nested = [&]() -> bool {
    std::optional<size_t> size = RecordSize(reader.remaining(), depth + 1);
    return size.has_value() && reader.Skip(*size);
  };
  switch (kind) {
    case BefLocation::kUnknown:
      break;
    case BefLocation::kFileLineCol:
      for (int i = 0; i < 3; ++i)
        if (!reader.ReadVbrInt(&field)) return std::nullopt;
      break;
    case BefLocation::kName:
      if (!reader.ReadVbrInt(&field) || !nested()) return std::nullopt;
      break;
    case BefLocation::kCallSite:
      if (!nested() || !nested()) return std::nullopt;
      break;
    case BefLocation::kFused: {
      uint64_t count;
      if (!reader.ReadVbrInt(&count)) return std::nullopt;
      // Every member takes at least one byte, so a larger count is cut.
      if (count > reader.remaining().size()) return std::nullopt;
      for (uint64_t i = 0; i < count; ++i)
        if (!nested()) return std::nullopt;
      break;
    }
    default:
      return std::nullopt;
  }
  // Whatever the cursor consumed is the size: the bytes 1, 5, 10, 3 followed by anything else give
  // 4.
  return data.size() - reader.remaining().size();
}

// Values above 2147483647 become -1 rather than wrapping to some other negative number.
int32_t ToInt32(uint64_t value) {
  return value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? -1 : static_cast<int32_t>(value);
}

void PrintLocation(llvm::raw_ostream& os, llvm::ArrayRef<uint8_t> strings, const BefLocation& location) {
  switch (location.kind()) {
    case BefLocation::kUnknown:
      os << "(unknown)";
      return;
    case BefLocation::kFileLineCol: {
      BefFileLineColLocation loc(location);
      os << BefLocation::OffsetToString(strings, loc.filename_offset()) << ";" << loc.line() << ";"
         << loc.column();
      return;
    }
    case BefLocation::kName: {
      BefNameLocation loc(location);
      const llvm::StringRef name = BefLocation::OffsetToString(strings, loc.name_offset());
      const BefLocation child = loc.child();
      // The child of an accepted record is itself well formed, so unknown here means a real
      // unknown record, not a damaged one.
      if (child.kind() == BefLocation::kUnknown) {
        os << name;
      } else {
        PrintLocation(os, strings, child);
        os << "(" << name << ")";
      }
      return;
    }
    case BefLocation::kCallSite: {
      BefCallSiteLocation loc(location);
      PrintLocation(os, strings, loc.callee());
      os << "<-";
      PrintLocation(os, strings, loc.caller());
      return;
    }
    case BefLocation::kFused: {
      BefFusedLocation loc(location);
      for (size_t i = 0; i < loc.size(); ++i) {
        if (i > 0) os << ",";
        PrintLocation(os, strings, loc.GetLocation(i));
      }
      return;
    }
  }
}

}  // namespace

BefLocation::BefLocation(llvm::ArrayRef<uint8_t> data) : data_(data) {
  if (data.empty()) return;
  if (std::optional<size_t> size = RecordSize(data, 0)) {
    kind_ = static_cast<Kind>(data[0]);
    size_ = *size;
  } else {
    size_ = 1;  // a malformed record reads as an unknown one
  }
}

llvm::ArrayRef<uint8_t> BefLocation::NextLocation(llvm::ArrayRef<uint8_t> data) {
  std::optional<size_t> size = RecordSize(data, 0);
  return size ? data.drop_front(*size) : llvm::ArrayRef<uint8_t>();
}

llvm::StringRef BefLocation::OffsetToString(llvm::ArrayRef<uint8_t> strings, uint64_t offset) {
  // Checked before the pointer is formed; an offset equal to the size is already outside.
  if (offset >= strings.size()) return {};
  const char* start = reinterpret_cast<const char*>(strings.data() + offset);
  const void* nul = std::memchr(start, 0, strings.size() - offset);
  if (nul == nullptr) return {};
  return llvm::StringRef(start, static_cast<const char*>(nul) - start);
}

BefFileLineColLocation::BefFileLineColLocation(const BefLocation& location) {
  BEFReader reader(location.data().drop_front());
  // The record is well formed, so the reads succeed.
  reader.ReadVbrInt(&filename_offset_);
  reader.ReadVbrInt(&line_);
  reader.ReadVbrInt(&column_);
}

BefNameLocation::BefNameLocation(const BefLocation& location) {
  BEFReader reader(location.data().drop_front());
  reader.ReadVbrInt(&name_offset_);
  child_ = reader.remaining();
}

BefCallSiteLocation::BefCallSiteLocation(const BefLocation& location) {
  callee_ = location.data().drop_front();
  // The record stores no offset for the caller; it is found by measuring the callee and skipping
  // it.
  caller_ = BefLocation::NextLocation(callee_);
}

BefFusedLocation::BefFusedLocation(const BefLocation& location) {
  BEFReader reader(location.data().drop_front());
  uint64_t count = 0;
  reader.ReadVbrInt(&count);
  llvm::ArrayRef<uint8_t> member = reader.remaining();
  // RecordSize has already bounded the count by the bytes present. Only the start of each member
  // is kept, found by stepping over the one before.
  for (uint64_t i = 0; i < count; ++i) {
    members_.push_back(member);
    member = BefLocation::NextLocation(member);
  }
}

DecodedLocation DecodeBefLocation(llvm::ArrayRef<uint8_t> location_strings, const BefLocation& location) {
  if (location.kind() == BefLocation::kFileLineCol) {
    BefFileLineColLocation loc(location);
    return FileLineColLocation{BefLocation::OffsetToString(location_strings, loc.filename_offset()).str(),
                               ToInt32(loc.line()), ToInt32(loc.column())};
  }
  return OpaqueLocation{BefLocationToStr(location_strings, location)};
}

std::string BefLocationToStr(llvm::ArrayRef<uint8_t> location_strings, const BefLocation& location) {
  std::string text;
  llvm::raw_string_ostream os(text);
  PrintLocation(os, location_strings, location);
  return text;
}

std::optional<std::string> GetDebugInfoFromBefLocation(llvm::ArrayRef<uint8_t> location_strings,
                                                       const BefLocation& location) {
  auto name_of = [&](const BefLocation& loc) {
    return BefLocation::OffsetToString(location_strings, BefNameLocation(loc).name_offset()).str();
  };
  switch (location.kind()) {
    case BefLocation::kName:
      return name_of(location);
    case BefLocation::kCallSite: {
      const BefLocation callee = BefCallSiteLocation(location).callee();
      // The caller side is not consulted, even when it has a name.
      if (callee.kind() == BefLocation::kName) return name_of(callee);
      return std::nullopt;
    }
    case BefLocation::kFused: {
      BefFusedLocation fused(location);
      std::string names;
      for (size_t i = 0; i < fused.size(); ++i) {
        const BefLocation member = fused.GetLocation(i);
        // Names are joined without a separator, so members named a and b give ab; members of other
        // kinds, nested fused ones included, add nothing.
        if (member.kind() == BefLocation::kName) names += name_of(member);
      }
      return names;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace vevo
