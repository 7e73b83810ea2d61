/*
 * Weighs the memory an output would take before a kernel allocates it, and refuses it with an
 * error status when it is too large. Both public checks end in CheckShape, which multiplies rows
 * by row width and compares the product with AllocationLimit; CheckOutputRows first adds up the
 * width and settles the dtype name from the columns. Nothing is allocated for the output here, and
 * the one figure kept between calls is the machine's memory.
 */
#include "zuna/src/zuna/common/allocation_limit.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <arrow/array/array_binary.h>
#include <arrow/type_traits.h>

namespace zuna {
namespace {

int64_t ReadAllocationLimit() {
  struct sysinfo info {};
  // A failed reading yields the int64 maximum, so memory then sets no bound.
  if (sysinfo(&info) != 0) return std::numeric_limits<int64_t>::max();
  const double total = (static_cast<double>(info.totalram) + static_cast<double>(info.totalswap)) *
                       static_cast<double>(info.mem_unit);
  // The cut lies just under 2^63, about 9.22e18, because converting a larger double to int64 is
  // undefined.
  return total >= 9.2e18 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(total);
}

// The bytes a chunk's values take, offsets aside.
template <typename ArrayType>
int64_t ValueBytes(const arrow::Array& chunk) {
  const auto& array = static_cast<const ArrayType&>(chunk);
  if (array.length() == 0) return 0;
  // Subtracting the first offset counts a slice's own bytes: offsets running from 100 to 130 give
  // 30.
  return static_cast<int64_t>(array.value_offset(array.length()) - array.value_offset(0));
}

}  // namespace

int64_t AllocationLimit() {
  static const int64_t memory = ReadAllocationLimit();
  struct rlimit address_space {};
  if (getrlimit(RLIMIT_AS, &address_space) != 0 || address_space.rlim_cur == RLIM_INFINITY) return memory;
  // Compared unsigned because the limit may exceed int64; the result is at most `memory`, so it
  // fits the return type.
  return std::min<uint64_t>(static_cast<uint64_t>(memory), address_space.rlim_cur);
}

arrow::Status CheckAllocation(int64_t count, int64_t width, const std::string& dtype) {
  return internal::CheckShape(count, 0, width, dtype);
}

arrow::Status CheckOutputRows(int64_t rows,
                              const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
                              int64_t extra_width) {
  int64_t width = 0;
  std::string dtype;
  for (const auto& column : columns) {
    width += internal::BytesPerRow(*column);
    const std::string name = internal::NumpyTypeName(*column->type());
    // Once two names differ the dtype stays "object": int64, float64, int64 gives "int64",
    // "object", "object".
    dtype = dtype.empty() || dtype == name ? name : "object";
  }
  if (dtype.empty()) dtype = "int64";
  // With no columns the width is 0, which would drop the row count from the product, hence at
  // least 1.
  return internal::CheckShape(rows, columns.size() > 1 ? static_cast<int64_t>(columns.size()) : 0,
                              std::max<int64_t>(width, 1), dtype, extra_width);
}

namespace internal {

arrow::Status CheckShape(int64_t rows, int64_t columns, int64_t width, const std::string& dtype,
                         int64_t extra_width) {
  int64_t all_width, exact;
  // `exact` is read only after both overflow tests pass; an overflow goes on to the refusal.
  if (!__builtin_add_overflow(width, extra_width, &all_width) &&
      !__builtin_mul_overflow(rows, all_width, &exact) && exact <= AllocationLimit()) {
    return arrow::Status::OK();
  }
  // Computed again in double, since the integer product may have overflowed. The extra width is
  // left out, so the size named can be below the limit that was exceeded.
  const double bytes = static_cast<double>(rows) * static_cast<double>(width);
  std::string shape = "(" + std::to_string(rows) + (columns > 0 ? ", " + std::to_string(columns) : ",") + ")";
  return arrow::Status::OutOfMemory("MemoryError: Unable to allocate ", SizeText(bytes),
                                    " for an array with shape ", shape, " and data type ", dtype);
}

int64_t BytesPerRow(const arrow::ChunkedArray& column) {
  const arrow::DataType& type = *column.type();
  if (type.id() == arrow::Type::BOOL) return 1;
  if (const auto* fixed = dynamic_cast<const arrow::FixedWidthType*>(&type)) {
    return std::max(1, fixed->bit_width() / 8);
  }
  if (type.id() == arrow::Type::DICTIONARY) {
    const auto& index = *static_cast<const arrow::DictionaryType&>(type).index_type();
    return std::max(1, static_cast<const arrow::FixedWidthType&>(index).bit_width() / 8);
  }
  int64_t offset_width = 8;
  int64_t values = 0;
  switch (type.id()) {
    case arrow::Type::STRING:
    case arrow::Type::BINARY:
      offset_width = 4;
      for (const auto& chunk : column.chunks()) values += ValueBytes<arrow::BinaryArray>(*chunk);
      break;
    case arrow::Type::LARGE_STRING:
    case arrow::Type::LARGE_BINARY:
      for (const auto& chunk : column.chunks()) values += ValueBytes<arrow::LargeBinaryArray>(*chunk);
      break;
    default:
      break;
  }
  // The mean is rounded down, which keeps the estimate low: 10 bytes in 3 strings count 3 each,
  // plus the offset. A column without rows skips the division.
  return offset_width + (column.length() > 0 ? values / column.length() : 0);
}

std::string NumpyTypeName(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::BOOL:
      return "bool";
    case arrow::Type::HALF_FLOAT:
      return "float16";
    case arrow::Type::FLOAT:
      return "float32";
    case arrow::Type::DOUBLE:
      return "float64";
    case arrow::Type::TIMESTAMP:
      return "datetime64[ns]";
    case arrow::Type::DURATION:
      return "timedelta64[ns]";
    default:
      break;
  }
  // Arrow spells its integer types as numpy does, "int8" to "uint64".
  if (arrow::is_integer(type.id())) return type.ToString();
  return "object";
}

std::string SizeText(double bytes) {
  static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  constexpr int kLast = 6;
  // As numpy: the unit from the count's bit length, the next one when rounding reaches 1024.
  const int bit_length = bytes >= 1 ? static_cast<int>(std::floor(std::log2(bytes))) + 1 : 0;
  int unit = std::max(bit_length - 1, 1) / 10;
  double units = bytes / std::ldexp(1.0, unit * 10);
  // 1048575 bytes start as 1023.999 KiB, which would print as 1024, and so become "1.00 MiB".
  if (std::nearbyint(units) == 1024) {
    ++unit;
    units /= 1024;
  }
  // Past the last unit the count is scaled back to EiB: 2^70 bytes arrive as unit 7 and print as
  // "1024. EiB".
  if (unit > kLast) {
    units *= std::ldexp(1.0, (unit - kLast) * 10);
    unit = kLast;
  }
  char text[64];
  if (unit == 0) {
    std::snprintf(text, sizeof(text), "%.0f %s", units, kUnits[unit]);
  } else if (std::nearbyint(units) < 1000) {
    // The # flag keeps trailing zeros, as in "8.00". From 1000 on, three significant digits would
    // switch to an exponent, so the last branch prints whole units and a point.
    std::snprintf(text, sizeof(text), "%#.3g %s", units, kUnits[unit]);
  } else {
    std::snprintf(text, sizeof(text), "%#.0f %s", units, kUnits[unit]);
  }
  return text;
}

}  // namespace internal
}  // namespace zuna
