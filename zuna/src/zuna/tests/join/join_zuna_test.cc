/*
 * Checks the hash join against a plain nested-loop join and then tests its parts one by one:
 * partitions, the multimap, probing, unmatched rows, merging, the availability test and the links.
 * A case is a pair of sides whose keys are positions into a list of values, so the same cases
 * serve all the key types. Real columns are built from a side for the join, while the reference
 * works on the positions and yields row pairs; the expected payload is taken by those pairs and
 * compared in value and order. Pool capacity is pinned where partitioning matters.
 */
#include "zuna/src/zuna/join/join_zuna.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <sstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/thread_pool.h>
#include <gtest/gtest.h>

#include "zuna/src/zuna/join/join.h"
#include "zuna/src/zuna/tests/child_process.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna::internal {
namespace {

using JT = arrow::acero::JoinType;
using zuna::testing::ArrayFromJSON;
using zuna::testing::ChunkedFromJSON;
using zuna::testing::ChunkLengths;
using zuna::testing::ScopedPoolCapacity;
using Opt = std::optional<int64_t>;
using OptBool = std::optional<bool>;

// ---------------------------------------------------------------------------------------
// Columns of a test side: keys given as positions into a per-type list of distinct values
// (nullopt: a null key), payloads derived from the row number.

template <typename K>
std::vector<K> KeyDomain() {
  // Each list holds eight distinct values, so positions 0 to 7 are valid for whichever K is used.
  // Equal positions then mean equal keys and different positions different keys, which the
  // reference join depends on.
  if constexpr (std::is_same_v<K, int8_t>) {
    return {-128, -1, 0, 2, 7, 127, 5, -3};
  } else if constexpr (std::is_same_v<K, int16_t>) {
    return {-32768, -1, 0, 300, 7, 32767, 5, -3};
  } else if constexpr (std::is_same_v<K, int32_t>) {
    // Several values agree in their low bits, so that different keys meet in one partition: with
    // eight partitions 5, 13 and -3 all fall in partition 5.
    return {std::numeric_limits<int32_t>::min(), -1, 0, 8, 13, 1 << 20, 5, -3};
  } else if constexpr (std::is_same_v<K, int64_t>) {
    // 1 << 32 agrees with 0 in its low 32 bits.
    return {std::numeric_limits<int64_t>::min(), -1, 0, int64_t{1} << 32, 13, int64_t{1} << 40,
            5, -3};
  } else {
    // The hex escape ends at the second x, so "\x80x" is two bytes. It and "\xc3\xa9" start with a
    // byte above 127, while "A" and "A2", or "a" and "ab", share their first byte.
    return {"", "A", "a", "\x80x", "ab", "A2", "\xc3\xa9", "zz"};
  }
}

// Turns key positions into a chunked column. The layout gives the chunk lengths and must not add
// up to more than keys.size(), as the row counter runs on from chunk to chunk; a length of 0 makes
// an empty chunk.
template <typename K>
std::shared_ptr<arrow::ChunkedArray> KeyColumn(const std::vector<Opt>& keys,
                                               const std::vector<int64_t>& layout) {
  const auto domain = KeyDomain<K>();
  arrow::ArrayVector chunks;
  size_t row = 0;
  for (int64_t length : layout) {
    std::shared_ptr<arrow::Array> chunk;
    if constexpr (std::is_same_v<K, std::string_view>) {
      arrow::StringBuilder builder;
      for (int64_t i = 0; i < length; ++i, ++row) {
        // The optional is tested before it is dereferenced, so a null key does not index the
        // domain.
        EXPECT_TRUE((keys[row] ? builder.Append(domain[*keys[row]]) : builder.AppendNull()).ok());
      }
      EXPECT_TRUE(builder.Finish(&chunk).ok());
    } else {
      arrow::NumericBuilder<typename arrow::CTypeTraits<K>::ArrowType> builder;
      for (int64_t i = 0; i < length; ++i, ++row) {
        EXPECT_TRUE((keys[row] ? builder.Append(domain[*keys[row]]) : builder.AppendNull()).ok());
      }
      EXPECT_TRUE(builder.Finish(&chunk).ok());
    }
    chunks.push_back(chunk);
  }
  // The type is passed explicitly because a layout without chunks would leave nothing to infer it
  // from.
  return std::make_shared<arrow::ChunkedArray>(chunks, KeyDataType<K>());
}

// Writes the mask as JSON with the given chunk lengths, keeping null apart from false: {true,
// null, false} with layout {2, 1} gives "[true,null]" and "[false]".
std::shared_ptr<arrow::ChunkedArray> MaskColumn(const std::vector<OptBool>& mask,
                                                const std::vector<int64_t>& layout) {
  std::vector<std::string> chunks;
  size_t row = 0;
  for (int64_t length : layout) {
    std::string json = "[";
    for (int64_t i = 0; i < length; ++i, ++row) {
      if (i > 0) json += ",";
      json += !mask[row] ? "null" : (*mask[row] ? "true" : "false");
    }
    chunks.push_back(json + "]");
  }
  return ChunkedFromJSON(arrow::boolean(), chunks);
}

// Row j of each payload column, with nulls at a few rows: id, double, utf8, list of int32,
// list of utf8.
std::vector<std::shared_ptr<arrow::ChunkedArray>> MakePayloadColumns(
    const std::vector<int64_t>& layout, size_t count) {
  const std::vector<std::shared_ptr<arrow::DataType>> types = {
      arrow::int64(), arrow::float64(), arrow::utf8(), arrow::list(arrow::int32()),
      arrow::list(arrow::utf8())};
  // Gives the JSON text of one cell, from the column and the row number alone. Row 7 reads 7, 7.5,
  // "s7", [] and ["x7", null]. The nulls follow different remainders, so the columns are not null
  // on the same rows throughout.
  auto value = [](size_t column, int64_t j) -> std::string {
    const std::string n = std::to_string(j);
    switch (column) {
      case 0:
        // The id has no nulls and differs on each row, so this column by itself shows which rows
        // came out and in what order.
        return n;
      case 1:
        return j % 5 == 3 ? "null" : n + ".5";
      case 2:
        return j % 4 == 1 ? "null" : "\"s" + n + "\"";
      case 3:
        // Null is decided before the empty list: row 14 is null although it is also a multiple of
        // 7, while row 7 is an empty list.
        return j % 3 == 2 ? "null" : (j % 7 == 0 ? "[]" : "[" + n + ", null, 7]");
      default:
        return j % 6 == 5 ? "null" : "[\"x" + n + "\", null]";
    }
  };
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  for (size_t c = 0; c < count; ++c) {
    std::vector<std::string> chunks;
    // Declared outside the chunk loop, so row numbers go on across chunks and the same row has the
    // same content under any layout.
    int64_t row = 0;
    for (int64_t length : layout) {
      std::string json = "[";
      for (int64_t i = 0; i < length; ++i, ++row) json += (i > 0 ? "," : "") + value(c, row);
      chunks.push_back(json + "]");
    }
    columns.push_back(ChunkedFromJSON(types[c], chunks));
  }
  return columns;
}

// The payload of a layout, made once: the same layouts recur across many joins. `full`
// adds the columns beyond the row id.
const std::vector<std::shared_ptr<arrow::ChunkedArray>>& PayloadColumns(
    const std::vector<int64_t>& layout, bool full = true) {
  // Inserting into a std::map leaves references to its elements valid, so a reference returned for
  // one layout survives later calls for others. The map has no lock, so calls from different
  // threads must not overlap.
  static std::map<std::pair<std::vector<int64_t>, bool>,
                  std::vector<std::shared_ptr<arrow::ChunkedArray>>>
      made;
  auto it = made.find({layout, full});
  if (it == made.end()) {
    it = made.emplace(std::pair{layout, full}, MakePayloadColumns(layout, full ? 5 : 1)).first;
  }
  return it->second;
}

// Rows `rows` of every column (a null row where absent).
std::vector<std::shared_ptr<arrow::ChunkedArray>> TakeRows(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    const std::vector<Opt>& rows) {
  // Row numbers count over the whole column, regardless of chunks. A null index makes Take give a
  // null, which is how the unmatched side of a left join is expected to look.
  arrow::Int64Builder builder;
  for (const auto& r : rows) EXPECT_TRUE((r ? builder.Append(*r) : builder.AppendNull()).ok());
  auto indices = builder.Finish().ValueOrDie();
  std::vector<std::shared_ptr<arrow::ChunkedArray>> taken;
  for (const auto& column : columns) {
    auto result = arrow::compute::Take(column, indices).ValueOrDie();
    taken.push_back(result.chunked_array());
  }
  return taken;
}

// One input of a join in abstract form. If a mask is given it needs one entry per key, and the
// layout has to add up to the number of keys, because keys, mask and payload are all cut by it.
struct Side {
  // Positions into KeyDomain, not key values; nullopt is a null key.
  std::vector<Opt> keys;
  std::vector<OptBool> mask;  // empty: no mask
  std::vector<int64_t> layout;
  bool fullPayload = true;

