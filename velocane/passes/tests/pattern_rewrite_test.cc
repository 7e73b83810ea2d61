// The pattern rewrite pass: its registry of pattern names, the one walk per function, and each
// pattern on its shape and its near misses, as tables of IR before and after the pass.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "llvm/ADT/StringExtras.h"
#include "mlir/Pass/PassManager.h"
#include "velocane/ir/tests/ir_test_fixture.h"
#include "velocane/passes/passes.h"
#include "velocane/passes/pat/pattern_rewrite.h"
#include "velocane/passes/velocane_passes.h"

namespace velocane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kTable = "!velocane.table";
constexpr const char* kChain = "!vevo.chain";
constexpr const char* kOptionalTable = "!velocane.optional<!velocane.table>";

// The arguments of every test function, by name and type.
const std::vector<std::pair<std::string, std::string>>& Arguments() {
  // Every function gets all of these arguments, needed or not. The functions before and after the
  // pass then have the same signature, and their printed text can be compared as a whole.
  static const std::vector<std::pair<std::string, std::string>> kArguments = {
      {"%t", kTable},
      {"%u", kTable},
      {"%m", kTable},
      {"%c", kChain},
      {"%n1", "!velocane.column_name"},
      {"%n2", "!velocane.column_name"},
      {"%s1", "!vevo.string"},
      {"%s2", "!vevo.string"},
      {"%sc", "!velocane.scalar"},
      {"%tables", "tuple<!velocane.table>"},
      {"%cols", "tuple<!velocane.column_name>"},
      {"%funcs", "tuple<!velocane.vector_or_scalar_of_str>"},
      {"%flags", "tuple<i1>"},
      {"%vs", "!velocane.vector_or_scalar_of_column_name"},
      {"%dtypes", "tuple<!vevo.string>"},
      {"%os", "!velocane.optional<!vevo.string>"},
  };
  return kArguments;
}

// The body of a test function, written one operation per call under names the test chooses and
// with explicit chains, so that a function before and after the pass read side by side; operand
// types are looked up by value name (`%x#0` and `%x#1` of the chained operations included).
class NamedBody {
 public:
  // Seeding the arguments lets an operation take them as operands; later values are added as they
  // are written.
  NamedBody() {
    for (const auto& [name, type] : Arguments()) types_[name] = type;
  }

  // `%res:2 = "<name>"(operands) <{attrs}>`: the operands (the input chain last), a value of
  // type `result` and a chain.
  NamedBody& Op(const std::string& res, const std::string& name,
           const std::vector<std::string>& operands, const std::string& attrs = "",
           const std::string& result = kTable) {
    // Both results are entered under the names that later operands use, so Types can find them. A
    // value has to be written before the operation that reads it.
    types_["%" + res + "#0"] = result;
    types_["%" + res + "#1"] = kChain;
    text_ += "  %" + res + ":2 = \"" + name + "\"(" + llvm::join(operands, ", ") + ")" +
             Props(attrs) + " : (" + Types(operands) + ") -> (" + result + ", " + kChain + ")\n";
    return *this;
  }

  // `%res = "<name>"(operands) <{attrs}>`: one value of type `result`, no chain.
  NamedBody& Value(const std::string& res, const std::string& name,
              const std::vector<std::string>& operands, const std::string& result,
              const std::string& attrs = "") {
    types_["%" + res] = result;
    text_ += "  %" + res + " = \"" + name + "\"(" + llvm::join(operands, ", ") + ")" +
             Props(attrs) + " : (" + Types(operands) + ") -> " + result + "\n";
    return *this;
  }

  // A user of a table and a chain that no pattern rewrites.
  NamedBody& Sink(const std::string& table, const std::string& chain) {
    // Reading both a table and a chain makes the rewiring visible: after a rewrite the sink must
    // read the results of the replacement. The counter gives each sink in a body its own name.
    return Op("sink" + std::to_string(++sinks_), "velocane.negate", {table, chain});
  }

  std::string Function() const {
    std::vector<std::string> args;
    for (const auto& [name, type] : Arguments()) args.push_back(name + ": " + type);
    return "func.func @f(" + llvm::join(args, ", ") + ") {\n" + text_ + "  return\n}\n";
  }

 private:
  static std::string Props(const std::string& attrs) {
    return attrs.empty() ? "" : " <{" + attrs + "}>";
  }

  std::string Types(const std::vector<std::string>& operands) const {
    std::vector<std::string> types;
    // A name that was never written or declared throws here, so a misspelt operand stops the test
    // before any IR is parsed.
    for (const std::string& operand : operands) types.push_back(types_.at(operand));
    return llvm::join(types, ", ");
  }

  std::map<std::string, std::string> types_;
  std::string text_;
  int sinks_ = 0;
};

// The names of the patterns that `enable` adds, in order.
std::vector<std::string> PatternNames(mlir::MLIRContext* context,
                                      const std::vector<std::string>& enable) {
  mlir::RewritePatternSet patterns(context);
  // The names are read from the set itself, so the result shows the order in which patterns were
  // added and any that were added twice.
  internal::AddEnabledPatterns(patterns, enable);
  std::vector<std::string> names;
  for (const auto& pattern : patterns.getNativePatterns())
    names.push_back(pattern->getDebugName().str());
  return names;
}

