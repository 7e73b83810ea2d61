// A module that uses one table operation of each group compiles to BEF:
// every operand, result and attribute kind of these operations can be emitted.
#include <string>

#include <gtest/gtest.h>

#include "velocane/ir/tests/table_ops_test_util.h"
#include "vevo_runtime/compiler/bef/mlir_to_bef.h"

namespace velocane {
namespace {

// An empty subclass gives these tests their own suite name while they keep the parse helpers and
// the diagnostics list of the shared fixture.
class TableOpsBefTest : public testing::TableOpsTest {};

TEST_F(TableOpsBefTest, OneOperationOfEachGroupCompiles) {
  // The chain runs through the operations in order, from %c0 to %a#1, %b#1, %c#1, %d#1, %f#1,
  // %g#1, %h#1 and last %i#1, which is returned. The memory usage operation is the exception: it
  // takes no chain and gives none, so its one result has no "#" index. Both integer and boolean
  // properties occur, and the empty tuple %e is an operand three times.
  auto module = ParseOk(R"(
    func.func @main(%t: !velocane.table, %vcn: !velocane.vector_or_scalar_of_column_name, %vsc: !velocane.vector_or_scalar_of_scalar, %e: tuple<>, %ti1: tuple<i1>, %tt: tuple<!velocane.table>, %sc: !velocane.scalar, %s: !vevo.string, %p: !velocane.pyobj, %c0: !vevo.chain) -> (!velocane.scalar, !velocane.shape, !vevo.chain) {
      %a:2 = "velocane.drop_columns"(%t, %vcn, %c0) <{level = -1 : i32}> : (!velocane.table, !velocane.vector_or_scalar_of_column_name, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %b:2 = "velocane.sort_values"(%a#0, %e, %ti1, %a#1) <{ignore_index = true, is_series = true, na_pos = false, stable = false}> : (!velocane.table, tuple<>, tuple<i1>, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %c:2 = "velocane.create_table.from_columns"(%tt, %e, %b#1) : (tuple<!velocane.table>, tuple<>, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %d:2 = "velocane.get_shape"(%c#0, %c#1) : (!velocane.table, !vevo.chain) -> (!velocane.shape, !vevo.chain)
      %m = "velocane.get_column_memory_usage"(%b#0) <{deep = true, include_index = false}> : (!velocane.table) -> !velocane.scalar
      %f:2 = "velocane.assign.scalar"(%b#0, %vcn, %vsc, %d#1) : (!velocane.table, !velocane.vector_or_scalar_of_column_name, !velocane.vector_or_scalar_of_scalar, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %g:2 = "velocane.dropna"(%f#0, %e, %sc, %f#1) <{ignore_index = false, is_any = false, thresh = 2 : i32}> : (!velocane.table, tuple<>, !velocane.scalar, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %h:2 = "velocane.between"(%g#0, %sc, %sc, %s, %g#1) : (!velocane.table, !velocane.scalar, !velocane.scalar, !vevo.string, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %i:2 = "velocane.apply_row"(%h#0, %p, %h#1) : (!velocane.table, !velocane.pyobj, !vevo.chain) -> (!velocane.table, !vevo.chain)
      "vevo.return"(%m, %d#0, %i#1) : (!velocane.scalar, !velocane.shape, !vevo.chain) -> ()
    })");
  // A failed parse must end the test here, because the next statement dereferences the module.
  ASSERT_TRUE(module);
  // An empty buffer counts as a failed conversion. The message then shows the first diagnostic,
  // and tests for an empty list first because front() needs at least one element.
  EXPECT_FALSE(vevo::ConvertMLIRToBEF(*module, /*disable_optional_sections=*/false).empty())
      << (diagnostics_.empty() ? "" : diagnostics_.front());
  EXPECT_TRUE(diagnostics_.empty());
}

}  // namespace
}  // namespace velocane
