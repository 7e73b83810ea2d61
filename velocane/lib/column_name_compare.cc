/*
 * Decides when two labels are equal and which sorts first, from scalars up through levels to whole
 * names. Name comparisons walk the levels, level comparisons recurse into tuples, and scalar pairs
 * end in VisitTwoScalars, which picks a rule by kind. The rules produce a three-way order where
 * they can, and the visitor class turns it into its own answer, equal or less. Both visitors
 * therefore share the same number, text and time comparisons, and a change to one of those affects
 * lookup and sorting together.
 */
#include "velocane/lib/column_name_compare.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace velocane {
namespace internal {
namespace {

using Type = Scalar::Type;

// Kinds left out here, such as I8 or UI64, are compared by value only with their own kind: an I8 1
// and an I32 1 are different labels.
bool IsNumberKind(Type kind) {
  return kind == Type::F32 || kind == Type::F64 || kind == Type::I32 || kind == Type::I64 ||
         kind == Type::Bool;
}

// The numbers sort as one group, at the place of the first numeric kind; every other kind at
// the place of its kind number.
int KindRank(Type kind) {
  return IsNumberKind(kind) ? static_cast<int>(Type::F32) : static_cast<int>(kind);
}

// The compile-time counterpart of IsNumberKind, used by VisitPair. The two lists must name the
// same kinds, or a number pair would be treated as unrelated kinds.
template <typename S>
constexpr bool kIsNumberClass =
    std::is_same_v<S, F32Scalar> || std::is_same_v<S, F64Scalar> || std::is_same_v<S, I32Scalar> ||
    std::is_same_v<S, I64Scalar> || std::is_same_v<S, BoolScalar>;

// A number as an exact int64 (I32, I64, Bool) or as a double (F32 widened exactly, F64).
struct Number {
  // Selects which of the two fields below carries the value; NumberOf sets the other to 0.
  bool is_integer;
  int64_t integer;
  double real;
};

Number NumberOf(const Scalar& s) {
  switch (s.type()) {
    case Type::F32:
      return {false, 0, static_cast<double>(static_cast<const F32Scalar&>(s).value)};
    case Type::F64:
      return {false, 0, static_cast<const F64Scalar&>(s).value};
    case Type::I32:
      return {true, static_cast<const I32Scalar&>(s).value, 0};
    case Type::I64:
      return {true, static_cast<const I64Scalar&>(s).value, 0};
    default:  // Bool
      return {true, static_cast<const BoolScalar&>(s).value ? 1 : 0, 0};
  }
}

std::weak_ordering CompareReals(double a, double b) {
  // NaN must be settled first: both `<` tests below are false for it, so it would otherwise come
  // out equivalent to every number.
  const bool a_nan = std::isnan(a), b_nan = std::isnan(b);
  if (a_nan || b_nan) {
    if (a_nan && b_nan) return std::weak_ordering::equivalent;
    return a_nan ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  if (a < b) return std::weak_ordering::less;
  if (b < a) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;  // 0.0 ~ -0.0
}

// An integer against a double, exactly; NaN after every integer.
std::weak_ordering CompareIntegerReal(int64_t i, double d) {
  if (std::isnan(d)) return std::weak_ordering::less;
  constexpr double kTwo63 = 9223372036854775808.0;
  // These bounds also catch the infinities and keep the cast below within int64, since converting
  // a larger double is undefined. The upper test includes 2^63, which int64 cannot hold; the lower
  // one excludes -2^63, which it can.
  if (d >= kTwo63) return std::weak_ordering::less;
  if (d < -kTwo63) return std::weak_ordering::greater;
  // Comparing whole parts as int64 avoids rounding the integer to a double, where 2^53 + 1 would
  // become 2^53. The fraction decides only when the whole parts agree: 3 against 3.5 leaves 0.5
  // and is less, while -3 against -3.5 leaves -0.5 and is greater.
  const double whole = std::trunc(d);
  const auto t = static_cast<int64_t>(whole);  // -2^63 <= whole < 2^63
  if (i != t) return i < t ? std::weak_ordering::less : std::weak_ordering::greater;
  const double fraction = d - whole;
  if (fraction > 0) return std::weak_ordering::less;
  if (fraction < 0) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

std::weak_ordering CompareNumbers(const Number& a, const Number& b) {
  if (a.is_integer && b.is_integer) return a.integer <=> b.integer;
  if (!a.is_integer && !b.is_integer) return CompareReals(a.real, b.real);
  if (a.is_integer) return CompareIntegerReal(a.integer, b.real);
  // The operands were swapped for the call, and comparing 0 with the result reverses it back.
  return 0 <=> CompareIntegerReal(b.integer, a.real);
}

// Nanoseconds per unit; a unit number outside 0..3 counts as seconds.
__int128 Nanoseconds(const TemporalScalar& s) {
  // The product needs 128 bits, because about 9.2 billion seconds already exceed int64 in
  // nanoseconds. With a common unit, 2 at unit 3 and 2000 at unit 2 both give 2000000000 and are
  // equal.
  static constexpr int64_t kPerUnit[] = {1, 1000, 1000000, 1000000000};
  const auto n = static_cast<int32_t>(s.unit);
  return static_cast<__int128>(s.value) * kPerUnit[n >= 0 && n <= 3 ? n : 3];
}

// Both scalars must really be of class S, as the casts are unchecked. The result must convert to
// weak_ordering, which a floating-point `<=>` does not.
template <typename S>
std::weak_ordering CompareValues(const Scalar& a, const Scalar& b) {
  return static_cast<const S&>(a).value <=> static_cast<const S&>(b).value;
}

// Two scalars of one kind outside the comparable eight, by value.
std::weak_ordering SameKindOrder(const Scalar& a, const Scalar& b) {
  switch (a.type()) {
    case Type::I8:
      return CompareValues<I8Scalar>(a, b);
    case Type::I16:
      return CompareValues<I16Scalar>(a, b);
    case Type::UI8:
      return CompareValues<UI8Scalar>(a, b);
    case Type::UI16:
      return CompareValues<UI16Scalar>(a, b);
    case Type::UI32:
      return CompareValues<UI32Scalar>(a, b);
    case Type::UI64:
      return CompareValues<UI64Scalar>(a, b);
    case Type::Timestamp:
    case Type::Duration:
    case Type::Time64: {
      const __int128 x = Nanoseconds(static_cast<const TemporalScalar&>(a));
      const __int128 y = Nanoseconds(static_cast<const TemporalScalar&>(b));
      if (x < y) return std::weak_ordering::less;
      if (y < x) return std::weak_ordering::greater;
      return std::weak_ordering::equivalent;
    }
    case Type::Date32:
      return CompareValues<Date32Scalar>(a, b);
    default:  // not reached: the comparable kinds go through the visitor
      return std::weak_ordering::equivalent;
  }
}

std::weak_ordering ByteOrder(const std::string& a, const std::string& b) {
  return std::string_view(a).compare(b) <=> 0;  // char_traits<char> compares bytes unsigned
}

// The branches are chosen at compile time because the visitor's overloads accept only certain
// classes; a discarded branch is not instantiated. Null against a text reaches visitDefault, since
// only a pair of nulls has its own rule.
template <typename V, typename A, typename B>
Status VisitPair(ScalarCompare<V>& visitor, const A& a, const B& b) {
  if constexpr (std::is_same_v<A, NullScalar> && std::is_same_v<B, NullScalar>) {
    return visitor.visitNull(a, b);
  } else if constexpr (std::is_same_v<A, B> &&
                       (std::is_same_v<A, StringScalar> || std::is_same_v<A, BinaryScalar>)) {
    return visitor.visit(a, b);
  } else if constexpr (kIsNumberClass<A> && kIsNumberClass<B>) {
    visitor.answer = V::Numbers(a, b);
    return Status::OK();
  } else {
    return visitor.visitDefault(a, b);
  }
}

}  // namespace

// Must list the same kinds as the switch in visitScalar. A kind accepted here without a case there
// would end in an error status, with the visitor's answer never set.
bool IsComparableKind(Scalar::Type kind) {
  return kind == Type::Null || kind == Type::String || kind == Type::Binary || IsNumberKind(kind);
}

template <typename V>
Status ScalarCompare<V>::visit(const StringScalar& a, const StringScalar& b) {
  answer = V::SameKind(ByteOrder(a.value, b.value));
  return Status::OK();
}

template <typename V>
Status ScalarCompare<V>::visit(const BinaryScalar& a, const BinaryScalar& b) {
  answer = V::SameKind(ByteOrder(a.value, b.value));
  return Status::OK();
}

// The visit templates are defined in this source file, so they are instantiated here for other
// sources to link against. This has to follow their definitions.
template class ScalarCompare<ColumnNameScalarEqual>;
template class ScalarCompare<ColumnNameScalarLess>;

Status ColumnNameScalarEqual::visitDefault(const Scalar&, const Scalar&) {
  answer = false;
  return Status::OK();
}

Status ColumnNameScalarEqual::visitNull(const NullScalar&, const NullScalar&) {
  answer = true;
  return Status::OK();
}

// Exact values, as the order compares them (and pandas' labels, which hash by exact value):
// int64 16777217 is not float32 16777216; NaN is the one label NaN.
bool ColumnNameScalarEqual::Numbers(const Scalar& a, const Scalar& b) {
  // Equality holds across number kinds, so Bool true, I64 1 and F64 1.0 are one label, and a NaN
  // label can be found by another NaN.
  return CompareNumbers(NumberOf(a), NumberOf(b)) == 0;
}

Status ColumnNameScalarLess::visitDefault(const Scalar& a, const Scalar& b) {
  // Pairs that arrive here have different kinds and are not both numbers. The shared rank for
  // numbers keeps the order transitive: with separate ranks, a kind numbered between two numeric
  // kinds could fall between two equal numbers.
  answer = KindRank(a.type()) < KindRank(b.type());
  return Status::OK();
}

Status ColumnNameScalarLess::visitNull(const NullScalar&, const NullScalar&) {
  answer = false;
  return Status::OK();
}

bool ColumnNameScalarLess::Numbers(const Scalar& a, const Scalar& b) {
  return CompareNumbers(NumberOf(a), NumberOf(b)) < 0;
}

template <typename V>
Status VisitTwoScalars(const std::shared_ptr<Scalar>& a, const std::shared_ptr<Scalar>& b,
                       ScalarCompare<V>& visitor) {
  // Kinds that visitScalar does not handle are settled here, because passing them on would log,
  // return an error and leave the answer unset.
  if (!IsComparableKind(a->type()) || !IsComparableKind(b->type())) {
    if (a->type() == b->type()) {
      visitor.answer = V::SameKind(SameKindOrder(*a, *b));
      return Status::OK();
    }
    return visitor.visitDefault(*a, *b);
  }
  // The outer call recovers the class of a and the inner one that of b, so VisitPair is
  // instantiated for each combination of comparable classes.
  return visitScalar(a, [&](const auto& ca) {
    return visitScalar(b, [&](const auto& cb) { return VisitPair(visitor, ca, cb); });
  });
}

template Status VisitTwoScalars(const std::shared_ptr<Scalar>&, const std::shared_ptr<Scalar>&,
                                ScalarCompare<ColumnNameScalarEqual>&);
template Status VisitTwoScalars(const std::shared_ptr<Scalar>&, const std::shared_ptr<Scalar>&,
                                ScalarCompare<ColumnNameScalarLess>&);

}  // namespace internal

bool equalColumnNameScalar(const std::shared_ptr<Scalar>& a, const std::shared_ptr<Scalar>& b) {
  // Null pointers equal only each other. They are handled before the dispatch, which dereferences
  // both sides, and are distinct from a NullScalar.
  if (a == nullptr || b == nullptr) return a == b;
  internal::ColumnNameScalarEqual visitor;
  (void)internal::VisitTwoScalars(a, b, visitor);  // every pair sets the answer
  return visitor.answer;
}

bool ColumnNameScalarEquals(const std::shared_ptr<Scalar>& a, const std::shared_ptr<Scalar>& b) {
  return equalColumnNameScalar(a, b);
}

bool lessColumnNameScalar(const std::shared_ptr<Scalar>& a, const std::shared_ptr<Scalar>& b) {
  if (a == nullptr || b == nullptr) return a == nullptr && b != nullptr;
  internal::ColumnNameScalarLess visitor;
  (void)internal::VisitTwoScalars(a, b, visitor);
  return visitor.answer;
}

bool equalColumnNameElement(const ColumnNameLevel& a, const ColumnNameLevel& b) {
  const auto* sa = std::get_if<std::shared_ptr<Scalar>>(&a);
  const auto* sb = std::get_if<std::shared_ptr<Scalar>>(&b);
  if (sa != nullptr || sb != nullptr) {
    // A scalar never equals a tuple, not even a tuple holding just that scalar.
    return sa != nullptr && sb != nullptr && equalColumnNameScalar(*sa, *sb);
  }
  const auto& ta = std::get<std::vector<ColumnNameLevel>>(a);
  const auto& tb = std::get<std::vector<ColumnNameLevel>>(b);
  if (ta.size() != tb.size()) return false;
  for (size_t i = 0; i < ta.size(); ++i) {
    if (!equalColumnNameElement(ta[i], tb[i])) return false;
  }
  return true;
}

bool lessColumnNameElement(const ColumnNameLevel& a, const ColumnNameLevel& b) {
  const auto* sa = std::get_if<std::shared_ptr<Scalar>>(&a);
  const auto* sb = std::get_if<std::shared_ptr<Scalar>>(&b);
  if (sa != nullptr && sb != nullptr) return lessColumnNameScalar(*sa, *sb);
  if (sa != nullptr || sb != nullptr) return sa != nullptr;  // scalars before tuples
  const auto& ta = std::get<std::vector<ColumnNameLevel>>(a);
  const auto& tb = std::get<std::vector<ColumnNameLevel>>(b);
  // Tuples compare by their first differing element, and a tuple that is a prefix of another comes
  // first: (a) before (a, b).
  return std::lexicographical_compare(ta.begin(), ta.end(), tb.begin(), tb.end(),
                                      lessColumnNameElement);
}

bool ColumnNameEquals(const ColumnName& a, const ColumnName& b, int32_t n) {
  const auto& la = a.levels().values;
  const auto& lb = b.levels().values;
  // With n = -1, one level against two gives a count of 2, and the shorter name fails the next
  // test. With n = 0 any two names are equal. The form is not compared, so the single-level a
  // equals [a], although ColumnNameLess places a first.
  size_t count = n < 0 ? std::max(la.size(), lb.size()) : static_cast<size_t>(n);
  if (la.size() < count || lb.size() < count) return false;
  for (size_t i = 0; i < count; ++i) {
    if (!equalColumnNameElement(la[i], lb[i])) return false;
  }
  return true;
}

bool ColumnNameLess(const ColumnName& a, const ColumnName& b) {
  if (a.IsSingleLevel() != b.IsSingleLevel()) return a.IsSingleLevel();
  const auto& la = a.levels().values;
  const auto& lb = b.levels().values;
  // Level count outranks content, so [b] sorts before [a, a]. Past this point both lists have the
  // same length and only the first differing level matters.
  if (la.size() != lb.size()) return la.size() < lb.size();
  return std::lexicographical_compare(la.begin(), la.end(), lb.begin(), lb.end(),
                                      lessColumnNameElement);
}

bool operator==(const std::shared_ptr<ColumnName>& a, const std::shared_ptr<ColumnName>& b) {
  // Raw pointers are compared because `a == b` on the shared pointers would call this operator
  // again without end.
  if (a.get() == b.get()) return true;
  if (a == nullptr || b == nullptr) return false;
  return ColumnNameEquals(*a, *b, -1);
}

bool operator!=(const std::shared_ptr<ColumnName>& a, const std::shared_ptr<ColumnName>& b) {
  return !(a == b);
}

}  // namespace velocane
