// Python's own string rules where Arrow's functions differ: full Unicode case mappings and
// character classes of Python's str, Python's regular expressions (pandas' `.str.replace` and
// `.str.split`) for the patterns RE2 reads otherwise or Arrow's loops never finish on. The
// interpreter lock must be held, as in every kernel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

#include "velocane/backends/zuna/table/column.h"

namespace zunabe::internal {

// Whether Python's `re` finds that `pattern` can match with zero width (its smallest width is
// 0); false for a pattern that Python cannot parse (Arrow then gives its own answer).
arrow::Result<bool> RegexMatchesEmpty(const std::string& pattern);

// Python's refusal of `pattern` (re.error), which pandas' contains compiles first to count its
// groups, whatever engine then matches it.
arrow::Status CheckPythonRegex(const std::string& pattern);

// Series.str.replace(pattern, replacement, n=count, regex=regex) of one string column (the
// replacement in Python's syntax).
arrow::Result<std::shared_ptr<Column>> PandasStrReplace(const std::shared_ptr<Column>& column,
                                                        const std::string& pattern,
                                                        const std::string& replacement,
                                                        int64_t count, bool regex);

// Series.str.split(pattern, n=limit, regex=True) of one string column: a list column.
arrow::Result<std::shared_ptr<Column>> PandasStrSplit(const std::shared_ptr<Column>& column,
                                                      const std::string& pattern, int64_t limit);

// Series.str.cat(others, sep=separator) of one column and the others (as long, in row order):
// pandas' answer or refusal where some of them hold mixed values or bytes.
arrow::Result<std::shared_ptr<Column>> PandasStrCat(const std::shared_ptr<Column>& column,
                                                    const std::vector<std::shared_ptr<Column>>& others,
                                                    const std::string& separator);

// Whether every text of a string column (a categorical's categories) is ASCII; true for a
// column of any other type.
bool IsAsciiText(const arrow::ChunkedArray& values);

// Python's str.<method>() of every text of a utf8 or large utf8 column: texts, or booleans for
// the predicates ("is..."). Missing values stay missing. ASCII texts are answered natively in
// the pass that finds the others.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PythonStrMethod(const arrow::ChunkedArray& texts,
                                                                    const std::string& method);

// pandas' str.contains of every text (booleans, missing kept): Python's re.search, or without
// `regex` the pattern in the text, both upper-cased under `ignore_case` (ASCII texts searched
// natively for an ASCII pattern).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PythonContains(const arrow::ChunkedArray& texts,
                                                                   const std::string& pattern, bool ignore_case,
                                                                   bool regex);

}  // namespace zunabe::internal
