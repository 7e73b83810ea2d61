#include "velocane/backends/zuna/compute/reduction_dtype.h"

#include <algorithm>
#include <string>

namespace zunabe {
namespace reduction_dtype {
namespace {

bool Same(const ReductionDtype& a, const ReductionDtype& b) { return a.nullable == b.nullable && a.type->Equals(*b.type); }

bool IsNumber(const arrow::DataType& type) { return arrow::is_integer(type.id()) || arrow::is_floating(type.id()); }

int Width(const arrow::DataType& type) { return type.bit_width(); }

std::shared_ptr<arrow::DataType> SignedOf(int bits) {
  switch (bits) {
    case 8: return arrow::int8();
    case 16: return arrow::int16();
    case 32: return arrow::int32();
    default: return arrow::int64();
  }
}

// NumPy's promotion of two number types (np.result_type).
std::shared_ptr<arrow::DataType> PromotedNumbers(const std::shared_ptr<arrow::DataType>& a,
                                                 const std::shared_ptr<arrow::DataType>& b) {
  const bool fa = arrow::is_floating(a->id()), fb = arrow::is_floating(b->id());
  if (fa || fb) {
    if (fa && fb) return Width(*a) >= Width(*b) ? a : b;
    const auto& f = fa ? a : b;
    const auto& i = fa ? b : a;
    // float32 holds integers of up to 16 bits exactly; wider ones take float64.
    return f->id() == arrow::Type::FLOAT && Width(*i) <= 16 ? f : arrow::float64();
  }
  const bool ua = arrow::is_unsigned_integer(a->id()), ub = arrow::is_unsigned_integer(b->id());
  if (ua == ub) return Width(*a) >= Width(*b) ? a : b;
  const auto& u = ua ? a : b;
  const auto& s = ua ? b : a;
  if (Width(*s) > Width(*u)) return s;
  return Width(*u) < 64 ? SignedOf(2 * Width(*u)) : arrow::float64();
}

arrow::TimeUnit::type Finest(arrow::TimeUnit::type a, arrow::TimeUnit::type b) { return std::max(a, b); }

arrow::TimeUnit::type UnitOf(const arrow::DataType& type) {
  return type.id() == arrow::Type::TIMESTAMP ? static_cast<const arrow::TimestampType&>(type).unit()
                                             : static_cast<const arrow::DurationType&>(type).unit();
}

const std::string& ZoneOf(const arrow::DataType& type) { return static_cast<const arrow::TimestampType&>(type).timezone(); }

// NumPy's common dtype of plain (not nullable) parts, as pandas takes it.
std::shared_ptr<ReductionDtype> CommonNumpy(const std::vector<ReductionDtype>& parts) {
  const auto all_of = [&](arrow::Type::type id) {
    return std::all_of(parts.begin(), parts.end(), [&](const ReductionDtype& p) { return p.type->id() == id; });
  };
  if (all_of(arrow::Type::TIMESTAMP) || all_of(arrow::Type::DURATION)) {
    // Times of one zone (or none) take the finest unit; of several zones, objects.
    const auto& first = *parts.front().type;
    arrow::TimeUnit::type unit = UnitOf(first);
    for (const auto& part : parts) {
      if (first.id() == arrow::Type::TIMESTAMP && ZoneOf(*part.type) != ZoneOf(first)) return nullptr;
      unit = Finest(unit, UnitOf(*part.type));
    }
    auto type = first.id() == arrow::Type::TIMESTAMP ? arrow::timestamp(unit, ZoneOf(first)) : arrow::duration(unit);
    return std::make_shared<ReductionDtype>(ReductionDtype{std::move(type), false});
  }
  const bool any_bool = std::any_of(parts.begin(), parts.end(), [](const ReductionDtype& p) {
    return p.type->id() == arrow::Type::BOOL;
  });
  if (any_bool) return all_of(arrow::Type::BOOL) ? std::make_shared<ReductionDtype>(ReductionDtype{arrow::boolean()}) : nullptr;
  std::shared_ptr<arrow::DataType> common;
  for (const auto& part : parts) {
    if (!IsNumber(*part.type)) return nullptr;
    common = common == nullptr ? part.type : PromotedNumbers(common, part.type);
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
  bool masked = false;
  for (const auto& part : parts) {
    const bool text = arrow::is_base_binary_like(part.type->id());
    // Texts beside another dtype are objects, of the string dtype or not.
    if (text) return nullptr;
    masked |= part.nullable;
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
