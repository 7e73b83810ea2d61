#include "velocane/backends/zuna/compute/reduction_dtype.h"

#include <algorithm>
#include <utility>

#include "zuna/src/zuna/compute/type_reduction.h"

namespace zunabe {
namespace reduction_dtype {
namespace {

bool Same(const ReductionDtype& a, const ReductionDtype& b) {
  return a.nullable == b.nullable && a.arrow == b.arrow && a.type->Equals(*b.type);
}

bool IsNumber(const arrow::DataType& type) { return arrow::is_integer(type.id()) || arrow::is_floating(type.id()); }

// NumPy's common dtype of plain (not nullable) parts, as pandas takes it: numbers, times of one
// zone or durations fold by the library's promotion (finest unit, NumPy's numbers); booleans
// stand only beside booleans; anything else is objects.
std::shared_ptr<ReductionDtype> CommonNumpy(const std::vector<ReductionDtype>& parts) {
  const bool any_bool = std::any_of(parts.begin(), parts.end(), [](const ReductionDtype& p) {
    return p.type->id() == arrow::Type::BOOL;
  });
  if (any_bool) {
    const bool all_bool = std::all_of(parts.begin(), parts.end(), [](const ReductionDtype& p) {
      return p.type->id() == arrow::Type::BOOL;
    });
    return all_bool ? std::make_shared<ReductionDtype>(ReductionDtype{arrow::boolean()}) : nullptr;
  }
  const auto kind = [](const arrow::DataType& type) {
    if (IsNumber(type)) return 0;
    if (type.id() == arrow::Type::TIMESTAMP) return 1;
    return type.id() == arrow::Type::DURATION ? 2 : -1;
  };
  const int first = kind(*parts.front().type);
  if (first < 0) return nullptr;
  std::shared_ptr<arrow::DataType> common;
  for (const auto& part : parts) {
    if (kind(*part.type) != first) return nullptr;
    if (common == nullptr) {
      common = part.type;
      continue;
    }
    auto reduced = zuna::ReduceDataTypes({common, part.type});  // (several zones: objects)
    if (!reduced.ok()) return nullptr;
    common = std::move(*reduced);
  }
  return std::make_shared<ReductionDtype>(ReductionDtype{std::move(common), false});
}

std::shared_ptr<ReductionDtype> Common(std::vector<ReductionDtype> parts) {
  if (parts.empty()) return nullptr;
  for (auto& part : parts) {
    // A reduction without values of a column of no type is NumPy's NaN.
    if (part.type->id() == arrow::Type::NA) part = {arrow::float64(), false};
  }
  if (std::all_of(parts.begin(), parts.end(), [&](const ReductionDtype& p) { return Same(p, parts.front()); })) {
    return std::make_shared<ReductionDtype>(parts.front());
  }
  const bool any_category = std::any_of(parts.begin(), parts.end(), [](const ReductionDtype& p) {
    return p.type->id() == arrow::Type::DICTIONARY;
  });
  if (any_category) {
    // A categorical beside another dtype stands for its categories' dtype.
    for (auto& part : parts) {
      if (part.type->id() != arrow::Type::DICTIONARY) continue;
      part = {static_cast<const arrow::DictionaryType&>(*part.type).value_type(), false};
    }
    return Common(std::move(parts));
  }
  bool masked = false, in_arrow = false;
  for (const auto& part : parts) {
    const bool text = arrow::is_base_binary_like(part.type->id());
    // Texts beside another dtype are objects, of the string dtype or not.
    if (text) return nullptr;
    masked |= part.nullable && !part.arrow;
    in_arrow |= part.arrow;
  }
  if (in_arrow) {
    // pd.ArrowDtype joins NumPy's dtypes and its own by their common NumPy dtype, in Arrow's
    // storage again; beside a masked dtype it is objects.
    if (masked) return nullptr;
    for (auto& part : parts) part.nullable = part.arrow = false;
    auto common = CommonNumpy(parts);
    if (common == nullptr) return nullptr;
    common->nullable = IsNumber(*common->type) || common->type->id() == arrow::Type::BOOL;
    common->arrow = true;
    return common;
  }
  if (!masked) return CommonNumpy(parts);
  // A masked dtype joins NumPy's dtypes by their common NumPy dtype, masked again where it is a
  // number or a boolean.
  for (auto& part : parts) part.nullable = false;
  auto common = CommonNumpy(parts);
  if (common == nullptr || !(IsNumber(*common->type) || common->type->id() == arrow::Type::BOOL)) return nullptr;
  common->nullable = true;
  return common;
}

}  // namespace
}  // namespace reduction_dtype

std::shared_ptr<ReductionDtype> CommonReductionDtype(const std::vector<ReductionDtype>& parts) {
  return reduction_dtype::Common(parts);
}

}  // namespace zunabe
