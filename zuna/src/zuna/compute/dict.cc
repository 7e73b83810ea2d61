// The services on dictionary columns: when to unify, and the dictionary-index exchange.
#include "zuna/src/zuna/compute/dict.h"

#include <cstdint>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/int_util.h>

#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/memory_pool.h"

namespace zuna {
namespace {

// Stands in for a null `options`. The function-local static is built once, even under concurrent
// first calls, and the reference stays valid afterwards.
const UnifyDictionaryOptions& DefaultOptions() {
  static const UnifyDictionaryOptions options;
  return options;
}

}  // namespace

// Compares each later dictionary with the first, by address where that can decide and by value
// otherwise. The casts are unchecked, so callers test for a dictionary type first.
bool IsIdenticalDictionary(const std::shared_ptr<arrow::ChunkedArray>& column) {
  if (column->num_chunks() <= 1) return true;
  const auto& first =
      static_cast<const arrow::DictionaryArray&>(*column->chunk(0)).dictionary();
  const auto id = first->type_id();
  // The range test relies on the order of Arrow's type ids, which places the integer and floating
  // types between UINT8 and DOUBLE.
  const bool comparable_by_memory = (id >= arrow::Type::UINT8 && id <= arrow::Type::DOUBLE) ||
                                    id == arrow::Type::STRING ||
                                    id == arrow::Type::LARGE_STRING;
  for (int k = 1; k < column->num_chunks(); ++k) {
    const auto& other =
        static_cast<const arrow::DictionaryArray&>(*column->chunk(k)).dictionary();
    // An address says nothing about validity bitmaps, so the shortcut needs both dictionaries free
    // of nulls, and of one length.
    if (comparable_by_memory && first->length() == other->length() &&
        first->null_count() == 0 && other->null_count() == 0 &&
        first->data()->buffers.size() > 1 && other->data()->buffers.size() > 1) {
      const auto& a = first->data()->buffers[1];
      const auto& b = other->data()->buffers[1];
      const uint8_t* pa = a ? a->data() : nullptr;
      const uint8_t* pb = b ? b->data() : nullptr;
      // The offsets must match as well: slices [0, 3) and [3, 6) of one buffer share its address
      // but hold different entries.
      if (pa == pb && first->offset() == other->offset()) continue;
    }
    // Equals treats NaN as unequal by default, so separate copies of a float dictionary holding a
    // NaN count as different, while a shared one has already passed above.
    if (!first->Equals(*other)) return false;
  }
  return true;
}

// The type check comes first because IsIdenticalDictionary casts without checking. After the early
// returns, the index and value types together choose between the sorted merge and the
// appearance-order one.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> UnifyDictionaryChunkedArray(
    const std::shared_ptr<arrow::ChunkedArray>& column, const UnifyDictionaryOptions* options,
    bool use_threads) {
  const UnifyDictionaryOptions& opts = options ? *options : DefaultOptions();
  if (column->type()->id() != arrow::Type::DICTIONARY) {
    return arrow::Status::Invalid("UnifyDictionaryChunkedArray: not a dictionary column: ",
                                  column->type()->ToString());
  }
  const int num_chunks = column->num_chunks();
  if (num_chunks < 1) return column;
  // A single chunk over ["b", "a"] keeps that order here; with `force` it goes on, and with a
  // signed index type its dictionary becomes ["a", "b"].
  if (!opts.force && (num_chunks == 1 || IsIdenticalDictionary(column))) return column;
  const auto& dict_type = static_cast<const arrow::DictionaryType&>(*column->type());
  // Both conditions must hold: int8 indices over strings are sorted, whereas uint8 indices over
  // strings, or int8 indices over booleans, take the appearance-order path.
  if (internal::IsTypeIn<internal::SignedIntegerTypes>(*dict_type.index_type()) &&
      internal::IsTypeIn<internal::SortedUnifyValueTypes>(*dict_type.value_type())) {
    return internal::UnifyDictionaryZuna(column, opts.ordered.value_or(dict_type.ordered()),
                                         use_threads);
  }
  ZUNA_LOG(2) << "When UnifyDictionaryChunkedArray(), the sort order may differ from that of "
                 "pandas.\n";
  // `opts.ordered` is not passed on, so an override of the flag has no effect on this path.
  return internal::UnifyDictionaryInAppearanceOrder(column, use_threads);
}

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> UnifyDictionaryChunkedArrays(
    std::vector<std::shared_ptr<arrow::ChunkedArray>> columns,
    const UnifyDictionaryOptions* options, bool use_threads) {
  ZUNA_LOG(4) << "UnifyDictionaryChunkedArrays\n";
  for (auto& column : columns) {
    if (column->type()->id() != arrow::Type::DICTIONARY) continue;
    // Replaces the element in the function's own vector; a failure returns at once and drops the
    // columns already unified.
    ARROW_ASSIGN_OR_RAISE(column, UnifyDictionaryChunkedArray(column, options, use_threads));
  }
  return columns;
}

