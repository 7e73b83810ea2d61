// Every allocation of one representative call per engine made to fail in turn: each run
// answers OutOfMemory, gives back all it took, and the next call succeeds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api_aggregate.h>
#include <arrow/io/file.h>
#include <parquet/arrow/writer.h>

#include "zuna/src/zuna/aggregate/rolling.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/groupby/groupby.h"
#include "zuna/src/zuna/io/csv.h"
#include "zuna/src/zuna/io/parquet.h"
#include "zuna/src/zuna/join/join.h"
#include "zuna/src/zuna/rows/gather.h"
#include "zuna/src/zuna/rows/repeat.h"
#include "zuna/src/zuna/rows/take.h"
#include "zuna/src/zuna/sort/row_partition.h"
#include "zuna/src/zuna/sort/sort.h"
#include "zuna/src/zuna/tests/column_test_util.h"
#include "zuna/src/zuna/tests/failing_pool.h"

namespace zuna {
namespace {

using testing::ArrayFromJSON;
using testing::ChunkedFromJSON;
using testing::ScopedPoolCapacity;
using testing::WalkAllocationFailures;
using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// The walks run on a pool of several threads, so that the engines' parallel paths fail too.
class AllocationFailureTest : public ::testing::Test {
 protected:
  // Walks `call`, naming `what` in a failure.
  template <typename Call>
  void Walk(const std::string& what, Call&& call) {
    // `walked` is filled in by the walk and recorded as a test property under `what`, so the
    // report shows how far each walk went. gtest keeps one value per key within a test, so a
    // second walk with the same name overwrites the first one's number.
    int64_t walked = 0;
    EXPECT_TRUE(WalkAllocationFailures(call, &walked)) << what;
    RecordProperty(what, std::to_string(walked));
  }