  // A null mask entry counts as not selected, the same as false. Without a mask, all rows are
  // selected.
  bool selected(size_t i) const { return mask.empty() || mask[i].value_or(false); }
};

// The nested-loop join in the engine's order: probe rows in order, each with its partners
// in build order; with the hash on the left of a left join, the right side is probed and the
// unmatched left rows follow in order. Null keys never match.
std::vector<std::pair<Opt, Opt>> ReferenceJoin(const Side& left, const Side& right, JT type,
                                               bool outerHash) {
  // For left keys {1, 2, 3} and right keys {2, 1}, a left join probing from the left gives (0, 1),
  // (1, 0), (2, none). With the hash on the left the right rows drive the order instead: (1, 0),
  // (0, 1), then (2, none) at the end.
  std::vector<std::pair<Opt, Opt>> rows;
  auto match = [&](size_t i, size_t j) {
    // Both keys are checked for null before the comparison, so two null keys do not match and no
    // empty optional is read.
    return left.selected(i) && right.selected(j) && left.keys[i] && right.keys[j] &&
           *left.keys[i] == *right.keys[j];
  };
  if (outerHash) {
    // Records which left rows found a partner, since with the right side driving the loop this is
    // known only after all right rows have been seen.
    std::vector<bool> matched(left.keys.size());
    for (size_t j = 0; j < right.keys.size(); ++j) {
      for (size_t i = 0; i < left.keys.size(); ++i) {
        if (!match(i, j)) continue;
        rows.emplace_back(i, j);
        matched[i] = true;
      }
    }
    for (size_t i = 0; i < left.keys.size(); ++i) {
      // A selected left row with a null key has no match and so lands here with a null right row.
      // A row the mask drops is left out altogether.
      if (left.selected(i) && !matched[i]) rows.emplace_back(i, Opt());
    }
    return rows;
  }
  for (size_t i = 0; i < left.keys.size(); ++i) {
    // An unselected row is skipped before the outer-join step below, so the mask filters it out of
    // a left join instead of giving it a null partner.
    if (!left.selected(i)) continue;
    bool any = false;
    for (size_t j = 0; j < right.keys.size(); ++j) {
      if (!match(i, j)) continue;
      rows.emplace_back(i, j);
      any = true;
    }
    // For an inner join a row without partners simply disappears.
    if (!any && type == JT::LEFT_OUTER) rows.emplace_back(i, Opt());
  }
  return rows;
}

template <typename K>
arrow::Result<JoinResult> RunJoin(const Side& left, const Side& right, JT type, int buildMode) {
  JoinOptions options;
  // The last link is called directly, without JoinSelect in front, so the mode given here reaches
  // the join unchanged and the hashed side is fixed by the case.
  options.BuildMode = ToJoinBuildSide(buildMode).ValueOrDie();
  // Through the driver's link, which joins narrow integer keys as int64 keys.
  return JoinZunaMiddlewareLast{}({KeyColumn<K>(left.keys, left.layout),
                                   PayloadColumns(left.layout, left.fullPayload),
                                   left.mask.empty() ? nullptr : MaskColumn(left.mask, left.layout)},
                                  {KeyColumn<K>(right.keys, right.layout),
                                   PayloadColumns(right.layout, right.fullPayload),
                                   right.mask.empty() ? nullptr : MaskColumn(right.mask, right.layout)},
                                  type, options);
}

// Derives the expected columns from the reference pairs and compares them cell by cell, order
// included. ChunkedArray::Equals ignores chunk boundaries, so the output may be cut differently
// from the expectation. The function returns void because the ASSERT macros need it to.
void ExpectJoined(const JoinResult& got, const Side& left, const Side& right, JT type,
                  bool outerHash) {
  const auto rows = ReferenceJoin(left, right, type, outerHash);
  std::vector<Opt> lrows, rrows;
  for (const auto& [l, r] : rows) {
    lrows.push_back(l);
    rrows.push_back(r);
  }
  const auto lwant = TakeRows(PayloadColumns(left.layout, left.fullPayload), lrows);
  const auto rwant = TakeRows(PayloadColumns(right.layout, right.fullPayload), rrows);
  // These stop the function on a wrong column count, before the loops index got by the expected
  // number of columns.
  ASSERT_EQ(got.first.size(), lwant.size());
  ASSERT_EQ(got.second.size(), rwant.size());
  for (size_t c = 0; c < lwant.size(); ++c) {
    EXPECT_TRUE(got.first[c]->Equals(*lwant[c]))
        << "left column " << c << ":\n" << got.first[c]->ToString() << "\nwant\n"
        << lwant[c]->ToString();
  }
  for (size_t c = 0; c < rwant.size(); ++c) {
    EXPECT_TRUE(got.second[c]->Equals(*rwant[c]))
        << "right column " << c << ":\n" << got.second[c]->ToString() << "\nwant\n"
        << rwant[c]->ToString();
  }
}

// Keys drawn from the domain; `distinct` gives every row its own key.
std::vector<Opt> RandomKeys(std::mt19937& rng, size_t n, bool distinct, bool nulls) {
  // With `distinct`, row i takes position order[i % 8], so keys differ for up to eight rows and
  // from row 8 on they repeat in the same order. Otherwise positions are drawn from 0 to 5.
  std::vector<Opt> keys(n);
  std::vector<int64_t> order = {0, 1, 2, 3, 4, 5, 6, 7};
  std::shuffle(order.begin(), order.end(), rng);
  for (size_t i = 0; i < n; ++i) {
    keys[i] = distinct ? order[i % order.size()] : static_cast<int64_t>(rng() % 6);
    // The generator is asked only if `nulls` is set. Roughly one key in five becomes null, in a
    // distinct column too.
    if (nulls && rng() % 5 == 0) keys[i] = std::nullopt;
  }
  return keys;
}

std::vector<OptBool> RandomMask(std::mt19937& rng, size_t n) {
  std::vector<OptBool> mask(n);
  for (auto& m : mask) {
    // Of the five outcomes 0 is null, 1 is false and 2 to 4 are true, so about three rows in five
    // stay selected.
    const auto v = rng() % 5;
    m = v == 0 ? OptBool() : OptBool(v != 1);
  }
  return mask;
}

struct ReferenceCase {
  Side left, right;
  JT type;
  int buildMode;
  // Printed by SCOPED_TRACE, so a failure names the combination it came from.
  std::string name;
};

// Every combination of join type, hashed side, distinct build keys, masks and null keys,
// over a few chunk layouts, empty sides among them.
std::vector<ReferenceCase> ReferenceCases() {
  // The fixed seed makes a run repeat the same cases. The draws form one sequence, so adding or
  // moving a combination changes the keys and masks of all later cases.
  std::mt19937 rng(42);
  struct Shape {
    std::vector<int64_t> left, right;
  };
  // The build side has at most 7 rows, so that distinct keys stay distinct.
  const std::vector<Shape> shapes = {{{4, 0, 6, 3}, {2, 0, 5}},
                                     {{5, 6}, {7}},
                                     {{0}, {3, 4}},
                                     {{4, 5}, {0}}};
  std::vector<ReferenceCase> cases;
  for (const auto& shape : shapes) {
    const auto nl = static_cast<size_t>(
        std::accumulate(shape.left.begin(), shape.left.end(), int64_t{0}));
    const auto nr = static_cast<size_t>(
        std::accumulate(shape.right.begin(), shape.right.end(), int64_t{0}));
    for (JT type : {JT::INNER, JT::LEFT_OUTER}) {
      for (int buildMode : {1, 2}) {
        // Both modes are run for inner joins as well, and there the right side is treated as the
        // build side in either mode. The same condition is used by CheckAgainstReference to pick
        // the reference order.
        const bool leftBuilds = type == JT::LEFT_OUTER && buildMode == 2;
        for (bool distinct : {true, false}) {
          // Used as two bits: 1 masks the left side, 2 the right, 3 both and 0 neither.
          for (int masks = 0; masks < 4; ++masks) {
            // nulls: 0 none, 1 on the probe side, 2 on the build side.
            for (int nulls = 0; nulls < 3; ++nulls) {
              // Layouts, type and mode are set here; keys, masks and name follow once it is known
              // which side builds.
              ReferenceCase c{{{}, {}, shape.left}, {{}, {}, shape.right}, type, buildMode, {}};
              c.left.keys =
                  RandomKeys(rng, nl, distinct && leftBuilds, nulls == (leftBuilds ? 2 : 1));
              // The mirror of the left side: when the left builds, the right is the probe side, so
              // it takes nulls at setting 1 and does not get distinct keys.
              c.right.keys =
                  RandomKeys(rng, nr, distinct && !leftBuilds, nulls == (leftBuilds ? 1 : 2));
              if (masks & 1) c.left.mask = RandomMask(rng, nl);
              if (masks & 2) c.right.mask = RandomMask(rng, nr);
              // Every fifth case carries every payload type; the others the row id alone,
              // which shows every row and its order.
              c.left.fullPayload = c.right.fullPayload = cases.size() % 5 == 0;
              c.name = ::testing::PrintToString(std::make_tuple(
                  static_cast<int>(type), buildMode, distinct, masks, nulls, nl, nr));
              // The size before this push is the index of the case, which chose the payload above.
              // Five shares no factor with the 12 mask and null settings, so the full payload
              // moves through all of them instead of sticking to a few.
              cases.push_back(std::move(c));
            }
          }
        }
      }
    }
  }
  return cases;
}

template <typename K>
void CheckAgainstReference(const std::vector<ReferenceCase>& cases) {
  // Capacity sets the partition count: 1, 2, 4 and 8 give as many partitions, and 6 is rounded
  // down to 4, so the number of threads and of partitions differ.
  for (int capacity : {1, 2, 4, 8, 6}) {
    ScopedPoolCapacity pinned(capacity);
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "capacity " << capacity << " (type, buildMode, "
                                        << "distinct, masks, nulls, rows) " << c.name);
      // A failed ASSERT leaves this function only, so the remaining key types are still checked by
      // the calling test.
      ASSERT_OK_AND_ASSIGN(auto joined, RunJoin<K>(c.left, c.right, c.type, c.buildMode));
      ExpectJoined(joined, c.left, c.right, c.type,
                   c.type == JT::LEFT_OUTER && c.buildMode == 2);
    }
  }
}

