// Images for the tests of the BEF reader and executors: written by the BEF
// writer from MLIR text, or assembled by hand where a test needs what the
// writer does not choose freely (stream ids, damaged bodies).
#ifndef VEVO_RUNTIME_LIB_RUNTIME_TESTS_BEF_TEST_UTIL_H_
#define VEVO_RUNTIME_LIB_RUNTIME_TESTS_BEF_TEST_UTIL_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/DialectRegistry.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/Parser/Parser.h"
#include "vevo_runtime/compiler/VevoDialect.h"
#include "vevo_runtime/compiler/bef/bef_emitter.h"
#include "vevo_runtime/compiler/bef/mlir_to_bef.h"
#include "vevo_runtime/lib/runtime/bef/bef_encoding.h"

namespace vevo::testing {

// The image the writer makes of `text`; empty (with a test failure) when the
// text does not parse or the writer refuses it.
inline BefBuffer CompileToBef(llvm::StringRef text) {
  // The context is declared before the module, so it is destroyed after the module that lives in
  // it.
  mlir::MLIRContext context;
  mlir::DialectRegistry registry;
  registry.insert<mlir::func::FuncDialect, compiler::VEVODialect>();
  context.appendDialectRegistry(registry);
  context.loadAllAvailableDialects();
  // Lets a test use operations of dialects that are not registered here, which the parser would
  // otherwise reject.
  context.allowUnregisteredDialects();
  mlir::OwningOpRef<mlir::ModuleOp> module = mlir::parseSourceString<mlir::ModuleOp>(text, &context);
  // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is recorded here
  // and the next line returns the empty image.
  EXPECT_TRUE(module) << text.str();
  if (!module) return {};
  BefBuffer image = ConvertMLIRToBEF(*module, /*disable_optional_sections=*/false);
  EXPECT_FALSE(image.empty()) << text.str();
  return image;
}

// Writes 7 bits per byte, most significant group first, with the high bit set on each byte but the
// last. 300 is 2 * 128 + 44 and becomes 0x82 0x2C. The do loop runs at least once, so 0 still
// takes one byte, and ten groups are enough for 64 bits.
inline void AppendVbr(std::vector<uint8_t>& out, uint64_t value) {
  uint8_t groups[10];
  int count = 0;
  do {
    groups[count++] = value & 0x7F;
    value >>= 7;
  } while (value != 0);
  while (count > 1) out.push_back(groups[--count] | 0x80);
  out.push_back(groups[0]);
}

// Little-endian whatever the host: 0x01020304 is written as 04 03 02 01.
inline void AppendWord(std::vector<uint8_t>& out, uint32_t word) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

// A hand-assembled image. Kernels name registers; the assembler derives the
// user counts, the used-by lists and kernel 0 unless a field overrides them.
struct TestKernel {
  std::string name;
  std::vector<uint32_t> arguments;
  std::vector<uint32_t> results;
  uint32_t stream = 0;
  std::vector<uint32_t> attributes;
  std::vector<uint32_t> functions;
  // The same value that AppendBody writes for a function without a location.
  uint32_t location = 0xFFFFFFFE;
  std::optional<uint32_t> code;          // the kernel code written instead
  // Changes the count in the kernel table only. The argument count in the kernel's own words stays
  // the real one, so a test can make the two disagree.
  std::optional<uint32_t> num_operands;  // the kernel-table count written instead
};

// Arguments occupy registers 0 up to the number of argument types, so `num_registers` must be at
// least that number. The registers named by kernel arguments and by `result_regs` must be below
// `num_registers`, because AppendBody indexes its user counts with them.
struct TestFunction {
  std::string name = "main";
  FunctionKind kind = FunctionKind::kBEFFunction;
  std::vector<std::string> argument_types;
  std::vector<std::string> result_types;
  uint32_t num_registers = 0;
  std::vector<TestKernel> kernels;  // kernels 1, 2, ...
  std::vector<uint32_t> result_regs;
  uint32_t root_stream = 0;
  // Written as a whole, so a well-formed body needs exactly one entry per register.
  std::optional<std::vector<uint32_t>> user_counts;  // written instead
};

class ImageBuilder {
 public:
  std::vector<TestFunction> functions;
  std::vector<uint8_t> attributes;
  // Left out of the image, together with the Locations section, when `locations` is empty.
  std::vector<uint8_t> location_strings;
  std::vector<uint8_t> locations;
  std::vector<std::string> extra_kernels;  // kernel names no entry uses
  // Replaces the Functions section; every function offset is then 0.
  std::optional<std::vector<uint8_t>> raw_functions;

