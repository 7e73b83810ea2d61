/*
 * Checks equality and order of column labels, from single scalars up to whole names. Tables of
 * pairs fix chosen outcomes in both directions, and a law checker then runs over mixed lists,
 * because std::stable_sort and std::set rely on a strict weak order. Equality and order are tied
 * together: two scalars must be equal exactly when neither sorts before the other, or a lookup and
 * a sorted set would disagree about the same label.
 */
#include "velocane/lib/column_name_compare.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velocane/lib/tests/test_names.h"

namespace velocane {
namespace {

using namespace velocane::testing;  // NOLINT
using TimeUnit = Scalar::TimeUnit;

// The built-in == finds NaN unequal even to itself, so the comparisons under test need a rule of
// their own for it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool Eq(const std::shared_ptr<Scalar>& a, const std::shared_ptr<Scalar>& b) {
  return ColumnNameScalarEquals(a, b);
}
// A plain function, so that it can be handed to both the law checker and std::stable_sort.
bool Lt(const std::shared_ptr<Scalar>& a, const std::shared_ptr<Scalar>& b) {
  return lessColumnNameScalar(a, b);
}

// Checks the four laws of a strict weak order over every pair and triple of `items`.
template <typename T, typename Less>
void ExpectStrictWeakOrder(const std::vector<T>& items, Less less) {
  const size_t n = items.size();
  // Equivalent means that neither sorts first, not that the items are identical: 1 and 1.0 are
  // equivalent.
  const auto equiv = [&](size_t i, size_t j) { return !less(items[i], items[j]) && !less(items[j], items[i]); };
  for (size_t i = 0; i < n; ++i) {
    EXPECT_FALSE(less(items[i], items[i])) << "irreflexive at " << i;
    for (size_t j = 0; j < n; ++j) {
      if (less(items[i], items[j])) {
        EXPECT_FALSE(less(items[j], items[i])) << "asymmetric " << i << " " << j;
      }
      // The work grows with the cube of the list: the 39 mixed scalars already give 59,319
      // triples.
      for (size_t k = 0; k < n; ++k) {
        if (less(items[i], items[j]) && less(items[j], items[k])) {
          EXPECT_TRUE(less(items[i], items[k])) << "transitive " << i << " " << j << " " << k;
        }
        // Rounding would break this law. If 16777217 were compared with the float 16777216 as
        // floats, the two would tie, and that float ties with the double 16777216; yet 16777217
        // and the double differ when compared as doubles.
        if (equiv(i, j) && equiv(j, k)) {
          EXPECT_TRUE(equiv(i, k)) << "equivalence " << i << " " << j << " " << k;
        }
      }
    }
  }
}

// The order of the entries matters: the sorting test reads positions 0 and 1 (the nulls) and 22
// and 23 (the NaNs), so a new entry belongs after those or the positions must move with it.
std::vector<std::shared_ptr<Scalar>> MixedScalars() {
  return {
      Scalar::Null(),
      std::make_shared<NullScalar>(),
      Str("1"),
      Str("ab"),
      Str("abc"),
      Str("b"),
      Str("\xff"),
      I64(1),
      F64(1.0),
      std::make_shared<BoolScalar>(true),
      std::make_shared<BoolScalar>(false),
      std::make_shared<I32Scalar>(2),
      std::make_shared<F32Scalar>(2.5f),
      I64(16777217),
      std::make_shared<F32Scalar>(16777216.0f),
      F64(16777216.0),
      I64(std::numeric_limits<int64_t>::max()),
      F64(9223372036854775808.0),
      I64(std::numeric_limits<int64_t>::min()),
      F64(-std::numeric_limits<double>::infinity()),
      F64(-0.0),
      F64(0.0),
      F64(kNaN),
      std::make_shared<F32Scalar>(std::numeric_limits<float>::quiet_NaN()),
      F64(0.5),
      std::make_shared<BinaryScalar>(std::string("\x00", 1)),
      std::make_shared<BinaryScalar>("ab"),
      std::make_shared<I8Scalar>(5),
      std::make_shared<I8Scalar>(-3),
      std::make_shared<I16Scalar>(5),
      std::make_shared<UI64Scalar>(std::numeric_limits<uint64_t>::max()),
      std::make_shared<UI64Scalar>(1),
      std::make_shared<TimestampScalar>(1, TimeUnit::S),
      std::make_shared<TimestampScalar>(1000, TimeUnit::MS),
      std::make_shared<TimestampScalar>(999999999, TimeUnit::NS),
      std::make_shared<DurationScalar>(5, TimeUnit::MS),
      std::make_shared<Time64Scalar>(5, TimeUnit::MS),
      std::make_shared<Date32Scalar>(3),
      std::make_shared<Date32Scalar>(-3),
  };
}

TEST(ColumnNameCompareTest, ScalarEquality) {
  struct Case {
    std::shared_ptr<Scalar> a, b;
    bool equal;
  };
  // The large integers sit just past what a floating type can hold: 16777217 is 2^24 + 1 and
  // becomes 16777216 as a float, and 9007199254740993 is 2^53 + 1 and becomes 9007199254740992 as
  // a double. Converting before comparing would call those pairs equal. Timestamps compare by the
  // moment and not by the stored count, so 1 s equals 1000000000 ns.
  const std::vector<Case> cases = {
      {I64(1), F64(1.0), true},
      {I64(1), std::make_shared<BoolScalar>(true), true},
      {F64(1.0), std::make_shared<BoolScalar>(true), true},
      {std::make_shared<I32Scalar>(2), I64(2), true},
      // Exact values, as the order sees them.
      {I64(16777217), std::make_shared<F32Scalar>(16777216.0f), false},
      {I64(16777216), std::make_shared<F32Scalar>(16777216.0f), true},
      {I64(9007199254740993), F64(9007199254740992.0), false},
      {F64(kNaN), F64(kNaN), true},
      {F64(kNaN), std::make_shared<F32Scalar>(NAN), true},
      {F64(0.0), F64(-0.0), true},
      {Str("1"), I64(1), false},
      {Str("ab"), Str("ab"), true},
      {Str("ab"), std::make_shared<BinaryScalar>("ab"), false},
      {Scalar::Null(), Scalar::Null(), true},
      {Scalar::Null(), Str(""), false},
      {std::make_shared<BinaryScalar>("ab"), std::make_shared<BinaryScalar>("ab"), true},
      // Kinds outside the comparable eight: one kind by value, otherwise unequal.
      {std::make_shared<I8Scalar>(5), std::make_shared<I8Scalar>(5), true},
      {std::make_shared<I8Scalar>(5), I64(5), false},
      {std::make_shared<UI64Scalar>(7), std::make_shared<UI64Scalar>(7), true},
      {std::make_shared<TimestampScalar>(1, TimeUnit::S),
       std::make_shared<TimestampScalar>(1000000000, TimeUnit::NS), true},
      {std::make_shared<TimestampScalar>(1, TimeUnit::S),
       std::make_shared<DurationScalar>(1, TimeUnit::S), false},
      {std::make_shared<Date32Scalar>(3), std::make_shared<Date32Scalar>(3), true},
      {std::make_shared<Date32Scalar>(3), std::make_shared<Date32Scalar>(4), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a->ToString() + " vs " + c.b->ToString());
    EXPECT_EQ(Eq(c.a, c.b), c.equal);
    // Swapped as well, since each side may take a different path by kind.
    EXPECT_EQ(Eq(c.b, c.a), c.equal);
  }
}

TEST(ColumnNameCompareTest, ScalarOrder) {
  struct Case {
    std::shared_ptr<Scalar> a, b;  // a strictly before b
  };
  // Nulls come first, then strings, then numbers, then the other kinds. Within the numbers the
  // int64 maximum, 2^63 - 1, must precede the double 2^63, although converting it to double rounds
  // it up to that very value. False counts as 0 and so precedes 0.5. Between two of the other
  // kinds the values play no part: an I8 of 100 precedes an I16 of -100.
  const std::vector<Case> cases = {
      {std::make_shared<I32Scalar>(2), std::make_shared<F32Scalar>(2.5f)},
      {F64(16777216.0), I64(16777217)},
      {std::make_shared<F32Scalar>(16777216.0f), I64(16777217)},  // exact values decide
      {Str("1"), I64(1)},
      {Scalar::Null(), Str("")},
      {Scalar::Null(), I64(-5)},
      {Scalar::Null(), std::make_shared<BinaryScalar>("")},
      {F64(1e300), std::make_shared<BinaryScalar>("")},
      {Str("ab"), Str("abc")},
      {Str("abc"), Str("b")},
      {Str("b"), Str("\xff")},  // bytes compare unsigned
      {I64(std::numeric_limits<int64_t>::max()), F64(9223372036854775808.0)},
      {F64(-9223372036854775808.0 * 2), I64(std::numeric_limits<int64_t>::min())},
      {F64(std::numeric_limits<double>::infinity()), F64(kNaN)},  // NaN after every number
      {I64(std::numeric_limits<int64_t>::max()), std::make_shared<F32Scalar>(NAN)},
      {std::make_shared<BoolScalar>(false), F64(0.5)},
      {std::make_shared<I8Scalar>(-3), std::make_shared<I8Scalar>(5)},
      {std::make_shared<UI64Scalar>(1), std::make_shared<UI64Scalar>(std::numeric_limits<uint64_t>::max())},
      {std::make_shared<TimestampScalar>(999999999, TimeUnit::NS),
       std::make_shared<TimestampScalar>(1, TimeUnit::S)},
      {std::make_shared<Date32Scalar>(-3), std::make_shared<Date32Scalar>(3)},
      // Other kinds come after the numbers and order by kind number.
      {F64(1e300), std::make_shared<I8Scalar>(-100)},
      {std::make_shared<I8Scalar>(100), std::make_shared<I16Scalar>(-100)},
      {std::make_shared<TimestampScalar>(9, TimeUnit::S), std::make_shared<DurationScalar>(1, TimeUnit::S)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a->ToString() + " < " + c.b->ToString());
    EXPECT_TRUE(Lt(c.a, c.b));
    // An order that answered true for everything would pass the line above.
    EXPECT_FALSE(Lt(c.b, c.a));
  }
  // Equivalent pairs: neither before the other.
  for (const auto& [a, b] : std::vector<std::pair<std::shared_ptr<Scalar>, std::shared_ptr<Scalar>>>{
           {F64(kNaN), F64(kNaN)},
           {F64(kNaN), std::make_shared<F32Scalar>(NAN)},
           {I64(1), F64(1.0)},
           {F64(0.0), F64(-0.0)},
           {Scalar::Null(), Scalar::Null()},
           {std::make_shared<TimestampScalar>(1, TimeUnit::S),
            std::make_shared<TimestampScalar>(1000, TimeUnit::MS)}}) {
    EXPECT_FALSE(Lt(a, b)) << a->ToString() << " " << b->ToString();
    EXPECT_FALSE(Lt(b, a)) << a->ToString() << " " << b->ToString();
  }
}

TEST(ColumnNameCompareTest, ScalarOrderIsStrictWeakAndSortsTotally) {
  const auto scalars = MixedScalars();
  ExpectStrictWeakOrder(scalars, Lt);
  // Equal labels are the equivalent ones, so that a lookup and a sorted set agree.
  for (const auto& a : scalars) {
    for (const auto& b : scalars) {
      // The pairs include each scalar with itself, so NaN has to equal itself here too.
      EXPECT_EQ(Eq(a, b), !Lt(a, b) && !Lt(b, a)) << a->ToString() << " vs " << b->ToString();
    }
  }

  auto sorted = scalars;
  std::stable_sort(sorted.begin(), sorted.end(), Lt);
  for (size_t i = 1; i < sorted.size(); ++i) {
    // Neighbours are enough: the order has just been checked as transitive, so no later entry can
    // belong before an earlier one.
    EXPECT_FALSE(Lt(sorted[i], sorted[i - 1])) << i;
  }
  // Stable: the two NaNs and the two Nones keep their input order.
  const auto position = [&](const std::shared_ptr<Scalar>& s) {
    // Searches by pointer, because equal scalars such as the two NaNs have to be told apart.
    return std::find(sorted.begin(), sorted.end(), s) - sorted.begin();
  };
  EXPECT_LT(position(scalars[0]), position(scalars[1]));
  EXPECT_EQ(position(scalars[0]), 0);
  EXPECT_LT(position(scalars[22]), position(scalars[23]));
  // NaN ends the numbers; the kinds outside the comparable eight follow by kind number.
  EXPECT_EQ(sorted[position(scalars[23]) + 1]->type(), Scalar::Type::I8);
  // Of the kinds in the list, Date32 has the highest kind number.
  EXPECT_EQ(sorted.back()->type(), Scalar::Type::Date32);
}

TEST(ColumnNameCompareTest, VisitScalarRefusesKindsWithoutVisitor) {
  // Counts visits, to show that an unsupported kind is refused before the visitor sees it.
  int calls = 0;
  const Status status = internal::visitScalar(std::make_shared<I8Scalar>(1), [&](const auto&) {
    ++calls;
    return Status::OK();
  });
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "Unsupported scalar type: int8");
  EXPECT_EQ(calls, 0);
  std::string seen;
  // The visitor receives the concrete scalar by reference, and its own status comes back to the
  // caller.
  EXPECT_TRUE(internal::visitScalar(Str("a"), [&](const auto& s) {
                seen = s.TypeName();
                return Status::OK();
              }).ok());
  EXPECT_EQ(seen, "utf8");
}

