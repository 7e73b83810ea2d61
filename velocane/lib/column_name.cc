/*
 * Builds column labels, derives new ones from them, prints them and finds them in lists of names.
 * Factories end in MakeSingle or MakeMulti, and the form chosen there, one level on its own or a
 * list of levels, steers printing, conversion and search from then on. Lookup runs in two stages:
 * FindColumnIndicesByName collects matching positions through ColumnNameEquals, and
 * FindSingleColumnIndexByName narrows them to one position, -1 or an error. Derived names share
 * scalars with their source, which works because a name's levels are not changed after
 * construction.
 */
#include "velocane/lib/column_name.h"

#include <stdexcept>

#include "velocane/lib/column_name_compare.h"

namespace velocane {
namespace {

using Level = ColumnNameLevel;

std::shared_ptr<ColumnName> MakeSingle(Level level) {
  // A Level argument selects the scalar constructor, even when that Level is itself a tuple, so a
  // tuple label still counts as one level.
  return std::make_shared<ColumnName>(VectorOrScalarOf<Level>(std::move(level)));
}

std::shared_ptr<ColumnName> MakeMulti(std::vector<Level> levels) {
  // A vector of levels matches the list constructor exactly, which wins over converting it to a
  // single tuple Level. One element or none therefore still gives a multi-level name.
  return std::make_shared<ColumnName>(VectorOrScalarOf<Level>(std::move(levels)));
}

std::vector<Level> ScalarLevels(const std::vector<std::shared_ptr<Scalar>>& scalars) {
  return std::vector<Level>(scalars.begin(), scalars.end());
}

bool IsSingleLevelTuple(const ColumnName& name) {
  return name.IsSingleLevel() && name.LevelCount() == 1 &&
         std::holds_alternative<std::vector<Level>>(name.levels().values[0]);
}

}  // namespace

std::shared_ptr<ColumnName> ColumnName::None() { return Single(Scalar::Null()); }

std::shared_ptr<ColumnName> ColumnName::Single(std::shared_ptr<Scalar> scalar) {
  return MakeSingle(Level(std::move(scalar)));
}

std::shared_ptr<ColumnName> ColumnName::Single(const std::string& text) {
  return Single(std::make_shared<StringScalar>(text));
}

std::shared_ptr<ColumnName> ColumnName::SingleFromScalars(
    const std::vector<std::shared_ptr<Scalar>>& scalars) {
  // The explicit Level wraps the whole list as one tuple. Passing the list on without it would
  // give one level per scalar, as MultiFromScalars does.
  return MakeSingle(Level(ScalarLevels(scalars)));
}

std::shared_ptr<ColumnName> ColumnName::MultiFromScalars(
    const std::vector<std::shared_ptr<Scalar>>& scalars) {
  return MakeMulti(ScalarLevels(scalars));
}

std::shared_ptr<ColumnName> ColumnName::MultiFromStrings(const std::vector<std::string>& texts) {
  std::vector<Level> levels;
  levels.reserve(texts.size());
  for (const auto& text : texts) levels.emplace_back(std::make_shared<StringScalar>(text));
  return MakeMulti(std::move(levels));
}

std::shared_ptr<ColumnName> ColumnName::MakeDefaultColumnNames(int n, bool force_multi_level) {
  if (n < 0) throw std::length_error("MakeDefaultColumnNames: negative level count");
  // The count alone does not tell the forms apart: n = 1 gives the single-level None, or [None]
  // when forced, and n = 0 gives a multi-level name without levels.
  if (n == 1 && !force_multi_level) return None();
  std::vector<Level> levels;
  levels.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) levels.emplace_back(Scalar::Null());
  return MakeMulti(std::move(levels));
}

std::shared_ptr<ColumnName> ColumnName::Append(std::shared_ptr<Scalar> scalar) const {
  // The source's levels are copied as they stand, so appending c to the tuple label (a, b) gives
  // two levels, [(a, b), c], and not three.
  std::vector<Level> levels = levels_.values;
  levels.emplace_back(std::move(scalar));
  return MakeMulti(std::move(levels));
}

std::shared_ptr<ColumnName> ColumnName::Append(const std::string& text) const {
  return Append(std::make_shared<StringScalar>(text));
}

