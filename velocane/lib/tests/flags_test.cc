// The compile flags string and the key=value option string.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velocane/lib/flags.h"
#include "velocane/lib/utils.h"

namespace velocane {
namespace {

// An empty optional means that the text is malformed, while an empty map is a valid answer for a
// text without options.
TEST(ParseKeyValueOptionsTest, TableOfTexts) {
  struct Case {
    std::string text;
    std::optional<KeyValueOptions> expected;
  };
  // The results fit a split that drops one empty piece at the end, for commas and equals signs
  // alike. So "k=" has one piece and fails, "k==" has the pieces "k" and "" and gives an empty
  // value, and "k=v=w" has three and fails. An empty item elsewhere is refused, blanks are kept,
  // and the last of two equal keys wins.
  const Case cases[] = {
      {"", KeyValueOptions{}},
      {"k=v,", KeyValueOptions{{"k", "v"}}},
      {"k=v,,", std::nullopt},
      {"k=", std::nullopt},
      {"=v", KeyValueOptions{{"", "v"}}},
      {"k=v=", KeyValueOptions{{"k", "v"}}},
      {"k==", KeyValueOptions{{"k", ""}}},
      {"k=v=w", std::nullopt},
      {"k", std::nullopt},
      {",k=v", std::nullopt},
      {"a=1,a=2", KeyValueOptions{{"a", "2"}}},
      {" a = 1", KeyValueOptions{{" a ", " 1"}}},
      {"a=1,,b=2", std::nullopt},
      {"a=1,b=2", KeyValueOptions{{"a", "1"}, {"b", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text: '" + c.text + "'");
    EXPECT_EQ(ParseKeyValueOptions(c.text), c.expected);
  }
}

TEST(SplitTest, QuotesAndWhitespace) {
  struct Case {
    std::string text;
    int result;
    std::vector<std::string> tokens;
  };
  // A quote opens a quoted token only at the start of a token, so a"b stays whole while "a"b
  // yields two tokens. An empty pair of quotes yields no token. An unclosed quote gives -1, and
  // the tokens found before it stay in the vector.
  const Case cases[] = {
      {"", 0, {}},
      {" \t\n\v\f\r", 0, {}},
      {"-t  zuna\t-O0", 3, {"-t", "zuna", "-O0"}},
      {"\"two words\" x", 2, {"two words", "x"}},
      {"\"a\"b", 2, {"a", "b"}},
      {"\"\" x", 1, {"x"}},
      {"a\"b", 1, {"a\"b"}},
      {"x \"open", -1, {"x"}},
      {"\"", -1, {}},
      {"\xc3\xa9 z", 2, {"\xc3\xa9", "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text: '" + c.text + "'");
    std::vector<std::string> tokens;
    EXPECT_EQ(internal::Split(c.text, tokens), c.result);
    EXPECT_EQ(tokens, c.tokens);
  }
  // Tokens are appended to what the vector holds.
  std::vector<std::string> tokens = {"old"};
  // The result is the size of the vector afterwards, not the number of tokens added: one old and
  // one new make 2.
  EXPECT_EQ(internal::Split("new", tokens), 2);
}

using BackendOptions = decltype(VelocaneCompileOptions::backend_options);

TEST(ParseVelocaneFlagsTest, TableOfFlagStrings) {
  struct Case {
    std::string flags;
    int result;
    std::string target;
    bool do_opt;
    BackendOptions backend_options;
  };
  // The token after -t is its value even if it starts with a dash, so "-t -x" sets the target to
  // "-x". An empty quoted value fails because Split yields no token for it, which leaves -t as the
  // last one. A backend named without any pair, as in "-Bzuna,", adds no entry to the map.
  const Case cases[] = {
      {"", 0, "zuna", true, {}},
      {"   ", 0, "zuna", true, {}},
      {"--target zuna -O0", 0, "zuna", false, {}},
      {"-t a -t b", 0, "b", true, {}},
      {"-t -x", 0, "-x", true, {}},
      {"-t", -1, "zuna", true, {}},
      {"-O0 -t", -1, "zuna", false, {}},
      {"-t \"\"", -1, "zuna", true, {}},
      {"-t \"my backend\"", 0, "my backend", true, {}},
      {"-t \"my backend", -1, "zuna", true, {}},
      {"-O0 -O0", 0, "zuna", false, {}},
      {"-O1", -1, "zuna", true, {}},
      {"-O", -1, "zuna", true, {}},
      {"-o0", -1, "zuna", true, {}},
      {"-Bzuna,block_size=100,thread_policy=x", 0, "zuna", true,
       {{"zuna", {{"block_size", "100"}, {"thread_policy", "x"}}}}},
      {"-Bzuna", 0, "zuna", true, {}},
      {"-Bzuna,", 0, "zuna", true, {}},
      {"-B", -1, "zuna", true, {}},
      {"-B,k=v", 0, "zuna", true, {{"", {{"k", "v"}}}}},
      {"-Bzuna,k", -1, "zuna", true, {}},
      {"-Bzuna,k=", -1, "zuna", true, {}},
      {"-Bzuna,=v", 0, "zuna", true, {{"zuna", {{"", "v"}}}}},
      {"-t x -Bzuna,k -t y", -1, "x", true, {}},  // tokens before the bad one stay applied
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("flags: '" + c.flags + "'");
    // Fresh options for each case, so the fields compared below show the defaults plus what this
    // one string changed. They are compared after a failure too.
    VelocaneCompileOptions options;
    EXPECT_EQ(ParseVelocaneFlags(c.flags, options), c.result);
    EXPECT_EQ(options.target, c.target);
    EXPECT_EQ(options.do_opt, c.do_opt);
    EXPECT_EQ(options.backend_options, c.backend_options);
  }
}

TEST(ParseVelocaneFlagsTest, BackendOptionsMergeOverCalls) {
  VelocaneCompileOptions options;
  ASSERT_EQ(ParseVelocaneFlags("-Bzuna,block_size=100,thread_policy=x", options), 0);
  ASSERT_EQ(ParseVelocaneFlags("-Bzuna,block_size=200 -Bother,a=b", options), 0);
  // Merging works key by key: block_size takes the later value 200, thread_policy survives from
  // the first call although the second doesn't mention it, and the new backend gets its own entry.
  EXPECT_EQ(options.backend_options,
            (BackendOptions{{"zuna", {{"block_size", "200"}, {"thread_policy", "x"}}},
                            {"other", {{"a", "b"}}}}));
}

TEST(OptionRecordsTest, Defaults) {
  VelocaneCompileOptions compile;
  EXPECT_TRUE(compile.do_opt);
  EXPECT_EQ(compile.target, "zuna");
  EXPECT_TRUE(compile.pass_options.empty());
  EXPECT_FALSE(compile._pd_version_under2);
  PassOptions pass;
  EXPECT_FALSE(pass.enabled);
  EXPECT_TRUE(pass.options.empty());
  ReadCSVOptions csv;
  EXPECT_EQ(csv.delimiter, ",");
  EXPECT_EQ(csv.skiprows, 0);
  csv.set_column_type("a", "int64");
  // Setting the same column again replaces its type, so one entry remains.
  csv.set_column_type("a", "str");
  EXPECT_EQ(csv.column_types, (std::unordered_map<std::string, std::string>{{"a", "str"}}));
  EXPECT_EQ(AggregateOptions().ddof, 1);
  WriteParquetOptions parquet;
  EXPECT_FALSE(parquet.preserve_index || parquet.keep_range);
}

}  // namespace
}  // namespace velocane