class PatternRewriteTest : public testing::IrTest {
 protected:
  // The function of `body` after the pass with the option string `options`, printed.
  std::string Rewritten(const NamedBody& body, const std::string& options = kDefaultPatternRewriteOptions) {
    auto module = ParseOk(body.Function());
    if (!module) return "";
    std::unique_ptr<mlir::Pass> pass = CreatePatternRewritePass();
    // The option string goes through the pass's own option parser, as a textual pipeline would
    // pass it. An error there fails the test instead of leaving the pass with an empty list.
    EXPECT_TRUE(mlir::succeeded(
        pass->initializeOptions(options, [](const llvm::Twine&) { return mlir::failure(); })));
    mlir::PassManager pm(&context_);
    pm.nest<mlir::func::FuncOp>().addPass(std::move(pass));
    EXPECT_TRUE(mlir::succeeded(pm.run(*module)));
    return Print(*module);
  }

  // The function of `body` printed as it is.
  std::string Printed(const NamedBody& body) {
    // The expected body takes the same way through parser and printer as the rewritten one.
    // Parsing drops the value names of the text, so "x" and "y" in the test bodies need not match;
    // the order of operations, operands, attributes and types must.
    auto module = ParseOk(body.Function());
    return module ? Print(*module) : "";
  }

  struct Case {
    const char* name;
    NamedBody in, out;
  };

  void ExpectRewrites(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Rewritten(c.in), Printed(c.out));
    }
  }

  void ExpectUnchanged(const std::vector<std::pair<const char*, NamedBody>>& cases,
                       const std::string& options = kDefaultPatternRewriteOptions) {
    // Each body is its own expected output, so even an extra operation without users would count
    // as a change.
    for (const auto& [name, body] : cases) {
      SCOPED_TRACE(name);
      EXPECT_EQ(Rewritten(body, options), Printed(body));
    }
  }
};

// ---- Registry ----

TEST_F(PatternRewriteTest, RegistryAddsTheClassesOfEachKnownName) {
  EXPECT_THAT(PatternNames(&context_, {}), IsEmpty());
  // The list knows "JoinWithMaskPat" but not the classes behind it, so the name of a single class
  // adds nothing.
  EXPECT_THAT(PatternNames(&context_, {"JoinWithMaskPatL"}), IsEmpty());
  // Unknown names are skipped without an error, and case matters: of these three names only the
  // first adds a pattern.
  EXPECT_THAT(PatternNames(&context_, {"StrftimeCastPat", "NoSuchPat", "strftimecastpat"}),
              ElementsAre("StrftimeCastPat"));
  // One name adds three classes, the one for both sides first.
  EXPECT_THAT(PatternNames(&context_, {"JoinWithMaskPat"}),
              ElementsAre("JoinWithMaskPatLR", "JoinWithMaskPatL", "JoinWithMaskPatR"));
  // A repeated name is not merged; its class is added twice.
  EXPECT_THAT(PatternNames(&context_, {"SortResetIndexPat", "SortResetIndexPat"}),
              ElementsAre("SortResetIndexPat", "SortResetIndexPat"));
}

TEST_F(PatternRewriteTest, EveryClassHasItsRootAndBenefit) {
  struct Row {
    const char* name;
    const char* root;
    unsigned benefit;
  };
  // The rows follow the order in which the classes are added. Benefits matter among patterns with
  // the same root: for velocane.join the LR class has 3 against 2 for L and R, so it is tried
  // before them.
  const Row rows[] = {
      {"FilterToDropnaPat", "velocane.filter", 4},
      {"StrftimeCastPat", "velocane.cast", 2},
      {"SortResetIndexPat", "velocane.reset_index", 2},
      {"DropnaResetIndexPat", "velocane.reset_index", 2},
      {"DropDuplicatesResetIndexPat", "velocane.reset_index", 2},
      {"MeltResetIndexPat", "velocane.reset_index", 2},
      {"ExplodeResetIndexPat", "velocane.reset_index", 2},
      {"ConcatResetIndexPat", "velocane.reset_index", 2},
      {"JoinWithMaskPatLR", "velocane.join", 3},
      {"JoinWithMaskPatL", "velocane.join", 2},
      {"JoinWithMaskPatR", "velocane.join", 2},
      {"GroupbyAggSortPat", "velocane.sort_values", 2},
      {"GroupbySelectAggSortPat", "velocane.sort_values", 2},
      {"GroupbyAggOnWhereScalarPat", "velocane.groupby_agg", 4},
      {"GroupbySelectAggOnWhereScalarPat", "velocane.groupby_select_agg", 4},
  };
  // The default list, in its order.
  std::vector<std::string> enable;
  // The seven characters dropped are "enable=", which leaves the comma-separated names.
  llvm::StringRef list = llvm::StringRef(kDefaultPatternRewriteOptions).drop_front(7);
  for (llvm::StringRef name; !list.empty();) {
    // split returns the text before the first comma and the rest. Without a comma the rest is
    // empty, so the last name is still added and the loop then ends.
    std::tie(name, list) = list.split(',');
    enable.push_back(name.str());
  }
  ASSERT_EQ(enable.size(), 11u);
  // The where rewrites run only when named.
  enable.push_back("GroupbyAggOnWhereScalarPat");
  enable.push_back("GroupbySelectAggOnWhereScalarPat");
  mlir::RewritePatternSet patterns(&context_);
  internal::AddEnabledPatterns(patterns, enable);
  // The 11 default names give 13 classes, since JoinWithMaskPat stands for three, and the two
  // where names bring them to 15. The check must be fatal because the loop indexes both lists by
  // row.
  ASSERT_EQ(patterns.getNativePatterns().size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const mlir::RewritePattern& pattern = *patterns.getNativePatterns()[i];
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(pattern.getDebugName(), rows[i].name);
    EXPECT_EQ(pattern.getRootKind()->getStringRef(), rows[i].root);
    EXPECT_EQ(pattern.getBenefit().getBenefit(), rows[i].benefit);
  }
}

