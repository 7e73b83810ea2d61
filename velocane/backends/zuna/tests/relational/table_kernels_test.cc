/*
 * Tests table kernels through the handles and flags they are called with. Each case builds a small
 * ZunaTable, calls a kernel, unwraps the result with the Table helper and inspects the columns.
 * Some cases compare values, others compare shared pointers to prove that a table or an array was
 * reused and not copied.
 */
#include "velocane/backends/zuna/relational/table_kernels.h"
#include "velocane/backends/zuna/compute/value_kernels.h"

#include <cstdint>
#include <memory>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "velocane/backends/zuna/tests/test_util.h"

namespace zunabe {
namespace {

using testing::Array;
using testing::Chunked;
using testing::Col;
using testing::Int64Col;
using testing::Name;

// Flag is built from a pointer to the byte, so the values need named objects whose address can be
// taken.
const uint8_t kTrue = 1;
const uint8_t kFalse = 0;

// Unwraps a kernel result and gives null after a failure, so callers assert on null before they
// read columns. The streamed takeError runs only when the expectation fails; it consumes the
// error, which llvm::Expected would otherwise abort on when destroyed.
std::shared_ptr<ZunaTable> Table(llvm::Expected<std::pair<TableHandle, runa::Chain>> result) {
  EXPECT_TRUE(static_cast<bool>(result)) << llvm::toString(result.takeError());
  return result ? result->first.table : nullptr;
}

// Tables are immutable: these kernels hand the input object on.
TEST(TableKernels, InputObjectHandedOn) {
  auto table = ZunaTable::Make({Int64Col("a", "[1, 2]")});
  // This compares shared pointers, so an equal copy would fail the test.
  EXPECT_EQ(Table(kernels::copy(TableHandle{table}, true)), table);

  auto empty = ZunaTable::Make({Int64Col("a", "[]")});
  auto no_positions = ZunaTable::Make({Int64Col("p", "[]")});
  EXPECT_EQ(Table(kernels::take_rows(TableHandle{empty}, TableHandle{no_positions}, Flag(&kTrue),
                                     Flag(&kFalse), Flag(&kFalse), Flag(&kFalse))),
            empty);
}

TEST(TableKernels, TakeRowsKeepsTheDefaultIndexUnmaterialisedAsPositions) {
  auto table = ZunaTable::Make({Int64Col("a", "[10, 11, 12, 13]")});
  // Over four rows, -4 wraps to row 0, so positions [3, -4] take the values 13 and 10. The index
  // labels of the result are the wrapped positions 3 and 0, not the raw ones.
  auto positions = ZunaTable::Make({Int64Col("p", "[3, -4]")});
  auto taken = Table(kernels::take_rows(TableHandle{table}, TableHandle{positions}, Flag(&kFalse),
                                        Flag(&kTrue), Flag(&kFalse), Flag(&kFalse)));
  ASSERT_NE(taken, nullptr);
  ASSERT_EQ(taken->index_columns.size(), 1u);
  EXPECT_EQ(testing::Int64Values(*taken->index_columns.front()->ToChunkedArray()),
            (std::vector<int64_t>{3, 0}));
  EXPECT_EQ(testing::Int64Values(*taken->data_columns.front()->ToChunkedArray()),
            (std::vector<int64_t>{13, 10}));
}

TEST(TableKernels, OneValueAssignedToSeveralKeysIsOneArray) {
  auto table = ZunaTable::Make({Int64Col("a", "[1, 2, 3]")});
  // The key a exists already and is overwritten in place of being added, so the result has three
  // columns and not four.
  const NameList keys(NameVector{Name("x"), Name("y"), Name("a")});
  const ScalarList values(std::shared_ptr<velocane::Scalar>(std::make_shared<velocane::I64Scalar>(7)));
  auto assigned = Table(kernels::assign_scalar(TableHandle{table}, keys, values));
  ASSERT_NE(assigned, nullptr);
  ASSERT_EQ(assigned->data_columns.size(), 3u);
  auto first = *assigned->data_columns[0]->ToChunkedArray();
  // Pointer comparison again: all three columns must hold the very same chunked array, not three
  // equal ones.
  for (const auto& column : assigned->data_columns) EXPECT_EQ(*column->ToChunkedArray(), first);
  EXPECT_EQ(testing::Int64Values(first), (std::vector<int64_t>{7, 7, 7}));
}

// Two chunks whose dictionaries differ give one sorted list of categories under the null label,
// over a default index; a column without chunks gives no categories, of the value type.
TEST(TableKernels, CategoriesOfDictionaryChunks) {
  const auto type = arrow::dictionary(arrow::int32(), arrow::utf8());
  // Code 0 means b in this chunk but a in the next, so the codes can't be compared across chunks;
  // the dictionaries have to be merged by value. Their union of b, d and a, b is sorted to a, b,
  // d, and the null row adds no category.
  auto first = arrow::DictionaryArray::FromArrays(type, Array(arrow::int32(), "[0, 1, null]"),
                                                  Array(arrow::utf8(), R"(["b", "d"])"));
  auto second = arrow::DictionaryArray::FromArrays(type, Array(arrow::int32(), "[1, 0]"),
                                                   Array(arrow::utf8(), R"(["a", "b"])"));
  ASSERT_TRUE(first.ok() && second.ok());
  auto column = ChunkedArrayColumn::Make(Name("c"), std::make_shared<arrow::ChunkedArray>(
                                                        arrow::ArrayVector{*first, *second}));
  auto categories = Table(kernels::cat_categories(TableHandle{ZunaTable::Make({column})}));
  ASSERT_NE(categories, nullptr);
  ASSERT_EQ(categories->data_columns.size(), 1u);
  EXPECT_EQ(categories->data_columns[0]->name->ToString(), "Null");
  EXPECT_TRUE(categories->data_columns[0]->ToChunkedArray().ValueOrDie()->Equals(
      *Chunked(arrow::utf8(), {R"(["a", "b", "d"])"})));
  EXPECT_EQ(categories->num_rows, 3);

  // Without chunks there is no array to take a type from, so the dictionary type is passed
  // explicitly; the empty result still has to be utf8.
  auto no_chunks = ChunkedArrayColumn::Make(Name("c"), std::make_shared<arrow::ChunkedArray>(
                                                           arrow::ArrayVector{}, type));
  auto none = Table(kernels::cat_categories(TableHandle{ZunaTable::Make({no_chunks})}));
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->data_columns[0]->Type()->Equals(arrow::utf8()));
  EXPECT_EQ(none->num_rows, 0);
}

// Lists of lengths 1, 3 and 2 over two chunks spread into columns labelled 0, 1 and 2.
TEST(TableKernels, SplitExpandOverChunks) {
  auto text = Col(Name("s"), arrow::utf8(), {R"(["a", "b c d"])", R"(["e f", null])"});
  auto split = Table(kernels::str_split(TableHandle{ZunaTable::Make({text})}, " ", -1, Flag(&kTrue),
                                        Flag(&kFalse), Flag(&kFalse)));
  ASSERT_NE(split, nullptr);
  ASSERT_EQ(split->data_columns.size(), 3u);
  // The longest list, b c d, sets the number of columns. Shorter lists are padded with nulls, so
  // row 0 is a, null, null, and the null text is null in all three columns.
  const char* expected[] = {R"(["a", "b", "e", null])", R"([null, "c", "f", null])",
                            R"([null, "d", null, null])"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(split->data_columns[i]->name->ToString(), std::to_string(i));
    EXPECT_TRUE(split->data_columns[i]->ToChunkedArray().ValueOrDie()->Equals(
        *Chunked(arrow::utf8(), {expected[i]})))
        << split->data_columns[i]->ToChunkedArray().ValueOrDie()->ToString();
  }
}

// Fields of date columns, which pandas gives as objects but Arrow tables may hold.
TEST(TableKernels, FieldsOfDates) {
  // A date32 value counts days from 1970-01-01, so 0 lies in 1970 and 18321 is 2020-02-29. The
  // null must stay null in the int32 result.
  auto dates = Col(Name("d"), arrow::date32(), {"[0, 18321, null]"});
  auto year = Table(kernels::datetime_extract(TableHandle{ZunaTable::Make({dates})}, "year"));
  ASSERT_NE(year, nullptr);
  EXPECT_TRUE(year->data_columns[0]->ToChunkedArray().ValueOrDie()->Equals(
      *Chunked(arrow::int32(), {"[1970, 2020, null]"})));
}

}  // namespace
}  // namespace zunabe
