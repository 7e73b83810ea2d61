/*
 * Checks Concatenate against arrow::Concatenate: both join the same pieces and ExpectEqualArrays
 * compares the results. The numeric and string cases repeat this at several pool capacities, with
 * and without threads, since the result must not depend on how the copy is split. Other tests call
 * the internal joins directly, pin down which inputs are refused, and join whole chunked columns.
 * The trace line is tested through a child process, which gets its own ZUNA_LOG_LEVEL and whose
 * stderr the parent matches.
 */
#include "zuna/src/zuna/column/concatenate.h"

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/array/concatenate.h>

#include <regex>

#include "zuna/src/zuna/tests/child_process.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ArrayFromJSON;
using testing::ScopedPoolCapacity;

void ExpectEqualArrays(const std::shared_ptr<arrow::Array>& got,
                       const std::shared_ptr<arrow::Array>& want) {
  // Validation comes first and stops the helper on failure, because Equals and ToString would
  // follow the offsets and sizes of a malformed array.
  ASSERT_TRUE(got->ValidateFull().ok()) << got->ValidateFull().ToString();
  EXPECT_TRUE(got->Equals(want)) << got->ToString() << "\nvs\n" << want->ToString();
  EXPECT_EQ(got->null_count(), want->null_count());
  // Equals compares logical rows and ignores the offset, so this is checked apart: a joined array
  // starts at row 0 even when its pieces are slices.
  EXPECT_EQ(got->offset(), 0);
}

// Inputs with offsets, with and without validity buffers, and empty pieces.
arrow::ArrayVector NumericPieces(const std::shared_ptr<arrow::DataType>& type, bool nulls) {
  // The slice hides the 9 but leaves it in the buffer, so a copy that ignored the offset would put
  // 9 in the first row. The validity bits of the slice start at bit 1.
  auto a = ArrayFromJSON(type, nulls ? "[9, 1, null, 3, 4, 5]" : "[9, 1, 2, 3, 4, 5]")->Slice(1);
  auto b = ArrayFromJSON(type, "[]");
  // This piece has no nulls in either mode, so a join with nulls must mark its rows valid by
  // itself. The lengths 5, 0, 9 and 2 put the pieces at rows 0, 5, 5 and 14, so the last two
  // non-empty ones begin inside a validity byte.
  auto c = ArrayFromJSON(type, "[6, 7, 8, 9, 10, 11, 12, 13, 14]");
  auto d = ArrayFromJSON(type, nulls ? "[15, null, 17]" : "[15, 16, 17]")->Slice(1, 2);
  return {a, b, c, d};
}

TEST(Concatenate, SingleArrayIsReturnedItself) {
  for (const auto& array : {ArrayFromJSON(arrow::int64(), "[1, 2]"),
                            ArrayFromJSON(arrow::utf8(), R"(["x"])"),
                            ArrayFromJSON(arrow::boolean(), "[true]")->Slice(1)}) {
    for (bool use_threads : {false, true}) {
      // Pointers are compared, not values: a lone array comes back without a copy. Callers may
      // therefore get memory shared with the input and, as for the sliced boolean, a nonzero
      // offset.
      EXPECT_EQ((*Concatenate(arrow::ArrayVector{array}, use_threads)).get(), array.get());
    }
  }
}

TEST(Concatenate, NumericCopyEqualsArrowAtEveryCapacity) {
  for (const auto& type : {arrow::int8(), arrow::uint16(), arrow::int64(), arrow::float32(),
                           arrow::float64()}) {
    for (bool nulls : {false, true}) {
      SCOPED_TRACE(type->ToString() + (nulls ? " with nulls" : ""));
      auto pieces = NumericPieces(type, nulls);
      auto want = *arrow::Concatenate(pieces);
      for (int capacity : testing::kCapacities) {
        SCOPED_TRACE(capacity);
        ScopedPoolCapacity pinned(capacity);
        for (bool use_threads : {false, true}) {
          auto got = *Concatenate(pieces, use_threads);
          ExpectEqualArrays(got, want);
        }
        // Calling the internal join directly tests that copy whatever path Concatenate picks for
        // these pieces.
        auto own = *internal::ConcatenateNumericArrays(pieces, /*use_threads=*/true);
        ExpectEqualArrays(own, want);
        // The result has a validity buffer exactly when some piece has nulls; an all-valid join
        // carries none.
        EXPECT_EQ(own->data()->buffers[0] != nullptr, nulls);
      }
    }
  }
}

