/*
 * Swaps ordered categorical columns for their integer codes before a group-by, then turns the
 * codes the group-by picked back into categories. UseOrderedCategoryCodes edits the values in
 * place and returns the categoricals it replaced; RestoreOrderedCategories needs that same vector
 * after the aggregation, with the same plan, because columns are matched purely by position.
 */
#include "velocane/backends/zuna/groupby/ordered_categories.h"

#include <algorithm>
#include <string>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/compute/dict.h"

namespace zunabe::groupby {
namespace {

bool AsksExtreme(const velocane::GroupByAggPlan::TargetColumn& target) {
  return std::any_of(target.funcs.values.begin(), target.funcs.values.end(),
                     [](const std::string& name) { return name == "min" || name == "max"; });
}

// Wider than AsksExtreme: once min or max has switched a column to codes, its first and last yield
// codes too, while a count stays a plain number.
bool PicksValue(const std::string& name) {
  return name == "min" || name == "max" || name == "first" || name == "last";
}

}  // namespace

arrow::Result<ChunkedArrayVector> UseOrderedCategoryCodes(const velocane::GroupByAggPlan& plan,
                                                          ChunkedArrayVector& values) {
  ChunkedArrayVector categoricals(values.size());
  for (size_t t = 0; t < plan.targets.size() && t < values.size(); ++t) {
    const auto& type = *values[t]->type();
    if (type.id() != arrow::Type::DICTIONARY || !static_cast<const arrow::DictionaryType&>(type).ordered() ||
        !AsksExtreme(plan.targets[t])) {
      continue;
    }
    // Chunks may carry different dictionaries, so code 1 could mean different categories; codes
    // compare across chunks only after unifying.
    ARROW_ASSIGN_OR_RAISE(auto unified, zuna::UnifyDictionaryChunkedArray(values[t], nullptr, true));
    arrow::ArrayVector codes;
    for (const auto& chunk : unified->chunks()) {
      codes.push_back(static_cast<const arrow::DictionaryArray&>(*chunk).indices());
    }
    const auto& index_type = static_cast<const arrow::DictionaryType&>(type).index_type();
    // The explicit type is needed for a column without chunks, from which none can be inferred.
    ARROW_ASSIGN_OR_RAISE(values[t], arrow::ChunkedArray::Make(std::move(codes), index_type));
    categoricals[t] = std::move(unified);
  }
  return categoricals;
}

arrow::Status RestoreOrderedCategories(const velocane::GroupByAggPlan& plan, const ChunkedArrayVector& categoricals,
                                       ChunkedArrayVector& aggregated) {
  size_t j = 0;
  for (size_t t = 0; t < plan.targets.size(); ++t) {
    for (const auto& name : plan.targets[t].funcs.values) {
      if (j >= aggregated.size()) return arrow::Status::Invalid("fewer aggregated columns than functions");
      // j advances before any skip to stay aligned: with targets {min, count} and {max}, the
      // second target's max is column 2.
      auto& column = aggregated[j++];
      if (t >= categoricals.size() || categoricals[t] == nullptr || !PicksValue(name)) continue;
      const auto& type = categoricals[t]->type();
      const auto& dictionary_type = static_cast<const arrow::DictionaryType&>(*type);
      // (a column without chunks has no dictionary to give back: its codes pick nothing)
      if (categoricals[t]->num_chunks() == 0) {
        ARROW_ASSIGN_OR_RAISE(column, arrow::ChunkedArray::MakeEmpty(type));
        continue;
      }
      // The dictionary was unified, so the first chunk's serves every code: with [low, mid, high],
      // a minimum of 0 becomes low.
      const auto& dictionary = static_cast<const arrow::DictionaryArray&>(*categoricals[t]->chunk(0)).dictionary();
      // FromArrays demands the exact index type, which the aggregated column may not have.
      ARROW_ASSIGN_OR_RAISE(arrow::Datum codes, arrow::compute::Cast(column, dictionary_type.index_type()));
      arrow::ArrayVector chunks;
      for (const auto& chunk : codes.chunked_array()->chunks()) {
        ARROW_ASSIGN_OR_RAISE(auto categories, arrow::DictionaryArray::FromArrays(type, chunk, dictionary));
        chunks.push_back(std::move(categories));
      }
      ARROW_ASSIGN_OR_RAISE(column, arrow::ChunkedArray::Make(std::move(chunks), type));
    }
  }
  return arrow::Status::OK();
}

}  // namespace zunabe::groupby
