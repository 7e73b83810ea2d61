// The whole image: its golden form, function bodies, module-level sections
// and the errors of the collection walk.
#include "vevo_runtime/compiler/bef/mlir_to_bef.h"

#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mlir/IR/Builders.h"
#include "vevo_runtime/compiler/VevoOps.h"
#include "vevo_runtime/lib/runtime/bef/bef_encoding.h"
#include "vevo_runtime/compiler/bef/tests/bef_test_support.h"

namespace vevo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::Bytes;
using testing::ReadVbr;
using testing::WordAt;

// One FunctionIndex entry.
struct IndexEntry {
  uint8_t kind;
  uint64_t offset;
  uint64_t name;
  std::vector<uint64_t> inputs;
  std::vector<uint64_t> results;
};

std::vector<IndexEntry> DecodeFunctionIndex(const Bytes& section) {
  size_t pos = 0;
  std::vector<IndexEntry> entries(ReadVbr(section, &pos));
  for (IndexEntry& entry : entries) {
    entry.kind = section.at(pos++);
    entry.offset = ReadVbr(section, &pos);
    entry.name = ReadVbr(section, &pos);
    entry.inputs.resize(ReadVbr(section, &pos));
    for (uint64_t& type : entry.inputs) type = ReadVbr(section, &pos);
    entry.results.resize(ReadVbr(section, &pos));
    for (uint64_t& type : entry.results) type = ReadVbr(section, &pos);
  }
  EXPECT_EQ(pos, section.size());
  return entries;
}

// One function body of the Functions section.
struct Body {
  uint64_t location;
  std::vector<uint64_t> user_counts;
  std::vector<std::vector<uint64_t>> kernels;  // offset, operands, stream
  std::vector<uint64_t> result_regs;
  size_t area;  // start of the kernel entries

  // The words of kernel `k` up to the next kernel (or `count` words).
  std::vector<uint32_t> Entry(const Bytes& section, size_t k, size_t count) const {
    std::vector<uint32_t> words;
    for (size_t i = 0; i < count; ++i) words.push_back(WordAt(section, area + kernels[k][0] + 4 * i));
    return words;
  }
};

Body DecodeBody(const Bytes& section, size_t offset, size_t num_results) {
  Body body;
  size_t pos = offset;
  body.location = ReadVbr(section, &pos);
  body.user_counts.resize(ReadVbr(section, &pos));
  for (uint64_t& count : body.user_counts) count = ReadVbr(section, &pos);
  body.kernels.resize(ReadVbr(section, &pos));
  for (auto& row : body.kernels)
    for (int i = 0; i < 3; ++i) row.push_back(ReadVbr(section, &pos));
  for (size_t i = 0; i < num_results; ++i) body.result_regs.push_back(ReadVbr(section, &pos));
  while (pos % 4 != 0) EXPECT_EQ(section.at(pos++), 0xCC);
  body.area = pos;
  return body;
}

std::string StringAt(const Bytes& strings, size_t offset) {
  return std::string(reinterpret_cast<const char*>(strings.data() + offset));
}

// The strings of the Strings section in order.
std::vector<std::string> Strings(const Bytes& section) {
  std::vector<std::string> strings;
  for (size_t pos = 0; pos < section.size(); pos += strings.back().size() + 1)
    strings.push_back(StringAt(section, pos));
  return strings;
}

class MlirToBefTest : public testing::BefTest {
 protected:
  Bytes Convert(llvm::StringRef text, bool disable_optional_sections = false) {
    auto module = Parse(text);
    if (!module) return {};
    return testing::ToBytes(ConvertMLIRToBEF(*module, disable_optional_sections));
  }

  // The diagnostics of converting `text`, which must fail.
  std::vector<std::string> Errors(llvm::StringRef text) {
    EXPECT_THAT(Convert(text), IsEmpty()) << text.str();
    return diagnostics_;
  }
};

