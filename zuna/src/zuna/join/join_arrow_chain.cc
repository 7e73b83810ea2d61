// The Arrow path's chain of links, and the link that keeps list columns out of the hash
// join: they are gathered afterwards by each side's row numbers.
#include <algorithm>
#include <utility>

#include <arrow/type.h>

#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/join/join.h"
#include "zuna/src/zuna/join/join_arrow.h"
#include "zuna/src/zuna/rows/take.h"

namespace zuna::internal {
namespace {

namespace ac = arrow::acero;
using ChunkedArrayPtr = std::shared_ptr<arrow::ChunkedArray>;

// Fixed-size lists and maps have other type ids, so they count as ordinary columns here and go on
// to the next link.
bool IsList(const arrow::ChunkedArray& column) {
  return column.type()->id() == arrow::Type::LIST || column.type()->id() == arrow::Type::LARGE_LIST;
}

// The next link of a link made without one.
class NoNextLink final : public JoinMiddleware {
 public:
  arrow::Result<ChunkedArrayVector> operator()(const JoinInput&, const JoinInput&, ac::JoinType,
                                               const JoinOptions*) const override {
    return arrow::Status::Invalid("JoinMiddleware: the chain has no further link");
  }
};

// One side without its list columns: the others in order, keys renumbered, and a row-number
// column last when the side had lists.
struct Reduced {
  ChunkedArrayVector columns;
  std::vector<uint32_t> keys;
  bool numbered = false;
};

// Example: columns [a, list, b] with keys {2} become [a, b, numbers] with keys {1}. A list column
// keeps the filler place 0, so list keys must be refused before this runs. Keys index `place`
// unchecked and must lie below columns.size().
arrow::Result<Reduced> Reduce(const ChunkedArrayVector& columns, const std::vector<uint32_t>& keys) {
  Reduced side;
  std::vector<uint32_t> place(columns.size(), 0);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (IsList(*columns[i])) {
      side.numbered = true;
      continue;
    }
    place[i] = static_cast<uint32_t>(side.columns.size());
    side.columns.push_back(columns[i]);
  }
  for (uint32_t key : keys) side.keys.push_back(place[key]);
  if (side.numbered) {
    // The numbers take their layout from the first kept column, so a side with lists needs at
    // least one other column. A key column serves, since list keys are refused beforehand.
    ARROW_ASSIGN_OR_RAISE(auto numbers, MakeChunkedArrayIota(side.columns.front(), 0, true));
    side.columns.push_back(std::move(numbers));
  }
  return side;
}

}  // namespace

JoinMiddleware::JoinMiddleware(Link link, std::unique_ptr<JoinMiddleware> next)
    : link_(std::move(link)), next_(std::move(next)) {}

JoinMiddleware::~JoinMiddleware() = default;

arrow::Result<ChunkedArrayVector> JoinMiddleware::operator()(const JoinInput& left,
                                                             const JoinInput& right,
                                                             ac::JoinType joinType,
                                                             const JoinOptions* options) const {
  // Calling an empty std::function would throw; the status keeps the failure inside the Result.
  if (!link_) return arrow::Status::Invalid("JoinMiddleware: link without a function");
  static const NoNextLink kNoNext;
  // The cast gives both branches the base type, so `next` refers to the link object itself and the
  // virtual call reaches its own operator.
  const JoinMiddleware& next = next_ != nullptr ? *next_ : static_cast<const JoinMiddleware&>(kNoNext);
  return link_(left, right, joinType, options, next);
}

std::unique_ptr<JoinMiddleware> JoinMiddleware::Make(Link link, std::unique_ptr<JoinMiddleware> next) {
  return std::make_unique<JoinMiddleware>(std::move(link), std::move(next));
}

arrow::Result<ChunkedArrayVector> JoinMiddlewareLast::operator()(const JoinInput& left,
                                                                 const JoinInput& right,
                                                                 ac::JoinType joinType,
                                                                 const JoinOptions* options) const {
  return JoinArrow(left, right, joinType, options);
}

