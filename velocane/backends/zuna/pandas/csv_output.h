// The CSV output kernels. Values are put in the text pandas writes for them (floats as Python's
// repr, booleans True/False, timestamps with the precision they need, NaN and nulls as the null
// text) before the kernel library's writer writes them. Under the default quoting (None) a
// value that needs quotes makes the whole table be written again with Arrow's Needed quoting,
// which quotes every text value (pandas quotes only the fields that need it); under QUOTE_NONE
// it is Python's csv.Error. QUOTE_ALL quotes missing values too, a row of one empty field is
// written '""' as Python's csv writer does, and a separator may be one non-ASCII character.
#ifndef VELOCANE_BACKENDS_ZUNA_CSV_OUTPUT_H_
#define VELOCANE_BACKENDS_ZUNA_CSV_OUTPUT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <arrow/result.h>
#include <arrow/table.h>

#include "llvm/Support/Error.h"
#include "velocane/backends/zuna/table/table.h"
#include "vevo_runtime/lib/runtime/async/chain.h"
#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"
#include "zuna/src/zuna/io/csv.h"

namespace zunabe {

// "velocane.to_csv": the CSV text. Writer failures are reported by their message alone.
llvm::Expected<std::pair<std::string, runa::Chain>> to_csv(
    const TableHandle& table, const std::string& sep, const std::string& na_rep,
    vevo::Attribute<bool> header, vevo::Attribute<bool> index, vevo::Attribute<int32_t> quoting_style);

// "velocane.write_csv": the same text into the file at `path`.
llvm::Expected<runa::Chain> write_csv(const TableHandle& table, const std::string& path,
                                      const std::string& sep, const std::string& na_rep,
                                      vevo::Attribute<bool> header, vevo::Attribute<bool> index,
                                      vevo::Attribute<int32_t> quoting_style);

namespace internal {

// The Arrow table to write (index columns first with `index`, then the data columns, named by
// their labels with `header`, else empty) and `options` filled from the arguments. A separator
// that is not one character is pandas' TypeError; a label that is not one scalar with `header`
// is NotImplemented; `quoting_style` (Python's csv constants) 0 and 3 are None, 2 Needed, 1 and
// 4 AllValid, others Invalid. A null text the writer cannot hold, and a separator of several
// bytes, are stand-in bytes in `options` that the writing kernels replace.
arrow::Result<std::shared_ptr<arrow::Table>> prepare_table_for_csv(
    const TableHandle& table, zuna::WriteCSVOptions& options, const std::string& sep,
    const std::string& na_rep, bool header, bool index, int32_t quoting_style);

}  // namespace internal
}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_CSV_OUTPUT_H_
