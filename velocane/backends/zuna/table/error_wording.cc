/*
 * Keeps library internals out of the errors users see. WordKernelError passes a message through
 * unless IsInternalErrorText recognises it; otherwise it logs the original and builds a new one
 * from the kernel's name and the tables among its arguments. A column or index level of mixed
 * values is named at once, and failing that the message lists the data columns' dtypes as
 * PandasDtypeName spells them.
 */
#include "velocane/backends/zuna/table/error_wording.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <arrow/type.h>

#include "lumo/lib/log.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/table/table.h"

namespace zunabe {
namespace {

constexpr char kErrorWordingLog[] = "velocane/backends/zuna/error_wording.cc";

// Pieces of the texts that Arrow's compute layer, pyarrow, C++ and the kernel library's own
// routines write, and pandas never does.
constexpr std::string_view kInternalPieces[] = {
    "No function registered with name", "has no kernel matching input types", "Unsupported cast from",
    "using function cast_", "makeArray", "AppendScalar", "zuna::", "zunabe", "arrow::", "std::",
    "Traceback", "pyarrow/", "ArrowInvalid", "ArrowTypeError", "ArrowNotImplementedError",
    "ArrowIndexError", "ArrowKeyError", "ArrowCapacityError", "ArrowMemoryError", "ArrowException",
    "ArrowSerializationError", "ArrowCancelled", "sparse_union"};

}  // namespace

// The prefix has to be tested before the pieces, since "ArrowException" is one of them:
// "ArrowException: x" is passed on, but the same words later in a text mark it as internal.
bool IsInternalErrorText(std::string_view text) {
  // pyarrow's own exception, raised where pandas passes it on (the bridge's "ArrowException: ").
  if (text.starts_with("ArrowException: ")) return false;
  // One piece found anywhere in the text is enough, and case matters.
  return std::any_of(std::begin(kInternalPieces), std::end(kInternalPieces),
                     [&](std::string_view piece) { return text.find(piece) != std::string_view::npos; });
}

std::string PandasDtypeName(const arrow::DataType& type) {
  // Indexed by arrow::TimeUnit, whose values run from SECOND = 0 to NANO = 3, so the order of
  // these entries must not change.
  static constexpr const char* kUnits[] = {"s", "ms", "us", "ns"};
  switch (type.id()) {
    case arrow::Type::HALF_FLOAT: return "float16";
    case arrow::Type::FLOAT: return "float32";
    case arrow::Type::DOUBLE: return "float64";
    case arrow::Type::TIMESTAMP: {
      // An array of milliseconds in UTC gives "datetime64[ms, UTC]", one without a zone
      // "datetime64[ms]".
      const auto& t = static_cast<const arrow::TimestampType&>(type);
      const std::string zone = t.timezone().empty() ? "" : ", " + t.timezone();
      return std::string("datetime64[") + kUnits[t.unit()] + zone + "]";
    }
    case arrow::Type::DURATION:
      return std::string("timedelta64[") + kUnits[static_cast<const arrow::DurationType&>(type).unit()] + "]";
    case arrow::Type::DICTIONARY: return "category";
    default:
      // Arrow and pandas spell integers and bool alike ("int64", "uint8", "bool"), unlike the
      // floats, which need their own cases above. Strings, dates, lists and the like fall through
      // to "object".
      if (arrow::is_integer(type.id()) || type.id() == arrow::Type::BOOL) return type.ToString();
      return "object";
  }
}

std::string WordKernelError(const vevo::AsyncKernelFrame& frame, llvm::StringRef message) {
  const std::string_view text(message.data(), message.size());
  if (!IsInternalErrorText(text)) return std::string(text);
  std::string operation = frame.kernel_name().str();
  // The 9 characters erased are exactly the prefix "velocane.", dot included.
  if (operation.starts_with("velocane.")) operation.erase(0, 9);
  // The returned message no longer contains the original text, so this log entry is where it can
  // still be found.
  LUMO_LOG_AT(kErrorWordingLog, 2) << operation << ": " << text << "\n";
  std::vector<std::string> dtypes;
  for (runa::AsyncValue* argument : frame.GetArguments()) {
    const std::shared_ptr<ZunaTable> table = TableOfValue(argument);
    // Arguments that hold no table, such as plain attributes, add nothing to the message.
    if (table == nullptr) continue;
    for (const auto& column : table->data_columns) {
      // Returning here drops the dtypes collected so far: the mixed column is the more specific
      // thing to report.
      if (IsMixedValues(*column->Type())) {
        return "NotImplemented: " + operation + " is not supported for the object column " +
               column->name->ToString() + " of values of several types";
      }
      std::string dtype = PandasDtypeName(*column->Type());
      // The linear search keeps each dtype once, in order of first appearance across all the
      // tables.
      if (std::find(dtypes.begin(), dtypes.end(), dtype) == dtypes.end()) dtypes.push_back(std::move(dtype));
    }
    // (an index level of such values, where no data column holds them)
    for (const auto& level : table->index_columns) {
      // Index levels are checked for mixed values only; their dtypes are not added to the list.
      if (IsMixedValues(*level->Type())) {
        return "NotImplemented: " + operation + " is not supported for the object index level " +
               level->name->ToString() + " of values of several types";
      }
    }
  }
  std::string worded = "NotImplemented: " + operation + " is not supported";
  for (size_t i = 0; i < dtypes.size(); ++i) {
    // One dtype gives "... is not supported for dtype int64", two give "... for dtypes int64,
    // object", and with none the sentence ends at "supported".
    worded += (i == 0 ? (dtypes.size() == 1 ? " for dtype " : " for dtypes ") : ", ") + dtypes[i];
  }
  return worded;
}

}  // namespace zunabe
