/*
 * Tests how VEVO_KERNEL lets a plain C++ function run as a kernel on a frame: parameters are bound
 * from arguments, attributes and function indices, and the return value goes into the result
 * slots. Arguments enter the frame at once, while attributes and functions collect in the fixture
 * and reach the frame in Prepare, so they must be complete before Run. The kernels are free
 * functions without captures, so what they saw comes back through their results or through the
 * globals `seen` and `calls`. Many tests cover failures, where unfilled slots must receive an
 * error and the host one diagnostic.
 */
#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "llvm/Support/Error.h"
#include "vevo_runtime/lib/runtime/support/aligned_alloc.h"
#include "vevo_runtime/lib/runtime/async/async_value_ref.h"
#include "vevo_runtime/lib/runtime/async/chain.h"
#include "vevo_runtime/lib/runtime/support/half.h"
#include "vevo_runtime/lib/runtime/bef/kernel_frame.h"
#include "vevo_runtime/lib/runtime/tests/test_host.h"

namespace vevo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// An attribute section built by hand in the image's encodings: scalars at
// their own alignment, strings as a 4-aligned 32-bit count and the bytes.
class AttributeSection {
 public:
  template <typename T>
  uint32_t Add(T value) {
    // Padding comes before the offset is taken, so the offset already points at the aligned value.
    // After one int32_t the size is 4, and an int64_t then gets four filler bytes and offset 8.
    Align(alignof(T));
    const uint32_t offset = static_cast<uint32_t>(bytes_.size());
    bytes_.resize(bytes_.size() + sizeof(T));
    std::memcpy(bytes_.data() + offset, &value, sizeof(T));
    return offset;
  }
  uint32_t AddString(const std::string& text) {
    const uint32_t offset = Add(static_cast<uint32_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return offset;
  }
  // Adds no padding, so the offset may be odd. That suits a bool read from one byte, and lets a
  // test choose a byte that a C++ bool would not hold.
  uint32_t AddByte(uint8_t byte) {
    bytes_.push_back(byte);
    return static_cast<uint32_t>(bytes_.size() - 1);
  }
  // A view of the storage, not a copy. A later Add may reallocate the vector and leave the view
  // dangling, so take it once the section is complete.
  llvm::ArrayRef<uint8_t> bytes() const { return bytes_; }

 private:
  void Align(size_t alignment) {
    while (bytes_.size() % alignment != 0) bytes_.push_back(0xCC);
  }
  // 8-aligned storage, as the image's.
  std::vector<uint8_t, internal::AlignedAllocator<uint8_t, 8>> bytes_;
};

// A function of the image's function table.
class FakeFunction : public Function {
 public:
  explicit FakeFunction(llvm::StringRef name) : Function(name, FunctionKind::kBEFFunction, 0, {}) {}
  void Execute(const ExecutionContext&, llvm::ArrayRef<runa::AsyncValue*>,
               llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>>) const override {}
  void ExecuteAsync(const ExecutionContext&, std::vector<runa::RCReference<runa::AsyncValue>>,
                    llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>>) const override {}
  // Reference counting does nothing here because the tests keep these functions on the stack, and
  // they must outlive the run that uses them.
  void AddRef() const override {}
  void DropRef() const override {}
};

// The members are public because the case table in MismatchedFramesAreRefused reaches them through
// a KernelFrameTest reference, which protected access would not allow from a derived test class.
class KernelFrameTest : public ::testing::Test {
 public:
  KernelFrameTest() : frame_(host_.MakeExecutionContext()) {}

