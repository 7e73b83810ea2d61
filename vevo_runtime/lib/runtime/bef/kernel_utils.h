// The kernel-wrapper convention: plain C++ functions as kernels.
//
// `VevoKernelImpl<F, f>::Invoke` is the kernel of a plain function f. Its
// parameters say what it consumes, bound left to right with three counters
// (next argument, next attribute, next function index):
//
//   T, const T&             the payload of the next argument
//   Argument<T>             a handle on the next argument
//   RepeatedArguments<T>    all remaining arguments, each read as a T
//   RemainingArguments      all remaining arguments, as async values
//   RemainingResults        every result slot
//   Attribute<T>            the T at the next attribute's offset
//   StringAttribute         the next attribute: 32-bit count, then the bytes
//   Attribute<Function>     the function named by the next function index
//   RemainingFunctions      all remaining functions
//   const ExecutionContext& the frame's execution context
//   AsyncKernelFrame*       the frame
//
// The return value becomes result 0; a pair or tuple gives one result per
// element (a `runa::Chain` becomes a new available chain); an `llvm::Expected`
// in the error state is reported through `ReportError`.
//
//   int Add(int a, int b) { return a + b; }
//   registry->AddKernel("vevo.add.i32", VEVO_KERNEL(Add));
//
// Before calling f the wrapper checks what the frame holds: enough arguments,
// attributes, function indices and result slots, every bound argument
// available and holding the bound payload type, every attribute inside the
// attribute section and aligned for its type, every function index inside the
// function table. On a mismatch f is not called and every result slot gets an
// INTERNAL error naming the kernel and the position. An exception thrown by f
// becomes the kernel's error (std::bad_alloc the text "MemoryError: Unable to
// allocate memory", which the Python bridge raises as MemoryError), and no
// result slot is left empty.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_KERNEL_UTILS_H_
#define VEVO_RUNTIME_LIB_RUNTIME_KERNEL_UTILS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Error.h"
#include "llvm/Support/TypeName.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"
#include "vevo_runtime/lib/runtime/async/async_value_ref.h"
#include "vevo_runtime/lib/runtime/async/chain.h"
#include "vevo_runtime/lib/runtime/host/execution_context.h"
#include "vevo_runtime/lib/runtime/bef/function.h"
#include "vevo_runtime/lib/runtime/bef/kernel_frame.h"
#include "vevo_runtime/lib/runtime/support/reference_counted.h"
#include "vevo_runtime/lib/runtime/support/str_cat.h"

namespace vevo {

// A handle on one argument; reading it yields the payload.
template <typename T>
class Argument {
 public:
  explicit Argument(runa::AsyncValue* value) : value_(value) {}

  T& get() const { return value_->Payload<T>(); }
  T& operator*() const { return get(); }
  T* operator->() const { return &get(); }

  runa::AsyncValue* value() const { return value_; }
  runa::RCReference<runa::AsyncValue> ValueRef() const { return runa::TakeRef(value_); }

 private:
  runa::AsyncValue* value_;
};

// The remaining arguments, each read as a T.
template <typename T>
class RepeatedArguments {
 public:
  explicit RepeatedArguments(llvm::ArrayRef<runa::AsyncValue*> values) : values_(values) {}

  size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  T& operator[](size_t index) const { return values_[index]->Payload<T>(); }
  llvm::ArrayRef<runa::AsyncValue*> values() const { return values_; }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using reference = T&;

    explicit iterator(runa::AsyncValue* const* at) : at_(at) {}
    T& operator*() const { return (*at_)->Payload<T>(); }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    friend bool operator==(iterator a, iterator b) { return a.at_ == b.at_; }
    friend bool operator!=(iterator a, iterator b) { return a.at_ != b.at_; }

   private:
    runa::AsyncValue* const* at_;
  };
  iterator begin() const { return iterator(values_.begin()); }
  iterator end() const { return iterator(values_.end()); }

 private:
  llvm::ArrayRef<runa::AsyncValue*> values_;
};

// The remaining arguments as async values.
class RemainingArguments {
 public:
  explicit RemainingArguments(llvm::ArrayRef<runa::AsyncValue*> values) : values_(values) {}

