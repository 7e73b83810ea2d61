// Column names: an ordinary label, a tuple label, or one value per level of a multi-level
// column index, for data columns, index columns and the names of the column index alike.
//
// A name is immutable and shared by `std::shared_ptr<ColumnName>`; every derivation makes a new
// name whose levels share the scalars of their source. Scalars inside names are never null
// pointers: None is a `NullScalar`.
#ifndef VELOCANE_LIB_COLUMN_NAME_H_
#define VELOCANE_LIB_COLUMN_NAME_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velocane/lib/metadata/status.h"
#include "velocane/lib/scalar.h"

namespace velocane {

// One T (alternative 0) or a tuple of further values or tuples (alternative 1). Asking for the
// alternative it does not hold throws `std::bad_variant_access`.
template <typename T>
struct RecursiveVector : std::variant<T, std::vector<RecursiveVector<T>>> {
  using Base = std::variant<T, std::vector<RecursiveVector<T>>>;
  using Base::Base;
  using Base::operator=;
};

// One value given on its own (`is_scalar`, `values` holds exactly it), or a list of values.
template <typename T>
struct VectorOrScalarOf {
  // The empty list.
  VectorOrScalarOf() = default;
  // The scalar form; the value is copied (a shared pointer is shared, not cloned).
  explicit VectorOrScalarOf(T value) : is_scalar(true) { values.push_back(std::move(value)); }
  // The list form, also for a list of one or none.
  explicit VectorOrScalarOf(std::vector<T> values) : values(std::move(values)), is_scalar(false) {}

  std::vector<T> values;
  bool is_scalar = false;
};

// One level of a column name: a scalar, or a tuple of levels.
using ColumnNameLevel = RecursiveVector<std::shared_ptr<Scalar>>;

class ColumnName {
 public:
  using Level = ColumnNameLevel;

  // A single-level name when `levels` is in scalar form (it then holds exactly one level),
  // otherwise a multi-level name with one entry per level.
  explicit ColumnName(VectorOrScalarOf<Level> levels) : levels_(std::move(levels)) {}

  // The single-level name None.
  static std::shared_ptr<ColumnName> None();
  static std::shared_ptr<ColumnName> Single(std::shared_ptr<Scalar> scalar);
  // A single-level name holding a new valid `StringScalar` of `text`.
  static std::shared_ptr<ColumnName> Single(const std::string& text);
  // A single-level tuple label of `scalars` (none gives the empty tuple).
  static std::shared_ptr<ColumnName> SingleFromScalars(
      const std::vector<std::shared_ptr<Scalar>>& scalars);
  // A multi-level name with one level per scalar.
  static std::shared_ptr<ColumnName> MultiFromScalars(
      const std::vector<std::shared_ptr<Scalar>>& scalars);
  static std::shared_ptr<ColumnName> MultiFromStrings(const std::vector<std::string>& texts);
  // n unnamed levels: `None()` when n is 1 and the multi-level form is not forced, else a
  // multi-level name of n None levels. Throws `std::length_error` for a negative n.
  static std::shared_ptr<ColumnName> MakeDefaultColumnNames(int n, bool force_multi_level);

  const VectorOrScalarOf<Level>& levels() const { return levels_; }
  bool IsSingleLevel() const { return levels_.is_scalar; }
  int LevelCount() const { return static_cast<int>(levels_.values.size()); }

  // All levels of this name (a single-level name contributes its one level, tuple or not)
  // followed by one level holding `scalar`, as a multi-level name.
  std::shared_ptr<ColumnName> Append(std::shared_ptr<Scalar> scalar) const;
  std::shared_ptr<ColumnName> Append(const std::string& text) const;
  // The levels from position n on: one remaining level gives a single-level name, zero or two
  // and more a multi-level one. Throws `std::out_of_range` unless 0 <= n <= LevelCount().
  std::shared_ptr<ColumnName> DropLevels(int n) const;
  // The multi-level name of the elements of the first level, which must be a tuple
  // (`std::bad_variant_access` otherwise; `std::out_of_range` for a name without levels).
  std::shared_ptr<ColumnName> ToMultiLevel() const;
  // A single-level name: this one's level, or the tuple of a multi-level name's scalars; null
  // for a multi-level name with a tuple level.
  std::shared_ptr<ColumnName> ToSingleLevel() const;
  // Whether every level from `position` on holds an empty `StringScalar` (true when there are
  // none); false when the name has fewer than `position` levels. Throws `std::out_of_range`
  // for a negative position.
  bool EndsWithEmptyString(int position) const;
  // 'a', ('a', 1), ['a', 'b'], [].
  std::string ToString() const;
  // The text of the first level's string scalar. Throws `std::out_of_range` for a name
  // without levels, `std::bad_variant_access` for a tuple level and `std::invalid_argument`
  // for a scalar of another kind.
  const std::string& GetSingleLevelStringUnsafe() const;
  // The scalar of every level; `std::bad_variant_access` at the first tuple level.
  std::vector<std::shared_ptr<Scalar>> GetColumnNameToScalarsUnsafe() const;

  // Equality of the first n levels and the label order (column_name_compare.h).
  bool Equals(const ColumnName& other, int32_t n) const;
  bool operator<(const ColumnName& other) const;

 private:
  VectorOrScalarOf<Level> levels_;
};

// The text of one level: a scalar's `ToString()`, or "(" + elements joined by ", " + ")".
std::string ToString(const ColumnNameLevel& level);
// The names' texts joined by "," (no spaces, no brackets).
std::string ToString(const std::vector<std::shared_ptr<ColumnName>>& names);

std::vector<std::shared_ptr<ColumnName>> ConcatColumnNameVectors(
    std::vector<std::shared_ptr<ColumnName>> first,
    const std::vector<std::shared_ptr<ColumnName>>& second);

bool HasMultiLevelColumnName(const std::vector<std::shared_ptr<ColumnName>>& names);

// `count` level scalars of `name` from `start` on: a multi-level name when more than one or
// when `force_multi_level`, else a single-level name of the one scalar. Throws
// `std::out_of_range` when the range leaves the levels or is empty without the flag.
std::shared_ptr<ColumnName> SliceColumnName(const std::shared_ptr<ColumnName>& name, int start,
                                            int count, bool force_multi_level);

// Ascending positions of the names matching `searched`: over all levels with `all_levels`,
// otherwise as a prefix (a partial key selects every column under it). A single-level tuple
// looks for its elements as levels when some name is multi-level.
std::vector<int32_t> FindColumnIndicesByName(const std::vector<std::shared_ptr<ColumnName>>& names,
                                             std::shared_ptr<ColumnName> searched,
                                             bool all_levels);

// The one position of the searched column (prefix matching; a multi-level match must have only
// empty texts after the searched levels); -1 when nothing matches and `must_exist` is false.
// Errors: "KeyError: <name>", "ValueError: column label is not unique: <name>",
// "ValueError: multiple columns were selected".
Result<int> FindSingleColumnIndexByName(const std::vector<std::shared_ptr<ColumnName>>& names,
                                        std::shared_ptr<ColumnName> searched, bool must_exist);

// Names compare as labels: the same object (both empty included), else full equality
// (column_name_compare.h); an empty pointer equals no name. Declared beside the class so that
// no file compares two names by their pointers for want of an include.
bool operator==(const std::shared_ptr<ColumnName>& a, const std::shared_ptr<ColumnName>& b);
bool operator!=(const std::shared_ptr<ColumnName>& a, const std::shared_ptr<ColumnName>& b);

}  // namespace velocane

#endif  // VELOCANE_LIB_COLUMN_NAME_H_