// Brings each side down to one dictionary, sorts it when the type is unordered, and compares the
// two arrays. Index types are not compared, so int8 and int32 columns can match.
arrow::Result<bool> HaveEqualCategories(const std::shared_ptr<arrow::ChunkedArray>& a,
                                        const std::shared_ptr<arrow::ChunkedArray>& b) {
  if (a->type()->id() != arrow::Type::DICTIONARY || b->type()->id() != arrow::Type::DICTIONARY) {
    return arrow::Status::Invalid("HaveEqualCategories: not a dictionary column");
  }
  const auto& a_type = static_cast<const arrow::DictionaryType&>(*a->type());
  const auto& b_type = static_cast<const arrow::DictionaryType&>(*b->type());
  if (a_type.ordered() != b_type.ordered() || !a_type.value_type()->Equals(*b_type.value_type())) return false;
  std::shared_ptr<arrow::Array> categories[2];
  const std::shared_ptr<arrow::ChunkedArray>* columns[2] = {&a, &b};
  for (int side = 0; side < 2; ++side) {
    // Default options do not force a sort, so an ordered column whose chunks share a dictionary is
    // compared in its own category order.
    ARROW_ASSIGN_OR_RAISE(auto unified, UnifyDictionaryChunkedArray(*columns[side], nullptr, true));
    if (unified->num_chunks() == 0) {
      // A column without chunks has no dictionary to read and counts as having no categories.
      // `a_type` serves both sides, as the value types were found equal above.
      ARROW_ASSIGN_OR_RAISE(categories[side], arrow::MakeEmptyArray(a_type.value_type(), EngineMemoryPool()));
    } else {
      categories[side] = static_cast<const arrow::DictionaryArray&>(*unified->chunk(0)).dictionary();
    }
    if (!a_type.ordered()) {
      // Unordered categories compare as sets.
      arrow::compute::ExecContext context(EngineMemoryPool());
      // Unordered ["b", "a"] gives the order [1, 0], and Take turns it into ["a", "b"], equal to a
      // column that listed them that way. Ordered columns skip this and would differ.
      ARROW_ASSIGN_OR_RAISE(auto order, arrow::compute::SortIndices(*categories[side],
                                                                    arrow::compute::SortOrder::Ascending,
                                                                    &context));
      ARROW_ASSIGN_OR_RAISE(arrow::Datum sorted,
                            arrow::compute::Take(categories[side], order,
                                                 arrow::compute::TakeOptions::Defaults(), &context));
      categories[side] = sorted.make_array();
    }
  }
  return categories[0]->Equals(*categories[1]);
}

