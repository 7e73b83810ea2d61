/*
 * Turns the metadata of two tables and their key pairs into a plan that lists, for each output
 * column, its name, its place in either input and how key values are merged. MakeJoinPlan first
 * proves that the keys can be located, then places left index levels, left data columns and right
 * data columns, and last renames labels that both sides share. The position of a pair in leftOn
 * and rightOn ties the steps together, so both lists must stay parallel. JoinMetadata runs the
 * same planner on looser terms and turns failures into null, where MakeJoinPlan returns a status.
 * MakeMetadataFromPlan keeps just the names of a finished plan. The text helpers write labels as
 * Python would, because a suffixed label becomes text.
 */
#include "velocane/lib/metadata/join.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <map>
#include <set>
#include <type_traits>

#include "velocane/lib/column_name_compare.h"
#include "lumo/lib/log.h"

namespace velocane {
namespace {

using KeyType = JoinPlan::OutputColumn::KeyType;
using OutputColumn = JoinPlan::OutputColumn;
using Names = std::vector<std::shared_ptr<ColumnName>>;

// Applies to a pair that yields a single output column. An inner join could read either side, and
// takes the left. The lookup uses at(), so a JoinType outside the four enumerators throws
// std::out_of_range.
KeyType mergedKeyType(JoinType how) {
  static const std::map<JoinType, KeyType> kMerged = {
      {JoinType::Inner, KeyType::MergeLeft},
      {JoinType::Left, KeyType::MergeLeft},
      {JoinType::Right, KeyType::MergeRight},
      {JoinType::Outer, KeyType::MergeBoth},
  };
  return kMerged.at(how);
}

// A key must match exactly one column, counted over data columns and index levels together. Two
// matches of one kind, no match, or one match of each kind are separate errors, so on success
// exactly one of the two lists holds an entry.
Result<ColumnLocation> findKeyLocation(const std::shared_ptr<Metadata>& metadata,
                                       const std::shared_ptr<ColumnName>& key) {
  const auto data = FindColumnIndicesByName(metadata->dataColumns, key, false);
  if (data.size() > 1) return Status::Error("key is not unique: " + key->ToString());
  const auto index = FindColumnIndicesByName(metadata->indexColumns, key, false);
  if (index.size() > 1) return Status::Error("key is not unique: " + key->ToString());
  if (data.empty() && index.empty()) return Status::Error("KeyError: " + key->ToString());
  if (!data.empty() && !index.empty()) {
    return Status::Error("ValueError: " + key->ToString() +
                         " is both an index level and a column label, which is ambiguous.");
  }
  return data.empty() ? ColumnLocation{index[0], false} : ColumnLocation{data[0], true};
}

// Only for keys that `MakeJoinPlan` has found already; throws otherwise.
ColumnLocation findKeyLocationUnsafe(const std::shared_ptr<Metadata>& metadata,
                                     const std::shared_ptr<ColumnName>& key) {
  return *findKeyLocation(metadata, key);
}

bool IsSingleLevelTuple(const ColumnName& name) {
  return name.IsSingleLevel() && name.LevelCount() == 1 &&
         std::holds_alternative<std::vector<ColumnNameLevel>>(name.levels().values[0]);
}

// The first key whose levels lead `name`, or -1.
int KeyPosition(const Names& keys, const ColumnName& name) {
  for (size_t i = 0; i < keys.size(); ++i) {
    auto key = keys[i];
    // A tuple key such as ("a", "b") can arrive as one level holding the whole tuple, while the
    // column is named over several levels. Without the conversion the level count passed to Equals
    // would be 1 and the tuple would be compared with the first level alone.
    if (!name.IsSingleLevel() && IsSingleLevelTuple(*key)) key = key->ToMultiLevel();
    if (name.Equals(*key, key->LevelCount())) return static_cast<int>(i);
  }
  return -1;
}

// The input whose suffix a column would take. None marks a column that belongs to both inputs.
enum class Side { Left, Right, None };

Side SideOf(const OutputColumn& column) {
  switch (column.keyType) {
    case KeyType::FromLeft:
    case KeyType::MergeLeft:
      return Side::Left;
    case KeyType::FromRight:
    case KeyType::MergeRight:
      return Side::Right;
    // A column that is not a key has a location in just one input, so the unset position tells the
    // side. Key columns carry both locations, which is why they are told apart by keyType above.
    case KeyType::NotKey:
      return column.leftLoc.position < 0 ? Side::Right : Side::Left;
    // MergeBoth mixes values of both inputs, so it takes no part in the overlap search and is not
    // renamed. MergeLeft and MergeRight do have a side, so a merged key can still clash with an
    // ordinary column of the other input.
    default:
      return Side::None;
  }
}

// Overlap is a set question, as in pandas: labels neither of which sorts first are the same
// label, so NaN labels overlap.
bool SameLabel(const ColumnName& a, const ColumnName& b) {
  return !ColumnNameLess(a, b) && !ColumnNameLess(b, a);
}

// Wraps one element as a name of its own, so that it can be stored in and looked up from the set
// of overlapping labels. A tuple element stays one element.
std::shared_ptr<ColumnName> SingleOf(const ColumnNameLevel& element) {
  return std::make_shared<ColumnName>(VectorOrScalarOf<ColumnNameLevel>(element));
}

// Python's repr of a float from its shortest round-trip digits: positional while the decimal
// point lies within 16 digits and not more than 4 places left of the first digit, else
// d.ddde+XX; a whole number keeps ".0".
template <typename F>
std::string PythonFloatText(F value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[64];
  // The overload for F is used, so a 32-bit float gets the shortest digits that identify it as
  // 32-bit: 0.1f gives 0.1, not the longer digits of its value widened to double.
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific);
  if (ec != std::errc()) return "nan";  // unreachable: the buffer holds every float
  std::string text(buf, end);
  std::string sign;
  // The sign is set aside so that text[0] is the first digit in the steps below. Negative zero
  // passes here too and ends as "-0.0".
  if (text[0] == '-') {
    sign = "-";
    text.erase(0, 1);
  }
  const size_t e = text.find('e');
  const int exponent = std::atoi(text.c_str() + e + 1);
  std::string digits;
  for (size_t i = 0; i < e; ++i) {
    if (text[i] != '.') digits += text[i];
  }
  // For 1234.5 the scientific text is 1.2345e+03, so digits is "12345", exponent is 3 and point is
  // 4, which gives "1234.5".
  const int point = exponent + 1;  // digits before the decimal point
  std::string out;
  // The limits in numbers: 0.0001 has point -3 and stays "0.0001", while 0.00001 has point -4 and
  // becomes "1e-05". At the other end 1e15 has point 16 and is written out with ".0", while 1e16
  // has point 17 and becomes "1e+16".
  if (point > -4 && point <= 16) {
    if (point <= 0) {
      out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
      out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, static_cast<size_t>(point)) + "." +
            digits.substr(static_cast<size_t>(point));
    }
  } else {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    const int magnitude = std::abs(exponent);
    out += exponent < 0 ? "e-" : "e+";
    // Python writes at least two exponent digits, so 5 becomes "05" while 100 stays as it is.
    if (magnitude < 10) out += "0";
    out += std::to_string(magnitude);
  }
  return sign + out;
}