TEST(Concatenate, StringCopyRebasesOffsetsAndCountsNulls) {
  // "skip" stays in the value bytes of the slice, so its offsets are 4, 6, 6, 6, 9 and have to
  // become 0, 2, 2, 2, 5. The two strings of `c` then end at 6 and 8, and the slice of `d` adds 8
  // and 10.
  auto a = ArrayFromJSON(arrow::utf8(), R"(["skip", "ab", null, "", "cde"])")->Slice(1);
  auto b = ArrayFromJSON(arrow::utf8(), "[]");
  auto c = ArrayFromJSON(arrow::utf8(), R"(["x", "yz"])");
  auto d = ArrayFromJSON(arrow::utf8(), R"(["q", null, "rs", "t"])")->Slice(1, 2);
  const arrow::ArrayVector with_nulls = {a, b, c, d};
  // The last piece is "yz", read from the same buffers as the first piece but at offset 1.
  const arrow::ArrayVector without_nulls = {c, b, c->Slice(1)};
  for (int capacity : testing::kCapacities) {
    ScopedPoolCapacity pinned(capacity);
    for (bool use_threads : {false, true}) {
      SCOPED_TRACE(::testing::Message() << capacity << " " << use_threads);
      auto got = *Concatenate(with_nulls, use_threads);
      ExpectEqualArrays(got, *arrow::Concatenate(with_nulls));
      // One null comes from `a` and one from `d`; the pieces between them add none.
      EXPECT_EQ(got->null_count(), 2);
      EXPECT_TRUE(got->type()->Equals(*arrow::utf8()));

      auto plain = *Concatenate(without_nulls, use_threads);
      ExpectEqualArrays(plain, *arrow::Concatenate(without_nulls));
      EXPECT_EQ(plain->data()->buffers[0], nullptr);
    }
  }
}

TEST(Concatenate, LargeStringVariantHoldsTheSameStrings) {
  std::vector<std::shared_ptr<arrow::StringArray>> arrays = {
      std::static_pointer_cast<arrow::StringArray>(
          ArrayFromJSON(arrow::utf8(), R"(["a", null, "bc"])")->Slice(1)),
      std::static_pointer_cast<arrow::StringArray>(ArrayFromJSON(arrow::utf8(), R"(["", "d"])")),
  };
  for (bool use_threads : {false, true}) {
    // The inputs have 32-bit offsets and the result 64-bit ones, so offsets are widened as well as
    // rebased. The slice drops "a" and begins with the null.
    auto got = *internal::ConcatenateStringArrays<arrow::LargeStringType>(arrays, use_threads);
    ExpectEqualArrays(got, ArrayFromJSON(arrow::large_utf8(), R"([null, "bc", "", "d"])"));
  }
}

TEST(Concatenate, OtherTypesGoToArrow) {
  const arrow::ArrayVector bools = {ArrayFromJSON(arrow::boolean(), "[true, null]"),
                                    ArrayFromJSON(arrow::boolean(), "[false]")->Slice(0)};
  const arrow::ArrayVector large = {ArrayFromJSON(arrow::large_utf8(), R"(["a"])"),
                                    ArrayFromJSON(arrow::large_utf8(), R"(["b", null])")};
  // Each list holds two arrays, which keeps the shortcut for a single array out of this test.
  for (const auto& arrays : {bools, large}) {
    ExpectEqualArrays(*Concatenate(arrays, true), *arrow::Concatenate(arrays));
  }
}