// func.func @main() holding only "vevo.return", every location unknown,
// optional sections on. Derivation:
//   Strings {"main"}; no attributes, kernels or types; one function entry
//   (kind 0, body at 0, name at 0, no inputs, no results). The body: location
//   record 0 (the func's unknown location), 0 registers, 1 kernel, the row
//   (0, 0, root stream 0), no result registers, CC CC up to 8 bytes, then
//   kernel 0: ABABABAB CDCDCDCD, A = T = F = 0, R = 1, used-by count 0
//   (no kernel without operands), result register 0 (= num_registers) :
//   40 bytes, alignment 4. Its VBR 0x50 ends at offset 28, already a multiple
//   of 4, so no alignment byte. Locations: one unknown record; no location
//   strings. AttributeTypes: count 0. AttributeNames: 1 function, 1 kernel.
//   RegisterTypes: 1 function, 0 registers.
const Bytes kGoldenImage = {
    0x0B, 0xEF, 0x00,                                  // header
    0x00, 0x0A, 'm', 'a', 'i', 'n', 0x00,              // Strings
    0x01, 0x00,                                        // Attributes
    0x02, 0x02, 0x00,                                  // Kernels
    0x03, 0x02, 0x00,                                  // Types
    0x04, 0x0C, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,    // FunctionIndex
    0x05, 0x50,                                        // Functions
    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xCC, 0xCC,    //   header, kernel table
    0xAB, 0xAB, 0xAB, 0xAB, 0xCD, 0xCD, 0xCD, 0xCD,    //   kernel 0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x06, 0x00,                                        // LocationStrings
    0x07, 0x02, 0x00,                                  // Locations
    0x08, 0x02, 0x00,                                  // AttributeTypes
    0x09, 0x04, 0x01, 0x01,                            // AttributeNames
    0x0A, 0x04, 0x01, 0x00,                            // RegisterTypes
};

TEST_F(MlirToBefTest, GoldenImageOfAnEmptyMain) {
  mlir::OpBuilder builder(&context_);
  mlir::Location loc = builder.getUnknownLoc();
  mlir::OwningOpRef<mlir::ModuleOp> module = mlir::ModuleOp::create(loc);
  builder.setInsertionPointToEnd(module->getBody());
  auto main = builder.create<mlir::func::FuncOp>(loc, "main", builder.getFunctionType({}, {}));
  builder.setInsertionPointToEnd(main.addEntryBlock());
  builder.create<compiler::ReturnOp>(loc);

  BefBuffer image = ConvertMLIRToBEF(*module, /*disable_optional_sections=*/false);
  EXPECT_THAT(testing::ToBytes(image), ElementsAreArray(kGoldenImage));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(image.data()) % 8, 0u);
  EXPECT_THAT(diagnostics_, IsEmpty());

  // Without optional sections the image ends after the locations.
  Bytes plain = testing::ToBytes(ConvertMLIRToBEF(*module, /*disable_optional_sections=*/true));
  EXPECT_THAT(plain, ElementsAreArray(kGoldenImage.begin(), kGoldenImage.end() - 11));
}

