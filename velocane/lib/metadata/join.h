// Join planning: what a pandas-style merge of two tables produces, from their metadata alone.
//
// The backend's join kernel executes a `JoinPlan` entry by entry; the pushdown analysis asks
// `JoinMetadata` for the metadata of a join's result.
#ifndef VELOCANE_LIB_METADATA_JOIN_H_
#define VELOCANE_LIB_METADATA_JOIN_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velocane/lib/column_name.h"
#include "velocane/lib/metadata/metadata.h"
#include "velocane/lib/metadata/status.h"

namespace velocane {

enum class JoinType : int32_t { Inner = 0, Left = 1, Right = 2, Outer = 3 };

// Where a column is found in one input table.
struct ColumnLocation {
  int32_t position = -1;  // negative: the column does not come from this input
  bool isData = false;    // counts data columns, else index columns

  // "{2,data}", "{0,index}", "{-1,-}".
  std::string ToString() const;
};

struct JoinPlan {
  struct OutputColumn {
    // What an output column is and where its values come from.
    enum class KeyType : int32_t {
      NotKey = 0,      // copied from the one input that has it
      FromLeft = 1,    // the left column of a key pair, output on its own
      FromRight = 2,   // the right column of a key pair, output on its own
      MergeLeft = 3,   // one output for a key pair, taking the left values
      MergeRight = 4,  // ... taking the right values
      MergeBoth = 5,   // ... the left value where the row has a left side, else the right one
    };

    std::shared_ptr<ColumnName> name;  // after suffixing
    KeyType keyType = KeyType::NotKey;
    ColumnLocation leftLoc;
    ColumnLocation rightLoc;
    int32_t keyPos = -1;  // the key pair in leftOn/rightOn; -1 for a column that is not a key
  };

  std::vector<OutputColumn> dataColumns;
  std::vector<OutputColumn> indexColumns;  // empty: a fresh default index
  std::vector<OutputColumn> keyColumns;    // key pairs without an output column of their own
  std::shared_ptr<ColumnName> column_index_names;  // null when the inputs' have no level
};

// The enumerator's name; "Unknown" outside 0..5.
std::string ToString(JoinPlan::OutputColumn::KeyType keyType);

// "inner", "left", "right", "outer"; anything else is "Unknown join type: <how>".
Result<JoinType> parseHow(const std::string& how);

// Plans a join of `left` and `right` on key pairs (leftOn[i], rightOn[i]). Output order: left
// index levels that became data columns, the left data columns, then the right data columns
// that are not merged into a left key. Overlapping names of the two sides get the suffixes.
Result<JoinPlan> MakeJoinPlan(const std::shared_ptr<Metadata>& left,
                              const std::shared_ptr<Metadata>& right, JoinType how,
                              const std::vector<std::shared_ptr<ColumnName>>& leftOn,
                              const std::vector<std::shared_ptr<ColumnName>>& rightOn,
                              const std::optional<std::string>& leftSuffix,
                              const std::optional<std::string>& rightSuffix,
                              bool allowSuffixDuplicates);

// The result's column-index names: the left's, with None for every level the sides disagree
// on. Null when both have no level.
Result<std::shared_ptr<ColumnName>> JoinColumnIndexNames(const std::shared_ptr<ColumnName>& left,
                                                         const std::shared_ptr<ColumnName>& right);

std::shared_ptr<Metadata> MakeMetadataFromPlan(const JoinPlan& plan);

// The metadata of a join's result; null when it cannot be given (invalid parameters, a join on
// the index, or any planning error).
std::shared_ptr<Metadata> JoinMetadata(const std::shared_ptr<Metadata>& left,
                                       const std::shared_ptr<Metadata>& right,
                                       const std::string& how,
                                       std::vector<std::shared_ptr<ColumnName>> on,
                                       std::vector<std::shared_ptr<ColumnName>> leftOn,
                                       std::vector<std::shared_ptr<ColumnName>> rightOn,
                                       bool leftIndex, bool rightIndex,
                                       std::optional<std::string> leftSuffix,
                                       std::optional<std::string> rightSuffix);

namespace internal {

// Whether the parameters describe a join whose keys are all found, each matching one data
// column or one index level over all its levels.
bool CheckJoinParams(const std::shared_ptr<Metadata>& left, const std::shared_ptr<Metadata>& right,
                     const std::string& how, std::vector<std::shared_ptr<ColumnName>> on,
                     std::vector<std::shared_ptr<ColumnName>> leftOn,
                     std::vector<std::shared_ptr<ColumnName>> rightOn, bool leftIndex,
                     bool rightIndex, std::optional<std::string> leftSuffix,
                     std::optional<std::string> rightSuffix);

// The text a label element takes before a suffix, as Python's str() gives it: a text as is,
// floats in Python's shortest form (2.0, 0.5, 1e+16), True/False, None, tuples as Python
// writes them.
std::string SuffixBaseText(const ColumnNameLevel& element);

}  // namespace internal
}  // namespace velocane

#endif  // VELOCANE_LIB_METADATA_JOIN_H_
