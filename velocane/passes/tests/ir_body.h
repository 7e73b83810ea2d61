// A builder of test functions in MLIR's generic text: constant names, name lists, tuples and
// chained operations, each value under a fresh name.
#ifndef VELOCANE_PASSES_TESTS_IR_BODY_H_
#define VELOCANE_PASSES_TESTS_IR_BODY_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Value.h"
#include "velocane/ir/tests/ir_test_fixture.h"

namespace velocane::testing {

// The body of a test function, written line by line; every value gets a fresh name.
class Body {
 public:
  std::string Str(const std::string& text) {
    return Line("!vevo.string", "\"lumo.get_string\"() {value = \"" + text + "\"} : () -> !vevo.string");
  }

  // A single-level name over a string label, or over an i64 label with `Int`.
  std::string Name(const std::string& label) {
    return NameOf(Line("!velocane.scalar", "\"velocane.make_scalar.str\"(" + Str(label) +
                                               ") : (!vevo.string) -> !velocane.scalar"));
  }
  std::string Int(int64_t label) {
    const std::string constant = Line(
        "i64", "\"lumo.constant.i64\"() {value = " + std::to_string(label) + " : i64} : () -> i64");
    return NameOf(Line("!velocane.scalar",
                       "\"velocane.make_scalar.i64\"(" + constant + ") : (i64) -> !velocane.scalar"));
  }
  std::string NameOf(const std::string& scalar) {
    const std::string element =
        Line("!velocane.column_name_element", "\"velocane.make_column_name_element.from_scalar\"(" +
                                                  scalar + ") : (!velocane.scalar) -> "
                                                           "!velocane.column_name_element");
    return Line("!velocane.column_name", "\"velocane.make_column_name.from_scalar\"(" + element +
                                             ") : (!velocane.column_name_element) -> "
                                             "!velocane.column_name");
  }

  // A tuple of `kind` ("column_name", "table", "vector_or_scalar_of_str").
  std::string Tuple(const std::string& kind, const std::vector<std::string>& values) {
    const std::string types = TypesOf(values);
    return Line("tuple<" + types + ">", "\"velocane.make_tuple." + kind + "\"(" + Join(values) +
                                            ") : (" + types + ") -> tuple<" + types + ">");
  }
  std::string Names(const std::vector<std::string>& labels) {
    std::vector<std::string> values;
    for (const std::string& label : labels) values.push_back(Name(label));
    return Tuple("column_name", values);
  }
  // A vector-or-scalar of `kind` ("column_name" or "str") in list or scalar form.
  std::string VectorOrScalar(const std::string& kind, const std::vector<std::string>& values,
                             bool vector) {
    const std::string type = "!velocane.vector_or_scalar_of_" + kind;
    return Line(type, "\"velocane.make_vector_or_scalar_of_" + kind + "." +
                          (vector ? "from_vector" : "from_scalar") + "\"(" + Join(values) +
                          ") : (" + TypesOf(values) + ") -> " + type);
  }
  std::string NameList(const std::vector<std::string>& labels, bool vector = true) {
    std::vector<std::string> values;
    for (const std::string& label : labels) values.push_back(Name(label));
    return VectorOrScalar("column_name", values, vector);
  }
  // Aggregation functions: each entry one function, or a list when it holds several or
  // `lists` is set.
  std::string Functions(const std::vector<std::vector<std::string>>& entries, bool lists = false) {
    std::vector<std::string> values;
    for (const auto& entry : entries) {
      std::vector<std::string> texts;
      for (const std::string& text : entry) texts.push_back(Str(text));
      values.push_back(VectorOrScalar("str", texts, lists || entry.size() != 1));
    }
    return Tuple("vector_or_scalar_of_str", values);
  }
  std::string OptionalString(const std::string& text) {
    return Line("!velocane.optional<!vevo.string>",
                "\"velocane.make_optional.string\"(" + Str(text) +
                    ") : (!vevo.string) -> !velocane.optional<!vevo.string>");
  }