namespace internal {

// Works in three steps: check every column, build the index columns aside, then swap them in. A
// failure while building therefore also leaves `columns` untouched.
arrow::Result<std::vector<DictionaryConversionRecord>> ConvertDictionaryArraysToIndices(
    std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns) {
  // Checked first, so that a refusal leaves every column as it was.
  for (const auto& column : columns) {
    if (column->type()->id() == arrow::Type::DICTIONARY && column->num_chunks() > 1 &&
        !IsIdenticalDictionary(column)) {
      return arrow::Status::Invalid(
          "ConvertDictionaryArraysToIndices: chunks carry different dictionaries; unify first");
    }
  }
  std::vector<DictionaryConversionRecord> records;
  // Indexed by column position; entries for columns of other types stay null and are never copied
  // back.
  std::vector<std::shared_ptr<arrow::ChunkedArray>> converted(columns.size());
  for (size_t p = 0; p < columns.size(); ++p) {
    const auto& column = columns[p];
    if (column->type()->id() != arrow::Type::DICTIONARY) continue;
    auto type = std::static_pointer_cast<arrow::DictionaryType>(column->type());
    arrow::ArrayVector indices;
    indices.reserve(column->num_chunks());
    for (const auto& chunk : column->chunks()) {
      indices.push_back(static_cast<const arrow::DictionaryArray&>(*chunk).indices());
    }
    std::shared_ptr<arrow::Array> dictionary;
    if (column->num_chunks() > 0) {
      // The check above proved the chunk dictionaries equal, so the first one stands for all of
      // them.
      dictionary = static_cast<const arrow::DictionaryArray&>(*column->chunk(0)).dictionary();
    }
    // The explicit type lets a column without chunks convert too, since there is no chunk to infer
    // it from.
    ARROW_ASSIGN_OR_RAISE(converted[p],
                          arrow::ChunkedArray::Make(std::move(indices), type->index_type()));
    records.push_back({static_cast<int64_t>(p), std::move(type), std::move(dictionary)});
  }
  // Only recorded positions are written, which keeps the null entries of `converted` out of
  // `columns`.
  for (const auto& record : records) columns[record.position] = std::move(converted[record.position]);
  return records;
}

// The inverse of the exchange above: each index chunk is wrapped with the one shared dictionary,
// after the types are checked against `type`.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RevertToDictionaryChunkedArray(
    const std::shared_ptr<arrow::ChunkedArray>& indices,
    const std::shared_ptr<arrow::DataType>& type, const std::shared_ptr<arrow::Array>& dictionary) {
  if (type == nullptr || type->id() != arrow::Type::DICTIONARY) {
    return arrow::Status::Invalid("RevertToDictionaryChunkedArray: not a dictionary type: ",
                                  type == nullptr ? "null" : type->ToString());
  }
  const auto& dict_type = static_cast<const arrow::DictionaryType&>(*type);
  if (!indices->type()->Equals(*dict_type.index_type())) {
    return arrow::Status::Invalid("RevertToDictionaryChunkedArray: indices of type ",
                                  indices->type()->ToString(), " for ", type->ToString());
  }
  std::shared_ptr<arrow::Array> values = dictionary;
  // With empty values the bounds check below refuses any valid index, so only empty or all-null
  // chunks pass.
  if (values == nullptr) {
    ARROW_ASSIGN_OR_RAISE(values, arrow::MakeEmptyArray(dict_type.value_type(), EngineMemoryPool()));
  } else if (!values->type()->Equals(*dict_type.value_type())) {
    return arrow::Status::Invalid("RevertToDictionaryChunkedArray: dictionary of type ",
                                  values->type()->ToString(), " for ", type->ToString());
  }
  arrow::ArrayVector chunks;
  chunks.reserve(indices->num_chunks());
  // Tests `dictionary`, not `values`: a record of a column without chunks has a null dictionary,
  // and such a column comes back without chunks.
  if (indices->num_chunks() == 0 && dictionary != nullptr) {
    // One empty chunk carries the dictionary, so that no rows keep their categories.
    ARROW_ASSIGN_OR_RAISE(auto none, arrow::MakeEmptyArray(dict_type.index_type(), EngineMemoryPool()));
    chunks.push_back(std::make_shared<arrow::DictionaryArray>(type, none, values));
  }
  for (const auto& chunk : indices->chunks()) {
    // The DictionaryArray constructor does not check bounds, so an index past the end would later
    // read outside the dictionary. With 3 values, 0 to 2 pass and 3 or -1 fails; null slots are
    // ignored.
    ARROW_RETURN_NOT_OK(arrow::internal::CheckIndexBounds(
        arrow::ArraySpan(*chunk->data()), static_cast<uint64_t>(values->length())));
    chunks.push_back(std::make_shared<arrow::DictionaryArray>(type, chunk, values));
  }
  return arrow::ChunkedArray::Make(std::move(chunks), type);
}

}  // namespace internal
}  // namespace zuna