  size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  runa::AsyncValue* operator[](size_t index) const { return values_[index]; }
  llvm::ArrayRef<runa::AsyncValue*> values() const { return values_; }

 private:
  llvm::ArrayRef<runa::AsyncValue*> values_;
};

// Every result slot of the frame.
class RemainingResults {
 public:
  explicit RemainingResults(llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results)
      : results_(results) {}

  size_t size() const { return results_.size(); }
  runa::RCReference<runa::AsyncValue>& operator[](size_t index) const { return results_[index]; }
  llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> values() const { return results_; }

  // Puts a new indirect value into slot `index` (dropping what it held) and
  // returns a second reference to it, for results completed later.
  runa::RCReference<runa::IndirectAsyncValue> AllocateIndirectResultAt(size_t index) const {
    runa::RCReference<runa::IndirectAsyncValue> indirect = runa::MakeIndirectAsyncValue();
    results_[index] = indirect;
    return indirect;
  }

 private:
  llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results_;
};

// A constant attribute read in place from the attribute section.
template <typename T>
class Attribute {
  static_assert(std::is_trivially_copyable_v<T>, "attributes are plain bytes");

 public:
  explicit Attribute(const void* data) : data_(static_cast<const T*>(data)) {}
  const T& get() const { return *data_; }
  const T& operator*() const { return *data_; }
  const T* operator->() const { return data_; }

 private:
  const T* data_;
};

// A boolean attribute is one byte; any non-zero byte is true.
template <>
class Attribute<bool> {
 public:
  explicit Attribute(const void* data) : data_(static_cast<const uint8_t*>(data)) {}
  bool get() const { return *data_ != 0; }
  bool operator*() const { return get(); }

 private:
  const uint8_t* data_;
};

// The function named by a function index; carries no reference.
template <>
class Attribute<Function> {
 public:
  explicit Attribute(const Function* function) : function_(function) {}
  const Function& get() const { return *function_; }
  const Function& operator*() const { return *function_; }
  const Function* operator->() const { return function_; }

 private:
  const Function* function_;
};

// A string attribute: a 4-aligned 32-bit byte count followed by the bytes,
// read in place (embedded NUL bytes included).
class StringAttribute {
 public:
  explicit StringAttribute(const void* data) {
    uint32_t count;
    std::memcpy(&count, data, sizeof(count));
    value_ = llvm::StringRef(static_cast<const char*>(data) + sizeof(count), count);
  }
  llvm::StringRef get() const { return value_; }
  std::string str() const { return value_.str(); }
  std::string_view view() const { return std::string_view(value_.data(), value_.size()); }
  operator llvm::StringRef() const { return value_; }  // NOLINT

 private:
  llvm::StringRef value_;
};

// The remaining functions, in function-index order.
class RemainingFunctions {
 public:
  RemainingFunctions(llvm::ArrayRef<uint32_t> indices, llvm::ArrayRef<const Function*> table)
      : indices_(indices), table_(table) {}

  size_t size() const { return indices_.size(); }
  const Function* operator[](size_t index) const { return table_[indices_[index]]; }

 private:
  llvm::ArrayRef<uint32_t> indices_;
  llvm::ArrayRef<const Function*> table_;
};

namespace internal {

// The name of the function F in `pretty`, the compiler's description of an instantiation
// "... [with auto F = &name]"; "kernel" when it names none.
std::string_view FunctionNameIn(std::string_view pretty);

// The name of a function given as a template argument, from the compiler's
// description of this instantiation; used in error texts when the frame does
// not carry the kernel name.
template <auto F>
std::string_view WrappedFunctionName() {
  return FunctionNameIn(__PRETTY_FUNCTION__);
}

// Binding state of one invocation: the three counters and the first mismatch.
struct BindState {
  BindState(AsyncKernelFrame* frame, std::string_view kernel) : frame(frame), kernel(kernel) {}

  AsyncKernelFrame* frame;
  std::string_view kernel;
  size_t next_argument = 0;
  size_t next_attribute = 0;
  size_t next_function = 0;
  std::string error;

