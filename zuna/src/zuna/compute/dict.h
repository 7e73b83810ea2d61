// Dictionary (categorical) columns: one dictionary shared by every chunk of a column.
//
// Arrow gives each chunk of a dictionary column a dictionary of its own; kernels that compare
// indices across chunks need one. Chunks that already share one dictionary keep it, in its
// order (pandas' category order). Differing chunk dictionaries are merged into one
// dictionary holding each distinct value once, ascending (NaN after the numbers, -0.0 and 0.0
// one value), and every chunk's indices are rewritten into it. A null entry of dictionaries
// that are merged is no category: it is dropped and the rows that pointed at it become null.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/type.h>

#include "zuna/src/zuna/common/type_dispatch.h"

namespace zuna {

struct UnifyDictionaryOptions {
  // The ordered flag of the type that the sorted unification gives its result; unset keeps
  // the column type's own flag.
  std::optional<bool> ordered;
  // Unify also a column of one chunk or of identical chunk dictionaries (which are otherwise
  // returned as they are), so that its dictionary becomes sorted: for dictionaries built
  // from data, whose order means nothing.
  bool force = false;
};

// `column` (dictionary-typed) with one dictionary for all its chunks, or `column` itself
// when it has no chunks, or (without `force`) one chunk or identical dictionaries. Signed
// index types with int32, int64, uint32, uint64, float, double, string or large_string values
// get the sorted dictionary and the type (index type, value type, `ordered`); other types are
// unified in order of first appearance and keep their type (logged at level 2). A unified
// dictionary longer than the index type can address is refused, as is a column of another
// type. A null `options` is the default record; `use_threads` lets the work run on the CPU
// pool.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> UnifyDictionaryChunkedArray(
    const std::shared_ptr<arrow::ChunkedArray>& column, const UnifyDictionaryOptions* options,
    bool use_threads);

// Every dictionary-typed column of `columns` unified as above; other columns and the order
// stay. The first failure is the result.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> UnifyDictionaryChunkedArrays(
    std::vector<std::shared_ptr<arrow::ChunkedArray>> columns,
    const UnifyDictionaryOptions* options, bool use_threads);

// Whether every chunk of `column` (dictionary-typed, at least one chunk) carries a dictionary
// equal to the first chunk's. Dictionaries over the same memory count as equal unread.
bool IsIdenticalDictionary(const std::shared_ptr<arrow::ChunkedArray>& column);

// Whether two dictionary columns have one categorical dtype in pandas' sense: one ordered
// flag and the same categories, in the same order when ordered. Columns of other types are
// refused.
arrow::Result<bool> HaveEqualCategories(const std::shared_ptr<arrow::ChunkedArray>& a,
                                        const std::shared_ptr<arrow::ChunkedArray>& b);

namespace internal {

// A dictionary column whose dictionary holds only the values that occur in it, shared by all
// chunks, in the categories' order (chunks with differing dictionaries are unified first,
// into ascending order); index type and ordered flag are kept. Other columns, and a
// dictionary column without chunks, are returned unchanged.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RebuildDictionary(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool use_threads);

// The sorted unification: the chunk dictionaries merged into one ascending dictionary, every
// chunk's indices rewritten into it, type (index type, value type, `ordered`). Index types
// other than int8, int16, int32 and int64 are refused ("unsupported dictionary index type"),
// value types other than the eight above too ("unexpected dictionary value type: "), as are
// a unified dictionary too large for the index type and a valid index outside its chunk's
// dictionary. A column without chunks is returned unchanged.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> UnifyDictionaryZuna(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool ordered, bool use_threads);

// The value types of the sorted unification.
using SortedUnifyValueTypes = TypeList<arrow::UInt32Type, arrow::Int32Type, arrow::UInt64Type, arrow::Int64Type,
                                       arrow::FloatType, arrow::DoubleType, arrow::StringType,
                                       arrow::LargeStringType>;

// The chunks of `column` over one dictionary in order of first appearance (Arrow's unifier),
// every index type; the type is kept.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> UnifyDictionaryInAppearanceOrder(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool use_threads);

// `arrays` viewed as T, an element that is not a T (or null) as a null pointer.
template <typename T>
std::vector<std::shared_ptr<T>> DynamicCastArrayVector(const arrow::ArrayVector& arrays) {
  std::vector<std::shared_ptr<T>> out;
  out.reserve(arrays.size());
  for (const auto& array : arrays) out.push_back(std::dynamic_pointer_cast<T>(array));
  return out;
}

// One dictionary column exchanged for its index column.
struct DictionaryConversionRecord {
  // Position of the column in the converted vector.
  int64_t position = 0;
  // The column's type: index type, value type, ordered flag.
  std::shared_ptr<arrow::DictionaryType> type;
  // The dictionary that every chunk carries; null when the column has no chunks.
  std::shared_ptr<arrow::Array> dictionary;
};

// Replaces every dictionary column of `columns` by its index column (the chunks' index
// arrays, shared, of the index type) and returns one record per replaced column, in
// position order, for `RevertToDictionaryChunkedArray`. Kernels on integer keys use it
// after unifying: a column whose chunks carry different dictionaries is refused, and then
// no column is replaced.
arrow::Result<std::vector<DictionaryConversionRecord>> ConvertDictionaryArraysToIndices(
    std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns);

// The dictionary column of `type` (a record's) whose chunks are the chunks of `indices` over
// `dictionary` (a null one counts as empty); indices and dictionary are shared. Index chunks
// of another type than the type's index type, a dictionary of another value type and a valid
// index outside the dictionary are refused.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RevertToDictionaryChunkedArray(
    const std::shared_ptr<arrow::ChunkedArray>& indices,
    const std::shared_ptr<arrow::DataType>& type, const std::shared_ptr<arrow::Array>& dictionary);

}  // namespace internal
}  // namespace zuna

namespace zuna {

// `column` dictionary-encoded, all chunks sharing one dictionary of its distinct values in
// ascending order (type not ordered, int32 indices), as pandas' categories; nulls stay null.
// An empty column gives one empty chunk. A null-typed column gives one chunk of int32
// indices, all null, over an empty null dictionary; a dictionary column keeps its
// categories (only differing chunk dictionaries are unified). An extension type is
// NotImplemented. `use_threads` encodes row slices on the CPU pool.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> DictionaryEncode(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool use_threads);

}  // namespace zuna