TEST(JoinZunaImpl, MatchesTheNestedLoopJoinForEveryKeyType) {
  // Generated once and shared: positions mean the same rows for all five key types, so a failure
  // for one type alone points to its key handling.
  const auto cases = ReferenceCases();
  CheckAgainstReference<int8_t>(cases);
  CheckAgainstReference<int16_t>(cases);
  CheckAgainstReference<int32_t>(cases);
  CheckAgainstReference<int64_t>(cases);
  CheckAgainstReference<std::string_view>(cases);
}

TEST(JoinZunaImpl, RefusesInputsOutsideItsContract) {
  // Two rows in a single chunk, without a mask; the inputs below each depart from this in one
  // respect.
  const Side side{{0, 1}, {}, {2}};
  auto key8 = KeyColumn<int8_t>(side.keys, side.layout);
  auto key16 = KeyColumn<int16_t>(side.keys, side.layout);
  auto payload = PayloadColumns(side.layout);
  const JoinOptions options;
  const JoinZunaMiddlewareLast last;
  // Key of another type, to the driver and between the sides (narrow keys are widened only
  // when both sides agree).
  auto st = joinZunaImpl<int64_t>({key8, payload, nullptr}, {key8, payload, nullptr}, JT::INNER,
                                  options)
                .status();
  // The join template is called directly here, so there is no link in front to widen int8, and an
  // int8 column given as int64_t keys has to be refused.
  EXPECT_TRUE(st.IsInvalid()) << st.ToString();
  // Both keys are narrow integers but of different types, so the message names the right type as
  // the one that does not fit the left.
  st = last({key8, payload, nullptr}, {key16, payload, nullptr}, JT::INNER, options).status();
  EXPECT_EQ(st.message(), "JoinZuna: right key type int16 is not int8");
  // Mask of another chunking, and a mask that is not boolean.
  auto mask = MaskColumn({true, false}, {1, 1});
  // The mask has the right number of rows but is cut 1 + 1 where the key is one chunk of 2, so
  // equal length alone is not enough.
  st = last({key8, payload, mask}, {key8, payload, nullptr}, JT::INNER, options).status();
  EXPECT_TRUE(st.IsInvalid()) << st.ToString();
  // The int8 key column stands in the mask position: its chunking fits, so only its type can be
  // the reason for the refusal.
  st = last({key8, payload, nullptr}, {key8, payload, key8}, JT::INNER, options).status();
  EXPECT_EQ(st.message(), "type of rightMask is not boolean");
  // Payload of another length.
  auto shortPayload = PayloadColumns({1});
  // The payload has one row against two key rows.
  st = last({key8, shortPayload, nullptr}, {key8, payload, nullptr}, JT::INNER, options).status();
  EXPECT_TRUE(st.IsInvalid()) << st.ToString();
}

