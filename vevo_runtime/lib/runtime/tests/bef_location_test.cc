// Decoding the location records of BEF images.
#include "vevo_runtime/lib/runtime/bef/bef_location.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vevo_runtime/lib/runtime/bef/bef_file.h"
#include "vevo_runtime/lib/runtime/bef/bef_file_impl.h"
#include "vevo_runtime/lib/runtime/tests/bef_test_util.h"

namespace vevo {
namespace {

using Bytes = std::vector<uint8_t>;

// LocationStrings: "fn" at 0, "a.mlir" at 3, "k" at 10, "a" at 12, "b" at 14.
const Bytes kStrings = {'f', 'n', 0, 'a', '.', 'm', 'l', 'i', 'r', 0, 'k', 0, 'a', 0, 'b', 0};

// One record and what each reader must make of it. `record` holds the bytes without anything after
// them, `text` is the printed form, and `debug_info` is nullopt when the record carries no name,
// which differs from a name that reads as "".
struct LocationCase {
  const char* name;
  Bytes record;
  std::string text;
  std::optional<std::string> debug_info;
};

class BefLocationTest : public ::testing::TestWithParam<LocationCase> {};

TEST_P(BefLocationTest, PrintsAndNamesTheRecord) {
  Bytes record = GetParam().record;
  // With this byte appended, NextLocation must leave one byte over, which shows that it stops at
  // the end of the record and does not run to the end of the buffer.
  record.push_back(0x55);  // a following byte that no record includes
  const BefLocation location(record);
  EXPECT_EQ(BefLocationToStr(kStrings, location), GetParam().text);
  EXPECT_EQ(GetDebugInfoFromBefLocation(kStrings, location), GetParam().debug_info);
  // Only a file, line and column record has a structured decoding. The other kinds, unknown ones
  // included, decode to an OpaqueLocation holding the printed text.
  if (location.kind() != BefLocation::kFileLineCol) {
    const DecodedLocation decoded = DecodeBefLocation(kStrings, location);
    ASSERT_TRUE(std::holds_alternative<OpaqueLocation>(decoded));
    EXPECT_EQ(std::get<OpaqueLocation>(decoded).loc, GetParam().text);
  }
  // Well-formed records end right before the extra byte.
  if (location.kind() != BefLocation::kUnknown || GetParam().record[0] == 0) {
    // Damaged records read as kUnknown although their first byte is not 0. They are left out here,
    // since only a well-formed record has an end to check.
    EXPECT_EQ(BefLocation::NextLocation(record).size(), 1u);
  }
  if (GetParam().record[0] == BefLocation::kUnknown) {
    EXPECT_EQ(BefUnknownLocation(location).size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Records, BefLocationTest,
    ::testing::Values(
        LocationCase{"Unknown", {0}, "(unknown)", std::nullopt},
        LocationCase{"FileLineCol", {1, 3, 1, 2}, "a.mlir;1;2", std::nullopt},
        LocationCase{"NameOfUnknown", {2, 0, 0}, "fn", "fn"},
        LocationCase{"NameOfFileLineCol", {2, 0, 1, 3, 1, 2}, "a.mlir;1;2(fn)", "fn"},
        LocationCase{"CallSiteOfName", {3, 2, 10, 0, 0}, "k<-(unknown)", "k"},
        LocationCase{"CallSiteOfFile", {3, 1, 3, 0x81, 0x00, 7, 0}, "a.mlir;128;7<-(unknown)", std::nullopt},
        LocationCase{"FusedNames", {4, 3, 2, 12, 0, 1, 3, 5, 6, 2, 14, 0}, "a,a.mlir;5;6,b", "ab"},
        LocationCase{"FusedEmpty", {4, 0}, "", ""},
        // Damaged records read as unknown locations.
        LocationCase{"UnknownKind", {9, 1, 2}, "(unknown)", std::nullopt},
        LocationCase{"CutFileLineCol", {1, 3, 0x81}, "(unknown)", std::nullopt},
        LocationCase{"FusedCountBeyondEnd", {4, 0x7F, 0}, "(unknown)", std::nullopt},
        LocationCase{"NameOutsideStrings", {2, 0x40, 0}, "", ""}),
    [](const ::testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.name); });

TEST(BefLocationDecodeTest, FileLineColWithoutLocationStringsHasAnEmptyFilename) {
  const Bytes record = {1, 3, 4, 5};
  const DecodedLocation decoded = DecodeBefLocation({}, BefLocation(record));
  const auto* loc = std::get_if<FileLineColLocation>(&decoded);
  ASSERT_NE(loc, nullptr);
  EXPECT_EQ(loc->filename, "");
  EXPECT_EQ(loc->line, 4);
  EXPECT_EQ(loc->column, 5);
  EXPECT_EQ(BefLocation::OffsetToString({}, 0), "");
  // A string without its NUL is not read past the section.
  EXPECT_EQ(BefLocation::OffsetToString(Bytes{'a', 'b'}, 0), "");
}

TEST(BefLocationDecodeTest, DeeplyNestedRecordReadsAsUnknown) {
  // Each byte 3 opens a call site whose callee starts at the next byte, so the nesting grows by
  // one per byte and passes kMaxNesting. The parentheses select the count-and-value constructor;
  // braces would ask for a two-element list.
  Bytes record(BefLocation::kMaxNesting + 5, 3);  // call sites all the way down
  EXPECT_EQ(BefLocation(record).kind(), BefLocation::kUnknown);
}

TEST(BefLocationDecodeTest, ImageHandlerDecodesOffsetsInsideTheSectionOnly) {
  testing::ImageBuilder builder;
  builder.functions.push_back(testing::TestFunction{});
  builder.location_strings = {'q', '.', 'm', 'l', 'i', 'r', 0, 'n', 0};
  builder.locations = {1, 0, 3, 7, 2, 7, 0};
  BefBuffer image = builder.Build();
  KernelRegistry registry;
  MallocAllocator allocator;
  runa::RCReference<BEFFile> file = BEFFile::Open(image, &registry, [](const DecodedDiagnostic&) {}, &allocator);
  ASSERT_TRUE(file);
  const LocationHandler* handler = file->location_handler();
  const DecodedLocation first = handler->DecodeLocation(Location(handler, 0));
  ASSERT_TRUE(std::holds_alternative<FileLineColLocation>(first));
  EXPECT_EQ(std::get<FileLineColLocation>(first).filename, "q.mlir");
  EXPECT_EQ(std::get<FileLineColLocation>(first).line, 3);
  EXPECT_EQ(std::get<FileLineColLocation>(first).column, 7);
  EXPECT_EQ(handler->GetDebugInfo(Location(handler, 4)), "n");
  EXPECT_EQ(handler->GetDebugInfo(Location(handler, 0)), std::nullopt);

  // 4294967294 is 0xFFFFFFFE, the value the test images write for no location. It decodes to an
  // empty filename with -1 for line and column.
  const DecodedLocation outside = handler->DecodeLocation(Location(handler, 4294967294));
  ASSERT_TRUE(std::holds_alternative<FileLineColLocation>(outside));
  EXPECT_EQ(std::get<FileLineColLocation>(outside).filename, "");
  EXPECT_EQ(std::get<FileLineColLocation>(outside).line, -1);
  EXPECT_EQ(std::get<FileLineColLocation>(outside).column, -1);
  // The section holds 7 bytes, so offset 7 is the first one outside it.
  EXPECT_EQ(handler->GetDebugInfo(Location(handler, 7)), std::nullopt);
}

}  // namespace
}  // namespace vevo