  template <typename T, typename... Args>
  void AddArg(Args&&... args) {
    // This handle is gone when AddArg returns, so the value lives on only through the reference
    // the frame takes.
    auto value = runa::MakeAvailableAsyncValueRef<T>(std::forward<Args>(args)...);
    frame_.AddArg(value.GetAsyncValue());
  }
  void Prepare(size_t num_results) {
    frame_.SetAttributeSection(attributes_.bytes());
    frame_.SetAttributes(attribute_offsets_);
    frame_.SetFunctions(function_indices_, function_table_);
    frame_.SetNumResults(num_results);
  }
  void Run(AsyncKernelImplementation kernel, size_t num_results) {
    Prepare(num_results);
    kernel(&frame_);
  }
  runa::AsyncValue* Result(size_t index) { return frame_.GetResultAt(index).get(); }
  template <typename T>
  T& ResultPayload(size_t index) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so only
    // work in void functions. The returned reference points into the value held by the result
    // slot.
    EXPECT_TRUE(Result(index)->IsReady());
    EXPECT_FALSE(Result(index)->HasError()) << Result(index)->ErrorStatus();
    return Result(index)->Payload<T>();
  }

  testing::TestHost host_;
  // Must stay declared after host_, since members are initialised in declaration order and the
  // frame's execution context comes from the host.
  KernelFrameBuilder frame_;
  AttributeSection attributes_;
  std::vector<uint32_t> attribute_offsets_;
  std::vector<uint32_t> function_indices_;
  std::vector<const Function*> function_table_;
};

int Add(int a, int b) { return a + b; }

TEST_F(KernelFrameTest, WrappedAddReturnsTheSum) {
  AddArg<int>(2);
  AddArg<int>(3);
  Run(VEVO_KERNEL(Add), 1);
  EXPECT_EQ(ResultPayload<int>(0), 5);
  EXPECT_TRUE(host_.diagnostics().empty());
}

int TableOnly(const std::string& table) { return static_cast<int>(table.size()); }

// The frame holds two arguments while the function binds one. Surplus arguments are accepted,
// whereas a missing one is refused.
TEST_F(KernelFrameTest, TrailingChainArgumentIsNotRead) {
  AddArg<std::string>("abc");
  AddArg<runa::Chain>();
  Run(VEVO_KERNEL(TableOnly), 1);
  EXPECT_EQ(ResultPayload<int>(0), 3);
}

// One error stands in for both elements of the pair, so the wrapper has to spread it over two
// result slots.
llvm::Expected<std::pair<int, runa::Chain>> FailWithKeyError(int) {
  return llvm::createStringError(llvm::inconvertibleErrorCode(), "KeyError: 'x'");
}