// ---- Reset-index patterns ----

// The producer X of each reset-index pattern, with its ignore_index.
struct Producer {
  // This is the name that enables the pattern alone, not the name of the operation.
  const char* pattern;
  std::string name;
  std::vector<std::string> operands;  // before the chain
  std::string attrs;                  // besides ignore_index
};

const std::vector<Producer>& Producers() {
  // ResetIndexNearMisses takes the first entry as the concat and the last as the sort, so those
  // two places must stay as they are.
  static const std::vector<Producer> kProducers = {
      {"ConcatResetIndexPat", "velocane.concat", {"%tables"}, "no_align = true"},
      {"DropDuplicatesResetIndexPat",
       "velocane.drop_duplicates",
       {"%t", "%cols", "%s1"},
       "keep_org_index_when_no_dup = true"},
      {"DropnaResetIndexPat",
       "velocane.dropna",
       {"%t", "%cols", "%sc"},
       "is_any = false, thresh = 2 : i32"},
      {"ExplodeResetIndexPat", "velocane.explode", {"%t", "%cols"}, ""},
      {"MeltResetIndexPat", "velocane.melt", {"%t", "%vs", "%vs", "%n1", "%n2"}, ""},
      {"SortResetIndexPat",
       "velocane.sort_values",
       {"%t", "%cols", "%flags"},
       "is_series = false, na_pos = true, stable = true"},
  };
  return kProducers;
}

NamedBody& Produce(NamedBody& body, const std::string& res, const Producer& x, bool ignore_index,
              const std::string& chain = "%c") {
  std::vector<std::string> operands = x.operands;
  operands.push_back(chain);
  // ignore_index is set here for every producer, and the comma is added only when others follow;
  // explode and melt have none.
  std::string attrs = std::string("ignore_index = ") + (ignore_index ? "true" : "false");
  if (!x.attrs.empty()) attrs += ", " + x.attrs;
  return body.Op(res, x.name, operands, attrs);
}

NamedBody& Reset(NamedBody& body, const std::string& res, const std::string& table,
            const std::string& chain, bool drop = true) {
  return body.Op(res, "velocane.reset_index", {table, chain},
                 std::string("allow_duplicates = true, drop = ") + (drop ? "true" : "false") +
                     ", is_series = true");
}

TEST_F(PatternRewriteTest, ResetIndexFoldsIntoItsProducer) {
  for (const Producer& x : Producers()) {
    SCOPED_TRACE(x.pattern);
    NamedBody in, out;
    Produce(in, "x", x, false);
    Reset(in, "r", "%x#0", "%x#1").Sink("%r#0", "%r#1");
    Produce(out, "x", x, false);
    // The replacement repeats the producer with ignore_index true and takes the producer's input
    // chain, not its output. The old producer stays in the function without users, and the sink
    // now reads both results of the new one.
    Produce(out, "y", x, true).Sink("%y#0", "%y#1");
    EXPECT_EQ(Rewritten(in), Printed(out));
    // The second run enables one pattern alone, which shows that the fold comes from that class
    // and not from another in the default list.
    EXPECT_EQ(Rewritten(in, "enable=" + std::string(x.pattern)), Printed(out));
  }
}

TEST_F(PatternRewriteTest, ResetIndexNearMisses) {
  const Producer& concat = Producers().front();
  const Producer& sort = Producers().back();
  NamedBody keep_index, second_user, argument, other_kind, only_other_pattern, already;
  Produce(keep_index, "x", concat, false);
  // With drop false the old index becomes data in the result, and ignore_index would lose it.
  Reset(keep_index, "r", "%x#0", "%x#1", /*drop=*/false);
  Produce(second_user, "x", sort, false);
  // The sink still needs the table with its old index, so folding would compute the producer
  // twice.
  Reset(second_user, "r", "%x#0", "%x#1").Sink("%x#0", "%r#1");
  // An argument has no defining operation to fold into.
  Reset(argument, "r", "%t", "%c");
  other_kind.Op("x", "velocane.filter", {"%t", "%m", "%c"}, "no_align = false");
  Reset(other_kind, "r", "%x#0", "%x#1");
  // This shape does fold under the default list. It is checked separately, with only the sort
  // pattern enabled, to show that each class accepts just its own producer.
  Produce(only_other_pattern, "x", concat, false);
  Reset(only_other_pattern, "r", "%x#0", "%x#1");
  ExpectUnchanged({{"drop false", keep_index},
                   {"the producer's table used twice", second_user},
                   {"a function argument", argument},
                   {"a producer without a pattern", other_kind}});
  EXPECT_EQ(Rewritten(only_other_pattern, "enable=SortResetIndexPat"), Printed(only_other_pattern));

  // ignore_index already true; the producer's chain still ordering another user keeps it.
  NamedBody in, out;
  // The reset takes %c, so the sink is the sole reader of the producer's chain. A use of the chain
  // does not count as a second use of the table: the fold still happens, and the sink keeps
  // reading %x#1.
  Produce(in, "x", concat, true);
  Reset(in, "r", "%x#0", "%c").Sink("%t", "%x#1").Sink("%r#0", "%r#1");
  Produce(out, "x", concat, true);
  Produce(out, "y", concat, true).Sink("%t", "%x#1").Sink("%y#0", "%y#1");
  EXPECT_EQ(Rewritten(in), Printed(out));
}

