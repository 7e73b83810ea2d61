/*
 * Decides whether the library's own hash join can take a given call, picks the partition count for
 * its map, and runs the chain of links a join passes through. The availability check reads only
 * types, options and null counts, stops at the first obstacle and answers with a bool, so a
 * refusal is not an error. In the chain, each link owns its successor; a call hands the two sides
 * by move to the link's function together with a reference to the next link, and the function
 * decides whether and with what arguments to go on.
 */
#include "zuna/src/zuna/join/join_zuna.h"

#include <algorithm>
#include <bit>
#include <initializer_list>

#include <arrow/type.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/join/join.h"
#include "zuna/src/zuna/join/join_zuna_impl.h"

namespace zuna::internal {
namespace {

using arrow::Type;

bool InSet(Type::type id, std::initializer_list<Type::type> set) {
  return std::find(set.begin(), set.end(), id) != set.end();
}

// These ids serve for plain key columns and also for the index type of dictionary keys.
// LARGE_STRING and the floating types are absent, so such columns can be payloads but not keys.
constexpr std::initializer_list<Type::type> kKeyTypes = {Type::INT8,   Type::INT16,
                                                         Type::INT32,  Type::INT64,
                                                         Type::STRING, Type::TIMESTAMP};

bool IsPayloadType(Type::type id) {
  return InSet(id, {Type::INT8, Type::INT16, Type::INT32, Type::INT64, Type::FLOAT, Type::DOUBLE,
                    Type::STRING, Type::DATE32, Type::DATE64, Type::TIMESTAMP,
                    Type::LARGE_STRING});
}

bool IsStringValued(const arrow::DictionaryType& type) {
  return InSet(type.value_type()->id(), {Type::STRING, Type::LARGE_STRING});
}

// Whether a payload column of this type has an output builder; `quiet` is set for a
// refusal that has no reason line.
bool PayloadSupported(const arrow::DataType& type, bool& quiet) {
  // Callers read `quiet` only after a false return; the nested branches set it before their answer
  // is known, so it can also be true for a supported type.
  quiet = false;
  if (IsPayloadType(type.id())) return true;
  if (type.id() == Type::LIST) {
    const auto id = static_cast<const arrow::ListType&>(type).value_type()->id();
    quiet = true;
    // IsPayloadType does not hold LIST, so a list of lists is refused here; large strings pass as
    // a plain column but not as list elements.
    return id != Type::LARGE_STRING && IsPayloadType(id);
  }
  if (type.id() == Type::DICTIONARY) {
    const auto& dict = static_cast<const arrow::DictionaryType&>(type);
    quiet = true;
    // Dictionary indices are integers in Arrow, so in effect this test admits the signed widths
    // and refuses unsigned indices.
    return IsPayloadType(dict.index_type()->id()) && IsStringValued(dict);
  }
  return false;
}

const char* JoinTypeName(arrow::acero::JoinType type) {
  // The names stand in the order of Arrow's enum values, which index the array: INNER is 4 and
  // finds "INNER". A value past the end gives "UNKNOWN" instead of an out-of-bounds read.
  static constexpr const char* kNames[] = {"LEFT_SEMI",  "RIGHT_SEMI", "LEFT_ANTI",
                                           "RIGHT_ANTI", "INNER",      "LEFT_OUTER",
                                           "RIGHT_OUTER", "FULL_OUTER"};
  const auto code = static_cast<size_t>(type);
  return code < std::size(kNames) ? kNames[code] : "UNKNOWN";
}

}  // namespace

bool IsJoinZunaAvailable(const ColumnVector& left, const ColumnVector& right,
                         const std::vector<uint32_t>& leftKeys,
                         const std::vector<uint32_t>& rightKeys, arrow::acero::JoinType joinType,
                         const JoinOptions& options) {
  using JT = arrow::acero::JoinType;
  if (joinType != JT::INNER && joinType != JT::LEFT_OUTER && joinType != JT::RIGHT_OUTER) {
    JOIN_ZUNA_LOG << "IsJoinZunaAvailable: unsupported join type: "
                  << JoinTypeName(joinType) << "\n";
    return false;
  }
  switch (options.row_order) {
    case JoinOptions::AnyOrder:
      break;
    case JoinOptions::LeftFirst:
      // Output rows follow the probe side, and hashing the left side makes the right one the
      // probe, so left order can't be had with this mode. The RightFirst case mirrors it.
      if (options.BuildMode == JoinOptions::LeftHash) {
        JOIN_ZUNA_LOG << "IsJoinZunaAvailable: row_order is LeftFirst, but the specified "
                         "BuildMode is leftHash\n";
        return false;
      }
      break;
    case JoinOptions::RightFirst:
      if (options.BuildMode == JoinOptions::RightHash) {
        JOIN_ZUNA_LOG << "IsJoinZunaAvailable: row_order is RightFirst, but the specified "
                         "BuildMode is rightHash\n";
        return false;
      }
      break;
    default:
      JOIN_ZUNA_LOG << "IsJoinZunaAvailable: unsupported row_order : " << options.row_order
                    << "\n";
      return false;
  }
  if (leftKeys.size() != 1 && rightKeys.size() != 1) {
    JOIN_ZUNA_LOG << "IsJoinZunaAvailable: multiple keys\n";
    return false;
  }
  // The order of these tests matters: emptiness is ruled out before element 0 is read, and the
  // position before the column pointer is looked up. The dereferences below rely on all of them.
  if (leftKeys.empty() || rightKeys.empty() || leftKeys[0] >= left.size() ||
      rightKeys[0] >= right.size() || left[leftKeys[0]] == nullptr ||
      right[rightKeys[0]] == nullptr) {
    JOIN_ZUNA_LOG << "IsJoinZunaAvailable: key position out of range\n";
    return false;
  }
  const auto& leftKey = *left[leftKeys[0]];
  const auto& rightKey = *right[rightKeys[0]];
  const auto& leftType = *leftKey.type();
  const auto& rightType = *rightKey.type();
  // Timestamp keys join as their counts, which compare only under one unit and zone.
  if (leftType.id() != rightType.id() ||
      (leftType.id() == Type::TIMESTAMP && !leftType.Equals(rightType, false))) {
    JOIN_ZUNA_LOG << "IsJoinZunaAvailable: key type mismatch: " << leftType.ToString() << " and "
                  << rightType.ToString() << "\n";
    return false;
  }
  if (leftType.id() == Type::DICTIONARY) {
    const auto& l = static_cast<const arrow::DictionaryType&>(leftType);
    const auto& r = static_cast<const arrow::DictionaryType&>(rightType);
    // Equal type ids say only that both are dictionaries. Value and index types must agree as
    // well, so int8 indices against int32 indices are refused even over the same strings; field
    // metadata is ignored.
    if (!l.value_type()->Equals(*r.value_type(), false) ||
        !l.index_type()->Equals(*r.index_type(), false)) {
      JOIN_ZUNA_LOG << "IsJoinZunaAvailable: dictionary key type mismatch: " << l.ToString()
                    << " and " << r.ToString() << "\n";
      return false;
    }
  }
  for (const arrow::DataType* type : {&leftType, &rightType}) {
    if (InSet(type->id(), kKeyTypes)) continue;
    if (type->id() == Type::DICTIONARY) {
      const auto& dict = static_cast<const arrow::DictionaryType&>(*type);
      if (InSet(dict.index_type()->id(), kKeyTypes) && IsStringValued(dict)) continue;
      return false;
    }
    JOIN_ZUNA_LOG << "IsJoinZunaAvailable: key type " << type->ToString() << " is not supported.\n";
    return false;
  }
  // Every column of both sides is tested, the key columns included, so one unsupported column
  // refuses the join even if it is not a key.
  for (const ColumnVector* side : {&left, &right}) {
    for (const auto& column : *side) {
      if (column == nullptr) return false;
      bool quiet = false;
      if (PayloadSupported(*column->type(), quiet)) continue;
      if (!quiet) {
        JOIN_ZUNA_LOG << "IsJoinZunaAvailable: data type is not supported: "
                      << column->type()->ToString() << "\n";
      }
      return false;
    }
  }
  if (std::find(options.merge_keys.begin(), options.merge_keys.end(), true) !=
      options.merge_keys.end()) {
    JOIN_ZUNA_LOG << "IsJoinZunaAvailable: merge_keys is not all false\n";
    return false;
  }
  // pandas matches null keys with each other, which this join never does.
  if (leftKey.null_count() > 0 && rightKey.null_count() > 0) {
    // Nulls in just one key column are no obstacle: they have no null partner on the other side,
    // so both rules give the same matches.
    JOIN_ZUNA_LOG << "IsJoinZunaAvailable: null keys on both sides\n";
    return false;
  }
  return true;
}

size_t PartitionCount() {
  // The floor of 1 keeps bit_floor from returning 0, which would leave a map without partitions.
  // The result must be a power of two because keys are assigned by masking with count - 1: a
  // capacity of 12 gives 8 partitions and mask 7.
  const int capacity = std::max(1, arrow::GetCpuThreadPoolCapacity());
  return std::bit_floor(static_cast<size_t>(capacity));
}

JoinZunaMiddleware::JoinZunaMiddleware(Link link, std::unique_ptr<JoinZunaMiddleware> next)
    : link_(std::move(link)), next_(std::move(next)) {}

JoinZunaMiddleware::~JoinZunaMiddleware() = default;

namespace {

// The next link of a link made without one.
class NoNextLink final : public JoinZunaMiddleware {
 public:
  // Overriding the call operator bypasses the base's check for an empty function, which this
  // class, built through the protected default constructor, would otherwise fail.
  arrow::Result<JoinResult> operator()(JoinSide, JoinSide, arrow::acero::JoinType,
                                       const JoinOptions&) const override {
    return arrow::Status::Invalid("JoinZunaMiddleware: the chain has no further link");
  }
};

}  // namespace

arrow::Result<JoinResult> JoinZunaMiddleware::operator()(JoinSide left, JoinSide right,
                                                         arrow::acero::JoinType joinType,
                                                         const JoinOptions& options) const {
  // Calling an empty std::function would throw; this turns it into a Status like other failures.
  if (!link_) return arrow::Status::Invalid("JoinZunaMiddleware: link without a function");
  // One stateless instance serves all calls, so a link function always gets a valid reference and
  // need not test for the chain's end.
  static const NoNextLink kNoNext;
  const JoinZunaMiddleware& next =
      next_ != nullptr ? *next_ : static_cast<const JoinZunaMiddleware&>(kNoNext);
  return link_(std::move(left), std::move(right), joinType, options, next);
}

std::unique_ptr<JoinZunaMiddleware> JoinZunaMiddleware::Make(
    Link link, std::unique_ptr<JoinZunaMiddleware> next) {
  // The new link takes ownership of `next`, so a chain is put together from its last link to its
  // first.
  return std::make_unique<JoinZunaMiddleware>(std::move(link), std::move(next));
}

}  // namespace zuna::internal
