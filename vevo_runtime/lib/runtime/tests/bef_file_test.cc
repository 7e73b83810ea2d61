// Opening BEF images: framing, kernels, types, the function index and the
// texts of every refusal.
#include "vevo_runtime/lib/runtime/bef/bef_file.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vevo_runtime/lib/runtime/bef/bef_file_impl.h"
#include "vevo_runtime/lib/runtime/bef/kernel_frame.h"
#include "vevo_runtime/lib/runtime/bef/native_function.h"
#include "vevo_runtime/lib/runtime/tests/bef_test_util.h"

namespace vevo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::AppendVbr;
using testing::ImageBuilder;
using testing::TestFunction;
using testing::TestKernel;
using Bytes = std::vector<uint8_t>;

// Never called here: the tests open images without executing them, so a kernel just needs a
// registered name. The same goes for NativeBody.
void Noop(AsyncKernelFrame*) {}
void NativeBody(runa::AsyncValue* const*, int, runa::RCReference<runa::AsyncValue>*, int, HostContext*) {}

class BEFFileTest : public ::testing::Test {
 protected:
  // "t.k" is the one kernel name known to this registry, so any other name in an image is refused
  // as unknown.
  BEFFileTest() { registry_.AddKernel("t.k", Noop); }

  runa::RCReference<BEFFile> Open(llvm::ArrayRef<uint8_t> bytes) {
    // Cleared on each opening, so Message() speaks about the latest attempt only. This overload
    // passes the bytes on where they lie, which lets a test choose their alignment.
    diagnostics_.clear();
    return BEFFile::Open(
        bytes, &registry_, [this](const DecodedDiagnostic& d) { diagnostics_.push_back(d); }, &allocator_);
  }
  runa::RCReference<BEFFile> Open(const Bytes& bytes) {
    // Copied into a member, so a temporary vector may be passed. A later call reuses the buffer
    // and overwrites the bytes that an earlier file was opened on.
    buffer_.assign(bytes.begin(), bytes.end());
    return Open(llvm::ArrayRef<uint8_t>(buffer_));
  }

  // The one message reported.
  std::string Message() {
    // The count check does not stop the test, so the empty case is handled below instead of
    // indexing into an empty vector.
    EXPECT_EQ(diagnostics_.size(), 1u);
    return diagnostics_.empty() ? "" : std::string(diagnostics_[0].status.message());
  }

  KernelRegistry registry_;
  MallocAllocator allocator_;
  BefBuffer buffer_;
  std::vector<DecodedDiagnostic> diagnostics_;
};

// A header and the given sections; Strings holds "f\0t.k\0i32\0".
Bytes Image(const std::vector<std::pair<uint8_t, Bytes>>& sections) {
  // Two magic bytes followed by format version 0. Sections are added with alignment 1, so no
  // padding appears between them.
  Bytes image = {0x0B, 0xEF, 0x00};
  for (const auto& [id, payload] : sections) ImageBuilder::AppendSection(image, id, payload, 1);
  return image;
}
// The names start at offsets 0, 2 and 6, and the section is 10 bytes long. Offset 10 is therefore
// the first one outside, as the refusal cases use it.
const Bytes kStrings = {'f', 0, 't', '.', 'k', 0, 'i', '3', '2', 0};
// A count followed by that many offsets into the strings; kOneType has the same layout.
const Bytes kOneKernel = {1, 2};  // "t.k"
const Bytes kOneType = {1, 6};    // "i32"

// One FunctionIndex entry named "f" of `kind` at `offset`, () -> ().
Bytes Index(uint8_t kind, uint8_t offset) { return {1, kind, offset, 0, 0, 0}; }

// The image is stored as finished bytes, so a case can hold either a raw prefix of a file or the
// output of Image().
struct RefusalCase {
  const char* name;
  Bytes image;
  std::string message;
};

class BEFFileRefusalTest : public BEFFileTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(BEFFileRefusalTest, ReportsOneFormatError) {
  EXPECT_FALSE(Open(GetParam().image));
  EXPECT_EQ(Message(), GetParam().message);
  EXPECT_EQ(diagnostics_[0].status.code(), absl::StatusCode::kInternal);
  // These refusals concern the file as a whole, so no source location is attached, unlike the
  // unknown-kernel diagnostics further down.
  EXPECT_FALSE(diagnostics_[0].location.has_value());
}