// ---- Filter to dropna, strftime and cast ----

// invert(isnull(project(projected, names))) as %v, the names in vector form when `vector`.
NamedBody& NotNa(NamedBody& body, const std::vector<std::string>& names, bool vector = false,
            const std::string& projected = "%t") {
  // The vector form can hold several names, so the case with two names needs it.
  const char* form = vector ? "velocane.make_vector_or_scalar_of_column_name.from_vector"
                            : "velocane.make_vector_or_scalar_of_column_name.from_scalar";
  // The values have fixed names, so a body can hold this shape once. The chain runs from %c
  // through the project and the isnull to the invert, whose chain the filter takes.
  return body.Value("names", form, names, "!velocane.vector_or_scalar_of_column_name")
      .Op("p", "velocane.project", {projected, "%names", "%c"})
      .Op("i", "velocane.isnull", {"%p#0", "%p#1"})
      .Op("v", "velocane.invert", {"%i#0", "%i#1"});
}

// filter(table, invert(isnull(project(projected, names)))) as %f.
NamedBody NotNaFilter(const std::string& table, const std::vector<std::string>& names,
                 bool vector = false, const std::string& projected = "%t",
                 const std::string& no_align = "false") {
  // The filtered table and the projected table are given separately, so that a near miss can test
  // one table by the nulls of another.
  NamedBody body;
  NotNa(body, names, vector, projected)
      .Op("f", "velocane.filter", {table, "%v#0", "%v#1"}, "no_align = " + no_align);
  return body;
}

// The dropna that replaces the filter, as %<res>.
NamedBody& Dropna(NamedBody& body, const std::string& res, const std::string& chain) {
  // The helper values take their names from res: "d" gives %dn, %dz and %da. The walk tests reuse
  // %dn and %da under those names. The names operand comes from %names, so NotNa must be written
  // first.
  return body
      .Value(res + "n", "velocane.make_tuple_from_vector_or_scalar_of_column_name", {"%names"},
             "tuple<>")
      .Value(res + "z", "lumo.constant.i64", {}, "i64", "value = 0 : i64")
      .Value(res + "a", "velocane.make_scalar.i64", {"%" + res + "z"}, "!velocane.scalar")
      .Op(res, "velocane.dropna", {"%t", "%" + res + "n", "%" + res + "a", chain},
          "ignore_index = false, is_any = true, thresh = 0 : i32");
}

TEST_F(PatternRewriteTest, FilterByNotNullOfOneColumnBecomesDropna) {
  for (bool vector : {false, true}) {
    // The mask comes from the filtered table itself and lines up with it row by row, so the
    // rewrite holds for both values of no_align.
    for (const char* no_align : {"false", "true"}) {
      SCOPED_TRACE(std::string(vector ? "vector" : "scalar") + ", no_align " + no_align);
      NamedBody in = NotNaFilter("%t", {"%n1"}, vector, "%t", no_align);
      in.Sink("%f#0", "%f#1");
      // The filter goes; what it matched stays for the canonicaliser.
      NamedBody out;
      NotNa(out, {"%n1"}, vector);
      // The dropna reads %t directly and does not need the mask, so it takes the chain that went
      // into the project, %c, and not that of the invert.
      Dropna(out, "d", "%c").Sink("%d#0", "%d#1");
      EXPECT_EQ(Rewritten(in), Printed(out));
    }
  }
  // The isnull and the project may have other users.
  NamedBody in = NotNaFilter("%t", {"%n1"});
  // These two stay in the function after the rewrite, so more readers do no harm. The invert is
  // different: the near misses expect a second use of it to block the rewrite.
  in.Sink("%f#0", "%f#1").Sink("%i#0", "%p#1");
  NamedBody out;
  NotNa(out, {"%n1"});
  Dropna(out, "d", "%c").Sink("%d#0", "%d#1").Sink("%i#0", "%p#1");
  EXPECT_EQ(Rewritten(in), Printed(out));
}

TEST_F(PatternRewriteTest, FilterToDropnaNearMisses) {
  // The mask tells of nulls in %t while the rows come from %u, so a dropna of either table would
  // be a different result. The next body has the two tables the other way round.
  NamedBody other_table = NotNaFilter("%u", {"%n1"});
  NamedBody other_projected = NotNaFilter("%t", {"%n1"}, false, "%u");
  // A mask over two columns is a frame and not one condition per row, so the filter is not the row
  // test that the dropna makes.
  NamedBody two_names = NotNaFilter("%t", {"%n1", "%n2"}, true);
  NamedBody invert_shared = NotNaFilter("%t", {"%n1"});
  invert_shared.Sink("%v#0", "%f#1");
  NamedBody no_invert;
  // The mask is true where values are null, so this filter keeps the rows that a dropna would
  // remove.
  no_invert.Op("i", "velocane.isnull", {"%t", "%c"})
      .Op("f", "velocane.filter", {"%t", "%i#0", "%i#1"}, "no_align = false");
  ExpectUnchanged({{"another table filtered", other_table},
                   {"another table projected", other_projected},
                   {"two projected names", two_names},
                   {"the invert used twice", invert_shared},
                   {"no invert", no_invert}});
}

