/*
 * Compares categorical columns by the positions of their categories, and words the refusals pandas
 * gives as Invalid statuses starting with "TypeError:". CompareCategorical takes a categorical on
 * the left and brings both sides to int64 codes; an empty optional means the case is not decided
 * here and the values themselves are to be compared. CheckCategoricalOrderingWithArray judges an
 * ordering against a non-categorical column from the types alone, while OrderWithCategoryValues
 * also looks at the rows. The check refuses times against categories of texts even when no text is
 * present, so the all-false answer for that case is reached only if OrderWithCategoryValues is
 * asked first.
 */
#include "velocane/backends/zuna/compute/categorical_compare.h"

#include <map>
#include <memory>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/compute/binops.h"
#include "velocane/backends/zuna/compute/kinds_apart.h"
#include "zuna/src/zuna/common/pandas_dtype.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/compute/function.h"

namespace zunabe {
namespace {

// Any name but the two equalities counts as an ordering, so only comparison names may be passed
// in.
bool IsOrdering(const std::string& name) { return name != "equal" && name != "not_equal"; }

// Python's name of a scalar's type, as pandas prints it in its messages.
std::string CategoryScalarTypeName(const arrow::DataType& type) {
  if (arrow::is_integer(type.id())) return "int";
  if (arrow::is_floating(type.id())) return "float";
  if (type.id() == arrow::Type::BOOL) return "bool";
  if (type.id() == arrow::Type::STRING || type.id() == arrow::Type::LARGE_STRING) return "str";
  if (type.id() == arrow::Type::TIMESTAMP) return "Timestamp";
  if (type.id() == arrow::Type::DURATION) return "Timedelta";
  if (type.id() == arrow::Type::NA) return "NoneType";
  return type.ToString();
}

// A categorical column with one dictionary for all its chunks.
struct Categories {
  std::shared_ptr<arrow::Array> dictionary;
  std::shared_ptr<arrow::ChunkedArray> codes;  // int64, missing where the row is
  bool ordered = false;
};

arrow::Result<Categories> UnifiedCategoriesOf(const std::shared_ptr<arrow::ChunkedArray>& column) {
  const auto& type = static_cast<const arrow::DictionaryType&>(*column->type());
  Categories out;
  out.ordered = type.ordered();
  std::shared_ptr<arrow::ChunkedArray> unified = column;
  // Codes can be compared across chunks only if they index one dictionary: with ["a", "b"] in one
  // chunk and ["b", "a"] in the next, code 0 would mean "a" and then "b".
  if (column->num_chunks() > 1 && !zuna::IsIdenticalDictionary(column)) {
    ARROW_ASSIGN_OR_RAISE(unified, zuna::UnifyDictionaryChunkedArray(column, nullptr, false));
  }
  arrow::ArrayVector codes;
  for (const auto& chunk : unified->chunks()) {
    const auto& dict = static_cast<const arrow::DictionaryArray&>(*chunk);
    if (out.dictionary == nullptr) out.dictionary = dict.dictionary();
    ARROW_ASSIGN_OR_RAISE(auto cast, zuna::CastTo(arrow::Datum(dict.indices()), arrow::int64(), false, false));
    codes.push_back(cast.make_array());
  }
  // A column without chunks offers no dictionary; an empty one of the value type lets callers use
  // the pointer without a null check.
  if (out.dictionary == nullptr) {
    ARROW_ASSIGN_OR_RAISE(out.dictionary, arrow::MakeEmptyArray(type.value_type()));
  }
  // The type is given explicitly because it cannot be inferred from an empty list of chunks.
  out.codes = std::make_shared<arrow::ChunkedArray>(std::move(codes), arrow::int64());
  return out;
}

// A missing code makes the comparison null, and coalesce then settles it. Codes [0, null, 2] under
// "less" than 1 give [true, null, false] and end as [true, false, false]; under "not_equal" the
// null becomes true.
arrow::Result<arrow::Datum> CompareCodes(const std::string& name, const arrow::Datum& left,
                                         const arrow::Datum& right) {
  ARROW_ASSIGN_OR_RAISE(auto result, zuna::CallFunction(name, {left, right}));
  const auto fill = std::make_shared<arrow::BooleanScalar>(name == "not_equal");
  return zuna::CallFunction("coalesce", {std::move(result), arrow::Datum(fill)});
}

// Whether two dictionaries hold the same values, in any order.
arrow::Result<bool> SameValues(const arrow::Array& a, const arrow::Array& b) {
  // Equal lengths plus every value of `a` being found in `b` prove equal sets only because the
  // values of a dictionary are distinct. Two empty dictionaries of one type do not get here, since
  // CompareCategorical has already found them equal.
  if (a.length() != b.length()) return false;
  arrow::compute::SetLookupOptions lookup(b.Slice(0));
  ARROW_ASSIGN_OR_RAISE(auto found, zuna::CallFunction("is_in", {a.Slice(0)}, &lookup));
  ARROW_ASSIGN_OR_RAISE(auto all, zuna::CallFunction("all", {found}));
  return all.scalar_as<arrow::BooleanScalar>().value;
}

arrow::Status UnorderedRefusal() {
  return arrow::Status::Invalid("TypeError: Unordered Categoricals can only compare equality or not");
}

// Python's dunder of an ordering comparison, reflected where the categorical is on the right.
std::string OrderingDunder(const std::string& name, bool reflected) {
  // Python answers `array < cat` through the categorical's `__gt__`, so the direction flips when
  // the categorical is on the right, while strictness stays.
  if (name == "less") return reflected ? "__gt__" : "__lt__";
  if (name == "less_equal") return reflected ? "__ge__" : "__le__";
  if (name == "greater") return reflected ? "__lt__" : "__gt__";
  return reflected ? "__le__" : "__ge__";
}

bool DictionaryKind(const arrow::DataType& type) { return type.id() == arrow::Type::DICTIONARY; }

// The cast is unchecked: call this only on a type that DictionaryKind has accepted.
bool OrderedDictionaryKind(const arrow::DataType& type) {
  return static_cast<const arrow::DictionaryType&>(type).ordered();
}

}  // namespace

arrow::Status CheckCategoricalOrderingWithArray(const std::string& name, const arrow::DataType& left,
                                                bool left_nullable, const arrow::DataType& right,
                                                bool right_nullable, const std::string& other_class) {
  const bool ordering = name == "less" || name == "less_equal" || name == "greater" || name == "greater_equal";
  // Two categoricals pass as well as two plain columns, since only a mixed pair is judged here.
  if (!ordering || DictionaryKind(left) == DictionaryKind(right)) return arrow::Status::OK();
  const bool reflected = DictionaryKind(right);
  const arrow::DataType& categorical = reflected ? right : left;
  const arrow::DataType& other = reflected ? left : right;
  const bool other_nullable = reflected ? left_nullable : right_nullable;
  // These exceptions hold only when the other column is on the left, where its own array class
  // gets to answer first. With the categorical on the left, control goes straight to the refusals
  // at the end.
  if (reflected) {
    const auto id = other.id();
    const auto categories = static_cast<const arrow::DictionaryType&>(categorical).value_type()->id();
    const bool times = id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION;
    if (times && categories == id) return arrow::Status::OK();  // compared with categories of times
    if (times) {
      return arrow::Status::Invalid("TypeError: Invalid comparison between dtype=", zuna::PandasDtypeName(other),
                                    " and Categorical");
    }
    if (other_nullable && categories == arrow::Type::TIMESTAMP) {
      // A masked array hands NumPy the categories' times, which it does not order with numbers.
      return arrow::Status::Invalid("TypeError: ufunc '", name, "' did not contain a loop with signature matching ",
                                    "types (<class 'numpy.dtypes.", NumpyDTypeClass(other),
                                    "'>, <class 'numpy.dtypes.DateTime64DType'>) -> None");
    }
    // Nullable columns with other categories are left to a comparison by value, even if the
    // categorical is unordered.
    if (other_nullable) return arrow::Status::OK();
  }
  // This comes before the general message, so an unordered categorical is told about its missing
  // order and not about the other side's class.
  if (!OrderedDictionaryKind(categorical)) return UnorderedRefusal();
  return arrow::Status::Invalid("TypeError: Cannot compare a Categorical for op ", OrderingDunder(name, reflected),
                                " with type <class '",
                                other_class.empty() ? PandasArrayClassPath(other, other_nullable) : other_class,
                                "'>.\nIf you want to compare values, use 'np.asarray(cat) <op> other'.");
}

arrow::Result<std::optional<arrow::Datum>> CompareCategorical(const std::string& name,
                                                              const arrow::Datum& left,
                                                              const arrow::Datum& right) {
  if (!left.is_chunked_array() || left.type()->id() != arrow::Type::DICTIONARY) return std::nullopt;
  const bool ordered = static_cast<const arrow::DictionaryType&>(*left.type()).ordered();
  const bool right_categorical = right.type()->id() == arrow::Type::DICTIONARY;
  if (right.is_scalar()) {
    // An untyped null must be caught before the validity test below, which would otherwise return
    // it as undecided instead of refusing it.
    if (IsOrdering(name) && right.type()->id() == arrow::Type::NA) {
      // None orders with no category.
      if (!ordered) return UnorderedRefusal();
      return arrow::Status::Invalid("TypeError: Invalid comparison between dtype=category and NoneType");
    }
    // Equality needs no category order, and a typed null has no position to look up, so both are
    // left undecided.
    if (!IsOrdering(name) || !right.scalar()->is_valid) return std::nullopt;
    if (!ordered) return UnorderedRefusal();
    ARROW_ASSIGN_OR_RAISE(Categories cats, UnifiedCategoriesOf(left.chunked_array()));
    // The scalar's position in the dictionary serves as its code. With categories ["low", "mid",
    // "high"], "mid" becomes 1, and codes [0, 2, 1] under "less" give [true, false, false].
    ARROW_ASSIGN_OR_RAISE(auto probe, arrow::MakeArrayFromScalar(*right.scalar(), 1));
    arrow::compute::SetLookupOptions lookup(cats.dictionary);
    auto position = zuna::CallFunction("index_in", {arrow::Datum(probe)}, &lookup);
    std::shared_ptr<arrow::Scalar> code;
    // A failed lookup is deliberately not propagated: a scalar whose type cannot be looked up
    // among the categories ends in the same TypeError as one that is simply absent.
    if (position.ok()) {
      ARROW_ASSIGN_OR_RAISE(code, position->make_array()->GetScalar(0));
    }
    if (code == nullptr || !code->is_valid) {
      return arrow::Status::Invalid("TypeError: Invalid comparison between dtype=category and ",
                                    CategoryScalarTypeName(*right.type()));
    }
    // index_in answers in int32, while the column's codes are int64.
    ARROW_ASSIGN_OR_RAISE(auto code64, zuna::CastTo(arrow::Datum(code), arrow::int64(), false, false));
    ARROW_ASSIGN_OR_RAISE(auto result, CompareCodes(name, arrow::Datum(cats.codes), code64));
    return result;
  }
  if (!right_categorical || !right.is_chunked_array()) return std::nullopt;
  const bool right_ordered = static_cast<const arrow::DictionaryType&>(*right.type()).ordered();
  // Only the left side is tested here; an ordered left with an unordered right is refused below as
  // having different categories.
  if (IsOrdering(name) && !ordered) return UnorderedRefusal();
  ARROW_ASSIGN_OR_RAISE(Categories a, UnifiedCategoriesOf(left.chunked_array()));
  ARROW_ASSIGN_OR_RAISE(Categories b, UnifiedCategoriesOf(right.chunked_array()));
  const auto different = arrow::Status::Invalid(
      "TypeError: Categoricals can only be compared if 'categories' are the same.");
  if (ordered != right_ordered) return different;
  // Types are compared before values, so that SameValues only looks up values of one type.
  if (!a.dictionary->type()->Equals(*b.dictionary->type())) return different;
  // With identical dictionaries in the same order, equal codes mean equal values and the codes can
  // be compared directly.
  if (a.dictionary->Equals(*b.dictionary)) {
    ARROW_ASSIGN_OR_RAISE(auto result,
                          CompareCodes(name, arrow::Datum(a.codes), arrow::Datum(b.codes)));
    return result;
  }
  // Unordered categoricals with the same categories in another order compare their values.
  ARROW_ASSIGN_OR_RAISE(bool same, SameValues(*a.dictionary, *b.dictionary));
  // Here the same categories stand in another order, so codes disagree: "a" is 0 in ["a", "b"] but
  // 1 in ["b", "a"]. For ordered columns the order is part of the identity, hence the refusal.
  // Unordered ones can only be here for an equality, as orderings were refused above.
  if (ordered || !same) return different;
  return std::nullopt;
}

arrow::Result<std::optional<std::shared_ptr<arrow::ChunkedArray>>> OrderWithCategoryValues(
    const std::string& name, const arrow::ChunkedArray& left, bool left_nullable, const arrow::ChunkedArray& right) {
  if (!IsOrdering(name) || DictionaryKind(*left.type()) || !DictionaryKind(*right.type())) return std::nullopt;
  const auto& categories = *static_cast<const arrow::DictionaryType&>(*right.type()).value_type();
  const auto number = [](arrow::Type::type id) {
    return arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL;
  };
  const auto id = left.type()->id();
  const bool texts = categories.id() == arrow::Type::STRING || categories.id() == arrow::Type::LARGE_STRING;
  // False for an empty column too, which therefore takes the same paths as one with only missing
  // rows.
  const bool present = right.null_count() < right.length();
  // Exactly one side must be boolean; two booleans or two number types fall through as undecided.
  if (left_nullable && number(id) && number(categories.id()) &&
      (id == arrow::Type::BOOL) != (categories.id() == arrow::Type::BOOL)) {
    // Booleans and numbers compare as numbers (the booleans 0 and 1), missing where either is.
    const auto& wider = id == arrow::Type::BOOL ? categories : *left.type();
    // The first cast decodes the categorical to its values, the later ones bring both sides to the
    // number side's type. Left integers [2, 0] against categories true, true become [2, 0] against
    // [1, 1], so "less" gives [false, true]. Nulls are not filled afterwards, unlike in
    // CompareCodes.
    ARROW_ASSIGN_OR_RAISE(auto values,
                          zuna::CastTo(arrow::Datum(right.Slice(0)), categories.GetSharedPtr(), false, true));
    ARROW_ASSIGN_OR_RAISE(auto a, zuna::CastTo(arrow::Datum(left.Slice(0)), wider.GetSharedPtr(), false, true));
    ARROW_ASSIGN_OR_RAISE(auto b, zuna::CastTo(std::move(values), wider.GetSharedPtr(), false, true));
    ARROW_ASSIGN_OR_RAISE(auto compared, zuna::CallFunction(name, {a, b}));
    return compared.chunked_array();
  }
  if (!texts) return std::nullopt;
  const bool times = id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION;
  if (left_nullable && number(id)) {
    // A single present text is enough to refuse the whole column; without one, each row is null,
    // not false.
    if (present) {
      static const std::map<std::string, std::string> kSymbols = {
          {"less", "<"}, {"less_equal", "<="}, {"greater", ">"}, {"greater_equal", ">="}};
      return arrow::Status::Invalid("TypeError: '", kSymbols.at(name), "' not supported between instances of '",
                                    CategoryScalarTypeName(*left.type()), "' and 'str'");
    }
    ARROW_ASSIGN_OR_RAISE(auto missing, arrow::MakeArrayOfNull(arrow::boolean(), left.length()));
    return std::make_shared<arrow::ChunkedArray>(std::move(missing));
  }
  // (pandas takes texts for times only where the categories are some: none are objects)
  bool some_categories = false;
  // Each chunk may carry its own dictionary, so all of them are searched for a category.
  for (const auto& chunk : right.chunks()) {
    some_categories |= static_cast<const arrow::DictionaryArray&>(*chunk).dictionary()->length() > 0;
  }
  if (!times || present || !some_categories) return std::nullopt;
  ARROW_ASSIGN_OR_RAISE(auto none, arrow::MakeArrayFromScalar(arrow::BooleanScalar(false), left.length()));
  return std::make_shared<arrow::ChunkedArray>(std::move(none));
}

}  // namespace zunabe