// Narrow integer keys are joined as their int64 values: chunks at unaligned and aligned
// offsets, with nulls, over several blocks of rows, the key shared with the payload.
TEST(JoinZunaImpl, NarrowKeysJoinAsTheirInt64Values) {
  // After the first 5 rows are cut away, 140000 remain: one chunk of 69995 rows and one of 70005.
  constexpr int64_t kRows = 140005;
  arrow::Int32Builder keys;
  arrow::Int64Builder ids;
  for (int64_t i = 0; i < kRows; ++i) {
    // Nulls fall on multiples of 7 and the other keys run from -500 to 499, repeating each 1000
    // rows. The first non-null key is row 1 with -499.
    ASSERT_TRUE((i % 7 == 0 ? keys.AppendNull() : keys.Append(static_cast<int32_t>(i % 1000) - 500)).ok());
    // The row's own number, so that a result shows which left row it came from.
    ASSERT_TRUE(ids.Append(i).ok());
  }
  const auto allKeys = keys.Finish().ValueOrDie();
  const auto allIds = ids.Finish().ValueOrDie();
  // Chunks at offsets 5 and 70000 of the arrays.
  auto cut = [](const std::shared_ptr<arrow::Array>& a) {
    // Slices keep their offset into the parent buffers. Offset 5 puts the first validity bit
    // inside a byte, whereas 70000 is a multiple of 8 and starts on a byte.
    return std::make_shared<arrow::ChunkedArray>(
        arrow::ArrayVector{a->Slice(5, 69995), a->Slice(70000)});
  };
  // Key 3 appears in both chunks, so the build side has repeated keys and the join takes the path
  // for lists of rows. The null must match none of the left nulls.
  auto rightKeys = ChunkedFromJSON(arrow::int32(), {"[-500, 3, null, 499]", "[3, -1, 0]"});
  auto rightIds = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3]", "[4, 5, 6]"});
  const JoinZunaMiddlewareLast last;
  // For int8 the unsafe cast wraps: -500 becomes 12 and 499 becomes -13, so many more left rows
  // share a key than in the wider types.
  for (const auto& type : {arrow::int8(), arrow::int16(), arrow::int32()}) {
    for (JT joinType : {JT::INNER, JT::LEFT_OUTER}) {
      for (int capacity : {1, 4}) {
        SCOPED_TRACE(::testing::Message() << type->ToString() << " " << static_cast<int>(joinType)
                                          << " capacity " << capacity);
        ScopedPoolCapacity pinned(capacity);
        // Chunk by chunk: Arrow's cast of a chunked array may join its chunks. int8 keys keep
        // the values' low byte, still a narrow key with repeats.
        auto castTo = [](const std::shared_ptr<arrow::ChunkedArray>& column,
                         const std::shared_ptr<arrow::DataType>& to) {
          // Casting chunk by chunk keeps the chunk lengths, so the narrow and the wide join see
          // the same layout.
          arrow::ArrayVector chunks;
          for (const auto& chunk : column->chunks()) {
            chunks.push_back(
                arrow::compute::Cast(*chunk, to, arrow::compute::CastOptions::Unsafe(to)).ValueOrDie());
          }
          return std::make_shared<arrow::ChunkedArray>(chunks, to);
        };
        auto narrow = [&](const std::shared_ptr<arrow::ChunkedArray>& column) { return castTo(column, type); };
        auto wide = [&](const std::shared_ptr<arrow::ChunkedArray>& column) {
          return castTo(column, arrow::int64());
        };
        const auto leftKey = narrow(cut(allKeys)), rightKey = narrow(rightKeys);
        // Widened from the already narrowed keys, not from the original int32 ones. For int8 the
        // two joins would otherwise compare different values.
        const auto leftWide = wide(leftKey), rightWide = wide(rightKey);
        // The key column object is also the first payload column, so this covers a key that is
        // shared with the payload while the join works on widened values.
        ASSERT_OK_AND_ASSIGN(auto got, last({leftKey, {leftKey, cut(allIds)}, nullptr},
                                            {rightKey, {rightKey, rightIds}, nullptr}, joinType,
                                            JoinOptions{}));
        ASSERT_OK_AND_ASSIGN(auto want, last({leftWide, {leftWide, cut(allIds)}, nullptr},
                                             {rightWide, {rightWide, rightIds}, nullptr}, joinType,
                                             JoinOptions{}));
        ASSERT_EQ(got.first.size(), 2u);
        ASSERT_EQ(got.second.size(), 2u);
        // Widening is internal to the join: the key payload has to come out in its original narrow
        // type.
        EXPECT_TRUE(got.first[0]->type()->Equals(*type));
        // Guards the comparison below, which would also hold if both joins returned nothing.
        EXPECT_GT(want.first[1]->length(), 0);
        for (size_t c = 0; c < 2; ++c) {
          // The narrow result is cast up before comparing, as Equals also compares types. For the
          // id column the cast changes nothing.
          EXPECT_TRUE(wide(got.first[c])->Equals(*want.first[c])) << "left " << c;
          EXPECT_TRUE(wide(got.second[c])->Equals(*want.second[c])) << "right " << c;
        }
      }
    }
  }
}

// No pool thread waits on pool tasks: driven from a pool task, every phase runs inline.
TEST(JoinZunaImpl, RunsInsideAPoolTask) {
  // With two threads, one is taken by the task below; if the join queued work and waited for it
  // from inside that task, it could run short of threads.
  ScopedPoolCapacity pinned(2);
  std::mt19937 rng(7);
  const Side left{RandomKeys(rng, 9, false, true), RandomMask(rng, 9), {4, 5}};
  const Side right{RandomKeys(rng, 7, true, false), {}, {3, 4}};
  for (int buildMode : {1, 2}) {
    // The lambda refers to locals of this loop by reference, which holds because the result is
    // awaited before the iteration ends.
    auto future = arrow::internal::GetCpuThreadPool()->Submit(
        [&] { return RunJoin<int32_t>(left, right, JT::LEFT_OUTER, buildMode); });
    ASSERT_TRUE(future.ok());
    // Waits for the task. Only after that does ExpectJoined run on this thread, so the unlocked
    // payload map is not used by two threads at once.
    ASSERT_OK_AND_ASSIGN(auto joined, future->result());
    ExpectJoined(joined, left, right, JT::LEFT_OUTER, buildMode == 2);
  }
}

// ---------------------------------------------------------------------------------------
// Partitions and the multimap.

TEST(MultiHashMap, PartitionRules) {
  // Integer keys are taken by their low bits, the second argument being a mask: -1 & 3 is 3, 7 & 3
  // is 3 and -128 & 3 is 0. Negative keys thus give a valid index without a special case.
  EXPECT_EQ(KeyPartition<int8_t>(-1, 3), 3u);
  EXPECT_EQ(KeyPartition<int8_t>(2, 3), 2u);
  EXPECT_EQ(KeyPartition<int8_t>(7, 3), 3u);
  EXPECT_EQ(KeyPartition<int8_t>(-128, 3), 0u);
  EXPECT_EQ(KeyPartition<int16_t>(-32768, 3), 0u);
  EXPECT_EQ(KeyPartition<int32_t>(-1, 7), 7u);
  EXPECT_EQ(KeyPartition<int64_t>(13, 7), 5u);
  // An empty string has no first byte and goes to partition 0.
  EXPECT_EQ(KeyPartition<std::string_view>("", 7), 0u);
  EXPECT_EQ(KeyPartition<std::string_view>("A", 7), 1u);
  // The first byte is sign-extended before masking: 0x80 becomes ...ff80, and with 511 that is
  // 0x180, or 384. 0x7f has no sign bit and stays 127.
  EXPECT_EQ(KeyPartition<std::string_view>("\x80", 511), 384u);
  EXPECT_EQ(KeyPartition<std::string_view>("\x7f", 511), 127u);
  EXPECT_EQ(KeyPartition<std::string_view>("\xc3", 511), 0x1c3u);

  // In these pairs the count is the largest power of two not above the capacity, 6 giving 4 and 12
  // giving 8. A power of two is what lets count - 1 serve as the mask.
  for (auto [capacity, partitions] : {std::pair{1, 1u}, {2, 2u}, {6, 4u}, {8, 8u}, {12, 8u}}) {
    ScopedPoolCapacity pinned(capacity);
    EXPECT_EQ(PartitionCount(), partitions) << capacity;
  }
  // A build at capacity 6 stores each key in its partition.
  ScopedPoolCapacity pinned(6);
  auto keys = ChunkedFromJSON(arrow::int64(), {"[-1, 2, 7, -128]"});
  ASSERT_OK_AND_ASSIGN(auto built, (makeMultiHashMap<int64_t, false>(keys, nullptr)));
  auto& map = built.first;
  // Four partitions give mask 3, so -1 and 7 meet in partition 3 while partition 1 stays empty.
  ASSERT_EQ(map.partitions.size(), 4u);
  EXPECT_EQ(map.partitionMask, 3u);
  for (auto [key, partition] : {std::pair<int64_t, size_t>{-1, 3}, {2, 2}, {7, 3}, {-128, 0}}) {
    EXPECT_TRUE(map.partitions[partition].contains(key)) << key;
  }
  map.clear();
  // A lookup must still work on a cleared map and report the key as absent.
  EXPECT_EQ(map.find(2), nullptr);
}

// Flattens a key's list into (chunk, row) pairs for comparison. A null list, which is what find
// gives for an absent key, becomes an empty vector.
std::vector<std::pair<int, int>> Addresses(const MultiHashMap<int64_t>::List* list) {
  std::vector<std::pair<int, int>> out;
  if (list == nullptr) return out;
  for (const auto& at : *list) out.emplace_back(at.chunk, static_cast<int>(at.row));
  return out;
}

// Reads any integer column as int64 values across its chunks, so flags and row positions of
// different widths compare alike. Validity is not looked at, so the column must hold no nulls.
std::vector<int64_t> IntValues(const arrow::ChunkedArray& column) {
  std::vector<int64_t> out;
  for (const auto& chunk : column.chunks()) {
    for (int64_t i = 0; i < chunk->length(); ++i) {
      auto scalar = chunk->GetScalar(i).ValueOrDie();
      out.push_back(std::static_pointer_cast<arrow::Int64Scalar>(
                        scalar->CastTo(arrow::int64()).ValueOrDie())
                        ->value);
    }
  }
  return out;
}