std::shared_ptr<ColumnName> ColumnName::DropLevels(int n) const {
  if (n < 0 || n > LevelCount()) {
    throw std::out_of_range("DropLevels: cannot drop " + std::to_string(n) + " of the " +
                            std::to_string(LevelCount()) + " levels of " + ToString());
  }
  std::vector<Level> rest(levels_.values.begin() + n, levels_.values.end());
  // The form follows from what remains: dropping 1 from [a, b] gives the single-level b, and
  // dropping 2 gives []. Dropping 0 from a one-level [a] also turns it into the single-level a.
  if (rest.size() == 1) return MakeSingle(std::move(rest[0]));
  return MakeMulti(std::move(rest));
}

std::shared_ptr<ColumnName> ColumnName::ToMultiLevel() const {
  if (levels_.values.empty()) throw std::out_of_range("ToMultiLevel: the name has no level");
  return MakeMulti(std::get<std::vector<Level>>(levels_.values[0]));
}

std::shared_ptr<ColumnName> ColumnName::ToSingleLevel() const {
  if (IsSingleLevel()) return std::make_shared<ColumnName>(levels_);
  std::vector<Level> elements;
  elements.reserve(levels_.values.size());
  // The scalars are gathered in level order into one tuple, so [a, b] becomes (a, b) and []
  // becomes the empty tuple. Callers must test for the null result, which a tuple level causes.
  for (const auto& level : levels_.values) {
    if (!std::holds_alternative<std::shared_ptr<Scalar>>(level)) return nullptr;
    elements.push_back(level);
  }
  return MakeSingle(Level(std::move(elements)));
}

bool ColumnName::EndsWithEmptyString(int position) const {
  if (position < 0) throw std::out_of_range("EndsWithEmptyString: negative level position");
  // A position equal to the level count passes this test and skips the loop, so a name that ends
  // exactly there counts as ending in empty strings.
  if (LevelCount() < position) return false;
  for (size_t i = static_cast<size_t>(position); i < levels_.values.size(); ++i) {
    const auto* scalar = std::get_if<std::shared_ptr<Scalar>>(&levels_.values[i]);
    if (scalar == nullptr || (*scalar)->type() != Scalar::Type::String) return false;
    if (!static_cast<const StringScalar&>(**scalar).value.empty()) return false;
  }
  return true;
}

std::string ColumnName::ToString() const {
  // The qualifier is needed because the member ToString hides the free functions of that name. A
  // multi-level name keeps its brackets even with one level: [a] against a.
  if (IsSingleLevel() && levels_.values.size() == 1) return velocane::ToString(levels_.values[0]);
  std::string text = "[";
  for (size_t i = 0; i < levels_.values.size(); ++i) {
    if (i > 0) text += ", ";
    text += velocane::ToString(levels_.values[i]);
  }
  return text + "]";
}

// The form is not checked, so a multi-level name yields the text of its first level. The reference
// points into the shared scalar and must not outlive it.
const std::string& ColumnName::GetSingleLevelStringUnsafe() const {
  if (levels_.values.empty()) {
    throw std::out_of_range("GetSingleLevelStringUnsafe: the name has no level");
  }
  const auto& scalar = std::get<std::shared_ptr<Scalar>>(levels_.values[0]);
  if (scalar->type() != Scalar::Type::String) {
    throw std::invalid_argument("GetSingleLevelStringUnsafe: the label " + scalar->ToString() +
                                " is not a string");
  }
  return static_cast<const StringScalar&>(*scalar).value;
}

std::vector<std::shared_ptr<Scalar>> ColumnName::GetColumnNameToScalarsUnsafe() const {
  std::vector<std::shared_ptr<Scalar>> scalars;
  scalars.reserve(levels_.values.size());
  for (const auto& level : levels_.values) {
    scalars.push_back(std::get<std::shared_ptr<Scalar>>(level));
  }
  return scalars;
}

bool ColumnName::Equals(const ColumnName& other, int32_t n) const {
  return ColumnNameEquals(*this, other, n);
}

bool ColumnName::operator<(const ColumnName& other) const { return ColumnNameLess(*this, other); }

