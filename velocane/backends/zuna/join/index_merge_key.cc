#include "velocane/backends/zuna/join/index_merge_key.h"

#include <algorithm>
#include <string>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/compute/reduction_dtype.h"
#include "velocane/backends/zuna/join/object_keys.h"
#include "velocane/backends/zuna/table/cast.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "zuna/src/zuna/column/constructors.h"

namespace zunabe {
namespace internal {
namespace {

// pandas' dtypes as its common-type rule tells them apart.
enum class Kind : uint8_t {
  kBool, kInt, kUInt, kFloat,                       // NumPy's
  kMaskedBool, kMaskedInt, kMaskedUInt, kMaskedFloat,  // the nullable ones
  kText,                                            // the string dtype
  kObject, kCategorical, kTime, kDuration,
};

struct Dtype {
  Kind kind;
  std::shared_ptr<arrow::DataType> type;  // the values' type (a categorical's dictionary type)
  bool arrow = false;                     // pd.ArrowDtype of the type (texts: kObject)
  bool Equals(const Dtype& other) const {
    return kind == other.kind && arrow == other.arrow && type->Equals(*other.type);
  }
};

const Dtype kObjectDtype{Kind::kObject, arrow::null()};

bool IsMasked(Kind kind) {
  return kind == Kind::kMaskedBool || kind == Kind::kMaskedInt || kind == Kind::kMaskedUInt ||
         kind == Kind::kMaskedFloat;
}

Kind Unmasked(Kind kind) {
  switch (kind) {
    case Kind::kMaskedBool: return Kind::kBool;
    case Kind::kMaskedInt: return Kind::kInt;
    case Kind::kMaskedUInt: return Kind::kUInt;
    case Kind::kMaskedFloat: return Kind::kFloat;
    default: return kind;
  }
}

Kind Masked(Kind kind) {
  switch (kind) {
    case Kind::kBool: return Kind::kMaskedBool;
    case Kind::kInt: return Kind::kMaskedInt;
    case Kind::kUInt: return Kind::kMaskedUInt;
    case Kind::kFloat: return Kind::kMaskedFloat;
    default: return kind;
  }
}

// The dtype of plain values of `type` (a categorical's categories), nullable where `masked`.
Dtype DtypeOfType(const std::shared_ptr<arrow::DataType>& type, bool masked) {
  const auto id = type->id();
  Kind kind = Kind::kObject;
  if (id == arrow::Type::BOOL) {
    kind = Kind::kBool;
  } else if (arrow::is_signed_integer(id)) {
    kind = Kind::kInt;
  } else if (arrow::is_unsigned_integer(id)) {
    kind = Kind::kUInt;
  } else if (arrow::is_floating(id)) {
    kind = Kind::kFloat;
  } else if (id == arrow::Type::TIMESTAMP) {
    kind = Kind::kTime;
  } else if (id == arrow::Type::DURATION) {
    kind = Kind::kDuration;
  } else if (masked && arrow::is_base_binary_like(id) && !arrow::is_binary(id)) {
    kind = Kind::kText;
  }
  if (kind == Kind::kObject) return kObjectDtype;
  return {masked ? Masked(kind) : kind, type};
}

// `arrow`: pd.ArrowDtype told apart from the dtypes of its values' numpy form.
Dtype DtypeOf(const Column& column, bool arrow = false) {
  if (arrow && HoldsArrowDtype(column)) {
    if (arrow::is_base_binary_like(column.Type()->id())) return {Kind::kObject, column.Type(), true};
    Dtype own = DtypeOfType(column.Type(), false);
    own.arrow = true;
    return own;
  }
  if (HeldAsObjects(column)) return kObjectDtype;
  if (column.Type()->id() == arrow::Type::DICTIONARY) return {Kind::kCategorical, column.Type()};
  return DtypeOfType(column.Type(), column.IsNullableDtype());
}

// pandas' find_common_type of two dtypes (two equal categoricals are asked by the caller): the
// rule a frame's reductions take, objects apart.
Dtype CommonDtype(const Dtype& a, const Dtype& b) {
  if (a.Equals(b)) return a;
  if (a.arrow || b.arrow) {
    // pd.ArrowDtype beside another dtype: pd.ArrowDtype of the common NumPy dtype of the two
    // (a categorical's categories for it), none beside a nullable dtype or objects.
    const auto plain = [](const Dtype& d) {
      if (d.kind != Kind::kCategorical) return Dtype{d.kind, d.type};
      return DtypeOfType(static_cast<const arrow::DictionaryType&>(*d.type).value_type(), false);
    };
    const Dtype pa = plain(a), pb = plain(b);
    if (IsMasked(pa.kind) || IsMasked(pb.kind) || pa.kind == Kind::kText || pb.kind == Kind::kText) return kObjectDtype;
    Dtype common = CommonDtype(pa, pb);
    if (common.kind == Kind::kObject || common.kind == Kind::kCategorical) return kObjectDtype;
    common.arrow = true;
    return common;
  }
  if (a.kind == Kind::kObject || b.kind == Kind::kObject) return kObjectDtype;
  const auto part = [](const Dtype& d) { return ReductionDtype{d.type, IsMasked(d.kind) || d.kind == Kind::kText}; };
  const auto common = CommonReductionDtype({part(a), part(b)});
  if (common == nullptr) return kObjectDtype;
  if (common->type->id() == arrow::Type::DICTIONARY) return {Kind::kCategorical, common->type};
  return DtypeOfType(common->type, common->nullable);
}

std::shared_ptr<arrow::Array> CategoriesOf(const arrow::ChunkedArray& column) {
  if (column.type()->id() != arrow::Type::DICTIONARY || column.num_chunks() == 0) return nullptr;
  return static_cast<const arrow::DictionaryArray&>(*column.chunk(0)).dictionary();
}

// A side's values with a categorical decoded: as its categories' type, or, for the right side
// (which pandas reads as a NumPy array), integer categories as floats where one is missing.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> DecodedValues(const Column& column, const Dtype& dtype,
                                                                  bool as_array) {
  ARROW_ASSIGN_OR_RAISE(auto values, column.ToChunkedArray());
  if (dtype.kind != Kind::kCategorical) return values;
  auto type = static_cast<const arrow::DictionaryType&>(*dtype.type).value_type();
  if (as_array && arrow::is_integer(type->id()) && column.NullCount() > 0) type = arrow::float64();
  ARROW_ASSIGN_OR_RAISE(auto cast, AsType(arrow::Datum(values), type, /*safe=*/false, /*use_threads=*/false));
  return cast.chunked_array();
}

// The marker a side's missing value shows among objects.
// (a categorical's missing values show its categories' missing value)
MissingMarker MarkerAmongObjects(const Column& column, const Dtype& dtype) {
  if (IsMasked(dtype.kind) || dtype.kind == Kind::kText || dtype.arrow) return MissingMarker::kNA;
  const MissingMarker own = dtype.kind == Kind::kObject ? column.MissingAmongObjects() : MissingMarker::kOfType;
  if (own != MissingMarker::kOfType) return own;
  auto type = column.Type();
  if (type->id() == arrow::Type::DICTIONARY) type = static_cast<const arrow::DictionaryType&>(*type).value_type();
  if (type->id() == arrow::Type::TIMESTAMP || type->id() == arrow::Type::DURATION) return MissingMarker::kNaT;
  return MissingMarker::kNaN;
}

// The right side's values as pandas writes them into the left's nullable dtype before it holds
// the key as objects: booleans as 0 and 1 of nullable numbers, numbers that are all 0 or 1 as
// booleans of the boolean dtype (other numbers it refuses; kept as they are); else unchanged.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> AsLeftNullableKind(const Dtype& left,
                                                                       std::shared_ptr<arrow::ChunkedArray> right) {
  if (!IsMasked(left.kind)) return right;
  const auto id = right->type()->id();
  if (left.kind != Kind::kMaskedBool && id == arrow::Type::BOOL) {
    ARROW_ASSIGN_OR_RAISE(auto numbers, AsType(arrow::Datum(right), left.type, /*safe=*/false, /*use_threads=*/false));
    return numbers.chunked_array();
  }
  if (left.kind != Kind::kMaskedBool || !(arrow::is_integer(id) || arrow::is_floating(id))) return right;
  ARROW_ASSIGN_OR_RAISE(auto as_bool, AsType(arrow::Datum(right), arrow::boolean(), /*safe=*/false, /*use_threads=*/false));
  ARROW_ASSIGN_OR_RAISE(auto back, AsType(as_bool, right->type(), /*safe=*/false, /*use_threads=*/false));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum same, arrow::compute::CallFunction("equal", {back, arrow::Datum(right)}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum all, arrow::compute::CallFunction("all", {same}));
  const auto& flag = all.scalar_as<arrow::BooleanScalar>();
  if (flag.is_valid && !flag.value) return right;
  return as_bool.chunked_array();
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RowsOfEitherSide(
    const std::shared_ptr<arrow::ChunkedArray>& left, const std::shared_ptr<arrow::ChunkedArray>& right,
    const std::shared_ptr<arrow::ChunkedArray>& from_left) {
  arrow::ArrayVector chunks = left->chunks();
  chunks.insert(chunks.end(), right->chunks().begin(), right->chunks().end());
  const int64_t rows = left->length();
  ARROW_ASSIGN_OR_RAISE(auto own, zuna::MakeChunkedArrayOfRange(rows, 0, 1, true));
  ARROW_ASSIGN_OR_RAISE(auto other, zuna::MakeChunkedArrayOfRange(rows, rows, 1, true));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum positions, arrow::compute::IfElse(from_left, own, other));
  ARROW_ASSIGN_OR_RAISE(auto stacked, arrow::ChunkedArray::Make(std::move(chunks), left->type()));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum shown, arrow::compute::Take(stacked, positions));
  return shown.chunked_array();
}

