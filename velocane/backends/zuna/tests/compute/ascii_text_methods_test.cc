/*
 * Checks the array-wide ASCII text methods against their one-text counterparts, on utf8 and large
 * utf8 arrays with nulls and slices. A method runs over a whole array, then its answer is compared
 * row by row with the result for the single text. The remaining cases pin what happens to texts
 * with bytes beyond ASCII: a mapping gives no array at all, while a test or a search still answers
 * and lists the rows it could not decide in `wide`.
 */
#include "velocane/backends/zuna/compute/ascii_text_methods.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <arrow/api.h>

namespace zunabe::internal {
namespace {

using M = AsciiMethod;

const std::vector<M> kMethods = {M::kUpper,   M::kLower,   M::kSwapcase, M::kCapitalize, M::kTitle,
                                 M::kIsAlpha, M::kIsAlnum, M::kIsDigit,  M::kIsSpace,    M::kIsLower,
                                 M::kIsUpper, M::kIsTitle};

// `rows` texts cycling through `samples`, every seventh missing; utf8 or large utf8.
template <typename Builder>
std::shared_ptr<arrow::Array> Texts(const std::vector<std::string>& samples, int64_t rows) {
  Builder builder;
  for (int64_t row = 0; row < rows; ++row) {
    // Rows 3, 10, 17 and so on are null. The period of 7 shares no factor with the eight samples
    // of the first test, so there each sample is null in some rows and present in others.
    EXPECT_TRUE((row % 7 == 3 ? builder.AppendNull() : builder.Append(samples[row % samples.size()])).ok());
  }
  return builder.Finish().ValueOrDie();
}

// The pass over the whole array against the same method text by text: slices of the pool,
// offsets of a sliced array, bitmaps and nulls.
template <typename ArrayType>
void ExpectSameAsEachText(const arrow::Array& input, M method) {
  const auto& texts = static_cast<const ArrayType&>(input);
  AsciiAnswer answer = AsciiTextMethod(texts, method).ValueOrDie();
  ASSERT_TRUE(answer.wide.empty());
  ASSERT_EQ(answer.values->length(), texts.length());
  ASSERT_TRUE(answer.values->ValidateFull().ok());
  for (int64_t row = 0; row < texts.length(); ++row) {
    ASSERT_EQ(answer.values->IsNull(row), texts.IsNull(row)) << row;
    if (texts.IsNull(row)) continue;
    const std::string_view text = texts.GetView(row);
    if (IsAsciiTest(method)) {
      ASSERT_EQ(static_cast<const arrow::BooleanArray&>(*answer.values).Value(row), TestAsciiText(method, text))
          << row << " " << text;
    } else {
      // An ASCII mapping keeps the byte length, so a buffer of the text's own size is enough.
      std::string mapped(text.size(), '\0');
      MapAsciiText(method, text, mapped.data());
      // The cast requires the answer to have the input's own array type: large utf8 in, large utf8
      // out.
      ASSERT_EQ(static_cast<const ArrayType&>(*answer.values).GetView(row), mapped) << row;
    }
  }
}

TEST(AsciiTextMethods, SlicedAndLargeTextsAsTextByText) {
  const std::vector<std::string> samples = {"ab Cd", "12", "", " \t", "They're 1a_b", "ABC", "x", "Ab Cd"};
  const auto utf8 = Texts<arrow::StringBuilder>(samples, 50'000);
  const auto large = Texts<arrow::LargeStringBuilder>(samples, 50'000);
  for (M method : kMethods) {
    SCOPED_TRACE(static_cast<int>(method));
    ExpectSameAsEachText<arrow::StringArray>(*utf8, method);
    // Offset 5 and length 40'001 put both ends inside a bitmap byte; the slice at 64 below starts
    // on a whole 64-bit word instead.
    ExpectSameAsEachText<arrow::StringArray>(*utf8->Slice(5, 40'001), method);
    ExpectSameAsEachText<arrow::LargeStringArray>(*large->Slice(64, 45'000), method);
    // With no rows the loop compares nothing, but the length and the validity of the empty answer
    // are still checked.
    ExpectSameAsEachText<arrow::StringArray>(*utf8->Slice(9, 0), method);
  }
}

TEST(AsciiTextMethods, TextsBeyondAsciiAreLeftToTheCaller) {
  // Row 1: its ASCII byte settles isdigit and isupper, not the other tests.
  std::vector<std::string> samples(50'000, "12");
  samples[1] = "x\xc3\xa9";
  samples[40'002] = "\xc3\xa9";
  // There are as many samples as rows, so row i holds samples[i]. Rows 1 and 40'002 leave
  // remainders 1 and 4 when divided by 7, so neither is turned into a null.
  const auto texts = Texts<arrow::StringBuilder>(samples, 50'000);
  for (M method : {M::kUpper, M::kTitle, M::kCapitalize}) {
    // A single text beyond ASCII is enough to give up the whole mapped array.
    EXPECT_EQ(AsciiTextMethod(*texts, method).ValueOrDie().values, nullptr);
  }
  const std::vector<int64_t> both = {1, 40'002}, second = {40'002};
  const std::vector<std::pair<M, std::vector<int64_t>>> cases = {
      {M::kIsDigit, second}, {M::kIsUpper, second}, {M::kIsAlpha, both},
      {M::kIsLower, both},   {M::kIsTitle, both},
  };
  for (const auto& [method, wide] : cases) {
    const AsciiAnswer answer = AsciiTextMethod(*texts, method).ValueOrDie();
    EXPECT_EQ(answer.wide, wide) << static_cast<int>(method);
    const auto& bits = static_cast<const arrow::BooleanArray&>(*answer.values);
    // An undecided row holds false until the caller settles it, so `wide` must be read along with
    // the bits.
    EXPECT_FALSE(bits.Value(1));
    EXPECT_FALSE(bits.Value(40'002));
    // Row 0 is "12": digits, but no letter that could make the other four tests true.
    EXPECT_EQ(bits.Value(0), method == M::kIsDigit);
  }
}

TEST(AsciiTextMethods, ContainsIgnoringCase) {
  arrow::StringBuilder builder;
  // The space before "ab" also ends the hex escape, which would otherwise take in the letters a
  // and b as further digits.
  ASSERT_TRUE(builder.AppendValues({"xaBy", "aab", "", "b", "ba", "\xc3\xa9 ab"}).ok());
  ASSERT_TRUE(builder.AppendNull().ok());
  const auto texts = builder.Finish().ValueOrDie();
  const struct {
    std::string pattern;
    std::vector<bool> found;
  } cases[] = {
      {"Ab", {true, true, false, false, false, false, false}},
      {"", {true, true, true, true, true, false, false}},
      {"AABB", {false, false, false, false, false, false, false}},
  };
  for (const auto& [pattern, found] : cases) {
    const AsciiAnswer answer = AsciiContainsIgnoringCase(*texts, pattern).ValueOrDie();
    // Row 5 is undecided for each pattern, even the empty one and even though its ASCII part
    // contains "ab". The null row 6 is not listed.
    EXPECT_EQ(answer.wide, std::vector<int64_t>{5}) << pattern;
    const auto& bits = static_cast<const arrow::BooleanArray&>(*answer.values);
    for (int64_t row = 0; row < 6; ++row) EXPECT_EQ(bits.Value(row), found[row]) << pattern << " " << row;
    EXPECT_TRUE(bits.IsNull(6));
  }
}

}  // namespace
}  // namespace zunabe::internal