TEST_F(KernelFrameTest, ExpectedErrorFillsEverySlotWithOneErrorAndOneDiagnostic) {
  AddArg<int>(1);
  Run(VEVO_KERNEL(FailWithKeyError), 2);
  ASSERT_TRUE(Result(0)->HasError());
  EXPECT_EQ(Result(0), Result(1));  // one shared error value
  EXPECT_EQ(Result(0)->ErrorStatus().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(Result(0)->ErrorStatus().message(), "KeyError: 'x'");
  EXPECT_THAT(host_.diagnostics(), ElementsAre(":-1:-1: KeyError: 'x'"));
}

std::tuple<int, std::string, runa::Chain> ThreeResults() { return {7, "seven", runa::Chain()}; }

TEST_F(KernelFrameTest, TupleFillsOneResultPerElementWithANewChain) {
  Run(VEVO_KERNEL(ThreeResults), 3);
  EXPECT_EQ(ResultPayload<int>(0), 7);
  EXPECT_EQ(ResultPayload<std::string>(1), "seven");
  // A chain carries no value to compare, so the test checks the concrete type of the slot instead.
  EXPECT_EQ(Result(2)->type_id(), runa::internal::ConcreteAsyncValue<runa::Chain>::TypeId());
  EXPECT_TRUE(Result(2)->IsReady());
}

// Records what the attributes held, in place.
struct SeenAttributes {
  int32_t i32;
  int64_t i64;
  bool flag;
  double f64;
  uint16_t half_bits;
  // The string members are views into the attribute section, not copies. This is what lets the
  // test compare addresses, and they are valid only while the section is unchanged.
  llvm::StringRef text;
  llvm::StringRef empty;
};
SeenAttributes seen;

runa::Chain ReadAttributes(Attribute<int32_t> i32, Attribute<int64_t> i64, Attribute<bool> flag,
                           Attribute<double> f64, Attribute<fp16> half, StringAttribute text,
                           StringAttribute empty) {
  seen = {*i32, *i64, *flag, *f64, half->bits, text.get(), empty.get()};
  return runa::Chain();
}

TEST_F(KernelFrameTest, AttributesAreReadInPlace) {
  // The explicit length keeps both NUL bytes. Without it the string would end after the first
  // letter.
  const std::string text("a\0b\0", 4);
  // Elements of a braced list are evaluated left to right, so the section is laid out in this
  // order. The offsets are 0, 8, 16, 24, 32, 36 and 44: the double skips from 17 to 24, and the
  // text's count from 34 to 36 with its four bytes at 40 to 43.
  attribute_offsets_ = {attributes_.Add<int32_t>(-7),     attributes_.Add<int64_t>(1LL << 40),
                        attributes_.AddByte(2),           attributes_.Add<double>(2.5),
                        attributes_.Add<uint16_t>(0x3C00), attributes_.AddString(text),
                        attributes_.AddString("")};
  Run(VEVO_KERNEL(ReadAttributes), 1);
  ASSERT_FALSE(Result(0)->HasError()) << Result(0)->ErrorStatus();
  EXPECT_EQ(seen.i32, -7);
  EXPECT_EQ(seen.i64, 1LL << 40);
  EXPECT_TRUE(seen.flag);  // any non-zero byte
  EXPECT_EQ(seen.f64, 2.5);
  EXPECT_EQ(seen.half_bits, 0x3C00);
  EXPECT_EQ(seen.text.str(), text);  // embedded NUL bytes kept
  // In place: the bytes are the section's own, right after the count.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(seen.text.data()),
            attributes_.bytes().data() + attribute_offsets_[5] + 4);
  EXPECT_TRUE(seen.empty.empty());
}

// Multiplying by ten leaves the last digit for the size of the rest, so one number shows both the
// sum and how many arguments were bound.
int SumRepeated(int first, RepeatedArguments<int> rest) {
  int sum = first;
  for (int value : rest) sum += value;
  return sum * 10 + static_cast<int>(rest.size());
}

TEST_F(KernelFrameTest, RepeatedArgumentsTakeTheRest) {
  AddArg<int>(1);
  Run(VEVO_KERNEL(SumRepeated), 1);
  EXPECT_EQ(ResultPayload<int>(0), 10);  // empty rest

  // Without the reset the earlier argument would still come first and the new ones would be added
  // to the rest. Now first is 1 and the rest is 2, 3, 4, giving 10 * 10 + 3 = 103.
  frame_.ResetArguments();
  for (int value : {1, 2, 3, 4}) AddArg<int>(value);
  Run(VEVO_KERNEL(SumRepeated), 1);
  EXPECT_EQ(ResultPayload<int>(0), 103);
}

// The context and frame parameters use up no argument or function index. Comparing addresses
// checks that the kernel receives the frame's own context and not a copy.
std::string NameFunctions(Attribute<Function> first, RemainingFunctions rest, const ExecutionContext& exec_ctx,
                          AsyncKernelFrame* frame) {
  std::string names = first->name().str();
  for (size_t i = 0; i < rest.size(); ++i) names += "," + rest[i]->name().str();
  if (&exec_ctx != &frame->GetExecutionContext()) names += " (wrong context)";
  return names;
}

TEST_F(KernelFrameTest, FunctionsAreTakenFromTheFunctionTable) {
  FakeFunction f0("f0"), f1("f1"), f2("f2");
  function_table_ = {&f0, &f1, &f2};
  // Indices select from the table in the order given: the first parameter takes entry 2, and the
  // remaining ones take entries 0 and 1.
  function_indices_ = {2, 0, 1};
  Run(VEVO_KERNEL(NameFunctions), 1);
  EXPECT_EQ(ResultPayload<std::string>(0), "f2,f0,f1");
}