  // A fixture member rather than a local: gtest builds a fresh fixture for each TEST_F, so the
  // capacity of 4 holds for the whole test body and ends with it.
  ScopedPoolCapacity capacity_{4};
};

// Each string becomes one chunk, so the callers choose where the chunk boundaries fall.
std::shared_ptr<arrow::ChunkedArray> Int64s(const std::vector<std::string>& chunks) {
  return ChunkedFromJSON(arrow::int64(), chunks);
}
std::shared_ptr<arrow::ChunkedArray> Doubles(const std::vector<std::string>& chunks) {
  return ChunkedFromJSON(arrow::float64(), chunks);
}
std::shared_ptr<arrow::ChunkedArray> Strings(const std::vector<std::string>& chunks) {
  return ChunkedFromJSON(arrow::utf8(), chunks);
}

TEST_F(AllocationFailureTest, Join) {
  JoinOptions options;
  options.algo = 2;
  struct Case {
    std::string name;
    std::shared_ptr<arrow::ChunkedArray> left, right;
  };
  // The right keys decide the case. Those of the multimap cases repeat (1 and 2 each occur twice
  // in the int64 one), while those of the dense index and flat table cases are unique. Keep that
  // when editing the data, or a case no longer matches its name. For the int64 multimap the left
  // keys find 2, 2, 2, 0, 1, 2 and 0 partners, so the inner join has 9 rows and the left outer
  // join 11, the null and the 5 being kept without a partner.
  const Case cases[] = {
      {"int64 multimap", Int64s({"[1, 2, 2, null]", "[3, 1, 5]"}),
       Int64s({"[2, 1, 1]", "[7, 2, 4, 3]"})},
      {"utf8 multimap", Strings({R"(["a", "b", "b", "a"])", R"(["c", null, "b"])"}),
       Strings({R"(["b", "a", "b"])", R"(["c"])"})},
      {"int64 dense index", Int64s({"[1, 2, 2, null]", "[3, 1, 5]"}), Int64s({"[2, 1]", "[7, 3]"})},
      {"utf8 flat table", Strings({R"(["a", "b", "b", "a"])", R"(["c", null, "b"])"}),
       Strings({R"(["b", "a"])", R"(["c"])"})},
      // Null keys on both sides go to Arrow's hash join.
      {"int64 Arrow", Int64s({"[1, 2, 2, null]", "[3, 1, 5]"}),
       Int64s({"[2, 1, 1]", "[7, 2, null, 3]"})},
  };
  for (const auto& c : cases) {
    // The payload has to match the left keys in length, 7 rows in every case. The right side
    // brings only its key, and column 0 is the key on both sides.
    const Columns left = {c.left, Doubles({"[0.5, 1, 2, 3]", "[4, 5, 6]"})};
    const Columns right = {c.right};
    for (const auto type : {arrow::acero::JoinType::INNER, arrow::acero::JoinType::LEFT_OUTER}) {
      // Only the status leaves the lambda. The joined columns die with the temporary result, so a
      // successful call holds no memory either once it returns. The other walks return `.status()`
      // for the same reason.
      Walk(c.name + " " + arrow::acero::ToString(type), [&] {
        return Join(left, right, {0}, {0}, type, &options).status();
      });
    }
  }
}

TEST_F(AllocationFailureTest, GroupBy) {
  const auto values = Doubles({"[1.5, 2, null, 4]", "[5, 6, 7.25]"});
  const auto counts = Int64s({"[1, 2, 3, 4]", "[5, null, 7]"});
  struct Case {
    std::string name;
    Columns keys;
    GroupByAggregateOptions::Algo algo;
    // Cases run both the aggregate and the transform unless they switch this off, as the two utf8
    // keys do.
    bool transform = true;
  };
  // Every key column has 7 rows, like the values, with a null in the fourth. With two int64 keys
  // the rows pair up as (3,0), (1,0), (3,0), (null,1), (1,0), (2,1), (3,1), so five distinct pairs
  // occur and neither column alone identifies a group.
  const Case cases[] = {
      {"int64 key", {Int64s({"[3, 1, 3, null]", "[1, 2, 3]"})}, GroupByAggregateOptions::Zuna},
      {"utf8 key", {Strings({R"(["b", "a", "b", null])", R"(["a", "c", "b"])"})},
       GroupByAggregateOptions::Zuna},
      {"long utf8 key",
       {Strings({R"(["a long key, longer than 15", "b", "b", null])", R"(["a", "c", "b"])"})},
       GroupByAggregateOptions::Zuna},
      {"two int64 keys", {Int64s({"[3, 1, 3, null]", "[1, 2, 3]"}), Int64s({"[0, 0, 0, 1]", "[0, 1, 1]"})},
       GroupByAggregateOptions::Zuna},
      {"two utf8 keys",
       {Strings({R"(["b", "a", "b", null])", R"(["a", "c", "b"])"}),
        Strings({R"(["x", "y", "x", "y"])", R"(["y", "x", "x"])"})},
       GroupByAggregateOptions::Zuna, /*transform=*/false},
      {"Arrow", {Int64s({"[3, 1, 3, null]", "[1, 2, 3]"})}, GroupByAggregateOptions::Arrow},
  };
  // The field references are positions in the `{values, counts}` list passed below: 0 is the
  // float64 column, 1 the int64 one. Reordering that list changes what is aggregated.
  const std::vector<arrow::compute::Aggregate> aggregates = {
      {"hash_sum", nullptr, arrow::FieldRef(0), "sum"},
      {"hash_mean", nullptr, arrow::FieldRef(0), "mean"},
      {"hash_count", nullptr, arrow::FieldRef(1), "count"},
      {"hash_min", nullptr, arrow::FieldRef(1), "min"},
  };
  for (const auto& c : cases) {
    // Declared per case because the algorithm differs. Both walks pass its address on every run,
    // so it has to outlive them.
    GroupByAggregateOptions options;
    options.algo = c.algo;
    Walk("aggregate by " + c.name, [&] {
      return GroupByAggregate({values, counts}, c.keys, aggregates, &options).status();
    });
    if (!c.transform) continue;
    // The transform takes a single aggregate here, the sum of the float64 column.
    Walk("transform by " + c.name, [&] {
      return GroupByTransform({values, counts}, c.keys, {aggregates[0]}, &options).status();
    });
  }
}

TEST_F(AllocationFailureTest, SortAndPartitioning) {
  const Columns columns = {Int64s({"[4, 1, 3, 1, null]", "[2, 9, 0]"}),
                           Doubles({"[0.5, 3, null, 1, 2]", "[7, 1, 3]"}),
                           Strings({R"(["d", "a", "c", "a", "x"])", R"(["b", "z", null])"})};
  struct Case {
    std::string name;
    Columns keys;
  };
  const Case cases[] = {
      {"int64, float64", {columns[0], columns[1]}},
      {"float64", {columns[1]}},
      {"utf8", {columns[2]}},
  };
  for (const auto& c : cases) {
    // One order per key, so the vector's length follows the case: two entries for the int64 and
    // float64 pair, one for the others.
    const std::vector<arrow::compute::SortOrder> orders(c.keys.size(), arrow::compute::SortOrder::Ascending);
    SortOptions options;
    options.returnIndices = true;
    Walk("sort by " + c.name, [&] { return SortColumns(columns, c.keys, orders, &options).status(); });
  }
  // Both steps share one walk, so a failure in the scatter happens while the partition is still
  // held, and that memory must come back as well. A failure in the first step returns from the
  // lambda before the scatter starts.
  Walk("partition and scatter", [&]() -> arrow::Status {
    ARROW_ASSIGN_OR_RAISE(auto partition, internal::PartitionRows(columns[0], 3, ArgSplitOptions(), nullptr));
    return internal::ScatterByPartition({columns[0], columns[1]}, partition, true).status();
  });
}

TEST_F(AllocationFailureTest, GathersAndRepeat) {
  const Columns columns = {Int64s({"[4, 1, null]", "[2, 9, 0]"}),
                           Strings({R"(["d", "a", "c"])", R"(["b", null, "y"])"}),
                           Doubles({"[0.5, 3, null]", "[7, 1, 3]"})};
  // The columns have 6 rows, so valid positions run from 0 to 5. These repeat row 0 and go
  // backwards, which rules out a plain copy of a range.
  const auto positions = ArrayFromJSON(arrow::int64(), "[5, 0, 0, 3, 2]");
  Walk("gather", [&] { return internal::Gather(columns, *positions, {}).status(); });
  // The indices 0, 1, 1, 4, 5 never decrease, and the last argument is true. The walk below passes
  // false there, with indices that jump back and include a null. Keep the flag and the data in
  // step.
  Walk("take in order", [&] {
    return internal::Take(columns, Int64s({"[0, 1, 1, 4]", "[5]"}), true, true, false, true).status();
  });
  Walk("take at random", [&] {
    return internal::Take(columns, Int64s({"[5, 0, null]", "[3, 1]"}), true, true, false, false).status();
  });
  // One count per row: 2 + 0 + 1 + 3 + 1 + 0 gives 7 output rows, with two rows dropped. The
  // single count below repeats all 6 rows three times, for 18.
  Walk("repeat", [&] { return Repeat(columns, Int64s({"[2, 0, 1]", "[3, 1, 0]"})).status(); });
  Walk("repeat each", [&] { return Repeat(columns, 3).status(); });
}

TEST_F(AllocationFailureTest, Rolling) {
  // All the names go into one call, so a failure in a later aggregate also has to release the
  // results of the earlier ones.
  const std::vector<std::string> names = {"sum", "mean", "std", "min", "median", "count", "skew"};
  for (const auto& column : {Doubles({"[1, 2, null, 4]", "[5, NaN, 7, 8]"}),
                             Int64s({"[1, 2, null, 4]", "[5, 6, 7]"})}) {
    Walk("rolling " + column->type()->ToString(),
         [&] { return RollingAggregate(column, 3, names, nullptr).status(); });
  }
}

TEST_F(AllocationFailureTest, DictionaryUnification) {
  // The chunks carry different dictionaries: the first decodes to b, a, b, null and the second to
  // a, c, d, so the unified dictionary needs four values.
  const auto utf8 = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{*arrow::DictionaryArray::FromArrays(ArrayFromJSON(arrow::int32(), "[0, 1, 0, null]"),
                                                              ArrayFromJSON(arrow::utf8(), R"(["b", "a"])")),
                         *arrow::DictionaryArray::FromArrays(ArrayFromJSON(arrow::int32(), "[1, 0, 2]"),
                                                              ArrayFromJSON(arrow::utf8(), R"(["c", "a", "d"])"))});
  // The value 3 has index 1 in the first chunk and index 0 in the second, so at least one chunk's
  // indices must be rewritten, not just its dictionary replaced.
  const auto int64 = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{*arrow::DictionaryArray::FromArrays(ArrayFromJSON(arrow::int8(), "[0, 1]"),
                                                              ArrayFromJSON(arrow::int64(), "[7, 3]")),
                         *arrow::DictionaryArray::FromArrays(ArrayFromJSON(arrow::int8(), "[1, 0, 1]"),
                                                              ArrayFromJSON(arrow::int64(), "[3, 9]"))});
  for (const auto& column : {utf8, int64}) {
    // Both settings walk under the same name, so the recorded count is that of the threaded run,
    // which comes last.
    for (const bool threads : {false, true}) {
      Walk("unify " + column->type()->ToString(), [&] {
        return UnifyDictionaryChunkedArray(column, nullptr, threads).status();
      });
    }
  }
}