TEST_F(PatternRewriteTest, CastOfStrftimeBecomesExtractAsFormatted) {
  NamedBody in, out;
  in.Op("x", "velocane.strftime", {"%t", "%s1", "%s2", "%c"})
      .Op("y", "velocane.cast", {"%x#0", "%cols", "%dtypes", "%x#1"})
      .Sink("%y#0", "%y#1");
  // The new operation takes the table, both strings and the input chain of the strftime, and the
  // dtypes of the cast. The column names of the cast have no place in it. The strftime itself
  // stays, without users.
  out.Op("x", "velocane.strftime", {"%t", "%s1", "%s2", "%c"})
      .Op("e", "velocane.extract_as_formatted", {"%t", "%s1", "%s2", "%dtypes", "%c"})
      .Sink("%e#0", "%e#1");
  EXPECT_EQ(Rewritten(in), Printed(out));

  NamedBody shared, not_strftime;
  // The sink still needs the formatted strings, so the strftime would have to run beside the new
  // operation.
  shared.Op("x", "velocane.strftime", {"%t", "%s1", "%s2", "%c"})
      .Op("y", "velocane.cast", {"%x#0", "%cols", "%dtypes", "%x#1"})
      .Sink("%x#0", "%y#1");
  not_strftime.Op("x", "velocane.isnull", {"%t", "%c"})
      .Op("y", "velocane.cast", {"%x#0", "%cols", "%dtypes", "%x#1"});
  ExpectUnchanged({{"the strftime used twice", shared}, {"a cast of another table", not_strftime}});
}

// ---- Join with mask ----

const std::vector<std::string> kJoinParams = {"%s1", "%cols", "%cols", "%cols", "%os", "%os"};

NamedBody& Join(NamedBody& body, const std::string& left, const std::string& right,
           const std::string& chain) {
  // The operands are the two tables, the six shared parameters and the chain. The result is always
  // %j, so a body holds one such join.
  std::vector<std::string> operands = {left, right};
  operands.insert(operands.end(), kJoinParams.begin(), kJoinParams.end());
  operands.push_back(chain);
  return body.Op("j", "velocane.join", operands, "leftIndex = false, rightIndex = true");
}

NamedBody& JoinWithMask(NamedBody& body, const std::string& left, const std::string& right,
                   const std::string& left_mask, const std::string& right_mask,
                   const std::string& chain, bool left_no_align, bool right_no_align) {
  std::vector<std::string> operands = {left, right};
  operands.insert(operands.end(), kJoinParams.begin(), kJoinParams.end());
  // The masks stand between the shared parameters and the chain. Each side has its own no_align
  // flag, which takes over the flag of the filter that was folded on that side.
  operands.insert(operands.end(), {left_mask, right_mask, chain});
  return body.Op("k", "velocane.join_with_mask", operands,
                 std::string("leftIndex = false, leftNoAlign = ") +
                     (left_no_align ? "true" : "false") +
                     ", rightIndex = true, rightNoAlign = " + (right_no_align ? "true" : "false"));
}

NamedBody& Filter(NamedBody& body, const std::string& res, const std::string& table,
             const std::string& mask, const std::string& chain, bool no_align = false) {
  return body.Op(res, "velocane.filter", {table, mask, chain},
                 std::string("no_align = ") + (no_align ? "true" : "false"));
}

// Filters of %t (as %fl) and %u (as %fr) by %m, both after the function's chain.
NamedBody& TwoFilters(NamedBody& body) {
  // Both filters start from %c, so neither orders the other, and a join can take %c as well.
  Filter(body, "fl", "%t", "%m", "%c");
  return Filter(body, "fr", "%u", "%m", "%c");
}

NamedBody& Optional(NamedBody& body, const std::string& res, const std::string& mask,
               const std::string& chain) {
  // Wrapping a mask takes and gives a chain, unlike the empty optional below, so the chain of the
  // new join comes from here.
  return body.Op(res, "velocane.make_optional.table", {mask, chain}, "", kOptionalTable);
}

NamedBody& None(NamedBody& body, const std::string& res) {
  return body.Value(res, "velocane.make_nullopt.table", {}, kOptionalTable);
}

