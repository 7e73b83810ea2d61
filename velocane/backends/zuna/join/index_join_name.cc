// The name of a merge's index of one level against another, by pandas' roads through Index.join.
#include "velocane/backends/zuna/join/index_join_name.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

namespace zunabe::internal {
namespace {

using arrow::acero::JoinType;

struct Shape {
  int64_t rows = 0;
  bool unique = false;
  bool increasing = false;  // no missing value, each value at most the next
};

// A categorical rises in its categories' order: its codes are compared.
std::shared_ptr<arrow::ChunkedArray> Comparable(const std::shared_ptr<arrow::ChunkedArray>& values) {
  if (values->type()->id() != arrow::Type::DICTIONARY) return values;
  arrow::ArrayVector codes;
  for (const auto& chunk : values->chunks()) codes.push_back(static_cast<const arrow::DictionaryArray&>(*chunk).indices());
  return std::make_shared<arrow::ChunkedArray>(
      std::move(codes), static_cast<const arrow::DictionaryType&>(*values->type()).index_type());
}

arrow::Result<Shape> ShapeOf(const std::shared_ptr<arrow::ChunkedArray>& values) {
  Shape shape{.rows = values->length()};
  const auto comparable = Comparable(values);
  ARROW_ASSIGN_OR_RAISE(auto distinct, arrow::compute::Unique(comparable));
  shape.unique = distinct->length() == values->length();
  if (values->null_count() == 0) {
    // A stable sort leaves a non-decreasing column as it is.
    ARROW_ASSIGN_OR_RAISE(auto order, arrow::compute::SortIndices(*comparable));
    const auto& positions = static_cast<const arrow::UInt64Array&>(*order);
    shape.increasing = true;
    for (int64_t i = 0; i < positions.length() && shape.increasing; ++i) {
      shape.increasing = positions.Value(i) == static_cast<uint64_t>(i);
    }
  }
  return shape;
}

}  // namespace

arrow::Result<std::shared_ptr<velocane::ColumnName>> IndexJoinName(
    const std::shared_ptr<velocane::ColumnName>& l, const std::shared_ptr<arrow::ChunkedArray>& left_values,
    const std::shared_ptr<velocane::ColumnName>& r, const std::shared_ptr<arrow::ChunkedArray>& right_values,
    JoinType how) {
  const auto matched = l->Equals(*r, -1) ? l : NullScalarName();
  const auto side = [&] { return how == JoinType::RIGHT_OUTER ? r : l; };
  // An empty side: the other side's index where the join keeps its rows, else the empty one.
  if (right_values->length() == 0) return how == JoinType::LEFT_OUTER || how == JoinType::FULL_OUTER ? l : r;
  if (left_values->length() == 0) return how == JoinType::RIGHT_OUTER || how == JoinType::FULL_OUTER ? r : l;
  auto left_shape = ShapeOf(left_values);
  auto right_shape = ShapeOf(right_values);
  // (keys no sort orders, such as values of several kinds, keep the left name)
  if (!left_shape.ok() || !right_shape.ok()) return l;
  const Shape& a = *left_shape;
  const Shape& b = *right_shape;
  if (a.increasing && b.increasing && (a.unique || b.unique)) {
    if (left_values->type()->Equals(*right_values->type()) && left_values->Equals(*right_values)) return side();
    if (!a.unique || !b.unique) return matched;
    return how == JoinType::LEFT_OUTER || how == JoinType::RIGHT_OUTER ? side() : matched;
  }
  if (!a.unique || !b.unique) return l;
  return how == JoinType::LEFT_OUTER || how == JoinType::RIGHT_OUTER ? side() : matched;
}

}  // namespace zunabe::internal
