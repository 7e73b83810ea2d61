// The CSV output kernels: the text pandas' to_csv writes, as Python's csv writer lays out the
// values pandas hands it.
//
// Each column's values are first put in pandas' text (floats as NumPy's str without quoting and
// Python's repr with it, booleans True/False, timestamps with the precision the column needs,
// zoned ones each with its own, durations as pandas prints them, categories by their values, the
// values of an object column of mixed values each as Python's str; a missing value is the null
// text). Every field then follows the quoting of Python's csv module (0 QUOTE_MINIMAL, 1
// QUOTE_ALL, 2 QUOTE_NONNUMERIC, 3 QUOTE_NONE, 4 QUOTE_STRINGS, 5 QUOTE_NOTNULL): numbers
// (integers, floats, booleans, a RangeIndex) are left unquoted by 2 and 4, the null text is a
// string; a field that holds the separator, a quote or a line break is quoted whatever the mode,
// except under QUOTE_NONE, where it is Python's csv.Error. A row of one empty field is written
// '""', as Python's csv writer does.
#ifndef VELOCANE_BACKENDS_ZUNA_CSV_OUTPUT_H_
#define VELOCANE_BACKENDS_ZUNA_CSV_OUTPUT_H_

#include <cstdint>
#include <string>
#include <utility>

#include <arrow/result.h>

#include "llvm/Support/Error.h"
#include "velocane/backends/zuna/table/table.h"
#include "vevo_runtime/lib/runtime/async/chain.h"
#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"

namespace zunabe {

// "velocane.to_csv": the CSV text.
llvm::Expected<std::pair<std::string, runa::Chain>> to_csv(
    const TableHandle& table, const std::string& sep, const std::string& na_rep,
    vevo::Attribute<bool> header, vevo::Attribute<bool> index, vevo::Attribute<int32_t> quoting_style);

// "velocane.write_csv": the same text into the file at `path`, which is written only when the
// whole text is made; a directory that does not exist is pandas' OSError.
llvm::Expected<runa::Chain> write_csv(const TableHandle& table, const std::string& path,
                                      const std::string& sep, const std::string& na_rep,
                                      vevo::Attribute<bool> header, vevo::Attribute<bool> index,
                                      vevo::Attribute<int32_t> quoting_style);

namespace internal {

// The CSV text of `table`: the index columns first with `index` (a row number for a table
// without any), then the data columns, the labels as the first row with `header`. A separator
// that is not one character is pandas' TypeError; a label that is not one scalar with `header`
// is NotImplemented; a `quoting_style` outside 0 to 5 is pandas' TypeError.
arrow::Result<std::string> CsvText(const ZunaTable& table, const std::string& sep, const std::string& na_rep,
                                   bool header, bool index, int32_t quoting_style);

}  // namespace internal
}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_CSV_OUTPUT_H_