void FillItself(Argument<int> value, RemainingResults results) {
  results[0] = runa::MakeAvailableAsyncValueRef<int>(*value + 1);
  // Slot 1 is given a placeholder first and its value afterwards, the way a kernel hands out a
  // result it will finish later.
  runa::RCReference<runa::IndirectAsyncValue> later = results.AllocateIndirectResultAt(1);
  later->ForwardTo(runa::MakeAvailableAsyncValueRef<int>(*value + 2));
}

TEST_F(KernelFrameTest, VoidKernelsFillTheirResultsThemselves) {
  AddArg<int>(40);
  Run(VEVO_KERNEL(FillItself), 2);
  EXPECT_EQ(ResultPayload<int>(0), 41);
  // Forwarding does not replace the object in the slot. It is still the indirect value, and
  // reading its payload gives the forwarded 42.
  EXPECT_TRUE(Result(1)->IsIndirect());
  EXPECT_EQ(ResultPayload<int>(1), 42);
}

int Throws(int) { throw std::out_of_range("IndexError: position 9 is out of bounds"); }

TEST_F(KernelFrameTest, ExceptionBecomesTheKernelsError) {
  AddArg<int>(1);
  // Two slots for a function with one result: the error must reach the surplus slot too, still
  // with a single diagnostic.
  Run(VEVO_KERNEL(Throws), 2);
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(Result(i)->HasError());
    EXPECT_EQ(Result(i)->ErrorStatus().code(), absl::StatusCode::kInternal);
    EXPECT_EQ(Result(i)->ErrorStatus().message(), "IndexError: position 9 is out of bounds");
  }
  EXPECT_EQ(host_.diagnostics().size(), 1u);
}

int RunsOutOfMemory(int) { throw std::bad_alloc(); }

// The what() text of std::bad_alloc depends on the standard library, so the expected message is a
// fixed one supplied by the wrapper.
TEST_F(KernelFrameTest, BadAllocBecomesAMemoryError) {
  AddArg<int>(1);
  Run(VEVO_KERNEL(RunsOutOfMemory), 1);
  ASSERT_TRUE(Result(0)->HasError());
  EXPECT_EQ(Result(0)->ErrorStatus().message(), "MemoryError: Unable to allocate memory");
}

void LeavesSlotEmpty(RemainingResults results) { results[0] = runa::MakeAvailableAsyncValueRef<int>(1); }

TEST_F(KernelFrameTest, NoResultSlotIsLeftEmpty) {
  // Only slot 0 of the two is written. The filled slot keeps its value, and the empty one gets an
  // error that names its index.
  Run(VEVO_KERNEL(LeavesSlotEmpty), 2);
  EXPECT_EQ(ResultPayload<int>(0), 1);
  ASSERT_TRUE(Result(1)->HasError());
  EXPECT_THAT(std::string(Result(1)->ErrorStatus().message()), HasSubstr("left result 1 empty"));
}

// Counts entries into the functions below, so a test can prove that a refused frame never reached
// the function body. Set it to 0 before each run that checks it.
int calls = 0;
int CountedAdd(int a, int b) {
  ++calls;
  return a + b;
}
int WithAttribute(Attribute<int64_t> value) {
  ++calls;
  return static_cast<int>(*value);
}
int WithString(StringAttribute text) {
  ++calls;
  return static_cast<int>(text.get().size());
}
int WithFunction(Attribute<Function> f) {
  ++calls;
  return static_cast<int>(f->name().size());
}
std::pair<int, int> TwoResults(int a) {
  ++calls;
  return {a, a};
}