TEST(ColumnNameCompareTest, ElementsAndNames) {
  const auto tuple_a1 = ColumnName::SingleFromScalars({Str("a"), I64(1)});
  const auto tuple_a1f = ColumnName::SingleFromScalars({Str("a"), F64(1.0)});
  EXPECT_TRUE(tuple_a1 == tuple_a1f);
  // For == the form counts: one tuple label ('a', 1) differs from two levels 'a' and 1.
  EXPECT_FALSE(tuple_a1 == ColumnName::MultiFromScalars({Str("a"), I64(1)}));
  EXPECT_FALSE(tuple_a1 == ColumnName::SingleFromScalars({Str("a")}));
  EXPECT_FALSE(tuple_a1 == N("a"));

  // The last argument limits how many leading levels are compared. With 1, ['a', 'x'] matches 'a';
  // with 2, the shorter name has no second level to offer; with 0, nothing is left to differ, so
  // even 'b' matches.
  EXPECT_TRUE(ColumnNameEquals(*M({"a", "x"}), *N("a"), 1));
  EXPECT_FALSE(ColumnNameEquals(*M({"a", "x"}), *N("a"), 2));
  EXPECT_TRUE(ColumnNameEquals(*M({"a", "x"}), *N("b"), 0));
  EXPECT_TRUE(ColumnNameEquals(*N("a"), *M({"a"}), -1));  // the form plays no part
  EXPECT_TRUE(M({"a", "x"})->Equals(*M({"a", "y"}), 1));

  // The operators accept empty pointers: two are equal, and one never equals a name.
  std::shared_ptr<ColumnName> empty1, empty2;
  EXPECT_TRUE(empty1 == empty2);
  EXPECT_FALSE(empty1 == N("a"));
  EXPECT_TRUE(empty1 != N("a"));

  EXPECT_TRUE(*N("z") < *M({"a", "b"}));  // single-level first
  EXPECT_TRUE(*M({"a"}) < *M({"a", "b"}));  // fewer levels first
  EXPECT_TRUE(*M({"a", "z"}) < *M({"b", "a"}));  // first differing level
  EXPECT_TRUE(*M({"a", "a"}) < *M({"a", "b"}));
  EXPECT_FALSE(*M({"a", "b"}) < *M({"a", "b"}));
  EXPECT_FALSE(*ColumnName::MultiFromScalars({}) < *ColumnName::MultiFromScalars({}));
  EXPECT_TRUE(*N("z") < *T({"a"}));  // scalar labels before tuple labels
  EXPECT_TRUE(*T({"a"}) < *T({"a", "b"}));
  // Tuples are decided by the first differing element before their length, so the longer ('a',
  // 'b') precedes ('b'). Length settles it only when one is the start of the other, as above.
  EXPECT_TRUE(*T({"a", "b"}) < *T({"b"}));
}