// Python's str() (`quoted` false) or repr() (`quoted` true) of one label element.
std::string PythonText(const ColumnNameLevel& element, bool quoted) {
  if (const auto* tuple = std::get_if<std::vector<ColumnNameLevel>>(&element)) {
    std::string text = "(";
    for (size_t i = 0; i < tuple->size(); ++i) {
      if (i > 0) text += ", ";
      // Elements inside a tuple are written as repr whatever `quoted` says, as Python's str() of a
      // tuple does. The one-element tuple needs its trailing comma: ('a',).
      text += PythonText((*tuple)[i], true);
    }
    return text + (tuple->size() == 1 ? ",)" : ")");
  }
  const Scalar& scalar = *std::get<std::shared_ptr<Scalar>>(element);
  switch (scalar.type()) {
    case Scalar::Type::String: {
      const std::string& value = static_cast<const StringScalar&>(scalar).value;
      if (!quoted) return value;
      // Python prefers single quotes and changes to double quotes only when the text holds a
      // single quote and no double quote. So it's is written "it's", and a text with both kinds
      // keeps single quotes and escapes the inner ones.
      const char quote = value.find('\'') != std::string::npos &&
                                 value.find('"') == std::string::npos
                             ? '"'
                             : '\'';
      std::string text(1, quote);
      for (char c : value) {
        if (c == '\\' || c == quote) text += '\\';
        text += c;
      }
      return text + quote;
    }
    case Scalar::Type::F32:
      return PythonFloatText(static_cast<const F32Scalar&>(scalar).value);
    case Scalar::Type::F64:
      return PythonFloatText(static_cast<const F64Scalar&>(scalar).value);
    case Scalar::Type::Bool:
      return static_cast<const BoolScalar&>(scalar).value ? "True" : "False";
    case Scalar::Type::Null:
      return "None";
    default:
      return scalar.ToString();
  }
}

}  // namespace