arrow::Result<ChunkedArrayVector> WithConvertingListType(const JoinInput& left,
                                                         const JoinInput& right, ac::JoinType joinType,
                                                         const JoinOptions* options,
                                                         const JoinMiddleware& next) {
  bool lists = false;
  for (const JoinInput* side : {&left, &right}) {
    const auto& keys = side->keys;
    for (uint32_t i = 0; i < side->columns.size(); ++i) {
      if (!IsList(*side->columns[i])) continue;
      if (std::find(keys.begin(), keys.end(), i) != keys.end()) {
        return arrow::Status::NotImplemented("Data type ", side->columns[i]->type()->ToString(),
                                             " is not supported in join key");
      }
      lists = true;
    }
  }
  // Without lists the inputs pass on unchanged, so output lists and the other join types stay open
  // to the next link.
  if (!lists) return next(left, right, joinType, options);
  // The code below finds its columns in `joined` by position and counts on every reduced column
  // being there, which an output list would upset.
  if (!left.outputs.empty() || !right.outputs.empty()) {
    return arrow::Status::NotImplemented("Output option is not supported with list-type columns");
  }
  if (joinType != ac::JoinType::INNER && joinType != ac::JoinType::LEFT_OUTER &&
      joinType != ac::JoinType::RIGHT_OUTER && joinType != ac::JoinType::FULL_OUTER) {
    return arrow::Status::NotImplemented("Join type ", ac::ToString(joinType),
                                         " is not supported with list-type columns");
  }
  ARROW_ASSIGN_OR_RAISE(Reduced l, Reduce(left.columns, left.keys));
  ARROW_ASSIGN_OR_RAISE(Reduced r, Reduce(right.columns, right.keys));
  ARROW_ASSIGN_OR_RAISE(auto joined, next({l.columns, l.keys}, {r.columns, r.keys}, joinType, options));
  const size_t leftCount = l.columns.size();
  // A merged key pair is folded into the left key's place, so the left block keeps its leftCount
  // columns and ends with its numbers. Right keys left out shift only the right block, whose
  // numbers are still last of all. Example: [k, n] and [k, b, n] with k merged give [k, n, b, n],
  // read at 1 and 3.
  const ChunkedArrayPtr leftNumbers = l.numbered ? joined[leftCount - 1] : nullptr;
  const ChunkedArrayPtr rightNumbers = r.numbered ? joined.back() : nullptr;
  const std::vector<uint32_t>& rightKeys = right.keys;
  std::vector<bool> merged(right.columns.size(), false);
  // Marks the right columns that `joined` no longer holds. `options` must not be null on this
  // path.
  for (size_t j = 0; j < options->merge_keys.size() && j < rightKeys.size(); ++j) {
    // The first pair that names a right column decides.
    const auto first = std::find(rightKeys.begin(), rightKeys.end(), rightKeys[j]) - rightKeys.begin();
    if (static_cast<size_t>(first) == j && options->merge_keys[j]) merged[rightKeys[j]] = true;
  }
  ChunkedArrayVector out;
  auto rebuild = [&](const ChunkedArrayVector& columns, const ChunkedArrayPtr& numbers,
                     size_t place, bool isRight) -> arrow::Status {
    for (size_t i = 0; i < columns.size(); ++i) {
      if (IsList(*columns[i])) {
        // A list among `columns` means Reduce numbered that side, so `numbers` is set here.
        ARROW_ASSIGN_OR_RAISE(auto gathered, TakeRandom({columns[i]}, numbers, true, false, false, false));
        out.push_back(std::move(gathered.front()));
      } else if (!(isRight && merged[i])) {
        // `merged` has one entry per right column, so it is read for the right side only. `place`
        // advances only when a joined column is taken; the loop runs over the original columns and
        // so ends before the row numbers.
        out.push_back(joined[place++]);
      }
    }
    return arrow::Status::OK();
  };
  ARROW_RETURN_NOT_OK(rebuild(left.columns, leftNumbers, 0, false));
  ARROW_RETURN_NOT_OK(rebuild(right.columns, rightNumbers, leftCount, true));
  return out;
}

}  // namespace zuna::internal