TEST_F(PatternRewriteTest, JoinOfFilteredTablesBecomesJoinWithMask) {
  std::vector<Case> cases;
  {
    Case c{"left filtered", {}, {}};
    Filter(c.in, "fl", "%t", "%m", "%c", /*no_align=*/true);
    Join(c.in, "%fl#0", "%u", "%fl#1").Sink("%j#0", "%j#1");
    Filter(c.out, "fl", "%t", "%m", "%c", true);
    // The wrapped mask takes the filter's input chain, %c. The join then reads the unfiltered %t,
    // and leftNoAlign is true because the filter had no_align true; the right side has no filter
    // and gets false.
    Optional(c.out, "ol", "%m", "%c");
    None(c.out, "e");
    JoinWithMask(c.out, "%t", "%u", "%ol#0", "%e", "%ol#1", true, false).Sink("%k#0", "%k#1");
    cases.push_back(std::move(c));
  }
  {
    Case c{"right filtered, left a function argument", {}, {}};
    Filter(c.in, "fr", "%u", "%m", "%c");
    Join(c.in, "%t", "%fr#0", "%fr#1").Sink("%j#0", "%j#1");
    Filter(c.out, "fr", "%u", "%m", "%c");
    // The operand for the left side is made first, so here the empty optional comes before the
    // wrapped mask. The printed order is compared, so the two calls cannot be swapped.
    None(c.out, "e");
    Optional(c.out, "or", "%m", "%c");
    JoinWithMask(c.out, "%t", "%u", "%e", "%or#0", "%or#1", false, false).Sink("%k#0", "%k#1");
    cases.push_back(std::move(c));
  }
  {
    Case c{"both filtered: LR before L", {}, {}};
    Filter(c.in, "fl", "%t", "%m", "%c", true);
    Filter(c.in, "fr", "%u", "%m", "%fl#1");
    Join(c.in, "%fl#0", "%fr#0", "%fr#1").Sink("%j#0", "%j#1");
    Filter(c.out, "fl", "%t", "%m", "%c", true);
    Filter(c.out, "fr", "%u", "%m", "%fl#1");
    Optional(c.out, "ol", "%m", "%c");
    // Each mask takes the input chain of its own filter. The right filter ran after the left one,
    // so its mask starts from %fl#1 and the left mask from %c; the new join waits for both through
    // the merged chain.
    Optional(c.out, "or", "%m", "%fl#1");
    c.out.Value("k2", "vevo.merge.chains", {"%ol#1", "%or#1"}, kChain);
    JoinWithMask(c.out, "%t", "%u", "%ol#0", "%or#0", "%k2", true, false).Sink("%k#0", "%k#1");
    cases.push_back(std::move(c));
  }
  {
    Case c{"both filtered, the right one shared: L", {}, {}};
    TwoFilters(c.in);
    // The sink is a second reader of the right filter, which rules out LR and R. L folds the left
    // side alone, and the join goes on reading the filtered table %fr#0 on the right.
    Join(c.in, "%fl#0", "%fr#0", "%c").Sink("%fr#0", "%j#1");
    TwoFilters(c.out);
    Optional(c.out, "ol", "%m", "%c");
    None(c.out, "e");
    JoinWithMask(c.out, "%t", "%fr#0", "%ol#0", "%e", "%ol#1", false, false)
        .Sink("%fr#0", "%k#1");
    cases.push_back(std::move(c));
  }
  {
    Case c{"both filtered, the left one shared: R", {}, {}};
    TwoFilters(c.in);
    // This mirrors the case above: the left filter is shared, so only R applies and the left
    // operand stays %fl#0.
    Join(c.in, "%fl#0", "%fr#0", "%c").Sink("%fl#0", "%j#1");
    TwoFilters(c.out);
    None(c.out, "e");
    Optional(c.out, "or", "%m", "%c");
    JoinWithMask(c.out, "%fl#0", "%u", "%e", "%or#0", "%or#1", false, false)
        .Sink("%fl#0", "%k#1");
    cases.push_back(std::move(c));
  }
  ExpectRewrites(cases);
}

TEST_F(PatternRewriteTest, JoinWithMaskNearMisses) {
  NamedBody both_shared, one_filter_twice, no_filter;
  TwoFilters(both_shared);
  // Each filtered table has a reader besides the join, so no side can be folded.
  Join(both_shared, "%fl#0", "%fr#0", "%c").Sink("%fl#0", "%fr#1").Sink("%fr#0", "%j#1");
  Filter(one_filter_twice, "f", "%t", "%m", "%c");
  // The join itself uses the table twice, which is enough to make the filter shared.
  Join(one_filter_twice, "%f#0", "%f#0", "%f#1");
  no_filter.Op("x", "velocane.isnull", {"%t", "%c"});
  Join(no_filter, "%x#0", "%u", "%x#1");
  ExpectUnchanged({{"both filters shared", both_shared},
                   {"one filter on both sides", one_filter_twice},
                   {"no filter", no_filter}});
}

// ---- Group-bys ----

// Operands of a group-by after its table: keys, funcs, columns, relabels (and a selector).
std::vector<std::string> GroupbyOperands(const std::string& table, bool select,
                                         const std::string& keys, const std::string& chain) {
  // The selector goes in after the relabels and before the chain, which must stay last. Both kinds
  // otherwise share one layout, so the tests can loop over them.
  std::vector<std::string> operands = {table, keys, "%funcs", "%cols", "%cols"};
  if (select) operands.push_back("%vs");
  operands.push_back(chain);
  return operands;
}

const char* GroupbyName(bool select) {
  return select ? "velocane.groupby_select_agg" : "velocane.groupby_agg";
}

NamedBody& Groupby(NamedBody& body, const std::string& res, bool select, const std::string& table,
              const std::string& chain, const std::string& attrs,
              const std::string& keys = "%cols") {
  return body.Op(res, GroupbyName(select), GroupbyOperands(table, select, keys, chain), attrs);
}

// The where rewrites are not in the default list.
const char kWherePatterns[] = "enable=GroupbyAggOnWhereScalarPat,GroupbySelectAggOnWhereScalarPat";

// where.scalar(%t, %m, other, axis) with both scalars made by `scalar_kind`.
NamedBody& Where(NamedBody& body, const std::string& cond_is_series = "true",
            const std::string& scalar_kind = "velocane.make_null_scalar.null") {
  // Only the replacement value %o follows scalar_kind; the axis %a is a null scalar in each case.
  return body.Value("o", scalar_kind, {}, "!velocane.scalar")
      .Value("a", "velocane.make_null_scalar.null", {}, "!velocane.scalar")
      .Op("w", "velocane.where.scalar", {"%t", "%m", "%o", "%a", "%c"},
          "cond_is_series = " + cond_is_series);
}