std::string ColumnLocation::ToString() const {
  return "{" + std::to_string(position) + "," +
         (position < 0 ? "-" : (isData ? "data" : "index")) + "}";
}

std::string ToString(KeyType keyType) {
  switch (keyType) {
    case KeyType::NotKey:
      return "NotKey";
    case KeyType::FromLeft:
      return "FromLeft";
    case KeyType::FromRight:
      return "FromRight";
    case KeyType::MergeLeft:
      return "MergeLeft";
    case KeyType::MergeRight:
      return "MergeRight";
    case KeyType::MergeBoth:
      return "MergeBoth";
  }
  return "Unknown";
}

// The match is exact and case-sensitive, so "Inner" or "cross" is an error.
Result<JoinType> parseHow(const std::string& how) {
  if (how == "inner") return JoinType::Inner;
  if (how == "left") return JoinType::Left;
  if (how == "right") return JoinType::Right;
  if (how == "outer") return JoinType::Outer;
  return Status::Error("Unknown join type: " + how);
}

namespace internal {

std::string SuffixBaseText(const ColumnNameLevel& element) { return PythonText(element, false); }

// The key lists are taken by value, so spreading `on` over both sides here does not reach the
// caller. The join type and the suffixes are not looked at: an unknown type passes here and is
// stopped by parseHow in JoinMetadata.
bool CheckJoinParams(const std::shared_ptr<Metadata>& left, const std::shared_ptr<Metadata>& right,
                     const std::string& /*how*/, Names on, Names leftOn, Names rightOn,
                     bool leftIndex, bool rightIndex, std::optional<std::string> /*leftSuffix*/,
                     std::optional<std::string> /*rightSuffix*/) {
  if (!on.empty()) {
    if (!leftOn.empty() || !rightOn.empty()) return false;
    leftOn = on;
    rightOn = on;
  }
  if (!leftOn.empty() && leftIndex) return false;
  if (rightOn.empty() && rightIndex) return false;
  if (leftOn.size() != rightOn.size()) return false;
  // One match among the data columns or one among the index levels is enough. A key that matches
  // one of each passes here and is refused later by findKeyLocation as ambiguous. An empty key
  // list passes.
  const auto all_found = [](const Metadata& metadata, const Names& keys) {
    for (const auto& key : keys) {
      if (FindColumnIndicesByName(metadata.dataColumns, key, true).size() != 1 &&
          FindColumnIndicesByName(metadata.indexColumns, key, true).size() != 1) {
        return false;
      }
    }
    return true;
  };
  if (!all_found(*left, leftOn)) {
    LUMO_LOG(4) << "CheckJoinParams" << " left keys not found in left table" << "\n";
    return false;
  }
  if (!all_found(*right, rightOn)) {
    LUMO_LOG(4) << "CheckJoinParams" << " right keys not found in right table" << "\n";
    return false;
  }
  return true;
}

}  // namespace internal