// A frame that does not hold what the function binds: the function is not
// called and every slot gets an INTERNAL error naming kernel and position.
TEST_F(KernelFrameTest, MismatchedFramesAreRefused) {
  FakeFunction f0("f0");
  struct Case {
    const char* label;
    // Fills the freshly cleared fixture for one case. The message below is matched as a substring,
    // because the full text also names the kernel.
    std::function<void(KernelFrameTest&)> fill;
    AsyncKernelImplementation kernel;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"too few arguments", [](KernelFrameTest& t) { t.AddArg<int>(1); }, VEVO_KERNEL(CountedAdd),
       "argument 1 is missing (the frame holds 1)"},
      {"wrong payload type",
       [](KernelFrameTest& t) {
         // The first argument is valid, so the error must name position 1. An int64_t is not
         // converted to int, as the payload type has to match exactly.
         t.AddArg<int>(1);
         t.AddArg<int64_t>(2);
       },
       VEVO_KERNEL(CountedAdd), "argument 1 does not hold a value of type int"},
      {"error argument",
       [](KernelFrameTest& t) {
         t.AddArg<int>(1);
         auto error = runa::MakeErrorAsyncValueRef("boom");
         t.frame_.AddArg(error.get());
       },
       VEVO_KERNEL(CountedAdd), "argument 1 holds an error"},
      {"pending argument",
       [](KernelFrameTest& t) {
         // Nothing ever resolves this value, so the wrapper must refuse it straight away instead
         // of waiting.
         auto pending = runa::MakeIndirectAsyncValue();
         t.frame_.AddArg(pending.get());
       },
       VEVO_KERNEL(TwoResults), "argument 0 is not available"},
      {"missing attribute", [](KernelFrameTest&) {}, VEVO_KERNEL(WithAttribute),
       "attribute 0 is missing (the frame holds 0)"},
      {"attribute past the section",
       [](KernelFrameTest& t) {
         // The value starts inside the section but needs 8 bytes where only 4 exist.
         t.attributes_.Add<int32_t>(1);
         t.attribute_offsets_ = {0};
       },
       VEVO_KERNEL(WithAttribute), "attribute 0 at offset 0 does not fit in the attribute section (4 bytes)"},
      {"offset far outside",
       [](KernelFrameTest& t) {
         t.attributes_.Add<int64_t>(1);
         // 0xFFFFFFF0 is 4294967280, a multiple of 8, so the range is the only rule this offset
         // breaks.
         t.attribute_offsets_ = {0xFFFFFFF0u};
       },
       VEVO_KERNEL(WithAttribute), "attribute 0 at offset 4294967280 does not fit"},
      {"misaligned attribute",
       [](KernelFrameTest& t) {
         t.attributes_.Add<int64_t>(1);
         t.attributes_.Add<int64_t>(2);
         // Bytes 4 to 11 lie within the 16-byte section, so only the alignment is wrong.
         t.attribute_offsets_ = {4};
       },
       VEVO_KERNEL(WithAttribute), "attribute 0 at offset 4 is not 8-aligned"},
      {"string longer than the section",
       [](KernelFrameTest& t) {
         // The count itself can be read, but it claims 1000 bytes where only 4 follow it.
         t.attributes_.Add<uint32_t>(1000);
         t.attributes_.Add<uint32_t>(0);
         t.attribute_offsets_ = {0};
       },
       VEVO_KERNEL(WithString), "string attribute 0 of 1000 bytes does not fit in the attribute section (8 bytes)"},
      {"missing function index", [](KernelFrameTest&) {}, VEVO_KERNEL(WithFunction),
       "function 0 is missing (the frame holds 0)"},
      {"function index outside the table",
       [&f0](KernelFrameTest& t) {
         t.function_table_ = {&f0};
         t.function_indices_ = {3};
       },
       VEVO_KERNEL(WithFunction), "function 0 names function 3, outside the function table (1 functions)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    KernelFrameTest& t = *this;
    // All cases share one fixture, so every input is cleared first. A leftover argument or offset
    // could satisfy a case that expects it to be missing.
    t.frame_.ResetArguments();
    t.attributes_ = AttributeSection();
    t.attribute_offsets_.clear();
    t.function_indices_.clear();
    t.function_table_.clear();
    c.fill(t);
    calls = 0;
    // Diagnostics pile up on the shared host, so each case checks for an increase of one and not
    // for a total.
    const size_t diagnostics_before = host_.diagnostics().size();
    Run(c.kernel, 2);
    EXPECT_EQ(calls, 0);
    for (size_t i = 0; i < 2; ++i) {
      ASSERT_TRUE(Result(i) != nullptr && Result(i)->HasError());
      EXPECT_EQ(Result(i)->ErrorStatus().code(), absl::StatusCode::kInternal);
      EXPECT_THAT(std::string(Result(i)->ErrorStatus().message()), HasSubstr("kernel '"));
      EXPECT_THAT(std::string(Result(i)->ErrorStatus().message()), HasSubstr(c.message));
    }
    EXPECT_EQ(host_.diagnostics().size(), diagnostics_before + 1);
  }
}