  bool failed() const { return !error.empty(); }
  template <typename... Args>
  void Fail(Args&&... args) {
    if (!failed()) error = StrCat("kernel '", kernel, "': ", std::forward<Args>(args)...);
  }
};

// Whether argument `index` is available and holds a T; records why not.
template <typename T>
bool CheckArgument(BindState& state, size_t index) {
  runa::AsyncValue* value = state.frame->GetArgAt(index);
  if (!value->IsReady()) {
    state.Fail("argument ", index, " is not available");
    return false;
  }
  if (value->HasError()) {
    state.Fail("argument ", index, " holds an error");
    return false;
  }
  if (value->type_id() != runa::internal::ConcreteAsyncValue<T>::TypeId()) {
    state.Fail("argument ", index, " does not hold a value of type ", llvm::getTypeName<T>());
    return false;
  }
  return true;
}

// The next argument, checked to hold a T; null on a mismatch.
template <typename T>
runa::AsyncValue* NextArgument(BindState& state) {
  if (state.failed()) return nullptr;
  const size_t index = state.next_argument++;
  if (index >= state.frame->GetNumArgs()) {
    state.Fail("argument ", index, " is missing (the frame holds ", state.frame->GetNumArgs(), ")");
    return nullptr;
  }
  return CheckArgument<T>(state, index) ? state.frame->GetArgAt(index) : nullptr;
}

// The address of the next attribute when `size` bytes at `alignment` fit in
// the attribute section there; null on a mismatch.
inline const uint8_t* NextAttribute(BindState& state, size_t size, size_t alignment) {
  if (state.failed()) return nullptr;
  const size_t index = state.next_attribute++;
  if (index >= state.frame->GetNumAttributes()) {
    state.Fail("attribute ", index, " is missing (the frame holds ", state.frame->GetNumAttributes(), ")");
    return nullptr;
  }
  const llvm::ArrayRef<uint8_t> section = state.frame->attribute_section();
  const size_t offset = state.frame->attribute_offsets()[index];
  if (offset > section.size() || section.size() - offset < size) {
    state.Fail("attribute ", index, " at offset ", offset, " does not fit in the attribute section (",
               section.size(), " bytes)");
    return nullptr;
  }
  const uint8_t* data = section.data() + offset;
  if (reinterpret_cast<uintptr_t>(data) % alignment != 0) {
    state.Fail("attribute ", index, " at offset ", offset, " is not ", alignment, "-aligned");
    return nullptr;
  }
  return data;
}

// The function table entry of the next function index; null on a mismatch.
inline const Function* NextFunction(BindState& state) {
  if (state.failed()) return nullptr;
  const size_t index = state.next_function++;
  if (index >= state.frame->GetNumFunctions()) {
    state.Fail("function ", index, " is missing (the frame holds ", state.frame->GetNumFunctions(), ")");
    return nullptr;
  }
  const uint32_t function_index = state.frame->function_indices()[index];
  const llvm::ArrayRef<const Function*> table = state.frame->function_table();
  if (function_index >= table.size() || table[function_index] == nullptr) {
    state.Fail("function ", index, " names function ", function_index, ", outside the function table (",
               table.size(), " functions)");
    return nullptr;
  }
  return table[function_index];
}

// How one parameter kind is bound: `Bind` consumes from the frame and returns
// what is held until the call, `Get` turns that into the argument passed.
// The primary template binds the payload of the next argument.
template <typename T>
struct ParamBinder {
  using Held = runa::AsyncValue*;
  static Held Bind(BindState& state) { return NextArgument<T>(state); }
  static T& Get(Held held) { return held->Payload<T>(); }
};

template <typename T>
struct ParamBinder<Argument<T>> {
  using Held = runa::AsyncValue*;
  static Held Bind(BindState& state) { return NextArgument<T>(state); }
  static Argument<T> Get(Held held) { return Argument<T>(held); }
};

template <typename T>
struct ParamBinder<RepeatedArguments<T>> {
  using Held = llvm::ArrayRef<runa::AsyncValue*>;
  static Held Bind(BindState& state) {
    if (state.failed()) return {};
    const size_t start = std::min(state.next_argument, state.frame->GetNumArgs());
    for (size_t index = start; index < state.frame->GetNumArgs(); ++index) {
      if (!CheckArgument<T>(state, index)) return {};
    }
    state.next_argument = state.frame->GetNumArgs();
    return state.frame->GetArguments().drop_front(start);
  }
  static RepeatedArguments<T> Get(Held held) { return RepeatedArguments<T>(held); }
};

template <>
struct ParamBinder<RemainingArguments> {
  using Held = llvm::ArrayRef<runa::AsyncValue*>;
  static Held Bind(BindState& state) {
    if (state.failed()) return {};
    const size_t start = std::min(state.next_argument, state.frame->GetNumArgs());
    state.next_argument = state.frame->GetNumArgs();
    return state.frame->GetArguments().drop_front(start);
  }
  static RemainingArguments Get(Held held) { return RemainingArguments(held); }
};

template <>
struct ParamBinder<RemainingResults> {
  using Held = AsyncKernelFrame*;
  static Held Bind(BindState& state) { return state.frame; }
  static RemainingResults Get(Held frame) { return RemainingResults(frame->GetResults()); }
};

template <typename T>
struct ParamBinder<Attribute<T>> {
  using Held = const uint8_t*;
  static Held Bind(BindState& state) { return NextAttribute(state, sizeof(T), alignof(T)); }
  static Attribute<T> Get(Held held) { return Attribute<T>(held); }
};

template <>
struct ParamBinder<StringAttribute> {
  using Held = const uint8_t*;
  static Held Bind(BindState& state) {
    const size_t index = state.next_attribute;
    const uint8_t* data = NextAttribute(state, sizeof(uint32_t), alignof(uint32_t));
    if (data == nullptr) return nullptr;
    uint32_t count;
    std::memcpy(&count, data, sizeof(count));
    const llvm::ArrayRef<uint8_t> section = state.frame->attribute_section();
    const size_t after_count = static_cast<size_t>(data - section.data()) + sizeof(count);
    if (section.size() - after_count < count) {
      state.Fail("string attribute ", index, " of ", count, " bytes does not fit in the attribute section (",
                 section.size(), " bytes)");
      return nullptr;
    }
    return data;
  }
  static StringAttribute Get(Held held) { return StringAttribute(held); }
};

template <>
struct ParamBinder<Attribute<Function>> {
  using Held = const Function*;
  static Held Bind(BindState& state) { return NextFunction(state); }
  static Attribute<Function> Get(Held held) { return Attribute<Function>(held); }
};

template <>
struct ParamBinder<RemainingFunctions> {
  using Held = RemainingFunctions;
  static Held Bind(BindState& state) {
    if (state.failed()) return RemainingFunctions({}, {});
    const size_t start = std::min(state.next_function, state.frame->GetNumFunctions());
    while (state.next_function < state.frame->GetNumFunctions()) {
      if (NextFunction(state) == nullptr) return RemainingFunctions({}, {});
    }
    return RemainingFunctions(state.frame->function_indices().drop_front(start), state.frame->function_table());
  }
  static RemainingFunctions Get(Held held) { return held; }
};

template <>
struct ParamBinder<ExecutionContext> {
  using Held = AsyncKernelFrame*;
  static Held Bind(BindState& state) { return state.frame; }
  static const ExecutionContext& Get(Held frame) { return frame->GetExecutionContext(); }
};

template <>
struct ParamBinder<AsyncKernelFrame*> {
  using Held = AsyncKernelFrame*;
  static Held Bind(BindState& state) { return state.frame; }
  static AsyncKernelFrame* Get(Held frame) { return frame; }
};

// Storing one returned element into result slot `index`.
template <typename T>
void StoreResultAt(AsyncKernelFrame* frame, size_t index, T&& value) {
  using Plain = std::decay_t<T>;
  if constexpr (std::is_same_v<Plain, runa::Chain>) {
    frame->SetResultAt(index, runa::MakeAvailableAsyncValueRef<runa::Chain>());
  } else {
    frame->EmplaceResultAt<Plain>(index, std::forward<T>(value));
  }
}

// How a return type is stored, and how many result slots it fills.
template <typename R>
struct ReturnHandler {
  static constexpr size_t kNumResults = 1;
  static void HandleReturn(AsyncKernelFrame* frame, R&& value) {
    StoreResultAt(frame, 0, std::move(value));
  }
};

template <typename... Ts>
struct ReturnHandler<std::tuple<Ts...>> {
  static constexpr size_t kNumResults = sizeof...(Ts);
  static void HandleReturn(AsyncKernelFrame* frame, std::tuple<Ts...>&& values) {
    StoreAll(frame, std::move(values), std::index_sequence_for<Ts...>());
  }
  template <size_t... I>
  static void StoreAll(AsyncKernelFrame* frame, std::tuple<Ts...>&& values, std::index_sequence<I...>) {
    (StoreResultAt(frame, I, std::get<I>(std::move(values))), ...);
  }
};

template <typename A, typename B>
struct ReturnHandler<std::pair<A, B>> {
  static constexpr size_t kNumResults = 2;
  static void HandleReturn(AsyncKernelFrame* frame, std::pair<A, B>&& values) {
    StoreResultAt(frame, 0, std::move(values.first));
    StoreResultAt(frame, 1, std::move(values.second));
  }
};

template <typename R>
struct ReturnHandler<llvm::Expected<R>> {
  static constexpr size_t kNumResults = ReturnHandler<R>::kNumResults;
  static void HandleReturn(AsyncKernelFrame* frame, llvm::Expected<R>&& value) {
    if (!value) {
      frame->ReportError(StrCat(value.takeError()));
      return;
    }
    ReturnHandler<R>::HandleReturn(frame, std::move(*value));
  }
};

// What every kernel does around its own binding and call, compiled once rather than once per
// kernel: names the kernel (the frame's name, else `fallback_name()`), checks that the frame has
// `num_results` result slots, runs `bind_and_call`, turns an exception into the kernel's error,
// reports a binding mismatch, and checks that no result slot was left empty.
using BindAndCallFn = void (*)(AsyncKernelFrame* frame, BindState& state);
void InvokeKernel(AsyncKernelFrame* frame, std::string_view (*fallback_name)(), size_t num_results,
                  BindAndCallFn bind_and_call);

template <typename F, F f>
struct KernelInvoker;

template <typename Return, typename... Params, Return (*f)(Params...)>
struct KernelInvoker<Return (*)(Params...), f> {
  template <typename P>
  using Binder = ParamBinder<std::remove_cv_t<std::remove_reference_t<P>>>;
  static constexpr size_t kNumResults = [] {
    if constexpr (std::is_void_v<Return>) {
      return size_t{0};
    } else {
      return ReturnHandler<Return>::kNumResults;
    }
  }();