  // Works in two passes: the first collects every function, type and kernel name, the second
  // writes sections that refer to them by string offset or list index. The Kernels and Types
  // sections are written before the function index and the bodies, so a name first met later would
  // have no entry.
  BefBuffer Build() const {
    std::map<std::string, uint32_t> strings;
    std::vector<std::string> kernel_names, type_names;
    // Returns the position of a name and appends it when it is new, so ids follow the order of
    // first use and duplicates share one.
    auto index_of = [](std::vector<std::string>& list, const std::string& name) {
      for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == name) return static_cast<uint32_t>(i);
      list.push_back(name);
      return static_cast<uint32_t>(list.size() - 1);
    };
    for (const TestFunction& f : functions) {
      // operator[] inserts the name with offset 0; the real offset is filled in once all names are
      // known.
      strings[f.name];
      for (const std::string& t : f.argument_types) index_of(type_names, t);
      for (const std::string& t : f.result_types) index_of(type_names, t);
      for (const TestKernel& k : f.kernels) index_of(kernel_names, k.name);
    }
    for (const std::string& name : extra_kernels) index_of(kernel_names, name);
    for (const std::string& name : kernel_names) strings[name];
    for (const std::string& name : type_names) strings[name];
    std::vector<uint8_t> string_section;
    // The map visits each distinct string once, in sorted order. With "main" and "vevo.call", the
    // offsets are 0 and 5, the NUL included.
    for (auto& [text, offset] : strings) {
      offset = static_cast<uint32_t>(string_section.size());
      string_section.insert(string_section.end(), text.begin(), text.end());
      string_section.push_back(0);
    }

    std::vector<uint8_t> kernels_section, types_section, index_section, functions_section;
    AppendVbr(kernels_section, kernel_names.size());
    for (const std::string& name : kernel_names) AppendVbr(kernels_section, strings[name]);
    AppendVbr(types_section, type_names.size());
    for (const std::string& name : type_names) AppendVbr(types_section, strings[name]);
    AppendVbr(index_section, functions.size());
    for (const TestFunction& f : functions) {
      index_section.push_back(static_cast<uint8_t>(f.kind));
      // Taken before AppendBody adds this function's bytes, so it is the start of the body.
      AppendVbr(index_section, raw_functions ? 0 : functions_section.size());
      AppendVbr(index_section, strings[f.name]);
      AppendVbr(index_section, f.argument_types.size());
      for (const std::string& t : f.argument_types) AppendVbr(index_section, index_of(type_names, t));
      AppendVbr(index_section, f.result_types.size());
      for (const std::string& t : f.result_types) AppendVbr(index_section, index_of(type_names, t));
      if (f.kind != FunctionKind::kNativeFunction && !raw_functions) AppendBody(f, kernel_names, functions_section);
    }
    if (raw_functions) functions_section = *raw_functions;

    std::vector<uint8_t> image = {kBEFMagic1, kBEFMagic2, kBEFVersion0};
    AppendSection(image, 0, string_section, 1);
    AppendSection(image, 1, attributes, 8);
    AppendSection(image, 2, kernels_section, 1);
    AppendSection(image, 3, types_section, 1);
    AppendSection(image, 4, index_section, 1);
    // AppendBody pads its words relative to the start of this section, so the section itself must
    // be 4-aligned for them to be aligned in the image.
    AppendSection(image, 5, functions_section, 4);
    if (!locations.empty()) {
      AppendSection(image, 6, location_strings, 1);
      AppendSection(image, 7, locations, 1);
    }
    return BefBuffer(image.begin(), image.end());
  }

  // Frames `payload` as section `id`, aligned to `alignment` in the image.
  static void AppendSection(std::vector<uint8_t>& image, uint8_t id, const std::vector<uint8_t>& payload,
                            uint8_t alignment) {
    image.push_back(id);
    // The low bit tells whether an alignment byte follows, and the bits above hold the payload
    // size without the padding. Five bytes aligned to 8 give 5 * 2 + 1 = 11, then the byte 8, then
    // 0xCC up to the next multiple of 8.
    AppendVbr(image, payload.size() * 2 + (alignment > 1 ? 1 : 0));
    if (alignment > 1) {
      image.push_back(alignment);
      while (image.size() % alignment != 0) image.push_back(0xCC);
    }
    image.insert(image.end(), payload.begin(), payload.end());
  }