TEST(Concatenate, RefusesMixedTypesAndEmptyLists) {
  auto strings = ArrayFromJSON(arrow::utf8(), R"(["a"])");
  for (const auto& other : {ArrayFromJSON(arrow::large_utf8(), R"(["b"])"),
                            ArrayFromJSON(arrow::int32(), "[1]"),
                            ArrayFromJSON(arrow::binary(), R"(["c"])")}) {
    for (bool use_threads : {false, true}) {
      // large_utf8 and binary hold much the same bytes as utf8, yet they are refused rather than
      // cast.
      auto result = Concatenate(arrow::ArrayVector{strings, other}, use_threads);
      EXPECT_TRUE(result.status().IsInvalid()) << result.status().ToString();
    }
  }
  auto ints = ArrayFromJSON(arrow::int32(), "[1]");
  // The numeric copy answers what arrow::ChunkedArray::Make answers.
  const arrow::ArrayVector mixed = {ints, ArrayFromJSON(arrow::int64(), "[2]")};
  // Equal statuses agree in code and message, so the error text is fixed too. The next check rules
  // out that both are OK.
  EXPECT_EQ(Concatenate(mixed, true).status(), arrow::ChunkedArray::Make(mixed).status());
  EXPECT_FALSE(Concatenate(mixed, true).ok());
  EXPECT_EQ(Concatenate(arrow::ArrayVector{}, true).status(),
            arrow::Concatenate(arrow::ArrayVector{}).status());
}

TEST(Concatenate, ChunkedFormJoinsEveryColumn) {
  ScopedPoolCapacity pinned(2);
  auto ints = testing::ChunkedFromJSON(arrow::int64(), {"[1, null]", "[]", "[3]"});
  auto strings = testing::ChunkedFromJSON(arrow::utf8(), {R"(["a"])", R"([null, "b"])"});
  auto none = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::float64());
  // Three columns run one after another; four (twice the capacity) one task per column.
  for (const auto& columns : std::vector<std::vector<std::shared_ptr<arrow::ChunkedArray>>>{
           {ints, strings, none}, {ints, strings, none, ints}}) {
    for (bool use_threads : {false, true}) {
      auto joined = *Concatenate(columns, use_threads);
      ASSERT_EQ(joined.size(), columns.size());
      for (size_t i = 0; i < columns.size(); ++i) {
        // arrow::Concatenate does not accept an empty list, so the expected result for a column
        // without chunks is an empty array of the column's type.
        const auto want = columns[i]->num_chunks() == 0
                              ? *arrow::MakeEmptyArray(columns[i]->type())
                              : *arrow::Concatenate(columns[i]->chunks());
        ExpectEqualArrays(joined[i], want);
      }
    }
  }
  EXPECT_TRUE((*Concatenate(std::vector<std::shared_ptr<arrow::ChunkedArray>>{}, true)).empty());
}

// Run in a child process only (at ZUNA_LOG_LEVEL=4 by the parent).
TEST(ConcatenateChild, StringCopies) {
  if (!testing::IsChild()) GTEST_SKIP() << "helper of the trace line test";
  const arrow::ArrayVector strings = {ArrayFromJSON(arrow::utf8(), R"(["a"])"),
                                      ArrayFromJSON(arrow::utf8(), R"(["b"])")};
  // Of these two calls just the threaded one may write a trace line; the parent would see a second
  // line as a mismatch.
  ASSERT_TRUE(Concatenate(strings, /*use_threads=*/false).ok());
  ASSERT_TRUE(Concatenate(strings, /*use_threads=*/true).ok());
}

TEST(Concatenate, TracesThreadedStringCopiesAtLevelFour) {
  // A child runs this same binary, so the skip keeps a child from starting children of its own.
  if (testing::IsChild()) GTEST_SKIP();
  auto child = testing::RunSelf("ConcatenateChild.StringCopies", {{"ZUNA_LOG_LEVEL", "4"}});
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  // regex_match has to cover all of stderr, so exactly one line passes and any extra output fails.
  EXPECT_TRUE(std::regex_match(
      child.err, std::regex(R"(\S+ \S+: \S+ zuna/src/zuna/concatenate\.cc:\d+\] )"
                            R"(ConcatenateStringArrays\n)")))
      << child.err;
}

}  // namespace
}  // namespace zuna