  static void Invoke(AsyncKernelFrame* frame) {
    InvokeKernel(frame, &WrappedFunctionName<f>, kNumResults, &BindAndCall);
  }

  // Binds the parameters strictly left to right (braced initialisation) and calls f only when
  // every one of them bound.
  static void BindAndCall(AsyncKernelFrame* frame, BindState& state) {
    std::tuple<typename Binder<Params>::Held...> held{Binder<Params>::Bind(state)...};
    if (state.failed()) return;
    CallAndStore(frame, held, std::index_sequence_for<Params...>());
  }

  template <size_t... I>
  static void CallAndStore(AsyncKernelFrame* frame, std::tuple<typename Binder<Params>::Held...>& held,
                           std::index_sequence<I...>) {
    if constexpr (std::is_void_v<Return>) {
      f(Binder<Params>::Get(std::get<I>(held))...);
    } else {
      ReturnHandler<Return>::HandleReturn(frame, f(Binder<Params>::Get(std::get<I>(held))...));
    }
  }
};

// A noexcept function binds like any other.
template <typename Return, typename... Params, Return (*f)(Params...) noexcept>
struct KernelInvoker<Return (*)(Params...) noexcept, f> : KernelInvoker<Return (*)(Params...), f> {};

}  // namespace internal

// The kernel of the plain function `f` of type `F`.
template <typename F, F f>
struct VevoKernelImpl {
  static void Invoke(AsyncKernelFrame* frame) { internal::KernelInvoker<F, f>::Invoke(frame); }
};

}  // namespace vevo

// The kernel function of a plain function: VEVO_KERNEL(Add).
#define VEVO_KERNEL(...) &::vevo::VevoKernelImpl<decltype(&__VA_ARGS__), &__VA_ARGS__>::Invoke

#endif  // VEVO_RUNTIME_LIB_RUNTIME_KERNEL_UTILS_H_
