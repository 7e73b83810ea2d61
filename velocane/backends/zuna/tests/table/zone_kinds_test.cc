/*
 * Checks that an output table or a single timestamp scalar regains the zoneinfo flag of its time
 * zone from the tables it was computed from. Each test builds inputs whose columns hold a zone
 * with the flag on or off, passes them as raw pointers in a Read list, and looks at what comes
 * back. A zone that the inputs hold only with the flag on marks the result, which is then a new
 * object. In the other cases the argument itself comes back, so those checks compare pointers, not
 * contents.
 */
#include "velocane/backends/zuna/table/zone_kinds.h"

#include <gtest/gtest.h>

#include "velocane/backends/zuna/tests/test_util.h"

namespace zunabe {
namespace {

using Read = std::vector<const ZunaTable*>;

using testing::Col;
using testing::Name;

// Makes a two-row column, one time and one null. The flag is set on the finished column because
// the Arrow timestamp type carries only a unit and a zone string.
std::shared_ptr<Column> Zoned(const char* name, const std::string& zone, bool zoneinfo) {
  auto column = Col(Name(name), arrow::timestamp(arrow::TimeUnit::NANO, zone), {"[0, null]"});
  column->zoneinfo = zoneinfo;
  return column;
}

TEST(WithZoneKindsOfTest, CarriesTheKindOfAZoneTheInputsHoldUnderIt) {
  // The input's Berlin column is flagged and its Kolkata column is not, while every output column
  // below starts unflagged.
  auto input = ZunaTable::Make({Zoned("a", "Europe/Berlin", true), Zoned("b", "Asia/Kolkata", false)});
  // A column made of each zone, the index of one too, and a column of a zone no input holds.
  auto output = ZunaTable::Make({Zoned("a", "Europe/Berlin", false), Zoned("b", "Asia/Kolkata", false),
                                 Zoned("c", "UTC", false)},
                                {Zoned("i", "Europe/Berlin", false)}, Name("x"), false, -1);
  // The match goes by zone, not by column name: index column i has no namesake in the input, yet
  // it gains the flag through Europe/Berlin.
  auto kept = WithZoneKindsOf(Read{input.get()}, output);
  EXPECT_TRUE(kept->data_columns[0]->zoneinfo);
  EXPECT_FALSE(kept->data_columns[1]->zoneinfo);
  EXPECT_FALSE(kept->data_columns[2]->zoneinfo);
  EXPECT_TRUE(kept->index_columns[0]->zoneinfo);
  // The output's own columns are copied, not changed.
  EXPECT_FALSE(output->data_columns[0]->zoneinfo);
  EXPECT_EQ(kept->num_rows, output->num_rows);
}

TEST(WithZoneKindsOfTest, KeepsPandasZoneWhereAnInputHoldsTheZoneBothWays) {
  auto zoneinfo = ZunaTable::Make({Zoned("a", "Europe/Berlin", true)});
  auto pytz = ZunaTable::Make({Zoned("a", "Europe/Berlin", false)});
  auto output = ZunaTable::Make({Zoned("a", "Europe/Berlin", false)});
  EXPECT_EQ(WithZoneKindsOf(Read{zoneinfo.get(), pytz.get()}, output), output);
  // A null entry in the input list is accepted and adds no zone.
  EXPECT_EQ(WithZoneKindsOf(Read{pytz.get(), nullptr}, output), output);
  // A categorical of zoned times takes the kind of its times' zone.
  auto categories = ChunkedArrayColumn::MakeEmpty(
      Name("c"), arrow::dictionary(arrow::int8(), arrow::timestamp(arrow::TimeUnit::NANO, "Europe/Berlin")));
  ASSERT_TRUE(categories.ok());
  // The categorical has no rows, and its zone sits in the dictionary's value type, so the lookup
  // has to reach inside that type.
  auto kept = WithZoneKindsOf(Read{zoneinfo.get()}, ZunaTable::Make({*categories}));
  EXPECT_TRUE(kept->data_columns[0]->zoneinfo);
}

TEST(WithZoneKindOfTest, MarksATimeOfAZoneTheInputsHoldOnlyUnderZoneInfo) {
  using Stamp = velocane::TimestampScalar;
  const auto ns = velocane::Scalar::TimeUnit::NS;
  auto zoneinfo = ZunaTable::Make({Zoned("a", "Europe/Berlin", true)});
  auto pytz = ZunaTable::Make({Zoned("a", "Europe/Berlin", false)});
  auto berlin = std::make_shared<Stamp>(5, ns, true, "Europe/Berlin");
  // Set so that the checks below can tell whether the marked copy keeps the scalar's other fields.
  berlin->python_native = true;
  auto marked = WithZoneKindOf(Read{zoneinfo.get()}, berlin);
  ASSERT_NE(marked, berlin);
  const auto& stamp = static_cast<const Stamp&>(*marked);
  EXPECT_TRUE(stamp.zoneinfo);
  EXPECT_EQ(stamp.value, 5);
  EXPECT_EQ(stamp.timezone, "Europe/Berlin");
  EXPECT_TRUE(stamp.python_native);
  EXPECT_FALSE(berlin->zoneinfo);
  // Unchanged: a zone held both ways, another zone, a naive time, a value of another type.
  EXPECT_EQ(WithZoneKindOf(Read{zoneinfo.get(), pytz.get()}, berlin), berlin);
  auto kolkata = std::make_shared<Stamp>(5, ns, true, "Asia/Kolkata");
  EXPECT_EQ(WithZoneKindOf(Read{zoneinfo.get()}, kolkata), kolkata);
  auto naive = std::make_shared<Stamp>(5, ns);
  EXPECT_EQ(WithZoneKindOf(Read{zoneinfo.get()}, naive), naive);
  auto number = velocane::Scalar::Null();
  EXPECT_EQ(WithZoneKindOf(Read{zoneinfo.get()}, number), number);
}

}  // namespace
}  // namespace zunabe