TEST(MultiHashMap, BuildListsAndUniqueness) {
  for (int capacity : {1, 4}) {
    ScopedPoolCapacity pinned(capacity);
    // Keys 3 and 1 both occur in each chunk. Their lists must run by chunk and then by row at
    // capacity 1 and 4 alike, since the join's output order follows from them.
    auto keys = ChunkedFromJSON(arrow::int64(), {"[3, 1, 3]", "[1, null, 3]"});
    ASSERT_OK_AND_ASSIGN(auto built, (makeMultiHashMap<int64_t, false>(keys, nullptr)));
    EXPECT_FALSE(built.second);
    // The null row is not stored as a key, so two keys remain.
    EXPECT_EQ(built.first.NumKeys(), 2u);
    using A = std::vector<std::pair<int, int>>;
    EXPECT_EQ(Addresses(built.first.find(3)), (A{{0, 0}, {0, 2}, {1, 2}}));
    EXPECT_EQ(Addresses(built.first.find(1)), (A{{0, 1}, {1, 0}}));
    // The second template argument is false here, and no flags are made. The builds below pass
    // true and get them.
    EXPECT_EQ(built.first.usedFlags, nullptr);
  }
  struct Case {
    std::vector<std::string> keys;
    std::optional<std::vector<std::string>> mask;
    bool unique;
  };
  // Uniqueness is judged on selected rows. A selected null makes the build not unique, as in [5,
  // null] without a mask, while a null or a repeat that the mask drops does no harm. A build with
  // no rows counts as unique.
  for (const auto& c : std::vector<Case>{
           {{"[5, 6, 7]"}, std::nullopt, true},
           {{"[5, null]"}, std::nullopt, false},
           {{"[]"}, std::nullopt, true},
           {{}, std::nullopt, true},
           {{"[1, 1, 2]"}, {{"[true, false, true]"}}, true},
           {{"[1, 1, 2]"}, {{"[true, true, false]"}}, false},
           {{"[5, null]"}, {{"[true, true]"}}, false},
           {{"[5, null]"}, {{"[true, false]"}}, true},
           {{"[5, 5]"}, {{"[false, null]"}}, true},
           {{"[5, 7, 5]", "[5]"}, {{"[false, true, true]", "[null]"}}, true},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    auto keys = ChunkedFromJSON(arrow::int64(), c.keys);
    // A missing mask is passed as a null pointer, which differs from a mask that drops all rows.
    auto mask = c.mask ? ChunkedFromJSON(arrow::boolean(), *c.mask) : nullptr;
    ASSERT_OK_AND_ASSIGN(auto built, (makeMultiHashMap<int64_t, true>(keys, mask)));
    EXPECT_EQ(built.second, c.unique);
    ASSERT_NE(built.first.usedFlags, nullptr);
    EXPECT_TRUE(built.first.usedFlags->type()->Equals(arrow::int8()));
    // The flags follow the key's chunks, so a (chunk, row) address from a list also finds the
    // row's flag.
    EXPECT_EQ(ChunkLengths(*built.first.usedFlags), ChunkLengths(*keys));
    // One array of selected rows per key chunk if there is a mask, and none without one.
    EXPECT_EQ(built.first.maskIndices.size(), c.mask ? c.keys.size() : 0u);
  }
}

TEST(MultiHashMap, MaskedBuildKeepsTheFullRowsAndTheSelection) {
  // The mask keeps rows 0 and 3. The second 5 is dropped, so key 5 is unique among the selected
  // rows.
  auto keys = ChunkedFromJSON(arrow::int64(), {"[5, 6, 5, 7]"});
  auto mask = ChunkedFromJSON(arrow::boolean(), {"[true, null, false, true]"});
  ASSERT_OK_AND_ASSIGN(auto built, (makeMultiHashMap<int64_t, true>(keys, mask)));
  auto& map = built.first;
  EXPECT_TRUE(built.second);
  using A = std::vector<std::pair<int, int>>;
  EXPECT_EQ(Addresses(map.find(5)), (A{{0, 0}}));
  // The address is the row in the full chunk, 3, and not its place among the selected rows, which
  // would be 1.
  EXPECT_EQ(Addresses(map.find(7)), (A{{0, 3}}));
  EXPECT_EQ(map.find(6), nullptr);
  // There is a flag for each of the four rows, dropped ones included, all starting at 0. Which
  // rows may count as unmatched is told by maskIndices.
  EXPECT_EQ(IntValues(*map.usedFlags), (std::vector<int64_t>{0, 0, 0, 0}));
  ASSERT_EQ(map.maskIndices.size(), 1u);
  EXPECT_EQ(IntValues(arrow::ChunkedArray(map.maskIndices[0])), (std::vector<int64_t>{0, 3}));

  // A chunk longer than 65535 rows selects through uint32 positions alike.
  arrow::Int64Builder builder;
  arrow::BooleanBuilder selection;
  for (int i = 0; i < 70000; ++i) {
    // The key equals the row number, so the address found for 69999 can be checked directly.
    ASSERT_TRUE(builder.Append(i).ok());
    ASSERT_TRUE(selection.Append(i == 3 || i == 69999).ok());
  }
  auto wide = std::make_shared<arrow::ChunkedArray>(builder.Finish().ValueOrDie());
  auto wideMask = std::make_shared<arrow::ChunkedArray>(selection.Finish().ValueOrDie());
  ASSERT_OK_AND_ASSIGN(auto big, (makeMultiHashMap<int64_t, true>(wide, wideMask)));
  EXPECT_TRUE(big.first.maskIndices[0]->type()->Equals(arrow::uint32()));
  // Row 69999 does not fit in 16 bits, where it would wrap to 4463.
  EXPECT_EQ(Addresses(big.first.find(69999)), (A{{0, 69999}}));
  EXPECT_EQ(big.first.NumKeys(), 2u);
}

TEST(MultiHashMap, StringKeysOfAMaskedBuildOutliveTheBuild) {
  auto keys = ChunkedFromJSON(arrow::utf8(), {R"(["", "b", "abc"])", R"(["abc"])"});
  auto mask = ChunkedFromJSON(arrow::boolean(), {"[true, false, true]", "[true]"});
  // The mask keeps "", "abc" and, in the second chunk, another "abc".
  ASSERT_OK_AND_ASSIGN(auto built, (makeMultiHashMap<std::string_view, false>(keys, mask)));
  // The map holds views, so the bytes behind them must be kept alive by what the build returned
  // once the test has let go of the keys and mask.
  keys.reset();
  mask.reset();
  EXPECT_FALSE(built.second);
  ASSERT_NE(built.first.find("abc"), nullptr);
  EXPECT_EQ(built.first.find("abc")->size(), 2u);
  // The empty string is an ordinary key and must not be taken for a null.
  EXPECT_NE(built.first.find(""), nullptr);
  EXPECT_EQ(built.first.find("b"), nullptr);
}

// ---------------------------------------------------------------------------------------
// Probe paths.

struct ProbeFixture {
  std::shared_ptr<arrow::ChunkedArray> key;
  ColumnVector payload;
};

// Parses the same text twice, so key and payload are separate arrays with equal values. A chunk
// handed through can thus be recognised as the payload's own by its pointer.
ProbeFixture Int32Side(const std::vector<std::string>& keys) {
  ProbeFixture side;
  side.key = ChunkedFromJSON(arrow::int64(), keys);
  // The key itself, as int64, is the payload.
  side.payload = {ChunkedFromJSON(arrow::int64(), keys)};
  return side;
}

TEST(ProbeSlice, UniqueInnerHandsChunksThatMatchWholeThrough) {
  auto build = Int32Side({"[1, 2, 3, 4, 5, 6, 7]"});
  ASSERT_OK_AND_ASSIGN(auto built, (makeMultiHashMap<int64_t, false>(build.key, nullptr)));
  // The probe's second template argument is the uniqueness found by the build, so `true` below is
  // allowed only if this holds.
  ASSERT_TRUE(built.second);

  // Every key found: the probe output is the input chunks themselves.
  auto all = Int32Side({"[1, 2]", "[3, 4, 5]"});
  ASSERT_OK_AND_ASSIGN(auto whole, (probeSlice<int64_t, true, false>(
                                       {all.key, all.payload, nullptr}, build.payload,
                                       built.first, JT::INNER)));
  ASSERT_EQ(whole.probeColumns[0].size(), 2u);
  // Pointers are compared here, not values: an equal copy would fail.
  EXPECT_EQ(whole.probeColumns[0][0], all.payload[0]->chunk(0));
  EXPECT_EQ(whole.probeColumns[0][1], all.payload[0]->chunk(1));
  EXPECT_TRUE(arrow::ChunkedArray(whole.buildColumns[0]).Equals(*all.payload[0]));

  // Chunk 1 misses at row 3: chunks 0 and 2, which match whole, are handed through and
  // chunk 1's matching rows copied.
  auto miss = Int32Side({"[1, 2]", "[3, 4, 5, 9, 6]", "[7, 1]"});
  // Key 9 is absent, so chunk 1 must shrink from five rows to four while its neighbours need no
  // copy.
  ASSERT_OK_AND_ASSIGN(auto cut, (probeSlice<int64_t, true, false>(
                                     {miss.key, miss.payload, nullptr}, build.payload, built.first,
                                     JT::INNER)));
  ASSERT_EQ(cut.probeColumns[0].size(), 3u);
  EXPECT_EQ(cut.probeColumns[0][0], miss.payload[0]->chunk(0));
  auto want = ArrayFromJSON(arrow::int64(), "[3, 4, 5, 6]");
  EXPECT_TRUE(cut.probeColumns[0][1]->Equals(*want)) << cut.probeColumns[0][1]->ToString();
  EXPECT_EQ(cut.probeColumns[0][2], miss.payload[0]->chunk(2));
  // The build side gives 2 + 4 + 2 rows, in probe order; key 1 is probed twice and its build row
  // is used twice.
  EXPECT_TRUE(arrow::ChunkedArray(cut.buildColumns[0])
                  .Equals(*ChunkedFromJSON(arrow::int64(), {"[1, 2, 3, 4, 5, 6, 7, 1]"})));

  // A miss at row 0 of chunk 0: its match is copied, chunk 1 handed through.
  auto first = Int32Side({"[9, 1]", "[2]"});
  ASSERT_OK_AND_ASSIGN(auto none, (probeSlice<int64_t, true, false>(
                                      {first.key, first.payload, nullptr}, build.payload,
                                      built.first, JT::INNER)));
  ASSERT_EQ(none.probeColumns[0].size(), 2u);
  EXPECT_TRUE(none.probeColumns[0][0]->Equals(*ArrayFromJSON(arrow::int64(), "[1]")));
  EXPECT_EQ(none.probeColumns[0][1], first.payload[0]->chunk(1));
}

TEST(ProbeSlice, UniqueLeftOuterHandsEveryChunkThrough) {
  // A left join with unique build keys gives exactly one output row per probe row, so the probe
  // side needs no copying even where nothing matches.
  auto build = Int32Side({"[1, 2, 3]"});
  ASSERT_OK_AND_ASSIGN(auto built, (makeMultiHashMap<int64_t, false>(build.key, nullptr)));
  auto probe = Int32Side({"[3, null]", "[9, 1, 2]"});
  ASSERT_OK_AND_ASSIGN(auto result, (probeSlice<int64_t, true, false>(
                                        {probe.key, probe.payload, nullptr}, build.payload,
                                        built.first, JT::LEFT_OUTER)));
  ASSERT_EQ(result.probeColumns[0].size(), 2u);
  EXPECT_EQ(result.probeColumns[0][0], probe.payload[0]->chunk(0));
  EXPECT_EQ(result.probeColumns[0][1], probe.payload[0]->chunk(1));
  // Probe rows null and 9 have no partner and get nulls, and the others get their key, in probe
  // order.
  EXPECT_TRUE(arrow::ChunkedArray(result.buildColumns[0])
                  .Equals(*ChunkedFromJSON(arrow::int64(), {"[3, null, null, 1, 2]"})));
}

TEST(ProbeSlice, RepeatedKeysGatherInBuildOrderIntoOneChunk) {
  auto build = Int32Side({"[4, 5, 4]", "[4, 5, 5]"});
  ASSERT_OK_AND_ASSIGN(auto built, (makeMultiHashMap<int64_t, false>(build.key, nullptr)));
  ASSERT_FALSE(built.second);
  // Build payload: the row number, to see the list order.
  ColumnVector rowNumbers = {ChunkedFromJSON(arrow::int64(), {"[0, 1, 2]", "[3, 4, 5]"})};
  auto probe = Int32Side({"[4, 5]"});
  ASSERT_OK_AND_ASSIGN(auto result, (probeSlice<int64_t, false, false>(
                                        {probe.key, probe.payload, nullptr}, rowNumbers,
                                        built.first, JT::INNER)));
  arrow::ChunkedArray buildOut(result.buildColumns[0]);
  // More rows than the slice's probe rows, gathered at their exact count.
  EXPECT_EQ(ChunkLengths(buildOut), (std::vector<int64_t>{6}));
  EXPECT_TRUE(buildOut.Equals(*ChunkedFromJSON(arrow::int64(), {"[0, 2, 3, 1, 4, 5]"})));
  EXPECT_TRUE(arrow::ChunkedArray(result.probeColumns[0])
                  .Equals(*ChunkedFromJSON(arrow::int64(), {"[4, 4, 4, 5, 5, 5]"})));
}

TEST(ProbeSlice, OtherJoinTypesAndEmptySlicesGiveNoRows) {
  auto build = Int32Side({"[1, 2]"});
  ASSERT_OK_AND_ASSIGN(auto built, (makeMultiHashMap<int64_t, false>(build.key, nullptr)));
  auto probe = Int32Side({"[1, 2]"});
  auto empty = Int32Side({});
  // The first pair has matching keys but a type the probe does not produce rows for; the second
  // has a supported type and a probe side without chunks.
  for (const auto& [side, type] : {std::pair{&probe, JT::FULL_OUTER}, {&empty, JT::INNER}}) {
    ASSERT_OK_AND_ASSIGN(auto result, (probeSlice<int64_t, true, false>(
                                          {side->key, side->payload, nullptr}, build.payload,
                                          built.first, type)));
    // Building a ChunkedArray from arrays alone needs at least one to take the type from, so these
    // lines also require an empty array in each column.
    EXPECT_EQ(arrow::ChunkedArray(result.probeColumns[0]).length(), 0);
    EXPECT_EQ(arrow::ChunkedArray(result.buildColumns[0]).length(), 0);
  }
}

// ---------------------------------------------------------------------------------------
// Unmatched build rows.

TEST(AppendUnsedRows, AppendsPerBuildChunkInChunkOrder) {
  ScopedPoolCapacity pinned(2);
  // Build (left) chunks 0..4; the probe matches all but rows 3 and 7 of chunk 1 and row 0
  // of chunk 4.
  Side left{{}, {}, {2, 9, 3, 0, 2}};
  // Keys repeat 0 to 7 twice over 16 rows. The chunks start at rows 0, 2, 11, 14 and 14, so the
  // nulls set next are rows 3 and 7 of chunk 1 and row 0 of chunk 4.
  for (int64_t i = 0; i < 16; ++i) left.keys.push_back(i % 8);
  left.keys[2 + 3] = left.keys[2 + 7] = left.keys[14] = std::nullopt;
  Side right{{0, 1, 2, 3, 4, 5, 6, 7}, {}, {8}};
  // Mode 2 hashes the left side, so its unmatched rows can be known only after the probe and are
  // added at the end.
  ASSERT_OK_AND_ASSIGN(auto joined, RunJoin<int64_t>(left, right, JT::LEFT_OUTER, 2));
  ExpectJoined(joined, left, right, JT::LEFT_OUTER, true);
  const auto lengths = ChunkLengths(*joined.first[0]);
  ASSERT_GE(lengths.size(), 2u);
  // The last two output chunks hold two rows from chunk 1 and one from chunk 4. Chunks 2 and 3
  // have no unmatched rows and add no chunk between them.
  EXPECT_EQ(std::vector<int64_t>(lengths.end() - 2, lengths.end()), (std::vector<int64_t>{2, 1}));
}

TEST(AppendUnsedRows, RefusesMaskIndicesOfAnotherType) {
  auto keys = ChunkedFromJSON(arrow::int64(), {"[1, 2]"});
  MultiHashMap<int64_t> map(1);
  // The int32 positions are accepted at this point; the type is checked when the unmatched rows
  // are collected.
  ASSERT_TRUE(map.initUsedFlags(keys, {ArrayFromJSON(arrow::int32(), "[0]")}).ok());
  std::vector<ProbeResult> slices(1);
  auto st = appendUnsedRows(ColumnVector{}, ColumnVector{keys}, slices, map).status();
  EXPECT_TRUE(st.IsNotImplemented());
  EXPECT_EQ(st.message(), "index type : int32");
}

TEST(MergeSliceResults, SkipsEmptySlicesAndKeepsSliceOrder) {
  // Slice 1 has no columns at all, whereas slice 2 has one column with an array of no rows. The
  // first is passed over and the second keeps its chunk, hence the 0 in the lengths below.
  std::vector<std::vector<arrow::ArrayVector>> slices = {
      {{ArrayFromJSON(arrow::int64(), "[1]"), ArrayFromJSON(arrow::int64(), "[2]")}},
      {},
      {{ArrayFromJSON(arrow::int64(), "[]")}},
      {{ArrayFromJSON(arrow::int64(), "[3]")}}};
  auto at = [&](int32_t s) -> const std::vector<arrow::ArrayVector>& {
    return slices[static_cast<size_t>(s)];
  };
  ASSERT_OK_AND_ASSIGN(auto columns, mergeSliceResults(1, 4, at));
  ASSERT_EQ(columns.size(), 1u);
  EXPECT_EQ(ChunkLengths(*columns[0]), (std::vector<int64_t>{1, 1, 0, 1}));
  // Asking for no columns is valid and gives an empty list.
  ASSERT_OK_AND_ASSIGN(auto none, mergeSliceResults(0, 4, at));
  EXPECT_TRUE(none.empty());
  // One column is asked for but the single slice has none to give, so the merge must report an
  // error.
  EXPECT_TRUE(mergeSliceResults(1, 1, [&](int32_t) -> const std::vector<arrow::ArrayVector>& {
                return slices[1];
              }).status().IsInvalid());
}

// ---------------------------------------------------------------------------------------
// Availability, options and links.

struct AvailabilityCase {
  const char* name;
  std::vector<std::shared_ptr<arrow::DataType>> left, right;
  // Positions of the key columns among the types above; more than one entry is a join on several
  // keys.
  std::vector<uint32_t> leftKeys, rightKeys;
  JT type;
  int32_t rowOrder, buildMode;
  std::vector<bool> mergeKeys;
  // Whether the key column holds a null.
  bool nullsLeft, nullsRight;
  // Kept apart from the reason, because some cases are refused without writing one.
  bool available;
  const char* reason;  // null: no line
};

std::vector<AvailabilityCase> AvailabilityCases() {
  auto i32 = arrow::int32();
  // Generic lambdas let a case name its index and value types directly.
  auto dict = [](auto index, auto value) { return arrow::dictionary(index, value); };
  auto ts = [](arrow::TimeUnit::type unit, std::string zone = "") {
    return arrow::timestamp(unit, zone);
  };
  using TU = arrow::TimeUnit;
  // Where a case breaks more than one rule, the expected reason shows which is tested first: the
  // full outer case also has boolean keys, yet the join type is reported.
  return {
      {"inner", {i32, arrow::float64()}, {i32, arrow::utf8()}, {0}, {0}, JT::INNER, 0, 0, {},
       false, false, true, nullptr},
      {"full outer", {arrow::boolean()}, {arrow::boolean()}, {0}, {0}, JT::FULL_OUTER, 0, 0, {},
       false, false, false, "unsupported join type: FULL_OUTER"},
      {"left semi", {i32}, {i32}, {0}, {0}, JT::LEFT_SEMI, 0, 0, {}, false, false, false,
       "unsupported join type: LEFT_SEMI"},
      {"left first, right hash", {i32}, {i32}, {0}, {0}, JT::INNER, 3, 1, {}, false, false, true,
       nullptr},
      {"left first, left hash", {i32}, {i32}, {0}, {0}, JT::INNER, 3, 2, {}, false, false, false,
       "row_order is LeftFirst, but the specified BuildMode is leftHash"},
      {"right first, left hash", {i32}, {i32}, {0}, {0}, JT::INNER, 4, 2, {}, false, false, true,
       nullptr},
      {"right first, right hash", {i32}, {i32}, {0}, {0}, JT::INNER, 4, 1, {}, false, false,
       false, "row_order is RightFirst, but the specified BuildMode is rightHash"},
      {"row order 1", {i32}, {i32}, {0}, {0}, JT::INNER, 1, 0, {}, false, false, false,
       "unsupported row_order : 1"},
      {"two keys", {i32, i32}, {i32, i32}, {0, 1}, {0, 1}, JT::INNER, 0, 0, {}, false, false,
       false, "multiple keys"},
      {"key position", {i32}, {i32}, {1}, {0}, JT::INNER, 0, 0, {}, false, false, false,
       "key position out of range"},
      {"int32 and int64", {i32}, {arrow::int64()}, {0}, {0}, JT::INNER, 0, 0, {}, false, false,
       false, "key type mismatch: int32 and int64"},
      {"timestamps", {ts(TU::NANO)}, {ts(TU::NANO)}, {0}, {0}, JT::INNER, 0, 0, {}, false, false,
       true, nullptr},
      {"timestamp units", {ts(TU::NANO)}, {ts(TU::MICRO)}, {0}, {0}, JT::INNER, 0, 0, {}, false,
       false, false, "key type mismatch: timestamp[ns] and timestamp[us]"},
      {"timestamp zones", {ts(TU::NANO, "UTC")}, {ts(TU::NANO)}, {0}, {0}, JT::INNER, 0, 0, {},
       false, false, false, "key type mismatch: timestamp[ns, tz=UTC] and timestamp[ns]"},
      {"dictionary indices", {dict(i32, arrow::utf8())}, {dict(arrow::int8(), arrow::utf8())},
       {0}, {0}, JT::INNER, 0, 0, {}, false, false, false,
       "dictionary key type mismatch: dictionary<values=string, indices=int32, ordered=0> and "
       "dictionary<values=string, indices=int8, ordered=0>"},
      {"dictionary strings", {dict(i32, arrow::utf8())}, {dict(i32, arrow::utf8())}, {0}, {0},
       JT::INNER, 0, 0, {}, false, false, true, nullptr},
      {"dictionary of int64", {dict(arrow::int16(), arrow::int64())},
       {dict(arrow::int16(), arrow::int64())}, {0}, {0}, JT::INNER, 0, 0, {}, false, false,
       false, nullptr},
      {"uint32 key", {arrow::uint32()}, {arrow::uint32()}, {0}, {0}, JT::INNER, 0, 0, {}, false,
       false, false, "key type uint32 is not supported."},
      {"large_string key", {arrow::large_utf8()}, {arrow::large_utf8()}, {0}, {0}, JT::INNER, 0,
       0, {}, false, false, false, "key type large_string is not supported."},
      {"bool payload", {i32}, {i32, arrow::boolean()}, {0}, {0}, JT::RIGHT_OUTER, 0, 0, {},
       false, false, false, "data type is not supported: bool"},
      {"large_string payload", {i32, arrow::large_utf8()}, {i32}, {0}, {0}, JT::INNER, 0, 0, {},
       false, false, true, nullptr},
      {"list of int64", {i32, arrow::list(arrow::int64())}, {i32}, {0}, {0}, JT::INNER, 0, 0, {},
       false, false, true, nullptr},
      {"list of large_string", {i32, arrow::list(arrow::large_utf8())}, {i32}, {0}, {0},
       JT::INNER, 0, 0, {}, false, false, false, nullptr},
      {"list of bool", {i32, arrow::list(arrow::boolean())}, {i32}, {0}, {0}, JT::INNER, 0, 0,
       {}, false, false, false, nullptr},
      {"large_list", {i32, arrow::large_list(arrow::int64())}, {i32}, {0}, {0}, JT::INNER, 0, 0,
       {}, false, false, false, "data type is not supported: large_list<item: int64>"},
      {"merge false", {i32}, {i32}, {0}, {0}, JT::INNER, 0, 0, {false}, false, false, true,
       nullptr},
      {"merge true", {i32}, {i32}, {0}, {0}, JT::INNER, 0, 0, {true}, false, false, false,
       "merge_keys is not all false"},
      {"nulls on the left", {i32}, {i32}, {0}, {0}, JT::INNER, 0, 0, {}, true, false, true,
       nullptr},
      {"nulls on both sides", {i32}, {i32}, {0}, {0}, JT::LEFT_OUTER, 0, 0, {}, true, true,
       false, "null keys on both sides"},
  };
}

ColumnVector EmptyColumns(const std::vector<std::shared_ptr<arrow::DataType>>& types,
                          bool keyNull) {
  ColumnVector columns;
  for (const auto& type : types) {
    // Only the first column can get the null, which is the key position in the cases that ask for
    // one. It then has one row, and the other columns have none, so these inputs serve for type
    // checks and not for a join.
    auto array = keyNull && columns.empty() ? arrow::MakeArrayOfNull(type, 1).ValueOrDie()
                                            : arrow::MakeEmptyArray(type).ValueOrDie();
    columns.push_back(std::make_shared<arrow::ChunkedArray>(array));
  }
  return columns;
}

// Builds the options through the same integer conversions that the joins above use and asks for a
// verdict, without running a join.
bool Available(const AvailabilityCase& c) {
  JoinOptions options;
  options.row_order = ToJoinRowOrder(c.rowOrder).ValueOrDie();
  options.BuildMode = ToJoinBuildSide(c.buildMode).ValueOrDie();
  options.merge_keys = c.mergeKeys;
  return IsJoinZunaAvailable(EmptyColumns(c.left, c.nullsLeft),
                             EmptyColumns(c.right, c.nullsRight), c.leftKeys, c.rightKeys, c.type,
                             options);
}

TEST(IsJoinZunaAvailable, Cases) {
  for (const auto& c : AvailabilityCases()) EXPECT_EQ(Available(c), c.available) << c.name;
}

TEST(IsJoinZunaAvailableChild, LogEachCase) {
  // Runs only in the process started by the next test; elsewhere it would just fill the error
  // stream.
  if (!zuna::testing::IsChild()) GTEST_SKIP() << "helper of the reason-line test";
  for (const auto& c : AvailabilityCases()) {
    // The marker goes to the same stream as the reason lines, so the parent can assign each reason
    // to the case named before it.
    std::cerr << "case " << c.name << "\n";
    Available(c);
  }
}

// Each refusal writes its reason at level 4 only, and the first failing test decides it.
TEST(IsJoinZunaAvailable, ReasonLinesAtLevelFour) {
  // Keeps a child process from starting further children.
  if (zuna::testing::IsChild()) GTEST_SKIP();
  auto child =
      zuna::testing::RunSelf("IsJoinZunaAvailableChild.LogEachCase", {{"ZUNA_LOG_LEVEL", "4"}});
  ASSERT_EQ(child.exit_code, 0) << child.err;
  // Reads the child's error output line by line: a "case " line sets the current case, and a
  // reason line is filed under it. Other lines are ignored.
  std::istringstream lines(child.err);
  std::string line, current;
  std::map<std::string, std::vector<std::string>> reasons;
  while (std::getline(lines, line)) {
    if (line.rfind("case ", 0) == 0) {
      current = line.substr(5);
    } else if (auto at = line.find("] IsJoinZunaAvailable: "); at != std::string::npos) {
      EXPECT_NE(line.find("zuna/src/zuna/join_zuna:"), std::string::npos) << line;
      // The searched text "] IsJoinZunaAvailable: " is 23 characters long, so the rest of the line
      // is the reason alone.
      reasons[current].push_back(line.substr(at + 23));
    }
  }
  for (const auto& c : AvailabilityCases()) {
    const auto want = c.reason != nullptr ? std::vector<std::string>{c.reason}
                                          : std::vector<std::string>{};
    // A case that wrote nothing gets an empty list from operator[]. Comparing whole lists also
    // catches a second reason for one case. Case names are the keys, so they must differ.
    EXPECT_EQ(reasons[c.name], want) << c.name;
  }
  // The same run without the level set must stay silent. Only the error stream is searched, as the
  // test name itself, which contains the text, is printed to standard output.
  auto quiet = zuna::testing::RunSelf("IsJoinZunaAvailableChild.LogEachCase", {});
  EXPECT_EQ(quiet.err.find("IsJoinZunaAvailable"), std::string::npos);
}

TEST(JoinOptions, DefaultsAndTheDefaultRecord) {
  const JoinOptions options;
  EXPECT_EQ(options.row_order, 0);
  EXPECT_TRUE(options.merge_keys.empty());
  EXPECT_TRUE(options.disable_bloom_filter);
  EXPECT_EQ(options.min_chunks_factor, 0.0f);
  EXPECT_EQ(options.algo, 0);
  EXPECT_EQ(options.BuildMode, 0);
  // Both calls must return the same object, which makes it possible to hold a reference to it.
  EXPECT_EQ(&DefaultJoinOptions(), &DefaultJoinOptions());
  EXPECT_EQ(DefaultJoinOptions().BuildMode, 0);
  EXPECT_TRUE(DefaultJoinOptions().disable_bloom_filter);
}

TEST(JoinZunaMiddleware, LinksCallTheirNextAndOwnTheRestOfTheChain) {
  auto destroyed = std::make_shared<int>(0);
  // The function object's destruction counts the link's.
  struct Counter {
    std::shared_ptr<int> count;
    ~Counter() {
      // A counter whose pointer was moved away counts nothing.
      if (count) ++*count;
    }
  };
  // Ends a chain: it returns the payloads in the order received, so whatever the links above did
  // to the sides shows in the result.
  class Last : public JoinZunaMiddleware {
   public:
    explicit Last(std::shared_ptr<int> count) : counter_{std::move(count)} {}
    arrow::Result<JoinResult> operator()(JoinSide left, JoinSide right, JT,
                                         const JoinOptions&) const override {
      return JoinResult(std::move(left.payload), std::move(right.payload));
    }

   private:
    Counter counter_;
  };
  // A link that exchanges the sides on the way down and the result halves on the way up.
  auto swap = [destroyed] {
    // The counter is held through a shared_ptr, so copies of the function object share it and it
    // is counted once, when the last copy is gone.
    return [counter = std::make_shared<Counter>(Counter{destroyed})](
               JoinSide left, JoinSide right, JT type, const JoinOptions& options,
               const JoinZunaMiddleware& next) -> arrow::Result<JoinResult> {
      // Result halves come back in the order passed down, so they must be exchanged again. An
      // error from the next link returns here unchanged.
      ARROW_ASSIGN_OR_RAISE(auto result, next(std::move(right), std::move(left), type, options));
      return JoinResult(std::move(result.second), std::move(result.first));
    };
  };
  auto a = ChunkedFromJSON(arrow::int64(), {"[1]"});
  auto b = ChunkedFromJSON(arrow::int64(), {"[2]"});
  auto one = JoinZunaMiddleware::Make(swap(), std::make_unique<Last>(destroyed));
  ASSERT_OK_AND_ASSIGN(auto result, (*one)({a, {a}, nullptr}, {b, {b}, nullptr}, JT::INNER,
                                           DefaultJoinOptions()));
  // The last link saw b on the left, so getting a back first proves that both exchanges took
  // place.
  EXPECT_EQ(result.first[0], a);
  EXPECT_EQ(result.second[0], b);
  // A link made without a next link answers Invalid when its function goes on.
  auto lone = JoinZunaMiddleware::Make(swap(), nullptr);
  // Calling through a missing next link gives an error status and not a crash, and the link passes
  // it up.
  EXPECT_TRUE((*lone)({a, {a}, nullptr}, {b, {b}, nullptr}, JT::INNER, DefaultJoinOptions())
                  .status()
                  .IsInvalid());

  auto four = JoinZunaMiddleware::Make(
      swap(), JoinZunaMiddleware::Make(
                  swap(), JoinZunaMiddleware::Make(swap(), std::make_unique<Last>(destroyed))));
  *destroyed = 0;
  // Counter declares a destructor and so has no implicit move: the temporary in swap() is copied
  // and counts when it dies. The count is therefore set to 0 after building. Destroying the first
  // link must then destroy three swap links and the last one, four in all.
  four.reset();
  EXPECT_EQ(*destroyed, 4);
}

}  // namespace
}  // namespace zuna::internal