TEST_F(PatternRewriteTest, GroupbyOfWhereGroupsFilteredRows) {
  // as_index is false here, so that the comparison also shows the flags of the group-by being
  // carried over.
  const std::string attrs = "as_index = false, dropna = true, sort = true";
  for (bool select : {false, true}) {
    SCOPED_TRACE(select ? "select" : "plain");
    NamedBody in, out;
    Where(in);
    Groupby(in, "g", select, "%w#0", "%w#1", attrs).Sink("%g#0", "%g#1");
    Where(out);
    // The where turns rows that fail the condition into nulls, keys included, and a group-by with
    // dropna true leaves such rows out. Filtering gives the same groups. A null in the condition
    // is first filled with false, so its row is dropped as well. The fill takes the input chain of
    // the where.
    out.Value("f0", "lumo.constant.i1", {}, "i1", "value = false")
        .Value("f1", "velocane.make_scalar.i1", {"%f0"}, "!velocane.scalar")
        .Value("nc", "velocane.make_tuple.column_name", {}, "tuple<>")
        .Value("nd", "velocane.make_tuple.str", {}, "tuple<>")
        .Op("z", "velocane.fillna_scalar", {"%m", "%f1", "%nc", "%nd", "%c"});
    Filter(out, "f", "%t", "%z#0", "%z#1");
    Groupby(out, "h", select, "%f#0", "%f#1", attrs).Sink("%h#0", "%h#1");
    EXPECT_EQ(Rewritten(in, kWherePatterns), Printed(out));
  }
}

TEST_F(PatternRewriteTest, GroupbyOfWhereNearMisses) {
  const std::string attrs = "as_index = true, dropna = true, sort = true";
  NamedBody keeps_null_keys, frame_condition, other_scalar, where_shared, argument;
  // With dropna false the rows that were set to null form a group of their own, which a filter
  // would lose.
  Where(keeps_null_keys);
  Groupby(keeps_null_keys, "g", false, "%w#0", "%w#1",
          "as_index = true, dropna = false, sort = true");
  // A frame condition works cell by cell, so a row can lose some values and keep its key; a filter
  // removes whole rows.
  Where(frame_condition, "false");
  Groupby(frame_condition, "g", true, "%w#0", "%w#1", attrs);
  // Both constructors make a null, but the pattern looks for velocane.make_null_scalar.null and
  // takes no other.
  Where(other_scalar, "true", "velocane.make_null_scalar.f64");
  Groupby(other_scalar, "g", false, "%w#0", "%w#1", attrs);
  Where(where_shared);
  // The sink needs the table with nulls in place, so the where cannot be bypassed for the group-by
  // alone.
  Groupby(where_shared, "g", false, "%w#0", "%w#1", attrs).Sink("%w#0", "%g#1");
  Groupby(argument, "g", true, "%t", "%c", attrs);
  ExpectUnchanged({{"dropna false", keeps_null_keys},
                   {"a frame condition", frame_condition},
                   {"another scalar constructor", other_scalar},
                   {"the where used twice", where_shared},
                   {"a function argument", argument}},
                  kWherePatterns);
}

// The group keys (%n1) and the sort keys `by` as tuples, then a group-by.
NamedBody GroupbyThenSort(bool select, const std::vector<std::string>& by,
                     const std::string& group_sort = "true", const std::string& as_index = "true") {
  // Despite the name no sort is written here; the tests add it with Sort, which reads the %by made
  // below. The group-by always has the one key %n1.
  NamedBody body;
  body.Value("keys", "velocane.make_tuple.column_name", {"%n1"}, "tuple<!velocane.column_name>");
  // The tuple type lists one type per sort key, so two keys give tuple<!velocane.column_name,
  // !velocane.column_name>.
  std::vector<std::string> by_types(by.size(), "!velocane.column_name");
  body.Value("by", "velocane.make_tuple.column_name", by,
             "tuple<" + llvm::join(by_types, ", ") + ">");
  // Groupby returns a reference to the local body; returning by value copies it before the local
  // goes away.
  return Groupby(body, "g", select, "%t", "%c",
                 "as_index = " + as_index + ", dropna = false, sort = " + group_sort, "%keys");
}

NamedBody& Sort(NamedBody& body, const std::string& table, const std::string& chain,
           const std::string& stable, const std::string& ignore_index = "false",
           const std::string& res = "s") {
  return body.Op(res, "velocane.sort_values", {table, "%by", "%flags", chain},
                 "ignore_index = " + ignore_index +
                     ", is_series = false, na_pos = true, stable = " + stable);
}

TEST_F(PatternRewriteTest, SortOfGroupbyLetsTheGroupbySkipItsSort) {
  struct Labels {
    const char* as_index;
    const char* ignore_index;
  };
  for (bool select : {false, true}) {
    for (const char* group_sort : {"true", "false"}) {
      // Either the group keys are the index, or the sort numbers the rows anew. In both cases the
      // order in which the group-by leaves its rows does not reach the result. The pair false,
      // false is a near miss below.
      for (Labels labels : {Labels{"true", "false"}, Labels{"false", "true"}}) {
        SCOPED_TRACE(std::string(select ? "select" : "plain") + ", sort " + group_sort +
                     ", as_index " + labels.as_index);
        // The sort keys hold the group key %n1 in second place, so containing it is enough; it
        // need not come first.
        NamedBody in = GroupbyThenSort(select, {"%n2", "%n1"}, group_sort, labels.as_index);
        Sort(in, "%g#0", "%g#1", "false", labels.ignore_index).Sink("%s#0", "%s#1");
        NamedBody out = GroupbyThenSort(select, {"%n2", "%n1"}, group_sort, labels.as_index);
        // The new group-by differs only in sort = false and takes the old one's input chain. It is
        // made even when the old one had sort = false already, which the inner loop covers.
        Groupby(out, "h", select, "%t", "%c",
                std::string("as_index = ") + labels.as_index + ", dropna = false, sort = false",
                "%keys");
        Sort(out, "%h#0", "%h#1", "false", labels.ignore_index).Sink("%s#0", "%s#1");
        EXPECT_EQ(Rewritten(in), Printed(out));
      }
    }
  }
  // The group-by's chain still ordering another user keeps the old group-by.
  NamedBody in = GroupbyThenSort(false, {"%n1"});
  // The sort reads the table but takes %c, which leaves the sink as the one reader of %g#1. As
  // with the reset_index fold, a use of the chain does not block the rewrite.
  Sort(in, "%g#0", "%c", "false").Sink("%t", "%g#1");
  NamedBody out = GroupbyThenSort(false, {"%n1"});
  Groupby(out, "h", false, "%t", "%c", "as_index = true, dropna = false, sort = false", "%keys");
  Sort(out, "%h#0", "%h#1", "false").Sink("%t", "%g#1");
  EXPECT_EQ(Rewritten(in), Printed(out));
}

