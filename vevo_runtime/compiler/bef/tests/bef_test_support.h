// Shared fixture of the BEF writer's tests: an MLIR context with the func and
// vevo dialects that records diagnostics, and a reader of section framing.
#ifndef VEVO_RUNTIME_COMPILER_BEF_TESTS_BEF_TEST_SUPPORT_H_
#define VEVO_RUNTIME_COMPILER_BEF_TESTS_BEF_TEST_SUPPORT_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mlir/AsmParser/AsmParser.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/Parser/Parser.h"
#include "vevo_runtime/compiler/VevoDialect.h"
#include "vevo_runtime/compiler/bef/bef_emitter.h"
#include "vevo_runtime/compiler/tests/mlir_test_context.h"

namespace vevo::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(const BefBuffer& buffer) { return Bytes(buffer.begin(), buffer.end()); }

// The little-endian 32-bit word at `offset` of `bytes`.
inline uint32_t WordAt(const Bytes& bytes, size_t offset) {
  return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// Decodes one VBR at `*pos`, advancing it.
inline uint64_t ReadVbr(const Bytes& bytes, size_t* pos) {
  uint64_t value = 0;
  uint8_t byte;
  do {
    byte = bytes.at((*pos)++);
    value = (value << 7) | (byte & 0x7F);
  } while (byte & 0x80);
  return value;
}

// The payloads of an image's sections by id; checks the header and framing.
inline std::map<int, Bytes> ReadSections(const Bytes& image) {
  std::map<int, Bytes> sections;
  EXPECT_GE(image.size(), 3u);
  if (image.size() < 3) return sections;
  EXPECT_EQ(image[0], 0x0B);
  EXPECT_EQ(image[1], 0xEF);
  EXPECT_EQ(image[2], 0x00);
  size_t pos = 3;
  while (pos < image.size()) {
    int id = image[pos++];
    uint64_t length = ReadVbr(image, &pos);
    if (length & 1) {
      uint8_t alignment = image.at(pos++);
      EXPECT_NE(alignment, 0);
      if (alignment == 0) return sections;
      while (pos % alignment != 0) EXPECT_EQ(image.at(pos++), 0xCC);
    }
    length >>= 1;
    EXPECT_LE(pos + length, image.size());
    if (pos + length > image.size()) return sections;
    sections[id] = Bytes(image.begin() + pos, image.begin() + pos + length);
    pos += length;
  }
  return sections;
}

class BefTest : public MlirContextTest<mlir::func::FuncDialect, compiler::VEVODialect> {
 protected:
  // Parses without verifying, so that IR that only the writer rejects reaches it.
  mlir::OwningOpRef<mlir::ModuleOp> Parse(llvm::StringRef text) {
    mlir::ParserConfig config(&context_, /*verifyAfterParse=*/false);
    auto module = mlir::parseSourceString<mlir::ModuleOp>(text, config);
    EXPECT_TRUE(module) << ::testing::PrintToString(diagnostics_);
    return module;
  }

  mlir::Attribute ParseAttr(llvm::StringRef text) {
    mlir::Attribute attr = mlir::parseAttribute(text, &context_);
    EXPECT_TRUE(attr) << text.str();
    return attr;
  }
};

}  // namespace vevo::testing

#endif  // VEVO_RUNTIME_COMPILER_BEF_TESTS_BEF_TEST_SUPPORT_H_
