// Equality and order of labels: scalars used as column-name elements, levels and names.
//
// Equality decides lookups: None equals only None, texts and byte strings by their bytes, the
// numbers (F32, F64, I32, I64, Bool) by value across kinds (NaN equals nothing), and two
// scalars of one other kind by value (integers of any width, temporal counts after bringing
// both to the finer unit, dates by days). Scalars of different kinds otherwise never match.
//
// The order is a strict weak order, as sorts and ordered sets need: None, then texts, then all
// numbers by exact value with NaN after every number (NaN ~ NaN), then the remaining kinds by
// kind number, each ordered by value within itself. Within a name, scalar levels come before
// tuple levels and tuples compare element by element.
#ifndef VELOCANE_LIB_COLUMN_NAME_COMPARE_H_
#define VELOCANE_LIB_COLUMN_NAME_COMPARE_H_

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>

#include "velocane/lib/column_name.h"
#include "lumo/lib/log.h"
#include "velocane/lib/metadata/status.h"
#include "velocane/lib/scalar.h"

namespace velocane {

// Scalars, levels and names as labels.
bool equalColumnNameScalar(const std::shared_ptr<Scalar>& a, const std::shared_ptr<Scalar>& b);
bool ColumnNameScalarEquals(const std::shared_ptr<Scalar>& a, const std::shared_ptr<Scalar>& b);
bool lessColumnNameScalar(const std::shared_ptr<Scalar>& a, const std::shared_ptr<Scalar>& b);
bool equalColumnNameElement(const ColumnNameLevel& a, const ColumnNameLevel& b);
bool lessColumnNameElement(const ColumnNameLevel& a, const ColumnNameLevel& b);

// Equality of the first n levels; a negative n means the larger level count, so names of
// different level counts are then unequal. A name with fewer than n levels is unequal.
bool ColumnNameEquals(const ColumnName& a, const ColumnName& b, int32_t n);
// Single-level names first, then fewer levels first, then the first differing level.
bool ColumnNameLess(const ColumnName& a, const ColumnName& b);

namespace internal {

// Whether `kind` is one of the eight kinds with rules of their own across kinds.
bool IsComparableKind(Scalar::Type kind);

// Calls `f` with `scalar` as its concrete class when its kind is comparable; otherwise logs
// "visitScalar not implemented type: <name>" at level 4 and returns
// "Unsupported scalar type: <name>".
template <typename F>
Status visitScalar(const std::shared_ptr<Scalar>& scalar, F&& f) {
  switch (scalar->type()) {
    case Scalar::Type::Null:
      return f(static_cast<const NullScalar&>(*scalar));
    case Scalar::Type::String:
      return f(static_cast<const StringScalar&>(*scalar));
    case Scalar::Type::F32:
      return f(static_cast<const F32Scalar&>(*scalar));
    case Scalar::Type::F64:
      return f(static_cast<const F64Scalar&>(*scalar));
    case Scalar::Type::I32:
      return f(static_cast<const I32Scalar&>(*scalar));
    case Scalar::Type::I64:
      return f(static_cast<const I64Scalar&>(*scalar));
    case Scalar::Type::Bool:
      return f(static_cast<const BoolScalar&>(*scalar));
    case Scalar::Type::Binary:
      return f(static_cast<const BinaryScalar&>(*scalar));
    default:
      LUMO_LOG(4) << "visitScalar" << " not implemented type: " << scalar->TypeName() << "\n";
      return Status::Error("Unsupported scalar type: " + scalar->TypeName());
  }
}

// A comparison of two scalars; the visit operations set `answer`.
//
// The pairs of numbers are compared by the template itself through V::Numbers, as are two
// scalars of one kind outside the comparable eight (V::SameKind of their three-way order).
template <typename V>
class ScalarCompare {
 public:
  virtual ~ScalarCompare() = default;

  // The pair has no rule of its own: different kinds, not both numbers.
  virtual Status visitDefault(const Scalar& a, const Scalar& b) = 0;
  virtual Status visitNull(const NullScalar& a, const NullScalar& b) = 0;
  virtual Status visit(const StringScalar& a, const StringScalar& b);
  virtual Status visit(const BinaryScalar& a, const BinaryScalar& b);

  bool answer = false;
};

class ColumnNameScalarEqual final : public ScalarCompare<ColumnNameScalarEqual> {
 public:
  Status visitDefault(const Scalar& a, const Scalar& b) override;
  Status visitNull(const NullScalar& a, const NullScalar& b) override;

  // Two numbers as values of one common type (I32/I64/Bool as int64; F32 with an integer or
  // F32 as float; F64 with any number as double); NaN equals nothing.
  static bool Numbers(const Scalar& a, const Scalar& b);
  static bool SameKind(std::weak_ordering order) { return order == 0; }
};

class ColumnNameScalarLess final : public ScalarCompare<ColumnNameScalarLess> {
 public:
  Status visitDefault(const Scalar& a, const Scalar& b) override;
  Status visitNull(const NullScalar& a, const NullScalar& b) override;

  // Two numbers by exact value, NaN after every number and not before another NaN.
  static bool Numbers(const Scalar& a, const Scalar& b);
  static bool SameKind(std::weak_ordering order) { return order < 0; }
};

// Dispatches the pair (a, b) to the visitor and returns the dispatch status; every pair ends
// with `visitor.answer` set.
template <typename V>
Status VisitTwoScalars(const std::shared_ptr<Scalar>& a, const std::shared_ptr<Scalar>& b,
                       ScalarCompare<V>& visitor);

}  // namespace internal
}  // namespace velocane

// Ordered containers of shared names compare the names they point to.
template <>
struct std::less<std::shared_ptr<velocane::ColumnName>> {
  bool operator()(const std::shared_ptr<velocane::ColumnName>& a,
                  const std::shared_ptr<velocane::ColumnName>& b) const {
    if (a == nullptr || b == nullptr) return a == nullptr && b != nullptr;
    return velocane::ColumnNameLess(*a, *b);
  }
};

#endif  // VELOCANE_LIB_COLUMN_NAME_COMPARE_H_
