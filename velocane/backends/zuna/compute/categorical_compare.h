// Comparisons of a categorical column as pandas makes them: an ordered categorical orders by
// its categories, not by the values' own order; an unordered one answers only == and !=.
#ifndef VELOCANE_BACKENDS_ZUNA_COMPUTE_CATEGORICAL_COMPARE_H_
#define VELOCANE_BACKENDS_ZUNA_COMPUTE_CATEGORICAL_COMPARE_H_

#include <memory>
#include <optional>
#include <string>

#include <arrow/chunked_array.h>
#include <arrow/datum.h>
#include <arrow/result.h>

namespace zunabe {

// `name` ("equal", "less", ...) of a categorical column `left` with a scalar or a categorical
// column `right`, rows missing on either side false (true for "not_equal"). An unordered
// categorical refuses ordering with TypeError "Unordered Categoricals can only compare
// equality or not"; a scalar that is no category refuses ordering with TypeError "Invalid
// comparison between dtype=category and <type>"; two categoricals whose categories differ
// (in order, when ordered) raise TypeError "Categoricals can only be compared if
// 'categories' are the same.". Nothing for other operands and for the equality of an
// unordered column with a scalar, which compare the values.
arrow::Result<std::optional<arrow::Datum>> CompareCategorical(const std::string& name,
                                                              const arrow::Datum& left,
                                                              const arrow::Datum& right);

// A categorical column ordered (<, <=, >, >=) against a column of another kind, as pandas
// refuses it whatever the values: an unordered categorical with "Unordered Categoricals can
// only compare equality or not"; an ordered one with "Cannot compare a Categorical for op
// __lt__ with type <class '...'>." naming the other side's array class (the operator
// reflected where the categorical is on the right). With the categorical on the right, times
// and durations refuse it in their own words (unless the categories are of their kind); a
// nullable number column on the left refuses categories of times in NumPy's words, and
// compares other categories value by value (OK here). `other_class`: the path of the other
// side's array class where its type does not tell it (pandas' Arrow arrays), else empty.
arrow::Status CheckCategoricalOrderingWithArray(const std::string& name, const arrow::DataType& left,
                                                bool left_nullable, const arrow::DataType& right,
                                                bool right_nullable, const std::string& other_class = "");

// `name`, an ordering, of a column `left` of another kind against a categorical column `right`,
// which pandas answers from the categorical's values. pandas' masked numbers hand NumPy the
// values: booleans beside numbers compare as numbers (missing where either is); a present text
// is Python's TypeError "'<' not supported between instances of 'int' and 'str'", and without
// one every row is missing (a boolean column). Times and durations take texts for their own
// values, so a categorical with categories of texts but without a present value compares as
// NaT: false in every row. Nothing for other operands (and for texts present beside times,
// refused as Invalid comparison).
arrow::Result<std::optional<std::shared_ptr<arrow::ChunkedArray>>> OrderWithCategoryValues(
    const std::string& name, const arrow::ChunkedArray& left, bool left_nullable, const arrow::ChunkedArray& right);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_COMPUTE_CATEGORICAL_COMPARE_H_