TEST_F(MlirToBefTest, KernelEntriesListArgumentsResultsAndUsers) {
  Bytes image = Convert(R"(
    func.func @main(%x: i32) -> (i32, i32) {
      %c = "vevo.constant.i32"() {value = 5 : i32} : () -> i32
      %y = "vevo.add.i32"(%x, %x) : (i32, i32) -> i32
      %z = "vevo.add.i32"(%y, %c) : (i32, i32) -> i32
      "vevo.return"(%z, %x) : (i32, i32) -> ()
    })");
  auto sections = testing::ReadSections(image);
  std::vector<std::string> strings = Strings(sections[0]);
  EXPECT_THAT(strings, ElementsAre("i32", "main", "value", "vevo.add.i32", "vevo.constant.i32"));

  auto index = DecodeFunctionIndex(sections[4]);
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(StringAt(sections[0], index[0].name), "main");
  EXPECT_THAT(index[0].inputs, ElementsAre(0));
  EXPECT_THAT(index[0].results, ElementsAre(0, 0));

  const Bytes& functions = sections[5];
  Body body = DecodeBody(functions, index[0].offset, 2);
  // Registers x, c, y, z; x is used twice by y and once by the return.
  EXPECT_THAT(body.user_counts, ElementsAre(3, 1, 1, 1));
  ASSERT_EQ(body.kernels.size(), 4u);
  EXPECT_THAT(body.result_regs, ElementsAre(3, 0));
  EXPECT_EQ(body.kernels[0][0], 0u);
  EXPECT_EQ(body.kernels[0][1], 0u);
  EXPECT_EQ(body.kernels[1][1], 0u);
  EXPECT_EQ(body.kernels[2][1], 2u);

  // Kernel 0: R = 2; c is ready at start, x feeds y twice; result registers
  // 4 (one past the last) and 0.
  EXPECT_THAT(body.Entry(functions, 0, 13),
              ElementsAre(0xABABABAB, 0xCDCDCDCD, 0, 0, 0, 2, 1, 2, 4, 0, 1, 2, 2));
  // The constant: kernel code 0, one attribute at offset 0, result 1 used by z.
  std::vector<uint32_t> constant = body.Entry(functions, 1, 10);
  EXPECT_THAT(std::vector<uint32_t>(constant.begin() + 2, constant.end()),
              ElementsAre(0, 1, 0, 1, 1, 0, 1, 3));
  std::vector<uint32_t> add = body.Entry(functions, 2, 11);
  EXPECT_EQ(add[0], 1u);
  EXPECT_THAT(std::vector<uint32_t>(add.begin() + 2, add.end()), ElementsAre(2, 0, 0, 1, 1, 0, 0, 2, 3));
  std::vector<uint32_t> last = body.Entry(functions, 3, 10);
  // z is used by the return only: no used-by entry.
  EXPECT_THAT(std::vector<uint32_t>(last.begin() + 2, last.end()), ElementsAre(2, 0, 0, 1, 0, 2, 1, 3));
  EXPECT_EQ(body.area + body.kernels[3][0] + 40, functions.size());

  // Every kernel's location decodes as a file-line-column record.
  for (size_t k = 1; k < 4; ++k) {
    uint32_t location = body.Entry(functions, k, 2)[1];
    ASSERT_LT(location, sections[7].size());
    EXPECT_EQ(sections[7][location], 1);
  }
  // Attribute names: one function of 4 kernels, the constant names "value".
  size_t pos = 0;
  EXPECT_EQ(ReadVbr(sections[9], &pos), 1u);
  EXPECT_EQ(ReadVbr(sections[9], &pos), 4u);
  EXPECT_EQ(StringAt(sections[0], ReadVbr(sections[9], &pos)), "value");
  EXPECT_EQ(pos, sections[9].size());
  // Register types: 4 registers of type 0.
  EXPECT_THAT(sections[10], ElementsAre(1, 4, 0, 0, 0, 0));
}