  // A chained operation with one table result; returns the table.
  std::string Op(const std::string& name, const std::vector<std::string>& operands,
                 const std::string& attrs = "") {
    std::vector<std::string> all = operands;
    all.push_back(chain_);
    const std::string id = Fresh();
    text_ += "  " + id + ":2 = \"velocane." + name + "\"(" + Join(all) + ")" +
             (attrs.empty() ? "" : " <{" + attrs + "}>") + " : (" + TypesOf(all) +
             ") -> (!velocane.table, !vevo.chain)\n";
    chain_ = id + "#1";
    types_[id + "#0"] = "!velocane.table";
    types_[chain_] = "!vevo.chain";
    return id + "#0";
  }
  std::string Join(const std::string& left, const std::string& right, const std::string& how,
                   const std::vector<std::string>& on) {
    return Op("join", {left, right, Str(how), Names(on), Names({}), Names({}), OptionalString("_x"),
                       OptionalString("_y")},
              "leftIndex = false, rightIndex = false");
  }
  std::string GroupbyAgg(const std::string& table, const std::vector<std::string>& keys,
                         const std::string& funcs, const std::vector<std::string>& columns) {
    return Op("groupby_agg", {table, Names(keys), funcs, Names(columns), Names({})},
              "as_index = true, dropna = true, sort = true");
  }
  std::string Project(const std::string& table, const std::vector<std::string>& labels) {
    return Op("project", {table, NameList(labels)});
  }
  // Any line with one result of `type`, written after "%<id> = ".
  std::string Line(const std::string& type, const std::string& rhs) {
    const std::string id = Fresh();
    text_ += "  " + id + " = " + rhs + "\n";
    types_[id] = type;
    return id;
  }
  void Raw(const std::string& line) { text_ += "  " + line + "\n"; }

  // A function with the given arguments (name and type) and this body, returning `results`.
  std::string Function(const std::vector<std::pair<std::string, std::string>>& args,
                       const std::vector<std::string>& results = {}) {
    std::string head = "func.func @main(";
    for (size_t i = 0; i < args.size(); ++i)
      head += (i ? ", " : "") + args[i].first + ": " + args[i].second;
    head += ", %c: !vevo.chain)";
    if (results.empty()) return head + " {\n" + text_ + "  return\n}\n";
    const std::string types = TypesOf(results);
    return head + " -> (" + types + ") {\n" + text_ + "  return " + Join(results) + " : " +
           types + "\n}\n";
  }
  void Arg(const std::string& name, const std::string& type) { types_[name] = type; }
  const std::string& chain() const { return chain_; }
  void set_chain(const std::string& chain) { chain_ = chain; }

 private:
  std::string Fresh() { return "%v" + std::to_string(++count_); }
  std::string TypesOf(const std::vector<std::string>& values) {
    std::string types;
    for (size_t i = 0; i < values.size(); ++i) types += (i ? ", " : "") + types_.at(values[i]);
    return types;
  }
  static std::string Join(const std::vector<std::string>& values) {
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i) joined += (i ? ", " : "") + values[i];
    return joined;
  }

  std::string text_;
  std::string chain_ = "%c";
  std::map<std::string, std::string> types_{{"%c", "!vevo.chain"}};
  int count_ = 0;
};

// A fixture that holds the module of the one function it parsed.
class FunctionTest : public IrTest {
 protected:
  // The function of `text`, which must parse; null otherwise.
  mlir::func::FuncOp Parse(const std::string& text) {
    module_ = ParseOk(text);
    if (!module_) return {};
    return mlir::cast<mlir::func::FuncOp>(module_->getBody()->front());
  }

  mlir::OwningOpRef<mlir::ModuleOp> module_;
};

// The values of a parsed function written by `Body` (without `Raw` lines), under their names: the
// first result of each operation, in order, and the arguments under `args`.
inline std::map<std::string, mlir::Value> ValuesOf(mlir::func::FuncOp func,
                                                   const std::vector<std::string>& args = {}) {
  std::map<std::string, mlir::Value> values;
  for (size_t i = 0; i < args.size(); ++i) values[args[i]] = func.getArgument(i);
  int n = 0;
  for (mlir::Operation& op : func.getBody().front().without_terminator())
    values["%v" + std::to_string(++n)] = op.getResult(0);
  return values;
}

}  // namespace velocane::testing

#endif  // VELOCANE_PASSES_TESTS_IR_BODY_H_
