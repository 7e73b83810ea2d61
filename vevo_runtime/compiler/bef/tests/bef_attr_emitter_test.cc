// Classification and encoding of attribute constants.
#include "vevo_runtime/compiler/bef/bef_attr_emitter.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "llvm/Support/raw_ostream.h"
#include "mlir/IR/OperationSupport.h"
#include "vevo_runtime/compiler/bef/tests/bef_test_support.h"

namespace vevo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::Bytes;
using testing::ToBytes;

class BefAttrEmitterTest : public testing::BefTest {};

// One row of the encoding table. The type codes are written as plain numbers, so a renumbered enum
// makes the test fail.
struct ScalarCase {
  const char* attr;
  BEFAttributeType type;
  size_t offset;  // after one leading byte
  Bytes bytes;    // everything after the leading byte
};

TEST_F(BefAttrEmitterTest, ScalarsStringsTypesAndArrays) {
  // Padding is filled with 0xCC. After one leading byte, a 4-aligned value needs three such bytes
  // and an 8-aligned one seven.
  const Bytes kPad3 = {0xCC, 0xCC, 0xCC};
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // Offsets count from the start of the buffer, leading byte included, so a two-byte value lands
  // at 2 after one filler. In these rows an array's code is its element's code plus 128: booleans
  // go from 5 to 133, i64 from 9 to 137, types from 25 to 153.
  const ScalarCase cases[] = {
      {"true", 5, 1, {0x01}},
      {"false", 5, 1, {0x00}},
      {"200 : ui8", 1, 1, {0xC8}},
      {"-1 : si8", 6, 1, {0xFF}},
      {"-2 : i16", 7, 2, {0xCC, 0xFE, 0xFF}},
      {"7 : ui32", 3, 4, cat(kPad3, {7, 0, 0, 0})},
      {"-1 : i64", 9, 8, cat(cat(kPad3, {0xCC, 0xCC, 0xCC, 0xCC}), Bytes(8, 0xFF))},
      {"1.0 : f32", 10, 4, cat(kPad3, {0x00, 0x00, 0x80, 0x3F})},
      {"1.0 : f64", 11, 8, cat(Bytes(7, 0xCC), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
      {"1.0 : f16", 14, 2, {0xCC, 0x00, 0x3C}},
      {"1.0 : bf16", 15, 2, {0xCC, 0x80, 0x3F}},
      // The empty string and the empty array are one 4-aligned zero word.
      {"\"\"", 16, 4, cat(kPad3, {0, 0, 0, 0})},
      {"[]", 136, 4, cat(kPad3, {0, 0, 0, 0})},
      {"\"ab\"", 16, 4, cat(kPad3, {2, 0, 0, 0, 'a', 'b'})},
      {"i32", 25, 1, {8}},
      {"complex<f64>", 25, 1, {13}},
      // Arrays: a 4-aligned count, then the elements in their own alignment.
      {"[true, false, true]", 133, 4, cat(kPad3, {3, 0, 0, 0, 1, 0, 1})},
      {"[1 : i32, 2 : i32]", 136, 4, cat(kPad3, {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0})},
      {"[i32, f32]", 153, 4, cat(kPad3, {2, 0, 0, 0, 8, 10})},
      // The count of 64-bit elements sits at 4 modulo 8.
      {"[1 : i64, 2 : i64]", 137, 4,
       cat(kPad3, {2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const ScalarCase& c : cases) {
    mlir::Attribute attr = ParseAttr(c.attr);
    ASSERT_TRUE(attr);
    EXPECT_EQ(BefAttrEmitter::GetBefAttributeType(attr), c.type) << c.attr;
    BefAttrEmitter emitter;
    // A leading byte pushes wider values off their natural alignment, so the padding is tested
    // too.
    emitter.EmitByte(0xEE);
    EXPECT_EQ(emitter.EmitAttribute(c.type, attr), c.offset) << c.attr;
    Bytes bytes = ToBytes(emitter.result());
    EXPECT_THAT(Bytes(bytes.begin() + 1, bytes.end()), ElementsAreArray(c.bytes)) << c.attr;
  }
}

TEST_F(BefAttrEmitterTest, ArrayOfWideElementsRaisesTheAlignment) {
  BefAttrEmitter emitter;
  emitter.EmitAttribute(137, ParseAttr("[1 : i64]"));
  // The four-byte count alone would ask for 4; the i64 elements behind it raise the requirement to
  // 8.
  EXPECT_EQ(emitter.GetRequiredAlignment(), 8u);
}

TEST_F(BefAttrEmitterTest, MixedArrayIsAnAggregate) {
  mlir::Attribute attr = ParseAttr("[1 : i32, \"x\"]");
  ASSERT_EQ(BefAttrEmitter::GetBefAttributeType(attr), kBEFAttrAggregate);
  BefAttrEmitter emitter;
  // Header and offsets take 20 bytes; three fillers and the kind byte put the first element at 24.
  // It ends at 28, the same padding puts the string at 32, and its length word and one character
  // end at 37.
  EXPECT_EQ(emitter.EmitAttribute(kBEFAttrAggregate, attr), 0u);
  // Header: alignment 4, prefix 12 + 4 * 2, size 37, 2 elements; the offset
  // table; each element preceded by its kind code.
  EXPECT_THAT(ToBytes(emitter.result()),
              ElementsAre(4, 0, 20, 0, 37, 0, 0, 0, 2, 0, 0, 0,     // header
                          24, 0, 0, 0, 32, 0, 0, 0,                 // offsets
                          0xCC, 0xCC, 0xCC, 8, 1, 0, 0, 0,          // i32 1
                          0xCC, 0xCC, 0xCC, 16, 1, 0, 0, 0, 'x'));  // "x"
  EXPECT_EQ(emitter.GetRequiredAlignment(), 4u);

  // An element of 8-byte alignment raises the header alignment to 8 and
  // places the offset table's end on a multiple of 8.
  BefAttrEmitter wide;
  size_t offset = wide.EmitAttribute(kBEFAttrAggregate, ParseAttr("[1 : i64, \"x\"]"));
  // The header and two offsets take 20 bytes, so starting at 4 ends the table at 24.
  EXPECT_EQ(offset, 4u);
  EXPECT_EQ(wide.result()[offset], 8);
  EXPECT_EQ(wide.GetRequiredAlignment(), 8u);
  // Element 0 starts at X + 28 (a multiple of 8 in the buffer).
  EXPECT_EQ(testing::WordAt(ToBytes(wide.result()), offset + 12), 28u);
}

// Each level of a nested array is classified once: at 200 levels a classification per enclosing
// level would never finish.
TEST_F(BefAttrEmitterTest, DeeplyNestedArraysAreClassifiedAndWrittenOnce) {
  constexpr int kDepth = 200;
  // The first leaf makes the innermost array one of a single kind, the second makes it an
  // aggregate; the levels around it are aggregates in both cases.
  for (const char* leaf : {"1 : i32", "1 : i32, \"x\""}) {
    std::string text = std::string(kDepth, '[') + leaf + std::string(kDepth, ']');
    mlir::Attribute attr = ParseAttr(text);
    ASSERT_TRUE(attr);
    BEFAttributeType type = BefAttrEmitter::GetBefAttributeType(attr);
    EXPECT_EQ(type, kBEFAttrAggregate) << leaf;
    BefAttrEmitter emitter;
    emitter.EmitAttribute(type, attr);
    // An aggregate of one element is a 16-byte header and offset, then a kind byte and the element.
    EXPECT_GT(emitter.size(), 16u * (kDepth - 1)) << leaf;
  }
}

TEST_F(BefAttrEmitterTest, SplatDenseRepeatsItsValue) {
  mlir::Attribute attr = ParseAttr("dense<7> : tensor<2x3xi32>");
  ASSERT_EQ(BefAttrEmitter::GetBefAttributeType(attr), kBEFAttrDense);
  BefAttrEmitter emitter;
  // X + 20 + 8 * rank must be a multiple of 8: X = 4.
  EXPECT_EQ(emitter.EmitAttribute(kBEFAttrDense, attr), 4u);
  // The prefix is 20 + 8 * 2 = 36 bytes and six i32 values add 24, hence the total of 60. With the
  // start at 4, the values begin at 40, a multiple of 8.
  Bytes expected = {0xCC, 0xCC, 0xCC, 0xCC,
                    8, 8, 36, 0,  // alignment, dtype i32, prefix
                    60, 0, 0, 0,  // total size
                    36, 0, 0, 0,  // prefix again
                    6, 0, 0, 0,   // elements
                    2, 0, 0, 0,   // rank
                    2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
  // The attribute holds one value for all elements, but the encoding spells out all six.
  for (int i = 0; i < 6; ++i) expected.insert(expected.end(), {7, 0, 0, 0});
  EXPECT_THAT(ToBytes(emitter.result()), ElementsAreArray(expected));
  EXPECT_EQ(emitter.GetRequiredAlignment(), 8u);
}

TEST_F(BefAttrEmitterTest, DenseBooleansAreOneBytePerElement) {
  BefAttrEmitter emitter;
  size_t offset =
      emitter.EmitAttribute(kBEFAttrDense, ParseAttr("dense<[true, false, true]> : tensor<3xi1>"));
  Bytes bytes = ToBytes(emitter.result());
  EXPECT_EQ(bytes[offset + 1], static_cast<uint8_t>(DType::I1));
  // The 20 fixed bytes, 8 for the single dimension and 3 for the elements make 31.
  EXPECT_EQ(testing::WordAt(bytes, offset + 4), 20u + 8 + 3);
  EXPECT_THAT(Bytes(bytes.end() - 3, bytes.end()), ElementsAre(1, 0, 1));
  // Nothing may follow the last element, not even padding.
  EXPECT_EQ(bytes.size(), offset + 31);
}

TEST_F(BefAttrEmitterTest, UnencodableAttributesAreClassifiedZero) {
  // The 100000x100000 tensor is refused for its size: 10^10 elements do not fit the four-byte
  // element count in the header.
  const char* cases[] = {
      "unit",
      "{a = 1 : i32}",
      "3 : i3",
      "1 : ui1",
      "1 : index",
      "1.0 : f80",
      "!vevo.chain",
      "ui32",
      "index",
      "complex<f16>",
      // Arrays with any element that cannot be written.
      "[@f, 1 : i32]",
      "[1 : i32, @f]",
      "[1 : i32, \"x\", unit]",
      "[[1 : i32, unit]]",
      "[1 : i32, \"x\", @f]",
      // Dense elements the header cannot describe.
      "dense<1> : tensor<2xi3>",
      "dense<1> : tensor<2xi128>",
      "dense<1> : tensor<2xui1>",
      "dense<1.0> : tensor<2xf80>",
      "dense<(1.0, 2.0)> : tensor<2xcomplex<f16>>",
      "dense<1> : tensor<100000x100000xi32>",
      "dense<1> : tensor<2xindex>",
  };
  // The array rows place the failing element first, last and inside a nested array, so a
  // classifier that looked only at the leading element would be caught.
  for (const char* text : cases) {
    mlir::Attribute attr = ParseAttr(text);
    // Separates text that does not parse from an attribute that is classified wrongly.
    ASSERT_TRUE(attr) << text;
    EXPECT_EQ(BefAttrEmitter::GetBefAttributeType(attr), kBEFAttrUnsupported) << text;
    EXPECT_FALSE(BefAttrEmitter::IsSupportedAttribute(attr)) << text;
  }
}

TEST_F(BefAttrEmitterTest, SymbolReferencesAndFunctionListsAreSupported) {
  mlir::Attribute ref = ParseAttr("@f");
  EXPECT_EQ(BefAttrEmitter::GetBefAttributeType(ref), kBEFAttrSymbolRef);
  EXPECT_TRUE(BefAttrEmitter::IsSupportedAttribute(ref));
  mlir::Attribute list = ParseAttr("[@f, @g]");
  // A list made up only of function references is accepted, whereas one reference mixed with other
  // elements is not.
  EXPECT_TRUE(IsFunctionReferenceList(list));
  EXPECT_TRUE(BefAttrEmitter::IsSupportedAttribute(list));
  // Only flat references qualify; a nested one such as @f::@g rules the list out.
  EXPECT_FALSE(IsFunctionReferenceList(ParseAttr("[@f::@g]")));
  EXPECT_FALSE(BefAttrEmitter::IsSupportedAttribute(ParseAttr("[@f::@g]")));
  // An empty array is not a function list, so it keeps its ordinary array code.
  EXPECT_FALSE(IsFunctionReferenceList(ParseAttr("[]")));
}

TEST_F(BefAttrEmitterTest, DenseElementTypesMapToDTypes) {
  struct Case {
    const char* attr;
    DType dtype;
  };
  // A signed si16 shares I16 with signless integers, while unsigned types have their own codes.
  const Case cases[] = {
      {"dense<1> : tensor<ui8>", DType::UI8},     {"dense<1> : tensor<ui64>", DType::UI64},
      {"dense<1> : tensor<si16>", DType::I16},    {"dense<1> : tensor<i64>", DType::I64},
      {"dense<1.0> : tensor<bf16>", DType::BF16}, {"dense<1.0> : tensor<f64>", DType::F64},
      {"dense<(1.0, 2.0)> : tensor<complex<f32>>", DType::Complex64},
  };
  for (const Case& c : cases) {
    mlir::Attribute attr = ParseAttr(c.attr);
    ASSERT_EQ(BefAttrEmitter::GetBefAttributeType(attr), kBEFAttrDense) << c.attr;
    BefAttrEmitter emitter;
    size_t offset = emitter.EmitAttribute(kBEFAttrDense, attr);
    // The second header byte holds the element type, right after the alignment.
    EXPECT_EQ(emitter.result()[offset + 1], static_cast<uint8_t>(c.dtype)) << c.attr;
  }
}

TEST_F(BefAttrEmitterTest, TwoReferencesIntoOneCompiledModule) {
  auto module = Parse(R"(
    module {
      module @lib attributes {vevo.compiled} {
        func.func @f() { "vevo.return"() : () -> () }
        func.func @g() { "vevo.return"() : () -> () }
      }
    })");
  ASSERT_TRUE(module);
  mlir::ModuleOp top = module.get();
  mlir::ModuleOp lib = *top.getOps<mlir::ModuleOp>().begin();
  ASSERT_TRUE(lib);
  std::string lib_text;
  llvm::raw_string_ostream os(lib_text);
  // The expected text must be printed in generic form, because the record is compared with it byte
  // for byte.
  lib->print(os, mlir::OpPrintingFlags().printGenericOpForm());

  BefCompilationUnits units(top);
  auto f = llvm::cast<mlir::SymbolRefAttr>(ParseAttr("@lib::@f"));
  auto g = llvm::cast<mlir::SymbolRefAttr>(ParseAttr("@lib::@g"));
  EXPECT_TRUE(units.IsCompiledModuleReference(f));
  // A reference to a symbol that is no compiled module of this parent must be turned down.
  EXPECT_FALSE(units.IsCompiledModuleReference(llvm::cast<mlir::SymbolRefAttr>(ParseAttr("@h"))));

  BefAttrEmitter emitter;
  // Ids follow the order of requests, so f gets 0 and g gets 1, although both name the same
  // module.
  size_t f_offset = emitter.EmitSymbolRefAttribute(units, f);
  size_t g_offset = emitter.EmitSymbolRefAttribute(units, g);
  Bytes bytes = ToBytes(emitter.result());
  // Reads each record back: five VBR integers (id, root name length, number of nested names,
  // nested name length, module text length), then the names and the module text without
  // separators, then a zero byte.
  for (auto [offset, id, name] : {std::tuple{f_offset, 0u, 'f'}, std::tuple{g_offset, 1u, 'g'}}) {
    size_t pos = offset;
    EXPECT_EQ(testing::ReadVbr(bytes, &pos), id);
    EXPECT_EQ(testing::ReadVbr(bytes, &pos), 3u);  // "lib"
    EXPECT_EQ(testing::ReadVbr(bytes, &pos), 1u);  // one nested reference
    EXPECT_EQ(testing::ReadVbr(bytes, &pos), 1u);  // "f" or "g"
    EXPECT_EQ(testing::ReadVbr(bytes, &pos), lib_text.size());
    // The 4 covers the three letters of "lib" and the one-letter function name.
    std::string text(bytes.begin() + pos, bytes.begin() + pos + 4 + lib_text.size());
    EXPECT_EQ(text, std::string("lib") + name + lib_text);
    EXPECT_EQ(bytes.at(pos + 4 + lib_text.size()), 0);
  }
  // A second request reuses the serialised text.
  EXPECT_EQ(units.SerializedSymbolId(f), 0u);
}

TEST_F(BefAttrEmitterTest, ListEncodersBuildAggregatesOfOneKind) {
  BefAttrEncoder encoder;
  const char* values[] = {"ab", ""};
  size_t lengths[] = {2, 0};
  // The first string takes 24 to 30 with its length word; one filler and the kind byte put the
  // empty string at 32, and its zero length ends the aggregate at 36.
  size_t offset = encoder.EncodeStringListAttr(reinterpret_cast<const void**>(values), lengths, 2);
  EXPECT_THAT(ToBytes(encoder.result()),
              ElementsAre(4, 0, 20, 0, 36, 0, 0, 0, 2, 0, 0, 0,  // header
                          24, 0, 0, 0, 32, 0, 0, 0,              // offsets
                          0xCC, 0xCC, 0xCC, 16, 2, 0, 0, 0, 'a', 'b',
                          0xCC, 16, 0, 0, 0, 0));
  EXPECT_EQ(offset, 0u);

  BefAttrEncoder shapes;
  const int64_t dims[] = {2, 3};
  const int64_t* shape_values[] = {dims, nullptr};
  // The second shape has rank -1 and a null dimension pointer, so its dimensions must not be read.
  const int ranks[] = {2, -1};
  size_t shapes_offset = shapes.EncodeShapeListAttr(shape_values, ranks, 2);
  Bytes bytes = ToBytes(shapes.result());
  EXPECT_EQ(bytes[shapes_offset], 8);  // header alignment of shapes
  uint32_t first = testing::WordAt(bytes, shapes_offset + 12);
  // The kind byte sits directly before the element that the offset table points to.
  EXPECT_EQ(bytes[shapes_offset + first - 1], kBEFAttrShape);
  // The shape's own header states alignment 8, a 12-byte prefix, a total of 12 + 2 * 8 = 28 and
  // rank 2.
  EXPECT_THAT(Bytes(bytes.begin() + shapes_offset + first, bytes.begin() + shapes_offset + first + 12),
              ElementsAre(8, 0, 12, 0, 28, 0, 0, 0, 2, 0, 0, 0));

  BefAttrEncoder empty;
  // With a count of 0 the null arrays are acceptable, and the result is the same single zero word
  // as for an empty array attribute.
  EXPECT_EQ(empty.EncodeFuncListAttr(nullptr, nullptr, 0), 0u);
  EXPECT_THAT(ToBytes(empty.result()), ElementsAre(0, 0, 0, 0));
}

}  // namespace
}  // namespace vevo