TEST_F(MlirToBefTest, RegionsNativeAndSyncFunctionsAndReferences) {
  Bytes image = Convert(R"(
    func.func private @native(i64) -> i64 attributes {vevo.native}
    func.func @sync(%a: i32) -> i32 attributes {vevo.sync} {
      %b = "vevo.k"(%a) : (i32) -> i32
      "vevo.return"(%b) : (i32) -> ()
    }
    func.func @main() {
      "vevo.region"() ({
        "vevo.return"() : () -> ()
      }) : () -> ()
      "vevo.once"() {function = @sync} : () -> ()
      "vevo.calls"() {fns = [@native, @missing]} : () -> ()
      "vevo.return"() : () -> ()
    })");
  auto sections = testing::ReadSections(image);
  auto index = DecodeFunctionIndex(sections[4]);
  ASSERT_EQ(index.size(), 4u);
  // Post-order: functions in module order, region functions before their owner.
  EXPECT_EQ(StringAt(sections[0], index[0].name), "native");
  EXPECT_EQ(index[0].kind, 1);
  EXPECT_EQ(StringAt(sections[0], index[1].name), "sync");
  EXPECT_EQ(index[1].kind, 2);
  EXPECT_EQ(StringAt(sections[0], index[2].name), "");
  EXPECT_EQ(index[2].name, 0u);  // the empty string comes first
  EXPECT_EQ(index[2].kind, 0);
  EXPECT_EQ(StringAt(sections[0], index[3].name), "main");
  // The native function has no body: its offset is where the next one starts.
  EXPECT_EQ(index[0].offset, 0u);
  EXPECT_EQ(index[1].offset, 0u);

  Body main = DecodeBody(sections[5], index[3].offset, 0);
  ASSERT_EQ(main.kernels.size(), 4u);
  // region: F = 1, the region function; once: F = 1, @sync; calls: @native
  // and an unknown name.
  EXPECT_THAT(main.Entry(sections[5], 1, 7), ElementsAre(1, ::testing::_, 0, 0, 1, 0, 2));
  auto once = main.Entry(sections[5], 2, 7);
  EXPECT_THAT(std::vector<uint32_t>(once.begin() + 2, once.end()), ElementsAre(0, 0, 1, 0, 1));
  auto calls = main.Entry(sections[5], 3, 8);
  EXPECT_THAT(std::vector<uint32_t>(calls.begin() + 2, calls.end()),
              ElementsAre(0, 0, 2, 0, 0, kUnknownFunctionIndex));
  EXPECT_EQ(main.area + main.kernels[3][0] + 32, sections[5].size());
  // No attribute of main is encoded: the lists and references name functions.
  EXPECT_THAT(sections[1], IsEmpty());
  EXPECT_THAT(sections[8], ElementsAre(0));
  // The reference list's name is a string, but no kernel names it.
  std::vector<std::string> strings = Strings(sections[0]);
  EXPECT_THAT(strings, ::testing::Contains("fns"));
  EXPECT_THAT(strings, ::testing::Not(::testing::Contains("function")));
}

TEST_F(MlirToBefTest, CostAttributeIsNeverWrittenAndConstantsAreShared) {
  const char* text = R"(
    func.func @main() {
      %a = "vevo.k"() {_vevo_cost = 9 : i64, value = 7 : i32} : () -> i32
      %b = "vevo.k"() {value = 7 : i32, other = "s"} : () -> i32
      "vevo.return"() : () -> ()
    })";
  Bytes image = Convert(text);
  auto sections = testing::ReadSections(image);
  EXPECT_THAT(Strings(sections[0]), ElementsAre("i32", "main", "other", "value", "vevo.k"));
  // Two constants: 7 at 0 and "s" at 4.
  EXPECT_THAT(sections[1], ElementsAre(7, 0, 0, 0, 1, 0, 0, 0, 's'));
  EXPECT_THAT(sections[8], ElementsAre(2, 0, 8, 4, 16));
  auto index = DecodeFunctionIndex(sections[4]);
  Body body = DecodeBody(sections[5], index[0].offset, 0);
  EXPECT_THAT(body.Entry(sections[5], 1, 5), ElementsAre(0, ::testing::_, 0, 1, 0));
  EXPECT_EQ(body.Entry(sections[5], 1, 8)[7], 0u);
  EXPECT_THAT(body.Entry(sections[5], 2, 5), ElementsAre(0, ::testing::_, 0, 2, 0));
  // Dictionary order: "other" then "value".
  auto second = body.Entry(sections[5], 2, 9);
  EXPECT_EQ(second[7], 4u);
  EXPECT_EQ(second[8], 0u);

  // Without optional sections no attribute names or attribute types.
  Bytes plain = Convert(text, /*disable_optional_sections=*/true);
  auto plain_sections = testing::ReadSections(plain);
  EXPECT_THAT(Strings(plain_sections[0]), ElementsAre("i32", "main", "vevo.k"));
  EXPECT_EQ(plain_sections.count(8) + plain_sections.count(9) + plain_sections.count(10), 0u);
}

