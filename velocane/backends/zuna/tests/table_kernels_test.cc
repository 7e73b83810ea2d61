/*
 * Calls the table kernels directly, with no compiled program around them, and checks what they
 * share as well as what they compute. Arguments go in through the handle, flag and list wrappers,
 * and the Table helper takes the table out of each result. Several checks compare shared pointers,
 * so a kernel that returned an equal copy would fail them.
 */
#include "velocane/backends/zuna/table_kernels.h"

#include <cstdint>
#include <memory>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "velocane/backends/zuna/tests/test_util.h"

namespace zunabe {
namespace {

using testing::Int64Col;
using testing::Name;

// Flag is built from the address of a byte, so the two values are named constants whose addresses
// can be taken.
const uint8_t kTrue = 1;
const uint8_t kFalse = 0;

// Drops the chain and returns only the table. A failed kernel records its error text and gives
// null, which is why tests that read the result first assert that it is not null.
std::shared_ptr<ZunaTable> Table(llvm::Expected<std::pair<TableHandle, runa::Chain>> result) {
  EXPECT_TRUE(static_cast<bool>(result)) << llvm::toString(result.takeError());
  return result ? result->first.table : nullptr;
}

// Tables are immutable: these kernels hand the input object on.
TEST(TableKernels, InputObjectHandedOn) {
  auto table = ZunaTable::Make({Int64Col("a", "[1, 2]")});
  EXPECT_EQ(Table(kernels::copy(TableHandle{table}, true)), table);

  auto empty = ZunaTable::Make({Int64Col("a", "[]")});
  auto no_positions = ZunaTable::Make({Int64Col("p", "[]")});
  EXPECT_EQ(Table(kernels::take_rows(TableHandle{empty}, TableHandle{no_positions}, Flag(&kTrue),
                                     Flag(&kFalse), Flag(&kFalse), Flag(&kFalse))),
            empty);
}

TEST(TableKernels, TakeRowsKeepsTheDefaultIndexUnmaterialisedAsPositions) {
  auto table = ZunaTable::Make({Int64Col("a", "[10, 11, 12, 13]")});
  auto positions = ZunaTable::Make({Int64Col("p", "[3, -4]")});
  // Position -4 counts from the end of the four rows: 4 - 4 = 0, so rows 3 and 0 are taken, in
  // that order. The index holds 0, not -4.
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
  // Two keys are new and "a" exists already, so the result has three columns, not four.
  const NameList keys(NameVector{Name("x"), Name("y"), Name("a")});
  const ScalarList values(std::shared_ptr<velocane::Scalar>(std::make_shared<velocane::I64Scalar>(7)));
  auto assigned = Table(kernels::assign_scalar(TableHandle{table}, keys, values));
  ASSERT_NE(assigned, nullptr);
  ASSERT_EQ(assigned->data_columns.size(), 3u);
  auto first = *assigned->data_columns[0]->ToChunkedArray();
  // Compares the array pointers: the columns must share one array, not hold equal ones.
  for (const auto& column : assigned->data_columns) EXPECT_EQ(*column->ToChunkedArray(), first);
  EXPECT_EQ(testing::Int64Values(first), (std::vector<int64_t>{7, 7, 7}));
}

}  // namespace
}  // namespace zunabe