TEST(ColumnNameCompareTest, NameOrderIsStrictWeakAndKeepsSetsApart) {
  const std::vector<std::shared_ptr<ColumnName>> names = {
      N("a"), N("b"), ColumnName::None(), ColumnName::Single(F64(kNaN)), ColumnName::Single(I64(1)),
      ColumnName::Single(F64(1.0)), T({"a"}), T({"a", "b"}), T({"b"}), ColumnName::SingleFromScalars({}),
      M({"a"}), M({"a", "b"}), M({"a", "c"}), M({"b", "a"}), T({"a"})->Append("b"),
      ColumnName::MultiFromScalars({}), ColumnName::MultiFromScalars({Str("a"), F64(kNaN)})};
  ExpectStrictWeakOrder(names, [](const auto& a, const auto& b) { return *a < *b; });

  // No comparator is given, so this relies on the default order of these pointers going by name
  // and not by address. The lookups below use newly built names and would find nothing otherwise.
  std::set<std::shared_ptr<ColumnName>> set;
  // Of the 17 names only 1.0 is turned away, as 1 is already there, which leaves 16.
  for (const auto& name : names) set.insert(name);
  // 1 and 1.0 are one label; the two tuples ('a') and ('a', 'b') stay apart from 'a' and 'b'.
  EXPECT_EQ(set.size(), names.size() - 1);
  EXPECT_EQ(set.count(ColumnName::Single(F64(kNaN))), 1u);
  EXPECT_EQ(set.count(T({"a", "b"})), 1u);
  EXPECT_EQ(set.count(T({"c"})), 0u);
}

}  // namespace
}  // namespace velocane