// A section is an id, a length and the payload. The length is stored doubled, and its low bit says
// that an alignment byte follows: 0x03 is length 1 with an alignment byte, 0x04 is length 2
// without one. So PayloadBeyondEnd promises two bytes and has one, and 0x81 in CutLength announces
// another length byte that never comes.
const char kCorrupted[] = "BEF file section header corrupted";
// An index entry holds kind, offset, name, arguments and results. TypeIndexOutside declares one
// argument of type 1 where just type 0 exists. AsyncOffsetOutside points at offset 1 of a one-byte
// section, and SyncOffsetOutside at offset 0 with no function section at all.
const char kIndex[] = "invalid FunctionIndex section in BEF file: ";

// The cases follow the order of the checks, and a later case carries valid versions of the
// sections checked before it. That way the reported text belongs to the part under test and not to
// an earlier one.
INSTANTIATE_TEST_SUITE_P(
    Texts, BEFFileRefusalTest,
    ::testing::Values(
        RefusalCase{"OneByte", {0x0B}, "invalid BEF file header detected"},
        RefusalCase{"WrongMagic", {0x0B, 0xEE, 0x00}, "invalid BEF file header detected"},
        RefusalCase{"MagicOnly", {0x0B, 0xEF}, "Unknown BEF format version detected"},
        RefusalCase{"Version1", {0x0B, 0xEF, 0x01}, "Unknown BEF format version detected"},
        RefusalCase{"HeaderOnly", {0x0B, 0xEF, 0x00}, "invalid Kernels section in BEF file"},
        RefusalCase{"IdWithoutLength", {0x0B, 0xEF, 0x00, 0x02}, kCorrupted},
        RefusalCase{"CutLength", {0x0B, 0xEF, 0x00, 0x02, 0x81}, kCorrupted},
        RefusalCase{"NoAlignmentByte", {0x0B, 0xEF, 0x00, 0x02, 0x03}, kCorrupted},
        RefusalCase{"AlignmentThree", {0x0B, 0xEF, 0x00, 0x02, 0x03, 0x03, 0x00}, kCorrupted},
        RefusalCase{"AlignmentZero", {0x0B, 0xEF, 0x00, 0x02, 0x03, 0x00, 0x00}, kCorrupted},
        RefusalCase{"PaddingBeyondEnd", {0x0B, 0xEF, 0x00, 0x02, 0x03, 0x40}, kCorrupted},
        RefusalCase{"PayloadBeyondEnd", {0x0B, 0xEF, 0x00, 0x02, 0x04, 0x00}, kCorrupted},
        RefusalCase{"EmptyKernels", Image({{0, kStrings}, {2, {}}}), "invalid Kernels section in BEF file"},
        RefusalCase{"CutKernelName", Image({{0, kStrings}, {2, {1}}}), "invalid Kernels section in BEF file"},
        RefusalCase{"KernelNameOutside", Image({{0, kStrings}, {2, {1, 10}}}), "invalid Kernels section in BEF file"},
        RefusalCase{"NoTypes", Image({{0, kStrings}, {2, kOneKernel}}), "invalid Types section in BEF file"},
        RefusalCase{"FewerTypes", Image({{0, kStrings}, {2, kOneKernel}, {3, {2, 6}}}),
                    "invalid Types section in BEF file"},
        RefusalCase{"TypeNameOutside", Image({{0, kStrings}, {2, kOneKernel}, {3, {1, 10}}}),
                    "invalid Types section in BEF file"},
        RefusalCase{"NoIndex", Image({{0, kStrings}, {2, kOneKernel}, {3, kOneType}}),
                    std::string(kIndex) + "Failed to read the FunctionIndex section"},
        RefusalCase{"CutIndexEntry", Image({{0, kStrings}, {2, kOneKernel}, {3, kOneType}, {4, {1, 0, 0}}}),
                    std::string(kIndex) + "Failed to read the FunctionIndex section"},
        RefusalCase{"TypeIndexOutside",
                    Image({{0, kStrings}, {2, kOneKernel}, {3, kOneType}, {4, {1, 0, 0, 0, 1, 1, 0}}}),
                    std::string(kIndex) + "Failed to read the FunctionIndex section"},
        RefusalCase{"AsyncOffsetOutside",
                    Image({{0, kStrings}, {2, kOneKernel}, {3, kOneType}, {4, Index(0, 1)}, {5, {0}}}),
                    std::string(kIndex) + "Invalid offset found for BEFFunction"},
        RefusalCase{"SyncOffsetOutside", Image({{0, kStrings}, {2, kOneKernel}, {3, kOneType}, {4, Index(2, 0)}}),
                    std::string(kIndex) + "Invalid offset found for SyncBEFFunction"},
        RefusalCase{"NativeNotRegistered", Image({{0, kStrings}, {2, kOneKernel}, {3, kOneType}, {4, Index(1, 0)}}),
                    std::string(kIndex) + "unable to find native function in global registry"},
        RefusalCase{"UnknownKind", Image({{0, kStrings}, {2, kOneKernel}, {3, kOneType}, {4, Index(7, 0)}}),
                    std::string(kIndex) + "Unknown function kind 7"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(BEFFileTest, MemoryAlignedBy4ButNot8IsRefused) {
  BefBuffer image = testing::CompileToBef(R"(func.func @main() { "vevo.return"() : () -> () })");
  // Four extra bytes in front move the image off its 8-byte boundary. drop_front then hides them,
  // so the bytes seen are a complete valid image and alignment is the sole reason to refuse it.
  BefBuffer shifted(image.size() + 4);
  std::copy(image.begin(), image.end(), shifted.begin() + 4);
  EXPECT_FALSE(Open(llvm::ArrayRef<uint8_t>(shifted).drop_front(4)));
  EXPECT_EQ(Message(), "The BEF file memory should be aligned by 8");
}

TEST_F(BEFFileTest, SkipsUnknownSectionsKeepsTheLastOfAnIdAndIgnoresPadding) {
  // Id 9 is unknown and must be stepped over. Sections 2, 3 and 4 hold a zero count, which is a
  // valid empty table, whereas an empty payload is refused in the EmptyKernels case.
  Bytes image = Image({{0, kStrings}, {9, {1, 2, 3}}, {1, {7}}, {2, {0}}, {3, {0}}, {4, {0}}});
  // A second Attributes section, 4-aligned, with zero padding.
  image.push_back(1);
  // Length 2 doubled, plus the low bit for the alignment byte that follows, gives 5. The zeros
  // added next bring the payload to a multiple of 4 from the start of the image.
  image.push_back(2 * 2 + 1);
  image.push_back(4);
  while (image.size() % 4 != 0) image.push_back(0);
  image.insert(image.end(), {8, 9});
  runa::RCReference<BEFFile> file = Open(image);
  ASSERT_TRUE(file) << Message();
  // The first Attributes section held 7. Seeing 8 and 9 alone shows that the later section
  // replaces it and that padding is not counted as payload.
  EXPECT_THAT(static_cast<BEFFileImpl*>(file.get())->attributes(), ElementsAre(8, 9));
  llvm::SmallVector<const Function*, 2> functions;
  file->GetFunctionList(&functions);
  EXPECT_THAT(functions, IsEmpty());
}

TEST_F(BEFFileTest, FindsFunctionsByNameButNotByTheEmptyName) {
  // The global registry outlives this test, hence a name that carries the test file's own prefix.
  // It has to be added before opening, because native functions are looked up at that point.
  NativeFunctionRegistry::GetGlobalRegistry().Add("bef_file_test.native", NativeBody);
  BefBuffer image = testing::CompileToBef(R"(
    func.func private @bef_file_test.native(i32) -> i32 attributes {vevo.native}
    func.func @main(%a: i32) -> i32 {
      %b = "t.k"(%a) ({ "vevo.return"() : () -> () }) : (i32) -> i32
      "vevo.return"(%b) : (i32) -> ()
    })");
  runa::RCReference<BEFFile> file = Open(llvm::ArrayRef<uint8_t>(image));
  ASSERT_TRUE(file) << Message();
  EXPECT_THAT(diagnostics_, IsEmpty());
  llvm::SmallVector<const Function*, 4> functions;
  file->GetFunctionList(&functions);
  ASSERT_EQ(functions.size(), 3u);  // the native one, the region, main
  EXPECT_EQ(functions[0]->function_kind(), FunctionKind::kNativeFunction);
  EXPECT_EQ(functions[1]->name(), "");
  // The region's function is in the list under an empty name, yet looking up that name must give
  // null and not the region.
  EXPECT_EQ(file->GetFunction(""), nullptr);
  const Function* main = file->GetFunction("main");
  ASSERT_EQ(main, functions[2]);
  EXPECT_EQ(main->function_kind(), FunctionKind::kBEFFunction);
  EXPECT_EQ(main->num_arguments(), 1u);
  EXPECT_EQ(main->result_types()[0].GetName(), "i32");
  EXPECT_EQ(file->GetFunction("bef_file_test.native"), functions[0]);
  EXPECT_EQ(file->GetFunction("missing"), nullptr);
  auto* impl = static_cast<BEFFileImpl*>(file.get());
  EXPECT_EQ(impl->GetKernelName(0), "t.k");
  // The image uses one kernel, so id 1 is just outside the table. The lookup answers with a
  // placeholder text instead of failing.
  EXPECT_EQ(impl->GetKernelName(1), "(invalid kernel_id)");
  // Equal type names are interned once.
  EXPECT_EQ(main->argument_types()[0], registry_.GetType("i32"));
}

TEST_F(BEFFileTest, UnknownKernelIsReportedAtItsLocation) {
  BefBuffer image = testing::CompileToBef(R"(
    func.func @main() -> i32 {
      %a = "t.k"() : () -> i32 loc("other.mlir":1:1)
      %b = "t.missing"(%a) : (i32) -> i32 loc("q.mlir":3:7)
      "vevo.return"(%b) : (i32) -> ()
    })");
  EXPECT_FALSE(Open(llvm::ArrayRef<uint8_t>(image)));
  EXPECT_EQ(Message(), "unknown kernel name 't.missing'");
  ASSERT_TRUE(diagnostics_[0].location.has_value());
  const auto* loc = std::get_if<FileLineColLocation>(&*diagnostics_[0].location);
  ASSERT_NE(loc, nullptr);
  EXPECT_EQ(loc->filename, "q.mlir");
  EXPECT_EQ(loc->line, 3);
  EXPECT_EQ(loc->column, 7);
}

TEST_F(BEFFileTest, UnknownKernelWithoutEncodedLocationOrUserGetsTheEmptyLocation) {
  ImageBuilder builder;
  // The hand-built function gives its kernel no location. The kernel is used by an entry, so a
  // location is still reported, but with an empty file name and -1 for line and column.
  builder.functions.push_back(TestFunction{.num_registers = 1, .kernels = {TestKernel{.name = "t.gone", .results = {0}}}});
  BefBuffer image = builder.Build();
  EXPECT_FALSE(Open(llvm::ArrayRef<uint8_t>(image)));
  EXPECT_EQ(Message(), "unknown kernel name 't.gone'");
  ASSERT_TRUE(diagnostics_[0].location.has_value());
  const auto* loc = std::get_if<FileLineColLocation>(&*diagnostics_[0].location);
  ASSERT_NE(loc, nullptr);
  EXPECT_EQ(loc->filename, "");
  EXPECT_EQ(loc->line, -1);
  EXPECT_EQ(loc->column, -1);

  // A kernel name that no entry uses: the plain text.
  ImageBuilder unused;
  // Puts a name in the kernel table that no function body refers to. There is no entry to take a
  // location from, so the optional stays empty.
  unused.extra_kernels = {"t.unused"};
  unused.functions.push_back(TestFunction{});
  image = unused.Build();
  EXPECT_FALSE(Open(llvm::ArrayRef<uint8_t>(image)));
  EXPECT_EQ(Message(), "unknown kernel name 't.unused'");
  EXPECT_FALSE(diagnostics_[0].location.has_value());
}

TEST_F(BEFFileTest, FunctionHeadersAreReadWithinTheSection) {
  BefBuffer image = testing::CompileToBef(R"(
    func.func @main(%a: i32) -> (i32, i32) {
      %b = "t.k"(%a) : (i32) -> i32
      "vevo.return"(%b, %a) : (i32, i32) -> ()
    })");
  runa::RCReference<BEFFile> file = Open(llvm::ArrayRef<uint8_t>(image));
  ASSERT_TRUE(file);
  auto* impl = static_cast<BEFFileImpl*>(file.get());
  BEFFileImpl::FunctionInfo info;
  llvm::SmallVector<size_t, 2> result_regs;
  size_t location = 0;
  // Reads the body at offset 0 and asks for two result registers. That number comes from the
  // caller, as the index entry holds the result types.
  ASSERT_TRUE(impl->ReadFunction(0, 2, &location, &info, &result_regs, &allocator_));
  EXPECT_EQ(info.register_infos.size(), 2u);
  EXPECT_EQ(info.kernel_infos.size(), 2u);
  // %a is register 0 and %b is register 1, so returning %b, %a gives 1, 0.
  EXPECT_THAT(result_regs, ElementsAre(1, 0));
  // The last parameter is the number of arguments the caller believes in. Reading succeeded either
  // way; it is this check that compares it with the body.
  EXPECT_TRUE(impl->VerifyFunction(info, result_regs, 1));
  EXPECT_FALSE(impl->VerifyFunction(info, result_regs, 2));  // kernel 0 has one argument

  // Asking for more results than the body holds runs into the padding and
  // kernel entries, never past the section.
  result_regs.clear();
  EXPECT_FALSE(impl->ReadFunction(0, 1000, &location, &info, &result_regs, &allocator_));
  EXPECT_EQ(diagnostics_.back().status.message(), "invalid Function section in BEF file");
  // An offset equal to the section size is the first one outside, and it is refused even when no
  // results are asked for.
  EXPECT_FALSE(impl->ReadFunction(impl->functions_section().size(), 0, &location, &info, &result_regs, &allocator_));
}

// Counts what the host allocator hands out and gets back.
class CountingAllocator : public HostAllocator {
 public:
  void* AllocateBytes(size_t size, size_t alignment) override {
    ++allocations;
    return malloc_.AllocateBytes(size, alignment);
  }
  void DeallocateBytes(void* ptr, size_t size) override {
    ++deallocations;
    malloc_.DeallocateBytes(ptr, size);
  }
  int allocations = 0;
  int deallocations = 0;

 private:
  MallocAllocator malloc_;
};

TEST_F(BEFFileTest, LargeHeadersTakeTheirTablesFromTheAllocator) {
  // 25 registers and 26 kernels.
  std::string text = "func.func @main(%a: i32) -> i32 {\n";
  std::string last = "%a";
  // The calls form a chain, each reading the value of the one before. %a and the 24 results make
  // the 25 registers expected below.
  for (int i = 0; i < 24; ++i) {
    text += "  %v" + std::to_string(i) + " = \"t.k\"(" + last + ") : (i32) -> i32\n";
    last = "%v" + std::to_string(i);
  }
  text += "  \"vevo.return\"(" + last + ") : (i32) -> ()\n}";
  BefBuffer image = testing::CompileToBef(text);
  runa::RCReference<BEFFile> file = Open(llvm::ArrayRef<uint8_t>(image));
  ASSERT_TRUE(file);
  CountingAllocator counting;
  {
    // The inner scope ends the life of info before the last check, since its destructor is what
    // gives the tables back.
    BEFFileImpl::FunctionInfo info;
    llvm::SmallVector<size_t, 1> result_regs;
    size_t location;
    // The file was opened with the fixture's allocator, so the counting one sees this read alone.
    ASSERT_TRUE(static_cast<BEFFileImpl*>(file.get())->ReadFunction(0, 1, &location, &info, &result_regs, &counting));
    EXPECT_EQ(info.register_infos.size(), 25u);
    EXPECT_TRUE(info.register_infos.allocated());
    EXPECT_TRUE(info.kernel_infos.allocated());
    // One block for the registers and one for the kernels. Both tables are too large for inline
    // storage here, which allocated() confirms above.
    EXPECT_EQ(counting.allocations, 2);
  }
  EXPECT_EQ(counting.deallocations, 2);
}

}  // namespace
}  // namespace vevo