std::string ToString(const ColumnNameLevel& level) {
  if (const auto* scalar = std::get_if<std::shared_ptr<Scalar>>(&level)) {
    return (*scalar)->ToString();
  }
  const auto& elements = std::get<std::vector<Level>>(level);
  std::string text = "(";
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) text += ", ";
    text += ToString(elements[i]);
  }
  return text + ")";
}

std::string ToString(const std::vector<std::shared_ptr<ColumnName>>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ",";
    text += names[i]->ToString();
  }
  return text;
}

std::vector<std::shared_ptr<ColumnName>> ConcatColumnNameVectors(
    std::vector<std::shared_ptr<ColumnName>> first,
    const std::vector<std::shared_ptr<ColumnName>>& second) {
  // Only pointers are copied; both the result and `second` refer to the same names.
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

bool HasMultiLevelColumnName(const std::vector<std::shared_ptr<ColumnName>>& names) {
  for (const auto& name : names) {
    if (!name->IsSingleLevel()) return true;
  }
  return false;
}

std::shared_ptr<ColumnName> SliceColumnName(const std::shared_ptr<ColumnName>& name, int start,
                                            int count, bool force_multi_level) {
  const int levels = name->LevelCount();
  // Once start is known to lie in 0..levels, comparing count with levels - start cannot overflow,
  // whereas start + count could. The message needs the 64-bit sum for the same reason.
  if (start < 0 || count < 0 || start > levels || count > levels - start ||
      (count == 0 && !force_multi_level)) {
    throw std::out_of_range("SliceColumnName: levels " + std::to_string(start) + " to " +
                            std::to_string(static_cast<int64_t>(start) + count) + " of " +
                            name->ToString());
  }
  // Scalars are taken from the whole name before slicing, so a tuple level throws even when it
  // lies outside the requested range.
  const auto scalars = name->GetColumnNameToScalarsUnsafe();
  std::vector<std::shared_ptr<Scalar>> slice(scalars.begin() + start,
                                             scalars.begin() + start + count);
  if (count > 1 || force_multi_level) return ColumnName::MultiFromScalars(slice);
  return ColumnName::Single(slice[0]);
}

std::vector<int32_t> FindColumnIndicesByName(const std::vector<std::shared_ptr<ColumnName>>& names,
                                             std::shared_ptr<ColumnName> searched,
                                             bool all_levels) {
  // A tuple key is spread over levels as soon as one name in the list is multi-level: (a, b)
  // becomes [a, b] and can match [a, b, x]. It then no longer matches a single-level tuple (a, b)
  // in the same list, whose first level is a tuple and not a scalar.
  if (IsSingleLevelTuple(*searched) && HasMultiLevelColumnName(names)) {
    searched = searched->ToMultiLevel();
  }
  // This is read after the rewrite above, so the prefix is as long as the spread key: 2 for (a,
  // b), not 1.
  const int32_t n = all_levels ? -1 : searched->LevelCount();
  std::vector<int32_t> positions;
  for (size_t i = 0; i < names.size(); ++i) {
    if (ColumnNameEquals(*names[i], *searched, n)) positions.push_back(static_cast<int32_t>(i));
  }
  return positions;
}

Result<int> FindSingleColumnIndexByName(const std::vector<std::shared_ptr<ColumnName>>& names,
                                        std::shared_ptr<ColumnName> searched, bool must_exist) {
  const auto positions = FindColumnIndicesByName(names, searched, false);
  if (positions.empty()) {
    if (must_exist) return Status::Error("KeyError: " + searched->ToString());
    return -1;
  }
  // Several matches are an error before any of them is examined, so the key a fails on [a, ""] and
  // [a, x] together.
  if (positions.size() > 1) return Status::Error("ValueError: multiple columns were selected");
  const int position = positions[0];
  const ColumnName& found = *names[position];
  if (found.IsSingleLevel()) return position;
  // The search rewrote only its own copy of the pointer, so the tuple is spread again here.
  // Otherwise the count would be 1, and for (a, b) found as [a, b, ""] the check would start at b
  // and fail.
  if (IsSingleLevelTuple(*searched)) searched = searched->ToMultiLevel();
  if (found.EndsWithEmptyString(searched->LevelCount())) return position;
  return Status::Error("ValueError: column label is not unique: " + searched->ToString());
}

}  // namespace velocane