Result<JoinPlan> MakeJoinPlan(const std::shared_ptr<Metadata>& left,
                              const std::shared_ptr<Metadata>& right, JoinType how,
                              const Names& leftOn, const Names& rightOn,
                              const std::optional<std::string>& leftSuffix,
                              const std::optional<std::string>& rightSuffix,
                              bool allowSuffixDuplicates) {
  // Positions found in one list are used to index the other below, so unequal lengths would read
  // out of bounds.
  if (leftOn.size() != rightOn.size()) {
    return Status::Error("ValueError: len(right_on) must equal len(left_on)");
  }
  // Both key lists are checked in full before planning starts. The loops below use
  // findKeyLocationUnsafe, which relies on this to not throw, and a bad key is reported as a
  // status rather than an exception.
  for (const auto& key : leftOn) {
    if (auto location = findKeyLocation(left, key); !location.has_value()) {
      return internal::_getStatus(location);
    }
  }
  for (const auto& key : rightOn) {
    if (auto location = findKeyLocation(right, key); !location.has_value()) {
      return internal::_getStatus(location);
    }
  }

  JoinPlan plan;
  const KeyType merged = mergedKeyType(how);
  // Left index levels that are keys.
  for (int32_t i = 0; i < static_cast<int32_t>(left->indexColumns.size()); ++i) {
    const auto& name = left->indexColumns[i]->name;
    const int p = KeyPosition(leftOn, *name);
    // A left index level that is not a key is dropped from the result.
    if (p < 0) continue;
    OutputColumn column{name, merged, {i, false}, findKeyLocationUnsafe(right, rightOn[p]), p};
    // Where the pair goes depends on its names and on the right side. With different names it gets
    // no output column from this loop; a right data key is still output by the last loop under its
    // own name. With equal names it becomes a data column if the right key is one, and stays an
    // index level only if both keys are index levels.
    if (leftOn[p] != rightOn[p]) {
      plan.keyColumns.push_back(std::move(column));
    } else if (column.rightLoc.isData) {
      plan.dataColumns.push_back(std::move(column));
    } else {
      plan.indexColumns.push_back(std::move(column));
    }
  }
  // Left data columns.
  for (int32_t i = 0; i < static_cast<int32_t>(left->dataColumns.size()); ++i) {
    const auto& name = left->dataColumns[i]->name;
    const int p = KeyPosition(leftOn, *name);
    LUMO_LOG(4) << "MakeJoinPlan" << " name=" << name->ToString() << " keyPos=" << p << "\n";
    if (p < 0) {
      plan.dataColumns.push_back({name, KeyType::NotKey, {i, true}, {-1, false}, -1});
      continue;
    }
    const ColumnLocation rightLoc = findKeyLocationUnsafe(right, rightOn[p]);
    // Equal names give one column merged by join type. Different names over two data columns keep
    // both, FromLeft here and FromRight in the next loop. A right index level has no output loop
    // of its own, so the left column then stands for the pair, whatever the join type.
    const KeyType keyType = leftOn[p] == rightOn[p] ? merged
                            : rightLoc.isData      ? KeyType::FromLeft
                                                   : KeyType::MergeLeft;
    plan.dataColumns.push_back({name, keyType, {i, true}, rightLoc, p});
  }
  // Right data columns, but for keys merged into their left partner.
  for (int32_t j = 0; j < static_cast<int32_t>(right->dataColumns.size()); ++j) {
    const auto& name = right->dataColumns[j]->name;
    const int p = KeyPosition(rightOn, *name);
    if (p < 0) {
      plan.dataColumns.push_back({name, KeyType::NotKey, {-1, false}, {j, true}, -1});
    } else if (leftOn[p] != rightOn[p]) {
      plan.dataColumns.push_back(
          {name, KeyType::FromRight, findKeyLocationUnsafe(left, leftOn[p]), {j, true}, p});
    }
  }

  // Names shared by the two sides, by their first element.
  auto& columns = plan.dataColumns;
  // Sides are stored by position in `columns`, so the list must not be reordered or extended from
  // here on.
  std::vector<Side> sides;
  sides.reserve(columns.size());
  for (const auto& column : columns) sides.push_back(SideOf(column));
  std::set<std::shared_ptr<ColumnName>> overlap;
  for (size_t i = 0; i < columns.size(); ++i) {
    // A name without levels has no first element to record, so it must be skipped before values[0]
    // is read.
    if (sides[i] == Side::None || columns[i].name->LevelCount() == 0) continue;
    for (size_t j = 0; j < columns.size(); ++j) {
      if (sides[j] != Side::None && sides[j] != sides[i] &&
          SameLabel(*columns[i].name, *columns[j].name)) {
        // Whole names are compared, but only the first element is recorded. If both sides have
        // ("a", "x"), the set holds "a", and a left column ("a", "y") that has no partner on the
        // right is renamed as well.
        overlap.insert(SingleOf(columns[i].name->levels().values[0]));
        break;
      }
    }
  }

  if (!overlap.empty()) {
    // An absent suffix and an empty one both count as none, and one usable suffix is enough, since
    // renaming one side already separates the names.
    const auto non_empty = [](const std::optional<std::string>& s) { return s && !s->empty(); };
    if (!non_empty(leftSuffix) && !non_empty(rightSuffix)) {
      return Status::Error("ValueError: columns overlap but no suffix specified");
    }
    // New names are collected apart and put in place only after the loop, so that the duplicate
    // check below compares against the names from before renaming.
    std::vector<std::shared_ptr<ColumnName>> renamed(columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
      if (sides[i] == Side::None) continue;
      const auto& suffix = sides[i] == Side::Left ? leftSuffix : rightSuffix;
      // An absent suffix leaves the name and its element types alone. An empty one still goes on,
      // so a number 1 becomes the text "1".
      if (!suffix) continue;
      const auto& name = *columns[i].name;
      std::vector<ColumnNameLevel> elements = name.levels().values;
      bool replaced = false;
      // Every level is tested, not just the first, so with "a" overlapping and suffix "_x" the
      // name ("b", "a") becomes ("b", "a_x"). The lookup builds a new object each time, so it
      // depends on the set ordering names by content rather than by address.
      for (auto& element : elements) {
        if (overlap.count(SingleOf(element)) == 0) continue;
        // The result is a text whatever the element was: 2.0 gives "2.0_x", and a tuple held as
        // one element gives "('a', 'b')_x".
        element = std::make_shared<StringScalar>(internal::SuffixBaseText(element) + *suffix);
        replaced = true;
      }
      if (!replaced) continue;
      renamed[i] = name.IsSingleLevel()
                       ? SingleOf(elements[0])
                       : std::make_shared<ColumnName>(
                             VectorOrScalarOf<ColumnNameLevel>(std::move(elements)));
      // With an empty suffix a text label keeps its value and would be found as a duplicate of its
      // own column.
      if (suffix->empty() || allowSuffixDuplicates) continue;
      // Only columns of the same side count. With the suffix "_x", left columns "a" and "a_x"
      // clash once "a" is renamed.
      for (size_t j = 0; j < columns.size(); ++j) {
        if (sides[j] == sides[i] && columns[j].name == renamed[i]) {
          return Status::Error("MergeError: Passing 'suffixes' which cause duplicate columns {" +
                               renamed[i]->ToString() + "} is not allowed.");
        }
      }
    }
    for (size_t i = 0; i < columns.size(); ++i) {
      if (renamed[i]) columns[i].name = renamed[i];
    }
  }

  auto column_index_names =
      JoinColumnIndexNames(left->column_index_names, right->column_index_names);
  if (!column_index_names.has_value()) return internal::_getStatus(column_index_names);
  plan.column_index_names = *column_index_names;
  return plan;
}