TEST_F(MlirToBefTest, SameModuleGivesTheSameBytes) {
  const char* text = R"(
    func.func @main(%x: i32) -> i32 {
      %a = "vevo.a"(%x) {v = [1 : i64, "x"]} : (i32) -> i32
      %b = "vevo.b"(%x) {v = dense<1> : tensor<2xi8>} : (i32) -> i32
      %c = "vevo.c"(%a, %b) : (i32, i32) -> i32
      %d = "vevo.d"(%x, %a) : (i32, i32) -> i32
      "vevo.return"(%c) : (i32) -> ()
    })";
  Bytes first = Convert(text);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(Convert(text), first);
  auto module = Parse(text);
  EXPECT_EQ(testing::ToBytes(ConvertMLIRToBEF(*module, false)),
            testing::ToBytes(ConvertMLIRToBEF(*module, false)));
}

TEST_F(MlirToBefTest, CompiledModulesAreSerialisedNotCompiled) {
  // A top module marked compiled collects nothing.
  Bytes empty = Convert(R"(
    module attributes {vevo.compiled} {
      func.func @main() { "vevo.k"() : () -> () "vevo.return"() : () -> () }
    })");
  auto sections = testing::ReadSections(empty);
  EXPECT_THAT(sections[0], IsEmpty());
  EXPECT_THAT(sections[2], ElementsAre(0));
  EXPECT_THAT(sections[4], ElementsAre(0));
  EXPECT_THAT(sections[5], IsEmpty());
  EXPECT_EQ(sections.count(7), 0u);

  // A reference into a nested compiled module is an attribute of code 29.
  Bytes image = Convert(R"(
    module @lib attributes {vevo.compiled} {
      func.func @f() { "vevo.return"() : () -> () }
    }
    func.func @main() {
      "vevo.k"() {target = @lib::@f} : () -> ()
      "vevo.return"() : () -> ()
    })");
  auto with_ref = testing::ReadSections(image);
  EXPECT_THAT(with_ref[8], ElementsAre(1, 0, kBEFAttrSymbolRef));
  size_t pos = 0;
  EXPECT_EQ(ReadVbr(with_ref[1], &pos), 0u);
  EXPECT_EQ(ReadVbr(with_ref[1], &pos), 3u);
  auto index = DecodeFunctionIndex(with_ref[4]);
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(StringAt(with_ref[0], index[0].name), "main");
}

TEST_F(MlirToBefTest, FunctionOfANestedModuleIsAKernel) {
  // Only the module's own functions are functions; elsewhere a func.func is
  // a kernel, and its function type is no attribute BEF can hold.
  EXPECT_THAT(Errors(R"(
    module {
      module @nested {
        func.func @inner() { "vevo.return"() : () -> () }
      }
      func.func @main() { "vevo.return"() : () -> () }
    })"),
              ElementsAre("BEF files cannot encode the 'function_type' attribute"));
}

struct ErrorCase {
  const char* name;
  const char* text;
  std::vector<std::string> errors;
};

class MlirToBefErrorTest : public MlirToBefTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(MlirToBefErrorTest, ReportsAndWritesNothing) {
  EXPECT_THAT(Errors(GetParam().text), ElementsAreArray(GetParam().errors));
}

