// pandas' pd.ArrowDtype columns (int64[pyarrow], bool[pyarrow], timestamp[ns][pyarrow], ...)
// at the import: which the table holds as they are (Column::pyarrow_storage), and the refusal
// of the others.
#ifndef VELOCANE_BACKENDS_ZUNA_PANDAS_ARROW_DTYPES_H_
#define VELOCANE_BACKENDS_ZUNA_PANDAS_ARROW_DTYPES_H_

#include <memory>

#include <arrow/status.h>
#include <arrow/type_fwd.h>
#include <pybind11/pybind11.h>

namespace zunabe {

// The Arrow type of `dtype` where it is a pd.ArrowDtype, else null.
std::shared_ptr<arrow::DataType> ArrowTypeOfDtype(const pybind11::handle& dtype);

// Whether the table holds values of pd.ArrowDtype(`type`) and the export gives that dtype back:
// integers, floats, booleans, texts, dates, times and durations.
bool IsHeldArrowDtype(const arrow::DataType& type);

// Whether `dtype` is a categorical whose categories are of a pd.ArrowDtype the table holds (as
// astype("category") of such a column makes it).
bool HasArrowDtypeCategories(const pybind11::handle& dtype);

// Whether pandas computes with values of pd.ArrowDtype(`type`) as with its nullable dtypes (NA
// for a missing value, integers kept): integers, floats and booleans.
bool IsNullableArrowDtype(const arrow::DataType& type);

// NotImplemented naming the dtype for the first column or index level of `frame` (a DataFrame)
// of a pd.ArrowDtype that IsHeldArrowDtype does not cover (lists, structs, decimals, binary, ...).
arrow::Status RefuseOtherArrowDtypes(const pybind11::object& frame);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_PANDAS_ARROW_DTYPES_H_