// Levels are compared by position: (x, y) on the left and (x, z) on the right give (x, None). The
// form, single or multi-level, follows the left name.
Result<std::shared_ptr<ColumnName>> JoinColumnIndexNames(const std::shared_ptr<ColumnName>& left,
                                                         const std::shared_ptr<ColumnName>& right) {
  if (left->LevelCount() != right->LevelCount()) {
    return Status::Error("MergeError: Not allowed to merge between different levels");
  }
  // The null pointer means no level at all, which differs from a level named None.
  // MakeMetadataFromPlan replaces it with a name that has zero levels.
  if (left->LevelCount() == 0) return std::shared_ptr<ColumnName>();
  const auto has_tuple_level = [](const ColumnName& name) {
    for (const auto& level : name.levels().values) {
      if (!std::holds_alternative<std::shared_ptr<Scalar>>(level)) return true;
    }
    return false;
  };
  // Must come before the conversion below, which reads each level as a scalar.
  if (has_tuple_level(*left) || has_tuple_level(*right)) {
    return Status::Error("MergeError: cannot merge column-index names with tuple levels");
  }
  auto scalars = left->GetColumnNameToScalarsUnsafe();
  for (size_t i = 0; i < scalars.size(); ++i) {
    if (!equalColumnNameElement(left->levels().values[i], right->levels().values[i])) {
      scalars[i] = Scalar::Null();
    }
  }
  if (left->IsSingleLevel()) return ColumnName::Single(scalars[0]);
  return ColumnName::MultiFromScalars(scalars);
}