TEST_F(KernelFrameTest, TooFewResultSlotsAreRefused) {
  AddArg<int>(1);
  calls = 0;
  // Surplus slots are tolerated, but too few are found before the call, so the body never runs and
  // the one existing slot carries the error.
  Run(VEVO_KERNEL(TwoResults), 1);
  EXPECT_EQ(calls, 0);
  ASSERT_TRUE(Result(0)->HasError());
  EXPECT_THAT(std::string(Result(0)->ErrorStatus().message()),
              HasSubstr("result 1 is missing (the frame holds 1, the kernel returns 2)"));
}

TEST_F(KernelFrameTest, ErrorsNameTheKernel) {
  Run(VEVO_KERNEL(CountedAdd), 1);  // no name set: the wrapped function's
  // The name is matched in two pieces because the spelling of the unnamed namespace between them
  // depends on the compiler.
  EXPECT_THAT(std::string(Result(0)->ErrorStatus().message()), HasSubstr("kernel 'vevo::"));
  EXPECT_THAT(std::string(Result(0)->ErrorStatus().message()), HasSubstr("CountedAdd'"));

  frame_.set_kernel_name("vevo.add.i32");
  Run(VEVO_KERNEL(CountedAdd), 1);
  EXPECT_THAT(std::string(Result(0)->ErrorStatus().message()),
              ::testing::StartsWith("kernel 'vevo.add.i32': argument 0 is missing"));
}

TEST_F(KernelFrameTest, ReportErrorKeepsAvailableSlotsAndFailsPendingOnes) {
  // No kernel runs in this test, so the slots are prepared directly and put into three states: 0
  // available, 1 empty and 2 pending.
  Prepare(3);
  frame_.EmplaceResultAt<int>(0, 5);
  runa::RCReference<runa::IndirectAsyncValue> pending = runa::MakeIndirectAsyncValue();
  frame_.SetResultAt(2, pending);
  frame_.ReportError("ValueError: bad");
  EXPECT_EQ(ResultPayload<int>(0), 5);
  ASSERT_TRUE(Result(1)->HasError());
  EXPECT_EQ(Result(1)->ErrorStatus().message(), "ValueError: bad");
  // The pending value is failed in place and not swapped for another, so whoever already holds it
  // sees the error as well.
  EXPECT_EQ(Result(2), pending.get());
  ASSERT_TRUE(pending->HasError());
  EXPECT_EQ(pending->ErrorStatus(), Result(1)->ErrorStatus());
  EXPECT_THAT(host_.diagnostics(), ElementsAre(":-1:-1: ValueError: bad"));
}

TEST(StrCat, ConcatenatesPrintableValuesAndErrors) {
  // Both lengths are explicit because of the embedded NUL. The pieces give 1 + 3 + 1 + 1 + 1 = 7
  // characters, with the int printed as a digit and the char as itself.
  EXPECT_EQ(StrCat("a", std::string("b\0c", 3), 7, '-', llvm::StringRef("d")), std::string("ab\0c7-d", 7));
  EXPECT_EQ(StrCat(llvm::Error::success()), "success");
  EXPECT_EQ(StrCat("e: ", llvm::createStringError(llvm::inconvertibleErrorCode(), "bad")), "e: bad");
}

}  // namespace
}  // namespace vevo