// A file in the test's temporary directory, removed at the end.
class TempFile {
 public:
  // The process id keeps test processes that run at the same time from sharing a file.
  explicit TempFile(const std::string& suffix)
      : path_(::testing::TempDir() + "zuna_allocation_failure_" + std::to_string(::getpid()) + suffix) {}
  // Runs as well when a failed ASSERT leaves the test body early.
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST_F(AllocationFailureTest, Readers) {
  // Arrow parses the text; the reader's own work is the categorical column's dictionary and
  // the joining of small blocks.
  TempFile csv(".csv");
  {
    // The enclosing block closes the stream, which flushes the text before the walk reads it.
    std::ofstream out(csv.path());
    out << "a,b\n";
    for (int i = 0; i < 64; ++i) out << i << "," << "xyz"[i % 3] << "\n";
  }
  Walk("read_csv", [&]() -> arrow::Status {
    ReadCSVOptions options;
    // The 64 short rows come to 314 bytes with the header, so blocks this small split them many
    // times and leave pieces to join.
    options.block_size = 16;
    // This makes b the categorical column. The options are built anew in every run, so nothing
    // carries over from a run that failed.
    options.convert_options.column_types["b"] = arrow::dictionary(arrow::int32(), arrow::null());
    ARROW_ASSIGN_OR_RAISE(auto schema, ReadCsvSchema(csv.path(), options));
    return ReadCsv(csv.path(), options, schema).status();
  });

  TempFile parquet(".parquet");
  const auto table = arrow::Table::Make(
      arrow::schema({arrow::field("a", arrow::int64()), arrow::field("b", arrow::utf8())}),
      Columns{Int64s({"[1, 2, null]"}), Strings({R"(["x", null, "z"])"})});
  {
    // Written outside the walk, so only the reader's allocations are made to fail. The ASSERTs and
    // the Close make sure the file is complete before it is read.
    auto file = arrow::io::FileOutputStream::Open(parquet.path());
    ASSERT_TRUE(file.ok()) << file.status().ToString();
    ASSERT_TRUE(parquet::arrow::WriteTable(*table, arrow::default_memory_pool(), *file).ok());
    ASSERT_TRUE((*file)->Close().ok());
  }
  Walk("read_parquet", [&] { return ReadParquet(parquet.path(), nullptr).status(); });
}

}  // namespace
}  // namespace zuna
