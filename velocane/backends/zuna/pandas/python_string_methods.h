// pandas' own `.str.replace` and `.str.split` for the patterns that Arrow's functions get wrong
// or never finish on: a pattern that matches the empty string (zero width) makes Arrow's loops
// stand still. The interpreter lock must be held, as in every kernel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <arrow/result.h>

#include "velocane/backends/zuna/table/column.h"

namespace zunabe::internal {

// Whether Python's `re` finds that `pattern` can match with zero width (its smallest width is
// 0); false for a pattern that Python cannot parse (Arrow then gives its own answer).
arrow::Result<bool> RegexMatchesEmpty(const std::string& pattern);

// Series.str.replace(pattern, replacement, n=count, regex=regex) of one string column. A
// regex replacement is in Arrow's syntax (\0 .. \9 for groups).
arrow::Result<std::shared_ptr<Column>> PandasStrReplace(const std::shared_ptr<Column>& column,
                                                        const std::string& pattern,
                                                        const std::string& replacement,
                                                        int64_t count, bool regex);

// Series.str.split(pattern, n=limit, regex=True) of one string column: a list column.
arrow::Result<std::shared_ptr<Column>> PandasStrSplit(const std::shared_ptr<Column>& column,
                                                      const std::string& pattern, int64_t limit);

}  // namespace zunabe::internal