TEST_F(PatternRewriteTest, SortOfGroupbyNearMisses) {
  NamedBody stable = GroupbyThenSort(false, {"%n1"});
  // A stable sort keeps equal rows in the order they arrive, so the order made by the group-by
  // would show.
  Sort(stable, "%g#0", "%g#1", "true");
  // Two groups can be equal in %n2, and their order would then depend on the group-by. Sort keys
  // that include the group key leave no ties, because each group has its own key.
  NamedBody other_keys = GroupbyThenSort(true, {"%n2"});
  Sort(other_keys, "%g#0", "%g#1", "false");
  // Without as_index the labels number the groups in the group-by's order.
  NamedBody numbered = GroupbyThenSort(false, {"%n1"}, "true", "false");
  Sort(numbered, "%g#0", "%g#1", "false", "false");
  NamedBody shared = GroupbyThenSort(false, {"%n1"});
  Sort(shared, "%g#0", "%g#1", "false").Sink("%g#0", "%s#1");
  NamedBody keys_unknown = GroupbyThenSort(false, {"%n1"});
  // This group-by takes its keys from the argument %cols, so their names cannot be compared with
  // those in %by. The sort reads %g2; the first group-by only comes with the helper.
  Groupby(keys_unknown, "g2", false, "%t", "%c", "as_index = true, dropna = true, sort = true");
  Sort(keys_unknown, "%g2#0", "%g2#1", "false");
  ExpectUnchanged({{"a stable sort", stable},
                   {"sort keys without the group key", other_keys},
                   {"rows labelled by group number", numbered},
                   {"the group-by used twice", shared},
                   {"group keys not made in the function", keys_unknown}});
}

// ---- The walk ----

TEST_F(PatternRewriteTest, EmptyListChangesNothing) {
  // The body would be rewritten under the default list, so an unchanged result comes from the list
  // and not from the shape.
  NamedBody body = NotNaFilter("%t", {"%n1"});
  Reset(body, "r", "%f#0", "%f#1");
  EXPECT_EQ(Rewritten(body, ""), Printed(body));
  // A list of names that are all unknown behaves like an empty one.
  EXPECT_EQ(Rewritten(body, "enable=JoinWithMaskPatL,NoSuchPat"), Printed(body));
}

TEST_F(PatternRewriteTest, LaterConsumersSeeRewrittenProducersInOneRun) {
  // The reset_index sits on a filter, for which no reset pattern exists. It can fold only after
  // the filter has become a dropna.
  NamedBody in = NotNaFilter("%t", {"%n1"});
  Reset(in, "r", "%f#0", "%f#1").Sink("%r#0", "%r#1");
  NamedBody out;
  NotNa(out, {"%n1"});
  // The first rewrite makes %d; the second makes %e from it with ignore_index true, the same names
  // and axis values and the same input chain. %d then stays without users.
  Dropna(out, "d", "%c");
  out.Op("e", "velocane.dropna", {"%t", "%dn", "%da", "%c"},
         "ignore_index = true, is_any = true, thresh = 0 : i32")
      .Sink("%e#0", "%e#1");
  // The second list names the patterns in the reverse order and one of them twice. The result is
  // the same, so the order of the list does not decide what a rewrite gets to see.
  for (const char* options : {"enable=FilterToDropnaPat,DropnaResetIndexPat",
                              "enable=DropnaResetIndexPat,FilterToDropnaPat,FilterToDropnaPat"}) {
    SCOPED_TRACE(options);
    EXPECT_EQ(Rewritten(in, options), Printed(out));
  }
  // Without the filter rewrite the reset_index has no pattern to meet.
  EXPECT_EQ(Rewritten(in, "enable=DropnaResetIndexPat"), Printed(in));

  // A sort that a group-by pattern made is folded with the reset_index after it.
  NamedBody sorted = GroupbyThenSort(false, {"%n1"});
  Sort(sorted, "%g#0", "%g#1", "false");
  Reset(sorted, "r", "%s#0", "%s#1").Sink("%r#0", "%r#1");
  NamedBody expected = GroupbyThenSort(false, {"%n1"});
  Groupby(expected, "h", false, "%t", "%c", "as_index = true, dropna = false, sort = false",
          "%keys");
  // This sort reads the new group-by and comes from the first rewrite. Folding the reset_index
  // then adds %sr, the same sort with ignore_index true, and leaves this one without users.
  Sort(expected, "%h#0", "%h#1", "false");
  Sort(expected, "%h#0", "%h#1", "false", "true", "sr").Sink("%sr#0", "%sr#1");
  EXPECT_EQ(Rewritten(sorted), Printed(expected));
}

}  // namespace
}  // namespace velocane