 private:
  // Writes the VBR head first (location, registers, kernel table, result registers), then the
  // kernels as 32-bit words. The words are built first, in `area`, because the table needs their
  // offsets.
  static void AppendBody(const TestFunction& f, std::vector<std::string>& kernel_names,
                         std::vector<uint8_t>& out) {
    const uint32_t num_args = static_cast<uint32_t>(f.argument_types.size());
    // Kernel 0 and the others as (arguments, results) over registers.
    std::vector<std::vector<uint32_t>> args = {{}}, results = {{f.num_registers}};
    // Kernel 0 produces the function arguments. Its first result is the extra id `num_registers`,
    // one past the real registers, whose used-by list starts the kernels without operands.
    for (uint32_t i = 0; i < num_args; ++i) results[0].push_back(i);
    for (const TestKernel& k : f.kernels) {
      args.push_back(k.arguments);
      results.push_back(k.results);
    }
    const size_t num_kernels = args.size();
    std::vector<uint32_t> user_counts(f.num_registers, 0);
    for (size_t k = 1; k < num_kernels; ++k)
      for (uint32_t r : args[k]) ++user_counts[r];
    // Returning a register counts as a use too, though no kernel appears in a used-by list for it.
    for (uint32_t r : f.result_regs) ++user_counts[r];
    if (f.user_counts) user_counts = *f.user_counts;
    // Used-by lists: kernel 0's first names the kernels without operands.
    auto users_of = [&](size_t k, size_t i) {
      std::vector<uint32_t> users;
      if (k == 0 && i == 0) {
        for (size_t j = 1; j < num_kernels; ++j)
          if (args[j].empty()) users.push_back(static_cast<uint32_t>(j));
        return users;
      }
      // A kernel that reads the same register twice is listed twice, in step with the user count,
      // which also grows by one per operand.
      for (size_t j = 1; j < num_kernels; ++j)
        for (uint32_t r : args[j])
          if (r == results[k][i]) users.push_back(static_cast<uint32_t>(j));
      return users;
    };
    std::vector<uint32_t> area, offsets;
    for (size_t k = 0; k < num_kernels; ++k) {
      // Byte offset from the start of the word area, not from the start of the function.
      offsets.push_back(static_cast<uint32_t>(area.size() * 4));
      const TestKernel* kernel = k == 0 ? nullptr : &f.kernels[k - 1];
      std::vector<std::vector<uint32_t>> lists;
      for (size_t i = 0; i < results[k].size(); ++i) lists.push_back(users_of(k, i));
      // Six header words come first, then one list size per result, the arguments, attributes,
      // functions, results and last the lists. A kernel with two arguments and one result that has
      // one user takes 6 + 1 + 2 + 1 + 1 = 11 words, so the next one starts 44 bytes later.
      area.push_back(k == 0 ? kPseudoKernelCode
                            : kernel->code.value_or(index_of_name(kernel_names, kernel->name)));
      area.push_back(k == 0 ? kPseudoKernelLocation : kernel->location);
      area.push_back(static_cast<uint32_t>(args[k].size()));
      area.push_back(k == 0 ? 0 : static_cast<uint32_t>(kernel->attributes.size()));
      area.push_back(k == 0 ? 0 : static_cast<uint32_t>(kernel->functions.size()));
      area.push_back(static_cast<uint32_t>(results[k].size()));
      for (const auto& list : lists) area.push_back(static_cast<uint32_t>(list.size()));
      area.insert(area.end(), args[k].begin(), args[k].end());
      if (kernel) {
        area.insert(area.end(), kernel->attributes.begin(), kernel->attributes.end());
        area.insert(area.end(), kernel->functions.begin(), kernel->functions.end());
      }
      area.insert(area.end(), results[k].begin(), results[k].end());
      for (const auto& list : lists) area.insert(area.end(), list.begin(), list.end());
    }

    AppendVbr(out, 0xFFFFFFFE);  // no location
    AppendVbr(out, f.num_registers);
    for (uint32_t count : user_counts) AppendVbr(out, count);
    AppendVbr(out, num_kernels);
    for (size_t k = 0; k < num_kernels; ++k) {
      AppendVbr(out, offsets[k]);
      const uint32_t operands = k == 0 ? 0 : static_cast<uint32_t>(args[k].size());
      AppendVbr(out, k == 0 ? 0 : f.kernels[k - 1].num_operands.value_or(operands));
      AppendVbr(out, k == 0 ? f.root_stream : f.kernels[k - 1].stream);
    }
    for (uint32_t r : f.result_regs) AppendVbr(out, r);
    while (out.size() % 4 != 0) out.push_back(0xCC);
    for (uint32_t word : area) AppendWord(out, word);
  }

  // Only looks up and never appends, since the Kernels section is already written by then. A name
  // that is not in the list yields 0, the index of the first kernel, so Build has to collect the
  // names beforehand.
  static uint32_t index_of_name(const std::vector<std::string>& list, const std::string& name) {
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i] == name) return static_cast<uint32_t>(i);
    return 0;
  }
};

}  // namespace vevo::testing

#endif  // VEVO_RUNTIME_LIB_RUNTIME_TESTS_BEF_TEST_UTIL_H_