INSTANTIATE_TEST_SUITE_P(
    Walk, MlirToBefErrorTest,
    ::testing::Values(
        ErrorCase{"UndefinedFunction", R"(
          func.func @main() {
            "vevo.once"() {function = @g} : () -> ()
            "vevo.return"() : () -> ()
          })",
                  {"function @g not defined"}},
        ErrorCase{"ExternalFunction", "func.func private @ext(i32)", {"external functions are not allowed"}},
        ErrorCase{"NoReturn", R"(
          func.func @main() { "vevo.k"() : () -> () })",
                  {"all functions need to have a vevo.return"}},
        ErrorCase{"EmptyBody", R"(
          "func.func"() ({ ^bb0: }) {function_type = () -> (), sym_name = "main"} : () -> ())",
                  {"all functions need to have a vevo.return"}},
        ErrorCase{"SyncReturnsArgument", R"(
          func.func @s(%a: i32) -> i32 attributes {vevo.sync} {
            "vevo.return"(%a) : (i32) -> ()
          })",
                  {"return value 0 is an argument in a sync function"}},
        ErrorCase{"SyncReturnsTwice", R"(
          func.func @s() -> (i32, i32) attributes {vevo.sync} {
            %a = "vevo.k"() : () -> i32
            "vevo.return"(%a, %a) : (i32, i32) -> ()
          })",
                  {"return value 1 is duplicated in a sync function"}},
        ErrorCase{"UnencodableAttribute", R"(
          func.func @main() {
            "vevo.k"() {foo = unit} : () -> ()
            "vevo.k"() {bar = unit} : () -> ()
            "vevo.return"() : () -> ()
          })",
                  {"BEF files cannot encode the 'foo' attribute"}},
        ErrorCase{"UnencodableArray", R"(
          func.func @main() {
            "vevo.k"() {foo = [1 : i32, @main]} : () -> ()
            "vevo.return"() : () -> ()
          })",
                  {"BEF files cannot encode the 'foo' attribute"}},
        ErrorCase{"ChainTypeAttribute", R"(
          func.func @main() {
            "vevo.k"() {t = !vevo.chain} : () -> ()
            "vevo.return"() : () -> ()
          })",
                  {"BEF files cannot encode the 't' attribute"}},
        ErrorCase{"MisplacedReturn", R"(
          func.func @main() {
            "vevo.return"() : () -> ()
            "vevo.k"() : () -> ()
            "vevo.return"() : () -> ()
          })",
                  {"return op must be at the end of its block"}},
        ErrorCase{"OutsideOperand", R"(
          func.func @main() {
            %x = "vevo.k"() : () -> i32
            "vevo.region"() ({
              "vevo.use"(%x) : (i32) -> ()
              "vevo.return"() : () -> ()
            }) : () -> ()
            "vevo.return"() : () -> ()
          })",
                  {"BEF executor only supports references to kernels within the current region"}},
        ErrorCase{"OutsideReturnValue", R"(
          func.func @main() {
            %x = "vevo.k"() : () -> i32
            "vevo.region"() ({
              "vevo.return"(%x) : (i32) -> ()
            }) : () -> ()
            "vevo.return"() : () -> ()
          })",
                  {"BEF executor only supports references to kernels within the current region"}},
        ErrorCase{"MultiBlockRegion", R"(
          func.func @main() {
            "vevo.region"() ({
              "vevo.return"() : () -> ()
            ^bb1:
              "vevo.return"() : () -> ()
            }) : () -> ()
            "vevo.return"() : () -> ()
          })",
                  {"multi-block regions cannot be emitted to BEF files"}},
        // Walk errors accumulate; the attribute error is reported only
        // before any other, and references are not looked up after errors.
        ErrorCase{"SeveralErrors", R"(
          func.func private @ext1()
          func.func @main() {
            "vevo.k"() {foo = unit, f = @nowhere} : () -> ()
            "vevo.return"() : () -> ()
          }
          func.func private @ext2()
          )",
                  {"external functions are not allowed", "external functions are not allowed"}}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vevo
