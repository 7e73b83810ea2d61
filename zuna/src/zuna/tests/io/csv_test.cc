/*
 * Checks the CSV reader from the block size it picks to the table and the errors it returns. The
 * tests write small texts to temporary files, infer a schema with ReadCsvSchema and hand it to
 * ReadCsv, or pass a null schema where only the status matters. Tiny block sizes make many blocks
 * out of little text, and a pinned thread pool capacity fixes the chunk counts to expect. The
 * block size and rechunking helpers are also called directly.
 */
#include "zuna/src/zuna/io/csv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <string>

#include <arrow/api.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ArrayFromJSON;
using testing::ChunkLengths;
using testing::ScopedPoolCapacity;

// A file under the test's temporary directory, removed with the object.
class TempCsv {
 public:
  explicit TempCsv(const std::string& text) {
    // The process id keeps test processes that run side by side apart, and the counter keeps the
    // files within one process apart.
    static int counter = 0;
    path_ = ::testing::TempDir() + "zuna_csv_test_" + std::to_string(::getpid()) + "_" +
            std::to_string(counter++) + ".csv";
    // Binary mode writes line breaks and NUL bytes as given. The unnamed stream is destroyed at
    // the end of the statement, so the text is flushed and the file closed before a test reads it.
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TempCsv() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Returns null after recording the failure, so callers must assert on the table before using it.
// ValidateFull also examines the data itself, such as offsets and dictionary indices, not just
// lengths and types.
std::shared_ptr<arrow::Table> Read(const std::string& path, const ReadCSVOptions& options) {
  auto schema = ReadCsvSchema(path, options);
  EXPECT_TRUE(schema.ok()) << schema.status().ToString();
  if (!schema.ok()) return nullptr;
  auto table = ReadCsv(path, options, *schema);
  EXPECT_TRUE(table.ok()) << table.status().ToString();
  if (!table.ok()) return nullptr;
  EXPECT_TRUE((*table)->ValidateFull().ok());
  return *table;
}

TEST(CsvBlockSize, AutomaticSizeIsComputedIn64BitsAndClamped) {
  struct Case {
    int64_t file_size;
    int capacity;
    int fields;
    int32_t want;
  };
  const int64_t kGiB = int64_t{1} << 30;
  // Traced: 10 columns x 16 KiB is 163840, below the 1 MiB minimum, while 100 columns give
  // 1638400. 1 GiB over 8 threads x 8 blocks is 16777216, and one more byte rounds up. 2^40 / 8 is
  // 2^37, which does not fit an int32 and is clamped. In the last row a capacity of 0 must still
  // give an answer: 2^20 columns ask for 2^34 bytes, clamped as well.
  for (const Case& c : std::vector<Case>{
           {1000, 8, 10, 1 << 20},                                  // the 1 MiB minimum
           {1000, 8, 100, 1638400},                                 // 16 KiB per column
           {kGiB, 8, 10, 16777216},                                 // 8 blocks per thread
           {kGiB + 1, 8, 10, 16777217},                             // rounded up
           {int64_t{1} << 40, 1, 10, std::numeric_limits<int32_t>::max()},  // clamped
           {1000, 0, 1 << 20, std::numeric_limits<int32_t>::max()},
       }) {
    EXPECT_EQ(internal::ComputeCsvBlockSize(c.file_size, c.capacity, c.fields), c.want)
        << c.file_size << " " << c.capacity << " " << c.fields;
  }
}

TEST(CsvRechunk, PiecesOfNearlyEqualLength) {
  auto column = testing::ChunkedFromJSON(arrow::int64(),
                                         {"[0, 1, 2]", "[3]", "[]", "[4, 5, 6, 7, 8, 9]"});
  // The 10 rows make 4 pieces of 2 with 2 rows left over, and the first two pieces take one each:
  // 3, 3, 2, 2. The second piece, 3 to 5, has to be put together across chunks, one of them empty.
  auto got = internal::rechunkConcat(column, 4);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  EXPECT_EQ(ChunkLengths(**got), (std::vector<int64_t>{3, 3, 2, 2}));
  EXPECT_TRUE((*got)->Equals(*column));

  auto short_column = testing::ChunkedFromJSON(arrow::utf8(), {R"(["a"])", R"(["b", "c"])"});
  // With more pieces than rows the count is still kept, by adding empty pieces at the end.
  auto more = internal::rechunkConcat(short_column, 5);
  ASSERT_TRUE(more.ok()) << more.status().ToString();
  EXPECT_EQ(ChunkLengths(**more), (std::vector<int64_t>{1, 1, 1, 0, 0}));
  EXPECT_TRUE((*more)->Equals(*short_column));
  // Compares pointers: 0 pieces hands back the very column that was passed in.
  EXPECT_EQ(*internal::rechunkConcat(column, 0), column);
}

TEST(ReadCsv, OtherTypesAsStringKeepsNumbersAndBooleans) {
  TempCsv file("i,f,b,d,e,s\n1,1.5,true,2020-01-01,,x\n2,,false,2020-01-02,,\n");
  ReadCSVOptions options;
  options.other_types_as_string = true;
  // Without this option Arrow reads an empty field of a text column as an empty string, and column
  // e would have no nulls.
  options.convert_options.strings_can_be_null = true;
  auto table = Read(file.path(), options);
  ASSERT_TRUE(table);
  // Column d looks like dates and e has no values to infer a type from, so both become text, while
  // i, f and b keep their inferred types.
  auto want = arrow::schema({arrow::field("i", arrow::int64()), arrow::field("f", arrow::float64()),
                             arrow::field("b", arrow::boolean()), arrow::field("d", arrow::utf8()),
                             arrow::field("e", arrow::utf8()), arrow::field("s", arrow::utf8())});
  EXPECT_TRUE(table->schema()->Equals(*want)) << table->schema()->ToString();
  EXPECT_EQ(table->column(4)->null_count(), 2);
}

TEST(ReadCsv, ExplicitTypesWinOverDefaultTypeAndCategoriesAreSortedText) {
  TempCsv file("a,b,c\n10,1,0.5\n9,2,1.5\n10,3,2\n");
  ReadCSVOptions options;
  options.default_type = arrow::float32();
  options.convert_options.column_types["b"] = arrow::int32();
  // The null value type only marks the column as a category; the result below has text values
  // instead.
  options.convert_options.column_types["a"] = arrow::dictionary(arrow::int32(), arrow::null());
  auto table = Read(file.path(), options);
  ASSERT_TRUE(table);
  EXPECT_TRUE(table->schema()->field(1)->type()->Equals(arrow::int32()));
  EXPECT_TRUE(table->schema()->field(2)->type()->Equals(arrow::float32()))
      << table->schema()->ToString();
  // Categories read from text are text, sorted as text ("10" before "9"), unordered.
  auto category = table->column(0);
  EXPECT_TRUE(category->type()->Equals(arrow::dictionary(arrow::int32(), arrow::utf8(), false)))
      << category->type()->ToString();
  const auto& chunk = static_cast<const arrow::DictionaryArray&>(*category->chunk(0));
  EXPECT_TRUE(chunk.dictionary()->Equals(ArrayFromJSON(arrow::utf8(), R"(["10", "9"])")))
      << chunk.dictionary()->ToString();
  // The rows 10, 9, 10 point into the sorted dictionary, where "10" is 0 and "9" is 1.
  EXPECT_TRUE(chunk.indices()->Equals(ArrayFromJSON(arrow::int32(), "[0, 1, 0]")));
}

TEST(ReadCsv, ManyBlocksAreRechunkedAndCategoriesShareOneDictionary) {
  std::string text = "k,v\n";
  for (int i = 0; i < 2000; ++i) text += "c" + std::to_string(i % 37) + "," + std::to_string(i) + "\n";
  TempCsv file(text);
  for (int capacity : {1, 2}) {
    ScopedPoolCapacity pinned(capacity);
    ReadCSVOptions options;
    // From row 1000 on a row takes 8 or 9 bytes, so a block holds about 30 rows, fewer than the 37
    // categories. Blocks therefore see different sets of categories, and these must be unified.
    options.block_size = 256;
    options.convert_options.column_types["k"] = arrow::dictionary(arrow::int32(), arrow::null());
    auto table = Read(file.path(), options);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->num_rows(), 2000);
    for (const auto& column : table->columns()) {
      // The chunk count follows the pool's capacity, 8 or 16 here, and not the number of blocks
      // read.
      EXPECT_EQ(column->num_chunks(), 8 * capacity);
    }
    auto column = table->column(0);
    const auto& first = static_cast<const arrow::DictionaryArray&>(*column->chunk(0));
    EXPECT_EQ(first.dictionary()->length(), 37);
    for (const auto& chunk : column->chunks()) {
      // With equal dictionaries an index means the same category in each chunk.
      EXPECT_TRUE(static_cast<const arrow::DictionaryArray&>(*chunk).dictionary()->Equals(
          *first.dictionary()));
    }
    // The last row still holds the last value, so rechunking kept the file's order.
    EXPECT_EQ(table->column(1)->GetScalar(1999).ValueOrDie()->ToString(), "1999");
  }
}

TEST(ReadCsv, QuotedLineBreaksAreReadByTheRetryFromTheStart) {
  // A quoted value with a line break at the start of a row puts Arrow's parser out of sync
  // with its chunker, which asks for 'newlines_in_values'.
  std::string text = "b,a\n";
  for (int i = 0; i < 200; ++i) {
    text += "\"line one\nline two " + std::to_string(i) + "\"," + std::to_string(i) + "\n";
  }
  TempCsv file(text);
  ReadCSVOptions options;
  // A row takes at least 24 bytes, so many block ends fall inside a quoted value. The options
  // leave 'newlines_in_values' alone: the reader has to turn it on by itself.
  options.block_size = 64;
  auto schema = ReadCsvSchema(file.path(), options);
  ASSERT_TRUE(schema.ok()) << schema.status().ToString();
  auto table = ReadCsv(file.path(), options, *schema);
  ASSERT_TRUE(table.ok()) << table.status().ToString();
  // Exactly 200 rows: nothing from the first attempt may remain in front of what the retry reads.
  ASSERT_EQ((*table)->num_rows(), 200);
  EXPECT_EQ((*table)->column(0)->GetScalar(0).ValueOrDie()->ToString(), "line one\nline two 0");
  EXPECT_EQ((*table)->column(1)->GetScalar(199).ValueOrDie()->ToString(), "199");
}

TEST(ReadCsv, InterruptCheckRunsBeforeEachBlockAndItsErrorStopsTheRead) {
  std::string text = "a,b\n";
  for (int i = 0; i < 2000; ++i) text += std::to_string(i) + ",x\n";
  TempCsv file(text);
  for (int capacity : {1, 4}) {
    ScopedPoolCapacity pinned(capacity);
    ReadCSVOptions options;
    options.block_size = 256;
    auto schema = ReadCsvSchema(file.path(), options);
    ASSERT_TRUE(schema.ok()) << schema.status().ToString();

    int calls = 0;
    // The comma operator counts the call and then yields the OK status.
    options.interrupt_check = [&] { return ++calls, arrow::Status::OK(); };
    auto table = ReadCsv(file.path(), options, *schema);
    ASSERT_TRUE(table.ok()) << table.status().ToString();
    EXPECT_EQ((*table)->num_rows(), 2000);
    // The text has 12894 bytes, so at 256 bytes a block at least 50 checks are due.
    EXPECT_GE(calls, static_cast<int>(text.size() / 256));

    calls = 0;
    options.interrupt_check = [&] {
      return ++calls == 3 ? arrow::Status::Cancelled("interrupted") : arrow::Status::OK();
    };
    auto stopped = ReadCsv(file.path(), options, *schema);
    EXPECT_TRUE(stopped.status().IsCancelled()) << stopped.status().ToString();
    EXPECT_EQ(stopped.status().message(), "interrupted");
    // The count stays at 3, so no check runs after the one that failed, even with 4 threads.
    EXPECT_EQ(calls, 3);

    // A file the reader refuses ends the read without waiting for checks.
    TempCsv ragged("a,b\n1,2,3\n");
    // Replaces the cancelling callback, so the errors below come from the files themselves: a row
    // of 3 fields under 2 columns, and a file without any text.
    options.interrupt_check = [] { return arrow::Status::OK(); };
    EXPECT_TRUE(ReadCsv(ragged.path(), options, *schema).status().IsInvalid());
    TempCsv empty("");
    EXPECT_FALSE(ReadCsv(empty.path(), options, *schema).ok());
  }
}

TEST(ReadCsv, OpenQuotesAndNulBytesAreRefusedAfterTheRead) {
  struct Case {
    std::string text;
    bool ok;
    arrow::StatusCode code;
  };
  // In the third text the doubled quote stands for one quote character, so the field never closes;
  // the fourth adds the closing quote. The last text contains a NUL, so its length of 10 is given
  // explicitly, and the literal is split because \0 followed by 2 would be read as a single octal
  // escape.
  const Case cases[] = {
      {"a,b\n1,\"open\n2,3\n", false, arrow::StatusCode::Invalid},
      {"a,b\n1,\"open", false, arrow::StatusCode::Invalid},
      {"a,b\n1,\"ok\"\"\n2,3\n", false, arrow::StatusCode::Invalid},  // "" is a quote inside
      {"a,b\n1,\"ok\"\"\"\n2,3\n", true, arrow::StatusCode::OK},
      {"a,b\n1,x\"y\n2,\"z\"\n", true, arrow::StatusCode::OK},  // a quote inside a field is text
      {std::string("a,b\n1\0" "2,x\n", 10), false, arrow::StatusCode::NotImplemented},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempCsv file(c.text);
    // 1 MiB takes each text in one block. With 16 bytes the first text exactly fills a block and
    // the fourth, of 17 bytes, runs into a second one, yet the status must be the same.
    for (int32_t block_size : {1 << 20, 16}) {
      ReadCSVOptions options;
      options.block_size = block_size;
      auto table = ReadCsv(file.path(), options, nullptr);
      EXPECT_EQ(table.status().code(), c.code) << table.status().ToString();
    }
  }
}

TEST(ReadCsv, CommentAndMissingFilesAreRefused) {
  TempCsv file("a\n1\n");
  ReadCSVOptions options;
  options.comment = "#";
  // The file itself is readable, so it is the comment option that both entry points refuse.
  EXPECT_TRUE(ReadCsv(file.path(), options, nullptr).status().IsNotImplemented());
  EXPECT_TRUE(ReadCsvSchema(file.path(), options).status().IsNotImplemented());
  EXPECT_FALSE(ReadCsv(file.path() + ".missing", ReadCSVOptions{}, nullptr).ok());
  EXPECT_FALSE(ReadCsvSchema(file.path() + ".missing", ReadCSVOptions{}).ok());
}

// The requested category is not reflected in the inferred schema: column a is reported as int64,
// from its value 1. Only ReadCsv turns such a column into a category, so this schema is not the
// final type of the table.
TEST(ReadCsv, SchemaInferenceLeavesCategoriesToInference) {
  TempCsv file("a,b\n1,x\n");
  ReadCSVOptions options;
  options.convert_options.column_types["a"] = arrow::dictionary(arrow::int32(), arrow::null());
  auto schema = ReadCsvSchema(file.path(), options);
  ASSERT_TRUE(schema.ok()) << schema.status().ToString();
  EXPECT_TRUE((*schema)->field(0)->type()->Equals(arrow::int64()));
}

}  // namespace
}  // namespace zuna