// Pairs in keyColumns are left out, as they have no output column of their own.
std::shared_ptr<Metadata> MakeMetadataFromPlan(const JoinPlan& plan) {
  Metadata::Columns data, index;
  for (const auto& column : plan.dataColumns) {
    data.push_back(std::make_shared<ColumnMetadata>(column.name));
  }
  for (const auto& column : plan.indexColumns) {
    index.push_back(std::make_shared<ColumnMetadata>(column.name));
  }
  // A plan without index columns stands for a fresh default index, given here as one level named
  // None, so the result has at least one index level.
  if (index.empty()) index.push_back(std::make_shared<ColumnMetadata>(ColumnName::None()));
  // Metadata always holds column-index names: inputs without a level give a name without one.
  auto column_index_names =
      plan.column_index_names ? plan.column_index_names : ColumnName::MultiFromScalars({});
  return std::make_shared<Metadata>(data, index, column_index_names, index.size() > 1);
}

std::shared_ptr<Metadata> JoinMetadata(const std::shared_ptr<Metadata>& left,
                                       const std::shared_ptr<Metadata>& right,
                                       const std::string& how, Names on, Names leftOn,
                                       Names rightOn, bool leftIndex, bool rightIndex,
                                       std::optional<std::string> leftSuffix,
                                       std::optional<std::string> rightSuffix) {
  // Exceptions derived from std::exception end as null, just like a failed status, so a caller has
  // one kind of failure to test for.
  try {
    LUMO_LOG(4) << "JoinMetadata" << " left=" << ToStringColumnNames(left) << "\n";
    LUMO_LOG(4) << "JoinMetadata" << " right=" << ToStringColumnNames(right) << "\n";
    LUMO_LOG(4) << "JoinMetadata" << " on=[" << ToString(on) << "]" << "\n";
    LUMO_LOG(4) << "JoinMetadata" << " leftOn=[" << ToString(leftOn) << "]" << "\n";
    LUMO_LOG(4) << "JoinMetadata" << " rightOn=[" << ToString(rightOn) << "]" << "\n";
    if (!internal::CheckJoinParams(left, right, how, on, leftOn, rightOn, leftIndex, rightIndex,
                                   leftSuffix, rightSuffix)) {
      LUMO_LOG(4) << "JoinMetadata" << " invalid join params" << "\n";
      return nullptr;
    }
    if (leftIndex || rightIndex) return nullptr;
    // Repeats the spreading of `on` done in CheckJoinParams, which worked on its own copies. Both
    // sides then share the same name objects, so each pair compares equal and is merged.
    if (!on.empty()) {
      leftOn = on;
      rightOn = on;
    }
    const auto type = parseHow(how);
    if (!type.has_value()) return nullptr;
    // Passing true lets suffixes produce repeated names, so the metadata is still given where a
    // caller passing false to MakeJoinPlan would get a MergeError.
    const auto plan =
        MakeJoinPlan(left, right, *type, leftOn, rightOn, leftSuffix, rightSuffix, true);
    if (!plan.has_value()) return nullptr;
    return MakeMetadataFromPlan(*plan);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace velocane