bool HeldAsObjects(const Column& column) {
  const auto id = column.Type()->id();
  return !column.IsNullableDtype() && (column.IsObjectDtype() || IsMixedValues(*column.Type()) ||
                                       arrow::is_base_binary_like(id) || id == arrow::Type::NA);
}

arrow::Result<bool> CategoriesMatchUpToOrder(const Column& a, const Column& b) {
  const auto& ta = static_cast<const arrow::DictionaryType&>(*a.Type());
  const auto& tb = static_cast<const arrow::DictionaryType&>(*b.Type());
  if (ta.ordered() != tb.ordered() || !ta.value_type()->Equals(*tb.value_type())) return false;
  ARROW_ASSIGN_OR_RAISE(auto va, a.ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto vb, b.ToChunkedArray());
  const auto ca = CategoriesOf(*va), cb = CategoriesOf(*vb);
  if (ca == nullptr || cb == nullptr) return ca == cb;
  if (ca->length() != cb->length()) return false;
  if (ta.ordered()) return ca->Equals(*cb);
  // (categories are distinct: the same ones where each of one is among the other's)
  ARROW_ASSIGN_OR_RAISE(arrow::Datum found, arrow::compute::IsIn(ca, arrow::compute::SetLookupOptions(cb)));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum all, arrow::compute::CallFunction("all", {found}));
  const auto& flag = all.scalar_as<arrow::BooleanScalar>();
  return flag.is_valid && flag.value;
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> OrderAgainstNoRows(const Column& left, const Column& right,
                                                                       bool outer) {
  const Column& with_rows = left.Length() > 0 ? left : right;
  if (!outer) return zuna::MakeChunkedArrayOfNull(with_rows.Length(), arrow::int64());
  const Dtype l = DtypeOf(left), r = DtypeOf(right), own = DtypeOf(with_rows);
  ARROW_ASSIGN_OR_RAISE(auto values, DecodedValues(with_rows, own, /*as_array=*/false));
  const auto numeric = [](Kind k) {
    const Kind u = Unmasked(k);
    return u == Kind::kBool || u == Kind::kInt || u == Kind::kUInt || u == Kind::kFloat;
  };
  // (pandas factorizes a numeric left key beside the right one in their common type, any other
  // pair as objects)
  if (numeric(l.kind)) {
    const Dtype common = CommonDtype(l, r);
    if (numeric(common.kind)) {
      ARROW_ASSIGN_OR_RAISE(auto cast, AsType(arrow::Datum(values), common.type, /*safe=*/false, /*use_threads=*/false));
      return cast.chunked_array();
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto every_row, zuna::MakeChunkedArrayFromScalar(arrow::BooleanScalar(true), values->length()));
  return ObjectSortRanks(*values, *values, *every_row);
}

arrow::Result<std::optional<std::shared_ptr<Column>>> MergedKeyOfSides(
    const std::shared_ptr<Column>& left, const std::shared_ptr<Column>& right,
    const std::shared_ptr<arrow::ChunkedArray>& from_left) {
  const Dtype given_l = DtypeOf(*left, true), given_r = DtypeOf(*right, true);
  if (given_l.kind == Kind::kCategorical && given_r.kind == Kind::kCategorical) {
    ARROW_ASSIGN_OR_RAISE(auto same, CategoriesMatchUpToOrder(*left, *right));
    if (same) return std::nullopt;
  }
  const Dtype common = CommonDtype(given_l, given_r);
  ARROW_ASSIGN_OR_RAISE(auto lv, DecodedValues(*left, given_l, /*as_array=*/false));
  ARROW_ASSIGN_OR_RAISE(auto rv, DecodedValues(*right, given_r, /*as_array=*/true));
  const auto& name = left->name;
  if (common.kind != Kind::kObject || common.arrow) {
    ARROW_ASSIGN_OR_RAISE(auto l, AsType(arrow::Datum(lv), common.type, /*safe=*/false, /*use_threads=*/false));
    ARROW_ASSIGN_OR_RAISE(auto r, AsType(arrow::Datum(rv), common.type, /*safe=*/false, /*use_threads=*/false));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum shown, arrow::compute::IfElse(from_left, l, r));
    // (pd.ArrowDtype's numbers and booleans are held as nullable ones, with the flag)
    const bool numbers = arrow::is_integer(common.type->id()) || arrow::is_floating(common.type->id()) ||
                         common.type->id() == arrow::Type::BOOL;
    const bool nullable = IsMasked(common.kind) || common.kind == Kind::kText || (common.arrow && numbers);
    auto column = ChunkedArrayColumn::Make(name, shown.chunked_array(), nullable);
    column->pyarrow_storage = common.arrow;
    return std::static_pointer_cast<Column>(column);
  }
  if (given_l.kind == Kind::kTime && given_r.kind == Kind::kTime) {
    // Times of two zones show in the left one's dtype where it holds every right value exactly.
    auto cast = arrow::compute::Cast(rv, arrow::compute::CastOptions::Safe(given_l.type));
    if (cast.ok()) {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum shown, arrow::compute::IfElse(from_left, lv, *cast));
      return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(name, shown.chunked_array()));
    }
  }
  ARROW_ASSIGN_OR_RAISE(rv, AsLeftNullableKind(given_l, rv));
  // Objects: each row's value as its side gives it.
  const MissingMarker ml = MarkerAmongObjects(*left, given_l);
  const MissingMarker mr = MarkerAmongObjects(*right, given_r);
  if (IsMixedValues(*lv->type()) || IsMixedValues(*rv->type())) {
    // (mixed values beside the other side's: both as one mixed type, each row taken from its side)
    ARROW_ASSIGN_OR_RAISE(auto both, AsOneMixedType({lv, rv}, {ml, mr}));
    ARROW_ASSIGN_OR_RAISE(auto shown, RowsOfEitherSide(both[0], both[1], from_left));
    return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(name, std::move(shown)));
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum from_right, arrow::compute::Invert(from_left));
  ARROW_ASSIGN_OR_RAISE(auto mixed, MixedValues(lv, from_right, arrow::Datum(rv)));
  ARROW_ASSIGN_OR_RAISE(mixed, MarkMissingOfMember(mixed, 0, ml));
  ARROW_ASSIGN_OR_RAISE(mixed, MarkMissingOfMember(mixed, 1, mr));
  return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(name, std::move(mixed)));
}

}  // namespace internal
}  // namespace zunabe
