// The storage pandas holds a column's values in (Column::pyarrow_storage), carried from the
// columns an operation reads to the columns it makes: pandas keeps the storage of the values it
// computes from. Texts of pandas' nullable string dtype are "string[pyarrow]"; numbers,
// booleans, other texts, times, dates and durations are pd.ArrowDtype of their type (pandas'
// ArrowExtensionArray).
#ifndef VELOCANE_BACKENDS_ZUNA_TABLE_STORAGE_KINDS_H_
#define VELOCANE_BACKENDS_ZUNA_TABLE_STORAGE_KINDS_H_

#include <memory>
#include <vector>

#include "velocane/backends/zuna/table/table.h"

namespace zunabe {

// Whether `column` holds pandas' nullable string texts (or a categorical of them).
bool HoldsNullableTexts(const Column& column);

// Whether pandas has a pd.ArrowDtype form of `column` that our export makes: numbers and
// booleans of a nullable dtype (NA for a missing value), texts of none, times, dates and durations.
bool HasArrowDtypeForm(const Column& column);

// Whether `column` is held as pd.ArrowDtype of its type (the flag on a column of that form).
bool HoldsArrowDtype(const Column& column);

// Whether `column` holds texts as pd.ArrowDtype (pa.string(), pa.large_string()): pandas skips
// their missing values and answers in Arrow's types, where it refuses objects beside None.
bool HoldsArrowTexts(const Column& column);

// Whether `column` is a categorical whose categories pandas holds as pd.ArrowDtype of their
// type (the flag on a categorical of categories of no nullable dtype).
bool HoldsArrowCategories(const Column& column);

// `output` with the pyarrow-storage flag on every nullable string column (data or index; a
// categorical's categories too) made from texts of that storage, and on every column of
// HasArrowDtypeForm made from values held as pd.ArrowDtype, and on every categorical of
// categories of no nullable dtype made from categoricals of HoldsArrowCategories: where an input column of the same
// name holds such values, or, without a namesake, where all the inputs' values of that kind
// (texts; other values) are such. `output` itself where nothing changes. Columns shared with
// the inputs are copied, never changed.
std::shared_ptr<ZunaTable> WithStorageKindsOf(const std::vector<const ZunaTable*>& inputs,
                                              std::shared_ptr<ZunaTable> output);
std::shared_ptr<ZunaTable> WithStorageKindsOf(const std::vector<std::shared_ptr<ZunaTable>>& inputs,
                                              std::shared_ptr<ZunaTable> output);

// WithStorageKindsOf for texts of pandas' string dtype and categoricals only: where the operation
// flags its answers in pd.ArrowDtype itself (an operator's, which keeps the storage of the operand
// whose array answers, not of any namesake).
std::shared_ptr<ZunaTable> WithTextStorageKindsOf(const std::vector<const ZunaTable*>& inputs,
                                                  std::shared_ptr<ZunaTable> output);

// `output` with the flag on its nullable numbers and booleans of data where some input holds texts of
// Arrow's storage: pandas answers a comparison or the counts of such texts in pd.ArrowDtype
// (bool[pyarrow], int64[pyarrow], double[pyarrow]).
std::shared_ptr<ZunaTable> WithArrowAnswersOf(const std::vector<const ZunaTable*>& inputs,
                                              std::shared_ptr<ZunaTable> output);

// `output` without the pyarrow-storage flag on its data columns of names `input` lacks: pandas
// makes a column written from a scalar in NumPy's dtypes (or objects), whatever the storage of
// the frame's other columns.
std::shared_ptr<ZunaTable> WithNewColumnsOfNumpyStorage(const ZunaTable& input, std::shared_ptr<ZunaTable> output);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_TABLE_STORAGE_KINDS_H_
